/* snapshotTake_test.cpp --
 *    Taking, reverting and forking snapshots through host services, with
 *    the guest off or running in halvex-vmx: the refusals of a take, the
 *    hold before it and its release, names as given, the abandoned take
 *    of a bad name, the restore question, the restored type and the
 *    network mending after it, the fork's free file names and the
 *    preference it sends, the MRU list after each, and a model that goes
 *    away while a step waits.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "commonState.h"
#include "cui/Confirm.h"
#include "msg.h"
#include "preference.h"
#include "snapshotOpsBed.h"
#include "vmhsCheckpointTestUtil.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

// The recorded form of an abort is the word, then 1 for a cancelled operation or 0 for a failed
// one, then the error's text. A No to the restore question gives this one, while refusals
// elsewhere in these tests start with "abort 0".
const char kCancelled[] = "abort 1 Operation cancelled.";
const char kForeignPvn[] = "52 0b 01 02 03 04 05 06-07 08 09 0a 0b 0c 0d 0e";

// Most tests here compare three records of one operation: the slots that ran (Ends, IntEnds), the
// commands filed on the VM (recorder_.commands) and the lines logged since a VmdbLogMark. Record()
// and the mark therefore have to come before the call under test, and after any set-up whose
// commands should not be counted.
class SnapshotTakeTest : public SnapshotOpsTest {
protected:
   /* A VM of its own file in the test's folder. */
   void MakeAt(const std::string &name, const std::string &text) {
      // Make() works on cfg_, so the path has to change first. Each name gives a VM of its own,
      // and nothing carries over from the previous one.
      cfg_ = vmDir_ + "/" + name;
      Make(text.c_str());
      ASSERT_NE(nullptr, model_);
   }
   /* A new model on the managed VM; closing forgets it. */
   void Remodel() {
      // vm_ stays the managed VM's path, so no Make() is needed after a model was deleted. tree_
      // comes from the model and has to be fetched again with it.
      model_ = new cui::VM(models_->root, vm_, dlgs_, host_);
      model_->closing.connect([this] { model_ = NULL; });
      tree_ = model_->GetSnapshotTree();
   }
   /* Ends of an operation whose done slot takes an int (a UID or a
    * type): the values besides. */
   struct IntEnds : Ends {
      // Only a done adds a value, while seen also gets the aborts. Check that seen holds the done
      // before reading values[0], as an abort leaves values empty.
      std::vector<int> values;
      cui::SnapshotTree::IntSlot Int() {
         // The slot keeps this pointer, so the IntEnds has to stay in place for as long as the
         // operation can still call it.
         return [this](int v) {
            values.push_back(v);
            seen.push_back("done");
         };
      }
   };
   /* The inputs of a snapshotSetMRU that puts uid first on an empty list
    * of this VM. */
   std::string MRUFirst(int uid) {
      // For UID 1001 and a list of 4 this gives "snapshotSetMRU item/#1/index=0
      // item/#1/snapshotUID=1001 maxItems=4". The limit is read from tree_, so a live model is
      // needed; Uid() only turns the number into text.
      return "snapshotSetMRU item/#1/index=0 item/#1/snapshotUID=" + Uid(uid) +
             " maxItems=" + Uid(tree_->GetMRUMaxItems());
   }
   /* How often what occurs in text. */
   size_t Count(const std::string &text, const std::string &what) {
      size_t n = 0;
      // The search goes on one character after the last hit, so overlapping hits count too: "aa"
      // occurs twice in "aaa".
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
         n++;
      }
      return n;
   }
};


