/* remoteTypes_test.cpp --
 *    The CD-ROM and floppy device types, driven over the protocol by a
 *    peer in a child process: request and reply records byte by byte,
 *    version mismatches, refused requests, and the end of a connection
 *    closing the device. Images are files the tests write; host drives
 *    are the fake drive.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "childProcess.h"
#include "fakeDrive.h"
#include "remdevPeer.h"
#include "testLog.h"
#include "vmdbLoopUtil.h"

#include "commonState.h"
#include "floppylib.h"
#include "pollGtk.h"
#include "remoteDeviceInt.h"

namespace {

// Sends hand-built request records to the real device types and checks the replies at fixed byte
// offsets. CdRequest and FdRequest lay out a record, Data wraps it in a message, and Serve opens
// the device, plays the script against it and returns what the peer read after the hello. The end
// of the connection arrives through RecordEnd in the global list ends, which must be empty before
// Serve is called, since Serve waits for it to fill. SetUp writes new images and resets the fake
// drive for each test.
TempDir *tmp;
std::string logPath;
std::string cdImage;
std::string fdImage;

class TypesEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      // A peer that has closed its socket then causes a failed write, not the death of the test
      // process.
      signal(SIGPIPE, SIG_IGN);
      tmp = new TempDir();
      logPath = *tmp / "types.log";
      StartTestLog(logPath);
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      Poll_InitGtk();
      FakeDrive_Install();
      // Sends the device types that use a host drive to the fake drive, so no real hardware is
      // needed.
      remoteDeviceHostAioMgr = "FakeDrive";
   }
   void TearDown() override {
      FakeDrive_Uninstall();
      delete tmp;
   }
};

::testing::Environment *const env =
   ::testing::AddGlobalTestEnvironment(new TypesEnvironment);

/* Sector n of the images starts with n and counts up from there. */
std::string
Pattern(size_t sectors, size_t sectorSize)
{
   // Byte 3 of sector 5 is 5 + 3 = 8, and byte 255 of sector 1 wraps to 0. Neighbouring sectors
   // differ in every byte, so a read that is off by one shows; sectors 256 apart are alike.
   std::string s(sectors * sectorSize, '\0');
   for (size_t i = 0; i < s.size(); i++) {
      s[i] = (char)((i / sectorSize + i % sectorSize) & 0xFF);
   }
   return s;
}

// Writes at a byte offset in the record's own byte order. The four bytes must already exist, as b
// is not enlarged.
void
Put32(Bytes &b, size_t at, uint32 v)
{
   RemDevPut32(b.data() + at, v);
}

uint32
Get32(const Bytes &b, size_t at)
{
   return RemDevGet32(b.data() + at);
}

/* A CD-ROM request: the packet, the direction, the length word, data. */
Bytes
CdRequest(Bytes packet, uint32 lengthWord, uint32 version = 1,
          uint32 direction = 1, size_t dataBytes = 0)
{
   // The fixed part is 304 bytes: version at 0, an echoed word at 4, the packet from 8, direction
   // at 28 and the length word at 300. Data starts at 304.
   Bytes r(304 + dataBytes, 0);
   Put32(r, 0, version);
   Put32(r, 4, 0x11223344);
   memcpy(r.data() + 8, packet.data(), packet.size());
   Put32(r, 28, direction);
   // The length word is independent of dataBytes, so a test can build records in which the two
   // disagree.
   Put32(r, 300, lengthWord);
   return r;
}

/* A floppy request: operation, state words, command bytes and table
 * index when present, then data. */
struct FdReq {
   uint32 version = 1;
   uint32 op = 0;
   // Says whether the record carries the state words, command, results and index for the device to
   // take over; without it, the device goes on with what it has.
   bool present = true;
   uint32 words[9] = {};
   Bytes command;
   Bytes results;
   uint32 index = 0;
   Bytes data;
   // A value of 0 or more is written as it is, so a record can claim more data than it carries.
   int32 lengthField = -1;   /* -1: the data's length */
};

