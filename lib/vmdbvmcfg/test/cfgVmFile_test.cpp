/* cfgVmFile_test.cpp --
 *    A virtual machine's configuration file in the database: loading both
 *    records and the versions, files that are not one, saving a change
 *    request from the record or the raw record (the file untouched when
 *    nothing changed, one line for one change; no read at all when the
 *    record and the file are as last loaded or saved), encrypted files,
 *    and deleting a file.
 */
#include <fcntl.h>

#include "cfgFilesFixture.h"
#include "cfgTestRing.h"
#include "vmdbSubtreeImage.h"
#include "vmdbVmCfgUtil.h"

namespace {

/* Every key a save touches is already in the form a save gives it. */
const char kVmFile[] =
   "#!/usr/bin/tarnwick\n"
   "# A small machine.\n"
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "\n"
   "displayName = \"Box\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n"
   "   # an indented comment\n"
   "floppy0.fileName = \"/dev/fd0\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.connectionType = \"nat\"\n"
   "unknown.setting = \"kept as it is\"\n"
   "priority.grabbed = \"idle\"\n"
   "\n";

class CfgVmFile : public CfgFiles {
protected:
   void SetUp() override {
      CfgFiles::SetUp();
      file = dir / "box.hvx";
      ASSERT_EQ(0, VmdbVmCfg_GetVmPath(file.c_str(), "host", root));
   }
   std::string Vm(const std::string &rel) const { return root + rel; }
   int LoadVm(KeySafeUserRing *ring = NULL, char **msg = NULL) {
      return VmdbVmCfg_LoadVm(ctx, root, file.c_str(), NULL, ring, msg);
   }
   /* A configuration change request copied from the record, with edits. */
   int SaveCfgRequest(const Values &edits, KeySafeUserRing *ring = NULL) {
      Request(Vm("vmx/cfgState/"), edits, true);
      return VmdbVmCfg_SaveVm(ctx, root, file.c_str(), TRUE, NULL, ring,
                              Vm("vmx/cfgState/new").c_str(), NULL);
   }

   std::string file;
   char root[VMDB_PATH_BUF_SIZE];
};

TEST_F(CfgVmFile, LoadFillsBothRecordsAndTheVersions)
{
   WriteText(file, kVmFile);
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, "/user/"));
   ASSERT_EQ(0, LoadVm());
   EXPECT_EQ("/user/", Current());
   EXPECT_EQ("Box", Get(Vm("vmx/cfgState/val/name")));
   EXPECT_EQ("256", Get(Vm("vmx/cfgState/val/dev/#_memory/class/memory/sizeMb")));
   EXPECT_EQ("low", Get(Vm("vmx/cfgState/val/priority/grabbed")));
   EXPECT_EQ("kept as it is", Get(Vm("vmx/rawCfgState/val/all/#_unknown.setting/value")));
   EXPECT_EQ("8", Get(Vm("vmx/cfgVersion")));
   EXPECT_EQ("4", Get(Vm("vmx/hwVersion")));

   /* Subtrees relative to the current path, both of them. */
   char other[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VmdbVmCfg_GetVmPath(file.c_str(), "other host", other));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, other));
   uint32 cfgVersion = 0, hwVersion = 0;
   ASSERT_EQ(0, VmdbVmCfg_LoadVmCfg(ctx, file.c_str(), NULL, NULL, "vmx/cfgState/val",
                                    "vmx/rawCfgState/val", &cfgVersion, &hwVersion, NULL));
   EXPECT_EQ(other, Current());
   EXPECT_EQ("Box", Get(std::string(other) + "vmx/cfgState/val/name"));
   EXPECT_EQ("kept as it is",
             Get(std::string(other) + "vmx/rawCfgState/val/all/#_unknown.setting/value"));
}

/* The raw record a load makes, over many commits of its keys, is the one
 * the two readings make from a dictionary of the file kept whole. */
