/* natPPTP_test.cpp --
 *    The PPTP helper on a connection record of the test's own (scripted
 *    reads), and the GRE mappings in process between the fake device's
 *    wire and a raw GRE socket of the test standing for the server. The
 *    outside is a network namespace of the test's own whose loopback
 *    carries 198.51.100.2. Needs root; skipped without it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "natIPFixture.h"
#include "natPPTP.h"
#include "natTCP.h"

using namespace nattest;

namespace {

const char kGuest[] = "10.254.254.2";
const char kServer[] = "198.51.100.2";

Bytes scripted;

int
ScriptRead(NatTCPConn *, uint8 *buf, int room, int *outLen)
{
   size_t n = std::min(scripted.size(), (size_t)room);
   *outLen = (int)n;
   if (n == 0) {
      return 0;
   }
   memcpy(buf, scripted.data(), n);
   scripted.erase(scripted.begin(), scripted.begin() + (long)n);
   return NAT_TCP_READ_DATA;
}

int closes;

void
CountClose(NatTCPConn *)
{
   closes++;
}

/* An Outgoing-Call-Reply (32 bytes). */
Bytes
CallReply(unsigned callId, unsigned peerCallId, unsigned length = 32,
          uint32_t magic = 0x1A2B3C4D, unsigned type = 8)
{
   Bytes m = Cat({ Be16(length), Be16(1), Be32(magic), Be16(type), Be16(0),
                   Be16(callId), Be16(peerCallId), Bytes(16, 0) });
   return m;
}

/* An enhanced GRE header and payload for call. */
Bytes
Gre(unsigned call, const Bytes &payload, unsigned version = 1)
{
   return Cat({ Bytes{ 0x20, (uint8_t)version }, Be16(0x880B),
                Be16(payload.size()), Be16(call), payload });
}


class NatPPTPTest : public NatIPFixture {
protected:
   void SetUp() override
   {
      if (!IsolateNetwork("ip addr add 198.51.100.2/24 dev lo")) {
         GTEST_SKIP() << "needs root for a network namespace";
      }
      NatIPFixture::SetUp();
      natIPHandlers.greInput = NatGRE_Input;
      WriteFile(dir_.File("nat.conf"), "");
      scripted.clear();
      closes = 0;
      conn_ = (NatTCPConn *)calloc(1, sizeof *conn_);
      NatPoll_InitObject(&conn_->poll, NULL, NULL);
      conn_->poll.owner = conn_;
      conn_->guestAddr = inet_addr(kGuest);
      conn_->outsideAddr = inet_addr(kServer);
      conn_->recvHook = ScriptRead;
      conn_->closeHook = CountClose;
      server_ = socket(AF_INET, SOCK_RAW, 47);
      ASSERT_GE(server_, 0);
   }

   void TearDown() override
   {
      if (IsSkipped()) {
         return;
      }
      if (conn_->helper != NULL) {
         conn_->closeHook(conn_);
      }
      free(conn_);
      close(server_);
      NatPoll_CloseAll();
      EXPECT_EQ(0, natGREMappingCount);
      NatIPFixture::TearDown();
   }

   /* Bytes through the helper's receive hook; its flags. */
   int Read(const Bytes &bytes, Bytes *out = NULL)
   {
      uint8 buf[256];
      int len = 0;
      scripted = bytes;
      int r = conn_->recvHook(conn_, buf, sizeof buf, &len);
      if (out != NULL) {
         out->assign(buf, buf + len);
      }
      return r;
   }

   NatGREMapping *Mapping()
   {
      return ((NatPPTPHelper *)conn_->helper)->mapping;
   }

   /* One loop turn that may wait ms for a descriptor. */
   void Pump(int ms)
   {
      int polled = NatPoll_BuildSet();
      int n = poll(natPollFds, (nfds_t)polled, ms);
      if (n >= 0) {
         NatPoll_Dispatch(n, polled);
      }
      NatPoll_ReapClosed();
   }

