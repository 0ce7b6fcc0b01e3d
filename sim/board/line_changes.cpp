/*
 * Keeps pending changes sorted by time and one event armed for the earliest; adding, clearing and
 * playing each leave that event matching the front of the list.
 */
#include "board/line_changes.h"

#include <algorithm>

namespace sim {

LineChanges::LineChanges(Chip &chip, const char *name)
    : chip_(chip), event_(chip.clock, name, [this] { play(); }, Reach::Models)
{
}

void LineChanges::add(Cycles at, LevelSignal &line, int level)
{
    auto later = std::upper_bound(pending_.begin(), pending_.end(), at,
                                  [](Cycles t, const Change &c) { return t < c.at; });
    pending_.insert(later, Change{at, &line, level});
    arm();
}

void LineChanges::clear()
{
    pending_.clear();
    event_.cancel();
}

void LineChanges::arm()
{
    if (pending_.empty()) {
        event_.cancel();
    } else {
        // A time already past is raised to now, so the event is not set behind the clock.
        event_.schedule_at(std::max(pending_.front().at, chip_.now()));
    }
}

void LineChanges::play()
{
    while (!pending_.empty() && pending_.front().at <= chip_.now()) {
        // Copied, since pop_front destroys the entry.
        const Change c = pending_.front();
        pending_.pop_front();
        c.line->set(c.level);
    }
    arm();
}

} // namespace sim