// Each case is a VM for which the model itself refuses the begin. The abort has to be there when
// the call returns, and nothing may reach the host services.
TEST_F(SnapshotTakeTest, ABeginThatIsRefusedSaysWhyAtOnce)
{
   const std::string raw = "Snapshots cannot be taken for virtual machines with physical disks.";
   const std::string indep = "Snapshots cannot be taken for powered-on or suspended virtual "
                             "machines that have independent disks.";
   // The last case names this file as its checkpoint.vmState, which makes that VM a suspended one.
   // Its independent disk is refused for powered-on or suspended machines, so the disk alone would
   // not do.
   VmhsWriteScreenCheckpoint(vmDir_ + "/indep.hvss", "x", 1);
   // A read-only configuration and disabled snapshots give no reason of their own and end in
   // "Unknown error". The two disk cases carry a text that explains the refusal.
   const struct {
      const char *file;
      std::string extra;
      bool readOnly;
      std::string text;
   } cases[] = {
      {"ro.hvx", "", true, "Unknown error"},
      {"off.hvx", "snapshot.disabled = \"TRUE\"\n", false, "Unknown error"},
      {"raw.hvx",
       "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
       "scsi0:0.deviceType = \"rawDisk\"\nscsi0:0.fileName = \"raw.hvd\"\n",
       false, raw},
      {"indep.hvx",
       "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
       "scsi0:0.fileName = \"i.hvdk\"\nscsi0:0.mode = \"independent-persistent\"\n"
       "checkpoint.vmState = \"indep.hvss\"\n",
       false, indep},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.file);
      MakeAt(c.file, std::string(kCuiTestVm) + c.extra);
      if (c.readOnly) {
         // This state is a value in the database and not a line of the configuration, so it can be
         // written only once Make() has put the VM there.
         Write(vm_ + "vmx/readOnlyCfg", "1");
      }
      Record();
      VmdbLogMark mark;
      Ends ends;
      tree_->BeginCreateSnapshot(ends.Abort(), ends.Done());
      // There is no wait before this check on purpose: a refusal that came later through the event
      // loop would fail here.
      EXPECT_EQ(Ends::List{"abort 0 " + c.text}, ends.seen);
      EXPECT_TRUE(mark.Has("SnapshotTree: Stun failed: " + c.text + "\n")) << mark.Text();
      // A command filed by mistake would be seen only when the loop runs, so the loop is drained
      // before the list is taken as empty.
      VmhsTestDrainLoop();
      EXPECT_TRUE(recorder_.commands.empty());
   }
}


TEST_F(SnapshotTakeTest, ARunningGuestIsHeldThenLetGoOrTaken)
{
   Make();
   // The guest is started before Record(), so that powerOn is not among the five commands compared
   // at the end.
   ASSERT_TRUE(PowerOn());
   Record();
   Ends begin, cancel;
   tree_->BeginCreateSnapshot(begin.Abort(), begin.Done());
   ASSERT_TRUE(Ended(begin));
   EXPECT_EQ(Ends::List{"done"}, begin.seen);
   EXPECT_EQ(1u, Count(StandinLog(), "standin: snapshot stun"));
   tree_->CancelCreateSnapshot(cancel.Abort(), cancel.Done());
   ASSERT_TRUE(Ended(cancel));
   EXPECT_EQ(Ends::List{"done"}, cancel.seen);
   EXPECT_EQ(1u, Count(StandinLog(), "standin: snapshot unstun"));

   // A new Ends is needed for the second begin: the first one already holds a done, and Ended()
   // would return at once without waiting.
   Ends again;
   tree_->BeginCreateSnapshot(again.Abort(), again.Done());
   ASSERT_TRUE(Ended(again));
   VmdbLogMark mark;
   IntEnds take;
   tree_->CreateSnapshot("live", "while it ran", take.Abort(), take.Int(),
                         cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(take));
   // ASSERT and not EXPECT, because the next line reads values[0], which exists only after a done.
   ASSERT_EQ(Ends::List{"done"}, take.seen);
   int uid = take.values[0];
   EXPECT_GE(uid, 1001) << "the stand-in's count";
   EXPECT_TRUE(mark.Has("SnapshotTree: Taking powered-on snapshot\n")) << mark.Text();
   EXPECT_TRUE(mark.Has("SnapshotTree: Created snapshot " + Uid(uid) + "\n")) << mark.Text();
   EXPECT_EQ(1u, Count(StandinLog(), "standin: snapshot take"));
   /* The stand-in writes no snapshot, so the library keeps none of its
    * UIDs in the list: what was asked for is in the command. */
   ASSERT_TRUE(LoopUntil([&] { return recorder_.commands.size() == 5; }));
   // The inputs appear sorted by name, so description comes before displayName although the call
   // passes the name first. The MRU command is the tree's own step after the take, which is why
   // the list is waited for until it has five entries.
   EXPECT_EQ((std::vector<std::string>{"beginCreateSnapshot", "cancelCreateSnapshot",
                                       "beginCreateSnapshot",
                                       "createSnapshot description=while it ran "
                                       "displayName=live",
                                       MRUFirst(uid)}),
             recorder_.commands);
}


