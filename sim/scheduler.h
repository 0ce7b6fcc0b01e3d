// The virtual clock and its event queue. Time only moves forward, and it moves by jumping from
// one event to the next: a peripheral schedules its next event (a timer match, the end of a
// character, a generator edge) and the clock fires it when time reaches it.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "virtual_time.h"

namespace sim {

class Scheduler;

// What an event's action may change. A model's event (a timer match, a bus step, an edge of the
// board) changes the models' state only: registers, flags, pins. An event of a harness (a
// test's) may change anything, memory the firmware reads included. The poll fast-forward looks
// through the first kind and stops at the second. A model's event that changes nothing but its
// own model's state and raises interrupt flags (a timer's period match: no pin, nothing another
// model, a board part or the harness could see but through the firmware's accesses) is of the
// narrowest reach, `Own`: it fires while another model has left its events out (begin_fold),
// since it cannot look at what they would have done.
enum class Reach { Anything, Models, Own };

// One schedulable happening of one model. Each event is its own object, so two models (or two
// events of one model) never cancel each other by accident. Events at the same time fire in the
// order in which they were created.
class Event {
public:
    Event(Scheduler &scheduler, std::string name, std::function<void()> action,
          Reach reach = Reach::Anything);
    // An event whose action is a plain function of `context`: what a model's step event that
    // fires thousands of times a second uses, called without the std::function in between.
    Event(Scheduler &scheduler, std::string name, void (*action)(void *context), void *context,
          Reach reach = Reach::Anything);
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    inline __attribute__((always_inline)) void schedule_at(Cycles when);
    void schedule_in(Cycles delay);
    void cancel();
    // A pending event fires at `when`, no earlier than it was due, instead: moved in place in
    // the queue, as rescheduling it would place it (a timer's matches stepped over on its grid).
    inline void move_later(Cycles when);
    bool pending() const { return pending_; }
    Cycles when() const { return when_; }
    const std::string &name() const { return name_; }

private:
    friend class Scheduler;
    // Fires before `other` when both are due: earlier, or at the same time and made first.
    bool before(const Event &other) const
    {
        return when_ < other.when_ || (when_ == other.when_ && order_ < other.order_);
    }

    static void call_function(void *event) { static_cast<Event *>(event)->action_(); }

    Scheduler &scheduler_;
    std::string name_;
    std::function<void()> action_;
    void (*fire_)(void *) = &call_function;
    void *context_ = this;
    Cycles when_ = kNever;
    bool pending_ = false;
    Reach reach_;
    std::uint64_t order_ = 0;
};

class Scheduler {
public:
    Scheduler();
    Cycles now() const { return now_; }
    // Time of the earliest pending event, kNever when there is none.
    Cycles next_time() const { return next_; }
    // Fires every event due up to and including `until`, in time order, then sets now to `until`.
    void advance_to(Cycles until)
    {
        if (next_ <= until) {
            fire_due(until);
        }
        if (until > now_) {
            now_ = until;
        }
    }
    // Moves now on to `t`, which comes before the next event: nothing fires.
    void pass_to(Cycles t) { now_ = t; }
    // Number of events fired since creation: a change of this number means something happened.
    std::uint64_t fired() const { return fired_; }
    // The same, counting only the events that may change anything (Reach::Anything).
    std::uint64_t fired_anything() const { return fired_anything_; }
    // Time of the earliest pending event that may look beyond its own model (any but
    // Reach::Own), kNever when there is none: how long a model may leave its events out.
    Cycles next_looking_time() const
    {
        std::size_t at = pending_.size() - 1;
        while (pending_[at]->reach_ == Reach::Own) {  // never_ at [0] is of another reach
            --at;
        }
        return pending_[at]->when_;
    }
    // Time of the earliest pending event other than `e`, kNever when there is none.
    Cycles next_time_besides(const Event &e) const
    {
        const Event *first = pending_.back();
        return first != &e ? first->when_ : pending_[pending_.size() - 2]->when_;
    }
    // A model that worked out `events` of its own (Reach::Models) instead of firing them, as
    // if they had fired: the count of fired events stays what it would have been.
    void count_stepped_over(std::uint64_t events) { fired_ += events; }
    // Back to time 0 with nothing pending (power-on).
    void reset();

    // The time up to which nothing but the models looks at the models' state: the deadline of
    // the run in progress on the PC CPU (Chip::run_until), 0 between runs. Pulled in before a
    // fold's end, the fold is undone first.
    Cycles horizon() const { return horizon_; }
    void set_horizon(Cycles t)
    {
        horizon_ = t;
        if (fold_undo_ != nullptr && t < fold_end_) {
            undo_fold();
        }
    }
    // A model that leaves out its events up to `end`, when nothing could look before then, and
    // works their effect out when it is next looked at, says so here. Before any event is
    // scheduled to fire at or before `end`, before any event fires at all, and before the
    // horizon is pulled in before `end` (events of Reach::Own excepted: they cannot look),
    // `undo(context)` is called: the model goes back to its
    // ordinary course (the left-out events scheduled again, or their effect worked out now,
    // where their moment has come). One fold at a time; ended by the model (end_fold) or by the
    // undo.
    void begin_fold(Cycles end, void (*undo)(void *), void *context)
    {
        fold_end_ = end;
        fold_undo_ = undo;
        fold_context_ = context;
    }
    void end_fold() { fold_undo_ = nullptr; }
    // Whoever goes by the events' times themselves (a shared-variable poll jumps from event to
    // event) needs the left-out events back where they were: the fold, if one runs, is undone.
    void undo_any_fold()
    {
        if (fold_undo_ != nullptr) {
            undo_fold();
        }
        if (quiet_) {
            end_quiet();  // the poll lands on the events: the quiet ones are back too
        }
    }

