// The display as text for a terminal: its two text lines, and a picture of the 128 x 32 panel.
//
// A picture packs a block of pixels into each character cell:
//   compact  2 x 4 pixels a cell (Braille patterns): 64 columns, 8 lines, the panel's own
//            proportions, its pixels drawn as dots; with --ascii 2 x 2 (16 lines), since
//            ASCII has no dot patterns
//   full     1 x 2 pixels a cell (half blocks, or ASCII): 128 columns, 16 lines
//   none     no picture, the text lines only
#pragma once

#include <string>
#include <vector>

#include "board/ssd1306.h"

namespace fgsim {

enum class Picture { Compact, Full, None };

// The picture's lines without a frame, each `picture_columns` characters wide; a dark or
// unplugged panel draws as blank. None gives no lines.
std::vector<std::string> picture_rows(const sim::Ssd1306 &display, Picture picture, bool ascii);
int picture_columns(Picture picture);
// The picture in a frame, one string of lines; "" for None.
std::string display_picture(const sim::Ssd1306 &display, Picture picture, bool ascii);
// The text lines, the panel's state when it is not simply on, and the picture.
std::string display_report(const sim::Ssd1306 &display, Picture picture, bool ascii);

// The frame's pieces: corners top left, top right, bottom left, bottom right; the rule; the side.
struct FrameGlyphs {
    const char *top_left, *top_right, *bottom_left, *bottom_right, *rule, *side;
};
const FrameGlyphs &frame_glyphs(bool ascii);

} // namespace fgsim
