/* natNetns_test.cpp --
 *    The daemon on a real TAP interface, in network namespaces that the
 *    test makes (netns.sh) and removes: a kernel guest resolves the
 *    gateway, crafted frames check what is answered, signals end the
 *    daemon; kernel pings reach the gateway and, through the raw socket,
 *    a server namespace, and get the gateway's ICMP errors. Also the TAP
 *    back-end in process. Needs root and /dev/net/tun; skipped without
 *    them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "nat.h"
#include "natConfig.h"
#include "natDev.h"
#include "natDevFake.h"
#include "natPacketKit.h"
#include "natPoll.h"
#include "natNetnsFixture.h"

using namespace nattest;

namespace {

std::string
Lower(std::string s)
{
   for (char &c : s) {
      c = (char)tolower((unsigned char)c);
   }
   return s;
}


class NatNetnsTest : public NatNetnsFixture {
protected:
   NatNetnsTest()
      : NatNetnsFixture("ostrel", "command -v ip >/dev/null && "
                        "command -v arping >/dev/null",
                        "ip and arping")
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      WriteFile(conf_, "");
   }

   void TearDown() override
   {
      if (detached_ > 0) {
         kill(detached_, SIGKILL);
         waitpid(detached_, NULL, 0);
      }
      NatNetnsFixture::TearDown();
   }

   bool GuestHasInterface()
   {
      return Shell("ip -n " + Ns("g1") + " link show og0 >/dev/null 2>&1") == 0;
   }

   /* ping in the guest; its output in out_. Returns its status. */
   int GuestPing(const std::vector<std::string> &args)
   {
      std::vector<std::string> argv = { "exec", name_, "g1", "ping", "-n",
                                        "-c", "1", "-W", "5" };
      argv.insert(argv.end(), args.begin(), args.end());
      return Script(argv);
   }

   pid_t detached_ = -1;   /* the daemon that went into the background */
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
   if (!EnterNs(netns)) {
      return 3;
   }
   int s = PacketSocket("og0", ETH_P_ARP);
   if (s < 0) {
      return 3;
   }
   struct timeval tv = { 60, 0 };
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
      if (!EnterNs(netns)) {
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
   detached_ = (pid_t)atoi(ReadFile(pidFile).c_str());
   ASSERT_GT(detached_, 0);
   /* The daemon's MAC, as its banner and its MAC file give it. */
   std::string mac = ReadFile(dir_.File("mac"));
   ASSERT_EQ(18u, mac.size());
   mac.pop_back();
   EXPECT_NE(std::string::npos, parent.Stdout().find("MAC address: " + mac + "."));

   ASSERT_EQ(0, Script({ "guest", name_, "og0", kGuestMAC })) << err_;
   /* The TAP's own MAC is the guest's, not the daemon's. */
   ASSERT_EQ(0, Shell("ip -n " + Ns("g1") + " link show og0 | grep -qi " +
                      kGuestMAC));

   ASSERT_EQ(0, Script({ "exec", name_, "g1", "arping", "-c", "1", "-w", "10",
                         "-I", "og0", "10.254.254.1" }))
      << out_ << err_;
   EXPECT_NE(std::string::npos, Lower(out_).find("[" + Lower(mac) + "]"))
      << out_;

   pid_t pid = fork();
   if (pid == 0) {
      _exit(CraftedFrames(Ns("g1")));
   }
   int status;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_EQ(0, ExitCode(status));

   kill(detached_, SIGTERM);
   ASSERT_EQ(detached_, waitpid(detached_, &status, 0));
   detached_ = -1;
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
   std::string device = "tap:t0@" + Ns("g1");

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
   EXPECT_EQ(0, Shell("ip -n " + Ns("g1") +
                      " link show t0 | grep -q 'ALLMULTI,UP'"));
   uint8 first[6];
   memcpy(first, natMAC, 6);
   EXPECT_EQ(0, memcmp(first, natPrimaryOUI, 3));
   EXPECT_LT(first[3], 0x40);
   char macText[18];
   snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", first[0],
            first[1], first[2], first[3], first[4], first[5]);
   EXPECT_NE(0, Shell("ip -n " + Ns("g1") + " link show t0 | grep -qi " +
                      macText));

   /* A frame the guest side sends reaches the daemon's descriptor whole,
    * behind a virtio-net header that asks for nothing. */
   EXPECT_TRUE(natDevSendRuns);
   Bytes sent = Cat({ Mac("ff:ff:ff:ff:ff:ff"), Mac(kGuestMAC), Be16(0x0806),
                      ArpPacket(1, Mac(kGuestMAC), Ip("10.9.9.2"), Bytes(6, 0),
                                Ip("10.9.9.1")) });
   ASSERT_EQ(0, SendFrom(Ns("g1"), "t0", sent));
   bool arrived = false;
   struct pollfd pfd = { natDevSendFd, POLLIN, 0 };
   while (!arrived && poll(&pfd, 1, 60000) == 1) {
      uint8 frame[2048];
      ssize_t got = read(natDevSendFd, frame, sizeof frame);
      arrived = got > 0 && Cat({ Bytes(10, 0), sent }) == Bytes(frame, frame + got);
   }
   EXPECT_TRUE(arrived);

   /* The same name gives the same MAC; the MAC file's wins over it. */
   NatPoll_CloseAll();
   ASSERT_EQ(0, NatDev_Open(device.c_str()));
   EXPECT_EQ(0, memcmp(first, natMAC, 6));
   NatPoll_CloseAll();
   EXPECT_NE(0, Shell("ip -n " + Ns("g1") + " link show t0 >/dev/null 2>&1"));
   WriteFile(dir_.File("mac"), "02:4E:57:0A:0B:0C\n");
   ASSERT_EQ(0, NatDev_Open(device.c_str()));
   const uint8 fromFile[6] = { 0x02, 0x4E, 0x57, 0x0A, 0x0B, 0x0C };
   EXPECT_EQ(0, memcmp(fromFile, natMAC, 6));
   NatPoll_CloseAll();
}


