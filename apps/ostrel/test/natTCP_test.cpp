/* natTCP_test.cpp --
 *    The TCP NAT in process, driven by a scripted guest TCP on the fake
 *    device's wire; the outside is a network namespace of the test's own
 *    whose loopback also carries 198.51.100.2. The clock is the test's.
 *    Needs root for that namespace; skipped without it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "natARP.h"
#include "natConfig.h"
#include "natDev.h"
#include "natICMP.h"
#include "natIPFixture.h"
#include "natPacketKit.h"
#include "natTCP.h"

using namespace nattest;

namespace {

const char kGuest[] = "10.254.254.2";
const char kServer[] = "198.51.100.2";
const char kSilent[] = "192.0.2.2";      /* behind a silent link */

/* The test's clock, in microseconds. */
int64 &
Usec()
{
   static int64 now;
   return now;
}

int
TestClock(int64 *sec, int *usec)
{
   *sec = Usec() / 1000000;
   *usec = (int)(Usec() % 1000000);
   return 0;
}

/* One guest connection as the script keeps it. */
struct GuestConn {
   const char *dst = kServer;
   unsigned sport = 40000;
   unsigned dport = 0;
   uint32_t snd = 1000;      /* guest's next sequence number */
   uint32_t rcv = 0;         /* next byte expected from the daemon */
   unsigned window = 65535;
   Bytes synOptions;         /* carried by its SYN */
   int server = -1;          /* the accepted socket on the outside */
};


class NatTCPTest : public NatIPFixture {
protected:
   void SetUp() override
   {
      if (!IsolateNetwork("ip addr add 198.51.100.2/24 dev lo && "
                          "ip link add d0 type veth peer name d1 && "
                          "ip addr add 192.0.2.1/24 dev d0 && "
                          "ip link set d0 up && ip link set d1 up && "
                          "ip neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 "
                          "dev d0")) {
         GTEST_SKIP() << "needs root for a network namespace";
      }
      NatIPFixture::SetUp();
      natIPHandlers.tcpInput = NatTCP_Input;
      natICMPErrorHandlers.tcpForwardIcmpError = NatTCP_ForwardIcmpError;
      Usec() = 1000000LL * 1000000 + 500000;   /* the fixture's time */
      natTimerClockSource = TestClock;
      NatTimer_UpdateClock();
      /* The tests run the clock for hours; the guest's entry stays. */
      NatTimer_Cancel(&NatARP_FindByIP(inet_addr(kGuest))->expireTimer);
      natExtIP = 0;
      natTimeWaitTimeout = 45;
      natDisablePush = FALSE;
      natPrivTCPAutodetect = FALSE;
      natPrivTCPCount = 1;
      natPrivTCPPorts[0] = 514;
      natTCPMaxConns = NAT_TCP_MAX_CONNS;
      natTCPGrowPool = NAT_TCP_GROW_POOL;
      natTCPSegmentsSent = natTCPRetransmissions = 0;
   }

   void TearDown() override
   {
      if (IsSkipped()) {
         return;
      }
      NatTCP_FreeAll();
      EXPECT_EQ(0, natTCPConnCount);
      for (int fd : fds_) {
         close(fd);
      }
      NatIPFixture::TearDown();
   }

   int Keep(int fd)
   {
      fds_.push_back(fd);
      return fd;
   }

   /* A listening socket on kServer:port (0: any free port). */
   unsigned Listen(unsigned port = 0)
   {
      int s = Keep(socket(AF_INET, SOCK_STREAM, 0));
      int one = 1;
      struct sockaddr_in sin = Sin(kServer, port);

      setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      EXPECT_EQ(0, bind(s, (struct sockaddr *)&sin, sizeof sin));
      EXPECT_EQ(0, listen(s, 16));
      listener_ = s;
      return LocalPort(s);
   }

   /* A port of kServer where nothing listens. */
   unsigned ClosedPort()
   {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in sin = Sin(kServer, 0);

      bind(s, (struct sockaddr *)&sin, sizeof sin);
      unsigned port = LocalPort(s);
      close(s);
      return port;
   }

   /* The TCP segments the daemon has sent, after a few turns. */
   std::vector<Tcp> Segments(int turns = 3, int ms = 20)
   {
      std::vector<Tcp> out;
      for (int i = 0; i < turns; i++) {
         Pump(ms);
         for (const Frame &f : IpFrames(WireRecvAll())) {
            Tcp t = ParseTcp(f);
            if (t.ok) {
               EXPECT_TRUE(t.checksumOK);
               out.push_back(t);
            }
         }
      }
      return out;
   }

   /* Sends a guest segment and returns what comes back within a turn. */
   std::vector<Tcp> Send(const GuestConn &g, unsigned flags, uint32_t seq,
                         uint32_t ack, const Bytes &payload = Bytes(),
                         unsigned tos = 0, unsigned window = 0)
   {
      EXPECT_TRUE(WireSend(FromGuest(TcpPacket(kGuest, g.dst, g.sport, g.dport,
                                               seq, ack, flags,
                                               window ? window : g.window,
                                               payload, tos, 0x1234,
                                               (flags & SYN) ? g.synOptions :
                                                               Bytes()))));
      return Segments(1, 0);
   }

   /* Advances the clock and runs what is due. */
   void Advance(int64 usec)
   {
      Usec() += usec;
      Pump(0);
   }

   NatTCPConn *Conn(const GuestConn &g)
   {
      return NatTCP_Find(inet_addr(kGuest), htons((uint16_t)g.sport),
                         inet_addr(g.dst), htons((uint16_t)g.dport));
   }

   /* Accepts the daemon's host connection on the listener. */
   int Accept()
   {
      for (int i = 0; i < 50; i++) {
         struct pollfd p = { listener_, POLLIN, 0 };
         if (poll(&p, 1, 20) == 1) {
            int s = Keep(accept(listener_, NULL, NULL));
            struct timeval tv = { 60, 0 };
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            return s;
         }
         Pump(0);
      }
      return -1;
   }

   /* The handshake through the daemon; the host side accepted. */
   void Establish(GuestConn *g)
   {
      std::vector<Tcp> segs = Send(*g, SYN, g->snd, 0);
      for (int i = 0; i < 10 && segs.empty(); i++) {
         segs = Segments(1, 20);
      }
      ASSERT_EQ(1u, segs.size());
      ASSERT_EQ((unsigned)(SYN | ACK), segs[0].flags);
      ASSERT_EQ(g->snd + 1, segs[0].ack);
      g->snd++;
      g->rcv = segs[0].seq + 1;
      EXPECT_TRUE(Send(*g, ACK, g->snd, g->rcv).empty());
      ASSERT_EQ(NAT_TCPS_ESTABLISHED, Conn(*g)->state);
      g->server = Accept();
      ASSERT_GE(g->server, 0);
   }

   /* A guest with window scaling (shift 7) from sport to port,
    * established. */
   GuestConn EstablishScaled(unsigned sport, unsigned port)
   {
      GuestConn g;
      g.sport = sport;
      g.dport = port;
      g.synOptions = { 0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03, 0x07 };
      Establish(&g);
      return g;
   }

   /* Reads exactly n bytes from the server side. */
   Bytes ServerRead(int s, size_t n)
   {
      Bytes got;
      uint8_t buf[65536];
      while (got.size() < n) {
         ssize_t r = read(s, buf, std::min(sizeof buf, n - got.size()));
         if (r <= 0) {
            break;
         }
         got.insert(got.end(), buf, buf + r);
      }
      return got;
   }

