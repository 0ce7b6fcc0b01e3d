// Output Compare 1 in PWM mode on Timer2: OC1RS reaches OC1R only at a period boundary.
#include <gtest/gtest.h>

#include "chip.h"
#include "target.h"

using namespace sim;

namespace {

// The board's PWM: Timer2 at 1:1 with PR2 = 7999 (8000 cycles, 5 kHz), OC1 on RB7.
void start_board_pwm(std::uint32_t duty)
{
    T2CON = 0;
    RPB7R = 5;
    OC1CON = 0;
    PR2 = 7999;
    OC1R = duty;
    OC1RS = duty;
    OC1CON = 0x8006;
    T2CONSET = 0x8000;
}

} // namespace

TEST(Oc1, DutyIsOc1rOverThePeriod)
{
    Chip chip;
    start_board_pwm(4000);
    EXPECT_DOUBLE_EQ(chip.oc1.duty(), 0.5);
    EXPECT_DOUBLE_EQ(chip.ports.signal(Pin::RB7).mean_level(), 0.5);
    chip.run_until(8000 * 3 + 3999);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1);
    chip.run_until(8000 * 3 + 4000);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0);
    EXPECT_EQ(chip.ports.next_edge(Pin::RB7, 8000 * 3 + 4000, true), 8000u * 4);
}

TEST(Oc1, NewDutyTakesEffectAtTheNextTimer2PeriodBoundary)
{
    Chip chip;
    start_board_pwm(4000);
    chip.run_until(8000 * 2 + 1000);  // inside the third period
    OC1RS = 2000;
    EXPECT_EQ(OC1R, 4000u);
    chip.run_until(8000 * 3 - 1);
    EXPECT_EQ(OC1R, 4000u);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0);
    chip.run_until(8000 * 3);
    EXPECT_EQ(OC1R, 2000u);
    EXPECT_DOUBLE_EQ(chip.oc1.duty(), 0.25);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1);
    chip.run_until(8000 * 3 + 1999);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 1);
    chip.run_until(8000 * 3 + 2000);
    EXPECT_EQ(chip.ports.level(Pin::RB7), 0);
}

TEST(Oc1, DutyLimitsAreSteadyLevels)
{
    for (std::uint32_t duty : {0u, 8000u, 9000u}) {
        Chip chip;
        start_board_pwm(duty);
        chip.run_until(12345);
        EXPECT_EQ(chip.ports.level(Pin::RB7), duty == 0 ? 0 : 1) << duty;
        EXPECT_EQ(chip.ports.next_edge(Pin::RB7, 12345, true), kNever) << duty;
        EXPECT_DOUBLE_EQ(chip.oc1.duty(), duty == 0 ? 0.0 : 1.0) << duty;
    }
}

// The edges a trace lays out in bulk are those the walk edge by edge finds, from any phase of
// the period, for steady duties, the limits, a prescaled time base and one that does not
// count the internal clock (whose periods are no grid).
TEST(Oc1, TheEdgesInBulkAreTheEdgesFoundOneByOne)
{
    struct Case {
        std::uint32_t duty;
        std::uint32_t t2con;  // ON and the prescaler, or the external clock
    };
    const Case cases[] = {{4000, 0x8000}, {1, 0x8000},    {7999, 0x8000}, {0, 0x8000},
                          {8000, 0x8000}, {3000, 0x8030}, {4000, 0x8002}};
    for (const Case &c : cases) {
        Chip chip;
        start_board_pwm(c.duty);
        T2CON = c.t2con;
        chip.run_until(5000);
        const Signal &pwm = chip.ports.signal(Pin::RB7);
        std::size_t compared = 0;
        for (Cycles from = chip.now(); from < chip.now() + 70'000; from += 997) {
            for (const Cycles span : {Cycles{0}, Cycles{4000}, Cycles{150'000}}) {
                std::vector<WaveformEdge> bulk, walked;
                pwm.append_edges(from, from + span, bulk);
                pwm.Signal::append_edges(from, from + span, walked);
                ASSERT_EQ(bulk.size(), walked.size()) << c.duty << " from " << from;
                for (std::size_t i = 0; i < bulk.size(); ++i) {
                    ASSERT_EQ(bulk[i].time, walked[i].time) << c.duty << " from " << from;
                    ASSERT_EQ(bulk[i].level, walked[i].level) << c.duty << " from " << from;
                }
                compared += bulk.size();
            }
        }
        EXPECT_EQ(compared > 0, c.duty != 0 && c.duty < 8000) << c.duty;
    }
}
