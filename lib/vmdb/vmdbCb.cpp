/* vmdbCb.cpp --
 *    Registering and unregistering change callbacks, and holding their
 *    delivery. Commits mark the registrations (vmdbCbMark.cpp, the
 *    callback trie); the context's poll function delivers them
 *    (VmdbCtxDispatchCallbacks).
 */
#include <stdlib.h>
#include <string.h>

#include "cbtree.h"
#include "log.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

void
FreeRecords(RelAllocator *a, VmdbCbReg *reg, VmdbCallback *cb)
{
   if (cb != NULL) {
      VmdbCbFreeChangeMap(a, cb->changeMap);
      a->free(a, cb);
   }
   if (reg != NULL) {
      VmdbHeapFreeOffset(a, reg->path);
      a->free(a, reg);
   }
}

/* The records of one registration on the absolute path p, chained
 * first in the context; not yet in the trie. Lock held. */
VmdbCbReg *
NewRegistration(VmdbCtx *ctx, const char *p, uint32 mask, VmdbCbFunction fn,
                bool completion)
{
   RelAllocator *a = &ctx->db->allocator;
   VmdbCtxPriv *priv = ctx->priv;

   VmdbCallback *cb =
      static_cast<VmdbCallback *>(a->calloc(a, 1, sizeof *cb));
   VmdbCbReg *reg = static_cast<VmdbCbReg *>(a->calloc(a, 1, sizeof *reg));
   char *copy = VmdbHeapStrdup(a, p);
   bool ok = cb != NULL && reg != NULL && copy != NULL;
   if (ok && (mask & VMDB_CB_LIST) != 0) {
      StrMap map;
      VmdbCbChangeMap(a, 0, &map);
      ok = StrMap_InitRoot(&map);
      cb->changeMap = VmdbHeapOff(a, map.root);
   }
   if (!ok) {
      VmdbHeapFree(a, copy);
      FreeRecords(a, reg, cb);
      return NULL;
   }
   cb->function = fn;
   cb->mask = mask;
   cb->completion = completion;
   reg->callback = VmdbHeapOff(a, cb);
   reg->path = VmdbHeapOff(a, copy);
   reg->pathLen = (uint32)strlen(copy);
   reg->next = priv->registrations;
   priv->registrations = VmdbHeapOff(a, reg);
   return reg;
}

/* Unchains the context's newest registration, which is reg, and frees
 * its records. */
void
DropNewest(VmdbCtx *ctx, VmdbCbReg *reg)
{
   RelAllocator *a = &ctx->db->allocator;
   ctx->priv->registrations = reg->next;
   FreeRecords(a, reg, VmdbHeapAt<VmdbCallback>(a, reg->callback));
}

/* The registration itself, lock held. */
int
Register(VmdbCtx *ctx, const char *path, uint32 mask, VmdbCbFunction fn,
         bool completion)
{
   RelAllocator *a = &ctx->db->allocator;

   if (!VmdbDb_IsDeclared(ctx->db, path)) {
      return VMDB_E_NOTFOUND;
   }
   VmdbCbReg *reg = NewRegistration(ctx, path, mask, fn, completion);
   if (reg == NULL) {
      return VMDB_E_NOMEM;
   }
   const char *copy = VmdbHeapStr(a, reg->path);
   if (!CbtreeInsert(ctx->db->header->cbtree, a, copy, reg, ctx->priv)) {
      Warning("FAILED : CbtreeInsert for %s\n", copy);
      DropNewest(ctx, reg);
      return VMDB_E_NOMEM;
   }
   return 0;
}

/* Whether the absolute path p is declared, with the database locked:
 * the schema map's index answers. */
bool
IsDeclaredLocked(VmdbDb *db, const char *p)
{
   char schemaPath[VMDB_PATH_BUF_SIZE];
   VmdbSchemaNode *node;
   return VmdbPath_GetSchemaPath(p, schemaPath) == 0 &&
          VmdbDbFindSchema(db, schemaPath, &node) == 0;
}

void
LogFailure(const char *p, const char *path, int ret)
{
   Warning("Vmdb_RegisterCallback failed: %s (%s)\n",
           p != NULL ? p : (path != NULL ? path : "(null)"),
           Vmdb_GetErrorText(ret));
}

int
RegisterCommon(VmdbCtx *ctx, const char *path, uint32 mask,
               VmdbCbFunction fn, bool completion)
{
   char buf[VMDB_PATH_BUF_SIZE];
   const char *p = path == NULL
                       ? NULL
                       : VmdbPathJoin(VmdbHeapStr(&ctx->db->allocator,
                                                  ctx->priv->currentPath),
                                      path, buf);
   int ret;
   if (p == NULL) {
      ret = VMDB_E_BADPATH;
   } else {
      VmdbCtxLock(ctx);
      ret = Register(ctx, p, mask, fn, completion);
      VmdbCtxUnlock(ctx);
   }
   if (ret != 0) {
      LogFailure(p, path, ret);
   }
   return ret;
}

/*
 * UnregisterCommon --
 *    During a delivery of this context the record is only marked
 *    removed: the delivery loop may be standing on it, and reaps it when
 *    it ends. A record already marked does not count again.
 */
