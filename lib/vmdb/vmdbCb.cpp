/* vmdbCb.cpp --
 *    Registering and unregistering change callbacks, and holding their
 *    delivery. Commits mark the registrations (vmdbCbMark.cpp, the
 *    callback trie); the context's poll function delivers them
 *    (VmdbCtxDispatchCallbacks).
 */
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

/* The registration itself, lock held. */
int
Register(VmdbCtx *ctx, const char *path, uint32 mask, VmdbCbFunction fn,
         bool completion)
{
   RelAllocator *a = &ctx->db->allocator;
   VmdbCtxPriv *priv = ctx->priv;

   if (!VmdbDb_IsDeclared(ctx->db, path)) {
      return VMDB_E_NOTFOUND;
   }
   VmdbCallback *cb =
      static_cast<VmdbCallback *>(a->calloc(a, 1, sizeof *cb));
   VmdbCbReg *reg = static_cast<VmdbCbReg *>(a->calloc(a, 1, sizeof *reg));
   char *copy = VmdbHeapStrdup(a, path);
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
      return VMDB_E_NOMEM;
   }
   cb->function = fn;
   cb->mask = mask;
   cb->completion = completion;
   reg->callback = VmdbHeapOff(a, cb);
   reg->path = VmdbHeapOff(a, copy);
   reg->pathLen = (uint32)strlen(copy);
   reg->next = priv->registrations;
   priv->registrations = VmdbHeapOff(a, reg);

   if (!CbtreeInsert(ctx->db->header->cbtree, a, copy, reg, priv)) {
      Warning("FAILED : CbtreeInsert for %s\n", copy);
      priv->registrations = reg->next;
      FreeRecords(a, reg, cb);
      return VMDB_E_NOMEM;
   }
   return 0;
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
      Warning("Vmdb_RegisterCallback failed: %s (%s)\n",
              p != NULL ? p : (path != NULL ? path : "(null)"),
              Vmdb_GetErrorText(ret));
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
