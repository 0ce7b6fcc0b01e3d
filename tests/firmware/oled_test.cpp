// The display module on the virtual chip, with the display model (or nothing, or a bare
// listener) on the I2C bus: what goes over the bus, what ends up in the controller's RAM, the
// fonts, and how the bounded waits end when the bus misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/ssd1306.h"
#include "firmware_run.h"
#include "i2c_pin_decoder.h"
#include "i2c_recorder.h"
#include "oled.h"
#include "timer.h"

using namespace sim;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A chip brought up as the board does it for the display: interrupts, the tick, I2C1 at 49.
struct OledBench {
    Chip chip;

    // Runs `body` on the main line after bring-up; false if it did not return in time.
    bool run(std::function<void()> body, Cycles timeout = seconds(1))
    {
        // Set as soon as body returns. A false result means body is still partway through, so
        // values it hands back by reference may be incomplete, which is why the tests wrap this
        // call in ASSERT_TRUE.
        bool done = false;
        chip.power_on([&done, body] {
            test::enable_multivector_interrupts();
            timer_init();
            I2C1CON = 0;
            I2C1BRG = 49;
            I2C1CONbits.DISSLW = 1;
            I2C1CONbits.ON = 1;
            body();
            done = true;
            test::idle_forever();
        });
        // A wait in the firmware that never ends shows up here as a timeout in chip time, so the
        // test fails instead of hanging.
        return chip.run_until([&done] { return done; }, timeout);
    }
};

// Reads the model's RAM directly, with no bus traffic, so it does not disturb the log or the
// address pointers. The caller keeps first + count within the 128 columns of a page.
Bytes page_bytes(const Ssd1306 &d, int page, int first, int count)
{
    Bytes out;
    for (int c = first; c < first + count; ++c) {
        out.push_back(d.ram(page, c));
    }
    return out;
}

