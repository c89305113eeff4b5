/* rwCfgDev_test.cpp --
 *    The device readers on small configuration files: which elements a
 *    file gives, their numbering, names, classes, media and host
 *    interfaces.
 */
#include "rwCfgFixture.h"

namespace {

struct Expect {
   const char *node;   /* relative to the record */
   const char *value;
};

struct Case {
   const char *what;
   const char *file;
   uint32 hwVersion;
   const char *elements;   /* of dev/, in path order */
   std::vector<Expect> nodes;
};

TEST_F(RwCfg, DeviceElements)
{
   const Case cases[] = {
      {"one IDE disk", "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.hvdk\"\n", 4,
       "#_floppy0 #_ideDev0:0 #_memory #_mouse #_vcpu",
       {{"dev/#_ideDev0:0/name/", "Hard Disk 1"},
        {"dev/#_ideDev0:0/ix/", "20001"},
        {"dev/#_ideDev0:0/key/", "ide0:0"},
        {"dev/#_ideDev0:0/class/", "ideDev"},
        {"dev/#_ideDev0:0/media/", "fixed"},
        {"dev/#_ideDev0:0/class/ideDev/subclass/", "disk"},
        {"dev/#_ideDev0:0/class/ideDev/subclass/disk/file/", "a.hvdk"},
        {"dev/#_ideDev0:0/class/ideDev/subclass/disk/hostif/", "file"},
        {"dev/#_ideDev0:0/class/ideDev/subclass/disk/hostif/file/flat/", "0"},
        {"dev/#_ideDev0:0/class/ideDev/subclass/disk/mode/", "persistent"},
        {"dev/#_vcpu/ix/", "140001"},
        {"dev/#_vcpu/name/", "Processors"},
        {"dev/#_vcpu/class/vcpu/num/", "1"},
        {"dev/#_memory/class/memory/sizeMb/", "32"},
        {"dev/#_memory/class/memory/allowAutoScaleDown/", "1"},
        {"dev/#_floppy0/name/", "Floppy 1"},
        {"dev/#_floppy0/ix/", "40001"},
        {"dev/#_floppy0/class/floppy/hostif/device/hostdev/", "/dev/fd0"},
        {"dev/#_floppy0/media/removable/startConnected/", "1"},
        {"dev/#_mouse/ix/", "110001"}}},
      {"SCSI disks come first",
       "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\nide0:0.present = \"TRUE\"\n"
       "scsi0:1.present = \"TRUE\"\nscsi0:1.deviceType = \"scsi-passthru\"\n"
       "scsi0:1.fileName = \"/dev/sg1\"\n"
       "scsi0:2.present = \"TRUE\"\nscsi0:2.deviceType = \"scsi-passthru-rdm\"\n",
       4, "#_floppy0 #_ideDev0:0 #_memory #_mouse #_scsiCtlr0 #_scsiDev0:0 #_scsiDev0:1 #_scsiDev0:2 #_vcpu",
       {{"dev/#_scsiDev0:0/name/", "Hard Disk 1"},
        {"dev/#_scsiDev0:0/ix/", "20001"},
        {"dev/#_scsiDev0:2/name/", "Hard Disk 2"},
        {"dev/#_scsiDev0:2/class/scsiDev/subclass/disk/hostif/", "device"},
        {"dev/#_scsiDev0:2/class/scsiDev/subclass/disk/hostif/device/type/", "scsi-passthru-rdm"},
        {"dev/#_ideDev0:0/name/", "Hard Disk 3"},
        {"dev/#_ideDev0:0/ix/", "20003"},
        {"dev/#_scsiDev0:1/name/", "Generic SCSI"},
        {"dev/#_scsiDev0:1/ix/", "100001"},
        {"dev/#_scsiDev0:1/media/", "removable"},
        {"dev/#_scsiDev0:1/class/scsiDev/subclass/", "passthru"},
        {"dev/#_scsiDev0:1/class/scsiDev/subclass/passthru/hostdev/", "/dev/sg1"},
        {"dev/#_scsiCtlr0/ix/", "150001"},
        {"dev/#_scsiCtlr0/name/", "SCSI Controller 0"},
        {"dev/#_scsiCtlr0/class/scsiCtlr/virtualDev/", "buslogic"}}},
      {"CD-ROM drives",
       "ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"cdrom-image\"\nide0:0.fileName = \"x.iso\"\n"
       "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"atapi-cdrom\"\n"
       "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-raw\"\nide1:0.fileName = \"Auto Detect\"\n"
       "ide1:1.present = \"TRUE\"\nide1:1.deviceType = \"weird\"\nide1:1.fileName = \"/dev/hdd\"\n"
       "scsi0.present = \"TRUE\"\nscsi0:3.present = \"TRUE\"\nscsi0:3.deviceType = \"cdrom-raw\"\n",
       4, "#_floppy0 #_ideDev0:0 #_ideDev0:1 #_ideDev1:0 #_ideDev1:1 #_memory #_mouse #_scsiCtlr0 #_scsiDev0:3 #_vcpu",
       {{"dev/#_scsiDev0:3/name/", "CD-ROM 1"},
        {"dev/#_scsiDev0:3/class/scsiDev/subclass/cdrom/hostif/device/autodetect/", "0"},
        {"dev/#_ideDev0:0/name/", "CD-ROM 2"},
        {"dev/#_ideDev0:0/ix/", "30002"},
        {"dev/#_ideDev0:0/media/", "removable"},
        {"dev/#_ideDev0:0/class/ideDev/subclass/cdrom/hostif/", "image"},
        {"dev/#_ideDev0:0/class/ideDev/subclass/cdrom/hostif/image/filePath/", "x.iso"},
        {"dev/#_ideDev0:1/class/ideDev/subclass/cdrom/hostif/", "device"},
        {"dev/#_ideDev0:1/class/ideDev/subclass/cdrom/hostif/device/autodetect/", "1"},
        {"dev/#_ideDev0:1/class/ideDev/subclass/cdrom/hostif/device/raw/", "0"},
        {"dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/autodetect/", "1"},
        {"dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/raw/", "1"},
        {"dev/#_ideDev1:1/class/ideDev/subclass/cdrom/hostif/device/autodetect/", "0"},
        {"dev/#_ideDev1:1/class/ideDev/subclass/cdrom/hostif/device/hostdev/", "/dev/hdd"}}},
      {"network adapters",
       "ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"HOSTONLY\"\n"
       "ethernet0.addressType = \"generated\"\nethernet0.generatedAddress = \"00:0c:29:aa:bb:cc\"\n"
       "ethernet0.address = \"not this\"\n"
       "ethernet2.present = \"TRUE\"\nethernet2.virtualDev = \"e1000\"\n"
       "ethernet2.connectionType = \"custom\"\nethernet2.vnet = \"/dev/ketlan3\"\n"
       "ethernet4.present = \"TRUE\"\n",
       4, "#_floppy0 #_memory #_mouse #_nic0 #_nic2 #_vcpu",
       {{"dev/#_nic0/name/", "Ethernet 1"},
        {"dev/#_nic0/ix/", "50001"},
        {"dev/#_nic0/class/nic/hostif/", "hostOnly"},
        {"dev/#_nic0/class/nic/emulation/", "vlance"},
        {"dev/#_nic0/class/nic/addressType/", "generated"},
        {"dev/#_nic0/class/nic/address/", "00:0c:29:aa:bb:cc"},
        {"dev/#_nic2/name/", "Ethernet 3"},
        {"dev/#_nic2/ix/", "50002"},
        {"dev/#_nic2/class/nic/emulation/", "e1000"},
        {"dev/#_nic2/class/nic/hostif/custom/ketlan/", "/dev/ketlan3"},
        {"dev/#_nic2/class/nic/addressType/", "none"},
        {"dev/#_nic2/class/nic/address/", "-"}}},
      {"USB and sound by hardware version",
       "sound.present = \"TRUE\"\n", 3,
       "#_audio #_floppy0 #_memory #_mouse #_usbCtlr #_vcpu",
       {{"dev/#_usbCtlr/ix/", "60001"},
        {"dev/#_usbCtlr/class/usbCtlr/autoconnectDevices/", "1"},
        {"dev/#_audio/class/audio/emulation/", "es1371"},
        {"dev/#_audio/class/audio/emulation/es1371/hostdev/", "/dev/dsp"}}},
      {"older sound", "sound.present = \"TRUE\"\nfloppy0.present = \"FALSE\"\n", 2,
       "#_audio #_memory #_mouse #_usbCtlr #_vcpu",
       {{"dev/#_audio/class/audio/emulation/", "sb16"},
        {"dev/#_audio/class/audio/emulation/sb16/hostdev/", "/dev/dsp"}}},
      {"es1371 autodetect",
       "sound.present = \"TRUE\"\nsound.virtualDev = \"ES1371\"\nsound.fileName = \"-1\"\n", 4,
       "#_audio #_floppy0 #_memory #_mouse #_vcpu",
       {{"dev/#_audio/class/audio/emulation/es1371/autodetect/", "1"}}},
      /* Every slot of the buses is asked for: equal numbers, two digits,
       * the last one, and a slot past the last that is never read. */
      {"disk slots",
       "scsi1.present = \"TRUE\"\nscsi1:1.present = \"TRUE\"\nscsi3.present = \"TRUE\"\n"
       "scsi3:10.present = \"TRUE\"\nscsi3:15.present = \"TRUE\"\nscsi3:16.present = \"TRUE\"\n"
       "scsi3:1.present = \"FALSE\"\nide1:1.present = \"TRUE\"\nide1:10.present = \"TRUE\"\n",
       4,
       "#_floppy0 #_ideDev1:1 #_memory #_mouse #_scsiCtlr1 #_scsiCtlr3 #_scsiDev1:1 "
       "#_scsiDev3:10 #_scsiDev3:15 #_vcpu",
       {{"dev/#_scsiDev1:1/key/", "scsi1:1"},
        {"dev/#_scsiDev3:10/key/", "scsi3:10"},
        {"dev/#_scsiDev3:15/name/", "Hard Disk 3"},
        {"dev/#_scsiDev3:15/class/scsiDev/ix/", "15"},
        {"dev/#_ideDev1:1/key/", "ide1:1"}}},
      {"ports and limits",
       "serial0.present = \"TRUE\"\nserial0.fileType = \"PIPE\"\nserial0.fileName = \"/tmp/p\"\n"
       "serial4.present = \"TRUE\"\nparallel2.present = \"TRUE\"\nparallel3.present = \"TRUE\"\n"
       "floppy1.present = \"TRUE\"\nfloppy1.fileType = \"file\"\nfloppy1.fileName = \"a.flp\"\n"
       "floppy2.present = \"TRUE\"\nide2:0.present = \"TRUE\"\nscsi4.present = \"TRUE\"\n"
       "mouse.hostType = \"Intellimouse PS/2\"\n",
       4, "#_floppy0 #_floppy1 #_memory #_mouse #_parallel2 #_serial0 #_vcpu",
       {{"dev/#_serial0/name/", "Serial 1"},
        {"dev/#_serial0/ix/", "90001"},
        {"dev/#_serial0/class/serial/hostif/", "pipe"},
        {"dev/#_serial0/class/serial/hostif/pipe/endPoint/", "server"},
        {"dev/#_parallel2/name/", "Parallel 3"},
        {"dev/#_parallel2/ix/", "80001"},
        {"dev/#_parallel2/class/parallel/hostif/device/bidirectional/", "1"},
        {"dev/#_floppy1/ix/", "40002"},
        {"dev/#_floppy1/class/floppy/hostif/", "image"},
        {"dev/#_floppy1/class/floppy/hostif/image/filePath/", "a.flp"},
        {"dev/#_mouse/class/mouse/hostType/", "imps2"}}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(0, Read(c.file, "/vms/a.hvx", 8, c.hwVersion));
      EXPECT_EQ(c.elements, Elements("dev/"));
      for (const Expect &e : c.nodes) {
         EXPECT_EQ(e.value, Get(e.node)) << e.node;
      }
   }
}

TEST_F(RwCfg, DeviceEdgeCases)
{
   /* An unknown mouse type leaves the value read before. */
   ASSERT_EQ(0, Read("mouse.hostType = \"ps2\"\n"));
   ASSERT_EQ(0, Read("mouse.hostType = \"trackball\"\n"));
   EXPECT_EQ("ps2", Get("dev/#_mouse/class/mouse/hostType/"));

   /* Hardware version 4 has a USB controller only when it says so. */
   ASSERT_EQ(0, Read("", "/vms/a.hvx", 8, 4));
   EXPECT_EQ(std::string::npos, Elements("dev/").find("#_usbCtlr"));
   ASSERT_EQ(0, Read("usb.present = \"TRUE\"\n", "/vms/a.hvx", 8, 4));
   EXPECT_EQ("60001", Get("dev/#_usbCtlr/ix/"));
   ASSERT_EQ(0, Read("usb.present = \"FALSE\"\n", "/vms/a.hvx", 8, 3));
   EXPECT_EQ(std::string::npos, Elements("dev/").find("#_usbCtlr"));

   /* A device gone from the file is gone from the record. */
   ASSERT_EQ(0, Read("ide0:0.present = \"TRUE\"\nserial1.present = \"TRUE\"\n"));
   EXPECT_EQ("#_floppy0 #_ideDev0:0 #_memory #_mouse #_serial1 #_vcpu", Elements("dev/"));
   ASSERT_EQ(0, Read("serial1.present = \"TRUE\"\n"));
   EXPECT_EQ("#_floppy0 #_memory #_mouse #_serial1 #_vcpu", Elements("dev/"));

   /* Texts passed on as written are checked by the schema. */
   const char *refused[] = {
      "ethernet0.present = \"TRUE\"\nethernet0.virtualDev = \"E1000\"\n",
      "ethernet0.present = \"TRUE\"\nethernet0.addressType = \"Static\"\n",
      "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\nscsi0:0.deviceType = \"RAWDISK\"\n",
   };
   for (const char *f : refused) {
      VmdbLogMark mark;
      EXPECT_EQ(VMDB_E_TYPEMISMATCH, Read(f)) << f;
      EXPECT_TRUE(mark.Has("VmdbVmCfg_CfgRead failed ret = Type mismatch")) << mark.Text();
   }
}

} // namespace
