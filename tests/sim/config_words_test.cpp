/*
 * Checks how configuration words are decoded into clock rates, flags and readable lines. One test
 * decodes the firmware's own words and expects the clock rate the simulation runs on. The other
 * alters one setting at a time in those same words, so a failure points at the decoding of that
 * setting.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "config_words.h"
#include "virtual_time.h"

using namespace sim;

namespace {

// Compares whole lines, so a change of wording, spacing or number format in the report fails the
// test.
bool has_line(const ConfigReport &r, const std::string &line)
{
    return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

} // namespace

TEST(ConfigWords, TheImageWordsGiveTheVirtualChipsClockWithTheWatchdogOff)
{
    const ConfigReport r = decode_config_words(firmware_config_words());
    EXPECT_EQ(r.sysclk_hz, static_cast<double>(kSysclkHz));
    EXPECT_EQ(r.pbclk_hz, static_cast<double>(kSysclkHz));
    EXPECT_FALSE(r.watchdog_on);
    EXPECT_FALSE(r.jtag_on);
    for (const char *line : {"FNOSC: primary oscillator with PLL", "POSCMOD: HS crystal",
                             "FPLLIDIV: /5 (PLL input 4 MHz)", "FPLLMUL: x20 (PLL output 80 MHz)",
                             "FPLLODIV: /2", "SYSCLK: 40 MHz", "FPBDIV: /1 (PBCLK 40 MHz)",
                             "FWDTEN: watchdog off", "WDTPS: 1:1", "ICESEL: PGEC1/PGED1",
                             "JTAGEN: JTAG port off", "DEBUG: debugger off",
                             "IOL1WAY: pin select may be set any number of times",
                             "CP: code protection off", "USERID: 0xFFFF"}) {
        EXPECT_TRUE(has_line(r, line)) << line;
    }
}

TEST(ConfigWords, ClockFollowsTheOscillatorAndDividerFields)
{
    struct Case {
        const char *what;
        std::uint32_t devcfg1, devcfg2;
        double sysclk, pbclk;
        bool watchdog;
    };
    const ConfigWords image = firmware_config_words();
    const std::uint32_t pb_div_2 = (image.devcfg1 & ~0x3000u) | 0x1000u;
    // The PLL input stays at 4 MHz, so x24 gives 96 MHz and /4 leaves 24 MHz. Both fields are
    // cleared first, or their old bits would mix into the new values.
    const std::uint32_t mul_24_div_4 = (image.devcfg2 & ~0x70070u) | 0x20070u;
    const std::uint32_t frc = image.devcfg1 & ~0x7u;
    // With its source switched off the chip has no clock, so the case expects 0 Hz for both rates.
    const std::uint32_t primary_off = (image.devcfg1 & ~0x7u) | 0x302u;
    const std::uint32_t watchdog_on = image.devcfg1 | (1u << 23);
    for (const Case c : {Case{"PBCLK /2", pb_div_2, image.devcfg2, 40e6, 20e6, false},
                         Case{"PLL x24 /4", image.devcfg1, mul_24_div_4, 24e6, 24e6, false},
                         Case{"FRC", frc, image.devcfg2, 8e6, 8e6, false},
                         Case{"primary oscillator off", primary_off, image.devcfg2, 0, 0, false},
                         Case{"watchdog on", watchdog_on, image.devcfg2, 40e6, 40e6, true}}) {
        const ConfigReport r =
            decode_config_words({image.devcfg0, c.devcfg1, c.devcfg2, image.devcfg3});
        EXPECT_EQ(r.sysclk_hz, c.sysclk) << c.what;
        EXPECT_EQ(r.pbclk_hz, c.pbclk) << c.what;
        EXPECT_EQ(r.watchdog_on, c.watchdog) << c.what;
    }
}
