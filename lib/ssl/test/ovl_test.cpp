/* ovl_test.cpp --
 *    SSL sockets over plain descriptors and overlapped streams on pipes,
 *    files and socket pairs.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovl.h"
#include "ssl.h"
#include "test/twTempDir.h"

namespace {

void
NonBlocking(int fd)
{
   ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
}

bool
IsOpen(int fd)
{
   return fcntl(fd, F_GETFD) != -1;
}

void
WaitReady(int fd, short events)
{
   struct pollfd p = {fd, events, 0};
   ASSERT_EQ(poll(&p, 1, -1), 1);
}

TEST(SSLSock, PlainDescriptorAndOwnership)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);

   SSLSock a = SSLSock_New(sv[0], FALSE);
   SSLSock b = SSLSock_New(sv[1], TRUE);
   EXPECT_EQ(SSLSock_GetFd(a), sv[0]);
   EXPECT_EQ(SSLSock_Write(a, "ping", 4), 4);
   char buf[8] = {};
   EXPECT_EQ(SSLSock_Read(b, buf, sizeof buf), 4);
   EXPECT_STREQ(buf, "ping");
   EXPECT_EQ(SSLSock_Pending(b), 0);

   EXPECT_EQ(SSLSock_Shutdown(a), 0);
   EXPECT_TRUE(IsOpen(sv[0]));    /* not owned: stays open */
   EXPECT_EQ(SSLSock_Shutdown(b), 0);
   EXPECT_FALSE(IsOpen(sv[1]));   /* owned: closed */
   close(sv[0]);
}

TEST(SSLSockDeathTest, ConnectIsNotInThisBuild)
{
   SSLSock s = SSLSock_New(-1, FALSE);
   EXPECT_DEATH(SSLSock_Connect(s), "NOT_IMPLEMENTED lib/ssl/ssl.cpp:");
   SSLSock_Shutdown(s);
}

class Ovl : public ::testing::Test {
protected:
   void SetUp() override
   {
      signal(SIGPIPE, SIG_IGN);
      ASSERT_TRUE(Ovl_Init());
   }
   void TearDown() override { Ovl_Exit(); }
};

TEST(OvlNotInit, EveryCallRefused)
{
   OvlStream *s = nullptr;
   size_t n;
   int fd = 5;
   EXPECT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(0), OVL_KIND_FD, &s), OVL_STATUS_NOT_INIT);

   /* A stream made while initialised is refused after the last exit. */
   ASSERT_TRUE(Ovl_Init());
   ASSERT_TRUE(Ovl_Init());
   int p[2];
   ASSERT_EQ(pipe(p), 0);
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(p[0]), OVL_KIND_FD, &s), OVL_STATUS_OK);
   Ovl_Exit();
   EXPECT_EQ(Ovl_GetPollFd(s, 0, &fd), OVL_STATUS_OK);   /* one user left */
   Ovl_Exit();
   char c;
   EXPECT_EQ(Ovl_GetPollFd(s, 0, &fd), OVL_STATUS_NOT_INIT);
   EXPECT_EQ(Ovl_Start(s, 0, &c, 1, &n), OVL_STATUS_NOT_INIT);
   EXPECT_EQ(Ovl_Finish(s, 0, &n), OVL_STATUS_NOT_INIT);
   Ovl_DestroyStream(s);
   EXPECT_FALSE(IsOpen(p[0]));
   close(p[1]);
}

