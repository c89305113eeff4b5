/* vmhsVmDelete.cpp --
 *    The deleteVM command: a VM of configuration version 8 or later goes
 *    with every snapshot's files through the snapshot library (and the
 *    source VM of a linked clone gets its tree published again); an
 *    older one goes file by file from the lists of its files.
 */
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictionary.h"
#include "file.h"
#include "fileLock.h"
#include "log.h"
#include "msg.h"
#include "snapshot.h"
#include "undopoint.h"
#include "vmdbError.h"
#include "vmhsCmd.h"
#include "vmhsDisk.h"
#include "vmhsFileList.h"
#include "vmhsInt.h"
#include "vmhsUtil.h"

namespace {

const char kCfgVal[] = "vmx/cfgState/val/";

/* The path with every link resolved, or empty. */
std::string
RealPath(const std::string &path)
{
   char *real = realpath(path.c_str(), NULL);
   std::string s = real != NULL ? real : "";
   free(real);
   return s;
}

std::string
DirOf(const std::string &path)
{
   char *dir = NULL;
   File_GetPathName(path.c_str(), &dir, NULL);
   std::string s = dir != NULL ? dir : "";
   free(dir);
   return s;
}

/* Whether the name path (its directory's links resolved, the name's own
 * not) lies in root or below it. */
bool
LiesIn(const std::string &path, const std::string &root)
{
   std::string dir = RealPath(DirOf(path).empty() ? "." : DirOf(path));
   std::string top = RealPath(root);
   return !dir.empty() && !top.empty() &&
          (dir == top || dir.compare(0, top.size() + 1, top + "/") == 0);
}

/* Deletes a file a VM's settings or names lead to: only in the VM's
 * directory or below it, and only the name itself, so a link never
 * takes its target along. A missing name or a directory is left alone;
 * a file elsewhere is kept and said so. */
void
DeleteSideFile(const std::string &path, const std::string &vmDir)
{
   struct stat st;
   if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      return;
   }
   if (!LiesIn(path, vmDir)) {
      Warning("VMHS: Keeping file %s: it lies outside the virtual "
              "machine's directory %s\n", path.c_str(), vmDir.c_str());
      return;
   }
   Log("VMHS: Deleting file: %s\n", path.c_str());
   if (unlink(path.c_str()) != 0) {
      Warning("VMHS: Couldnt delete file: %s\n", path.c_str());
   }
}

/* Whether a disk (or redo log) the configuration names is the VM's
 * own: its name in the VM's directory or below and, links resolved,
 * the file too. Any other is kept, whatever the configuration's
 * version, so a VM cannot take another's disks or a host file along. */
bool
IsOwnDisk(const std::string &path, const std::string &vmDir)
{
   if (LiesIn(path, vmDir) &&
       (!File_Exists(path.c_str()) ||
        File_IsInsideDirectory(vmDir.c_str(), path.c_str()))) {
      return true;
   }
   Warning("VMHS: Keeping disk %s: it lies outside the virtual machine's "
           "directory %s\n", path.c_str(), vmDir.c_str());
   return false;
}

bool
IsEmptyDirectory(const std::string &dir)
{
   DIR *d = opendir(dir.c_str());
   if (d == NULL) {
      return false;
   }
   bool empty = true;
   for (struct dirent *e; empty && (e = readdir(d)) != NULL;) {
      empty = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
   }
   closedir(d);
   return empty;
}

/* Removes the lock files in dir that a process killed while it held
 * them left: the lock library's own lock and unlock of each locked name
 * drops the entries of processes of this host that are gone, and keeps
 * a lock a live process or another host holds. */
void
RemoveStaleLocks(const std::string &dir)
{
   static const char *const kSuffixes[] = {".WRITELOCK", ".READLOCK",
                                           ".MULTILOCK"};
   std::vector<std::string> locked;
   DIR *d = opendir(dir.c_str());
   for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
      const std::string name = e->d_name;
      for (const char *suffix : kSuffixes) {
         const size_t n = strlen(suffix);
         if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
            locked.push_back(dir + "/" + name.substr(0, name.size() - n));
         }
      }
   }
   if (d != NULL) {
      closedir(d);
   }
   std::sort(locked.begin(), locked.end());
   locked.erase(std::unique(locked.begin(), locked.end()), locked.end());
   for (const std::string &path : locked) {
      if (FileLock_Lock(path.c_str(), FALSE) > 0) {
         FileLock_Unlock(path.c_str(), FALSE);
      } else {
         Log("VMHS: Keeping the lock of %s: its holder runs\n", path.c_str());
      }
   }
}

