/* natARP_test.cpp --
 *    The ARP table through the frame reader and the socket-pair device:
 *    replies for the gateway, learning, discovery on a settable clock,
 *    queue flush and drop, expiry, and the table's bounds.
 */
#include "natDevFixture.h"

using namespace nattest;

namespace {

class NatARPTest : public NatDevFixture {
protected:
   void SetUp() override
   {
      NatDevFixture::SetUp();
      OpenFake();
   }

   void TearDown() override
   {
      for (SkBuff *skb : packets_) {
         SkBuff_Free(skb);
      }
      NatDevFixture::TearDown();
   }

   static uint32 Addr(const char *text) { return inet_addr(text); }

   /* A broadcast ARP frame from the guest's adapter. */
   Bytes ArpFrame(unsigned op, const Bytes &sha, const char *spa,
                  const char *tpa, const Bytes &dst = Bytes())
   {
      return Eth(dst.empty() ? bcast : dst, guest, 0x0806,
                 ArpPacket(op, sha, Ip(spa), Bytes(6, 0), Ip(tpa)));
   }

   /* An IPv4 packet as IP output would hand it over: data at the IP
    * header, headroom for the Ethernet header. We keep one reference. */
   SkBuff *Packet(uint8 tag)
   {
      SkBuff *skb = SkBuff_Alloc(128 + 20);
      SkBuff_Reserve(skb, 128);
      uint8 *p = SkBuff_Put(skb, 20);
      memset(p, tag, 20);
      p[0] = 0x45;
      packets_.push_back(skb);
      return skb;
   }

   /* Requests the daemon broadcast for addr since the last call. */
   int RequestsFor(const char *addr)
   {
      int n = 0;

      for (const Bytes &f : WireRecvAll()) {
         EXPECT_EQ(42u, f.size());
         if (f.size() == 42 && f[21] == 1 &&
             Bytes(f.begin() + 38, f.end()) == Ip(addr)) {
            n++;
         }
      }
      return n;
   }