   /* Bytes waiting at the server side now (never blocks). */
   Bytes ServerPending(int s)
   {
      Bytes got;
      uint8_t buf[65536];
      ssize_t r;
      while ((r = recv(s, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
         got.insert(got.end(), buf, buf + r);
      }
      return got;
   }

   std::vector<int> fds_;
   int listener_ = -1;
};


TEST_F(NatTCPTest, SynAckOnlyOnceTheHostSideIsUpThenDataAndGuestClose)
{
   /* Nobody answers: the host socket keeps connecting and the guest
    * hears nothing. */
   GuestConn pending;
   pending.dst = kSilent;
   pending.dport = 80;
   EXPECT_TRUE(Send(pending, SYN, 5000, 0).empty());
   ASSERT_NE(nullptr, Conn(pending));
   EXPECT_EQ(NAT_TCPS_CONNECTING, Conn(pending)->state);
   EXPECT_TRUE(Segments(2, 20).empty());

   GuestConn g;
   g.dport = Listen();
   std::vector<Tcp> segs = Send(g, SYN, g.snd, 0);
   for (int i = 0; i < 10 && segs.empty(); i++) {
      segs = Segments(1, 20);
   }
   ASSERT_EQ(1u, segs.size());
   const Tcp &sa = segs[0];
   EXPECT_EQ((unsigned)(SYN | ACK), sa.flags);
   EXPECT_EQ(g.snd + 1, sa.ack);
   EXPECT_EQ(Bytes({ 0x02, 0x04, 0x05, 0xB4 }), sa.options);
   EXPECT_EQ(64240u, sa.window);
   EXPECT_EQ(g.dport, sa.sport);
   EXPECT_EQ(g.sport, sa.dport);
   EXPECT_EQ(Ip(kServer), sa.ip.src);
   EXPECT_EQ(Ip(kGuest), sa.ip.dst);
   EXPECT_EQ(NAT_TCPS_SYN_RCVD, Conn(g)->state);
   g.snd++;
   g.rcv = sa.seq + 1;
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());
   EXPECT_EQ(NAT_TCPS_ESTABLISHED, Conn(g)->state);
   g.server = Accept();
   ASSERT_GE(g.server, 0);

   /* Guest to host: one ACK at the end of the turn. */
   segs = Send(g, ACK | PSH, g.snd, g.rcv, Pattern(100));
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)ACK, segs[0].flags);
   EXPECT_EQ(g.snd + 100, segs[0].ack);
   g.snd += 100;
   EXPECT_EQ(Pattern(100), ServerRead(g.server, 100));

   /* Host to guest. */
   ASSERT_EQ(50, write(g.server, Pattern(50, 7).data(), 50));
   segs = Segments();
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)(ACK | PSH), segs[0].flags);
   EXPECT_EQ(g.rcv, segs[0].seq);
   EXPECT_EQ(Pattern(50, 7), segs[0].payload);
   g.rcv += 50;
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());

   /* The guest closes first: the host socket is half-closed and still
    * carries the answer, then our FIN is acknowledged and it is gone. */
   segs = Send(g, ACK | FIN, g.snd, g.rcv);
   g.snd++;
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(g.snd, segs[0].ack);
   EXPECT_EQ(NAT_TCPS_CLOSE_WAIT, Conn(g)->state);
   uint8_t c;
   EXPECT_EQ(0, read(g.server, &c, 1));
   ASSERT_EQ(5, write(g.server, "late!", 5));
   close(g.server);
   fds_.pop_back();
   segs = Segments();
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)(ACK | PSH | FIN), segs[0].flags);
   EXPECT_EQ(Bytes({ 'l', 'a', 't', 'e', '!' }), segs[0].payload);
   g.rcv += 6;
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());
   EXPECT_EQ(nullptr, Conn(g));
   EXPECT_EQ(1, natTCPConnCount);   /* the pending one */
}


TEST_F(NatTCPTest, RefusedConnectResetsTheGuestAndForgetsTheConnection)
{
   GuestConn g;
   g.dport = ClosedPort();
   std::vector<Tcp> segs = Send(g, SYN, 777, 0);
   for (int i = 0; i < 10 && segs.empty(); i++) {
      segs = Segments(1, 20);
   }
   ASSERT_EQ(1u, segs.size());
   /* The guest is in SYN-SENT: only a reset that acknowledges its SYN
    * reaches it. */
   EXPECT_EQ((unsigned)(RST | ACK), segs[0].flags);
   EXPECT_EQ(778u, segs[0].ack);
   EXPECT_EQ(nullptr, Conn(g));
   EXPECT_EQ(0, natTCPConnCount);
}


TEST_F(NatTCPTest, SegmentsWithoutAConnection)
{
   struct {
      unsigned flags;
      uint32_t seq, ack;
      size_t len;
      bool answered;
      unsigned rstFlags;
      uint32_t rstSeq, rstAck;
   } cases[] = {
      { RST, 10, 0, 0, false, 0, 0, 0 },
      { RST | ACK, 10, 20, 0, false, 0, 0, 0 },
      { ACK, 10, 555, 0, true, RST, 555, 0 },
      { ACK | PSH, 10, 556, 30, true, RST, 556, 0 },
      { SYN | ACK, 10, 557, 0, true, RST, 557, 0 },
      { FIN, 10, 0, 0, false, 0, 0, 0 },
      { PSH, 10, 0, 5, false, 0, 0, 0 },
   };
   GuestConn g;
   g.dport = Listen();
   for (const auto &c : cases) {
      SCOPED_TRACE(c.flags);
      std::vector<Tcp> segs = Send(g, c.flags, c.seq, c.ack, Pattern(c.len));
      ASSERT_EQ(c.answered ? 1u : 0u, segs.size());
      if (c.answered) {
         EXPECT_EQ(c.rstFlags, segs[0].flags);
         EXPECT_EQ(c.rstSeq, segs[0].seq);
         EXPECT_EQ(32767u, segs[0].window);
         EXPECT_EQ(g.dport, segs[0].sport);
      }
   }
   EXPECT_EQ(0, natTCPConnCount);

   /* At the connection cap, with nothing to give way, a SYN is refused
    * at once. */
   natTCPMaxConns = 0;
   std::vector<Tcp> segs = Send(g, SYN, 10, 0);
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)(RST | ACK), segs[0].flags);
   EXPECT_EQ(11u, segs[0].ack);
   EXPECT_EQ(0, natTCPConnCount);

   /* Malformed segments are dropped silently. */
   natTCPMaxConns = NAT_TCP_MAX_CONNS;
   Bytes bad = TcpPacket(kGuest, kServer, g.sport, g.dport, 10, 0, SYN, 1000,
                         Bytes());
   bad[20 + 16] ^= 0xFF;   /* TCP checksum */
   ASSERT_TRUE(WireSend(FromGuest(bad)));
   Bytes shortOff = TcpPacket(kGuest, kServer, g.sport, g.dport, 10, 0, SYN,
                              1000, Bytes());
   shortOff[20 + 12] = 0x40;
   ASSERT_TRUE(WireSend(FromGuest(shortOff)));
   EXPECT_TRUE(Segments().empty());
   EXPECT_EQ(0, natTCPConnCount);
}


TEST_F(NatTCPTest, AcceptabilityTable)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   NatTCPConn *c = Conn(g);
   struct {
      const char *label;
      bool zeroWindow;
      int32_t seqOff;    /* from RCV.NXT; edge-relative when atEdge */
      bool atEdge;
      size_t len;
      bool accepted;
   } cases[] = {
      { "empty, zero window, at RCV.NXT", true, 0, false, 0, true },
      { "empty, zero window, beyond", true, 1, false, 0, false },
      { "empty, at RCV.NXT", false, 0, false, 0, true },
      { "empty, before RCV.NXT", false, -1, false, 0, false },
      { "empty, last in window", false, -1, true, 0, true },
      { "empty, at the edge", false, 0, true, 0, false },
      { "data, zero window", true, 0, false, 10, false },
      { "data, tail inside", false, -5, false, 10, true },
      { "data, wholly old", false, -10, false, 10, false },
      { "data, at the edge", false, 0, true, 10, false },
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.label);
      uint32_t edge = c->rcv.edge;
      uint32_t nxt = c->rcv.nxt;
      if (k.zeroWindow) {
         c->rcv.edge = c->rcv.nxt;
      }
      uint32_t seq = (k.atEdge ? c->rcv.edge : nxt) + (uint32_t)k.seqOff;
      std::vector<Tcp> segs = Send(g, ACK, seq, g.rcv, Pattern(k.len));
      bool answeredAsBad = segs.size() == 1 && segs[0].ack == nxt &&
                           c->rcv.nxt == nxt;
      if (k.accepted) {
         EXPECT_FALSE(answeredAsBad);
         if (k.len > 0) {
            /* Only the new bytes are taken. */
            EXPECT_EQ(nxt + (uint32_t)(k.len + k.seqOff), c->rcv.nxt);
            g.snd = c->rcv.nxt;
            ServerPending(g.server);
         }
      } else {
         EXPECT_TRUE(answeredAsBad);
         EXPECT_EQ((unsigned)ACK, segs.empty() ? 0 : segs[0].flags);
      }
      /* An unacceptable reset is ignored. */
      if (!k.accepted && k.len == 0) {
         EXPECT_TRUE(Send(g, RST, seq, 0).empty());
         ASSERT_EQ(c, Conn(g));
      }
      if (k.zeroWindow) {
         c->rcv.edge = edge;
      }
   }
   /* An acceptable reset closes at once, without an answer. */
   EXPECT_TRUE(Send(g, RST, c->rcv.nxt, 0).empty());
   EXPECT_EQ(nullptr, Conn(g));
   uint8_t b;
   EXPECT_EQ(0, read(g.server, &b, 1));
}