TEST_F(CfgVmFile, RawRecordOfALoadIsTheWholeFile)
{
   std::string text = kVmFile;
   text += "quoted = \"say |22hi|22 |7C #1\"\nempty = \"\"\n";
   for (int i = 0; i < 1500; i++) {
      text += "guestinfo.k" + std::to_string(i) + " = \"v " + std::to_string(i * 7) + "\"\n";
   }
   WriteText(file, text);
   ASSERT_EQ(0, LoadVm());
   EXPECT_EQ("say \"hi\" | #1", Get(Vm("vmx/rawCfgState/val/all/#_quoted/value")));

   char other[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VmdbVmCfg_GetVmPath(file.c_str(), "other host", other));
   std::string otherRaw = std::string(other) + "vmx/rawCfgState/val/";
   Dictionary *dict = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(dict, file.c_str(), DICT_LEVEL_TAG_DEFAULT));
   VmdbVmCfgAccessor acc;
   VmdbVmCfgInitAccessor(&acc, dict);
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, (std::string(other) + "vmx/cfgState/val/").c_str()));
   EXPECT_EQ(0, VmdbVmCfg_CfgRead(ctx, file.c_str(), &acc, 8, 4));
   ASSERT_EQ(0, Vmdb_SetCurrentPath(ctx, otherRaw.c_str()));
   EXPECT_EQ(0, VmdbVmCfg_CfgReadRaw(ctx, &acc));
   EXPECT_FALSE(Dictionary_NotSet(dict, "guestinfo.k1499"));
   Dictionary_Free(dict);

   std::string loaded, read;
   ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, Vm("vmx/rawCfgState/val/").c_str(), &loaded));
   ASSERT_EQ(0, Vmdb_GetSubtreeImage(ctx, otherRaw.c_str(), &read));
   EXPECT_EQ(loaded, read);
   EXPECT_NE(loaded.find("guestinfo.k1499"), std::string::npos);
}

TEST_F(CfgVmFile, VersionsFromTheFile)
{
   static const struct {
      const char *text;
      uint32 cfgVersion, hwVersion;
   } kCases[] = {
      {"config.version = \"6\"\nsnapshot.version = \"2\"\n", 8, 1},
      {"config.version = \"6\"\n", 6, 1},
      {"config.version = \"7\"\nsnapshot.version = \"1\"\nvirtualHW.version = \"3\"\n", 7, 3},
      {"config.version = \"9\"\nsnapshot.version = \"2\"\nvirtualHW.version = \"4\"\n", 9, 4},
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.text);
      WriteText(file, c.text);
      uint32 cfgVersion = 99, hwVersion = 99;
      EXPECT_EQ(0, VmdbVmCfg_LoadVmCfg(ctx, file.c_str(), NULL, NULL, "/vm/#1/vmx/cfgState/val",
                                       NULL, &cfgVersion, &hwVersion, NULL));
      EXPECT_EQ(c.cfgVersion, cfgVersion);
      EXPECT_EQ(c.hwVersion, hwVersion);
   }
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());
   WriteText(file, "config.version = \"6\"\nsnapshot.version = \"2\"\n");
   ASSERT_EQ(0, LoadVm());
   EXPECT_EQ("8", Get(Vm("vmx/cfgVersion")));
   EXPECT_EQ("1", Get(Vm("vmx/hwVersion")));
}

TEST_F(CfgVmFile, FilesThatAreNoMachinesConfiguration)
{
   WriteText(file, "displayName = \"Box\"\n");
   char *msg = NULL;
   uint32 cfgVersion = 99, hwVersion = 99;
   EXPECT_EQ(VMDB_E_VMXCORRUPT,
             VmdbVmCfg_LoadVmCfg(ctx, file.c_str(), NULL, NULL, Vm("vmx/cfgState/val").c_str(),
                                 NULL, &cfgVersion, &hwVersion, &msg));
   ASSERT_NE(nullptr, msg);
   EXPECT_EQ("\"" + file + "\" is not a valid virtual machine configuration file",
             std::string(msg));
   free(msg);
   EXPECT_EQ(0u, cfgVersion);
   EXPECT_EQ(0u, hwVersion);
   EXPECT_EQ("", Get(Vm("vmx/cfgState/val/name")));

   /* A missing file gives the loader's text. */
   msg = NULL;
   std::string missing = dir / "none.hvx";
   EXPECT_EQ(VMDB_E_VMXCORRUPT, VmdbVmCfg_LoadVm(ctx, root, missing.c_str(), NULL, NULL, &msg));
   ASSERT_NE(nullptr, msg);
   EXPECT_NE(std::string::npos, std::string(msg).find(missing)) << msg;
   free(msg);
   EXPECT_FALSE(Msg_HasPending());
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbVmCfg_LoadVm(ctx, root, NULL, NULL, NULL, NULL));
}

