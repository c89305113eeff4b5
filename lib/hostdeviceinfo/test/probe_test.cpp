/* probe_test.cpp --
 *    The device probes over a fake host, the /dev/cdrom check, the raw
 *    CD-ROM check with its user-id handling, the list helpers and the
 *    callback registrations; and every probe on this machine, as root and
 *    as "nobody".
 */
#include <gtest/gtest.h>

#include <linux/cdrom.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/serial.h>
#include <linux/soundcard.h>
#include <pwd.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "childProcess.h"
#include "fakeHost.h"
#include "testLog.h"

#include "hostDeviceInfo.h"
#include "sysIds.h"

namespace {

#define SCSI_IDLUN 0x5382

/* name:S for SCSI records, one per record, with path when it is set. */
std::string
Describe(const HostDeviceInfo *list)
{
   std::string out;
   for (; list != NULL; list = HostDeviceInfo_GetNext(list)) {
      out += out.empty() ? "" : " ";
      out += HostDeviceInfo_GetName(list);
      if (HostDeviceInfo_IsSCSI(list)) {
         out += ":S";
      }
      if (HostDeviceInfo_GetPath(list) != NULL) {
         out += std::string("=") + HostDeviceInfo_GetPath(list);
      }
   }
   return out;
}

typedef Bool (*FindFn)(Bool, HostDeviceInfo **);

std::string
Find(FindFn fn, Bool skip, Bool *ok = nullptr)
{
   // An impossible pointer marks the output as untouched: a finder that returns FALSE must leave
   // it as it was, and one that returns TRUE must have set it before Describe walks it. "<false>"
   // keeps a failure apart from an empty list, which gives "".
   HostDeviceInfo *list = (HostDeviceInfo *)1;
   Bool result = fn(skip, &list);
   if (ok != nullptr) {
      *ok = result;
   }
   if (!result) {
      EXPECT_EQ(list, (HostDeviceInfo *)1) << "written on FALSE";
      return "<false>";
   }
   std::string text = Describe(list);
   HostDeviceInfo_FreeList(list);
   return text;
}

// Gives each test its own log file, fake host and starting point in the log. SetUp notes the log's
// length after its start-up lines, and Log() returns what was added since, so a test can take its
// text before and after a call and compare the difference.
class ProbeTest : public ::testing::Test {
protected:
   void SetUp() override {
      StartTestLog(dir / "test.log");
      logStart = ReadFile(dir / "test.log").size();
   }
   /* The log's lines of this module (the log's own start-up lines left
    * out). */
   std::string Log() {
      std::string text = ReadFile(dir / "test.log").substr(logStart), out;
      size_t start = 0;
      while (start < text.size()) {
         size_t end = text.find('\n', start);
         end = end == std::string::npos ? text.size() : end + 1;
         std::string line = text.substr(start, end - start);
         for (const char *p : {"HostDeviceInfo", "CDROM_RawVerify", "HAL"}) {
            if (line.compare(strlen(kTestPrefix), strlen(p), p) == 0) {
               out += line;
            }
         }
         start = end;
      }
      return out;
   }

