/* natTCPOut.cpp --
 *    TCP segments toward the guests: data cut from the send ring, SYN,
 *    FIN, bare acknowledgements and resets; the delayed-acknowledgement
 *    and retransmission timers; ICMP errors forwarded to the guest.
 */
#include <arpa/inet.h>
#include <string.h>

#include "nat.h"
#include "natConfig.h"
#include "natDev.h"
#include "natICMP.h"
#include "natIP.h"
#include "natTCP.h"

int natTCPSegmentsSent;
int natTCPRetransmissions;

static const uint8 mssOption[4] = { 0x02, 0x04, 0x05, 0xB4 };
/* A no-operation in front keeps the header a whole number of words. */
static const uint8 wscaleOption[4] = { 0x01, 0x03, 0x03, NAT_TCP_WSCALE };


void
NatTCP_ArmTimer(NatTimer *timer, int64 usec)
{
   int64 at = NatTimer_Now.usec + usec;

   NatTimer_Cancel(timer);
   timer->sec = NatTimer_Now.sec + at / 1000000;
   timer->usec = (int)(at % 1000000);
   NatTimer_Add(timer);
}


SkBuff *
NatTCP_AllocSegment(unsigned len)
{
   SkBuff *skb = SkBuff_Alloc(len + NAT_TCP_SEG_EXTRA);

   if (skb == NULL) {
      return NULL;
   }
   SkBuff_Reserve(skb, NAT_IP_RESERVE);
   memset(SkBuff_Put(skb, NAT_TCP_HLEN), 0, NAT_TCP_HLEN);
   skb->transportHeader = skb->data;
   return skb;
}


/*
 * Finish --
 *    Ports, window, offset (from the segment's length so far: header and
 *    options end where the payload starts, hlen bytes in), urgent and
 *    checksum; then the IPv4 output, counted.
 */
static int
Finish(SkBuff *skb, unsigned hlen, uint32 guestAddr, uint16 guestPort,
       uint32 outsideAddr, uint16 outsidePort, uint16 window)
{
   NatTCPHdr *th = (NatTCPHdr *)skb->data;
   unsigned tlen = skb->len + skb->fragLen;
   uint8 pseudo[12];

   th->source = outsidePort;
   th->dest = guestPort;
   th->off = (uint8)((hlen / 4) << 4);
   th->window = htons(window);
   th->urgent = 0;
   th->check = 0;
   memcpy(pseudo, &outsideAddr, 4);
   memcpy(pseudo + 4, &guestAddr, 4);
   pseudo[8] = 0;
   pseudo[9] = NAT_IPPROTO_TCP;
   pseudo[10] = (uint8)(tlen >> 8);
   pseudo[11] = (uint8)tlen;
   if (skb->gsoSize != 0) {
      /* Completed per segment by the kernel: the field holds the
       * pseudo-header's sum over the whole run. */
      th->check = htons(Nat_ChecksumAdd(pseudo, sizeof pseudo, 0));
      natTCPSegmentsSent += (int)skb->gsoSegs;
   } else {
      SkBuff_Linearize(skb);
      th->check = htons((uint16)~Nat_ChecksumAdd(skb->data, tlen,
                                                 Nat_ChecksumAdd(pseudo,
                                                                 sizeof pseudo,
                                                                 0)));
      natTCPSegmentsSent++;
   }
   return NatIP_Output(guestAddr, outsideAddr, NAT_IPPROTO_TCP, skb);
}


static uint16
Window(const NatTCPConn *c, uint8 flags)
{
   return NatTCP_WindowField(c->rcv.edge - c->rcv.nxt, c->rcvScale,
                             (flags & NAT_TCP_SYN) != 0);
}


int
NatTCP_SendControl(NatTCPConn *c, SkBuff *skb)
{
   if (c->poll.closed) {
      return -1;
   }
   return Finish(skb, NAT_TCP_HLEN, c->guestAddr, c->guestPort,
                 c->outsideAddr, c->outsidePort,
                 Window(c, ((NatTCPHdr *)skb->data)->flags));
}


