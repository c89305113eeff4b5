/* natTCPData.cpp --
 *    TCP NAT data transfer: guest payload trimmed to the window,
 *    reassembled and written to the host socket; the host socket read
 *    into the send ring within the guest's window; the socket's poll
 *    callback.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "natTCP.h"


SkBuff *natTCPInputFrame;


/*
 * Segment nodes and lists.
 */

NatTCPSegment *
NatTCP_NewSegment(const uint8 *bytes, int count, int len, int fin)
{
   NatTCPSegment *seg;

   if (len <= 0) {
      return NULL;
   }
   seg = (NatTCPSegment *)calloc(1, sizeof *seg);
   if (seg == NULL) {
      return NULL;
   }
   seg->bytes = (uint8 *)malloc((size_t)len);
   if (seg->bytes == NULL) {
      free(seg);
      return NULL;
   }
   if (count > 0) {
      memcpy(seg->bytes, bytes, (size_t)count);
   }
   seg->len = len;
   seg->fin = fin;
   return seg;
}


static void
ListInsertBefore(NatTCPSegList *list, NatTCPSegment *at, NatTCPSegment *seg)
{
   seg->owner = list;
   seg->next = at;
   seg->prev = at != NULL ? at->prev : list->last;
   if (seg->prev != NULL) {
      seg->prev->next = seg;
   } else {
      list->first = seg;
   }
   if (at != NULL) {
      at->prev = seg;
   } else {
      list->last = seg;
   }
}


static void
ListUnlink(NatTCPSegment *seg)
{
   NatTCPSegList *list = (NatTCPSegList *)seg->owner;

   if (list == NULL) {
      return;
   }
   if (seg->prev != NULL) {
      seg->prev->next = seg->next;
   } else {
      list->first = seg->next;
   }
   if (seg->next != NULL) {
      seg->next->prev = seg->prev;
   } else {
      list->last = seg->prev;
   }
   seg->next = seg->prev = NULL;
   seg->owner = NULL;
}


void
NatTCP_FreeSegment(NatTCPSegment *seg)
{
   ListUnlink(seg);
   if (seg->frame != NULL) {
      SkBuff_Free(seg->frame);
   } else {
      free(seg->bytes);
   }
   free(seg);
}


/*
 * Receive side.
 */

int
NatTCP_TrimSegment(uint32 winStart, uint32 winEnd, uint32 segStart,
                   uint32 segEnd, uint32 *head, uint32 *tail)
{
   if ((int32)(segEnd - winStart) <= 0) {
      return 1;
   }
   if ((int32)(segStart - winEnd) >= 0) {
      return -1;
   }
   *head = (int32)(winStart - segStart) > 0 ? winStart - segStart : 0;
   *tail = (int32)(segEnd - winEnd) > 0 ? segEnd - winEnd : 0;
   return 0;
}


void
NatTCP_Deliver(NatTCPConn *c, NatTCPRcv *rcv, NatTCPSegment *seg)
{
   rcv->nxt += (uint32)seg->len;
   if (seg->fin) {
      switch (c->state) {
      case NAT_TCPS_ESTABLISHED:
         c->state = NAT_TCPS_CLOSE_WAIT;
         break;
      case NAT_TCPS_FIN_WAIT_1:
         c->state = NAT_TCPS_CLOSING;
         break;
      case NAT_TCPS_FIN_WAIT_2:
         NatTCP_EnterTimeWait(c);
         break;
      default:
         break;
      }
      seg->len--;
   }
   seg->consumed = seg->len;
   c->guestDataHook(c, seg);
   if (seg->len > 0 || seg->fin) {
      seg->word = 0;
      ListInsertBefore(&rcv->writeQ, NULL, seg);
   } else {
      /* A helper holds all of it: the guest's window reopens now. */
      rcv->edge += (uint32)seg->consumed;
      NatTCP_FreeSegment(seg);
   }
}


/*
 * Out-of-order units. Everything held lies inside the receive window,
 * which is no longer than the span, so a unit's place is its sequence
 * number modulo the span; a bit a unit says whether it is held.
 */

#define OOO_MASK(ooo) ((ooo)->span - 1)