Bytes
FdRequest(const FdReq &q)
{
   // The fixed part is 112 bytes: nine state words from 28, command bytes from 64, result bytes
   // from 80, the table index at 96, the data length at 108. Data starts at 112.
   Bytes r(112 + q.data.size(), 0);
   Put32(r, 0, q.version);
   // An arbitrary value that the reply must echo.
   Put32(r, 4, 0xCAFEF00D);
   Put32(r, 8, q.op);
   Put32(r, 12, q.present ? 1 : 0);
   for (int i = 0; i < 9; i++) {
      Put32(r, 28 + 4 * i, q.words[i]);
   }
   // At most 16 bytes are copied, so a long command cannot run into the results at 80.
   std::copy_n(q.command.begin(), std::min<size_t>(q.command.size(), 16), r.begin() + 64);
   std::copy_n(q.results.begin(), std::min<size_t>(q.results.size(), 16), r.begin() + 80);
   Put32(r, 96, q.index);
   Put32(r, 108, q.lengthField < 0 ? (uint32)q.data.size() : (uint32)q.lengthField);
   std::copy(q.data.begin(), q.data.end(), r.begin() + 112);
   return r;
}

/* A data message carrying a record. */
Bytes
Data(const Bytes &record)
{
   return Cat({ Header(3, 0, (uint32)record.size()), record });
}

Bytes
Hello(const std::string &name)
{
   // The length counts the closing NUL: "dev0" gives 5, and the whole hello is 25 bytes.
   Bytes b = Header(0, 0, (uint32)name.size() + 1);
   b.insert(b.end(), name.begin(), name.end());
   b.push_back(0);
   return b;
}

// Global because RecordEnd is registered without a context pointer. It outlives a test, so SetUp
// clears it, as do tests that serve more than one connection.
std::vector<std::pair<uint32, uint32>> ends;

void
RecordEnd(void *, uint32 event, uint32 value)
{
   ends.push_back({ event, value });
}

class Types : public ::testing::Test {
protected:
   void SetUp() override {
      ends.clear();
      // Also sets the call counters back, so the counts a test checks are its own.
      fakeDrive = FakeDrive();
      cdImage = *tmp / "disc.iso";
      fdImage = *tmp / "floppy.img";
      // Written anew for each test because the floppy tests can write to their image. The sizes
      // are 64 sectors of 2048 bytes for the disc and 2880 of 512, a 1.44 MB floppy.
      WriteFile(cdImage, Pattern(64, 2048));
      WriteFile(fdImage, Pattern(2880, 512));
      fakeDrive.cd.image = cdImage;
      fakeDrive.fd.image = fdImage;
   }

   /* Opens the device and serves it to a peer running the script until
    * the connection ends; what the peer read after the hello. */
   Bytes Serve(const RemoteDeviceDesc &desc, std::vector<Step> script) {
      RemoteDeviceHandle *h = RemoteDevice_Open(&desc);
      EXPECT_NE(h, nullptr);
      // EXPECT_NE does not leave the function, so a failed open has to return here before the
      // handle is used.
      if (h == nullptr) {
         return {};
      }
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      Bytes hello = Hello("dev0");
      // Each script starts after the hello, so the step that reads it is put in front. script is a
      // copy and the caller's steps stay as they were.
      script.insert(script.begin(), Step{ {}, hello.size() });
      Peer peer(sv[1], script, -1, sv[0]);
      RemoteDeviceCnxDesc d = {};
      d.kind = REMDEV_CNX_FD;
      d.deviceName = "dev0";
      d.fd = sv[0];
      RemoteDevice_Connect(&d, h, RecordEnd, nullptr);
      EXPECT_TRUE(VmdbTestLoopUntil([] { return !ends.empty(); }));
      // Lets a second end report arrive, if there is one, before the count is checked.
      for (int i = 0; i < 3; i++) {
         g_main_context_iteration(NULL, FALSE);
      }
      EXPECT_EQ(ends.size(), 1u);
      Bytes got = peer.Received();
      EXPECT_GE(got.size(), hello.size());
      // The smaller of the two sizes keeps the iterators in range when the peer read less than a
      // hello; the checks then fail and the result is empty.
      EXPECT_EQ(Bytes(got.begin(), got.begin() + std::min(got.size(), hello.size())),
                hello);
      return Bytes(got.begin() + std::min(got.size(), hello.size()), got.end());
   }
   std::string Log() { return ReadFile(logPath); }
};


