/* diskLibCheck.cpp --
 *    Checking a disk file and mending what the check found.
 */
#include <stdlib.h>

#include <utility>
#include <vector>

#include "chain.h"
#include "link.h"
#include "log.h"
#include "sparse.h"
#include "vm_assert.h"

namespace {

/* Every extent's findings in one summary. */
void
Gather(DiskLibDiskCheck *check)
{
   CheckSummary *s = &check->summary;
   for (DiskChainCheckResult *c = check->links; c != NULL; c = c->next) {
      for (DiskLinkCheckNode *n = c->list; n != NULL; n = n->next) {
         if (n->result == NULL || n->ops != &diskExtentSparseOps) {
            continue;
         }
         const CheckSummary *e = &n->result->summary;
         s->errorsFound |= e->errorsFound;
         s->unrepairable |= e->unrepairable;
         s->notExplained |= e->notExplained;
         s->headerUnusable |= e->headerUnusable;
         s->sectorsAffected += e->sectorsAffected;
      }
   }
}


/*
 * Adopt --
 *    Points the caller's per-link results at this open's links when each
 *    extent result still describes its file (the same file, unchanged
 *    since its check began to read it) and every link holds the extents
 *    its results were made from. FALSE leaves the results as they were.
 */
bool
Adopt(DiskChain *chain, DiskChainCheckResult *results)
{
   std::vector<std::pair<DiskChainCheckResult *, DiskLink *>> links;
   for (DiskChainCheckResult *c = results; c != NULL; c = c->next) {
      DiskChainNode *node = chain->top;
      for (uint32 d = 0; node != NULL && d < c->depth; d++) {
         node = node->next;
      }
      if (node == NULL) {
         return false;
      }
      DiskExtent *e = node->link->extents;
      for (DiskLinkCheckNode *n = c->list; n != NULL; n = n->next) {
         if (e == NULL || (n->result != NULL &&
                           (n->ops != &diskExtentSparseOps ||
                            !SparseExtent_CheckStillHolds(e, n->result)))) {
            return false;
         }
         e = DiskExtent_Priv(e)->next;
      }
      if (e != NULL) {
         return false;
      }
      links.push_back({c, node->link});
   }
   for (auto &l : links) {
      l.first->link = l.second;
   }
   return true;
}


/* The repair on this open: the caller's results while their files are
 * as their check read them, else this open's own check. */
DiskLibError
RepairChain(DiskChain *chain, DiskChainCheckResult *theirs)
{
   if (Adopt(chain, theirs)) {
      DiskLibError err = DiskChain_Ops(chain)->repair(chain, theirs);
      for (DiskChainCheckResult *c = theirs; c != NULL; c = c->next) {
         c->link = NULL;
      }
      return err;
   }
   DiskChainCheckResult *mine = NULL;
   DiskLibError err = DiskChain_Ops(chain)->check(chain, TRUE, &mine);
   if (DISKLIB_SUCCEEDED(err)) {
      DiskLibDiskCheck now = {};
      now.links = mine;
      Gather(&now);
      if (now.summary.unrepairable) {
         Log(LGPFX "Can't repair unrepairable disk\n");
         err = DISKLIBERR_INVAL;
      } else if (mine != NULL) {
         err = DiskChain_Ops(chain)->repair(chain, mine);
      }
   }
   DiskChain_Ops(chain)->freeCheckResult(mine);
   return err;
}

}  // namespace


DiskLibError
DiskLib_Check(const char *fileName, const KeySafeUserRing *ring,
              DiskLibDiskCheck **result)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (result == NULL) {
      return DISKLIBERR_INVAL;
   }
   *result = NULL;
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(fileName,
                                   DISKLIB_FLAG_INFO_ONLY |
                                      DISKLIB_FLAG_READ_ONLY,
                                   ring, &h);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskLibDiskCheck *check = (DiskLibDiskCheck *)calloc(1, sizeof *check);
   if (check == NULL) {
      PANIC_MEM_FAILURE();
   }
   *result = check;
   DiskChain *chain = DiskLibHandleChain(h);
   err = DiskChain_Ops(chain)->check(chain, TRUE, &check->links);
   Gather(check);
   for (DiskChainCheckResult *c = check->links; c != NULL; c = c->next) {
      c->link = NULL;
   }
   DiskLibError cerr = DiskLib_Close(h);
   if (DISKLIB_FAILED(cerr)) {
      Log(LGPFX "Failed to close disk '%s' after check: %s (%d).\n", fileName,
          DiskLib_ErrorText(cerr), (int)cerr);
   }
   return err;
}


DiskLibError
DiskLib_Repair(const char *fileName, const KeySafeUserRing *ring,
               DiskLibDiskCheck *result)
{
   if (!DiskLib_IsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (result == NULL || result->links == NULL ||
       !result->summary.errorsFound) {
      return DISKLIBERR_SUCCESS;
   }
   if (result->summary.unrepairable) {
      Log(LGPFX "Can't repair unrepairable disk\n");
      return DISKLIBERR_INVAL;
   }
   DiskHandle *h = NULL;
   DiskLibError err = DiskLib_Open(fileName, DISKLIB_FLAG_INFO_ONLY, ring, &h);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   /* The per-link results name the links of the check's own open. */
   err = RepairChain(DiskLibHandleChain(h), result->links);
   DiskLibError cerr = DiskLib_Close(h);
   if (DISKLIB_FAILED(cerr)) {
      Log(LGPFX "Failed to close disk '%s' after repair : %s (%d).\n",
          fileName, DiskLib_ErrorText(cerr), (int)cerr);
   }
   return err;
}


DiskLibError
DiskLib_FreeCheckResult(DiskLibDiskCheck *result)
{
   if (result != NULL) {
      /* The links of the check's open are gone: free through the
       * extents' own tables. */
      for (DiskChainCheckResult *c = result->links; c != NULL;) {
         DiskChainCheckResult *next = c->next;
         for (DiskLinkCheckNode *n = c->list; n != NULL;) {
            DiskLinkCheckNode *nn = n->next;
            n->ops->freeCheck(n->result);
            free(n);
            n = nn;
         }
         free(c);
         c = next;
      }
      free(result);
   }
   return DISKLIBERR_SUCCESS;
}
