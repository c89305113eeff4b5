/* Cloning a VM, full and linked, from its current state and from a
 * snapshot: the new VM's files and entries, the refusals that come
 * before any file is made, the space check, and the clean-up of a clone
 * that fails or is cancelled. */
#include <sys/stat.h>
#include <unistd.h>

#include "snapshotTestDisks.h"

namespace {

// Runs Snapshot_Clone on a small two-disk VM in one temporary directory and checks what appears in
// another, dst_. TakeSnapshot builds the usual source: a snapshot on the base disks and a current
// state on children with different data, so a clone of the wrong state shows up in its contents.
// Hooks replace the space estimate, the free space query and the disk copy, and read their answers
// from variables the tests set. Refused, failed and cancelled clones are judged by comparing
// directory listings before and after.
const char kBaseCfg[] =
   "config.version = \"8\"\n"
   "displayName = \"web\"\n"
   "uuid.bios = \"56 4d 12 34\"\n"
   "inVMTeam = \"TRUE\"\n"
   "numCloneOf = \"1\"\n"
   "cloneOf0 = \"/vms/base/base.hvx\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:1.present = \"TRUE\"\n";

/* The percents seen; answers FALSE once cancelAt is reached. */
struct Progress {
   std::vector<uint32> seen;
   // Above 100, so a run goes uncancelled unless a test lowers it.
   uint32 cancelAt = 1000;
};

Bool
OnProgress(void *data, uint32 percent)
{
   Progress *p = (Progress *)data;
   // Recorded before the answer is given, so the percent that cancels is in the list too.
   p->seen.push_back(percent);
   return percent < p->cancelAt;
}

// The hooks get no caller data, so their answers are kept in variables here.
uint64 spacePerDisk;
int64 freeSpace;

DiskLibError
SpacePerDisk(DiskHandle *, uint64 *bytes)
{
   *bytes = spacePerDisk;
   return DISKLIBERR_SUCCESS;
}

int64
FreeSpaceAnswer(const char *)
{
   return freeSpace;
}

/* A copy that fails after it made the new disk and filled it: the new
 * disk with the source's adapter, then every sector copied in 64-sector
 * steps with progress, then NOIO. */
DiskLibError
FailingCopy(DiskHandle *source, const DiskLibCreateParam *request,
         Bool (*progress)(void *, uint64, uint64), void *data)
{
   // The request is const, and the adapter type has to be filled in from the source before the
   // create, hence a copy of it.
   DiskLibCreateParam copy = *request;
   DiskLibCreateParam *param = &copy;
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_GetInfo(source, &info);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   uint64 total = info->capacity;
   DiskLib_FreeInfo(info);
   char *adapter = NULL;
   err = DiskLib_DBGet(source, "adapterType", &adapter);
   param->adapterType = DiskLib_AdapterTypeFromName(adapter);
   free(adapter);
   err = DiskLib_Create(param, NULL, NULL);
   if (DISKLIB_FAILED(err)) {
      return err;
   }
   DiskHandle *dst = NULL;
   err = DiskLib_Open(param->fileName, 0, NULL, &dst);
   // 64 sectors of 512 bytes, 32 KiB, the size of one step. The loop moves whole steps only, so it
   // expects a capacity that is a multiple of 64 sectors; the last progress call then reports
   // exactly the total.
   std::vector<uint8> buf(64 * 512);
   for (uint64 s = 0; DISKLIB_SUCCEEDED(err) && s < total; s += 64) {
      err = DiskLib_Read(source, s, 64, buf.data(), NULL, NULL);
      if (DISKLIB_SUCCEEDED(err)) {
         err = DiskLib_Write(dst, s, 64, buf.data(), NULL, NULL);
      }
      if (DISKLIB_SUCCEEDED(err) && !progress(data, s + 64, total)) {
         // The error ends the loop through its condition, so the new disk is still closed below.
         err = DISKLIBERR_CANCELLED;
      }
   }
   if (dst != NULL) {
      DiskLib_Close(dst);
   }
   // A real error or a cancel goes out as it is. NOIO therefore means that the whole disk had been
   // copied, which leaves a complete file for the clone to clean up.
   return DISKLIB_FAILED(err) ? err : (DiskLibError)DISKLIBERR_NOIO;
}

class SnapshotCloneTest : public SnapshotDiskTest {
protected:
   void SetUp() override {
      SnapshotDiskTest::SetUp();
      // 1 MiB per disk against 1 TiB free. The free space answer is in use from here on, but the
      // size per disk counts only in a test that installs SpacePerDisk.
      spacePerDisk = 1 << 20;
      freeSpace = 1LL << 40;
      SnapshotSetFreeSpaceQuery(FreeSpaceAnswer);
      MakeDisk("web.hvdk");
      MakeDisk("data.hvdk");
      WritePattern("web.hvdk", 0, 300, 1);
      WritePattern("data.hvdk", 1000, 40, 2);
      WriteFile(tmp_ / "nvram", "nvram at the snapshot");
   }
   void TearDown() override {
      // NULL takes the replacements out again; they are set outside the fixture and would reach
      // later tests.
      SnapshotSetSpaceForCloneFunc(NULL);
      SnapshotSetFreeSpaceQuery(NULL);
      SnapshotSetDiskCloneFunc(NULL);
      SnapshotDiskTest::TearDown();
   }

