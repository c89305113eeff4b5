/* snapshotClone.cpp --
 *    Cloning a virtual machine from its current state or a snapshot: a
 *    full clone copies every disk into the new VM's directory, a linked
 *    clone gets child disks of the source's disks and is recorded in the
 *    snapshot's clone list.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "diskLibCreate.h"
#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

SnapshotSpaceForCloneFunc spaceForCloneFunc;
SnapshotDiskCloneFunc diskCloneFunc;
int64 (*freeSpaceQuery)(const char *path);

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

/* The disk library's clone estimate and copy; tests put their own in. */
DiskLibError
SpaceForClone(DiskHandle *handle, uint64 *bytes)
{
   *bytes = 0;
   return spaceForCloneFunc != NULL ? spaceForCloneFunc(handle, bytes)
                                    : DiskLib_GetSpaceNeededForClone(handle,
                                                                     bytes);
}

DiskLibError
CloneDiskData(DiskHandle *source, DiskLibCreateParam *param,
              SnapshotProgressInfo *progress)
{
   return diskCloneFunc != NULL
             ? diskCloneFunc(source, param, SnapshotProgress, progress)
             : DiskLib_Clone(source, param, SnapshotProgress, progress);
}

int64
FreeSpace(const char *path)
{
   return freeSpaceQuery != NULL ? freeSpaceQuery(path)
                                 : File_GetFreeSpace(path);
}

void
ReplaceString(char **field, char *value)
{
   free(*field);
   *field = value;
}

/* The paths of the new VM's files. */
struct ClonePaths {
   std::string dir;
   std::string cfg;
   std::string nvramName;
   std::string nvram;
   std::string hvsd;
};

ClonePaths
MakeClonePaths(const char *newPath)
{
   ClonePaths p;
   char *dir = NULL;
   char *base = NULL;

   File_GetPathName(newPath, &dir, &base);
   ASSERT_MEM_ALLOC(dir);
   ASSERT_MEM_ALLOC(base);
   SnapshotStripConfigExtension(base);
   p.dir = *dir == '\0' ? "." : dir;
   p.cfg = newPath;
   p.nvramName = std::string(base) + ".nvram";
   p.nvram = p.dir + "/" + p.nvramName;
   p.hvsd = p.dir + "/" + base + ".hvsd";
   free(dir);
   free(base);
   return p;
}

SnapshotError
CheckTargets(const ClonePaths &p)
{
   if (FileIO_Access(p.dir.c_str(), FILEIO_ACCESS_WRITE) != FILEIO_SUCCESS) {
      Log("SNAPSHOT:SnapshotClone: can't write to directory `%s':%d.\n",
          p.dir.c_str(), errno);
      return Snapshot_MakeError(SSTERR_NOPERM, 0);
   }
   for (const std::string *f : {&p.cfg, &p.nvram, &p.hvsd}) {
      if (File_Exists(f->c_str())) {
         Log("SNAPSHOT:SnapshotClone: won't overwrite existing file `%s'.\n",
             f->c_str());
         return Snapshot_MakeError(SSTERR_NOPERM, 0);
      }
   }
   return Success();
}