   /* A host with devices of every kind, with the traps of each probe. */
   void Populate() {
      const mode_t B = S_IFBLK, C = S_IFCHR;
      // SCSI CD-ROMs: scd and sr of one drive share minor 0.
      host.Node("/dev/scd0", B, 11, 0, {{CDROM_DRIVE_STATUS, Ok}});
      // Same device number as scd0: both are listed, but with duplicates skipped the one tried
      // first, scd0, stays.
      host.Node("/dev/sr0", B, 11, 0, {{CDROM_DRIVE_STATUS, Ok}});
      host.Node("/dev/sr1", B, 11, 1);                          // no answer
      // scd2 is a character node and scd3 has major 12, so both are refused although they would
      // answer the request.
      host.Node("/dev/scd2", C, 11, 2, {{CDROM_DRIVE_STATUS, Ok}});
      host.Node("/dev/scd3", B, 12, 3, {{CDROM_DRIVE_STATUS, Ok}});
      host.Node("/dev/sr15", B, 11, 15, {{CDROM_DRIVE_STATUS, Ok}});
      host.Node("/dev/sr16", B, 11, 16, {{CDROM_DRIVE_STATUS, Ok}});
      // IDE: hdc is the CD-ROM /dev/cdrom points at; hdd has no node.
      host.File("/proc/ide/hdc/media", "cdrom\n");
      // hda and hdb get no node, yet both are expected as disks: for IDE disks the media file
      // decides.
      host.File("/proc/ide/hda/media", "disk\n");
      host.File("/proc/ide/ide0/media", "cdrom\n");
      host.File("/proc/ide/hdd/media", "cdrom\n");
      host.File("/proc/ide/hdb/media", "disk\n");
      host.Node("/dev/hdc", B, 22, 0);
      host.Node("/dev/cdrom", B, 22, 0);
      // SCSI disks: 65 counts as SCSI, 72 does not; z is never tried.
      host.Node("/dev/sda", B, 8, 0, {{BLKGETSIZE, Fill(BLKGETSIZE, 100)}});
      // A size of 1 is enough to count as a disk; sdc below reports 0 and is left out.
      host.Node("/dev/sdb", B, 65, 16, {{BLKGETSIZE, Fill(BLKGETSIZE, 1)}});
      host.Node("/dev/sdc", B, 8, 32, {{BLKGETSIZE, Fill(BLKGETSIZE, 0)}});
      host.Node("/dev/sdd", B, 72, 48, {{BLKGETSIZE, Fill(BLKGETSIZE, 9)}});
      // Minor 0 again, as sda, but major 71 instead of 8. The list without duplicates leaves sde
      // out, so SCSI disks are compared by minor number alone.
      host.Node("/dev/sde", B, 71, 0, {{BLKGETSIZE, Fill(BLKGETSIZE, 9)}});
      host.Node("/dev/sdy", B, 8, 64, {{BLKGETSIZE, Fill(BLKGETSIZE, 9)}});
      host.Node("/dev/sdz", B, 8, 80, {{BLKGETSIZE, Fill(BLKGETSIZE, 9)}});
      // Floppies 0 to 6; CMOS type 0 means no drive.
      host.Node("/dev/fd0", B, 2, 0, {{FDGETDRVPRM, Fill(FDGETDRVPRM, 4)}});
      host.Node("/dev/fd1", B, 2, 1, {{FDGETDRVPRM, Fill(FDGETDRVPRM, 0)}});
      host.Node("/dev/fd2", C, 2, 2, {{FDGETDRVPRM, Fill(FDGETDRVPRM, 4)}});
      host.Node("/dev/fd6", B, 2, 6, {{FDGETDRVPRM, Fill(FDGETDRVPRM, 1)}});
      host.Node("/dev/fd7", B, 2, 7, {{FDGETDRVPRM, Fill(FDGETDRVPRM, 1)}});
      // Serial ports 0 to 7; port type 0 is left out.
      host.Node("/dev/ttyS0", C, 4, 64, {{TIOCGSERIAL, Fill(TIOCGSERIAL, 4)}});
      host.Node("/dev/ttyS1", C, 4, 65, {{TIOCGSERIAL, Fill(TIOCGSERIAL, 0)}});
      host.Node("/dev/ttyS7", C, 4, 71, {{TIOCGSERIAL, Fill(TIOCGSERIAL, 1)}});
      host.Node("/dev/ttyS8", C, 4, 72, {{TIOCGSERIAL, Fill(TIOCGSERIAL, 1)}});
      // Sound: dsp and dsp0 are one device.
      host.Node("/dev/dsp", C, 14, 3, {{SNDCTL_DSP_GETBLKSIZE, Ok}});
      host.Node("/dev/dsp0", C, 14, 3, {{SNDCTL_DSP_GETBLKSIZE, Ok}});
      host.Node("/dev/dsp3", C, 14, 51, {{SNDCTL_DSP_GETBLKSIZE, Ok}});
      host.Node("/dev/dsp4", C, 14, 67, {{SNDCTL_DSP_GETBLKSIZE, Ok}});
      // Generic SCSI, listed out of order; sg1 leaves its id unset.
      host.Node("/dev/sg2", C, 21, 2, {{SG_GET_SCSI_ID, Fill(SG_GET_SCSI_ID, 0)}});
      // sg10 is expected before sg2, as the names are ordered as text and not by number or by
      // creation.
      host.Node("/dev/sg10", C, 21, 10, {{SG_GET_SCSI_ID, Fill(SG_GET_SCSI_ID, 3)}});
      host.Node("/dev/sg1", C, 21, 1, {{SG_GET_SCSI_ID, Fill(SG_GET_SCSI_ID, -1)}});
      // Shares minor 2 with sg2, so it goes when duplicates are skipped.
      host.Node("/dev/sg3", C, 21, 2, {{SG_GET_SCSI_ID, Fill(SG_GET_SCSI_ID, 5)}});
      // Parallel ports in the listing's order.
      host.File("/proc/sys/dev/parport/parport1/base-addr", "");
      // default does not carry the parport prefix and is not expected as a port.
      host.File("/proc/sys/dev/parport/default/timeslice", "");
      host.File("/proc/sys/dev/parport/parport0/base-addr", "");
      host.Node("/dev/parport1", C, 99, 1);
      host.Node("/dev/parport0", C, 99, 0);
   }

