// Timers 2..5: prescalers, period match, the 32-bit pair Timer4/Timer5 and the external clock
// T4CK. Times are derived from the register values.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chip.h"
#include "target.h"
#include "test_signals.h"

using namespace sim;

namespace {

constexpr std::uint32_t kT2IF = 1u << 9, kT3IF = 1u << 14, kT4IF = 1u << 19, kT5IF = 1u << 24;
constexpr std::uint32_t kOn = 1u << 15, kT32 = 1u << 3, kTcs = 1u << 1;

// Timer4+Timer5 as one 32-bit counter of rising edges on T4CK, taken from RB13 (code 3).
void count_t4ck_edges_on_rb13(std::uint32_t tckps = 0)
{
    ANSELBCLR = 1u << 13;
    T4CKR = 3;
    T4CON = kT32 | kTcs | (tckps << 4);
    PR4 = 0xFFFFFFFF;  // after T32: the 16-bit timer would keep only 16 bits
    TMR4 = 0;
    T4CONSET = kOn;
}

} // namespace

TEST(TimerB, MatchesEveryPrPlusOneTicksForEachPrescale)
{
    const Cycles prescales[8] = {1, 2, 4, 8, 16, 32, 64, 256};
    for (std::uint32_t tckps = 0; tckps < 8; ++tckps) {
        const Cycles prescale = prescales[tckps];
        Chip chip;
        PR2 = 249;
        T2CON = kOn | (tckps << 4);
        const Cycles period = 250 * prescale;
        chip.run_until(period - 1);
        EXPECT_EQ(TMR2, 249u) << "prescale " << prescale;
        EXPECT_EQ(IFS0 & kT2IF, 0u) << "prescale " << prescale;
        chip.run_until(period);
        EXPECT_NE(IFS0 & kT2IF, 0u) << "prescale " << prescale;
        EXPECT_EQ(TMR2, 0u) << "prescale " << prescale;
        chip.run_until(period + 3 * prescale);
        EXPECT_EQ(TMR2, 3u) << "prescale " << prescale;
    }
}

TEST(TimerB, GateTimerOfTheBoardTicksEveryTenMilliseconds)
{
    Chip chip;
    T3CON = 4u << 4;  // 1:16
    PR3 = 24999;
    T3CONSET = kOn;
    chip.run_until(ms(10) - 1);
    EXPECT_EQ(IFS0 & kT3IF, 0u);
    chip.run_until(ms(10));
    EXPECT_NE(IFS0 & kT3IF, 0u);
}

TEST(TimerB, PairHoldsThirtyTwoBitsInTimer4AndFlagsOnT5IF)
{
    Chip chip;
    T4CON = kT32;
    PR4 = 0x00012345;
    T4CONSET = kOn;
    EXPECT_EQ(PR4, 0x00012345u);
    chip.run_until(0x10007);
    EXPECT_EQ(TMR4, 0x10007u);
    chip.run_until(0x12345);
    EXPECT_EQ(IFS0 & (kT4IF | kT5IF), 0u);
    chip.run_until(0x12346);
    EXPECT_EQ(IFS0 & (kT4IF | kT5IF), kT5IF);
    EXPECT_EQ(TMR4, 0u);
}

TEST(TimerB, PairCountsThroughAllThirtyTwoBits)
{
    Chip chip;
    T4CON = kT32 | (1u << 4);  // 1:2, 20 MHz, as the period measurement uses it
    PR4 = 0xFFFFFFFF;
    TMR4 = 0xFFFFFFF0;
    T4CONSET = kOn;
    chip.run_until(2 * 15);
    EXPECT_EQ(TMR4, 0xFFFFFFFFu);
    chip.run_until(2 * 16);
    EXPECT_EQ(TMR4, 0u);
    EXPECT_EQ(IFS0 & (kT4IF | kT5IF), kT5IF);
}

TEST(TimerB, OddTimerOfAPairDoesNotCountOnItsOwn)
{
    Chip chip;
    T4CON = kT32;
    PR5 = 9;
    T5CON = kOn;  // kept, but without effect while paired
    T4CONSET = kOn;
    chip.run_until(1000);
    EXPECT_EQ(IFS0 & kT5IF, 0u);
    EXPECT_EQ(TMR5, 0u);
    EXPECT_EQ(TMR4, 1000u);

    T4CONCLR = kT32;  // split: Timer5 runs on its own from its count
    chip.run_until(1010);
    EXPECT_NE(IFS0 & kT5IF, 0u);
}

