/* vmhsFileList.cpp --
 *    The list of a virtual machine's host files: what each file is, the
 *    collectors over a VM's configuration in the database, the listing of
 *    a configuration file loaded nowhere, the tools version of its disks,
 *    and the deletion of listed files.
 */
#include <errno.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "keySafe.h"
#include "log.h"
#include "str.h"
#include "util.h"
#include "vmSchema.h"
#include "vm_assert.h"
#include "vmdbDeclSchema.h"
#include "vmdbSchemaImage.h"
#include "vmdbVmCfg.h"
#include "vmhsFileList.h"
#include "vmdbArrayElements.h"
#include "vmhsInt.h"

namespace {

const char kCfgVal[] = "vmx/cfgState/val/";

char *
Dup(const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   char *d = strdup(s);
   ASSERT_MEM_ALLOC(d);
   return d;
}

/* A value of the database, "" when it cannot be read; ret gets the code. */
std::string
Get(VmdbCtx *ctx, const std::string &path, int *ret = NULL)
{
   char buf[4096];
   int r = Vmdb_Get(ctx, path.c_str(), buf, sizeof buf);
   if (ret != NULL) {
      *ret = r;
   }
   return r >= 0 ? buf : "";
}

std::string
DirOf(const char *path)
{
   char *dir = NULL;
   File_GetPathName(path, &dir, NULL);
   std::string d = dir != NULL ? dir : "";
   free(dir);
   return d;
}

/* The elements of vmPath's dev/# as absolute paths ending in '/'. */
std::vector<std::string>
Devices(VmdbCtx *ctx, const char *vmPath)
{
   return VmdbArrayElements(ctx, std::string(vmPath) + kCfgVal + "dev/#");
}

/* A present device: FALSE (with a warning) when present is FALSE or
 * cannot be read. */
bool
Present(VmdbCtx *ctx, const std::string &elem)
{
   Bool present = FALSE;
   if (Vmdb_GetBool(ctx, (elem + "present").c_str(), &present) < 0) {
      return false;
   }
   if (!present) {
      Warning("not present: '%s'\n", elem.c_str());
   }
   return present != FALSE;
}

/* The setting of node below elem, relative to the VM's vmx/cfgState/val/. */
std::string
SettingOf(const char *vmPath, const std::string &elem, const std::string &node)
{
   std::string base = std::string(vmPath) + kCfgVal;
   std::string rel = elem.compare(0, base.size(), base) == 0 ? elem.substr(base.size())
                                                               : elem;
   return rel + node;
}

/* Adds the file named by elem + node (made absolute) with flags. */
void
AddNamed(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
         const std::string &elem, const std::string &node, uint32 flags,
         VMHSFileList *list)
{
   std::string value = Get(ctx, elem + node);
   char *path = VMHSVmFilePath(cfgPath, value.c_str());
   VMHSFileList_AddWithSetting(path, flags, SettingOf(vmPath, elem, node).c_str(), list);
   free(path);
}

bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

} // namespace


void
VMHSFileList_AddWithSetting(const char *path, uint32 flags, const char *setting,
                            VMHSFileList *list)
{
   VMHSFileListEntry *e = (VMHSFileListEntry *)
      realloc(list->entries, (list->count + 1) * sizeof *list->entries);
   ASSERT_MEM_ALLOC(e);
   list->entries = e;
   e[list->count].path = Dup(path != NULL ? path : "");
   e[list->count].flags = flags;
   e[list->count].setting = Dup(setting);
   list->count++;
}


void
VMHSFileList_Add(const char *path, uint32 flags, VMHSFileList *list)
{
   VMHSFileList_AddWithSetting(path, flags, NULL, list);
}


void
VMHSFileList_AddPlain(const char *path, VMHSFileList *list)
{
   VMHSFileList_AddWithSetting(path, 0, NULL, list);
}


int
VMHSFileList_Find(const char *path, const VMHSFileList *list)
{
   for (int32 i = 0; i < list->count; i++) {
      if (strcasecmp(list->entries[i].path, path) == 0) {
         return i;
      }
   }
   return -1;
}


void
VMHSFileList_Dump(const VMHSFileList *list)
{
   Warning("Number of files in FileList: %d\n", list->count);
   for (int32 i = 0; i < list->count; i++) {
      Warning("   File # %03d: 0x%08x '%s'\n", i, list->entries[i].flags,
              list->entries[i].path);
   }
}


