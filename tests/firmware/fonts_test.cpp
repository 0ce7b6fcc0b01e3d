// Stored contents of the two text fonts: the sample glyphs, the codes that
// differ between the fonts, that every cell can be told apart, and where the
// glyphs sit in their cells.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

// Both headers in one translation unit, inside a namespace: the tables here
// are this test's own copies, so the test also links next to the display
// driver, which defines the global tables.
namespace stored {
#include "font8x8.h"
#include "font8x16.h"
}

// A second copy of the 8x16 table, this time in an unnamed namespace. The
// include guard would skip a second inclusion in this file, so lift it.
#ifndef FONT8X16_H
#error "font8x16.h no longer guards itself with FONT8X16_H"
#endif
#undef FONT8X16_H
namespace {
namespace copy {
#include "font8x16.h"
}
}

using stored::font8x16;
using stored::font8x8;

namespace {

// The picture helpers are usable in constant expressions (the tables depend
// on that to be constant-initialised) and put the leftmost pixel in bit 7.
static_assert(stored::font8x8_row("X......X") == 0x81);
static_assert(stored::font8x8_row(".XX.X...") == 0x68);
static_assert(stored::font8x16_row("X.......") == 0x80);
static_assert(stored::font8x16_row(".......X") == 0x01);

struct Font {
    const char *name;
    int height;
    const unsigned char *cells;

