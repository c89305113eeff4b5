/* vmSchemaTreeCnx_test.cpp --
 *    The protection of a VM element's top level and of the access tree
 *    against a peer database in another process: the peer mounts this
 *    database's trees and sets one node at a time.
 */
#include "vmdbCnxPeerUtil.h"

#include "vmSchema.h"
#include "vmdbSchema.h"

namespace {

class VmTreeCnx : public VmdbCnxPeerTest {};

TEST_F(VmTreeCnx, PeerSetsOnlyTheOpenNodesAndNeverReadsTheKeyCache)
{
   // The whole tree is declared at "/" with VMDB_PROT_READ as its level, so a node takes the
   // peer's set only where the declaration itself opens it. The table of cases below tells the two
   // kinds apart.
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db_, "/", VMDB_PROT_READ);
   VmSchema_Declare(&st);
   ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/cfgPath", "/vms/a.hvx"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/status", "busy"));
   // The key cache gets a real value before the peer mounts, so the peer's empty answer further
   // down shows that the value is withheld, not that there was none.
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/keyLocatorCache", "k3y-cache"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/access/vmuser/qobuser", "admin"));
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   ASSERT_EQ("ok 0", peer.Ask("mount /vm/#1/ /vm/#2/"));
   ASSERT_EQ("ok 0", peer.Ask("mount /access/ /acc/"));
   // Mounted data may arrive after the mount is answered, so the test polls for one readable value
   // before it asks for the others just once.
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#2/cfgPath") == "value 0 /vms/a.hvx";
   }));
   EXPECT_EQ("value 0 busy", peer.Ask("get /vm/#2/status"));
   EXPECT_EQ("value 0 admin", peer.Ask("get /acc/vmuser/qobuser"));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/keyLocatorCache"));

   // The peer's name for a node is mount + path, this database's name is here + path:
   // "/vm/#2/cfgPath" there is "/vm/#1/cfgPath" here. The first case can succeed only because
   // status already holds busy, the parent of cancel.
   const struct {
      const char *mount, *here, *path, *value;
      int answer;
   } cases[] = {
      {"/vm/#2/", "/vm/#1/", "status/busy/cancel", "1", 0},
      {"/vm/#2/", "/vm/#1/", "status/busy/progress", "50", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "status/busy/allowCancel", "1", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "status", "stopped", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "host", "/host2/#1", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "cfgPath", "/vms/b.hvx", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "vmhsBusy/#1/cmdName", "op", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "cfgStatus", "ok", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "msg/status/#1/text", "t", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "snapshot/tree/#1/displayName", "s",
       VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "snapshot/current", "/vm/#2/snapshot/tree/#1",
       VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "snapshot/mru/maxItems", "8", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "present", "1", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "vmxMounted", "1", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "vmxDisconnectError", "1", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "snapshot/stunned", "1", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "user/username", "u", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "busyOp", "x", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "busyOp/type", "job", VMDB_E_ACCESS},
      {"/vm/#2/", "/vm/#1/", "keyLocatorCache", "stolen", VMDB_E_ACCESS},
      {"/acc/", "/access/", "vmuser/qobuser", "me", VMDB_E_ACCESS},
      {"/acc/", "/access/", "rules/#a/#b/access", "W", VMDB_E_ACCESS},
      {"/acc/", "/access/", "secgroups/#1/group", "g", VMDB_E_ACCESS},
      {"/acc/", "/access/", "vmuser/user/#1/hostRights", "4", VMDB_E_ACCESS},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      // A new mark for each case keeps the warning of an earlier refusal from satisfying this one.
      VmdbLogMark mark;
      EXPECT_EQ("ok " + std::to_string(c.answer),
                peer.Ask(std::string("set ") + c.mount + c.path + " " +
                         c.value));
      std::string here = std::string(c.here) + c.path;
      if (c.answer == 0) {
         EXPECT_EQ(c.value, Get(here));
      } else {
         // The warning names the node by its path in this database and with a closing slash, so a
         // refused set of /vm/#2/cfgPath is looked for as /vm/#1/cfgPath/.
         EXPECT_TRUE(mark.Has("Attempt to violate field protection bit: " +
                              here + "/\n"))
            << mark.Text();
         // A refusal must not leak the stored key through the log either; this matters most for
         // the keyLocatorCache case, whose old value is this very text.
         EXPECT_EQ(std::string::npos, mark.Text().find("k3y-cache"));
      }
   }
   // The refused values "stolen", "me" and "stopped" must have left no trace in the nodes they
   // were aimed at.
   EXPECT_EQ("k3y-cache", Get("/vm/#1/keyLocatorCache"));
   EXPECT_EQ("admin", Get("/access/vmuser/qobuser"));
   EXPECT_EQ("busy", Get("/vm/#1/status"));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/keyLocatorCache"));

   /* Commands are open: a VM command and a session command arrive. */
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#2/cmd/##1/op powerOn"));
   EXPECT_EQ("ok 0", peer.Ask("set /acc/vmuser/cmd/##1/op createSession"));
   EXPECT_EQ("value 0 powerOn", peer.Ask("get /vm/#2/cmd/##1/op"));
   EXPECT_EQ("value 0 createSession",
             peer.Ask("get /acc/vmuser/cmd/##1/op"));
}

} // namespace
