/* Sparse disks through DiskLib_Open, on a 4 GiB monolithicSparse disk
 * with 64 KiB grains: sequential 1 MiB writes on a fresh disk (every one
 * allocates) and over the same range again, sequential 1 MiB reads,
 * random 4 KiB reads and writes (fixed seed) on a half-allocated disk,
 * 512-byte writes into absent grains of a child (each reads the rest of
 * its grain from the parent), the allocating ones under "noDelay" (0)
 * and "delayToFlush" (1), and sequential writes and reads of an
 * encrypted disk. The reference is pwrite/pread of the same requests,
 * interleaved with them, on a raw file of the same size (a fresh sparse
 * file for the allocating writes). "ratio" is disk time over raw time. */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "crypto.h"
#include "cryptoKey.h"
#include "diskEncryption.h"
#include "diskLib.h"
#include "keySafe.h"
#include "link.h"

namespace {

const uint64 kDiskBytes = 4ull << 30;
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
   char tmpl[] = "/tmp/tw-sparse-bench-XXXXXX";
   dir = mkdtemp(tmpl);
   DiskLib_Init();
}


/* A new empty disk; encrypted ones get a descriptor file. */
std::string
NewDisk(const std::string &name, bool encrypted)
{
   std::string ext = Path(name + (encrypted ? "-s.hvdk" : ".hvdk"));
   std::string desc = Path(name + ".hvdk");
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)ext.c_str();
   x.perm = DISKEXT_ACCESS_RW;
   x.length = kSectors;
   x.type = DISKEXT_SPARSE;
   x.grainSize = kGrain;
   x.legacyType = DISKLIB_SPARSE_NEW;
   x.embeddedDescSize = encrypted ? 0 : 20;
   DiskLibCreateParam p = {};
   p.descriptorFile = encrypted ? (char *)desc.c_str() : NULL;
   p.numExtents = 1;
   p.extents = &x;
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
      p.encryption = enc;
   }
   if (diskChainOps.createCheck(&p) != 0 || diskChainOps.create(&p, NULL, NULL) != 0) {
      abort();
   }
   DiskLib_FreeEncryptionParams(enc);
   return desc;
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


/* The half-allocated disk: every other MiB written. */
const std::string &
HalfDisk()
{
   static std::string path;
   if (path.empty()) {
      path = NewDisk("half", false);
      DiskHandle *h = OpenDisk(path);
      std::string chunk(1 << 20, '\x3c');
      for (uint64 s = 0; s < kSectors; s += 4096) {
         DiskLib_Write(h, s, 2048, chunk.data(), NULL, NULL);
      }
      DiskLib_Close(h);
   }
   return path;
}


/* A child of the half-allocated disk, made new for every run. */
std::string
NewChild()
{
   const std::string &parent = HalfDisk();
   std::string name = "child" + std::to_string(serial++);
   std::string ext = Path(name + "-s.hvdk"), desc = Path(name + ".hvdk");
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)ext.c_str();
   x.perm = DISKEXT_ACCESS_RW;
   x.length = kSectors;
   x.type = DISKEXT_SPARSE;
   x.grainSize = kGrain;
   x.legacyType = DISKLIB_SPARSE_NEW;
   DiskLibCreateParam p = {};
   p.descriptorFile = (char *)desc.c_str();
   p.numExtents = 1;
   p.extents = &x;
   if (diskChainOps.createCheck(&p) != 0 || diskChainOps.create(&p, NULL, NULL) != 0) {
      abort();
   }
   /* The parent's content id from its embedded descriptor. */
   char head[64 * 512];
   int fd = open(parent.c_str(), O_RDONLY);
   ssize_t n = pread(fd, head, sizeof head - 1, 0);
   close(fd);
   head[n > 0 ? n : 0] = '\0';
   const char *cid = (const char *)memmem(head, sizeof head, "\nCID=", 5);
   if (cid == NULL) {
      abort();
   }
   std::string text = "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=" +
                      std::string(cid + 5, 8) +
                      "\ncreateType=\"twoGbMaxExtentSparse\"\n"
                      "parentFileNameHint=\"" + parent + "\"\n"
                      "# Extent description\nRW " + std::to_string(kSectors) +
                      " SPARSE \"" + name + "-s.hvdk\"\n";
   fd = open(desc.c_str(), O_WRONLY | O_TRUNC);
   if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
      abort();
   }
   close(fd);
   return desc;
}


