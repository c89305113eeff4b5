/* pollDefault.cpp --
 *    The poll interface on a poll(2) loop of its own, for processes that
 *    are not on the GTK main loop: same registrations, same matching, and
 *    a blocking loop that the GTK implementation lacks.
 */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "commonState.h"
#include "hostinfo.h"
#include "log.h"
#include "pollGtk.h"
#include "pollInt.h"
#include "vm_assert.h"

namespace {

struct DefEntry {
   DefEntry *next;
   DefEntry *prev;
   uint64 serial;          /* looked up again before firing */
   PollFlags flags;
   PollerFunction f;
   void *clientData;
   PollClassSet classSet;
   PollEventType type;
   int32 info;             /* timers: delay when periodic; devices: fd */
   int32 period;           /* timers: the delay, for periodic re-arming */
   uint64 dueTime;
};

struct DefState {
   PollStateHeader header;
   std::recursive_mutex lock;
   DefEntry *head;         /* newest first */
   uint64 nextSerial;
   int wakeFd;             /* wakes a waiting loop after a change */
};

DefState *
GetState(void)
{
   return (DefState *)CommonState_GetSlot(COMMONSTATE_POLL);
}

void
Unlink(DefState *state, DefEntry *e)
{
   if (e->prev != NULL) {
      e->prev->next = e->next;
   } else {
      state->head = e->next;
   }
   if (e->next != NULL) {
      e->next->prev = e->prev;
   }
}

DefEntry *
FindSerial(DefState *state, uint64 serial)
{
   for (DefEntry *e = state->head; e != NULL; e = e->next) {
      if (e->serial == serial) {
         return e;
      }
   }
   return NULL;
}

void
Wake(DefState *state)
{
   uint64 one = 1;
   ssize_t r;

   if (state->wakeFd >= 0) {
      r = write(state->wakeFd, &one, sizeof one);
      (void)r;
   }
}

/* The poll(2) events that count as firing for a device registration,
 * as the GTK input conditions: read (also when neither direction is
 * asked for), write, always exceptions. An invalid descriptor fires too,
 * so its owner sees the error instead of the loop spinning. */
short
DeviceEvents(PollFlags flags)
{
   short ev = POLLPRI | POLLNVAL;
   if ((flags & POLL_FLAG_READ) || !(flags & (POLL_FLAG_READ | POLL_FLAG_WRITE))) {
      ev |= POLLIN | POLLHUP | POLLERR;
   }
   if (flags & POLL_FLAG_WRITE) {
      ev |= POLLOUT | POLLERR;
   }
   return ev;
}

int
DefAddCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
               void *clientData, PollEventType type, int32 info)
{
   DefState *state = GetState();
   DefEntry *e;

   ASSERT_BUG(5315, state != NULL);
   if (type != POLL_REALTIME && type != POLL_DEVICE && type != POLL_MAIN_LOOP) {
      NOT_IMPLEMENTED();
   }

   std::lock_guard<std::recursive_mutex> guard(state->lock);
   e = (DefEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      PANIC_MEM_FAILURE();
   }
   e->serial = ++state->nextSerial;
   e->flags = flags;
   e->f = f;
   e->clientData = clientData;
   e->classSet = classSet;
   e->type = type;

   switch (type) {
   case POLL_REALTIME:
      ASSERT_BUG(2430, info >= 0);
      e->info = (flags & POLL_FLAG_PERIODIC) ? info : 0;
      e->period = info;
      e->dueTime = Hostinfo_GetMonotonicTimeUS() + (uint64)info;
      ASSERT_BUG(1319, (int64)e->dueTime > 0);
      break;
   case POLL_DEVICE:
      e->info = info;
      break;
   default:
      e->info = 0;
      break;
   }

   e->next = state->head;
   if (state->head != NULL) {
      state->head->prev = e;
   }
   state->head = e;
   Wake(state);
   return 0;
}

Bool
DefRemoveCallback(PollClassSet classSet, PollFlags flags, PollerFunction f,
                  void *clientData)
{
   DefState *state = GetState();

   ASSERT_BUG(5315, state != NULL);
   std::lock_guard<std::recursive_mutex> guard(state->lock);
   for (DefEntry *e = state->head; e != NULL; e = e->next) {
      if (e->classSet == classSet && e->flags == flags && e->f == f &&
          e->clientData == clientData) {
         Unlink(state, e);
         free(e);
         Wake(state);
         return TRUE;
      }
   }
   return FALSE;
}

/*
 * Fire --
 *    Runs the registration with this serial when it still exists: a
 *    one-shot one is gone before its function runs, a periodic timer is
 *    re-armed first. Called with the lock held; the function runs
 *    outside it.
 */
void
Fire(DefState *state, std::unique_lock<std::recursive_mutex> &held, uint64 serial)
{
   DefEntry *e = FindSerial(state, serial);
   PollerFunction f;
   void *clientData;

   if (e == NULL) {
      return;
   }
   f = e->f;
   clientData = e->clientData;
   if (!(e->flags & POLL_FLAG_PERIODIC)) {
      Unlink(state, e);
      free(e);
   } else if (e->type == POLL_REALTIME) {
      e->dueTime = Hostinfo_GetMonotonicTimeUS() + (uint64)e->period;
   }
   held.unlock();
   f(clientData);
   held.lock();
}

