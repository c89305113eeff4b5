/* A preference file of any bytes read into the user's preference record
 * and written back into it: only the record may hold values, and the
 * write may not fail on what the read produced. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "vmdbFuzzDb.h"
#include "vmhsSchema.h"
#include "vmdbVmCfgUtil.h"

namespace {

int
CheckKey(void *, const char *, const char *key, void *)
{
   if (strncmp(key, "/user/prefState/val/", 20) != 0) {
      abort();
   }
   return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static VmdbFuzzDb f(VmhsSchema_DeclareUser, 1);
   std::string text((const char *)data, size);
   Dictionary *dict = Dictionary_Create();
   Dictionary_LoadFromString(dict, text.c_str(), DICT_LEVEL_TAG_DEFAULT, FALSE);
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, dict);
   Vmdb_SetCurrentPath(f.ctx, "/user/prefState/val/");
   int read = VmdbVmCfg_PrefRead(f.ctx, &acc);
   Dictionary *out = Dictionary_Create();
   Dictionary_LoadFromString(out, text.c_str(), DICT_LEVEL_TAG_DEFAULT, FALSE);
   VmdbVmCfgInitAccessor(&acc, out);
   uint8 changed = 0;
   Vmdb_SetCurrentPath(f.ctx, "/user/prefState/val/");
   int wrote = VmdbVmCfg_PrefWrite(f.ctx, &acc, &changed);
   if (read >= 0 && wrote < 0) {
      abort();
   }
   VmdbDb_WalkSubtree(f.db, "/", FALSE, CheckKey, NULL);
   Dictionary_Free(dict);
   Dictionary_Free(out);
   Vmdb_SetCurrentPath(f.ctx, "/");
   Vmdb_Unset(f.ctx, "/user/prefState/val/");
   return 0;
}
