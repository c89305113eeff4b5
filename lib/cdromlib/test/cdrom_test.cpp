/* cdrom_test.cpp --
 *    The emulated CD-ROM drive over ISO image files the tests write:
 *    connect and disconnect, sense mapping, the fixed replies in golden
 *    bytes, reads, TOC, READ CD, door lock and eject, the guest's buffer
 *    bounds, the messages and the trace.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "msgRecorder.h"
#include "testLog.h"

#include "aioMgr.h"
#include "cdromInt.h"
#include "cdromlib.h"
#include "msg.h"

namespace {

typedef std::vector<uint8> Bytes;

// Created in the environment's SetUp and deleted in its TearDown, so it is valid inside test
// bodies but not in static initialisers.
TempDir *tmp;
std::string logPath;

// gtest runs SetUp once before the first test and TearDown after the last.
// AddGlobalTestEnvironment takes ownership of the object, so it must come from new and must not be
// deleted here.
class CdromEnvironment : public ::testing::Environment {
public:
   void SetUp() override {
      tmp = new TempDir();
      logPath = *tmp / "cdrom.log";
      StartTestLog(logPath);
      AIOMgr_Init();
      CDROMLibParams p = {};
      p.deviceAioMgr = "Simple";
      p.imageAioMgr = "Simple";
      p.statusTtl = 8;
      p.mediaChangeWorkaround = (uint32)-1;
      CDROMLib_Init(&p);
   }
   void TearDown() override { delete tmp; }
};

::testing::Environment *const env =
   ::testing::AddGlobalTestEnvironment(new CdromEnvironment);

/* An image of n bytes; byte i of sector s is (s * 7 + i) & 0xFF. */
std::string
MakeImage(const std::string &name, size_t n)
{
   // With 2048-byte sectors, byte 2048 is sector 1, offset 0, and holds 7; byte 2049 holds 8.
   // Neighbouring sectors differ, so a read from the wrong place shows. Sectors 256 apart are
   // identical (256 * 7 is a multiple of 256), so a test cannot tell those two apart.
   std::string data(n, '\0');
   for (size_t i = 0; i < n; i++) {
      data[i] = (char)(((i / CDROM_SECTOR_SIZE) * 7 + i % CDROM_SECTOR_SIZE) &
                       0xFF);
   }
   std::string path = *tmp / name;
   WriteFile(path, data);
   return path;
}

// Computes the expected content from the sector number alone, without reading the file back. The
// formula must stay the same as in MakeImage, or the read tests compare against the wrong bytes.
Bytes
SectorBytes(uint32 s)
{
   Bytes b(CDROM_SECTOR_SIZE);
   for (uint32 i = 0; i < CDROM_SECTOR_SIZE; i++) {
      b[i] = (uint8)((s * 7 + i) & 0xFF);
   }
   return b;
}

// Bytes not given are zero, so a test spells out a packet just up to its last interesting byte.
// The list must not be longer than CDROM_PACKET_SIZE, because the copy does not check.
Bytes
Packet(std::initializer_list<uint8> bytes)
{
   Bytes p(CDROM_PACKET_SIZE, 0);
   std::copy(bytes.begin(), bytes.end(), p.begin());
   return p;
}

// Collects what one command leaves behind and doubles as the callback argument of Done. The
// defaults of -1 and 0 calls cannot pass for a finished command.
struct Result {
   int ret = -1;
   int calls = 0;
   uint32 code = 0;
   CDROMSense sense = {};
   uint32 length = 0;       /* the length word after the command */
   Bytes data;              /* the buffer after the command */
};

void
Done(uint32 code, void *cd)
{
   Result *r = (Result *)cd;
   // Counted rather than flagged, so that a second completion of the same command is noticed as
   // well.
   r->calls++;
   r->code = code;
}

/* Runs one command with a buffer of bufLen bytes (filled with 0xEE). */
Result
Cmd(CDROMDevice *dev, const Bytes &packet, uint32 bufLen = 256,
    CDROMSense sense = {})
{
   // This local is handed to the command as callback data, sense, buffer and length, so the
   // completion has to run before CDROM_Command returns. The check on calls right after it holds
   // the drive to that.
   Result r;
   r.sense = sense;
   // 16 guard bytes follow the part the drive is told about. They also keep the buffer pointer
   // non-null when bufLen is 0.
   r.data.assign(bufLen + 16, 0xEE);
   // In and out: the drive is told the buffer size here, and the tests read the resulting length
   // from the same word.
   r.length = bufLen;
   r.ret = CDROM_Command(dev, packet.data(), &r.sense, r.data.data(), &r.length,
                         CDROM_DIR_FROM_DEVICE, NULL, Done, &r);
   EXPECT_EQ(r.calls, 1) << "completion must run exactly once";
   /* Nothing past the guest's buffer is touched. */
   for (uint32 i = bufLen; i < bufLen + 16; i++) {
      EXPECT_EQ(r.data[i], 0xEE) << "byte " << i << " past the buffer";
   }
   // Drops the guard bytes, so data.size() equals bufLen and whole-buffer comparisons work.
   r.data.resize(bufLen);
   return r;
}

// n must not exceed the bufLen passed to Cmd, since the data has been cut to that size.
Bytes
Head(const Result &r, size_t n)
{
   return Bytes(r.data.begin(), r.data.begin() + n);
}

// Key, asc and ascq go into one vector of ints, so a mismatch prints all three as numbers instead
// of characters.
std::vector<int>
SenseOf(const Result &r)
{
   return { r.sense.key, r.sense.asc, r.sense.ascq };
}

// A macro rather than a function, so that a failure is reported at the line of the test and the
// caller can append text with <<. The ascq is expected to be 0.
#define EXPECT_SENSE(r, k, a) \
   EXPECT_EQ(SenseOf(r), (std::vector<int>{ (k), (a), 0 }))

