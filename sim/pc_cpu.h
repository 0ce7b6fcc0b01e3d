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
#include <exception>
#include <functional>
#include <memory>

#include "bus.h"
#include "code_scope.h"
#include "cpu.h"
#include "i2c1.h"
#include "intc.h"
#include "mainline.h"
#include "scheduler.h"

namespace sim {

class Chip;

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
    // A handler bound here always runs: its runs are not played out (below), so a test's
    // handler may keep what it sees in plain variables, and the firmware's own handler bound
    // here again runs at every interrupt.
    void set_handler(int vector, void (*handler)())
    {
        handlers_[vector] = handler;
        firmware_handler_[vector] = false;
        handler_runs_[vector].reset();
    }
    // How many handler runs were played out from one kept before (a test's look).
    std::uint64_t runs_played() const { return runs_played_; }

    // A run in slices until a condition holds (Chip::run_until with a condition), the condition
    // a harness's look that changes nothing the chip or the firmware sees. While one is watched,
    // the CPU checks the condition itself at the end of each slice, where the main line stands,
    // and goes on with the next slice while it does not hold: the same check at the same moment
    // as the harness's, without handing back and resuming. `settled` says that it handed back
    // with the answer: whether the condition held (`met`), or what it threw.
    struct SlicedRun {
        const std::function<bool()> &done;
        Cycles end, slice;
        bool settled = false;
        bool met = false;
        std::exception_ptr error;
    };
    void watch(SlicedRun *run) { sliced_ = run; }

    // ---- Called through the firmware's register and shared-variable accesses ----

    // The PC CPU whose main line runs now, nullptr while the harness runs: the firmware's
    // accesses go to it and pass time, the harness's pass none.
    static PcCpu *running() { return running_; }
    // The same while its main line runs outside a handler (nullptr in a handler): the CPU a
    // shared read tells, since only the main line polls (a handler's read then costs a test).
    static PcCpu *main_line_running() { return main_line_running_; }

