/* natTCPForward_test.cpp --
 *    TCP forwarding listeners in process: real clients connect to them
 *    inside a network namespace of the test's own (whose loopback also
 *    carries 198.51.100.2 and .3), and the SYNs toward the guest are read
 *    off the fake device's wire. Needs root for the namespace.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "natIPFixture.h"
#include "natPacketKit.h"
#include "natTCP.h"
#include "natTCPForward.h"

using namespace nattest;

namespace {

const char kGuest[] = "10.254.254.2";
const char kGateway[] = "10.254.254.1";
const char kPeerA[] = "198.51.100.2";
const char kPeerB[] = "198.51.100.3";

/* A guest segment with right checksums. */
Bytes
GuestTcp(const char *dst, unsigned sport, unsigned dport, uint32_t seq,
         uint32_t ack, unsigned flags)
{
   return TcpPacket(kGuest, dst, sport, dport, seq, ack, flags, 65535, {});
}


class NatTCPForwardTest : public NatIPFixture {
protected:
   void SetUp() override
   {
      if (!IsolateNetwork("ip addr add 198.51.100.2/24 dev lo && "
                          "ip addr add 198.51.100.3/24 dev lo")) {
         GTEST_SKIP() << "needs root for a network namespace";
      }
      NatIPFixture::SetUp();
      /* The fixture's teardown clears every IP handler. */
      natIPHandlers.tcpInput = NatTCP_Input;
      natExtIP = 0;
      natTCPMaxConns = NAT_TCP_MAX_CONNS;
   }

   void TearDown() override
   {
      if (IsSkipped()) {
         return;
      }
      for (int fd : fds_) {
         close(fd);
      }
      NatTCP_FreeAll();
      NatTCPAccept_FreeAll();
      EXPECT_EQ(nullptr, NatTCPAccept_First());
      natExtIP = 0;
      natTCPMaxConns = NAT_TCP_MAX_CONNS;
      NatIPFixture::TearDown();
   }

   int Keep(int fd)
   {
      fds_.push_back(fd);
      return fd;
   }

   /* A listener toward kGuest:80 on a free port. */
   NatTCPAccept *Listener(const char *allowed, unsigned allowedPort,
                          int connsLeft)
   {
      return NatTCPAccept_Create(inet_addr(kGuest), htons(80),
                                 allowed ? inet_addr(allowed) : 0,
                                 htons((uint16_t)allowedPort), connsLeft, 0);
   }

   /* A client bound to src:srcPort, connected (the handshake completes in
    * the kernel's backlog) to to:port; -1 when refused. */
   int Connect(const char *src, const char *to, unsigned port,
               unsigned srcPort = 0)
   {
      int s = Keep(socket(AF_INET, SOCK_STREAM, 0));
      int one = 1;
      struct sockaddr_in from = Sin(src, srcPort);
      struct sockaddr_in dst = Sin(to, port);
      struct timeval tv = { 60, 0 };

      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      EXPECT_EQ(0, bind(s, (struct sockaddr *)&from, sizeof from));
      if (connect(s, (struct sockaddr *)&dst, sizeof dst) != 0) {
         return -1;
      }
      return s;
   }

   /* The TCP segments on the wire after a turn. */
   std::vector<Tcp> Segments(int ms = 50)
   {
      std::vector<Tcp> out;
      Pump(ms);
      for (const Frame &f : IpFrames(WireRecvAll())) {
         Tcp t = ParseTcp(f);
         if (t.ok) {
            EXPECT_EQ(Ip(kGuest), f.dst);
            out.push_back(t);
         }
      }
      return out;
   }

   /* The peer's socket was closed by the daemon: end of file. */
   static bool ClosedByDaemon(int s)
   {
      char c;
      ssize_t r = read(s, &c, 1);
      return r == 0 || (r < 0 && errno == ECONNRESET);
   }

   static std::string Dump()
   {
      NatBuf b;
      NatBuf_Init(&b);
      NatTCPAccept_DumpTable(&b);
      std::string s((const char *)b.data, b.len);
      NatBuf_Free(&b);
      return s;
   }

   std::vector<int> fds_;
};


