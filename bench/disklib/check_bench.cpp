/* The checker on a 16 GiB monolithicSparse disk with 4 KiB grains and
 * 131,072 of them written: the read-write open and close (the check runs
 * in the open), DiskLib_Check, and DiskLib_Check plus DiskLib_Repair after
 * 1000 grains were made orphans (their entries zeroed in both tables; the
 * repair moves the last 1000 grains into their places). The reference is
 * an open and pread of the metadata the check must read (both
 * directories, then 1 MiB of each copy's tables in turn, the check's
 * order), timed in the same run; for the repair it also preads the grains
 * it moves and pwrites their bytes into a fresh file, as the repair must
 * write them too: "ratio" (the operation's time over the reference's)
 * against 1 MiB writes, "ratio_holes" against one write per grain at its
 * hole's offset. The disk's data stays small (512 MiB) while its tables
 * (16 MiB a copy) are those of a large disk. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "benchIO.h"
#include "diskLib.h"
#include "diskLibCreate.h"

namespace {

const uint64 kSectors = (16ull << 30) / 512;
const uint64 kGrain = 8;
const uint64 kWritten = 131072;     /* grains */

std::string dir;
std::string disk;


void
RemoveAll()
{
   if (!disk.empty()) {
      unlink(disk.c_str());
      rmdir(dir.c_str());
   }
}


uint64
HeaderWord(int fd, off_t at)
{
   uint64 v = 0;
   uint8 b[8];
   if (pread(fd, b, 8, at) != 8) {
      abort();
   }
   for (int i = 7; i >= 0; i--) {
      v = v << 8 | b[i];
   }
   return v;
}


/* The disk, made once: grains written in 1 MiB requests. */
const std::string &
Disk()
{
   if (!disk.empty()) {
      return disk;
   }
   dir = BenchTempDir("check-bench");
   disk = dir + "/c.hvdk";
   atexit(RemoveAll);
   DiskLib_Init();
   DiskLibOptions *o = DiskLib_GetOptions();
   o->gtWritePolicy = o->rgtWritePolicy = DISKLIB_WRITE_DELAYTOFLUSH;
   DiskLibCreateParam p = {};
   p.fileName = (char *)disk.c_str();
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = kSectors;
   p.grainSize = kGrain;
   DiskHandle *h = NULL;
   if (DiskLib_Create(&p, NULL, NULL) != 0 ||
       DiskLib_Open(disk.c_str(), 0, NULL, &h) != 0) {
      abort();
   }
   std::vector<uint8> buf(1 << 20, 0x6b);
   for (uint64 s = 0; s < kWritten * kGrain; s += 2048) {
      if (DiskLib_Write(h, s, 2048, buf.data(), NULL, NULL) != 0) {
         abort();
      }
   }
   DiskLib_Close(h);
   return disk;
}


/* Reads the metadata the check reads, in its order, as plainly as
 * possible: open, both directories, then 1 MiB of tables of each copy
 * in turn. Nanoseconds. */
double
ReferenceNs()
{
   auto t0 = std::chrono::steady_clock::now();
   int fd = open(Disk().c_str(), O_RDONLY);
   uint64 rgd = HeaderWord(fd, 48) * 512;
   uint64 gd = HeaderWord(fd, 56) * 512;
   uint64 numGDEs = kSectors / (kGrain * 512);
   uint64 gdBytes = (numGDEs * 4 + 511) / 512 * 512;
   uint64 tableBytes = numGDEs * 2048;
   const uint64 bufBytes = 1 << 20;
   std::unique_ptr<uint8[]> buf(new uint8[bufBytes]);
   auto readAt = [&](uint64 at, uint64 n) {
      if (pread(fd, buf.get(), n, (off_t)at) != (ssize_t)n) {
         abort();
      }
   };
   readAt(gd, gdBytes);
   readAt(rgd, gdBytes);
   for (uint64 at = 0; at < tableBytes; at += bufBytes) {
      uint64 n = tableBytes - at < bufBytes ? tableBytes - at : bufBytes;
      readAt(gd + gdBytes + at, n);
      readAt(rgd + gdBytes + at, n);
   }
   close(fd);
   return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now() - t0).count();
}


/* Where the orphans were (sectors), as the last injection left them. */
std::vector<uint64> holes;


/* The repair's share beyond the check: pread of the last grains (as many
 * as the repair moves), 1 MiB at a time, and pwrite of their bytes into a
 * fresh file: in 1 MiB writes, or (perHole) each grain at its hole's
 * offset, as the holes lie apart and each needs a write of its own.
 * Nanoseconds. */
double
MovesReferenceNs(bool perHole)
{
   const uint64 grainBytes = kGrain * 512;
   const uint64 bufBytes = 1 << 20;
   std::string copy = dir + "/moved.ref";
   std::unique_ptr<uint8[]> buf(new uint8[bufBytes]);
   auto t0 = std::chrono::steady_clock::now();
   int fd = open(Disk().c_str(), O_RDONLY);
   int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
   off_t end = lseek(fd, 0, SEEK_END);
   uint64 total = holes.size() * grainBytes;
   if (fd < 0 || out < 0 || end < (off_t)total) {
      abort();
   }
   for (uint64 at = 0, h = 0; at < total; at += bufBytes) {
      uint64 k = total - at < bufBytes ? total - at : bufBytes;
      if (pread(fd, buf.get(), k, end - (off_t)total + (off_t)at) != (ssize_t)k) {
         abort();
      }
      if (!perHole) {
         if (pwrite(out, buf.get(), k, (off_t)at) != (ssize_t)k) {
            abort();
         }
         continue;
      }
      for (uint64 b = 0; b < k; b += grainBytes, h++) {
         if (pwrite(out, buf.get() + b, grainBytes, (off_t)(holes[h] * 512)) !=
             (ssize_t)grainBytes) {
            abort();
         }
      }
   }
   close(out);
   close(fd);
   double ns = std::chrono::duration<double, std::nano>(
                  std::chrono::steady_clock::now() - t0).count();
   unlink(copy.c_str());
   return ns;
}


