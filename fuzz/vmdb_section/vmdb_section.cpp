/* vmdb_section.cpp --
 *    Connection sections from a peer, as publisher or as subscriber with
 *    /vm/#1/ mounted (the first byte chooses): any message is read or
 *    refused, and a refused first section stores nothing.
 */
#include <string.h>

#include <string>

#include "fuzzCheck.h"
#include "vmdb.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"

namespace {

/* A connection pipe whose output and input are pipe buffers. */
struct FakePipe {
   VmdbCnxPipe base;
   VmdbPipeBuf *out;
   VmdbPipeBuf *in;
   bool readable;
};

FakePipe *Self(VmdbCnxPipe *cp) { return reinterpret_cast<FakePipe *>(cp); }
VmdbCnxPipe *FpAddRef(VmdbCnxPipe *cp) { return cp; }
void FpRelease(VmdbCnxPipe *) {}
int
FpWriteStr(VmdbCnxPipe *cp, const char *s)
{
   return VmdbPipeBuf_WriteStr(Self(cp)->out, s);
}
int
FpReadStr(VmdbCnxPipe *cp, char *dest, size_t size)
{
   FakePipe *f = Self(cp);
   if (!f->readable) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int r = VmdbPipeBuf_ReadStr(f->in, dest, size);
   if (r == 1) {
      f->readable = false;
   }
   return r;
}
int
FpAllocReadStr(VmdbCnxPipe *cp, RelAllocator *a, char **out)
{
   FakePipe *f = Self(cp);
   if (!f->readable) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int r = VmdbPipeBuf_AllocReadStr(f->in, a, out);
   if (r == 1) {
      f->readable = false;
   }
   return r;
}
int FpFlush(VmdbCnxPipe *, uint32) { return 0; }
int
FpSendAsync(VmdbCnxPipe *cp, VmdbPollFn, void *)
{
   return VmdbPipeBuf_WriteEnd(Self(cp)->out);
}
int FpRecvAsync(VmdbCnxPipe *, VmdbPollFn, void *) { return 1; }
int FpCheckAsync(VmdbCnxPipe *, int) { return 0; }
uint32
FpGetState(VmdbCnxPipe *cp)
{
   return (Self(cp)->readable ? VMDB_PIPE_READABLE : 0) | VMDB_PIPE_WRITABLE;
}

void
Declare(VmdbDb *db, const char *path, uint32 flags, uint32 type)
{
   VmdbSchemaInfo info = {};
   info.flags = flags;
   info.type = type;
   FUZZ_CHECK(VmdbDb_AddSchema(db, path, &info) >= 0);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   bool subscriber = (in.selector & 1) != 0;

   VmdbDb *db = NULL;
   FUZZ_CHECK(Vmdb_AllocDb(&db) == 0);
   Declare(db, "/vm/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/name/", 7, VMDB_TYPE_STR);
   Declare(db, "/vm/#/secret/", 0, VMDB_TYPE_STR);
   Declare(db, "/vm/#/ro/", 1, VMDB_TYPE_STR);
   Declare(db, "/vm/#/cmd/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/cmd/##/", 7, VMDB_TYPE_NONE);
   Declare(db, "/vm/#/cmd/##/op/", 7, VMDB_TYPE_STR);

   FakePipe fake;
   memset(&fake, 0, sizeof fake);
   VmdbCnxPipe &b = fake.base;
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
   fake.out = VmdbPipeBuf_Alloc(TRUE, FALSE);
   fake.in = VmdbPipeBuf_Alloc(FALSE, FALSE);

   RelAllocator *a = &db->allocator;
   VmdbCnx *cnx = static_cast<VmdbCnx *>(a->calloc(a, 1, sizeof *cnx));
   cnx->type = subscriber ? VMDB_CNX_SUBSCRIBER : VMDB_CNX_PUBLISHER;
   cnx->allocator = db->allocator;
   FUZZ_CHECK(Vmdb_AllocCtx(db, &cnx->ctx) == 0);
   cnx->pipe = &fake.base;
   cnx->path = VmdbHeapStrdup(a, "/db/connection/#1/");
   cnx->elementPrefix = VmdbHeapStrdup(a, "1_");
   cnx->refCount = 1;
   uint32 mask = VMDB_MASK_PUBLISHER;
   if (subscriber) {
      FUZZ_CHECK(VmdbCnx_AddMounts(cnx, {"/vm/#1/"}, {"/vm/#1/"}));
      mask = VMDB_MASK_SUBSCRIBER | VMDB_SECT_VERSION;
   }

   /* The peer's bytes, with an end of message added so a section is
    * always whole. */
   std::string wire(in.text, in.size);
   wire.push_back('\0');
   if (VmdbPipeBuf_Receive(fake.in, wire.data(), wire.size()) == 0) {
      fake.readable = true;
      for (int i = 0; i < 64 && fake.readable; i++) {
         int r = VmdbCnxRecvSection(cnx, mask, NULL);
         if (r < 0) {
            if (i == 0) {
               FUZZ_CHECK(VmdbDb_CountEntries(db, "/vm/", FALSE) == 0);
            }
            break;
         }
      }
   }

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
   VmdbPipeBuf_Free(fake.out);
   VmdbPipeBuf_Free(fake.in);
   Vmdb_ReleaseDb(db);
   return 0;
}
