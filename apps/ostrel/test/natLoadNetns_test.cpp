/* natLoadNetns_test.cpp --
 *    The real daemon under load in the namespaces of netns.sh: a thousand
 *    guest connections at once (echoes and downloads), a full connection
 *    table, TIME-WAIT entries giving way, and a flood of FTP PORT lines.
 *    The guest is the kernel's TCP in the guest namespace, driven by
 *    natLoad.py. Needs root, /dev/net/tun, ip and python3; skipped
 *    without them. Labelled "heavy".
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <regex>
#include <string>

#include "natNetnsFixture.h"

using namespace nattest;

namespace {

/* How many times the kernel path's slowest echo the daemon's may take on
 * a busy machine: the kernel's path needs no processor time of its own,
 * and the daemon under the sanitizers needs several times its own. */
#if defined(__SANITIZE_ADDRESS__)
#define NAT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NAT_TEST_SANITIZED 1
#endif
#endif
#ifdef NAT_TEST_SANITIZED
const double kTimesTheKernel = 10;
#else
const double kTimesTheKernel = 5;
#endif

const char kServer[] = "198.51.100.2";
const unsigned kPort = 7000;


class NatLoadNetnsTest : public NatNetnsFixture {
protected:
   NatLoadNetnsTest()
      : NatNetnsFixture("ol", "command -v ip && command -v python3 && "
                        "command -v socat", "ip, python3, socat", "ol0")
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      load_ = std::string(TW_OSTREL_TEST_DIR) + "/natLoad.py";
   }

   void StartDaemon(const std::string &config)
   {
      NatNetnsFixture::StartDaemon(config);
      if (HasFatalFailure()) {
         return;
      }
      baseFds_ = OpenFdCount(daemon_->Pid());
      /* A TAP's default queue of 1000 frames overflows at once when a
       * thousand guest connections start together; the daemon makes it
       * deep enough. */
      ASSERT_EQ(0, In("g1", "ip link show " + tap_)) << err_;
      ASSERT_NE(std::string::npos, out_.find(" qlen 10000")) << out_;
   }

   /* natLoad.py with args in the server namespace, up to "serving". */
   void Serve(const std::vector<std::string> &args)
   {
      std::vector<std::string> argv = { "bash", script_, "exec", name_, "srv",
                                        "python3", load_ };
      argv.insert(argv.end(), args.begin(), args.end());
      Child *c = Spawn(argv);
      ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   }

   /* natLoad.py with args in the guest; what it printed. */
   std::string Guest(const std::string &args)
   {
      EXPECT_EQ(0, In("g1", "ulimit -n 8192; python3 " + load_ + " " + args))
         << err_;
      return out_;
   }

   /* The daemon's descriptors once they settle at want (bounded wait). */
   int FdsSettling(int want)
   {
      int now = OpenFdCount(daemon_->Pid());
      for (int i = 0; i < 600 && now != want; i++) {
         usleep(100000);
         now = OpenFdCount(daemon_->Pid());
      }
      return now;
   }

   std::string Args(const char *cmd, const std::string &rest)
   {
      return std::string(cmd) + " " + kServer + " " + std::to_string(kPort) +
             " " + rest;
   }

   std::string load_;
   int baseFds_ = 0;
};


TEST_F(NatLoadNetnsTest, AThousandEchoesAndDownloadsAtOnce)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   Serve({ "serve", kServer, std::to_string(kPort) });
   EXPECT_EQ("ok 1000\n", Guest(Args("echo", "1000 65536")));
   EXPECT_EQ("ok 1000\n", Guest(Args("download", "1000 65536")));
   EXPECT_EQ(baseFds_, FdsSettling(baseFds_));
   StopDaemon();
}


/* The roads of the timed echoes: the daemon under a 1024-descriptor
 * limit, the echo server and its clients on either side; and the same
 * ends on the kernel's own path (netns.sh kernel), timed in the same run
 * as the reference. */
struct EchoRoad {
   const char *name;
   const char *config;
   const char *serverNs, *serverAddr;
   const char *clientNs, *clientAddr;
   const char *kernelServerNs, *kernelServerAddr;
   const char *kernelClientNs;
};

void
PrintTo(const EchoRoad &road, std::ostream *os)
{
   *os << road.name;
}

/* The slowest echo's seconds in what an echo run with a time limit
 * printed; -1 when it did not finish whole. */
