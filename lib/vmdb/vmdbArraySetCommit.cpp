/* vmdbArraySetCommit.cpp --
 *    An array's rows set and committed as a transaction of their own
 *    (see vmdbArraySet.h): where nothing else can take part in that
 *    commit, the values go into their tuples in one pass in the order of
 *    their paths, without a pending map between.
 */
#include <string.h>

#include <string>
#include <vector>

#include "vmdbArraySet.h"
#include "vmdbArraySetInt.h"
#include "vmdbInt.h"

namespace {

/* TRUE when a commit of ctx's own would apply its records here and now
 * with no check but the sequence numbers' (database lock held): a
 * synchronous commit, no subscription to hand it to, no policy to ask. */
bool
CommitsHere(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   PathMap subs;
   VmdbDbSubscriptions(db, &subs);
   return VmdbDb_GetOption(db) == 1 && (subs.root == NULL || PathMap_Count(&subs) == 0) &&
          ((ctx->priv->security & 1) != 0 || db->secPolicy == NULL);
}

/* The leaves' indexes in the order of the paths they end. */
void
LeafOrder(const VmdbArraySet *set, int *order)
{
   for (int i = 0; i < set->leafCount; i++) {
      int j = i;
      for (; j > 0 && VmdbArraySetBefore(set->leaves[i], set->leaves[order[j - 1]]); j--) {
         order[j] = order[j - 1];
      }
      order[j] = i;
   }
}

/* A value to apply: where its path is in the paths' text, its value
 * (NULL for the empty one). */
struct Record {
   size_t pathAt;
   const char *value;
};

} // namespace


