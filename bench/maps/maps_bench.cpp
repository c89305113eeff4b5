/* maps_bench.cpp --
 *    StrMap and IntMap insert and lookup, and PathTree lookup, at 10^3 to
 *    10^6 entries. Every round also does the same work on a plain std::map
 *    right after ours; the reported time is ours alone, "std_map/s" the
 *    reference's rate and "x_std_map" how many times the reference's time
 *    ours takes (1.0: as fast as std::map).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "intMap.h"
#include "pathTree.h"
#include "strMap.h"

namespace {

typedef std::chrono::steady_clock Clock;

/* Lookups per round: enough to make the clock's cost vanish. */
const size_t kBatch = 256;

std::vector<std::string>
MakeKeys(size_t n)
{
   std::vector<std::string> keys;
   keys.reserve(n);
   char buf[64];
   for (size_t i = 0; i < n; i++) {
      /* Shuffled, path-like keys as the database uses. */
      size_t k = (i * 2654435761u) % n;
      snprintf(buf, sizeof buf, "/vm/#%zu/dev/key%zu", k % 1000, k);
      keys.push_back(buf);
   }
   return keys;
}

uint32
IntKey(uint32 i, uint32 n)
{
   return (uint32)((i * 2654435761u) % n);
}

/* Times both sides of every round and reports them. */
class Rounds {
public:
   explicit Rounds(benchmark::State &s) : state(s) {}

   void Start() { t0 = Clock::now(); }

   void OursDone()
   {
      double s = Since();
      ours += s;
      state.SetIterationTime(s);
   }

   void RefDone() { ref += Since(); }

   void Report(double itemsPerRound)
   {
      double items = itemsPerRound * (double)state.iterations();
      state.SetItemsProcessed((int64_t)items);
      state.counters["std_map/s"] = items / ref;
      state.counters["x_std_map"] = ours / ref;
   }

private:
   double Since() const
   {
      return std::chrono::duration<double>(Clock::now() - t0).count();
   }

   benchmark::State &state;
   Clock::time_point t0;
   double ours = 0;
   double ref = 0;
};

void
BM_StrMapInsert(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys(state.range(0));
   Rounds r(state);
   for (auto _ : state) {
      r.Start();
      StrMap *m = StrMap_Create();
      for (size_t i = 0; i < keys.size(); i++) {
         StrMap_Insert(m, keys[i].c_str(), i);
      }
      r.OursDone();
      StrMap_Destroy(m);

      std::map<std::string, uintptr_t> ref;
      r.Start();
      for (size_t i = 0; i < keys.size(); i++) {
         ref.emplace(keys[i], i);
      }
      benchmark::DoNotOptimize(ref.size());
      r.RefDone();
   }
   r.Report((double)keys.size());
}

void
BM_StrMapFind(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys(state.range(0));
   StrMap *m = StrMap_Create();
   std::map<std::string, uintptr_t> ref;
   for (size_t i = 0; i < keys.size(); i++) {
      StrMap_Insert(m, keys[i].c_str(), i);
      ref.emplace(keys[i], i);
   }
   Rounds r(state);
   size_t next = 0;
   for (auto _ : state) {
      size_t i = next;
      r.Start();
      for (size_t b = 0; b < kBatch; b++) {
         benchmark::DoNotOptimize(StrMap_Find(m, keys[i].c_str()));
         i = i + 1 == keys.size() ? 0 : i + 1;
      }
      r.OursDone();
      i = next;
      r.Start();
      for (size_t b = 0; b < kBatch; b++) {
         benchmark::DoNotOptimize(ref.find(keys[i]));
         i = i + 1 == keys.size() ? 0 : i + 1;
      }
      r.RefDone();
      next = i;
   }
   r.Report(kBatch);
   StrMap_Destroy(m);
}

void
BM_IntMapInsert(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   Rounds r(state);
   for (auto _ : state) {
      r.Start();
      IntMap *m = IntMap_Create();
      for (uint32 i = 0; i < n; i++) {
         IntMap_Insert(m, IntKey(i, n), i);
      }
      r.OursDone();
      IntMap_Destroy(m);

      std::map<uint32, uintptr_t> ref;
      r.Start();
      for (uint32 i = 0; i < n; i++) {
         ref.emplace(IntKey(i, n), i);
      }
      benchmark::DoNotOptimize(ref.size());
      r.RefDone();
   }
   r.Report(n);
}

void
BM_IntMapFind(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   IntMap *m = IntMap_Create();
   std::map<uint32, uintptr_t> ref;
   for (uint32 i = 0; i < n; i++) {
      IntMap_Insert(m, i, i);
      ref.emplace(i, i);
   }
   Rounds r(state);
   uint32 next = 0;
   for (auto _ : state) {
      r.Start();
      for (uint32 k = next; k < next + kBatch; k++) {
         benchmark::DoNotOptimize(IntMap_Find(m, IntKey(k, n)));
      }
      r.OursDone();
      r.Start();
      for (uint32 k = next; k < next + kBatch; k++) {
         benchmark::DoNotOptimize(ref.find(IntKey(k, n)));
      }
      r.RefDone();
      next += kBatch;
   }
   r.Report(kBatch);
   IntMap_Destroy(m);
}

Bool
Copy(PathTree *, uintptr_t v, uintptr_t *out)
{
   *out = v;
   return TRUE;
}

Bool
Merge(PathTree *, uintptr_t old, uintptr_t v, uintptr_t *out)
{
   *out = old + v;
   return TRUE;
}

Bool
Unmerge(PathTree *, uintptr_t old, uintptr_t v, uintptr_t *out)
{
   *out = old - v;
   return TRUE;
}

void
BM_PathTreeLookup(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys(state.range(0));
   PathTree *t = PathTree_Create('/', 0, 10, 10);
   t->copy = Copy;
   t->merge = Merge;
   t->unmerge = Unmerge;
   std::map<std::string, uintptr_t> ref;
   for (const std::string &k : keys) {
      PathTree_AddPath(t, k.c_str(), 1);
      ref.emplace(k, 1);
   }
   Rounds r(state);
   size_t next = 0;
   Bool found;
   for (auto _ : state) {
      size_t i = next;
      r.Start();
      for (size_t b = 0; b < kBatch; b++) {
         benchmark::DoNotOptimize(
            PathTree_LookupPath(t, keys[i].c_str(), &found));
         i = i + 1 == keys.size() ? 0 : i + 1;
      }
      r.OursDone();
      i = next;
      r.Start();
      for (size_t b = 0; b < kBatch; b++) {
         benchmark::DoNotOptimize(ref.find(keys[i]));
         i = i + 1 == keys.size() ? 0 : i + 1;
      }
      r.RefDone();
      next = i;
   }
   r.Report(kBatch);
   PathTree_Destroy(t);
}

} // namespace

BENCHMARK(BM_StrMapInsert)->RangeMultiplier(10)->Range(1000, 1000000)
   ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrMapFind)->RangeMultiplier(10)->Range(1000, 1000000)
   ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntMapInsert)->RangeMultiplier(10)->Range(1000, 1000000)
   ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntMapFind)->RangeMultiplier(10)->Range(1000, 1000000)
   ->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathTreeLookup)->RangeMultiplier(10)->Range(1000, 1000000)
   ->UseManualTime()->Unit(benchmark::kMicrosecond);
