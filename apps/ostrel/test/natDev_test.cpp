/* natDev_test.cpp --
 *    The network device: the open sequence and its exit codes, the raw
 *    device's requests byte for byte, the choice of back-end, the TAP
 *    device texts, and the frame reader's filter and decapsulation.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "natDevFixture.h"
#include "natPacketKit.h"

using namespace nattest;

namespace {

class NatDevTest : public NatDevFixture {
};


struct OpenCase {
   const char *label;
   FakeDevOp failOp;
   int failErrno;
   int version;
   bool macFile;
   int code;
   const char *err;
   std::vector<FakeDevOp> calls;
};

TEST_F(NatDevTest, OpenFailuresGiveTheirCodesAndLeaveNothingBehind)
{
   typedef FakeDevOp Op;
   const OpenCase cases[] = {
      { "open", Op::Open, EACCES, 3, true, 119,
        "Cannot open network device `fake0': Permission denied\n", { Op::Open } },
      { "version", Op::Version, EIO, 3, true, 129,
        "Cannot get module ketlan version: Input/output error\n",
        { Op::Open, Op::Version } },
      { "mismatch", Op::None, 0, 2, true, 130,
        "Module version mismatch 2 != 3. Please update host.\n",
        { Op::Open, Op::Version } },
      { "set MAC", Op::SetMAC, EINVAL, 3, true, 114,
        "`fake0' is not a Halvex network device (cannot set MAC address)\n",
        { Op::Open, Op::Version, Op::SetMAC } },
      { "flags", Op::SetFlags, EINVAL, 3, true, 116,
        "`fake0' is not a Halvex network device (cannot set interface flags)\n",
        { Op::Open, Op::Version, Op::SetMAC, Op::SetFlags } },
      { "get MAC", Op::GetMAC, EINVAL, 3, true, 115,
        "`fake0' is not Halvex network device (cannot get MAC address)\n",
        { Op::Open, Op::Version, Op::SetMAC, Op::SetFlags, Op::GetMAC } },
      /* Without a MAC to set, the set-MAC request is never made. */
      { "no MAC to set", Op::SetMAC, EINVAL, 3, false, 0, "",
        { Op::Open, Op::Version, Op::SetFlags, Op::GetMAC } },
   };

   for (const OpenCase &c : cases) {
      FakeDev_Reset();
      fakeDevKnobs.failOp = c.failOp;
      fakeDevKnobs.failErrno = c.failErrno;
      fakeDevKnobs.version = c.version;
      unlink(dir_.File("mac").c_str());
      if (c.macFile) {
         WriteFile(dir_.File("mac"), "02:4E:57:0A:0B:0C\n");
      }
      testing::internal::CaptureStderr();
      int rc = NatDev_Open("fake0");
      EXPECT_EQ(c.err, testing::internal::GetCapturedStderr()) << c.label;
      EXPECT_EQ(c.code, rc) << c.label;
      EXPECT_TRUE(c.calls == fakeDevRecord.calls) << c.label;
      if (rc != 0) {
         EXPECT_EQ(0, natPollCount) << c.label;
         EXPECT_EQ(-1, natDevSendFd) << c.label;
         EXPECT_EQ(1, fakeDevRecord.closes) << c.label;
         EXPECT_EQ(-1, fakeDevRecord.wire) << c.label;
      }
      NatPoll_CloseAll();
      EXPECT_EQ(-1, natDevSendFd) << c.label;
   }
}


