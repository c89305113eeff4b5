/* natUDPNetns_test.cpp --
 *    UDP NAT, UDP forwarding and the DNS proxy of the real daemon, in the
 *    namespaces of netns.sh: a kernel guest on the TAP, a server
 *    namespace behind the daemon's. The daemon runs in a mount namespace
 *    of its own whose resolv.conf names a DNS responder of this test on
 *    the daemon namespace's loopback. Needs root, /dev/net/tun, ip and
 *    socat; skipped without them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "natNetnsFixture.h"
#include "natPacketKit.h"
#include "natUDP.h"

using namespace nattest;

namespace {

/* A UDP socket bound to addr:port inside netns (the caller's namespace is
 * left as it was), 5 s receive time-out; -1 on failure. */
int
NsSocket(const std::string &netns, const char *addr, unsigned port,
         int type = SOCK_DGRAM)
{
   int self = open("/proc/self/ns/net", O_RDONLY);
   int s = -1;

   if (self >= 0 && EnterNs(netns)) {
      s = socket(AF_INET, type, 0);
      struct sockaddr_in sin = Sin(addr, port);
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (s >= 0 && bind(s, (struct sockaddr *)&sin, sizeof sin) != 0) {
         close(s);
         s = -1;
      }
      struct timeval tv = { 60, 0 };
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
   }
   if (self >= 0) {
      setns(self, CLONE_NEWNET);
      close(self);
   }
   return s;
}


bool
SendTo(int s, const char *addr, unsigned port, const Bytes &data)
{
   struct sockaddr_in to = Sin(addr, port);

   return sendto(s, data.data(), data.size(), 0, (struct sockaddr *)&to,
                 sizeof to) == (ssize_t)data.size();
}


/* One datagram with its sender; empty with errno set when none came. */
Bytes
Recv(int s, std::string *fromAddr = NULL, unsigned *fromPort = NULL)
{
   static uint8_t buf[70000];
   struct sockaddr_in sin;
   socklen_t len = sizeof sin;
   ssize_t n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&sin, &len);

   if (n < 0) {
      return Bytes();
   }
   if (fromAddr != NULL) {
      *fromAddr = inet_ntoa(sin.sin_addr);
   }
   if (fromPort != NULL) {
      *fromPort = ntohs(sin.sin_port);
   }
   return Bytes(buf, buf + n);
}


/*
 * DNS responder for 127.0.0.1:53 over UDP and TCP. A question for a name
 * beginning "big" gets a truncated UDP answer and 40 A records over TCP;
 * "silent" gets nothing; "refused" and "servfail" get those codes;
 * anything else one A record 198.51.100.99.
 */
Bytes
Answer(const Bytes &q, bool udp, bool *silent)
{
   size_t end = 12;

   *silent = false;
   while (end < q.size() && q[end] != 0) {
      end += q[end] + 1u;
   }
   end += 5;
   if (q.size() < 13 || end > q.size()) {
      *silent = true;
      return Bytes();
   }
   std::string first((const char *)&q[13], q[12]);
   if (first == "silent") {
      *silent = true;
      return Bytes();
   }
   bool big = first.compare(0, 3, "big") == 0;
   unsigned rcode = first == "refused" ? 5 : first == "servfail" ? 2 : 0;
   unsigned count = big ? (udp ? 0 : 40) : rcode != 0 ? 0 : 1;
   Bytes r = Cat({ Bytes(q.begin(), q.begin() + 2),
                   Be16((big && udp ? 0x8380 : 0x8180) | rcode), Be16(1),
                   Be16(count),
                   Be16(0), Be16(0), Bytes(q.begin() + 12, q.begin() + end) });
   for (unsigned i = 0; i < count; i++) {
      Bytes rr = Cat({ Be16(0xC00C), Be16(1), Be16(1), Be16(0), Be16(60),
                       Be16(4), Ip("198.51.100.99") });
      if (big) {
         rr[rr.size() - 1] = (uint8_t)i;
      }
      r.insert(r.end(), rr.begin(), rr.end());
   }
   return r;
}


