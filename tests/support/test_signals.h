// Waveforms for driving pins in tests.
#pragma once

#include "line_signal.h"

namespace test {

// A square wave: low until `first_rise`, then high for `high` cycles of every `period`.
class SquareWave : public sim::Signal {
public:
    SquareWave(sim::Cycles period, sim::Cycles high, sim::Cycles first_rise)
        : period_(period), high_(high), first_(first_rise)
    {
    }

    int level(sim::Cycles t) const override
    {
        return t >= first_ && (t - first_) % period_ < high_ ? 1 : 0;
    }
    sim::Cycles next_edge(sim::Cycles t, bool rising) const override
    {
        const sim::Cycles base = rising ? first_ : first_ + high_;
        if (t < base) {
            return base;
        }
        return base + ((t - base) / period_ + 1) * period_;
    }
    std::uint64_t rising_edges(sim::Cycles t) const override
    {
        return t < first_ ? 0 : (t - first_) / period_ + 1;
    }
    double mean_level() const override { return double(high_) / double(period_); }

private:
    sim::Cycles period_, high_, first_;
};

} // namespace test