// Gives each test its own freshly connected drive on a rewritten disc.iso, so lock, medium and
// audio state do not carry over from one test to the next.
class Image : public ::testing::Test {
protected:
   void SetUp() override {
      // Comes before the connect, so that a message posted while connecting would be recorded too.
      StartRecordingMessages();
      // The size matters to other tests: 1000 sectors is 0x3E8, the lead-out address in ReadTOC,
      // and reads from block 1000 on are past the end.
      path_ = MakeImage("disc.iso", 1000 * CDROM_SECTOR_SIZE);
      // A result of 2 means connected and 0 means refused. The image is not held open yet:
      // CommandsWithoutMedium can still delete the file and have the first open fail.
      ASSERT_EQ(CDROM_Connect(path_.c_str(), TRUE, FALSE, FALSE, FALSE, &dev_),
                2);
      ASSERT_NE(dev_, nullptr);
   }
   void TearDown() override {
      // Runs even when an ASSERT ended the test early. dev_ may already be null here, as after
      // CDROM_DISC_UNLOCK_FREE, so the disconnect has to accept that.
      CDROM_Disconnect(&dev_, CDROM_DISC_ALL);
      Msg_Reset(FALSE);
      StopRecordingMessages();
   }
   std::string path_;
   CDROMDevice *dev_ = nullptr;
};

// Byte 4 counts the bytes after itself: 0x1F is 31, and 5 + 31 = 36. The Inquiry test also uses
// this block as the start of the 96-byte reply.
const Bytes kInquiry36 = {
   0x05, 0x80, 0x00, 0x21, 0x1F, 0x00, 0x00, 0x00,
   'D', 'E', 'V', 'E', 'V', 'I', 'r', 'a',
   'H', 'a', 'l', 'v', 'e', 'x', ' ', 'I', 'D', 'E', ' ', 'C', 'D', 'R', '0', '0',
   '1', '.', '0', '0',
};

TEST(CdromCore, StatusToSenseTable)
{
   // Each row is a status code, the sense expected from it and the code passed on. The result is
   // folded to two values: 1975 when no sense is raised, 1988 when one is. The unlisted code 42
   // counts as no error.
   struct { uint32 code; uint8 key, asc; uint32 ret; } cases[] = {
      { 1975, 0, 0x00, 1975 }, { 1982, 5, 0x20, 1988 },
      { 1985, 0, 0x00, 1975 }, { 1989, 2, 0x3A, 1988 },
      { 1990, 6, 0x28, 1988 }, { 1991, 5, 0x64, 1988 },
      { 42, 0, 0x00, 1975 },
   };
   for (const auto &c : cases) {
      // Filled with 9s so that a success row proves the fields are cleared, not merely left alone.
      CDROMSense s = { 9, 9, 9, 0, 0 };
      EXPECT_EQ(CDROMStatusToSense(c.code, &s), c.ret) << c.code;
      EXPECT_EQ(s.key, c.key) << c.code;
      EXPECT_EQ(s.asc, c.asc) << c.code;
      EXPECT_EQ(s.ascq, 0) << c.code;
   }
}

// The lambda captures by reference, so the child works on a copy of this process's memory, id
// counter included. Expecting 'A' is right only while no earlier test has connected a drive; the
// one above connects none.
TEST(CdromCore, IdsOfTwoDevicesAndTheTraceLine)
{
   /* A fresh process: ids are counted per process. */
   std::string img = MakeImage("ids.iso", 4 * CDROM_SECTOR_SIZE);
   /* The child writes to the inherited log. */
   ChildResult c = RunInChild([&] {
      CDROMLibParams p = {};
      p.imageAioMgr = "Simple";
      p.trace = TRUE;
      // Initialises again with the trace on. This happens in the child, so the parent's parameters
      // stay as the environment set them.
      CDROMLib_Init(&p);
      CDROMDevice *a = NULL, *b = NULL;
      CHILD_CHECK(CDROM_Connect(img.c_str(), TRUE, FALSE, FALSE, FALSE, &a) == 2);
      // Same image, but with the last two flags set, which must show up as excl and rawBoot in the
      // second line.
      CHILD_CHECK(CDROM_Connect(img.c_str(), TRUE, FALSE, TRUE, TRUE, &b) == 2);
      CHILD_CHECK(a->id == 'A' && b->id == 'B');
      CDROM_Disconnect(&a, CDROM_DISC_ALL);
      CDROM_Disconnect(&b, CDROM_DISC_ALL);
   }, tmp->path());
   EXPECT_EQ(c.status, 0) << c.err;
   // The log grows over the whole run, so the expected lines include the image path to tie them to
   // this test.
   std::string text = ReadFile(logPath);
   EXPECT_NE(text.find("CDROM: CdromID 'A' assigned to '" + img +
                       "', image: Y  generic: N  excl: N  rawBoot: N \n"),
             std::string::npos) << text;
   EXPECT_NE(text.find("CDROM: CdromID 'B' assigned to '" + img +
                       "', image: Y  generic: N  excl: Y  rawBoot: Y \n"),
             std::string::npos) << text;
}

TEST(CdromCore, ConnectRefusals)
{
   StartRecordingMessages();
   // A non-null junk value, to show that a refused connect stores NULL in the caller's pointer.
   CDROMDevice *dev = (CDROMDevice *)1;
   EXPECT_EQ(CDROM_Connect(NULL, TRUE, FALSE, FALSE, FALSE, &dev), 0);
   EXPECT_EQ(dev, nullptr);

   EXPECT_EQ(CDROM_Connect(tmp->path().c_str(), TRUE, FALSE, FALSE, FALSE, &dev),
             0);
   // Exactly one post: the directory was reported, while the NULL name before it was refused
   // without a message box.
   ASSERT_EQ(recordedPosts.size(), 1u);
   EXPECT_EQ(recordedPosts[0].id, "msg.cdrom.connectDir");
   EXPECT_EQ(recordedPosts[0].severity, MSG_WARNING);
   EXPECT_NE(recordedPosts[0].text.find("CDROM not allowed as '" + tmp->path() +
                                        "'. CDROM cannot be connected as "
                                        "directory."),
             std::string::npos);

   /* A node that answers no CD-ROM request. */
   EXPECT_EQ(CDROM_Connect("/dev/null", FALSE, FALSE, FALSE, FALSE, &dev), 0);
   StopRecordingMessages();
}

