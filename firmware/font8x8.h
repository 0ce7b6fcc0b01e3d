// 8x8 text font, codes 0x20..0x7F; glyph g is code 0x20 + g.
//
// Stored layout: byte r of a glyph is pixel row r, top row first; bit 7 is
// the leftmost pixel, bit 0 the rightmost. Capitals and digits sit in rows
// 0..6 and columns 0..6; row 7 takes the descenders of g j p q y , ; and the
// underscore. Column 7 is left blank so that adjacent cells stay apart.
// Strokes are two pixels wide.
//
// The table is writable on purpose: oled_init rotates it in place, once per
// start, into the column layout of the display RAM. Its initialiser is a
// compile-time constant, so it lives in initialised data and nothing runs to
// build it.
//
// This header defines the table, so exactly one translation unit includes it
// at global scope. It includes nothing itself and may also be included inside
// a namespace to get a separate copy of the stored bytes.

#ifndef FONT8X8_H
#define FONT8X8_H

// constinit turns a table that would need run-time initialisation into a
// compile error. Compilers before C++20 lack it and check only row lengths.
#if defined(__cpp_constinit)
#define FONT8X8_CONSTINIT constinit
#else
#define FONT8X8_CONSTINIT
#endif

// Reached for a picture-row character other than '.' or 'X'. Not being
// constexpr, it keeps such a row out of constant initialisation.
inline void font8x8_row_takes_only_dots_and_Xs(void)
{
}

// One picture row, leftmost pixel first: '.' is dark, 'X' is lit.
template <decltype(sizeof 0) N>
constexpr unsigned char font8x8_row(const char (&row)[N])
{
    // A string literal's type counts its terminating NUL, so eight picture characters arrive as an
    // array of 9, and N is deduced from the literal itself. A row typed one pixel short has N == 8
    // and stops the build here, whatever the language version, since this check does not depend on
    // constinit. Without it, a row with too many characters would compile and silently lose its
    // right-hand end, because the loop below looks at eight characters whatever N is, and a row
    // that is too short would be indexed past its end.
    static_assert(N == 9, "a font8x8 picture row is exactly 8 characters");
    // Starting from zero matters because the loop only shifts and ORs into this value. It is an
    // unsigned int, wider than the byte it will become, so the shifts work on an unsigned type
    // with no sign bit to disturb. After eight passes at most the low eight bits can be set, so
    // the value stays within 0..255.
    unsigned int bits = 0;
    // The bound is the number of pixels, not N: index 8 holds the literal's NUL, which is neither
    // '.' nor 'X'. Going one further would send even a well-drawn row into the check below, and
    // would shift the leftmost pixel up into bit 8, where the final cast drops it.
    for (int i = 0; i < 8; i++) {
        // The packing step below asks only whether a character is 'X', so on its own it would take
        // a lower-case 'x', a space or a letter O for a dark pixel, and a typing slip would show
        // only as a hole in the glyph. This test catches such characters before they are packed.
        if (row[i] != '.' && row[i] != 'X') {
            // A constexpr function may contain a call to a function that is not constexpr, as long
            // as constant evaluation never reaches it. Rows made only of dots and Xs skip this
            // branch and stay constants. A stray character reaches the call, the row stops being a
            // constant expression, and constinit on the table turns that into a compile error, in
            // which the long function name can serve as the explanation. Where constinit is not
            // available, the call returns having done nothing and the character is packed as a
            // dark pixel. Making the called function constexpr would disable the check.
            font8x8_row_takes_only_dots_and_Xs();
        }
        // Each pass moves the pixels gathered so far one bit to the left and puts the new one in
        // bit 0, so the first character has been moved seven times by the end and lands in bit 7.
        // For "..XX...." the value runs 0, 0, 1, 3, 6, 12, 24, 48, which gives 0x30: bits 5 and 4,
        // the third and fourth pixels from the left. For "XX..XX.." it runs 1, 3, 6, 12, 25, 51,
        // 102, 204, which gives 0xCC. Shifting the other way, or walking the row from its end,
        // would mirror every glyph.
        bits = (bits << 1) | (row[i] == 'X' ? 1u : 0u);
    }
    // The cast loses nothing, since eight passes leave at most 0xFF, the value of the full row
    // "XXXXXXXX" used by the underscore and the solid block. Because the function returns unsigned
    // char, the type of the table's elements, its results can stand inside the braces of the table
    // without a narrowing conversion.
    return static_cast<unsigned char>(bits);
}