void
NatTCP_FreeOoo(NatTCPOoo *ooo)
{
   free(ooo->bytes);
   free(ooo->map);
   memset(ooo, 0, sizeof *ooo);
}


static Bool
OooHas(const NatTCPOoo *ooo, uint32 seq)
{
   uint32 i = seq & OOO_MASK(ooo);

   return (ooo->map[i / 64] >> (i % 64)) & 1;
}


/* Clears the bits of units [seq, seq + n) (n < the span); returns how
 * many were set. A word at a time. */
static uint32
OooClear(NatTCPOoo *ooo, uint32 seq, uint32 n)
{
   uint32 cleared = 0;

   while (n > 0) {
      uint32 i = seq & OOO_MASK(ooo);
      uint32 bit = i % 64;
      uint32 k = 64 - bit < n ? 64 - bit : n;
      uint64 mask = (k == 64 ? ~(uint64)0 : (((uint64)1 << k) - 1)) << bit;
      uint64 *w = &ooo->map[i / 64];

      cleared += (uint32)__builtin_popcountll(*w & mask);
      *w &= ~mask;
      seq += k;
      n -= k;
   }
   return cleared;
}


/* How many units from seq on are held in a row (at most max). */
static uint32
OooRun(const NatTCPOoo *ooo, uint32 seq, uint32 max)
{
   uint32 run = 0;

   while (run < max) {
      uint32 i = (seq + run) & OOO_MASK(ooo);
      uint32 bit = i % 64;
      uint64 w = ~(ooo->map[i / 64] >> bit);
      /* Units left in this word from bit on. */
      uint32 inWord = 64 - bit;
      uint32 ones = w == 0 ? inWord : (uint32)__builtin_ctzll(w);

      if (ones > inWord) {
         ones = inWord;
      }
      run += ones;
      if (ones < inWord) {
         break;
      }
   }
   return run < max ? run : max;
}


/*
 * HoldOutOfOrder --
 *    count bytes at seq, beyond RCV.NXT and inside the window; with fin,
 *    a FIN behind them. Units already held keep their bytes. FALSE when
 *    out of memory.
 */
static Bool
HoldOutOfOrder(NatTCPRcv *rcv, uint32 seq, const uint8 *bytes, int count,
               int fin)
{
   NatTCPOoo *ooo = &rcv->ooo;

   if (ooo->map == NULL) {
      /* The window does not grow while this is held. */
      ooo->span = NAT_TCP_OOO_SPAN;
      while (ooo->span < rcv->wnd) {
         ooo->span *= 2;
      }
      ooo->bytes = (uint8 *)malloc(ooo->span);
      ooo->map = (uint64 *)calloc(ooo->span / 64, sizeof *ooo->map);
      if (ooo->bytes == NULL || ooo->map == NULL) {
         NatTCP_FreeOoo(ooo);
         return FALSE;
      }
   }
   /* Nothing is held past a FIN. */
   if (ooo->fin && (int32)(seq + (uint32)count - ooo->finSeq) > 0) {
      if ((int32)(seq - ooo->finSeq) >= 0) {
         return TRUE;
      }
      count = (int)(ooo->finSeq - seq);
      fin = 0;
   }
   for (int k = 0; k < count; k++) {
      uint32 i = (seq + (uint32)k) & OOO_MASK(ooo);
      uint64 bit = (uint64)1 << (i % 64);

      if (!(ooo->map[i / 64] & bit)) {
         ooo->map[i / 64] |= bit;
         ooo->bytes[i] = bytes[k];
         ooo->held++;
      }
   }
   if (fin && !ooo->fin) {
      ooo->fin = 1;
      ooo->finSeq = seq + (uint32)count;
   }
   return TRUE;
}


/*
 * NextInOrder --
 *    Once RCV.NXT has moved: the held units from it on as one new
 *    segment (with the held FIN when it follows them), or NULL. Units
 *    now behind RCV.NXT were cleared by the caller.
 */
