#include <gtest/gtest.h>

#include <vector>

#include "firmware_run.h"
#include "timer.h"

using namespace sim;

namespace {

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
        chip.run_for(span);
    }
};

} // namespace

TEST(DelayMs, LastsBetweenNMinusOneAndNMilliseconds)
{
    for (int n : {1, 10, 50, 100, 200}) {
        TickedChip t;
        Cycles start = 0, end = 0;
        t.run([&] {
            delay_ms(3); // start somewhere inside a tick period
            start = test::now();
            delay_ms(n);
            end = test::now();
        });
        ASSERT_GT(end, start) << n;
        EXPECT_GT(end - start, ms(n - 1)) << n;
        EXPECT_LE(end - start, ms(n) + us(5)) << n;
    }
}

TEST(DelayMs, ZeroReturnsAtOnce)
{
    TickedChip t;
    Cycles start = 0, end = 0;
    t.run([&] {
        start = test::now();
        delay_ms(0);
        end = test::now();
    });
    EXPECT_LT(end - start, us(10));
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
