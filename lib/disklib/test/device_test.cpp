/* device_test.cpp --
 *    Device facts through a probe with canned answers, partition lists
 *    of sfdisk images, and the same on a real loop device when the test
 *    may make one.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskTestLog.h"
#include "testDeviceProbe.h"

#include "device.h"

namespace {

/* primary 63+1000 (bootable), extended 2048+10000 holding two logicals */
const char kLayout[] =
   "label: dos\\nstart=63, size=1000, type=83, bootable\\n"
   "start=2048, size=10000, type=5\\nstart=2112, size=2000, type=82\\n"
   "start=4200, size=3000, type=7\\n";

/* Puts an MBR entry into the image's sector 0 (signature included). */
void
PutEntry(const std::string &path, int slot, uint8 boot, uint8 type,
         uint32 lba, uint32 count, const uint8 chs[6] = NULL)
{
   // The image is opened for update, which keeps the rest of its content; it must exist already.
   FILE *f = fopen(path.c_str(), "r+b");
   ASSERT_NE(f, nullptr);
   // An entry is 16 bytes: the boot flag, three bytes of CHS start, the type, three bytes of CHS
   // end, then start sector and sector count as little-endian 32-bit numbers. The six bytes of chs
   // are split around the type for this reason; without chs both addresses stay zero.
   uint8 e[16] = {boot, 0, 0, 0, type};
   if (chs != NULL) {
      memcpy(e + 1, chs, 3);
      memcpy(e + 5, chs + 3, 3);
   }
   for (int i = 0; i < 4; i++) {
      e[8 + i] = (uint8)(lba >> (8 * i));
      e[12 + i] = (uint8)(count >> (8 * i));
   }
   // The four entries start at byte 446, so slot 3 covers 494 to 509 and the signature follows
   // directly at 510.
   fseek(f, 446 + 16 * slot, SEEK_SET);
   fwrite(e, 1, sizeof e, f);
   fseek(f, 510, SEEK_SET);
   fwrite("\x55\xAA", 1, 2, f);
   fclose(f);
}

std::string
Describe(const PartitionList *l)
{
   // One line for each partition, as start+size and type name, with a star if it is selected.
   // Comparing the whole text checks the order and the number of partitions too.
   std::string s;
   for (uint32 i = 0; i < l->count; i++) {
      const PartitionInfo &p = l->partitions[i];
      s += std::to_string(p.start) + "+" + std::to_string(p.size) + " " +
           p.typeName + (p.selected ? " *" : "") + "\n";
   }
   return s;
}

// The image is an ordinary file that stands in for a device: the probe gives the answers a kernel
// would give for its path, while the sectors are read from the file itself.
class Device : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      image_ = tmp_ / "disk.img";
      WriteFile(image_, std::string(64 * 1024, '\0'));
   }
   TestDeviceProbe probe_;
   std::string image_;
};


