/* declare_bench.cpp --
 *    The host services' declaration run of the whole schema into a fresh
 *    database, beside the same number of plain node declarations (one
 *    call each, under groups of 100) into another fresh database.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <chrono>

#include "vmhostsvcs.h"
#include "vmdbDeclSchema.h"

namespace {

typedef std::chrono::steady_clock Clock;

/* Nodes the run declares, counted once through its observer. */
int
CountRunNodes()
{
   VmdbDb *db;
   Vmdb_AllocDb(&db);
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   int n = 0;
   st.observer = [](void *data, const char *) { ++*(int *)data; };
   st.observerData = &n;
   VMHSDeclareSchemaTrees(&st, 0);
   Vmdb_ReleaseDb(db);
   return n;
}

double
PlainDeclare(int n)
{
   VmdbDb *db;
   Vmdb_AllocDb(&db);
   char path[VMDB_PATH_BUF_SIZE] = "/";
   char name[32];
   auto t0 = Clock::now();
   for (int g = 0; g * 100 < n; g++) {
      snprintf(name, sizeof name, "g%d", g);
      VmdbDeclSchema_Node(db, path, name, 1, VMDB_TYPE_NONE, NULL);
      VmdbDeclSchema_Push(path, name);
      for (int i = 0; i < 100 && g * 100 + i < n; i++) {
         snprintf(name, sizeof name, "n%d", i);
         VmdbDeclSchema_Node(db, path, name, 1, VMDB_TYPE_INT, "0");
      }
      VmdbDeclSchema_Pop(path);
   }
   double s = std::chrono::duration<double>(Clock::now() - t0).count();
   Vmdb_ReleaseDb(db);
   return s;
}

void
BM_RootRun(benchmark::State &state)
{
   const int nodes = CountRunNodes();
   double run = 0, plain = 0;
   for (auto _ : state) {
      state.PauseTiming();
      VmdbDb *db;
      Vmdb_AllocDb(&db);
      state.ResumeTiming();
      auto t0 = Clock::now();
      if (VMHSDeclareSchema(db, "/", 0) != 0) {
         state.SkipWithError("declaration run failed");
      }
      run += std::chrono::duration<double>(Clock::now() - t0).count();
      state.PauseTiming();
      Vmdb_ReleaseDb(db);
      plain += PlainDeclare(nodes);
      state.ResumeTiming();
   }
   state.counters["nodes"] = nodes;
   state.counters["plain_ms"] = 1e3 * plain / state.iterations();
   state.counters["run_vs_plain"] = plain > 0 ? run / plain : 0;
   state.SetItemsProcessed(state.iterations() * nodes);
}

} // namespace

BENCHMARK(BM_RootRun)->Unit(benchmark::kMillisecond);
