/* The per-disk tree: parents found through their hints, stale hints
 * re-pointed, owners, sentinels, write checks and cyclic hints. */
#include <sys/stat.h>
#include <unistd.h>

#include "snapshotTestDisks.h"

namespace {

class SnapshotDiskTree : public SnapshotDiskTest {
protected:
   void TearDown() override {
      SnapshotDiskTreeFree(tree_);
      SnapshotConfigInfoFree(info_);
      free(missing_.path);
      SnapshotDiskTest::TearDown();
   }

   /* A VM whose current disk is cur (persistent) and, when given, a second
    * disk with its mode; hvsd adds snapshot records. */
   void Vm(const std::string &cur, const std::string &hvsd = "",
           const std::string &second = "", const char *secondMode = NULL) {
      std::string cfg = "config.version = \"8\"\n"
                        "ide0:0.present = \"TRUE\"\n"
                        "ide0:0.fileName = \"" + cur + "\"\n";
      if (!second.empty()) {
         cfg += "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"" + second + "\"\n";
         if (secondMode != NULL) {
            cfg += std::string("ide0:1.mode = \"") + secondMode + "\"\n";
         }
      }
      WriteCfg(cfg);
      WriteHvsd(hvsd);
   }

   SnapshotError Build(Bool skipIndependent = TRUE, Bool skipSentinels = TRUE,
                       Bool checkWrite = FALSE, Bool ignoreErrors = FALSE) {
      SnapshotDiskTreeFree(tree_);
      tree_ = NULL;
      SnapshotConfigInfoFree(info_);
      info_ = NULL;
      SnapshotError err = SnapshotConfigInfoGet(Cfg().c_str(), SNAPSHOT_LOCK_NONE,
                                                &info_);
      EXPECT_EQ(err.type, 0u);
      if (SNAPSHOT_FAILED(err)) {
         return err;
      }
      SnapshotDiskTreeOptions opts = {skipIndependent, skipSentinels, checkWrite,
                                      ignoreErrors, &missing_};
      return SnapshotDiskTreeBuild(info_, &opts, &tree_);
   }

   /* The tree as "name(owner)[children]" with names without directory. */
   std::string Shape(SnapshotDiskNode *node = NULL) {
      std::string out;
      for (SnapshotDiskNode *n = node == NULL ? tree_->child : node; n != NULL;
           n = n->next) {
         std::string name = n->fileName;
         out += (out.empty() ? "" : " ") + name.substr(name.rfind('/') + 1);
         out += n->snapshot == NULL ? "" : "(" + std::string(n->snapshot->filename) + ")";
         if (n->child != NULL) {
            out += "[" + Shape(n->child) + "]";
         }
      }
      return out;
   }

