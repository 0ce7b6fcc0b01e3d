#include "panel_layout.h"

namespace fgsim {

namespace {
constexpr int kConsoleLeast = 3;        // lines
constexpr int kConsoleBesideLeast = 48; // columns: a console line's stamp and most of its text

int picture_lines(Picture picture, bool ascii)
{
    switch (picture) {
    case Picture::Compact: return ascii ? 16 : 8;
    case Picture::Full: return 16;
    case Picture::None: break;
    }
    return 0;
}
} // namespace

PanelLayout panel_layout(int columns, int lines, Picture picture, bool ascii)
{
    PanelLayout l;
    if (columns < kPanelColumns || lines < kPanelLines) {
        return l;
    }
    if (picture_columns(picture) + 2 > columns) {
        picture = Picture::Compact;
    }
    l.picture = picture;
    if (picture != Picture::None) {
        l.display = {0, 0, picture_lines(picture, ascii) + 2, picture_columns(picture) + 2};
    }
    l.rows = {l.display.height, 0, 1, l.display.width > 0 ? l.display.width : columns};
    l.status = {lines - 2, 0, 1, columns};
    l.keys = {lines - 1, 0, 1, columns};
    const int beside = columns - l.display.width - 1;
    if (picture != Picture::None && beside >= kConsoleBesideLeast) {
        l.console = {0, l.display.width + 1, l.status.top, beside};
    } else {
        const int top = l.rows.top + 1;
        l.console = {top, 0, l.status.top - top, columns};
    }
    l.fits = l.console.height >= kConsoleLeast;
    return l;
}

} // namespace fgsim
