/* natTCPNetns_test.cpp --
 *    The TCP NAT of the real daemon in the namespaces of netns.sh: curl in
 *    the kernel guest on the TAP against an HTTP server in the server
 *    namespace (and one on the daemon namespace's loopback, reached as
 *    the gateway), with and without packet loss on the guest link.
 *    Needs root, /dev/net/tun, ip, curl, socat and python3; the loss test
 *    also nft. Skipped without them.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "natNetnsFixture.h"

using namespace nattest;

namespace {

const char kServer[] = "198.51.100.2";


class NatTCPNetnsTest : public NatNetnsFixture {
protected:
   NatTCPNetnsTest()
      : NatNetnsFixture("ot", "command -v ip && command -v curl && "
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
   }

   void StartDaemon(const std::string &config)
   {
      NatNetnsFixture::StartDaemon(config);
      baseFds_ = DaemonFds();
   }

   /* The HTTP and half-close services in namespace ns on addr. */
   void StartServer(const char *ns, const std::string &addr, unsigned port)
   {
      Child *c = Spawn({ "bash", script_, "exec", name_, ns, "python3",
                         serve_, "serve", www_, addr, std::to_string(port) });
      ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   }

   /* The daemon's open descriptors. */
   int DaemonFds() { return OpenFdCount(daemon_->Pid()); }

   /* Waits (bounded) until every connection record and its socket is
    * gone; TIME-WAIT is 1 s in these tests. */
   void ExpectTablesEmpty()
   {
      int now = DaemonFds();
      for (int i = 0; i < 600 && now != baseFds_; i++) {
         usleep(100000);
         now = DaemonFds();
      }
      EXPECT_EQ(baseFds_, now);
   }

   void MakeFile(const std::string &name, size_t bytes)
   {
      ASSERT_EQ(0, Shell("head -c " + std::to_string(bytes) +
                         " /dev/urandom > " + www_ + "/" + name));
   }

   /* GET and PUT of www/name through the daemon, compared by SHA-256. */
   void RoundTrip(const std::string &host, unsigned port,
                  const std::string &name)
   {
      SCOPED_TRACE(name);
      std::string file = www_ + "/" + name;
      std::string got = dir_.File("got-" + name);
      std::string url = "http://" + host + ":" + std::to_string(port) + "/";
      ASSERT_EQ(0, In("g1", "curl -sS --max-time 60 -o " + got + " " + url +
                      name)) << err_;
      EXPECT_EQ(Sha(file), Sha(got));
      ASSERT_EQ(0, In("g1", "curl -sS --max-time 60 -T " + file + " " + url +
                      "up")) << err_;
      EXPECT_EQ(Sha(file) + "\n", out_);
   }

   std::string serve_, www_;
   int baseFds_ = 0;
};


TEST_F(NatTCPNetnsTest, CurlTransfersHalfCloseRefusalAndGateway)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   StartServer("srv", kServer, 8080);
   StartServer("out", "127.0.0.1", 8090);
   struct {
      const char *name;
      size_t bytes;
   } files[] = { { "f0", 0 }, { "f1", 1 }, { "f64k", 65536 },
                 { "f100m", 100u << 20 } };
   for (const auto &f : files) {
      MakeFile(f.name, f.bytes);
      RoundTrip(kServer, 8080, f.name);
   }

   /* The server answers only after the guest's half-close. */
   ASSERT_EQ(0, In("g1", "socat -t 30 - TCP4:198.51.100.2:8081 < " + www_ +
                   "/f64k")) << err_;
   EXPECT_EQ(Sha(www_ + "/f64k") + "\n", out_);

   /* A refused port is refused at once (7), not after a time-out (28). */
   EXPECT_EQ(7, In("g1", "curl -sS --connect-timeout 60 http://198.51.100.2:8099/"));

   /* The gateway address reaches the host's loopback. */
   RoundTrip("10.254.254.1", 8090, "f64k");

   ExpectTablesEmpty();
   StopDaemon();
}


TEST_F(NatTCPNetnsTest, TosChangesKeepTheConnection)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   StartServer("srv", kServer, 8080);
   /* As interactive sessions do: precedence 0x00 to 0x48 and back, data
    * both ways under each. */
   ASSERT_EQ(0, In("g1", "python3 " + serve_ + " tos 198.51.100.2 8081 "
                   "0x00 0x48 0x00 0x48")) << err_;
   std::string sent = out_.size() > 66 ? out_.substr(65, 64) : "";
   EXPECT_EQ(sent + " " + sent + "\n", out_);
   ExpectTablesEmpty();
   StopDaemon();
}


TEST_F(NatTCPNetnsTest, FiveHundredParallelConnections)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   StartServer("srv", kServer, 8080);
   MakeFile("page", 2000);
   ASSERT_EQ(0, In("g1", "ulimit -n 4096; python3 " + serve_ +
                   " many http://198.51.100.2:8080/page 500")) << err_;
   EXPECT_EQ("ok 500\n", out_);
   ExpectTablesEmpty();
}


TEST_F(NatTCPNetnsTest, TransfersSurvivePacketLossOnTheGuestLink)
{
   if (Shell("command -v nft") != 0) {
      GTEST_SKIP() << "needs nft";
   }
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   StartServer("srv", kServer, 8080);
   /* One frame in twenty lost each way, in the guest's namespace only. */
   ASSERT_EQ(0, In("g1", "nft add table ip loss && "
                   "nft add chain ip loss in '{ type filter hook input "
                   "priority 0; }' && "
                   "nft add chain ip loss out '{ type filter hook output "
                   "priority 0; }' && "
                   "nft add rule ip loss in numgen random mod 20 == 0 drop && "
                   "nft add rule ip loss out numgen random mod 20 == 0 drop"))
      << err_;
   MakeFile("f1m", 1u << 20);
   RoundTrip(kServer, 8080, "f1m");
   ExpectTablesEmpty();
}

}  // namespace
