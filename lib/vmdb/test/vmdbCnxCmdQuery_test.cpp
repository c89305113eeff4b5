/* vmdbCnxCmdQuery_test.cpp --
 *    Query commands that a peer database in another process writes
 *    through its mount of our /db/info/, served by the command module
 *    here: the peer reads back what a command issued in this process
 *    gets.
 */
#include "vmdbCnxPeerUtil.h"

#include <map>

#include "vmdbCmdMod.h"

namespace {

using Values = std::map<std::string, std::string>;

struct Query {
   const char *search;
   const char *filter;   /* NULL: none */
   std::vector<const char *> tuples;
};

class CmdQuery : public VmdbCnxPeerTest {
protected:
   void SetUp() override {
      VmdbCnxPeerTest::SetUp();
      ASSERT_FALSE(HasFatalFailure());
      for (const char *p : {"/vm/#/", "/vm/#/vmx/", "/vm/#/vmx/cfgState/",
                            "/vm/#/vmx/cfgState/val/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_NONE, NULL, 7)) << p;
      }
      for (const char *p : {"/vm/#/vmx/cfgState/val/name/", "/vm/#/mem/"}) {
         ASSERT_EQ(0, VmdbTestDeclare(db_, p, VMDB_TYPE_STR, NULL, 7)) << p;
      }
      const char *vms[][2] = {{"Web", "256"}, {"db one", "1024"},
                              {"mail", "512"}};
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      for (int i = 0; i < 3; i++) {
         std::string e = "/vm/#" + std::to_string(i + 1) + "/";
         ASSERT_EQ(0, Vmdb_Set(ctx_, (e + "vmx/cfgState/val/name").c_str(),
                               vms[i][0]));
         ASSERT_EQ(0, Vmdb_Set(ctx_, (e + "mem").c_str(), vms[i][1]));
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      ASSERT_EQ(0, VmdbCmdMod_Init(ctx_, VmdbPollGtk_Get(), &mod_));
   }
   void TearDown() override {
      VmdbCmdMod_Exit(mod_);
      VmdbCnxPeerTest::TearDown();
   }

   /* The values set under path (ending in "/"), keys relative to it. */
   Values Under(const std::string &path) {
      std::vector<std::string> keys;
      VmdbDb_WalkSubtree(
         db_, path.c_str(), FALSE,
         [](void *data, const char *, const char *key, void *record) {
            if (static_cast<VmdbTuple *>(record)->set) {
               static_cast<std::vector<std::string> *>(data)->push_back(key);
            }
            return 0;
         },
         &keys);
      Values out;
      for (const std::string &k : keys) {
         out[k.substr(path.size())] = Get(k);
      }
      return out;
   }

   /* Issues q here under element, in one transaction, and waits for
    * its status. */
   Values RunHere(const std::string &element, const Query &q) {
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_EQ(0, Vmdb_Set(ctx_, (element + "op").c_str(), "query"));
      std::string in = element + "op/query/in/";
      EXPECT_EQ(0, Vmdb_Set(ctx_, (in + "searchPath").c_str(), q.search));
      if (q.filter != NULL) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (in + "filter").c_str(), q.filter));
      }
      for (size_t i = 0; i < q.tuples.size(); i++) {
         std::string t = in + "tuplePath/#" + std::to_string(i + 1);
         EXPECT_EQ(0, Vmdb_Set(ctx_, t.c_str(), q.tuples[i]));
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      EXPECT_TRUE(VmdbTestLoopUntil(
         [&] { return !Get(element + "status").empty(); }));
      return Under(element);
   }

   /* The values the peer holds under path (ending in "/"). */
   Values PeerUnder(VmdbTestPeer &peer, const std::string &path) {
      Values out;
      std::string line = peer.Ask("values " + path);
      EXPECT_EQ(0u, line.rfind("values ", 0)) << line;
      std::string rest = line.substr(std::min(line.size(), (size_t)7));
      size_t pos = 0;
      while (pos < rest.size()) {
         size_t tab = rest.find('\t', pos);
         std::string kv = rest.substr(pos, tab == std::string::npos
                                              ? std::string::npos
                                              : tab - pos);
         size_t eq = kv.find('=');
         out[kv.substr(0, eq)] =
            eq == std::string::npos ? "" : kv.substr(eq + 1);
         pos = tab == std::string::npos ? rest.size() : tab + 1;
      }
      return out;
   }

   /* The same, written by the peer under its mount at element. */
   Values RunThere(VmdbTestPeer &peer, const std::string &element,
                   const Query &q) {
      EXPECT_EQ("ok 0", peer.Ask("begin"));
      EXPECT_EQ("ok 0", peer.Ask("set " + element + "op query"));
      std::string in = element + "op/query/in/";
      EXPECT_EQ("ok 0", peer.Ask("set " + in + "searchPath " + q.search));
      if (q.filter != NULL) {
         EXPECT_EQ("ok 0", peer.Ask("set " + in + "filter " + q.filter));
      }
      for (size_t i = 0; i < q.tuples.size(); i++) {
         EXPECT_EQ("ok 0", peer.Ask("set " + in + "tuplePath/#" +
                                    std::to_string(i + 1) + " " +
                                    q.tuples[i]));
      }
      std::string commit = peer.Ask("commit");
      if (commit != "ok 0") {
         ADD_FAILURE() << "the peer's commit: " << commit;
         return {};
      }
      EXPECT_TRUE(VmdbTestLoopUntil([&] {
         return peer.Ask("get " + element + "status").size() >
                strlen("value 0 ");
      }));
      return PeerUnder(peer, element);
   }