TEST_F(NatNetnsTest, PingsTheGatewayAndThroughTheRawSocket)
{
   if (Shell("command -v ping >/dev/null") != 0) {
      GTEST_SKIP() << "needs ping";
   }
   StartDaemon("");

   struct Case {
      const char *label;
      std::vector<std::string> args;
      int status;
      const char *want;
   } cases[] = {
      { "gateway", { "10.254.254.1" }, 0, "64 bytes from 10.254.254.1" },
      { "gateway, fragments both ways", { "-s", "4000", "10.254.254.1" }, 0,
        "4008 bytes from 10.254.254.1" },
      { "subnet broadcast", { "-b", "10.254.254.255" }, 0,
        "64 bytes from 10.254.254.1" },
      { "server", { "198.51.100.2" }, 0, "64 bytes from 198.51.100.2" },
      { "server, fragments both ways", { "-s", "4000", "198.51.100.2" }, 0,
        "4008 bytes from 198.51.100.2" },
      { "TTL 1", { "-t", "1", "198.51.100.2" }, 1,
        "From 10.254.254.1 icmp_seq=1 Time to live exceeded" },
      { "no route", { "203.0.113.5" }, 1,
        "From 10.254.254.1 icmp_seq=1 Destination Net Unreachable" },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.status, GuestPing(c.args)) << c.label << "\n" << out_ << err_;
      EXPECT_NE(std::string::npos, out_.find(c.want)) << c.label << "\n" << out_;
   }
   StopDaemon();
}


/*
 * GuestExchange --
 *    In the guest's namespace: sends frames on og0, then collects the
 *    IPv4 frames that arrive until done says so (or 10 s pass). Runs in a
 *    child process; the frames come back through a pipe. Returns false
 *    when the child could not do its part.
 */
bool
GuestExchange(const std::string &netns, const std::vector<Bytes> &frames,
              const std::function<bool(const Frame &)> &done,
              std::vector<Frame> *got)
{
   int fds[2];

   if (pipe(fds) != 0) {
      return false;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      if (!EnterNs(netns)) {
         _exit(3);
      }
      int s = PacketSocket("og0", ETH_P_ALL);
      if (s < 0) {
         _exit(3);
      }
      struct timeval tv = { 60, 0 };
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      for (const Bytes &f : frames) {
         if (send(s, f.data(), f.size(), 0) != (ssize_t)f.size()) {
            _exit(3);
         }
      }
      for (;;) {
         uint8_t buf[70000];
         struct sockaddr_ll from;
         socklen_t fromLen = sizeof from;
         ssize_t n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&from,
                              &fromLen);
         if (n < 0) {
            _exit(2);
         }
         if (from.sll_pkttype == PACKET_OUTGOING) {
            continue;
         }
         Bytes frame(buf, buf + n);
         Frame parsed = ParseFrame(frame);
         if (!parsed.ok) {
            continue;
         }
         uint32_t len = (uint32_t)n;
         if (write(fds[1], &len, sizeof len) != sizeof len ||
             write(fds[1], buf, len) != (ssize_t)len) {
            _exit(3);
         }
         if (done(parsed)) {
            _exit(0);
         }
      }
   }
   close(fds[1]);
   for (;;) {
      uint32_t len;
      if (read(fds[0], &len, sizeof len) != sizeof len) {
         break;
      }
      Bytes frame(len);
      size_t have = 0;
      while (have < len) {
         ssize_t n = read(fds[0], frame.data() + have, len - have);
         if (n <= 0) {
            break;
         }
         have += (size_t)n;
      }
      got->push_back(ParseFrame(frame));
   }
   close(fds[0]);
   int status;
   return pid > 0 && waitpid(pid, &status, 0) == pid && ExitCode(status) == 0;
}


/* Bad packets from the guest are dropped, good ones after them answered;
 * an unknown protocol is answered unless it came in a broadcast frame. */
