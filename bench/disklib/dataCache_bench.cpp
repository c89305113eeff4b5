/* Sequential reads from 4 KiB to 1 MiB, random 4 KiB reads (fixed seed)
 * and random 4 KiB reads within a 1 MiB working set, through
 * DiskLib_Open on a 128 MiB disk, sparse and flat, with the default data
 * cache and with "diskLib.dataCacheMaxSize" 0. The reference is pread of
 * the same requests, interleaved with them, on a raw file with the same
 * bytes; every file is written in full first, so both sides read from
 * the host's page cache. "ratio" is disk time over pread time. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "benchIO.h"
#include "diskLibInt.h"
#include "link.h"

namespace {

const uint64 kDiskBytes = 128ull << 20;
const uint64 kSectors = kDiskBytes / 512;

std::string dir;
bool sparseReady;

void
WriteText(const std::string &path, const std::string &text)
{
   int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
   if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
      abort();
   }
   close(fd);
}

/* Fills the disk through the library, 1 MiB at a time. */
bool
Fill(const std::string &path)
{
   DiskHandle *h = NULL;
   if (DiskLib_Open(path.c_str(), 0, NULL, &h) != 0) {
      return false;
   }
   std::string chunk(1 << 20, '\x3c');
   bool ok = true;
   for (uint64 s = 0; ok && s < kSectors; s += 2048) {
      ok = DiskLib_Write(h, s, 2048, chunk.data(), NULL, NULL) == 0;
   }
   DiskLib_Close(h);
   return ok;
}

void
Setup()
{
   if (!dir.empty()) {
      return;
   }
   dir = BenchTempDir("cache-bench");
   DiskLib_Init();
   std::string chunk(1 << 20, '\x3c');
   for (const char *name : {"/disk.flat", "/raw.img"}) {
      int fd = open((dir + name).c_str(), O_CREAT | O_RDWR, 0600);
      for (uint64 off = 0; fd >= 0 && off < kDiskBytes; off += chunk.size()) {
         if (pwrite(fd, chunk.data(), chunk.size(), (off_t)off) != (ssize_t)chunk.size()) {
            abort();
         }
      }
      close(fd);
   }
   WriteText(dir + "/flat.hvdk",
             "# Disk DescriptorFile\nversion=1\nCID=12345678\n"
             "parentCID=ffffffff\ncreateType=\"custom\"\n"
             "RW " + std::to_string(kSectors) + " FLAT \"disk.flat\" 0\n");

   std::string sparse = dir + "/sparse.hvdk";
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)sparse.c_str();
   x.perm = DISKEXT_ACCESS_RW;
   x.length = kSectors;
   x.type = DISKEXT_SPARSE;
   x.grainSize = 128;
   x.embeddedDescSize = 20;
   x.legacyType = DISKLIB_SPARSE_NEW;
   DiskLibCreateParam p = {};
   p.numExtents = 1;
   p.extents = &x;
   sparseReady = diskChainOps.createCheck(&p) == 0 &&
                 diskChainOps.create(&p, NULL, NULL) == 0 && Fill(sparse);
   BenchWarm({dir + "/disk.flat", dir + "/raw.img", dir + "/sparse.hvdk"});
}

void
Run(benchmark::State &state, bool sparse, bool cache, uint64 sectors, bool random,
    uint64 span = kSectors)
{
   Setup();
   if (sparse && !sparseReady) {
      state.SkipWithError("sparse disk could not be made and filled");
      return;
   }
   DiskLib_GetOptions()->dataCacheMaxSize = cache ? 2048 : 0;
   DiskHandle *h = NULL;
   std::string path = dir + (sparse ? "/sparse.hvdk" : "/flat.hvdk");
   int raw = open((dir + "/raw.img").c_str(), O_RDONLY);
   if (raw < 0 ||
       DiskLib_Open(path.c_str(), DISKLIB_FLAG_BUFFERED, NULL, &h) != 0) {
      state.SkipWithError("open failed");
      if (raw >= 0) {
         close(raw);
      }
      return;
   }
   std::mt19937_64 rng(42);
   uint64 next = 0;
   TimeRequests(state, h, raw, false, sectors, [&] {
      uint64 at = random ? rng() % (span / sectors) * sectors : next;
      next = (next + sectors) % span;
      return at;
   });
   close(raw);
   DiskLib_Close(h);
   DiskLib_GetOptions()->dataCacheMaxSize = 2048;
}

/* Sequential reads of state.range(2) sectors each. */
void Seq(benchmark::State &s) { Run(s, s.range(0), s.range(1), s.range(2), false); }
void Rand4K(benchmark::State &s) { Run(s, s.range(0), s.range(1), 8, true); }
/* Random reads of state.range(2) sectors within the first 1 MiB: a
 * working set the default cache holds, so after the first pass reads come
 * from memory. */
void Hot(benchmark::State &s) { Run(s, s.range(0), s.range(1), s.range(2), true, 2048); }

} // namespace

BENCHMARK(Seq)->ArgNames({"sparse", "cache", "sectors"})
   ->ArgsProduct({{1, 0}, {1, 0}, {8, 16, 32, 64, 128, 256, 512, 2048}})->MinTime(0.2);
BENCHMARK(Rand4K)->ArgNames({"sparse", "cache"})->ArgsProduct({{1, 0}, {1, 0}})->Iterations(16384);
BENCHMARK(Hot)->ArgNames({"sparse", "cache", "sectors"})
   ->ArgsProduct({{1, 0}, {1, 0}, {8, 16, 32, 64, 128}})->Iterations(16384);