    const unsigned char *glyph(int code) const
    {
        return cells + (code - 0x20) * height;
    }
};

const Font kFont8x8 = {"8x8", 8, &font8x8[0][0]};
const Font kFont8x16 = {"8x16", 16, &font8x16[0][0]};

// Bit r set when pixel row r has a lit pixel.
unsigned rows_used(const Font &f, int code)
{
    const unsigned char *g = f.glyph(code);
    unsigned rows = 0;
    for (int r = 0; r < f.height; r++) {
        if (g[r] != 0) {
            rows |= 1u << r;
        }
    }
    return rows;
}

// Stored-layout bits of the columns with a lit pixel (bit 7 = column 0).
unsigned columns_used(const Font &f, int code)
{
    const unsigned char *g = f.glyph(code);
    unsigned cols = 0;
    for (int r = 0; r < f.height; r++) {
        cols |= g[r];
    }
    return cols;
}

unsigned row_span(int first, int last)
{
    return ((1u << (last + 1)) - 1) & ~((1u << first) - 1);
}

std::string code_name(int code)
{
    char s[16];
    std::snprintf(s, sizeof s, "0x%02X '%c'", code, code);
    return s;
}

constexpr unsigned kColumn7 = 0x01;
constexpr unsigned kColumns0to6 = 0xFE;

const char kDigitsAndCapitals[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char kDescenders[] = "gjpqy";

TEST(FontSamples, StoredBytesMatchTheReferenceGlyphs)
{
    struct Sample {
        const Font &font;
        int code;
        unsigned char bytes[16];
    };
    const Sample samples[] = {
        {kFont8x8, 0x20, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {kFont8x8, 0x21, {0x30, 0x78, 0x78, 0x30, 0x30, 0x00, 0x30, 0x00}},
        {kFont8x8, 0x30, {0x7C, 0xC6, 0xC6, 0xD6, 0xC6, 0xC6, 0x7C, 0x00}},
        {kFont8x8, 0x41, {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
        {kFont8x16, 0x20, {0}},
        {kFont8x16, 0x30, {0x00, 0x18, 0x24, 0x24, 0x42, 0x42, 0x42, 0x42,
                           0x42, 0x42, 0x42, 0x24, 0x24, 0x18, 0x00, 0x00}},
        {kFont8x16, 0x41, {0x00, 0x10, 0x10, 0x28, 0x28, 0x28, 0x44, 0x44,
                           0x44, 0x7C, 0x82, 0x82, 0x82, 0x82, 0x00, 0x00}},
        {kFont8x16, 0x5C, {0x82, 0x82, 0x44, 0x44, 0x44, 0x28, 0x28, 0xFE,
                           0x10, 0xFE, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00}},
    };
    for (const Sample &s : samples) {
        SCOPED_TRACE(std::string(s.font.name) + " " + code_name(s.code));
        const unsigned char *g = s.font.glyph(s.code);
        for (int r = 0; r < s.font.height; r++) {
            EXPECT_EQ(g[r], s.bytes[r]) << "row " << r;
        }
    }
}

TEST(FontSymbols, DelIsASolidBlockInBothFonts)
{
    for (const Font *f : {&kFont8x8, &kFont8x16}) {
        SCOPED_TRACE(f->name);
        const unsigned char *g = f->glyph(0x7F);
        for (int r = 0; r < f->height; r++) {
            EXPECT_EQ(g[r], 0xFF) << "row " << r;
        }
    }
}

TEST(FontSymbols, TallFontHasOverlineAtTilde)
{
    const unsigned char *g = kFont8x16.glyph(0x7E);
    EXPECT_EQ(g[0], 0xFF);
    for (int r = 1; r < 16; r++) {
        EXPECT_EQ(g[r], 0x00) << "row " << r;
    }
}

TEST(FontSymbols, SmallFontHasAsciiBackslashAndTilde)
{
    // The backslash is the slash mirrored about column 3 (column c of one is
    // column 6 - c of the other, so stored bit b becomes bit 8 - b).
    const unsigned char *slash = kFont8x8.glyph('/');
    const unsigned char *backslash = kFont8x8.glyph('\\');
    for (int r = 0; r < 8; r++) {
        unsigned mirrored = 0;
        for (int bit = 0; bit < 8; bit++) {
            if (slash[r] & (1u << bit)) {
                mirrored |= 1u << (8 - bit);
            }
        }
        EXPECT_EQ(backslash[r], mirrored) << "row " << r;
    }

    // The tilde is a wave high in the cell, not a bar.
    const unsigned char *tilde = kFont8x8.glyph('~');
    EXPECT_EQ(rows_used(kFont8x8, '~') & ~row_span(0, 2), 0u);
    EXPECT_GE(std::popcount(rows_used(kFont8x8, '~')), 2);
    for (int r = 0; r < 8; r++) {
        EXPECT_NE(tilde[r], 0xFF) << "row " << r;
    }
}

TEST(FontCells, EveryCodeHasItsOwnCellAndOnlySpaceIsBlank)
{
    for (const Font *f : {&kFont8x8, &kFont8x16}) {
        SCOPED_TRACE(f->name);
        for (int a = 0x20; a <= 0x7F; a++) {
            if (a != ' ') {
                EXPECT_NE(rows_used(*f, a), 0u) << code_name(a) << " is blank";
            }
            for (int b = a + 1; b <= 0x7F; b++) {
                std::size_t n = static_cast<std::size_t>(f->height);
                EXPECT_NE(std::memcmp(f->glyph(a), f->glyph(b), n), 0)
                    << code_name(a) << " and " << code_name(b) << " are equal";
            }
        }
    }
}

TEST(FontPlacement, DigitsAndCapitalsFillTheCapitalHeight)
{
    // 8x8: rows 0..6 exactly; 8x16: rows 1..13 exactly. Touching both ends
    // keeps the top line and the baseline the same for all of them.
    const struct {
        const Font &font;
        int top;
        int baseline;
    } cases[] = {
        {kFont8x8, 0, 6},
        {kFont8x16, 1, 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.font.name);
        for (const char *p = kDigitsAndCapitals; *p != '\0'; p++) {
            unsigned rows = rows_used(c.font, *p);
            EXPECT_EQ(rows & ~row_span(c.top, c.baseline), 0u)
                << code_name(*p) << " leaves the capital height";
            EXPECT_TRUE(rows & (1u << c.top)) << code_name(*p) << " misses the top line";
            EXPECT_TRUE(rows & (1u << c.baseline)) << code_name(*p) << " misses the baseline";
        }
    }
}

TEST(FontPlacement, LettersAndDigitsLeaveColumn7Blank)
{
    for (const Font *f : {&kFont8x8, &kFont8x16}) {
        SCOPED_TRACE(f->name);
        for (const char *set : {kLetters, "0123456789"}) {
            for (const char *p = set; *p != '\0'; p++) {
                EXPECT_EQ(columns_used(*f, *p) & kColumn7, 0u) << code_name(*p);
                EXPECT_NE(columns_used(*f, *p) & kColumns0to6, 0u) << code_name(*p);
            }
        }
    }
}

TEST(FontPlacement, OnlyDescendersGoBelowTheBaseline)
{
    // Lowercase letters stand on the baseline (8x8 row 6, 8x16 row 13); those
    // with a descender reach into the rows below it, the others never do.
    const struct {
        const Font &font;
        int baseline;
        unsigned below;
    } cases[] = {
        {kFont8x8, 6, row_span(7, 7)},
        {kFont8x16, 13, row_span(14, 15)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.font.name);
        for (int ch = 'a'; ch <= 'z'; ch++) {
            unsigned rows = rows_used(c.font, ch);
            if (std::strchr(kDescenders, ch) != nullptr) {
                EXPECT_NE(rows & c.below, 0u) << code_name(ch) << " has no descender";
            } else {
                EXPECT_EQ(rows & c.below, 0u) << code_name(ch) << " drops below the baseline";
                EXPECT_TRUE(rows & (1u << c.baseline)) << code_name(ch) << " floats above the baseline";
            }
        }
    }
}

TEST(FontPlacement, PunctuationThatHangsUsesTheRowsBelowTheBaseline)
{
    // 8x8: comma, semicolon and underscore use row 7.
    for (int ch : {',', ';', '_'}) {
        EXPECT_TRUE(rows_used(kFont8x8, ch) & (1u << 7)) << code_name(ch);
    }
    EXPECT_EQ(rows_used(kFont8x8, '_'), 1u << 7);

    // 8x16: brackets run down into rows 14-15, and so do comma and semicolon.
    for (int ch : {'(', ')', '[', ']', '{', '}', ',', ';'}) {
        EXPECT_NE(rows_used(kFont8x16, ch) & row_span(14, 15), 0u) << code_name(ch);
    }
}

TEST(FontHeaders, NamespacedCopyIsSeparateStorageWithTheSameBytes)
{
    ASSERT_NE(&copy::font8x16[0][0], &font8x16[0][0]);
    EXPECT_EQ(std::memcmp(copy::font8x16, font8x16, sizeof font8x16), 0);

    // Rewriting one table, as the start-up rotation does, leaves the other.
    unsigned char saved = copy::font8x16[0x21][5];
    copy::font8x16[0x21][5] = static_cast<unsigned char>(~saved);
    EXPECT_EQ(font8x16[0x21][5], saved);
    copy::font8x16[0x21][5] = saved;
}

} // namespace