   void SourceCfg(const std::string &web, const std::string &data,
                  const std::string &extra = "") {
      // kBaseCfg marks both disks present but names no file for them; the names are added here so
      // that one base serves the snapshot and the current state.
      WriteCfg(std::string(kBaseCfg) + "ide0:0.fileName = \"" + web + "\"\n" +
               "ide0:1.fileName = \"" + data + "\"\n" + extra);
   }

   /* Snapshot 1 of type `type` holding web.hvdk and data.hvdk, the
    * configuration and the NVRAM file; the current state then runs on
    * children that hold other data and another NVRAM file. */
   void TakeSnapshot(int type = 0, const std::string &extra = "",
                     bool withNvram = true) {
      // The order matters: the configuration and NVRAM must be those of the snapshot when they are
      // dumped, and the children are made and written only afterwards, so that the base disks stay
      // as the snapshot saw them. An ASSERT that fails in here ends only this helper, not the test
      // that called it.
      SourceCfg("web.hvdk", "data.hvdk", extra);
      if (!withNvram) {
         unlink((tmp_ / "nvram").c_str());
      }
      SnapshotConfigInfo *info = NULL;
      ASSERT_EQ(SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_NONE, &info).type,
                0u);
      SnapshotConfigData *data = NULL;
      ASSERT_EQ(SnapshotConfigDataGet(info, &data).type, 0u);
      ASSERT_EQ(SnapshotDumpConfigData(NULL, (tmp_ / "vm-Snapshot1.hvsn").c_str(),
                                       data, TRUE).type, 0u);
      SnapshotConfigDataFree(data);
      SnapshotConfigInfoFree(info);
      // The snapshot list is written by hand rather than by taking a snapshot, which lets a test
      // choose the type freely.
      WriteHvsd("snapshot.lastUID = \"1\"\n"
                "snapshot.current = \"1\"\n"
                "snapshot.numSnapshots = \"1\"\n"
                "snapshot0.uid = \"1\"\n"
                "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
                "snapshot0.type = \"" + std::to_string(type) + "\"\n"
                "snapshot0.numDisks = \"2\"\n"
                "snapshot0.disk0.fileName = \"web.hvdk\"\n"
                "snapshot0.disk0.node = \"ide0:0\"\n"
                "snapshot0.disk1.fileName = \"data.hvdk\"\n"
                "snapshot0.disk1.node = \"ide0:1\"\n");
      MakeChild("web.hvdk", "web-000001.hvdk");
      MakeChild("data.hvdk", "data-000001.hvdk");
      WritePattern("web-000001.hvdk", 100, 50, 9);
      WritePattern("data-000001.hvdk", 0, 10, 8);
      SourceCfg("web-000001.hvdk", "data-000001.hvdk", extra);
      // Written even when the snapshot has no NVRAM, so a clone that wrongly took the current file
      // would be noticed.
      WriteFile(tmp_ / "nvram", "nvram now");
      snapshotWeb_ = Content("web.hvdk");
      currentWeb_ = Content("web-000001.hvdk");
      // If the two states read alike, the content checks in the tests could not tell which one was
      // cloned.
      ASSERT_NE(snapshotWeb_, currentWeb_);
   }

