/* vmdbTxn.cpp --
 *    Transactions: a context's pending operations become an ordered list
 *    of update records, checked against the tuples' sequence numbers
 *    (optimistic concurrency), the schema and the security policy, then
 *    applied and their callbacks marked.
 */
#include <inttypes.h>
#include <string.h>

#include <vector>

#include "cbtree.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbCnxInt.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

const char *
ActionTag(uint32 action)
{
   switch (action) {
   case VMDB_ACTION_SET:
      return "[Vmdb_Set]";
   case VMDB_ACTION_UNSET:
      return "[Vmdb_Unset]";
   default:
      return "[Vmdb_Get]";
   }
}

/* The stale-data line for a record whose tuple exists. */
void
LogStale(VmdbDb *db, const char *path, const VmdbTuple *t,
         const VmdbUpdate *u)
{
   const RelAllocator *a = &db->allocator;
   const char *cur =
      t->set ? VmdbDbLoggedValue(db, path, VmdbTupleValue(a, t))
             : "_UNSET_";
   if (t->set && VmdbTupleValue(a, t) == NULL) {
      cur = "";
   }
   const char *val =
      u->value != NULL ? VmdbDbLoggedValue(db, path, u->value) : "";
   int32 have = (int32)(uint32)t->seq;
   int32 want = (int32)(uint32)u->seq;
   if (u->action == VMDB_ACTION_UNSET) {
      Warning("[Vmdb_Unset] Stale data for path: %s (current value '%s') "
              "[%d->%d]\n", path, cur, have, want);
   } else {
      Warning("%s Stale data for path: %s (current value '%s' -> new value "
              "'%s') [%d->%d]\n", ActionTag(u->action), path, cur, val, have,
              want);
   }
}

/* The stale-data lines for a record whose tuple is absent. */
void
LogStaleAbsent(VmdbDb *db, VmdbUpdate *list, const VmdbUpdate *u)
{
   for (VmdbUpdate *r = list; r != NULL; r = r->next) {
      Warning("%d %s = %s [%d]\n", (int)r->action, r->path,
              VmdbDbLoggedValue(db, r->path, r->value),
              (int32)(uint32)r->seq);
   }
   const char *val =
      u->value != NULL ? VmdbDbLoggedValue(db, u->path, u->value) : "";
   int32 want = (int32)(uint32)u->seq;
   if (u->action == VMDB_ACTION_UNSET) {
      Warning("[Vmdb_Unset] Stale data for path: %s (current value unset) "
              "[0->%d]\n", u->path, want);
   } else {
      Warning("%s Stale data for path: %s (current value is unset -> new "
              "value '%s') [0->%d]\n", ActionTag(u->action), u->path, val,
              want);
   }
}

/* The optimistic check of u against its tuple's node n (NULL: none):
 * 0 or -20, logged. */
int
CheckSeq(VmdbDb *db, VmdbUpdate *list, const VmdbUpdate *u,
         const StrMapNode *n)
{
   if (n != NULL) {
      const VmdbTuple *t = VmdbHeapAt<VmdbTuple>(&db->allocator, n->value);
      if (t->seq + 1 != u->seq) {
         LogStale(db, u->path, t, u);
         return VMDB_E_STALE;
      }
   } else if (u->seq != 1) {
      LogStaleAbsent(db, list, u);
      return VMDB_E_STALE;
   }
   return 0;
}

void
LogUnknown(const VmdbUpdate *u)
{
   switch (u->action) {
   case VMDB_ACTION_SET:
      Warning("[Vmdb_Set] Setting unknown path: %s to %s\n", u->path,
              VmdbLoggedValue(u->path, u->value));
      break;
   case VMDB_ACTION_UNSET:
      Warning("[Vmdb_Unset] Unsetting unknown path: %s\n", u->path);
      break;
   default:
      Warning("[Vmdb_Get] Reading unknown path: %s\n", u->path);
      break;
   }
}

void
FreeRecords(RelAllocator *a, VmdbUpdate *list, bool copies)
{
   while (list != NULL) {
      VmdbUpdate *next = list->next;
      if (copies) {
         VmdbHeapFreeOffset(a, list->pathOff);
         VmdbHeapFreeOffset(a, list->valueOff);
      }
      a->free(a, list);
      list = next;
   }
}

