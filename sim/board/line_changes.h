// Level changes planned ahead for lines the board drives (a knob being turned, a button being
// pressed): a time-ordered list of (time, line, level) that one event plays out as virtual time
// reaches each entry.
#pragma once

#include <deque>

#include "chip.h"
#include "line_signal.h"

namespace sim {

class LineChanges {
public:
    LineChanges(Chip &chip, const char *name);

    // Plans `line` to go to `level` at `at`; changes planned for the same time keep their order.
    void add(Cycles at, LevelSignal &line, int level);
    void clear();
    bool empty() const { return pending_.empty(); }

private:
    struct Change {
        Cycles at;
        LevelSignal *line;
        int level;
    };
    void play();
    void arm();

    Chip &chip_;
    Event event_;
    std::deque<Change> pending_;
};

} // namespace sim
