// Peripheral pin select: input codes of group 3 and the outputs on RPA0 and RPB7.
#include <gtest/gtest.h>

#include "chip.h"
#include "target.h"

using namespace sim;

TEST(Pps, InputCodesSelectTheChipsPins)
{
    // One table serves all three inputs because they share group 3's codes; nullopt marks a code
    // that selects no pin.
    const struct {
        std::uint32_t code;
        std::optional<Pin> pin;
    } cases[] = {{0, Pin::RA2}, {1, std::nullopt}, {2, Pin::RA4},      {3, Pin::RB13},
                 {4, Pin::RB2}, {5, std::nullopt}, {15, std::nullopt}};
    for (const auto &c : cases) {
        Chip chip;
        INT2R = c.code;
        T4CKR = c.code;
        U1RXR = c.code;
        for (PpsInput input : {PpsInput::INT2, PpsInput::T4CK, PpsInput::U1RX}) {
            EXPECT_EQ(chip.pps.input_pin(input), c.pin) << "code " << c.code;
        }
    }
}

TEST(Pps, Rpb7rFiveTakesRb7ForOc1)
{
    Chip chip;
    PR2 = 99;
    OC1R = 25;
    OC1CON = 0x8006;  // PWM on Timer2
    T2CON = 0x8000;
    // Compares the signal's identity, not its level: OC1 already runs here, yet it does not own
    // RB7 until RPB7R selects it.
    EXPECT_NE(&chip.ports.signal(Pin::RB7), static_cast<const Signal *>(&chip.oc1)) << "not routed";

    RPB7R = 5;
    EXPECT_EQ(&chip.ports.signal(Pin::RB7), static_cast<const Signal *>(&chip.oc1));
    // Timer2 counts 0 to 99 and the output is high while the count is below OC1R = 25, so cycle 24
    // is the last high one and 25 the first low.
    chip.run_until(24);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1);
    chip.run_until(25);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0);

    // Code 0 releases the pin even though OC1 is still running.
    RPB7R = 0;
    EXPECT_NE(&chip.ports.signal(Pin::RB7), static_cast<const Signal *>(&chip.oc1));
}
