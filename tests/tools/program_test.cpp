// The fgsim program itself, as a shell runs it: its exit codes and what the demo prints.
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "board/instrument.h"
#include "display_view.h"
#include "fgsim_run.h"
#include "own_stderr.h"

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
    return {WEXITSTATUS(status), test::read_file(out), test::own_stderr(test::read_file(err))};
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
    // The picture: a frame around 16 lines of 128 cells.
    std::istringstream lines(r.out.substr(r.out.find("\u250C")));
    std::string line;
    std::getline(lines, line);  // the top of the frame
    int rows = 0;
    while (std::getline(lines, line) && line.rfind("\u2502", 0) == 0) {
        ++rows;
    }
    EXPECT_EQ(rows, 16);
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

// Each character cell holds two pixel rows, the upper one first.
TEST(DisplayPicture, CellsHoldTwoPixelRows)
{
    sim::Instrument in;
    in.power_on();
    in.chip.run_for(sim::ms(400));
    ASSERT_TRUE(in.display.panel_lit());
    std::istringstream picture(fgsim::display_picture(in.display, true));
    std::string line;
    std::getline(picture, line);  // the frame
    const char cells[] = " '.:";
    int lit = 0;
    for (int y = 0; y < 32; y += 2) {
        std::getline(picture, line);
        ASSERT_EQ(line.size(), 130u);
        for (int x = 0; x < 128; ++x) {
            const int pair = (in.display.pixel(x, y) ? 1 : 0) | (in.display.pixel(x, y + 1) ? 2 : 0);
            ASSERT_EQ(line[1 + x], cells[pair]) << x << ", " << y;
            lit += pair != 0;
        }
    }
    EXPECT_GT(lit, 100);
    in.display.unplug();  // an unplugged module shows nothing
    EXPECT_EQ(fgsim::display_picture(in.display, true).find_first_of("'.:"), std::string::npos);
}

} // namespace
