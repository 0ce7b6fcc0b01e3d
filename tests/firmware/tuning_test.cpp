#include <gtest/gtest.h>

#include <optional>

#include "board_run.h"
#include "edge_list_signal.h"

using namespace sim;

namespace {

// The ideal generator, moved so that range `range` gives exactly `hz` at control value `vc`.
GeneratorParams ideal_giving(int range, int vc, double hz)
{
    GeneratorParams p = generator_preset("ideal");
    p.ranges[range].offset_hz = hz - curve_hz(p, range, vc);
    return p;
}

// A board whose main line selects a range and runs its tuning loop after bring-up.
struct TuningRun : test::BoardRun {
    explicit TuningRun(const GeneratorParams &params = generator_preset("ideal"))
        : BoardRun(params)
    {
    }
    void tune(int range, int order)
    {
        start([range, order] {
            set_freq_range(range);
            if (range < 2) {
                freq_low_tune(range, order);
            } else {
                freq_high_tune(range, order);
            }
        });
    }
    // Runs until the loop has returned and its text on row 2 is drawn in full.
    bool finish(Cycles timeout = seconds(60))
    {
        return run_until_done(timeout) &&
               in.chip.run_until([&] { return in.row(2).find('?') == std::string::npos; },
                                 ms(100), us(200));
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> t;
        for (const test::ConsoleLine &l : lines()) {
            t.push_back(l.text);
        }
        return t;
    }
};

} // namespace

TEST(TuningLoops, FirstVcIsTheTableLineAtTheOrder)
{
    struct Case {
        int range, order, vc;
    };
    for (const Case c : {Case{0, 10, 6952}, Case{0, 55, 4290}, Case{0, 100, 1628},
                         Case{1, 100, 6890}, Case{1, 440, 4726}, Case{1, 1000, 1163},
                         Case{2, 1000, 6893}, Case{2, 5000, 4292}, Case{2, 10000, 1041},
                         Case{3, 10000, 6896}, Case{3, 50000, 4165}, Case{3, 100000, 752}}) {
        TuningRun run;
        run.tune(c.range, c.order);
        ASSERT_TRUE(run.run_until_iterations(1, seconds(2))) << c.range << " " << c.order;
        EXPECT_EQ(run.logged()[0].vc, c.vc) << c.range << " " << c.order;
    }
}

TEST(TuningLoops, EndOnAnExactMeasurementOrTheHighLoopsExitTest)
{
    struct Case {
        int range, order, vc;
        double generator_hz;  // at vc
        const char *line, *done;
    };
    for (const Case c : {
             Case{0, 10, 6952, 10, "freq=10.0Hz(vc:6952)\r\n", "done(    10.0Hz)"},
             Case{1, 440, 4726, 440, "freq=440.0Hz(vc:4726)\r\n", "done(   440.0Hz)"},
             Case{2, 1000, 6893, 1000, "freq=1000Hz(vc:6893)\r\n", "done (   1000Hz)"},
             // Off by 1 Hz: 1 x 4 < 5, the correction is 0.
             Case{2, 5001, 4291, 5002, "freq=5002Hz(vc:4291)\r\n", "done (   5002Hz)"},
             // Off by 12 Hz: 12 x 4 < 50.
             Case{3, 50000, 4165, 50012, "freq=50012Hz(vc:4165)\r\n", "done (  50012Hz)"},
         }) {
        TuningRun run(ideal_giving(c.range, c.vc, c.generator_hz));
        run.tune(c.range, c.order);
        ASSERT_TRUE(run.finish(seconds(5))) << c.order;
        const std::vector<std::string> expected = {c.line, "complete\r\n"};
        EXPECT_EQ(run.texts(), expected) << c.order;
        EXPECT_EQ(run.in.row(2), c.done);
        EXPECT_EQ(run.reg("OC1RS"), static_cast<std::uint32_t>(c.vc)) << "vc stays as measured";
    }
}

TEST(TuningLoops, CorrectionFollowsTheErrorAndItsSign)
{
    struct Case {
        int range, order, vc;
        double generator_hz;  // at vc
        int next_vc;
    };
    for (const Case c : {
             // Low loop: error x vcstep / 10, the error in tenths of a hertz.
             Case{0, 50, 4585, 51.5, 4585 + 15 * 80 / 10},
             Case{1, 440, 4726, 438.0, 4726 - 20 * 8 / 10},
             // High loop: error x vcratio / vcstep.
             Case{2, 5000, 4292, 5002, 4292 + 2 * 4 / 5},
             Case{2, 5000, 4292, 4990, 4292 - 10 * 4 / 5},
             Case{3, 50001, 4165, 50014, 4165 + 13 * 4 / 50},
             Case{3, 50001, 4165, 49988, 4165 - 13 * 4 / 50},
             Case{3, 50000, 4165, 51000, 4165 + 80},
             Case{3, 50000, 4165, 49000, 4165 - 80},
         }) {
        TuningRun run(ideal_giving(c.range, c.vc, c.generator_hz));
        run.tune(c.range, c.order);
        ASSERT_TRUE(run.run_until_iterations(2, seconds(3))) << c.order << " " << c.generator_hz;
        const auto logged = run.logged();
        EXPECT_EQ(logged[0].vc, c.vc);
        EXPECT_EQ(logged[1].vc, c.next_vc) << c.order << " measured " << c.generator_hz;
    }
}

