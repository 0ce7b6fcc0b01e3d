#include "parting.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

namespace differential {

namespace {

// The console line that holds byte `at`, without its CR LF.
std::string line_at(const std::vector<SentByte> &console, std::size_t at)
{
    std::size_t from = at;
    while (from > 0 && console[from - 1].value != '\n') {
        --from;
    }
    std::string line;
    for (std::size_t i = from; i < console.size() && console[i].value != '\r' && console[i].value != '\n'; ++i) {
        line += static_cast<char>(console[i].value);
    }
    return line;
}

struct Reading {
    bool best;
    double hz;
    bool tenths;  // the low ranges log tenths of a hertz
    int vc;
};

std::optional<Reading> reading(const std::string &line)
{
    static const std::regex form(R"(^(best )?freq=(\d+)(\.\d)?Hz\(vc:(\d+)\)$)");
    std::smatch m;
    if (!std::regex_match(line, m, form)) {
        return std::nullopt;
    }
    return Reading{m[1].matched, std::stod(m[2].str() + m[3].str()), m[3].matched, std::stoi(m[4])};
}

} // namespace

std::optional<std::string> measurement_parting(const Recording &a, const Recording &b, std::size_t at)
{
    const std::string line_a = line_at(a.console, at), line_b = line_at(b.console, at);
    const auto ra = reading(line_a), rb = reading(line_b);
    if (!ra || !rb || ra->best != rb->best || ra->tenths != rb->tenths || ra->vc != rb->vc) {
        return std::nullopt;
    }
    // Two counts: the period measurement of the low ranges logs tenths of a hertz, and the
    // jitter moves the edges it times; the gated count of the high ranges counts 2 Hz a count.
    const double jitter = std::max(a.jitter, b.jitter);
    const double allowed = ra->tenths ? 2 * 0.1 + jitter * ra->hz : 2 * 2.0;
    if (std::fabs(ra->hz - rb->hz) > allowed + 1e-9) {
        return std::nullopt;
    }
    return "a measurement started at another phase of the generator's output: the " + a.build +
           " logged \"" + line_a + "\", the " + b.build + " \"" + line_b + "\"";
}

std::optional<std::string> late_measurement_parting(const Recording &a, const Recording &b, std::size_t at)
{
    const std::string line = line_at(a.console, at);
    if (!reading(line) || line != line_at(b.console, at)) {
        return std::nullopt;
    }
    const double ms = std::fabs(sim::to_ms(a.console[at].time) - sim::to_ms(b.console[at].time));
    char apart[32];
    std::snprintf(apart, sizeof apart, "%.3f ms", ms);
    return "a measurement started at another phase of the generator's output and, waiting for its "
           "edges, ended " + std::string(apart) + " apart: \"" + line + "\"";
}

std::optional<std::string> knob_parting(const DisplayState &a, const DisplayState &b)
{
    static const std::regex order(R"(^order: +(\d+)Hz $)");
    std::smatch ma, mb;
    if (a.row2 != b.row2 || a.lit != b.lit || !std::regex_match(a.row0, ma, order) ||
        !std::regex_match(b.row0, mb, order) || ma[1] == mb[1]) {
        return std::nullopt;
    }
    return "the order loop saw the knob's steps in other passes: row 0 shows \"" + a.row0 +
           "\" in one build and \"" + b.row0 + "\" in the other";
}

} // namespace differential
