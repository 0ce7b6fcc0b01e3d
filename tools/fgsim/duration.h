// Durations as people write them in scenarios: a number and a unit, "100ms", "2s", "1.5 s",
// "250us". Exact: the decimal digits are taken as written and rounded to the nearest cycle once.
#pragma once

#include <optional>
#include <string>

#include "virtual_time.h"

namespace fgsim {

// The span in cycles, or nothing when `text` is not a duration.
std::optional<sim::Cycles> parse_duration(const std::string &text);

// "150ms", "2s", "1.25s": the shortest exact form in the largest unit that keeps it whole in
// microseconds; below a microsecond, in nanoseconds.
std::string duration_text(sim::Cycles span);

} // namespace fgsim
