/* natPoll.cpp --
 *    The poll set: parallel slot arrays, the active and closed lists, the
 *    partition that keeps idle slots out of poll(), and deferred
 *    destruction.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "natPoll.h"

struct pollfd *natPollFds;
NatPollObject **natPollObjs;
int natPollCount;
int natPollCapacity;
int natPollQueuedReady;

/* List heads; an object that is in no list is linked to itself. */
static NatPollObject activeList = { &activeList, &activeList, NULL, -1,
                                    NULL, NULL, FALSE, -1, FALSE, 0 };
static NatPollObject closedList = { &closedList, &closedList, NULL, -1,
                                    NULL, NULL, FALSE, -1, FALSE, 0 };


static void
ListUnlink(NatPollObject *obj)
{
   obj->prev->next = obj->next;
   obj->next->prev = obj->prev;
   obj->next = obj;
   obj->prev = obj;
}


static void
ListAppend(NatPollObject *head, NatPollObject *obj)
{
   obj->prev = head->prev;
   obj->next = head;
   head->prev->next = obj;
   head->prev = obj;
}


/*
 * NatPoll_InitObject --
 *    obj: the record's header; eventFn, destroyFn: its callbacks.
 */
void
NatPoll_InitObject(NatPollObject *obj, NatPollEventFn eventFn,
                   NatPollDestroyFn destroyFn)
{
   obj->next = obj;
   obj->prev = obj;
   obj->owner = obj;
   obj->slot = -1;
   obj->eventFn = eventFn;
   obj->destroyFn = destroyFn;
   obj->closed = FALSE;
   obj->fd = -1;
   obj->queuedReady = FALSE;
   obj->readyMask = 0;
}


/*
 * NatPoll_Add --
 *    Registers obj in the next free slot, growing both arrays when full.
 *    Returns 0, or -1 when an array cannot grow (capacity unchanged).
 */
int
NatPoll_Add(NatPollObject *obj)
{
   if (natPollCount == natPollCapacity) {
      int newCap = natPollCapacity ? natPollCapacity * 2 : 16;
      struct pollfd *fds;
      NatPollObject **objs;

      fds = (struct pollfd *)realloc(natPollFds, newCap * sizeof *fds);
      if (fds == NULL) {
         return -1;
      }
      natPollFds = fds;
      objs = (NatPollObject **)realloc(natPollObjs, newCap * sizeof *objs);
      if (objs == NULL) {
         return -1;
      }
      natPollObjs = objs;
      natPollCapacity = newCap;
   }
   natPollFds[natPollCount].fd = obj->fd;
   natPollFds[natPollCount].events = 0;
   natPollFds[natPollCount].revents = 0;
   natPollObjs[natPollCount] = obj;
   obj->slot = natPollCount;
   natPollCount++;
   ListUnlink(obj);
   ListAppend(&activeList, obj);
   return 0;
}


/*
 * NatPoll_UpdateReady --
 *    queued = requested events of obj's slot meet its ready mask; keeps the
 *    queued-ready count in step.
 */
void
NatPoll_UpdateReady(NatPollObject *obj)
{
   Bool queued = obj->slot >= 0 &&
                 (natPollFds[obj->slot].events & obj->readyMask) != 0;

   if (queued && !obj->queuedReady) {
      natPollQueuedReady++;
   } else if (!queued && obj->queuedReady) {
      natPollQueuedReady--;
   }
   obj->queuedReady = queued;
}


void
NatPoll_SetEvents(NatPollObject *obj, short events)
{
   if (obj->slot >= 0) {
      natPollFds[obj->slot].events = events;
   }
   NatPoll_UpdateReady(obj);
}


short
NatPoll_GetEvents(const NatPollObject *obj)
{
   return obj->slot >= 0 ? natPollFds[obj->slot].events : 0;
}


/*
 * NatPoll_Close --
 *    Marks obj closed and appends it to the closed list. A second close
 *    leaves it where it is.
 */
void
NatPoll_Close(NatPollObject *obj)
{
   if (obj->closed) {
      return;
   }
   obj->closed = TRUE;
   ListUnlink(obj);
   ListAppend(&closedList, obj);
}


