/* vmhsVmCreate.cpp --
 *    A virtual machine's configuration file written from values in the
 *    database: the createVMCfg command.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "file.h"
#include "vmdbError.h"
#include "vmdbPath.h"
#include "vmdbVmCfg.h"
#include "vmhsCmd.h"
#include "vmhsDisk.h"
#include "vmhsUtil.h"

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
