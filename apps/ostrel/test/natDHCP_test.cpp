/* natDHCP_test.cpp --
 *    The DHCP server through the socket-pair device: requests enter as
 *    frames through the real IPv4 and UDP input, replies are read off the
 *    wire.
 */
#include <arpa/inet.h>

#include <string>
#include <utility>
#include <vector>

#include "natDHCP.h"
#include "natIPFixture.h"
#include "natUDP.h"

using namespace nattest;

namespace {

const char kClient[] = "02:4e:57:0a:0b:0c";
const char kOther[] = "02:4e:57:0a:0b:0d";

Bytes
FromHex(const std::string &hex)
{
   Bytes b;

   for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      b.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
   }
   return b;
}


/* The fields of a request; options go behind the cookie as given. */
struct Request {
   unsigned op = 1, htype = 1, hlen = 6, hops = 0;
   uint32_t xid = 0x11223344;
   unsigned secs = 0, flags = 0;
   const char *ciaddr = "0.0.0.0";
   const char *siaddr = "0.0.0.0";
   const char *giaddr = "0.0.0.0";
   Bytes chaddr = Mac(kClient);   /* padded to 16 bytes */
   Bytes sname, file;             /* padded to 64 and 128 bytes */
   bool cookie = true;
   Bytes options = { 53, 1, 1, 255 };
};

Bytes
Message(const Request &r)
{
   Bytes ch = r.chaddr, sname = r.sname, file = r.file;
   ch.resize(16);
   sname.resize(64);
   file.resize(128);
   Bytes m = Cat({ Bytes{ (uint8_t)r.op, (uint8_t)r.htype, (uint8_t)r.hlen,
                          (uint8_t)r.hops },
                   Be32(r.xid), Be16(r.secs), Be16(r.flags), Ip(r.ciaddr),
                   Ip("0.0.0.0"), Ip(r.siaddr), Ip(r.giaddr), ch, sname, file });
   if (r.cookie) {
      m = Cat({ m, Bytes{ 99, 130, 83, 99 }, r.options });
   }
   return m;
}


/* A reply as the client reads it. */
struct Reply {
   Frame frame;
   unsigned sport = 0, dport = 0;
   bool udpChecksumOK = false;
   Bytes msg;                                   /* the BOOTP message */
   std::vector<std::pair<unsigned, Bytes>> options;   /* in order */

   Bytes yiaddr() const { return Bytes(msg.begin() + 16, msg.begin() + 20); }
   Bytes Option(unsigned code) const
   {
      for (const auto &o : options) {
         if (o.first == code) {
            return o.second;
         }
      }
      return Bytes();
   }
   std::vector<unsigned> Codes() const
   {
      std::vector<unsigned> c;
      for (const auto &o : options) {
         c.push_back(o.first);
      }
      return c;
   }
};

Reply
ParseReply(const Frame &f)
{
   Reply r;
   Bytes u = f.payload();

   r.frame = f;
   r.sport = Get16(u, 0);
   r.dport = Get16(u, 2);
   r.udpChecksumOK = UdpChecksumOK(f);
   r.msg.assign(u.begin() + 8, u.end());
   for (size_t i = 240; i < r.msg.size() && r.msg[i] != 255;) {
      unsigned code = r.msg[i];
      Bytes data(r.msg.begin() + i + 2, r.msg.begin() + i + 2 + r.msg[i + 1]);
      r.options.push_back({ code, data });
      i += 2 + data.size();
   }
   return r;
}


Bytes
Text(const char *s)
{
   return Bytes(s, s + strlen(s));
}


class NatDHCPTest : public NatIPFixture {
protected:
   void SetUp() override
   {
      NatIPFixture::SetUp();
      /* No guest is known: every client is new. */
      NatARP_FreeAll();
      natIPHandlers.udpInput = NatUDP_Input;
      natEnableDhcp = TRUE;
      natDHCPPoolNext = NAT_DHCP_POOL_FIRST;
      natIPIdent = 0x1000;
   }

   void TearDown() override
   {
      natEnableDhcp = FALSE;
      NatUDP_FreeAll();
      NatIPFixture::TearDown();
   }