void
VMHSFileList_Free(VMHSFileList *list)
{
   for (int32 i = 0; i < list->count; i++) {
      free(list->entries[i].path);
      free(list->entries[i].setting);
   }
   free(list->entries);
   list->entries = NULL;
   list->count = 0;
}


namespace {

void
AddDiskFile(void *data, const char *fileName, uint32 count, uint32 index)
{
   (void)count;
   (void)index;
   VMHSFileList_Add(fileName, VMHS_FILE_DISKFILE, (VMHSFileList *)data);
}

} // namespace


int
VMHSEnumDisk(const char *path, const char *setting, VMHSFileList *list)
{
   if (path == NULL) {
      return VMDB_E_INVALIDARG;
   }
   VMHSFileList_AddWithSetting(path, VMHS_FILE_DISK, setting, list);
   DiskLibError err = DiskLib_EnumerateFiles(path, NULL, AddDiskFile, list);
   if (DISKLIB_FAILED(err)) {
      Warning("VMHSEnumDisk: Failed to enumerate disk: '%s'. Reason: %s.\n", path,
              DiskLib_ErrorText(err));
      return VMDB_E_FAIL;
   }
   return 0;
}


char *
VMHSVmFilePath(const char *cfgPath, const char *value)
{
   if (strchr(value, ':') != NULL || value[0] == '/') {
      return Dup(value);
   }
   return Dup((DirOf(cfgPath) + "/" + value).c_str());
}


char *
VMHSReplaceExtension(const char *path, const char *ext)
{
   char buf[4096];
   const char *dot = strrchr(path, '.');
   size_t keep = dot != NULL ? (size_t)(dot - path) : strlen(path);
   int n = snprintf(buf, sizeof buf, "%.*s.%s", (int)keep, path, ext);
   if (n < 0 || (size_t)n >= sizeof buf) {
      return NULL;
   }
   return Dup(buf);
}


int
VMHSEnumVmDiskFiles(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                    VMHSFileList *list)
{
   int ret = 0;
   for (const std::string &elem : Devices(ctx, vmPath)) {
      if (!Present(ctx, elem)) {
         continue;
      }
      std::string cls = Get(ctx, elem + "class");
      if (cls != "ideDev" && cls != "scsiDev") {
         continue;
      }
      const char *bus = cls == "ideDev" ? "ide" : "scsi";
      std::string c = "class/" + cls + "/subclass";
      std::string sub = Get(ctx, elem + c, &ret);
      if (ret < 0) {
         break;
      }
      if (sub == "disk") {
         std::string node = c + "/disk/file";
         std::string value = Get(ctx, elem + node, &ret);
         if (ret < 0) {
            break;
         }
         char *path = VMHSVmFilePath(cfgPath, value.c_str());
         VMHSEnumDisk(path, SettingOf(vmPath, elem, node).c_str(), list);
         free(path);
      } else if (sub == "cdrom") {
         std::string hostif = Get(ctx, elem + c + "/cdrom/hostif");
         if (hostif == "image") {
            AddNamed(ctx, vmPath, cfgPath, elem, c + "/cdrom/hostif/image/filePath",
                     VMHS_FILE_KEEP | VMHS_FILE_REMOVABLE, list);
         } else if (hostif == "device") {
            std::string node = c + "/cdrom/hostif/device/hostdev";
            if (strcasecmp(Get(ctx, elem + node).c_str(), "auto detect") != 0) {
               AddNamed(ctx, vmPath, cfgPath, elem, node,
                        VMHS_FILE_KEEP | VMHS_FILE_HOSTDEV, list);
            }
         } else {
            Warning("unhandled %s cd-rom type: %s\n", bus, hostif.c_str());
         }
      } else {
         Warning("unhandled %s disk type: %s\n", bus, sub.c_str());
      }
   }
   return ret < 0 ? ret : 0;
}