// With the guest off the same call takes the other path, seen in the "powered-off" log line. The
// name must come back with its two leading spaces and the trailing one, although a name of nothing
// but whitespace is refused.
TEST_F(SnapshotTakeTest, AGuestThatIsOffIsTakenByHostServicesUnderItsNameAsGiven)
{
   Make();
   CountReloads();
   Record();
   VmdbLogMark mark;
   IntEnds take;
   tree_->CreateSnapshot("  Spaced out ", "", take.Abort(), take.Int(),
                         cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(take));
   ASSERT_EQ(Ends::List{"done"}, take.seen);
   int uid = take.values[0];
   EXPECT_TRUE(mark.Has("SnapshotTree: Taking powered-off snapshot\n")) << mark.Text();
   EXPECT_TRUE(mark.Has("SnapshotTree: Created snapshot " + Uid(uid) + "\n")) << mark.Text();
   // The MRU list and the tree are separate data and may arrive in either order, so each is waited
   // for by itself.
   ASSERT_TRUE(LoopUntil([&] { return !MRU().empty() && MRU()[0] == uid; }));
   ASSERT_TRUE(LoopUntil([&] { return tree_->FindByUID(uid) != NULL; }));
   EXPECT_EQ("  Spaced out ", tree_->FindByUID(uid)->GetDisplayName());

   /* A bad name lets the begun snapshot go before it is reported. */
   Record();
   VmdbLogMark bad;
   IntEnds blank;
   // A space, a tab and U+3000, the ideographic space in UTF-8: nothing is left after trimming, so
   // no createSnapshot is sent.
   tree_->CreateSnapshot(" \t\xe3\x80\x80", "d", blank.Abort(), blank.Int(),
                         cui::SnapshotTree::IntSlot());
   // The failure is logged before the call returns, but the caller's abort waits for
   // cancelCreateSnapshot to end. The log line is therefore checked now and the abort only after
   // Ended().
   EXPECT_TRUE(blank.seen.empty()) << "reported before the cancel ended";
   EXPECT_TRUE(bad.Has("SnapshotTree: Take failed: Invalid snapshot name.\n")) << bad.Text();
   ASSERT_TRUE(Ended(blank));
   EXPECT_EQ(Ends::List{"abort 0 Invalid snapshot name."}, blank.seen);
   // The second Record() started a new list, so the cancel is the only command the bad name
   // caused.
   EXPECT_EQ(std::vector<std::string>{"cancelCreateSnapshot"}, recorder_.commands);
   EXPECT_EQ(1u, tree_->GetCount());
}


/* A VM on a private network it may not use, with a snapshot recorded as
 * taken off and one as taken while the guest ran. */
class SnapshotRevertTest : public SnapshotTakeTest {
protected:
   // The order matters: the snapshots are taken from a file that already has the foreign network,
   // so each revert brings "pvn" back and there is something to mend. The mark on on_ is made
   // before Make(NULL), which loads the file as it stands.
   void SetUp() override {
      SnapshotTakeTest::SetUp();
      WriteFile(cfg_, std::string(kCuiTestVm) +
                         "ethernet0.present = \"TRUE\"\n"
                         "ethernet0.connectionType = \"pvn\"\n"
                         "ethernet0.pvnID = \"" + kForeignPvn + "\"\n");
      off_ = TakeInFile("off");
      on_ = TakeInFile("on");
      // Both snapshots are taken in the file with no guest running. Without the mark, on_ would
      // not be restored as TYPE_POWERED_ON.
      ASSERT_TRUE(VmhsMarkTakenPoweredOn(vmDir_ + "/box.hvsd", on_));
      Make(NULL);
      ASSERT_EQ(2u, tree_->GetCount());
   }
   std::string HostIf() { return Read(vm_ + "vmx/cfgState/val/dev/#_nic0/class/nic/hostif"); }
   /* What the network looked like when the revert's done came. */
   cui::SnapshotTree::IntSlot Seen(IntEnds *ends) {
      // HostIf() is read inside the slot, at the moment of the done. "done bridged" thus proves
      // that the network was changed before the caller heard of the revert; a read after the wait
      // could not tell the order.
      return [this, ends](int type) {
         ends->values.push_back(type);
         ends->seen.push_back("done " + HostIf());
      };
   }