void
ServeDns(int udp, int tcp)
{
   listen(tcp, 8);
   for (;;) {
      struct pollfd p[2] = { { udp, POLLIN, 0 }, { tcp, POLLIN, 0 } };
      if (poll(p, 2, -1) <= 0) {
         continue;
      }
      bool silent;
      if (p[0].revents & POLLIN) {
         uint8_t buf[2048];
         struct sockaddr_in from;
         socklen_t len = sizeof from;
         ssize_t n = recvfrom(udp, buf, sizeof buf, 0, (struct sockaddr *)&from,
                              &len);
         if (n > 0) {
            Bytes a = Answer(Bytes(buf, buf + n), true, &silent);
            if (!silent) {
               sendto(udp, a.data(), a.size(), 0, (struct sockaddr *)&from, len);
            }
         }
      }
      if (p[1].revents & POLLIN) {
         int c = accept(tcp, NULL, NULL);
         uint8_t buf[2048];
         size_t have = 0;
         while (c >= 0 && have < sizeof buf) {
            ssize_t n = read(c, buf + have, sizeof buf - have);
            if (n <= 0) {
               break;
            }
            have += (size_t)n;
            if (have >= 2 && have >= 2u + (buf[0] << 8 | buf[1])) {
               Bytes a = Answer(Bytes(buf + 2, buf + have), false, &silent);
               Bytes framed = Cat({ Be16(a.size()), a });
               (void)!write(c, framed.data(), framed.size());
               break;
            }
         }
         if (c >= 0) {
            close(c);
         }
      }
   }
}


/* A query for name (dotted) with id. */
Bytes
Query(unsigned id, const std::string &name)
{
   Bytes q = Cat({ Be16(id), Be16(0x0100), Be16(1), Be16(0), Be16(0), Be16(0) });
   size_t start = 0;
   while (start <= name.size()) {
      size_t dot = name.find('.', start);
      if (dot == std::string::npos) {
         dot = name.size();
      }
      q.push_back((uint8_t)(dot - start));
      q.insert(q.end(), name.begin() + start, name.begin() + dot);
      start = dot + 1;
   }
   q.push_back(0);
   return Cat({ q, Be16(1), Be16(1) });
}


