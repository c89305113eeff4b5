/* skbuff.h --
 *    The daemon's packet buffer: one allocation holding the header record
 *    and, directly behind it, the data area. Headers are prepended into
 *    reserved headroom without copying.
 */
#ifndef SKBUFF_H
#define SKBUFF_H

#include "vm_basic_types.h"

/* Bytes that follow a buffer's contents where they lie (a connection's
 * send ring): written out behind them, never copied in. */
typedef struct SkBuffFrag {
   const uint8 *bytes;
   unsigned len;
} SkBuffFrag;

typedef struct SkBuff {
   struct SkBuff *next;       /* links of the queue that holds it, if any */
   struct SkBuff *prev;
   void *owner;               /* the buffer itself */
   uint8 *transportHeader;    /* set by the IP layer */
   uint8 *networkHeader;      /* IP or ARP header; set by the frame reader */
   uint8 *linkHeader;         /* Ethernet frame; set by the frame reader */
   int routeClass;            /* 0 gateway, 1 broadcast, 2 routed */
   int ttl;                   /* IP time to live, kept by the IP layer */
   unsigned len;              /* bytes from data to tail */
   unsigned pktType;          /* SKB_PKT_* */
   int capacity;              /* size of the data area */
   int refCount;              /* freed when it drops to 0 */
   uint8 *head;               /* start of the data area */
   uint8 *data;               /* start of the contents */
   uint8 *tail;               /* end of the contents */
   uint8 *end;                /* end of the data area */
   unsigned gsoSize;          /* 0; else a run of TCP segments of this
                               * payload size (the last may be shorter) */
   unsigned gsoSegs;          /* segments in that run */
   int csumDone;              /* the transport checksum needs no check:
                               * the daemon completed it, or the guest's
                               * kernel left it to the device or checked
                               * it (a guest's offload) */
   SkBuffFrag frags[2];       /* the packet's tail beyond the contents
                               * (len 0: none); valid only until the
                               * sender's next turn */
   unsigned fragLen;          /* their total */
   void (*release)(struct SkBuff *skb);  /* NULL: the last reference
                               * frees the buffer; else it is handed to
                               * this (a pool takes it back) */
} SkBuff;

/* Packet type, from the frame's destination MAC. */
enum {
   SKB_PKT_HOST      = 0,   /* to the NAT MAC */
   SKB_PKT_BROADCAST = 1,
   SKB_PKT_MULTICAST = 2,
   SKB_PKT_OTHERHOST = 3,   /* another host's unicast */
};

/* A new buffer with an n-byte data area, head = data = tail at its start,
 * len 0, no header pointers, one reference. NULL when out of memory. The
 * caller drops the reference with SkBuff_Free. */
SkBuff *SkBuff_Alloc(unsigned n);
/* Drops one reference and frees the buffer at zero (or hands it to its
 * release). Returns the references left. */
int SkBuff_Free(SkBuff *skb);
/* Moves data and tail forward by n (headroom). Moving tail beyond end is
 * a bug that ends the process. */
void SkBuff_Reserve(SkBuff *skb, unsigned n);
/* Grows the contents by n at the tail; returns the old tail. Moving tail
 * beyond end is a bug that ends the process. */
uint8 *SkBuff_Put(SkBuff *skb, unsigned n);
/* Grows the contents by n in front; returns the new data. Moving data
 * before head is a bug that ends the process. */
uint8 *SkBuff_Push(SkBuff *skb, unsigned n);
/* Removes n bytes in front and returns the new data, or NULL (and changes
 * nothing) when fewer than n bytes are held. */
uint8 *SkBuff_Pull(SkBuff *skb, unsigned n);

/* Copies the fragments in behind the contents (the caller allocated the
 * room) and forgets them: for a packet that is held, not sent at once. */
void SkBuff_Linearize(SkBuff *skb);

#endif
