// The pieces of a sweep on their own: the order lists, the encoder counts that set an order
// directly, the rows as CSV, the figures of a group, and the workers.
#include <unistd.h>

#include <csignal>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fgsim_run.h"
#include "main.h"
#include "sweep/definition.h"
#include "sweep/direct_order.h"
#include "sweep/order_list.h"
#include "sweep/row.h"
#include "sweep/statistics.h"
#include "sweep/worker_pool.h"

namespace {

using namespace fgsim::sweep;

TEST(SweepOrders, RangesStepsDecadesAndFiles)
{
    const auto folder = test::test_folder();
    const std::string file = test::write_file(folder / "orders.txt",
                                              "# a few\n440, 10\n\n100000 440  # again\n");
    const struct {
        OrderChoice choice;
        std::vector<int> orders;
    } cases[] = {
        {{"10..100", 30, 0, false, ""}, {10, 40, 70, 100}},
        {{"10..100000", 0, 1, false, ""}, {10, 100, 1000, 10000, 100000}},
        // The points of a decade are 10^(i/n), whatever the range's ends.
        {{"15..110", 0, 3, false, ""}, {22, 46, 100}},
        // Items together, each order once, ascending.
        {{"440, 10..20,15", 5, 0, false, ""}, {10, 15, 20, 440}},
        {{"", 0, 0, false, file}, {10, 440, 100000}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(choose_orders(c.choice), c.orders) << c.choice.orders << c.choice.file;
    }
    OrderChoice all;
    all.all = true;
    const std::vector<int> dial = choose_orders(all);
    EXPECT_EQ(dial.size(), 99991u);
    EXPECT_EQ(dial.front(), 10);
    EXPECT_EQ(dial.back(), 100000);
}

TEST(SweepOrders, RefusedWithWhatIsWrong)
{
    const auto folder = test::test_folder();
    const std::string bad = test::write_file(folder / "bad.txt", "440\n10 9x\n");
    const std::string empty = test::write_file(folder / "empty.txt", "# nothing yet\n");
    const struct {
        OrderChoice choice;
        const char *message;
    } cases[] = {
        {{"5", 0, 0, false, ""}, "--orders: 5 Hz is off the dial (10..100000)"},
        {{"10..200000", 10, 0, false, ""}, "--orders 10..200000: 200000 Hz is off the dial"},
        {{"500..400", 10, 0, false, ""}, "--orders 500..400: the range is empty"},
        {{"10..100", 0, 0, false, ""}, "--orders 10..100: a range needs --step N or --per-decade N"},
        {{"4k4", 0, 0, false, ""}, "--orders: \"4k4\" is not an order in hertz"},
        {{"", 0, 0, false, ""}, "no orders to run"},
        {{"", 0, 0, false, bad}, "bad.txt:2: \"9x\" is not an order in hertz"},
        {{"", 0, 0, false, empty}, "empty.txt: holds no orders"},
        {{"", 0, 0, false, (folder / "absent.txt").string()}, "absent.txt: cannot be read"},
    };
    for (const auto &c : cases) {
        try {
            choose_orders(c.choice);
            ADD_FAILURE() << "accepted " << c.choice.orders << c.choice.file;
        } catch (const InputError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// The plan is checked against the order loop's own step function, pass by pass: it must reach
// every order of the dial from the start order, and no pass may be clamped at an end.
TEST(DirectOrder, PassCountsReachEveryOrderInAFewPasses)
{
    std::size_t most = 0;
    for (int to = kLowestOrder; to <= kHighestOrder; ++to) {
        int freq = kLowestOrder;
        const std::vector<int> counts = pass_counts(freq, to);
        for (std::size_t pass = 0; pass < counts.size(); ++pass) {
            update_freq(&freq, counts[pass]);
            // An end of the dial on the way would mean a clamped pass.
            ASSERT_TRUE(pass + 1 == counts.size() || (freq > kLowestOrder && freq < kHighestOrder))
                << "pass " << pass << " on the way to " << to;
        }
        ASSERT_EQ(freq, to);
        most = std::max(most, counts.size());
    }
    EXPECT_LE(most, 6u);
    // And from anywhere, both ways.
    for (const auto &[from, to] : {std::pair{99999, 10}, {50000, 50001}, {100000, 99990}}) {
        int freq = from;
        for (int count : pass_counts(from, to)) {
            update_freq(&freq, count);
        }
        EXPECT_EQ(freq, to) << from << " to " << to;
    }
}

TEST(SweepRow, CsvLineReadsBackWithQuotedFields)
{
    Row r;
    r.order_hz = 440;
    r.generator = "my \"gen\",v2.json";
    r.seed = 18446744073709551615u;
    r.range = "FREQ_LOW";
    r.end = End::Bound;
    r.iterations = 40;
    r.final_hz = 439.9;
    r.final_vc = 4730;
    r.lock_s = 4.241191;
    r.note = "chip reset at 2s: a, b";
    r.wall_s = 0.25;
    r.image = "fw,1.hex sha256:0123456789ab";
    for (const Columns columns : {Columns{}, Columns{false, true}, Columns{true, false}, Columns{true, true}}) {
        const std::string line = csv_line(r, columns);
        const std::optional<Row> back = parse_csv_line(line, columns);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(csv_line(*back, columns), line);
        EXPECT_EQ(back->generator, r.generator);
        EXPECT_EQ(back->note, r.note);
        EXPECT_EQ(back->image, columns.image ? r.image : "");
    }
    EXPECT_EQ(csv_line(r, {}), "440,\"my \"\"gen\"\",v2.json\",18446744073709551615,FREQ_LOW,"
                               "bound,40,439.9,-0.1,-227.3,4730,4.241191,0,0,"
                               "\"chip reset at 2s: a, b\"");
    EXPECT_EQ(csv_line(r, {true, true}), csv_line(r, {}) + ",\"fw,1.hex sha256:0123456789ab\",0.250");
    EXPECT_FALSE(parse_csv_line(csv_line(r, {}), {false, true}));
    EXPECT_FALSE(parse_csv_line("440,nominal,1,FREQ_LOW,sideways,4,440.0,0.0,0.0,4730,0.7,0,0,",
                                {}));
}

Row ended_row(int order, End end, int iterations, double final_hz, double lock_s)
{
    Row r;
    r.order_hz = order;
    r.generator = "nominal";
    r.end = end;
    r.iterations = iterations;
    r.final_hz = final_hz;
    r.final_vc = 1000;
    r.lock_s = lock_s;
    return r;
}

// Twenty runs in one range: the median of an even count is the lower middle value, the 95th
// percentile the 19th of 20; runs that did not end count apart and leave the figures alone.
TEST(SweepStatistics, NearestRankFiguresAndTheWorstError)
{
    Definition d;
    d.orders = {100, 200};
    d.generators = {choose_generator("nominal")};
    std::vector<Row> rows;
    for (int i = 1; i <= 20; ++i) {
        rows.push_back(ended_row(200, i <= 10 ? End::Exact : End::ExitTest, i, 200, i / 10.0));
    }
    rows.push_back(ended_row(300, End::Bound, 40, 299.6, 5));   // -1333 ppm
    rows.push_back(ended_row(150, End::Bound, 40, 150.3, 5));   // +2000 ppm, the worst
    Row timed_out;
    timed_out.order_hz = 200;
    timed_out.generator = "nominal";
    timed_out.iterations = 99;
    timed_out.resets = 1;
    rows.push_back(timed_out);

    const std::vector<Group> groups = group_rows(d, rows);
    ASSERT_EQ(groups.size(), 2u);  // FREQ_LOW, then all ranges
    const Group &g = groups[0];
    EXPECT_EQ(g.range, "FREQ_LOW");
    EXPECT_EQ(g.runs, 23);
    EXPECT_EQ(g.exact, 10);
    EXPECT_EQ(g.exit_test, 10);
    EXPECT_EQ(g.bound, 2);
    EXPECT_EQ(g.timed_out, 1);
    EXPECT_EQ(g.with_resets, 1);
    ASSERT_TRUE(g.iterations && g.lock_s);
    EXPECT_EQ(g.iterations->median, 11);
    EXPECT_EQ(g.iterations->p95, 40);
    EXPECT_EQ(g.iterations->max, 40);
    EXPECT_DOUBLE_EQ(g.lock_s->median, 1.1);
    EXPECT_DOUBLE_EQ(g.lock_s->p95, 5);
    ASSERT_TRUE(g.error_hz && g.error_ppm);
    EXPECT_NEAR(g.error_hz->value, -0.4, 1e-9);
    EXPECT_EQ(g.error_hz->order_hz, 300);
    EXPECT_NEAR(g.error_ppm->value, 2000, 1e-6);
    EXPECT_EQ(g.error_ppm->order_hz, 150);
    EXPECT_FALSE(all_clean(groups));
    EXPECT_TRUE(groups[1].range.empty());
    EXPECT_EQ(groups[1].runs, 23);
}

// Jobs whose worker stops (a firmware fault ends the process with a report on standard
// error) are answered with what the worker said and how it stopped; the others run on.
TEST(SweepWorkers, AStoppedWorkerAnswersForItsJobAndTheRestRun)
{
    Jobs jobs;
    jobs.workers = 2;
    jobs.indices = {0, 1, 2, 3, 4, 5, 6};
    jobs.job = [](std::size_t index) {
        if (index == 2) {
            const char report[] = "virtual instrument: the firmware stopped with SIGFPE\n";
            [[maybe_unused]] auto n = write(STDERR_FILENO, report, sizeof report - 1);
            _exit(3);
        }
        if (index == 5) {
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        return "job " + std::to_string(index) + " in " + std::to_string(getpid());
    };
    std::map<std::size_t, JobResult> results;
    jobs.on_result = [&](const JobResult &r) { EXPECT_TRUE(results.emplace(r.index, r).second); };
    volatile std::sig_atomic_t stop = 0;
    ASSERT_TRUE(run_jobs(jobs, stop));

    ASSERT_EQ(results.size(), 7u);
    std::set<std::string> workers;
    for (const auto &[index, r] : results) {
        EXPECT_EQ(r.stopped, index == 2 || index == 5) << index;
        if (!r.stopped) {
            EXPECT_EQ(r.text.rfind("job " + std::to_string(index) + " in ", 0), 0u);
            workers.insert(r.text.substr(r.text.find(" in ")));
        }
    }
    EXPECT_EQ(results[2].text, "virtual instrument: the firmware stopped with SIGFPE "
                               "(the worker stopped with exit code 3)");
    EXPECT_EQ(results[5].text, "the worker was killed by SEGV");
    EXPECT_GE(workers.size(), 2u);  // fresh workers took the place of the stopped ones
}

} // namespace