TEST_F(CfgVmFile, SaveChangesOnlyWhatChanged)
{
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());
   Age(file);
   long long aged = MTime(file);

   /* Nothing changed: the file is left alone, time stamp and all. */
   EXPECT_EQ(0, SaveCfgRequest({}));
   EXPECT_EQ(kVmFile, VmdbReadFile(file));
   EXPECT_EQ(aged, MTime(file));

   /* One value: its line, and nothing else. */
   EXPECT_EQ(0, SaveCfgRequest({{"dev/#_memory/class/memory/sizeMb", "512"}}));
   std::string want = kVmFile;
   want.replace(want.find("memsize = \"256\""), 15, "memsize = \"512\"");
   EXPECT_EQ(want, VmdbReadFile(file));
   ASSERT_EQ(0, LoadVm());
   EXPECT_EQ("512", Get(Vm("vmx/cfgState/val/dev/#_memory/class/memory/sizeMb")));

   /* A key the file lacks goes at the end; the rest stays as it was. */
   EXPECT_EQ(0, SaveCfgRequest({{"annotation", "notes"}}));
   want += "annotation = \"notes\"\n";
   EXPECT_EQ(want, VmdbReadFile(file));

   /* The raw request writes its entries as they are; a name that would
    * make lines of its own is left out. */
   ASSERT_EQ(0, LoadVm());
   Request(Vm("vmx/rawCfgState/"), {{"all/#_x/key", "extra.key"}, {"all/#_x/value", "7"},
                                    {"all/#_y/key", "evil\nconfig.version"},
                                    {"all/#_y/value", "1"}});
   EXPECT_EQ(0, VmdbVmCfg_SaveVm(ctx, root, file.c_str(), TRUE, NULL, NULL,
                                 Vm("vmx/rawCfgState/new").c_str(), NULL));
   std::string text = VmdbReadFile(file);
   EXPECT_EQ(0u, text.find("#!/usr/bin/tarnwick\n# A small machine.\n")) << text;
   EXPECT_NE(std::string::npos, text.find("\n   # an indented comment\n")) << text;
   EXPECT_NE(std::string::npos, text.find("\nextra.key = \"7\"\n")) << text;
   EXPECT_EQ(std::string::npos, text.find("evil")) << text;
   ASSERT_EQ(0, LoadVm());
   EXPECT_EQ("8", Get(Vm("vmx/cfgVersion")));
   EXPECT_EQ("7", Get(Vm("vmx/rawCfgState/val/all/#_extra.key/value")));
}

TEST_F(CfgVmFile, SavingTheRecordAsLoadedOrSavedReadsNothing)
{
   const std::string memory = "dev/#_memory/class/memory/sizeMb";
   std::string at512 = kVmFile;
   at512.replace(at512.find("memsize = \"256\""), 15, "memsize = \"512\"");
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());

   /* Each step: the request, whether the save had to read the file, and
    * the file afterwards. The record stays as loaded (nobody applies the
    * requests), so only what the last save wrote counts as known. */
   struct Step {
      const char *what;
      Values edits;
      bool reads;
      std::string text;
   } steps[] = {
      {"as loaded", {}, false, kVmFile},
      {"a change", {{memory, "512"}}, true, at512},
      {"the change again", {{memory, "512"}}, false, at512},
      {"the loaded record over the change", {}, true, kVmFile},
      {"as saved last", {}, false, kVmFile},
   };
   for (const Step &s : steps) {
      unsigned before = VmdbVmCfgVmFileReadsForTest();
      EXPECT_EQ(0, SaveCfgRequest(s.edits)) << s.what;
      EXPECT_EQ(s.reads, VmdbVmCfgVmFileReadsForTest() != before) << s.what;
      EXPECT_EQ(s.text, VmdbReadFile(file)) << s.what;
   }

   /* Other versions are another record. */
   unsigned before = VmdbVmCfgVmFileReadsForTest();
   EXPECT_EQ(0, VmdbVmCfg_SaveVmCfg(ctx, file.c_str(), TRUE, NULL, NULL,
                                    Vm("vmx/cfgState/val").c_str(), NULL, 8, 3, NULL));
   EXPECT_NE(before, VmdbVmCfgVmFileReadsForTest());

   /* A change still pending in the caller's transaction is saved. */
   ASSERT_EQ(0, SaveCfgRequest({}));
   std::string val = Request(Vm("vmx/cfgState/"), {}, true);
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx));
   ASSERT_EQ(0, Vmdb_Set(ctx, (val + memory).c_str(), "512"));
   EXPECT_EQ(0, VmdbVmCfg_SaveVm(ctx, root, file.c_str(), TRUE, NULL, NULL,
                                 Vm("vmx/cfgState/new").c_str(), NULL));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
   std::string text = VmdbReadFile(file);
   EXPECT_NE(std::string::npos, text.find("\nmemsize = \"512\"\n")) << text;
}

