/* natUDP_test.cpp --
 *    UDP NAT, forwarding and the DNS proxy, in process: the guest is the
 *    fake device's wire, the outside is a network namespace of the test's
 *    own whose loopback also carries 198.51.100.2. Needs root for that
 *    namespace; skipped without it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "natConfig.h"
#include "natICMP.h"
#include "natIPFixture.h"
#include "natPacketKit.h"
#include "natUDP.h"

using namespace nattest;

namespace {

const char kGuest[] = "10.254.254.2";
const char kServer[] = "198.51.100.2";

/* A UDP datagram from the guest, checksums right. */
Bytes
UdpFromGuest(const char *dst, unsigned sport, unsigned dport,
             const Bytes &payload, unsigned ttl = 64, unsigned id = 0x4321,
             const char *src = kGuest)
{
   return UdpPacket(src, dst, sport, dport, payload, ttl, id);
}


// Port 0 leaves the choice to the kernel, and LocalPort then tells which one it was. A failed bind
// closes the socket and gives -1, so the caller never holds a socket without its address.
int
Socket(const char *addr, unsigned port)
{
   int s = socket(AF_INET, SOCK_DGRAM, 0);
   struct sockaddr_in sin = Sin(addr, port);

   if (s >= 0 && bind(s, (struct sockaddr *)&sin, sizeof sin) != 0) {
      close(s);
      return -1;
   }
   // The receive timeout keeps a datagram that never comes from hanging the test: after 60 s
   // recvfrom fails and RecvFrom reports port 0.
   struct timeval tv = { 60, 0 };
   setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
   return s;
}


// Returns void because ASSERT_EQ leaves the function by a plain return. A failed send therefore
// ends this helper and marks the test as failed, but the caller runs on.
void
SendTo(int s, const char *addr, unsigned port, const Bytes &data)
{
   struct sockaddr_in sin = Sin(addr, port);

   ASSERT_EQ((ssize_t)data.size(),
             sendto(s, data.data(), data.size(), 0, (struct sockaddr *)&sin,
                    sizeof sin));
}


/* One datagram: its payload and the sender's port (0 when none came). */
Bytes
RecvFrom(int s, unsigned *port)
{
   // Larger than the biggest UDP payload over IPv4, 65507 bytes, so recvfrom cannot cut a datagram
   // short. An empty datagram and a timeout both give empty Bytes; the port tells them apart.
   uint8_t buf[70000];
   struct sockaddr_in sin;
   socklen_t len = sizeof sin;
   ssize_t n = recvfrom(s, buf, sizeof buf, 0, (struct sockaddr *)&sin, &len);

   *port = n < 0 ? 0 : ntohs(sin.sin_port);
   return n < 0 ? Bytes() : Bytes(buf, buf + n);
}


class NatUDPTest : public NatIPFixture {
protected:
   void SetUp() override
   {
      // The namespace has to exist before a socket is opened, since a socket stays in the
      // namespace it was created in. GTEST_SKIP returns from here, so nothing below is set up in a
      // skipped test.
      if (!IsolateNetwork("ip addr add 198.51.100.2/24 dev lo")) {
         GTEST_SKIP() << "needs root for a network namespace";
      }
      NatIPFixture::SetUp();
      // Connects the IP and ICMP layers to the code under test: guest datagrams reach NatUDP_Input
      // through the first pointer, and quoted UDP errors reach the translator through the second.
      natIPHandlers.udpInput = NatUDP_Input;
      natICMPErrorHandlers.udpTranslateError = NatUDP_TranslateError;
      natExtIP = 0;
      // The expiry tests count on these two values: an entry lives 60 s after its last use by the
      // guest, and deadlines less than 10 s apart may be served together.
      natUDPTimeout = 60;
      natUDPClusterDiff = 10;
      natPrivUDPAutodetect = FALSE;
      natPrivUDPCount = 0;
      natEnableDhcp = FALSE;
      natUDPMaxEntries = NAT_UDP_MAX_ENTRIES;
      // DNS queries end in FakeResolve, so no test depends on a name server or on the host's
      // resolver settings.
      natDNSResolve = FakeResolve;
      Mode() = 0;
   }