int
VMHSEnumVmDeviceFiles(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                      VMHSFileList *list)
{
   const uint32 kHost = VMHS_FILE_DEVICE | VMHS_FILE_HOSTDEV | VMHS_FILE_KEEP;
   const uint32 kImage = VMHS_FILE_DEVICE | VMHS_FILE_REMOVABLE | VMHS_FILE_KEEP;
   /* Per class: the selector node and, per value, the node naming the
    * file and its flags. */
   static const struct {
      const char *cls, *selector, *value, *node;
      uint32 flags;
   } kRows[] = {
      { "floppy", "hostif", "image", "image/filePath", kImage },
      { "floppy", "hostif", "device", "device/hostdev", kHost },
      { "serial", "hostif", "file", "file/filePath", VMHS_FILE_DEVICE },
      { "serial", "hostif", "pipe", "pipe/filePath", kHost },
      { "serial", "hostif", "device", "device/hostdev", kHost },
      { "parallel", "hostif", "file", "file/filePath", VMHS_FILE_DEVICE },
      { "parallel", "hostif", "device", "device/hostdev", kHost },
      { "audio", "emulation", "sb16", "sb16/hostdev", kHost },
      { "audio", "emulation", "es1371", "es1371/hostdev", kHost },
   };
   for (const std::string &elem : Devices(ctx, vmPath)) {
      if (!Present(ctx, elem)) {
         continue;
      }
      std::string cls = Get(ctx, elem + "class");
      const char *selector = NULL;
      bool done = false;
      std::string value;
      for (const auto &r : kRows) {
         if (cls != r.cls) {
            continue;
         }
         if (selector == NULL) {
            selector = r.selector;
            value = Get(ctx, elem + "class/" + cls + "/" + selector);
         }
         if (value == r.value) {
            AddNamed(ctx, vmPath, cfgPath, elem,
                     "class/" + cls + "/" + selector + "/" + r.node, r.flags, list);
            done = true;
            break;
         }
      }
      if (selector != NULL && !done) {
         Warning("unhandled %s type: %s\n", cls.c_str(), value.c_str());
      }
   }
   return 0;
}


int
VMHSEnumVmLogFiles(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                   VMHSFileList *list)
{
   int ret = 0;
   std::string name = Get(ctx, std::string(vmPath) + kCfgVal + "logFileName", &ret);
   if (ret < 0 && ret != VMDB_E_NOTFOUND) {
      return ret;
   }
   if (name.empty()) {
      name = "halvex.log";
   }
   char *log = VMHSVmFilePath(cfgPath, name.c_str());
   VMHSFileList_AddWithSetting(log, 0, "logFileName", list);
   std::string path = log;
   free(log);
   size_t dot = path.rfind('.');
   /* A dot in a directory name is no extension. */
   if (dot != std::string::npos && path.find('/', dot) != std::string::npos) {
      dot = std::string::npos;
   }
   for (int i = 0; i < 1000; i++) {
      char buf[4096];
      if (dot != std::string::npos) {
         snprintf(buf, sizeof buf, "%s-%d.%s", path.substr(0, dot).c_str(), i,
                  path.c_str() + dot + 1);
      } else {
         snprintf(buf, sizeof buf, "%s-%d", path.c_str(), i);
      }
      if (Exists(buf)) {
         VMHSFileList_AddPlain(buf, list);
      }
   }
   return 0;
}


namespace {

/* The file a setting names, when the setting is not empty. */
int
AddSettingFile(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
               const char *setting, VMHSFileList *list, std::string *added)
{
   int ret = 0;
   std::string value = Get(ctx, std::string(vmPath) + kCfgVal + setting, &ret);
   if (ret < 0 && ret != VMDB_E_NOTFOUND) {
      return ret;
   }
   if (!value.empty()) {
      char *path = VMHSVmFilePath(cfgPath, value.c_str());
      VMHSFileList_AddWithSetting(path, 0, setting, list);
      *added = path;
      free(path);
   }
   return 0;
}

} // namespace


int
VMHSEnumVmNvramFiles(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                     VMHSFileList *list)
{
   std::string nvram;
   int ret = AddSettingFile(ctx, vmPath, cfgPath, "nvramFileName", list, &nvram);
   if (ret >= 0 && !nvram.empty()) {
      char buf[4096];
      int n = snprintf(buf, sizeof buf, "%s%s", nvram.c_str(), ".sav");
      if (n < 0 || (size_t)n >= sizeof buf) {
         Warning("couldn't add snapshot file for nvram\n");
      } else {
         VMHSFileList_AddPlain(buf, list);
      }
   }
   return ret;
}