RemoteDeviceDesc
CdDesc(uint32 type, const std::string &path)
{
   // The descriptor holds a bare pointer to the path, and callers pass temporaries. The static
   // string keeps the text alive until the next call, which invalidates the descriptor made
   // before.
   static std::string keep;
   keep = path;
   return RemoteDeviceDesc{ type, keep.c_str(), nullptr, 0 };
}

RemoteDeviceDesc
FdDesc(const char *fileType, const std::string &path, uint32 drive = 0)
{
   // Keeps the path alive as in CdDesc; the file type is passed through as a pointer, so it must
   // outlive the descriptor itself.
   static std::string keep;
   keep = path;
   return RemoteDeviceDesc{ 4, keep.c_str(), fileType, drive };
}

TEST_F(Types, CdromVersionMismatchSaysGoodbye)
{
   // The request is a correct INQUIRY apart from its version 2. The device answers with a goodbye
   // in place of a data reply, and the end is reported as event 0, a goodbye sent.
   Bytes got = Serve(CdDesc(1, cdImage),
                     { { Data(CdRequest({ 0x12, 0, 0, 0, 96 }, 96, 2)),
                         REMDEV_HEADER_SIZE } });
   EXPECT_EQ(got, Header(1, 0, 0));
   ASSERT_EQ(ends.size(), 1u);
   EXPECT_EQ(ends[0], std::make_pair(0u, 0u));
   EXPECT_NE(Log().find("version mismatch (2 > 1)\n"), std::string::npos);
}

TEST_F(Types, CdromInquiryReplyBytes)
{
   // The 96 in the packet is the INQUIRY allocation length and the other 96 is the record's length
   // word. The reply is therefore 20 + 304 + 96 = 420 bytes.
   Bytes req = CdRequest({ 0x12, 0, 0, 0, 96 }, 96);
   Bytes got = Serve(CdDesc(1, cdImage),
                     { { Data(req), REMDEV_HEADER_SIZE + 304 + 96 },
                       { Header(1, 0, 0), 0 } });
   ASSERT_EQ(got.size(), REMDEV_HEADER_SIZE + 304 + 96u);
   EXPECT_EQ(Bytes(got.begin(), got.begin() + REMDEV_HEADER_SIZE),
             Header(3, 0, 304 + 96));
   Bytes reply(got.begin() + REMDEV_HEADER_SIZE, got.end());

   /* Everything but the time as golden bytes. */
   Bytes golden(304, 0);
   const uint8 head[] = {
      0x01, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11,   // version, echoed
      0x12, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00,   // packet
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x60, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,   // transfer length, direction
   };
   // The first 32 bytes and the last 16 are filled in; those from 32 to 287 stay zero and must be
   // zero in the reply as well.
   memcpy(golden.data(), head, sizeof head);
   const uint8 tail[] = {
      0xB7, 0x07, 0x00, 0x00,                           // 1975 at 288
      0, 0, 0, 0, 0, 0, 0, 0,                           // time (not compared)
      0x60, 0x00, 0x00, 0x00,                           // length word 96
   };
   memcpy(golden.data() + 288, tail, sizeof tail);
   Bytes fixed(reply.begin(), reply.begin() + 304);
   uint64 micros = RemDevGet64(fixed.data() + 292);
   // The time differs from run to run, so it is checked for being under a minute and then blanked
   // for the byte comparison.
   EXPECT_LT(micros, 60000000u);
   memset(fixed.data() + 292, 0, 8);
   EXPECT_EQ(fixed, golden);

   const char identity[] = "DEVEVIraHalvex IDE CDR001.00";
   // In INQUIRY data, 0x05 is the device type of a CD-ROM. The 28 characters start at offset 8 of
   // the data, which is 304 + 8 = 312 in the record: vendor (8), product (16) and revision (4).
   EXPECT_EQ(reply[304], 0x05);
   EXPECT_EQ(std::string((const char *)reply.data() + 312, 28), identity);
   EXPECT_EQ(ends[0], std::make_pair(1u, 0u));
}

