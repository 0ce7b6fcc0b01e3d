// The counting rule that Timer1 and Timers 2..5 share, as exact integer state: the count at an
// origin plus whole prescaled ticks since then. Nothing is accumulated per tick, so a count
// read after a long time is as exact as one read after a short time.
//
// The counter counts 0, 1, .. PR and then restarts from 0; that restart is the period match, so
// a timer started from 0 matches every PR + 1 ticks. Written above PR it counts on to the end of
// its width, wraps to 0 without a match, and goes on from there.
#pragma once

#include <cstdint>

#include "virtual_time.h"

namespace sim {

struct TimerCounter {
    std::uint64_t width_max = 0xFFFF;  // last count before the counter wraps: 0xFFFF or 0xFFFFFFFF
    std::uint64_t period = 0xFFFF;     // PR
    std::uint64_t prescale = 1;
    std::uint64_t origin_count = 0;    // the count at the origin
    std::uint64_t origin_clock = 0;    // the clock (cycles or input edges) at the origin

    // The count after `clock` clocks of the counting input (cycles or edges), clock >= origin.
    std::uint64_t count(std::uint64_t clock) const
    {
        const std::uint64_t ticks = (clock - origin_clock) / prescale;
        if (origin_count <= period) {
            return (origin_count + ticks) % (period + 1);
        }
        const std::uint64_t to_wrap = width_max + 1 - origin_count;
        if (ticks < to_wrap) {
            return origin_count + ticks;
        }
        return (ticks - to_wrap) % (period + 1);
    }

    // The clock value of the first period match after `clock`.
    std::uint64_t next_match(std::uint64_t clock) const
    {
        const std::uint64_t ticks = (clock - origin_clock) / prescale;
        std::uint64_t first;  // ticks from the origin to the first match
        if (origin_count <= period) {
            first = period + 1 - origin_count;
        } else {
            first = width_max + 1 - origin_count + period + 1;
        }
        std::uint64_t k = ticks < first ? 0 : (ticks - first) / (period + 1) + 1;
        return origin_clock + (first + k * (period + 1)) * prescale;
    }

    // Moves the origin to the last whole tick at or before `clock`, keeping the count and the
    // prescaler's phase (before a change of the period, which does not clear the prescaler).
    void rebase(std::uint64_t clock)
    {
        const std::uint64_t now_count = count(clock);
        origin_clock += (clock - origin_clock) / prescale * prescale;
        origin_count = now_count;
    }

    // Starts counting afresh from `count` at `clock`, the prescaler cleared (a write to TMR or
    // to the control register).
    void restart(std::uint64_t new_count, std::uint64_t clock)
    {
        origin_count = new_count;
        origin_clock = clock;
    }
};

} // namespace sim
