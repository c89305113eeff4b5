/* vmdbImage.cpp --
 *    A subtree's set values as one flat string, read in one pass over the
 *    sorted tuple map under the lock.
 */
#include "vmdbSubtreeImage.h"

#include <string.h>

#include "vmdbInt.h"
#include "vmdbPath.h"


int
Vmdb_GetSubtreeImage(VmdbCtx *ctx, const char *path, std::string *image)
{
   if (ctx == NULL || path == NULL || image == NULL) {
      return VMDB_E_INVALIDARG;
   }
   /* What was committed only: an open transaction's writes are not in it. */
   if (ctx->priv->inTransaction) {
      return VMDB_E_INTRANSACTION;
   }
   char p[VMDB_PATH_BUF_SIZE];
   char cur[VMDB_PATH_BUF_SIZE];
   char resolved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, cur);
   if (ret < 0 || (ret = VmdbPath_Join(cur, path, p)) < 0) {
      return ret;
   }
   size_t pl = strlen(p);
   if (pl == 0 || p[pl - 1] != '/') {
      if (pl + 2 > sizeof p) {
         return VMDB_E_BADPATH;
      }
      p[pl] = '/';
      p[pl + 1] = '\0';
   }
   image->clear();
   RelAllocator *a = &ctx->db->allocator;
   const char *r = p;
   VmdbCtxLock(ctx);
   ret = VmdbCtxResolveXref(ctx, &r, resolved);
   if (ret == 0) {
      size_t rl = strlen(r);
      StrMap tuples;
      VmdbDbTupleMap(ctx->db, &tuples);
      for (StrMapNode *n = StrMap_LowerBound(&tuples, r); n != NULL;
           n = StrMap_Next(&tuples, n)) {
         const char *key = StrMapNode_Key(n);
         /* The subtree's keys are the run that starts with its path. */
         if (strncmp(key, r, rl) != 0) {
            break;
         }
         const VmdbTuple *t = VmdbHeapAt<VmdbTuple>(a, n->value);
         if (!t->set) {
            continue;
         }
         const char *v = VmdbTupleValue(a, t);
         image->append(key + rl);
         image->push_back('\0');
         if (v != NULL) {
            image->append(v);
         }
         image->push_back('\0');
      }
   }
   VmdbCtxUnlock(ctx);
   return ret < 0 ? ret : 0;
}