   int off_ = 0, on_ = 0;
};


// Four reverts in a row: without a question, refused by the user, accepted with the question
// switched off for later, and one that would ask but no longer does. Each revert that goes through
// must end with the network mended.
TEST_F(SnapshotRevertTest, ARevertTellsTheTypeOnceTheNetworkIsMended)
{
   ASSERT_EQ("pvn", HostIf());
   Record();
   VmdbLogMark mark;
   IntEnds plain;
   // The number of dialogs made so far. If it is the same after the revert, no question was asked;
   // otherwise Asked(n) returns the new dialog.
   size_t n = dlgs_->made.size();
   // The first flag is sent as suppressPowerOn and the second says whether to ask the user. Both
   // are false here, so no dialog comes up and the command carries suppressPowerOn=0.
   tree_->RevertToSnapshot(off_, false, false, plain.Abort(), Seen(&plain),
                           cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(plain));
   EXPECT_EQ(Ends::List{"done bridged"}, plain.seen);
   EXPECT_EQ(std::vector<int>{cui::Snapshot::TYPE_POWERED_OFF}, plain.values);
   EXPECT_EQ(n, dlgs_->made.size());
   EXPECT_TRUE(mark.Has("SnapshotTree: Restoring snapshot " + Uid(off_) + "\n")) << mark.Text();
   EXPECT_TRUE(mark.Has("SnapshotTree: Restored snapshot " + Uid(off_) + " (poweredOff)\n"))
      << mark.Text();
   ASSERT_TRUE(LoopUntil([&] { return !MRU().empty() && MRU()[0] == off_; }));
   ASSERT_FALSE(recorder_.commands.empty());
   EXPECT_EQ("revertToSnapshot snapshotUID=" + Uid(off_) + " suppressPowerOn=0",
             recorder_.commands[0]);

   /* Asked first: No leaves everything as it is. */
   const std::string asked = "SQuestion|By restoring this snapshot, the current state will be "
                             "lost.\nDo you want to restore \"on\"?||Yes,No|1|0";
   // The list is not started again before the Yes below. That the Yes revert is then command 0
   // shows that the No sent nothing.
   Record();
   IntEnds no;
   n = dlgs_->made.size();
   tree_->RevertToSnapshot(on_, true, true, no.Abort(), Seen(&no), cui::SnapshotTree::IntSlot());
   TDlg *d = Asked(n);
   ASSERT_NE(nullptr, d);
   EXPECT_EQ(asked, d->what);
   // The choice is an index into "Yes,No", so 1 is No. The abort comes while the answer is given,
   // hence no wait before the next check.
   Answer(d, 1);
   EXPECT_EQ(Ends::List{kCancelled}, no.seen);

   /* Yes, not to be asked again; the guest stays off as asked. */
   IntEnds yes;
   n = dlgs_->made.size();
   tree_->RevertToSnapshot(on_, true, true, yes.Abort(), Seen(&yes),
                           cui::SnapshotTree::IntSlot());
   d = Asked(n);
   ASSERT_NE(nullptr, d);
   EXPECT_EQ(asked, d->what);
   Answer(d, 0, true);
   ASSERT_TRUE(Ended(yes));
   EXPECT_EQ(Ends::List{"done bridged"}, yes.seen);
   EXPECT_EQ(std::vector<int>{cui::Snapshot::TYPE_POWERED_ON}, yes.values);
   // The type tells how the snapshot was taken, not what the guest does now: it is
   // TYPE_POWERED_ON, yet suppressPowerOn=1 keeps the guest off.
   EXPECT_NE(cui::VM::POWERED_ON, model_->GetPowerState());
   ASSERT_TRUE(LoopUntil([&] { return !MRU().empty() && MRU()[0] == on_; }));
   EXPECT_EQ("revertToSnapshot snapshotUID=" + Uid(on_) + " suppressPowerOn=1",
             recorder_.commands.at(0));

   // A Confirm with the same key as the restore question reads the saved "do not ask again".
   // Waiting for it makes sure that the setting has arrived before the next revert relies on it.
   cui::Confirm probe("diri.restoreSnapshot", dlgs_, "", cui::YesNoChoices, 0);
   ASSERT_TRUE(LoopUntil([&] { return probe.IsHintSuppressed(); }));
   IntEnds quiet;
   n = dlgs_->made.size();
   tree_->RevertToSnapshot(off_, false, true, quiet.Abort(), Seen(&quiet),
                           cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(quiet));
   EXPECT_EQ(Ends::List{"done bridged"}, quiet.seen);
   EXPECT_EQ(n, dlgs_->made.size());
}


