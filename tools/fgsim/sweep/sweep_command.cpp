#include "sweep_command.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include "number_options.h"
#include "one_run.h"
#include "order_list.h"
#include "progress.h"
#include "results_folder.h"
#include "worker_pool.h"

namespace fgsim::sweep {

namespace {

constexpr int kBadInput = 2;
constexpr int kTroubledRuns = 1;
constexpr int kInterrupted = 130;
constexpr double kLongestRun = 1e6;  // virtual seconds

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// SIGINT and SIGTERM stop the sweep between rows while this lives.
class StopOnSignals {
public:
    StopOnSignals()
    {
        stop_requested = 0;
        struct sigaction sa {};
        sa.sa_handler = request_stop;
        sigaction(SIGINT, &sa, &int_before_);
        sigaction(SIGTERM, &sa, &term_before_);
    }
    ~StopOnSignals()
    {
        sigaction(SIGINT, &int_before_, nullptr);
        sigaction(SIGTERM, &term_before_, nullptr);
    }

private:
    struct sigaction int_before_ {}, term_before_ {};
};

// The cores this process may run on.
int cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

template <typename T> bool whole(const std::string &text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

Shard shard_of(const std::string &text)
{
    const auto slash = text.find('/');
    Shard s;
    if (slash == std::string::npos || !whole(text.substr(0, slash), s.k) ||
        !whole(text.substr(slash + 1), s.n) || s.n < 1 || s.k < 1 || s.k > s.n) {
        throw InputError("--shard " + text + ": give K/N with 1 <= K <= N, as in --shard 2/4");
    }
    return s;
}

std::vector<std::uint64_t> seeds_of(int count, const std::string &range)
{
    std::vector<std::uint64_t> seeds;
    if (count > 0) {
        for (int s = 1; s <= count; ++s) {
            seeds.push_back(static_cast<std::uint64_t>(s));
        }
        return seeds;
    }
    if (range.empty()) {
        return seeds;
    }
    const auto dots = range.find("..");
    std::uint64_t low = 0, high = 0;
    const bool ok = dots == std::string::npos
                        ? whole(range, low) && (high = low, true)
                        : whole(range.substr(0, dots), low) && whole(range.substr(dots + 2), high);
    if (!ok || low > high || high - low >= 1'000'000) {
        throw InputError("--seed " + range + ": give a seed or a range A..B of at most a million");
    }
    for (std::uint64_t s = low;; ++s) {
        seeds.push_back(s);
        if (s == high) {
            break;
        }
    }
    return seeds;
}

} // namespace

struct SweepOptions {
    OrderChoice orders;
    std::vector<std::string> generators;
    int seeds = 0;
    std::string seed_range;
    bool direct = false;
    std::string image;
    double max_time = 300;
    int jobs = 0;
    std::string out;
    bool timing = false;
    std::string resume;
    std::string shard;
    std::vector<std::string> merge_folders;
    std::string merge_out;
};

namespace {

// The options that say what the sweep is; a resumed sweep takes them from its folder.
const char *const kDefiningOptions[] = {"--orders",    "--step", "--per-decade", "--all",
                                        "--orders-file", "--generator", "--seeds", "--seed",
                                        "--direct",    "--image",   "--max-time", "--timing",
                                        "--shard",     "--out"};

void define(CLI::App &sweep, SweepOptions &o)
{
    sweep.add_option("--orders", o.orders.orders,
                     "orders in Hz: ranges A..B (with --step or --per-decade) and single orders, "
                     "separated by commas")
        ->type_name("A..B,HZ");
    sweep.add_option("--step", o.orders.step, "every N-th hertz of each range")
        ->type_name("N")
        ->transform(whole_option(1, 100000));
    sweep.add_option("--per-decade", o.orders.per_decade,
                     "N orders a decade, evenly on a log scale (the points 10^(i/N))")
        ->type_name("N")
        ->transform(whole_option(1, 10000))
        ->excludes("--step");
    sweep.add_flag("--all", o.orders.all, "every order of the dial, 10 to 100000 Hz")
        ->excludes("--orders")
        ->excludes("--step")
        ->excludes("--per-decade");
    sweep.add_option("--orders-file", o.orders.file,
                     "orders from a file: numbers apart by blanks, commas or lines; # comments")
        ->type_name("FILE")
        ->excludes("--orders")
        ->excludes("--all")
        ->excludes("--step")
        ->excludes("--per-decade");
    sweep.add_option("--generator", o.generators,
                     "a generator to sweep, again for more: a preset (ideal, nominal, drifted, "
                     "dead) or a JSON parameter file (default nominal)")
        ->type_name("NAME|FILE");
    sweep.add_option("--seeds", o.seeds, "run each order with the seeds 1 to N")
        ->type_name("N")
        ->transform(whole_option(1, 1000000));
    sweep.add_option("--seed", o.seed_range, "run each order with the seed A, or A to B")
        ->type_name("A[..B]")
        ->excludes("--seeds");
    sweep.add_flag("--direct", o.direct,
                   "set each order by writing the encoder count instead of dialling it");
    sweep.add_option("--image", o.image,
                     "run the chip image (Intel HEX, with the ELF beside it) on the model of the "
                     "chip's core instead of the firmware built for the PC")
        ->type_name("FILE");
    sweep.add_option("--max-time", o.max_time, "limit of each run, virtual seconds")
        ->type_name("SECONDS")
        ->transform(number_option(1e-3, kLongestRun))
        ->capture_default_str();
    sweep.add_option("--jobs", o.jobs, "worker processes (default: one a core)")
        ->type_name("N")
        ->transform(whole_option(1, 4096));
    sweep.add_option("--out", o.out, "the folder for the results")->type_name("DIR");
    sweep.add_flag("--timing", o.timing, "add each run's wall time to runs.csv");
    sweep.add_option("--shard", o.shard, "run only every N-th run, from the K-th")
        ->type_name("K/N");
    CLI::Option *resume = sweep.add_option(
        "--resume", o.resume, "run what is missing from the sweep in DIR, as it was defined");
    resume->type_name("DIR");
    for (const char *name : kDefiningOptions) {
        resume->excludes(name);
    }
}

void define_merge(CLI::App &merge, SweepOptions &o)
{
    merge.add_option("folders", o.merge_folders, "the shards' results folders")
        ->type_name("DIR")
        ->required();
    merge.add_option("--out", o.merge_out, "the folder for the whole sweep's results")
        ->type_name("DIR")
        ->required();
}

Definition define_sweep(const SweepOptions &o)
{
    Definition d;
    d.orders = choose_orders(o.orders);
    std::set<std::string> seen;
    for (const std::string &name : o.generators.empty() ? std::vector<std::string>{"nominal"}
                                                        : o.generators) {
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            throw InputError("--generator: a name with control characters cannot be a row's");
        }
        if (seen.insert(name).second) {
            d.generators.push_back(choose_generator(name));
        }
    }
    d.seeds = seeds_of(o.seeds, o.seed_range);
    d.direct = o.direct;
    if (!o.image.empty()) {
        d.image = choose_image(o.image, o.direct);
    }
    d.max_time = o.max_time;
    d.timing = o.timing;
    if (!o.shard.empty()) {
        d.shard = shard_of(o.shard);
    }
    return d;
}

// The row of a run whose worker stopped: the firmware faulted, or the worker was killed.
std::string stopped_row(const Definition &d, const JobResult &r)
{
    Row row = blank_row(d, r.index);
    row.end = End::Crashed;
    row.note = r.text;
    return csv_line(row, columns_of(d));
}

int results_code(const Results &results)
{
    if (!results.written) {
        return kBadInput;
    }
    return all_clean(results.groups) ? 0 : kTroubledRuns;
}

// Runs what `rows` lacks of the shard, then writes the results.
int run_sweep(const std::string &folder, const Definition &d, RowLines rows, int jobs,
              std::ostream &out, std::ostream &err)
{
    std::vector<std::size_t> missing;
    for (std::size_t index : shard_runs(d)) {
        if (rows.count(index) == 0) {
            missing.push_back(index);
        }
    }
    const int workers = static_cast<int>(
        std::min<std::size_t>(jobs > 0 ? jobs : cores(), std::max<std::size_t>(missing.size(), 1)));
    Progress progress(err, on_terminal(err), missing.size() + rows.size(), rows.size());
    RowAppender appender(folder);
    Jobs work;
    work.workers = workers;
    work.indices = missing;
    work.job = [&d](std::size_t index) { return csv_line(run_one(d, index), columns_of(d)); };
    work.on_result = [&](const JobResult &r) {
        const std::string line = r.stopped ? stopped_row(d, r) : r.text;
        rows[r.index] = line;
        appender.append(line);
        progress.run_done();
    };
    work.on_tick = [&] { progress.tick(); };
    bool done;
    {
        StopOnSignals stopper;
        done = run_jobs(work, stop_requested);
    }
    if (!done) {
        err << "\nfgsim: sweep: interrupted with " << rows.size() << " of "
            << shard_runs(d).size() << " runs done, kept in " << folder
            << "/runs.csv; fgsim sweep --resume " << folder << " runs the rest\n";
        return kInterrupted;
    }
    progress.finish(workers);
    return results_code(finish_folder(folder, d, rows, out, err));
}

int merge(const SweepOptions &o, std::ostream &out, std::ostream &err)
{
    namespace fs = std::filesystem;
    std::vector<Definition> shards;
    RowLines rows;
    std::set<int> ks;
    for (const std::string &folder : o.merge_folders) {
        std::error_code error;
        if (fs::exists(o.merge_out) && fs::equivalent(folder, o.merge_out, error)) {
            throw InputError("merge: --out " + o.merge_out + " is one of the shards");
        }
        const Definition d = read_definition(folder);
        const RowLines lines = read_rows(folder, d);
        if (!shards.empty() && (!same_sweep(d, shards[0]) || d.shard.n != shards[0].shard.n)) {
            throw InputError("merge: " + folder + " holds another sweep than " +
                             o.merge_folders[0]);
        }
        if (!ks.insert(d.shard.k).second) {
            throw InputError("merge: " + folder + " is shard " + std::to_string(d.shard.k) +
                             " again");
        }
        const std::size_t wanted = shard_runs(d).size();
        if (lines.size() != wanted) {
            throw InputError("merge: " + folder + " has " + std::to_string(lines.size()) +
                             " of its " + std::to_string(wanted) +
                             " runs; fgsim sweep --resume " + folder + " runs the rest");
        }
        rows.insert(lines.begin(), lines.end());
        shards.push_back(d);
    }
    const int n = shards[0].shard.n;
    if (static_cast<int>(ks.size()) != n) {
        std::string absent;
        for (int k = 1; k <= n; ++k) {
            absent += ks.count(k) ? "" : " " + std::to_string(k) + "/" + std::to_string(n);
        }
        throw InputError("merge: the shards" + absent + " are missing");
    }
    Definition whole = shards[0];
    whole.shard = {};
    start_folder(o.merge_out, whole);
    return results_code(finish_folder(o.merge_out, whole, rows, out, err));
}

} // namespace

SweepCommand::SweepCommand(CLI::App &app) : app_(app), o_(std::make_unique<SweepOptions>())
{
    sweep_ = app.add_subcommand(
        "sweep", "Run many orders, one run of the instrument each, over generators and seeds, "
                 "in parallel; write a row a run, a summary, plots and a report");
    define(*sweep_, *o_);
    merge_ = sweep_->add_subcommand("merge", "Join the results of a sweep's shards into one");
    define_merge(*merge_, *o_);
}

SweepCommand::~SweepCommand() = default;

bool SweepCommand::chosen() const { return sweep_->parsed(); }

int SweepCommand::run(std::ostream &out, std::ostream &err)
{
    try {
        for (const CLI::Option *option : app_.get_options()) {
            if (option->count() > 0) {
                throw InputError(option->get_name() + " is an option of a single run; a sweep "
                                 "takes its own after \"sweep\"");
            }
        }
        if (merge_->parsed()) {
            for (const CLI::Option *option : sweep_->get_options()) {
                if (option->count() > 0) {
                    throw InputError("merge: " + option->get_name() +
                                     " belongs to a sweep; merge takes the folders and --out");
                }
            }
            return merge(*o_, out, err);
        }
        if (!o_->resume.empty()) {
            Definition d = read_definition(o_->resume);
            if (d.image) {
                load_image_again(*d.image, d.direct);
            }
            const RowLines rows = read_rows(o_->resume, d);
            rewrite_rows(o_->resume, d, rows);
            return run_sweep(o_->resume, d, rows, o_->jobs, out, err);
        }
        if (o_->out.empty()) {
            throw InputError("--out DIR is needed: the folder for the results");
        }
        const Definition d = define_sweep(*o_);
        start_folder(o_->out, d);
        return run_sweep(o_->out, d, {}, o_->jobs, out, err);
    } catch (const InputError &e) {
        err << "fgsim: sweep: " << e.what() << '\n';
        return kBadInput;
    } catch (const std::exception &e) {
        err << "fgsim: sweep: " << e.what() << '\n';
        return kTroubledRuns;
    }
}

} // namespace fgsim::sweep
