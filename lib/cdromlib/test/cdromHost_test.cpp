/* cdromHost_test.cpp --
 *    The host drive back-end against the fake drive: an I/O manager
 *    back-end whose reads come from an image and whose ioctls act out a
 *    drive the test scripts, and a system-call table for the probes made
 *    outside the I/O manager.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "childProcess.h"
#include "msgRecorder.h"
#include "testLog.h"

#include "fakeDrive.h"
#include "hostinfo.h"
#include "cdromInt.h"
#include "cdromlib.h"
#include "hostDevSys.h"
#include "msg.h"

namespace {

typedef std::vector<uint8> Bytes;

/* The drive the test plays. */
FakeCdrom &drive = fakeDrive.cd;
// Made anew by SetUpTestSuite and deleted at the end of the suite. Raw inherits those functions,
// so each of the two suites gets its own directory and log.
TempDir *tmp;
std::string logPath;
const char *const kNode = kFakeCdNode;

// Fixture for a drive connected in emulated mode. The library settings and the log last for the
// whole suite, while the fake drive, its disc image and the recorded messages start afresh for
// each test. A test scripts the drive through the drive reference, sends packets with Cmd and then
// checks sense, data, ioctl counts or the log.
class Host : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      tmp = new TempDir();
      logPath = *tmp / "host.log";
      StartTestLog(logPath);
      FakeDrive_Install();
      // Settings not named here stay zero, so allowNoUniformDriver starts out FALSE, which
      // ConnectRefusals relies on.
      CDROMLibParams p = {};
      p.deviceAioMgr = "FakeDrive";
      p.imageAioMgr = "Simple";
      p.statusTtl = 8;
      p.useSgIo = TRUE;
      CDROMLib_Init(&p);
   }
   static void TearDownTestSuite() {
      FakeDrive_Uninstall();
      delete tmp;
   }
   void SetUp() override {
      // Assigning a fresh object clears the script and the call counts in place, so the drive
      // reference remains valid.
      fakeDrive = FakeDrive();
      std::string data(100 * 2048, '\0');
      for (size_t i = 0; i < data.size(); i++) {
         // Byte k of sector s is (7 * s + k) & 0xFF, so neighbouring sectors start differently:
         // sector 3 with 21, 22 and sector 5 with 35. The read tests use this to tell which block
         // came back.
         data[i] = (char)((i / 2048 * 7 + i % 2048) & 0xFF);
      }
      drive.image = *tmp / "disc.bin";
      WriteFile(drive.image, data);
      StartRecordingMessages();
      Msg_Reset(FALSE);
   }
   void TearDown() override {
      if (dev_ != nullptr) {
         // CDROM_DISC_ALL is not refused when a test leaves the door locked. dev_ is NULL after a
         // failed connect or an earlier disconnect, hence the check.
         CDROM_Disconnect(&dev_, CDROM_DISC_ALL);
      }
      Msg_Reset(FALSE);
      StopRecordingMessages();
   }
   // ASSERT_EQ leaves only this helper on failure, so the calling test carries on with a NULL
   // dev_.
   void Connect(const char *path = kNode) {
      ASSERT_EQ(CDROM_Connect(path, FALSE, FALSE, FALSE, FALSE, &dev_), 2)
         << Msg_GetMessages();
   }
   /* One command; the sense it left and the code it completed with. */
   uint32 Cmd(const Bytes &packet, CDROMSense *s, Bytes *data = nullptr,
              uint32 len = 0) {
      // The packet is padded with zeros to 12 bytes, so tests list just the leading ones.
      uint8 p[12] = {};
      memcpy(p, packet.data(), packet.size());
      // Sixteen bytes beyond the stated length are filled with 0xEE and checked afterwards, which
      // shows a write past the buffer.
      Bytes buf(len + 16, 0xEE);
      uint32 length = len;
      uint32 code = 0;
      int calls = 0;
      // The callback has no captures, as it must convert to a plain function pointer; its results
      // go through this struct. The struct is on the stack, so the command has to complete before
      // CDROM_Command returns.
      struct Done { uint32 *code; int *calls; } d = { &code, &calls };
      *s = CDROMSense{};
      CDROM_Command(dev_, p, s, buf.data(), &length, CDROM_DIR_FROM_DEVICE,
                    NULL, [](uint32 c, void *cd) {
                       Done *x = (Done *)cd;
                       *x->code = c;
                       (*x->calls)++;
                    }, &d);
      // Exactly one completion is required: none would leave a command hanging, two would answer
      // it twice.
      EXPECT_EQ(calls, 1);
      for (size_t i = len; i < buf.size(); i++) {
         EXPECT_EQ(buf[i], 0xEE) << "past the buffer at " << i;
      }
      if (data != nullptr) {
         // Takes the larger of the two lengths, so data may reach beyond the reply proper. ReadTOC
         // trims it before comparing.
         data->assign(buf.begin(), buf.begin() + std::max<uint32>(s->transferLength, length));
      }
      return code;
   }
   CDROMDevice *dev_ = nullptr;
};