int
Vmdb_ArraySetRowsCommit(VmdbArraySet *set, const VmdbArraySetRow *rows, size_t count,
                        int *rowsRet)
{
   VmdbCtx *ctx = set->ctx;
   VmdbDb *db = ctx->db;
   *rowsRet = 0;
   if (ctx->priv->inTransaction) {
      return VMDB_E_INTRANSACTION;
   }
   /* Held from the check to the last callback marked: nothing can come
    * between the values and their commit. */
   VmdbDbLock(db);
   if (!set->direct || !CommitsHere(ctx)) {
      VmdbDbUnlock(db);
      int ret = Vmdb_BeginTransaction(ctx);
      if (ret != 0) {
         return ret;
      }
      *rowsRet = Vmdb_ArraySetRows(set, rows, count);
      return Vmdb_EndTransaction(ctx, TRUE);
   }

   size_t failedRow = count;
   auto failed = [&](size_t i, int ret) {
      if (i < failedRow) {
         failedRow = i;
         *rowsRet = ret;
      }
   };
   std::vector<size_t> order;
   VmdbArraySetOrder(rows, count, &order);
   VmdbSchemaNode *nodes[VMDB_ARRAY_SET_MAX_LEAVES];
   int nodeRet[VMDB_ARRAY_SET_MAX_LEAVES];
   VmdbArraySetLeafNodes(set, nodes, nodeRet);
   int leafOrder[VMDB_ARRAY_SET_MAX_LEAVES];
   LeafOrder(set, leafOrder);

   /* Rows of one element in their order, each leaf's last good value
    * wins; the failures and their log as the values one at a time. The
    * element's paths are the same whichever row of it formed them. */
   std::string paths;
   std::vector<Record> recs;
   recs.reserve(count * set->leafCount);
   /* Room for the paths of rows of short names, not grown path by path. */
   paths.reserve(count * set->leafCount * (set->baseLen + 48));
   char path[VMDB_PATH_BUF_SIZE];
   for (size_t g = 0, end; g < order.size(); g = end) {
      const char *element = rows[order[g]].element;
      for (end = g + 1; end < order.size() &&
                        !VmdbArraySetBefore(element, rows[order[end]].element);
           end++) {
      }
      /* Each leaf's value and where its path went, or none. */
      Record leafRec[VMDB_ARRAY_SET_MAX_LEAVES];
      bool have[VMDB_ARRAY_SET_MAX_LEAVES] = {};
      for (size_t k = g; k < end; k++) {
         const VmdbArraySetRow &row = rows[order[k]];
         int elementLen = VmdbArraySetElementPath(set, row.element, path);
         for (int leaf = 0; leaf < set->leafCount; leaf++) {
            const char *v = row.values[leaf] != NULL ? row.values[leaf] : "";
            int ret = VmdbArraySetLeafPath(set, leaf, path, elementLen);
            if (ret == 0) {
               ret = nodeRet[leaf] != 0 ? nodeRet[leaf]
                                        : VmdbDbCheckDataType(db, nodes[leaf], path, v);
               if (ret != 0) {
                  VmdbArraySetFailed(ctx, path, v, ret);
               }
            }
            if (ret < 0) {
               failed(order[k], ret);
               break;
            }
            if (!have[leaf]) {
               leafRec[leaf].pathAt = paths.size();
               paths.append(path, strlen(path) + 1);
               have[leaf] = true;
            }
            leafRec[leaf].value = v[0] != '\0' ? v : NULL;
         }
      }
      for (int i = 0; i < set->leafCount; i++) {
         if (have[leafOrder[i]]) {
            recs.push_back(leafRec[leafOrder[i]]);
         }
      }
   }

   /* What the commit of those values as pending operations would do:
    * each tuple takes its value and the next number, then the callbacks
    * are marked. The tuples are met in the values' order. */
   int ret = 0;
   std::vector<VmdbUpdate> list(recs.size());
   const RelAllocator *a = &db->allocator;
   StrMap tuples;
   VmdbDbTupleMap(db, &tuples);
   /* The first tuple not before the last path met, while that is known.
    * A batch's paths spread over all the rows set before it: a walk
    * goes only a few nodes, then the index finds the path, so a large
    * file costs each batch its own rows, not the rows already set. */
   const unsigned kWalk = 8;
   const StrMapNode *next =
      recs.empty() ? NULL : StrMap_LowerBound(&tuples, &paths[recs[0].pathAt]);
   bool placed = true;
   for (size_t i = 0; i < recs.size() && ret == 0; i++) {
      VmdbUpdate *u = &list[i];
      u->action = VMDB_ACTION_SET;
      u->path = &paths[recs[i].pathAt];
      u->value = const_cast<char *>(recs[i].value);
      u->next = i + 1 < recs.size() ? &list[i + 1] : NULL;
      const StrMapNode *at = NULL;
      if (placed) {
         int c = 1;
         unsigned steps = 0;
         while (next != NULL && (c = strcmp(StrMapNode_Key(next), u->path)) < 0 &&
                steps < kWalk) {
            next = StrMap_Next(&tuples, next);
            steps++;
         }
         if (next != NULL && c < 0) {
            placed = false;
         } else if (c == 0) {
            at = next;
         }
      }
      if (!placed) {
         at = VmdbDbFindTuple(db, u->path);
      }
      VmdbTuple *t = at != NULL ? VmdbHeapAt<VmdbTuple>(a, at->value) : NULL;
      if (t != NULL) {
         /* The paths only grow: the next one lies beyond this node. */
         next = StrMap_Next(&tuples, at);
         placed = true;
      }
      u->seq = t != NULL ? t->seq + 1 : 1;
      /* A value set again as it is (a reload) only takes its number. */
      const char *cur = t != NULL && t->set ? VmdbTupleValue(a, t) : NULL;
      if (t != NULL && t->set &&
          (cur == NULL || u->value == NULL ? cur == u->value : strcmp(cur, u->value) == 0)) {
         t->seq = u->seq;
      } else {
         int r = VmdbDbSetTuple(db, VMDB_ACTION_SET, u->path, u->seq, u->value);
         ret = r < 0 ? r : 0;
      }
   }
   if (ret == 0 && !list.empty()) {
      VmdbDbNotify(db, list.data(), ctx);
   }
   VmdbDbUnlock(db);
   return ret;
}
