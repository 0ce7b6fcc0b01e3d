// A person at the front panel: turns the encoder until display row 0 shows the order they want,
// the way one does by hand. Far from the target they spin the knob fast, so the firmware's
// speed-dependent step moves the order by 100 Hz a step; closer in, by 10 Hz; at the end one
// click at a time. After each turn they watch the display settle before deciding on the next.
#pragma once

#include <optional>

#include "board/instrument.h"

namespace sim {

class Dialer {
public:
    explicit Dialer(Instrument &instrument) : in_(instrument) {}

    // Turns the knob until row 0 shows `hz`; false if that did not happen within `timeout`.
    bool dial(int hz, Cycles timeout = seconds(60));
    // Presses the switch briefly, as a person confirms an order.
    void press();
    // The order row 0 shows now, if it reads as one.
    std::optional<int> shown_order() const;

    int turns() const { return turns_; }

private:
    // Runs until row 0 shows an order other than `before`, or `limit` passes; the order shown.
    std::optional<int> watch_for_change(std::optional<int> before, Cycles limit);

    Instrument &in_;
    int turns_ = 0;
};

} // namespace sim