/*
 * Turn --
 *    One turn of the loop: a wait of at most maxWaitUs (negative: no
 *    limit, none at all while a one-shot main-loop call is pending) for
 *    descriptors and timers, whatever fired (descriptors first), then the
 *    main-loop registrations. Persistent main-loop registrations do not
 *    shorten the wait, so they cost nothing while the process idles.
 */
void
Turn(DefState *state, PollClassSet classSet, int64 maxWaitUs)
{
   std::unique_lock<std::recursive_mutex> held(state->lock);
   std::vector<uint64> due;
   std::vector<struct pollfd> fds;
   std::vector<uint64> fdSerial;
   int64 waitUs = maxWaitUs;
   uint64 now;
   int timeoutMs;
   int n;

   fds.push_back({state->wakeFd, POLLIN, 0});
   fdSerial.push_back(0);
   now = Hostinfo_GetMonotonicTimeUS();
   for (DefEntry *e = state->head; e != NULL; e = e->next) {
      if ((e->classSet & classSet) == 0) {
         continue;
      }
      if (e->type == POLL_DEVICE) {
         short ev = DeviceEvents(e->flags);
         fds.push_back({e->info, (short)(ev & (POLLIN | POLLPRI | POLLOUT)), 0});
         fdSerial.push_back(e->serial);
      } else if (e->type == POLL_REALTIME) {
         int64 left = e->dueTime > now ? (int64)(e->dueTime - now) : 0;
         if (waitUs < 0 || left < waitUs) {
            waitUs = left;
         }
      } else if (!(e->flags & POLL_FLAG_PERIODIC)) {
         /* A one-shot main-loop call is due now: do not wait. */
         waitUs = 0;
      }
   }
   /* Round up, so a timer is never polled for before it is due. */
   timeoutMs = waitUs < 0 ? -1 : (int)((waitUs + 999) / 1000);

   held.unlock();
   n = poll(fds.data(), fds.size(), timeoutMs);
   held.lock();
   if (n < 0 && errno != EINTR) {
      Warning("Poll_Loop: poll failed: %d\n", errno);
   }
   if (fds[0].revents != 0) {
      uint64 count;
      ssize_t r = read(state->wakeFd, &count, sizeof count);
      (void)r;
   }

   for (size_t i = 1; n > 0 && i < fds.size(); i++) {
      DefEntry *e;

      if (fds[i].revents == 0) {
         continue;
      }
      e = FindSerial(state, fdSerial[i]);
      if (e != NULL && (fds[i].revents & DeviceEvents(e->flags)) != 0) {
         due.push_back(fdSerial[i]);
      }
   }
   now = Hostinfo_GetMonotonicTimeUS();
   for (DefEntry *e = state->head; e != NULL; e = e->next) {
      if (e->type == POLL_REALTIME && (e->classSet & classSet) != 0 &&
          e->dueTime <= now) {
         due.push_back(e->serial);
      }
   }
   for (uint64 serial : due) {
      Fire(state, held, serial);
   }
   due.clear();

   /* Main-loop registrations last, so they see what this turn brought;
    * oldest first (the list is newest first). */
   for (DefEntry *e = state->head; e != NULL; e = e->next) {
      if (e->type == POLL_MAIN_LOOP && (e->classSet & classSet) != 0) {
         due.insert(due.begin(), e->serial);
      }
   }
   for (uint64 serial : due) {
      Fire(state, held, serial);
   }
}

void
DefLoop(Bool loop, Bool *exit, PollClassSet classSet, int32 timeoutUs)
{
   DefState *state = GetState();
   uint64 start;

   ASSERT_BUG(5315, state != NULL);
   if (!loop) {
      Turn(state, classSet, timeoutUs);
      return;
   }
   start = Hostinfo_GetMonotonicTimeUS();
   while (exit == NULL || !*exit) {
      int64 left = -1;

      if (timeoutUs >= 0) {
         left = (int64)timeoutUs - (int64)(Hostinfo_GetMonotonicTimeUS() - start);
         if (left <= 0) {
            break;
         }
      }
      Turn(state, classSet, left);
   }
}

void
DefPass(PollClassSet classSet, int32 timeoutUs)
{
   DefState *state = GetState();

   ASSERT_BUG(5315, state != NULL);
   Turn(state, classSet, timeoutUs);
}

const PollImpl pollDefaultImpl = {
   DefAddCallback,
   DefRemoveCallback,
   DefLoop,
   DefPass,
};

} // namespace


void
Poll_InitDefault(void)
{
   DefState *state;

   ASSERT(CommonState_Get() != NULL);
   if (CommonState_GetSlot(COMMONSTATE_POLL) != NULL) {
      return;
   }
   state = new (std::nothrow) DefState();
   if (state == NULL) {
      PANIC_MEM_FAILURE();
   }
   state->header.impl = &pollDefaultImpl;
   state->head = NULL;
   state->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
   CommonState_SetSlot(COMMONSTATE_POLL, state);
}
