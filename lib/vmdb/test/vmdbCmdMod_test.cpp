/* The database command module: query commands written under
 * /db/info/cmd/##, their outputs, status and error codes, and the
 * module's start. */
#include "vmdbTestUtil.h"

#include <map>

#include "vmdbCmdMod.h"

namespace {

/* Records every value written under /db/info/cmd/, as a peer would see
 * the element even after this database dropped it. */
struct Watcher {
   // Keyed by the full path as reported, which ends in a slash even when the value was written
   // without one. A later value replaces an earlier one, and changes other than a SET are passed
   // over, so dropped elements remain here.
   std::map<std::string, std::string> seen;
   static void Fn(void *data, VmdbCbFunction, VmdbUpdate *changes) {
      Watcher *w = static_cast<Watcher *>(data);
      for (VmdbUpdate *u = changes; u != nullptr; u = u->next) {
         if (u->action == VMDB_ACTION_SET) {
            w->seen[u->path] = u->value != nullptr ? u->value : "";
         }
      }
   }
   /* The values below prefix, keys made relative to it. */
   std::map<std::string, std::string> Under(const std::string &prefix) {
      // With prefix "/db/info/cmd/##5/", the key "/db/info/cmd/##5/status/" becomes "status/". The
      // rfind call anchored at 0 is a test for a leading match.
      std::map<std::string, std::string> out;
      for (const auto &kv : seen) {
         if (kv.first.rfind(prefix, 0) == 0) {
            out[kv.first.substr(prefix.size())] = kv.second;
         }
      }
      return out;
   }
};

/* A policy whose refusals the test sets. */
struct TestPolicy {
   // Must stay the first member: CheckAccess gets a pointer to it and casts that back to the
   // enclosing TestPolicy.
   VmdbSecPolicy policy;
   const char *user = nullptr;    /* refused user */
   const char *needle = nullptr;  /* refused path part */
   int action = 0;
   TestPolicy() {
      memset(&policy, 0, sizeof policy);
      // Reference counting does nothing, so the object must outlive the database that holds it.
      // The tests therefore make it static: a local would be gone before TearDown releases the
      // database.
      policy.AddRef = [](VmdbSecPolicy *p) { return p; };
      policy.Release = [](VmdbSecPolicy *) {};
      policy.Lock = [](VmdbSecPolicy *, Bool) -> Bool { return TRUE; };
      policy.CheckAccess = [](VmdbSecPolicy *p, const char *user,
                              const char *path, int action, const char *,
                              uintptr_t *, uintptr_t *) {
         TestPolicy *t = reinterpret_cast<TestPolicy *>(p);
         // Refuses only when user, action and path part all match. A null user is never refused,
         // and a null needle turns refusals off before t->user is read.
         bool refuse = t->needle != nullptr && user != nullptr &&
                       strcmp(user, t->user) == 0 && action == t->action &&
                       strstr(path, t->needle) != nullptr;
         return refuse ? VMDB_E_ACCESS : 0;
      };
   }
};

class CmdMod : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db));
      for (const char *p : {"/vm/", "/vm/#/", "/vm/#/vmx/", "/vm/#/vmx/cfgState/",
                            "/vm/#/vmx/cfgState/val/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p)) << p;
      }
      for (const char *p : {"/vm/#/vmx/cfgState/val/name/", "/vm/#/mem/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db, p, VMDB_TYPE_STR)) << p;
      }
      /* A second operation, so that a peer can name one the module does
       * not serve. */
      ASSERT_EQ(0, VmdbTestDeclare(db, "/db/info/cmd/##/op/list/"));
      ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db, "host", &host));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &peer));
      ASSERT_EQ(0, Vmdb_AllocCtx(db, &watch));
      // Ties the watcher's callbacks to the manual poll, so seen is filled when a test pumps, not
      // at the moment of a write.
      ASSERT_EQ(0, Vmdb_PollRegister(watch, &poll.poll));
      Vmdb_SetCtxParam(watch, VMDB_CTXPARAM_CALLBACK_FN,
                       (uintptr_t)Watcher::Fn);
      Vmdb_SetCtxParam(watch, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&seen);
      // No function is given per registration; the changes go to the context's own callback
      // function, Watcher::Fn, with seen as its data.
      ASSERT_EQ(0, Vmdb_RegisterCallback(watch, "/db/info/cmd/",
                                         VMDB_CBMASK_SUBTREE |
                                            VMDB_CBMASK_LIST,
                                         nullptr));
   }
   // The module goes first because it was started on host and still uses that context. Tests that
   // never started it pass a null module here, which is accepted.
   void TearDown() override {
      VmdbCmdMod_Exit(mod);
      Vmdb_FreeCtx(watch);
      Vmdb_FreeCtx(peer);
      Vmdb_FreeCtx(host);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db));
   }

   // Gives entry i the name "vm" plus i and a mem of i * 256, so three entries hold 256, 512 and
   // 768; the filters in the tests pick their limits between these.
   void AddVms(int count) {
      ASSERT_EQ(0, Vmdb_BeginTransaction(host));
      for (int i = 1; i <= count; i++) {
         std::string e = "/vm/#" + std::to_string(i) + "/";
         ASSERT_EQ(0, Vmdb_Set(host, (e + "vmx/cfgState/val/name").c_str(),
                               ("vm" + std::to_string(i)).c_str()));
         ASSERT_EQ(0, Vmdb_Set(host, (e + "mem").c_str(),
                               std::to_string(i * 256).c_str()));
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(host, TRUE));
   }

   /* Writes a command as a peer does, in one transaction: op, then the
    * inputs (filter NULL: none). */
   void Issue(const std::string &element, const char *op, const char *search,
              const char *filter, std::vector<const char *> tuples = {}) {
      // One transaction makes the operation and its inputs appear together, so the module does not
      // meet a query whose inputs are still to come.
      ASSERT_EQ(0, Vmdb_BeginTransaction(peer));
      ASSERT_EQ(0, Vmdb_Set(peer, (element + "op").c_str(), op));
      std::string in = element + "op/query/in/";
      if (strcmp(op, "query") != 0) {
         search = filter = nullptr;   /* under an inactive branch */
         tuples.clear();
      }
      if (search != nullptr) {
         ASSERT_EQ(0, Vmdb_Set(peer, (in + "searchPath").c_str(), search));
      }
      if (filter != nullptr) {
         ASSERT_EQ(0, Vmdb_Set(peer, (in + "filter").c_str(), filter));
      }
      int n = 1;
      for (const char *t : tuples) {
         // Tuple paths are numbered from 1 in the order given, and the result values carry the
         // same numbers.
         std::string p = in + "tuplePath/#" + std::to_string(n++);
         ASSERT_EQ(0, Vmdb_Set(peer, p.c_str(), t));
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(peer, TRUE));
   }

   /* Runs the poll loop until nothing is ready. */
   void Pump() {
      // Handling a command writes results, which can make further callbacks ready, so one round is
      // not enough. The limit of 100 keeps a loop that feeds itself from hanging the test.
      for (int i = 0; i < 100 && poll.RunReady() > 0; i++) {
      }
   }

   void Start() {
      ASSERT_EQ(0, VmdbCmdMod_Init(host, &poll.poll, &mod));
      ASSERT_NE(nullptr, mod);
   }

   // Reads as host, so a policy that refuses host applies here too. Any non-negative return is
   // accepted, and the buffer starts empty.
   std::string Get(const std::string &path) {
      char buf[VMDB_PATH_BUF_SIZE] = "";
      EXPECT_LE(0, Vmdb_Get(host, path.c_str(), buf, sizeof buf)) << path;
      return buf;
   }

   VmdbDb *db = nullptr;
   VmdbCtx *host = nullptr;
   VmdbCtx *peer = nullptr;
   VmdbCtx *watch = nullptr;
   VmdbManualPoll poll;
   Watcher seen;
   VmdbCmdMod *mod = nullptr;
};

