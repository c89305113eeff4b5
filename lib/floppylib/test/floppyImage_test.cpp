/* floppyImage_test.cpp --
 *    The floppy library's core and its image back-end on image files the
 *    tests write, with FAT boot sectors of their own: transfers through a
 *    bounce buffer, growth, result bytes, the manager-result table,
 *    geometry detection, read-only images and the controller commands.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "msgRecorder.h"
#include "testLog.h"

#include "aioMgrInt.h"
#include "floppyInt.h"
#include "msg.h"

namespace {

// Connects the library to image files built in a temporary directory and checks return codes,
// result bytes, log lines and the file contents afterwards. Floppy makes a new library state for
// each test; Connect writes an image and opens it, Command lays out the controller bytes, and the
// test sets the descriptor, mode and length before it calls the library. Two I/O managers are in
// play: the simple one, and a copy that refuses write opens. The log is shared by the whole suite,
// and the geometry comes from the image at connect.
typedef std::vector<uint8> Bytes;

TempDir *tmp;
std::string logPath;
bool force144;

// Answers the library's boolean options: force144 for the one name it knows, the caller's default
// for the others, so detection runs normally unless a test asks otherwise.
Bool
TestConfigBool(Bool def, const char *name)
{
   if (strcmp(name, "floppy.force144mb") == 0) {
      return force144;
   }
   return def;
}

/* The image manager of a file the user may only read: a write open is
 * refused (root would get one from the file system). */
AIOMgrResult
ReadOnlyOpen(AIOMgrInstance *instance, AIOMgrHandle *handle, const char *path,
             uint32 flags, FileIOOpenAction action)
{
   if (flags & FILEIO_OPEN_ACCESS_WRITE) {
      return AIOMgr_ResultFromErrno(EACCES);
   }
   // Opens without write access go to the simple manager, so the library gets a working handle
   // when it tries again read-only.
   return aioMgrSimpleOps.open(instance, handle, path, flags, action);
}

// Filled in SetUpTestSuite as a copy of the simple manager's operations with a different name and
// open. Reads on its handles therefore run the simple manager's own code.
AIOMgrOps readOnlyOps;

/* An image of size bytes: byte i is (i / 512 * 7 + i) & 0xFF. */
std::string
Pattern(size_t size)
{
   std::string s(size, '\0');
   for (size_t i = 0; i < size; i++) {
      // Without the sector term the data would repeat every 256 bytes, and a read from the wrong
      // sector would still match. Sector 3 starts with 21, sector 4 with 28.
      s[i] = (char)((i / 512 * 7 + i) & 0xFF);
   }
   return s;
}

void
Put16(std::string &s, size_t at, uint32 v)
{
   // Low byte first, so 512 is stored as 0x00, 0x02. Bits above 15 are dropped, which is why
   // BootSector splits its 32-bit total into two calls.
   s[at] = (char)(v & 0xFF);
   s[at + 1] = (char)(v >> 8);
}

/* A FAT boot sector naming the geometry (total 0: the 32-bit field). */
void
BootSector(std::string &s, uint32 total, uint32 spt, uint32 heads,
           uint32 bps = 512, uint32 total32 = 0)
{
   // Overwrites the first 512 bytes, so the image must be at least one sector long. The rest of
   // the image keeps its contents.
   memset(&s[0], 0, 512);
   s[0] = (char)0xEB;
   s[1] = 0x3C;
   s[2] = (char)0x90;
   memcpy(&s[3], "MSWIN4.1", 8);
   Put16(s, 11, bps);
   s[13] = 1;
   Put16(s, 14, 1);
   s[16] = 2;
   Put16(s, 17, 224);
   Put16(s, 19, total);
   s[21] = (char)0xF0;
   Put16(s, 22, 9);
   Put16(s, 24, spt);
   Put16(s, 26, heads);
   Put16(s, 32, total32 & 0xFFFF);
   Put16(s, 34, total32 >> 16);
   // The signature is read low byte first, so these two bytes appear in the log as aa55.
   s[510] = 0x55;
   s[511] = (char)0xAA;
}

