/* natTCP.cpp --
 *    TCP NAT connections: records and their list, creation of outbound and
 *    forwarded connections, the guest's segments through the states, and
 *    acknowledgement processing with the TIME-WAIT and idle timers.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nat.h"
#include "natConfig.h"
#include "natFTP.h"
#include "natPPTP.h"
#include "natTCP.h"

int natTCPConnCount;
int natTCPMaxConns = NAT_TCP_MAX_CONNS;
int natTCPEvictions;
/* Records dropped but not yet destroyed: they no longer count against
 * the cap. */
static int droppedCount;
int natTCPPrivPort = 1024;

/* The connection list: circular, with a static head; new records at the
 * tail. */
static NatTCPConn connHead;
/* Every record also sits in the bucket of its four-tuple: a guest segment
 * finds its connection without a walk over all of them. */
static NatTCPConn *connHash[NAT_TCP_HASH_SIZE];


static NatTCPConn **
Bucket(uint32 guestAddr, uint16 guestPort, uint32 outsideAddr,
       uint16 outsidePort)
{
   uint32 h = guestAddr * 0x9E3779B1u;

   h ^= outsideAddr * 0x85EBCA77u;
   h ^= ((uint32)guestPort << 16 | outsidePort) * 0xC2B2AE3Du;
   h ^= h >> 15;
   return &connHash[h & (NAT_TCP_HASH_SIZE - 1)];
}


/* The head, linked to itself before the first use. */
static NatTCPConn *
Head(void)
{
   if (connHead.next == NULL) {
      connHead.next = connHead.prev = &connHead;
   }
   return &connHead;
}


Bool
NatTCP_SeqInRange(uint32 x, uint32 lo, uint32 hi)
{
   if (lo < hi) {
      return lo < x && x <= hi;
   }
   if (lo > hi) {
      return x > lo || x <= hi;
   }
   return x == hi;
}


/*
 * The list.
 */

NatTCPConn *
NatTCP_NextConn(NatTCPConn *conn)
{
   for (NatTCPConn *c = conn->next; c != &connHead; c = c->next) {
      if (!c->poll.closed) {
         return c;
      }
   }
   return NULL;
}


NatTCPConn *
NatTCP_FirstConn(void)
{
   return NatTCP_NextConn(Head());
}


/*
 * Closed records stay in the list until the poll set destroys them; no
 * lookup returns them, so nothing is sent on them any more.
 */
NatTCPConn *
NatTCP_Find(uint32 guestAddr, uint16 guestPort, uint32 outsideAddr,
            uint16 outsidePort)
{
   for (NatTCPConn *c = *Bucket(guestAddr, guestPort, outsideAddr,
                                outsidePort);
        c != NULL; c = c->hashNext) {
      if (!c->poll.closed && c->guestAddr == guestAddr &&
          c->guestPort == guestPort && c->outsideAddr == outsideAddr &&
          c->outsidePort == outsidePort) {
         return c;
      }
   }
   return NULL;
}


NatTCPConn *
NatTCP_FindByHostSide(uint32 localAddr, uint16 localPort, uint32 remoteAddr,
                      uint16 remotePort)
{
   for (NatTCPConn *c = Head()->prev; c != &connHead; c = c->prev) {
      if (!c->poll.closed &&
          (c->localAddr == localAddr || c->localAddr == natExtIP) &&
          c->localPort == localPort && c->outsideAddr == remoteAddr &&
          c->outsidePort == remotePort) {
         return c;
      }
   }
   return NULL;
}


NatTCPConn *
NatTCP_FindOrCreate(uint32 guestAddr, uint16 guestPort, uint32 outsideAddr,
                    uint16 outsidePort)
{
   NatTCPConn *c = NatTCP_Find(guestAddr, guestPort, outsideAddr, outsidePort);

   return c != NULL ? c : NatTCP_CreateOutbound(guestAddr, guestPort,
                                                outsideAddr, outsidePort);
}


/*
 * Poll events of the slot.
 */

void
NatTCP_RequestEvents(NatTCPConn *conn, short events)
{
   NatPoll_SetEvents(&conn->poll, NatPoll_GetEvents(&conn->poll) | events);
}


void
NatTCP_UnrequestEvents(NatTCPConn *conn, short events)
{
   NatPoll_SetEvents(&conn->poll,
                     (short)(NatPoll_GetEvents(&conn->poll) & ~events));
}


/*
 * Creation.
 */

