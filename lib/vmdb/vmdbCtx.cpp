/* vmdbCtx.cpp --
 *    Database contexts: allocation, cloning and freeing, the current path,
 *    the poll registration, the context parameters and the delivery of a
 *    context's pending callbacks.
 */
#include <stdlib.h>
#include <string.h>

#include "cbtree.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

RelAllocator *
Alloc(VmdbCtx *ctx)
{
   return &ctx->db->allocator;
}

int32
LoadState(VmdbCtxPriv *priv)
{
   return __atomic_load_n(VmdbCtxStateWord(priv), __ATOMIC_ACQUIRE);
}

/* Frees a registration's path, callback record (with its change map)
 * and the registration itself. */
void
FreeRegRecords(RelAllocator *a, VmdbCbReg *reg)
{
   VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(a, reg->callback);
   if (cb != NULL) {
      VmdbCbFreeChangeMap(a, cb->changeMap);
      a->free(a, cb);
   }
   VmdbHeapFreeOffset(a, reg->path);
   a->free(a, reg);
}

/* Frees whatever a private block holds, then the block. */
void
FreePriv(RelAllocator *a, VmdbCtxPriv *priv)
{
   VmdbHeapFreeOffset(a, priv->name);
   VmdbHeapFreeOffset(a, priv->currentPath);
   VmdbHeapFreeOffset(a, priv->user);
   if (priv->pendingMap != 0) {
      VmdbPending pending;
      VmdbCtxPendingMap(a, priv, &pending);
      VmdbPendingFreeArena(a, priv);
      VmdbPendingReset(&pending);
      StrMap map;
      VmdbPendingMap(a, priv->pendingMap, &map);
      StrMap_Destroy(&map);
   }
   VmdbCbReg *reg = VmdbHeapAt<VmdbCbReg>(a, priv->registrations);
   while (reg != NULL) {
      VmdbCbReg *next = VmdbHeapAt<VmdbCbReg>(a, reg->next);
      FreeRegRecords(a, reg);
      reg = next;
   }
   a->free(a, priv);
}

void
CtxPollFn(void *data)
{
   VmdbCtxDispatchCallbacks(static_cast<VmdbCtx *>(data));
}

/* Number of "/" in path. */
int
CountSlashes(const char *path)
{
   int n = 0;
   for (const char *p = path; *p != '\0'; p++) {
      n += *p == '/';
   }
   return n;
}

/*
 * GroupEnd --
 *    key, n, buffer. The bound of key's delivery group: key cut before its
 *    n-th "/", followed by "0", so that the group is everything below the
 *    same node at the registration's depth.
 */
const char *
GroupEnd(const char *key, int n, char *buffer)
{
   size_t len = 0;
   int seen = 0;
   for (; key[len] != '\0'; len++) {
      if (key[len] == '/' && ++seen == n) {
         break;
      }
   }
   if (len > VMDB_PATH_MAX + 1) {
      len = VMDB_PATH_MAX + 1;
   }
   memcpy(buffer, key, len);
   buffer[len] = '0';
   buffer[len + 1] = '\0';
   return buffer;
}

/*
 * TakeGroup --
 *    Makes the update records of the change map's first group (in path
 *    order) and removes the group from the map. Lock held.
 */
VmdbUpdate *
TakeGroup(RelAllocator *a, StrMap *map, int depth)
{
   StrMapNode *first = StrMap_First(map);
   char end[VMDB_PATH_BUF_SIZE + 1];
   GroupEnd(StrMapNode_Key(first), depth, end);

   VmdbUpdate *head = NULL;
   VmdbUpdate *last = NULL;
   StrMapNode *n = first;
   for (; n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
        n = StrMap_Next(map, n)) {
      const VmdbChangeEntry *e = VmdbHeapAt<VmdbChangeEntry>(a, n->value);
      VmdbUpdate *u = static_cast<VmdbUpdate *>(a->calloc(a, 1, sizeof *u));
      char *path = VmdbHeapStrdup(a, StrMapNode_Key(n));
      char *value =
          e->value == 0 ? NULL : VmdbHeapStrdup(a, VmdbHeapStr(a, e->value));
      if (u == NULL || path == NULL || (e->value != 0 && value == NULL)) {
         NOT_IMPLEMENTED();
      }
      u->action = e->action;
      u->path = path;
      u->value = value;
      u->pathOff = VmdbHeapOff(a, path);
      u->valueOff = VmdbHeapOff(a, value);
      u->seq = e->seq;
      u->token = e->token;
      u->status = e->status;
      if (last == NULL) {
         head = u;
      } else {
         last->next = u;
      }
      last = u;
   }
   ASSERT(head != NULL);
   StrMap_RemoveRange(map, first, n);
   return head;
}

