#include <gtest/gtest.h>

#include "board_run.h"

using namespace sim;

namespace {

constexpr std::uint32_t kT1 = 1u << 4, kInt2 = 1u << 13, kT3 = 1u << 14, kT4 = 1u << 19,
                        kT5 = 1u << 24;
constexpr std::uint32_t kCnb = 1u << 14;  // in IEC1

// What the firmware can read back the moment io_initialize returns.
struct AfterBringUp {
    int pin[32] = {};
    std::uint32_t oc1rs = 0, iec0 = 0, iec1 = 0;
    unsigned t3_on = 1, t4_on = 1, t3ip = 0, int2ip = 0, cnip = 0, u1ip = 0;
    double pwm_duty = 0;
};

} // namespace

TEST(BringUp, LeavesRangeZeroSelectedHalfDutyAndTheMeasurementStopped)
{
    Instrument in;
    auto seen = std::make_shared<AfterBringUp>();
    in.chip.power_on([seen] {
        io_initialize();
        Chip &chip = Chip::current();
        for (Pin p : {Pin::RA0, Pin::RA4, Pin::RB0, Pin::RB1, Pin::RB14, Pin::RB15}) {
            seen->pin[static_cast<int>(p)] = chip.ports.level(p);
        }
        seen->pwm_duty = chip.ports.signal(Pin::RB7).mean_level();
        seen->oc1rs = OC1RS;
        seen->iec0 = IEC0;
        seen->iec1 = IEC1;
        seen->t3_on = T3CONbits.ON;
        seen->t4_on = T4CONbits.ON;
        seen->t3ip = IPC3bits.T3IP;
        seen->int2ip = IPC2bits.INT2IP;
        seen->cnip = IPC8bits.CNIP;
        seen->u1ip = IPC8bits.U1IP;
        test::idle_forever();
    });
    in.chip.run_for(ms(300));

    auto level = [&](Pin p) { return seen->pin[static_cast<int>(p)]; };
    EXPECT_EQ(level(Pin::RB0), 0);
    EXPECT_EQ(level(Pin::RB1), 1);
    EXPECT_EQ(level(Pin::RB14), 1);
    EXPECT_EQ(level(Pin::RB15), 1);
    EXPECT_EQ(level(Pin::RA4), 1) << "RA4 is driven high by bring-up";
    EXPECT_EQ(level(Pin::RA0), 1) << "the console line idles high";
    EXPECT_EQ(seen->oc1rs, 4000u);
    EXPECT_DOUBLE_EQ(seen->pwm_duty, 0.5);

    EXPECT_EQ(seen->t3_on, 0u);
    EXPECT_EQ(seen->t4_on, 0u);
    EXPECT_EQ(seen->iec0 & (kT3 | kInt2 | kT4 | kT5), 0u);
    EXPECT_EQ(seen->iec0 & kT1, kT1);
    EXPECT_EQ(seen->iec1 & kCnb, kCnb);
    // The change notice and UART1 share IPC8: each keeps its own level.
    EXPECT_EQ(seen->cnip, 2u);
    EXPECT_EQ(seen->u1ip, 3u);
    EXPECT_EQ(seen->t3ip, 4u);
    EXPECT_EQ(seen->int2ip, 4u);
    EXPECT_TRUE(in.chip.resets().empty());
    EXPECT_TRUE(in.chip.faults().empty()) << in.chip.faults().front().message;
}

TEST(BringUp, RangeLinesComeUpWithoutAGlitchAndRa4FallsOnlyOnceBringUpIsOver)
{
    Instrument in;
    struct Change {
        Cycles at;
        Pin pin;
        int level;
    };
    std::vector<Change> changes;
    for (Pin p : {Pin::RA4, Pin::RB0, Pin::RB1, Pin::RB14, Pin::RB15}) {
        // At time 0 the board attaches its pull-ups; the firmware's changes come after.
        in.chip.ports.on_change(p, [&, p](int before, int after) {
            if (in.chip.now() > 0 && before != after) {
                changes.push_back({in.chip.now(), p, after});
            }
        });
    }
    Cycles first_console_edge = kNever;
    in.chip.ports.on_change(Pin::RA0, [&](int, int after) {
        if (after == 0 && first_console_edge == kNever) {
            first_console_edge = in.chip.now();
        }
    });
    in.power_on();
    ASSERT_TRUE(in.chip.run_until(in.terminal.has_received(1), ms(500)));
    // The display's set-up: every transaction before the banner starts.
    Cycles display_set_up = 0;
    for (const Ssd1306::Transaction &t : in.display.log()) {
        if (t.start < first_console_edge) {
            display_set_up = t.start;
        }
    }
    ASSERT_GT(display_set_up, 0u);

    // The range lines: each one changes at most once, to its final level (pull-ups keep them
    // high until they become outputs, so only RB0 moves).
    for (const Change &c : changes) {
        if (c.pin != Pin::RA4) {
            EXPECT_EQ(c.pin, Pin::RB0) << "a range line glitched";
            EXPECT_EQ(c.level, 0);
        }
    }
    std::vector<Change> ra4;
    for (const Change &c : changes) {
        if (c.pin == Pin::RA4) {
            ra4.push_back(c);
        }
    }
    ASSERT_EQ(ra4.size(), 2u);
    EXPECT_EQ(ra4[0].level, 1);
    EXPECT_EQ(ra4[1].level, 0);
    EXPECT_GT(ra4[1].at, display_set_up) << "RA4 fell before the display was set up";
    EXPECT_LT(ra4[1].at, first_console_edge) << "RA4 falls before the banner goes out";
}