// Leaves the drives' geometry unset, because an image connect works it out. The path of the last
// image written by Connect is kept in path_, so a test can read the file back and compare it.
class Floppy : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      tmp = new TempDir();
      logPath = *tmp / "floppy.log";
      StartTestLog(logPath);
      AIOMgr_Init();
      // The copy comes first, since it would otherwise overwrite the new name and open. The
      // manager is registered before a test can select it by name.
      readOnlyOps = aioMgrSimpleOps;
      readOnlyOps.name = "ReadOnly";
      readOnlyOps.open = ReadOnlyOpen;
      AIOMgrRegister(&readOnlyOps);
      FloppyLib_Init(TRUE);
      floppyConfigBool = TestConfigBool;
   }
   static void TearDownTestSuite() { delete tmp; }
   void SetUp() override {
      state_ = FloppyLib_NewState();
      for (int i = 0; i < FLOPPY_MAX_DRIVES; i++) {
         state_->drives[i].num = i;
         state_->drives[i].state = state_;
         state_->drives[i].diskState = FLOPPY_DISK_NONE;
      }
      state_->current = &state_->drives[0];
      force144 = false;
      StartRecordingMessages();
      Msg_Reset(FALSE);
   }
   void TearDown() override {
      // A refused connect leaves no handle, so there is nothing to disconnect then.
      if (drive()->handle != NULL) {
         FloppyLib_Disconnect(state_);
      }
      FloppyLib_FreeState(state_);
      Msg_Reset(FALSE);
      StopRecordingMessages();
   }
   FloppyDrive *drive() { return state_->current; }
   /* Writes the image and connects it; the connect's status word. */
   uint32 Connect(const std::string &data, const char *name = "img.flp") {
      path_ = *tmp / name;
      // Many tests use the same name, so an image left by an earlier one is removed first.
      unlink(path_.c_str());
      WriteFile(path_, data);
      return ConnectPath(path_);
   }
   // Also called directly for paths that should not open, such as a missing file or a directory,
   // and for images made by another program.
   uint32 ConnectPath(const std::string &path) {
      snprintf(drive()->path, sizeof drive()->path, "%s", path.c_str());
      strcpy(drive()->fileType, "file");
      FloppyImage_Connect(state_);
      return state_->words[FLOPPY_WORD_STATUS];
   }
   /* The command bytes of a data command at C/H/R with EOT. */
   void Command(uint8 op, uint8 c, uint8 h, uint8 r, uint8 eot = 18,
                uint8 ds = 0) {
      // Drive select and head share the second byte: ds 2 with head 1 gives 0x06. Unlike the
      // descriptor in state_->cmd, which the test sets itself, the drive's cylinder, head and
      // sector are filled in here and match the command.
      uint8 cmd[9] = { op, (uint8)(ds | (h << 2)), c, h, r, 2, eot, 0x1B, 0xFF };
      memset(state_->command, 0, sizeof state_->command);
      memcpy(state_->command, cmd, sizeof cmd);
      drive()->cylinder = c;
      drive()->head = h;
      drive()->sector = r;
   }
   std::string Log() { return ReadFile(logPath); }

   FloppyLibState *state_ = nullptr;
   std::string path_;
};

// The same read command with bit 0x80 added, which lets a transfer run on from head 0 to head 1.
const FloppyCmdDesc kReadMT = { 0xC6, 9, 7, 0 };
const FloppyCmdDesc kRead = { 0x46, 9, 7, 0 };
const FloppyCmdDesc kWrite = { 0x45, 9, 7, 0 };

// A request that is not a whole sector must still fill exactly the bytes asked for. The 16 extra
// bytes of 0xEE show that the rest of the sector is not copied past the caller's length.
TEST_F(Floppy, ShortReadGoesThroughABounceBuffer)
{
   std::string data = Pattern(2880 * 512);
   ASSERT_EQ(Connect(data), 0u);
   drive()->position = 3 * 512;
   uint8 buf[300 + 16];
   memset(buf, 0xEE, sizeof buf);
   EXPECT_EQ(FloppyDriveTransfer(drive(), FALSE, buf, 300, NULL, NULL), 300);
   EXPECT_EQ(memcmp(buf, data.data() + 3 * 512, 300), 0);
   for (size_t i = 300; i < sizeof buf; i++) {
      ASSERT_EQ(buf[i], 0xEE) << i;
   }
   EXPECT_EQ(drive()->position, 3u * 512) << "less than a sector moves nothing";

   /* With a completion the result arrives there. */
   int got = 0;
   // With a completion the return value says pending and the byte count goes to the callback. It
   // has already run when the call returns, so got can be checked at once.
   EXPECT_EQ(FloppyDriveTransfer(drive(), FALSE, buf, 300,
                                 [](int r, void *cd) { *(int *)cd = r; }, &got),
             FLOPPY_RESULT_PENDING);
   EXPECT_EQ(got, 300);
}

