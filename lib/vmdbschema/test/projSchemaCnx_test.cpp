/* projSchemaCnx_test.cpp --
 *    A project element against a peer database in another process: the
 *    peer mounts this database's project, reads its record but changes
 *    it only through requests and the policy caches, fills commands but
 *    not their status, and sets the recovery key's password without
 *    ever reading it back.
 */
#include "vmdbSchemaPeer.h"

#include "projSchema.h"

namespace {

class ProjCnx : public VmdbCnxPeerTest {
protected:
   void Mounted(VmdbTestPeer &peer) {
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db_, "/", 1);
      ProjSchema_Declare(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      const std::pair<const char *, const char *> sets[] = {
         {"projState/val/displayName", "Lab"},
         {"projState/val/activeDirectory/password", "ad-pw"},
         {"projState/val/mvm/#1/policyState/val/uiExpose/snapshots", "http"},
      };
      for (const auto &s : sets) {
         ASSERT_EQ(0, Vmdb_Set(ctx_, ("/proj/#1/" + std::string(s.first))
                                        .c_str(),
                               s.second));
      }
      Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
      ASSERT_EQ("ok 0", peer.Ask("mount /proj/#1/ /vm/#2/"));
   }
   std::string PeerCommit(VmdbTestPeer &peer,
                          const VmdbSchemaPeerSets &sets) {
      return VmdbSchemaPeerCommit(peer, "/vm/#2/", sets);
   }
   /* Our name of the peer's first command element. */
   std::string PeerCmd() {
      std::vector<std::string> keys;
      VmdbDb_WalkSubtree(
         db_, "/proj/#1/cmd/", FALSE,
         [](void *d, const char *, const char *key, void *) {
            static_cast<std::vector<std::string> *>(d)->push_back(key);
            return 0;
         },
         &keys);
      for (const std::string &k : keys) {
         size_t at = k.find("/cmd/##");
         if (at != std::string::npos) {
            return k.substr(0, k.find('/', at + 5) + 1);
         }
      }
      return "<none>";
   }
};

TEST_F(ProjCnx, PeerChangesOnlyRequestsCachesAndCommandInputs)
{
   VmdbTestPeer peer;
   Mounted(peer);
   VmdbLogMark whole;
   EXPECT_EQ("value 0 Lab", peer.Ask("get /vm/#2/projState/val/displayName"));

   const std::string snap = "projState/val/mvm/#1/policyState/val/uiExpose/"
                            "snapshots/http/";
   const std::string rk = "cmd/##1/op/createRecoveryKey/";
   const struct {
      VmdbSchemaPeerSets sets;
      const char *answer;
   } cases[] = {
      {{{"projState/val/displayName", "Mine"}}, "ok -37"},
      {{{"present", "1"}}, "ok -37"},
      {{{snap + "value", "1"}}, "ok -37"},
      {{{snap + "url", "http://x"}}, "ok -37"},
      /* The caches belong to whoever evaluates the policy. */
      {{{snap + "cacheValue", "1"}, {snap + "cacheTime", "42"}}, "ok 0"},
      {{{"projState/req/#1/val/displayName", "Next"},
        {"projState/req/#1/val/mvm/#1/ldapDirty", "1"}},
       "ok 0"},
      {{{"cmd/##1/op", "createRecoveryKey"},
        {rk + "in/keyName", "rk"},
        {rk + "in/keyDir", "/tmp/"},
        {rk + "in/password", "rk-pw"}},
       "ok 0"},
      {{{"cmd/##1/status", "done"}}, "ok -37"},
      {{{rk + "out/publicKey", "/tmp/rk.pub"}}, "ok 0"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.sets.back().first);
      VmdbLogMark mark;
      EXPECT_EQ(c.answer, PeerCommit(peer, c.sets));
      if (std::string(c.answer) == "ok -37") {
         EXPECT_TRUE(mark.Has("Attempt to violate field protection bit: "))
            << mark.Text();
      }
   }
   EXPECT_EQ("Lab", Get("/proj/#1/projState/val/displayName"));
   EXPECT_EQ("1", Get("/proj/#1/" + snap + "cacheValue"));
   EXPECT_EQ("42", Get("/proj/#1/" + snap + "cacheTime"));
   EXPECT_EQ("Next", Get("/proj/#1/projState/req/#1/val/displayName"));
   std::string cmd = PeerCmd();
   EXPECT_EQ("rk-pw", Get(cmd + "op/createRecoveryKey/in/password"));
   EXPECT_EQ("/tmp/", Get(cmd + "op/createRecoveryKey/in/keyDir"));

   /* What this side writes into the peer's command: the output and the
    * status reach the peer, a password does not. */
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   ASSERT_EQ(0, Vmdb_Set(ctx_, (cmd + "op/createRecoveryKey/in/password")
                                  .c_str(),
                         "pw-local"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, (cmd + "op/createRecoveryKey/out/publicKey")
                                  .c_str(),
                         "/tmp/rk2.pub"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, (cmd + "status").c_str(), "done"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#2/cmd/##1/status") == "value 0 done";
   }));
   EXPECT_EQ("value 0 /tmp/rk2.pub",
             peer.Ask("get /vm/#2/" + rk + "out/publicKey"));
   /* The peer keeps what it wrote itself; ours never reaches it. */
   EXPECT_EQ("value 0 rk-pw", peer.Ask("get /vm/#2/" + rk + "in/password"));
   /* The peer reads the directory server's password as the record holds
    * it (protection 1); no log line shows it or the key's password. */
   for (const char *secret : {"rk-pw", "pw-local", "ad-pw"}) {
      EXPECT_FALSE(whole.Has(secret)) << secret;
   }
}

} // namespace
