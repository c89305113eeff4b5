/* declare_bench.cpp --
 *    The host services' declaration run of the whole schema into a fresh
 *    database, beside the same number of plain node declarations (one
 *    call each, under groups of 100) into another fresh database; and the
 *    same run beside an ordered std::map built of its paths.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vmhostsvcs.h"
#include "vmdbDeclSchema.h"

namespace {

typedef std::chrono::steady_clock Clock;

/* The paths the run declares, sorted, gathered once through its
 * observer. */
std::vector<std::string>
RunPaths()
{
   VmdbDb *db;
   Vmdb_AllocDb(&db);
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", 1);
   std::vector<std::string> paths;
   st.observer = [](void *data, const char *p) {
      static_cast<std::vector<std::string> *>(data)->push_back(p);
   };
   st.observerData = &paths;
   VMHSDeclareSchemaTrees(&st, 0);
   Vmdb_ReleaseDb(db);
   std::sort(paths.begin(), paths.end());
   return paths;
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

/* The run from "/" into a fresh database per iteration, each beside
 * reference() (untimed for the benchmark's own figure); their seconds. */
template <class Fn>
std::pair<double, double>
RunBeside(benchmark::State &state, Fn reference)
{
   double run = 0, ref = 0;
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
      ref += reference();
      state.ResumeTiming();
   }
   return {run, ref};
}

void
BM_RootRun(benchmark::State &state)
{
   const int nodes = (int)RunPaths().size();
   auto t = RunBeside(state, [&] { return PlainDeclare(nodes); });
   state.counters["nodes"] = nodes;
   state.counters["plain_ms"] = 1e3 * t.second / state.iterations();
   state.counters["run_vs_plain"] = t.second > 0 ? t.first / t.second : 0;
   state.SetItemsProcessed(state.iterations() * nodes);
}

/* One node per path, keys copied, in order with a hint. */
double
MapBuild(const std::vector<std::string> &paths)
{
   auto t0 = Clock::now();
   std::map<std::string, uintptr_t> m;
   for (const std::string &p : paths) {
      m.emplace_hint(m.end(), p, 1);
   }
   benchmark::DoNotOptimize(m);
   return std::chrono::duration<double>(Clock::now() - t0).count();
}

void
BM_RootCopyVsMap(benchmark::State &state)
{
   const std::vector<std::string> paths = RunPaths();
   auto t = RunBeside(state, [&] { return MapBuild(paths); });
   state.counters["nodes"] = paths.size();
   state.counters["map_ms"] = 1e3 * t.second / state.iterations();
   state.counters["copy_vs_map"] = t.second > 0 ? t.first / t.second : 0;
}

} // namespace

BENCHMARK(BM_RootCopyVsMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootRun)->Unit(benchmark::kMillisecond);
