/* natUDP.cpp --
 *    UDP NAT and UDP port forwarding over ordinary host sockets.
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
#include "natDHCP.h"
#include "natICMP.h"
#include "natIP.h"
#include "natUDP.h"

NatUdpEntry *natUDPFirst;
static NatUdpEntry *natUDPLast;
NatUdpEntry *natLRUFirst;
NatUdpEntry *natLRULast;
int natUDPNatCount;
int natUDPMaxEntries = NAT_UDP_MAX_ENTRIES;
int natUDPPrivPort = 1024;
NatTimer natUDPExpireTimer;
void (*natUDPDhcpInput)(SkBuff *skb) = NatDHCP_Input;

static Bool timerReady;


static void
EnsureTimer(void)
{
   if (!timerReady) {
      NatTimer_Init(&natUDPExpireTimer, NatUDP_ExpireTimer, NULL);
      timerReady = TRUE;
   }
}


static uint32
GuestVisible(uint32 addr)
{
   return addr == htonl(NAT_LOOPBACK_ADDR) ? natGatewayAddr : addr;
}


/*
 * Lists.
 */

/* Every guest datagram looks its endpoint up: a hash of it finds the
 * entry without walking up to 1024 of them. */
#define NAT_UDP_HASH_SIZE 1024
static NatUdpEntry *udpHash[NAT_UDP_HASH_SIZE];


static NatUdpEntry **
Bucket(uint32 guestAddr, uint16 guestPort)
{
   uint32 h = (guestAddr ^ ((uint32)guestPort << 16 | guestPort)) *
              2654435761u;

   return &udpHash[h >> 22];
}


static void
TableAppend(NatUdpEntry *e)
{
   NatUdpEntry **p = Bucket(e->guestAddr, e->guestPort);

   while (*p != NULL) {
      p = &(*p)->hashNext;
   }
   *p = e;
   e->hashNext = NULL;
   e->next = NULL;
   e->prev = natUDPLast;
   if (natUDPLast != NULL) {
      natUDPLast->next = e;
   } else {
      natUDPFirst = e;
   }
   natUDPLast = e;
   e->owner = e;
}


static void
TableUnlink(NatUdpEntry *e)
{
   if (e->owner == NULL) {
      return;
   }
   for (NatUdpEntry **p = Bucket(e->guestAddr, e->guestPort); *p != NULL;
        p = &(*p)->hashNext) {
      if (*p == e) {
         *p = e->hashNext;
         break;
      }
   }
   e->hashNext = NULL;
   if (e->prev != NULL) {
      e->prev->next = e->next;
   } else {
      natUDPFirst = e->next;
   }
   if (e->next != NULL) {
      e->next->prev = e->prev;
   } else {
      natUDPLast = e->prev;
   }
   e->next = e->prev = NULL;
   e->owner = NULL;
}


static void
LRUPushFront(NatUdpEntry *e)
{
   e->lruPrev = NULL;
   e->lruNext = natLRUFirst;
   if (natLRUFirst != NULL) {
      natLRUFirst->lruPrev = e;
   } else {
      natLRULast = e;
   }
   natLRUFirst = e;
   e->lruOwner = e;
   natUDPNatCount++;
}


static void
LRURemove(NatUdpEntry *e)
{
   if (e->lruPrev != NULL) {
      e->lruPrev->lruNext = e->lruNext;
   } else {
      natLRUFirst = e->lruNext;
   }
   if (e->lruNext != NULL) {
      e->lruNext->lruPrev = e->lruPrev;
   } else {
      natLRULast = e->lruPrev;
   }
   e->lruNext = e->lruPrev = NULL;
   e->lruOwner = NULL;
   natUDPNatCount--;
}


/* Leaving the LRU list for good: the timer goes with the last entry. */
static void
LRUUnlink(NatUdpEntry *e)
{
   if (e->lruOwner == NULL) {
      return;
   }
   LRURemove(e);
   if (natLRUFirst == NULL && timerReady) {
      NatTimer_Cancel(&natUDPExpireTimer);
   }
}


/*
 * Retire --
 *    Takes a live entry out of both lists at once, so nothing finds it
 *    again, and queues it for destruction after the dispatch pass.
 */
static void
Retire(NatUdpEntry *e)
{
   LRUUnlink(e);
   TableUnlink(e);
   NatPoll_Close(&e->poll);
}


/*
 * Lookup.
 */