// Position alone decides which code a glyph belongs to; the labels above the glyphs are not
// checked. The 96 entries cover 0x20 to 0x7F, 768 bytes in all. 'A' is 0x41, so it is entry 0x41 -
// 0x20 = 33, and its row 2, "XX..XX..", is font8x8[33][2] == 0xCC as stored. The index is not
// guarded: a code outside that range must be dealt with before the subtraction. A 97th glyph fails
// to compile, but a missing glyph or row does not: later ones move up and the end is filled with
// zeros. The underscore and 0x7F also light column 7, so they join their neighbours.
FONT8X8_CONSTINIT unsigned char font8x8[96][8] = {
    // 0x20 space
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x21 '!'
    {
        font8x8_row("..XX...."),
        font8x8_row(".XXXX..."),
        font8x8_row(".XXXX..."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x22 '"'
    {
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX.XX.."),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x23 '#'
    {
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XXXXXXX."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XXXXXXX."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX.XX.."),
        font8x8_row("........"),
    },
    // 0x24 '$'
    {
        font8x8_row("..XX...."),
        font8x8_row(".XXXXX.."),
        font8x8_row("XX......"),
        font8x8_row(".XXXX..."),
        font8x8_row("....XX.."),
        font8x8_row("XXXXX..."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x25 '%'
    {
        font8x8_row("........"),
        font8x8_row("XX...XX."),
        font8x8_row("XX..XX.."),
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row(".XX..XX."),
        font8x8_row("XX...XX."),
        font8x8_row("........"),
    },
    // 0x26 '&'
    {
        font8x8_row("..XXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row("..XXX..."),
        font8x8_row(".XXX.XX."),
        font8x8_row("XX.XXX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXX.XX."),
        font8x8_row("........"),
    },
    // 0x27 apostrophe
    {
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row("XX......"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x28 '('
    {
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row("..XX...."),
        font8x8_row("...XX..."),
        font8x8_row("........"),
    },
    // 0x29 ')'
    {
        font8x8_row(".XX....."),
        font8x8_row("..XX...."),
        font8x8_row("...XX..."),
        font8x8_row("...XX..."),
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row(".XX....."),
        font8x8_row("........"),
    },
    // 0x2A '*'
    {
        font8x8_row("........"),
        font8x8_row(".XX.XX.."),
        font8x8_row("..XXX..."),
        font8x8_row("XXXXXXX."),
        font8x8_row("..XXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x2B '+'
    {
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("XXXXXX.."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x2C ','
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row(".XX....."),
    },
    // 0x2D '-'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XXXXXX.."),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x2E '.'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x2F '/'
    {
        font8x8_row(".....XX."),
        font8x8_row("....XX.."),
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row(".XX....."),
        font8x8_row("XX......"),
        font8x8_row("X......."),
        font8x8_row("........"),
    },
    // 0x30 '0'
    {
        font8x8_row(".XXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row("XX.X.XX."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row("........"),
    },
    // 0x31 '1'
    {
        font8x8_row("..XX...."),
        font8x8_row(".XXX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("XXXXXX.."),
        font8x8_row("........"),
    },
    // 0x32 '2'
    {
        font8x8_row(".XXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row(".....XX."),
        font8x8_row("...XXX.."),
        font8x8_row(".XXX...."),
        font8x8_row("XX......"),
        font8x8_row("XXXXXXX."),
        font8x8_row("........"),
    },
    // 0x33 '3'
    {
        font8x8_row(".XXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row(".....XX."),
        font8x8_row("..XXXX.."),
        font8x8_row(".....XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row("........"),
    },
    // 0x34 '4'
    {
        font8x8_row("...XXX.."),
        font8x8_row("..XXXX.."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XXXXXXX."),
        font8x8_row("....XX.."),
        font8x8_row("....XX.."),
        font8x8_row("........"),
    },
    // 0x35 '5'
    {
        font8x8_row("XXXXXXX."),
        font8x8_row("XX......"),
        font8x8_row("XXXXXX.."),
        font8x8_row(".....XX."),
        font8x8_row(".....XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row("........"),
    },
    // 0x36 '6'
    {
        font8x8_row("..XXXX.."),
        font8x8_row(".XX....."),
        font8x8_row("XX......"),
        font8x8_row("XXXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row("........"),
    },
    // 0x37 '7'
    {
        font8x8_row("XXXXXXX."),
        font8x8_row(".....XX."),
        font8x8_row("....XX.."),
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x38 '8'
    {
        font8x8_row(".XXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row("........"),
    },
    // 0x39 '9'
    {
        font8x8_row(".XXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XXXXXX."),
        font8x8_row(".....XX."),
        font8x8_row("....XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x3A ':'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x3B ';'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row(".XX....."),
    },
    // 0x3C '<'
    {
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row(".XX....."),
        font8x8_row("XX......"),
        font8x8_row(".XX....."),
        font8x8_row("..XX...."),
        font8x8_row("...XX..."),
        font8x8_row("........"),
    },
    // 0x3D '='
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XXXXXX.."),
        font8x8_row("........"),
        font8x8_row("XXXXXX.."),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x3E '>'
    {
        font8x8_row("XX......"),
        font8x8_row(".XX....."),
        font8x8_row("..XX...."),
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row(".XX....."),
        font8x8_row("XX......"),
        font8x8_row("........"),
    },
    // 0x3F '?'
    {
        font8x8_row(".XXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("....XX.."),
        font8x8_row("...XX..."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x40 '@'
    {
        font8x8_row(".XXXXX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX.XXXX."),
        font8x8_row("XX.XXXX."),
        font8x8_row("XX.XXX.."),
        font8x8_row("XX......"),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x41 'A'
    {
        font8x8_row("..XX...."),
        font8x8_row(".XXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XXXXXX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("........"),
    },
    // 0x42 'B'
    {
        font8x8_row("XXXXXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row("XXXXXX.."),
        font8x8_row("........"),
    },
    // 0x43 'C'
    {
        font8x8_row("..XXXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row("XX......"),
        font8x8_row("XX......"),
        font8x8_row("XX......"),
        font8x8_row(".XX..XX."),
        font8x8_row("..XXXX.."),
        font8x8_row("........"),
    },
    // 0x44 'D'
    {
        font8x8_row("XXXXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XXXXX..."),
        font8x8_row("........"),
    },
    // 0x45 'E'
    {
        font8x8_row("XXXXXXX."),
        font8x8_row(".XX...X."),
        font8x8_row(".XX.X..."),
        font8x8_row(".XXXX..."),
        font8x8_row(".XX.X..."),
        font8x8_row(".XX...X."),
        font8x8_row("XXXXXXX."),
        font8x8_row("........"),
    },
    // 0x46 'F'
    {
        font8x8_row("XXXXXXX."),
        font8x8_row(".XX...X."),
        font8x8_row(".XX.X..."),
        font8x8_row(".XXXX..."),
        font8x8_row(".XX.X..."),
        font8x8_row(".XX....."),
        font8x8_row("XXXX...."),
        font8x8_row("........"),
    },
    // 0x47 'G'
    {
        font8x8_row("..XXXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row("XX......"),
        font8x8_row("XX......"),
        font8x8_row("XX..XXX."),
        font8x8_row(".XX..XX."),
        font8x8_row("..XXXXX."),
        font8x8_row("........"),
    },
    // 0x48 'H'
    {
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XXXXXX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("........"),
    },
    // 0x49 'I'
    {
        font8x8_row(".XXXX..."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x4A 'J'
    {
        font8x8_row("...XXXX."),
        font8x8_row("....XX.."),
        font8x8_row("....XX.."),
        font8x8_row("....XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x4B 'K'
    {
        font8x8_row("XXX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX..XX."),
        font8x8_row("XXX..XX."),
        font8x8_row("........"),
    },
    // 0x4C 'L'
    {
        font8x8_row("XXXX...."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX...X."),
        font8x8_row(".XX..XX."),
        font8x8_row("XXXXXXX."),
        font8x8_row("........"),
    },
    // 0x4D 'M'
    {
        font8x8_row("XX...XX."),
        font8x8_row("XXX.XXX."),
        font8x8_row("XXXXXXX."),
        font8x8_row("XXXXXXX."),
        font8x8_row("XX.X.XX."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row("........"),
    },
    // 0x4E 'N'
    {
        font8x8_row("XX...XX."),
        font8x8_row("XXX..XX."),
        font8x8_row("XXXX.XX."),
        font8x8_row("XX.XXXX."),
        font8x8_row("XX..XXX."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row("........"),
    },
    // 0x4F 'O'
    {
        font8x8_row("..XXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XX.XX.."),
        font8x8_row("..XXX..."),
        font8x8_row("........"),
    },
    // 0x50 'P'
    {
        font8x8_row("XXXXXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row("XXXX...."),
        font8x8_row("........"),
    },
    // 0x51 'Q'
    {
        font8x8_row(".XXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX.XXX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("...XXX.."),
        font8x8_row("........"),
    },
    // 0x52 'R'
    {
        font8x8_row("XXXXXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX..XX."),
        font8x8_row("XXX..XX."),
        font8x8_row("........"),
    },
    // 0x53 'S'
    {
        font8x8_row(".XXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("XXX....."),
        font8x8_row(".XXX...."),
        font8x8_row("...XXX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x54 'T'
    {
        font8x8_row("XXXXXX.."),
        font8x8_row("X.XX.X.."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x55 'U'
    {
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x56 'V'
    {
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x57 'W'
    {
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row("XX.X.XX."),
        font8x8_row("XXXXXXX."),
        font8x8_row("XXX.XXX."),
        font8x8_row("XX...XX."),
        font8x8_row("........"),
    },
    // 0x58 'X'
    {
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row(".XX.XX.."),
        font8x8_row("..XXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XX...XX."),
        font8x8_row("XX...XX."),
        font8x8_row("........"),
    },
    // 0x59 'Y'
    {
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x5A 'Z'
    {
        font8x8_row("XXXXXXX."),
        font8x8_row("XX...XX."),
        font8x8_row("X...XX.."),
        font8x8_row("...XX..."),
        font8x8_row("..XX..X."),
        font8x8_row(".XX..XX."),
        font8x8_row("XXXXXXX."),
        font8x8_row("........"),
    },
    // 0x5B '['
    {
        font8x8_row(".XXXX..."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x5C backslash
    {
        font8x8_row("XX......"),
        font8x8_row(".XX....."),
        font8x8_row("..XX...."),
        font8x8_row("...XX..."),
        font8x8_row("....XX.."),
        font8x8_row(".....XX."),
        font8x8_row("......X."),
        font8x8_row("........"),
    },
    // 0x5D ']'
    {
        font8x8_row(".XXXX..."),
        font8x8_row("...XX..."),
        font8x8_row("...XX..."),
        font8x8_row("...XX..."),
        font8x8_row("...XX..."),
        font8x8_row("...XX..."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x5E '^'
    {
        font8x8_row("...X...."),
        font8x8_row("..XXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XX...XX."),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x5F '_'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XXXXXXXX"),
    },
    // 0x60 '`'
    {
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("...XX..."),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x61 'a'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row(".XXXX..."),
        font8x8_row("....XX.."),
        font8x8_row(".XXXXX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXX.XX."),
        font8x8_row("........"),
    },
    // 0x62 'b'
    {
        font8x8_row("XXX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XXXXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row("XX.XXX.."),
        font8x8_row("........"),
    },
    // 0x63 'c'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row(".XXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX......"),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x64 'd'
    {
        font8x8_row("...XXX.."),
        font8x8_row("....XX.."),
        font8x8_row("....XX.."),
        font8x8_row(".XXXXX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXX.XX."),
        font8x8_row("........"),
    },
    // 0x65 'e'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row(".XXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("XXXXXX.."),
        font8x8_row("XX......"),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x66 'f'
    {
        font8x8_row("..XXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XX....."),
        font8x8_row("XXXX...."),
        font8x8_row(".XX....."),
        font8x8_row(".XX....."),
        font8x8_row("XXXX...."),
        font8x8_row("........"),
    },
    // 0x67 'g'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row(".XXX.XX."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXXX.."),
        font8x8_row("....XX.."),
        font8x8_row("XXXXX..."),
    },
    // 0x68 'h'
    {
        font8x8_row("XXX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XXX.XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row("XXX..XX."),
        font8x8_row("........"),
    },
    // 0x69 'i'
    {
        font8x8_row("..XX...."),
        font8x8_row("........"),
        font8x8_row(".XXX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x6A 'j'
    {
        font8x8_row("....XX.."),
        font8x8_row("........"),
        font8x8_row("....XX.."),
        font8x8_row("....XX.."),
        font8x8_row("....XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
    },
    // 0x6B 'k'
    {
        font8x8_row("XXX....."),
        font8x8_row(".XX....."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX.XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XXX..XX."),
        font8x8_row("........"),
    },
    // 0x6C 'l'
    {
        font8x8_row(".XXX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x6D 'm'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX.XX..."),
        font8x8_row("XXXXXXX."),
        font8x8_row("XX.X.XX."),
        font8x8_row("XX.X.XX."),
        font8x8_row("XX.X.XX."),
        font8x8_row("........"),
    },
    // 0x6E 'n'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XXXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("........"),
    },
    // 0x6F 'o'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row(".XXXX..."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("........"),
    },
    // 0x70 'p'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX.XXX.."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XXXXX.."),
        font8x8_row(".XX....."),
        font8x8_row("XXXX...."),
    },
    // 0x71 'q'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row(".XXX.XX."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXXX.."),
        font8x8_row("....XX.."),
        font8x8_row("...XXXX."),
    },
    // 0x72 'r'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX.XXX.."),
        font8x8_row(".XXX.XX."),
        font8x8_row(".XX..XX."),
        font8x8_row(".XX....."),
        font8x8_row("XXXX...."),
        font8x8_row("........"),
    },
    // 0x73 's'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row(".XXXXX.."),
        font8x8_row("XX......"),
        font8x8_row(".XXXX..."),
        font8x8_row(".....XX."),
        font8x8_row("XXXXX..."),
        font8x8_row("........"),
    },
    // 0x74 't'
    {
        font8x8_row("...X...."),
        font8x8_row("..XX...."),
        font8x8_row(".XXXXX.."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX.X.."),
        font8x8_row("...XX..."),
        font8x8_row("........"),
    },
    // 0x75 'u'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXX.XX."),
        font8x8_row("........"),
    },
    // 0x76 'v'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXX..."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x77 'w'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX...XX."),
        font8x8_row("XX.X.XX."),
        font8x8_row("XXXXXXX."),
        font8x8_row("XXXXXXX."),
        font8x8_row(".XX.XX.."),
        font8x8_row("........"),
    },
    // 0x78 'x'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX...XX."),
        font8x8_row(".XX.XX.."),
        font8x8_row("..XXX..."),
        font8x8_row(".XX.XX.."),
        font8x8_row("XX...XX."),
        font8x8_row("........"),
    },
    // 0x79 'y'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row("XX..XX.."),
        font8x8_row(".XXXXX.."),
        font8x8_row("....XX.."),
        font8x8_row("XXXXX..."),
    },
    // 0x7A 'z'
    {
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("XXXXXX.."),
        font8x8_row("X..XX..."),
        font8x8_row("..XX...."),
        font8x8_row(".XX..X.."),
        font8x8_row("XXXXXX.."),
        font8x8_row("........"),
    },
    // 0x7B '{'
    {
        font8x8_row("...XXX.."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("XXX....."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("...XXX.."),
        font8x8_row("........"),
    },
    // 0x7C '|'
    {
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("........"),
    },
    // 0x7D '}'
    {
        font8x8_row("XXX....."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("...XXX.."),
        font8x8_row("..XX...."),
        font8x8_row("..XX...."),
        font8x8_row("XXX....."),
        font8x8_row("........"),
    },
    // 0x7E '~'
    {
        font8x8_row(".XXX.XX."),
        font8x8_row("XX.XXX.."),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
        font8x8_row("........"),
    },
    // 0x7F solid block
    {
        font8x8_row("XXXXXXXX"),
        font8x8_row("XXXXXXXX"),
        font8x8_row("XXXXXXXX"),
        font8x8_row("XXXXXXXX"),
        font8x8_row("XXXXXXXX"),
        font8x8_row("XXXXXXXX"),
        font8x8_row("XXXXXXXX"),
        font8x8_row("XXXXXXXX"),
    },
};

#undef FONT8X8_CONSTINIT

#endif // FONT8X8_H