using Outputs = std::map<std::string, std::string>;

TEST_F(CmdMod, QueryWithoutFilterOrTuplePaths)
{
   AddVms(3);
   Start();
   // The path ends in "#" without a slash, the form in which a query names the entries of an
   // array.
   Issue("/db/info/cmd/##5/", "query", "/vm/#", nullptr);
   Pump();
   const std::string e = "/db/info/cmd/##5/";
   EXPECT_EQ((Outputs{{"match/#1/path/", "/vm/#1/"},
                      {"match/#2/path/", "/vm/#2/"},
                      {"match/#3/path/", "/vm/#3/"}}),
             seen.Under(e + "op/query/out/"));
   EXPECT_EQ("done", seen.seen[e + "status/"]);
   /* A command written here stays, with its results. */
   EXPECT_EQ("done", Get(e + "status"));
   EXPECT_EQ("/vm/#2/", Get(e + "op/query/out/match/#2/path"));
}

TEST_F(CmdMod, TupleValuesAndFilter)
{
   AddVms(3);
   Start();
   // Of 256, 512 and 768 the first two pass the filter. Each match then carries its tuple values
   // in the order asked for, name before mem.
   Issue("/db/info/cmd/##6/", "query", "/vm/#", "$mem < 600",
         {"vmx/cfgState/val/name", "mem"});
   Pump();
   EXPECT_EQ((Outputs{{"match/#1/path/", "/vm/#1/"},
                      {"match/#1/tupleValue/#1/", "vm1"},
                      {"match/#1/tupleValue/#2/", "256"},
                      {"match/#2/path/", "/vm/#2/"},
                      {"match/#2/tupleValue/#1/", "vm2"},
                      {"match/#2/tupleValue/#2/", "512"}}),
             seen.Under("/db/info/cmd/##6/op/query/out/"));
   EXPECT_EQ("done", seen.seen["/db/info/cmd/##6/status/"]);
}

