/* snapshotConsolidate.cpp --
 *    Consolidation: every run of disks no snapshot uses any more is
 *    combined into the disk below it, the disks above are re-pointed at
 *    that disk and the combined-away files deleted. A combine in progress
 *    is recorded in the .hvsd once its data is in place, so the next
 *    consolidation finishes one that was stopped.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "diskLibCreate.h"
#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "vm_assert.h"

namespace {

// NULL selects the disk library's own combine; set through SnapshotSetCombineFunc.
SnapshotCombineFunc combineFunc;

/* Keys of the combine in progress in the .hvsd. */
const char kPendingStart[] = "snapshot.consolidate.start";
const char kPendingEnd[] = "snapshot.consolidate.end";
const char kPendingCount[] = "snapshot.consolidate.numFiles";
// A prefix that gets the file's index appended: a run with two combined-away files uses
// snapshot.consolidate.file0 and snapshot.consolidate.file1, with a count of 2.
const char kPendingFile[] = "snapshot.consolidate.file";

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

SnapshotError
DiskError(DiskLibError derr)
{
   return Snapshot_MakeError(SSTERR_DISKLIB, derr);
}

/* The disk library's keep-content-id combine, unless a test put its own
 * in. */
DiskLibError
Combine(DiskHandle *handle, uint32 first, uint32 count,
        Bool (*progress)(void *, uint64, uint64), void *progressData)
{
   return combineFunc != NULL
             ? combineFunc(handle, first, count, progress, progressData)
             : DiskLib_CombineKeepContentId(handle, first, count, progress,
                                            progressData);
}

/* The disks from start's first child down along first children to end
 * (or to the last when end is not below start). */
std::vector<std::string>
CombinedAway(SnapshotDiskNode *end, SnapshotDiskNode *start)
{
   // Start is left out because it is the disk that survives. For a chain A, B, C from the bottom
   // up, with start A and end C, the result is B and C. The names are copies and do not depend on
   // the tree's lifetime.
   std::vector<std::string> files;
   for (SnapshotDiskNode *d = start->child; d != NULL; d = d->child) {
      files.push_back(d->fileName);
      if (d == end) {
         break;
      }
   }
   return files;
}

/* Every disk of the record's current state and snapshots. */
template <class Fn>
void
ForEachRecordDisk(SnapshotConfigInfo *info, Fn fn)
{
   for (int32 i = 0; i < info->currentState->numDisks; i++) {
      fn(&info->currentState->disks[i]);
   }
   SnapshotWalkChain(info->root, [&](SnapshotConfigNode *node) {
      for (int32 i = 0; i < node->numDisks; i++) {
         fn(&node->disks[i]);
      }
      return Success();
   });
}

// Equal strings settle the question without touching the files; otherwise File_IsSameFile decides,
// so two spellings of one path still match. A NULL name matches nothing, not even another NULL.
Bool
SameFile(const char *a, const char *b)
{
   return a != NULL && b != NULL && (strcmp(a, b) == 0 || File_IsSameFile(a, b));
}

// Changes the dictionary only; the caller has to follow with SnapshotConfigInfoWrite before it
// relies on the record.
void
SetPending(SnapshotConfigInfo *info, const char *start, const char *end,
           const std::vector<std::string> &files)
{
   SnapshotConfigDict *h = &info->hvsdDict;
   SnapshotConfigSetString(start, h, NULL, "%s", kPendingStart);
   SnapshotConfigSetString(end, h, NULL, "%s", kPendingEnd);
   int32 n = 0;
   for (const std::string &f : files) {
      SnapshotConfigSetString(f.c_str(), h, NULL, "%s%d", kPendingFile, n++);
   }
   SnapshotConfigSetInt(n, h, 0, "%s", kPendingCount);
}

void
ClearPending(SnapshotConfigInfo *info)
{
   SnapshotConfigDict *h = &info->hvsdDict;
   // The count is read before its key is removed, since it tells how many numbered file keys there
   // are to remove.
   int32 n = SnapshotConfigGetCount(h, 0, "%s", kPendingCount);
   for (int32 i = 0; i < n; i++) {
      SnapshotConfigSetString(NULL, h, NULL, "%s%d", kPendingFile, i);
   }
   SnapshotConfigSetString(NULL, h, NULL, "%s", kPendingCount);
   SnapshotConfigSetString(NULL, h, NULL, "%s", kPendingStart);
   SnapshotConfigSetString(NULL, h, NULL, "%s", kPendingEnd);
}