TEST_F(NatDevTest, OpenSetsTheMACAndRegistersTheDevice)
{
   WriteFile(dir_.File("mac"), "02:4E:57:0A:0B:0C\n");
   OpenFake();
   EXPECT_EQ("01 00 00 00 02 4e 57 0a 0b 0c 00 00 01 00 00 00",
             Hex(Bytes(fakeDevRecord.setMACArg, fakeDevRecord.setMACArg + 16)));
   EXPECT_EQ(0x203, fakeDevRecord.flags);
   EXPECT_EQ("02 4e 57 0a 0b 0c", Hex(Bytes(natMAC, natMAC + 6)));
   ASSERT_EQ(1, natPollCount);
   EXPECT_EQ(fakeDevRecord.fd, natDevSendFd);
   EXPECT_EQ(POLLIN, NatPoll_GetEvents(natPollObjs[0]));

   /* A second device is read too, but frames still leave by the first. */
   int first = natDevSendFd;
   int firstWire = fakeDevRecord.wire;
   ASSERT_EQ(0, NatDev_Open("fake1"));
   EXPECT_EQ(2, natPollCount);
   EXPECT_EQ(first, natDevSendFd);
   close(firstWire);
}


/* The raw device's ioctls, recorded with their argument bytes. */
struct IoctlCall {
   unsigned long request;
   Bytes arg;
};

std::vector<IoctlCall> ioctlLog;
int ioctlVersionAnswer = 3;

int
RecordingIoctl(int fd, unsigned long request, void *arg)
{
   uint8 *p = static_cast<uint8 *>(arg);
   size_t size = request == NAT_DEV_IOCTL_VERSION ? 4
               : request == NAT_DEV_IOCTL_SET_MAC ? 16
               : request == NAT_DEV_IOCTL_SET_FLAGS ? 4 : 6;

   (void)fd;
   ioctlLog.push_back({ request, Bytes(p, p + size) });
   if (request == NAT_DEV_IOCTL_VERSION) {
      p[2] = (uint8)ioctlVersionAnswer;
      p[3] = 0;
   } else if (request == NAT_DEV_IOCTL_GET_MAC) {
      const uint8 mac[6] = { 0x02, 0x4E, 0x57, 0x21, 0x22, 0x23 };
      memcpy(p, mac, 6);
   }
   return 0;
}


TEST_F(NatDevTest, RawDeviceRequestsByteForByte)
{
   std::string path = dir_.File("ketlan");
   WriteFile(path, "");
   WriteFile(dir_.File("mac"), "02:4E:57:0A:0B:0C\n");
   ioctlLog.clear();
   struct Restore {
      int (*saved)(int, unsigned long, void *) = natDevIoctl;
      ~Restore() { natDevIoctl = saved; }
   } restore;
   natDevIoctl = RecordingIoctl;

   ASSERT_EQ(0, NatDev_Open(path.c_str()));
   ASSERT_EQ(4u, ioctlLog.size());
   EXPECT_EQ(0xC00499E0u, ioctlLog[0].request);
   EXPECT_EQ("00 00 03 00", Hex(ioctlLog[0].arg));
   EXPECT_EQ(0x99F6u, ioctlLog[1].request);
   EXPECT_EQ("01 00 00 00 02 4e 57 0a 0b 0c 00 00 01 00 00 00",
             Hex(ioctlLog[1].arg));
   EXPECT_EQ(0x8914u, ioctlLog[2].request);
   EXPECT_EQ("03 02 00 00", Hex(ioctlLog[2].arg));
   EXPECT_EQ(0x8915u, ioctlLog[3].request);
   /* The device's own answer is the NAT MAC. */
   EXPECT_EQ("02 4e 57 21 22 23", Hex(Bytes(natMAC, natMAC + 6)));
   NatPoll_CloseAll();

   /* The driver's answer decides the version. */
   ioctlVersionAnswer = 4;
   testing::internal::CaptureStderr();
   EXPECT_EQ(130, NatDev_Open(path.c_str()));
   EXPECT_EQ("Module version mismatch 4 != 3. Please update host.\n",
             testing::internal::GetCapturedStderr());
   ioctlVersionAnswer = 3;
   natDevIoctl = restore.saved;

   /* Something that is no such device refuses the first request. */
   testing::internal::CaptureStderr();
   EXPECT_EQ(129, NatDev_Open("/dev/null"));
   EXPECT_EQ("Cannot get module ketlan version: Inappropriate ioctl for device\n",
             testing::internal::GetCapturedStderr());
   EXPECT_EQ(0, natPollCount);
}