TEST_F(NatTCPForwardTest, PersistentListenerForwardsEveryConnection)
{
   NatTCPAccept *acc = Listener(nullptr, 0, -1);
   ASSERT_NE(nullptr, acc);
   unsigned port = LocalPort(acc->poll.fd);
   EXPECT_NE(0u, port);
   EXPECT_EQ("260-TCP accept NAT table\r\n"
             "261-fd " + std::to_string(acc->poll.fd) + ", from *:* via port " +
             std::to_string(port) + " to 10.254.254.2:80 (persistent)\r\n"
             "269-1 entries\r\n", Dump());

   for (const char *src : { kPeerA, kPeerB, kPeerA }) {
      SCOPED_TRACE(src);
      int c = Connect(src, kPeerA, port);
      ASSERT_GE(c, 0);
      std::vector<Tcp> segs = Segments();
      ASSERT_EQ(1u, segs.size());
      EXPECT_EQ((unsigned)SYN, segs[0].flags);
      EXPECT_EQ(Ip(src), segs[0].ip.src);
      EXPECT_EQ(LocalPort(c), segs[0].sport);
      EXPECT_EQ(80u, segs[0].dport);
      EXPECT_NE(nullptr, NatTCP_Find(inet_addr(kGuest), htons(80),
                                     inet_addr(src), htons(LocalPort(c))));
   }
   EXPECT_EQ(acc, NatTCPAccept_First());
   EXPECT_EQ(-1, acc->connsLeft);
}


TEST_F(NatTCPForwardTest, CountedListenerServesItsSourceOnceAndGoes)
{
   NatTCPAccept *acc = Listener(kPeerA, 0, 1);
   ASSERT_NE(nullptr, acc);
   unsigned port = LocalPort(acc->poll.fd);
   EXPECT_EQ("260-TCP accept NAT table\r\n"
             "261-fd " + std::to_string(acc->poll.fd) + ", from 198.51.100.2:* "
             "via port " + std::to_string(port) +
             " to 10.254.254.2:80 (1 conns left)\r\n"
             "269-1 entries\r\n", Dump());

   /* Another source: closed at once, and the count is kept. */
   int other = Connect(kPeerB, kPeerA, port);
   ASSERT_GE(other, 0);
   EXPECT_TRUE(Segments().empty());
   EXPECT_TRUE(ClosedByDaemon(other));
   EXPECT_EQ(acc, NatTCPAccept_First());
   EXPECT_EQ(1, acc->connsLeft);

   int c = Connect(kPeerA, kPeerA, port);
   ASSERT_GE(c, 0);
   std::vector<Tcp> segs = Segments();
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)SYN, segs[0].flags);
   EXPECT_EQ(nullptr, NatTCPAccept_First());
   EXPECT_EQ("260-TCP accept NAT table\r\n269-0 entries\r\n", Dump());
   EXPECT_EQ(-1, Connect(kPeerA, kPeerA, port));
   EXPECT_EQ(ECONNREFUSED, errno);

   /* The accepted connection lives on: handshake, then peer to guest. */
   unsigned peerPort = LocalPort(c);
   ASSERT_TRUE(WireSend(FromGuest(GuestTcp(kPeerA, 80, peerPort, 7000,
                                           segs[0].seq + 1, SYN | ACK))));
   segs = Segments();
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)ACK, segs[0].flags);
   NatTCPConn *conn = NatTCP_Find(inet_addr(kGuest), htons(80),
                                  inet_addr(kPeerA), htons(peerPort));
   ASSERT_NE(nullptr, conn);
   EXPECT_EQ(NAT_TCPS_ESTABLISHED, conn->state);
   ASSERT_EQ(3, write(c, "xyz", 3));
   segs = Segments();
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(Bytes({ 'x', 'y', 'z' }), segs[0].payload);
}