TEST_F(Host, EmptyDriveIsCachedForItsTimeToLive)
{
   Connect();
   drive.status = CDS_NO_DISC;
   CDROMSense s;
   Cmd({0x00}, &s);
   EXPECT_EQ(s.key, 2);
   EXPECT_EQ(s.asc, 0x3A);
   // The first command had to ask the drive; from here on an empty call table proves that the
   // answer came from the cache.
   fakeDrive.calls.clear();
   Cmd({0x00}, &s);
   EXPECT_EQ(s.key, 2);
   EXPECT_EQ(s.asc, 0x3A);
   EXPECT_TRUE(fakeDrive.calls.empty());
   /* The emulation answers from notReady; the back-end's own TEST UNIT
    * READY answers from the cache as well. */
   uint32 code = 0;
   dev_->ops->testUnitReady(dev_, nullptr, &s,
                            [](uint32 c, void *cd) { *(uint32 *)cd = c; },
                            &code);
   EXPECT_EQ(code, 1975u);
   EXPECT_EQ(s.key, 2);
   EXPECT_EQ(s.asc, 0x3A);
   EXPECT_TRUE(fakeDrive.calls.empty());
   std::string log = ReadFile(logPath);
   size_t at = log.find("CDROM: Status cached (ttl=");
   ASSERT_NE(at, std::string::npos);
   // " seconds" is eight characters long, so stepping back 8 from the ')' reaches its leading
   // space, and ten characters take in the ')' and the line end.
   EXPECT_EQ(log.substr(log.find(')', at) - 8, 10), " seconds)\n");
}

// The changed disc gives 6/0x28 to the first TEST UNIT READY, and the second finds no sense key,
// so reporting the change also uses it up.
TEST_F(Host, MediaChangeIsReportedOnce)
{
   Connect();
   drive.changed = 1;
   CDROMSense s;
   Cmd({0x00}, &s);
   EXPECT_EQ(s.key, 6);
   EXPECT_EQ(s.asc, 0x28);
   Cmd({0x00}, &s);
   EXPECT_EQ(s.key, 0);
}

TEST_F(Host, EjectWhileLockedAndFailedEject)
{
   Connect();
   CDROMSense s;
   Cmd({0x1E, 0, 0, 0, 1}, &s);
   EXPECT_EQ(s.key, 0);
   fakeDrive.calls.clear();
   // START STOP UNIT with 2 in byte 4 asks for an eject. Under the lock it fails with 2/0x53,
   // medium removal prevented, and the zero count below shows that the drive was not asked.
   Cmd({0x1B, 0, 0, 0, 2}, &s);
   EXPECT_EQ(s.key, 2);
   EXPECT_EQ(s.asc, 0x53);
   EXPECT_EQ(fakeDrive.calls[CDROMEJECT], 0);
   Cmd({0x1E, 0, 0, 0, 0}, &s);

   drive.ejectErrno = EBUSY;
   // The position in the recorded posts is kept so that only warnings from the two failing ejects
   // are counted.
   size_t before = recordedPosts.size();
   Cmd({0x1B, 0, 0, 0, 2}, &s);
   EXPECT_EQ(s.key, 4);
   EXPECT_EQ(s.asc, 0xB6);
   Cmd({0x1B, 0, 0, 0, 2}, &s);
   EXPECT_EQ(s.key, 4);
   // Both ejects reach the drive, counted since the clear above, but they share one warning.
   EXPECT_EQ(fakeDrive.calls[CDROMEJECT], 2);
   size_t warnings = 0;
   for (size_t i = before; i < recordedPosts.size(); i++) {
      warnings += recordedPosts[i].id == "msg.cdrom.ejectFailCode";
   }
   EXPECT_EQ(warnings, 1u);
}

TEST_F(Host, Capacity)
{
   // The scripted size is in 512-byte units, so 4000 becomes 1000 sectors of 2048 bytes. A size of
   // -1 yields the fixed count 4173332.
   struct { long blk; uint32 count; } cases[] = {
      { 4000, 1000 }, { -1, 4173332 },
   };
   for (const auto &c : cases) {
            drive.blkSize = c.blk;
      Connect();
      CDROMSense s;
      Bytes data;
      Cmd({0x25}, &s, &data, 8);
      Bytes want(8);
      // READ CAPACITY reports the address of the last block, not the count, so 1000 sectors are
      // returned as 999.
      CDROMPut32(want.data(), c.count - 1);
      CDROMPut32(want.data() + 4, 2048);
      EXPECT_EQ(data, want) << c.blk;
      // The next round connects into dev_ again, and the current device would be lost without
      // this.
      CDROM_Disconnect(&dev_, CDROM_DISC_ALL);
   }
}

