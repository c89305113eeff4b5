/* floppyHost_test.cpp --
 *    The floppy host drive back-end against the fake drive: connect
 *    checks, the disk-change line, transfers, raw commands with both
 *    layouts, drive status and the refusals that need no I/O.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "msgRecorder.h"
#include "testLog.h"

#include "fakeDrive.h"
#include "floppyInt.h"
#include "hostinfo.h"
#include "msg.h"

namespace {

// Runs the floppy library's calls against a scripted fake device and compares return codes, result
// bytes, log lines and the fake's counters. Host gives each test a new library state and a reset
// fake; a test scripts faults into fd, connects, fills in a command together with the mode and
// length words, and then makes the library call. The log is started once and shared by the whole
// suite. Counters are read just before the step under test, because connecting already uses the
// device.
typedef std::vector<uint8> Bytes;

TempDir *tmp;
std::string logPath;
bool allowInvalid;

// Answers the library's boolean options. The one name it knows follows allowInvalid; other names
// get the caller's default, so they behave as if nothing were configured.
Bool
TestConfigBool(Bool def, const char *name)
{
   if (strcmp(name, "floppy.allowInvalid") == 0) {
      return allowInvalid;
   }
   return def;
}

// Refers to a member of the global fake, so it stays valid when SetUp assigns a new FakeDrive over
// the old one. Being at namespace scope, it can also be used by the captureless lambdas in the
// case tables.
FakeFloppy &fd = fakeDrive.fd;

// The opcode comes first, then the number of command bytes. RawCommands depends on the second
// value: kRead must send nine bytes and kReadId two.
const FloppyCmdDesc kRead = { 0x46, 9, 7, 0 };
const FloppyCmdDesc kWrite = { 0x45, 9, 7, 0 };
const FloppyCmdDesc kReadId = { 0x4A, 2, 7, 0 };

// Drive 0 is the current drive in each test. Connect records in the drive whether it succeeded,
// and TearDown uses that to decide on a disconnect.
class Host : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      tmp = new TempDir();
      // The log lives inside the temporary directory, so the directory has to exist before the log
      // is started.
      logPath = *tmp / "host.log";
      StartTestLog(logPath);
      FakeDrive_Install();
      FloppyLib_Init(TRUE);
      FloppyLib_SetDeviceAioMgr("FakeDrive");
      floppyConfigBool = TestConfigBool;
   }
   static void TearDownTestSuite() {
      FakeDrive_Uninstall();
      delete tmp;
   }
   void SetUp() override {
      // Replacing the whole object drops scripted errors, counters and the image path at once. The
      // path therefore has to be set again after this line.
      fakeDrive = FakeDrive();
      fd.image = *tmp / "disk.img";
      std::string data(2880 * 512, '\0');
      for (size_t i = 0; i < data.size(); i++) {
         // The first byte of a sector is its number counted from 0, modulo 256, since 512 * n adds
         // nothing to the low byte. Byte 0 of sector 55 is 55, and the byte after it is 56, so a
         // transfer from a neighbouring sector shows up.
         data[i] = (char)((i / 512 + i) & 0xFF);
      }
      WriteFile(fd.image, data);
      allowInvalid = false;
      // The layout is a global that a connect leaves at 1 or 2. Going back to 0 keeps one test's
      // choice from deciding the next one's.
      floppyRawLayout = 0;
      state_ = FloppyLib_NewState();
      for (int i = 0; i < FLOPPY_MAX_DRIVES; i++) {
         state_->drives[i].num = i;
         state_->drives[i].state = state_;
         // A starting geometry of 18 sectors, 2 heads and 80 cylinders; ConnectWithADisk reports 9
         // sectors to show that a connect replaces it.
         state_->drives[i].sectorsPerTrack = 18;
         state_->drives[i].heads = 2;
         state_->drives[i].cylinders = 80;
         state_->drives[i].diskState = FLOPPY_DISK_NONE;
      }
      state_->current = &state_->drives[0];
      StartRecordingMessages();
      Msg_Reset(FALSE);
   }
   void TearDown() override {
      // The order matters: the disconnect and the close work on the drive inside state_, so the
      // state is freed after both.
      if (drive()->connected) {
         FloppyLib_Disconnect(state_);
      }
      FloppyDriveClose(drive());
      FloppyLib_FreeState(state_);
      Msg_Reset(FALSE);
      StopRecordingMessages();
   }
   FloppyDrive *drive() { return state_->current; }
   /* The connect's status word; a drive that connected is marked so. */
   uint32 Connect(const char *path = kFakeFdNode) {
      snprintf(drive()->path, sizeof drive()->path, "%s", path);
      strcpy(drive()->fileType, "device");
      FloppyHost_Connect(state_);
      // Derived from the status word, where 0 means connected. TearDown skips the disconnect for a
      // refused drive.
      drive()->connected = state_->words[FLOPPY_WORD_STATUS] == 0;
      return state_->words[FLOPPY_WORD_STATUS];
   }
   void Command(const FloppyCmdDesc *cmd, uint8 c, uint8 h, uint8 r) {
      // Head goes into bit 2 of the second byte, so head 1 gives 0x04 with drive select 0. The
      // same C/H/R is also stored in the drive's fields below, and the two must agree. The mode
      // and length words are left for the test to set.
      uint8 bytes[9] = { (uint8)cmd->opcode, (uint8)(h << 2), c, h, r, 2, 18,
                         0x1B, 0xFF };
      state_->cmd = cmd;
      memset(state_->command, 0, sizeof state_->command);
      memcpy(state_->command, bytes, sizeof bytes);
      drive()->cylinder = c;
      drive()->head = h;
      drive()->sector = r;
   }
   std::string Log() { return ReadFile(logPath); }
   bool Logged(const std::string &line) {
      // Looks through the whole log of the suite, so a line has to be specific enough, with its
      // device name or error text, to stand for the case at hand.
      return Log().find(line) != std::string::npos;
   }

   FloppyLibState *state_ = nullptr;
};

