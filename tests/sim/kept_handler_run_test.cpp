#include <gtest/gtest.h>

#include <vector>

#include "firmware_run.h"
#include "timer.h"

extern "C" void _T1Interrupt();

using namespace sim;

// A firmware handler's run that read and wrote shared variables and its flag, nothing else, is
// played out when the same interrupt comes again to the same bytes in the same state, instead
// of run. Held against the same chip with the same handler bound by hand (PcCpu::set_handler),
// which runs at every interrupt: the firmware's tick while the main line waits on another
// handler, through a software timer counting down and a delay (the tick writes), with Timer2's
// quiet matches falling near the ticks and the harness's slices ending near and inside them.

namespace {

constexpr std::uint32_t kT3 = 1u << 14;

shared<int> woken;
std::vector<Cycles> *t3_times = nullptr;

void t3_wakes()
{
    IFS0CLR = kT3;
    t3_times->push_back(Chip::current().now());
    woken = woken + 1;
}

struct Course {
    std::vector<Cycles> t3, woke, checks;
    std::vector<int> left;  // the background slot's count at each wake
    Cycles end = 0;
    std::uint64_t ticks = 0;
    bool met = false;
    bool operator==(const Course &o) const
    {
        return t3 == o.t3 && woke == o.woke && checks == o.checks && left == o.left &&
               end == o.end && ticks == o.ticks && met == o.met;
    }
};

// The main line brings up the tick, starts a slot of 7 ms and waits six times for Timer3's
// handler (every 2.3 ms, above the tick's priority), with a delay of 3 ms after the third
// wake. Timer2, its flag raised and its interrupt off, matches every 100 us, its first match
// `t2_lag` cycles after the first tick. The harness runs it in slices of `slice` until 1.5 ms
// after the sixth wake.
Course wait_through_ticks(bool bound_by_hand, int t2_lag, Cycles slice, std::uint64_t &played)
{
    Chip chip;
    Course c;
    t3_times = &c.t3;
    chip.power_on([&] {
        woken = 0;
        test::enable_multivector_interrupts();
        IFS0SET = 1u << 9;
        PR2 = 3999;
        TMR2 = static_cast<std::uint32_t>((4000 + 4000 - 9 - t2_lag) % 4000);
        T2CON = 1u << 15;
        timer_init();
        IPC3bits.T3IP = 2;
        IEC0SET = kT3;
        PR3 = 11499;
        T3CON = 1u << 15 | 3u << 4;  // 1:8
        const int background = timer_entry(7);
        for (int w = 1; w <= 6; ++w) {
            while (woken < w) {
            }
            c.woke.push_back(test::now());
            c.left.push_back(timer_check(background));
            if (w == 3) {
                delay_ms(3);
            }
        }
        test::idle_forever();
    });
    if (bound_by_hand) {
        chip.pc().set_handler(4, _T1Interrupt);
    }
    chip.pc().set_handler(12, t3_wakes);
    c.met = chip.run_until(
        [&] {
            c.checks.push_back(chip.now());
            return c.woke.size() == 6 && chip.now() >= c.woke.back() + us(1500);
        },
        ms(40), slice);
    c.end = chip.now();
    c.ticks = chip.interrupts_taken(4);
    played = chip.pc().runs_played();
    t3_times = nullptr;
    return c;
}

} // namespace

TEST(KeptHandlerRun, PlayedOutWhereItsRunWouldBeTheSame)
{
    struct Case {
        int lag;
        Cycles slice;
    };
    std::vector<Case> cases;
    for (int lag = -40; lag <= 120; lag += 4) {
        cases.push_back({lag, ms(1)});
    }
    for (Cycles slice : {Cycles{1001}, Cycles{39989}, Cycles{40011}, Cycles{40043}, us(250)}) {
        for (int lag : {-3, 0, 17, 50, 1700}) {
            cases.push_back({lag, slice});
        }
    }
    std::uint64_t played_in_all = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "Timer2 " << k.lag << " cycles after the tick, slices of "
                                        << k.slice);
        std::uint64_t played = 0, played_by_hand = 0;
        const Course run = wait_through_ticks(true, k.lag, k.slice, played_by_hand);
        ASSERT_TRUE(run.met);
        ASSERT_EQ(run.woke.size(), 6u);
        ASSERT_EQ(played_by_hand, 0u);
        const Course played_out = wait_through_ticks(false, k.lag, k.slice, played);
        ASSERT_EQ(played_out, run);
        played_in_all += played;
    }
    EXPECT_GE(played_in_all, cases.size() * 3);  // most runs after the first few of a wait
}

// A firmware handler bound by hand is a test's: it runs every time, and a reset forgets what
// was kept, as the firmware's variables start afresh.
TEST(KeptHandlerRun, KeptOnlyForTheFirmwaresOwnBindingAndForgottenAtAReset)
{
    Chip chip;
    const auto wait = [] {
        test::enable_multivector_interrupts();
        timer_init();
        test::idle_forever();
    };
    chip.power_on(wait);
    chip.run_for(ms(10));
    ASSERT_EQ(chip.interrupts_taken(4), 9u);  // the first a little after 1 ms
    const std::uint64_t played = chip.pc().runs_played();
    EXPECT_EQ(played, 7u);  // the first shows what it reads, the second is kept, the rest played

    chip.power_on(wait);
    chip.run_for(ms(4));
    EXPECT_EQ(chip.interrupts_taken(4), 3u);
    EXPECT_EQ(chip.pc().runs_played(), played + 1);  // learnt afresh after the power-on

    chip.pc().set_handler(4, _T1Interrupt);
    chip.run_for(ms(5));
    EXPECT_EQ(chip.interrupts_taken(4), 8u);
    EXPECT_EQ(chip.pc().runs_played(), played + 1);
}

// A delay of 600 ms, made four times, counts through more words than a handler's runs once
// held: its later turns find their runs kept, and the ticks and the delays' ends come where the
// handler bound by hand puts them, through the pairs of slots turning older runs out.
TEST(KeptHandlerRun, LongDelaysFindTheirRunsAgain)
{
    struct Turns {
        std::vector<Cycles> ends;
        std::uint64_t ticks = 0, played = 0;
    };
    const auto delays = [](bool bound_by_hand) {
        Chip chip;
        Turns t;
        chip.power_on([&] {
            test::enable_multivector_interrupts();
            timer_init();
            for (int turn = 0; turn < 4; ++turn) {
                delay_ms(600);
                t.ends.push_back(test::now());
            }
            test::idle_forever();
        });
        if (bound_by_hand) {
            chip.pc().set_handler(4, _T1Interrupt);
        }
        chip.run_for(ms(2500));
        t.ticks = chip.interrupts_taken(4);
        t.played = chip.pc().runs_played();
        return t;
    };
    const Turns by_hand = delays(true), played = delays(false);
    ASSERT_EQ(by_hand.ends.size(), 4u);
    EXPECT_EQ(played.ends, by_hand.ends);
    EXPECT_EQ(played.ticks, by_hand.ticks);
    EXPECT_EQ(by_hand.played, 0u);
    EXPECT_GE(played.played, 400u);  // most of a turn over the last three, kept as they came
}
