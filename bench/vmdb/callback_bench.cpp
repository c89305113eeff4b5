/* Time from a commit to its change callbacks on the GLib main loop, with
 * 1, 100 and 1000 contexts registered on the changed path: the first,
 * the median and the last callback of each commit, as medians over the
 * commits. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <glib.h>

#include "vmdb.h"
#include "vmdbPoll.h"

namespace {

typedef std::chrono::steady_clock Clock;

void Registered(void) {}

std::vector<Clock::time_point> arrivals;

void
OnChange(void *, VmdbCbFunction, VmdbUpdate *)
{
   arrivals.push_back(Clock::now());
}

double
Median(std::vector<double> *v)
{
   if (v->empty()) {
      return 0;
   }
   std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
   return (*v)[v->size() / 2];
}

void
BM_CommitToCallback(benchmark::State &state)
{
   const size_t contexts = (size_t)state.range(0);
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

   std::vector<double> first, median, last;
   std::vector<double> each;
   arrivals.reserve(contexts);
   long round = 0;
   for (auto _ : state) {
      char value[32];
      snprintf(value, sizeof value, "%ld", round++);
      arrivals.clear();
      Clock::time_point t0 = Clock::now();
      if (Vmdb_Set(writer, "/b/v/", value) != 0) {
         state.SkipWithError("commit failed");
         break;
      }
      while (arrivals.size() < contexts) {
         g_main_context_iteration(NULL, TRUE);
      }
      each.clear();
      for (const Clock::time_point &t : arrivals) {
         each.push_back(std::chrono::duration<double, std::micro>(t - t0)
                           .count());
      }
      std::sort(each.begin(), each.end());
      first.push_back(each.front());
      median.push_back(each[each.size() / 2]);
      last.push_back(each.back());
   }
   state.counters["contexts"] = (double)contexts;
   state.counters["first_us"] = Median(&first);
   state.counters["median_us"] = Median(&median);
   state.counters["last_us"] = Median(&last);

   for (VmdbCtx *c : readers) {
      Vmdb_FreeCtx(c);
   }
   Vmdb_FreeCtx(writer);
   Vmdb_ReleaseDb(db);
}

} // namespace

BENCHMARK(BM_CommitToCallback)->Arg(1)->Arg(100)->Arg(1000)
   ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