// Nodes that are refused on their path alone. The open counter staying at 0 proves that the
// refusal comes before the device is touched.
TEST_F(Host, ConnectChecksTheNode)
{
   struct { const char *path; const char *line; } cases[] = {
      { kFakeFdFixedNode, "FLOPPYLIB-LINUX: Device /dev/fakefd0u1440 does not "
                          "support direct access.\n" },
      { kFakeFdCharNode, "FLOPPYLIB-LINUX: Device /dev/fakefdchr is not a "
                         "block device.\n" },
      { "/dev/nosuchfd", "FLOPPYLIB-LINUX: Cannot validate floppy device "
                         "/dev/nosuchfd: No such file or directory.\n" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Connect(c.path), 0x30u) << c.path;
      EXPECT_TRUE(Logged(c.line)) << c.line;
      EXPECT_EQ(fakeDrive.opens, 0);
   }
}

// The successful connect that the other tests build on: one controller reset, a RECALIBRATE sent
// as a raw command, then the geometry taken from the drive's parameters.
TEST_F(Host, ConnectWithADisk)
{
   fd.prm.sect = 9;
   fd.prm.track = 80;
   ASSERT_EQ(Connect(), 0u);
   EXPECT_EQ(fakeDrive.calls[FDRESET], 1);
   EXPECT_EQ(fd.lastRawCmd, Bytes({ 0x07, 0x00 })) << "RECALIBRATE";
   EXPECT_EQ(fd.lastRawFlags, 0x208u);
   EXPECT_EQ(drive()->diskChangeCount, 1);
   EXPECT_EQ(drive()->sectorsPerTrack, 9u);
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: Detected Geometry: 9 Sect/Track, 80 "
                      "Tracks, 2 Heads\n"));
   // The first layout was accepted and is remembered; RawCommandFallBackLayout covers the connect
   // that ends at 2.
   EXPECT_EQ(floppyRawLayout, 1);
}

