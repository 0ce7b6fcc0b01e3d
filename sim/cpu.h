// What runs firmware on the chip. The chip (sim/chip.h) holds the models: the clock, the bus,
// the interrupt controller and the peripherals; a CPU runs code against them. There are two:
// the PC build's main line with its access points and C++ handlers (sim/pc_cpu.h), and a model of
// the M4K core that runs the chip image. Which one a chip has is chosen when it is made.
//
// A CPU drives time: it advances the chip's clock as its code runs, takes the interrupts the
// controller requests, and hands back to the harness once its deadline has passed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "virtual_time.h"

namespace sim {

class Chip;

class Cpu {
public:
    virtual ~Cpu() = default;

    // The models are at their reset values and the clock at 0: start from the reset state.
    virtual void power_on() = 0;
    // The chip resets itself (an exception, RSWRST): the models have been reset, time goes on.
    // Called from the CPU's own code, this does not return: the code starts again from reset.
    virtual void software_reset() = 0;
    // Runs code until virtual time `t`, or just past it (to the end of the access or the
    // instruction that crossed it).
    virtual void run_until(Cycles t) = 0;
    // Ends the run in progress at the next access or instruction boundary, as if its deadline
    // had come; called from an event (a harness asked to stop).
    virtual void end_run() = 0;
    // How often each interrupt vector was taken since the last reset.
    virtual std::uint64_t interrupts_taken(int vector) const = 0;
};

// Makes the CPU of a chip, once, when the chip is made.
using CpuMaker = std::function<std::unique_ptr<Cpu>(Chip &)>;

} // namespace sim
