#include <gtest/gtest.h>

#include <utility>
#include <vector>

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

namespace {

constexpr std::uint32_t kT1 = 1u << 4;
shared<unsigned int> countdown;
std::vector<Cycles> *tick_times = nullptr;

void tick_counts_down()
{
    IFS0CLR = kT1;
    tick_times->push_back(Chip::current().now());
    if (countdown != 0) {
        countdown--;
    }
}

std::vector<Cycles> *match_times = nullptr;

void match_is_noted()
{
    IFS0CLR = 1u << 9;
    match_times->push_back(Chip::current().now());
}

// A delay as the firmware's: the tick counts down a shared counter, which the wait reads with
// the tick masked. Each instance is a wait at a place of its own in the code (it leaves its
// number behind, so that the compiler cannot fold the instances into one).
int last_place = 0;

template <int Place>
int wait_for_countdown(unsigned int ticks)
{
    last_place = Place;
    IEC0CLR = kT1;
    countdown = ticks;
    IEC0SET = kT1;
    int passes = 0;
    for (;;) {
        IEC0CLR = kT1;
        const unsigned int left = countdown;
        IEC0SET = kT1;
        ++passes;
        if (left == 0) {
            return passes;
        }
    }
}

struct DelayRun {
    std::vector<Cycles> ticks, matches, ends;
    int passes = 0;
};

template <int... Places>
void delays_at_places_of_their_own(DelayRun &run, std::integer_sequence<int, Places...>)
{
    ((run.passes += wait_for_countdown<Places>(3), run.ends.push_back(test::now())), ...);
}

// Eight delays of three ticks, all from one place (`one_place`) or each from a place of its
// own, while Timer2 matches with the same period as the tick, `t2_lag` cycles later (with
// `t2_handler`, its handler is taken at the first access point after it), run in slices of
// `slice` cycles.
DelayRun eight_delays(bool one_place, int t2_lag, bool t2_handler, Cycles slice)
{
    Chip chip;
    DelayRun run;
    tick_times = &run.ticks;
    match_times = &run.matches;
    chip.power_on([&] {
        test::enable_multivector_interrupts();
        IPC1bits.T1IP = 1;
        IPC2bits.T2IP = 2;
        if (t2_handler) {
            IEC0SET = 1u << 9;
        }
        PR2 = 39999;
        TMR2 = static_cast<std::uint32_t>((40000 - 3 - t2_lag) % 40000);
        PR1 = 39999;
        T2CON = 1u << 15;
        T1CON = 1u << 15;  // one write, 3 cycles, after Timer2
        if (one_place) {
            for (int i = 0; i < 8; ++i) {
                run.passes += wait_for_countdown<0>(3);
                run.ends.push_back(test::now());
            }
        } else {
            delays_at_places_of_their_own(run, std::make_integer_sequence<int, 8>{});
        }
        test::idle_forever();
    });
    chip.pc().set_handler(4, tick_counts_down);
    chip.pc().set_handler(8, match_is_noted);
    while (chip.now() < ms(30)) {
        chip.run_for(slice);
    }
    tick_times = nullptr;
    match_times = nullptr;
    return run;
}

} // namespace