TEST(CdromCore, MissingImageQueuesItsMessage)
{
   // The text is read back from a queue shared by the whole process, so it is emptied before the
   // test and again after it.
   Msg_Reset(FALSE);
   std::string missing = *tmp / "nothere.iso";
   CDROMDevice *dev = NULL;
   EXPECT_EQ(CDROM_Connect(missing.c_str(), TRUE, FALSE, FALSE, FALSE, &dev), 0);
   EXPECT_NE(std::string(Msg_GetMessages()).find(
                "File \"" + missing + "\" does not exist and therefore cannot "
                "be connected as a CD-ROM image."),
             std::string::npos) << Msg_GetMessages();
   EXPECT_NE(ReadFile(logPath).find("CDROM: Failed to connect '" + missing +
                                    "'.\n"),
             std::string::npos);
   Msg_Reset(FALSE);
}

TEST(CdromCore, UnreadableImageQueuesItsMessage)
{
   /* Root reads everything: the check runs as nobody. */
   TempDir dir;
   // Nobody must be able to pass through the directory. Otherwise the directory would block access
   // to the file, and the file's own mode 0 would not be what is tested.
   chmod(dir.path().c_str(), 0755);
   std::string img = dir / "locked.iso";
   WriteFile(img, std::string(CDROM_SECTOR_SIZE, 'x'));
   chmod(img.c_str(), 0);
   ChildResult c = RunInChild([&] {
      // The group has to change first: once the user id is no longer root, the process may not
      // change its group ids. Both calls need root, so the test does too.
      CHILD_CHECK(setresgid(65534, 65534, 65534) == 0);
      CHILD_CHECK(setresuid(65534, 65534, 65534) == 0);
      CDROMDevice *dev = NULL;
      CHILD_CHECK(CDROM_Connect(img.c_str(), TRUE, FALSE, FALSE, FALSE, &dev) == 0);
      CHILD_CHECK(std::string(Msg_GetMessages()).find(
                     "File \"" + img + "\" is not readable and therefore "
                     "cannot be connected as a CD-ROM image.") !=
                  std::string::npos);
   }, tmp->path());
   EXPECT_EQ(c.status, 0) << c.err;
}

TEST_F(Image, DisconnectWhileTheGuestHoldsTheDoor)
{
   // Byte 4 of command 0x1E carries the lock bit. Locking also opens the medium, which the loop
   // below relies on when it expects mediumOpen to be 1.
   Result lock = Cmd(dev_, Packet({ 0x1E, 0, 0, 0, 0x01 }));
   EXPECT_EQ(lock.code, 1975u);
   EXPECT_EQ(dev_->doorLocked, 1u);
   for (int mode : { CDROM_DISC_CLOSE_MEDIUM, CDROM_DISC_FREE }) {
      // 1 is the third result besides 0 and 2: refused because the door is locked, with the device
      // record and the caller's pointer kept.
      EXPECT_EQ(CDROM_Disconnect(&dev_, mode), 1) << mode;
      ASSERT_NE(dev_, nullptr);
      EXPECT_EQ(dev_->doorLocked, 1u);
      EXPECT_EQ(dev_->mediumOpen, 1u) << "a refused disconnect changes nothing";
   }
   // This mode overrides the lock, frees the record and clears the pointer. Repeating a disconnect
   // on the null pointer still reports 2.
   EXPECT_EQ(CDROM_Disconnect(&dev_, CDROM_DISC_UNLOCK_FREE), 2);
   EXPECT_EQ(dev_, nullptr);
   EXPECT_EQ(CDROM_Disconnect(&dev_, CDROM_DISC_FREE), 2) << "no device";
}

TEST_F(Image, DisconnectModeZeroKeepsTheRecordAndReopensLater)
{
   Cmd(dev_, Packet({ 0x25 }));
   EXPECT_EQ(dev_->mediumOpen, 1u);
   // Closes the image but keeps the record, so the pointer stays valid and the next command that
   // needs the medium opens it again by itself.
   EXPECT_EQ(CDROM_Disconnect(&dev_, CDROM_DISC_CLOSE_MEDIUM), 2);
   ASSERT_NE(dev_, nullptr);
   EXPECT_EQ(dev_->mediumOpen, 0u);
   Result r = Cmd(dev_, Packet({ 0x25 }));
   EXPECT_SENSE(r, 0, 0);
   EXPECT_EQ(dev_->mediumOpen, 1u);
}

TEST_F(Image, Inquiry)
{
   // The reply is the smallest of three sizes: the 96 bytes available, the allocation length in
   // byte 4 and the buffer. Here 36 wins; below, 255 with a 200-byte buffer gives 96, and with a
   // 10-byte buffer gives 10.
   Result r = Cmd(dev_, Packet({ 0x12, 0, 0, 0, 36 }), 96);
   EXPECT_EQ(r.ret, 1);
   EXPECT_EQ(r.code, 1975u);
   EXPECT_EQ(r.length, 36u);
   EXPECT_EQ(r.sense.transferLength, 36);
   EXPECT_EQ(Head(r, 36), kInquiry36);
   EXPECT_EQ(r.data[36], 0xEE);

   /* All 96 bytes, but never more than the buffer holds. */
   r = Cmd(dev_, Packet({ 0x12, 0, 0, 0, 0xFF }), 200);
   EXPECT_EQ(r.length, 96u);
   // Bytes 36 to 95 are zero, and byte 4 still says 31 although more is returned.
   Bytes full(kInquiry36);
   full.resize(96, 0);
   EXPECT_EQ(Head(r, 96), full);
   r = Cmd(dev_, Packet({ 0x12, 0, 0, 0, 0xFF }), 10);
   EXPECT_EQ(r.length, 10u);
   r = Cmd(dev_, Packet({ 0x12, 0, 0, 0, 0xFF }), 0);
   EXPECT_EQ(r.length, 0u);
}