static NatTCPSegment *
NextInOrder(NatTCPRcv *rcv)
{
   NatTCPOoo *ooo = &rcv->ooo;
   NatTCPSegment *seg;
   uint32 run, first;
   int fin;

   if (ooo->map == NULL) {
      return NULL;
   }
   run = ooo->held > 0 && OooHas(ooo, rcv->nxt) ?
         OooRun(ooo, rcv->nxt, ooo->held) : 0;
   fin = ooo->fin && ooo->finSeq == rcv->nxt + run;
   if (run == 0 && !fin) {
      return NULL;
   }
   seg = NatTCP_NewSegment(NULL, 0, (int)run + (fin ? 1 : 0), fin);
   if (seg == NULL) {
      return NULL;
   }
   first = rcv->nxt & OOO_MASK(ooo);
   if (first + run <= ooo->span) {
      memcpy(seg->bytes, ooo->bytes + first, run);
   } else {
      uint32 head = ooo->span - first;

      memcpy(seg->bytes, ooo->bytes + first, head);
      memcpy(seg->bytes + head, ooo->bytes, run - head);
   }
   ooo->held -= OooClear(ooo, rcv->nxt, run);
   if (fin) {
      ooo->fin = 0;
   }
   if (ooo->held == 0 && !ooo->fin) {
      NatTCP_FreeOoo(ooo);
   }
   return seg;
}


/* Forgets held units that in-order data [seq, seq + n) has covered. */
static void
OooCovered(NatTCPRcv *rcv, uint32 seq, uint32 n)
{
   NatTCPOoo *ooo = &rcv->ooo;

   if (ooo->map != NULL && ooo->held > 0) {
      ooo->held -= OooClear(ooo, seq, n < ooo->span ? n : ooo->span);
   }
}


/*
 * SharedSegment --
 *    A segment of len payload bytes at bytes (units with the FIN) that
 *    keeps them in the frame they came in, or NULL when they are to be
 *    copied: not in the frame, a helper that may rewrite them in place or
 *    grow them, or a frame buffer more than twice their size (what a
 *    connection holds stays within twice its window).
 */
static NatTCPSegment *
SharedSegment(NatTCPConn *c, const uint8 *bytes, int len, int units, int fin)
{
   SkBuff *frame = natTCPInputFrame;
   NatTCPSegment *seg;

   if (frame == NULL || len <= 0 || c->guestDataHook != NatTCP_NoGuestData ||
       bytes < frame->data || bytes + len > frame->tail ||
       (size_t)len * 2 < (size_t)frame->capacity) {
      return NULL;
   }
   seg = (NatTCPSegment *)calloc(1, sizeof *seg);
   if (seg == NULL) {
      return NULL;
   }
   seg->bytes = (uint8 *)bytes;
   seg->frame = frame;
   frame->refCount++;
   seg->len = units;
   seg->fin = fin;
   return seg;
}


/*
 * NatTCP_Receive --
 *    rcv: the connection's receive side; seq, len, bytes: the payload;
 *    fin: the segment's FIN flag.
 */
void
NatTCP_Receive(NatTCPRcv *rcv, uint32 seq, int len, const uint8 *bytes,
               NatTCPConn *c, int fin)
{
   int units = len + (fin ? 1 : 0);
   uint32 head, tail;

   if (NatTCP_TrimSegment(rcv->nxt, rcv->edge, seq, seq + (uint32)units,
                          &head, &tail) != 0) {
      return;
   }
   seq += head;
   units -= (int)head;
   if ((int)head >= len) {
      bytes += len;
      len = 0;
   } else {
      bytes += head;
      len -= (int)head;
   }
   if (tail > 0) {
      fin = 0;
      units -= (int)tail;
      if (len > units) {
         len = units;
      }
   }
   if (units <= 0) {
      return;
   }
   if (seq != rcv->nxt) {
      /* Not taken when out of memory: the guest sends it again. */
      HoldOutOfOrder(rcv, seq, bytes, len, fin && len == units - 1);
      return;
   }
   NatTCPSegment *seg = SharedSegment(c, bytes, len, units, fin);

   if (seg == NULL) {
      seg = NatTCP_NewSegment(bytes, len, units, fin);
   }
   if (seg == NULL) {
      /* Not taken: RCV.NXT stays, so the guest sends it again. */
      return;
   }
   OooCovered(rcv, seq, (uint32)len);
   NatTCP_Deliver(c, rcv, seg);
   while (!c->poll.closed && (seg = NextInOrder(rcv)) != NULL) {
      NatTCP_Deliver(c, rcv, seg);
   }
   /* Written at the end of the turn, with whatever else it brings; armed
    * before the acknowledgement timer, so it runs first. */
   if (!c->poll.closed && !NatTimer_IsPending(&c->writeTimer) &&
       (NatPoll_GetEvents(&c->poll) & POLLOUT) == 0) {
      NatTCP_ArmTimer(&c->writeTimer, 0);
   }
}


