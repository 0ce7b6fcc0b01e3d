/*
 * Checks the firmware's countdown slots, and the delay_ms built on them, against a simulated 1 ms
 * tick. Every test but the first passes a body to TickedChip::run, which starts the tick, runs the
 * body on the chip's main line and then idles. The body writes its results to captured locals, and
 * the test compares them after the simulated span has passed. Taking, freeing and loading a slot
 * are separate from counting: the tick lowers a nonzero count whether or not its slot is taken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "firmware_run.h"
#include "timer.h"

using namespace sim;

namespace {

// From a tick to the end of a wait it ends: the interrupt entry, the handler's pass over the
// slots, the exit, and the wait's last poll.
constexpr Cycles kTickLatency = us(5);

// A chip whose main line brings up the tick and then runs `body`.
struct TickedChip {
    Chip chip;
    void run(std::function<void()> body, Cycles span = seconds(2))
    {
        chip.power_on([body] {
            test::enable_multivector_interrupts();
            timer_init();
            body();
            test::idle_forever();
        });
        // The body must finish within the span; otherwise the captured results still hold their
        // starting values when the test reads them.
        chip.run_for(span);
    }
};

// Vector 4 is the Timer1 interrupt, so this counts ticks independently of the slots under test.
std::uint64_t ticks() { return Chip::current().interrupts_taken(4); }

// Waits for `n` more ticks without taking a slot (slot 14 stays free and at 0).
void wait_ticks(std::uint64_t n)
{
    // The first tick may come at once or almost a full period later, so waiting for n ticks lasts
    // between n - 1 and n ms.
    const std::uint64_t until = ticks() + n;
    while (ticks() < until) {
        (void)timer_check(14);
    }
}

// Takes slots 1..14 with counts of 1000 + slot.
void take_all_slots()
{
    // Different counts per slot make a change to the wrong slot visible. Slot i gets 1000 + i only
    // if all slots were free beforehand.
    for (int i = 1; i <= 14; ++i) {
        timer_entry(1000 + i);
    }
}

} // namespace

TEST(TimerInit, StartsAOneMillisecondTickAtPriorityOne)
{
    TickedChip t;
    std::uint32_t ipc1_before = 0x1F1F1F03;  // every other field set, T1IS = 3
    t.chip.power_on([&] {
        IPC1 = ipc1_before;
        // Raises the Timer1 flag before interrupts are enabled. If timer_init left it set, a tick
        // would be taken at once and the count at 100 us would not be 0.
        IFS0SET = 1u << 4;
        test::enable_multivector_interrupts();
        timer_init();
        test::idle_forever();
    });
    t.chip.run_for(us(100));
    EXPECT_EQ(T1CON, 0x8010u);
    // The timer runs from 0 to 4999, 5000 counts of 8 cycles each, which makes 40000 cycles per
    // tick.
    EXPECT_EQ(PR1, 4999u);
    // Only the priority bits 2 to 4 may change: the low byte goes from 0x03 to 0x07, keeping the
    // subpriority of 3.
    EXPECT_EQ(IPC1, (ipc1_before & ~0x1Cu) | (1u << 2));
    EXPECT_NE(IEC0 & (1u << 4), 0u);
    EXPECT_EQ(t.chip.interrupts_taken(4), 0u) << "a flag pending from before was cleared";
    // The run now totals 10.1 ms, which puts the check between the tenth and the eleventh tick.
    t.chip.run_for(ms(10));
    EXPECT_EQ(t.chip.interrupts_taken(4), 10u);
}

TEST(TimerEntry, HandsOutSlotsOneToFourteenThenMinusOne)
{
    TickedChip t;
    std::vector<int> ids;
    t.run([&] {
        for (int i = 0; i < 15; ++i) {
            ids.push_back(timer_entry(1000));
        }
    }, ms(10));
    std::vector<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1};
    EXPECT_EQ(ids, expected);
}

TEST(TimerEntry, FreedSlotIsHandedOutAgain)
{
    TickedChip t;
    int again = 0, after = 0;
    t.run([&] {
        take_all_slots();
        // Slot 3 is now the only free one, so the next entry must return it and the one after that
        // must fail.
        timer_deletex(3);
        again = timer_entry(10);
        after = timer_entry(10);
    }, ms(10));
    EXPECT_EQ(again, 3);
    EXPECT_EQ(after, -1);
}

TEST(TimerEntry, ZeroCountHasRunOutAtOnce)
{
    TickedChip t;
    int id = 0, left = -1, up = -1;
    t.run([&] {
        id = timer_entry(0);
        left = timer_check(id);
        up = timer_Up(id);
    }, ms(1));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(up, 1);
}

TEST(TimerCounts, CountOfFiveRunsDownOnePerTickAndStopsAtZero)
{
    TickedChip t;
    std::vector<int> seen;
    std::vector<int> up;
    t.run([&] {
        const int id = timer_entry(5);
        // Each pass samples before it waits, so sample i is taken after i ticks: 5 at the start, 0
        // after five ticks, and still 0 after the sixth. timer_Up turns to 1 in the same sample in
        // which the count reaches 0.
        for (int i = 0; i < 7; ++i) {
            seen.push_back(timer_check(id));
            up.push_back(timer_Up(id));
            wait_ticks(1);
        }
    }, ms(20));
    EXPECT_EQ(seen, (std::vector<int>{5, 4, 3, 2, 1, 0, 0}));
    EXPECT_EQ(up, (std::vector<int>{0, 0, 0, 0, 0, 1, 1}));
}

TEST(TimerCounts, FreedSlotKeepsCountingAndIsReloadedWhenTakenAgain)
{
    TickedChip t;
    int left = 0, again = 0, reloaded = 0;
    std::uint64_t ran_out_after = 0;
    t.run([&] {
        const int id = timer_entry(1000);
        timer_deletex(id);
        // Ten ticks take the freed slot from 1000 to 990. The entry that follows must load 10 over
        // that remainder, or the slot would run out much later.
        wait_ticks(10);
        left = timer_check(id);
        again = timer_entry(10);
        reloaded = timer_check(again);
        const std::uint64_t start = ticks();
        while (timer_Up(again) == 0) {
        }
        ran_out_after = ticks() - start;
    }, ms(50));
    EXPECT_EQ(left, 990);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(reloaded, 10);
    EXPECT_EQ(ran_out_after, 10u);
}

TEST(TimerCounts, UpdateOfAFreeSlotLoadsItAndLeavesItFree)
{
    TickedChip t;
    int loaded = 0;
    std::vector<int> ids;
    t.run([&] {
        timer_update(5, 7);
        loaded = timer_check(5);
        // Slot 5 still comes up as the fifth entry, so the update did not mark it as taken.
        for (int i = 0; i < 5; ++i) {
            ids.push_back(timer_entry(100));
        }
    }, ms(1));
    EXPECT_EQ(loaded, 7);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(TimerCounts, CountOfTwoToTheThirtyFirstOrMoreChecksNegativeButNotRunOut)
{
    TickedChip t;
    int left = 0, up = -1;
    t.run([&] {
        // As an int this count is negative, although timer_Up still reports it as running. Run-out
        // therefore has to be asked of timer_Up, not read from the sign of timer_check.
        const int id = timer_entry(0x80000000u);
        left = timer_check(id);
        up = timer_Up(id);
    }, ms(1));
    EXPECT_LT(left, 0);
    EXPECT_EQ(up, 0);
}

TEST(TimerIdentifiers, OutOfRangeChangeNothingAndReportZero)
{
    TickedChip t;
    std::vector<int> before, after, results;
    int entry_after = 0;
    t.run([&] {
        take_all_slots();
        T1CONCLR = 0x8000;  // hold the counts still
        for (int i = 1; i <= 14; ++i) {
            before.push_back(timer_check(i));
        }
        // These are the failure value of timer_entry, the reserved slot and the first number past
        // the end. timer_Up gives 0 for them, the same as for a running slot, so a loop waiting
        // for 1 on a failed entry would not end.
        for (int id : {-1, 0, 15}) {
            timer_update(id, 5);
            timer_deletex(id);
            results.push_back(timer_check(id));
            results.push_back(timer_Up(id));
        }
        for (int i = 1; i <= 14; ++i) {
            after.push_back(timer_check(i));
        }
        entry_after = timer_entry(1);
    }, ms(1));
    EXPECT_EQ(after, before);
    EXPECT_EQ(results, std::vector<int>(6, 0));
    EXPECT_EQ(entry_after, -1) << "no slot was freed, slot 0 stays reserved";
}

TEST(DelayMs, LastsMoreThanNMinusOneAndAtMostNMillisecondsFromAnyPhase)
{
    const Cycles phases[] = {us(1), us(500), us(990)};  // after a tick; TMR1 counts 8 cycles
    for (int n : {1, 10, 50, 100, 200}) {
        for (Cycles phase : phases) {
            TickedChip t;
            Cycles start = 0, end = 0;
            t.run([&] {
                delay_ms(1);  // ends just after a tick
                // TMR1 restarts from 0 at each tick, so it measures the phase: 500 us is 20000
                // cycles, or 2500 counts.
                while (TMR1 < phase / 8) {
                }
                start = test::now();
                delay_ms(n);
                end = test::now();
            });
            const Cycles took = end - start;
            // The wait ends on the n-th tick after the call. With n = 1 and a start at 990 us,
            // that tick is only about 10 us away; from 1 us it is almost a full millisecond.
            EXPECT_GT(took, ms(n - 1)) << n << " ms from phase " << phase;
            EXPECT_LE(took, ms(n) + kTickLatency) << n << " ms from phase " << phase;
            if (n == 100) {
                EXPECT_GE(to_ms(took), 99.0);
                EXPECT_LE(to_ms(took), 100.0 + to_ms(kTickLatency));
            }
        }
    }
}

TEST(DelayMs, ZeroReturnsAtOnceAndFreesItsSlot)
{
    TickedChip t;
    Cycles start = 0, end = 0;
    int next = 0;
    t.run([&] {
        start = test::now();
        delay_ms(0);
        end = test::now();
        // Getting slot 1 here shows that the zero-length delay gave its slot back.
        next = timer_entry(1);
    });
    EXPECT_LT(end - start, us(10));
    EXPECT_EQ(next, 1);
}

TEST(DelayMs, ReturnsAtOnceWhenAllSlotsAreTaken)
{
    TickedChip t;
    Cycles start = 0, end = 0;
    t.run([&] {
        take_all_slots();
        start = test::now();
        // With no slot to count in, the delay is skipped rather than waiting for one to be freed,
        // so the caller gets none of its 100 ms.
        delay_ms(100);
        end = test::now();
    });
    EXPECT_LT(end - start, us(10));
}
