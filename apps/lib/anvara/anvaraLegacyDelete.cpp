/* anvaraLegacyDelete.cpp --
 *    Deleting the files of a VM without a snapshot configuration: the
 *    names come from its configuration as the database holds it and from
 *    its undo-point settings. Names are removed, never what a link points
 *    at, and a name the configuration places outside the VM's directory
 *    or its undo-point working directory is kept.
 */
#include "anvaraLegacyVMInt.h"
#include "anvaraScriptInt.h"
#include "anvaraVMInt.h"

#include <errno.h>
#include <glob.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "undopoint.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbDeclSchema.h"
#include "vmdbVmCfg.h"
#include "vmSchema.h"

namespace {

const size_t kMaxPath = 4096;
const char kVal[] = "vmx/cfgState/val/";

const char *const kCorePatterns[] = {
   "core", "halvex-core", "halvex-core.gz", "core.*", "halvex-core?",
   "halvex-core?.gz",
};
const char *const kProfiles[] = {
   "gmon.kstats", "gmon.perf", "gmon.monitor", "gmon.perf_kstats",
};

/* The value at path relative to the current path; FALSE when it cannot
 * be read. */
bool
Read(VmdbCtx *ctx, const std::string &path, std::string *out)
{
   char buf[kMaxPath + 1];
   if (Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) < 0) {
      return false;
   }
   *out = buf;
   return true;
}


bool
IsAbsolute(const std::string &path)
{
   return !path.empty() && path[0] == '/';
}


/* path with the extension of its last component replaced by ext, or ext
 * appended directly when that component has no '.'. */
std::string
ReplaceExtension(const std::string &path, const char *ext)
{
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');
   std::string out = path.substr(0, kMaxPath);
   if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
       dot < out.size()) {
      out.erase(dot + 1);
   }
   return out + ext;
}


/* The real path of dir, or "" when it does not resolve. */
std::string
Real(const std::string &dir)
{
   char buf[PATH_MAX];
   return realpath(dir.c_str(), buf) != NULL ? buf : "";
}


/* Whether the directory that holds path, links resolved, is one of the
 * roots (real paths). A name whose directory does not resolve is not
 * there at all. */
bool
Inside(const std::string &path, const std::vector<std::string> &roots)
{
   char *dir = NULL;
   File_GetPathName(path.c_str(), &dir, NULL);
   std::string parent = Real(dir != NULL && dir[0] != '\0' ? dir : "/");
   free(dir);
   if (parent.empty()) {
      return true;
   }
   for (const std::string &root : roots) {
      if (!root.empty() && parent == root) {
         return true;
      }
   }
   return false;
}


/* Removes the name path: a missing name or a directory counts as done,
 * a link goes as a link. 0 or -1. */
int
DeleteFile(const std::string &path)
{
   struct stat st;
   if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      return 0;
   }
   Log("AnvaraLegacyVM: Deleting file: %s\n", path.c_str());
   if (unlink(path.c_str()) != 0) {
      Warning("AnvaraLegacyVM: Couldnt delete file: %s\n", path.c_str());
      return -1;
   }
   return 0;
}


struct Entry {
   std::string path;
   const char *key;   /* the configuration value it came from, or NULL */
};

struct Vm {
   std::string cfgPath;
   std::string dir;       /* of cfgPath */
   std::string cfgName;   /* last component of cfgPath */

   /* A configuration name: absolute as it is, else in the VM's
    * directory. */
   std::string Place(const std::string &name) const
   {
      return IsAbsolute(name) ? name : dir + "/" + name;
   }
};


void
AddRotatedLogs(std::vector<Entry> *list, const std::string &log)
{
   size_t slash = log.rfind('/');
   size_t dot = log.rfind('.');
   bool hasExt = dot != std::string::npos &&
                 (slash == std::string::npos || dot > slash);
   std::string base = hasExt ? log.substr(0, dot) : log;
   std::string ext = hasExt ? log.substr(dot + 1) : "";
   for (int n = 0; n < 1000; n++) {
      std::string name = base + "-" + std::to_string(n) +
                         (hasExt ? "." + ext : "");
      struct stat st;
      if (lstat(name.c_str(), &st) == 0) {
         list->push_back({ name, "logFileName" });
      }
   }
}


/* The names to delete, in order, and the directories the configuration's
 * own names must lie in. */
