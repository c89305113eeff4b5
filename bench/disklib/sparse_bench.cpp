/* Sparse disks through DiskLib_Open, on a 512 MiB monolithicSparse disk
 * with 64 KiB grains (small enough that a run never holds more than
 * 2 GiB of files): sequential 1 MiB writes on a fresh disk (every one
 * allocates; the reference writes a fresh sparse raw file) and over the
 * same range again (the reference overwrites a raw file written alike),
 * sequential 1 MiB and 64 KiB reads and random 4 KiB reads and writes
 * (fixed seed) on a fully allocated disk beside a raw file with the same
 * bytes, both warmed alike, 512-byte writes into absent grains of a
 * child (each reads the rest of its grain from the parent; beside the
 * same bytes read from a raw copy of the parent and written into a
 * fresh sparse file), the
 * allocating ones under "noDelay" (0) and "delayToFlush" (1), and
 * sequential writes and reads of an encrypted disk. The reference runs
 * the same requests, in turns with the disk's; neither side syncs.
 * "ratio" is disk time over raw time; for the encrypted disk "ratio_ref"
 * is disk time over raw time plus `openssl speed`'s for the cipher. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "benchIO.h"
#include "crypto.h"
#include "cryptoKey.h"
#include "diskEncryption.h"
#include "diskLib.h"
#include "diskLibCreate.h"
#include "keySafe.h"
#include "opensslSpeed.h"

namespace {

const uint64 kDiskBytes = 512ull << 20;
const uint64 kSectors = kDiskBytes / 512;
const uint64 kGrain = 128;

std::string dir;
KeySafeUserRing *ring;
int serial;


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
   dir = BenchTempDir("sparse-bench");
   DiskLib_Init();
}


/* A new empty monolithicSparse disk, encrypted when asked. */
std::string
NewDisk(const std::string &name, bool encrypted)
{
   std::string path = Path(name + ".hvdk");
   DiskLibEncryptionParams *enc = NULL;
   if (encrypted) {
      if (ring == NULL) {
         const CryptoCipher *aes = NULL;
         CryptoKey *key = NULL;
         CryptoCipher_FromString("AES-128", &aes);
         KeySafeUserRing_Create(&ring);
         CryptoKey_Generate(aes, &key);
         KeySafeUserRing_AddKey(ring, key);
      }
      enc = DiskLib_AllocEncryptionParams(TRUE);
      DiskLib_SetEncryptionKeySafe(enc, ring);
   }
   DiskLibCreateParam p = {};
   p.fileName = (char *)path.c_str();
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = kSectors;
   p.grainSize = kGrain;
   p.encryption = enc;
   if (DiskLib_Create(&p, NULL, NULL) != 0) {
      abort();
   }
   DiskLib_FreeEncryptionParams(enc);
   return path;
}


DiskHandle *
OpenDisk(const std::string &path, uint32 flags = 0)
{
   DiskHandle *h = NULL;
   if (DiskLib_Open(path.c_str(), flags, ring, &h) != 0) {
      abort();
   }
   return h;
}


/* The fully allocated disk, written in 1 MiB requests. */
const std::string &
FullDisk()
{
   static std::string path;
   if (path.empty()) {
      path = NewDisk("full", false);
      DiskHandle *h = OpenDisk(path);
      std::string chunk(1 << 20, '\x3c');
      for (uint64 s = 0; s < kSectors; s += 2048) {
         if (DiskLib_Write(h, s, 2048, chunk.data(), NULL, NULL) != 0) {
            abort();
         }
      }
      DiskLib_Close(h);
      BenchWarm({path});
   }
   return path;
}


/* A child of the full disk, made new for every run. */
std::string
NewChild()
{
   std::string child = Path("child" + std::to_string(serial++) + ".hvdk");
   DiskHandle *h = OpenDisk(FullDisk(), DISKLIB_FLAG_INFO_ONLY);
   DiskLibCreateParam p;
   if (DiskLib_GetChildCreateParam(h, child.c_str(), &p) != 0 ||
       DiskLib_CreateChild(h, &p) != 0) {
      abort();
   }
   DiskLib_Close(h);
   return child;
}