   /* Sends the request as a client without an address does, and returns
    * the replies. */
   std::vector<Reply> Ask(const Request &r, unsigned sport = 68,
                          const char *src = "0.0.0.0",
                          const char *dst = "255.255.255.255")
   {
      std::vector<Reply> out;
      Bytes dstMac = strcmp(dst, "255.255.255.255") == 0 ? bcast : Bytes();
      Bytes ip = UdpPacket(src, dst, sport, 67, Message(r));
      for (const Frame &f : Exchange(ip, dstMac)) {
         out.push_back(ParseReply(f));
      }
      return out;
   }

   /* The address offered to a DISCOVER from chaddr ("" when none). */
   std::string Offered(const char *chaddr)
   {
      Request r;
      r.chaddr = Mac(chaddr);
      std::vector<Reply> got = Ask(r);
      if (got.size() != 1) {
         return got.empty() ? "" : "several";
      }
      struct in_addr a;
      memcpy(&a, got[0].yiaddr().data(), 4);
      return inet_ntoa(a);
   }
};


TEST_F(NatDHCPTest, OfferToNewClientIsByteExact)
{
   Request r;
   r.hops = 3;
   r.secs = 7;
   r.ciaddr = "1.2.3.4";
   r.siaddr = "5.6.7.8";
   r.giaddr = "9.9.9.9";
   r.chaddr = Cat({ Mac(kClient), Bytes(10, 0xAA) });
   r.sname = Text("junk");
   r.file = Text("boot");
   r.options = { 53, 1, 1, 55, 3, 1, 3, 6, 255 };

   std::vector<Reply> got = Ask(r);
   ASSERT_EQ(1u, got.size());
   /* To chaddr (not the frame's sender) and the offered address, from the
    * gateway's port 67; no lease time, cookie, then the fixed options. */
   Bytes want = Cat({
      FromHex("024e570a0b0c024e5711223308004500014d10010000801117210afefe01"
              "0afefe80004300440139cf4a"),
      FromHex("020106001122334400000000000000000afefe800000000009090909"
              "024e570a0b0caaaaaaaaaaaaaaaaaaaa"),
      Bytes(192, 0),
      FromHex("638253633501020104ffffff0003040afefe0106040afefe010c0a7668"
              "30414645464538300f117669727475616c2e6c6f63616c686f73741c04"
              "0afefeff36040afefe01ff"),
   });
   Bytes frame = Cat({ got[0].frame.dstMac, got[0].frame.srcMac, Be16(0x0800),
                       got[0].frame.ip });
   EXPECT_EQ(Hex(want), Hex(frame));

   /* The binding is in the ARP table, resolved. */
   NatArpEntry *e = NatARP_FindByIP(inet_addr("10.254.254.128"));
   ASSERT_NE(nullptr, e);
   EXPECT_TRUE(e->resolved);
   EXPECT_EQ(Hex(Mac(kClient)), Hex(Bytes(e->mac, e->mac + 6)));
}


TEST_F(NatDHCPTest, RequestIsAckedWithTheBoundAddressWhateverItAsks)
{
   ASSERT_EQ("10.254.254.128", Offered(kClient));

   /* Asks for another address of another server. */
   Request r;
   r.xid = 0xABCD0001;
   r.options = Cat({ Bytes{ 53, 1, 3, 50, 4 }, Ip("10.254.254.77"),
                     Bytes{ 54, 4 }, Ip("10.254.254.9"), Bytes{ 255 } });
   std::vector<Reply> got = Ask(r);
   ASSERT_EQ(1u, got.size());
   const Reply &a = got[0];
   EXPECT_EQ(Hex(Ip("10.254.254.128")), Hex(a.yiaddr()));
   EXPECT_EQ(Hex(Be32(0xABCD0001)), Hex(Bytes(a.msg.begin() + 4, a.msg.begin() + 8)));
   EXPECT_EQ((std::vector<unsigned>{ 53, 1, 3, 6, 12, 15, 28, 54 }), a.Codes());
   EXPECT_EQ(Bytes{ 5 }, a.Option(53));
   EXPECT_EQ(Hex(Ip("10.254.254.1")), Hex(a.Option(54)));
   EXPECT_TRUE(a.frame.checksumOK);
   EXPECT_TRUE(a.udpChecksumOK);

   /* A renewing client unicasts from its address; same answer. */
   got = Ask(r, 68, "10.254.254.128", "10.254.254.1");
   ASSERT_EQ(1u, got.size());
   EXPECT_EQ(Hex(Ip("10.254.254.128")), Hex(got[0].yiaddr()));
}


