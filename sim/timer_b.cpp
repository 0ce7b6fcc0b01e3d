#include "timer_b.h"

#include <cstdio>

namespace sim {

namespace {
constexpr std::uint32_t kBase = 0xBF800600;  // Timer n at kBase + 0x200 * (n - 1)
constexpr std::uint64_t kPrescale[8] = {1, 2, 4, 8, 16, 32, 64, 256};
} // namespace

TimerB::TimerB(int number, Scheduler &clock, IntController &intc, Ports &ports, Pps &pps,
               Diagnostics &diagnostics)
    : number_(number), clock_(clock), intc_(intc), ports_(ports), pps_(pps),
      diagnostics_(diagnostics),
      match_event_(clock, "timer match", [](void *timer) { static_cast<TimerB *>(timer)->match(); },
                   this, Reach::Own)
{
    std::snprintf(name_, sizeof name_, "timer%d", number);
    if (number == 4) {
        pps.on_input_route(PpsInput::T4CK, [this] { external_route_changed(); });
    }
    reset();
}

void TimerB::reset()
{
    match_event_.cancel();
    con_ = 0;
    note_flag_irq();
    counter_ = TimerCounter{};
    route_.reset();
}

std::uint64_t TimerB::clock_input(Cycles t) const
{
    if (!external()) {
        return t;
    }
    if (number_ != 4) {
        return 0;
    }
    return route_ ? ports_.input_rising_edges(*route_, t) : 0;
}

std::uint32_t TimerB::count() const
{
    if (!running() || absorbed()) {
        return static_cast<std::uint32_t>(counter_.origin_count);
    }
    return static_cast<std::uint32_t>(counter_.count(clock_input(clock_.now())));
}

Cycles TimerB::period_start(Cycles t) const
{
    if (!running() || external()) {
        return t;
    }
    const std::uint64_t length = period_cycles();
    const std::uint64_t next = counter_.next_match(t);
    return next - length * ((next - t + length - 1) / length);
}

std::uint32_t TimerB::read(std::uint32_t address)
{
    switch (address - (kBase + 0x200u * (number_ - 1))) {
    case 0x00: return con_;
    case 0x10: return count();
    default: return period();
    }
}

void TimerB::reconfigure(std::uint64_t count_now)
{
    note_flag_irq();
    counter_.prescale = kPrescale[(con_ >> 4) & 7u];
    counter_.width_max = joined() ? 0xFFFFFFFFu : 0xFFFFu;
    counter_.period &= counter_.width_max;
    if (number_ == 4) {
        route_ = pps_.input_pin(PpsInput::T4CK);
    }
    counter_.restart(count_now & counter_.width_max, clock_input(clock_.now()));
    rearm();
    for (auto &listener : listeners_) {
        listener();
    }
}

// While absorbed into a 32-bit pair, the odd timer keeps what is written to its registers, but
// they have no effect until the pair is split again.
void TimerB::write(std::uint32_t address, std::uint32_t value)
{
    const Cycles now = clock_.now();
    const std::uint32_t current = count();
    switch (address - (kBase + 0x200u * (number_ - 1))) {
    case 0x00: {
        const bool was_joined = joined();
        const std::uint32_t partner_count = partner_ != nullptr ? partner_->count() : 0;
        const std::uint32_t writable = is_even() ? 0xA0FAu : 0xA0F2u;
        con_ = value & writable;
        if (!absorbed()) {
            if (running() && (con_ & 0x80u)) {
                diagnostics_.record(now, name(), "gated counting is not modelled");
            }
            if (running() && external() && number_ != 4) {
                diagnostics_.record(now, name(), "an external clock is modelled for Timer4 only");
            }
        }
        reconfigure(current);
        if (partner_ != nullptr && is_even() && joined() != was_joined) {
            partner_->reconfigure(partner_count);  // absorbed now, or free again
        }
        break;
    }
    case 0x10:
        reconfigure(value);
        break;
    default:
        if (running() && !absorbed()) {
            counter_.rebase(clock_input(now));
        }
        counter_.period = value & (joined() ? 0xFFFFFFFFu : 0xFFFFu);
        rearm();
        for (auto &listener : listeners_) {
            listener();
        }
        break;
    }
}

void TimerB::rearm()
{
    if (!running() || absorbed()) {
        match_event_.cancel();
        return;
    }
    if (external()) {
        match_event_.cancel();
        if (counter_.period < counter_.width_max) {
            diagnostics_.record(clock_.now(), name(),
                                "period match while counting an external clock is not modelled");
        }
        return;
    }
    match_event_.schedule_at(counter_.next_match(clock_.now()));
}

void TimerB::match()
{
    intc_.raise(flag_irq());
    const Cycles now = clock_.now();
    counter_.restart(0, now);
    // The timer runs on its internal clock, or this event would not have been scheduled (every
    // change of that goes through rearm): counting on from 0, it matches a whole period on.
    match_event_.schedule_at(now + (counter_.period + 1) * counter_.prescale);
}

void TimerB::external_route_changed()
{
    // Edges already counted stay counted: the count goes on from here on the new route.
    if (running() && external()) {
        reconfigure(count());
    }
}

} // namespace sim