TEST_F(NatTCPTest, AckRuleAndTosChanges)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   ASSERT_EQ(20, write(g.server, Pattern(20).data(), 20));
   std::vector<Tcp> segs = Segments();
   ASSERT_EQ(1u, segs.size());

   /* Bytes outstanding: data with an ACK equal to SND.UNA, or an older
    * one, is taken all the same. */
   for (uint32_t ack : { g.rcv, g.rcv - 1000 }) {
      segs = Send(g, ACK, g.snd, ack, Pattern(8));
      ASSERT_EQ(1u, segs.size());
      EXPECT_EQ((unsigned)ACK, segs[0].flags);
      EXPECT_EQ(g.snd + 8, segs[0].ack);
      EXPECT_EQ(g.rcv + 20, segs[0].seq);
      g.snd += 8;
      EXPECT_EQ(Pattern(8), ServerRead(g.server, 8));
   }

   /* An acknowledgement beyond SND.NXT is answered, its payload not
    * taken. */
   segs = Send(g, ACK, g.snd, g.rcv + 21, Pattern(8));
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)ACK, segs[0].flags);
   EXPECT_EQ(g.snd, segs[0].ack);
   Pump(20);
   EXPECT_TRUE(ServerPending(g.server).empty());

   /* Everything acknowledged: data is taken as before. */
   g.rcv += 20;
   segs = Send(g, ACK, g.snd, g.rcv, Pattern(8));
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(g.snd + 8, segs[0].ack);
   g.snd += 8;
   EXPECT_EQ(Pattern(8), ServerRead(g.server, 8));

   /* Another precedence (the guest changed its TOS) belongs to the same
    * connection, both ways and back. */
   for (unsigned tos : { 0x48u, 0x00u }) {
      segs = Send(g, ACK, g.snd, g.rcv, Pattern(4), tos);
      ASSERT_EQ(1u, segs.size());
      EXPECT_EQ((unsigned)ACK, segs[0].flags);
      EXPECT_EQ(g.snd + 4, segs[0].ack);
      g.snd += 4;
      EXPECT_EQ(Pattern(4), ServerRead(g.server, 4));
   }
   EXPECT_EQ(NAT_TCPS_ESTABLISHED, Conn(g)->state);
}


TEST_F(NatTCPTest, SegmentingWithPshAndFin)
{
   for (Bool disablePush : { FALSE, TRUE }) {
      SCOPED_TRACE(disablePush);
      natDisablePush = disablePush;
      GuestConn g;
      g.sport = 41000 + disablePush;
      g.dport = Listen();
      Establish(&g);
      Bytes data = Pattern(3000, 3);
      ASSERT_EQ(3000, write(g.server, data.data(), data.size()));
      shutdown(g.server, SHUT_WR);
      std::vector<Tcp> segs = Segments();
      ASSERT_EQ(3u, segs.size());
      unsigned psh = disablePush ? 0 : PSH;
      EXPECT_EQ(1460u, segs[0].payload.size());
      EXPECT_EQ((unsigned)ACK, segs[0].flags);
      EXPECT_EQ(1460u, segs[1].payload.size());
      EXPECT_EQ((unsigned)ACK, segs[1].flags);
      EXPECT_EQ(80u, segs[2].payload.size());
      EXPECT_EQ(ACK | FIN | psh, segs[2].flags);
      EXPECT_EQ(g.rcv, segs[0].seq);
      EXPECT_EQ(g.rcv + 2920, segs[2].seq);
      Bytes all = Cat({ segs[0].payload, segs[1].payload, segs[2].payload });
      EXPECT_EQ(data, all);
      EXPECT_EQ(NAT_TCPS_FIN_WAIT_1, Conn(g)->state);
      NatTCP_FreeAll();
   }
}


/* On a device that takes runs of segments, the guest gets the very frames
 * it gets one at a time elsewhere: cut at the window, PSH where the held
 * data ends, one segment after a time-out, the FIN on its own. */
TEST_F(NatTCPTest, SegmentRunsCutIntoTheFramesSentOneByOne)
{
   unsigned port = Listen();
   std::vector<Bytes> frames[2];

   for (int runs = 0; runs < 2; runs++) {
      SCOPED_TRACE(runs ? "runs" : "one by one");
      std::vector<Bytes> &out = frames[runs];
      auto record = [&out](const std::vector<Tcp> &segs) {
         for (const Tcp &t : segs) {
            out.push_back(Cat({ t.ip.dstMac, t.ip.srcMac, Be16(0x0800),
                                t.ip.ip }));
         }
         return segs.size();
      };

      NatPoll_CloseAll();
      fakeDevKnobs.vnetHeader = runs == 1;
      OpenFake();
      srand(7);
      natIPIdent = 65500;
      GuestConn g;
      g.dport = port;
      Establish(&g);

      Bytes data = Pattern(30000, 1);
      ASSERT_EQ(30000, write(g.server, data.data(), data.size()));
      EXPECT_EQ(21u, record(Segments()));
      g.rcv += 30000;
      /* A small window cuts the next run short. */
      EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv, Bytes(), 0, 5000).empty());
      data = Pattern(20000, 2);
      ASSERT_EQ(20000, write(g.server, data.data(), data.size()));
      EXPECT_EQ(4u, record(Segments()));
      g.rcv += 5000;
      record(Send(g, ACK, g.snd, g.rcv));
      record(Segments());
      /* Unacknowledged: after the time-out one segment goes again. */
      Advance(NAT_TCP_RTO_USEC);
      EXPECT_EQ(1u, record(Segments(1, 0)));
      g.rcv += 15000;
      record(Send(g, ACK, g.snd, g.rcv));
      data = Pattern(4000, 3);
      ASSERT_EQ(4000, write(g.server, data.data(), data.size()));
      shutdown(g.server, SHUT_WR);
      EXPECT_EQ(3u, record(Segments()));
      EXPECT_EQ(NAT_TCP_FIN, out.back()[14 + 20 + 13] & NAT_TCP_FIN);
      NatTCP_FreeAll();
   }
   EXPECT_EQ(frames[0], frames[1]);
   EXPECT_GE(fakeDevRecord.runsCut, 4);
   EXPECT_EQ(std::vector<std::string>(), fakeDevRecord.runFaults);
}


/* Runs go to the device from the send ring; one that waits for the
 * guest's address to be found again keeps the bytes it was cut from,
 * though the ring grows and moves before the answer comes. */
TEST_F(NatTCPTest, RunWaitingForTheGuestsAddressKeepsItsBytes)
{
   NatPoll_CloseAll();
   fakeDevKnobs.vnetHeader = true;
   OpenFake();
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   NatArpEntry *entry = NatARP_FindByIP(inet_addr(kGuest));
   ASSERT_NE(nullptr, entry);
   NatARP_ExpireTimer(&entry->expireTimer, entry);

   const Bytes data = Pattern(60000, 5);
   ASSERT_EQ(6000, write(g.server, data.data(), 6000));
   EXPECT_TRUE(Segments().empty());
   ASSERT_EQ(54000, write(g.server, data.data() + 6000, 54000));
   EXPECT_TRUE(Segments().empty());
   EXPECT_GE(Conn(g)->snd.capacity, 60000);

   Deliver(Eth(nat, guest, 0x0806,
               ArpPacket(2, guest, Ip(kGuest), nat, Ip("10.254.254.1"))));
   Bytes got;
   for (const Tcp &t : Segments()) {
      EXPECT_EQ(g.rcv + got.size(), t.seq);
      got.insert(got.end(), t.payload.begin(), t.payload.end());
   }
   EXPECT_EQ(data, got);
   EXPECT_GE(fakeDevRecord.runsCut, 2);
   EXPECT_EQ(std::vector<std::string>(), fakeDevRecord.runFaults);
}