// Builds the bytes of one whole write transfer: the address byte 0x78 (7-bit address 0x3C, write),
// then the control byte, 0x00 for commands or 0x40 for display data, then the payload.
Bytes with_header(std::uint8_t control, const Bytes &payload)
{
    Bytes out{0x78, control};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Text form used by BusRecorder: S for START, P for STOP, bytes in hex. Users compare sizeof - 1
// characters, which leaves out the terminating NUL.
const char kInitOnTheBus[] = "S 78 00 AE A8 3F C0 DA 02 8D 14 81 FF AF P";

TEST(OledInit, WaitsThenSendsItsSequenceThenClearsTheWindow)
{
    OledBench b;
    Ssd1306 display(b.chip);
    test::BusRecorder bus(b.chip);  // listens, answers nothing
    // Pages 4 to 7 are compared with their contents before init rather than with zero, so the test
    // needs no assumption about what the RAM holds at power-on.
    Bytes upper_pages_before;
    for (int page = 4; page < 8; ++page) {
        const Bytes p = page_bytes(display, page, 0, 128);
        upper_pages_before.insert(upper_pages_before.end(), p.begin(), p.end());
    }
    ASSERT_TRUE(b.run([] { oled_init(); }));

    // Just the first transfer is compared as text; the three that follow are checked byte by byte
    // through the display's log.
    EXPECT_EQ(bus.seen.substr(0, sizeof kInitOnTheBus - 1), kInitOnTheBus);
    const auto &log = display.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_GE(log[0].start, ms(99)) << "the 100 ms delay comes before the first transfer";
    EXPECT_LT(log[0].start, ms(101));
    // The window spans columns 0x00 to 0x7F and pages 0 to 3, that is 128 * 4 = 512 bytes, which
    // is the length of the zero block in the next transfer.
    EXPECT_EQ(log[1].bytes, with_header(0x00, {0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x03}));
    EXPECT_EQ(log[2].bytes, with_header(0x40, Bytes(512, 0x00)));
    // Back to page addressing at page 0, column 0, the same bytes that oled_locate(0, 0) sends.
    // Text drawing relies on this mode, because its page and column commands set the pointers
    // there.
    EXPECT_EQ(log[3].bytes, with_header(0x00, {0x20, 0x02, 0xB0, 0x00, 0x10}));
    for (const auto &t : log) {
        EXPECT_TRUE(t.stopped);
    }

    EXPECT_TRUE(display.panel_lit());
    EXPECT_EQ(display.contrast(), 0xFF);
    for (int page = 0; page < 4; ++page) {
        EXPECT_EQ(page_bytes(display, page, 0, 128), Bytes(128, 0)) << "page " << page;
    }
    Bytes upper_pages_after;
    for (int page = 4; page < 8; ++page) {
        const Bytes p = page_bytes(display, page, 0, 128);
        upper_pages_after.insert(upper_pages_after.end(), p.begin(), p.end());
    }
    EXPECT_EQ(upper_pages_after, upper_pages_before) << "pages 4..7 are never written";
    EXPECT_EQ(display.addressing(), Ssd1306::Addressing::Page);
    EXPECT_EQ(display.page_pointer(), 0);
    EXPECT_EQ(display.column_pointer(), 0);
    EXPECT_EQ(font_size, 8);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty fault list.
    EXPECT_TRUE(b.chip.faults().empty()) << b.chip.faults().front().message;
}

TEST(OledLocate, SendsModePageAndColumnNibbles)
{
    // The column is in 8-pixel cells and goes out as two nibbles. Column 15 starts at pixel 120 =
    // 0x78, so the low nibble gives 0x08 and the high nibble 0x10 + 7 = 0x17. The row is a page
    // number added to 0xB0.
    const struct {
        int col, row;
        Bytes commands;
    } cases[] = {
        {0, 0, {0x20, 0x02, 0xB0, 0x00, 0x10}},
        {15, 2, {0x20, 0x02, 0xB2, 0x08, 0x17}},
        {1, 3, {0x20, 0x02, 0xB3, 0x08, 0x10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "col " << c.col << " row " << c.row);
        OledBench b;
        Ssd1306 display(b.chip);
        ASSERT_TRUE(b.run([&] {
            oled_init();
            // Drops the four init transfers, so the log holds just what oled_locate sends.
            display.clear_log();
            oled_locate(c.col, c.row);
        }));
        ASSERT_EQ(display.log().size(), 1u);
        EXPECT_EQ(display.log()[0].bytes, with_header(0x00, c.commands));
        EXPECT_EQ(display.page_pointer(), c.row);
        EXPECT_EQ(display.column_pointer(), 8 * c.col);
    }
}

TEST(OledLocate, ShowsAsRealTransfersOnTheBusPins)
{
    OledBench b;
    Ssd1306 display(b.chip);
    std::string on_pins;
    ASSERT_TRUE(b.run([&] {
        oled_init();
        // Attached after init so that it decodes the one transfer under test. It lives inside the
        // body, so its text has to be copied out before the body ends. A plus sign marks an
        // acknowledged byte.
        test::I2cPinDecoder pins(Chip::current());
        oled_locate(0, 0);
        on_pins = pins.text();
    }));
    EXPECT_EQ(on_pins, "S 78+ 00+ 20+ 02+ B0+ 00+ 10+ P");
}

TEST(OledWrite, EmptyCommandAndDataStillFrameATransaction)
{
    OledBench b;
    test::BusRecorder bus(b.chip);
    ASSERT_TRUE(b.run([] {
        oled_write_cmd("", 0);
        oled_write_data("", 0);
    }));
    EXPECT_EQ(bus.seen, "S 78 00 P S 78 40 P");
}

TEST(OledPutstr2, SendsOneTransactionPerCellAndPage)
{
    // Positioning costs one 7-byte transfer for each of the two pages, and each cell one 10-byte
    // transfer per page: address, control and 8 columns. So "A" takes 2 + 2 = 4 transfers and 14 +
    // 20 = 34 bytes, and sixteen cells take 2 + 32 = 34 transfers and 14 + 320 = 334 bytes.
    const struct {
        const char *text;
        std::size_t transactions;
        std::size_t bytes;
    } cases[] = {
        {"", 2, 14},
        {"A", 4, 34},
        {"0123456789ABCDEF", 34, 334},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        OledBench b;
        Ssd1306 display(b.chip);
        ASSERT_TRUE(b.run([&] {
            oled_init();
            display.clear_log();
            oled_putstr2(0, 2, c.text);
        }));
        EXPECT_EQ(display.log().size(), c.transactions);
        std::size_t bytes = 0;
        for (const auto &t : display.log()) {
            bytes += t.bytes.size();
        }
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(OledPutstr2, DrawsTheGlyphColumnsOfBothHalves)
{
    OledBench b;
    Ssd1306 display(b.chip);
    ASSERT_TRUE(b.run([] {
        oled_init();
        oled_putstr2(0, 0, "A");
    }));
    // Each byte is one pixel column with the top row in bit 0. The fourth byte, 0x06, is the tip
    // of the A: the stored glyph has 0x10, column 3, in rows 1 and 2.
    EXPECT_EQ(page_bytes(display, 0, 0, 8), (Bytes{0x00, 0xC0, 0x38, 0x06, 0x38, 0xC0, 0x00, 0x00}));
    // Rows 8 to 15 of the glyph. The crossbar in row 9 gives bit 1 of columns 1 to 5, and the left
    // leg in rows 10 to 13 gives 0x3C in column 0.
    EXPECT_EQ(page_bytes(display, 1, 0, 8), (Bytes{0x3C, 0x03, 0x02, 0x02, 0x02, 0x03, 0x3C, 0x00}));
    EXPECT_EQ(page_bytes(display, 0, 8, 120), Bytes(120, 0));
}

TEST(OledPutstr2, LinesReadBackAsWritten)
{
    struct Line {
        int row;
        std::string text;
    };
    std::vector<Line> lines;
    // Every code from 0x20 to 0x7F, sixteen to a line.
    for (int first = 0x20; first < 0x80; first += 16) {
        std::string s;
        for (int c = first; c < first + 16; ++c) {
            s += static_cast<char>(c);
        }
        // Lines alternate between row 0 and row 2, since a tall cell covers two pages.
        lines.push_back({(first / 16) % 2 == 0 ? 0 : 2, s});
    }
    // Fills the row so that the next line shows two things: its blank cells really overwrite old
    // pixels, and cells past its end keep their X.
    lines.push_back({0, "XXXXXXXXXXXXXXXX"});
    // The literal is split before C because a hex escape takes in all hex digits that follow, and
    // C is one.
    lines.push_back({0, "A\r\nB\x80\xff\x1f" "C"});  // one blank cell per code outside 0x20..0x7F
    lines.push_back({2, "ABCDEFGHIJKLMNOPQ"});      // the 17th cell wraps onto the first

    OledBench b;
    Ssd1306 display(b.chip);
    std::vector<std::string> read_back;
    ASSERT_TRUE(b.run([&] {
        oled_init();
        for (const Line &l : lines) {
            oled_putstr2(0, l.row, l.text.c_str());
            // Read back at once, because later lines reuse the same two rows.
            read_back.push_back(display.text(l.row));
        }
    }));
    ASSERT_EQ(read_back.size(), lines.size());
    // The first six entries are the printable lines; index 6 is the filler, and the last two have
    // their own expected text below.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(read_back[i], lines[i].text) << "line " << i;
    }
    EXPECT_EQ(read_back[7], "A  B   CXXXXXXXX");
    EXPECT_EQ(read_back[8], "QBCDEFGHIJKLMNOP");
}

TEST(OledPutstr2, StartScreenReadsBackAndIsSavedAsPng)
{
    OledBench b;
    Ssd1306 display(b.chip);
    ASSERT_TRUE(b.run([] {
        oled_init();
        // Both texts are exactly 16 characters, one full row each, so neither leaves old cells
        // behind nor wraps.
        oled_putstr2(0, 0, "**** Start *****");
        oled_putstr2(0, 2, " Vornhaldrik    ");
    }));
    EXPECT_EQ(display.text(0), "**** Start *****");
    EXPECT_EQ(display.text(2), " Vornhaldrik    ");
    EXPECT_TRUE(display.save_png(BINARY_DIR "/start_screen.png"));
}

TEST(OledSmallFont, PutchAndPutstrDrawEightByEightCells)
{
    OledBench b;
    Ssd1306 display(b.chip);
    ASSERT_TRUE(b.run([&] {
        oled_init();
        // Tall cells cover pages 0 and 1, so columns 0 to 47 of page 0 hold old pixels under all
        // six small cells drawn below.
        oled_putstr2(0, 0, "XXXXXX");  // something for the blank cells to overwrite
        oled_locate(0, 0);
        display.clear_log();
        oled_putch(0x1F);
        oled_putch(0x80);
        oled_putch(0xFF);
        oled_putch(0x7F);
        oled_putstr("0!");
    }));
    // One transfer per cell and no repositioning in between: the controller's column pointer moves
    // on by 8 with each cell.
    EXPECT_EQ(display.log().size(), 6u);
    // Codes just outside 0x20..0x7F and the highest byte value come out as blank cells that still
    // take up their place.
    EXPECT_EQ(page_bytes(display, 0, 0, 24), Bytes(24, 0x00));
    EXPECT_EQ(page_bytes(display, 0, 24, 8), Bytes(8, 0xFF));
    EXPECT_EQ(page_bytes(display, 0, 32, 8), (Bytes{0x3E, 0x7F, 0x41, 0x49, 0x41, 0x7F, 0x3E, 0x00}));
    EXPECT_EQ(page_bytes(display, 0, 40, 8), (Bytes{0x00, 0x06, 0x5F, 0x5F, 0x06, 0x00, 0x00, 0x00}));
}

TEST(OledFonts, InitTurnsBothFontsIntoDisplayColumnsOncePerStart)
{
    // The pointers refer to the firmware's global tables, which oled_init rewrites in place, so
    // the bytes must be read after init has run. The index is the code minus 0x20, for example
    // 0x21 for A. In the tall font the first 8 bytes are the upper half and the last 8 the lower
    // half.
    const struct {
        const char *name;
        const unsigned char *glyph;
        int size;
        Bytes columns;
    } samples[] = {
        {"8x8 space", font8x8[0x00], 8, Bytes(8, 0x00)},
        {"8x8 !", font8x8[0x01], 8, {0x00, 0x06, 0x5F, 0x5F, 0x06, 0x00, 0x00, 0x00}},
        {"8x8 0", font8x8[0x10], 8, {0x3E, 0x7F, 0x41, 0x49, 0x41, 0x7F, 0x3E, 0x00}},
        {"8x8 A", font8x8[0x21], 8, {0x7C, 0x7E, 0x13, 0x13, 0x7E, 0x7C, 0x00, 0x00}},
        {"8x16 space", font8x16[0x00], 16, Bytes(16, 0x00)},
        {"8x16 0", font8x16[0x10], 16, {0x00, 0xF0, 0x0C, 0x02, 0x02, 0x0C, 0xF0, 0x00,
                              0x00, 0x07, 0x18, 0x20, 0x20, 0x18, 0x07, 0x00}},
        {"8x16 A", font8x16[0x21], 16, {0x00, 0xC0, 0x38, 0x06, 0x38, 0xC0, 0x00, 0x00,
                              0x3C, 0x03, 0x02, 0x02, 0x02, 0x03, 0x3C, 0x00}},
    };
    OledBench b;
    // The same chip is powered on twice. The rotation works in place, so the second start passes
    // only if the tables hold the stored rows again before init; rotating already rotated glyphs
    // would give other bytes.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(testing::Message() << "power-on " << start + 1);
        int zero_before = -1, zero_after = -1;
        ASSERT_TRUE(b.run([&] {
            zero_before = font8x8['0' - 0x20][0];
            oled_init();
            zero_after = font8x8['0' - 0x20][0];
        }));
        // 0x7C is the top pixel row of the stored small 0; after init the same byte is its
        // leftmost column, lit in rows 1 to 5, which is 0x3E.
        EXPECT_EQ(zero_before, 0x7C);
        EXPECT_EQ(zero_after, 0x3E);
        for (const auto &s : samples) {
            EXPECT_EQ(Bytes(s.glyph, s.glyph + s.size), s.columns) << s.name;
        }
    }
}

TEST(OledNoDisplay, InitClearAndLocateStillReturnAndIssueEveryByte)
{
    OledBench b;
    test::BusRecorder bus(b.chip);  // nobody acknowledges
    Cycles took = 0;
    ASSERT_TRUE(b.run([&] {
        const Cycles t0 = test::now();
        oled_init();
        took = test::now() - t0;
    }));
    EXPECT_EQ(bus.seen.substr(0, sizeof kInitOnTheBus - 1), kInitOnTheBus);
    // Hex digits contain neither S nor P, so counting these letters counts STARTs and STOPs: the
    // init sequence, the window, the zero block and the return to page mode.
    EXPECT_EQ(std::count(bus.seen.begin(), bus.seen.end(), 'S'), 4);
    EXPECT_EQ(std::count(bus.seen.begin(), bus.seen.end(), 'P'), 4);
    // The four transfers total 13 + 10 + 514 + 7 = 544 bytes and have to fit in the 20 ms beyond
    // the delay, which leaves little room for waits that run to their limit.
    EXPECT_LT(took, ms(120)) << "the 100 ms delay and the transfers, no more";
}

TEST(OledLink, SendReportsAcknowledgeOrItsAbsence)
{
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "display present" : "no display");
        OledBench b;
        // Constructed on demand, so in the second pass nothing on the bus answers. Declared after
        // the bench, it is destroyed before the chip it is attached to.
        std::optional<Ssd1306> display;
        if (present) {
            display.emplace(b.chip);
        }
        std::vector<int> results;
        ASSERT_TRUE(b.run([&] {
            i2cOpenStart();
            results.push_back(i2cSend(0x78));
            results.push_back(i2cSend(0x00));
            results.push_back(i2cSend((char)0xAF));
            i2cStopClose();
        }));
        // A missing acknowledge does not stop the later sends: each of the three bytes reports its
        // own -1.
        const std::vector<int> expected(3, present ? 0 : -1);
        EXPECT_EQ(results, expected);
    }
}

