// One run of a sweep, done as fgsim does an order: power on, watch the start screen, dial the
// order as a person does (or set it directly), press, and run until the tuning run has ended
// and shows its result, within the run's time limit. Each run starts from power-on, so a run
// depends on its definition alone and never on the runs before it in the same process.
#pragma once

#include <cstddef>

#include "definition.h"
#include "row.h"

namespace fgsim::sweep {

Row run_one(const Definition &d, std::size_t index);

} // namespace fgsim::sweep
