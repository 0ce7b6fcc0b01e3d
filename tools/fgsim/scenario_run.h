// Runs a scenario's steps on the bench, in order, from power-on. The first expectation that
// fails, or the first wait that times out, ends the run.
#pragma once

#include "bench.h"
#include "scenario.h"

namespace fgsim {

Outcome run_scenario(Bench &bench, const Scenario &scenario);

} // namespace fgsim
