/* vmSchemaCnx_test.cpp --
 *    The configuration record's protection against a peer database in
 *    another process: the peer mounts this database's record (current
 *    configuration at 1, a command input at 7) and tries to change and
 *    read it; this process's own contexts may change everything.
 */
#include "vmdbSchemaPeer.h"

#include "vmSchema.h"
#include "vmdbSchema.h"
#include "vmdbSchemaSteps.h"

namespace {

/* /vm/#/cfg/ as vmx/cfgState/val/ has it, /vm/#/in/ as a command's
 * input has it, /vm/#/mk/ the inputs of VM creation. */
void
DeclareRecords(VmdbDeclSchemaState *st)
{
   static const VmdbDeclStep steps[] = {
      NODE("#"),
      DOWN,
         LEVEL_FLAGS(VMDB_PROT_READ),
         NODE("cfg"),
         DOWN,
            CALL(VmSchema_DeclareCfgState),
         UP,
         LEVEL_FLAGS(7),
         NODE("in"),
         DOWN,
            CALL(VmSchema_DeclareCfgState),
         UP,
         NODE("mk"),
         DOWN,
            CALL(VmdbSchema_DeclareCreateVmIn),
         UP,
      UP,
   };
   RUN_STEPS(st, steps);
}

class RecordCnx : public VmdbCnxPeerTest {
protected:
   void Mounted(VmdbTestPeer &peer) {
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db_, "/vm/", 7);
      DeclareRecords(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      for (const char *side : {"cfg/", "in/"}) {
         std::string p = std::string("/vm/#1/") + side;
         ASSERT_EQ(0, Vmdb_Set(ctx_, (p + "name").c_str(), "Work"));
         ASSERT_EQ(0, Vmdb_Set(ctx_, (p + "ancillaryFilesKey").c_str(),
                               "k3y-text"));
      }
      Open(peer, VMDB_CNX_PUBLISHER, {"--sub"});
      ASSERT_EQ("ok 0", peer.Ask("mount /vm/#1/ /vm/#2/"));
   }
   std::string PeerCommit(VmdbTestPeer &peer,
                          const VmdbSchemaPeerSets &sets) {
      return VmdbSchemaPeerCommit(peer, "/vm/#2/", sets);
   }
};

TEST_F(RecordCnx, PeerChangesOnlyWhatTheFlagsAllow)
{
   VmdbTestPeer peer;
   Mounted(peer);

   const struct {
      VmdbSchemaPeerSets sets;
      const char *answer;
      const char *refused;     /* path named by the warning, or NULL */
   } cases[] = {
      {{{"cfg/name", "Other"}}, "ok -37", "/vm/#1/cfg/name/"},
      /* One refused set refuses the whole transaction. */
      {{{"cfg/inVMTeam", "1"}, {"cfg/opt/powerOnAtStartup", "1"}}, "ok -37",
       "/vm/#1/cfg/opt/powerOnAtStartup/"},
      {{{"cfg/inVMTeam", "1"},
        {"cfg/extendedConfigFile", "team.hvxf"},
        {"cfg/guestIsolation/dndDisable", "1"},
        {"cfg/guestIsolation/hvfsDisable", "1"},
        {"cfg/guestIsolation/nqSetDisable", "1"}},
       "ok 0", NULL},
      {{{"cfg/dev/#_scsi0:0/class", "scsiDev"}}, "ok -37",
       "/vm/#1/cfg/dev/#_scsi0:0/class/"},
      {{{"in/name", "New"}, {"in/opt/powerOnAtStartup", "1"},
        {"in/dev/#_scsi0:0/class", "scsiDev"},
        {"in/dev/#_scsi0:0/class/scsiDev/subclass", "disk"},
        {"in/dev/#_scsi0:0/class/scsiDev/subclass/disk/file", "a.hvd"}},
       "ok 0", NULL},
      {{{"in/ancillaryFilesKey", "other"}}, "ok -37",
       "/vm/#1/in/ancillaryFilesKey/"},
      {{{"in/dev/#_scsi0:0/class/scsiDev/subclass/disk/key", "other"}},
       "ok -37", "/vm/#1/in/dev/#_scsi0:0/class/scsiDev/subclass/disk/key/"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.sets[0].first);
      VmdbLogMark mark;
      EXPECT_EQ(c.answer, PeerCommit(peer, c.sets));
      if (c.refused != NULL) {
         EXPECT_TRUE(mark.Has(std::string("Attempt to violate field "
                                          "protection bit: ") +
                              c.refused + "\n"))
            << mark.Text();
      }
   }
   /* Here: only the accepted transactions. */
   EXPECT_EQ("Work", Get("/vm/#1/cfg/name"));
   EXPECT_EQ("0", Get("/vm/#1/cfg/opt/powerOnAtStartup"));
   EXPECT_EQ("1", Get("/vm/#1/cfg/inVMTeam"));
   EXPECT_EQ("team.hvxf", Get("/vm/#1/cfg/extendedConfigFile"));
   EXPECT_EQ("1", Get("/vm/#1/cfg/guestIsolation/nqSetDisable"));
   EXPECT_EQ("New", Get("/vm/#1/in/name"));
   EXPECT_EQ("a.hvd",
             Get("/vm/#1/in/dev/#_scsi0:0/class/scsiDev/subclass/disk/file"));
   EXPECT_EQ("k3y-text", Get("/vm/#1/in/ancillaryFilesKey"));
   EXPECT_EQ("", Get("/vm/#1/in/dev/#_scsi0:0/class/scsiDev/subclass/disk/key"));

   /* The peer reads the record but never a key. */
   EXPECT_EQ("value 0 Work", peer.Ask("get /vm/#2/cfg/name"));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/cfg/ancillaryFilesKey"));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/in/ancillaryFilesKey"));

   /* A password input: the peer sets and unsets it, it arrives here,
    * and nothing of it goes back. */
   EXPECT_EQ("ok 0", PeerCommit(peer, {{"mk/password", "pw1"},
                                       {"mk/file", "/vms/a.hvx"}}));
   EXPECT_EQ("pw1", Get("/vm/#1/mk/password"));
   EXPECT_EQ("ok 0", peer.Ask("unset /vm/#2/mk/password"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, "/vm/#1/mk/password"));
   EXPECT_EQ("ok 0", peer.Ask("set /vm/#2/mk/password pw2"));
   EXPECT_EQ("pw2", Get("/vm/#1/mk/password"));
   ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/mk/password", "changed-here"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#1/mk/file", "/vms/b.hvx"));
   ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#2/mk/file") == "value 0 /vms/b.hvx";
   }));
   EXPECT_EQ("value 0 pw2", peer.Ask("get /vm/#2/mk/password"));
   /* Its view of the node is old now; the refusal shows no password. */
   VmdbLogMark stale;
   EXPECT_EQ("ok -20", peer.Ask("set /vm/#2/mk/password pw3"));
   EXPECT_EQ("changed-here", Get("/vm/#1/mk/password"));
   EXPECT_TRUE(stale.Has("Stale data for path: /vm/#1/mk/password/ "
                         "(current value '<hidden>' -> new value "
                         "'<hidden>')"))
      << stale.Text();

   /* This process's own context sets any of them. */
   const char *local[] = {
      "/vm/#1/cfg/name", "/vm/#1/cfg/ancillaryFilesKey",
      "/vm/#1/cfg/opt/powerOnAtStartup", "/vm/#1/in/ancillaryFilesKey",
      "/vm/#1/in/dev/#_scsi0:0/class/scsiDev/subclass/disk/key",
   };
   for (const char *p : local) {
      const char *v = strstr(p, "powerOn") != NULL ? "1" : "local";
      EXPECT_EQ(0, Vmdb_Set(ctx_, p, v)) << p;
      EXPECT_EQ(v, Get(p)) << p;
   }
   /* A change the peer may read reaches it; a key does not. */
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return peer.Ask("get /vm/#2/cfg/opt/powerOnAtStartup") == "value 0 1";
   }));
   EXPECT_EQ("value 1 ", peer.Ask("get /vm/#2/cfg/ancillaryFilesKey"));
}

} // namespace