/* The file edited outside after the load: the save reads it and puts the
 * record over the edit, as any save does. */
struct OutsideEdit {
   const char *name;
   const char *memsize;   /* the edited line's value */
   bool newInode;         /* written beside and renamed over */
   bool keepTime;         /* the modification time put back as it was */
};

class CfgVmFileEdited : public CfgVmFile, public ::testing::WithParamInterface<OutsideEdit> {};

TEST_P(CfgVmFileEdited, SaveAfterAnOutsideEditPutsTheRecordBack)
{
   const OutsideEdit &e = GetParam();
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());
   struct stat loaded;
   ASSERT_EQ(0, stat(file.c_str(), &loaded));

   std::string edited = kVmFile;
   edited.replace(edited.find("memsize = \"256\""), 15,
                  std::string("memsize = \"") + e.memsize + "\"");
   std::string target = e.newInode ? file + ".new" : file;
   WriteText(target, edited);
   if (e.newInode) {
      ASSERT_EQ(0, rename(target.c_str(), file.c_str()));
   }
   if (e.keepTime) {
      struct timespec times[2] = {loaded.st_atim, loaded.st_mtim};
      ASSERT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
   } else {
      Age(file);
   }

   unsigned before = VmdbVmCfgVmFileReadsForTest();
   EXPECT_EQ(0, SaveCfgRequest({}));
   EXPECT_NE(before, VmdbVmCfgVmFileReadsForTest());
   EXPECT_EQ(kVmFile, VmdbReadFile(file));
}

INSTANTIATE_TEST_SUITE_P(
   Edits, CfgVmFileEdited,
   ::testing::Values(OutsideEdit{"SameSizeNewTime", "384", false, false},
                     OutsideEdit{"SameSizeSameTime", "384", false, true},
                     OutsideEdit{"Longer", "1024", false, false},
                     OutsideEdit{"ReplacedSameSizeSameTime", "384", true, true}),
   [](const ::testing::TestParamInfo<OutsideEdit> &info) { return info.param.name; });

TEST_F(CfgVmFile, NewFileFromARecord)
{
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());
   std::string copy = dir / "copy.hvx";
   EXPECT_EQ(VMDB_E_FILENOTFOUND,
             VmdbVmCfg_SaveVmCfg(ctx, copy.c_str(), TRUE, NULL, NULL,
                                 Vm("vmx/cfgState/val").c_str(), NULL, 8, 4, NULL));
   EXPECT_FALSE(Exists(copy));
   EXPECT_EQ(0, VmdbVmCfg_SaveVmCfg(ctx, copy.c_str(), FALSE, NULL, NULL,
                                    Vm("vmx/cfgState/val").c_str(), NULL, 8, 4, NULL));
   std::string text = VmdbReadFile(copy);
   EXPECT_NE(std::string::npos, text.find("config.version = \"8\"\n")) << text;
   EXPECT_NE(std::string::npos, text.find("virtualHW.version = \"4\"\n")) << text;
   EXPECT_NE(std::string::npos, text.find("memsize = \"256\"\n")) << text;
   /* It is a machine's file again, with the same record. */
   char other[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VmdbVmCfg_GetVmPath(copy.c_str(), "host", other));
   ASSERT_EQ(0, VmdbVmCfg_LoadVm(ctx, other, copy.c_str(), NULL, NULL, NULL));
   EXPECT_EQ("256", Get(std::string(other) + "vmx/cfgState/val/dev/#_memory/class/memory/sizeMb"));
   EXPECT_EQ("Box", Get(std::string(other) + "vmx/cfgState/val/name"));
}