/* The raw file: a fresh sparse one, or one written in full. */
int
RawFile(bool fresh)
{
   static bool full;
   std::string path = Path(fresh ? "fresh.img" : "raw.img");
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

void
Run(benchmark::State &state, DiskHandle *h, int raw, bool write, uint64 sectors,
    Pattern pattern)
{
   void *buf = NULL;
   if (posix_memalign(&buf, 4096, sectors * 512) != 0) {
      abort();
   }
   memset(buf, 0x5a, sectors * 512);
   std::mt19937_64 rng(42);
   uint64 next = 0;
   double diskNs = 0, rawNs = 0;
   int64_t ops = 0;

   for (auto _ : state) {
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
      auto t0 = std::chrono::steady_clock::now();
      DiskLibError err = write ? DiskLib_Write(h, at, sectors, buf, NULL, NULL)
                               : DiskLib_Read(h, at, sectors, buf, NULL, NULL);
      auto t1 = std::chrono::steady_clock::now();
      ssize_t n = write ? pwrite(raw, buf, sectors * 512, (off_t)(at * 512))
                        : pread(raw, buf, sectors * 512, (off_t)(at * 512));
      auto t2 = std::chrono::steady_clock::now();
      if (err != 0 || n != (ssize_t)(sectors * 512)) {
         state.SkipWithError("I/O failed");
         break;
      }
      diskNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
      rawNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
      ops++;
   }
   if (ops > 0) {
      state.counters["disk_MiB/s"] = (double)ops * sectors * 512 / (1 << 20) / (diskNs / 1e9);
      state.counters["raw_MiB/s"] = (double)ops * sectors * 512 / (1 << 20) / (rawNs / 1e9);
      state.counters["ratio"] = diskNs / rawNs;
   }
   free(buf);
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
   bool again = state.range(1) != 0;
   std::string disk = NewDisk("seq" + std::to_string(serial++), false);
   DiskHandle *h = OpenDisk(disk);
   int raw = RawFile(true);
   if (again) {
      /* Both sides written once before the timed pass. */
      std::string chunk(1 << 20, '\x11');
      for (uint64 s = 0; s < (uint64)state.max_iterations * 2048; s += 2048) {
         DiskLib_Write(h, s, 2048, chunk.data(), NULL, NULL);
         if (pwrite(raw, chunk.data(), chunk.size(), (off_t)(s * 512)) < 0) {
            abort();
         }
      }
   }
   Run(state, h, raw, true, 2048, SEQ);
   close(raw);
   DiskLib_Close(h);
   unlink(Path("fresh.img").c_str());
}


void
SparseSeqRead(benchmark::State &state)
{
   Init();
   DiskHandle *h = OpenDisk(HalfDisk(), DISKLIB_FLAG_READ_ONLY);
   int raw = RawFile(false);
   Run(state, h, raw, false, 2048, SEQ);
   close(raw);
   DiskLib_Close(h);
}


void
SparseRandRead(benchmark::State &state)
{
   Init();
   DiskHandle *h = OpenDisk(HalfDisk(), DISKLIB_FLAG_READ_ONLY);
   int raw = RawFile(false);
   Run(state, h, raw, false, 8, RANDOM);
   close(raw);
   DiskLib_Close(h);
}


/* Random writes allocate where the half-allocated disk has holes; the
 * disk is written, so each run starts from a copy of it. */
void
SparseRandWrite(benchmark::State &state)
{
   Init();
   SetPolicy(state.range(0));
   std::string copy = Path("randcopy.hvdk");
   std::string cmd = "cp --sparse=always '" + HalfDisk() + "' '" + copy + "'";
   if (system(cmd.c_str()) != 0) {
      abort();
   }
   DiskHandle *h = OpenDisk(copy);
   int raw = RawFile(false);
   Run(state, h, raw, true, 8, RANDOM);
   close(raw);
   DiskLib_Close(h);
   unlink(copy.c_str());
}


/* 512 bytes into the middle of each absent grain of a child. */
void
SparseChildPartial(benchmark::State &state)
{
   Init();
   SetPolicy(state.range(0));
   std::string child = NewChild();
   DiskHandle *h = OpenDisk(child, DISKLIB_FLAG_OPEN_CHAIN);
   int raw = RawFile(false);
   Run(state, h, raw, true, 1, GRAINS);
   close(raw);
   DiskLib_Close(h);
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
   DiskHandle *h = OpenDisk(disk);
   int raw = write ? RawFile(true) : RawFile(false);
   Run(state, h, raw, write, 2048, SEQ);
   close(raw);
   DiskLib_Close(h);
}

} // namespace

BENCHMARK(SparseSeqWrite)->ArgNames({"policy", "again"})
   ->Args({0, 0})->Args({1, 0})->Args({0, 1})->Iterations(512);
BENCHMARK(SparseSeqRead)->Iterations(1024);
BENCHMARK(SparseRandRead)->Iterations(8192);
BENCHMARK(SparseRandWrite)->ArgName("policy")->Arg(0)->Arg(1)->Iterations(8192);
BENCHMARK(SparseChildPartial)->ArgName("policy")->Arg(0)->Arg(1)->Iterations(4096);
BENCHMARK(SparseEncrypted)->ArgName("write")->Arg(1)->Arg(0)->Iterations(256);
