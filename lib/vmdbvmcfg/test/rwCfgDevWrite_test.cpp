/* rwCfgDevWrite_test.cpp --
 *    Writing device elements back into a configuration file: presence by
 *    class and numbers, implied controllers, device types by version, the
 *    writes that do not count as changes, and the keys left alone.
 */
#include "rwCfgWriteFixture.h"

namespace {

struct DevCase {
   const char *what;
   const char *file;   /* after kBase */
   std::vector<RwCfgWrite::Edit> edits;
   uint32 cfgVersion, hwVersion;
   /* Keys of the file; "@node" is a node of the record instead. */
   std::vector<RwCfgWrite::KeyValue> keys;
   int changed;
};

const char kNic[] = "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"nat\"\n"
                    "ethernet0.devName = \"eth0\"\n";
const char kScsi[] = "scsi0.present = \"TRUE\"\nscsi0.virtualDev = \"lsilogic\"\n"
                     "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"s.hvdk\"\n";
const char kIde[] = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.hvdk\"\n";

TEST_F(RwCfgWrite, Devices)
{
   const DevCase cases[] = {
      {"a removed adapter: only its present key",
       "ethernet1.present = \"TRUE\"\nethernet1.connectionType = \"hostonly\"\n"
       "ethernet1.devName = \"vmnic1\"\n",
       {{"dev/#_nic1/", NULL}}, 8, 4,
       {{"ethernet1.present", "FALSE"}, {"ethernet1.connectionType", "hostonly"},
        {"ethernet1.devName", "vmnic1"}}, 1},
      {"an element under any name",
       "", {{"dev/#_added/class/", "nic"}, {"dev/#_added/class/nic/ix/", "2"},
            {"dev/#_added/class/nic/hostif/", "hostOnly"}, {"dev/#_added/class/nic/emulation/", "e1000"}},
       8, 4,
       {{"ethernet2.present", "TRUE"}, {"ethernet2.connectionType", "hostonly"},
        {"ethernet2.virtualDev", "e1000"}, {"ethernet2.startConnected", "-"},
        {"@dev/#_added/media/", "removable"}}, 1},
      {"of two matches the present one", kNic,
       {{"dev/#_nic0/present/", "0"}, {"dev/#_z/class/", "nic"}, {"dev/#_z/class/nic/ix/", "0"},
        {"dev/#_z/class/nic/hostif/", "bridged"}},
       8, 4, {{"ethernet0.present", "TRUE"}, {"ethernet0.connectionType", "bridged"}}, 1},
      {"no match present", kNic, {{"dev/#_nic0/present/", "0"}}, 8, 4,
       {{"ethernet0.present", "FALSE"}, {"ethernet0.connectionType", "nat"}}, 1},
      {"device names of other kinds stay", kNic, {{"dev/#_nic0/class/nic/devName/", "eth1"}}, 8, 4,
       {{"ethernet0.devName", "eth0"}}, 0},
      {"vmnic", kNic, {{"dev/#_nic0/class/nic/devName/", "vmnic1"}}, 8, 4,
       {{"ethernet0.devName", "vmnic1"}}, 1},
      {"bond", kNic, {{"dev/#_nic0/class/nic/devName/", "bond0"}}, 8, 4,
       {{"ethernet0.devName", "bond0"}}, 1},
      {"custom network", kNic,
       {{"dev/#_nic0/class/nic/hostif/", "custom"}, {"dev/#_nic0/class/nic/hostif/custom/ketlan/", "ketlan3"}},
       8, 4, {{"ethernet0.connectionType", "custom"}, {"ethernet0.vnet", "ketlan3"}}, 1},
      {"static address", kNic,
       {{"dev/#_nic0/class/nic/addressType/", "static"},
        {"dev/#_nic0/class/nic/address/", "00:50:56:00:00:01"}},
       8, 4, {{"ethernet0.addressType", "static"}, {"ethernet0.address", "00:50:56:00:00:01"},
              {"ethernet0.generatedAddress", "-"}}, 1},
      {"an implied SCSI controller", "scsi0.virtualDev = \"lsilogic\"\n",
       {{"dev/#_d/class/", "scsiDev"}, {"dev/#_d/class/scsiDev/ctlrIx/", "1"},
        {"dev/#_d/class/scsiDev/ix/", "0"}, {"dev/#_d/class/scsiDev/subclass/", "disk"},
        {"dev/#_d/class/scsiDev/subclass/disk/file/", "d.hvdk"},
        {"dev/#_d/class/scsiDev/subclass/disk/hostif/", "file"}},
       8, 4,
       {{"scsi1.present", "TRUE"}, {"scsi1.virtualDev", "lsilogic"}, {"scsi1:0.present", "TRUE"},
        {"scsi1:0.fileName", "d.hvdk"}, {"scsi1:0.deviceType", "-"},
        {"@dev/#_d/media/", "fixed"}}, 1},
      {"an implied controller without a first kind", "",
       {{"dev/#_d/class/", "scsiDev"}, {"dev/#_d/class/scsiDev/ctlrIx/", "2"},
        {"dev/#_d/class/scsiDev/subclass/", "cdrom"},
        {"dev/#_d/class/scsiDev/subclass/cdrom/hostif/", "image"},
        {"dev/#_d/class/scsiDev/subclass/cdrom/hostif/image/filePath/", "c.iso"}},
       8, 4,
       {{"scsi2.present", "TRUE"}, {"scsi2.virtualDev", "-"}, {"scsi2:0.deviceType", "cdrom-image"},
        {"scsi2:0.fileName", "c.iso"}}, 1},
      {"raw-device mapping keeps a persistent mode",
       "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
       "scsi0:0.deviceType = \"scsi-passthru-rdm\"\nscsi0:0.mode = \"undoable\"\n",
       {{"dev/#_scsiDev0:0/class/scsiDev/subclass/disk/mode/", "nonpersistent"}}, 8, 4,
       {{"scsi0:0.mode", "persistent"}, {"scsi0:0.deviceType", "scsi-passthru-rdm"}}, 1},
      {"SCSI disk at version 7", kScsi, {}, 7, 4, {{"scsi0:0.deviceType", "scsi-hardDisk"}}, 1},
      {"IDE disk at version 7", kIde, {}, 7, 4, {{"ide0:0.deviceType", "ata-hardDisk"}}, 1},
      {"flat IDE disk at version 7", kIde,
       {{"dev/#_ideDev0:0/class/ideDev/subclass/disk/hostif/file/flat/", "1"}}, 7, 4,
       {{"ide0:0.deviceType", "plainDisk"}}, 1},
      {"IDE disk at version 8", "ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"plainDisk\"\n", {},
       8, 4, {{"ide0:0.deviceType", "disk"}}, 1},
      {"raw IDE disk", "ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"rawDisk\"\n",
       {{"dev/#_ideDev0:0/class/ideDev/subclass/disk/mode/", "undoable"}}, 7, 4,
       {{"ide0:0.deviceType", "rawDisk"}, {"ide0:0.mode", "undoable"}}, 1},
      {"a disk with no host interface: nothing after its keys",
       "scsi0.present = \"TRUE\"\n",
       {{"dev/#_d/class/", "scsiDev"}, {"dev/#_d/class/scsiDev/ix/", "1"},
        {"dev/#_d/class/scsiDev/subclass/", "disk"},
        {"dev/#_d/class/scsiDev/subclass/disk/file/", "x.hvdk"},
        {"dev/#_d/class/scsiDev/subclass/disk/mode/", "undoable"}},
       8, 4, {{"scsi0:1.present", "TRUE"}, {"scsi0:1.fileName", "x.hvdk"}, {"scsi0:1.mode", "-"},
              {"scsi0:1.deviceType", "-"}}, 1},
      {"CD-ROM auto detect is no change",
       "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"atapi-cdrom\"\n"
       "ide1:0.fileName = \"/dev/hdc\"\nide1:0.autodetect = \"TRUE\"\n",
       {}, 8, 4, {{"ide1:0.fileName", "auto detect"}}, 0},
      {"CD-ROM host device", "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-raw\"\n"
       "ide1:0.fileName = \"/dev/hdc\"\nide1:0.autodetect = \"FALSE\"\n",
       {{"dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/hostdev/", "/dev/hdd"}}, 8, 4,
       {{"ide1:0.fileName", "/dev/hdd"}, {"ide1:0.deviceType", "cdrom-raw"}}, 1},
      {"sb16 autodetect is no change",
       "sound.present = \"TRUE\"\nsound.virtualDev = \"sb16\"\nsound.autodetect = \"TRUE\"\n", {},
       8, 4, {{"sound.deviceNr", "-1"}, {"sound.device", "/dev/dsp"}}, 0},
      {"es1371 autodetect is no change",
       "sound.present = \"TRUE\"\nsound.virtualDev = \"es1371\"\nsound.autodetect = \"TRUE\"\n", {},
       8, 4, {{"sound.fileName", "-1"}}, 0},
      {"sound with no emulation: nothing after its connection keys", "",
       {{"dev/#_a/class/", "audio"}, {"dev/#_a/media/", "removable"},
        {"dev/#_a/media/removable/startConnected/", "0"}}, 8, 4,
       {{"sound.present", "TRUE"}, {"sound.startConnected", "FALSE"}, {"sound.virtualDev", "-"},
        {"sound.autodetect", "-"}}, 1},
      {"floppy image", "",
       {{"dev/#_floppy0/class/floppy/hostif/", "image"},
        {"dev/#_floppy0/class/floppy/hostif/image/filePath/", "f.flp"}}, 8, 4,
       {{"floppy0.fileType", "file"}, {"floppy0.fileName", "f.flp"}}, 1},
      {"floppy 0 removed", "", {{"dev/#_floppy0/", NULL}}, 8, 4,
       {{"floppy0.present", "FALSE"}, {"floppy0.fileName", "/dev/fd0"}}, 1},
      {"hardware version 3 gains usb.present", "", {}, 8, 3, {{"usb.present", "TRUE"}}, 1},
      {"even when false", "", {{"dev/#_usbCtlr/", NULL}}, 8, 3, {{"usb.present", "FALSE"}}, 1},
      {"hardware version 4 does not", "", {}, 8, 4, {{"usb.present", "-"}}, 0},
      {"controller kinds it knows", kScsi,
       {{"dev/#_scsiCtlr0/class/scsiCtlr/virtualDev/", "vmxlsilogic"},
        {"dev/#_scsiCtlr0/class/scsiCtlr/sharedBus/", "virtual"}}, 8, 4,
       {{"scsi0.virtualDev", "vmxlsilogic"}, {"scsi0.sharedBus", "virtual"}}, 1},
      {"and not others", kScsi,
       {{"dev/#_scsiCtlr0/class/scsiCtlr/virtualDev/", "LsiLogic"},
        {"dev/#_scsiCtlr0/class/scsiCtlr/sharedBus/", "all"}}, 8, 4,
       {{"scsi0.virtualDev", "lsilogic"}, {"scsi0.sharedBus", "-"}}, 0},
      {"serial pipe", "serial0.present = \"TRUE\"\nserial0.fileType = \"pipe\"\n",
       {{"dev/#_serial0/class/serial/hostif/pipe/endPoint/", "client"},
        {"dev/#_serial0/class/serial/hostif/pipe/filePath/", "/tmp/p"}}, 8, 4,
       {{"serial0.pipe.endPoint", "client"}, {"serial0.fileName", "/tmp/p"}}, 1},
      {"parallel port defaults", "parallel0.present = \"TRUE\"\nparallel0.fileName = \"/dev/lp0\"\n",
       {}, 8, 4, {{"parallel0.bidirectional", "-"}, {"parallel0.fileType", "-"}}, 0},
      {"mouse types by the first row", "",
       {{"dev/#_mouse/class/mouse/hostType/", "msc"}}, 8, 4, {{"mouse.hostType", "mousesystems"}}, 1},
      {"memory and processors", "",
       {{"dev/#_memory/class/memory/sizeMb/", "32"}, {"dev/#_vcpu/class/vcpu/num/", "2"}}, 8, 4,
       {{"memsize", "-"}, {"numvcpus", "2"}}, 1},
   };
   for (const DevCase &c : cases) {
      SCOPED_TRACE(c.what);
      Load(std::string(kBase) + c.file);
      ASSERT_EQ(0, Vmdb_Unset(ctx, "dev/"));   /* no element left by the case before */
      ASSERT_EQ(0, ReadBack(c.cfgVersion, c.hwVersion));
      Apply(c.edits);
      ASSERT_EQ(0, Write(c.cfgVersion, c.hwVersion));
      for (const KeyValue &k : c.keys) {
         EXPECT_EQ(k.value, k.key[0] == '@' ? Get(k.key + 1) : Key(k.key)) << k.key;
      }
      EXPECT_EQ(c.changed, changed);
   }
}

} // namespace