// The image is one sector short of 2880, and the write starts exactly at its end. Both the
// remembered size and the file itself must grow to 2880 * 512 = 1474560 bytes.
TEST_F(Floppy, WritingPastTheEndGrowsTheImage)
{
   ASSERT_EQ(Connect(std::string(2879 * 512, '\0')), 0u);
   drive()->position = 2879 * 512;
   std::vector<uint8> sector(512, 0x5C);
   EXPECT_EQ(FloppyDriveTransfer(drive(), TRUE, sector.data(), 512, NULL, NULL),
             512);
   EXPECT_EQ(drive()->imageSize, 2880u * 512);
   std::string back = ReadFile(path_);
   ASSERT_EQ(back.size(), 2880u * 512);
   EXPECT_EQ((uint8)back[2879 * 512], 0x5C);
   EXPECT_NE(Log().find("FLOPPYLIB-LIB  : Growing floppy '" + path_ +
                        "' by 512 bytes to 1474560 bytes.\n"),
             std::string::npos);
}

// The read still reports the full 1024 bytes: 488 from the file and 536 zeros. The buffer starts
// as 0xEE, so the zeros must have been written by the transfer.
TEST_F(Floppy, ReadPastTheEndIsZeros)
{
   /* 1000 bytes: one whole sector and 488 bytes of the second. */
   std::string data = Pattern(1000);
   ASSERT_EQ(Connect(data), 0u);
   drive()->position = 512;
   std::vector<uint8> buf(1024, 0xEE);
   EXPECT_EQ(FloppyDriveTransfer(drive(), FALSE, buf.data(), 1024, NULL, NULL),
             1024);
   EXPECT_EQ(memcmp(buf.data(), data.data() + 512, 488), 0);
   for (size_t i = 488; i < buf.size(); i++) {
      ASSERT_EQ(buf[i], 0) << i;
   }
}

// The result names the sector that follows the transfer. For R 10, 9 sectors and a last sector of
// 9, the sum is 19; taking off 9 moves to head 1 with 10, and taking off 9 again moves to cylinder
// 6, head 0, sector 1. With a last sector of 0 nothing wraps, so 9 + 2 stays 11.
TEST_F(Floppy, ResultBytesAfterATransfer)
{
   struct {
      const FloppyCmdDesc *cmd;
      uint8 c, h, r, eot;
      uint32 sectors;
      uint8 wantC, wantH, wantR;
   } cases[] = {
      { &kReadMT, 5, 0, 18, 18, 2, 5, 1, 2 },    // on to head 1
      { &kReadMT, 5, 0, 1, 18, 1, 5, 0, 2 },     // within the track
      { &kReadMT, 5, 0, 1, 18, 18, 5, 1, 1 },    // the whole track: next is head 1
      { &kReadMT, 5, 1, 18, 18, 2, 6, 0, 2 },    // head 1 wraps to the next cylinder
      { &kReadMT, 5, 0, 10, 9, 9, 6, 0, 1 },     // beyond both heads
      { &kRead, 5, 0, 18, 18, 2, 6, 0, 2 },      // no multi-track: next cylinder
      { &kRead, 5, 1, 9, 0, 2, 5, 1, 11 },       // no last sector named
   };
   for (const auto &c : cases) {
      state_->cmd = c.cmd;
      // Rebuilt for each row, since the expected result takes its drive, head and position from
      // these bytes. Drive 1 is used so that a lost drive bit would show.
      Command((uint8)c.cmd->opcode, c.c, c.h, c.r, c.eot, 1);
      FloppyResultOk(state_, c.sectors);
      Bytes got(state_->result, state_->result + 9);
      // The last two values, 27 and 0xFF, are the same as the last two command bytes.
      Bytes want = { (uint8)(1 | (c.h << 2)), 0, 0, c.wantC, c.wantH, c.wantR,
                     2, 27, 0xFF };
      EXPECT_EQ(got, want) << (int)c.r << "+" << c.sectors << " eot " << (int)c.eot;
   }
   struct { void (*fn)(FloppyLibState *); uint8 st1, st2; } errors[] = {
      { FloppyResultNoAddressMark, 1, 1 },
      { FloppyResultNotWritable, 2, 0 },
      { FloppyResultNoData, 4, 0 },
   };
   for (const auto &e : errors) {
      Command(0x46, 3, 1, 7, 18, 2);
      e.fn(state_);
      Bytes got(state_->result, state_->result + 9);
      // The first byte equals the read opcode by coincidence: it is 0x40 for the error, 0x04 for
      // head 1 and 0x02 for drive 2. On an error C/H/R stay as commanded.
      EXPECT_EQ(got, Bytes({ 0x46, e.st1, e.st2, 3, 1, 7, 2, 27, 0xFF }));
   }
}

