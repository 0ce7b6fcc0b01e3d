/*
 * The millisecond time base: Timer1 ticks every 1 ms and counts down a small table of one-shot
 * software timers; delay_ms waits on one of them.
 */
#ifndef TIMER_H
#define TIMER_H

void timer_init(void);
int timer_entry(unsigned int tm_val);
void timer_update(int n, unsigned int tm_val);
void timer_deletex(int n);
int timer_check(int n);
int timer_Up(int n);
void delay_ms(int n);

#endif
