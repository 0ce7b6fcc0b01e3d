#include <cstdio>

#include <gtest/gtest.h>

#include "board/dialer.h"

using namespace sim;

class DialerReaches : public ::testing::TestWithParam<int> {};

// Turning alone: no press, so the firmware stays in its order loop and row 0 shows the order.
TEST_P(DialerReaches, OrderByTurningOnly)
{
    const int hz = GetParam();
    Instrument in;
    in.power_on();
    Dialer person(in);
    ASSERT_TRUE(person.dial(hz, seconds(20)));
    in.chip.run_for(ms(200));  // a few more passes of the order loop: nothing moves on

    char expected[20];
    std::snprintf(expected, sizeof expected, "order: %6dHz ", hz);
    EXPECT_EQ(in.row(0), expected);
    EXPECT_EQ(person.shown_order(), hz);
    EXPECT_EQ(in.console().find("order frequency"), std::string::npos);
    EXPECT_FALSE(in.button.pressed());
    EXPECT_TRUE(in.chip.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, DialerReaches,
                         ::testing::Values(10, 99, 440, 1000, 12345, 100000));