/* The cfgPath of the VM at the current path, "" when unset. */
int
GetCfgPath(VmdbCtx *ctx, std::string *cfgPath)
{
   char buf[4097];
   int ret = Vmdb_Get(ctx, "cfgPath", buf, sizeof buf);
   *cfgPath = ret >= 0 ? buf : "";
   return ret < 0 ? ret : 0;
}

const char kDeleteFailed[] =
   "@&!*@*@(msg.deleteVM.failed)Cannot delete virtual machine: ";

/* A VM of the snapshot format: the library deletes it; the source of a
 * linked clone that host services manage shows its clone list again. */
int
DeleteNewFormat(VmdbCtx *ctx, VMHostServices *hs, const char *cfgPath,
                char **text)
{
   char *source = NULL;
   SnapshotError err = Snapshot_DeleteVM(cfgPath, &source);
   int ret = VMHSSnapshotMapError(err, 0, text, "%s", kDeleteFailed);
   char vmPath[VMDB_PATH_BUF_SIZE];
   if (ret >= 0 && source != NULL &&
       VMHS_GetVMPath(hs, source, vmPath) >= 0 &&
       VMHSFindVM(hs, vmPath) != NULL) {
      /* The deletion stands whether or not the tree can be shown. */
      VMHSSnapshotPublishTree(ctx, vmPath, NULL);
   }
   free(source);
   return ret;
}

/* An older VM: its configuration loaded into a private database, and
 * deleted from the lists of its files. */
int
DeleteOldFormat(const char *cfgPath, char **text)
{
   Log("VMHSCbUtilVMDeleteVM: Allocating VMDB\n");
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   int ret = VMHSLoadPrivateVm(cfgPath, &db, &ctx);
   if (ret >= 0) {
      ret = VMHSDeleteVMFiles(ctx, "/vm/#1/", TRUE, text);
   }
   VMHSFreePrivateVm(db, ctx);
   return ret;
}

} // namespace


