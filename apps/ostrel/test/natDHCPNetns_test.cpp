/* natDHCPNetns_test.cpp --
 *    The DHCP server of the real daemon against busybox udhcpc in the
 *    guest namespace of netns.sh; a packet socket in that namespace shows
 *    how each reply was delivered. Needs root, /dev/net/tun, ip and
 *    udhcpc; skipped without them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "natNetnsFixture.h"
#include "natPacketKit.h"

using namespace nattest;

namespace {

const char kIf[] = "od0";
const char kMac1[] = "02:4e:57:01:02:03";
const char kMac2[] = "02:4e:57:01:02:04";
const char kMac3[] = "02:4e:57:01:02:05";

/* What udhcpc's script is given on "bound". */
const char kScript[] =
   "#!/bin/sh\n"
   "[ \"$1\" = bound ] || exit 0\n"
   "echo \"ip=$ip subnet=$subnet router=$router dns=$dns"
   " hostname=$hostname domain=$domain broadcast=$broadcast"
   " serverid=$serverid lease=$lease\" >> \"$OUT\"\n";


std::string
MacText(const uint8_t *m)
{
   char s[18];

   snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2],
            m[3], m[4], m[5]);
   return s;
}


std::string
IpText(const Bytes &b, size_t at)
{
   return std::to_string(b[at]) + "." + std::to_string(b[at + 1]) + "." +
          std::to_string(b[at + 2]) + "." + std::to_string(b[at + 3]);
}


/* One line "DSTMAC DSTIP type T" for each DHCP reply queued on s. */
std::string
Replies(int s)
{
   std::string r;
   uint8_t buf[2048];
   struct sockaddr_ll from;
   socklen_t len = sizeof from;
   ssize_t n;

   while ((n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&from,
                        &len)) > 0) {
      len = sizeof from;
      if (from.sll_pkttype == PACKET_OUTGOING || n < 14 + 20 + 8 + 240) {
         continue;
      }
      Bytes ip(buf + 14, buf + n);
      size_t hl = (ip[0] & 0x0F) * 4u;
      if (ip[9] != 17 || Get16(ip, hl) != 67 || Get16(ip, hl + 2) != 68) {
         continue;
      }
      Bytes msg(ip.begin() + hl + 8, ip.end());
      std::string type = "bootp";
      for (size_t i = 240; i + 2 < msg.size() && msg[i] != 255; i += 2 + msg[i + 1]) {
         if (msg[i] == 53) {
            type = std::to_string(msg[i + 2]);
         }
      }
      std::string line = MacText(buf) + " " + IpText(ip, 16) + " type " + type + "\n";
      /* A reply repeated for a request the client sent again (a slow
       * machine) reached the guest the same way. */
      if (r.size() < line.size() || r.compare(r.size() - line.size(), line.size(), line) != 0) {
         r += line;
      }
   }
   return r;
}


/* A DHCP message from chaddr. */
Bytes
Message(unsigned type, uint32_t xid, const Bytes &chaddr, const char *ciaddr)
{
   Bytes ch = chaddr;
   ch.resize(16);
   return Cat({ Bytes{ 1, 1, 6, 0 }, Be16(xid >> 16), Be16(xid & 0xFFFF),
                Be16(0), Be16(0), Ip(ciaddr), Ip("0.0.0.0"), Ip("0.0.0.0"),
                Ip("0.0.0.0"), ch, Bytes(192, 0), Bytes{ 99, 130, 83, 99 },
                Bytes{ 53, 1, (uint8_t)type, 255 } });
}


class NatDHCPNetnsTest : public NatNetnsFixture {
protected:
   NatDHCPNetnsTest()
      : NatNetnsFixture("od", "command -v ip >/dev/null && "
                        "command -v udhcpc >/dev/null",
                        "ip and udhcpc", kIf)
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      hook_ = dir_.File("hook.sh");
      WriteFile(hook_, kScript);
      chmod(hook_.c_str(), 0755);
   }

   /* The daemon in its namespace, the guest's interface up without an
    * address. */
   void StartDaemon(const std::string &config)
   {
      NatNetnsFixture::StartDaemon(config, false);
      if (HasFatalFailure()) {
         return;
      }
      ASSERT_EQ(0, Shell("for i in $(seq 300); do ip -n " + Ns("g1") +
                         " link show " + kIf + " >/dev/null 2>&1 && exit 0; "
                         "sleep 0.1; done; exit 1"));
      SetMac(kMac1);
   }

   void SetMac(const char *mac)
   {
      std::string ip = "ip -n " + Ns("g1") + " ";
      ASSERT_EQ(0, Shell(ip + "link set " + kIf + " down && " + ip +
                         "link set " + kIf + " address " + mac + " && " + ip +
                         "addr flush dev " + kIf + " && " + ip + "link set " +
                         kIf + " up"));
   }

   /* Runs udhcpc once in the guest: what its script was given, then how
    * each reply reached the guest. Its tries only bound a daemon that never
    * answers (30 s). */
   std::string Client(const std::string &extra = "")
   {
      std::string out = dir_.File("bound");
      unlink(out.c_str());
      std::string g1 = Ns("g1");
      std::string cmd = "OUT=" + out + " udhcpc -f -q -n -t 10 -T 3 -i " + kIf +
                        " -s " + hook_ + " " + extra + " >/dev/null 2>&1";
      std::string seen = InChild([&]() -> std::string {
         if (!EnterNs(g1)) {
            return "setns";
         }
         int cap = PacketSocket(kIf, ETH_P_IP, SOCK_NONBLOCK);
         if (cap < 0) {
            return "capture";
         }
         int rc = system(cmd.c_str());
         std::string r = "exit " + std::to_string(WEXITSTATUS(rc)) + "\n";
         r += Replies(cap);
         close(cap);
         return r;
      });
      return (FileExists(out) ? ReadFile(out) : "") + seen;
   }

   std::string hook_;
};


