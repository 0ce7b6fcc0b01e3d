// The display model, fed transactions directly as the bus would hand them over: addressing,
// control bytes, commands, the panel, and reading the RAM back as text and as a picture.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "board/ssd1306.h"
#include "chip.h"

using namespace sim;

namespace {

struct DisplayBench {
    Chip chip;
    Ssd1306 display{chip};

    // One transaction; returns how many of its bytes were acknowledged.
    int send(std::initializer_list<std::uint8_t> bytes)
    {
        display.start();
        int acked = 0;
        for (std::uint8_t b : bytes) {
            acked += display.write(b) ? 1 : 0;
        }
        display.stop();
        return acked;
    }
    void commands(std::initializer_list<std::uint8_t> bytes)
    {
        display.start();
        display.write(0x78);
        display.write(0x00);
        for (std::uint8_t b : bytes) {
            display.write(b);
        }
        display.stop();
    }
    void data(const std::vector<std::uint8_t> &bytes)
    {
        display.start();
        display.write(0x78);
        display.write(0x40);
        for (std::uint8_t b : bytes) {
            display.write(b);
        }
        display.stop();
    }
    bool noted(const std::string &part) const
    {
        for (const Finding &f : chip.faults()) {
            if (f.source == "ssd1306" && f.message.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST(Ssd1306Bus, AcknowledgesItsWriteAddressOnly)
{
    const struct {
        std::uint8_t address;
        int acked;
        bool noted;
    } cases[] = {{0x78, 3, false}, {0x7A, 0, false}, {0x79, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        DisplayBench b;
        EXPECT_EQ(b.send({c.address, 0x00, 0xAF}), c.acked);
        EXPECT_EQ(b.display.display_on(), c.acked != 0) << "only its own commands are taken";
        EXPECT_EQ(b.noted("read"), c.noted);
    }
}

// What the display says ahead it will answer is what it answers, and it says so only for a
// byte it takes without recording anything: through transactions of every kind of byte, each
// asked ahead before it is written.
TEST(Ssd1306Bus, AnswersAheadAsItAnswersAndOnlyForBytesItTakesQuietly)
{
    const struct {
        const char *name;
        bool plugged;
        bool started;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"data", true, true, {0x78, 0x40, 0x00, 0xFF, 0x81}},
        {"commands", true, true, {0x78, 0x00, 0xAF, 0x81, 0x7F, 0x21, 0x00, 0x7F, 0x18, 0xD3}},
        {"single bytes", true, true, {0x78, 0x80, 0xAE, 0xC0, 0x55, 0x80, 0x10}},
        {"control with low bits set", true, true, {0x78, 0x41, 0x12}},
        {"another address", true, true, {0x7A, 0x40, 0x12}},
        {"read address", true, true, {0x79, 0x12}},
        {"no START", true, false, {0x78, 0x40}},
        {"unplugged", false, true, {0x78, 0x40, 0x12}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DisplayBench b;
        if (!c.plugged) {
            b.display.unplug();
        }
        if (c.started) {
            b.display.start();
        }
        int said = 0;
        for (const std::uint8_t byte : c.bytes) {
            SCOPED_TRACE(static_cast<int>(byte));
            const int ahead = b.display.answer_ahead(byte);
            const int alike = b.display.answers_alike();
            if (alike >= 0) {
                EXPECT_EQ(alike, ahead) << "every byte alike, yet not this one";
            }
            const std::size_t findings = b.chip.faults().size();
            const bool answer = b.display.write(byte);
            if (ahead >= 0) {
                ++said;
                EXPECT_EQ(ahead, answer ? 1 : 0);
                EXPECT_EQ(b.chip.faults().size(), findings) << "said ahead, yet recorded";
            }
        }
        EXPECT_GT(said, 0);
        b.display.stop();
        EXPECT_EQ(b.display.answers_alike(), 0) << "after the STOP no byte is answered";
    }
}

TEST(Ssd1306Bus, LogsEachTransactionUntilUnpluggedAndStartsAfreshWhenPluggedIn)
{
    DisplayBench b;
    const std::uint8_t noise = b.display.ram(0, 0);
    ASSERT_NE(noise, 0x12);
    b.send({0x78, 0x00, 0x8D, 0x14, 0xAF});
    b.display.start();  // cut short by a repeated START
    b.display.write(0x78);
    b.send({0x78, 0x40, 0x12});
    ASSERT_EQ(b.display.log().size(), 3u);
    EXPECT_EQ(b.display.log()[0].bytes, (std::vector<std::uint8_t>{0x78, 0x00, 0x8D, 0x14, 0xAF}));
    EXPECT_TRUE(b.display.log()[0].stopped);
    EXPECT_FALSE(b.display.log()[1].stopped);
    EXPECT_TRUE(b.display.panel_lit());

    b.display.unplug();
    EXPECT_EQ(b.send({0x78, 0x00, 0xAE}), 0);
    EXPECT_EQ(b.display.log().size(), 3u);
    EXPECT_TRUE(b.display.display_on()) << "an unplugged display hears nothing";

    b.display.plug_in();
    EXPECT_FALSE(b.display.display_on());
    EXPECT_EQ(b.display.ram(0, 0), noise) << "the RAM is back to its power-up noise";
    EXPECT_EQ(b.send({0x78, 0x00, 0xAF}), 3);
}

// The log is the harness's: emptied in the middle of a transaction it leaves that one out, and
// over a long run it keeps only the latest transactions, while the count goes on.
TEST(Ssd1306Bus, LogClearedMidTransactionAndBoundedOverALongRun)
{
    DisplayBench b;
    b.display.start();
    b.display.write(0x78);
    b.display.clear_log();
    EXPECT_TRUE(b.display.write(0x00)) << "the transaction goes on for the display";
    EXPECT_TRUE(b.display.write(0xAF));
    b.display.stop();
    EXPECT_TRUE(b.display.log().empty());
    EXPECT_TRUE(b.display.display_on());

    const std::size_t sent = Ssd1306::kLogCapacity + 10;
    for (std::size_t i = 0; i < sent; ++i) {
        b.data({static_cast<std::uint8_t>(i)});
    }
    ASSERT_EQ(b.display.log().size(), Ssd1306::kLogCapacity);
    EXPECT_EQ(b.display.log().front().bytes, (std::vector<std::uint8_t>{0x78, 0x40, 10}));
    EXPECT_EQ(b.display.log().back().bytes.back(), static_cast<std::uint8_t>(sent - 1));
    EXPECT_EQ(b.display.transaction_count(), sent + 1);
    // Oldest first all the way round, by index and by iteration alike.
    std::size_t i = 0;
    for (const Ssd1306::Transaction &t : b.display.log()) {
        ASSERT_EQ(&t, &b.display.log()[i]);
        ASSERT_EQ(t.bytes, (std::vector<std::uint8_t>{0x78, 0x40, static_cast<std::uint8_t>(10 + i)}))
            << "entry " << i;
        ASSERT_TRUE(t.stopped);
        ++i;
    }
    EXPECT_EQ(i, Ssd1306::kLogCapacity);

    // Emptied after it went round, it fills again from its first entry, the open one last.
    b.display.clear_log();
    b.data({0x01, 0x02});
    b.display.start();
    b.display.write(0x78);
    ASSERT_EQ(b.display.log().size(), 2u);
    EXPECT_EQ(b.display.log().front().bytes, (std::vector<std::uint8_t>{0x78, 0x40, 0x01, 0x02}));
    EXPECT_EQ(b.display.log().back().bytes, (std::vector<std::uint8_t>{0x78}));
    EXPECT_FALSE(b.display.log().back().stopped);
}

// A transaction's bytes are kept in its log entry up to the entry's room and in a vector of the
// entry's beyond it: each is logged whole however long, and an entry used again (emptied, its
// room kept) holds the new transaction's bytes only, longer or shorter than the one before.
// Every data byte goes to RAM, within the room, past it, and with the log cleared mid-way.
TEST(Ssd1306Bus, LogsEveryTransactionWholeThroughAnEntryUsedAgain)
{
    DisplayBench b;
    const auto in_ram = [&b](int from, const std::vector<std::uint8_t> &data) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(b.display.ram(0, from + static_cast<int>(i)), data[i]) << "byte " << i;
        }
    };
    constexpr std::size_t room = Ssd1306::kLoggedBytesAhead;
    for (const std::size_t length : {room + 1, std::size_t{5}, room, room - 1, 3 * room,
                                     std::size_t{2}, room + 1}) {
        SCOPED_TRACE(length);
        b.display.clear_log();  // the next transaction takes the first entry again
        b.commands({0xB0, 0x00, 0x10});  // page 0, column 0
        b.display.clear_log();
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i + 2 < length; ++i) {
            data.push_back(static_cast<std::uint8_t>(length + 7 * i));
        }
        b.data(data);
        in_ram(0, data);
        std::vector<std::uint8_t> logged = {0x78, 0x40};
        logged.insert(logged.end(), data.begin(), data.end());
        ASSERT_EQ(b.display.log().size(), 1u);
        const Ssd1306::Transaction &t = b.display.log().back();
        EXPECT_EQ(t.bytes, logged);
        EXPECT_EQ(t.bytes.size(), length);
        EXPECT_EQ(t.bytes.back(), logged.back());
        EXPECT_EQ(std::vector<std::uint8_t>(t.bytes.begin(), t.bytes.end()), logged);
    }
    b.commands({0xB0, 0x00, 0x10});
    b.display.start();
    b.display.write(0x78);
    b.display.write(0x40);
    b.display.clear_log();
    const std::vector<std::uint8_t> unlogged = {0x5A, 0xA5, 0x3C};
    for (const std::uint8_t byte : unlogged) {
        EXPECT_TRUE(b.display.write(byte));
    }
    b.display.stop();
    EXPECT_TRUE(b.display.log().empty());
    in_ram(0, unlogged);
}

TEST(Ssd1306Addressing, MovesThePointerAsEachModeDoes)
{
    using Pos = std::pair<int, int>;  // page, column
    const struct {
        const char *name;
        std::vector<std::uint8_t> setup;
        std::vector<Pos> positions;  // where the successive data bytes land
    } cases[] = {
        {"horizontal in a window", {0x20, 0x00, 0x21, 0x10, 0x11, 0x22, 0x01, 0x02},
         {{1, 16}, {1, 17}, {2, 16}, {2, 17}, {1, 16}}},
        {"vertical in a window", {0x20, 0x01, 0x21, 0x10, 0x11, 0x22, 0x01, 0x02},
         {{1, 16}, {2, 16}, {1, 17}, {2, 17}, {1, 16}}},
        {"page, wrapping within the page", {0x20, 0x02, 0xB3, 0x0E, 0x17},
         {{3, 126}, {3, 127}, {3, 0}}},
        {"page, column nibbles one by one", {0x20, 0x02, 0xB5, 0x12, 0x04},
         {{5, 0x24}, {5, 0x25}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DisplayBench b;
        b.display.start();
        b.display.write(0x78);
        b.display.write(0x00);
        for (std::uint8_t cmd : c.setup) {
            b.display.write(cmd);
        }
        b.display.stop();
        std::map<Pos, std::uint8_t> expected;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            bytes.push_back(static_cast<std::uint8_t>(0xA0 + i));
            expected[c.positions[i]] = bytes.back();
        }
        b.data(bytes);
        for (const auto &[pos, value] : expected) {
            EXPECT_EQ(b.display.ram(pos.first, pos.second), value)
                << "page " << pos.first << " column " << pos.second;
        }
    }
}

// A STOP with a command still waiting for its parameters is recorded (so it may not be told
// late), and the command goes on waiting: the next transaction's first command byte is its
// parameter.
TEST(Ssd1306Commands, OneCutShortByTheStopTakesTheNextTransactionsByte)
{
    DisplayBench b;
    b.display.start();
    for (const std::uint8_t byte : {0x78, 0x00, 0x81}) {  // contrast, one parameter
        b.display.write(byte);
    }
    EXPECT_FALSE(b.display.can_be_told_late());
    b.display.stop();
    EXPECT_TRUE(b.noted("still waits for parameters"));
    b.commands({0x20});
    EXPECT_EQ(b.display.contrast(), 0x20);
    EXPECT_EQ(b.display.addressing(), Ssd1306::Addressing::Page) << "0x20 taken as a command";
    EXPECT_TRUE(b.display.can_be_told_late());
    EXPECT_TRUE(b.display.log().back().stopped);
}

TEST(Ssd1306Control, CoBitAllowsOneByteBeforeTheNextControlByte)
{
    DisplayBench b;
    // Co = 1 commands (page 2, column 0x34), one Co = 1 data byte, then a data stream in which
    // 0x80 is data, not a control byte.
    EXPECT_EQ(b.send({0x78, 0x80, 0xB2, 0x80, 0x13, 0x80, 0x04, 0xC0, 0xAA, 0x40, 0xBB, 0x80}), 12);
    EXPECT_EQ(b.display.ram(2, 0x34), 0xAA);
    EXPECT_EQ(b.display.ram(2, 0x35), 0xBB);
    EXPECT_EQ(b.display.ram(2, 0x36), 0x80);
    EXPECT_EQ(b.display.page_pointer(), 2);
    EXPECT_EQ(b.display.column_pointer(), 0x37);
}

TEST(Ssd1306Commands, UnknownOneIsRecordedAndTheNextStillWorks)
{
    DisplayBench b;
    b.commands({0xA5, 0xB3, 0x81, 0x40});
    EXPECT_TRUE(b.noted("command 0xA5 is not modelled"));
    EXPECT_EQ(b.display.page_pointer(), 3);
    EXPECT_EQ(b.display.contrast(), 0x40);
}

TEST(Ssd1306Panel, LightsWithDisplayOnAndChargePumpOnly)
{
    const struct {
        std::vector<std::uint8_t> commands;
        bool lit;
    } cases[] = {
        {{}, false}, {{0xAF}, false}, {{0x8D, 0x14, 0xAF}, true}, {{0x8D, 0x14, 0xAF, 0xAE}, false},
        {{0x8D, 0x14, 0xAF, 0x8D, 0x10}, false},
    };
    for (const auto &c : cases) {
        DisplayBench b;
        b.display.start();
        b.display.write(0x78);
        b.display.write(0x00);
        for (std::uint8_t cmd : c.commands) {
            b.display.write(cmd);
        }
        b.display.stop();
        EXPECT_EQ(b.display.panel_lit(), c.lit) << c.commands.size();
        const GreyImage image = b.display.picture(1);
        bool any = false;
        for (std::uint8_t p : image.pixels) {
            any |= p != 0;
        }
        EXPECT_EQ(any, c.lit) << "the power-up noise shows only on a lit panel";
    }
}

// Glyphs as the display RAM takes them (column bytes, upper half then lower half).
const std::vector<std::uint8_t> kA = {0x00, 0xC0, 0x38, 0x06, 0x38, 0xC0, 0x00, 0x00,
                                      0x3C, 0x03, 0x02, 0x02, 0x02, 0x03, 0x3C, 0x00};
const std::vector<std::uint8_t> kZero = {0x00, 0xF0, 0x0C, 0x02, 0x02, 0x0C, 0xF0, 0x00,
                                         0x00, 0x07, 0x18, 0x20, 0x20, 0x18, 0x07, 0x00};

TEST(Ssd1306Text, CellsReadAsTheGlyphsTheyHold)
{
    DisplayBench b;
    b.commands({0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x02, 0x03});
    b.data(std::vector<std::uint8_t>(256, 0));  // pages 2 and 3 blank, the rest noise
    b.commands({0x20, 0x02});
    auto put = [&](int col, const std::vector<std::uint8_t> &cell) {
        for (int half = 0; half < 2; ++half) {
            b.commands({static_cast<std::uint8_t>(0xB2 + half),
                        static_cast<std::uint8_t>((8 * col) & 0x0F),
                        static_cast<std::uint8_t>(0x10 + (8 * col >> 4))});
            b.data(std::vector<std::uint8_t>(cell.begin() + 8 * half, cell.begin() + 8 * half + 8));
        }
    };
    put(0, kA);
    put(1, kZero);
    std::vector<std::uint8_t> nearly_a = kA;
    nearly_a[15] = 0x01;  // one pixel off
    put(2, nearly_a);
    put(15, kA);
    EXPECT_EQ(b.display.text(2), "A0?            A");
    EXPECT_EQ(b.display.cell(0, 0), '?') << "noise matches no glyph";
}

bool read_png(const std::string &path, int &width, int &height, std::vector<std::uint8_t> &grey)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    png.format = PNG_FORMAT_GRAY;
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    grey.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, grey.data(), 0, nullptr) != 0;
}

TEST(Ssd1306Picture, PngShowsTheWindowScaledWithDots)
{
    DisplayBench b;
    b.commands({0x8D, 0x14, 0xAF, 0x81, 0xFF, 0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x07});
    std::vector<std::uint8_t> ram(1024, 0);
    ram[3 * 128 + 127] = 0x80;  // pixel (127, 31), the last of the window
    ram[4 * 128 + 0] = 0x01;    // pixel (0, 32), outside the window
    b.data(ram);

    const std::string path = BINARY_DIR "/ssd1306_picture_test.png";
    std::remove(path.c_str());
    ASSERT_TRUE(b.display.save_png(path, 4));
    int w = 0, h = 0;
    std::vector<std::uint8_t> grey;
    ASSERT_TRUE(read_png(path, w, h, grey));
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 128);
    int lit = 0;
    for (std::uint8_t p : grey) {
        lit += p != 0;
    }
    EXPECT_EQ(lit, 9) << "one pixel, a 3 x 3 dot";
    EXPECT_EQ(grey[(31 * 4) * 512 + 127 * 4], 255);
    EXPECT_EQ(grey[(31 * 4 + 3) * 512 + 127 * 4], 0) << "the gap below the dot";

    EXPECT_FALSE(b.display.save_png(BINARY_DIR "/no/such/dir/x.png"));
    EXPECT_TRUE(b.noted("could not write"));
}

} // namespace
