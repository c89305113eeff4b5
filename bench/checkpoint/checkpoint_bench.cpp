/* checkpoint_bench.cpp --
 *    Saving and restoring one 16 MiB block of a checkpoint, plain and
 *    deflated, each beside its reference measured in the same run: raw
 *    write (in place, as a save of an existing file) and read of the same
 *    bytes, and zlib's own compress2 / uncompress. "vs_ref" is the checkpoint's time over the
 *    reference's (1.0 = no cost beyond the reference).
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "dumper.h"

namespace {

// Times whole saves and restores of one block and divides the mean by the best of three reference
// runs. Data makes the bytes; Save and Restore each walk a fresh Dumper through its full sequence
// of calls, and the level picks the reference: raw file access for 0, zlib at the same level
// otherwise. References run before the timed loop, and a restore needs the file that Save writes
// first.
const size_t kSize = 16 << 20;

// The seed is fixed, so every call gives the same bytes and the runs stay comparable.
std::vector<uint8>
Data()
{
   static const char words[] = "checkpoint group item block memory page ";
   std::vector<uint8> b(kSize);
   uint32 x = 1;
   for (size_t i = 0; i < kSize; i++) {
      // Wraps modulo 2^32. About one value in 16 has its top four bits clear and yields a noise
      // byte; the rest yield text. The first value is 0x41C67EA6, top bits 4, so b[0] is 'c'.
      x = x * 1103515245u + 12345;
      /* Text with some noise: compresses about 3:1. */
      b[i] = (x >> 28) == 0 ? (uint8)(x >> 16) : (uint8)words[i % (sizeof words - 1)];
   }
   return b;
}

// The process id keeps the files of simultaneous runs apart.
std::string
Path(const char *name)
{
   const char *tmp = getenv("TMPDIR");
   return std::string(tmp != NULL ? tmp : "/tmp") + "/" + name + "." +
          std::to_string(getpid());
}

double
Seconds(const std::chrono::steady_clock::time_point &start)
{
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

/* Best of three runs of f, in seconds. */
template <typename F>
double
Reference(F f)
{
   // Far above a real run's time, so the first run replaces it.
   double best = 1e9;
   for (int i = 0; i < 3; i++) {
      auto start = std::chrono::steady_clock::now();
      f();
      best = std::min(best, Seconds(start));
   }
   return best;
}

// The calls nest as save, group, block and are closed in reverse. The chain stops at the first
// failure and aborts, so a broken save is never timed as a fast one.
void
Save(const std::string &path, const std::vector<uint8> &data, int32 level)
{
   Dumper *d = Dumper_Alloc();
   if (!Dumper_BeginSave(d, 1, path.c_str(), TRUE, level, NULL) ||
       !Dumper_BeginGroup(d, "memory") ||
       !Dumper_BeginWriteBlock(d, "pages", -1, -1, data.size(), 4095) ||
       Dumper_WriteBlock(d, data.data(), data.size()) != data.size() ||
       !Dumper_EndWriteBlock(d) || !Dumper_EndGroup(d) ||
       !Dumper_EndSave(d, 1)) {
      abort();
   }
   Dumper_Free(d);
}

// out must already have the block's size, because its size is the number of bytes asked for and
// checked.
void
Restore(const std::string &path, std::vector<uint8> &out)
{
   Dumper *d = Dumper_Alloc();
   uint64 length = DUMPER_LENGTH_ANY;
   if (Dumper_BeginRestore(d, path.c_str(), FALSE, FALSE, NULL) != DUMPER_SUCCESS ||
       !Dumper_BeginRestoreGroup(d, "memory") ||
       !Dumper_BeginReadBlock(d, "pages", -1, -1, &length) ||
       Dumper_ReadBlock(d, out.data(), out.size()) != out.size() ||
       !Dumper_EndReadBlock(d) || !Dumper_EndRestore(d, FALSE)) {
      abort();
   }
   Dumper_Free(d);
}

void
RawWrite(const std::string &path, const std::vector<uint8> &data)
{
   // No O_TRUNC: the first run may create the file, while later ones overwrite it in place, as the
   // repeated saves do with theirs.
   int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
   if (fd < 0 || write(fd, data.data(), data.size()) != (ssize_t)data.size()) {
      abort();
   }
   close(fd);
}

void
RawRead(const std::string &path, std::vector<uint8> &out)
{
   int fd = open(path.c_str(), O_RDONLY);
   if (fd < 0 || read(fd, out.data(), out.size()) != (ssize_t)out.size()) {
      abort();
   }
   close(fd);
}

void
BM_Save(benchmark::State &state)
{
   int32 level = (int32)state.range(0);
   std::vector<uint8> data = Data();
   std::string path = Path("bench.hvss");
   std::string raw = Path("bench.raw");
   std::vector<uint8> z(compressBound(kSize));
   double ref = level == 0
      ? Reference([&] { RawWrite(raw, data); })
      : Reference([&] {
           // compress2 takes the buffer's capacity here and replaces it with the compressed size,
           // so each run has to set it again.
           uLongf n = z.size();
           compress2(z.data(), &n, data.data(), data.size(), level);
        });
   auto start = std::chrono::steady_clock::now();
   for (auto _ : state) {
      Save(path, data, level);
   }
   // Mean time per save over the reference: 10 saves in 0.3 s against 0.02 s give 1.5.
   state.counters["vs_ref"] = Seconds(start) / state.iterations() / ref;
   state.SetBytesProcessed((int64_t)state.iterations() * kSize);
   unlink(path.c_str());
   unlink(raw.c_str());
}

void
BM_Restore(benchmark::State &state)
{
   int32 level = (int32)state.range(0);
   std::vector<uint8> data = Data();
   std::vector<uint8> out(kSize);
   std::string path = Path("bench.hvss");
   std::string raw = Path("bench.raw");
   std::vector<uint8> z(compressBound(kSize));
   uLongf zLength = z.size();
   double ref;

   // One save outside the timed loop supplies the file for all the restores.
   Save(path, data, level);
   if (level == 0) {
      RawWrite(raw, data);
      ref = Reference([&] { RawRead(raw, out); });
   } else {
      compress2(z.data(), &zLength, data.data(), data.size(), level);
      // The compression is done beforehand, so only uncompress is measured. Its length argument is
      // also overwritten and is reset to the capacity of out in each run.
      ref = Reference([&] {
         uLongf n = out.size();
         uncompress(out.data(), &n, z.data(), zLength);
      });
   }
   auto start = std::chrono::steady_clock::now();
   for (auto _ : state) {
      Restore(path, out);
   }
   state.counters["vs_ref"] = Seconds(start) / state.iterations() / ref;
   state.SetBytesProcessed((int64_t)state.iterations() * kSize);
   if (out != data) {
      state.SkipWithError("restored bytes differ");
   }
   unlink(path.c_str());
   unlink(raw.c_str());
}

} // namespace

// Level 0 is the plain checkpoint; 1 and 6 are deflated.
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Restore)->Arg(0)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);