/* Hands list to the connection that serves its mount (database lock
 * held once by the caller; released around the call). An asynchronous
 * list then belongs to the connection. */
int
CommitRemote(VmdbDb *db, VmdbCnx *remote, PathMapNode *cover,
             VmdbUpdate *list, VmdbCtx *ctx, Bool async)
{
   RelAllocator *a = &db->allocator;
   char *prefix = VmdbHeapStrdup(a, VmdbHeapStr(a, cover->key));
   if (prefix == NULL) {
      return VMDB_E_NOMEM;
   }
   VmdbCnx_AddRef(remote);
   VmdbDbUnlock(db);
   int ret = VmdbCnx_Commit(remote, db, VmdbHeapOff(a, prefix),
                            VmdbHeapOff(a, list),
                            ctx != NULL ? VmdbHeapOff(a, ctx->priv) : 0,
                            async);
   VmdbCnx_Release(remote);
   if (!async) {
      VmdbHeapFree(a, prefix);
   }
   VmdbDbLock(db);
   if (ret == VMDB_E_BADSUBSCRIPTION) {
      ret = VMDB_E_STALE;
   }
   /* A send still under way is no failure. */
   return ret > 0 ? 0 : ret;
}

/*
 * CheckPeerFlags --
 *    Each operation of a peer's list needs its bit in the node's flags
 *    (read 1, set 2, unset 4). 0 or -37; unknown paths are left to the
 *    schema check.
 */
int
CheckPeerFlags(VmdbDb *db, const VmdbUpdate *list)
{
   static const uint32 bits[] = {VMDB_PROT_READ, VMDB_PROT_WRITE,
                                 VMDB_PROT_UNSET};
   for (const VmdbUpdate *u = list; u != NULL; u = u->next) {
      VmdbSchemaNode *node;
      if (VmdbDbGetSchema(db, u->path, &node) != 0) {
         continue;
      }
      if (u->action > VMDB_ACTION_UNSET ||
          (node->flags & bits[u->action]) == 0) {
         Warning("Attempt to violate field protection bit: %s\n", u->path);
         return VMDB_E_ACCESS;
      }
   }
   return 0;
}

/* ownInserts: nodes put in since by records of other paths, which
 * leave an absent answer standing. */
bool
TupleHintValid(const VmdbDbHeader *h, const VmdbTupleHint *hint,
               uint64 ownInserts = 0)
{
   return hint->known && hint->removals == h->tupleRemovals &&
          (hint->node != NULL ||
           hint->inserts + ownInserts == h->tupleInserts);
}

/* VmdbDbSetTuple with a hint for path's tuple (may be NULL). */
int SetTuple(VmdbDb *db, uint32 action, const char *path, uint64 seq,
             const char *value, const VmdbTupleHint *hint,
             uint64 ownInserts);

/* VmdbDbApply with hints: NULL, or one per record. uniquePaths: no two
 * records of list have the same path (a context's pending map). */
int
ApplyRecordsLocked(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx,
                   const VmdbTupleHint *hints, bool uniquePaths)
{
   int ret = 0;
   size_t i = 0;
   uint64 start = db->header->tupleInserts;
   for (VmdbUpdate *u = list; u != NULL && ret == 0; u = u->next, i++) {
      if (u->action != VMDB_ACTION_GET && !u->ignored) {
         uint64 own = uniquePaths ? db->header->tupleInserts - start : 0;
         int r = SetTuple(db, u->action, u->path, u->seq, u->value,
                          hints != NULL ? &hints[i] : NULL, own);
         ret = r < 0 ? r : 0;
      }
   }
   if (ret == 0) {
      VmdbDbNotify(db, list, ctx);
   }
   return ret;
}

int
ApplyRecords(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx,
             const VmdbTupleHint *hints, bool uniquePaths)
{
   VmdbDbLock(db);
   int ret = ApplyRecordsLocked(db, list, ctx, hints, uniquePaths);
   VmdbDbUnlock(db);
   return ret;
}

/* The record of a pending operation of path (a heap string), in place
 * in u (zeroed). */
void
FillRecord(const RelAllocator *a, const char *path, const VmdbPendingOp *op,
           VmdbUpdate *u)
{
   u->action = op->action;
   u->local = op->local;
   u->testAndSet = op->testAndSet;
   u->seq = op->seq;
   u->pathOff = VmdbHeapOff(a, path);
   u->valueOff = op->hasValue ? op->value : 0;
   u->path = const_cast<char *>(VmdbHeapStr(a, u->pathOff));
   u->value = const_cast<char *>(VmdbHeapStr(a, u->valueOff));
}

