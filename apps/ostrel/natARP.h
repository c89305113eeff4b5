/* natARP.h --
 *    The ARP table: the guests' IPv4-to-MAC map, answers for the gateway
 *    address, learning from the guests' ARP traffic, discovery while
 *    packets wait, and expiry.
 */
#ifndef NAT_ARP_H
#define NAT_ARP_H

#include "natTimer.h"
#include "skbuff.h"
#include "vm_basic_types.h"

/* Bounds against a guest that floods the table or one queue. */
#define NAT_ARP_MAX_ENTRIES 4096
#define NAT_ARP_MAX_QUEUE   64

/* Discovery: requests one second apart, the queue dropped after this many
 * retries beyond the first request. */
#define NAT_ARP_MAX_ATTEMPTS 5

typedef struct NatArpEntry {
   struct NatArpEntry *next;   /* toward newer entries */
   struct NatArpEntry *prev;   /* toward older entries */
   void *owner;                /* the entry itself */
   SkBuff *queueFirst;         /* packets waiting, oldest first; each */
   SkBuff *queueLast;          /* holds one reference */
   int queueLen;
   int resolved;               /* 1 while mac is valid */
   uint32 ip;                  /* network order; the key */
   uint8 mac[6];
   NatTimer discoveryTimer;
   int attempts;
   NatTimer expireTimer;
} NatArpEntry;

/* The table, oldest to newest (next), and its size. */
extern NatArpEntry *natArpOldest;
extern NatArpEntry *natArpNewest;
extern int natArpCount;

/* A new entry for ip (appended as the newest), resolved with its expiry
 * armed when mac is given. NULL when ip lies outside the virtual network
 * or is no unicast address, or when memory runs out or the table is full
 * of entries that cannot make room. */
NatArpEntry *NatARP_NewEntry(uint32 ip, const uint8 *mac);
/* The entry of ip, or NULL. */
NatArpEntry *NatARP_FindByIP(uint32 ip);
/* The newest resolved entry holding mac, or NULL. */
NatArpEntry *NatARP_FindByMAC(const uint8 mac[6]);
/* The entry of ip, created unresolved when missing; NULL when it cannot
 * be created. */
NatArpEntry *NatARP_Get(uint32 ip);
/* Learns mac for an existing entry: a resolved one only takes the MAC
 * (its expiry stays), an unresolved one becomes resolved and sends its
 * queue. 0 when ip has no entry, else 1. */
int NatARP_Update(uint32 ip, const uint8 mac[6]);
/* NatARP_Update, or a new resolved entry when ip has none. */
void NatARP_Set(uint32 ip, const uint8 mac[6]);
/* Starts discovery (a broadcast request, the timer armed a second later)
 * unless it is running. */
void NatARP_Resolve(NatArpEntry *entry);
/* Queues an IPv4 packet (data at its IP header) until entry resolves and
 * starts or continues discovery. The queue takes its own reference; a
 * full queue drops its oldest packet. */
void NatARP_Enqueue(NatArpEntry *entry, SkBuff *skb);
/* Timer callbacks. */
void NatARP_DiscoveryTimer(NatTimer *timer, void *data);
void NatARP_ExpireTimer(NatTimer *timer, void *data);
/* An ARP frame, data at the ARP header. The caller keeps its reference. */
void NatARP_Input(SkBuff *skb);
/* Frees every entry and queued packet. The daemon keeps its table for its
 * whole life; tests start over with this. */
void NatARP_FreeAll(void);

#endif
