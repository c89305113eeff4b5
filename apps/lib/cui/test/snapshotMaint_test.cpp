/* snapshotMaint_test.cpp --
 *    Deleting, renaming and cleaning up snapshots, a snapshot's
 *    screenshot and the MRU list, carried out by host services on trees
 *    the snapshot library made: the questions asked before a delete, the
 *    removal and clean-up chain with its progress dialog, declined and
 *    refused deletes, the completion message, renames, screenshots byte
 *    for byte and the MRU order.
 */
#include "cui/Confirm.h"
#include "snapshotOpsBed.h"
#include "vmhsCheckpointTestUtil.h"

namespace {

// The form in which Ends records a declined question: "abort", then 1 for a cancelled operation,
// then the error text. Failures reported by the host services are recorded with 0 instead, so the
// tests can tell a refusal from the user's own No.
const char kCancelled[] = "abort 1 Operation cancelled.";
// As dlgs_->made records the dialog shown during the clean-up. It is tied to the confirm or
// showProgress argument; calls that pass false expect no dialog at all.
const char kCleaning[] = "Progress|Cleaning up deleted files...";

// The tests that build their own tree run under this suite name, on the unchanged fixture.
typedef SnapshotOpsTest SnapshotMaintTest;


/* L (two linked clones) above P, which has the children C1 and C2. */
class SnapshotDeleteTest : public SnapshotOpsTest {
protected:
   // The tree is made in the VM's file before Make(NULL) opens it. Each snapshot goes below the
   // current one, so L, P and C1 form a chain; going back to P first makes C2 a sibling of C1
   // rather than its child.
   void SetUp() override {
      SnapshotOpsTest::SetUp();
      WriteFile(cfg_, kCuiTestVm);
      l_ = TakeInFile("L");
      p_ = TakeInFile("P");
      c1_ = TakeInFile("C1");
      RevertInFile(p_);
      c2_ = TakeInFile("C2");
      CloneInFile(l_, "first.hvx");
      CloneInFile(l_, "second.hvx");
      Make(NULL);
      ASSERT_EQ(4u, tree_->GetCount());
   }

