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

#include "natTCP.h"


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
   free(seg->bytes);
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
 * The held segment at the head of the out-of-order list once RCV.NXT has
 * moved: ones now wholly taken are freed, one taken in part loses its
 * head. NULL when the first one does not start at RCV.NXT.
 */
static NatTCPSegment *
NextInOrder(NatTCPRcv *rcv)
{
   NatTCPSegment *seg;

   while ((seg = rcv->ooo.first) != NULL) {
      uint32 behind = rcv->nxt - seg->word;

      if ((int32)behind < 0) {
         return NULL;
      }
      if (behind == 0) {
         return seg;
      }
      if ((int32)behind >= seg->len) {
         NatTCP_FreeSegment(seg);
         continue;
      }
      /* Delivered bytes overlapped it: keep only what is new. */
      memmove(seg->bytes, seg->bytes + behind, (size_t)(seg->len - (int)behind));
      seg->len -= (int)behind;
      seg->word = rcv->nxt;
      return seg;
   }
   return NULL;
}


/* Holds units [start, start + len) of a segment out of order; bytes (count
 * of them) start at start. Returns FALSE when out of memory. */
static Bool
HoldPiece(NatTCPRcv *rcv, NatTCPSegment *before, uint32 start,
          const uint8 *bytes, int count, int len, int fin)
{
   NatTCPSegment *seg = NatTCP_NewSegment(bytes, count, len, fin);

   if (seg == NULL) {
      return FALSE;
   }
   seg->word = start;
   ListInsertBefore(&rcv->ooo, before, seg);
   return TRUE;
}


/*
 * HoldOutOfOrder --
 *    Units [seq, seq + units) beyond RCV.NXT, the first count of them
 *    bytes; only the piece holding the last unit keeps the FIN. Held
 *    segments keep what they have; only new units are added. Offsets are
 *    taken from RCV.NXT: everything held lies inside the window.
 */
static void
HoldOutOfOrder(NatTCPRcv *rcv, uint32 seq, int units, const uint8 *bytes,
               int count, int fin)
{
   const uint32 s0 = seq - rcv->nxt;
   const uint32 e = s0 + (uint32)units;
   const uint32 bytesEnd = s0 + (uint32)count;
   uint32 s = s0;
   NatTCPSegment *held = rcv->ooo.first;

   /* Holds [a, b) in front of before (NULL: at the end). */
   auto piece = [&](NatTCPSegment *before, uint32 a, uint32 b) {
      uint32 be = b < bytesEnd ? b : bytesEnd;
      int n = be > a ? (int)(be - a) : 0;

      return HoldPiece(rcv, before, rcv->nxt + a, bytes + (a - s0), n,
                       (int)(b - a), fin && b == e);
   };

   for (; held != NULL && s < e; held = held->next) {
      uint32 hs = held->word - rcv->nxt;
      uint32 he = hs + (uint32)held->len;

      if (s < hs) {
         uint32 pe = e < hs ? e : hs;

         if (!piece(held, s, pe)) {
            return;
         }
         s = pe;
      }
      if (s < he) {
         s = e < he ? e : he;
      }
   }
   if (s < e) {
      piece(NULL, s, e);
   }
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
      HoldOutOfOrder(rcv, seq, units, bytes, len, fin);
      return;
   }
   NatTCPSegment *seg = NatTCP_NewSegment(bytes, len, units, fin);

   if (seg == NULL) {
      /* Not taken: RCV.NXT stays, so the guest sends it again. */
      return;
   }
   NatTCP_Deliver(c, rcv, seg);
   while (!c->poll.closed && (seg = NextInOrder(rcv)) != NULL) {
      ListUnlink(seg);
      seg->word = 0;
      NatTCP_Deliver(c, rcv, seg);
   }
   if (!c->poll.closed) {
      NatTCP_KickWrite(c);
   }
}


/*
 * Writing to the host socket.
 */

int
NatTCP_FlushToSocket(NatTCPRcv *rcv, NatTCPConn *c)
{
   NatTCPSegment *seg;

   while ((seg = rcv->writeQ.first) != NULL) {
      int left = seg->len - (int)seg->word;

      if (left > 0) {
         ssize_t n = c->writeHook(c, seg->bytes + seg->word, left);

         if (n == 0) {
            return 2;
         }
         if (n < 0) {
            return errno == EINTR || errno == EAGAIN ? 1 : (int)n;
         }
         int before = (int)seg->word < seg->consumed ? (int)seg->word :
                                                      seg->consumed;

         /* What is written reopens the guest's window, by the guest
          * bytes it stands for (a helper's rewrite changes the length). */
         seg->word += (uint32)n;
         if ((int)n < left) {
            int after = (int)seg->word < seg->consumed ? (int)seg->word :
                                                        seg->consumed;
            rcv->edge += (uint32)(after - before);
            return 1;
         }
         rcv->edge += (uint32)(seg->consumed - before);
      } else {
         rcv->edge += (uint32)seg->consumed;   /* a FIN alone */
      }
      if (seg->fin) {
         c->shutdownHook(c, SHUT_WR);
      }
      NatTCP_FreeSegment(seg);
   }
   return 0;
}


void
NatTCP_WriteGuestData(NatTCPConn *c)
{
   if (NatTCP_FlushToSocket(&c->rcv, c) == 1) {
      NatTCP_RequestEvents(c, POLLOUT);
   } else {
      NatTCP_UnrequestEvents(c, POLLOUT);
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
         if (snd->capacity >= snd->max) {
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
}