   SnapshotError Clone(int32 uid, Bool linked, Progress *progress = NULL) {
      // OnProgress writes through its data pointer, so callers that don't care still need a
      // Progress; this one is shared and keeps the default that cancels nothing.
      static Progress ignored;
      return Snapshot_Clone(Cfg().c_str(), uid, linked, NewCfg().c_str(), "copy",
                            OnProgress, progress == NULL ? &ignored : progress);
   }

   std::string NewCfg() const { return dst_ / "clone.hvx"; }
   std::string NewText() { return ReadFile(NewCfg()); }
   static bool Has(const std::string &text, const std::string &line) {
      return text.find(line) != std::string::npos;
   }

   TempDir dst_;
   std::vector<uint8> snapshotWeb_, currentWeb_;
};

TEST_F(SnapshotCloneTest, RefusalsComeBeforeAnyFile)
{
   TakeSnapshot();
   const std::set<std::string> src = DirNames(tmp_.path());
   // Named strings keep the c_str() pointers in the table valid for the whole test.
   const std::string newCfg = NewCfg();
   const std::string cfgPath = Cfg();
   // The first four rows each spoil one argument: no source, a linked clone of the current state
   // (uid 0), no target and no progress function. Snapshot 7 does not exist, whether linked or
   // full, and the last row names a directory that isn't there.
   const struct {
      const char *cfg, *newPath;
      int32 uid;
      Bool linked, progress;
      uint32 want;
   } cases[] = {
      {NULL, newCfg.c_str(), 1, FALSE, TRUE, SSTERR_INVAL},
      {cfgPath.c_str(), newCfg.c_str(), 0, TRUE, TRUE, SSTERR_INVAL},
      {cfgPath.c_str(), NULL, 1, FALSE, TRUE, SSTERR_INVAL},
      {cfgPath.c_str(), newCfg.c_str(), 1, FALSE, FALSE, SSTERR_INVAL},
      {cfgPath.c_str(), newCfg.c_str(), 7, TRUE, TRUE, SSTERR_NOTFOUND},
      {cfgPath.c_str(), newCfg.c_str(), 7, FALSE, TRUE, SSTERR_NOTFOUND},
      {cfgPath.c_str(), "/nonexistent/dir/clone.hvx", 1, TRUE, TRUE, SSTERR_NOPERM},
   };
   for (const auto &c : cases) {
      Progress p;
      SnapshotError err = Snapshot_Clone(c.cfg, c.uid, c.linked, c.newPath, "x",
                                         c.progress ? OnProgress : NULL, &p);
      EXPECT_EQ(err.type, c.want) << c.uid << " " << c.linked;
      EXPECT_EQ(DirNames(dst_.path()), std::set<std::string>());
      // The source directory is compared as well, so a file left beside the source would fail the
      // row too.
      EXPECT_EQ(DirNames(tmp_.path()), src);
   }

   // A template is cloned from its snapshots only.
   SourceCfg("web-000001.hvdk", "data-000001.hvdk", "templateVM = \"TRUE\"\n");
   EXPECT_EQ(Clone(0, FALSE).type, (uint32)SSTERR_TEMPLATE);
   EXPECT_NE(LogText().find("SNAPSHOT:Snapshot_Clone failed 19\n"), std::string::npos);
   EXPECT_EQ(DirNames(dst_.path()), std::set<std::string>());
}

