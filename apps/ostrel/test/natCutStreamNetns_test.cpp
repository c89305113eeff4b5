/* natCutStreamNetns_test.cpp --
 *    The real daemon in the namespaces of netns.sh: a guest resets a
 *    stream whose outside reader has stopped reading, guest to outside and
 *    through an [IncomingTCP] forward. Every byte the guest saw
 *    acknowledged reaches the reader, then the reset. The guest is the
 *    kernel's TCP in the guest namespace, driven by natCutStream.py.
 *    Needs root, /dev/net/tun, ip and python3; skipped without them.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "natNetnsFixture.h"

using namespace nattest;

namespace {

struct Road {
   const char *name;
   const char *config;
   const char *writerNs, *writerMode, *writerAddr;   /* the guest's end */
   const char *readerNs, *readerMode, *readerAddr;   /* the outside end */
};

void
PrintTo(const Road &road, std::ostream *os)
{
   *os << road.name;
}

class NatCutStreamNetnsTest : public NatNetnsFixture,
                              public ::testing::WithParamInterface<Road> {
protected:
   NatCutStreamNetnsTest()
      : NatNetnsFixture("oc", "command -v ip && command -v python3",
                        "ip, python3")
   {
   }

   Child *Side(const char *ns, const std::vector<std::string> &args)
   {
      std::vector<std::string> argv = { "bash", script_, "exec", name_, ns,
                                        "python3", cut_ };
      argv.insert(argv.end(), args.begin(), args.end());
      return Spawn(argv);
   }

   std::string cut_ = std::string(TW_OSTREL_TEST_DIR) + "/natCutStream.py";
};


TEST_P(NatCutStreamNetnsTest, AcknowledgedBytesArriveBeforeTheReset)
{
   const Road &road = GetParam();
   const std::string port = "7100";
   const std::string go = dir_.File("go");

   /* The daemon's host sockets keep little, so most of what it
    * acknowledged still waits in the daemon when the guest resets. */
   ASSERT_EQ(0, In("out", "sysctl -q -w net.ipv4.tcp_wmem='4096 16384 "
                          "65536'")) << err_;
   StartDaemon(road.config);
   ASSERT_FALSE(HasFatalFailure());
   Child *listener, *other;
   bool readerListens = std::string(road.readerMode) == "listen";
   std::vector<std::string> writer = { "writer", road.writerMode,
                                       road.writerAddr, port, "8000000", go };
   std::vector<std::string> reader = { "reader", road.readerMode,
                                       road.readerAddr, port, go };
   listener = readerListens ? Side(road.readerNs, reader)
                            : Side(road.writerNs, writer);
   ASSERT_TRUE(listener->WaitForStdout("serving")) << listener->Stderr();
   other = readerListens ? Side(road.writerNs, writer)
                         : Side(road.readerNs, reader);
   Child *w = readerListens ? other : listener;
   Child *r = readerListens ? listener : other;

   /* The writer ends once it has reset the stream. */
   EXPECT_EQ(0, ExitCode(w->Finish())) << w->Stderr();
   std::smatch m;
   std::string wout = w->Stdout();
   ASSERT_TRUE(std::regex_search(wout, m, std::regex("acked ([0-9]+)\n")))
      << wout << w->Stderr();
   long acked = std::stol(m[1]);
   ASSERT_TRUE(r->WaitForStdout("end")) << r->Stderr();
   r->Finish();
   std::string rout = r->Stdout();
   ASSERT_TRUE(std::regex_search(rout, m, std::regex(
      "got ([0-9]+) prefix (ok|wrong) end ([a-z]+)\n"))) << rout << r->Stderr();
   /* The bytes in order, all that were acknowledged, then the reset. */
   EXPECT_EQ("ok", m[2]);
   EXPECT_GE(std::stol(m[1]), acked) << rout;
   EXPECT_GT(acked, 0);
   EXPECT_EQ("reset", m[3]);
   StopDaemon();
}

INSTANTIATE_TEST_SUITE_P(
   Roads, NatCutStreamNetnsTest,
   ::testing::Values(
      Road{ "GuestToOutside", "", "g1", "connect", "198.51.100.2", "srv",
            "listen", "198.51.100.2" },
      Road{ "ThroughAForward", "[IncomingTCP]\n7100 = 10.254.254.2:7100\n",
            "g1", "listen", "10.254.254.2", "srv", "connect",
            "198.51.100.1" }),
   [](const ::testing::TestParamInfo<Road> &info) {
      return std::string(info.param.name);
   });

}  // namespace