/*
 * CommitSingle --
 *    A synchronous commit of a context's one operation to a database
 *    that serves no mount: of the general road's steps only the stale
 *    check of the one tuple, the policy, applying and marking remain,
 *    under one hold of the database lock. 1 when the database serves a
 *    mount after all (nothing done: the general road decides).
 */
int
CommitSingle(VmdbCtx *ctx, VmdbPending *pending)
{
   VmdbDb *db = ctx->db;
   RelAllocator *a = &db->allocator;
   VmdbCtxPriv *priv = ctx->priv;
   const StrMapNode *n =
      priv->soloOp != 0 ? NULL : StrMap_First(&pending->map);
   const char *path = n != NULL ? StrMapNode_Key(n)
                                : VmdbHeapStr(a, priv->soloPath);
   const VmdbPendingOp *op = VmdbHeapAt<VmdbPendingOp>(
      a, n != NULL ? n->value : priv->soloOp);

   /* The caller's hold of the context's lock is one of the database's,
    * unless the context takes none. */
   const bool lock = (ctx->priv->flags & VMDB_CTXFLAG_NOLOCK) != 0;
   if (lock) {
      VmdbDbLock(db);
   }
   PathMap subs;
   VmdbDbSubscriptions(db, &subs);
   if (subs.root != NULL && PathMap_Count(&subs) != 0) {
      if (lock) {
         VmdbDbUnlock(db);
      }
      return 1;
   }
   int ret = 0;
   /* Nothing keeps the record past the commit: the marks copy it. */
   VmdbUpdate record;
   VmdbUpdate *u = &record;
   memset(u, 0, sizeof *u);
   FillRecord(a, path, op, u);
   {
      VmdbDbHeader *h = db->header;
      VmdbTupleHint hint;
      hint.node = VmdbHeapAt<StrMapNode>(a, op->tupleNode);
      hint.removals = op->tupleRemovals;
      hint.inserts = op->tupleInserts;
      hint.known = 1;
      StrMapNode *t = TupleHintValid(h, &hint)
                         ? hint.node
                         : VmdbDbFindTuple(db, u->path);
      ret = CheckSeq(db, u, u, t);
      if (ret != 0) {
         goto out;
      }
      ret = VmdbCtxCheckCommit(ctx, u);
      if (ret < 0) {
         goto out;
      }
      hint.node = t;
      hint.removals = h->tupleRemovals;
      hint.inserts = h->tupleInserts;
      ret = ApplyRecordsLocked(db, u, ctx, &hint, true);
   }
out:
   if (lock) {
      VmdbDbUnlock(db);
   }
   return ret;
}

} // namespace


/*
 * Opening and closing.
 */

int
Vmdb_BeginTransaction(VmdbCtx *ctx)
{
   VmdbCtxPriv *priv = ctx->priv;
   if (priv->inTransaction) {
      return VMDB_E_INTRANSACTION;
   }
   priv->inTransaction = 1;
   priv->transactionWrites = 0;
   return 0;
}


int
Vmdb_EndTransaction(VmdbCtx *ctx, Bool commit)
{
   int mode;
   if (VmdbDb_GetOption(ctx->db) == 1) {
      mode = commit ? 1 : 0;
   } else {
      mode = commit ? 2 : 0;
   }
   return VmdbCtxEndTransaction(ctx, mode, 0);
}


int
Vmdb_EndTransactionAsync(VmdbCtx *ctx, Bool commit, uint32 token)
{
   return VmdbCtxEndTransaction(ctx, commit ? 2 : 0, token);
}


int
VmdbCtxEndTransaction(VmdbCtx *ctx, int mode, uint32 token)
{
   VmdbCtxPriv *priv = ctx->priv;
   int ret = 0;

   if (!priv->inTransaction) {
      return mode == 0 ? 1 : VMDB_E_NOTINTRANSACTION;
   }
   /* One hold of the lock for the commit and the reset that follows. */
   VmdbCtxLock(ctx);
   VmdbPending pending;
   VmdbCtxPendingMap(&ctx->db->allocator, priv, &pending);
   if (mode == 1 || mode == 2) {
      ret = VmdbCtxCommit(ctx, &pending, mode == 2, token);
   }
   VmdbPendingReset(&pending);
   priv->inTransaction = 0;
   priv->transactionWrites = 0;
   VmdbCtxUnlock(ctx);
   return ret;
}


