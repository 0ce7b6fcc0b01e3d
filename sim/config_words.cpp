/*
 * Turns the four device configuration words into readable lines, along with the system and
 * peripheral clock rates and the watchdog and JTAG states. decode_config_words() first finds the
 * clock that feeds the PLL, then runs one decoder per word, from DEVCFG3 down to DEVCFG0, all
 * adding to the same Report, so the lines come out in that order. devcfg2() has to run before
 * devcfg1(), because the system clock may be the PLL output it returns.
 */
#include "config_words.h"

#include <cstdio>

#include "../firmware/devcfg.h"

namespace sim {

namespace {

constexpr double kFrcHz = 8e6;
constexpr double kLprcHz = 31.25e3;
constexpr double kSoscHz = 32.768e3;

// These tables are indexed by the raw field code, and each has as many entries as its field has
// codes, so no code can run past the end. The steps are uneven: code 7 means /12 at the PLL input,
// x24 in the multiplier and /256 at the output.
constexpr int kPllInputDivider[8] = {1, 2, 3, 4, 5, 6, 10, 12};
constexpr int kPllMultiplier[8] = {15, 16, 17, 18, 19, 20, 21, 24};
constexpr int kPllOutputDivider[8] = {1, 2, 4, 8, 16, 32, 64, 256};
constexpr int kPbDivider[4] = {1, 2, 4, 8};

const char *const kOscillator[8] = {
    "internal fast RC oscillator (FRC)",
    "FRC with PLL",
    "primary oscillator",
    "primary oscillator with PLL",
    "secondary oscillator",
    "internal low-power RC oscillator",
    "FRC divided by 16",
    "FRC through its postscaler",
};
const char *const kPrimaryMode[4] = {"external clock (EC)", "XT crystal", "HS crystal", "off"};
const char *const kDebugPins[4] = {"reserved code 0", "PGEC3/PGED3", "PGEC2/PGED2",
                                   "PGEC1/PGED1"};

// Takes `width` bits starting at bit `lsb`: field(0x5A00, 8, 3) is 0x5A & 7, which is 2. `width`
// must stay below 32, as shifting 1u by 32 is undefined.
unsigned field(std::uint32_t word, unsigned lsb, unsigned width)
{
    return (word >> lsb) & ((1u << width) - 1u);
}

// %g keeps six significant digits and drops trailing zeros, so 40e6 prints as "40 MHz" and 31250
// as "31.25 kHz".
std::string frequency(double hz)
{
    char text[32];
    if (hz >= 1e6) {
        std::snprintf(text, sizeof text, "%g MHz", hz / 1e6);
    } else if (hz >= 1e3) {
        std::snprintf(text, sizeof text, "%g kHz", hz / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%g Hz", hz);
    }
    return text;
}

std::string on_off(unsigned bit) { return bit ? "on" : "off"; }

struct Report {
    ConfigReport r;
    void line(const char *name, const std::string &setting)
    {
        r.lines.push_back(std::string(name) + ": " + setting);
    }
};

void devcfg3(Report &out, std::uint32_t w)
{
    out.line("FVBUSONIO", field(w, 31, 1) ? "VBUSON pin run by the USB module"
                                           : "VBUSON pin run by the port");
    out.line("FUSBIDIO", field(w, 30, 1) ? "USBID pin run by the USB module"
                                          : "USBID pin run by the port");
    out.line("IOL1WAY", field(w, 29, 1) ? "pin select may be set once only"
                                         : "pin select may be set any number of times");
    out.line("PMDL1WAY", field(w, 28, 1)
                             ? "peripheral module disable may be set once only"
                             : "peripheral module disable may be set any number of times");
    char id[16];
    std::snprintf(id, sizeof id, "0x%04X", field(w, 0, 16));
    out.line("USERID", id);
}

// The PLL's output for an input clock, with a line per divider; the USB PLL likewise.
double devcfg2(Report &out, std::uint32_t w, double pll_source_hz)
{
    // With an 8 MHz source, codes 1, 5 and 1 give 8 / 2 = 4 MHz at the input, x20 = 80 MHz, and /
    // 2 = 40 MHz returned. The FPLLMUL line shows the 80 MHz from before the output divider.
    const int idiv = kPllInputDivider[field(w, 0, 3)];
    const int mul = kPllMultiplier[field(w, 4, 3)];
    const int odiv = kPllOutputDivider[field(w, 16, 3)];
    const double in = pll_source_hz / idiv;
    out.line("FPLLIDIV", "/" + std::to_string(idiv) + " (PLL input " + frequency(in) + ")");
    out.line("FPLLMUL", "x" + std::to_string(mul) + " (PLL output " + frequency(in * mul) + ")");
    out.line("FPLLODIV", "/" + std::to_string(odiv));
    // A set bit means off here. The USB PLL divides the same source with the same divider codes,
    // but its result is only reported and does not affect the returned clock.
    out.line("UPLLEN", field(w, 15, 1) ? "USB PLL off" : "USB PLL on");
    const int uidiv = kPllInputDivider[field(w, 8, 3)];
    out.line("UPLLIDIV", "/" + std::to_string(uidiv) + " (USB PLL input " +
                             frequency(pll_source_hz / uidiv) + ")");
    return in * mul / odiv;
}

// A rate of 0 stands for no clock: a primary oscillator that is off gives 0 directly for code 2,
// and through a PLL output of 0 for code 3. Code 7 is taken as the FRC halved, 4 MHz.
double system_clock(unsigned fnosc, unsigned poscmod, double crystal_hz, double pll_out_hz)
{
    const double primary = poscmod == 3 ? 0 : crystal_hz;
    switch (fnosc) {
    case 0: return kFrcHz;
    case 1: return pll_out_hz;
    case 2: return primary;
    case 3: return pll_out_hz;
    case 4: return kSoscHz;
    case 5: return kLprcHz;
    case 6: return kFrcHz / 16;
    default: return kFrcHz / 2;
    }
}

void devcfg1(Report &out, std::uint32_t w, double sysclk)
{
    out.line("FNOSC", kOscillator[field(w, 0, 3)]);
    out.line("POSCMOD", kPrimaryMode[field(w, 8, 2)]);
    out.line("SYSCLK", sysclk > 0 ? frequency(sysclk) : "no clock");
    const int pbdiv = kPbDivider[field(w, 12, 2)];
    out.r.sysclk_hz = sysclk;
    // A system clock of 40 MHz with divider code 1 gives 20 MHz; with no clock this is 0 as well.
    out.r.pbclk_hz = sysclk / pbdiv;
    out.line("FPBDIV", "/" + std::to_string(pbdiv) + " (PBCLK " + frequency(out.r.pbclk_hz) + ")");
    const unsigned fcksm = field(w, 14, 2);
    // Codes 2 and 3 both mean that switching and the monitor are off.
    out.line("FCKSM", fcksm == 0   ? "clock switching on, fail-safe clock monitor on"
                      : fcksm == 1 ? "clock switching on, fail-safe clock monitor off"
                                   : "clock switching off, fail-safe clock monitor off");
    out.line("IESO", "internal/external switch-over " + on_off(field(w, 7, 1)));
    out.line("FSOSCEN", "secondary oscillator " + on_off(field(w, 5, 1)));
    out.line("OSCIOFNC", field(w, 10, 1) ? "no clock output on OSC2" : "clock output on OSC2");
    out.r.watchdog_on = field(w, 23, 1) != 0;
    out.line("FWDTEN", "watchdog " + on_off(field(w, 23, 1)));
    out.line("WINDIS", field(w, 22, 1) ? "non-window mode" : "window mode");
    // The field is a power of two, so code 10 prints 1:1024; the largest five-bit code, 31, still
    // fits the unsigned shift.
    out.line("WDTPS", "1:" + std::to_string(1u << field(w, 16, 5)));
}

void devcfg0(Report &out, std::uint32_t w)
{
    // Only the upper of the two bits decides: codes 2 and 3 are off, 0 and 1 on.
    out.line("DEBUG", field(w, 0, 2) & 2u ? "debugger off" : "debugger on");
    out.r.jtag_on = field(w, 2, 1) != 0;
    out.line("JTAGEN", "JTAG port " + on_off(field(w, 2, 1)));
    out.line("ICESEL", kDebugPins[field(w, 3, 2)]);
    // The field counts down from all ones, one KB per step: 0x3F protects nothing, 0x3E the first
    // 1 KB, 0x3C the first 3 KB.
    const unsigned pwp = field(w, 10, 6);
    out.line("PWP", pwp == 0x3F ? "program flash not write-protected"
                                : "first " + std::to_string(0x3F - pwp) +
                                      " KB of program flash write-protected");
    out.line("BWP", field(w, 24, 1) ? "boot flash writable" : "boot flash write-protected");
    // Protection is active when the bit is 0, hence the inversion before on_off().
    out.line("CP", "code protection " + on_off(field(w, 28, 1) ^ 1u));
}

} // namespace

ConfigWords firmware_config_words()
{
    // The values are matched by position, so their order must follow that of ConfigWords.
    return {devcfg::DEVCFG0, devcfg::DEVCFG1, devcfg::DEVCFG2, devcfg::DEVCFG3};
}

ConfigReport decode_config_words(const ConfigWords &words, double crystal_hz)
{
    Report out;
    const unsigned fnosc = field(words.devcfg1, 0, 3);
    const unsigned poscmod = field(words.devcfg1, 8, 2);
    const double primary = poscmod == 3 ? 0 : crystal_hz;
    // Only FNOSC code 1 feeds the PLL from the FRC. Codes that bypass the PLL also use the primary
    // oscillator here, so the divider lines are still filled in, showing 0 Hz if that oscillator
    // is off.
    const double pll_source = fnosc == 1 ? kFrcHz : primary;

    devcfg3(out, words.devcfg3);
    const double pll_out = devcfg2(out, words.devcfg2, pll_source);
    devcfg1(out, words.devcfg1, system_clock(fnosc, poscmod, crystal_hz, pll_out));
    devcfg0(out, words.devcfg0);
    return out.r;
}

} // namespace sim
