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
// How long a person keeps turning before giving up on an order.
constexpr sim::Cycles kDialTime = sim::seconds(60);

// Presses the switch and runs until the tuning run of order `hz` has ended and shows its result.
Outcome press_and_tune(Bench &bench, int hz);
// Dials each order, presses, and runs until its tuning run has ended and shows its result.
Outcome run_orders(Bench &bench, const std::vector<int> &orders);

} // namespace fgsim
