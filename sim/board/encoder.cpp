/*
 * Turns a request for knob steps into timed level changes on two lines wired to the chip's pins.
 * turn() works out the changes ahead of time and passes them through add(), which moves last_ on
 * to the latest of them. A power-on calls reset(), which drops what is pending and sets both lines
 * and the planned levels to 0.
 */
#include "encoder.h"

#include <algorithm>

namespace sim {

Encoder::Encoder(Chip &chip) : chip_(chip), changes_(chip, "encoder")
{
    chip.ports.set_external(Pin::RB3, &a_);
    chip.ports.set_external(Pin::RB4, &b_);
    chip.on_power_on([this] { reset(); });
}

void Encoder::reset()
{
    changes_.clear();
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

void Encoder::add(Cycles at, LevelSignal &line, int level)
{
    changes_.add(at, line, level);
    last_ = std::max(last_, at);
}

void Encoder::turn(int steps, Turn direction, double steps_per_second)
{
    const Cycles step = static_cast<Cycles>(static_cast<double>(kSysclkHz) / steps_per_second);
    // Starting from the later of now and last_ queues this turn behind one still running.
    Cycles t = std::max(chip_.now(), last_) + step / 2;
    for (int i = 0; i < steps; ++i) {
        // Both lines change once per step; which one leads decides the direction.
        const bool a_leads = direction == Turn::Up;
        const int a_next = planned_a_ ^ 1, b_next = planned_b_ ^ 1;
        const Cycles first = t, second = t + step / 4;
        const Cycles a_at = a_leads ? first : second, b_at = a_leads ? second : first;
        add(a_at, a_, a_next);
        for (int k = 1; k <= bounce_changes_; ++k) {
            add(a_at + k * bounce_spacing_, a_, (k % 2) ? planned_a_ : a_next);
        }
        add(b_at, b_, b_next);
        planned_a_ = a_next;
        planned_b_ = b_next;
        t += step;
    }
}

} // namespace sim
