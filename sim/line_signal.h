// A digital waveform on a wire, known exactly from its last change on: a steady level that
// changes at discrete moments, or a periodic signal such as a PWM output or the generator's
// output. Counting edges of a periodic signal is arithmetic, not one event per edge, so a
// 100 kHz input costs no more than a 10 Hz one.
#pragma once

#include <algorithm>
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

// A serial line that sends 8N1 characters: high while idle; a character is a start bit (low),
// eight data bits, least significant first, and a stop bit (high), each one bit time long, and
// the line stays high after it. Worked out from the character being sent, so that a character
// costs its driver no event a bit; the watcher is told when a character begins and when the
// line is let go, and, by a driver whose pin someone follows edge by edge, at each change.
class SerialLineSignal : public Signal {
public:
    // Sends `data` from `start` on (now), each bit `bit` cycles long: a new course.
    void send(Cycles start, Cycles bit, std::uint8_t data)
    {
        const int before = level(start);
        rises_ = rising_edges(start);
        start_ = start;
        bit_ = bit;
        data_ = data;
        sending_ = true;
        ++course_;
        changed(before, 0);
    }
    // High from `t` (now) on: the character on the line, if any, is cut off there.
    void let_go(Cycles t)
    {
        const int before = level(t);
        rises_ = rising_edges(t) + (before == 0 ? 1 : 0);
        sending_ = false;
        ++course_;
        if (before == 0) {
            changed(0, 1);
        }
    }
    // Tells the watcher of the change at `t`, a bit's start, where the level changes there.
    void tell_bit(Cycles t)
    {
        const int index = bit_index(t);
        if (sending_ && index >= 1 && index <= 9 && bit_level(index) != bit_level(index - 1)) {
            changed(bit_level(index - 1), bit_level(index));
        }
    }
    bool sending() const { return sending_; }
    Cycles start() const { return start_; }
    Cycles bit_cycles() const { return bit_; }
    // The character's end: its stop bit's end.
    Cycles end() const { return start_ + 10 * bit_; }
    // Counts the courses told (a character begun, the line let go; not a change told again):
    // whoever laid the edges out can tell that they stand.
    std::uint64_t course() const { return course_; }

    int level(Cycles t) const override
    {
        return sending_ && t >= start_ ? bit_level(bit_index(t)) : 1;
    }
    Cycles next_edge(Cycles t, bool rising) const override
    {
        if (!sending_) {
            return kNever;
        }
        for (int i = t < start_ ? 0 : bit_index(t) + 1; i <= 9; ++i) {
            const int l = bit_level(i);
            if (l != (i == 0 ? 1 : bit_level(i - 1)) && (l == 1) == rising) {
                return start_ + static_cast<Cycles>(i) * bit_;
            }
        }
        return kNever;
    }
    // The edges that next_edge() gives one after the other from `t` on, the line taken to be at
    // `level` there (each the first after the one before in the direction away from the level
    // reached), told to `out(time, level after)`: a character's course in one pass.
    template <class Out>
    void for_each_edge(Cycles t, int level, Out &&out) const
    {
        if (!sending_) {
            return;
        }
        for (int i = t < start_ ? 0 : bit_index(t) + 1; i <= 9; ++i) {
            const int l = bit_level(i);
            if (l != (i == 0 ? 1 : bit_level(i - 1)) && l != level) {
                level = l;
                out(start_ + static_cast<Cycles>(i) * bit_, l);
            }
        }
    }
    std::uint64_t rising_edges(Cycles t) const override
    {
        std::uint64_t rises = rises_;
        if (sending_ && t >= start_) {
            const int last = std::min(bit_index(t), 9);
            for (int i = 1; i <= last; ++i) {
                rises += bit_level(i) == 1 && bit_level(i - 1) == 0 ? 1 : 0;
            }
        }
        return rises;
    }
    double mean_level() const override { return 1.0; }

private:
    // 0 the start bit, 1..8 the data, 9 the stop bit, 10 from the character's end on.
    int bit_index(Cycles t) const
    {
        const Cycles bits = (t - start_) / bit_;
        return bits >= 10 ? 10 : static_cast<int>(bits);
    }
    int bit_level(int index) const
    {
        return index == 0 ? 0 : index <= 8 ? (data_ >> (index - 1)) & 1 : 1;
    }

    Cycles start_ = 0, bit_ = 1;
    std::uint8_t data_ = 0xFF;
    bool sending_ = false;
    std::uint64_t rises_ = 0;  // rising edges before start_ (or before the line was let go)
    std::uint64_t course_ = 0;
};

} // namespace sim
