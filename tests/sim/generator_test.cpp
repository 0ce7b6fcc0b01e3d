/*
 * Tests the simulated signal generator, first through its frequency curve alone and then on a chip
 * whose registers the bench writes. The range lines and the PWM duty go in through those
 * registers, and the resulting square wave is read back on RB13 as levels, edge times and edge
 * counts. Because the signal can be asked about future moments, many tests compare its forecast
 * with what the chip shows once time has advanced, or compare two ways of computing the same
 * edges. The last tests cover the parameters: presets, JSON changes, files and refusals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/generator.h"
#include "bus.h"
#include "firmware_run.h"

using namespace sim;

namespace {

// Latch bit of each range's select line, indexed by range. A line selects its range when low.
constexpr std::uint32_t kRangeLine[4] = {1u << 0, 1u << 1, 1u << 14, 1u << 15};

// The chip's pins driven straight from the bench, as the firmware would drive them.
struct Bench {
    // Declared before the generator, which is constructed on this chip: members are built in
    // declaration order and destroyed in reverse, so the chip outlives its user.
    Chip chip;
    Generator generator;

    explicit Bench(const GeneratorParams &params) : generator(chip, params) {}

    // Goes over the bus as a firmware store would, so the peripherals react to it. The name must
    // be one that find_register knows, since the result is used directly.
    void write(const char *name, std::uint32_t value)
    {
        chip.bus.write(find_register(name)->address, value);
    }
    // Range lines as outputs with the given latch levels (bit 0, 1, 14, 15).
    void drive_lines(std::uint32_t latch)
    {
        // The latch is written before the direction bits, so on the first call the pins become
        // outputs already at their intended levels instead of passing through a wrong selection.
        write("LATB", latch);
        // Clears bits 0, 1, 14 and 15, which makes those four pins outputs, and leaves RB13 an
        // input for the generator to drive.
        write("TRISB", 0x3FFC);
    }
    // Starts from all four lines high and pulls one low: range 2 gives 0xC003 & ~0x4000 = 0x8003.
    void select(int range) { drive_lines(0xC003 & ~kRangeLine[range]); }
    void pwm(int vc)
    {
        write("RPB7R", 5);
        // The timer counts 0 to 7999, so a PWM period is 8000 cycles, or 200 us at 40 MHz, and vc
        // is the high time out of 8000.
        write("PR2", 7999);
        write("OC1R", vc);
        write("OC1RS", vc);
        write("OC1CON", 0x8006);
        // The timer is started last, when period, duty and output mode are all in place.
        write("T2CON", 0x8000);
    }
    void run_to(Cycles t) { chip.run_until(t); }
    // Rising edges on RB13 over the next `span`, as Timer4 would count them.
    std::uint64_t edges_over(Cycles span)
    {
        // An edge exactly at the current cycle is already in this count, so the window excludes
        // its first moment and includes its last. Adjoining calls therefore count no edge twice.
        const std::uint64_t before = chip.ports.rising_edges(Pin::RB13, chip.now());
        chip.run_for(span);
        return chip.ports.rising_edges(Pin::RB13, chip.now()) - before;
    }
    // The next `n` rising edges on RB13 from now.
    std::vector<Cycles> next_edges(int n)
    {
        // Each edge found is the starting point for the next search, which looks strictly later.
        // The chip's time does not advance, so these are forecasts from its present state.
        std::vector<Cycles> times;
        Cycles t = chip.now();
        for (int i = 0; i < n; ++i) {
            t = chip.ports.next_edge(Pin::RB13, t, true);
            times.push_back(t);
        }
        return times;
    }
    bool has_fault(const std::string &text) const
    {
        for (const Finding &f : chip.faults()) {
            if (f.source == "generator" && f.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// The table's line without any error: vcmin gives fmin and vcmax gives fmax. The frequency falls
// as vc rises, so vcmin is the larger of the two numbers.
double straight_line(int range, double vc)
{
    const RangeDesign &d = kRangeDesign[range];
    return d.fmin + (d.fmax - d.fmin) * (d.vcmin - vc) / (d.vcmin - d.vcmax);
}

// Alters a copy of the preset before a bench is built from it, so the generator has the changed
// values from its first cycle.
GeneratorParams with(const char *preset, std::function<void(GeneratorParams &)> change)
{
    GeneratorParams p = generator_preset(preset);
    change(p);
    return p;
}

} // namespace

// ---- The curve ----

TEST(GeneratorCurve, DepartsFromTheTableLineByItsOffsetGainAndBow)
{
    for (const char *preset : {"ideal", "nominal", "drifted"}) {
        const GeneratorParams p = generator_preset(preset);
        for (int r = 0; r < 4; ++r) {
            const RangeDesign &d = kRangeDesign[r];
            const RangeCurve &c = p.ranges[r];
            const double span = d.fmax - d.fmin, mid = (d.vcmin + d.vcmax) / 2;
            EXPECT_DOUBLE_EQ(curve_hz(p, r, d.vcmin), d.fmin + c.offset_hz) << preset << r;
            EXPECT_DOUBLE_EQ(curve_hz(p, r, d.vcmax), d.fmax + span * c.gain_error + c.offset_hz)
                << preset << r;
            // Halfway along the line the gain error has reached half its effect and the bow its
            // full height, while at both ends the bow adds nothing. The offset is the same
            // everywhere.
            const double bowed = span * (c.gain_error / 2 + c.curvature) + c.offset_hz;
            EXPECT_NEAR(curve_hz(p, r, mid), straight_line(r, mid) + bowed, 1e-9 * d.fmax)
                << preset << r;
        }
    }
}

TEST(GeneratorCurve, PresetsAreAsFarOffTheTableAsTheyClaim)
{
    struct Case {
        const char *preset;
        double least, most;  // relative error at both ends of every range
    };
    for (const Case c : {Case{"ideal", 0, 0}, Case{"nominal", 0.005, 0.05},
                         Case{"drifted", 0.10, 0.15}}) {
        const GeneratorParams p = generator_preset(c.preset);
        for (int r = 0; r < 4; ++r) {
            const RangeDesign &d = kRangeDesign[r];
            // Pairs each end's vc with the frequency the table promises there.
            for (auto [vc, f] : {std::pair{d.vcmin, d.fmin}, std::pair{d.vcmax, d.fmax}}) {
                const double off = std::abs(curve_hz(p, r, vc) / f - 1);
                EXPECT_GE(off, c.least) << c.preset << " range " << r << " vc " << vc;
                // The small margin absorbs floating-point rounding, which matters for the ideal
                // preset, whose upper bound is zero.
                EXPECT_LE(off, c.most + 1e-12) << c.preset << " range " << r << " vc " << vc;
            }
        }
    }
}

TEST(GeneratorCurve, FallsAsVcRisesOverTheWholePwmAndStopsAtAQuarterOfFmin)
{
    for (const char *preset : {"ideal", "nominal", "drifted"}) {
        const GeneratorParams p = generator_preset(preset);
        for (int r = 0; r < 4; ++r) {
            double previous = curve_hz(p, r, 0);
            for (int vc = 50; vc <= 8000; vc += 50) {
                const double f = curve_hz(p, r, vc);
                // Equality is allowed because the curve is flat once it has reached its floor.
                EXPECT_LE(f, previous) << preset << " range " << r << " vc " << vc;
                previous = f;
            }
            // A vc of 8000 is high for the whole PWM period. By then each curve has met its floor
            // of a quarter of fmin, so a frequency computed from vc stays above zero.
            EXPECT_DOUBLE_EQ(curve_hz(p, r, 8000), kRangeDesign[r].fmin / 4) << preset << r;
        }
    }
}

// ---- The output ----

TEST(GeneratorOutput, CountsAsManyEdgesAsItsFrequencyOnThePin)
{
    struct Case {
        const char *preset;
        int range, vc;
    };
    for (const Case c : {Case{"ideal", 1, 1163}, Case{"ideal", 3, 752}, Case{"nominal", 2, 4000},
                         Case{"drifted", 0, 3000}}) {
        Bench b(generator_preset(c.preset));
        b.select(c.range);
        b.pwm(c.vc);
        b.run_to(ms(100));
        const double f = curve_hz(b.generator.params(), c.range, c.vc);
        EXPECT_NEAR(b.generator.frequency_hz(), f, f * 1e-5) << c.preset;
        // A one-second window can begin anywhere within a period, so its count may differ from the
        // frequency by up to one edge.
        EXPECT_NEAR(static_cast<double>(b.edges_over(seconds(1))), f, 1.0) << c.preset;
        EXPECT_TRUE(b.chip.faults().empty());
    }
}

TEST(GeneratorOutput, IsHighForItsDutyOfEveryPeriod)
{
    Bench b(with("ideal", [](GeneratorParams &p) { p.duty = 0.25; }));
    b.select(1);
    b.pwm(1163);  // 1000 Hz: 40000 cycles a period
    b.run_to(ms(10));
    const Cycles rise = b.chip.ports.next_edge(Pin::RB13, b.chip.now(), true);
    // A quarter of 40000 cycles is 10000. The pulse therefore covers the cycles from rise to rise
    // + 9999, and rise + 10000 is the first low one, as the level checks below confirm.
    EXPECT_EQ(b.chip.ports.next_edge(Pin::RB13, rise, false) - rise, 10000u);
    EXPECT_EQ(b.chip.ports.next_edge(Pin::RB13, rise, true) - rise, 40000u);
    b.run_to(rise + 9999);
    EXPECT_EQ(b.chip.ports.level(Pin::RB13), 1);
    b.run_to(rise + 10000);
    EXPECT_EQ(b.chip.ports.level(Pin::RB13), 0);
    EXPECT_DOUBLE_EQ(b.generator.mean_level(), 0.25);
}

TEST(GeneratorOutput, DeadGivesNothing)
{
    Bench b(generator_preset("dead"));
    b.select(2);
    b.pwm(4000);
    b.run_to(ms(100));
    EXPECT_EQ(b.edges_over(seconds(1)), 0u);
    EXPECT_EQ(b.chip.ports.level(Pin::RB13), 0);
    // With no edge to come the search answers kNever, so a caller must test for that value before
    // computing with the time.
    EXPECT_EQ(b.chip.ports.next_edge(Pin::RB13, b.chip.now(), true), kNever);
}

TEST(GeneratorOutput, DriftChangesTheFrequencyAtItsTimeWithoutLosingPhase)
{
    Bench b(with("ideal", [](GeneratorParams &p) {
        // The fields are enabled, the time in milliseconds and the relative change, so 0.5 turns
        // 1000 Hz into 1000 * 1.5 = 1500 Hz at 500 ms.
        p.drift = {true, 500, 0.5};
    }));
    b.select(1);
    b.pwm(1163);  // 1000 Hz, then 1500 Hz
    b.run_to(ms(100));
    // This window ends exactly at the drift. An exact 400 edges before it and 600 in the next 400
    // ms show that none is lost or doubled where the frequency changes.
    EXPECT_EQ(b.edges_over(ms(400)), 400u);
    EXPECT_DOUBLE_EQ(b.generator.frequency_hz(), 1500);
    EXPECT_EQ(b.edges_over(ms(400)), 600u);
}

// A drift close to -1, which the parameters allow, leaves almost no frequency: a period of
// days, or longer than any run, still with its edges where the jitter puts them, on both sides
// of the ideal edge.
TEST(GeneratorOutput, DriftToAlmostNothingStillGivesEdgesWhereTheyBelong)
{
    Bench slow(with("ideal", [](GeneratorParams &p) {
        p.drift = {true, 0, -0.999999};  // 1000 Hz becomes 1 mHz: a period of 1000 s
        p.jitter = 0.25;
    }));
    slow.select(1);
    slow.pwm(1163);
    const double period = 1000.0 * kSysclkHz;
    double earliest = 0, latest = 0;
    const std::vector<Cycles> edges = slow.next_edges(200);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        // The oscillator starts at time 0, so the edge at index k belongs at k + 1 whole periods.
        // What remains is that edge's jitter.
        const double off = static_cast<double>(edges[k]) - (k + 1) * period;
        earliest = std::min(earliest, off);
        latest = std::max(latest, off);
    }
    EXPECT_GE(earliest, -0.25 * period);
    EXPECT_LE(latest, 0.25 * period);
    // Staying inside the bounds would also hold with no jitter at all, so among 200 edges some
    // must come near the limit on each side.
    EXPECT_LT(earliest, -0.2 * period);
    EXPECT_GT(latest, 0.2 * period);

    // 1000 Hz times 1e-15 is a period of about 1e12 s, or 4e19 cycles, which is more than an
    // unsigned 64-bit integer can hold. The test asks for an edge far in the future, not for an
    // exact time.
    Bench stopped(with("ideal", [](GeneratorParams &p) { p.drift = {true, 0, -1 + 1e-15}; }));
    stopped.select(1);
    stopped.pwm(1163);
    EXPECT_EQ(stopped.edges_over(seconds(10)), 0u);
    EXPECT_GT(stopped.next_edges(1)[0], seconds(1'000'000)) << "beyond the longest run";
}

TEST(GeneratorOutput, EdgesLevelsAndCountsAgreeThroughAnyChange)
{
    // Random changes of vc, duty, seed and range among wide jitter and a fast filter: a change
    // never moves an edge that has been, and every rising edge the signal announces is counted
    // exactly when it comes.
    std::mt19937_64 random(1);
    Bench b(with("nominal", [](GeneratorParams &p) {
        p.jitter = 0.2;
        p.duty = 0.7;
        p.time_constant_ms = 0.05;
    }));
    b.select(3);
    b.pwm(752);
    const Signal &out = b.chip.ports.signal(Pin::RB13);
    // Takes the time as an argument, so counts can be asked for at moments the chip has not
    // reached yet.
    auto count = [&](Cycles t) { return b.chip.ports.rising_edges(Pin::RB13, t); };
    for (int step = 0; step < 5000; ++step) {
        const Cycles now = b.chip.now();
        const std::uint64_t edges = count(now);
        const int level = out.level(now);
        if (random() % 20 == 0) {
            b.write("OC1RS", 752 + random() % 6000);
        }
        if (random() % 50 == 0) {
            GeneratorParams p = b.generator.params();
            p.duty = 0.05 + static_cast<double>(random() % 90) / 100;
            p.seed = random();
            b.generator.set_params(p);
        }
        if (random() % 100 == 0) {
            b.select(2 + random() % 2);
        }
        // A change made now must leave the past alone: the edges counted up to this cycle stay the
        // same.
        ASSERT_EQ(count(now), edges) << step;
        // A change may end a pulse early, but a low output may not turn high in the same cycle,
        // because that would be a rising edge the count above does not contain.
        ASSERT_TRUE(out.level(now) == level || level == 1) << step;

        const Cycles until = now + 1 + random() % 600;
        std::uint64_t expected = edges;
        for (Cycles e = out.next_edge(now, true); e <= until; e = out.next_edge(e, true)) {
            ++expected;
            // Checked on both sides of each edge: the count must still lack it one cycle earlier
            // and contain it on the cycle itself.
            ASSERT_EQ(count(e - 1), expected - 1) << step;
            ASSERT_EQ(count(e), expected) << step;
            ASSERT_EQ(out.level(e), 1) << step;
        }
        const Cycles fall = out.next_edge(now, false);
        if (fall <= until) {
            ASSERT_EQ(out.level(fall), 0) << step;
            ASSERT_EQ(out.level(fall - 1), 1) << step;
        }
        b.run_to(until);
        // A new duty or the filter's progress may alter the forecast before this moment is
        // reached, so the count is only required not to go backwards.
        ASSERT_GE(count(until), edges) << step;
    }
}

// The edges a trace lays out in bulk are those the walk edge by edge finds, from any moment,
// through changes of vc, duty and seed among wide jitter, the short and long pulses where a
// pulse ends close to the next, a stopped oscillator with a pulse still to end, and drift.
TEST(GeneratorOutput, TheEdgesInBulkAreTheEdgesFoundOneByOne)
{
    std::mt19937_64 random(2);
    Bench b(with("drifted", [](GeneratorParams &p) {
        p.jitter = 0.2;
        p.time_constant_ms = 0.05;
    }));
    b.select(3);
    b.pwm(752);
    const Signal &out = b.chip.ports.signal(Pin::RB13);
    std::size_t compared = 0;
    for (int step = 0; step < 3000; ++step) {
        if (random() % 20 == 0) {
            b.write("OC1RS", 752 + random() % 6000);
        }
        if (random() % 50 == 0) {
            GeneratorParams p = b.generator.params();
            // The extremes put a pulse's end close to its own start or close to the next rise,
            // where wide jitter is most likely to upset the order of edges.
            const double duties[] = {0.01, 0.3, 0.5, 0.99};
            p.duty = duties[random() % 4];
            p.jitter = random() % 2 == 0 ? 0.0 : 0.25;
            p.seed = random();
            b.generator.set_params(p);
        }
        if (random() % 200 == 0) {
            b.drive_lines(0xC003);  // no range: the oscillator stops
        } else if (random() % 100 == 0) {
            b.select(2 + random() % 2);
        }
        const Cycles now = b.chip.now();
        // A third of the spans are empty, so a window with no length is compared as well.
        const Cycles span = random() % 3 == 0 ? 0 : random() % 5000;
        std::vector<WaveformEdge> walked;
        const auto compare_from = [&](Cycles from) {
            std::vector<WaveformEdge> bulk;
            walked.clear();
            out.append_edges(from, now + span, bulk);
            // The qualified name bypasses the override and runs the base class's edge-by-edge
            // walk, which serves as the reference.
            out.Signal::append_edges(from, now + span, walked);
            ASSERT_EQ(bulk.size(), walked.size()) << step << " from " << from;
            for (std::size_t i = 0; i < bulk.size(); ++i) {
                ASSERT_EQ(bulk[i].time, walked[i].time) << step << " from " << from;
                ASSERT_EQ(bulk[i].level, walked[i].level) << step << " from " << from;
            }
            compared += bulk.size();
        };
        // A fatal assertion inside the lambda leaves only the lambda, so this wrapper is what
        // stops the test at the first mismatch.
        ASSERT_NO_FATAL_FAILURE(compare_from(now));
        if (!walked.empty()) {  // and from an edge itself, the level at it the one it goes to
            // The time is passed by value, which matters because the lambda clears the vector it
            // was read from.
            ASSERT_NO_FATAL_FAILURE(compare_from(walked[random() % walked.size()].time));
        }
        b.run_to(now + 1 + random() % 600);
    }
    // Guards against a run in which nearly every comparison was between empty lists and so proved
    // nothing.
    EXPECT_GT(compared, 5000u);
}

// The same over a whole tick of a trace's look-ahead, where the bulk goes a period at a time
// through many periods: at each range's top, with and without jitter, from a low and from
// inside a pulse.
TEST(GeneratorOutput, ATicksEdgesInBulkAreTheEdgesFoundOneByOne)
{
    struct Case {
        int range;
        double duty, jitter;
    };
    const Case cases[] = {{3, 0.5, 0.0}, {3, 0.5, 0.25}, {3, 0.01, 0.25}, {3, 0.99, 0.25},
                          {2, 0.5, 0.25}, {1, 0.3, 0.1},  {0, 0.5, 0.25}};
    for (const Case &c : cases) {
        Bench b(with("nominal", [&](GeneratorParams &p) {
            p.duty = c.duty;
            p.jitter = c.jitter;
        }));
        b.select(c.range);
        b.pwm(7800);
        b.run_to(ms(30));
        const Signal &out = b.chip.ports.signal(Pin::RB13);
        const Cycles now = b.chip.now();
        // A tick, or 40 periods where that is longer.
        ASSERT_GT(b.generator.frequency_hz(), 0.0) << c.range;
        // Slow ranges have few or no edges in 1 ms: at 100 Hz, 40 periods take 400 ms. The
        // division relies on the frequency having been checked as above zero.
        const Cycles span =
            std::max<Cycles>(ms(1), static_cast<Cycles>(40 * kSysclkHz / b.generator.frequency_hz()));
        std::vector<WaveformEdge> walked;
        out.Signal::append_edges(now, now + span, walked);
        ASSERT_GE(walked.size(), 40u) << c.range;
        // Starts at the present moment, exactly on an edge, and one cycle after that edge, so the
        // bulk computation has to enter its sequence at each kind of place.
        for (const Cycles from : {now, walked.front().time, walked.front().time + 1}) {
            std::vector<WaveformEdge> bulk, one_by_one;
            out.append_edges(from, now + span, bulk);
            out.Signal::append_edges(from, now + span, one_by_one);
            ASSERT_EQ(bulk.size(), one_by_one.size()) << c.range << " " << c.duty;
            for (std::size_t i = 0; i < bulk.size(); ++i) {
                ASSERT_EQ(bulk[i].time, one_by_one[i].time) << c.range << " " << c.duty << " " << i;
                ASSERT_EQ(bulk[i].level, one_by_one[i].level) << c.range << " " << c.duty << " " << i;
            }
        }
    }
}

// A trace lays the edges out a tick at a time, each piece from where the last one ended, and the
// walk goes on from where it stopped: the pieces must be the edges of the whole, also where a
// piece ends on an edge, and where a new segment begins at a piece's end (a new duty, seed or
// vc), whose edges are not the old walk's.
TEST(GeneratorOutput, EdgesLaidOutPieceByPieceAreTheEdgesOfTheWhole)
{
    std::mt19937_64 random(5);
    for (const double jitter : {0.0, 0.25}) {
        Bench b(with("nominal", [&](GeneratorParams &p) { p.jitter = jitter; }));
        b.select(3);
        b.pwm(7800);
        b.run_to(ms(30));
        const Signal &out = b.chip.ports.signal(Pin::RB13);
        Cycles from = b.chip.now();
        for (int round = 0; round < 30; ++round) {
            const Cycles end =
                from + std::max<Cycles>(ms(1), static_cast<Cycles>(40 * kSysclkHz / b.generator.frequency_hz()));
            std::vector<WaveformEdge> whole, pieces;
            // The reference is taken over the whole span before any piece is requested, from the
            // same chip state.
            out.Signal::append_edges(from, end, whole);
            ASSERT_GE(whole.size(), 40u) << round;
            for (Cycles at = from; at < end;) {
                // At least one cycle beyond the start, so the loop always moves forward, and cut
                // off at the end of the span.
                Cycles to = std::min<Cycles>(end, at + 1 + random() % 3000);
                const auto next = std::find_if(whole.begin(), whole.end(),
                                               [&](const WaveformEdge &e) { return e.time > at; });
                if (random() % 3 == 0 && next != whole.end()) {
                    // Two pieces now share an edge's time as their boundary. That edge must appear
                    // in exactly one of them.
                    to = next->time;  // up to an edge, the next piece from it
                }
                // The edges are added behind those of earlier pieces, so the vector is
                // deliberately not cleared in between.
                out.append_edges(at, to, pieces);
                at = to;
            }
            ASSERT_EQ(pieces.size(), whole.size()) << jitter << " round " << round;
            for (std::size_t i = 0; i < whole.size(); ++i) {
                ASSERT_EQ(pieces[i].time, whole[i].time) << jitter << " round " << round << " " << i;
                ASSERT_EQ(pieces[i].level, whole[i].level) << jitter << " round " << round << " " << i;
            }
            // The chip is brought to the end of the span before anything is changed, so a new
            // segment begins exactly where the last piece stopped.
            b.run_to(end);
            // Of every three rounds one goes on unchanged, one gets a new seed and duty, and one a
            // new vc. A walk remembered from the previous round is thus sometimes still valid and
            // sometimes stale.
            if (round % 3 == 1) {
                GeneratorParams p = b.generator.params();
                p.seed = random();
                p.duty = round % 2 == 0 ? 0.3 : 0.5;
                b.generator.set_params(p);
            } else if (round % 3 == 2) {
                b.write("OC1RS", 7000 + random() % 900);
            }
            from = end;
        }
    }
}

// ---- Settling ----

TEST(GeneratorSettling, FollowsTheDutyThroughItsFilterWellInsideTheWait)
{
    for (const char *preset : {"ideal", "nominal", "drifted"}) {
        Bench b(generator_preset(preset));
        b.select(2);
        b.pwm(6893);
        b.run_to(ms(200));
        const double from = 6893, to = 1041;
        b.write("OC1RS", 1041);
        // 200 ms is exactly 1000 PWM periods, so the write falls on a period boundary and the new
        // duty waits one full period.
        const Cycles step = b.chip.now() + us(200);  // the new duty starts with the next period
        const double tau = b.generator.params().time_constant_ms;

        b.run_to(step + us(1));
        // A preset without a filter has the new value at once, and the exponential below would
        // have no time constant to work with.
        if (tau == 0) {
            EXPECT_DOUBLE_EQ(b.generator.control_vc(), to) << preset;
        } else {
            b.run_to(step + ms(1) * tau);
            // After one time constant 1/e of the step remains: 1041 + 5852 * 0.368 is about 3194.
            EXPECT_NEAR(b.generator.control_vc(), to + (from - to) * std::exp(-1.0), 2) << preset;
            const double f = b.generator.frequency_hz();
            EXPECT_GT(f, curve_hz(b.generator.params(), 2, from)) << preset;
            // Lowering vc raises the frequency, so partway through it must lie above the old value
            // and still clearly below the new one.
            EXPECT_LT(f, 0.9 * curve_hz(b.generator.params(), 2, to)) << preset;
        }
        // Within the firmware's 100 ms wait the rest is far below what a measurement resolves.
        b.run_to(step + ms(100));
        const double settled = curve_hz(b.generator.params(), 2, to);
        // Shrinking a step of 5852 to 0.05 takes about 11.7 time constants, so a preset passes
        // only if its time constant is at most about 8.5 ms.
        EXPECT_NEAR(b.generator.control_vc(), to, 0.05) << preset;
        EXPECT_NEAR(b.generator.frequency_hz(), settled, settled * 1e-5) << preset;
        b.run_to(step + ms(300));
        EXPECT_DOUBLE_EQ(b.generator.frequency_hz(), settled) << preset;
    }
}

// ---- Jitter ----

TEST(GeneratorJitter, RepeatsForASeedAndNeverAccumulates)
{
    // Builds a fresh bench for each seed, so equal results come from the seed and not from state
    // left by an earlier run.
    auto edges = [](std::uint64_t seed) {
        Bench b(with("ideal", [seed](GeneratorParams &p) {
            p.jitter = 0.01;
            p.seed = seed;
        }));
        b.select(1);
        b.pwm(1163);  // 1000 Hz
        b.run_to(ms(10));
        return b.next_edges(2000);
    };
    const std::vector<Cycles> a = edges(5), again = edges(5), other = edges(6);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);

    const Cycles period = 40000, most = 400;  // a hundredth of a period either way
    Cycles shortest = kNever, longest = 0;
    for (std::size_t k = 1; k < a.size(); ++k) {
        shortest = std::min(shortest, a[k] - a[k - 1]);
        longest = std::max(longest, a[k] - a[k - 1]);
    }
    // Neighbouring edges can each move 400 cycles towards or away from one another, so an interval
    // lies between 39200 and 40800 cycles.
    EXPECT_GE(shortest, period - 2 * most);
    EXPECT_LE(longest, period + 2 * most);
    EXPECT_GT(longest - shortest, most) << "hardly any jitter";
    // Edge 1999 lies within the jitter of where 1999 whole periods put it.
    const double drift = static_cast<double>(a.back() - a.front()) - 1999.0 * period;
    // Only the first and last edges' own shifts may remain after nearly 80 million cycles, plus
    // one for rounding. Jitter that was added to each period in turn would wander away from this
    // bound.
    EXPECT_LE(std::abs(drift), 2.0 * most + 1);
}

// ---- Range lines ----

TEST(GeneratorRangeLines, TwoLinesLowAreAFaultAndStopTheOutput)
{
    Bench b(generator_preset("ideal"));
    b.select(2);
    b.pwm(4000);
    b.run_to(ms(10));
    // Leaves 0x8002 in the latch, with RB0 and RB14 low. The fault is expected from the write
    // itself, before time advances.
    b.drive_lines(0xC003 & ~(kRangeLine[0] | kRangeLine[2]));
    EXPECT_TRUE(b.has_fault("RB0 RB14 are low together"));
    EXPECT_EQ(b.generator.selected_range(), -1);
    EXPECT_EQ(b.edges_over(ms(50)), 0u);
    // The stop is not permanent: one valid selection brings the output back.
    b.select(3);
    EXPECT_GT(b.edges_over(ms(50)), 0u);
}

TEST(GeneratorRangeLines, NoLineLowIsAFaultOnlyWhenItLasts)
{
    Bench b(generator_preset("ideal"));
    b.select(2);
    b.pwm(4000);
    b.run_to(ms(10));
    // The firmware's way of changing range: all lines high, then the new one low.
    b.drive_lines(0xC003);
    // One microsecond with no line low is well inside the grace period and must pass without a
    // fault.
    b.run_to(b.chip.now() + us(1));
    b.select(3);
    EXPECT_EQ(b.generator.selected_range(), 3);
    b.run_to(ms(20));
    EXPECT_TRUE(b.chip.faults().empty());

    b.drive_lines(0xC003);
    // The grace period starts afresh here. Had the earlier microsecond been added on, this wait
    // would already exceed it.
    EXPECT_EQ(b.edges_over(Generator::kUnselectedGrace - 1), 0u);
    EXPECT_TRUE(b.chip.faults().empty());
    // Two more cycles carry the wait from one short of the limit to one past it.
    b.chip.run_for(2);
    EXPECT_TRUE(b.has_fault("no range line is low"));
}

TEST(GeneratorRangeLines, ReadHighUndrivenAndRaiseNoFaultThroughAPowerOn)
{
    Bench b(generator_preset("ideal"));
    b.chip.power_on([] {
        LATB = 0x4003;  // range 3 low, the others high
        TRISB = 0x3FFC;
        test::idle_forever();
    });
    b.run_to(ms(5));
    EXPECT_EQ(b.generator.selected_range(), 3);
    // Powering on again turns the pins back into inputs. The lines must then read high with
    // nothing driving them, which selects no range, and the change must not be reported as a
    // fault.
    b.chip.power_on([] { test::idle_forever(); });
    EXPECT_TRUE(b.chip.faults().empty());
    for (Pin p : {Pin::RB0, Pin::RB1, Pin::RB14, Pin::RB15}) {
        EXPECT_EQ(b.chip.ports.level(p), 1) << pin_name(p);
    }
    EXPECT_EQ(b.generator.selected_range(), -1);
}

// ---- Parameters ----

TEST(GeneratorParams, RefusesImpossibleValuesNamingTheOriginAndTheField)
{
    struct Case {
        const char *json, *field;
    };
    for (const Case c : {Case{R"({"duty": 1.5})", "duty"}, Case{R"({"duty": 0})", "duty"},
                         Case{R"({"jitter": -0.1})", "jitter"},
                         Case{R"({"jitter": 0.3})", "jitter"},
                         Case{R"({"time_constant_ms": -1})", "time_constant_ms"},
                         Case{R"({"seed": -3})", "seed"}, Case{R"({"dead": 1})", "dead"},
                         Case{R"({"colour": "red"})", "colour"},
                         Case{R"({"preset": "perfect"})", "preset"},
                         Case{R"({"ranges": {"0": {"offset_hz": -12}}})", "ranges[0].offset_hz"},
                         Case{R"({"ranges": [{}, {"gain_error": -1}]})", "ranges[1].gain_error"},
                         Case{R"({"ranges": {"2": {"curvature": 0.3}}})", "ranges[2].curvature"},
                         Case{R"({"ranges": {"2": {"slope": 1}}})", "ranges[2].slope"},
                         Case{R"({"ranges": {"4": {}}})", "ranges.4"},
                         Case{R"({"drift": {"at_ms": 10, "change": -2}})", "drift.change"},
                         Case{R"({"drift": {"when": 10}})", "drift.when"},
                         Case{R"([1, 2])", "(top level)"}}) {
        GeneratorParams p = generator_preset("nominal");
        const GeneratorParams before = p;
        try {
            apply_generator_json(p, nlohmann::json::parse(c.json), "scenario.yaml");
            // Reached only if the values were accepted, since a refusal jumps to the handler.
            ADD_FAILURE() << c.json << " was taken";
        } catch (const GeneratorParamsError &e) {
            EXPECT_EQ(e.field(), c.field) << e.what();
            const std::string prefix = std::string("scenario.yaml: ") + c.field + ": ";
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        }
        // A refusal must leave the caller's parameters as they were.
        EXPECT_EQ(p.duty, before.duty);
        EXPECT_EQ(p.ranges[0].offset_hz, before.ranges[0].offset_hz);
    }
}

TEST(GeneratorParams, AppliesOnlyTheKeysGivenAfterAnyPreset)
{
    GeneratorParams p = generator_preset("drifted");
    const char *change = R"({"duty": 0.3, "ranges": {"1": {"offset_hz": 5}}})";
    apply_generator_json(p, nlohmann::json::parse(change), "test");
    EXPECT_EQ(p.duty, 0.3);
    EXPECT_EQ(p.ranges[1].offset_hz, 5);
    EXPECT_EQ(p.ranges[1].gain_error, generator_preset("drifted").ranges[1].gain_error);
    EXPECT_EQ(p.time_constant_ms, generator_preset("drifted").time_constant_ms);

    // The JSON library keeps keys in sorted order, so "jitter" is visited before "preset". The
    // preset has to be applied first regardless, or it would overwrite the 0.01.
    apply_generator_json(p, nlohmann::json::parse(R"({"preset": "ideal", "jitter": 0.01})"),
                         "test");
    EXPECT_EQ(p.duty, 0.5);
    EXPECT_EQ(p.ranges[1].offset_hz, 0);
    EXPECT_EQ(p.jitter, 0.01);
}

TEST(GeneratorParams, FilesThatCannotBeUsedAreRefusedByName)
{
    const std::string dir = BINARY_DIR;
    const std::string broken = dir + "/generator_broken.json", bad = dir + "/generator_bad.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream(broken) << "{\"duty\": 0.5,";
    std::ofstream(bad) << "{\"ranges\": {\"0\": {\"offset_hz\": -12}}}";
    struct Case {
        std::string path, text;
    };
    for (const Case &c : {Case{dir + "/no_such_file.json", "cannot be opened"},
                          Case{broken, "is not valid JSON"},
                          Case{bad, "ranges[0].offset_hz: -12 gives a negative frequency"}}) {
        try {
            load_generator_params(c.path);
            ADD_FAILURE() << c.path << " was taken";
        } catch (const GeneratorParamsError &e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.path + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.text), std::string::npos) << what;
        }
    }
}

TEST(GeneratorParams, TheDocumentedExampleLoads)
{
    std::ifstream doc(std::string(SOURCE_DIR) + "/docs/generator.md");
    std::stringstream text;
    text << doc.rdbuf();
    const std::string s = text.str();
    // The opening fence is 8 characters long. Searching for the closing one from behind it keeps
    // the opening fence from matching itself.
    const std::size_t begin = s.find("```json\n"), end = s.find("```", begin + 8);
    ASSERT_NE(begin, std::string::npos);
    const std::string path = std::string(BINARY_DIR) + "/generator_example.json";
    std::ofstream(path) << s.substr(begin + 8, end - begin - 8);
    const GeneratorParams p = load_generator_params(path);
    // These values are those of the documented example, so the two must be changed together.
    EXPECT_EQ(p.seed, 42u);
    EXPECT_TRUE(p.drift.enabled);
    EXPECT_EQ(p.ranges[3].offset_hz, -250);
}

TEST(GeneratorParams, SetMidRunTakeEffectAtOnceAndAreRefusedWhole)
{
    Bench b(generator_preset("ideal"));
    b.select(1);
    b.pwm(1163);
    b.run_to(ms(10));
    const auto faster = nlohmann::json::parse(R"({"ranges": {"1": {"offset_hz": 500}}})");
    b.generator.apply_json(faster, "test");
    EXPECT_DOUBLE_EQ(b.generator.frequency_hz(), 1500);
    // "dead" is valid by itself, but the impossible duty refuses the whole object, so neither may
    // take effect.
    const auto impossible = nlohmann::json::parse(R"({"dead": true, "duty": 2})");
    EXPECT_THROW(b.generator.apply_json(impossible, "test"), GeneratorParamsError);
    EXPECT_FALSE(b.generator.params().dead);
    // 100 ms at 1500 Hz: the refused change left the earlier one in force.
    EXPECT_EQ(b.edges_over(ms(100)), 150u);
}
