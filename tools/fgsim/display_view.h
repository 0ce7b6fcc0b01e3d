// The display as text for a terminal: its two text lines, and a picture of the 128 x 32 panel
// with two pixel rows per character (Unicode half blocks, or plain ASCII).
#pragma once

#include <string>

#include "board/ssd1306.h"

namespace fgsim {

// 16 lines of 128 characters in a frame; a dark or unplugged panel draws as blank.
std::string display_picture(const sim::Ssd1306 &display, bool ascii);
// The text lines, the panel's state when it is not simply on, and the picture.
std::string display_report(const sim::Ssd1306 &display, bool ascii);

} // namespace fgsim
