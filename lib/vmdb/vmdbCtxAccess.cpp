/* vmdbCtxAccess.cpp --
 *    Reading and writing values through a context: every operation
 *    resolves the path against the current path and the cross-references,
 *    keeps the one-of rule and records its effect in the context's
 *    transaction (a write outside one runs in a transaction of its own).
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbBase64.h"
#include "vmdbCnx.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

const char *
CurPath(VmdbCtx *ctx)
{
   return VmdbHeapStr(&ctx->db->allocator, ctx->priv->currentPath);
}

/* The schema node of a schema path. Schema nodes stay once declared,
 * and a context's operations mostly follow one another through the same
 * one: the last one found is tried before the index. */
int
FindSchema(VmdbCtx *ctx, const char *schemaPath, VmdbSchemaNode **node)
{
   VmdbDb *db = ctx->db;
   const RelAllocator *a = &db->allocator;
   const StrMapNode *n = VmdbHeapAt<StrMapNode>(a, ctx->priv->lastSchema);
   if (n == NULL || strcmp(StrMapNode_Key(n), schemaPath) != 0) {
      StrMap schema;
      VmdbDbSchemaMap(db, &schema);
      n = StrMapIndex_Find(&db->header->schemaIndex, &schema, schemaPath);
      if (n == NULL) {
         return VMDB_E_NOTFOUND;
      }
      ctx->priv->lastSchema = VmdbHeapOff(a, n);
      ctx->priv->lastSchemaXrefs = 0;
   }
   *node = VmdbHeapAt<VmdbSchemaNode>(a, n->value);
   return 0;
}

void
LookupNode(VmdbCtx *ctx, const char *path, VmdbLookup *lk)
{
   if (!lk->haveNode) {
      lk->nodeRet = lk->schemaPath != NULL
                       ? FindSchema(ctx, lk->schemaPath, &lk->node)
                       : VmdbDbGetSchema(ctx->db, path, &lk->node);
      lk->haveNode = 1;
   }
}

/* The pending map's node of path (unique keys). Its paths share long
 * prefixes that strcmp gets past a vector at a time. A miss leaves in lk
 * where the path would go. */
const StrMapNode *
FindPending(const RelAllocator *a, const StrMapRoot *root, const char *path,
            VmdbLookup *lk)
{
   uintptr_t x = root->root;
   StrMapNode *parent = NULL;
   bool left = false;
   while (x != root->nil) {
      StrMapNode *n = VmdbHeapAt<StrMapNode>(a, x);
      int c = strcmp(path, StrMapNode_Key(n));
      if (c == 0) {
         return n;
      }
      parent = n;
      left = c < 0;
      x = left ? n->left : n->right;
   }
   lk->pendingPath = path;
   lk->pendingParent = parent;
   lk->pendingLeft = left;
   lk->pendingCount = root->count;
   return NULL;
}

/* The context's lone operation when it is path's, else NULL. */
VmdbPendingOp *
SoloOp(const RelAllocator *a, const VmdbCtxPriv *priv, const char *path)
{
   return priv->soloOp != 0 &&
                strcmp(path, VmdbHeapStr(a, priv->soloPath)) == 0
             ? VmdbHeapAt<VmdbPendingOp>(a, priv->soloOp)
             : NULL;
}

void
LookupPending(VmdbCtx *ctx, const char *path, VmdbLookup *lk)
{
   if (!lk->havePending) {
      lk->op = NULL;
      if (ctx->priv->inTransaction && ctx->priv->soloOp != 0) {
         /* The map is empty; a new operation joins the lone one there. */
         lk->op = SoloOp(&ctx->db->allocator, ctx->priv, path);
      } else if (ctx->priv->inTransaction) {
         const RelAllocator *a = &ctx->db->allocator;
         const StrMapNode *n = FindPending(
            a, VmdbHeapAt<const StrMapRoot>(a, ctx->priv->pendingMap), path,
            lk);
         if (n != NULL) {
            lk->op = VmdbHeapAt<VmdbPendingOp>(a, n->value);
         }
      }
      lk->havePending = 1;
   }
}

void
LookupTuple(VmdbCtx *ctx, const char *path, VmdbLookup *lk)
{
   if (!lk->haveTuple) {
      StrMapNode *n = VmdbDbFindTuple(ctx->db, path);
      lk->tuple = n != NULL
                      ? VmdbHeapAt<VmdbTuple>(&ctx->db->allocator, n->value)
                      : NULL;
      lk->tupleNode = n;
      lk->haveTuple = 1;
   }
}

void
InitLookup(VmdbLookup *lk)
{
   memset(lk, 0, sizeof *lk);
}

/* Joins path to the current path; NULL when that fails. */
const char *
JoinPath(VmdbCtx *ctx, const char *path, char *buffer)
{
   return path == NULL ? NULL : VmdbPathJoin(CurPath(ctx), path, buffer);
}

/* The common start of an operation (lock held): cross-references, then
 * the one-of rule. *path may move to buffer. */