TEST_F(SnapshotCloneTest, NoExistingTargetFileIsOverwritten)
{
   TakeSnapshot();
   for (const char *name : {"clone.hvx", "clone.nvram", "clone.hvsd", "clone.hvxf"}) {
      SCOPED_TRACE(name);
      // The object file is the clone's to write when the source has one.
      SourceCfg("web-000001.hvdk", "data-000001.hvdk",
                "extendedConfigFile = \"vm.hvxf\"\n");
      WriteFile(dst_ / name, "keep");
      // Full and linked clones must refuse alike, and the second refusal also shows that the first
      // left the file in place.
      for (Bool linked : {FALSE, TRUE}) {
         EXPECT_EQ(Clone(1, linked).type, (uint32)SSTERR_NOPERM);
         EXPECT_EQ(DirNames(dst_.path()), std::set<std::string>{name});
         EXPECT_EQ(ReadFile(dst_ / name), "keep");
      }
      EXPECT_NE(LogText().find("SNAPSHOT:SnapshotClone: won't overwrite existing "
                               "file `" + (dst_ / name) + "'.\n"),
                std::string::npos);
      // The next name has to be the only file in the way, or the listing check would not match.
      unlink((dst_ / name).c_str());
   }
}

/* What a stopped clone under the name left goes when it is plainly the
 * clone's own: a staged name, or a file that is still one with it. A
 * finished file of another making stays, and refuses the clone. */
TEST_F(SnapshotCloneTest, OnlyTheLeftoversOfAStoppedCloneGo)
{
   TakeSnapshot();
   const struct {
      const char *what;
      bool strangersNvram;   /* clone.nvram is another file than the staged one */
      uint32 want;
   } cases[] = {
      {"own leftovers", false, 0},
      {"a stranger's nvram", true, SSTERR_NOPERM},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Staged files carry the configuration's name and "~" before their final name. The last of
      // these four has a leading dot and a random ending as well.
      WriteFile(dst_ / "clone.hvx~clone.nvram", "staged nvram");
      WriteFile(dst_ / "clone.hvx~web-cl1.hvdk", "half a disk");
      WriteFile(dst_ / "clone.hvx~clone.hvx", "half a configuration");
      WriteFile(dst_ / ".clone.hvx~clone.hvxf.Ab12Cd", "a writer's temporary");
      if (c.strangersNvram) {
         WriteFile(dst_ / "clone.nvram", "someone's nvram");
      } else {
         // A hard link gives clone.nvram the same inode as the staged file, which marks it as the
         // stopped clone's own; equal contents alone would not.
         ASSERT_EQ(link((dst_ / "clone.hvx~clone.nvram").c_str(),
                        (dst_ / "clone.nvram").c_str()), 0);
      }
      SnapshotError err = Clone(0, FALSE);
      EXPECT_EQ(err.type, c.want) << LogText();
      std::set<std::string> names = DirNames(dst_.path());
      for (const std::string &n : names) {
         // The search covers the whole name, so the temporary with the leading dot is caught too.
         // This holds for the refused clone as well: it clears the staged names and keeps only the
         // stranger's file.
         EXPECT_EQ(n.find("clone.hvx~"), std::string::npos) << n << " stays";
      }
      if (c.strangersNvram) {
         EXPECT_EQ(names, std::set<std::string>{"clone.nvram"});
         EXPECT_EQ(ReadFile(dst_ / "clone.nvram"), "someone's nvram");
      } else {
         EXPECT_EQ(ReadFile(dst_ / "clone.nvram"), "nvram now");
         EXPECT_EQ(Content(dst_ / "web-cl1.hvdk"), currentWeb_);
      }
      // DiskLib_Unlink removes disks and unlink the plain files; each name gets both, so the next
      // row starts with an empty directory.
      for (const std::string &f : DirNames(dst_.path())) {
         DiskLib_Unlink((dst_ / f).c_str(), NULL);
         unlink((dst_ / f).c_str());
      }
   }
}

/* A disk whose descriptor names its extents is renamed into place,
 * extents and all. */