NatUdpEntry *
NatUDP_Find(uint32 guestAddr, uint16 guestPort)
{
   for (NatUdpEntry *e = *Bucket(guestAddr, guestPort); e != NULL;
        e = e->hashNext) {
      if (e->guestAddr == guestAddr && e->guestPort == guestPort) {
         return e;
      }
   }
   return NULL;
}


NatUdpEntry *
NatUDP_FindByLocalPort(uint32 addr, uint16 port)
{
   for (NatUdpEntry *e = natUDPFirst; e != NULL; e = e->next) {
      if (e->local.sin_family == AF_INET && e->local.sin_port == port &&
          (e->local.sin_addr.s_addr == 0 || e->local.sin_addr.s_addr == addr)) {
         return e;
      }
   }
   return NULL;
}


NatUdpEntry *
NatUDP_FindOrCreate(uint32 guestAddr, uint16 guestPort, uint16 dstPort)
{
   NatUdpEntry *e = NatUDP_Find(guestAddr, guestPort);

   if (e == NULL) {
      return NatUDP_Create(guestAddr, guestPort, dstPort);
   }
   e->lastUsed = NatTimer_Now.sec;
   if (e->nat && e->lruOwner != NULL) {
      LRURemove(e);
      LRUPushFront(e);
   }
   return e;
}


/*
 * Creation.
 */

uint16
NatUDP_NextPrivPort(void)
{
   return Nat_NextPrivPort(&natUDPPrivPort);
}


static NatUdpEntry *
NewEntry(uint32 guestAddr, uint16 guestPort, uint8 nat)
{
   NatUdpEntry *e = (NatUdpEntry *)calloc(1, sizeof *e);

   if (e == NULL) {
      return NULL;
   }
   NatPoll_InitObject(&e->poll, NatUDP_Receive, NatUDP_Free);
   e->poll.owner = e;
   e->guestAddr = guestAddr;
   e->guestPort = guestPort;
   e->ttl = -1;
   e->lastUsed = NatTimer_Now.sec;
   e->nat = nat;
   return e;
}


/* A new IPv4 UDP socket with SO_BROADCAST, non-blocking; -1 on failure. */
static int
NewSocket(void)
{
   int one = 1;
   int fd = socket(AF_INET, SOCK_DGRAM, 0);

   if (fd < 0) {
      return -1;
   }
   if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
       NatSock_SetNonBlocking(fd) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}


/* Records the local address and registers e for input. 0 or -1. */
static int
Register(NatUdpEntry *e)
{
   if (NatSock_GetName(e->poll.fd, &e->local) != 0 ||
       NatPoll_Add(&e->poll) != 0) {
      return -1;
   }
   NatPoll_SetEvents(&e->poll, POLLIN);
   return 0;
}


NatUdpEntry *
NatUDP_Create(uint32 guestAddr, uint16 guestPort, uint16 dstPort)
{
   NatUdpEntry *e;
   Bool bound = FALSE;

   EnsureTimer();
   /* Each entry holds a descriptor: a guest cannot take them all. */
   while (natUDPNatCount >= natUDPMaxEntries && natLRULast != NULL) {
      Retire(natLRULast);
   }
   e = NewEntry(guestAddr, guestPort, 1);
   if (e == NULL) {
      return NULL;
   }
   if (natUDPTimeout > 0 && natLRUFirst == NULL) {
      NatTimer_Cancel(&natUDPExpireTimer);
      NatTimer_AddIn(&natUDPExpireTimer, natUDPTimeout);
   }
   TableAppend(e);
   LRUPushFront(e);

   e->poll.fd = NewSocket();
   if (e->poll.fd < 0) {
      goto fail;
   }
   if (Nat_NeedsPrivilegedPort(natPrivUDPAutodetect, natPrivUDPPorts,
                               natPrivUDPCount, guestPort, dstPort)) {
      for (int i = 0; i < NAT_UDP_PRIV_TRIES && !bound; i++) {
         bound = Nat_BindTo(e->poll.fd, natExtIP,
                            htons(NatUDP_NextPrivPort())) == 0;
      }
   }
   if (!bound && Nat_BindTo(e->poll.fd, natExtIP, 0) != 0) {
      goto fail;
   }
   if (Register(e) != 0) {
      goto fail;
   }
   return e;

fail:
   NatUDP_Free(&e->poll);
   return NULL;
}


