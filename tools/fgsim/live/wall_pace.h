// Virtual time paced to the wall clock: from the moment pacing last started, `speed` virtual
// seconds go by a wall second (a power of two from 1/16 to 64); paused, virtual time stands.
// A run that cannot keep up starts again from where it is rather than racing to catch up.
#pragma once

#include <chrono>

#include "virtual_time.h"

namespace fgsim {

class WallPace {
public:
    using Clock = std::chrono::steady_clock;

    void start(Clock::time_point wall, sim::Cycles now);
    // The virtual time the run should have reached at `wall`.
    sim::Cycles due(Clock::time_point wall) const;

    void faster(Clock::time_point wall, sim::Cycles now);
    void slower(Clock::time_point wall, sim::Cycles now);
    void toggle_pause(Clock::time_point wall, sim::Cycles now);

    bool paused() const { return paused_; }
    // The speed as a factor: speed_shift() 0 is real time, 3 eight times as fast, -2 a quarter.
    int speed_shift() const { return shift_; }
    double speed() const;

private:
    Clock::time_point wall_start_{};
    sim::Cycles virtual_start_ = 0;
    int shift_ = 0;
    bool paused_ = false;
};

} // namespace fgsim