   void TearDown() override
   {
      // gtest runs TearDown after a skipped SetUp too. The base fixture was not set up then, so it
      // must not be taken down.
      if (IsSkipped()) {
         return;
      }
      NatUDP_FreeAll();
      NatIPFixture::TearDown();
      // Blocks until the process has no children left (ECHILD), so a resolver child of one test
      // cannot turn up in the next. An interrupted wait is repeated.
      while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
      }
      for (int fd : fds_) {
         close(fd);
      }
   }

   // The fixture owns the returned descriptor. A test that closes it early also has to take it out
   // of fds_, or TearDown would close that number again, by then perhaps another file's.
   int Open(const char *addr, unsigned port = 0)
   {
      int s = Socket(addr, port);
      EXPECT_GE(s, 0) << strerror(errno);
      fds_.push_back(s);
      return s;
   }

   /* Loop turns while something is ready within 5 s, until want frames
    * reached the guest. */
   std::vector<Frame> Collect(size_t want)
   {
      // The poll set is rebuilt before every turn because entries and DNS children come and go
      // during one. The result can be shorter than want, after 5 quiet seconds or 200 turns, and
      // also longer, as one turn may bring several frames; callers check the size.
      std::vector<Frame> got;
      for (int turns = 0; turns < 200 && got.size() < want; turns++) {
         if (poll(natPollFds, (nfds_t)NatPoll_BuildSet(), 5000) <= 0) {
            break;
         }
         Nat_LoopTurn();
         for (const Frame &f : IpFrames(WireRecvAll())) {
            got.push_back(f);
         }
      }
      return got;
   }

   /* Loop turns until no DNS request is left; what reached the guest. */
   std::vector<Frame> CollectDns()
   {
      // Waits on the request count and not on frames, because some answers are dropped and put
      // nothing on the wire. With Collect such a case would sit out the full poll timeout.
      std::vector<Frame> got;
      for (int turns = 0; turns < 200 && natDNSRequestCount > 0; turns++) {
         if (poll(natPollFds, (nfds_t)NatPoll_BuildSet(), 5000) <= 0) {
            break;
         }
         Nat_LoopTurn();
         for (const Frame &f : IpFrames(WireRecvAll())) {
            got.push_back(f);
         }
      }
      // Picks up frames that were already on the wire when no request was pending, where the loop
      // above makes no turn at all.
      for (const Frame &f : IpFrames(WireRecvAll())) {
         got.push_back(f);
      }
      return got;
   }

   /* How a test's resolver answers: 0 echo with the id kept and QR set,
    * else -1 with the mode as errno; a mode of 10000 or more answers with that
    * many bytes. */
   static int &Mode()
   {
      // The resolver runs in a forked child, which sees memory as it was at the fork. A test
      // therefore sets the mode before it delivers the query; a later change does not reach that
      // child.
      static int mode;
      return mode;
   }

   /* Write end of the pipe that children in mode -1 wait on. */
   static int &Gate()
   {
      static int fd = -1;
      return fd;
   }

   // Keeps to the contract the proxy expects: the answer's length, or -1 with errno set. Errno
   // values lie below 10000, so the two kinds of positive mode cannot be confused.
   static int FakeResolve(const uint8 *msg, int len, uint8 *answer, int room)
   {
      int mode = Mode();

      if (mode == -1) {
         char c;
         int rd = Gate() + 1000;   /* read end, see DnsChildrenAreCapped */
         // The child inherited the write end as well and must close its copy first. A pipe reports
         // end of file once no writer is left, so a child that kept its own would wait for itself
         // for ever.
         close(Gate());
         (void)!read(rd, &c, 1);
         mode = 0;
      }

      if (mode >= 10000) {
         memset(answer, 0xAB, (size_t)std::min(mode, room));
         return std::min(mode, room);
      }
      if (mode != 0) {
         errno = mode;
         return -1;
      }
      memcpy(answer, msg, (size_t)len);
      // The top bit of byte 2 is QR, which marks a response: flags 0x0100 in the query become
      // 0x8100 in the answer.
      answer[2] |= 0x80;
      return len;
   }

   std::vector<int> fds_;
};