Bool
Vmdb_NotInTransaction(VmdbCtx *ctx)
{
   return !ctx->priv->inTransaction;
}


/*
 * VmdbCtxCommit --
 *    The pending map as an update list in commit order: UNSETs of
 *    non-elements, UNSETs of elements, SETs and GETs, then local
 *    operations, each group in path order. The caller holds the
 *    context's lock.
 */
int
VmdbCtxCommit(VmdbCtx *ctx, VmdbPending *p, Bool async, uint32 token)
{
   RelAllocator *a = &ctx->db->allocator;
   VmdbCtxPriv *priv = ctx->priv;
   VmdbPending &pending = *p;
   int ret = 0;

   if (!priv->transactionWrites) {
      return 0;
   }
   /* The records of a synchronous commit and what ordering them needs
    * come from the arena and go with the transaction. Records sent away
    * asynchronously are made one by one: the connection frees them. */
   size_t count = StrMap_Count(&pending.map) + (priv->soloOp != 0 ? 1 : 0);
   if (count == 1 && !async) {
      ret = CommitSingle(ctx, &pending);
      if (ret != 1) {
         return ret;
      }
      ret = 0;
   }
   if (VmdbPendingSettle(&pending) != 0) {
      return VMDB_E_NOMEM;
   }
   VmdbUpdate *block = NULL;
   VmdbUpdate **recs = NULL;
   const VmdbPendingOp **ops = NULL;
   VmdbTupleHint *hints = NULL;
   uint8 *group = NULL;
   if (count > 0) {
      /* One piece: the records (zeroed), then the tables. */
      size_t records = async ? 0 : (count * sizeof *block + 7) & ~(size_t)7;
      size_t tables = count * (sizeof *recs + sizeof *ops + sizeof *hints +
                               sizeof *group);
      char *piece = static_cast<char *>(
         VmdbPendingTake(&pending, records + tables));
      if (piece == NULL) {
         return VMDB_E_NOMEM;
      }
      memset(piece, 0, records);
      block = async ? NULL : reinterpret_cast<VmdbUpdate *>(piece);
      char *t = piece + records;
      hints = reinterpret_cast<VmdbTupleHint *>(t);
      recs = reinterpret_cast<VmdbUpdate **>(t + count * sizeof *hints);
      ops = reinterpret_cast<const VmdbPendingOp **>(
         t + count * (sizeof *hints + sizeof *recs));
      group = reinterpret_cast<uint8 *>(
         t + count * (sizeof *hints + sizeof *recs + sizeof *ops));
   }
   size_t made = 0;
   for (StrMapNode *n = StrMap_First(&pending.map); n != NULL && ret == 0;
        n = StrMap_Next(&pending.map, n)) {
      const VmdbPendingOp *op = VmdbHeapAt<VmdbPendingOp>(a, n->value);
      VmdbUpdate *u =
         block != NULL ? &block[made]
                       : static_cast<VmdbUpdate *>(a->calloc(a, 1, sizeof *u));
      if (u == NULL) {
         ret = VMDB_E_NOMEM;
         break;
      }
      FillRecord(a, StrMapNode_Key(n), op, u);
      if (async) {
         uintptr_t valueOff = u->valueOff;
         u->token = token;
         char *p = VmdbHeapStrdup(a, StrMapNode_Key(n));
         char *v = valueOff != 0
                      ? VmdbHeapStrdup(a, VmdbHeapStr(a, valueOff))
                      : NULL;
         u->pathOff = VmdbHeapOff(a, p);
         u->valueOff = VmdbHeapOff(a, v);
         if (p == NULL || (valueOff != 0 && v == NULL)) {
            ret = VMDB_E_NOMEM;
         }
         u->path = const_cast<char *>(VmdbHeapStr(a, u->pathOff));
         u->value = const_cast<char *>(VmdbHeapStr(a, u->valueOff));
      }
      if (u->local) {
         group[made] = 3;
      } else if (u->action == VMDB_ACTION_UNSET) {
         group[made] = VmdbPath_IsArrayElement(u->path) ? 1 : 0;
      } else {
         group[made] = 2;
      }
      ops[made] = op;
      recs[made++] = u;
   }

   /* UNSETs of non-elements, UNSETs of elements, SETs and GETs, local
    * operations; each group in path order. */
   VmdbUpdate *list = NULL;
   VmdbUpdate *last = NULL;
   size_t linked = 0;
   for (uint8 g = 0; g < 4; g++) {
      for (size_t i = 0; i < made; i++) {
         if (group[i] != g) {
            continue;
         }
         VmdbUpdate *u = recs[i];
         if (last == NULL) {
            list = u;
         } else {
            last->next = u;
            last->nextOff = VmdbHeapOff(a, u);
         }
         last = u;
         VmdbTupleHint *hint = &hints[linked++];
         hint->node = VmdbHeapAt<StrMapNode>(a, ops[i]->tupleNode);
         hint->removals = ops[i]->tupleRemovals;
         hint->inserts = ops[i]->tupleInserts;
         hint->known = 1;
      }
   }

   Bool applied = FALSE;
   if (ret == 0) {
      ret = VmdbDbCommitHinted(ctx->db, list, ctx, NULL, async, &applied,
                               hints);
   }
   /* Records sent to a peer asynchronously belong to the connection. */
   if (block == NULL && (ret != 0 || !async || applied)) {
      FreeRecords(a, list, async);
   }
   return ret;
}