TEST_F(Types, CdromReadFromAnImage)
{
   /* READ(10) of block 5, one block. */
   Bytes req = CdRequest({ 0x28, 0, 0, 0, 0, 5, 0, 0, 1 }, 2048);
   Bytes got = Serve(CdDesc(1, cdImage),
                     { { Data(req), REMDEV_HEADER_SIZE + 304 + 2048 },
                       { Header(1, 0, 0), 0 } });
   ASSERT_EQ(got.size(), REMDEV_HEADER_SIZE + 304 + 2048u);
   Bytes reply(got.begin() + REMDEV_HEADER_SIZE, got.end());
   EXPECT_EQ(Get32(reply, 288), 1975u);
   std::string want = Pattern(64, 2048).substr(5 * 2048, 2048);
   EXPECT_EQ(std::string((const char *)reply.data() + 304, 2048), want);
}

TEST_F(Types, CdromMalformedRequestsEndTheConnection)
{
   // One byte short of the fixed part. The version is set so that the size is what gets it
   // refused, not a version mismatch.
   Bytes shortOne(303, 0);
   Put32(shortOne, 0, 1);
   // With a length word of 16, 37 bytes of data are refused, while the 36 of justFits are
   // accepted: the data may exceed the length word by 20 bytes.
   Bytes tooLong = CdRequest({ 0x00 }, 16, 1, 3, 16 + 21);
   // One more than 64 KB, in a record that carries no data at all.
   Bytes hugeWord = CdRequest({ 0x00 }, 65537);
   Bytes justFits = CdRequest({ 0x00 }, 16, 1, 3, 16 + 20);
   for (const Bytes &req : { shortOne, tooLong, hugeWord }) {
      ends.clear();
      Bytes got = Serve(CdDesc(1, cdImage), { { Data(req), REMDEV_HEADER_SIZE } });
      EXPECT_EQ(got, Header(2, 8, 0)) << req.size();
      ASSERT_EQ(ends.size(), 1u);
      // Event 3 is an error sent, and its value 8 is the code in the message the peer got.
      EXPECT_EQ(ends[0], std::make_pair(3u, 8u));
   }
   ends.clear();
   // The reply brings back 304 + 16 bytes: the data area is cut to the length word, not returned
   // with all 36 bytes.
   Bytes got = Serve(CdDesc(1, cdImage), { { Data(justFits), REMDEV_HEADER_SIZE + 320 },
                                           { Header(1, 0, 0), 0 } });
   ASSERT_EQ(got.size(), REMDEV_HEADER_SIZE + 320u) << "the data area comes back";
   EXPECT_EQ(Get32(Bytes(got.begin() + 20, got.end()), 288), 1975u);
}

TEST_F(Types, CdromEndUnlocksALockedDoor)
{
   /* Host drive, commands emulated: the guest locks the door, the
    * connection ends, the drive is unlocked and released. */
   Bytes lock = CdRequest({ 0x1E, 0, 0, 0, 1 }, 0, 1, 3);
   Bytes got = Serve(CdDesc(0, kFakeCdNode),
                     { { Data(lock), REMDEV_HEADER_SIZE + 304 },
                       { Header(1, 0, 0), 0 } });
   ASSERT_EQ(got.size(), REMDEV_HEADER_SIZE + 304u);
   EXPECT_EQ(Get32(Bytes(got.begin() + 20, got.end()), 288), 1975u);
   // One call to lock and one to unlock are the least that must happen; the last one seen has to
   // be the unlock.
   EXPECT_GE(fakeDrive.calls[CDROM_LOCKDOOR], 2);
   EXPECT_EQ(fakeDrive.cd.lastLock, 0) << "locked, then unlocked";
}