TEST_F(NatTCPTest, RetransmissionBacksOffUntilTheIdleClose)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   ASSERT_EQ(10, write(g.server, Pattern(10).data(), 10));
   std::vector<Tcp> segs = Segments();
   ASSERT_EQ(1u, segs.size());
   int rexmits = natTCPRetransmissions;

   /* 100 ms, then twice as long each time, up to 6.4 s. */
   for (int i = 1; i <= 8; i++) {
      int64 interval = 100000LL << (i - 1 < 6 ? i - 1 : 6);
      Advance(interval - 1);
      EXPECT_TRUE(Segments(1, 0).empty()) << i;
      Advance(1);
      segs = Segments(1, 0);
      ASSERT_EQ(1u, segs.size()) << i;
      EXPECT_EQ(g.rcv, segs[0].seq);
      EXPECT_EQ(Pattern(10), segs[0].payload);
      EXPECT_EQ(rexmits + i, natTCPRetransmissions);
   }
   /* 30 s after the last read the connection goes, with no reset to the
    * guest; the host, whose bytes never arrived, gets one. */
   Advance(30 * 1000000LL);
   segs = Segments(1, 0);
   for (const Tcp &t : segs) {
      EXPECT_EQ(0u, t.flags & RST);
   }
   EXPECT_EQ(nullptr, Conn(g));
   uint8_t b;
   EXPECT_EQ(-1, read(g.server, &b, 1));
   EXPECT_EQ(ECONNRESET, errno);

   /* A guest that acknowledged everything keeps an idle connection. */
   GuestConn h;
   h.sport = 40001;
   h.dport = g.dport;
   Establish(&h);
   ASSERT_EQ(10, write(h.server, Pattern(10).data(), 10));
   ASSERT_EQ(1u, Segments().size());
   EXPECT_TRUE(Send(h, ACK, h.snd, h.rcv + 10).empty());
   Advance(3600 * 1000000LL);
   EXPECT_TRUE(Segments(1, 0).empty());
   EXPECT_NE(nullptr, Conn(h));
}


TEST_F(NatTCPTest, ATimeOutWaitsForTheFramesStillUnread)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   int big = 4 << 20;
   setsockopt(fakeDevRecord.wire, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
   int rexmits = natTCPRetransmissions;

   /* When the timer is due the device holds more frames than one read
    * takes: the guest's acknowledgement among the last, or none. */
   for (bool acked : { true, false }) {
      ASSERT_EQ(10, write(g.server, Pattern(10).data(), 10));
      std::vector<Tcp> segs = Segments();
      ASSERT_EQ(1u, segs.size());
      for (int i = 0; i < NAT_DEV_READ_BUDGET; i++) {
         ASSERT_TRUE(WireSend(Eth(nat, guest, 0x86DD, Bytes(40, 0)))) << i;
      }
      if (acked) {
         ASSERT_TRUE(WireSend(FromGuest(TcpPacket(kGuest, g.dst, g.sport,
                                                  g.dport, g.snd, g.rcv + 10,
                                                  ACK, g.window, Bytes()))));
      }
      Usec() += NAT_TCP_RTO_USEC;
      Nat_LoopTurn();
      /* Everything is read before anything goes again. */
      EXPECT_TRUE(Segments(1, 0).empty()) << acked;
      EXPECT_EQ(rexmits, natTCPRetransmissions) << acked;
      if (acked) {
         g.rcv += 10;
         continue;
      }
      /* Unanswered, it goes again once the device is empty. */
      Advance(NAT_TCP_ACK_RETRY_USEC);
      segs = Segments(1, 0);
      ASSERT_EQ(1u, segs.size());
      EXPECT_EQ(g.rcv, segs[0].seq);
      EXPECT_EQ(Pattern(10), segs[0].payload);
      EXPECT_EQ(rexmits + 1, natTCPRetransmissions);
   }
}


TEST_F(NatTCPTest, AfterATimeOutOneSegmentThenMoreAsAcksComeBack)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   Bytes data = Pattern(3000);
   ASSERT_EQ(3000, write(g.server, data.data(), data.size()));
   ASSERT_EQ(3u, Segments().size());

   /* Two expiries: one segment each, not the whole window. */
   Advance(100000);
   std::vector<Tcp> segs = Segments(1, 0);
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(g.rcv, segs[0].seq);
   EXPECT_EQ(1460u, segs[0].payload.size());
   Advance(200000);
   ASSERT_EQ(1u, Segments(1, 0).size());

   /* Its acknowledgement lets the rest go, and the interval starts
    * over at 100 ms. */
   segs = Send(g, ACK, g.snd, g.rcv + 1460);
   ASSERT_EQ(2u, segs.size());
   EXPECT_EQ(g.rcv + 1460, segs[0].seq);
   EXPECT_EQ(g.rcv + 2920, segs[1].seq);
   Advance(99999);
   EXPECT_TRUE(Segments(1, 0).empty());
   Advance(1);
   segs = Segments(1, 0);
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(g.rcv + 1460, segs[0].seq);
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv + 3000).empty());
   g.rcv += 3000;

   /* Three duplicate acknowledgements resend the first segment at once,
    * once; data from the guest does not count as a duplicate. */
   ASSERT_EQ(3000, write(g.server, data.data(), data.size()));
   ASSERT_EQ(3u, Segments().size());
   int rexmits = natTCPRetransmissions;
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());
   segs = Send(g, ACK, g.snd, g.rcv, Pattern(5));
   g.snd += 5;
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(0u, segs[0].payload.size());
   segs = Send(g, ACK, g.snd, g.rcv);
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(g.rcv, segs[0].seq);
   EXPECT_EQ(Bytes(data.begin(), data.begin() + 1460), segs[0].payload);
   EXPECT_EQ(rexmits + 1, natTCPRetransmissions);
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());
   EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv + 3000).empty());
}


TEST_F(NatTCPTest, TimeWaitAfterOurFinAndSimultaneousClose)
{
   struct {
      int timeWait;
      bool crossing;
   } cases[] = { { 45, false }, { 0, false }, { 45, true } };
   unsigned port = Listen();
   unsigned sport = 42000;
   for (const auto &k : cases) {
      SCOPED_TRACE(std::to_string(k.timeWait) + (k.crossing ? " crossing" : ""));
      natTimeWaitTimeout = k.timeWait;
      GuestConn g;
      g.sport = sport++;
      g.dport = port;
      Establish(&g);
      if (k.crossing) {
         /* Data first, so the guest's FIN can acknowledge it alone. */
         ASSERT_EQ(5, write(g.server, "hello", 5));
         ASSERT_EQ(1u, Segments().size());
         g.rcv += 5;
      }
      shutdown(g.server, SHUT_WR);
      std::vector<Tcp> segs = Segments();
      ASSERT_EQ(1u, segs.size());
      EXPECT_EQ((unsigned)(ACK | FIN), segs[0].flags & ~PSH);
      EXPECT_EQ(NAT_TCPS_FIN_WAIT_1, Conn(g)->state);
      if (k.crossing) {
         /* The guest's FIN does not acknowledge ours. */
         Send(g, ACK | FIN, g.snd, g.rcv);
         EXPECT_EQ(NAT_TCPS_CLOSING, Conn(g)->state);
         g.snd++;
         g.rcv++;
         Send(g, ACK, g.snd, g.rcv);
      } else {
         g.rcv++;
         Send(g, ACK, g.snd, g.rcv);
         EXPECT_EQ(NAT_TCPS_FIN_WAIT_2, Conn(g)->state);
         Send(g, ACK | FIN, g.snd, g.rcv);
      }
      if (k.timeWait == 0) {
         /* Freed in the timer pass of the same turn. */
         EXPECT_EQ(nullptr, Conn(g));
         continue;
      }
      ASSERT_NE(nullptr, Conn(g));
      EXPECT_EQ(NAT_TCPS_TIME_WAIT, Conn(g)->state);
      Advance(44 * 1000000LL);
      EXPECT_NE(nullptr, Conn(g));
      Advance(1000000LL);
      EXPECT_EQ(nullptr, Conn(g));
   }
   EXPECT_EQ(0, natTCPConnCount);
}


