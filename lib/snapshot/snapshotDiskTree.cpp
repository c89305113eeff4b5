/* snapshotDiskTree.cpp --
 *    The per-disk tree of a VM: every disk file of the current state and
 *    of the snapshots with the parents their links name, each file owned
 *    by the snapshot that records it. Parent hints that no longer lead
 *    anywhere are looked up along the search path and re-pointed.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

// Builds a tree with one node per disk file by following each disk's parent hint down to a disk
// without one, then hanging the nodes below an unnamed root. AddSnapshot feeds in the disks of one
// record and AddDisk recurses from a child to its parent, so a parent's node is made before its
// child's. The Builder carries the shared state through that recursion, including the files in
// progress, which is how loops are noticed. The current state goes in before the snapshots,
// because whichever record reaches a file first becomes its owner. Finding, printing and freeing
// all run on the same walk.
SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

// Does nothing when the caller asked for no report. A later call frees and replaces the path of an
// earlier one, so the caller must start with a path that is NULL or from the heap.
void
SetMissing(const SnapshotDiskTreeOptions *opts, const char *path)
{
   if (opts->missing != NULL) {
      free(opts->missing->path);
      opts->missing->kind = 0;
      opts->missing->path = path == NULL ? NULL : SNAPSHOT_STRDUP(path);
   }
}

SnapshotDiskNode *
NewNode(SnapshotDiskNode *parent, const char *fileName)
{
   SnapshotDiskNode *node = (SnapshotDiskNode *)calloc(1, sizeof *node);
   ASSERT_MEM_ALLOC(node);
   // calloc left next, child and snapshot NULL, so a new node starts as a leaf without an owner.
   node->parent = parent;
   node->fileName = fileName == NULL ? NULL : SNAPSHOT_STRDUP(fileName);
   if (parent != NULL) {
      // Runs to the end of the sibling list so that children keep the order in which they were
      // added.
      SnapshotDiskNode **at = &parent->child;
      while (*at != NULL) {
         at = &(*at)->next;
      }
      *at = node;
   }
   return node;
}

/* The build: the record, its options and the files it is in the middle
 * of adding (their parents are being looked up). */
struct Builder {
   SnapshotConfigInfo *info;
   const SnapshotDiskTreeOptions *opts;
   SnapshotDiskNode *root;
   // Files in progress have no node yet, so SnapshotDiskTreeFind cannot see them; this stack is
   // what reveals a loop.
   std::vector<std::string> adding;

   bool IsBeingAdded(const char *path) const {
      for (const std::string &f : adding) {
         // Compares the files and not the spelling, so a loop through a differently written path
         // is noticed too.
         if (File_IsSameFile(f.c_str(), path)) {
            return true;
         }
      }
      return false;
   }
};

/* The parent hint of the disk, or NULL for none. */
SnapshotError
GetParent(Builder *b, const char *fileName, Bool write, char **parent)
{
   *parent = NULL;
   // A sentinel is matched by its bare name, in whatever directory it lies. It is answered before
   // the disk is opened, so it ends up directly below the root.
   if (b->opts->skipSentinels) {
      char *bare = NULL;
      File_GetPathName(fileName, NULL, &bare);
      Bool sentinel = bare != NULL &&
                      SnapshotStringListContains(b->info->sentinels, bare);
      free(bare);
      if (sentinel) {
         return Success();
      }
   }

   DiskHandle *handle = NULL;
   // Only the information is wanted, but with write set the read-only flag is left out, so the
   // open itself asks for write access.
   uint32 flags = DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_BUFFERED |
                  (write ? 0 : DISKLIB_FLAG_READ_ONLY);
   DiskLibError derr = DiskLib_Open(fileName, flags, NULL, &handle);
   if (DISKLIB_FAILED(derr)) {
      SetMissing(b->opts, DiskLib_GetLastFailedFile());
      return Snapshot_MakeError(SSTERR_DISKLIB, derr);
   }
   DiskLibInfo *info = NULL;
   derr = DiskLib_GetInfo(handle, &info);
   if (DISKLIB_SUCCEEDED(derr)) {
      if (info->parentFileNameHint != NULL) {
         *parent = SNAPSHOT_STRDUP(info->parentFileNameHint);
      }
      DiskLib_FreeInfo(info);
   }
   DiskLib_Close(handle);
   // Snapshot_MakeError turns a DISKLIB error with a succeeded code into SUCCESS, so this one
   // return serves both outcomes.
   return Snapshot_MakeError(SSTERR_DISKLIB, derr);
}

/* The bare name of a hint written on another host. */
std::string
StripHint(const char *hint)
{
   // A drive letter or a leading double backslash marks a Windows path, which is cut at its last
   // backslash; others are cut at the last slash. "C:\vms\base.hvdk" and "/vms/base.hvdk" both
   // give "base.hvdk", and a hint without a separator is returned whole.
   const char *sep = (hint[0] != '\0' && hint[1] == ':') ||
                     strncmp(hint, "\\\\", 2) == 0
                        ? strrchr(hint, '\\') : strrchr(hint, '/');
   return sep == NULL ? hint : sep + 1;
}