int
VMHSEnumVmMigrateHostlog(VmdbCtx *ctx, const char *vmPath, const char *cfgPath,
                         VMHSFileList *list)
{
   std::string added;
   return AddSettingFile(ctx, vmPath, cfgPath, "migrateHostlog", list, &added);
}


void
VMHSEnumCoreFiles(const char *vmDir, VMHSFileList *list)
{
   static const char *const kPatterns[] = {
      "core", "halvex-core", "halvex-core.gz", "core.*", "halvex-core?",
      "halvex-core?.gz",
   };
   for (const char *p : kPatterns) {
      std::string pattern = std::string(vmDir) + "/" + p;
      glob_t g;
      memset(&g, 0, sizeof g);
      if (glob(pattern.c_str(), 0, NULL, &g) == 0) {
         for (size_t i = 0; i < g.gl_pathc; i++) {
            VMHSFileList_AddPlain(g.gl_pathv[i], list);
         }
      }
      globfree(&g);
   }
}


void
VMHSEnumProfilingFiles(const char *vmDir, VMHSFileList *list)
{
   for (const char *f : { "gmon.kstats", "gmon.perf", "gmon.monitor", "gmon.perf_kstats" }) {
      VMHSFileList_AddPlain((std::string(vmDir) + "/" + f).c_str(), list);
   }
}


void
VMHSEnumScreenshotFiles(const char *base, VMHSFileList *list)
{
   char *png = VMHSReplaceExtension(base, "png");
   if (png != NULL) {
      VMHSFileList_AddPlain(png, list);
      VMHSFileList_AddPlain((std::string(png) + ".sav").c_str(), list);
   }
   free(png);
}


void
VMHSEnumStateFiles(const char *base, VMHSFileList *list)
{
   for (const char *ext : { "hvsn", "hvss" }) {
      char *p = VMHSReplaceExtension(base, ext);
      if (p != NULL) {
         VMHSFileList_AddPlain(p, list);
      }
      free(p);
   }
}


int
EnumVmFilesOnHost(VmdbCtx *ctx, const char *vmPath, VMHSFileList *list)
{
   VMHSFileList_Free(list);
   char saved[VMDB_PATH_BUF_SIZE] = "/";
   Vmdb_GetCurrentPath(ctx, saved);
   int ret = Vmdb_SetCurrentPath(ctx, vmPath);
   std::string cfgPath;
   if (ret >= 0) {
      cfgPath = Get(ctx, std::string(vmPath) + "cfgPath", &ret);
      /* An unset path reads as the empty default. */
      if (ret >= 0 && cfgPath.empty()) {
         ret = VMDB_E_NOTFOUND;
      }
   }
   VMHSFileList tmp = { 0, NULL };
   if (ret >= 0) {
      const char *cfg = cfgPath.c_str();
      std::string dir = DirOf(cfg);
      VMHSFileList_AddPlain(cfg, &tmp);
      ret = VMHSEnumVmDiskFiles(ctx, vmPath, cfg, &tmp);
      if (ret >= 0) {
         ret = VMHSEnumVmDeviceFiles(ctx, vmPath, cfg, &tmp);
      }
      if (ret >= 0) {
         VMHSFileList_AddPlain((cfgPath + ".bak").c_str(), &tmp);
         ret = VMHSEnumVmLogFiles(ctx, vmPath, cfg, &tmp);
      }
      if (ret >= 0) {
         VMHSEnumCoreFiles(dir.c_str(), &tmp);
         ret = VMHSEnumVmNvramFiles(ctx, vmPath, cfg, &tmp);
      }
      if (ret >= 0) {
         ret = VMHSEnumVmMigrateHostlog(ctx, vmPath, cfg, &tmp);
      }
      if (ret >= 0) {
         VMHSEnumProfilingFiles(dir.c_str(), &tmp);
      }
   }
   if (ret >= 0) {
      for (int32 i = 0; i < tmp.count; i++) {
         const VMHSFileListEntry &e = tmp.entries[i];
         if ((e.flags & VMHS_FILE_HOSTDEV) != 0) {
            VMHSFileList_AddWithSetting(e.path, e.flags, e.setting, list);
            continue;
         }
         char *canon = Util_GetCanonicalPath(e.path);
         if (canon == NULL) {
            Warning("EnumVmFilesOnHost: got NULL from GetCanonicalPath: '%s'\n", e.path);
            continue;
         }
         if (!File_Exists(canon)) {
            Warning("File doesn't exist: '%s'\n", canon);
         } else {
            VMHSFileList_AddWithSetting(canon, e.flags, e.setting, list);
         }
         free(canon);
      }
   }
   VMHSFileList_Free(&tmp);
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}


