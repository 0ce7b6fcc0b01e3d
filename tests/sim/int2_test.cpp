// External interrupt 2: edges of the routed pin, with the polarity of INTCON.INT2EP.
#include <gtest/gtest.h>

#include "chip.h"
#include "target.h"
#include "test_signals.h"

using namespace sim;

namespace {
// Bit 13 is INT2's place in IFS0 and in IEC0 alike, so one mask serves the flag and the enable.
constexpr std::uint32_t kINT2IF = 1u << 13;
}

TEST(Int2, EdgesOfThePolaritySetTheFlag)
{
    for (bool rising : {true, false}) {
        Chip chip;
        LevelSignal line;
        chip.ports.set_external(Pin::RB13, &line);
        ANSELB = 0;
        // Selects RB13, the pin the line drives.
        INT2R = 3;
        INTCONbits.INT2EP = rising ? 1 : 0;
        line.set(1);
        EXPECT_EQ((IFS0 & kINT2IF) != 0, rising) << "rise, INT2EP " << rising;
        // Without this clear, a flag left by the rise would hide whether the fall set it.
        IFS0CLR = kINT2IF;
        line.set(0);
        EXPECT_EQ((IFS0 & kINT2IF) != 0, !rising) << "fall, INT2EP " << rising;
    }
}

TEST(Int2, InputRoutedToNoPinSeesNoSignal)
{
    Chip chip;
    LevelSignal line;
    chip.ports.set_external(Pin::RB13, &line);
    ANSELB = 0;
    INTCONbits.INT2EP = 1;
    INT2R = 1;  // RPB6: not on this package
    line.set(1);
    INT2R = 4;  // RB2
    // RB13 now falls and rises again, the edge INT2EP selects, but the input listens to RB2.
    line.set(0);
    line.set(1);
    EXPECT_EQ(IFS0 & kINT2IF, 0u);
}

TEST(Int2, PeriodicSignalSetsTheFlagAtEachRisingEdgeWhileEnabled)
{
    Chip chip;
    // Period 1000, high for 300, first rise at 500: rises at 500, 1500 and 2500, the last fall at
    // 2800.
    test::SquareWave wave(1000, 300, 500);
    chip.ports.set_external(Pin::RB13, &wave);
    ANSELB = 0;
    INT2R = 3;
    INTCONbits.INT2EP = 1;
    IEC0SET = kINT2IF;
    for (Cycles edge : {500u, 1500u, 2500u}) {
        // Stopping one cycle short and then on the edge pins the flag to its exact cycle.
        chip.run_until(edge - 1);
        EXPECT_EQ(IFS0 & kINT2IF, 0u) << edge;
        chip.run_until(edge);
        EXPECT_NE(IFS0 & kINT2IF, 0u) << edge;
        IFS0CLR = kINT2IF;
    }
    // The wave is still high at 2500, so the change of polarity alone must not set the flag.
    INTCONbits.INT2EP = 0;  // falling edges from now on
    chip.run_until(2500 + 300 - 1);
    EXPECT_EQ(IFS0 & kINT2IF, 0u);
    chip.run_until(2500 + 300);
    EXPECT_NE(IFS0 & kINT2IF, 0u);
}
