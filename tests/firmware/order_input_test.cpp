#include <gtest/gtest.h>

#include "board_run.h"
#include "timer.h"

using namespace sim;

namespace {

constexpr int kVectorCn = 34;

} // namespace

TEST(UpdateFreq, StepSizeGrowsWithTheStepsOfAPassAndTheOrderStaysInItsBounds)
{
    struct Case {
        int from, steps, to;
    };
    for (const Case c : {Case{10, 3, 13}, Case{10, 4, 50}, Case{10, 6, 70}, Case{10, 7, 710},
                         Case{1000, -7, 300}, Case{500, -10, 10}, Case{99990, 7, 100000},
                         Case{10, -1, 10}, Case{5000, -3, 4997}, Case{5000, -4, 4960},
                         Case{5000, 0, 5000}}) {
        int freq = c.from;
        update_freq(&freq, c.steps);
        EXPECT_EQ(freq, c.to) << c.from << " " << c.steps;
    }
}

// ---- The push switch ----

// check_rotary_switch called once with the switch already down: what it returned and how long
// it blocked.
struct SwitchCheck {
    int result = -1;
    Cycles called = 0;
    Cycles took = 0;
};

// The switch goes down at 25 ms; the main line starts the tick, waits 30 ms and checks.
SwitchCheck check_press(Cycles release_after_call)
{
    Chip chip;
    PushSwitch button(chip);
    auto check = std::make_shared<SwitchCheck>();
    chip.power_on([check] {
        test::enable_multivector_interrupts();
        timer_init();
        delay_ms(30);
        check->called = test::now();
        const int result = check_rotary_switch();
        check->took = test::now() - check->called;
        check->result = result;
        test::idle_forever();
    });
    chip.run_until(ms(25));
    button.press(ms(5) + release_after_call);
    chip.run_until([check] { return check->result >= 0; }, seconds(2), ms(1));
    EXPECT_GE(check->called, ms(29));
    EXPECT_LE(check->called, ms(30) + us(20));
    return *check;
}

TEST(CheckRotarySwitch, ClassifiesAPressByTheTenMillisecondWaitsItLasted)
{
    // The switch is read once before each 10 ms wait. The first wait starts at the call and
    // lasts 9 to 10 ms (it starts between two 1 ms ticks); the next ones follow tick to tick.
    // A release half a wait before the n-th wait ends is seen by the read after that wait:
    // n waits.
    struct Case {
        int waits, result;
    };
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 2}, Case{49, 2}, Case{50, 1},
                         Case{120, 1}}) {
        const SwitchCheck check = check_press(ms(10) * c.waits - ms(5));
        EXPECT_EQ(check.result, c.result) << c.waits << " waits";
        // Blocked for exactly those waits.
        EXPECT_GT(check.took, ms(10) * (c.waits - 1) + ms(9)) << c.waits << " waits";
        EXPECT_LE(check.took, ms(10) * c.waits + us(50)) << c.waits << " waits";
    }
}

TEST(CheckRotarySwitch, ReleasedSwitchWaitsFiftyMillisecondsAndReportsNothing)
{
    Chip chip;
    PushSwitch button(chip);
    auto check = std::make_shared<SwitchCheck>();
    chip.power_on([check] {
        test::enable_multivector_interrupts();
        timer_init();
        check->called = test::now();
        const int result = check_rotary_switch();
        check->took = test::now() - check->called;
        check->result = result;
        test::idle_forever();
    });
    chip.run_until([check] { return check->result >= 0; }, seconds(1), ms(1));
    EXPECT_EQ(check->result, 0);
    EXPECT_GT(check->took, ms(49));
    EXPECT_LE(check->took, ms(50) + us(50));
}

// ---- The encoder ----

namespace {

// encorder_count as the main line reads it, published every millisecond after bring-up.
struct CountWatch {
    test::BoardRun board;
    std::shared_ptr<int> count = std::make_shared<int>(0);
    std::shared_ptr<bool> up = std::make_shared<bool>(false);

    CountWatch()
    {
        auto count_ = count;
        auto up_ = up;
        board.start([count_, up_] {
            *up_ = true;
            for (;;) {
                *count_ = encorder_count;
                delay_ms(1);
            }
        });
        board.in.chip.run_until([up_] { return *up_; }, seconds(1), ms(1));
    }
    int after(Cycles span)
    {
        board.in.chip.run_for(span);
        return *count;
    }
};

} // namespace

TEST(CnbInterrupt, CountsUpWhenThePhaseLinesDifferAndDownWhenTheyAgree)
{
    CountWatch watch;
    LevelSignal a(0), b(0);
    watch.board.in.chip.ports.set_external(Pin::RB3, &a);
    watch.board.in.chip.ports.set_external(Pin::RB4, &b);
    const std::uint64_t cn_before = watch.board.in.chip.interrupts_taken(kVectorCn);

    struct Case {
        int rb4, rb3, change;
    };
    int expected = watch.after(ms(2));
    for (const Case c : {Case{0, 1, +1}, Case{1, 0, +1}, Case{1, 1, -1}, Case{0, 0, -1}}) {
        // RB4 first: it has no change notice, so this alone counts nothing.
        b.set(c.rb4);
        EXPECT_EQ(watch.after(ms(3)), expected) << "RB4 to " << c.rb4;
        a.set(c.rb3);
        expected += c.change;
        EXPECT_EQ(watch.after(ms(3)), expected) << "RB3 to " << c.rb3 << " with RB4 " << c.rb4;
    }
    EXPECT_EQ(watch.board.in.chip.interrupts_taken(kVectorCn) - cn_before, 4u)
        << "one interrupt per change of RB3, none for RB4";
}

TEST(CnbInterrupt, EvenBouncesOfTheFirstPhaseLineCancelOut)
{
    struct Case {
        int steps;
        Turn direction;
        int bounces;
    };
    for (const Case c : {Case{5, Turn::Up, 0}, Case{5, Turn::Up, 2}, Case{7, Turn::Down, 4}}) {
        CountWatch watch;
        // Bounces 100 us apart, all over well before B follows a quarter step later (2.5 ms).
        watch.board.in.encoder.set_bounce(c.bounces, us(100));
        watch.board.in.encoder.turn(c.steps, c.direction, 100.0);
        const int moved = watch.after(ms(10) * c.steps + ms(20));
        EXPECT_EQ(moved, c.direction == Turn::Up ? c.steps : -c.steps)
            << c.steps << " steps with " << c.bounces << " bounces";
        EXPECT_EQ(watch.board.in.chip.interrupts_taken(kVectorCn),
                  static_cast<std::uint64_t>(c.steps * (1 + c.bounces)))
            << "every bounce is a change of RB3 that the handler counts";
    }
}