TEST_F(NatUDPTest, OneHostPortPerGuestEndpointAndAnyOutsideSenderReachesIt)
{
   int a = Open(kServer);
   int b = Open(kServer);
   int c = Open(kServer);
   unsigned portA, portB;

   // The TTL is set on the entry's socket, so it has to be read before the next datagram, which
   // carries a TTL of 64.
   Deliver(FromGuest(UdpFromGuest(kServer, 5000, LocalPort(a), Pattern(10), 5)));
   /* The guest's TTL 5, less the hop through the NAT. */
   NatUdpEntry *e = NatUDP_Find(inet_addr(kGuest), htons(5000));
   ASSERT_NE(nullptr, e);
   int ttl = 0;
   socklen_t len = sizeof ttl;
   ASSERT_EQ(0, getsockopt(e->poll.fd, IPPROTO_IP, IP_TTL, &ttl, &len));
   EXPECT_EQ(4, ttl);

   Deliver(FromGuest(UdpFromGuest(kServer, 5000, LocalPort(b), Pattern(20))));
   EXPECT_EQ(Pattern(10), RecvFrom(a, &portA));
   EXPECT_EQ(Pattern(20), RecvFrom(b, &portB));
   ASSERT_NE(0u, portA);
   EXPECT_EQ(portA, portB);
   EXPECT_EQ(1, natUDPNatCount);

   /* A third host, never written to, reaches the guest; so does the
    * host's loopback, presented as the gateway. */
   SendTo(c, "127.0.0.1", portA, Pattern(30, 7));
   // One datagram is collected before the next is sent, which fixes the order of got to that of
   // want below.
   std::vector<Frame> got = Collect(1);
   int lo = Open("127.0.0.1");
   SendTo(lo, "127.0.0.1", portA, Pattern(4));
   std::vector<Frame> more = Collect(1);
   got.insert(got.end(), more.begin(), more.end());
   ASSERT_EQ(2u, got.size());
   struct {
      const char *src;
      unsigned sport;
      Bytes data;
   } want[] = { { kServer, LocalPort(c), Pattern(30, 7) },
                { "10.254.254.1", LocalPort(lo), Pattern(4) } };
   for (int i = 0; i < 2; i++) {
      const Frame &f = got[i];
      EXPECT_EQ(17u, f.proto);
      EXPECT_EQ(Ip(want[i].src), f.src);
      EXPECT_EQ(Ip(kGuest), f.dst);
      Bytes u = f.payload();
      ASSERT_EQ(8 + want[i].data.size(), u.size());
      EXPECT_EQ(want[i].sport, Get16(u, 0));
      EXPECT_EQ(5000u, Get16(u, 2));
      EXPECT_EQ(u.size(), Get16(u, 4));
      EXPECT_TRUE(UdpChecksumOK(f));
      EXPECT_EQ(want[i].data, Bytes(u.begin() + 8, u.end()));
   }
}


TEST_F(NatUDPTest, LargeDatagramFromOutsideArrivesInFragments)
{
   int a = Open(kServer);
   unsigned port;

   // The guest has to speak first: its datagram creates the entry, and the server learns the host
   // port to answer to from the sender's port.
   Deliver(FromGuest(UdpFromGuest(kServer, 5001, LocalPort(a), Pattern(1))));
   RecvFrom(a, &port);
   ASSERT_NE(0u, port);
   // With the 8-byte UDP header this is 4008 bytes of IP data. At 1480 per 1500-byte packet they
   // split into 1480 + 1480 + 1048, hence three frames.
   SendTo(a, kServer, port, Pattern(4000));
   std::vector<Frame> got = Collect(3);
   ASSERT_EQ(3u, got.size());
   Bytes whole = Reassemble(got);
   ASSERT_EQ(4008u, whole.size());
   EXPECT_EQ(Pattern(4000), Bytes(whole.begin() + 8, whole.end()));
}