TEST_F(Host, AutoDetectConnectsTheDefaultNode)
{
   ASSERT_EQ(CDROM_Connect("auto detect", FALSE, FALSE, FALSE, FALSE, &dev_), 2);
   // The stored path is the node, not the words asked for, because CDROM_Connect replaces them
   // before the back-end runs.
   EXPECT_STREQ(dev_->path, "/dev/cdrom");
}

TEST_F(Host, ConnectRefusals)
{
   drive.cdrom = false;
   EXPECT_EQ(CDROM_Connect(kNode, FALSE, FALSE, FALSE, FALSE, &dev_), 0);
   EXPECT_NE(std::string(Msg_GetMessages()).find("does not appear to be a "
                                                 "CD-ROM device"),
             std::string::npos);
   // Clears the first refusal so that the second search sees only the text of the second connect.
   Msg_Reset(FALSE);
   drive.cdrom = true;
   drive.uniform = false;
   EXPECT_EQ(CDROM_Connect(kNode, FALSE, FALSE, FALSE, FALSE, &dev_), 0);
   EXPECT_NE(std::string(Msg_GetMessages()).find("It cannot be connected as a "
                                                 "virtual CD-ROM."),
             std::string::npos);
}

// Byte 5 holds the low part of the address and byte 8 that of the count: one block at 3, whose
// first bytes are 3 * 7 = 21 and 22. The same read with EIO from the drive must end in a failure
// code, key 5 and a log line.
TEST_F(Host, Read10AndItsFailure)
{
   Connect();
   CDROMSense s;
   Bytes data;
   Cmd({0x28, 0, 0, 0, 0, 3, 0, 0, 1}, &s, &data, 2048);
   ASSERT_EQ(data.size(), 2048u);
   EXPECT_EQ(data[0], 21);
   EXPECT_EQ(data[1], 22);
   drive.readErrno = EIO;
   EXPECT_EQ(Cmd({0x28, 0, 0, 0, 0, 3, 0, 0, 1}, &s, &data, 2048), 1988u);
   EXPECT_EQ(s.key, 5);
   EXPECT_NE(ReadFile(logPath).find("ATAPI_CDROM: readv(/dev/fakecd) failed"),
             std::string::npos);
}

TEST_F(Host, PlayWithoutLengthSendsNothing)
{
   Connect();
   CDROMSense s;
   Cmd({0x00}, &s);
   fakeDrive.calls.clear();
   // Two plays that must not reach the drive: PLAY AUDIO(10) with a length of 0, and PLAY AUDIO
   // MSF with a start minute of 0xFF.
   Cmd({0x45, 0, 0, 0, 0, 10, 0, 0, 0}, &s);
   Cmd({0x47, 0, 0, 0xFF, 1, 2, 3, 4, 5}, &s);
   EXPECT_EQ(fakeDrive.calls[CDROMPLAYMSF], 0);
   // From 00:02:00 to 01:00:00 is a real range, so exactly this play is sent. It shows that the
   // zero above was not due to play being broken altogether.
   Cmd({0x47, 0, 0, 0, 2, 0, 1, 0, 0}, &s);
   EXPECT_EQ(fakeDrive.calls[CDROMPLAYMSF], 1);
}

TEST_F(Host, ReadTOC)
{
   Connect();
   // The reply length leaves out its own two bytes: two tracks and the lead-out (0xAA) take 2 + 3
   // * 8 = 26. Times include the 150-frame lead: address 1000 is frame 1150, or 15 s and 25
   // frames, and 5000 is frame 5150, or 1 min 8 s 50. An allocation length of 6 cuts the reply
   // short but leaves its length field at 10. Format 3 is refused with 5/0x24.
   struct { Bytes packet; bool multi; Bytes reply; uint8 key, asc; } cases[] = {
      { {0x43, 0, 0, 0, 0, 0, 0, 0, 100}, false,
        {0, 26, 1, 2, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 2, 0, 0, 0, 0x03, 0xE8,
         0, 0x14, 0xAA, 0, 0, 0, 0x13, 0x88}, 0, 0 },
      { {0x43, 2, 0, 0, 0, 0, 2, 0, 100}, false,
        {0, 18, 1, 2, 0, 0x14, 2, 0, 0, 0, 15, 25, 0, 0x14, 0xAA, 0, 0, 1, 8, 50},
        0, 0 },
      { {0x43, 0, 1, 0, 0, 0, 0, 0, 100}, true,
        {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}, 0, 0 },
      { {0x43, 0, 1, 0, 0, 0, 0, 0, 6}, false, {0, 10, 1, 1, 0, 0x14}, 0, 0 },
      { {0x43, 0, 3, 0, 0, 0, 0, 0, 100}, false, {}, 5, 0x24 },
   };
   for (const auto &c : cases) {
      drive.multisession = c.multi;
      CDROMSense s;
      Bytes data;
      // Byte 8 is the allocation length, and the buffer is made just as large, so the 0xEE guard
      // starts right where the reply has to stop.
      Cmd(c.packet, &s, &data, c.packet[8]);
      EXPECT_EQ(s.key, c.key) << (int)c.packet[2];
      EXPECT_EQ(s.asc, c.asc) << (int)c.packet[2];
      if (c.key == 0) {
         // Drops what follows the expected reply. If data is shorter than the reply it stays so,
         // and the comparison fails.
         data.resize(std::min(data.size(), c.reply.size()));
         EXPECT_EQ(data, c.reply) << (int)c.packet[2];
      }
   }
   EXPECT_NE(ReadFile(logPath).find("ATAPI_CDROM: Multisession disc present, "
                                    "but only reporting one session.\n"),
             std::string::npos);
   // A failing entry lookup gives key 2 with ASC 0, unlike the 5/0x24 of a bad format.
   drive.tocEntryErrno = EIO;
   CDROMSense s;
   Cmd({0x43, 0, 0, 0, 0, 0, 0, 0, 100}, &s);
   EXPECT_EQ(s.key, 2);
   EXPECT_EQ(s.asc, 0);
}