TEST_F(SnapshotCloneTest, ASplitDiskIsPutInPlaceWithItsExtents)
{
   MakeDisk("split.hvdk", kSectors, DISKLIB_CREATE_2GB_SPARSE);
   WritePattern("split.hvdk", 10, 90, 4);
   SourceCfg("split.hvdk", "data.hvdk");
   ASSERT_EQ(Clone(0, FALSE).type, 0u) << LogText();
   const std::set<std::string> names = DirNames(dst_.path());
   EXPECT_EQ(names.count("split-cl1.hvdk"), 1u);
   // The extent must lose its staged name together with the descriptor. Reading the content below
   // goes through the descriptor, so a stale extent name in it would show there.
   EXPECT_EQ(names.count("split-cl1-s001.hvdk"), 1u);
   for (const std::string &n : names) {
      EXPECT_EQ(n.find('~'), std::string::npos) << n << " stays";
   }
   EXPECT_EQ(Content(dst_ / "split-cl1.hvdk"), Content("split.hvdk"));
   EXPECT_TRUE(Has(NewText(), "ide0:0.fileName = \"split-cl1.hvdk\"")) << NewText();
}

/* A clone of a snapshot of a running VM resumes from the source's
 * checkpoint; deleting the clone keeps it. */
TEST_F(SnapshotCloneTest, DeletingACloneKeepsTheSourcesCheckpoint)
{
   TakeSnapshot(2);
   const std::string checkpoint = ReadFile(tmp_ / "vm-Snapshot1.hvsn");
   // The clone goes into the source's own directory, where deleting it could most easily take a
   // source file along.
   const std::string inSource = tmp_ / "copy.hvx";
   Progress p;
   ASSERT_EQ(Snapshot_Clone(Cfg().c_str(), 1, FALSE, inSource.c_str(), "copy", OnProgress,
                            &p).type, 0u) << LogText();
   EXPECT_TRUE(Has(ReadFile(inSource), "checkpoint.vmState.readOnly = \"TRUE\""));
   char *parent = NULL;
   ASSERT_EQ(Snapshot_DeleteVM(inSource.c_str(), &parent).type, 0u) << LogText();
   free(parent);
   EXPECT_FALSE(File_Exists(inSource.c_str()));
   EXPECT_EQ(ReadFile(tmp_ / "vm-Snapshot1.hvsn"), checkpoint);
   SnapshotTreeInfo *tree = NULL;
   // The source's snapshot list must still load once the clone is gone.
   EXPECT_EQ(Snapshot_GetTree(Cfg().c_str(), &tree).type, 0u);
   Snapshot_FreeTree(tree);
}

TEST_F(SnapshotCloneTest, AFullCloneMustFitTheFreeSpace)
{
   TakeSnapshot();
   const std::string hvsd = ReadFile(Hvsd());
   SnapshotSetSpaceForCloneFunc(SpacePerDisk);
   // Twice 50 MiB is 104857600 bytes, or 1600 units of 64 KiB, the number carried in the error
   // detail. One byte less free space than that is already too little, and a negative answer from
   // the query is reported as a bad path, with no detail.
   spacePerDisk = 50 << 20;   // two disks: 100 MiB
   const struct {
      int64 free;
      uint32 type;
      DiskLibError detail;
   } cases[] = {
      {50 << 20, SSTERR_DISKLIB, DiskLib_MakeError(DISKLIBERR_NOSPACE, 1600)},
      {(100 << 20) - 1, SSTERR_DISKLIB, DiskLib_MakeError(DISKLIBERR_NOSPACE, 1600)},
      {-1, SSTERR_NOTPATH, 0},
   };
   for (const auto &c : cases) {
      freeSpace = c.free;
      SnapshotError err = Clone(0, FALSE);
      EXPECT_EQ(err.type, c.type) << c.free;
      EXPECT_EQ(err.detail, c.detail) << c.free;
      EXPECT_EQ(DirNames(dst_.path()), std::set<std::string>());
   }
   // The total is 100 MiB and 2 bytes, which rounds up to 1601 units. The disks are added before
   // rounding; rounding each one first would give 801 twice, 1602.
   spacePerDisk = (50 << 20) + 1;
   freeSpace = 50 << 20;
   EXPECT_EQ(Clone(1, FALSE).detail, DiskLib_MakeError(DISKLIBERR_NOSPACE, 1601))
      << "a part of 64 KiB counts whole";
   freeSpace = 100 << 20;
   spacePerDisk = 50 << 20;
   EXPECT_EQ(Clone(1, FALSE).type, 0u) << "exactly the free space fits";
   EXPECT_EQ(ReadFile(Hvsd()), hvsd) << "a full clone leaves the source alone";
}

