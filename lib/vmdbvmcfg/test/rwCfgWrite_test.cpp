/* rwCfgWrite_test.cpp --
 *    Writing a VM's record back into its configuration file: the round
 *    trip of a file in normal form, the groups that are not devices, the
 *    raw record and the device lookup.
 */
#include "rwCfgWriteFixture.h"

#include "../rwCfgInt.h"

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

// One dictionary and one record serve all three rounds, so the edits add up: the text wanted in
// the last round still holds the memory size set in the second. Comparing the whole saved text
// also covers what a lookup by key would miss, such as comments, blank lines, the order of lines
// and the spelling of keys. Ide1:0.Present with its lower-case true has to come back untouched, so
// a difference in case there does not count as a change.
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
   // 15 is the length of the old line without its newline: 7 for the key, 3 for the equals sign
   // and its blanks, 5 for the quoted number. The wanted line keeps the upper-case key, since an
   // update replaces the value and leaves the spelling found in the file.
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

// Reading turns a file's words into those of the record, and writing puts the record's form back.
// Each row names one key that differs afterwards, because it was missing or because it was spelt
// otherwise: autostart = "true" is read as poweron, so poweron is what gets written.
TEST_F(RwCfgWrite, FirstWriteNormalises)
{
   const struct {
      std::string file;
      const char *key, *want;   /* want NULL: the file's own path */
   } cases[] = {
      {"floppy0.fileName = \"/dev/fd0\"\n", "displayName", NULL},
      {"displayName = \"Box\"\n", "floppy0.fileName", "/dev/fd0"},
      {std::string(kBase) + "floppy1.present = \"TRUE\"\n", "floppy1.fileName", "/dev/fd1"},
      {std::string(kBase) + "autostart = \"true\"\n", "autostart", "poweron"},
      {std::string(kBase) + "autostart = \"Resume\"\n", "autostart", "poweron"},
      {std::string(kBase) + "guestOS = \"WinXPPro\"\n", "guestOS", "winxppro"},
      /* A controller only its device implies. */
      {std::string(kBase) + "scsi1:3.present = \"TRUE\"\n", "scsi1.present", "TRUE"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      Load(c.file);
      ASSERT_EQ(0, ReadBack());
      ASSERT_EQ(0, Write());
      // With no displayName in the file, the read took the path it was given as the VM's name, and
      // the write stored that name under displayName.
      EXPECT_EQ(c.want != NULL ? c.want : Path(), Key(c.key));
      EXPECT_EQ(1, changed);
      // Key saves and reloads the file through a dictionary of its own, so dict still holds what
      // the first write put there and the same record finds nothing left to alter. Write clears
      // changed before the call, so the 0 is not a leftover.
      ASSERT_EQ(0, Write());
      EXPECT_EQ(0, changed) << "the second write";
   }
}

// Each row starts from a freshly loaded file, edits nodes after the read and then looks at both
// the keys and the change flag. The pairs of rows mark the limits of what counts as a change: a
// trim rate of 30 equals the default and adds no key, while 0 does; the value default keeps the
// key that is there, so priority.grabbed stays high.
TEST_F(RwCfgWrite, GroupsWriteOnlyRealChanges)
{
   const struct {
      const char *what;
      const char *file;   /* after kBase */
      std::vector<Edit> edits;
      uint32 cfgVersion;
      std::vector<KeyValue> keys;
      int changed;
   } cases[] = {
      {"nothing edited", "", {}, 8, {{"displayName", "Box"}}, 0},
      {"low is written idle", "", {{"priority/grabbed/", "low"}}, 8,
       {{"priority.grabbed", "idle"}}, 1},
      {"default leaves the key", "priority.grabbed = \"high\"\n",
       {{"priority/grabbed/", "default"}}, 8, {{"priority.grabbed", "high"}}, 0},
      {"trim rate at its default adds nothing", "", {{"opt/memTrimRate/", "30"}}, 8,
       {{"MemTrimRate", "-"}}, 0},
      {"trim rate 0 is added", "", {{"opt/memTrimRate/", "0"}}, 8, {{"MemTrimRate", "0"}}, 1},
      {"redo log directory from version 8", "", {{"opt/redoLogDir/", "/r"}}, 8,
       {{"workingDir", "/r"}, {"redoLogDir", "-"}}, 1},
      {"redo log directory before 8", "", {{"opt/redoLogDir/", "/r"}}, 7,
       {{"redoLogDir", "/r"}, {"workingDir", "-"}}, 1},
      {"undo points from version 8", "", {{"undopoint/disabled/", "1"}}, 8,
       {{"snapshot.disabled", "TRUE"}, {"undopoint.disableSnapshots", "-"}}, 1},
      {"undo points before 8", "", {{"undopoint/disabled/", "1"}, {"undopoint/action/", "keep"}}, 7,
       {{"undopoint.disableSnapshots", "TRUE"}, {"undopoint.action", "keep"},
        {"snapshot.disabled", "-"}}, 1},
      {"hard is not added", "", {{"powerType/powerOn/", "hard"}}, 8, {{"powerType.powerOn", "-"}}, 0},
      {"soft is added", "", {{"powerType/powerOn/", "soft"}}, 8, {{"powerType.powerOn", "soft"}}, 1},
      {"default power type leaves the key", "powerType.reset = \"soft\"\n",
       {{"powerType/reset/", "default"}}, 8, {{"powerType.reset", "soft"}}, 0},
      {"autostart", "", {{"autostart/", "poweron"}}, 8, {{"autostart", "poweron"}}, 1},
      {"an unset text node writes nothing", "annotation = \"a\"\n", {{"annotation/", NULL}}, 8,
       {{"annotation", "a"}}, 0},
      {"an empty text is written", "annotation = \"a\"\n", {{"annotation/", ""}}, 8,
       {{"annotation", ""}}, 1},
      {"text compares with case", "annotation = \"a\"\n", {{"annotation/", "A"}}, 8,
       {{"annotation", "A"}}, 1},
      {"never written", "", {{"useToe/", "1"}, {"cryptoState/", "x"}, {"opt/kvmDirectKey/", "k"}}, 8,
       {{"net.toe", "-"}, {"cryptoState", "-"}, {"fullScreenSwitch.directKey", "-"}}, 0},
      {"extended file, no default", "", {{"extendedConfigFile/", "b.hvxf"}}, 8,
       {{"extendedConfigFile", "b.hvxf"}}, 1},
      {"tool scripts", "", {{"toolScripts/beforeSuspend/", "1"}}, 8,
       {{"toolScripts.beforeSuspend", "TRUE"}}, 1},
      {"isolation at its default", "", {{"guestIsolation/monitorControlDisable/", "1"}}, 8,
       {{"isolation.monitor.control.disable", "-"}}, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // kBase has to be in the file. Without it the write would add displayName and
      // floppy0.fileName, and changed would be 1 even in the rows that expect 0.
      Load(std::string(kBase) + c.file);
      ASSERT_EQ(0, ReadBack(c.cfgVersion));
      Apply(c.edits);
      // The version must be the one used for the read, as it decides which key belongs to a node:
      // opt/redoLogDir/ goes to workingDir at 8 and to redoLogDir at 7.
      ASSERT_EQ(0, Write(c.cfgVersion));
      for (const KeyValue &k : c.keys) {
         // Key goes through the saved file, so this checks what reached the disk. It does not
         // touch changed, which can therefore still be compared after the loop.
         EXPECT_EQ(k.value, Key(k.key)) << k.key;
      }
      EXPECT_EQ(c.changed, changed);
   }
}

// The check is on the raw text, because the spelling is the point: the node is named
// setGuiOptionsDisable while the key has GUI in capitals. The newlines at both ends of the
// searched text make it match a whole line; the leading one relies on kBase standing before it.
TEST_F(RwCfgWrite, AddedIsolationKeyHasWritingsSpelling)
{
   Load(kBase);
   ASSERT_EQ(0, ReadBack());
   ASSERT_EQ(0, Vmdb_SetBool(ctx, "guestIsolation/setGuiOptionsDisable/", TRUE));
   ASSERT_EQ(0, Write());
   EXPECT_NE(std::string::npos,
             Saved().find("\nisolation.tools.setGUIOptions.disable = \"TRUE\"\n"));
}

// Folder numbers in the file follow the position of the elements, not their names. With #0 gone,
// #1 is written as sharedFolder0 and #2 as sharedFolder1, and maxNum drops from 3 to 2. The old
// sharedFolder2 keys stay in the file, but a read stops below maxNum and so does not see them.
TEST_F(RwCfgWrite, SharedFoldersRenumberedInElementOrder)
{
   std::string file = kBase;
   for (int i = 0; i < 3; i++) {
      file += "sharedFolder" + std::to_string(i) + ".present = \"TRUE\"\n";
      file += "sharedFolder" + std::to_string(i) + ".hostPath = \"/h" + std::to_string(i) + "\"\n";
      file += "sharedFolder" + std::to_string(i) + ".guestName = \"g" + std::to_string(i) + "\"\n";
      file += "sharedFolder" + std::to_string(i) + ".expiration = \"never\"\n";
   }
   file += "sharedFolder.maxNum = \"3\"\n";
   Load(file);
   ASSERT_EQ(0, ReadBack());
   ASSERT_EQ(0, Write());
   // The untouched record must write cleanly first; otherwise the 1 expected below could come from
   // something other than the removed folder.
   ASSERT_EQ(0, changed);
   ASSERT_EQ(0, Vmdb_Unset(ctx, "sharedFolder/#0/"));
   ASSERT_EQ(0, Write());
   EXPECT_EQ(1, changed);
   const KeyValue keys[] = {
      {"sharedFolder0.hostPath", "/h1"}, {"sharedFolder0.guestName", "g1"},
      {"sharedFolder1.hostPath", "/h2"}, {"sharedFolder1.guestName", "g2"},
      {"sharedFolder.maxNum", "2"},
      {"sharedFolder2.hostPath", "/h2"}, {"sharedFolder2.present", "TRUE"},
   };
   for (const KeyValue &k : keys) {
      EXPECT_EQ(k.value, Key(k.key)) << k.key;
   }
}

TEST_F(RwCfgWrite, RawWriteAlwaysReportsAChange)
{
   Load("a = \"1\"\n");
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, kRaw));
   // The raw record is still empty here, yet the call reports a change and keeps the entry already
   // in the dictionary. The current path has to be at the raw record before the call.
   ASSERT_EQ(0, VmdbVmCfg_CfgWriteRaw(ctx, &acc, &changed));
   EXPECT_EQ(1, changed);
   EXPECT_EQ("1", Key("a"));

   // The element is called #_x but its key/ node says b.c. The entry is written under the text of
   // key/, so the element's name does not matter.
   ASSERT_EQ(0, Vmdb_Set(ctx, "all/#_x/key/", "b.c"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "all/#_x/value/", "two"));
   // The raw write is called directly and not through Write, so the flag from the first call has
   // to be cleared by hand.
   changed = 0;
   ASSERT_EQ(0, VmdbVmCfg_CfgWriteRaw(ctx, &acc, &changed));
   EXPECT_EQ(1, changed);
   EXPECT_EQ("two", Key("b.c"));
   EXPECT_EQ("1", Key("a")) << "an entry without an element stays";
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ(kRaw, cur);
}