// A wait met again (the same variable, place and value) jumps from its first read, not its
// third: the ticks come and the delays end at the very cycles they do when every wait is new,
// whether a match of the other timer or the end of a slice falls just after a tick's handler,
// where the wait looks again, or far from it.
TEST(SharedPoll, AWaitMetAgainEndsWhereItsThirdReadWouldHaveTakenIt)
{
    struct Case {
        int lag;
        bool handler;
        Cycles slice;
    };
    std::vector<Case> cases;
    for (bool handler : {false, true}) {
        for (int lag = -60; lag < 200; ++lag) {
            cases.push_back({lag, handler, ms(30)});
        }
        for (Cycles slice : {Cycles{19}, Cycles{23}, Cycles{29}, Cycles{1001}}) {
            for (int lag : {0, 97, 150, 20000}) {
                cases.push_back({lag, handler, slice});
            }
        }
    }
    int fewer_passes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "Timer2 " << c.lag << " cycles after the tick"
                                        << (c.handler ? " with its handler" : "")
                                        << ", slices of " << c.slice);
        const DelayRun fresh = eight_delays(false, c.lag, c.handler, c.slice);
        const DelayRun again = eight_delays(true, c.lag, c.handler, c.slice);
        ASSERT_EQ(fresh.ends.size(), 8u);
        ASSERT_EQ(again.ends, fresh.ends);
        ASSERT_EQ(again.ticks, fresh.ticks);
        ASSERT_EQ(again.matches, fresh.matches);
        fewer_passes += again.passes < fresh.passes;
    }
    EXPECT_GT(fewer_passes, 0);  // the waits met again did jump sooner
}

namespace {

constexpr std::uint32_t kT3 = 1u << 14;
Cycles t3_taken_at = 0;

void t3_is_noted()
{
    IFS0CLR = kT3;
    t3_taken_at = Chip::current().now();
}

// A wait whose pass also unmasks Timer3, whose flag stands raised: never taken at level 0.
template <int Place>
void wait_unmasking_timer3(unsigned int ticks)
{
    last_place = Place;
    IEC0CLR = kT1;
    countdown = ticks;
    IEC0SET = kT1;
    for (;;) {
        IEC0CLR = kT1 | kT3;
        const unsigned int left = countdown;
        IEC0SET = kT1 | kT3;
        if (left == 0) {
            return;
        }
    }
}

// Two such waits, the second after Timer3 is given a level: from one place or from two.
Cycles timer3_taken_in_second_wait(bool one_place)
{
    Chip chip;
    std::vector<Cycles> ticks;
    tick_times = &ticks;
    t3_taken_at = 0;
    chip.power_on([&] {
        test::enable_multivector_interrupts();
        IPC1bits.T1IP = 1;
        IFS0SET = kT3;
        PR1 = 39999;
        T1CON = 1u << 15;
        wait_unmasking_timer3<0>(3);
        IEC0CLR = kT3;
        IPC3bits.T3IP = 2;
        if (one_place) {
            wait_unmasking_timer3<0>(3);
        } else {
            wait_unmasking_timer3<1>(3);
        }
        test::idle_forever();
    });
    chip.pc().set_handler(4, tick_counts_down);
    chip.pc().set_handler(12, t3_is_noted);
    chip.run_for(ms(10));
    tick_times = nullptr;
    return t3_taken_at;
}

} // namespace

// What a wait's pass does with the interrupt controller depends on the levels too: a wait met
// again after a level changed runs its passes, and takes what they now take.
TEST(SharedPoll, AWaitMetAgainAfterALevelChangedTakesWhatItsPassesNowTake)
{
    const Cycles fresh = timer3_taken_in_second_wait(false);
    EXPECT_GT(fresh, ms(3));
    EXPECT_EQ(timer3_taken_in_second_wait(true), fresh);
}

