/* vmhsHostDev_test.cpp --
 *    The host's device list: what start-up publishes from a fake host's
 *    nodes and in which commits, the writers and the removal, and hot
 *    plug from HAL events in this process and from the fake HAL
 *    libraries in a process of its own.
 */
#include <dlfcn.h>
#include <linux/cdrom.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <linux/serial.h>
#include <linux/soundcard.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakeHost.h"
#include "vmhsHostDev.h"
#include "vmhsPrefTestUtil.h"
#include "vmhsTestUtil.h"

namespace {

/*
 * An access policy that writes down every commit's changes below a host
 * device list ("leaf=value" in commit order) and refuses a commit that
 * sets the value refuseValue.
 */
std::vector<std::string> commits;
// Empty means that nothing is refused. A test sets it before Start, and SetUp clears it so that a
// refusal does not carry over into the next test.
std::string refuseValue;

// The policy object is the static recorder below, so taking and dropping references has nothing to
// count or free.
VmdbSecPolicy *PolicyAddRef(VmdbSecPolicy *p) { return p; }
void PolicyRelease(VmdbSecPolicy *) {}
Bool PolicyLock(VmdbSecPolicy *, Bool) { return TRUE; }
// Access is granted by returning 0 throughout, so a failure that a test provokes comes from
// PolicyCheckChanges.
int PolicyCheckAccess(VmdbSecPolicy *, const char *, const char *, int,
                      const char *, uintptr_t *, uintptr_t *) { return 0; }

// Called with the linked list of changes of one commit. It folds them into a single line and
// appends that line to commits, so one element of commits stands for one commit that touched a
// device list or the network state. VMDB_E_ACCESS turns the whole commit down, not just the change
// that matched.
int
PolicyCheckChanges(VmdbSecPolicy *, const char *, uintptr_t *,
                   VmdbUpdate *changes)
{
   std::string line;
   bool refuse = false;
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (strncmp(u->path, "/host2/", 7) == 0 &&
          strstr(u->path, "/ketlanState/val/") != NULL) {
         // However many network state values a commit holds, they add one word, and only if no
         // device value came first. The values themselves are of no interest here.
         if (line.empty()) {
            line = "ketlanState";
         }
         continue;
      }
      // Only values being set below a device element count. Unsets, changes without a value and
      // changes elsewhere in the tree are passed over.
      const char *dev = strstr(u->path, "/dev/#");
      if (strncmp(u->path, "/host2/", 7) != 0 || dev == NULL ||
          u->action != VMDB_ACTION_SET || u->value == NULL) {
         continue;
      }
      // The 6 is the length of "/dev/#", so the search starts at the element's index and stops at
      // the slash behind it. In /host2/#1/dev/#3/class/ideDev/subclass/ the leaf begins at
      // "/class".
      const char *leaf = strchr(dev + 6, '/');
      // A path that ends at the index or at the slash behind it is the element itself and has no
      // leaf. The test also ensures that l below is not empty, which pop_back needs.
      if (leaf == NULL || leaf[1] == '\0') {
         continue;
      }
      std::string l(leaf + 1);
      // Drops the slash that ends the path, leaving for instance "class/ideDev/subclass".
      l.pop_back();
      line += (line.empty() ? "" : " ") + l + "=" + u->value;
      // The whole value has to match, so refusing /dev/dsp3 lets /dev/dsp through.
      refuse = refuse || (!refuseValue.empty() && refuseValue == u->value);
   }
   // Returning before the push keeps refused commits out of the record: commits holds only what
   // this policy let pass.
   if (refuse) {
      return VMDB_E_ACCESS;
   }
   // Start-up also commits values outside the device list. Those leave the line empty and must not
   // show up as blank entries.
   if (!line.empty()) {
      commits.push_back(line);
   }
   return 0;
}

// The initialisers are matched by position, so the hooks have to stay in the order of the
// structure's members.
VmdbSecPolicy recorder = {PolicyAddRef, PolicyRelease, PolicyLock,
                          PolicyCheckAccess, PolicyCheckChanges};


