/* natNetns_test.cpp --
 *    The daemon on a real TAP interface, in network namespaces that the
 *    test makes (netns.sh) and removes: a kernel guest resolves the
 *    gateway, crafted frames check what is answered, signals end the
 *    daemon. Also the TAP back-end in process. Needs root and
 *    /dev/net/tun; skipped without them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nat.h"
#include "natConfig.h"
#include "natDev.h"
#include "natDevFake.h"
#include "natPoll.h"
#include "natTestUtil.h"

using namespace nattest;

namespace {

const char kGuestMAC[] = "02:4e:57:01:02:03";

std::string
Lower(std::string s)
{
   for (char &c : s) {
      c = (char)tolower((unsigned char)c);
   }
   return s;
}


class NatNetnsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0 ||
          Sh("command -v ip >/dev/null && command -v arping >/dev/null") != 0) {
         GTEST_SKIP() << "needs root, /dev/net/tun, ip and arping";
      }
      script_ = std::string(TW_OSTREL_TEST_DIR) + "/netns.sh";
      name_ = "ostrel" + std::to_string(getpid());
      guestNs_ = name_ + "-g1";
      ASSERT_EQ(0, Script({ "up", name_ })) << lastErr_;
      up_ = true;
      bin_ = ProgramFromEnv("OSTREL_BIN", "ostrel");
      conf_ = dir_.File("nat.conf");
      WriteFile(conf_, "");
      prctl(PR_SET_CHILD_SUBREAPER, 1);
   }

   void TearDown() override
   {
      if (daemon_ > 0) {
         kill(daemon_, SIGKILL);
         waitpid(daemon_, NULL, 0);
      }
      if (up_) {
         Script({ "down", name_ });
      }
      prctl(PR_SET_CHILD_SUBREAPER, 0);
   }

   static int Sh(const std::string &cmd)
   {
      return ExitCode(nattest::Run("/bin/sh", { "sh", "-c", cmd }).status);
   }

   int Script(const std::vector<std::string> &args)
   {
      std::vector<std::string> argv = { "bash", script_ };

      argv.insert(argv.end(), args.begin(), args.end());
      RunResult r = nattest::Run("/bin/bash", argv);
      lastOut_ = r.out;
      lastErr_ = r.err;
      return ExitCode(r.status);
   }

   /* The daemon's command line, run inside the daemon's namespace. */
   std::vector<std::string> DaemonArgs(const std::vector<std::string> &opts)
   {
      std::vector<std::string> argv = { "bash", script_, "exec", name_, "out",
                                        bin_, "-c", conf_, "-m",
                                        dir_.File("mac") };

      argv.insert(argv.end(), opts.begin(), opts.end());
      argv.push_back("tap:og0@" + guestNs_);
      return argv;
   }

   bool GuestHasInterface()
   {
      return Sh("ip -n " + guestNs_ + " link show og0 >/dev/null 2>&1") == 0;
   }

   TempDir dir_;
   std::string script_;
   std::string name_;
   std::string guestNs_;
   std::string bin_;
   std::string conf_;
   std::string lastOut_;
   std::string lastErr_;
   bool up_ = false;
   pid_t daemon_ = -1;
};


/*
 * CraftedFrames --
 *    In the guest's namespace: an ARP request for the gateway sent to a
 *    MAC that is not the daemon's (from .77), then the same broadcast
 *    (from .78). Frames are read in order, so when the answer to .78
 *    arrives an answer to .77 would have come first. Exit status: 0 as
 *    expected, 1 .77 was answered, 2 no answer, 3 set-up failed.
 */
