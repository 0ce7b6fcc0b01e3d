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

/* The orders the instrument takes, in Hz, and the PWM period that bounds vc. */
#define FREQ_MIN 10
#define FREQ_MAX 100000
#define PWM_PERIOD 8000
/* A tuning run that has not met its exit test after this many iterations stops at the best
 * vc it has seen. */
#define TUNE_MAX_ITERATIONS 40

/* One row of the range table. */
typedef struct {
    const char *name;
    int select;  /* ANDed into LATB: the range's line low, the other three kept high */
    int fmin;
    int fmax;
    int vcmin;   /* the vc that gives fmin (the larger one: vc up, frequency down) */
    int vcmax;   /* the vc that gives fmax */
    int vcstep;
    int vcratio;
} FREQ_INFO;

extern const FREQ_INFO FreqInfo[4];
extern char pbuf[32];
extern shared<int> encorder_count;

void io_initialize(void);
void frequency_order(void);
int check_rotary_switch(void);
void update_freq(int *freq, int count);
void set_freq_range(int range);
void freq_control(int freq);
void freq_low_tune(int range, int freq);
void freq_high_tune(int range, int freq);

INTERRUPT_HANDLER(_CNBInterrupt);

#endif
