/*
 * The controller of the frequency generator: start-up and the order loop that reads the
 * encoder and its switch, the range table and range selection, the two tuning loops, the
 * measurement of the generator's output, and board bring-up.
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

#include <cstdio>

#include "oled.h"
#include "timer.h"
#include "uart1.h"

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

/* ---- Board bring-up ---- */

#define T4_BIT (1u << 19)
#define T5_BIT (1u << 24)
#define CNB_BIT (1u << 14)   /* CNBIF / CNBIE in IFS1 / IEC1 */

void io_initialize(void)
{
    /* Interrupt system: multi-vector, enabled before any source is. */
    disable_interrupts();
    BMXCONbits.BMXWSDRM = 0;
    INTCONSET = 1u << 12;
    enable_interrupts();

    /* Ports: all digital; the range lines come up with range 0 selected, the latch written
     * before the direction so they never glitch. */
    ANSELA = 0;
    ANSELB = 0;
    LATA = 0;
    TRISA = 0xFFFF;
    LATB = 0;
    TRISB = 0xFFFF;
    LATB = 0xC002;
    TRISB = 0x3FFC;
    LATAbits.LATA4 = 1;
    TRISAbits.TRISA4 = 0;

    /* Console pins: U1TX on RA0 at its idle level, U1RX from RB2. */
    RPA0R = 1;
    LATAbits.LATA0 = 1;
    TRISAbits.TRISA0 = 0;
    U1RXR = 4;
    TRISBbits.TRISB2 = 1;

    /* The control voltage: OC1 PWM on RB7 from Timer2, 8000 counts a period, 50 % to start. */
    T2CON = 0;
    T2CONbits.TCKPS = 0;
    RPB7R = 5;
    OC1CON = 0;
    OC1CONbits.OCTSEL = 0;
    PR2 = 7999;
    OC1R = 4000;
    OC1RS = 4000;
    OC1CONbits.OCM = 6;
    OC1CONbits.ON = 1;
    T2CONbits.ON = 1;

    /* The measurement counter: Timer4 and Timer5 as one 32-bit counter, stopped. */
    T4CON = 0;
    T5CON = 0;
    T4CONbits.T32 = 1;
    T4CONbits.TCS = 0;
    T4CONbits.TCKPS = 0;
    IEC0CLR = T4_BIT;
    IEC0CLR = T5_BIT;
    PR4 = 0xFFFFFFFF;

    /* The gate timer: 10 ms ticks, stopped, its interrupt at level 4 but disabled. */
    T3CON = 0;
    T3CONbits.TCKPS = 4;
    PR3 = 24999;
    IPC3bits.T3IP = 4;
    IFS0CLR = T3_BIT;
    IEC0CLR = T3_BIT;

    /* External interrupt 2 on rising edges, level 4, disabled until a measurement. */
    INTCONbits.INT2EP = 1;
    IPC2bits.INT2IP = 4;
    IFS0CLR = INT2_BIT;
    IEC0CLR = INT2_BIT;

    /* The encoder: change notice on RB3 only, level 2. */
    CNCONB = 0;
    CNENBbits.CNIEB3 = 1;
    IPC8bits.CNIP = 2;
    IFS1CLR = CNB_BIT;
    IEC1SET = CNB_BIT;
    CNCONBbits.ON = 1;

    timer_init();
    UART1Init();
    I2C1CON = 0;
    I2C1BRG = 49;
    I2C1CONbits.DISSLW = 1;
    I2C1CONbits.ON = 1;
    oled_init();
}

/* ---- Range table and range selection ---- */

const FREQ_INFO FreqInfo[4] = {
    {"FREQ_VERY_LOW", 0xfffe, 10, 100, 6952, 1628, 80, 0},
    {"FREQ_LOW", 0xfffd, 100, 1000, 6890, 1163, 8, 0},
    {"FREQ_HIGH", 0xbfff, 1000, 10000, 6893, 1041, 5, 4},
    {"FREQ_VERY_HIGH", 0x7fff, 10000, 100000, 6896, 752, 50, 4},
};

