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
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskLibCreate.h"
#include "file.h"
#include "fileLock.h"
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

std::string
LastComponent(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string
DirectoryOf(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/* The paths of the new VM's files. Until the clone is complete each is
 * made as "<configuration name>~<its name>" beside it, so a stopped clone
 * leaves only names that are plainly its own, and the configuration goes
 * in last. */
struct ClonePaths {
   std::string dir;
   std::string cfgName;
   std::string cfg;
   std::string nvramName;
   std::string nvram;
   std::string hvsd;
   std::string object;   /* the API's object file, when the source has one */
   std::string prefix;

   std::string Staged(const std::string &path) const {
      return dir + "/" + prefix + LastComponent(path);
   }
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
   p.cfgName = base;
   SnapshotStripConfigExtension(base);
   p.dir = *dir == '\0' ? "." : dir;
   p.cfg = newPath;
   p.nvramName = std::string(base) + ".nvram";
   p.nvram = p.dir + "/" + p.nvramName;
   p.hvsd = p.dir + "/" + base + ".hvsd";
   p.prefix = p.cfgName + "~";
   free(dir);
   free(base);
   return p;
}

/* Whether the source has an object file of the management API (the
 * clone then gets one of its own, named as the API names it: the
 * configuration's name with its extension replaced by "hvxf"). */
bool
HasObjectFile(SnapshotConfigInfo *source)
{
   for (const char *key : {"extendedConfigFile", "anvaraFile"}) {
      char *value = SnapshotConfigGetString(&source->cfgDict, NULL, "%s", key);
      bool set = value != NULL && *value != '\0';
      free(value);
      if (set) {
         return true;
      }
   }
   return false;
}

std::string
ObjectName(const std::string &cfgName)
{
   size_t dot = cfgName.rfind('.');
   return (dot == std::string::npos ? cfgName : cfgName.substr(0, dot)) + ".hvxf";
}

bool
SameFile(const struct stat &a, const struct stat &b)
{
   return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* Removes the staged files of a clone under this name; with ownNames
 * also a file under its own name that is still one file with a staged
 * one (linked there while the clone was put in place), which is what a
 * stopped or failed clone leaves. A file of any other making stays. */
void
RemoveStaged(const ClonePaths &p, bool ownNames)
{
   char **names = NULL;
   int count = File_ListDirectory(p.dir.c_str(), &names);
   for (int i = 0; i < count; i++) {
      std::string name = names[i];
      free(names[i]);
      if (name.compare(0, p.prefix.size() + 1, "." + p.prefix) == 0) {
         /* A writer's temporary of a staged file. */
         unlink((p.dir + "/" + name).c_str());
         continue;
      }
      if (name.size() <= p.prefix.size() || name.compare(0, p.prefix.size(), p.prefix) != 0) {
         continue;
      }
      std::string staged = p.dir + "/" + name;
      std::string final = p.dir + "/" + name.substr(p.prefix.size());
      struct stat s, f;
      if (lstat(staged.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) {
         continue;
      }
      if (ownNames && lstat(final.c_str(), &f) == 0 && S_ISREG(f.st_mode) &&
          SameFile(s, f)) {
         Log("SNAPSHOT:SnapshotClone: removing `%s' of an unfinished clone.\n",
             final.c_str());
         unlink(final.c_str());
      }
      if (ownNames) {
         Log("SNAPSHOT:SnapshotClone: removing `%s' of an unfinished clone.\n",
             staged.c_str());
      }
      unlink(staged.c_str());
   }
   free(names);
}

SnapshotError
Refuse(const std::string &path)
{
   Log("SNAPSHOT:SnapshotClone: won't overwrite existing file `%s'.\n", path.c_str());
   return Snapshot_MakeError(SSTERR_NOPERM, 0);
}

SnapshotError
CheckDirectory(const ClonePaths &p)
{
   if (FileIO_Access(p.dir.c_str(), FILEIO_ACCESS_WRITE) != FILEIO_SUCCESS) {
      Log("SNAPSHOT:SnapshotClone: can't write to directory `%s':%d.\n",
          p.dir.c_str(), errno);
      return Snapshot_MakeError(SSTERR_NOPERM, 0);
   }
   return Success();
}

SnapshotError
CheckTargets(const ClonePaths &p)
{
   if (File_Exists(p.cfg.c_str())) {
      return Refuse(p.cfg);
   }
   /* No VM of this name: what a stopped clone left goes first. */
   RemoveStaged(p, true);
   for (const std::string *f : {&p.nvram, &p.hvsd, &p.object}) {
      if (!f->empty() && File_Exists(f->c_str())) {
         return Refuse(*f);
      }
   }
   return Success();
}

/* Gives a staged file its own name without replacing anything there: a
 * hard link, so that until the staged name goes both are one file. A
 * file system without links gets a rename after a check. */
SnapshotError
PublishFile(const std::string &staged, const std::string &final)
{
   if (link(staged.c_str(), final.c_str()) == 0) {
      return Success();
   }
   if (errno == EEXIST) {
      return Refuse(final);
   }
   if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
      Log("SNAPSHOT:SnapshotClone: couldn't put `%s' in place: %s.\n", final.c_str(),
          strerror(errno));
      return Snapshot_MakeError(SSTERR_NOPERM, 0);
   }
   if (File_Exists(final.c_str())) {
      return Refuse(final);
   }
   if (rename(staged.c_str(), final.c_str()) != 0) {
      Log("SNAPSHOT:SnapshotClone: couldn't put `%s' in place: %s.\n", final.c_str(),
          strerror(errno));
      return Snapshot_MakeError(SSTERR_NOPERM, 0);
   }
   return Success();
}

void
AddFile(void *data, const char *fileName, uint32, uint32)
{
   ((std::vector<std::string> *)data)->push_back(fileName);
}

/* A disk of one file is linked like the rest; one whose descriptor names
 * its extents is renamed by the disk library (renamed is then TRUE). */
SnapshotError
PublishDisk(const std::string &staged, const std::string &final, bool *renamed)
{
   std::vector<std::string> files;
   *renamed = false;
   DiskLibError derr = DiskLib_EnumerateFiles(staged.c_str(), NULL, AddFile, &files);
   if (DISKLIB_FAILED(derr)) {
      return DiskError(derr);
   }
   if (files.size() == 1 && LastComponent(files[0]) == LastComponent(staged)) {
      return PublishFile(staged, final);
   }
   if (File_Exists(final.c_str())) {
      return Refuse(final);
   }
   derr = DiskLib_Rename(staged.c_str(), final.c_str(), NULL);
   *renamed = DISKLIB_SUCCEEDED(derr);
   return DiskError(derr);
}

/* The clone's new disks under their own names; the record and its
 * sentinels name them so. */
SnapshotError
PublishDisks(SnapshotConfigInfo *clone, Bool linked, const ClonePaths &p,
             std::vector<std::string> *renamed)
{
   SnapshotConfigNode *cur = clone->currentState;
   for (int32 i = 0; i < cur->numDisks; i++) {
      SnapshotConfigDisk *disk = &cur->disks[i];
      std::string bare = disk->fileName != NULL ? LastComponent(disk->fileName) : "";
      if ((linked && disk->mode != SNAPSHOT_DISK_PERSISTENT) ||
          bare.compare(0, p.prefix.size(), p.prefix) != 0) {
         continue;
      }
      std::string own = bare.substr(p.prefix.size());
      std::string final = DirectoryOf(disk->fileName) + "/" + own;
      bool byRename = false;
      SnapshotError err = PublishDisk(disk->fileName, final, &byRename);
      if (SNAPSHOT_FAILED(err)) {
         return err;
      }
      if (byRename) {
         renamed->push_back(final);
      }
      if (linked) {
         SnapshotStringListRemove(&clone->sentinels, bare.c_str());
         SnapshotStringListPrepend(&clone->sentinels, own.c_str());
      }
      ReplaceString(&disk->fileName, SNAPSHOT_STRDUP(final.c_str()));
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
      std::string cfg, nvram;
   } staged = {p.Staged(p.cfg), p.Staged(p.nvram)};
   const struct {
      const char *from;
      const char *to;
   } copies[] = {
      {source->cfgFilename, staged.cfg.c_str()},
      {source->nvramFile, staged.nvram.c_str()},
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
      err = SnapshotWriteFile(p.Staged(p.nvram).c_str(), data.nvram, data.nvramLength);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotWriteFile(p.Staged(p.cfg).c_str(), data.cfg, data.cfgLength);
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
   /* The source's object file is not the clone's: the clone names none
    * until the management API has made its own, so deleting a half-made
    * clone never takes the source's. */
   SnapshotConfigSetString(NULL, &clone->cfgDict, NULL, "anvaraFile");
   SnapshotConfigSetString(NULL, &clone->cfgDict, NULL, "extendedConfigFile");
   if (SnapshotConfigGetBool(&clone->cfgDict, FALSE, "inVMTeam")) {
      SnapshotConfigSetBool(FALSE, &clone->cfgDict, FALSE, "inVMTeam");
   }
   return Success();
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
   std::vector<std::string> renamed;   /* disks not linked to a staged name */
   std::string listed;   /* the clone's entry in the source's clone list */

   if (HasObjectFile(source)) {
      p.object = p.dir + "/" + ObjectName(p.cfgName);
   }
   /* One clone at a time under a name: the next one clears what a
    * stopped one left. */
   int locked = -1;
   SnapshotError err = CheckDirectory(p);
   if (SNAPSHOT_SUCCEEDED(err)) {
      locked = FileLock_Lock(p.cfg.c_str(), FALSE);
      err = locked == 1 ? Success()
                        : Snapshot_MakeError(locked == 0 ? SSTERR_LOCKED : SSTERR_NOPERM, 0);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = CheckTargets(p);
   }
   if (SNAPSHOT_SUCCEEDED(err) && !linked) {
      err = CheckSpace(source, uid, newPath);
   }
   if (SNAPSHOT_FAILED(err)) {
      /* Refused before anything was made. */
      if (locked == 1) {
         FileLock_Unlock(p.cfg.c_str(), FALSE);
      }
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
      err = SnapshotConfigInfoRead(p.Staged(p.cfg).c_str(), FALSE,
                                   SNAPSHOT_LOCK_EXCLUSIVE, &clone);
      if (SNAPSHOT_FAILED(err)) {
         Log("SNAPSHOT:ConfigInfoRead failed\n");
      } else {
         clone->newDiskPrefix = SNAPSHOT_STRDUP(p.prefix.c_str());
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
         ReplaceString(&clone->fileSearchPath, SNAPSHOT_STRDUP("."));
      }
   } else if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotBranch(clone, TRUE);
      if (SNAPSHOT_FAILED(err)) {
         Log("SNAPSHOT:SnapshotBranch (for clone) failed\n");
      }
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = PublishDisks(clone, linked, p, &renamed);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoWrite(clone);
   }
   if (SNAPSHOT_SUCCEEDED(err) && linked && !source->templateVM) {
      /* The source lists the clone before the clone is in place: a stop
       * in between leaves an entry without a VM, never a clone whose
       * parent disks the source may delete. */
      std::string own = std::string(clone->vmPath) + "/" + p.cfgName;
      if (!SnapshotStringListContains(snapshot->clones, own.c_str())) {
         SnapshotStringListPrepend(&snapshot->clones, own.c_str());
         err = SnapshotConfigInfoWrite(source);
         if (SNAPSHOT_FAILED(err)) {
            SnapshotStringListRemove(&snapshot->clones, own.c_str());
         } else {
            listed = own;
         }
      }
   }

   /* The record's own name for its .hvsd, which its next reader uses. */
   std::string stagedHvsd = clone != NULL ? clone->hvsdFilename : p.Staged(p.hvsd);
   std::string hvsd = p.dir + "/" + LastComponent(stagedHvsd).substr(p.prefix.size());

   /* The new VM's lock goes before its files are put in place. */
   SnapshotConfigInfoFree(clone);
   free(checkpoint);
   if (SNAPSHOT_SUCCEEDED(err) && File_Exists(p.Staged(p.nvram).c_str())) {
      err = PublishFile(p.Staged(p.nvram), p.nvram);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = PublishFile(stagedHvsd, hvsd);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = PublishFile(p.Staged(p.cfg), p.cfg);
   }
   if (SNAPSHOT_FAILED(err)) {
      for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) {
         DiskLib_Unlink(it->c_str(), NULL);
      }
      if (!listed.empty() &&
          SnapshotStringListRemove(&snapshot->clones, listed.c_str())) {
         SnapshotConfigInfoWrite(source);
      }
      Log("SNAPSHOT:SnapshotClone failed %d\n", err.type);
   }
   /* Every staged name goes; after a failure so do the names linked to
    * them. */
   RemoveStaged(p, SNAPSHOT_FAILED(err));
   FileLock_Unlock(p.cfg.c_str(), FALSE);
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