SnapshotError AddDisk(Builder *b, const char *fileName, Bool write,
                      SnapshotDiskNode **out);

/* Where the parent named by hint is: its path in *found, or NULL when it
 * is to be treated as absent (ignore errors). */
SnapshotError
ResolveParent(Builder *b, const char *fileName, const char *hint,
              std::string *found, bool *none)
{
   std::string path = hint;
   *none = false;
   // A relative hint is relative to the directory of the child that holds it, not to the process's
   // working directory.
   if (hint[0] != '/') {
      char *dir = NULL;
      File_GetPathName(fileName, &dir, NULL);
      path = std::string(dir == NULL ? "" : dir) + "/" + hint;
      free(dir);
   }

   std::string missing;
   if (File_Exists(path.c_str())) {
      // A file that exists but is still being added closes a loop. The search path is not tried
      // then, and the path is reported as missing below.
      if (!b->IsBeingAdded(path.c_str())) {
         *found = path;
         return Success();
      }
      missing = path;
   } else {
      std::string bare = StripHint(hint);
      char *full = NULL;
      Log("SNAPSHOT: filename %s parentFilename = %s stripped to %s.\n",
          fileName, hint, bare.c_str());
      // The search uses the bare name, as the hint's directory led nowhere. A match that is itself
      // being added is refused before the link is rewritten, so no loop gets written to disk.
      if (SnapshotFindFile(b->info, bare.c_str(), &full) &&
          !b->IsBeingAdded(full)) {
         // Rewrites the link in the child's own file, so a build can change disks and is not a
         // pure read. GetParent has closed its handle on that file by now.
         DiskLibError derr = DiskLib_Reparent(fileName, full, NULL);
         if (DISKLIB_FAILED(derr)) {
            free(full);
            return Snapshot_MakeError(SSTERR_DISKLIB, derr);
         }
         *found = full;
         free(full);
         return Success();
      }
      missing = full != NULL ? full : bare;
      free(full);
   }

   /* A hint that leads back into the files being added is a cycle: it
    * ends here like a parent that is not there. */
   if (b->opts->ignoreErrors) {
      Log("SNAPSHOT: Couldn't find %s, parent of %s, ignoring.\n",
          missing.c_str(), fileName);
      *none = true;
      return Success();
   }
   SetMissing(b->opts, missing.c_str());
   return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
}

// Returns the file's node, making it and its missing ancestors first. If a names b and b names a,
// adding a reaches b, whose hint leads back to a: that gives NOTFOUND, or with ignoreErrors b goes
// below the root and a below b.
SnapshotError
AddDisk(Builder *b, const char *fileName, Bool write, SnapshotDiskNode **out)
{
   // A disk reached again, as when several children share a base, stays a single node, and its
   // ancestors are not looked up again.
   SnapshotDiskNode *node = SnapshotDiskTreeFind(b->root, fileName);
   if (node != NULL) {
      *out = node;
      return Success();
   }

   int mode = FILEIO_ACCESS_READ | (write ? FILEIO_ACCESS_WRITE : 0);
   if (FileIO_Access(fileName, mode) != FILEIO_SUCCESS) {
      SetMissing(b->opts, fileName);
      return Snapshot_MakeError(SSTERR_NOPERM, 0);
   }

   char *hint = NULL;
   SnapshotError err = GetParent(b, fileName, write, &hint);
   // GetParent leaves hint NULL on each failure, so there is nothing to free here.
   if (SNAPSHOT_FAILED(err)) {
      return err;
   }

   // Stays the root when there is no hint or when the parent is ignored as absent.
   SnapshotDiskNode *parent = b->root;
   if (hint != NULL) {
      std::string path;
      bool none = false;
      // Must be pushed before the parent is resolved and popped only after the recursion, so that
      // the whole chain of descendants is visible to the loop test.
      b->adding.push_back(fileName);
      err = ResolveParent(b, fileName, hint, &path, &none);
      if (SNAPSHOT_SUCCEEDED(err) && !none) {
         // Ancestors are asked for read access only, even when the child must be writable.
         err = AddDisk(b, path.c_str(), FALSE, &parent);
      }
      b->adding.pop_back();
      free(hint);
      if (SNAPSHOT_FAILED(err)) {
         return err;
      }
   }
   *out = NewNode(parent, fileName);
   return Success();
}