static uint32
NewISS(void)
{
   return (uint32)rand() ^ ((uint32)rand() << 16);
}


void
NatTCP_ResetSnd(NatTCPSnd *snd, uint32 iss, uint32 wnd)
{
   snd->una = iss;
   snd->nxt = iss;
   snd->high = iss;
   snd->wndEdge = iss + wnd;
   snd->start = 0;
   snd->count = 0;
   snd->synPending = 0;
   snd->finPending = 0;
   snd->rtoShift = 0;
   snd->dupAcks = 0;
   snd->cwnd = INT32_MAX;
}


/* A record filled as a new connection has it, linked at the tail. */
static NatTCPConn *
NewConn(int fd, uint32 guestAddr, uint16 guestPort, uint32 outsideAddr,
        uint16 outsidePort)
{
   NatTCPConn *c = (NatTCPConn *)calloc(1, sizeof *c);

   if (c == NULL) {
      return NULL;
   }
   NatPoll_InitObject(&c->poll, NatTCP_SocketEvent, NatTCP_Destroy);
   c->poll.owner = c;
   c->poll.fd = fd;
   c->guestAddr = guestAddr;
   c->guestPort = guestPort;
   c->outsideAddr = outsideAddr;
   c->outsidePort = outsidePort;
   c->mss = NAT_TCP_MSS;
   c->state = NAT_TCPS_CLOSED;
   c->lastActive = NatTimer_Now.sec;
   NatTimer_Init(&c->ackTimer, NatTCP_AckTimer, c);
   NatTimer_Init(&c->rexmtTimer, NatTCP_RetransmitTimer, c);
   NatTimer_Init(&c->timeWaitTimer, NatTCP_TimeWaitExpired, c);
   NatTimer_Init(&c->idleTimer, NatTCP_IdleExpired, c);
   NatTimer_Init(&c->writeTimer, NatTCP_WriteTimer, c);
   NatTimer_Init(&c->readTimer, NatTCP_ReadTimer, c);
   c->snd.max = NAT_TCP_WINDOW;
   c->rcv.wnd = NAT_TCP_WINDOW;
   c->rcv.edge = NAT_TCP_WINDOW;
   c->recvHook = NatTCP_ReadHook;
   c->writeHook = NatTCP_WriteSocket;
   c->shutdownHook = NatTCP_ShutdownSocket;
   c->closeHook = NatTCP_CloseSocket;
   c->guestDataHook = NatTCP_NoGuestData;

   c->prev = Head()->prev;
   c->next = &connHead;
   connHead.prev->next = c;
   connHead.prev = c;
   NatTCPConn **b = Bucket(guestAddr, guestPort, outsideAddr, outsidePort);
   c->hashNext = *b;
   *b = c;
   natTCPConnCount++;
   return c;
}


/*
 * MakeRoom --
 *    Whether one more connection fits under the cap. A full table gives
 *    up its oldest TIME-WAIT entry, else its oldest one closing with both
 *    FINs crossed (reset toward its guest), else the established one idle
 *    longest, for at least a minute (reset toward both sides): a guest
 *    that went away cannot keep the table full.
 */
static Bool
MakeRoom(void)
{
   static const int victims[] = { NAT_TCPS_TIME_WAIT, NAT_TCPS_CLOSING };
   NatTCPConn *idlest = NULL;

   if (natTCPConnCount - droppedCount < natTCPMaxConns) {
      return TRUE;
   }
   for (size_t i = 0; i < ARRAYSIZE(victims); i++) {
      for (NatTCPConn *c = Head()->next; c != &connHead; c = c->next) {
         if (!c->poll.closed && c->state == victims[i]) {
            if (c->state == NAT_TCPS_TIME_WAIT) {
               NatTCP_Drop(c);
            } else {
               NatTCP_Abort(c);
            }
            return TRUE;
         }
      }
   }
   for (NatTCPConn *c = Head()->next; c != &connHead; c = c->next) {
      if (!c->poll.closed && c->state == NAT_TCPS_ESTABLISHED &&
          NatTimer_Now.sec - c->lastActive >= NAT_TCP_EVICT_IDLE_SECS &&
          (idlest == NULL || c->lastActive < idlest->lastActive)) {
         idlest = c;
      }
   }
   if (idlest == NULL) {
      return FALSE;
   }
   idlest->resetHost = 1;
   NatTCP_Abort(idlest);
   natTCPEvictions++;
   return TRUE;
}


