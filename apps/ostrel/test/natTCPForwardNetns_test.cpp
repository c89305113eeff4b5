/* natTCPForwardNetns_test.cpp --
 *    [IncomingTCP] forwarding of the real daemon in the namespaces of
 *    netns.sh: curl in the server namespace reaches an HTTP server in the
 *    kernel guest on the TAP through a port of the daemon's namespace, and
 *    with [host] extIP set only that source is served.
 *    Needs root, /dev/net/tun, ip, curl, socat and python3; skipped
 *    without them.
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
const char kGuest[] = "10.254.254.2";
const char kDaemonSide[] = "198.51.100.1";   /* the daemon's namespace */


class NatTCPForwardNetnsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 ||
          Shell("command -v ip && command -v curl && command -v socat && "
                "command -v python3 && command -v sha256sum") != 0) {
         GTEST_SKIP() << "needs root, /dev/net/tun, ip, curl, socat, python3";
      }
      script_ = std::string(TW_OSTREL_TEST_DIR) + "/netns.sh";
      serve_ = std::string(TW_OSTREL_TEST_DIR) + "/natTCPServe.py";
      name_ = "of" + std::to_string(getpid());
      ASSERT_EQ(0, Script({ "up", name_ })) << err_;
      up_ = true;
      www_ = dir_.File("www");
      ASSERT_EQ(0, Shell("mkdir " + www_));
      ASSERT_EQ(0, Shell("head -c 200000 /dev/urandom > " + www_ + "/page"));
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

   /* A shell command line inside a namespace; its output in out_. */
   int In(const char *ns, const std::string &cmd)
   {
      return Script({ "exec", name_, ns, "sh", "-c", cmd });
   }

   /* The daemon with config, the guest's side of the TAP, and the HTTP
    * server on the guest's port 80. */
   void Start(const std::string &config)
   {
      WriteFile(dir_.File("nat.conf"), config);
      daemon_ = Spawn({ "bash", script_, "exec", name_, "out",
                        ProgramFromEnv("OSTREL_BIN", "ostrel"), "-c",
                        dir_.File("nat.conf"), "-m", dir_.File("mac"),
                        "tap:og0@" + name_ + "-g1" });
      ASSERT_TRUE(daemon_->WaitForStdout("Ignoring host MAC address"))
         << daemon_->Stderr();
      ASSERT_EQ(0, Script({ "guest", name_, "og0", kGuestMAC })) << err_;
      Child *c = Spawn({ "bash", script_, "exec", name_, "g1", "python3",
                         serve_, "serve", www_, kGuest, "80" });
      ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   }

   Child *Spawn(const std::vector<std::string> &argv)
   {
      children_.emplace_back(new Child("/bin/bash", argv));
      return children_.back().get();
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

   std::string Sha(const std::string &path)
   {
      RunResult r = nattest::Run("/usr/bin/sha256sum", { "sha256sum", path });
      return r.out.substr(0, 64);
   }

   /* The status report over the daemon's UNIX socket. */
   std::string Status()
   {
      In("out", "printf 'S\\nQUIT\\n' | socat -t 5 - UNIX-CONNECT:"
                "/var/run/ostrel." + std::to_string(daemon_->Pid()));
      return out_;
   }

   void Stop()
   {
      kill(daemon_->Pid(), SIGTERM);
      EXPECT_EQ(0, ExitCode(daemon_->Finish()));
      EXPECT_EQ("", daemon_->Stderr());
   }

   TempDir dir_;
   std::string script_, serve_, name_, www_, out_, err_;
   bool up_ = false;
   std::vector<std::unique_ptr<Child>> children_;
   Child *daemon_ = nullptr;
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
   Stop();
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
   Stop();
}

}  // namespace
