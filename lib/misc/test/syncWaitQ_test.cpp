/* syncWaitQ_test.cpp --
 *    Wait queues (anonymous and named), SyncMutex and SyncRecMutex across
 *    threads and across processes.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "syncRecMutex.h"
#include "syncWaitQ.h"
#include "test/twTempDir.h"

/*
 * dup() as seen by the library: while gRaceQueue is set, a wake-up of that
 * queue slips in right before the descriptor is duplicated, as a waker on
 * another thread could.
 */
static SyncWaitQ *gRaceQueue;

extern "C" int
dup(int fd)
{
   // The queue pointer is cleared before the wake-up, so the race happens once and a dup made
   // during the wake-up does not start another.
   if (gRaceQueue != NULL) {
      SyncWaitQ *q = gRaceQueue;
      gRaceQueue = NULL;
      SyncWaitQ_WakeUp(q);
   }
   // Calls the kernel directly, because calling dup here would come back to this function.
   return (int)syscall(SYS_dup, fd);
}

namespace {

/* Long enough never to matter when the code is right. */
const int WAIT_MS = 20000;

// With the default timeout of 0 this only looks; with a longer one it waits. An interrupted poll
// starts again with the full timeout, and a hang-up without data does not count as readable.
bool
Readable(int fd, int timeoutMs = 0)
{
   struct pollfd p = {fd, POLLIN, 0};
   int r;
   do {
      r = poll(&p, 1, timeoutMs);
   } while (r < 0 && errno == EINTR);
   return r == 1 && (p.revents & POLLIN);
}

bool
IsFifo(const std::string &path)
{
   struct stat st;
   // lstat looks at the name itself, so a symbolic link to a FIFO is not taken for one.
   return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool
Exists(const std::string &path)
{
   struct stat st;
   // A dangling link also counts as existing, which stat would miss.
   return lstat(path.c_str(), &st) == 0;
}

class TempDir {
public:
   TempDir()
   {
      std::string tmplText = twtest::TempRoot() + "/syncWaitQ.XXXXXX";
      // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer,
      // and d points into it until dir takes a copy.
      char *tmpl = &tmplText[0];
      char *d = mkdtemp(tmpl);
      EXPECT_NE(d, nullptr);
      dir = d != NULL ? d : "/nonexistent";
   }
   ~TempDir()
   {
      DIR *d = opendir(dir.c_str());
      if (d != NULL) {
         struct dirent *e;
         while ((e = readdir(d)) != NULL) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
               unlink((dir + "/" + e->d_name).c_str());
            }
         }
         closedir(d);
      }
      twtest::RemoveTree(dir);
   }
   std::string dir;
};

/* Memory that a forked child shares with its parent. */
template <class T>
T *
SharedAlloc()
{
   // MAP_SHARED makes parent and child see each other's writes after fork; a private mapping would
   // be copied at the first write. No constructor runs, so T must be a type that may start as zero
   // bytes.
   void *p = mmap(NULL, sizeof(T), PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   EXPECT_NE(p, MAP_FAILED);
   memset(p, 0, sizeof(T));
   return static_cast<T *>(p);
}

template <class T>
void
SharedFree(T *p)
{
   munmap(p, sizeof(T));
}

int
WaitChild(pid_t pid)
{
   int status = 0;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
   // A child killed by a signal gives 128 plus the signal number, for example 139 for signal 11,
   // so a crash cannot pass for exit code 0.
   return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


// The generation counts wake-ups that had someone to wake. It moves by one however many waiters
// there are, so a and b together take it from 0 to 1.
TEST(SyncWaitQAnon, WakeUpReachesOnlyCurrentWaiters)
{
   SyncWaitQ q;
   ASSERT_TRUE(SyncWaitQ_Init(&q, NULL));

   /* Nobody waiting: nothing happens, the generation stays. */
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_EQ(q.generation, 0u);

   int a = SyncWaitQ_Add(&q);
   int b = SyncWaitQ_Add(&q);
   ASSERT_GE(a, 0);
   ASSERT_GE(b, 0);
   EXPECT_FALSE(Readable(a));
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_EQ(q.generation, 1u);
   EXPECT_TRUE(Readable(a));
   EXPECT_TRUE(Readable(b));

   /* A waiter after the wake-up waits for the next one. */
   int c = SyncWaitQ_Add(&q);
   ASSERT_GE(c, 0);
   EXPECT_FALSE(Readable(c));
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_TRUE(Readable(c));
   // Descriptors a, b and c are still open here, yet the generation stays at 2: a waiter counts
   // until it has been woken, not until it is removed.
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));   /* flag was cleared */
   EXPECT_EQ(q.generation, 2u);

   EXPECT_TRUE(SyncWaitQ_Remove(&q, a));
   EXPECT_TRUE(SyncWaitQ_Remove(&q, b));
   EXPECT_TRUE(SyncWaitQ_Remove(&q, c));
   EXPECT_FALSE(SyncWaitQ_Remove(&q, -1));
   SyncWaitQ_Destroy(&q);
   EXPECT_FALSE(SyncWaitQ_Remove(&q, 0));   /* not initialised any more */
   EXPECT_EQ(SyncWaitQ_Add(&q), -1);
}

