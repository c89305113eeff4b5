/* snapshotDeleteVM.cpp --
 *    Deleting a whole VM: its snapshots' state files, its suspended
 *    state, the disks in its directory, its logs, scripts and own files,
 *    and the directory itself when nothing else is left in it. A linked
 *    clone also leaves its parent's clone list.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "diskLib.h"
#include "file.h"
#include "fileLock.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

const char *const kProfilingFiles[] = {
   "gmon.kstats",   "gmon.kstats32",   "gmon.kstats64",
   "gmon.monitor",  "gmon.monitor32",  "gmon.monitor64",
   "gmon.perf",     "gmon.perf_kstats", "gmon.monitor32.0",
};

/* The path with every link resolved, or empty when it cannot be. */
std::string
RealPath(const char *path)
{
   char *real = realpath(path, NULL);
   std::string s = real != NULL ? real : "";
   free(real);
   return s;
}

std::string
DirectoryOf(const char *path)
{
   char *dir = NULL;
   File_GetPathName(path, &dir, NULL);
   std::string s = dir != NULL ? dir : "";
   free(dir);
   return s;
}

SnapshotError
Success()
{
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

} // namespace


void
SnapshotDeleteVMFile(SnapshotConfigInfo *info, const char *path)
{
   if (path == NULL) {
      return;
   }
   std::string full = info == NULL || path[0] == '/'
                         ? std::string(path)
                         : std::string(info->vmPath) + "/" + path;
   if (!File_Exists(full.c_str())) {
      return;
   }
   if (info != NULL && !File_IsInsideDirectory(info->vmPath, full.c_str())) {
      Warning("Not deleting file %s because it's outside %s.\n", full.c_str(),
              info->vmPath);
      return;
   }
   if (File_Unlink(full.c_str()) == 0) {
      Log("SNAPSHOT: Deleting file: `%s'\n", full.c_str());
   } else {
      Log("SNAPSHOT: Couldn't delete file `%s'.\n", full.c_str());
   }
}


namespace {

SnapshotError
RemoveCloneCB(SnapshotConfigNode *node, void *data)
{
   const char *clone = (const char *)data;
   if (SnapshotStringListRemove(&node->clones, clone)) {
      /* Stops the walk: the clone is found. */
      return Snapshot_MakeError(SSTERR_EXISTS, 0);
   }
   return Success();
}

} // namespace


void
SnapshotRemoveLinkedClone(const char *parentPath, const char *clonePath)
{
   SnapshotConfigInfo *parent = NULL;
   SnapshotError err = SnapshotConfigInfoGet(parentPath, SNAPSHOT_LOCK_SHARED,
                                             &parent);
   if (SNAPSHOT_SUCCEEDED(err) && parent->templateVM) {
      SnapshotConfigInfoFree(parent);
      return;
   }
   SnapshotConfigInfoFree(parent);
   parent = NULL;
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoGet(parentPath, SNAPSHOT_LOCK_EXCLUSIVE, &parent);
   }
   if (SNAPSHOT_FAILED(err)) {
      Warning("Couldn't open the parent virtual machine when deleting %s.  "
              "Error ignored, but the linked clone will still be listed in "
              "the snapshot.\n", parentPath);
      return;
   }
   err = SnapshotConfigNodeWalk(parent->root, RemoveCloneCB, (void *)clonePath);
   if (err.type == SSTERR_EXISTS) {
      SnapshotConfigInfoWrite(parent);
   } else {
      Warning("We couldn't find a refence to '%s' in the snapshots of '%s'.\n",
              clonePath, parentPath);
   }
   SnapshotConfigInfoFree(parent);
}


namespace {

SnapshotError
DeleteCheckpointCB(SnapshotConfigNode *node, void *data)
{
   SnapshotConfigInfo *info = (SnapshotConfigInfo *)data;
   char *checkpoint = NULL;

   if (node->filename != NULL &&
       SnapshotFindFile(info, node->filename, &checkpoint)) {
      char *memory = SnapshotGetMemoryFileName(checkpoint);
      SnapshotDeleteVMFile(info, checkpoint);
      SnapshotDeleteVMFile(info, memory);
      free(memory);
      free(checkpoint);
   }
   return Success();
}

SnapshotError
CheckDiskLockCB(SnapshotDiskNode *node, void *)
{
   if (node->fileName == NULL) {
      return Success();
   }
   if (FileLock_Lock(node->fileName, FALSE) != 1) {
      Log("Disk `%s' is locked, aborting deletion.\n", node->fileName);
      return Snapshot_MakeError(SSTERR_DISKLOCKED, 0);
   }
   FileLock_Unlock(node->fileName, FALSE);
   return Success();
}

SnapshotError
DeleteDiskCB(SnapshotDiskNode *node, void *data)
{
   SnapshotConfigInfo *info = (SnapshotConfigInfo *)data;

   if (node->fileName == NULL) {
      return Success();
   }
   std::string dir = RealPath(DirectoryOf(node->fileName).c_str());
   if (dir.empty() || dir != RealPath(info->vmPath)) {
      Warning("Not deleting disk %s because it's outside %s.\n",
              node->fileName, info->vmPath);
      return Success();
   }
   if (FileLock_Lock(node->fileName, FALSE) != 1) {
      Warning("Disk `%s' is locked, aborting deletion.\n", node->fileName);
      return Success();
   }
   if (DISKLIB_FAILED(DiskLib_Unlink(node->fileName, NULL))) {
      Warning("Couldn't delete disk `%s'.\n", node->fileName);
   }
   FileLock_Unlock(node->fileName, FALSE);
   return Success();
}

/* A read-only state is a snapshot's checkpoint (the source's, for a
 * clone): it goes with its snapshot, never with the VM resuming from it. */
void
DeleteSuspendedState(SnapshotConfigInfo *info)
{
   if (info->vmState != NULL && !info->vmStateReadOnly) {
      char *memory = SnapshotGetMemoryFileName(info->vmState);
      SnapshotDeleteVMFile(info, info->vmState);
      SnapshotDeleteVMFile(info, memory);
      free(memory);
   }
}

void
DeleteOwnFiles(SnapshotConfigInfo *info)
{
   Dictionary *dict = info->cfgDict.dict;

   for (const char *name : kProfilingFiles) {
      SnapshotDeleteVMFile(info, name);
   }
   char *log = SnapshotConfigGetString(&info->cfgDict, "halvex.log",
                                       "log.filename");
   SnapshotDeleteVMFile(info, log);
   free(log);
   for (int i = 0; i < 10; i++) {
      char *old = Str_Asprintf(NULL, "halvex-%d.log", i);
      ASSERT_MEM_ALLOC(old);
      SnapshotDeleteVMFile(info, old);
      free(old);
   }
   if (dict != NULL) {
      for (const char *key : {"anvaraFile", "extendedConfigFile"}) {
         char *name = Dict_GetString(dict, NULL, "%s", key);
         SnapshotDeleteVMFile(info, name);
         free(name);
      }
   }
}

Bool
IsScript(const char *name)
{
   const char *dot = strrchr(name, '.');
   return dot != NULL &&
          (strcasecmp(dot, ".xml") == 0 || strcasecmp(dot, ".hvac") == 0);
}

} // namespace