TEST_F(SnapshotCloneTest, AFullCloneOfTheCurrentState)
{
   TakeSnapshot();
   const std::string cfg = ReadFile(Cfg()), hvsd = ReadFile(Hvsd());
   const std::set<std::string> src = DirNames(tmp_.path());
   Progress p;
   ASSERT_EQ(Clone(0, FALSE, &p).type, 0u) << LogText();
   EXPECT_EQ(DirNames(dst_.path()),
             (std::set<std::string>{"clone.hvx", "clone.hvsd", "clone.nvram",
                                    "web-cl1.hvdk", "data-cl1.hvdk"}));
   EXPECT_EQ(Content(dst_ / "web-cl1.hvdk"), currentWeb_);
   EXPECT_EQ(Content(dst_ / "data-cl1.hvdk"), Content("data-000001.hvdk"));
   EXPECT_EQ(Hint(dst_ / "web-cl1.hvdk"), "(none)") << "a full clone stands alone";
   EXPECT_EQ(ReadFile(dst_ / "clone.nvram"), "nvram now");

   const std::string text = NewText();
   for (const char *line : {"uuid.bios = \"\"",
                            "inVMTeam = \"FALSE\"", "displayName = \"copy\"",
                            "nvram = \"clone.nvram\"",
                            "ide0:0.fileName = \"web-cl1.hvdk\"",
                            "ide0:1.fileName = \"data-cl1.hvdk\""}) {
      EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
   }
   // The current state has no checkpoint to resume from, unlike a snapshot of type 2.
   EXPECT_FALSE(Has(text, "checkpoint.vmState =")) << text;
   SnapshotConfigInfo *info = NULL;
   ASSERT_EQ(SnapshotConfigInfoGet(NewCfg().c_str(), SNAPSHOT_LOCK_NONE, &info).type,
             0u);
   EXPECT_STREQ(info->fileSearchPath, ".");
   // The source's own configuration lists an ancestor in cloneOf0, and a full clone must not take
   // it over, since it depends on no other VM.
   EXPECT_EQ(info->cloneOf, nullptr) << text;
   SnapshotConfigInfoFree(info);
   EXPECT_EQ(ReadFile(Cfg()), cfg);
   EXPECT_EQ(ReadFile(Hvsd()), hvsd);
   EXPECT_EQ(DirNames(tmp_.path()), src);

   // Progress climbs over both disks to 100.
   ASSERT_FALSE(p.seen.empty());
   EXPECT_TRUE(std::is_sorted(p.seen.begin(), p.seen.end()));
   EXPECT_EQ(p.seen.back(), 100u);
   // Both disks weigh the same, so the end of the first one is reported as exactly 50.
   EXPECT_NE(std::find(p.seen.begin(), p.seen.end(), 50u), p.seen.end());
}

