/* A handle lookup and one property read with 10^3 to 10^5 live handles,
 * beside a lookup in a std::unordered_map and a std::map of as many
 * entries measured in the same run; the handle runs report their ratio
 * to the unordered_map lookup at the same size. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "anvaraHandleInt.h"

namespace {

/* Live handles that stay for the whole run, in shuffled order: LAN
 * segments on one object file that holds their bandwidth. */
struct Population {
   std::vector<AnvaraHandle> handles;
};

AnvaraObjectFile *sharedFile;
AnvaraFileNode *sharedGroup;
std::map<size_t, Population> populations;
std::map<size_t, double> referenceNs;

const Population &
Live(size_t n)
{
   auto it = populations.find(n);
   if (it != populations.end()) {
      return it->second;
   }
   if (sharedFile == nullptr) {
      AnvaraFile_Create(nullptr, nullptr, ANVARA_FILE_TYPE_TEAM, &sharedFile);
      AnvaraFile_AddGroup(sharedFile, nullptr, "Network", -1, &sharedGroup);
      AnvaraFile_SetInteger(sharedFile, sharedGroup, "Bandwidth", nullptr, 0, 100);
   }
   size_t have = 0;
   for (const auto &p : populations) {
      have += p.second.handles.size();
   }
   Population &pop = populations[n];
   /* Smaller populations stay alive, so the table holds at least n. */
   for (size_t i = have; i < n; i++) {
      AnvaraHandleRecord *rec =
         AnvaraHandle_Create(ANVARA_HANDLETYPE_LAN_SEGMENT, sharedFile, nullptr, nullptr);
      rec->element = sharedGroup;
      pop.handles.push_back(rec->handle);
   }
   for (const auto &p : populations) {
      if (p.first < n) {
         pop.handles.insert(pop.handles.end(), p.second.handles.begin(),
                            p.second.handles.end());
      }
   }
   std::shuffle(pop.handles.begin(), pop.handles.end(), std::mt19937(95));
   return pop;
}

double
NsPerIteration(const benchmark::State &state, std::chrono::steady_clock::time_point t0)
{
   double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
   return s * 1e9 / double(state.iterations());
}

/* Puts the run's time beside the unordered_map lookup of the same size. */
void
ReportRatio(benchmark::State &state, std::chrono::steady_clock::time_point t0)
{
   double ns = NsPerIteration(state, t0);
   if (referenceNs[state.range(0)] > 0) {
      state.counters["x_unordered_map"] = ns / referenceNs[state.range(0)];
   }
}

void
BM_UnorderedMapLookup(benchmark::State &state)
{
   const Population &pop = Live(state.range(0));
   std::unordered_map<AnvaraHandle, AnvaraHandleRecord *> map;
   for (AnvaraHandle h : pop.handles) {
      map[h] = AnvaraHandleLookup(h, 0, nullptr);
   }
   size_t i = 0;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      benchmark::DoNotOptimize(map.find(pop.handles[i]));
      i = i + 1 == pop.handles.size() ? 0 : i + 1;
   }
   referenceNs[state.range(0)] = NsPerIteration(state, t0);
}

void
BM_StdMapLookup(benchmark::State &state)
{
   const Population &pop = Live(state.range(0));
   std::map<AnvaraHandle, AnvaraHandleRecord *> map;
   for (AnvaraHandle h : pop.handles) {
      map[h] = AnvaraHandleLookup(h, 0, nullptr);
   }
   size_t i = 0;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      benchmark::DoNotOptimize(map.find(pop.handles[i]));
      i = i + 1 == pop.handles.size() ? 0 : i + 1;
   }
   ReportRatio(state, t0);
}

void
BM_HandleLookup(benchmark::State &state)
{
   const Population &pop = Live(state.range(0));
   size_t i = 0;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      AnvaraHandleRecord *rec =
         AnvaraHandleLookup(pop.handles[i], ANVARA_HANDLETYPE_LAN_SEGMENT, nullptr);
      if (rec == nullptr) {
         state.SkipWithError("lookup failed");
         break;
      }
      benchmark::DoNotOptimize(rec);
      i = i + 1 == pop.handles.size() ? 0 : i + 1;
   }
   ReportRatio(state, t0);
}

void
BM_PropertyRead(benchmark::State &state)
{
   const Population &pop = Live(state.range(0));
   size_t i = 0;
   auto t0 = std::chrono::steady_clock::now();
   for (auto _ : state) {
      int32 bandwidth = 0;
      if (AnvaraHandle_GetProperties(pop.handles[i], 62000, &bandwidth, 0) != 0 ||
          bandwidth != 100) {
         state.SkipWithError("read failed");
         break;
      }
      benchmark::DoNotOptimize(bandwidth);
      i = i + 1 == pop.handles.size() ? 0 : i + 1;
   }
   ReportRatio(state, t0);
}

} // namespace

/* The references run first at each size so that the ratios have their
 * figure. */
BENCHMARK(BM_UnorderedMapLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StdMapLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_HandleLookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_PropertyRead)->Arg(1000)->Arg(10000)->Arg(100000);