// Each row breaks one step of the connect. A busy device gives 0x40, another open error 0x20, and
// a device that opens but fails a later check 0x30. Rows without a line check the status and the
// closed handle.
TEST_F(Host, ConnectRefusals)
{
   struct {
      void (*script)();
      uint32 status;
      const char *line;
   } cases[] = {
      { [] { fd.openErrno = EBUSY; }, 0x40, nullptr },
      { [] { fd.openErrno = EACCES; }, 0x20,
        "FLOPPYLIB-LIB  : Open rw for /dev/fakefd0 failed: " },
      { [] { fd.resetErrno = EIO; }, 0x30,
        "FLOPPYLIB-LINUX: FDC reset on /dev/fakefd0 failed: Input/output error\n" },
      { [] { fd.rawErrno = EIO; }, 0x30,
        "FLOPPYLIB-LINUX: Cannot determine status of /dev/fakefd0: "
        "Input/output error.\n" },
      { [] { fd.reply = { 0x70, 0 }; }, 0x30,
        "FLOPPYLIB-LINUX: There is no physical drive /dev/fakefd0.\n" },
      { [] { fd.pollErrno = ENXIO; }, 0x30,
        "FLOPPYLIB-LINUX: Bogus floppy drive file /dev/fakefd0. (No such "
        "device or address)\n" },
      { [] { fd.type = "(null)"; }, 0x30,
        "FLOPPYLIB-LINUX: floppy drive '/dev/fakefd0' does not exist.\n" },
      { [] { fd.type = ""; }, 0x30, nullptr },
   };
   for (const auto &c : cases) {
      // Clears the previous row's fault, so that each row fails for its own reason. The image path
      // goes with it and is set again on the next line.
      fakeDrive = FakeDrive();
      fd.image = *tmp / "disk.img";
      c.script();
      EXPECT_EQ(Connect(), c.status) << (c.line ? c.line : "");
      EXPECT_EQ(drive()->handle, nullptr) << "the device is closed";
      if (c.line != nullptr) {
         EXPECT_TRUE(Logged(c.line)) << c.line;
      }
   }
}

// With the option on, a failing reset and a reply of 0x70, which are refusals in ConnectRefusals,
// no longer stop the connect. The empty raw command shows that the drive was not even asked.
TEST_F(Host, UncheckedDrive)
{
   allowInvalid = true;
   fd.resetErrno = EIO;
   fd.reply = { 0x70, 0 };
   EXPECT_EQ(Connect(), 0u);
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: Floppy drive /dev/fakefd0 is not "
                      "checked.\n"));
   EXPECT_TRUE(fd.lastRawCmd.empty()) << "no RECALIBRATE";
}

// A first read that fails does not refuse the connect; it leaves the change count at 0. The fake
// is not reset between rows, so the second script clears the read error itself before it empties
// the image to make the read return 0 bytes.
TEST_F(Host, ConnectWhenTheFirstReadFails)
{
   struct { void (*script)(); const char *line; } cases[] = {
      { [] { fd.readErrno = EIO; },
        "FLOPPYLIB-LINUX: Disk supposedly present, read 1 bytes: "
        "'Input/output error'!\n" },
      { [] { fd.readErrno = 0; WriteFile(fd.image, ""); },
        "FLOPPYLIB-LINUX: Disk supposedly present, read 1 bytesreturned 0!\n" },
   };
   for (const auto &c : cases) {
      c.script();
      EXPECT_EQ(Connect(), 0u);
      EXPECT_EQ(drive()->diskChangeCount, 0);
      EXPECT_TRUE(Logged(c.line)) << c.line;
      // The next row has to start from a closed drive.
      FloppyLib_Disconnect(state_);
   }
}

