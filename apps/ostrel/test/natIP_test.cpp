/* natIP_test.cpp --
 *    The IPv4 layer through the socket-pair device: header checks,
 *    classification and routing decisions, output with fragments and the
 *    Ethernet destination, the identification counter, and reassembly
 *    with its bounds and expiry.
 */
#include <functional>
#include <random>

#include "natIPFixture.h"

using namespace nattest;

namespace {

TEST(NatChecksumTest, SumsWordsFoldsAndPadsOddBytes)
{
   /* RFC 1071's example; then odd lengths, chaining and an odd address. */
   const uint8 rfc[] = { 0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7 };
   // One byte longer than the example, so that the same eight bytes can be summed again from an
   // address one past the array's start.
   uint8 shifted[9];

   // The words 0001, F203, F4F5 and F6F7 add up to 0x2DDF0; folding the carry 2 back into the low
   // half gives 0xDDF2.
   EXPECT_EQ(0xDDF2, Nat_ChecksumAdd(rfc, sizeof rfc, 0));
   EXPECT_EQ(0x0100, Nat_ChecksumAdd(rfc + 1, 1, 0));
   EXPECT_EQ(0x04F2, Nat_ChecksumAdd(rfc + 1, 3, 0));
   // The result of one call can be the partial sum of the next, provided the earlier block has an
   // even length; an odd one would already have been padded.
   EXPECT_EQ(0xDDF2, Nat_ChecksumAdd(rfc + 4, 4, Nat_ChecksumAdd(rfc, 4, 0)));
   // With no bytes to add, the partial sum must still be folded: 0x10000 becomes 0x0001.
   EXPECT_EQ(0x0001, Nat_ChecksumAdd(rfc, 0, 0x10000));
   memcpy(shifted + 1, rfc, sizeof rfc);
   EXPECT_EQ(0xDDF2, Nat_ChecksumAdd(shifted + 1, sizeof rfc, 0));
   const Bytes all = Pattern(1001, 7);
   // Nat_ChecksumAdd returns the folded sum without the final complement, while Checksum returns
   // the complemented value. The cast drops the high bits that ~ sets after promotion to int.
   EXPECT_EQ(Checksum(all), (unsigned)(uint16)~Nat_ChecksumAdd(all.data(), 1001, 0));

   /* The sum of big-endian words, byte by byte, for every length, start
    * and carry. */
   auto reference = [](const uint8 *p, unsigned len, uint32 partial) {
      // Complementing Checksum's result again undoes its last step and leaves the plain folded sum
      // to compare with.
      return (uint16)~Checksum(Bytes(p, p + len), partial);
   };
   // Bytes of 0xFF make a carry at nearly every addition, and zeros tell a sum of 0 from 0xFFFF,
   // which are equal in one's complement but not to this comparison. 70000 bytes leave room for
   // the longest read, 69990 from start 7.
   const Bytes kinds[] = { Pattern(70000, 3), Bytes(70000, 0xFF), Bytes(70000, 0) };
   // The last two need folding themselves: 0x1FFFE becomes 0xFFFF and 0x12345 becomes 0x2346.
   const uint32 partials[] = { 0, 1, 0xFFFF, 0x1FFFE, 0x12345 };
   for (const Bytes &data : kinds) {
      // The short lengths lie on and around multiples of 8 and 16, where a loop over wider words
      // would change to its tail; the last is longer than an IPv4 datagram can be.
      for (unsigned len : { 0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u,
                            1480u, 1501u, 65535u, 69990u }) {
         for (unsigned start = 0; start < 8; start++) {
            for (uint32 partial : partials) {
               ASSERT_EQ(reference(data.data() + start, len, partial),
                         Nat_ChecksumAdd(data.data() + start, len, partial))
                  << "byte " << (unsigned)data[0] << ", length " << len
                  << ", start " << start << ", partial " << partial;
            }
         }
      }
   }
}


/* The counter starts at 65244 and counts before use: a fresh process's
 * first datagram carries 65245. */
TEST(NatIPIdentDeathTest, FirstDatagramCarries65245)
{
   // In this style the child runs the test program anew instead of continuing from a fork, so it
   // doesn't inherit a counter that earlier tests have already moved.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The child reports through its exit code: 0 only if the counter was untouched before the call
   // and both the header and the counter show 65245 after it. Output leaves skb->data at the
   // Ethernet header, so the IPv4 header is 14 bytes on and its identification is at bytes 4 and
   // 5, here FE DD.
   EXPECT_EXIT(
      {
         bool fresh = natIPIdent == 65244;
         SkBuff *skb = SkBuff_Alloc(128);
         SkBuff_Reserve(skb, 128);
         /* A broadcast needs no ARP; the write fails without a device. */
         NatIP_Output(0xFFFFFFFFu, 0, 17, skb);
         const uint8 *iph = skb->data + 14;
         unsigned id = (unsigned)(iph[4] << 8 | iph[5]);
         SkBuff_Free(skb);
         exit(fresh && id == 65245 && natIPIdent == 65245 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}


class NatIPTest : public NatIPFixture {};


TEST_F(NatIPTest, OutputBuildsTheHeaderAndPicksTheEthernetDestination)
{
   // The 128 reserved bytes are the room in front of the payload where the output writes its
   // headers. Setting natIPIdent first makes the identification predictable: the packet carries
   // ident + 1. The caller still owns the buffer after the output and frees it.
   auto send = [](const char *dst, uint32 ident) {
      SkBuff *skb = SkBuff_Alloc(128 + 4);
      SkBuff_Reserve(skb, 128);
      memcpy(SkBuff_Put(skb, 4), "abcd", 4);
      natIPIdent = ident;
      NatIP_Output(inet_addr(dst), inet_addr("10.254.254.1"), 17, skb);
      SkBuff_Free(skb);
   };

   // 0x0FFF is counted up to 0x1000, which changes both bytes of the field and so shows their
   // order on the wire: 10 00.
   send("10.254.254.2", 0x0FFF);
   std::vector<Bytes> out = WireRecvAll();
   ASSERT_EQ(1u, out.size());
   // The whole frame: guest MAC, NAT MAC, type 0800, then a header with total length 0x18 (20 +
   // 4), TTL 0x80 and protocol 0x11. The header words without the checksum sum to 0x2E728, folded
   // 0xE72A, and the complement is 18 D5.
   EXPECT_EQ("02 4e 57 01 02 03 02 4e 57 11 22 33 08 00 "
             "45 00 00 18 10 00 00 00 80 11 18 d5 0a fe fe 01 0a fe fe 02 "
             "61 62 63 64", Hex(out[0]));

   struct Case {
      const char *dst;
      const char *mac;
   } cases[] = {
      { "224.0.0.5", "01:00:5e:00:00:05" },
      { "239.129.2.3", "01:00:5e:01:02:03" },
      { "10.254.254.255", "ff:ff:ff:ff:ff:ff" },
      { "10.254.254.0", "ff:ff:ff:ff:ff:ff" },
      { "255.255.255.255", "ff:ff:ff:ff:ff:ff" },
      { "0.1.2.3", "ff:ff:ff:ff:ff:ff" },
   };
   for (const Case &c : cases) {
      send(c.dst, 7);
      std::vector<Frame> f = IpFrames(WireRecvAll());
      ASSERT_EQ(1u, f.size()) << c.dst;
      EXPECT_EQ(Mac(c.mac), f[0].dstMac) << c.dst;
      EXPECT_EQ(Ip(c.dst), f[0].dst);
      EXPECT_EQ(8u, f[0].id);
      EXPECT_TRUE(f[0].checksumOK);
   }
}


TEST_F(NatIPTest, LargePayloadsLeaveInPiecesFromTheLastToTheFirst)
{
   struct Piece {
      unsigned offset, size;
      bool mf;
   };
   // A piece holds at most 1480 bytes, a 1500-byte packet less its 20-byte header. A payload of
   // 4008 therefore splits into 1480 + 1480 + 1048, and 1481 leaves a last piece of a single byte.
   struct Case {
      unsigned payload;
      std::vector<Piece> pieces;   /* in the order they leave */
   } cases[] = {
      { 1480, { { 0, 1480, false } } },
      { 1481, { { 1480, 1, false }, { 0, 1480, true } } },
      { 2960, { { 1480, 1480, false }, { 0, 1480, true } } },
      { 4008, { { 2960, 1048, false }, { 1480, 1480, true }, { 0, 1480, true } } },
   };

   for (const Case &c : cases) {
      // The size doubles as the pattern's seed, so data left over from a previous case would not
      // match.
      const Bytes payload = Pattern(c.payload, c.payload);
      SkBuff *skb = SkBuff_Alloc(128 + c.payload);
      SkBuff_Reserve(skb, 128);
      memcpy(SkBuff_Put(skb, c.payload), payload.data(), c.payload);
      NatIP_Output(inet_addr(guestIP), natGatewayAddr, 1, skb);
      SkBuff_Free(skb);

      std::vector<Frame> f = IpFrames(WireRecvAll());
      ASSERT_EQ(c.pieces.size(), f.size()) << c.payload;
      for (size_t i = 0; i < f.size(); i++) {
         EXPECT_EQ(c.pieces[i].offset, f[i].offset()) << c.payload << " #" << i;
         EXPECT_EQ(c.pieces[i].size, f[i].payload().size()) << c.payload;
         EXPECT_EQ(c.pieces[i].mf, f[i].mf()) << c.payload;
         // The pieces share one identification, and it is still the counter's value afterwards: a
         // datagram takes one number however many pieces it has. Without that the receiver could
         // not join them.
         EXPECT_EQ(natIPIdent & 0xFFFF, f[i].id);
         EXPECT_EQ(128u, f[i].ttl);
         EXPECT_TRUE(f[i].checksumOK);
         EXPECT_EQ(guest, f[i].dstMac);
      }
      EXPECT_EQ(payload, Reassemble(f)) << c.payload;
   }
}


/* A guest not yet resolved: its packets wait for the ARP answer. */
TEST_F(NatIPTest, UnresolvedGuestGetsItsPacketsAfterARP)
{
   const Bytes other = Mac("02:4e:57:0a:0b:0c");
   // 3000 bytes make three pieces (1480, 1480 and 40), so more than one packet has to wait for the
   // same address.
   SkBuff *skb = SkBuff_Alloc(128 + 3000);

   SkBuff_Reserve(skb, 128);
   memcpy(SkBuff_Put(skb, 3000), Pattern(3000).data(), 3000);
   NatIP_Output(inet_addr("10.254.254.7"), natGatewayAddr, 17, skb);
   // The caller's buffer is released before the answer comes, so the waiting pieces must not
   // depend on the caller keeping it.
   SkBuff_Free(skb);
   std::vector<Bytes> out = WireRecvAll();
   // Three waiting pieces cause just one frame, the ARP request; none of them may leave before the
   // MAC is known.
   ASSERT_EQ(1u, out.size());
   EXPECT_EQ(0x0806u, Get16(out[0], 12));

   Deliver(Eth(nat, other, 0x0806,
               ArpPacket(2, other, Ip("10.254.254.7"), nat, Ip("10.254.254.1"))));
   std::vector<Frame> f = IpFrames(WireRecvAll());
   ASSERT_EQ(3u, f.size());
   for (const Frame &fr : f) {
      EXPECT_EQ(other, fr.dstMac);
   }
   EXPECT_EQ(Pattern(3000), Reassemble(f));
}


/* Malformed packets are dropped; the daemon answers the next good one. */
TEST_F(NatIPTest, HeaderChecksDropBadPackets)
{
   struct Case {
      const char *label;
      bool answered;
      std::function<void(Bytes &)> mangle;
   };
   // Recomputes the header checksum after a field was changed, so that the packet is dropped for
   // that field and not for a wrong sum. The length is clamped because IHL 15 claims 60 bytes
   // while the ping has 44.
   auto fix = [](Bytes &p) {
      unsigned hlen = std::min<size_t>((p[0] & 0x0F) * 4u, p.size());
      Set16(p, 10, 0);
      Set16(p, 10, Checksum(Bytes(p.begin(), p.begin() + hlen)));
   };
   // The offsets count from the IPv4 header: byte 10 is in its checksum and byte 22 in the ICMP
   // checksum (20 + 2). 27 bytes leave 7 for the 8-byte ICMP header, and 0x6000 sets
   // don't-fragment and more-fragments together. Bytes after the total length are ignored, so the
   // ping with ten extra ones is answered with its original data only.
   std::vector<Case> cases = {
      { "valid", true, [](Bytes &) {} },
      { "19 bytes", false, [](Bytes &p) { p.resize(19); } },
      { "version 6", false, [&](Bytes &p) { p[0] = 0x65; fix(p); } },
      { "IHL 4", false, [&](Bytes &p) { p[0] = 0x44; fix(p); } },
      { "IHL past the end", false, [&](Bytes &p) { p[0] = 0x4F; fix(p); } },
      { "total length past the bytes", false,
        [&](Bytes &p) { Set16(p, 2, (unsigned)p.size() + 1); fix(p); } },
      { "total length below the header", false,
        [&](Bytes &p) { Set16(p, 2, 19); fix(p); } },
      { "bad header checksum", false, [](Bytes &p) { p[10] ^= 0x01; } },
      { "bad ICMP checksum", false, [](Bytes &p) { p[22] ^= 0x01; } },
      { "ICMP shorter than its header", false,
        [&](Bytes &p) { p.resize(27); Set16(p, 2, 27); fix(p); } },
      { "fragment with don't-fragment", false,
        [&](Bytes &p) { Set16(p, 6, 0x6000); fix(p); } },
      { "trailing bytes", true,
        [](Bytes &p) { p.insert(p.end(), 10, 0xEE); } },
   };

   // Each case gets its own echo identifier, so a late reply to an earlier ping could not pass for
   // the expected one.
   unsigned id = 0x100;
   for (const Case &c : cases) {
      Bytes p = Ping("10.254.254.1", ++id);
      c.mangle(p);
      std::vector<Frame> f = Exchange(p);
      ASSERT_EQ(c.answered ? 1u : 0u, f.size()) << c.label;
      if (c.answered) {
         EXPECT_EQ(Icmp(0, 0, id, 1, Pattern(16)), f[0].payload()) << c.label;
      }
   }

   /* Options are skipped. */
   IpSpec s;
   // Three no-operation options and an end-of-options byte lengthen the header to 24 bytes; an
   // input that assumed 20 would read the ICMP message from the wrong place.
   s.options = { 0x01, 0x01, 0x01, 0x00 };
   std::vector<Frame> f = Exchange(Ipv4(s, Icmp(8, 0, 77, 2, Pattern(5))));
   ASSERT_EQ(1u, f.size());
   EXPECT_EQ(Icmp(0, 0, 77, 2, Pattern(5)), f[0].payload());
}


TEST_F(NatIPTest, DestinationClassesAndTTL)
{
   // Class 0 is the gateway itself, 1 a broadcast and 2 everything to be passed on, multicast
   // included. Only class 2 counts as a hop and lowers the TTL, 64 to 63 or 2 to 1. Loopback
   // destinations from a guest are dropped before the UDP input.
   struct Case {
      const char *dst;
      unsigned ttl;
      int routeClass;    /* -1: not delivered */
      int ttlSeen;
   } cases[] = {
      { "10.254.254.1", 64, 0, 64 },
      { "10.254.254.255", 64, 1, 64 },
      { "10.254.254.0", 64, 1, 64 },
      { "0.0.0.0", 64, 1, 64 },
      { "255.255.255.255", 64, 1, 64 },
      { "198.51.100.2", 64, 2, 63 },
      { "198.51.100.2", 2, 2, 1 },
      { "224.0.0.251", 64, 2, 63 },
      { "127.0.0.1", 64, -1, 0 },
      { "127.1.2.3", 64, -1, 0 },
   };

   for (const Case &c : cases) {
      IpSpec s;
      s.proto = 17;
      s.dst = c.dst;
      s.ttl = c.ttl;
      UdpLog().clear();
      std::vector<Frame> f = Exchange(Ipv4(s, Pattern(12)));
      EXPECT_EQ(0u, f.size()) << c.dst;
      if (c.routeClass < 0) {
         EXPECT_EQ(0u, UdpLog().size()) << c.dst;
         continue;
      }
      ASSERT_EQ(1u, UdpLog().size()) << c.dst;
      EXPECT_EQ(c.routeClass, UdpLog()[0].routeClass) << c.dst;
      EXPECT_EQ(c.ttlSeen, UdpLog()[0].ttl) << c.dst;
      EXPECT_EQ(Pattern(12), UdpLog()[0].data);
      // With no options the distance from networkHeader to data is 20, so the header was stepped
      // over and not cut off.
      EXPECT_EQ(20u, UdpLog()[0].header.size());
   }
}


TEST_F(NatIPTest, AnotherGuestGetsThePacketBackWithAFreshHeader)
{
   const Bytes other = Mac("02:4e:57:0a:0b:0c");
   // The second guest must be in the ARP table beforehand; otherwise the first frame out would be
   // an ARP request and not the packet.
   NatARP_Set(inet_addr("10.254.254.3"), other.data());
   IpSpec s;
   s.dst = "10.254.254.3";
   // A protocol the daemon has no input for: between guests the packet is passed on whatever it
   // carries, while the same protocol sent outside is refused in the next test.
   s.proto = 50;
   s.ttl = 9;
   s.options = { 0x01, 0x01, 0x01, 0x01 };

   std::vector<Frame> f = Exchange(Ipv4(s, Pattern(30)));
   ASSERT_EQ(1u, f.size());
   EXPECT_EQ(other, f[0].dstMac);
   EXPECT_EQ(nat, f[0].srcMac);
   EXPECT_EQ(Ip("10.254.254.2"), f[0].src);
   EXPECT_EQ(Ip("10.254.254.3"), f[0].dst);
   // The packet goes through the normal output, so little of the old header survives: TTL 9
   // becomes 128, the options are gone, and the identification comes from natIPIdent. Addresses,
   // protocol and payload are kept.
   EXPECT_EQ(128u, f[0].ttl);
   EXPECT_EQ(50u, f[0].proto);
   EXPECT_EQ(20u, f[0].hlen);
   EXPECT_EQ(natIPIdent & 0xFFFF, f[0].id);
   EXPECT_EQ(Pattern(30), f[0].payload());
   EXPECT_EQ(0u, UdpLog().size());
}


TEST_F(NatIPTest, TimeExceededAndProtocolUnreachable)
{
   // An ICMP error is not answered with another one, and neither is a packet sent to a broadcast
   // MAC or a multicast group, as one packet could then set off many answers. To the gateway TTL 1
   // is enough, because the packet is delivered there and not forwarded; the recorder takes it and
   // nothing comes back.
   struct Case {
      const char *label;
      const char *dst;
      unsigned proto;
      unsigned ttl;
      Bytes payload;
      bool broadcastFrame;
      int type;            /* -1: no answer */
      int code;
   } cases[] = {
      { "TTL 1 outside", "198.51.100.2", 17, 1, Pattern(40), false, 11, 0 },
      { "TTL 1 echo", "198.51.100.2", 1, 1, Icmp(8, 0, 1, 1, Pattern(8)), false,
        11, 0 },
      { "TTL 1 on an ICMP error", "198.51.100.2", 1, 1,
        Icmp(3, 3, 0, 0, Pattern(28)), false, -1, 0 },
      { "TTL 1 to the gateway", "10.254.254.1", 17, 1, Pattern(8), false, -1, 0 },
      { "protocol 50 outside", "198.51.100.2", 50, 64, Pattern(40), false, 3, 2 },
      { "protocol 50 to the gateway", "10.254.254.1", 50, 64, Pattern(40), false,
        3, 2 },
      { "protocol 50 in a broadcast frame", "198.51.100.2", 50, 64, Pattern(40),
        true, -1, 0 },
      { "protocol 50 to a multicast group", "224.1.2.3", 50, 64, Pattern(40),
        false, -1, 0 },
   };

   for (const Case &c : cases) {
      IpSpec s;
      s.dst = c.dst;
      s.proto = c.proto;
      s.ttl = c.ttl;
      Bytes packet = Ipv4(s, c.payload);
      UdpLog().clear();
      std::vector<Frame> f = Exchange(packet, c.broadcastFrame ? bcast : Bytes());
      if (c.type < 0) {
         EXPECT_EQ(0u, f.size()) << c.label;
         continue;
      }
      ASSERT_EQ(1u, f.size()) << c.label;
      EXPECT_EQ(0u, UdpLog().size()) << c.label;
      EXPECT_EQ(1u, f[0].proto);
      EXPECT_EQ(Ip("10.254.254.1"), f[0].src);
      EXPECT_EQ(Ip("10.254.254.2"), f[0].dst);
      // The error quotes the packet byte for byte, including its original TTL and header checksum.
      // The lowered TTL therefore must not be written into the header before the quote is made.
      EXPECT_EQ(Icmp(c.type, c.code, 0, 0, packet), f[0].payload()) << c.label;
   }
}


/*
 * Reassembly.
 */
class NatFragTest : public NatIPFixture {
protected:
   // Protocol 17 sends a completed datagram to the recorder, where the tests can look at it. The
   // fragments of one datagram must share the id, which is why callers build one spec and reuse
   // it.
   IpSpec Udp(unsigned id, unsigned ttl = 64)
   {
      IpSpec s;
      s.proto = 17;
      s.id = id;
      s.ttl = ttl;
      return s;
   }

   /* An echo entry, so that raw replies and errors get translated. */
   void StandInEchoEntry()
   {
      // Identifier 1, in network byte order, is the one in the echo messages that the damage test
      // feeds in. TearDown frees the entry.
      NatICMP_CreateEcho(inet_addr(guestIP), inet_addr("198.51.100.2"), htons(1),
                         htons(1));
   }

   /* Pieces [start, end) of payload; the one ending at its size is last. */
   void SendPieces(const IpSpec &s, const Bytes &payload,
                   const std::vector<std::pair<unsigned, unsigned>> &pieces)
   {
      // Starts must be multiples of 8, because the header stores the offset in units of 8 bytes
      // and Fragment divides by that: 1480 is stored as 185.
      for (const auto &p : pieces) {
         Deliver(FromGuest(Fragment(s, payload, p.first, p.second - p.first,
                                    p.second != payload.size())));
      }
   }
};


TEST_F(NatFragTest, ReassemblesInAnyOrder)
{
   const Bytes payload = Pattern(3000, 3);
   const std::vector<std::pair<unsigned, unsigned>> parts = {
      { 0, 1480 }, { 1480, 2960 }, { 2960, 3000 } };
   // Between them the orders let the first, the middle and the last piece each be the one that
   // completes the datagram.
   const std::vector<std::vector<int>> orders = {
      { 0, 1, 2 }, { 2, 1, 0 }, { 1, 0, 2 }, { 2, 0, 1 }, { 0, 2, 1 } };
   unsigned id = 1;

   for (const std::vector<int> &order : orders) {
      std::vector<std::pair<unsigned, unsigned>> pieces;
      for (int i : order) {
         pieces.push_back(parts[i]);
      }
      UdpLog().clear();
      // A new id per order keeps the rounds apart, so a piece left from one could not help to
      // complete the next.
      id++;
      SendPieces(Udp(id, 30 + id), payload, pieces);
      ASSERT_EQ(1u, UdpLog().size()) << order[0] << order[1] << order[2];
      const UdpSeen &u = UdpLog()[0];
      EXPECT_EQ(payload, u.data);
      /* The header of a whole datagram, with the last fragment's TTL. */
      ASSERT_EQ(20u, u.header.size());
      EXPECT_EQ(0x45u, u.header[0]);
      // The lengths of the fragments are replaced by that of the whole, 20 + 3000, and the offset
      // and more-fragments bits are cleared.
      EXPECT_EQ(3020u, Get16(u.header, 2));
      EXPECT_EQ(id, Get16(u.header, 4));
      EXPECT_EQ(0u, Get16(u.header, 6));
      // A header summed together with its own checksum field gives 0 when that field is right, so
      // it was recomputed after the changes.
      EXPECT_EQ(0u, Checksum(u.header));
      EXPECT_EQ(SKB_PKT_HOST, u.pktType);
      // A delivered datagram leaves nothing behind: its entry is gone and its memory is no longer
      // counted.
      EXPECT_EQ(0, natFragCount);
      EXPECT_EQ(0u, natFragMemory);
   }
}


TEST_F(NatFragTest, ConflictingFragmentsDropTheDatagram)
{
   // Longer than the 48 bytes the cases deliver, so that a piece can reach past the end or claim a
   // different one.
   const Bytes big = Pattern(64);
   // Overlap in any form drops the whole datagram, even an exact repeat of a middle piece. For
   // instance, with 0-16 held, 8-24 starts inside it. Two cases are tolerated: a repeat of the
   // last piece with the same end, and an empty last piece, which only fixes the end at 48. In the
   // dropped cases the conflicting piece comes last, so the count afterwards shows the drop.
   struct Case {
      const char *label;
      std::vector<std::pair<unsigned, unsigned>> pieces;
      std::vector<bool> last;    /* which pieces claim to be the last */
      bool delivered;            /* else the last piece dropped it all */
   } cases[] = {
      { "repeated middle", { { 16, 32 }, { 32, 48 }, { 16, 32 } },
        { false, true, false }, false },
      { "repeated last, same end", { { 32, 48 }, { 0, 16 }, { 32, 48 }, { 16, 32 } },
        { true, false, true, false }, true },
      { "empty last piece", { { 0, 32 }, { 48, 48 }, { 32, 48 } },
        { false, true, false }, true },
      { "second last with another end", { { 32, 48 }, { 16, 40 } },
        { true, true }, false },
      { "starts inside a range", { { 0, 16 }, { 32, 48 }, { 8, 24 } },
        { false, true, false }, false },
      { "ends inside a range", { { 0, 8 }, { 24, 48 }, { 16, 32 } },
        { false, true, false }, false },
      { "grows into the next range", { { 0, 16 }, { 32, 48 }, { 16, 40 } },
        { false, true, false }, false },
      { "data past the known end", { { 8, 16 }, { 16, 24 }, { 32, 40 } },
        { false, true, false }, false },
      { "last below the data held", { { 32, 48 }, { 16, 24 } },
        { false, true }, false },
   };
   unsigned id = 0x500;

   for (const Case &c : cases) {
      IpSpec s = Udp(++id);
      UdpLog().clear();
      for (size_t i = 0; i < c.pieces.size(); i++) {
         unsigned a = c.pieces[i].first;
         unsigned b = c.pieces[i].second;
         // The flag comes from the table and not from where the piece ends, since several cases
         // need a wrong claim to be the last; SendPieces could not express that.
         Deliver(FromGuest(Fragment(s, big, a, b - a, !c.last[i])));
      }
      EXPECT_EQ(0, natFragCount) << c.label;
      ASSERT_EQ(c.delivered ? 1u : 0u, UdpLog().size()) << c.label;
      if (c.delivered) {
         EXPECT_EQ(Bytes(big.begin(), big.begin() + 48), UdpLog()[0].data) << c.label;
      }
   }
}


TEST_F(NatFragTest, BoundsOnWhatAGuestCanMakeUsHold)
{
   const Bytes big = Pattern(65600);

   /* A fragment whose datagram would pass 65535 bytes. */
   IpSpec s = Udp(1);
   // 65512 + 8 bytes of data and a 20-byte header make 65540, too long, and no entry is opened. At
   // 65504 the sum is 65532, which still fits.
   Deliver(FromGuest(Fragment(s, big, 65512, 8, true)));
   EXPECT_EQ(0, natFragCount);
   Deliver(FromGuest(Fragment(s, big, 65504, 8, true)));
   EXPECT_EQ(1, natFragCount);
   NatFrag_FreeAll();

   /* 256 disjoint pieces are held; the 257th drops the datagram. */
   s = Udp(2);
   for (unsigned i = 0; i < NAT_FRAG_RANGES; i++) {
      // Pieces of 8 bytes every 16 leave gaps of 8, so no two of them can merge and each takes up
      // a range of its own.
      Deliver(FromGuest(Fragment(s, big, i * 16, 8, true)));
   }
   ASSERT_EQ(1, natFragCount);
   EXPECT_EQ(NAT_FRAG_RANGES, natFragNewest->rangeCount);
   Deliver(FromGuest(Fragment(s, big, NAT_FRAG_RANGES * 16, 8, true)));
   EXPECT_EQ(0, natFragCount);

   /* Datagrams held: the oldest gives way. */
   for (unsigned id = 100; id < 100 + NAT_FRAG_MAX_ENTRIES + 6; id++) {
      // Six more datagrams than may be held: ids 100 to 105 are pushed out, which leaves 106 as
      // the oldest. Entries store the id in network byte order.
      Deliver(FromGuest(Fragment(Udp(id), big, 8, 8, true)));
   }
   EXPECT_EQ(NAT_FRAG_MAX_ENTRIES, natFragCount);
   EXPECT_EQ(htons(106), natFragOldest->id);
   NatFrag_FreeAll();

   /* Memory held: large ends push the oldest out. */
   for (unsigned id = 200; id < 240; id++) {
      // Only 8 bytes arrive, but the datagram is charged for its whole extent up to 60008 plus the
      // header room. The limit is checked after each delivery, so it may not be exceeded on the
      // way either.
      Deliver(FromGuest(Fragment(Udp(id), big, 60000, 8, true)));
      EXPECT_LE(natFragMemory, NAT_FRAG_MAX_MEMORY);
   }
   // As many datagrams as fit remain, and they are the newest: if 4 fitted, these would be 236 to
   // 239.
   int fits = (int)(NAT_FRAG_MAX_MEMORY / (60008 + NAT_FRAG_HDR_ROOM));
   EXPECT_EQ(fits, natFragCount);
   EXPECT_EQ(htons((uint16)(240 - fits)), natFragOldest->id);
   EXPECT_EQ(htons(239), natFragNewest->id);
}


TEST_F(NatFragTest, IncompleteDatagramsExpire)
{
   struct Arrival {
      int64 at;          /* seconds after the start */
      unsigned ttl;
   };
   // The first fragment gives a lifetime of its TTL in seconds, but at least 15. A later one can
   // only extend it, to its arrival time plus its TTL: TTL 30 at second 10 gives 40, while TTL 5
   // at second 10 leaves 30 as it was. The minimum isn't applied again, so TTL 1 at second 14
   // still ends at 15.
   struct Case {
      std::vector<Arrival> fragments;
      int64 freedAt;
   } cases[] = {
      { { { 0, 5 } }, 15 },
      { { { 0, 64 } }, 64 },
      { { { 0, 5 }, { 10, 30 } }, 40 },
      { { { 0, 30 }, { 10, 5 } }, 30 },
      { { { 0, 5 }, { 14, 1 } }, 15 },
   };
   const Bytes payload = Pattern(64);
   unsigned id = 0x900;

   for (const Case &c : cases) {
      // Cases start 1000 seconds apart, well beyond the longest lifetime of 64, so the clock moves
      // forward from one case to the next.
      const int64 start = 2000000 + id * 1000;
      IpSpec s = Udp(++id);
      SetClock(start);
      for (size_t i = 0; i < c.fragments.size(); i++) {
         AdvanceTo(start + c.fragments[i].at);
         s.ttl = c.fragments[i].ttl;
         // The pieces lie 16 bytes apart and have more-fragments set, so the datagram stays
         // incomplete and only the timer can remove it.
         Deliver(FromGuest(Fragment(s, payload, 16 * (unsigned)i, 8, true)));
      }
      AdvanceTo(start + c.freedAt - 1);
      EXPECT_EQ(1, natFragCount) << c.freedAt;
      AdvanceTo(start + c.freedAt);
      EXPECT_EQ(0, natFragCount) << c.freedAt;
      // Expiry is silent: no ICMP time exceeded is sent, although the fragment at offset 0 was
      // received.
      EXPECT_EQ(0u, WireRecvAll().size());
   }
}


/* A reassembled datagram to the gateway is answered, in fragments. */
TEST_F(NatFragTest, FragmentedPingToTheGateway)
{
   const Bytes msg = Icmp(8, 0, 0x77, 3, Pattern(4000));
   IpSpec s;
   s.id = 0x4242;

   // The 8-byte ICMP header and 4000 bytes of data make 4008, sent as 1048, 1480 and 1480 bytes
   // from the end to the start. The ICMP checksum covers the whole message, so it can be verified
   // only after reassembly.
   for (unsigned off : { 2960u, 1480u, 0u }) {
      unsigned len = std::min<unsigned>(1480, (unsigned)msg.size() - off);
      Deliver(FromGuest(Fragment(s, msg, off, len, off + len < msg.size())));
   }
   std::vector<Frame> f = IpFrames(WireRecvAll());
   ASSERT_EQ(3u, f.size());
   EXPECT_EQ(Icmp(0, 0, 0x77, 3, Pattern(4000)), Reassemble(f));
}


/* Damaged copies of well-formed packets, fed to the IPv4 input as frames
 * of their exact size and to the raw socket's input: under the sanitizers
 * any read past a buffer ends the test; the bounds must hold throughout. */
TEST_F(NatFragTest, RandomlyDamagedPacketsAreSurvived)
{
   // The fixed seed gives the same packets in every run, so a failing round can be reproduced.
   std::mt19937 rng(27);
   StandInEchoEntry();
   IpSpec frag;
   // More-fragments with offset 3, which is byte 24: a middle piece that opens a reassembly entry.
   frag.frag = 0x2000 | 3;
   IpSpec quoted;
   quoted.src = "198.51.100.1";
   quoted.dst = "198.51.100.2";
   const Bytes echo = Icmp(8, 0, 1, 1, Pattern(8));
   // Starting points for different paths: an echo to the gateway, one whose TTL runs out, a
   // fragment, a UDP packet, and for the raw input an echo reply and a time-exceeded error quoting
   // an echo.
   const std::vector<Bytes> bases = {
      Ping("10.254.254.1", 5, Pattern(100)),
      Ping("198.51.100.2", 6, Pattern(100), 1),
      Ipv4(frag, Pattern(64)),
      Ipv4(Udp(9), Pattern(30)),
      Ipv4(quoted, Icmp(0, 0, 1, 1, Pattern(8))),
      Ipv4(quoted, Icmp(11, 0, 0, 0, Ipv4(quoted, echo))),
   };
   // Builds the buffer as the device would: 14 zero bytes as the link header, then the packet,
   // with data and networkHeader at the IPv4 header. The inputs don't take ownership, so the
   // buffer is freed here after the call.
   auto feed = [](void (*input)(SkBuff *), const Bytes &p) {
      SkBuff *skb = SkBuff_Alloc((unsigned)p.size() + NAT_ETH_HLEN);
      memset(SkBuff_Put(skb, NAT_ETH_HLEN), 0, NAT_ETH_HLEN);
      skb->linkHeader = skb->data;
      memcpy(SkBuff_Put(skb, (unsigned)p.size()), p.data(), p.size());
      SkBuff_Pull(skb, NAT_ETH_HLEN);
      skb->networkHeader = skb->data;
      input(skb);
      SkBuff_Free(skb);
   };

   for (int round = 0; round < 20000; round++) {
      Bytes p = bases[rng() % bases.size()];
      // One to three kinds of damage are combined. The emptiness test is needed because a cut may
      // leave no bytes, and the remainder by p.size() would then divide by zero.
      for (int n = 1 + rng() % 3; n > 0 && !p.empty(); n--) {
         switch (rng() % 4) {
         case 0:
            p.resize(rng() % (p.size() + 1));
            break;
         case 1:
            p[rng() % p.size()] = (uint8)rng();
            break;
         case 2:   /* the header length or the fragment field */
            if (p.size() > 7) {
               size_t at = rng() % 2 ? 0 : 6 + rng() % 2;
               // For the first byte the version stays 4 and only the header length varies, since
               // another version would be rejected before the length matters.
               p[at] = (uint8)(at == 0 ? 0x40 | (rng() % 16) : rng());
            }
            break;
         default:
            p.insert(p.end(), rng() % 64, (uint8)rng());
            break;
         }
      }
      /* Half of them made consistent again, so they get past the checks
       * of lengths and checksums into the protocols. */
      if (rng() % 2 && p.size() >= 20) {
         // A damaged IHL can claim up to 60 bytes, more than the packet may have, so the range to
         // sum is clamped to its end.
         unsigned hlen = std::min<unsigned>((p[0] & 0x0F) * 4u, (unsigned)p.size());
         Set16(p, 2, (unsigned)p.size());
         Set16(p, 10, 0);
         Set16(p, 10, Checksum(Bytes(p.begin(), p.begin() + hlen)));
         // The ICMP checksum occupies bytes 2 and 3 of the message, so four bytes must be present.
         // Like the header's, it is zeroed first because the sum covers it.
         if (p[9] == 1 && p.size() >= hlen + 4) {
            Set16(p, hlen + 2, 0);
            Set16(p, hlen + 2, Checksum(Bytes(p.begin() + hlen, p.end())));
         }
      }
      feed(rng() % 3 ? NatIP_Receive : NatICMP_InputRaw, p);
      ASSERT_LE(natFragCount, NAT_FRAG_MAX_ENTRIES);
      ASSERT_LE(natFragMemory, NAT_FRAG_MAX_MEMORY);
      // Answers collect in the socket pair; reading them now and then keeps it from filling up.
      if (round % 64 == 0) {
         WireRecvAll();
      }
   }
   // Removes the answers of the last rounds, as the exchange below expects to find exactly one
   // frame.
   WireRecvAll();
   /* Still answering. */
   std::vector<Frame> f = Exchange(Ping("10.254.254.1", 0x55));
   ASSERT_EQ(1u, f.size());
}

}  // namespace