/* A write hook that takes nothing while blocked. */
bool &
Blocked()
{
   static bool blocked;
   return blocked;
}

ssize_t
MaybeBlockedWrite(NatTCPConn *conn, const uint8 *bytes, int len)
{
   if (Blocked()) {
      errno = EAGAIN;
      return -1;
   }
   return NatTCP_WriteSocket(conn, bytes, len);
}


TEST_F(NatTCPTest, FullTableGivesWayToTheNewSynOrRefusesIt)
{
   enum { TIME_WAIT, CLOSING, OPEN };
   struct {
      const char *label;
      int left;
      bool resetOld, refused;
   } cases[] = {
      { "time-wait", TIME_WAIT, false, false },
      { "closing", CLOSING, true, false },
      { "open", OPEN, false, true },
   };
   /* The wire holds all of it at once. */
   int big = 32 << 20;
   ASSERT_EQ(0, setsockopt(fakeDevRecord.fd, SOL_SOCKET, SO_SNDBUFFORCE, &big,
                           sizeof big));
   unsigned port = Listen();
   unsigned sport = 43000;
   natTCPMaxConns = 1;
   for (const auto &k : cases) {
      SCOPED_TRACE(k.label);
      GuestConn g;
      g.sport = sport++;
      g.dport = port;
      Establish(&g);
      if (k.left != OPEN) {
         shutdown(g.server, SHUT_WR);
         ASSERT_EQ(1u, Segments().size());
         if (k.left == CLOSING) {
            Send(g, ACK | FIN, g.snd, g.rcv);
            ASSERT_EQ(NAT_TCPS_CLOSING, Conn(g)->state);
         } else {
            g.rcv++;
            Send(g, ACK, g.snd, g.rcv);
            Send(g, ACK | FIN, g.snd, g.rcv);
            ASSERT_EQ(NAT_TCPS_TIME_WAIT, Conn(g)->state);
         }
      }
      GuestConn h;
      h.sport = sport++;
      h.dport = port;
      std::vector<Tcp> segs = Send(h, SYN, h.snd, 0);
      for (int i = 0; i < 10 && (segs.empty() || segs.back().dport == g.sport);
           i++) {
         std::vector<Tcp> more = Segments(1, 20);
         segs.insert(segs.end(), more.begin(), more.end());
      }
      bool oldReset = false, newOpen = false, newRefused = false;
      for (const Tcp &t : segs) {
         if (t.dport == g.sport) {
            oldReset = oldReset || (t.flags & RST) != 0;
         } else if (t.dport == h.sport) {
            newOpen = newOpen || t.flags == (SYN | ACK);
            newRefused = newRefused || t.flags == (RST | ACK);
         }
      }
      EXPECT_EQ(k.resetOld, oldReset);
      EXPECT_EQ(k.refused, newRefused);
      EXPECT_EQ(!k.refused, newOpen);
      EXPECT_EQ(k.refused, Conn(g) != nullptr);
      if (newOpen) {
         Accept();   /* not left for the next case's Accept */
      }
      NatTCP_FreeAll();
   }
}


TEST_F(NatTCPTest, AdvertisedWindowFollowsUnwrittenBytes)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   NatTCPConn *c = Conn(g);
   c->writeHook = MaybeBlockedWrite;
   Blocked() = true;

   std::vector<Tcp> segs = Send(g, ACK, g.snd, g.rcv, Pattern(1000));
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(64240u - 1000, segs[0].window);
   g.snd += 1000;
   EXPECT_NE(0, NatPoll_GetEvents(&c->poll) & POLLOUT);
   segs = Send(g, ACK, g.snd, g.rcv, Pattern(240, 1000));
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(64240u - 1240, segs[0].window);
   g.snd += 240;

   /* Writable again: the queue drains in order and the reopened window
    * goes to the guest unasked (one that filled it would sit out its
    * persist timer). */
   Blocked() = false;
   segs = Segments(1, 20);
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)ACK, segs[0].flags);
   EXPECT_EQ(g.snd, segs[0].ack);
   EXPECT_EQ(64240u, segs[0].window);
   EXPECT_EQ(0, NatPoll_GetEvents(&c->poll) & POLLOUT);
   EXPECT_EQ(Pattern(1240), ServerRead(g.server, 1240));
   segs = Send(g, ACK, g.snd, g.rcv, Pattern(1));
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(64240u, segs[0].window);
}


/* Large guest segments wait for a blocked host socket in the frames they
 * came in, while the frames read after them come and go: the host gets
 * every byte as the guest sent it, on either kind of device. */
TEST_F(NatTCPTest, LargeSegmentsHeldForASlowHostArriveIntact)
{
   const Bytes scaled = { 0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03, 0x07 };
   unsigned port = Listen();

   for (int vnet = 0; vnet < 2; vnet++) {
      SCOPED_TRACE(vnet ? "virtio-net header" : "plain frames");
      NatPoll_CloseAll();
      fakeDevKnobs.vnetHeader = vnet == 1;
      OpenFake();
      GuestConn g;
      g.dport = port;
      g.synOptions = scaled;
      Establish(&g);
      NatTCPConn *c = Conn(g);
      c->writeHook = MaybeBlockedWrite;
      Blocked() = true;

      /* Sizes about the read buffer's half, a short one between. */
      Bytes sent;
      for (size_t size : { 60000, 40000, 33000, 500, 50000 }) {
         Bytes part = Pattern(size, (unsigned)sent.size() * 7 + 1);
         Send(g, ACK, g.snd, g.rcv, part);
         g.snd += (uint32_t)size;
         sent.insert(sent.end(), part.begin(), part.end());
      }
      EXPECT_TRUE(ServerPending(g.server).empty());
      Blocked() = false;
      Pump(20);
      EXPECT_EQ(sent, ServerRead(g.server, sent.size()));
      NatTCP_FreeAll();
      WireRecvAll();
   }
}


TEST_F(NatTCPTest, ReassemblyInSequenceOrder)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   NatTCPConn *c = Conn(g);
   Bytes data = Pattern(100, 50);
   auto part = [&](size_t a, size_t b) {
      return Bytes(data.begin() + a, data.begin() + b);
   };
   uint32_t base = g.snd;

   /* Two held pieces, one overlapping piece, then the gap: written in
    * order in one pass. */
   Send(g, ACK, base + 60, g.rcv, part(60, 80));
   Send(g, ACK, base + 20, g.rcv, part(20, 40));
   Send(g, ACK, base + 30, g.rcv, part(30, 70));
   EXPECT_EQ(base, c->rcv.nxt);
   EXPECT_TRUE(ServerPending(g.server).empty());
   /* An in-order piece that runs into held bytes. */
   Send(g, ACK, base, g.rcv, part(0, 25));
   EXPECT_EQ(base + 80, c->rcv.nxt);
   EXPECT_EQ(0u, c->rcv.ooo.held);
   EXPECT_EQ(part(0, 80), ServerRead(g.server, 80));

   /* A FIN beyond the receive edge is cut off. */
   uint32_t nxt = c->rcv.nxt;
   c->rcv.edge = nxt + 10;
   Send(g, ACK | FIN, nxt, g.rcv, part(80, 100));
   EXPECT_EQ(nxt + 10, c->rcv.nxt);
   EXPECT_EQ(NAT_TCPS_ESTABLISHED, c->state);
   EXPECT_EQ(part(80, 90), ServerRead(g.server, 10));
   /* Sent again with room, the rest and the FIN are taken. */
   c->rcv.edge = c->rcv.nxt + 64240;
   Send(g, ACK | FIN, nxt, g.rcv, part(80, 100));
   EXPECT_EQ(NAT_TCPS_CLOSE_WAIT, c->state);
   EXPECT_EQ(part(90, 100), ServerRead(g.server, 10));
   uint8_t b;
   EXPECT_EQ(0, read(g.server, &b, 1));
}


