/* rwSettings.cpp --
 *    The host settings record and the host configuration file: memory
 *    limits, lockout, automatic start and stop, the default folder,
 *    snapshot saving and process priority, with the generation number
 *    that guards a save against values from an older load.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "rwCfgInt.h"

using namespace rwcfg;

namespace {

const char kUseRecommended[] = "prefvmx.useRecommendedLockedMemSize";

struct SettingRow {
   KeyRow row;
   const char *writeKey;   /* when the written spelling differs */
};

/* In reading order; defaultVMPath is written after all the others. */
const SettingRow kSettingRows[] = {
   {{"prefvmx.minVmMemPct", "minVmMemPct/", K_INT, NULL, 50, NULL}, NULL},
   {{"lockout.enabled", "lockoutEnabled/", K_BOOL, NULL, 0, NULL}, NULL},
   {{"lockout.createVM", "lockoutCreateVM/", K_BOOL, NULL, 0, NULL}, NULL},
   {{"lockout.editVM", "lockoutEditVM/", K_BOOL, NULL, 0, NULL}, NULL},
   {{"lockout.manageNetworks", "lockoutManageNetworks/", K_BOOL, NULL, 0, NULL}, NULL},
   {{"lockout.passwordHashed", "lockoutPasswordHashed/", K_BOOL, NULL, 0, NULL}, NULL},
   {{"lockout.password", "lockoutPassword/", K_TEXT, "", 0, NULL}, NULL},
   {{"autoStart.enabled", "autoStartEnabled/", K_BOOL, NULL, 1, NULL}, NULL},
   {{"autoStart.defaultStartDelay", "autoStartDefaultStartDelay/", K_INT, NULL, 180, NULL}, NULL},
   {{"autoStart.defaultStopDelay", "autoStartDefaultStopDelay/", K_INT, NULL, 180, NULL}, NULL},
   {{"autoStart.DefaultContinueWhenToolsRun", "autoStartDefaultContinueWhenToolsRun/",
     K_BOOL, NULL, 1, NULL}, "autoStart.defaultContinueWhenToolsRun"},
   {{"defaultVMPath", "defaultVMPath/", K_TEXT, NULL, 0, NULL}, NULL},
   {{"mainMem.partialLazySave", "vmx/snapshot/lazySave/", K_BOOL, NULL, 1, NULL}, NULL},
   {{"mainMem.partialLazyRestore", "vmx/snapshot/lazyRestore/", K_BOOL, NULL, 1, NULL}, NULL},
};

bool
IsWrittenLast(const SettingRow &s)
{
   return strcmp(s.row.key, "defaultVMPath") == 0;
}

int
WriteSetting(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, const SettingRow &s, uint8 *changed)
{
   KeyRow r = s.row;
   if (s.writeKey != NULL) {
      r.key = s.writeKey;
   }
   return WriteRow(ctx, acc, r, changed);
}

/* The generationNo that values written from the current path must
 * match: a project record's own (below /proj/#/ or a project creation's
 * projVal/), otherwise the host's. -6 outside both. */
int
CurrentGenerationPath(VmdbCtx *ctx, std::string *out)
{
   char cur[VMDB_PATH_BUF_SIZE];
   char buf[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   std::string path = cur;
   bool project = VmdbPath_MatchPattern(cur, "/proj/#/", buf) >= 0 ||
                  path.find("/op/createProj/in/projVal/") != std::string::npos;
   if (project) {
      static const char kRecord[] = "/host/settingsState/";
      size_t at = path.rfind(kRecord);
      if (at == std::string::npos) {
         return VMDB_E_INVALIDARG;
      }
      *out = path.substr(0, at + strlen(kRecord)) + "val/generationNo";
      return 0;
   }
   int ret = VmdbPath_MatchPattern(cur, "/host2/#/", buf);
   if (ret < 0) {
      return VMDB_E_INVALIDARG;
   }
   CHECK(VmdbPath_Join(buf, "settingsState/val/generationNo", buf));
   *out = buf;
   return 0;
}

} // namespace


int
VmdbVmCfgReadSettings(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   if (acc->getBool(acc->dict, TRUE, kUseRecommended)) {
      CHECK(VmdbVmCfgUtil_SetString(ctx, "allVMMemoryLimit/", "useDefault"));
   } else {
      CHECK(VmdbVmCfgUtil_SetString(ctx, "allVMMemoryLimit/", "sizeMb"));
      CHECK(VmdbVmCfgUtil_ReadInt(ctx, "allVMMemoryLimit/sizeMb/", acc,
                                  "prefvmx.allVMMemoryLimit", 32));
   }
   for (const SettingRow &s : kSettingRows) {
      CHECK(ReadRow(ctx, acc, s.row));
   }
   /* Every load counts, so a request from an older one is refused. */
   int32 gen = 0;
   CHECK(Vmdb_GetInt(ctx, "generationNo/", &gen));
   return Vmdb_SetInt(ctx, "generationNo/", gen + 1);
}


int
VmdbVmCfgWriteSettings(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   int32 mine = 0;
   int32 current = 0;
   std::string genPath;
   CHECK(Vmdb_GetInt(ctx, "generationNo/", &mine));
   CHECK(CurrentGenerationPath(ctx, &genPath));
   CHECK(Vmdb_GetInt(ctx, genPath.c_str(), &current));
   if (mine != current) {
      return VMDB_E_STALE;
   }

   int ret = Vmdb_TestEqual(ctx, "allVMMemoryLimit/", "useDefault");
   if (ret < 0) {
      return ret;
   }
   if (ret == 1) {
      acc->setBool(acc->dict, FALSE, kUseRecommended);
      CHECK(VmdbVmCfgUtil_WriteInt(ctx, "allVMMemoryLimit/sizeMb/", acc,
                                   "prefvmx.allVMMemoryLimit", 32, changed));
   } else {
      acc->setBool(acc->dict, TRUE, kUseRecommended);
   }
   *changed = 1;

   const SettingRow *last = NULL;
   for (const SettingRow &s : kSettingRows) {
      if (IsWrittenLast(s)) {
         last = &s;
         continue;
      }
      CHECK(WriteSetting(ctx, acc, s, changed));
   }
   return last != NULL ? WriteSetting(ctx, acc, *last, changed) : 0;
}


int
VmdbVmCfg_SettingsRead(VmdbCtx *ctx, VmdbVmCfgAccessor *acc)
{
   SavedPath saved(ctx);
   CHECK(VmdbVmCfgReadSettings(ctx, acc));
   CHECK(Vmdb_SetCurrentPath(ctx, "vmx"));
   CHECK(VmdbVmCfgReadPriority(ctx, acc));
   return Vmdb_SetCurrentPath(ctx, "..");
}


int
VmdbVmCfg_SettingsWrite(VmdbCtx *ctx, VmdbVmCfgAccessor *acc, uint8 *changed)
{
   SavedPath saved(ctx);
   CHECK(VmdbVmCfgWriteSettings(ctx, acc, changed));
   CHECK(Vmdb_SetCurrentPath(ctx, "vmx"));
   CHECK(VmdbVmCfgWritePriority(ctx, acc, changed));
   return Vmdb_SetCurrentPath(ctx, "..");
}