// The flag a match raises follows every change of T32, both ways, for either pair.
TEST(TimerB, AMatchRaisesThePairsFlagWhileJoinedAndItsOwnOnceSplit)
{
    for (bool timer2 : {true, false}) {
        Chip chip;
        const std::uint32_t own = timer2 ? kT2IF : kT4IF, pair = timer2 ? kT3IF : kT5IF;
        auto con = [&](std::uint32_t v) { timer2 ? (T2CON = v) : (T4CON = v); };
        auto period = [&](std::uint32_t v) { timer2 ? (PR2 = v) : (PR4 = v); };
        period(99);
        con(kT32 | kOn);
        chip.run_until(100);
        EXPECT_EQ(IFS0 & (own | pair), pair) << timer2;
        IFS0CLR = own | pair;
        con(kOn);  // split: TMR goes on from its count, PR keeps its 16 bits
        chip.run_until(200);
        EXPECT_EQ(IFS0 & (own | pair), own) << timer2;
        IFS0CLR = own | pair;
        con(kT32 | kOn);  // joined again
        chip.run_until(300);
        EXPECT_EQ(IFS0 & (own | pair), pair) << timer2;
    }
}

TEST(TimerB, PeriodWrittenInSixteenBitModeKeepsSixteenBits)
{
    Chip chip;
    PR4 = 0x12345678;
    EXPECT_EQ(PR4, 0x5678u);
}

TEST(TimerB, T4ckCountsRisingEdgesOfALevelSignalOnTheRoutedPin)
{
    Chip chip;
    LevelSignal line;
    chip.ports.set_external(Pin::RB13, &line);
    count_t4ck_edges_on_rb13();

    // Five pulses: rise at 1000 k + 100, fall 300 cycles later.
    std::vector<std::unique_ptr<Event>> events;
    for (int k = 0; k < 5; ++k) {
        const Cycles rise = 1000 * k + 100;
        events.push_back(std::make_unique<Event>(chip.clock, "rise", [&] { line.set(1); }));
        events.back()->schedule_at(rise);
        events.push_back(std::make_unique<Event>(chip.clock, "fall", [&] { line.set(0); }));
        events.back()->schedule_at(rise + 300);
    }
    chip.run_until(99);
    EXPECT_EQ(TMR4, 0u);
    chip.run_until(100);
    EXPECT_EQ(TMR4, 1u);
    chip.run_until(399);
    EXPECT_EQ(TMR4, 1u);  // a falling edge does not count
    chip.run_until(10000);
    EXPECT_EQ(TMR4, 5u);
}

TEST(TimerB, T4ckPrescalerCountsEveryNthEdge)
{
    Chip chip;
    test::SquareWave wave(400, 200, 200);
    chip.ports.set_external(Pin::RB13, &wave);
    count_t4ck_edges_on_rb13(3);  // 1:8
    chip.run_until(200 + 400 * 80 - 1);  // 80 edges (the first at 200)
    EXPECT_EQ(TMR4, 10u);
}

TEST(TimerB, T4ckCountsAPeriodicSignalExactlyOverASecond)
{
    Chip chip;
    test::SquareWave wave(400, 200, 200);  // 100 kHz
    chip.ports.set_external(Pin::RB13, &wave);
    count_t4ck_edges_on_rb13();
    chip.run_until(seconds(1));
    EXPECT_EQ(TMR4, 100000u);
    EXPECT_EQ(chip.clock.fired(), 0u);  // edges are counted, not scheduled
}

TEST(TimerB, T4ckSeesNoEdgesFromAnAnalogPinOrAnUnroutedInput)
{
    test::SquareWave wave(400, 200, 200);
    {
        Chip chip;
        chip.ports.set_external(Pin::RB13, &wave);
        count_t4ck_edges_on_rb13();
        ANSELBSET = 1u << 13;
        chip.run_until(ms(1));
        EXPECT_EQ(TMR4, 0u) << "analog pin";
        ANSELBCLR = 1u << 13;
        chip.run_until(ms(2));
        EXPECT_EQ(TMR4, 100u) << "digital again";
    }
    {
        Chip chip;
        chip.ports.set_external(Pin::RB13, &wave);
        count_t4ck_edges_on_rb13();
        T4CKR = 1;  // RPB6, which this package lacks
        chip.run_until(ms(1));
        EXPECT_EQ(TMR4, 0u) << "routed to no pin";
    }
    {
        Chip chip;
        chip.ports.set_external(Pin::RB2, &wave);
        ANSELBCLR = 1u << 2;
        count_t4ck_edges_on_rb13();
        chip.run_until(ms(1));
        EXPECT_EQ(TMR4, 0u) << "edges on another pin";
    }
}
