// Input that cannot be used: refused with the file, the line and what is wrong, exit code 2,
// and nothing runs (nothing printed, no output file).
#include <functional>

#include <gtest/gtest.h>

#include "case_name.h"
#include "duration.h"
#include "fgsim_run.h"

namespace {

struct BadScenario {
    const char *name;
    std::string text;
    std::string message;  // follows "s.yaml" in the message
};

std::string scenario_with(const std::string &steps) { return "name: x\nversion: 1\nsteps:\n" + steps; }

// Aliases that expand ten times at each of nine levels: a thousand million values from a few
// hundred bytes.
std::string expanding_aliases()
{
    std::string map = "{ a0: &a0 [1,1,1,1,1,1,1,1,1,1]";
    for (int level = 1; level < 9; ++level) {
        const std::string prev = "*a" + std::to_string(level - 1);
        map += ", a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) {
            map += (i ? "," : "") + prev;
        }
        map += "]";
    }
    return scenario_with("  - set-generator: " + map + " }\n");
}

const BadScenario kBadScenarios[] = {
    {"not YAML", scenario_with("  - delay: [1s\n  - press\n"),
     ":6:1: not valid YAML: end of sequence flow not found"},
    {"unknown step", scenario_with("  - dely: 1s\n"),
     ":4:5: unknown step \"dely\"; the steps are delay, turn, press, dial, write-serial"},
    {"unknown field", scenario_with("  - wait-serial: { text: a, timout: 2s }\n"),
     ":4:29: wait-serial: unknown field \"timout\"; the fields are text and timeout"},
    {"missing field", scenario_with("  - expect-pin: { pin: RB1 }\n"), ":4:5: expect-pin: level is missing"},
    {"duration without unit", scenario_with("  - press\n  - delay: 10\n"),
     ":5:12: delay: duration: expected a duration such as 100ms, 2s or 1.5s, got \"10\""},
    {"row 1", scenario_with("  - expect-display: { row: 1, text: x }\n"),
     ":4:28: expect-display: row: the display's text lines are rows 0 and 2, not 1"},
    {"display text too long", scenario_with("  - wait-display: \"a text of seventeen\"\n"),
     ":4:19: wait-display: text: the display shows 1 to 16 characters a line"},
    {"order too low", scenario_with("  - dial: 5\n"), ":4:11: dial: frequency: 5 is not within 10 to 100000"},
    {"unknown direction", scenario_with("  - turn: { steps: 3, direction: left }\n"),
     ":4:34: turn: direction: up or down, not \"left\""},
    {"no such pin", scenario_with("  - expect-pin: { pin: RB6, level: 0 }\n"), ":4:24: expect-pin: pin: no pin \"RB6\""},
    {"parameters for a step without", scenario_with("  - unplug-display: now\n"),
     ":4:21: unplug-display takes no parameters"},
    {"two steps in one", scenario_with("  - delay: 1s\n    press: 1s\n"),
     ":4:5: a step is a map with one key, the step's name; this one has 2"},
    {"unknown key", "name: x\nversion: 1\nstpes:\n  - press\n", ":3:1: unknown key \"stpes\""},
    {"version 2", "name: x\nversion: 2\nsteps: []\n", ":2:10: version: this program reads version 1"},
    {"no steps", "name: x\nversion: 1\n", ": steps is missing"},
    // The generator's parameters are checked in order, each change on top of the one before.
    {"generator changes checked in order",
     scenario_with("  - set-generator: { jitter: 0.2 }\n  - set-generator: { duty: 1.5 }\n"),
     ":5: duty: 1.5 is outside 0..1"},
    {"unknown generator key", scenario_with("  - set-generator: { jiter: 0.1 }\n"), ":4: jiter: unknown key"},
    {"negative frequency", "name: x\nversion: 1\ngenerator: { ranges: { \"0\": { offset_hz: -12 } } }\nsteps: []\n",
     ":3:12: ranges[0].offset_hz: -12 gives a negative frequency at vcmin (-2 Hz)"},
    {"unknown preset", "name: x\nversion: 1\ngenerator: fancy\nsteps: []\n",
     ":3:12: generator: fancy: is neither a preset (ideal, nominal, drifted and dead) nor a file"},
    // A fault late in the file stops a run that would have taken long.
    {"fault after a long step", scenario_with("  - delay: 100s\n  - wait-serial: { text: x, timeout: 0s }\n"),
     ":5:38: wait-serial: timeout: must be longer than 0"},

    // What once ended fgsim by a signal, ran what cannot be run, or echoed without bound.
    {"empty generator name", "name: x\nversion: 1\ngenerator: \"\"\nsteps: []\n",
     ":3:12: generator: \"\": is neither a preset (ideal, nominal, drifted and dead) nor a file name"},
    {"alias cycle", "name: x\nversion: 1\ngenerator: &g { ranges: *g }\nsteps: []\n",
     ":3:12: nested deeper than 16 levels or larger than 10000 values"},
    {"aliases that expand a thousand million times", expanding_aliases(),
     ":4:49: nested deeper than 16 levels or larger than 10000 values"},
    {"nesting yaml-cpp cannot read", "name: x\nversion: 1\nsteps: " + std::string(1000, '[') + std::string(1000, ']') + "\n",
     ":3:2008: nested too deeply to be read"},
    {"a byte that is not UTF-8 echoed", "name: x\nversion: 1\ngenerator: { jitter: \"\xff\" }\nsteps: []\n",
     ":3:12: jitter: expected a number, got \"\\ufffd\""},
    {"a NUL byte", scenario_with("  - press") + '\0' + "\n  - dely\n",
     ": holds a NUL byte on line 4: not a text file"},
    {"a number too large for a double", "name: x\nversion: 1\ngenerator: { jitter: 1e400 }\nsteps: []\n",
     ":3:22: 1e400 is beyond what a number holds"},
    {"a delay that would wrap", scenario_with("  - delay: 461168601843s\n"),
     ":4:12: delay: duration: 461168601843s is longer than the longest run (1000000s)"},
    {"a turn too slow to end", scenario_with("  - turn: { steps: 3, rate: 1e-12 }\n"),
     ":4:29: turn: rate: 3 steps at this rate take longer than the longest run (1000000s)"},
    {"typing too slow to end", scenario_with("  - write-serial: { text: ab, rate: 1e-6 }\n"),
     ":4:37: write-serial: rate: 2 characters at this rate take longer than the longest run"},
    {"a seed below 0", "name: x\nversion: 1\nseed: -1\nsteps: []\n",
     ":3:7: seed: -1 is not within 0 to 18446744073709551615"},
    {"a seed of 2^64", "name: x\nversion: 1\nseed: 18446744073709551616\nsteps: []\n",
     ":3:7: seed: 18446744073709551616 is not within 0 to 18446744073709551615"},
    {"a step name of a megabyte", scenario_with("  - " + std::string(1'000'000, 'x') + "\n"),
     ":4:5: unknown step \"" + std::string(60, 'x') + "\"... (1000000 bytes); the steps are"},
    {"a screenshot into no folder", scenario_with("  - screenshot: no/such/folder/shot.png\n"),
     ":4:17: screenshot: file: no/such/folder/shot.png cannot be written: the folder no/such/folder"},
    {"a screenshot onto a folder", scenario_with("  - screenshot: /\n"),
     ":4:17: screenshot: file: / is a folder, not a file"},
    {"a screenshot named by a NUL byte", scenario_with("  - screenshot: \"\\0\"\n"),
     ":4:17: screenshot: file: \"\\x00\" is a file name with a NUL byte in it"},
    {"a generator name of a hundred kilobytes",
     "name: x\nversion: 1\ngenerator: \"" + std::string(100'000, 'g') + "\"\nsteps: []\n",
     ":3:12: generator: \""},  // the name, cut (after its folder)
};

void PrintTo(const BadScenario &c, std::ostream *os) { *os << c.name; }

class BadScenarioFile : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarioFile, IsRefusedBeforeAnythingRuns)
{
    const auto folder = test::test_folder();
    const std::string path = test::write_file(folder / "s.yaml", GetParam().text);
    const std::string json = (folder / "summary.json").string();
    const test::FgsimResult r = test::fgsim({"--script", path, "--json", json});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(path + GetParam().message), std::string::npos) << r.err.substr(0, 500);
    EXPECT_LT(r.err.size(), 600u) << "a message echoes a value cut";
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(json));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BadScenarioFile, ::testing::ValuesIn(kBadScenarios),
                         test::CaseName());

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