TEST_F(NatDevTest, DeviceTextChoosesTheBackend)
{
   const struct {
      const char *path;
      const char *backend;
   } cases[] = {
      { "fake0", "fake" },
      { "tap:og0", "tap" },
      { "tap:og0@og-g1", "tap" },
      { "/dev/ketlan97531", "tap" },   /* missing: a TAP called ketlan97531 */
      { "/dev/null", "raw" },
      { "/dev/ketlan", "raw" },
      { "/dev/ketlan8x", "raw" },
      { "ketlan8", "raw" },
      { "/no/such/device", "raw" },
   };

   for (const auto &c : cases) {
      EXPECT_STREQ(c.backend, NatDev_FindBackend(c.path)->name) << c.path;
   }

   testing::internal::CaptureStderr();
   EXPECT_EQ(119, NatDev_Open("/no/such/device"));
   EXPECT_EQ("Cannot open network device `/no/such/device': No such file or "
             "directory\n", testing::internal::GetCapturedStderr());
}


TEST_F(NatDevTest, BadTapTextsFailBeforeAnythingIsCreated)
{
   const struct {
      const char *path;
      const char *error;
   } cases[] = {
      { "tap:", "Invalid argument" },
      { "tap:@og-g1", "Invalid argument" },
      { "tap:0123456789abcdef", "File name too long" },
      { "tap:og%d", "Invalid argument" },
      { "tap:a/b", "Invalid argument" },
      { "tap:a:b", "Invalid argument" },
      { "tap:a b", "Invalid argument" },
      { "tap:..", "Invalid argument" },
      { "tap:og0@", "Invalid argument" },
      { "tap:og0@..", "Invalid argument" },
      { "tap:og0@../../proc/1/ns/net", "Invalid argument" },
      { "tap:og0@ostrel-no-such-netns", "No such file or directory" },
   };

   for (const auto &c : cases) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(119, NatDev_Open(c.path)) << c.path;
      EXPECT_EQ(std::string("Cannot open network device `") + c.path + "': " +
                c.error + "\n", testing::internal::GetCapturedStderr());
   }
   EXPECT_EQ(0, natPollCount);
}


struct FrameCase {
   const char *label;
   Bytes frame;
   bool allowAnyOUI;
   bool delivered;          /* to the IPv4 input */
   unsigned headerLen;
   unsigned pktType;
};

