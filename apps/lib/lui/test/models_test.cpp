/* models_test.cpp --
 *    The core UI's confirmations and progress tracker answered through
 *    the GTK dialogs in real windows, over a database on the GLib main
 *    loop whose services the test plays.
 */
#include "xFixture.h"

#include "cui/CmdProgressMgr.h"
#include "cui/Confirm.h"
#include "rpcSchema.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"
#include "vmhsSchema.h"

namespace {

::testing::Environment *const gXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnv);

// The names of signals in the order they came. Comparing whole lists catches an extra or misplaced
// signal as well. Lists of two need parentheses inside the macros because of the comma.
typedef std::vector<std::string> Seq;

class Models : public ::testing::Test {
protected:
   // The schemas are declared before any context is opened on the database, and the contexts exist
   // before the managers that are built on them.
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      VmhsSchema_DeclareUser(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, RpcDeclareSchema(db, VMDB_PROT_READ));
      root = new vmdb::Context(db, VmdbPollGtk_Get());
      // Takes the address of root and not a copy, so the default is reset in TearDown before root
      // is let go.
      cui::SetDefaultContext(&root);
      rpc.reset(new vmdbLayout::rpc::Mgr(root));
      cui::SetRpcMgr(rpc.get());
      // A second context on the same database plays the services, so their writes reach the user
      // interface as those of another party.
      svc = new vmdb::Context(db, VmdbPollGtk_Get());
      parent.show();
      XPump();
   }
   // Undoes SetUp from the top: first the dialogs, then the contexts and managers. Both global
   // pointers are cleared, so nothing refers to this test's objects afterwards.
   void TearDown() override {
      mgr.reset();
      XPump();
      svc = vmdb::RefPtr<vmdb::Context>();
      cui::SetRpcMgr(NULL);
      rpc.reset();
      cui::SetDefaultContext(NULL);
      root = vmdb::RefPtr<vmdb::Context>();
      // Runs what is still queued on the main loop, so that pending callbacks are over before the
      // database is released.
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   // "path=value" sets base + path, and an entry without "=" unsets it. Only the first "="
   // divides, so a value may contain more. All writes share one transaction, so the user interface
   // sees them together.
   void Serve(const std::string &base, const Seq &writes) {
      svc->BeginTransaction();
      for (const std::string &w : writes) {
         size_t eq = w.find('=');
         if (eq == std::string::npos) {
            svc->Unset(base + w);
         } else {
            svc->Set(base + w.substr(0, eq), Value(w.substr(eq + 1)));
         }
      }
      svc->EndTransaction(true);
   }
   /* The one dialog window the manager keeps. */
   Gtk::Window *Top() {
      for (Gtk::Window *t : Gtk::Window::list_toplevels()) {
         if (t != &parent && t->get_visible() && t->get_transient_for() == &parent) {
            return t;
         }
      }
      return NULL;
   }

   // The signals write into seq by reference, so seq has to outlive the confirmation. No test
   // deletes the returned object: the "destroyed" entry tells when it has gone by itself.
   cui::Confirm *Make(const std::string &hint, Seq &seq) {
      cui::Confirm *c = new cui::Confirm(hint, mgr.get(), "Power off?",
                                         cui::MakeChoices("Power Off", "Cancel"), 0);
      c->yes.connect([&seq] { seq.push_back("yes"); });
      c->no.connect([&seq] { seq.push_back("no"); });
      c->destroyed.connect([&seq] { seq.push_back("destroyed"); });
      return c;
   }

   VmdbDb *db = NULL;
   vmdb::RefPtr<vmdb::Context> root, svc;
   std::unique_ptr<vmdbLayout::rpc::Mgr> rpc;
   Gtk::Window parent;
   // Declared after parent because it is built on it: members are initialised in this order and
   // destroyed in reverse.
   std::unique_ptr<TMgr> mgr{new TMgr(parent)};
};

