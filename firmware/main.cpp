/*
 * The controller of the frequency generator.
 *
 * Measurement of the generator's output on RB13, two ways:
 *  - gated count (upper ranges): Timer4/5 as one 32-bit counter clocked by rising edges on
 *    T4CK, read at every 10 ms tick of Timer3 until the gate of meas_time ticks has closed;
 *  - by period (lower ranges): Timer4/5 running at 20 MHz, stamped by the INT2 handler at each
 *    rising edge, four periods summed.
 * Only one measurement runs at a time, and the Timer3 and INT2 interrupts are never enabled
 * together. The main line writes the shared variables only while the handler's interrupt is
 * disabled.
 */
#include "main.h"

#include "timer.h"

#define T3_BIT (1u << 14)   /* T3IF in IFS0, T3IE in IEC0 */
#define INT2_BIT (1u << 13) /* INT2IF in IFS0, INT2IE in IEC0 */
#define PPS_RPB13 3         /* input pin-select code of RPB13 */

shared<int> MeasTime;
shared<int> MeasDone;
shared<int> FreqVal;
shared<int> PeriodVal;
shared<unsigned int> PrevPeriod;

/* ---- Gated frequency count ---- */

int measure_frequency(int meas_time)
{
    MeasTime = meas_time;
    MeasDone = 0;

    T4CKR = PPS_RPB13;
    T4CONbits.TCS = 1; /* count rising edges on T4CK */
    T4CONbits.TCKPS = 0;
    T4CONbits.ON = 1;

    TMR3 = 0;
    IFS0CLR = T3_BIT;
    IEC0SET = T3_BIT;

    TMR4 = 0;          /* the count and the gate start together */
    T3CONbits.ON = 1;

    while (MeasDone == 0) {
    }

    T3CONbits.ON = 0;
    IEC0CLR = T3_BIT;
    return (100 / meas_time) * FreqVal;
}

INTERRUPT_HANDLER(_T3Interrupt)
{
    FreqVal = (int)TMR4;
    MeasTime = MeasTime - 1;
    if (MeasTime == 0) {
        MeasDone = 1;
    }
    IFS0CLR = T3_BIT;
}

/* ---- Period measurement ---- */

/*
 * Without a signal on RB13 no edge would ever end the wait, so it is bounded by a software
 * timer: after PERIOD_TIMEOUT_MS, well beyond the five edges that 10 Hz takes (at most
 * 0.5 s), the measurement gives up and returns 0, as the gated count does with no signal.
 */
int measure_frequency_by_period(void)
{
    MeasDone = 0;
    PrevPeriod = 0;
    PeriodVal = 0;
    MeasTime = 4;

    T4CONbits.TCS = 0;   /* peripheral clock, 40 MHz */
    T4CONbits.TCKPS = 1; /* 1:2, so one count is 50 ns */
    TMR4 = 0;
    T4CONbits.ON = 1;

    INT2R = PPS_RPB13;

    int timeout = timer_entry(PERIOD_TIMEOUT_MS);
    IFS0CLR = INT2_BIT;
    IEC0SET = INT2_BIT;

    while (MeasDone == 0 && timer_check(timeout) != 0) {
    }

    IEC0CLR = INT2_BIT;
    timer_deletex(timeout);
    if (MeasDone == 0) {
        FreqVal = 0;
        return 0;
    }

    PeriodVal = PeriodVal >> 2;
    FreqVal = (400000000 / PeriodVal + 1) / 2;
    return FreqVal;
}

INTERRUPT_HANDLER(_INT2Interrupt)
{
    unsigned int val = TMR4;

    if (PORTBbits.RB13) {
        if (PrevPeriod != 0) {
            PeriodVal = PeriodVal + (int)(val - PrevPeriod);
            MeasTime = MeasTime - 1;
            if (MeasTime == 0) {
                MeasDone = 1;
            }
        }
        PrevPeriod = val;
    }
    IFS0CLR = INT2_BIT;
}