// A manager result holds its kind in the low four bits and a detail above them, so 0x36 is logged
// as error 3, type 6. Success gives the byte count; the others give -1 for a failure, -2 for
// asynchronous, -3 for end of file and -4 for cancelled.
TEST_F(Floppy, ManagerResultsMapAsTabled)
{
   struct {
      AIOMgrResult result;
      uint64 bytes;
      int want;
      int error;        // -2: not changed
      const char *line;
   } cases[] = {
      { AIOMGR_SUCCESS, 1024, 1024, -2, nullptr },
      { AIOMGR_ASYNC, 0, -2, -2, nullptr },
      { AIOMgr_ResultFromErrno(EIO), 0, -1, EIO,
        "FLOPPYLIB-LIB  : t: syserror Input/output error.\n" },
      { (FILEIO_CANCELLED << 4) | AIOMGR_KIND_FILEIO, 0, -4, -2,
        "FLOPPYLIB-LIB  : t: FileIO cancelled error.\n" },
      { (FILEIO_READ_ERROR_EOF << 4) | AIOMGR_KIND_FILEIO, 0, -3, -2,
        "FLOPPYLIB-LIB  : t: FileIO EOF error.\n" },
      { (FILEIO_NO_PERMISSION << 4) | AIOMGR_KIND_FILEIO, 0, -1, 7,
        "FLOPPYLIB-LIB  : t: FileIO error 7.\n" },
      { AIOMGR_KIND_INVALID_TYPE, 0, -1, -1,
        "FLOPPYLIB-LIB  : t: unknown AIO Mgr. (4)\n" },
      { AIOMGR_KIND_SECTOR_CHECK, 0, -1, -1,
        "FLOPPYLIB-LIB  : t: Failed to retrieve the sector size. (5) \n" },
      { AIOMGR_KIND_EOF, 0, -3, -2, "FLOPPYLIB-LIB  : t: EOF Error\n" },
      { 0x36, 0, -1, -1, "FLOPPYLIB-LIB  : t: unknown aioMgrError 3, type 6.\n" },
   };
   for (const auto &c : cases) {
      // A value no row expects, so that results which must leave the error alone can be told from
      // those that set it.
      drive()->error = 99;
      EXPECT_EQ(FloppyLibMapResult(drive(), "t", c.result, c.bytes), c.want)
         << c.result;
      EXPECT_EQ(drive()->error, c.error == -2 ? 99 : c.error) << c.result;
      if (c.line != nullptr) {
         EXPECT_NE(Log().find(c.line), std::string::npos) << c.line;
      }
   }
}

