/* snapshotDelete.cpp --
 *    Deleting snapshots: the record goes from the configuration first,
 *    then its checkpoint and the disks nothing else builds on.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file.h"
#include "fileLock.h"
#include "log.h"
#include "snapshotInt.h"
#include "vm_assert.h"

namespace {

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

/* Whether the disk file lies directly in the VM's directory. */
Bool
InVMPath(SnapshotConfigInfo *info, const char *fileName)
{
   char *dir = NULL;
   File_GetPathName(fileName, &dir, NULL);
   Bool inside = dir != NULL && strcmp(dir, info->vmPath) == 0;
   free(dir);
   return inside;
}

/* A disk node that is a child disk: its parent is a disk, not the
 * tree's root. */
Bool
HasParentDisk(const SnapshotDiskNode *d)
{
   return d->parent != NULL && d->parent->fileName != NULL;
}

Bool
HasOneChild(const SnapshotDiskNode *d)
{
   return d->child != NULL && d->child->next == NULL;
}

} // namespace


SnapshotError
SnapshotCollectUnusedDisks(SnapshotConfigInfo *info, SnapshotConfigNode *node,
                           std::vector<std::string> *files)
{
   SnapshotDiskNode *tree = NULL;

   for (int32 i = 0; i < node->numDisks; i++) {
      node->disks[i].work = NULL;
   }
   SnapshotError err = SnapshotDiskTreeBuildDefault(info, &tree);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT: Unused disks of %s not deleted: %s.\n",
          SnapshotOrNull(node->filename), Snapshot_ErrorText(err));
      return err;
   }
   for (int32 i = 0; i < node->numDisks; i++) {
      SnapshotDiskNode *d = (SnapshotDiskNode *)node->disks[i].work;
      node->disks[i].work = NULL;
      if (d == NULL || d->child != NULL || d->snapshot != node ||
          !HasParentDisk(d)) {
         continue;
      }
      /* A disk outside the VM's directory stays, and so do its parents:
       * it still reads through them. */
      if (!InVMPath(info, d->fileName)) {
         continue;
      }
      files->push_back(d->fileName);
      for (SnapshotDiskNode *p = d->parent;
           p->fileName != NULL && p->snapshot == NULL && HasOneChild(p) &&
           HasParentDisk(p) && InVMPath(info, p->fileName);
           p = p->parent) {
         files->push_back(p->fileName);
      }
   }
   SnapshotDiskTreeFree(tree);
   return Success();
}


void
SnapshotDeleteDiskFiles(const std::vector<std::string> &files)
{
   for (const std::string &f : files) {
      Log("Deleting %s\n", f.c_str());
      DiskLib_Unlink(f.c_str(), NULL);
      DiskLibStopPoint("snapshot.disk.deleted");
   }
}


SnapshotError
SnapshotDeleteUnusedDisks(SnapshotConfigInfo *info, SnapshotConfigNode *node)
{
   std::vector<std::string> files;
   SnapshotError err = SnapshotCollectUnusedDisks(info, node, &files);
   SnapshotDeleteDiskFiles(files);
   return err;
}


namespace {

/* What deleting one snapshot removes once the configuration without it
 * is written. */
struct Doomed {
   SnapshotConfigNode *node = NULL;
   Bool removed = FALSE;       /* out of the tree: freed with the record */
   char *checkpoint = NULL;
   char *memFile = NULL;
   Bool locked = FALSE;
   std::vector<std::string> disks;
};


void
ReleaseDoomed(std::vector<Doomed> &doomed)
{
   for (Doomed &d : doomed) {
      if (d.locked) {
         FileLock_Unlock(d.memFile, FALSE);
      }
      if (d.removed) {
         SnapshotConfigNodeFree(d.node);
      }
      free(d.checkpoint);
      free(d.memFile);
   }
   doomed.clear();
}


/* Takes node out of the tree in memory and records what goes with it;
 * nothing is written. */
SnapshotError
Unlink(SnapshotConfigNode *node, SnapshotConfigInfo *info, Bool poweredOn,
       Doomed *d)
{
   SnapshotError err = Success();

   d->node = node;
   if (node->clones != NULL) {
      Warning("Deleting a snapshot with these depending clones:\n");
      for (SnapshotConfigList *c = node->clones; c != NULL; c = c->next) {
         Warning("%s\n", SnapshotOrNull(c->str));
      }
   }

   if (SnapshotFindFile(info, node->filename, &d->checkpoint)) {
      if (!poweredOn && info->vmState != NULL &&
          File_IsSameFile(info->vmState, d->checkpoint)) {
         /* The current state resumes from it: the file is its own now. */
         info->vmStateReadOnly = FALSE;
         free(d->checkpoint);
         d->checkpoint = NULL;
      } else {
         d->memFile = SnapshotGetMemoryFileName(d->checkpoint);
         int res = FileLock_Lock(d->memFile, FALSE);
         if (res == 0) {
            err = Snapshot_MakeError(SSTERR_LOCKED, 0);
         } else {
            d->locked = res > 0;
            char *dir = NULL;
            File_GetPathName(d->checkpoint, &dir, NULL);
            if (FileIO_Access(dir, FILEIO_ACCESS_WRITE) != FILEIO_SUCCESS) {
               err = Snapshot_MakeError(SSTERR_NOPERM, 0);
            }
            free(dir);
         }
      }
   }

   /* Disks of a snapshot with linked clones stay: the clones read
    * through them. */
   if (SNAPSHOT_SUCCEEDED(err) && node->child == NULL &&
       node != info->currentSnapshot && node->clones == NULL) {
      SnapshotCollectUnusedDisks(info, node, &d->disks);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      if (node == info->currentSnapshot) {
         info->currentSnapshot = node->parent;
      }
      SnapshotConfigNodeRemove(node);
      d->removed = TRUE;
   }
   return err;
}

} // namespace


