#include "display_view.h"

namespace fgsim {

namespace {
constexpr int kHeight = sim::Ssd1306::kWindowPages * 8;

// Upper and lower pixel of one character cell: neither, upper, lower, both.
constexpr const char *kBlocks[4] = {" ", "\u2580", "\u2584", "\u2588"};
constexpr const char *kAscii[4] = {" ", "'", ".", ":"};
} // namespace

std::string display_picture(const sim::Ssd1306 &display, bool ascii)
{
    const char *const *cells = ascii ? kAscii : kBlocks;
    const std::string edge = ascii ? "-" : "\u2500";
    std::string rule;
    for (int x = 0; x < sim::Ssd1306::kColumns; ++x) {
        rule += edge;
    }
    const std::string side = ascii ? "|" : "\u2502";
    std::string out = (ascii ? "+" : "\u250C") + rule + (ascii ? "+" : "\u2510") + "\n";
    const bool lit = display.plugged_in() && display.panel_lit();
    for (int y = 0; y < kHeight; y += 2) {
        out += side;
        for (int x = 0; x < sim::Ssd1306::kColumns; ++x) {
            const int upper = lit && display.pixel(x, y) ? 1 : 0;
            const int lower = lit && display.pixel(x, y + 1) ? 2 : 0;
            out += cells[upper | lower];
        }
        out += side + "\n";
    }
    out += (ascii ? "+" : "\u2514") + rule + (ascii ? "+" : "\u2518") + "\n";
    return out;
}

std::string display_report(const sim::Ssd1306 &display, bool ascii)
{
    std::string out = "display:\n";
    out += "  row 0: \"" + display.text(0) + "\"\n";
    out += "  row 2: \"" + display.text(2) + "\"\n";
    if (!display.plugged_in()) {
        out += "  (unplugged: the controller's memory as it was left)\n";
    } else if (!display.panel_lit()) {
        out += "  (panel dark: display off or charge pump off)\n";
    }
    return out + display_picture(display, ascii);
}

} // namespace fgsim