// Builds one list record by hand. Path and description are heap copies, and the list is released
// with HostDeviceInfo_FreeList. A nested call as next builds a longer list, with the outer record
// first. A record left without a path is published with its name as the path, which the expected
// entries of WritersAndRemoval rely on.
HostDeviceInfo *
Record(const char *name, Bool isSCSI = FALSE, const char *path = NULL,
       const char *description = NULL, HostDeviceInfo *next = NULL)
{
   HostDeviceInfo *info = HostDeviceInfo_New(name, next);
   info->isSCSI = isSCSI;
   info->path = path != NULL ? strdup(path) : NULL;
   info->description = description != NULL ? strdup(description) : NULL;
   return info;
}


// Fixture for tests that compare the published device list with text. Each test prepares the fake
// host, calls Start and reads the list back through Entries, while the recorder notes the commits
// made on the way.
class VmhsHostDevTest : public VmhsTest {
protected:
   void SetUp() override {
      VmhsTest::SetUp();
      commits.clear();
      refuseValue.clear();
      // Installed after the base SetUp, which has to come first for db_ to be usable, and before
      // any test calls Start, so that the commits of start-up are recorded too.
      VmdbDb_SetSecPolicy(db_, &recorder);
   }
   /* A host with one or two devices of every kind. */
   void Populate() {
      const mode_t B = S_IFBLK, C = S_IFCHR;
      // An IDE drive is told apart by its media file: "cdrom" here makes hdc a CD-ROM, while
      // "disk" further down makes hda a disk.
      host_.File("/proc/ide/hdc/media", "cdrom\n");
      host_.Node("/dev/hdc", B, 22, 0);
      // The braces list the ioctl requests a node answers. The devices without a /proc file here
      // are set up with the request that suits their kind.
      host_.Node("/dev/sr0", B, 11, 0, {{CDROM_DRIVE_STATUS, Ok}});
      host_.Node("/dev/fd0", B, 2, 0, {{FDGETDRVPRM, Fill(FDGETDRVPRM, 4)}});
      host_.Node("/dev/dsp", C, 14, 3, {{SNDCTL_DSP_GETBLKSIZE, Ok}});
      host_.Node("/dev/dsp3", C, 14, 51, {{SNDCTL_DSP_GETBLKSIZE, Ok}});
      host_.Node("/dev/ttyS0", C, 4, 64, {{TIOCGSERIAL, Fill(TIOCGSERIAL, 4)}});
      // The parallel port is described by a /proc entry as well as a character node. The base-addr
      // file is empty, and the port is still expected in the list.
      host_.File("/proc/sys/dev/parport/parport0/base-addr", "");
      host_.Node("/dev/parport0", C, 99, 0);
      // hda gets a media file and no device node, yet the tests expect it in the list: for IDE
      // disks the /proc entry is enough.
      host_.File("/proc/ide/hda/media", "disk\n");
      host_.Node("/dev/sda", B, 8, 0, {{BLKGETSIZE, Fill(BLKGETSIZE, 100)}});
      host_.Node("/dev/sg0", C, 21, 0, {{SG_GET_SCSI_ID, Fill(SG_GET_SCSI_ID, 0)}});
   }
   /* The entries in element order: "name path class[/subclass][ longName]". */
   std::string Entries() {
      std::string out;
      char elem[VMDB_PATH_BUF_SIZE];
      // HostPath ends in a slash, so no separator is needed. The bare "#" names no element, and
      // the first step from it leads to the first one.
      snprintf(elem, sizeof elem, "%sdev/#", HostPath().c_str());
      // elem is both the cursor and the result, so each step moves on from the element just read.
      // A nonzero return ends the walk, at once if the list is empty.
      while (Vmdb_GetNextSibling(ctx_, elem, elem) == 0) {
         std::string e = elem;
         if (e.back() != '/') {
            e += '/';
         }
         std::string cls = Get(e + "class");
         out += Get(e + "name") + " " + Get(e + "path") + " " + cls;
         // Only the IDE and SCSI classes have a subclass, stored below a node named after the
         // class, as in class/scsiDev/subclass. The other classes are printed bare.
         if (cls == "ideDev" || cls == "scsiDev") {
            std::string sub = Get(e + "class/" + cls + "/subclass");
            out += "/" + sub;
            // The long name is optional: it is there only when the device came with a description.
            // Vmdb_IsUnset returns 0 for a value that is set, so the value is read only when it
            // exists.
            if (sub == "generic" &&
                Vmdb_IsUnset(ctx_, (e + "class/scsiDev/subclass/generic/longName").c_str()) == 0) {
               out += " " + Get(e + "class/scsiDev/subclass/generic/longName");
            }
         }
         out += "\n";
      }
      return out;
   }
   /* Commits of entries named name. */
   static std::vector<std::string> CommitsOf(const std::string &name) {
      std::vector<std::string> out;
      for (const std::string &c : commits) {
         if (c.find("=" + name) != std::string::npos) {
            out.push_back(c);
         }
      }
      return out;
   }