int
VMHSDeleteVMDisks(VmdbCtx *ctx, const char *vmPath)
{
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   std::string cfgPath;
   if (ret >= 0) ret = Vmdb_SetCurrentPath(ctx, vmPath);
   if (ret >= 0) ret = GetCfgPath(ctx, &cfgPath);
   if (ret < 0) {
      Vmdb_SetCurrentPath(ctx, saved);
      return ret;
   }
   const std::string vmDir = DirOf(cfgPath).empty() ? "." : DirOf(cfgPath);
   UndopointInfo *undo = Undopoint_Init(cfgPath.c_str(), NULL);
   if (undo == NULL) {
      Log("Unable to initialize undopoint info for %s\n", cfgPath.c_str());
   }
   /* The disk collector knows which devices are present disks. */
   VMHSFileList disks = {0, NULL};
   ret = VMHSEnumVmDiskFiles(ctx, vmPath, cfgPath.c_str(), &disks);
   for (int32 i = 0; ret >= 0 && i < disks.count; i++) {
      const VMHSFileListEntry &e = disks.entries[i];
      if ((e.flags & VMHS_FILE_DISK) == 0 || e.setting == NULL) {
         continue;
      }
      std::string setting = e.setting;
      std::string elem = std::string(vmPath) + kCfgVal +
                         setting.substr(0, setting.find("class/"));
      char key[256];
      if (Vmdb_Get(ctx, (elem + "key").c_str(), key, sizeof key) < 0) {
         continue;
      }
      char *redoLog = NULL;
      if (undo != NULL &&
          Undopoint_GetDiskInfo(undo, key, NULL, &redoLog, NULL, NULL) &&
          redoLog != NULL && IsOwnDisk(redoLog, vmDir)) {
         Log("Deleting disk file: %s\n", redoLog);
         ret = VMHS_DeleteDisk(redoLog, 0) < 0 ? VMDB_E_FAIL : 0;
      }
      free(redoLog);
      if (ret < 0) {
         break;
      }
      if (!IsOwnDisk(e.path, vmDir)) {
         continue;
      }
      char *state = VMHSReplaceExtension(e.path, "hvss");
      if (state != NULL) {
         DeleteSideFile(state, vmDir);
      }
      free(state);
      Log("Deleting disk file: %s\n", e.path);
      if (VMHS_DeleteDisk(e.path, 0) < 0) {
         ret = VMDB_E_FAIL;
      }
   }
   VMHSFileList_Free(&disks);
   Undopoint_Free(undo);
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


int
VMHSDeleteVMFiles(VmdbCtx *ctx, const char *vmPath, Bool deleteDisks,
                  char **text)
{
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   std::string cfg;
   if (ret >= 0) ret = Vmdb_SetCurrentPath(ctx, vmPath);
   if (ret >= 0) ret = GetCfgPath(ctx, &cfg);
   if (ret >= 0 && deleteDisks) {
      ret = VMHSDeleteVMDisks(ctx, vmPath);
   }
   if (ret < 0) {
      Vmdb_SetCurrentPath(ctx, saved);
      return ret;
   }
   char *dirPart = NULL, *basePart = NULL;
   File_GetPathName(cfg.c_str(), &dirPart, &basePart);
   const std::string dir = dirPart != NULL ? dirPart : "";
   const std::string base = basePart != NULL ? basePart : "";
   free(dirPart);
   free(basePart);

   VMHSFileList side = {0, NULL};
   VMHSFileList_AddPlain((cfg + ".bak").c_str(), &side);
   VMHSFileList_AddPlain((cfg + ".sav").c_str(), &side);
   /* A collector that cannot read a setting leaves its files out; the
    * others are still deleted. */
   VMHSEnumVmLogFiles(ctx, vmPath, cfg.c_str(), &side);
   char *hmem = VMHSReplaceExtension(cfg.c_str(), "hmem");
   if (hmem != NULL) {
      VMHSFileList_AddPlain(hmem, &side);
   }
   free(hmem);
   VMHSEnumCoreFiles(dir.c_str(), &side);
   VMHSEnumVmNvramFiles(ctx, vmPath, cfg.c_str(), &side);

   /* The state files lie in the undo point's working directory. */
   UndopointInfo *undo = Undopoint_Init(cfg.c_str(), NULL);
   std::string stateBase = cfg;
   std::string workDir = dir;
   if (undo != NULL && !dir.empty()) {
      char *wd = Undopoint_GetWorkingDir(undo);
      std::string w = wd != NULL ? wd : ".";
      free(wd);
      workDir = w[0] == '/' ? w : dir + "/" + w;
      stateBase = workDir + "/" + base;
   }
   Undopoint_Free(undo);
   VMHSEnumScreenshotFiles(stateBase.c_str(), &side);
   VMHSEnumStateFiles(stateBase.c_str(), &side);
   VMHSEnumVmMigrateHostlog(ctx, vmPath, cfg.c_str(), &side);
   VMHSEnumProfilingFiles(dir.c_str(), &side);

   for (int32 i = 0; i < side.count; i++) {
      if ((side.entries[i].flags & VMHS_FILE_KEEP) == 0) {
         DeleteSideFile(side.entries[i].path, dir.empty() ? "." : dir);
      }
   }
   VMHSFileList_Free(&side);

   VMHSFileList own = {0, NULL};
   VMHSFileList_AddPlain(cfg.c_str(), &own);
   if (VMHSFileList_DeleteFiles(&own, text) < 0) {
      ret = VMDB_E_FAIL;
   }
   VMHSFileList_Free(&own);
   if (ret >= 0 && !dir.empty() && IsEmptyDirectory(dir)) {
      if (File_DeleteEmptyDirectory(dir.c_str())) {
         Log("Deleted directory: '%s'\n", dir.c_str());
      } else {
         Warning("Failed to delete Virtual Machine directory '%s'\n",
                 dir.c_str());
      }
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


void
VMHSCbUtilVMDeleteVM(VmdbCtx *ctx, const char *cmdPath, void *arg)
{
   VMHostServices *hs = (VMHostServices *)arg;
   char *cfgPath = NULL;
   char *text = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/cfgPath", &cfgPath);
   Dictionary *dict = NULL;
   if (ret >= 0) {
      dict = Dictionary_Create();
      if (!Dictionary_Load(dict, cfgPath, DICT_LEVEL_TAG_DEFAULT)) {
         /* The loader's own messages are not the command's. */
         Msg_Reset(FALSE);
         ret = VMDB_E_MESSAGE;
         text = Msg_Format("DeleteVM couldn't open `%s'.", cfgPath);
      }
   }
   if (ret >= 0) {
      /* A killed operation's locks would keep files and the folder. */
      std::string dir = DirOf(cfgPath);
      RemoveStaleLocks(dir.empty() ? "." : dir);
      char *version = Dict_GetString(dict, "1", "config.version");
      const bool newFormat = version != NULL && atoi(version) >= 8;
      free(version);
      ret = newFormat ? DeleteNewFormat(ctx, hs, cfgPath, &text)
                      : DeleteOldFormat(cfgPath, &text);
   }
   if (dict != NULL) {
      Dictionary_Free(dict);
   }
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
   free(text);
   free(cfgPath);
}
