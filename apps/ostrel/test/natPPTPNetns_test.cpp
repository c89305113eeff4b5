/* natPPTPNetns_test.cpp --
 *    The PPTP helper and GRE of the real daemon in the namespaces of
 *    netns.sh, with scripted PPTP ends in the guest and the server
 *    namespace (natPPTPPeer.py): the call's GRE both ways, version 0
 *    dropped, forwarding ending with the control connection, a duplicate
 *    call resetting it, and [host] activatepptp 0.
 *    Needs root, /dev/net/tun, ip and python3.
 */
#include <gtest/gtest.h>

#include <string>

#include "natNetnsFixture.h"

using namespace nattest;

namespace {

class NatPPTPNetnsTest : public NatNetnsFixture {
protected:
   NatPPTPNetnsTest()
      : NatNetnsFixture("op", "command -v ip && command -v python3",
                        "ip, python3", "op0")
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      peer_ = std::string(TW_OSTREL_TEST_DIR) + "/natPPTPPeer.py";
   }

   void Start(const std::string &config)
   {
      StartDaemon(config);
      if (HasFatalFailure()) {
         return;
      }
      Child *s = Spawn({ "bash", script_, "exec", name_, "srv", "python3",
                         peer_, "server", "198.51.100.2" });
      ASSERT_TRUE(s->WaitForStdout("serving")) << s->Stderr();
   }

   std::string peer_;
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