/* Undoes a creation that failed before the record reached the poll set. */
static void
DiscardNew(NatTCPConn *c)
{
   NatPoll_InitObject(&c->poll, NatTCP_SocketEvent, NatTCP_Destroy);
   c->poll.owner = c;
   NatTCP_Destroy(&c->poll);
}


NatTCPConn *
NatTCP_CreateOutbound(uint32 guestAddr, uint16 guestPort, uint32 outsideAddr,
                      uint16 outsidePort)
{
   Bool bound = FALSE;
   int fd;
   NatTCPConn *c;

   /* Each record holds a descriptor: a guest cannot take them all. */
   if (!MakeRoom()) {
      return NULL;
   }
   fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
   if (fd < 0) {
      return NULL;
   }
   if (Nat_NeedsPrivilegedPort(natPrivTCPAutodetect, natPrivTCPPorts,
                               natPrivTCPCount, guestPort, outsidePort)) {
      for (int i = 0; i < NAT_TCP_PRIV_TRIES && !bound; i++) {
         bound = Nat_BindTo(fd, natExtIP,
                            htons(Nat_NextPrivPort(&natTCPPrivPort))) == 0;
      }
   }
   if (!bound && Nat_BindTo(fd, natExtIP, 0) != 0) {
      close(fd);
      return NULL;
   }
   c = NewConn(fd, guestAddr, guestPort, outsideAddr, outsidePort);
   if (c == NULL) {
      close(fd);
      return NULL;
   }
   if (outsidePort == htons(NAT_FTP_PORT)) {
      NatFTP_AttachOutbound(c);
   } else if (outsidePort == htons(NAT_PPTP_PORT)) {
      NatPPTP_Attach(c);
   }
   if (NatSock_SetNonBlocking(fd) != 0 || NatPoll_Add(&c->poll) != 0) {
      DiscardNew(c);
      return NULL;
   }
   return c;
}


NatTCPConn *
NatTCP_CreateIncoming(int fd, uint32 guestAddr, uint16 guestPort,
                      uint32 peerAddr, uint16 peerPort)
{
   NatTCPConn *c;

   if (!MakeRoom()) {
      return NULL;
   }
   if (peerAddr == htonl(NAT_LOOPBACK_ADDR)) {
      peerAddr = natGatewayAddr;
   }
   c = NewConn(fd, guestAddr, guestPort, peerAddr, peerPort);
   if (c == NULL) {
      return NULL;
   }
   if (guestPort == htons(NAT_FTP_PORT)) {
      NatFTP_AttachIncoming(c);
   }
   c->state = NAT_TCPS_SYN_SENT;
   c->wscaleOffer = 1;
   c->iss = NewISS();
   NatTCP_ResetSnd(&c->snd, c->iss, 1);
   if (NatTCP_QueueSyn(c) != 0) {
      c->poll.fd = -1;
      DiscardNew(c);
      return NULL;
   }
   NatTCP_Output(c);
   if (NatSock_SetNonBlocking(fd) != 0 || NatPoll_Add(&c->poll) != 0) {
      /* The caller closes the descriptor. */
      c->poll.fd = -1;
      DiscardNew(c);
      return NULL;
   }
   return c;
}


void
NatTCP_StartConnect(NatTCPConn *c)
{
   struct sockaddr_in to;
   struct sockaddr_in local;
   int rc;

   c->state = NAT_TCPS_CONNECTING;
   NatPoll_SetEvents(&c->poll, POLLOUT);
   memset(&to, 0, sizeof to);
   to.sin_family = AF_INET;
   to.sin_addr.s_addr = c->outsideAddr == natGatewayAddr ?
                        htonl(NAT_LOOPBACK_ADDR) : c->outsideAddr;
   to.sin_port = c->outsidePort;
   rc = connect(c->poll.fd, (struct sockaddr *)&to, sizeof to);
   if (rc != 0 && errno != EINPROGRESS) {
      /* The guest's next SYN starts a fresh attempt. */
      NatTCP_Drop(c);
      return;
   }
   NatSock_GetName(c->poll.fd, &local);
   c->localAddr = local.sin_addr.s_addr;
   c->localPort = local.sin_port;
   if (rc == 0) {
      NatTCP_Connected(c);
   }
}