std::string
RawPath(bool fresh)
{
   return Path(fresh ? "fresh.img" : "raw.img");
}


/* The raw file: a fresh sparse one, or one written in full in 1 MiB
 * requests as the full disk was (Measure warms it with the disk). */
int
RawFile(bool fresh)
{
   static bool full;
   std::string path = RawPath(fresh);
   if (fresh) {
      unlink(path.c_str());
   }
   int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
   if (fd < 0 || ftruncate(fd, (off_t)kDiskBytes) != 0) {
      abort();
   }
   if (!fresh && !full) {
      std::string chunk(1 << 20, '\x3c');
      for (uint64 off = 0; off < kDiskBytes; off += chunk.size()) {
         if (pwrite(fd, chunk.data(), chunk.size(), (off_t)off) != (ssize_t)chunk.size()) {
            abort();
         }
      }
      full = true;
   }
   return fd;
}


enum Pattern { SEQ, RANDOM, GRAINS };

/* Times the requests of pattern on the disk at path beside the raw file
 * (fresh: a new sparse one). */
void
Measure(benchmark::State &state, const std::string &path, uint32 flags,
        bool fresh, bool write, uint64 sectors, Pattern pattern)
{
   int raw = RawFile(fresh);
   if (!fresh) {
      /* Every run: an earlier run's writes leave the pages of one side
       * as its writer made them (overwriting those took 0.6x the time of
       * overwriting pages read in). */
      BenchWarm({path, RawPath(false)});
   }
   DiskHandle *h = OpenDisk(path, flags);
   std::mt19937_64 rng(42);
   uint64 next = 0;
   TimeRequests(state, h, raw, write, sectors, [&] {
      uint64 at;
      if (pattern == RANDOM) {
         at = rng() % (kSectors / sectors) * sectors;
      } else if (pattern == GRAINS) {
         /* The middle of the next grain. */
         at = next + kGrain / 2;
         next = (next + kGrain) % kSectors;
      } else {
         at = next;
         next = (next + sectors) % kSectors;
      }
      return at;
   });
   close(raw);
   DiskLib_Close(h);
}


void
SetPolicy(int64_t policy)
{
   DiskLibOptions *o = DiskLib_GetOptions();
   o->gtWritePolicy = o->rgtWritePolicy = (uint32)policy;
}


/* Fresh disk, then the same range again. */
void
SparseSeqWrite(benchmark::State &state)
{
   Init();
   SetPolicy(state.range(0));
   std::string disk = NewDisk("seq" + std::to_string(serial++), false);
   if (state.range(1) != 0) {
      /* Written once before the timed pass. */
      DiskHandle *h = OpenDisk(disk);
      std::string chunk(1 << 20, '\x11');
      for (uint64 s = 0; s < (uint64)state.max_iterations * 2048; s += 2048) {
         DiskLib_Write(h, s, 2048, chunk.data(), NULL, NULL);
      }
      DiskLib_Close(h);
   }
   Measure(state, disk, 0, state.range(1) == 0, true, 2048, SEQ);
   unlink(RawPath(true).c_str());
   unlink(disk.c_str());
}


/* Sequential reads of state.range(0) sectors each. */
void
SparseSeqRead(benchmark::State &state)
{
   Init();
   Measure(state, FullDisk(), DISKLIB_FLAG_READ_ONLY, false, false,
           (uint64)state.range(0), SEQ);
}


void
SparseRandRead(benchmark::State &state)
{
   Init();
   Measure(state, FullDisk(), DISKLIB_FLAG_READ_ONLY, false, false, 8, RANDOM);
}


/* Random overwrites of the full disk. */
void
SparseRandWrite(benchmark::State &state)
{
   Init();
   Measure(state, FullDisk(), 0, false, true, 8, RANDOM);
}


/* 512 bytes into the middle of each absent grain of a child. The
 * reference moves the bytes such a write must move between the files
 * that hold them: the rest of the grain read from the parent's data (the
 * raw file with the full disk's bytes) and the whole grain written into
 * a fresh sparse file for the child. */
