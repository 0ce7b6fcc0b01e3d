#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "main.h"

namespace fgsim::sweep {

namespace {

using nlohmann::json;

constexpr int kRanges = 4;

// The range the firmware selects for an order: the first in its table that holds it.
int range_of(int order_hz)
{
    for (int r = 0; r < kRanges; ++r) {
        if (FreqInfo[r].fmin <= order_hz && order_hz <= FreqInfo[r].fmax) {
            return r;
        }
    }
    return kRanges - 1;
}

double nearest_rank(const std::vector<double> &sorted, double percent)
{
    const auto rank = static_cast<std::size_t>(std::ceil(percent / 100 * sorted.size()));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

std::optional<Spread> spread(std::vector<double> values)
{
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    return Spread{nearest_rank(values, 50), nearest_rank(values, 95), values.back()};
}

// The larger error wins; of equal ones, the lower order, which comes first. Errors are kept to
// the tenth, as runs.csv has them.
void note_worst(std::optional<Worst> &worst, std::optional<double> value, int order_hz)
{
    if (value && (!worst || std::fabs(*value) > std::fabs(worst->value) + 1e-9)) {
        worst = Worst{std::round(*value * 10) / 10, order_hz};
    }
}

Group tally(const std::string &generator, const std::string &range,
            const std::vector<const Row *> &rows)
{
    Group g;
    g.generator = generator;
    g.range = range;
    std::vector<double> iterations, lock_s;
    for (const Row *r : rows) {
        ++g.runs;
        g.exact += r->end == End::Exact;
        g.exit_test += r->end == End::ExitTest;
        g.bound += r->end == End::Bound;
        g.timed_out += r->end == End::TimedOut;
        g.crashed += r->end == End::Crashed;
        g.with_resets += r->resets > 0;
        g.with_faults += r->faults > 0;
        if (r->ended()) {
            iterations.push_back(r->iterations);
            if (r->lock_s) {
                lock_s.push_back(*r->lock_s);
            }
            note_worst(g.error_hz, r->error_hz(), r->order_hz);
            note_worst(g.error_ppm, r->error_ppm(), r->order_hz);
        }
    }
    g.iterations = spread(iterations);
    g.lock_s = spread(lock_s);
    return g;
}

json spread_json(const std::optional<Spread> &s)
{
    if (!s) {
        return nullptr;
    }
    return {{"median", s->median}, {"p95", s->p95}, {"max", s->max}};
}

json worst_json(const std::optional<Worst> &w)
{
    if (!w) {
        return nullptr;
    }
    return {{"value", w->value}, {"order_hz", w->order_hz}};
}

std::string percent(int part, int whole)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
    return text;
}

std::string number(double v, int decimals, bool sign = false)
{
    char text[32];
    std::snprintf(text, sizeof text, sign && v != 0 ? "%+.*f" : "%.*f", decimals, v);
    return text;
}

// One line of the table: each cell right-aligned in its column, but for the first two.
std::string table_line(const std::vector<std::string> &cells, const std::vector<int> &widths)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string pad(std::max<int>(0, widths[i] - static_cast<int>(cells[i].size())), ' ');
        line += i < 2 ? cells[i] + pad : pad + cells[i];
        line += i + 1 < cells.size() ? "  " : "";
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line + "\n";
}

} // namespace

std::vector<Group> group_rows(const Definition &d, const std::vector<Row> &rows)
{
    std::vector<Group> groups;
    for (const GeneratorChoice &generator : d.generators) {
        std::vector<const Row *> all, per_range[kRanges];
        for (const Row &r : rows) {
            if (r.generator == generator.name) {
                all.push_back(&r);
                per_range[range_of(r.order_hz)].push_back(&r);
            }
        }
        for (int range = 0; range < kRanges; ++range) {
            if (!per_range[range].empty()) {
                groups.push_back(tally(generator.name, FreqInfo[range].name, per_range[range]));
            }
        }
        groups.push_back(tally(generator.name, "", all));
    }
    return groups;
}

