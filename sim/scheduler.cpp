#include "scheduler.h"

#include <algorithm>
#include <cassert>

namespace sim {

Event::Event(Scheduler &scheduler, std::string name, std::function<void()> action)
    : scheduler_(scheduler), name_(std::move(name)), action_(std::move(action))
{
    scheduler_.add(this);
}

Event::~Event() { scheduler_.remove(this); }

void Event::schedule_at(Cycles when)
{
    assert(when >= scheduler_.now());
    when_ = when;
    pending_ = true;
    scheduler_.dirty_ = true;
}

void Event::schedule_in(Cycles delay) { schedule_at(scheduler_.now() + delay); }

void Event::cancel()
{
    if (pending_) {
        pending_ = false;
        when_ = kNever;
        scheduler_.dirty_ = true;
    }
}

void Scheduler::add(Event *e)
{
    e->order_ = next_order_++;
    events_.push_back(e);
}

void Scheduler::remove(Event *e)
{
    events_.erase(std::remove(events_.begin(), events_.end(), e), events_.end());
    dirty_ = true;
}

Event *Scheduler::earliest() const
{
    Event *best = nullptr;
    for (Event *e : events_) {
        if (e->pending_ && (best == nullptr || e->when_ < best->when_ ||
                            (e->when_ == best->when_ && e->order_ < best->order_))) {
            best = e;
        }
    }
    return best;
}

void Scheduler::recompute() const
{
    next_event_ = earliest();
    next_time_ = next_event_ ? next_event_->when_ : kNever;
    dirty_ = false;
}

void Scheduler::advance_through_events(Cycles until)
{
    for (;;) {
        if (dirty_) {
            recompute();
        }
        if (next_event_ == nullptr || next_time_ > until) {
            break;
        }
        Event *e = next_event_;
        now_ = e->when_;
        e->pending_ = false;
        e->when_ = kNever;
        dirty_ = true;
        ++fired_;
        e->action_();
    }
    if (until > now_) {
        now_ = until;
    }
}

void Scheduler::reset()
{
    for (Event *e : events_) {
        e->pending_ = false;
        e->when_ = kNever;
    }
    now_ = 0;
    dirty_ = true;
}

} // namespace sim
