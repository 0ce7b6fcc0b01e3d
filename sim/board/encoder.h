// The front panel's rotary encoder: two phase lines, A on RB3 and B on RB4, in quadrature. One
// step is half a cycle: turning up, A changes and then B follows a quarter of the step later;
// turning down, B leads and A follows. The lines rest where the last step left them (both low
// or both high). Contact bounce can be added to line A: each of its changes then comes with a
// number of extra back-and-forth changes a short time apart.
#pragma once

#include "board/line_changes.h"
#include "chip.h"
#include "line_signal.h"

namespace sim {

enum class Turn { Up, Down };

class Encoder {
public:
    explicit Encoder(Chip &chip);

    // Turns `steps` steps in `direction` at `steps_per_second`, starting now, after any turn
    // still in progress.
    void turn(int steps, Turn direction, double steps_per_second);
    // Each change of line A is followed by `extra_changes` bounces, `spacing` apart (0: none).
    void set_bounce(int extra_changes, Cycles spacing);
    // True while steps are still to be made.
    bool busy() const { return !changes_.empty(); }
    // When the last scheduled change happens.
    Cycles done_at() const { return last_; }
    // Back to rest with both lines low and nothing pending (power-on).
    void reset();

    const LevelSignal &line_a() const { return a_; }
    const LevelSignal &line_b() const { return b_; }

private:
    void add(Cycles at, LevelSignal &line, int level);

    Chip &chip_;
    LevelSignal a_, b_;
    LineChanges changes_;
    int planned_a_ = 0, planned_b_ = 0;  // the levels after every pending change
    int bounce_changes_ = 0;
    Cycles bounce_spacing_ = 0;
    Cycles last_ = 0;
};

} // namespace sim
