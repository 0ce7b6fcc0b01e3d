#include "core_cpu.h"

#include <cstdio>
#include <cstdlib>

#include "../chip.h"

namespace sim {

CoreCpu::CoreCpu(Chip &chip, const std::vector<MemoryBlock> &image)
    : chip_(chip), core_(chip.clock, chip.diagnostics, chip.bus, chip.intc)
{
    std::string error;
    if (!core_.load(image, error)) {
        std::fprintf(stderr, "sim: %s\n", error.c_str());
        std::abort();
    }
}

void CoreCpu::power_on()
{
    core_.power_on();
    taken_at_reset_ = {};
}

// The chip has recorded the reset and reset its models; the core restarts at the reset vector at
// the next instruction boundary, RAM kept.
void CoreCpu::software_reset()
{
    const std::string cause = chip_.resets().empty() ? "software reset" : chip_.resets().back().cause;
    core_.reset(cause);
    for (int v = 0; v < kVectorCount; ++v) {
        taken_at_reset_[v] = core_.stats().vectors[v].entries;
    }
}

void CoreCpu::run_until(Cycles t)
{
    while (core_.run_until(t) == StopReason::Observer && debugger_ != nullptr) {
        debugger_->halted();
    }
    // A core that cannot carry on (see Core::fault) runs no more code; the models go on.
    if (chip_.clock.now() < t && core_.fault()) {
        if (debugger_ != nullptr) {
            debugger_->faulted();
        }
        chip_.clock.advance_to(t);
    }
}

void CoreCpu::set_debugger(CoreDebugger *debugger)
{
    debugger_ = debugger;
    core_.attach(debugger);
}

std::uint64_t CoreCpu::interrupts_taken(int vector) const
{
    return core_.stats().vectors[vector].entries - taken_at_reset_[vector];
}

bool check_image(const std::vector<MemoryBlock> &image, std::string &error)
{
    MemoryMap scratch;
    return scratch.load(image, error);
}

CpuMaker make_core_cpu(std::vector<MemoryBlock> image)
{
    return [image = std::move(image)](Chip &chip) -> std::unique_ptr<Cpu> {
        return std::make_unique<CoreCpu>(chip, image);
    };
}

} // namespace sim
