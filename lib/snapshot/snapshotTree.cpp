/* snapshotTree.cpp --
 *    The flat copy of a VM's snapshot tree that callers outside the
 *    library see, and the small queries and edits of the tree: names and
 *    descriptions, the MRU list, a snapshot's disks, the users of a disk,
 *    and a diagnostic dump.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "util.h"
#include "vm_assert.h"


namespace {

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

// TRUE if at least one disk has a mode other than persistent; both independent modes count. A node
// without disks gives FALSE.
Bool
HasIndependentDisks(const SnapshotConfigNode *node)
{
   for (int32 i = 0; i < node->numDisks; i++) {
      if (node->disks[i].mode != SNAPSHOT_DISK_PERSISTENT) {
         return TRUE;
      }
   }
   return FALSE;
}

/* Nodes with a checkpoint file in the whole tree (the root has none). */
int32
SnapshotTreeCount(SnapshotConfigNode *chain)
{
   // An explicit stack replaces recursion, so a long chain of snapshots does not use up the call
   // stack. The visiting order does not matter for a count.
   std::vector<SnapshotConfigNode *> stack;
   int32 count = 0;

   if (chain != NULL) {
      stack.push_back(chain);
   }
   while (!stack.empty()) {
      SnapshotConfigNode *node = stack.back();
      stack.pop_back();
      // The comparison adds 1 for a node with a checkpoint and 0 for one without. SnapshotTreeFill
      // uses the same condition, so the array sized by this count fits its entries.
      count += node->filename != NULL;
      if (node->child != NULL) {
         stack.push_back(node->child);
      }
      if (node->next != NULL) {
         stack.push_back(node->next);
      }
   }
   return count;
}

/*
 * SnapshotTreeFill --
 *    Entries in pre-order: a node, its children's subtrees, then its next
 *    sibling. Kept iterative; each pending sibling chain remembers its
 *    parent's index and the index of the sibling before it.
 */
void
SnapshotTreeFill(SnapshotConfigInfo *info, SnapshotTreeInfo *tree)
{
   // A node still to be visited, with the indices its entry needs for links. -1 stands for no such
   // entry.
   struct Pending {
      SnapshotConfigNode *node;
      int32 prevSibling;
      int32 parent;
   };
   std::vector<Pending> stack;
   int32 next = 0;

   stack.push_back({info->root, -1, -1});
   while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      SnapshotConfigNode *node = p.node;
      // Stays -1 for a node without an entry. The root's children therefore get parent -1 and
      // appear as top-level snapshots.
      int32 index = -1;

      if (node->filename != NULL && next < tree->numSnapshots) {
         SnapshotTreeEntry *e = &tree->snapshots[next];
         index = next++;
         e->uid = node->uid;
         e->filename = SNAPSHOT_STRDUP(node->filename);
         e->displayName = SNAPSHOT_STRDUP(node->displayName);
         e->description = SNAPSHOT_STRDUP(node->description);
         // The list moves to the tree instead of being copied. Clearing the node's pointer keeps
         // it from being freed twice, once with info and once with the tree.
         e->clones = node->clones;
         node->clones = NULL;
         e->type = node->type;
         e->createTimeLow = node->createTimeLow;
         e->createTimeHigh = node->createTimeHigh;
         e->hasIndependentDisks = HasIndependentDisks(node);
         e->parent = p.parent;
         e->nextSibling = -1;
         e->firstChild = -1;
         if (node == info->currentSnapshot) {
            tree->currentIndex = index;
         }
         // The first child to be visited claims the link; later siblings find it set and are
         // reached through nextSibling.
         if (p.parent >= 0 && tree->snapshots[p.parent].firstChild == -1) {
            tree->snapshots[p.parent].firstChild = index;
         }
         if (p.prevSibling >= 0) {
            tree->snapshots[p.prevSibling].nextSibling = index;
         }
      }
      /* The sibling goes under the children so that they come first. */
      if (node->next != NULL) {
         // Example: snapshot 1 has child 2 and sibling 3. Visiting 1 at index 0 pushes 3 with
         // prevSibling 0, then 2 with parent 0. Snapshot 2 is popped first and gets index 1, which
         // becomes the firstChild of entry 0. Snapshot 3 gets index 2, the nextSibling of entry 0.
         stack.push_back({node->next, index, p.parent});
      }
      if (node->child != NULL) {
         stack.push_back({node->child, -1, index});
      }
   }
}

