// A hand on the encoder's knob, moved by keys. Each key press turns one detent (one step of the
// encoder, which the firmware counts as one). A key held down repeats, and the hand spins the
// knob faster the longer it is held, so that the firmware's speed-dependent step shows: for the
// first second a detent a repeat, a slow turn whose steps the order loop takes one or two a pass
// (1 Hz a step); then three detents a repeat, turned quickly (10 Hz a step); after 2.5 s eight
// (100 Hz a step). At a terminal's usual 25 to 40 repeats a second at real time, that is.
//
// Key presses come in wall time; the turns play out in virtual time. A hand that is already far
// ahead of the knob (virtual time running slow) lets repeats of a held key go; single presses
// are always turned, however many come in at once.
#pragma once

#include <deque>
#include <optional>

#include "board/encoder.h"
#include "virtual_time.h"

namespace fgsim {

class KnobHand {
public:
    // Repeats closer than this belong to one hold; it covers a terminal's delay before the first
    // repeat.
    static constexpr double kHoldGap = 0.7;  // wall seconds

    struct Turn {
        int detents = 0;  // 0: none
        double steps_per_second = 0;
    };
    struct Hold {
        sim::Turn direction;
        int detents;  // turned in all
    };

    // A key to turn `direction` pressed at `wall` seconds, with the knob's planned turns
    // reaching `ahead` past now (0 when it rests).
    Turn key(sim::Turn direction, double wall, sim::Cycles ahead);
    // The key is let go: the hold, if any, has ended.
    void let_go() { end_hold(); }
    // A hold that has ended by `wall` (with a pause in the presses, or a key the other way),
    // each one once, in order.
    std::optional<Hold> ended(double wall);

private:
    void end_hold();

    std::deque<Hold> ended_;
    bool holding_ = false;
    sim::Turn direction_ = sim::Turn::Up;
    double first_ = 0, last_ = 0;
    int detents_ = 0;
};

} // namespace fgsim