TEST_F(CmdMod, TenthMatchIsHex)
{
   AddVms(10);
   Start();
   Issue("/db/info/cmd/##7/", "query", "/vm/#", nullptr);
   Pump();
   Outputs out = seen.Under("/db/info/cmd/##7/op/query/out/match/");
   // Ten paths and no tuple values make ten outputs.
   EXPECT_EQ(10u, out.size());
   /* Sibling order: #1, #10, #2 ... #9. */
   EXPECT_EQ("/vm/#10/", out["#2/path/"]);
   // Matches are numbered in hex by their place in the result, not by the entry's own name:
   // /vm/#10/ comes second and gets #2, while /vm/#9/ comes tenth and gets #a.
   EXPECT_EQ("/vm/#9/", out["#a/path/"]);
   EXPECT_EQ(0u, out.count("#10/path/"));
}

TEST_F(CmdMod, FailuresGiveErrorAndCode)
{
   AddVms(2);
   Start();
   // An underscore in the element name marks a command from a peer's connection; the names without
   // one count as written here. The loop tells the two apart by that character.
   const struct {
      const char *element;
      const char *op;
      const char *search;
      const char *filter;
      std::vector<const char *> tuples;
      int code;
   } cases[] = {
      /* An operation the module does not serve, from a peer. */
      {"/db/info/cmd/##1_a/", "list", "/vm/#", nullptr, {}, -6},
      /* A filter that does not parse. */
      {"/db/info/cmd/##b/", "query", "/vm/#", "$mem = \"open", {}, -1},
      /* A tuple path outside the schema, after a first match was written:
       * nothing of the query is kept. */
      {"/db/info/cmd/##c/", "query", "/vm/#", nullptr, {"mem", "nope"}, -2},
      /* A search path that would change the query. */
      {"/db/info/cmd/##d/", "query", "/vm/# WHERE $/ = $/ or $mem", "1",
       {}, -6},
      {"/db/info/cmd/##e/", "query", "/vm/(#", nullptr, {}, -6},
      {"/db/info/cmd/##f/", "query", "/vm/#!", nullptr, {}, -6},
      /* The issuing connection is gone. */
      {"/db/info/cmd/##7_1/", "query", "/vm/#", nullptr, {}, -37},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.element);
      Issue(c.element, c.op, c.search, c.filter, c.tuples);
      Pump();
      std::string e = c.element;
      // Read from the watcher rather than the database, because a peer's element is already
      // dropped by now, though its error status was still reported.
      EXPECT_EQ("error", seen.seen[e + "status/"]);
      EXPECT_EQ(std::to_string(c.code), seen.seen[e + "status/error/errCode/"]);
      // Holds for the "nope" case too: the watcher saw no output, so the first match was undone
      // before anything was reported.
      EXPECT_TRUE(seen.Under(e + "op/query/out/").empty());
      if (strchr(c.element, '_') != nullptr) {
         /* A peer's element is dropped here, without telling the peer. */
         EXPECT_EQ(1, Vmdb_IsUnset(host, c.element));
      } else {
         EXPECT_EQ(std::to_string(c.code), Get(e + "status/error/errCode"));
         EXPECT_EQ(1, Vmdb_IsUnset(host, (e + "op/query/out/").c_str()));
      }
   }
}

// The user written in the command element is found from the element itself or from a path below
// it. VMDB_S_NOTFOUND concerns the connection, so cmdUser can still be filled; a path outside a
// command gives VMDB_E_INVALIDARG.
TEST_F(CmdMod, AuthInfoOfACommand)
{
   ASSERT_EQ(0, Vmdb_Set(peer, "/db/info/cmd/##2_9/user", "alice"));
   const struct {
      const char *path;
      int ret;
      const char *cmdUser;
   } cases[] = {
      {"/db/info/cmd/##2_9/op/query/in/", VMDB_S_NOTFOUND, "alice"},
      {"/db/info/cmd/##2_9/", VMDB_S_NOTFOUND, "alice"},
      {"/db/info/cmd/##4/", VMDB_S_NOTFOUND, nullptr},
      {"/db/info/", VMDB_E_INVALIDARG, nullptr},
   };
   for (const auto &c : cases) {
      VmdbLogMark mark;
      // Left unset on purpose of the checks below: both user fields must be written by the call
      // even when it fails.
      VmdbCmdAuthInfo info;
      EXPECT_EQ(c.ret, Vmdb_GetCmdAuthInfo(host, nullptr, c.path, &info))
         << c.path;
      EXPECT_EQ(nullptr, info.cnxUser);
      EXPECT_STREQ(c.cmdUser, info.cmdUser) << c.path;
      EXPECT_EQ(c.ret == VMDB_S_NOTFOUND,
                mark.Has("[Vmdb_GetCmdAuthInfo] No connection\n"));
      // The caller owns cmdUser; freeing a null one does nothing.
      free(info.cmdUser);
   }
}

