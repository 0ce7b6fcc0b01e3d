// Where the front panel puts its parts: inside the terminal, apart from each other, the console
// below the display at 80 columns and beside it when there is room, and "too small" below 80 x 24.
#include <gtest/gtest.h>

#include "panel_layout.h"

namespace {

bool inside(const fgsim::Area &a, int columns, int lines)
{
    return a.top >= 0 && a.left >= 0 && a.top + a.height <= lines && a.left + a.width <= columns;
}

bool apart(const fgsim::Area &a, const fgsim::Area &b)
{
    return a.height == 0 || b.height == 0 || a.top + a.height <= b.top ||
           b.top + b.height <= a.top || a.left + a.width <= b.left || b.left + b.width <= a.left;
}

TEST(PanelLayout, FitsItsPartsIntoTheTerminal)
{
    using fgsim::Picture;
    const struct {
        int columns, lines;
        Picture asked;
        bool ascii;
        bool fits;
        Picture drawn;
        bool console_beside;
        int console_lines;
    } cases[] = {
        {80, 24, Picture::Compact, false, true, Picture::Compact, false, 11},
        {80, 40, Picture::Compact, false, true, Picture::Compact, false, 27},
        {80, 24, Picture::Full, false, true, Picture::Compact, false, 11},  // too wide for full
        {80, 24, Picture::Compact, true, true, Picture::Compact, false, 3}, // 2 x 2 ASCII
        {80, 24, Picture::None, false, true, Picture::None, false, 21},
        {120, 30, Picture::Compact, false, true, Picture::Compact, true, 28},
        {200, 40, Picture::Full, false, true, Picture::Full, true, 38},
        {79, 24, Picture::Compact, false, false, Picture::Compact, false, 0},
        {80, 23, Picture::None, false, false, Picture::None, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " x " << c.lines << ", picture "
                                        << static_cast<int>(c.asked) << ", ascii " << c.ascii);
        const fgsim::PanelLayout l = fgsim::panel_layout(c.columns, c.lines, c.asked, c.ascii);
        ASSERT_EQ(l.fits, c.fits);
        if (!c.fits) {
            continue;
        }
        EXPECT_EQ(l.picture, c.drawn);
        EXPECT_EQ(l.console.left > 0, c.console_beside);
        EXPECT_EQ(l.console.height, c.console_lines);
        const fgsim::Area parts[] = {l.display, l.rows, l.console, l.status, l.keys};
        for (const fgsim::Area &a : parts) {
            EXPECT_TRUE(inside(a, c.columns, c.lines));
            for (const fgsim::Area &b : parts) {
                EXPECT_TRUE(&a == &b || apart(a, b));
            }
        }
        EXPECT_EQ(l.display.width, c.drawn == Picture::None ? 0 : fgsim::picture_columns(c.drawn) + 2);
    }
}

} // namespace