// The lookup returns 0 with a path relative to the current path, or 1 when no device matches.
// Among devices of the same class and indexes the present one wins over an earlier absent one, so
// nic 1 gives #_b and not #_a.
TEST_F(RwCfgWrite, FindDevice)
{
   const struct {
      const char *elem, *cls;
      int ctlrIx, ix;
      bool present;
   } elems[] = {
      {"#_a", "nic", -1, 1, false}, {"#_b", "nic", -1, 1, true}, {"#_c", "nic", -1, 2, false},
      {"#_d", "nic", -1, 2, false}, {"#_e", "ideDev", 1, 0, true}, {"#_f", "memory", -1, -1, true},
   };
   for (const auto &e : elems) {
      std::string dev = std::string("dev/") + e.elem + "/";
      ASSERT_EQ(0, Vmdb_SetBool(ctx, (dev + "present/").c_str(), e.present));
      ASSERT_EQ(0, Vmdb_Set(ctx, (dev + "class/").c_str(), e.cls));
      std::string cls = dev + "class/" + e.cls + "/";
      // An index of -1 leaves its node unset. The memory row has neither index and is found by
      // asking for -1 and -1.
      if (e.ix >= 0) {
         ASSERT_EQ(0, Vmdb_SetInt(ctx, (cls + "ix/").c_str(), e.ix));
      }
      if (e.ctlrIx >= 0) {
         ASSERT_EQ(0, Vmdb_SetInt(ctx, (cls + "ctlrIx/").c_str(), e.ctlrIx));
      }
   }
   const struct {
      const char *cls;
      int ctlrIx, ix;
      int ret;
      const char *path;
   } cases[] = {
      {"nic", -1, 1, 0, "dev/#_b/"},   /* the present one, after one that is not */
      {"nic", -1, 2, 0, "dev/#_d/"},   /* none present: the last */
      {"nic", -1, 3, 1, ""},
      {"Nic", -1, 1, 1, ""},           /* classes compare exactly */
      {"ideDev", 1, 0, 0, "dev/#_e/"},
      {"ideDev", 0, 0, 1, ""},
      {"memory", -1, -1, 0, "dev/#_f/"},
      {"vcpu", -1, -1, 1, ""},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.cls) + " " + std::to_string(c.ctlrIx) + ":" +
                   std::to_string(c.ix));
      char path[VMDB_PATH_BUF_SIZE] = "";
      EXPECT_EQ(c.ret, VmdbVmCfg_FindDevice(ctx, c.cls, c.ctlrIx, c.ix, path));
      // The path is compared just for a hit; for a miss the return value is all that is checked.
      if (c.ret == 0) {
         EXPECT_STREQ(c.path, path);
      }
   }
   char cur[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(ctx, cur);
   EXPECT_STREQ(kVal, cur);
}