void
Collect(VmdbCtx *ctx, const Vm &vm, std::vector<Entry> *list,
        std::vector<std::string> *roots)
{
   std::string v;

   list->push_back({ vm.cfgPath + ".bak", NULL });
   list->push_back({ vm.cfgPath + ".sav", NULL });

   if (Read(ctx, std::string(kVal) + "logFileName", &v)) {
      std::string log = vm.Place(v.empty() ? "halvex.log" : v);
      list->push_back({ log, "logFileName" });
      AddRotatedLogs(list, log);
   }

   list->push_back({ ReplaceExtension(vm.cfgPath, "hmem"), NULL });

   for (const char *pattern : kCorePatterns) {
      glob_t g;
      std::string full = vm.dir + "/" + pattern;
      if (glob(full.c_str(), 0, NULL, &g) == 0) {
         for (size_t i = 0; i < g.gl_pathc; i++) {
            list->push_back({ g.gl_pathv[i], NULL });
         }
      }
      globfree(&g);
   }

   if (Read(ctx, std::string(kVal) + "nvramFileName", &v) && !v.empty()) {
      std::string nvram = vm.Place(v);
      list->push_back({ nvram, "nvramFileName" });
      if (nvram.size() + 4 > kMaxPath) {
         Warning("couldn't add snapshot file for nvram\n");
      } else {
         list->push_back({ nvram + ".sav", "nvramFileName" });
      }
   }

   std::string x = vm.cfgPath;
   UndopointInfo *undo = Undopoint_Init(vm.cfgPath.c_str(), NULL);
   if (undo != NULL) {
      char *wd = Undopoint_GetWorkingDir(undo);
      std::string dir = IsAbsolute(wd) ? wd : vm.dir + "/" + wd;
      free(wd);
      Undopoint_Free(undo);
      x = dir + "/" + vm.cfgName;
      roots->push_back(Real(dir));
   }
   std::string png = ReplaceExtension(x, "png");
   list->push_back({ png, NULL });
   list->push_back({ png + ".sav", NULL });
   list->push_back({ ReplaceExtension(x, "hvsn"), NULL });
   list->push_back({ ReplaceExtension(x, "hvss"), NULL });

   if (Read(ctx, std::string(kVal) + "migrateHostlog", &v) && !v.empty()) {
      list->push_back({ vm.Place(v), "migrateHostlog" });
   }

   for (const char *profile : kProfiles) {
      list->push_back({ vm.dir + "/" + profile, NULL });
   }
}


/* The disk file of the device element dev when it is a present IDE or
 * SCSI disk. */
bool
DiskOf(VmdbCtx *ctx, const std::string &dev, std::string *file)
{
   Bool present = FALSE;
   std::string cls, subclass;
   if (Vmdb_GetBool(ctx, (dev + "present").c_str(), &present) < 0 ||
       !present || !Read(ctx, dev + "class", &cls)) {
      return false;
   }
   if (cls != "ideDev" && cls != "scsiDev") {
      return false;
   }
   std::string sub = dev + "class/" + cls + "/subclass";
   return Read(ctx, sub, &subclass) && subclass == "disk" &&
          Read(ctx, sub + "/disk/file", file) && !file->empty();
}


/* Deletes the disks of the VM (the VM path current) with their redo
 * logs; the first disk that cannot be removed ends it. */
int
DeleteDisks(VmdbCtx *ctx, const Vm &vm)
{
   UndopointInfo *undo = Undopoint_Init(vm.cfgPath.c_str(), NULL);
   if (undo == NULL) {
      Log("Unable to initialize undopoint info for %s\n", vm.cfgPath.c_str());
   }
   int result = 0;
   char elem[VMDB_PATH_BUF_SIZE];
   snprintf(elem, sizeof elem, "%sdev/#", kVal);
   while (result >= 0 && Vmdb_GetNextSibling(ctx, elem, elem) == 0) {
      std::string dev = elem;
      if (dev.empty() || dev.back() != '/') {
         dev += '/';
      }
      std::string file, key;
      if (!DiskOf(ctx, dev, &file) || !Read(ctx, dev + "key", &key)) {
         continue;
      }
      std::string disk = file.find(':') != std::string::npos || IsAbsolute(file)
                            ? file : vm.dir + "/" + file;
      UndopointDisk d = {};
      if (undo != NULL &&
          Undopoint_GetDiskInfo(undo, key.c_str(), &d.fileName, &d.redoLog,
                                &d.mode, &d.ring) &&
          d.redoLog != NULL) {
         d.deviceName = const_cast<char *>(key.c_str());
         /* A configured redo log that is no child of the disk is not
          * the VM's to delete. */
         if (Undopoint_RedoLogBelongs(undo, &d)) {
            Log("Deleting disk file: %s\n", d.redoLog);
            AnvaraLegacyVMDeleteDisk(d.redoLog, d.ring);
         }
      }
      DeleteFile(ReplaceExtension(disk, "hvss"));
      Log("Deleting disk file: %s\n", disk.c_str());
      int ret = AnvaraLegacyVMDeleteDisk(disk.c_str(), d.ring);
      if (ret < 0) {
         result = ret;
      }
      free(d.fileName);
      free(d.redoLog);
      KeySafeUserRing_Destroy(d.ring);
   }
   Undopoint_Free(undo);
   return result;
}

} // namespace