// A valid boot sector wins over the image size: 720 sectors mean 40/2/9 by size, but with one head
// and 9 sectors per track they make 720 / 9 = 80 cylinders. A boot sector whose total or head
// count does not fit is logged, and the size decides. A size that matches nothing, like 1000000
// bytes, ends at 80/2/18.
TEST_F(Floppy, GeometryDetection)
{
   struct {
      size_t bytes;
      int boot;                 // 0 none, 1 valid, 2 wrong total, 3 three heads
      uint32 total, spt, heads;
      uint32 wantC, wantH, wantS;
      const char *line;
   } cases[] = {
      { 2880 * 512, 0, 0, 0, 0, 80, 2, 18,
        "Floppy geometry 80/2/18 detected from image size.\n" },
      { 1440 * 512, 1, 1440, 9, 2, 80, 2, 9,
        "Floppy geometry 80/2/9 detected from boot sector.\n" },
      { 720 * 512, 0, 0, 0, 0, 40, 2, 9,
        "Floppy geometry 40/2/9 detected from image size.\n" },
      { 3444 * 512, 0, 0, 0, 0, 82, 2, 21,
        "Floppy geometry 82/2/21 detected from image size.\n" },
      { 1000000, 0, 0, 0, 0, 80, 2, 18, "Default 80/2/18 geometry used.\n" },
      { 720 * 512, 1, 720, 9, 1, 80, 1, 9,
        "Floppy geometry 80/1/9 detected from boot sector.\n" },
      { 1440 * 512, 2, 2880, 18, 2, 80, 2, 9,
        "Invalid boot sector: signature aa55, sector size 512, sectors 2880\n" },
      { 1440 * 512, 3, 1440, 9, 3, 80, 2, 9,
        "Invalid number of heads (3) specified in boot sector\n" },
      { 1600 * 512, 1, 1600, 10, 2, 80, 2, 10,
        "Floppy geometry 80/2/10 detected from boot sector.\n" },
   };
   for (const auto &c : cases) {
      std::string data(c.bytes, '\0');
      // Values 1 to 3 take the same path here; what makes a boot sector invalid is the total or
      // the number of heads in the row.
      if (c.boot != 0) {
         BootSector(data, c.total, c.spt, c.heads);
      }
      ASSERT_EQ(Connect(data), 0u) << c.bytes;
      EXPECT_EQ(drive()->cylinders, c.wantC) << c.bytes << " " << c.boot;
      EXPECT_EQ(drive()->heads, c.wantH) << c.bytes << " " << c.boot;
      EXPECT_EQ(drive()->sectorsPerTrack, c.wantS) << c.bytes << " " << c.boot;
      EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_NEW);
      EXPECT_NE(Log().find(std::string("FLOPPYLIB-IMAGE: ") + c.line),
                std::string::npos) << c.line;
      // The next row connects a new image to the same drive, so this one is closed first.
      FloppyLib_Disconnect(state_);
   }
   EXPECT_NE(Log().find("FLOPPYLIB-IMAGE: Image of size (1000000) is not "
                        "sector aligned. Read and writes will be "
                        "zero-padded.\n"),
             std::string::npos);
   EXPECT_NE(Log().find("FLOPPYLIB-IMAGE: Expected: signature aa55, sector "
                        "size 512, sectors 1440\n"),
             std::string::npos);

   /* The 32-bit total when the 16-bit one is 0. */
   std::string big(2880 * 512, '\0');
   // By size alone this image would be 80/2/18. Getting 2880 / (1 * 36) = 80 cylinders with one
   // head shows that the 32-bit total was used.
   BootSector(big, 0, 36, 1, 512, 2880);
   ASSERT_EQ(Connect(big), 0u);
   EXPECT_EQ(drive()->cylinders, 80u);
   EXPECT_EQ(drive()->heads, 1u);
   EXPECT_EQ(drive()->sectorsPerTrack, 36u);
}

// Checks the detection against boot sectors that this file did not build itself. The sizes are in
// KiB: 1440 KiB are 2880 sectors, or 80 * 2 * 18.
TEST_F(Floppy, BootSectorsOfMkfsFat)
{
   const char *mkfs = access("/usr/sbin/mkfs.fat", X_OK) == 0 ? "/usr/sbin/mkfs.fat"
                      : access("/sbin/mkfs.fat", X_OK) == 0   ? "/sbin/mkfs.fat"
                                                              : nullptr;
   if (mkfs == nullptr) {
      GTEST_SKIP() << "mkfs.fat (dosfstools) is not installed";
   }
   struct { int kib; uint32 c, h, s; } cases[] = {
      { 360, 40, 2, 9 }, { 720, 80, 2, 9 }, { 1440, 80, 2, 18 }, { 2880, 80, 2, 36 },
   };
   for (const auto &c : cases) {
      std::string path = *tmp / ("mkfs" + std::to_string(c.kib) + ".img");
      // The -C option creates the image, so a leftover file of that name is removed first.
      unlink(path.c_str());
      std::string cmd = std::string(mkfs) + " -C '" + path + "' " +
                        std::to_string(c.kib) + " >/dev/null 2>&1";
      ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
      ASSERT_EQ(ConnectPath(path), 0u);
      EXPECT_EQ(drive()->cylinders, c.c) << c.kib;
      EXPECT_EQ(drive()->heads, c.h) << c.kib;
      EXPECT_EQ(drive()->sectorsPerTrack, c.s) << c.kib;
      char line[128];
      snprintf(line, sizeof line, "FLOPPYLIB-IMAGE: Floppy geometry %u/%u/%u "
               "detected from boot sector.\n", c.c, c.h, c.s);
      EXPECT_NE(Log().find(line), std::string::npos) << line;
      FloppyLib_Disconnect(state_);
   }
}