TEST_F(NatTCPForwardTest, SourceFilter)
{
   struct {
      const char *name;
      const char *allowed;      /* nullptr: any */
      bool portMustMatch;       /* allowed port: the client's, else any */
      bool otherPort;           /* allowed port: another one */
      const char *src;
      bool served;
   } cases[] = {
      { "any", nullptr, false, false, kPeerB, true },
      { "address match", kPeerB, false, false, kPeerB, true },
      { "address mismatch", kPeerA, false, false, kPeerB, false },
      { "port match", kPeerB, true, false, kPeerB, true },
      { "port mismatch", kPeerB, false, true, kPeerB, false },
      { "port mismatch, any address", nullptr, false, true, kPeerB, false },
      /* The TCP NAT names a loopback peer by the gateway address. */
      { "loopback as the gateway", kGateway, false, false, "127.0.0.1", true },
      { "loopback not allowed", kPeerA, false, false, "127.0.0.1", false },
   };
   for (const auto &tc : cases) {
      SCOPED_TRACE(tc.name);
      /* The client's port is known before the listener is made. */
      int probe = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in sin = Sin(tc.src, 0);
      ASSERT_EQ(0, bind(probe, (struct sockaddr *)&sin, sizeof sin));
      unsigned srcPort = LocalPort(probe);
      close(probe);

      unsigned allowedPort = tc.portMustMatch ? srcPort :
                             tc.otherPort ? (srcPort == 65535 ? 1 : srcPort + 1) :
                             0;
      NatTCPAccept *acc = Listener(tc.allowed, allowedPort, 2);
      ASSERT_NE(nullptr, acc);
      int c = Connect(tc.src, tc.src, LocalPort(acc->poll.fd), srcPort);
      ASSERT_GE(c, 0);
      std::vector<Tcp> segs = Segments();
      EXPECT_EQ(tc.served ? 1u : 0u, segs.size());
      EXPECT_EQ(tc.served ? 1 : 2, acc->connsLeft);
      if (!tc.served) {
         EXPECT_TRUE(ClosedByDaemon(c));
      } else {
         ASSERT_EQ(1u, segs.size());
         EXPECT_EQ(Ip(strcmp(tc.src, "127.0.0.1") == 0 ? kGateway : tc.src),
                   segs[0].ip.src);
      }
      NatTCP_FreeAll();
      NatTCPAccept_FreeAll();
   }
}


TEST_F(NatTCPForwardTest, ExternalAddressAndFailures)
{
   int before = OpenFdCount();

   /* Bound to the external address only. */
   natExtIP = inet_addr(kPeerA);
   NatTCPAccept *acc = Listener(nullptr, 0, -1);
   ASSERT_NE(nullptr, acc);
   struct sockaddr_in local;
   ASSERT_EQ(0, NatSock_GetName(acc->poll.fd, &local));
   EXPECT_EQ(inet_addr(kPeerA), local.sin_addr.s_addr);
   unsigned port = ntohs(local.sin_port);
   EXPECT_EQ(-1, Connect(kPeerB, kPeerB, port));

   /* A port taken by another listener: no listener, nothing left open. */
   int fds = OpenFdCount();
   EXPECT_EQ(nullptr, NatTCPAccept_Create(inet_addr(kGuest), htons(80), 0, 0,
                                          -1, htons((uint16_t)port)));
   EXPECT_EQ(-1, NatTCPAccept_CreateForward(inet_addr(kGuest), htons(80), 0,
                                            htons((uint16_t)port)));
   EXPECT_EQ(fds, OpenFdCount());
   EXPECT_EQ(acc, NatTCPAccept_First());
   EXPECT_EQ(nullptr, NatTCPAccept_Next(acc));

   /* No room for another connection: the peer is closed, the listener
    * stays. */
   natTCPMaxConns = 0;
   int c = Connect(kPeerA, kPeerA, port);
   ASSERT_GE(c, 0);
   EXPECT_TRUE(Segments().empty());
   EXPECT_TRUE(ClosedByDaemon(c));
   EXPECT_EQ(acc, NatTCPAccept_First());
   natTCPMaxConns = NAT_TCP_MAX_CONNS;

   /* The start-up hook: a persistent listener allowing the source. */
   ASSERT_EQ(0, NatTCPAccept_CreateForward(inet_addr(kGuest), htons(22),
                                           inet_addr(kPeerA), 0));
   NatTCPAccept *fwd = NatTCPAccept_Next(acc);
   ASSERT_NE(nullptr, fwd);
   EXPECT_EQ(inet_addr(kPeerA), fwd->allowedAddr);
   EXPECT_EQ(0u, fwd->allowedPort);
   EXPECT_EQ(htons(22), fwd->guestPort);
   EXPECT_GT(0, fwd->connsLeft);
   /* Newest first in the report. */
   std::string dump = Dump();
   EXPECT_LT(dump.find(":22 (persistent)"), dump.find(":80 (persistent)"));

   for (int fd : fds_) {
      close(fd);
   }
   fds_.clear();
   NatTCPAccept_FreeAll();
   EXPECT_EQ(before, OpenFdCount());
}

}  // namespace
