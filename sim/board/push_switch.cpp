/*
 * Plans a press and its release together as timed level changes, with last_ making successive
 * presses queue up.
 */
#include "push_switch.h"

#include <algorithm>

namespace sim {

PushSwitch::PushSwitch(Chip &chip) : chip_(chip), changes_(chip, "switch")
{
    chip.ports.set_external(Pin::RB5, &line_);
    chip.on_power_on([this] { reset(); });
}

void PushSwitch::reset()
{
    changes_.clear();
    line_.set(1);
    last_ = chip_.now();
}

void PushSwitch::set_bounce(int extra_changes, Cycles spacing)
{
    bounce_changes_ = extra_changes;
    bounce_spacing_ = spacing;
}

void PushSwitch::edge(Cycles at, int level)
{
    changes_.add(at, line_, level);
    for (int k = 1; k <= bounce_changes_; ++k) {
        // Odd k gives the opposite level: pressing with two extra changes plays 0, 1, 0, so an
        // even count ends on `level`.
        changes_.add(at + k * bounce_spacing_, line_, (k % 2) ? level ^ 1 : level);
    }
}

void PushSwitch::press(Cycles duration)
{
    const Cycles start = std::max(chip_.now(), last_);
    edge(start, 0);
    edge(start + duration, 1);
    // Includes the release's bounce, which the next press must not overlap.
    last_ = start + duration + bounce_changes_ * bounce_spacing_;
}

} // namespace sim