namespace {

// Timer2 or Timer3 as a PWM's time base beside the tick: Timer2's matches with their flag
// raised already are stepped over by the wait's follow loop, Timer3's are landed on one by one,
// so the two give the same run exactly when the stepping is exact.
struct TimeBase {
    std::uint32_t con, tmr, pr;  // register addresses
    std::uint32_t flag;
    int vector;
};

enum class Interrupt { Off, Taken, EnabledAtLevel0 };

struct TimeBaseRun {
    std::vector<Cycles> ticks, matches, ends;
    int passes = 0;
    std::uint64_t events = 0;
    std::uint32_t count = 0;
    bool operator==(const TimeBaseRun &) const = default;
};

std::uint32_t time_base_flag = 0;

void time_base_match_is_noted()
{
    IFS0CLR = time_base_flag;
    match_times->push_back(Chip::current().now());
}

// Eight delays of three ticks, all from one place, while the time base matches every `length`
// cycles, its first match `lag` cycles after the first tick; with `clear_between`, the main line
// clears its flag after every delay. Run in slices of `slice` cycles.
TimeBaseRun delays_beside(int timer, Cycles length, int lag, Interrupt interrupt,
                          bool clear_between, Cycles slice)
{
    Chip chip;
    TimeBaseRun run;
    tick_times = &run.ticks;
    match_times = &run.matches;
    const TimeBase base = timer == 2 ? TimeBase{T2CON.address, TMR2.address, PR2.address, 1u << 9, 8}
                                     : TimeBase{T3CON.address, TMR3.address, PR3.address, 1u << 14, 12};
    time_base_flag = base.flag;
    chip.power_on([&] {
        test::enable_multivector_interrupts();
        IPC1bits.T1IP = 1;
        IPC2bits.T2IP = interrupt == Interrupt::Taken ? 2 : 0;
        IPC3bits.T3IP = interrupt == Interrupt::Taken ? 2 : 0;
        if (interrupt != Interrupt::Off) {
            IEC0SET = base.flag;
        }
        target::bus_write(base.pr, static_cast<std::uint32_t>(length - 1));
        const long long span = static_cast<long long>(length);
        const long long to_first = ((40003 + lag) % span + span) % span;  // the tick: 40003
        target::bus_write(base.tmr, static_cast<std::uint32_t>((span - to_first) % span));
        PR1 = 39999;
        target::bus_write(base.con, 1u << 15);
        T1CON = 1u << 15;  // one write, 3 cycles, after the time base
        for (int i = 0; i < 8; ++i) {
            run.passes += wait_for_countdown<0>(3);
            run.ends.push_back(test::now());
            if (clear_between) {
                IFS0CLR = base.flag;
            }
        }
        run.count = target::bus_read(base.tmr);
        test::idle_forever();
    });
    chip.pc().set_handler(4, tick_counts_down);
    chip.pc().set_handler(base.vector, time_base_match_is_noted);
    while (chip.now() < ms(30)) {
        chip.run_for(slice);
    }
    run.events = chip.clock.fired();
    tick_times = nullptr;
    match_times = nullptr;
    return run;
}

} // namespace

// The waits end, the ticks come and every event counts as it does when the wait lands on each
// of the time base's matches, wherever a match falls near a tick (just before it, where the
// wait looks again, or far from it), with the interrupt off, taken, or on at level 0, the flag
// left raised or cleared between the delays, the period longer or shorter than the wait's look.
TEST(SharedPoll, StepsOverTheTimeBasesQuietMatchesAsItsLandingsWould)
{
    struct Case {
        Cycles length;
        int lag;
        Interrupt interrupt;
        bool clear_between;
        Cycles slice;
    };
    std::vector<Case> cases;
    for (bool clear : {false, true}) {
        for (int lag = -80; lag <= 80; ++lag) {
            cases.push_back({8000, lag, Interrupt::Off, clear, ms(30)});
        }
        for (int lag : {-3000, 150, 3999, 7990}) {
            cases.push_back({8000, lag, Interrupt::Off, clear, ms(30)});
        }
        for (Interrupt interrupt : {Interrupt::Taken, Interrupt::EnabledAtLevel0}) {
            for (int lag : {-40, -12, 0, 9, 150}) {
                cases.push_back({8000, lag, interrupt, clear, ms(30)});
            }
        }
        for (Cycles length : {Cycles{13}, Cycles{31}, Cycles{97}, Cycles{40000}, Cycles{39999}}) {
            for (int lag : {-20, 0, 5}) {
                cases.push_back({length, lag, Interrupt::Off, clear, ms(30)});
            }
        }
        for (Cycles slice : {Cycles{19}, Cycles{1001}, Cycles{7993}, Cycles{8000}}) {
            for (int lag : {-25, 0, 97}) {
                cases.push_back({8000, lag, Interrupt::Off, clear, slice});
            }
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "every " << c.length << " cycles, " << c.lag << " after the tick, interrupt "
                     << static_cast<int>(c.interrupt) << (c.clear_between ? ", cleared" : "")
                     << ", slices of " << c.slice);
        const TimeBaseRun landed = delays_beside(3, c.length, c.lag, c.interrupt,
                                                 c.clear_between, c.slice);
        const TimeBaseRun stepped = delays_beside(2, c.length, c.lag, c.interrupt,
                                                  c.clear_between, c.slice);
        ASSERT_EQ(landed.ends.size(), 8u);
        ASSERT_EQ(stepped.ends, landed.ends);
        ASSERT_EQ(stepped.ticks, landed.ticks);
        ASSERT_EQ(stepped.matches, landed.matches);
        ASSERT_EQ(stepped.passes, landed.passes);
        ASSERT_EQ(stepped.events, landed.events);
        ASSERT_EQ(stepped.count, landed.count);
    }
}