TEST_F(Host, ReadCD)
{
   Connect();
   struct { uint8 type, flags; uint32 code, bytes; uint8 key; uint8 first; } cases[] = {
      { 0, 0x10, 1975, 2048, 0, 35 },    // one sector of block 5, count 16
      { 2, 0xF8, 1975, 2048, 0, 35 },
      { 2, 0x10, 1988, 0, 5, 0 },
      { 0, 0xF8, 1975, 2048, 0, 0xAB },  // audio through the driver
      { 1, 0x00, 1988, 0, 5, 0 },
      { 6, 0x10, 1988, 0, 5, 0 },
   };
   for (const auto &c : cases) {
      CDROMSense s;
      Bytes data;
      // The sector type goes into byte 1 from bit 2 up and the flags into byte 9. Sixteen sectors
      // are asked for, but 2352 bytes hold one, so 2048 come back. A first byte of 35 is sector 5
      // of the image (5 * 7), while 0xAB comes from the driver's audio read.
      uint32 code = Cmd({0xBE, (uint8)(c.type << 2), 0, 0, 0, 5, 0, 0, 16,
                         c.flags}, &s, &data, 2352);
      EXPECT_EQ(code, c.code) << (int)c.type << " " << (int)c.flags;
      EXPECT_EQ(s.key, c.key) << (int)c.type << " " << (int)c.flags;
      EXPECT_EQ(s.transferLength, c.bytes) << (int)c.type << " " << (int)c.flags;
      if (c.bytes != 0) {
         EXPECT_EQ(data[0], c.first);
      }
   }
   EXPECT_NE(ReadFile(logPath).find("ATAPI_CDROM: CDROMREADAUDIO processed "
                                    "2048 bytes.\n"),
             std::string::npos);
}

TEST_F(Host, SubChannelWithoutSubQIsTheHeaderOnly)
{
   Connect();
   // Bit 0x40 of byte 2 asks for the sub-channel data. Without it the reply stops after the 4-byte
   // header; with it the current position brings it to 16 bytes. The audio status in byte 1 is
   // present in both.
   struct { uint8 subq; uint32 bytes; } cases[] = { { 0, 4 }, { 0x40, 16 } };
   for (const auto &c : cases) {
      CDROMSense s;
      Bytes data;
      Cmd({0x42, 2, c.subq, 1, 0, 0, 0, 0, 16}, &s, &data, 16);
      EXPECT_EQ(s.key, 0);
      EXPECT_EQ(s.transferLength, c.bytes);
      EXPECT_EQ(data[1], CDROM_AUDIO_NO_STATUS);
   }
}

TEST_F(Host, EjectWithoutControlInterfaceSendsNothing)
{
   drive.uniform = false;
   // The setting is read while connecting, so it is put back straight afterwards to keep later
   // tests unaffected. That happens even if Connect fails, since its ASSERT_EQ does not leave this
   // test.
   cdromLibParams.allowNoUniformDriver = TRUE;
   Connect();
   cdromLibParams.allowNoUniformDriver = FALSE;
   ASSERT_EQ(dev_->ioctlHandle, nullptr);
   // 2 ejects and 3 loads. With no control descriptor both are refused with 5/0x24, and neither
   // ioctl is counted.
   for (uint8 op : {2, 3}) {
      CDROMSense s;
      Cmd({0x1B, 0, 0, 0, op}, &s);
      EXPECT_EQ(s.key, 5) << (int)op;
      EXPECT_EQ(s.asc, 0x24) << (int)op;
   }
   EXPECT_EQ(fakeDrive.calls[CDROMEJECT], 0);
   EXPECT_EQ(fakeDrive.calls[CDROMCLOSETRAY], 0);
}