int
NatTCP_SendTo(SkBuff *skb, uint32 guestAddr, uint16 guestPort,
              uint32 outsideAddr, uint16 outsidePort)
{
   return Finish(skb, NAT_TCP_HLEN, guestAddr, guestPort, outsideAddr,
                 outsidePort, NAT_TCP_NOCONN_WND);
}


int
NatTCP_SendFlags(NatTCPConn *c, uint32 seq, uint32 ack, uint8 flags)
{
   SkBuff *skb = NatTCP_AllocSegment(0);
   NatTCPHdr *th;
   int rc;

   if (skb == NULL) {
      return -1;
   }
   th = (NatTCPHdr *)skb->data;
   th->seq = htonl(seq);
   th->ack = htonl(ack);
   th->flags = flags;
   rc = NatTCP_SendControl(c, skb);
   SkBuff_Free(skb);
   return rc;
}


/* Copies n ring bytes from offset off (wrapping) to dst. */
static void
CopyFromRing(const NatTCPSnd *snd, int off, uint8 *dst, int n)
{
   int first;

   if (n <= 0) {
      return;
   }
   off %= snd->capacity;
   first = snd->capacity - off < n ? snd->capacity - off : n;
   memcpy(dst, snd->ring + off, (size_t)first);
   memcpy(dst + first, snd->ring, (size_t)(n - first));
}


/* The same n bytes as fragments of skb that point into the ring. */
static void
RingFrags(const NatTCPSnd *snd, int off, int n, SkBuff *skb)
{
   int first;

   off %= snd->capacity;
   first = snd->capacity - off < n ? snd->capacity - off : n;
   skb->frags[0].bytes = snd->ring + off;
   skb->frags[0].len = (unsigned)first;
   skb->frags[1].bytes = snd->ring;
   skb->frags[1].len = (unsigned)(n - first);
   skb->fragLen = (unsigned)n;
}


/*
 * SendUnits --
 *    n held units from the one at seq (SND.UNA <= seq < SND.UNA + count):
 *    one segment (segs 1, n at most the MSS), or a run of segs segments
 *    of the MSS, the last maybe shorter, in one write (no SYN or FIN in
 *    it). Returns n, 0 when out of memory.
 */
static int
SendUnits(NatTCPConn *c, uint32 seq, int n, int segs)
{
   NatTCPSnd *snd = &c->snd;
   int sent = (int)(seq - snd->una);
   int unsent = snd->count - sent;
   int bytes = n;
   int copyFrom = snd->start + sent;
   unsigned hlen = NAT_TCP_HLEN;
   uint8 flags = 0;
   SkBuff *skb = NatTCP_AllocSegment((unsigned)n);
   NatTCPHdr *th;

   if (skb == NULL) {
      return 0;
   }
   th = (NatTCPHdr *)skb->data;
   th->seq = htonl(seq);
   if (!natDisablePush && n == unsent) {
      flags |= NAT_TCP_PSH;
   }
   if (sent + n == snd->count && snd->finPending) {
      flags |= NAT_TCP_FIN;
      if (c->state == NAT_TCPS_ESTABLISHED) {
         c->state = NAT_TCPS_FIN_WAIT_1;
      }
      bytes--;
   }
   if (sent == 0 && snd->synPending) {
      flags |= NAT_TCP_SYN;
      flags &= (uint8)~NAT_TCP_PSH;
      memcpy(SkBuff_Put(skb, sizeof mssOption), mssOption, sizeof mssOption);
      hlen += sizeof mssOption;
      if (c->wscaleOffer) {
         memcpy(SkBuff_Put(skb, sizeof wscaleOption), wscaleOption,
                sizeof wscaleOption);
         hlen += sizeof wscaleOption;
      }
      bytes--;
      copyFrom++;
   }
   if (segs > 1) {
      /* A run's bytes go to the device from the ring; its checksum is
       * the kernel's to complete, so nothing here reads them. */
      RingFrags(snd, copyFrom, bytes, skb);
   } else {
      CopyFromRing(snd, copyFrom, SkBuff_Put(skb, (unsigned)bytes), bytes);
   }
   if (c->rcv.valid) {
      flags |= NAT_TCP_ACK;
      th->ack = htonl(c->rcv.nxt);
   }
   th->flags = flags;
   if (segs > 1) {
      skb->gsoSize = (unsigned)c->mss;
      skb->gsoSegs = (unsigned)segs;
   }
   Finish(skb, hlen, c->guestAddr, c->guestPort, c->outsideAddr,
          c->outsidePort, Window(c, flags));
   /* This segment carries the acknowledgement. */
   NatTimer_Cancel(&c->ackTimer);
   SkBuff_Free(skb);
   return n;
}