/*
 * DeliverList --
 *    Delivers the change map of a registration with VMDB_CB_LIST group by
 *    group, the lock released around each call. Returns FALSE when the
 *    context was freed by a callback.
 */
bool
DeliverList(VmdbCtx *ctx, VmdbCbReg *reg, VmdbCallback *cb)
{
   RelAllocator *a = Alloc(ctx);
   VmdbCtxPriv *priv = ctx->priv;
   int depth = CountSlashes(VmdbHeapStr(a, reg->path));

   VmdbCtxLock(ctx);
   cb->pending = 0;
   for (;;) {
      StrMap map;
      VmdbCbChangeMap(a, cb->changeMap, &map);
      if (cb->removed || map.root == NULL || StrMap_Count(&map) == 0) {
         break;
      }
      VmdbUpdate *list = TakeGroup(a, &map, depth);
      VmdbCtxUnlock(ctx);

      if (cb->completion) {
         if (ctx->completionFn != NULL) {
            ctx->completionFn(ctx->callbackCtx, cb->function, list->token,
                              list->status);
         }
      } else if (ctx->callbackFn != NULL) {
         ctx->callbackFn(ctx->callbackCtx, cb->function, list);
      }
      VmdbUpdateFreeList(a, list);
      if (LoadState(priv) == VMDB_CTX_FREED) {
         return false;
      }

      VmdbCtxLock(ctx);
      if (priv->holdCount > 0 && (cb->mask & VMDB_CB_HELD) != 0) {
         cb->pending = 1;
         break;
      }
   }
   VmdbCtxUnlock(ctx);
   return true;
}

/* Reaps the registrations unregistered during the delivery. Lock held. */
void
ReapRemoved(VmdbCtx *ctx)
{
   RelAllocator *a = Alloc(ctx);
   VmdbCtxPriv *priv = ctx->priv;
   VmdbCbReg *prev = NULL;
   VmdbCbReg *reg = VmdbHeapAt<VmdbCbReg>(a, priv->registrations);
   while (reg != NULL) {
      VmdbCbReg *next = VmdbHeapAt<VmdbCbReg>(a, reg->next);
      VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(a, reg->callback);
      if (cb->removed) {
         uintptr_t nextOff = reg->next;
         if (VmdbCtxFreeRegistration(ctx, reg)) {
            if (prev == NULL) {
               priv->registrations = nextOff;
            } else {
               prev->next = nextOff;
            }
            reg = next;
            continue;
         }
      }
      prev = reg;
      reg = next;
   }
}

} // namespace


void
VmdbPendingMap(const RelAllocator *a, uintptr_t root, StrMap *map)
{
   memset(map, 0, sizeof *map);
   map->allocator = *a;
   map->headerOwned = 0;
   map->root = VmdbHeapAt<StrMapRoot>(a, root);
}


/*
 * Allocation, cloning and freeing.
 */

int
Vmdb_AllocCtx(VmdbDb *db, VmdbCtx **ctx)
{
   return Vmdb_AllocCtxEx(db, 0, NULL, ctx);
}


int
Vmdb_AllocCtxWithUser(VmdbDb *db, const char *user, VmdbCtx **ctx)
{
   return Vmdb_AllocCtxEx(db, 0, user, ctx);
}