/* Datagrams the NAT must not pass or answer. */
TEST_F(NatUDPTest, GatewayPortsAndDhcpOutwardAreDroppedSilently)
{
   struct {
      const char *label;
      const char *dst;
      unsigned dport;
      size_t udpBytes;      /* declared length; 0 = right */
   } cases[] = {
      { "DHCP toward the outside", kServer, 67, 0 },
      { "DHCP to the gateway, server off", "10.254.254.1", 67, 0 },
      { "NTP on the gateway", "10.254.254.1", 123, 0 },
      { "length past the data", kServer, 9, 200 },
      { "length below the header", kServer, 9, 7 },
   };
   for (const auto &c : cases) {
      Bytes p = UdpFromGuest(c.dst, 5002, c.dport, Pattern(16));
      if (c.udpBytes != 0) {
         // Offset 24 is the UDP length field: 20 bytes of IP header, then the two ports. The true
         // length here is 8 + 16 = 24, so 200 claims too much and 7 is less than the header
         // itself.
         Set16(p, 24, (unsigned)c.udpBytes);
      }
      EXPECT_TRUE(Exchange(p).empty()) << c.label;
      // A count of 0 shows that the datagram was refused before an entry, and with it a host
      // socket, was made for it.
      EXPECT_EQ(0, natUDPNatCount) << c.label;
   }
   /* Bytes behind the declared length are not sent. */
   int a = Open(kServer);
   Bytes p = UdpFromGuest(kServer, 5003, LocalPort(a), Pattern(8));
   Set16(p, 24, 8 + 3);
   Deliver(FromGuest(p));
   unsigned port;
   EXPECT_EQ(Pattern(3), RecvFrom(a, &port));
}


TEST_F(NatUDPTest, ExpiryClosesEntriesInClusters)
{
   // In the first case the entry of second 0 ends at 60. The others are due at 65 and 68, within
   // 10 s of each other, so both stay until 68 and go in one run. In the second case the deadlines
   // 60 and 90 lie too far apart to be joined.
   struct {
      std::vector<int> created;              /* seconds after the start */
      std::vector<std::pair<int, int>> open;  /* (second, entries left) */
   } cases[] = {
      { { 0, 5, 8 }, { { 59, 3 }, { 60, 2 }, { 67, 2 }, { 68, 0 } } },
      { { 0, 30 }, { { 60, 1 }, { 89, 1 }, { 90, 0 } } },
   };
   for (const auto &c : cases) {
      const int64 start = 2000000;
      unsigned port = 6000;
      for (int at : c.created) {
         AdvanceTo(start + at);
         // Create makes an entry without looking for an existing one, so the port moves on to give
         // each its own guest endpoint.
         ASSERT_NE(nullptr, NatUDP_Create(inet_addr(kGuest), htons(port++),
                                          htons(9)));
      }
      for (const auto &o : c.open) {
         AdvanceTo(start + o.first);
         NatPoll_ReapClosed();
         EXPECT_EQ(o.second, natUDPNatCount) << "at " << o.first;
      }
      // An empty table must leave no timer behind. The next case starts again at the same second,
      // earlier than the clock stands now, and a leftover timer would disturb it.
      EXPECT_FALSE(NatTimer_IsPending(&natUDPExpireTimer));
   }
}


TEST_F(NatUDPTest, GuestTrafficKeepsAnEntryAliveAndOutsideTrafficDoesNot)
{
   AdvanceTo(3000000);
   int a = Open(kServer);
   Deliver(FromGuest(UdpFromGuest(kServer, 6100, LocalPort(a), Pattern(1))));
   AdvanceTo(3000000 + 50);
   Deliver(FromGuest(UdpFromGuest(kServer, 6100, LocalPort(a), Pattern(1))));
   unsigned port;
   RecvFrom(a, &port);
   AdvanceTo(3000000 + 100);
   // The clock has jumped by 50 s, so the guest's hardware address is entered afresh. Delivery
   // then does not hang on the age of an earlier ARP entry, and the test stays about UDP expiry.
   NatARP_Set(inet_addr(guestIP), guest.data());
   SendTo(a, kServer, port, Pattern(2));
   EXPECT_EQ(1u, Collect(1).size());
   // The guest last sent at second 50, so the entry is due at 110. Had the outside datagram at 100
   // counted as use, it would live until 160 and the last check would fail.
   AdvanceTo(3000000 + 109);
   NatPoll_ReapClosed();
   EXPECT_EQ(1, natUDPNatCount);
   AdvanceTo(3000000 + 110);
   NatPoll_ReapClosed();
   EXPECT_EQ(0, natUDPNatCount);
}