TEST_F(Image, ModeSensePages)
{
   // The first two bytes hold the reply length less those two: 0x1A is 26 for 28 bytes. An 8-byte
   // header comes first, then the page number, the page length and the page body, so 8 + 2 + 18 =
   // 28.
   const Bytes cap = { 0x00, 0x1A, 0x01, 0, 0, 0, 0, 0, 0x2A, 18,
                       0x00, 0x00, 0x71, 0x43, 0x29, 0x00, 0x00, 0xB0, 0x00,
                       0x02, 0x00, 0x20, 0x00, 0xB0, 0x00, 0x00, 0x00, 0x00 };
   const Bytes err = { 0x00, 0x0E, 0x01, 0, 0, 0, 0, 0,
                       0x01, 6, 0x00, 0x01, 0, 0, 0, 0 };
   const Bytes audio = { 0x00, 0x16, 0x01, 0, 0, 0, 0, 0, 0x0E, 14,
                         0x04, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x01, 0xFF,
                         0x02, 0xFF, 0x04, 0x00, 0x08, 0x00 };
   Bytes changeable(cap);
   // Bytes 0 to 9, the header and the page's number and length, stay as they are. The page body
   // becomes zero, meaning that nothing can be changed.
   std::fill(changeable.begin() + 10, changeable.end(), 0);
   Bytes cap12(cap.begin(), cap.begin() + 12);
   // When the allocation length cuts the reply, the length field follows the cut: 12 - 2 = 10. The
   // TOC and configuration replies differ here and keep their full length.
   cap12[1] = 10;
   // The low six bits of packet byte 2 pick the page and the top two the kind of values: 0x2A
   // current, 0x6A changeable, 0xAA default, 0xEA saved. The allocation length is in byte 4 for
   // 0x1A and in bytes 7 and 8 for 0x5A.
   struct { Bytes packet; Bytes reply; } cases[] = {
      { Packet({ 0x1A, 0, 0x2A, 0, 255 }), cap },
      { Packet({ 0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 255 }), cap },
      { Packet({ 0x1A, 0, 0x81, 0, 255 }), err },
      { Packet({ 0x1A, 0, 0x0E, 0, 255 }), audio },
      { Packet({ 0x1A, 0, 0xAA, 0, 255 }), cap },         /* defaults */
      { Packet({ 0x1A, 0, 0x6A, 0, 255 }), changeable },
      { Packet({ 0x1A, 0, 0x2A, 0, 12 }), cap12 },
   };
   for (const auto &c : cases) {
      Result r = Cmd(dev_, c.packet);
      EXPECT_EQ(r.code, 1975u);
      EXPECT_SENSE(r, 0, 0);
      EXPECT_EQ(r.sense.transferLength, c.reply.size());
      EXPECT_EQ(Head(r, c.reply.size()), c.reply)
         << "page byte " << (int)c.packet[2];
   }

   // The capability page follows the live lock state: with the door locked, byte 14 goes from 0x29
   // to 0x2B.
   Cmd(dev_, Packet({ 0x1E, 0, 0, 0, 0x01 }));
   Result locked = Cmd(dev_, Packet({ 0x1A, 0, 0x2A, 0, 255 }));
   EXPECT_EQ(locked.data[14], 0x2B);
   Cmd(dev_, Packet({ 0x1E, 0, 0, 0, 0x00 }));

   // 0x3F asks for all pages at once, which is refused. The completion code is still 1975, so the
   // guest learns of the refusal from the sense data alone.
   Result all = Cmd(dev_, Packet({ 0x1A, 0, 0x3F, 0, 255 }));
   EXPECT_SENSE(all, 5, 0x24);
   EXPECT_EQ(all.code, 1975u);
   EXPECT_EQ(all.sense.transferLength, 0);
   EXPECT_EQ(all.data[0], 0xEE) << "no data";
   Result saved = Cmd(dev_, Packet({ 0x1A, 0, 0xEA, 0, 255 }));
   EXPECT_SENSE(saved, 5, 0x39);
   EXPECT_EQ(saved.code, 1975u);
}