/* The log written since offset. */
std::string
LogSince(size_t offset)
{
   std::string log = ReadFile(logPath);
   // An offset at or past the end gives an empty string; substr would throw for one past the end.
   return offset < log.size() ? log.substr(offset) : std::string();
}

// Taken before an action and given to LogSince after it, so that a search does not match lines of
// earlier tests in the shared log.
size_t
LogSize()
{
   return ReadFile(logPath).size();
}

bool
KernelAtLeast(int major, int minor)
{
   int ma = Hostinfo_GetOSVersion(0);
   int mi = Hostinfo_GetOSVersion(1);
   // The minor number counts only when the majors are equal, so 3.0 is at least 2.6.
   return ma > major || (ma == major && mi >= minor);
}

TEST_F(Host, NonUniformDriverHintFollowsTheKernel)
{
   size_t at = LogSize();
   drive.uniform = false;
   cdromLibParams.allowNoUniformDriver = TRUE;
   Connect();
   cdromLibParams.allowNoUniformDriver = FALSE;
   // Both numbers are compared one by one, unlike in KernelAtLeast: 2.4 and 5.15 expect the
   // cdrom22 hint, 5.1 the plain one.
   bool both2 = Hostinfo_GetOSVersion(0) >= 2 && Hostinfo_GetOSVersion(1) >= 2;
   std::string log = LogSince(at);
   const char *want = both2 ? "Msg_Hint: msg.cdrom22.noUniformDriver ("
                            : "Msg_Hint: msg.cdrom.noUniformDriver (";
   const char *other = both2 ? "msg.cdrom.noUniformDriver"
                             : "msg.cdrom22.noUniformDriver";
   EXPECT_NE(log.find(want), std::string::npos) << "kernel "
      << Hostinfo_GetOSVersion(0) << "." << Hostinfo_GetOSVersion(1);
   // Checks that the hint for the other kind of kernel was not logged as well.
   EXPECT_EQ(log.find(other), std::string::npos);
   EXPECT_EQ(dev_->ioctlHandle, nullptr);
}

TEST_F(Host, DoorLockTestFailure)
{
   // EINVAL is taken as a drive without door locking and brings the hint; EBUSY must not bring it.
   struct { int error; bool hint; } cases[] = { { EINVAL, true }, { EBUSY, false } };
   for (const auto &c : cases) {
      // Measured in each round, as the EBUSY round expects no hint and would otherwise find that
      // of the EINVAL round.
      size_t at = LogSize();
      drive.lockErrno = c.error;
      Connect();
      std::string log = LogSince(at);
      EXPECT_EQ(log.find("Msg_Hint: msg.cdrom.noDoorLock (") != std::string::npos,
                c.hint) << c.error;
      EXPECT_EQ(log.find("ATAPI_CDROM: Disabling better CDROM handling b/c no "
                         "Door Locking\n") != std::string::npos,
                c.hint) << c.error;
      /* The drive keeps its control interface. */
      EXPECT_NE(dev_->ioctlHandle, nullptr);
      CDROM_Disconnect(&dev_, CDROM_DISC_ALL);
   }
}

TEST_F(Host, ReconnectLocksTheDoorAgain)
{
   // With a disc the door is locked again without a message. With an empty drive the attempt
   // fails, doorLocked is cleared and one error is posted.
   struct { int status; bool locked; size_t posts; } cases[] = {
      { CDS_DISC_OK, true, 0 },
      { CDS_NO_DISC, false, 1 },
   };
   for (const auto &c : cases) {
      drive.status = CDS_DISC_OK;
      Connect();
      CDROMSense s;
      Cmd({0x1E, 0, 0, 0, 1}, &s);
      ASSERT_TRUE(dev_->doorLocked);
      /* The back-end lets the drive go and connects it again. */
      dev_->ops->closeMedium(dev_);
      // release follows closeMedium as in CDROM_Disconnect, but the record and its path stay, and
      // doorLocked is still set. That leftover flag is what the reconnect acts on.
      dev_->ops->release(dev_);
      drive.status = c.status;
      size_t before = recordedPosts.size();
      int locks = fakeDrive.calls[CDROM_SET_OPTIONS];
      EXPECT_TRUE(CDROMHost_Connect(dev_, FALSE));
      EXPECT_EQ((bool)dev_->doorLocked, c.locked) << c.status;
      // The count rises in both rounds, so a lock is attempted for the empty drive too.
      EXPECT_GT(fakeDrive.calls[CDROM_SET_OPTIONS], locks);
      ASSERT_EQ(recordedPosts.size() - before, c.posts) << c.status;
      if (c.posts != 0) {
         EXPECT_EQ(recordedPosts.back().id, "msg.cdromconnect.lockfail");
         EXPECT_EQ(recordedPosts.back().severity, MSG_ERROR);
      }
      // With the flag cleared, the disconnect skips its unlock step.
      dev_->doorLocked = 0;
      CDROM_Disconnect(&dev_, CDROM_DISC_ALL);
   }
}