   FakeHost host_;
   VmhsTestPrefs prefs_;
};


TEST_F(VmhsHostDevTest, StartUpPublishesEveryKindInOrderOneCommitPerKind)
{
   // The fake nodes have to exist before Start, because start-up scans the host once and publishes
   // what it finds then.
   Populate();
   ASSERT_EQ(0, Start());
   EXPECT_EQ("/dev/hdc /dev/hdc ideDev/cdrom\n"
             "/dev/sr0 /dev/sr0 scsiDev/cdrom\n"
             "/dev/fd0 /dev/fd0 floppy\n"
             "/dev/dsp /dev/dsp audio\n"
             "/dev/dsp3 /dev/dsp3 audio\n"
             "/dev/ttyS0 /dev/ttyS0 serial\n"
             "/dev/parport0 /dev/parport0 parallel\n"
             "/dev/hda /dev/hda ideDev/disk\n"
             "/dev/sda /dev/sda scsiDev/disk\n"
             "/dev/sg0 /dev/sg0 scsiDev/generic\n",
             Entries());
   /* A commit lists its changes in path order. */
   const std::vector<std::string> expect = {
      "class=ideDev class/ideDev/subclass=cdrom name=/dev/hdc path=/dev/hdc "
      "class=scsiDev class/scsiDev/subclass=cdrom name=/dev/sr0 path=/dev/sr0",
      "class=floppy name=/dev/fd0 path=/dev/fd0",
      "name=/dev/dsp", "path=/dev/dsp", "class=audio",
      "name=/dev/dsp3", "path=/dev/dsp3", "class=audio",
      "class=serial name=/dev/ttyS0 path=/dev/ttyS0",
      "name=/dev/parport0", "path=/dev/parport0", "class=parallel",
      "class=ideDev class/ideDev/subclass=disk name=/dev/hda path=/dev/hda "
      "class=scsiDev class/scsiDev/subclass=disk name=/dev/sda path=/dev/sda",
      "ketlanState",
      "class=scsiDev class/scsiDev/subclass=generic name=/dev/sg0 path=/dev/sg0",
   };
   // Runs of network state commits shrink to one entry, so the expectation fixes where they fall
   // among the device kinds but not how many there are. Device commits are kept one for one, which
   // matters for sound and parallel ports: they commit name, path and class separately, where the
   // other kinds put all their devices into one commit.
   std::vector<std::string> seen;
   for (const std::string &c : commits) {
      if (seen.empty() || c != "ketlanState" || seen.back() != c) {
         seen.push_back(c);
      }
   }
   EXPECT_EQ(expect, seen);
}


TEST_F(VmhsHostDevTest, SkipProbingLeavesOutOnlyGenericScsi)
{
   Populate();
   // The preferences must be running before a value can be set, and the value must be set before
   // Start, which reads it during the device scan.
   prefs_.Start();
   Preference_SetBool(TRUE, "scsi.skipProbing");
   // Taken just before Start so that the message looked for below is one that start-up logged.
   VmdbLogMark mark;
   ASSERT_EQ(0, Start());
   std::string entries = Entries();
   // Searching for the subclass is enough, since sg0 is the only generic device in the fake host.
   // The CD-ROM and the disk are SCSI devices as well and have to stay.
   EXPECT_EQ(std::string::npos, entries.find("generic")) << entries;
   EXPECT_NE(std::string::npos, entries.find("/dev/sr0 /dev/sr0 scsiDev/cdrom")) << entries;
   EXPECT_NE(std::string::npos, entries.find("/dev/sda /dev/sda scsiDev/disk")) << entries;
   EXPECT_TRUE(mark.Has("scsi.skipProbing = TRUE. Skipping scsi device probing.\n"));
}


