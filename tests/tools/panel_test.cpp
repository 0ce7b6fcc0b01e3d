// The front panel as a person uses it, in a terminal that tmux runs: keys in, the screen read
// back as text. These run in real time (sped up with +), so they are few.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "tmux_session.h"

namespace {

// After a program: one line with its exit code and whether the terminal echoes and edits lines
// again ("exit code 0, terminal icanon echo"), then a pause that keeps the screen there.
const std::string kAfterwards =
    "; echo \"exit code $?, terminal $(stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e icanon |"
    " tr '\\n' ' ')\"; sleep 600";

std::string panel_command(const std::string &arguments)
{
    return std::string(FGSIM_PROGRAM) + " --panel " + arguments + kAfterwards;
}

bool has(const std::string &screen, const std::string &text)
{
    return screen.find(text) != std::string::npos;
}

int detents_turned_up(const std::string &transcript)
{
    const std::regex turn(">> turned the knob up ([0-9]+) detents?");
    int sum = 0;
    for (std::sregex_iterator it(transcript.begin(), transcript.end(), turn), end; it != end; ++it) {
        sum += std::stoi((*it)[1].str());
    }
    return sum;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_program("tmux")) {
            GTEST_SKIP() << "tmux is not installed";
        }
    }
};

// The person dials 440 Hz, presses, and sees the result on the display; the status line and the
// console follow, and quitting gives back a terminal as it was, with the run's transcript.
TEST_F(PanelTest, DialsPressesAndShowsTheResult)
{
    test::TmuxSession panel(panel_command(""), 80, 24);
    ASSERT_TRUE(panel.wait_for_text("row 0 \"order:     10Hz \"")) << panel.screen();
    panel.type("++++++");  // as fast as it goes
    // 430 presses in a row, one detent each: 1 Hz a step, however fast they come.
    panel.type(std::string(430, 'k'));
    ASSERT_TRUE(panel.wait_for_text("row 0 \"order:    440Hz \"")) << panel.screen();
    panel.press("Enter");
    ASSERT_TRUE(panel.wait_for_text("row 2 \"done(   440.0Hz)\"")) << panel.screen();
    const std::string screen = panel.screen();
    EXPECT_TRUE(has(screen, "order 440 Hz FREQ_LOW  vc ")) << screen;
    EXPECT_TRUE(has(screen, "] complete")) << screen;

    panel.type("q");
    ASSERT_TRUE(panel.wait_for_text("exit code 0, terminal icanon echo")) << panel.screen();
    const std::string after = panel.history();
    // Keys read in one batch or in several under load: the turns add up to 430 detents.
    EXPECT_EQ(detents_turned_up(after), 430) << after;
    EXPECT_TRUE(has(after, ">> press the switch (150 ms)")) << after;
    EXPECT_TRUE(has(after, "  row 2: \"done(   440.0Hz)\"")) << after;
}

// Too small a terminal says so and the instrument runs on; made larger, the panel is drawn and
// takes keys, and ignores those that mean nothing.
TEST_F(PanelTest, SaysWhenTheTerminalIsTooSmallAndRunsOn)
{
    test::TmuxSession panel(panel_command(""), 60, 20);
    ASSERT_TRUE(panel.wait_for_text("terminal too small")) << panel.screen();
    EXPECT_TRUE(has(panel.screen(), "this one is 60 x 20")) << panel.screen();
    panel.type("++++");
    panel.resize(100, 30);
    const std::regex time_past_a_second(" t ([1-9][0-9]*)\\.[0-9]{3} s ");
    ASSERT_TRUE(panel.wait_for([&](const std::string &s) {
        return std::regex_search(s, time_past_a_second) && has(s, "\"order:     10Hz \"");
    })) << panel.screen();
    EXPECT_FALSE(has(panel.screen(), "terminal too small"));
    // Keys that mean nothing do nothing: the one detent after them is all the order moves.
    panel.type("x?#");
    panel.press("Up Down F1 Tab Escape");
    panel.type("k");
    ASSERT_TRUE(panel.wait_for_text("\"order:     11Hz \"")) << panel.screen();
    EXPECT_FALSE(has(panel.screen(), ">> press")) << panel.screen();
    panel.type("q");
    ASSERT_TRUE(panel.wait_for_text("exit code 0, terminal icanon echo")) << panel.screen();
}

// Ctrl-C ends the panel as q does; a fault (here one sent from outside) ends the program as it
// would without the panel: the virtual chip's report and exit code 3 when the firmware's code was
// running, the simulator's own report and exit code 4 otherwise (1 under a sanitizer, whose
// report follows). Either way the terminal is given back.
TEST_F(PanelTest, GivesTheTerminalBackOnEveryWayOut)
{
    const struct {
        const char *how;
        std::regex ending;
    } ways[] = {
        {"C-c", std::regex("exit code 0, terminal icanon echo")},
        {"SEGV", std::regex("(the firmware stopped with SIGSEGV[\\s\\S]*exit code 3|the simulator "
                            "itself failed with SIGSEGV[\\s\\S]*exit code 4|AddressSanitizer[\\s\\S]*exit "
                            "code 1), terminal icanon echo")},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        const std::string pid_file = ::testing::TempDir() + "/panel-pid-" + way.how;
        // The shell becomes fgsim, so the pid is fgsim's.
        test::TmuxSession panel("sh -c " + test::quoted_for_shell(
                                               "echo $$ > " + pid_file + "; exec " +
                                               std::string(FGSIM_PROGRAM) + " --panel") +
                                    kAfterwards,
                                80, 24);
        ASSERT_TRUE(panel.wait_for_text("gen nominal")) << panel.screen();
        if (std::string(way.how) == "C-c") {
            panel.press("C-c");
        } else {
            std::system(("kill -SEGV $(cat " + pid_file + ")").c_str());
        }
        ASSERT_TRUE(panel.wait_for_text(", terminal ")) << panel.screen();
        EXPECT_TRUE(std::regex_search(panel.screen(), way.ending)) << panel.screen();
        std::remove(pid_file.c_str());
    }
}

} // namespace