/* Many small pieces out of order, rising or falling, cost little each
 * and come out whole once the gap at RCV.NXT is filled. */
TEST_F(NatTCPTest, ManySmallPiecesOutOfOrder)
{
   GuestConn g;
   g.dport = Listen();
   Establish(&g);
   NatTCPConn *c = Conn(g);
   const size_t n = 3000;
   Bytes data = Pattern(n + 1, 7);
   for (bool rising : { true, false }) {
      SCOPED_TRACE(rising ? "rising" : "falling");
      uint32_t base = c->rcv.nxt;
      for (size_t i = 1; i <= n; i++) {
         size_t k = rising ? i : n + 1 - i;
         ASSERT_TRUE(WireSend(FromGuest(TcpPacket(kGuest, g.dst, g.sport,
                                                  g.dport, base + (uint32_t)k,
                                                  g.rcv, ACK, g.window,
                                                  Bytes(1, data[k])))));
         if (i % 50 == 0) {
            Segments(1, 0);
         }
      }
      Segments(1, 0);
      EXPECT_EQ(base, c->rcv.nxt);
      EXPECT_EQ(n, c->rcv.ooo.held);
      Send(g, ACK, base, g.rcv, Bytes(1, data[0]));
      EXPECT_EQ(base + n + 1, c->rcv.nxt);
      EXPECT_EQ(0u, c->rcv.ooo.held);
      EXPECT_EQ(nullptr, c->rcv.ooo.map);
      EXPECT_EQ(data, ServerRead(g.server, n + 1));
   }
   /* A FIN held behind a gap arrives with the data before it. */
   uint32_t base = c->rcv.nxt;
   Send(g, ACK | FIN, base + 4, g.rcv, Pattern(3));
   Send(g, ACK, base + 2, g.rcv, Pattern(2, 2));
   EXPECT_EQ(NAT_TCPS_ESTABLISHED, c->state);
   Send(g, ACK, base, g.rcv, Pattern(2));
   EXPECT_EQ(base + 8, c->rcv.nxt);
   EXPECT_EQ(NAT_TCPS_CLOSE_WAIT, c->state);
   Bytes want = Cat({ Pattern(2), Pattern(2, 2), Pattern(3) });
   EXPECT_EQ(want, ServerRead(g.server, 7));
}


TEST_F(NatTCPTest, ForwardedConnectionFromLoopback)
{
   /* A connected pair on the host's loopback; the daemon takes one end as
    * if accepted from a forwarding listener. */
   int l = Keep(socket(AF_INET, SOCK_STREAM, 0));
   struct sockaddr_in sin;
   socklen_t len = sizeof sin;
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   ASSERT_EQ(0, bind(l, (struct sockaddr *)&sin, sizeof sin));
   listen(l, 1);
   getsockname(l, (struct sockaddr *)&sin, &len);
   int peer = Keep(socket(AF_INET, SOCK_STREAM, 0));
   ASSERT_EQ(0, connect(peer, (struct sockaddr *)&sin, sizeof sin));
   struct sockaddr_in from;
   len = sizeof from;
   int acc = accept(l, (struct sockaddr *)&from, &len);
   ASSERT_GE(acc, 0);

   NatTCPConn *c = NatTCP_CreateIncoming(acc, inet_addr(kGuest), htons(80),
                                         from.sin_addr.s_addr, from.sin_port);
   ASSERT_NE(nullptr, c);
   std::vector<Tcp> segs = Segments(1, 0);
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)SYN, segs[0].flags);
   /* Scaling is offered; without it in the guest's answer, none holds. */
   EXPECT_EQ(Bytes({ 0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03,
                     NAT_TCP_WSCALE }),
             segs[0].options);
   EXPECT_EQ(64240u, segs[0].window);
   EXPECT_EQ(Ip("10.254.254.1"), segs[0].ip.src);   /* not 127.0.0.1 */
   EXPECT_EQ(80u, segs[0].dport);
   EXPECT_EQ(NAT_TCPS_SYN_SENT, c->state);

   GuestConn g;
   g.dst = "10.254.254.1";
   g.sport = 80;
   g.dport = ntohs(from.sin_port);
   g.rcv = segs[0].seq + 1;
   segs = Send(g, SYN | ACK, 9000, g.rcv);
   g.snd = 9001;
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)ACK, segs[0].flags);
   EXPECT_EQ(9001u, segs[0].ack);
   EXPECT_EQ(64240u, segs[0].window);
   EXPECT_EQ(NAT_TCPS_ESTABLISHED, c->state);

   ASSERT_EQ(3, write(peer, "abc", 3));
   segs = Segments();
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ(Bytes({ 'a', 'b', 'c' }), segs[0].payload);
}


TEST_F(NatTCPTest, IcmpErrorReachesTheGuestAsAboutItsSyn)
{
   GuestConn g;
   g.dport = Listen();
   ASSERT_TRUE(WireSend(FromGuest(TcpPacket(kGuest, kServer, g.sport, g.dport,
                                            0xA1B2C3D4, 0, SYN, 1000, Bytes(),
                                            0, 0x7777))));
   Segments(3, 20);
   NatTCPConn *c = Conn(g);
   ASSERT_NE(nullptr, c);

   /* The error as the host would get it about its own segment. */
   Bytes quoted = TcpPacket(kServer, kServer, ntohs(c->localPort), g.dport,
                            0x11111111, 0, SYN, 1000, Bytes(), 0, 0x2222);
   quoted.resize(28);
   Bytes icmp = Icmp(3, 3, 0, 0, quoted);
   IpSpec outer;
   outer.src = "198.51.100.9";
   outer.dst = kServer;
   Bytes ip = Ipv4(outer, icmp);
   SkBuff *skb = IpSkb(ip);
   NatIPHdr *q = (NatIPHdr *)(skb->data + 8);
   uint8 *t = (uint8 *)q + 20;
   EXPECT_NE(0, NatTCP_ForwardIcmpError(skb, q, t, t + 2, t + 4));
   SkBuff_Free(skb);

   std::vector<Frame> frames = IpFrames(WireRecvAll());
   ASSERT_EQ(1u, frames.size());
   const Frame &f = frames[0];
   EXPECT_EQ(1u, f.proto);
   EXPECT_EQ(Ip("198.51.100.9"), f.src);
   EXPECT_EQ(Ip(kGuest), f.dst);
   Bytes m = f.payload();
   EXPECT_EQ(0u, Checksum(m));
   Bytes qip(m.begin() + 8, m.begin() + 28);
   EXPECT_EQ(0u, Checksum(qip));
   EXPECT_EQ(0x7777u, Get16(qip, 4));
   EXPECT_EQ(Ip(kGuest), Bytes(qip.begin() + 12, qip.begin() + 16));
   EXPECT_EQ(g.sport, Get16(m, 28));
   EXPECT_EQ(g.dport, Get16(m, 30));
   EXPECT_EQ(0xA1B2C3D4u, Get32(m, 32));

   /* Nothing matches: nothing is sent. */
   skb = IpSkb(ip);
   q = (NatIPHdr *)(skb->data + 8);
   t = (uint8 *)q + 20;
   t[0] ^= 0x55;
   EXPECT_EQ(0, NatTCP_ForwardIcmpError(skb, q, t, t + 2, t + 4));
   SkBuff_Free(skb);
   EXPECT_TRUE(WireRecvAll().empty());
}


