/* natARP.cpp --
 *    ARP for the gateway address: the guests' address table, replies,
 *    learning, discovery with a packet queue, and expiry.
 */
#include <stdlib.h>
#include <string.h>

#include "nat.h"
#include "natARP.h"
#include "natConfig.h"
#include "natDev.h"
#include "natIP.h"

#define ARP_HDR_LEN     8      /* hardware/protocol types, sizes, operation */
#define ARP_PACKET_LEN  28     /* with both address pairs */
#define ARP_OP_REQUEST  1
#define ARP_OP_REPLY    2
#define ARP_REQUEST_BUF 140
#define ARP_REQUEST_RESERVE 32
#define ARP_REPLY_BUF   124
#define ARP_REPLY_RESERVE 48

/* Offsets in an ARP packet. */
#define ARP_OFF_OP      6
#define ARP_OFF_SHA     8
#define ARP_OFF_SPA     14
#define ARP_OFF_THA     18
#define ARP_OFF_TPA     24

NatArpEntry *natArpOldest;
NatArpEntry *natArpNewest;
int natArpCount;

static const uint8 broadcastMAC[6] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };


static uint16
Get16(const uint8 *p)
{
   return (uint16)((p[0] << 8) | p[1]);
}


static void
Put16(uint8 *p, uint16 v)
{
   p[0] = (uint8)(v >> 8);
   p[1] = (uint8)v;
}


static void
ListUnlink(NatArpEntry *e)
{
   if (e->prev != NULL) {
      e->prev->next = e->next;
   } else {
      natArpOldest = e->next;
   }
   if (e->next != NULL) {
      e->next->prev = e->prev;
   } else {
      natArpNewest = e->prev;
   }
   e->next = e->prev = NULL;
   natArpCount--;
}


static void
ListAppend(NatArpEntry *e)
{
   e->prev = natArpNewest;
   e->next = NULL;
   if (natArpNewest != NULL) {
      natArpNewest->next = e;
   } else {
      natArpOldest = e;
   }
   natArpNewest = e;
   natArpCount++;
}


/* Unlinks and returns the oldest queued packet (NULL when none). */
static SkBuff *
QueuePop(NatArpEntry *e)
{
   SkBuff *skb = e->queueFirst;

   if (skb == NULL) {
      return NULL;
   }
   e->queueFirst = skb->next;
   if (e->queueFirst != NULL) {
      e->queueFirst->prev = NULL;
   } else {
      e->queueLast = NULL;
   }
   skb->next = skb->prev = NULL;
   e->queueLen--;
   return skb;
}


static void
QueueDrop(NatArpEntry *e)
{
   SkBuff *skb;

   while ((skb = QueuePop(e)) != NULL) {
      SkBuff_Free(skb);
   }
}


static void
EntryFree(NatArpEntry *e)
{
   NatTimer_Cancel(&e->discoveryTimer);
   NatTimer_Cancel(&e->expireTimer);
   QueueDrop(e);
   ListUnlink(e);
   free(e);
}


/*
 * MakeRoom --
 *    A full table gives up its oldest entry that holds nothing: not
 *    resolved (so no guest or DHCP lease depends on it) and with no
 *    packets waiting. FALSE when every entry is in use.
 */
static Bool
MakeRoom(void)
{
   NatArpEntry *e;

   if (natArpCount < NAT_ARP_MAX_ENTRIES) {
      return TRUE;
   }
   for (e = natArpOldest; e != NULL; e = e->next) {
      if (!e->resolved && e->queueLen == 0) {
         EntryFree(e);
         return TRUE;
      }
   }
   return FALSE;
}


/* Guests' unicast addresses only: never the outside world's. */
static Bool
InVirtualNetwork(uint32 ip)
{
   return ((ip ^ natGatewayAddr) & natNetmask) == 0 &&
          NatIP_ClassifyAddress(ip) == NAT_ADDR_UNICAST;
}


