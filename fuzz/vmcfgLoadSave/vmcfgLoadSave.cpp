/* A host configuration or preference file of any bytes loaded into the
 * host settings or the hint record and saved back from a request, as the
 * host services do: a file that does not load is never touched, and a
 * save of one that loads leaves a file that loads again. The first byte
 * picks the record (bit 0) and whether the request changes a value
 * (bit 1). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dictionary.h"
#include "fuzzCheck.h"
#include "msg.h"
#include "vmdbFuzzDb.h"
#include "vmdbVmCfg.h"
#include "vmhsSchema.h"

namespace {

void
Declare(VmdbDeclSchemaState *st)
{
   VmhsSchema_DeclareUser(st);
   VmhsSchema_DeclareHost(st);
}

std::string
ReadAll(const std::string &path)
{
   std::string text;
   FILE *f = fopen(path.c_str(), "rb");
   if (f != NULL) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         text.append(buf, n);
      }
      fclose(f);
   }
   return text;
}

bool
Loads(const std::string &path)
{
   Dictionary *d = Dictionary_Create();
   bool ok = Dictionary_Load(d, path.c_str(), DICT_LEVEL_TAG_DEFAULT) != FALSE;
   Dictionary_Free(d);
   Msg_Reset(FALSE);
   return ok;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static VmdbFuzzDb f(Declare, 1);
   static bool quiet = (Msg_SetWaitForEnter(FALSE), true);
   (void)quiet;
   static const std::string file = ScratchBase() + "/tw-fuzz-loadsave-" +
                                   std::to_string(getpid()) + ".cfg";
   FuzzInput in = FuzzSplit(data, size);
   bool hints = (in.selector & 1) != 0;
   bool change = (in.selector & 2) != 0;
   int kind = hints ? VMDBVMCFG_HINTS : VMDBVMCFG_HOST_CONFIG;
   std::string state = hints ? "/user/hintsState/" : "/host2/#h/settingsState/";
   std::string val = state + "val";

   FILE *out = fopen(file.c_str(), "wb");
   FUZZ_CHECK(out != NULL);
   fwrite(in.text, 1, in.size, out);
   fclose(out);
   std::string before(in.text, in.size);
   bool loads = Loads(file);

   /* Whatever the bytes, the values are the defaults at worst. */
   int ret = VmdbVmCfg_LoadDict(f.ctx, val.c_str(), NULL, NULL, kind, file.c_str(), NULL);
   if (ret >= 0) {
      char elem[256];
      char gen[32] = "0";
      Vmdb_SetCurrentPath(f.ctx, state.c_str());
      Vmdb_NewArrayIndex(f.ctx, "req/#", elem);
      std::string req = state + elem;
      Vmdb_SetCurrentPath(f.ctx, "/");
      Vmdb_CopyTreeDirect(f.ctx, val.c_str(), (req + "val").c_str());
      if (!hints) {
         Vmdb_Get(f.ctx, (val + "/generationNo").c_str(), gen, sizeof gen);
         Vmdb_Set(f.ctx, (req + "val/generationNo").c_str(), gen);
      }
      if (change) {
         Vmdb_Set(f.ctx, (req + (hints ? "val/hideAll" : "val/minVmMemPct")).c_str(),
                  hints ? "1" : "42");
      }
      Vmdb_Set(f.ctx, (state + "new").c_str(), req.c_str());
      ret = VmdbVmCfg_SaveDict(f.ctx, val.c_str(), NULL, NULL, kind, file.c_str(), NULL);
      if (!loads && hints && ret >= 0) {
         /* Damaged hints start from their defaults: a save that changed
          * nothing leaves the file as it was; one that wrote keeps the
          * damaged file beside the new one. */
         std::string bad = file + ".bad";
         if (ReadAll(file) != before) {
            FUZZ_CHECK(Loads(file));
            FUZZ_CHECK(ReadAll(bad) == before);
         }
         unlink(bad.c_str());
      } else if (!loads) {
         FUZZ_CHECK(ret == -55);
         FUZZ_CHECK(ReadAll(file) == before);
      } else if (ret >= 0) {
         FUZZ_CHECK(Loads(file));
      }
   }
   Vmdb_SetCurrentPath(f.ctx, "/");
   Vmdb_Unset(f.ctx, state.c_str());
   Msg_Reset(FALSE);
   unlink(file.c_str());
   return 0;
}
