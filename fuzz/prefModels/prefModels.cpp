/* prefModels.cpp --
 *    A preference file of any bytes read into the user's preference
 *    record, then through both preference models: the shared one and the
 *    desktop program's, every getter. Then the save and the reload of the
 *    update cycle: what is written back reads into the same record, and
 *    through the models again. No value may stop either model.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <vector>
#include <string>

#include "cui/cui.h"
#include "cui/prefs.h"
#include "dictionary.h"
#include "fuzzCheck.h"
#include "msg.h"
#include "pevrel/prefs.h"
#include "vmdbFuzzDb.h"
#include "vmdbLayout/Context.h"
#include "vmdbLayout/rpc.h"
#include "vmdbVmCfgUtil.h"
#include "vmhsSchema.h"

namespace {

const char kVal[] = "/user/prefState/val/";

/* One input's world: the database of the user's records, the default
 * context and request manager the models take, and both models. All of
 * it goes with the input, so that nothing of the database's heap (held
 * by offsets the leak checker cannot follow) outlives it. */
struct Bed {
   VmdbFuzzDb f{VmhsSchema_DeclareUser, 1};
   vmdb::RefPtr<vmdb::Context> root;
   vmdbLayout::rpc::Mgr *rpc = NULL;
   pevrel::Prefs *prefs = NULL;

   Bed() {
      root = vmdb::Context::Create(f.ctx, true, 9);
      cui::SetDefaultContext(&root);
      rpc = new vmdbLayout::rpc::Mgr(root);
      cui::SetRpcMgr(rpc);
      prefs = new pevrel::Prefs;
   }
   ~Bed() {
      delete prefs;
      cui::SetRpcMgr(NULL);
      delete rpc;
      root = vmdb::RefPtr<vmdb::Context>();
      cui::SetDefaultContext(NULL);
   }
};

Bed *gBed;
std::string gDir;

/* Every path below the record. */
int
Collect(void *data, const char *, const char *key, void *)
{
   static_cast<std::vector<std::string> *>(data)->push_back(key);
   return 0;
}

/* Every value below the record, by path. */
std::map<std::string, std::string>
Record()
{
   std::vector<std::string> keys;
   VmdbDb_WalkSubtree(gBed->f.db, kVal, FALSE, Collect, &keys);
   std::map<std::string, std::string> out;
   for (const std::string &k : keys) {
      char *value = NULL;
      if (Vmdb_AllocGet(gBed->f.ctx, NULL, k.c_str(), &value) >= 0) {
         out[k] = value != NULL ? value : "";
      }
      free(value);
   }
   return out;
}

/* Reads dict into the record afresh. */
int
ReadRecord(Dictionary *dict)
{
   VmdbCtx *ctx = gBed->f.ctx;
   Vmdb_SetCurrentPath(ctx, "/");
   Vmdb_Unset(ctx, kVal);
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, dict);
   Vmdb_SetCurrentPath(ctx, kVal);
   int ret = VmdbVmCfg_PrefRead(ctx, &acc);
   Vmdb_SetCurrentPath(ctx, "/");
   return ret;
}

void
ThroughTheModels()
{
   pevrel::Prefs &p = *gBed->prefs;
   p.GetAutoFitWindowToGuest();
   p.GetAutoFitGuestToWindow();
   p.GetAllowScreenCapture();
   p.GetAllowMovieCapture();
   p.GetHotKey();
   p.GetHotKeyText();
   for (int toolbar = cui::Prefs::TOOLBAR_POWER; toolbar <= cui::Prefs::TOOLBAR_VIEW; toolbar++) {
      cui::Prefs::ToolbarItems items;
      p.GetToolbarItems(toolbar, items);
      FUZZ_CHECK(items.size() <= 1024);
   }
   cui::Prefs::CheckPeriod period = cui::Prefs::CHECK_WEEKLY;
   unsigned int days = 0;
   p.GetWebUpdateCheckPeriod(period, days);
   time_t when = 0;
   std::string text;
   p.GetWebUpdateLastCheck(when, text);
   cui::Prefs::GetWebUpdateStatusText(p.GetWebUpdateLastStatus());
   p.GetWebBrowser();
   p.IsEulaAccepted("Halvex Pevrel");
   p.GetExitAction();
   p.GetConfirmOnExit();
   p.GetDeviceBarToplevel();
   p.GetShowStatusBar();
   p.GetFSBarSticky();
   p.GetWebUpdateOnStartup();
   p.GetVMPos("/vm/demo.hvx");
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   std::string tmpl = ScratchBase() + "/fuzz_prefModels.XXXXXX";
   FUZZ_CHECK(mkdtemp(&tmpl[0]) != NULL);
   gDir = tmpl.c_str();
   atexit([] {
      unlink((gDir + "/preferences").c_str());
      rmdir(gDir.c_str());
   });
   return 0;
}

namespace {

/* The update cycle's save of the record into dict, written to the file
 * and read back into the record: the dictionary read, or NULL when the
 * save did not write. */
Dictionary *
SaveAndReload(Dictionary *dict, int read)
{
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, dict);
   uint8 changed = 0;
   Vmdb_SetCurrentPath(gBed->f.ctx, kVal);
   int wrote = VmdbVmCfg_PrefWrite(gBed->f.ctx, &acc, &changed);
   Vmdb_SetCurrentPath(gBed->f.ctx, "/");
   FUZZ_CHECK(read < 0 || wrote >= 0);
   std::string file = gDir + "/preferences";
   if (read < 0 || !Dictionary_Write(dict, file.c_str())) {
      return NULL;
   }
   Dictionary *again = Dictionary_Create();
   FUZZ_CHECK(Dictionary_Load(again, file.c_str(), DICT_LEVEL_TAG_DEFAULT));
   FUZZ_CHECK(ReadRecord(again) >= 0);
   return again;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Bed bed;
   gBed = &bed;
   /* Read as the program reads it: a file that does not load gives the
    * defaults (and is moved aside by the save). */
   std::string file = gDir + "/preferences";
   {
      FILE *f = fopen(file.c_str(), "wb");
      FUZZ_CHECK(f != NULL);
      FUZZ_CHECK(fwrite(data, 1, size, f) == size);
      fclose(f);
   }
   Dictionary *dict = Dictionary_Create();
   if (!Dictionary_Load(dict, file.c_str(), DICT_LEVEL_TAG_DEFAULT)) {
      Dictionary_Free(dict);
      dict = Dictionary_Create();
   }
   int read = ReadRecord(dict);
   ThroughTheModels();

   /* A save may renumber the lists; after it, saving and reloading again
    * gives the same record. */
   Dictionary *first = SaveAndReload(dict, read);
   if (first != NULL) {
      ThroughTheModels();
      std::map<std::string, std::string> once = Record();
      Dictionary *second = SaveAndReload(first, 0);
      FUZZ_CHECK(second != NULL);
      FUZZ_CHECK(Record() == once);
      Dictionary_Free(second);
      Dictionary_Free(first);
   }
   Msg_Reset(FALSE);
   Dictionary_Free(dict);
   gBed = NULL;
   return 0;
}