/*
 * VmdbCtxCheckCommit --
 *    The policy's decision on a whole list: 0 allowed, 1 when each
 *    record was checked on its own, -37 refused.
 */
int
VmdbCtxCheckCommit(VmdbCtx *ctx, VmdbUpdate *list)
{
   VmdbSecPolicy *policy = ctx->db->secPolicy;
   VmdbCtxPriv *priv = ctx->priv;

   if ((priv->security & 1) != 0 || policy == NULL || list == NULL) {
      return 0;
   }
   if (policy->CheckChanges == NULL) {
      for (VmdbUpdate *u = list; u != NULL; u = u->next) {
         int r = VmdbCtxCheckAccess(ctx, NULL, u->path, (int)u->action,
                                    u->value);
         if (r < 0) {
            return r;
         }
      }
      return 1;
   }
   uintptr_t cache[2] = {priv->policyCache[0], priv->policyCache[1]};
   const char *user = VmdbHeapStr(&ctx->db->allocator, priv->user);
   int r = policy->CheckChanges(policy, user, cache, list);
   priv->policyCache[0] = cache[0];
   priv->policyCache[1] = cache[1];
   if (r != 0 && r != 1 && r != VMDB_E_ACCESS) {
      NOT_REACHED();
   }
   return r;
}


int
VmdbDbCommit(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx, VmdbCnx *cnx,
             Bool async, Bool *appliedOut)
{
   return VmdbDbCommitHinted(db, list, ctx, cnx, async, appliedOut, NULL);
}


