/* rpc_test.cpp --
 *    Commands, state requests, database requests and jobs against a
 *    service played by the test in the same process: the test writes the
 *    element's status by script and the calls' signals are recorded in
 *    the order they come, on a GLib main loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpcSchema.h"
#include "vmdbLayout/rpc.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"

using namespace vmdbLayout::rpc;

namespace {

typedef std::vector<std::string> Seq;

class Rpc : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      ASSERT_EQ(0, RpcDeclareSchema(db, VMDB_PROT_READ));
      root = new vmdb::Context(db, VmdbPollGtk_Get());
      mgr = new Mgr(root);
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &svc));
   }
   void TearDown() override {
      delete mgr;
      Vmdb_FreeCtx(svc);
      root = vmdb::RefPtr<vmdb::Context>();
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }

   /* The service's write: "path=value" sets, "path" alone unsets, all in
    * one transaction; "|" commits and begins the next one. */
   void Serve(const std::string &element, const Seq &writes) {
      /* Absolute paths stand as they are. */
      ASSERT_EQ(0, Vmdb_BeginTransaction(svc));
      for (const std::string &w : writes) {
         if (w == "|") {
            ASSERT_EQ(0, Vmdb_EndTransaction(svc, TRUE));
            ASSERT_EQ(0, Vmdb_BeginTransaction(svc));
            continue;
         }
         size_t eq = w.find('=');
         std::string path = (w[0] == '/' ? "" : element) + w.substr(0, eq);
         if (eq == std::string::npos) {
            ASSERT_EQ(0, Vmdb_Unset(svc, path.c_str())) << path;
         } else {
            ASSERT_EQ(0, Vmdb_Set(svc, path.c_str(), w.substr(eq + 1).c_str())) << path;
         }
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(svc, TRUE));
   }
   /* Turns the loop until the record has n entries. */
   bool Until(const Seq &seq, size_t n) {
      return VmdbTestLoopUntil([&] { return seq.size() >= n; });
   }
   bool Exists(const std::string &path) {
      return Vmdb_IsUnset(svc, path.c_str()) == 0;
   }

   static std::string Err(const vmdb::Error &e) {
      return "error " + std::to_string(e.GetCode()) + " " + e.what();
   }
   void Record(Cmd &c, Seq &seq) {
      c->submitted.connect([&seq](Cmd) { seq.push_back("submitted"); });
      c->progress.connect([&seq](Cmd, int p) { seq.push_back("progress " + std::to_string(p)); });
      c->done.connect([&seq](Cmd) { seq.push_back("done"); });
      c->error.connect([&seq](const vmdb::Error &e) { seq.push_back(Err(e)); });
      c->completed.connect([&seq](Cmd) { seq.push_back("completed"); });
   }
   void Record(Req &r, Seq &seq, bool newFree = false) {
      r->submitted.connect([&seq](Req) { seq.push_back("submitted"); });
      r->progress.connect([&seq](Req, int p) { seq.push_back("progress " + std::to_string(p)); });
      r->done.connect([&seq] { seq.push_back("done"); });
      r->error.connect([&seq](const vmdb::Error &e) { seq.push_back(Err(e)); });
      r->completed.connect([&seq](Req) { seq.push_back("completed"); });
      if (newFree) {
         r->newFree.connect([&seq] { seq.push_back("newFree"); });
      }
   }
   void Record(Job &j, Seq &seq) {
      j->submitted.connect([&seq](const Job &) { seq.push_back("submitted"); });
      j->progress.connect([&seq](const Job &, int p) { seq.push_back("progress " + std::to_string(p)); });
      j->done.connect([&seq](const Job &) { seq.push_back("done"); });
      j->error.connect([&seq](const vmdb::Error &e) { seq.push_back(Err(e)); });
      j->completed.connect([&seq](const Job &) { seq.push_back("completed"); });
   }

   VmdbDb *db = NULL;
   VmdbCtx *svc = NULL;
   vmdb::RefPtr<vmdb::Context> root;
   Mgr *mgr = NULL;
};

/* One call of a kind served by a script: each step is one transaction of
 * the service, made once the call has emitted everything before it. */
struct Script {
   const char *kind;   /* "cmd", "req", "dbreq", "job" */
   std::vector<Seq> steps;
   Seq want;
   const char *logged;  /* a line the call logs, or NULL */
};