   TempDir dir;
   size_t logStart = 0;
   FakeHost host;
};

TEST_F(ProbeTest, EveryKindInTheOrderTried)
{
   Populate();
   // all is the list with skip FALSE, skipping the one with TRUE. /dev/cdrom has hdc's device
   // number and goes as a duplicate, while scd0 stays despite its minor 0, since the IDE and SCSI
   // CD-ROMs are compared apart.
   struct Case {
      const char *kind;
      FindFn fn;
      std::string all, skipping;
   } cases[] = {
      {"cdrom", HostDeviceInfo_FindHostCDROMs,
       "/dev/hdc /dev/cdrom /dev/scd0:S /dev/sr0:S /dev/sr15:S",
       "/dev/hdc /dev/scd0:S /dev/sr15:S"},
      {"disk", HostDeviceInfo_FindHostDisks,
       "/dev/hda=/dev/hda /dev/hdb=/dev/hdb /dev/sda:S=/dev/sda "
       "/dev/sdb:S=/dev/sdb /dev/sde:S=/dev/sde /dev/sdy:S=/dev/sdy",
       "/dev/hda=/dev/hda /dev/hdb=/dev/hdb /dev/sda:S=/dev/sda "
       "/dev/sdb:S=/dev/sdb /dev/sdy:S=/dev/sdy"},
      {"floppy", HostDeviceInfo_FindHostFloppies, "/dev/fd0 /dev/fd6",
       "/dev/fd0 /dev/fd6"},
      {"serial", HostDeviceInfo_FindHostSerialPorts, "/dev/ttyS0 /dev/ttyS7",
       "/dev/ttyS0 /dev/ttyS7"},
      {"sound", HostDeviceInfo_FindHostSoundDevices,
       "/dev/dsp /dev/dsp0 /dev/dsp3", "/dev/dsp /dev/dsp3"},
      {"scsi", HostDeviceInfo_FindHostSCSIDevices,
       "/dev/sg10:S /dev/sg2:S /dev/sg3:S", "/dev/sg10:S /dev/sg2:S"},
      {"parallel", HostDeviceInfo_FindHostParallelPorts,
       "/dev/parport1 /dev/parport0", "/dev/parport1 /dev/parport0"},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Find(c.fn, FALSE), c.all) << c.kind;
      EXPECT_EQ(Find(c.fn, TRUE), c.skipping) << c.kind;
   }
   // Every node opened read-only and non-blocking, and closed again.
   EXPECT_EQ(host.openCount, 0);
   for (auto &o : host.opens) {
      EXPECT_EQ(o.second & (O_ACCMODE | O_NONBLOCK), O_RDONLY | O_NONBLOCK)
         << o.first;
      // These nodes exist and would answer; they lie just past the names each probe tries.
      EXPECT_NE(o.first, "/dev/sdz");
      EXPECT_NE(o.first, "/dev/fd7");
      EXPECT_NE(o.first, "/dev/ttyS8");
      EXPECT_NE(o.first, "/dev/sr16");
      EXPECT_NE(o.first, "/dev/dsp4");
   }
   EXPECT_EQ(Log(), "");
}

