// The virtual PIC32MX220F032B: the clock, the bus with every peripheral model behind it, the
// interrupt controller, and the CPU as far as the firmware can tell: a main line, interrupt
// priority levels, and time that passes at each access to a register or a shared variable.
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
#include "diagnostics.h"
#include "i2c1.h"
#include "int2.h"
#include "intc.h"
#include "mainline.h"
#include "oc1.h"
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

// Whose code runs on the main line: while the binding's hooks run the models on behalf of
// firmware code (a register access, an access point) it is the simulator's, and a fault there is
// a model's and is reported as one; inside a handler it is the firmware's again. A scope sets
// the owner for its lifetime.
class CodeScope {
public:
    enum Owner { Firmware, Simulator };
    explicit CodeScope(Owner owner) : saved_(simulator_) { simulator_ = owner == Simulator; }
    ~CodeScope() { simulator_ = saved_; }
    CodeScope(const CodeScope &) = delete;
    CodeScope &operator=(const CodeScope &) = delete;
    static bool simulator() { return simulator_; }
    // A fresh main line starts in the firmware, whatever the one it replaces was doing.
    static void enter_firmware() { simulator_ = false; }

private:
    bool saved_;
    static inline bool simulator_ = false;
};

// Called, if set, when a fault ends the process (exit code 3 or 4), from the signal handler:
// it may use only async-signal-safe calls (unlink, write).
void on_fatal_fault(void (*cleanup)());

class Chip {
public:
    Chip();
    ~Chip();
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    // The chip the firmware's register accesses go to.
    static Chip &current();

    // ---- Harness ----

    // Starts from the reset state: time 0, peripherals at their reset values, firmware data
    // as the startup code leaves it, and a main line that runs `entry` (the firmware's main
    // when empty).
    void power_on(std::function<void()> entry = {});
    // Board parts that keep state of their own (a generator's phase, a filter) start again with
    // every power-on: called after the models' reset, at time 0, before the main line starts.
    void on_power_on(std::function<void()> listener)
    {
        power_on_listeners_.push_back(std::move(listener));
    }
    // Runs the firmware until virtual time `t` (or just past it, at its next access).
    void run_until(Cycles t);
    void run_for(Cycles span) { run_until(now() + span); }
    // Ends the run in progress at the main line's next access point, as if its time were up
    // (from an event: a harness that was asked to stop).
    void end_run() { deadline_ = clock.now(); }
    // Runs in slices of `slice` until `done` holds or `timeout` has passed; true if it held.
    bool run_until(const std::function<bool()> &done, Cycles timeout, Cycles slice = us(100));
    Cycles now() const { return clock.now(); }

    // Resets by software, as the chip does on an exception or on RSWRST; recorded. From inside
    // the firmware it does not return: the frames it drops own nothing, so `cause` is a view
    // (a std::string made for the call would be lost with them).
    void software_reset(std::string_view cause);
    const std::vector<ResetRecord> &resets() const { return resets_; }
    const std::vector<Finding> &faults() const { return diagnostics.findings(); }

    // Replaces the handler bound to a vector (tests); nullptr unbinds it.
    void set_handler(int vector, void (*handler)());
    // How often each vector was taken since power-on.
    std::uint64_t interrupts_taken(int vector) const { return taken_[vector]; }

    // ---- CPU, called through the firmware's register and shared-variable accesses ----

    // One access point: `cost` cycles pass, due events fire, pending interrupts are taken, and
    // the main line hands back to the harness if its time is up.
    void access(Cycles cost);
    // After a register write: a source that the write made pending (a flag set, an enable
    // given) is taken at once, before the code after the write goes on.
    void after_write();
    void set_interrupts_enabled(bool on);
    bool interrupts_enabled() const { return ie_; }
    // The CPU's current priority level: 0 on the main line, a handler's level inside it.
    int cpu_level() const { return ipl_; }
    bool in_handler() const { return depth_ > 0; }
    // Firmware code is running now: on the main line or in a handler, not in a model it called.
    bool in_firmware() const { return main_.inside() && !CodeScope::simulator(); }
    // A main-line read of a shared variable at place `site` in the code that returned `value`.
    // The same read from the same place giving the same value a third time, with nothing
    // happened in between, is a poll, and the clock jumps to the next event.
    void note_shared_read(const volatile void *where, const void *site, std::uint64_t value);
    // The same, for a read whose place is not known: only the variable and its value count.
    void note_shared_read(const volatile void *where, std::uint64_t value)
    {
        note_shared_read(where, nullptr, value);
    }
    void note_shared_write();
    // Register accesses of the firmware. A read may see a value that changes with time alone (a
    // timer count) and a write may change what the board sees, so either ends a poll, except
    // the masking of interrupts (IECx) that brackets a shared access.
    void note_register_read();
    void note_register_write(std::uint32_t address);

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
    void attach(Peripheral &model, std::initializer_list<const char *> registers);
    void reset_models();
    void reset_cpu();
    void take_interrupts();
    void spin_forward();
    void take_interrupts_then_yield_at_deadline();
    void enter_main_line();
    std::uint64_t activity() const { return activity_ + clock.fired(); }

    std::vector<Peripheral *> models_;
    MainLine main_;
    std::function<void()> entry_;
    std::vector<std::function<void()>> power_on_listeners_;
    std::vector<ResetRecord> resets_;
    std::array<void (*)(), 64> handlers_{};
    std::array<std::uint64_t, 64> taken_{};
    Cycles deadline_ = 0;
    bool ie_ = false;
    int ipl_ = 0;
    int depth_ = 0;

    struct PollRead {
        const volatile void *where;
        const void *site;
        std::uint64_t value;
        int repeats;
    };
    static constexpr int kPollRepeats = 2;
    std::array<PollRead, 8> polls_{};
    int poll_count_ = 0;
    std::uint64_t poll_activity_ = 0;
    std::uint64_t activity_ = 0;
};

} // namespace sim