/* Zeroes n table entries spread over the written grains, in both
 * copies, so their grains become orphans. */
void
InjectOrphans(int n)
{
   int fd = open(Disk().c_str(), O_RDWR);
   uint64 rgd = HeaderWord(fd, 48), gd = HeaderWord(fd, 56);
   uint64 numGDEs = kSectors / (kGrain * 512);
   uint64 gdSectors = (numGDEs * 4 + 511) / 512;
   static uint64 round;
   uint64 stride = (kWritten - 2048) / n;
   round++;
   uint8 zero[4] = {};
   holes.clear();
   for (int i = 0; i < n; i++) {
      uint64 g = round + (uint64)i * stride;  /* written, not yet zeroed */
      for (uint64 base : {rgd, gd}) {
         off_t at = (off_t)((base + gdSectors + g / 512 * 4) * 512 + g % 512 * 4);
         uint8 was[4];
         if (pread(fd, was, 4, at) != 4 || pwrite(fd, zero, 4, at) != 4) {
            abort();
         }
         if (base == gd) {
            holes.push_back((uint64)was[0] | (uint64)was[1] << 8 |
                            (uint64)was[2] << 16 | (uint64)was[3] << 24);
         }
      }
   }
   std::sort(holes.begin(), holes.end());
   close(fd);
}


template <typename Op>
void
Timed(benchmark::State &state, Op op, bool orphans)
{
   double opNs = 0, refNs = 0, holesNs = 0;
   for (auto _ : state) {
      if (orphans) {
         state.PauseTiming();
         InjectOrphans(1000);
         state.ResumeTiming();
      }
      auto t0 = std::chrono::steady_clock::now();
      op(state);
      auto t1 = std::chrono::steady_clock::now();
      opNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      double check = ReferenceNs();
      refNs += check + (orphans ? MovesReferenceNs(false) : 0);
      holesNs += orphans ? check + MovesReferenceNs(true) : 0;
   }
   state.counters["op_ms"] = opNs / state.iterations() / 1e6;
   state.counters["ref_ms"] = refNs / state.iterations() / 1e6;
   state.counters["ratio"] = opNs / refNs;
   if (orphans) {
      state.counters["ref_holes_ms"] = holesNs / state.iterations() / 1e6;
      state.counters["ratio_holes"] = opNs / holesNs;
   }
}


void
CheckOpenReadWrite(benchmark::State &state)
{
   Disk();
   Timed(state, [](benchmark::State &s) {
      DiskHandle *h = NULL;
      if (DiskLib_Open(disk.c_str(), 0, NULL, &h) != 0) {
         s.SkipWithError("open failed");
         return;
      }
      DiskLib_Close(h);
   }, false);
}


/* A read-only open and close of the disk against an open, a pread of
 * its header and embedded descriptor, and a close: what any open must
 * read. */
void
CheckOpenReadOnly(benchmark::State &state)
{
   Disk();
   double opNs = 0, refNs = 0;
   std::vector<uint8> buf(512 + 20 * 512);
   for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      DiskHandle *h = NULL;
      if (DiskLib_Open(disk.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h) != 0) {
         state.SkipWithError("open failed");
         return;
      }
      DiskLib_Close(h);
      auto t1 = std::chrono::steady_clock::now();
      int fd = open(disk.c_str(), O_RDONLY);
      uint64 at = HeaderWord(fd, 28) * 512, n = HeaderWord(fd, 36) * 512;
      if (n > buf.size() || pread(fd, buf.data(), n, (off_t)at) != (ssize_t)n) {
         abort();
      }
      close(fd);
      auto t2 = std::chrono::steady_clock::now();
      opNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      refNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
   }
   state.counters["op_us"] = opNs / state.iterations() / 1e3;
   state.counters["ref_us"] = refNs / state.iterations() / 1e3;
   state.counters["ratio"] = opNs / refNs;
}


void
CheckDisk(benchmark::State &state)
{
   Disk();
   Timed(state, [](benchmark::State &s) {
      DiskLibDiskCheck *c = NULL;
      if (DiskLib_Check(disk.c_str(), NULL, &c) != 0 || c->summary.errorsFound) {
         s.SkipWithError("check failed");
      }
      DiskLib_FreeCheckResult(c);
   }, false);
}


void
CheckRepairOrphans(benchmark::State &state)
{
   Disk();
   Timed(state, [](benchmark::State &s) {
      DiskLibDiskCheck *c = NULL;
      if (DiskLib_Check(disk.c_str(), NULL, &c) != 0 ||
          !c->summary.errorsFound ||
          DiskLib_Repair(disk.c_str(), NULL, c) != 0) {
         s.SkipWithError("repair failed");
      }
      DiskLib_FreeCheckResult(c);
   }, true);
}

}  // namespace

BENCHMARK(CheckOpenReadWrite)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckOpenReadOnly)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CheckDisk)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckRepairOrphans)->Iterations(3)->Unit(benchmark::kMillisecond);