int
UnregisterCommon(VmdbCtx *ctx, const char *path, VmdbCbFunction fn,
                 bool completion)
{
   RelAllocator *a = &ctx->db->allocator;
   VmdbCtxPriv *priv = ctx->priv;
   char buf[VMDB_PATH_BUF_SIZE];

   const char *p =
       path == NULL
           ? NULL
           : VmdbPathJoin(VmdbHeapStr(a, priv->currentPath), path, buf);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }

   int ret = 1;
   VmdbCtxLock(ctx);
   VmdbCbReg *prev = NULL;
   for (VmdbCbReg *reg = VmdbHeapAt<VmdbCbReg>(a, priv->registrations);
        reg != NULL; prev = reg, reg = VmdbHeapAt<VmdbCbReg>(a, reg->next)) {
      VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(a, reg->callback);
      if (cb->removed || cb->function != fn ||
          (cb->completion != 0) != completion ||
          strcmp(VmdbHeapStr(a, reg->path), p) != 0) {
         continue;
      }
      ret = 0;
      if (priv->deliveryDepth > 0) {
         cb->removed = 1;
         break;
      }
      uintptr_t next = reg->next;
      if (VmdbCtxFreeRegistration(ctx, reg)) {
         if (prev == NULL) {
            priv->registrations = next;
         } else {
            prev->next = next;
         }
      }
      break;
   }
   VmdbCtxUnlock(ctx);
   return ret;
}

} // namespace


int
Vmdb_RegisterCallback(VmdbCtx *ctx, const char *path, uint32 mask,
                      VmdbCbFunction fn)
{
   return RegisterCommon(ctx, path, mask, fn, false);
}


/*
 * Vmdb_RegisterCallbacks --
 *    One lock, one look at the schema's index per path and one trie
 *    insertion run for all. Every path is checked before anything is
 *    made, so that a refused one leaves nothing behind; running out of
 *    memory on the way takes back what the run made.
 */
int
Vmdb_RegisterCallbacks(VmdbCtx *ctx, const VmdbCbRequest *requests, size_t n)
{
   RelAllocator *a = &ctx->db->allocator;
   if (n == 0) {
      return 0;
   }
   VmdbCbReg *stackRegs[32];
   VmdbCbReg **regs = n <= 32 ? stackRegs
                              : static_cast<VmdbCbReg **>(malloc(n * sizeof *regs));
   if (regs == NULL) {
      return VMDB_E_NOMEM;
   }
   int ret = 0;
   size_t made = 0;
   VmdbCtxLock(ctx);
   VmdbDbLock(ctx->db);
   const char *base = VmdbHeapStr(a, ctx->priv->currentPath);
   for (size_t i = 0; i < n && ret == 0; i++) {
      char buf[VMDB_PATH_BUF_SIZE];
      const char *path = requests[i].path;
      const char *p = path == NULL ? NULL : VmdbPathJoin(base, path, buf);
      ret = p == NULL                         ? VMDB_E_BADPATH
            : !IsDeclaredLocked(ctx->db, p) ? VMDB_E_NOTFOUND
                                              : 0;
      if (ret != 0) {
         LogFailure(p, path, ret);
      }
   }
   VmdbDbUnlock(ctx->db);
   for (size_t i = 0; i < n && ret == 0; i++) {
      char buf[VMDB_PATH_BUF_SIZE];
      const char *p = VmdbPathJoin(base, requests[i].path, buf);
      regs[i] = NewRegistration(ctx, p, requests[i].mask, requests[i].fn, false);
      if (regs[i] == NULL) {
         ret = VMDB_E_NOMEM;
         LogFailure(p, p, ret);
         break;
      }
      made++;
   }
   /* The failed insertion's copies at template instances go too. */
   size_t touched = 0;
   if (ret == 0) {
      size_t filed = 0;
      if (!CbtreeInsertMany(ctx->db->header->cbtree, a, regs, n, ctx->priv, &filed)) {
         ret = VMDB_E_NOMEM;
         Warning("FAILED : CbtreeInsert for %s\n", VmdbHeapStr(a, regs[filed]->path));
         touched = filed + 1;
      }
   }
   if (ret != 0) {
      /* Newest first, each the context's newest when it goes. */
      while (made > 0) {
         made--;
         if (made < touched) {
            CbtreeRemove(ctx->db->header->cbtree, a, VmdbHeapStr(a, regs[made]->path),
                         regs[made]);
         }
         DropNewest(ctx, regs[made]);
      }
   }
   VmdbCtxUnlock(ctx);
   if (regs != stackRegs) {
      free(regs);
   }
   return ret;
}


int
Vmdb_RegisterCompletionCallback(VmdbCtx *ctx, const char *path, uint32 mask,
                                VmdbCbFunction fn)
{
   return RegisterCommon(ctx, path, mask | VMDB_CB_LIST, fn, true);
}


int
Vmdb_UnregisterCallback(VmdbCtx *ctx, const char *path, VmdbCbFunction fn)
{
   return UnregisterCommon(ctx, path, fn, false);
}


int
Vmdb_UnregisterCompletionCallback(VmdbCtx *ctx, const char *path,
                                  VmdbCbFunction fn)
{
   return UnregisterCommon(ctx, path, fn, true);
}


/*
 * Vmdb_HoldCallbacks --
 *    The count belongs to the context's own thread. Lowering it to 0
 *    wakes the context, since held records kept their pending mark but
 *    no commit may come to wake it.
 */
void
Vmdb_HoldCallbacks(VmdbCtx *ctx, Bool hold)
{
   VmdbCtxPriv *priv = ctx->priv;

   if (hold) {
      if (priv->holdCount < 255) {
         priv->holdCount++;
      }
      return;
   }
   if (priv->holdCount == 0) {
      return;
   }
   if (--priv->holdCount == 0) {
      VmdbCtxLock(ctx);
      if (!priv->signalled) {
         priv->signalled = 1;
         VmdbDbSignalCtx(ctx->db, priv);
      }
      VmdbCtxUnlock(ctx);
   }
}