// Follows one drive from empty to new disk to unchanged disk. The answers are 2 for no disk, 1 for
// a new one and 0 for no change, and diskState moves along with them.
TEST_F(Host, DiskInsertedAfterConnect)
{
   fd.disk = false;
   fd.flags = FD_VERIFY | FD_DISK_CHANGED;
   fd.generation = 4;
   ASSERT_EQ(Connect(), 0u);
   // Without a disk the count is the negated generation, so 4 is stored as -4. Once a disk is
   // found it becomes positive, here 5.
   EXPECT_EQ(drive()->diskChangeCount, -4);
   int opens = fakeDrive.opens;

   /* Still empty: the probing read fails. */
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 2);
   EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_NONE);

   fd.disk = true;
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 1);
   EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_NEW);
   EXPECT_GT(fakeDrive.opens, opens) << "the device was opened again";
   EXPECT_GE(fakeDrive.calls[FDFLUSH], 1);
   EXPECT_EQ(drive()->diskChangeCount, 5);

   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 0);
   EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_UNCHANGED);

   /* A changed disk while connected. */
   fd.flags |= FD_DISK_CHANGED;
   // One change is reported once: this call answers 1 and the next one 0.
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 1);
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 0);
}

// The open error is set after the connect, so it hits the open that a changed disk causes. The
// answer is then 3, and the user gets an error message.
TEST_F(Host, ReopenFailureDisconnectsTheDrive)
{
   ASSERT_EQ(Connect(), 0u);
   fd.flags |= FD_DISK_CHANGED;
   fd.openErrno = EIO;
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 3);
   EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_NONE);
   // Must be an ASSERT, since back() on an empty vector is undefined.
   ASSERT_FALSE(recordedPosts.empty());
   EXPECT_EQ(recordedPosts.back().id, "msg.floppy.reopenFail");
   EXPECT_EQ(recordedPosts.back().severity, MSG_ERROR);
}

// Covers both ways of asking for the drive state: polling it, and reading the cached state when
// the poll is interrupted.
TEST_F(Host, FailingDriveStateAnswersNoDisk)
{
   ASSERT_EQ(Connect(), 0u);
   fd.pollErrno = EIO;
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 2);
   EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_NONE);
   // The expected text stops before the handle's value, which differs from run to run.
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: MediaChanged: FDPOLLDRVSTAT failed: "
                      "Input/output error num=0 aioHandle="));
   Command(&kRead, 0, 1, 0);
   // Head 1 and drive 1, so 0x04 | 0x01. With no drive state to add, the status is these bits
   // alone.
   state_->command[1] = 0x05;
   EXPECT_EQ(FloppyLib_Status(state_), 0x05) << "drive select bits only";
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: Get & Poll Stats ioctls failed: "
                      "Input/output error\n"));

   /* An interrupted poll asks the cached state instead. */
   fd.pollErrno = EINTR;
   fd.flags = 0;
   int gets = fakeDrive.calls[FDGETDRVSTAT];
   // The 0x05 from the command plus 0x68. A writable disk gives 0x28 instead, as at the end of
   // ReadAndWrite, so the extra 0x40 marks the disk as not writable.
   EXPECT_EQ(FloppyLib_Status(state_), 0x6D) << "not writable";
   EXPECT_EQ(fakeDrive.calls[FDGETDRVSTAT], gets + 1);
   // Now the poll is interrupted and the cached state fails too, which leaves nothing to go by:
   // the answer is no disk.
   fd.getErrno = EIO;
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 2);
}

