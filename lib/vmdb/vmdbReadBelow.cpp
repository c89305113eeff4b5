/* vmdbReadBelow.cpp --
 *    Reads and absolute paths below one node with its cross-references
 *    looked at once (see vmdbReadBelow.h).
 */
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "vmdbInt.h"
#include "vmdbReadBelow.h"

namespace {

/* The references near base (lock held): false when base has no schema
 * form or one covers it; else true, with base's schema form in schema
 * (VMDB_PATH_BUF_SIZE) and the first reference below it in *below (NULL
 * for none); the next ones follow it in the index. */
bool
XrefsBelow(VmdbCtx *ctx, const char *base, char *schema, PathMap *xrefs,
           PathMapNode **below)
{
   if (VmdbPath_GetSchemaPath(base, schema) != 0) {
      return false;
   }
   VmdbDbXrefIndex(ctx->db, xrefs);
   if (VmdbPathMapCover(xrefs, schema) != NULL) {
      return false;
   }
   *below = PathMap_LowerBound(xrefs, schema);
   return true;
}

/* n's key when n lies below the schema path of schemaLen bytes, else
 * NULL. */
const char *
KeyBelow(VmdbCtx *ctx, const PathMapNode *n, const char *schema, size_t schemaLen)
{
   if (n == NULL) {
      return NULL;
   }
   const char *key = VmdbHeapStr(&ctx->db->allocator, n->key);
   return strncmp(key, schema, schemaLen) == 0 ? key : NULL;
}

/* TRUE when no cross-reference covers base or lies below it (lock
 * held): then no path below base is resolved to another. */
bool
NoXrefNear(VmdbCtx *ctx, const char *base)
{
   char schema[VMDB_PATH_BUF_SIZE];
   PathMap xrefs;
   PathMapNode *below = NULL;
   return XrefsBelow(ctx, base, schema, &xrefs, &below) &&
          KeyBelow(ctx, below, schema, strlen(schema)) == NULL;
}

/* The context's current path, as Vmdb_GetCurrentPath reads it. */
const char *
CurrentPath(VmdbCtx *ctx)
{
   return VmdbHeapStr(&ctx->db->allocator, ctx->priv->currentPath);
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
   *value = VmdbTupleValue(a, lk->tuple);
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
         value = VmdbTupleValue(a, t);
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
   if (strcmp(CurrentPath(ctx), rb->base) != 0) {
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


/*
 * Vmdb_AbsBelowInit --
 *    Lists the references below the base, each relative to the base's
 *    schema form: a byte that tells whether its target is fixed in the
 *    schema ('f') or stored in the node ('s'), one of its length, then
 *    the key. A list that does not fit leaves the shortcut off.
 */
int
Vmdb_AbsBelowInit(VmdbCtx *ctx, VmdbAbsBelow *ab)
{
   ab->ctx = ctx;
   ab->direct = FALSE;
   ab->refsLen = 0;
   Vmdb_GetCurrentPath(ctx, ab->base);
   ab->baseLen = strlen(ab->base);
   if (ab->baseLen == 0 || ab->base[ab->baseLen - 1] != '/') {
      return 0;
   }
   char schema[VMDB_PATH_BUF_SIZE];
   PathMap xrefs;
   PathMapNode *n = NULL;
   VmdbCtxLock(ctx);
   bool direct = XrefsBelow(ctx, ab->base, schema, &xrefs, &n);
   size_t schemaLen = strlen(schema);
   for (const char *key; direct && (key = KeyBelow(ctx, n, schema, schemaLen)) != NULL;
        n = PathMap_Next(&xrefs, n)) {
      size_t len = strlen(key + schemaLen);
      if (len == 0 || len > 255 || ab->refsLen + len + 2 > sizeof ab->refs) {
         direct = false;
         break;
      }
      ab->refs[ab->refsLen] = n->value != 0 ? 'f' : 's';
      ab->refs[ab->refsLen + 1] = (char)(uint8)len;
      memcpy(ab->refs + ab->refsLen + 2, key + schemaLen, len);
      ab->refsLen += len + 2;
   }
   VmdbCtxUnlock(ctx);
   ab->direct = direct;
   return 0;
}


/*
 * Vmdb_AbsBelowGet --
 *    A reference reaches a path when its node covers the path's schema
 *    form; one that holds its target in the node leaves the node itself
 *    where it is. Whatever one reaches is resolved by the plain road.
 */
int
Vmdb_AbsBelowGet(const VmdbAbsBelow *ab, const char *path, char *out)
{
   VmdbCtx *ctx = ab->ctx;
   size_t len = 0;
   if (!ab->direct || path == NULL || out == NULL || !Plain(path, &len) ||
       ab->baseLen + len > VMDB_PATH_MAX || strcmp(CurrentPath(ctx), ab->base) != 0) {
      return Vmdb_GetAbsPath(ctx, path, out);
   }
   char buf[VMDB_PATH_BUF_SIZE];
   const char *schema = path;
   size_t schemaLen = len;
   if (memchr(path, '#', len) != NULL) {
      if (VmdbPath_GetSchemaPath(path, buf) != 0) {
         return Vmdb_GetAbsPath(ctx, path, out);
      }
      schema = buf;
      schemaLen = strlen(buf);
   }
   for (size_t i = 0; i < ab->refsLen;) {
      bool fixed = ab->refs[i] == 'f';
      size_t keyLen = (uint8)ab->refs[i + 1];
      const char *key = ab->refs + i + 2;
      i += keyLen + 2;
      if (keyLen <= schemaLen && key[0] == schema[0] && memcmp(schema, key, keyLen) == 0 &&
          (fixed || keyLen < schemaLen)) {
         return Vmdb_GetAbsPath(ctx, path, out);
      }
   }
   memcpy(out, ab->base, ab->baseLen);
   memcpy(out + ab->baseLen, path, len + 1);
   return 0;
}