TEST_F(NatTCPTest, PrivilegedSourcePortsCountDown)
{
   natPrivTCPAutodetect = TRUE;
   GuestConn g;
   g.dst = kSilent;    /* never connected: the ports are free again */
   g.dport = 80;
   unsigned expected[] = { 1023, 1022 };
   for (unsigned i = 0; i < 2; i++) {
      g.sport = 1000 + i;
      Send(g, SYN, 100, 0);
      ASSERT_NE(nullptr, Conn(g));
      struct sockaddr_in sin;
      NatSock_GetName(Conn(g)->poll.fd, &sin);
      EXPECT_EQ(expected[i], ntohs(sin.sin_port));
   }
   /* After 256 the next is 1023. */
   NatTCP_FreeAll();
   natTCPPrivPort = 257;
   unsigned wrapped[] = { 256, 1023 };
   for (unsigned i = 0; i < 2; i++) {
      g.sport = 1010 + i;
      Send(g, SYN, 100, 0);
      ASSERT_NE(nullptr, Conn(g));
      struct sockaddr_in sin;
      NatSock_GetName(Conn(g)->poll.fd, &sin);
      EXPECT_EQ(wrapped[i], ntohs(sin.sin_port));
   }
}



TEST(NatTCPWindowScaleOption, Parsing)
{
   const Bytes mss = { 0x02, 0x04, 0x05, 0xB4 };
   struct {
      const char *label;
      Bytes opts;
      int shift;
   } cases[] = {
      { "none", {}, -1 },
      { "MSS only", mss, -1 },
      { "MSS, no-op, scale 7", Cat({ mss, { 1, 3, 3, 7 } }), 7 },
      { "scale 0", { 3, 3, 0 }, 0 },
      { "scale 14", { 3, 3, 14 }, 14 },
      { "scale 15 counts as 14", { 3, 3, 15 }, 14 },
      { "scale 255 counts as 14", { 3, 3, 255 }, 14 },
      { "after SACK and timestamps",
        Cat({ mss, { 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 3, 9 } }), 9 },
      { "behind the end of the list", { 0, 3, 3, 7 }, -1 },
      { "length 4 is not the option", { 3, 4, 7, 0 }, -1 },
      { "a zero length stops the walk", { 8, 0, 3, 3, 7 }, -1 },
      { "a length of one stops the walk", { 8, 1, 3, 3, 7 }, -1 },
      { "a length past the end", { 2, 8, 5, 0xB4, 3, 3, 7 }, -1 },
      { "cut after its kind", { 1, 1, 3 }, -1 },
      { "cut after its length", { 1, 3, 3 }, -1 },
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.label);
      /* A copy of its own, so reading past the end is caught. */
      std::vector<uint8_t> v(k.opts.begin(), k.opts.end());
      EXPECT_EQ(k.shift, NatTCP_ParseWindowScale(v.data(),
                                                 (unsigned)v.size()));
   }
}


TEST(NatTCPWindowScaleOption, WindowsAtTheEdges)
{
   struct {
      uint32_t wnd;
      int shift;
      bool syn;
      unsigned field;
   } ours[] = {
      { 0, 0, false, 0 },
      { 64240, 0, false, 64240 },
      { 65535, 0, false, 65535 },
      { 65536, 0, false, 65535 },
      { NAT_TCP_WINDOW_SCALED, NAT_TCP_WSCALE, false,
        NAT_TCP_WINDOW_SCALED >> NAT_TCP_WSCALE },
      { 65535u << 3, 3, false, 65535 },
      { (65535u << 3) + 7, 3, false, 65535 },
      { (65536u << 3), 3, false, 65535 },
      { 15, 3, false, 1 },            /* rounded down, never up */
      { 7, 3, false, 0 },
      { 0xFFFFFFFFu, 14, false, 65535 },
      { NAT_TCP_WINDOW_SCALED, NAT_TCP_WSCALE, true, 65535 },  /* SYN */
      { 1000, NAT_TCP_WSCALE, true, 1000 },
   };
   for (const auto &k : ours) {
      SCOPED_TRACE(testing::Message() << k.wnd << " >> " << k.shift
                                      << (k.syn ? " SYN" : ""));
      EXPECT_EQ(k.field, NatTCP_WindowField(k.wnd, k.shift, k.syn));
   }
   struct {
      unsigned field;
      int shift;
      bool syn;
      uint32_t wnd;
   } theirs[] = {
      { 0, 14, false, 0 },
      { 1, 14, false, 16384 },
      { 65535, 14, false, 1073725440u },
      { 65535, 0, false, 65535 },
      { 100, 7, false, 12800 },
      { 100, 7, true, 100 },          /* SYN */
      { 65535, 14, true, 65535 },
   };
   for (const auto &k : theirs) {
      SCOPED_TRACE(testing::Message() << k.field << " << " << k.shift
                                      << (k.syn ? " SYN" : ""));
      EXPECT_EQ(k.wnd, NatTCP_PeerWindow((uint16_t)k.field, k.shift, k.syn));
   }
}


/* Bytes that reach the guest in one go (acknowledged by nobody). */
size_t
PayloadBytes(const std::vector<Tcp> &segs)
{
   size_t n = 0;
   for (const Tcp &t : segs) {
      n += t.payload.size();
   }
   return n;
}


/* The SYN+ACK as sent (data offset, flags, window, urgent pointer and
 * options, past the random sequence number), then the windows both ways
 * once established. */
TEST_F(NatTCPTest, SynAckOffersScalingOnlyToAGuestThatAsks)
{
   const Bytes mssOnly = { 0x02, 0x04, 0x05, 0xB4 };
   const Bytes scaled = { 0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03,
                          NAT_TCP_WSCALE };
   struct {
      const char *label;
      Bytes guestOptions;
      Bytes head;           /* TCP header bytes 12-15 */
      Bytes options;
      unsigned guestField;  /* the guest's window field after the SYN */
      size_t guestBytes;    /* what that lets through */
      unsigned ourField;    /* our window with 1000 bytes unwritten */
   } cases[] = {
      { "no option", mssOnly, { 0x60, 0x12, 0xFA, 0xF0 }, mssOnly, 100, 100,
        64240 - 1000 },
      { "scale 7", { 0x02, 0x04, 0x05, 0xB4, 0x01, 0x03, 0x03, 0x07 },
        { 0x70, 0x12, 0xFF, 0xFF }, scaled, 100, 12800,
        (NAT_TCP_WINDOW_SCALED - 1000) >> NAT_TCP_WSCALE },
      { "scale 15 counts as 14", { 0x03, 0x03, 0x0F },
        { 0x70, 0x12, 0xFF, 0xFF }, scaled, 1, 16384,
        (NAT_TCP_WINDOW_SCALED - 1000) >> NAT_TCP_WSCALE },
      { "malformed before the option", { 0x08, 0x00, 0x03, 0x03, 0x07 },
        { 0x60, 0x12, 0xFA, 0xF0 }, mssOnly, 100, 100, 64240 - 1000 },
   };
   unsigned sport = 41000;
   for (const auto &k : cases) {
      SCOPED_TRACE(k.label);
      GuestConn g;
      g.sport = sport++;
      g.dport = Listen();
      g.synOptions = k.guestOptions;
      /* The SYN's own window is never scaled: the guest's field, as it
       * is, bounds nothing once the handshake's ACK brings another. */
      g.window = k.guestField;
      std::vector<Tcp> segs = Send(g, SYN, g.snd, 0);
      for (int i = 0; i < 10 && segs.empty(); i++) {
         segs = Segments(1, 20);
      }
      ASSERT_EQ(1u, segs.size());
      const Tcp &sa = segs[0];
      Bytes raw = sa.ip.payload();
      ASSERT_EQ(20u + k.options.size(), raw.size());
      EXPECT_EQ(k.head, Bytes(raw.begin() + 12, raw.begin() + 16));
      EXPECT_EQ(Bytes({ 0, 0 }), Bytes(raw.begin() + 18, raw.begin() + 20));
      EXPECT_EQ(k.options, Bytes(raw.begin() + 20, raw.end()));
      g.snd++;
      g.rcv = sa.seq + 1;
      EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());
      g.server = Accept();
      ASSERT_GE(g.server, 0);

      /* Host to guest: as much as the guest's scaled window allows. */
      Bytes data = Pattern(20000, 3);
      ASSERT_EQ((ssize_t)data.size(), write(g.server, data.data(), data.size()));
      size_t got = 0;
      for (int i = 0; i < 20 && got < k.guestBytes; i++) {
         got += PayloadBytes(Segments(1, 20));
      }
      got += PayloadBytes(Segments(2, 0));
      EXPECT_EQ(k.guestBytes, got);

      /* Guest to host: our window, scaled by our shift. */
      NatTCPConn *c = Conn(g);
      c->writeHook = MaybeBlockedWrite;
      Blocked() = true;
      segs = Send(g, ACK, g.snd, g.rcv, Pattern(1000));
      ASSERT_FALSE(segs.empty());
      EXPECT_EQ(k.ourField, segs.back().window);
      Blocked() = false;
      NatTCP_Abort(c);
      Pump(0);
      WireRecvAll();
   }
}


