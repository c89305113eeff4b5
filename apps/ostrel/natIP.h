/* natIP.h --
 *    IPv4 layer of the daemon: header checks and dispatch of the guests'
 *    datagrams, output toward the guests with fragmentation, the choice of
 *    the Ethernet destination, reassembly, and the Internet checksum.
 */
#ifndef NAT_IP_H
#define NAT_IP_H

#include "natTimer.h"
#include "skbuff.h"
#include "vm_basic_types.h"

/* The IPv4 header without options. Multi-byte fields in network order. */
typedef struct __attribute__((packed)) NatIPHdr {
   uint8 verIhl;     /* version << 4 | header length in 32-bit words */
   uint8 tos;
   uint16 totLen;
   uint16 id;
   uint16 fragOff;   /* flags and offset in 8-byte units */
   uint8 ttl;
   uint8 protocol;
   uint16 check;
   uint32 saddr;
   uint32 daddr;
} NatIPHdr;
static_assert(sizeof(NatIPHdr) == 20, "IPv4 header is 20 bytes");

#define NAT_IP_HLEN        20
#define NAT_IP_DF          0x4000   /* in fragOff, host order */
#define NAT_IP_MF          0x2000
#define NAT_IP_OFFMASK     0x1FFF
#define NAT_IP_MTU         1500
#define NAT_IP_FRAG_PAYLOAD 1480    /* (MTU - 20) rounded down to 8 */
#define NAT_IP_TTL         128
/* Room a buffer handed to NatIP_Output keeps in front of its data, and
 * what handlers reserve when they allocate one. */
#define NAT_IP_HEADROOM    34
#define NAT_IP_RESERVE     128

#define NAT_IPPROTO_ICMP   1
#define NAT_IPPROTO_TCP    6
#define NAT_IPPROTO_UDP    17
#define NAT_IPPROTO_GRE    47

/* Destination class stored in SkBuff.routeClass by NatIP_Input. */
enum {
   NAT_ROUTE_GATEWAY   = 0,
   NAT_ROUTE_BROADCAST = 1,
   NAT_ROUTE_OUTSIDE   = 2,
};

/* Link-level kind of a destination address. */
enum {
   NAT_ADDR_UNICAST   = 1,   /* through the ARP table */
   NAT_ADDR_BROADCAST = 2,   /* 0/8, 240/4 and up, network, subnet broadcast */
   NAT_ADDR_MULTICAST = 3,   /* 224/4 */
};

/* The header's length in bytes, options included. */
static inline unsigned
NatIP_HeaderLen(const NatIPHdr *iph)
{
   return (unsigned)(iph->verIhl & 0x0F) * 4;
}

/*
 * The protocol handlers behind the IPv4 input. Each gets the datagram with
 * its data at the transport header, its network header at the IP header,
 * routeClass and ttl set; the caller keeps its reference. A NULL handler
 * drops the datagram.
 */
typedef struct NatIPHandlers {
   void (*tcpInput)(SkBuff *skb);
   void (*udpInput)(SkBuff *skb);
   void (*greInput)(SkBuff *skb);
} NatIPHandlers;

extern NatIPHandlers natIPHandlers;

/* The identification counter: incremented before each datagram is sent,
 * its low 16 bits go into the header. Starts at 65244. */
extern uint32 natIPIdent;

/* The kind of addr (network order) for the current virtual network. */
int NatIP_ClassifyAddress(uint32 addr);

/* The RFC 1071 sum of len bytes at buf, read as big-endian 16-bit words
 * (an odd last byte padded with zero), added to partial and folded to 16
 * bits. Partial sums chain in the same convention; callers store
 * htons(~sum). Any alignment. */
uint16 Nat_ChecksumAdd(const void *buf, unsigned len, uint32 partial);

/* IPv4 input of a guest packet whose data starts at the IP header: header
 * checks (a failure drops it silently), trimming to the total length, then
 * reassembly or NatIP_Input. The caller keeps its reference. */
void NatIP_Receive(SkBuff *skb);