/* The parent hint and parent content id of child become start's, in
 * one descriptor write. */
DiskLibError
Repoint(const char *child, const char *start, uint32 startCID)
{
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError derr = DiskLib_Open(child, DISKLIB_FLAG_INFO_ONLY, NULL, &h);
   if (DISKLIB_SUCCEEDED(derr)) {
      derr = DiskLib_GetInfo(h, &info);
   }
   if (DISKLIB_SUCCEEDED(derr)) {
      free(info->parentFileNameHint);
      info->parentFileNameHint = SNAPSHOT_STRDUP(start);
      info->parentCID = startCID;
      derr = DiskLib_SetInfo(h, info);
   }
   DiskLib_FreeInfo(info);
   if (h != NULL) {
      DiskLibError closeErr = DiskLib_Close(h);
      // The first error is the one reported. A failing close counts only when all went well before
      // it, since the descriptor was just changed through this handle.
      derr = DISKLIB_FAILED(derr) ? derr : closeErr;
   }
   return derr;
}

// Fills *cid only on success, so the caller must test the result first. The disk is opened
// read-only, and a failing close is therefore not reported.
DiskLibError
ContentId(const char *path, uint32 *cid)
{
   DiskHandle *h = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError derr = DiskLib_Open(path, DISKLIB_FLAG_INFO_ONLY |
                                    DISKLIB_FLAG_READ_ONLY, NULL, &h);
   if (DISKLIB_SUCCEEDED(derr)) {
      derr = DiskLib_GetInfo(h, &info);
   }
   if (DISKLIB_SUCCEEDED(derr)) {
      *cid = info->CID;
   }
   DiskLib_FreeInfo(info);
   if (h != NULL) {
      DiskLib_Close(h);
   }
   return derr;
}

/*
 * After start holds the data of the whole run: end's children read
 * through start, the record names start where it named end, and the run's
 * files go. Each step leaves chains whose content ids match; the pending
 * record lets a later call redo what a stopped one left.
 */
SnapshotError
FinishCombine(SnapshotConfigInfo *info, SnapshotDiskNode *tree,
              const std::string &start, const std::string &end,
              const std::vector<std::string> &files, Bool recorded)
{
   uint32 startCID = 0;
   DiskLibError derr = ContentId(start.c_str(), &startCID);
   // NULL when end is no longer in the tree, as can happen when a stopped combine is taken up
   // again. There is then no child to re-point, and the later steps still run.
   SnapshotDiskNode *endNode = SnapshotDiskTreeFind(tree, end.c_str());

   // End can have several children, one for each branch that builds on it, and each names end as
   // its parent. The first failure stops the loop and returns before the record is changed or a
   // file deleted.
   for (SnapshotDiskNode *c = endNode == NULL ? NULL : endNode->child;
        c != NULL && DISKLIB_SUCCEEDED(derr); c = c->next) {
      derr = Repoint(c->fileName, start.c_str(), startCID);
      DiskLibStopPoint("snapshot.consolidate.repointed");
   }
   if (DISKLIB_FAILED(derr)) {
      SnapshotError err = DiskError(derr);
      Log("SNAPSHOT:SnapshotFixDisksAfterCombine failed %d\n", err.type);
      return err;
   }

   // End may itself be the disk of a snapshot or of the current state. With A, B, C combined into
   // A and C the current disk, the current state has to name A before C is deleted.
   ForEachRecordDisk(info, [&](SnapshotConfigDisk *disk) {
      if (SameFile(disk->fileName, end.c_str())) {
         free(disk->fileName);
         disk->fileName = SNAPSHOT_STRDUP(start.c_str());
      }
   });
   SnapshotError err = SnapshotConfigInfoWrite(info);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotFixDisksAfterCombine failed %d\n", err.type);
      return err;
   }
   DiskLibStopPoint("snapshot.consolidate.configWritten");

   /* Only what no disk of the VM builds on any more goes; of names read
    * back from the .hvsd only those in the VM's directory. */
   SnapshotDiskNode *now = NULL;
   // The tree is built anew because the one passed in still shows the links from before the
   // children were re-pointed; in it the combined-away files would all seem to be in use.
   err = SnapshotDiskTreeBuildDefault(info, &now);
   if (SNAPSHOT_SUCCEEDED(err)) {
      for (const std::string &f : files) {
         char *dir = NULL;
         File_GetPathName(f.c_str(), &dir, NULL);
         Bool inside = dir != NULL && strcmp(dir, info->vmPath) == 0;
         free(dir);
         if ((recorded && !inside) || SnapshotDiskTreeFind(now, f.c_str()) != NULL) {
            Log("SNAPSHOT: Keeping %s\n", f.c_str());
            continue;
         }
         // When a stopped combine is repeated, some of the files may already have been deleted.
         if (File_Exists(f.c_str())) {
            DiskLib_Unlink(f.c_str(), NULL);
            DiskLibStopPoint("snapshot.consolidate.fileDeleted");
         }
      }
      SnapshotDiskTreeFree(now);
      // The record is cleared only after the deletions. A stop in the middle of the loop leaves it
      // in place, and the next consolidation goes through the same files again.
      ClearPending(info);
      err = SnapshotConfigInfoWrite(info);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotFixDisksAfterCombine failed %d\n", err.type);
   }
   return err;
}