NatArpEntry *
NatARP_NewEntry(uint32 ip, const uint8 *mac)
{
   NatArpEntry *e;

   if (!InVirtualNetwork(ip) || !MakeRoom()) {
      return NULL;
   }
   e = (NatArpEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      return NULL;
   }
   e->owner = e;
   e->ip = ip;
   NatTimer_Init(&e->discoveryTimer, NatARP_DiscoveryTimer, e);
   NatTimer_Init(&e->expireTimer, NatARP_ExpireTimer, e);
   if (mac != NULL) {
      memcpy(e->mac, mac, 6);
      e->resolved = 1;
      if (natArpExpireTimeout > 0) {
         NatTimer_AddIn(&e->expireTimer, natArpExpireTimeout);
      }
   }
   ListAppend(e);
   return e;
}


NatArpEntry *
NatARP_FindByIP(uint32 ip)
{
   NatArpEntry *e;

   for (e = natArpNewest; e != NULL; e = e->prev) {
      if (e->ip == ip) {
         return e;
      }
   }
   return NULL;
}


NatArpEntry *
NatARP_FindByMAC(const uint8 mac[6])
{
   NatArpEntry *e;

   for (e = natArpNewest; e != NULL; e = e->prev) {
      if (e->resolved && memcmp(e->mac, mac, 6) == 0) {
         return e;
      }
   }
   return NULL;
}


NatArpEntry *
NatARP_Get(uint32 ip)
{
   NatArpEntry *e = NatARP_FindByIP(ip);

   return e != NULL ? e : NatARP_NewEntry(ip, NULL);
}


/*
 * NatARP_Update --
 *    ip: network order; mac: the address learned.
 *    Returns 0 when ip has no entry, else 1. A refresh of a resolved
 *    entry never extends its validity.
 */
int
NatARP_Update(uint32 ip, const uint8 mac[6])
{
   NatArpEntry *e = NatARP_FindByIP(ip);
   SkBuff *skb;

   if (e == NULL) {
      return 0;
   }
   memcpy(e->mac, mac, 6);
   if (e->resolved) {
      return 1;
   }
   NatTimer_Cancel(&e->discoveryTimer);
   e->resolved = 1;
   if (natArpExpireTimeout > 0) {
      NatTimer_AddIn(&e->expireTimer, natArpExpireTimeout);
   }
   while ((skb = QueuePop(e)) != NULL) {
      NatDev_SendFrame(skb, e->mac, NAT_ETH_P_IP);
      SkBuff_Free(skb);
   }
   return 1;
}


void
NatARP_Set(uint32 ip, const uint8 mac[6])
{
   if (!NatARP_Update(ip, mac)) {
      NatARP_NewEntry(ip, mac);
   }
}


/* The four fixed fields of an IPv4-over-Ethernet ARP packet. */
static void
PutArpHeader(uint8 *arp, uint16 op)
{
   Put16(arp, 1);
   Put16(arp + 2, NAT_ETH_P_IP);
   arp[4] = 6;
   arp[5] = 4;
   Put16(arp + ARP_OFF_OP, op);
}


/*
 * NatARP_Resolve --
 *    entry: unresolved. Broadcasts a request for its address from the
 *    gateway unless discovery already runs; without a buffer only the
 *    timer is armed.
 */
void
NatARP_Resolve(NatArpEntry *entry)
{
   SkBuff *skb;
   uint8 *arp;

   if (NatTimer_IsPending(&entry->discoveryTimer)) {
      return;
   }
   NatTimer_AddIn(&entry->discoveryTimer, 1);
   skb = SkBuff_Alloc(ARP_REQUEST_BUF);
   if (skb == NULL) {
      return;
   }
   SkBuff_Reserve(skb, ARP_REQUEST_RESERVE);
   arp = SkBuff_Put(skb, ARP_PACKET_LEN);
   PutArpHeader(arp, ARP_OP_REQUEST);
   memcpy(arp + ARP_OFF_SHA, natMAC, 6);
   memcpy(arp + ARP_OFF_SPA, &natGatewayAddr, 4);
   memset(arp + ARP_OFF_THA, 0, 6);
   memcpy(arp + ARP_OFF_TPA, &entry->ip, 4);
   NatDev_SendFrame(skb, broadcastMAC, NAT_ETH_P_ARP);
   SkBuff_Free(skb);
}