TEST_F(NatUDPTest, EntriesAreCappedLeastRecentlyUsedFirst)
{
   natUDPMaxEntries = 3;
   for (unsigned p = 1; p <= 3; p++) {
      ASSERT_NE(nullptr, NatUDP_FindOrCreate(inet_addr(kGuest), htons(p), htons(9)));
   }
   // After this the order of use is 2, 3, 1. Port 4 would be a fourth entry over the cap of 3, so
   // port 2 has to go, although port 1 is older by creation.
   NatUDP_FindOrCreate(inet_addr(kGuest), htons(1), htons(9));   /* used again */
   ASSERT_NE(nullptr, NatUDP_FindOrCreate(inet_addr(kGuest), htons(4), htons(9)));
   NatPoll_ReapClosed();
   EXPECT_EQ(3, natUDPNatCount);
   EXPECT_NE(nullptr, NatUDP_Find(inet_addr(kGuest), htons(1)));
   EXPECT_EQ(nullptr, NatUDP_Find(inet_addr(kGuest), htons(2)));
   EXPECT_NE(nullptr, NatUDP_Find(inet_addr(kGuest), htons(4)));
}


/* Lookups by guest endpoint give what a walk of the table in creation
 * order gives: the first entry of an endpoint, nothing once it is gone. */
TEST_F(NatUDPTest, LookupsFindTheFirstEntryOfAnEndpoint)
{
   auto walk = [](uint32 addr, uint16 port) -> NatUdpEntry * {
      for (NatUdpEntry *e = natUDPFirst; e != NULL; e = e->next) {
         if (e->guestAddr == addr && e->guestPort == port) {
            return e;
         }
      }
      return NULL;
   };
   std::vector<std::pair<uint32, uint16>> keys;
   int probe[2];
   unsigned hostPort[2];

   // Finds two free host ports. Both probes are open at the same time, which makes the numbers
   // differ; they are closed again so that the forwards can bind them.
   for (int i = 0; i < 2; i++) {
      probe[i] = Open("0.0.0.0");
      hostPort[i] = LocalPort(probe[i]);
   }
   for (int i = 0; i < 2; i++) {
      close(probe[i]);
      fds_.pop_back();
   }
   /* Two forwards of one guest endpoint, among NAT entries of many. */
   ASSERT_EQ(0, NatUDP_CreateForward(inet_addr(kGuest), htons(7000), 0,
                                     htons((uint16)hostPort[0])));
   ASSERT_EQ(0, NatUDP_CreateForward(inet_addr(kGuest), htons(7000), 0,
                                     htons((uint16)hostPort[1])));
   natUDPMaxEntries = 300;
   // 400 different ports against a cap of 300 evict the first 100. The ports are 1000 plus
   // multiples of 64 and never hit 7000, so that endpoint belongs to the two forwards alone. The
   // keys are kept for evicted entries too, whose lookup must give nothing.
   for (unsigned i = 0; i < 400; i++) {
      uint32 addr = htonl(0x0AFEFE02 + i % 7);
      uint16 port = htons((uint16)(1000 + i * 64));
      keys.push_back({ addr, port });
      ASSERT_NE(nullptr, NatUDP_FindOrCreate(addr, port, htons(9)));
   }
   NatPoll_ReapClosed();
   keys.push_back({ inet_addr(kGuest), htons(7000) });
   keys.push_back({ inet_addr(kGuest), htons(7001) });
   int found = 0;
   for (const auto &k : keys) {
      NatUdpEntry *e = NatUDP_Find(k.first, k.second);
      EXPECT_EQ(walk(k.first, k.second), e) << ntohs(k.second);
      found += e != NULL;
   }
   // The 300 entries under the cap and one for endpoint 7000, which has two forwards but a single
   // key. So forwards neither count against the cap nor get evicted by it; 7001 finds nothing.
   EXPECT_EQ(300 + 1, found);
   EXPECT_EQ(hostPort[0], ntohs(NatUDP_Find(inet_addr(kGuest),
                                            htons(7000))->local.sin_port));
}


