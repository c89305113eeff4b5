/* vmdbArraySet.cpp --
 *    Many values set in the elements of one array with one resolution of
 *    the array (see vmdbArraySet.h).
 */
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "vmdbArraySet.h"
#include "vmdbInt.h"
#include "vmdbPath.h"

namespace {

bool
Resolvable(uint32 type)
{
   return type == VMDB_TYPE_ONEOF || type == VMDB_TYPE_XREF;
}

/* TRUE when every value below the array may skip the per-path work:
 * nothing at or below the array is a cross-reference or a one-of node,
 * and no leaf has a one-of node above it (lock held). */
bool
ShortcutHolds(VmdbArraySet *set)
{
   VmdbCtx *ctx = set->ctx;
   const char *p = set->base;
   char resolved[VMDB_PATH_BUF_SIZE];
   if (VmdbCtxResolveXref(ctx, &p, resolved) != 0 || strcmp(p, set->base) != 0) {
      return false;
   }
   VmdbSchemaNode *node;
   char sample[VMDB_PATH_BUF_SIZE];
   int n = snprintf(sample, sizeof sample, "%s#/", set->base);
   if (n < 0 || n > VMDB_PATH_MAX ||
       VmdbDbGetSchema(ctx->db, set->base, &node) != 0 || node->type == VMDB_TYPE_ONEOF ||
       VmdbDbGetSchema(ctx->db, sample, &node) != 0 || Resolvable(node->type)) {
      return false;
   }
   PathMap xrefs;
   VmdbDbXrefIndex(ctx->db, &xrefs);
   for (int i = 0; i < set->leafCount; i++) {
      n = snprintf(sample, sizeof sample, "%s#/%s/", set->base, set->leaves[i]);
      if (n < 0 || n > VMDB_PATH_MAX ||
          VmdbPath_GetSchemaPath(sample, set->schema[i]) != 0 ||
          VmdbPathMapCover(&xrefs, set->schema[i]) != NULL ||
          VmdbDbFindSchema(ctx->db, set->schema[i], &node) != 0 ||
          Resolvable(node->type) || node->oneOfAbove) {
         return false;
      }
   }
   return true;
}

} // namespace


int
Vmdb_ArraySetInit(VmdbCtx *ctx, const char *array, const char *const *leaves, int count,
                  VmdbArraySet *set)
{
   memset(set, 0, sizeof *set);
   if (count < 1 || count > VMDB_ARRAY_SET_MAX_LEAVES) {
      return VMDB_E_INVALIDARG;
   }
   set->ctx = ctx;
   set->leafCount = count;
   for (int i = 0; i < count; i++) {
      if (leaves[i] == NULL || leaves[i][0] == '\0' || strchr(leaves[i], '/') != NULL) {
         return VMDB_E_INVALIDARG;
      }
      set->leaves[i] = leaves[i];
   }
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   const char *p = VmdbPathJoin(cur, array, set->base);
   if (p == NULL) {
      return VMDB_E_BADPATH;
   }
   if (p != set->base) {
      snprintf(set->base, sizeof set->base, "%s", p);
   }
   set->baseLen = strlen(set->base);
   VmdbCtxLock(ctx);
   set->direct = ShortcutHolds(set);
   VmdbCtxUnlock(ctx);
   return 0;
}


int
Vmdb_ArraySetValue(VmdbArraySet *set, const char *element, int leaf, const char *value)
{
   if (leaf < 0 || leaf >= set->leafCount || element == NULL || element[0] != '#' ||
       element[1] == '\0' || element[1] == '#' || strchr(element, '/') != NULL) {
      return VMDB_E_BADPATH;
   }
   char path[VMDB_PATH_BUF_SIZE];
   size_t elemLen = strlen(element);
   size_t leafLen = strlen(set->leaves[leaf]);
   if (set->baseLen + elemLen + leafLen + 2 > VMDB_PATH_MAX) {
      return VMDB_E_BADPATH;
   }
   char *out = path;
   memcpy(out, set->base, set->baseLen);
   out += set->baseLen;
   memcpy(out, element, elemLen);
   out += elemLen;
   *out++ = '/';
   memcpy(out, set->leaves[leaf], leafLen);
   out += leafLen;
   *out++ = '/';
   *out = '\0';

   VmdbCtx *ctx = set->ctx;
   if (!set->direct || !ctx->priv->inTransaction) {
      return Vmdb_Set(ctx, path, value);
   }
   VmdbCtxLock(ctx);
   VmdbLookup lk;
   memset(&lk, 0, sizeof lk);
   lk.schemaPath = set->schema[leaf];
   char scratch[VMDB_PATH_BUF_SIZE];
   const char *v = value;
   int ret = VmdbCtxAccess(ctx, VMDB_ACTION_SET, FALSE, path, &lk, &v, scratch);
   if (ret < 0) {
      VmdbDbDebugHook(ctx->db, 2);
      Warning("Vmdb_Set: Failed to set %s to %s (%s)\n", path,
              VmdbDbLoggedValue(ctx->db, path, value), Vmdb_GetErrorText(ret));
   }
   VmdbCtxUnlock(ctx);
   return ret < 0 ? ret : 0;
}
