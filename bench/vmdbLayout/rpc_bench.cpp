/* A command from Submit to completed against a service in this process on
 * the GLib main loop, beside the same exchange made with the plain
 * database calls (element, operation, commit, status watch, local unset)
 * as the reference; the command run reports its ratio to it. */
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>
#include <string>

#include <glib.h>

#include "../../apps/lib/vmdbLayout/test/rpcSchema.h"
#include "vmdbLayout/rpc.h"
#include "vmdbPath.h"

namespace {

/* Answers every new operation with status done. */
struct Service {
   VmdbCtx *ctx = NULL;

   static void Registered(void) {}
   static void OnChange(void *data, VmdbCbFunction, VmdbUpdate *list) {
      Service *s = static_cast<Service *>(data);
      for (VmdbUpdate *u = list; u != NULL; u = u->next) {
         std::string p = u->path;
         size_t op = p.rfind("/op/");
         if (u->action == VMDB_ACTION_SET && op != std::string::npos &&
             op + 4 == p.size()) {
            Vmdb_Set(s->ctx, (p.substr(0, op + 1) + "status/").c_str(), "done");
         }
      }
   }
   explicit Service(VmdbDb *db) {
      Vmdb_AllocCtx(db, &ctx);
      Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)OnChange);
      Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)this);
      Vmdb_PollRegister(ctx, VmdbPollGtk_Get());
      Vmdb_RegisterCallback(ctx, "/vm/#1/cmd/",
                            VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST, Registered);
   }
   ~Service() { Vmdb_FreeCtx(ctx); }
};

struct Fixture {
   Fixture() {
      Vmdb_AllocDb(&db);
      RpcDeclareSchema(db, VMDB_PROT_READ);
      svc = new Service(db);
      root = new vmdb::Context(db, VmdbPollGtk_Get());
   }
   ~Fixture() {
      root = vmdb::RefPtr<vmdb::Context>();
      delete svc;
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      Vmdb_ReleaseDb(db);
   }
   VmdbDb *db;
   Service *svc;
   vmdb::RefPtr<vmdb::Context> root;
};

double rawNs;

double
Elapsed(const benchmark::State &state, std::chrono::steady_clock::time_point t0)
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
             .count() * 1e9 / double(state.iterations());
}

bool statusSeen;
void RawRegistered(void) {}
void RawOnChange(void *, VmdbCbFunction, VmdbUpdate *) { statusSeen = true; }

void
BM_RawCommand(benchmark::State &state)
{
   Fixture f;
   VmdbCtx *c;
   Vmdb_AllocCtx(f.db, &c);
   Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)RawOnChange);
   Vmdb_PollRegister(c, VmdbPollGtk_Get());
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      char rel[VMDB_PATH_BUF_SIZE], element[VMDB_PATH_BUF_SIZE];
      Vmdb_NewArrayIndex(c, "/vm/#1/cmd/##/", rel);
      Vmdb_GetAbsPath(c, rel, element);
      std::string e = element;
      Vmdb_BeginTransaction(c);
      Vmdb_Set(c, (e + "op/").c_str(), "plain");
      Vmdb_RegisterCallback(c, (e + "status/").c_str(), 0, RawRegistered);
      statusSeen = false;
      if (Vmdb_EndTransaction(c, TRUE) != 0) {
         state.SkipWithError("commit failed");
         break;
      }
      while (!statusSeen) {
         g_main_context_iteration(NULL, TRUE);
      }
      Vmdb_UnregisterCallback(c, (e + "status/").c_str(), RawRegistered);
      Vmdb_LocalArrayUnset(c, element, TRUE);
   }
   rawNs = Elapsed(state, t0);
   Vmdb_FreeCtx(c);
}

void
BM_Command(benchmark::State &state)
{
   Fixture f;
   vmdbLayout::rpc::Mgr mgr(f.root);
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      bool completed = false, ok = false;
      vmdbLayout::rpc::Cmd cmd = mgr.NewCmd("/vm/#1/cmd/##/", "plain");
      cmd->done.connect([&](vmdbLayout::rpc::Cmd) { ok = true; });
      cmd->completed.connect([&](vmdbLayout::rpc::Cmd) { completed = true; });
      cmd->Submit();
      while (!completed) {
         g_main_context_iteration(NULL, TRUE);
      }
      if (!ok) {
         state.SkipWithError("command failed");
         break;
      }
   }
   double ns = Elapsed(state, t0);
   if (rawNs > 0) {
      state.counters["vs_raw_calls"] = ns / rawNs;
   }
}

/* The reference runs first so that the ratio has its figure. */
BENCHMARK(BM_RawCommand);
BENCHMARK(BM_Command);

} // namespace