// The boot sector is valid and says 80/2/9, and the size agrees with it. The option still gives
// 80/2/18, so neither is consulted for the outcome.
TEST_F(Floppy, ForcedDefaultGeometry)
{
   force144 = true;
   std::string data(1440 * 512, '\0');
   BootSector(data, 1440, 9, 2);
   ASSERT_EQ(Connect(data), 0u);
   EXPECT_EQ(drive()->sectorsPerTrack, 18u);
   EXPECT_EQ(drive()->heads, 2u);
   EXPECT_EQ(drive()->cylinders, 80u);
   EXPECT_NE(Log().find("FLOPPYLIB-IMAGE: Enforcing 1.44MB floppy geometry "
                        "from config option.\n"),
             std::string::npos);
}

// Both paths end with status 32 and no open handle, and the user's message names the path.
TEST_F(Floppy, ConnectFailures)
{
   struct { std::string path; const char *id; } cases[] = {
      { *tmp / "missing.flp", "msg.floppyImage.nofile" },
      { tmp->path(), "msg.floppyImage.notImage" },
   };
   for (const auto &c : cases) {
      // Drops the previous row's message, so that the path found below belongs to this one.
      Msg_Reset(FALSE);
      EXPECT_EQ(ConnectPath(c.path), 32u) << c.path;
      EXPECT_EQ(drive()->result, -1);
      EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_NONE);
      EXPECT_EQ(drive()->handle, nullptr);
      EXPECT_NE(std::string(Msg_GetMessages()).find(c.path), std::string::npos);
   }
}

// The image is opened again without write access after the first open is refused, so the connect
// succeeds but the drive is marked read-only.
TEST_F(Floppy, ReadOnlyImageRefusesWrites)
{
   std::string data = Pattern(2880 * 512);
   floppyAioMgr[FLOPPY_AIOMGR_IMAGE] = "ReadOnly";
   uint32 status = Connect(data, "ro.flp");
   // Put back before the status is checked: a failing ASSERT leaves the test at once, and later
   // tests would then keep the read-only manager.
   floppyAioMgr[FLOPPY_AIOMGR_IMAGE] = "Simple";
   ASSERT_EQ(status, 0u);
   EXPECT_TRUE(drive()->readOnly);
   EXPECT_NE(Log().find("FLOPPYLIB-LIB  : Open rw for " + path_ + " failed: "),
             std::string::npos);

   state_->cmd = &kWrite;
   Command(0x45, 1, 0, 1, 18, 2);
   state_->words[FLOPPY_WORD_MODE] = FLOPPY_MODE_REQUEST;
   state_->words[FLOPPY_WORD_LENGTH] = 512;
   EXPECT_EQ(FloppyLib_Write(state_, NULL, NULL), -1);
   // 0x40 for the error plus drive 2, then the bytes for a disk that cannot be written. The file
   // comparison below confirms that nothing reached the image.
   EXPECT_EQ(Bytes(state_->result, state_->result + 3), Bytes({ 0x42, 0x02, 0x00 }));
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 2u);
   EXPECT_EQ(ReadFile(path_), data);

   Command(0x04, 0, 0, 0, 0, 2);
   // The drive bits 0x02 plus 0x68. The writable image in StatusReadIdAndOtherCommands gives 0x28
   // plus its bits, so 0x40 is the read-only mark.
   EXPECT_EQ(FloppyLib_Status(state_), 0x6A);
   EXPECT_EQ(state_->result[0], 0x6A);
}