/* A forward's SYN offers scaling; it holds only when the guest's SYN+ACK
 * carries the option, whose own window is taken as it is. */
TEST_F(NatTCPTest, ForwardScalesWhenTheGuestAnswersWithTheOption)
{
   int l = Keep(socket(AF_INET, SOCK_STREAM, 0));
   struct sockaddr_in sin;
   socklen_t len = sizeof sin;
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   ASSERT_EQ(0, bind(l, (struct sockaddr *)&sin, sizeof sin));
   listen(l, 1);
   getsockname(l, (struct sockaddr *)&sin, &len);
   int peer = Keep(socket(AF_INET, SOCK_STREAM, 0));
   ASSERT_EQ(0, connect(peer, (struct sockaddr *)&sin, sizeof sin));
   struct sockaddr_in from;
   len = sizeof from;
   int acc = accept(l, (struct sockaddr *)&from, &len);
   ASSERT_GE(acc, 0);

   NatTCPConn *c = NatTCP_CreateIncoming(acc, inet_addr(kGuest), htons(80),
                                         from.sin_addr.s_addr, from.sin_port);
   ASSERT_NE(nullptr, c);
   std::vector<Tcp> segs = Segments(1, 0);
   ASSERT_EQ(1u, segs.size());
   GuestConn g;
   g.dst = "10.254.254.1";
   g.sport = 80;
   g.dport = ntohs(from.sin_port);
   g.rcv = segs[0].seq + 1;
   g.synOptions = { 0x01, 0x03, 0x03, 0x07 };
   g.window = 100;
   segs = Send(g, SYN | ACK, 9000, g.rcv);
   g.snd = 9001;
   ASSERT_EQ(1u, segs.size());
   EXPECT_EQ((unsigned)ACK, segs[0].flags);
   EXPECT_EQ((unsigned)(NAT_TCP_WINDOW_SCALED >> NAT_TCP_WSCALE),
             segs[0].window);

   /* The SYN+ACK's 100 bytes, not 100 << 7. */
   Bytes data = Pattern(20000, 5);
   ASSERT_EQ((ssize_t)data.size(), write(peer, data.data(), data.size()));
   size_t got = 0;
   for (int i = 0; i < 20 && got < 100; i++) {
      got += PayloadBytes(Segments(1, 20));
   }
   got += PayloadBytes(Segments(2, 0));
   EXPECT_EQ(100u, got);
   g.rcv += 100;
   /* The next ACK's field is scaled: 100 << 7 from there. */
   segs = Send(g, ACK, g.snd, g.rcv);
   got = PayloadBytes(segs);
   for (int i = 0; i < 20 && got < 12800; i++) {
      got += PayloadBytes(Segments(1, 20));
   }
   got += PayloadBytes(Segments(2, 0));
   EXPECT_EQ(12800u, got);
}


/* A guest that keeps more than half its scaled window waiting gets it
 * doubled, up to the grown window, while the pool has four bytes for
 * each byte added; the pool has it all back once the connection ends. */
TEST_F(NatTCPTest, WindowThatHoldsTheGuestBackGrowsWhileThePoolLasts)
{
   const int64 step = 4LL * NAT_TCP_WINDOW_SCALED;   /* 256 KiB more */
   struct {
      const char *label;
      int64 pool;
      uint32_t windows[3];   /* after each full window written */
   } cases[] = {
      { "whole pool", NAT_TCP_GROW_POOL,
        { 2 * NAT_TCP_WINDOW_SCALED, NAT_TCP_WINDOW_GROWN,
          NAT_TCP_WINDOW_GROWN } },
      { "one step", step,
        { 2 * NAT_TCP_WINDOW_SCALED, 2 * NAT_TCP_WINDOW_SCALED,
          2 * NAT_TCP_WINDOW_SCALED } },
      { "empty", step - 1,
        { NAT_TCP_WINDOW_SCALED, NAT_TCP_WINDOW_SCALED,
          NAT_TCP_WINDOW_SCALED } },
   };
   unsigned port = Listen();
   unsigned sport = 42000;
   for (const auto &k : cases) {
      SCOPED_TRACE(k.label);
      natTCPGrowPool = k.pool;
      GuestConn g = EstablishScaled(sport++, port);
      ASSERT_FALSE(HasFatalFailure());
      NatTCPConn *c = Conn(g);
      c->writeHook = MaybeBlockedWrite;
      uint32_t wnd = NAT_TCP_WINDOW_SCALED;
      for (uint32_t expected : k.windows) {
         /* Just over half the window, while the host side is blocked. */
         Blocked() = true;
         Bytes sent;
         while (sent.size() * 2 <= wnd) {
            Bytes part = Pattern(60000, (unsigned)sent.size());
            Send(g, ACK, g.snd, g.rcv, part);
            g.snd += (uint32_t)part.size();
            sent.insert(sent.end(), part.begin(), part.end());
         }
         Blocked() = false;
         Pump(20);
         EXPECT_EQ(sent, ServerRead(g.server, sent.size()));
         std::vector<Tcp> segs = Send(g, ACK, g.snd, g.rcv, Pattern(1));
         g.snd++;
         ASSERT_FALSE(segs.empty());
         EXPECT_EQ(expected >> NAT_TCP_WSCALE, segs.back().window);
         EXPECT_EQ(Pattern(1), ServerRead(g.server, 1));
         wnd = expected;
      }
      NatTCP_Abort(c);
      Pump(0);
      WireRecvAll();
      EXPECT_EQ(k.pool, natTCPGrowPool);
   }
}


/* A guest whose window is larger than the send ring gets the ring grown
 * to the grown window while the pool lasts: that much goes out before
 * the guest acknowledges anything. */
TEST_F(NatTCPTest, RingGrowsForAGuestWithTheLargerWindowWhileThePoolLasts)
{
   struct {
      const char *label;
      int64 pool;
      size_t inFlight;
   } cases[] = {
      { "whole pool", NAT_TCP_GROW_POOL, NAT_TCP_WINDOW_GROWN - 1 },
      { "one step", NAT_TCP_WINDOW_SCALED, 2 * NAT_TCP_WINDOW_SCALED - 1 },
      { "empty", NAT_TCP_WINDOW_SCALED - 1, NAT_TCP_WINDOW_SCALED - 1 },
   };
   /* The wire holds all of it at once. */
   int big = 32 << 20;
   ASSERT_EQ(0, setsockopt(fakeDevRecord.fd, SOL_SOCKET, SO_SNDBUFFORCE, &big,
                           sizeof big));
   unsigned port = Listen();
   unsigned sport = 43000;
   for (const auto &k : cases) {
      SCOPED_TRACE(k.label);
      natTCPGrowPool = k.pool;
      GuestConn g = EstablishScaled(sport++, port);
      ASSERT_FALSE(HasFatalFailure());
      /* 8 MiB from the handshake's ACK on. */
      EXPECT_TRUE(Send(g, ACK, g.snd, g.rcv).empty());
      ASSERT_EQ(0, fcntl(g.server, F_SETFL, O_NONBLOCK));
      Bytes data = Pattern(NAT_TCP_WINDOW_GROWN + 65536, 9);
      size_t written = 0, got = 0;
      for (int i = 0; i < 500 && got < k.inFlight; i++) {
         ssize_t n = write(g.server, data.data() + written,
                           data.size() - written);
         if (n > 0) {
            written += (size_t)n;
         }
         got += PayloadBytes(Segments(1, 2));
      }
      got += PayloadBytes(Segments(2, 20));
      EXPECT_EQ(k.inFlight, got);
      NatTCP_Abort(Conn(g));
      Pump(0);
      WireRecvAll();
      EXPECT_EQ(k.pool, natTCPGrowPool);
   }
}

}  // namespace
