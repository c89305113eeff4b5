/* vmTeamPower_test.cpp --
 *    A team member seen from its VM model, with a team inventory holding
 *    its team (two members on one LAN segment) over the API hosted in
 *    the test process and halvex-vmx running the members: the member's
 *    power-on sends the team's LAN settings after its command (message
 *    30 in the stand-in's log, which reaches it although the API's
 *    channel comes only later) and ends done also when the VM process
 *    answers them with an error; its NICs keep the
 *    team's segment and leave the others.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "anvaraTeam.h"
#include "connect.h"
#include "connectUnix.h"
#include "cuiTeamTestUtil.h"
#include "cui/team.h"
#include "cui/teamMgr.h"

namespace {

typedef std::vector<std::string> Texts;

const char kForeignPvn[] = "52 0b 01 02 03 04 05 06-07 08 09 0a 0b 0c 0d 0e";

class VmTeamPowerTest : public CuiTeamTest {
protected:
   void SetUp() override {
      CuiTeamTest::SetUp();
      AnvaraTestUseStandIn(run_.path(), HALVEX_VMX_PROGRAM);
      Cnx_SetAuthdPath(AUTHD_STANDIN);
      teams_.reset(new cui::TeamMgr(dlgs_));
      cui::SetTeamMgr(teams_.get());
   }
   void TearDown() override {
      unsetenv("HALVEX_STANDIN_CHANNEL");
      /* The members stop through the host services, as they started. */
      for (cui::VM *vm : team_ != nullptr ? team_->GetVMs() : std::vector<cui::VM *>()) {
         if (vm->GetPowerState() == cui::VM::POWERED_ON) {
            vm_ = vm->GetPath();
            EXPECT_EQ("done", Outcome(Cmd("powerOff", {})));
            EXPECT_TRUE(LoopUntil([&] { return vm->GetPowerState() != cui::VM::POWERED_ON; }));
         }
      }
      cui::SetTeamMgr(nullptr);
      delete team_;
      team_ = nullptr;
      teams_.reset();
      for (const char *v : {"HALVEX_STANDIN_RENDEZVOUS", "HALVEX_VMX_FULLPATH"}) {
         unsetenv(v);
      }
      CuiTeamTest::TearDown();
      CnxUnix_SetRendezvousDir(nullptr);
   }

   /* The team "lab" of a and b on one LAN segment, open in the
    * inventory. Each member has a NIC bridged, one on the segment and
    * one on a network of no team. */
   void MakeTeam() {
      for (const char *n : {"a", "b"}) {
         cfgs_.push_back(WriteVm(n));
      }
      const std::string path = dir_ + "/t.hvtm";
      AnvaraHandle team = 0;
      ASSERT_EQ(0u, AnvaraVMTeam_Create(apiHost_, path.c_str(), &team));
      AnvaraHandle copy = 0;
      ASSERT_EQ(0u, AnvaraHandle_BeginEdit(team, 0, &copy));
      for (const std::string &cfg : cfgs_) {
         ASSERT_EQ(0u, AnvaraVMTeam_AddVM(copy, OpenApiVm(cfg)));
      }
      AnvaraHandle segment = 0;
      ASSERT_EQ(0u, AnvaraVMTeam_AddNetwork(copy, &segment));
      pvn_ = AnvaraTestStr(segment, ANVARA_PROP_LAN_ID);
      AnvaraHandle_Release(segment);
      AnvaraHandle cb = AnvaraTestNewCallback();
      ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
      ASSERT_TRUE(AnvaraTestAwaitCallback(cb));
      AnvaraHandle_Release(cb);
      AnvaraHandle_Release(copy);
      AnvaraHandle_Release(team);
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
      ASSERT_FALSE(pvn_.empty());
      for (const std::string &cfg : cfgs_) {
         AnvaraTestWrite(cfg, AnvaraTestRead(cfg) +
                                 "ethernet0.present = \"TRUE\"\n"
                                 "ethernet0.connectionType = \"bridged\"\n"
                                 "ethernet1.present = \"TRUE\"\n"
                                 "ethernet1.connectionType = \"pvn\"\n"
                                 "ethernet1.pvnID = \"" + pvn_ + "\"\n"
                                 "ethernet2.present = \"TRUE\"\n"
                                 "ethernet2.connectionType = \"pvn\"\n"
                                 "ethernet2.pvnID = \"" + kForeignPvn + "\"\n");
      }
      teams_->OpenTeam(path, cui::AbortSlot(), [this](cui::Team *t, bool) { team_ = t; }, false);
      ASSERT_TRUE(LoopUntil([&] { return team_ != nullptr; }));
      ASSERT_EQ(2u, team_->GetVMs().size());
   }
   cui::VM *Member(size_t i) { return team_->GetVMs()[i]; }
   /* How the member's NIC key is attached now. */
   std::string HostIf(cui::VM *vm, const std::string &key) {
      const std::string val = vm->GetPath() + "vmx/cfgState/val/";
      for (const std::string &nic : vm->ListDevices(8)) {
         const std::string elem = nic.substr(0, nic.find("class/"));
         if (Read(val + elem + "key") == key) {
            return Read(val + nic + "hostif");
         }
      }
      return "none";
   }
   Texts PowerOn(cui::VM *vm) {
      TeamEnds e;
      vm->PowerOp(cui::VM::OP_POWER_ON, 1, e.Abort(), e.Done());
      EXPECT_TRUE(LoopUntil([&] { return !e.seen.empty(); }));
      EXPECT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
      return e.seen;
   }
   /* The LAN settings messages (request 30 with flags 1) member i's VM
    * process has had, whatever it answered. */
   size_t Messages(size_t i) {
      const std::string log = VmdbReadFile(dir_ + "/" + std::string(1, (char)('a' + i)) +
                                           "/halvex.log");
      const std::string mark = "standin: channel request ";
      size_t n = 0;
      for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
         /* The opcode's and the request flags' words, as hex. */
         n += log.compare(at + mark.size() + 2 * 15, 16, "1e00000001000000") == 0;
      }
      return n;
   }

   VmdbTempDir run_;
   std::unique_ptr<cui::TeamMgr> teams_;
   cui::Team *team_ = nullptr;
   Texts cfgs_;
   std::string pvn_;
};


