// The hand on the knob, on the whole instrument: single presses move the order 1 Hz each, and
// a key held down long enough turns the knob fast enough for the firmware's bigger steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "board/dialer.h"
#include "board/instrument.h"
#include "knob_hand.h"

namespace {

struct Bench {
    sim::Instrument in;
    fgsim::KnobHand hand;
    sim::Dialer reader{in};

    Bench()
    {
        in.power_on();
        in.chip.run_until([&] { return reader.shown_order() == 10; }, sim::seconds(2));
        in.chip.run_for(sim::ms(100));
        start = in.chip.now();
    }

    // A key press at `wall` seconds, with virtual time keeping pace with the wall clock.
    void key(sim::Turn direction, double wall)
    {
        const sim::Cycles now = in.chip.now();
        const sim::Cycles ahead =
            in.encoder.busy() && in.encoder.done_at() > now ? in.encoder.done_at() - now : 0;
        const auto turn = hand.key(direction, wall, ahead);
        if (turn.detents > 0) {
            in.encoder.turn(turn.detents, direction, turn.steps_per_second);
        }
    }
    int order() const { return reader.shown_order().value_or(-1); }
    sim::Cycles at(double wall) const { return start + static_cast<sim::Cycles>(wall * sim::kSysclkHz); }

    // Runs to `until` a millisecond at a time, calling `seen` with each order that row 0 shows
    // once the display has been quiet for a while (it draws a digit at a time).
    template <typename Seen> void watch(sim::Cycles until, Seen seen)
    {
        for (; in.chip.now() < until; in.chip.run_for(sim::ms(1))) {
            if (in.display.log().size() != transactions) {
                transactions = in.display.log().size();
                quiet_since = in.chip.now();
            } else if (in.chip.now() - quiet_since >= sim::ms(5) && order() != shown) {
                seen(order() - shown, in.chip.now());
                shown = order();
            }
        }
    }

    sim::Cycles start = 0;
    std::size_t transactions = 0;
    sim::Cycles quiet_since = 0;
    int shown = 10;
};

// A key held for four seconds, repeated 30 times a second as terminals do: the order moves by
// 1 Hz steps in the first second, by 10 Hz steps once held a second, by 100 Hz steps after 2.5 s.
TEST(KnobHand, AHeldKeyShowsTheFirmwaresSpeedDependentStep)
{
    Bench b;
    // The firmware's step: 1 Hz for up to 3 steps in a pass, 10 Hz for 4 to 6, 100 Hz for more.
    const struct {
        double from, to;  // wall seconds of the hold
        int hz_a_step, fewest_steps, most_steps;  // what each change of the order must be
    } stages[] = {{0.0, 0.9, 1, 1, 3}, {1.2, 2.4, 10, 4, 6}, {2.7, 4.0, 100, 7, 1000}};
    int changes[3] = {0, 0, 0};
    for (int repeat = 0; repeat < 120; ++repeat) {
        const double wall = repeat / 30.0;
        b.key(sim::Turn::Up, wall);
        b.watch(b.at(wall + 1 / 30.0), [&](int change, sim::Cycles when) {
            const double t = sim::to_seconds(when - b.start);
            for (int s = 0; s < 3; ++s) {
                if (t >= stages[s].from && t < stages[s].to) {
                    ++changes[s];
                    EXPECT_EQ(change % stages[s].hz_a_step, 0) << change << " at " << t;
                    EXPECT_GE(change / stages[s].hz_a_step, stages[s].fewest_steps) << t;
                    EXPECT_LE(change / stages[s].hz_a_step, stages[s].most_steps) << t;
                }
            }
        });
    }
    for (int count : changes) {
        EXPECT_GE(count, 8);
    }
    EXPECT_EQ(b.hand.ended(10.0)->detents, 30 + 45 * 3 + 45 * 8);
}

// Presses that come all at once (typed ahead, pasted) still turn a detent each, and a person's
// presses in the other direction after a pause begin a hold of their own.
TEST(KnobHand, PressesAtOnceTurnOneDetentEach)
{
    Bench b;
    for (int i = 0; i < 120; ++i) {
        b.key(sim::Turn::Up, 0.0);
    }
    ASSERT_TRUE(b.in.chip.run_until([&] { return b.order() == 130; }, sim::seconds(10)));
    b.in.chip.run_for(sim::ms(500));
    EXPECT_EQ(b.order(), 130);

    for (int i = 0; i < 5; ++i) {
        b.key(sim::Turn::Down, 5.0);
    }
    ASSERT_TRUE(b.in.chip.run_until([&] { return b.order() == 125; }, sim::seconds(2)));
    const auto up = b.hand.ended(6.0), down = b.hand.ended(6.0);
    ASSERT_TRUE(up && down);
    EXPECT_EQ(up->detents, 120);
    EXPECT_EQ(down->direction, sim::Turn::Down);
    EXPECT_EQ(down->detents, 5);
    EXPECT_FALSE(b.hand.ended(6.0));
}

} // namespace