// Files that cannot be parameter files, each refused by its name with what is wrong, where
// once some of them ended fgsim by a signal.
struct BadFile {
    const char *name;
    std::function<std::string(const std::filesystem::path &folder)> make;  // returns the path
    std::string message;                                                   // follows the path
};

std::function<std::string(const std::filesystem::path &)> file_with(const std::string &text)
{
    return [text](const std::filesystem::path &folder) {
        return test::write_file(folder / "gen.json", text);
    };
}

const BadFile kBadFiles[] = {
    {"a number too large for a double", file_with("{ \"jitter\": 1e400 }"),
     ": is not valid JSON: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
    {"a folder", [](const auto &folder) { return folder.string(); }, ": is a folder, not a file"},
    {"a loop of links",
     [](const auto &folder) {
         std::filesystem::create_symlink(folder / "b", folder / "a");
         std::filesystem::create_symlink(folder / "a", folder / "b");
         return (folder / "a").string();
     },
     ": cannot be opened: Too many levels of symbolic links"},
    {"a name too long",
     [](const auto &folder) { return (folder / std::string(300, 'g')).string(); },
     ": cannot be opened: File name too long"},
    {"JSON after a NUL byte", file_with(std::string("{ \"jitter\": 0.1 }") + '\0' + "{ \"jitter\": -1 }"),
     ": holds a NUL byte on line 1: not a text file"},
    {"nested a hundred thousand deep",
     file_with("{ \"ranges\": " + std::string(100'000, '[') + std::string(100'000, ']') + " }"),
     ": ranges[0]: expected an object, got a list of 1 item"},
    {"a seed of 2^64", file_with("{ \"seed\": 18446744073709551616 }"),
     ": seed: expected a whole number from 0 to 18446744073709551615, got 1.8446744073709552e+19"},
    {"a seed below 0", file_with("{ \"seed\": -1 }"),
     ": seed: expected a whole number from 0 to 18446744073709551615, got -1"},
    {"a key of a megabyte", file_with("{ \"" + std::string(1'000'000, 'k') + "\": 1 }"),
     ": " + std::string(80, 'k') + "... (cut): unknown key"},
    {"a string that is not UTF-8", file_with("{ \"preset\": \"\xff\" }"),
     ": is not valid JSON: [json.exception.parse_error.101]"},
};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class BadParameterFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadParameterFile, IsRefusedByNameWithWhatIsWrong)
{
    const std::string path = GetParam().make(test::test_folder());
    const test::FgsimResult r = test::fgsim({"--generator", path});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("fgsim: --generator: " + path + GetParam().message), std::string::npos)
        << r.err.substr(0, 500);
    EXPECT_LT(r.err.size(), 800u);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Files, BadParameterFile, ::testing::ValuesIn(kBadFiles), test::CaseName());

