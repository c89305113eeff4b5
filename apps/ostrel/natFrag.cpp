/* natFrag.cpp --
 *    IPv4 reassembly of the guests' fragmented datagrams: one buffer per
 *    datagram, a sorted list of the byte ranges held, expiry, and bounds
 *    on what a guest can make the daemon hold.
 */
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "natDev.h"
#include "natIP.h"

NatFragEntry *natFragOldest;
NatFragEntry *natFragNewest;
int natFragCount;
unsigned natFragMemory;


static void
ListUnlink(NatFragEntry *e)
{
   if (e->prev != NULL) {
      e->prev->next = e->next;
   } else {
      natFragOldest = e->next;
   }
   if (e->next != NULL) {
      e->next->prev = e->prev;
   } else {
      natFragNewest = e->prev;
   }
   e->next = e->prev = NULL;
   natFragCount--;
}


static void
ListAppend(NatFragEntry *e)
{
   e->prev = natFragNewest;
   e->next = NULL;
   if (natFragNewest != NULL) {
      natFragNewest->next = e;
   } else {
      natFragOldest = e;
   }
   natFragNewest = e;
   natFragCount++;
}


/* Bytes the entry's buffer takes (0 before its first fragment). */
static unsigned
BufferBytes(const NatFragEntry *e)
{
   return e->buffer != NULL ? e->bufferSize + NAT_FRAG_HDR_ROOM : 0;
}


void
NatFrag_Free(NatFragEntry *entry)
{
   NatTimer_Cancel(&entry->timer);
   ListUnlink(entry);
   natFragMemory -= BufferBytes(entry);
   free(entry->buffer);
   free(entry);
}


void
NatFrag_Expire(NatTimer *timer, void *data)
{
   (void)timer;
   NatFrag_Free((NatFragEntry *)data);
}


void
NatFrag_FreeAll(void)
{
   while (natFragOldest != NULL) {
      NatFrag_Free(natFragOldest);
   }
}


NatFragEntry *
NatFrag_New(uint32 saddr, uint32 daddr, uint16 id, uint8 protocol)
{
   NatFragEntry *e;

   if (natFragCount >= NAT_FRAG_MAX_ENTRIES) {
      NatFrag_Free(natFragOldest);
   }
   e = (NatFragEntry *)calloc(1, sizeof *e);
   if (e == NULL) {
      return NULL;
   }
   e->owner = e;
   e->saddr = saddr;
   e->daddr = daddr;
   e->id = id;
   e->protocol = protocol;
   e->pktType = SKB_PKT_HOST;
   NatTimer_Init(&e->timer, NatFrag_Expire, e);
   NatTimer_AddIn(&e->timer, NAT_FRAG_MIN_LIFE);
   ListAppend(e);
   return e;
}


/* Newest first: a retransmitted datagram meets its latest entry. */
NatFragEntry *
NatFrag_Find(uint32 saddr, uint32 daddr, uint16 id, uint8 protocol)
{
   NatFragEntry *e;

   for (e = natFragNewest; e != NULL; e = e->prev) {
      if (e->saddr == saddr && e->daddr == daddr && e->id == id &&
          e->protocol == protocol) {
         return e;
      }
   }
   return NatFrag_New(saddr, daddr, id, protocol);
}


void
NatFrag_Input(NatIPHdr *iph, SkBuff *skb)
{
   NatFragEntry *e = NatFrag_Find(iph->saddr, iph->daddr, iph->id,
                                  iph->protocol);

   if (e != NULL) {
      NatFrag_Add(e, iph, skb);
   }
}


/*
 * Grow --
 *    Makes the buffer hold payload up to end, giving up the oldest other
 *    datagrams while all buffers together would pass the bound. FALSE
 *    when memory runs out.
 */
static Bool
Grow(NatFragEntry *e, unsigned end)
{
   unsigned oldBytes = BufferBytes(e);
   unsigned newBytes = end + NAT_FRAG_HDR_ROOM;
   uint8 *buf;

   while (natFragMemory - oldBytes + newBytes > NAT_FRAG_MAX_MEMORY) {
      NatFragEntry *victim = natFragOldest != e ? natFragOldest : e->next;

      if (victim == NULL) {
         break;
      }
      NatFrag_Free(victim);
   }
   buf = (uint8 *)realloc(e->buffer, newBytes);
   if (buf == NULL) {
      return FALSE;
   }
   if (e->buffer == NULL) {
      memset(buf, 0, NAT_FRAG_HDR_ROOM);
   }
   e->buffer = buf;
   e->bufferSize = end;
   natFragMemory = natFragMemory - oldBytes + newBytes;
   return TRUE;
}


/* Re-arms the expiry at now + ttl seconds when that is later. */
static void
Extend(NatFragEntry *e, unsigned ttl)
{
   int64 sec = NatTimer_Now.sec + ttl;
   int usec = NatTimer_Now.usec;

   if (sec > e->timer.sec || (sec == e->timer.sec && usec > e->timer.usec)) {
      NatTimer_Cancel(&e->timer);
      e->timer.sec = sec;
      e->timer.usec = usec;
      NatTimer_Add(&e->timer);
   }
}


