// One run of a sweep, done as fgsim does an order: power on, watch the start screen, dial the
// order as a person does (or set it directly), press, and run until the tuning run has ended
// and shows its result, within the run's time limit. Each run starts from power-on, so a run
// depends on its definition alone and never on the runs before it in the same process.
//
// The firmware is the PC build's, or the chip image on the core model. A run of the image that
// the core cannot carry on from (fgsim's exit code 3) ends there as a crashed row that says why.
#pragma once

#include <cstddef>

#include "definition.h"
#include "row.h"

namespace fgsim::sweep {

Row run_one(const Definition &d, std::size_t index);

// The row of a run with what was run filled in, and nothing of how it went.
Row blank_row(const Definition &d, std::size_t index);

} // namespace fgsim::sweep
