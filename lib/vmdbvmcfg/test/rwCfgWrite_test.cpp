/* rwCfgWrite_test.cpp --
 *    Writing a VM's record back into its configuration file: the round
 *    trip of a file in normal form, the groups that are not devices, the
 *    raw record and the device lookup.
 */
#include <fstream>
#include <sstream>

#include "rwCfgFixture.h"

#include "../rwCfgInt.h"

class RwCfgWrite : public RwCfg {
protected:
   std::string Path() const { return dir / "a.hvx"; }
   /* The file of text, loaded as a save loads it. */
   void Load(const std::string &text) {
      std::ofstream(Path(), std::ios::binary) << text;
      FreeDict();
      dict = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Load(dict, Path().c_str(), DICT_LEVEL_TAG_DEFAULT));
      VmdbVmCfgInitAccessor(&acc, dict);
   }
   /* The dictionary written out, as bytes. */
   std::string Saved() {
      EXPECT_TRUE(Dictionary_Write(dict, Path().c_str()));
      std::ifstream in(Path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }
   int ReadBack(uint32 cfgVersion = 8, uint32 hwVersion = 4) {
      return VmdbVmCfg_CfgRead(ctx, Path().c_str(), &acc, cfgVersion, hwVersion);
   }
   int Write(uint32 cfgVersion = 8, uint32 hwVersion = 4) {
      changed = 0;
      return VmdbVmCfg_CfgWrite(ctx, Path().c_str(), &acc, cfgVersion, hwVersion, &changed);
   }
   /* The file's value of a key, "-" when it has none. */
   std::string Key(const char *name) {
      if (acc.notSet(dict, name)) {
         return "-";
      }
      char *v = acc.getString(dict, NULL, name);
      std::string s = v != NULL ? v : "-";
      free(v);
      return s;
   }

   uint8 changed = 0;
   VmdbTempDir dir;
};

namespace {

/* Every key a write touches is already in the form writing gives it. */
const char kNormalFile[] =
   "#!/usr/bin/tarnwick\n"
   "# A machine of every kind of device.\n"
   ".encoding = \"UTF-8\"\n"
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "MEMSIZE = \"256\"\n"
   "numvcpus = \"2\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0.virtualDev = \"lsilogic\"\n"
   "scsi0:0.present = \"TRUE\"\n"
   "scsi0:0.fileName = \"s.hvdk\"\n"
   "scsi0:0.deviceType = \"disk\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n"
   "ide0:0.mode = \"undoable\"\n"
   "Ide1:0.Present = \"true\"\n"
   "ide1:0.deviceType = \"cdrom-image\"\n"
   "ide1:0.fileName = \"x.iso\"\n"
   "   # an indented comment\n"
   "ide1:1.present = \"TRUE\"\n"
   "ide1:1.deviceType = \"atapi-cdrom\"\n"
   "ide1:1.fileName = \"auto detect\"\n"
   "ide1:1.autodetect = \"TRUE\"\n"
   "floppy0.fileName = \"/dev/fd0\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.connectionType = \"nat\"\n"
   "ethernet0.addressType = \"generated\"\n"
   "ethernet0.generatedAddress = \"00:0c:29:aa:bb:cc\"\n"
   "usb.present = \"TRUE\"\n"
   "sound.present = \"TRUE\"\n"
   "sound.virtualDev = \"es1371\"\n"
   "sound.fileName = \"-1\"\n"
   "sound.autodetect = \"TRUE\"\n"
   "serial0.present = \"TRUE\"\n"
   "serial0.fileType = \"pipe\"\n"
   "serial0.fileName = \"/tmp/p\"\n"
   "mouse.hostType = \"mousesystems\"\n"
   "\n"
   "unknown.setting = \"kept as it is\"\n"
   "autostart = \"poweron\"\n"
   "MemTrimRate = \"0\"\n"
   "workingDir = \"/w\"\n"
   "priority.grabbed = \"idle\"\n"
   "snapshot.action = \"keep\"\n"
   "isolation.tools.setGUIOptions.disable = \"TRUE\"\n"
   "sharedFolder0.present = \"TRUE\"\n"
   "sharedFolder0.enabled = \"TRUE\"\n"
   "sharedFolder0.hostPath = \"/home/u\"\n"
   "sharedFolder0.guestName = \"u\"\n"
   "sharedFolder0.expiration = \"never\"\n"
   "sharedFolder.maxNum = \"1\"\n"
   "powerType.powerOff = \"soft\"\n"
   "\n";

TEST_F(RwCfgWrite, NormalFormRoundTripsByteForByte)
{
   Load(kNormalFile);
   ASSERT_EQ(0, ReadBack());
   ASSERT_EQ(0, Write());
   EXPECT_EQ(kNormalFile, Saved());
   EXPECT_EQ(0, changed);

   /* One node changed: exactly its key's line. */
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "dev/#_memory/class/memory/sizeMb/", 512));
   ASSERT_EQ(0, Write());
   std::string want = kNormalFile;
   want.replace(want.find("MEMSIZE = \"256\""), 15, "MEMSIZE = \"512\"");
   EXPECT_EQ(want, Saved());
   EXPECT_EQ(1, changed);

   /* A key the file lacks: one line at the end (after a blank line, which
    * the dictionary adds when the file does not end in one). */
   ASSERT_EQ(0, Vmdb_Set(ctx, "annotation/", "notes"));
   ASSERT_EQ(0, Write());
   want += "annotation = \"notes\"\n";
   EXPECT_EQ(want, Saved());
   EXPECT_EQ(1, changed);
}

} // namespace