// Three failures at different depths: in the model before anything is sent, in the host services,
// and in the mending after a revert that worked. Only the first two reach the caller as an abort.
TEST_F(SnapshotRevertTest, FailuresOfTheRevertAndOfTheMending)
{
   /* Not in the tree: nothing to name, nothing sent. */
   Record();
   IntEnds unknown;
   size_t n = dlgs_->made.size();
   // The sum is larger than either UID, so it names no snapshot. With the question wanted, the
   // tree has to find the snapshot for its name, and the abort comes at once.
   tree_->RevertToSnapshot(off_ + on_ + 100, false, true, unknown.Abort(), Seen(&unknown),
                           cui::SnapshotTree::IntSlot());
   EXPECT_EQ(Ends::List{"abort 0 Snapshot not found. The selected snapshot may have been "
                        "deleted by another user."},
             unknown.seen);
   EXPECT_EQ(n, dlgs_->made.size());

   /* Unknown to the host services. */
   VmdbLogMark mark;
   IntEnds failed;
   // The same UID without the question is not looked up first. It goes to the host services, and
   // their refusal has to be waited for.
   tree_->RevertToSnapshot(off_ + on_ + 100, false, false, failed.Abort(), Seen(&failed),
                           cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(failed));
   ASSERT_EQ(1u, failed.seen.size());
   // find() returning 0 means that the text starts with this; what follows is the host services'
   // own wording.
   EXPECT_EQ(0u, failed.seen[0].find("abort 0 Error restoring snapshot: ")) << failed.seen[0];
   EXPECT_TRUE(mark.Has("SnapshotTree: Restore failed: Error restoring snapshot: "))
      << mark.Text();
   VmhsTestDrainLoop();
   // Both calls ran under one Record(), so the single entry also shows that the first one filed
   // nothing.
   EXPECT_EQ(std::vector<std::string>{"revertToSnapshot snapshotUID=" +
                                      Uid(off_ + on_ + 100) + " suppressPowerOn=0"},
             recorder_.commands);

   /* The mending goes stale: another change lands between its filing and
    * its turn. The revert still ends in done. */
   vmdb::RefPtr<vmdb::Context> meddler = models_->root->Clone(9);
   bool bumped = false;
   // Seeing setCfgState filed, the callback raises the generation number by one, say from 4 to 5,
   // so the mending was made for a state that is no longer current. bumped limits this to one
   // change and later shows that it happened.
   meddler->RegisterCallback(
      vm_ + "cmd/", vmdb::Context::ChangeSlot([&](VmdbChange *c) {
         for (; c != NULL && !bumped; c = c->next) {
            if (c->action == VMDB_ACTION_SET && c->value != NULL &&
                strcmp(c->value, "setCfgState") == 0) {
               bumped = true;
               std::string g = Read(vm_ + "vmx/cfgState/val/generationNo");
               Write(vm_ + "vmx/cfgState/val/generationNo", Uid(std::stoi(g) + 1));
            }
         }
      }),
      true);
   VmdbLogMark stale;
   IntEnds mended;
   tree_->RevertToSnapshot(off_, false, false, mended.Abort(), Seen(&mended),
                           cui::SnapshotTree::IntSlot());
   ASSERT_TRUE(Ended(mended));
   EXPECT_TRUE(bumped);
   // The mending was dropped, so the network is still the restored "pvn". The done and the type
   // come all the same, and the log alone tells of the stale data.
   EXPECT_EQ(Ends::List{"done pvn"}, mended.seen);
   EXPECT_EQ(std::vector<int>{cui::Snapshot::TYPE_POWERED_OFF}, mended.values);
   EXPECT_TRUE(stale.Has("CfgState has been concurrently updated")) << stale.Text();
   EXPECT_TRUE(stale.Has("SnapshotTree: Networks after restoring snapshot " + Uid(off_) +
                         " not changed: Stale data\n"))
      << stale.Text();
   // The callback refers to bumped, which is declared after meddler and would be destroyed before
   // it. Letting the context go here ends that order problem.
   meddler = vmdb::RefPtr<vmdb::Context>();
}