int
Resolve(VmdbCtx *ctx, const char **path, char *buffer, VmdbLookup *lk,
        char *schemaBuf = NULL)
{
   /* The schema form found on the way serves the node's lookup, and the
    * node too when it was the last one. */
   VmdbSchemaNode *node = NULL;
   int ret = schemaBuf != NULL && lk != NULL
                ? VmdbCtxResolveXrefSchema(ctx, path, buffer, schemaBuf, &node)
                : VmdbCtxResolveXref(ctx, path, buffer);
   if (ret == 0 && schemaBuf != NULL && lk != NULL) {
      lk->schemaPath = schemaBuf;
      if (node != NULL) {
         lk->node = node;
         lk->nodeRet = 0;
         lk->haveNode = 1;
      }
   }
   if (ret == 0) {
      ret = VmdbCtxCheckOneOf(ctx, *path, lk);
   }
   return ret;
}

/* Runs op in a transaction of its own when none is open; commits only
 * when op succeeded. */
template <class F>
int
InOwnTransaction(VmdbCtx *ctx, F op)
{
   int ret = Vmdb_BeginTransaction(ctx);
   if (ret != 0) {
      return ret;
   }
   ret = op();
   int end = Vmdb_EndTransaction(ctx, ret >= 0);
   return ret < 0 ? ret : end;
}

/* The value read at path (lock held) as a string; ret: the access
 * result. */
int
ReadValue(VmdbCtx *ctx, const char *path, std::string *out, bool *has,
          VmdbLookup *lk)
{
   char scratch[VMDB_PATH_BUF_SIZE];
   const char *value = NULL;
   int ret = VmdbCtxAccess(ctx, VMDB_ACTION_GET, FALSE, path, lk, &value,
                           scratch);
   if (ret >= 0) {
      *has = value != NULL;
      out->assign(value != NULL ? value : "");
   }
   return ret;
}

} // namespace


/*
 * VmdbCtxAccess --
 *    One read or write of path (concrete, resolved; lock held) recorded
 *    in the transaction. For GET *value receives the value (absolute for
 *    a cross-reference, in scratch), for SET it is the new value. Returns
 *    1 when a GET fell back to the default or a linked source.
 */
