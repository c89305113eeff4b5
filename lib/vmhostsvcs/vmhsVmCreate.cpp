/* vmhsVmCreate.cpp --
 *    A virtual machine's configuration file written from values in the
 *    database: the createVMCfg command, and VMHS_CreateVM, which also
 *    makes the VM's disks and takes everything back when one fails.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "productLink.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmdbVmCfg.h"
#include "vmhsCmd.h"
#include "vmhsDisk.h"
#include "vmhsUtil.h"
#include "vmhostsvcs.h"

int
VMHSCreateVMCfg(VmdbCtx *ctx, const char *path, char **text)
{
   if (text != NULL) {
      *text = NULL;
   }
   int ret = Vmdb_SetCurrentPath(ctx, path);
   char *file = NULL;
   int32 cfgVersion = 0, hwVersion = 0;
   Bool createDir = FALSE;
   if (ret >= 0) ret = Vmdb_AllocGet(ctx, NULL, "in/file", &file);
   if (ret >= 0) ret = Vmdb_GetInt(ctx, "in/cfgVal/cfgVersion", &cfgVersion);
   if (ret >= 0) ret = Vmdb_GetInt(ctx, "in/cfgVal/hwVersion", &hwVersion);
   if (ret >= 0) ret = Vmdb_GetBool(ctx, "in/createDir", &createDir);
   if (ret >= 0 && (file == NULL || file[0] == '\0')) {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret >= 0) {
      cfgVersion = cfgVersion == 0 ? 8 : cfgVersion;
      hwVersion = hwVersion == 0 ? 4 : hwVersion;
   }
   if (ret >= 0 && cfgVersion >= 8) {
      char *dir = NULL, *base = NULL;
      File_GetPathName(file, &dir, &base);
      char *nvram = base != NULL ? File_ReplaceExtension(base, ".nvram", 2,
                                                         ".cfg", ".hvx")
                                 : NULL;
      ret = nvram != NULL ? Vmdb_Set(ctx, "in/cfgVal/nvramFileName", nvram)
                          : VMDB_E_NOMEM;
      free(nvram);
      free(dir);
      free(base);
   }
   if (ret >= 0 && Vmdb_IsUnset(ctx, "in/cfgVal/opt/runWithDebugInfo") == 1) {
      ret = Vmdb_SetBool(ctx, "in/cfgVal/opt/runWithDebugInfo", FALSE);
   }
   if (ret >= 0 && createDir) {
      ret = VMHSUtilFile_MakeParentDir(file);
   }
   if (ret >= 0) {
      char *msg = NULL;
      std::string cfgVal = std::string(path) + "in/cfgVal";
      ret = VmdbVmCfg_SaveVmCfg(ctx, file, FALSE, NULL, NULL, cfgVal.c_str(),
                                NULL, (uint32)cfgVersion, (uint32)hwVersion,
                                &msg);
      if (ret == VMDB_E_MESSAGE && text != NULL) {
         *text = msg;
         msg = NULL;
      }
      free(msg);
   }
   if (ret >= 0) {
      chmod(file, 0755);
   }
   free(file);
   return ret;
}


void
VMHSCbUtilVMCreateVMCfg(VmdbCtx *ctx, const char *cmdPath)
{
   char *text = NULL;
   int ret = VMHSCreateVMCfg(ctx, cmdPath, &text);
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
   free(text);
}


Bool
VMHSCreateVMPathFits(const char *path)
{
   const size_t limit = 226;
   /* Room for one escape more than the limit, so a longer encoding
    * shows as longer. */
   char encoded[limit + 8];
   Url_EncodeNonAlnum(path, encoded, sizeof encoded);
   return strlen(encoded) <= limit;
}