// First a fork with the guest off, refused inside the call and before the "forking" line is
// logged. Then one running guest is forked once for each state of the preference file.
TEST_F(SnapshotTakeTest, AForkNamesItsClonesAfterTheFreeFileNames)
{
   Make();
   Record();
   VmdbLogMark refused;
   Ends off;
   tree_->Fork(2, off.Abort(), [&](const std::list<std::string> &) { off.seen.push_back("done"); },
               cui::SnapshotTree::IntSlot());
   const std::string powerErr = "Forking only works for running virtual machines.";
   EXPECT_EQ(Ends::List{"abort 0 " + powerErr}, off.seen);
   EXPECT_TRUE(refused.Has("SnapshotTree: Fork failed: " + powerErr + "\n")) << refused.Text();
   EXPECT_FALSE(refused.Has("forking in powered on state")) << refused.Text();

   WriteFile(vmDir_ + "/fork-1.cfg", "");
   WriteFile(vmDir_ + "/fork-3.cfg", "");
   ASSERT_TRUE(PowerOn());
   const struct {
      const char *prefs;   /* the preference file, or NULL for none */
      unsigned count;
      const char *disconnect;
   } cases[] = {
      {NULL, 2, "0"},
      {"vmfork.disconnectRemovable = \"TRUE\"\n", 2, "1"},
      {"vmfork.disconnectRemovable = \"FALSE\"\n", 0, "0"},
   };
   mkdir(HomePath(".halvex").c_str(), 0700);
   for (const auto &c : cases) {
      SCOPED_TRACE(c.prefs != NULL ? c.prefs : "no preference");
      // Removes the file of the previous case, so that the case without preferences finds none. In
      // the first pass there may be nothing to remove, and the result is not looked at.
      unlink(HomePath(".halvex/preferences").c_str());
      if (c.prefs != NULL) {
         WriteFile(HomePath(".halvex/preferences"), c.prefs);
      }
      /* The preferences as the application loads them. */
      bool ownState = CommonState_Get() == NULL;
      // The common state is created, and later destroyed, only if nobody else had it. The
      // preferences are loaded after it and let go before it.
      if (ownState) {
         CommonState_Create();
      }
      Preference_DisableAutoSave();
      ASSERT_TRUE(Preference_Init());
      Record();
      VmdbLogMark mark;
      Ends ends;
      std::list<std::string> paths;
      tree_->Fork(c.count, ends.Abort(),
                  [&](const std::list<std::string> &got) {
                     paths = got;
                     ends.seen.push_back("done");
                  },
                  cui::SnapshotTree::IntSlot());
      ASSERT_TRUE(Ended(ends));
      // The preferences stay loaded until the fork has ended. Each pass then loads them anew, so
      // it sees the file written for its own case.
      Preference_Exit();
      if (ownState) {
         Msg_Exit();
         CommonState_Destroy();
      }
      EXPECT_TRUE(mark.Has("SnapshotTree: forking in powered on state\n")) << mark.Text();
      if (c.count == 0) {
         /* Host services refuse a fork without clones. */
         EXPECT_EQ(Ends::List{"abort 0 Invalid argument"}, ends.seen);
         EXPECT_EQ(std::vector<int>{-6}, ends.codes);
         EXPECT_TRUE(mark.Has("SnapshotTree: Fork failed: Invalid argument\n")) << mark.Text();
         EXPECT_EQ(std::vector<std::string>{std::string("snapshotFork disconnectRemovable=") +
                                            c.disconnect},
                   recorder_.commands);
         continue;
      }
      ASSERT_EQ(Ends::List{"done"}, ends.seen);
      const std::string two = vmDir_ + "/fork-2.cfg", four = vmDir_ + "/fork-4.cfg";
      EXPECT_EQ((std::list<std::string>{two, four}), paths);
      ASSERT_TRUE(LoopUntil([&] { return recorder_.commands.size() == 2; }));
      EXPECT_EQ("snapshotFork clones/#1/cfgFile=" + two + " clones/#1/displayName=Clone 2"
                " clones/#2/cfgFile=" + four + " clones/#2/displayName=Clone 4"
                " disconnectRemovable=" + c.disconnect,
                recorder_.commands[0]);
      // The done slot gets the clones' paths but not the new snapshot's UID, so it is read from
      // the log. atoi() stops at the first character that is no digit, and without digits gives 0,
      // which the check below rejects.
      size_t at = mark.Text().find("SnapshotTree: Forked VM using new snapshot ");
      ASSERT_NE(std::string::npos, at) << mark.Text();
      int uid = atoi(mark.Text().c_str() + at + strlen("SnapshotTree: Forked VM using new snapshot "));
      EXPECT_GE(uid, 1001);
      EXPECT_EQ(MRUFirst(uid), recorder_.commands[1]);
   }
}