TEST_F(NatUDPTest, PrivilegedPortCounterRunsDownAndWraps)
{
   std::vector<unsigned> seen;
   // The range 1023 down to 256 has 768 numbers, so index 767 is the last of them and index 768
   // starts over at 1023.
   for (int i = 0; i < 769; i++) {
      seen.push_back(NatUDP_NextPrivPort());
   }
   EXPECT_EQ(1023u, seen.front());
   EXPECT_EQ(1022u, seen[1]);
   EXPECT_EQ(256u, seen[767]);
   EXPECT_EQ(1023u, seen[768]);

   /* Bound as counted; a port in use is skipped by its failed bind. */
   natUDPPrivPort = 1024;
   natPrivUDPAutodetect = TRUE;
   natPrivUDPCount = 1;
   natPrivUDPPorts[0] = 500;
   int busy = Open("0.0.0.0", 1021);
   (void)busy;
   // A guest port below 1024 or a listed destination port asks for a privileged host port. 53 gets
   // 1023 and 1023 gets 1022; destination 500 would get 1021, which is busy, and so takes 1020.
   // Guest port 1024 is the first that does not qualify.
   struct {
      unsigned guestPort, dstPort, want;   /* want 0: system's choice */
   } cases[] = {
      { 53, 9, 1023 }, { 1023, 9, 1022 }, { 5000, 500, 1020 },
      { 5001, 9, 0 }, { 1024, 9, 0 },
   };
   for (const auto &c : cases) {
      NatUdpEntry *e = NatUDP_Create(inet_addr(kGuest), htons(c.guestPort),
                                     htons(c.dstPort));
      ASSERT_NE(nullptr, e);
      unsigned got = ntohs(e->local.sin_port);
      if (c.want != 0) {
         EXPECT_EQ(c.want, got) << c.guestPort;
      } else {
         EXPECT_GE(got, 1024u) << c.guestPort;
      }
   }
}


TEST_F(NatUDPTest, ForwardedPortDeliversToTheGuestAndCarriesItsAnswers)
{
   int probe = Open("0.0.0.0");
   unsigned hostPort = LocalPort(probe);
   close(probe);
   fds_.pop_back();
   ASSERT_EQ(0, NatUDP_CreateForward(inet_addr(kGuest), htons(7000), 0,
                                     htons((uint16)hostPort)));
   // The host port is already bound by the first forward, so the second fails with 2, even though
   // it names another guest port.
   EXPECT_EQ(2, NatUDP_CreateForward(inet_addr(kGuest), htons(7001), 0,
                                     htons((uint16)hostPort)));
   EXPECT_EQ(0, natUDPNatCount);

   int peer = Open(kServer);
   SendTo(peer, kServer, hostPort, Pattern(12));
   std::vector<Frame> got = Collect(1);
   ASSERT_EQ(1u, got.size());
   Bytes u = got[0].payload();
   EXPECT_EQ(LocalPort(peer), Get16(u, 0));
   EXPECT_EQ(7000u, Get16(u, 2));

   // The guest answers from its forwarded port, so the datagram leaves through the forward's
   // socket: the peer sees hostPort as sender, and no NAT entry is added.
   Deliver(FromGuest(UdpFromGuest(kServer, 7000, LocalPort(peer), Pattern(5))));
   unsigned from;
   EXPECT_EQ(Pattern(5), RecvFrom(peer, &from));
   EXPECT_EQ(hostPort, from);
   EXPECT_EQ(0, natUDPNatCount);
}


/* An outside host's port unreachable, as the raw socket would hand it in,
 * goes to the guest quoting the guest's own datagram. */
