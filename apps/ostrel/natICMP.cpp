/* natICMP.cpp --
 *    ICMP: the gateway's echo replies, the guests' echo requests carried
 *    over one raw socket and their replies mapped back, errors from the
 *    outside translated for the guest they concern, and errors generated
 *    toward guests.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nat.h"
#include "natICMP.h"
#include "natIP.h"
#include "natPoll.h"
#include "natTCP.h"
#include "natUDP.h"

NatEchoEntry *natEchoNewest;
NatEchoEntry *natEchoOldest;
int natEchoCount;
NatRawIcmpSocket *natRawIcmpSocket;

NatICMPErrorHandlers natICMPErrorHandlers = {
   NatTCP_ForwardIcmpError,   /* tcpForwardIcmpError */
   NatUDP_TranslateError,   /* udpTranslateError */
};

ssize_t (*natICMPSendTo)(int fd, const void *buf, size_t len, int flags,
                         const struct sockaddr *to, socklen_t toLen) = sendto;


static uint16
Get16(const uint8 *p)
{
   uint16 v;

   memcpy(&v, p, 2);
   return v;
}


/* The message's checksum over len bytes verifies. */
static Bool
ChecksumOK(const void *msg, unsigned len)
{
   return Nat_ChecksumAdd(msg, len, 0) == 0xFFFF;
}


/*
 * Echo entries.
 */

static void
EchoUnlink(NatEchoEntry *e)
{
   if (e->prev != NULL) {
      e->prev->next = e->next;
   } else {
      natEchoNewest = e->next;
   }
   if (e->next != NULL) {
      e->next->prev = e->prev;
   } else {
      natEchoOldest = e->prev;
   }
   e->next = e->prev = NULL;
   natEchoCount--;
}


static void
EchoFree(NatEchoEntry *e)
{
   NatTimer_Cancel(&e->timer);
   EchoUnlink(e);
   free(e);
}


static void
EchoExpire(NatTimer *timer, void *data)
{
   (void)timer;
   EchoFree((NatEchoEntry *)data);
}


void
NatICMP_FreeEchoes(void)
{
   while (natEchoOldest != NULL) {
      EchoFree(natEchoOldest);
   }
}


/* A new entry at the front of the list; the oldest gives way when the
 * list is full. */
static NatEchoEntry *
NewEcho(uint32 guestAddr, uint32 outsideAddr, uint16 id, uint16 seq)
{
   NatEchoEntry *e;

   if (natEchoCount >= NAT_ICMP_MAX_ECHOES) {
      EchoFree(natEchoOldest);
   }
   e = (NatEchoEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      return NULL;
   }
   e->owner = e;
   e->outsideAddr = outsideAddr;
   e->guestAddr = guestAddr;
   e->id = id;
   e->seq = seq;
   NatTimer_Init(&e->timer, EchoExpire, e);
   NatTimer_AddIn(&e->timer, NAT_ICMP_ECHO_LIFE);
   e->prev = NULL;
   e->next = natEchoNewest;
   if (natEchoNewest != NULL) {
      natEchoNewest->prev = e;
   } else {
      natEchoOldest = e;
   }
   natEchoNewest = e;
   natEchoCount++;
   return e;
}


NatEchoEntry *
NatICMP_CreateEcho(uint32 guestAddr, uint32 outsideAddr, uint16 id,
                   uint16 seq)
{
   NatEchoEntry *e;

   for (e = natEchoOldest; e != NULL; e = e->prev) {
      if (e->guestAddr == guestAddr && e->outsideAddr == outsideAddr &&
          e->id == id && e->seq == seq) {
         return e;
      }
   }
   return NewEcho(guestAddr, outsideAddr, id, seq);
}


NatEchoEntry *
NatICMP_FindEcho(uint32 outsideAddr, uint16 id, uint16 seq)
{
   NatEchoEntry *e;

   for (e = natEchoOldest; e != NULL; e = e->prev) {
      if (e->outsideAddr == outsideAddr && e->id == id && e->seq == seq) {
         return e;
      }
   }
   return NULL;
}


/*
 * From the guests.
 */

void
NatICMP_Input(SkBuff *skb)
{
   uint8 type;

   if (skb->len < NAT_ICMP_HLEN || !ChecksumOK(skb->data, skb->len)) {
      return;
   }
   type = skb->data[0];
   SkBuff_Pull(skb, NAT_ICMP_HLEN);
   if (type == NAT_ICMP_ECHO) {
      NatICMP_Echo(skb);
   }
}


/*
 * NatICMP_Echo --
 *    skb: data after the request's header (directly in front), network
 *    header at its IP header, route class and TTL set by the IP input.
 */
