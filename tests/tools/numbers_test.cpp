// Numbers and durations: one rule wherever fgsim reads them, and no value that wraps.
#include <gtest/gtest.h>

#include "duration.h"
#include "fgsim_run.h"
#include "numbers.h"

namespace {

TEST(Numbers, WholeNumbersAreDecimalDigitsAndNothingElse)
{
    const std::vector<std::pair<const char *, std::optional<std::int64_t>>> cases = {
        {"440", 440},          {"0440", 440},         {"00010", 10},
        {"-3", -3},            {"0", 0},              {"-0", 0},
        {"+5", std::nullopt},  {"0x10", std::nullopt}, {"1e3", std::nullopt},
        {"5.0", std::nullopt}, {" 5", std::nullopt},  {"5 ", std::nullopt},
        {"", std::nullopt},    {"-", std::nullopt},   {"abc", std::nullopt},
    };
    for (const auto &[text, value] : cases) {
        EXPECT_EQ(fgsim::read_whole(text, -1000, 1000).value, value) << text;
    }
    EXPECT_EQ(fgsim::read_whole("1001", -1000, 1000).problem, "1001 is not within -1000 to 1000");
    EXPECT_EQ(fgsim::read_count("18446744073709551615").value, UINT64_MAX);
    EXPECT_FALSE(fgsim::read_count("18446744073709551616"));
    EXPECT_FALSE(fgsim::read_count("99999999999999999999999999999999999999999999"));
}

TEST(Numbers, NumbersAreDecimalAndFinite)
{
    const std::vector<std::pair<const char *, std::optional<double>>> cases = {
        {"1.5", 1.5},           {".5", 0.5},           {"-.5", -0.5},
        {"2e3", 2000},          {"2E-3", 0.002},       {"5.", 5},
        {"007.5", 7.5},         {"nan", std::nullopt}, {"inf", std::nullopt},
        {"0x1p3", std::nullopt}, {"1e", std::nullopt}, {"1e400", std::nullopt},
        {"1,5", std::nullopt},  {".", std::nullopt},   {"", std::nullopt},
    };
    for (const auto &[text, value] : cases) {
        EXPECT_EQ(fgsim::read_number(text, -1e300, 1e300).value, value) << text;
    }
}

// The same text means the same on the command line and in a scenario: accepted by both, or
// refused by both with the same words.
TEST(Numbers, TheCommandLineAndScenariosReadThemAlike)
{
    const auto folder = test::test_folder();
    const std::string empty = test::write_file(folder / "empty.yaml", "name: x\nversion: 1\nsteps: []\n");
    for (const char *seed : {"0", "007", "18446744073709551615", "18446744073709551616", "-1",
                             "0x10", "1e3", "+5", " 5", "5.0", ""}) {
        const test::FgsimResult command_line = test::fgsim({"--script", empty, "--seed", seed});
        const std::string scenario = test::write_file(
            folder / "seed.yaml", std::string("name: x\nversion: 1\nseed: \"") + seed + "\"\nsteps: []\n");
        const test::FgsimResult file = test::fgsim({"--script", scenario});
        EXPECT_EQ(command_line.code, file.code) << seed;
        if (command_line.code == 2) {
            const std::string problem = command_line.err.substr(command_line.err.find("--seed: ") + 8);
            EXPECT_NE(file.err.find(problem), std::string::npos) << file.err << " / " << problem;
        }
    }
}

// A leading 0 is a decimal digit on the command line as it is in a scenario.
TEST(Numbers, AnOrderWithALeadingZeroIsDecimal)
{
    const test::FgsimResult r = test::fgsim({"--order", "0440", "--max-time", "3"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("order frequency: 440Hz"), std::string::npos) << r.out;
}

TEST(Duration, NeverWrapsReadingOrPrinting)
{
    EXPECT_EQ(fgsim::parse_duration("1000000s"), fgsim::kLongestRun);
    EXPECT_EQ(fgsim::parse_duration("1000000.000001s"), std::nullopt);
    bool too_long = false;
    EXPECT_EQ(fgsim::parse_duration("461168601843s", &too_long), std::nullopt);  // 2^64 cycles + a bit
    EXPECT_TRUE(too_long);
    EXPECT_EQ(fgsim::duration_text(fgsim::kLongestRun), "1000000s");
    EXPECT_EQ(fgsim::duration_text(sim::kNever), "461168601842738790375ns");
    EXPECT_EQ(fgsim::duration_text(sim::seconds(20'000'000'000ull)), "20000000000s");
}

} // namespace
