/* natDetachNetns_test.cpp --
 *    The real daemon started in the background (-d) on a TAP in the
 *    namespaces of netns.sh: the starting process ends with the daemon's
 *    own status when start-up fails after the fork, a configuration that
 *    does not parse is refused before the device exists, and a pid file
 *    left by a killed daemon does not stand in the way of the next one.
 *    Needs root, /dev/net/tun, ip and socat; skipped without them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "natNetnsFixture.h"

using namespace nattest;

namespace {

class NatDetachNetnsTest : public NatNetnsFixture {
protected:
   NatDetachNetnsTest()
      : NatNetnsFixture("od", "command -v ip && command -v socat",
                        "ip, socat")
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      pidFile_ = dir_.File("ostrel.pid");
   }

   void TearDown() override
   {
      if (detached_ > 0) {
         kill(detached_, SIGKILL);
         waitpid(detached_, NULL, 0);
      }
      NatNetnsFixture::TearDown();
   }

   /* The daemon with -d and config; the starting process's status. */
   int StartDetached(const std::string &config)
   {
      WriteFile(conf_, config);
      starter_.reset(new Child("/bin/bash", DaemonArgs({ "-d", pidFile_ })));
      int code = ExitCode(starter_->Wait());
      detached_ = code == 0 ? (pid_t)atoi(ReadFile(pidFile_).c_str()) : -1;
      return code;
   }

   /* The status report of the daemon with this pid, over its socket. */
   std::string Status(pid_t pid)
   {
      In("out", "printf 'S\\nQUIT\\n' | socat -t 5 - UNIX-CONNECT:"
                "/var/run/ostrel." + std::to_string(pid));
      return out_;
   }

   std::string pidFile_;
   std::unique_ptr<Child> starter_;
   pid_t detached_ = -1;
};


TEST_F(NatDetachNetnsTest, FailureAfterTheForkIsTheStartersStatus)
{
   /* The forwarding's host port is taken in the daemon's namespace. */
   Child *holder = Spawn({ "bash", script_, "exec", name_, "out", "socat",
                           "TCP4-LISTEN:8080,reuseaddr", "STDOUT" });
   ASSERT_EQ(0, Shell("for i in $(seq 300); do ip netns exec " + Ns("out") +
                      " ss -lnt | grep -q ':8080 ' && exit 0; sleep 0.1; "
                      "done; exit 1"));
   EXPECT_EQ(105, StartDetached("[IncomingTCP]\n8080 = 10.254.254.2:80\n"));
   starter_->DrainAll();
   EXPECT_EQ("Cannot create TCP forwarding entry for 8080 => "
             "10.254.254.2:80\n", starter_->Stderr());
   /* The daemon is gone and took its pid file with it. */
   EXPECT_FALSE(FileExists(pidFile_));
   kill(holder->Pid(), SIGTERM);
}


TEST_F(NatDetachNetnsTest, ConfigurationThatDoesNotParseOpensNothing)
{
   EXPECT_EQ(114, StartDetached("[host]\nip = 10.25\n"));
   starter_->DrainAll();
   EXPECT_EQ(conf_ + ":2: ip = 10.25\n10.25 is not valid IP address\n",
             starter_->Stderr());
   /* No TAP in the guest's namespace, no pid file. */
   EXPECT_NE(0, In("g1", "ip link show " + tap_));
   EXPECT_FALSE(FileExists(pidFile_));
}


TEST_F(NatDetachNetnsTest, StalePidFileOfAKilledDaemon)
{
   ASSERT_EQ(0, StartDetached(""));
   ASSERT_GT(detached_, 0);
   pid_t first = detached_;
   EXPECT_NE(std::string::npos, Status(first).find("200 OK")) << out_;
   kill(first, SIGKILL);
   ASSERT_EQ(first, waitpid(first, NULL, 0));
   detached_ = -1;
   /* SIGKILL leaves the pid file behind. */
   ASSERT_TRUE(FileExists(pidFile_));

   ASSERT_EQ(0, StartDetached(""));
   ASSERT_GT(detached_, 0);
   EXPECT_NE(first, detached_);
   EXPECT_NE(std::string::npos, Status(detached_).find("200 OK")) << out_;
   kill(detached_, SIGTERM);
   int status;
   ASSERT_EQ(detached_, waitpid(detached_, &status, 0));
   detached_ = -1;
   EXPECT_EQ(0, ExitCode(status));
   EXPECT_FALSE(FileExists(pidFile_));
}

}  // namespace