int
VmdbCtxAccess(VmdbCtx *ctx, uint32 action, Bool local, const char *path,
              VmdbLookup *lk, const char **valueInOut, char *scratch)
{
   RelAllocator *a = &ctx->db->allocator;
   VmdbCtxPriv *priv = ctx->priv;
   VmdbLookup own;
   int ret = 0;

   if (lk == NULL) {
      InitLookup(&own);
      lk = &own;
   }
   LookupNode(ctx, path, lk);
   if (lk->nodeRet != 0) {
      return lk->nodeRet;
   }
   const VmdbSchemaNode *node = lk->node;
   uint32 type = node->type;
   const char *value = action == VMDB_ACTION_SET && valueInOut != NULL
                          ? *valueInOut
                          : NULL;

   if (action == VMDB_ACTION_SET) {
      if (type == VMDB_TYPE_XREF && value != NULL && value[0] == '/') {
         value = VmdbPathMakeRelative(value, path, scratch, TRUE);
         if (value == NULL) {
            return VMDB_E_BADPATH;
         }
      }
      ret = VmdbDbCheckDataType(ctx->db, node, path, value);
      if (ret != 0) {
         return ret;
      }
   }

   Bool hasValue = action == VMDB_ACTION_SET;
   uint64 seq = 1;
   LookupPending(ctx, path, lk);
   if (lk->op == NULL && priv->soloOp != 0) {
      /* A caller's own answer may not know the lone operation. */
      lk->op = SoloOp(a, priv, path);
   }
   VmdbPendingOp *op = lk->op;
   VmdbTuple *tuple = NULL;
   if (op == NULL) {
      LookupTuple(ctx, path, lk);
      tuple = lk->tuple;
      if (tuple != NULL) {
         /* A SET keeps its own value, also over a tombstone. */
         if (action != VMDB_ACTION_SET) {
            value = tuple->set ? VmdbTupleValue(a, tuple) : NULL;
            hasValue = action == VMDB_ACTION_UNSET ? FALSE : tuple->set;
         }
         seq = tuple->seq + 1;
      } else if (action == VMDB_ACTION_UNSET && !VmdbPath_IsArrayElement(path)) {
         return 0;
      }
   }

   if (action == VMDB_ACTION_GET) {
      ret = VmdbCtxCheckAccess(ctx, tuple, path, VMDB_ACTION_GET,
                               op != NULL ? NULL : value);
      if (ret < 0) {
         return ret;
      }
      ret = 0;
   }

   if (priv->inTransaction) {
      if (op != NULL) {
         if (action != VMDB_ACTION_SET) {
            value = op->hasValue ? VmdbHeapStr(a, op->value) : NULL;
            hasValue = action == VMDB_ACTION_UNSET ? FALSE : op->hasValue;
         }
         if (action != VMDB_ACTION_GET) {
            if (op->action == VMDB_ACTION_GET) {
               op->testAndSet = 1;
            }
            const char *old = VmdbHeapStr(a, op->value);
            if (action == VMDB_ACTION_SET && !VmdbValueEqual(old, value)) {
               /* The copy lives in the arena: rewrite it in place when
                * it fits, else take room for growing values. */
               char *copy = NULL;
               if (value != NULL && value[0] != '\0') {
                  size_t len = strlen(value);
                  if (len < op->valueRoom) {
                     copy = VmdbHeapAt<char>(a, op->store);
                     memmove(copy, value, len + 1);
                  } else {
                     VmdbPending pending;
                     VmdbCtxPendingMap(a, priv, &pending);
                     uint32 room = op->valueRoom * 2;
                     copy = VmdbPendingStrdup(&pending, value, &room);
                     if (copy == NULL) {
                        return VMDB_E_NOMEM;
                     }
                     op->store = VmdbHeapOff(a, copy);
                     op->valueRoom = room;
                  }
               }
               op->value = VmdbHeapOff(a, copy);
            }
            op->action = action;
            op->hasValue = hasValue;
            op->local = local;
         }
      } else {
         VmdbPending pending;
         VmdbCtxPendingMap(a, priv, &pending);
         /* The first operation stays out of the map: most transactions
          * have one, and their commit needs no map. */
         const bool solo =
            priv->soloOp == 0 && pending.map.root->count == 0;
         if (!solo && VmdbPendingSettle(&pending) != 0) {
            return VMDB_E_NOMEM;
         }
         char *copy = NULL;
         uint32 room = 0;
         char *key = NULL;
         VmdbPendingOp *n = VmdbPendingNewOp(
            &pending, hasValue ? value : NULL, &copy, &room,
            solo ? path : NULL, &key);
         /* What the arena gave is taken back at the transaction's end. */
         if (n == NULL) {
            return VMDB_E_NOMEM;
         }
         n->action = action;
         n->value = VmdbHeapOff(a, copy);
         n->store = n->value;
         n->valueRoom = room;
         n->seq = seq;
         n->hasValue = hasValue;
         n->local = local;
         n->testAndSet = 0;
         n->tupleNode = VmdbHeapOff(a, lk->tupleNode);
         n->tupleRemovals = ctx->db->header->tupleRemovals;
         n->tupleInserts = ctx->db->header->tupleInserts;
         if (solo) {
            priv->soloOp = VmdbHeapOff(a, n);
            priv->soloPath = VmdbHeapOff(a, key);
         } else {
            /* The search that found no operation ended where this one
             * goes, unless the map changed since. */
            StrMapNode *added =
               lk->pendingPath == path &&
                     lk->pendingCount == pending.map.root->count
                  ? StrMap_InsertAt(&pending.map, path, VmdbHeapOff(a, n),
                                    lk->pendingParent, lk->pendingLeft)
                  : StrMap_Insert(&pending.map, path, VmdbHeapOff(a, n));
            if (added == NULL) {
               return VMDB_E_NOMEM;
            }
         }
         lk->pendingPath = NULL;
         lk->op = n;
         if (hasValue) {
            value = VmdbHeapStr(a, n->value);
         }
      }
   }
   lk->hasValue = hasValue;

   if (action == VMDB_ACTION_GET && !hasValue && type != VMDB_TYPE_NONE) {
      if (node->link != 0) {
         char src[VMDB_PATH_BUF_SIZE];
         const char *s =
             VmdbPathLinkTarget(VmdbHeapStr(a, node->link),
                                VmdbHeapStr(a, node->linkBase), path, src);
         if (s == NULL) {
            return VMDB_E_BADPATH;
         }
         ret = VmdbCtxAccess(ctx, VMDB_ACTION_GET, FALSE, s, NULL, &value,
                             scratch);
         if (ret < 0) {
            return ret;
         }
         if (valueInOut != NULL) {
            *valueInOut = value;
         }
         return 1;
      }
      if (valueInOut != NULL) {
         *valueInOut = VmdbHeapStr(a, node->defaultValue);
      }
      return 1;
   }

   if (action != VMDB_ACTION_GET) {
      priv->transactionWrites = 1;
   } else if (valueInOut != NULL) {
      if (type == VMDB_TYPE_XREF && value != NULL && value[0] != '\0') {
         value = VmdbPathJoin(path, value, scratch);
         if (value == NULL) {
            return VMDB_E_BADPATH;
         }
      }
      *valueInOut = value;
   }
   return ret;
}


int
VmdbCtxCheckOneOf(VmdbCtx *ctx, const char *path, VmdbLookup *lk)
{
   VmdbLookup own;
   if (lk == NULL) {
      InitLookup(&own);
      lk = &own;
   }
   LookupPending(ctx, path, lk);
   if (lk->op != NULL) {
      if (lk->op->hasValue) {
         return 0;
      }
   } else {
      LookupTuple(ctx, path, lk);
      if (lk->tuple != NULL && lk->tuple->set) {
         return 0;
      }
   }

   LookupNode(ctx, path, lk);
   if (lk->nodeRet == 0 && !lk->node->oneOfAbove) {
      return 0;
   }

   /* Each one-of ancestor must name the child on the way down. */
   char anc[VMDB_PATH_BUF_SIZE];
   size_t len = strlen(path);
   if (len == 0 || len >= sizeof anc) {
      return 0;
   }
   memcpy(anc, path, len + 1);
   while (len > 1) {
      /* anc[0..len) is a node; find its parent. */
      size_t end = len - 1;             /* the node's trailing "/" */
      size_t start = end;
      while (start > 0 && anc[start - 1] != '/') {
         start--;
      }
      if (start == 0) {
         break;
      }
      std::string child(anc + start, end - start);
      anc[start] = '\0';
      len = start;
      VmdbSchemaNode *node;
      if (VmdbDbGetSchema(ctx->db, anc, &node) != 0 ||
          node->type != VMDB_TYPE_ONEOF) {
         continue;
      }
      std::string value;
      bool has = false;
      VmdbLookup alk;
      InitLookup(&alk);
      int r = ReadValue(ctx, anc, &value, &has, &alk);
      if (r < 0) {
         return r;
      }
      if (value != child) {
         return VMDB_E_ONEOF;
      }
   }
   return 0;
}


