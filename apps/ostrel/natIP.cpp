/* natIP.cpp --
 *    IPv4: header checks and dispatch of the guests' datagrams, output
 *    toward the guests with fragmentation, the Ethernet destination, and
 *    the Internet checksum.
 */
#include <arpa/inet.h>
#include <string.h>

#include "nat.h"
#include "natARP.h"
#include "natDev.h"
#include "natICMP.h"
#include "natIP.h"
#include "natPPTP.h"
#include "natTCP.h"
#include "natUDP.h"

NatIPHandlers natIPHandlers = {
   NatTCP_Input,   /* tcpInput */
   NatUDP_Input,   /* udpInput */
   NatGRE_Input,   /* greInput */
};

uint32 natIPIdent = 65244;

static const uint8 broadcastMAC[6] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };


/* The first octet of an address in network order. */
static uint8
FirstOctet(uint32 addr)
{
   return ((const uint8 *)&addr)[0];
}


/*
 * NatIP_ClassifyAddress --
 *    addr: IPv4 address in network order.
 *    Returns NAT_ADDR_BROADCAST, NAT_ADDR_MULTICAST or NAT_ADDR_UNICAST.
 */
int
NatIP_ClassifyAddress(uint32 addr)
{
   uint8 first = FirstOctet(addr);

   if (first == 0 || first >= 240 || addr == natNetwork ||
       addr == natBroadcast) {
      return NAT_ADDR_BROADCAST;
   }
   if (first >= 224) {
      return NAT_ADDR_MULTICAST;
   }
   return NAT_ADDR_UNICAST;
}


/*
 * Nat_ChecksumAdd --
 *    buf, len: the bytes; partial: a sum so far (same convention).
 *    Returns the folded 16-bit ones'-complement sum.
 */
static uint32
Fold(uint64 sum)
{
   while ((sum >> 16) != 0) {
      sum = (sum & 0xFFFF) + (sum >> 16);
   }
   return (uint32)sum;
}


/*
 * The bytes are summed eight at a time in the machine's own order; the
 * ones'-complement sum of the byte-swapped words is the byte-swapped sum
 * (RFC 1071), so one swap at the end gives the sum of big-endian words.
 */
uint16
Nat_ChecksumAdd(const void *buf, unsigned len, uint32 partial)
{
   const uint8 *p = (const uint8 *)buf;
   uint64 sum = 0;
   uint32 folded;

   while (len >= 8) {
      uint64 w;

      memcpy(&w, p, 8);
      sum += (w & 0xFFFFFFFFu) + (w >> 32);
      p += 8;
      len -= 8;
   }
   while (len >= 2) {
      uint16 w;

      memcpy(&w, p, 2);
      sum += w;
      p += 2;
      len -= 2;
   }
   if (len != 0) {
      uint8 last[2] = { p[0], 0 };
      uint16 w;

      memcpy(&w, last, 2);
      sum += w;
   }
   folded = Fold(sum);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
   folded = ((folded & 0xFF) << 8) | (folded >> 8);
#endif
   return (uint16)Fold((uint64)folded + partial);
}


/* A header that sums to 0xFFFF, its checksum included, is intact. */
static Bool
HeaderChecksumOK(const void *hdr, unsigned len)
{
   return Nat_ChecksumAdd(hdr, len, 0) == 0xFFFF;
}


/*
 * NatIP_Receive --
 *    skb: data at the IP header. Every failed check drops the packet.
 *    The header checksum is checked as well: nothing a guest's stack
 *    sends fails it, and a damaged header must not be routed.
 */
void
NatIP_Receive(SkBuff *skb)
{
   NatIPHdr *iph;
   unsigned hlen;
   unsigned totLen;
   unsigned frag;

   if (skb->len < NAT_IP_HLEN) {
      return;
   }
   iph = (NatIPHdr *)skb->data;
   hlen = NatIP_HeaderLen(iph);
   if ((iph->verIhl >> 4) != 4 || hlen < NAT_IP_HLEN) {
      return;
   }
   totLen = ntohs(iph->totLen);
   if (totLen > skb->len || totLen < hlen || !HeaderChecksumOK(iph, hlen)) {
      return;
   }
   /* Trailing bytes of the frame (padding) are not part of the datagram. */
   skb->len = totLen;
   skb->tail = skb->data + totLen;
   skb->networkHeader = skb->data;
   SkBuff_Pull(skb, hlen);

   frag = ntohs(iph->fragOff);
   if ((frag & (NAT_IP_MF | NAT_IP_OFFMASK)) != 0) {
      if ((frag & NAT_IP_DF) == 0) {
         NatFrag_Input(iph, skb);
      }
      return;
   }
   NatIP_Input(iph, skb);
}


/*
 * NatIP_Input --
 *    iph: the datagram's header; skb: data at the transport header.
 */
