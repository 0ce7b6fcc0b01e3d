// fgsim sweep as its users run it: rows that agree with single runs, results that do not depend
// on the number of workers or on shards run through GNU parallel and merged, a resumed sweep,
// runs that go wrong, and input refused before anything runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sweep_results.h"

namespace {

namespace fs = std::filesystem;
using fgsim::sweep::Row;

using test::expect_same_files;
using test::rows_of;
using test::with;

// Four orders go through a sweep with a fixed seed, and the rows read back from its folder are
// then handed to the helper together with that same seed. No generator is named, so the rows also
// pin down that the default one is "nominal".
TEST(Sweep, RowsAgreeWithSingleRunsOfTheSameOrders)
{
    const auto folder = test::test_folder();
    const auto r = test::fgsim({"sweep", "--orders", "25,440,5000,20000", "--seed", "3",
                                "--jobs", "2", "--out", (folder / "sweep").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The leading newline ties the match to the start of a table line: generator, range "all",
    // then the count of runs, one for each of the four orders.
    EXPECT_NE(r.out.find("\nnominal    all                4"), std::string::npos) << r.out;

    const std::vector<Row> rows = rows_of(folder / "sweep");
    ASSERT_EQ(rows.size(), 4u);
    for (const Row &row : rows) {
        EXPECT_EQ(row.generator, "nominal");
        EXPECT_EQ(row.seed, 3u);
    }
    test::expect_rows_as_single_runs(rows, {"--seed", "3"}, folder);
}

// Setting the order directly skips only the dialling: on a generator without jitter the tuning
// runs are the same, and only the time from the press moves with the order loop's phase.
TEST(Sweep, DirectOrdersTuneAsDialledOnes)
{
    const auto folder = test::test_folder();
    // The "ideal" generator is what makes the two sweeps comparable; with jitter, a press at
    // another moment could measure differently.
    const std::vector<std::string> args = {"sweep", "--orders", "10,464,4642,46416",
                                           "--generator", "ideal", "--jobs", "2"};
    ASSERT_EQ(test::fgsim(with(args, {"--out", (folder / "dialled").string()})).code, 0);
    const auto direct = test::fgsim(with(args, {"--direct", "--out", (folder / "direct").string()}));
    ASSERT_EQ(direct.code, 0) << direct.err;
    const std::vector<Row> dialled = rows_of(folder / "dialled"), set = rows_of(folder / "direct");
    test::expect_same_tuning_runs(set, dialled);
}

// One worker gives the reference output; three workers, and then three merged shards, must give
// the same printed table and the same files.
TEST(Sweep, SameResultsWhateverTheWorkersAndFromShardsRunThroughGnuParallel)
{
    const auto folder = test::test_folder();
    const std::vector<std::string> sweep = {"sweep", "--orders", "10..1000", "--per-decade", "3",
                                            "--generator", "ideal", "--generator", "nominal"};
    const auto one = test::fgsim(with(sweep, {"--jobs", "1", "--out", (folder / "one").string()}));
    ASSERT_EQ(one.code, 0) << one.err;
    // Three points per decade from 10 to 1000 give 10, 22, 46, 100, 215, 464 and 1000; these seven
    // orders on two generators make 14 runs.
    ASSERT_EQ(rows_of(folder / "one").size(), 14u);
    const auto three = test::fgsim(with(sweep, {"--jobs", "3", "--out", (folder / "three").string()}));
    ASSERT_EQ(three.code, 0) << three.err;
    EXPECT_EQ(three.out, one.out);
    expect_same_files(folder / "one", folder / "three");

    // Three shards on "hosts" that are this machine, as the README shows it for many.
    test::write_file(folder / "hosts", ":\n");
    // In a GNU parallel login file ":" means the local machine without ssh. The cd lets the
    // relative names hosts, shard-N and parallel.out land in the test's folder.
    std::string command = "cd " + folder.string() + " && parallel --will-cite --sshloginfile hosts "
                          "--jobs 2 " + std::string(FGSIM_PROGRAM);
    // The arguments are joined with spaces and no quoting, so any added to this sweep must be
    // plain words to the shell.
    for (const std::string &a : sweep) {
        command += " " + a;
    }
    // parallel replaces {} with 1, 2 and 3, so the second job runs --shard 2/3 into shard-2. This
    // --jobs belongs to fgsim and gives each shard one worker; the earlier one lets parallel run
    // two shards at a time.
    command += " --jobs 1 --shard {}/3 --out shard-{} ::: 1 2 3 >parallel.out 2>&1";
    // parallel exits with a nonzero status when a job fails, so one broken shard stops the test
    // here and its captured output is shown.
    ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(folder / "parallel.out");
    EXPECT_EQ(rows_of(folder / "shard-2").size(), 5u);  // runs 2, 5, 8, 11 and 14 of 14

    // The shards are named out of order, 1, 3, 2, so the merge has to restore the order of the
    // runs itself to match the single sweep.
    const auto merged = test::fgsim({"sweep", "merge", (folder / "shard-1").string(),
                                     (folder / "shard-3").string(), (folder / "shard-2").string(),
                                     "--out", (folder / "merged").string()});
    ASSERT_EQ(merged.code, 0) << merged.err;
    EXPECT_EQ(merged.out, one.out);
    expect_same_files(folder / "one", folder / "merged");
}

// The program, started in the background with its standard error in a file.
pid_t start_program(const std::vector<std::string> &args, const fs::path &err)
{
    // The child redirects its output and becomes the program; the parent gets the pid back at once
    // and has to wait for it.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // execv wants pointers to non-const char, hence the casts. The pointers refer into args,
        // which stays alive until the exec replaces the process.
        std::vector<char *> argv{const_cast<char *>(FGSIM_PROGRAM)};
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(FGSIM_PROGRAM, argv.data());
        // Reached only if execv fails. _exit ends the child without running the exit handlers or
        // flushing the buffers it inherited from the test process.
        _exit(127);
    }
    return pid;
}

// Counts newlines, so a row still being written, with no line end yet, does not count.
std::size_t lines_in(const fs::path &file)
{
    const std::string text = test::read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Ctrl-C keeps every row that has been written; a sweep killed in the middle of a row leaves
// half a line, which the resumed sweep drops and runs again. The end is the whole sweep.
TEST(Sweep, ResumedAfterAnInterruptionGivesTheWholeSweep)
{
    const auto folder = test::test_folder();
    const std::vector<std::string> sweep = {"sweep", "--orders", "10..1000", "--per-decade", "3",
                                            "--jobs", "1"};
    const auto whole = test::fgsim(with(sweep, {"--out", (folder / "whole").string()}));
    ASSERT_EQ(whole.code, 0) << whole.err;

    const fs::path part = folder / "part";
    const pid_t pid = start_program(with(sweep, {"--out", part.string()}), folder / "err.txt");
    // A deadline, so that a sweep that never writes its rows fails the test instead of hanging it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Three lines are the header and two rows, which is why at least two rows must survive below.
    // The existence check comes first because the program may not have created the file yet.
    while (!fs::exists(part / "runs.csv") || lines_in(part / "runs.csv") < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit shows that the program caught the signal and finished by itself; a process
    // killed by SIGINT would fail here.
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is the shell's convention for an interrupt: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(test::read_file(folder / "err.txt").find("fgsim sweep --resume " + part.string() +
                                                       " runs the rest"),
              std::string::npos)
        << test::read_file(folder / "err.txt");
    const std::size_t kept = rows_of(part).size();
    // Fewer than the seven orders of the sweep proves that the interruption came before the end,
    // so the resumed sweep has something left to run.
    EXPECT_GE(kept, 2u);
    EXPECT_LT(kept, 7u);

    // SIGINT leaves whole rows, so the half line of a killed sweep is added by hand: cut off
    // within the generator's name and without a line end.
    std::ofstream(part / "runs.csv", std::ios::app) << "1000,nomin";
    // Only the folder is given, so the orders come from what the first sweep stored there. The
    // number of workers may change from one to two without changing the result.
    const auto resumed = test::fgsim({"sweep", "--resume", part.string(), "--jobs", "2"});
    ASSERT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    expect_same_files(folder / "whole", part);
}

// A run that reaches its time limit is a row that says so; the sweep goes on, the summary
// counts it and the exit code is 1.
TEST(Sweep, RunsThatDoNotEndAreRowsAndExitCodeOne)
{
    const auto folder = test::test_folder();
    const auto r = test::fgsim({"sweep", "--orders", "10,440", "--max-time", "3", "--jobs", "2",
                                "--out", folder.string()});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::vector<Row> rows = rows_of(folder);
    // Both orders have a row, in the order of the list even with two workers: 10 Hz runs out of
    // its 3 seconds, 440 Hz ends in time.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].end, fgsim::sweep::End::TimedOut);
    EXPECT_EQ(rows[0].range, "FREQ_VERY_LOW");
    // A run that timed out has no final frequency: the field is empty, not zero.
    EXPECT_FALSE(rows[0].final_hz);
    EXPECT_NE(rows[0].note.find("the run reached its time limit of 3s"), std::string::npos);
    EXPECT_EQ(rows[1].end, fgsim::sweep::End::Exact);
    EXPECT_NE(r.out.find("nominal: 1 timed out, 0 crashed"), std::string::npos) << r.out;
    const auto summary = nlohmann::json::parse(test::read_file(folder / "summary.json"));
    EXPECT_FALSE(summary["all_clean"].get<bool>());
    // The last group takes all ranges together, so it counts the one run that timed out.
    EXPECT_EQ(summary["groups"].back()["timed_out"], 1);
}

// Each refusal must exit with code 2, name the trouble on standard error and leave no output
// folder. As the folder is never created, all the cases can share one path.
TEST(Sweep, BadInputIsRefusedBeforeAnythingRuns)
{
    const auto folder = test::test_folder();
    const std::string out = (folder / "out").string();
    const std::string empty = test::write_file(folder / "empty.txt", "\n");
    const std::string params = test::write_file(folder / "params.json", "{ \"jitter\": 2 }");
    const std::string a_file = test::write_file(folder / "a-file", "");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--orders", "5"}, "--orders: 5 Hz is off the dial (10..100000)"},
        {{"--orders", "10..100"}, "a range needs --step N or --per-decade N"},
        {{"--orders-file", empty}, "holds no orders"},
        {{"--orders", "440", "--generator", "fancy"}, "fancy: is neither a preset"},
        {{"--orders", "440", "--generator", params}, "params.json: jitter"},
        {{"--orders", "440", "--shard", "3/2"}, "--shard 3/2: give K/N with 1 <= K <= N"},
        {{"--orders", "440", "--seed", "9..2"}, "--seed 9..2"},
        {{"--all", "--orders", "440"}, "--orders excludes --all"},
        {{"--orders", "440", "--resume", folder.string()}, "--orders excludes --resume"},
        // Numbers by the one rule of the rest of fgsim: no nan, no octal, no hexadecimal.
        {{"--orders", "440", "--max-time", "nan"}, "--max-time: \"nan\" is not a number"},
        {{"--orders", "440", "--jobs", "0x2"}, "--jobs: \"0x2\" is not a whole number"},
        {{"--orders", "440", "--seeds", "-1"}, "--seeds: -1 is not within 1 to 1000000"},
    };
    for (const auto &c : cases) {
        // The output folder is added to each case, so a missing --out cannot be the reason for the
        // refusal.
        const auto r = test::fgsim(with(with({"sweep"}, c.args), {"--out", out}));
        EXPECT_EQ(r.code, 2) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out)) << c.args[0];
    }
    // These cases are whole command lines, because here the place or absence of --out and of
    // "sweep" is itself under test. A folder below a-file cannot be made, since a-file is a
    // regular file.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } more[] = {
        {{"sweep", "--orders", "440"}, "--out DIR is needed"},
        {{"sweep", "--orders", "440", "--out", a_file + "/results"}, "cannot be written"},
        {{"--seed", "4", "sweep", "--orders", "440", "--out", out}, "--seed is an option of a single run"},
        {{"sweep", "--resume", out}, "sweep.json: cannot be read"},
    };
    for (const auto &c : more) {
        const auto r = test::fgsim(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Sweep, MergeRefusesShardsThatDoNotMakeOneSweep)
{
    const auto folder = test::test_folder();
    // Runs one real shard and returns its folder. The exit code is checked with EXPECT because
    // gtest's ASSERT macros need a function that returns void.
    const auto shard = [&](const std::string &orders, const std::string &k, const std::string &name) {
        const auto r = test::fgsim({"sweep", "--orders", orders, "--generator", "ideal", "--direct",
                                    "--jobs", "1", "--shard", k, "--out", (folder / name).string()});
        EXPECT_EQ(r.code, 0) << r.err;
        return (folder / name).string();
    };
    // Two orders on one generator are two runs, so each shard holds one: 100 Hz in a1 and 200 Hz
    // in a2. b2 is also a second shard of two, but of a sweep with other orders.
    const std::string a1 = shard("100,200", "1/2", "a1"), a2 = shard("100,200", "2/2", "a2");
    const std::string b2 = shard("100,300", "2/2", "b2");
    const std::string short2 = (folder / "short2").string();
    fs::copy(a2, short2);
    const std::string csv = test::read_file(fs::path(short2) / "runs.csv");
    // Keeps the text up to and including the first line end, the header alone, so the copy is a
    // valid shard with 0 of its 1 runs.
    test::write_file(fs::path(short2) / "runs.csv", csv.substr(0, csv.find('\n') + 1));
    const std::string out = (folder / "out").string();
    // The output folder is part of each case because the last one, with a complete pair of shards,
    // is refused only for writing into a2.
    const struct {
        std::vector<std::string> folders;
        std::string out;
        std::string message;
    } cases[] = {
        {{a1}, out, "the shards 2/2 are missing"},
        {{a1, a1}, out, "a1 is shard 1 again"},
        {{a1, b2}, out, "b2 holds another sweep than"},
        {{a1, short2}, out, "short2 has 0 of its 1 runs; fgsim sweep --resume"},
        {{a1, a2}, a2, "--out " + a2 + " is one of the shards"},
    };
    for (const auto &c : cases) {
        const auto r = test::fgsim(with(with({"sweep", "merge"}, c.folders), {"--out", c.out}));
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // This looks at the common output path, not at c.out, which in the last case is a2 and
        // exists already.
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