TEST_F(Host, ReadAndWrite)
{
   ASSERT_EQ(Connect(), 0u);
   // False when both version numbers are below 3, as for 2.2; true for 2.6, 3.0 or 5.4. The
   // expected number of polls below follows from it.
   bool checks = !(Hostinfo_GetOSVersion(0) < 3 && Hostinfo_GetOSVersion(1) < 3);
   int polls = fakeDrive.calls[FDPOLLDRVSTAT];

   Command(&kRead, 1, 1, 2);   /* sector (1*2+1)*18+2 = 56 */
   state_->words[FLOPPY_WORD_MODE] = FLOPPY_MODE_BUFFER;
   state_->words[FLOPPY_WORD_LENGTH] = 1024;
   EXPECT_EQ(FloppyLib_Read(state_, NULL, NULL), 1024);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 14u);
   EXPECT_EQ(state_->buffer[0], (uint8)55);
   // The second sector read is number 56 counted from 0, and the cast drops the 512.
   EXPECT_EQ(state_->buffer[512], (uint8)(56 + 512));
   // The result names the sector after the transfer: R 2 plus two sectors is 4.
   EXPECT_EQ(Bytes(state_->result, state_->result + 7),
             Bytes({ 0x04, 0, 0, 1, 1, 4, 2 }));
   EXPECT_EQ(fakeDrive.calls[FDPOLLDRVSTAT], polls + (checks ? 1 : 0))
      << "the disk-change check runs on kernel " << Hostinfo_GetOSVersion(0)
      << "." << Hostinfo_GetOSVersion(1);

   Command(&kWrite, 0, 0, 1);
   memset(state_->buffer, 0xA5, 512);
   state_->words[FLOPPY_WORD_MODE] = FLOPPY_MODE_REQUEST;
   state_->words[FLOPPY_WORD_LENGTH] = 512;
   EXPECT_EQ(FloppyLib_Write(state_, NULL, NULL), 512);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 10u);
   EXPECT_EQ(ReadFile(fd.image).substr(0, 512), std::string(512, (char)0xA5));

   // The command and words of the write above are still in place, so just the error differs. EROFS
   // gives the bytes of a write-protected disk, 0x02 and 0; another error gives 0x01 and 0x01.
   fd.writeErrno = EROFS;
   EXPECT_EQ(FloppyLib_Write(state_, NULL, NULL), -1);
   EXPECT_EQ(Bytes(state_->result, state_->result + 3), Bytes({ 0x40, 0x02, 0 }));
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: Attempt to write to read-only disk.\n"));
   fd.writeErrno = EIO;
   EXPECT_EQ(FloppyLib_Write(state_, NULL, NULL), -1);
   EXPECT_EQ(Bytes(state_->result, state_->result + 3), Bytes({ 0x40, 0x01, 0x01 }));
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: Write failed: Input/output error\n"));

   fd.readErrno = EIO;
   Command(&kRead, 0, 0, 1);
   state_->words[FLOPPY_WORD_MODE] = FLOPPY_MODE_BUFFER;
   EXPECT_EQ(FloppyLib_Read(state_, NULL, NULL), -1);
   EXPECT_EQ(state_->result[0], 0x40);
   EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 10u);

   Command(&kRead, 0, 0, 0);
   EXPECT_EQ(FloppyLib_Status(state_), 0x28);
}

// Requests turned down on their mode or length: more than the buffer holds, or a write whose mode
// brings no data. Both the transfer and the raw command counters must stand still.
TEST_F(Host, TransfersThatCannotBeServedDoNoIO)
{
   ASSERT_EQ(Connect(), 0u);
   struct { const FloppyCmdDesc *cmd; uint32 mode, length; } cases[] = {
      { &kRead, FLOPPY_MODE_BUFFER, FLOPPY_BUFFER_SIZE + 512 },
      { &kWrite, FLOPPY_MODE_BUFFER, 512 },
      { &kWrite, FLOPPY_MODE_REQUEST, FLOPPY_BUFFER_SIZE + 1 },
      { &kReadId, FLOPPY_MODE_BUFFER, FLOPPY_BUFFER_SIZE + 1 },
   };
   for (const auto &c : cases) {
      Command(c.cmd, 0, 0, 1);
      state_->words[FLOPPY_WORD_MODE] = c.mode;
      state_->words[FLOPPY_WORD_LENGTH] = c.length;
      int transfers = fakeDrive.transfers;
      int raws = fakeDrive.calls[FDRAWCMD];
      int r = c.cmd == &kRead    ? FloppyLib_Read(state_, NULL, NULL)
              : c.cmd == &kWrite ? FloppyLib_Write(state_, NULL, NULL)
                                 : FloppyLib_PassThrough(state_, NULL, NULL);
      EXPECT_EQ(r, -1) << c.cmd->opcode << " " << c.length;
      EXPECT_EQ(Bytes(state_->result, state_->result + 3), Bytes({ 0x40, 1, 1 }));
      EXPECT_EQ(fakeDrive.transfers, transfers);
      EXPECT_EQ(fakeDrive.calls[FDRAWCMD], raws);
   }
}