/* Keeps the uids that name a snapshot, in order, at the front; zeros
 * after them. */
void
SnapshotFilterMRU(SnapshotConfigInfo *info, int32 count, int32 *uids)
{
   int32 kept = 0;

   for (int32 i = 0; i < count; i++) {
      if (SnapshotConfigNodeFind(info->root, uids[i]) != NULL) {
         // Works in place, as kept never passes i. With {3, 9, 5} and no snapshot 9, the array
         // becomes {3, 5, 0}; the count stays 3.
         uids[kept++] = uids[i];
      }
   }
   for (int32 i = kept; i < count; i++) {
      uids[i] = 0;
   }
}

// Builds the flat tree from a record that the caller is about to free. The clone lists and the MRU
// array are taken over from info, not copied, so info must not be written afterwards.
SnapshotTreeInfo *
SnapshotTreeBuild(SnapshotConfigInfo *info)
{
   int32 count = SnapshotTreeCount(info->root);
   // The header and all entries share one block, so a single free() releases the array. Zeroing
   // leaves NULL pointers in any entry that is not filled.
   SnapshotTreeInfo *tree = (SnapshotTreeInfo *)calloc(
      1, sizeof *tree + (size_t)count * sizeof tree->snapshots[0]);

   ASSERT_MEM_ALLOC(tree);
   tree->numSnapshots = count;
   // Stays -1 when the current snapshot has no entry in the array.
   tree->currentIndex = -1;
   tree->cloneOf = info->cloneOf;
   info->cloneOf = NULL;
   tree->hasVMState = info->vmState != NULL;
   tree->hasIndependentDisks = HasIndependentDisks(info->currentState);
   // Drops uids of snapshots that no longer exist from the copy handed out. This call does not
   // store the shortened list.
   SnapshotFilterMRU(info, info->mruCount, info->mru);
   tree->mruCount = info->mruCount;
   tree->mru = info->mru;
   info->mru = NULL;
   // Runs after numSnapshots and currentIndex are set: the first bounds the filling, and the
   // second may be replaced by it.
   SnapshotTreeFill(info, tree);
   return tree;
}

// Replaces both texts in memory; the caller writes the record. There is no way to keep one of
// them, so a caller must pass the old text again for the one it does not change.
SnapshotError
SnapshotSetInfo(SnapshotConfigInfo *info, int32 uid, const char *name,
                const char *description)
{
   SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, uid);

   if (node == NULL) {
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   free(node->displayName);
   free(node->description);
   node->displayName = SNAPSHOT_STRDUP(name);
   node->description = SNAPSHOT_STRDUP(description);
   return Success();
}

// Appends a column of exactly eight characters, padded or cut: "12" gets six spaces after it, and
// "123456789" becomes "12345678". The equal width keeps the branches aligned.
void
Cell(std::string &out, const char *text)
{
   char cell[16];
   snprintf(cell, sizeof cell, "%-8.8s", text);
   out += cell;
}

/*
 * SnapshotTreeDraw --
 *    One line: the node and its first-child line; then, from the deepest
 *    member of that line back up to the node, every next sibling of each
 *    member as a branch of its own.
 */
