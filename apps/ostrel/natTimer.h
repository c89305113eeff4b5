/* natTimer.h --
 *    One-shot timers with absolute deadlines on the daemon clock, which is
 *    read once per loop turn.
 */
#ifndef NAT_TIMER_H
#define NAT_TIMER_H

#include "vm_basic_types.h"

struct NatTimer;

typedef void (*NatTimerFn)(struct NatTimer *timer, void *data);

typedef struct NatTimer {
   struct NatTimer *next;   /* timer list; linked to itself when idle */
   struct NatTimer *prev;
   void *owner;             /* the timer itself */
   int64 sec;               /* deadline on the daemon clock */
   int usec;
   NatTimerFn callback;
   void *data;
} NatTimer;

typedef struct NatTime {
   int64 sec;
   int usec;
} NatTime;

/* The daemon clock: the time of day as of the last NatTimer_UpdateClock. */
extern NatTime NatTimer_Now;

/* Where the clock is read from; NatTimer_GetTimeOfDay unless a test
 * replaces it. Returns 0, or -1 to keep the clock for this turn. */
extern int (*natTimerClockSource)(int64 *sec, int *usec);

/* Initialises an idle timer. */
void NatTimer_Init(NatTimer *timer, NatTimerFn callback, void *data);
/* Inserts an idle timer whose deadline is set; equal deadlines run in the
 * order they were added. */
void NatTimer_Add(NatTimer *timer);
/* Sets the deadline to now + seconds (same microseconds) and adds it. */
void NatTimer_AddIn(NatTimer *timer, int seconds);
/* Unlinks a timer (idle or pending) and leaves it idle. */
void NatTimer_Cancel(NatTimer *timer);
/* True while the timer is pending. */
Bool NatTimer_IsPending(const NatTimer *timer);
/* Runs every timer whose deadline is not later than the clock; each is
 * idle again when its callback runs and may be re-added. */
void NatTimer_RunExpired(void);
/* The poll timeout in ms: -1 without timers, else 0..1000 (rounded down,
 * capped at a second). */
int NatTimer_NextTimeout(void);
/* Reads the clock; when it went back, moves every deadline back by the
 * same amount. */
void NatTimer_UpdateClock(void);
/* gettimeofday(). 0 or -1. */
int NatTimer_GetTimeOfDay(int64 *sec, int *usec);

#endif