TEST_F(NatDHCPTest, PoolHandsOutNextFreeAddressAndKnownClientsKeepTheirs)
{
   EXPECT_EQ("10.254.254.128", Offered(kClient));
   EXPECT_EQ("10.254.254.129", Offered(kOther));
   EXPECT_EQ("10.254.254.128", Offered(kClient));
   EXPECT_EQ(129, natDHCPPoolNext);

   /* An address a guest took by itself (learned by ARP) is not offered. */
   NatARP_Set(inet_addr("10.254.254.130"), Mac("02:4e:57:00:00:30").data());
   EXPECT_EQ("10.254.254.131", Offered("02:4e:57:00:00:31"));
   /* ... and that guest keeps it. */
   EXPECT_EQ("10.254.254.130", Offered("02:4e:57:00:00:30"));

   /* An expired (unresolved) binding does not count for its owner. */
   NatARP_FindByIP(inet_addr("10.254.254.129"))->resolved = 0;
   EXPECT_EQ("10.254.254.132", Offered(kOther));

   /* A guest that claimed the gateway's address is given a pool one. */
   NatARP_Set(natGatewayAddr, Mac("02:4e:57:00:00:01").data());
   EXPECT_EQ("10.254.254.133", Offered("02:4e:57:00:00:01"));
}


TEST_F(NatDHCPTest, PoolWrapsOnceAndStaysSilentWhenFull)
{
   for (unsigned last = 128; last <= 250; last++) {
      if (last != 150) {
         std::string a = "10.254.254." + std::to_string(last);
         Bytes mac = { 0x02, 0x4e, 0x57, 0x00, 0x01, (uint8_t)last };
         NatARP_Set(inet_addr(a.c_str()), mac.data());
      }
   }
   natDHCPPoolNext = 210;
   EXPECT_EQ("10.254.254.150", Offered(kClient));
   EXPECT_EQ(150, natDHCPPoolNext);

   int entries = natArpCount;
   EXPECT_EQ("", Offered(kOther));
   EXPECT_EQ(entries, natArpCount);
}


TEST_F(NatDHCPTest, PoolSkipsAddressesOutsideTheSubnetAndTheGateway)
{
   struct {
      const char *gateway, *mask, *want;
   } cases[] = {
      { "10.254.254.1", "255.255.255.0", "10.254.254.128" },
      { "10.254.0.1", "255.255.0.0", "10.254.0.128" },
      { "10.254.254.128", "255.255.255.0", "10.254.254.129" },
      /* .128 to .250 lie outside 10.0.0.0/25. */
      { "10.0.0.1", "255.255.255.128", "" },
      /* OR'ed into .192/26: the network, then the gateway are skipped. */
      { "10.0.0.193", "255.255.255.192", "10.0.0.194" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.gateway) + "/" + c.mask);
      NatARP_FreeAll();
      SetNetwork(c.gateway, c.mask);
      natDHCPPoolNext = NAT_DHCP_POOL_FIRST;
      EXPECT_EQ(c.want, Offered(kClient));
      if (c.want[0] == '\0') {
         EXPECT_EQ(0, natArpCount);
      }
   }
}