TEST_F(VmhsHostDevTest, AFailedWriteDiscardsItsKindAndFailsStartUp)
{
   // Each level of the call chain logs its own prefix followed by this same error text, so the
   // warnings show the error being handed up unchanged to Start.
   const std::string refused = Vmdb_GetErrorText(VMDB_E_ACCESS);
   struct Case {
      const char *refuse;
      const char *entries;      /* what stays published */
      std::vector<std::string> warnings;
   } cases[] = {
      /* The second CD-ROM is refused: neither is published. */
      {"/dev/sr0", "",
       {"VmhsHostDevAddCDROMs: ", "VmhsHostDevPopulateCDROM: ",
        "VmhsHostDev_Populate: "}},
      /* Sound goes value by value: the first device stays. */
      {"/dev/dsp3",
       "/dev/hdc /dev/hdc ideDev/cdrom\n/dev/sr0 /dev/sr0 scsiDev/cdrom\n"
       "/dev/fd0 /dev/fd0 floppy\n/dev/dsp /dev/dsp audio\n",
       {"VmhsHostDevPopulateSound: ", "VmhsHostDev_Populate: "}},
   };
   // Filled once for both cases: the fake host does not change between them, only the refused
   // value does.
   Populate();
   for (const Case &c : cases) {
      // With /dev/dsp3 refused, the three commits of /dev/dsp have already gone through when the
      // name of the second device is turned down, so nothing of dsp3 is stored.
      refuseValue = c.refuse;
      VmdbLogMark mark;
      ASSERT_EQ(VMDB_E_ACCESS, Start()) << c.refuse;
      for (const std::string &w : c.warnings) {
         EXPECT_TRUE(mark.Has(w + refused + "\n")) << c.refuse << ": " << w;
      }
      // Serial ports come after sound in start-up. A warning from them would mean that the
      // population went on after the failure.
      EXPECT_FALSE(mark.Has("VmhsHostDevPopulateSerialPort")) << c.refuse;
      /* Nothing is left of the object but what the database holds. */
      std::string entries;
      // Start has failed, so there is no running host services object to ask for the host path.
      // The host elements are found by walking /host2 instead, and their devices are gathered in
      // the format that Entries uses.
      char elem[VMDB_PATH_BUF_SIZE] = "/host2/#";
      while (Vmdb_GetNextSibling(ctx_, elem, elem) == 0) {
         std::string host = std::string("/") + elem;
         if (host.back() != '/') {
            host += '/';
         }
         char dev[VMDB_PATH_BUF_SIZE];
         snprintf(dev, sizeof dev, "%sdev/#", host.c_str());
         while (Vmdb_GetNextSibling(ctx_, dev, dev) == 0) {
            std::string e = std::string("/") + dev;
            entries += Get(e + "name") + " " + Get(e + "path") + " " + Get(e + "class");
            std::string cls = Get(e + "class");
            if (cls == "ideDev" || cls == "scsiDev") {
               entries += "/" + Get(e + "class/" + cls + "/subclass");
            }
            entries += "\n";
         }
         // Removes the failed host again, so that its devices are not counted a second time in the
         // next case.
         ASSERT_EQ(0, Vmdb_Unset(ctx_, host.c_str()));
      }
      EXPECT_EQ(c.entries, entries) << c.refuse;
   }
}


