/* maps_bench.cpp --
 *    StrMap and IntMap insert and lookup, and PathTree lookup, at 10^3 to
 *    10^6 entries.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "intMap.h"
#include "pathTree.h"
#include "strMap.h"

namespace {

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

void
BM_StrMapInsert(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys(state.range(0));
   for (auto _ : state) {
      StrMap *m = StrMap_Create();
      for (size_t i = 0; i < keys.size(); i++) {
         StrMap_Insert(m, keys[i].c_str(), i);
      }
      state.PauseTiming();
      StrMap_Destroy(m);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * keys.size());
}

void
BM_StrMapFind(benchmark::State &state)
{
   std::vector<std::string> keys = MakeKeys(state.range(0));
   StrMap *m = StrMap_Create();
   for (size_t i = 0; i < keys.size(); i++) {
      StrMap_Insert(m, keys[i].c_str(), i);
   }
   size_t i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(StrMap_Find(m, keys[i].c_str()));
      i = i + 1 == keys.size() ? 0 : i + 1;
   }
   state.SetItemsProcessed(state.iterations());
   StrMap_Destroy(m);
}

void
BM_IntMapInsert(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   for (auto _ : state) {
      IntMap *m = IntMap_Create();
      for (uint32 i = 0; i < n; i++) {
         IntMap_Insert(m, (uint32)((i * 2654435761u) % n), i);
      }
      state.PauseTiming();
      IntMap_Destroy(m);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * n);
}

void
BM_IntMapFind(benchmark::State &state)
{
   const uint32 n = (uint32)state.range(0);
   IntMap *m = IntMap_Create();
   for (uint32 i = 0; i < n; i++) {
      IntMap_Insert(m, i, i);
   }
   uint32 k = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(IntMap_Find(m, (k * 2654435761u) % n));
      k++;
   }
   state.SetItemsProcessed(state.iterations());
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
   for (const std::string &k : keys) {
      PathTree_AddPath(t, k.c_str(), 1);
   }
   size_t i = 0;
   Bool found;
   for (auto _ : state) {
      benchmark::DoNotOptimize(PathTree_LookupPath(t, keys[i].c_str(), &found));
      i = i + 1 == keys.size() ? 0 : i + 1;
   }
   state.SetItemsProcessed(state.iterations());
   PathTree_Destroy(t);
}

} // namespace

BENCHMARK(BM_StrMapInsert)->RangeMultiplier(10)->Range(1000, 1000000)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrMapFind)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_IntMapInsert)->RangeMultiplier(10)->Range(1000, 1000000)
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntMapFind)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_PathTreeLookup)->RangeMultiplier(10)->Range(1000, 1000000);