json summary_json(const Definition &d, const std::vector<Group> &groups)
{
    json out = json::array();
    for (const Group &g : groups) {
        out.push_back({
            {"generator", g.generator},
            {"range", g.range.empty() ? json(nullptr) : json(g.range)},
            {"runs", g.runs},
            {"exact", g.exact},
            {"exit_test", g.exit_test},
            {"bound", g.bound},
            {"timed_out", g.timed_out},
            {"crashed", g.crashed},
            {"with_resets", g.with_resets},
            {"with_faults", g.with_faults},
            {"iterations", spread_json(g.iterations)},
            {"lock_time_s", spread_json(g.lock_s)},
            {"worst_error_hz", worst_json(g.error_hz)},
            {"worst_error_ppm", worst_json(g.error_ppm)},
        });
    }
    json generators = json::array();
    for (const GeneratorChoice &g : d.generators) {
        generators.push_back(g.name);
    }
    json summary = {
        {"orders", d.orders.size()},
        {"generators", generators},
        {"seeds", d.seeds.empty() ? json("each generator's own") : json(d.seeds)},
        {"direct", d.direct},
        {"runs", run_count(d)},
        {"all_clean", all_clean(groups)},
        {"groups", out},
    };
    if (d.image) {
        summary["image"] = {{"hex", d.image->path}, {"sha256", d.image->sha256}};
    }
    return summary;
}

std::vector<std::vector<std::string>> summary_cells(const std::vector<Group> &groups)
{
    std::vector<std::vector<std::string>> lines = {
        {"generator", "range", "runs", "exact", "exit test", "bound", "not ended", "med", "p95",
         "max", "med", "p95", "max", "Hz", "ppm"},
    };
    for (const Group &g : groups) {
        std::vector<std::string> cells = {
            g.generator, g.range.empty() ? "all" : g.range, std::to_string(g.runs),
            percent(g.exact, g.runs), percent(g.exit_test, g.runs), percent(g.bound, g.runs),
            std::to_string(g.timed_out + g.crashed)};
        for (const auto *s : {&g.iterations, &g.lock_s}) {
            const int decimals = s == &g.iterations ? 0 : 2;
            for (double Spread::*field : {&Spread::median, &Spread::p95, &Spread::max}) {
                cells.push_back(*s ? number(**s.*field, decimals) : "-");
            }
        }
        cells.push_back(g.error_hz ? number(g.error_hz->value, 1, true) : "-");
        cells.push_back(g.error_ppm ? number(g.error_ppm->value, 0, true) : "-");
        lines.push_back(cells);
    }
    return lines;
}

std::string summary_table(const std::vector<Group> &groups)
{
    const std::vector<std::vector<std::string>> lines = summary_cells(groups);
    std::vector<int> widths(lines[0].size(), 0);
    for (const auto &cells : lines) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths[i] = std::max<int>(widths[i], static_cast<int>(cells[i].size()));
        }
    }
    // Heads over several columns: the iterations, the lock time and the worst error.
    std::string heads;
    for (const auto &[column, head] : kSpanningHeads) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < column; ++i) {
            at += widths[i] + 2;
        }
        heads.resize(std::max(heads.size() + (heads.empty() ? 0 : 2), at), ' ');
        heads += head;
    }
    std::string table = heads + "\n";
    for (const auto &cells : lines) {
        table += table_line(cells, widths);
    }
    std::string trouble;
    for (const Group &g : groups) {
        if (g.range.empty() && (g.timed_out || g.crashed || g.with_resets || g.with_faults)) {
            trouble += g.generator + ": " + std::to_string(g.timed_out) + " timed out, " +
                       std::to_string(g.crashed) + " crashed, " + std::to_string(g.with_resets) +
                       " with chip resets, " + std::to_string(g.with_faults) +
                       " with model faults (see the note column of runs.csv)\n";
        }
    }
    return table + trouble;
}

bool all_clean(const std::vector<Group> &groups)
{
    return std::all_of(groups.begin(), groups.end(), [](const Group &g) {
        return g.ended() == g.runs && g.with_resets == 0 && g.with_faults == 0;
    });
}

} // namespace fgsim::sweep