// The spelling comes from the guest table of the version in the record's cfgVersion/ node, matched
// without regard to case. ReadBack and Write both pass their default of 8 here, so the rows for
// version 7 show that the node decides and not the argument.
TEST_F(RwCfgWrite, GuestOSSpelling)
{
   // An entry that does not match sits in the first family, so the search has to go on to family
   // #1 to find winXPPro.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/host2/#h/cfgLimits/gosinfos/#7/families/#0/guests/#0000/rawKey/",
                         "winNT"));
   ASSERT_EQ(0, Vmdb_Set(ctx, "/host2/#h/cfgLimits/gosinfos/#7/families/#1/guests/#0000/rawKey/",
                         "winXPPro"));
   // An upper-case entry for version 8 that must not be used: the rows for 8 still expect
   // winxppro.
   ASSERT_EQ(0, Vmdb_Set(ctx, "/host2/#h/cfgLimits/gosinfos/#8/families/#0/guests/#0000/rawKey/",
                         "WINXPPRO"));
   const struct {
      int32 cfgVersion;
      const char *file, *want;
   } cases[] = {
      {7, "guestOS = \"WINXPPRO\"\n", "winXPPro"},   /* the host's table of version 7 */
      {7, "", "winXPPro"},
      {6, "", "winxppro"},                             /* a version the host does not list */
      {8, "guestOS = \"WinXPPro\"\n", "winxppro"},
      {0, "guestOS = \"WinXPPro\"\n", "winxppro"},    /* 0 counts as 8 */
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(c.cfgVersion) + " " + c.file);
      Load(std::string(kBase) + c.file);
      ASSERT_EQ(0, ReadBack());
      // Both nodes are set after the read, because the read fills guestOS/ from the file and some
      // rows have no such key.
      ASSERT_EQ(0, Vmdb_Set(ctx, "guestOS/", "winxppro"));
      ASSERT_EQ(0, Vmdb_SetInt(ctx, "cfgVersion/", c.cfgVersion));
      ASSERT_EQ(0, Write());
      EXPECT_EQ(c.want, Key("guestOS"));
   }

   /* No host element at all: the text as it is. */
   ASSERT_EQ(0, Vmdb_Unset(ctx, "/host2/#h/"));
   Load(kBase);
   ASSERT_EQ(0, ReadBack());
   ASSERT_EQ(0, Vmdb_Set(ctx, "guestOS/", "winxppro"));
   // Version 7 was respelt above while the table existed, so the unchanged text here is due to the
   // missing host element.
   ASSERT_EQ(0, Vmdb_SetInt(ctx, "cfgVersion/", 7));
   ASSERT_EQ(0, Write());
   EXPECT_EQ("winxppro", Key("guestOS"));
}

