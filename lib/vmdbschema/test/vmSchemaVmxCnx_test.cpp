/* vmSchemaVmxCnx_test.cpp --
 *    The protection of the VM process, console, LED and guest subtrees
 *    against a peer database in another process: the peer mounts this
 *    database's VM element and sets one node at a time.
 */
#include "vmdbCnxPeerUtil.h"
#include "vmSchemaVmElement.h"

#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

class VmxCnx : public VmdbCnxPeerTest {};

TEST_F(VmxCnx, PeerSetsOnlyTheOpenNodes)
{
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db_, "/vm/", VMDB_PROT_READ);
   VmSchemaTestDeclareElement(&st);
   ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/vmx/type", "unknown"));
   VmdbTestPeer peer;
   Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
   ASSERT_EQ("ok 0", peer.Ask("mount /vm/#1/ /vm/#2/"));

   const struct {
      const char *path;
      const char *value;
      int answer;
   } cases[] = {
      {"vmx/execState/val", "poweredOn", VMDB_E_ACCESS},
      {"vmx/execState/req/#1/val", "poweredOn", 0},
      {"vmx/execState/req/#1/param/softOption", "soft", 0},
      {"vmx/execState/req/#1/status", "done", 0},
      {"vmx/cfgVersion", "8", VMDB_E_ACCESS},
      {"vmx/localMksOwner", "1a2b.0x5555", 0},
      {"vmx/allowHeadless", "1", 0},
      {"vmx/autodetect/#_ide1:0/hostdev", "/dev/cdrom", 0},
      {"vmx/caps/hasSuspendedDisk", "1", VMDB_E_ACCESS},
      {"vmx/remDev/#1/connectState/val", "connected", VMDB_E_ACCESS},
      {"vmx/remDev/#1/connectState/req/#1/val", "connected", 0},
      {"vmx/upgradeJob/#1/run", "1", 0},
      {"vmx/snapshot/powerOffActionEnabled", "1", 0},
      {"vmx/snapshot/stunned", "1", VMDB_E_ACCESS},
      {"vmx/testOnly/cmd/##1/op", "hotAdd", 0},
      {"vmx/testOnly/cmd/##1/status", "done", VMDB_E_ACCESS},
      {"vmx/testAutomation/cmd/##1/op", "OpenUrl", 0},
      {"vmx/testAutomation/cmd/##1/op/OpenUrl/in/url", "http://a/", 0},
      {"vmx/migrateState/lastStatus/cancel", "1", VMDB_E_ACCESS},
      {"vmx/dnd/hg/mousePos/x", "10", 0},
      {"vmx/dnd/hg/feedback", "copy", VMDB_E_ACCESS},
      {"mks/present", "1", VMDB_E_ACCESS},
      {"mks/view/val", "4194307", 0},
      {"mks/view/auth/#1/data", "c2VjcmV0", 0},
      {"mks/windowSize/width", "800", VMDB_E_ACCESS},
      {"mks/grabState/req/#1/val", "grabbed", 0},
      {"mks/releaseEvent", "1", 0},
      {"mks/uiHookedKeys/keylist", "0x1c,0xffff", 0},
      {"mks/uiHookedKeys/pressed", "0x1c,0xffff", VMDB_E_ACCESS},
      {"mks/recordings/#1/status", "recording", 0},
      {"mks/remote/connected", "1", 0},
      {"led/dev/#1/state", "on", VMDB_E_ACCESS},
      {"guest/caps/openUrl", "1", VMDB_E_ACCESS},
      {"guest/resolutionSetJob/#1/in/width", "1024", 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      VmdbLogMark mark;
      EXPECT_EQ("ok " + std::to_string(c.answer),
                peer.Ask(std::string("set /vm/#2/") + c.path + " " + c.value));
      std::string here = std::string("/vm/#1/") + c.path;
      /* A command element the peer adds gets a name of this side's
       * making: the peer reads its set back instead, and the refusal
       * line is matched around the element's name. */
      size_t cmd = here.find("##1/");
      if (c.answer == 0) {
         if (cmd == std::string::npos) {
            EXPECT_EQ(c.value, Get(here));
         }
         EXPECT_EQ(std::string("value 0 ") + c.value,
                   peer.Ask(std::string("get /vm/#2/") + c.path));
      } else if (cmd == std::string::npos) {
         EXPECT_EQ(1, Vmdb_IsUnset(ctx_, here.c_str()));
         EXPECT_TRUE(mark.Has("Attempt to violate field protection bit: " +
                              here + "/\n"))
            << mark.Text();
      } else {
         EXPECT_TRUE(mark.Has("Attempt to violate field protection bit: " +
                              here.substr(0, cmd + 3)))
            << mark.Text();
         EXPECT_TRUE(mark.Has(here.substr(cmd + 3) + "/\n")) << mark.Text();
      }
   }
   /* What this process publishes, the peer reads. */
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/vmx/execState/val", "suspended"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#2/vmx/execState/val") == "value 0 suspended";
   }));
}

} // namespace
