/* cmdProgress_test.cpp --
 *    The command progress tracker on a GLib main loop: commands of the
 *    remote-call tests' schema, their service played by the test, the
 *    view by a recording dialog factory.
 */
#include <gtest/gtest.h>

#include "cui/CmdProgressMgr.h"
#include "msgFixture.h"
#include "rpcSchema.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"

using vmdbLayout::rpc::Cmd;

namespace {

// Runs cui::CmdProgressMgr through the whole life of a command. Start tracks and submits a command
// on the root context, Serve plays the service by writing status nodes through a second context,
// and the main loop carries those writes back to the tracker. The reactions are read from the
// recording manager: made lists the dialogs created, live those still open, shown the calls one
// dialog received. Because delivery needs the loop, a test waits on a condition before it checks a
// reaction.
typedef std::vector<std::string> Seq;

class Tracker : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      ASSERT_EQ(0, RpcDeclareSchema(db, VMDB_PROT_READ));
      root = new vmdb::Context(db, VmdbPollGtk_Get());
      rpc.reset(new vmdbLayout::rpc::Mgr(root));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &svc));
   }
   void TearDown() override {
      // The tracker was given a raw pointer to the dialog manager, so it goes before dlgs and
      // other.
      tracker.reset();
      dlgs.reset();
      other.reset();
      rpc.reset();
      Vmdb_FreeCtx(svc);
      root = vmdb::RefPtr<vmdb::Context>();
      // Runs whatever is still queued on the loop before the database is released, as the release
      // is expected to return 0.
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   /* A command with the caller's own end handlers, tracked, submitted. */
   std::string Start(const std::string &text, Seq &ends) {
      // The handlers keep a reference to ends, so the caller's Seq has to outlive the command's
      // end. Tracking comes before Submit, and the tests count on the dialog being there as soon
      // as Start returns.
      Cmd c = rpc->NewCmd("/vm/#1/cmd/##/", "plain");
      c->done.connect([&ends](Cmd) { ends.push_back("done"); });
      c->error.connect([&ends](const vmdb::Error &e) {
         ends.push_back("error " + std::to_string(e.GetCode()));
      });
      tracker->Track(c, text);
      std::string element = c->GetPath();
      c->Submit();
      return element;
   }
   /* The service writes "path=value" below the element in one go. */
   void Serve(const std::string &element, const Seq &writes) {
      // One transaction makes the writes arrive as one change, which the tests rely on when they
      // count entries in shown. Each entry is cut at its first "=" and must have one:
      // "status=done" writes "done" to the element's status node.
      ASSERT_EQ(0, Vmdb_BeginTransaction(svc));
      for (const std::string &w : writes) {
         size_t eq = w.find('=');
         ASSERT_EQ(0, Vmdb_Set(svc, (element + w.substr(0, eq)).c_str(),
                               w.substr(eq + 1).c_str())) << w;
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(svc, TRUE));
   }
   // A failed read gives "?", which cannot be mistaken for the "0" or "1" a test expects.
   std::string Get(const std::string &path) {
      char buf[64];
      return Vmdb_Get(svc, path.c_str(), buf, sizeof buf) < 0 ? "?" : buf;
   }
   // Null when the dialog is not a progress dialog; the callers use the result without testing it.
   static TProgress *P(TDlg *d) { return dynamic_cast<TProgress *>(d); }

   VmdbDb *db = NULL;
   VmdbCtx *svc = NULL;
   vmdb::RefPtr<vmdb::Context> root;
   std::unique_ptr<vmdbLayout::rpc::Mgr> rpc;
   std::unique_ptr<TDlgMgr> dlgs{new TDlgMgr};
   std::unique_ptr<TDlgMgr> other{new TDlgMgr};
   // Members are initialised in the order they are declared, so dlgs has to stay above the tracker
   // that takes its pointer.
   std::unique_ptr<cui::CmdProgressMgr> tracker{new cui::CmdProgressMgr(dlgs.get())};
};

TEST_F(Tracker, ACommandWithoutProgressKeepsCancelOff)
{
   struct Case {
      Seq end;
      const char *reported;
   } cases[] = {
      {{"status=done"}, "done"},
      {{"status=error", "status/error/errCode=-37"}, "error -37"},
   };
   // Both rounds use the same fixture, so made keeps growing and back() picks out this round's
   // dialog.
   for (const Case &c : cases) {
      Seq ends;
      std::string el = Start("Cloning...", ends);
      ASSERT_EQ(1u, dlgs->live.size());
      EXPECT_EQ("Progress|Cloning...", dlgs->made.back());
      TProgress *d = P(dlgs->Last());
      EXPECT_EQ((Seq{"cancel 0"}), d->shown);
      Serve(el, c.end);
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.empty(); }));
      // There is no second wait here: the caller's handler must have run by the time the dialog is
      // gone.
      EXPECT_EQ(Seq{c.reported}, ends);
   }
}

