// Where the front panel puts its parts on a terminal of a given size: the display (its picture
// in a frame, and a line under it with the two text rows as read back), the console, the status
// line and the keys. 80 x 24 is the least it works in: the compact picture with the console
// below it. More lines give the console more; enough columns put it beside the display.
#pragma once

#include "display_view.h"

namespace fgsim {

constexpr int kPanelColumns = 80, kPanelLines = 24;

struct Area {
    int top = 0, left = 0, height = 0, width = 0;
};

struct PanelLayout {
    bool fits = false;  // false: the terminal is too small, and nothing else is set
    Picture picture = Picture::Compact;  // a picture too wide for the terminal is drawn compact
    Area display;       // the frame around the picture; empty without a picture
    Area rows;          // the text rows, one line
    Area console;
    Area status, keys;  // one line each
};

PanelLayout panel_layout(int columns, int lines, Picture picture, bool ascii);

} // namespace fgsim