void
NatIP_Input(NatIPHdr *iph, SkBuff *skb)
{
   uint32 dst = iph->daddr;
   int routeClass;

   skb->transportHeader = skb->data;
   skb->ttl = iph->ttl;
   if (dst == natGatewayAddr) {
      routeClass = NAT_ROUTE_GATEWAY;
   } else if (dst == natBroadcast || dst == natNetwork || dst == 0 ||
              dst == 0xFFFFFFFFu) {
      routeClass = NAT_ROUTE_BROADCAST;
   } else {
      /* The host's loopback services are not the guests' to reach. */
      if (FirstOctet(dst) == 127) {
         return;
      }
      if (((dst ^ natGatewayAddr) & natNetmask) == 0) {
         /* Another guest: straight back onto the virtual network. */
         NatIP_Output(dst, iph->saddr, iph->protocol, skb);
         return;
      }
      skb->ttl--;
      if (skb->ttl <= 0) {
         NatICMP_SendError(skb, NAT_ICMP_TIMXCEED, 0, 0);
         return;
      }
      routeClass = NAT_ROUTE_OUTSIDE;
   }
   skb->routeClass = routeClass;

   switch (iph->protocol) {
   case NAT_IPPROTO_ICMP:
      NatICMP_Input(skb);
      break;
   case NAT_IPPROTO_TCP:
      if (natIPHandlers.tcpInput != NULL) {
         natIPHandlers.tcpInput(skb);
      }
      break;
   case NAT_IPPROTO_UDP:
      if (natIPHandlers.udpInput != NULL) {
         natIPHandlers.udpInput(skb);
      }
      break;
   case NAT_IPPROTO_GRE:
      if (natIPHandlers.greInput != NULL) {
         natIPHandlers.greInput(skb);
      }
      break;
   default:
      NatICMP_SendError(skb, NAT_ICMP_UNREACH, NAT_ICMP_UNREACH_PROTOCOL, 0);
      break;
   }
}


/* Pushes and fills a 20-byte header in front of skb's data (checksum 0;
 * NatIP_SendToEther computes it). */
static NatIPHdr *
PushHeader(SkBuff *skb, uint32 dst, uint32 src, uint8 protocol, uint16 id,
           uint16 fragOff)
{
   NatIPHdr *iph = (NatIPHdr *)SkBuff_Push(skb, NAT_IP_HLEN);

   iph->verIhl = 0x45;
   iph->tos = 0;
   iph->totLen = htons((uint16)(skb->len + skb->fragLen));
   iph->id = htons(id);
   iph->fragOff = htons(fragOff);
   iph->ttl = NAT_IP_TTL;
   iph->protocol = protocol;
   iph->check = 0;
   iph->saddr = src;
   iph->daddr = dst;
   return iph;
}


/*
 * NatIP_Output --
 *    A payload above 1480 bytes goes out in 1480-byte pieces, from the
 *    last to the second in buffers of their own, then the first in the
 *    caller's buffer. A piece that cannot be allocated ends the datagram
 *    there; what was sent stays sent.
 */
int
NatIP_Output(uint32 dst, uint32 src, uint8 protocol, SkBuff *skb)
{
   unsigned payload = skb->len;
   uint16 id = (uint16)++natIPIdent;
   unsigned pieces;
   unsigned i;
   NatIPHdr *iph;

   if (skb->gsoSize != 0) {
      /* A run of TCP segments: each is a datagram of its own with the
       * next identification once the kernel cuts the run. */
      natIPIdent += skb->gsoSegs - 1;
      iph = PushHeader(skb, dst, src, protocol, id, 0);
      return NatIP_SendToEther(iph, skb);
   }
   if (payload <= NAT_IP_FRAG_PAYLOAD) {
      iph = PushHeader(skb, dst, src, protocol, id, 0);
      return NatIP_SendToEther(iph, skb);
   }
   pieces = (payload + NAT_IP_FRAG_PAYLOAD - 1) / NAT_IP_FRAG_PAYLOAD;
   for (i = pieces - 1; i >= 1; i--) {
      unsigned offset = i * NAT_IP_FRAG_PAYLOAD;
      unsigned size = payload - offset;
      SkBuff *piece;
      uint16 frag = (uint16)(offset / 8);

      if (size > NAT_IP_FRAG_PAYLOAD) {
         size = NAT_IP_FRAG_PAYLOAD;
      }
      if (i != pieces - 1) {
         frag |= NAT_IP_MF;
      }
      piece = SkBuff_Alloc(NAT_IP_FRAG_PAYLOAD + NAT_IP_RESERVE);
      if (piece == NULL) {
         return -1;
      }
      SkBuff_Reserve(piece, NAT_IP_RESERVE);
      memcpy(SkBuff_Put(piece, size), skb->data + offset, size);
      iph = PushHeader(piece, dst, src, protocol, id, frag);
      NatIP_SendToEther(iph, piece);
      SkBuff_Free(piece);
   }
   skb->len = NAT_IP_FRAG_PAYLOAD;
   skb->tail = skb->data + NAT_IP_FRAG_PAYLOAD;
   iph = PushHeader(skb, dst, src, protocol, id, NAT_IP_MF);
   return NatIP_SendToEther(iph, skb);
}


/*
 * NatIP_SendToEther --
 *    iph: the header at skb's data, checksum field 0.
 */
int
NatIP_SendToEther(NatIPHdr *iph, SkBuff *skb)
{
   const uint8 *dst = (const uint8 *)iph + 16;
   uint8 mac[6];
   NatArpEntry *entry;

   iph->check = 0;
   iph->check = htons((uint16)~Nat_ChecksumAdd(iph, NatIP_HeaderLen(iph), 0));

   switch (NatIP_ClassifyAddress(iph->daddr)) {
   case NAT_ADDR_BROADCAST:
      return NatDev_SendFrame(skb, broadcastMAC, NAT_ETH_P_IP);
   case NAT_ADDR_MULTICAST:
      mac[0] = 0x01;
      mac[1] = 0x00;
      mac[2] = 0x5E;
      mac[3] = dst[1] & 0x7F;
      mac[4] = dst[2];
      mac[5] = dst[3];
      return NatDev_SendFrame(skb, mac, NAT_ETH_P_IP);
   default:
      break;
   }
   entry = NatARP_Get(iph->daddr);
   if (entry == NULL) {
      return -1;
   }
   if (entry->resolved) {
      return NatDev_SendFrame(skb, entry->mac, NAT_ETH_P_IP);
   }
   /* Held past this turn: its bytes go with it. */
   SkBuff_Linearize(skb);
   NatARP_Enqueue(entry, skb);
   return 0;
}
