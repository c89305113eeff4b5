/* natTCPForwardNetns_test.cpp --
 *    [IncomingTCP] forwarding of the real daemon in the namespaces of
 *    netns.sh: curl in the server namespace reaches an HTTP server in the
 *    kernel guest on the TAP through a port of the daemon's namespace, and
 *    with [host] extIP set only that source is served.
 *    Needs root, /dev/net/tun, ip, curl, socat and python3; skipped
 *    without them.
 */
#include <gtest/gtest.h>

#include <string>

#include "natNetnsFixture.h"

using namespace nattest;

namespace {

const char kGuest[] = "10.254.254.2";
const char kDaemonSide[] = "198.51.100.1";   /* the daemon's namespace */


class NatTCPForwardNetnsTest : public NatNetnsFixture {
protected:
   NatTCPForwardNetnsTest()
      : NatNetnsFixture("of", "command -v ip && command -v curl && "
                        "command -v socat && command -v python3 && "
                        "command -v sha256sum",
                        "ip, curl, socat, python3")
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      if (IsSkipped() || HasFatalFailure()) {
         return;
      }
      serve_ = std::string(TW_OSTREL_TEST_DIR) + "/natTCPServe.py";
      www_ = dir_.File("www");
      ASSERT_EQ(0, Shell("mkdir " + www_));
      ASSERT_EQ(0, Shell("head -c 200000 /dev/urandom > " + www_ + "/page"));
   }

   /* The daemon with config, the guest's side of the TAP, and the HTTP
    * server on the guest's port 80. */
   void Start(const std::string &config)
   {
      StartDaemon(config);
      if (HasFatalFailure()) {
         return;
      }
      Child *c = Spawn({ "bash", script_, "exec", name_, "g1", "python3",
                         serve_, "serve", www_, kGuest, "80" });
      ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   }

   /* curl's exit code fetching the page through the forwarded port from
    * namespace ns (extra: more curl options); the body in got. */
   int Fetch(const char *ns, const std::string &extra = "")
   {
      return In(ns, "curl -sS --max-time 30 " + extra + " -o " +
                dir_.File("got") + " http://" + kDaemonSide + ":8080/page");
   }

   /* curl's codes of a connection closed without an answer. */
   static bool Refused(int code) { return code == 52 || code == 56; }

   /* The status report over the daemon's UNIX socket. */
   std::string Status()
   {
      In("out", "printf 'S\\nQUIT\\n' | socat -t 5 - UNIX-CONNECT:"
                "/var/run/ostrel." + std::to_string(daemon_->Pid()));
      return out_;
   }

   std::string serve_, www_;
};


TEST_F(NatTCPForwardNetnsTest, ServerNamespaceReachesTheGuestServer)
{
   Start("[tcp]\ntimeWaitTimeout = 1\n"
         "[IncomingTCP]\n8080 = 10.254.254.2:80\n");
   EXPECT_NE(std::string::npos,
             Status().find(", from *:* via port 8080 to 10.254.254.2:80 "
                           "(persistent)\r\n269-1 entries\r\n")) << out_;

   for (int i = 0; i < 3; i++) {
      ASSERT_EQ(0, Fetch("srv")) << err_;
      EXPECT_EQ(Sha(www_ + "/page"), Sha(dir_.File("got")));
   }
   /* An upload the other way, answered with its digest. */
   ASSERT_EQ(0, In("srv", "curl -sS --max-time 30 -T " + www_ + "/page "
                   "http://" + kDaemonSide + ":8080/up")) << err_;
   EXPECT_EQ(Sha(www_ + "/page") + "\n", out_);
   StopDaemon();
}


TEST_F(NatTCPForwardNetnsTest, WithAnExternalAddressOnlyThatSourceIsServed)
{
   Start("[host]\nextIP = 198.51.100.1\n"
         "[tcp]\ntimeWaitTimeout = 1\n"
         "[IncomingTCP]\n8080 = 10.254.254.2:80\n");
   EXPECT_NE(std::string::npos,
             Status().find(", from 198.51.100.1:* via port 8080 to "
                           "10.254.254.2:80 (persistent)\r\n")) << out_;

   /* From 198.51.100.2: accepted and closed at once; curl sees an empty
    * reply, or a reset when its request was already in. */
   EXPECT_TRUE(Refused(Fetch("srv"))) << err_;
   /* From the external address itself: served; the listener is still
    * there for the next one. */
   for (int i = 0; i < 2; i++) {
      ASSERT_EQ(0, Fetch("out", std::string("--interface ") + kDaemonSide))
         << err_;
      EXPECT_EQ(Sha(www_ + "/page"), Sha(dir_.File("got")));
   }
   EXPECT_TRUE(Refused(Fetch("srv"))) << err_;
   StopDaemon();
}

}  // namespace
