/* vmhsSnapshotTree_test.cpp --
 *    The snapshot tree of a managed VM in its "snapshot/" subtree: the
 *    references between elements, the current and top snapshot, the
 *    most-recently-used list, the execution state of a VM that is not
 *    running, and a failed publication that leaves the previous one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "diskLibCreate.h"
#include "snapshot.h"
#include "vmhsInt.h"
#include "vmhsVmTestUtil.h"

namespace {

const char kSnapVm[] =
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Snap\"\n"
   "guestOS = \"winxphome\"\n"
   "memsize = \"256\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"a.hvdk\"\n";

class VmhsSnapshotTreeTest : public VmhsVmTest {
protected:
   void SetUp() override {
      VmhsVmTest::SetUp();
      ASSERT_TRUE(DiskLib_Init());
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      std::string disk = vmDir_ + "/a.hvdk";
      p.fileName = (char *)disk.c_str();
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = 2048;
      p.grainSize = 128;
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL));
   }
   void TearDown() override {
      VmhsVmTest::TearDown();
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }

   int32 Take(const char *name) {
      int32 uid = -1;
      SnapshotError err = Snapshot_Create(cfg_.c_str(), name, "about it", &uid);
      EXPECT_EQ(0u, err.type) << Snapshot_ErrorText(err);
      return uid;
   }
   void Revert(int32 uid) {
      uint32 type = 99;
      SnapshotError err = Snapshot_RevertToSnapshot(cfg_.c_str(), uid, &type);
      EXPECT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   }
   int Publish(char **message = NULL) {
      return VMHSSnapshotPublishTree(ctx_, vm_.c_str(), message);
   }
   /* The absolute paths of the elements of array ("x/#"). */
   std::vector<std::string> Elements(const std::string &array) {
      std::vector<std::string> elems;
      char rel[VMDB_PATH_BUF_SIZE], abs[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
      std::string at = array;
      while (Vmdb_GetNextSibling(ctx_, at.c_str(), rel) == 0) {
         EXPECT_EQ(0, Vmdb_GetAbsPath(ctx_, rel, abs));
         at = abs;
         if (at.back() == '/') {
            at.pop_back();
         }
         elems.push_back(at + "/");
      }
      return elems;
   }
   /* The paths below path that hold a value, relative to it. */
   std::set<std::string> SetLeaves(const std::string &path) {
      struct Walk {
         std::string base;
         std::set<std::string> leaves;
      } w{ path, {} };
      auto visit = [](VmdbCtx *ctx, const char *p, void *data) -> int {
         Walk *w = (Walk *)data;
         char child[VMDB_PATH_BUF_SIZE];
         std::string s = p;
         if (Vmdb_GetFirstChild(ctx, p, child) == 1 && Vmdb_IsUnset(ctx, p) == 0) {
            w->leaves.insert(s.substr(w->base.size()));
         }
         return 0;
      };
      EXPECT_EQ(0, Vmdb_WalkTree(ctx_, path.c_str(), visit, &w, VMDB_WALK_PREORDER));
      return w.leaves;
   }
   /* uid of the element a reference names, or "-" when unset. */
   std::string UidAt(const std::string &ref) {
      std::string elem = Peek(ref);
      if (elem.empty()) {
         return "-";
      }
      if (elem.back() != '/') {
         elem += '/';
      }
      return Peek(elem + "snapshotUID");
   }
   /* The tree element whose uid is uid. */
   std::string ElementOf(int32 uid) {
      for (const std::string &abs : Elements(vm_ + "snapshot/tree/#")) {
         if (Peek(abs + "snapshotUID") == std::to_string(uid)) {
            return abs;
         }
      }
      return "";
   }
};

TEST_F(VmhsSnapshotTreeTest, VmWithoutSnapshotsHasOnlyTheMruSize)
{
   StartWithVm(kSnapVm);
   EXPECT_EQ(std::set<std::string>{"mru/maxItems/"}, SetLeaves(vm_ + "snapshot/"));
   EXPECT_EQ("poweredOff", Peek(vm_ + "vmx/execState/val"));
}