TEST_F(Ovl, CreateChecksKindAndReportsPollDescriptors)
{
   OvlStream *s = nullptr;
   EXPECT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(0), 2, &s), OVL_STATUS_INVALID);
   EXPECT_EQ(s, nullptr);

   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   SSLSock sock = SSLSock_New(sv[0], TRUE);
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_SSLSOCK(sock), OVL_KIND_SSLSOCK, &s), OVL_STATUS_OK);
   int fd = 0;
   EXPECT_EQ(Ovl_GetPollFd(s, OVL_SLOT_READ, &fd), OVL_STATUS_OK);
   EXPECT_EQ(fd, sv[0]);
   EXPECT_EQ(Ovl_GetPollFd(s, OVL_SLOT_WRITE, &fd), OVL_STATUS_OK);
   EXPECT_EQ(fd, sv[0]);
   EXPECT_EQ(Ovl_GetPollFd(s, 2, &fd), OVL_STATUS_INVALID);
   EXPECT_EQ(fd, -1);
   size_t n;
   char c;
   EXPECT_EQ(Ovl_Start(s, 2, &c, 1, &n), OVL_STATUS_INVALID);
   EXPECT_EQ(Ovl_Finish(s, -1, &n), OVL_STATUS_INVALID);

   EXPECT_EQ(Ovl_DestroyStream(s), OVL_STATUS_OK);   /* shuts the owning socket down */
   EXPECT_FALSE(IsOpen(sv[0]));
   close(sv[1]);
}

TEST_F(Ovl, PendingReadOnPipeFinishesWhenAnotherProcessWrites)
{
   int p[2], go[2];
   ASSERT_EQ(pipe(p), 0);
   ASSERT_EQ(pipe(go), 0);
   NonBlocking(p[0]);

   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      char c;
      close(p[0]);
      close(go[1]);
      if (read(go[0], &c, 1) != 1) {
         _exit(2);
      }
      _exit(write(p[1], "hello", 5) == 5 ? 0 : 3);
   }
   close(p[1]);
   close(go[0]);

   OvlStream *s;
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(p[0]), OVL_KIND_FD, &s), OVL_STATUS_OK);
   size_t n = 99;
   char buf[16] = {};
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_READ, &n), OVL_STATUS_NOT_PENDING);
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, buf, sizeof buf, &n), OVL_STATUS_PENDING);
   EXPECT_EQ(n, 99u);

   ASSERT_EQ(write(go[1], "g", 1), 1);
   WaitReady(p[0], POLLIN);
   /* A second start is refused and leaves the data where it is. */
   char other[16] = {};
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, other, sizeof other, &n), OVL_STATUS_BUSY);
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_READ, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 5u);
   EXPECT_STREQ(buf, "hello");
   EXPECT_STREQ(other, "");
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_READ, &n), OVL_STATUS_NOT_PENDING);

   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

   /* The writer is gone: end of file. */
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, buf, sizeof buf, &n), OVL_STATUS_EOF);
   EXPECT_EQ(Ovl_DestroyStream(s), OVL_STATUS_OK);
   EXPECT_FALSE(IsOpen(p[0]));
   close(go[1]);
}

TEST_F(Ovl, PendingReadSeesEndOfFileOnFinish)
{
   int p[2];
   ASSERT_EQ(pipe(p), 0);
   NonBlocking(p[0]);
   OvlStream *s;
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(p[0]), OVL_KIND_FD, &s), OVL_STATUS_OK);
   size_t n;
   char buf[4];
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, buf, sizeof buf, &n), OVL_STATUS_PENDING);
   close(p[1]);
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_READ, &n), OVL_STATUS_EOF);
   /* Not pending any more. */
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_READ, &n), OVL_STATUS_NOT_PENDING);
   Ovl_DestroyStream(s);
}

