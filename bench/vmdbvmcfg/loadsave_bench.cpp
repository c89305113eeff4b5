/* loadsave_bench.cpp --
 *    A virtual machine's configuration file of a few hundred keys loaded
 *    into its records, and a change request saved back (unchanged, and
 *    with one value changed), each beside the bare dictionary work on the
 *    same file measured in the same run: loading it, and loading it,
 *    setting one entry and writing it.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "dictionary.h"
#include "vmSchema.h"
#include "vmdb.h"
#include "vmdbDeclSchema.h"
#include "vmdbVmCfg.h"
#include "vmhsSchema.h"

namespace {

typedef std::chrono::steady_clock Clock;

double
Since(Clock::time_point t0)
{
   return std::chrono::duration<double>(Clock::now() - t0).count();
}

/* Devices, shared folders and keys no mapping knows: 341 keys. */
std::string
MachineFile()
{
   std::string text = "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                      "displayName = \"Bench\"\nguestOS = \"winxphome\"\nmemsize = \"256\"\n"
                      "floppy0.fileName = \"/dev/fd0\"\n";
   for (int i = 0; i < 4; i++) {
      text += "ide" + std::to_string(i / 2) + ":" + std::to_string(i % 2) +
              ".present = \"TRUE\"\n";
      text += "ide" + std::to_string(i / 2) + ":" + std::to_string(i % 2) +
              ".fileName = \"disk" + std::to_string(i) + ".hvdk\"\n";
      text += "ethernet" + std::to_string(i) + ".present = \"TRUE\"\n";
      text += "ethernet" + std::to_string(i) + ".connectionType = \"nat\"\n";
   }
   for (int i = 0; i < 20; i++) {
      std::string p = "sharedFolder" + std::to_string(i);
      text += p + ".present = \"TRUE\"\n" + p + ".enabled = \"TRUE\"\n" +
              p + ".hostPath = \"/home/u/" + std::to_string(i) + "\"\n" +
              p + ".guestName = \"s" + std::to_string(i) + "\"\n" +
              p + ".expiration = \"never\"\n";
   }
   text += "sharedFolder.maxNum = \"20\"\n";
   for (int i = 0; i < 218; i++) {
      text += "tools.extra" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
   }
   return text;
}

struct Bench {
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   char dirName[64] = "/tmp/tw-bench-vmcfg-XXXXXX";
   std::string file;
   char root[VMDB_PATH_BUF_SIZE];
   std::string request;

   Bench() {
      Vmdb_AllocDb(&db);
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      VmhsSchema_DeclareHost(&st);
      VmSchema_Declare(&st);
      if (VmdbDeclSchema_Finish(&st, __FILE__, __LINE__) != 0 || mkdtemp(dirName) == NULL) {
         abort();
      }
      Vmdb_AllocCtx(db, &ctx);
      file = std::string(dirName) + "/bench.hvx";
      std::ofstream(file, std::ios::binary) << MachineFile();
      VmdbVmCfg_GetVmPath(file.c_str(), "host", root);
      if (VmdbVmCfg_LoadVm(ctx, root, file.c_str(), NULL, NULL, NULL) != 0) {
         abort();
      }
      /* One change request, copied from the record as a writer makes it. */
      std::string state = std::string(root) + "vmx/cfgState/";
      char elem[VMDB_PATH_BUF_SIZE];
      Vmdb_SetCurrentPath(ctx, state.c_str());
      Vmdb_NewArrayIndex(ctx, "req/#", elem);
      request = state + elem;
      Vmdb_SetCurrentPath(ctx, "/");
      Vmdb_CopyTreeDirect(ctx, (state + "val/").c_str(), (request + "val/").c_str());
      Vmdb_Set(ctx, (state + "new").c_str(), request.c_str());
   }
   ~Bench() {
      Vmdb_FreeCtx(ctx);
      Vmdb_ReleaseDb(db);
      unlink(file.c_str());
      rmdir(dirName);
   }
   int SaveRequest() {
      return VmdbVmCfg_SaveVm(ctx, root, file.c_str(), TRUE, NULL, NULL,
                              (std::string(root) + "vmx/cfgState/new").c_str(), NULL);
   }
   void SetMemory(int mb) {
      Vmdb_SetInt(ctx, (request + "val/dev/#_memory/class/memory/sizeMb").c_str(), mb);
   }
   /* The bare dictionary: load the file (and set one entry and write it). */
   double Reference(bool write, int mb) {
      auto t0 = Clock::now();
      Dictionary *d = Dictionary_Create();
      Dictionary_Load(d, file.c_str(), DICT_LEVEL_TAG_DEFAULT);
      if (write) {
         Dict_SetInt(d, mb, "memsize");
         Dictionary_Write(d, file.c_str());
      }
      Dictionary_Free(d);
      return Since(t0);
   }
};

/* Times op (which returns 0) alone per iteration, after prepare, and
 * beside it the reference of the same iteration. */
template <typename Prepare, typename Op, typename Ref>
void
Run(benchmark::State &state, Prepare prepare, Op op, Ref ref)
{
   double mine = 0, refTime = 0;
   for (auto _ : state) {
      prepare();
      auto t0 = Clock::now();
      if (op() != 0) {
         state.SkipWithError("operation failed");
      }
      double t = Since(t0);
      mine += t;
      state.SetIterationTime(t);
      refTime += ref();
   }
   state.counters["ref_us"] = 1e6 * refTime / state.iterations();
   state.counters["vs_ref"] = refTime > 0 ? mine / refTime : 0;
}

void
BM_LoadVm(benchmark::State &state)
{
   Bench b;
   Run(state, [] {},
       [&] { return VmdbVmCfg_LoadVm(b.ctx, b.root, b.file.c_str(), NULL, NULL, NULL); },
       [&] { return b.Reference(false, 0); });
}

void
BM_SaveVmUnchanged(benchmark::State &state)
{
   Bench b;
   Run(state, [] {}, [&] { return b.SaveRequest(); }, [&] { return b.Reference(false, 0); });
}

void
BM_SaveVmOneChange(benchmark::State &state)
{
   Bench b;
   int mb = 256;
   Run(state,
       [&] {
          mb = mb == 256 ? 512 : 256;
          b.SetMemory(mb);
       },
       [&] { return b.SaveRequest(); },
       /* The reference writes the value the file has now: same bytes. */
       [&] { return b.Reference(true, mb); });
}

} // namespace

BENCHMARK(BM_LoadVm)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveVmUnchanged)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveVmOneChange)->UseManualTime()->Unit(benchmark::kMicrosecond);