TEST_F(NatDHCPTest, BootpGetsTheSameOptionsWithoutTheDhcpOnes)
{
   Request noOptions;
   noOptions.cookie = false;
   Request vendorArea;
   vendorArea.options = Bytes(60, 0);
   Request badTypeLength;
   badTypeLength.options = { 53, 2, 1, 1, 255 };
   Request truncated;
   truncated.options = { 1, 4, 255, 255 };   /* runs past the end */

   for (const Request *r : { &noOptions, &vendorArea, &badTypeLength, &truncated }) {
      NatARP_FreeAll();
      std::vector<Reply> got = Ask(*r);
      ASSERT_EQ(1u, got.size());
      Bytes tail(got[0].msg.begin() + 236, got[0].msg.end());
      EXPECT_EQ(Hex(FromHex("63825363"
                            "0104ffffff00" "03040afefe01" "06040afefe01"
                            "0c0a76683041464546453830"
                            "0f117669727475616c2e6c6f63616c686f7374"
                            "1c040afefeff" "ff")), Hex(tail));
      EXPECT_EQ(Hex(Ip("10.254.254.128")), Hex(got[0].yiaddr()));
   }
}


TEST_F(NatDHCPTest, OverloadedFieldsCarryTheMessageType)
{
   struct {
      const char *label;
      Bytes options, file, sname;
      int want;   /* option 53 of the reply; 0 BOOTP reply */
   } cases[] = {
      { "file replaces REQUEST by DISCOVER", { 53, 1, 3, 52, 1, 1, 255 },
        { 53, 1, 1, 255 }, {}, 2 },
      { "sname is read after file", { 53, 1, 1, 52, 1, 3, 255 },
        { 53, 1, 1, 255 }, { 53, 1, 3, 255 }, 5 },
      { "overload bit 1 alone reads sname only", { 53, 1, 1, 52, 1, 2, 255 },
        { 53, 1, 3, 255 }, {}, 2 },
      { "type only in file: BOOTP", { 52, 1, 1, 255 }, { 53, 1, 1, 255 }, {}, 0 },
      { "type of bad length in file: BOOTP", { 53, 1, 1, 52, 1, 1, 255 },
        { 53, 2, 1, 1, 255 }, {}, 0 },
      { "overload of length 2 is ignored", { 53, 1, 1, 52, 2, 1, 1, 255 },
        { 53, 1, 3, 255 }, {}, 2 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.label);
      Request r;
      r.options = c.options;
      r.file = c.file;
      r.sname = c.sname;
      std::vector<Reply> got = Ask(r);
      ASSERT_EQ(1u, got.size());
      if (c.want == 0) {
         EXPECT_EQ((std::vector<unsigned>{ 1, 3, 6, 12, 15, 28 }), got[0].Codes());
      } else {
         EXPECT_EQ(Bytes{ (uint8_t)c.want }, got[0].Option(53));
      }
   }
}


TEST_F(NatDHCPTest, UnansweredRequestsLeaveNoTrace)
{
   struct {
      const char *label;
      Request r;
   } cases[6 + 6];
   const unsigned types[] = { 2, 4, 5, 6, 7, 8 };   /* OFFER .. INFORM */
   for (int i = 0; i < 6; i++) {
      cases[i].label = "message type";
      cases[i].r.options = { 53, 1, (uint8_t)types[i], 255 };
   }
   cases[6].label = "reply op";
   cases[6].r.op = 2;
   cases[7].label = "hardware type";
   cases[7].r.htype = 6;
   cases[8].label = "hardware length";
   cases[8].r.hlen = 16;
   cases[9].label = "multicast chaddr";
   cases[9].r.chaddr = Mac("03:4e:57:0a:0b:0c");
   cases[10].label = "broadcast chaddr";
   cases[10].r.chaddr = Mac("ff:ff:ff:ff:ff:ff");
   cases[11].label = "zero chaddr";
   cases[11].r.chaddr = Mac("00:00:00:00:00:00");
   for (const auto &c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(0u, Ask(c.r).size());
      EXPECT_EQ(0, natArpCount);
   }

   /* Shorter than the fixed part. */
   Request shortOne;
   shortOne.cookie = false;
   Bytes m = Message(shortOne);
   m.pop_back();
   EXPECT_EQ(0u, Exchange(UdpPacket("0.0.0.0", "255.255.255.255", 68, 67, m),
                           bcast).size());

   /* Server off: nothing, and nothing goes anywhere else either. */
   natEnableDhcp = FALSE;
   EXPECT_EQ(0u, Ask(Request()).size());
   EXPECT_EQ(0, natArpCount);
   EXPECT_EQ(nullptr, natUDPFirst);
}