int
Vmdb_AllocCtxEx(VmdbDb *db, uint32 flags, const char *user, VmdbCtx **out)
{
   if (out == NULL) {
      return VMDB_E_INVALIDARG;
   }
   *out = NULL;
   if (db == NULL) {
      return VMDB_E_INVALIDARG;
   }
   RelAllocator *a = &db->allocator;

   VmdbCtx *ctx = static_cast<VmdbCtx *>(a->calloc(a, 1, sizeof *ctx));
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   ctx->db = db;
   ctx->owned = 1;

   VmdbCtxPriv *priv =
      static_cast<VmdbCtxPriv *>(a->calloc(a, 1, sizeof *priv));
   if (priv == NULL) {
      a->free(a, ctx);
      return VMDB_E_NOMEM;
   }
   priv->flags = flags;
   char *path = VmdbHeapStrdup(a, "/");
   priv->currentPath = VmdbHeapOff(a, path);
   char *userCopy = VmdbHeapStrdup(a, user);
   priv->user = VmdbHeapOff(a, userCopy);
   StrMap pending;
   VmdbPendingMap(a, 0, &pending);
   bool ok = path != NULL && (user == NULL || userCopy != NULL) &&
             StrMap_InitRoot(&pending);
   if (!ok) {
      FreePriv(a, priv);
      a->free(a, ctx);
      return VMDB_E_NOMEM;
   }
   priv->pendingMap = VmdbHeapOff(a, pending.root);
   ctx->priv = priv;

   Vmdb_AddRefDb(db);
   VmdbCtxLock(ctx);
   priv->next = db->header->ctxList;
   db->header->ctxList = VmdbHeapOff(a, priv);
   VmdbCtxUnlock(ctx);

   *out = ctx;
   return 0;
}


