/* Commit cost by transaction size, and read throughput. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include "vmdb.h"

namespace {

struct Db {
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
   Db() {
      Vmdb_AllocDb(&db);
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = 1;
      VmdbDb_AddSchema(db, "/b/", &info);
      VmdbDb_AddSchema(db, "/b/#/", &info);
      info.type = VMDB_TYPE_STR;
      VmdbDb_AddSchema(db, "/b/#/v/", &info);
      Vmdb_AllocCtx(db, &ctx);
   }
   ~Db() {
      Vmdb_FreeCtx(ctx);
      Vmdb_ReleaseDb(db);
   }
};

void
BM_SetCommit(benchmark::State &state)
{
   Db d;
   const int n = (int)state.range(0);
   char path[64];
   long round = 0;
   for (auto _ : state) {
      char value[32];
      snprintf(value, sizeof value, "%ld", round++);
      Vmdb_BeginTransaction(d.ctx);
      for (int i = 0; i < n; i++) {
         snprintf(path, sizeof path, "/b/#%x/v/", i);
         Vmdb_Set(d.ctx, path, value);
      }
      if (Vmdb_EndTransaction(d.ctx, TRUE) != 0) {
         state.SkipWithError("commit failed");
         break;
      }
   }
   state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SetCommit)->Arg(1)->Arg(100)->Arg(10000);

void
BM_Get(benchmark::State &state)
{
   Db d;
   char path[64];
   for (int i = 0; i < 1000; i++) {
      snprintf(path, sizeof path, "/b/#%x/v/", i);
      Vmdb_Set(d.ctx, path, "value");
   }
   char buf[64];
   int i = 0;
   for (auto _ : state) {
      snprintf(path, sizeof path, "/b/#%x/v/", i++ % 1000);
      benchmark::DoNotOptimize(Vmdb_Get(d.ctx, path, buf, sizeof buf));
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Get);

} // namespace

