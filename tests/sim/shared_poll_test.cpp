#include <gtest/gtest.h>

#include "firmware_run.h"

using namespace sim;

// Reading a shared variable again in straight-line code costs its access and no more; only a
// loop that keeps reading the same values lets the clock jump to the next event.
TEST(SharedPoll, ARepeatedReadOutsideALoopDoesNotStallTheMainLine)
{
    Chip chip;
    Cycles after = kNever;  // stays so if the main line never gets there
    chip.power_on([&] {
        static shared<int> x, y;
        int a = x;
        int b = y;
        int c = x;
        int d = x;
        (void)(a + b + c + d);
        after = test::now();
        test::idle_forever();
    });
    chip.run_for(ms(10));
    EXPECT_LT(after, us(1));
}

TEST(SharedPoll, LoopsOfOneOrSeveralReadsJumpToTheNextEvent)
{
    for (int reads_per_pass : {1, 2, 4}) {
        Chip chip;
        int passes = 0;
        chip.power_on([&] {
            static shared<int> v[4];
            for (;;) {
                int sum = 0;
                for (int i = 0; i < reads_per_pass; ++i) {
                    sum += v[i];
                }
                if (sum != 0) {
                    break;
                }
                ++passes;
            }
        });
        chip.run_for(ms(10));
        EXPECT_EQ(chip.now(), ms(10));
        EXPECT_LE(passes, 4) << reads_per_pass;
    }
}

namespace {

shared<int> woken, other;
Cycles handler_at = 0;

void t1_wakes()
{
    IFS0CLR = 1u << 4;
    IEC0CLR = 1u << 4;
    handler_at = Chip::current().now();
    woken = 1;
}

struct WaitTimes {
    Cycles handler, woke;
    bool operator==(const WaitTimes &) const = default;
};

enum class Loop { OneRead, TwoReads, MaskingTheTick };

// The main line waits for Timer1's handler while Timer2 matches every `t2_period` cycles with
// its interrupt off. With `harness_too`, an event of the harness's comes with every Timer2
// match, which the wait may not look through.
WaitTimes wait_through_matches(Cycles t2_period, Loop loop, bool harness_too)
{
    Chip chip;
    Event harness(chip.clock, "harness event with the match",
                  [&] { harness.schedule_in(t2_period); });
    Cycles woke = 0;
    chip.power_on([&] {
        woken = 0;
        other = 0;
        test::enable_multivector_interrupts();
        IPC1bits.T1IP = 1;
        IEC0SET = 1u << 4;
        PR2 = static_cast<std::uint32_t>(t2_period - 1);
        T2CON = 1u << 15;
        if (harness_too) {
            harness.schedule_at(test::now() + t2_period);
        }
        PR1 = 39999;
        T1CON = 1u << 15;  // the handler runs 1 ms from here
        switch (loop) {
        case Loop::OneRead:
            while (woken == 0) {
            }
            break;
        case Loop::TwoReads:
            while (woken == 0 && other == 0) {
            }
            break;
        case Loop::MaskingTheTick:  // as delay_ms does: the tick that falls in stays pending
            for (;;) {
                IEC0CLR = 1u << 4;
                const int w = woken;
                IEC0SET = 1u << 4;
                if (w != 0) {
                    break;
                }
            }
            break;
        }
        woke = test::now();
        test::idle_forever();
    });
    chip.pc().set_handler(4, t1_wakes);
    chip.run_for(ms(2));
    return {handler_at, woke};
}

} // namespace

// Landing on an event that touched only the models, the wait looks through it as the passes it
// would make would have: it ends when and where it ends when every landing is looked at anew.
TEST(SharedPoll, LooksThroughTheModelsEventsAsItsOwnPassesWould)
{
    for (Loop loop : {Loop::OneRead, Loop::TwoReads, Loop::MaskingTheTick}) {
        for (Cycles t2_period : {7u, 13u, 100u, 7919u}) {
            SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop) << ", Timer2 every "
                                            << t2_period << " cycles");
            const WaitTimes alone = wait_through_matches(t2_period, loop, false);
            const WaitTimes with_harness = wait_through_matches(t2_period, loop, true);
            EXPECT_EQ(alone, with_harness);
            EXPECT_GE(alone.handler, ms(1));
            EXPECT_GT(alone.woke, alone.handler);
        }
    }
}
