/* vmdbArraySet.cpp --
 *    Many values set in the elements of one array with one resolution of
 *    the array (see vmdbArraySet.h).
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "log.h"
#include "vmdbArraySet.h"
#include "vmdbArraySetInt.h"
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
VmdbArraySetElementPath(const VmdbArraySet *set, const char *element, char *path)
{
   if (element == NULL || element[0] != '#' || element[1] == '\0' || element[1] == '#' ||
       strchr(element, '/') != NULL) {
      return VMDB_E_BADPATH;
   }
   size_t elemLen = strlen(element);
   /* A leaf has a byte at least: none fits after an element this long. */
   if (set->baseLen + elemLen + 3 > VMDB_PATH_MAX) {
      return VMDB_E_BADPATH;
   }
   memcpy(path, set->base, set->baseLen);
   memcpy(path + set->baseLen, element, elemLen);
   path[set->baseLen + elemLen] = '/';
   path[set->baseLen + elemLen + 1] = '\0';
   return (int)(set->baseLen + elemLen + 1);
}


int
VmdbArraySetLeafPath(const VmdbArraySet *set, int leaf, char *path, int elementLen)
{
   if (elementLen < 0) {
      return elementLen;
   }
   if (leaf < 0 || leaf >= set->leafCount) {
      return VMDB_E_BADPATH;
   }
   size_t leafLen = strlen(set->leaves[leaf]);
   if ((size_t)elementLen + leafLen + 1 > VMDB_PATH_MAX) {
      return VMDB_E_BADPATH;
   }
   char *out = path + elementLen;
   memcpy(out, set->leaves[leaf], leafLen);
   out[leafLen] = '/';
   out[leafLen + 1] = '\0';
   return 0;
}


int
VmdbArraySetFormPath(const VmdbArraySet *set, const char *element, int leaf, char *path)
{
   if (leaf < 0 || leaf >= set->leafCount) {
      return VMDB_E_BADPATH;
   }
   return VmdbArraySetLeafPath(set, leaf, path, VmdbArraySetElementPath(set, element, path));
}


void
VmdbArraySetFailed(VmdbCtx *ctx, const char *path, const char *value, int ret)
{
   VmdbDbDebugHook(ctx->db, 2);
   Warning("Vmdb_Set: Failed to set %s to %s (%s)\n", path,
           VmdbDbLoggedValue(ctx->db, path, value), Vmdb_GetErrorText(ret));
}


namespace {

/* a of aLen bytes against b of bLen in the paths they start (below 0:
 * a first): where one is the other's start, its end stands for the "/"
 * that follows it. */
int
Compare(const char *a, size_t aLen, const char *b, size_t bLen)
{
   int c = memcmp(a, b, aLen < bLen ? aLen : bLen);
   if (c != 0 || aLen == bLen) {
      return c;
   }
   return aLen < bLen ? '/' - (int)(unsigned char)b[aLen] : (int)(unsigned char)a[bLen] - '/';
}

bool
Before(const char *a, size_t aLen, const char *b, size_t bLen)
{
   return Compare(a, aLen, b, bLen) < 0;
}

} // namespace


bool
VmdbArraySetBefore(const char *a, const char *b)
{
   a = a != NULL ? a : "";
   b = b != NULL ? b : "";
   return Before(a, strlen(a), b, strlen(b));
}


void
VmdbArraySetOrder(const VmdbArraySetRow *rows, size_t count, std::vector<size_t> *order)
{
   struct Key {
      const char *name;
      size_t len;
      size_t row;
      uint64 head[2];   /* see below */
   };
   std::vector<Key> keys(count);
   bool slash = false;
   for (size_t i = 0; i < count; i++) {
      const char *e = rows[i].element != NULL ? rows[i].element : "";
      keys[i] = {e, strlen(e), i, {0, 0}};
      slash = slash || memchr(e, '/', keys[i].len) != NULL;
   }
   if (slash) {
      /* Names that tie with different ones ("a" with "a/b" and "a/c"):
       * no order std::sort may be given. */
      std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
         return Before(a.name, a.len, b.name, b.len);
      });
   } else {
      /* The bytes every name starts with decide nothing: the comparisons
       * begin after them (an array's elements share their "#"). */
      size_t common = count > 0 ? keys[0].len : 0;
      for (size_t i = 1; i < count && common > 0; i++) {
         size_t n = std::min(common, keys[i].len);
         size_t j = 0;
         while (j < n && keys[i].name[j] == keys[0].name[j]) {
            j++;
         }
         common = j;
      }
      /* Without a "/" a name is ordered as its bytes and a "/" after
       * them are: the first 16 of those (and zeros) as two numbers
       * decide most comparisons, and where they differ they decide as
       * the bytes would (one name is never the other's start then). */
      for (Key &k : keys) {
         unsigned char b[16] = {};
         size_t rest = k.len - common;
         memcpy(b, k.name + common, std::min(rest, sizeof b));
         if (rest < sizeof b) {
            b[rest] = '/';
         }
         for (int h = 0; h < 2; h++) {
            k.head[h] = 0;
            for (int i = 0; i < 8; i++) {
               k.head[h] = k.head[h] << 8 | b[8 * h + i];
            }
         }
      }
      /* Equal names by their rows: the order a stable sort gives. */
      std::sort(keys.begin(), keys.end(), [common](const Key &a, const Key &b) {
         if (a.head[0] != b.head[0]) {
            return a.head[0] < b.head[0];
         }
         if (a.head[1] != b.head[1]) {
            return a.head[1] < b.head[1];
         }
         int c = Compare(a.name + common, a.len - common, b.name + common, b.len - common);
         return c != 0 ? c < 0 : a.row < b.row;
      });
   }
   order->resize(count);
   for (size_t i = 0; i < count; i++) {
      (*order)[i] = keys[i].row;
   }
}


