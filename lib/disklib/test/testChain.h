/* testChain.h --
 *    A chain over memory for tests of the request path: it moves the
 *    bytes at once and completes now, at the next drain, or not at all
 *    through the record (failing when asked).
 */
#ifndef TESTCHAIN_H
#define TESTCHAIN_H

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "diskLibInt.h"

/* What a completion callback was called with. */
struct Done {
   int calls = 0;
   DiskLibError result = 0xFFFFFFFF;
};

static inline void
OnDone(void *data, DiskLibError result)
{
   Done *d = (Done *)data;
   d->calls++;
   d->result = result;
}

struct TestChain {
   DiskChainHeader h;
   std::vector<uint8> data;
   bool deferred = false;            /* report at the next drain */
   bool direct = false;              /* return failWith without the record */
   DiskLibError failWith = DISKLIBERR_SUCCESS;
   DiskLibError closeResult = DISKLIBERR_SUCCESS;
   std::vector<DiskLibIOCompletion *> pending;
   std::vector<uint32> modes;
   int rwvCalls = 0;
   int flushCalls = 0;
   int *closed = NULL;               /* counts closes; outlives the chain */
};

static inline DiskLibError
TestChainRWv(DiskChain *chain, IOVector *iov, DiskLibIOCompletion *rec)
{
   TestChain *c = (TestChain *)chain;
   uint64 at = iov->startSector * 512;

   c->rwvCalls++;
   if (c->direct) {
      return c->failWith;
   }
   for (uint32 i = 0; i < iov->numEntries; i++) {
      IOVectorEntry *e = &iov->entries[i];
      if (e->iov_base == IOVECTOR_PLACEHOLDER_BASE || e->iov_len == 0) {
         continue;
      }
      if (at + e->iov_len <= c->data.size()) {
         if (iov->read) {
            memcpy(e->iov_base, &c->data[at], e->iov_len);
         } else {
            memcpy(&c->data[at], e->iov_base, e->iov_len);
         }
      }
      at += e->iov_len;
   }
   if (c->deferred) {
      c->pending.push_back(rec);
   } else {
      IOCompletion_Finish(rec, iov->numBytes, c->failWith);
   }
   return DISKLIBERR_ASYNC;
}

static inline DiskLibError
TestChainDrain(DiskChain *chain)
{
   TestChain *c = (TestChain *)chain;
   std::vector<DiskLibIOCompletion *> p;
   p.swap(c->pending);
   for (DiskLibIOCompletion *rec : p) {
      IOCompletion_Finish(rec, rec->bytesLeft, c->failWith);
   }
   return DISKLIBERR_SUCCESS;
}

static inline DiskLibError
TestChainClose(DiskChain *chain)
{
   TestChain *c = (TestChain *)chain;
   DiskLibError r = c->closeResult;
   if (c->closed != NULL) {
      (*c->closed)++;
   }
   free(c->h.hdr.priv);
   delete c;
   return r;
}

static inline DiskLibError
TestChainSetIOMode(DiskChain *chain, uint32 mode)
{
   ((TestChain *)chain)->modes.push_back(mode);
   return DISKLIBERR_SUCCESS;
}

static inline void
TestChainFlushPeriodic(DiskChain *chain)
{
   ((TestChain *)chain)->flushCalls++;
}

static inline const DiskChainOps *
TestChainOps(void)
{
   static DiskChainOps ops;
   ops.name = "chain";
   ops.close = TestChainClose;
   ops.rwv = TestChainRWv;
   ops.drain = TestChainDrain;
   ops.setIOMode = TestChainSetIOMode;
   ops.flushPeriodic = TestChainFlushPeriodic;
   return &ops;
}

/* A chain of sectors zero sectors with a handle in its private area. */
static inline DiskHandle *
OpenTestChain(uint64 sectors, TestChain **out, uint32 flags = 0)
{
   TestChain *c = new TestChain;
   c->h.hdr.level = DISKOBJ_CHAIN;
   c->h.hdr.size = sizeof *c;
   c->h.hdr.ops = TestChainOps();
   c->h.hdr.priv = calloc(1, DiskLibHandleSize());
   *(DiskChain **)c->h.hdr.priv = (DiskChain *)c;
   c->data.assign(sectors * 512, 0);
   *out = c;
   return DiskLibHandleAttach((DiskChain *)c, flags);
}

#endif