TEST_F(Host, ReadFailureWarnsOnceWithTheKernelText)
{
   Connect();
   drive.readErrno = EIO;
   CDROMSense s;
   // Two failing reads, so that a warning given per read would show up twice.
   for (int i = 0; i < 2; i++) {
      EXPECT_EQ(Cmd({0x28, 0, 0, 0, 0, 3, 0, 0, 1}, &s, nullptr, 2048), 1988u);
   }
   int ma = Hostinfo_GetOSVersion(0);
   int mi = Hostinfo_GetOSVersion(1);
   // Kernels up to 2.2 expect the older text; 2.4 and later majors expect the newer one.
   bool newer = ma > 1 && !(ma == 2 && mi <= 2);
   std::string text = newer ? "was unable to read from file \"/dev/fakecd\".  "
                              "This problem can occur with certain CD-ROM "
                              "drives on kernels 2.4.9 and 2.4.10."
                            : "was unable to read from file \"/dev/fakecd\". "
                              "This can be caused by a Linux kernel bug";
   // The whole log is searched instead of the part since this test began, because the warning
   // appears once per process and an earlier test may have caused it.
   std::string log = ReadFile(logPath);
   size_t first = log.find(text);
   ASSERT_NE(first, std::string::npos) << "kernel " << ma << "." << mi;
   EXPECT_EQ(log.find("was unable to read from file", first + 1),
             std::string::npos) << "once per process";
}

TEST_F(Host, PauseResumeAndStop)
{
   Connect();
   CDROMSense s;
   Cmd({0x00}, &s);
   Cmd({0x47, 0, 0, 0, 2, 0, 1, 0, 0}, &s);
   ASSERT_EQ(dev_->audioStatus, (uint32)CDROM_AUDIO_PLAYING);
   // Byte 8 of PAUSE/RESUME selects the action, 0 to pause and 1 to resume. Each must send its own
   // ioctl once and move the stored status.
   struct { uint8 resume; unsigned long request; uint32 status; } steps[] = {
      { 0, CDROMPAUSE, CDROM_AUDIO_PAUSED },
      { 1, CDROMRESUME, CDROM_AUDIO_PLAYING },
   };
   for (const auto &st : steps) {
      int before = fakeDrive.calls[st.request];
      Cmd({0x4B, 0, 0, 0, 0, 0, 0, 0, st.resume}, &s);
      EXPECT_EQ(s.key, 0);
      EXPECT_EQ(fakeDrive.calls[st.request], before + 1);
      EXPECT_EQ(dev_->audioStatus, st.status);
   }
   // A refused pause gives 0x0B/0xB9 and must leave the status at playing, since the audio goes
   // on.
   drive.audioErrno = EIO;
   Cmd({0x4B, 0, 0, 0, 0, 0, 0, 0, 0}, &s);
   EXPECT_EQ(s.key, 0x0B);
   EXPECT_EQ(s.asc, 0xB9);
   EXPECT_EQ(dev_->audioStatus, (uint32)CDROM_AUDIO_PLAYING);
   drive.audioErrno = 0;

   /* A SEEK while playing stops the audio first: the data descriptor is
    * given up and opened again by the next media command. */
   Cmd({0x2B, 0, 0, 0, 0, 1}, &s);
   EXPECT_EQ(fakeDrive.calls[CDROMSTOP], 1);
   EXPECT_EQ(dev_->audioStatus, (uint32)CDROM_AUDIO_NO_STATUS);
   EXPECT_EQ(dev_->mainHandle, nullptr);
   EXPECT_FALSE(dev_->mediumOpen);
   Bytes data;
   // The read succeeds although mainHandle is NULL beforehand, and 21 proves that it reads sector
   // 3 of the image through the new handle.
   EXPECT_EQ(Cmd({0x28, 0, 0, 0, 0, 3, 0, 0, 1}, &s, &data, 2048), 1975u);
   EXPECT_EQ(data[0], 21);
   EXPECT_NE(dev_->mainHandle, nullptr);

   /* A failing stop is logged; the status stays. */
   Cmd({0x47, 0, 0, 0, 2, 0, 1, 0, 0}, &s);
   drive.audioErrno = EIO;
   Cmd({0x2B, 0, 0, 0, 0, 1}, &s);
   EXPECT_NE(ReadFile(logPath).find("ATAPI_CDROM: CDROMSTOP failed: "),
             std::string::npos);
}

