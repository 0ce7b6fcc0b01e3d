// Each kind of step, in a scenario that passes and in one that fails where the step can fail.
#include <gtest/gtest.h>

#include "case_name.h"
#include "fgsim_run.h"

namespace {

struct StepCase {
    const char *name;
    const char *head;   // top-level keys after name and version
    const char *steps;  // the list under steps:
    int exit_code;
    const char *message;  // part of the message on standard error ("" for none)
};

const StepCase kCases[] = {
    {"delay lets time pass", "",
     "  - delay: 700ms\n"
     "  - expect-display: { row: 0, text: \"order:     10Hz\" }\n",
     0, ""},
    {"delay too short for the display to be set up", "",
     "  - delay: 50ms\n"
     "  - expect-display: { row: 0, text: \"order:\" }\n",
     1, ":5: expect-display: row 0 shows"},
    {"slow turns count one hertz a step, both ways", "",
     "  - wait-display: { row: 0, text: \"order:     10Hz\" }\n"
     "  - turn: 5\n"
     "  - delay: 200ms\n"
     "  - expect-display: { row: 0, text: \"order:     15Hz\" }\n"
     "  - turn: { steps: 2, direction: down }\n"
     "  - delay: 200ms\n"
     "  - expect-display: \"order:     13Hz\"\n",
     0, ""},
    {"a fast turn moves by ten hertz a step", "",
     "  - wait-display: { row: 0, text: \"order:     10Hz\" }\n"
     "  - turn: { steps: 5, rate: 1000 }\n"
     "  - delay: 200ms\n"
     "  - expect-display: { row: 0, text: \"order:     60Hz\" }\n",
     0, ""},
    {"a press confirms the order", "",
     "  - wait-display: { row: 0, text: \"order:\" }\n"
     "  - press: 100ms\n"
     "  - wait-serial: { text: \"order frequency: 10Hz\\r\\n\", timeout: 1s }\n"
     "  - wait-display: { row: 2, text: \"** tunning...\", timeout: 100ms }\n",
     0, ""},
    {"a press shorter than 30 ms is ignored", "",
     "  - wait-display: { row: 0, text: \"order:\" }\n"
     "  - press: { duration: 20ms }\n"
     "  - delay: 500ms\n"
     "  - expect-serial: \"order frequency\"\n",
     1, ":7: expect-serial: the console has not sent \"order frequency\""},
    {"dial reaches the order", "",
     "  - dial: 1234\n"
     "  - expect-display: { row: 0, text: \"order:   1234Hz\" }\n"
     "  - expect-serial: \"*** Start\"\n",
     0, ""},
    {"dial that cannot make it in time", "",
     "  - dial: { frequency: 90000, timeout: 500ms }\n",
     42, ":4: dial: row 0 did not show 90000 Hz within 500ms"},
    {"write-serial goes out on RB2 and leaves the line idle", "",
     "  - write-serial: \"hello\\r\"\n"
     "  - expect-pin: { pin: RB2, level: high }\n"
     "  - write-serial: { text: \"x\", rate: 20 }\n",
     0, ""},
    {"wait-serial finds the banner", "",
     "  - wait-serial: { text: \"*** Start Frequency Generator Controlle\\r\\n\", timeout: 1s }\n",
     0, ""},
    {"wait-serial looks past the text it found last", "",
     "  - wait-serial: \"*** Start\"\n"
     "  - wait-serial: { text: \"*** Start\", timeout: 300ms }\n",
     42, ":5: wait-serial: \"*** Start\" did not arrive within 300ms"},
    {"wait-display that times out names what the row shows", "",
     "  - wait-display: { row: 2, text: \"done\", timeout: 1s }\n",
     42, ":4: wait-display: row 2 did not show \"done\" within 1s; row 2 shows \" Vornhaldrik    \""},
    {"expect-display on either row", "",
     "  - delay: 200ms\n"
     "  - expect-display: \"Vornhaldrik\"\n"
     "  - expect-display: { row: 0, text: \"Vornhaldrik\" }\n",
     1, ":6: expect-display: row 0 shows \"**** Start *****\", not \"Vornhaldrik\""},
    {"expect-pin after start-up", "",
     "  - delay: 300ms\n"
     "  - expect-pin: { pin: RA4, level: low }\n"
     "  - expect-pin: { pin: RB0, level: low }\n"  // range 0 selected from bring-up on
     "  - expect-pin: { pin: RB1, level: 1 }\n"
     "  - expect-pin: { pin: ra4, level: 1 }\n",
     1, ":8: expect-pin: RA4 is low"},
    {"set-generator with parameters changes the curve from then on", "generator: ideal\n",
     "  - set-generator: { ranges: { \"0\": { offset_hz: 1 } } }\n"
     "  - wait-display: { row: 0, text: \"order:     10Hz\" }\n"
     "  - press\n"
     "  - wait-serial: { text: \"freq=11.0Hz(vc:6952)\\r\\n\", timeout: 2s }\n",
     0, ""},
    {"set-generator with a preset", "generator: ideal\n",
     "  - set-generator: dead\n"
     "  - wait-display: { row: 0, text: \"order:     10Hz\" }\n"
     "  - press\n"
     "  - wait-serial: { text: \"freq=0.0Hz(vc:6952)\", timeout: 3s }\n",
     0, ""},
    {"an unplugged display keeps its picture and shows text again once plugged in", "",
     "  - wait-display: { row: 0, text: \"order:     10Hz\" }\n"
     "  - unplug-display\n"
     "  - turn: 3\n"
     "  - delay: 200ms\n"
     "  - expect-display: { row: 0, text: \"order:     10Hz\" }\n"
     "  - plug-display\n"
     "  - wait-display: { row: 0, text: \"order:     13Hz\", timeout: 200ms }\n",
     0, ""},
};

class ScenarioStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(ScenarioStep, EndsAsExpected)
{
    const StepCase &c = GetParam();
    const auto folder = test::test_folder();
    const std::string path = test::write_file(
        folder / "s.yaml", std::string("name: ") + c.name + "\nversion: 1\n" + c.head +
                               "steps:\n" + c.steps);
    // Line numbers in the messages count from the first step at line 4 (or 5 with a head).
    const test::FgsimResult r = test::fgsim({"--script", path});
    EXPECT_EQ(r.code, c.exit_code) << r.out << r.err;
    if (*c.message != '\0') {
        EXPECT_NE(r.err.find(path + c.message), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(">> scenario passed"), std::string::npos) << r.out;
    }
}

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Steps, ScenarioStep, ::testing::ValuesIn(kCases), test::CaseName());

