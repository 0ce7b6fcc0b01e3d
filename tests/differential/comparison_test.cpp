// The differential suite's comparison, on small recordings with one thing changed each, and on
// whole runs of the PC build: the same run twice agrees, a run on another generator does not.
#include <gtest/gtest.h>

#include <functional>

#include "comparison.h"
#include "runs.h"
#include "test_files.h"

using namespace differential;
using sim::Pin;
using sim::us;

namespace {

const Tolerance kTolerance{us(10), 1e-5};

// Two bytes of console, two display views, a few pin changes, ending at 1 s.
Recording base(const std::string &build)
{
    Recording r;
    r.build = build;
    r.console = {{sim::ms(100), 'h'}, {sim::ms(101), 'i'}, {sim::ms(102), '\r'}, {sim::ms(103), '\n'}};
    r.display = {{sim::ms(50), "order:     10Hz ", "                ", true},
                 {sim::ms(500), "order:     15Hz ", "                ", true}};
    r.pins = {{sim::ms(10), Pin::RB0, 0}, {sim::ms(10) + us(2), Pin::RB1, 1},
              {sim::ms(20), Pin::RB0, 1}, {sim::ms(30), Pin::RB0, 0}};
    r.frame[7] = 0x3C;
    r.lit = true;
    r.end = sim::seconds(1);
    return r;
}

} // namespace

TEST(Comparison, FindsWhatDiffersAndSaysWhereAndWhen)
{
    struct Case {
        const char *what;
        std::function<void(Recording &)> change;
        std::string report;  // the start of the report, "" when the two agree
    };
    const Case cases[] = {
        {"nothing", [](Recording &) {}, ""},
        {"a console byte", [](Recording &r) { r.console[1].value = 'o'; },
         "first difference, at 0.101000 s: console byte 2: the PC build shows \"i\" after \"h\" at "
         "0.101000 s, the image \"o\" after \"h\" at 0.101000 s"},
        {"a console byte late", [](Recording &r) { r.console[1].time += us(12); },
         "first difference, at 0.101000 s: console byte 2: \"i\" after \"h\" at 0.101000 s in the PC "
         "build and at 0.101012 s in the image, 12.000 us apart where 11.000 us may be"},
        {"a console byte late, but within the tolerance", [](Recording &r) { r.console[1].time += us(11); }, ""},
        {"a console byte missing",
         [](Recording &r) { r.console.erase(r.console.begin() + 2, r.console.end()); },
         "first difference, at 0.102000 s: console byte 3: the PC build shows \"\\r\" after \"hi\" at "
         "0.102000 s, the image nothing more (it has 2)"},
        {"a console byte the other run had no time left for",
         [](Recording &r) { r.console.push_back({sim::seconds(1) - us(10), 'x'}); }, ""},
        {"a display view",
         [](Recording &r) { r.display[1].row0 = "order:     20Hz "; },
         "first difference, at 0.500000 s: display view 2: the PC build shows \"order:     15Hz \" / "
         "\"                \" at 0.500000 s, the image \"order:     20Hz \""},
        {"the panel dark", [](Recording &r) { r.display[1].lit = false; },
         "first difference, at 0.500000 s: display view 2: the PC build shows \"order:     15Hz \" / "
         "\"                \" at 0.500000 s, the image \"order:     15Hz \" / \"                \" (dark)"},
        {"a pin's changes in another order",
         [](Recording &r) { std::swap(r.pins[2].level, r.pins[3].level); },
         "first difference, at 0.020000 s: change of RB0 2: the PC build shows RB0 high at 0.020000 s, "
         "the image RB0 low at 0.020000 s"},
        {"two pins' changes swapped within the tolerance",
         [](Recording &r) { std::swap(r.pins[0].time, r.pins[1].time); }, ""},
        {"a pin change missing", [](Recording &r) { r.pins.pop_back(); },
         "first difference, at 0.030000 s: change of RB0 3: the PC build shows RB0 low at 0.030000 s, "
         "the image nothing more (it has 2)"},
        {"the final frame", [](Recording &r) { r.frame[130] = 1; },
         "first difference, at 1.000000 s: the panel at the end differs first at page 1 column 2: "
         "0x00 in the PC build, 0x01 in the image"},
        {"the end", [](Recording &r) { r.exit_code = 42, r.message = "late"; },
         "first difference, at 1.000000 s: the run ended with exit code 0 \"\" in the PC build and 42 "
         "\"late\" in the image"},
        {"several things: the earliest first",
         [](Recording &r) {
             r.exit_code = 1;
             r.console[0].value = 'H';
             r.pins[1].level = 0;
         },
         "first difference, at 0.010002 s: change of RB1 1: the PC build shows RB1 high at "
         "0.010002 s, the image RB1 low at 0.010002 s\nalso, at 0.100000 s: console byte 1"},
    };
    for (const Case &c : cases) {
        Recording image = base("image");
        c.change(image);
        const std::string report = compare(base("PC build"), image, kTolerance);
        if (c.report.empty()) {
            EXPECT_EQ(report, "") << c.what;
        } else {
            EXPECT_EQ(report.substr(0, c.report.size()), c.report) << c.what << "\n" << report;
            EXPECT_NE(report.find("(times may differ by 10.000 us + 0.001 % of the time since power-on)"),
                      std::string::npos)
                << c.what;
        }
    }
}

TEST(Comparison, HoldsWholeRunsOfThePcBuildAgainstEachOther)
{
    const auto folder = test::test_folder();
    std::filesystem::current_path(folder);
    const RunCase run{.name = "ideal-440", .generator = "ideal", .orders = {440}};
    const Recording once = record(run, sim::make_pc_cpu, "PC build");
    EXPECT_EQ(once.exit_code, 0) << once.message;
    EXPECT_GT(once.console.size(), 100u);
    EXPECT_GT(once.display.size(), 10u);
    EXPECT_EQ(once.display.back().row2, "best(   440.1Hz)") << "a run to the bound";
    EXPECT_EQ(compare(once, record(run, sim::make_pc_cpu, "PC build again"), Tolerance{0, 0}), "");

    // The drifted generator makes the tuning run take another course.
    RunCase drifted = run;
    drifted.generator = "drifted";
    const std::string report = compare(once, record(drifted, sim::make_pc_cpu, "drifted"), kTolerance);
    EXPECT_EQ(report.rfind("first difference, at ", 0), 0u) << report;
    EXPECT_NE(report.find("console byte"), std::string::npos) << report;
}

TEST(RandomUse, IsTheSameScenarioForTheSameSeedAndRunsToItsEnd)
{
    EXPECT_EQ(random_use(7), random_use(7));
    EXPECT_NE(random_use(7), random_use(8));
    const auto folder = test::test_folder();
    std::filesystem::current_path(folder);
    const Recording r = record({.name = "random", .scenario_text = random_use(7)}, sim::make_pc_cpu, "PC build");
    EXPECT_EQ(r.exit_code, 0) << r.message << "\n" << random_use(7);
}
