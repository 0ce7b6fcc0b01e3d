// A sweep's results folder as its tests read it: the rows of runs.csv, every file by name, and
// the rows held against single fgsim runs of the same orders.
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fgsim_run.h"
#include "sweep/row.h"

namespace test {

inline std::vector<fgsim::sweep::Row> rows_of(const std::filesystem::path &folder,
                                              fgsim::sweep::Columns columns = {})
{
    std::istringstream csv(read_file(folder / "runs.csv"));
    std::string line;
    std::getline(csv, line);
    std::vector<fgsim::sweep::Row> rows;
    while (std::getline(csv, line)) {
        const auto row = fgsim::sweep::parse_csv_line(line, columns);
        EXPECT_TRUE(row) << line;
        if (row) {
            rows.push_back(*row);
        }
    }
    return rows;
}

// Every file of a results folder, by name.
inline std::map<std::string, std::string> files_of(const std::filesystem::path &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

inline void expect_same_files(const std::filesystem::path &a, const std::filesystem::path &b)
{
    const auto fa = files_of(a), fb = files_of(b);
    ASSERT_FALSE(fa.empty());
    EXPECT_EQ(fa.size(), fb.size());
    for (const auto &[name, bytes] : fa) {
        EXPECT_TRUE(fb.count(name) && fb.at(name) == bytes) << name << " differs from " << b;
    }
}

inline std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The virtual time of the transcript line that holds `text`.
inline double transcript_time(const std::string &transcript, const std::string &text)
{
    const auto at = transcript.find("] " + text);
    EXPECT_NE(at, std::string::npos) << text;
    const auto open = transcript.rfind('[', at);
    return std::stod(transcript.substr(open + 1, at - open - 1));
}

// Each row is what `fgsim SINGLE... --order HZ` makes of its order: the range, the end, the
// iterations, the final reading and vc, the time from the press to "complete", no resets.
inline void expect_rows_as_single_runs(const std::vector<fgsim::sweep::Row> &rows,
                                       const std::vector<std::string> &single,
                                       const std::filesystem::path &folder)
{
    for (const fgsim::sweep::Row &row : rows) {
        SCOPED_TRACE(row.order_hz);
        const std::string json_file = (folder / "single.json").string();
        const auto r = fgsim(with(single, {"--order", std::to_string(row.order_hz), "--json", json_file}));
        ASSERT_EQ(r.code, 0) << r.err;
        const auto run = nlohmann::json::parse(read_file(json_file))["runs"].at(0);
        EXPECT_EQ(row.range, run["range"]);
        EXPECT_EQ(fgsim::sweep::end_name(row.end), run["end"]);
        EXPECT_EQ(row.iterations, static_cast<int>(run["iterations"].size()));
        EXPECT_EQ(row.final_hz, run["final_hz"].get<double>());
        EXPECT_EQ(row.final_vc, run["final_vc"].get<int>());
        // The transcript's times are cut to the microsecond (the press is up to 1 us after its
        // stamp), and lock_s is rounded to it (half a microsecond either way).
        const double pressed = transcript_time(r.out, ">> press the switch");
        ASSERT_TRUE(row.lock_s);
        EXPECT_NEAR(*row.lock_s, run["end_time"].get<double>() - pressed - 0.5e-6, 1.01e-6);
        EXPECT_EQ(row.resets + row.faults, 0);
    }
}

// The same tuning runs, row for row, but for the time from the press, which moves with the
// phase of the order loop at the press by up to a pass (a few hundredths of a second).
inline void expect_same_tuning_runs(const std::vector<fgsim::sweep::Row> &a,
                                    const std::vector<fgsim::sweep::Row> &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        fgsim::sweep::Row same = a[i];
        same.lock_s = b[i].lock_s;
        EXPECT_EQ(fgsim::sweep::csv_line(same, {true, false}), fgsim::sweep::csv_line(b[i], {true, false}));
        ASSERT_TRUE(a[i].lock_s && b[i].lock_s);
        EXPECT_NEAR(*a[i].lock_s, *b[i].lock_s, 0.02);
    }
}

} // namespace test
