// Numbers as fgsim reads them, one rule for the command line, scenarios and parameter values:
//
//   a whole number  an optional '-' and decimal digits: 440, 0440 (also 440), -3. Nothing else:
//                   no '+', no hexadecimal or octal, no spaces, no fraction.
//   a number        a whole number, optionally with a fraction and a decimal exponent: 1.5, .5,
//                   2e3, -0.25. Always finite: no inf, no nan.
//
// Each reader takes the limits the value must lie within and, on failure, says what is wrong in
// a sentence that quotes the text (cut when long).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fgsim {

template <typename T> struct Parsed {
    std::optional<T> value;
    std::string problem;  // set when there is no value: "\"0x10\" is not a whole number"

    explicit operator bool() const { return value.has_value(); }
};

Parsed<std::int64_t> read_whole(std::string_view text, std::int64_t min, std::int64_t max);
// For the full range of 64-bit seeds.
Parsed<std::uint64_t> read_count(std::string_view text, std::uint64_t max = UINT64_MAX);
Parsed<double> read_number(std::string_view text, double min, double max);

// Whether `text` has the form of a whole number or a number, whatever its size.
bool looks_whole(std::string_view text);
bool looks_number(std::string_view text);

} // namespace fgsim
