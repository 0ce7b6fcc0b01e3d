// What a person does with the instrument without a scenario: switch it on, watch the start
// screen, and for each order dial it, press the switch and watch the tuning run to its end.
#pragma once

#include <string>
#include <vector>

#include "bench.h"
#include "message_text.h"

namespace fgsim {

// Runs until the start screen shows (at most 2 s) and notes what the display shows.
void watch_start_screen(Bench &bench);
// Turns the knob until row 0 shows `hz`, within `timeout` and the run's time limit; `where`
// begins the message when that fails.
Outcome dial(Bench &bench, int hz, sim::Cycles timeout, const std::string &where);
// Dials each order, presses, and runs until its tuning run has ended and shows its result.
Outcome run_orders(Bench &bench, const std::vector<int> &orders);

} // namespace fgsim