TEST_F(VmhsSnapshotTreeTest, ElementsReferToEachOtherInOnePublication)
{
   StartWithVm(kSnapVm);
   int32 a = Take("a");
   int32 b = Take("b");
   Revert(a);
   int32 c = Take("c");
   ASSERT_EQ(0, Publish());

   std::string ea = ElementOf(a), eb = ElementOf(b), ec = ElementOf(c);
   ASSERT_FALSE(ea.empty() || eb.empty() || ec.empty());
   EXPECT_EQ("a", Peek(ea + "displayName"));
   EXPECT_EQ("about it", Peek(ea + "description"));
   EXPECT_EQ("poweredOff", Peek(ea + "type"));
   EXPECT_NE("0", Peek(ea + "createTime"));
   struct {
      std::string elem, ref, uid;
   } cases[] = {
      { ea, "parent", "-" },
      { ea, "sibling", "-" },
      { eb, "parent", std::to_string(a) },
      { ec, "parent", std::to_string(a) },
      { ec, "firstChild", "-" },
      { eb, "firstChild", "-" },
   };
   for (const auto &t : cases) {
      EXPECT_EQ(t.uid, UidAt(t.elem + t.ref)) << t.elem << t.ref;
   }
   /* The first child and its sibling are the other two children of a. */
   std::set<std::string> kids = { UidAt(ea + "firstChild"),
                                  UidAt(UidAt(ea + "firstChild") == std::to_string(b)
                                           ? eb + "sibling" : ec + "sibling") };
   EXPECT_EQ((std::set<std::string>{ std::to_string(b), std::to_string(c) }), kids);
   EXPECT_EQ(std::to_string(c), UidAt(vm_ + "snapshot/current"));
   EXPECT_EQ(std::to_string(a), UidAt(vm_ + "snapshot/top"));
}

TEST_F(VmhsSnapshotTreeTest, MruStopsAtTheFirstZeroUid)
{
   StartWithVm(kSnapVm);
   struct {
      int32 size;
      std::vector<int32> uids;
      std::vector<std::string> published;
   } cases[] = {
      { 4, { 5, 7, 0, 9 }, { "5", "7" } },
      { 2, { 5, 7, 9 }, { "5", "7" } },
      { 3, { 0, 7, 9 }, {} },
      { 0, {}, {} },
   };
   for (const auto &t : cases) {
      ASSERT_EQ(0, VMHSSnapshotPublishMRU(ctx_, vm_.c_str(), NULL, t.size,
                                          t.uids.data()));
      EXPECT_EQ(std::to_string(t.size), Peek(vm_ + "snapshot/mru/maxItems"));
      std::vector<std::string> got(t.published.size());
      std::vector<std::string> items = Elements(vm_ + "snapshot/mru/item/#");
      EXPECT_EQ(t.published.size(), items.size()) << t.size;
      for (const std::string &abs : items) {
         size_t index = std::stoul(Peek(abs + "index"));
         ASSERT_LT(index, got.size());
         got[index] = Peek(abs + "snapshotUID");
      }
      EXPECT_EQ(t.published, got) << t.size;
   }
}

TEST_F(VmhsSnapshotTreeTest, ExecutionStateOfAVmThatIsNotRunning)
{
   WriteFile(vmDir_ + "/vm.hvss", "suspended state");
   StartWithVm((std::string(kSnapVm) + "checkpoint.vmState = \"vm.hvss\"\n").c_str());
   EXPECT_EQ("suspended", Peek(vm_ + "vmx/execState/val"));
   EXPECT_EQ("0", Peek(vm_ + "vmx/caps/hasIndependentDisks"));

   Set(vm_ + "vmx/execState/val", "poweredOn");
   ASSERT_EQ(0, Publish());
   EXPECT_EQ("poweredOn", Peek(vm_ + "vmx/execState/val"));
}

TEST_F(VmhsSnapshotTreeTest, FailedPublicationKeepsThePreviousOne)
{
   StartWithVm(kSnapVm);
   int32 a = Take("a");
   ASSERT_EQ(0, Publish());
   std::string before = ElementOf(a);
   ASSERT_FALSE(before.empty());

   /* The snapshot configuration becomes unreadable. */
   std::string hvsd = vmDir_ + "/box.hvsd";
   ASSERT_EQ(0, unlink(hvsd.c_str()));
   ASSERT_EQ(0, mkdir(hvsd.c_str(), 0755));
   char *message = NULL;
   EXPECT_EQ(VMDB_E_MESSAGE, Publish(&message));
   ASSERT_NE(nullptr, message);
   EXPECT_NE('\0', message[0]);
   free(message);
   EXPECT_EQ(before, ElementOf(a));
   EXPECT_EQ(std::to_string(a), UidAt(vm_ + "snapshot/current"));
   EXPECT_TRUE(Vmdb_NotInTransaction(ctx_));
}

} // namespace
