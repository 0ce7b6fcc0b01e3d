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

Event::Event(Scheduler &scheduler, std::string name, void (*action)(void *), void *context,
             Reach reach)
    : scheduler_(scheduler), name_(std::move(name)), fire_(action), context_(context),
      reach_(reach), order_(scheduler.next_order_++)
{
}

Event::~Event() { cancel(); }

void Event::schedule_in(Cycles delay) { schedule_at(scheduler_.now() + delay); }

void Event::cancel()
{
    if (pending_) {
        scheduler_.remove(this);
        pending_ = false;
        when_ = kNever;
    }
}

Scheduler::Scheduler() : never_(std::make_unique<Event>(*this, "never", [] {}))
{
    never_->order_ = ~std::uint64_t{0};
    pending_.reserve(32);
    pending_.push_back(never_.get());
}

// Events are most often scheduled near the present, so the search for the place starts at the
// back (the event that goes at the very back is the header's fast path).
void Scheduler::insert_sorted(Event *e)
{
    pending_.push_back(e);
    std::size_t at = pending_.size() - 1;
    while (pending_[at - 1]->before(*e)) {  // never_ at [0] is before no event
        pending_[at] = pending_[at - 1];
        --at;
    }
    pending_[at] = e;
    note_next();
}

void Scheduler::remove(Event *e)
{
    const auto it = std::find(pending_.rbegin(), pending_.rend() - 1, e);
    assert(it != pending_.rend() - 1);
    pending_.erase(std::next(it).base());
    note_next();
}

void Scheduler::fire_due(Cycles until)
{
    const CodeScope models(CodeScope::Simulator);  // an event's action is a model's code
    while (next_ <= until && pending_.size() > 1) {
        Event *e = pending_.back();
        if (fold_undo_ != nullptr && e->reach_ != Reach::Own) {
            undo_fold();  // whatever fires may look; the undo may schedule an event before it
            continue;
        }
        pending_.pop_back();
        note_next();
        now_ = e->when_;
        e->pending_ = false;
        e->when_ = kNever;
        ++fired_;
        if (e->reach_ == Reach::Anything) {
            ++fired_anything_;
        }
        firing_ = e;
        e->fire_(e->context_);
        firing_ = nullptr;
    }
}

void Scheduler::reset()
{
    for (std::size_t i = 1; i < pending_.size(); ++i) {
        pending_[i]->pending_ = false;
        pending_[i]->when_ = kNever;
    }
    pending_.resize(1);
    next_ = kNever;
    now_ = 0;
    fold_undo_ = nullptr;  // whatever a model had left out goes with its state
    quiet_ = false;
}

} // namespace sim
