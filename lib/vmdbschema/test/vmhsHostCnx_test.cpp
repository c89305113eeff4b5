/* vmhsHostCnx_test.cpp --
 *    The host element across a real connection: a peer reads the host id
 *    but may not set it, and issues host commands.
 */
#include "vmdbSchemaPeer.h"

#include "vmhsSchema.h"

namespace {

// Publishes a full host tree to a peer process and checks what the peer may read and set through
// its mount. Declare has to run before Open; the peer then sees /host2/#1/ as /vm/#2/, and its
// commits answer 0, or -37 where the node's protection refuses them.
class HostTree : public VmdbCnxPeerTest {
protected:
   void Declare() {
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db_, "/", 1);
      VmhsSchema_DeclareHost(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   }
};

TEST_F(HostTree, PeerReadsTheIdAndFillsCommands)
{
   Declare();
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/host2/#1/uuid", "host-1"));
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   ASSERT_EQ("ok 0", peer.Ask("mount /host2/#1/ /vm/#2/"));
   // The value reaches the peer through the connection, so the loop runs until it has arrived.
   EXPECT_TRUE(VmdbTestLoopUntil(
      [&] { return peer.Ask("get /vm/#2/uuid") == "value 0 host-1"; }));
   EXPECT_EQ("ok -37", VmdbSchemaPeerCommit(peer, "/vm/#2/", {{"uuid", "other"}}));
   // op goes in the same commit as its inputs, which can be reached only once it names
   // setHostSettings.
   EXPECT_EQ("ok 0",
             VmdbSchemaPeerCommit(peer, "/vm/#2/",
                                  {{"cmd/##1/op", "setHostSettings"},
                                   {"cmd/##1/op/setHostSettings/in/val/minVmMemPct", "75"},
                                   {"cmd/##1/op/setHostSettings/in/val/lockoutEnabled", "1"}}));
   EXPECT_EQ("ok -37", VmdbSchemaPeerCommit(peer, "/vm/#2/", {{"cmd/##1/status", "done"}}));
   EXPECT_EQ("ok -37",
             VmdbSchemaPeerCommit(peer, "/vm/#2/", {{"settingsState/val/minVmMemPct", "75"}}));
}

} // namespace
