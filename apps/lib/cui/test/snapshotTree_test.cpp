/* snapshotTree_test.cpp --
 *    The snapshot tree model over host services publishing a VM's tree:
 *    links, lookups and the flat walk, hand-written trees no publication
 *    gives, the legacy configuration, reloads and their signals, the
 *    invalidated flat iterators, the MRU walk, the name and description
 *    checks, the default name, the manager geometry, the manager's
 *    actions and the command error wrapper.
 */
#include <algorithm>
#include <functional>

#include "snapshotBed.h"

namespace {

// Some tests build their tree through host services with Take() and Revert(); others write the
// published values straight into the database to get shapes that a real VM would not give. Both
// then look at the same model, tree_.
class SnapshotTreeTest : public SnapshotBed {
protected:
   /* The names of a node's children in order. */
   std::vector<std::string> Children(cui::Snapshot *node) {
      std::vector<std::string> names;
      for (cui::Snapshot::ChildIterator it(node); it.IsValid(); it.Next()) {
         names.push_back(it.Get()->GetDisplayName());
      }
      return names;
   }
   /* The UIDs of the MRU walk. */
   std::vector<int> MRU() {
      std::vector<int> uids;
      for (cui::SnapshotTree::MRUIterator it = tree_->GetMRU(); it.IsValid(); ++it) {
         uids.push_back(it.GetUID());
      }
      return uids;
   }
};


// Going back to A before taking C makes B and C siblings below A, with C as the current snapshot.
// Parents, children, lookups and the walk are all checked against that one shape.
TEST_F(SnapshotTreeTest, LinksLookupsAndTheFlatWalkFollowThePublishedTree)
{
   Make();
   CountReloads();
   EXPECT_TRUE(tree_->IsSupported());
   EXPECT_EQ(0u, tree_->GetCount());
   EXPECT_EQ(nullptr, tree_->GetCurrent());
   // Even an empty tree has a root, and the present state hangs from it until there is a current
   // snapshot to hang from.
   EXPECT_EQ(tree_->GetRoot(), tree_->GetCurrentState()->GetParent());
   EXPECT_FALSE(tree_->GetFlat().IsValid());

   int a = Take("A");
   int b = Take("B");
   Revert(a);
   int c = Take("C");

   cui::Snapshot *root = tree_->GetRoot();
   ASSERT_NE(nullptr, root);
   EXPECT_TRUE(root->IsRoot());
   EXPECT_EQ((std::vector<std::string>{"A"}), Children(root));
   cui::Snapshot *na = tree_->FindByUID(a);
   ASSERT_NE(nullptr, na);
   EXPECT_EQ(root, na->GetParent());
   EXPECT_EQ((std::vector<std::string>{"B", "C"}), Children(na));
   EXPECT_EQ(na, tree_->FindByUID(b)->GetParent());
   EXPECT_EQ(na, tree_->FindByUID(c)->GetParent());
   EXPECT_EQ(tree_->FindByUID(c), tree_->GetCurrent());
   EXPECT_EQ(tree_->GetCurrent(), tree_->GetCurrentState()->GetParent());
   EXPECT_TRUE(tree_->GetCurrentState()->IsCurrentState());
   EXPECT_EQ(3u, tree_->GetCount());
   // The sum is larger than any of the three UIDs, so it cannot match one of them.
   EXPECT_EQ(nullptr, tree_->FindByUID(a + b + c + 1000));
   EXPECT_EQ(nullptr, tree_->FindByPath(Element("999")));

   /* The flat walk goes in byte order of the element paths. */
   std::vector<std::pair<std::string, std::string>> keyed;
   // The expected order is worked out from the paths and not assumed to be a, b, c: in byte order
   // "#10/" comes before "#2/".
   for (int uid : {a, b, c}) {
      std::string key = ElementOf(uid);
      ASSERT_FALSE(key.empty());
      EXPECT_EQ(tree_->FindByUID(uid), tree_->FindByPath(key));
      keyed.push_back({key, tree_->FindByUID(uid)->GetDisplayName()});
   }
   // Pairs compare by their first member, so this sorts by path and carries each name along.
   std::sort(keyed.begin(), keyed.end());
   std::vector<std::string> inOrder;
   for (const auto &k : keyed) {
      inOrder.push_back(k.second);
   }
   EXPECT_EQ(inOrder, Flat());

   /* Without a current snapshot the present state hangs below the root. */
   EraseAndReload(vm_ + "snapshot/current");
   EXPECT_EQ(nullptr, tree_->GetCurrent());
   // Losing the current snapshot moves only the present state: all three snapshots stay in the
   // tree.
   EXPECT_EQ(tree_->GetRoot(), tree_->GetCurrentState()->GetParent());
   EXPECT_EQ(3u, tree_->GetCount());
}


// Each link here is wrong in some way, and the load has to end all the same: every element becomes
// a node, but a link is followed only if its target exists and is not linked yet.
TEST_F(SnapshotTreeTest, HandWrittenTreesLoadWithoutMissingNodesOrLoops)
{
   Make();
   CountReloads();
   VmdbLogMark mark;
   /* #10/ sorts before #2/; both carry UID 5. The top chain comes back
    * to its start, #10/ names a child that does not exist and #2/ itself;
    * #3/ and #4/ name each other as first child. */
   WriteAndReload({
      {Element("2") + "snapshotUID", "5"},      {Element("2") + "displayName", "two"},
      {Element("10") + "snapshotUID", "5"},     {Element("10") + "displayName", "ten"},
      {Element("3") + "snapshotUID", "6"},      {Element("3") + "displayName", "three"},
      {Element("4") + "snapshotUID", "7"},      {Element("4") + "displayName", "four"},
      {vm_ + "snapshot/top", Element("10")},    {Element("10") + "sibling", Element("2")},
      {Element("2") + "sibling", Element("10")}, {Element("10") + "firstChild", Element("77")},
      {Element("2") + "firstChild", Element("2")},
      {Element("3") + "firstChild", Element("4")},
      {Element("4") + "firstChild", Element("3")},
      {vm_ + "snapshot/current", Element("88")},
   });

   // Nodes are counted by element, so the two with UID 5 count twice.
   EXPECT_EQ(4u, tree_->GetCount());
   EXPECT_EQ((std::vector<std::string>{"ten", "two", "three", "four"}), Flat());
   // Of two elements with one UID, the later in path order is found: #2/ comes after #10/. A
   // lookup by path still reaches both.
   EXPECT_EQ("two", Name(tree_->FindByUID(5)));
   EXPECT_EQ("ten", Name(tree_->FindByPath(Element("10"))));
   // The chain runs from top to #10/, on to #2/ and back to #10/, where it stops because that node
   // is linked already.
   EXPECT_EQ((std::vector<std::string>{"ten", "two"}), Children(tree_->GetRoot()));
   EXPECT_TRUE(Children(tree_->FindByPath(Element("10"))).empty());
   EXPECT_TRUE(Children(tree_->FindByPath(Element("2"))).empty());
   EXPECT_EQ((std::vector<std::string>{"four"}), Children(tree_->FindByPath(Element("3"))));
   // #3/ takes #4/ as its child, and the link back from #4/ is dropped, so "three" has no parent.
   // Nothing joins the pair to the root: the flat walk and the count have them, the root's
   // descendants do not.
   EXPECT_EQ(nullptr, tree_->FindByPath(Element("3"))->GetParent());
   EXPECT_EQ((std::vector<std::string>{"ten", "two"}),
             Names(tree_->GetRoot()->GetDescendants()));
   /* A current snapshot that is not in the tree: none, and the present
    * state has no parent. */
   EXPECT_EQ(nullptr, tree_->GetCurrent());
   // A current path that leads nowhere differs from one that is absent: without the value, the
   // present state hangs below the root.
   EXPECT_EQ(nullptr, tree_->GetCurrentState()->GetParent());
   EXPECT_TRUE(mark.Has("names no snapshot")) << mark.Text();
   EXPECT_TRUE(mark.Has("comes back to a linked snapshot")) << mark.Text();
}


// Support and enabling are two separate questions: this VM has no tree at all, so root, current
// state and walks are empty, yet taking a snapshot remains allowed.
TEST_F(SnapshotTreeTest, ALegacyConfigurationHasNoTreeAndMayStillBeEnabled)
{
   Make(kCuiLegacyVm);
   // Without the host's capability IsEnabled() would be false whatever the configuration says.
   Write("remoteCaps/snapshot", "1");
   EXPECT_FALSE(tree_->IsSupported());
   EXPECT_EQ(nullptr, tree_->GetRoot());
   EXPECT_EQ(nullptr, tree_->GetCurrentState());
   EXPECT_EQ(nullptr, tree_->GetCurrent());
   EXPECT_EQ(0u, tree_->GetCount());
   EXPECT_FALSE(tree_->GetFlat().IsValid());
   /* The schema's default is 4: 0 shows that nothing was read. */
   EXPECT_EQ("4", Read(vm_ + "snapshot/mru/maxItems"));
   EXPECT_EQ(0, tree_->GetMRUMaxItems());
   EXPECT_FALSE(tree_->GetMRU().IsValid());
   EXPECT_TRUE(tree_->IsEnabled());
   /* Taking one is still possible; nothing needs the tree. */
   EXPECT_TRUE(tree_->CanDo(0));
   EXPECT_FALSE(tree_->CanDo(1));
   for (int action : {2, 3, 4, 6, 7}) {
      EXPECT_FALSE(tree_->CanDo(action)) << action;
   }
}


// Goes through the kinds of change that reach the tree: a new snapshot, an MRU change, a change
// while the VM is not present, and the end of the model. Only the first and the last may
// invalidate an iterator.
TEST_F(SnapshotTreeTest, ReloadsSignalInOrderAndInvalidateFlatIterators)
{
   Make();
   std::vector<std::string> seen;
   tree_->treeChanged.connect([&] { seen.push_back("tree"); });
   tree_->mruChanged.connect([&] { seen.push_back("mru"); });
   model_->actionsChanged.connect([&] { seen.push_back("actions"); });
   Take("A");

   // One iterator comes from the tree, one is copied from it and one is assigned over another. All
   // three must notice the reload, so a copy has to be known to the tree as well as the original.
   cui::SnapshotTree::FlatIterator before = tree_->GetFlat();
   cui::SnapshotTree::FlatIterator copy = before;
   cui::SnapshotTree::FlatIterator assigned = tree_->GetFlat();
   assigned = before;
   ASSERT_TRUE(before.IsValid());
   // Drops the signals of taking A, so that what follows belongs to B alone.
   seen.clear();
   Take("B");
   auto tree = std::find(seen.begin(), seen.end(), "tree");
   ASSERT_NE(seen.end(), tree);
   // The search starts at the "tree" entry, so an "actions" signal counts only if it came after
   // the tree was loaded.
   EXPECT_NE(seen.end(), std::find(tree, seen.end(), "actions"));
   for (cui::SnapshotTree::FlatIterator *it : {&before, &copy, &assigned}) {
      EXPECT_FALSE(it->IsValid());
      EXPECT_THROW(**it, cui::SnapshotTree::FlatIterator::InvalidatedError);
      EXPECT_THROW(++*it, cui::SnapshotTree::FlatIterator::InvalidatedError);
      EXPECT_THROW((*it)++, cui::SnapshotTree::FlatIterator::InvalidatedError);
   }

   /* An MRU change only signals: the live walk stays valid. */
   cui::SnapshotTree::FlatIterator live = tree_->GetFlat();
   seen.clear();
   Write(vm_ + "snapshot/mru/maxItems", "6");
   ASSERT_TRUE(LoopUntil([&] { return std::count(seen.begin(), seen.end(), "mru") > 0; }));
   // The "mru" signal has been waited for, so the change was handled and the missing "tree" is no
   // matter of timing.
   EXPECT_EQ(0, std::count(seen.begin(), seen.end(), "tree"));
   EXPECT_TRUE(live.IsValid());
   // The tree holds A and B, so after one step live stands on the second. It is still a valid
   // position, and the later checks of live test the invalidation and not the end of the walk.
   cui::SnapshotTree::FlatIterator next = live++;
   EXPECT_TRUE(next.IsValid());

   /* While the VM's node is not present a change loads nothing; the MRU
    * change written after it shows that it was delivered. */
   Write(vm_ + "present", "0");
   seen.clear();
   // With the VM present, a new display name would load the tree again and signal "tree".
   Write(ElementOf(tree_->GetCurrent()->GetUID()) + "displayName", "renamed");
   Write(vm_ + "snapshot/mru/maxItems", "5");
   ASSERT_TRUE(LoopUntil([&] { return std::count(seen.begin(), seen.end(), "mru") > 0; }));
   EXPECT_EQ(0, std::count(seen.begin(), seen.end(), "tree"));
   EXPECT_TRUE(live.IsValid());
   Write(vm_ + "present", "1");

   /* The model's end leaves the iterator invalid, not dangling. */
   delete model_;
   model_ = NULL;
   // The iterator outlives the tree it walks. It has to be told when the tree goes, or these two
   // calls would touch freed memory.
   EXPECT_FALSE(live.IsValid());
   EXPECT_THROW(*live, cui::SnapshotTree::FlatIterator::InvalidatedError);
}


// Old iterators must be invalid even if the load then throws, because the nodes they point to may
// be gone by that time.
TEST_F(SnapshotTreeTest, AReloadThatFailsPartWayStillInvalidates)
{
   Make();
   CountReloads();
   Take("A");
   cui::SnapshotTree::FlatIterator it = tree_->GetFlat();
   ASSERT_TRUE(it.IsValid());
   VmdbLogMark mark;
   /* A UID beyond an int cannot be read as a node. */
   Write(Element("500") + "snapshotUID", "99999999999");
   // The failure is logged under the handler's name, which is the sign that the load was tried and
   // gave up.
   ASSERT_TRUE(LoopUntil([&] { return mark.Has("cui::SnapshotTree::OnTreeChanged"); }))
      << mark.Text();
   EXPECT_FALSE(it.IsValid());
   EXPECT_THROW(*it, cui::SnapshotTree::FlatIterator::InvalidatedError);
   /* Filled only as far as the load got, until the next change. */
   EXPECT_GE(1u, tree_->GetCount());
   // Taking the bad element away is itself a change, and the load it causes fills the tree again.
   EraseAndReload(Element("500"));
   EXPECT_EQ((std::vector<std::string>{"A"}), Flat());
}


// The walk is laid out by the index values and not by the order of the elements: each entry goes
// to the slot it names, and the walk ends at the first empty slot.
TEST_F(SnapshotTreeTest, TheMRUWalkFillsSlotsByIndexAndStopsAtAGap)
{
   Make();
   int a = Take("A");
   int b = Take("B");
   const std::string mru = vm_ + "snapshot/mru/";
   const std::string ua = std::to_string(a), ub = std::to_string(b);
   // All cases have three slots, 0 to 2. In the first, slots 0 and 2 are filled and the walk ends
   // after a; in the second, index 3 is left out; in the third, #2 replaces #1 in slot 0, which
   // gives b, a.
   const struct {
      const char *what;
      CuiValues items;   /* (element, index, uid) flattened below mru/item/ */
      std::vector<int> walk;
   } cases[] = {
      {"a gap after slot 0",
       {{"#1/index", "0"}, {"#1/snapshotUID", ua}, {"#2/index", "2"}, {"#2/snapshotUID", ub}},
       {a}},
      {"an index beyond the size",
       {{"#1/index", "3"}, {"#1/snapshotUID", ua}, {"#2/index", "0"}, {"#2/snapshotUID", ub}},
       {b}},
      {"the later of one index",
       {{"#1/index", "0"}, {"#1/snapshotUID", ua}, {"#2/index", "0"}, {"#2/snapshotUID", ub},
        {"#3/index", "1"}, {"#3/snapshotUID", ua}},
       {b, a}},
      {"no entries", {}, {}},
   };
   for (const auto &c : cases) {
      // Removes the entries of the previous case, which would otherwise fill slots here. The limit
      // goes too, so it is written again with the items.
      Erase(mru);
      CuiValues values = {{mru + "maxItems", "3"}};
      for (const auto &item : c.items) {
         values.push_back({mru + "item/" + item.first, item.second});
      }
      Write(values);
      // Checked straight after the write, without waiting for mruChanged.
      EXPECT_EQ(3, tree_->GetMRUMaxItems()) << c.what;
      EXPECT_EQ(c.walk, MRU()) << c.what;
   }

   Erase(mru);
   Write({{mru + "maxItems", "3"}, {mru + "item/#4/index", "0"},
          {mru + "item/#4/snapshotUID", ua}});
   cui::SnapshotTree::MRUIterator it = tree_->GetMRU();
   ASSERT_TRUE(it.IsValid());
   EXPECT_EQ(a, it.GetUID());
   // The path is that of the element holding the entry: the name #4 has nothing to do with its
   // index, 0.
   EXPECT_EQ(mru + "item/#4/", it.GetPath());
   // The old position is returned and still shows the entry, while the iterator itself moves on to
   // slot 1, which is empty, and so ends.
   cui::SnapshotTree::MRUIterator was = it++;
   EXPECT_TRUE(was.IsValid());
   EXPECT_FALSE(it.IsValid());
}


// CheckName returns 0 for a good name, 1 for an empty one and 2 for one that is too long. The
// limits are 80 bytes for a name and 1024 for a description, counted after the whitespace at both
// ends is taken off.
TEST_F(SnapshotTreeTest, NamesAndDescriptionsAreCheckedInBytesAfterTrimming)
{
   Make();
   const std::string e = "\xc3\xa9";               /* U+00E9, two bytes */
   const std::string nbsp = "\xc2\xa0", ideo = "\xe3\x80\x80";
   std::string forty, fortyOne;
   // Forty characters of two bytes are exactly 80 bytes and pass. The 41st makes it 82, though a
   // count in characters would be far below the limit.
   for (int i = 0; i < 40; i++) {
      forty += e;
   }
   fortyOne = forty + e;
   const std::string tooLong = "The snapshot name is too long.";
   const std::string empty = "Please enter a name for the snapshot.";
   // The last row has 1 + 79 + 1 = 81 bytes. Trimming the space would bring it down to 80 and let
   // it pass, so the result 2 shows that text which is not UTF-8 is left as it is.
   const struct {
      std::string name;
      int result;
      std::string message;
   } names[] = {
      {std::string(80, 'a'), 0, ""},
      {std::string(81, 'a'), 2, tooLong},
      {" \t" + std::string(80, 'a') + "\n ", 0, ""},
      {nbsp + ideo + std::string(80, 'a') + ideo + nbsp, 0, ""},
      {forty, 0, ""},
      {fortyOne, 2, tooLong},
      {"   \t", 1, empty},
      {nbsp + ideo, 1, empty},
      {"", 1, empty},
      /* Not UTF-8: nothing is trimmed, the bytes count. */
      {"\xff" + std::string(79, 'a') + " ", 2, tooLong},
   };
   for (const auto &n : names) {
      // Filled beforehand to show that a good name empties the message and does not just leave it
      // alone.
      std::string message = "stale";
      EXPECT_EQ(n.result, tree_->CheckName(n.name, &message)) << n.name;
      EXPECT_EQ(n.message, message) << n.name;
      EXPECT_EQ(n.result, tree_->CheckName(n.name, NULL)) << n.name;
   }

   const std::string descTooLong = "The snapshot description is too long.";
   // An empty description is allowed, so there is no result 1 here. The third row is 1028 bytes as
   // typed and 1024 once trimmed.
   const struct {
      std::string text;
      int result;
      std::string message;
   } descriptions[] = {
      {std::string(1024, 'd'), 0, ""},
      {std::string(1025, 'd'), 2, descTooLong},
      {"  " + std::string(1024, 'd') + "\n\n", 0, ""},
      {"", 0, ""},
      {"   ", 0, ""},
   };
   for (const auto &d : descriptions) {
      std::string message = "stale";
      EXPECT_EQ(d.result, tree_->CheckDescription(d.text, &message)) << d.text.size();
      EXPECT_EQ(d.message, message) << d.text.size();
   }

   // Only the ends are trimmed: the two spaces between a and b stay.
   EXPECT_EQ("a  b", cui::TrimWhitespace(nbsp + " a  b" + ideo + "\t"));
   EXPECT_EQ("", cui::TrimWhitespace(" \t\n" + ideo));
   EXPECT_EQ(" \xff ", cui::TrimWhitespace(" \xff "));
}


// The next number is one more than the highest in use, so gaps are not filled: with 1 and 3 taken
// it is 4, not 2.
TEST_F(SnapshotTreeTest, TheDefaultNameFollowsTheHighestNumber)
{
   Make();
   CountReloads();
   EXPECT_EQ("Snapshot 1", tree_->GetNewSnapshotName());
   Take("Snapshot 1");
   Take("Snapshot 3");
   int other = Take("Base");
   EXPECT_EQ("Snapshot 4", tree_->GetNewSnapshotName());

   // One element is renamed for each case, while "Snapshot 1" and "Snapshot 3" stay. A name that
   // does not count therefore gives "Snapshot 4" again.
   const std::string elem = ElementOf(other);
   // Text after the number is ignored and the space before it is not needed, so 7 leads to 8 and
   // "Snapshot12" to 13. A negative number does not raise the highest, and the lower-case
   // "snapshot 50" does not count.
   const struct {
      const char *name;
      const char *next;
   } cases[] = {
      {"Snapshot 7 of the week", "Snapshot 8"},
      {"Snapshot -9", "Snapshot 4"},
      {"Snapshot12", "Snapshot 13"},
      {"snapshot 50", "Snapshot 4"},
   };
   for (const auto &c : cases) {
      WriteAndReload({{elem + "displayName", c.name}});
      EXPECT_EQ(c.next, tree_->GetNewSnapshotName()) << c.name;
   }
}


// The result is true if at least one of the values asked for is not zero. Zeros thus stand for
// nothing saved, and a NULL leaves that part out of the question.
TEST_F(SnapshotTreeTest, TheManagerGeometryIsSavedWhenAnyValueIsSet)
{
   Make();
   // Starts with values other than zero, to show that the call clears its outputs even when it
   // returns false.
   cui::SnapshotTree::Rect r = {1, 2, 3, 4};
   int splitter = 9;
   EXPECT_FALSE(tree_->GetManagerGeometry(&r, &splitter));
   EXPECT_EQ(0, r.left + r.top + r.right + r.bottom);
   EXPECT_EQ(0, splitter);
   EXPECT_FALSE(tree_->GetManagerGeometry(NULL, NULL));

   tree_->SetManagerGeometry({0, 0, 0, 0}, 120);
   ASSERT_TRUE(LoopUntil([&] {
      return Read("/user/prefState/val/diri/snapshotManager/splitterY") == "120";
   }));
   EXPECT_TRUE(tree_->GetManagerGeometry(&r, &splitter));
   EXPECT_EQ(120, splitter);
   // Only the splitter has been saved so far. Without asking for it, the four zeros of the
   // rectangle count as nothing saved.
   EXPECT_FALSE(tree_->GetManagerGeometry(&r, NULL));

   tree_->SetManagerGeometry({10, 20, 630, 460}, 0);
   // The preference reaches the database some time after the call, so it is waited for before
   // reading it back.
   ASSERT_TRUE(LoopUntil([&] {
      return Read("/user/prefState/val/diri/snapshotManager/right") == "630";
   }));
   EXPECT_TRUE(tree_->GetManagerGeometry(&r, NULL));
   EXPECT_EQ(10, r.left);
   EXPECT_EQ(20, r.top);
   EXPECT_EQ(630, r.right);
   EXPECT_EQ(460, r.bottom);
}


// Each row brings about one condition, compares all actions as one number, and undoes it again, so
// that the next row starts from an idle VM.
TEST_F(SnapshotTreeTest, ManagerActionsFollowTheTreeTheVMAndTheHost)
{
   Make();
   CountReloads();
   Write("remoteCaps/snapshot", "1");
   Take("A");
   /* Actions 0 to 7 as bits 0 to 7. */
   auto actions = [&] {
      unsigned bits = 0;
      // A permitted action sets the bit of its number: 0 and 2 alone would give 1 + 4 = 5.
      for (int a = 0; a <= 7; a++) {
         bits |= tree_->CanDo(a) ? 1u << a : 0;
      }
      return bits;
   };
   // In binary 1101 1111: only bit 5 is clear.
   const unsigned all = 0xdf;   /* 0 to 4, 6, 7: never 5 */
   // Being busy takes away every action but leaves snapshots enabled; undopoint/disabled or the
   // host's refusal turns both off. A read-only configuration takes actions 0 and 1 (0xdc is
   // left), a missing current snapshot only action 1 (0xdd). That last row has nothing to undo it,
   // so it has to stay last.
   const struct {
      const char *what;
      std::function<void()> make, clear;
      bool enabled;
      unsigned bits;
   } rows[] = {
      {"idle", [] {}, [] {}, true, all},
      {"status busy", [&] { Write(vm_ + "status", "busy"); },
       [&] { Write(vm_ + "status", "stopped"); }, true, 0},
      {"host services busy", [&] { Write(vm_ + "vmhsBusy/#1/cmdName", "x"); },
       [&] { Erase(vm_ + "vmhsBusy/#1"); }, true, 0},
      {"power request pending",
       [&] {
          Write({{vm_ + "vmx/execState/req/#9/val", "poweredOn"},
                 {vm_ + "vmx/execState/new", vm_ + "vmx/execState/req/#9/"}});
       },
       [&] {
          Erase(vm_ + "vmx/execState/new");
          Erase(vm_ + "vmx/execState/req/#9");
       },
       true, 0},
      {"local busy only", [&] { model_->BeginLocalBusy(); }, [&] { model_->EndLocalBusy(); },
       true, all},
      {"undo points disabled",
       [&] { Write(vm_ + "vmx/cfgState/val/undopoint/disabled", "1"); },
       [&] { Write(vm_ + "vmx/cfgState/val/undopoint/disabled", "0"); }, false, 0},
      {"host refuses snapshots", [&] { Write("remoteCaps/snapshot", "0"); },
       [&] { Write("remoteCaps/snapshot", "1"); }, false, 0},
      {"read-only configuration", [&] { Write(vm_ + "vmx/readOnlyCfg", "1"); },
       [&] { Write(vm_ + "vmx/readOnlyCfg", "0"); }, true, all & ~3u},
      {"no current snapshot",
       [&] { EraseAndReload(vm_ + "snapshot/current"); },
       [] {}, true, all & ~(1u << 1)},
   };
   for (const auto &r : rows) {
      r.make();
      EXPECT_EQ(r.enabled, tree_->IsEnabled()) << r.what;
      EXPECT_EQ(r.bits, actions()) << r.what;
      // Numbers outside 0 to 7 are refused in every state, as is 5 inside the range.
      for (int a : {-1, 5, 8, 100}) {
         EXPECT_FALSE(tree_->CanDo(a)) << r.what << " " << a;
      }
      r.clear();
   }
   /* No snapshot at all: only what does not need one. */
   Erase(vm_ + "snapshot/top");
   Erase(vm_ + "snapshot/tree");
   ASSERT_TRUE(LoopUntil([&] { return tree_->GetCount() == 0; }));
   // 1 + 64 + 128 = 0xc1: actions 0, 6 and 7 work on an empty tree, while 1 to 4 need a snapshot.
   EXPECT_EQ(1u | (1u << 6) | (1u << 7), actions());
}


// The wrapper logs a failure under the name of the operation and then calls the next handler with
// the same flag and error. A cancel is passed on without a log line, since the user wanted it.
TEST_F(SnapshotTreeTest, CommandErrorsAreLoggedUnlessCancelledThenPassedOn)
{
   std::vector<std::string> got;
   cui::AbortSlot next = [&](bool cancelled, const cui::Error &e) {
      got.push_back(std::string(cancelled ? "1 " : "0 ") + e.what());
   };
   const struct {
      bool cancelled;
      bool logged;
   } cases[] = {{false, true}, {true, false}};
   for (const auto &c : cases) {
      got.clear();
      VmdbLogMark mark;
      cui::SnapshotTree::WrapErrorHandler("Take", next)(c.cancelled, cui::Error("boom"));
      EXPECT_EQ(c.logged, mark.Has("SnapshotTree: Take failed: boom\n")) << mark.Text();
      EXPECT_EQ((std::vector<std::string>{std::string(c.cancelled ? "1" : "0") + " boom"}),
                got);
   }

   /* Through the database adaptor a cancelled command is not logged. */
   got.clear();
   VmdbLogMark adapted;
   // The adaptor turns VMDB_E_CANCELLED into the cancelled flag, so the handler gets "1 gone" and
   // the wrapper logs nothing.
   cui::AdaptVmdbError(cui::SnapshotTree::WrapErrorHandler("Delete", next))(
      vmdb::Error(VMDB_E_CANCELLED, "gone"));
   EXPECT_FALSE(adapted.Has("SnapshotTree: Delete failed")) << adapted.Text();
   EXPECT_EQ((std::vector<std::string>{"1 gone"}), got);

   /* An empty or blocked next handler is not called. */
   got.clear();
   VmdbLogMark quiet;
   // With nowhere to pass the error it must still be logged, and the empty slot must not be
   // called.
   cui::SnapshotTree::WrapErrorHandler("Rename", cui::AbortSlot())(false, cui::Error("x"));
   cui::AbortSlot blocked = next;
   blocked.block();
   // Called directly here, with the operation's name and the next handler as arguments. The
   // blocked slot is a copy of next, so got would show it if it ran.
   cui::SnapshotTree::OnCommandError(false, cui::Error("y"), "Fork", blocked);
   EXPECT_TRUE(got.empty());
   EXPECT_TRUE(quiet.Has("SnapshotTree: Rename failed: x\n")) << quiet.Text();
   EXPECT_TRUE(quiet.Has("SnapshotTree: Fork failed: y\n")) << quiet.Text();
}

} // namespace