TEST_F(NatDHCPNetnsTest, UdhcpcGetsItsAddressAndSettings)
{
   StartDaemon("[host]\nenableNatDhcp = 1\n");

   EXPECT_EQ("ip=10.254.254.128 subnet=255.255.255.0 router=10.254.254.1 "
             "dns=10.254.254.1 hostname=vh0AFEFE80 domain=virtual.localhost "
             "broadcast=10.254.254.255 serverid=10.254.254.1 lease=\n"
             "exit 0\n"
             "02:4e:57:01:02:03 10.254.254.128 type 2\n"
             "02:4e:57:01:02:03 10.254.254.128 type 5\n", Client());

   /* A second guest gets the next address. */
   SetMac(kMac2);
   EXPECT_EQ("ip=10.254.254.129 subnet=255.255.255.0 router=10.254.254.1 "
             "dns=10.254.254.1 hostname=vh0AFEFE81 domain=virtual.localhost "
             "broadcast=10.254.254.255 serverid=10.254.254.1 lease=\n"
             "exit 0\n"
             "02:4e:57:01:02:04 10.254.254.129 type 2\n"
             "02:4e:57:01:02:04 10.254.254.129 type 5\n", Client());

   /* Asked for broadcast replies, and given them. */
   SetMac(kMac3);
   std::string got = Client("-B");
   EXPECT_EQ(0u, got.find("ip=10.254.254.130 ")) << got;
   EXPECT_NE(std::string::npos,
             got.find("exit 0\n"
                      "ff:ff:ff:ff:ff:ff 255.255.255.255 type 2\n"
                      "ff:ff:ff:ff:ff:ff 255.255.255.255 type 5\n")) << got;

   /* The first guest comes back to its address. */
   SetMac(kMac1);
   got = Client();
   EXPECT_EQ(0u, got.find("ip=10.254.254.128 ")) << got;

   /* RELEASE and INFORM get nothing: the first reply after them is the
    * OFFER for the DISCOVER sent last. All three go the same way (to the
    * gateway's address), so they leave the guest in order. */
   std::string g1 = Ns("g1");
   std::string report = InChild([&]() -> std::string {
      if (!EnterNs(g1) ||
          system(("ip addr add 10.254.254.128/24 dev " + std::string(kIf)).c_str()) != 0) {
         return "setup";
      }
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, kIf, strlen(kIf));
      struct timeval tv = { 60, 0 };
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      struct sockaddr_in sin;
      memset(&sin, 0, sizeof sin);
      sin.sin_family = AF_INET;
      sin.sin_port = htons(68);
      if (bind(s, (struct sockaddr *)&sin, sizeof sin) != 0) {
         return "bind";
      }
      struct {
         unsigned type;
         uint32_t xid;
         const char *to;
      } sends[] = {
         { 7, 0x07070707, "10.254.254.1" },
         { 8, 0x08080808, "10.254.254.1" },
         { 1, 0x01010101, "10.254.254.1" },
      };
      for (const auto &m : sends) {
         Bytes msg = Message(m.type, m.xid, Mac(kMac1), "10.254.254.128");
         sin.sin_addr.s_addr = inet_addr(m.to);
         sin.sin_port = htons(67);
         if (sendto(s, msg.data(), msg.size(), 0, (struct sockaddr *)&sin,
                    sizeof sin) != (ssize_t)msg.size()) {
            return "send";
         }
      }
      uint8_t buf[1500];
      ssize_t n = recv(s, buf, sizeof buf, 0);
      close(s);
      if (n < 244) {
         return "no reply";
      }
      Bytes r(buf, buf + n);
      return "xid " + Hex(Bytes(r.begin() + 4, r.begin() + 8)) + " yiaddr " +
             IpText(r, 16) + " type " + std::to_string(r[242]);
   });
   EXPECT_EQ("xid 01 01 01 01 yiaddr 10.254.254.128 type 2", report);
   StopDaemon();
}


TEST_F(NatDHCPNetnsTest, DisabledServerAnswersNothing)
{
   StartDaemon("");
   EXPECT_EQ("exit 1\n", Client("-t 2 -T 1"));
   StopDaemon();
}

}  // namespace
