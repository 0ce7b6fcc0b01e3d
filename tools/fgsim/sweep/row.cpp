#include "row.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fgsim::sweep {

namespace {

constexpr End kEnds[] = {End::Exact, End::ExitTest, End::Bound, End::TimedOut, End::Crashed};

const char *const kColumns[] = {
    "order_hz", "generator", "seed",   "range",  "end",    "iterations", "final_hz",
    "error_hz", "error_ppm", "final_vc", "lock_s", "resets", "faults",    "note",
};
constexpr std::size_t kFixedColumns = std::size(kColumns);

// A field is on one line, whatever it says.
std::string quoted_field(std::string text)
{
    for (char &c : text) {
        c = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    if (text.find_first_of(",\"") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
}

std::vector<std::string> split_fields(const std::string &line)
{
    std::vector<std::string> fields(1);
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_quotes) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                in_quotes = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            in_quotes = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string fixed(double value, int decimals)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

template <typename T> std::string optional_fixed(const std::optional<T> &v, int decimals)
{
    return v ? fixed(*v, decimals) : "";
}

template <typename T> bool whole(const std::string &text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end && !text.empty();
}

bool real(const std::string &text, double &value)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

template <typename T> bool optional_number(const std::string &text, std::optional<T> &value)
{
    if (text.empty()) {
        value.reset();
        return true;
    }
    T v{};
    bool ok;
    if constexpr (std::is_same_v<T, double>) {
        ok = real(text, v);
    } else {
        ok = whole(text, v);
    }
    value = v;
    return ok;
}

} // namespace

const char *end_name(End end)
{
    switch (end) {
    case End::Exact: return "exact";
    case End::ExitTest: return "exit test";
    case End::Bound: return "bound";
    case End::TimedOut: return "timed out";
    case End::Crashed: return "crashed";
    }
    return "?";
}

std::optional<double> Row::error_hz() const
{
    if (!final_hz) {
        return std::nullopt;
    }
    return *final_hz - order_hz;
}

std::optional<double> Row::error_ppm() const
{
    if (!final_hz) {
        return std::nullopt;
    }
    return (*final_hz - order_hz) / order_hz * 1e6;
}

std::string csv_header(Columns columns)
{
    std::string header;
    for (const char *column : kColumns) {
        header += std::string(header.empty() ? "" : ",") + column;
    }
    return header + (columns.image ? ",image" : "") + (columns.timing ? ",wall_s" : "");
}

std::string csv_line(const Row &r, Columns columns)
{
    const std::string fields[] = {
        std::to_string(r.order_hz),
        quoted_field(r.generator),
        std::to_string(r.seed),
        r.range,
        end_name(r.end),
        std::to_string(r.iterations),
        optional_fixed(r.final_hz, 1),
        optional_fixed(r.error_hz(), 1),
        optional_fixed(r.error_ppm(), 1),
        r.final_vc ? std::to_string(*r.final_vc) : "",
        optional_fixed(r.lock_s, 6),
        std::to_string(r.resets),
        std::to_string(r.faults),
        quoted_field(r.note),
    };
    std::string line = fields[0];
    for (std::size_t i = 1; i < std::size(fields); ++i) {
        line += "," + fields[i];
    }
    if (columns.image) {
        line += "," + quoted_field(r.image);
    }
    return columns.timing ? line + "," + optional_fixed(r.wall_s, 3) : line;
}

std::optional<Row> parse_csv_line(const std::string &line, Columns columns)
{
    const std::vector<std::string> f = split_fields(line);
    const std::size_t image_at = kFixedColumns, wall_at = image_at + (columns.image ? 1 : 0);
    if (f.size() != wall_at + (columns.timing ? 1 : 0)) {
        return std::nullopt;
    }
    Row r;
    r.generator = f[1];
    r.range = f[3];
    r.note = f[13];
    if (columns.image) {
        r.image = f[image_at];
    }
    bool known_end = false;
    for (End e : kEnds) {
        if (f[4] == end_name(e)) {
            r.end = e;
            known_end = true;
        }
    }
    std::optional<double> error_hz, error_ppm;
    const bool ok = known_end && whole(f[0], r.order_hz) && whole(f[2], r.seed) &&
                    whole(f[5], r.iterations) && optional_number(f[6], r.final_hz) &&
                    optional_number(f[7], error_hz) && optional_number(f[8], error_ppm) &&
                    optional_number(f[9], r.final_vc) && optional_number(f[10], r.lock_s) &&
                    whole(f[11], r.resets) && whole(f[12], r.faults) &&
                    (!columns.timing || optional_number(f[wall_at], r.wall_s));
    if (!ok) {
        return std::nullopt;
    }
    return r;
}

} // namespace fgsim::sweep
