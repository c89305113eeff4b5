/* natPoll.cpp --
 *    The poll set: parallel slot arrays, the active and closed lists, the
 *    partition that keeps idle slots out of poll(), deferred destruction,
 *    and the wait of a loop turn.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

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

/*
 * The wait of a turn asks a level-triggered epoll set, kept in step with
 * the slots that poll() would be given, instead of poll() itself: poll()
 * would look at every one of (say) 1024 idle UDP sockets on every turn.
 * What the epoll set holds for the object in slot i is watched[i]
 * (fd -1: nothing); watchedByFd finds the object an event belongs to,
 * and the key in the event tells a live registration from one left over
 * in the kernel (a file kept open by a forked child after the daemon
 * closed its descriptor).
 */
typedef struct NatPollWatch {
   int fd;
   short events;
   uint32 key;
} NatPollWatch;

static NatPollWatch *watched;
static NatPollObject **watchedByFd;
static int watchedByFdSize;
static int epollFd = -1;
static uint32 nextWatchKey;
static struct epoll_event *epollEvents;
static int epollEventsSize;

static_assert(POLLIN == EPOLLIN && POLLPRI == EPOLLPRI &&
              POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
              POLLHUP == EPOLLHUP, "poll and epoll bits differ");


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
      NatPollWatch *w = (NatPollWatch *)realloc(watched, newCap * sizeof *w);
      if (w == NULL) {
         return -1;
      }
      watched = w;
      natPollCapacity = newCap;
   }
   natPollFds[natPollCount].fd = obj->fd;
   natPollFds[natPollCount].events = 0;
   natPollFds[natPollCount].revents = 0;
   natPollObjs[natPollCount] = obj;
   watched[natPollCount].fd = -1;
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
   NatPollWatch w = watched[a];

   natPollFds[a] = natPollFds[b];
   natPollObjs[a] = natPollObjs[b];
   watched[a] = watched[b];
   natPollFds[b] = fd;
   natPollObjs[b] = obj;
   watched[b] = w;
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


/* The epoll set lets go of the object in slot (its descriptor is still
 * open, so the removal reaches the right file). */
static void
Unwatch(int slot)
{
   NatPollWatch *w = &watched[slot];

   if (w->fd < 0) {
      return;
   }
   /* Only this object's registration is ever on that number. */
   if (w->fd < watchedByFdSize && watchedByFd[w->fd] == natPollObjs[slot]) {
      if (epollFd >= 0) {
         epoll_ctl(epollFd, EPOLL_CTL_DEL, w->fd, NULL);
      }
      watchedByFd[w->fd] = NULL;
   }
   w->fd = -1;
}


void
NatPoll_ForgetFd(NatPollObject *obj)
{
   if (obj->slot >= 0) {
      Unwatch(obj->slot);
      natPollFds[obj->slot].fd = -1;
   }
}