namespace {

enum class Handler { Plain, CutByTheDeadline, Resetting };
Handler handler_kind = Handler::Plain;
shared<int> never_set, busy;
int boots = 0;
std::vector<Cycles> handler_lengths;

// Timer1's handler: clears its flag; cut by the deadline, it reads a shared variable a thousand
// times from one place, long enough for the harness's slices to end inside it; resetting, it
// resets the chip from inside itself on the first boot.
void t1_of_its_kind()
{
    IFS0CLR = 1u << 4;
    if (handler_kind == Handler::CutByTheDeadline) {
        const Cycles start = Chip::current().now();
        int sum = 0;
        for (int i = 0; i < 1000; ++i) {
            sum += busy;
        }
        handler_lengths.push_back(Chip::current().now() - start + static_cast<Cycles>(sum));
    }
    if (handler_kind == Handler::Resetting && boots == 1) {
        SYSKEY = 0;
        SYSKEY = 0xAA996655;
        SYSKEY = 0x556699AA;
        RSWRSTSET = 1;
        [[maybe_unused]] const std::uint32_t r = RSWRST;  // resets here
    }
}

} // namespace

// Only the main line's reads are a poll's: after a handler, after one that the harness's
// deadline fell inside, and in the fresh main line a handler's reset started, the main line's
// wait jumps again, and a handler's repeated reads are never taken for one.
TEST(SharedPoll, OnlyTheMainLinesReadsPollAfterEveryKindOfHandler)
{
    for (Handler kind : {Handler::Plain, Handler::CutByTheDeadline, Handler::Resetting}) {
        SCOPED_TRACE(static_cast<int>(kind));
        handler_kind = kind;
        boots = 0;
        handler_lengths.clear();
        Chip chip;
        int passes = 0;
        chip.power_on([&] {
            ++boots;
            test::enable_multivector_interrupts();
            IPC1bits.T1IP = 1;
            IEC0SET = 1u << 4;
            PR1 = 39999;
            T1CON = 1u << 15;  // a tick every millisecond
            while (never_set == 0) {
                ++passes;
            }
        });
        chip.pc().set_handler(4, t1_of_its_kind);
        // Slices of 7 us: the deadline falls inside the long handler now and then. Otherwise
        // one run, so that no resume of the main line could set right what a handler left.
        chip.run_until([] { return false; }, ms(10),
                       kind == Handler::CutByTheDeadline ? us(7) : ms(10));
        EXPECT_EQ(chip.interrupts_taken(4), kind == Handler::Resetting ? 8u : 9u);  // since the reset
        EXPECT_EQ(boots, kind == Handler::Resetting ? 2 : 1);
        // Pass by pass the wait would make 200 000 passes; a poll makes a few a slice.
        EXPECT_LT(passes, 10000);
        for (Cycles length : handler_lengths) {
            EXPECT_EQ(length, 1000 * kSharedAccessCycles);  // every read made, none jumped
        }
        EXPECT_EQ(handler_lengths.size(), kind == Handler::CutByTheDeadline ? 9u : 0u);
    }
}
