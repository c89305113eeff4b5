/* vmDeviceStorage_test.cpp --
 *    The storage devices on a managed machine: what CD-ROM drives, hard
 *    disks, floppy drives and generic SCSI devices read from their nodes,
 *    what they write into a configuration change and read back, the
 *    backing that is not in use kept in memory, and the fatal stops.
 */
#include "cui/vmDeviceFloppy.h"
#include "cui/vmDeviceSCSICtlr.h"
#include "vmStorageBed.h"

namespace {

using namespace cui::vmdevice;

class StorageTest : public StorageBed {
protected:
   void SetUp() override {
      StorageBed::SetUp();
      LoadControllers();
   }
};

/* Several nodes' texts through ctx, joined with "|": "-" for a node
 * without a value, "x" for one below a branch of a one-of that is not
 * chosen (the database refuses to read it). */
std::string
Texts(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &base,
      const std::vector<std::string> &paths)
{
   std::string s;
   for (const std::string &path : paths) {
      std::string text;
      try {
         text = ctx->IsSet(base + path) ? ctx->Get(base + path).Text() : "-";
      } catch (const vmdb::Error &) {
         text = "x";
      }
      s += (s.empty() ? "" : "|") + text;
   }
   return s;
}


TEST_F(StorageTest, CdromDrivesReadTheirBackingAndWriteOnlyItsNodes)
{
   /* Raw and exclusive both set: raw wins, and the save writes both. */
   CDROM *raw = On<CDROM>(Ide(0), 1);
   EXPECT_TRUE(raw->UsesHostDevice());
   EXPECT_EQ(CDROM::MODE_RAW, raw->GetHostDeviceMode());
   EXPECT_EQ("/dev/hdc", raw->GetHostDevice());
   EXPECT_FALSE(raw->IsClientDevice() || raw->GetAutodetect());
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   const std::string p = "dev/#1/class/ideDev/";
   cmd->Set("dev/#1/class/", Value("ideDev"));
   raw->Save(cmd, p);
   EXPECT_EQ("0|cdrom|device|1|0|/dev/hdc|0|0",
             Texts(cmd, p, {"ctlrIx/", "subclass/", "subclass/cdrom/hostif/",
                            "subclass/cdrom/hostif/device/raw/",
                            "subclass/cdrom/hostif/device/exclusive/",
                            "subclass/cdrom/hostif/device/hostdev/",
                            "subclass/cdrom/hostif/device/clientDevice/",
                            "subclass/cdrom/hostif/device/autodetect/"}));

   /* Every mode, the client drive and auto-detect round-trip. */
   CDROM *client = On<CDROM>(Scsi(0), 0);
   EXPECT_TRUE(client->IsClientDevice() && client->GetAutodetect());
   for (int mode : {CDROM::MODE_PLAIN, CDROM::MODE_RAW, CDROM::MODE_EXCLUSIVE}) {
      client->SetHostDeviceMode(mode);
      cmd->Set("dev/#2/class/", Value("scsiDev"));
      client->Save(cmd, "dev/#2/class/scsiDev/");
      CDROM back(Scsi(0));
      back.Load(cmd, "dev/#2/class/scsiDev/");
      EXPECT_EQ(mode, back.GetHostDeviceMode());
      EXPECT_TRUE(back.UsesHostDevice() && back.IsClientDevice() && back.GetAutodetect());
      EXPECT_EQ("/dev/scd0", back.GetHostDevice());
   }
   EXPECT_EQ("0", Text(cmd, "dev/#2/class/scsiDev/ctlrIx/"));

   /* Switched to an image: the image nodes only, the drive kept in memory. */
   raw->SetUseHostDevice(false);
   raw->SetImagePath("/iso/new.iso");
   cmd->Set("dev/#3/class/", Value("ideDev"));
   raw->Save(cmd, "dev/#3/class/ideDev/");
   EXPECT_EQ("image|/iso/new.iso|x|x|x",
             Texts(cmd, "dev/#3/class/ideDev/subclass/cdrom/hostif/",
                   {"", "image/filePath/", "device/raw/", "device/hostdev/",
                    "device/autodetect/"}));
   EXPECT_EQ("/dev/hdc", raw->GetHostDevice());
   EXPECT_EQ(CDROM::MODE_RAW, raw->GetHostDeviceMode());

   /* An image loaded leaves the drive settings as they were. */
   CDROM *image = On<CDROM>(Ide(1), 0);
   EXPECT_FALSE(image->UsesHostDevice());
   EXPECT_EQ("/iso/tools.iso", image->GetImagePath());
   CDROM kept(Ide(1));
   kept.SetHostDevice("/dev/hdd");
   kept.SetHostDeviceMode(CDROM::MODE_EXCLUSIVE);
   kept.Load(tree_, "dev/#_ideDev1:0/class/ideDev/");
   EXPECT_EQ("/dev/hdd", kept.GetHostDevice());
   EXPECT_EQ(CDROM::MODE_EXCLUSIVE, kept.GetHostDeviceMode());
   EXPECT_FALSE(kept.UsesHostDevice());
   /* Its controller's index, whatever node it came from. */
   kept.Save(cmd, "dev/#3/class/ideDev/");
   EXPECT_EQ("1", Text(cmd, "dev/#3/class/ideDev/ctlrIx/"));
}


TEST_F(StorageTest, HardDisksKeepTheirFileBackingModeAndCaching)
{
   /* From the machine: the file for both backings. */
   HardDisk *undoable = On<HardDisk>(Ide(0), 0);
   EXPECT_EQ("Store.hvdk|0|0|1", undoable->GetFilePath() + "|" +
                                    std::to_string(undoable->UsesHostDevice()) + "|" +
                                    std::to_string(undoable->IsFlat()) + "|" +
                                    std::to_string(undoable->GetMode()));
   HardDisk *host = On<HardDisk>(Ide(1), 1);
   EXPECT_TRUE(host->UsesHostDevice());
   EXPECT_EQ("Raw.hvdk", host->GetFilePath());
   HardDisk *flat = On<HardDisk>(Scsi(0), 1);
   EXPECT_TRUE(flat->IsFlat());
   EXPECT_FALSE(flat->IsWriteCaching());
   EXPECT_EQ(HardDisk::MODE_INDEPENDENT_NONPERSISTENT, flat->GetMode());

   vmdb::RefPtr<vmdb::Context> cmd = Command();
   const std::string p = "dev/#1/class/ideDev/";
   const std::string s = p + "subclass/disk/";
   cmd->Set("dev/#1/class/", Value("ideDev"));
   host->Save(cmd, p);
   EXPECT_EQ("1|disk|Raw.hvdk|device|x|x|x|persistent|0",
             Texts(cmd, p, {"ctlrIx/", "subclass/", "subclass/disk/file/", "subclass/disk/hostif/",
                            "subclass/disk/hostif/file/flat/", "subclass/disk/hostif/file/mono/",
                            "subclass/disk/hostif/file/size/", "subclass/disk/mode/",
                            "subclass/disk/writethru/"}));

   /* mono/ and writethru/ hold negations; a size above 32 bits. */
   cmd->Set(s + "hostif/", Value("file"));
   cmd->Set(s + "hostif/file/mono/", Value(true));
   cmd->Set(s + "hostif/file/flat/", Value(false));
   cmd->Set(s + "hostif/file/size/", Value(int64(0x123456789LL)));
   cmd->Set(s + "writethru/", Value(true));
   HardDisk disk(Ide(0));
   disk.Load(cmd, p);
   EXPECT_FALSE(disk.UsesHostDevice() || disk.IsSplit() || disk.IsWriteCaching());
   EXPECT_EQ(int64(0x123456789LL), disk.GetSize());
   EXPECT_EQ("Raw.hvdk", disk.GetFilePath());
   disk.SetSize(int64(0x223456789LL));
   disk.SetWriteCaching(true);
   disk.Save(cmd, p);
   EXPECT_EQ("0|file|0|1|9181685641|0",
             Texts(cmd, p, {"ctlrIx/", "subclass/disk/hostif/", "subclass/disk/hostif/file/flat/",
                            "subclass/disk/hostif/file/mono/", "subclass/disk/hostif/file/size/",
                            "subclass/disk/writethru/"}));
   HardDisk back(Ide(0));
   back.Load(cmd, p);
   EXPECT_EQ(int64(0x223456789LL), back.GetSize());
   EXPECT_TRUE(back.IsWriteCaching());

   /* The six modes. */
   const char *const modes[] = {"persistent",    "undoable",
                                "nonpersistent", "append",
                                "independent-persistent", "independent-nonpersistent"};
   for (int mode = 0; mode < 6; mode++) {
      disk.SetMode(mode);
      disk.Save(cmd, p);
      EXPECT_EQ(modes[mode], Text(cmd, s + "mode/"));
      HardDisk again(Ide(0));
      again.Load(cmd, p);
      EXPECT_EQ(mode, again.GetMode()) << modes[mode];
   }

   /* A backing it does not know (an unset one-of) leaves the backing
    * alone: a new disk stays file-backed and saves "file". */
   cmd->Set("dev/#2/class/", Value("ideDev"));
   cmd->Set("dev/#2/class/ideDev/subclass/", Value("disk"));
   cmd->Set("dev/#2/class/ideDev/subclass/disk/file/", Value("New.hvdk"));
   HardDisk fresh(Ide(0));
   fresh.SetSize(7);
   fresh.Load(cmd, "dev/#2/class/ideDev/");
   EXPECT_FALSE(fresh.UsesHostDevice());
   EXPECT_EQ(7, fresh.GetSize());
   EXPECT_EQ("New.hvdk", fresh.GetFilePath());
   fresh.Save(cmd, "dev/#2/class/ideDev/");
   EXPECT_EQ("file", Text(cmd, "dev/#2/class/ideDev/subclass/disk/hostif/"));
   HardDisk hostKept(Ide(0));
   hostKept.SetUseHostDevice(true);
   cmd->Set("dev/#3/class/", Value("ideDev"));
   cmd->Set("dev/#3/class/ideDev/subclass/", Value("disk"));
   cmd->Set("dev/#3/class/ideDev/subclass/disk/file/", Value(""));
   hostKept.Load(cmd, "dev/#3/class/ideDev/");
   EXPECT_TRUE(hostKept.UsesHostDevice());
}


TEST_F(StorageTest, FloppyDrivesAndGenericDevices)
{
   edit->floppyList.Load(tree_, vm.get());
   std::vector<Floppy *> floppies = edit->floppyList.GetTypedDevices();
   ASSERT_EQ(2u, floppies.size());
   EXPECT_EQ("Floppy 1|floppy0|0|/fd/boot.flp",
             floppies[0]->GetName() + "|" + floppies[0]->GetKey() + "|" +
                std::to_string(floppies[0]->UsesHostDevice()) + "|" + floppies[0]->GetImagePath());
   EXPECT_EQ("Floppy 2|1|/dev/fd1|1",
             floppies[1]->GetName() + "|" + std::to_string(floppies[1]->UsesHostDevice()) + "|" +
                floppies[1]->GetHostDevice() + "|" + std::to_string(floppies[1]->GetAutodetect()));
   EXPECT_EQ(&edit->floppyList, edit->GetDeviceList(7));

   /* An image reads neither the host drive nor auto-detect. */
   Floppy kept(edit.get());
   kept.SetHostDevice("/dev/fd0");
   kept.SetAutodetect(true);
   kept.Load(tree_, "dev/#_floppy0/class/floppy/");
   EXPECT_EQ("0|/fd/boot.flp|/dev/fd0|1",
             std::to_string(kept.UsesHostDevice()) + "|" + kept.GetImagePath() + "|" +
                kept.GetHostDevice() + "|" + std::to_string(kept.GetAutodetect()));

   /* The save writes the backing in use and the node's media. */
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   kept.SetPath("dev/#1/");
   kept.SetStartConnected(false);
   cmd->Set("dev/#1/class/", Value("floppy"));
   kept.Save(cmd, "dev/#1/class/floppy/");
   EXPECT_EQ("removable|0|image|/fd/boot.flp|x|x",
             Texts(cmd, "dev/#1/", {"media/", "media/removable/startConnected/",
                                    "class/floppy/hostif/", "class/floppy/hostif/image/filePath/",
                                    "class/floppy/hostif/device/hostdev/",
                                    "class/floppy/hostif/device/autodetect/"}));
   kept.SetUseHostDevice(true);
   kept.Save(cmd, "dev/#1/class/floppy/");
   Floppy back(edit.get());
   back.Load(cmd, "dev/#1/class/floppy/");
   EXPECT_EQ("1|/dev/fd0|1", std::to_string(back.UsesHostDevice()) + "|" + back.GetHostDevice() +
                                "|" + std::to_string(back.GetAutodetect()));

   /* The generic device: not numbered, its host device round-trips. */
   GenericSCSI *generic = On<GenericSCSI>(Scsi(0), 2);
   EXPECT_EQ("Generic SCSI|4|/dev/sg1|1",
             generic->GetName() + "|" + std::to_string(generic->GetIndex()) + "|" +
                generic->GetHostDevice() + "|" + std::to_string(generic->GetStartConnected()));
   generic->SetHostDevice("/dev/sg2");
   cmd->Set("dev/#2/class/", Value("scsiDev"));
   generic->Save(cmd, "dev/#2/class/scsiDev/");
   EXPECT_EQ("0|passthru|/dev/sg2", Texts(cmd, "dev/#2/class/scsiDev/",
                                          {"ctlrIx/", "subclass/", "subclass/passthru/hostdev/"}));
   GenericSCSI again(Scsi(0));
   again.Load(cmd, "dev/#2/class/scsiDev/");
   EXPECT_EQ("/dev/sg2", again.GetHostDevice());
}


TEST_F(StorageTest, TextsAndModesOutsideTheTablesStop)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   vmdb::RefPtr<vmdb::Context> cmd = Command();
   /* Unset one-ofs read as the empty text. */
   cmd->Set("dev/#1/class/", Value("ideDev"));
   cmd->Set("dev/#1/class/ideDev/subclass/", Value("cdrom"));
   CDROM cdrom(Ide(0));
   EXPECT_DEATH(cdrom.Load(cmd, "dev/#1/class/ideDev/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceCDROM:132");
   cmd->Set("dev/#2/class/", Value("floppy"));
   Floppy floppy(edit.get());
   EXPECT_DEATH(floppy.Load(cmd, "dev/#2/class/floppy/"),
                "NOT_IMPLEMENTED apps/lib/cui/vmDeviceFloppy:121");
   HardDisk disk(Ide(0));
   cmd->Set("dev/#3/class/", Value("ideDev"));
   for (int mode : {6, -1}) {
      disk.SetMode(mode);
      EXPECT_DEATH(disk.Save(cmd, "dev/#3/class/ideDev/"),
                   "NOT_REACHED apps/lib/cui/vmDeviceHardDisk:219");
   }
}

} // namespace
