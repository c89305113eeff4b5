/* vmdbReadBelow.cpp --
 *    Reads below one node with its cross-references looked at once (see
 *    vmdbReadBelow.h).
 */
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "vmdbInt.h"
#include "vmdbReadBelow.h"

namespace {

/* TRUE when no cross-reference covers base or lies below it (lock
 * held): then no path below base is resolved to another. */
bool
NoXrefNear(VmdbCtx *ctx, const char *base)
{
   char schema[VMDB_PATH_BUF_SIZE];
   if (VmdbPath_GetSchemaPath(base, schema) != 0) {
      return false;
   }
   PathMap xrefs;
   VmdbDbXrefIndex(ctx->db, &xrefs);
   if (VmdbPathMapCover(&xrefs, schema) != NULL) {
      return false;
   }
   PathMapNode *n = PathMap_LowerBound(&xrefs, schema);
   return n == NULL ||
          strncmp(VmdbHeapStr(&ctx->db->allocator, n->key), schema, strlen(schema)) != 0;
}

/* TRUE for components with no "." start and no empty one, "/" last:
 * appended to the base they form the path a join would. */
bool
Plain(const char *path, size_t *len)
{
   const char *p = path;
   while (*p != '\0') {
      if (*p == '/' || *p == '.') {
         return false;
      }
      const char *slash = strchr(p, '/');
      if (slash == NULL) {
         return false;
      }
      p = slash + 1;
   }
   *len = (size_t)(p - path);
   return *len > 0;
}

/* Looks path's tuple up into lk (lock held); TRUE when its value is
 * read as it is, into *value: outside a transaction (no operation to
 * record), with no policy to ask, from a tuple that holds one (no one-of
 * rule or default to look at). Its schema node is there: every write of
 * a tuple checked it. */
bool
TakenAsItIs(VmdbCtx *ctx, const char *path, VmdbLookup *lk, const char **value)
{
   const RelAllocator *a = &ctx->db->allocator;
   const VmdbCtxPriv *priv = ctx->priv;
   lk->tupleNode = VmdbDbFindTuple(ctx->db, path);
   lk->tuple = lk->tupleNode != NULL ? VmdbHeapAt<VmdbTuple>(a, lk->tupleNode->value) : NULL;
   lk->haveTuple = 1;
   bool policyFree = (priv->flags & VMDB_CTXFLAG_NOLOCK) != 0 || (priv->security & 1) != 0 ||
                     ctx->db->secPolicy == NULL;
   if (priv->inTransaction || !policyFree || lk->tuple == NULL || !lk->tuple->set) {
      return false;
   }
   *value = VmdbHeapStr(a, lk->tuple->value);
   return true;
}

} // namespace


int
Vmdb_ReadBelowInit(VmdbCtx *ctx, VmdbReadBelow *rb)
{
   memset(rb, 0, sizeof *rb);
   rb->ctx = ctx;
   Vmdb_GetCurrentPath(ctx, rb->base);
   rb->baseLen = strlen(rb->base);
   if (rb->baseLen == 0 || rb->base[rb->baseLen - 1] != '/') {
      return 0;
   }
   VmdbCtxLock(ctx);
   rb->direct = NoXrefNear(ctx, rb->base);
   VmdbCtxUnlock(ctx);
   return 0;
}


int
Vmdb_ReadBelowGet(const VmdbReadBelow *rb, const char *path, char *buffer, int size)
{
   VmdbCtx *ctx = rb->ctx;
   size_t len = 0;
   if (!rb->direct || size <= 0 || buffer == NULL || path == NULL || !Plain(path, &len) ||
       rb->baseLen + len > VMDB_PATH_MAX) {
      return Vmdb_Get(ctx, path, buffer, size);
   }
   char full[VMDB_PATH_BUF_SIZE];
   memcpy(full, rb->base, rb->baseLen);
   memcpy(full + rb->baseLen, path, len + 1);
   char schema[VMDB_PATH_BUF_SIZE];
   char scratch[VMDB_PATH_BUF_SIZE];

   VmdbCtxLock(ctx);
   /* Relative to the current path only while that is still the base. */
   if (strcmp(VmdbHeapStr(&ctx->db->allocator, ctx->priv->currentPath), rb->base) != 0) {
      VmdbCtxUnlock(ctx);
      return Vmdb_Get(ctx, path, buffer, size);
   }
   VmdbLookup lk;
   memset(&lk, 0, sizeof lk);
   const char *value = NULL;
   int ret = 0;
   if (!TakenAsItIs(ctx, full, &lk, &value)) {
      if (VmdbPath_GetSchemaPath(full, schema) != 0) {
         VmdbCtxUnlock(ctx);
         return Vmdb_Get(ctx, path, buffer, size);
      }
      lk.schemaPath = schema;
      ret = VmdbCtxCheckOneOf(ctx, full, &lk);
      if (ret == 0) {
         ret = VmdbCtxAccess(ctx, VMDB_ACTION_GET, FALSE, full, &lk, &value, scratch);
      }
   }
   ret = VmdbCtxGetDone(ctx, full, ret, value, buffer, size);
   VmdbCtxUnlock(ctx);
   return ret;
}