TEST_F(Rpc, SignalSequencesByStatusScript)
{
   const Script scripts[] = {
      {"cmd", {{"status=inProgress", "status/inProgress/percentDone=30"},
               {"status/inProgress/percentDone=60", "status=inProgress"},
               {"status=done"}},
       {"submitted", "progress 30", "progress 60", "done", "completed"}, NULL},
      {"cmd", {{"status=error", "status/error/errCode=-37", "status/error/errMsg=nope"}},
       {"submitted", "error -37 nope", "completed"}, NULL},
      {"cmd", {{"status=error", "status/error/errCode=-37"}},
       {"submitted", "error -37 No permission to perform this operation", "completed"}, NULL},
      /* Removing a command's status is reported to nobody: it is seen
       * unset when it goes before the change that set it is delivered. */
      {"cmd", {{"status=inProgress", "|", "status"}},
       {"submitted", "error -48 Operation cancelled", "completed"},
       "vmdbLayout::rpc::CmdImpl::OnVmdbStatus: status unset\n"},
      {"cmd", {{"status=weird"}},
       {"submitted", "error -1 Unknown status \"weird\"", "completed"},
       "vmdbLayout::rpc::CmdImpl::OnVmdbStatus: unknown status weird\n"},

      {"req", {{"status=progress", "status/progress=5"}, {"status=done"}},
       {"submitted", "progress 5", "done", "completed"}, NULL},
      {"req", {{"status=canceled"}},
       {"submitted", "error -48 Operation cancelled", "completed"}, NULL},
      {"req", {{"status=error", "status/error/text=it broke"}},
       {"submitted", "error -1 it broke", "completed"}, NULL},
      {"req", {{"status=done"}, }, {"submitted", "done", "completed"}, NULL},
      {"req", {{"status=progress"}, {"status"}},
       {"submitted", "progress 0", "error -48 Operation cancelled", "completed"},
       "vmdbLayout::rpc::ReqImpl::OnVmdbStatus: status unset\n"},

      {"dbreq", {{"status=done"}}, {"submitted", "done", "completed"}, NULL},
      {"dbreq", {{"status=error", "status/error=-37"}},
       {"submitted", "error -37 No permission to perform this operation", "completed"}, NULL},
      {"dbreq", {{"status=error", "status/error=-20"}},
       {"submitted", "error -20 Stale data", "completed"}, NULL},
      {"dbreq", {{"status=done"}, {"status"}},
       {"submitted", "done", "completed"}, NULL},
      {"dbreq", {{"status=error"}, {"status"}},
       {"submitted", "error 0 OK", "completed"}, NULL},

      {"job", {{"status=progress", "status/progress=40"}, {"status=done"}},
       {"submitted", "progress 40", "done", "completed"}, NULL},
      {"job", {{"status=canceled"}},
       {"submitted", "error -48 Operation cancelled", "completed"}, NULL},
      {"job", {{"status=error", "status/error/text=no room"}},
       {"submitted", "error -1 no room", "completed"}, NULL},
      {"job", {{"status=progress"}, {"status"}},
       {"submitted", "progress 0", "error -48 Operation cancelled", "completed"},
       "vmdbLayout::rpc::JobImpl::OnVmdbStatus: status unset\n"},
   };
   int n = 0;
   for (const Script &s : scripts) {
      SCOPED_TRACE(std::string(s.kind) + " script " + std::to_string(n++));
      VmdbLogMark mark;
      Seq seq;
      std::string kind = s.kind;
      std::string element;
      if (kind == "cmd") {
         Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "plain");
         Record(c, seq);
         element = c->GetPath();
         c->Submit();
      } else if (kind == "req" || kind == "dbreq") {
         Req r = kind == "req" ? mgr->NewReq("/vm/#1/st/req/#/")
                               : mgr->NewDbReq("/vm/#1/st/req/#/");
         Record(r, seq);
         r["val/x/"] = Value("wanted");
         element = r->GetPath();
         r->Submit();
         EXPECT_EQ(element, root->Get("/vm/#1/st/new/").Text());
         /* The owner takes the request off "new/". */
         Serve(element, {"/vm/#1/st/new"});
      } else {
         Job j = mgr->NewJob("/vm/#1/job/#/");
         Record(j, seq);
         element = j->GetPath();
         j->Run();
         EXPECT_TRUE(root->TestEqual(element + "run/", "1"));
      }
      ASSERT_EQ(Seq{"submitted"}, seq);
      /* Every handle is dropped: the manager keeps the call alive. */
      size_t expect = 1;
      for (const Seq &step : s.steps) {
         Serve(element, step);
         expect = std::min(s.want.size(), expect + 1);
         ASSERT_TRUE(Until(seq, expect)) << ::testing::PrintToString(seq);
      }
      ASSERT_TRUE(Until(seq, s.want.size()));
      EXPECT_EQ(s.want, seq);
      EXPECT_FALSE(Exists(element)) << element;
      if (s.logged != NULL) {
         EXPECT_TRUE(mark.Has(s.logged)) << mark.Text();
      }
   }
}

