// The PC build's CPU: the firmware compiled for the PC runs natively, its main line on a fiber of
// its own (sim/mainline.h) and its handlers as C++ functions bound by name from
// firmware/vectors.def. It cannot see instructions, so time passes at the firmware's accesses: each
// register access and each access to a shared variable is an access point at which the clock moves
// on by the access's cost, due events fire and pending interrupts are taken, nested by priority as
// on the chip (sim/virtual_time.h gives the costs).
//
// A main line that polls state only an event can change lets the clock jump to that event; see
// docs/architecture.md, "The poll fast-forward".
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "cpu.h"
#include "mainline.h"

namespace sim {

class Chip;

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

class PcCpu : public Cpu {
public:
    explicit PcCpu(Chip &chip);
    ~PcCpu() override;

    // The PC CPU of the current chip: the one the firmware's accesses go to.
    static PcCpu &current();

    void power_on() override;
    void software_reset() override;
    void run_until(Cycles t) override;
    void end_run() override { deadline_ = 0; }
    std::uint64_t interrupts_taken(int vector) const override { return taken_[vector]; }

    // What the next power-on runs as the main line: `entry` (a lambda in a test) or, when empty,
    // the firmware's main.
    void set_entry(std::function<void()> entry) { entry_ = std::move(entry); }
    // Replaces the handler bound to a vector (tests); nullptr unbinds it. Holds across power-ons.
    void set_handler(int vector, void (*handler)()) { handlers_[vector] = handler; }

    // ---- Called through the firmware's register and shared-variable accesses ----

    // One access point: `cost` cycles pass, due events fire, pending interrupts are taken, and
    // the main line hands back to the harness if its time is up.
    void access(Cycles cost);
    // After a register write: a source that the write made pending (a flag set, an enable
    // given) is taken at once, before the code after the write goes on.
    void after_write();
    void set_interrupts_enabled(bool on) { ie_ = on; }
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
    void note_shared_write() { ++activity_; }
    // Register accesses of the firmware. A read may see a value that changes with time alone (a
    // timer count) and a write may change what the board sees, so either ends a poll, except
    // the masking of interrupts (IECx) that brackets a shared access.
    void note_register_read() { ++activity_; }
    void note_register_write(std::uint32_t address);

private:
    void reset_state();
    void start_main_line();
    void take_interrupts();
    void spin_forward();
    void take_interrupts_then_yield_at_deadline();
    std::uint64_t activity() const;

    Chip &chip_;
    MainLine main_;
    std::function<void()> entry_;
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

// Makes the PC CPU; the default of every chip.
std::unique_ptr<Cpu> make_pc_cpu(Chip &chip);

} // namespace sim