int
Vmdb_CloneCtx(VmdbCtx *src, uint32 flags, VmdbCtx **out)
{
   if (out == NULL) {
      return VMDB_E_INVALIDARG;
   }
   *out = NULL;
   if (src == NULL) {
      return VMDB_E_INVALIDARG;
   }
   RelAllocator *a = Alloc(src);
   VmdbCtxPriv *sp = src->priv;
   VmdbCtx *ctx;

   const char *user =
       (flags & VMDB_CLONE_USER) ? VmdbHeapStr(a, sp->user) : NULL;
   int ret = Vmdb_AllocCtxEx(src->db, sp->flags, user, &ctx);
   if (ret != 0) {
      return ret;
   }

   if (flags & VMDB_CLONE_CALLBACKS) {
      ctx->callbackFn = src->callbackFn;
      ctx->callbackCtx = src->callbackCtx;
      ctx->waitFn = src->waitFn;
      VmdbCtxLock(ctx);
      ctx->priv->skipOwnChanges = sp->skipOwnChanges;
      ctx->priv->security = sp->security;
      VmdbCtxUnlock(ctx);
   }
   if (flags & VMDB_CLONE_PATH) {
      char path[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(src, path);
      /* A path that can no longer be set was logged; the clone keeps "/". */
      Vmdb_SetCurrentPath(ctx, path);
   }
   if (flags & VMDB_CLONE_POLL) {
      ctx->waitFn = src->waitFn;
      if (sp->pollReg != 0) {
         WqPoolView view;
         VmdbPoll *poll;
         VmdbDbPoolView(src->db, &view);
         ret = WqPool_GetPoll(&view, VmdbHeapAt<WqPoolWaiter>(a, sp->pollReg),
                              &poll);
         if (ret == 0) {
            ret = Vmdb_PollRegister(ctx, poll);
            poll->Release(poll);
         }
         if (ret != 0) {
            Vmdb_FreeCtx(ctx);
            return ret;
         }
      }
   }
   *out = ctx;
   return 0;
}


void
Vmdb_FreeCtx(VmdbCtx *ctx)
{
   if (ctx == NULL) {
      return;
   }
   ASSERT(ctx->priv != NULL);
   VmdbCtxPriv *priv = ctx->priv;

   if (LoadState(priv) != VMDB_CTX_FREED) {
      Vmdb_PollUnregister(ctx);
   }
   int32 old = __atomic_exchange_n(VmdbCtxStateWord(priv), VMDB_CTX_FREED,
                                   __ATOMIC_ACQ_REL);
   if (old != VMDB_CTX_IDLE) {
      /* A delivery is running (maybe the caller's own callback); it
       * completes the free when it ends. */
      return;
   }
   VmdbCtxCompleteFree(ctx);
}


void
VmdbCtxCompleteFree(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   RelAllocator *a = &db->allocator;
   VmdbDbHeader *h = db->header;
   VmdbCtxPriv *priv = ctx->priv;

   VmdbCtxLock(ctx);
   CbtreeRemoveCtx(h->cbtree, a, VmdbHeapAt<VmdbCbReg>(a, priv->registrations));
   if (h->ctxList == VmdbHeapOff(a, priv)) {
      h->ctxList = priv->next;
   } else {
      VmdbCtxPriv *p = VmdbHeapAt<VmdbCtxPriv>(a, h->ctxList);
      while (p != NULL && VmdbHeapAt<VmdbCtxPriv>(a, p->next) != priv) {
         p = VmdbHeapAt<VmdbCtxPriv>(a, p->next);
      }
      if (p != NULL) {
         p->next = priv->next;
      }
   }
   VmdbCtxUnlock(ctx);

   FreePriv(a, priv);
   ctx->priv = NULL;
   if (ctx->owned) {
      RelAllocator copy = *a;
      memset(ctx, 0, sizeof *ctx);
      copy.free(&copy, ctx);
   }
   Vmdb_ReleaseDb(db);
}


Bool
VmdbCtxFreeRegistration(VmdbCtx *ctx, VmdbCbReg *reg)
{
   RelAllocator *a = Alloc(ctx);
   const char *path = VmdbHeapStr(a, reg->path);

   if (!CbtreeRemove(ctx->db->header->cbtree, a, path, reg)) {
      Warning("FAILED : cbtree remove failed for %s\n", path);
      return FALSE;
   }
   FreeRegRecords(a, reg);
   return TRUE;
}


VmdbDb *
Vmdb_GetDb(VmdbCtx *ctx)
{
   return ctx->db;
}


/*
 * The current path.
 */

int
Vmdb_GetCurrentPath(VmdbCtx *ctx, char *buffer)
{
   const char *cur = VmdbHeapStr(Alloc(ctx), ctx->priv->currentPath);
   size_t len = strnlen(cur, VMDB_PATH_MAX);
   memcpy(buffer, cur, len);
   buffer[len] = '\0';
   return 0;
}


int
Vmdb_SetCurrentPath(VmdbCtx *ctx, const char *path)
{
   RelAllocator *a = Alloc(ctx);
   VmdbCtxPriv *priv = ctx->priv;
   char joined[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   int ret;

   const char *p =
       path == NULL
           ? NULL
           : VmdbPathJoin(VmdbHeapStr(a, priv->currentPath), path, joined);
   if (p == NULL) {
      ret = VMDB_E_BADPATH;
   } else {
      VmdbCtxLock(ctx);
      ret = VmdbCtxResolveXref(ctx, &p, resolved);
      if (ret == 0 && !VmdbDb_IsDeclared(ctx->db, p)) {
         ret = VMDB_E_NOTFOUND;
      }
      VmdbCtxUnlock(ctx);
      if (ret == 0) {
         char *copy = VmdbHeapStrdup(a, p);
         if (copy == NULL) {
            ret = VMDB_E_NOMEM;
         } else {
            VmdbHeapFreeOffset(a, priv->currentPath);
            priv->currentPath = VmdbHeapOff(a, copy);
         }
      }
   }
   if (ret != 0) {
      VmdbDbDebugHook(ctx->db, 1);
      Warning("Vmdb_SetCurrentPath Failed: %s (%s)\n",
              path != NULL ? path : "(null)", Vmdb_GetErrorText(ret));
   }
   return ret;
}


/*
 * The poll object.
 */

int
Vmdb_PollRegister(VmdbCtx *ctx, VmdbPoll *poll)
{
   Vmdb_PollUnregister(ctx);

   WqPoolView view;
   WqPoolWaiter *waiter;
   VmdbDbPoolView(ctx->db, &view);
   int ret = WqPool_Register(&view, poll, CtxPollFn, ctx, &waiter);
   if (ret != 0) {
      return ret;
   }
   VmdbCtxLock(ctx);
   ctx->priv->pollReg = VmdbHeapOff(Alloc(ctx), waiter);
   VmdbCtxUnlock(ctx);
   ctx->pollWords[0] = (uintptr_t)poll;
   ctx->pollWords[1] = (uintptr_t)waiter;
   return 0;
}


void
Vmdb_PollUnregister(VmdbCtx *ctx)
{
   if (ctx->priv->pollReg == 0) {
      return;
   }
   ctx->pollWords[0] = 0;
   ctx->pollWords[1] = 0;

   /* Once cleared under the lock no commit can signal the waiter. */
   VmdbCtxLock(ctx);
   WqPoolWaiter *waiter =
       VmdbHeapAt<WqPoolWaiter>(Alloc(ctx), ctx->priv->pollReg);
   ctx->priv->pollReg = 0;
   VmdbCtxUnlock(ctx);

   WqPoolView view;
   VmdbDbPoolView(ctx->db, &view);
   WqPool_Unregister(&view, waiter);
}


/*
 * Parameters.
 */

int
Vmdb_SetCtxParam(VmdbCtx *ctx, int param, uintptr_t value)
{
   RelAllocator *a = Alloc(ctx);
   VmdbCtxPriv *priv = ctx->priv;
   int ret = 0;

   switch (param) {
   case VMDB_CTXPARAM_CALLBACK_FN:
      ctx->callbackFn = reinterpret_cast<VmdbCallbackFn>(value);
      break;
   case VMDB_CTXPARAM_CALLBACK_CTX:
      ctx->callbackCtx = reinterpret_cast<void *>(value);
      break;
   case VMDB_CTXPARAM_SKIP_OWN_CHANGES:
      VmdbCtxLock(ctx);
      priv->skipOwnChanges = value != 0;
      VmdbCtxUnlock(ctx);
      break;
   case VMDB_CTXPARAM_WAIT_FN:
      ctx->waitFn = reinterpret_cast<VmdbWaitFn>(value);
      break;
   case VMDB_CTXPARAM_NAME: {
      const char *name = reinterpret_cast<const char *>(value);
      VmdbCtxLock(ctx);
      char *copy = VmdbHeapStrdup(a, name);
      if (name != NULL && copy == NULL) {
         ret = VMDB_E_NOMEM;
      } else {
         VmdbHeapFreeOffset(a, priv->name);
         priv->name = VmdbHeapOff(a, copy);
      }
      VmdbCtxUnlock(ctx);
      break;
   }
   case VMDB_CTXPARAM_BYPASS_SECURITY:
      priv->security = (priv->security & ~1u) | (value != 0 ? 1u : 0u);
      break;
   case VMDB_CTXPARAM_COMPLETION_FN:
      ctx->completionFn = reinterpret_cast<VmdbCompletionFn>(value);
      break;
   default:
      ret = VMDB_E_INVALIDARG;
      break;
   }
   return ret;
}


int
Vmdb_GetCtxParam(VmdbCtx *ctx, int param, uintptr_t *value)
{
   VmdbCtxPriv *priv = ctx->priv;

   switch (param) {
   case VMDB_CTXPARAM_CALLBACK_FN:
      *value = reinterpret_cast<uintptr_t>(ctx->callbackFn);
      break;
   case VMDB_CTXPARAM_CALLBACK_CTX:
      *value = reinterpret_cast<uintptr_t>(ctx->callbackCtx);
      break;
   case VMDB_CTXPARAM_SKIP_OWN_CHANGES:
      *value = priv->skipOwnChanges;
      break;
   case VMDB_CTXPARAM_WAIT_FN:
      *value = reinterpret_cast<uintptr_t>(ctx->waitFn);
      break;
   case VMDB_CTXPARAM_NAME:
      VmdbCtxLock(ctx);
      *value = reinterpret_cast<uintptr_t>(VmdbHeapStr(Alloc(ctx), priv->name));
      VmdbCtxUnlock(ctx);
      break;
   case VMDB_CTXPARAM_BYPASS_SECURITY:
      *value = priv->security & 1u;
      break;
   default:
      return VMDB_E_INVALIDARG;
   }
   return 0;
}


int
Vmdb_GetCtxUser(VmdbCtx *ctx, VmdbDb *db, char **user)
{
   const char *own = VmdbHeapStr(Alloc(ctx), ctx->priv->user);
   if (own == NULL) {
      return 0;
   }
   char *copy = db != NULL ? VmdbHeapStrdup(&db->allocator, own) : strdup(own);
   if (copy == NULL) {
      return VMDB_E_NOMEM;
   }
   *user = copy;
   return 0;
}


void
Vmdb_SetDebugLevel(VmdbCtx *ctx, int32 level)
{
   VmdbDb_SetDebugLevel(ctx->db, level);
}


void
Vmdb_SetDebugHook(VmdbCtx *ctx, VmdbDebugHook hook)
{
   VmdbDb_SetDebugHook(ctx->db, hook);
}


/*
 * VmdbCtxDispatchCallbacks --
 *    Registrations newest first. A callback may unregister (the record is
 *    only marked until the outermost delivery ends), register, commit,
 *    or free the context, whose free this delivery then completes.
 */
int
VmdbCtxDispatchCallbacks(VmdbCtx *ctx)
{
   RelAllocator *a = Alloc(ctx);
   VmdbCtxPriv *priv = ctx->priv;
   int32 *state = VmdbCtxStateWord(priv);

   VmdbCtxLock(ctx);
   priv->pending = 0;
   VmdbCtxUnlock(ctx);

   int32 expected = VMDB_CTX_IDLE;
   if (!__atomic_compare_exchange_n(state, &expected, VMDB_CTX_DELIVERING,
                                    false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE) &&
       expected == VMDB_CTX_FREED) {
      VmdbCtxCompleteFree(ctx);
      return 0;
   }

   priv->deliveryDepth++;
   for (VmdbCbReg *reg = VmdbHeapAt<VmdbCbReg>(a, priv->registrations);
        reg != NULL; reg = VmdbHeapAt<VmdbCbReg>(a, reg->next)) {
      VmdbCallback *cb = VmdbHeapAt<VmdbCallback>(a, reg->callback);
      if (!cb->pending || cb->removed ||
          (priv->holdCount > 0 && (cb->mask & VMDB_CB_HELD) != 0)) {
         continue;
      }
      if ((cb->mask & VMDB_CB_LIST) == 0) {
         /* Commits on other threads mark the record under the lock. */
         VmdbCtxLock(ctx);
         cb->pending = 0;
         VmdbCtxUnlock(ctx);
         if (ctx->callbackFn != NULL) {
            ctx->callbackFn(ctx->callbackCtx, cb->function, NULL);
         }
         if (LoadState(priv) == VMDB_CTX_FREED) {
            break;
         }
      } else if (!DeliverList(ctx, reg, cb)) {
         break;
      }
   }

   if (--priv->deliveryDepth > 0) {
      return 1;
   }

   VmdbCtxLock(ctx);
   ReapRemoved(ctx);
   VmdbCtxUnlock(ctx);

   expected = VMDB_CTX_DELIVERING;
   if (!__atomic_compare_exchange_n(state, &expected, VMDB_CTX_IDLE, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      VmdbCtxCompleteFree(ctx);
      return 0;
   }

   VmdbCtxLock(ctx);
   priv->signalled = 0;
   if (priv->pending) {
      priv->pending = 0;
      priv->signalled = 1;
      VmdbDbSignalCtx(ctx->db, priv);
   }
   VmdbCtxUnlock(ctx);
   return 1;
}


void
VmdbUpdateFreeList(RelAllocator *a, VmdbUpdate *list)
{
   while (list != NULL) {
      VmdbUpdate *next = list->next;
      VmdbHeapFree(a, list->path);
      VmdbHeapFree(a, list->value);
      a->free(a, list);
      list = next;
   }
}