int
VMHSLoadPrivateVm(const char *cfgPath, VmdbDb **dbOut, VmdbCtx **ctxOut)
{
   *dbOut = NULL;
   *ctxOut = NULL;
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   VERIFY(Vmdb_AllocDb(&db) >= 0);
   /* A private copy per file: the VM trees are declared once and copied
    * into every later one. */
   static VmdbSchemaImage *image;
   int ret = VmdbSchemaImage_Declare(
      &image, db, "/", 1, [](VmdbDeclSchemaState *st, void *) { VmSchema_Declare(st); },
      NULL, __FILE__, __LINE__);
   VERIFY(Vmdb_AllocCtx(db, &ctx) >= 0);
   VERIFY(Vmdb_BeginTransaction(ctx) >= 0);
   if (ret >= 0) {
      ret = VmdbVmCfg_LoadVmCfg(ctx, cfgPath, NULL, NULL, "/vm/#1/vmx/cfgState/val",
                                NULL, NULL, NULL, NULL);
   }
   if (ret >= 0) {
      ret = Vmdb_Set(ctx, "/vm/#1/cfgPath", cfgPath);
   }
   if (ret < 0) {
      VMHSFreePrivateVm(db, ctx);
      return ret;
   }
   *dbOut = db;
   *ctxOut = ctx;
   return 0;
}


void
VMHSFreePrivateVm(VmdbDb *db, VmdbCtx *ctx)
{
   if (ctx != NULL) {
      Vmdb_EndTransaction(ctx, FALSE);
      Vmdb_FreeCtx(ctx);
   }
   if (db != NULL) {
      Vmdb_ReleaseDb(db);
   }
}


int
VMHS_EnumVmFilesForCfgFile(const char *cfgPath, VMHSFileList *list)
{
   if (cfgPath == NULL || !File_Exists(cfgPath)) {
      Warning("VMHS_EnumVmFilesForCfgFile can't open config file: '%s'\n",
              cfgPath != NULL ? cfgPath : "");
      return VMDB_E_FAIL;
   }
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   int ret = VMHSLoadPrivateVm(cfgPath, &db, &ctx);
   if (ret >= 0) {
      ret = EnumVmFilesOnHost(ctx, "/vm/#1/", list);
   }
   if (ret >= 0 &&
       !VMHSEnumHostFilesForVm(cfgPath, NULL, NULL, CallbackForEachHostDiskFile, list)) {
      Warning("VMHSEnumHostFilesForVm failed\n");
      ret = VMDB_E_FAIL;
   }
   VMHSFreePrivateVm(db, ctx);
   return ret < 0 ? VMDB_E_FAIL : 0;
}


void
CallbackForEachHostDiskFile(void *data, const char *path, Bool isParent,
                            uint32 count, uint32 index)
{
   (void)count;
   (void)index;
   VMHSFileList *list = (VMHSFileList *)data;
   if (!File_Exists(path)) {
      Warning("CallbackForEachHostDiskFile: file '%s' doesn't exist\n", path);
      return;
   }
   char *canon = Util_GetCanonicalPath(path);
   if (canon != NULL) {
      int i = VMHSFileList_Find(canon, list);
      if (i < 0) {
         VMHSFileList_Add(canon, isParent ? VMHS_FILE_PARENT : 0, list);
      } else if (isParent) {
         list->entries[i].flags |= VMHS_FILE_PARENT | VMHS_FILE_DEVICE;
      }
      free(canon);
      return;
   }
   int i = VMHSFileList_Find(path, list);
   if (i >= 0) {
      if (isParent) {
         Warning("adding parent disk attribute -- what if disk is both parent and "
                 "non-parent?\n");
         list->entries[i].flags |= VMHS_FILE_PARENT;
      }
   } else {
      VMHSFileList_Add(path, isParent ? VMHS_FILE_PARENT : 0, list);
   }
}


