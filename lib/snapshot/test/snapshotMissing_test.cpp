/* The first missing file of a VM, in the order parents, disks,
 * checkpoints, disk chains, and the check passing again once the file's
 * new place is supplied. */
#include <stdio.h>

#include "snapshotTestDisks.h"

namespace {

class SnapshotMissingTest : public SnapshotDiskTest {
protected:
   void SetUp() override {
      SnapshotDiskTest::SetUp();
      WriteFile(parent_ / "base.hvx", "config.version = \"8\"\n");
      MakeDisk("web.hvdk");
      MakeChild("web.hvdk", "web-000001.hvdk");
      Touch("vm-Snapshot1.hvsn");
      WriteCfg("config.version = \"8\"\n"
               "numCloneOf = \"1\"\n"
               "cloneOf0 = \"" + parent_ / "base.hvx" + "\"\n"
               "ide0:0.present = \"TRUE\"\n"
               "ide0:0.fileName = \"web-000001.hvdk\"\n");
      WriteHvsd("snapshot.lastUID = \"1\"\n"
                "snapshot.current = \"1\"\n"
                "snapshot.numSnapshots = \"1\"\n"
                "snapshot0.uid = \"1\"\n"
                "snapshot0.filename = \"vm-Snapshot1.hvsn\"\n"
                "snapshot0.numDisks = \"1\"\n"
                "snapshot0.disk0.fileName = \"web.hvdk\"\n"
                "snapshot0.disk0.node = \"ide0:0\"\n");
   }

   /* The check's result with the record as "kind path" ("" without). */
   std::pair<uint32, std::string> Check(Bool checkWrite = TRUE) {
      SnapshotMissingFile *m = NULL;
      SnapshotError err = Snapshot_CheckMissingFiles(Cfg().c_str(), checkWrite, &m);
      std::string rec;
      if (m != NULL) {
         rec = std::to_string(m->kind) + " " + m->path;
      }
      Snapshot_FreeMissingFile(m);
      return {err.type, rec};
   }

   SnapshotError Supply(uint32 kind, const std::string &old,
                        const std::string &now) {
      SnapshotMissingFile m = {kind, (char *)old.c_str()};
      return Snapshot_SupplyFile(Cfg().c_str(), &m, now.c_str());
   }

   TempDir parent_, moved_;
};

TEST_F(SnapshotMissingTest, EachMovedFileIsReportedAndFoundWhereSupplied)
{
   ASSERT_EQ(Check(), std::make_pair(0u, std::string()));
   const uint32 kNotFound = SSTERR_NOTFOUND;

   /* A moved checkpoint. */
   ASSERT_EQ(rename(Full("vm-Snapshot1.hvsn").c_str(),
                    (moved_ / "vm-Snapshot1.hvsn").c_str()), 0);
   EXPECT_EQ(Check(), std::make_pair(kNotFound, std::string("1 vm-Snapshot1.hvsn")));
   EXPECT_EQ(Supply(1, "vm-Snapshot1.hvsn", moved_ / "vm-Snapshot1.hvsn").type, 0u);
   EXPECT_EQ(Check(), std::make_pair(0u, std::string()));

   /* A moved parent VM comes first, before the disks. */
   ASSERT_EQ(rename((parent_ / "base.hvx").c_str(), (moved_ / "base.hvx").c_str()), 0);
   ASSERT_EQ(rename(Full("web-000001.hvdk").c_str(),
                    (moved_ / "web-000001.hvdk").c_str()), 0);
   EXPECT_EQ(Check(), std::make_pair(kNotFound, "2 " + parent_ / "base.hvx"));
   EXPECT_EQ(Supply(2, parent_ / "base.hvx", moved_ / "base.hvx").type, 0u);
   EXPECT_NE(ReadFile(Cfg()).find("cloneOf0 = \"" + moved_ / "base.hvx" + "\""),
             std::string::npos);

   /* The moved disk is then found along the supplied directory. */
   EXPECT_EQ(Check().first, 0u) << LogText();

   /* A snapshot's disk, which is also the current disk's parent. */
   ASSERT_EQ(rename(Full("web.hvdk").c_str(), (parent_ / "web.hvdk").c_str()), 0);
   EXPECT_EQ(Check(), std::make_pair(kNotFound, std::string("0 web.hvdk")));
   EXPECT_EQ(Supply(0, "web.hvdk", parent_ / "web.hvdk").type, 0u);
   EXPECT_EQ(Check().first, 0u) << LogText();
}

TEST_F(SnapshotMissingTest, BadArgumentsAndPaths)
{
   SnapshotMissingFile *m = NULL;
   EXPECT_EQ(Snapshot_CheckMissingFiles(NULL, FALSE, &m).type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_CheckMissingFiles(Cfg().c_str(), FALSE, NULL).type,
             (uint32)SSTERR_INVAL);
   SnapshotMissingFile rec = {1, (char *)"vm-Snapshot1.hvsn"};
   EXPECT_EQ(Snapshot_SupplyFile(NULL, &rec, "/tmp").type, (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_SupplyFile(Cfg().c_str(), NULL, "/tmp").type,
             (uint32)SSTERR_INVAL);
   EXPECT_EQ(Snapshot_SupplyFile(Cfg().c_str(), &rec, NULL).type,
             (uint32)SSTERR_INVAL);
   const std::string before = ReadFile(Cfg());
   for (const char *path : {"vm-Snapshot1.hvsn", "./vm-Snapshot1.hvsn",
                            "/nonexistent/vm-Snapshot1.hvsn"}) {
      EXPECT_EQ(Supply(1, "vm-Snapshot1.hvsn", path).type, (uint32)SSTERR_NOTPATH)
         << path;
   }
   EXPECT_EQ(ReadFile(Cfg()), before);
   /* A VM that cannot be read has no record to hand out. */
   m = (SnapshotMissingFile *)1;
   EXPECT_EQ(Snapshot_CheckMissingFiles((tmp_ / "none.hvx").c_str(), FALSE, &m).type,
             (uint32)SSTERR_NOTFOUND);
   EXPECT_EQ(m, nullptr);
}

} // namespace