TEST_F(Rpc, StatusOutsideAOneOfIsRefusedByTheDatabase)
{
   Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "plain");
   c->Submit();
   EXPECT_EQ(VMDB_E_TYPEMISMATCH,
             Vmdb_Set(svc, (c->GetPath() + "status/").c_str(), "bogus"));
}

TEST_F(Rpc, CommandInputsResultsAndLocalRemoval)
{
   Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "powerOn");
   c.In("opt") = Value("hard");
   /* Not there before the commit. */
   EXPECT_FALSE(Exists(c->GetPath() + "op/"));
   std::string result;
   bool goneAtCompleted = false;
   c->done.connect([&](Cmd cmd) { result = std::string(cmd.Out("result")); });
   c->completed.connect([&](Cmd cmd) {
      goneAtCompleted = !root->IsSet(cmd->GetPath() + "op/");
   });
   c->Submit();
   EXPECT_EQ("powerOn", root->Get(c->GetPath() + "op/").Text());
   EXPECT_EQ("hard", root->Get(c->GetPath() + "op/powerOn/in/opt/").Text());
   Serve(c->GetPath(), {"op/powerOn/out/result=on", "status=done"});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return goneAtCompleted; }));
   EXPECT_EQ("on", result);

   Cmd plain = mgr->NewCmd("/vm/#1/cmd/##/", "plain");
   for (int out = 0; out < 2; out++) {
      try {
         out ? plain.Out("x") : plain.In("x");
         FAIL() << "no throw";
      } catch (const vmdb::Error &e) {
         EXPECT_EQ(VMDB_E_BADPATH, e.GetCode());
      }
   }
}

TEST_F(Rpc, CancelBeforeSubmitJoinsTheTransaction)
{
   Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "plain");
   c->Cancel();
   EXPECT_FALSE(Exists(c->GetPath() + "cancel/"));
   c->Submit();
   EXPECT_TRUE(root->TestEqual(c->GetPath() + "cancel/", "1"));
   Serve(c->GetPath(), {"allowCancel=1"});
   EXPECT_TRUE(c->AllowCancel());
}

TEST_F(Rpc, FailingCommitEndsAtOnceWithoutAWatch)
{
   Seq seq;
   Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "plain");
   Record(c, seq);
   std::string element = c->GetPath();
   /* Someone else writes the element's operation first: stale. */
   ASSERT_EQ(0, Vmdb_Set(svc, (element + "op/").c_str(), "powerOn"));
   c->Submit();
   EXPECT_EQ((Seq{"submitted", "error -20 Stale data", "completed"}), seq);
   c = Cmd();
   /* No watch left: a later status reaches nothing. */
   Serve(element, {"status=done"});
   for (int i = 0; i < 20; i++) {
      g_main_context_iteration(NULL, FALSE);
   }
   EXPECT_EQ(3u, seq.size());
}

TEST_F(Rpc, HandlesMayGoAnyTime)
{
   Seq seq;
   std::string element;
   {
      Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "plain");
      Record(c, seq);
      element = c->GetPath();
      c->Submit();
   }
   /* The listener drops the only other handle inside completed. */
   Cmd *held = new Cmd(mgr->NewCmd("/vm/#1/cmd/##/", "plain"));
   std::string second = (*held)->GetPath();
   bool completed = false;
   (*held)->completed.connect([&](Cmd) {
      delete held;
      held = NULL;
      completed = true;
   });
   (*held)->Submit();
   Serve(element, {"status=done"});
   Serve(second, {"status=done"});
   ASSERT_TRUE(Until(seq, 3));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return completed; }));
   EXPECT_EQ((Seq{"submitted", "done", "completed"}), seq);
}

