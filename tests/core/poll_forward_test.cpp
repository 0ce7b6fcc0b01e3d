// The poll fast-forward: a loop that waits for a handler to change RAM jumps over its idle passes
// and leaves the loop at the very cycle it would have without the jump; loops that count, store,
// or read a register that changes with time alone run pass by pass.
#include <gtest/gtest.h>

#include <vector>

#include "core_rig.h"

using namespace mips;
using test::CoreRig;
using test::kCode;
using test::kData;
using test::kEbase;

namespace {

// Counts every instruction, which also keeps the fast-forward off.
struct Watcher : sim::CoreObserver {
    bool before_instruction(std::uint32_t) override { return false; }
    bool after_access(std::uint32_t, unsigned, bool) override { return false; }
};

constexpr int kTicks = 5;

struct PollCase {
    const char *name;
    std::vector<std::uint32_t> loop;  // ends with its backward branch and slot; t0 = ticks seen
    bool forwarded;
};

// Timer1 every 1000 cycles at level 1; its handler counts ticks in RAM (gp + 0). The main line
// polls until it sees kTicks, then notes TMR1 and the ticks, and parks.
struct PollRun {
    std::uint64_t forwards;
    sim::Cycles forwarded;
    std::vector<std::uint32_t> registers;
};

PollRun run_poll(const PollCase &c, bool watched)
{
    CoreRig rig;
    rig.startup_state();
    rig.program(kEbase + 0x200 + 4 * 32,
                {lw(k0, 0, gp), addiu(k0, k0, 1), sw(k0, 0, gp), lui(k1, 0xBF88), addiu(k0, zero, 1 << 4),
                 sw(k0, 0x1034, k1), eret()});
    std::vector<std::uint32_t> code = {lui(gp, 0x8000), ori(gp, gp, test::kData & 0xFFFF), lui(s7, 0xBF80),
                                       lui(s6, 0xBF88), addiu(s5, zero, 1 << 4)};
    code.insert(code.end(), c.loop.begin(), c.loop.end());
    // After the loop: TMR1 and the ticks noted; then a park that counts, so never a poll.
    code.insert(code.end(), {lw(t5, 0x0610, s7), sw(t5, 8, gp), addiu(t6, t6, 1), b(-2), nop()});
    rig.program(kCode, code);
    rig.program(kCode + 0x200, {jr(ra), lw(t0, 0, gp)});  // a leaf: ticks into t0
    rig.bus.write(0xBF8810A0, 1u << 2);  // IPC1: T1 at level 1
    rig.bus.write(0xBF881068, 1u << 4);  // IEC0SET: T1IE
    rig.bus.write(0xBF800620, 999);      // PR1
    rig.bus.write(0xBF800600, 0x8000);   // T1CON: on, 1:1
    rig.core.set_cp0(sim::cp0::kStatus, 0, 1);
    rig.core.set_pc(kCode);
    Watcher watcher;
    if (watched) {
        rig.core.attach(&watcher);
    }
    rig.core.run_until(kTicks * 1000 + 3000);
    PollRun run{rig.core.stats().forwards, rig.core.stats().forwarded_cycles, {}};
    for (int r = 1; r < 32; ++r) {
        run.registers.push_back(rig.core.gpr(r));
    }
    run.registers.push_back(rig.word(kData + 8));
    return run;
}

class PollForward : public testing::TestWithParam<PollCase> {};

TEST_P(PollForward, LeavesTheLoopAtTheSameCycleAsPassByPass)
{
    const PollCase &c = GetParam();
    const PollRun fast = run_poll(c, false), exact = run_poll(c, true);
    EXPECT_EQ(fast.registers, exact.registers) << "TMR1 and the ticks seen at the loop's exit";
    EXPECT_EQ(fast.registers[t0 - 1], static_cast<std::uint32_t>(kTicks));
    EXPECT_EQ(fast.registers.back(), fast.registers[t5 - 1]) << "TMR1 noted at the exit";
    EXPECT_EQ(fast.forwards > 0, c.forwarded);
    EXPECT_EQ(exact.forwards, 0u);
    if (c.forwarded) {
        EXPECT_GT(fast.forwarded, kTicks * 1000 * 8 / 10) << "most of the wait jumped over";
    }
}

// t0 = ticks; t1 = t0 < kTicks; loop while t1.
INSTANTIATE_TEST_SUITE_P(
    Loops, PollForward,
    testing::Values(
        PollCase{"ram_poll",
                 {lw(t0, 0, gp), sltiu(t1, t0, kTicks), bne(t1, zero, -3), nop()}, true},
        PollCase{"masked_around_the_read",
                 {sw(s5, 0x1064, s6), lw(t0, 0, gp), sw(s5, 0x1068, s6), sltiu(t1, t0, kTicks),
                  bne(t1, zero, -5), nop()}, true},
        PollCase{"a_called_subroutine",
                 {jal(kCode + 0x200), nop(), sltiu(t1, t0, kTicks), bne(t1, zero, -4), nop()}, true},
        PollCase{"counting_passes",
                 {addiu(t3, t3, 1), lw(t0, 0, gp), sltiu(t1, t0, kTicks), bne(t1, zero, -4), nop()}, false},
        PollCase{"storing",
                 {lw(t0, 0, gp), sw(t0, 4, gp), sltiu(t1, t0, kTicks), bne(t1, zero, -4), nop()}, false},
        PollCase{"reading_a_timer_count",
                 {lw(t2, 0x0610, s7), lw(t0, 0, gp), sltiu(t1, t0, kTicks), bne(t1, zero, -4), nop()}, false},
        PollCase{"inverting_an_enable",
                 {sw(zero, 0x106C, s6), lw(t0, 0, gp), sltiu(t1, t0, kTicks), bne(t1, zero, -4), nop()}, false}),
    [](const testing::TestParamInfo<PollCase> &info) { return std::string(info.param.name); });

} // namespace