int
NatUDP_CreateForward(uint32 guestAddr, uint16 guestPort, uint32 bindAddr,
                     uint16 hostPort)
{
   NatUdpEntry *e = NewEntry(guestAddr, guestPort, 0);

   if (e == NULL) {
      return 1;
   }
   TableAppend(e);
   e->poll.fd = NewSocket();
   if (e->poll.fd < 0 || Nat_BindTo(e->poll.fd, bindAddr, hostPort) != 0) {
      NatUDP_Free(&e->poll);
      return 2;
   }
   if (Register(e) != 0) {
      NatUDP_Free(&e->poll);
      return 1;
   }
   return 0;
}


void
NatUDP_Free(NatPollObject *obj)
{
   NatUdpEntry *e = (NatUdpEntry *)obj->owner;

   LRUUnlink(e);
   TableUnlink(e);
   if (e->poll.fd >= 0) {
      close(e->poll.fd);
      e->poll.fd = -1;
   }
   free(e);
}


void
NatUDP_FreeAll(void)
{
   while (natUDPFirst != NULL) {
      Retire(natUDPFirst);
   }
   NatPoll_ReapClosed();
   natUDPPrivPort = 1024;
}


/*
 * Expiry.
 */

void
NatUDP_ExpireTimer(NatTimer *timer, void *data)
{
   int64 now = NatTimer_Now.sec;
   int64 T = natUDPTimeout;
   int64 interval = T;
   Bool first = TRUE;
   NatUdpEntry *e = natLRULast;

   (void)timer;
   (void)data;
   while (e != NULL) {
      NatUdpEntry *newer = e->lruPrev;
      int64 age = now - e->lastUsed;

      if (age >= T) {
         Retire(e);
      } else {
         int64 remaining = T - age;

         if (first) {
            interval = remaining;
            first = FALSE;
         } else if (remaining > interval + natUDPClusterDiff) {
            break;
         } else {
            interval = remaining < T ? remaining : T;
         }
      }
      e = newer;
   }
   if (natLRUFirst != NULL && T > 0) {
      NatTimer_Cancel(&natUDPExpireTimer);
      NatTimer_AddIn(&natUDPExpireTimer, (int)interval);
   }
}


/*
 * Guest to outside.
 */

void
NatUDP_Input(SkBuff *skb)
{
   const NatIPHdr *iph = (const NatIPHdr *)skb->networkHeader;
   const NatUDPHdr *uh = (const NatUDPHdr *)skb->data;
   unsigned ulen;

   if (skb->len < NAT_UDP_HLEN) {
      return;
   }
   ulen = ntohs(uh->len);
   if (ulen < NAT_UDP_HLEN || ulen - NAT_UDP_HLEN > skb->len - NAT_UDP_HLEN) {
      return;
   }
   skb->transportHeader = skb->data;
   SkBuff_Pull(skb, NAT_UDP_HLEN);
   skb->tail = skb->data + (ulen - NAT_UDP_HLEN);
   skb->len = ulen - NAT_UDP_HLEN;

   if (skb->routeClass == NAT_ROUTE_OUTSIDE) {
      NatUdpEntry *e;

      if (uh->dest == htons(67)) {
         return;
      }
      e = NatUDP_FindOrCreate(iph->saddr, uh->source, uh->dest);
      if (e != NULL) {
         NatUDP_SendOut(e, iph->daddr, uh->dest, skb);
      }
      return;
   }
   if (uh->dest == htons(67)) {
      if (natEnableDhcp && natUDPDhcpInput != NULL) {
         natUDPDhcpInput(skb);
      }
   } else if (uh->dest == htons(53)) {
      NatDNS_Query(skb);
   }
}