   std::vector<SkBuff *> packets_;
};


TEST_F(NatARPTest, RequestForTheGatewayIsAnsweredAndLearned)
{
   const char reply[] =
      "02 4e 57 01 02 03 02 4e 57 11 22 33 08 06 00 01 08 00 06 04 00 02 "
      "02 4e 57 11 22 33 0a fe fe 01 02 4e 57 01 02 03 0a fe fe 02";

   Deliver(ArpFrame(1, guest, "10.254.254.2", "10.254.254.1"));
   std::vector<Bytes> out = WireRecvAll();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(reply, Hex(out[0]));
   NatArpEntry *e = NatARP_FindByIP(Addr("10.254.254.2"));
   ASSERT_NE(nullptr, e);
   EXPECT_EQ(1, e->resolved);
   EXPECT_EQ(guest, Bytes(e->mac, e->mac + 6));
   EXPECT_EQ(e, NatARP_FindByMAC(guest.data()));

   /* Asked in an 802.3 SNAP frame (padded to 60 bytes), answered the same
    * way in Ethernet II. */
   Bytes snap = Cat({ bcast, guest, Be16(36),
                      Bytes{ 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x06 },
                      ArpPacket(1, guest, Ip("10.254.254.2"), Bytes(6, 0),
                                Ip("10.254.254.1")),
                      Bytes(10, 0) });
   ASSERT_EQ(60u, snap.size());
   Deliver(snap);
   out = WireRecvAll();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(reply, Hex(out[0]));

   /* A reply to the gateway is learned but not answered. */
   const Bytes g2 = Mac("02:4e:57:01:02:04");
   Deliver(ArpFrame(2, g2, "10.254.254.3", "10.254.254.1"));
   EXPECT_TRUE(WireRecvAll().empty());
   ASSERT_NE(nullptr, NatARP_FindByIP(Addr("10.254.254.3")));
   EXPECT_EQ(2, natArpCount);
}


TEST_F(NatARPTest, OtherTargetsOnlyRefreshKnownSenders)
{
   /* A request for another guest: no answer, no entry. */
   Deliver(ArpFrame(1, guest, "10.254.254.2", "10.254.254.3"));
   EXPECT_TRUE(WireRecvAll().empty());
   EXPECT_EQ(0, natArpCount);

   /* A known sender learns its (new) MAC from it. */
   NatARP_Set(Addr("10.254.254.2"), Mac("02:4e:57:0f:0f:0f").data());
   NatArpEntry *waiting = NatARP_Get(Addr("10.254.254.4"));
   ASSERT_NE(nullptr, waiting);
   EXPECT_EQ(0, waiting->resolved);
   Deliver(ArpFrame(1, guest, "10.254.254.2", "10.254.254.3"));
   Deliver(ArpFrame(1, Mac("02:4e:57:04:04:04"), "10.254.254.4",
                    "10.254.254.3"));
   EXPECT_TRUE(WireRecvAll().empty());
   NatArpEntry *e = NatARP_FindByIP(Addr("10.254.254.2"));
   EXPECT_EQ(guest, Bytes(e->mac, e->mac + 6));
   EXPECT_EQ(1, waiting->resolved);
   EXPECT_EQ(2, natArpCount);
}


TEST_F(NatARPTest, MalformedOrUnfitFramesChangeNothing)
{
   const Bytes zero(6, 0);
   Bytes shortArp = ArpFrame(1, guest, "10.254.254.2", "10.254.254.1");
   shortArp.pop_back();
   Bytes badHtype = ArpFrame(1, guest, "10.254.254.2", "10.254.254.1");
   badHtype[15] = 6;
   Bytes badPtype = ArpFrame(1, guest, "10.254.254.2", "10.254.254.1");
   badPtype[16] = 0x86;
   Bytes badHlen = ArpFrame(1, guest, "10.254.254.2", "10.254.254.1");
   badHlen[18] = 8;
   Bytes badPlen = ArpFrame(1, guest, "10.254.254.2", "10.254.254.1");
   badPlen[19] = 16;

   const struct {
      const char *label;
      Bytes frame;
   } cases[] = {
      { "27 bytes of ARP", shortArp },
      { "hardware type", badHtype },
      { "protocol type", badPtype },
      { "hardware size", badHlen },
      { "protocol size", badPlen },
      { "operation 3", ArpFrame(3, guest, "10.254.254.2", "10.254.254.1") },
      { "multicast sender", ArpFrame(1, Mac("03:4e:57:01:02:03"),
                                     "10.254.254.2", "10.254.254.1") },
      { "zero sender", ArpFrame(1, zero, "10.254.254.2", "10.254.254.1") },
      { "subnet broadcast", ArpFrame(1, guest, "10.254.254.255", "10.254.254.1") },
      { "network address", ArpFrame(1, guest, "10.254.254.0", "10.254.254.1") },
      { "0.x sender", ArpFrame(1, guest, "0.1.2.3", "10.254.254.1") },
      { "multicast address", ArpFrame(1, guest, "224.0.0.1", "10.254.254.1") },
      { "limited broadcast", ArpFrame(1, guest, "255.255.255.255",
                                      "10.254.254.1") },
      { "to another MAC", ArpFrame(1, guest, "10.254.254.2", "10.254.254.1",
                                   Mac("02:4e:57:99:99:99")) },
   };

   for (const auto &c : cases) {
      Deliver(c.frame);
      EXPECT_TRUE(WireRecvAll().empty()) << c.label;
      EXPECT_EQ(0, natArpCount) << c.label;
   }
}


TEST_F(NatARPTest, EntriesOnlyForTheVirtualNetwork)
{
   /* A sender from outside is answered but never recorded. */
   Deliver(ArpFrame(1, guest, "192.0.2.7", "10.254.254.1"));
   std::vector<Bytes> out = WireRecvAll();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(Ip("192.0.2.7"), Bytes(out[0].begin() + 38, out[0].end()));
   EXPECT_EQ(0, natArpCount);

   EXPECT_EQ(nullptr, NatARP_Get(Addr("198.51.100.2")));
   EXPECT_EQ(nullptr, NatARP_Get(Addr("10.254.254.255")));
   NatARP_Set(Addr("198.51.100.2"), guest.data());
   EXPECT_EQ(0, natArpCount);
   EXPECT_TRUE(WireRecvAll().empty());
}


TEST_F(NatARPTest, DiscoverySendsSevenRequestsThenDropsTheQueue)
{
   const char request[] =
      "ff ff ff ff ff ff 02 4e 57 11 22 33 08 06 00 01 08 00 06 04 00 01 "
      "02 4e 57 11 22 33 0a fe fe 01 00 00 00 00 00 00 0a fe fe 05";
   const int64 t0 = 1000000;

   NatArpEntry *e = NatARP_Get(Addr("10.254.254.5"));
   ASSERT_NE(nullptr, e);
   SkBuff *p = Packet(1);
   NatARP_Enqueue(e, p);
   EXPECT_EQ(2, p->refCount);
   std::vector<Bytes> out = WireRecvAll();
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(request, Hex(out[0]));

   /* More packets while discovery runs send no extra request. */
   NatARP_Enqueue(e, Packet(2));
   EXPECT_EQ(0, RequestsFor("10.254.254.5"));

   for (int s = 1; s <= 6; s++) {
      AdvanceTo(t0 + s);
      EXPECT_EQ(1, RequestsFor("10.254.254.5")) << "second " << s;
      EXPECT_EQ(2, e->queueLen);
   }
   AdvanceTo(t0 + 7);
   EXPECT_EQ(0, RequestsFor("10.254.254.5"));
   EXPECT_EQ(0, e->queueLen);
   EXPECT_EQ(1, p->refCount);
   EXPECT_EQ(0, e->attempts);
   EXPECT_FALSE(NatTimer_IsPending(&e->discoveryTimer));
   AdvanceTo(t0 + 20);
   EXPECT_EQ(0, RequestsFor("10.254.254.5"));

   /* The entry stays, unresolved; the next packet starts over. */
   EXPECT_EQ(e, NatARP_FindByIP(Addr("10.254.254.5")));
   NatARP_Enqueue(e, Packet(3));
   int total = RequestsFor("10.254.254.5");
   for (int s = 21; s <= 30; s++) {
      AdvanceTo(t0 + s);
      total += RequestsFor("10.254.254.5");
   }
   EXPECT_EQ(7, total);
}


TEST_F(NatARPTest, ReplyFlushesTheQueueInOrder)
{
   const int64 t0 = 1000000;
   NatArpEntry *e = NatARP_Get(Addr("10.254.254.2"));

   for (uint8 tag = 1; tag <= 3; tag++) {
      NatARP_Enqueue(e, Packet(tag));
   }
   AdvanceTo(t0 + 1);
   AdvanceTo(t0 + 2);
   AdvanceTo(t0 + 3);
   EXPECT_EQ(4, RequestsFor("10.254.254.2"));
   EXPECT_EQ(3, e->attempts);

   Deliver(ArpFrame(2, guest, "10.254.254.2", "10.254.254.1"));
   std::vector<Bytes> out = WireRecvAll();
   ASSERT_EQ(3u, out.size());
   for (size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(Cat({ guest, nat, Be16(0x0800) }), Bytes(out[i].begin(),
                                                         out[i].begin() + 14));
      EXPECT_EQ(34u, out[i].size());
      EXPECT_EQ(i + 1, out[i][15]) << i;
   }
   for (SkBuff *skb : packets_) {
      EXPECT_EQ(1, skb->refCount);
   }
   EXPECT_EQ(1, e->resolved);
   AdvanceTo(t0 + 10);
   EXPECT_EQ(0, RequestsFor("10.254.254.2"));

   /* Resolution does not reset the attempts: after expiry the next
    * discovery has only the retries that were left. */
   AdvanceTo(t0 + 3 + 300);
   ASSERT_EQ(0, e->resolved);
   const int64 t1 = t0 + 400;
   AdvanceTo(t1);
   SkBuff *p = Packet(9);
   NatARP_Enqueue(e, p);
   int total = RequestsFor("10.254.254.2");
   for (int s = 1; s <= 3; s++) {
      AdvanceTo(t1 + s);
      total += RequestsFor("10.254.254.2");
   }
   EXPECT_EQ(4, total);
   EXPECT_EQ(2, p->refCount);
   AdvanceTo(t1 + 4);
   EXPECT_EQ(1, p->refCount);
   EXPECT_EQ(0, RequestsFor("10.254.254.2"));
}


TEST_F(NatARPTest, FullQueueDropsItsOldestPacket)
{
   NatArpEntry *e = NatARP_Get(Addr("10.254.254.2"));

   for (int i = 0; i < NAT_ARP_MAX_QUEUE + 1; i++) {
      NatARP_Enqueue(e, Packet((uint8)(i + 1)));
   }
   EXPECT_EQ(NAT_ARP_MAX_QUEUE, e->queueLen);
   EXPECT_EQ(1, packets_[0]->refCount);
   WireRecvAll();

   Deliver(ArpFrame(2, guest, "10.254.254.2", "10.254.254.1"));
   std::vector<Bytes> out = WireRecvAll();
   ASSERT_EQ((size_t)NAT_ARP_MAX_QUEUE, out.size());
   for (int i = 0; i < NAT_ARP_MAX_QUEUE; i++) {
      EXPECT_EQ(i + 2, out[i][15]) << i;
   }
}


TEST_F(NatARPTest, ExpiryClearsOnlyTheFlagAndIsNotExtended)
{
   const int64 t0 = 1000000;

   Deliver(ArpFrame(1, guest, "10.254.254.2", "10.254.254.1"));
   NatArpEntry *e = NatARP_FindByIP(Addr("10.254.254.2"));
   ASSERT_NE(nullptr, e);
   AdvanceTo(t0 + 100);
   Deliver(ArpFrame(1, guest, "10.254.254.2", "10.254.254.1"));
   AdvanceTo(t0 + 299);
   EXPECT_EQ(1, e->resolved);
   AdvanceTo(t0 + 300);
   EXPECT_EQ(0, e->resolved);
   EXPECT_EQ(guest, Bytes(e->mac, e->mac + 6));
   EXPECT_EQ(nullptr, NatARP_FindByMAC(guest.data()));
   EXPECT_EQ(e, NatARP_FindByIP(Addr("10.254.254.2")));

   /* Learned again: valid for another full period from now. */
   Deliver(ArpFrame(1, guest, "10.254.254.2", "10.254.254.1"));
   EXPECT_EQ(1, e->resolved);
   AdvanceTo(t0 + 599);
   EXPECT_EQ(1, e->resolved);
   AdvanceTo(t0 + 600);
   EXPECT_EQ(0, e->resolved);

   /* expireTimeout 0: never. */
   natArpExpireTimeout = 0;
   NatARP_Set(Addr("10.254.254.9"), guest.data());
   NatArpEntry *forever = NatARP_FindByIP(Addr("10.254.254.9"));
   EXPECT_FALSE(NatTimer_IsPending(&forever->expireTimer));
   AdvanceTo(t0 + 100000);
   EXPECT_EQ(1, forever->resolved);
   /* The newest resolved entry of a MAC wins. */
   EXPECT_EQ(forever, NatARP_FindByMAC(guest.data()));
}


TEST_F(NatARPTest, FullTableGivesUpOnlyIdleUnresolvedEntries)
{
   SetNetwork("10.254.0.1", "255.255.0.0");
   auto nth = [](int i) {
      return htonl((10u << 24) | (254u << 16) | (uint32)(i + 2));
   };

   NatARP_Set(nth(0), guest.data());                 /* resolved */
   NatARP_Enqueue(NatARP_Get(nth(1)), Packet(1));    /* waiting packet */
   for (int i = 2; i < NAT_ARP_MAX_ENTRIES; i++) {
      ASSERT_NE(nullptr, NatARP_Get(nth(i)));
   }
   ASSERT_EQ(NAT_ARP_MAX_ENTRIES, natArpCount);

   NatArpEntry *extra = NatARP_Get(nth(NAT_ARP_MAX_ENTRIES));
   ASSERT_NE(nullptr, extra);
   EXPECT_EQ(NAT_ARP_MAX_ENTRIES, natArpCount);
   EXPECT_EQ(nullptr, NatARP_FindByIP(nth(2)));
   EXPECT_NE(nullptr, NatARP_FindByIP(nth(0)));
   EXPECT_NE(nullptr, NatARP_FindByIP(nth(1)));
   EXPECT_EQ(extra, natArpNewest);
   NatARP_FreeAll();
   WireRecvAll();

   /* Nothing can make room when every entry is resolved. */
   for (int i = 0; i < NAT_ARP_MAX_ENTRIES; i++) {
      NatARP_Set(nth(i), guest.data());
   }
   ASSERT_EQ(NAT_ARP_MAX_ENTRIES, natArpCount);
   EXPECT_EQ(nullptr, NatARP_Get(nth(NAT_ARP_MAX_ENTRIES)));
   NatARP_Set(nth(NAT_ARP_MAX_ENTRIES), guest.data());
   EXPECT_EQ(nullptr, NatARP_FindByIP(nth(NAT_ARP_MAX_ENTRIES)));
   EXPECT_EQ(NAT_ARP_MAX_ENTRIES, natArpCount);
}

}  // namespace