/*
 * Writing to the host socket.
 */

/* n more bytes of seg written: the guest's window reopens by the guest
 * bytes they stand for (a helper's rewrite changes the length), all of
 * them once the segment is done. */
static void
Written(NatTCPRcv *rcv, NatTCPSegment *seg, int n)
{
   int before = (int)seg->word < seg->consumed ? (int)seg->word :
                                                 seg->consumed;
   int after;

   seg->word += (uint32)n;
   after = (int)seg->word >= seg->len ? seg->consumed :
           (int)seg->word < seg->consumed ? (int)seg->word : seg->consumed;
   rcv->edge += (uint32)(after - before);
}


/*
 * WriteQueued --
 *    Writes from the first queued segment on: through the write hook one
 *    segment at a time, or, with the plain socket hook, as many segments
 *    as one sendmsg takes (one pass through the host's stack for all).
 */
static ssize_t
WriteQueued(NatTCPRcv *rcv, NatTCPConn *c)
{
   NatTCPSegment *seg = rcv->writeQ.first;
   struct iovec iov[64];
   struct msghdr msg;
   int n = 0;

   if (c->writeHook != NatTCP_WriteSocket) {
      return c->writeHook(c, seg->bytes + seg->word,
                          seg->len - (int)seg->word);
   }
   for (; seg != NULL && n < (int)ARRAYSIZE(iov); seg = seg->next) {
      if (seg->len > (int)seg->word) {
         iov[n].iov_base = seg->bytes + seg->word;
         iov[n].iov_len = (size_t)(seg->len - (int)seg->word);
         n++;
      }
   }
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = iov;
   msg.msg_iovlen = (size_t)n;
   /* A peer gone away must not kill the daemon with SIGPIPE. */
   return sendmsg(c->poll.fd, &msg, MSG_NOSIGNAL);
}


int
NatTCP_FlushToSocket(NatTCPRcv *rcv, NatTCPConn *c)
{
   NatTCPSegment *seg;

   while ((seg = rcv->writeQ.first) != NULL) {
      if (seg->len > (int)seg->word) {
         ssize_t n = WriteQueued(rcv, c);

         if (n == 0) {
            return 2;
         }
         if (n < 0) {
            return errno == EINTR || errno == EAGAIN ? 1 : (int)n;
         }
         c->lastActive = NatTimer_Now.sec;
         /* Spread over the segments it covered; the last may be cut. */
         while ((seg = rcv->writeQ.first) != NULL) {
            int left = seg->len - (int)seg->word;
            int take = (ssize_t)left < n ? left : (int)n;

            Written(rcv, seg, take);
            n -= take;
            if ((int)seg->word < seg->len) {
               return 1;
            }
            if (seg->fin) {
               c->shutdownHook(c, SHUT_WR);
            }
            NatTCP_FreeSegment(seg);
            if (n == 0) {
               break;
            }
         }
         continue;
      }
      Written(rcv, seg, 0);   /* a FIN alone, or all rewritten away */
      if (seg->fin) {
         c->shutdownHook(c, SHUT_WR);
      }
      NatTCP_FreeSegment(seg);
   }
   return 0;
}


int64 natTCPGrowPool = NAT_TCP_GROW_POOL;


/* Doubles a scaled window or ring maximum *size (at most the grown one)
 * when the pool has cost bytes for each byte it adds. The bytes added. */