TEST_F(ProbeTest, MissingDirectoriesAndCdromLink)
{
   Bool ok;
   // No /proc/ide and no /dev/cdrom: the SCSI half still answers.
   EXPECT_EQ(Find(HostDeviceInfo_FindHostCDROMs, FALSE, &ok), "");
   EXPECT_TRUE(ok);
   EXPECT_EQ(Find(HostDeviceInfo_FindHostDisks, FALSE), "");
   // Without its directory the parallel probe returns FALSE, unlike the CD-ROM and disk probes,
   // which give an empty list.
   EXPECT_EQ(Find(HostDeviceInfo_FindHostParallelPorts, FALSE), "<false>");
   // An empty directory is treated like a missing one, with the same message.
   host.Dir("/proc/sys/dev/parport");
   EXPECT_EQ(Find(HostDeviceInfo_FindHostParallelPorts, FALSE), "<false>");
   EXPECT_EQ(Log(), Prefixed(
      "HostDeviceInfoFindHostIDECDROMs: /proc/ide could not be explored. "
      "Unable to enumerate host IDE cdroms.\n"
      "HostDeviceInfoCheckDevCDROM: can't stat /dev/cdrom: No such file or "
      "directory\n"
      "HostDeviceInfo_FindHostParallelPorts: /proc/sys/dev/parport could "
      "not be explored. Unable to enumerate host parallel ports.\n"
      "HostDeviceInfo_FindHostParallelPorts: /proc/sys/dev/parport could "
      "not be explored. Unable to enumerate host parallel ports.\n"));
}

TEST_F(ProbeTest, DevCdromByMajor)
{
   // Makes /proc/ide exist, so its message stays out of the log; ide0 itself is no drive name.
   host.File("/proc/ide/ide0/media", "");
   // Majors 3, 91 and 56 count as IDE and 11, 8, 65 and 71 as SCSI, for block and character nodes
   // alike. 72 is just past the SCSI range and 14 is in neither group. A regular file is unknown
   // even with major 3.
   struct Case {
      mode_t type;
      unsigned major;
      const char *list;
      bool unknown;
   } cases[] = {
      {S_IFBLK, 3, "/dev/cdrom", false},
      {S_IFCHR, 91, "/dev/cdrom", false},
      {S_IFBLK, 56, "/dev/cdrom", false},
      {S_IFBLK, 11, "/dev/cdrom:S", false},
      {S_IFCHR, 8, "/dev/cdrom:S", false},
      {S_IFBLK, 65, "/dev/cdrom:S", false},
      {S_IFBLK, 71, "/dev/cdrom:S", false},
      {S_IFBLK, 72, "", true},
      {S_IFCHR, 14, "", true},
      {S_IFREG, 3, "", true},
   };
   for (const Case &c : cases) {
      host.Node("/dev/cdrom", c.type, c.major, 0);
      std::string before = Log();
      // The IDE and the SCSI half both look at /dev/cdrom, and the one that matches lists it. When
      // neither does, the message comes twice.
      EXPECT_EQ(Find(HostDeviceInfo_FindHostCDROMs, FALSE), c.list)
         << c.major;
      std::string added = Log().substr(before.size());
      // A type mismatch gives no message; an unknown device one per half.
      EXPECT_EQ(added, c.unknown ? Prefixed(
         "HostDeviceInfoCheckDevCDROM: unable to determine type of device "
         "/dev/cdrom\n"
         "HostDeviceInfoCheckDevCDROM: unable to determine type of device "
         "/dev/cdrom\n") : "") << c.major;
   }
}

/* Records the id switches; fails the n-th when failAt is set. */
std::vector<std::string> idCalls;
// Counts from 1 over idCalls, so idCalls has to be empty when it is set; 0 fails no call.
int failAt = 0;

int
RecordResUid(uid_t r, uid_t e, uid_t s)
{
   // The cast shows the id that means no change as -1, so borrowing root reads "-1,0,-1".
   idCalls.push_back(std::to_string((int)r) + "," + std::to_string((int)e) +
                     "," + std::to_string((int)s));
   if ((int)idCalls.size() == failAt) {
      errno = EPERM;
      return -1;
   }
   return 0;
}

SysIdCalls
RecordingIdCalls()
{
   SysIdCalls calls = {};
   calls.setResUid32 = RecordResUid;
   calls.setResUid = RecordResUid;
   return calls;
}

