/* msg_test.cpp --
 *    The message manager and the message models on a GLib main loop, the
 *    virtual machine played by a second context of the test and the view
 *    by a recording dialog factory.
 */
#include <gtest/gtest.h>

#include "cui/Msg.h"
#include "cui/MsgMgr.h"
#include "msgFixture.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"

namespace {

typedef std::vector<std::string> Seq;

// Two contexts share one database: vm writes as the virtual machine, and root is the one the
// manager works through, polled by the GLib main loop. A change made through vm therefore reaches
// a running manager only when the loop runs, so tests wait with UntilMade, VmdbTestLoopUntil or
// Settle, or hold the loop back on purpose to set up a race.
class MsgTest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      ASSERT_EQ(0, MsgDeclareVm(db, VMDB_PROT_READ));
      root = new vmdb::Context(db, VmdbPollGtk_Get());
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &vm));
      Set("/vm/#1/vmx/cfgState/val/name/", "Box");
   }
   // The manager goes first because it holds a plain pointer to dlgs and a reference to root. Both
   // contexts must be gone before the database is released, and the release has to return 0.
   void TearDown() override {
      mgr.reset();
      dlgs.reset();
      root = vmdb::RefPtr<vmdb::Context>();
      Vmdb_FreeCtx(vm);
      Settle();
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   // A failed ASSERT here returns from this helper only; the test that called it runs on.
   void Set(const std::string &path, const std::string &value) {
      ASSERT_EQ(0, Vmdb_Set(vm, path.c_str(), value.c_str())) << path;
   }
   // Gives "<code>" for a failed read, "-" for an unset node and otherwise the value, so a node
   // that was never written differs from one that holds empty text.
   std::string Get(const std::string &path) {
      char buf[256];
      int r = Vmdb_Get(vm, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : (Vmdb_IsUnset(vm, path.c_str()) ? "-" : buf);
   }
   /* The VM posts an event: everything else, then its type. */
   void Post(const std::string &event, const std::string &type,
             const std::string &text, const Seq &more = {}) {
      // The type is set only after this transaction is committed, so whoever sees the type finds
      // the text and the extras in place.
      ASSERT_EQ(0, Vmdb_BeginTransaction(vm));
      Set(event + "text/", text);
      for (const std::string &m : more) {
         // Splits "path=value" at the first '=': "choiceType/=yesNo" sets choiceType/ below the
         // event to "yesNo". Without a '=' the whole string would serve as both path and value,
         // since npos + 1 wraps to 0.
         size_t eq = m.find('=');
         Set(event + m.substr(0, eq), m.substr(eq + 1));
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(vm, TRUE));
      Set(event + "type/", type);
   }
   // Never blocks and always ends after 20 iterations, so it can run before a check that nothing
   // more has happened.
   void Settle() {
      for (int i = 0; i < 20; i++) {
         g_main_context_iteration(NULL, FALSE);
      }
   }
   // Here n counts the dialogs made since the test began, the manager's own warnings and errors
   // included. Closed ones stay in made and leave only live.
   bool UntilMade(size_t n) {
      return VmdbTestLoopUntil([&] { return dlgs->made.size() >= n; });
   }
   void Start(const std::string &msgPath) {
      mgr.reset(new cui::MsgMgr(root, msgPath, dlgs.get()));
      mgr->Start();
   }

   VmdbDb *db = NULL;
   VmdbCtx *vm = NULL;
   vmdb::RefPtr<vmdb::Context> root;
   std::unique_ptr<TDlgMgr> dlgs{new TDlgMgr};
   // Declared after dlgs, so it is destroyed before the factory it points to.
   std::unique_ptr<cui::MsgMgr> mgr;
};

TEST_F(MsgTest, ManagerShowsEventsInPathOrderThenNewOnes)
{
   Post("/vm/#1/msg/event/#2/", "info", "two");
   Post("/vm/#1/msg/event/#10/", "warning", "ten");
   Post("/vm/#1/msg/event/#1/", "error", "one");
   /* Answered before anybody looked: no dialog, its model freed. */
   Post("/vm/#1/msg/event/#3/", "info", "done", {"input/choice/=0"});
   Start("/vm/#1/msg/");
   // Checked without running the loop, so Start itself shows what is already there. Paths sort as
   // text, which puts #10 between #1 and #2.
   EXPECT_EQ((Seq{"Error|one|Box", "Warning|ten|Box", "Info|two|Box"}), dlgs->made);

   Post("/vm/#1/msg/event/#4/", "hint", "four");
   ASSERT_TRUE(UntilMade(4));
   EXPECT_EQ("Hint|four|Box", dlgs->made[3]);
   Settle();
   EXPECT_EQ(4u, dlgs->made.size());

   /* Removing an event shows nothing. */
   ASSERT_EQ(0, Vmdb_Unset(vm, "/vm/#1/msg/event/#2/"));
   Settle();
   EXPECT_EQ(4u, dlgs->made.size());

   /* The console's messages carry the VM's name too; a type this
    * program does not know is logged and not shown. */
   VmdbLogMark mark;
   // This manager shares the factory, so its dialogs are appended to the same list. The odd event
   // is posted first; finding the question at index 4 shows that the odd one made no dialog.
   cui::MsgMgr mks(root, "/vm/#1/mks/msg/", dlgs.get());
   mks.Start();
   Post("/vm/#1/mks/msg/event/#1/", "weird", "odd");
   Post("/vm/#1/mks/msg/event/#2/", "question", "go?", {"choiceType/=yesNo"});
   ASSERT_TRUE(UntilMade(5));
   EXPECT_EQ("Question|go?|Box|Yes,No|-1|-1", dlgs->made[4]);
   EXPECT_TRUE(mark.Has("unknown event type weird")) << mark.Text();
   EXPECT_EQ("/vm/#5/", cui::MsgMgr::GetVMPath("/vm/#5/msg/event/#2/"));
   EXPECT_EQ("", cui::MsgMgr::GetVMPath("/host2/#1/msg/event/#2/"));
}

TEST_F(MsgTest, AnswersAreWrittenInOneTransaction)
{
   Start("/vm/#1/msg/");
   // A "-" means the node stays unset. Only the two hint types write suppress, and for
   // hintQuestion the ticked box counts with choice 0 but is written as 0 with choice 1.
   struct Case {
      const char *type;
      Seq more;
      int choice;
      bool box;
      const char *choiceWritten, *suppressWritten;
   } cases[] = {
      {"info", {}, 0, false, "0", "-"},
      {"warning", {}, 0, true, "0", "-"},
      {"error", {}, 0, false, "0", "-"},
      {"hint", {}, 0, true, "0", "1"},
      {"hint", {}, 0, false, "0", "0"},
      {"hintQuestion", {}, 1, true, "1", "0"},
      {"hintQuestion", {}, 0, true, "0", "1"},
      {"question", {"choiceType/=retryAbort"}, 1, false, "1", "-"},
   };
   int n = 0;
   for (const Case &c : cases) {
      std::string event = "/vm/#1/msg/event/#" + std::to_string(++n) + "/";
      SCOPED_TRACE(event + " " + c.type);
      /* One delivery of the event's subtree holds every answer write. */
      VmdbCtx *watch;
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &watch));
      // Static because a lambda that becomes a plain function pointer cannot capture; for the same
      // reason it is reset in each round.
      static int deliveries;
      deliveries = 0;
      Vmdb_SetCtxParam(watch, VMDB_CTXPARAM_CALLBACK_FN,
                       (uintptr_t)(VmdbCallbackFn)[](void *, VmdbCbFunction, VmdbUpdate *) {
                          deliveries++;
                       });
      Vmdb_PollRegister(watch, VmdbPollGtk_Get());
      Post(event, c.type, "t", c.more);
      ASSERT_TRUE(UntilMade(n));
      // Registered after the event was posted and shown, so only the answer is counted. The
      // context's callback function receives the registered function instead of it being called; a
      // direct call to abort would end the test.
      ASSERT_EQ(0, Vmdb_RegisterCallback(watch, (event + "input/").c_str(),
                                         VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                         (VmdbCbFunction)abort));
      TDlg *d = dlgs->Last();
      d->choice = c.choice;
      d->suppressed = c.box;
      EXPECT_EQ(1, dlgs->Answer(d));
      // Read before the loop runs again: the answer is committed within Answer.
      EXPECT_EQ(c.choiceWritten, Get(event + "input/choice/"));
      EXPECT_EQ(c.suppressWritten, Get(event + "input/suppress/"));
      /* The database reports the answer and the dialog goes. */
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.empty(); }));
      Settle();
      // The hint rows write both choice and suppress and still count one delivery. Settle ran
      // first so that a late second one would be seen.
      EXPECT_EQ(1, deliveries);
      Vmdb_FreeCtx(watch);
   }
}

