#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "edge_list_signal.h"
#include "main.h"
#include "measure_rig.h"

using namespace sim;

namespace {

constexpr int kVectorInt2 = 11;
constexpr int kVectorT3 = 12;

struct Outcome {
    int value = -1;
    Cycles took = 0;
    int period_val = 0;
    unsigned prev_period = 0;
};

GeneratorParams ideal_with(std::function<void(GeneratorParams &)> change)
{
    GeneratorParams p = generator_preset("ideal");
    change(p);
    return p;
}

Outcome gated(test::MeasureRig &rig, int range, int vc, int gate)
{
    Outcome o;
    EXPECT_TRUE(rig.run(range, vc, [&] {
        const Cycles start = test::now();
        o.value = measure_frequency(gate);
        o.took = test::now() - start;
    }));
    return o;
}

Outcome by_period(Chip &chip, int range, int vc)
{
    Outcome o;
    EXPECT_TRUE(test::run_measurement(chip, range, vc, [&] {
        const Cycles start = test::now();
        o.value = measure_frequency_by_period();
        o.took = test::now() - start;
        o.period_val = PeriodVal;
        o.prev_period = PrevPeriod;
    }));
    return o;
}

// A chip whose RB13 carries pulses at exact times instead of a generator's output.
struct EdgeRig {
    test::EdgeListSignal signal;
    Chip chip;
    explicit EdgeRig(std::vector<test::EdgeListSignal::Pulse> pulses) : signal(std::move(pulses))
    {
        chip.ports.set_external(Pin::RB13, &signal);
    }
    Outcome measure() { return by_period(chip, 0, 4000); }
};

// Periods in counts of the 20 MHz time base, as cycles of the 40 MHz clock.
std::vector<Cycles> counts(std::vector<Cycles> periods)
{
    for (Cycles &p : periods) {
        p *= 2;
    }
    return periods;
}

// Edges from 3 ms on, when bring-up is long over; pulses 100 us long.
constexpr Cycles kFirstEdge = ms(3) + us(500);
constexpr Cycles kHigh = us(100);

} // namespace

// ---- Gated count ----

TEST(MeasureFrequency, NoSignalGivesZeroAfterTheWholeGate)
{
    test::MeasureRig rig(generator_preset("dead"));
    const Outcome o = gated(rig, 1, 1163, 50);
    EXPECT_EQ(o.value, 0);
    EXPECT_GE(o.took, ms(500));
    EXPECT_LT(o.took, ms(500) + us(10));
}

TEST(MeasureFrequency, CountsEdgesOverTheGateAndScalesToHertz)
{
    struct Case {
        int range, vc, gate, expected;
    };
    for (const Case c : {Case{1, 1163, 50, 1000}, Case{3, 752, 50, 100000},
                         Case{2, 6893, 100, 1000}, Case{3, 752, 100, 100000},
                         Case{2, 1041, 1, 10000}, Case{3, 752, 1, 100000}}) {
        test::MeasureRig rig;
        const std::uint64_t events_before = rig.chip.clock.fired();
        const Outcome o = gated(rig, c.range, c.vc, c.gate);
        EXPECT_EQ(o.value, c.expected) << c.range << " " << c.vc << " gate " << c.gate;
        EXPECT_GE(o.took, ms(10) * c.gate);
        EXPECT_LT(o.took, ms(10) * c.gate + us(10));
        // The counter counts edges without an event per edge: at 100 kHz a 1 s gate would
        // otherwise take 100000 of them. What remains is the PWM, the ticks and the gate.
        EXPECT_LT(rig.chip.clock.fired() - events_before, 8000u * c.gate / 50 + 1000);
        EXPECT_TRUE(rig.chip.faults().empty());
    }
}

TEST(MeasureFrequency, OneHertzAboveAnEvenFrequencyGivesEitherNeighbour)
{
    // 1001 Hz: 500.5 edges per 500 ms gate, so 500 or 501 by the signal's phase.
    std::set<int> seen;
    // Each start 125 ms later moves the gate by an eighth of a period against the signal.
    for (int wait = 0; wait < 8; ++wait) {
        test::MeasureRig rig(ideal_with([](GeneratorParams &p) { p.ranges[2].offset_hz = 1; }));
        int value = -1;
        ASSERT_TRUE(rig.run(2, 6893, [&] {
            delay_ms(125 * wait);
            value = measure_frequency(50);
        }));
        seen.insert(value);
    }
    EXPECT_EQ(seen, (std::set<int>{1000, 1002}));
}