TEST_F(Rpc, NewTakenWithoutListenerThrows)
{
   Serve("/vm/#1/st/", {"new=/vm/#1/st/req/#77/"});
   Seq seq;
   {
      VmdbLogMark mark;
      Mgr local(root);
      Req r = local.NewReq("/vm/#1/st/req/#/");
      Record(r, seq);
      r["val/x/"] = Value("lost");
      try {
         r->Submit();
         FAIL() << "no throw";
      } catch (const vmdb::Error &e) {
         EXPECT_EQ(VMDB_E_STALE, e.GetCode());
      }
      EXPECT_TRUE(seq.empty());
      EXPECT_FALSE(Exists(r->GetPath()));
      r = Req();
      /* Never in the manager's list. */
      EXPECT_FALSE(mark.Has("pending"));
   }
}

TEST_F(Rpc, NewTakenWithListenerWaitsForIt)
{
   Serve("/vm/#1/st/", {"new=/vm/#1/st/req/#77/"});
   Seq seq;
   Req r = mgr->NewReq("/vm/#1/st/req/#/");
   Record(r, seq, true);
   r["val/x/"] = Value("later");
   std::string element = r->GetPath();
   r->Submit();
   EXPECT_EQ(Seq{"submitted"}, seq);
   Serve("/vm/#1/st/", {"val/x=other"});   /* "new/" still taken */
   for (int i = 0; i < 20; i++) {
      g_main_context_iteration(NULL, FALSE);
   }
   EXPECT_EQ(Seq{"submitted"}, seq);
   Serve("/vm/#1/st/", {"new"});
   ASSERT_TRUE(Until(seq, 3));
   EXPECT_EQ((Seq{"submitted", "newFree", "completed"}), seq);
   EXPECT_FALSE(Exists(element + "val/x/"));
}

/* A policy that allows everything until told to refuse commits that
 * unset the state's "new/". */
struct RefuseNewUnset {
   VmdbSecPolicy policy;
   bool refuse = false;

   RefuseNewUnset() {
      policy.AddRef = [](VmdbSecPolicy *p) { return p; };
      policy.Release = [](VmdbSecPolicy *) {};
      policy.Lock = [](VmdbSecPolicy *, Bool) -> Bool { return TRUE; };
      policy.CheckAccess = [](VmdbSecPolicy *, const char *, const char *,
                              int, const char *, uintptr_t *,
                              uintptr_t *) { return 0; };
      policy.CheckChanges = [](VmdbSecPolicy *p, const char *, uintptr_t *,
                               VmdbUpdate *list) {
         RefuseNewUnset *self = reinterpret_cast<RefuseNewUnset *>(p);
         for (VmdbUpdate *u = list; u != NULL; u = u->next) {
            if (self->refuse && u->action == VMDB_ACTION_UNSET &&
                std::string(u->path) == "/vm/#1/st2/new/") {
               return (int)VMDB_E_ACCESS;
            }
         }
         return 0;
      };
   }
};