SnapshotError
CheckSpace(SnapshotConfigInfo *source, int32 uid, const char *newPath)
{
   SnapshotConfigNode *node = uid == 0 ? source->currentState
                                       : SnapshotConfigNodeFind(source->root, uid);
   if (node == NULL || (uid != 0 && node == source->root)) {
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   uint64 sum = 0;
   for (int32 i = 0; i < node->numDisks; i++) {
      uint64 bytes = 0;
      SnapshotError err = SnapshotGetSpaceNeededForDisk(&node->disks[i], &bytes);
      if (SNAPSHOT_FAILED(err)) {
         return err;
      }
      sum += bytes;
   }
   int64 avail = FreeSpace(newPath);
   if (avail == -1) {
      return Snapshot_MakeError(SSTERR_NOTPATH, 0);
   }
   if (sum > (uint64)avail) {
      return DiskError(DiskLib_MakeError(DISKLIBERR_NOSPACE,
                                         (uint32)((sum + 65535) / 65536)));
   }
   return Success();
}

SnapshotError
CopyFiles(SnapshotConfigInfo *source, const ClonePaths &p)
{
   const struct {
      const char *from;
      const char *to;
   } copies[] = {
      {source->cfgFilename, p.cfg.c_str()},
      {source->nvramFile, p.nvram.c_str()},
   };
   for (const auto &c : copies) {
      if (c.from == NULL || (c.from == source->nvramFile && !File_Exists(c.from))) {
         continue;
      }
      if (!File_CopyFromNameToName(c.from, c.to, FILE_CREATE_CANCEL)) {
         Log("SNAPSHOT:SnapshotClone: couldn't copy `%s' to `%s'.\n", c.from,
             c.to);
         return Snapshot_MakeError(SSTERR_NOPERM, 0);
      }
   }
   return Success();
}

SnapshotError
ExtractSnapshot(SnapshotConfigInfo *source, SnapshotConfigNode *node,
                const ClonePaths &p, char **checkpoint)
{
   SnapshotConfigData data = {NULL, 0, NULL, SNAPSHOT_NO_FILE};

   if (!SnapshotFindFile(source, node->filename, checkpoint)) {
      Log("SNAPSHOT:SnapshotClone: can't find `%s'.\n", node->filename);
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   SnapshotError err = SnapshotDumpConfigData(NULL, *checkpoint, &data, FALSE);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotWriteFile(p.nvram.c_str(), data.nvram, data.nvramLength);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotWriteFile(p.cfg.c_str(), data.cfg, data.cfgLength);
   }
   free(data.cfg);
   free(data.nvram);
   return err;
}

/* The new record as a clone of source: its own names, the source's
 * search path behind its own directory, the clone lists and the disks
 * of the snapshot. */
SnapshotError
SetUpClone(SnapshotConfigInfo *source, SnapshotConfigNode *snapshot,
           const char *checkpoint, Bool linked, const ClonePaths &p,
           const char *displayName, SnapshotConfigInfo *clone)
{
   ReplaceString(&clone->nvram, SNAPSHOT_STRDUP(p.nvramName.c_str()));
   ReplaceString(&clone->workingDir, NULL);
   char *abs = SnapshotAbsoluteSearchPath(source->fileSearchPath, source->vmPath);
   ReplaceString(&clone->fileSearchPath, SnapshotSearchPathPrepend(abs, "."));
   free(abs);
   if (displayName != NULL) {
      ReplaceString(&clone->displayName, SNAPSHOT_STRDUP(displayName));
   }
   clone->templateVM = FALSE;

   if (linked) {
      SnapshotStringListPrepend(&clone->cloneOf, source->cfgFilename);
   } else {
      SnapshotStringListFree(clone->cloneOf);
      clone->cloneOf = NULL;
   }

   if (snapshot != NULL && snapshot->type != 0) {
      ReplaceString(&clone->vmState, SNAPSHOT_STRDUP(checkpoint));
      clone->vmStateReadOnly = TRUE;
   } else {
      ReplaceString(&clone->vmState, NULL);
   }

   if (snapshot != NULL) {
      SnapshotConfigNode *cur = clone->currentState;
      for (int32 i = 0; i < cur->numDisks; i++) {
         for (int32 j = 0; j < snapshot->numDisks; j++) {
            if (cur->disks[i].node != NULL && snapshot->disks[j].node != NULL &&
                snapshot->disks[j].fileName != NULL &&
                strcasecmp(cur->disks[i].node, snapshot->disks[j].node) == 0) {
               ReplaceString(&cur->disks[i].fileName,
                             SNAPSHOT_STRDUP(snapshot->disks[j].fileName));
            }
         }
      }
   }

   SnapshotError err = SnapshotConfigInfoExpand(clone);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoExpand failed\n");
      return err;
   }
   err = SnapshotConfigCopySettings(source, clone);
   if (SNAPSHOT_FAILED(err)) {
      return err;
   }
   SnapshotConfigSetString("", &clone->cfgDict, NULL, "uuid.bios");
   if (SnapshotConfigGetBool(&clone->cfgDict, FALSE, "inVMTeam")) {
      SnapshotConfigSetBool(FALSE, &clone->cfgDict, FALSE, "inVMTeam");
   }
   return Success();
}

/* The disk files the clone made (every current disk after a full clone,
 * the persistent ones after a branch). */
std::vector<std::string>
ClonedDisks(SnapshotConfigInfo *clone, Bool linked)
{
   std::vector<std::string> disks;
   SnapshotConfigNode *cur = clone->currentState;

   for (int32 i = 0; i < cur->numDisks; i++) {
      if (cur->disks[i].fileName != NULL &&
          (!linked || cur->disks[i].mode == SNAPSHOT_DISK_PERSISTENT)) {
         disks.push_back(cur->disks[i].fileName);
      }
   }
   return disks;
}

} // namespace


void
SnapshotSetSpaceForCloneFunc(SnapshotSpaceForCloneFunc fn)
{
   spaceForCloneFunc = fn;
}


void
SnapshotSetDiskCloneFunc(SnapshotDiskCloneFunc fn)
{
   diskCloneFunc = fn;
}