TEST_F(NatUDPTest, OutsideErrorIsTranslatedToQuoteTheGuestsDatagram)
{
   Bytes guestDgram = UdpFromGuest(kServer, 5100, 33333, Pattern(6), 64, 0x7777);
   Deliver(FromGuest(guestDgram));
   NatUdpEntry *e = NatUDP_Find(inet_addr(kGuest), htons(5100));
   ASSERT_NE(nullptr, e);

   /* What left the host: our address and port, TTL 63, the kernel's id. */
   Bytes quotedUdp = Cat({ Be16(ntohs(e->local.sin_port)), Be16(33333),
                           Be16(14), Be16(0x1111), Pattern(6) });
   IpSpec q;
   q.src = kServer;
   q.dst = kServer;
   q.proto = 17;
   q.ttl = 63;
   // The id, like the checksum 0x1111 above, differs from what the guest sent. The checks below
   // can therefore pass only if the translation puts the guest's values back.
   q.id = 0x0042;
   Bytes icmp = Icmp(3, 3, 0, 0, Ipv4(q, quotedUdp));
   IpSpec outer;
   outer.src = "127.0.0.1";
   outer.dst = kServer;
   outer.proto = 1;
   Bytes ip = Ipv4(outer, icmp);
   SkBuff *skb = IpSkb(ip);
   NatICMP_Translate(skb);
   // Translation leaves the buffer with its caller, which has to free it.
   SkBuff_Free(skb);

   std::vector<Frame> got = IpFrames(WireRecvAll());
   ASSERT_EQ(1u, got.size());
   const Frame &f = got[0];
   EXPECT_EQ(Ip("10.254.254.1"), f.src);   /* loopback shown as the gateway */
   EXPECT_EQ(Ip(kGuest), f.dst);
   Bytes m = f.payload();
   EXPECT_EQ(0u, Checksum(m));
   // 8 bytes of ICMP header, the quoted IP header of 20, and the quoted UDP datagram of 8 + 6. A
   // checksum taken over data that includes its own checksum field comes to 0 when it is right.
   ASSERT_EQ(8u + 20 + 14, m.size());
   Bytes quoted(m.begin() + 8, m.end());
   EXPECT_EQ(0u, Checksum(Bytes(quoted.begin(), quoted.begin() + 20)));
   EXPECT_EQ(0x7777u, Get16(quoted, 4));                 /* guest's id */
   EXPECT_EQ(Ip(kGuest), Bytes(quoted.begin() + 12, quoted.begin() + 16));
   /* The quoted UDP header is the guest's, byte for byte. */
   EXPECT_EQ(Bytes(guestDgram.begin() + 20, guestDgram.begin() + 28),
             Bytes(quoted.begin() + 20, quoted.begin() + 28));
}


TEST_F(NatUDPTest, FailedSendBecomesUnreachableToTheGuest)
{
   /* No route in this namespace toward 203.0.113.0/24. */
   Bytes p = UdpFromGuest("203.0.113.5", 5200, 9, Pattern(4));
   std::vector<Frame> got = Exchange(p);
   ASSERT_EQ(1u, got.size());
   Bytes m = got[0].payload();
   EXPECT_EQ(3u, m[0]);
   EXPECT_EQ(0u, m[1]);   /* net unreachable */
   // Bytes 16 to 19 of the quoted IP header, behind 8 bytes of ICMP header, hold the destination
   // the guest tried to reach.
   EXPECT_EQ(Ip("203.0.113.5"), Bytes(m.begin() + 8 + 16, m.begin() + 8 + 20));
}


/*
 * DNS proxy, with a resolver that the test controls.
 */

TEST_F(NatUDPTest, DnsQueryIsAnsweredFromWhereTheGuestAsked)
{
   // A 12-byte DNS header with one question announced, then filler that is no valid question. It
   // comes back unchanged, so the proxy passes the query on without parsing it.
   Bytes query = Cat({ Be16(0xBEEF), Be16(0x0100), Be16(1), Be16(0), Be16(0),
                       Be16(0), Pattern(20) });
   // The gateway's address and the network's broadcast address. The answer must come from the one
   // that was asked, even the broadcast, or the guest would not match it to its query.
   for (const char *to : { "10.254.254.1", "10.254.254.255" }) {
      Deliver(FromGuest(UdpFromGuest(to, 40000, 53, query)));
      std::vector<Frame> got = Collect(1);
      ASSERT_EQ(1u, got.size()) << to;
      EXPECT_EQ(Ip(to), got[0].src);
      Bytes u = got[0].payload();
      EXPECT_EQ(53u, Get16(u, 0));
      EXPECT_EQ(40000u, Get16(u, 2));
      EXPECT_TRUE(UdpChecksumOK(got[0]));
      Bytes answer(u.begin() + 8, u.end());
      ASSERT_EQ(query.size(), answer.size());
      EXPECT_EQ(0xBEEFu, Get16(answer, 0));
      EXPECT_EQ(0x8100u, Get16(answer, 2));
   }
   EXPECT_EQ(0, natDNSRequestCount);
}