TEST_F(Tracker, CancelFollowsTheServerAndEachPressCancels)
{
   Seq ends;
   std::string el = Start("Cleaning up deleted files...", ends);
   TProgress *d = P(dlgs->Last());
   /* Running, without a percentage yet: the bar is left alone. */
   Serve(el, {"status=inProgress"});
   // The counts add up by commit: one entry from creation, one here because a missing percentage
   // shows only "cancel 0", then two for each commit that carries a percentage, giving 2, 4 and 6.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return d->shown.size() == 2; }));
   Serve(el, {"status/inProgress/percentDone=30", "allowCancel=1", "status=inProgress"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return d->shown.size() == 4; }));
   EXPECT_TRUE(d->cancelEnabled);
   Serve(el, {"status/inProgress/percentDone=60", "allowCancel=0", "status=inProgress"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return d->shown.size() == 6; }));
   EXPECT_EQ((Seq{"cancel 0", "cancel 0", "percent 30", "cancel 1", "percent 60", "cancel 0"}),
             d->shown);

   /* Each press asks the server once; the service takes the request
    * back between them. The dialog stays, insensitive. */
   for (int press = 0; press < 2; press++) {
      // On the second pass this also proves that the service's reset arrived, so the "1" read
      // below comes from the new press.
      EXPECT_EQ("0", Get(el + "cancel/"));
      EXPECT_EQ(1, dlgs->Answer(d));
      EXPECT_EQ("1", Get(el + "cancel/"));
      EXPECT_EQ(1u, dlgs->live.size());
      Serve(el, {"cancel=0"});
   }
   // Pressing cancel only asks; the dialog closes when the service ends the command. The cancelled
   // code -48 still reaches the caller's error handler like any other error.
   Serve(el, {"status=error", "status/error/errCode=-48"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.empty(); }));
   EXPECT_EQ(Seq{"error -48"}, ends);
}

TEST_F(Tracker, EachCommandHasItsOwnDialog)
{
   Seq endsA, endsB;
   std::string a = Start("A", endsA);
   std::string b = Start("B", endsB);
   ASSERT_EQ(2u, dlgs->live.size());
   TDlg *da = dlgs->live[0];
   // The younger command ends first, so closing the oldest or the only known dialog would not
   // pass.
   Serve(b, {"status=done"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.size() == 1; }));
   EXPECT_EQ(da, dlgs->live[0]);
   Serve(a, {"status=inProgress", "status/inProgress/percentDone=5"});
   // Three entries: "cancel 0" from creation, then "percent 5" and another "cancel 0", since
   // allowCancel was never set. That puts the percentage at index 1.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return P(da)->shown.size() == 3; }));
   EXPECT_EQ("percent 5", P(da)->shown[1]);
   Serve(a, {"status=done"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.empty(); }));
   EXPECT_EQ(Seq{"done"}, endsA);
   EXPECT_EQ(Seq{"done"}, endsB);
}

TEST_F(Tracker, ADialogGoneEarlyIsNotTouchedAgain)
{
   Seq ends;
   std::string el = Start("X", ends);
   /* Its manager deletes it; ASan sees any later use. */
   delete dlgs->Last();
   Serve(el, {"status=inProgress", "status/inProgress/percentDone=50", "allowCancel=1"});
   Serve(el, {"status=done"});
   // The live list is already empty, so the caller's own handler is the only sign that the end was
   // delivered.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return !ends.empty(); }));
   EXPECT_EQ(Seq{"done"}, ends);
   EXPECT_EQ(1u, dlgs->made.size());
}

TEST_F(Tracker, ANewManagerLeavesOpenDialogsWhereTheyAre)
{
   Seq endsA, endsB;
   std::string a = Start("A", endsA);
   // Changes where later commands get their dialogs; A's stays in dlgs and must still close there.
   tracker->SetDlgMgr(other.get());
   std::string b = Start("B", endsB);
   ASSERT_EQ(1u, dlgs->live.size());
   ASSERT_EQ(1u, other->live.size());
   EXPECT_EQ("Progress|A", dlgs->made.back());
   EXPECT_EQ("Progress|B", other->made.back());
   Serve(a, {"status=done"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.empty(); }));
   EXPECT_EQ(1u, other->live.size());

   /* Without its tracker the dialog stays with its manager, still
    * cancels, and the command's end no longer reaches it. */
   tracker.reset();
   EXPECT_EQ(1, other->Answer(other->Last()));
   EXPECT_EQ("1", Get(b + "cancel/"));
   Serve(b, {"status=done"});
   // Waits on the handler, not on the dialog, because this dialog is expected to stay open.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return !endsB.empty(); }));
   EXPECT_EQ(1u, other->live.size());
}

} // namespace