// Checks where a C/H/R address lands in the file and that the sectors on both sides keep their
// bytes.
TEST_F(Floppy, WriteThenReadASector)
{
   std::string data = Pattern(2880 * 512);
   ASSERT_EQ(Connect(data), 0u);

   /* C 2, H 1, R 3: sector (2*2+1)*18+3 = 93, bytes from 92*512. */
   state_->cmd = &kWrite;
   Command(0x45, 2, 1, 3);
   for (int i = 0; i < 1024; i++) {
      state_->buffer[i] = (uint8)(i * 3);
   }
   state_->words[FLOPPY_WORD_MODE] = FLOPPY_MODE_REQUEST;
   state_->words[FLOPPY_WORD_LENGTH] = 1024;
   EXPECT_EQ(FloppyLib_Write(state_, NULL, NULL), 1024);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 14u);
   // The next sector is 3 + 2 = 5 on the same track, and 4 is the head bit of the command.
   EXPECT_EQ(Bytes(state_->result, state_->result + 7),
             Bytes({ 4, 0, 0, 2, 1, 5, 2 }));
   std::string back = ReadFile(path_);
   for (int i = 0; i < 1024; i++) {
      ASSERT_EQ((uint8)back[92 * 512 + i], (uint8)(i * 3)) << i;
   }
   EXPECT_EQ(back.substr(0, 92 * 512), data.substr(0, 92 * 512));
   // Two sectors were written, 92 and 93 counted from 0, so the untouched part starts again at 94
   // * 512.
   EXPECT_EQ(back.substr(94 * 512), data.substr(94 * 512));

   // Cleared so that the data compared below has to come from the image and not from the write
   // that used the same buffer.
   memset(state_->buffer, 0, sizeof state_->buffer);
   state_->cmd = &kRead;
   Command(0x46, 2, 1, 4);
   state_->words[FLOPPY_WORD_MODE] = FLOPPY_MODE_BUFFER;
   state_->words[FLOPPY_WORD_LENGTH] = 512;
   EXPECT_EQ(FloppyLib_Read(state_, NULL, NULL), 512);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 14u);
   for (int i = 0; i < 512; i++) {
      ASSERT_EQ(state_->buffer[i], (uint8)((512 + i) * 3)) << i;
   }
   /* A read in another mode moves no data into the buffer. */
   memset(state_->buffer, 0x11, 512);
   state_->words[FLOPPY_WORD_MODE] = 0;
   EXPECT_EQ(FloppyLib_Read(state_, NULL, NULL), 512);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 10u);
   EXPECT_EQ(state_->buffer[0], 0x11);
}

// Besides the lengths and modes that do not fit the buffer, sector 0 is refused: sectors count
// from 1, so at cylinder 0 and head 0 it would lie before the start of the image.
TEST_F(Floppy, TransfersThatCannotBeServedDoNoIO)
{
   std::string data = Pattern(2880 * 512);
   ASSERT_EQ(Connect(data), 0u);
   struct { uint8 op; uint32 mode, length; uint8 sector; } cases[] = {
      { 0x46, FLOPPY_MODE_BUFFER, FLOPPY_BUFFER_SIZE + 512, 1 },
      { 0x45, FLOPPY_MODE_BUFFER, 512, 1 },     // no data came with it
      { 0x45, FLOPPY_MODE_REQUEST, FLOPPY_BUFFER_SIZE + 1, 1 },
      { 0x46, FLOPPY_MODE_BUFFER, 512, 0 },     // sector 0 names none
      { 0x45, FLOPPY_MODE_REQUEST, 512, 0 },
   };
   for (const auto &c : cases) {
      state_->cmd = c.op == 0x46 ? &kRead : &kWrite;
      Command(c.op, 0, 0, c.sector);
      // The fill shows that a refused read leaves the buffer alone; the comparison at the end does
      // the same for refused writes and the file.
      memset(state_->buffer, 0x77, sizeof state_->buffer);
      state_->words[FLOPPY_WORD_MODE] = c.mode;
      state_->words[FLOPPY_WORD_LENGTH] = c.length;
      int r = c.op == 0x46 ? FloppyLib_Read(state_, NULL, NULL)
                           : FloppyLib_Write(state_, NULL, NULL);
      EXPECT_EQ(r, -1) << (int)c.op << " " << c.length;
      EXPECT_EQ(Bytes(state_->result, state_->result + 3), Bytes({ 0x40, 1, 1 }));
      EXPECT_EQ(state_->buffer[0], 0x77);
   }
   EXPECT_EQ(ReadFile(path_), data);
}