// Covers the gap inside Add where a wake-up could be lost: if it comes just before the descriptor
// is duplicated, the new waiter must not sleep until a following one.
TEST(SyncWaitQAnon, WaiterThatRacedAWakeUpIsReadableAtOnce)
{
   SyncWaitQ q;
   ASSERT_TRUE(SyncWaitQ_Init(&q, NULL));
   // Without an earlier waiter the wake-up inside dup would find nobody and leave the generation
   // at 0, and there would be no race to test.
   int first = SyncWaitQ_Add(&q);     /* someone to wake */
   ASSERT_GE(first, 0);

   gRaceQueue = &q;                   /* wake while the next Add dups */
   int late = SyncWaitQ_Add(&q);
   // A cleared pointer proves that Add did go through the replaced dup.
   EXPECT_EQ(gRaceQueue, nullptr);
   ASSERT_GE(late, 0);
   EXPECT_EQ(q.generation, 1u);
   EXPECT_TRUE(Readable(first));
   EXPECT_TRUE(Readable(late));

   SyncWaitQ_Remove(&q, first);
   SyncWaitQ_Remove(&q, late);
   SyncWaitQ_Destroy(&q);
}

TEST(SyncWaitQAnon, WakesAnotherThread)
{
   SyncWaitQ q;
   ASSERT_TRUE(SyncWaitQ_Init(&q, NULL));
   std::atomic<int> registered{0};
   std::atomic<bool> woke{false};

   std::thread waiter([&] {
      int fd = SyncWaitQ_Add(&q);
      // Three states: 0 not yet, 1 added, -1 failed. The main thread must wait for the first two
      // to part, since a wake-up reaches only waiters already added, and -1 keeps it from spinning
      // for ever.
      registered = fd >= 0 ? 1 : -1;
      woke = fd >= 0 && Readable(fd, WAIT_MS);
      SyncWaitQ_Remove(&q, fd);
   });
   while (registered == 0) {
      std::this_thread::yield();
   }
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   waiter.join();
   EXPECT_EQ(registered, 1);
   EXPECT_TRUE(woke);
   SyncWaitQ_Destroy(&q);
}

// A prefix may have up to 255 characters, so 256 is refused. An empty one is refused as well; only
// NULL asks for an anonymous queue.
TEST(SyncWaitQAnon, InitRejectsBadPrefixes)
{
   SyncWaitQ q;
   std::string longPrefix(256, 'x');
   EXPECT_FALSE(SyncWaitQ_Init(&q, longPrefix.c_str()));
   EXPECT_FALSE(SyncWaitQ_Init(&q, ""));
   EXPECT_TRUE(SyncWaitQ_Init(&q, longPrefix.substr(0, 255).c_str()));
   SyncWaitQ_Destroy(&q);
}