void
SnapshotDeleteScripts(SnapshotConfigInfo *info)
{
   char *dir = Str_Asprintf(NULL, "%s%c%s", info->vmPath, '/', "scripts");
   ASSERT_MEM_ALLOC(dir);
   char **names = NULL;
   int count = File_ListDirectory(dir, &names);
   for (int i = 0; i < count; i++) {
      if (IsScript(names[i])) {
         char *path = Str_Asprintf(NULL, "%s%c%s%c%s", info->vmPath, '/',
                                   "scripts", '/', names[i]);
         ASSERT_MEM_ALLOC(path);
         SnapshotDeleteVMFile(info, path);
         free(path);
      }
      free(names[i]);
   }
   free(names);
   if (!File_DeleteEmptyDirectory(dir)) {
      Warning("Couldn't remove directory `%s'.\n", dir);
   }
   free(dir);
}


SnapshotError
Snapshot_DeleteVM(const char *cfgPath, char **parentPath)
{
   if (cfgPath == NULL || parentPath == NULL || *parentPath != NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   char *full = File_FullPath(cfgPath);
   if (full == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }

   SnapshotError err = Success();
   int locked = FileLock_Lock(full, FALSE);
   if (locked != 1) {
      err = Snapshot_MakeError(locked == 0 ? SSTERR_LOCKED : SSTERR_NOPERM, 0);
      Log("SNAPSHOT:DeleteVM failed %d\n", err.type);
      free(full);
      return err;
   }

   SnapshotConfigInfo *info = NULL;
   SnapshotDiskNode *tree = NULL;
   err = SnapshotConfigInfoRead(full, SnapshotConfigUseProcessConfig(),
                                SNAPSHOT_LOCK_EXCLUSIVE, &info);
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoExpandVMState(info);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotConfigInfoExpandDisks(info, TRUE, NULL);
   }
   if (SNAPSHOT_SUCCEEDED(err) && info->templateVM) {
      err = Snapshot_MakeError(SSTERR_TEMPLATE, 0);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      SnapshotDiskTreeOptions opts = {FALSE, TRUE, TRUE, TRUE, NULL};
      err = SnapshotDiskTreeBuild(info, &opts, &tree);
   }
   if (SNAPSHOT_SUCCEEDED(err)) {
      err = SnapshotDiskTreeWalk(tree, CheckDiskLockCB, NULL);
   }

   if (SNAPSHOT_SUCCEEDED(err)) {
      /* From here on a file that cannot be deleted is only warned about. */
      if (info->cloneOf != NULL) {
         SnapshotRemoveLinkedClone(info->cloneOf->str, info->cfgFilename);
         *parentPath = SNAPSHOT_STRDUP(info->cloneOf->str);
      }
      SnapshotConfigNodeWalk(info->root, DeleteCheckpointCB, info);
      DeleteSuspendedState(info);
      SnapshotDiskTreeWalk(tree, DeleteDiskCB, info);
      DeleteOwnFiles(info);
      SnapshotDeleteScripts(info);
      SnapshotDeleteVMFile(info, info->nvramFile);

      std::string vmPath = info->vmPath;
      std::string hvsd = info->hvsdFilename;
      SnapshotDiskTreeFree(tree);
      tree = NULL;
      SnapshotConfigInfoFree(info);
      info = NULL;
      FileLock_Unlock(full, FALSE);
      for (const char *path : {hvsd.c_str(), (const char *)full}) {
         if (File_Exists(path) && !File_IsInsideDirectory(vmPath.c_str(), path)) {
            Warning("Not deleting file %s because it's outside %s.\n", path,
                    vmPath.c_str());
         } else {
            SnapshotDeleteVMFile(NULL, path);
         }
      }
      if (!File_DeleteEmptyDirectory(vmPath.c_str())) {
         Warning("Couldn't remove directory `%s'.\n", vmPath.c_str());
      }
      free(full);
      return Success();
   }

   SnapshotDiskTreeFree(tree);
   SnapshotConfigInfoFree(info);
   FileLock_Unlock(full, FALSE);
   free(full);
   Log("SNAPSHOT:DeleteVM failed %d\n", err.type);
   if (err.type == SSTERR_NOTFOUND) {
      err = Snapshot_MakeError(SSTERR_INCONSISTENT, 0);
   }
   return err;
}
