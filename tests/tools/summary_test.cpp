// The JSON summary says what the transcript says, and a run repeats byte for byte.
#include <cstdio>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fgsim_run.h"

namespace {

using nlohmann::json;

struct PrintedLine {
    double time;
    std::string text;
};

// The console lines of a transcript: "[   1.234567] text", notes ("[...] >> ...") left out.
std::vector<PrintedLine> console_lines(const std::string &transcript)
{
    std::vector<PrintedLine> lines;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        double t = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "[%lf]", &t), 1) << line;
        const std::string text = line.substr(line.find(']') + 2);
        if (text.rfind(">> ", 0) != 0) {
            lines.push_back({t, text});
        }
    }
    return lines;
}

TEST(Summary, AgreesWithTheConsole)
{
    const auto folder = test::test_folder();
    const std::string path = (folder / "s.json").string();
    const test::FgsimResult r = test::fgsim({"--order", "440", "--order", "5000", "--json", path});
    ASSERT_EQ(r.code, 0) << r.err;
    const json s = json::parse(test::read_file(path));
    const auto printed = console_lines(r.out);

    ASSERT_EQ(s["console"].size(), printed.size());
    std::string text;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        EXPECT_EQ(s["console"][i]["text"], printed[i].text);
        EXPECT_NEAR(s["console"][i]["time"].get<double>(), printed[i].time, 1e-6);
        text += printed[i].text + "\r\n";
    }
    EXPECT_EQ(s["console_text"], text);

    // Each run: its order line, its range line, one iteration per freq= line, and its end.
    ASSERT_EQ(s["runs"].size(), 2u);
    std::size_t line = 1;  // after the banner
    for (const json &run : s["runs"]) {
        const bool low = run["range"] == "FREQ_LOW";
        EXPECT_EQ(printed[line].text, "order frequency: " + std::to_string(run["order_hz"].get<int>()) + "Hz");
        EXPECT_DOUBLE_EQ(run["start_time"].get<double>(), s["console"][line]["time"].get<double>());
        EXPECT_EQ(printed[line + 1].text, "select range: " + run["range"].get<std::string>());
        line += 2;
        for (const json &it : run["iterations"]) {
            char expected[64];
            const double hz = it["measured_hz"].get<double>();
            if (low) {
                std::snprintf(expected, sizeof expected, "freq=%.1fHz(vc:%d)", hz, it["vc"].get<int>());
            } else {
                std::snprintf(expected, sizeof expected, "freq=%.0fHz(vc:%d)", hz, it["vc"].get<int>());
            }
            EXPECT_EQ(printed[line].text, expected);
            EXPECT_DOUBLE_EQ(it["time"].get<double>(), s["console"][line]["time"].get<double>());
            ++line;
        }
        EXPECT_EQ(printed[line].text, "complete");
        EXPECT_DOUBLE_EQ(run["end_time"].get<double>(), s["console"][line]["time"].get<double>());
        ++line;
        EXPECT_EQ(run["end"], "exact");
        EXPECT_EQ(run["final_hz"], run["order_hz"]);
        EXPECT_EQ(run["final_vc"], run["iterations"].back()["vc"]);
    }
    EXPECT_EQ(line, printed.size());
    EXPECT_EQ(s["runs"][0]["range"], "FREQ_LOW");
    EXPECT_EQ(s["runs"][1]["range"], "FREQ_HIGH");

    EXPECT_EQ(s["display"]["rows"], json::array({"order:   5000Hz ", "done (   5000Hz)"}));
    EXPECT_NE(r.out.find("  row 2: \"done (   5000Hz)\""), std::string::npos);
    EXPECT_EQ(s["resets"], json::array());
    EXPECT_EQ(s["faults"], json::array());
    EXPECT_EQ(s["exit_code"], 0);
}

