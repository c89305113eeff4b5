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

/* Outside a transaction (no operation to record) and with no policy to
 * ask: a read is what the tuples and the schema say. */
bool
PlainRead(const VmdbCtx *ctx)
{
   const VmdbCtxPriv *priv = ctx->priv;
   return !priv->inTransaction &&
          ((priv->flags & VMDB_CTXFLAG_NOLOCK) != 0 || (priv->security & 1) != 0 ||
           ctx->db->secPolicy == NULL);
}

/* Looks path's tuple up into lk (lock held); TRUE when its value is
 * read as it is, into *value: a plain read of a tuple that holds one
 * (no one-of rule or default to look at). Its schema node is there:
 * every write of a tuple checked it. */
bool
TakenAsItIs(VmdbCtx *ctx, const char *path, VmdbLookup *lk, const char **value)
{
   const RelAllocator *a = &ctx->db->allocator;
   lk->tupleNode = VmdbDbFindTuple(ctx->db, path);
   lk->tuple = lk->tupleNode != NULL ? VmdbHeapAt<VmdbTuple>(a, lk->tupleNode->value) : NULL;
   lk->haveTuple = 1;
   if (!PlainRead(ctx) || lk->tuple == NULL || !lk->tuple->set) {
      return false;
   }
   *value = VmdbHeapStr(a, lk->tuple->value);
   return true;
}

/* The one-of rule for path (concrete, schema its schema form; lock
 * held) as VmdbCtxCheckOneOf keeps it for a plain read of a path with no
 * value of its own and no cross-reference on the way: each one-of
 * ancestor, nearest first, must name the child on the way down. Every
 * ancestor's schema node is a start of schema, its value its tuple's or
 * its default. FALSE (*ret untouched) where that does not tell: a linked
 * one-of node. */
bool
OneOfHolds(VmdbCtx *ctx, const char *path, const char *schema, VmdbLookup *lk, int *ret)
{
   const RelAllocator *a = &ctx->db->allocator;
   if (!lk->haveNode) {
      lk->nodeRet = VmdbDbFindSchema(ctx->db, schema, &lk->node);
      lk->haveNode = 1;
   }
   if (lk->nodeRet == 0 && !lk->node->oneOfAbove) {
      *ret = 0;
      return true;
   }
   size_t len = strlen(path);
   size_t schemaLen = strlen(schema);
   char anc[VMDB_PATH_BUF_SIZE];
   char ancSchema[VMDB_PATH_BUF_SIZE];
   if (len == 0 || len >= sizeof anc) {
      *ret = 0;
      return true;
   }
   memcpy(anc, path, len + 1);
   memcpy(ancSchema, schema, schemaLen + 1);
   while (len > 1) {
      /* anc[0..len) is a node and ancSchema[0..schemaLen) its schema. */
      size_t end = len - 1;
      size_t start = end;
      while (start > 0 && anc[start - 1] != '/') {
         start--;
      }
      size_t schemaStart = schemaLen - 1;
      while (schemaStart > 0 && ancSchema[schemaStart - 1] != '/') {
         schemaStart--;
      }
      if (start == 0 || schemaStart == 0) {
         break;
      }
      const char *child = path + start;
      size_t childLen = end - start;
      anc[start] = '\0';
      ancSchema[schemaStart] = '\0';
      len = start;
      schemaLen = schemaStart;
      VmdbSchemaNode *node;
      if (VmdbDbFindSchema(ctx->db, ancSchema, &node) != 0 || node->type != VMDB_TYPE_ONEOF) {
         continue;
      }
      const StrMapNode *n = VmdbDbFindTuple(ctx->db, anc);
      const VmdbTuple *t = n != NULL ? VmdbHeapAt<VmdbTuple>(a, n->value) : NULL;
      const char *value;
      if (t != NULL && t->set) {
         value = VmdbHeapStr(a, t->value);
      } else if (node->link == 0) {
         value = VmdbHeapStr(a, node->defaultValue);
      } else {
         return false;
      }
      value = value != NULL ? value : "";
      if (strlen(value) != childLen || memcmp(value, child, childLen) != 0) {
         *ret = VMDB_E_ONEOF;
         return true;
      }
   }
   *ret = 0;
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
      if (!PlainRead(ctx) || !OneOfHolds(ctx, full, schema, &lk, &ret)) {
         ret = VmdbCtxCheckOneOf(ctx, full, &lk);
      }
      if (ret == 0) {
         ret = VmdbCtxAccess(ctx, VMDB_ACTION_GET, FALSE, full, &lk, &value, scratch);
      }
   }
   ret = VmdbCtxGetDone(ctx, full, ret, value, buffer, size);
   VmdbCtxUnlock(ctx);
   return ret;
}