// The limit on the whole run cuts a step short, whatever its own timeout.
TEST(ScenarioTimeLimit, EndsTheStepThatReachesIt)
{
    const auto folder = test::test_folder();
    for (const char *step : {"delay: 5s", "wait-serial: { text: never, timeout: 5s }"}) {
        const std::string path = test::write_file(
            folder / "s.yaml", std::string("name: limit\nversion: 1\nsteps:\n  - ") + step + "\n");
        const test::FgsimResult r = test::fgsim({"--script", path, "--max-time", "1.5"});
        EXPECT_EQ(r.code, 42) << step;
        EXPECT_NE(r.err.find(":4: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the run reached its time limit of 1.5s (--max-time)"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("[   1.500000] >> TIMED OUT"), std::string::npos) << r.out;
    }
}

// The screenshot is the display at that moment, the same picture as --png at the end.
TEST(ScenarioScreenshot, WritesThePanelAsPng)
{
    const auto folder = test::test_folder();
    const std::string shot = (folder / "shot.png").string();
    const std::string end = (folder / "end.png").string();
    const std::string path = test::write_file(
        folder / "s.yaml", "name: shot\nversion: 1\nsteps:\n"
                           "  - wait-display: { row: 0, text: \"order:     10Hz\" }\n"
                           "  - screenshot: { file: \"" + shot + "\", scale: 2 }\n");
    const test::FgsimResult r = test::fgsim({"--script", path, "--png", end, "--png-scale", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string picture = test::read_file(shot);
    EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(picture, test::read_file(end));
}

} // namespace