TEST_F(RwCfgWrite, FailuresStopTheWrite)
{
   // 5 + 251 gives 256 bytes, one more than the limit. The rows below keep bare pointers into this
   // string, so it has to outlive them.
   const std::string longName = "vmnic" + std::string(251, '0');
   const struct {
      const char *what;
      std::vector<Edit> edits;
      int ret;
   } cases[] = {
      {"a shared folder without expiration", {{"sharedFolder/#0/hostPath/", "/h"}}, -2},
      {"a device name longer than 255 bytes",
       {{"dev/#_nic0/class/nic/devName/", longName.c_str()}}, -23},
      {"a network name longer than 255 bytes",
       {{"dev/#_nic0/class/nic/networkName/", longName.c_str()}}, -23},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Load(std::string(kBase) + "ethernet0.present = \"TRUE\"\n");
      ASSERT_EQ(0, ReadBack());
      Apply(c.edits);
      // The error code comes back to the caller unchanged in kind: -2 for the folder whose
      // expiration/ was never set, -23 for a name that is too long. A failed write must also put
      // the current path back, since later relative paths depend on it.
      EXPECT_EQ(c.ret, Write());
      char cur[VMDB_PATH_BUF_SIZE];
      Vmdb_GetCurrentPath(ctx, cur);
      EXPECT_STREQ(kVal, cur);
   }
}

} // namespace