static int
Grow(NatTCPConn *c, int *size, int cost)
{
   int add = *size * 2 > NAT_TCP_WINDOW_GROWN ? NAT_TCP_WINDOW_GROWN - *size :
                                                *size;

   if (c->helper != NULL || *size < NAT_TCP_WINDOW_SCALED || add <= 0 ||
       natTCPGrowPool < (int64)add * cost) {
      return 0;
   }
   natTCPGrowPool -= (int64)add * cost;
   c->grown += (int64)add * cost;
   *size += add;
   return add;
}


/* The guest still sends: its FIN is not in yet. */
static Bool
GuestMaySend(const NatTCPConn *c)
{
   return c->state == NAT_TCPS_ESTABLISHED ||
          c->state == NAT_TCPS_FIN_WAIT_1 || c->state == NAT_TCPS_FIN_WAIT_2;
}


void
NatTCP_WriteGuestData(NatTCPConn *c)
{
   uint32 edge = c->rcv.edge;
   /* More than half the window waited: the window holds the guest back
    * more than the host does. */
   Bool full = (c->rcv.wnd - (c->rcv.edge - c->rcv.nxt)) * 2 >= c->rcv.wnd;
   int rc;

   if (c->poll.fd < 0) {
      return;
   }
   rc = NatTCP_FlushToSocket(&c->rcv, c);
   if (full && c->rcv.edge != edge && c->rcv.ooo.map == NULL) {
      int wnd = (int)c->rcv.wnd;

      c->rcv.edge += (uint32)Grow(c, &wnd, 4);
      c->rcv.wnd = (uint32)wnd;
   }
   /* The window these writes reopened goes to the guest at the turn's
    * end: a guest that filled it waits for nothing else, and would sit
    * out its persist timer. */
   if (c->rcv.edge != edge && !c->poll.closed && GuestMaySend(c) &&
       !NatTimer_IsPending(&c->ackTimer)) {
      NatTCP_ArmTimer(&c->ackTimer, 0);
   }
   if (rc == 1) {
      NatTCP_RequestEvents(c, POLLOUT);
      return;
   }
   NatTCP_UnrequestEvents(c, POLLOUT);
   /* Everything the guest sent is with the host (or never will be: the
    * close then resets it). */
   if (c->closeWhenWritten && (rc != 0 || c->rcv.writeQ.first == NULL)) {
      NatTCP_Drop(c);
   } else if (c->state == NAT_TCPS_TIME_WAIT && rc == 0) {
      NatTCP_ReleaseHostSocket(c);
   }
}


void
NatTCP_ReadTimer(NatTimer *timer, void *data)
{
   NatTCPConn *c = (NatTCPConn *)data;

   (void)timer;
   if (!c->poll.closed && (NatPoll_GetEvents(&c->poll) & POLLIN) != 0) {
      NatTCP_ReadAndSend(c);
   }
}


void
NatTCP_WriteTimer(NatTimer *timer, void *data)
{
   NatTCPConn *c = (NatTCPConn *)data;

   (void)timer;
   if (!c->poll.closed) {
      NatTCP_KickWrite(c);
   }
}


void
NatTCP_KickWrite(NatTCPConn *c)
{
   if ((NatPoll_GetEvents(&c->poll) & POLLOUT) == 0) {
      NatTCP_WriteGuestData(c);
   }
}


/*
 * Reading from the host socket.
 */

int
NatTCP_ResizeSnd(NatTCPSnd *snd, int size)
{
   uint8 *ring;

   if (size > snd->max) {
      size = snd->max;
   }
   if (size <= snd->count) {
      return -EINVAL;
   }
   if (snd->count == 0) {
      snd->start = 0;
   }
   if (snd->start + snd->count <= snd->capacity) {
      /* Not wrapped: the units keep their offsets. */
      if (snd->start + snd->count > size) {
         memmove(snd->ring, snd->ring + snd->start, (size_t)snd->count);
         snd->start = 0;
      }
      ring = (uint8 *)realloc(snd->ring, (size_t)size);
      if (ring == NULL) {
         return -ENOMEM;
      }
   } else {
      int first = snd->capacity - snd->start;

      ring = (uint8 *)malloc((size_t)size);
      if (ring == NULL) {
         return -ENOMEM;
      }
      memcpy(ring, snd->ring + snd->start, (size_t)first);
      memcpy(ring + first, snd->ring, (size_t)(snd->count - first));
      free(snd->ring);
      snd->start = 0;
   }
   snd->ring = ring;
   snd->capacity = size;
   return 0;
}


