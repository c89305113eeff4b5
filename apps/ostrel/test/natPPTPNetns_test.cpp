/* natPPTPNetns_test.cpp --
 *    The PPTP helper and GRE of the real daemon in the namespaces of
 *    netns.sh, with scripted PPTP ends in the guest and the server
 *    namespace (natPPTPPeer.py): the call's GRE both ways, version 0
 *    dropped, forwarding ending with the control connection, a duplicate
 *    call resetting it, and [host] activatepptp 0.
 *    Needs root, /dev/net/tun, ip and python3.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "natTestUtil.h"

using namespace nattest;

namespace {

const char kGuestMAC[] = "02:4e:57:01:02:03";


class NatPPTPNetnsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 ||
          Shell("command -v ip && command -v python3") != 0) {
         GTEST_SKIP() << "needs root, /dev/net/tun, ip, python3";
      }
      script_ = std::string(TW_OSTREL_TEST_DIR) + "/netns.sh";
      peer_ = std::string(TW_OSTREL_TEST_DIR) + "/natPPTPPeer.py";
      name_ = "op" + std::to_string(getpid());
      ASSERT_EQ(0, Script({ "up", name_ })) << err_;
      up_ = true;
      prctl(PR_SET_CHILD_SUBREAPER, 1);
   }

   void TearDown() override
   {
      for (auto &c : children_) {
         kill(c->Pid(), SIGTERM);
         c->Finish();
      }
      children_.clear();
      if (up_) {
         Script({ "down", name_ });
      }
      prctl(PR_SET_CHILD_SUBREAPER, 0);
   }

   int Script(const std::vector<std::string> &args)
   {
      RunResult r = RunScript(script_, args);
      out_ = r.out;
      err_ = r.err;
      return ExitCode(r.status);
   }

   void Start(const std::string &config)
   {
      WriteFile(dir_.File("nat.conf"), config);
      Child *d = Spawn({ "bash", script_, "exec", name_, "out",
                         ProgramFromEnv("OSTREL_BIN", "ostrel"), "-c",
                         dir_.File("nat.conf"), "-m", dir_.File("mac"),
                         "tap:op0@" + name_ + "-g1" });
      ASSERT_TRUE(d->WaitForStdout("Ignoring host MAC address"))
         << d->Stderr();
      ASSERT_EQ(0, Script({ "guest", name_, "op0", kGuestMAC })) << err_;
      Child *s = Spawn({ "bash", script_, "exec", name_, "srv", "python3",
                         peer_, "server", "198.51.100.2" });
      ASSERT_TRUE(s->WaitForStdout("serving")) << s->Stderr();
   }

   Child *Spawn(const std::vector<std::string> &argv)
   {
      children_.emplace_back(new Child("/bin/bash", argv));
      return children_.back().get();
   }

   TempDir dir_;
   std::string script_, peer_, name_, out_, err_;
   bool up_ = false;
   std::vector<std::unique_ptr<Child>> children_;
};


TEST_F(NatPPTPNetnsTest, CallGreBothWaysUntilTheControlConnectionEnds)
{
   Start("[tcp]\ntimeWaitTimeout = 1\n");
   ASSERT_EQ(0, Script({ "exec", name_, "g1", "python3", peer_, "guest",
                         "198.51.100.2" })) << out_ << err_;
   /* The server saw the guest's GRE from the host's own address, and its
    * answer reached the guest from the server's. */
   EXPECT_EQ("echo pong:198.51.100.1:ping1\n"
             "v0 dropped\n"
             "closed stopped\n"
             "echo2 pong:198.51.100.1:ping2\n"
             "duplicate reset\n"
             "after-reset stopped\n", out_) << err_;
}


TEST_F(NatPPTPNetnsTest, WithoutTheHelperNoGreIsCarried)
{
   Start("[host]\nactivatepptp = 0\n");
   ASSERT_EQ(0, Script({ "exec", name_, "g1", "python3", peer_, "guest",
                         "198.51.100.2", "once" })) << err_;
   EXPECT_EQ("echo none\n", out_);
}

}  // namespace
