/*
 * Keeps the count as an origin value plus the clock time at which it held, so no work is done per
 * tick. One scheduled event stands for the next period match. Register writes settle the count
 * first, then end in rearm(), which schedules or cancels that event, while match() raises the flag
 * and schedules its own successor.
 */
#include "timer1.h"

namespace sim {

namespace {
constexpr std::uint32_t kT1con = 0xBF800600, kTmr1 = 0xBF800610;
constexpr std::uint32_t kConWritable = 0xB0B6;  // ON, SIDL, TWDIS, TGATE, TCKPS, TSYNC, TCS
constexpr std::uint64_t kPrescale[4] = {1, 8, 64, 256};
} // namespace

Timer1::Timer1(Scheduler &clock, IntController &intc, Diagnostics &diagnostics)
    : clock_(clock), intc_(intc), diagnostics_(diagnostics),
      match_event_(clock, "timer1 match", [](void *timer) { static_cast<Timer1 *>(timer)->match(); },
                   this, Reach::Own)
{
    reset();
}

void Timer1::reset()
{
    match_event_.cancel();
    con_ = 0;
    counter_ = TimerCounter{};
}

std::uint32_t Timer1::count() const
{
    // While stopped, clock time since the origin must not count, so the stored origin count is the
    // answer.
    return running() ? static_cast<std::uint32_t>(counter_.count(clock_.now()))
                     : static_cast<std::uint32_t>(counter_.origin_count);
}

std::uint32_t Timer1::read(std::uint32_t address)
{
    if (address == kT1con) {
        return con_;
    }
    if (address == kTmr1) {
        return count();
    }
    return static_cast<std::uint32_t>(counter_.period);
}

void Timer1::write(std::uint32_t address, std::uint32_t value)
{
    const Cycles now = clock_.now();
    // Taken before con_ changes, because count() depends on the old run bit and prescaler.
    const std::uint32_t current = count();
    if (address == kT1con) {
        con_ = value & kConWritable;
        // Bits 5:4 are the index: 0x8020 gives 2, hence 64 cycles per tick.
        counter_.prescale = kPrescale[(con_ >> 4) & 3u];
        if (running() && (con_ & 0x0082u)) {
            diagnostics_.record(now, name(), "external clock and gated counting are not modelled");
        }
        counter_.restart(current, now);
    } else if (address == kTmr1) {
        counter_.restart(value & 0xFFFFu, now);
    } else {
        // Rebasing must precede the new period, since it works out the count under the old one.
        if (running()) {
            counter_.rebase(now);
        }
        counter_.period = value & 0xFFFFu;
    }
    rearm();
}

void Timer1::rearm()
{
    if (running()) {
        match_event_.schedule_at(counter_.next_match(clock_.now()));
    } else {
        match_event_.cancel();
    }
}

void Timer1::match()
{
    intc_.raise(irq::T1);
    const Cycles now = clock_.now();
    // With a period of 999 and prescale 8, the next match falls 8000 cycles on.
    counter_.restart(0, now);
    // Running, or this event would not have been scheduled (every change of that goes through
    // rearm): counting on from 0, it matches a whole period on.
    match_event_.schedule_at(now + (counter_.period + 1) * counter_.prescale);
}

} // namespace sim
