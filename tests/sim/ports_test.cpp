// Ports A and B: what drives a pin, what PORTx reads, and the change notice of port B.
#include <gtest/gtest.h>

#include "chip.h"
#include "target.h"

using namespace sim;

namespace {
constexpr std::uint32_t kCNBIF = 1u << 14;  // in IFS1
}

TEST(Ports, PinLevelComesFromLatchBoardOrPinSelectOwner)
{
    Chip chip;
    LevelSignal board(1);
    chip.ports.set_external(Pin::RB7, &board);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1) << "input: the board's level";
    LATBCLR = 1u << 7;
    TRISBCLR = 1u << 7;
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0) << "output: the latch";
    RPB7R = 5;  // OC1, not running: low
    TRISBSET = 1u << 7;
    LATBSET = 1u << 7;
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0) << "pin-select output: the peripheral";
    RPB7R = 0;
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1) << "given back: the board again";
}

TEST(Ports, AnalogPinsReadZeroUntilMadeDigital)
{
    Chip chip;
    LevelSignal high(1);
    chip.ports.set_external(Pin::RB13, &high);
    chip.ports.set_external(Pin::RB5, &high);
    EXPECT_EQ(PORTB & ((1u << 13) | (1u << 5)), 1u << 5) << "RB13 is analog after reset";
    ANSELB = 0;
    EXPECT_EQ(PORTB & ((1u << 13) | (1u << 5)), (1u << 13) | (1u << 5));
}

TEST(Ports, AnalogPinStillDrivesAsAnOutput)
{
    Chip chip;
    LATBSET = 1u << 0;
    TRISBCLR = 1u << 0;  // RB0 stays analog
    EXPECT_EQ(chip.ports.level(Pin::RB0), 1);
    EXPECT_EQ(PORTB & 1u, 0u);
}

TEST(Ports, ChangeNoticeOnlyOnEnabledDigitalPinsWhileOn)
{
    Chip chip;
    LevelSignal rb3, rb4;
    chip.ports.set_external(Pin::RB3, &rb3);
    chip.ports.set_external(Pin::RB4, &rb4);
    CNENB = 1u << 3;
    CNCONB = 1u << 15;

    rb3.set(1);  // RB3 is still analog: its input does not change
    EXPECT_EQ(IFS1 & kCNBIF, 0u);
    ANSELB = 0;
    IFS1CLR = kCNBIF;
    CNSTATB = 0;

    rb4.set(1);
    EXPECT_EQ(IFS1 & kCNBIF, 0u) << "RB4 has no change notice";
    EXPECT_EQ(CNSTATB, 0u);

    rb3.set(0);
    EXPECT_NE(IFS1 & kCNBIF, 0u) << "falling edge on RB3";
    EXPECT_EQ(CNSTATB, 1u << 3);

    IFS1CLR = kCNBIF;
    CNCONBCLR = 1u << 15;
    rb3.set(1);
    EXPECT_EQ(IFS1 & kCNBIF, 0u) << "module off";
}