/*
 * Complete --
 *    When one range covers the whole datagram, a packet buffer takes over
 *    the entry's storage, the header is made that of a whole datagram, and
 *    it goes to the IP input with the TTL of the fragment that completed
 *    it.
 */
static void
Complete(NatFragEntry *e, unsigned ttl)
{
   unsigned total = e->totalLen;
   unsigned pktType = e->pktType;
   NatIPHdr *iph;
   SkBuff *skb;
   uint8 *buf;

   if (e->rangeCount != 1 || total == 0 || e->ranges[0].start != 0 ||
       e->ranges[0].end != total) {
      return;
   }
   skb = SkBuff_Alloc(0);
   if (skb == NULL) {
      NatFrag_Free(e);
      return;
   }
   buf = e->buffer;
   natFragMemory -= BufferBytes(e);
   e->buffer = NULL;
   NatFrag_Free(e);

   skb->head = buf;
   skb->linkHeader = buf;
   skb->networkHeader = buf + NAT_ETH_HLEN;
   skb->data = buf + NAT_FRAG_HDR_ROOM;
   skb->len = total;
   skb->tail = skb->data + total;
   skb->end = skb->tail;
   skb->capacity = (int)(NAT_FRAG_HDR_ROOM + total);
   skb->pktType = pktType;

   iph = (NatIPHdr *)skb->networkHeader;
   iph->verIhl = 0x45;
   iph->totLen = htons((uint16)(NAT_IP_HLEN + total));
   iph->fragOff = 0;
   iph->ttl = (uint8)ttl;
   iph->check = 0;
   iph->check = htons((uint16)~Nat_ChecksumAdd(iph, NAT_IP_HLEN, 0));
   NatIP_Input(iph, skb);
   SkBuff_Free(skb);
}


/*
 * NatFrag_Add --
 *    entry: the datagram; iph: the fragment's header; skb: data at the
 *    fragment's payload. A fragment that contradicts what is held (an
 *    overlap, a second end, data past the end, too many pieces) drops the
 *    whole datagram.
 */
void
NatFrag_Add(NatFragEntry *entry, NatIPHdr *iph, SkBuff *skb)
{
   NatFragEntry *e = entry;
   unsigned frag = ntohs(iph->fragOff);
   unsigned offset = (frag & NAT_IP_OFFMASK) * 8;
   unsigned len = skb->len;
   unsigned end = offset + len;
   Bool last = (frag & NAT_IP_MF) == 0;
   int i;

   if (end > NAT_FRAG_MAX_END) {
      NatFrag_Free(e);
      return;
   }
   if (last) {
      if (e->totalLen != 0) {
         /* The same end again is a repeat; another end is a conflict. */
         if (e->totalLen != end) {
            NatFrag_Free(e);
         }
         return;
      }
      if (end < e->bufferSize) {
         NatFrag_Free(e);
         return;
      }
      e->totalLen = end;
   } else if (e->totalLen != 0 && end > e->totalLen) {
      NatFrag_Free(e);
      return;
   }
   if (skb->pktType != SKB_PKT_HOST) {
      e->pktType = skb->pktType;
   }
   if (len == 0) {
      Complete(e, iph->ttl);
      return;
   }
   if (end > e->bufferSize && !Grow(e, end)) {
      NatFrag_Free(e);
      return;
   }
   if (offset == 0) {
      memcpy(e->buffer + NAT_ETH_HLEN, iph, NAT_IP_HLEN);
      if (skb->linkHeader != NULL &&
          (uint8 *)iph - skb->linkHeader >= NAT_ETH_HLEN) {
         memcpy(e->buffer, skb->linkHeader, NAT_ETH_HLEN);
      }
   }
   Extend(e, iph->ttl);
   memcpy(e->buffer + NAT_FRAG_HDR_ROOM + offset, skb->data, len);

   for (i = 0; i < e->rangeCount; i++) {
      NatFragRange *r = &e->ranges[i];

      if (offset == r->end) {
         if (i + 1 < e->rangeCount && end > e->ranges[i + 1].start) {
            NatFrag_Free(e);
            return;
         }
         r->end = end;
         if (i + 1 < e->rangeCount && e->ranges[i + 1].start == end) {
            r->end = e->ranges[i + 1].end;
            memmove(&e->ranges[i + 1], &e->ranges[i + 2],
                    (size_t)(e->rangeCount - i - 2) * sizeof e->ranges[0]);
            e->rangeCount--;
         }
         Complete(e, iph->ttl);
         return;
      }
      if (offset < r->end) {
         if (end > r->start) {
            NatFrag_Free(e);
            return;
         }
         if (end == r->start) {
            r->start = offset;
            Complete(e, iph->ttl);
            return;
         }
         break;
      }
   }
   if (e->rangeCount == NAT_FRAG_RANGES) {
      NatFrag_Free(e);
      return;
   }
   memmove(&e->ranges[i + 1], &e->ranges[i],
           (size_t)(e->rangeCount - i) * sizeof e->ranges[0]);
   e->ranges[i].start = offset;
   e->ranges[i].end = end;
   e->rangeCount++;
   /* Only a last piece seen before any data can complete this way. */
   Complete(e, iph->ttl);
}
