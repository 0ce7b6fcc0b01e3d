// The core model as the chip's CPU: the M4K (core.h) running an image from the chip's own
// memories against the chip's clock, bus and interrupt controller, so that the board, the dialer,
// the scenario runner and the front end work with it as with the PC build.
//
// The image stays in flash across power-ons; a power-on clears RAM and starts from the reset
// vector, a software reset keeps RAM, as the chip does.
#pragma once

#include <array>
#include <vector>

#include "../cpu.h"
#include "core.h"

namespace sim {

// A debugger on the core (sim/gdb): it sees every instruction through the core's observer, and
// when it has stopped the run, or the core has met a fault, the CPU calls it between two
// instructions, with the clock standing still; the run goes on when it returns.
class CoreDebugger : public CoreObserver {
public:
    virtual void halted() = 0;
    virtual void faulted() = 0;
};

class CoreCpu : public Cpu {
public:
    // The image must fit the chip's memories (the maker checks it first).
    CoreCpu(Chip &chip, const std::vector<MemoryBlock> &image);

    void power_on() override;
    void software_reset() override;
    void run_until(Cycles t) override;
    void end_run() override { core_.end_run(); }
    std::uint64_t interrupts_taken(int vector) const override;

    Core &core() { return core_; }
    const Core &core() const { return core_; }
    Chip &chip() { return chip_; }

    // Attaches a debugger (nullptr: none); it stays attached across resets.
    void set_debugger(CoreDebugger *debugger);

private:
    Chip &chip_;
    Core core_;
    CoreDebugger *debugger_ = nullptr;
    std::array<std::uint64_t, kVectorCount> taken_at_reset_{};
};

// The maker of a chip whose CPU is the core model running `image` (physical addresses, as an
// Intel HEX file gives them). False with a message when the image does not fit the chip.
bool check_image(const std::vector<MemoryBlock> &image, std::string &error);
CpuMaker make_core_cpu(std::vector<MemoryBlock> image);

} // namespace sim
