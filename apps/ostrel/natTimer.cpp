/* natTimer.cpp --
 *    The deadline-ordered timer list and the daemon clock, which follows
 *    the time of day but keeps pending timers on course when the clock is
 *    set back.
 */
#include <sys/time.h>

#include "natTimer.h"

NatTime NatTimer_Now;
int (*natTimerClockSource)(int64 *sec, int *usec) = NatTimer_GetTimeOfDay;

static NatTimer timerList = { &timerList, &timerList, NULL, 0, 0, NULL, NULL };


/* Negative, zero or positive as a is earlier than, equal to or later than b. */
static int
CompareTime(int64 aSec, int aUsec, int64 bSec, int bUsec)
{
   if (aSec != bSec) {
      return aSec < bSec ? -1 : 1;
   }
   if (aUsec != bUsec) {
      return aUsec < bUsec ? -1 : 1;
   }
   return 0;
}


void
NatTimer_Init(NatTimer *timer, NatTimerFn callback, void *data)
{
   timer->next = timer;
   timer->prev = timer;
   timer->owner = timer;
   timer->sec = 0;
   timer->usec = 0;
   timer->callback = callback;
   timer->data = data;
}


/*
 * NatTimer_Add --
 *    Inserts timer before the first one with a strictly later deadline.
 */
void
NatTimer_Add(NatTimer *timer)
{
   NatTimer *t = timerList.next;

   while (t != &timerList &&
          CompareTime(t->sec, t->usec, timer->sec, timer->usec) <= 0) {
      t = t->next;
   }
   timer->next = t;
   timer->prev = t->prev;
   t->prev->next = timer;
   t->prev = timer;
}


void
NatTimer_AddIn(NatTimer *timer, int seconds)
{
   timer->sec = NatTimer_Now.sec + seconds;
   timer->usec = NatTimer_Now.usec;
   NatTimer_Add(timer);
}


void
NatTimer_Cancel(NatTimer *timer)
{
   timer->prev->next = timer->next;
   timer->next->prev = timer->prev;
   timer->next = timer;
   timer->prev = timer;
}


Bool
NatTimer_IsPending(const NatTimer *timer)
{
   return timer->next != timer;
}


/*
 * NatTimer_RunExpired --
 *    Each expired timer is unlinked before its callback, so the callback
 *    may re-arm it; one re-armed in the past runs in this same call.
 */
void
NatTimer_RunExpired(void)
{
   while (timerList.next != &timerList) {
      NatTimer *t = timerList.next;

      if (CompareTime(t->sec, t->usec, NatTimer_Now.sec,
                      NatTimer_Now.usec) > 0) {
         break;
      }
      NatTimer_Cancel(t);
      t->callback(t, t->data);
   }
}


int
NatTimer_NextTimeout(void)
{
   NatTimer *t = timerList.next;
   int64 left;

   if (t == &timerList) {
      return -1;
   }
   left = (t->sec - NatTimer_Now.sec) * 1000000 + (t->usec - NatTimer_Now.usec);
   if (left < 0) {
      return 0;
   }
   if (left >= 1000000) {
      return 1000;
   }
   return (int)(left / 1000);
}


/*
 * NatTimer_UpdateClock --
 *    A clock set back moves every deadline back by the same amount; a clock
 *    set forward is not compensated (the timers concerned run at once).
 */
void
NatTimer_UpdateClock(void)
{
   int64 sec;
   int usec;

   if (natTimerClockSource(&sec, &usec) != 0) {
      return;
   }
   if (CompareTime(sec, usec, NatTimer_Now.sec, NatTimer_Now.usec) < 0) {
      int64 back = (NatTimer_Now.sec - sec) * 1000000 +
                   (NatTimer_Now.usec - usec);
      NatTimer *t;

      for (t = timerList.next; t != &timerList; t = t->next) {
         int64 deadline = t->sec * 1000000 + t->usec - back;
         int64 s = deadline / 1000000;
         int64 u = deadline % 1000000;

         if (u < 0) {
            u += 1000000;
            s--;
         }
         t->sec = s;
         t->usec = (int)u;
      }
   }
   NatTimer_Now.sec = sec;
   NatTimer_Now.usec = usec;
}


int
NatTimer_GetTimeOfDay(int64 *sec, int *usec)
{
   struct timeval tv;

   if (gettimeofday(&tv, NULL) != 0) {
      return -1;
   }
   *sec = tv.tv_sec;
   *usec = (int)tv.tv_usec;
   return 0;
}
