/* snapshot_test.cpp --
 *    The snapshot node over a tree that host services publish: the type
 *    texts, creation times around the epoch, linked clones, descendants
 *    and children, and what makes a node valid.
 */
#include <stdlib.h>
#include <time.h>

#include "diskLib.h"
#include "snapshotBed.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

// Each test works on one VM. Some call Make first and take snapshots through the live model;
// others put snapshots and clones in the files before Make, so the first load already finds them.
// Values are then written or erased under a snapshot's element, and the nodes are read back once
// the tree has reloaded, which is why CountReloads comes before any such change.
class SnapshotTest : public SnapshotBed {};


TEST_F(SnapshotTest, FieldsAreReadFromTheElementWhenAsked)
{
   Make();
   CountReloads();
   int uid = Take("base");
   cui::Snapshot *s = tree_->FindByUID(uid);
   ASSERT_NE(nullptr, s);
   EXPECT_TRUE(s->IsValid());
   EXPECT_EQ("base", s->GetDisplayName());
   EXPECT_EQ("d", s->GetDescription());
   EXPECT_EQ(cui::Snapshot::TYPE_POWERED_OFF, s->GetType());
   EXPECT_FALSE(s->HasIndependentDisks());
   time_t now = time(NULL);
   // The absolute difference lets the recorded time fall up to ten minutes on either side of the
   // test's clock.
   EXPECT_LE(llabs(now - s->GetCreateTime()), 600);

   /* type/ is an enumeration: only its four texts can be stored. */
   std::string elem = ElementOf(uid);
   // The types are plain numbers here, so renumbering the enumeration fails the test even if every
   // name is kept.
   const struct {
      const char *text;
      int type;
   } types[] = {{"poweredOff", 1}, {"poweredOn", 2}, {"suspended", 3}, {"undefined", 0}};
   for (const auto &t : types) {
      WriteAndReload({{elem + "type", t.text}});
      // Looked up again after each reload, so that nothing depends on a node pointer outliving the
      // tree it came from.
      s = tree_->FindByUID(uid);
      ASSERT_NE(nullptr, s);
      EXPECT_EQ(t.type, s->GetType()) << t.text;
   }
   WriteAndReload({{elem + "hasIndependentDisks", "1"}, {elem + "displayName", "later"}});
   s = tree_->FindByUID(uid);
   EXPECT_TRUE(s->HasIndependentDisks());
   EXPECT_EQ("later", s->GetDisplayName());
}


TEST_F(SnapshotTest, CreationTimesTruncateTowardZeroAndBreakDownInLocalTime)
{
   Make();
   CountReloads();
   int uid = Take("t");
   std::string elem = ElementOf(uid);
   /* A zone away from UTC, so that local time shows. */
   setenv("TZ", "XST-5", 1);
   // POSIX counts offsets west of UTC as positive, so XST-5 lies five hours ahead and time 0 reads
   // 05:00:00. localtime_r need not reread TZ by itself, hence the explicit tzset.
   tzset();
   // Stored times are microseconds. -1500000 must give -1, where rounding down would give -2;
   // 1700000000999999 must give 1700000000, with no rounding up.
   for (long long micros : {1500000LL, -1500000LL, 0LL, 1700000000999999LL}) {
      WriteAndReload({{elem + "createTime", std::to_string(micros)}});
      cui::Snapshot *s = tree_->FindByUID(uid);
      ASSERT_NE(nullptr, s);
      time_t want = static_cast<time_t>(micros / 1000000);
      struct tm got;
      // Filled with junk so that a field GetCreateTime leaves unset can't match by luck.
      memset(&got, 0x5a, sizeof got);
      EXPECT_EQ(want, s->GetCreateTime(&got)) << micros;
      EXPECT_EQ(want, s->GetCreateTime()) << micros;
      struct tm local;
      ASSERT_NE(nullptr, localtime_r(&want, &local));
      EXPECT_EQ(local.tm_hour, got.tm_hour) << micros;
      EXPECT_EQ(local.tm_min, got.tm_min) << micros;
      EXPECT_EQ(local.tm_sec, got.tm_sec) << micros;
      EXPECT_EQ(local.tm_year, got.tm_year) << micros;
      EXPECT_EQ(local.tm_mday, got.tm_mday) << micros;
   }
   // The zone belongs to the whole process, so later tests would otherwise run in XST.
   setenv("TZ", "UTC", 1);
   tzset();
}