void
NatTCP_Connected(NatTCPConn *c)
{
   c->state = NAT_TCPS_SYN_RCVD;
   NatPoll_SetEvents(&c->poll, POLLIN);
   NatTCP_QueueSyn(c);
   NatTCP_Output(c);
}


int
NatTCP_QueueSyn(NatTCPConn *c)
{
   NatTCPSnd *snd = &c->snd;

   if (snd->count != 0) {
      return -1;
   }
   if (snd->capacity == 0 && NatTCP_ResizeSnd(snd, NAT_TCP_RING_FIRST) != 0) {
      return -1;
   }
   snd->synPending = 1;
   snd->count++;
   NatTimer_Cancel(&c->idleTimer);
   NatTimer_AddIn(&c->idleTimer, NAT_TCP_IDLE_SECS);
   return 0;
}


/*
 * Closing.
 */

void
NatTCP_Drop(NatTCPConn *c)
{
   /* Acknowledged guest bytes reach the host before the reset does,
    * unless the host side already failed or is evicted for a newcomer. */
   if (!c->poll.closed && !c->resetSeen && !c->resetHost) {
      NatTCP_DrainHostSocket(c);
   }
   NatTimer_Cancel(&c->ackTimer);
   NatTimer_Cancel(&c->rexmtTimer);
   NatTimer_Cancel(&c->writeTimer);
   NatTimer_Cancel(&c->readTimer);
   if (!c->poll.closed && !c->dropped) {
      c->dropped = 1;
      droppedCount++;
   }
   NatPoll_Close(&c->poll);
}


void
NatTCP_EnterTimeWait(NatTCPConn *c)
{
   c->state = NAT_TCPS_TIME_WAIT;
   NatTimer_Cancel(&c->timeWaitTimer);
   NatTimer_AddIn(&c->timeWaitTimer, natTimeWaitTimeout > 0 ?
                                     natTimeWaitTimeout : 0);
   /* The host socket goes once the guest's last bytes and FIN are
    * written: at the end of this turn, or when the socket takes them. */
   if (!c->poll.closed && !NatTimer_IsPending(&c->writeTimer)) {
      NatTCP_ArmTimer(&c->writeTimer, 0);
   }
}


void
NatTCP_ReleaseHostSocket(NatTCPConn *c)
{
   if (c->poll.fd < 0) {
      return;
   }
   NatPoll_SetEvents(&c->poll, 0);
   NatPoll_ForgetFd(&c->poll);
   close(c->poll.fd);
   c->poll.fd = -1;
}


void
NatTCP_TimeWaitExpired(NatTimer *timer, void *data)
{
   (void)timer;
   NatTCP_Drop((NatTCPConn *)data);
}


void
NatTCP_IdleExpired(NatTimer *timer, void *data)
{
   (void)timer;
   NatTCP_Drop((NatTCPConn *)data);
}


static void
FreeList(NatTCPSegList *list)
{
   while (list->first != NULL) {
      NatTCP_FreeSegment(list->first);
   }
}


void
NatTCP_Destroy(NatPollObject *obj)
{
   NatTCPConn *c = (NatTCPConn *)obj->owner;

   c->prev->next = c->next;
   c->next->prev = c->prev;
   for (NatTCPConn **p = Bucket(c->guestAddr, c->guestPort, c->outsideAddr,
                                c->outsidePort);
        *p != NULL; p = &(*p)->hashNext) {
      if (*p == c) {
         *p = c->hashNext;
         break;
      }
   }
   natTCPConnCount--;
   natTCPGrowPool += c->grown;
   if (c->dropped) {
      droppedCount--;
   }
   c->closeHook(c);
   NatTCP_FreeOoo(&c->rcv.ooo);
   FreeList(&c->rcv.writeQ);
   free(c->snd.ring);
   NatTimer_Cancel(&c->ackTimer);
   NatTimer_Cancel(&c->rexmtTimer);
   NatTimer_Cancel(&c->timeWaitTimer);
   NatTimer_Cancel(&c->idleTimer);
   NatTimer_Cancel(&c->writeTimer);
   NatTimer_Cancel(&c->readTimer);
   free(c);
}


void
NatTCP_FreeAll(void)
{
   for (NatTCPConn *c = Head()->next; c != &connHead; c = c->next) {
      NatTCP_Drop(c);
   }
   NatTCP_FreeDrains();
   NatPoll_ReapClosed();
   natTCPPrivPort = 1024;
}


/*
 * Default hooks.
 */

