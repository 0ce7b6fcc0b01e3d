// Timer1, the type A timer: T1CON, TMR1, PR1, counting PBCLK through a prescaler of 1, 8, 64 or
// 256 and raising T1IF at each period match.
//
// Not modelled: the external clock T1CK and the secondary oscillator (TCS = 1), gated counting
// (TGATE), asynchronous-write details (TWDIS, TWIP read 0), SIDL/FRZ. Using them is recorded.
#pragma once

#include "diagnostics.h"
#include "intc.h"
#include "peripheral.h"
#include "scheduler.h"
#include "timer_counter.h"

namespace sim {

class Timer1 : public Peripheral {
public:
    Timer1(Scheduler &clock, IntController &intc, Diagnostics &diagnostics);
    const char *name() const override { return "timer1"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;

    bool running() const { return (con_ >> 15) & 1u; }
    std::uint32_t count() const;

private:
    void rearm();
    void match();

    Scheduler &clock_;
    IntController &intc_;
    Diagnostics &diagnostics_;
    Event match_event_;
    std::uint32_t con_ = 0;
    TimerCounter counter_;
};

} // namespace sim