   SnapshotConfigInfo *info_ = NULL;
   SnapshotDiskNode *tree_ = NULL;
   SnapshotMissingFile missing_ = {0, NULL};
};

/* Hints written on other hosts: the parent lies in the VM directory, the
 * hint is reduced to the bare name, found there and written back. */
TEST_F(SnapshotDiskTree, AStaleHintIsFoundAndRepointed)
{
   const struct {
      const char *hint;
   } cases[] = {
      {"C:\\VMs\\web\\base.hvdk"},
      {"\\\\server\\share\\base.hvdk"},
      {"/elsewhere/web/base.hvdk"},
   };
   MakeDisk("base.hvdk");
   MakeChild("base.hvdk", "web.hvdk");
   Vm("web.hvdk");
   for (const auto &c : cases) {
      SCOPED_TRACE(c.hint);
      SetHint("web.hvdk", c.hint);
      size_t mark = LogText().size();
      ASSERT_EQ(Build().type, 0u) << LogText().substr(mark);
      EXPECT_EQ(Shape(), "base.hvdk[web.hvdk(currentState)]");
      EXPECT_EQ(Hint("web.hvdk"), tmp_ / "base.hvdk");
      EXPECT_NE(LogText().find("SNAPSHOT: filename " + (tmp_ / "web.hvdk") +
                               " parentFilename = " + c.hint +
                               " stripped to base.hvdk.\n", mark),
                std::string::npos) << LogText().substr(mark);
   }

   // A relative hint that still leads to the parent is left alone.
   SetHint("web.hvdk", "base.hvdk");
   ASSERT_EQ(Build().type, 0u);
   EXPECT_EQ(Shape(), "base.hvdk[web.hvdk(currentState)]");
   EXPECT_EQ(Hint("web.hvdk"), "base.hvdk");
}

TEST_F(SnapshotDiskTree, AMissingParentIsNotFoundOrIgnored)
{
   MakeDisk("base.hvdk");
   MakeChild("base.hvdk", "web.hvdk");
   SetHint("web.hvdk", "C:\\VMs\\gone.hvdk");
   Vm("web.hvdk");

   EXPECT_EQ(Build().type, (uint32)SSTERR_NOTFOUND);
   EXPECT_STREQ(missing_.path, "gone.hvdk");
   EXPECT_EQ(tree_, nullptr);

   ASSERT_EQ(Build(TRUE, TRUE, FALSE, TRUE).type, 0u);
   EXPECT_EQ(Shape(), "web.hvdk(currentState)");
   EXPECT_NE(LogText().find("SNAPSHOT: Couldn't find gone.hvdk, parent of " +
                            (tmp_ / "web.hvdk") + ", ignoring.\n"),
             std::string::npos);
}

/* Hints read from disks that lead back into the files being added end
 * like a missing parent. */
TEST_F(SnapshotDiskTree, CyclicHintsEnd)
{
   MakeDisk("a.hvdk");
   MakeChild("a.hvdk", "b.hvdk");
   MakeDisk("self.hvdk");
   const struct {
      const char *cur, *disk, *hint, *missing;
   } cases[] = {
      {"b.hvdk", "a.hvdk", "b.hvdk", "b.hvdk"},             // a <-> b
      {"self.hvdk", "self.hvdk", "self.hvdk", "self.hvdk"},  // itself
      {"b.hvdk", "a.hvdk", "C:\\x\\b.hvdk", "b.hvdk"},       // found by search
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.hint);
      SetHint(c.disk, c.hint);
      Vm(c.cur);
      EXPECT_EQ(Build().type, (uint32)SSTERR_NOTFOUND);
      EXPECT_EQ(std::string(missing_.path), tmp_ / c.missing);
      ASSERT_EQ(Build(TRUE, TRUE, FALSE, TRUE).type, 0u);
      EXPECT_NE(LogText().find("SNAPSHOT: Couldn't find " + (tmp_ / c.missing)),
                std::string::npos);
   }
   SetHint("a.hvdk", "b.hvdk");
   Vm("b.hvdk");
   ASSERT_EQ(Build(TRUE, TRUE, FALSE, TRUE).type, 0u);
   EXPECT_EQ(Shape(), "a.hvdk[b.hvdk(currentState)]");
}

const char kTwoSnapshots[] =
   "snapshot.numSnapshots = \"2\"\n"
   "snapshot0.uid = \"1\"\n"
   "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
   "snapshot0.numDisks = \"1\"\n"
   "snapshot0.disk0.fileName = \"shared.hvdk\"\n"
   "snapshot0.disk0.node = \"ide0:1\"\n"
   "snapshot0.disk0.mode = \"%s\"\n"
   "snapshot1.uid = \"2\"\n"
   "snapshot1.filename = \"vm-Snapshot2.hvsn\"\n"
   "snapshot1.parent = \"1\"\n"
   "snapshot1.numDisks = \"1\"\n"
   "snapshot1.disk0.fileName = \"shared.hvdk\"\n"
   "snapshot1.disk0.node = \"ide0:1\"\n"
   "snapshot1.disk0.mode = \"%s\"\n";

TEST_F(SnapshotDiskTree, OnePersistentDiskBelongsToOneSnapshot)
{
   MakeDisk("web.hvdk");
   MakeDisk("shared.hvdk");
   const struct {
      const char *mode;
      uint32 want;
      const char *shape;
   } cases[] = {
      {"0", SSTERR_DUPLICATEDISK, ""},
      {"1", SSTERR_SUCCESS, "web.hvdk(currentState) shared.hvdk(vm-Snapshot1.hvsn)"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.mode);
      char hvsd[2048];
      snprintf(hvsd, sizeof hvsd, kTwoSnapshots, c.mode, c.mode);
      Vm("web.hvdk", hvsd);
      EXPECT_EQ(Build(FALSE).type, c.want);
      if (c.want == SSTERR_SUCCESS) {
         EXPECT_EQ(Shape(), c.shape);
      } else {
         EXPECT_EQ(std::string(missing_.path), tmp_ / "shared.hvdk");
         EXPECT_NE(LogText().find("SNAPSHOT:Trying to add snapshot vm-Snapshot2.hvsn "
                                  "to disk " + (tmp_ / "shared.hvdk") +
                                  " which already has snapshot vm-Snapshot1.hvsn.\n"),
                   std::string::npos);
      }
   }
   // Skipped altogether when independent disks are skipped.
   ASSERT_EQ(Build().type, 0u);
   EXPECT_EQ(Shape(), "web.hvdk(currentState)");
}