char pbuf[32];

/* All four lines high first, then the range's own low: never two ranges at once. */
void set_freq_range(int range)
{
    LATB = LATB | 0xc003;
    LATB = LATB & FreqInfo[range].select;
}

void freq_control(int freq)
{
    if (freq < FREQ_MIN) {
        freq = FREQ_MIN;
    }
    if (freq > FREQ_MAX) {
        freq = FREQ_MAX;
    }
    int range = 0;
    while (!(FreqInfo[range].fmin <= freq && freq <= FreqInfo[range].fmax)) {
        range++;
    }
    snprintf(pbuf, sizeof pbuf, "order frequency: %dHz\r\n", freq);
    UART1PrintString(pbuf);
    snprintf(pbuf, sizeof pbuf, "select range: %s\r\n", FreqInfo[range].name);
    UART1PrintString(pbuf);
    set_freq_range(range);
    oled_putstr2(0, 2, "** tunning...   ");
    if (range < 2) {
        freq_low_tune(range, freq);
    } else {
        freq_high_tune(range, freq);
    }
}

/* ---- Tuning loops ---- */

/* The table's straight line from (fmin, vcmin) to (fmax, vcmax). */
static int initial_vc(const FREQ_INFO *p, int freq)
{
    return (p->vcmin - p->vcmax) * (p->fmax - freq) / (p->fmax - p->fmin) + p->vcmax;
}

/* A correction never takes vc outside the PWM period. */
static int clamp_vc(int vc)
{
    if (vc < 0) {
        return 0;
    }
    if (vc > PWM_PERIOD) {
        return PWM_PERIOD;
    }
    return vc;
}

/* The closest measurement of a run so far; the earlier one wins a tie. */
struct best_try {
    int err;
    int vc;
    int fval;
};

static void note_try(struct best_try *best, int fval, int order, int vc)
{
    int err = fval > order ? fval - order : order - fval;
    if (best->vc < 0 || err < best->err) {
        best->err = err;
        best->vc = vc;
        best->fval = fval;
    }
}

void freq_low_tune(int range, int freq)
{
    const FREQ_INFO *p = &FreqInfo[range];
    int vc = initial_vc(p, freq);
    int vcstep = p->vcstep;
    int times = 0;
    int fval = 0;
    int ferr = 0;
    struct best_try best = {0, -1, 0};

    freq = freq * 10;
    for (;;) {
        OC1RS = vc;
        delay_ms(100);
        fval = measure_frequency_by_period();
        snprintf(pbuf, sizeof pbuf, "freq=%d.%dHz(vc:%d)\r\n", fval / 10, fval % 10, vc);
        UART1PrintString(pbuf);
        note_try(&best, fval, freq, vc);
        if (fval > freq) {
            ferr = fval - freq;
            vc = times < 10 ? vc + ferr * vcstep / 10 : vc + 1;
        } else if (fval < freq) {
            ferr = freq - fval;
            vc = times < 10 ? vc - ferr * vcstep / 10 : vc - 1;
        } else {
            break;
        }
        vc = clamp_vc(vc);
        if (ferr < 10 / vcstep) {
            break;
        }
        times++;
        if (times == TUNE_MAX_ITERATIONS) {
            OC1RS = best.vc;
            snprintf(pbuf, sizeof pbuf, "best freq=%d.%dHz(vc:%d)\r\n", best.fval / 10,
                     best.fval % 10, best.vc);
            UART1PrintString(pbuf);
            UART1PrintString("complete\r\n");
            snprintf(pbuf, sizeof pbuf, "best(%6d.%1dHz)", best.fval / 10, best.fval % 10);
            oled_putstr2(0, 2, pbuf);
            return;
        }
    }
    UART1PrintString("complete\r\n");
    snprintf(pbuf, sizeof pbuf, "done(%6d.%1dHz)", fval / 10, fval % 10);
    oled_putstr2(0, 2, pbuf);
}

