#include "numbers.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "message_text.h"

namespace fgsim {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `i` on; returns how many.
std::size_t digits(std::string_view text, std::size_t &i)
{
    const std::size_t from = i;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
    }
    return i - from;
}

std::string shown(std::string_view text) { return quoted(text, kEchoLimit); }
// A text that has the form of a number needs no quotes.
std::string bare(std::string_view text)
{
    return text.size() > kEchoLimit ? std::string(text.substr(0, kEchoLimit)) + "... (" +
                                          std::to_string(text.size()) + " digits)"
                                    : std::string(text);
}

template <typename T> std::string range_text(T min, T max)
{
    std::ostringstream s;
    s << min << " to " << max;
    return s.str();
}

// The value of a text that looks_whole(), or nothing beyond +-2^64 (where every limit is passed).
std::optional<__int128> whole_value(std::string_view text)
{
    const bool negative = text.front() == '-';
    __int128 v = 0;
    constexpr __int128 kBeyond = static_cast<__int128>(1) << 65;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > kBeyond) {
            return std::nullopt;
        }
    }
    return negative ? -v : v;
}

template <typename T> Parsed<T> whole_within(std::string_view text, __int128 min, __int128 max, T tmin, T tmax)
{
    if (!looks_whole(text)) {
        return {std::nullopt, shown(text) + " is not a whole number"};
    }
    const std::optional<__int128> v = whole_value(text);
    if (!v || *v < min || *v > max) {
        return {std::nullopt, bare(text) + " is not within " + range_text(tmin, tmax)};
    }
    return {static_cast<T>(*v), ""};
}

} // namespace

bool looks_whole(std::string_view text)
{
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    return digits(text, i) > 0 && i == text.size();
}

bool looks_number(std::string_view text)
{
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    std::size_t mantissa = digits(text, i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits(text, i);
    }
    if (mantissa == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits(text, i) == 0) {
            return false;
        }
    }
    return i == text.size();
}

Parsed<std::int64_t> read_whole(std::string_view text, std::int64_t min, std::int64_t max)
{
    return whole_within<std::int64_t>(text, min, max, min, max);
}

Parsed<std::uint64_t> read_count(std::string_view text, std::uint64_t max)
{
    return whole_within<std::uint64_t>(text, 0, max, 0, max);
}

Parsed<double> read_number(std::string_view text, double min, double max)
{
    if (!looks_number(text)) {
        return {std::nullopt, shown(text) + " is not a number"};
    }
    double v = 0;
    // from_chars takes no leading '.'; a zero in front changes nothing.
    const std::string padded = text.find('.') == (text[0] == '-' ? 1u : 0u)
                                   ? std::string(text).insert(text[0] == '-' ? 1 : 0, "0")
                                   : std::string(text);
    const auto [end, error] = std::from_chars(padded.data(), padded.data() + padded.size(), v);
    if (error == std::errc::result_out_of_range) {
        // Too large for a double, or too small to be told from 0.
        return {std::nullopt, bare(text) + " is beyond what a number holds (1e-308 to 1e308 in size)"};
    }
    if (error != std::errc() || end != padded.data() + padded.size() || !std::isfinite(v)) {
        return {std::nullopt, shown(text) + " is not a number"};
    }
    if (v < min || v > max) {
        return {std::nullopt, bare(text) + " is not within " + range_text(min, max)};
    }
    return {v, ""};
}

} // namespace fgsim
