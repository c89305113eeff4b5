/* killedWriter_test.cpp --
 *    A child process writes a seeded stream to a sparse disk, reports
 *    every completed write through a pipe and is killed with SIGKILL.
 *    The disk must then check, repair where needed, open read-write and
 *    hold every write that was reported as done (under the delayed table
 *    policies: done before the last flush).
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskTestLog.h"
#include "diskLibCreate.h"

namespace {

const uint64 kCapacity = 32768;     /* 16 MiB */
const uint64 kGrain = 16;

uint64
Mix(uint64 x)
{
   x += 0x9E3779B97F4A7C15ull;
   x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
   x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
   return x ^ (x >> 31);
}

struct Op {
   uint64 start;
   uint64 count;
};

/* Write k of the stream: 1 sector to 1 MiB, anywhere. */
Op
OpAt(uint64 seed, int k)
{
   uint64 r = Mix(seed * 1000003 + (uint64)k);
   uint64 count = (r & 3) == 0 ? 1 + (r >> 8) % 2048 : 1 + (r >> 8) % 64;
   return {(r >> 32) % (kCapacity - count + 1), count};
}

/* The bytes write k puts into sector s; k -1 is the parent's data. */
void
SectorData(uint64 seed, int k, uint64 s, uint8 *out)
{
   uint64 x = Mix(seed ^ ((uint64)(k + 7) << 40) ^ s);
   for (int i = 0; i < 512; i += 8) {
      x = Mix(x);
      memcpy(out + i, &x, 8);
   }
}

enum Mode { NO_DELAY, DELAY_TO_FLUSH, BIG_JOB };

/* The writer: never returns. Positive words report write k - 1 done, a
 * negative one that the writes before -word reached the file. */
[[noreturn]] void
Writer(const std::string &path, uint64 seed, Mode mode, int fd)
{
   DiskLibOptions *o = DiskLib_GetOptions();
   uint32 policy = mode == NO_DELAY ? DISKLIB_WRITE_NODELAY
                                    : DISKLIB_WRITE_DELAYTOFLUSH;
   o->gtWritePolicy = o->rgtWritePolicy = policy;
   DiskHandle *h = NULL;
   if (DISKLIB_FAILED(DiskLib_Open(path.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL,
                                   &h))) {
      _exit(3);
   }
   if (mode == BIG_JOB && DISKLIB_FAILED(DiskLib_SetIOMode(h, 1))) {
      _exit(3);
   }
   std::vector<uint8> buf(2048 * 512);
   for (int k = 0; k < 2000; k++) {
      Op op = OpAt(seed, k);
      for (uint64 i = 0; i < op.count; i++) {
         SectorData(seed, k, op.start + i, &buf[i * 512]);
      }
      if (DISKLIB_FAILED(DiskLib_Write(h, op.start, op.count, buf.data(), NULL,
                                       NULL))) {
         _exit(4);
      }
      int32 word = k + 1;
      if (write(fd, &word, sizeof word) != sizeof word) {
         _exit(5);
      }
      if (mode != NO_DELAY && k % 5 == 4) {
         if (mode == BIG_JOB) {
            /* Leaving big-job mode writes what it held back. */
            DiskLib_SetIOMode(h, 0);
            DiskLib_SetIOMode(h, 1);
         } else {
            DiskLib_Wait(h);
         }
         word = -(k + 1);
         if (write(fd, &word, sizeof word) != sizeof word) {
            _exit(5);
         }
      }
   }
   _exit(6);
}