/* Ends a combine that a stopped consolidation recorded. */
SnapshotError
FinishPending(SnapshotConfigInfo *info)
{
   SnapshotConfigDict *h = &info->hvsdDict;
   char *start = SnapshotConfigGetString(h, NULL, "%s", kPendingStart);
   char *end = SnapshotConfigGetString(h, NULL, "%s", kPendingEnd);
   SnapshotError err = Success();

   // Without both names there is no combine to end, and the call succeeds without doing anything.
   if (start != NULL && end != NULL) {
      std::vector<std::string> files;
      int32 n = SnapshotConfigGetCount(h, 0, "%s", kPendingCount);
      for (int32 i = 0; i < n; i++) {
         char *f = SnapshotConfigGetString(h, NULL, "%s%d", kPendingFile, i);
         if (f != NULL) {
            files.push_back(f);
         }
         free(f);
      }
      SnapshotDiskNode *tree = NULL;
      err = SnapshotDiskTreeBuildDefault(info, &tree);
      if (SNAPSHOT_SUCCEEDED(err)) {
         /* Start must be a disk of the VM, and end gone or above it. */
         SnapshotDiskNode *s = SnapshotDiskTreeFind(tree, start);
         SnapshotDiskNode *e = SnapshotDiskTreeFind(tree, end);
         // Walks from end down through the parents looking for start. In a chain A, B, C, start A
         // and end C meet at the third step; with start C and end A the walk runs out and below
         // stays FALSE. An end missing from the tree counts as below at once, because it may
         // already have been combined away.
         Bool below = e == NULL;
         for (SnapshotDiskNode *p = e; p != NULL && !below; p = p->parent) {
            below = p == s;
         }
         if (s == NULL || !below) {
            Log("SNAPSHOT: Dropping the record of a combine of %s into %s.\n",
                end, start);
            // Only the record goes; the disks and files it names are left alone.
            ClearPending(info);
            err = SnapshotConfigInfoWrite(info);
         } else {
            Log("Finishing the consolidation from %s to %s\n", end, start);
            err = FinishCombine(info, tree, start, end, files, TRUE);
         }
         SnapshotDiskTreeFree(tree);
      }
   }
   free(start);
   free(end);
   return err;
}

// TRUE when the run may not go on into d's child: d has no file name, is used by a snapshot, is
// the last disk, or has several children that all read through it.
Bool
EndsRun(const SnapshotDiskNode *d)
{
   if (d->fileName == NULL || d->snapshot != NULL || d->child == NULL ||
       d->child->next != NULL) {
      return TRUE;
   }
   // A child whose snapshot has clones is not drawn into the run either, so it keeps its own file
   // under its present name.
   const SnapshotConfigNode *owner = d->child->snapshot;
   return owner != NULL && owner->clones != NULL;
}

} // namespace


void
SnapshotSetCombineFunc(SnapshotCombineFunc fn)
{
   // Passing NULL brings back the disk library's combine.
   combineFunc = fn;
}


/* Iterative over the first children: a chain read from files can be as
 * long as it has disks. */
