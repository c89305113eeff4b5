/* Clone and combine on 1 GiB disks with 64 KiB grains. Clone of a
 * half-allocated monolithicSparse disk (every other MiB written) to
 * monolithicSparse, beside `cp --sparse=always` of the source file (the
 * same 512 MiB of data), and to twoGbMaxExtentFlat, beside `dd` of the
 * whole source file into a raw file (the same 1 GiB written). Combine of
 * a child holding 256 MiB (every fourth MiB) into that parent, beside
 * `cp --sparse=always` of the child file. Re-encryption of the
 * half-allocated disk (a copy under new keys put in its place, clear to
 * encrypted and back in turn), beside `dd` of its 512 MiB of data into
 * a synced file (ratio) and that plus openssl's cipher over them
 * (ratio_ref). Each
 * run times the library and
 * then the reference on the same bytes; "ratio" is library time over
 * reference time. */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "benchIO.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "keySafe.h"
#include "opensslSpeed.h"
#include "vmencryptor.h"

namespace {

const uint64 kSectors = (1ull << 30) / 512;
const uint64 kGrain = 128;

std::string dir;


std::string
Path(const std::string &name)
{
   return dir + "/" + name;
}


void
Init()
{
   if (!dir.empty()) {
      return;
   }
   dir = BenchTempDir("move-bench");
   DiskLib_Init();
}


double
Seconds(std::chrono::steady_clock::time_point a,
        std::chrono::steady_clock::time_point b)
{
   return std::chrono::duration<double>(b - a).count();
}


/* A 1 GiB monolithicSparse disk with every step-th MiB from first
 * written. */
void
MakeDisk(const std::string &path, uint64 first, uint64 step)
{
   DiskLibCreateParam p = {};
   p.fileName = (char *)path.c_str();
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = kSectors;
   p.grainSize = kGrain;
   if (DiskLib_Create(&p, NULL, NULL) != 0) {
      abort();
   }
   DiskHandle *h = NULL;
   if (DiskLib_Open(path.c_str(), 0, NULL, &h) != 0) {
      abort();
   }
   std::string chunk(1 << 20, '\x3c');
   for (uint64 s = first * 2048; s < kSectors; s += step * 2048) {
      DiskLib_Write(h, s, 2048, chunk.data(), NULL, NULL);
   }
   DiskLib_Close(h);
}


const std::string &
HalfDisk()
{
   static std::string path;
   if (path.empty()) {
      path = Path("half.hvdk");
      MakeDisk(path, 0, 2);
   }
   return path;
}


void
Report(benchmark::State &state, double lib, double ref, int64 runs)
{
   state.counters["lib_ms"] = lib / runs * 1e3;
   state.counters["ref_ms"] = ref / runs * 1e3;
   state.counters["ratio"] = lib / ref;
}


/* 0: monolithicSparse beside cp; 1: twoGbMaxExtentFlat beside dd. */
void
BM_CloneHalfAllocated(benchmark::State &state)
{
   Init();
   bool flat = state.range(0) == 1;
   const std::string &src = HalfDisk();
   std::string dest = Path("clone.hvdk");
   std::string ref = Path("ref.raw");
   std::string cmd = flat ? "dd if=" + src + " of=" + ref +
                               " bs=1M status=none"
                          : "cp --sparse=always " + src + " " + ref;
   double lib = 0, refTime = 0;
   int64 runs = 0;
   for (auto _ : state) {
      DiskHandle *h = NULL;
      if (DiskLib_Open(src.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h) != 0) {
         state.SkipWithError("open failed");
         break;
      }
      DiskLibCreateParam p = {};
      p.fileName = (char *)dest.c_str();
      p.createType = flat ? DISKLIB_CREATE_2GB_FLAT
                          : DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.grainSize = kGrain;
      auto t0 = std::chrono::steady_clock::now();
      DiskLibError err = DiskLib_Clone(h, &p, NULL, NULL);
      auto t1 = std::chrono::steady_clock::now();
      int rc = system(cmd.c_str());
      auto t2 = std::chrono::steady_clock::now();
      DiskLib_Close(h);
      if (err != 0 || rc != 0) {
         state.SkipWithError("clone or reference failed");
         break;
      }
      lib += Seconds(t0, t1);
      refTime += Seconds(t1, t2);
      runs++;
      state.PauseTiming();
      DiskLib_Unlink(dest.c_str(), NULL);
      unlink(ref.c_str());
      state.ResumeTiming();
   }
   if (runs > 0) {
      Report(state, lib, refTime, runs);
      state.SetBytesProcessed(runs * (int64)(flat ? 1 << 30 : 1 << 29));
   }
}
BENCHMARK(BM_CloneHalfAllocated)->Arg(0)->Arg(1)->Iterations(3)
   ->Unit(benchmark::kMillisecond);


void
BM_CombineChildIntoParent(benchmark::State &state)
{
   Init();
   std::string parent = Path("parent.hvdk");
   std::string child = Path("child.hvdk");
   std::string ref = Path("ref.raw");
   double lib = 0, refTime = 0;
   int64 runs = 0;
   for (auto _ : state) {
      state.PauseTiming();
      MakeDisk(parent, 0, 2);
      DiskHandle *h = NULL;
      DiskLib_Open(parent.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h);
      DiskLibCreateParam cp;
      DiskLib_GetChildCreateParam(h, child.c_str(), &cp);
      DiskLib_CreateChild(h, &cp);
      DiskLib_Close(h);
      DiskHandle *ph = NULL;
      DiskHandle *ch = NULL;
      DiskLib_Open(parent.c_str(), 0, NULL, &ph);
      DiskLib_Open(child.c_str(), 0, NULL, &ch);
      if (ph == NULL || ch == NULL || DiskLib_Attach(ph, ch) != 0) {
         state.SkipWithError("chain failed");
         break;
      }
      std::string chunk(1 << 20, '\x5a');
      for (uint64 s = 2048; s < kSectors; s += 4 * 2048) {
         DiskLib_Write(ch, s, 2048, chunk.data(), NULL, NULL);
      }
      DiskLib_Wait(ch);
      state.ResumeTiming();

      auto t0 = std::chrono::steady_clock::now();
      DiskLibError err = DiskLib_Combine(ch, 0, 2, NULL, NULL, NULL, NULL);
      auto t1 = std::chrono::steady_clock::now();
      int rc = system(("cp --sparse=always " + child + " " + ref).c_str());
      auto t2 = std::chrono::steady_clock::now();
      DiskLib_Close(ch);
      if (err != 0 || rc != 0) {
         state.SkipWithError("combine or reference failed");
         break;
      }
      lib += Seconds(t0, t1);
      refTime += Seconds(t1, t2);
      runs++;
      state.PauseTiming();
      unlink(child.c_str());
      unlink(parent.c_str());
      unlink(ref.c_str());
      state.ResumeTiming();
   }
   if (runs > 0) {
      Report(state, lib, refTime, runs);
      state.SetBytesProcessed(runs * (int64)(1 << 28));
   }
}
BENCHMARK(BM_CombineChildIntoParent)->Iterations(3)
   ->Unit(benchmark::kMillisecond);


void
BM_ReencryptHalfAllocated(benchmark::State &state)
{
   Init();
   std::string disk = Path("reencrypt.hvdk");
   std::string ref = Path("ref.raw");
   MakeDisk(disk, 0, 2);
   KeySafeUserRing *ring = NULL;
   if (VMEncryptor_GenerateDataKey(NULL, &ring) != 0) {
      state.SkipWithError("no key");
      return;
   }
   /* The copy that takes the disk's place is synced before it does (a
    * crash must find the old disk or the new one), so the reference
    * syncs its copy too. */
   std::string cmd = "dd if=" + disk + " of=" + ref +
                     " bs=1M count=512 conv=fsync status=none";
   /* openssl's cipher over the same 512 MiB, the way each run goes. */
   const char *cipher = DiskLib_GetOptions()->defaultCipherName;
   double encBps = OpensslSpeed(CBC_ENCRYPT, cipher, 1 << 20, maskNone);
   double decBps = OpensslSpeed(CBC_DECRYPT, cipher, 1 << 20, maskNone);
   double lib = 0, refTime = 0, cipherTime = 0;
   int64 runs = 0;
   for (auto _ : state) {
      bool encrypted = runs % 2 == 1;
      double bps = encrypted ? decBps : encBps;
      cipherTime += bps > 0 ? (double)(1 << 29) / bps : 0;
      DiskLibEncryptionParams enc = {};
      enc.encrypt = TRUE;
      enc.userRing = ring;
      auto t0 = std::chrono::steady_clock::now();
      DiskLibReencryptHandle *h = NULL;
      DiskLibError err = DiskLib_Reencrypt(disk.c_str(),
                                           encrypted ? ring : NULL,
                                           encrypted ? NULL : &enc, NULL,
                                           NULL, &h);
      if (err == 0) {
         err = DiskLib_ReencryptCommit(h);
      }
      auto t1 = std::chrono::steady_clock::now();
      int rc = system(cmd.c_str());
      auto t2 = std::chrono::steady_clock::now();
      if (err != 0 || rc != 0) {
         state.SkipWithError("re-encryption or reference failed");
         break;
      }
      lib += Seconds(t0, t1);
      refTime += Seconds(t1, t2);
      runs++;
      state.PauseTiming();
      unlink(ref.c_str());
      state.ResumeTiming();
   }
   if (runs > 0) {
      Report(state, lib, refTime, runs);
      state.SetBytesProcessed(runs * (int64)(1 << 29));
      if (encBps > 0 && decBps > 0) {
         state.counters["openssl_ms"] = cipherTime / runs * 1e3;
         state.counters["ratio_ref"] = lib / (refTime + cipherTime);
      }
   }
   DiskLib_Unlink(disk.c_str(), runs % 2 == 1 ? ring : NULL);
   KeySafeUserRing_Destroy(ring);
}
BENCHMARK(BM_ReencryptHalfAllocated)->Iterations(4)
   ->Unit(benchmark::kMillisecond);

} // namespace