TEST_F(CmdMod, OnlyAWrittenOperationIsACommand)
{
   Start();
   // Calls the handler directly with a made-up update, with no transaction or poll round in
   // between. The UNSET must not create the element, not even to hold a status.
   VmdbUpdate u;
   memset(&u, 0, sizeof u);
   u.action = VMDB_ACTION_UNSET;
   u.path = const_cast<char *>("/db/info/cmd/##8/op/");
   VmdbCmdMod_Handle(mod, nullptr, &u);
   EXPECT_EQ(1, Vmdb_IsUnset(host, "/db/info/cmd/##8/"));
   /* A SET of any other name is an unserved operation. */
   u.action = VMDB_ACTION_SET;
   VmdbCmdMod_Handle(mod, nullptr, &u);
   EXPECT_EQ("-6", Get("/db/info/cmd/##8/status/error/errCode"));
}

TEST_F(CmdMod, InitOnceAndExit)
{
   Start();
   Bool enabled = FALSE;
   ASSERT_EQ(0, Vmdb_GetBool(host, "/db/info/cmdEnabled", &enabled));
   EXPECT_TRUE(enabled);

   // Starts non-null so the check below proves that a failed start clears the pointer. The second
   // start comes from another context but the same database, which is enough for VMDB_E_EXISTS.
   VmdbCmdMod *second = reinterpret_cast<VmdbCmdMod *>(1);
   EXPECT_EQ(VMDB_E_EXISTS, VmdbCmdMod_Init(peer, &poll.poll, &second));
   EXPECT_EQ(nullptr, second);
   EXPECT_EQ(VMDB_E_BADPOINTER, VmdbCmdMod_Init(peer, nullptr, &second));

   VmdbCmdMod_Exit(mod);
   // Cleared so that TearDown does not end the same module twice.
   mod = nullptr;
   VmdbCmdMod_Exit(nullptr);
   // Exit leaves cmdEnabled set, so the flag alone does not tell whether a module is still
   // serving.
   ASSERT_EQ(0, Vmdb_GetBool(host, "/db/info/cmdEnabled", &enabled));
   EXPECT_TRUE(enabled);
   /* No module serves the commands any more. */
   AddVms(1);
   Issue("/db/info/cmd/##9/", "query", "/vm/#", nullptr);
   Pump();
   // The command was written and pumped, yet no status appeared, which shows that Exit also
   // removed the module's registration.
   EXPECT_EQ(1, Vmdb_IsUnset(host, "/db/info/cmd/##9/status"));
}

TEST_F(CmdMod, QueryReadsAsTheIssuerNotTheModule)
{
   static TestPolicy policy;
   policy.user = "host";
   policy.needle = "/vm/";
   policy.action = 0;
   AddVms(2);
   // Set after AddVms, which writes as host, and before Start, so the module works under the
   // policy from its first step.
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &policy.policy));
   Start();
   /* Written here: no connection, so the query runs with no user, and
    * the module's own user may not read /vm/. */
   Issue("/db/info/cmd/##3/", "query", "/vm/#", "$mem > 300", {"mem"});
   Pump();
   // Only entry 2, with 512, is above 300. It becomes match #1 because matches are counted, and
   // its path tells which entry it was.
   EXPECT_EQ((Outputs{{"match/#1/path/", "/vm/#2/"},
                      {"match/#1/tupleValue/#1/", "512"}}),
             seen.Under("/db/info/cmd/##3/op/query/out/"));
   // The object is static and the database still holds it, so refusals are switched off before
   // TearDown works on the database.
   policy.needle = nullptr;
}

TEST_F(CmdMod, RefusedStatusStopsTheProcess)
{
   // In this style the child process runs the test again from its start instead of continuing from
   // a fork, so the setup above is repeated there.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   static TestPolicy policy;
   policy.user = "host";
   policy.needle = "/status";
   // Action 1 on a path containing "/status" refuses the module's write of the status, while the
   // rest of the query is let through.
   policy.action = 1;
   ASSERT_EQ(0, VmdbDb_SetSecPolicy(db, &policy.policy));
   Start();
   Issue("/db/info/cmd/##4/", "query", "/vm/#", nullptr);
   // Pump runs in the child only, so the parent still has the command waiting and goes on to a
   // normal TearDown.
   EXPECT_DEATH(Pump(), "NOT_IMPLEMENTED lib/vmdb/vmdbCmdMod.cpp:[0-9]+");
   policy.needle = nullptr;
}

} // namespace