TEST_F(CfgVmFile, EncryptedFileNeedsItsKeysAndStaysEncrypted)
{
   CfgTestRing sealer;
   KeySafeUserRing *ring = sealer.ring;
   WriteText(file, kVmFile);
   Dictionary *enc = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Load(enc, file.c_str(), DICT_LEVEL_TAG_DEFAULT));
   sealer.Seal(enc, file);
   std::string sealed = VmdbReadFile(file);
   ASSERT_EQ(std::string::npos, sealed.find("memsize"));

   EXPECT_EQ(VMDB_E_NOKEY, LoadVm());
   ASSERT_EQ(0, LoadVm(ring));
   EXPECT_EQ("256", Get(Vm("vmx/cfgState/val/dev/#_memory/class/memory/sizeMb")));
   EXPECT_EQ(VMDB_E_NOKEY, SaveCfgRequest({{"dev/#_memory/class/memory/sizeMb", "512"}}));
   EXPECT_EQ(sealed, VmdbReadFile(file));
   EXPECT_EQ(0, SaveCfgRequest({{"dev/#_memory/class/memory/sizeMb", "512"}}, ring));
   std::string text = VmdbReadFile(file);
   EXPECT_EQ(std::string::npos, text.find("memsize")) << text;
   EXPECT_NE(std::string::npos, text.find("encryption.keySafe")) << text;
   ASSERT_EQ(0, LoadVm(ring));
   EXPECT_EQ("512", Get(Vm("vmx/cfgState/val/dev/#_memory/class/memory/sizeMb")));
}

TEST_F(CfgVmFile, DeleteRemovesTheFileAndItsSubtree)
{
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());
   EXPECT_EQ(0, VmdbVmCfg_DeleteFileAndUnset(ctx, file.c_str(), root));
   EXPECT_FALSE(Exists(file));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx, root));

   /* Held by another process: both stay. */
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());
   {
      LockHolder holder(file);
      EXPECT_EQ(VMDB_E_FAIL, VmdbVmCfg_DeleteFileAndUnset(ctx, file.c_str(), root));
   }
   EXPECT_EQ(kVmFile, VmdbReadFile(file));
   EXPECT_EQ("Box", Get(Vm("vmx/cfgState/val/name")));

   /* What cannot be removed stays with its subtree, and the lock is
    * given back. */
   std::string busy = dir / "busy.hvx";
   ASSERT_EQ(0, mkdir(busy.c_str(), 0700));
   WriteText(busy + "/inside", "x");
   EXPECT_EQ(VMDB_E_FAIL, VmdbVmCfg_DeleteFileAndUnset(ctx, busy.c_str(), root));
   EXPECT_TRUE(Exists(busy + "/inside"));
   EXPECT_EQ("Box", Get(Vm("vmx/cfgState/val/name")));
   LockHolder relocked(busy);

   EXPECT_EQ(0, VmdbVmCfg_DeleteFile(ctx, file.c_str()));
   EXPECT_FALSE(Exists(file));
   EXPECT_EQ("Box", Get(Vm("vmx/cfgState/val/name")));
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbVmCfg_DeleteFile(ctx, NULL));
   EXPECT_EQ(VMDB_E_INVALIDARG, VmdbVmCfg_DeleteKind(ctx, VMDBVMCFG_VM));
   EXPECT_DEATH(VmdbVmCfg_DeleteKind(ctx, VMDBVMCFG_PREFS), "NOT_IMPLEMENTED");
}

/*
 * A load reads without the defaults a getter would record and commits
 * its raw record straight into the tuples: on awkward files it leaves
 * what the plain reading (an accessor that records defaults, the raw
 * record as pending operations of one transaction) leaves, on a first
 * load, a reload, and a reload of an edited file.
 */
struct TrickyFile {
   const char *name;
   std::string text;
};

void
PrintTo(const TrickyFile &f, std::ostream *os)
{
   *os << f.name;
}

class CfgVmFileTricky : public CfgVmFile, public ::testing::WithParamInterface<TrickyFile> {
protected:
   /* The plain reading of file into the records below base; false when
    * the file does not load. */
   bool PlainRead(const std::string &base) {
      Dictionary *dict = Dictionary_Create();
      bool loaded = Dictionary_Load(dict, file.c_str(), DICT_LEVEL_TAG_DEFAULT) != FALSE;
      Msg_Reset(FALSE);
      if (loaded) {
         VmdbVmCfgAccessor acc;
         VmdbVmCfgInitAccessor(&acc, dict);
         int32 cfgV = acc.getInt(dict, 1, "config.version");
         int32 hwV = acc.getInt(dict, 1, "virtualHW.version");
         EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, (base + "vmx/cfgState/val/").c_str()));
         EXPECT_EQ(0, VmdbVmCfg_CfgRead(ctx, file.c_str(), &acc, (uint32)cfgV, (uint32)hwV));
         EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, (base + "vmx/rawCfgState/val/").c_str()));
         EXPECT_EQ(0, Vmdb_BeginTransaction(ctx));
         EXPECT_EQ(0, VmdbVmCfg_CfgReadRaw(ctx, &acc));
         EXPECT_EQ(0, Vmdb_EndTransaction(ctx, TRUE));
         EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx, "/"));
      }
      Dictionary_Free(dict);
      return loaded;
   }
   std::string Image(const std::string &subtree) {
      std::string image;
      EXPECT_EQ(0, Vmdb_GetSubtreeImage(ctx, subtree.c_str(), &image));
      return image;
   }
};