/* Progress of one disk as a share of every disk's; never cancels. */
Bool
VMHSCreateVMProgressFunc(void *data, uint64 done, uint64 total)
{
   const VMHSCreateVMProgressState *st = (const VMHSCreateVMProgressState *)data;
   if (st->fn == NULL) {
      return TRUE;
   }
   /* A total of 0 counts as no progress within the disk. */
   uint64 within = total == 0 ? 0 : done * 100 / (total * st->disks);
   st->fn(st->data, (int)(within + st->index * 100 / st->disks));
   return TRUE;
}


namespace {

/* The element paths of the array at arrayPath ("...#"), absolute and
 * ending in "/", in order. */
int
ArrayElements(VmdbCtx *ctx, const std::string &arrayPath,
              std::vector<std::string> *out)
{
   char next[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
   std::string cur = arrayPath;
   int ret;
   while ((ret = Vmdb_GetNextSibling(ctx, cur.c_str(), next)) == 0) {
      if ((ret = Vmdb_GetAbsPath(ctx, next, abs)) < 0) {
         return ret;
      }
      cur = abs;
      std::string elem = cur;
      if (elem.back() != '/') {
         elem += "/";
      }
      out->push_back(elem);
   }
   return ret < 0 ? ret : 0;
}


/* Creates the disks below base ("<path>in/disks/#"); after a failure
 * the disks made before the failing one are deleted. */
int
CreateDisks(VmdbCtx *ctx, const std::string &base, uint32 count,
            VMHSCreateVMProgressFn progress, void *progressData)
{
   std::vector<std::string> elems;
   int ret = ArrayElements(ctx, base + "in/disks/#", &elems);
   VMHSCreateVMProgressState st = {count, 0, progress, progressData};
   size_t made = 0;
   for (; ret >= 0 && made < elems.size() && made < count; made++) {
      st.index = (uint32)made;
      DiskLibError diskErr;
      ret = VMHSCreateDiskFromSpec(ctx, elems[made].c_str(),
                                   VMHSCreateVMProgressFunc, &st, TRUE,
                                   &diskErr);
      if (ret < 0) {
         break;
      }
   }
   if (ret < 0) {
      for (size_t i = 0; i < made; i++) {
         char *file = NULL;
         if (Vmdb_AllocGet(ctx, NULL, (elems[i] + "file").c_str(), &file) >= 0 &&
             file != NULL) {
            VMHS_DeleteDisk(file, 0);
         }
         free(file);
      }
   }
   return ret;
}

} // namespace


int
VMHS_CreateVM(VmdbCtx *ctx, const char *path, VMHSCreateVMProgressFn progress,
              void *progressData)
{
   if (ctx == NULL || path == NULL) {
      return VMDB_E_INVALIDARG;
   }
   char saved[VMDB_PATH_BUF_SIZE];
   int ret = Vmdb_GetCurrentPath(ctx, saved);
   if (ret < 0) {
      return ret;
   }
   const std::string base = path;
   int32 flags = 0;
   char *file = NULL;
   if (Vmdb_GetInt(ctx, (base + "in/flags").c_str(), &flags) < 0 ||
       Vmdb_AllocGet(ctx, NULL, (base + "in/file").c_str(), &file) < 0 ||
       file == NULL || file[0] != '/') {
      free(file);
      return VMDB_E_INVALIDARG;
   }
   if (!VMHSCreateVMPathFits(file)) {
      Warning("The config path is too long or contains too many special "
              "characters: %s\n", file);
      free(file);
      return VMDB_E_INVALIDARG;
   }
   if (File_Exists(file)) {
      free(file);
      return VMDB_E_EXISTS;
   }
   ret = VMHSCreateVMCfg(ctx, path, NULL);
   if (ret >= 0 && (flags & 2) != 0) {
      int32 count = 0;
      ret = Vmdb_GetArrayCount(ctx, (base + "in/disks/#").c_str(), &count);
      if (ret >= 0 && count > 0) {
         ret = CreateDisks(ctx, base, (uint32)count, progress, progressData);
      }
      if (ret < 0) {
         VmdbVmCfg_DeleteFile(ctx, file);
      }
   }
   free(file);
   Vmdb_SetCurrentPath(ctx, saved);
   return ret;
}
