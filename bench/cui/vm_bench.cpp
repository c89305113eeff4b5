/* The VM model on a database with the host schema: building a model
 * (its contexts, watches and first runs) beside a context with the same
 * number of plain registrations, and one commit of a watched node to the
 * model's signal beside a plain database callback on that node. Each
 * model run reports its ratio to the reference measured in the same
 * run. */
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <glib.h>

#include "cui/host.h"
#include "cui/vm.h"
#include "vmdbPoll.h"
#include "vmhostsvcs.h"

namespace {

const char kHost[] = "/host2/#bench/";
const char kVm[] = "/vm/#1/";

/* The watched paths of one model, for the reference. */
const char *const kWatched[] = {
   "vmx/cfgVersion/", "vmx/cfgState/val/name/", "vmx/cfgState/val/annotation/",
   "vmx/cfgState/val/powerType/", "vmx/execState/val/", "vmx/cfgState/val/guestOS/",
   "guest/caps/openUrl/", "guest/caps/resolutionSet/", "vmx/cfgState/val/inVMTeam/",
   "vmx/remDev/", "vmx/cfgState/val/dev/", "vmx/connections/", "vmx/localMksOwner/",
   "vmx/usbDev/", "mks/present/", "vmx/execState/new/", "vmx/cfgState/new/",
   "vmx/cfgState/val/", "vmx/upgradeJob/", "status/", "vmhsBusy/", "vmx/cfgVersion/",
};

struct Fixture {
   Fixture() {
      Vmdb_AllocDb(&db);
      VMHSDeclareSchema(db, NULL, VMHS_OPTION_NO_PROJ);
      root = new vmdb::Context(db, VmdbPollGtk_Get());
      /* The model's snapshot tree takes its context from the default. */
      cui::SetDefaultContext(&root);
      VmdbCtx *c = root->GetCtx();
      Vmdb_Set(c, (std::string(kHost) + "info/os/type").c_str(), "linux");
      std::string vm = kVm;
      Vmdb_Set(c, (vm + "cfgPath").c_str(), "/vms/box.hvx");
      Vmdb_Set(c, (vm + "vmx/cfgVersion").c_str(), "8");
      Vmdb_Set(c, (vm + "vmx/execState/val").c_str(), "poweredOff");
      host = new cui::Host(root, kHost);
   }
   ~Fixture() {
      delete host;
      cui::SetDefaultContext(NULL);
      root = vmdb::RefPtr<vmdb::Context>();
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      Vmdb_ReleaseDb(db);
   }
   VmdbDb *db;
   vmdb::RefPtr<vmdb::Context> root;
   cui::Host *host;
};

double plainBuildNs, plainChangeNs;

double
Elapsed(const benchmark::State &state, std::chrono::steady_clock::time_point t0)
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() *
          1e9 / double(state.iterations());
}

bool seen;
void PlainRegistered(void) {}
void PlainOnChange(void *, VmdbCbFunction, VmdbUpdate *) { seen = true; }

void
BM_PlainRegistrations(benchmark::State &state)
{
   Fixture f;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      VmdbCtx *c = NULL;
      Vmdb_CloneCtx(f.root->GetCtx(), 9, &c);
      Vmdb_SetCurrentPath(c, kVm);
      for (const char *p : kWatched) {
         Vmdb_RegisterCallback(c, p, VMDB_CBMASK_SUBTREE, PlainRegistered);
      }
      Vmdb_FreeCtx(c);
   }
   plainBuildNs = Elapsed(state, t0);
}

void
BM_BuildModel(benchmark::State &state)
{
   Fixture f;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      cui::VM *vm = new cui::VM(f.root, kVm, NULL, f.host);
      benchmark::DoNotOptimize(vm);
      delete vm;
   }
   double ns = Elapsed(state, t0);
   if (plainBuildNs > 0) {
      state.counters["vs_plain_registrations"] = ns / plainBuildNs;
   }
}

void
BM_PlainCallback(benchmark::State &state)
{
   Fixture f;
   VmdbCtx *c = NULL;
   Vmdb_AllocCtx(f.db, &c);
   Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)PlainOnChange);
   Vmdb_PollRegister(c, VmdbPollGtk_Get());
   std::string name = std::string(kVm) + "vmx/cfgState/val/name/";
   Vmdb_RegisterCallback(c, name.c_str(), 0, PlainRegistered);
   bool flip = false;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      seen = false;
      f.root["/vm/#1/vmx/cfgState/val/name/"] = Value(flip ? "a" : "b");
      flip = !flip;
      while (!seen) {
         g_main_context_iteration(NULL, TRUE);
      }
   }
   plainChangeNs = Elapsed(state, t0);
   Vmdb_FreeCtx(c);
}

void
BM_CommitToSignal(benchmark::State &state)
{
   Fixture f;
   cui::VM *vm = new cui::VM(f.root, kVm, NULL, f.host);
   bool changed = false;
   vm->nameChanged.connect([&] { changed = true; });
   bool flip = false;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      changed = false;
      f.root["/vm/#1/vmx/cfgState/val/name/"] = Value(flip ? "a" : "b");
      flip = !flip;
      while (!changed) {
         g_main_context_iteration(NULL, TRUE);
      }
   }
   double ns = Elapsed(state, t0);
   delete vm;
   if (plainChangeNs > 0) {
      state.counters["vs_plain_callback"] = ns / plainChangeNs;
   }
}

/* The references run first so that the ratios have their figure. */
BENCHMARK(BM_PlainRegistrations);
BENCHMARK(BM_BuildModel);
BENCHMARK(BM_PlainCallback);
BENCHMARK(BM_CommitToSignal);

} // namespace
