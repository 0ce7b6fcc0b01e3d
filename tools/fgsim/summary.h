// The summary of a run for scripts, as JSON: each tuning run with its iterations and how it
// ended, the whole console transcript, the display's text at the end, the chip's resets and
// the models' findings, and how the run as a whole ended. The README lists the fields.
#pragma once

#include <nlohmann/json.hpp>

#include "bench.h"

namespace fgsim {

nlohmann::json run_summary(const Bench &bench, const Outcome &outcome);

} // namespace fgsim