TEST_F(Ovl, WriteThatFillsSocketPairCompletesAfterDraining)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   NonBlocking(sv[0]);
   SSLSock sock = SSLSock_New(sv[0], TRUE);
   OvlStream *s;
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_SSLSOCK(sock), OVL_KIND_SSLSOCK, &s), OVL_STATUS_OK);

   std::vector<char> chunk(65536, 'z');
   size_t n = 0, sent = 0;
   OvlStatus st;
   while ((st = Ovl_Start(s, OVL_SLOT_WRITE, chunk.data(), chunk.size(), &n)) ==
          OVL_STATUS_OK) {
      sent += n;   /* short writes are the caller's to continue */
   }
   ASSERT_EQ(st, OVL_STATUS_PENDING);
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_WRITE, chunk.data(), 1, &n), OVL_STATUS_BUSY);
   /* The read slot is independent. */
   char c;
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, &c, 1, &n), OVL_STATUS_PENDING);

   std::vector<char> sink(sent + chunk.size());
   size_t got = 0;
   while (got < sent) {
      ssize_t r = read(sv[1], sink.data() + got, sink.size() - got);
      ASSERT_GT(r, 0);
      got += (size_t)r;
   }
   WaitReady(sv[0], POLLOUT);
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_WRITE, &n), OVL_STATUS_OK);
   EXPECT_GT(n, 0u);
   EXPECT_LE(n, chunk.size());

   ASSERT_EQ(write(sv[1], "!", 1), 1);
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_READ, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 1u);
   EXPECT_EQ(c, '!');

   Ovl_DestroyStream(s);
   EXPECT_FALSE(IsOpen(sv[0]));
   close(sv[1]);
}

TEST_F(Ovl, FilesAndErrors)
{
   std::string dirText = twtest::TempRoot() + "/ovlTestXXXXXX";
   char *dir = &dirText[0];
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string path = std::string(dir) + "/data";
   int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
   ASSERT_GE(fd, 0);

   OvlStream *s;
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(fd), OVL_KIND_FD, &s), OVL_STATUS_OK);
   size_t n = 0;
   char text[] = "file body";
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_WRITE, text, 9, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 9u);
   ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
   char buf[32] = {};
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, buf, sizeof buf, &n), OVL_STATUS_OK);
   EXPECT_EQ(n, 9u);
   EXPECT_STREQ(buf, "file body");
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, buf, sizeof buf, &n), OVL_STATUS_EOF);
   Ovl_DestroyStream(s);
   EXPECT_FALSE(IsOpen(fd));
   unlink(path.c_str());
   twtest::RemoveTree(dir);

   /* A pipe without a reader: an I/O error with errno left as it was. */
   int p[2];
   ASSERT_EQ(pipe(p), 0);
   close(p[0]);
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(p[1]), OVL_KIND_FD, &s), OVL_STATUS_OK);
   errno = 0;
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_WRITE, text, 1, &n), OVL_STATUS_IO_ERROR);
   EXPECT_EQ(errno, EPIPE);
   EXPECT_EQ(Ovl_Finish(s, OVL_SLOT_WRITE, &n), OVL_STATUS_NOT_PENDING);
   Ovl_DestroyStream(s);

   /* A read from a write-only descriptor. */
   ASSERT_EQ(pipe(p), 0);
   ASSERT_EQ(Ovl_CreateStream(OVL_HANDLE_FD(p[1]), OVL_KIND_FD, &s), OVL_STATUS_OK);
   EXPECT_EQ(Ovl_Start(s, OVL_SLOT_READ, buf, 1, &n), OVL_STATUS_IO_ERROR);
   EXPECT_EQ(errno, EBADF);
   Ovl_DestroyStream(s);
   close(p[0]);
}

/* A socket whose peer went away gives EPIPE, also to a process that
 * left SIGPIPE at its default, which would otherwise end it. */
TEST_F(Ovl, AGonePeerIsAnErrorNotASignal)
{
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
         _exit(2);
      }
      close(sv[1]);
      OvlStream *s;
      if (Ovl_CreateStream(OVL_HANDLE_FD(sv[0]), OVL_KIND_FD, &s) != OVL_STATUS_OK) {
         _exit(3);
      }
      char c = 'x';
      size_t n = 0;
      if (Ovl_Start(s, OVL_SLOT_WRITE, &c, 1, &n) != OVL_STATUS_IO_ERROR ||
          errno != EPIPE) {
         _exit(4);
      }
      Ovl_DestroyStream(s);
      int tv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, tv) != 0) {
         _exit(5);
      }
      close(tv[1]);
      SSLSock sock = SSLSock_New(tv[0], TRUE);
      if (SSLSock_Write(sock, &c, 1) != -1 || errno != EPIPE) {
         _exit(6);
      }
      SSLSock_Shutdown(sock);
      _exit(0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
