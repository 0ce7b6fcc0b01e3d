// The trace read by a standard waveform viewer's own tools: GTKWave's converter takes the VCD
// in, and the file it writes converts back to a VCD that still has the console line's frames.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fgsim_run.h"

namespace {

bool have(const char *tool)
{
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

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
    if (!have("vcd2fst") || !have("fst2vcd")) {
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