    // ---- Events that only a landing could tell from left-out ones ----
    // From a register access of the firmware up to the main line's next shared-variable read,
    // nothing lands on the clock's events: the access ends any shared-variable poll under way
    // (a handler's access, one taken inside it), the next poll begins only with a shared read
    // (which calls undo_any_fold), and until then the firmware meets events only at its
    // accesses, where they fire as the clock passes them, or in register polls, which skip
    // whole passes and so read where they would have read with every event there. An event
    // whose action changes nothing that the firmware, the harness or another model sees but
    // through its own model's register and pin values worked out when read (the console line's
    // bits, the terminal's samples of it) may then be left out: its model works its effect out
    // when next looked at, and schedules such events again when the quiet ends. Such models
    // register here; one whose register the firmware accesses begins the quiet (begin_quiet),
    // and all of them are told when it begins and when it ends. A power-on ends it untold.
    void add_quiet_follower(void (*begin)(void *), void (*end)(void *), void *context)
    {
        quiet_followers_.push_back({begin, end, context});
    }
    void remove_quiet_follower(void *context)
    {
        std::erase_if(quiet_followers_, [context](const QuietFollower &f) { return f.context == context; });
    }
    void begin_quiet()
    {
        if (!quiet_) {
            quiet_ = true;
            for (const QuietFollower &f : quiet_followers_) {
                f.begin(f.context);
            }
        }
    }
    bool quiet() const { return quiet_; }
    // Whether a change made now is made by an event that fires before `e` where both are due
    // now: a model working out what `e` would have seen at this moment sees the change where
    // this holds, and the level before it where the change is an access's (which comes after
    // the events due at its moment) or a later event's.
    bool firing_before(const Event &e) const
    {
        return firing_ != nullptr && firing_->order_ < e.order_;
    }

private:
    friend class Event;
    // Most often the event is the next to fire (a model's next step): it goes at the back.
    inline __attribute__((always_inline)) void insert(Event *e)
    {
        if (fold_undo_ != nullptr && e->when_ <= fold_end_ && e->reach_ != Reach::Own) {
            undo_fold();  // before `e` is placed: the undo may schedule an event of its own
        }
        if (e->before(*pending_.back())) {
            pending_.push_back(e);
            next_ = e->when_;
            return;
        }
        insert_sorted(e);
    }
    void insert_sorted(Event *e);
    void remove(Event *e);
    // The event goes toward the front past the events that now fire before it; it is most
    // often the next to fire, at the back, and stays close to it.
    void move_later(Event *e, Cycles when)
    {
        std::size_t at = pending_.size() - 1;
        while (pending_[at] != e) {
            --at;
        }
        e->when_ = when;
        while (pending_[at - 1]->before(*e)) {  // never_ at [0] is before no event
            pending_[at] = pending_[at - 1];
            --at;
        }
        pending_[at] = e;
        note_next();
    }
    void fire_due(Cycles until);
    void note_next() { next_ = pending_.back()->when_; }
    void undo_fold()
    {
        void (*const undo)(void *) = fold_undo_;
        fold_undo_ = nullptr;
        undo(fold_context_);
    }
    void end_quiet()
    {
        quiet_ = false;
        for (const QuietFollower &f : quiet_followers_) {
            f.end(f.context);
        }
    }
    struct QuietFollower {
        void (*begin)(void *);
        void (*end)(void *);
        void *context;
    };

    Cycles now_ = 0;
    Cycles next_ = kNever;  // the earliest pending event's time, asked at every access
    std::uint64_t fired_ = 0;
    std::uint64_t fired_anything_ = 0;
    std::uint64_t next_order_ = 0;
    // Only the pending events, latest first: the next one to fire is at the back. A handful are
    // pending at any time, so a sorted array beats any heap. The first entry is `never_`, which
    // is due at no time and comes after every event, so the array is never empty.
    std::vector<Event *> pending_;
    std::unique_ptr<Event> never_;
    Cycles horizon_ = 0;
    Cycles fold_end_ = 0;                  // where a model's fold ends, while one runs
    void (*fold_undo_)(void *) = nullptr;  // set while a fold runs
    void *fold_context_ = nullptr;
    bool quiet_ = false;  // between begin_quiet and the next undo_any_fold
    std::vector<QuietFollower> quiet_followers_;
    const Event *firing_ = nullptr;  // the event whose action runs, if any
};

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

void Event::move_later(Cycles when)
{
    assert(pending_ && when >= when_);
    scheduler_.move_later(this, when);
}

} // namespace sim
