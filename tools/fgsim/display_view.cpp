#include "display_view.h"

namespace fgsim {

namespace {
constexpr int kHeight = sim::Ssd1306::kWindowPages * 8;
constexpr int kWidth = sim::Ssd1306::kColumns;

// How a cell of `width` x `height` pixels is drawn: its pixels are numbered row by row from the
// top left, and pixel i lit sets bit i of the glyph's index.
struct CellScheme {
    int width, height;
    std::string (*glyph)(unsigned pixels);
};

std::string half_block(unsigned pixels)
{
    static const char *const kBlocks[4] = {" ", "\u2580", "\u2584", "\u2588"};
    return kBlocks[pixels];
}

std::string half_ascii(unsigned pixels)
{
    static const char *const kAscii[4] = {" ", "'", ".", ":"};
    return kAscii[pixels];
}

// Braille cells number their dots down the left column (1, 2, 3), down the right (4, 5, 6),
// then the bottom row (7 left, 8 right); dot n is bit n - 1 of the offset from U+2800.
std::string braille(unsigned pixels)
{
    static constexpr unsigned kDotBit[8] = {0x01, 0x08, 0x02, 0x10, 0x04, 0x20, 0x40, 0x80};
    unsigned dots = 0;
    for (int i = 0; i < 8; ++i) {
        if (pixels & (1u << i)) {
            dots |= kDotBit[i];
        }
    }
    const unsigned code = 0x2800 + dots;  // U+2800..U+28FF, three bytes of UTF-8
    return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
}

// Quarters: upper left, upper right, lower left, lower right.
std::string quarter_ascii(unsigned pixels)
{
    static constexpr char kQuarters[] = " `'\",[/F.\\]7_LJ#";
    return std::string(1, kQuarters[pixels]);
}

CellScheme scheme(Picture picture, bool ascii)
{
    if (picture == Picture::Compact) {
        return ascii ? CellScheme{2, 2, quarter_ascii} : CellScheme{2, 4, braille};
    }
    return {1, 2, ascii ? half_ascii : half_block};
}

std::string repeated(const char *piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}
} // namespace

const FrameGlyphs &frame_glyphs(bool ascii)
{
    static const FrameGlyphs kAscii{"+", "+", "+", "+", "-", "|"};
    static const FrameGlyphs kLines{"\u250C", "\u2510", "\u2514", "\u2518", "\u2500", "\u2502"};
    return ascii ? kAscii : kLines;
}

int picture_columns(Picture picture)
{
    switch (picture) {
    case Picture::Compact: return kWidth / 2;
    case Picture::Full: return kWidth;
    case Picture::None: break;
    }
    return 0;
}

std::vector<std::string> picture_rows(const sim::Ssd1306 &display, Picture picture, bool ascii)
{
    std::vector<std::string> rows;
    if (picture == Picture::None) {
        return rows;
    }
    const CellScheme cells = scheme(picture, ascii);
    const bool lit = display.plugged_in() && display.panel_lit();
    for (int y = 0; y < kHeight; y += cells.height) {
        std::string row;
        for (int x = 0; x < kWidth; x += cells.width) {
            unsigned pixels = 0;
            for (int i = 0; i < cells.width * cells.height; ++i) {
                if (lit && display.pixel(x + i % cells.width, y + i / cells.width)) {
                    pixels |= 1u << i;
                }
            }
            row += cells.glyph(pixels);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string display_picture(const sim::Ssd1306 &display, Picture picture, bool ascii)
{
    if (picture == Picture::None) {
        return "";
    }
    const FrameGlyphs &f = frame_glyphs(ascii);
    const std::string rule = repeated(f.rule, picture_columns(picture));
    std::string out = f.top_left + rule + f.top_right + "\n";
    for (const std::string &row : picture_rows(display, picture, ascii)) {
        out += f.side + row + f.side + "\n";
    }
    return out + f.bottom_left + rule + f.bottom_right + "\n";
}

std::string display_report(const sim::Ssd1306 &display, Picture picture, bool ascii)
{
    std::string out = "display:\n";
    out += "  row 0: \"" + display.text(0) + "\"\n";
    out += "  row 2: \"" + display.text(2) + "\"\n";
    if (!display.plugged_in()) {
        out += "  (unplugged: the controller's memory as it was left)\n";
    } else if (!display.panel_lit()) {
        out += "  (panel dark: display off or charge pump off)\n";
    }
    return out + display_picture(display, picture, ascii);
}

} // namespace fgsim