   // UIDs given out by the snapshot library; 0 until SetUp() has run.
   int l_ = 0, p_ = 0, c1_ = 0, c2_ = 0;
};


// Every question here is declined or closed, so one tree of four snapshots serves all the cases,
// and the end of the test can check that it is still whole.
TEST_F(SnapshotDeleteTest, TheQuestionNamesWhatGoesAndItsLinkedMachines)
{
   Record();
   const std::string clones = tree_->FindByUID(l_)->GetClonesText();
   // The order of the two clones is not fixed, so both are accepted, and the expected questions
   // below are built from the text actually returned.
   ASSERT_TRUE(clones == vmDir_ + "/first.hvx\n" + vmDir_ + "/second.hvx\n" ||
               clones == vmDir_ + "/second.hvx\n" + vmDir_ + "/first.hvx\n")
      << clones;
   // The clone list already ends in a newline, so the one added after it leaves an empty line
   // before the final question.
   const std::string locked =
      "Question|You have selected a snapshot that has linked virtual machines dependent upon "
      "it. Deleting this snapshot will destroy the linked virtual machines and you will no "
      "longer be able to use them.\n\nVirtual machines linked to this snapshot:\n" + clones +
      "\nAre you sure you want to delete this snapshot?||Yes,No|1|0";
   // Only L has clones, yet the wording turns plural because two snapshots are selected.
   const std::string several =
      "Question|You have selected a set of snapshots that has linked virtual machines "
      "dependent upon it. Deleting these snapshots will destroy the linked virtual machines "
      "and you will no longer be able to use them.\n\nVirtual machines linked to these "
      "snapshots:\n" + clones + "\nAre you sure you want to delete these 2 snapshots?||Yes,No|1|0";
   // Questions without linked machines are recorded as SQuestion, those that list them as
   // Question.
   auto many = [](int n) {
      return "SQuestion|Are you sure you want to delete these " + std::to_string(n) +
             " snapshots?||Yes,No|1|0";
   };
   // The number asked about is what would really go. P with its children gives 3; C1, P and 999
   // with children also gives 3, because C1 is already counted below P and 999 is not in the tree.
   // Without children, C1 and P are just 2.
   const struct {
      const char *what;
      std::list<int> uids;
      bool recursive;
      std::string asked;
   } cases[] = {
      {"one", {c1_}, false, "SQuestion|Are you sure you want to delete snapshot \"C1\"?||Yes,No|1|0"},
      {"one with clones", {l_}, false, locked},
      {"several", {c1_, p_}, false, many(2)},
      {"several with clones", {c2_, l_}, false, several},
      {"a parent and its two children", {p_}, true, many(3)},
      {"a child of another selected one", {c1_, p_, 999}, true, many(3)},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Ends ends;
      // Taken before the call, so that Asked(n) picks the dialog this case opens and not an
      // earlier one.
      size_t n = dlgs_->made.size();
      tree_->DeleteSnapshots(c.uids, c.recursive, true, ends.Abort(), ends.Done(),
                             cui::SnapshotTree::IntSlot());
      TDlg *d = Asked(n);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(c.asked, d->what);
      // Neither callback may run while the question is still open.
      EXPECT_TRUE(ends.seen.empty());
      // Answers are indexes into "Yes,No": 1 declines, 0 agrees.
      Answer(d, 1);
      EXPECT_EQ(Ends::List{kCancelled}, ends.seen);
      EXPECT_TRUE(dlgs_->live.empty());
   }

   /* A question closed without an answer cancels as well. */
   Ends closed;
   size_t n = dlgs_->made.size();
   tree_->DeleteSnapshot(c2_, false, true, closed.Abort(), closed.Done(),
                         cui::SnapshotTree::IntSlot());
   TDlg *d = Asked(n);
   ASSERT_NE(nullptr, d);
   delete d;
   EXPECT_EQ(Ends::List{kCancelled}, closed.seen);

   /* Nothing the tree knows: done at once. */
   Ends unknown;
   n = dlgs_->made.size();
   tree_->DeleteSnapshots({998, 999}, true, true, unknown.Abort(), unknown.Done(),
                          cui::SnapshotTree::IntSlot());
   // Checked without running the loop, so the callback has to come before DeleteSnapshots()
   // returns. No question appears although confirmation was asked for.
   EXPECT_EQ(Ends::List{"done"}, unknown.seen);
   EXPECT_EQ(n, dlgs_->made.size());

   // A command sent by mistake may still be queued; draining the loop gives it the chance to show
   // up before the list is checked.
   VmhsTestDrainLoop();
   EXPECT_TRUE(recorder_.commands.empty());
   EXPECT_EQ(4u, tree_->GetCount());
}


// Three deletes take the tree from 4 snapshots to 3, 1 and 0. Their order matters: the second
// relies on the question having been switched off by the answer to the first.
TEST_F(SnapshotDeleteTest, AConfirmedDeleteRemovesThenCleansUp)
{
   Record();
   // Compared by count later, to show that files leave the disk and not just nodes the tree.
   std::vector<std::string> before = Files();
   VmdbLogMark mark;
   Ends ends;
   std::vector<int> progress;
   size_t n = dlgs_->made.size();
   tree_->DeleteSnapshot(c1_, false, true, ends.Abort(), ends.Done(),
                         [&](int percent) { progress.push_back(percent); });
   TDlg *d = Asked(n);
   ASSERT_NE(nullptr, d);
   /* Yes, and the question is not to be asked again. */
   Answer(d, 0, true);
   ASSERT_TRUE(Ended(ends));
   EXPECT_EQ(Ends::List{"done"}, ends.seen);
   // The question is at n and the clean-up's progress at n + 1; the removal itself shows no
   // dialog.
   ASSERT_EQ(n + 2, dlgs_->made.size());
   EXPECT_EQ(kCleaning, dlgs_->made[n + 1]);
   EXPECT_TRUE(dlgs_->live.empty());
   // The clean-up is a second command, sent after the removal has succeeded.
   EXPECT_EQ((std::vector<std::string>{"removeSnapshot list/#1/snapshotUID=" + Uid(c1_) +
                                          " removeChildren=0",
                                       "snapshotConsolidate"}),
             recorder_.commands);
   EXPECT_TRUE(mark.Has("SnapshotTree: Deleting snapshots " + Uid(c1_) + "\n")) << mark.Text();
   EXPECT_TRUE(mark.Has("SnapshotTree: Consolidating\n")) << mark.Text();
   EXPECT_TRUE(mark.Has("SnapshotTree: Consolidation succeeded.\n")) << mark.Text();
   // Done can arrive before the tree has reloaded, so the change is waited for.
   ASSERT_TRUE(LoopUntil([&] { return tree_->FindByUID(c1_) == NULL; }));
   EXPECT_EQ(3u, tree_->GetCount());
   std::vector<std::string> after = Files();
   EXPECT_LT(after.size(), before.size());

   /* Switched off now: only the progress of the clean-up shows. The
    * command names the caller's snapshots; the host services find the
    * children. */
   cui::Confirm probe("diri.deleteSnapshot", dlgs_, "", cui::YesNoChoices, 0);
   // A second Confirm with the same hint name sees when the choice has been stored. Going on
   // earlier could bring the question up again and upset the dialog count below.
   ASSERT_TRUE(LoopUntil([&] { return probe.IsHintSuppressed(); }));
   Record();
   VmdbLogMark recursive;
   Ends again;
   n = dlgs_->made.size();
   // C2 is a child of P and would go with it anyway, but both UIDs are passed on in the caller's
   // order. Of L, P and C2 only L remains.
   tree_->DeleteSnapshots({c2_, p_}, true, true, again.Abort(), again.Done(),
                          cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(again));
   EXPECT_EQ(Ends::List{"done"}, again.seen);
   EXPECT_EQ((std::vector<std::string>{kCleaning}),
             std::vector<std::string>(dlgs_->made.begin() + n, dlgs_->made.end()));
   EXPECT_EQ((std::vector<std::string>{"removeSnapshot list/#1/snapshotUID=" + Uid(c2_) +
                                          " list/#2/snapshotUID=" + Uid(p_) +
                                          " removeChildren=1",
                                       "snapshotConsolidate"}),
             recorder_.commands);
   // The UIDs are separated by spaces, but "(recursive)" follows the last one directly.
   EXPECT_TRUE(recursive.Has("SnapshotTree: Deleting snapshots " + Uid(c2_) + " " + Uid(p_) +
                             "(recursive)\n"))
      << recursive.Text();
   ASSERT_TRUE(LoopUntil([&] { return tree_->GetCount() == 1; }));
   EXPECT_NE(nullptr, tree_->FindByUID(l_));
   EXPECT_LT(Files().size(), after.size());

   /* Without confirmation there is no progress dialog either. */
   Record();
   Ends quiet;
   n = dlgs_->made.size();
   // L still has its two linked clones; with confirmation off, not even those bring up a question.
   tree_->DeleteSnapshot(l_, false, false, quiet.Abort(), quiet.Done(),
                         cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(quiet));
   EXPECT_EQ(Ends::List{"done"}, quiet.seen);
   EXPECT_EQ(n, dlgs_->made.size());
   EXPECT_EQ((std::vector<std::string>{"removeSnapshot list/#1/snapshotUID=" + Uid(l_) +
                                          " removeChildren=0",
                                       "snapshotConsolidate"}),
             recorder_.commands);
   ASSERT_TRUE(LoopUntil([&] { return tree_->GetCount() == 0; }));
   // How many progress steps arrive depends on timing, so none at all is accepted and otherwise
   // only the upper bound of the last one is checked.
   EXPECT_TRUE(progress.empty() || progress.back() <= 100);
}


TEST_F(SnapshotDeleteTest, ARefusedRemovalIsLoggedAndNotCleanedUp)
{
   Record();
   VmdbLogMark mark;
   Ends ends;
   // With confirmation off an empty list still goes to the host services, which refuse it. This
   // differs from a confirmed delete of unknown UIDs, which ends in done without a command.
   tree_->DeleteSnapshots({}, false, false, ends.Abort(), ends.Done(),
                          cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(ends));
   ASSERT_EQ(1u, ends.seen.size());
   EXPECT_EQ(0u, ends.seen[0].find("abort 0 ")) << ends.seen[0];
   EXPECT_EQ(std::vector<int>{-6}, ends.codes);
   // "abort 0 " is 8 characters long, so substr(8) leaves the bare error text, which the log has
   // to repeat.
   EXPECT_TRUE(mark.Has("SnapshotTree: Delete failed: " + ends.seen[0].substr(8) + "\n"))
      << mark.Text();
   EXPECT_TRUE(mark.Has("SnapshotTree: Deleting snapshots\n")) << mark.Text();
   VmhsTestDrainLoop();
   // Looked for only after draining the loop, when a clean-up wrongly chained to the failure would
   // have been logged.
   EXPECT_FALSE(mark.Has("SnapshotTree: Consolidating")) << mark.Text();
   EXPECT_EQ(std::vector<std::string>{"removeSnapshot removeChildren=0"}, recorder_.commands);
   EXPECT_EQ(4u, tree_->GetCount());
}


TEST_F(SnapshotDeleteTest, AModelThatGoesAwayHearsNothingMore)
{
   Record();
   bool called = false;
   // Both callbacks set the same flag, so either one running after the model is gone fails the
   // test.
   tree_->DeleteSnapshot(c1_, false, false, [&](bool, const cui::Error &) { called = true; },
                         [&] { called = true; }, cui::SnapshotTree::IntSlot());
   delete model_;
   // Keeps TearDown() from deleting the model again. From here on the test looks at the published
   // nodes and sends commands itself, without using tree_.
   model_ = NULL;
   /* The removal still runs; the clean-up after it is never sent. */
   ASSERT_TRUE(LoopUntil([&] { return !Published(c1_); }));
   /* Refused while the removal still runs. */
   ASSERT_TRUE(LoopUntil([&] {
      // A harmless rename of C2 serves as the probe: it is repeated until accepted, which shows
      // that the removal has finished.
      return Outcome(Cmd("snapshotSetInfo", {{"snapshotUID", Uid(c2_)}, {"displayName", "x"}})) ==
             "done";
   }));
   VmhsTestDrainLoop();
   EXPECT_FALSE(called);
   // The probe's own renames may be recorded too, so only the first command is compared exactly
   // and the rest are just searched for a clean-up.
   EXPECT_EQ(std::vector<std::string>{"removeSnapshot list/#1/snapshotUID=" + Uid(c1_) +
                                      " removeChildren=0"},
             std::vector<std::string>(recorder_.commands.begin(),
                                      recorder_.commands.begin() + 1));
   for (const std::string &c : recorder_.commands) {
      EXPECT_NE("snapshotConsolidate", c);
   }
}


TEST_F(SnapshotMaintTest, TheCompletionMessageHoldsBackDone)
{
   Make();
   Take("A");
   // The completion message needs progress to be shown and not to be suppressed; without progress
   // there is no message even though suppress is false.
   const struct {
      bool showProgress;
      bool suppress;
      std::vector<std::string> dialogs;
   } cases[] = {
      {true, false, {kCleaning, "Info|Snapshot consolidation complete.|"}},
      {true, true, {kCleaning}},
      {false, false, {}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.dialogs.size());
      Ends ends;
      size_t n = dlgs_->made.size();
      tree_->Consolidate(c.showProgress, ends.Abort(), ends.Done(),
                         cui::SnapshotTree::IntSlot(), c.suppress);
      // Stops at the expected number of dialogs or at an early end. In the last case that number
      // is 0, so this passes at once and Ended() below does the waiting.
      ASSERT_TRUE(LoopUntil([&] {
         return !ends.seen.empty() || dlgs_->made.size() >= n + c.dialogs.size();
      }));
      EXPECT_EQ(c.dialogs, std::vector<std::string>(dlgs_->made.begin() + n, dlgs_->made.end()));
      if (c.dialogs.size() == 2) {
         VmhsTestDrainLoop();
         EXPECT_TRUE(ends.seen.empty()) << "done before the message was read";
         // The progress dialog has closed by now; the message is the only one left, and answering
         // it releases done.
         ASSERT_EQ(1u, dlgs_->live.size());
         dlgs_->Answer(dlgs_->Last());
      }
      ASSERT_TRUE(Ended(ends));
      EXPECT_EQ(Ends::List{"done"}, ends.seen);
      EXPECT_TRUE(dlgs_->live.empty());
   }
}


TEST_F(SnapshotMaintTest, RenamesKeepTheNameAsGiven)
{
   Make();
   CountReloads();
   int uid = Take("A");
   Record();
   // Blank covers more than ASCII: the second name is an ideographic space and a no-break space in
   // UTF-8, the third is empty.
   for (const std::string &blank : {std::string("   \t"), std::string("\xe3\x80\x80\xc2\xa0"),
                                    std::string()}) {
      bool called = false;
      try {
         // A blank name is rejected by a throw from the call itself; neither callback runs and no
         // command is sent.
         tree_->SetSnapshotInfo(uid, blank, "d", [&](bool, const cui::Error &) { called = true; },
                                [&] { called = true; });
         ADD_FAILURE() << "no throw for \"" << blank << "\"";
      } catch (const cui::Error &e) {
         EXPECT_STREQ("Invalid snapshot name.", e.what());
      }
      EXPECT_FALSE(called);
   }
   VmhsTestDrainLoop();
   EXPECT_TRUE(recorder_.commands.empty());

   Ends ends;
   tree_->SetSnapshotInfo(uid, "  New name ", "what it\nholds", ends.Abort(), ends.Done());
   ASSERT_TRUE(Ended(ends));
   EXPECT_EQ(Ends::List{"done"}, ends.seen);
   // The spaces around the name and the line break in the description reach the command untouched;
   // blankness is tested, but nothing is trimmed.
   EXPECT_EQ((std::vector<std::string>{"snapshotSetInfo description=what it\nholds "
                                       "displayName=  New name  snapshotUID=" + Uid(uid)}),
             recorder_.commands);
   ASSERT_TRUE(LoopUntil([&] {
      // Looked up again on each pass, so no node pointer is kept across a reload.
      cui::Snapshot *s = tree_->FindByUID(uid);
      return s != NULL && s->GetDisplayName() == "  New name ";
   }));
   EXPECT_EQ("what it\nholds", tree_->FindByUID(uid)->GetDescription());

   /* A snapshot the VM does not have. */
   VmdbLogMark mark;
   Ends unknown;
   tree_->SetSnapshotInfo(uid + 1000, "x", "", unknown.Abort(), unknown.Done());
   ASSERT_TRUE(Ended(unknown));
   ASSERT_EQ(1u, unknown.seen.size());
   // Only the start is compared, since the rest is the reason given for the failure.
   EXPECT_EQ(0u, unknown.seen[0].find("abort 0 Error setting snapshot information: "))
      << unknown.seen[0];
   EXPECT_TRUE(mark.Has("SnapshotTree: Rename failed: Error setting snapshot information: "))
      << mark.Text();
}


TEST_F(SnapshotMaintTest, AScreenshotArrivesByteForByte)
{
   /* The snapshot of a suspended VM keeps the screen saved with it. */
   std::string image;
   // 31 is odd, so any 256 bytes in a row hold every byte value once (7, 38, 69 and so on). Zero
   // bytes, line breaks and invalid UTF-8 are all included, which a text conversion on the way
   // would damage.
   for (int i = 0; i < 5000; i++) {
      image += static_cast<char>((i * 31 + 7) & 0xff);
   }
   VmhsWriteScreenCheckpoint(vmDir_ + "/box.hvss", image.data(), image.size());
   // The VM has to look suspended while the snapshot is taken, or there would be no saved screen
   // for it to keep.
   WriteFile(cfg_, std::string(kCuiTestVm) + "checkpoint.vmState = \"box.hvss\"\n");
   int shot = TakeInFile("shot");
   std::string cfg = VmdbReadFile(cfg_);
   size_t at = cfg.find("checkpoint.vmState");
   ASSERT_NE(std::string::npos, at);
   // Cuts out the whole line, newline included, so the VM is opened as not suspended and the image
   // can only come from the snapshot.
   WriteFile(cfg_, cfg.substr(0, at) + cfg.substr(cfg.find('\n', at) + 1));
   Make(NULL);
   ASSERT_NE(nullptr, tree_->FindByUID(shot));

   std::vector<std::string> got;
   Ends ends;
   // The bytes come in one piece through the success callback, which also adds an entry to ends so
   // that Ended() notices it.
   tree_->GetScreenshot(shot, ends.Abort(), [&](const std::string &bytes) {
      got.push_back(bytes);
      ends.seen.push_back("shot");
   });
   ASSERT_TRUE(Ended(ends));
   EXPECT_EQ(Ends::List{"shot"}, ends.seen);
   ASSERT_EQ(1u, got.size());
   EXPECT_EQ(image.size(), got[0].size());
   // A plain comparison keeps 5000 binary bytes out of the failure message.
   EXPECT_TRUE(image == got[0]);

   VmdbLogMark mark;
   Ends failed;
   got.clear();
   tree_->GetScreenshot(shot + 1000, failed.Abort(),
                        [&](const std::string &bytes) { got.push_back(bytes); });
   ASSERT_TRUE(Ended(failed));
   ASSERT_EQ(1u, failed.seen.size());
   EXPECT_EQ(0u, failed.seen[0].find("abort 0 Error retrieving screenshot: ")) << failed.seen[0];
   EXPECT_TRUE(got.empty());
   EXPECT_TRUE(mark.Has("SnapshotTree: GetScreenshot failed: Error retrieving screenshot: "))
      << mark.Text();
}


TEST_F(SnapshotMaintTest, TheMRUListMovesTheGivenSnapshotFirst)
{
   WriteFile(cfg_, kCuiTestVm);
   int a = TakeInFile("A");
   int b = TakeInFile("B");
   int c = TakeInFile("C");
   int d = TakeInFile("D");
   // Most recent first. D exists but is left out, so that it can enter a full list later.
   int32 order[] = {a, b, c};
   SnapshotError err = Snapshot_SetMRU(cfg_.c_str(), 3, order);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   Make(NULL);
   ASSERT_EQ(3, tree_->GetMRUMaxItems());
   ASSERT_EQ((std::vector<int>{a, b, c}), MRU());

   Record();
   // C moves from last to first and the others keep their order: A, B, C becomes C, A, B.
   tree_->SetMRU(c);
   ASSERT_TRUE(LoopUntil([&] { return MRU() == std::vector<int>{c, a, b}; }));
   // D is new to a list that already holds its 3 items, so the last one, B, drops out.
   tree_->SetMRU(d);
   ASSERT_TRUE(LoopUntil([&] { return MRU() == std::vector<int>{d, c, a}; }));
   // Each change sends the whole list, not just the moved snapshot. Elements are numbered from #1
   // while the index values start at 0.
   EXPECT_EQ((std::vector<std::string>{
                "snapshotSetMRU item/#1/index=0 item/#1/snapshotUID=" + Uid(c) +
                   " item/#2/index=1 item/#2/snapshotUID=" + Uid(a) +
                   " item/#3/index=2 item/#3/snapshotUID=" + Uid(b) + " maxItems=3",
                "snapshotSetMRU item/#1/index=0 item/#1/snapshotUID=" + Uid(d) +
                   " item/#2/index=1 item/#2/snapshotUID=" + Uid(c) +
                   " item/#3/index=2 item/#3/snapshotUID=" + Uid(a) + " maxItems=3"}),
             recorder_.commands);

   /* A size the host services refuse: only the log hears of it. */
   VmdbLogMark mark;
   Write(vm_ + "snapshot/mru/maxItems", "5000");
   // SetMRU() takes no callbacks, so a refusal can reach nobody but the log.
   tree_->SetMRU(b);
   ASSERT_TRUE(LoopUntil([&] { return mark.Has("SnapshotTree: Snapshot MRU failed: "); }))
      << mark.Text();
}


TEST_F(SnapshotMaintTest, ALegacyVMSendsAnEmptyMRUList)
{
   Make(kCuiLegacyVm);
   Record();
   tree_->SetMRU(7);
   ASSERT_TRUE(LoopUntil([&] { return !recorder_.commands.empty(); }));
   VmhsTestDrainLoop();
   // With room for 0 items even the given UID is cut off, yet the command is still sent, and the
   // drained loop shows that it is sent once.
   EXPECT_EQ(std::vector<std::string>{"snapshotSetMRU maxItems=0"}, recorder_.commands);
}

} // namespace
