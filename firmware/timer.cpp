/*
 * Software timers on the 1 ms Timer1 tick.
 *
 * Slot 0 is reserved, so identifiers run from 1 to 14 and -1 means "none free". A slot's count
 * runs down whether or not the slot is in use; freeing a slot leaves its count alone. The main
 * line touches a count only with the tick interrupt masked, so a count is never read or written
 * halfway through the handler's pass; a tick that falls into the masked window stays pending
 * in T1IF and is taken when T1IE is set again.
 */
#include "timer.h"

#include "target.h"

#define TIMER_SLOTS 15
#define T1_BIT (1u << 4) /* T1IF in IFS0, T1IE in IEC0 */

static shared<unsigned int> tm[TIMER_SLOTS];
static unsigned char tuse[TIMER_SLOTS];

static void tick_mask(void) { IEC0CLR = T1_BIT; }
static void tick_unmask(void) { IEC0SET = T1_BIT; }
static int valid_slot(int n) { return n >= 1 && n < TIMER_SLOTS; }

void timer_init(void)
{
    for (int i = 0; i < TIMER_SLOTS; i++) {
        tuse[i] = 0;
        tm[i] = 0;
    }
    tuse[0] = 1;

    IEC0SET = T1_BIT;
    IFS0CLR = T1_BIT;
    IPC1bits.T1IP = 1;
    T1CON = 0x0010; /* off, PBCLK, 1:8 */
    TMR1 = 0;
    PR1 = 4999;     /* 5000 x 8 / 40 MHz = 1 ms */
    T1CONSET = 0x8000;
}

INTERRUPT_HANDLER(_T1Interrupt)
{
    IFS0CLR = T1_BIT;
    for (int i = 1; i < TIMER_SLOTS; i++) {
        if (tm[i] != 0) {
            tm[i]--;
        }
    }
}

int timer_entry(unsigned int tm_val)
{
    for (int i = 1; i < TIMER_SLOTS; i++) {
        if (tuse[i] == 0) {
            tuse[i] = 1;
            tick_mask();
            tm[i] = tm_val;
            tick_unmask();
            return i;
        }
    }
    return -1;
}

void timer_update(int n, unsigned int tm_val)
{
    if (!valid_slot(n)) {
        return;
    }
    tick_mask();
    tm[n] = tm_val;
    tick_unmask();
}

void timer_deletex(int n)
{
    if (valid_slot(n)) {
        tuse[n] = 0;
    }
}

int timer_check(int n)
{
    if (!valid_slot(n)) {
        return 0;
    }
    tick_mask();
    unsigned int left = tm[n];
    tick_unmask();
    return (int)left;
}

int timer_Up(int n)
{
    if (!valid_slot(n)) {
        return 0;
    }
    tick_mask();
    unsigned int left = tm[n];
    tick_unmask();
    return left == 0 ? 1 : 0;
}

void delay_ms(int n)
{
    int id = timer_entry((unsigned int)n);
    while (timer_check(id) != 0) {
    }
    timer_deletex(id);
}
