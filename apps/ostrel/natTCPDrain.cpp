/* natTCPDrain.cpp --
 *    The host socket of a connection that ends with a reset while guest
 *    bytes the daemon acknowledged still wait for it: they are written as
 *    the socket drains, and the reset goes out only once the host's peer
 *    has taken them all (or the time limit is up), so the reset cannot
 *    discard them on the way.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <linux/sockios.h>

#include "natTCP.h"

/* The first and the longest wait between looks at the send queue. */
#define DRAIN_CHECK_FIRST_USEC 1000
#define DRAIN_CHECK_MAX_USEC   64000

typedef struct NatTCPDrain {
   NatPollObject poll;
   struct NatTCPDrain *next;
   struct NatTCPDrain *prev;
   NatTCPSegList q;         /* what is left to write, the FIN last */
   NatTimer checkTimer;     /* all written: the send queue looked at */
   NatTimer limitTimer;     /* reset by then whatever is left */
   int64 checkUsec;
   int64 grown;             /* the connection's share of the grow pool */
} NatTCPDrain;

int natTCPDrainCount;
static NatTCPDrain drainHead = { {}, &drainHead, &drainHead, {}, {}, {}, 0, 0 };


/* Closes with a reset and queues the record for destruction. */
static void
Finish(NatTCPDrain *d)
{
   NatTimer_Cancel(&d->checkTimer);
   NatTimer_Cancel(&d->limitTimer);
   NatPoll_Close(&d->poll);
}


static void
Destroy(NatPollObject *obj)
{
   NatTCPDrain *d = (NatTCPDrain *)obj->owner;

   d->prev->next = d->next;
   d->next->prev = d->prev;
   natTCPDrainCount--;
   natTCPGrowPool += d->grown;
   if (obj->fd >= 0) {
      struct linger abort = { 1, 0 };

      setsockopt(obj->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      close(obj->fd);
   }
   while (d->q.first != NULL) {
      NatTCP_FreeSegment(d->q.first);
   }
   NatTimer_Cancel(&d->checkTimer);
   NatTimer_Cancel(&d->limitTimer);
   free(d);
}


/* Everything written: the reset waits until the peer acknowledged it. */
static void
CheckSent(NatTCPDrain *d)
{
   int unsent = 0;

   if (ioctl(d->poll.fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
      Finish(d);
      return;
   }
   NatTCP_ArmTimer(&d->checkTimer, d->checkUsec);
   if (d->checkUsec < DRAIN_CHECK_MAX_USEC) {
      d->checkUsec *= 2;
   }
}


static void
CheckTimer(NatTimer *timer, void *data)
{
   (void)timer;
   CheckSent((NatTCPDrain *)data);
}


static void
LimitTimer(NatTimer *timer, void *data)
{
   (void)timer;
   Finish((NatTCPDrain *)data);
}


/* Writes what the socket takes; a socket that fails ends it at once. */
static void
Write(NatTCPDrain *d)
{
   NatTCPSegment *seg;

   while ((seg = d->q.first) != NULL) {
      struct iovec iov[64];
      struct msghdr msg;
      ssize_t n;
      size_t count = 0;

      for (NatTCPSegment *s = seg; s != NULL && count < ARRAYSIZE(iov);
           s = s->next) {
         if (s->len > (int)s->word) {
            iov[count].iov_base = s->bytes + s->word;
            iov[count].iov_len = (size_t)(s->len - (int)s->word);
            count++;
         }
      }
      if (count > 0) {
         memset(&msg, 0, sizeof msg);
         msg.msg_iov = iov;
         msg.msg_iovlen = count;
         n = sendmsg(d->poll.fd, &msg, MSG_NOSIGNAL);
         if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            NatPoll_SetEvents(&d->poll, POLLOUT);
            return;
         }
         if (n <= 0) {
            Finish(d);
            return;
         }
      } else {
         n = 0;
      }
      while ((seg = d->q.first) != NULL) {
         int left = seg->len - (int)seg->word;
         int take = (ssize_t)left < n ? left : (int)n;

         seg->word += (uint32)take;
         n -= take;
         if ((int)seg->word < seg->len) {
            break;
         }
         if (seg->fin) {
            shutdown(d->poll.fd, SHUT_WR);
         }
         NatTCP_FreeSegment(seg);
         if (n == 0 && count > 0) {
            break;
         }
      }
   }
   NatPoll_SetEvents(&d->poll, 0);
   CheckSent(d);
}


static void
SocketEvent(NatPollObject *obj, struct pollfd *pfd)
{
   NatTCPDrain *d = (NatTCPDrain *)obj->owner;

   if (obj->closed) {
      return;
   }
   if ((pfd->revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      Finish(d);
   } else if ((pfd->revents & POLLOUT) != 0) {
      Write(d);
   }
}


Bool
NatTCP_DrainHostSocket(NatTCPConn *c)
{
   NatTCPDrain *d;
   NatTCPSegment *seg;

   if (c->poll.fd < 0 || c->rcv.writeQ.first == NULL ||
       natTCPDrainCount >= NAT_TCP_MAX_DRAINS) {
      return FALSE;
   }
   d = (NatTCPDrain *)calloc(1, sizeof *d);
   if (d == NULL) {
      return FALSE;
   }
   NatPoll_InitObject(&d->poll, SocketEvent, Destroy);
   d->poll.owner = d;
   d->poll.fd = c->poll.fd;
   if (NatPoll_Add(&d->poll) != 0) {
      free(d);
      return FALSE;
   }
   /* The connection lets go of the descriptor; its close leaves it be. */
   NatPoll_SetEvents(&c->poll, 0);
   NatPoll_ForgetFd(&c->poll);
   c->poll.fd = -1;
   d->grown = c->grown;
   c->grown = 0;
   d->q = c->rcv.writeQ;
   c->rcv.writeQ.first = c->rcv.writeQ.last = NULL;
   for (seg = d->q.first; seg != NULL; seg = seg->next) {
      seg->owner = &d->q;
   }
   d->next = &drainHead;
   d->prev = drainHead.prev;
   drainHead.prev->next = d;
   drainHead.prev = d;
   natTCPDrainCount++;
   NatTimer_Init(&d->checkTimer, CheckTimer, d);
   NatTimer_Init(&d->limitTimer, LimitTimer, d);
   NatTimer_AddIn(&d->limitTimer, NAT_TCP_DRAIN_SECS);
   d->checkUsec = DRAIN_CHECK_FIRST_USEC;
   Write(d);
   return TRUE;
}


void
NatTCP_FreeDrains(void)
{
   for (NatTCPDrain *d = drainHead.next; d != &drainHead; d = d->next) {
      Finish(d);
   }
}