void
NatARP_Enqueue(NatArpEntry *entry, SkBuff *skb)
{
   skb->refCount++;
   skb->next = NULL;
   skb->prev = entry->queueLast;
   if (entry->queueLast != NULL) {
      entry->queueLast->next = skb;
   } else {
      entry->queueFirst = skb;
   }
   entry->queueLast = skb;
   entry->queueLen++;
   if (entry->queueLen > NAT_ARP_MAX_QUEUE) {
      SkBuff_Free(QueuePop(entry));
   }
   NatARP_Resolve(entry);
}


/*
 * NatARP_DiscoveryTimer --
 *    A second without an answer: ask again, or after the last retry drop
 *    the queue (the attempts start over only then).
 */
void
NatARP_DiscoveryTimer(NatTimer *timer, void *data)
{
   NatArpEntry *e = (NatArpEntry *)data;

   (void)timer;
   if (e->attempts <= NAT_ARP_MAX_ATTEMPTS) {
      e->attempts++;
      NatARP_Resolve(e);
   } else {
      QueueDrop(e);
      e->attempts = 0;
   }
}


/* The MAC stays stored; the next packet starts discovery again. */
void
NatARP_ExpireTimer(NatTimer *timer, void *data)
{
   (void)timer;
   ((NatArpEntry *)data)->resolved = 0;
}


static Bool
IsZeroMAC(const uint8 *mac)
{
   static const uint8 zero[6] = { 0 };

   return memcmp(mac, zero, 6) == 0;
}


/*
 * NatARP_Input --
 *    skb: data at the ARP header. Learns from any well-formed ARP packet
 *    of a unicast sender, and answers requests for the gateway address.
 */
void
NatARP_Input(SkBuff *skb)
{
   const uint8 *arp = skb->data;
   uint8 sha[6];
   uint32 spa;
   uint32 tpa;
   uint16 op;
   int known;
   SkBuff *reply;
   uint8 *out;

   if (skb->len < ARP_HDR_LEN || Get16(arp) != 1 ||
       Get16(arp + 2) != NAT_ETH_P_IP || arp[4] != 6 || arp[5] != 4 ||
       skb->len < ARP_PACKET_LEN) {
      return;
   }
   op = Get16(arp + ARP_OFF_OP);
   if (op != ARP_OP_REQUEST && op != ARP_OP_REPLY) {
      return;
   }
   memcpy(sha, arp + ARP_OFF_SHA, 6);
   memcpy(&spa, arp + ARP_OFF_SPA, 4);
   memcpy(&tpa, arp + ARP_OFF_TPA, 4);
   if ((sha[0] & 1) != 0 || IsZeroMAC(sha) ||
       NatIP_ClassifyAddress(spa) != NAT_ADDR_UNICAST) {
      return;
   }
   known = NatARP_Update(spa, sha);
   if (tpa != natGatewayAddr) {
      return;
   }
   if (!known) {
      NatARP_Set(spa, sha);
   }
   if (op != ARP_OP_REQUEST) {
      return;
   }
   reply = SkBuff_Alloc(ARP_REPLY_BUF);
   if (reply == NULL) {
      return;
   }
   SkBuff_Reserve(reply, ARP_REPLY_RESERVE);
   out = SkBuff_Put(reply, ARP_PACKET_LEN);
   memcpy(out, arp, ARP_HDR_LEN);
   Put16(out + ARP_OFF_OP, ARP_OP_REPLY);
   memcpy(out + ARP_OFF_SHA, natMAC, 6);
   memcpy(out + ARP_OFF_SPA, &natGatewayAddr, 4);
   memcpy(out + ARP_OFF_THA, sha, 6);
   memcpy(out + ARP_OFF_TPA, &spa, 4);
   NatDev_SendFrame(reply, sha, NAT_ETH_P_ARP);
   SkBuff_Free(reply);
}


void
NatARP_FreeAll(void)
{
   while (natArpOldest != NULL) {
      EntryFree(natArpOldest);
   }
}