/* One segment of at most the MSS from the held unit at seq. */
static int
SendSegment(NatTCPConn *c, uint32 seq)
{
   int unsent = c->snd.count - (int)(seq - c->snd.una);

   return SendUnits(c, seq, unsent < c->mss ? unsent : c->mss, 1);
}


/*
 * RunLength --
 *    How many of the segments that Output would send from the held unit
 *    at seq on, one after the other, one write can carry: none with SYN
 *    or FIN, each but the last of the full MSS, and no more than one IPv4
 *    datagram holds. *units: the units they carry. 0 when the device
 *    takes single frames only.
 */
/* The kernel cuts a run into whole datagrams, never into fragments. */
static_assert(NAT_TCP_HLEN + NAT_TCP_MSS <= NAT_IP_FRAG_PAYLOAD,
              "a segment fits one datagram");

static int
RunLength(const NatTCPConn *c, uint32 seq, int *units)
{
   const NatTCPSnd *snd = &c->snd;
   int pos = (int)(seq - snd->una);
   int segs = 0;

   *units = 0;
   if (!natDevSendRuns || (pos == 0 && snd->synPending)) {
      return 0;
   }
   while (pos < snd->count && pos < snd->cwnd) {
      int n = snd->count - pos < c->mss ? snd->count - pos : c->mss;

      if ((pos + n == snd->count && snd->finPending) ||
          NAT_IP_HLEN + NAT_TCP_HLEN + *units + n > 0xFFFF) {
         break;
      }
      *units += n;
      pos += n;
      segs++;
      if (n < c->mss) {
         break;
      }
   }
   return segs;
}


/* The retransmission timer runs while anything is unacknowledged; it is
 * started once, not pushed back by every new segment. */
static void
ArmRetransmit(NatTCPConn *c)
{
   if (c->snd.una == c->snd.nxt) {
      NatTimer_Cancel(&c->rexmtTimer);
   } else if (!NatTimer_IsPending(&c->rexmtTimer)) {
      NatTCP_ArmTimer(&c->rexmtTimer,
                      (int64)NAT_TCP_RTO_USEC << c->snd.rtoShift);
   }
}


/*
 * NatTCP_Output --
 *    Every held unit from SND.NXT on, within the congestion window, in
 *    segments of at most the MSS.
 */
void
NatTCP_Output(NatTCPConn *c)
{
   NatTCPSnd *snd = &c->snd;

   if (c->poll.closed) {
      return;
   }
   if (snd->reset) {
      NatTCP_Abort(c);
      return;
   }
   while ((int)(snd->nxt - snd->una) < snd->count &&
          (int)(snd->nxt - snd->una) < snd->cwnd) {
      int units;
      int segs = RunLength(c, snd->nxt, &units);
      int n = segs > 1 ? SendUnits(c, snd->nxt, units, segs)
                       : SendSegment(c, snd->nxt);

      if (n == 0) {
         break;
      }
      snd->nxt += (uint32)n;
      if ((int32)(snd->nxt - snd->high) > 0) {
         snd->high = snd->nxt;
      }
   }
   ArmRetransmit(c);
}


void
NatTCP_FastRetransmit(NatTCPConn *c)
{
   if (c->poll.closed || c->snd.una == c->snd.nxt) {
      return;
   }
   SendSegment(c, c->snd.una);
   natTCPRetransmissions++;
}


