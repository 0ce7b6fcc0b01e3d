// A debugger's stop points on the core: breakpoints marked in the decoded code and watched RAM
// words, asked about only there. A run that stops at them is the same run as one without a
// debugger, and every pass of a loop that meets one stops, however the loop is fast-forwarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core_rig.h"

using namespace mips;
using sim::CoreObserver;
using test::CoreRig;
using test::kCode;
using test::kData;
using test::kEbase;

namespace {

// Where the core was before an instruction: its pc and the time.
struct Moment {
    std::uint32_t pc;
    sim::Cycles now;
    bool operator==(const Moment &) const = default;
};
void PrintTo(const Moment &m, std::ostream *out)
{
    *out << std::hex << "0x" << m.pc << std::dec << " at " << m.now;
}

// "" when the two lists are the same, else where they part.
std::string first_difference(const std::vector<Moment> &a, const std::vector<Moment> &b)
{
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size() || i >= b.size() || !(a[i] == b[i])) {
            std::ostringstream text;
            text << "stop " << i << " of " << a.size() << " / " << b.size() << ": ";
            if (i < a.size()) {
                PrintTo(a[i], &text);
            }
            text << " / ";
            if (i < b.size()) {
                PrintTo(b[i], &text);
            }
            return text.str();
        }
    }
    return "";
}

// Asked before every instruction and never stopping: the run as it is, moment by moment.
struct Tracer : CoreObserver {
    explicit Tracer(sim::Core &core) : core(core) {}
    bool before_instruction(std::uint32_t pc) override
    {
        moments.push_back({pc, core.now()});
        return false;
    }
    bool after_access(std::uint32_t, unsigned, bool) override { return false; }

    sim::Core &core;
    std::vector<Moment> moments;
};

// A debugger: it stops wherever the core asks (a stub with a breakpoint or a watchpoint there
// would). To go on from a stop it resumes, and the first instruction after the resume is asked
// about on its own and let run; from it on the core runs with the stop points only. With
// `steps_over`, it goes on as GDB does from a breakpoint: it takes its points out, plants one
// where the next instruction will be, resumes, and at that stop puts its points back.
struct Debugger : CoreObserver {
    explicit Debugger(sim::Core &core) : core(core) {}

    bool before_instruction(std::uint32_t pc) override
    {
        if (resuming) {
            resuming = false;
            core.attach(this, Mode::StopPoints);
            return false;
        }
        (stepping ? step_stops : stops).push_back({pc, core.now()});
        return true;
    }
    bool after_access(std::uint32_t, unsigned, bool) override { return false; }

    void set_points()
    {
        core.set_breakpoints(breakpoints);
        core.set_watched_ram(watched);
    }

    // Runs to `deadline`, going on after each stop.
    void run_until(sim::Cycles deadline)
    {
        core.attach(this, Mode::StopPoints);
        set_points();
        while (core.run_until(deadline) == sim::StopReason::Observer) {
            if (stepping) {
                stepping = false;
                set_points();
            } else if (steps_over) {
                stepping = true;
                core.set_breakpoints({next_pc(stops.back().pc)});
                core.set_watched_ram({});
            }
            resuming = true;
            core.attach(this, Mode::EveryInstruction);
        }
    }

    sim::Core &core;
    std::vector<std::uint32_t> breakpoints;
    std::vector<sim::WatchedRam> watched;
    std::function<std::uint32_t(std::uint32_t)> next_pc = [](std::uint32_t pc) { return pc + 4; };
    bool steps_over = true;
    bool resuming = false, stepping = false;
    std::vector<Moment> stops, step_stops;
};

// What a run leaves: the time, the registers, the data words.
struct Outcome {
    sim::Cycles now;
    std::vector<std::uint32_t> state;
    bool operator==(const Outcome &) const = default;
};

Outcome outcome(CoreRig &rig)
{
    Outcome o{rig.core.now(), {}};
    for (int r = 1; r < 32; ++r) {
        o.state.push_back(rig.core.gpr(r));
    }
    for (std::uint32_t a = kData; a < kData + 32; a += 4) {
        o.state.push_back(rig.word(a));
    }
    return o;
}

constexpr std::uint32_t kClearTop = kCode + 0x10, kClearBranch = kCode + 0x1C;
constexpr std::uint32_t kClearSlot = kCode + 0x20, kPollLoad = kCode + 0x24;
constexpr std::uint32_t kHandler = kEbase + 0x200 + 4 * 32;  // T1: vector 4, spacing 32
constexpr std::uint32_t kHandlerLoad = kHandler, kHandlerStore = kHandler + 8;
constexpr std::uint32_t kTicks = kData;  // the word the handler counts in and the poll reads