// The FIFO's name is the prefix, a dot and the generation in hex. The waker removes the name of
// the generation it ends, and the next Add creates a new one.
TEST(SyncWaitQNamed, FifoPerGenerationInHex)
{
   TempDir tmp;
   std::string prefix = tmp.dir + "/q";
   SyncWaitQ q;
   ASSERT_TRUE(SyncWaitQ_Init(&q, prefix.c_str()));
   EXPECT_FALSE(Exists(prefix + "."));       /* nothing made before Add */

   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   EXPECT_TRUE(IsFifo(prefix + "."));        /* generation 0: no digits */
   EXPECT_FALSE(Readable(fd));
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   EXPECT_TRUE(Readable(fd));
   EXPECT_FALSE(Exists(prefix + "."));       /* name removed by the waker */
   SyncWaitQ_Remove(&q, fd);

   fd = SyncWaitQ_Add(&q);
   EXPECT_TRUE(IsFifo(prefix + ".1"));
   SyncWaitQ_Remove(&q, fd);
   // The generation is 1 here, and 15 rounds take it to 16, whose name ends in ".10"; decimal
   // digits would give ".16".
   for (int i = 1; i < 16; i++) {
      fd = SyncWaitQ_Add(&q);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
      SyncWaitQ_Remove(&q, fd);
   }
   EXPECT_EQ(q.generation, 16u);
   fd = SyncWaitQ_Add(&q);
   EXPECT_TRUE(IsFifo(prefix + ".10"));
   SyncWaitQ_Remove(&q, fd);

   /* A waiter that went away: the wake-up still succeeds. */
   EXPECT_TRUE(SyncWaitQ_WakeUp(&q));
   SyncWaitQ_Destroy(&q);
   // The last wake-up removed ".10" and moved on to 17, or ".11", for which no waiter came, so
   // that name must not exist.
   EXPECT_FALSE(Exists(prefix + ".10"));
   EXPECT_FALSE(Exists(prefix + ".11"));
}