TEST_F(NatUDPTest, DnsResolverFailuresAndOversizedAnswers)
{
   Bytes query = Cat({ Be16(0x0101), Be16(0x0100), Pattern(1000) });
   // An IPv4 packet holds at most 65535 bytes, which leaves 65507 for UDP data, so 65508 is the
   // first size that cannot be sent. It and an answer that fills the room are dropped without a
   // word to the guest.
   struct {
      const char *label;
      int mode;
      bool unreachable;
   } cases[] = {
      { "refused", ECONNREFUSED, true },
      { "timed out", ETIMEDOUT, true },
      { "fills the whole room", NAT_DNS_ROOM, false },
      { "too large for one datagram", 65508, false },
   };
   for (const auto &c : cases) {
      Mode() = c.mode;
      Deliver(FromGuest(UdpFromGuest("10.254.254.1", 40001, 53, query)));
      std::vector<Frame> got = CollectDns();
      EXPECT_EQ(0, natDNSRequestCount) << c.label;
      if (!c.unreachable) {
         EXPECT_TRUE(got.empty()) << c.label;
         continue;
      }
      ASSERT_EQ(1u, got.size()) << c.label;
      Bytes m = got[0].payload();
      EXPECT_EQ(3u, m[0]);
      EXPECT_EQ(3u, m[1]);
      /* The quote is cut, but starts with the guest's own datagram. */
      Bytes sent = UdpFromGuest("10.254.254.1", 40001, 53, query);
      ASSERT_GE(m.size(), 8u + 28 + 4);
      // Compares the quoted addresses, the UDP header and 4 bytes of data. The first 12 bytes of
      // the IP header are left out of the comparison.
      EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 32),
                Bytes(m.begin() + 8 + 12, m.begin() + 8 + 32));
   }
   Mode() = 65507;
   Deliver(FromGuest(UdpFromGuest("10.254.254.1", 40002, 53, query)));
   std::vector<Frame> got = CollectDns();
   // 65507 + 8 = 65515 bytes make 44 fragments of 1480 and a last one of 395. With the 20-byte IP
   // header the whole packet reaches the limit of 65535 exactly.
   EXPECT_EQ(45u, got.size());
   EXPECT_EQ(65535u, Reassemble(got).size() + 20);
}


TEST_F(NatUDPTest, DnsChildrenAreCapped)
{
   int gate[2];
   ASSERT_EQ(0, pipe(gate));
   /* Known descriptor numbers the children find the pipe at. */
   ASSERT_EQ(gate[1] + 1000, dup2(gate[0], gate[1] + 1000));
   // The read end lives on under its high number alone. The children derive that number from
   // Gate(), so the offset of 1000 has to match the one in FakeResolve.
   close(gate[0]);
   Gate() = gate[1];
   Mode() = -1;

   Bytes query = Cat({ Be16(1), Be16(0x0100), Pattern(10) });
   // The guest port numbers the queries, so the test can tell below that it was the last five that
   // were turned away.
   for (int i = 0; i < NAT_DNS_MAX_CHILDREN + 5; i++) {
      ASSERT_TRUE(WireSend(FromGuest(UdpFromGuest("10.254.254.1", 41000 + i,
                                                  53, query))));
   }
   /* Every frame is read while the children wait. */
   while (poll(natPollFds, (nfds_t)NatPoll_BuildSet(), 0) > 0) {
      Nat_LoopTurn();
   }
   EXPECT_EQ(NAT_DNS_MAX_CHILDREN, natDNSRequestCount);
   /* The ones past the cap are answered SERVFAIL at once, the header
    * kept but for QR, RA and the code, and no records. */
   std::vector<Frame> busy = IpFrames(WireRecvAll());
   ASSERT_EQ(5u, busy.size());
   for (size_t i = 0; i < busy.size(); i++) {
      Bytes udp = busy[i].payload();
      ASSERT_EQ(8u + 12u, udp.size());
      EXPECT_EQ(41000u + NAT_DNS_MAX_CHILDREN + i, Get16(udp, 2));
      // 0x8182 is the query's 0x0100 (RD) with QR 0x8000, RA 0x0080 and response code 2 added. The
      // question count is zeroed as well, since nothing follows the header.
      EXPECT_EQ(Cat({ Be16(1), Be16(0x8182), Be16(0), Be16(0), Be16(0),
                      Be16(0) }), Bytes(udp.begin() + 8, udp.end()));
   }
   close(gate[1] + 1000);
   // Closing the parent's write end is what releases the children: once no writer remains, their
   // reads return and each echoes its query.
   close(gate[1]);
   std::vector<Frame> got = CollectDns();
   EXPECT_EQ((size_t)NAT_DNS_MAX_CHILDREN, got.size());
   EXPECT_EQ(0, natDNSRequestCount);
}

}  // namespace
