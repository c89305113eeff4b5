/* vmhsHostFiles_test.cpp --
 *    The walk over the files a configuration file names: side files,
 *    redo entries and legacy redo logs, skipped CD-ROM images, and parent
 *    hints that lead round in a loop.
 */
#include "vmhsFileListTestUtil.h"

namespace {

// Put in front of the text of each test by Walk, so the cases list only the lines that matter to
// them.
const char kHead[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n";

// One file reported by the walk. The parent flag is part of the identity, so a disk reported under
// the wrong role makes the sets differ even if the path is right.
struct Report {
   std::string path;
   bool parent;
   // std::set needs this ordering, and comparing two sets uses the equality below. Both look at
   // the same two members, so they agree on what a duplicate is.
   bool operator<(const Report &o) const {
      return path < o.path || (path == o.path && parent < o.parent);
   }
   bool operator==(const Report &o) const { return path == o.path && parent == o.parent; }
};

// The callback handed to the walk, with data pointing to the caller's set. A file reported twice
// is kept once, and neither the order nor the count and index are checked.
void
Collect(void *data, const char *path, Bool isParent, uint32 count, uint32 index)
{
   (void)count;
   (void)index;
   ((std::set<Report> *)data)->insert({ path, isParent != FALSE });
}

class VmhsHostFilesTest : public VmhsFileListTest {
protected:
   // Rewrites the configuration on each call, so the cases of a loop do not see each other's
   // entries. The result is that of the walk, and the reports are added to seen without clearing
   // it.
   Bool Walk(const std::string &text, std::set<Report> *seen) {
      WriteFile(cfg_, std::string(kHead) + text);
      return VMHSEnumHostFilesForVm(cfg_.c_str(), NULL, NULL, Collect, seen);
   }
};

TEST_F(VmhsHostFilesTest, WithoutDisksTheConfigurationAndExistingSideFiles)
{
   Touch("halvex.log");
   Touch("box.png");
   Touch("box.hvss");
   std::set<Report> seen;
   EXPECT_TRUE(Walk("memsize = \"64\"\n", &seen));
   /* No nvram: only a warning. */
   std::set<Report> want = { { cfg_, false }, { P("halvex.log"), false },
                             { P("box.png"), false }, { P("box.hvss"), false } };
   EXPECT_EQ(want, seen);
}

TEST_F(VmhsHostFilesTest, RedoEntryReplacesTheDiskAndTheLegacyRedoLog)
{
   // base is the parent of child, so opening child also reports base as a parent. other has a
   // legacy redo log beside it, which shows whether the walk took the fileName entry.
   VmhsMakeSparseDisk(P("base.hvdk"));
   VmhsMakeChildDisk(P("base.hvdk"), P("child.hvdk"));
   VmhsMakeSparseDisk(P("other.hvdk"));
   VmhsMakeSparseDisk(P("other.hvdk.REDO"));
   // A redo entry whose file exists takes the place of fileName, so neither other.hvdk nor its log
   // is reported. If the redo file is missing, the walk falls back to both. A cdrom-image device
   // reports nothing although its file exists.
   const struct {
      const char *entries;
      std::set<Report> disks;
   } cases[] = {
      { "ide0:0.present = \"TRUE\"\n"
        "ide0:0.fileName = \"other.hvdk\"\n"
        "ide0:0.redo = \"child.hvdk\"\n",
        { { P("base.hvdk"), true }, { P("child.hvdk"), false } } },
      { "ide0:0.present = \"TRUE\"\n"
        "ide0:0.fileName = \"other.hvdk\"\n"
        "ide0:0.redo = \"nothere.hvdk\"\n",
        { { P("other.hvdk"), false }, { P("other.hvdk.REDO"), false } } },
      { "scsi0:3.present = \"TRUE\"\n"
        "scsi0:3.fileName = \"other.hvdk\"\n",
        { { P("other.hvdk"), false }, { P("other.hvdk.REDO"), false } } },
      { "ide1:0.present = \"TRUE\"\n"
        "ide1:0.deviceType = \"cdrom-image\"\n"
        "ide1:0.fileName = \"other.hvdk\"\n",
        {} },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.entries);
      std::set<Report> seen;
      EXPECT_TRUE(Walk(c.entries, &seen));
      std::set<Report> want = c.disks;
      // The configuration file itself is reported in every case, even when no disk is.
      want.insert({ cfg_, false });
      EXPECT_EQ(want, seen);
   }
}

TEST_F(VmhsHostFilesTest, ParentHintsThatLeadRoundEndTheDeviceWithFalse)
{
   VmhsMakeSparseDisk(P("a.hvdk"));
   VmhsMakeSparseDisk(P("b.hvdk"));
   VmhsMakeSparseDisk(P("self.hvdk"));
   // a names b and b names a, so following the hints would never end. self is a loop of length
   // one, given by its full path.
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Reparent(P("a.hvdk").c_str(), "b.hvdk", NULL));
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Reparent(P("b.hvdk").c_str(), "a.hvdk", NULL));
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS,
             DiskLib_Reparent(P("self.hvdk").c_str(), P("self.hvdk").c_str(), NULL));
   const struct {
      const char *disk;
      std::set<Report> disks;
   } cases[] = {
      { "a.hvdk", { { P("a.hvdk"), false }, { P("b.hvdk"), true } } },
      { "self.hvdk", { { P("self.hvdk"), false } } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.disk);
      std::set<Report> seen;
      // The walk returns FALSE, but what it reported before the loop closed stays: starting at a
      // it reports a, then b as a parent, and does not report a again.
      EXPECT_FALSE(Walk(std::string("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"") +
                        c.disk + "\"\n", &seen));
      std::set<Report> want = c.disks;
      want.insert({ cfg_, false });
      EXPECT_EQ(want, seen);
   }
}

TEST_F(VmhsHostFilesTest, MissingInputsReportNothingAndSucceed)
{
   std::set<Report> seen;
   // Both calls share one set that must stay empty: no configuration, or one that does not exist,
   // is success with nothing to report.
   EXPECT_TRUE(VMHSEnumHostFilesForVm(NULL, NULL, NULL, Collect, &seen));
   EXPECT_TRUE(VMHSEnumHostFilesForVm(P("none.hvx").c_str(), NULL, NULL, Collect, &seen));
   EXPECT_TRUE(seen.empty());
   /* A device whose disk is missing: the disk is still reported. */
   EXPECT_FALSE(Walk("ide0:0.present = \"TRUE\"\nide0:0.fileName = \"gone.hvdk\"\n", &seen));
   // Only this entry is looked for, as the same walk may report other files too.
   EXPECT_EQ(1u, seen.count({ P("gone.hvdk"), false }));
}

} // namespace
