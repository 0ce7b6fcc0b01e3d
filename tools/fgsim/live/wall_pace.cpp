#include "wall_pace.h"

#include <algorithm>
#include <cmath>

namespace fgsim {

namespace {
constexpr int kSlowest = -4, kFastest = 6;  // 1/16 to 64 times real time
}

void WallPace::start(Clock::time_point wall, sim::Cycles now)
{
    wall_start_ = wall;
    virtual_start_ = now;
}

double WallPace::speed() const { return std::ldexp(1.0, shift_); }

sim::Cycles WallPace::due(Clock::time_point wall) const
{
    if (paused_ || wall <= wall_start_) {
        return virtual_start_;
    }
    const double seconds = std::chrono::duration<double>(wall - wall_start_).count();
    return virtual_start_ + static_cast<sim::Cycles>(seconds * speed() * sim::kSysclkHz);
}

void WallPace::faster(Clock::time_point wall, sim::Cycles now)
{
    shift_ = std::min(shift_ + 1, kFastest);
    start(wall, now);
}

void WallPace::slower(Clock::time_point wall, sim::Cycles now)
{
    shift_ = std::max(shift_ - 1, kSlowest);
    start(wall, now);
}

void WallPace::toggle_pause(Clock::time_point wall, sim::Cycles now)
{
    paused_ = !paused_;
    start(wall, now);
}

} // namespace fgsim
