/* confirm_test.cpp --
 *    Confirmations on a GLib main loop over the user tree of the host
 *    schema: the hint state read when asking, the answers and their
 *    order, and the suppression request, whose server the test plays.
 */
#include <gtest/gtest.h>

#include "cui/Confirm.h"
#include "cui/cui.h"
#include "msgFixture.h"
#include "vmdbLayout/rpc.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"
#include "vmhsSchema.h"

namespace {

typedef std::vector<std::string> Seq;

const char kState[] = "/user/hintsState/";

class ConfirmTest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db, "/", 1);
      VmhsSchema_DeclareUser(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      root = new vmdb::Context(db, VmdbPollGtk_Get());
      cui::SetDefaultContext(&root);
      rpc.reset(new vmdbLayout::rpc::Mgr(root));
      cui::SetRpcMgr(rpc.get());
      /* Host services: they see every write to the request array and
       * to the pointer at the waiting request. */
      svc = new vmdb::Context(db, VmdbPollGtk_Get());
      for (const char *watched : {"req/", "new/"}) {
         svc->RegisterCallback(
            std::string(kState) + watched,
            vmdb::Context::ChangeSlot([this](VmdbChange *c) {
               for (; c != NULL; c = c->next) {
                  std::string p = std::string(c->path).substr(sizeof kState - 1);
                  written.push_back(c->action == 2 ? "-" + p
                                                   : p + "=" + (c->value ? c->value : ""));
               }
            }),
            true);
      }
   }
   void TearDown() override {
      dlgs.reset();
      Settle();
      svc = vmdb::RefPtr<vmdb::Context>();
      cui::SetRpcMgr(NULL);
      rpc.reset();
      cui::SetDefaultContext(NULL);
      root = vmdb::RefPtr<vmdb::Context>();
      Settle();
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }
   void Settle() {
      for (int i = 0; i < 20; i++) {
         g_main_context_iteration(NULL, FALSE);
      }
   }
   /* "path=value" sets, "path" alone unsets, below the hint state, in
    * one transaction. */
   void Serve(const Seq &writes) {
      svc->BeginTransaction();
      for (const std::string &w : writes) {
         size_t eq = w.find('=');
         std::string path = kState + w.substr(0, eq);
         if (eq == std::string::npos) {
            svc->Unset(path);
         } else {
            svc->Set(path, Value(w.substr(eq + 1)));
         }
      }
      bool failed = false;
      svc->EndTransaction(true, [&failed](const vmdb::Error &) { failed = true; });
      ASSERT_FALSE(failed);
   }
   cui::Confirm *Make(const std::string &hint, Seq &seq) {
      cui::Confirm *c = new cui::Confirm(hint, dlgs.get(), "Go?", cui::YesNoChoices, 0);
      c->yes.connect([&seq] { seq.push_back("yes"); });
      c->no.connect([&seq] { seq.push_back("no"); });
      c->destroyed.connect([&seq] { seq.push_back("destroyed"); });
      return c;
   }

   VmdbDb *db = NULL;
   vmdb::RefPtr<vmdb::Context> root;
   vmdb::RefPtr<vmdb::Context> svc;
   std::unique_ptr<vmdbLayout::rpc::Mgr> rpc;
   std::unique_ptr<TDlgMgr> dlgs{new TDlgMgr};
   Seq written;
};

TEST_F(ConfirmTest, AskingReadsTheHintState)
{
   const std::string plain = "Question|Go?||Yes,No|1|0";
   const std::string boxed = "SQuestion|Go?||Yes,No|1|0";
   struct Case {
      const char *hint;
      Seq state;
      std::string dialog;   /* empty: answered yes without one */
   } cases[] = {
      {"", {}, plain},
      {"", {"val/hideAll=1"}, plain},
      /* An element without an id would match an empty hint id. */
      {"", {"val/hint/#1/enabled=0"}, plain},
      {"h", {"val/hideAll=1"}, ""},
      {"h", {}, boxed},
      {"h", {"val/hint/#1/id=h", "val/hint/#1/enabled=1"}, boxed},
      {"h", {"val/hint/#1/id=h", "val/hint/#1/enabled=0"}, ""},
      {"h", {"val/hint/#1/id=g", "val/hint/#1/enabled=0", "val/hint/#2/id=h"}, boxed},
      {"h", {"val/hint/#1/id=hh", "val/hint/#1/enabled=0"}, boxed},
   };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE("case " + std::to_string(n++));
      Serve({"val/hint", "val/hideAll=0"});
      Serve(c.state);
      Seq seq;
      size_t made = dlgs->made.size();
      Make(c.hint, seq)->Ask();
      if (c.dialog.empty()) {
         EXPECT_EQ(made, dlgs->made.size());
         EXPECT_EQ((Seq{"yes", "destroyed"}), seq);
         continue;
      }
      ASSERT_EQ(made + 1, dlgs->made.size());
      EXPECT_EQ(c.dialog, dlgs->made.back());
      EXPECT_TRUE(seq.empty());
      delete dlgs->Last();
      EXPECT_EQ((Seq{"no", "destroyed"}), seq);
   }
   EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);
}

