// A digital waveform on a wire, known exactly from its last change on: a steady level that
// changes at discrete moments, or a periodic signal such as a PWM output or the generator's
// output. Counting edges of a periodic signal is arithmetic, not one event per edge, so a
// 100 kHz input costs no more than a 10 Hz one.
#pragma once

#include <cstdint>
#include <vector>

#include "virtual_time.h"

namespace sim {

// An edge of a waveform: when, and the level the line goes to.
struct WaveformEdge {
    Cycles time;
    std::uint8_t level;
};

class Signal {
public:
    virtual ~Signal() = default;

    // The level (0 or 1) at time t, for any t from the last change on.
    virtual int level(Cycles t) const = 0;
    // The first edge of the given direction strictly after t; kNever when none is known.
    virtual Cycles next_edge(Cycles t, bool rising) const = 0;
    // Rising edges from the signal's start up to and including time t (t from the last change
    // on). Differences of this count give the edges in an interval.
    virtual std::uint64_t rising_edges(Cycles t) const = 0;
    // The mean level over a period: a PWM's duty cycle, or the steady level.
    virtual double mean_level() const = 0;
    // The edges strictly after `from` up to and including `to`, in time order, appended to
    // `out` (for a trace): each change of level from level(from) on is the next edge in the
    // other direction. A signal that knows its edges as a list gives them in bulk.
    virtual void append_edges(Cycles from, Cycles to, std::vector<WaveformEdge> &out) const
    {
        int l = level(from);
        for (Cycles t = from;;) {
            const Cycles edge = next_edge(t, l == 0);
            if (edge == kNever || edge > to) {
                return;
            }
            l ^= 1;
            out.push_back(WaveformEdge{edge, static_cast<std::uint8_t>(l)});
            t = edge;
        }
    }

    // Whoever the signal drives is told when its future changes: a new level, a new period or
    // duty. `before` and `after` are the levels just before and just after the change; `tag`
    // is what the watcher gave to tell its signals apart (the ports: the pin driven).
    class Watcher {
    public:
        virtual void signal_changed(unsigned tag, const Signal &signal, int before,
                                    int after) = 0;
        // Two signals' courses changed at one moment, each keeping its level (a bus's lines,
        // told of a new event): one call, which a watcher may take as one notice.
        virtual void signals_changed(unsigned tag_a, const Signal &a, int level_a,
                                     unsigned tag_b, const Signal &b, int level_b)
        {
            signal_changed(tag_a, a, level_a, level_a);
            signal_changed(tag_b, b, level_b, level_b);
        }

    protected:
        ~Watcher() = default;
    };
    void set_watcher(Watcher *watcher, unsigned tag)
    {
        watcher_ = watcher;
        tag_ = tag;
    }

protected:
    void changed(int before, int after)
    {
        if (watcher_ != nullptr) {
            watcher_->signal_changed(tag_, *this, before, after);
        }
    }
    // Two signals' new courses from one moment on, their levels kept: as changed() for each,
    // in one call where one watcher has both.
    static void changed_together(Signal &a, int level_a, Signal &b, int level_b)
    {
        if (a.watcher_ != nullptr && a.watcher_ == b.watcher_) {
            a.watcher_->signals_changed(a.tag_, a, level_a, b.tag_, b, level_b);
            return;
        }
        a.changed(level_a, level_a);
        b.changed(level_b, level_b);
    }

private:
    Watcher *watcher_ = nullptr;
    unsigned tag_ = 0;
};

// A level that changes only when set: a latch, a push button, a line driven bit by bit.
class LevelSignal : public Signal {
public:
    explicit LevelSignal(int initial = 0) : level_(initial ? 1 : 0) {}

    void set(int level)
    {
        level = level ? 1 : 0;
        if (level == level_) {
            return;
        }
        const int before = level_;
        level_ = level;
        rises_ += level;
        changed(before, level);
    }
    int get() const { return level_; }

    int level(Cycles) const override { return level_; }
    Cycles next_edge(Cycles, bool) const override { return kNever; }
    std::uint64_t rising_edges(Cycles) const override { return rises_; }
    double mean_level() const override { return level_; }

private:
    int level_;
    std::uint64_t rises_ = 0;
};

} // namespace sim