// The same fixture with the device connected as generic, so that packets go to passThrough instead
// of the emulation.
class Raw : public Host {
protected:
   void ConnectRaw() {
      ASSERT_EQ(CDROM_Connect(kNode, FALSE, TRUE, FALSE, FALSE, &dev_), 2)
         << Msg_GetMessages();
   }
   // Sends one raw packet and returns its completion code. *length is the buffer size on entry and
   // the moved length afterwards, so a caller sets it again before each use.
   uint32 Pass(const Bytes &packet, uint32 direction, uint32 *length,
               CDROMSense *s) {
      uint8 p[12] = {};
      memcpy(p, packet.data(), packet.size());
      Bytes buf(*length + 16, 0xEE);
      uint32 code = 0;
      EXPECT_EQ(CDROM_Command(dev_, p, s, buf.data(), length, direction, NULL,
                              [](uint32 c, void *cd) { *(uint32 *)cd = c; },
                              &code), 1);
      // The guard is found from the end of buf, because *length may have changed by now.
      for (size_t i = buf.size() - 16; i < buf.size(); i++) {
         EXPECT_EQ(buf[i], 0xEE);
      }
      return code;
   }
};

// Raw mode is refused when the drive does not give its SCSI address; the emulated mode of the
// other tests does not set this condition.
TEST_F(Raw, ConnectNeedsTheScsiAddress)
{
   drive.scsiAddress = false;
   EXPECT_EQ(CDROM_Connect(kNode, FALSE, TRUE, FALSE, FALSE, &dev_), 0);
   EXPECT_NE(std::string(Msg_GetMessages()).find("Due to known deficiencies in the host IDE driver"),
             std::string::npos);
}