int
CraftedFrames(const std::string &netns)
{
   int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY);
   if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      return 3;
   }
   int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP));
   struct sockaddr_ll ll;
   memset(&ll, 0, sizeof ll);
   ll.sll_family = AF_PACKET;
   ll.sll_protocol = htons(ETH_P_ARP);
   ll.sll_ifindex = (int)if_nametoindex("og0");
   if (s < 0 || ll.sll_ifindex == 0 ||
       bind(s, (struct sockaddr *)&ll, sizeof ll) != 0) {
      return 3;
   }
   struct timeval tv = { 10, 0 };
   setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

   Bytes guest = Mac(kGuestMAC);
   auto request = [&](const Bytes &dst, const char *spa) {
      return Cat({ dst, guest, Be16(0x0806),
                   ArpPacket(1, guest, Ip(spa), Bytes(6, 0),
                             Ip("10.254.254.1")) });
   };
   Bytes wrong = request(Mac("02:4e:57:99:99:99"), "10.254.254.77");
   Bytes right = request(Mac("ff:ff:ff:ff:ff:ff"), "10.254.254.78");
   if (send(s, wrong.data(), wrong.size(), 0) != (ssize_t)wrong.size() ||
       send(s, right.data(), right.size(), 0) != (ssize_t)right.size()) {
      return 3;
   }
   for (;;) {
      uint8_t buf[2048];
      struct sockaddr_ll from;
      socklen_t fromLen = sizeof from;
      ssize_t n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&from,
                           &fromLen);
      if (n < 0) {
         return 2;
      }
      if (from.sll_pkttype == PACKET_OUTGOING || n < 42 || buf[21] != 2) {
         continue;
      }
      Bytes tpa(buf + 38, buf + 42);
      if (tpa == Ip("10.254.254.77")) {
         return 1;
      }
      if (tpa == Ip("10.254.254.78")) {
         return 0;
      }
   }
}


/* Sends one frame on ifname inside netns, from a child process. Returns
 * its exit status: 0 when sent. */
int
SendFrom(const std::string &netns, const char *ifname, const Bytes &frame)
{
   pid_t pid = fork();
   int status;

   if (pid == 0) {
      int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
         _exit(3);
      }
      int s = socket(AF_PACKET, SOCK_RAW, 0);
      struct sockaddr_ll ll;
      memset(&ll, 0, sizeof ll);
      ll.sll_family = AF_PACKET;
      ll.sll_ifindex = (int)if_nametoindex(ifname);
      ll.sll_halen = 6;
      memcpy(ll.sll_addr, frame.data(), 6);
      _exit(s >= 0 && ll.sll_ifindex != 0 &&
            sendto(s, frame.data(), frame.size(), 0, (struct sockaddr *)&ll,
                   sizeof ll) == (ssize_t)frame.size() ? 0 : 1);
   }
   if (pid < 0 || waitpid(pid, &status, 0) != pid) {
      return -1;
   }
   return ExitCode(status);
}


TEST_F(NatNetnsTest, GuestResolvesTheGatewayAndTermEndsCleanly)
{
   std::string pidFile = dir_.File("ostrel.pid");
   std::vector<std::string> argv = DaemonArgs({ "-d", pidFile });
   Child parent("/bin/bash", argv);

   ASSERT_EQ(0, ExitCode(parent.Wait()));
   ASSERT_TRUE(parent.WaitForStdout("Ignoring host MAC address")) << parent.Stderr();
   daemon_ = (pid_t)atoi(ReadFile(pidFile).c_str());
   ASSERT_GT(daemon_, 0);
   /* The daemon's MAC, as its banner and its MAC file give it. */
   std::string mac = ReadFile(dir_.File("mac"));
   ASSERT_EQ(18u, mac.size());
   mac.pop_back();
   EXPECT_NE(std::string::npos, parent.Stdout().find("MAC address: " + mac + "."));

   ASSERT_EQ(0, Script({ "guest", name_, "og0", kGuestMAC })) << lastErr_;
   /* The TAP's own MAC is the guest's, not the daemon's. */
   ASSERT_EQ(0, Sh("ip -n " + guestNs_ + " link show og0 | grep -qi " + kGuestMAC));

   ASSERT_EQ(0, Script({ "exec", name_, "g1", "arping", "-c", "1", "-w", "10",
                         "-I", "og0", "10.254.254.1" }))
      << lastOut_ << lastErr_;
   EXPECT_NE(std::string::npos, Lower(lastOut_).find("[" + Lower(mac) + "]"))
      << lastOut_;

   pid_t pid = fork();
   if (pid == 0) {
      _exit(CraftedFrames(guestNs_));
   }
   int status;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_EQ(0, ExitCode(status));

   kill(daemon_, SIGTERM);
   ASSERT_EQ(daemon_, waitpid(daemon_, &status, 0));
   daemon_ = -1;
   EXPECT_EQ(0, ExitCode(status));
   EXPECT_FALSE(FileExists(pidFile));
   /* Closing the device removed the guest's interface. */
   EXPECT_FALSE(GuestHasInterface());
   parent.DrainAll();
   EXPECT_EQ("", parent.Stderr());
}


