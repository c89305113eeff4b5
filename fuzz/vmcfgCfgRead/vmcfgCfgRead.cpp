/* A VM configuration file of any bytes read into the configuration
 * record and the raw record, twice, and written back: only those two
 * subtrees may hold values afterwards, and a second write of the
 * record changes nothing. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "vmdbFuzzDb.h"
#include "vmSchema.h"
#include "vmdbSchemaSteps.h"
#include "vmdbVmCfgUtil.h"

namespace {

void
Declare(VmdbDeclSchemaState *st)
{
   // The steps walk one cursor down and up the tree. Each val subtree is closed by two UPs, back
   // to the level below vmx, and the last three UPs undo vm, # and vmx.
   static const VmdbDeclStep steps[] = {
      NODE("vm"), DOWN, NODE("#"), DOWN, NODE("vmx"), DOWN,
      NODE("cfgState"), DOWN, NODE("val"), DOWN, CALL(VmSchema_DeclareCfgState), UP, UP,
      NODE("rawCfgState"), DOWN, NODE("val"), DOWN, CALL(VmSchema_DeclareRawCfgState), UP, UP,
      UP, UP, UP,
   };
   RUN_STEPS(st, steps);
}

int
CheckKey(void *, const char *, const char *key, void *)
{
   // The lengths 24 and 31 are those of the two prefixes, so both must match whole. The raw record
   // is held to the tighter rule: only keys below val/all/ pass.
   if (strncmp(key, "/vm/#1/vmx/cfgState/val/", 24) != 0 &&
       strncmp(key, "/vm/#1/vmx/rawCfgState/val/all/", 31) != 0) {
      abort();
   }
   return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   // The database outlives one input, so each run has to remove /vm/#1/ at its end or its values
   // would show up in the next run's walk.
   static VmdbFuzzDb f(Declare, 7);
   std::string text((const char *)data, size);
   Dictionary *dict = Dictionary_Create();
   // The text is passed as a C string, so bytes after the first NUL do not reach the dictionary.
   Dictionary_LoadFromString(dict, text.c_str(), DICT_LEVEL_TAG_DEFAULT, FALSE);
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, dict);
   for (int pass = 0; pass < 2; pass++) {
      Vmdb_SetCurrentPath(f.ctx, "/vm/#1/vmx/cfgState/val/");
      VmdbVmCfg_CfgRead(f.ctx, "/vms/fuzz.hvx", &acc, 8, 4);
      Vmdb_SetCurrentPath(f.ctx, "/vm/#1/vmx/rawCfgState/val/");
      VmdbVmCfg_CfgReadRaw(f.ctx, &acc);
   }
   uint8 changed = 0;
   Vmdb_SetCurrentPath(f.ctx, "/vm/#1/vmx/cfgState/val/");
   if (VmdbVmCfg_CfgWrite(f.ctx, NULL, &acc, 8, 4, &changed) >= 0) {
      // The first write may still alter the dictionary. The flag is cleared so that it reports the
      // second write alone.
      changed = 0;
      VmdbVmCfg_CfgWrite(f.ctx, NULL, &acc, 8, 4, &changed);
      if (changed) {
         abort();
      }
   }
   Vmdb_SetCurrentPath(f.ctx, "/vm/#1/vmx/rawCfgState/val/");
   VmdbVmCfg_CfgWriteRaw(f.ctx, &acc, &changed);
   VmdbDb_WalkSubtree(f.db, "/", FALSE, CheckKey, NULL);
   Dictionary_Free(dict);
   Vmdb_SetCurrentPath(f.ctx, "/");
   Vmdb_Unset(f.ctx, "/vm/#1/");
   return 0;
}
