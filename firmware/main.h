/*
 * The main module: start-up, the order loop, the range table and tuning, the measurement of
 * the generator's output, and board bring-up.
 */
#ifndef MAIN_H
#define MAIN_H

#include "target.h"

/* Measurement state, shared between the main line and the Timer3 and INT2 handlers. */
extern shared<int> MeasTime;
extern shared<int> MeasDone;
extern shared<int> FreqVal;
extern shared<int> PeriodVal;
extern shared<unsigned int> PrevPeriod;

/* Longest wait for the five edges of a period measurement, in ms. */
#define PERIOD_TIMEOUT_MS 1000

/* Edges on RB13 counted over meas_time gate ticks of 10 ms; the result in Hz. */
int measure_frequency(int meas_time);
/* Four periods of RB13 timed at 20 MHz; the result in tenths of a Hz, 0 with no signal. */
int measure_frequency_by_period(void);

INTERRUPT_HANDLER(_T3Interrupt);
INTERRUPT_HANDLER(_INT2Interrupt);

#endif