void
SparseChildPartial(benchmark::State &state)
{
   Init();
   SetPolicy(state.range(0));
   std::string child = NewChild();
   int parent = RawFile(false);
   int fresh = RawFile(true);
   BenchWarm({FullDisk(), RawPath(false)});
   DiskHandle *h = OpenDisk(child, DISKLIB_FLAG_OPEN_CHAIN);
   std::vector<uint8> sector(512, 0x5a), grain(kGrain * 512);
   sync();
   double diskNs = 0, rawNs = 0;
   int64_t ops = 0;
   uint64 next = 0;
   for (auto _ : state) {
      uint64 base = next;
      next = (next + kGrain) % kSectors;
      uint64 at = base + kGrain / 2;
      bool diskFirst = (ops & 1) == 0;
      bool ok = true;
      for (int side = 0; side < 2; side++) {
         auto t0 = std::chrono::steady_clock::now();
         if ((side == 0) == diskFirst) {
            ok &= DiskLib_Write(h, at, 1, sector.data(), NULL, NULL) == 0;
            diskNs += std::chrono::duration<double, std::nano>(
                         std::chrono::steady_clock::now() - t0).count();
         } else {
            size_t half = (size_t)(kGrain / 2 * 512);
            ok &= pread(parent, grain.data(), half, (off_t)(base * 512)) ==
                  (ssize_t)half;
            ok &= pread(parent, grain.data() + half + 512, half - 512,
                        (off_t)((at + 1) * 512)) == (ssize_t)(half - 512);
            memcpy(grain.data() + half, sector.data(), 512);
            ok &= pwrite(fresh, grain.data(), grain.size(),
                         (off_t)(base * 512)) == (ssize_t)grain.size();
            rawNs += std::chrono::duration<double, std::nano>(
                        std::chrono::steady_clock::now() - t0).count();
         }
      }
      if (!ok) {
         state.SkipWithError("I/O failed");
         break;
      }
      ops++;
   }
   if (ops > 0) {
      state.counters["disk_us"] = diskNs / ops / 1e3;
      state.counters["ref_us"] = rawNs / ops / 1e3;
      state.counters["ratio"] = diskNs / rawNs;
   }
   close(parent);
   close(fresh);
   DiskLib_Close(h);
   unlink(RawPath(true).c_str());
   unlink(child.c_str());
}


void
SparseEncrypted(benchmark::State &state)
{
   Init();
   static std::string disk;
   if (disk.empty()) {
      disk = NewDisk("enc", true);
   }
   bool write = state.range(0) != 0;
   Measure(state, disk, 0, write, write, 2048, SEQ);
   /* The reference is the raw file's transfer plus openssl's cipher over
    * the same bytes, the same way. */
   const char *cipher = DiskLib_GetOptions()->defaultCipherName;
   double bps = OpensslSpeed(write ? CBC_ENCRYPT : CBC_DECRYPT, cipher,
                             1 << 20, maskNone);
   if (bps > 0 && state.counters.count("disk_MiB/s") != 0) {
      double openssl = bps / (1 << 20);
      double disk = state.counters["disk_MiB/s"];
      double raw = state.counters["raw_MiB/s"];
      state.counters["openssl_MiB/s"] = openssl;
      state.counters["ratio_ref"] = (1 / disk) / (1 / raw + 1 / openssl);
   }
}

} // namespace

BENCHMARK(SparseSeqWrite)->ArgNames({"policy", "again"})
   ->Args({0, 0})->Args({1, 0})->Args({0, 1})->Iterations(256);
BENCHMARK(SparseSeqRead)->ArgName("sectors")->Arg(2048)->Arg(128)->MinTime(0.3);
BENCHMARK(SparseRandRead)->Iterations(8192);
BENCHMARK(SparseRandWrite)->Iterations(8192);
BENCHMARK(SparseChildPartial)->ArgName("policy")->Arg(0)->Arg(1)->Iterations(4096);
BENCHMARK(SparseEncrypted)->ArgName("write")->Arg(1)->Arg(0)->Iterations(256);
