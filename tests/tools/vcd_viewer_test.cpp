// The traces read by standard waveform viewers' own tools: GTKWave's converter takes the VCD
// in, and the file it writes converts back to a VCD that still has the console line's frames;
// sigrok reads the logic trace to its end and its UART decoder finds the console's bytes.
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "fgsim_run.h"
#include "shell.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(TraceInAViewer, ConvertsToTheViewersFormatAndBack)
{
    if (!test::have_program("vcd2fst") || !test::have_program("fst2vcd")) {
        GTEST_SKIP() << "GTKWave's converters are not installed";
    }
    const auto folder = test::test_folder();
    const std::string vcd = (folder / "run.vcd").string();
    const std::string fst = (folder / "run.fst").string();
    const std::string back = (folder / "back.vcd").string();
    ASSERT_EQ(test::fgsim({"--order", "440", "--vcd", vcd}).code, 0);

    const std::string convert = "vcd2fst '" + vcd + "' '" + fst + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0);
    const std::string restore = "fst2vcd -f '" + fst + "' -o '" + back + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(restore.c_str()), 0);

    const std::string text = slurp(back);
    for (const char *signal : {"RA0_U1TX", "RB13_GENERATOR", "vc"}) {
        EXPECT_NE(text.find(signal), std::string::npos) << signal;
    }
    // The console line toggles thousands of times in a 440 Hz run; the round trip keeps them.
    EXPECT_GT(text.size(), slurp(vcd).size() / 4);
}

TEST(TraceInAViewer, SigrokReadsTheLogicTraceToItsEndAndDecodesTheConsole)
{
    if (!test::have_program("sigrok-cli")) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    const auto folder = test::test_folder();
    const std::string vcd = (folder / "logic.vcd").string();
    const std::string json = (folder / "run.json").string();
    ASSERT_EQ(test::fgsim({"--order", "440", "--vcd-logic", vcd, "--json", json}).code, 0);
    const std::string trace = slurp(vcd);
    for (const char *value : {" vc ", " measured_hz ", " range "}) {
        EXPECT_EQ(trace.find(value), std::string::npos) << value;
    }
    const std::size_t last_stamp = trace.rfind("\n#");
    ASSERT_NE(last_stamp, std::string::npos);
    const unsigned long long end_ns = std::stoull(trace.substr(last_stamp + 2));

    // One sample a cycle of the 40 MHz clock: the samples reach the trace's last time stamp.
    const std::string input = "sigrok-cli -I vcd:downsample=25 -i '" + vcd + "'";
    const std::string shown = test::shell_output(input + " --show 2>&1");
    std::smatch count;
    ASSERT_TRUE(std::regex_search(shown, count, std::regex("Logic sample count: (\\d+)"))) << shown;
    EXPECT_EQ(std::stoull(count[1]), end_ns / 25);

    // The UART decoder on the console line finds every byte the console sent, the last
    // tuning run's lines included.
    const std::string decoded = test::shell_output(
        "sigrok-cli -I vcd:downsample=50 -i '" + vcd +
        "' -P uart:rx=RA0_U1TX:baudrate=114943 -A uart=rx-data 2>&1");
    std::string bytes;
    std::istringstream lines(decoded);
    for (std::string label, hex; lines >> label >> hex;) {
        bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
    }
    const auto summary = nlohmann::json::parse(slurp(json));
    EXPECT_EQ(bytes, summary["console_text"].get<std::string>());
}