void freq_high_tune(int range, int freq)
{
    const FREQ_INFO *p = &FreqInfo[range];
    int vc = initial_vc(p, freq);
    int vcstep = p->vcstep;
    int vcratio = p->vcratio;
    int fval = 0;
    int ferr = 0;
    int iterations = 0;
    struct best_try best = {0, -1, 0};

    for (;;) {
        OC1RS = vc;
        delay_ms(100);
        fval = measure_frequency(50);
        snprintf(pbuf, sizeof pbuf, "freq=%dHz(vc:%d)\r\n", fval, vc);
        UART1PrintString(pbuf);
        note_try(&best, fval, freq, vc);
        if (fval > freq) {
            ferr = fval - freq;
            vc = vc + ferr * vcratio / vcstep;
        } else if (fval < freq) {
            ferr = freq - fval;
            vc = vc - ferr * vcratio / vcstep;
        } else {
            break;
        }
        vc = clamp_vc(vc);
        if (ferr * vcratio < vcstep) {
            break;
        }
        iterations++;
        if (iterations == TUNE_MAX_ITERATIONS) {
            OC1RS = best.vc;
            snprintf(pbuf, sizeof pbuf, "best freq=%dHz(vc:%d)\r\n", best.fval, best.vc);
            UART1PrintString(pbuf);
            UART1PrintString("complete\r\n");
            snprintf(pbuf, sizeof pbuf, "best (%7dHz)", best.fval);
            oled_putstr2(0, 2, pbuf);
            return;
        }
    }
    UART1PrintString("complete\r\n");
    snprintf(pbuf, sizeof pbuf, "done (%7dHz)", fval);
    oled_putstr2(0, 2, pbuf);
}

/* ---- Start-up and order loop ---- */

shared<int> encorder_count;

/* Each change of RB3 is one step: up when the two phase lines differ, down when they agree. */
INTERRUPT_HANDLER(_CNBInterrupt)
{
    int a = PORTBbits.RB3;
    int b = PORTBbits.RB4;
    if (a) {
        if (b == 0) {
            encorder_count++;
        } else {
            encorder_count--;
        }
    } else {
        if (b == 0) {
            encorder_count--;
        } else {
            encorder_count++;
        }
    }
    IFS1CLR = CNB_BIT;
}

/* The faster the knob turns, the bigger the step: 1, 10 or 100 Hz a step. */
void update_freq(int *freq, int count)
{
    int magnitude = count < 0 ? -count : count;
    if (magnitude >= 7) {
        count = count * 100;
    } else if (magnitude >= 4) {
        count = count * 10;
    }
    *freq += count;
    if (*freq < FREQ_MIN) {
        *freq = FREQ_MIN;
    }
    if (*freq > FREQ_MAX) {
        *freq = FREQ_MAX;
    }
}

/* 0: no press (or one shorter than 30 ms); 2: a short press; 1: a long one. Reported only after
 * the release. */
int check_rotary_switch(void)
{
    if (PORTBbits.RB5 == 1) {
        delay_ms(50);
        return 0;
    }
    int cnt = 0;
    while (PORTBbits.RB5 == 0) {
        delay_ms(10);
        cnt++;
    }
    if (cnt < 3) {
        return 0;
    }
    if (cnt < 50) {
        return 2;
    }
    return 1;
}

void frequency_order(void)
{
    int prev = encorder_count;
    int freq = 10;
    int count;
    int sw;

    for (;;) {
        snprintf(pbuf, sizeof pbuf, "order: %6dHz ", freq);
        oled_putstr2(0, 0, pbuf);
        sw = check_rotary_switch();
        if (sw == 1 || sw == 2) {
            delay_ms(100);
            freq_control(freq);
        } else {
            int snapshot = encorder_count;
            count = snapshot - prev;
            prev = snapshot;
            update_freq(&freq, count);
        }
    }
}

int main(void)
{
    io_initialize();
    LATAbits.LATA4 = 0;
    UART1PrintString("*** Start Frequency Generator Controlle\r\n");
    oled_putstr2(0, 0, "**** Start *****");
    oled_putstr2(0, 2, " Vornhaldrik    ");
    delay_ms(200);
    frequency_order();
    return 0;
}
