// A person at the front panel: turns the encoder until display row 0 shows the order they want,
// the way one does by hand. Far from the target they spin the knob fast, so the firmware's
// speed-dependent step moves the order by 100 Hz a step; closer in, by 10 Hz; at the end one
// click at a time. After each turn they watch the display until it has drawn the new order, and
// give the next flick as soon as it has: the order loop has just read the knob then, and its
// next look comes after its 50 ms wait, so a whole flick falls into one pass of the loop and
// makes the step its length asks for, however fast the firmware draws.
#pragma once

#include <optional>
#include <string>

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
    // Runs until row 0 shows an order other than `before` and the firmware has drawn it whole
    // (a row is drawn a character at a time); false if that did not happen within `limit`.
    bool watch_for_change(std::optional<int> before, Cycles limit);
    // Runs until the display has gone quiet after drawing: after the drawing under way, or with
    // `next` after the next one (the order loop draws row 0 at every pass); false on `limit`.
    bool watch_until_drawn(Cycles limit, bool next);

    static std::optional<int> order_in(const std::string &text);

    Instrument &in_;
    int turns_ = 0;
    // Row 0 as last read, and the order it shows: the watch reads the row at every slice, and
    // it is most often the same text again.
    mutable std::string read_text_;
    mutable std::optional<int> read_order_;
};

} // namespace sim
