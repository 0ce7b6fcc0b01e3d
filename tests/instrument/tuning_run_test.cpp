#include <gtest/gtest.h>

#include <cstdio>

#include "dialed_run.h"

using namespace sim;

namespace {

const char *const kRangeNames[4] = {"FREQ_VERY_LOW", "FREQ_LOW", "FREQ_HIGH", "FREQ_VERY_HIGH"};

// The instrument as it comes: nominal generator, powered on, idle at 10 Hz.
struct Bench {
    Instrument in;
    Bench()
    {
        in.power_on();
        in.chip.run_for(ms(600));
    }
};

enum class End { Exact, ExitTest, Bound };

const char *end_name(End e)
{
    return e == End::Exact ? "exact" : e == End::ExitTest ? "exit test" : "bound";
}

// What a person reads off the console and the display of one run.
struct Outcome {
    std::vector<test::Iteration> iterations;
    End end = End::Exact;
    int final_value = 0;  // the last measurement, in the run's unit
    bool tenths = false;
};

Outcome read_outcome(const test::DialedRun &run, int order)
{
    Outcome o;
    o.iterations = test::iterations(run.lines);
    if (o.iterations.empty()) {
        return o;
    }
    o.tenths = o.iterations.back().tenths;
    o.final_value = o.iterations.back().value;
    const int target = o.tenths ? order * 10 : order;
    const bool best = run.lines.size() >= 2 && run.lines[run.lines.size() - 2].text.starts_with(
                                                   "best freq=");
    o.end = best ? End::Bound : o.final_value == target ? End::Exact : End::ExitTest;
    return o;
}

} // namespace

TEST(Instrument, DialPressAndTuneAnOrderInEachRange)
{
    struct Case {
        int order, range, first_vc;
    };
    for (const Case c : {Case{440, 1, 4726}, Case{55, 0, 4290}, Case{5000, 2, 4292},
                         Case{50000, 3, 4165}}) {
        Bench bench;
        const auto run = test::dial_and_tune(bench.in, c.order);
        ASSERT_TRUE(run) << c.order;
        const auto &lines = run->lines;
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0].text, "order frequency: " + std::to_string(c.order) + "Hz\r\n");
        EXPECT_EQ(lines[1].text, std::string("select range: ") + kRangeNames[c.range] + "\r\n");
        const auto first = test::parse_iteration(lines[2].text);
        ASSERT_TRUE(first) << lines[2].text;
        EXPECT_EQ(first->vc, c.first_vc) << c.order;
        EXPECT_EQ(lines.back().text, "complete\r\n");
        EXPECT_EQ(run->lines_low, 1u << c.range) << c.order;

        // Row 2 shows the last measurement as a done text, or the best one at the bound.
        const Outcome o = read_outcome(*run, c.order);
        char expected[32];
        if (o.end == End::Bound) {
            EXPECT_TRUE(run->row2.starts_with("best")) << run->row2;
        } else if (o.tenths) {
            std::snprintf(expected, sizeof expected, "done(%6d.%1dHz)", o.final_value / 10,
                          o.final_value % 10);
            EXPECT_EQ(run->row2, expected);
        } else {
            std::snprintf(expected, sizeof expected, "done (%7dHz)", o.final_value);
            EXPECT_EQ(run->row2, expected);
        }
        EXPECT_EQ(run->row0, "order: " + std::string(6 - std::to_string(c.order).size(), ' ') +
                                 std::to_string(c.order) + "Hz ");
        EXPECT_TRUE(bench.in.chip.faults().empty()) << bench.in.chip.faults().front().message;
        EXPECT_TRUE(bench.in.chip.resets().empty());
    }
}

TEST(Instrument, TwoOrdersInARowSwitchRangeAndRunTheSecondFromItsOwnEstimate)
{
    Bench bench;
    ASSERT_TRUE(test::dial_and_tune(bench.in, 5000));
    const auto second = test::dial_and_tune(bench.in, 440);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lines[1].text, "select range: FREQ_LOW\r\n");
    EXPECT_EQ(test::parse_iteration(second->lines[2].text)->vc, 4726);
    EXPECT_EQ(second->lines_low, 1u << 1);
    EXPECT_TRUE(bench.in.chip.faults().empty()) << bench.in.chip.faults().front().message;
}

// How a nominal instrument locks, three orders per range: each run ends on its own exit test
// well inside the bound, at a measurement that meets it. Prints one table row per order.
class NominalLock : public testing::TestWithParam<int> {};

TEST_P(NominalLock, EndsOnItsExitTest)
{
    static const int kOrders[4][3] = {
        {10, 55, 100}, {440, 777, 1000}, {2500, 5001, 10000}, {12345, 50000, 100000}};
    const int range = GetParam();
    for (int order : kOrders[range]) {
        Bench bench;
        const auto run = test::dial_and_tune(bench.in, order);
        ASSERT_TRUE(run) << order;
        const Outcome o = read_outcome(*run, order);
        EXPECT_NE(o.end, End::Bound) << order;
        EXPECT_LE(o.iterations.size(), 15u) << order;
        // Within what the loop's exit test accepts: exact in the low ranges, in range 2 at
        // most 1 Hz off and in range 3 at most 12 Hz.
        const int off = std::abs(o.final_value - (o.tenths ? order * 10 : order));
        EXPECT_LE(off, range < 2 ? 0 : range == 2 ? 1 : 12) << order;
        std::printf("| %6d Hz | %-14s | %2zu | %-9s | %9.1f Hz | %6.3f s |\n", order,
                    kRangeNames[range], o.iterations.size(), end_name(o.end),
                    o.tenths ? o.final_value / 10.0 : o.final_value,
                    to_seconds(run->completed - run->pressed));
    }
}

INSTANTIATE_TEST_SUITE_P(EachRange, NominalLock, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(kRangeNames[info.param]);
                         });