TEST(OledLink, ReceivesWithAcknowledgeThenNotAcknowledge)
{
    OledBench b;
    test::BusRecorder device(b.chip, 0x50);
    device.replies = {0x5A, 0xC3};
    std::vector<int> got;
    ASSERT_TRUE(b.run([&] {
        i2cOpenStart();
        // Address 0x50 shifted left by one, with the read bit set: 0xA1.
        i2cSend((char)0xA1);
        // Without the cast a signed char would turn 0xC3 into a negative number and the comparison
        // with 195 would fail.
        got.push_back((unsigned char)i2cRec());
        i2cAckSend();
        got.push_back((unsigned char)i2cRec());
        // The not-acknowledge after the last byte tells the device to let go of the data line, so
        // that the STOP can be formed.
        i2cNAckSend();
        i2cStopClose();
    }));
    EXPECT_EQ(got, (std::vector<int>{0x5A, 0xC3}));
    EXPECT_EQ(device.seen, "S A1 [5A] A [C3] N P");
}

TEST(OledLink, WriteCollisionReturnsAtOnceAndSticks)
{
    OledBench b;
    Ssd1306 display(b.chip);
    I2c1 &i2c = b.chip.i2c1;
    std::vector<int> results;
    std::vector<std::uint64_t> status_reads;
    ASSERT_TRUE(b.run([&] {
        i2cOpenStart();
        I2C1CONbits.PEN = 1;  // the STOP is still going out when the byte is written
        // Sampled right before the call, so the difference counts just the status reads that
        // i2cSend makes itself.
        std::uint64_t before = i2c.stat_reads();
        results.push_back(i2cSend(0x78));
        status_reads.push_back(i2c.stat_reads() - before);
        i2cStopClose();

        i2cOpenStart();  // IWCOL is never cleared here, so even an idle bus collides now
        before = i2c.stat_reads();
        results.push_back(i2cSend(0x78));
        status_reads.push_back(i2c.stat_reads() - before);
    }));
    // -2 marks a collision and is distinct from -1, the missing acknowledge.
    EXPECT_EQ(results, (std::vector<int>{-2, -2}));
    EXPECT_EQ(status_reads, (std::vector<std::uint64_t>{1, 1})) << "IWCOL alone, no TRSTAT polls";
}