    // One access point: `cost` cycles pass, due events fire, pending interrupts are taken, and
    // the main line hands back to the harness if its time is up. The common case (no event due,
    // no interrupt to take, the deadline not reached) is a few instructions.
    void access(Cycles cost)
    {
        Scheduler &clock = clock_;
        const Cycles t = clock.now() + cost;
        if (t < clock.next_time() && t < horizon_) {
            clock.pass_to(t);
            return;
        }
        access_slowly(t);
    }
    // The firmware reads a register at place `site` in its code, or writes one. A read's work
    // beyond its access point and the held value is in calls made last (tail calls), so that the
    // binding's function keeps nothing of its own frame.
    [[gnu::always_inline]] std::uint32_t read_register(std::uint32_t address, const void *site)
    {
        Scheduler &clock = clock_;
        const Cycles t = clock.now() + kRegisterAccessCycles;
        if (!(t < clock.next_time() && t < horizon_)) [[unlikely]] {
            return read_after_access_slowly(address, site, t);
        }
        clock.pass_to(t);
        return read_after_access(address, site);
    }
    [[gnu::always_inline]] std::uint32_t read_after_access(std::uint32_t address, const void *site)
    {
        // A display byte's reads after its write, answered from the byte's course.
        if (address == told_.address && told_.stamp == told_stamp()) {
            if (told_.expect == Expect::Held) {
                return read_held();
            }
            return told_.expect == Expect::FirstRead ? first_read_as_told(address, site)
                                                     : wait_as_told(address, site);
        }
        return read_ordinarily(address, site);
    }
    [[gnu::noinline]] std::uint32_t read_after_access_slowly(std::uint32_t address,
                                                             const void *site, Cycles t);
    [[gnu::noinline]] std::uint32_t read_ordinarily(std::uint32_t address, const void *site)
    {
        ++activity_;  // a register read ends a shared-variable poll, whatever it reads
        // (`read_until_` rather than a local: nothing of this frame is needed after the read,
        // so the poll's call is the read's last step.)
        const std::uint32_t value = read_model(address, read_until_);
        look_again();  // a read may raise a flag (a FIFO popped)
        if (read_until_ > clock_.now()) {
            return note_steady_read(address, site, value, read_until_);
        }
        ++register_activity_;
        return value;
    }
    [[gnu::always_inline]] void write_register(std::uint32_t address, std::uint32_t value)
    {
        access(kRegisterAccessCycles);
        if (address == I2c1::kTrnAddress) [[likely]] {
            write_trn(value);
            return;
        }
        if (address == I2c1::kConAddress) {
            write_con(value);
            // I2C1CON: a START's or a STOP's wait may come next (wait_for_start_or_stop).
            told_ = {address, Expect::Wait, 0, nullptr, told_stamp()};
            return;
        }
        if (IntController::flag_or_enable(address)) {
            write_flag_or_enable(address, value);
            return;
        }
        ++activity_;  // a register write may end a shared-variable poll (IECx's are above)
        ++register_activity_;
        {
            const CodeScope models(CodeScope::Simulator);
            if (Peripheral *model = model_of(address)) {
                model->write(address, value);
            } else {
                bus_.write(address, value);  // a companion, or no model: the bus resolves it
            }
        }
        after_register_write();
    }
    // The bus and the model behind it: the simulator's code.
    std::uint32_t read_model(std::uint32_t address, Cycles &until)
    {
        const CodeScope models(CodeScope::Simulator);
        if (Peripheral *model = model_of(address)) {
            return model->read_steady(address, until);
        }
        return bus_.read(address, until);  // a companion, or no model: the bus resolves it
    }
    void set_interrupts_enabled(bool on)
    {
        ie_ = on;
        look_again();
    }
    bool interrupts_enabled() const { return ie_; }
    // The CPU's current priority level: 0 on the main line, a handler's level inside it.
    int cpu_level() const { return ipl_; }
    bool in_handler() const { return depth_ > 0; }
    bool in_firmware() const { return main_.inside(); }
    // The firmware's own code is running now: on the main line or in a handler, not in a model
    // it called (for the fault report).
    bool firmware_code_running() const { return main_.inside() && !CodeScope::simulator(); }
    // A main-line read of a shared variable at place `site` in the code that returned `value`
    // (main_line_running() is told; a handler's read needs nothing more than its access).
    // The same read from the same place giving the same value a third time, with nothing
    // happened in between, is a poll, and the clock jumps to the next event.
    void note_main_line_read(const volatile void *where, const void *site, std::uint64_t value);
    void note_shared_write(const volatile void *where)
    {
        ++activity_;
        ++register_activity_;
        ++memory_writes_;
        if (recording_ != nullptr) [[unlikely]] {
            ++recording_->shared_writes;
            note_handler_access(where);
        }
    }
    // A handler's read of a shared variable (a run of it may be watched).
    void note_handler_read(const volatile void *where)
    {
        if (recording_ != nullptr) [[unlikely]] {
            note_handler_access(where);
        }
    }

private:
    Chip &chip_;
    Bus &bus_;
    Scheduler &clock_;
    IntController &intc_;
    I2c1 &i2c1_;
    MainLine main_;
    std::function<void()> entry_;
    std::array<void (*)(), 64> handlers_{};
    std::array<bool, 64> firmware_handler_{};  // bound from firmware/vectors.def, not by a test
    std::array<std::uint64_t, 64> taken_{};
    Cycles deadline_ = 0;
    SlicedRun *sliced_ = nullptr;
    // Before this moment an access point has nothing to do but let time pass (unless an event
    // comes first): the deadline, or now when an interrupt is there to take. Worked out again
    // whenever the interrupt controller, the CPU's level or its interrupt enable may have
    // changed: after every register access, event, interrupt and change of the enable.
    Cycles horizon_ = 0;
    // Up to when the register the firmware read last keeps its value (Peripheral::read_steady).
    Cycles read_until_ = 0;
    static inline PcCpu *running_ = nullptr;
    static inline PcCpu *main_line_running_ = nullptr;
    // The model behind each register address the firmware has touched, found by the bus's
    // decode at its first access and kept (models are attached when the chip is made): an
    // access to a register's own address then goes straight to its model. nullptr for a CLR,
    // SET or INV companion and for an address no model claims: those go through the bus every
    // time. One slot for each hash of the address, a newer address taking an older one's. The
    // multiplier was found by trying: it gives each address of today's register table a slot
    // of its own (a register added later may share one, which costs a look-up, nothing more).
    struct RegisterSlot {
        std::uint32_t address;  // 0, never a register: an empty slot
        Peripheral *model;
    };
    std::array<RegisterSlot, 1024> register_slots_{};
    // The registers written most often, I2C1TRN (every byte to the display) and I2C1CON (its
    // every START and STOP), go straight to the module the CPU holds (Peripheral::write less
    // the look-up, the virtual call and the choice of register).
    // I2C1TRN, straight to I2C1's write of it; where the write began a byte whose steps are left
    // out, the reads the display driver makes after it are told its course (told_).
    [[gnu::always_inline]] void write_trn(std::uint32_t value)
    {
        ++activity_;
        ++register_activity_;
        {
            const CodeScope models(CodeScope::Simulator);
            i2c1_.write_trn_straight(value);
        }
        ToldCourse &c = told_;
        if (i2c1_.began_folded_byte(c.last, c.tbf_clear, c.course)) {
            c.address = I2c1::kStatAddress;
            c.expect = Expect::FirstRead;
            c.reads = i2c1_.stat_read_count();
            c.stamp = told_stamp();
        }
        after_register_write();
    }
    // I2C1CON, straight to I2C1's write of it.
    [[gnu::always_inline]] void write_con(std::uint32_t value)
    {
        ++activity_;
        ++register_activity_;
        {
            const CodeScope models(CodeScope::Simulator);
            i2c1_.write_con_straight(value);
        }
        after_register_write();
    }
    Peripheral *model_of(std::uint32_t address)
    {
        RegisterSlot &slot = register_slots_[(address * 0x597A8BBDu) >> 22];
        if (slot.address != address) {
            slot = {address, bus_.model_at(address)};
        }
        return slot.model;
    }
    bool ie_ = false;
    int ipl_ = 0;
    int depth_ = 0;

