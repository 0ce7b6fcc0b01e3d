// The virtual clock and its event queue. Time only moves forward, and it moves by jumping from
// one event to the next: a peripheral schedules its next event (a timer match, the end of a
// character, a generator edge) and the clock fires it when time reaches it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "virtual_time.h"

namespace sim {

class Scheduler;

// One schedulable happening of one model. Each event is its own object, so two models (or two
// events of one model) never cancel each other by accident. Events at the same time fire in the
// order in which they were created.
class Event {
public:
    Event(Scheduler &scheduler, std::string name, std::function<void()> action);
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void schedule_at(Cycles when);
    void schedule_in(Cycles delay);
    void cancel();
    bool pending() const { return pending_; }
    Cycles when() const { return when_; }
    const std::string &name() const { return name_; }

private:
    friend class Scheduler;
    Scheduler &scheduler_;
    std::string name_;
    std::function<void()> action_;
    Cycles when_ = kNever;
    bool pending_ = false;
    std::size_t order_ = 0;
};

class Scheduler {
public:
    Cycles now() const { return now_; }
    // Time of the earliest pending event, kNever when there is none.
    Cycles next_time() const
    {
        if (dirty_) {
            recompute();
        }
        return next_time_;
    }
    // Fires every event due up to and including `until`, in time order, then sets now to `until`.
    void advance_to(Cycles until)
    {
        if (!dirty_ && next_time_ > until) {
            if (until > now_) {
                now_ = until;
            }
            return;
        }
        advance_through_events(until);
    }
    // Number of events fired since creation: a change of this number means something happened.
    std::uint64_t fired() const { return fired_; }
    // Back to time 0 with nothing pending (power-on).
    void reset();

private:
    friend class Event;
    void add(Event *e);
    void remove(Event *e);
    void recompute() const;
    void advance_through_events(Cycles until);
    Event *earliest() const;

    Cycles now_ = 0;
    std::uint64_t fired_ = 0;
    std::size_t next_order_ = 0;
    std::vector<Event *> events_;
    mutable Cycles next_time_ = kNever;
    mutable Event *next_event_ = nullptr;
    mutable bool dirty_ = false;
};

} // namespace sim
