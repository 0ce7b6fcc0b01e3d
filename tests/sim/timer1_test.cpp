// Timer1 against the chip's rules: the count advances once per `prescale` cycles, runs 0..PR1,
// and the restart after PR1 raises T1IF. Times below are derived from the register values.
#include <gtest/gtest.h>

#include "chip.h"
#include "target.h"

using namespace sim;

namespace {
constexpr std::uint32_t kT1IF = 1u << 4;
}

TEST(Timer1, MatchesEveryPrPlusOneTicksForEachPrescale)
{
    const struct {
        std::uint32_t tckps;
        Cycles prescale;
    } cases[] = {{0, 1}, {1, 8}, {2, 64}, {3, 256}};
    for (const auto &c : cases) {
        Chip chip;
        const std::uint32_t pr = 99;
        PR1 = pr;
        T1CON = 0x8000u | (c.tckps << 4);
        // Counts 0 to PR1 make PR1 + 1 ticks: at prescale 8 that is 100 * 8 = 800 cycles, so cycle
        // 799 still reads 99 and cycle 800 reads 0 with the flag up.
        const Cycles period = (pr + 1) * c.prescale;

        chip.run_until(period - 1);
        EXPECT_EQ(TMR1, pr) << "prescale " << c.prescale;
        EXPECT_EQ(IFS0 & kT1IF, 0u) << "prescale " << c.prescale;
        chip.run_until(period);
        EXPECT_EQ(TMR1, 0u) << "prescale " << c.prescale;
        EXPECT_NE(IFS0 & kT1IF, 0u) << "prescale " << c.prescale;

        // The flag stays set until cleared, so without this the second match could not be told
        // from the first.
        IFS0CLR = kT1IF;
        chip.run_until(2 * period - 1);
        EXPECT_EQ(IFS0 & kT1IF, 0u) << "prescale " << c.prescale;
        chip.run_until(2 * period);
        EXPECT_NE(IFS0 & kT1IF, 0u) << "prescale " << c.prescale;
    }
}

TEST(Timer1, TheFirmwareTickIsOneMillisecond)
{
    Chip chip;
    T1CON = 0x0010;  // 1:8, off
    PR1 = 4999;
    // Sets the ON bit alone and keeps 1:8; 5000 ticks of 8 cycles are 40000 cycles, one
    // millisecond.
    T1CONSET = 0x8000;
    chip.run_until(ms(1) - 1);
    EXPECT_EQ(IFS0 & kT1IF, 0u);
    chip.run_until(ms(1));
    EXPECT_NE(IFS0 & kT1IF, 0u);
}

TEST(Timer1, CountIsExactAfterAVeryLongRun)
{
    Chip chip;
    PR1 = 0xFFFF;
    T1CON = 0x8030;  // 1:256
    // 40000012345 cycles, past 32 bits; the extra 12345 ends the run partway through a tick, and
    // the count expected is 12224.
    const Cycles t = seconds(1000) + 12345;
    chip.run_until(t);
    EXPECT_EQ(TMR1, (t / 256) % 65536);
}

TEST(Timer1, CountWrittenAbovePeriodRunsToTheEndWrapsWithoutMatchThenMatches)
{
    Chip chip;
    PR1 = 99;
    // Already past PR1, so the count meets 99 only after wrapping at 0x10000, 16 ticks on.
    TMR1 = 0xFFF0;
    T1CON = 0x8000;
    chip.run_until(16);  // 0xFFF0 + 16 wraps to 0
    EXPECT_EQ(TMR1, 0u);
    EXPECT_EQ(IFS0 & kT1IF, 0u);
    chip.run_until(16 + 99);
    EXPECT_EQ(TMR1, 99u);
    chip.run_until(16 + 100);
    EXPECT_NE(IFS0 & kT1IF, 0u);
}

TEST(Timer1, StoppedTimerHoldsItsCount)
{
    Chip chip;
    PR1 = 1000;
    T1CON = 0x8000;
    chip.run_until(300);
    T1CONCLR = 0x8000;
    chip.run_until(5000);
    EXPECT_EQ(TMR1, 300u);
    EXPECT_EQ(IFS0 & kT1IF, 0u);
    T1CONSET = 0x8000;
    // 300 ticks held plus 701 more make the 1001 of a full period.
    chip.run_until(5000 + 701);
    EXPECT_NE(IFS0 & kT1IF, 0u);
}

TEST(Timer1, WritingThePeriodKeepsThePrescalerPhase)
{
    Chip chip;
    PR1 = 99;
    T1CON = 0x8010;  // 1:8: ticks at cycles 8, 16, 24, ...
    chip.run_until(12);
    // Written halfway between the ticks at 8 and 16; a restarted prescaler would put the next tick
    // at 20.
    PR1 = 49;
    chip.run_until(15);
    EXPECT_EQ(TMR1, 1u);
    chip.run_until(16);
    EXPECT_EQ(TMR1, 2u);
}