void
NatICMP_Echo(SkBuff *skb)
{
   const NatICMPHdr *req = (const NatICMPHdr *)(skb->data - NAT_ICMP_HLEN);
   const NatIPHdr *iph = (const NatIPHdr *)skb->networkHeader;
   NatRawIcmpSocket *sock = natRawIcmpSocket;
   struct sockaddr_in to;

   if (skb->routeClass == NAT_ROUTE_GATEWAY ||
       skb->routeClass == NAT_ROUTE_BROADCAST) {
      SkBuff *reply = SkBuff_Alloc(skb->len + NAT_IP_RESERVE + NAT_ICMP_HLEN);
      NatICMPHdr *hdr;

      if (reply == NULL) {
         return;
      }
      SkBuff_Reserve(reply, NAT_IP_RESERVE);
      hdr = (NatICMPHdr *)SkBuff_Put(reply, NAT_ICMP_HLEN);
      hdr->type = NAT_ICMP_ECHOREPLY;
      hdr->code = 0;
      hdr->check = 0;
      hdr->id = req->id;
      hdr->seq = req->seq;
      memcpy(SkBuff_Put(reply, skb->len), skb->data, skb->len);
      NatICMP_Output(iph->saddr, natGatewayAddr, reply);
      SkBuff_Free(reply);
      return;
   }
   if (sock == NULL ||
       NatICMP_CreateEcho(iph->saddr, iph->daddr, req->id, req->seq) == NULL) {
      return;
   }
   if (skb->ttl != sock->ttl) {
      int ttl = skb->ttl;

      if (setsockopt(sock->poll.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0) {
         sock->ttl = ttl;
      }
   }
   memset(&to, 0, sizeof to);
   to.sin_family = AF_INET;
   to.sin_addr.s_addr = iph->daddr;
   /* The guest's message as it is: identifier, sequence and checksum. */
   if (natICMPSendTo(sock->poll.fd, skb->data - NAT_ICMP_HLEN,
                     skb->len + NAT_ICMP_HLEN, 0, (struct sockaddr *)&to,
                     sizeof to) < 0) {
      NatICMP_SendErrno(skb, errno);
   }
}


/*
 * The raw socket.
 */

int
NatICMP_OpenRawSocket(void)
{
   NatRawIcmpSocket *s = (NatRawIcmpSocket *)calloc(1, sizeof *s);
   struct icmp_filter filter;
   struct sockaddr_in addr;
   int fd;

   if (s == NULL) {
      return -1;
   }
   NatPoll_InitObject(&s->poll, NatICMP_Receive, NatICMP_FreeRawSocket);
   s->ttl = -1;
   fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
   if (fd < 0) {
      free(s);
      return -1;
   }
   filter.data = NAT_ICMP_FILTER_MASK;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = natExtIP;
   s->poll.fd = fd;
   if (NatSock_SetNonBlocking(fd) != 0 ||
       setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0 ||
       bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
       NatPoll_Add(&s->poll) != 0) {
      close(fd);
      free(s);
      return -1;
   }
   NatPoll_SetEvents(&s->poll, POLLIN | POLLERR);
   natRawIcmpSocket = s;
   return 0;
}


void
NatICMP_Start(void)
{
   NatICMP_OpenRawSocket();
}


void
NatICMP_FreeRawSocket(NatPollObject *obj)
{
   NatRawIcmpSocket *s = (NatRawIcmpSocket *)obj;

   if (natRawIcmpSocket == s) {
      natRawIcmpSocket = NULL;
   }
   if (obj->fd >= 0) {
      close(obj->fd);
   }
   free(s);
}


/*
 * NatICMP_Receive --
 *    Takes in what the socket holds, one packet per receive. A receive
 *    error other than "nothing left" is retried only a few times, and one
 *    callback takes a bounded number of packets, so neither a stuck socket
 *    nor a flood keeps the loop from the guests.
 */
void
NatICMP_Receive(NatPollObject *obj, struct pollfd *pfd)
{
   static uint8 scratch[70000];
   int errors = 0;
   int packets;

   (void)pfd;
   for (packets = 0; packets < NAT_ICMP_RECV_BURST; packets++) {
      SkBuff *skb = SkBuff_Alloc(NAT_ICMP_RECV_ROOM + NAT_IP_RESERVE);
      struct sockaddr_in from;
      socklen_t fromLen = sizeof from;
      uint8 *buf = scratch;
      size_t room = sizeof scratch;
      ssize_t n;

      if (skb != NULL) {
         SkBuff_Reserve(skb, NAT_IP_RESERVE);
         buf = skb->tail;
         room = NAT_ICMP_RECV_ROOM;
      }
      n = recvfrom(obj->fd, buf, room, MSG_DONTWAIT, (struct sockaddr *)&from,
                   &fromLen);
      if (n < 0) {
         int err = errno;

         if (skb != NULL) {
            SkBuff_Free(skb);
         }
         if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR ||
             ++errors > NAT_ICMP_RECV_RETRIES) {
            return;
         }
         continue;
      }
      if (skb != NULL) {
         SkBuff_Put(skb, (unsigned)n);
         if (fromLen == sizeof from && from.sin_family == AF_INET) {
            NatICMP_InputRaw(skb);
         }
         SkBuff_Free(skb);
      }
   }
}