   static std::string Find(const Values &v, const std::string &key) {
      auto it = v.find(key);
      return it != v.end() ? it->second : "<none>";
   }

   /* The outputs of a result: what lies below op/query/out/. */
   static Values Outputs(const Values &all) {
      Values out;
      const std::string prefix = "op/query/out/";
      for (const auto &kv : all) {
         if (kv.first.rfind(prefix, 0) == 0) {
            out[kv.first.substr(prefix.size())] = kv.second;
         }
      }
      return out;
   }

   void Exchange();

   VmdbCmdMod *mod_ = NULL;
};

/* Runs each query here and from the peer, which mounts our VM tree
 * and /db/info/ (at /rmtDb/#1/info/, as a client of ours does). */
void
CmdQuery::Exchange()
{
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   ASSERT_EQ("ok 0", peer.Ask("mount /vm/ /vm/"));
   ASSERT_EQ("ok 0", peer.Ask("mount /db/info/ /rmtDb/#1/info/"));

   const struct {
      Query q;
      const char *status;
      const char *errCode;   /* NULL: none */
      Values out;            /* below op/query/out/ */
   } cases[] = {
      {{"/vm/#", NULL, {}},
       "done",
       NULL,
       {{"match/#1/path/", "/vm/#1/"},
        {"match/#2/path/", "/vm/#2/"},
        {"match/#3/path/", "/vm/#3/"}}},
      {{"/vm/#", "$vmx/cfgState/val/name = \"db one\" or $mem < 300",
        {"vmx/cfgState/val/name", "mem"}},
       "done",
       NULL,
       {{"match/#1/path/", "/vm/#1/"},
        {"match/#1/tupleValue/#1/", "Web"},
        {"match/#1/tupleValue/#2/", "256"},
        {"match/#2/path/", "/vm/#2/"},
        {"match/#2/tupleValue/#1/", "db one"},
        {"match/#2/tupleValue/#2/", "1024"}}},
      /* An unterminated literal: the syntax error, nothing matched. */
      {{"/vm/#", "$mem = \"open", {"mem"}}, "error", "-1", {}},
   };
   int n = 0;
   for (const auto &c : cases) {
      std::string name = "##" + std::to_string(++n) + "/";
      SCOPED_TRACE(name);
      Values here = RunHere("/db/info/cmd/" + name, c.q);
      EXPECT_EQ(c.status, Find(here, "status/"));
      EXPECT_EQ(c.errCode != NULL ? c.errCode : "<none>",
                Find(here, "status/error/errCode/"));
      EXPECT_EQ(c.out, Outputs(here));

      Values there = RunThere(peer, "/rmtDb/#1/info/cmd/" + name, c.q);
      EXPECT_EQ(here, there);
   }

   /* A change the peer makes through its VM mount is what the next
    * query sees, on both sides. */
   ASSERT_EQ("ok 0", peer.Ask("set /vm/#3/mem 128"));
   const Query q = {"/vm/#", "$mem < 300", {}};
   Values here = RunHere("/db/info/cmd/##9/", q);
   EXPECT_EQ((Values{{"match/#1/path/", "/vm/#1/"},
                     {"match/#2/path/", "/vm/#3/"}}),
             Outputs(here));
   EXPECT_EQ(here, RunThere(peer, "/rmtDb/#1/info/cmd/##9/", q));

   /* The peer keeps its elements with their results; this database
    * dropped them without telling it. */
   EXPECT_EQ(Under("/db/info/cmd/##1/"),
             PeerUnder(peer, "/rmtDb/#1/info/cmd/##1/"));
   for (const auto &kv : Under("/db/info/cmd/")) {
      EXPECT_EQ(std::string::npos, kv.first.find('_')) << kv.first;
   }
}

TEST_F(CmdQuery, PeerGetsTheSameResultAsALocalCommand)
{
   /* Peers may write the command array, as a database serving their
    * commands must let them. */
   ASSERT_EQ(0, VmdbDb_SetSchemaFlags(db_, "/db/info/cmd/", 7));
   Exchange();
}

/* As declared, /db/info/ only lets a peer read: a database that serves
 * commands must open the command array itself (above). */
TEST_F(CmdQuery, DeclaredFlagsRefuseAPeersCommand)
{
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   ASSERT_EQ("ok 0", peer.Ask("mount /db/info/ /rmtDb/#1/info/"));
   VmdbLogMark mark;
   EXPECT_EQ("ok -37", peer.Ask("set /rmtDb/#1/info/cmd/##1/op query"));
   EXPECT_TRUE(mark.Has("Attempt to violate field protection bit: "
                        "/db/info/cmd/##"))
      << mark.Text();
   EXPECT_TRUE(Under("/db/info/cmd/").empty());
}

} // namespace