    // The shared-variable poll: reads on the main line since anything last happened.
    struct SharedPoll {
        const volatile void *where;
        const void *site;
        std::uint64_t value;
        int repeats;
        Cycles last, period;  // when it was last read, and the time between its last two reads
        bool uniform;         // its last two periods were equal
        std::uint64_t enable_notices;  // the controller's count of them at the first read
    };
    static constexpr int kPollRepeats = 2;
    std::array<SharedPoll, 8> polls_{};
    int poll_count_ = 0;
    std::uint64_t poll_activity_ = 0;
    // Waits seen to be one read a pass: the read of this variable from this place that found
    // this value came back unchanged twice, in passes of `period`, with nothing else read and
    // nothing happened, the interrupt controller (flags, enables, priorities) and the CPU's
    // enable standing as they stand at the read now. The code there does the same whenever it
    // finds that value again in that state: its next two reads are bound to come as they came,
    // unless an event or the deadline comes before the second of them, so a first read is a
    // poll when neither does (a delay's wait finds its counter's values again in every delay
    // of that length).
    struct KnownWait {
        const volatile void *where;
        const void *site;  // nullptr: an empty slot
        std::uint64_t value;
        Cycles period;
        std::array<std::uint32_t, 2> flags, enables;
        std::uint64_t priority_writes;
        bool ie;
        std::uint32_t turn;  // known_wait_turn_ when it was learnt
    };
    static constexpr std::size_t kKnownWaitSlots = 2048;
    std::array<KnownWait, kKnownWaitSlots> known_waits_{};
    // Counts the resets: a wait learnt before the last holds no more (a new entry may run other
    // code), and the table is not cleared for that.
    std::uint32_t known_wait_turn_ = 1;
    static std::size_t known_wait_slot(const volatile void *where, std::uint64_t value)
    {
        const auto h = reinterpret_cast<std::uintptr_t>(where) ^ (value * 0x9E3779B97F4A7C15u);
        return (h ^ (h >> 29)) % kKnownWaitSlots;  // the place stays out: a wait has one
    }
    // Everything that ends a shared-variable poll, beside the events that fire: the harness
    // running, an interrupt taken, a shared variable written, any register read, a register
    // written (but IECx, the masking around a shared access).
    std::uint64_t activity_ = 0;
    // The part of it that interrupts taken and the writes of IFSx bring: a handler that did
    // nothing else (the tick's, clearing its flag and reading shared variables) changed nothing a
    // main-line wait reads (PcCpu::spin_forward).
    std::uint64_t handled_activity_ = 0;