/*
 * NatICMP_InputRaw --
 *    skb: one IP packet with its header, as the host received it.
 */
void
NatICMP_InputRaw(SkBuff *skb)
{
   NatIPHdr *iph;
   unsigned hlen;
   unsigned totLen;

   if (skb->len < NAT_IP_HLEN) {
      return;
   }
   iph = (NatIPHdr *)skb->data;
   hlen = NatIP_HeaderLen(iph);
   if ((iph->verIhl >> 4) != 4 || hlen < NAT_IP_HLEN || hlen > skb->len ||
       !ChecksumOK(iph, hlen)) {
      return;
   }
   totLen = ntohs(iph->totLen);
   if (totLen > skb->len || totLen < hlen) {
      return;
   }
   skb->len = totLen;
   skb->tail = skb->data + totLen;
   skb->networkHeader = skb->data;
   SkBuff_Pull(skb, hlen);
   if (iph->protocol == NAT_IPPROTO_ICMP) {
      NatICMP_Translate(skb);
   }
}


/* The error's source as the guest sees it: the host's loopback is the
 * gateway. */
static uint32
GuestVisible(uint32 addr)
{
   return addr == htonl(NAT_LOOPBACK_ADDR) ? natGatewayAddr : addr;
}


/*
 * TranslateEchoError --
 *    skb: data at the ICMP error; quoted, echo: the quoted IP header and
 *    echo request. The guest gets the error about its own request.
 */
static void
TranslateEchoError(SkBuff *skb, NatIPHdr *quoted, const uint8 *echo)
{
   const NatIPHdr *outer = (const NatIPHdr *)skb->networkHeader;
   NatEchoEntry *e;

   if (echo[0] != NAT_ICMP_ECHO) {
      return;
   }
   e = NatICMP_FindEcho(quoted->daddr, Get16(echo + 4), Get16(echo + 6));
   if (e == NULL) {
      return;
   }
   quoted->saddr = e->guestAddr;
   quoted->daddr = GuestVisible(quoted->daddr);
   quoted->check = 0;
   quoted->check = htons((uint16)~Nat_ChecksumAdd(quoted,
                                                  NatIP_HeaderLen(quoted), 0));
   NatICMP_Output(e->guestAddr, GuestVisible(outer->saddr), skb);
}


/*
 * NatICMP_Translate --
 *    skb: data at the ICMP message, network header at the outer IP
 *    header.
 */
void
NatICMP_Translate(SkBuff *skb)
{
   uint8 type;
   NatIPHdr *quoted;
   unsigned qlen;
   uint8 *transport;

   if (skb->len < NAT_ICMP_HLEN || !ChecksumOK(skb->data, skb->len)) {
      return;
   }
   type = skb->data[0];
   SkBuff_Pull(skb, NAT_ICMP_HLEN);
   if (type == NAT_ICMP_ECHOREPLY) {
      NatICMP_EchoReply(skb);
      return;
   }
   if (type != NAT_ICMP_UNREACH && type != NAT_ICMP_TIMXCEED &&
       type != NAT_ICMP_PARAMPROB) {
      return;
   }
   if (skb->len < NAT_IP_HLEN) {
      return;
   }
   quoted = (NatIPHdr *)skb->data;
   qlen = NatIP_HeaderLen(quoted);
   if ((quoted->verIhl >> 4) != 4 || qlen < NAT_IP_HLEN ||
       skb->len < qlen + 8) {
      return;
   }
   transport = skb->data + qlen;
   SkBuff_Push(skb, NAT_ICMP_HLEN);
   switch (quoted->protocol) {
   case NAT_IPPROTO_TCP:
      if (natICMPErrorHandlers.tcpForwardIcmpError != NULL) {
         natICMPErrorHandlers.tcpForwardIcmpError(skb, quoted, transport,
                                                  transport + 2,
                                                  transport + 4);
      }
      break;
   case NAT_IPPROTO_UDP:
      if (natICMPErrorHandlers.udpTranslateError != NULL) {
         natICMPErrorHandlers.udpTranslateError(skb, quoted, transport);
      }
      break;
   case NAT_IPPROTO_ICMP:
      TranslateEchoError(skb, quoted, transport);
      break;
   default:
      break;
   }
}


/*
 * NatICMP_EchoReply --
 *    skb: data after the reply's header. The message goes to the guest
 *    unchanged.
 */