// The reply's error bits are cleared in some cases and passed on in others. A read with 0x40, 0x04
// comes back as success and is logged, while the same reply to kReadId stays an error. For kReadId
// with 0x41, 0x10 the error goes and the drive bit stays, giving 0x01, 0x00.
TEST_F(Host, RawCommands)
{
   ASSERT_EQ(Connect(), 0u);
   struct {
      Bytes reply;
      const FloppyCmdDesc *cmd;
      Bytes result;
      const char *line;
   } cases[] = {
      { { 0x40, 0x04, 0x00, 0, 0, 1, 2 }, &kRead, { 0x00, 0x00, 0x00, 0, 0, 1, 2 },
        "FLOPPYLIB-LINUX: Either error or host isn't using Floppy DMA\n" },
      { { 0x41, 0x10, 0x00, 0, 0, 1, 2 }, &kReadId, { 0x01, 0x00, 0x00, 0, 0, 1, 2 },
        nullptr },
      { { 0x40, 0x04, 0x00, 0, 0, 1, 2 }, &kReadId, { 0x40, 0x04, 0x00, 0, 0, 1, 2 },
        "FLOPPYLIB-LINUX: Error detected, this is normal if booting linux off "
        "a floppy\n" },
      { { 0x00, 0x00, 0x00, 3, 1, 5, 2 }, &kReadId, { 0x00, 0x00, 0x00, 3, 1, 5, 2 },
        nullptr },
   };
   for (const auto &c : cases) {
      Command(c.cmd, 3, 0, 1);
      state_->words[FLOPPY_WORD_RAW_FLAGS] = 0x4B;
      state_->words[FLOPPY_WORD_LENGTH] = 512;
      fd.reply = c.reply;
      EXPECT_EQ(FloppyLib_PassThrough(state_, NULL, NULL), 0);
      EXPECT_EQ(Bytes(state_->result, state_->result + 7), c.result);
      EXPECT_EQ(state_->words[FLOPPY_WORD_STATUS], 2u);
      EXPECT_EQ(fd.lastRawCmd, Bytes(state_->command, state_->command + c.cmd->cmdBytes));
      EXPECT_EQ(fd.lastRawFlags, 0x4Bu);
      EXPECT_EQ(fd.lastRawLength, 512);
      // The two bytes of kReadId hold no cylinder, so the track has to reach the device beside the
      // command.
      EXPECT_EQ(fd.lastRawTrack, 3);
      if (c.line != nullptr) {
         EXPECT_TRUE(Logged(c.line)) << c.line;
      }
   }

   /* Interrupted calls are retried; a failure gives ST0 0x80. */
   fd.rawInterrupts = 2;
   EXPECT_EQ(FloppyLib_PassThrough(state_, NULL, NULL), 0);
   fd.rawErrno = EIO;
   EXPECT_EQ(FloppyLib_PassThrough(state_, NULL, NULL), -1);
   EXPECT_EQ(state_->result[0], 0x80);
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: FDRAWCMD ioctl on drive /dev/fakefd0 "
                      "failed: Input/output error\n"));
}

// This setting makes the connect end with layout 2. A later command must then need a single ioctl,
// without trying layout 1 again.
TEST_F(Host, RawCommandFallBackLayout)
{
   fd.rawLayouts = 2;
   ASSERT_EQ(Connect(), 0u);
   EXPECT_EQ(floppyRawLayout, 2);
   EXPECT_EQ(fd.lastRawCmd, Bytes({ 0x07, 0x00 }));
   Command(&kReadId, 7, 1, 1);
   state_->words[FLOPPY_WORD_LENGTH] = 0;
   fd.reply = { 0x04, 0, 0, 7, 1, 9, 2 };
   int raws = fakeDrive.calls[FDRAWCMD];
   EXPECT_EQ(FloppyLib_PassThrough(state_, NULL, NULL), 0);
   EXPECT_EQ(fakeDrive.calls[FDRAWCMD], raws + 1) << "the layout is kept";
   EXPECT_EQ(Bytes(state_->result, state_->result + 7), fd.reply);
   EXPECT_EQ(fd.lastRawTrack, 7);
   EXPECT_EQ(fd.lastRawCmd, Bytes({ 0x4A, 0x04 }));
}