TEST_F(SnapshotTest, LinkedClonesInElementOrder)
{
   WriteFile(cfg_, kCuiTestVm);
   int base = TakeInFile("base");
   int other = TakeInFile("other");
   CloneInFile(base, "first.hvx");
   CloneInFile(base, "second.hvx");
   Make(NULL);

   cui::Snapshot *s = tree_->FindByUID(base);
   ASSERT_NE(nullptr, s);
   EXPECT_TRUE(s->HasClones());
   std::vector<std::string> clones = s->GetClones();
   ASSERT_EQ(2u, clones.size());
   // Every path in the text ends in a newline, the last one included.
   EXPECT_EQ(clones[0] + "\n" + clones[1] + "\n", s->GetClonesText());
   // The expected order is read from the published elements, not assumed from the order in which
   // the clones were made.
   std::vector<std::string> inElementOrder;
   for (auto it = models_->root[ElementOf(base) + "clones/#/"].Iterate(); it.IsValid();
        it.Next()) {
      std::string elem = models_->root->GetAbsPath(it.GetPath());
      inElementOrder.push_back(models_->root[elem + (elem.back() == '/' ? "" : "/") + "cfgFile"]);
   }
   EXPECT_EQ(inElementOrder, clones);
   // The loop below accepts either name for each entry, so without this check the same clone
   // listed twice would pass.
   EXPECT_NE(clones[0], clones[1]);
   for (const std::string &c : clones) {
      EXPECT_TRUE(c == vmDir_ + "/first.hvx" || c == vmDir_ + "/second.hvx") << c;
   }

   cui::Snapshot *o = tree_->FindByUID(other);
   ASSERT_NE(nullptr, o);
   EXPECT_FALSE(o->HasClones());
   EXPECT_TRUE(o->GetClones().empty());
   EXPECT_EQ("", o->GetClonesText());

   /* The VM's answer follows the published clones. */
   EXPECT_TRUE(model_->HasSnapshotClones());
   CountReloads();
   // Taken before the erase, so that the wait sees the reload which the erase causes.
   int before = reloads_;
   Erase(ElementOf(base) + "clones");
   ASSERT_TRUE(LoopUntil([&] { return reloads_ > before; }));
   EXPECT_FALSE(model_->HasSnapshotClones());
}


TEST_F(SnapshotTest, IndependentDisksAreAsTheLibraryRecordedThem)
{
   ASSERT_TRUE(DiskLib_Init());
   VmhsMakeSparseDisk(vmDir_ + "/a.hvdk");
   VmhsMakeSparseDisk(vmDir_ + "/b.hvdk");
   // Only the second disk has an independent mode; one such disk is enough for the snapshot to
   // report true.
   WriteFile(cfg_, std::string(kCuiTestVm) +
                      "ide0:0.present = \"TRUE\"\n"
                      "ide0:0.fileName = \"a.hvdk\"\n"
                      "ide0:1.present = \"TRUE\"\n"
                      "ide0:1.fileName = \"b.hvdk\"\n"
                      "ide0:1.mode = \"independent-persistent\"\n");
   int uid = TakeInFile("with b");
   Make(NULL);
   // Repeated until the library reports itself down, as one exit may not balance several
   // initializations. The node is then queried with the library shut down.
   while (DiskLib_IsInitialized()) {
      DiskLib_Exit();
   }
   cui::Snapshot *s = tree_->FindByUID(uid);
   ASSERT_NE(nullptr, s);
   EXPECT_TRUE(s->HasIndependentDisks());
}


TEST_F(SnapshotTest, DescendantsComeDepthFirstAndChildrenInChainOrder)
{
   Make();
   int n = Take("N");
   Take("P");
   Take("Q");
   // Going back to N makes R a second child of N: N has P and R, and P has Q. Depth first that
   // reads P, Q, R; breadth first it would be P, R, Q.
   Revert(n);
   Take("R");

   cui::Snapshot *node = tree_->FindByUID(n);
   ASSERT_NE(nullptr, node);
   EXPECT_FALSE(model_->HasSnapshotClones());
   EXPECT_EQ((std::vector<std::string>{"P", "Q", "R"}), Names(node->GetDescendants()));

   cui::Snapshot::ChildIterator children(node);
   EXPECT_EQ(2u, children.GetCount());
   std::vector<std::string> walked;
   for (; children.IsValid(); children.Next()) {
      walked.push_back(children.Get()->GetDisplayName());
   }
   EXPECT_EQ((std::vector<std::string>{"P", "R"}), walked);
   // An iterator that has run off the end returns null.
   EXPECT_EQ(nullptr, children.Get());

   // R was taken last, so it is the current snapshot and a leaf.
   cui::Snapshot *r = tree_->FindByUID(tree_->GetCurrent()->GetUID());
   EXPECT_TRUE(r->GetDescendants().empty());
   cui::Snapshot::ChildIterator none(r);
   EXPECT_FALSE(none.IsValid());
   EXPECT_EQ(0u, none.GetCount());
}


TEST_F(SnapshotTest, PseudoNodesAndUidZeroAreNeverValid)
{
   Make();
   CountReloads();
   cui::Snapshot root(cui::Snapshot::ROOT), state(cui::Snapshot::CURRENT_STATE);
   EXPECT_FALSE(root.IsValid());
   EXPECT_TRUE(root.IsRoot());
   EXPECT_FALSE(state.IsValid());
   EXPECT_TRUE(state.IsCurrentState());
   EXPECT_EQ(0, root.GetUID());
   EXPECT_EQ(nullptr, root.GetParent());
   /* No element behind them: asking is an error, never a crash. */
   EXPECT_THROW(root.GetDisplayName(), cui::Error);
   EXPECT_THROW(state.GetClones(), cui::Error);
   EXPECT_FALSE(tree_->GetRoot()->IsValid());
   EXPECT_FALSE(tree_->GetCurrentState()->IsValid());

   // Unlike the pseudo nodes, this one has an element. Uid 0 alone makes it invalid, and its
   // fields can still be read. It is looked up by path because the root pseudo node reports uid 0
   // as well.
   WriteAndReload({{Element("7") + "snapshotUID", "0"}, {Element("7") + "displayName", "zero"}});
   cui::Snapshot *zero = tree_->FindByPath(Element("7"));
   ASSERT_NE(nullptr, zero);
   EXPECT_EQ(0, zero->GetUID());
   EXPECT_FALSE(zero->IsValid());
   EXPECT_EQ("zero", zero->GetDisplayName());
}

} // namespace