TEST_F(NatNetnsTest, UnexpectedSignalEndsWith123)
{
   Child d("/bin/bash", DaemonArgs({}));

   ASSERT_TRUE(d.WaitForStdout("Ignoring host MAC address")) << d.Stderr();
   EXPECT_TRUE(GuestHasInterface());
   kill(d.Pid(), SIGSEGV);
   int status = d.Finish();
   EXPECT_EQ(123, ExitCode(status));
   EXPECT_EQ("Caught unexpected signal 11\nExiting.\n", d.Stderr());
   EXPECT_FALSE(GuestHasInterface());
}


/* The TAP back-end inside this test process: created in the guest's
 * namespace, brought up there, and the process's own namespace kept. */
TEST_F(NatNetnsTest, TapBackendInAnotherNamespace)
{
   char before[64] = "";
   char after[64] = "";
   std::string device = "tap:t0@" + guestNs_;

   Nat_InitSettings("ostrel");
   free(natConfigPath);
   natConfigPath = strdup(conf_.c_str());
   free(natMacFilePath);
   natMacFilePath = strdup(dir_.File("mac").c_str());

   ASSERT_GT(readlink("/proc/self/ns/net", before, sizeof before - 1), 0);
   ASSERT_EQ(0, NatDev_Open(device.c_str()));
   ASSERT_GT(readlink("/proc/self/ns/net", after, sizeof after - 1), 0);
   EXPECT_STREQ(before, after);
   /* Not the daemon's MAC on the interface; up with all-multicast. */
   EXPECT_EQ(0, Sh("ip -n " + guestNs_ + " link show t0 | grep -q 'ALLMULTI,UP'"));
   uint8 first[6];
   memcpy(first, natMAC, 6);
   EXPECT_EQ(0, memcmp(first, natPrimaryOUI, 3));
   EXPECT_LT(first[3], 0x40);
   char macText[18];
   snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", first[0],
            first[1], first[2], first[3], first[4], first[5]);
   EXPECT_NE(0, Sh("ip -n " + guestNs_ + " link show t0 | grep -qi " + macText));

   /* A frame the guest side sends reaches the daemon's descriptor whole. */
   Bytes sent = Cat({ Mac("ff:ff:ff:ff:ff:ff"), Mac(kGuestMAC), Be16(0x0806),
                      ArpPacket(1, Mac(kGuestMAC), Ip("10.9.9.2"), Bytes(6, 0),
                                Ip("10.9.9.1")) });
   ASSERT_EQ(0, SendFrom(guestNs_, "t0", sent));
   bool arrived = false;
   struct pollfd pfd = { natDevSendFd, POLLIN, 0 };
   while (!arrived && poll(&pfd, 1, 10000) == 1) {
      uint8 frame[2048];
      ssize_t got = read(natDevSendFd, frame, sizeof frame);
      arrived = got > 0 && sent == Bytes(frame, frame + got);
   }
   EXPECT_TRUE(arrived);

   /* The same name gives the same MAC; the MAC file's wins over it. */
   NatPoll_CloseAll();
   ASSERT_EQ(0, NatDev_Open(device.c_str()));
   EXPECT_EQ(0, memcmp(first, natMAC, 6));
   NatPoll_CloseAll();
   EXPECT_NE(0, Sh("ip -n " + guestNs_ + " link show t0 >/dev/null 2>&1"));
   WriteFile(dir_.File("mac"), "02:4E:57:0A:0B:0C\n");
   ASSERT_EQ(0, NatDev_Open(device.c_str()));
   const uint8 fromFile[6] = { 0x02, 0x4E, 0x57, 0x0A, 0x0B, 0x0C };
   EXPECT_EQ(0, memcmp(fromFile, natMAC, 6));
   NatPoll_CloseAll();
}

}  // namespace