int
VmdbCtxCheckAccess(VmdbCtx *ctx, VmdbTuple *tuple, const char *path,
                   int action, const char *value)
{
   VmdbCtxPriv *priv = ctx->priv;
   VmdbSecPolicy *policy = ctx->db->secPolicy;
   RelAllocator *a = &ctx->db->allocator;

   if ((priv->flags & VMDB_CTXFLAG_NOLOCK) != 0 || (priv->security & 1) != 0 ||
       policy == NULL) {
      return 0;
   }
   VmdbDbLock(ctx->db);
   if (tuple == NULL) {
      StrMapNode *n = VmdbDbFindTuple(ctx->db, path);
      tuple = n != NULL ? VmdbHeapAt<VmdbTuple>(a, n->value) : NULL;
   }
   uintptr_t ctxCache[2] = {priv->policyCache[0], priv->policyCache[1]};
   uintptr_t tupleCache[2] = {0, 0};
   if (tuple != NULL) {
      tupleCache[0] = tuple->policyCache;
   }
   int ret =
       policy->CheckAccess(policy, VmdbHeapStr(a, priv->user), path, action,
                           value, ctxCache, tuple != NULL ? tupleCache : NULL);
   priv->policyCache[0] = ctxCache[0];
   priv->policyCache[1] = ctxCache[1];
   if (tuple != NULL) {
      tuple->policyCache = tupleCache[0];
   }
   VmdbDbUnlock(ctx->db);
   return ret;
}


/*
 * Reading.
 */

int
VmdbCtxGetDone(VmdbCtx *ctx, const char *path, int ret, const char *value,
               char *buffer, int size)
{
   if (ret >= 0 && size > 0) {
      size_t len = value != NULL ? strlen(value) : 0;
      if (len + 1 > (size_t)size) {
         ret = VMDB_E_BUFFERSMALL;
      } else {
         memcpy(buffer, value != NULL ? value : "", len + 1);
      }
   }
   if (ret < 0) {
      VmdbDbDebugHook(ctx->db, 2);
      if (ret != VMDB_E_ONEOF) {
         Warning("VmdbCtxGet: Failed to get %s (%s)\n", path,
                 Vmdb_GetErrorText(ret));
      }
   }
   return ret;
}


int
VmdbCtxGet(VmdbCtx *ctx, VmdbDb *db, const char *path, char **allocOut,
           char *buffer, int size)
{
   char joined[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   char scratch[VMDB_PATH_BUF_SIZE];
   const char *p = JoinPath(ctx, path, joined);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }

   VmdbCtxLock(ctx);
   VmdbLookup lk;
   InitLookup(&lk);
   const char *value = NULL;
   char schemaPath[VMDB_PATH_BUF_SIZE];
   int ret = Resolve(ctx, &p, resolved, &lk, schemaPath);
   if (ret == 0) {
      ret = VmdbCtxAccess(ctx, VMDB_ACTION_GET, FALSE, p, &lk, &value,
                          scratch);
   }
   if (ret >= 0 && size == -1) {
      char *copy = NULL;
      if (value != NULL) {
         copy = db != NULL ? VmdbHeapStrdup(&db->allocator, value)
                           : strdup(value);
         if (copy == NULL) {
            ret = VMDB_E_NOMEM;
         }
      }
      if (ret >= 0) {
         *allocOut = copy;
      }
   }
   ret = VmdbCtxGetDone(ctx, p, ret, value, buffer, size);
   VmdbCtxUnlock(ctx);
   return ret;
}


int
Vmdb_Get(VmdbCtx *ctx, const char *path, char *buffer, int size)
{
   if (size == -1 || size < 0 || (size > 0 && buffer == NULL)) {
      return VMDB_E_INVALIDARG;
   }
   return VmdbCtxGet(ctx, NULL, path, NULL, buffer, size);
}


int
Vmdb_AllocGet(VmdbCtx *ctx, VmdbDb *db, const char *path, char **out)
{
   *out = NULL;
   return VmdbCtxGet(ctx, db, path, out, NULL, -1);
}