// Timer1 every 1000 cycles at level 1; its handler counts ticks in RAM (kTicks, at gp).
void tick_handler(CoreRig &rig)
{
    rig.startup_state();
    rig.program(kHandler,
                {lw(k0, 0, gp), addiu(k0, k0, 1), sw(k0, 0, gp), lui(k1, 0xBF88),
                 addiu(k0, zero, 1 << 4), sw(k0, 0x1034, k1), eret()});
    rig.bus.write(0xBF8810A0, 1u << 2);  // IPC1: T1 at level 1
    rig.bus.write(0xBF881068, 1u << 4);  // IEC0SET: T1IE
    rig.bus.write(0xBF800620, 999);      // PR1
    rig.bus.write(0xBF800600, 0x8000);   // T1CON: on, 1:1
    rig.core.set_cp0(sim::cp0::kStatus, 0, 1);
}

// The main line: clears the 7 words after the ticks (a store loop), then polls the ticks until
// 5 have come (a loop the fast-forward jumps over), then counts in a loop of its own.
const std::vector<std::uint32_t> kProgram = {
    lui(gp, 0x8000), ori(gp, gp, kData & 0xFFFF), // 0x00
    addiu(t1, gp, 4), addiu(t2, gp, 32),          // 0x08
    beq(t1, t2, 4),                               // 0x10: clear loop
    nop(),                                        // 0x14
    sw(t9, 0, t1),                                // 0x18
    b(-4),                                        // 0x1C
    addiu(t1, t1, 4),                             // 0x20: its delay slot
    lw(t0, 0, gp),                                // 0x24: poll loop
    sltiu(t3, t0, 5),                             // 0x28
    bne(t3, zero, -3),                            // 0x2C
    nop(),                                        // 0x30
    addiu(t6, t6, 1),                             // 0x34: count
    b(-2),                                        // 0x38
    nop(),                                        // 0x3C
};
// The stop points go in once the clear loop's code has run (and is decoded), and the run ends
// after the poll and into the count.
constexpr sim::Cycles kPlantAt = 20, kEnd = 8000;

void load_program(CoreRig &rig)
{
    tick_handler(rig);
    rig.program(kCode, kProgram);
    rig.core.set_pc(kCode);
}

struct Reference {
    Outcome outcome;
    std::vector<Moment> moments;  // from kPlantAt
    std::uint64_t forwards;       // of the run without any observer
};

// The program without a debugger (fast-forwarded), and moment by moment.
const Reference &reference()
{
    static const Reference r = [] {
        Reference r;
        CoreRig plain;
        load_program(plain);
        plain.core.run_until(kEnd);
        r.outcome = outcome(plain);
        r.forwards = plain.core.stats().forwards;

        CoreRig traced;
        load_program(traced);
        traced.core.run_until(kPlantAt);
        Tracer tracer(traced.core);
        traced.core.attach(&tracer);
        traced.core.run_until(kEnd);
        r.moments = tracer.moments;
        EXPECT_EQ(outcome(traced), r.outcome) << "the fast-forward is exact";
        return r;
    }();
    return r;
}

// The moments of the reference run at the given pcs.
std::vector<Moment> moments_at(std::initializer_list<std::uint32_t> pcs)
{
    std::vector<Moment> found;
    for (const Moment &m : reference().moments) {
        if (std::find(pcs.begin(), pcs.end(), m.pc) != pcs.end()) {
            found.push_back(m);
        }
    }
    return found;
}

struct DebuggedRun {
    Outcome outcome;
    std::vector<Moment> stops, step_stops;
    std::uint64_t forwards;
};

// The program run to kPlantAt, then under a debugger with the points `setup` gives it.
DebuggedRun debugged(const std::function<void(Debugger &)> &setup)
{
    CoreRig rig;
    load_program(rig);
    rig.core.run_until(kPlantAt);
    Debugger debugger(rig.core);
    setup(debugger);
    debugger.run_until(kEnd);
    return {outcome(rig), debugger.stops, debugger.step_stops, rig.core.stats().forwards};
}

// Every stop, the debugger's own steps' too, is a moment of the run without it.
void expect_moments_of_the_run(const DebuggedRun &run, const char *what)
{
    for (const std::vector<Moment> *stops : {&run.stops, &run.step_stops}) {
        for (const Moment &m : *stops) {
            EXPECT_NE(std::find(reference().moments.begin(), reference().moments.end(), m),
                      reference().moments.end())
                << what << ": a stop at 0x" << std::hex << m.pc << " at cycle " << std::dec << m.now;
        }
    }
}

