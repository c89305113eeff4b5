/* benchIO.h --
 *    The timed loop of the disk benchmarks: each request through the disk
 *    handle and the same request with pwrite/pread on a raw file, in
 *    turns, both timed apart; the counters give both rates and their
 *    ratio. Also the benchmarks' temporary directories and the warming
 *    of their files.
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
#include <initializer_list>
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

/* Brings the files into the host's page cache the way a reader finds
 * them: written back, dropped, then read through in 1 MiB requests, the
 * files in turns, so that each gets its pages under the same memory
 * conditions. Both sides of a comparison get it together, so neither
 * keeps the page sizes its writer happened to leave (a file warmed
 * alone, or left by its writer, read up to 1.2x slower or faster than
 * its partner, differing from one process to the next). */
static inline void
BenchWarm(std::initializer_list<std::string> paths)
{
   std::vector<int> fds;
   for (const std::string &path : paths) {
      int fd = open(path.c_str(), O_RDWR);
      if (fd < 0) {
         abort();
      }
      fdatasync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      fds.push_back(fd);
   }
   std::vector<char> buf(1 << 20);
   size_t unread = fds.size();
   for (off_t at = 0; unread > 0; at += (off_t)buf.size()) {
      unread = 0;
      for (int fd : fds) {
         unread += pread(fd, buf.data(), buf.size(), at) > 0;
      }
   }
   for (int fd : fds) {
      close(fd);
   }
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
   /* What earlier benchmarks left dirty would be written back under
    * this one's requests, and throttle whichever side meets it. */
   sync();
   double diskNs = 0, rawNs = 0;
   int64_t ops = 0;

   for (auto _ : state) {
      uint64 at = next();
      /* Each side goes first every other request: the one that goes
       * second finds the buffer in the CPU's cache. */
      bool diskFirst = (ops & 1) == 0;
      DiskLibError err = 0;
      ssize_t n = 0;
      for (int side = 0; side < 2; side++) {
         auto t0 = std::chrono::steady_clock::now();
         if ((side == 0) == diskFirst) {
            err = write ? DiskLib_Write(h, at, sectors, buf, NULL, NULL)
                        : DiskLib_Read(h, at, sectors, buf, NULL, NULL);
            diskNs += std::chrono::duration<double, std::nano>(
                         std::chrono::steady_clock::now() - t0).count();
         } else {
            n = write ? pwrite(raw, buf, sectors * 512, (off_t)(at * 512))
                      : pread(raw, buf, sectors * 512, (off_t)(at * 512));
            rawNs += std::chrono::duration<double, std::nano>(
                        std::chrono::steady_clock::now() - t0).count();
         }
      }
      if (err != 0 || n != (ssize_t)(sectors * 512)) {
         state.SkipWithError("I/O failed");
         break;
      }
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

#endif
