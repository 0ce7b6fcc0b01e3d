#include <gtest/gtest.h>

#include "board/dialer.h"

using namespace sim;

TEST(Instrument, DialsAndTunes440Hz)
{
    Instrument in;
    in.power_on();
    in.chip.run_for(ms(600));
    EXPECT_EQ(in.row(0), "order:     10Hz ");
    Dialer person(in);
    ASSERT_TRUE(person.dial(440));
    person.press();
    ASSERT_TRUE(in.chip.run_until(in.terminal.has_received_text("complete\r\n"), seconds(60)));
    std::printf("%s\n[%s]\n[%s]\n", in.console().c_str(), in.row(0).c_str(), in.row(2).c_str());
}