   /* GRE packets the server socket received with call id call (the rest
    * is our own traffic on the shared loopback). */
   std::vector<Bytes> ServerGot(unsigned call)
   {
      std::vector<Bytes> got;
      uint8 buf[4096];
      ssize_t n;
      while ((n = recv(server_, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
         Bytes p(buf, buf + n);
         unsigned hlen = (p[0] & 0x0F) * 4u;
         if ((size_t)n >= hlen + 8 && Get16(p, hlen + 6) == call) {
            got.push_back(p);
         }
      }
      return got;
   }

   Bytes GuestGre(const Bytes &gre, const Bytes &options = Bytes())
   {
      IpSpec s;
      s.dst = kServer;
      s.proto = 47;
      s.options = options;
      return Ipv4(s, gre);
   }

   void ServerSend(const Bytes &gre)
   {
      struct sockaddr_in to;
      memset(&to, 0, sizeof to);
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = inet_addr(kServer);
      ASSERT_EQ((ssize_t)gre.size(),
                sendto(server_, gre.data(), gre.size(), 0,
                       (struct sockaddr *)&to, sizeof to));
   }

   NatTCPConn *conn_ = NULL;
   int server_ = -1;
};


TEST_F(NatPPTPTest, OutgoingCallReplyMakesTheMappingOnlyAtTheStartOfARead)
{
   NatPPTP_Attach(conn_);
   ASSERT_NE(nullptr, conn_->helper);
   const Bytes whole = CallReply(0x1234, 0x0001);
   const Bytes notReplies[] = {
      CallReply(0x1234, 0x0001, 31),
      CallReply(0x1234, 0x0001, 32, 0x1A2B3C4E),
      CallReply(0x1234, 0x0001, 32, 0x1A2B3C4D, 7),
      Bytes(whole.begin(), whole.begin() + 31),
      Cat({ Bytes{ 0 }, whole }),
   };
   for (const Bytes &b : notReplies) {
      SCOPED_TRACE(Hex(b));
      Bytes out;
      EXPECT_EQ(NAT_TCP_READ_DATA, Read(b, &out));
      EXPECT_EQ(b, out);
      EXPECT_EQ(nullptr, Mapping());
   }

   const Bytes &reply = whole;
   Bytes out;
   EXPECT_EQ(NAT_TCP_READ_DATA, Read(reply, &out));
   EXPECT_EQ(reply, out);
   NatGREMapping *m = Mapping();
   ASSERT_NE(nullptr, m);
   EXPECT_EQ(htons(0x0001), m->guestCallId);
   EXPECT_EQ(htons(0x1234), m->serverCallId);
   EXPECT_EQ(inet_addr(kGuest), m->guestAddr);
   EXPECT_EQ(inet_addr(kServer), m->serverAddr);
   EXPECT_EQ(inet_addr(kServer), m->localAddr);
   EXPECT_EQ(m, NatGRE_FindByCall(htons(1), inet_addr(kServer)));

   /* The same call again: the control connection is reset. */
   EXPECT_EQ(NAT_TCP_READ_RESET, Read(reply));
   EXPECT_EQ(m, Mapping());

   /* Another call replaces the mapping, and the old one is closed. */
   EXPECT_EQ(NAT_TCP_READ_DATA, Read(CallReply(0x1235, 0x0002)));
   EXPECT_NE(m, Mapping());
   NatPoll_ReapClosed();
   EXPECT_EQ(1, natGREMappingCount);

   /* Reads without bytes pass their flags on. */
   EXPECT_EQ(0, Read(Bytes()));

   conn_->closeHook(conn_);
   EXPECT_EQ(1, closes);
   EXPECT_EQ(nullptr, conn_->helper);
   EXPECT_EQ(ScriptRead, conn_->recvHook);
   NatPoll_ReapClosed();
   EXPECT_EQ(0, natGREMappingCount);
}


TEST_F(NatPPTPTest, ActivatePptpOffLeavesTheConnectionAlone)
{
   WriteFile(dir_.File("nat.conf"), "[host]\nactivatepptp = 0\n");
   NatPPTP_Attach(conn_);
   EXPECT_EQ(nullptr, conn_->helper);
   EXPECT_EQ(ScriptRead, conn_->recvHook);
}


TEST_F(NatPPTPTest, GreFlowsBothWaysForTheMappedCallOnly)
{
   NatGREMapping *m = NatGRE_Create(inet_addr(kGuest), htons(0x0001),
                                    inet_addr(kServer), htons(0x1234));
   ASSERT_NE(nullptr, m);
   /* The same guest call toward the same server is refused. */
   EXPECT_EQ(nullptr, NatGRE_Create(inet_addr("10.254.254.3"), htons(0x0001),
                                    inet_addr(kServer), htons(0x9999)));

   /* Guest to server: only version 1 of the mapped call, at least 8 GRE
    * bytes, no IP options. */
   Bytes payload = Pattern(40);
   Bytes gre = Gre(0x1234, payload);
   Deliver(FromGuest(GuestGre(Gre(0x1234, payload, 0))));
   Deliver(FromGuest(GuestGre(Gre(0x9999, payload))));
   Deliver(FromGuest(GuestGre(Bytes(gre.begin(), gre.begin() + 7))));
   Deliver(FromGuest(GuestGre(Gre(0x1234, payload), Bytes{ 1, 1, 1, 0 })));
   Deliver(FromGuest(GuestGre(Gre(0x1234, payload))));
   std::vector<Bytes> got = ServerGot(0x1234);
   ASSERT_EQ(1u, got.size());
   Frame f = ParseFrame(Cat({ Bytes(12, 0), Be16(0x0800), got[0] }));
   ASSERT_TRUE(f.ok);
   EXPECT_TRUE(f.checksumOK);
   EXPECT_EQ(Ip(kServer), f.src);   /* the host's own address */
   EXPECT_EQ(Ip(kServer), f.dst);
   EXPECT_EQ(Gre(0x1234, payload), f.payload());

   /* Server to guest: only the guest's call, whole, from the server. */
   WireRecvAll();
   ServerSend(Gre(0x0002, payload));
   ServerSend(Bytes{ 0x20, 0x01, 0x88, 0x0B, 0, 0, 0 });
   /* Beyond what one receive takes: it would reach the guest cut short. */
   ServerSend(Gre(0x0001, Pattern(3000)));
   ServerSend(Gre(0x0001, payload));
   for (int i = 0; i < 5; i++) {
      Pump(20);
   }
   std::vector<Frame> frames = IpFrames(WireRecvAll());
   ASSERT_EQ(1u, frames.size());
   EXPECT_EQ(47u, frames[0].proto);
   EXPECT_EQ(Ip(kServer), frames[0].src);
   EXPECT_EQ(Ip(kGuest), frames[0].dst);
   EXPECT_EQ(Gre(0x0001, payload), frames[0].payload());

   /* Closed: nothing more goes either way. */
   NatGRE_Close(m);
   NatPoll_ReapClosed();
   EXPECT_EQ(nullptr, NatGRE_Find(inet_addr(kGuest), inet_addr(kServer),
                                  htons(0x1234)));
   Deliver(FromGuest(GuestGre(Gre(0x1234, payload))));
   EXPECT_TRUE(ServerGot(0x1234).empty());
}


TEST_F(NatPPTPTest, SendFailureGoesBackToTheGuestAsAnIcmpError)
{
   NatGREMapping *m = NatGRE_Create(inet_addr(kGuest), htons(0x0001),
                                    inet_addr(kServer), htons(0x1234));
   ASSERT_NE(nullptr, m);
   /* A datagram beyond the host link's MTU cannot leave a raw socket that
    * brings its own header (EMSGSIZE). */
   ASSERT_EQ(0, system("ip link set lo mtu 1500"));
   IpSpec s;
   s.dst = kServer;
   s.proto = 47;
   Bytes gre = Gre(0x1234, Pattern(1992));
   Deliver(FromGuest(Fragment(s, gre, 0, 1480, true)));
   std::vector<Frame> frames =
      Exchange(Fragment(s, gre, 1480, (unsigned)gre.size() - 1480, false));
   ASSERT_EQ(0, system("ip link set lo mtu 65536"));
   EXPECT_TRUE(ServerGot(0x1234).empty());
   ASSERT_EQ(1u, frames.size());
   EXPECT_EQ(1u, frames[0].proto);
   EXPECT_EQ(Ip(kGuest), frames[0].dst);
   Bytes icmp = frames[0].payload();
   ASSERT_GE(icmp.size(), 8u + 20u);
   EXPECT_EQ(3u, icmp[0]);
   EXPECT_EQ(4u, icmp[1]);
   /* The quote names the packet as the guest sent it. */
   Bytes quoted(icmp.begin() + 8, icmp.end());
   EXPECT_EQ(Ip(kGuest), Bytes(quoted.begin() + 12, quoted.begin() + 16));
   EXPECT_EQ(Ip(kServer), Bytes(quoted.begin() + 16, quoted.begin() + 20));
}

}  // namespace
