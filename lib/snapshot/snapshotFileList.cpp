/* snapshotFileList.cpp --
 *    The existing files of one kind that belong to a VM: its NVRAM file
 *    and .hvsd, its log files, its suspended state, and the files of one
 *    snapshot.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

/* Older log copies are looked for up to this many, whatever the
 * configuration asks. */
const int32 kMaxKeptLogs = 10000;

// Collects the paths of one kind of VM file into a string list with its count. Each public
// function hands ListFiles a collector, which runs while the VM's record is held under a shared
// lock and adds paths to this struct. The caller's outputs are set only after the collector
// succeeds; otherwise the partial list is freed. Paths are prepended, so a list comes out in the
// reverse of the order in which the collectors add.
struct FileList {
   SnapshotConfigList *list = NULL;
   int32 count = 0;

   void Add(const char *path) {
      SnapshotStringListPrepend(&list, path);
      count++;
   }
   void AddIfExists(const char *path) {
      if (path != NULL && File_Exists(path)) {
         Add(path);
      }
   }
};

// A collector may fail after adding paths, as ListFiles discards them; arg is whatever the public
// function passed along.
typedef SnapshotError (*ListFunc)(SnapshotConfigInfo *info, void *arg,
                                  FileList *files);

SnapshotError
ListFiles(const char *cfgPath, SnapshotConfigList **files, int32 *count,
          ListFunc fn, void *arg)
{
   if (cfgPath == NULL || files == NULL || count == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoGet(cfgPath, SNAPSHOT_LOCK_SHARED, &info);
   if (SNAPSHOT_FAILED(err)) {
      return err;
   }
   FileList found;
   err = fn(info, arg, &found);
   // Freed before the result is looked at, so the lock is released on success and failure alike.
   SnapshotConfigInfoFree(info);
   if (SNAPSHOT_FAILED(err)) {
      SnapshotStringListFree(found.list);
      return err;
   }
   *files = found.list;
   *count = found.count;
   return err;
}

SnapshotError
ConfigFiles(SnapshotConfigInfo *info, void *, FileList *files)
{
   files->AddIfExists(info->nvramFile);
   files->AddIfExists(info->hvsdFilename);
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

SnapshotError
LogFiles(SnapshotConfigInfo *info, void *, FileList *files)
{
   // With a non-empty default the getter gives a string and not NULL, so name[0] can be read.
   char *name = SnapshotConfigGetString(&info->cfgDict, "halvex.log",
                                        "log.filename");
   std::string path = name[0] == '/' ? name
                                     : std::string(info->vmPath) + "/" + name;
   free(name);
   files->AddIfExists(path.c_str());

   int32 keep = SnapshotConfigGetInt(&info->cfgDict, 3, "log.keepold");
   // Bounds the loop below whatever the file says: -1 becomes 0 and 20000 becomes 10000.
   keep = keep < 0 ? 0 : keep > kMaxKeptLogs ? kMaxKeptLogs : keep;

   /* The extension starts at the last '.' of the file name itself. */
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');
   std::string stem = path;
   std::string ext;
   // A dot before the last slash belongs to a directory: in "/vms/a.b/log" the dot is at 6 and the
   // slash at 8, so the whole path is the stem.
   if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      stem = path.substr(0, dot);
      ext = path.substr(dot + 1);
   }
   // With the defaults this tries halvex-0.log, halvex-1.log and halvex-2.log. A gap in the
   // numbers does not end the search.
   for (int32 i = 0; i < keep; i++) {
      char *old = Str_Asprintf(NULL, "%s-%d.%s", stem.c_str(), i, ext.c_str());
      ASSERT_MEM_ALLOC(old);
      files->AddIfExists(old);
      free(old);
   }
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

SnapshotError
SuspendFiles(SnapshotConfigInfo *info, void *, FileList *files)
{
   // A VM that is not suspended is no error: the list is empty and the count 0.
   if (info->vmState == NULL || !File_Exists(info->vmState)) {
      return Snapshot_MakeError(SSTERR_SUCCESS, 0);
   }
   char *memory = SnapshotGetMemoryFileName(info->vmState);
   // The state is listed only as a pair. If the memory file is absent, nothing is added and the
   // result is NOTFOUND.
   Bool both = memory != NULL && File_Exists(memory);
   if (both) {
      files->Add(info->vmState);
      files->Add(memory);
   }
   free(memory);
   return Snapshot_MakeError(both ? SSTERR_SUCCESS : SSTERR_NOTFOUND, 0);
}

SnapshotError
SnapshotFiles(SnapshotConfigInfo *info, void *arg, FileList *files)
{
   // arg points to the uid parameter of Snapshot_GetSnapshotFiles, which outlives this call.
   SnapshotConfigNode *node = SnapshotConfigNodeFind(info->root, *(int32 *)arg);
   char *checkpoint = NULL;

   // The root has no checkpoint file, so asking for its uid gives NOTFOUND like an unknown uid.
   if (node == NULL || node->filename == NULL ||
       !SnapshotFindFile(info, node->filename, &checkpoint)) {
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   files->Add(checkpoint);
   char *memory = SnapshotGetMemoryFileName(checkpoint);
   free(checkpoint);
   if (memory == NULL) {
      return Snapshot_MakeError(SSTERR_INVAL, 0);
   }
   // Unlike in SuspendFiles, an absent memory file is accepted: the checkpoint of a powered-off VM
   // stands without one.
   files->AddIfExists(memory);
   free(memory);
   for (int32 i = 0; i < node->numDisks; i++) {
      if (node->disks[i].fileName != NULL) {
         // Disk names go in as recorded, without a test that the file exists.
         files->Add(node->disks[i].fileName);
      }
   }
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}

} // namespace


SnapshotError
Snapshot_GetConfigFiles(const char *cfgPath, SnapshotConfigList **files,
                        int32 *count)
{
   return ListFiles(cfgPath, files, count, ConfigFiles, NULL);
}


SnapshotError
Snapshot_GetLogFiles(const char *cfgPath, SnapshotConfigList **files,
                     int32 *count)
{
   return ListFiles(cfgPath, files, count, LogFiles, NULL);
}


SnapshotError
Snapshot_GetSuspendFiles(const char *cfgPath, SnapshotConfigList **files,
                         int32 *count)
{
   return ListFiles(cfgPath, files, count, SuspendFiles, NULL);
}


SnapshotError
Snapshot_GetSnapshotFiles(const char *cfgPath, int32 uid,
                          SnapshotConfigList **files, int32 *count)
{
   return ListFiles(cfgPath, files, count, SnapshotFiles, &uid);
}
