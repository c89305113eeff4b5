/* vmhsSchemaCnx_test.cpp --
 *    The host's records against a peer database in another process: the
 *    peer mounts this database's host element, reads the settings and
 *    the virtual-network state but changes them only through requests,
 *    fills utility commands but not their status, and never reads a key
 *    or a secret input.
 */
#include "vmdbSchemaPeer.h"

#include "ketlanstateSchema.h"
#include "vmhsSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

// Puts a smaller host tree in a publishing database, lets a peer process mount it, and checks from
// both ends what may cross. DeclareHost builds the tree from the host routines; Mounted declares
// it, seeds two values and connects the peer, so it has to run first. PeerCommit sends several
// sets as one change below the peer's mount, and Here gives the local name of the same relative
// path. The test goes from the peer's reads and commits to the values left on this side, then to
// values written here that the peer may or may not see.
void
DeclareHost(VmdbDeclSchemaState *st)
{
   static const VmdbDeclStep steps[] = {
      NODE("host2"),
      DOWN,
         NODE("#"),
         DOWN,
            NODE("settingsState"),
            DOWN,
               NODE("val"),
               DOWN,
                  CALL(VmhsSchema_DeclareHostSettings),
               UP,
               CALL(VmdbSchema_DeclareStateReq),
            UP,
            NODE("util"),
            DOWN,
               NODE("disk"),
               DOWN,
                  CALL(VmhsSchema_DeclareUtilDisk),
               UP,
               NODE("vm"),
               DOWN,
                  CALL(VmhsSchema_DeclareUtilVM),
               UP,
            UP,
            NODE("setup"),
            DOWN,
               CALL(VmhsSchema_DeclareSetup),
            UP,
            CALL(KetlanStateSchema_Declare),
         UP,
      UP,
   };
   RUN_STEPS(st, steps);
}

class HostCnx : public VmdbCnxPeerTest {
protected:
   // Both values are written after the declaration and before the peer connects, so the peer's
   // first reads have 55 and 1 to find. The mount comes last because it needs the open connection.
   // The return type is void because the ASSERT macros require it.
   void Mounted(VmdbTestPeer &peer) {
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db_, "/", 1);
      DeclareHost(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/host2/#1/settingsState/val/minVmMemPct",
                            "55"));
      ASSERT_EQ(0, Vmdb_Set(ctx_, "/host2/#1/ketlanState/val/ketlan/#1/vnet",
                            "1"));
      Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
      ASSERT_EQ("ok 0", peer.Ask("mount /host2/#1/ /vm/#2/"));
   }
   /* Our path of rel below the peer's mount. A command element the peer
    * adds is renamed here for its connection: ##N becomes ##<id>_N. */
   std::string Here(const std::string &rel) {
      // With id 5, util/disk/cmd/##1/op becomes /host2/#1/util/disk/cmd/##5_1/op: the id and an
      // underscore go in right after the two hash signs. A path without /##, such as
      // settingsState/val/minVmMemPct, just gets the prefix.
      std::string out = "/host2/#1/" + rel;
      size_t at = out.find("/##");
      if (at == std::string::npos) {
         return out;
      }
      // The id is read from a command element already below util, so the peer must have added one
      // before the first call with a ## path. In the test the accepted getDiskInfo commit does
      // that, ahead of the first refused command row; keep that order.
      if (cnxId_.empty()) {
         std::vector<std::string> keys;
         // The callback captures nothing so that it can pass as a plain function pointer; keys
         // reaches it through the data argument.
         VmdbDb_WalkSubtree(
            db_, "/host2/#1/util/", FALSE,
            [](void *d, const char *, const char *key, void *) {
               static_cast<std::vector<std::string> *>(d)->push_back(key);
               return 0;
            },
            &keys);
         for (const std::string &k : keys) {
            // In cmd/##5_1/ h is the slash before the hash signs and u the underscore, so the text
            // between is 5. Where a key has no /##, h is npos, the search for u finds nothing
            // either, and the key is skipped. The first match is enough, since the test has one
            // peer.
            size_t h = k.find("/##");
            size_t u = k.find('_', h);
            if (h != std::string::npos && u != std::string::npos) {
               cnxId_ = k.substr(h + 3, u - h - 3);
               break;
            }
         }
      }
      return out.insert(at + 3, cnxId_ + "_");
   }
   // Empty until Here first needs it, then kept for the rest of the test.
   std::string cnxId_;
   std::string PeerCommit(VmdbTestPeer &peer,
                          const VmdbSchemaPeerSets &sets) {
      return VmdbSchemaPeerCommit(peer, "/vm/#2/", sets);
   }
};