TEST_F(Types, CdromPassThrough)
{
   // The fake drive reports 2048 bytes as not transferred. Of the 4096 asked for, 4096 - 2048 =
   // 2048 remain, and that is the length word of the reply.
   fakeDrive.cd.resid = 2048;
   Bytes req = CdRequest({ 0x28, 0, 0, 0, 0, 0, 0, 0, 2 }, 4096);
   Bytes got = Serve(CdDesc(2, kFakeCdNode),
                     { { Data(req), REMDEV_HEADER_SIZE + 304 + 4096 },
                       { Header(1, 0, 0), 0 } });
   ASSERT_GE(got.size(), REMDEV_HEADER_SIZE + 304u);
   Bytes reply(got.begin() + REMDEV_HEADER_SIZE, got.end());
   EXPECT_EQ(Get32(reply, 288), 1975u);
   EXPECT_EQ(Get32(reply, 300), 2048u);
   // The drive is still asked for the full length; the shortfall comes from its answer.
   EXPECT_EQ(fakeDrive.cd.lastSgLen, 4096u);
   EXPECT_EQ(reply[304], 0x5A);
}

TEST_F(Types, CdromOpenFailure)
{
   RemoteDeviceDesc d = CdDesc(1, *tmp / "missing.iso");
   EXPECT_EQ(RemoteDevice_Open(&d), nullptr);
   EXPECT_NE(Log().find("Unable to open remoteDevice\n"), std::string::npos);
}

/* READ DATA of one sector at C/H/R of drive 0. */
FdReq
ReadData(uint8 c, uint8 h, uint8 r, uint32 length = 512)
{
   FdReq q;
   q.op = 0;
   q.words[0] = 1;
   q.words[5] = 1;
   q.words[8] = length;
   // Byte 1 holds the head in bit 2 and the drive in bits 0 and 1. After cylinder, head and sector
   // come size code 2 (128 << 2 = 512 bytes) and 18, the last sector of the track. Sectors count
   // from 1, the other two from 0.
   q.command = { 0x46, (uint8)(h << 2), c, h, r, 2, 18, 0x1B, 0xFF };
   q.index = 19;
   return q;
}

TEST_F(Types, FloppyStatusReplyBytes)
{
   FdReq q;
   q.op = 5;
   q.words[0] = 1;
   q.words[4] = 0xDEADBEEF;   /* travels unchanged */
   // SENSE DRIVE STATUS for head 1 of drive 0. The head bit 0x04 comes back in the answer: 0x28
   // becomes 0x2C.
   q.command = { 0x04, 0x04 };
   // The first byte must be replaced by the drive's answer, while the second, 0x98, has to come
   // back untouched.
   q.results = { 0x99, 0x98 };
   q.index = 2;
   Bytes got = Serve(FdDesc("FILE", fdImage),
                     { { Data(FdRequest(q)), REMDEV_HEADER_SIZE + 112 },
                       { Header(1, 0, 0), 0 } });
   ASSERT_EQ(got.size(), REMDEV_HEADER_SIZE + 112u);
   EXPECT_EQ(Bytes(got.begin(), got.begin() + 20), Header(3, 0, 112));
   Bytes reply(got.begin() + 20, got.end());
   uint64 micros = RemDevGet64(reply.data() + 100);
   EXPECT_LT(micros, 60000000u);
   // The time is blanked because it varies; the rest of the 112 bytes is compared as a whole.
   memset(reply.data() + 100, 0, 8);
   Bytes golden = {
      0x01, 0x00, 0x00, 0x00, 0x0D, 0xF0, 0xFE, 0xCA,   // version, echoed
      0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,   // status, present
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // result 0, errno 0
      0x01, 0x00, 0x00, 0x00,                           // disk state 1
      0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   // status word 2
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00,
      0x04, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // command
      0x2C, 0x98, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   // ST3 at 80
      0x02, 0x00, 0x00, 0x00,                           // table index
      0, 0, 0, 0, 0, 0, 0, 0,                           // time
      0x00, 0x00, 0x00, 0x00,                           // no data
   };
   EXPECT_EQ(reply, golden);
   EXPECT_EQ(ends[0], std::make_pair(1u, 0u));
}