double
SlowestEcho(const std::string &out)
{
   std::smatch m;

   if (!std::regex_match(out, m, std::regex("ok 1000\nslowest ([0-9.]+) s, "
                                            "all [0-9.]+ s\n"))) {
      return -1;
   }
   return std::stod(m[1]);
}

class NatLoadEchoNetnsTest : public NatLoadNetnsTest,
                             public ::testing::WithParamInterface<EchoRoad> {
};


/* Each echo within 10 s; on a machine so busy that the kernel's own path
 * takes long, within kTimesTheKernel times what the kernel's slowest
 * took: the daemon shares the machine too. */
TEST_P(NatLoadEchoNetnsTest, AThousandEchoesEachWithinTenSeconds)
{
   const EchoRoad &road = GetParam();
   const std::string port = std::to_string(kPort);

   wrapper_ = { "sh", "-c", "ulimit -n 1024 && exec \"$@\"", "ulimit" };
   StartDaemon(road.config);
   ASSERT_FALSE(HasFatalFailure());
   ASSERT_EQ(0, Script({ "kernel", name_ })) << err_;
   Child *c = Spawn({ "bash", script_, "exec", name_, road.serverNs,
                      "python3", load_, "serve", road.serverAddr, port });
   ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   if (std::string(road.kernelServerNs) != road.serverNs) {
      c = Spawn({ "bash", script_, "exec", name_, road.kernelServerNs,
                  "python3", load_, "serve", road.kernelServerAddr, port });
      ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   }
   ASSERT_EQ(0, In(road.kernelClientNs, "ulimit -n 8192; python3 " + load_ +
                   " echo " + road.kernelServerAddr + " " + port +
                   " 1000 65536 100")) << err_;
   const std::string kernel = out_;
   const double kernelSlowest = SlowestEcho(kernel);
   ASSERT_GE(kernelSlowest, 0) << "the kernel's path: " << kernel;
   const int limit = (int)std::ceil(std::max(10.0,
                                             kTimesTheKernel * kernelSlowest));

   ASSERT_EQ(0, In(road.clientNs, "ulimit -n 8192; python3 " + load_ +
                   " echo " + road.clientAddr + " " + port + " 1000 65536 " +
                   std::to_string(limit))) << err_;
   /* Every echo whole, none waited out a dropped frame. */
   EXPECT_GE(SlowestEcho(out_), 0) << out_ << "within " << limit
                                   << " s; the kernel's path: " << kernel;
   RecordProperty("times", out_.substr(out_.find('\n') + 1));
   RecordProperty("kernel", kernel.substr(kernel.find('\n') + 1));
   std::cout << out_ << "the kernel's path: " << kernel;
   EXPECT_EQ(baseFds_, FdsSettling(baseFds_));
   StopDaemon();
}

INSTANTIATE_TEST_SUITE_P(
   Roads, NatLoadEchoNetnsTest,
   ::testing::Values(
      EchoRoad{ "GuestToOutside", "[tcp]\ntimeWaitTimeout = 1\n", "srv",
                kServer, "g1", kServer, "srv", kServer, "gk" },
      EchoRoad{ "ThroughAForward", "[tcp]\ntimeWaitTimeout = 1\n"
                "[IncomingTCP]\n7000 = 10.254.254.2:7000\n", "g1",
                "10.254.254.2", "srv", "198.51.100.1", "gk", "10.99.0.2",
                "srv" }),
   [](const ::testing::TestParamInfo<EchoRoad> &info) {
      return std::string(info.param.name);
   });


TEST_F(NatLoadNetnsTest, AFullTableRefusesAtOnceAndTimeWaitGivesWay)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 45\n");
   Serve({ "serve", kServer, std::to_string(kPort) });
   /* Each connection holds a table entry: the ones beyond the table's
    * 1024 are refused, not left to time out. */
   EXPECT_EQ("data 1024 refused 76 neither 0\n", Guest(Args("hold", "1100")));
   /* A thousand closed by the server stay in TIME-WAIT for 45 s; new
    * connections take their places. */
   EXPECT_EQ("ok 1000\n", Guest(Args("closed", "1000")));
   EXPECT_EQ("data 100 refused 0 neither 0\n", Guest(Args("hold", "100")));
   StopDaemon();
}