TEST_F(ProbeTest, RawVerify)
{
   host.Node("/dev/cdrom", S_IFBLK, 11, 0, {{SCSI_IDLUN, Ok}});
   // hdc opens but has no answer to the request, so it fails without a warning.
   host.Node("/dev/hdc", S_IFBLK, 22, 0);
   host.Node("/dev/sg0", S_IFCHR, 21, 0, {{SCSI_IDLUN, Ok}});
   host.File("/tmp/file", "");
   // The regular file would answer the request if asked, so its FALSE must come from the check of
   // the node type.
   host.Node("/tmp/file", S_IFREG, 0, 0, {{SCSI_IDLUN, Ok}});
   struct Case {
      const char *path;
      const char *opened;
      bool result;
      const char *warning;
   } cases[] = {
      {"AUTO DETECT", "/dev/cdrom", true, ""},
      {"auto detect", "/dev/cdrom", true, ""},
      {"/dev/sg0", "/dev/sg0", true, ""},
      {"/dev/hdc", "/dev/hdc", false, ""},
      {"/dev/none", "/dev/none", false,
       "CDROM_RawVerify: could not open device '/dev/none': No such file or "
       "directory.\n"},
      {"/tmp/file", "/tmp/file", false,
       "CDROM_RawVerify: could not open device '/tmp/file': No such "
       "device.\n"},
   };
   SysIdCalls calls = RecordingIdCalls();
   Sys_SetIdCalls(&calls);
   uid_t ruid, euid, suid;
   ASSERT_EQ(getresuid(&ruid, &euid, &suid), 0);
   for (const Case &c : cases) {
      host.opens.clear();
      host.requests.clear();
      idCalls.clear();
      std::string before = Log();
      EXPECT_EQ(CDROM_RawVerify(c.path), (Bool)c.result) << c.path;
      ASSERT_EQ(host.opens.size(), 1u);
      EXPECT_EQ(host.opens[0].first, c.opened);
      EXPECT_EQ(host.opens[0].second, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_EQ(host.openCount, 0);
      // Only a device node gets the request.
      EXPECT_EQ(host.requests.size(), strcmp(c.path, "/tmp/file") == 0 ||
                                      strcmp(c.path, "/dev/none") == 0
                                         ? 0u : 1u) << c.path;
      EXPECT_EQ(Log().substr(before.size()),
                *c.warning ? Prefixed(c.warning) : "") << c.path;
      // Root is borrowed around the open only while the saved id is root.
      std::vector<std::string> expected;
      // The second entry restores the effective id: 0 when it was 0, otherwise the real id. With a
      // real and an effective id of 1000 it reads "-1,1000,-1". Without a saved id of root no
      // switch is made and the list stays empty.
      if (suid == 0) {
         expected = {"-1,0,-1",
                     "-1," + std::to_string(euid == 0 ? 0 : (int)ruid) + ",-1"};
      }
      EXPECT_EQ(idCalls, expected) << c.path;
   }
   Sys_SetIdCalls(NULL);
}

TEST_F(ProbeTest, RawVerifyStopsWhenTheIdCannotBeRestored)
{
   uid_t ruid, euid, suid;
   ASSERT_EQ(getresuid(&ruid, &euid, &suid), 0);
   // Otherwise root is not borrowed and there is nothing to restore.
   if (suid != 0) {
      GTEST_SKIP() << "needs a saved user id of root";
   }
   host.Node("/dev/cdrom", S_IFBLK, 11, 0, {{SCSI_IDLUN, Ok}});
   ChildResult r = RunInChild([] {
      SysIdCalls calls = RecordingIdCalls();
      Sys_SetIdCalls(&calls);
      idCalls.clear();
      // The first switch, to root, succeeds; the second, back again, fails.
      failAt = 2;
      CDROM_RawVerify("/dev/cdrom");
      // Reached if the check returned in spite of the failure, which the status test below then
      // catches.
      _exit(0);
   }, dir.path());
   EXPECT_NE(r.status, 0);
   EXPECT_NE(r.err.find("CDROM_RawVerify: could not restore the effective "
                        "user id: Operation not permitted"),
             std::string::npos) << r.err;
}

TEST(Init, ModesAndTheFatalOne)
{
   TempDir dir;
   ChildResult r = RunInChild([] {
      // Mode 0 leaves HAL unloaded. Mode 3 is not accepted and must end the child instead of
      // returning.
      HostDeviceInfo_Init(0);
      CHILD_CHECK(!HALIsLoaded());
      HostDeviceInfo_Init(3);
   }, dir.path());
   EXPECT_NE(r.status, 0);
   EXPECT_NE(r.err.find("NOT_REACHED lib/hostdeviceinfo/hostDeviceInfo.cpp:"),
             std::string::npos) << r.err;
}

TEST(ListHelpers, CopyAppendReverseAndPrefix)
{
   HostDeviceInfo *b = HostDeviceInfo_New("B", NULL);
   b->isSCSI = TRUE;
   b->minor = 7;
   b->halId = strdup("udi-b");
   // A new record goes in front of the given list, so this builds A, B.
   HostDeviceInfo *list = HostDeviceInfo_New("A", b);
   EXPECT_EQ(HostDeviceInfo_GetPath(list), nullptr);
   EXPECT_EQ(HostDeviceInfo_GetDescription(list), nullptr);
   EXPECT_FALSE(HostDeviceInfo_IsSCSI(list));

   // The copy comes out in reverse order, B before A.
   HostDeviceInfo *copy = HostDeviceInfo_CopyList(list);
   EXPECT_EQ(Describe(copy), "B:S A");
   EXPECT_STREQ(copy->halId, "udi-b");
   EXPECT_NE(copy->halId, b->halId);
   EXPECT_EQ(copy->minor, 7);

   // Joins the records themselves, A B and B A, so list now owns copy and one free at the end
   // covers both.
   list = HostDeviceInfo_AppendList(list, copy);
   EXPECT_EQ(Describe(list), "A B:S B:S A");
   // A B B A reads the same backwards, so the text does not change.
   list = HostDeviceInfo_ReverseList(list);
   EXPECT_EQ(Describe(list), "A B:S B:S A");
   EXPECT_EQ(HostDeviceInfo_AppendList(NULL, list), list);
   EXPECT_EQ(HostDeviceInfo_ReverseList(NULL), nullptr);
   EXPECT_EQ(HostDeviceInfo_CopyList(NULL), nullptr);
   HostDeviceInfo_FreeList(list);

   struct Case {
      Bool caseSensitive;
      const char *prefix, *text;
      Bool result;
   } cases[] = {
      {TRUE, "sg", "sg10", TRUE},   {TRUE, "SG", "sg1", FALSE},
      {FALSE, "SG", "sg1", TRUE},   {TRUE, "parport", "par", FALSE},
      {FALSE, "hd", "h", FALSE},    {TRUE, "", "", TRUE},
      {TRUE, "hd", "xhd", FALSE},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(HostDeviceInfo_HasPrefix(c.caseSensitive, c.prefix, c.text),
                c.result) << c.prefix << " " << c.text;
   }
}

/* Appends "<tag> <event> <names>" for each callback it gets. */
std::string events;

// The tag in the text is the registration's clientData, not Tag. Event tells which member ran: 1
// and 2 for a CD-ROM added and removed, 3 for a disk added, 5 and 6 for a serial port added and
// removed. The record belongs to the callback, which frees it.
template <int Tag, int Event>
void
Record(void *data, HostDeviceInfo *device)
{
   events += std::string((const char *)data) + " " + std::to_string(Event) +
             " " + Describe(device) + " " + device->halId + ";";
   HostDeviceInfo_FreeList(device);
}

TEST_F(ProbeTest, RegistrationsNewestFirst)
{
   HostDeviceInfoCallbacks a = {};
   a.cdromAdded = Record<0, 1>;
   a.cdromRemoved = Record<0, 2>;
   a.diskAdded = Record<0, 3>;
   a.clientData = (void *)"A";
   HostDeviceInfoCallbacks b = {};
   b.cdromAdded = Record<0, 1>;
   b.serialAdded = Record<0, 5>;
   b.serialRemoved = Record<0, 6>;
   b.clientData = (void *)"B";
   events.clear();
   // Before any registration: reaches nobody, later or now.
   HALDeviceAdded(HAL_CLASS_FLOPPY, "/dev/fd0", "udi-fd", FALSE);
   HostDeviceInfo_RegisterCallbacks(&a);
   HostDeviceInfo_RegisterCallbacks(&b);
   HALDeviceAdded(HAL_CLASS_CDROM, "/dev/hdc", "udi-cd", FALSE);
   // Differs from the listed id in case alone, so nobody is notified again.
   HALDeviceAdded(HAL_CLASS_CDROM, "/dev/hdc", "UDI-CD", FALSE);
   HALDeviceAdded(HAL_CLASS_SERIAL, "/dev/ttyS0", "udi-tty", TRUE);
   HALDeviceRemoved("udi-none");
   // Matches without regard to case and reports the stored spelling, udi-cd. The next removal
   // finds nothing left.
   HALDeviceRemoved("UDI-cd");
   HALDeviceRemoved("udi-cd");
   HALDeviceRemoved("udi-tty");
   // B has no cdromRemoved and A has no serial callbacks, so each removal is reported once.
   EXPECT_EQ(events, "B 1 /dev/hdc udi-cd;A 1 /dev/hdc udi-cd;"
                     "B 5 /dev/ttyS0:S udi-tty;A 2 /dev/hdc udi-cd;"
                     "B 6 /dev/ttyS0:S udi-tty;");
   // The floppy added before any registration is listed all the same.
   HostDeviceInfo *floppies = HALGetFloppies();
   EXPECT_EQ(Describe(floppies), "/dev/fd0");
   HostDeviceInfo_FreeList(floppies);
   HALDeviceRemoved("udi-fd");

   HostDeviceInfo_UnregisterCallbacks(&b);
   EXPECT_EQ(Log(), "");
   // A second removal of B is logged and leaves A registered, as the events below show.
   HostDeviceInfo_UnregisterCallbacks(&b);
   EXPECT_EQ(Log(), Prefixed("HALRemoveCallbacks: Attempted to remvoe a "
                             "callback that wasn't set.\n"));
   events.clear();
   HALDeviceAdded(HAL_CLASS_CDROM, "/dev/hdc", "udi-cd", FALSE);
   HALDeviceRemoved("udi-cd");
   EXPECT_EQ(events, "A 1 /dev/hdc udi-cd;A 2 /dev/hdc udi-cd;");
   HostDeviceInfo_UnregisterCallbacks(&a);
}

/* Every probe on the real host; a list's records are device paths. */
void
ProbeThisMachine()
{
   FindFn fns[] = {HostDeviceInfo_FindHostCDROMs, HostDeviceInfo_FindHostDisks,
                   HostDeviceInfo_FindHostFloppies,
                   HostDeviceInfo_FindHostSCSIDevices,
                   HostDeviceInfo_FindHostSerialPorts,
                   HostDeviceInfo_FindHostSoundDevices,
                   HostDeviceInfo_FindHostParallelPorts};
   for (FindFn fn : fns) {
      // What is found depends on the machine, so the loop checks the form of the names and that
      // both modes run through.
      for (Bool skip : {FALSE, TRUE}) {
         HostDeviceInfo *list = NULL;
         if (fn(skip, &list)) {
            for (HostDeviceInfo *d = list; d != NULL; d = d->next) {
               CHILD_CHECK(strncmp(d->name, "/dev/", 5) == 0);
            }
            HostDeviceInfo_FreeList(list);
         }
      }
   }
   // /dev/null is a device that does not answer the request, /etc/passwd a regular file; both must
   // fail.
   CHILD_CHECK(!CDROM_RawVerify("/dev/null"));
   CHILD_CHECK(!CDROM_RawVerify("/etc/passwd"));
   // The result is ignored, since the machine may or may not have a drive.
   CDROM_RawVerify("auto detect");
}

TEST(ThisMachine, ProbesAsThisUserAndAsNobody)
{
   TempDir dir;
   ChildResult self = RunInChild(ProbeThisMachine, dir.path());
   EXPECT_EQ(self.status, 0) << self.err;

   // Without root the ids cannot normally be changed, and the run above was already an ordinary
   // user's.
   if (getuid() != 0) {
      return;
   }
   struct passwd *nobody = getpwnam("nobody");
   ASSERT_NE(nobody, nullptr);
   uid_t uid = nobody->pw_uid;
   gid_t gid = nobody->pw_gid;
   ChildResult r = RunInChild([uid, gid] {
      // The group goes first: once the user id is no longer root, changing the group would fail.
      CHILD_CHECK(setresgid(gid, gid, gid) == 0);
      // Setting the saved id too leaves no root to borrow, so CDROM_RawVerify works with nobody's
      // rights alone.
      CHILD_CHECK(setresuid(uid, uid, uid) == 0);
      ProbeThisMachine();
      uid_t ru, eu, su;
      // The probes must leave the ids as they found them.
      CHILD_CHECK(getresuid(&ru, &eu, &su) == 0 && eu == uid && su == uid);
   }, dir.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
