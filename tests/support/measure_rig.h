// The board set-up that the measurement functions rely on, done from the main line the way
// bring-up does it, and a chip with a generator to run them on.
#pragma once

#include <functional>
#include <memory>

#include "board/generator.h"
#include "firmware_run.h"
#include "timer.h"

namespace test {

// Timer4/5 as a stopped 32-bit counter over the full 32 bits, Timer3 as a stopped 10 ms tick at
// priority 4, INT2 on rising edges at priority 4; their interrupts disabled.
inline void bring_up_measurement()
{
    ANSELB = 0;
    T4CON = 0;
    T5CON = 0;
    T4CONbits.T32 = 1;
    T4CONbits.TCS = 0;
    T4CONbits.TCKPS = 0;
    IEC0CLR = 1u << 19; // T4IE
    IEC0CLR = 1u << 24; // T5IE
    PR4 = 0xFFFFFFFF;
    T3CON = 0;
    T3CONbits.TCKPS = 4;
    PR3 = 24999;
    IPC3bits.T3IP = 4;
    IFS0CLR = 1u << 14;
    IEC0CLR = 1u << 14;
    INTCONbits.INT2EP = 1;
    IPC2bits.INT2IP = 4;
    IFS0CLR = 1u << 13;
    IEC0CLR = 1u << 13;
}

// The range-select lines as outputs, the line of `range` low and the others high; the latch is
// written before the direction, so no two lines are ever low together.
inline void select_range(int range)
{
    static const unsigned line[4] = {1u << 0, 1u << 1, 1u << 14, 1u << 15};
    LATB = (LATB | 0xC003u) & ~line[range];
    TRISB = TRISB & ~0xC003u;
}

// The control value as the duty of the 5 kHz PWM on RB7: OC1 on Timer2, 8000 counts a period.
inline void start_pwm(int vc)
{
    T2CON = 0;
    RPB7R = 5;
    OC1CON = 0;
    PR2 = 7999;
    OC1R = vc;
    OC1RS = vc;
    OC1CONbits.OCM = 6;
    OC1CONbits.ON = 1;
    T2CONbits.ON = 1;
}

// Interrupts, the 1 ms tick, the measurement timers, a range and a control value.
inline void bring_up(int range, int vc)
{
    enable_multivector_interrupts();
    timer_init();
    bring_up_measurement();
    select_range(range);
    start_pwm(vc);
}

// Powers `chip` on, brings up with `range` and `vc`, runs `body` on the main line and idles;
// true when the body finished within `timeout`.
inline bool run_measurement(sim::Chip &chip, int range, int vc, std::function<void()> body,
                            sim::Cycles timeout = sim::seconds(3))
{
    auto finished = std::make_shared<bool>(false);
    chip.power_on([finished, range, vc, body] {
        bring_up(range, vc);
        body();
        *finished = true;
        idle_forever();
    });
    return chip.run_until([finished] { return *finished; }, timeout);
}

// A chip with a generator on its pins.
struct MeasureRig {
    sim::Chip chip;
    sim::Generator generator;

    explicit MeasureRig(const sim::GeneratorParams &params = sim::generator_preset("ideal"))
        : generator(chip, params)
    {
    }

    bool run(int range, int vc, std::function<void()> body, sim::Cycles timeout = sim::seconds(3))
    {
        return run_measurement(chip, range, vc, std::move(body), timeout);
    }
};

} // namespace test
