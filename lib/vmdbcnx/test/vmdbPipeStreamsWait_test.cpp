/* vmdbPipeStreamsWait_test.cpp --
 *    The waits of the pipe over a socket against a peer in another
 *    process: how many 100 ms slices a time-out allows (the polls on the
 *    pipe's descriptor are counted), a peer that trickles, and a send
 *    that waits for the answer.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../../vmdb/test/vmdbTestUtil.h"
#include "vmdbPipe.h"
#include "vmdbPipeStreams.h"

namespace {

int gCountedFd = -1;
int gPolls = 0;

} // namespace

/* Counts the polls of one descriptor; everything else passes through. */
extern "C" int
poll(struct pollfd *fds, nfds_t n, int timeout)
{
   typedef int (*PollFn)(struct pollfd *, nfds_t, int);
   static PollFn real = (PollFn)dlsym(RTLD_NEXT, "poll");
   if (n == 1 && fds[0].fd == gCountedFd && gCountedFd >= 0) {
      gPolls++;
   }
   return real(fds, n, timeout);
}

namespace {

const std::string kNul(1, '\0');

class PipeWait : public ::testing::Test {
protected:
   void SetUp() override {
      signal(SIGPIPE, SIG_IGN);
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd_));
      pipe_ = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd_[0]),
                                      VMDB_PIPE_STREAM_FD);
      ASSERT_NE(nullptr, pipe_);
      pipe_->AddRef(pipe_);
   }
   void TearDown() override {
      gCountedFd = -1;
      if (child_ > 0) {
         kill(child_, SIGKILL);
         waitpid(child_, NULL, 0);
      }
      pipe_->Release(pipe_);
      if (fd_[1] >= 0) {
         close(fd_[1]);
      }
   }
   /* Runs body(fd) in a child process on the other end. */
   template <class F> void Peer(F body) {
      child_ = fork();
      ASSERT_GE(child_, 0);
      if (child_ == 0) {
         _exit(body(fd_[1]));
      }
      close(fd_[1]);
      fd_[1] = -1;
   }
   int Exit() {
      int status = -1;
      EXPECT_EQ(child_, waitpid(child_, &status, 0));
      child_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }
   std::string Next() {
      char dest[64] = "";
      int rc = pipe_->ReadStr(pipe_, dest, sizeof dest);
      return std::to_string(rc) + ":" + dest;
   }

   int fd_[2] = {-1, -1};
   VmdbPipe *pipe_ = NULL;
   pid_t child_ = -1;
};

TEST_F(PipeWait, EachSliceIsCountedBeforeItsPoll)
{
   /* The peer stays silent: every slice is empty. */
   const struct {
      int kind;
      uint32 ms;
      int polls;
   } cases[] = {
      {VMDB_PIPE_WAIT_READ, 0, 0},
      {VMDB_PIPE_WAIT_READ, 99, 0},
      {VMDB_PIPE_WAIT_READ, 100, 1},
      {VMDB_PIPE_WAIT_READ, 250, 2},
      {7, 250, 2},   /* any kind but 0 and 1 waits for reading */
      {VMDB_PIPE_WAIT_READ, 399, 3},
   };
   gCountedFd = fd_[0];
   for (const auto &c : cases) {
      gPolls = 0;
      EXPECT_EQ(VMDB_E_TIMEOUT, pipe_->WaitTimeout(pipe_, c.kind, c.ms))
         << c.ms;
      EXPECT_EQ(c.polls, gPolls) << c.ms;
   }
   /* Nothing to wait for: no poll at all. */
   gPolls = 0;
   EXPECT_EQ(0, pipe_->WaitTimeout(pipe_, VMDB_PIPE_WAIT_NONE, 0));
   EXPECT_EQ(0, pipe_->WaitTimeout(pipe_, VMDB_PIPE_WAIT_WRITE, 0));
   EXPECT_EQ(0, gPolls);
   EXPECT_EQ((uint32)VMDB_PIPE_WRITABLE, pipe_->GetState(pipe_));
}

TEST_F(PipeWait, TricklingPeerNeverTimesOut)
{
   /* One byte every 250 ms against a 2 s time-out: each wait sees
    * progress, however long the message takes (this one over 3 s, and a
    * busy machine may stretch a pause eight times over). */
   const std::string msg = "a abcdefghij" + kNul;
   Peer([&](int fd) {
      for (char ch : msg) {
         usleep(250 * 1000);
         if (write(fd, &ch, 1) != 1) {
            return 1;
         }
      }
      return 0;
   });
   EXPECT_EQ(0, pipe_->WaitTimeout(pipe_, VMDB_PIPE_WAIT_READ, 2000));
   EXPECT_EQ("1:abcdefghij", Next());
   EXPECT_EQ(0, Exit());
}

TEST_F(PipeWait, SendWaitsForTheWriteSideThenForTheAnswer)
{
   /* The peer echoes each message's token: the first once the test says
    * so, the second after a pause. */
   int go[2];
   ASSERT_EQ(0, pipe(go));
   Peer([&](int fd) {
      char buf[64];
      close(go[1]);
      for (int i = 0; i < 2; i++) {
         std::string got;
         while (got.empty() || got.back() != '\0') {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
               return 1;
            }
            got.append(buf, (size_t)n);
         }
         if (i == 0 ? read(go[0], buf, 1) != 1 : usleep(150 * 1000) != 0) {
            return 3;
         }
         if (write(fd, got.data(), got.size()) != (ssize_t)got.size()) {
            return 2;
         }
      }
      return 0;
   });
   /* Mode 1: out, but the answer is not awaited. */
   ASSERT_EQ(0, pipe_->WriteStr(pipe_, "one"));
   EXPECT_EQ(0, pipe_->Send(pipe_, 1));
   EXPECT_EQ((uint32)VMDB_PIPE_WRITABLE, pipe_->GetState(pipe_));
   close(go[0]);
   ASSERT_EQ(1, write(go[1], "g", 1));
   close(go[1]);
   ASSERT_EQ(0, pipe_->Wait(pipe_, VMDB_PIPE_WAIT_READ));
   EXPECT_EQ("1:one", Next());

   /* Mode 2: back only once the whole answer is buffered. */
   ASSERT_EQ(0, pipe_->WriteStr(pipe_, "two"));
   EXPECT_EQ(0, pipe_->Send(pipe_, 2));
   EXPECT_EQ((uint32)(VMDB_PIPE_WRITABLE | VMDB_PIPE_READABLE),
             pipe_->GetState(pipe_));
   EXPECT_EQ("1:two", Next());
   EXPECT_EQ(0, Exit());

   /* The peer has gone: the answer never comes. */
   ASSERT_EQ(0, pipe_->WriteStr(pipe_, "three"));
   int rc = pipe_->Send(pipe_, 2);
   EXPECT_TRUE(rc == VMDB_E_PIPE_READFAILED || rc == VMDB_E_PIPE_WRITEFAILED)
      << rc;
}

TEST(PipeStreamsModule, InitAndExitSucceed)
{
   EXPECT_TRUE(VmdbPipeStreams_Init());
   EXPECT_TRUE(VmdbPipeStreams_Exit());
}

} // namespace
