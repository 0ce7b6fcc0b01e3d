// The chip's configuration words DEVCFG0..DEVCFG3 read back as the settings they make: the
// oscillator and the clock chain with the frequencies it gives from the board's crystal, the
// watchdog, code protection, the debug port and the pin-control settings, one text line each.
//
// The virtual chip runs at a fixed 40 MHz whatever the words say; this report is how a user
// checks that the words the firmware image carries give the clock the model assumes. The
// decoding works on the raw word values by the chip's field positions, not on the table the
// words were composed from, so a field placed wrongly there shows up here.
//
// Not decoded: the FRC postscaler of the FRCDIV oscillator (taken at its reset value, 1:2), the
// watchdog window size beyond its code, and every reserved bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The board's crystal on the primary oscillator.
inline constexpr double kCrystalHz = 20e6;

struct ConfigWords {
    std::uint32_t devcfg0, devcfg1, devcfg2, devcfg3;
};

// The four words as the firmware image carries them.
ConfigWords firmware_config_words();

struct ConfigReport {
    double sysclk_hz = 0;   // 0 when the chosen oscillator has no clock (primary one off)
    double pbclk_hz = 0;
    bool watchdog_on = false;
    bool jtag_on = false;
    std::vector<std::string> lines;  // "FIELD: setting", in word order DEVCFG3..DEVCFG0
};

// The settings of `words` with `crystal_hz` on the primary oscillator.
ConfigReport decode_config_words(const ConfigWords &words, double crystal_hz = kCrystalHz);

} // namespace sim
