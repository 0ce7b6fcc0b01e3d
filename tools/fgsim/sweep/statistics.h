// What a sweep found, per generator and range: how the runs ended, how many iterations and how
// long from the press to "complete" they took, and the worst final error. Computed from the
// rows alone, so that merged shards give what the whole sweep gives.
//
// Percentiles are nearest-rank (the median of an even count is the lower middle value), over
// the runs that ended; runs that timed out or crashed are counted apart.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "definition.h"
#include "row.h"

namespace fgsim::sweep {

struct Spread {
    double median = 0, p95 = 0, max = 0;
};

// The error of the run that was furthest off, as a signed value, and its order.
struct Worst {
    double value = 0;
    int order_hz = 0;
};

struct Group {
    std::string generator;
    std::string range;  // "" for every range of the generator together
    int runs = 0;
    int exact = 0, exit_test = 0, bound = 0, timed_out = 0, crashed = 0;
    int with_resets = 0, with_faults = 0;
    std::optional<Spread> iterations, lock_s;  // nothing when no run ended
    std::optional<Worst> error_hz, error_ppm;

    int ended() const { return exact + exit_test + bound; }
};

// Per generator, each range in the firmware's order and then all ranges together. A row is
// counted in the range the firmware selected for its order.
std::vector<Group> group_rows(const Definition &d, const std::vector<Row> &rows);

nlohmann::json summary_json(const Definition &d, const std::vector<Group> &groups);
// The table's cells: a line of heads, then a line a group. Three heads stand over three
// columns each: the first column of each and its head are in kSpanningHeads.
std::vector<std::vector<std::string>> summary_cells(const std::vector<Group> &groups);
inline constexpr std::pair<std::size_t, const char *> kSpanningHeads[] = {
    {7, "iterations"}, {10, "lock time (s)"}, {13, "worst error"}};
// The table for standard output, one line a group.
std::string summary_table(const std::vector<Group> &groups);
// Did every run end, with no reset and no fault?
bool all_clean(const std::vector<Group> &groups);

} // namespace fgsim::sweep