TEST(OledLink, StuckFlagEndsTheWaitAfterExactly65535Polls)
{
    // Reads of I2C1CON and I2C1STAT made by the primitive: its polls plus the fixed reads of
    // its read-modify-write bit changes and its one-off tests.
    const struct {
        const char *flag;
        // Runs with the bus still working and brings it to the state the primitive needs; a
        // receive, for instance, needs a START and an address byte with the read bit first.
        std::function<void()> before;
        std::function<void()> primitive;
        std::uint64_t con_reads;
        std::uint64_t stat_reads;
    } cases[] = {
        {"SEN", [] {}, [] { i2cOpenStart(); }, 1 + 65535, 0},
        {"PEN", [] { i2cOpenStart(); }, [] { i2cStopClose(); }, 1 + 65535, 0},
        {"TRSTAT", [] { i2cOpenStart(); }, [] { i2cSend(0x78); }, 0, 1 + 65535 + 1},
        {"RCEN", [] { i2cOpenStart(); i2cSend((char)0x79); }, [] { i2cRec(); }, 1 + 65535, 1},
        {"ACKEN", [] { i2cOpenStart(); i2cSend((char)0x79); i2cRec(); }, [] { i2cAckSend(); },
         2 + 65535, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flag);
        OledBench b;
        I2c1 &i2c = b.chip.i2c1;
        std::uint64_t con = 0, stat = 0;
        // An unbounded wait would keep the body from returning, and this assertion would then fail
        // at the timeout.
        ASSERT_TRUE(b.run([&] {
            c.before();
            // Jammed after the preparation, so that the stuck flag is met by the primitive under
            // test and not by the calls leading up to it.
            i2c.jam(true);
            const std::uint64_t con0 = i2c.con_reads(), stat0 = i2c.stat_reads();
            c.primitive();
            con = i2c.con_reads() - con0;
            stat = i2c.stat_reads() - stat0;
        }));
        EXPECT_EQ(con, c.con_reads);
        EXPECT_EQ(stat, c.stat_reads);
    }
}

} // namespace