void
NatPoll_RemoveSlot(int slot)
{
   int last = natPollCount - 1;

   Unwatch(slot);
   if (slot != last) {
      natPollFds[slot] = natPollFds[last];
      natPollObjs[slot] = natPollObjs[last];
      watched[slot] = watched[last];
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


/* Drops the epoll set and every record of it; the next turn builds a new
 * one. */
static void
ResetWatches(void)
{
   for (int i = 0; i < natPollCount; i++) {
      watched[i].fd = -1;
   }
   if (watchedByFd != NULL) {
      memset(watchedByFd, 0, (size_t)watchedByFdSize * sizeof *watchedByFd);
   }
   if (epollFd >= 0) {
      close(epollFd);
      epollFd = -1;
   }
}


/* Room for fd in watchedByFd. FALSE when out of memory. */
static Bool
GrowFdTable(int fd)
{
   int size = watchedByFdSize ? watchedByFdSize : 256;
   NatPollObject **table;

   if (fd < watchedByFdSize) {
      return TRUE;
   }
   while (size <= fd) {
      size *= 2;
   }
   table = (NatPollObject **)realloc(watchedByFd, (size_t)size * sizeof *table);
   if (table == NULL) {
      return FALSE;
   }
   memset(table + watchedByFdSize, 0,
          (size_t)(size - watchedByFdSize) * sizeof *table);
   watchedByFd = table;
   watchedByFdSize = size;
   return TRUE;
}


/*
 * Watch --
 *    Brings the epoll set in step with slot: its descriptor and requested
 *    events when the slot is among the polled ones, nothing else. FALSE
 *    when the set cannot hold it (a descriptor epoll refuses or that is
 *    not open, the same descriptor twice, no memory).
 */
static Bool
Watch(int slot, Bool inSet)
{
   NatPollWatch *w = &watched[slot];
   int fd = natPollFds[slot].fd;
   short want = inSet && fd >= 0 ? natPollFds[slot].events : 0;
   struct epoll_event ev;

   if (w->fd == fd && w->events == want) {
      return TRUE;
   }
   if (w->fd >= 0 && (w->fd != fd || want == 0)) {
      /* Idle slots leave the set: epoll would still report errors and
       * hang-ups that poll() never sees for them. */
      Unwatch(slot);
   }
   if (want == 0) {
      return TRUE;
   }
   memset(&ev, 0, sizeof ev);
   ev.events = (uint32)(unsigned short)want;
   if (w->fd == fd) {
      ev.data.u64 = (uint64)w->key << 32 | (uint32)fd;
      if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) != 0) {
         return FALSE;
      }
      w->events = want;
      return TRUE;
   }
   if (!GrowFdTable(fd) || watchedByFd[fd] != NULL) {
      return FALSE;
   }
   ev.data.u64 = (uint64)nextWatchKey << 32 | (uint32)fd;
   if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      return FALSE;
   }
   w->fd = fd;
   w->events = want;
   w->key = nextWatchKey++;
   watchedByFd[fd] = natPollObjs[slot];
   return TRUE;
}


/* The epoll set in step with the slots; FALSE when it cannot be. */
static Bool
SyncWatches(int polled)
{
   if (epollFd < 0) {
      epollFd = epoll_create1(EPOLL_CLOEXEC);
      if (epollFd < 0) {
         return FALSE;
      }
   }
   if (epollEventsSize < natPollCount) {
      struct epoll_event *events = (struct epoll_event *)
         realloc(epollEvents, (size_t)natPollCapacity * sizeof *events);

      if (events == NULL) {
         return FALSE;
      }
      epollEvents = events;
      epollEventsSize = natPollCapacity;
   }
   for (int i = 0; i < natPollCount; i++) {
      if (!Watch(i, i < polled)) {
         return FALSE;
      }
   }
   return TRUE;
}


/*
 * NatPoll_Wait --
 *    polled: the slots BuildSet returned; timeout: poll()'s, in ms.
 *    Returns what poll() would, with the same revents in those slots.
 *    Slots are served in their order by Dispatch either way.
 */
int
NatPoll_Wait(int polled, int timeout)
{
   int n;
   int ready = 0;

   if (!SyncWatches(polled)) {
      return poll(natPollFds, (nfds_t)polled, timeout);
   }
   for (int i = 0; i < polled; i++) {
      natPollFds[i].revents = 0;
   }
   n = epoll_wait(epollFd, epollEvents, epollEventsSize > 0 ? epollEventsSize
                                                            : 1, timeout);
   if (n < 0) {
      return n;
   }
   for (int i = 0; i < n; i++) {
      int fd = (int)(uint32)epollEvents[i].data.u64;
      uint32 key = (uint32)(epollEvents[i].data.u64 >> 32);
      NatPollObject *obj = fd >= 0 && fd < watchedByFdSize ? watchedByFd[fd]
                                                           : NULL;
      int slot = obj != NULL ? obj->slot : -1;
      struct pollfd *pfd;

      if (slot < 0 || watched[slot].fd != fd || watched[slot].key != key) {
         /* A registration the daemon no longer knows: start afresh and
          * let poll() tell what is ready now. */
         ResetWatches();
         return poll(natPollFds, (nfds_t)polled, 0);
      }
      if (slot >= polled) {
         continue;
      }
      pfd = &natPollFds[slot];
      if (pfd->revents == 0) {
         pfd->revents = (short)(epollEvents[i].events &
                                (uint32)(unsigned short)(pfd->events |
                                                         POLLERR | POLLHUP));
         if (pfd->revents != 0) {
            ready++;
         }
      }
   }
   return ready;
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