// Deletes the model at three points: while a question is open, during a begin, and during a take.
// What decides is whose slot is waiting: the caller's own slot still runs, but a step that belongs
// to the tree is dropped.
TEST_F(SnapshotTakeTest, AModelThatGoesAwayDropsItsOwnStepsOnly)
{
   /* A question answered after the model went sends nothing. */
   WriteFile(cfg_, kCuiTestVm);
   int uid = TakeInFile("x");
   Make(NULL);
   Record();
   IntEnds revert;
   size_t n = dlgs_->made.size();
   tree_->RevertToSnapshot(uid, true, true, revert.Abort(), revert.Int(),
                           cui::SnapshotTree::IntSlot());
   TDlg *d = Asked(n);
   ASSERT_NE(nullptr, d);
   // tree_ goes with the model and must not be used until Remodel(). The dialog is still there and
   // can be answered.
   delete model_;
   model_ = NULL;
   Answer(d, 0);
   // Gives a late command or slot the chance to run, so that the two empty lists below mean
   // something.
   VmhsTestDrainLoop();
   EXPECT_TRUE(revert.seen.empty());
   EXPECT_TRUE(recorder_.commands.empty());

   /* The begin's done belongs to the caller: it still comes. */
   Remodel();
   ASSERT_TRUE(PowerOn());
   Ends begin;
   tree_->BeginCreateSnapshot(begin.Abort(), begin.Done());
   delete model_;
   model_ = NULL;
   ASSERT_TRUE(Ended(begin));
   EXPECT_EQ(Ends::List{"done"}, begin.seen);

   /* What the tree does after a take is its own: no MRU change, no
    * done. */
   Remodel();
   Record();
   IntEnds take;
   tree_->CreateSnapshot("gone", "", take.Abort(), take.Int(), cui::SnapshotTree::IntSlot());
   delete model_;
   model_ = NULL;
   ASSERT_TRUE(LoopUntil([&] { return Count(StandinLog(), "standin: snapshot take") == 1; }));
   /* Refused while the take still runs. */
   ASSERT_TRUE(LoopUntil([&] { return Outcome(Cmd("cancelCreateSnapshot", {})) == "done"; }));
   VmhsTestDrainLoop();
   EXPECT_TRUE(take.seen.empty());
   ASSERT_FALSE(recorder_.commands.empty());
   // An empty description is left out of the command altogether.
   EXPECT_EQ("createSnapshot displayName=gone", recorder_.commands[0]);
   // The whole list is searched, since it also holds the cancelCreateSnapshot commands this test
   // filed itself, perhaps several.
   for (const std::string &c : recorder_.commands) {
      EXPECT_EQ(std::string::npos, c.find("snapshotSetMRU")) << c;
   }
}

} // namespace