TEST_F(NatDevTest, FrameFilterAndDecapsulation)
{
   const Bytes ip = { 0x45, 0, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                      13, 14, 15, 16 };
   const Bytes snapIP = { 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00 };
   const Bytes llcIP = { 0x06, 0x06, 0x03 };
   const Bytes other = Mac("02:4e:57:99:99:99");
   const Bytes mcast = Mac("01:00:5e:00:00:05");
   const Bytes hostMAC = Mac("02:4e:57:c0:00:01");
   const Bytes hostAdapter = Mac("02:4e:57:c0:00:7f");
   const Bytes localAdmin = Mac("06:11:22:33:44:55");
   const Bytes secondary = Mac("02:4e:58:01:02:03");
   const Bytes groupSrc = Mac("03:4e:57:01:02:03");

   const FrameCase cases[] = {
      { "14 bytes", Cat({ nat, guest, Be16(0x0800) }), false, false, 0, 0 },
      { "15-byte Ethernet II", Cat({ nat, guest, Be16(0x0800), Bytes{ 0x45 } }),
        false, true, 14, SKB_PKT_HOST },
      { "broadcast", Eth(bcast, guest, 0x0800, ip), false, true, 14,
        SKB_PKT_BROADCAST },
      { "multicast", Eth(mcast, guest, 0x0800, ip), false, true, 14,
        SKB_PKT_MULTICAST },
      { "another host's unicast", Eth(other, guest, 0x0800, ip), false, false,
        0, 0 },
      { "group source", Eth(nat, groupSrc, 0x0800, ip), true, false, 0, 0 },
      { "host MAC", Eth(nat, hostMAC, 0x0800, ip), true, false, 0, 0 },
      { "host adapter", Eth(nat, hostAdapter, 0x0800, ip), true, false, 0, 0 },
      { "foreign OUI", Eth(nat, localAdmin, 0x0800, ip), false, false, 0, 0 },
      { "foreign OUI allowed", Eth(nat, localAdmin, 0x0800, ip), true, true, 14,
        SKB_PKT_HOST },
      { "secondary OUI", Eth(nat, secondary, 0x0800, ip), false, true, 14,
        SKB_PKT_HOST },
      { "IPv6", Eth(nat, guest, 0x86DD, ip), false, false, 0, 0 },
      { "SNAP IPv4", Eth(nat, guest, 28, Cat({ snapIP, ip })), false, true, 22,
        SKB_PKT_HOST },
      { "SNAP other OUI", Eth(nat, guest, 28,
                              Cat({ Bytes{ 0xAA, 0xAA, 0x03, 0, 0, 0x0C, 8, 0 },
                                    ip })), false, false, 0, 0 },
      { "SNAP cut short", Cat({ nat, guest, Be16(8), Bytes{ 0xAA, 0xAA, 0x03,
                                                         0, 0, 0, 0x08 } }),
        false, false, 0, 0 },
      { "LLC IPv4", Eth(nat, guest, 23, Cat({ llcIP, ip })), false, true, 17,
        SKB_PKT_HOST },
      /* 1532 is still a length; 1533 is an Ethernet type nobody serves. */
      { "length 1532", Eth(nat, guest, 1532, Cat({ llcIP, ip })), false, true,
        17, SKB_PKT_HOST },
      { "type 1533", Eth(nat, guest, 1533, Cat({ llcIP, ip })), false, false, 0,
        0 },
      { "LLC other SAPs", Eth(nat, guest, 23, Cat({ Bytes{ 0x42, 0x42, 0x03 },
                                                    ip })), false, false, 0, 0 },
      { "raw 802.3 (IPX)", Eth(nat, guest, 22, Cat({ Bytes{ 0xFF, 0xFF }, ip })),
        false, false, 0, 0 },
      { "802.3 of 15 bytes", Cat({ nat, guest, Be16(1), Bytes{ 0x06 } }), false,
        false, 0, 0 },
      { "802.3 of 16 bytes", Cat({ nat, guest, Be16(2), Bytes{ 0x06, 0x06 } }),
        false, false, 0, 0 },
   };

   OpenFake();
   for (const FrameCase &c : cases) {
      natAllowAnyOUI = c.allowAnyOUI;
      DeliveredIPv4().clear();
      Deliver(c.frame);
      ASSERT_EQ(c.delivered ? 1u : 0u, DeliveredIPv4().size()) << c.label;
      if (c.delivered) {
         const Delivered &d = DeliveredIPv4()[0];
         EXPECT_EQ(c.headerLen, d.linkToData) << c.label;
         EXPECT_TRUE(d.networkAtData) << c.label;
         EXPECT_EQ(c.pktType, d.pktType) << c.label;
         EXPECT_EQ(Bytes(c.frame.begin() + c.headerLen, c.frame.end()), d.data)
            << c.label;
      }
   }
   /* No frame is ever answered at the link level. */
   EXPECT_TRUE(WireRecvAll().empty());
}


TEST_F(NatDevTest, SendFramePrependsEthernetII)
{
   SkBuff *skb = SkBuff_Alloc(64);
   ASSERT_NE(nullptr, skb);
   SkBuff_Reserve(skb, 14);
   memcpy(SkBuff_Put(skb, 3), "abc", 3);

   /* Before a device is open there is nowhere to write. */
   errno = 0;
   EXPECT_EQ(-1, NatDev_SendFrame(skb, guest.data(), 0x0800));
   EXPECT_EQ(EBADF, errno);

   SkBuff *skb2 = SkBuff_Alloc(64);
   SkBuff_Reserve(skb2, 14);
   memcpy(SkBuff_Put(skb2, 3), "abc", 3);
   OpenFake();
   EXPECT_EQ(17, NatDev_SendFrame(skb2, guest.data(), 0x0806));
   Bytes got;
   ASSERT_TRUE(WireRecv(&got));
   EXPECT_EQ("02 4e 57 01 02 03 02 4e 57 11 22 33 08 06 61 62 63", Hex(got));
   SkBuff_Free(skb);
   SkBuff_Free(skb2);
}