TEST_F(VmTeamPowerTest, AStartedMemberEndsDoneAfterItsTeamsStep)
{
   MakeTeam();
   ASSERT_TRUE(Member(0)->IsInVMTeam());
   EXPECT_EQ(Texts{"done"}, PowerOn(Member(0)));
   /* The settings reach the VM process, which the API connects to only
    * after the start is done. */
   EXPECT_TRUE(LoopUntil([&] { return Messages(0) == 1; }));

   /* Whatever the VM process answers the settings with. */
   setenv("HALVEX_STANDIN_CHANNEL", "error:1", 1);
   EXPECT_EQ(Texts{"done"}, PowerOn(Member(1)));
   EXPECT_TRUE(LoopUntil([&] { return Messages(1) == 1; }));
   EXPECT_EQ(1u, Messages(0));
   EXPECT_TRUE(dlgs_->made.empty());
}


TEST_F(VmTeamPowerTest, NicsKeepTheTeamsSegmentUnlessAListSaysOtherwise)
{
   MakeTeam();
   cui::VM *a = Member(0);
   ASSERT_EQ("pvn", HostIf(a, "ethernet1"));
   std::vector<std::string> allowed;
   TeamEnds e;
   a->DetachForeignPvnNics(allowed, e.Abort(), e.Done());
   ASSERT_TRUE(LoopUntil([&] { return !e.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, e.seen);
   EXPECT_EQ(Texts{pvn_}, allowed);
   EXPECT_TRUE(LoopUntil([&] { return HostIf(a, "ethernet2") == "bridged"; }));
   EXPECT_EQ("pvn", HostIf(a, "ethernet1"));
   EXPECT_EQ("bridged", HostIf(a, "ethernet0"));

   /* A list of its own: the team is not asked. */
   cui::VM *b = Member(1);
   std::vector<std::string> own = {kForeignPvn};
   TeamEnds f;
   b->DetachForeignPvnNics(own, f.Abort(), f.Done());
   ASSERT_TRUE(LoopUntil([&] { return !f.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, f.seen);
   EXPECT_EQ(Texts{kForeignPvn}, own);
   EXPECT_TRUE(LoopUntil([&] { return HostIf(b, "ethernet1") == "bridged"; }));
   EXPECT_EQ("pvn", HostIf(b, "ethernet2"));
}

} // namespace
