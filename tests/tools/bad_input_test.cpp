// Input that cannot be used: refused with the file, the line and what is wrong, exit code 2,
// and nothing runs (nothing printed, no output file).
#include <gtest/gtest.h>

#include "duration.h"
#include "fgsim_run.h"

namespace {

struct BadScenario {
    const char *text;
    const char *message;  // follows "s.yaml" in the message
};

const BadScenario kBadScenarios[] = {
    {"name: x\nversion: 1\nsteps:\n  - delay: [1s\n  - press\n", ":6:1: not valid YAML: end of sequence flow not found"},
    {"name: x\nversion: 1\nsteps:\n  - dely: 1s\n",
     ":4:5: unknown step \"dely\"; the steps are delay, turn, press, dial, write-serial"},
    {"name: x\nversion: 1\nsteps:\n  - wait-serial: { text: a, timout: 2s }\n",
     ":4:29: wait-serial: unknown field \"timout\"; the fields are text and timeout"},
    {"name: x\nversion: 1\nsteps:\n  - expect-pin: { pin: RB1 }\n",
     ":4:5: expect-pin: level is missing"},
    {"name: x\nversion: 1\nsteps:\n  - press\n  - delay: 10\n",
     ":5:12: delay: duration: expected a duration such as 100ms, 2s or 1.5s, got \"10\""},
    {"name: x\nversion: 1\nsteps:\n  - expect-display: { row: 1, text: x }\n",
     ":4:28: expect-display: row: the display's text lines are rows 0 and 2, not 1"},
    {"name: x\nversion: 1\nsteps:\n  - wait-display: \"a text of seventeen\"\n",
     ":4:19: wait-display: text: the display shows 1 to 16 characters a line"},
    {"name: x\nversion: 1\nsteps:\n  - dial: 5\n",
     ":4:11: dial: frequency: 5 is not within 10 to 100000"},
    {"name: x\nversion: 1\nsteps:\n  - turn: { steps: 3, direction: left }\n",
     ":4:34: turn: direction: up or down, not \"left\""},
    {"name: x\nversion: 1\nsteps:\n  - expect-pin: { pin: RB6, level: 0 }\n",
     ":4:24: expect-pin: pin: no pin \"RB6\""},
    {"name: x\nversion: 1\nsteps:\n  - unplug-display: now\n",
     ":4:21: unplug-display takes no parameters"},
    {"name: x\nversion: 1\nsteps:\n  - delay: 1s\n    press: 1s\n",
     ":4:5: a step is a map with one key, the step's name; this one has 2"},
    {"name: x\nversion: 1\nstpes:\n  - press\n", ":3:1: unknown key \"stpes\""},
    {"name: x\nversion: 2\nsteps: []\n", ":2:10: version: this program reads version 1"},
    {"name: x\nversion: 1\n", ": steps is missing"},
    // The generator's parameters are checked in order, each change on top of the one before.
    {"name: x\nversion: 1\nsteps:\n  - set-generator: { jitter: 0.2 }\n"
     "  - set-generator: { duty: 1.5 }\n",
     ":5: duty: 1.5 is outside 0..1"},
    {"name: x\nversion: 1\nsteps:\n  - set-generator: { jiter: 0.1 }\n", ":4: jiter: unknown key"},
    {"name: x\nversion: 1\ngenerator: { ranges: { \"0\": { offset_hz: -12 } } }\nsteps: []\n",
     ":3:12: ranges[0].offset_hz: -12 gives a negative frequency at vcmin (-2 Hz)"},
    {"name: x\nversion: 1\ngenerator: fancy\nsteps: []\n",
     ":3:12: generator: fancy: is neither a preset (ideal, nominal, drifted and dead) nor a file"},
    // A fault late in the file stops a run that would have taken long.
    {"name: x\nversion: 1\nsteps:\n  - delay: 100s\n  - wait-serial: { text: x, timeout: 0s }\n",
     ":5:38: wait-serial: timeout: must be longer than 0"},
};

class BadScenarioFile : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarioFile, IsRefusedBeforeAnythingRuns)
{
    const auto folder = test::test_folder();
    const std::string path = test::write_file(folder / "s.yaml", GetParam().text);
    const std::string json = (folder / "summary.json").string();
    const test::FgsimResult r = test::fgsim({"--script", path, "--json", json});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(path + GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(json));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BadScenarioFile, ::testing::ValuesIn(kBadScenarios));

// A parameter file names itself and the field, also when a scenario names it.
TEST(BadGeneratorFile, IsNamedWithItsField)
{
    const auto folder = test::test_folder();
    const std::string gen = test::write_file(folder / "gen.json", "{ \"jitter\": -1 }");
    const std::string broken = test::write_file(folder / "broken.json", "{ \"jitter\": ");
    const std::string scenario = test::write_file(
        folder / "s.yaml", "name: x\nversion: 1\ngenerator: broken.json\nsteps: []\n");

    test::FgsimResult r = test::fgsim({"--generator", gen});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(gen + ": jitter: -1 is below 0"), std::string::npos) << r.err;

    r = test::fgsim({"--script", scenario});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(scenario + ":3:12: generator: " + broken + ": is not valid JSON"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(BadCommandLine, IsRefused)
{
    const auto folder = test::test_folder();
    const std::string scenario =
        test::write_file(folder / "s.yaml", "name: x\nversion: 1\nsteps: []\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--order", "5"},
        {"--order", "100001"},
        {"--order", "440Hz"},
        {"--max-time", "0"},
        {"--script", scenario, "--order", "440"},
        {"--script", (folder / "missing.yaml").string()},
        {"--generator", "fancy"},
        {"--vcd", (folder / "no" / "such" / "folder.vcd").string()},
        {"--colour"},
    };
    for (const auto &args : cases) {
        const test::FgsimResult r = test::fgsim(args);
        EXPECT_EQ(r.code, 2) << args[0] << ' ' << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_NE(r.err.rfind("fgsim: ", 0), std::string::npos) << r.err;
    }
}

TEST(Duration, ReadsAsWritten)
{
    using sim::Cycles;
    const std::vector<std::pair<const char *, std::optional<Cycles>>> cases = {
        {"100ms", sim::ms(100)}, {"2s", sim::seconds(2)},     {"1.5s", sim::ms(1500)},
        {"250us", sim::us(250)}, {"0.5 ms", sim::us(500)},    {"25ns", 1},
        {"37ns", 1},             {"0s", 0},                    {"0.000001s", sim::us(1)},
        {"10", std::nullopt},    {"s", std::nullopt},          {"1.2.3s", std::nullopt},
        {"-1s", std::nullopt},   {"1h", std::nullopt},         {"", std::nullopt},
        {".5s", sim::ms(500)},   {"1.0000000001s", std::nullopt},
    };
    for (const auto &[text, cycles] : cases) {
        EXPECT_EQ(fgsim::parse_duration(text), cycles) << text;
    }
    for (Cycles c : {sim::ms(150), sim::seconds(300), sim::ms(1500), sim::us(250), Cycles{1}}) {
        EXPECT_EQ(fgsim::parse_duration(fgsim::duration_text(c)), c) << fgsim::duration_text(c);
    }
}

} // namespace