int
VMHSResolveVmFile(VmdbCtx *ctx, const char *file, const char *vmPath, char **out)
{
   *out = NULL;
   int ret = 0;
   std::string search = Get(ctx, std::string(vmPath) + kCfgVal + "opt/fileSearchPath", &ret);
   if (ret < 0 && ret != VMDB_E_NOTFOUND) {
      return ret;
   }
   std::string cfgPath = Get(ctx, std::string(vmPath) + "cfgPath", &ret);
   if (ret < 0) {
      return ret;
   }
   std::string dir = DirOf(cfgPath.c_str());
   if (!File_FindFileInSearchPath(file, search.c_str(), dir.c_str(), out)) {
      return VMDB_E_FILENOTFOUND;
   }
   return 0;
}


int32
VMHSGetMaxToolsVersion(VmdbCtx *ctx, const char *vmPath)
{
   char saved[VMDB_PATH_BUF_SIZE] = "/";
   Vmdb_GetCurrentPath(ctx, saved);
   VMHSFileList list = { 0, NULL };
   std::string cfgPath = Get(ctx, std::string(vmPath) + "cfgPath");
   VMHSEnumVmDiskFiles(ctx, vmPath, cfgPath.c_str(), &list);
   int32 best = 0;
   for (int32 i = 0; i < list.count; i++) {
      const VMHSFileListEntry &e = list.entries[i];
      if ((e.flags & (VMHS_FILE_REMOVABLE | VMHS_FILE_DISKFILE)) != 0) {
         continue;
      }
      char *resolved = NULL;
      const char *path = VMHSResolveVmFile(ctx, e.path, vmPath, &resolved) >= 0 ? resolved
                                                                               : e.path;
      KeySafeUserRing *ring = NULL;
      VMHSFindDiskKey(ctx, path, vmPath, NULL, &ring);
      DiskHandle *h = NULL;
      DiskLibError err = DiskLib_Open(path, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_OPEN_CHAIN |
                                               DISKLIB_FLAG_READ_ONLY, ring, &h);
      if (DISKLIB_FAILED(err)) {
         Log("VMHS: failed to open '%s' : %s (%d).\n", path, DiskLib_ErrorText(err),
             (int)err);
      } else {
         DiskLibInfo *info = NULL;
         err = DiskLib_GetInfo(h, &info);
         if (DISKLIB_FAILED(err)) {
            Log("VMHS: failed to get info on '%s' : %s (%d).\n", path,
                DiskLib_ErrorText(err), (int)err);
         } else if (info->numLinks == 1 && info->parentCID == 0xFFFFFFFFu) {
            /* A chain's information names its base's parent: only a disk
             * of one link is a base disk. */
            char *value = NULL;
            err = DiskLib_DBGet(h, "toolsVersion", &value);
            if (DISKLIB_FAILED(err)) {
               Log("VMHS: failed to get entry '%s' on '%s' : %s (%d).\n", "toolsVersion",
                   path, DiskLib_ErrorText(err), (int)err);
            } else if (value != NULL) {
               int32 v = (int32)strtol(value, NULL, 10);
               best = v > best ? v : best;
            }
            free(value);
         }
         DiskLib_FreeInfo(info);
         DiskLib_Close(h);
      }
      if (ring != NULL) {
         KeySafeUserRing_Destroy(ring);
      }
      free(resolved);
   }
   VMHSFileList_Free(&list);
   Vmdb_SetCurrentPath(ctx, saved);
   return best;
}


int
VMHSDeleteFile(const char *path, char **text)
{
   struct stat st;
   if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
      return 0;
   }
   Log("VMHS: Deleting file: %s\n", path);
   if (File_Unlink(path) != 0) {
      Warning("VMHS: Couldnt delete file: %s\n", path);
      if (text != NULL) {
         *text = Str_Asprintf(NULL, "Could not delete file '%s'", path);
         ASSERT_MEM_ALLOC(*text);
      }
      return VMDB_E_FAIL;
   }
   return 0;
}


int
VMHSFileList_DeleteFiles(const VMHSFileList *list, char **text)
{
   for (int32 i = 0; i < list->count; i++) {
      if ((list->entries[i].flags & VMHS_FILE_KEEP) != 0) {
         continue;
      }
      int ret = VMHSDeleteFile(list->entries[i].path, text);
      if (ret < 0 && text != NULL) {
         return ret;
      }
   }
   return 0;
}