TEST(TuningLoops, CorrectionsStayWithinThePwmPeriod)
{
    // Dead in range 0: 100 Hz short by 100 Hz takes vc 8000 down. 30 kHz above the order in
    // range 3 takes it 1600 up, and once there the output is still well above.
    GeneratorParams dead = generator_preset("dead");
    GeneratorParams far_above = generator_preset("ideal");
    far_above.ranges[3].offset_hz = 20000;
    struct Case {
        const GeneratorParams &params;
        int range, order, first_vc, limit;
    };
    for (const Case c : {Case{dead, 0, 100, 1628, 0}, Case{far_above, 3, 10000, 6896, 8000}}) {
        TuningRun run(c.params);
        run.tune(c.range, c.order);
        ASSERT_TRUE(run.run_until_iterations(3, seconds(5))) << c.order;
        const auto logged = run.logged();
        EXPECT_EQ(logged[0].vc, c.first_vc);
        EXPECT_EQ(logged[1].vc, c.limit) << c.order;
        EXPECT_EQ(logged[2].vc, c.limit) << c.order;
    }
}

TEST(TuningLoops, LowLoopCorrectsByOneCountFromTheEleventhIterationAndStopsAtTheBound)
{
    // The ideal generator gives 440.07 Hz at 4726 and 439.91 Hz at 4727: read as 440.1 and
    // 439.9, so no vc meets 440.0. A tenth of a hertz times 8 / 10 corrects nothing.
    TuningRun run;
    run.tune(1, 440);
    ASSERT_TRUE(run.finish());
    const auto logged = run.logged();
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(TUNE_MAX_ITERATIONS));
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(logged[i].vc, 4726) << "iteration " << i + 1;
        EXPECT_EQ(logged[i].value, 4401) << "iteration " << i + 1;
    }
    for (int i = 11; i < TUNE_MAX_ITERATIONS; ++i) {
        EXPECT_EQ(logged[i].vc, i % 2 ? 4727 : 4726) << "iteration " << i + 1;
        EXPECT_EQ(logged[i].value, i % 2 ? 4399 : 4401) << "iteration " << i + 1;
    }
    // Every reading is 0.1 Hz off; the first one wins the tie.
    const auto lines = run.texts();
    ASSERT_EQ(lines.size(), logged.size() + 2);
    EXPECT_EQ(lines[lines.size() - 2], "best freq=440.1Hz(vc:4726)\r\n");
    EXPECT_EQ(lines.back(), "complete\r\n");
    EXPECT_EQ(run.in.row(2), "best(   440.1Hz)");
    EXPECT_EQ(run.reg("OC1RS"), 4726u);
}

TEST(TuningLoops, AFixedOutputRunsToTheBoundAndKeepsTheFirstVc)
{
    // 10.5 Hz whatever vc is: every reading is 0.5 Hz above the order of 10 Hz.
    const Cycles period = kSysclkHz * 10 / 105;
    test::EdgeListSignal fixed(
        test::EdgeListSignal::from_periods(ms(1), std::vector<Cycles>(400, period), period / 2));
    TuningRun run;
    run.in.chip.on_power_on([&] { run.in.chip.ports.set_external(Pin::RB13, &fixed); });
    run.tune(0, 10);
    ASSERT_TRUE(run.finish());
    const auto logged = run.logged();
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(TUNE_MAX_ITERATIONS));
    for (int i = 0; i < TUNE_MAX_ITERATIONS; ++i) {
        EXPECT_EQ(logged[i].value, 105);
        // 5 tenths x 80 / 10 = 40 counts a step for ten iterations, then one count.
        EXPECT_EQ(logged[i].vc, i <= 10 ? 6952 + 40 * i : 6952 + 400 + (i - 10));
    }
    const auto lines = run.texts();
    EXPECT_EQ(lines[lines.size() - 2], "best freq=10.5Hz(vc:6952)\r\n");
    EXPECT_EQ(lines.back(), "complete\r\n");
    EXPECT_EQ(run.in.row(2), "best(    10.5Hz)");
    EXPECT_EQ(run.reg("OC1RS"), 6952u);
}

TEST(TuningLoops, HighLoopOnADeadGeneratorStopsAtTheBoundWithTheFirstVc)
{
    TuningRun run(generator_preset("dead"));
    run.tune(2, 5000);
    ASSERT_TRUE(run.finish());
    const auto logged = run.logged();
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(TUNE_MAX_ITERATIONS));
    EXPECT_EQ(logged[0].vc, 4292);
    EXPECT_EQ(logged[1].vc, 4292 - 5000 * 4 / 5);
    for (int i = 2; i < TUNE_MAX_ITERATIONS; ++i) {
        EXPECT_EQ(logged[i].vc, 0) << "iteration " << i + 1;
    }
    for (const test::Iteration &it : logged) {
        EXPECT_EQ(it.value, 0);
    }
    const auto lines = run.texts();
    EXPECT_EQ(lines[lines.size() - 2], "best freq=0Hz(vc:4292)\r\n");
    EXPECT_EQ(lines.back(), "complete\r\n");
    EXPECT_EQ(run.in.row(2), "best (      0Hz)");
    EXPECT_EQ(run.reg("OC1RS"), 4292u);
}