void
NatICMP_EchoReply(SkBuff *skb)
{
   const NatIPHdr *outer = (const NatIPHdr *)skb->networkHeader;
   const uint8 *hdr = skb->data - NAT_ICMP_HLEN;
   NatEchoEntry *e = NatICMP_FindEcho(outer->saddr, Get16(hdr + 4),
                                      Get16(hdr + 6));

   if (e == NULL) {
      return;
   }
   SkBuff_Push(skb, NAT_ICMP_HLEN);
   NatIP_Output(e->guestAddr, outer->saddr, NAT_IPPROTO_ICMP, skb);
}


/*
 * Toward the guests.
 */

int
NatICMP_Output(uint32 dst, uint32 src, SkBuff *skb)
{
   NatICMPHdr *hdr = (NatICMPHdr *)skb->data;

   hdr->check = 0;
   hdr->check = htons((uint16)~Nat_ChecksumAdd(skb->data, skb->len, 0));
   return NatIP_Output(dst, src, NAT_IPPROTO_ICMP, skb);
}


/* The packet is an ICMP error, or too short to tell. */
static Bool
IsIcmpError(const uint8 *ip, unsigned len)
{
   unsigned hlen = (ip[0] & 0x0F) * 4u;
   uint8 type;

   if (len <= hlen) {
      return TRUE;
   }
   type = ip[hlen];
   return type == NAT_ICMP_UNREACH || type == NAT_ICMP_SOURCEQUENCH ||
          type == NAT_ICMP_REDIRECT || type == NAT_ICMP_TIMXCEED ||
          type == NAT_ICMP_PARAMPROB;
}


/*
 * NatICMP_SendError --
 *    skb: the offending packet, network header at its IP header, tail at
 *    its end. Returns the send's result, or -1 when nothing is sent.
 */
int
NatICMP_SendError(SkBuff *skb, uint8 type, uint8 code, uint32 word)
{
   const uint8 *ip = skb->networkHeader;
   const NatIPHdr *iph = (const NatIPHdr *)ip;
   unsigned len;
   unsigned quote;
   SkBuff *out;
   uint8 *hdr;
   int rc;

   if (ip == NULL || skb->tail < ip + NAT_IP_HLEN) {
      return -1;
   }
   len = (unsigned)(skb->tail - ip);
   if (skb->pktType != SKB_PKT_HOST || ip[16] >= 224 ||
       (ntohs(iph->fragOff) & NAT_IP_OFFMASK) != 0 ||
       ip[12] == 0 || ip[12] == 127 || ip[12] >= 224 ||
       (iph->protocol == NAT_IPPROTO_ICMP && IsIcmpError(ip, len))) {
      return -1;
   }
   quote = len < NAT_ICMP_QUOTE_MAX ? len : NAT_ICMP_QUOTE_MAX;
   out = SkBuff_Alloc(quote + NAT_IP_RESERVE + NAT_ICMP_HLEN);
   if (out == NULL) {
      return -1;
   }
   SkBuff_Reserve(out, NAT_IP_RESERVE);
   hdr = SkBuff_Put(out, NAT_ICMP_HLEN);
   hdr[0] = type;
   hdr[1] = code;
   hdr[2] = 0;
   hdr[3] = 0;
   hdr[4] = (uint8)(word >> 24);
   hdr[5] = (uint8)(word >> 16);
   hdr[6] = (uint8)(word >> 8);
   hdr[7] = (uint8)word;
   memcpy(SkBuff_Put(out, quote), ip, quote);
   rc = NatICMP_Output(iph->saddr, natGatewayAddr, out);
   SkBuff_Free(out);
   return rc;
}


int
NatICMP_ErrnoToUnreach(uint8 *type, uint8 *code, uint32 *word, int err,
                       unsigned mtu)
{
   static const struct {
      int err;
      uint8 code;
   } map[] = {
      { ENETUNREACH, 0 }, { EHOSTUNREACH, 1 }, { ENOPROTOOPT, 2 },
      { ECONNREFUSED, 3 }, { EMSGSIZE, 4 }, { EOPNOTSUPP, 5 },
      { ENETDOWN, 6 }, { EHOSTDOWN, 7 }, { ENONET, 8 },
   };
   size_t i;

   for (i = 0; i < sizeof map / sizeof map[0]; i++) {
      if (map[i].err == err) {
         *type = NAT_ICMP_UNREACH;
         *code = map[i].code;
         *word = err == EMSGSIZE && mtu != 0 ? (mtu & 0xFFFF) : 0;
         return 0;
      }
   }
   return EINVAL;
}


void
NatICMP_SendErrno(SkBuff *skb, int err)
{
   uint8 type;
   uint8 code;
   uint32 word;

   if (NatICMP_ErrnoToUnreach(&type, &code, &word, err, 0) == 0) {
      NatICMP_SendError(skb, type, code, word);
   }
}