TEST_F(NatNetnsTest, CraftedPacketsAreDroppedAndTheDaemonGoesOn)
{
   if (Shell("command -v ping >/dev/null") != 0) {
      GTEST_SKIP() << "needs ping";
   }
   StartDaemon("");
   ASSERT_EQ(0, GuestPing({ "10.254.254.1" })) << out_;
   std::string macText = ReadFile(dir_.File("mac"));
   macText.resize(17);
   const Bytes natMac = Mac(Lower(macText).c_str());
   const Bytes guestMac = Mac(kGuestMAC);
   auto frame = [&](const Bytes &ip, const Bytes &dst = Bytes()) {
      return Cat({ dst.empty() ? natMac : dst, guestMac, Be16(0x0800), ip });
   };
   auto ping = [](unsigned id, unsigned ipId = 0x100) {
      IpSpec s;
      s.id = ipId;
      s.src = "10.254.254.2";
      return Ipv4(s, Icmp(8, 0, id, 1, Pattern(24)));
   };
   auto fix = [](Bytes &p) {
      Set16(p, 10, 0);
      Set16(p, 10, Checksum(Bytes(p.begin(), p.begin() + std::min<size_t>(20, p.size()))));
   };

   std::vector<Bytes> frames;
   Bytes p;
   p = ping(0xB001); p.resize(14);
   frames.push_back(frame(p));                                   /* short header */
   p = ping(0xB002); p[0] = 0x44; fix(p);
   frames.push_back(frame(p));                                   /* IHL 4 */
   p = ping(0xB003); p[0] = 0x4F; fix(p);
   frames.push_back(frame(p));                                   /* IHL past the end */
   p = ping(0xB004); Set16(p, 2, 200); fix(p);
   frames.push_back(frame(p));                                   /* length past the end */
   p = ping(0xB005); Set16(p, 2, 10); fix(p);
   frames.push_back(frame(p));                                   /* length below the header */
   p = ping(0xB006); p[10] ^= 0x40;
   frames.push_back(frame(p));                                   /* header checksum */
   p = ping(0xB007); p[23] ^= 0x01;
   frames.push_back(frame(p));                                   /* ICMP checksum */
   /* Overlapping fragments of one echo request. */
   const Bytes overlapped = Icmp(8, 0, 0xB008, 1, Pattern(40));
   IpSpec fs;
   fs.src = "10.254.254.2";
   fs.id = 0x7001;
   fs.frag = 0x2000;
   frames.push_back(frame(Ipv4(fs, Bytes(overlapped.begin(), overlapped.begin() + 32))));
   fs.frag = 2;
   frames.push_back(frame(Ipv4(fs, Bytes(overlapped.begin() + 16, overlapped.end()))));
   /* Good fragments, last first. */
   const Bytes split = Icmp(8, 0, 0xB0F0, 1, Pattern(40));
   fs.id = 0x7002;
   fs.frag = 3;
   frames.push_back(frame(Ipv4(fs, Bytes(split.begin() + 24, split.end()))));
   fs.frag = 0x2000;
   frames.push_back(frame(Ipv4(fs, Bytes(split.begin(), split.begin() + 24))));
   /* Protocol 50 toward the server: in a broadcast frame, then unicast. */
   IpSpec esp;
   esp.src = "10.254.254.2";
   esp.dst = "198.51.100.2";
   esp.proto = 50;
   esp.id = 0xC001;
   frames.push_back(frame(Ipv4(esp, Pattern(30)), Mac("ff:ff:ff:ff:ff:ff")));
   esp.id = 0xC002;
   frames.push_back(frame(Ipv4(esp, Pattern(30))));
   frames.push_back(frame(ping(0xB0FF)));                        /* the marker */

   std::vector<Frame> got;
   auto isReply = [](const Frame &f, unsigned type) {
      return f.proto == 1 && f.payload().size() >= 8 && f.payload()[0] == type &&
             f.src == Ip("10.254.254.1") && f.dst == Ip("10.254.254.2");
   };
   ASSERT_TRUE(GuestExchange(Ns("g1"), frames, [&](const Frame &f) {
      return isReply(f, 0) && Get16(f.payload(), 4) == 0xB0FF;
   }, &got));

   std::vector<unsigned> echoed;
   std::vector<unsigned> unreachable;
   for (const Frame &f : got) {
      if (isReply(f, 0)) {
         echoed.push_back(Get16(f.payload(), 4));
      } else if (isReply(f, 3) && f.payload()[1] == 2 && f.payload().size() >= 28) {
         unreachable.push_back(Get16(f.payload(), 12));
      }
   }
   EXPECT_EQ((std::vector<unsigned>{ 0xB0F0, 0xB0FF }), echoed);
   EXPECT_EQ((std::vector<unsigned>{ 0xC002 }), unreachable);

   /* Still serving. */
   EXPECT_EQ(0, GuestPing({ "-s", "3000", "10.254.254.1" })) << out_;
   StopDaemon();
}

}  // namespace
