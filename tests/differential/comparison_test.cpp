// The differential suite's comparison, on small recordings with one thing changed each, and on
// whole runs of the PC build: the same run twice agrees, a run on another generator does not.
#include <gtest/gtest.h>

#include <functional>

#include "comparison.h"
#include "runs.h"
#include "test_files.h"

using namespace differential;
using sim::ms;
using sim::Pin;
using sim::us;

namespace {

const Tolerance kTolerance{us(10), 1e-5};

// A console line and a measurement, two display views, a few pin changes, ending at 1 s.
Recording base(const std::string &build)
{
    Recording r;
    r.build = build;
    const auto send = [&](sim::Cycles from, const std::string &text) {
        for (char c : text) {
            r.console.push_back({from, static_cast<std::uint8_t>(c)});
            from += ms(1);
        }
    };
    send(ms(100), "hi\r\n");
    send(ms(600), "freq=440.0Hz(vc:4730)\r\n");
    r.display = {{ms(50), "order:     10Hz ", "                ", true},
                 {ms(500), "order:     15Hz ", "                ", true}};
    r.pins = {{ms(10), Pin::RB0, 0}, {ms(10) + us(2), Pin::RB1, 1}, {ms(20), Pin::RB0, 1},
              {ms(30), Pin::RB0, 0}, {ms(40), Pin::RB13, 1}, {ms(700), Pin::RB0, 1}};
    r.frame[7] = 0x3C;
    r.lit = true;
    r.end = sim::seconds(1);
    r.jitter = 0.0005;
    return r;
}

struct Case {
    const char *what;
    std::function<void(Recording &)> change;
    std::string expected;  // the start of the report (or of the parting); "" for none
};

void set_line(Recording &r, std::size_t from, const std::string &text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        r.console[from + i].value = static_cast<std::uint8_t>(text[i]);
    }
}

} // namespace

TEST(Comparison, FindsWhatDiffersAndSaysWhereAndWhen)
{
    const Case cases[] = {
        {"nothing", [](Recording &) {}, ""},
        {"a console byte", [](Recording &r) { r.console[1].value = 'o'; },
         "first difference, at 0.101000 s: console byte 2: the PC build shows \"i\" after \"h\" at "
         "0.101000 s, the image \"o\" after \"h\" at 0.101000 s"},
        {"a console byte late", [](Recording &r) { r.console[1].time += us(12); },
         "first difference, at 0.101000 s: console byte 2: \"i\" after \"h\" at 0.101000 s in the PC "
         "build and at 0.101012 s in the image, 12.000 us apart where 11.000 us may be"},
        {"a console byte late, but within the tolerance", [](Recording &r) { r.console[1].time += us(11); }, ""},
        {"console bytes missing", [](Recording &r) { r.console.resize(2); },
         "first difference, at 0.102000 s: console byte 3: the PC build shows \"\\r\" after \"hi\" at "
         "0.102000 s, the image nothing more (it has 2)"},
        {"a console byte the other run had no time left for",
         [](Recording &r) { r.console.push_back({sim::seconds(1) - us(10), 'x'}); }, ""},
        {"the panel dark", [](Recording &r) { r.display[1].lit = false; },
         "first difference, at 0.500000 s: display view 2: the PC build shows \"order:     15Hz \" / "
         "\"                \" at 0.500000 s, the image \"order:     15Hz \" / \"                \" (dark)"},
        {"a pin's changes in another order", [](Recording &r) { std::swap(r.pins[2].level, r.pins[3].level); },
         "first difference, at 0.020000 s: change of RB0 2: the PC build shows RB0 high at 0.020000 s, "
         "the image RB0 low at 0.020000 s"},
        {"two pins' changes swapped within the tolerance",
         [](Recording &r) { std::swap(r.pins[0].time, r.pins[1].time); }, ""},
        {"a waveform's level at its change", [](Recording &r) { r.pins[4].level = 0; }, ""},
        {"a waveform's change missing", [](Recording &r) { r.pins.erase(r.pins.begin() + 4); },
         "first difference, at 0.040000 s: change of RB13 1: the PC build shows RB13 (a new waveform)"},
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
        const Verdict v = compare(base("PC build"), image, kTolerance);
        EXPECT_EQ(v.parting, "") << c.what;
        if (c.expected.empty()) {
            EXPECT_EQ(v.difference, "") << c.what;
        } else {
            EXPECT_EQ(v.difference.substr(0, c.expected.size()), c.expected) << c.what << "\n" << v.difference;
            EXPECT_NE(v.difference.find("(times may differ by 10.000 us + 0.001 % of the time since power-on)"),
                      std::string::npos)
                << c.what;
        }
    }
}

