/* Sequential 1 MiB and random 4 KiB (fixed seed) reads and writes on a
 * 1 GiB flat disk opened with DiskLib_Open, with the buffered and the
 * unbuffered back-end. The reference is pread/pwrite of the same
 * requests, interleaved with them, on the disk's own extent file
 * (against a second file of its own, the write figures came out up to
 * 1.7x off an outside measure of the extent); it is written in full first,
 * so neither side reads holes. The
 * "Unbuf" back-end hands the file layer the flags it was given, so both
 * sides go through the page cache in every run. "ratio" is disk time
 * over raw time. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#include "benchIO.h"
#include "diskLib.h"

namespace {

const uint64 kDiskBytes = 1ull << 30;
const uint64 kSectors = kDiskBytes / 512;

std::string dir;

void
Setup()
{
   if (!dir.empty()) {
      return;
   }
   dir = BenchTempDir("disklib-bench");
   std::string chunk(1 << 20, '\x3c');
   int extent = open((dir + "/disk.flat").c_str(), O_CREAT | O_RDWR, 0600);
   if (extent < 0) {
      abort();
   }
   for (uint64 off = 0; off < kDiskBytes; off += chunk.size()) {
      if (pwrite(extent, chunk.data(), chunk.size(), (off_t)off) != (ssize_t)chunk.size()) {
         abort();
      }
   }
   close(extent);
   std::string desc = "# Disk DescriptorFile\nversion=1\nCID=12345678\n"
                      "parentCID=ffffffff\ncreateType=\"custom\"\n"
                      "RW " + std::to_string(kSectors) + " FLAT \"disk.flat\" 0\n";
   int fd = open((dir + "/disk.hvdk").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
   if (fd < 0 || write(fd, desc.data(), desc.size()) != (ssize_t)desc.size()) {
      abort();
   }
   close(fd);
   DiskLib_Init();
}

void
Run(benchmark::State &state, bool buffered, bool write, uint64 sectors, bool random)
{
   Setup();
   DiskHandle *h = NULL;
   if (DiskLib_Open((dir + "/disk.hvdk").c_str(),
                    buffered ? DISKLIB_FLAG_BUFFERED : 0, NULL, &h) != 0) {
      state.SkipWithError("open failed");
      return;
   }
   int raw = open((dir + "/disk.flat").c_str(), O_RDWR);
   if (raw < 0) {
      state.SkipWithError("raw file");
      return;
   }
   std::mt19937_64 rng(42);
   uint64 next = 0;
   TimeRequests(state, h, raw, write, sectors, [&] {
      uint64 at = random ? rng() % (kSectors / sectors) * sectors : next;
      next = (next + sectors) % kSectors;
      return at;
   });
   close(raw);
   DiskLib_Close(h);
}

void SeqWrite(benchmark::State &s) { Run(s, s.range(0), true, 2048, false); }
void SeqRead(benchmark::State &s) { Run(s, s.range(0), false, 2048, false); }
void RandWrite(benchmark::State &s) { Run(s, s.range(0), true, 8, true); }
void RandRead(benchmark::State &s) { Run(s, s.range(0), false, 8, true); }

} // namespace

BENCHMARK(SeqWrite)->ArgName("buffered")->Arg(1)->Arg(0)->Iterations(512);
BENCHMARK(SeqRead)->ArgName("buffered")->Arg(1)->Arg(0)->Iterations(512);
BENCHMARK(RandWrite)->ArgName("buffered")->Arg(1)->Arg(0)->Iterations(4096);
BENCHMARK(RandRead)->ArgName("buffered")->Arg(1)->Arg(0)->Iterations(4096);

