/* natICMP_test.cpp --
 *    ICMP through the socket-pair device: the gateway's echo replies, the
 *    echo NAT (a stand-in for the raw socket's sendto, then real sockets
 *    on the loopback address), translation of errors from the outside,
 *    errors toward guests with their rules, and the raw socket itself.
 */
#include <netinet/in.h>
#include <linux/icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "natIPFixture.h"

using namespace nattest;

namespace {

/* What the echo NAT handed to sendto. */
struct SentOut {
   Bytes msg;
   Bytes to;
};

std::vector<SentOut> &
SentLog()
{
   static std::vector<SentOut> log;
   return log;
}

int &
SendErrno()
{
   static int err;
   return err;
}

ssize_t
RecordSendTo(int fd, const void *buf, size_t len, int flags,
             const struct sockaddr *to, socklen_t toLen)
{
   (void)fd;
   (void)flags;
   const struct sockaddr_in *sin = (const struct sockaddr_in *)to;
   const uint8 *p = (const uint8 *)buf;

   if (toLen != sizeof *sin || sin->sin_family != AF_INET) {
      errno = EINVAL;
      return -1;
   }
   SentLog().push_back({ Bytes(p, p + len),
                         Bytes((const uint8 *)&sin->sin_addr,
                               (const uint8 *)&sin->sin_addr + 4) });
   if (SendErrno() != 0) {
      errno = SendErrno();
      return -1;
   }
   return (ssize_t)len;
}


class NatICMPTest : public NatIPFixture {
protected:
   void SetUp() override
   {
      NatIPFixture::SetUp();
      stand_.poll.fd = -1;
      SentLog().clear();
      SendErrno() = 0;
   }

   void TearDown() override
   {
      if (natRawIcmpSocket == &stand_) {
         natRawIcmpSocket = NULL;
      }
      if (stand_.poll.fd >= 0) {
         close(stand_.poll.fd);
      }
      NatIPFixture::TearDown();
   }

   /* A raw socket whose sendto the test records; its descriptor is a UDP
    * socket, so IP_TTL can be read back. */
   void StandInSocket()
   {
      NatPoll_InitObject(&stand_.poll, NULL, NULL);
      stand_.poll.fd = socket(AF_INET, SOCK_DGRAM, 0);
      ASSERT_GE(stand_.poll.fd, 0);
      stand_.ttl = -1;
      natRawIcmpSocket = &stand_;
      natICMPSendTo = RecordSendTo;
   }

   int SocketTTL()
   {
      int ttl = 0;
      socklen_t len = sizeof ttl;
      getsockopt(stand_.poll.fd, IPPROTO_IP, IP_TTL, &ttl, &len);
      return ttl;
   }

   /* One packet as the raw socket delivers it; the frames it caused. */
   std::vector<Frame> FromOutside(const Bytes &ip)
   {
      SkBuff *skb = SkBuff_Alloc(NAT_IP_RESERVE + (unsigned)ip.size());
      SkBuff_Reserve(skb, NAT_IP_RESERVE);
      memcpy(SkBuff_Put(skb, (unsigned)ip.size()), ip.data(), ip.size());
      NatICMP_InputRaw(skb);
      SkBuff_Free(skb);
      return IpFrames(WireRecvAll());
   }

   static Bytes Outside(const char *src, const Bytes &icmp,
                        const char *dst = "198.51.100.1")
   {
      IpSpec s;
      s.src = src;
      s.dst = dst;
      return Ipv4(s, icmp);
   }