// Where the firmware read the board at another moment, the runs part: up to there everything
// must agree, after it only the end's exit code.
TEST(Comparison, NamesWhereTheRunsPartAndComparesUpToThere)
{
    constexpr std::size_t kReading = 4;  // the measurement's line starts at console byte 5
    const Case partings[] = {
        {"a measurement a count apart, and what follows from it",
         [](Recording &r) {
             set_line(r, kReading, "freq=440.1");
             r.pins.back().level = 0;
             r.frame[0] = 1;
             r.message = "another course";
         },
         "the runs part at 0.609000 s: a measurement started at another phase of the generator's "
         "output: the PC build logged \"freq=440.0Hz(vc:4730)\", the image \"freq=440.1Hz(vc:4730)\""},
        {"a measurement within what the jitter scatters", [](Recording &r) { set_line(r, kReading, "freq=440.4"); },
         "the runs part at 0.609000 s"},
        {"a measurement that ended later",
         [](Recording &r) {
             for (std::size_t i = kReading; i < r.console.size(); ++i) {
                 r.console[i].time += ms(20);
             }
         },
         "the runs part at 0.600000 s: a measurement started at another phase of the generator's "
         "output and, waiting for its edges, ended 20.000 ms apart: \"freq=440.0Hz(vc:4730)\""},
        {"the knob seen in other passes", [](Recording &r) { r.display[1].row0 = "order:     20Hz "; },
         "the runs part at 0.500000 s: the order loop saw the knob's steps in other passes"},
    };
    for (const Case &c : partings) {
        Recording image = base("image");
        c.change(image);
        const Verdict v = compare(base("PC build"), image, kTolerance);
        EXPECT_EQ(v.difference, "") << c.what;
        EXPECT_EQ(v.parting.substr(0, c.expected.size()), c.expected) << c.what << "\n" << v.parting;
    }

    const Case differences[] = {
        {"a measurement further apart than the jitter explains", [](Recording &r) { set_line(r, kReading, "freq=441.0"); },
         "first difference, at 0.607000 s: console byte 12"},
        {"a measurement at another vc", [](Recording &r) { set_line(r, kReading + 16, "31"); },
         "first difference, at 0.616000 s: console byte 21"},
        {"a line that is no measurement, late",
         [](Recording &r) {
             for (auto &b : r.console) {
                 b.time += ms(20);
             }
         },
         "first difference, at 0.100000 s: console byte 1"},
        {"a difference before the parting",
         [](Recording &r) {
             set_line(r, kReading, "freq=440.1");
             r.pins[2].level = 0;
         },
         "first difference, at 0.020000 s: change of RB0 2"},
        {"another end after the parting",
         [](Recording &r) {
             set_line(r, kReading, "freq=440.1");
             r.exit_code = 42;
         },
         "first difference, at 1.000000 s: the run ended with exit code 0"},
        {"a row that is no order", [](Recording &r) { r.display[1].row0 = "order:     1?Hz "; },
         "first difference, at 0.500000 s: display view 2"},
    };
    for (const Case &c : differences) {
        Recording image = base("image");
        c.change(image);
        const Verdict v = compare(base("PC build"), image, kTolerance);
        EXPECT_EQ(v.difference.substr(0, c.expected.size()), c.expected) << c.what << "\n" << v.difference;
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
    const Verdict again = compare(once, record(run, sim::make_pc_cpu, "PC build again"), Tolerance{0, 0});
    EXPECT_EQ(again.difference, "");
    EXPECT_EQ(again.parting, "");

    // The drifted generator makes the tuning run take another course.
    RunCase drifted = run;
    drifted.generator = "drifted";
    const std::string report = compare(once, record(drifted, sim::make_pc_cpu, "drifted"), kTolerance).difference;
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