TEST(StopPoints, ABreakpointStopsEachTimeItsInstructionComesAndTheRunIsTheSame)
{
    ASSERT_GT(reference().forwards, 0u) << "the poll is fast-forwarded without a debugger";
    struct Case {
        const char *name;
        std::uint32_t at;
        std::uint32_t step_to;  // where GDB plants its breakpoint to go on
    };
    const Case cases[] = {
        // Already decoded when planted; taken out and put back at every stop.
        {"the clear loop's branch", kClearBranch, kClearTop},
        // Shown as the branch; GDB steps from there.
        {"the clear loop's delay slot", kClearSlot, kClearTop},
        // A pass by pass stop in a loop the fast-forward would jump over.
        {"the poll loop's load", kPollLoad, kPollLoad + 4},
        // Run from the vector at every tick.
        {"the handler's first instruction", kHandler, kHandler + 4},
    };
    for (const Case &c : cases) {
        const DebuggedRun run = debugged([&](Debugger &d) {
            d.breakpoints = {c.at};
            d.next_pc = [&](std::uint32_t) { return c.step_to; };
        });
        EXPECT_EQ(first_difference(run.stops, moments_at({c.at})), "") << c.name;
        EXPECT_FALSE(run.stops.empty()) << c.name;
        expect_moments_of_the_run(run, c.name);
        EXPECT_EQ(run.outcome, reference().outcome) << c.name;
    }
}

TEST(StopPoints, AWatchedWordStopsItsLoadsOrStoresOnlyAndThePollThatReadsItStopsForReads)
{
    struct Case {
        const char *name;
        sim::WatchedRam watched;
        std::vector<Moment> stops;
        bool forwarded;  // the poll still jumped over its idle passes
    };
    const std::uint32_t ticks = kTicks - 0x80000000u;  // its offset in RAM
    const Case cases[] = {
        {"reads of the polled word", {ticks, 4, true, false}, moments_at({kPollLoad, kHandlerLoad}), false},
        {"reads of a byte of it", {ticks + 3, 1, true, false}, moments_at({kPollLoad, kHandlerLoad}), false},
        {"stores to the polled word", {ticks, 4, false, true}, moments_at({kHandlerStore}), true},
        {"both", {ticks, 4, true, true}, moments_at({kPollLoad, kHandlerLoad, kHandlerStore}), false},
        {"a word nobody touches", {0x1000, 4, true, true}, {}, true},
    };
    for (const Case &c : cases) {
        // Resumed at once: GDB would take the watchpoint out while it steps over the access,
        // and miss a handler's access meanwhile.
        const DebuggedRun run = debugged([&](Debugger &d) {
            d.watched = {c.watched};
            d.steps_over = false;
        });
        EXPECT_EQ(first_difference(run.stops, c.stops), "") << c.name;
        expect_moments_of_the_run(run, c.name);
        EXPECT_EQ(run.outcome, reference().outcome) << c.name;
        EXPECT_EQ(run.forwards > 0, c.forwarded) << c.name;
    }
}

TEST(StopPoints, MemoryShowsTheInstructionAtABreakpointAndAWriteThereKeepsTheMark)
{
    CoreRig rig;
    load_program(rig);
    rig.core.run_until(kPlantAt);
    constexpr std::uint32_t kCount = kCode + 0x34;  // addiu t6, t6, 1
    Debugger debugger(rig.core);
    debugger.breakpoints = {kCount};
    debugger.next_pc = [](std::uint32_t) { return kCount + 4; };
    // Stops at the count's first pass: the word reads as the instruction.
    rig.core.attach(&debugger, CoreObserver::Mode::StopPoints);
    debugger.set_points();
    ASSERT_EQ(rig.core.run_until(kEnd), sim::StopReason::Observer);
    EXPECT_EQ(rig.core.pc(), kCount);
    EXPECT_EQ(rig.word(kCount), addiu(t6, t6, 1));
    EXPECT_EQ(rig.word(kCount | 0x20000000), addiu(t6, t6, 1)) << "through KSEG1";
    // Another instruction written over it runs from this stop on, and still stops each pass.
    rig.set_word(kCount, addiu(t6, t6, 100));
    debugger.run_until(rig.core.now() + 200);
    const std::size_t passes = debugger.step_stops.size();  // each one after a pass
    EXPECT_GT(passes, 10u);
    EXPECT_EQ(rig.core.gpr(t6), 100 * passes);
    EXPECT_EQ(rig.word(kCount), addiu(t6, t6, 100));
    // Taken out, the loop runs on unasked.
    rig.core.set_breakpoints({});
    const std::size_t stops = debugger.stops.size();
    debugger.breakpoints.clear();
    debugger.run_until(rig.core.now() + 200);
    EXPECT_EQ(debugger.stops.size(), stops);
}

} // namespace
