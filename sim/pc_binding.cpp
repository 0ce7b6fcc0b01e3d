// The PC side of the firmware's target.h: every register access and every access to a variable
// shared with a handler goes to the current chip, at the time the firmware makes it. Accesses
// the harness makes (a test reading a register between runs) pass no time.
#include "../firmware/target.h"

#include "chip.h"

namespace {

// The place in the firmware that made a register access: the return address of the binding's
// hook, called from the register's accessor inlined where the firmware reads. An unoptimised
// build does not inline the accessors, so all reads of one field would share a place; there the
// place is not known, and register reads are never taken for a poll.
#if defined(__OPTIMIZE__)
#define ACCESS_SITE() __builtin_return_address(0)
#else
#define ACCESS_SITE() nullptr
#endif

} // namespace

namespace target {

__attribute__((noinline)) std::uint32_t bus_read(std::uint32_t address)
{
    if (sim::PcCpu *cpu = sim::PcCpu::running()) {
        return cpu->read_register(address, ACCESS_SITE());
    }
    return sim::Chip::current().bus.read(address);
}

void bus_write(std::uint32_t address, std::uint32_t value)
{
    if (sim::PcCpu *cpu = sim::PcCpu::running()) {
        cpu->write_register(address, value);
    } else {
        sim::Chip::current().bus.write(address, value);
    }
}

// The harness's calls (a test's main line made on the harness's side) pass no time.
void disable_interrupts()
{
    sim::PcCpu &c = sim::Chip::current().pc();
    if (sim::PcCpu::running() == &c) {
        c.access(1);
    }
    c.set_interrupts_enabled(false);
}

void enable_interrupts()
{
    sim::PcCpu &c = sim::Chip::current().pc();
    c.set_interrupts_enabled(true);
    if (sim::PcCpu::running() == &c) {
        c.access(1);
    }
}

void shared_access(const volatile void *)
{
    if (sim::PcCpu *cpu = sim::PcCpu::running()) {
        cpu->access(sim::kSharedAccessCycles);
    }
}

// Not inlined: its return address is the place in the firmware that made the read.
__attribute__((noinline)) void shared_read(const volatile void *where, std::uint64_t value)
{
    if (sim::PcCpu *cpu = sim::PcCpu::main_line_running()) {
        cpu->note_main_line_read(where, __builtin_return_address(0), value);
    } else if (sim::PcCpu *handler_cpu = sim::PcCpu::running()) {
        handler_cpu->note_handler_read(where);
    }
}

void shared_write(const volatile void *where)
{
    if (sim::PcCpu *cpu = sim::PcCpu::running()) {
        cpu->note_shared_write(where);
    }
}

} // namespace target