int
AnvaraLegacyVMDeleteDisk(const char *path, const KeySafeUserRing *ring)
{
   if (path == NULL) {
      return -6;
   }
   DiskLibError err = DiskLib_Unlink(path, ring);
   if (DISKLIB_SUCCEEDED(err) || err == DISKLIBERR_FILENOTFOUND ||
       ((uint32)err >> 16) == ENOENT) {
      return 0;
   }
   Warning("AnvaraLegacyVMDeleteDisk: Failed to remove disk: '%s'. Reason: "
           "%s.\n", path, DiskLib_ErrorText(err));
   return -1;
}


int
AnvaraLegacyVM_Delete(VmdbCtx *ctx, const char *vmPath, Bool deleteDisks)
{
   char saved[VMDB_PATH_BUF_SIZE];
   if (ctx == NULL || vmPath == NULL) {
      return -1;
   }
   Vmdb_GetCurrentPath(ctx, saved);
   if (Vmdb_SetCurrentPath(ctx, vmPath) < 0) {
      return -1;
   }

   Vm vm;
   if (!Read(ctx, "cfgPath", &vm.cfgPath) || vm.cfgPath.empty()) {
      Vmdb_SetCurrentPath(ctx, saved);
      return -1;
   }
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(vm.cfgPath.c_str(), &dir, &base);
   vm.dir = dir != NULL && dir[0] != '\0' ? dir : ".";
   vm.cfgName = base != NULL ? base : "";
   free(dir);
   free(base);

   if (deleteDisks) {
      int ret = DeleteDisks(ctx, vm);
      if (ret < 0) {
         Vmdb_SetCurrentPath(ctx, saved);
         return ret;
      }
   }

   AnvaraScript_RemoveScriptsDirectory(vm.dir.c_str());

   std::vector<Entry> list;
   std::vector<std::string> roots{ Real(vm.dir) };
   Collect(ctx, vm, &list, &roots);
   for (const Entry &e : list) {
      if (e.key != NULL && !Inside(e.path, roots)) {
         Log("AnvaraLegacyVM: Not deleting '%s' (%s): outside the VM's "
             "directories.\n", e.path.c_str(), e.key);
         continue;
      }
      DeleteFile(e.path);
   }
   list.clear();

   DeleteFile(vm.cfgPath);
   if (rmdir(vm.dir.c_str()) != 0) {
      Warning("Failed to delete Virtual Machine directory '%s'\n",
              vm.dir.c_str());
   } else {
      Log("Deleted directory: '%s'\n", vm.dir.c_str());
   }
   Vmdb_SetCurrentPath(ctx, saved);
   return 0;
}


int
AnvaraVMDeleteLegacyFiles(VmdbCtx *ctx, const char *vmPath,
                          const char *configPath)
{
   /* A VM host services managed has lost its node by now: its names come
    * from its configuration file, loaded as host services would. */
   if (ctx != NULL && vmPath != NULL) {
      std::string cfgPath;
      if (Read(ctx, std::string(vmPath) + "cfgPath", &cfgPath) &&
          !cfgPath.empty()) {
         return AnvaraLegacyVM_Delete(ctx, vmPath, TRUE);
      }
   }
   if (configPath == NULL) {
      return -1;
   }
   VmdbDb *db = NULL;
   VmdbCtx *own = NULL;
   if (Vmdb_AllocDb(&db) != 0) {
      return -1;
   }
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", VMDB_PROT_READ);
   VmSchema_Declare(&st);
   int r = VmdbDeclSchema_Finish(&st, __FILE__, __LINE__) < 0 ? -1 : 0;
   const char root[] = "/vm/#1/";
   char *msg = NULL;
   if (r == 0) {
      r = Vmdb_AllocCtx(db, &own) == 0 ? 0 : -1;
   }
   if (r == 0 && (Vmdb_Set(own, "/vm/#1/cfgPath", configPath) < 0 ||
                  VmdbVmCfg_LoadVm(own, root, configPath, NULL, NULL, &msg) < 0)) {
      Warning("AnvaraLegacyVM: cannot load '%s': %s\n", configPath,
              msg != NULL ? msg : "");
      r = -1;
   }
   free(msg);
   if (r == 0) {
      r = AnvaraLegacyVM_Delete(own, root, TRUE);
   }
   if (own != NULL) {
      Vmdb_FreeCtx(own);
   }
   Vmdb_ReleaseDb(db);
   return r;
}