TEST_F(Models, ConfirmationAnsweredInItsWindow)
{
   /* Ticking the box and accepting: the window goes, the answer is out,
    * and the hint request waits for its server. */
   Seq seq;
   Make("powerOff", seq)->Ask();
   XPump();
   Gtk::Window *w = Top();
   ASSERT_NE(nullptr, w);
   EXPECT_TRUE(XViewable(*w));
   std::vector<GtkWidget *> box = XFind(*w, [](GtkWidget *x) { return GTK_IS_CHECK_BUTTON(x); });
   ASSERT_EQ(1u, box.size());
   // Ticked before the button is clicked, since the click closes the window and the box with it.
   gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box[0]), TRUE);
   gtk_button_clicked(GTK_BUTTON(XButton(*w, 0)));
   XPump();
   // "destroyed" is not there yet: the confirmation lives on until its hint request has been
   // answered.
   EXPECT_EQ(Seq{"yes"}, seq);
   EXPECT_EQ(0u, mgr->GetDlgCount());
   // Holds the path of the request just made. The test then uses it as the base both for reading
   // the request and for answering it.
   std::string req = root->Get("/user/hintsState/new/").Text();
   ASSERT_FALSE(req.empty());
   // The key of the new list element is not known to the test, so the element is found by
   // iterating.
   vmdb::ChildIterator it(root, req + "val/hint/#/");
   ASSERT_TRUE(it.IsValid());
   std::string el = root->GetAbsPath(it.GetPath());
   EXPECT_EQ("powerOff", root->Get(el + "id/").Text());
   // The ticked box means the question should not be asked again, so the hint is sent as disabled.
   EXPECT_EQ("0", root->Get(el + "enabled/").Text());
   Serve(req, {"status=done"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seq.size() == 2; }));
   EXPECT_EQ((Seq{"yes", "destroyed"}), seq);

   /* The window's close declines a plain question; Escape too. */
   for (int how = 0; how < 2; how++) {
      Seq no;
      Make("", no)->Ask();
      XPump();
      Gtk::Window *q = Top();
      ASSERT_NE(nullptr, q);
      if (how == 0) {
         XClose(*q);
      } else {
         XKey(*q, "Escape");
      }
      // With an empty hint there is no request to wait for, so both signals have come without any
      // answer from a server.
      EXPECT_EQ((Seq{"no", "destroyed"}), no);
      EXPECT_EQ(0u, mgr->GetDlgCount());
   }
}

TEST_F(Models, TrackerDrivesItsProgressWindow)
{
   cui::CmdProgressMgr tracker(mgr.get());
   vmdbLayout::rpc::Cmd cmd = rpc->NewCmd("/vm/#1/cmd/##/", "plain");
   Seq ends;
   cmd->done.connect([&ends](vmdbLayout::rpc::Cmd) { ends.push_back("done"); });
   tracker.Track(cmd, "Cloning...");
   // The path is kept because the test gives up its own reference below and still has to play the
   // server for this command.
   std::string el = cmd->GetPath();
   cmd->Submit();
   // From here on the tracker must see the command through without the test's help. "done" is
   // still expected at the end.
   cmd = vmdbLayout::rpc::Cmd();
   XPump();
   Gtk::Window *w = Top();
   ASSERT_NE(nullptr, w);
   GtkWidget *cancel = XButton(*w, 0);
   GtkProgressBar *bar = GTK_PROGRESS_BAR(
      XFind(*w, [](GtkWidget *x) { return GTK_IS_PROGRESS_BAR(x); })[0]);
   // No server has said yet that the command can be cancelled. The button becomes usable with
   // allowCancel below.
   EXPECT_FALSE(gtk_widget_get_sensitive(cancel));

   Serve(el, {"status=inProgress", "status/inProgress/percentDone=30", "allowCancel=1"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return gtk_widget_get_sensitive(cancel); }));
   EXPECT_STREQ("30%", gtk_progress_bar_get_text(bar));

   /* Escape is the Cancel button: the command is asked to stop and the
    * window waits, insensitive, for its end. */
   XKey(*w, "Escape");
   EXPECT_EQ("1", root->Get(el + "cancel/").Text());
   EXPECT_FALSE(w->get_sensitive());
   // Asking to cancel does not end the command. The window goes only with this final status, and
   // "done" is reported even though a cancel was requested.
   Serve(el, {"status=done"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return mgr->GetDlgCount() == 0; }));
   EXPECT_EQ(Seq{"done"}, ends);
}

} // namespace