SnapshotError
AddSnapshot(Builder *b, SnapshotConfigNode *snapshot)
{
   for (int32 i = 0; i < snapshot->numDisks; i++) {
      SnapshotConfigDisk *disk = &snapshot->disks[i];
      Bool persistent = disk->mode == SNAPSHOT_DISK_PERSISTENT;

      if (disk->fileName == NULL || (b->opts->skipIndependent && !persistent)) {
         continue;
      }
      // Write access is demanded of the current state's persistent disks only, and only when the
      // options ask for it.
      Bool write = b->opts->checkWrite &&
                   snapshot == b->info->currentState && persistent;
      SnapshotDiskNode *node = NULL;
      SnapshotError err = AddDisk(b, disk->fileName, write, &node);
      if (SNAPSHOT_FAILED(err)) {
         if (b->opts->ignoreErrors) {
            Log("SNAPSHOT: Couldn't add %s\n", disk->fileName);
            continue;
         }
         return err;
      }
      // The first record to name a file owns it. A second record may share it only through a disk
      // that is not persistent, and the first owner stays. A persistent clash fails even with
      // ignoreErrors.
      if (node->snapshot == NULL) {
         node->snapshot = snapshot;
      } else if (node->snapshot != snapshot && persistent) {
         Log("SNAPSHOT:Trying to add snapshot %s to disk %s which already "
             "has snapshot %s.\n", SnapshotOrNull(snapshot->filename),
             disk->fileName, SnapshotOrNull(node->snapshot->filename));
         SetMissing(b->opts, disk->fileName);
         return Snapshot_MakeError(SSTERR_DUPLICATEDISK, 0);
      }
      // Borrowed pointer into the tree, to be used only while the tree exists.
      disk->work = node;
   }
   return Success();
}

// Skips the root record, which has no checkpoint file.
SnapshotError
AddSnapshotWalkFn(SnapshotConfigNode *node, void *data)
{
   return node->filename == NULL ? Success()
                                 : AddSnapshot((Builder *)data, node);
}

// May free the node in mid-walk because SnapshotWalkChain reads both links before calling it. The
// owning snapshot belongs to the record and is left alone.
SnapshotError
FreeNodeFn(SnapshotDiskNode *node, void *)
{
   free(node->fileName);
   free(node);
   return Success();
}

// Shows the first child only, and "(null)" as the parent of a top-level disk, since the root has
// no name. Each column is cut to its width.
SnapshotError
PrintNodeFn(SnapshotDiskNode *node, void *)
{
   if (node->fileName != NULL) {
      Warning("%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n", node->fileName,
              node->snapshot == NULL ? "None" : SnapshotOrNull(node->snapshot->filename),
              SnapshotOrNull(node->child == NULL ? NULL : node->child->fileName),
              SnapshotOrNull(node->parent == NULL ? NULL : node->parent->fileName));
   }
   return Success();
}

} // namespace


SnapshotError
SnapshotDiskTreeBuild(SnapshotConfigInfo *info,
                      const SnapshotDiskTreeOptions *opts,
                      SnapshotDiskNode **tree)
{
   Builder b = {info, opts, NewNode(NULL, NULL), {}};
   // Going first also means the current disks get their write test before a snapshot could add the
   // same file with read access only.
   SnapshotError err = AddSnapshot(&b, info->currentState);

   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigNodeWalk(info->root, AddSnapshotWalkFn, &b);
   }
   if (SNAPSHOT_FAILED(err)) {
      // Disks added before the failure are already in the tree, so all of it goes and the caller
      // gets NULL.
      SnapshotDiskTreeFree(b.root);
      *tree = NULL;
      return err;
   }
   *tree = b.root;
   return err;
}


SnapshotError
SnapshotDiskTreeBuildDefault(SnapshotConfigInfo *info, SnapshotDiskNode **tree)
{
   // Positional: the values follow the field order of SnapshotDiskTreeOptions, so a change of that
   // order must be repeated here.
   SnapshotDiskTreeOptions opts = {TRUE, TRUE, FALSE, FALSE, NULL};
   return SnapshotDiskTreeBuild(info, &opts, tree);
}


void
SnapshotDiskTreeFree(SnapshotDiskNode *tree)
{
   // A NULL tree is an empty walk, so it may be freed.
   SnapshotDiskTreeWalk(tree, FreeNodeFn, NULL);
}


SnapshotError
SnapshotDiskTreeWalk(SnapshotDiskNode *tree, SnapshotDiskNodeFunc fn,
                     void *data)
{
   return SnapshotWalkChain(tree, [&](SnapshotDiskNode *node) {
      return fn(node, data);
   });
}


SnapshotDiskNode *
SnapshotDiskTreeFind(SnapshotDiskNode *tree, const char *fileName)
{
   SnapshotDiskNode *found = NULL;

   SnapshotWalkChain(tree, [&](SnapshotDiskNode *node) {
      // The string comparison comes first and spares the file comparison when the names are equal.
      // The unnamed root is passed over.
      if (node->fileName != NULL &&
          (strcmp(node->fileName, fileName) == 0 ||
           File_IsSameFile(node->fileName, fileName))) {
         found = node;
         // The error is only a signal to end the walk; its value is dropped and found carries the
         // answer.
         return Snapshot_MakeError(SSTERR_EXISTS, 0);   /* stops the walk */
      }
      return Success();
   });
   return found;
}


void
SnapshotDiskTreePrint(SnapshotDiskNode *tree)
{
   // Uses the same column widths as PrintNodeFn; change them together.
   Warning("%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n", "Filename", "Snapshot",
           "child", "parent");
   SnapshotDiskTreeWalk(tree, PrintNodeFn, NULL);
}