// Each case puts something else under the name for generation 0. A failed Add does not move the
// generation on, so the same name serves for all of them.
TEST(SyncWaitQNamed, RefusesWhatIsNotOurOwnFifo)
{
   TempDir tmp;
   std::string prefix = tmp.dir + "/q";
   std::string name = prefix + ".";
   std::string target = tmp.dir + "/target";
   SyncWaitQ q;
   ASSERT_TRUE(SyncWaitQ_Init(&q, prefix.c_str()));

   /* A link planted at the FIFO name is not followed. */
   ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
   // The link leads to a FIFO that would pass on its own, so the refusal can only come from the
   // link.
   ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
   EXPECT_EQ(SyncWaitQ_Add(&q), -1);
   unlink(name.c_str());

   /* Nor is a regular file used. */
   int f = open(name.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(f, 0);
   close(f);
   EXPECT_EQ(SyncWaitQ_Add(&q), -1);
   unlink(name.c_str());

   /* Nor a FIFO of another user. */
   if (geteuid() == 0) {
      ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
      ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
      EXPECT_EQ(SyncWaitQ_Add(&q), -1);
      unlink(name.c_str());
   }

   /* The waker does not write into a file put in the FIFO's place. */
   int fd = SyncWaitQ_Add(&q);
   ASSERT_GE(fd, 0);
   unlink(name.c_str());
   f = open(name.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(f, 0);
   close(f);
   EXPECT_FALSE(SyncWaitQ_WakeUp(&q));
   struct stat st;
   EXPECT_NE(stat(name.c_str(), &st), 0);    /* the name went, as always */
   SyncWaitQ_Remove(&q, fd);

   SyncWaitQ_Destroy(&q);
   unlink(target.c_str());
}

// Queue state lives in shared memory and the FIFO is reached by name, so a wake-up must cross from
// parent to child.
TEST(SyncWaitQNamed, WakesAnotherProcess)
{
   TempDir tmp;
   std::string prefix = tmp.dir + "/xq";
   SyncWaitQ *q = SharedAlloc<SyncWaitQ>();
   ASSERT_TRUE(SyncWaitQ_Init(q, prefix.c_str()));
   int ready[2];
   ASSERT_EQ(pipe(ready), 0);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      close(ready[0]);
      int fd = SyncWaitQ_Add(q);
      // The child reports only after Add, because a wake-up sent earlier would not reach it.
      char c = fd >= 0 ? 'r' : 'e';
      if (write(ready[1], &c, 1) != 1) {
         _exit(3);
      }
      // _exit skips the destructors and exit handlers; the child's copy of TempDir would otherwise
      // delete the directory the parent is still using.
      _exit(fd >= 0 && Readable(fd, WAIT_MS) ? 0 : 1);
   }
   // With its own write end closed, the parent's read returns 0 if the child dies early, instead
   // of blocking for ever.
   close(ready[1]);
   char c = 0;
   ASSERT_EQ(read(ready[0], &c, 1), 1);
   close(ready[0]);
   EXPECT_EQ(c, 'r');
   EXPECT_TRUE(IsFifo(prefix + "."));
   EXPECT_TRUE(SyncWaitQ_WakeUp(q));
   EXPECT_EQ(WaitChild(pid), 0);
   SyncWaitQ_Destroy(q);
   SharedFree(q);
}


/* Increments a plain counter under the mutex. */
void
CountUnder(SyncMutex *m, long *counter, int n, std::atomic<int> *failures)
{
   for (int i = 0; i < n; i++) {
      if (!SyncMutex_Lock(m)) {
         (*failures)++;
         continue;
      }
      // Reading and writing in two steps on a plain long makes broken exclusion visible: two
      // threads that both read 5 both store 6, and one count is lost.
      long v = *counter;
      *counter = v + 1;
      SyncMutex_Unlock(m);
   }
}

TEST(SyncMutex, ManyThreadsCountExactly)
{
   SyncMutex m;
   ASSERT_TRUE(SyncMutex_Init(&m, NULL));
   long counter = 0;
   std::atomic<int> failures{0};
   const int threads = 8, each = 4000;
   std::vector<std::thread> ts;
   for (int i = 0; i < threads; i++) {
      ts.emplace_back(CountUnder, &m, &counter, each, &failures);
   }
   for (auto &t : ts) {
      t.join();
   }
   EXPECT_EQ(failures, 0);
   EXPECT_EQ(counter, (long)threads * each);
   // The word is 1 while the mutex is free and 0 while it is held.
   EXPECT_EQ(m.unlocked, 1u);
   SyncMutex_Destroy(&m);
}

TEST(SyncMutex, NamedMutexAcrossProcesses)
{
   TempDir tmp;
   std::string prefix = tmp.dir + "/mx";
   // Mutex and counter share one mapping, so both processes lock the same word and add to the same
   // number.
   struct Shared {
      SyncMutex m;
      long counter;
   };
   Shared *s = SharedAlloc<Shared>();
   ASSERT_TRUE(SyncMutex_Init(&s->m, prefix.c_str()));
   const int each = 2000;

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      // This failure count is private to the child, which can report it only through its exit
      // code.
      std::atomic<int> failures{0};
      CountUnder(&s->m, &s->counter, each, &failures);
      _exit(failures == 0 ? 0 : 1);
   }
   std::atomic<int> failures{0};
   CountUnder(&s->m, &s->counter, each, &failures);
   // The child must be finished before the counter is read, or the total could still be short of
   // 4000.
   EXPECT_EQ(WaitChild(pid), 0);
   EXPECT_EQ(failures, 0);
   EXPECT_EQ(s->counter, 2L * each);
   SyncMutex_Destroy(&s->m);
   SharedFree(s);
}

// Tests the slow path: the second thread finds the mutex held, joins its wait queue and depends on
// the unlock to wake it.
TEST(SyncMutex, WaiterGetsTheMutexAfterUnlock)
{
   SyncMutex m;
   ASSERT_TRUE(SyncMutex_Init(&m, NULL));
   ASSERT_TRUE(SyncMutex_Lock(&m));
   EXPECT_EQ(m.unlocked, 0u);
   std::atomic<bool> got{false};
   std::thread t([&] {
      got = SyncMutex_Lock(&m);
      SyncMutex_Unlock(&m);
   });
   /* Once the other thread sits on the queue, unlocking must wake it. */
   while (__atomic_load_n(&m.wq.waiters, __ATOMIC_SEQ_CST) == 0) {
      std::this_thread::yield();
   }
   EXPECT_TRUE(SyncMutex_Unlock(&m));
   t.join();
   EXPECT_TRUE(got);
   SyncMutex_Destroy(&m);
}


