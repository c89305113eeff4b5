/* Set+commit by transaction size, for new nodes and for overwriting
 * existing ones, and reads. Each benchmark also runs the same work on a
 * plain std::map of paths and prints that floor and the ratio to it. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vmdb.h"

namespace {

typedef std::chrono::steady_clock Clock;

/* At least this many distinct paths, so every size works on a tree of
 * a realistic size. */
const size_t kPool = 1 << 14;

struct Db {
   VmdbDb *db = nullptr;
   VmdbCtx *ctx = nullptr;
   Db() {
      Vmdb_AllocDb(&db);
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = 1;
      static const char *const nodes[] = {"/vm/", "/vm/#/", "/vm/#/cfg/",
                                          "/vm/#/cfg/dev/",
                                          "/vm/#/cfg/dev/#/"};
      for (const char *n : nodes) {
         VmdbDb_AddSchema(db, n, &info);
      }
      info.type = VMDB_TYPE_STR;
      VmdbDb_AddSchema(db, "/vm/#/cfg/dev/#/v/", &info);
      Vmdb_AllocCtx(db, &ctx);
   }
   ~Db() {
      Vmdb_FreeCtx(ctx);
      Vmdb_ReleaseDb(db);
   }
};

/* The floor: a committed map and a pending map of paths. */
struct Floor {
   std::map<std::string, std::string> tuples;
   std::map<std::string, std::string> pending;

   void Set(const std::string &path, const char *value)
   {
      pending[path] = value;
   }
   void Commit()
   {
      for (auto &p : pending) {
         tuples[p.first].swap(p.second);
      }
      pending.clear();
   }
   bool Get(const std::string &path, char *buf, size_t size)
   {
      auto it = tuples.find(path);
      if (it == tuples.end() || it->second.size() + 1 > size) {
         return false;
      }
      memcpy(buf, it->second.c_str(), it->second.size() + 1);
      return true;
   }
};

/* glibc puts off merging the small blocks a reset freed until the next
 * large request: that request is made here, untimed, after the
 * database's and the floor's resets alike. */
void
SettleHeap()
{
   void *p = malloc(4096);
   benchmark::DoNotOptimize(p);
   free(p);
}

std::vector<std::string>
MakePaths(size_t n)
{
   std::vector<std::string> paths;
   paths.reserve(n);
   char buf[64];
   for (size_t i = 0; i < n; i++) {
      snprintf(buf, sizeof buf, "/vm/#1/cfg/dev/#%zx/v/", i);
      paths.push_back(buf);
   }
   return paths;
}

/* Prints the floor's rate and how many times the database's time per
 * item it takes (1.0: as fast as the plain map). */
void
ReportFloor(benchmark::State &state, double dbSeconds, double dbItems,
            double floorSeconds, double floorItems)
{
   double floorRate = floorItems / floorSeconds;
   double dbRate = dbItems / dbSeconds;
   state.counters["floor/s"] = floorRate;
   state.counters["x_floor"] = floorRate / dbRate;
}

/*
 * SetCommit --
 *    n values per commit. fresh: every value makes a new node (the
 *    database is made anew, untimed, when the paths run out); otherwise
 *    every value overwrites an existing node.
 */
void
SetCommit(benchmark::State &state, bool fresh)
{
   const size_t n = (size_t)state.range(0);
   const size_t pool = n > kPool ? n : kPool;
   std::vector<std::string> paths = MakePaths(pool);
   std::unique_ptr<Db> d(new Db);
   if (!fresh) {
      for (const std::string &p : paths) {
         Vmdb_Set(d->ctx, p.c_str(), "0");
      }
   }

   char value[32];
   long round = 0;
   size_t next = 0;
   /* Timed as a whole, less the rare fresh starts. */
   Clock::duration paused(0);
   Clock::time_point start = Clock::now();
   for (auto _ : state) {
      if (next + n > pool) {
         next = 0;
         if (fresh) {
            Clock::time_point p0 = Clock::now();
            state.PauseTiming();
            d.reset(new Db);
            SettleHeap();
            state.ResumeTiming();
            paused += Clock::now() - p0;
         }
      }
      snprintf(value, sizeof value, "%ld", round++);
      Vmdb_BeginTransaction(d->ctx);
      for (size_t i = 0; i < n; i++) {
         Vmdb_Set(d->ctx, paths[next + i].c_str(), value);
      }
      if (Vmdb_EndTransaction(d->ctx, TRUE) != 0) {
         state.SkipWithError("commit failed");
         break;
      }
      next += n;
   }
   Clock::duration spent = Clock::now() - start - paused;
   double items = (double)state.iterations() * (double)n;
   state.SetItemsProcessed((int64_t)items);

   /* The same rounds on the floor. */
   Floor f;
   if (!fresh) {
      for (const std::string &p : paths) {
         f.Set(p, "0");
      }
      f.Commit();
   }
   next = 0;
   paused = Clock::duration(0);
   start = Clock::now();
   for (long r = 0; r < (long)state.iterations(); r++) {
      if (next + n > pool) {
         next = 0;
         if (fresh) {
            Clock::time_point p0 = Clock::now();
            f.tuples.clear();
            SettleHeap();
            paused += Clock::now() - p0;
         }
      }
      snprintf(value, sizeof value, "%ld", r);
      for (size_t i = 0; i < n; i++) {
         f.Set(paths[next + i], value);
      }
      f.Commit();
      next += n;
   }
   Clock::duration floorSpent = Clock::now() - start - paused;
   benchmark::DoNotOptimize(f.tuples.size());
   ReportFloor(state, std::chrono::duration<double>(spent).count(), items,
               std::chrono::duration<double>(floorSpent).count(), items);
}

void
BM_SetCommitNew(benchmark::State &state)
{
   SetCommit(state, true);
}
BENCHMARK(BM_SetCommitNew)->Arg(1)->Arg(100)->Arg(10000)
   ->Repetitions(5)->ReportAggregatesOnly(true);

void
BM_SetCommitOverwrite(benchmark::State &state)
{
   SetCommit(state, false);
}
BENCHMARK(BM_SetCommitOverwrite)->Arg(1)->Arg(100)->Arg(10000)
   ->Repetitions(5)->ReportAggregatesOnly(true);

void
BM_Get(benchmark::State &state)
{
   Db d;
   std::vector<std::string> paths = MakePaths(kPool);
   Vmdb_BeginTransaction(d.ctx);
   for (const std::string &p : paths) {
      Vmdb_Set(d.ctx, p.c_str(), "value");
   }
   Vmdb_EndTransaction(d.ctx, TRUE);

   char buf[64];
   size_t i = 0;
   Clock::time_point t0 = Clock::now();
   for (auto _ : state) {
      if (Vmdb_Get(d.ctx, paths[i].c_str(), buf, sizeof buf) != 0) {
         state.SkipWithError("get failed");
         break;
      }
      i = i + 1 == kPool ? 0 : i + 1;
   }
   double spent = std::chrono::duration<double>(Clock::now() - t0).count();
   double items = (double)state.iterations();
   state.SetItemsProcessed(state.iterations());

   Floor f;
   for (const std::string &p : paths) {
      f.Set(p, "value");
   }
   f.Commit();
   i = 0;
   t0 = Clock::now();
   for (long r = 0; r < (long)state.iterations(); r++) {
      benchmark::DoNotOptimize(f.Get(paths[i], buf, sizeof buf));
      i = i + 1 == kPool ? 0 : i + 1;
   }
   double floorSpent =
      std::chrono::duration<double>(Clock::now() - t0).count();
   ReportFloor(state, spent, items, floorSpent, items);
}
BENCHMARK(BM_Get)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