// A run that ends on the bound of iterations, against a dead generator: "best" and no output.
TEST(Summary, NamesHowARunEnded)
{
    const test::FgsimResult r = test::fgsim({"--generator", "dead", "--order", "20000", "--json", "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json s = json::parse(r.out);  // standard output carries the summary alone
    const json &run = s["runs"].at(0);
    EXPECT_EQ(run["end"], "bound");
    EXPECT_EQ(run["iterations"].size(), 40u);
    EXPECT_EQ(run["final_hz"], 0);
    EXPECT_EQ(s["display"]["rows"][1], "best (      0Hz)");
    // Exit code 0 covers a run that ended on its bound; the summary and the transcript say so.
    EXPECT_EQ(s["end"], "passed");
    EXPECT_EQ(s["tuning_ends"], (json{{"exact", 0}, {"exit test", 0}, {"bound", 1}, {"running", 0}}));
    EXPECT_EQ(s["max_time"], 300.0);
    const test::FgsimResult printed = test::fgsim({"--generator", "dead", "--order", "20000"});
    EXPECT_TRUE(std::regex_search(printed.out,
                                  std::regex("\\] >> done\n\\[ *[0-9.]+\\] >> tuning runs: 1 on the "
                                             "iteration bound \\(the best try kept\\); time limit "
                                             "300s \\(--max-time\\) not reached\n\n")))
        << printed.out;
}

// The result row is drawn a character at a time after "complete": a time limit that falls in
// between ends the run as timed out, not as tuned.
TEST(Summary, ATimeLimitBeforeTheResultIsDrawnIsATimeOut)
{
    // The limit a millisecond after the demo's "complete" line.
    const json whole = json::parse(test::fgsim({"--json", "-"}).out);
    const double complete = whole["runs"][0]["end_time"].get<double>();
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.3f", complete + 0.0015);
    const test::FgsimResult r = test::fgsim({"--max-time", limit, "--json", "-"});
    EXPECT_EQ(r.code, 42);
    const json s = json::parse(r.out);
    EXPECT_EQ(s["end"], "time limit");
    EXPECT_EQ(s["message"], std::string("order 440 Hz: the result was not drawn yet: the run reached "
                                        "its time limit of ") + limit + "s (--max-time)");
    EXPECT_EQ(s["runs"][0]["end"], "exact");
}

TEST(Summary, ReportsTheTimeOutOfAnUnfinishedRun)
{
    const test::FgsimResult r = test::fgsim({"--max-time", "1.3", "--json", "-"});
    EXPECT_EQ(r.code, 42);
    const json s = json::parse(r.out);
    EXPECT_EQ(s["exit_code"], 42);
    EXPECT_NE(s["message"].get<std::string>().find("time limit of 1.3s"), std::string::npos);
    EXPECT_NEAR(s["end_time"].get<double>(), 1.3, 1e-6);  // the access that crosses the limit
    ASSERT_EQ(s["runs"].size(), 1u);
    EXPECT_EQ(s["runs"][0]["end"], "running");
    EXPECT_TRUE(s["runs"][0]["end_time"].is_null());
    EXPECT_EQ(s["end"], "time limit");
    EXPECT_EQ(s["max_time"], 1.3);
}

// Same arguments, same bytes: transcript, summary, trace and pictures.
TEST(Rerun, GivesIdenticalOutput)
{
    const auto folder = test::test_folder();
    const std::string scenario = test::write_file(
        folder / "s.yaml",
        "name: rerun\nversion: 1\ngenerator: drifted\nsteps:\n"
        "  - dial: 440\n  - press\n"
        "  - wait-serial: { text: complete, timeout: 20s }\n"
        "  - screenshot: \"" + (folder / "shot.png").string() + "\"\n");
    std::vector<std::string> outputs[2];
    for (auto &out : outputs) {
        const test::FgsimResult r =
            test::fgsim({"--script", scenario, "--seed", "9", "--vcd", (folder / "t.vcd").string(),
                         "--json", (folder / "t.json").string(), "--png",
                         (folder / "t.png").string()});
        ASSERT_EQ(r.code, 0) << r.err;
        out = {r.out, test::read_file(folder / "t.vcd"), test::read_file(folder / "t.json"),
               test::read_file(folder / "t.png"), test::read_file(folder / "shot.png")};
        for (const char *file : {"t.vcd", "t.json", "t.png", "shot.png"}) {
            std::filesystem::remove(folder / file);
        }
    }
    for (std::size_t i = 0; i < outputs[0].size(); ++i) {
        EXPECT_FALSE(outputs[0][i].empty()) << i;
        EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << "output " << i << " differs";
    }
    // The seed reaches the generator: another one gives other measurements.
    const test::FgsimResult other = test::fgsim({"--script", scenario, "--seed", "10"});
    EXPECT_NE(other.out, outputs[0][0]);
}

} // namespace