void
VmdbArraySetLeafNodes(VmdbArraySet *set, VmdbSchemaNode **nodes, int *nodeRet)
{
   for (int leaf = 0; leaf < set->leafCount; leaf++) {
      nodeRet[leaf] = VmdbDbFindSchema(set->ctx->db, set->schema[leaf], &nodes[leaf]);
   }
}


namespace {

/* One value of the shortcut (lock held); lk as far as it is known. */
int
SetDirect(VmdbCtx *ctx, const char *path, const char *value, VmdbLookup *lk)
{
   char scratch[VMDB_PATH_BUF_SIZE];
   const char *v = value;
   int ret = VmdbCtxAccess(ctx, VMDB_ACTION_SET, FALSE, path, lk, &v, scratch);
   if (ret < 0) {
      VmdbArraySetFailed(ctx, path, value, ret);
   }
   return ret < 0 ? ret : 0;
}

} // namespace


int
Vmdb_ArraySetValue(VmdbArraySet *set, const char *element, int leaf, const char *value)
{
   char path[VMDB_PATH_BUF_SIZE];
   int ret = VmdbArraySetFormPath(set, element, leaf, path);
   if (ret != 0) {
      return ret;
   }
   VmdbCtx *ctx = set->ctx;
   if (!set->direct || !ctx->priv->inTransaction) {
      return Vmdb_Set(ctx, path, value);
   }
   VmdbCtxLock(ctx);
   VmdbLookup lk;
   memset(&lk, 0, sizeof lk);
   lk.schemaPath = set->schema[leaf];
   ret = SetDirect(ctx, path, value, &lk);
   VmdbCtxUnlock(ctx);
   return ret;
}


int
Vmdb_ArraySetRows(VmdbArraySet *set, const VmdbArraySetRow *rows, size_t count)
{
   VmdbCtx *ctx = set->ctx;
   /* The failure of the first row that failed. */
   size_t failedRow = count;
   int failure = 0;
   auto failed = [&](size_t i, int ret) {
      if (i < failedRow) {
         failedRow = i;
         failure = ret;
      }
   };
   if (!set->direct || !ctx->priv->inTransaction) {
      for (size_t i = 0; i < count; i++) {
         for (int leaf = 0; leaf < set->leafCount; leaf++) {
            const char *v = rows[i].values[leaf];
            int ret = Vmdb_ArraySetValue(set, rows[i].element, leaf, v != NULL ? v : "");
            if (ret < 0) {
               failed(i, ret);
               break;
            }
         }
      }
      return failure;
   }
   /* In the order of their paths every new value goes right of the
    * transaction's last one: no search of the pending map, whose keys
    * share the array's long prefix. Equal elements keep their order. */
   std::vector<size_t> order;
   VmdbArraySetOrder(rows, count, &order);

   VmdbCtxLock(ctx);
   RelAllocator *a = &ctx->db->allocator;
   /* The leaves' schema nodes hold while the lock is held. */
   VmdbSchemaNode *nodes[VMDB_ARRAY_SET_MAX_LEAVES];
   int nodeRet[VMDB_ARRAY_SET_MAX_LEAVES];
   VmdbArraySetLeafNodes(set, nodes, nodeRet);
   char path[VMDB_PATH_BUF_SIZE];
   for (size_t i : order) {
      const VmdbArraySetRow &row = rows[i];
      for (int leaf = 0; leaf < set->leafCount; leaf++) {
         int ret = VmdbArraySetFormPath(set, row.element, leaf, path);
         if (ret == 0) {
            VmdbLookup lk;
            memset(&lk, 0, sizeof lk);
            lk.schemaPath = set->schema[leaf];
            lk.node = nodes[leaf];
            lk.nodeRet = nodeRet[leaf];
            lk.haveNode = 1;
            /* Beyond the pending map's last key: no operation of its own
             * yet, and it goes right of that key. */
            const StrMapRoot *root =
               VmdbHeapAt<const StrMapRoot>(a, ctx->priv->pendingMap);
            StrMapNode *last = NULL;
            for (uintptr_t x = root->root; x != root->nil;) {
               last = VmdbHeapAt<StrMapNode>(a, x);
               x = last->right;
            }
            if (last == NULL || strcmp(path, StrMapNode_Key(last)) > 0) {
               lk.havePending = 1;
               lk.op = NULL;
               lk.pendingPath = path;
               lk.pendingParent = last;
               lk.pendingLeft = 0;
               lk.pendingCount = root->count;
            }
            const char *v = row.values[leaf];
            ret = SetDirect(ctx, path, v != NULL ? v : "", &lk);
         }
         if (ret < 0) {
            failed(i, ret);
            break;
         }
      }
   }
   VmdbCtxUnlock(ctx);
   return failure;
}