TEST_P(CfgVmFileTricky, LoadLeavesWhatThePlainReadingLeaves)
{
   char other[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VmdbVmCfg_GetVmPath(file.c_str(), "other host", other));
   const std::string edited = std::string(kVmFile) + "annotation = \"edited\"\n";
   WriteText(file, kVmFile);
   ASSERT_EQ(0, LoadVm());
   ASSERT_TRUE(PlainRead(other));
   int pass = 0;
   for (const std::string &text : {GetParam().text, GetParam().text, edited}) {
      SCOPED_TRACE(pass++);
      WriteText(file, text);
      char *msg = NULL;
      int loaded = LoadVm(NULL, &msg);
      free(msg);
      /* A file that does not load changes neither. */
      EXPECT_EQ(loaded == 0, PlainRead(other)) << loaded;
      for (const char *sub : {"vmx/cfgState/val/", "vmx/rawCfgState/val/"}) {
         std::string image = Image(Vm(sub));
         EXPECT_FALSE(image.empty());
         EXPECT_EQ(image, Image(std::string(other) + sub)) << sub;
      }
   }
}

std::string
Devices()
{
   std::string t;
   for (int c = 0; c < 2; c++) {
      for (int u = 0; u < 2; u++) {
         std::string p = "ide" + std::to_string(c) + ":" + std::to_string(u);
         t += p + ".present = \"TRUE\"\n";
      }
   }
   return t + "ide0:1.deviceType = \"cdrom-image\"\nide1:0.deviceType = \"atapi-cdrom\"\n"
              "scsi0.present = \"TRUE\"\nscsi0:3.present = \"TRUE\"\n"
              "scsi0:3.deviceType = \"scsi-passthru\"\nserial0.present = \"TRUE\"\n"
              "serial0.fileType = \"pipe\"\nparallel0.present = \"TRUE\"\n"
              "sound.present = \"TRUE\"\nusb.present = \"TRUE\"\n"
              "ethernet1.present = \"TRUE\"\nethernet1.addressType = \"static\"\n"
              "sharedFolder.maxNum = \"3\"\nsharedFolder1.present = \"TRUE\"\n";
}

INSTANTIATE_TEST_SUITE_P(
   Files, CfgVmFileTricky,
   ::testing::Values(
      TrickyFile{"Devices", std::string(kVmFile) + Devices()},
      /* Names that start others, in the raw record and in the key tables. */
      TrickyFile{"Prefixes", std::string(kVmFile) + Devices() +
                                "ide0:0.fileNameX = \"x\"\nide0:0.file = \"y\"\n"
                                "memsize.extra = \"1\"\nmem = \"2\"\nethernet0.presentX = \"3\"\n"
                                "a.b = \"4\"\na = \"5\"\na.b.c = \"6\"\nab = \"7\"\na-b = \"8\"\n"},
      TrickyFile{"Escapes", std::string(kVmFile) +
                               "annotation = \"line|0Aline |22q|22 |7C #x\"\n"
                               "ide0:0.fileName = \"a |22b|22.hvdk\"\nodd|23name = \"v\"\n"
                               "slash/name = \"skipped\"\n"},
      /* Keys the mapping reads but the file lacks: every default. */
      TrickyFile{"MissingKeys", "config.version = \"8\"\nvirtualHW.version = \"4\"\n"},
      TrickyFile{"BadValues", std::string(kVmFile) + Devices() +
                                 "memsize = \"lots\"\nnumvcpus = \"0x10\"\n"
                                 "ide0:1.present = \"maybe\"\nsharedFolder.maxNum = \"-3\"\n"
                                 "ethernet0.features = \"zz\"\nautostart = \"sometimes\"\n"
                                 "floppy0.present = \"\"\nMemTrimRate = \"\"\n"},
      /* The same name twice, also in another case: no load at all. */
      TrickyFile{"DuplicateKeys", std::string(kVmFile) + "MemSize = \"64\"\n"},
      TrickyFile{"DuplicateUnknownKeys",
                 std::string(kVmFile) + "unknown.setting = \"again\"\n"}),
   [](const ::testing::TestParamInfo<TrickyFile> &info) { return std::string(info.param.name); });

} // namespace
