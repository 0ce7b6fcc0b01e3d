// A signal with pulses at exact, given times: for measurements that need periods no generator
// setting hits, or a pulse of a chosen length among the others.
#pragma once

#include <algorithm>
#include <vector>

#include "line_signal.h"

namespace test {

class EdgeListSignal : public sim::Signal {
public:
    struct Pulse {
        sim::Cycles rise, fall;
    };

    explicit EdgeListSignal(std::vector<Pulse> pulses) : pulses_(std::move(pulses)) {}

    // Pulses `high` cycles long, the first rising at `first`, each next one `periods[i]` later.
    static std::vector<Pulse> from_periods(sim::Cycles first,
                                           const std::vector<sim::Cycles> &periods,
                                           sim::Cycles high)
    {
        std::vector<Pulse> pulses{{first, first + high}};
        for (sim::Cycles p : periods) {
            const sim::Cycles rise = pulses.back().rise + p;
            pulses.push_back({rise, rise + high});
        }
        return pulses;
    }

    int level(sim::Cycles t) const override
    {
        const std::size_t n = rising_edges(t);
        return n > 0 && t < pulses_[n - 1].fall ? 1 : 0;
    }
    sim::Cycles next_edge(sim::Cycles t, bool rising) const override
    {
        for (const Pulse &p : pulses_) {
            const sim::Cycles edge = rising ? p.rise : p.fall;
            if (edge > t) {
                return edge;
            }
        }
        return sim::kNever;
    }
    std::uint64_t rising_edges(sim::Cycles t) const override
    {
        return std::upper_bound(pulses_.begin(), pulses_.end(), t,
                                [](sim::Cycles v, const Pulse &p) { return v < p.rise; }) -
               pulses_.begin();
    }
    double mean_level() const override { return 0.5; }

private:
    std::vector<Pulse> pulses_;
};

} // namespace test
