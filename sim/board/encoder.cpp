#include "encoder.h"

#include <algorithm>

namespace sim {

Encoder::Encoder(Chip &chip) : chip_(chip), event_(chip.clock, "encoder", [this] { fire(); })
{
    chip.ports.set_external(Pin::RB3, &a_);
    chip.ports.set_external(Pin::RB4, &b_);
    chip.on_power_on([this] { reset(); });
}

void Encoder::reset()
{
    event_.cancel();
    pending_.clear();
    a_.set(0);
    b_.set(0);
    planned_a_ = planned_b_ = 0;
    last_ = chip_.now();
}

void Encoder::set_bounce(int extra_changes, Cycles spacing)
{
    bounce_changes_ = extra_changes;
    bounce_spacing_ = spacing;
}

void Encoder::add(Cycles at, bool line_a, int level)
{
    pending_.push_back({at, line_a, level});
    last_ = std::max(last_, at);
}

void Encoder::turn(int steps, Turn direction, double steps_per_second)
{
    const Cycles step = static_cast<Cycles>(static_cast<double>(kSysclkHz) / steps_per_second);
    Cycles t = std::max(chip_.now(), last_) + step / 2;
    for (int i = 0; i < steps; ++i) {
        // Both lines change once per step; which one leads decides the direction.
        const bool a_leads = direction == Turn::Up;
        const int a_next = planned_a_ ^ 1, b_next = planned_b_ ^ 1;
        const Cycles first = t, second = t + step / 4;
        const Cycles a_at = a_leads ? first : second, b_at = a_leads ? second : first;
        if (a_leads) {
            add(a_at, true, a_next);
            for (int k = 1; k <= bounce_changes_; ++k) {
                add(a_at + k * bounce_spacing_, true, (k % 2) ? planned_a_ : a_next);
            }
            add(b_at, false, b_next);
        } else {
            add(b_at, false, b_next);
            add(a_at, true, a_next);
            for (int k = 1; k <= bounce_changes_; ++k) {
                add(a_at + k * bounce_spacing_, true, (k % 2) ? planned_a_ : a_next);
            }
        }
        planned_a_ = a_next;
        planned_b_ = b_next;
        t += step;
    }
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Change &x, const Change &y) { return x.at < y.at; });
    arm();
}

void Encoder::arm()
{
    if (pending_.empty()) {
        event_.cancel();
    } else {
        event_.schedule_at(std::max(pending_.front().at, chip_.now()));
    }
}

void Encoder::fire()
{
    while (!pending_.empty() && pending_.front().at <= chip_.now()) {
        const Change c = pending_.front();
        pending_.pop_front();
        (c.line_a ? a_ : b_).set(c.level);
    }
    arm();
}

} // namespace sim
