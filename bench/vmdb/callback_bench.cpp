/* Time from a commit to its change callbacks on the GLib main loop, with
 * one and with many contexts registered on the changed path. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include <glib.h>

#include "vmdb.h"
#include "vmdbPoll.h"

namespace {

void Registered(void) {}

long delivered;

void
OnChange(void *, VmdbCbFunction, VmdbUpdate *)
{
   delivered++;
}

void
BM_CommitToCallback(benchmark::State &state)
{
   const int contexts = (int)state.range(0);
   VmdbDb *db;
   VmdbCtx *writer;
   Vmdb_AllocDb(&db);
   VmdbSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = 1;
   VmdbDb_AddSchema(db, "/b/", &info);
   info.type = VMDB_TYPE_STR;
   VmdbDb_AddSchema(db, "/b/v/", &info);
   Vmdb_AllocCtx(db, &writer);

   std::vector<VmdbCtx *> readers(contexts);
   for (VmdbCtx *&c : readers) {
      Vmdb_AllocCtx(db, &c);
      Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)OnChange);
      Vmdb_PollRegister(c, VmdbPollGtk_Get());
      Vmdb_RegisterCallback(c, "/b/", VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                            Registered);
   }

   long round = 0;
   for (auto _ : state) {
      char value[32];
      snprintf(value, sizeof value, "%ld", round++);
      long want = delivered + contexts;
      if (Vmdb_Set(writer, "/b/v/", value) != 0) {
         state.SkipWithError("commit failed");
         break;
      }
      while (delivered < want) {
         g_main_context_iteration(NULL, TRUE);
      }
   }
   state.counters["contexts"] = contexts;

   for (VmdbCtx *c : readers) {
      Vmdb_FreeCtx(c);
   }
   Vmdb_FreeCtx(writer);
   Vmdb_ReleaseDb(db);
}

} // namespace

BENCHMARK(BM_CommitToCallback)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