SnapshotError
SnapshotConsolidateFillArray(SnapshotConfigInfo *info, SnapshotDiskNode *disk,
                             SnapshotDiskNode *start,
                             std::vector<SnapshotConsolidatePair> *pairs)
{
   struct Item {
      SnapshotDiskNode *d;
      SnapshotDiskNode *s;
   };
   // Each item is a disk with the start of the run it continues, or NULL when it continues none.
   // Take A, B, C, D from the bottom up, with a snapshot on C only: A and B do not end a run, so C
   // arrives with start A and yields the pair (C, A). D is then pushed without a start and, being
   // the last disk, yields no pair.
   std::vector<Item> stack;

   if (disk != NULL) {
      stack.push_back({disk, start});
   }
   while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      SnapshotDiskNode *d = it.d;
      // A sibling never continues a run, because a parent with more than one child has already
      // ended it.
      if (d->next != NULL) {
         stack.push_back({d->next, NULL});
      }
      if (!EndsRun(d)) {
         // The start found first is carried upwards, so the pair names the lowest disk of the run.
         stack.push_back({d->child, it.s != NULL ? it.s : d});
         continue;
      }
      // No start means the run would be this one disk, with nothing to combine.
      if (it.s != NULL) {
         pairs->push_back({d, it.s});
      }
      if (d->child != NULL) {
         stack.push_back({d->child, NULL});
      }
   }
   (void)info;
   return Success();
}


// Opens the disks from start up to end, joins them into one chain and combines all its links into
// the lowest. It neither changes the record nor deletes files; SnapshotFixDisksAfterCombine must
// follow once this succeeds.
SnapshotError
SnapshotCombineDisks(SnapshotConfigInfo *info, SnapshotDiskNode *end,
                     SnapshotDiskNode *start, SnapshotProgressInfo *progress)
{
   DiskHandle *chain = NULL;
   uint32 links = 0;
   SnapshotError err = Success();

   (void)info;
   Log("Consolidating from %s to %s\n", end->fileName, start->fileName);
   // End is included: the loop stops after it, not before it.
   for (SnapshotDiskNode *d = start; d != NULL && SNAPSHOT_SUCCEEDED(err);
        d = d == end ? NULL : d->child) {
      DiskHandle *h = NULL;
      DiskLibError derr = DiskLib_Open(d->fileName,
                                       DISKLIB_FLAG_LOCK | DISKLIB_FLAG_BUFFERED,
                                       NULL, &h);
      if (DISKLIB_FAILED(derr)) {
         Log("SNAPSHOT: Failed to open %s: %s.\n", d->fileName,
             DiskLib_ErrorText(derr));
         // A disk locked by someone else gets an error code of its own, so callers can tell it
         // from a damaged or missing one. For a file error, bits 12 to 15 hold the kind compared
         // here: low bits of 0x3005 would give 3.
         err = DISKLIB_ERROR_KIND(derr) == DISKLIBERR_FILEIO &&
                     ((derr >> 12) & 0xF) == FILEIO_LOCK_FAILED
                  ? Snapshot_MakeError(SSTERR_DISKLOCKED, 0)
                  : DiskError(derr);
         break;
      }
      if (chain != NULL) {
         derr = DiskLib_Attach(chain, h);
         if (DISKLIB_FAILED(derr)) {
            // The handle did not become part of the chain, so the close at the end would not cover
            // it.
            DiskLib_Close(h);
            err = DiskError(derr);
            break;
         }
      }
      // The newest disk becomes the handle for the whole chain, and the next one is attached on
      // top of it. This is the one handle closed at the end.
      chain = h;
      links++;
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      // Links counts both ends: from A to C with B between them it is 3, and the combine takes
      // three links beginning with link 0, which is start.
      DiskLibError derr = Combine(chain, 0, links,
                                  progress != NULL ? SnapshotProgress : NULL,
                                  progress);
      if (DISKLIB_FAILED(derr)) {
         Log("Combine error: %s.\n", DiskLib_ErrorText(derr));
         err = DiskError(derr);
      } else {
         DiskLibStopPoint("snapshot.consolidate.combined");
      }
   }
   if (chain != NULL) {
      DiskLib_Close(chain);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotCombineDisks failed %d\n", err.type);
   }
   return err;
}