int
Vmdb_IsUnset(VmdbCtx *ctx, const char *path)
{
   RelAllocator *a = &ctx->db->allocator;
   char joined[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   const char *p = JoinPath(ctx, path, joined);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   VmdbCtxLock(ctx);
   VmdbLookup lk;
   InitLookup(&lk);
   VmdbSchemaNode *node;
   int ret = VmdbCtxResolveXref(ctx, &p, resolved);
   if (ret == 0 && VmdbDbGetSchema(ctx->db, p, &node) != 0) {
      ret = VMDB_E_NOTFOUND;
   }
   if (ret == 0) {
      ret = VmdbCtxCheckOneOf(ctx, p, &lk);
   }
   if (ret == 0 && VmdbPath_IsArrayElement(p)) {
      ret = VmdbCtxSettlePending(a, ctx->priv);
   }
   if (ret == 0 && VmdbPath_IsArrayElement(p)) {
      /* An element is set when anything under it is. */
      ret = 1;
      char endBuf[VMDB_PATH_BUF_SIZE];
      const char *end = VmdbPathSubtreeEnd(p, endBuf);
      StrMap tuples;
      VmdbDbTupleMap(ctx->db, &tuples);
      StrMap pending;
      VmdbPendingMap(a, ctx->priv->pendingMap, &pending);
      bool inTx = ctx->priv->inTransaction;
      for (StrMapNode *n = StrMap_LowerBound(&tuples, p);
           n != NULL && strcmp(StrMapNode_Key(n), end) < 0 && ret == 1;
           n = StrMap_Next(&tuples, n)) {
         StrMapNode *pn =
             inTx ? StrMap_Find(&pending, StrMapNode_Key(n)) : NULL;
         if (pn != NULL) {
            continue;
         }
         if (VmdbHeapAt<VmdbTuple>(a, n->value)->set) {
            ret = 0;
         }
      }
      if (inTx) {
         for (StrMapNode *n = StrMap_LowerBound(&pending, p);
              n != NULL && strcmp(StrMapNode_Key(n), end) < 0 && ret == 1;
              n = StrMap_Next(&pending, n)) {
            if (VmdbHeapAt<VmdbPendingOp>(a, n->value)->hasValue) {
               ret = 0;
            }
         }
      }
   } else if (ret == 0) {
      std::string value;
      bool has = false;
      ret = ReadValue(ctx, p, &value, &has, &lk);
      if (ret >= 0) {
         ret = lk.hasValue ? 0 : 1;
      }
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


int
Vmdb_TestEqual(VmdbCtx *ctx, const char *path, const char *value)
{
   char joined[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   const char *p = JoinPath(ctx, path, joined);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   VmdbCtxLock(ctx);
   VmdbLookup lk;
   InitLookup(&lk);
   std::string cur;
   bool has = false;
   char schemaPath[VMDB_PATH_BUF_SIZE];
   int ret = Resolve(ctx, &p, resolved, &lk, schemaPath);
   if (ret == 0) {
      ret = ReadValue(ctx, p, &cur, &has, &lk);
   }
   if (ret >= 0) {
      ret = VmdbValueEqual(cur.c_str(), value) ? 0 : 1;
   } else {
      Warning("Vmdb_TestEqual failed: %s (%s)\n", p, Vmdb_GetErrorText(ret));
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


/*
 * Writing.
 */

int
Vmdb_Set(VmdbCtx *ctx, const char *path, const char *value)
{
   if (!ctx->priv->inTransaction) {
      return InOwnTransaction(ctx, [&] { return Vmdb_Set(ctx, path, value); });
   }
   char joined[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   char scratch[VMDB_PATH_BUF_SIZE];
   const char *p = JoinPath(ctx, path, joined);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   VmdbCtxLock(ctx);
   VmdbLookup lk;
   InitLookup(&lk);
   char schemaPath[VMDB_PATH_BUF_SIZE];
   int ret = Resolve(ctx, &p, resolved, &lk, schemaPath);
   if (ret == 0) {
      LookupNode(ctx, p, &lk);
      ret = lk.nodeRet;
   }
   if (ret == 0 && lk.node->type == VMDB_TYPE_ONEOF) {
      /* Switching branch drops the old one. */
      std::string cur;
      bool has = false;
      ret = ReadValue(ctx, p, &cur, &has, &lk);
      if (ret >= 0) {
         ret = 0;
         if (!VmdbValueEqual(cur.c_str(), value)) {
            ret = Vmdb_Unset(ctx, p);
            InitLookup(&lk);
         }
      }
   }
   if (ret == 0) {
      const char *v = value;
      ret = VmdbCtxAccess(ctx, VMDB_ACTION_SET, FALSE, p, &lk, &v, scratch);
   }
   if (ret < 0) {
      VmdbDbDebugHook(ctx->db, 2);
      Warning("Vmdb_Set: Failed to set %s to %s (%s)\n", p,
              VmdbDbLoggedValue(ctx->db, p, value), Vmdb_GetErrorText(ret));
   }
   VmdbCtxUnlock(ctx);
   return ret < 0 ? ret : 0;
}


int
Vmdb_SetIfChanged(VmdbCtx *ctx, const char *path, const char *value,
                  Bool *changed)
{
   int ret = Vmdb_TestEqual(ctx, path, value);
   if (changed != NULL) {
      *changed = FALSE;
   }
   if (ret == 1) {
      ret = Vmdb_Set(ctx, path, value);
      if (ret == 0 && changed != NULL) {
         *changed = TRUE;
      }
   }
   return ret;
}


/* Records an UNSET of p and of every value in its subtree (lock held). */
static int
UnsetSubtree(VmdbCtx *ctx, const char *p, Bool local)
{
   RelAllocator *a = &ctx->db->allocator;
   char scratch[VMDB_PATH_BUF_SIZE];
   char endBuf[VMDB_PATH_BUF_SIZE];
   const char *end = VmdbPathSubtreeEnd(p, endBuf);
   std::vector<std::string> paths;
   paths.push_back(p);
   if (VmdbCtxSettlePending(a, ctx->priv) != 0) {
      return VMDB_E_NOMEM;
   }

   StrMap tuples;
   VmdbDbTupleMap(ctx->db, &tuples);
   /* The elements of arrays below p go too, not only their values: an
    * element whose values were unset one by one is still listed. */
   std::string lastElem;
   for (StrMapNode *n = StrMap_LowerBound(&tuples, p);
        n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
        n = StrMap_Next(&tuples, n)) {
      const char *key = StrMapNode_Key(n);
      if (strcmp(key, p) == 0) {
         continue;
      }
      const char *hash = strstr(key + strlen(p), "/#");
      if (strncmp(key + strlen(p), "#", 1) == 0) {
         hash = key + strlen(p) - 1;
      }
      if (hash != NULL) {
         const char *slash = strchr(hash + 1, '/');
         if (slash != NULL) {
            std::string elem(key, (size_t)(slash - key) + 1);
            if (elem != lastElem && elem != p) {
               paths.push_back(elem);
               lastElem = elem;
            }
         }
      }
      paths.push_back(key);
   }
   StrMap pending;
   VmdbPendingMap(a, ctx->priv->pendingMap, &pending);
   for (StrMapNode *n = StrMap_LowerBound(&pending, p);
        n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
        n = StrMap_Next(&pending, n)) {
      if (strcmp(StrMapNode_Key(n), p) != 0 &&
          StrMap_Find(&tuples, StrMapNode_Key(n)) == NULL) {
         paths.push_back(StrMapNode_Key(n));
      }
   }
   for (const std::string &s : paths) {
      int ret = VmdbCtxAccess(ctx, VMDB_ACTION_UNSET, local, s.c_str(), NULL,
                              NULL, scratch);
      /* Values whose schema went away have nothing to unset. */
      if (ret < 0 && !(ret == VMDB_E_NOTFOUND && s != p)) {
         return ret;
      }
   }
   return 0;
}


int
Vmdb_Unset(VmdbCtx *ctx, const char *path)
{
   if (!ctx->priv->inTransaction) {
      return InOwnTransaction(ctx, [&] { return Vmdb_Unset(ctx, path); });
   }
   char joined[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   const char *p = JoinPath(ctx, path, joined);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   VmdbCtxLock(ctx);
   int ret = Resolve(ctx, &p, resolved, NULL);
   if (ret == 0) {
      ret = UnsetSubtree(ctx, p, FALSE);
   }
   if (ret < 0) {
      VmdbDbDebugHook(ctx->db, 2);
      Warning("Vmdb_Unset failed: %s (%s)\n", p, Vmdb_GetErrorText(ret));
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


int
Vmdb_LocalArrayUnset(VmdbCtx *ctx, const char *path, Bool force)
{
   char joined[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   const char *p = JoinPath(ctx, path, joined);
   int ret = 0;
   if (p == NULL) {
      ret = VMDB_E_BADPATH;
      Warning("Vmdb_LocalArrayUnset failed: %s (%s)\n",
              path != NULL ? path : "(null)", Vmdb_GetErrorText(ret));
      return ret;
   }
   if (!force) {
      const char *name = VmdbPathCmdElementName(p);
      if (name != NULL) {
         const char *slash = strchr(name, '/');
         size_t n = slash != NULL ? (size_t)(slash - name) : strlen(name);
         if (memchr(name, '_', n) == NULL) {
            return 0;   /* only elements made for a peer are dropped */
         }
      }
   }
   if (!ctx->priv->inTransaction) {
      return InOwnTransaction(
         ctx, [&] { return Vmdb_LocalArrayUnset(ctx, path, force); });
   }
   VmdbCtxLock(ctx);
   if (!VmdbPath_IsCmdElement(p)) {
      ret = VMDB_E_BADPATH;
   } else {
      ret = Resolve(ctx, &p, resolved, NULL);
   }
   if (ret == 0) {
      ret = UnsetSubtree(ctx, p, TRUE);
   }
   if (ret < 0) {
      Warning("Vmdb_LocalArrayUnset failed: %s (%s)\n", p,
              Vmdb_GetErrorText(ret));
   }
   VmdbCtxUnlock(ctx);
   return ret;
}


/*
 * Typed accessors.
 */

int
Vmdb_GetInt64(VmdbCtx *ctx, const char *path, int64 *out)
{
   char buf[40];
   int ret = Vmdb_Get(ctx, path, buf, sizeof buf);
   if (ret < 0) {
      return ret;
   }
   long long v;
   if (sscanf(buf, "%lld", &v) != 1) {
      return VMDB_E_TYPEMISMATCH;
   }
   *out = v;
   return 0;
}


int
Vmdb_GetInt(VmdbCtx *ctx, const char *path, int32 *out)
{
   int64 v;
   int ret = Vmdb_GetInt64(ctx, path, &v);
   if (ret < 0) {
      return ret;
   }
   if (v >= (int64)1 << 32) {
      return VMDB_E_TYPEMISMATCH;
   }
   *out = (int32)(uint32)(uint64)v;
   return 0;
}


int
Vmdb_SetInt64(VmdbCtx *ctx, const char *path, int64 value)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%lld", (long long)value);
   return Vmdb_Set(ctx, path, buf);
}


int
Vmdb_SetInt(VmdbCtx *ctx, const char *path, int32 value)
{
   return Vmdb_SetInt64(ctx, path, (int64)value);
}


int
Vmdb_SetIntIfChanged(VmdbCtx *ctx, const char *path, int32 value,
                     Bool *changed)
{
   char buf[32];
   snprintf(buf, sizeof buf, "%lld", (long long)value);
   return Vmdb_SetIfChanged(ctx, path, buf, changed);
}


int
Vmdb_GetBool(VmdbCtx *ctx, const char *path, Bool *out)
{
   int32 v;
   int ret = Vmdb_GetInt(ctx, path, &v);
   if (ret == 0) {
      *out = v != 0;
   }
   return ret;
}


int
Vmdb_SetBool(VmdbCtx *ctx, const char *path, Bool value)
{
   return Vmdb_Set(ctx, path, value ? "1" : "0");
}


int
Vmdb_SetBoolIfChanged(VmdbCtx *ctx, const char *path, Bool value,
                      Bool *changed)
{
   return Vmdb_SetIfChanged(ctx, path, value ? "1" : "0", changed);
}


int
Vmdb_GetBinary(VmdbCtx *ctx, const char *path, uint8 *buffer, size_t *size)
{
   char joined[VMDB_PATH_BUF_SIZE];
   const char *p = JoinPath(ctx, path, joined);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   char *text = NULL;
   int ret = Vmdb_AllocGet(ctx, NULL, path, &text);
   if (ret >= 0) {
      ret = 0;
      if (text == NULL) {
         *size = 0;
      } else {
         size_t room = Base64_DecodedLength(text, strlen(text)) + 1;
         uint8 *tmp = static_cast<uint8 *>(malloc(room));
         ssize_t n = tmp != NULL ? VmdbBase64_Decode(text, tmp, room) : -1;
         if (tmp == NULL) {
            ret = VMDB_E_NOMEM;
         } else if (n < 0) {
            ret = VMDB_E_FAIL;
         } else if ((size_t)n > *size) {
            *size = (size_t)n;
            ret = VMDB_E_BUFFERSMALL;
         } else {
            if (n > 0) {
               memcpy(buffer, tmp, (size_t)n);
            }
            *size = (size_t)n;
         }
         free(tmp);
      }
   }
   free(text);
   if (ret < 0 && ret != VMDB_E_BUFFERSMALL) {
      Warning("Vmdb_GetBinary: Failed to get %s (%s)\n", p,
              Vmdb_GetErrorText(ret));
   }
   return ret;
}


int
Vmdb_SetBinary(VmdbCtx *ctx, const char *path, const uint8 *bytes,
               size_t length)
{
   size_t room = Base64_EncodedLength(bytes, length);
   char *text = static_cast<char *>(calloc(1, room));
   if (text == NULL) {
      return VMDB_E_NOMEM;
   }
   if (VmdbBase64_Encode(bytes, length, text, room) < 0) {
      NOT_REACHED();
   }
   int ret = Vmdb_Set(ctx, path, text);
   free(text);
   return ret;
}


/*
 * Array elements.
 */

Bool
VmdbCtxIsElementFree(VmdbCtx *ctx, const char *element)
{
   RelAllocator *a = &ctx->db->allocator;
   char endBuf[VMDB_PATH_BUF_SIZE];
   const char *end = VmdbPathSubtreeEnd(element, endBuf);

   if (ctx->priv->inTransaction && ctx->priv->soloOp != 0) {
      /* The lone operation, with the map empty. */
      const char *key = VmdbHeapStr(a, ctx->priv->soloPath);
      const VmdbPendingOp *op =
         VmdbHeapAt<VmdbPendingOp>(a, ctx->priv->soloOp);
      bool below = strcmp(key, element) >= 0 && strcmp(key, end) < 0;
      if (below && op->action == VMDB_ACTION_SET) {
         return FALSE;
      }
      if (strcmp(key, element) == 0 && !op->hasValue) {
         return TRUE;
      }
   } else if (ctx->priv->inTransaction) {
      StrMap pending;
      VmdbPendingMap(a, ctx->priv->pendingMap, &pending);
      for (StrMapNode *n = StrMap_LowerBound(&pending, element);
           n != NULL && strcmp(StrMapNode_Key(n), end) < 0;
           n = StrMap_Next(&pending, n)) {
         if (VmdbHeapAt<VmdbPendingOp>(a, n->value)->action ==
             VMDB_ACTION_SET) {
            return FALSE;
         }
      }
      StrMapNode *self = StrMap_Find(&pending, element);
      if (self != NULL &&
          !VmdbHeapAt<VmdbPendingOp>(a, self->value)->hasValue) {
         return TRUE;
      }
   }
   StrMap tuples;
   VmdbDbTupleMap(ctx->db, &tuples);
   StrMapNode *n = StrMap_LowerBound(&tuples, element);
   return n == NULL || strcmp(StrMapNode_Key(n), end) >= 0;
}


int
Vmdb_NewArrayIndex(VmdbCtx *ctx, const char *arrayPath, char *out)
{
   char joined[VMDB_PATH_BUF_SIZE];
   char parent[VMDB_PATH_BUF_SIZE];
   char leaf[VMDB_PATH_BUF_SIZE];
   char element[VMDB_PATH_BUF_SIZE];
   char rel[VMDB_PATH_BUF_SIZE];
   int ret = 0;

   const char *p = JoinPath(ctx, arrayPath, joined);
   if (p == NULL || VmdbPath_GetLeaf(p, leaf) != 0 || leaf[0] != '#' ||
       VmdbPath_GetParent(p, parent) != 0 || parent[0] == '\0') {
      ret = VMDB_E_BADPATH;
   } else {
      bool cmd = leaf[1] == '#';
      VmdbCtxLock(ctx);
      for (;;) {
         uint64 index = ++ctx->db->header->elementCounter;
         char hex[VMDB_INDEX_BUF_SIZE];
         char name[VMDB_INDEX_BUF_SIZE + 3];
         snprintf(name, sizeof name, "%s%s/", cmd ? "##" : "#",
                  VmdbIndexFormat(index, hex));
         if (VmdbPathJoin(parent, name, element) == NULL) {
            ret = VMDB_E_BADPATH;
            break;
         }
         if (VmdbCtxIsElementFree(ctx, element)) {
            break;
         }
      }
      if (ret == 0) {
         const char *r = VmdbPathMakeRelative(element, CurPath(ctx), rel, TRUE);
         if (r == NULL) {
            ret = VMDB_E_BADPATH;
         } else {
            snprintf(out, VMDB_PATH_MAX + 1, "%s", r);
         }
      }
      VmdbCtxUnlock(ctx);
   }
   if (ret < 0) {
      Warning("Vmdb_NewArrayIndex failed: %s (%s)\n",
              p != NULL ? p : (arrayPath != NULL ? arrayPath : "(null)"),
              Vmdb_GetErrorText(ret));
      return ret;
   }
   return 1;
}


int
Vmdb_IsLocalCmd(const char *path)
{
   const char *name = path != NULL ? VmdbPathCmdElementName(path) : NULL;
   if (name == NULL) {
      return VMDB_E_INVALIDARG;
   }
   const char *slash = strchr(name, '/');
   size_t n = slash != NULL ? (size_t)(slash - name) : strlen(name);
   return memchr(name, '_', n) == NULL ? 1 : 0;
}


/*
 * Vmdb_WaitForValue --
 *    Waits through the context's WAIT_FN until path's value equals value
 *    (untilEqual) or differs from it. 0 when reached, 1 when the time-out
 *    ran out, -40 without WAIT_FN, -14 when the connection serving path
 *    fails or goes, or the read's code.
 */
int
Vmdb_WaitForValue(VmdbCtx *ctx, const char *path, const char *value,
                  Bool untilEqual, int32 timeout)
{
   RelAllocator *a = &ctx->db->allocator;
   char joined[VMDB_PATH_BUF_SIZE];
   char saved[VMDB_PATH_BUF_SIZE];

   if (ctx->waitFn == NULL) {
      return VMDB_E_NOCALLBACK;
   }
   const char *p = JoinPath(ctx, path, joined);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   std::string target(p);
   /* A value served by a peer never comes once its connection is gone. */
   char cnxPath[VMDB_PATH_BUF_SIZE];
   bool watch = Vmdb_GetCnxPath(ctx->db, target.c_str(), cnxPath) == 0;
   std::string lastError = std::string(cnxPath) + "lastError";
   snprintf(saved, sizeof saved, "%s", VmdbHeapStr(a, ctx->priv->currentPath));
   ctx->priv->waiting = 1;
   int ret;
   for (;;) {
      ret = Vmdb_TestEqual(ctx, target.c_str(), value);
      if (ret < 0 || (ret == 0 && untilEqual) || (ret == 1 && !untilEqual)) {
         ret = ret < 0 ? ret : 0;
         break;
      }
      ctx->waitFn(&timeout);
      if (watch) {
         int32 code = 0;
         if (Vmdb_IsUnset(ctx, cnxPath) != 0) {
            ret = VMDB_E_PIPEBROKEN;
            break;
         }
         ret = Vmdb_GetInt(ctx, lastError.c_str(), &code);
         if (ret < 0 || code < 0) {
            ret = ret < 0 ? ret : VMDB_E_PIPEBROKEN;
            break;
         }
      }
      if (timeout == 0) {
         ret = 1;
         break;
      }
   }
   ctx->priv->waiting = 0;
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}