void
NatPoll_SwapSlots(int a, int b)
{
   struct pollfd fd = natPollFds[a];
   NatPollObject *obj = natPollObjs[a];

   natPollFds[a] = natPollFds[b];
   natPollObjs[a] = natPollObjs[b];
   natPollFds[b] = fd;
   natPollObjs[b] = obj;
   natPollObjs[a]->slot = a;
   natPollObjs[b]->slot = b;
}


/*
 * NatPoll_BuildSet --
 *    Two-ended partition: slots with requested events first. Returns their
 *    number.
 */
int
NatPoll_BuildSet(void)
{
   int lo = 0;
   int hi = natPollCount - 1;

   for (;;) {
      while (lo <= hi && natPollFds[lo].events != 0) {
         lo++;
      }
      while (hi > lo && natPollFds[hi].events == 0) {
         hi--;
      }
      if (lo >= hi) {
         break;
      }
      NatPoll_SwapSlots(lo, hi);
      lo++;
      hi--;
   }
   return lo;
}


/*
 * NatPoll_Dispatch --
 *    n: poll's result; polled: slots handed to poll. Calls the callback of
 *    every slot with returned events (the ready mask of queued objects is
 *    added first), then destroys what was closed during the pass.
 *    Callbacks may add objects (new slots land beyond the polled ones and
 *    the arrays may move), so the arrays are re-read on every step.
 */
void
NatPoll_Dispatch(int n, int polled)
{
   unsigned expected = (unsigned)n + (unsigned)natPollQueuedReady;
   unsigned served = 0;
   int i;

   if (expected == 0) {
      return;
   }
   for (i = 0; i < polled && served < expected; i++) {
      NatPollObject *obj = natPollObjs[i];
      short fromPoll = natPollFds[i].revents;

      if (obj->queuedReady) {
         natPollFds[i].revents |= obj->readyMask;
         served++;
      }
      if (fromPoll != 0) {
         served++;
      }
      if (natPollFds[i].revents != 0) {
         obj->eventFn(obj, &natPollFds[i]);
      }
   }
   if (served < expected) {
      fprintf(stderr, "Poll error, %u active fds were not found in array\n",
              expected - served);
   }
   NatPoll_ReapClosed();
}


void
NatPoll_RemoveSlot(int slot)
{
   int last = natPollCount - 1;

   if (slot != last) {
      natPollFds[slot] = natPollFds[last];
      natPollObjs[slot] = natPollObjs[last];
      natPollObjs[slot]->slot = slot;
   }
   natPollCount--;
}


/*
 * NatPoll_Destroy --
 *    Unlinks obj, frees its slot, drops its readiness and calls its
 *    destructor (which frees obj).
 */
void
NatPoll_Destroy(NatPollObject *obj)
{
   ListUnlink(obj);
   if (obj->slot >= 0) {
      NatPoll_RemoveSlot(obj->slot);
      obj->slot = -1;
   }
   obj->readyMask = 0;
   if (obj->queuedReady) {
      obj->queuedReady = FALSE;
      natPollQueuedReady--;
   }
   obj->destroyFn(obj);
}


void
NatPoll_ReapClosed(void)
{
   while (closedList.next != &closedList) {
      NatPoll_Destroy(closedList.next);
   }
}


void
NatPoll_CloseAll(void)
{
   while (activeList.next != &activeList) {
      NatPoll_Close(activeList.next);
   }
   NatPoll_ReapClosed();
}


Bool
NatPoll_AnyReady(void)
{
   return natPollQueuedReady > 0;
}


int
NatSock_SetNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);

   if (flags < 0) {
      return -1;
   }
   return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}


int
NatSock_GetName(int sock, struct sockaddr_in *addr)
{
   socklen_t len = sizeof *addr;

   if (getsockname(sock, (struct sockaddr *)addr, &len) < 0) {
      memset(addr, 0, sizeof *addr);
      addr->sin_family = AF_UNSPEC;
      return -1;
   }
   return 0;
}