/* The VM removes a message as soon as it sees the answer: by the time
 * the model hears of its own answer, the answer is gone with the
 * message, and the dialog goes all the same. */
TEST_F(MsgTest, AMessageRemovedRightAfterItsAnswerTakesItsDialogAlong)
{
   Start("/vm/#1/msg/");
   Post("/vm/#1/msg/event/#1/", "hint", "h");
   ASSERT_TRUE(UntilMade(1));
   EXPECT_EQ(1, dlgs->Answer(dlgs->Last()));
   EXPECT_EQ("0", Get("/vm/#1/msg/event/#1/input/choice/"));
   // The loop has not run since the answer, so the removal comes before the model can hear of its
   // own write.
   ASSERT_EQ(0, Vmdb_Unset(vm, "/vm/#1/msg/event/#1/"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.empty(); }));
}

TEST_F(MsgTest, QuestionLabels)
{
   Start("/vm/#1/msg/");
   struct Case {
      Seq more;
      // Labels, then the cancel choice, then the default choice, with -1 for one that is not
      // given. In the first row cancelChoice 2 lies one past the two custom ids and a Cancel label
      // follows them; in the second, id 2 after id 0 leaves a gap, and "Lost" is dropped.
      const char *want;
   } cases[] = {
      {{"choiceType/=custom", "choiceType/custom/choice/#1/id/=0",
        "choiceType/custom/choice/#1/text/=Keep",
        "choiceType/custom/choice/#2/id/=1",
        "choiceType/custom/choice/#2/text/=Drop", "cancelChoice/=2"},
       "Keep,Drop,Cancel|2|-1"},
      {{"choiceType/=custom", "choiceType/custom/choice/#1/id/=0",
        "choiceType/custom/choice/#1/text/=Only",
        "choiceType/custom/choice/#2/id/=2",
        "choiceType/custom/choice/#2/text/=Lost", "defaultChoice/=0"},
       "Only|-1|0"},
      {{"choiceType/=okCancel"}, "OK,Cancel|-1|-1"},
      {{"choiceType/=retryCancel", "cancelChoice/=1", "defaultChoice/=0"},
       "Retry,Cancel|1|0"},
      {{"choiceType/=ok"}, "OK|-1|-1"},
   };
   int n = 0;
   for (const Case &c : cases) {
      std::string event = "/vm/#1/msg/event/#" + std::to_string(++n) + "/";
      Post(event, "question", "q", c.more);
      ASSERT_TRUE(UntilMade(n));
      EXPECT_EQ(std::string("Question|q|Box|") + c.want, dlgs->made.back());
   }
}