class NatUDPNetnsTest : public NatNetnsFixture {
protected:
   NatUDPNetnsTest()
      : NatNetnsFixture("ou", "command -v ip >/dev/null && "
                        "command -v socat >/dev/null && "
                        "command -v unshare >/dev/null",
                        "ip, socat and unshare")
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      resolv_ = dir_.File("resolv.conf");
      WriteFile(resolv_, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
      /* The daemon behind its own resolv.conf. */
      wrapper_ = { "unshare", "-m", "sh", "-c",
                   "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                   resolv_ };
   }

   void TearDown() override
   {
      StopResponder();
      NatNetnsFixture::TearDown();
   }

   void StartResponder()
   {
      int udp = NsSocket(Ns("out"), "127.0.0.1", 53);
      int tcp = NsSocket(Ns("out"), "127.0.0.1", 53, SOCK_STREAM);
      ASSERT_GE(udp, 0);
      ASSERT_GE(tcp, 0);
      responder_ = fork();
      if (responder_ == 0) {
         ServeDns(udp, tcp);
         _exit(0);
      }
      close(udp);
      close(tcp);
   }

   void StopResponder()
   {
      if (responder_ > 0) {
         kill(responder_, SIGKILL);
         waitpid(responder_, NULL, 0);
         responder_ = -1;
      }
   }

   std::string resolv_;
   pid_t responder_ = -1;
};


TEST_F(NatUDPNetnsTest, UdpNatForwardingAndOutsideErrors)
{
   StartDaemon("[incomingudp]\n6000 = 10.254.254.2:7000\n");

   /* An echo with socat, both ends real programs. */
   Child echo("/bin/bash", { "bash", script_, "exec", name_, "srv", "socat",
                             "UDP4-RECVFROM:9000,fork", "PIPE" });
   ASSERT_EQ(0, Shell("for i in $(seq 300); do ip netns exec " + Ns("srv") +
                      " ss -lnu | grep -q ':9000 ' && exit 0; sleep 0.1; done; "
                      "exit 1"));
   ASSERT_EQ(0, Script({ "exec", name_, "g1", "sh", "-c",
                         "echo through-the-nat | socat -T 5 - "
                         "UDP4:198.51.100.2:9000" })) << err_;
   EXPECT_EQ("through-the-nat\n", out_);
   kill(echo.Pid(), SIGTERM);
   echo.Finish();

   std::string report = InChild([&]() -> std::string {
      int s1 = NsSocket(Ns("srv"), "198.51.100.2", 9001);
      int s2 = NsSocket(Ns("srv"), "198.51.100.2", 9002);
      int s3 = NsSocket(Ns("srv"), "198.51.100.2", 9003);
      int g = NsSocket(Ns("g1"), "10.254.254.2", 7100);
      int fwd = NsSocket(Ns("g1"), "10.254.254.2", 7000);
      if (s1 < 0 || s2 < 0 || s3 < 0 || g < 0 || fwd < 0) {
         return "sockets";
      }
      std::string r, from;
      unsigned p1 = 0, p2 = 0, p3 = 0;
      /* One guest endpoint, two destinations: one host port. */
      SendTo(g, "198.51.100.2", 9001, Pattern(5));
      SendTo(g, "198.51.100.2", 9002, Pattern(6));
      Bytes b1 = Recv(s1, &from, &p1);
      r += "s1 " + from + " " + std::to_string(b1.size()) + "\n";
      Bytes b2 = Recv(s2, &from, &p2);
      r += "same port " + std::to_string(p1 != 0 && p1 == p2) + "\n";
      /* A host the guest never wrote to reaches it through that port. */
      SendTo(s3, "198.51.100.1", p1, Pattern(7));
      Bytes b3 = Recv(g, &from, &p3);
      r += "third " + from + ":" + std::to_string(p3) + " " +
           std::to_string(b3 == Pattern(7)) + "\n";
      /* The forwarded port reaches the guest's endpoint; its answer
       * leaves from the forwarded port. */
      SendTo(s1, "198.51.100.1", 6000, Pattern(8));
      Bytes b4 = Recv(fwd, &from, &p3);
      r += "forwarded " + from + ":" + std::to_string(p3) + " " +
           std::to_string(b4 == Pattern(8)) + "\n";
      SendTo(fwd, from.c_str(), p3, Pattern(9));
      Bytes b5 = Recv(s1, &from, &p3);
      r += "answer " + from + ":" + std::to_string(p3) + " " +
           std::to_string(b5 == Pattern(9)) + "\n";
      /* A closed outside port: the kernel matches the ICMP error against
       * the guest's own datagram, so the connected socket sees it. */
      struct sockaddr_in closed = Sin("198.51.100.2", 9999);
      if (connect(g, (struct sockaddr *)&closed, sizeof closed) != 0) {
         return r + "connect";
      }
      (void)!send(g, "x", 1, 0);
      char c;
      ssize_t n = recv(g, &c, 1, 0);
      r += "closed " + std::string(n < 0 ? strerror(errno) : "got data") + "\n";
      return r;
   });
   EXPECT_EQ("s1 198.51.100.1 5\n"
             "same port 1\n"
             "third 198.51.100.2:9003 1\n"
             "forwarded 198.51.100.2:9001 1\n"
             "answer 198.51.100.1:6000 1\n"
             "closed Connection refused\n", report);
   StopDaemon();
}


TEST_F(NatUDPNetnsTest, DnsProxyAnswersRetriesOverTcpAndReportsFailures)
{
   StartResponder();
   StartDaemon("");

   if (Shell("command -v dig >/dev/null") == 0) {
      ASSERT_EQ(0, Script({ "exec", name_, "g1", "dig", "+short", "+tries=1",
                            "+time=5", "@10.254.254.1", "a.test" })) << err_;
      EXPECT_EQ("198.51.100.99\n", out_);
   }

   std::string report = InChild([&]() -> std::string {
      std::string r, from;
      unsigned port = 0;
      struct {
         const char *label;
         unsigned id;
         const char *name;
      } cases[] = {
         { "plain", 0xABCD, "a.test" },
         { "big", 0x1234, "big.test" },
         { "refused", 0x2345, "refused.test" },
         { "servfail", 0x3456, "servfail.test" },
      };
      for (const auto &c : cases) {
         int g = NsSocket(Ns("g1"), "10.254.254.2", 7200);
         if (g < 0) {
            return "socket";
         }
         SendTo(g, "10.254.254.1", 53, Query(c.id, c.name));
         Bytes a = Recv(g, &from, &port);
         r += std::string(c.label) + " " + from + ":" + std::to_string(port);
         if (a.size() >= 12) {
            r += " id " + std::to_string(Get16(a, 0) == c.id) + " tc " +
                 std::to_string((a[2] & 0x02) != 0) + " rcode " +
                 std::to_string(a[3] & 0x0F) + " answers " +
                 std::to_string(Get16(a, 6));
         }
         r += "\n";
         close(g);
      }
      /* A silent server: once the daemon's resolver gives up (after the
       * one second of its resolv.conf), the guest is told at once about
       * its query; the deadline only bounds a hang. */
      int g = NsSocket(Ns("g1"), "10.254.254.2", 7201);
      struct sockaddr_in gw = Sin("10.254.254.1", 53);
      connect(g, (struct sockaddr *)&gw, sizeof gw);
      struct timeval tv = { 30, 0 };
      setsockopt(g, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      Bytes q = Query(0x5151, "silent.test");
      (void)!send(g, q.data(), q.size(), 0);
      char c;
      ssize_t n = recv(g, &c, 1, 0);
      r += "silent " + std::string(n < 0 ? strerror(errno) : "answered") + "\n";
      close(g);
      return r;
   });
   EXPECT_EQ("plain 10.254.254.1:53 id 1 tc 0 rcode 0 answers 1\n"
             "big 10.254.254.1:53 id 1 tc 0 rcode 0 answers 40\n"
             "refused 10.254.254.1:53 id 1 tc 0 rcode 5 answers 0\n"
             "servfail 10.254.254.1:53 id 1 tc 0 rcode 2 answers 0\n"
             "silent Connection refused\n", report);



   /* No server at all: every name server refuses, and the guest is told
    * so about its own query. */
   StopResponder();
   report = InChild([&]() -> std::string {
      int g = NsSocket(Ns("g1"), "10.254.254.2", 7202);
      struct sockaddr_in gw = Sin("10.254.254.1", 53);
      connect(g, (struct sockaddr *)&gw, sizeof gw);
      Bytes q = Query(0x6161, "a.test");
      (void)!send(g, q.data(), q.size(), 0);
      char c;
      ssize_t n = recv(g, &c, 1, 0);
      return n < 0 ? strerror(errno) : "answered";
   });
   EXPECT_EQ("Connection refused", report);

   StartResponder();
   report = InChild([&]() -> std::string {
      int g = NsSocket(Ns("g1"), "10.254.254.2", 7203);
      struct sockaddr_in gw = Sin("10.254.254.1", 53);
      connect(g, (struct sockaddr *)&gw, sizeof gw);
      struct timeval tv = { 60, 0 };
      setsockopt(g, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      Bytes q;
      ssize_t n;

      /* Every resolver slot busy with a silent question: the next one is
       * answered SERVFAIL at once, long before any slot frees. */
      for (unsigned i = 0; i < NAT_DNS_MAX_CHILDREN; i++) {
         Bytes s = Query(0x7000 + i, "silent.test");
         (void)!send(g, s.data(), s.size(), 0);
      }
      /* From another port: the silent ones' refusals come to g. */
      int g2 = NsSocket(Ns("g1"), "10.254.254.2", 7204);
      connect(g2, (struct sockaddr *)&gw, sizeof gw);
      setsockopt(g2, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      q = Query(0x7777, "a.test");
      (void)!send(g2, q.data(), q.size(), 0);
      uint8_t buf[512];
      n = recv(g2, buf, sizeof buf, 0);
      close(g2);
      std::string r = n >= 12 && Get16(Bytes(buf, buf + 2), 0) == 0x7777 &&
                      (buf[3] & 0x0F) == 2 ? "servfail" : "other";
      close(g);
      return r;
   });
   EXPECT_EQ("servfail", report);
   StopDaemon();
}

}  // namespace