TEST_F(VmhsHostDevTest, WritersAndRemoval)
{
   // Populate is not called, so the list starts empty and holds only what the writers add below.
   ASSERT_EQ(0, Start());
   std::string host = HostPath();
   // The writers run on the services' own context, while Entries reads through the test's ctx_.
   // The checks therefore see what was really committed to the database.
   VmdbCtx *ctx = hs_->ctx;
   char before[VMDB_PATH_BUF_SIZE], cur[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, Vmdb_GetCurrentPath(ctx, before));
   // The only record with a path of its own, which tells a match on the path from a match on the
   // name in the removal cases.
   HostDeviceInfo *disk = Record("/dev/hda", FALSE, "/dev/disk/by-id/ata-1");
   // One list mixes an IDE and a SCSI drive: the class is chosen per record from isSCSI, not per
   // call.
   HostDeviceInfo *cds = Record("/dev/hdc", FALSE, NULL, NULL,
                                Record("/dev/sr0", TRUE));
   HostDeviceInfo *sg = Record("/dev/sg1", TRUE, NULL, "Tape 1",
                               Record("/dev/sg2", TRUE));
   // Two names that differ only in case. Adding keeps both, and the removal cases below use them
   // to show that the first match goes.
   HostDeviceInfo *fd = Record("/dev/fd0", FALSE, NULL, NULL,
                               Record("/dev/FD0"));
   HostDeviceInfo *ser = Record("/dev/ttyS0");
   EXPECT_EQ(0, VmhsHostDevAddDisks(ctx, host.c_str(), disk));
   EXPECT_EQ(0, VmhsHostDevAddCDROMs(ctx, host.c_str(), cds));
   EXPECT_EQ(0, VmhsHostDevAddSCSIs(ctx, host.c_str(), sg));
   EXPECT_EQ(0, VmhsHostDevAddFloppies(ctx, host.c_str(), fd));
   EXPECT_EQ(0, VmhsHostDevAddSerialPorts(ctx, host.c_str(), ser));
   // A NULL list counts as empty: the call succeeds and adds nothing.
   EXPECT_EQ(0, VmhsHostDevAddSerialPorts(ctx, host.c_str(), NULL));
   // The records are freed before the list is read back, so the entries compared below have to
   // stand on their own.
   for (HostDeviceInfo *l : {disk, cds, sg, fd, ser}) {
      HostDeviceInfo_FreeList(l);
   }
   /* The writers leave the current path where it was. */
   ASSERT_EQ(0, Vmdb_GetCurrentPath(ctx, cur));
   EXPECT_STREQ(before, cur);
   const std::string all =
      "/dev/hda /dev/disk/by-id/ata-1 ideDev/disk\n"
      "/dev/hdc /dev/hdc ideDev/cdrom\n"
      "/dev/sr0 /dev/sr0 scsiDev/cdrom\n"
      "/dev/sg1 /dev/sg1 scsiDev/generic Tape 1\n"
      "/dev/sg2 /dev/sg2 scsiDev/generic\n"
      "/dev/fd0 /dev/fd0 floppy\n"
      "/dev/FD0 /dev/FD0 floppy\n"
      "/dev/ttyS0 /dev/ttyS0 serial\n";
   ASSERT_EQ(all, Entries());

   // A NULL subclass goes with the classes that have none, and a NULL path leaves the path out of
   // the comparison. The cases run in order on one shared list, so each builds on the removals
   // before it.
   struct Case {
      const char *cls, *subclass, *name, *path;
      const char *gone;   /* the line that goes, or NULL */
   } cases[] = {
      {"ideDev", "cdrom", "/dev/sr0", NULL, NULL},          // class differs
      {"scsiDev", "disk", "/dev/sr0", NULL, NULL},          // subclass differs
      {"scsiDev", "cdrom", "/dev/sr0", "/dev/sr9", NULL},   // path differs
      {"serial", NULL, "/dev/ttyS9", NULL, NULL},           // absent
      {"ideDev", "disk", "/dev/hda", "/dev/hda", NULL},     // path is the second text
      {"ideDev", "disk", "/dev/hda", "/dev/disk/by-id/ata-1",
       "/dev/hda /dev/disk/by-id/ata-1 ideDev/disk\n"},
      {"SCSIDEV", "cdrom", "/DEV/SR0", NULL, "/dev/sr0 /dev/sr0 scsiDev/cdrom\n"},
      /* Same class and name: only the first goes. */
      {"floppy", NULL, "/dev/fd0", NULL, "/dev/fd0 /dev/fd0 floppy\n"},
      {"floppy", NULL, "/dev/fd0", NULL, "/dev/FD0 /dev/FD0 floppy\n"},
      {"scsiDev", "generic", "/dev/sg1", "/dev/sg1",
       "/dev/sg1 /dev/sg1 scsiDev/generic Tape 1\n"},
   };
   // The text expected at each point. It shrinks by one line for each case that names a line in
   // gone and stays as it is for the others.
   std::string left = all;
   for (const Case &c : cases) {
      // Returns 0 whether or not a device matched, so only the comparison of the list shows what
      // was removed. Case is ignored, as SCSIDEV with /DEV/SR0 shows, and this is why the second
      // removal of /dev/fd0 takes /dev/FD0.
      EXPECT_EQ(0, VmhsHostDevRemoveDevice(ctx, host.c_str(), c.cls, c.subclass,
                                           c.name, c.path))
         << c.cls << " " << c.name;
      if (c.gone != NULL) {
         size_t at = left.find(c.gone);
         ASSERT_NE(std::string::npos, at) << c.gone;
         left.erase(at, strlen(c.gone));
      }
      EXPECT_EQ(left, Entries()) << c.cls << " " << c.name;
   }
   ASSERT_EQ(0, Vmdb_GetCurrentPath(ctx, cur));
   EXPECT_STREQ(before, cur);
}


