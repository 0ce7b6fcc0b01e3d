/*
 * Dials seven orders, each on a freshly powered instrument, and checks that dialling succeeds and
 * the run completes within 120 simulated seconds; the timings and final display are printed for
 * reading, not checked.
 */
#include <gtest/gtest.h>

#include "board/dialer.h"

using namespace sim;

TEST(Instrument, DialsAndTunesInEachRange)
{
    for (int order : {55, 440, 5001, 50000, 10, 100000, 12345}) {
        Instrument in;
        in.power_on();
        in.chip.run_for(ms(600));
        EXPECT_EQ(in.row(0), "order:     10Hz ");
        Dialer person(in);
        const Cycles t0 = in.chip.now();
        ASSERT_TRUE(person.dial(order));
        const Cycles t1 = in.chip.now();
        person.press();
        // Taken after press() returns, so the printed run time excludes the press.
        const Cycles t2 = in.chip.now();
        ASSERT_TRUE(in.chip.run_until(in.terminal.has_received_text("complete\r\n"), seconds(120)));
        in.chip.run_for(ms(100));
        std::printf("order %d: dial %.2f s (%d turns), run %.2f s\n%s[%s]\n[%s]\n", order,
                    to_seconds(t1 - t0), person.turns(), to_seconds(in.chip.now() - t2),
                    in.console().c_str(), in.row(0).c_str(), in.row(2).c_str());
    }
}