TEST_F(Device, FactsFromTheProbe)
{
   // The end address is head 254, sector 63, cylinder 9. Heads count from 0 and sectors from 1, so
   // this means 255 heads and 63 sectors, or 16065 sectors in a cylinder. It fits the entry made
   // below, which starts at cylinder 1 and covers 9 cylinders.
   const uint8 chs255[6] = {0, 1, 1, 254, 63, 9};    /* 255/63 in the MBR */
   struct Case {
      const char *name;
      void (*setup)(TestDeviceProbe &, const std::string &);
      bool mbr;
      DiskLibError err;
      uint64 capacity;
      DiskGeometry phys, bios;
      bool ide;
      const char *line;
   } cases[] = {
      {"IDE BIOS cylinders capped at 1024",
       [](TestDeviceProbe &p, const std::string &i) {
          // 2000 x 16 x 63 gives 2016000 sectors. The physical geometry keeps the 2000 cylinders,
          // and only the BIOS one is cut to 1024.
          p.Ide(i, 2000, 16, 63).bytes = 2000ULL * 16 * 63 * 512;
       },
       false, DISKLIBERR_SUCCESS, 2000ULL * 16 * 63, {2000, 16, 63},
       {1024, 16, 63}, true,
       "DISKLIB-DEVCRL: IDE disk 2016000 2000/16/63\n"},
      {"SCSI keeps its cylinders",
       [](TestDeviceProbe &p, const std::string &i) {
          p.Scsi(i, 2000, 255, 63).bytes = 2000ULL * 16065 * 512;
       },
       false, DISKLIBERR_SUCCESS, 2000ULL * 16065, {2000, 255, 63},
       {2000, 255, 63}, false,
       "DISKLIB-DEVCRL: Facts for %s: Cap=32130000 Phys C/H/S=2000/255/63 "
       "BIOS C/H/S=2000/255/63 Adap=SCSI\n"},
      {"MBR geometry before the kernel's",
       [](TestDeviceProbe &p, const std::string &i) {
          // The kernel says 100/64/32, but the partition table implies 255 heads and 63 sectors,
          // and that wins. The cylinders then follow from the capacity: 20 x 16065 sectors divided
          // by 16065 gives 20.
          p.Scsi(i, 100, 64, 32).bytes = 20ULL * 16065 * 512;
       },
       true, DISKLIBERR_SUCCESS, 20ULL * 16065, {20, 255, 63}, {20, 255, 63},
       false, NULL},
      {"sector count when the byte size fails",
       [](TestDeviceProbe &p, const std::string &i) {
          FakeDevice &d = p.Scsi(i, 2, 64, 32);
          // 4096 sectors fit the 2/64/32 geometry exactly, so the result shows only whether the
          // second way of asking for the size was used.
          d.bytes = 4096 * 512;
          d.byteSize = false;
       },
       false, DISKLIBERR_SUCCESS, 4096, {2, 64, 32}, {2, 64, 32}, false, NULL},
      {"no capacity",
       [](TestDeviceProbe &p, const std::string &i) {
          FakeDevice &d = p.Scsi(i, 2, 64, 32);
          d.byteSize = d.sectorCount = false;
       },
       false, DISKLIBERR_IOMGR, 0, {}, {}, false,
       "DISKLIB-DEVCRL: Unable to retrieve capacity.\n"},
      {"identity failure",
       [](TestDeviceProbe &p, const std::string &i) {
          p.Ide(i, 100, 16, 63).identity = false;
       },
       false, DISKLIBERR_IOMGR, 0, {}, {}, false,
       "DISKLIB-DEVCRL: Unable to retrieve identity structure.\n"},
      {"identity without heads",
       [](TestDeviceProbe &p, const std::string &i) { p.Ide(i, 100, 0, 63); },
       false, DISKLIBERR_INVALIDDEVICE, 0, {}, {}, false,
       "DISKLIB-DEVCRL: Failed to get valid geometry from IDENTITY 100/0/63\n"},
      {"IDE without kernel geometry",
       [](TestDeviceProbe &p, const std::string &i) {
          p.Ide(i, 100, 16, 63).geometry = false;
       },
       false, DISKLIBERR_IOMGR, 0, {}, {}, false,
       "DISKLIB-DEVCRL: Unable to retrieve geometry.\n"},
      {"SCSI zero geometry",
       [](TestDeviceProbe &p, const std::string &i) { p.Scsi(i, 0, 255, 63); },
       false, DISKLIBERR_INVALIDDEVICE, 0, {}, {}, false,
       "DISKLIB-DEVCRL: Failed to get valid geometry 0/255/63\n"},
      {"SCSI capacity off the geometry is only logged",
       [](TestDeviceProbe &p, const std::string &i) {
          // One sector more than the 2 x 64 x 32 = 4096 of the geometry. The capacity is reported
          // as measured, and the geometry is not adjusted to it.
          p.Scsi(i, 2, 64, 32).bytes = 4097 * 512;
       },
       false, DISKLIBERR_SUCCESS, 4097, {2, 64, 32}, {2, 64, 32}, false,
       "DISKLIB-DEVCRL: Capacity 4097 doesn't match geometry 2/64/32\n"},
      {"LBA IDE disk",
       [](TestDeviceProbe &p, const std::string &i) {
          // The capacity amounts to 20000 cylinders of 1008 sectors, more than the 16383 in the
          // identity data. The physical geometry keeps 16383, the log shows the calculated number
          // in parentheses, and the capacity still covers the whole disk.
          p.Ide(i, 16383, 16, 63).bytes = 20000ULL * 1008 * 512;
       },
       false, DISKLIBERR_SUCCESS, 20000ULL * 1008, {16383, 16, 63},
       {1024, 16, 63}, true,
       "DISKLIB-DEVCRL: LBA IDE disk 20160000 16383(20000)/16/63\n"},
      {"IDE cylinders the capacity disagrees with",
       [](TestDeviceProbe &p, const std::string &i) {
          // The capacity gives 90 cylinders where the device says 100. The difference is logged
          // and the device's number is kept.
          p.Ide(i, 100, 16, 63).bytes = 90ULL * 1008 * 512;
       },
       false, DISKLIBERR_SUCCESS, 90ULL * 1008, {100, 16, 63}, {100, 16, 63},
       true,
       "DISKLIB-DEVCRL: Linux disagrees with cylinder calculation (100 vs 90)\n"
       "DISKLIB-DEVCRL: IDE disk 90720 100/16/63\n"},
      {"regular file",
       [](TestDeviceProbe &p, const std::string &i) { p[i].block = false; },
       false, DISKLIBERR_INVALIDDEVICE, 0, {}, {}, false,
       "DISKLIB-DEVCRL: '%s' does not appear to be a valid device.\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Each case starts from an empty image, or the partition entry of the MBR case would decide
      // the geometry of the SCSI cases after it.
      WriteFile(image_, std::string(64 * 1024, '\0'));
      if (c.mbr) {
         PutEntry(image_, 0, 0, 0x83, 16065, 16065 * 9, chs255);
      }
      c.setup(probe_, image_);
      size_t mark = Mark();
      DeviceFacts f;
      // Filling the struct with a pattern shows fields that were not written. Even on failure the
      // capacity, geometries, IDE flag and tree pointer must come back as zero.
      memset(&f, 0xAB, sizeof f);
      ASSERT_EQ(DeviceGetFacts(image_.c_str(), &f), c.err);
      EXPECT_EQ(f.capacity, c.capacity);
      EXPECT_EQ(f.physical.cylinders, c.phys.cylinders);
      EXPECT_EQ(f.physical.heads, c.phys.heads);
      EXPECT_EQ(f.physical.sectors, c.phys.sectors);
      EXPECT_EQ(f.bios.cylinders, c.bios.cylinders);
      EXPECT_EQ(f.bios.heads, c.bios.heads);
      EXPECT_EQ(f.bios.sectors, c.bios.sectors);
      EXPECT_EQ(f.isIde != 0, c.ide);
      EXPECT_EQ(f.partitionTree, nullptr);
      if (c.line != NULL) {
         char line[512];
         // The expected line serves as a format, so a case can name the image with %s. Lines
         // without it ignore the extra argument; a plain percent sign in a line would have to be
         // doubled.
         snprintf(line, sizeof line, c.line, image_.c_str());
         EXPECT_NE(LogSince(mark).find(line), std::string::npos)
            << LogSince(mark);
      }
   }
}


TEST_F(Device, PartitionListOfAnSfdiskImage)
{
   if (!PartitionImage(image_, 8, kLayout)) {
      GTEST_SKIP() << "sfdisk is not installed";
   }
   /* slot 2: starts at sector 0; slot 3: no sectors */
   PutEntry(image_, 2, 0, 0x83, 0, 40);
   PutEntry(image_, 3, 0, 0x06, 20000, 0);
   probe_.Scsi(image_, 1, 255, 63);
   size_t mark = Mark();
   PartitionList *l = NULL;
   ASSERT_EQ(DiskLib_GetDevicePartitions(image_.c_str(), &l),
             (DiskLibError)DISKLIBERR_SUCCESS);
   // The extended partition is only a container and is left out, as are the two entries put in by
   // hand. No star follows the first partition although it is bootable, so being selected is
   // something other than the boot flag.
   EXPECT_EQ(Describe(l), "63+1000 Linux\n2112+2000 Linux swap\n"
                          "4200+3000 HPFS/NTFS\n");
   EXPECT_STREQ(l->path, image_.c_str());
   EXPECT_STREQ(l->facts.path, image_.c_str());
   // 8 MiB in sectors of 512 bytes.
   EXPECT_EQ(l->facts.capacity, 16384u);
   ASSERT_EQ(l->facts.tableCount, 3u);
   // The extended partition's first sector, 2048, holds the table for the logical partition at
   // 2112. The second logical partition starts at 4200, and its own table is in the sector before
   // it.
   EXPECT_EQ(l->facts.tableSectors[0], 0u);
   EXPECT_EQ(l->facts.tableSectors[1], 2048u);
   EXPECT_EQ(l->facts.tableSectors[2], 4199u);
   ASSERT_NE(l->facts.partitionTree, nullptr);
   // Numbers 1 to 4 belong to the four slots of the main table, so the first logical partition is
   // 5.
   EXPECT_EQ(l->partitions[1].entry->number, 5u);
   std::string log = LogSince(mark);
   EXPECT_NE(log.find("DEVCREAT: Start sector 0 partition encountered. "
                      "Skipping.\n"), std::string::npos);
   EXPECT_NE(log.find("DEVCREAT: Zero size partition encountered. "
                      "Skipping.\n"), std::string::npos);
   EXPECT_NE(log.find("DEVCREAT: PartitionTables : 3\nDEVCREAT: At 0\n"
                      "DEVCREAT: At 2048\nDEVCREAT: At 4199\n"),
             std::string::npos);
   DevicePartitionListFree(l);
   DevicePartitionListFree(NULL);
}


TEST_F(Device, PartitionListRefusals)
{
   if (!PartitionImage(image_, 8, kLayout)) {
      GTEST_SKIP() << "sfdisk is not installed";
   }
   // The partitioned image is kept in memory and written back for each case, so a change made by
   // one case does not reach the next and sfdisk runs just once.
   std::string layout = ReadFile(image_);
   struct Case {
      const char *name;
      void (*change)(const std::string &, TestDeviceProbe &);
      DiskLibError err;
      const char *line;
   } cases[] = {
      {"active flag 0x01",
       [](const std::string &i, TestDeviceProbe &) {
          // Start, size and type are the same as in the layout, so the flag alone causes the
          // refusal. The valid values are 0 and 0x80.
          PutEntry(i, 0, 0x01, 0x83, 63, 1000);
       },
       DISKLIBERR_INVALIDPARTITIONTABLE,
       "DEVCREAT: Bogus partition table detected. Invalid active flag.\n"},
      {"partition past the end",
       [](const std::string &i, TestDeviceProbe &) {
          // The partition would end at sector 17000, but the image has only 16384.
          PutEntry(i, 2, 0, 0x83, 15000, 2000);
       },
       DISKLIBERR_INVALIDPARTITIONTABLE,
       "DEVCREAT: Bogus partition table detected. Invalid start/size.\n"},
      {"no table",
       [](const std::string &i, TestDeviceProbe &) {
          WriteFile(i, std::string(8 << 20, '\0'));
       },
       DISKLIBERR_INVALIDDEVICE,
       "DEVCREAT: Unable to read partitions from device\n"},
      {"regular file",
       [](const std::string &i, TestDeviceProbe &p) { p[i].block = false; },
       DISKLIBERR_INVALIDDEVICE, "DEVCREAT: '%s' does not appear to be a device\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      WriteFile(image_, layout);
      probe_.Scsi(image_, 1, 255, 63);
      c.change(image_, probe_);
      size_t mark = Mark();
      // The pointer starts as something other than NULL, its own address, so the check for NULL
      // below holds only if the call stores it on failure.
      PartitionList *l = (PartitionList *)&l;
      EXPECT_EQ(DiskLib_GetDevicePartitions(image_.c_str(), &l), c.err);
      EXPECT_EQ(l, nullptr);
      char line[512];
      snprintf(line, sizeof line, c.line, image_.c_str());
      EXPECT_NE(LogSince(mark).find(line), std::string::npos) << LogSince(mark);
   }
}


TEST_F(Device, BsdSlicesAreNotListed)
{
   WriteFile(image_, std::string(1 << 20, '\0'));
   // The image has 2048 sectors and one primary partition of 900 sectors from sector 100. The
   // slices inside it are described by a label in the partition's second sector, which is why the
   // label is written at sector 101.
   PutEntry(image_, 0, 0x80, 0xA5, 100, 900);
   std::string img = ReadFile(image_);
   uint8 label[512] = {};
   auto put32 = [&](int at, uint32 v) {
      for (int i = 0; i < 4; i++) {
         label[at + i] = (uint8)(v >> (8 * i));
      }
   };
   put32(0, 0x82564557);
   put32(132, 0x82564557);
   label[138] = 1;
   // The label's one slice has 500 sectors and starts at 200, inside the partition. It has to be
   // valid for the test to mean anything: the list must leave it out because of its kind, which
   // the log line confirms.
   put32(148, 500);
   put32(152, 200);
   label[148 + 12] = 7;
   img.replace(101 * 512, 512, (const char *)label, 512);
   WriteFile(image_, img);
   probe_.Scsi(image_, 1, 64, 32);
   size_t mark = Mark();
   PartitionList *l = NULL;
   ASSERT_EQ(DiskLib_GetDevicePartitions(image_.c_str(), &l),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(Describe(l), "100+900 BSD/386\n");
   EXPECT_NE(LogSince(mark).find("DEVCREAT: Non-BIOS partition type "
                                 "encountered. Skipping.\n"),
             std::string::npos);
   DevicePartitionListFree(l);
}


/* A loop device over an image, detached at the end. */
class LoopDevice {
public:
   // An empty path means that there is no device, be it for lack of root rights or because losetup
   // failed; the test then skips itself. Errors of losetup are hidden, since they only lead to
   // that skip.
   explicit LoopDevice(const std::string &image) {
      if (geteuid() != 0) {
         return;
      }
      std::string cmd = "losetup -f --show '" + image + "' 2>/dev/null";
      FILE *p = popen(cmd.c_str(), "r");
      char buf[128] = "";
      if (p != NULL) {
         if (fgets(buf, sizeof buf, p) == NULL) {
            buf[0] = '\0';
         }
         pclose(p);
      }
      path_ = buf;
      // losetup ends the name with a newline, which has to go before the name can be used as a
      // path.
      while (!path_.empty() && path_.back() == '\n') {
         path_.pop_back();
      }
   }
   ~LoopDevice() {
      // Runs at the end of the test's body, even if an assertion leaves it early, and so before
      // TearDown deals with the image below the device.
      if (!path_.empty()) {
         std::string cmd = "losetup -d '" + path_ + "'";
         if (system(cmd.c_str()) != 0) {
            fprintf(stderr, "cannot detach %s\n", path_.c_str());
         }
      }
   }
   const std::string &path() const { return path_; }

private:
   std::string path_;
};


TEST_F(Device, LoopDeviceAnswersSizeAndTableButNoIdentity)
{
   if (!PartitionImage(image_, 8, kLayout)) {
      GTEST_SKIP() << "sfdisk is not installed";
   }
   LoopDevice loop(image_);
   if (loop.path().empty()) {
      GTEST_SKIP() << "no loop device (needs root)";
   }
   const char *dev = loop.path().c_str();
   EXPECT_TRUE(DeviceIsBlockDevice(dev));
   EXPECT_FALSE(DeviceIsBlockDevice(image_.c_str()));

   /* The host's own probe: a loop device answers neither the SCSI nor
    * the identity query. */
   DeviceFacts f;
   EXPECT_EQ(DeviceGetFacts(dev, &f), (DiskLibError)DISKLIBERR_IOMGR);
   EXPECT_NE(LogText().find("DISKLIB-DEVCRL: Unable to retrieve identity "
                            "structure.\n"), std::string::npos);

   /* With the identity answered, capacity and the table come from the
    * device itself. */
   DiskLibDeviceProbe p = *DiskLib_HostDeviceProbe();
   // The copy of the host's probe keeps its other queries, so only the identity is made up. 16
   // cylinders, 16 heads and 63 sectors make 16128 sectors, and the 16384 of the device also come
   // to 16 whole cylinders, so the two agree.
   p.identity = [](void *, const char *, AIOMgrHandle *, uint16 w[3]) -> Bool {
      w[0] = 16;
      w[1] = 16;
      w[2] = 63;
      return TRUE;
   };
   DiskLib_SetDeviceProbe(&p);
   PartitionList *l = NULL;
   ASSERT_EQ(DiskLib_GetDevicePartitions(dev, &l),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(l->facts.capacity, 16384u);
   EXPECT_TRUE(l->facts.isIde);
   EXPECT_EQ(Describe(l), "63+1000 Linux\n2112+2000 Linux swap\n"
                          "4200+3000 HPFS/NTFS\n");
   DevicePartitionListFree(l);
   // Takes back the local probe, which ceases to exist when the test returns.
   DiskLib_SetDeviceProbe(NULL);
}

} // namespace