TEST(MeasureFrequency, FirstTickComesOneTimer3PeriodAfterTheGateOpensAndTheLastEndsIt)
{
    test::MeasureRig rig;
    auto start = std::make_shared<Cycles>(0);
    auto value = std::make_shared<int>(-1);
    rig.chip.power_on([start, value] {
        test::bring_up(1, 1163);
        *start = test::now();
        *value = measure_frequency(50);
        test::idle_forever();
    });
    ASSERT_TRUE(rig.chip.run_until([start] { return *start != 0; }, ms(10), us(1)));
    auto taken = [&] { return rig.chip.interrupts_taken(kVectorT3); };

    rig.chip.run_until(*start + ms(10) - us(1));
    EXPECT_EQ(taken(), 0u);
    rig.chip.run_until(*start + ms(10) + us(5));
    EXPECT_EQ(taken(), 1u);
    rig.chip.run_until(*start + ms(490) + us(5));
    EXPECT_EQ(taken(), 49u);
    EXPECT_EQ(*value, -1) << "the gate closed before its last tick";
    rig.chip.run_until(*start + ms(500) + us(10));
    EXPECT_EQ(taken(), 50u);
    EXPECT_EQ(*value, 1000);
    rig.chip.run_for(ms(50));
    EXPECT_EQ(taken(), 50u) << "Timer3 goes on after the gate";
}

// ---- Period measurement ----

TEST(MeasureFrequencyByPeriod, NoAcceptedEdgeGivesZeroAfterTheBound)
{
    // No output at all, and an output whose pulses are over before the handler reads RB13.
    const GeneratorParams dead = generator_preset("dead");
    const GeneratorParams needles = ideal_with([](GeneratorParams &p) { p.duty = 1e-6; });
    for (const GeneratorParams &params : {dead, needles}) {
        test::MeasureRig rig(params);
        bool int2_left_enabled = true;
        Outcome o;
        ASSERT_TRUE(rig.run(1, 1163, [&] {
            const Cycles start = test::now();
            o.value = measure_frequency_by_period();
            o.took = test::now() - start;
            int2_left_enabled = IEC0bits.INT2IE;
        }));
        EXPECT_EQ(o.value, 0);
        EXPECT_GT(o.took, ms(PERIOD_TIMEOUT_MS - 1));
        EXPECT_LT(o.took, ms(PERIOD_TIMEOUT_MS) + us(50));
        EXPECT_FALSE(int2_left_enabled);
    }
}

TEST(MeasureFrequencyByPeriod, GivesTenthsOfAHertzFromFivePeriodEdges)
{
    struct Case {
        int range, vc, expected;
    };
    // vc 4586 in range 0 is 49.996 Hz, the nearest the table's line comes to 50 Hz.
    for (const Case c : {Case{0, 6952, 100}, Case{0, 4586, 500}, Case{1, 1163, 10000}}) {
        test::MeasureRig rig;
        const Outcome o = by_period(rig.chip, c.range, c.vc);
        EXPECT_EQ(o.value, c.expected) << c.range << " " << c.vc;
        EXPECT_EQ(rig.chip.interrupts_taken(kVectorInt2), 5u) << "one stamp and four periods";
        const Cycles period = seconds(10) / c.expected;
        EXPECT_GE(o.took, 4 * period);
        EXPECT_LE(o.took, 5 * period + ms(1));
    }
}

TEST(MeasureFrequencyByPeriod, RoundsTheMeanOfFourPeriodsToTheNearestTenth)
{
    struct Case {
        std::vector<Cycles> periods;  // in counts
        int expected, mean;
    };
    for (const Case &c : {Case{{19999, 19999, 19999, 19999}, 10001, 19999},
                          Case{{20001, 20001, 20001, 20001}, 10000, 20001},
                          Case{{20000, 20001, 20001, 20001}, 10000, 20000}}) {
        EdgeRig rig(test::EdgeListSignal::from_periods(kFirstEdge, counts(c.periods), kHigh));
        const Outcome o = rig.measure();
        EXPECT_EQ(o.value, c.expected) << c.mean;
        EXPECT_EQ(o.period_val, c.mean);
    }
}

TEST(MeasureFrequencyByPeriod, IgnoresAnEdgeAtWhichTheLineIsAlreadyLow)
{
    // A pulse of one cycle between the second and the third edge: had it been taken, it would
    // have split a period in two.
    const std::vector<Cycles> periods = counts({20000, 20000, 20000, 20000});
    auto pulses = test::EdgeListSignal::from_periods(kFirstEdge, periods, kHigh);
    const Cycles glitch = pulses[1].rise + 10000;
    pulses.insert(pulses.begin() + 2, {glitch, glitch + 1});
    EdgeRig rig(pulses);
    const Outcome o = rig.measure();
    EXPECT_EQ(o.value, 10000);
    EXPECT_EQ(o.period_val, 20000);
    EXPECT_EQ(rig.chip.interrupts_taken(kVectorInt2), 6u);
}

