/* Sequential 4 KiB and 1 MiB and random (fixed seed) 4 KiB reads through
 * DiskLib_Open of a 1 GiB dynamic VHD image whose blocks are all
 * written. The reference is pread of the same requests, interleaved with
 * them, on its raw conversion; both files are warmed the same way first,
 * so reads come from the host's page cache. "ratio" is disk time over
 * pread time. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "benchIO.h"

namespace {

const uint64 kDiskBytes = 1ull << 30;
const uint64 kSectors = kDiskBytes / 512;
const uint32 kBlockSectors = 4096;
const uint32 kBlocks = (uint32)(kSectors / kBlockSectors);

std::string dir;
bool ready;

void
Put32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (24 - 8 * i));
   }
}

void
Put64(uint8 *p, uint64 v)
{
   Put32(p, (uint32)(v >> 32));
   Put32(p + 4, (uint32)v);
}

bool
WriteAll(int fd, const void *p, size_t n)
{
   return write(fd, p, n) == (ssize_t)n;
}

/* The image: footer copy, header, table, then every block's full bitmap
 * and data; the raw file holds the same data. */
void
Setup()
{
   if (!dir.empty()) {
      return;
   }
   dir = BenchTempDir("vhd-bench");
   DiskLib_Init();

   std::vector<uint8> footer(512, 0);
   memcpy(&footer[0], "conectix", 8);
   Put64(&footer[40], kDiskBytes);
   Put64(&footer[48], kDiskBytes);
   Put32(&footer[60], 3);
   std::vector<uint8> head(1024, 0);
   memcpy(&head[0], footer.data(), 512);
   memcpy(&head[512], "cxsparse", 8);
   Put32(&head[512 + 28], kBlocks);
   uint32 tableSectors = (kBlocks * 4 + 511) / 512;
   std::vector<uint8> table(tableSectors * 512, 0xFF);
   uint32 first = 3 + tableSectors;
   for (uint32 b = 0; b < kBlocks; b++) {
      Put32(&table[b * 4], first + b * (kBlockSectors + 1));
   }
   int img = open((dir + "/disk.vhd").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
   int raw = open((dir + "/raw.img").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
   bool ok = img >= 0 && raw >= 0 && WriteAll(img, head.data(), head.size()) &&
             WriteAll(img, table.data(), table.size());
   std::vector<uint8> bitmap(512, 0xFF);
   std::vector<uint8> data(kBlockSectors * 512);
   for (uint32 b = 0; ok && b < kBlocks; b++) {
      memset(data.data(), (int)(b % 251 + 1), data.size());
      ok = WriteAll(img, bitmap.data(), 512) &&
           WriteAll(img, data.data(), data.size()) &&
           WriteAll(raw, data.data(), data.size());
   }
   ok = ok && WriteAll(img, footer.data(), footer.size());
   if (img >= 0) {
      close(img);
   }
   if (raw >= 0) {
      close(raw);
   }
   ready = ok;
   if (ok) {
      BenchWarm({dir + "/disk.vhd", dir + "/raw.img"});
   }
}

void
Run(benchmark::State &state, uint64 sectors, bool random)
{
   Setup();
   if (!ready) {
      state.SkipWithError("image could not be written");
      return;
   }
   DiskHandle *h = NULL;
   if (DiskLib_Open((dir + "/disk.vhd").c_str(),
                    DISKLIB_FLAG_READ_ONLY | DISKLIB_FLAG_BUFFERED, NULL,
                    &h) != 0) {
      state.SkipWithError("open failed");
      return;
   }
   int raw = open((dir + "/raw.img").c_str(), O_RDONLY);
   if (raw < 0) {
      DiskLib_Close(h);
      state.SkipWithError("raw file");
      return;
   }
   std::mt19937_64 rng(42);
   uint64 next = 0;
   TimeRequests(state, h, raw, false, sectors, [&] {
      uint64 at = random ? rng() % (kSectors / sectors) * sectors : next;
      next = (next + sectors) % kSectors;
      return at;
   });
   close(raw);
   DiskLib_Close(h);
}

void VhdSeq(benchmark::State &s) { Run(s, s.range(0), false); }
void VhdRand4K(benchmark::State &s) { Run(s, 8, true); }

} // namespace

BENCHMARK(VhdSeq)->ArgName("sectors")->Arg(8)->Arg(128)->Arg(2048)->MinTime(0.3);
BENCHMARK(VhdRand4K)->Iterations(16384);
