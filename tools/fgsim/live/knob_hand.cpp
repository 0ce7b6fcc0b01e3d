#include "knob_hand.h"

namespace fgsim {

namespace {

struct Stage {
    double held_from;  // wall seconds since the hold began
    int detents;
    double steps_per_second;
};
// One detent at a time, each a turn of its own, comes at 4/3 the rate a turn is asked for
// (encoder.h): 25 steps a second makes a detent every 30 ms, two at most in a pass of the order
// loop, which takes four to make a bigger step. The faster stages put several into one pass.
constexpr Stage kStages[] = {{0, 1, 25}, {1.0, 3, 150}, {2.5, 8, 400}};

// A held key's repeats are let go while the knob has this much turning still before it.
constexpr sim::Cycles kMostAhead = sim::ms(200);

} // namespace

KnobHand::Turn KnobHand::key(sim::Turn direction, double wall, sim::Cycles ahead)
{
    if (!holding_ || direction != direction_ || wall - last_ > kHoldGap) {
        end_hold();
        holding_ = true;
        direction_ = direction;
        first_ = wall;
        detents_ = 0;
    }
    last_ = wall;
    const double held = wall - first_;
    const Stage *stage = &kStages[0];
    for (const Stage &s : kStages) {
        if (held >= s.held_from) {
            stage = &s;
        }
    }
    if (stage != &kStages[0] && ahead > kMostAhead) {
        return {};
    }
    detents_ += stage->detents;
    return {stage->detents, stage->steps_per_second};
}

void KnobHand::end_hold()
{
    if (holding_ && detents_ > 0) {
        ended_.push_back({direction_, detents_});
    }
    holding_ = false;
}

std::optional<KnobHand::Hold> KnobHand::ended(double wall)
{
    if (holding_ && wall - last_ > kHoldGap) {
        end_hold();
    }
    if (ended_.empty()) {
        return std::nullopt;
    }
    const Hold hold = ended_.front();
    ended_.pop_front();
    return hold;
}

} // namespace fgsim