/* A complete datagram: iph its header, skb's data at the transport header.
 * Classifies the destination, sends guest-to-guest traffic back onto the
 * virtual network, applies the TTL rule and dispatches by protocol. The
 * caller keeps its reference. */
void NatIP_Input(NatIPHdr *iph, SkBuff *skb);

/* Sends skb (data: transport header and payload, NAT_IP_HEADROOM bytes of
 * room in front) toward the guests from src to dst (network order) with a
 * fresh header, in 1480-byte fragments when larger. Returns the last
 * send's result. The caller keeps its reference (and drops it after). */
int NatIP_Output(uint32 dst, uint32 src, uint8 protocol, SkBuff *skb);

/* Computes iph's checksum and writes the datagram (skb data at iph, 14
 * bytes of room in front) to its Ethernet destination: broadcast,
 * multicast, or the ARP table's address (queued while it is resolved).
 * Returns the frame write's result, 0 when queued, -1 when there is no
 * ARP entry. */
int NatIP_SendToEther(NatIPHdr *iph, SkBuff *skb);

/*
 * Reassembly.
 */
#define NAT_FRAG_RANGES       256
#define NAT_FRAG_HDR_ROOM     34        /* Ethernet and IP header in front */
#define NAT_FRAG_MIN_LIFE     15        /* seconds after the first fragment */
/* Bounds against a guest that floods the daemon with fragments: held
 * datagrams and their buffers (the oldest give way), and the largest
 * payload end (a datagram cannot pass 65535 bytes with its header). */
#define NAT_FRAG_MAX_ENTRIES  64
#define NAT_FRAG_MAX_MEMORY   (2u * 1024 * 1024)
#define NAT_FRAG_MAX_END      (65535u - NAT_IP_HLEN)

typedef struct NatFragRange {
   unsigned start;
   unsigned end;
} NatFragRange;

/* One datagram under reassembly. */
typedef struct NatFragEntry {
   struct NatFragEntry *next;   /* toward newer entries */
   struct NatFragEntry *prev;   /* toward older entries */
   void *owner;                 /* the entry itself */
   uint32 saddr;                /* the key, network order */
   uint32 daddr;
   uint16 id;
   uint8 protocol;
   unsigned totalLen;           /* payload bytes; 0 until the last fragment */
   unsigned bufferSize;         /* largest fragment end seen */
   uint8 *buffer;               /* 34 header bytes, then the payload */
   int rangeCount;
   NatTimer timer;              /* expiry; frees the entry */
   NatFragRange ranges[NAT_FRAG_RANGES];   /* sorted, disjoint */
   unsigned pktType;            /* SKB_PKT_HOST unless a fragment was not */
} NatFragEntry;

/* The entries, oldest to newest (next), their number and buffer bytes. */
extern NatFragEntry *natFragOldest;
extern NatFragEntry *natFragNewest;
extern int natFragCount;
extern unsigned natFragMemory;

/* A fragment (iph its header, skb's data at its payload): finds or creates
 * its entry and adds it. The caller keeps its reference. */
void NatFrag_Input(NatIPHdr *iph, SkBuff *skb);
/* The entry of the key (network order), else a new one; NULL when out of
 * memory. */
NatFragEntry *NatFrag_Find(uint32 saddr, uint32 daddr, uint16 id,
                           uint8 protocol);
/* A new entry expiring in 15 seconds, appended as the newest (the oldest
 * gives way when the table is full); NULL when out of memory. */
NatFragEntry *NatFrag_New(uint32 saddr, uint32 daddr, uint16 id,
                          uint8 protocol);
/* Stores the fragment; a conflicting one drops the whole datagram. When
 * the datagram is complete it goes to NatIP_Input in a buffer of its own. */
void NatFrag_Add(NatFragEntry *entry, NatIPHdr *iph, SkBuff *skb);
/* Unlinks the entry, cancels its timer, frees its buffer and itself. */
void NatFrag_Free(NatFragEntry *entry);
/* Timer callback: the datagram did not complete in time. */
void NatFrag_Expire(NatTimer *timer, void *data);
/* Frees every entry (tests start over with this). */
void NatFrag_FreeAll(void);

#endif
