// The fgsim program itself, as a shell runs it: its exit codes and what the demo prints.
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "board/instrument.h"
#include "display_view.h"
#include "fgsim_run.h"

namespace {

struct ProgramRun {
    int code;
    std::string out;
    std::string err;
};

ProgramRun program(const std::string &args)
{
    const auto folder = test::test_folder();
    const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
    const std::string command = std::string("cd ") + SOURCE_DIR + " && " + FGSIM_PROGRAM + " " +
                                args + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return {WEXITSTATUS(status), test::read_file(out), test::read_file(err)};
}

TEST(Program, DemoDialsTunesAndDrawsTheDisplay)
{
    const ProgramRun r = program("");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char *text : {"] >> power on\n", "] *** Start Frequency Generator Controlle\n",
                             "] >> dial 440 Hz\n", "] >> press the switch\n",
                             "] order frequency: 440Hz\n", "] select range: FREQ_LOW\n",
                             "] complete\n", "  row 0: \"order:    440Hz \"\n",
                             "  row 2: \"done(   440.0Hz)\"\n"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    // The picture: a frame around 8 lines of 64 cells.
    std::istringstream lines(r.out.substr(r.out.find("\u250C")));
    std::string line;
    std::getline(lines, line);  // the top of the frame
    int rows = 0;
    while (std::getline(lines, line) && line.rfind("\u2502", 0) == 0) {
        ++rows;
    }
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(line.rfind("\u2514", 0), 0u);
}

TEST(Program, ExitCodes)
{
    const struct {
        const char *args;
        int code;
        const char *err;
    } cases[] = {
        {"--script examples/dial-440.yaml", 0, ""},
        {"--script examples/fails-on-drifted-generator.yaml", 1,
         "fails-on-drifted-generator.yaml:11: expect-serial: the console has not sent"},
        {"--order 5", 2, "--order"},
        {"--picture small", 2, "--picture"},
        {"--picture 1", 2, "--picture: 1 not in {compact,full,none}"},
        {"--panel", 2, "--panel needs a terminal on standard input and standard output"},
        {"--pty-link README.md", 2, "README.md: exists and is not a symbolic link"},
        {"--max-time 1", 42, "the run reached its time limit of 1s"},
        {"--help", 0, ""},
    };
    for (const auto &c : cases) {
        const ProgramRun r = program(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_NE(program("--help").out.find("--vcd-no-fast"), std::string::npos);
}

// Reads a picture back: the code points of each line, UTF-8 decoded.
std::vector<std::u32string> code_points(const std::vector<std::string> &rows)
{
    std::vector<std::u32string> out;
    for (const std::string &row : rows) {
        std::u32string line;
        for (std::size_t i = 0; i < row.size();) {
            const auto b = static_cast<unsigned char>(row[i]);
            const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = length == 1 ? b : b & (0x7F >> length);
            for (int k = 1; k < length; ++k) {
                c = (c << 6) | (static_cast<unsigned char>(row[i + k]) & 0x3F);
            }
            line += c;
            i += length;
        }
        out.push_back(line);
    }
    return out;
}

// The pixel at (dx, dy) of a cell, as the glyph shows it.
bool braille_dot(char32_t c, int dx, int dy)
{
    // Dots 1-3 down the left column, 4-6 down the right, 7 and 8 across the bottom.
    const int dot = dy == 3 ? 7 + dx : 1 + dy + 3 * dx;
    return c >= 0x2800 && c <= 0x28FF && ((c - 0x2800) >> (dot - 1)) & 1;
}
bool half_block(char32_t c, int, int dy)
{
    return c == U'\u2588' || c == (dy == 0 ? U'\u2580' : U'\u2584');
}
bool half_ascii(char32_t c, int, int dy) { return c == ':' || c == (dy == 0 ? '\'' : '.'); }
bool quarter_ascii(char32_t c, int dx, int dy)
{
    const std::u32string quarters = U" `'\",[/F.\\]7_LJ#";
    const std::size_t bits = quarters.find(c);
    EXPECT_NE(bits, std::u32string::npos) << static_cast<int>(c);
    return bits != std::u32string::npos && ((bits >> (dy * 2 + dx)) & 1);
}

// Every scheme draws every pixel of the panel where it belongs, in a picture of its size.
TEST(DisplayPicture, CellsHoldTheirPixels)
{
    sim::Instrument in;
    in.power_on();
    in.chip.run_for(sim::ms(400));
    ASSERT_TRUE(in.display.panel_lit());
    const struct {
        fgsim::Picture picture;
        bool ascii;
        int width, height;  // pixels a cell
        bool (*shows)(char32_t, int, int);
    } schemes[] = {
        {fgsim::Picture::Compact, false, 2, 4, braille_dot},
        {fgsim::Picture::Compact, true, 2, 2, quarter_ascii},
        {fgsim::Picture::Full, false, 1, 2, half_block},
        {fgsim::Picture::Full, true, 1, 2, half_ascii},
    };
    for (const auto &s : schemes) {
        SCOPED_TRACE(testing::Message()
                     << "picture " << static_cast<int>(s.picture) << ", ascii " << s.ascii);
        const auto rows = code_points(fgsim::picture_rows(in.display, s.picture, s.ascii));
        ASSERT_EQ(rows.size(), 32u / s.height);
        int lit = 0;
        for (int y = 0; y < 32; ++y) {
            const std::u32string &row = rows[y / s.height];
            ASSERT_EQ(row.size(), 128u / s.width);
            for (int x = 0; x < 128; ++x) {
                const bool shown = s.shows(row[x / s.width], x % s.width, y % s.height);
                ASSERT_EQ(shown, in.display.pixel(x, y)) << x << ", " << y;
                lit += shown;
            }
        }
        EXPECT_GT(lit, 100);
        EXPECT_EQ(fgsim::picture_columns(s.picture), 128 / s.width);
    }
    EXPECT_EQ(fgsim::display_picture(in.display, fgsim::Picture::None, false), "");
    in.display.unplug();  // an unplugged module shows nothing
    const auto dark = fgsim::picture_rows(in.display, fgsim::Picture::Compact, false);
    for (const std::u32string &row : code_points(dark)) {
        EXPECT_EQ(row, std::u32string(64, U'\u2800'));
    }
}

} // namespace