// With cancel set, transfers, ioctls and opens all return -4 before they reach the device. The
// ioctl counts are summed over all request codes, so no request can slip by unnoticed.
TEST_F(Host, CancelledDriveDoesNoIO)
{
   ASSERT_EQ(Connect(), 0u);
   drive()->cancel = TRUE;
   int transfers = fakeDrive.transfers;
   int opens = fakeDrive.opens;
   size_t calls = 0;
   for (const auto &c : fakeDrive.calls) {
      calls += c.second;
   }
   uint8 buf[512];
   EXPECT_EQ(FloppyDriveTransfer(drive(), FALSE, buf, 512, NULL, NULL), -4);
   EXPECT_EQ(FloppyDriveTransfer(drive(), TRUE, buf, 512, NULL, NULL), -4);
   EXPECT_EQ(FloppyDriveIoctl(drive(), FDFLUSH, NULL, TRUE, NULL, NULL), -4);
   // The open is tried on a drive without a handle, as after a close. The real handle is put back
   // afterwards so that TearDown can close it.
   AIOMgrHandle *h = drive()->handle;
   drive()->handle = NULL;
   EXPECT_EQ(FloppyDriveOpen(drive(), 0x783, 0, FLOPPY_AIOMGR_DEVICE), -4);
   drive()->handle = h;
   EXPECT_EQ(fakeDrive.transfers, transfers);
   EXPECT_EQ(fakeDrive.opens, opens);
   size_t after = 0;
   for (const auto &c : fakeDrive.calls) {
      after += c.second;
   }
   EXPECT_EQ(after, calls);
   EXPECT_TRUE(Logged("FLOPPYLIB-LIB  : drive /dev/fakefd0: read cancelled.\n"));
   EXPECT_TRUE(Logged("FLOPPYLIB-LIB  : drive /dev/fakefd0: open cancelled.\n"));
   // TearDown still has to disconnect and close this drive, so it must not find it cancelled.
   drive()->cancel = FALSE;
}

// Two refused connects, the second of which gets as far as the open. The log lines with the host
// back-end's prefix show that later calls still arrive there, and each of them has to cope with a
// drive that has no handle.
TEST_F(Host, WithoutAnOpenDevice)
{
   Command(&kRead, 0, 0, 1);
   state_->words[FLOPPY_WORD_LENGTH] = 512;
   drive()->ops = nullptr;
   ASSERT_EQ(Connect(kFakeFdFixedNode), 0x30u);
   /* The operations of a drive that never opened. */
   fd.openErrno = EACCES;
   ASSERT_EQ(Connect(), 0x20u);
   EXPECT_EQ(FloppyLib_Read(state_, NULL, NULL), -1);
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: Attempt to read w/floppy disabled "
                      "(drive=0.\n"));
   EXPECT_EQ(FloppyLib_Status(state_), 0x68);
   EXPECT_EQ(FloppyLib_PassThrough(state_, NULL, NULL), -1);
   EXPECT_EQ(state_->result[0], 0x80);
   EXPECT_EQ(FloppyLib_DiskChange(state_, NULL, NULL), 2);
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX: Attempt to DIR w/floppy disabled. "
                      "(drive=0)\n"));
}

// The second disconnect finds no handle and just logs a warning.
TEST_F(Host, DisconnectingTwiceWarns)
{
   ASSERT_EQ(Connect(), 0u);
   FloppyLib_Disconnect(state_);
   EXPECT_EQ(drive()->handle, nullptr);
   EXPECT_EQ(drive()->diskState, (uint32)FLOPPY_DISK_NONE);
   FloppyLib_Disconnect(state_);
   EXPECT_TRUE(Logged("FLOPPYLIB-LINUX:Trying to disconnect floppy that is "
                      "already disconnected\n"));
}

}  // namespace