TEST_F(NatDHCPTest, BroadcastFlagSelectsBroadcastDelivery)
{
   Request r;
   r.flags = 0x8000;
   std::vector<Reply> got = Ask(r, 1068);
   ASSERT_EQ(1u, got.size());
   EXPECT_EQ(Hex(bcast), Hex(got[0].frame.dstMac));
   EXPECT_EQ(Hex(Ip("255.255.255.255")), Hex(got[0].frame.dst));
   EXPECT_EQ(Hex(Ip("10.254.254.1")), Hex(got[0].frame.src));
   EXPECT_EQ(67u, got[0].sport);
   EXPECT_EQ(1068u, got[0].dport);
   EXPECT_EQ(0x80, got[0].msg[10]);
   EXPECT_TRUE(got[0].udpChecksumOK);

   /* Other flag bits do not ask for broadcast. */
   r.flags = 0x7FFF;
   got = Ask(r);
   ASSERT_EQ(1u, got.size());
   EXPECT_EQ(Hex(Mac(kClient)), Hex(got[0].frame.dstMac));
   EXPECT_EQ(Hex(Ip("10.254.254.128")), Hex(got[0].frame.dst));
   EXPECT_EQ(Hex(Be16(0x7FFF)), Hex(Bytes(got[0].msg.begin() + 10, got[0].msg.begin() + 12)));
}


TEST(NatDHCPOptions, ParseRecordsUntilEndOrError)
{
   struct {
      const char *label;
      Bytes area;
      int result;
      std::vector<std::pair<unsigned, Bytes>> recorded;
   } cases[] = {
      { "pads, options, end", { 0, 0, 53, 1, 3, 0, 12, 2, 'a', 'b', 255, 1, 1, 9 },
        0, { { 53, { 3 } }, { 12, { 'a', 'b' } } } },
      { "area ends without end byte", { 53, 1, 1 }, 0, { { 53, { 1 } } } },
      { "later occurrence replaces", { 12, 1, 'x', 12, 2, 'y', 'z' }, 0,
        { { 12, { 'y', 'z' } } } },
      { "empty option", { 80, 0, 255 }, 0, { { 80, {} } } },
      { "code without length", { 53, 1, 1, 12 }, -1, { { 53, { 1 } } } },
      { "data past the end", { 53, 1, 1, 12, 3, 'a', 'b' }, -2, { { 53, { 1 } } } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.label);
      NatDhcpOption table[NAT_DHCP_OPTION_SLOTS];
      memset(table, 0, sizeof table);
      EXPECT_EQ(c.result, NatDHCP_ParseOptions(table, c.area.data(),
                                               c.area.data() + c.area.size()));
      int seen = 0;
      for (unsigned code = 0; code < NAT_DHCP_OPTION_SLOTS; code++) {
         if (table[code].data != nullptr) {
            seen++;
         }
      }
      EXPECT_EQ((int)c.recorded.size(), seen);
      for (const auto &o : c.recorded) {
         ASSERT_NE(nullptr, table[o.first].data) << o.first;
         EXPECT_EQ(Hex(o.second), Hex(Bytes(table[o.first].data,
                                            table[o.first].data + table[o.first].len)));
      }
   }
}


TEST(NatDHCPOptions, AddersWriteCodeLengthData)
{
   SkBuff *skb = SkBuff_Alloc(1024);
   ASSERT_NE(nullptr, skb);
   NatDHCP_AddByteOption(skb, 53, 2);
   NatDHCP_AddAddressOption(skb, 1, inet_addr("255.255.255.0"));
   NatDHCP_AddOption(skb, 80, "", 0);
   std::string longText(300, 'n');
   NatDHCP_AddStringOption(skb, 12, longText.c_str());
   Bytes b(skb->data, skb->tail);
   ASSERT_EQ(3u + 6 + 2 + 257, b.size());
   EXPECT_EQ(Hex(FromHex("350102" "0104ffffff00" "5000" "0cff6e6e")),
             Hex(Bytes(b.begin(), b.begin() + 15)));
   EXPECT_EQ('n', b.back());
   SkBuff_Free(skb);
}

}  // namespace
