// The PC side of the firmware's target.h: every register access and every access to a variable
// shared with a handler goes to the current chip, at the time the firmware makes it. Accesses
// the harness makes (a test reading a register between runs) pass no time. What runs in here is
// the simulator's code (CodeScope), not the firmware's.
#include "../firmware/target.h"

#include "chip.h"

namespace target {

std::uint32_t bus_read(std::uint32_t address)
{
    const sim::CodeScope simulator(sim::CodeScope::Simulator);
    sim::Chip &chip = sim::Chip::current();
    if (sim::PcCpu *cpu = chip.pc_cpu()) {
        cpu->access(sim::kRegisterAccessCycles);
        cpu->note_register_read();
    }
    return chip.bus.read(address);
}

void bus_write(std::uint32_t address, std::uint32_t value)
{
    const sim::CodeScope simulator(sim::CodeScope::Simulator);
    sim::Chip &chip = sim::Chip::current();
    sim::PcCpu *cpu = chip.pc_cpu();
    if (cpu != nullptr) {
        cpu->access(sim::kRegisterAccessCycles);
        cpu->note_register_write(address);
    }
    chip.bus.write(address, value);
    if (cpu != nullptr) {
        cpu->after_write();
    }
}

void disable_interrupts()
{
    const sim::CodeScope simulator(sim::CodeScope::Simulator);
    sim::PcCpu &cpu = sim::PcCpu::current();
    cpu.access(1);
    cpu.set_interrupts_enabled(false);
}

void enable_interrupts()
{
    const sim::CodeScope simulator(sim::CodeScope::Simulator);
    sim::PcCpu &cpu = sim::PcCpu::current();
    cpu.set_interrupts_enabled(true);
    cpu.access(1);
}

void shared_access(const volatile void *)
{
    const sim::CodeScope simulator(sim::CodeScope::Simulator);
    sim::PcCpu::current().access(sim::kSharedAccessCycles);
}

// Not inlined: its return address is the place in the firmware that made the read.
__attribute__((noinline)) void shared_read(const volatile void *where, std::uint64_t value)
{
    const sim::CodeScope simulator(sim::CodeScope::Simulator);
    sim::PcCpu::current().note_shared_read(where, __builtin_return_address(0), value);
}

void shared_write(const volatile void *)
{
    const sim::CodeScope simulator(sim::CodeScope::Simulator);
    sim::PcCpu::current().note_shared_write();
}

} // namespace target
