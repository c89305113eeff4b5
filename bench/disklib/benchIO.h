/* benchIO.h --
 *    The timed loop of the disk benchmarks: each request through the disk
 *    handle, then the same request with pwrite/pread on a raw file, both
 *    timed apart; the counters give both rates and their ratio.
 */
#ifndef BENCHIO_H
#define BENCHIO_H

#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <stdio.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "diskLib.h"

static inline int
BenchRemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
   return remove(path);
}

static std::vector<std::string> benchDirs;

static inline void
BenchRemoveDirs()
{
   for (const std::string &d : benchDirs) {
      nftw(d.c_str(), BenchRemoveOne, 16, FTW_DEPTH | FTW_PHYS);
   }
}

/*
 * BenchWatchDir --
 *    A child process that removes dir once this process is gone, however
 *    it ends (a signal included, even one that cannot be caught): it
 *    waits for the end of a pipe only this process holds open.
 */
static inline void
BenchWatchDir(const std::string &dir)
{
   int p[2];
   if (pipe2(p, O_CLOEXEC) != 0) {
      return;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(p[1]);
      /* Out of the benchmark's process group: a ^C there does not stop
       * the removal. */
      setsid();
      char c;
      while (read(p[0], &c, 1) < 0 && errno == EINTR) {
      }
      nftw(dir.c_str(), BenchRemoveOne, 16, FTW_DEPTH | FTW_PHYS);
      _exit(0);
   }
   close(p[0]);
   if (pid < 0) {
      close(p[1]);
   }
   /* p[1] stays open (close-on-exec) until this process ends. */
}

/* A new directory <base>/tw-<tag>-XXXXXX, base being $TW_BENCH_DIR, else
 * $TMPDIR, else /tmp, that goes with everything in it when the program
 * ends, also by a signal: the disks take GiB. */
static inline std::string
BenchTempDir(const char *tag)
{
   const char *base = getenv("TW_BENCH_DIR");
   if (base == NULL || *base == '\0') {
      base = getenv("TMPDIR");
   }
   if (base == NULL || *base == '\0') {
      base = "/tmp";
   }
   std::string tmpl = std::string(base) + "/tw-" + tag + "-XXXXXX";
   std::vector<char> buf(tmpl.begin(), tmpl.end());
   buf.push_back('\0');
   if (mkdtemp(buf.data()) == NULL) {
      abort();
   }
   if (benchDirs.empty()) {
      atexit(BenchRemoveDirs);
   }
   benchDirs.push_back(buf.data());
   BenchWatchDir(benchDirs.back());
   return benchDirs.back();
}

/* next() gives the first sector of each request. */
template <typename Next>
void
TimeRequests(benchmark::State &state, DiskHandle *h, int raw, bool write,
             uint64 sectors, Next next)
{
   void *buf = NULL;
   if (posix_memalign(&buf, 4096, sectors * 512) != 0) {
      state.SkipWithError("no memory");
      return;
   }
   memset(buf, 0x5a, sectors * 512);
   double diskNs = 0, rawNs = 0;
   int64_t ops = 0;

   for (auto _ : state) {
      uint64 at = next();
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
      double mib = (double)ops * sectors * 512 / (1 << 20);
      state.counters["disk_MiB/s"] = mib / (diskNs / 1e9);
      state.counters["raw_MiB/s"] = mib / (rawNs / 1e9);
      state.counters["ratio"] = diskNs / rawNs;
   }
   free(buf);
}

/* Reads of sectors each through h, at the next sectors of the first span
 * or at random ones (fixed seed), timed alone; the counters give the
 * disk's rate, fio's (asked once the loop is over) and fio's over the
 * disk's. */
template <typename Fio>
void
TimeReads(benchmark::State &state, DiskHandle *h, uint64 sectors, bool random,
          uint64 span, Fio fio)
{
   void *buf = NULL;
   if (posix_memalign(&buf, 4096, sectors * 512) != 0) {
      abort();
   }
   std::mt19937_64 rng(42);
   uint64 next = 0;
   int64_t ops = 0;
   double ns = 0;
   for (auto _ : state) {
      uint64 at = random ? rng() % (span / sectors) * sectors : next;
      next = (next + sectors) % span;
      auto t0 = std::chrono::steady_clock::now();
      DiskLibError err = DiskLib_Read(h, at, sectors, buf, NULL, NULL);
      ns += std::chrono::duration<double, std::nano>(
               std::chrono::steady_clock::now() - t0).count();
      if (err != 0) {
         state.SkipWithError("read failed");
         break;
      }
      ops++;
   }
   if (ops > 0) {
      double mibs = (double)ops * sectors * 512 / (1 << 20) / (ns / 1e9);
      double ref = fio();
      state.counters["disk_MiB/s"] = mibs;
      state.counters["fio_MiB/s"] = ref;
      state.counters["ratio"] = ref > 0 ? ref / mibs : 0;
   }
   free(buf);
}

/* fio's read bandwidth (MiB/s; 0 when fio fails) for sequential or
 * random reads of bytes each over the first size bytes of path, psync
 * and buffered, eight passes. */
static inline double
FioReadMiBs(const std::string &path, bool random, uint64 bytes, uint64 size)
{
   std::string cmd = "fio --name=ref --filename=" + path + " --rw=" +
                     (random ? "randread" : "read") + " --bs=" +
                     std::to_string(bytes) + " --size=" + std::to_string(size) +
                     " --loops=8 --ioengine=psync --direct=0 --invalidate=0"
                     " --randrepeat=1"
                     " --output-format=terse --terse-version=3 2>/dev/null";
   double mibs = 0;
   FILE *f = popen(cmd.c_str(), "r");
   if (f != NULL) {
      char line[8192];
      if (fgets(line, sizeof line, f) != NULL) {
         /* Field 7 of the terse line: read bandwidth in KiB/s. */
         char *field = line;
         for (int i = 0; i < 6 && field != NULL; i++) {
            field = strchr(field, ';');
            field = field != NULL ? field + 1 : NULL;
         }
         if (field != NULL) {
            mibs = atof(field) / 1024;
         }
      }
      pclose(f);
   }
   return mibs;
}

#endif