// Commands that are answered from the drive's state without moving data, ending with the
// disk-change question.
TEST_F(Floppy, StatusReadIdAndOtherCommands)
{
   ASSERT_EQ(Connect(std::string(2880 * 512, '\0')), 0u);
   Command(0x04, 0, 0, 0, 0, 5);
   EXPECT_EQ(FloppyLib_Status(state_), 0x2D);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 2u);

   // The 7 holds head 1 in bit 2 and drive 3 below it, while the drive's own head field stays 0.
   // The answer names head 1, so it follows the command byte.
   Command(0x4A, 0, 0, 0, 0, 7);
   EXPECT_EQ(FloppyLib_PassThrough(state_, NULL, NULL), 0);
   EXPECT_EQ(Bytes(state_->result, state_->result + 7),
             Bytes({ 0x07, 0, 0, 0, 1, 6, 2 }));
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 2u);

   // A command the image back-end does not carry out still returns 0, and its opcode goes to the
   // log.
   Command(0x0E, 0, 0, 0);
   EXPECT_EQ(FloppyLib_PassThrough(state_, NULL, NULL), 0);
   EXPECT_NE(Log().find("FLOPPYLIB-IMAGE: PassThrough function not "
                        "implemented 0xE\n"),
             std::string::npos);

   drive()->diskState = FLOPPY_DISK_NEW;
   // Starts at a value the call does not return, so the 0 below proves that the completion ran.
   int got = -9;
   EXPECT_EQ(FloppyLib_DiskChange(state_, [](int r, void *cd) { *(int *)cd = r; },
                                  &got),
             FLOPPY_RESULT_PENDING);
   EXPECT_EQ(got, 0);
   EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_UNCHANGED);
}

// Head 1 comes from the second command byte, but the command has no cylinder; that is taken from
// the sector ID in the buffer. The last command byte, 0xE5, is what the 18 sectors are filled
// with.
TEST_F(Floppy, FormatFillsTheTrack)
{
   std::string data = Pattern(2880 * 512);
   ASSERT_EQ(Connect(data), 0u);
   uint8 cmd[6] = { 0x4D, 0x04, 2, 18, 0x54, 0xE5 };
   memset(state_->command, 0, sizeof state_->command);
   memcpy(state_->command, cmd, sizeof cmd);
   /* The first sector ID: cylinder 3, head 1. */
   uint8 ids[4] = { 3, 1, 1, 2 };
   memcpy(state_->buffer, ids, sizeof ids);
   EXPECT_EQ(FloppyLib_Format(state_, NULL, NULL), 0);
   EXPECT_EQ(Bytes(state_->result, state_->result + 3), Bytes({ 0x04, 0, 0 }));
   std::string back = ReadFile(path_);
   // Cylinder 3, head 1 is track 7 counted from 0, so the fill starts at sector 126, byte 64512.
   // Everything before and after that track has to stay as it was.
   size_t start = (3 * 2 + 1) * 18 * 512;
   EXPECT_EQ(back.substr(start, 18 * 512), std::string(18 * 512, (char)0xE5));
   EXPECT_EQ(back.substr(0, start), data.substr(0, start));
   EXPECT_EQ(back.substr(start + 18 * 512), data.substr(start + 18 * 512));
}

// After a refused connect the library calls still reach the image back-end, which fails them with
// an error result and a log line instead of using the missing handle.
TEST_F(Floppy, WithoutAnImage)
{
   strcpy(drive()->fileType, "file");
   ASSERT_EQ(ConnectPath(*tmp / "absent.flp"), 32u);
   state_->cmd = &kRead;
   Command(0x46, 0, 0, 1);
   state_->words[FLOPPY_WORD_LENGTH] = 512;
   EXPECT_EQ(FloppyLib_Read(state_, NULL, NULL), -1);
   EXPECT_EQ(state_->result[0], 0x40);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 2u);
   EXPECT_EQ(FloppyLib_Write(state_, NULL, NULL), -1);
   EXPECT_NE(Log().find("FLOPPYLIB-IMAGE: Attempt to write w/floppy disabled "
                        "(drive=0).\n"),
             std::string::npos);
}

// The size 1474560 is 2880 sectors of 512 bytes, all zeros. The last check covers a parent
// directory that does not exist, where the call returns false.
TEST_F(Floppy, CreatedImageIsA144MbImage)
{
   std::string path = *tmp / "new.flp";
   ASSERT_TRUE(FloppyImage_Create(path.c_str()));
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_size, 1474560);
   // The mask leaves the permission bits, since st_mode also holds the file type.
   EXPECT_EQ(st.st_mode & 0777, 0644u);
   EXPECT_EQ(ReadFile(path), std::string(1474560, '\0'));
   EXPECT_FALSE(FloppyImage_Create((*tmp / "no/such/dir.flp").c_str()));
}

}  // namespace
