#include "push_switch.h"

#include <algorithm>

namespace sim {

PushSwitch::PushSwitch(Chip &chip) : chip_(chip), event_(chip.clock, "switch", [this] { fire(); })
{
    chip.ports.set_external(Pin::RB5, &line_);
    chip.on_power_on([this] { reset(); });
}

void PushSwitch::reset()
{
    event_.cancel();
    pending_.clear();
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
    pending_.emplace_back(at, level);
    for (int k = 1; k <= bounce_changes_; ++k) {
        pending_.emplace_back(at + k * bounce_spacing_, (k % 2) ? level ^ 1 : level);
    }
}

void PushSwitch::press(Cycles duration)
{
    const Cycles start = std::max(chip_.now(), last_);
    edge(start, 0);
    edge(start + duration, 1);
    last_ = start + duration + bounce_changes_ * bounce_spacing_;
    arm();
}

void PushSwitch::arm()
{
    if (pending_.empty()) {
        event_.cancel();
    } else {
        event_.schedule_at(std::max(pending_.front().first, chip_.now()));
    }
}

void PushSwitch::fire()
{
    while (!pending_.empty() && pending_.front().first <= chip_.now()) {
        line_.set(pending_.front().second);
        pending_.pop_front();
    }
    arm();
}

} // namespace sim
