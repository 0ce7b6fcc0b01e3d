// Output Compare 1 in PWM mode: OC1CON, OC1R, OC1RS. The output goes high at the start of each
// period of the time base (Timer2, or Timer3 with OCTSEL) and low when the timer reaches OC1R;
// at each period start OC1RS is taken into OC1R, so a new duty begins with a whole period. The
// duty that the board sees is OC1R / (PR + 1) of the time base. The output reaches a pin
// through the pin select (RPB7R = 5 on this board).
//
// Not modelled: the compare modes 1..5 (the output stays low), the fault input of mode 7 (it
// behaves as mode 6), 32-bit compare (OC32), the OC1 interrupt, SIDL/FRZ. Using them is
// recorded.
#pragma once

#include "diagnostics.h"
#include "peripheral.h"
#include "scheduler.h"
#include "line_signal.h"
#include "timer_b.h"

namespace sim {

class OutputCompare1 : public Peripheral, public Signal {
public:
    OutputCompare1(Scheduler &clock, TimerB &timer2, TimerB &timer3, Diagnostics &diagnostics);
    const char *name() const override { return "oc1"; }
    void reset() override;
    std::uint32_t read(std::uint32_t address) override;
    void write(std::uint32_t address, std::uint32_t value) override;

    std::uint32_t r() const { return r_; }
    std::uint32_t rs() const { return rs_; }
    // The duty of the output now, 0..1.
    double duty() const;

    // The output as a signal.
    int level(Cycles t) const override;
    Cycles next_edge(Cycles t, bool rising) const override;
    std::uint64_t rising_edges(Cycles t) const override;
    double mean_level() const override { return duty(); }
    // The edges of a steady duty by arithmetic: a rise at each period start, a fall after the
    // high time.
    void append_edges(Cycles from, Cycles to, std::vector<WaveformEdge> &out) const override;

private:
    bool pwm() const;
    const TimerB &base() const { return (con_ >> 3) & 1u ? timer3_ : timer2_; }
    Cycles high_cycles() const;
    void refresh();  // the waveform may have changed: bank edges, tell the pin, arm the reload
    void reload();

    Scheduler &clock_;
    TimerB &timer2_;
    TimerB &timer3_;
    Diagnostics &diagnostics_;
    Event reload_event_;
    std::uint32_t con_ = 0, r_ = 0, rs_ = 0;
    Cycles segment_start_ = 0;       // when the current waveform began
    std::uint64_t banked_rises_ = 0; // rising edges before it
    bool segment_active_ = false;
};

} // namespace sim