int
NatTCP_ReadHook(NatTCPConn *c, uint8 *buf, int room, int *outLen)
{
   ssize_t n = read(c->poll.fd, buf, (size_t)room);

   if (n > 0) {
      *outLen = (int)n;
      return NAT_TCP_READ_DATA;
   }
   *outLen = 0;
   if (n == 0) {
      return NAT_TCP_READ_EOF;
   }
   return errno == ECONNRESET ? NAT_TCP_READ_RESET : 0;
}


ssize_t
NatTCP_WriteSocket(NatTCPConn *c, const uint8 *bytes, int len)
{
   /* A peer gone away must not kill the daemon with SIGPIPE. */
   return send(c->poll.fd, bytes, (size_t)len, MSG_NOSIGNAL);
}


int
NatTCP_ShutdownSocket(NatTCPConn *c, int how)
{
   return shutdown(c->poll.fd, how);
}


void
NatTCP_CloseSocket(NatTCPConn *c)
{
   /* Host bytes the guest never acknowledged, or guest bytes acknowledged
    * but never written: the host side must not take a plain FIN for a
    * complete stream. */
   int held = c->snd.count - c->snd.finPending - c->snd.synPending;

   if (c->poll.fd < 0) {
      return;
   }
   if (c->resetHost || held > 0 || c->rcv.writeQ.first != NULL) {
      struct linger abort = { 1, 0 };

      setsockopt(c->poll.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
   }
   close(c->poll.fd);
   c->poll.fd = -1;
}


void
NatTCP_NoGuestData(NatTCPConn *c, NatTCPSegment *seg)
{
   (void)c;
   (void)seg;
}


/*
 * Acknowledgements.
 */

void
NatTCP_ProcessAck(NatTCPConn *c, uint32 ack, uint32 wnd)
{
   NatTCPSnd *snd = &c->snd;
   uint32 acked;

   if (ack != snd->una && !NatTCP_SeqInRange(ack, snd->una, snd->high)) {
      return;
   }
   acked = ack - snd->una;
   snd->count -= (int)acked;
   if (acked > 0) {
      snd->synPending = 0;
   }
   if (snd->count > 0) {
      snd->start = (int)((snd->start + acked) % (uint32)snd->capacity);
   } else {
      NatTimer_Cancel(&c->idleTimer);
      if (snd->finPending) {
         snd->finPending = 0;
         if (c->state == NAT_TCPS_CLOSE_WAIT) {
            /* Guest bytes still queued for the host go out first. */
            if (c->rcv.writeQ.first == NULL) {
               NatTCP_Drop(c);
            } else {
               c->closeWhenWritten = 1;
            }
         } else if (c->state == NAT_TCPS_CLOSING) {
            NatTCP_EnterTimeWait(c);
         } else {
            c->state = NAT_TCPS_FIN_WAIT_2;
         }
      }
   }
   snd->una = ack;
   if ((int32)(ack - snd->nxt) > 0) {
      snd->nxt = ack;   /* sent before a rewind and arrived after all */
   }
   if ((int32)(ack + wnd - snd->wndEdge) >= 0 || wnd >= (uint32)snd->count) {
      snd->wndEdge = ack + wnd;
   }
   if (c->poll.closed) {
      return;
   }
   if (wnd > (uint32)snd->count && !c->eofSeen && !c->resetSeen) {
      if ((NatPoll_GetEvents(&c->poll) & POLLIN) == 0 &&
          c->state != NAT_TCPS_CONNECTING &&
          !NatTimer_IsPending(&c->readTimer)) {
         NatTCP_ArmTimer(&c->readTimer, 0);
      }
      NatTCP_RequestEvents(c, POLLIN);
   }
   if (acked == 0) {
      /* A duplicate: the timer keeps running for the data still out. */
      return;
   }
   /* Progress: back to the first interval; after an expiry the
    * congestion window grows by what was acknowledged until it spans
    * the whole window again. */
   snd->rtoShift = 0;
   snd->dupAcks = 0;
   if (snd->cwnd < snd->max + 2) {
      snd->cwnd += (int)acked;
   } else {
      snd->cwnd = INT32_MAX;
   }
   NatTimer_Cancel(&c->rexmtTimer);
   if (snd->una != snd->nxt) {
      NatTCP_ArmTimer(&c->rexmtTimer, NAT_TCP_RTO_USEC);
   }
}


/*
 * Segment input.
 */

/* What NatTCP_Input took from the segment. */
typedef struct Seg {
   uint32 saddr, daddr;
   uint16 sport, dport;
   uint32 seq, ack;
   uint32 wnd;             /* the field, unscaled */
   int wscale;             /* a SYN's window-scale option, else -1 */
   uint8 flags;
   int prec;
   int len;
   const uint8 *payload;
} Seg;


/* The reset that answers seg (never one for a RST). */
static void
AnswerReset(NatTCPConn *c, const Seg *s)
{
   SkBuff *skb;
   NatTCPHdr *th;

   if (s->flags & NAT_TCP_RST) {
      return;
   }
   skb = NatTCP_AllocSegment(0);
   if (skb == NULL) {
      return;
   }
   th = (NatTCPHdr *)skb->data;
   if (s->flags & NAT_TCP_ACK) {
      th->seq = htonl(s->ack);
      th->flags = NAT_TCP_RST;
   } else {
      th->seq = 0;
      th->ack = htonl(s->seq + (uint32)s->len +
                      ((s->flags & NAT_TCP_SYN) ? 1 : 0));
      th->flags = NAT_TCP_RST | NAT_TCP_ACK;
   }
   if (c != NULL) {
      NatTCP_SendControl(c, skb);
   } else {
      NatTCP_SendTo(skb, s->saddr, s->sport, s->daddr, s->dport);
   }
   SkBuff_Free(skb);
}


/* The ACK for a segment that was not taken. */
static void
SendAck(NatTCPConn *c)
{
   NatTCP_SendFlags(c, c->snd.nxt, c->rcv.nxt, NAT_TCP_ACK);
   NatTimer_Cancel(&c->ackTimer);
}


/* Scaling holds when the guest's SYN asks for it: we offer ours in the
 * SYN+ACK, or did in the SYN of a forward. */
static void
TakeGuestSyn(NatTCPConn *c, const Seg *s)
{
   Bool scaled = s->wscale >= 0;

   c->wscaleOffer = scaled;
   c->rcvScale = scaled ? NAT_TCP_WSCALE : 0;
   c->sndScale = scaled ? s->wscale : 0;
   c->rcv.wnd = scaled ? NAT_TCP_WINDOW_SCALED : NAT_TCP_WINDOW;
   c->snd.max = (int)c->rcv.wnd;
   c->irs = s->seq;
   c->rcv.nxt = s->seq + 1;
   c->rcv.edge = s->seq + 1 + c->rcv.wnd;
   c->rcv.valid = 1;
}


int
NatTCP_ParseWindowScale(const uint8 *opts, unsigned len)
{
   unsigned i = 0;

   while (i < len) {
      unsigned optLen;

      if (opts[i] == 0) {          /* end of the list */
         break;
      }
      if (opts[i] == 1) {          /* no-operation */
         i++;
         continue;
      }
      if (len - i < 2) {
         break;
      }
      optLen = opts[i + 1];
      if (optLen < 2 || optLen > len - i) {
         break;
      }
      if (opts[i] == 3 && optLen == 3) {
         return opts[i + 2] > NAT_TCP_WSCALE_MAX ? NAT_TCP_WSCALE_MAX :
                                                   opts[i + 2];
      }
      i += optLen;
   }
   return -1;
}


uint16
NatTCP_WindowField(uint32 wnd, int shift, Bool syn)
{
   /* Rounded down: the guest never sees an edge beyond ours. */
   if (!syn) {
      wnd >>= shift;
   }
   return (uint16)(wnd > 0xFFFF ? 0xFFFF : wnd);
}


uint32
NatTCP_PeerWindow(uint16 field, int shift, Bool syn)
{
   return syn ? field : (uint32)field << shift;
}


static void
InputNoConn(const Seg *s, const NatIPHdr *iph)
{
   NatTCPConn *c;

   if (s->flags & NAT_TCP_RST) {
      return;
   }
   if (s->flags & NAT_TCP_ACK) {
      AnswerReset(NULL, s);
      return;
   }
   if (!(s->flags & NAT_TCP_SYN)) {
      return;
   }
   /* A full table refuses at once rather than leave the guest waiting. */
   if (NatTCP_Find(s->saddr, s->sport, s->daddr, s->dport) == NULL &&
       !MakeRoom()) {
      AnswerReset(NULL, s);
      return;
   }
   c = NatTCP_FindOrCreate(s->saddr, s->sport, s->daddr, s->dport);
   if (c == NULL) {
      /* Out of descriptors: refused at once, not left to time out. */
      if (errno == EMFILE || errno == ENFILE) {
         AnswerReset(NULL, s);
      }
      return;
   }
   if (s->prec > c->prec) {
      c->prec = s->prec;
   }
   TakeGuestSyn(c, s);
   c->iss = NewISS();
   NatTCP_ResetSnd(&c->snd, c->iss, s->wnd);
   c->synId = iph->id;
   c->synSeq = htonl(s->seq);
   NatTCP_StartConnect(c);
}


static void
InputSynSent(NatTCPConn *c, const Seg *s)
{
   Bool ackSet = (s->flags & NAT_TCP_ACK) != 0;

   if (ackSet && !NatTCP_SeqInRange(s->ack, c->iss, c->snd.nxt)) {
      AnswerReset(c, s);
      return;
   }
   if (s->flags & NAT_TCP_RST) {
      if (ackSet && NatTCP_SeqInRange(s->ack, c->snd.una - 1, c->snd.nxt)) {
         NatTCP_Drop(c);
      }
      return;
   }
   /* The TOS may change while the connection runs (interactive sessions
    * switch it); the precedence of the first segment is only recorded. */
   if (!ackSet) {
      c->prec = s->prec;
   }
   if (s->flags & NAT_TCP_SYN) {
      TakeGuestSyn(c, s);
      if (ackSet) {
         NatTCP_ProcessAck(c, s->ack, s->wnd);
      }
   }
   /* Without the guest's SYN there is nothing to acknowledge yet. */
   if (!c->rcv.valid || c->poll.closed) {
      return;
   }
   if (NatTCP_SeqInRange(c->snd.una, c->iss, c->iss + 16777216)) {
      c->state = NAT_TCPS_ESTABLISHED;
      SendAck(c);
      return;
   }
   /* Both sides opened at once. */
   NatTCP_SendFlags(c, c->iss, c->rcv.nxt, NAT_TCP_SYN | NAT_TCP_ACK);
   NatTCP_ResetSnd(&c->snd, c->iss, s->wnd);
   NatTCP_QueueSyn(c);
   c->state = NAT_TCPS_SYN_RCVD;
}


static Bool
Acceptable(const NatTCPRcv *rcv, uint32 seq, int len)
{
   uint32 wnd = rcv->edge - rcv->nxt;
   Bool startIn = NatTCP_SeqInRange(seq, rcv->nxt - 1, rcv->edge - 1);

   if (len == 0) {
      return wnd == 0 ? seq == rcv->nxt : startIn;
   }
   if (wnd == 0) {
      return FALSE;
   }
   return startIn || NatTCP_SeqInRange(seq + (uint32)len, rcv->nxt, rcv->edge);
}


static void
InputOther(NatTCPConn *c, const Seg *s)
{
   if (!Acceptable(&c->rcv, s->seq, s->len)) {
      if (!(s->flags & NAT_TCP_RST)) {
         SendAck(c);
      }
      return;
   }
   if ((s->flags & NAT_TCP_RST) && c->state == NAT_TCPS_TIME_WAIT &&
       c->rcv.writeQ.first != NULL) {
      /* Both streams are complete (our FIN was acknowledged): a reset
       * now cuts nothing, and the guest's last bytes and FIN still go to
       * the host as a plain end. */
      return;
   }
   if (s->flags & NAT_TCP_RST) {
      /* What the guest sent before and was acknowledged goes to the host
       * as far as its socket takes it now; the rest drains before the
       * reset follows. */
      if (c->rcv.writeQ.first != NULL && c->poll.fd >= 0) {
         NatTCP_FlushToSocket(&c->rcv, c);
      }
      NatTCP_Drop(c);
      return;
   }
   if (s->flags & NAT_TCP_SYN) {
      return;
   }
   if (!(s->flags & NAT_TCP_ACK)) {
      return;
   }
   if (c->state == NAT_TCPS_SYN_RCVD || c->state == NAT_TCPS_CONNECTING) {
      if (!NatTCP_SeqInRange(s->ack, c->snd.una - 1, c->snd.nxt)) {
         AnswerReset(c, s);
         return;
      }
      c->state = NAT_TCPS_ESTABLISHED;
   }
   /* An acknowledgement of something not yet sent is answered and the
    * segment dropped; an old or duplicate one still carries data. */
   if ((int32)(s->ack - c->snd.high) > 0) {
      SendAck(c);
      return;
   }
   if ((int32)(s->ack - c->snd.una) >= 0) {
      Bool dup = s->ack == c->snd.una && c->snd.una != c->snd.nxt &&
                 s->len == 0 && !(s->flags & NAT_TCP_FIN);

      NatTCP_ProcessAck(c, s->ack,
                        NatTCP_PeerWindow((uint16)s->wnd, c->sndScale, FALSE));
      if (c->poll.closed) {
         return;
      }
      /* The guest holds later data but misses the first segment. */
      if (dup && ++c->snd.dupAcks == NAT_TCP_DUPACKS) {
         NatTCP_FastRetransmit(c);
      }
      /* Held units the congestion window kept back. */
      if ((int)(c->snd.nxt - c->snd.una) < c->snd.count) {
         NatTCP_Output(c);
         if (c->poll.closed) {
            return;
         }
      }
   }
   if (s->len == 0 && !(s->flags & NAT_TCP_FIN)) {
      return;
   }
   NatTCP_Receive(&c->rcv, s->seq, s->len, s->payload, c,
                  (s->flags & NAT_TCP_FIN) != 0);
   if (c->poll.closed) {
      return;
   }
   /* One ACK at the end of this turn covers everything taken in it,
    * with the window its writes reopened. */
   if (!NatTimer_IsPending(&c->ackTimer)) {
      NatTCP_ArmTimer(&c->ackTimer, 0);
   }
}


static uint8
FirstOctet(uint32 addr)
{
   return ((const uint8 *)&addr)[0];
}


/*
 * NatTCP_Input --
 *    skb: data at the TCP header, network header at the IP header.
 */
void
NatTCP_Input(SkBuff *skb)
{
   const NatIPHdr *iph = (const NatIPHdr *)skb->networkHeader;
   const NatTCPHdr *th = (const NatTCPHdr *)skb->data;
   uint8 pseudo[12];
   unsigned tlen = skb->len;
   unsigned hlen;
   NatTCPConn *c;
   Seg s;

   if (skb->pktType != SKB_PKT_HOST) {
      return;
   }
   s.saddr = iph->saddr;
   s.daddr = iph->daddr;
   if (FirstOctet(s.saddr) == 0 || FirstOctet(s.saddr) >= 224 ||
       FirstOctet(s.daddr) == 0 || FirstOctet(s.daddr) >= 224) {
      return;
   }
   if (tlen < NAT_TCP_HLEN || tlen > 0xFFFF) {
      return;
   }
   memcpy(pseudo, &s.saddr, 4);
   memcpy(pseudo + 4, &s.daddr, 4);
   pseudo[8] = 0;
   pseudo[9] = NAT_IPPROTO_TCP;
   pseudo[10] = (uint8)(tlen >> 8);
   pseudo[11] = (uint8)tlen;
   /* A checksum the daemon completed itself, or one the guest's kernel
    * left to the device, needs no check: summing a 64 KiB run would cost
    * as much as copying it. */
   if (!skb->csumDone &&
       Nat_ChecksumAdd(skb->data, tlen,
                       Nat_ChecksumAdd(pseudo, sizeof pseudo, 0)) != 0xFFFF) {
      return;
   }
   hlen = (unsigned)(th->off >> 4) * 4;
   if (hlen < NAT_TCP_HLEN || hlen > tlen) {
      return;
   }
   s.sport = th->source;
   s.dport = th->dest;
   s.seq = ntohl(th->seq);
   s.ack = ntohl(th->ack);
   s.wnd = ntohs(th->window);
   s.flags = th->flags;
   s.prec = iph->tos & 0xE0;
   s.wscale = (s.flags & NAT_TCP_SYN) ?
              NatTCP_ParseWindowScale(skb->data + NAT_TCP_HLEN,
                                      hlen - NAT_TCP_HLEN) : -1;
   s.len = (int)(tlen - hlen);
   s.payload = skb->data + hlen;

   c = NatTCP_Find(s.saddr, s.sport, s.daddr, s.dport);
   if (c != NULL) {
      c->lastActive = NatTimer_Now.sec;
   }
   if (c == NULL) {
      InputNoConn(&s, iph);
   } else if (c->state == NAT_TCPS_SYN_SENT) {
      InputSynSent(c, &s);
   } else {
      natTCPInputFrame = skb;
      InputOther(c, &s);
      natTCPInputFrame = NULL;
   }
}