int
VmdbDbCommitHinted(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx, VmdbCnx *cnx,
                   Bool async, Bool *appliedOut, const VmdbTupleHint *hints)
{
   RelAllocator *a = &db->allocator;
   int ret = 0;
   VmdbCnx *remote = NULL;
   /* The tuple of each record as the checks found it, for applying. */
   VmdbTupleHint foundHere[32];
   std::vector<VmdbTupleHint> foundMore;
   VmdbTupleHint *found = foundHere;
   size_t records = 0;
   size_t nFound = 0;

   VmdbDbLock(db);

   if (cnx != NULL && cnx->pipe == NULL) {
      VmdbDbUnlock(db);
      return VMDB_E_PIPEBROKEN;
   }

   /* Every record must lie under the same subscription, or none. */
   PathMap subs;
   VmdbDbSubscriptions(db, &subs);
   PathMapNode *cover = NULL;
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      records++;
      PathMapNode *c = VmdbPathMapCover(&subs, u->path);
      if (u == list) {
         cover = c;
      } else if (c != cover) {
         Warning("Distributed commit between %s and %s\n", list->path,
                 u->path);
         ret = VMDB_E_DISTRIBUTED;
         goto out;
      }
   }
   if (cover != NULL && cover->value != VmdbHeapOff(a, cnx)) {
      remote = VmdbHeapAt<VmdbCnx>(a, cover->value);
   }

   /* What a peer may not touch is refused first, so that nothing of the
    * node (that it changed, its value) reaches the peer or the log. */
   if (cnx != NULL && cnx->type == VMDB_CNX_PUBLISHER) {
      ret = CheckPeerFlags(db, list);
      if (ret != 0) {
         goto out;
      }
   }

   /* A peer this database serves is checked like a local writer; what a
    * publisher sends is taken as it comes, and what goes to a publisher
    * is checked there. */
   if (remote == NULL && (cnx == NULL || cnx->type == VMDB_CNX_PUBLISHER)) {
      VmdbDbHeader *h = db->header;
      if (records > sizeof foundHere / sizeof foundHere[0]) {
         foundMore.resize(records);
         found = foundMore.data();
      }
      size_t i = 0;
      for (VmdbUpdate *u = list; u != NULL; u = u->next, i++) {
         StrMapNode *n = hints != NULL && TupleHintValid(h, &hints[i])
                            ? hints[i].node
                            : VmdbDbFindTuple(db, u->path);
         VmdbTupleHint seen;
         seen.node = n;
         seen.removals = h->tupleRemovals;
         seen.inserts = h->tupleInserts;
         seen.known = 1;
         found[nFound++] = seen;
         ret = CheckSeq(db, list, u, n);
         if (ret != 0) {
            goto out;
         }
      }
   }

   /* A context's list (hints) was checked operation by operation as it
    * was written: its nodes exist and its values have their types, and
    * schema nodes, once declared, stay as they are. */
   for (VmdbUpdate *u = hints == NULL ? list : NULL; u != NULL; u = u->next) {
      VmdbSchemaNode *node;
      if (VmdbDbGetSchema(db, u->path, &node) != 0) {
         if (cnx != NULL && (cnx->flags & VMDB_CNXFLAG_VERIFY) != 0) {
            u->ignored = 1;
            continue;
         }
         LogUnknown(u);
         ret = VMDB_E_NOTFOUND;
         goto out;
      }
      if (u->action == VMDB_ACTION_SET) {
         ret = VmdbDbCheckDataType(db, node, u->path, u->value);
         if (ret != 0) {
            goto out;
         }
      }
   }

   if (ctx != NULL) {
      ret = VmdbCtxCheckCommit(ctx, list);
      if (ret < 0) {
         goto out;
      }
      ret = 0;
   }

   if (remote != NULL && !(list != NULL && list->local)) {
      ret = CommitRemote(db, remote, cover, list, ctx, async);
      goto out;
   }

   ret = ApplyRecordsLocked(db, list, ctx, nFound == 0 ? NULL : found,
                            hints != NULL);
   if (ret == 0 && appliedOut != NULL) {
      *appliedOut = TRUE;
   }

out:
   VmdbDbUnlock(db);
   return ret;
}


int
VmdbDbApply(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx)
{
   return ApplyRecords(db, list, ctx, NULL, false);
}


int
VmdbDbSetTuple(VmdbDb *db, uint32 action, const char *path, uint64 seq,
               const char *value)
{
   return SetTuple(db, action, path, seq, value, NULL, 0);
}


namespace {

int
SetTuple(VmdbDb *db, uint32 action, const char *path, uint64 seq,
         const char *value, const VmdbTupleHint *hint, uint64 ownInserts)
{
   RelAllocator *a = &db->allocator;
   VmdbDbHeader *h = db->header;
   StrMap tuples;
   VmdbDbTupleMap(db, &tuples);

   if (action == VMDB_ACTION_GET) {
      return 1;
   }
   if (action == VMDB_ACTION_UNSET &&
       (seq == 0 || VmdbPath_IsArrayElement(path))) {
      char endBuf[VMDB_PATH_BUF_SIZE];
      const char *end = VmdbPathSubtreeEnd(path, endBuf);
      StrMapNode *first = StrMap_LowerBound(&tuples, path);
      StrMapNode *last = StrMap_LowerBound(&tuples, end);
      h->tupleRemovals++;
      if (seq != 0) {
         /* One node at a time, so the index stays in step with the map
          * (told of a whole range first, it would drop itself and the
          * next lookup would build it again from every tuple). */
         for (StrMapNode *n = first; n != NULL && n != last;) {
            StrMapNode *next = StrMap_Next(&tuples, n);
            StrMapIndex_Remove(&h->tupleIndex, &tuples, n);
            StrMap_Remove(&tuples, n);
            n = next;
         }
         return 0;
      }
      for (StrMapNode *n = first; n != NULL && n != last;) {
         StrMapNode *next = StrMap_Next(&tuples, n);
         VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, n->value);
         if (t->set) {
            t->seq = 0;
         } else {
            StrMapIndex_Remove(&h->tupleIndex, &tuples, n);
            StrMap_Remove(&tuples, n);
         }
         n = next;
      }
      return 0;
   }