TEST_F(Rpc, StaleRequestCommitRetries)
{
   static RefuseNewUnset refusing;   /* outlives the database */
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &refusing.policy));
   struct Case {
      const char *state;
      const char *newAfter;   /* what "new/" holds when the commit fails */
      bool refuseRetry;       /* the retry's own commit is refused */
      Seq want;
   } cases[] = {
      /* Another request took "new/": wait until it is free. */
      {"/vm/#1/st/", "/vm/#1/st/req/#77/", false, {"submitted", "newFree", "completed"}},
      /* "new/" without a value: no change would come, ended at once. */
      {"/vm/#1/st/", NULL, false, {"submitted", "newFree", "completed"}},
      /* An empty value (a text "new/"): the retry frees it and its watch
       * ends the call. */
      {"/vm/#1/st2/", "", false, {"submitted", "newFree", "completed"}},
      /* The retry's commit fails otherwise: one error, one completion. */
      {"/vm/#1/st2/", "", true,
       {"submitted", "error -37 No permission to perform this operation", "completed"}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.state) + (c.newAfter ? c.newAfter : "unset") +
                   (c.refuseRetry ? " refused" : ""));
      std::string state = c.state;
      std::string newPath = state + "new/";
      Serve("/", {newPath});
      Seq seq;
      Req r = mgr->NewReq(state + "req/#/");
      Record(r, seq, true);
      r["val/x/"] = Value("mine");
      /* Between the request's look at "new/" and its commit another
       * writer changes it, so the commit is stale. */
      r->submitted.connect([&](Req) {
         ASSERT_EQ(0, Vmdb_Set(svc, newPath.c_str(), (state + "req/#79/").c_str()));
         if (c.newAfter == NULL) {
            ASSERT_EQ(0, Vmdb_Unset(svc, newPath.c_str()));
         } else {
            ASSERT_EQ(0, Vmdb_Set(svc, newPath.c_str(), c.newAfter));
         }
         refusing.refuse = c.refuseRetry;
      });
      r->Submit();
      refusing.refuse = false;
      if (c.newAfter != NULL && *c.newAfter != '\0') {
         EXPECT_EQ(Seq{"submitted"}, seq);
         Serve("/", {newPath});
      }
      ASSERT_TRUE(Until(seq, 3)) << ::testing::PrintToString(seq);
      EXPECT_EQ(c.want, seq);
      /* Completed once: a later change of "new/" reaches nothing. */
      Serve("/", {newPath + "=" + state + "req/#80/", "|", newPath});
      for (int i = 0; i < 20; i++) {
         g_main_context_iteration(NULL, FALSE);
      }
      EXPECT_EQ(c.want, seq);
      EXPECT_FALSE(Exists(r->GetPath()));
   }
}

TEST_F(Rpc, StaleRequestCommitWithoutListenerFails)
{
   Seq seq;
   Req r = mgr->NewReq("/vm/#1/st/req/#/");
   Record(r, seq);
   r->submitted.connect([&](Req) {
      Vmdb_Set(svc, "/vm/#1/st/new/", "/vm/#1/st/req/#70/");
   });
   r->Submit();
   EXPECT_EQ((Seq{"submitted", "error -20 Stale data", "completed"}), seq);
}

TEST_F(Rpc, DatabaseRequestsAndJobs)
{
   Req d = mgr->NewDbReq("/vm/#1/st/req/#/");
   EXPECT_FALSE(d->AllowCancel());

   /* A database request told -20 with a newFree listener retries. */
   Seq seq;
   Record(d, seq, true);
   d->Submit();
   /* The server takes the request off "new/" as it answers. */
   Serve(d->GetPath(), {"/vm/#1/st/new", "status=error", "status/error=-20"});
   ASSERT_TRUE(Until(seq, 3));
   EXPECT_EQ((Seq{"submitted", "newFree", "completed"}), seq);

   Job j = mgr->NewJob("/vm/#1/job/#/");
   j.In("width") = Value(640);
   EXPECT_EQ(640, int(root->Get(j->GetPath() + "in/width/")));
   try {
      j.Out("x");
      FAIL() << "no throw";
   } catch (const vmdb::Error &e) {
      EXPECT_EQ(VMDB_E_BADPATH, e.GetCode());
   }
}

TEST_F(Rpc, ManagerListsAndItsLastWords)
{
   Seq seq;
   VmdbLogMark mark;
   std::unique_ptr<Mgr> local(new Mgr(root));
   for (int i = 0; i < 3; i++) {
      Cmd c = local->NewCmd("/vm/#1/cmd/##/", "plain");
      c->Submit();
   }
   /* A database request counts among the requests; completed calls
    * leave their lists. */
   Req r = local->NewDbReq("/vm/#1/st/req/#/");
   Record(r, seq);
   r->Submit();
   Serve(r->GetPath(), {"status=done"});
   ASSERT_TRUE(Until(seq, 3));
   Job j = local->NewJob("/vm/#1/job/#/");
   Record(j, seq);
   j->Run();
   Serve(j->GetPath(), {"status=done"});
   ASSERT_TRUE(Until(seq, 6));

   /* A placeholder assigned a fresh manager logs nothing. */
   {
      Mgr placeholder;
      placeholder = Mgr(root);
   }
   EXPECT_FALSE(mark.Has("pending")) << mark.Text();
   local.reset();
   EXPECT_EQ("vmdbLayout::rpc::Mgr::~Mgr: 3 cmds pending.\n",
             mark.Text().substr(mark.Text().find("vmdbLayout::rpc::Mgr")));
}

} // namespace