TEST_F(Types, FloppyReadWriteAndStateKeptBetweenRequests)
{
   FdReq read = ReadData(1, 0, 3);   /* sector 1*2*18+3 = 39, from 38*512 */
   FdReq write;
   write.op = 1;
   write.words[5] = 2;
   write.words[8] = 512;
   // Cylinder 0, head 0, sector 1 is the first sector of the image, so the write lands at offset
   // 0.
   write.command = { 0x45, 0x00, 0, 0, 1, 2, 18, 0x1B, 0xFF };
   write.index = 17;
   write.data = Bytes(512, 0xC3);
   FdReq again;      /* no state: the last command and drive stay */
   again.op = 5;
   again.present = false;
   // Each step waits for its whole reply before the next request goes out, so the status request
   // finds the state that the write left behind.
   Bytes got = Serve(FdDesc("file", fdImage),
                     { { Data(FdRequest(read)), 20 + 112 + 512 },
                       { Data(FdRequest(write)), 20 + 112 },
                       { Data(FdRequest(again)), 20 + 112 },
                       { Header(1, 0, 0), 0 } });
   // The replies lie back to back, each with a header of 20 bytes: 644 for the read with its data,
   // then 132 and 132, 908 in all.
   ASSERT_EQ(got.size(), 20 + 112 + 512 + 20 + 112 + 20 + 112u);
   Bytes r1(got.begin() + 20, got.begin() + 20 + 112 + 512);
   EXPECT_EQ(Get32(r1, 16), 512u);
   EXPECT_EQ(Get32(r1, 28), 14u) << "status word";
   EXPECT_EQ(Get32(r1, 96), 19u);
   EXPECT_EQ(Get32(r1, 108), 512u);
   // Three status bytes of zero, then the position after the transfer: cylinder 1, head 0, sector
   // 4, size code 2. The sector has moved one past the 3 that was read.
   EXPECT_EQ(Bytes(r1.begin() + 80, r1.begin() + 87), Bytes({ 0, 0, 0, 1, 0, 4, 2 }));
   EXPECT_EQ(std::string((const char *)r1.data() + 112, 512),
             Pattern(2880, 512).substr(38 * 512, 512));

   Bytes r2(got.begin() + 20 + 112 + 512 + 20, got.begin() + 20 + 112 + 512 + 20 + 112);
   EXPECT_EQ(Get32(r2, 16), 512u);
   EXPECT_EQ(Get32(r2, 28), 14u);
   // Looks in the image file itself, so the write must have reached the file and not just the
   // reply.
   EXPECT_EQ(ReadFile(fdImage).substr(0, 512), std::string(512, (char)0xC3));

   Bytes r3(got.end() - 112, got.end());
   // A reply without state has no table index and carries -1 in its place.
   EXPECT_EQ(Get32(r3, 96), 0xFFFFFFFFu);
   // The request named no command, yet the drive status comes back; bit 0x04 is clear because the
   // command kept from the write was for head 0.
   EXPECT_EQ(r3[80], 0x28);
   EXPECT_EQ(Get32(r3, 108), 0u);
}