TEST_F(ConfirmTest, AnswersAndTheirOrder)
{
   struct Case {
      const char *hint;
      const char *how;   /* "answer", "CloseDlg" or "view" */
      int32 choice;
      bool box;
      Seq seq;
   } cases[] = {
      {"", "answer", 0, false, {"yes", "destroyed"}},
      {"", "answer", 1, false, {"no", "destroyed"}},
      {"h", "answer", 0, false, {"yes", "destroyed"}},
      /* Declining with the box ticked stores nothing. */
      {"h", "answer", 1, true, {"no", "destroyed"}},
      {"", "CloseDlg", 0, false, {"no", "destroyed"}},
      {"h", "CloseDlg", 0, true, {"no", "destroyed"}},
      {"h", "view", 0, true, {"no", "destroyed"}},
   };
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE("case " + std::to_string(n++));
      Seq seq;
      cui::Confirm *conf = Make(c.hint, seq);
      conf->Ask();
      TDlg *d = dlgs->Last();
      ASSERT_NE(nullptr, d);
      d->choice = c.choice;
      d->suppressed = c.box;
      std::string how = c.how;
      if (how == "answer") {
         EXPECT_EQ(2, dlgs->Answer(d));
      } else if (how == "CloseDlg") {
         conf->CloseDlg();
      } else {
         delete d;
      }
      EXPECT_EQ(c.seq, seq);
      EXPECT_TRUE(dlgs->live.empty());
   }
   Settle();
   EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);

   /* Closing after the answer, or without a dialog, says nothing more. */
   Seq seq;
   cui::Confirm *conf = Make("", seq);
   conf->Ref();
   conf->Ask();
   /* A yes handler that withdraws the question leaves no dangling use. */
   conf->yes.connect([conf] { conf->CloseDlg(); });
   EXPECT_EQ(2, dlgs->Answer(dlgs->Last()));
   conf->CloseDlg();
   EXPECT_EQ((Seq{"yes"}), seq);
   conf->Unref();
   EXPECT_EQ((Seq{"yes", "destroyed"}), seq);
}

TEST_F(ConfirmTest, AChoiceOutsideTheTwoStopsTheProgram)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(
      {
         Seq seq;
         Make("", seq)->Ask();
         TDlg *d = dlgs->Last();
         d->choice = 2;
         dlgs->Answer(d);
      },
      "NOT_REACHED apps/lib/cui/Confirm.cpp:[0-9]+");
}

TEST_F(ConfirmTest, AcceptingWithTheBoxStoresTheHint)
{
   /* No element for the hint yet: the request brings a new one. */
   Serve({"val/hint/#1/id=other", "val/hint/#1/enabled=0"});
   Seq seq;
   Make("h", seq)->Ask();
   TDlg *d = dlgs->Last();
   d->suppressed = true;
   EXPECT_EQ(2, dlgs->Answer(d));
   /* The answer is out before anything is written; the request keeps
    * the confirmation. */
   EXPECT_EQ((Seq{"yes"}), seq);
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return !written.empty(); }));
   Settle();
   std::string req = root->Get(std::string(kState) + "new/").Text();
   ASSERT_EQ(0u, req.rfind("/user/hintsState/req/#", 0)) << req;
   std::string r = req.substr(sizeof kState - 1);
   Seq got = written;
   std::sort(got.begin(), got.end());
   ASSERT_EQ(3u, got.size()) << ::testing::PrintToString(got);
   /* A new element of its own, beside the state's #1. */
   std::string el = got[1].substr(0, got[1].rfind("enabled/"));
   ASSERT_EQ(0u, el.rfind(r + "val/hint/#", 0)) << el;
   EXPECT_NE(r + "val/hint/#1/", el);
   EXPECT_EQ((Seq{"new/=../" + r, el + "enabled/=0", el + "id/=h"}), got);

   /* Host services apply it; the confirmation goes once the request is
    * done, and the same hint is answered at once from now on. */
   std::string name = el.substr(r.size());
   Serve({name + "id=h", name + "enabled=0", r + "status=done", "new"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seq.size() == 2; }));
   EXPECT_EQ((Seq{"yes", "destroyed"}), seq);
   Seq again;
   size_t made = dlgs->made.size();
   Make("h", again)->Ask();
   EXPECT_EQ((Seq{"yes", "destroyed"}), again);
   EXPECT_EQ(made, dlgs->made.size());
}

TEST_F(ConfirmTest, AnExistingHintIsTurnedOffUnderItsOwnName)
{
   Serve({"val/hint/#5/id=k", "val/hint/#5/enabled=1"});
   Seq seq;
   Make("k", seq)->Ask();
   TDlg *d = dlgs->Last();
   d->suppressed = true;
   EXPECT_EQ(2, dlgs->Answer(d));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return !written.empty(); }));
   Settle();
   std::string req = root->Get(std::string(kState) + "new/").Text();
   std::string r = req.substr(sizeof kState - 1);
   Seq got = written;
   std::sort(got.begin(), got.end());
   EXPECT_EQ((Seq{"new/=../" + r, r + "val/hint/#5/enabled/=0"}), got);

   /* A failed request loses only the preference. */
   Serve({r + "status=error", r + "status/error/text=disk full", "new"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seq.size() == 2; }));
   EXPECT_EQ((Seq{"yes", "destroyed"}), seq);
   EXPECT_EQ("1", root->Get("/user/hintsState/val/hint/#5/enabled/").Text());
}

TEST_F(ConfirmTest, ABusyRequestSlotLosesOnlyThePreference)
{
   /* Another request waits in "new/": the submission fails at once. */
   Serve({"req/#9/val/hideAll=0", "new=/user/hintsState/req/#9"});
   Settle();
   written.clear();
   Seq seq;
   Make("h", seq)->Ask();
   TDlg *d = dlgs->Last();
   d->suppressed = true;
   EXPECT_EQ(2, dlgs->Answer(d));
   EXPECT_EQ((Seq{"yes", "destroyed"}), seq);
   Settle();
   EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);
   EXPECT_EQ("/user/hintsState/req/#9/", root->Get(std::string(kState) + "new/").Text());
}

} // namespace
