// Timers 2..5, the type B timers: TxCON, TMRx, PRx, a prescaler of 1, 2, 4, 8, 16, 32, 64 or
// 256, a flag at each period match. T2CON.T32 joins Timer2 and Timer3, T4CON.T32 Timer4 and
// Timer5, into one 32-bit timer that the even timer's registers control: TMRx and PRx of the
// even timer then hold all 32 bits, and the match raises the odd timer's flag. The odd timer
// keeps what is written to its own registers meanwhile, without effect; its count stands still
// and goes on from there when the pair is split. A PR written while 16-bit keeps 16 bits.
//
// Timer4 counts rising edges of the T4CK input (TCS = 1) from the pin that the pin select
// routes to it, exactly, whatever the input's frequency; an unrouted input or an analog pin
// gives no edges. Not modelled: the external clocks of
// Timers 2, 3 and 5, gated counting (TGATE), SIDL/FRZ, and the period match while counting T4CK
// (its flag is not raised; the board runs that counter through its full 32 bits). Using them is
// recorded.
#pragma once

#include "diagnostics.h"
#include "intc.h"
#include "peripheral.h"
#include "pps.h"
#include "scheduler.h"
#include "timer_counter.h"

#include <functional>
#include <optional>
#include <vector>

namespace sim {

class TimerB : public Peripheral {
public:
    // `number` is 2..5; `partner` is the other timer of the pair (Timer3 for Timer2, ...).
    TimerB(int number, Scheduler &clock, IntController &intc, Ports &ports, Pps &pps,
           Diagnostics &diagnostics);
    void pair_with(TimerB &partner) { partner_ = &partner; }

    const char *name() const override { return name_; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;

    bool running() const { return (con_ >> 15) & 1u; }
    // True for the even timer of a pair in 32-bit mode.
    bool joined() const { return is_even() && ((con_ >> 3) & 1u); }
    // True for an odd timer whose even partner has taken it over.
    bool absorbed() const { return !is_even() && partner_ != nullptr && partner_->joined(); }
    std::uint32_t count() const;
    std::uint32_t period() const { return static_cast<std::uint32_t>(counter_.period); }

    // Timer2 as the output compare time base: the start of the period that contains `t`, and
    // the length of a period in cycles (internal clock only).
    Cycles period_start(Cycles t) const;
    // Whether the periods follow one another on the clock's grid: running on the internal clock.
    bool on_internal_clock() const { return running() && !external(); }
    Cycles period_cycles() const { return (counter_.period + 1) * counter_.prescale; }
    std::uint64_t prescale() const { return counter_.prescale; }
    // The period match as the shared-variable poll's follow loop (PcCpu::spin_forward) sees it:
    // a match whose flag is raised already changes nothing anyone can see but where the count
    // starts again, so the loop may step over such matches on their grid instead of landing on
    // each (Timer2 as the PWM's time base raises its flag five times a millisecond, unheard).
    const Event &match_event() const { return match_event_; }
    bool next_match_quiet() const { return match_event_.pending() && intc_.flag(flag_irq()); }
    // The next `matches` matches as if each had fired: the count starts again at the last of
    // them, the clock's count of fired events grows by `matches`, and the match after them is
    // the next. Only while the next match is quiet and nothing else is due before the last;
    // `length` is period_cycles().
    void step_over_matches(std::uint64_t matches, Cycles length)
    {
        if (matches == 0) {
            return;
        }
        const Cycles last = match_event_.when() + (matches - 1) * length;
        counter_.restart(0, last);
        match_event_.move_later(last + length);
        clock_.count_stepped_over(matches);
    }
    // Called after every change of the timer's configuration or count.
    void on_reconfigure(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

private:
    bool is_even() const { return number_ % 2 == 0; }
    bool external() const { return (con_ >> 1) & 1u; }
    std::uint64_t clock_input(Cycles t) const;
    // The flag a match raises: the odd timer's while a pair counts as one. Worked out when the
    // control register is written (flag_irq_), since the quiet-match test asks at every landing.
    int flag_irq() const { return flag_irq_; }
    void note_flag_irq() { flag_irq_ = kFlagIrq[joined() ? number_ + 1 : number_]; }
    static constexpr int kFlagIrq[6] = {0, 0, irq::T2, irq::T3, irq::T4, irq::T5};
    void reconfigure(std::uint64_t count_now);
    void rearm();
    void match();
    void external_route_changed();

    int number_;
    char name_[8];
    Scheduler &clock_;
    IntController &intc_;
    Ports &ports_;
    Pps &pps_;
    Diagnostics &diagnostics_;
    TimerB *partner_ = nullptr;
    Event match_event_;
    std::uint32_t con_ = 0;
    int flag_irq_ = 0;
    TimerCounter counter_;
    std::optional<Pin> route_;
    std::vector<std::function<void()>> listeners_;  // the T4CK pin the count's origin refers to
};

} // namespace sim