class KilledWriter : public DiskLogTest {
protected:
   void TearDown() override {
      DiskLibOptions *o = DiskLib_GetOptions();
      o->gtWritePolicy = o->rgtWritePolicy = DISKLIB_WRITE_NODELAY;
      DiskLogTest::TearDown();
   }
   std::string Create(const std::string &name) {
      std::string path = tmp_ / name;
      DiskLibCreateParam p = {};
      p.fileName = (char *)path.c_str();
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = kCapacity;
      p.grainSize = kGrain;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      return path;
   }
   /* A parent holding the parent's data over its first half, and a child
    * over it. */
   std::string Child(const std::string &name, uint64 seed) {
      std::string parent = Create("p-" + name);
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(parent.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      std::vector<uint8> data(kCapacity / 2 * 512);
      for (uint64 s = 0; s < kCapacity / 2; s++) {
         SectorData(seed, -1, s, &data[s * 512]);
      }
      EXPECT_EQ(DiskLib_Write(h, 0, kCapacity / 2, data.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      std::string child = tmp_ / name;
      EXPECT_EQ(DiskLib_Open(parent.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
                DISKLIBERR_SUCCESS);
      DiskLibCreateParam cp;
      EXPECT_EQ(DiskLib_GetChildCreateParam(h, child.c_str(), &cp),
                DISKLIBERR_SUCCESS);
      cp.grainSize = kGrain;
      EXPECT_EQ(DiskLib_CreateChild(h, &cp), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      return child;
   }
   /* Runs the writer and kills it; the writes reported as done and those
    * reported before the last flush. */
   void RunAndKill(const std::string &path, uint64 seed, Mode mode,
                   int *reported, int *flushed) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         close(fds[0]);
         Writer(path, seed, mode, fds[1]);
      }
      close(fds[1]);
      int killAfter = 2 + (int)(Mix(seed + mode) % 24);
      *reported = 0;
      *flushed = 0;
      bool killed = false;
      int32 word;
      while (read(fds[0], &word, sizeof word) == sizeof word) {
         if (word > 0) {
            *reported = word;
         } else {
            *flushed = -word;
         }
         if (!killed && *reported >= killAfter) {
            /* Somewhere inside one of the next writes. */
            struct timespec t = {0, (long)(Mix(seed * 31 + mode) % 3000) * 1000};
            nanosleep(&t, NULL);
            kill(pid, SIGKILL);
            killed = true;
         }
      }
      close(fds[0]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "writer exit " << WEXITSTATUS(status);
   }
   void CheckRepairVerify(const std::string &path, uint64 seed, Mode mode,
                          bool child, int reported, int flushed) {
      DiskLibDiskCheck *c = NULL;
      ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &c), DISKLIBERR_SUCCESS)
         << LogText();
      EXPECT_FALSE(c->summary.unrepairable) << LogText();
      if (c->summary.errorsFound) {
         EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, c), DISKLIBERR_SUCCESS)
            << LogText();
      }
      DiskLib_FreeCheckResult(c);

      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS) << LogText();
      std::vector<uint8> disk(kCapacity * 512);
      ASSERT_EQ(DiskLib_Read(h, 0, kCapacity, disk.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

      /* Writes before `sure` must be there; later ones up to the one the
       * kill may have cut may or may not be. */
      int sure = mode == NO_DELAY ? reported : flushed;
      std::vector<int> last(kCapacity, -1);
      std::vector<std::vector<int>> maybe(kCapacity);
      for (int k = 0; k <= reported; k++) {
         Op op = OpAt(seed, k);
         for (uint64 s = op.start; s < op.start + op.count; s++) {
            if (k < sure) {
               last[s] = k;
            } else {
               maybe[s].push_back(k);
            }
         }
      }
      uint8 want[512];
      int bad = 0;
      for (uint64 s = 0; s < kCapacity && bad < 5; s++) {
         const uint8 *got = &disk[s * 512];
         bool ok;
         if (last[s] >= 0 || (child && s < kCapacity / 2)) {
            SectorData(seed, last[s], s, want);
            ok = memcmp(got, want, 512) == 0;
         } else {
            static const uint8 zeros[512] = {};
            ok = memcmp(got, zeros, 512) == 0;
         }
         for (size_t i = 0; !ok && i < maybe[s].size(); i++) {
            SectorData(seed, maybe[s][i], s, want);
            ok = memcmp(got, want, 512) == 0;
         }
         if (!ok) {
            ADD_FAILURE() << "sector " << s << " last " << last[s]
                          << " maybe " << maybe[s].size();
            bad++;
         }
      }
   }
};


TEST_F(KilledWriter, DisksComeBackWithEveryReportedWrite)
{
   struct {
      Mode mode;
      bool child;
   } cases[] = {
      {NO_DELAY, false}, {NO_DELAY, true},
      {DELAY_TO_FLUSH, false}, {DELAY_TO_FLUSH, true},
      {BIG_JOB, false}, {BIG_JOB, true},
   };
   for (uint64 seed = 1; seed <= 3; seed++) {
      for (const auto &c : cases) {
         SCOPED_TRACE("seed " + std::to_string(seed) + " mode " +
                      std::to_string(c.mode) + (c.child ? " child" : " base"));
         std::string name = "k" + std::to_string(seed) + "-" +
                            std::to_string(c.mode) + (c.child ? "c" : "b") +
                            ".hvdk";
         std::string path = c.child ? Child(name, seed) : Create(name);
         int reported = 0, flushed = 0;
         RunAndKill(path, seed, c.mode, &reported, &flushed);
         CheckRepairVerify(path, seed, c.mode, c.child, reported, flushed);
      }
   }
}

}  // namespace