/* With a virtio-net header: it asks for nothing on single frames; a TCP
 * segment run's names its offsets and size. Frames that come with one
 * are taken whole (a guest's segment run too); a TCP segment's checksum
 * left to the device stays as it is and goes unchecked, any other left
 * open is completed; a header that asks for what the daemon did not turn
 * on, or names places outside the frame, drops its frame. */
TEST_F(NatDevTest, VirtioNetHeaderAheadOfEveryFrame)
{
   const Bytes ip = { 0x45, 0, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                      13, 14, 15, 16 };
   uint8_t raw[256];

   fakeDevKnobs.vnetHeader = true;
   OpenFake();
   ASSERT_TRUE(natDevSendRuns);

   SkBuff *skb = SkBuff_Alloc(64);
   SkBuff_Reserve(skb, 14);
   memcpy(SkBuff_Put(skb, 3), "abc", 3);
   EXPECT_EQ(17, NatDev_SendFrame(skb, guest.data(), 0x0806));
   ssize_t n = recv(fakeDevRecord.wire, raw, sizeof raw, MSG_DONTWAIT);
   EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 "
             "02 4e 57 01 02 03 02 4e 57 11 22 33 08 06 61 62 63",
             Hex(Bytes(raw, raw + std::max<ssize_t>(n, 0))));
   SkBuff_Free(skb);

   /* A run: IPv4 header of 24 bytes (an option), TCP header of 32. */
   SkBuff *run = SkBuff_Alloc(200);
   Bytes frame(14 + 24 + 32 + 100, 0);
   frame[14] = 0x46;
   frame[14 + 24 + 12] = 0x80;
   memcpy(SkBuff_Put(run, (unsigned)frame.size()), frame.data(), frame.size());
   run->gsoSize = 1448;
   run->gsoSegs = 2;
   uint8 hdr[NAT_DEV_VNET_HLEN];
   NatDev_EncodeVnetHeader(hdr, run);
   EXPECT_EQ("01 01 46 00 a8 05 26 00 10 00", Hex(Bytes(hdr, hdr + 10)));
   SkBuff_Free(run);

   /* TCP segments as the guest's kernel leaves them: the checksum field
    * holds the pseudo-header's sum only. One of MSS size and a run of
    * 60000 bytes (its IPv4 total length the whole run's). */
   auto leftOpen = [](const Bytes &good, unsigned proto = 6) {
      Bytes partial = good;
      Bytes pseudo = Cat({ Bytes(good.begin() + 12, good.begin() + 20),
                           Be16(proto), Be16(good.size() - 20) });
      unsigned sum = ~Checksum(pseudo) & 0xFFFF;
      size_t at = 20 + (proto == 6 ? 16 : 6);
      partial[at] = (uint8_t)(sum >> 8);
      partial[at + 1] = (uint8_t)sum;
      return partial;
   };
   Bytes small(1460), big(60000);
   for (size_t i = 0; i < big.size(); i++) {
      big[i] = (uint8_t)(i * 7 + i / 251);
      if (i < small.size()) {
         small[i] = (uint8_t)(i ^ 0x5A);
      }
   }
   const Bytes seg = TcpPacket("10.254.254.2", "192.0.2.7", 40000, 80, 1000,
                               2000, ACK | PSH, 64240, small);
   const Bytes bigSeg = TcpPacket("10.254.254.2", "192.0.2.7", 40000, 80, 1000,
                               2000, ACK | PSH, 64240, big);
   const Bytes dgram = UdpPacket("10.254.254.2", "192.0.2.7", 40000, 53, small);
   /* The same segment as the first fragment of a larger one. */
   Bytes fragment = seg;
   fragment[6] |= 0x20;
   fragment[10] = fragment[11] = 0;
   Set16(fragment, 10,
         Checksum(Bytes(fragment.begin(), fragment.begin() + 20)));
   /* flags, GSO type, header length, segment size, checksum start and
    * offset (little-endian). */
   const Bytes csum = { 1, 0, 54, 0, 0, 0, 34, 0, 16, 0 };
   const Bytes gso = { 1, 1, 54, 0, 0xA8, 0x05, 34, 0, 16, 0 };

   struct {
      const char *label;
      Bytes header;
      Bytes packet;
      Bytes want;         /* empty: dropped */
      bool unchecked;     /* taken with no check of its checksum */
   } cases[] = {
      { "nothing asked", Bytes(10, 0), ip, ip, false },
      { "checksum valid flag", Bytes{ 2, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, ip, ip,
        true },
      { "TCP checksum left to the device", csum, leftOpen(seg),
        leftOpen(seg), true },
      { "segment run", gso, leftOpen(bigSeg), leftOpen(bigSeg), true },
      { "segment run with ECN", Bytes{ 1, 0x81, 54, 0, 0xA8, 5, 34, 0, 16, 0 },
        leftOpen(bigSeg), leftOpen(bigSeg), true },
      { "UDP checksum to complete", Bytes{ 1, 0, 0, 0, 0, 0, 34, 0, 6, 0 },
        leftOpen(dgram, 17), dgram, true },
      { "TCP fragment's checksum to complete", csum, leftOpen(fragment),
        fragment, true },
      { "segment run, checksum left as it is",
        Bytes{ 0, 1, 54, 0, 0xA8, 5, 0, 0, 0, 0 }, bigSeg, {}, false },
      { "UDP segmentation", Bytes{ 1, 5, 42, 0, 0xA8, 5, 34, 0, 6, 0 },
        leftOpen(seg), {}, false },
      { "IPv6 segmentation", Bytes{ 1, 4, 54, 0, 0xA8, 5, 34, 0, 16, 0 },
        leftOpen(seg), {}, false },
      { "unknown flag", Bytes{ 4, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, ip, {}, false },
      { "checksum start in the Ethernet header",
        Bytes{ 1, 0, 0, 0, 0, 0, 13, 0, 16, 0 }, leftOpen(seg), {}, false },
      { "checksum start past the frame",
        Bytes{ 1, 0, 0, 0, 0, 0, 0xEA, 0x05, 0, 0 }, leftOpen(seg), {}, false },
      { "checksum field past the frame",
        Bytes{ 1, 0, 0, 0, 0, 0, 34, 0, 0xC8, 0x05 }, leftOpen(seg), {}, false },
      { "checksum field across the end",
        Bytes{ 1, 0, 0, 0, 0, 0, 34, 0, 0xFF, 0xFF }, leftOpen(seg), {}, false },
      { "header cut short", Bytes(9, 0), ip, {}, false },
   };
   for (const auto &c : cases) {
      Bytes wire = Cat({ c.header, Eth(nat, guest, 0x0800, c.packet) });
      if (c.header.size() < 10) {
         wire.resize(c.header.size());
      }
      DeliveredIPv4().clear();
      ASSERT_EQ((ssize_t)wire.size(),
                write(fakeDevRecord.wire, wire.data(), wire.size()));
      Nat_LoopTurn();
      ASSERT_EQ(c.want.empty() ? 0u : 1u, DeliveredIPv4().size()) << c.label;
      if (!c.want.empty()) {
         EXPECT_EQ(c.want, DeliveredIPv4()[0].data) << c.label;
         EXPECT_EQ(c.unchecked, DeliveredIPv4()[0].csumDone) << c.label;
      }
   }
}

}  // namespace
