/* fdIO_test.cpp --
 *    Timed waits, reads and writes on pipes: readiness, hang-up, invalid
 *    descriptors, and reads and writes that keep their deadline.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fdIO.h"
#include "hostinfo.h"

namespace {

class Pipe {
public:
   Pipe() { EXPECT_EQ(pipe(fds_), 0); }
   ~Pipe() { CloseRead(); CloseWrite(); }
   int r() const { return fds_[0]; }
   int w() const { return fds_[1]; }
   void CloseRead() { if (fds_[0] >= 0) { close(fds_[0]); fds_[0] = -1; } }
   void CloseWrite() { if (fds_[1] >= 0) { close(fds_[1]); fds_[1] = -1; } }
private:
   int fds_[2];
};

/* Milliseconds that pass while fn runs (the module's own clock). */
template <typename F>
int64_t
ElapsedMs(F fn)
{
   VmTimeType start = Hostinfo_GetMonotonicTimeUS();
   fn();
   return (int64_t)((Hostinfo_GetMonotonicTimeUS() - start) / 1000);
}

TEST(FdIO, WaitsForReadinessAndHangUp)
{
   Pipe p;

   EXPECT_FALSE(FdIO_WaitReadable(p.r(), 0));     /* polls once */
   EXPECT_TRUE(FdIO_WaitWritable(p.w(), 0));
   EXPECT_FALSE(FdIO_WaitReadable(p.r(), -1));    /* deadline already past */
   ASSERT_EQ(write(p.w(), "x", 1), 1);
   EXPECT_TRUE(FdIO_WaitReadable(p.r(), 0));
   EXPECT_FALSE(FdIO_WaitWritable(p.w(), -5));

   Pipe q;
   q.CloseWrite();
   EXPECT_TRUE(FdIO_WaitReadable(q.r(), 1000));   /* POLLHUP */

   int closed = dup(p.r());
   close(closed);
   EXPECT_FALSE(FdIO_WaitReadable(closed, 100));  /* POLLNVAL */
}

/* A zero time-out looks once, however the clock turns meanwhile: on a
 * loaded machine the millisecond often turns within a call. */
TEST(FdIO, AZeroTimeOutAlwaysLooksOnce)
{
   Pipe p;
   ASSERT_EQ(write(p.w(), "xy", 2), 2);
   int missed = 0;
   for (int i = 0; i < 200000; i++) {
      missed += !FdIO_WaitReadable(p.r(), 0) + !FdIO_WaitWritable(p.w(), 0);
   }
   EXPECT_EQ(0, missed);
   size_t count = 0;
   char buf[2];
   EXPECT_TRUE(FdIO_ReadFully(p.r(), buf, 2, &count, 0));
   EXPECT_TRUE(FdIO_WriteFully(p.w(), "z", 1, &count, 0));
}

TEST(FdIO, ReadOnceAndWriteOnce)
{
   Pipe p;
   char buf[16];
   ssize_t n = 99;

   EXPECT_FALSE(FdIO_ReadOnce(p.r(), buf, sizeof buf, &n, 0));
   EXPECT_EQ(n, 0);
   EXPECT_TRUE(FdIO_WriteOnce(p.w(), "abcdef", 6, &n, 100));
   EXPECT_EQ(n, 6);
   EXPECT_TRUE(FdIO_WriteOnce(p.w(), "gh", 2, NULL, 100));
   EXPECT_TRUE(FdIO_ReadOnce(p.r(), buf, 4, &n, 100));
   EXPECT_EQ(std::string(buf, (size_t)n), "abcd");
   EXPECT_TRUE(FdIO_ReadOnce(p.r(), buf, sizeof buf, &n, 100));
   EXPECT_EQ(std::string(buf, (size_t)n), "efgh");

   p.CloseWrite();
   EXPECT_FALSE(FdIO_ReadOnce(p.r(), buf, sizeof buf, &n, 100));   /* EOF */
   EXPECT_EQ(n, 0);
}

TEST(FdIO, ReadFullyCollectsPiecesFromAnotherProcess)
{
   Pipe p, go;
   pid_t pid = fork();
   if (pid == 0) {
      char c;
      (void)!write(p.w(), "he", 2);
      (void)!read(go.r(), &c, 1);
      (void)!write(p.w(), "llo", 3);
      _exit(0);
   }

   char buf[5];
   size_t count = 0;
   /* The writer sends its second piece only once the first was read. */
   ssize_t n;
   ASSERT_TRUE(FdIO_ReadOnce(p.r(), buf, 2, &n, 10000));
   ASSERT_EQ(write(go.w(), "g", 1), 1);
   EXPECT_TRUE(FdIO_ReadFully(p.r(), buf + 2, 3, &count, 10000));
   EXPECT_EQ(count, 3u);
   EXPECT_EQ(std::string(buf, 5), "hello");
   waitpid(pid, NULL, 0);

   EXPECT_TRUE(FdIO_ReadFully(p.r(), buf, 0, &count, -1));
   EXPECT_EQ(count, 0u);
   EXPECT_TRUE(FdIO_WriteFully(p.w(), buf, 0, NULL, -1));
}

TEST(FdIO, ReadFullyKeepsItsDeadline)
{
   Pipe p;
   char buf[4];
   size_t count = 99;
   const int kTimeout = 60;

   ASSERT_EQ(write(p.w(), "ab", 2), 2);
   int64_t ms = ElapsedMs([&] {
      EXPECT_FALSE(FdIO_ReadFully(p.r(), buf, 4, &count, kTimeout));
   });
   EXPECT_EQ(count, 2u);
   EXPECT_EQ(std::string(buf, 2), "ab");
   /* It gave up at the deadline, not before (1 ms of clock rounding). */
   EXPECT_GE(ms, kTimeout - 1);

   /* With a time-out of 0, bytes already there are still read. */
   ASSERT_EQ(write(p.w(), "cdef", 4), 4);
   EXPECT_TRUE(FdIO_ReadFully(p.r(), buf, 4, &count, 0));
   EXPECT_EQ(std::string(buf, 4), "cdef");
}

TEST(FdIO, WriteFullyKeepsItsDeadlineOnAFullPipe)
{
   Pipe p;
   const int kTimeout = 60;
   std::string big(4 * 1024 * 1024, 'z');
   size_t count = 0;

   /* A blocking write would wait for the whole buffer. */
   ASSERT_TRUE(FdIO_SetNonBlocking(p.w()));

   int64_t ms = ElapsedMs([&] {
      EXPECT_FALSE(FdIO_WriteFully(p.w(), big.data(), big.size(), &count,
                                   kTimeout));
   });
   int capacity = fcntl(p.w(), F_GETPIPE_SZ);
   EXPECT_GT(count, 0u);
   EXPECT_LT(count, big.size());
   EXPECT_EQ(count, (size_t)capacity);
   EXPECT_GE(ms, kTimeout - 1);

   /* A reader that went away: no more room, an error event. */
   signal(SIGPIPE, SIG_IGN);
   p.CloseRead();
   EXPECT_FALSE(FdIO_WriteFully(p.w(), "x", 1, &count, 100));
   EXPECT_EQ(count, 0u);
}

TEST(FdIO, SetNonBlocking)
{
   Pipe p;

   ASSERT_TRUE(FdIO_SetNonBlocking(p.r()));
   EXPECT_TRUE(fcntl(p.r(), F_GETFL) & O_NONBLOCK);
   EXPECT_FALSE(FdIO_SetNonBlocking(-1));
}

} // namespace