   size_t len = value != NULL ? strlen(value) : 0;
   StrMapNode *n = hint != NULL && TupleHintValid(h, hint, ownInserts)
                      ? hint->node
                      : StrMapIndex_Find(&h->tupleIndex, &tuples, path);
   VmdbTuple *t;
   if (n != NULL) {
      t = VmdbHeapAt<VmdbTuple>(a, n->value);
      char *store = VmdbTupleStore(a, t);
      if (len == 0) {
         VmdbTupleDropValue(a, t);
      } else if (len < t->valueRoom) {
         memmove(store, value, len + 1);
      } else {
         uint32 room = VmdbTupleRoom(len);
         char *copy = static_cast<char *>(a->alloc(a, room));
         if (copy == NULL) {
            return VMDB_E_NOMEM;
         }
         memcpy(copy, value, len + 1);
         VmdbTupleDropValue(a, t);
         VmdbTupleSetBlock(a, t, copy, room);
      }
   } else {
      /* A new tuple lives in its map node's block, its value behind it:
       * one allocation a node. */
      uint32 room = VmdbTupleBlockRoom(sizeof(StrMapNode) + strlen(path) + 1 + sizeof *t, len);
      /* Paths are mostly set in order (a file's keys, a commit's list):
       * the new node often goes right after the last one. */
      StrMapNode *after = h->lastInsertRemovals == h->tupleRemovals
                             ? VmdbHeapAt<StrMapNode>(a, h->lastInsert)
                             : NULL;
      StrMapNode *added =
         StrMap_InsertAfterWithRoom(&tuples, path, 0, after, sizeof *t + room);
      if (added == NULL) {
         return VMDB_E_NOMEM;
      }
      t = static_cast<VmdbTuple *>(StrMap_NodeRoom(&tuples, added));
      memset(t, 0, sizeof *t);
      t->inNode = 1;
      t->valueInline = 1;
      t->valueRoom = room;
      memcpy(VmdbTupleStore(a, t), len > 0 ? value : "", len + 1);
      added->value = VmdbHeapOff(a, t);
      if (!StrMapIndex_Add(&h->tupleIndex, &tuples, added)) {
         StrMap_Remove(&tuples, added);    /* t goes with the node */
         return VMDB_E_NOMEM;
      }
      h->tupleInserts++;
      h->lastInsert = VmdbHeapOff(a, added);
      h->lastInsertRemovals = h->tupleRemovals;
   }
   t->seq = seq;
   t->set = action == VMDB_ACTION_SET;
   return 0;
}

} // namespace


/*
 * VmdbDbNotify --
 *    Removing a finished command (an UNSET inside a command element)
 *    concerns nobody. A marking failure ends the marking; the commit
 *    stays applied. A context already signalled is not woken again
 *    before its delivery ends.
 */
int
VmdbDbNotify(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx)
{
   RelAllocator *a = &db->allocator;
   VmdbDbHeader *h = db->header;

   /* Nothing to mark without registrations. */
   bool anyone = !CbtreeIsEmpty(h->cbtree, a);
   for (VmdbUpdate *u = anyone ? list : NULL; u != NULL; u = u->next) {
      const char *path = VmdbUpdateGetPath(a, u);
      if (u->action == VMDB_ACTION_SET ||
          (u->action == VMDB_ACTION_UNSET && path != NULL &&
           strstr(path, "/##") == NULL)) {
         if (CbtreeNotify(h->cbtree, a, u, ctx != NULL ? ctx->priv : NULL) <
             0) {
            break;
         }
      }
   }
   for (VmdbCtxPriv *p = VmdbHeapAt<VmdbCtxPriv>(a, h->ctxList); p != NULL;
        p = VmdbHeapAt<VmdbCtxPriv>(a, p->next)) {
      if (!p->signalled && (p->pending || p->waiting)) {
         p->pending = 0;
         p->signalled = 1;
         VmdbDbSignalCtx(db, p);
      }
   }
   return 0;
}
