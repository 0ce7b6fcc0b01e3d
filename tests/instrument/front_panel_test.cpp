/*
 * Runs the whole instrument in simulated time and checks what a person at the front panel meets:
 * the start-up sequence, the button and the encoder. The tests act through the button and encoder
 * models, advance the chip until a display row or console text appears, and compare chip times.
 * Those about the order loop first bring the instrument to its idle state at 10 Hz, since the
 * expected orders and console texts count from there. They use the "ideal" generator preset, which
 * keeps a run at 10 Hz short.
 */
#include <gtest/gtest.h>

#include "board/dialer.h"
#include "console_log.h"

using namespace sim;

namespace {

const std::string kBanner = "*** Start Frequency Generator Controlle\r\n";

// Powered on and idle in the order loop at 10 Hz.
void power_on_and_settle(Instrument &in)
{
    in.power_on();
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(in.chip.run_until([&] { return in.row(0) == "order:     10Hz "; }, seconds(1),
                                  ms(1)));
    in.chip.run_for(ms(100));
}

// When byte `index` of the console began: the end of its stop bit less ten bit times.
Cycles byte_start(const Instrument &in, std::size_t index)
{
    // `index` must be below received_count(), as nothing here checks it.
    return in.terminal.received()[index].time -
           static_cast<Cycles>(10 * in.terminal.bit_cycles());
}

} // namespace

TEST(StartUp, BannerFirstThenTheStartScreenForTwoHundredMillisecondsThenTheOrder)
{
    Instrument in;
    in.power_on();
    ASSERT_TRUE(in.chip.run_until(
        [&] { return in.row(0) == "**** Start *****" && in.row(2) == " Vornhaldrik    "; },
        seconds(1), us(100)));
    const Cycles start_screen = in.chip.now();
    ASSERT_GE(in.terminal.received_count(), 1u);
    EXPECT_LT(byte_start(in, 0), start_screen) << "the banner goes out before the start screen";

    ASSERT_TRUE(in.chip.run_until([&] { return in.row(0) == "order:     10Hz "; }, seconds(1),
                                  us(100)));
    const Cycles shown_for = in.chip.now() - start_screen;
    EXPECT_GE(shown_for, ms(200));
    EXPECT_LT(shown_for, ms(215)) << "200 ms and the redraw of row 0";
    EXPECT_EQ(in.row(2), " Vornhaldrik    ") << "row 2 keeps the start line until a run";
    EXPECT_EQ(in.console(), kBanner) << "the banner is the console's first and only text";
}

TEST(OrderLoop, AShortOrALongPressRunsTheOrderAHundredMillisecondsAfterTheRelease)
{
    for (const Cycles length : {ms(150), ms(700)}) {
        Instrument in(generator_preset("ideal"));
        power_on_and_settle(in);
        const std::size_t before = in.terminal.received_count();
        in.button.press(length);
        const Cycles released = in.button.released_at();
        ASSERT_TRUE(in.chip.run_until(in.terminal.has_received(before + 1), seconds(2), us(50)));
        // Measured to the start of the first new byte, whose index is the old count. Taking its
        // arrival time instead would add the ten bit times of the byte itself to the delay.
        const Cycles delay = byte_start(in, before) - released;
        // The release is seen at the end of the 10 ms wait it falls into.
        EXPECT_GE(delay, ms(100) - us(100)) << to_ms(length) << " ms press";
        EXPECT_LE(delay, ms(110) + us(200)) << to_ms(length) << " ms press";
        ASSERT_TRUE(in.chip.run_until(in.terminal.has_received_text("complete\r\n"), seconds(2)));
        const auto lines = test::console_lines(in.terminal);
        EXPECT_EQ(lines[1].text, "order frequency: 10Hz\r\n") << to_ms(length) << " ms press";
    }
}

TEST(OrderLoop, APressOfUnderThreeWaitsIsNoneAndTheStepsOfThatPassStillApply)
{
    Instrument in(generator_preset("ideal"));
    power_on_and_settle(in);
    in.encoder.turn(3, Turn::Up, 1000.0);
    in.chip.run_until(in.encoder.done_at());
    // 15 ms is less than three of the loop's 10 ms waits. The press comes straight after the three
    // steps, which must still count: 10 Hz + 3 x 1 Hz = 13 Hz.
    in.button.press(ms(15));
    in.chip.run_for(ms(800));
    EXPECT_EQ(in.row(0), "order:     13Hz ");
    EXPECT_EQ(in.console(), kBanner) << "no run was started";
}

TEST(OrderLoop, StepsTurnedDuringARunApplyAllAtOnceAfterIt)
{
    // At 10 Hz the ideal generator needs one iteration: a run of about 0.7 s.
    Instrument in(generator_preset("ideal"));
    power_on_and_settle(in);
    in.button.press(ms(150));
    // This text shows that the run is under way, so the steps that follow fall inside it.
    ASSERT_TRUE(in.chip.run_until(in.terminal.has_received_text("select range: FREQ_VERY_LOW\r\n"),
                                  seconds(1)));
    in.encoder.turn(10, Turn::Up, 1000.0);
    in.chip.run_until(in.encoder.done_at() + ms(100));
    EXPECT_EQ(in.row(0), "order:     10Hz ") << "the order is not touched during a run";
    ASSERT_TRUE(in.chip.run_until(in.terminal.has_received_text("complete\r\n"), seconds(2)));
    // Ten steps in one pass: 100 Hz each.
    EXPECT_TRUE(in.chip.run_until([&] { return in.row(0) == "order:   1010Hz "; }, ms(200),
                                  ms(1)));
}