TEST(BadCommandLine, IsRefusedWithWhatIsWrong)
{
    const auto folder = test::test_folder();
    const std::string scenario =
        test::write_file(folder / "s.yaml", "name: x\nversion: 1\nsteps: []\n");
    const std::string missing = (folder / "missing.yaml").string();
    const std::string no_folder = (folder / "no" / "such" / "folder.vcd").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--order", "5"}, "--order: 5 is not within 10 to 100000"},
        {{"--order", "100001"}, "--order: 100001 is not within 10 to 100000"},
        {{"--order", "440Hz"}, "--order: \"440Hz\" is not a whole number"},
        {{"--order", "abc"}, "--order: \"abc\" is not a whole number"},
        {{"--order", "0x1B8"}, "--order: \"0x1B8\" is not a whole number"},
        {{"--seed", "-1"}, "--seed: -1 is not within 0 to 18446744073709551615"},
        {{"--seed", "18446744073709551616"}, "--seed: 18446744073709551616 is not within 0 to"},
        {{"--max-time", "0"}, "--max-time: 0 is not within 0.001 to 1e+06"},
        {{"--max-time", "nan"}, "--max-time: \"nan\" is not a number"},
        {{"--max-time", "inf"}, "--max-time: \"inf\" is not a number"},
        {{"--max-time", "1e400"}, "--max-time: 1e400 is beyond what a number holds"},
        {{"--png-scale", "017"}, "--png-scale: 017 is not within 1 to 16"},
        {{"--script", scenario, "--order", "440"}, "--order excludes --script"},
        {{"--script", missing}, missing + ": cannot be opened: No such file or directory"},
        {{"--script", ""}, "--script: an empty file name"},
        {{"--generator", ""}, "--generator: \"\": is neither a preset"},
        {{"--generator", "fancy"}, "--generator: fancy: is neither a preset"},
        {{"--vcd", no_folder}, "--vcd: " + no_folder + ": cannot be written: the folder"},
        {{"--json", ""}, "--json: is an empty file name"},
        {{"--png", folder.string()}, "--png: " + folder.string() + ": is a folder, not a file"},
        {{"--vcd", scenario, "--json", scenario}, "--json: " + scenario + ": also given to --vcd"},
        {{"--colour"}, "The following argument was not expected: --colour"},
    };
    for (const auto &[args, message] : cases) {
        const test::FgsimResult r = test::fgsim(args);
        EXPECT_EQ(r.code, 2) << args[0] << ' ' << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err.rfind("fgsim: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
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