// Must be called only when start already holds the data of the run, since it leads to the deletion
// of the other files. The names are copied first, and the pending record is written before any
// descriptor is changed.
SnapshotError
SnapshotFixDisksAfterCombine(SnapshotConfigInfo *info, SnapshotDiskNode *end,
                             SnapshotDiskNode *start)
{
   std::vector<std::string> files = CombinedAway(end, start);
   std::string startName = start->fileName;
   std::string endName = end->fileName;

   /* The data is in start now: from here on the combine is finished, by
    * this call or the next one. */
   SetPending(info, startName.c_str(), endName.c_str(), files);
   SnapshotError err = SnapshotConfigInfoWrite(info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      DiskLibStopPoint("snapshot.consolidate.recorded");
      // FinishCombine looks end up by name from the top of the tree it is given, so climb from
      // start to the disk without a parent.
      SnapshotDiskNode *root = start;
      while (root->parent != NULL) {
         root = root->parent;
      }
      err = FinishCombine(info, root, startName, endName, files, FALSE);
   } else {
      Log("SNAPSHOT:SnapshotFixDisksAfterCombine failed %d\n", err.type);
   }
   return err;
}


SnapshotError
SnapshotConsolidate(SnapshotConfigInfo *info, SnapshotProgressFunc progressFunc,
                    void *progressData)
{
   // A recorded combine is ended before the tree is built, as ending it changes parent links and
   // deletes files that the tree would otherwise still contain.
   SnapshotError err = FinishPending(info);
   SnapshotDiskNode *tree = NULL;
   std::vector<SnapshotConsolidatePair> pairs;

   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotDiskTreeBuildDefault(info, &tree);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConsolidateFillArray(info, tree, NULL, &pairs);
   }
   SnapshotProgressInfo progress = {progressFunc, progressData,
                                    (int32)pairs.size(), 0};
   // One tree serves all pairs although each combine changes the disks. That works because runs
   // share no disk: after a run ends, the next can begin at the end's child at the earliest. The
   // first failure stops the loop, and runs already finished stay combined.
   for (size_t i = 0; i < pairs.size() && SNAPSHOT_SUCCEEDED(err); i++) {
      err = SnapshotCombineDisks(info, pairs[i].end, pairs[i].start,
                                 progressFunc != NULL ? &progress : NULL);
      if (SNAPSHOT_SUCCEEDED(err)) {
         err = SnapshotFixDisksAfterCombine(info, pairs[i].end, pairs[i].start);
      }
      progress.index++;
   }
   SnapshotDiskTreeFree(tree);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotConsolidate failed %d\n", err.type);
   }
   return err;
}


// Holds the configuration under an exclusive lock from the reading of the record to the end of the
// last combine.
SnapshotError
Snapshot_Consolidate(const char *cfgPath, SnapshotProgressFunc progressFunc,
                     void *progressData)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConsolidate(info, progressFunc, progressData);
   }
   SnapshotConfigInfoFree(info);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:Consolidate failed %d\n", err.type);
   }
   return err;
}


/* ---- Consolidation by the running VM ---- */

void
Snapshot_FreeConsolidateWorkItem(SnapshotConsolidateWorkItem *item)
{
   if (item != NULL) {
      SnapshotStringListFree(item->fileNames);
      free(item->cfgPath);
      free(item->deviceName);
      free(item);
   }
}