TEST_F(Image, GetConfigurationAndFixedReplies)
{
   // The length field does not count its own four bytes: 0x24 is 36 for a 40-byte reply. Cutting
   // the reply to 8 bytes leaves it at 36.
   const Bytes config = {
      0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x10,
      0x00, 0x00, 0x03, 0x04, 0x00, 0x10, 0x01, 0x00,
      0x00, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x03, 0x03, 0x04, 0x29, 0x00, 0x00, 0x00,
   };
   Result r = Cmd(dev_, Packet({ 0x46, 0x02, 0, 0, 0, 0, 0, 0, 8 }));
   EXPECT_EQ(r.sense.transferLength, 8);
   EXPECT_EQ(Head(r, 8), Bytes(config.begin(), config.begin() + 8));
   EXPECT_EQ(r.data[8], 0xEE);
   r = Cmd(dev_, Packet({ 0x46, 0, 0, 0, 0, 0, 0, 0x01, 0x00 }));
   EXPECT_EQ(Head(r, 40), config);
   EXPECT_EQ(r.sense.transferLength, 40);

   /* Without a drive: no current profile. */
   r = Cmd(NULL, Packet({ 0x46, 0, 0, 0, 0, 0, 0, 0, 40 }));
   Bytes none(config);
   // Just two bytes depend on a drive being present: the current profile in byte 7 and the flag in
   // byte 14 that marks that profile as current.
   none[7] = 0;
   none[14] = 0;
   EXPECT_EQ(Head(r, 40), none);

   const Bytes discInfo = { 0x00, 0x20, 0x0E, 0x01, 0x01, 0x01, 0x01, 0x00,
                            0, 0, 0, 0, 0, 0, 0, 0,
                            0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
   r = Cmd(dev_, Packet({ 0x51, 0, 0, 0, 0, 0, 0, 0, 34 }));
   EXPECT_EQ(Head(r, 34), discInfo);
   r = Cmd(NULL, Packet({ 0x51, 0, 0, 0, 0, 0, 0, 0, 34 }));
   EXPECT_SENSE(r, 2, 0x3A);

   r = Cmd(dev_, Packet({ 0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF }));
   EXPECT_EQ(r.sense.transferLength, 8);
   EXPECT_EQ(Head(r, 8), Bytes(8, 0));
}

TEST_F(Image, RequestSenseReturnsAndClears)
{
   // The sense left by an earlier refused command. Its key must appear in byte 2 of the reply and
   // its asc in byte 12, and the caller's copy must then be cleared so that it is reported once.
   CDROMSense held = { 5, 0x24, 0, 0, 0 };
   Result r = Cmd(dev_, Packet({ 0x03, 0, 0, 0, 18 }), 96, held);
   EXPECT_EQ(r.ret, 0);
   EXPECT_EQ(r.code, 1975u);
   const Bytes golden = { 0xF0, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0,
                          0x24, 0x00, 0, 0, 0, 0 };
   EXPECT_EQ(Head(r, 18), golden);
   EXPECT_EQ(r.data[18], 0xEE);
   EXPECT_SENSE(r, 0, 0);
   EXPECT_EQ(r.sense.transferLength, 18);
   /* Never past the buffer, whatever the allocation length. */
   r = Cmd(dev_, Packet({ 0x03, 0, 0, 0, 255 }), 4, held);
   EXPECT_EQ(r.sense.transferLength, 4);
}

TEST_F(Image, CommandsWithoutMedium)
{
   // Connecting has already succeeded by now, so the failure must surface on the first command
   // that needs the medium. INQUIRY in the last row does not need it and still works.
   unlink(path_.c_str());   /* the image goes before its first open */
   // The sense is the same for the commands that need a disc, but the completion code is not:
   // READ(10) fails with 1988, the others report 1975.
   struct { Bytes packet; uint8 key, asc; uint32 code; } cases[] = {
      { Packet({ 0x28, 0, 0, 0, 0, 0, 0, 0, 1 }), 2, 0x3A, 1988 },
      { Packet({ 0x25 }), 2, 0x3A, 1975 },
      { Packet({ 0x43, 0, 0, 0, 0, 0, 0, 0, 20 }), 2, 0x3A, 1975 },
      { Packet({ 0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10 }), 2, 0x3A, 1975 },
      { Packet({ 0x00 }), 2, 0x3A, 1975 },
      { Packet({ 0x12, 0, 0, 0, 36 }), 0, 0, 1975 },
   };
   for (const auto &c : cases) {
      Result r = Cmd(dev_, c.packet);
      EXPECT_SENSE(r, c.key, c.asc) << std::hex << (int)c.packet[0];
      EXPECT_EQ(r.code, c.code) << std::hex << (int)c.packet[0];
   }
   /* Without any device the same holds. */
   Result r = Cmd(NULL, Packet({ 0x28, 0, 0, 0, 0, 0, 0, 0, 1 }));
   EXPECT_SENSE(r, 2, 0x3A);
   EXPECT_EQ(r.code, 1988u);
   Result m = Cmd(NULL, Packet({ 0x1A, 0, 0x2A, 0, 255 }));
   EXPECT_EQ(m.data[2], 0x70) << "no disc";
   EXPECT_NE(ReadFile(logPath).find("CDROM: Image_CDROM: image open for '" +
                                    path_ + "' failed: "),
             std::string::npos);
}

TEST_F(Image, RefusedAndUnknownCommands)
{
   // In these rows asc 0x20 goes with code 1988 and asc 0x24 with 1975. Command 0xBB is refused
   // when byte 5 is set and accepted when its parameters are zero.
   struct { Bytes packet; uint8 key, asc; uint32 code; int ret; } cases[] = {
      { Packet({ 0x15 }), 5, 0x24, 1975, 1 },
      { Packet({ 0x55 }), 5, 0x24, 1975, 1 },
      { Packet({ 0x44 }), 5, 0x20, 1988, 1 },
      { Packet({ 0x52 }), 5, 0x20, 1988, 1 },
      { Packet({ 0xA6 }), 5, 0x24, 1975, 1 },
      { Packet({ 0xBB, 0, 0, 0, 0, 1 }), 5, 0x24, 1975, 1 },
      { Packet({ 0xBB }), 0, 0, 1975, 1 },
      { Packet({ 0x2B }), 0, 0, 1975, 1 },
      { Packet({ 0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8 }), 5, 0x20, 1988, 0 },
      { Packet({ 0xFF }), 5, 0x20, 1988, 1 },
   };
   for (const auto &c : cases) {
      Result r = Cmd(dev_, c.packet);
      EXPECT_SENSE(r, c.key, c.asc) << std::hex << (int)c.packet[0];
      EXPECT_EQ(r.code, c.code) << std::hex << (int)c.packet[0];
      EXPECT_EQ(r.ret, c.ret) << std::hex << (int)c.packet[0];
   }
   std::string log = ReadFile(logPath);
   EXPECT_NE(log.find("CDROM: Unknown command 0x4A.\n"), std::string::npos);
   EXPECT_NE(log.find("CDROM: We are not a CD Changer.\n"), std::string::npos);
}

TEST_F(Image, NotImplementedIsReportedOncePerOpcode)
{
   // The record of opcodes already reported outlives a device, so it is cleared here; otherwise an
   // earlier test could use up the one report.
   CDROMResetNotImplemented();
   Bytes scan = Packet({ 0xBA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 });
   for (int i = 0; i < 2; i++) {
      Result r = Cmd(dev_, scan);
      EXPECT_SENSE(r, 5, 0x24);
      EXPECT_EQ(r.code, 1975u);
   }
   ASSERT_EQ(recordedPosts.size(), 1u);
   EXPECT_EQ(recordedPosts[0].id, "msg.cdrom.notImplementedEmpty");
   EXPECT_EQ(recordedPosts[0].severity, MSG_WARNING);
   EXPECT_NE(recordedPosts[0].text.find(
                "The command packet was: ba 01 02 03 04 05 06 07 08 09 0a 0b\n"),
             std::string::npos) << recordedPosts[0].text;
   Cmd(dev_, Packet({ 0xBC }));
   EXPECT_EQ(recordedPosts.size(), 2u) << "another opcode reports again";
}

TEST(CdromImage, CapacityRoundsUpPartialSectors)
{
   // One byte more than a sector makes two sectors. The reply names the last block, not the count,
   // hence 1, followed by the block size 0x800.
   std::string img = MakeImage("odd.iso", 2049);
   CDROMDevice *dev = NULL;
   ASSERT_EQ(CDROM_Connect(img.c_str(), TRUE, FALSE, FALSE, FALSE, &dev), 2);
   Result r = Cmd(dev, Packet({ 0x25 }), 8);
   EXPECT_EQ(r.code, 1975u);
   EXPECT_EQ(r.sense.transferLength, 8);
   EXPECT_EQ(Head(r, 8), Bytes({ 0, 0, 0, 1, 0, 0, 0x08, 0 }));
   /* Too small a buffer: the length only. */
   r = Cmd(dev, Packet({ 0x25 }), 7);
   EXPECT_EQ(r.sense.transferLength, 8);
   EXPECT_EQ(r.data[0], 0xEE);
   CDROM_Disconnect(&dev, CDROM_DISC_ALL);
}

TEST_F(Image, Read10)
{
   // The start block is in bytes 2 to 5 and the sector count in bytes 7 and 8, high byte first.
   // Two sectors are read so that the step from one sector to the next is checked too.
   Result r = Cmd(dev_, Packet({ 0x28, 0, 0, 0, 0, 5, 0, 0, 2 }),
                  2 * CDROM_SECTOR_SIZE);
   EXPECT_EQ(r.code, 1975u);
   EXPECT_SENSE(r, 0, 0);
   Bytes want = SectorBytes(5);
   Bytes six = SectorBytes(6);
   want.insert(want.end(), six.begin(), six.end());
   EXPECT_EQ(r.data, want);

   /* More sectors than the buffer holds: refused, nothing written. */
   r = Cmd(dev_, Packet({ 0x28, 0, 0, 0, 0, 0, 0, 0, 3 }), 2 * CDROM_SECTOR_SIZE);
   EXPECT_SENSE(r, 5, 0x24);
   EXPECT_EQ(r.code, 1988u);
   EXPECT_EQ(r.data[0], 0xEE);

   /* Past the end of the image. */
   r = Cmd(dev_, Packet({ 0x28, 0, 0, 0, 0x10, 0, 0, 0, 1 }), CDROM_SECTOR_SIZE);
   EXPECT_SENSE(r, 5, 0x20);
   EXPECT_EQ(r.code, 1988u);

   // A count of zero is a valid read that transfers nothing.
   r = Cmd(dev_, Packet({ 0x28, 0, 0, 0, 0, 5, 0, 0, 0 }), 0);
   EXPECT_EQ(r.code, 1975u);
}

TEST_F(Image, ReadTOC)
{
   // The lead-out as minute, second, frame: 1000 sectors plus the 150-frame offset is 1150, and 15
   // * 75 + 25 = 1150, so 0x0F seconds and 0x19 frames. lba0 gives the same point as block 0x3E8.
   const Bytes msf0 = { 0x00, 0x12, 0x01, 0x01,
                        0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,
                        0x00, 0x14, 0xAA, 0x00, 0x00, 0x00, 0x0F, 0x19 };
   const Bytes lba0 = { 0x00, 0x12, 0x01, 0x01,
                        0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x14, 0xAA, 0x00, 0x00, 0x00, 0x03, 0xE8 };
   const Bytes lba1 = { 0x00, 0x0A, 0x01, 0x01,
                        0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 };
   const Bytes full = {
      0x00, 0x2E, 0x01, 0x01,
      0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0x00,
      0x01, 0x14, 0x00, 0xA1, 0, 0, 0, 0, 0x01, 0x00, 0x00,
      0x01, 0x14, 0x00, 0xA2, 0, 0, 0, 0, 0x00, 0x0F, 0x19,
      0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0x00,
   };
   // Bit 1 of byte 1 selects time addresses. The format comes from byte 2 or from the top two bits
   // of byte 9, so 0x40 there is format 1. The row with allocation length 4 keeps the full length
   // 0x12 in its header.
   struct { Bytes packet; Bytes reply; } cases[] = {
      { Packet({ 0x43, 0x02, 0, 0, 0, 0, 0, 0, 0xFF }), msf0 },
      { Packet({ 0x43, 0x00, 0, 0, 0, 0, 0, 0, 0xFF }), lba0 },
      { Packet({ 0x43, 0x00, 1, 0, 0, 0, 0, 0, 0xFF }), lba1 },
      { Packet({ 0x43, 0x00, 0, 0, 0, 0, 0, 0, 0xFF, 0x40 }), lba1 },
      { Packet({ 0x43, 0x00, 2, 0, 0, 0, 0, 0, 0xFF }), full },
      { Packet({ 0x43, 0x02, 0, 0, 0, 0, 0, 0, 4 }),
        Bytes(msf0.begin(), msf0.begin() + 4) },
   };
   for (const auto &c : cases) {
      Result r = Cmd(dev_, c.packet);
      EXPECT_EQ(r.code, 1975u);
      EXPECT_SENSE(r, 0, 0);
      EXPECT_EQ(r.sense.transferLength, c.reply.size());
      EXPECT_EQ(Head(r, c.reply.size()), c.reply)
         << "format " << (int)c.packet[2];
   }
   Result bad = Cmd(dev_, Packet({ 0x43, 0, 3, 0, 0, 0, 0, 0, 0xFF }));
   EXPECT_SENSE(bad, 5, 0x24);
   EXPECT_EQ(bad.sense.transferLength, 0);
   /* A buffer smaller than the reply gets only what fits. */
   Result small = Cmd(dev_, Packet({ 0x43, 0x02, 0, 0, 0, 0, 0, 0, 0xFF }), 6);
   EXPECT_EQ(Head(small, 6), Bytes(msf0.begin(), msf0.begin() + 6));
   EXPECT_EQ(small.sense.transferLength, 6);
}

TEST_F(Image, ReadCD)
{
   // The sector type is in bits 2 to 4 of byte 1, so 0x08 is type 2, and byte 9 says which parts
   // are wanted. 0xF8 is served for type 2 but not for type 0; 0x10 is the other way round. Asking
   // for 16 blocks still yields one sector.
   struct { Bytes packet; bool served; } cases[] = {
      { Packet({ 0xBE, 0x00, 0, 0, 0, 3, 0, 0, 1, 0xF8 }), false },
      { Packet({ 0xBE, 0x08, 0, 0, 0, 3, 0, 0, 1, 0x10 }), false },
      { Packet({ 0xBE, 0x04, 0, 0, 0, 3, 0, 0, 1, 0x10 }), false },
      { Packet({ 0xBE, 0x00, 0, 0, 0, 3, 0, 0, 1, 0x10 }), true },
      { Packet({ 0xBE, 0x08, 0, 0, 0, 3, 0, 0, 1, 0xF8 }), true },
      { Packet({ 0xBE, 0x08, 0, 0, 0, 3, 0, 0, 16, 0xF8 }), true },
      /* 00:02:03 to 00:02:04: block 3 */
      { Packet({ 0xB9, 0x08, 0, 0, 2, 3, 0, 2, 4, 0xF8 }), true },
   };
   for (const auto &c : cases) {
      Result r = Cmd(dev_, c.packet, 16 * CDROM_SECTOR_SIZE);
      EXPECT_EQ(r.code, 1975u);
      if (c.served) {
         EXPECT_SENSE(r, 0, 0);
         EXPECT_EQ(r.sense.transferLength, CDROM_SECTOR_SIZE);
         EXPECT_EQ(Head(r, CDROM_SECTOR_SIZE), SectorBytes(3));
      } else {
         EXPECT_SENSE(r, 5, 0x24);
         EXPECT_EQ(r.sense.transferLength, 0);
      }
   }
   // Both lines belong to refused rows of the table, so a request is logged whether or not it is
   // served.
   std::string log = ReadFile(logPath);
   EXPECT_NE(log.find("Image_CDROM: Received READ_CD Type: 0 Sector: 3 "
                      "Length: 1 Flags 0xf8\n"), std::string::npos);
   EXPECT_NE(log.find("Image_CDROM: Received READ_CD Type: 2 Sector: 3 "
                      "Length: 1 Flags 0x10\n"), std::string::npos);

   Result none = Cmd(dev_, Packet({ 0xBE, 0x08, 0, 0, 0, 3, 0, 0, 0, 0xF8 }));
   EXPECT_SENSE(none, 0, 0);
   EXPECT_EQ(none.sense.transferLength, 0);
   /* A buffer smaller than a sector: only what fits. */
   Result small = Cmd(dev_, Packet({ 0xBE, 0x08, 0, 0, 0, 3, 0, 0, 1, 0xF8 }), 100);
   EXPECT_EQ(small.sense.transferLength, 100);
   Bytes sector = SectorBytes(3);
   EXPECT_EQ(Head(small, 100), Bytes(sector.begin(), sector.begin() + 100));
}

TEST_F(Image, DoorLockOpensAndUnlockCloses)
{
   // No command has touched the medium yet, so it is the lock itself that opens it.
   Cmd(dev_, Packet({ 0x1E, 0, 0, 0, 0x01 }));
   EXPECT_EQ(dev_->doorLocked, 1u);
   EXPECT_EQ(dev_->mediumOpen, 1u);

   // Byte 4 of command 0x1B is 2 for eject and 1 for start. While the door is locked the eject is
   // refused and the medium stays open.
   Result eject = Cmd(dev_, Packet({ 0x1B, 0, 0, 0, 0x02 }));
   EXPECT_SENSE(eject, 2, 0x53);
   EXPECT_EQ(eject.code, 1975u);
   EXPECT_EQ(dev_->mediumOpen, 1u);
   EXPECT_NE(ReadFile(logPath).find(
                "ATAPI_CDROM: Eject requested while drive locked!\n"),
             std::string::npos);

   Cmd(dev_, Packet({ 0x1E, 0, 0, 0, 0x00 }));
   EXPECT_EQ(dev_->doorLocked, 0u);
   EXPECT_EQ(dev_->mediumOpen, 0u);
   EXPECT_EQ(dev_->mainHandle, nullptr);
   // Unlocking closed the image, but the disc is not gone: the next command that needs it opens it
   // again.
   Result r = Cmd(dev_, Packet({ 0x25 }));
   EXPECT_SENSE(r, 0, 0);
   EXPECT_EQ(dev_->mediumOpen, 1u);

   eject = Cmd(dev_, Packet({ 0x1B, 0, 0, 0, 0x02 }));
   EXPECT_SENSE(eject, 0, 0);
   EXPECT_EQ(dev_->mediumOpen, 0u);
   Result start = Cmd(dev_, Packet({ 0x1B, 0, 0, 0, 0x01 }));
   EXPECT_SENSE(start, 0, 0);
   EXPECT_EQ(dev_->mediumOpen, 1u);
}

TEST_F(Image, AudioAndSubChannel)
{
   // The drive cannot play an image and logs that, yet it still records the state the guest asked
   // for: 0x11 after play, 0x15 after the seek stops it, 0x12 after pause.
   Cmd(dev_, Packet({ 0x45 }));
   EXPECT_EQ(dev_->audioStatus, 0x11u);
   /* A seek stops the play first. */
   Cmd(dev_, Packet({ 0x2B }));
   EXPECT_EQ(dev_->audioStatus, 0x15u);
   Cmd(dev_, Packet({ 0x4B, 0, 0, 0, 0, 0, 0, 0, 0 }));
   EXPECT_EQ(dev_->audioStatus, 0x12u);
   std::string log = ReadFile(logPath);
   EXPECT_NE(log.find("Image_CDROM: Unable to issue PLAY command.\n"),
             std::string::npos);
   EXPECT_NE(log.find("Image_CDROM: Unable to issue STOP command.\n"),
             std::string::npos);

   Result q = Cmd(dev_, Packet({ 0x42, 0, 0x40, 1, 0, 0, 0, 0, 16 }), 16);
   EXPECT_SENSE(q, 0, 0);
   EXPECT_EQ(q.data, Bytes({ 0, 0, 0, 0, 1, 0x16, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 }));
   // With room for the header alone, the position block is left out: byte 4 is 0 here, where the
   // full reply above has 1.
   Result h = Cmd(dev_, Packet({ 0x42, 0, 0x40, 1, 0, 0, 0, 0, 4 }), 16);
   EXPECT_EQ(Head(h, 5), Bytes({ 0, 0, 0, 0, 0 }));

   // Format 2 in byte 3 takes the not-implemented path, which posts once per opcode, so the record
   // is cleared before counting posts.
   CDROMResetNotImplemented();
   Result other = Cmd(dev_, Packet({ 0x42, 0, 0x40, 2, 0, 0, 0, 0, 16 }), 16);
   EXPECT_SENSE(other, 5, 0x24);
   EXPECT_EQ(recordedPosts.size(), 1u);
}

TEST_F(Image, ResultTrace)
{
   // The parameters are global. They are put back before the log is checked, so later tests run
   // without the trace even if a check here fails.
   CDROMLibParams saved = cdromLibParams;
   cdromLibParams.trace = TRUE;
   cdromLibParams.traceInBytes = 96;
   Cmd(dev_, Packet({ 0x12, 0, 0, 0, 96 }), 96);
   Cmd(dev_, Packet({ 0x15 }));
   cdromLibParams = saved;

   std::string id(1, dev_->id);
   std::string log = ReadFile(logPath);
   EXPECT_NE(log.find("CDROM: " + id + "00000: rin bytes 96 of 96, checksum 0x"),
             std::string::npos) << log;
   EXPECT_NE(log.find("CDROM: " + id + "00000: rdh 05 80 00 21 1f "),
             std::string::npos);
   /* Bytes 64 to 95 (zeros) as Base64. */
   EXPECT_NE(log.find("CDROM: " + id + "00000: rdb " + std::string(43, 'A') +
                      "=\n"),
             std::string::npos);
   EXPECT_NE(log.find("CDROM: " + id +
                      "00000: key 05 ASC 24 ASCQ 00 (sense key)\n"),
             std::string::npos);
}

TEST(CdromCore, SplitTransfer)
{
   // A read of 16 sectors from block 0x100 with room for 5 sectors and 7 bytes. The 7 bytes are
   // dropped: first gets blocks 0x100 to 0x104, and p is rewritten in place to the remaining 11
   // from 0x105.
   uint8 p[12] = { 0x28, 0, 0, 0, 0x01, 0x00, 0, 0x00, 0x10 };
   uint8 first[12];
   uint32 bytes = 0;
   ASSERT_TRUE(CDROMSplitTransfer(5 * CDROM_SECTOR_SIZE + 7, p, first, &bytes));
   EXPECT_EQ(bytes, 5u * CDROM_SECTOR_SIZE);
   EXPECT_EQ(CDROMGet32(first + 2), 0x100u);
   EXPECT_EQ(CDROMGet16(first + 7), 5u);
   EXPECT_EQ(CDROMGet32(p + 2), 0x105u);
   EXPECT_EQ(CDROMGet16(p + 7), 11u);
   // The 12-byte read keeps its count in four bytes from byte 6, not two from byte 7. There is
   // room for 4 sectors but just 2 are asked for, so nothing remains: the count becomes 0 and the
   // start moves to 0x0B.
   uint8 r[12] = { 0xA8, 0, 0, 0, 0, 0x09, 0, 0, 0, 0x02 };
   ASSERT_TRUE(CDROMSplitTransfer(4 * CDROM_SECTOR_SIZE, r, first, &bytes));
   EXPECT_EQ(bytes, 2u * CDROM_SECTOR_SIZE) << "never more than the count";
   EXPECT_EQ(CDROMGet32(first + 6), 2u);
   EXPECT_EQ(CDROMGet32(r + 2), 0x0Bu);
   EXPECT_EQ(CDROMGet32(r + 6), 0u);
   // INQUIRY has no sector range to divide, so the split is refused.
   uint8 q[12] = { 0x12 };
   EXPECT_FALSE(CDROMSplitTransfer(2048, q, first, &bytes));
}

}  // namespace