   NatRawIcmpSocket stand_ = {};
};


TEST_F(NatICMPTest, GatewayAnswersEchoRequests)
{
   natIPIdent = 0x1FFF;
   Deliver(FromGuest(Ipv4(IpSpec(), Icmp(8, 0, 0x1234, 1, Bytes{ 'h', 'e', 'l', 'l', 'o' }))));
   std::vector<Bytes> out = WireRecvAll();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ("02 4e 57 01 02 03 02 4e 57 11 22 33 08 00 "
             "45 00 00 21 20 00 00 00 80 01 08 dc 0a fe fe 01 0a fe fe 02 "
             "00 00 a9 f8 12 34 00 01 68 65 6c 6c 6f", Hex(out[0]));

   /* Broadcast pings are answered by the gateway address. */
   for (const char *dst : { "10.254.254.255", "255.255.255.255", "10.254.254.0" }) {
      std::vector<Frame> f = Exchange(Ping(dst, 9, Pattern(40)), bcast);
      ASSERT_EQ(1u, f.size()) << dst;
      EXPECT_EQ(Ip("10.254.254.1"), f[0].src);
      EXPECT_EQ(Ip("10.254.254.2"), f[0].dst);
      EXPECT_EQ(Icmp(0, 0, 9, 1, Pattern(40)), f[0].payload());
   }

   /* Other messages from guests are not answered, nor sent on. */
   StandInSocket();
   for (unsigned type : { 0u, 3u, 11u, 13u, 15u, 17u }) {
      IpSpec s;
      s.dst = "10.254.254.1";
      EXPECT_EQ(0u, Exchange(Ipv4(s, Icmp(type, 0, 1, 1, Pattern(20)))).size()) << type;
      s.dst = "198.51.100.2";
      EXPECT_EQ(0u, Exchange(Ipv4(s, Icmp(type, 0, 1, 1, Pattern(20)))).size()) << type;
   }
   EXPECT_EQ(0u, SentLog().size());
   EXPECT_EQ(0, natEchoCount);
}


TEST_F(NatICMPTest, EchoToTheOutsideAndItsReplies)
{
   const Bytes request = Icmp(8, 0, 0x4444, 7, Pattern(56));
   const Bytes reply = Icmp(0, 0, 0x4444, 7, Pattern(56));
   IpSpec s;
   s.dst = "198.51.100.2";
   s.ttl = 64;

   /* Without the raw socket the request goes nowhere. */
   EXPECT_EQ(0u, Exchange(Ipv4(s, request)).size());
   EXPECT_EQ(0, natEchoCount);

   StandInSocket();
   EXPECT_EQ(0u, Exchange(Ipv4(s, request)).size());
   ASSERT_EQ(1u, SentLog().size());
   EXPECT_EQ(request, SentLog()[0].msg);
   EXPECT_EQ(Ip("198.51.100.2"), SentLog()[0].to);
   EXPECT_EQ(63, SocketTTL());
   EXPECT_EQ(63, stand_.ttl);
   EXPECT_EQ(1, natEchoCount);

   /* Each reply within 20 seconds reaches the guest unchanged. */
   const int64 start = NatTimer_Now.sec;
   for (int64 at : { (int64)0, (int64)0, (int64)19 }) {
      AdvanceTo(start + at);
      std::vector<Frame> f = FromOutside(Outside("198.51.100.2", reply));
      ASSERT_EQ(1u, f.size()) << at;
      EXPECT_EQ(Ip("198.51.100.2"), f[0].src);
      EXPECT_EQ(Ip("10.254.254.2"), f[0].dst);
      EXPECT_EQ(guest, f[0].dstMac);
      EXPECT_EQ(reply, f[0].payload());
   }
   /* A reply from another host, or with another sequence, is not ours. */
   EXPECT_EQ(0u, FromOutside(Outside("198.51.100.3", reply)).size());
   EXPECT_EQ(0u, FromOutside(Outside("198.51.100.2",
                                     Icmp(0, 0, 0x4444, 8, Pattern(56)))).size());
   AdvanceTo(start + 20);
   EXPECT_EQ(0, natEchoCount);
   EXPECT_EQ(0u, FromOutside(Outside("198.51.100.2", reply)).size());

   /* A request that leaves with another TTL changes the socket's. */
   s.ttl = 9;
   Exchange(Ipv4(s, request));
   EXPECT_EQ(8, SocketTTL());
}


TEST_F(NatICMPTest, TwoGuestsWithTheSameEchoTheOlderGetsTheReply)
{
   const Bytes other = Mac("02:4e:57:0a:0b:0c");
   const Bytes request = Icmp(8, 0, 1, 1, Pattern(8));
   const int64 start = NatTimer_Now.sec;

   StandInSocket();
   NatARP_Set(inet_addr("10.254.254.3"), other.data());
   IpSpec s;
   s.dst = "198.51.100.2";
   Exchange(Ipv4(s, request));
   AdvanceTo(start + 5);
   s.src = "10.254.254.3";
   Deliver(Eth(nat, other, 0x0800, Ipv4(s, request)));
   EXPECT_EQ(2, natEchoCount);

   std::vector<Frame> f = FromOutside(Outside("198.51.100.2", Icmp(0, 0, 1, 1, Pattern(8))));
   ASSERT_EQ(1u, f.size());
   EXPECT_EQ(Ip("10.254.254.2"), f[0].dst);
   AdvanceTo(start + 20);
   f = FromOutside(Outside("198.51.100.2", Icmp(0, 0, 1, 1, Pattern(8))));
   ASSERT_EQ(1u, f.size());
   EXPECT_EQ(Ip("10.254.254.3"), f[0].dst);
   EXPECT_EQ(other, f[0].dstMac);
}


TEST_F(NatICMPTest, EchoEntriesAreCappedAndReused)
{
   uint32 guestAddr = inet_addr(guestIP);
   uint32 outside = inet_addr("198.51.100.2");

   NatEchoEntry *first = NatICMP_CreateEcho(guestAddr, outside, 1, 0);
   EXPECT_EQ(first, NatICMP_CreateEcho(guestAddr, outside, 1, 0));
   for (unsigned seq = 1; seq <= NAT_ICMP_MAX_ECHOES; seq++) {
      ASSERT_NE(nullptr, NatICMP_CreateEcho(guestAddr, outside, 1, htons((uint16)seq)));
   }
   EXPECT_EQ(NAT_ICMP_MAX_ECHOES, natEchoCount);
   EXPECT_EQ(nullptr, NatICMP_FindEcho(outside, 1, 0));
   EXPECT_NE(nullptr, NatICMP_FindEcho(outside, 1, htons(1)));
   EXPECT_NE(nullptr, NatICMP_FindEcho(outside, 1, htons(NAT_ICMP_MAX_ECHOES)));
}


TEST_F(NatICMPTest, SendFailuresBecomeUnreachables)
{
   StandInSocket();
   struct Case {
      int err;
      int code;     /* -1: nothing sent */
   } cases[] = {
      { ENETUNREACH, 0 }, { EHOSTUNREACH, 1 }, { ECONNREFUSED, 3 },
      { ETIMEDOUT, -1 }, { EPERM, -1 },
   };
   IpSpec s;
   s.dst = "203.0.113.5";
   s.id = 0x3131;
   const Bytes packet = Ipv4(s, Icmp(8, 0, 5, 5, Pattern(1000)));

   for (const Case &c : cases) {
      SendErrno() = c.err;
      std::vector<Frame> f = Exchange(packet);
      if (c.code < 0) {
         EXPECT_EQ(0u, f.size()) << c.err;
         continue;
      }
      ASSERT_EQ(1u, f.size()) << c.err;
      EXPECT_EQ(Ip("10.254.254.1"), f[0].src);
      EXPECT_EQ(Ip("10.254.254.2"), f[0].dst);
      /* The quote: the packet as it arrived, cut at 536 bytes. */
      EXPECT_EQ(Icmp(3, c.code, 0, 0, Bytes(packet.begin(), packet.begin() + 536)),
                f[0].payload()) << c.err;
   }
}


TEST(NatICMPErrnoTest, MapsErrnoToUnreachableCodes)
{
   struct Case {
      int err;
      unsigned mtu;
      int code;        /* -1: no mapping */
      uint32 word;
   } cases[] = {
      { ENETUNREACH, 0, 0, 0 }, { EHOSTUNREACH, 0, 1, 0 }, { ENOPROTOOPT, 0, 2, 0 },
      { ECONNREFUSED, 0, 3, 0 }, { EMSGSIZE, 0, 4, 0 }, { EMSGSIZE, 1400, 4, 1400 },
      { EOPNOTSUPP, 0, 5, 0 }, { ENETDOWN, 0, 6, 0 }, { EHOSTDOWN, 0, 7, 0 },
      { ENONET, 0, 8, 0 }, { ECONNREFUSED, 1400, 3, 0 }, { ETIMEDOUT, 0, -1, 0 },
      { 0, 0, -1, 0 },
   };

   for (const Case &c : cases) {
      uint8 type = 99, code = 99;
      uint32 word = 99;
      int rc = NatICMP_ErrnoToUnreach(&type, &code, &word, c.err, c.mtu);
      if (c.code < 0) {
         EXPECT_EQ(EINVAL, rc) << c.err;
         continue;
      }
      EXPECT_EQ(0, rc) << c.err;
      EXPECT_EQ(3, type);
      EXPECT_EQ(c.code, code) << c.err;
      EXPECT_EQ(c.word, word) << c.err;
   }
}


TEST_F(NatICMPTest, ErrorsAreNotSentAboutWhatMustNotBeAnswered)
{
   struct Case {
      const char *label;
      unsigned pktType;
      const char *src;
      const char *dst;
      unsigned frag;
      Bytes payload;
      bool sent;
   } cases[] = {
      { "unicast", SKB_PKT_HOST, "10.254.254.2", "198.51.100.2", 0, Pattern(20), true },
      { "first fragment", SKB_PKT_HOST, "10.254.254.2", "198.51.100.2", 0x2000,
        Pattern(20), true },
      { "later fragment", SKB_PKT_HOST, "10.254.254.2", "198.51.100.2", 0x2001,
        Pattern(20), false },
      { "broadcast frame", SKB_PKT_BROADCAST, "10.254.254.2", "198.51.100.2", 0,
        Pattern(20), false },
      { "multicast frame", SKB_PKT_MULTICAST, "10.254.254.2", "198.51.100.2", 0,
        Pattern(20), false },
      { "multicast group", SKB_PKT_HOST, "10.254.254.2", "224.0.0.9", 0, Pattern(20),
        false },
      { "from 0/8", SKB_PKT_HOST, "0.1.2.3", "198.51.100.2", 0, Pattern(20), false },
      { "from 127/8", SKB_PKT_HOST, "127.0.0.5", "198.51.100.2", 0, Pattern(20), false },
      { "from 224/3", SKB_PKT_HOST, "230.1.1.1", "198.51.100.2", 0, Pattern(20), false },
      { "from 240/4", SKB_PKT_HOST, "250.1.1.1", "198.51.100.2", 0, Pattern(20), false },
   };
   auto send = [](const Bytes &ip, unsigned pktType, uint8 type, uint8 code,
                  uint32 word) {
      SkBuff *skb = SkBuff_Alloc(64 + (unsigned)ip.size());
      SkBuff_Reserve(skb, 64);
      memcpy(SkBuff_Put(skb, (unsigned)ip.size()), ip.data(), ip.size());
      skb->networkHeader = skb->data;
      skb->pktType = pktType;
      SkBuff_Pull(skb, 20);
      int rc = NatICMP_SendError(skb, type, code, word);
      SkBuff_Free(skb);
      return rc;
   };

   for (const Case &c : cases) {
      IpSpec s;
      s.src = c.src;
      s.dst = c.dst;
      s.proto = 17;
      s.frag = c.frag;
      Bytes ip = Ipv4(s, c.payload);
      int rc = send(ip, c.pktType, 3, 1, 0);
      std::vector<Frame> f = IpFrames(WireRecvAll());
      EXPECT_EQ(c.sent ? 1u : 0u, f.size()) << c.label;
      EXPECT_EQ(c.sent, rc >= 0) << c.label;
   }

   /* ICMP errors are never answered with errors; other ICMP is. */
   for (unsigned type : { 3u, 4u, 5u, 11u, 12u, 0u, 8u, 13u }) {
      IpSpec s;
      s.dst = "198.51.100.2";
      send(Ipv4(s, Icmp(type, 0, 0, 0, Pattern(28))), SKB_PKT_HOST, 11, 0, 0);
      bool error = type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
      EXPECT_EQ(error ? 0u : 1u, WireRecvAll().size()) << type;
   }

   /* The second word goes out big-endian. */
   IpSpec s;
   s.dst = "198.51.100.2";
   s.proto = 17;
   Bytes ip = Ipv4(s, Pattern(8));
   send(ip, SKB_PKT_HOST, 3, 4, 0x0578);
   std::vector<Frame> f = IpFrames(WireRecvAll());
   ASSERT_EQ(1u, f.size());
   EXPECT_EQ(Icmp(3, 4, 0, 0x0578, ip), f[0].payload());
}


TEST_F(NatICMPTest, RawPacketsAreCheckedBeforeTranslation)
{
   StandInSocket();
   NatICMP_CreateEcho(inet_addr(guestIP), inet_addr("198.51.100.2"), htons(1),
                      htons(1));
   const Bytes good = Outside("198.51.100.2", Icmp(0, 0, 1, 1, Pattern(8)));
   auto fix = [](Bytes &p) {
      Set16(p, 10, 0);
      Set16(p, 10, Checksum(Bytes(p.begin(), p.begin() + 20)));
   };
   struct Case {
      const char *label;
      bool forwarded;
      std::function<void(Bytes &)> mangle;
   };
   std::vector<Case> cases = {
      { "valid", true, [](Bytes &) {} },
      { "trailing bytes", true, [](Bytes &p) { p.insert(p.end(), 6, 0xAB); } },
      { "19 bytes", false, [](Bytes &p) { p.resize(19); } },
      { "version 5", false, [&](Bytes &p) { p[0] = 0x55; fix(p); } },
      { "IHL 4", false, [&](Bytes &p) { p[0] = 0x44; fix(p); } },
      { "IHL past the end", false, [&](Bytes &p) { p[0] = 0x4F; fix(p); } },
      { "bad header checksum", false, [](Bytes &p) { p[11] ^= 0x10; } },
      { "total length past the bytes", false,
        [&](Bytes &p) { Set16(p, 2, 100); fix(p); } },
      { "total length below the header", false,
        [&](Bytes &p) { Set16(p, 2, 12); fix(p); } },
      { "not ICMP", false, [&](Bytes &p) { p[9] = 17; fix(p); } },
      { "bad ICMP checksum", false, [](Bytes &p) { p[23] ^= 0x01; } },
      { "ICMP too short", false, [&](Bytes &p) { p.resize(27); Set16(p, 2, 27); fix(p); } },
   };

   for (const Case &c : cases) {
      Bytes p = good;
      c.mangle(p);
      std::vector<Frame> f = FromOutside(p);
      ASSERT_EQ(c.forwarded ? 1u : 0u, f.size()) << c.label;
      if (c.forwarded) {
         EXPECT_EQ(Icmp(0, 0, 1, 1, Pattern(8)), f[0].payload()) << c.label;
      }
   }
}


TEST_F(NatICMPTest, ErrorsAboutEchoRequestsReachTheGuest)
{
   StandInSocket();
   IpSpec s;
   s.dst = "198.51.100.9";
   Exchange(Ipv4(s, Icmp(8, 0, 0x0A0B, 0x0C0D, Pattern(32))));
   ASSERT_EQ(1u, SentLog().size());

   /* The request as the host sent it. */
   IpSpec sent;
   sent.src = "198.51.100.1";
   sent.dst = "198.51.100.9";
   sent.ttl = 1;
   sent.id = 0x7777;
   const Bytes quotedEcho = Bytes(SentLog()[0].msg.begin(), SentLog()[0].msg.begin() + 8);
   struct Case {
      const char *label;
      const char *from;
      unsigned type;
      Bytes options;
      const char *seenFrom;
   } cases[] = {
      { "time exceeded", "198.51.100.77", 11, {}, "198.51.100.77" },
      { "unreachable", "198.51.100.9", 3, {}, "198.51.100.9" },
      { "parameter problem with options", "198.51.100.77", 12,
        { 0x01, 0x01, 0x01, 0x00 }, "198.51.100.77" },
      { "from the host itself", "127.0.0.1", 3, {}, "10.254.254.1" },
   };
   for (const Case &c : cases) {
      sent.options = c.options;
      Bytes quote = Ipv4(sent, quotedEcho);
      std::vector<Frame> f = FromOutside(Outside(c.from, Icmp(c.type, 1, 0, 0, quote)));
      ASSERT_EQ(1u, f.size()) << c.label;
      EXPECT_EQ(Ip(c.seenFrom), f[0].src) << c.label;
      EXPECT_EQ(Ip("10.254.254.2"), f[0].dst);
      /* The guest sees its own address in the quote, checksums intact. */
      Bytes want = quote;
      std::copy_n(Ip("10.254.254.2").begin(), 4, want.begin() + 12);
      Set16(want, 10, 0);
      Set16(want, 10, Checksum(Bytes(want.begin(), want.begin() + 20 + c.options.size())));
      EXPECT_EQ(Icmp(c.type, 1, 0, 0, want), f[0].payload()) << c.label;
   }

   /* Not ours: unknown echo, a quoted reply, a short quote, another
    * protocol, another error type. */
   Bytes otherEcho = quotedEcho;
   otherEcho[7] ^= 1;
   Set16(otherEcho, 2, 0);
   IpSpec gre = sent;
   gre.proto = 47;
   std::vector<Bytes> ignored = {
      Icmp(11, 0, 0, 0, Ipv4(sent, otherEcho)),
      Icmp(11, 0, 0, 0, Ipv4(sent, Icmp(0, 0, 0x0A0B, 0x0C0D, Bytes()))),
      Icmp(11, 0, 0, 0, Ipv4(sent, Bytes(quotedEcho.begin(), quotedEcho.begin() + 7))),
      Icmp(11, 0, 0, 0, Ipv4(gre, quotedEcho)),
      Icmp(4, 0, 0, 0, Ipv4(sent, quotedEcho)),
      Icmp(5, 0, 0, 0, Ipv4(sent, quotedEcho)),
   };
   for (size_t i = 0; i < ignored.size(); i++) {
      EXPECT_EQ(0u, FromOutside(Outside("198.51.100.77", ignored[i])).size()) << i;
   }
}


/* What the UDP and TCP error handlers were given. */
struct HandedOver {
   std::string kind;
   long quotedAt;      /* offsets from the ICMP header */
   long transportAt;
   long dportAt;
   long seqAt;
};

std::vector<HandedOver> &
Handed()
{
   static std::vector<HandedOver> log;
   return log;
}

void
UdpError(SkBuff *skb, NatIPHdr *quoted, uint8 *udp)
{
   Handed().push_back({ "udp", (uint8 *)quoted - skb->data, udp - skb->data, 0, 0 });
}

int
TcpError(SkBuff *skb, NatIPHdr *quoted, const uint8 *sport, const uint8 *dport,
         const uint8 *seq)
{
   Handed().push_back({ "tcp", (uint8 *)quoted - skb->data, sport - skb->data,
                        dport - skb->data, seq - skb->data });
   return 0;
}


TEST_F(NatICMPTest, ErrorsAboutUdpAndTcpGoToTheirHandlers)
{
   Handed().clear();
   natICMPErrorHandlers.udpTranslateError = UdpError;
   natICMPErrorHandlers.tcpForwardIcmpError = TcpError;
   IpSpec q;
   q.src = "198.51.100.1";
   q.dst = "198.51.100.2";

   q.proto = 17;
   FromOutside(Outside("198.51.100.2", Icmp(3, 3, 0, 0, Ipv4(q, Pattern(8)))));
   q.proto = 6;
   q.options = { 0x01, 0x01, 0x01, 0x01 };
   FromOutside(Outside("198.51.100.2", Icmp(3, 1, 0, 0, Ipv4(q, Pattern(20)))));
   /* Fewer than 8 quoted transport bytes reach no handler. */
   FromOutside(Outside("198.51.100.2", Icmp(3, 1, 0, 0, Ipv4(q, Pattern(7)))));

   ASSERT_EQ(2u, Handed().size());
   EXPECT_EQ("udp", Handed()[0].kind);
   EXPECT_EQ(8, Handed()[0].quotedAt);
   EXPECT_EQ(28, Handed()[0].transportAt);
   EXPECT_EQ("tcp", Handed()[1].kind);
   EXPECT_EQ(8, Handed()[1].quotedAt);
   EXPECT_EQ(32, Handed()[1].transportAt);
   EXPECT_EQ(34, Handed()[1].dportAt);
   EXPECT_EQ(36, Handed()[1].seqAt);
}


/* The receive path on real sockets over the loopback address: a UDP
 * socket stands in for the raw one, and a second one plays the host's
 * network, sending whole IP packets as the raw socket would get them. */
TEST_F(NatICMPTest, ReceiveTakesPacketsFromTheSocket)
{
   NatRawIcmpSocket *s = (NatRawIcmpSocket *)calloc(1, sizeof *s);
   NatPoll_InitObject(&s->poll, NatICMP_Receive, NatICMP_FreeRawSocket);
   s->ttl = -1;
   s->poll.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
   struct sockaddr_in addr = {};
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   ASSERT_EQ(0, bind(s->poll.fd, (struct sockaddr *)&addr, sizeof addr));
   ASSERT_EQ(0, getsockname(s->poll.fd, (struct sockaddr *)&addr, &len));
   ASSERT_EQ(0, NatPoll_Add(&s->poll));
   NatPoll_SetEvents(&s->poll, POLLIN | POLLERR);
   natRawIcmpSocket = s;

   NatICMP_CreateEcho(inet_addr(guestIP), inet_addr("198.51.100.2"), htons(3),
                      htons(4));
   int net = socket(AF_INET, SOCK_DGRAM, 0);
   ASSERT_GE(net, 0);
   const Bytes reply = Icmp(0, 0, 3, 4, Pattern(100));
   const Bytes packets[] = {
      Outside("198.51.100.2", Icmp(0, 0, 3, 5, Pattern(100))),   /* not ours */
      Bytes(7, 0x45),                                           /* garbage */
      Outside("198.51.100.2", reply),
      Outside("198.51.100.2", reply),
   };
   for (const Bytes &p : packets) {
      ASSERT_EQ((ssize_t)p.size(), sendto(net, p.data(), p.size(), 0,
                                          (struct sockaddr *)&addr, sizeof addr));
   }
   close(net);
   /* One turn takes in everything waiting. */
   Nat_LoopTurn();
   std::vector<Frame> f = IpFrames(WireRecvAll());
   ASSERT_EQ(2u, f.size());
   for (const Frame &fr : f) {
      EXPECT_EQ(reply, fr.payload());
      EXPECT_EQ(Ip("198.51.100.2"), fr.src);
   }

   /* A socket that only ever fails: the callback gives up. */
   int stream = socket(AF_INET, SOCK_STREAM, 0);
   NatPollObject failing;
   NatPoll_InitObject(&failing, NatICMP_Receive, NULL);
   failing.fd = stream;
   struct pollfd pfd = { stream, POLLIN, POLLERR };
   NatICMP_Receive(&failing, &pfd);
   close(stream);
   EXPECT_EQ(0u, WireRecvAll().size());
}


TEST_F(NatICMPTest, RawSocketOpensWithItsFilter)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "raw sockets need root";
   }
   ASSERT_EQ(0, NatICMP_OpenRawSocket());
   ASSERT_NE(nullptr, natRawIcmpSocket);
   int fd = natRawIcmpSocket->poll.fd;
   struct icmp_filter filter = {};
   socklen_t len = sizeof filter;
   ASSERT_EQ(0, getsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, &len));
   EXPECT_EQ(NAT_ICMP_FILTER_MASK, filter.data);
   EXPECT_EQ(POLLIN | POLLERR, NatPoll_GetEvents(&natRawIcmpSocket->poll));
   EXPECT_EQ(-1, natRawIcmpSocket->ttl);
   struct sockaddr_in addr;
   ASSERT_EQ(0, NatSock_GetName(fd, &addr));
   EXPECT_EQ(natExtIP, addr.sin_addr.s_addr);
   NatPoll_CloseAll();
   EXPECT_EQ(nullptr, natRawIcmpSocket);
}

}  // namespace