int
NatTCP_ReadSocket(NatTCPSnd *snd, NatTCPConn *c)
{
   int flags = 0;

   for (;;) {
      int32 allowed = (int32)(snd->wndEdge - snd->una);
      int space = snd->capacity - 1 - snd->count;
      int pos, room, got = 0, r;

      if (snd->count >= allowed) {
         return flags | NAT_TCP_READ_FULL;
      }
      if (space <= 0) {
         /* The guest would take more than the ring holds. */
         if (snd->capacity >= snd->max && Grow(c, &snd->max, 1) == 0) {
            return flags | NAT_TCP_READ_FULL;
         }
         if (NatTCP_ResizeSnd(snd, snd->capacity == 0 ? NAT_TCP_RING_FIRST :
                                   snd->capacity * 2) != 0) {
            return flags | NAT_TCP_READ_NOMEM;
         }
         continue;
      }
      /* The free part behind the held units: up to the ring's end, then
       * from its start. */
      pos = (snd->start + snd->count) % snd->capacity;
      room = snd->capacity - pos < space ? snd->capacity - pos : space;
      if (room > allowed - snd->count) {
         room = allowed - snd->count;
      }
      r = c->recvHook(c, snd->ring + pos, room, &got);
      if (r == 0) {
         return flags;
      }
      NatTimer_Cancel(&c->idleTimer);
      NatTimer_AddIn(&c->idleTimer, NAT_TCP_IDLE_SECS);
      c->lastActive = NatTimer_Now.sec;
      flags |= r;
      if (r & NAT_TCP_READ_EOF) {
         snd->count++;
         snd->finPending = 1;
         return flags;
      }
      if (r & NAT_TCP_READ_RESET) {
         snd->reset = 1;
         return flags;
      }
      snd->count += got;
   }
}


/*
 * Socket events.
 */

static int
SocketError(NatTCPConn *c, int *err)
{
   socklen_t len = sizeof *err;

   *err = 0;
   return getsockopt(c->poll.fd, SOL_SOCKET, SO_ERROR, err, &len);
}


void
NatTCP_SocketEvent(NatPollObject *obj, struct pollfd *pfd)
{
   NatTCPConn *c = (NatTCPConn *)obj->owner;
   short rev = pfd->revents;
   int err;

   /* Closed earlier in this dispatch pass: nothing more goes out. */
   if (c->poll.closed) {
      return;
   }
   if (rev & POLLERR) {
      if (SocketError(c, &err) == 0 && err != 0) {
         NatTCP_Abort(c);
         return;
      }
   }
   if (rev & POLLOUT) {
      if (c->state == NAT_TCPS_CONNECTING) {
         if (SocketError(c, &err) != 0 || err != 0) {
            NatTCP_Abort(c);
            return;
         }
         NatTCP_Connected(c);
      } else {
         NatTCP_WriteGuestData(c);
      }
      if (c->poll.closed) {
         return;
      }
   }
   if ((rev & POLLHUP) && !(rev & POLLIN)) {
      rev |= POLLIN;
   }
   if ((rev & POLLIN) && c->state != NAT_TCPS_CONNECTING) {
      NatTCP_ReadAndSend(c);
   }
}


void
NatTCP_ReadAndSend(NatTCPConn *c)
{
   int flags = NatTCP_ReadSocket(&c->snd, c);

   if (flags & NAT_TCP_READ_EOF) {
      c->eofSeen = 1;
   }
   if (flags & NAT_TCP_READ_RESET) {
      c->resetSeen = 1;
   }
   if (flags & (NAT_TCP_READ_EOF | NAT_TCP_READ_FULL | NAT_TCP_READ_RESET)) {
      NatTCP_UnrequestEvents(c, POLLIN);
   }
   if (flags & (NAT_TCP_READ_DATA | NAT_TCP_READ_EOF | NAT_TCP_READ_RESET)) {
      NatTCP_Output(c);
   }
}