TEST_F(SnapshotDiskTree, SentinelsHangBelowTheRoot)
{
   MakeDisk("base.hvdk");
   MakeChild("base.hvdk", "web-cl1.hvdk");
   Vm("web-cl1.hvdk", "numSentinels = \"1\"\nsentinel0 = \"web-cl1.hvdk\"\n");
   ASSERT_EQ(Build().type, 0u);
   EXPECT_EQ(Shape(), "web-cl1.hvdk(currentState)");
   ASSERT_EQ(Build(TRUE, FALSE).type, 0u);
   EXPECT_EQ(Shape(), "base.hvdk[web-cl1.hvdk(currentState)]");
}

TEST_F(SnapshotDiskTree, ParentsAreSharedAndOwnedByTheirSnapshot)
{
   MakeDisk("web.hvdk");
   MakeChild("web.hvdk", "web-000001.hvdk");
   MakeChild("web-000001.hvdk", "web-000002.hvdk");
   MakeChild("web.hvdk", "web-000003.hvdk");
   Vm("web-000002.hvdk",
      "snapshot.numSnapshots = \"2\"\n"
      "snapshot0.uid = \"1\"\nsnapshot0.filename = \"s1.hvsn\"\n"
      "snapshot0.numDisks = \"1\"\n"
      "snapshot0.disk0.fileName = \"web.hvdk\"\nsnapshot0.disk0.node = \"ide0:0\"\n"
      "snapshot1.uid = \"2\"\nsnapshot1.filename = \"s2.hvsn\"\nsnapshot1.parent = \"1\"\n"
      "snapshot1.numDisks = \"1\"\n"
      "snapshot1.disk0.fileName = \"web-000003.hvdk\"\nsnapshot1.disk0.node = \"ide0:0\"\n");
   ASSERT_EQ(Build().type, 0u);
   EXPECT_EQ(Shape(), "web.hvdk(s1.hvsn)[web-000001.hvdk[web-000002.hvdk(currentState)] "
                      "web-000003.hvdk(s2.hvsn)]");
   EXPECT_EQ(SnapshotDiskTreeFind(tree_, (tmp_ / "web-000003.hvdk").c_str()),
             tree_->child->child->next);
   EXPECT_EQ(SnapshotDiskTreeFind(tree_, (tmp_ / "./web.hvdk").c_str()),
             tree_->child) << "the same file under another name";
   EXPECT_EQ(SnapshotDiskTreeFind(tree_, (tmp_ / "other.hvdk").c_str()), nullptr);
   EXPECT_EQ(info_->currentState->disks[0].work,
             (void *)tree_->child->child->child);
}

/* The current state's persistent disks must be writable for a write
 * check; a process without root's override sees the read-only file. */
TEST_F(SnapshotDiskTree, AWriteCheckRefusesAReadOnlyDisk)
{
   MakeDisk("web.hvdk");
   Vm("web.hvdk");
   chmod((tmp_ / "web.hvdk").c_str(), 0444);
   chmod(tmp_.path().c_str(), 0755);
   ASSERT_EQ(Build().type, 0u) << "read access is enough without the check";

   ChildResult r = RunInChild([&] {
      if (geteuid() == 0) {
         CHILD_CHECK(setresgid(65534, 65534, 65534) == 0);
         CHILD_CHECK(setresuid(65534, 65534, 65534) == 0);
      }
      SnapshotDiskTreeOptions opts = {TRUE, TRUE, TRUE, FALSE, &missing_};
      SnapshotDiskNode *tree = NULL;
      SnapshotError err = SnapshotDiskTreeBuild(info_, &opts, &tree);
      CHILD_CHECK(err.type == SSTERR_NOPERM);
      CHILD_CHECK(missing_.path != NULL &&
                  std::string(missing_.path) == tmp_ / "web.hvdk");
      CHILD_CHECK(tree == NULL);
   }, tmp_.path());
   EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SnapshotDiskTree, TheTableFollowsTheWalk)
{
   MakeDisk("web.hvdk");
   MakeChild("web.hvdk", "web-000001.hvdk");
   MakeDisk("data.hvdk");
   Vm("web-000001.hvdk", "", "data.hvdk");
   ASSERT_EQ(Build().type, 0u);
   size_t mark = LogText().size();
   SnapshotDiskTreePrint(tree_);
   auto row = [](const std::string &a, const char *b, const std::string &c,
                 const std::string &d) {
      char line[256];
      snprintf(line, sizeof line, "%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n",
               a.c_str(), b, c.c_str(), d.c_str());
      return std::string(line);
   };
   EXPECT_EQ(LogText().substr(mark),
             row("Filename", "Snapshot", "child", "parent") +
             row(tmp_ / "web.hvdk", "None", tmp_ / "web-000001.hvdk", "(null)") +
             row(tmp_ / "data.hvdk", "currentState", "(null)", "(null)") +
             row(tmp_ / "web-000001.hvdk", "currentState", "(null)",
                 tmp_ / "web.hvdk"));
}

} // namespace
