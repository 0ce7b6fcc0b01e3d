#include "scheduler.h"

#include <algorithm>
#include <cassert>

#include "code_scope.h"

namespace sim {

Event::Event(Scheduler &scheduler, std::string name, std::function<void()> action, Reach reach)
    : scheduler_(scheduler), name_(std::move(name)), action_(std::move(action)), reach_(reach),
      order_(scheduler.next_order_++)
{
}

Event::~Event() { cancel(); }

void Event::schedule_at(Cycles when)
{
    assert(when >= scheduler_.now());
    if (pending_) {
        scheduler_.remove(this);
    }
    when_ = when;
    pending_ = true;
    scheduler_.insert(this);
}

void Event::schedule_in(Cycles delay) { schedule_at(scheduler_.now() + delay); }

void Event::cancel()
{
    if (pending_) {
        scheduler_.remove(this);
        pending_ = false;
        when_ = kNever;
    }
}

// Most events are scheduled near the present, so the search for the place starts at the back.
void Scheduler::insert(Event *e)
{
    if (pending_.empty() || e->before(*pending_.back())) {
        pending_.push_back(e);  // the next to fire: a model's next step, most often
        next_ = e->when_;
        return;
    }
    pending_.push_back(e);
    std::size_t at = pending_.size() - 1;
    while (at > 0 && pending_[at - 1]->before(*e)) {
        pending_[at] = pending_[at - 1];
        --at;
    }
    pending_[at] = e;
    note_next();
}

void Scheduler::remove(Event *e)
{
    const auto it = std::find(pending_.rbegin(), pending_.rend(), e);
    assert(it != pending_.rend());
    pending_.erase(std::next(it).base());
    note_next();
}

void Scheduler::fire_due(Cycles until)
{
    const CodeScope models(CodeScope::Simulator);  // an event's action is a model's code
    while (next_ <= until && !pending_.empty()) {
        Event *e = pending_.back();
        pending_.pop_back();
        note_next();
        now_ = e->when_;
        e->pending_ = false;
        e->when_ = kNever;
        ++fired_;
        if (e->reach_ == Reach::Anything) {
            ++fired_anything_;
        }
        e->action_();
    }
}

void Scheduler::reset()
{
    for (Event *e : pending_) {
        e->pending_ = false;
        e->when_ = kNever;
    }
    pending_.clear();
    next_ = kNever;
    now_ = 0;
}

} // namespace sim
