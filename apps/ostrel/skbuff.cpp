/* skbuff.cpp --
 *    Packet buffers with reference counts and checked bounds.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "skbuff.h"

/*
 * The bound checks report where the buffer code of the original daemon
 * stood; the lines are part of the message, not of this file.
 */
#define SKB_BUG_PUT_LINE     116
#define SKB_BUG_PUSH_LINE    132
#define SKB_BUG_RESERVE_LINE 188


/* A caller did not reserve the room it needs: end as on SIGABRT. */
static void NORETURN
SkBuffBug(int line, const char *label)
{
   fprintf(stderr, "BUG %s:%d: %s\n", "apps/ostrel/skbuff", line, label);
   abort();
}


SkBuff *
SkBuff_Alloc(unsigned n)
{
   SkBuff *skb;

   if (n > (unsigned)INT_MAX - sizeof *skb) {
      return NULL;
   }
   skb = (SkBuff *)malloc(sizeof *skb + n);
   if (skb == NULL) {
      return NULL;
   }
   memset(skb, 0, sizeof *skb);
   skb->owner = skb;
   skb->capacity = (int)n;
   skb->refCount = 1;
   skb->head = (uint8 *)(skb + 1);
   skb->data = skb->head;
   skb->tail = skb->head;
   skb->end = skb->head + n;
   return skb;
}


/*
 * SkBuff_Free --
 *    A data area that is not the inline one (a buffer that took over
 *    storage allocated elsewhere) is freed with it.
 */
int
SkBuff_Free(SkBuff *skb)
{
   if (--skb->refCount > 0) {
      return skb->refCount;
   }
   if (skb->release != NULL) {
      skb->release(skb);
      return 0;
   }
   if (skb->head != (uint8 *)(skb + 1)) {
      free(skb->head);
   }
   free(skb);
   return 0;
}


void
SkBuff_Reserve(SkBuff *skb, unsigned n)
{
   if (n > (size_t)(skb->end - skb->tail)) {
      SkBuffBug(SKB_BUG_RESERVE_LINE, "SkBuff_Reserve_over");
   }
   skb->data += n;
   skb->tail += n;
}


uint8 *
SkBuff_Put(SkBuff *skb, unsigned n)
{
   uint8 *old = skb->tail;

   if (n > (size_t)(skb->end - skb->tail)) {
      SkBuffBug(SKB_BUG_PUT_LINE, "SkBuff_Put_over");
   }
   skb->tail += n;
   skb->len += n;
   return old;
}


uint8 *
SkBuff_Push(SkBuff *skb, unsigned n)
{
   if (n > (size_t)(skb->data - skb->head)) {
      SkBuffBug(SKB_BUG_PUSH_LINE, "SkBuff_Push_under");
   }
   skb->data -= n;
   skb->len += n;
   return skb->data;
}


uint8 *
SkBuff_Pull(SkBuff *skb, unsigned n)
{
   if (skb->len < n) {
      return NULL;
   }
   skb->data += n;
   skb->len -= n;
   return skb->data;
}


void
SkBuff_Linearize(SkBuff *skb)
{
   for (unsigned i = 0; i < ARRAYSIZE(skb->frags); i++) {
      if (skb->frags[i].len > 0) {
         memcpy(SkBuff_Put(skb, skb->frags[i].len), skb->frags[i].bytes,
                skb->frags[i].len);
      }
      skb->frags[i].bytes = NULL;
      skb->frags[i].len = 0;
   }
   skb->fragLen = 0;
}