// Describes just the first run found, so a caller with several runs must ask again after each
// Snapshot_ConsolidateWorkItemDone. With nothing to combine it still succeeds and returns an item
// whose workPresent is FALSE. The caller frees the item with Snapshot_FreeConsolidateWorkItem.
SnapshotError
Snapshot_GetConsolidateList(const char *cfgPath,
                            SnapshotConsolidateWorkItem **out)
{
   SnapshotConsolidateWorkItem *item =
      (SnapshotConsolidateWorkItem *)calloc(1, sizeof *item);
   SnapshotConfigInfo *info = NULL;
   SnapshotDiskNode *tree = NULL;
   std::vector<SnapshotConsolidatePair> pairs;
   SnapshotError err = Success();

   ASSERT_MEM_ALLOC(item);
   if (out == NULL) {
      free(item);
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   *out = NULL;
   if (cfgPath == NULL) {
      err = Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotDiskTreeBuildDefault(info, &tree);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConsolidateFillArray(info, tree, NULL, &pairs);
   }
   if (SNAPSHOT_SUCCEEDED(err) && !pairs.empty()) {
      SnapshotDiskNode *end = pairs[0].end;
      SnapshotDiskNode *start = pairs[0].start;
      // If no current disk builds on the run, the list of names begins at end itself.
      SnapshotDiskNode *from = end;
      item->workPresent = TRUE;
      item->cfgPath = SNAPSHOT_STRDUP(cfgPath);

      SnapshotConfigNode *cur = info->currentState;
      // Looks for a current disk that is end or builds on it, counting the steps down. With A, B,
      // C, D from the bottom up, D current and the pair (C, A), D is step 0 and C step 1: endIndex
      // is 1 and the list starts at D.
      for (int32 i = 0; i < cur->numDisks && !item->currentDisk; i++) {
         // The work field is read as the disk's node in the tree, so this has to come after the
         // tree is built and before it is freed.
         SnapshotDiskNode *d = (SnapshotDiskNode *)cur->disks[i].work;
         uint32 steps = 0;
         for (SnapshotDiskNode *p = d; p != NULL && p->fileName != NULL;
              p = p->parent, steps++) {
            if (p == end) {
               item->currentDisk = TRUE;
               item->deviceName = cur->disks[i].node == NULL
                                     ? NULL : SNAPSHOT_STRDUP(cur->disks[i].node);
               item->endIndex = steps;
               from = d;
               break;
            }
         }
      }

      /* Child-most first: the list is built from the start up. */
      std::vector<const char *> names;
      // Only the links from end down to start are counted, while the names include the disks above
      // end. In the example above the names are D, C, B, A and linkCount is 3.
      Bool counting = FALSE;
      for (SnapshotDiskNode *p = from; p != NULL; p = p->parent) {
         names.push_back(p->fileName);
         counting = counting || p == end;
         if (counting) {
            item->linkCount++;
         }
         if (p == start) {
            break;
         }
      }
      SnapshotConfigList **tail = &item->fileNames;
      for (const char *n : names) {
         SnapshotConfigList *l = (SnapshotConfigList *)calloc(1, sizeof *l);
         ASSERT_MEM_ALLOC(l);
         // The names are copied because the tree they come from is freed before the item is
         // returned.
         l->str = SNAPSHOT_STRDUP(n);
         *tail = l;
         tail = &l->next;
      }
   }
   SnapshotDiskTreeFree(tree);
   SnapshotConfigInfoFree(info);
   if (SNAPSHOT_FAILED(err)) {
      Snapshot_FreeConsolidateWorkItem(item);
      Log("SNAPSHOT:GetConsolidateList failed %d\n", err.type);
      return err;
   }
   *out = item;
   return err;
}


// To be called after the caller has combined the data of the item's run into its start. The
// configuration is read again and the disks are found by name, as the item keeps no nodes.
SnapshotError
Snapshot_ConsolidateWorkItemDone(SnapshotConsolidateWorkItem *item)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotDiskNode *tree = NULL;
   SnapshotError err = Success();

   if (item == NULL || item->cfgPath == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(item->cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotDiskTreeBuildDefault(info, &tree);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      const char *endName = NULL;
      const char *startName = NULL;
      uint32 i = 0;
      for (SnapshotConfigList *l = item->fileNames; l != NULL; l = l->next, i++) {
         // For a current disk the names begin above end, so endIndex picks it out; otherwise end
         // is the first name. The last name is start in both cases. With D, C, B, A and endIndex
         // 1, end is C and start is A.
         if (item->currentDisk ? i == item->endIndex : i == 0) {
            endName = l->str;
         }
         startName = l->str;
      }
      SnapshotDiskNode *end = endName == NULL ? NULL : SnapshotDiskTreeFind(tree, endName);
      SnapshotDiskNode *start = startName == NULL ? NULL
                                                  : SnapshotDiskTreeFind(tree, startName);
      // When either name is no longer a disk of the VM, or endIndex lies past the end of the list,
      // the call fails before the record or any disk is changed.
      err = end == NULL || start == NULL
               ? Snapshot_MakeError(SSTERR_NOTFOUND, 0)
               : SnapshotFixDisksAfterCombine(info, end, start);
   }
   SnapshotDiskTreeFree(tree);
   SnapshotConfigInfoFree(info);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:ConsolidateWorkItemDone failed %d\n", err.type);
   }
   return err;
}
