#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "firmware_run.h"

using namespace sim;

// A main-line wait goes on, without looking again, through the landings that leave what it reads
// as it was: a tick whose handler only clears its flag and reads, and the end of a slice whose
// check does not hold yet, checked where the main line stands. Each is held against a run in
// which the wait looks again there: a handler that writes a shared variable the wait does not
// read, at the same cost, and the same slices run one by one from the harness's side.

namespace {

constexpr std::uint32_t kT1 = 1u << 4, kT3 = 1u << 14;

shared<int> woken, spare;
int sink = 0;
bool tick_writes = false;
std::vector<Cycles> *handler_times = nullptr;

void tick()
{
    IFS0CLR = kT1;
    handler_times->push_back(Chip::current().now());
    if (tick_writes) {
        spare = 0;  // read by nobody: only the kind of access differs
    } else {
        sink += spare;
    }
}

void t3_wakes()
{
    IFS0CLR = kT3;
    handler_times->push_back(Chip::current().now());
    woken = woken + 1;
}

enum class Loop { OneRead, MaskingTheTick };

struct WaitRun {
    std::vector<Cycles> handlers, checks, woke;
    bool met = false;
    int passes = 0;
    bool operator==(const WaitRun &o) const
    {
        return handlers == o.handlers && checks == o.checks && woke == o.woke && met == o.met;
    }
};

// What Chip::run_until with a condition did before the CPU checked it itself: the same slices,
// each run from here.
bool run_slices_from_the_harness(Chip &chip, const std::function<bool()> &done, Cycles timeout,
                                 Cycles slice)
{
    const Cycles end = chip.now() + timeout;
    while (!done()) {
        if (chip.now() >= end) {
            return false;
        }
        chip.run_until(std::min(end, chip.now() + slice));
    }
    return true;
}

// The main line waits three times for Timer3's handler (every 2.3 ms) while Timer1 ticks every
// millisecond and Timer2, the quiet time base, matches every 100 us, its first match `t2_lag`
// cycles after the first tick. The harness runs it in slices of `slice` until 300 us after the
// third wake, or 12 ms.
WaitRun wait_for_timer3(Loop loop, bool writing_tick, int t2_lag, Cycles slice, bool in_place)
{
    Chip chip;
    WaitRun run;
    handler_times = &run.handlers;
    tick_writes = writing_tick;
    chip.power_on([&] {
        woken = 0;
        test::enable_multivector_interrupts();
        IPC1bits.T1IP = 1;
        IPC3bits.T3IP = 2;
        IEC0SET = kT1 | kT3;
        IFS0SET = 1u << 9;  // Timer2's flag stands raised, its interrupt off
        PR2 = 3999;
        TMR2 = static_cast<std::uint32_t>((4000 + 4000 - 9 - t2_lag) % 4000);
        PR3 = 91999;
        PR1 = 39999;
        T2CON = 1u << 15;
        T3CON = 1u << 15;
        T1CON = 1u << 15;  // three writes, 9 cycles, after Timer2
        for (int w = 1; w <= 3; ++w) {
            if (loop == Loop::OneRead) {
                while (woken < w) {
                    ++run.passes;
                }
            } else {
                for (;;) {  // as delay_ms does: the tick that falls in stays pending
                    IEC0CLR = kT1;
                    const int seen = woken;
                    IEC0SET = kT1;
                    ++run.passes;
                    if (seen >= w) {
                        break;
                    }
                }
            }
            run.woke.push_back(test::now());
        }
        test::idle_forever();
    });
    chip.pc().set_handler(4, tick);
    chip.pc().set_handler(12, t3_wakes);
    const auto done = [&] {
        run.checks.push_back(chip.now());
        return run.woke.size() == 3 && chip.now() >= run.woke.back() + us(300);
    };
    run.met = in_place ? chip.run_until(done, ms(12), slice)
                       : run_slices_from_the_harness(chip, done, ms(12), slice);
    handler_times = nullptr;
    return run;
}

} // namespace

// Ticks, wakes and the harness's checks come at the very cycles they come when the wait looks
// again after every tick and at every slice's end, wherever Timer2's quiet matches fall near a
// tick or a slice's end (before it, where the wait would look again, or far from it), for a wait
// of one read and one that masks the tick around its read.
TEST(WaitThroughTick, GoesOnWhereLookingAgainWouldFindTheSame)
{
    struct Case {
        int lag;
        Cycles slice;
    };
    std::vector<Case> cases;
    for (int lag = -12; lag <= 90; lag += 3) {
        cases.push_back({lag, ms(1)});
    }
    for (Cycles slice : {Cycles{1001}, Cycles{39989}, Cycles{40011}, us(250)}) {
        for (int lag : {-3, 0, 50, 1700}) {
            cases.push_back({lag, slice});
        }
    }
    int fewer_passes = 0;
    for (Loop loop : {Loop::OneRead, Loop::MaskingTheTick}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop) << ", Timer2 "
                                            << c.lag << " cycles after the tick, slices of "
                                            << c.slice);
            const WaitRun looking = wait_for_timer3(loop, true, c.lag, c.slice, false);
            ASSERT_EQ(looking.woke.size(), 3u);
            ASSERT_TRUE(looking.met);
            const WaitRun quiet_tick = wait_for_timer3(loop, false, c.lag, c.slice, false);
            const WaitRun checked_in_place = wait_for_timer3(loop, true, c.lag, c.slice, true);
            const WaitRun both = wait_for_timer3(loop, false, c.lag, c.slice, true);
            ASSERT_EQ(quiet_tick, looking);
            ASSERT_EQ(checked_in_place, looking);
            ASSERT_EQ(both, looking);
            fewer_passes += both.passes < looking.passes;
        }
    }
    EXPECT_GT(fewer_passes, 0);  // the waits did go on without looking again
}

// The check made where the main line stands is the harness's: what it throws comes out of
// run_until, and the chip runs on from there as after any other end of a run; the run's end
// comes with the check still false, and a check that holds at once runs nothing.
TEST(SlicedRun, EndsWithTheChecksAnswerOrWhatItThrew)
{
    Chip chip;
    std::vector<Cycles> ticks;
    handler_times = &ticks;
    tick_writes = false;
    chip.power_on([] {
        woken = 0;
        test::enable_multivector_interrupts();
        IPC1bits.T1IP = 1;
        IEC0SET = kT1;
        PR1 = 39999;
        T1CON = 1u << 15;
        test::idle_forever();
    });
    chip.pc().set_handler(4, tick);

    EXPECT_TRUE(chip.run_until([] { return true; }, ms(5)));
    EXPECT_EQ(chip.now(), 0u);

    int checks = 0;
    EXPECT_THROW(chip.run_until(
                     [&] {
                         if (++checks == 4) {
                             throw std::runtime_error("the harness gave up");
                         }
                         return false;
                     },
                     ms(10), us(500)),
                 std::runtime_error);
    EXPECT_EQ(checks, 4);
    EXPECT_EQ(chip.now(), us(1500));
    chip.run_for(ms(2));
    EXPECT_EQ(ticks.size(), 3u);  // the tick went on where the run had stopped

    checks = 0;
    EXPECT_FALSE(chip.run_until([&] { return ++checks > 100; }, ms(3), us(500)));
    EXPECT_EQ(checks, 7);
    EXPECT_EQ(chip.now(), us(6500));
    handler_times = nullptr;
}