void
SnapshotTreeDraw(SnapshotConfigNode *node, std::string &out, int depth)
{
   std::vector<SnapshotConfigNode *> line;

   // Depth 2 gives one empty cell and then the arrow cell, so the branch's first uid starts in the
   // third column. Depth 0 and -1 print neither.
   for (int i = 0; i < depth - 1; i++) {
      Cell(out, "");
   }
   if (depth >= 1) {
      Cell(out, "+------>");
   }
   for (SnapshotConfigNode *n = node; n != NULL; n = n->child) {
      line.push_back(n);
      // The root has no checkpoint and takes no cell. Starting it at depth -1 makes up for that:
      // its child, at position 1 in the line, has depth 0 and the first column.
      if (n->filename != NULL) {
         Cell(out, std::to_string(n->uid).c_str());
      }
   }
   out += "\n";
   // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
   // the loop stops without using a wrapped value.
   for (size_t i = line.size(); i-- > 0;) {
      for (SnapshotConfigNode *s = line[i]->next; s != NULL; s = s->next) {
         SnapshotTreeDraw(s, out, depth + (int)i);
      }
   }
}

// Draws the whole tree and returns it as a new string for the caller to free.
char *
SnapshotTreeToString(SnapshotConfigNode *root)
{
   std::string out;

   SnapshotTreeDraw(root, out, -1);
   return SNAPSHOT_STRDUP(out.c_str());
}

// Any value other than the two named ones is shown as ind-nonpersistent.
const char *
ModeName(int32 mode)
{
   return mode == SNAPSHOT_DISK_PERSISTENT ? "persistent"
          : mode == SNAPSHOT_DISK_IND_PERSISTENT ? "ind-persistent"
          : "ind-nonpersistent";
}

} // namespace


// Reads the record under the shared lock and turns it into a tree that stands on its own after
// info is freed. The caller releases it with Snapshot_FreeTree. *out is set on success only.
SnapshotError
Snapshot_GetTree(const char *cfgPath, SnapshotTreeInfo **out)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || out == NULL) {
      err = Snapshot_MakeError(SSTERR_INVAL, 0);
   } else {
      err = SnapshotConfigInfoRead(cfgPath, SnapshotConfigUseProcessConfig(),
                                   SNAPSHOT_LOCK_SHARED, &info);
      if (SNAPSHOT_SUCCEEDED(err)) {
         err = SnapshotConfigInfoExpandVMState(info);
      }
      if (SNAPSHOT_SUCCEEDED(err)) {
         *out = SnapshotTreeBuild(info);
      }
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:GetTree failed %d\n", err.type);
   }
   SnapshotConfigInfoFree(info);
   return err;
}


// Counterpart of Snapshot_GetTree; accepts NULL. The entries lie inside the tree's own block, so
// only what they point to is freed one by one.
void
Snapshot_FreeTree(SnapshotTreeInfo *tree)
{
   if (tree == NULL) {
      return;
   }
   for (int32 i = 0; i < tree->numSnapshots; i++) {
      SnapshotTreeEntry *e = &tree->snapshots[i];
      free(e->filename);
      free(e->displayName);
      free(e->description);
      SnapshotStringListFree(e->clones);
   }
   SnapshotStringListFree(tree->cloneOf);
   free(tree->mru);
   free(tree);
}


// Sets the name and description of one snapshot and writes the record. uid 0 is refused before the
// record is read, and an unknown uid gives NOTFOUND with nothing written.
SnapshotError
Snapshot_SetInfo(const char *cfgPath, int32 uid, const char *displayName,
                 const char *description)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || uid == 0) {
      err = Snapshot_MakeError(SSTERR_INVAL, 0);
   } else {
      err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
      if (SNAPSHOT_SUCCEEDED(err)) {
         err = SnapshotSetInfo(info, uid, displayName, description);
      }
      if (SNAPSHOT_SUCCEEDED(err)) {
         err = SnapshotConfigInfoWrite(info);
      }
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SetInfo failed %d\n", err.type);
   }
   SnapshotConfigInfoFree(info);
   return err;
}


