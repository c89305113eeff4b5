/* Shrink by rewriting a 256 MiB monolithic sparse disk whose every other
 * 64 KiB grain holds data (128 MiB in the file), beside dd copying the
 * same file with a sync at the end, in the same run. Each iteration
 * rewrites the whole disk (the copy is synced and renamed over it);
 * "ratio" is the shrink's time over dd's. */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "benchIO.h"
#include "diskLib.h"
#include "diskLibCreate.h"

namespace {

const uint64 kSectors = 256ull << 11;   /* 256 MiB */
const uint64 kGrain = 128;

std::string dir;
std::string disk;


bool
MakeDisk()
{
   dir = BenchTempDir("shrink-bench");
   disk = dir + "/disk.dsk";
   DiskLibCreateParam p = {};
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = kSectors;
   p.grainSize = kGrain;
   p.fileName = (char *)disk.c_str();
   if (DiskLib_Create(&p, NULL, NULL) != 0) {
      return false;
   }
   DiskHandle *h = NULL;
   if (DiskLib_Open(disk.c_str(), 0, NULL, &h) != 0) {
      return false;
   }
   std::vector<char> grain(kGrain * 512);
   bool ok = true;
   for (uint64 k = 0; ok && k < kSectors / kGrain; k += 2) {
      memset(grain.data(), (int)(1 + k % 250), grain.size());
      ok = DiskLib_Write(h, k * kGrain, kGrain, grain.data(), NULL, NULL) == 0;
   }
   return DiskLib_Close(h) == 0 && ok;
}


void
BM_RewriteShrink(benchmark::State &state)
{
   DiskLib_Init();
   if (!MakeDisk()) {
      state.SkipWithError("cannot make the disk");
      DiskLib_Exit();
      return;
   }
   std::string copy = dir + "/copy.img";
   std::string dd = "dd if='" + disk + "' of='" + copy +
                    "' bs=1M conv=fsync status=none";
   double shrinkNs = 0, ddNs = 0;
   int64_t runs = 0;
   for (auto _ : state) {
      DiskHandle *h = NULL;
      auto t0 = std::chrono::steady_clock::now();
      DiskLibError err = DiskLib_Open(disk.c_str(), 0, NULL, &h);
      if (err == 0) {
         err = DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE);
         DiskLibError closeErr = DiskLib_Close(h);
         err = err != 0 ? err : closeErr;
      }
      auto t1 = std::chrono::steady_clock::now();
      int rc = system(dd.c_str());
      auto t2 = std::chrono::steady_clock::now();
      unlink(copy.c_str());
      if (err != 0 || rc != 0) {
         state.SkipWithError("shrink or dd failed");
         break;
      }
      shrinkNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      ddNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
      runs++;
   }
   if (runs > 0) {
      double mib = (double)runs * kSectors * 512 / 2 / (1 << 20);
      state.counters["shrink_MiB/s"] = mib / (shrinkNs / 1e9);
      state.counters["dd_MiB/s"] = mib / (ddNs / 1e9);
      state.counters["ratio"] = shrinkNs / ddNs;
   }
   unlink(disk.c_str());
   rmdir(dir.c_str());
   DiskLib_Exit();
}

} // namespace

BENCHMARK(BM_RewriteShrink)->Unit(benchmark::kMillisecond)->Iterations(4);