/* HAL events reach the registration of the running host services. */
TEST_F(VmhsHostDevTest, HotPlugEventsPublishAndUnpublish)
{
   // The events have to follow Start, since it is start-up that registers for them.
   ASSERT_EQ(0, Start());
   ASSERT_EQ("", Entries());
   // The last argument says whether the device is SCSI and picks the class: FALSE publishes hdd as
   // ideDev, TRUE publishes sr1 as scsiDev. For the serial port it makes no difference.
   HALDeviceAdded(HAL_CLASS_CDROM, "/dev/hdd", "/hal/cd", FALSE);
   HALDeviceAdded(HAL_CLASS_CDROM, "/dev/sr1", "/hal/cd-s", TRUE);
   HALDeviceAdded(HAL_CLASS_DISK, "/dev/sdb", "/hal/disk", TRUE);
   HALDeviceAdded(HAL_CLASS_FLOPPY, "/dev/fd1", "/hal/fd", FALSE);
   HALDeviceAdded(HAL_CLASS_SCSI, "/dev/sg4", "/hal/sg", TRUE);
   HALDeviceAdded(HAL_CLASS_SERIAL, "/dev/ttyS1", "/hal/ser", TRUE);
   const std::string all = "/dev/hdd /dev/hdd ideDev/cdrom\n"
                           "/dev/sr1 /dev/sr1 scsiDev/cdrom\n"
                           "/dev/sdb /dev/sdb scsiDev/disk\n"
                           "/dev/fd1 /dev/fd1 floppy\n"
                           "/dev/sg4 /dev/sg4 scsiDev/generic\n"
                           "/dev/ttyS1 /dev/ttyS1 serial\n";
   EXPECT_EQ(all, Entries());
   struct Gone {
      const char *udi, *line;
   } gone[] = {
      {"/hal/cd-s", "/dev/sr1 /dev/sr1 scsiDev/cdrom\n"},
      {"/hal/disk", "/dev/sdb /dev/sdb scsiDev/disk\n"},
      {"/hal/ser", "/dev/ttyS1 /dev/ttyS1 serial\n"},
      {"/hal/fd", "/dev/fd1 /dev/fd1 floppy\n"},
      {"/hal/sg", "/dev/sg4 /dev/sg4 scsiDev/generic\n"},
      {"/hal/cd", "/dev/hdd /dev/hdd ideDev/cdrom\n"},
   };
   std::string left = all;
   for (const Gone &g : gone) {
      // A removal carries only the HAL identifier, so the device it stands for has to be known
      // from the earlier add. The order differs from that of adding, so each step must take out
      // the right entry and not just the first or last.
      HALDeviceRemoved(g.udi);
      left.erase(left.find(g.line), strlen(g.line));
      EXPECT_EQ(left, Entries()) << g.udi;
   }
   /* Once stopped the host services hear of nothing more. */
   Stop();
   // There is no running list left to compare. The test asks only that both calls return normally
   // after the services have gone.
   HALDeviceAdded(HAL_CLASS_CDROM, "/dev/hde", "/hal/cd-late", FALSE);
   HALDeviceRemoved("/hal/cd-late");
}


/*
 * The same through the fake HAL 0.5, D-Bus and D-Bus GLib libraries: the
 * test runs itself again with their directory on LD_LIBRARY_PATH.
 */
const char kChildVar[] = "VMHS_TEST_FAKEHAL_CHILD";

// Triples of device, property and value, ended by NULL. A drive's bus is found through its parent:
// cd1 points to ide0, whose info.bus is "ide", and is published as ideDev, while disk1 leads to
// scsi0 and becomes scsiDev. The floppy needs no parent.
const char *const kHalDevices[] = {
   "/hal/ide0", "info.bus", "ide",
   "/hal/scsi0", "info.bus", "scsi",
   "/hal/cd1", "storage.drive_type", "cdrom",
   "/hal/cd1", "block.device", "/dev/hdc",
   "/hal/cd1", "info.parent", "/hal/ide0",
   "/hal/disk1", "storage.drive_type", "disk",
   "/hal/disk1", "block.device", "/dev/sda",
   "/hal/disk1", "info.parent", "/hal/scsi0",
   "/hal/fd1", "storage.drive_type", "floppy",
   "/hal/fd1", "block.device", "/dev/fd0",
   NULL,
};