/*
 * The configuration without the snapshots (a snapshot and its children
 * go as one) is written once, before any of their files is removed: a
 * deletion stopped anywhere leaves the old tree or the new one, and at
 * most files nothing names.
 */
SnapshotError
SnapshotDeleteNodes(const std::vector<SnapshotConfigNode *> &nodes,
                    SnapshotConfigInfo *info, Bool poweredOn)
{
   SnapshotError err = Success();
   std::vector<Doomed> doomed;

   for (SnapshotConfigNode *node : nodes) {
      doomed.emplace_back();
      err = Unlink(node, info, poweredOn, &doomed.back());
      if (SNAPSHOT_FAILED(err)) {
         break;
      }
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoWrite(info);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      DiskLibStopPoint("snapshot.delete.configWritten");
      for (Doomed &d : doomed) {
         if (d.checkpoint != NULL && SnapshotMayChange(info, d.checkpoint)) {
            if (File_Unlink(d.checkpoint) != 0) {
               Log("SNAPSHOT: Failed to delete %s\n", d.checkpoint);
               err = Snapshot_MakeError(SSTERR_NOPERM, 0);
            }
            DiskLibStopPoint("snapshot.delete.checkpointDeleted");
            if (SnapshotMayChange(info, d.memFile) &&
                File_UnlinkIfExists(d.memFile) != 0) {
               Log("SNAPSHOT:Failed to delete mainMem file %s\n", d.memFile);
            }
         }
         SnapshotDeleteDiskFiles(d.disks);
      }
   }
   ReleaseDoomed(doomed);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotDelete failed %d\n", err.type);
   }
   return err;
}


SnapshotError
SnapshotDelete(SnapshotConfigNode *node, SnapshotConfigInfo *info,
               Bool poweredOn)
{
   return SnapshotDeleteNodes({node}, info, poweredOn);
}


SnapshotError
Snapshot_Delete(const char *cfgPath, const int32 *uids, int32 count,
                Bool removeChildren, Bool poweredOn)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || uids == NULL || count <= 0) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err) && info->templateVM) {
      err = Snapshot_MakeError(SSTERR_TEMPLATE, 0);
   }
   for (int32 i = 0; i < count && SNAPSHOT_SUCCEEDED(err); i++) {
      SnapshotConfigNode *node = uids[i] == 0 ? NULL
                                              : SnapshotConfigNodeFind(info->root, uids[i]);
      if (uids[i] == 0) {
         err = Snapshot_MakeError(SSTERR_INVAL, 0);
      } else if (node == NULL || node == info->root) {
         err = Snapshot_MakeError(SSTERR_NOTFOUND, 0);
      }
   }
   for (int32 i = 0; i < count && SNAPSHOT_SUCCEEDED(err); i++) {
      SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, uids[i]);
      if (node == NULL || node == info->root) {
         continue;   /* went with an earlier entry's children */
      }
      std::vector<SnapshotConfigNode *> nodes;
      if (removeChildren) {
         SnapshotWalkChain(node->child, [&](SnapshotConfigNode *n) {
            nodes.push_back(n);
            return Success();
         });
         /* Children before their parents, so each goes as a leaf with its
          * disks. */
         std::reverse(nodes.begin(), nodes.end());
      }
      nodes.push_back(node);
      err = SnapshotDeleteNodes(nodes, info, poweredOn);
   }
   SnapshotConfigInfoFree(info);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:Delete failed %d\n", err.type);
   }
   return err;
}