TEST_F(SnapshotCloneTest, AFullCloneOfASnapshot)
{
   // Type 0 comes with NVRAM and type 2 without, so one run covers both the checkpoint entries and
   // the absent NVRAM file.
   const struct {
      int type;
      bool nvram;
   } cases[] = {{0, true}, {2, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.type);
      TakeSnapshot(c.type, "", c.nvram);
      ASSERT_EQ(Clone(1, FALSE).type, 0u) << LogText();
      EXPECT_EQ(Content(dst_ / "web-cl1.hvdk"), snapshotWeb_);
      EXPECT_EQ(Content(dst_ / "data-cl1.hvdk"), Content("data.hvdk"));
      const std::string text = NewText();
      EXPECT_TRUE(Has(text, "ide0:0.fileName = \"web-cl1.hvdk\"")) << text;
      if (c.nvram) {
         EXPECT_EQ(ReadFile(dst_ / "clone.nvram"), "nvram at the snapshot");
      } else {
         // The current state does have an NVRAM file, so its absence here shows that the clone
         // followed the snapshot.
         EXPECT_FALSE(File_Exists((dst_ / "clone.nvram").c_str()));
      }
      // A snapshot of a running VM resumes from the source's checkpoint.
      EXPECT_EQ(Has(text, "checkpoint.vmState = \"vm-Snapshot1.hvsn\""),
                c.type != 0) << text;
      EXPECT_EQ(Has(text, "checkpoint.vmState.readOnly = \"TRUE\""), c.type != 0)
         << text;
      for (const std::string &f : DirNames(dst_.path())) {
         DiskLib_Unlink((dst_ / f).c_str(), NULL);
         unlink((dst_ / f).c_str());
      }
      // TakeSnapshot makes the same children again in the next round, so these have to go first.
      // The base disks can stay, as nothing wrote to them.
      for (const char *f : {"web-000001.hvdk", "data-000001.hvdk"}) {
         DiskLib_Unlink((tmp_ / f).c_str(), NULL);
      }
   }
}

/* Neither a failed copy nor a cancel leaves a file in either directory. */
TEST_F(SnapshotCloneTest, AFailedOrCancelledCloneLeavesNothing)
{
   TakeSnapshot();
   const std::set<std::string> src = DirNames(tmp_.path());
   const std::string cfg = ReadFile(Cfg()), hvsd = ReadFile(Hvsd());

   Progress cancel;
   // With two equal disks, 60 comes after the first is finished, so the clean-up has a complete
   // disk and a partial one to remove.
   cancel.cancelAt = 60;   // on the second disk
   SnapshotError err = Clone(0, FALSE, &cancel);
   EXPECT_TRUE(Snapshot_IsCancelled(err)) << err.type << " " << err.detail;
   EXPECT_EQ(DirNames(dst_.path()), std::set<std::string>());

   SnapshotSetDiskCloneFunc(FailingCopy);
   err = Clone(1, FALSE);
   EXPECT_EQ(err.type, (uint32)SSTERR_DISKLIB);
   // Only the kind is compared, as the detail may carry more than the bare code.
   EXPECT_EQ(DISKLIB_ERROR_KIND(err.detail), (uint32)DISKLIBERR_NOIO);
   EXPECT_EQ(DirNames(dst_.path()), std::set<std::string>());
   EXPECT_NE(LogText().find("SNAPSHOT:SnapshotClone failed 5\n"), std::string::npos);

   EXPECT_EQ(DirNames(tmp_.path()), src);
   EXPECT_EQ(ReadFile(Cfg()), cfg);
   EXPECT_EQ(ReadFile(Hvsd()), hvsd);
}

