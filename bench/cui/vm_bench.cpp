/* The VM model on a database with the host schema: building a model
 * (its contexts, watches and first runs) beside the plain program doing
 * the same database work: the model's five contexts on the machine, its
 * watches (the host's, the machine's and the snapshot tree's) and the
 * reads of its first runs, all freed again; and one commit of a watched
 * node to the model's signal beside a plain database callback on that
 * node. Each model run reports its ratio to the reference measured in
 * the same run. */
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

/* The watches of one model below the machine, for the reference: its
 * own rows, then the snapshot tree's. */
const char *const kWatched[] = {
   "vmx/cfgVersion/", "vmhsBusy/", "status/", "vmx/upgradeJob/", "vmx/cfgState/val/",
   "vmx/cfgState/new/", "vmx/execState/new/", "mks/present/", "vmx/usbDev/",
   "vmx/localMksOwner/", "vmx/connections/", "vmx/cfgState/val/dev/", "vmx/remDev/",
   "vmx/cfgState/val/inVMTeam/", "guest/caps/resolutionSet/", "guest/caps/openUrl/",
   "vmx/cfgState/val/guestOS/", "vmx/execState/val/", "vmx/cfgState/val/powerType/",
   "vmx/cfgState/val/annotation/", "vmx/cfgState/val/name/", "vmx/cfgVersion/",
};
const char *const kTreeWatched[] = {
   "vmx/cfgVersion/", "snapshot/tree/#/", "snapshot/current/", "snapshot/mru/",
};
/* What the first runs read below the machine: values, and whether set. */
const char *const kRead[] = {
   "cfgPath/", "vmx/snapshot/powerOffActionEnabled/", "vmxDisconnectError/",
   "mks/present/", "vmx/cfgVersion/", "vmx/cfgVersion/", "snapshot/current/",
   "snapshot/top/",
};
const char *const kChecked[] = {
   "vmx/cfgVersion/", "vmx/cfgVersion/", "vmx/execState/new/", "vmx/cfgVersion/",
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
   const std::string vm = kVm;
   const std::string at[] = {vm, vm + "msg/", vm + "mks/msg/", vm, vm};
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      VmdbCtx *c[5] = {};
      for (int i = 0; i < 5; i++) {
         Vmdb_CloneCtx(f.root->GetCtx(), 9, &c[i]);
         Vmdb_SetCurrentPath(c[i], at[i].c_str());
      }
      char buf[256];
      for (const char *p : kChecked) {
         Vmdb_IsUnset(c[0], p);
      }
      Vmdb_IsUnset(c[0], kHost);
      Vmdb_IsUnset(c[0], kHost);
      for (const char *p : kWatched) {
         Vmdb_RegisterCallback(c[0], p, VMDB_CBMASK_SUBTREE, PlainRegistered);
      }
      Vmdb_RegisterCallback(c[0], kHost, 0, PlainRegistered);
      for (const char *p : kTreeWatched) {
         Vmdb_RegisterCallback(c[4], p, VMDB_CBMASK_SUBTREE, PlainRegistered);
      }
      for (const char *p : kRead) {
         Vmdb_Get(c[0], p, buf, sizeof buf);
      }
      for (VmdbCtx *one : c) {
         Vmdb_FreeCtx(one);
      }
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