TEST_F(VmhsHostDevTest, HotPlugThroughTheHalLibraries)
{
   // The dynamic linker reads LD_LIBRARY_PATH when a program starts, so setting it in the running
   // process would not help. The first run starts the binary afresh and only judges its exit
   // status. The variable marks the second run, which does the real test and does not fork again.
   if (getenv(kChildVar) == NULL) {
      // Limits the child to this one test, named as Suite.Test from the running test itself, so a
      // rename needs no change here.
      std::string self = std::string("--gtest_filter=") +
                         ::testing::UnitTest::GetInstance()->current_test_suite()->name() +
                         "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
      pid_t pid = fork();
      if (pid == 0) {
         std::string path = std::string(FAKEHAL_DIR) + "/all:" + FAKEHAL_DIR + "/common";
         setenv("LD_LIBRARY_PATH", path.c_str(), 1);
         setenv(kChildVar, "1", 1);
         execl("/proc/self/exe", "vmhsHostDev_test", self.c_str(), (char *)NULL);
         // Reached only if execl fails. _exit leaves without running the parent's exit handlers in
         // the copy, and the nonzero status fails the test in the parent.
         _exit(127);
      }
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      // A failed expectation in the child makes its test program exit with nonzero, and a crash
      // makes WIFEXITED false. Both end up here as a failure.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      return;
   }

   // RTLD_GLOBAL puts the library's symbols into the global scope, where the RTLD_DEFAULT lookups
   // below find them.
   ASSERT_NE(nullptr, dlopen("libfakehalstate.so", RTLD_NOW | RTLD_GLOBAL)) << dlerror();
   auto setDevices = (void (*)(const char *const *))dlsym(RTLD_DEFAULT, "fakehal_set_devices");
   auto setProperty = (void (*)(const char *, const char *, const char *))
      dlsym(RTLD_DEFAULT, "fakehal_set_property");
   auto add = (void (*)(const char *))dlsym(RTLD_DEFAULT, "fakehal_add");
   auto remove = (void (*)(const char *))dlsym(RTLD_DEFAULT, "fakehal_remove");
   ASSERT_TRUE(setDevices && setProperty && add && remove);
   // The devices have to be in place before the HAL code is initialised and before Start, which is
   // expected to list them.
   setDevices(kHalDevices);
   HostDeviceInfo_Init(2);
   ASSERT_TRUE(HALIsLoaded());

   ASSERT_EQ(0, Start());
   EXPECT_EQ("/dev/hdc /dev/hdc ideDev/cdrom\n"
             "/dev/fd0 /dev/fd0 floppy\n"
             "/dev/sda /dev/sda scsiDev/disk\n",
             Entries());
   // The properties are set before add, because add passes only the identifier and the class,
   // device name and bus have to be looked up from it.
   setProperty("/hal/cd2", "storage.drive_type", "cdrom");
   setProperty("/hal/cd2", "block.device", "/dev/sr0");
   setProperty("/hal/cd2", "info.parent", "/hal/scsi0");
   add("/hal/cd2");
   EXPECT_EQ("/dev/hdc /dev/hdc ideDev/cdrom\n"
             "/dev/fd0 /dev/fd0 floppy\n"
             "/dev/sda /dev/sda scsiDev/disk\n"
             "/dev/sr0 /dev/sr0 scsiDev/cdrom\n",
             Entries());
   // Both devices were found at start-up, not through an add event, so this shows that the
   // start-up scan also remembers the identifiers needed for removal.
   remove("/hal/cd1");
   remove("/hal/fd1");
   EXPECT_EQ("/dev/sda /dev/sda scsiDev/disk\n"
             "/dev/sr0 /dev/sr0 scsiDev/cdrom\n",
             Entries());
   Stop();
   // As in the test above, a removal that arrives after Stop must simply return.
   remove("/hal/cd2");
}

} // namespace