TEST_F(HostCnx, PeerReadsStatesAndFillsCommandsOnlyWhereFlagsAllow)
{
   VmdbTestPeer peer;
   Mounted(peer);
   // Covers the whole test and is searched for secrets at the end; the loop below has a mark of
   // its own for each commit.
   VmdbLogMark whole;

   // An answer is the word value, a code and the text. The code is 0 when there is a value to
   // show.
   EXPECT_EQ("value 0 55", peer.Ask("get /vm/#2/settingsState/val/minVmMemPct"));
   EXPECT_EQ("value 0 1",
             peer.Ask("get /vm/#2/ketlanState/val/ketlan/#1/vnet"));

   const std::string disk = "util/disk/cmd/##1/";
   const std::string vm = "util/vm/cmd/##1/";
   // Rows run in order on the same two databases, and the sets of one row go in one commit. An op
   // stands before the inputs below it because they cannot be reached until it is chosen. Each new
   // operation takes a new element number, so no row has to change the op of an earlier one.
   const struct {
      VmdbSchemaPeerSets sets;
      const char *answer;
      const char *refused; /* relative path the warning names, or NULL */
   } cases[] = {
      {{{"settingsState/val/minVmMemPct", "60"}}, "ok -37",
       "settingsState/val/minVmMemPct/"},
      {{{"ketlanState/val/ketlan/#1/nat/UDPTimeOut", "60"}}, "ok -37",
       "ketlanState/val/ketlan/#1/nat/UDPTimeOut/"},
      {{{"setup/sslSettings/authd/enabled", "0"}}, "ok -37",
       "setup/sslSettings/authd/enabled/"},
      /* Changes go through requests. */
      {{{"settingsState/req/#1/val/minVmMemPct", "60"},
        {"settingsState/req/#1/cancel", "0"}},
       "ok 0", NULL},
      {{{"ketlanState/req/#1/val/ketlan/#1/nat/UDPTimeOut", "60"},
        {"ketlanState/val/nic/#1/connectState/req/#1/val", "connected"}},
       "ok 0", NULL},
      {{{"setup/sslSettings/cmd/##1/op", "setSSLEnabled"},
        {"setup/sslSettings/cmd/##1/op/setSSLEnabled/in/enabled", "0"}},
       "ok 0", NULL},
      /* A command: its inputs and cancel, never its status. */
      {{{disk + "op", "getDiskInfo"},
        {disk + "op/getDiskInfo/in/file", "a.hvdk"},
        {disk + "cancel", "1"}},
       "ok 0", NULL},
      {{{disk + "status", "done"}}, "ok -37",
       "util/disk/cmd/##1/status/"},
      {{{disk + "allowCancel", "1"}}, "ok -37",
       "util/disk/cmd/##1/allowCancel/"},
      {{{disk + "status", "error"}, {disk + "status/error/errCode", "5"}},
       "ok -37", "util/disk/cmd/##1/status/"},
      {{{"util/disk/cmd/##2/op", "createDisk"},
        {"util/disk/cmd/##2/op/createDisk/out/key", "k"}},
       "ok -37", "util/disk/cmd/##2/op/createDisk/out/key/"},
      {{{"util/disk/cmd/##3/op", "createDisk"},
        {"util/disk/cmd/##3/op/createDisk/in/file", "new.hvdk"}},
       "ok 0", NULL},
      /* Secret inputs may be set. */
      {{{vm + "op", "createVMCfg"},
        {vm + "op/createVMCfg/in/account", "user"},
        {vm + "op/createVMCfg/in/account/user/name", "ann"},
        {vm + "op/createVMCfg/in/account/user/pass", "pw-cfg"}},
       "ok 0", NULL},
      {{{"util/vm/cmd/##2/op", "deployVM"},
        {"util/vm/cmd/##2/op/deployVM/in/nfcParams/clientSecret", "cs-1"},
        {"util/vm/cmd/##2/op/deployVM/in/nfcParams/serverSecret", "ss-1"}},
       "ok 0", NULL},
      {{{"util/vm/cmd/##3/op", "createVM"},
        {"util/vm/cmd/##3/op/createVM/in/password", "pw-vm"}},
       "ok 0", NULL},
   };
   for (const auto &c : cases) {
      // Names the row by its last path, so a row needs at least one set.
      SCOPED_TRACE(c.sets.back().first);
      VmdbLogMark mark;
      EXPECT_EQ(c.answer, PeerCommit(peer, c.sets));
      if (c.refused != NULL) {
         // The warning is logged on this side, so it names the local path, with the connection's
         // id in a command element.
         EXPECT_TRUE(mark.Has(std::string("Attempt to violate field "
                                          "protection bit: ") +
                              Here(c.refused) + "\n"))
            << mark.Text();
      }
   }
   // The refused sets changed nothing: 55 is still the seed and 30 the default, while the accepted
   // 60s stand in the requests beside them.
   EXPECT_EQ("55", Get("/host2/#1/settingsState/val/minVmMemPct"));
   EXPECT_EQ("60", Get("/host2/#1/settingsState/req/#1/val/minVmMemPct"));
   EXPECT_EQ("30", Get("/host2/#1/ketlanState/val/ketlan/#1/nat/UDPTimeOut"));
   EXPECT_EQ("60",
             Get("/host2/#1/ketlanState/req/#1/val/ketlan/#1/nat/UDPTimeOut"));
   EXPECT_EQ("1", Get("/host2/#1/setup/sslSettings/authd/enabled"));
   EXPECT_EQ("a.hvdk", Get(Here(disk + "op/getDiskInfo/in/file")));
   EXPECT_EQ("1", Get(Here(disk + "cancel")));
   // Still unset after the two refused commits that tried done and error.
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, Here(disk + "status").c_str()));
   EXPECT_EQ("pw-cfg",
             Get(Here(vm + "op/createVMCfg/in/account/user/pass")));
   EXPECT_EQ("ss-1", Get(Here("util/vm/cmd/##2/op/deployVM/in/"
                              "nfcParams/serverSecret")));
   EXPECT_EQ("pw-vm", Get(Here("util/vm/cmd/##3/op/createVM/in/password")));

   /* The handler's side writes the peer's elements: the status and the
    * outputs reach the peer, the key does not, nor secrets written here. */
   const std::pair<std::string, std::string> local[] = {
      {"util/disk/cmd/##3/op/createDisk/out/key", "k3y-text"},
      {"util/vm/cmd/##1/op/createVMCfg/in/account/user/name", "bob"},
      {"util/vm/cmd/##1/op/createVMCfg/in/account/user/pass", "pw-local"},
      {"util/vm/cmd/##2/op/deployVM/in/nfcParams/clientSecret", "cs-local"},
      {"util/vm/cmd/##2/op/deployVM/in/nfcParams/serverSecret", "ss-local"},
      {"util/vm/cmd/##2/op/deployVM/out/nfcParams/portnum", "902"},
      {"util/vm/cmd/##3/op/createVM/in/password", "pw-local2"},
      {"util/disk/cmd/##3/status", "done"},
   };
   // Everything goes in one transaction. Once the peer reads done, the other values have had the
   // same chance to arrive, so one that is missing was held back and is not merely late.
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   for (const auto &l : local) {
      ASSERT_EQ(0, Vmdb_Set(ctx_, Here(l.first).c_str(), l.second.c_str()))
         << l.first;
   }
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#2/util/disk/cmd/##3/status") == "value 0 done";
   }));
   for (const auto &l : local) {
      std::string answer = peer.Ask("get /vm/#2/" + l.first);
      // The secrets written here have local in their text, unlike those the peer set: pw-local
      // against pw-cfg. The account name and the port number are not hidden and must arrive as bob
      // and 902.
      bool hidden = l.second.find("local") != std::string::npos ||
                    l.second == "k3y-text";
      if (hidden) {
         // Looks just for the new text, because the peer may still answer with the secret it set
         // itself.
         EXPECT_EQ(std::string::npos, answer.find(l.second)) << l.first;
      } else {
         EXPECT_EQ("value 0 " + l.second, answer) << l.first;
      }
   }
   // The peer did not set this key, so here the whole answer is known: code 1 and no text.
   EXPECT_EQ("value 1 ",
             peer.Ask("get /vm/#2/util/disk/cmd/##3/op/createDisk/out/key"));
   /* No log line shows a secret. */
   for (const char *secret : {"k3y-text", "pw-local", "cs-local", "ss-local",
                              "pw-cfg", "cs-1", "ss-1", "pw-vm"}) {
      // The search finds parts of a line, so pw-local covers pw-local2 too.
      EXPECT_FALSE(whole.Has(secret)) << secret;
   }
}

} // namespace