    // The register poll: reads of registers that change only at events, since anything else
    // last happened, one entry per register and place in the code.
    struct RegisterPoll {
        std::uint32_t address;
        std::uint32_t value;
        const void *site;
        int seen;                 // reads in a row of this value from this place
        Cycles last, period;      // when it was last read, and the time between its last two
        std::uint64_t fired;      // the clock's count of fired events at that read
        Cycles until;             // up to when that read's value holds without an event
    };
    std::array<RegisterPoll, 8> register_polls_{};
    int register_poll_count_ = 0;
    // Reads seen to be the whole pass of a loop: a read of this register from this place that
    // found this value was followed by the same read, one access later, with nothing between.
    // The code at that place does the same whenever it finds that value again, so such a read
    // is a poll from its first pass on (a display byte's wait is the same loop every byte).
    // Two slots for each hash of place and value (a pair), a newer loop taking the first slot
    // of its pair when both are held. The hash takes the place's offset in its page alone, which
    // loading the program at another address leaves as it is, so a run forgets the same loops
    // each time it runs; with one slot a hash, another layout of the same code made two of the
    // display driver's loops share a slot now and then, and a run cost a few percent more.
    struct KnownLoop {
        std::uint32_t address;
        std::uint32_t value;
        const void *site;        // nullptr: an empty slot
        Peripheral *model;       // the register's, looked up once (nullptr: a companion's)
        std::uint64_t *reads;    // the model's count of its reads (Peripheral::read_count)
    };
    static constexpr std::size_t kKnownLoopSlots = 256;
    std::array<KnownLoop, kKnownLoopSlots> known_loops_{};
    static std::size_t known_loop_slot(const void *site, std::uint32_t value)
    {
        const auto place = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(site));
        const std::uint32_t h = (place & 0xFFFu) * 0x9E3779B1u ^ value * 0x85EBCA6Bu;
        return (h >> 24) % kKnownLoopSlots & ~std::size_t{1};
    }
    int last_poll_ = 0;  // the entry matched last
    std::uint64_t register_poll_activity_ = 0;
    // Everything that ends a register poll, beside the events of the harness (Reach::Anything):
    // the harness running, an interrupt taken or returning, a shared variable written, a read of
    // a register that may change with time alone, any register write.
    std::uint64_t register_activity_ = 0;

    void reset_state();
    void start_main_line();
    void take_interrupts();
    void take_interrupts_then_yield_at_deadline();

    // A kept run of a handler: one that read and wrote shared variables and wrote interrupt
    // flags and enables and did nothing else (no register read, no other register write, no
    // interrupt nested in it, no event fired while it ran, the CPU's enable, the priorities and
    // the enable listeners left alone: the tick's). Its course follows from what it read: the
    // bytes of the firmware's variables it read, the controller's flags and enables, the CPU's
    // enable. Taken again with all of them as they were, it makes the same accesses at the same
    // moments and leaves the same bytes and flags: so, when nothing is due before its last
    // access and the deadline lies beyond it, it is played out (the bytes it read and wrote set
    // as it left them, the clock moved on by its length, its flag writes made, the counts of
    // activity moved on as its run moved them) instead of run. A handler's runs are kept by the
    // bytes they found (a countdown's tick finds its count again in every delay of that
    // length). Only the firmware's own handlers are, which keep what they share with the main
    // line in shared variables (firmware/target.h).
    struct FlagWriteMade {
        std::uint32_t address, value;
    };
    static constexpr int kKeptRunWrites = 4;
    static constexpr std::size_t kRunWords = 16;  // the most a handler's accesses may span
    // In pairs by a hash of the words: a newer run goes first, the one there before second.
    static constexpr std::size_t kKeptRunSlots = 2048;
    struct KeptRun {
        Cycles length = 0;  // 0: an empty slot
        std::uint64_t priority_writes, enable_notices;
        std::array<std::uint32_t, 2> flags, enables;
        bool ie;
        std::uint64_t activity, handled_activity, register_activity;  // what its run added
        int writes;
        std::array<FlagWriteMade, kKeptRunWrites> flag_writes;
        std::array<std::uint64_t, kRunWords> before, after;  // the span's words
        std::uint64_t id;  // made_runs_ when it was kept: a slot holding another run has another
        // The run found after this one last time its words stood as this one left them (a
        // countdown's next tick), by the slot it was in and its id: while it is still there and
        // nothing else wrote, the next tick goes to it without the hash and the comparison.
        KeptRun *next;
        std::uint64_t next_id;
    };
    // What one handler's runs read and wrote, from `from`, `words` words of the firmware's data
    // (nullptr: not seen yet), and its runs kept by a hash of what they found there.
    struct HandlerRuns {
        std::uint64_t *from = nullptr;
        std::size_t words = 0;
        int rest = 0;  // runs left unwatched after one that could not be kept
        // The run last played or kept when it left its bytes as it found them (a quiet tick's),
        // with the count of shared writes and harness runs and of the harness's events then:
        // while neither moved, its bytes are still those, and it is played again at once.
        KeptRun *quiet = nullptr;
        std::uint64_t quiet_writes = 0, quiet_anything = 0;
        // The run last played or kept, and its id then; its bytes stand while the counts taken
        // with quiet_writes and quiet_anything have not moved.
        KeptRun *last = nullptr;
        std::uint64_t last_id = 0;
        std::array<KeptRun, kKeptRunSlots> kept;  // each slot empty (length 0), its words unset
    };
    // What the handler run in progress does, while one is watched.
    struct Recording {
        int writes = 0;
        bool spoilt = false;  // a write that made a source requested or was heard, or too many
        std::uint64_t shared_writes = 0;
        std::uintptr_t lowest = ~std::uintptr_t{0}, highest = 0;  // the addresses it accessed
        std::array<FlagWriteMade, kKeptRunWrites> flag_writes;
    };
    [[gnu::noinline]] void note_flag_write(std::uint32_t address, std::uint32_t value,
                                           IntController::FlagWrite w);
    [[gnu::noinline]] void note_handler_access(const volatile void *where);
    std::array<std::unique_ptr<HandlerRuns>, 64> handler_runs_{};
    Recording *recording_ = nullptr;
    std::uint64_t entries_ = 0;  // handlers entered
    std::uint64_t runs_played_ = 0;
    std::uint64_t made_runs_ = 0;  // runs kept, so far
    std::uint64_t memory_writes_ = 0;  // shared variables written and harness runs, so far
    bool state_as_kept(const KeptRun &k, Cycles end) const;
    void play(HandlerRuns &runs, KeptRun &k, Cycles end);
    void note_quiet(HandlerRuns &runs, KeptRun &k);
    KeptRun *kept_after_last(HandlerRuns &runs) const;
    static constexpr int kRestAfterUnkept = 15, kRestAfterKept = 7;
    static KeptRun &slot_for(HandlerRuns &runs, const std::uint64_t *words);
    [[gnu::always_inline]] inline static KeptRun *kept_for(HandlerRuns &runs);
    bool play_kept_run(int vector);
    void run_handler(int vector, void (*handler)());
    bool span_holds(HandlerRuns &runs, const Recording &recording);
    bool grow_span(HandlerRuns &runs, std::uintptr_t from, std::size_t words);
    // The deadline has come: the harness's turn, taken here where a watched sliced run lets the
    // run go on (slice_goes_on), else by handing back.
    void yield_at_deadline()
    {
        if (slice_goes_on()) {
            note_harness_ran();
        } else {
            main_.yield();
        }
    }
    bool slice_goes_on();
    // What a resume of the main line notes: the harness may have changed anything meanwhile.
    void note_harness_ran()
    {
        ++activity_;
        ++register_activity_;
        ++memory_writes_;  // the harness may have written the firmware's variables
        look_again();
    }
    void after_write();
    // After a register write: a write that makes a source pending is followed by its interrupt.
    void after_register_write()
    {
        if (ie_ && intc_.any_requested()) {
            after_write();
        } else {
            horizon_ = deadline_;  // what look_again() finds with nothing requested
        }
    }
    // IFSx and IECx, the registers a tick writes: the delay's masking around its shared access,
    // the handler's clearing of its flag. A write that makes a source requested, or that an
    // enable listener hears of, goes on as any register write; one that only keeps or drops
    // requested sources leaves nothing new to take, and the horizon may stand (an interrupt that
    // was there to take and went makes the next access point look once for nothing).
    void write_flag_or_enable(std::uint32_t address, std::uint32_t value)
    {
        // Masking and unmasking interrupts around a shared access (IECx and its companions)
        // changes nothing a shared-variable poll could see; a write of a flag may.
        if (address < kIec0) {
            ++activity_;
            ++handled_activity_;
        }
        ++register_activity_;
        const IntController::FlagWrite w = intc_.write_flag_or_enable_unheard(address, value);
        if (recording_ != nullptr) [[unlikely]] {
            note_flag_write(address, value, w);
        }
        if (w != IntController::FlagWrite::NothingNew) {
            write_heard_or_requesting(w, address, value);
        }
    }
    static constexpr std::uint32_t kIec0 = 0xBF881060;
    [[gnu::noinline]] void write_heard_or_requesting(IntController::FlagWrite w,
                                                     std::uint32_t address, std::uint32_t value);
    void access_slowly(Cycles t);
    // An access point's work beside the horizon (which the read after it works out again in a
    // followed wait): due events fire, interrupts are taken, the main line yields at the deadline.
    void arrive_at(Cycles t)
    {
        clock_.advance_to(t);
        if ((ie_ && intc_.any_requested()) || clock_.now() >= deadline_) {
            take_interrupts_then_yield_at_deadline();
        }
    }
    // An interrupt the CPU would take now makes the next access point look; otherwise only an
    // event or the deadline does.
    void look_again()
    {
        horizon_ = ie_ && intc_.any_requested() && interrupt_to_take() ? 0 : deadline_;
    }
    bool interrupt_to_take() const { return intc_.requested_priority() > ipl_; }
    // The shared-variable poll.
    std::uint64_t activity() const;
    void spin_forward(bool follow, Cycles period);
    bool take_interrupts_standing();
    Cycles quiet_match_length(Cycles looks_again_after) const;
    // At every landing of a spin: inlined into its loop.
    [[gnu::always_inline]] void step_over_quiet_matches(Cycles length, Cycles looks_again_after);
    bool single_site_loop(int anchor) const;
    const KnownWait *known_wait(const SharedPoll &read) const;
    void learn_wait(const SharedPoll &read);
    // The register poll.
    std::uint64_t register_activity() const { return register_activity_ + clock_.fired_anything(); }
    std::uint32_t note_steady_read(std::uint32_t address, const void *site, std::uint32_t value,
                                   Cycles until);
    [[gnu::noinline]] std::uint32_t note_further_steady_read(std::uint32_t address,
                                                             const void *site,
                                                             std::uint32_t value, Cycles until);
    [[gnu::noinline]] std::uint32_t note_read_again(RegisterPoll &entry, std::uint32_t value,
                                                    Cycles until);
    std::uint32_t skip_passes(RegisterPoll &anchor, Cycles period);
    [[gnu::noinline]] void repeat_reads(Peripheral *model, std::uint32_t address,
                                        std::uint64_t count);
    [[gnu::noinline]] std::uint32_t read_companion(std::uint32_t address, Cycles &until);
    std::uint32_t follow_one_read(const KnownLoop &loop, std::uint32_t value,
                                  Cycles until, RegisterPoll *entry);
    RegisterPoll &new_poll_entry();
    // The reads a followed loop makes after one at `from` up to the first at or after `target`,
    // that one included: at least one.
    static std::uint64_t reads_to(Cycles from, Cycles target)
    {
        constexpr Cycles period = kRegisterAccessCycles;
        return target > from + period ? (target - 1 - from) / period + 1 : 1;
    }
    // The model's count of its reads of `address` (nullptr for a companion's or none kept).
    static std::uint64_t *read_count_of(Peripheral *model, std::uint32_t address)
    {
        return model != nullptr ? model->read_count(address) : nullptr;
    }
    const KnownLoop *known_loop(std::uint32_t address, const void *site,
                                std::uint32_t value) const
    {
        const KnownLoop *k = &known_loops_[known_loop_slot(site, value)];
        if (k->site != site || k->value != value || k->address != address) {
            ++k;  // the other slot of the pair
            if (k->site != site || k->value != value || k->address != address) {
                return nullptr;
            }
        }
        return k;
    }
    void learn_loop(std::uint32_t address, const void *site, std::uint32_t value);
    // The last loop loops_ahead found in known_loops_ (site nullptr: none).
    struct LoopAhead {
        std::uint32_t address;
        std::uint32_t value;
        const void *site;
    };
    LoopAhead loop_ahead_{};
    // The last first read since anything happened that known_loops_ did not name (the display
    // driver's read of IWCOL after each byte's write), so that the same read again needs no
    // look-up; forgotten when a loop is learnt.
    struct PlaceRead {
        std::uint32_t address;
        std::uint32_t value;
        const void *site;  // nullptr: none
    };
    PlaceRead no_loop_{};
    // The loop a second steady read from another place than the first last went to (a
    // display byte's wait on TRSTAT after IWCOL); its slot says whether it still names it.
    const KnownLoop *second_loop_ = nullptr;
    bool loops_ahead(std::uint32_t address, const void *site, std::uint32_t value);
    // A display byte's reads after the read of IWCOL that follows its write, answered with the
    // byte's course (Peripheral::course_after) while nothing happens: the wait on TRSTAT goes
    // straight to the first read at or after the byte's end, which the model makes (its work
    // there: the devices take the byte), and the ACKSTAT read after it finds what that read
    // left, `last`, without a call. Likewise the wait on SEN or PEN after the write of I2C1CON
    // that asks for a START or a STOP (address I2C1CON, `reads` nullptr: told by the loop).
    //
    // From the write of I2C1TRN that begins a byte whose steps I2C1 leaves out, the byte's whole
    // course is known (I2c1::began_folded_byte): the read of IWCOL after it finds `last` (TBF
    // and TRSTAT set) up to `tbf_clear`, then `course`. That read is answered from it
    // (first_read_as_told), and so is the wait after it (byte_wait_as_told), with no call of
    // the model before the byte's end.
    enum class Expect : std::uint8_t {
        Held,       // `last` is held: the read after a wait
        Wait,       // the wait's first read
        FirstRead,  // the first read after a byte's write
    };
    struct ToldCourse {
        std::uint32_t address;  // 0: nothing expected
        Expect expect;
        std::uint32_t last;
        std::uint64_t *reads;   // the model's count of the register's reads
        std::uint64_t stamp;    // told_stamp() where it was expected or last answered
        Cycles tbf_clear = 0;   // 0: the byte's course not known (asked with course_after)
        Peripheral::Course course{};
    };
    ToldCourse told_{};
    // Changes with every register access and shared write of the firmware's, every event fired,
    // every interrupt taken and every resume: unchanged, nothing but time passing has moved the
    // models (a main-line shared read that puts a left-out byte's events back, the one other
    // way, schedules one before the byte's end, which wait_as_told checks against).
    std::uint64_t told_stamp() const { return activity_ + register_activity_ + clock_.fired(); }
    void expect_wait(std::uint32_t address, const void *site, std::uint32_t value)
    {
        const KnownLoop *const k = second_loop_;
        if (k->address == address && k->value == value && k->site != site && k->reads != nullptr) {
            told_ = {address, Expect::Wait, 0, k->reads, told_stamp()};
        }
    }
    // The first read after the write of a byte told its course (write_trn): where it is a
    // steady read that note_steady_read would take as the first since anything happened from a
    // place seen before not to loop (no_loop_: the driver's read of IWCOL), what that read and
    // note_steady_read would do, without the model's read: the read counted, the poll's table
    // started from it, and the wait after it expected, told the course. Anything else goes the
    // ordinary way, with nothing changed before.
    [[gnu::noinline]] std::uint32_t first_read_as_told(std::uint32_t address, const void *site)
    {
        ToldCourse &c = told_;
        const std::uint32_t stat = c.last;
        const PlaceRead &last = no_loop_;
        const Cycles now = clock_.now();
        if (last.site != site || last.value != stat || last.address != address ||
            now >= c.tbf_clear) [[unlikely]] {
            c.address = 0;
            return read_ordinarily(address, site);
        }
        ++activity_;
        ++*c.reads;
        register_poll_activity_ = register_activity();
        last_poll_ = 0;
        register_poll_count_ = 1;
        register_polls_[0] = {address, stat, site, 1, now, 0, clock_.fired(), c.tbf_clear};
        const KnownLoop *const k = second_loop_;
        if (k != nullptr && k->address == address && k->value == stat && k->site != site &&
            k->reads == c.reads) {
            c.expect = Expect::Wait;  // its course kept for the wait (byte_wait_as_told)
            c.stamp = told_stamp();
        } else {
            c.address = 0;
        }
        return stat;
    }
    // The wait's first read that told_ expects, with nothing happened since it was expected:
    // a display byte's (byte_wait_as_told where the course was told at the write, else
    // wait_as_told_generally) or a START's or a STOP's (wait_for_start_or_stop); where it is not
    // answered from the course, the ordinary way.
    [[gnu::noinline]] std::uint32_t wait_as_told(std::uint32_t address, const void *site);
    [[gnu::noinline]] bool wait_as_told_generally(const void *site, std::uint32_t &value);
    bool byte_wait_as_told(const void *site, std::uint32_t &value);
    [[gnu::noinline]] bool wait_for_start_or_stop(const void *site, std::uint32_t &value);
    bool only_quiet_matches_before(Cycles t) const;
    // Whether a wait told its course lands at `t`, the first read at or after the course's
    // change, with nothing but Timer2's quiet matches before it and the horizon beyond it; the
    // ordinary way is to be taken where not.
    bool lands_unhindered(Cycles t) const
    {
        return t < horizon_ && (t < clock_.next_time() || only_quiet_matches_before(t));
    }
    // A told wait's landing from `now`: the reads up to the first at or after the course's
    // change (`made`, that one included) and that read's moment (`t`); false where anything but
    // Timer2's quiet matches could come before it.
    bool told_landing(Cycles now, const Peripheral::Course &course, std::uint64_t &made,
                      Cycles &t) const
    {
        made = reads_to(now, course.next_until);
        t = now + made * kRegisterAccessCycles;
        return lands_unhindered(t);
    }
    // Whether a steady read from `site` finding `value` loops (loops_ahead), the loop it found
    // last asked first.
    bool loops_ahead_again(std::uint32_t address, const void *site, std::uint32_t value)
    {
        const LoopAhead &ahead = loop_ahead_;
        return (ahead.site == site && ahead.value == value && ahead.address == address) ||
               loops_ahead(address, site, value);
    }
    // A told wait landed on `value`: the register is held at the course's `last` from here, or
    // the course is forgotten where the landing found something else.
    void hold_as_told(const Peripheral::Course &course, std::uint32_t value)
    {
        ToldCourse &c = told_;
        ++register_activity_;
        c.expect = Expect::Held;
        c.last = course.last;
        c.stamp = told_stamp();
        if (value != course.last) {
            c.address = 0;
        }
    }
    // A read after the wait's end with nothing happened since: the register holds `last`, which
    // is not steady (the model's read names no moment), so the read is counted, nothing else.
    std::uint32_t read_held()
    {
        ++activity_;
        ++*told_.reads;
        ++register_activity_;
        told_.address = 0;
        return told_.last;
    }
};

// Makes the PC CPU; the default of every chip.
std::unique_ptr<Cpu> make_pc_cpu(Chip &chip);

} // namespace sim