// The owner's repeated locks only raise count. The owner field goes back to -1 and the inner mutex
// is released when count falls to 0, at the third unlock.
TEST(SyncRecMutex, ReentersAndReleasesAfterTheLastUnlock)
{
   SyncRecMutex m;
   ASSERT_TRUE(SyncRecMutex_Init(&m, NULL));
   EXPECT_EQ(m.owner, -1);
   for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(SyncRecMutex_Lock(&m));
   }
   EXPECT_EQ(m.owner, (int32)gettid());
   EXPECT_EQ(m.count, 3);

   std::atomic<bool> got{false};
   std::thread other([&] {
      got = SyncRecMutex_Lock(&m);
      SyncRecMutex_Unlock(&m);
   });

   SyncRecMutex_Unlock(&m);
   SyncRecMutex_Unlock(&m);
   /* Still ours after two of three unlocks. */
   EXPECT_EQ(m.count, 1);
   EXPECT_EQ(m.owner, (int32)gettid());
   EXPECT_EQ(m.mutex.unlocked, 0u);
   EXPECT_FALSE(got);

   SyncRecMutex_Unlock(&m);
   other.join();
   EXPECT_TRUE(got);
   EXPECT_EQ(m.owner, -1);
   EXPECT_EQ(m.count, 0);
   SyncRecMutex_Destroy(&m);
}

TEST(SyncRecMutex, CountsExactlyWithNesting)
{
   SyncRecMutex m;
   ASSERT_TRUE(SyncRecMutex_Init(&m, NULL));
   long counter = 0;
   auto work = [&] {
      for (int i = 0; i < 2000; i++) {
         SyncRecMutex_Lock(&m);
         SyncRecMutex_Lock(&m);
         counter++;
         SyncRecMutex_Unlock(&m);
         // This step runs at depth 1, after the inner unlock. If that unlock released the mutex
         // too early, counts would be lost and the total would fall short of 16000.
         counter++;
         SyncRecMutex_Unlock(&m);
      }
   };
   std::vector<std::thread> ts;
   for (int i = 0; i < 4; i++) {
      ts.emplace_back(work);
   }
   for (auto &t : ts) {
      t.join();
   }
   EXPECT_EQ(counter, 4L * 2 * 2000);
   SyncRecMutex_Destroy(&m);
}

// SwapOwner returns the previous owner and leaves the depth alone: after swapping there and back,
// one unlock is enough to free the mutex.
TEST(SyncRecMutex, SwapOwnerHandsTheMutexOver)
{
   SyncRecMutex m;
   ASSERT_TRUE(SyncRecMutex_Init(&m, NULL));
   ASSERT_TRUE(SyncRecMutex_Lock(&m));
   int32 self = (int32)gettid();
   EXPECT_EQ(SyncRecMutex_SwapOwner(&m, 12345), self);
   EXPECT_EQ(SyncRecMutex_SwapOwner(&m, self), 12345);
   SyncRecMutex_Unlock(&m);
   EXPECT_EQ(m.owner, -1);
   SyncRecMutex_Destroy(&m);
}

TEST(SyncRecMutex, ThreadIdsAreCachedPerThreadAndRenewedInAForkedChild)
{
   // This call also fills the cache in the parent, so the child starts with a stale id and the
   // renewal is really tested.
   int32 self = SyncRecMutex_CurrentThread();
   EXPECT_EQ(self, (int32)gettid());
   int32 other = 0;
   std::thread t([&] { other = SyncRecMutex_CurrentThread(); });
   t.join();
   // other is read after join, so a plain int32 is enough.
   EXPECT_NE(other, self);

   /* A child that kept the parent's id would take a mutex the parent
    * holds in shared memory for one it already owns. */
   SyncRecMutex *m = static_cast<SyncRecMutex *>(
      mmap(NULL, sizeof *m, PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
   ASSERT_NE(m, MAP_FAILED);
   ASSERT_TRUE(SyncRecMutex_Init(m, NULL));
   ASSERT_TRUE(SyncRecMutex_Lock(m));
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      int32 id = SyncRecMutex_CurrentThread();
      // The child never locks the mutex; it only checks that its id is its own and differs from
      // the owner, the parent's thread.
      _exit(id == (int32)gettid() && m->owner != id ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   SyncRecMutex_Unlock(m);
   SyncRecMutex_Destroy(m);
   munmap(m, sizeof *m);
}

} // namespace
