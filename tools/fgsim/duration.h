// Durations as people write them in scenarios: a number and a unit, "100ms", "2s", "1.5 s",
// "250us". Exact: the decimal digits are taken as written and rounded to the nearest cycle once.
// No duration is longer than the longest run, so no sum of a time and a duration can wrap.
#pragma once

#include <optional>
#include <string>

#include "virtual_time.h"

namespace fgsim {

// The longest run fgsim makes (--max-time), and so the longest duration it reads.
inline constexpr double kLongestRunSeconds = 1e6;
inline constexpr sim::Cycles kLongestRun = sim::seconds(1'000'000);

// The span in cycles, or nothing when `text` is not a duration or is longer than kLongestRun.
// `too_long`, when given, tells the second case apart.
std::optional<sim::Cycles> parse_duration(const std::string &text, bool *too_long = nullptr);

// "150ms", "2s", "1.25s": the shortest exact form in the largest unit that keeps it whole in
// microseconds; below a microsecond, in nanoseconds.
std::string duration_text(sim::Cycles span);

} // namespace fgsim
