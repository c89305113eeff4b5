/* vmhsSnapshotTree_test.cpp --
 *    The snapshot tree of a managed VM in its "snapshot/" subtree: the
 *    references between elements, the current and top snapshot, the
 *    most-recently-used list, the execution state of a VM that is not
 *    running, and a failed publication that leaves the previous one.
 */
#include <gtest/gtest.h>

#include "vmhsSnapshotTestUtil.h"

namespace {

// Adds nothing to the shared fixture; deriving from it gives these tests a suite name of their
// own.
class VmhsSnapshotTreeTest : public VmhsSnapshotTest {};

TEST_F(VmhsSnapshotTreeTest, VmWithoutSnapshotsHasOnlyTheMruSize)
{
   StartWithVm(kSnapVm);
   // The whole set of leaves is compared, so one extra leaf, such as a current or top reference,
   // fails the test as surely as a missing maxItems.
   EXPECT_EQ(std::set<std::string>{"mru/maxItems/"}, SetLeaves(vm_ + "snapshot/"));
   EXPECT_EQ("poweredOff", Peek(vm_ + "vmx/execState/val"));
}

TEST_F(VmhsSnapshotTreeTest, ElementsReferToEachOtherInOnePublication)
{
   StartWithVm(kSnapVm);
   int32 a = Take("a");
   int32 b = Take("b");
   // Going back to a before taking c makes c a second child of a; without it c would hang below b
   // and a would have one child.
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
   // A "-" stands where there is no such relative: a is the root with no sibling, and b and c have
   // no children.
   for (const auto &t : cases) {
      EXPECT_EQ(t.uid, UidAt(t.elem + t.ref)) << t.elem << t.ref;
   }
   /* The first child and its sibling are the other two children of a. */
   std::set<std::string> kids = { UidAt(ea + "firstChild"),
                                  UidAt(UidAt(ea + "firstChild") == std::to_string(b)
                                           ? eb + "sibling" : ec + "sibling") };
   // The order of the children is left open. If firstChild names b, the other child is read from
   // b's sibling, otherwise from c's. A repeated uid would shrink the set to one entry and fail
   // here.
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
   // The cases share one tree with no cleanup between them, so the third, which publishes nothing,
   // also shows that the items 5 and 7 of the second are gone.
   for (const auto &t : cases) {
      ASSERT_EQ(0, VMHSSnapshotPublishMRU(ctx_, vm_.c_str(), NULL, t.size,
                                          t.uids.data()));
      EXPECT_EQ(std::to_string(t.size), Peek(vm_ + "snapshot/mru/maxItems"));
      std::vector<std::string> got(t.published.size());
      std::vector<std::string> items = Elements(vm_ + "snapshot/mru/item/#");
      EXPECT_EQ(t.published.size(), items.size()) << t.size;
      for (const std::string &abs : items) {
         size_t index = std::stoul(Peek(abs + "index"));
         // Items are placed by their own index value, not by the order they are listed in; the
         // bound must hold before got is written to.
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

   // A publication must leave the state of a running VM alone, though the configuration still
   // names a suspend file.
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
   // A directory in place of the file cannot be read as one even by root, whom permission bits
   // would not stop.
   ASSERT_EQ(0, mkdir(hvsd.c_str(), 0755));
   char *message = NULL;
   EXPECT_EQ(VMDB_E_MESSAGE, Publish(&message));
   ASSERT_NE(nullptr, message);
   EXPECT_NE('\0', message[0]);
   free(message);
   EXPECT_EQ(before, ElementOf(a));
   EXPECT_EQ(std::to_string(a), UidAt(vm_ + "snapshot/current"));
   // The failed publication has to close its own transaction, or later work on this context would
   // end up inside it.
   EXPECT_TRUE(Vmdb_NotInTransaction(ctx_));
}

} // namespace