namespace {

// Test handlers around the firmware's INT2 handler, acting on the time base at the first edge.
unsigned preload;
int int2_calls;

void preload_time_base_at_first_edge()
{
    if (int2_calls++ == 0) {
        TMR4 = preload;
    }
    _INT2Interrupt();
}

void stamp_zero_at_first_edge()
{
    if (int2_calls++ == 0) {
        T4CONbits.ON = 0;  // held, so the handler reads exactly the 0 written
        TMR4 = 0;
        _INT2Interrupt();
        T4CONbits.ON = 1;
        return;
    }
    _INT2Interrupt();
}

Outcome measure_with_handler(void (*handler)(), const std::vector<Cycles> &periods)
{
    EdgeRig rig(test::EdgeListSignal::from_periods(kFirstEdge, counts(periods), kHigh));
    if (handler != nullptr) {
        rig.chip.pc().set_handler(kVectorInt2, handler);
    }
    int2_calls = 0;
    Outcome o = rig.measure();
    o.took = rig.chip.interrupts_taken(kVectorInt2);  // edges taken, here
    return o;
}

} // namespace

TEST(MeasureFrequencyByPeriod, AWrapOfTheTimeBaseBetweenTwoEdgesChangesNothing)
{
    const std::vector<Cycles> periods{20001, 19999, 20002, 19998};
    preload = 0x10000000;
    const Outcome plain = measure_with_handler(preload_time_base_at_first_edge, periods);
    preload = 0xFFFFFFFFu - 5000;  // wraps a quarter into the first period
    const Outcome wrapped = measure_with_handler(preload_time_base_at_first_edge, periods);

    EXPECT_LT(wrapped.prev_period, 100000u) << "the time base did not wrap";
    EXPECT_EQ(wrapped.period_val, plain.period_val);
    EXPECT_EQ(wrapped.value, plain.value);
    EXPECT_NEAR(plain.value, 10000, 1);
}

TEST(MeasureFrequencyByPeriod, AStampOfZeroStartsTheTimingAgainAtTheNextEdge)
{
    const std::vector<Cycles> periods{20000, 20000, 20000, 20000, 20000, 20000};
    const Outcome plain = measure_with_handler(nullptr, periods);
    const Outcome zero = measure_with_handler(stamp_zero_at_first_edge, periods);
    EXPECT_EQ(plain.took, 5u);
    EXPECT_EQ(zero.took, 6u);
    EXPECT_EQ(zero.value, 10000);
    EXPECT_EQ(zero.period_val, 20000);
}

// ---- What the nominal generator gives at the range table's ends ----

TEST(NominalGenerator, MeasuresAFewPercentOffTheTableAtBothEndsOfEveryRange)
{
    std::printf("range  vc    table Hz   measured        model Hz\n");
    for (int range = 0; range < 4; ++range) {
        const RangeDesign &d = kRangeDesign[range];
        test::MeasureRig rig(generator_preset("nominal"));
        const int vcs[2] = {static_cast<int>(d.vcmin), static_cast<int>(d.vcmax)};
        const double table[2] = {d.fmin, d.fmax};
        int measured[2] = {};
        double model[2] = {};
        ASSERT_TRUE(rig.run(range, vcs[0], [&] {
            for (int i = 0; i < 2; ++i) {
                OC1RS = vcs[i];
                delay_ms(100);
                model[i] = rig.generator.frequency_hz();
                measured[i] = range < 2 ? measure_frequency_by_period() : measure_frequency(50);
            }
        }));
        for (int i = 0; i < 2; ++i) {
            // Tenths of a hertz by period, hertz by the gate.
            const double hz = range < 2 ? measured[i] / 10.0 : measured[i];
            std::printf("%5d %5d %9.0f %12.1f Hz %12.3f\n", range, vcs[i], table[i], hz, model[i]);
            const double off = std::abs(hz / table[i] - 1);
            EXPECT_GT(off, 0.005) << range << " " << vcs[i];
            EXPECT_LT(off, 0.05) << range << " " << vcs[i];
            EXPECT_NEAR(hz, model[i], 2 + model[i] * 1e-3) << range << " " << vcs[i];
        }
        EXPECT_TRUE(rig.chip.faults().empty());
    }
}