TEST_F(Types, FloppyMalformedRequestsEndTheConnection)
{
   FdReq shortData = ReadData(0, 0, 1);
   shortData.data = Bytes(100, 1);
   // Claims 101 bytes where the record carries 100.
   shortData.lengthField = 101;                  // past the payload
   FdReq bigData = ReadData(0, 0, 1);
   // One byte more than 72 sectors of 512 bytes (36864). The length field agrees with the data, so
   // the size alone is at fault.
   bigData.data = Bytes(36865, 1);               // past the buffer
   FdReq badIndex = ReadData(0, 0, 1);
   badIndex.index = 30;
   FdReq negIndex = ReadData(0, 0, 1);
   // The same -1 that a reply without state carries is refused as the index of a request that has
   // state.
   negIndex.index = 0xFFFFFFFF;
   FdReq otherDrive = ReadData(0, 0, 1);
   // Selects drive 1 in the command, while Serve opened the device as drive 0.
   otherDrive.command[1] = 0x01;
   FdReq badOp = ReadData(0, 0, 1);
   badOp.op = 6;
   // One byte short of the fixed part, with a valid version in front.
   Bytes tiny(111, 0);
   tiny[0] = 1;
   std::vector<Bytes> cases = { FdRequest(shortData), FdRequest(bigData),
                                FdRequest(badIndex), FdRequest(negIndex),
                                FdRequest(otherDrive), FdRequest(badOp), tiny };
   for (size_t i = 0; i < cases.size(); i++) {
      // Serve waits for ends to fill, so the report of the case before has to go first.
      ends.clear();
      Bytes got = Serve(FdDesc("file", fdImage),
                        { { Data(cases[i]), REMDEV_HEADER_SIZE } });
      EXPECT_EQ(got, Header(2, 8, 0)) << "case " << i;
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0], std::make_pair(3u, 8u)) << "case " << i;
   }
   /* A request of another version is not refused but said goodbye to. */
   FdReq v2 = ReadData(0, 0, 1);
   v2.version = 2;
   ends.clear();
   EXPECT_EQ(Serve(FdDesc("file", fdImage), { { Data(FdRequest(v2)), 20 } }),
             Header(1, 0, 0));
   EXPECT_EQ(ends[0], std::make_pair(0u, 0u));
}

TEST_F(Types, FloppyOpenDescriptors)
{
   struct { const char *fileType; std::string path; uint32 drive; bool opens; } cases[] = {
      { "FILE", fdImage, 1, true },
      { "File", fdImage, 3, true },
      { "disk", fdImage, 0, false },
      { "file", fdImage, 4, false },
      { "file", *tmp / "missing.img", 0, false },
      { "device", kFakeFdFixedNode, 0, false },
   };
   for (const auto &c : cases) {
      RemoteDeviceDesc d = FdDesc(c.fileType, c.path, c.drive);
      RemoteDeviceHandle *h = RemoteDevice_Open(&d);
      EXPECT_EQ(h != nullptr, c.opens) << c.fileType << " " << c.path;
      if (h != nullptr) {
         FloppyLibState *state = (FloppyLibState *)h->device;
         // The drive number of the descriptor picks the slot that becomes current.
         EXPECT_EQ(state->current, &state->drives[c.drive]);
         EXPECT_TRUE(state->current->connected);
         // The geometry follows from the image size: 2880 sectors over 2 heads and 18 sectors per
         // track make 80 cylinders.
         EXPECT_EQ(state->current->cylinders, 80u);
         /* The end of a connection that never started. */
         h->type->status(h, REMDEV_EVENT_SOCKET_ERROR, 0);
      }
   }
   EXPECT_NE(Log().find("fileType for floppy0 must be 'device' or 'file'.\n"),
             std::string::npos);
}

TEST_F(Types, FloppyHostDrive)
{
   FdReq status;
   status.op = 5;
   // Head 0, so the answer is 0x28 without the head bit, the same value an image gives.
   status.command = { 0x04, 0x00 };
   status.index = 2;
   FdReq change;
   // Asks whether the disk was changed and brings no state along; the result word at 16 and the
   // byte at 24 are both 0 when it was not.
   change.op = 4;
   change.present = false;
   Bytes got = Serve(FdDesc("device", kFakeFdNode),
                     { { Data(FdRequest(status)), 20 + 112 },
                       { Data(FdRequest(change)), 20 + 112 },
                       { Header(1, 0, 0), 0 } });
   ASSERT_EQ(got.size(), 2 * (20 + 112u));
   Bytes r1(got.begin() + 20, got.begin() + 20 + 112);
   EXPECT_EQ(r1[80], 0x28);
   EXPECT_EQ(Get32(r1, 16), 0u);
   Bytes r2(got.end() - 112, got.end());
   EXPECT_EQ(Get32(r2, 16), 0u) << "no change";
   EXPECT_EQ(r2[24], 0);
   // A lower bound, so the device may poll the drive more often than three times.
   EXPECT_GE(fakeDrive.calls[FDPOLLDRVSTAT], 3);
}

}  // namespace
