// The virtual PIC32MX220F032B: the clock, the bus with every peripheral model behind it, the
// interrupt controller, and a CPU that runs firmware against them (sim/cpu.h): the PC build's
// main line with its access points (sim/pc_cpu.h), the default, or the core model that runs the
// chip image, chosen when the chip is made.
//
// The firmware is bound to one chip at a time (the current one, the last one made). A harness
// powers it on, runs it for a span of virtual time or until a condition holds, looks at pins,
// registers and recorded events, acts on the board, and goes on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bus.h"
#include "cpu.h"
#include "diagnostics.h"
#include "i2c1.h"
#include "int2.h"
#include "intc.h"
#include "oc1.h"
#include "pc_cpu.h"
#include "pins.h"
#include "ports.h"
#include "pps.h"
#include "scheduler.h"
#include "system.h"
#include "timer1.h"
#include "timer_b.h"
#include "uart1_model.h"

namespace sim {

struct ResetRecord {
    Cycles time;
    std::string cause;
};

class Chip {
public:
    // A chip with the PC build's CPU, or with the CPU `make` makes.
    Chip();
    explicit Chip(const CpuMaker &make);
    ~Chip();
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    // The chip the firmware's register accesses go to.
    static Chip &current()
    {
        if (current_ == nullptr) {
            no_current_chip();
        }
        return *current_;
    }

    // ---- Harness ----

    // Starts from the reset state: time 0, peripherals at their reset values, and the CPU from
    // its reset. On the PC CPU the firmware's data are as the startup code leaves them and the
    // main line runs `entry` (the firmware's main when empty); other CPUs take no entry.
    void power_on(std::function<void()> entry = {});
    // Board parts that keep state of their own (a generator's phase, a filter) start again with
    // every power-on: called after the models' reset, at time 0, before the CPU starts.
    void on_power_on(std::function<void()> listener)
    {
        power_on_listeners_.push_back(std::move(listener));
    }
    // Runs the firmware until virtual time `t` (or just past it, at its next access).
    void run_until(Cycles t);
    void run_for(Cycles span) { run_until(now() + span); }
    // Ends the run in progress at the CPU's next chance, as if its time were up (from an event:
    // a harness that was asked to stop).
    void end_run()
    {
        cpu_->end_run();
        clock.set_horizon(0);  // the harness looks from the CPU's next chance on
    }
    // Runs in slices of `slice` until `done` holds or `timeout` has passed; true if it held.
    // `done` only looks: it changes nothing the chip or the firmware sees, since the PC CPU
    // checks it itself where the main line stands at each slice's end (PcCpu::SlicedRun).
    bool run_until(const std::function<bool()> &done, Cycles timeout, Cycles slice = us(100));
    Cycles now() const { return clock.now(); }

    // Resets by software, as the chip does on an exception or on RSWRST; recorded. From inside
    // the firmware it may not return: the frames it drops own nothing, so `cause` is a view (a
    // std::string made for the call would be lost with them).
    void software_reset(std::string_view cause);
    const std::vector<ResetRecord> &resets() const { return resets_; }
    const std::vector<Finding> &faults() const { return diagnostics.findings(); }

    // How often each vector was taken since the last reset.
    std::uint64_t interrupts_taken(int vector) const { return cpu_->interrupts_taken(vector); }

    Cpu &cpu() { return *cpu_; }
    // The PC build's CPU, or nullptr when the chip runs another.
    PcCpu *pc_cpu() { return pc_cpu_; }
    // The same, for a harness that knows the chip has it (set_handler, cpu_level in tests).
    PcCpu &pc()
    {
        if (pc_cpu_ == nullptr) {
            not_a_pc_cpu();
        }
        return *pc_cpu_;
    }

    // ---- The models ----
    Scheduler clock;
    Diagnostics diagnostics;
    Bus bus;
    IntController intc;
    Ports ports;
    Pps pps;
    Timer1 timer1;
    TimerB timer2, timer3, timer4, timer5;
    OutputCompare1 oc1;
    ExternalInterrupt2 int2;
    SystemControl system;
    I2c1 i2c1;
    Uart1 uart1;

private:
    [[noreturn]] static void no_current_chip();
    [[noreturn]] static void not_a_pc_cpu();
    static inline Chip *current_ = nullptr;
    void attach(Peripheral &model, std::initializer_list<const char *> registers);
    void reset_models();

    std::vector<Peripheral *> models_;
    std::unique_ptr<Cpu> cpu_;
    PcCpu *pc_cpu_ = nullptr;
    std::vector<std::function<void()>> power_on_listeners_;
    std::vector<ResetRecord> resets_;
};

} // namespace sim