TEST_F(SnapshotCloneTest, ALinkedCloneOfASnapshot)
{
   TakeSnapshot();
   ASSERT_EQ(Clone(1, TRUE).type, 0u) << LogText();
   EXPECT_EQ(DirNames(dst_.path()),
             (std::set<std::string>{"clone.hvx", "clone.hvsd", "clone.nvram",
                                    "web-cl1.hvdk", "data-cl1.hvdk"}));
   // The clone's child must hang off the snapshot's disk, not off web-000001.hvdk, which holds the
   // later data.
   EXPECT_EQ(Content(dst_ / "web-cl1.hvdk"), snapshotWeb_);
   EXPECT_EQ(Content(dst_ / "data-cl1.hvdk"), Content("data.hvdk"));
   EXPECT_EQ(ReadFile(dst_ / "clone.nvram"), "nvram at the snapshot");

   const std::string text = NewText();
   // The source goes in front of the ancestors it had itself, so its one entry moves from cloneOf0
   // to cloneOf1 and the count becomes 2. The search path keeps the clone's directory first and
   // adds the source's, where the parent disks are.
   for (std::string line : {std::string("numCloneOf = \"2\""), "cloneOf0 = \"" + Cfg() + "\"",
                            std::string("cloneOf1 = \"/vms/base/base.hvx\""),
                            "fileSearchPath = \".;" + tmp_.path() + "\"",
                            std::string("ide0:0.fileName = \"web-cl1.hvdk\"")}) {
      EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
   }
   const std::string newHvsd = ReadFile(dst_ / "clone.hvsd");
   EXPECT_TRUE(Has(newHvsd, "numSentinels = \"2\"")) << newHvsd;
   const std::string srcHvsd = ReadFile(Hvsd());
   // The link is kept on both sides: the source's snapshot lists the clone's configuration.
   EXPECT_TRUE(Has(srcHvsd, "snapshot0.numClones = \"1\"")) << srcHvsd;
   EXPECT_TRUE(Has(srcHvsd, "snapshot0.clone0 = \"" + NewCfg() + "\"")) << srcHvsd;

   // The clone writes into its own children only.
   WritePattern(dst_ / "web-cl1.hvdk", 0, 8, 77);
   EXPECT_EQ(Content("web.hvdk"), snapshotWeb_);
   EXPECT_NE(Content(dst_ / "web-cl1.hvdk"), snapshotWeb_);

   // Its own per-disk tree stops at the sentinels.
   SnapshotConfigInfo *info = NULL;
   ASSERT_EQ(SnapshotConfigInfoGet(NewCfg().c_str(), SNAPSHOT_LOCK_NONE, &info).type,
             0u);
   SnapshotDiskNode *tree = NULL;
   ASSERT_EQ(SnapshotDiskTreeBuildDefault(info, &tree).type, 0u);
   ASSERT_NE(tree->child, nullptr);
   // On disk the chain goes on to the source's base, but the clone's tree holds one disk below the
   // root and ends there.
   EXPECT_EQ(tree->child->child, nullptr);
   SnapshotDiskTreeFree(tree);
   SnapshotConfigInfoFree(info);
}

TEST_F(SnapshotCloneTest, ALinkedCloneOfATemplateAddsNothingToIt)
{
   TakeSnapshot(0, "templateVM = \"TRUE\"\n");
   const std::string cfg = ReadFile(Cfg()), hvsd = ReadFile(Hvsd());
   ASSERT_EQ(Clone(1, TRUE).type, 0u) << LogText();
   // For a source that is no template the snapshot would now list the clone; a template's files
   // stay byte for byte the same.
   EXPECT_EQ(ReadFile(Cfg()), cfg);
   EXPECT_EQ(ReadFile(Hvsd()), hvsd);
   // The clone starts from the template's configuration but must not become a template itself.
   EXPECT_FALSE(Has(NewText(), "templateVM = \"TRUE\"")) << NewText();
   EXPECT_EQ(Content(dst_ / "web-cl1.hvdk"), snapshotWeb_);
}

TEST_F(SnapshotCloneTest, ALinkedCloneWithAnIndependentDiskLeavesNothing)
{
   // The mode goes into the snapshot's configuration as well as the current one, since the linked
   // clone is made from the former.
   TakeSnapshot(0, "ide0:1.mode = \"independent-persistent\"\n");
   const std::set<std::string> src = DirNames(tmp_.path());
   const std::string hvsd = ReadFile(Hvsd());
   EXPECT_EQ(Clone(1, TRUE).type, (uint32)SSTERR_INVAL);
   // The first disk can be branched before the independent one is refused, so an empty directory
   // shows that its child was removed again.
   EXPECT_EQ(DirNames(dst_.path()), std::set<std::string>());
   EXPECT_EQ(DirNames(tmp_.path()), src);
   EXPECT_EQ(ReadFile(Hvsd()), hvsd);
   EXPECT_NE(LogText().find("SNAPSHOT:SnapshotBranch (for clone) failed\n"),
             std::string::npos);
}

} // namespace