void
SnapshotSetFreeSpaceQuery(int64 (*query)(const char *path))
{
   freeSpaceQuery = query;
}


SnapshotError
SnapshotGetSpaceNeededForDisk(SnapshotConfigDisk *disk, uint64 *bytes)
{
   DiskHandle *handle = NULL;
   DiskLibError derr = DiskLib_Open(disk->fileName,
                                    DISKLIB_FLAG_OPEN_CHAIN | DISKLIB_FLAG_READ_ONLY |
                                    DISKLIB_FLAG_LOCK | DISKLIB_FLAG_BUFFERED,
                                    NULL, &handle);
   *bytes = 0;
   if (DISKLIB_FAILED(derr)) {
      Log("SNAPSHOT: Failed to open disk '%s': %s (%d).\n", disk->fileName,
          DiskLib_ErrorText(derr), derr);
   } else {
      derr = SpaceForClone(handle, bytes);
      if (DISKLIB_FAILED(derr)) {
         Log("SNAPSHOT: Failed to get clonedSize for '%s': %s (%d).",
             disk->fileName, DiskLib_ErrorText(derr), derr);
      }
      DiskLib_Close(handle);
   }
   if (DISKLIB_FAILED(derr)) {
      Log("SNAPSHOT:SnapshotGetSpaceNeededForDisk failed: %s.\n",
          DiskLib_ErrorText(derr));
   }
   return DiskError(derr);
}


SnapshotError
SnapshotCloneDisk(SnapshotConfigInfo *info, SnapshotConfigDisk *disk,
                  SnapshotProgressInfo *progress)
{
   DiskHandle *handle = NULL;
   DiskLibError derr = DiskLib_Open(disk->fileName,
                                    DISKLIB_FLAG_OPEN_CHAIN | DISKLIB_FLAG_READ_ONLY |
                                    DISKLIB_FLAG_LOCK,
                                    NULL, &handle);
   if (DISKLIB_FAILED(derr)) {
      Log("SNAPSHOT: Failed to open disk '%s': %s (%d).\n", disk->fileName,
          DiskLib_ErrorText(derr), derr);
      Log("SNAPSHOT:SnapshotCloneDisk failed: %s.\n", DiskLib_ErrorText(derr));
      return DiskError(derr);
   }

   SnapshotError err = Success();
   char *name = SnapshotNewDiskName(info, disk, handle, TRUE);
   if (name == NULL) {
      err = Snapshot_MakeError(SSTERR_NAMETOOLONG, 0);
   } else {
      DiskLibCreateParam param;
      derr = SnapshotCloneCreateParam(handle, name, &param);
      if (DISKLIB_FAILED(derr)) {
         Log("SNAPSHOT: Failed to get createParam for '%s': %s (%d).", name,
             DiskLib_ErrorText(derr), derr);
      } else {
         param.encryption = DiskLib_GetCipher(handle) != NULL
                               ? DiskLib_AllocEncryptionParams(FALSE) : NULL;
         derr = CloneDiskData(handle, &param, progress);
         DiskLib_FreeEncryptionParams(param.encryption);
         if (DISKLIB_FAILED(derr) && File_Exists(name)) {
            DiskLib_Unlink(name, NULL);
         }
      }
      err = DiskError(derr);
      if (SNAPSHOT_SUCCEEDED(err)) {
         free(disk->fileName);
         disk->fileName = name;
         name = NULL;
      }
      free(name);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:SnapshotCloneDisk failed: %s.\n",
          err.type == SSTERR_DISKLIB ? DiskLib_ErrorText(err.detail)
                                     : Snapshot_ErrorText(err));
   }
   DiskLib_Close(handle);
   return err;
}


SnapshotError
SnapshotCloneDisks(SnapshotConfigInfo *info, SnapshotProgressInfo *progress)
{
   SnapshotConfigNode *cur = info->currentState;
   SnapshotError err = Success();
   int32 i;

   progress->count = cur->numDisks;
   for (i = 0; i < cur->numDisks; i++) {
      progress->index = i;
      err = SnapshotCloneDisk(info, &cur->disks[i], progress);
      if (SNAPSHOT_FAILED(err)) {
         break;
      }
   }
   if (SNAPSHOT_FAILED(err)) {
      while (i-- > 0) {
         DiskLib_Unlink(cur->disks[i].fileName, NULL);
      }
      Log("SNAPSHOT:SnapshotCloneDisks failed %d\n", err.type);
   }
   return err;
}


