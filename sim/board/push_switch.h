// The encoder's push switch on RB5: the board pulls the line high, pressing pulls it low.
// Optional contact bounce: each press and each release comes with a number of extra
// back-and-forth changes a short time apart.
#pragma once

#include "board/line_changes.h"
#include "chip.h"
#include "line_signal.h"

namespace sim {

class PushSwitch {
public:
    explicit PushSwitch(Chip &chip);

    // Presses now (or after a press still in progress) for `duration`, then releases.
    void press(Cycles duration);
    void set_bounce(int extra_changes, Cycles spacing);
    bool pressed() const { return line_.get() == 0; }
    bool busy() const { return !changes_.empty(); }
    Cycles released_at() const { return last_; }
    void reset();

    const LevelSignal &line() const { return line_; }

private:
    void edge(Cycles at, int level);

    Chip &chip_;
    LevelSignal line_{1};
    LineChanges changes_;
    int bounce_changes_ = 0;
    Cycles bounce_spacing_ = 0;
    Cycles last_ = 0;
};

} // namespace sim