void
NatTCP_AckTimer(NatTimer *timer, void *data)
{
   NatTCPConn *c = (NatTCPConn *)data;
   SkBuff *skb;
   NatTCPHdr *th;

   if (c->poll.closed) {
      return;
   }
   skb = NatTCP_AllocSegment(0);
   if (skb == NULL) {
      NatTCP_ArmTimer(timer, NAT_TCP_ACK_RETRY_USEC);
      return;
   }
   th = (NatTCPHdr *)skb->data;
   th->seq = htonl(c->snd.nxt);
   th->ack = htonl(c->rcv.nxt);
   th->flags = NAT_TCP_ACK;
   NatTCP_SendControl(c, skb);
   SkBuff_Free(skb);
}


void
NatTCP_RetransmitTimer(NatTimer *timer, void *data)
{
   NatTCPConn *c = (NatTCPConn *)data;

   (void)timer;
   if (c->poll.closed || c->snd.una == c->snd.nxt) {
      return;
   }
   /* The acknowledgement may be among the frames still unread (a daemon
    * short of processor time falls behind its device): they are read
    * first. */
   if (natDevFramesWaiting) {
      NatTCP_ArmTimer(timer, NAT_TCP_ACK_RETRY_USEC);
      return;
   }
   /* The same data timed out again: wait longer, and start over with one
    * segment, more as acknowledgements come back. */
   if (c->snd.rtoShift < NAT_TCP_RTO_MAX_SHIFT) {
      c->snd.rtoShift++;
   }
   c->snd.cwnd = c->mss;
   c->snd.dupAcks = 0;
   c->snd.nxt = c->snd.una;
   NatTCP_Output(c);
   natTCPRetransmissions++;
}


void
NatTCP_Abort(NatTCPConn *c)
{
   uint8 flags = NAT_TCP_RST;

   if (c->poll.closed) {
      return;
   }
   /*
    * A guest still in SYN-SENT (our SYN+ACK never went out) ignores a
    * reset that acknowledges nothing; it must acknowledge the guest's SYN
    * for the refusal to reach the guest at once.
    */
   if (c->state == NAT_TCPS_CONNECTING && c->rcv.valid) {
      flags |= NAT_TCP_ACK;
   }
   NatTCP_SendFlags(c, c->snd.nxt, c->rcv.nxt, flags);
   NatTCP_Drop(c);
}


/*
 * NatTCP_ForwardIcmpError --
 *    skb: data at the ICMP message, network header at the outer IP header
 *    of the error the host received; the quoted packet is that of the
 *    host socket.
 */
int
NatTCP_ForwardIcmpError(SkBuff *skb, NatIPHdr *quotedIp, const uint8 *sport,
                        const uint8 *dport, const uint8 *seq)
{
   const NatIPHdr *outer = (const NatIPHdr *)skb->networkHeader;
   uint8 *tcp = (uint8 *)quotedIp + NatIP_HeaderLen(quotedIp);
   uint16 sp, dp;
   uint32 src, remote;
   NatTCPConn *c;
   NatICMPHdr *icmp;

   (void)seq;
   memcpy(&sp, sport, 2);
   memcpy(&dp, dport, 2);
   /* Connections to the gateway went to the host's loopback. */
   remote = quotedIp->daddr == htonl(NAT_LOOPBACK_ADDR) ? natGatewayAddr :
                                                          quotedIp->daddr;
   c = NatTCP_FindByHostSide(quotedIp->saddr, sp, remote, dp);
   if (c == NULL) {
      return 0;
   }
   memcpy(tcp, &c->guestPort, 2);
   memcpy(tcp + 4, &c->synSeq, 4);
   quotedIp->saddr = c->guestAddr;
   if (quotedIp->daddr == htonl(NAT_LOOPBACK_ADDR)) {
      quotedIp->daddr = natGatewayAddr;
   }
   quotedIp->id = c->synId;
   quotedIp->check = 0;
   quotedIp->check = htons((uint16)~Nat_ChecksumAdd(quotedIp,
                                                    NatIP_HeaderLen(quotedIp),
                                                    0));
   icmp = (NatICMPHdr *)skb->data;
   icmp->check = 0;
   icmp->check = htons((uint16)~Nat_ChecksumAdd(skb->data, skb->len, 0));
   src = outer->saddr == htonl(NAT_LOOPBACK_ADDR) ? natGatewayAddr :
                                                    outer->saddr;
   return NatIP_Output(c->guestAddr, src, NAT_IPPROTO_ICMP, skb);
}