/*
 * Snapshot_SetMRU --
 *    A negative count, or uids missing for a positive one, is refused:
 *    it would be stored as a count the reader cannot use.
 */
SnapshotError
Snapshot_SetMRU(const char *cfgPath, int32 count, int32 *uids)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || count < 0 || (count > 0 && uids == NULL)) {
      err = Snapshot_MakeError(SSTERR_INVAL, 0);
   } else {
      err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
      if (SNAPSHOT_SUCCEEDED(err)) {
         // The old list goes first. A count of 0 stops there, which stores an empty list with a
         // NULL array.
         free(info->mru);
         info->mru = NULL;
         info->mruCount = count;
         if (count > 0) {
            // Filters the caller's own array, so the caller sees its uids rearranged after the
            // call. The count is kept, with zeros filling the places of unknown uids.
            SnapshotFilterMRU(info, count, uids);
            info->mru = (int32 *)malloc((size_t)count * sizeof *info->mru);
            ASSERT_MEM_ALLOC(info->mru);
            memcpy(info->mru, uids, (size_t)count * sizeof *info->mru);
         }
         err = SnapshotConfigInfoWrite(info);
      }
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SetMRU failed %d\n", err.type);
   }
   SnapshotConfigInfoFree(info);
   return err;
}


// Lists a snapshot's disks as two lists that match by position. Both must hold NULL or a valid
// list on entry, since entries are put in front of what is there and a later failure frees them.
SnapshotError
Snapshot_GetDisks(const char *cfgPath, int32 uid, SnapshotConfigList **devices,
                  SnapshotConfigList **files)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || devices == NULL || files == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, uid);
      if (node == NULL) {
         err = Snapshot_MakeError(SSTERR_INVAL, 0);
      } else {
         for (int32 i = 0; i < node->numDisks; i++) {
            // Prepending reverses the order: disks 0, 1, 2 come out as 2, 1, 0. Both lists are
            // built in the same loop, so a device and its file keep the same position.
            SnapshotStringListPrepend(devices, node->disks[i].node);
            SnapshotStringListPrepend(files, node->disks[i].fileName);
         }
      }
   }
   if (SNAPSHOT_FAILED(err)) {
      SnapshotStringListFree(*devices);
      SnapshotStringListFree(*files);
      *devices = NULL;
      *files = NULL;
   }
   SnapshotConfigInfoFree(info);
   return err;
}


// Returns the disk files of the current state as an array of new strings. The caller frees each
// string and then the array. Without disks the result is success with a NULL array and count 0.
SnapshotError
Snapshot_GetCurrentDisks(const char *cfgPath, char ***files, int32 *count)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || files == NULL || count == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotConfigNode *cur = info->currentState;
      char **names = NULL;
      if (cur->numDisks > 0) {
         names = (char **)calloc((size_t)cur->numDisks, sizeof *names);
         ASSERT_MEM_ALLOC(names);
         for (int32 i = 0; i < cur->numDisks; i++) {
            names[i] = SNAPSHOT_STRDUP(cur->disks[i].fileName);
         }
      }
      *files = names;
      *count = cur->numDisks;
   }
   SnapshotConfigInfoFree(info);
   return err;
}


namespace {

// What the walk of Snapshot_IsDiskUsed carries from node to node.
struct DiskUseData {
   const char *path;
   // The last node visited that uses the disk, or NULL.
   SnapshotConfigNode *found;
   int32 visited;
};

// Notes whether a node uses the disk. It returns success even on a match, so that it does not cut
// the walk short and visited counts each node.
SnapshotError
DiskUseFn(SnapshotConfigNode *node, void *data)
{
   DiskUseData *d = (DiskUseData *)data;

   d->visited++;
   for (int32 i = 0; i < node->numDisks; i++) {
      if (node->disks[i].fileName != NULL &&
          File_IsSameFile(node->disks[i].fileName, d->path)) {
         d->found = node;
      }
   }
   return Success();
}

} // namespace


