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
