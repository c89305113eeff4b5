/* vmdbFakePipe.h --
 *    A connection pipe whose output and input are in-memory pipe buffers,
 *    and a bare connection record on it, for the section tests and the
 *    section fuzz target. No test framework here.
 */
#ifndef VMDB_FAKE_PIPE_H
#define VMDB_FAKE_PIPE_H

#include <string.h>

#include "vmdb.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"

namespace vmdbtest {

struct FakePipe {
   VmdbCnxPipe base;
   VmdbPipeBuf *out;
   VmdbPipeBuf *in;
   bool readable;
   int sends;
};

inline FakePipe *
FakeSelf(VmdbCnxPipe *cp)
{
   return reinterpret_cast<FakePipe *>(cp);
}

inline VmdbCnxPipe *FpAddRef(VmdbCnxPipe *cp) { return cp; }
inline void FpRelease(VmdbCnxPipe *) {}
inline int
FpWriteStr(VmdbCnxPipe *cp, const char *s)
{
   return VmdbPipeBuf_WriteStr(FakeSelf(cp)->out, s);
}
inline int
FpReadStr(VmdbCnxPipe *cp, char *dest, size_t size)
{
   FakePipe *f = FakeSelf(cp);
   if (!f->readable) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int r = VmdbPipeBuf_ReadStr(f->in, dest, size);
   if (r == 1) {
      f->readable = false;
   }
   return r;
}
inline int
FpAllocReadStr(VmdbCnxPipe *cp, RelAllocator *a, char **out)
{
   FakePipe *f = FakeSelf(cp);
   if (!f->readable) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int r = VmdbPipeBuf_AllocReadStr(f->in, a, out);
   if (r == 1) {
      f->readable = false;
   }
   return r;
}
inline int FpFlush(VmdbCnxPipe *, uint32) { return 0; }
inline int
FpSendAsync(VmdbCnxPipe *cp, VmdbPollFn, void *)
{
   FakeSelf(cp)->sends++;
   return VmdbPipeBuf_WriteEnd(FakeSelf(cp)->out);
}
inline int FpRecvAsync(VmdbCnxPipe *, VmdbPollFn, void *) { return 1; }
inline int FpCheckAsync(VmdbCnxPipe *, int) { return 0; }
inline uint32
FpGetState(VmdbCnxPipe *cp)
{
   return (FakeSelf(cp)->readable ? VMDB_PIPE_READABLE : 0) | VMDB_PIPE_WRITABLE;
}

/* The operations in place and both buffers empty (plain, not deflated). */
inline void
FakePipe_Init(FakePipe *f)
{
   memset(f, 0, sizeof *f);
   VmdbCnxPipe &b = f->base;
   b.AddRef = FpAddRef;
   b.Release = FpRelease;
   b.WriteStr = FpWriteStr;
   b.ReadStr = FpReadStr;
   b.AllocReadStr = FpAllocReadStr;
   b.Flush = FpFlush;
   b.WaitRead = FpFlush;
   b.SendAsync = FpSendAsync;
   b.RecvAsync = FpRecvAsync;
   b.CheckAsync = FpCheckAsync;
   b.FlushWait = FpFlush;
   b.GetState = FpGetState;
   f->out = VmdbPipeBuf_Alloc(TRUE, FALSE);
   f->in = VmdbPipeBuf_Alloc(FALSE, FALSE);
}

inline void
FakePipe_Destroy(FakePipe *f)
{
   VmdbPipeBuf_Free(f->out);
   VmdbPipeBuf_Free(f->in);
}

/* A connection record of type on pipe, as /db/connection/#1/; NULL when
 * its context cannot be made. */
inline VmdbCnx *
FakeCnx_New(VmdbDb *db, uint32 type, FakePipe *pipe)
{
   RelAllocator *a = &db->allocator;
   VmdbCnx *cnx = static_cast<VmdbCnx *>(a->calloc(a, 1, sizeof *cnx));
   cnx->type = type;
   cnx->allocator = db->allocator;
   if (Vmdb_AllocCtx(db, &cnx->ctx) != 0) {
      a->free(a, cnx);
      return NULL;
   }
   cnx->pipe = &pipe->base;
   cnx->path = VmdbHeapStrdup(a, "/db/connection/#1/");
   cnx->elementPrefix = VmdbHeapStrdup(a, "1_");
   cnx->refCount = 1;
   return cnx;
}

/* Drops the record's mounts (without unsetting) and frees it. */
inline void
FakeCnx_Free(VmdbDb *db, VmdbCnx *cnx)
{
   RelAllocator *a = &db->allocator;
   VmdbPathSet all;
   for (uint32 i = 0; i < cnx->mountCount; i++) {
      all.push_back(cnx->localPaths[i]);
   }
   VmdbCnx_RemoveMounts(cnx, all, FALSE);
   VmdbHeapFree(a, cnx->localPaths);
   VmdbHeapFree(a, cnx->remotePaths);
   VmdbHeapFree(a, cnx->path);
   VmdbHeapFree(a, cnx->elementPrefix);
   Vmdb_FreeCtx(cnx->ctx);
   a->free(a, cnx);
}

} // namespace vmdbtest

#endif