// Tells whether a disk belongs to a snapshot or to the current state, and how many nodes the tree
// walk visited.
SnapshotError
Snapshot_IsDiskUsed(const char *cfgPath, const char *diskPath, Bool *used,
                    Bool *usedByCurrent, int32 *count)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || diskPath == NULL || used == NULL ||
       usedByCurrent == NULL || count == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      DiskUseData d = {diskPath, NULL, 0};
      SnapshotConfigNodeWalk(info->root, DiskUseFn, &d);
      // The current state is checked after the tree because a later match replaces an earlier one.
      // A disk used by both is thus reported as used by the current state. This call also raises
      // visited, which the count takes off again: 4 nodes in the walk make 5 visits and a count of
      // 4.
      DiskUseFn(info->currentState, &d);
      *used = d.found != NULL;
      *usedByCurrent = d.found == info->currentState;
      *count = d.visited - 1;
   }
   SnapshotConfigInfoFree(info);
   return err;
}


// Writes the record, the drawn snapshot tree and the disk tree to the log through Warning. It is a
// diagnostic call that changes nothing in the record.
SnapshotError
Snapshot_PrintInfo(const char *cfgPath)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL) {
      err = Snapshot_MakeError(SSTERR_INVAL, 0);
   } else {
      err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_SHARED, &info);
   }
   if (SNAPSHOT_FAILED(err)) {
      Warning("Snapshot_PrintInfo: %d\n", err.type);
      return err;
   }

   SnapshotConfigNode *cur = info->currentState;
   Warning("Info for %s\n", cfgPath);
   Warning("cfgFilename = %s\n", SnapshotOrNull(info->cfgFilename));
   Warning("vmName = %s\n", SnapshotOrNull(info->vmName));
   Warning("vmPath = %s\n", SnapshotOrNull(info->vmPath));
   Warning("nvramFile = %s\n", SnapshotOrNull(info->nvramFile));
   Warning("currentSnapshot = %s\n", SnapshotOrNull(info->currentSnapshot->filename));
   Warning("fileSearchPath = %s\n", SnapshotOrNull(info->fileSearchPath));
   Warning("workingDir = %s\n", SnapshotOrNull(info->workingDir));
   Warning("vmState = %s\n", SnapshotOrNull(info->vmState));
   Warning("vmState.readOnly = %d\n", info->vmStateReadOnly);
   // The dictionaries are shown by address only, which tells whether they were loaded but not what
   // they hold.
   Warning("cfgDict = %p\n", (void *)info->cfgDict.dict);
   Warning("hvsdDict = %p\n", (void *)info->hvsdDict.dict);
   Warning("numDisks = %d\n", cur->numDisks);
   for (int32 i = 0; i < cur->numDisks; i++) {
      Warning("Disk #%d\n", i);
      Warning("\tnode = %s\n", SnapshotOrNull(cur->disks[i].node));
      Warning("\tfilename = %s\n", SnapshotOrNull(cur->disks[i].fileName));
      Warning("\tmode = %s\n", ModeName(cur->disks[i].mode));
   }
   char *drawing = SnapshotTreeToString(info->root);
   Warning("Tree\n%s\n", drawing);
   free(drawing);

   SnapshotDiskTreeOptions opts = {FALSE, FALSE, FALSE, FALSE, NULL};
   SnapshotDiskNode *disks = NULL;
   // Comes last, so the lines above are already logged if the disk tree cannot be built. That
   // error is still returned.
   err = SnapshotDiskTreeBuild(info, &opts, &disks);
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotDiskTreePrint(disks);
      SnapshotDiskTreeFree(disks);
      Warning("\n");
   } else {
      Warning("Snapshot_PrintInfo: %d\n", err.type);
   }

   SnapshotConfigInfoFree(info);
   return err;
}