int
NatUDP_SendOut(NatUdpEntry *e, uint32 dstAddr, uint16 dstPort, SkBuff *skb)
{
   const NatIPHdr *iph = (const NatIPHdr *)skb->networkHeader;
   const NatUDPHdr *uh = (const NatUDPHdr *)skb->transportHeader;
   struct sockaddr_in to;
   ssize_t n;

   e->savedId = iph->id;
   e->savedCheck = uh->check;
   e->savedLen = uh->len;
   if (skb->ttl != e->ttl) {
      int ttl = skb->ttl;

      if (setsockopt(e->poll.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0) {
         e->ttl = ttl;
      }
   }
   memset(&to, 0, sizeof to);
   to.sin_family = AF_INET;
   to.sin_addr.s_addr = dstAddr;
   to.sin_port = dstPort;
   n = sendto(e->poll.fd, skb->data, skb->len, 0, (struct sockaddr *)&to,
              sizeof to);
   if (n < 0) {
      NatICMP_SendErrno(skb, errno);
      return -1;
   }
   return (int)n;
}


/*
 * Outside to guest.
 */

void
NatUDP_Receive(NatPollObject *obj, struct pollfd *pfd)
{
   NatUdpEntry *e = (NatUdpEntry *)obj->owner;

   (void)pfd;
   /* Bounded, so a flood on one socket cannot stall the loop; poll
    * reports the rest on the next turn. */
   for (int burst = 0; burst < NAT_UDP_RECV_BURST; burst++) {
      struct sockaddr_in from;
      socklen_t fromLen = sizeof from;
      SkBuff *skb = SkBuff_Alloc(NAT_IP_RESERVE + NAT_UDP_RECV_ROOM);
      ssize_t n;

      memset(&from, 0, sizeof from);
      if (skb == NULL) {
         static uint8 scratch[NAT_UDP_SCRATCH];

         n = recvfrom(e->poll.fd, scratch, sizeof scratch, MSG_DONTWAIT,
                      (struct sockaddr *)&from, &fromLen);
         if (n < 0) {
            return;
         }
         continue;
      }
      SkBuff_Reserve(skb, NAT_IP_RESERVE);
      n = recvfrom(e->poll.fd, skb->data, NAT_UDP_RECV_ROOM, MSG_DONTWAIT,
                   (struct sockaddr *)&from, &fromLen);
      if (n < 0) {
         SkBuff_Free(skb);
         return;
      }
      if (fromLen >= sizeof from && from.sin_family == AF_INET) {
         SkBuff_Put(skb, (unsigned)n);
         NatUDP_Output(e->guestAddr, e->guestPort,
                       GuestVisible(from.sin_addr.s_addr), from.sin_port, skb);
      }
      SkBuff_Free(skb);
   }
}


int
NatUDP_Output(uint32 dst, uint16 dstPort, uint32 src, uint16 srcPort,
              SkBuff *skb)
{
   unsigned ulen = skb->len + NAT_UDP_HLEN;
   NatUDPHdr *uh = (NatUDPHdr *)SkBuff_Push(skb, NAT_UDP_HLEN);
   uint8 pseudo[12];
   uint16 sum;

   uh->source = srcPort;
   uh->dest = dstPort;
   uh->len = htons((uint16)ulen);
   uh->check = 0;
   memcpy(pseudo, &src, 4);
   memcpy(pseudo + 4, &dst, 4);
   pseudo[8] = 0;
   pseudo[9] = NAT_IPPROTO_UDP;
   pseudo[10] = (uint8)(ulen >> 8);
   pseudo[11] = (uint8)ulen;
   sum = (uint16)~Nat_ChecksumAdd(skb->data, skb->len,
                                  Nat_ChecksumAdd(pseudo, sizeof pseudo, 0));
   uh->check = htons(sum == 0 ? 0xFFFF : sum);
   return NatIP_Output(dst, src, NAT_IPPROTO_UDP, skb);
}


/*
 * NatUDP_TranslateError --
 *    skb: data at the ICMP error, network header at its outer IP header;
 *    quotedIp, udp: the quoted datagram inside it.
 */
void
NatUDP_TranslateError(SkBuff *skb, NatIPHdr *quotedIp, uint8 *udp)
{
   const NatIPHdr *outer = (const NatIPHdr *)skb->networkHeader;
   NatUDPHdr *uh = (NatUDPHdr *)udp;
   NatUdpEntry *e = NatUDP_FindByLocalPort(quotedIp->saddr, uh->source);

   if (e == NULL) {
      return;
   }
   uh->check = e->savedCheck;
   uh->source = e->guestPort;
   quotedIp->saddr = e->guestAddr;
   quotedIp->daddr = GuestVisible(quotedIp->daddr);
   quotedIp->id = e->savedId;
   quotedIp->check = 0;
   quotedIp->check = htons((uint16)~Nat_ChecksumAdd(quotedIp,
                                                    NatIP_HeaderLen(quotedIp),
                                                    0));
   NatICMP_Output(e->guestAddr, GuestVisible(outer->saddr), skb);
}