TEST_F(NatLoadNetnsTest, AThousandEchoesThroughAForwardLoseNothing)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n"
               "[IncomingTCP]\n7000 = 10.254.254.2:7000\n");
   /* The echo server in the guest, the clients outside. */
   Child *c = Spawn({ "bash", script_, "exec", name_, "g1", "python3", load_,
                      "serve", "10.254.254.2", "7000" });
   ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   ASSERT_EQ(0, In("srv", "ulimit -n 8192; python3 " + load_ +
                   " echo 198.51.100.1 7000 1000 65536")) << err_;
   /* Every answer whole: what the guest's side acknowledged is never cut
    * by the guest's reset. */
   EXPECT_EQ("ok 1000\n", out_);
   EXPECT_EQ(baseFds_, FdsSettling(baseFds_));
   StopDaemon();
}


TEST_F(NatLoadNetnsTest, TimeWaitHoldsNoDescriptorAndNoneLeftIsRefusedAtOnce)
{
   /* Far fewer descriptors than table entries; TIME-WAIT outlasts the
    * clients' patience. */
   wrapper_ = { "sh", "-c", "ulimit -n 600 && exec \"$@\"", "ulimit" };
   StartDaemon("[tcp]\ntimeWaitTimeout = 120\n");
   Serve({ "serve", kServer, std::to_string(kPort) });
   EXPECT_EQ("ok 500\n", Guest(Args("download", "500 65536")));
   /* Five hundred in TIME-WAIT hold no socket: the next five hundred
    * connect. */
   EXPECT_EQ("ok 500\n", Guest(Args("echo", "500 1024")));
   /* More connections held than descriptors: those beyond are refused at
    * once, none left to time out. */
   std::string held = Guest(Args("hold", "700"));
   EXPECT_TRUE(std::regex_match(held, std::regex(
      "data [1-9][0-9]* refused [1-9][0-9]* neither 0\n"))) << held;
   StopDaemon();
}


TEST_F(NatLoadNetnsTest, IdleConnectionsOfAFullTableGiveWay)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   Serve({ "serve", kServer, std::to_string(kPort) });
   std::string go = dir_.File("go");
   Child *held = Spawn({ "bash", script_, "exec", name_, "g1", "sh", "-c",
                         "ulimit -n 8192; exec python3 \"$@\"", "py", load_,
                         "idle", kServer, std::to_string(kPort), "1024", go });
   ASSERT_TRUE(held->WaitForStdout("held 1024")) << held->Stdout();
   /* The table is full of established connections nobody uses. */
   ASSERT_EQ(0, In("g1", "python3 " + load_ + " once " + kServer + " " +
                   std::to_string(kPort))) << err_;
   EXPECT_EQ("refused\n", out_);
   /* Once they are idle for a minute, the longest idle one gives way;
    * the deadline only bounds a hang. */
   std::string got;
   for (int i = 0; i < 150 && got != "ok\n"; i++) {
      In("g1", "python3 " + load_ + " once " + kServer + " " +
               std::to_string(kPort));
      got = out_;
      if (got != "ok\n") {
         usleep(500000);
      }
   }
   EXPECT_EQ("ok\n", got);
   In("out", "printf 'S\\nQUIT\\n' | socat -t 5 - UNIX-CONNECT:"
             "/var/run/ostrel." + std::to_string(daemon_->Pid()));
   EXPECT_NE(std::string::npos,
             out_.find("254-TCP idle connections evicted: 1\r\n")) << out_;
   WriteFile(go, "");
   ASSERT_TRUE(held->WaitForStdout("closed"));
   StopDaemon();
}


TEST_F(NatLoadNetnsTest, PortFloodKeepsOneListenerPerControlConnection)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   Serve({ "ftpserve", kServer, "21" });
   std::string go = dir_.File("go");
   Child *flood = Spawn({ "bash", script_, "exec", name_, "g1", "python3",
                          load_, "portflood", kServer, "3000", go });
   ASSERT_TRUE(flood->WaitForStdout("ready 3000")) << flood->Stderr();
   /* The control connection's socket and the newest listener. */
   EXPECT_EQ(baseFds_ + 2, OpenFdCount(daemon_->Pid()));
   WriteFile(go, "");
   ASSERT_TRUE(flood->WaitForStdout("closed")) << flood->Stderr();
   EXPECT_EQ(baseFds_, FdsSettling(baseFds_));
   StopDaemon();
}

}  // namespace