SnapshotError
SnapshotClone(SnapshotConfigInfo *source, int32 uid, Bool linked,
              const char *newPath, const char *displayName,
              SnapshotProgressFunc progressFunc, void *progressData)
{
   ClonePaths p = MakeClonePaths(newPath);
   SnapshotConfigInfo *clone = NULL;
   SnapshotConfigNode *snapshot = NULL;
   char *checkpoint = NULL;
   std::vector<std::string> disks;

   SnapshotError err = CheckTargets(p);
   if (SNAPSHOT_SUCCEEDED(err) && !linked) {
      err = CheckSpace(source, uid, newPath);
   }
   if (SNAPSHOT_FAILED(err)) {
      /* Refused before anything was made. */
      Log("SNAPSHOT:SnapshotClone failed %d\n", err.type);
      return err;
   }

   if (uid == 0) {
      err = CopyFiles(source, p);
   } else {
      snapshot = SnapshotConfigNodeFind(source->root, uid);
      err = snapshot == NULL || snapshot == source->root
               ? Snapshot_MakeError(SSTERR_NOTFOUND, 0)
               : ExtractSnapshot(source, snapshot, p, &checkpoint);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoRead(p.cfg.c_str(), FALSE, SNAPSHOT_LOCK_EXCLUSIVE,
                                   &clone);
      if (SNAPSHOT_FAILED(err)) {
         Log("SNAPSHOT:ConfigInfoRead failed\n");
      }
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SetUpClone(source, snapshot, checkpoint, linked, p, displayName, clone);
   }

   if (SNAPSHOT_SUCCEEDED(err) && !linked) {
      SnapshotProgressInfo progress = {progressFunc, progressData, 0, 0};
      err = SnapshotCloneDisks(clone, &progress);
      if (SNAPSHOT_FAILED(err)) {
         Log("SNAPSHOT:SnapshotCloneDisks failed\n");
      } else {
         disks = ClonedDisks(clone, FALSE);
         ReplaceString(&clone->fileSearchPath, SNAPSHOT_STRDUP("."));
         err = SnapshotConfigInfoWrite(clone);
      }
   } else if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotBranch(clone, TRUE);
      if (SNAPSHOT_FAILED(err)) {
         Log("SNAPSHOT:SnapshotBranch (for clone) failed\n");
      } else {
         disks = ClonedDisks(clone, TRUE);
         /* The source is written last, so a failed clone leaves no entry
          * in its clone list. */
         err = SnapshotConfigInfoWrite(clone);
         if (SNAPSHOT_SUCCEEDED(err) && !source->templateVM) {
            SnapshotStringListPrepend(&snapshot->clones, clone->cfgFilename);
            err = SnapshotConfigInfoWrite(source);
            if (SNAPSHOT_FAILED(err)) {
               SnapshotStringListRemove(&snapshot->clones, clone->cfgFilename);
            }
         }
      }
   }

   /* The new VM's lock goes before its files do. */
   SnapshotConfigInfoFree(clone);
   free(checkpoint);
   if (SNAPSHOT_FAILED(err)) {
      for (auto it = disks.rbegin(); it != disks.rend(); ++it) {
         DiskLib_Unlink(it->c_str(), NULL);
      }
      File_UnlinkIfExists(p.nvram.c_str());
      File_UnlinkIfExists(p.hvsd.c_str());
      File_UnlinkIfExists(p.cfg.c_str());
      Log("SNAPSHOT:SnapshotClone failed %d\n", err.type);
   }
   return err;
}


SnapshotError
Snapshot_Clone(const char *cfgPath, int32 uid, Bool linked, const char *newPath,
               const char *displayName, SnapshotProgressFunc progressFunc,
               void *progressData)
{
   SnapshotConfigInfo *source = NULL;
   SnapshotError err;

   if (cfgPath == NULL || (linked && uid == 0) || newPath == NULL ||
       progressFunc == NULL) {
      err = Snapshot_MakeError(SSTERR_INVAL, 0);
   } else {
      err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_SHARED, &source);
   }
   if (SNAPSHOT_SUCCEEDED(err) && source->templateVM && uid == 0) {
      err = Snapshot_MakeError(SSTERR_TEMPLATE, 0);
   }
   if (SNAPSHOT_SUCCEEDED(err) && !source->templateVM && (uid == 0 || linked)) {
      /* The current state must not change under the copy, and a linked
       * clone enters the source's clone list. */
      SnapshotConfigInfoFree(source);
      source = NULL;
      err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_EXCLUSIVE, &source);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotClone(source, uid, linked, newPath, displayName,
                          progressFunc, progressData);
   }
   SnapshotConfigInfoFree(source);
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT:Snapshot_Clone failed %d\n", err.type);
   }
   return err;
}
