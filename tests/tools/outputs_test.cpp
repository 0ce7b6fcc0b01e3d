// The files a run writes: every path checked before any file is touched, each file written
// whole or not at all, and a run ended by a signal still finishing them, marked interrupted.
#include <sys/wait.h>

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bench.h"
#include "fgsim_run.h"
#include "scenario.h"
#include "step_kinds.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Outputs, ABadPathLeavesEveryOtherFileAsItWas)
{
    const auto folder = test::test_folder();
    const std::string vcd = test::write_file(folder / "a.vcd", "keep");
    const std::string json = (folder / "s.json").string();
    const test::FgsimResult r =
        test::fgsim({"--vcd", vcd, "--json", json, "--png", (folder / "none" / "p.png").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::read_file(vcd), "keep");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.vcd"});
}

TEST(Outputs, AreReplacedWholeAndLeaveNothingElseBehind)
{
    const auto folder = test::test_folder();
    const std::string json = test::write_file(folder / "s.json", "an older summary, longer than none");
    const test::FgsimResult r =
        test::fgsim({"--max-time", "1", "--json", json, "--vcd", "/dev/null", "--png", "/dev/null"});
    EXPECT_EQ(r.code, 42);
    EXPECT_EQ(nlohmann::json::parse(test::read_file(json))["exit_code"], 42);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"s.json"});
    EXPECT_TRUE(fs::is_character_file("/dev/null")) << "a device is written, never replaced";
}

// A device that takes no bytes (/dev/full: "no space left"): each output says so with code 5,
// and the device is left as it is, never removed or replaced by a file.
TEST(Outputs, ADeviceThatRefusesWritesIsReportedAndLeftAlone)
{
    if (!fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    for (const char *option : {"--vcd", "--vcd-logic", "--json", "--png"}) {
        const test::FgsimResult r = test::fgsim({"--max-time", "3", option, "/dev/full"});
        EXPECT_EQ(r.code, 5) << option;
        EXPECT_NE(r.err.find("/dev/full: could not be written"), std::string::npos)
            << option << ": " << r.err;
        ASSERT_TRUE(fs::is_character_file("/dev/full")) << option << " replaced the device";
    }
}

// A screenshot that cannot be written when its step comes (its folder gone since the scenario
// was read) ends the run with exit code 5: the run has run, so it is not bad input.
TEST(Outputs, AScreenshotThatFailsDuringTheRunEndsItWithCode5)
{
    const auto folder = test::test_folder();
    const std::string shot = (folder / "later" / "shot.png").string();
    fs::create_directory(folder / "later");
    const fgsim::Scenario scenario = fgsim::parse_scenario(
        "name: x\nversion: 1\nsteps:\n  - screenshot: \"" + shot + "\"\n",
        (folder / "s.yaml").string());
    fs::remove(folder / "later");

    fgsim::Bench bench(scenario.generator, sim::seconds(1), nullptr);
    bench.power_on();
    fgsim::StepContext context(bench);
    const fgsim::Step &step = scenario.steps.at(0);
    const fgsim::Outcome o = step.kind->run(context, step);
    EXPECT_EQ(fgsim::exit_code(o), 5);
    EXPECT_NE(o.message.find(shot + " cannot be written"), std::string::npos) << o.message;
}

// SIGINT and SIGTERM end a long run at once; the outputs are finished and say so.
TEST(Outputs, ASignalFinishesThemMarkedInterrupted)
{
    const auto folder = test::test_folder();
    const std::string scenario = test::write_file(
        folder / "long.yaml", "name: long\nversion: 1\nsteps:\n  - delay: 100000s\n");
    for (const auto &[signal, code] : {std::pair{"INT", 130}, std::pair{"TERM", 143}}) {
        // Paced to the wall clock, so the transcript is flushed line by line: the signal comes
        // once the run is under way.
        const std::string out = (folder / "out.txt").string();
        fs::remove(out);
        const std::string run = std::string(FGSIM_PROGRAM) + " --realtime --max-time 100000 --script " +
                                scenario + " --vcd " + (folder / "t.vcd").string() + " --json " +
                                (folder / "s.json").string() + " --png " +
                                (folder / "p.png").string() + " >" + out + " 2>" +
                                (folder / "err.txt").string();
        const std::string command = "sh -c '" + run + " & pid=$!; until grep -q \"power on\" " + out +
                                    " 2>/dev/null; do sleep 0.02; done; sleep 0.2; kill -" + signal +
                                    " $pid; wait $pid'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code) << signal;
        const std::string message = std::string("interrupted by SIG") + signal;
        const nlohmann::json s = nlohmann::json::parse(test::read_file(folder / "s.json"));
        EXPECT_EQ(s["exit_code"], code);
        EXPECT_EQ(s["end"], "interrupted");
        EXPECT_EQ(s["message"], message);
        EXPECT_GT(s["end_time"].get<double>(), 0.0);
        const std::string trace = test::read_file(folder / "t.vcd");
        EXPECT_EQ(trace.substr(trace.rfind('\n', trace.size() - 2) + 1, 1), "#") << "ends on a time";
        EXPECT_EQ(test::read_file(folder / "p.png").substr(1, 3), "PNG");
        EXPECT_NE(test::read_file(folder / "out.txt").find(">> INTERRUPTED: " + message), std::string::npos);
        EXPECT_EQ(test::read_file(folder / "err.txt"), "fgsim: " + message + "\n");
    }
}

} // namespace