TEST_F(Raw, SgIoLengthFollowsTheResidue)
{
   ConnectRaw();
   ASSERT_TRUE(dev_->sgIo);
   // 2048 of the 4096 bytes are left over, so both length and transferLength must come out as
   // 2048.
   drive.resid = 2048;
   uint32 length = 4096;
   CDROMSense s;
   EXPECT_EQ(Pass({0x28, 0, 0, 0, 0, 0, 0, 0, 2}, CDROM_DIR_FROM_DEVICE,
                  &length, &s), 1975u);
   EXPECT_EQ(length, 2048u);
   EXPECT_EQ(s.transferLength, 2048u);

   // With the old residue, 2048 - 2048 would give length 0 anyway. Clearing it makes sure the 0
   // comes from the sense key.
   drive.resid = 0;
   drive.senseKey = 3;
   drive.senseAsc = 0x11;
   length = 2048;
   EXPECT_EQ(Pass({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, CDROM_DIR_FROM_DEVICE,
                  &length, &s), 1988u);
   EXPECT_EQ(s.key, 3);
   EXPECT_EQ(s.asc, 0x11);
   EXPECT_EQ(length, 0u);

   // The drive's own key is cleared, so the key 4 expected below can only come from host status 4.
   drive.senseKey = 0;
   drive.hostStatus = 4;
   length = 2048;
   EXPECT_EQ(Pass({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, CDROM_DIR_FROM_DEVICE,
                  &length, &s), 1988u);
   EXPECT_EQ(s.key, 4);
}

TEST_F(Raw, UnknownDirectionMovesNoData)
{
   ConnectRaw();
   uint32 length = 512;
   CDROMSense s;
   // Direction 7 is none of the known ones. The 512 bytes asked for must not be offered to the
   // kernel, hence a length of 0 with SG_DXFER_NONE.
   Pass({0x12, 0, 0, 0, 36}, 7, &length, &s);
   EXPECT_EQ(drive.lastSgDir, SG_DXFER_NONE);
   EXPECT_EQ(drive.lastSgLen, 0u);
   EXPECT_NE(ReadFile(logPath).find("CDROM_SG: Unknown direction. Setting to "
                                    "NONE.\n"),
             std::string::npos);
}

TEST_F(Raw, SendPacketToAnEmptyDrive)
{
   ConnectRaw();
   // sgIo is looked at for each request, so clearing it after the connect is enough to take the
   // CDROM_SEND_PACKET path.
   dev_->sgIo = FALSE;
   drive.status = CDS_NO_DISC;
   uint32 length = 8;
   CDROMSense s;
   EXPECT_EQ(Pass({0x25}, CDROM_DIR_FROM_DEVICE, &length, &s), 1988u);
   EXPECT_EQ(s.key, 2);
   EXPECT_EQ(s.asc, 0x3A);
}

TEST_F(Raw, PreventAllowIsRecordedBeforeItIsPassedOn)
{
   ConnectRaw();
   uint32 length = 0;
   CDROMSense s;
   // Bit 0 of byte 4 is the lock. The second packet clears it, which also leaves TearDown an
   // unlocked door.
   Pass({0x1E, 0, 0, 0, 1}, CDROM_DIR_NONE, &length, &s);
   EXPECT_TRUE(dev_->doorLocked);
   Pass({0x1E, 0, 0, 0, 0}, CDROM_DIR_NONE, &length, &s);
   EXPECT_FALSE(dev_->doorLocked);
}

TEST_F(Raw, RawModeNeedsAControlInterface)
{
   drive.uniform = false;
   // The setting lets emulated mode connect without a control descriptor, but raw mode sends its
   // packets there and must still be refused.
   cdromLibParams.allowNoUniformDriver = TRUE;
   EXPECT_EQ(CDROM_Connect(kNode, FALSE, TRUE, FALSE, FALSE, &dev_), 0);
   cdromLibParams.allowNoUniformDriver = FALSE;
   std::string msgs = Msg_GetMessages();
   EXPECT_NE(msgs.find("Support for cdrom-raw mode is not available with this "
                       "host operating system. It requires that the host "
                       "CD-ROM driver be capable of the CDROM_SEND_PACKET "
                       "ioctl"),
             std::string::npos) << msgs;
}

TEST_F(Raw, SendPacketLengthWithThePacketHeuristic)
{
   ConnectRaw();
   // Connecting turns the heuristic on from kernel 2.6; the rounds below set it by hand, so they
   // run the same on each kernel.
   EXPECT_EQ((bool)dev_->packetHeuristic, KernelAtLeast(2, 6));
   dev_->sgIo = FALSE;
   drive.packetBuflen = 1024;
   // The driver returns a buflen of 1024 for a request of 4096. With the heuristic that is the
   // rest, giving 4096 - 1024 = 3072; without it, it is the moved length.
   struct { bool heuristic; uint32 length; } cases[] = { { true, 3072 }, { false, 1024 } };
   for (const auto &c : cases) {
      dev_->packetHeuristic = c.heuristic;
      uint32 length = 4096;
      CDROMSense s;
      EXPECT_EQ(Pass({0x28, 0, 0, 0, 0, 0, 0, 0, 2}, CDROM_DIR_FROM_DEVICE,
                     &length, &s), 1975u);
      EXPECT_EQ(drive.lastPacketLen, 4096u);
      EXPECT_EQ(length, c.length) << c.heuristic;
      EXPECT_EQ(s.transferLength, c.length);
   }
   /* A buffer length at or above the request is taken as it is. */
   dev_->packetHeuristic = TRUE;
   // Subtracting here would give 0 for a complete transfer, so an equal value has to skip the
   // subtraction.
   drive.packetBuflen = 4096;
   uint32 length = 4096;
   CDROMSense s;
   Pass({0x28, 0, 0, 0, 0, 0, 0, 0, 2}, CDROM_DIR_FROM_DEVICE, &length, &s);
   EXPECT_EQ(length, 4096u);
}

}  // namespace

TEST_F(Host, SgDumpLogsBothRequestFormsAndTheSense)
{
   // Byte 0, 0xF0, splits into the valid bit 1 and error 0x70. Byte 2, 0x25, gives ili 1 from bit
   // 5 and key 5 from the low four bits.
   uint8 senseArea[64] = {0xF0, 0x00, 0x25, 1, 2, 3, 4, 10};
   senseArea[12] = 0x3A;
   senseArea[13] = 0x01;
   // The last byte is 0xAB so that the log shows all 12 command bytes being printed.
   uint8 packet[12] = {0x28, 0, 0, 0, 0, 0x10, 0, 0, 2, 0, 0, 0xAB};

   struct cdrom_generic_command g;
   memset(&g, 0, sizeof g);
   memcpy(g.cmd, packet, sizeof packet);
   g.buflen = 4096;
   g.data_direction = CGC_DATA_READ;
   g.quiet = 1;
   g.timeout = 60000;
   g.sense = (struct request_sense *)senseArea;

   sg_io_hdr_t sg;
   memset(&sg, 0, sizeof sg);
   sg.dxfer_direction = 7;          /* no direction the kernel knows */
   sg.dxfer_len = 2048;
   sg.mx_sb_len = 16;
   sg.timeout = 60000;
   sg.cmdp = packet;
   sg.sbp = senseArea;

   size_t at = LogSize();
   CDROMSgDump(&g, FALSE, TRUE);
   CDROMSgDump(&sg, TRUE, FALSE);
   std::string log = LogSince(at);
   for (const char *want :
        {"CDROM_SG: SG: sg->buffer = (nil), buflen = 4096, direction = READ",
         "quiet = 1, timeout = 60000, stat = 0",
         "CDROM_SG:  cmd[] = 28 00 00 00 00 10 00 00 02 00 00 ab",
         "CDROM_SG: SENSE: valid = 01, error = 70, segment = 00, ili = 01",
         "CDROM_SG:  key = 05, info = 01 02 03 04, add_sense_len = 10",
         "CDROM_SG:  asc = 3a, ascq = 01",
         "dxfer_len = 2048, direction = ???",
         "mx_sb_len = 16, timeout = 60000, status = 0"}) {
      EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
   }
   /* The second request was logged without its sense. */
   EXPECT_EQ(log.find("SENSE:"), log.rfind("SENSE:"));
}