TEST_F(MsgTest, FirstAnswerWins)
{
   Start("/vm/#1/msg/");
   /* Another client answers while the dialog is open: it closes, and
    * nothing of ours is written. */
   Post("/vm/#1/msg/event/#1/", "hint", "h");
   ASSERT_TRUE(UntilMade(1));
   Set("/vm/#1/msg/event/#1/input/choice/", "0");
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.empty(); }));
   EXPECT_EQ("-", Get("/vm/#1/msg/event/#1/input/suppress/"));

   /* The other answer is there before ours is written. */
   Post("/vm/#1/msg/event/#2/", "info", "i");
   ASSERT_TRUE(UntilMade(2));
   TDlg *d = dlgs->Last();
   // No loop iteration separates this write from Answer, so the dialog is still open and only the
   // commit can discover the earlier answer.
   Set("/vm/#1/msg/event/#2/input/choice/", "0");
   EXPECT_EQ(1, dlgs->Answer(d));
   // The hint, the info and now the warning about the lost race.
   ASSERT_EQ(3u, dlgs->made.size());
   EXPECT_EQ(0u, dlgs->made[2].rfind("Warning|Another user responded to the dialog "
                                     "before you did", 0)) << dlgs->made[2];
   // The answered dialog closes; the one left is the warning.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return dlgs->live.size() == 1; }));

   /* A commit that fails otherwise. */
   static struct Refuse {
      // Static because the database keeps a pointer to the policy until TearDown, and the
      // callbacks read the flag without a capture.
      VmdbSecPolicy policy;
      bool on = false;
   } refuse;
   refuse.policy.AddRef = [](VmdbSecPolicy *p) { return p; };
   refuse.policy.Release = [](VmdbSecPolicy *) {};
   refuse.policy.Lock = [](VmdbSecPolicy *, Bool) -> Bool { return TRUE; };
   refuse.policy.CheckAccess = [](VmdbSecPolicy *, const char *, const char *, int,
                                  const char *, uintptr_t *, uintptr_t *) { return 0; };
   refuse.policy.CheckChanges = [](VmdbSecPolicy *, const char *, uintptr_t *,
                                   VmdbUpdate *) {
      return refuse.on ? (int)VMDB_E_ACCESS : 0;
   };
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &refuse.policy));
   Post("/vm/#1/msg/event/#3/", "info", "j");
   ASSERT_TRUE(UntilMade(4));
   // Switched on only after the event was posted, as the policy would refuse the virtual machine's
   // own commits too.
   refuse.on = true;
   EXPECT_EQ(1, dlgs->Answer(dlgs->Last()));
   refuse.on = false;
   // The field after the last bar is empty: this error carries no VM name.
   EXPECT_EQ("Error|Failed to reply to the dialog: No permission to perform "
             "this operation|",
             dlgs->made.back());
   EXPECT_EQ("-", Get("/vm/#1/msg/event/#3/input/choice/"));
}

TEST_F(MsgTest, ViewClosingTheDialogFreesTheModel)
{
   Start("/vm/#1/msg/");
   Post("/vm/#1/msg/event/#1/", "question", "q", {"choiceType/=yesNo"});
   ASSERT_TRUE(UntilMade(1));
   // Stands for the view closing the dialog without any answer.
   delete dlgs->Last();
   /* A later answer by the VM reaches nothing. */
   Set("/vm/#1/msg/event/#1/input/choice/", "1");
   Settle();
   EXPECT_TRUE(dlgs->live.empty());
}

} // namespace
