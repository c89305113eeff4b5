/* hostDelete_test.cpp --
 *    Deleting a virtual machine and a team through the host model, with
 *    host services and the management API in the test process: the
 *    questions and refusals, the machine closed before its "deleteVM"
 *    command, the team closed before the API deletes it (alone or with
 *    its members), the order of the reports, and the failures.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anvaraTeam.h"
#include "cuiTeamTestUtil.h"
#include "cui/team.h"
#include "cui/teamMgr.h"
#include "diskLib.h"
#include "snapshot.h"
#include "testLog.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

typedef std::vector<std::string> Texts;

class HostDeleteTest : public CuiTeamTest {
protected:
   void SetUp() override {
      CuiTeamTest::SetUp();
      log_ = std::string(getenv("HOME")) + "/test.log";
      StartTestLog(log_);
      teams_.reset(new cui::TeamMgr(dlgs_));
      cui::SetTeamMgr(teams_.get());
      host_->vmDeleted.connect([this](std::string p) { ends_.seen.push_back("vmDeleted " + p); });
      host_->teamDeleted.connect([this](std::string p) {
         ends_.seen.push_back("teamDeleted " + p);
      });
   }
   void TearDown() override {
      while (!teams_->GetTeams().empty()) {
         delete teams_->GetTeams().back();
      }
      cui::SetTeamMgr(nullptr);
      teams_.reset();
      CuiTeamTest::TearDown();
      while (DiskLib_IsInitialized()) {
         DiskLib_Exit();
      }
   }

   std::string LogText() { return VmdbReadFile(log_); }
   bool Logged(const std::string &line) {
      return LogText().find(line) != std::string::npos;
   }
   /* The state the host services publish for a machine, as its VM
    * process would report it. */
   void SetState(cui::VM *vm, const std::string &state, int want) {
      Write(vm->GetPath() + "vmx/execState/val", state);
      ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == want; })) << state;
   }
   bool Open(cui::VM *vm) {
      return std::find(built_.begin(), built_.end(), vm) != built_.end();
   }
   /* A loaded team "lab" at dir_/t.hvtm of the members named. */
   cui::Team *MakeTeam(const Texts &names) {
      for (const std::string &n : names) {
         cfgs_.push_back(WriteVm(n));
      }
      teamPath_ = dir_ + "/t.hvtm";
      WriteTeam(teamPath_, cfgs_);
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
      cui::Team *team = nullptr;
      teams_->OpenTeam(teamPath_, cui::AbortSlot(), [&](cui::Team *t, bool) { team = t; }, false);
      EXPECT_NE(nullptr, team);
      if (team != nullptr) {
         EXPECT_EQ(0u, AnvaraHandle_SetProperties(team->GetHandle(), ANVARA_PROP_TEAM_NAME,
                                                  "lab", 0));
      }
      return team;
   }
   TQuestion *Question() { return dynamic_cast<TQuestion *>(dlgs_->Last()); }
   /* Answers the newest question; the code the view is given. */
   int Choose(int32 choice) {
      TQuestion *q = Question();
      EXPECT_NE(nullptr, q);
      if (q == nullptr) {
         return -1;
      }
      q->choice = choice;
      return dlgs_->Answer(q);
   }
   std::string TeamQuestion() {
      return "Question|Warning! This action is irreversible!\nAre you sure you want to delete "
             "the team \"" + teamPath_ + "\" permanently?||_Delete,Cancel,Delete Team and "
             "_VMs|1|0";
   }
   static bool Exists(const std::string &path) {
      struct stat st;
      return stat(path.c_str(), &st) == 0;
   }

   std::string log_;
   std::unique_ptr<cui::TeamMgr> teams_;
   TeamEnds ends_;
   Texts cfgs_;
   std::string teamPath_;
};


TEST_F(HostDeleteTest, AMachineIsRefusedWhileOnAndAskedAboutOtherwise)
{
   const std::string cfg = WriteVm("a");
   host_->DeleteVM(cfg, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
   EXPECT_EQ(Texts{"abort The virtual machine \"" + cfg + "\" is not open."}, ends_.seen);

   cui::VM *vm = mgr_->OpenVM(cfg, 0, nullptr);
   const std::string on = "abort The virtual machine Box (" + cfg + ") cannot be deleted "
                          "because it is still powered on.";
   SetState(vm, "poweredOn", cui::VM::POWERED_ON);
   ends_.seen.clear();
   host_->DeleteVM(cfg, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
   EXPECT_EQ(Texts{on}, ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());

   /* Suspended: asked like a machine that is off; "No" or no answer
    * cancels. Nobody to ask: nothing happens. */
   SetState(vm, "suspended", cui::VM::SUSPENDED);
   ends_.seen.clear();
   host_->DeleteVM(cfg, nullptr, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
   EXPECT_EQ(Texts{"abort Cannot ask whether to delete \"" + cfg + "\"."}, ends_.seen);
   const std::string question =
      "Question|Warning! This action is irreversible!\nAre you sure you want to delete the "
      "virtual machine \"" + cfg + "\" permanently?||Yes,No|1|0";
   for (int round = 0; round < 2; round++) {
      ends_.seen.clear();
      host_->DeleteVM(cfg, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
      ASSERT_NE(nullptr, Question());
      EXPECT_EQ(question, Question()->what);
      EXPECT_TRUE(ends_.seen.empty());
      if (round == 0) {
         EXPECT_EQ(2, Choose(1));
      } else {
         delete Question();
      }
      EXPECT_EQ(Texts{"abort cancelled Operation cancelled."}, ends_.seen) << round;
   }

   /* Powered on while the question is open: "Yes" is refused and the
    * machine stays. */
   ends_.seen.clear();
   host_->DeleteVM(cfg, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
   SetState(vm, "poweredOn", cui::VM::POWERED_ON);
   EXPECT_EQ(2, Choose(0));
   EXPECT_EQ(Texts{on}, ends_.seen);
   EXPECT_EQ(vm, mgr_->GetVMByCfgPath(cfg));
   EXPECT_FALSE(Logged("Deleting "));
   EXPECT_TRUE(dlgs_->live.empty());
   SetState(vm, "poweredOff", cui::VM::POWERED_OFF);

   /* Closed while the question is open: nothing to delete. */
   ends_.seen.clear();
   host_->DeleteVM(cfg, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
   mgr_->ReleaseVM(vm);
   ASSERT_TRUE(LoopUntil([&] { return !Open(vm); }));
   EXPECT_EQ(2, Choose(0));
   EXPECT_EQ(Texts{"abort The virtual machine \"" + cfg + "\" is not open."}, ends_.seen);
   EXPECT_FALSE(Logged("Deleting "));
   EXPECT_TRUE(Exists(cfg));
}


TEST_F(HostDeleteTest, LinkedClonesChangeTheQuestionOfTheMachineAndOfItsTeam)
{
   cui::Team *team = MakeTeam({"a", "b"});
   ASSERT_NE(nullptr, team);
   /* b gets a linked clone of a snapshot while open. */
   int32 uid = 0;
   SnapshotError err = Snapshot_Create(cfgs_[1].c_str(), "base", "d", &uid);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   err = Snapshot_Clone(cfgs_[1].c_str(), uid, TRUE, (dir_ + "/b/clone.hvx").c_str(), "clone",
                        [](void *, uint32) -> Bool { return TRUE; }, NULL);
   ASSERT_EQ(0u, err.type) << Snapshot_ErrorText(err);
   delete team;
   AnvaraTestDrainLoop();
   ASSERT_TRUE(LoopUntil([&] { return built_.empty(); }));
   team = nullptr;
   teams_->OpenTeam(teamPath_, cui::AbortSlot(), [&](cui::Team *t, bool) { team = t; }, false);
   ASSERT_NE(nullptr, team);
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(team->GetHandle(), ANVARA_PROP_TEAM_NAME, "lab", 0));
   cui::VM *b = team->GetVMs()[1];
   ASSERT_TRUE(LoopUntil([&] { return b->HasSnapshotClones(); }));

   host_->DeleteVM(cfgs_[1], dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ("Question|Warning! The virtual machine Box (" + cfgs_[1] + ") has linked clones "
             "dependent on it.  Deleting this virtual machine will destroy the linked virtual "
             "machines, and you will no longer be able to use them.\n\nThis action is "
             "irreversible!\nAre you sure you want to delete this virtual machine "
             "permanently?||Yes,No|1|0",
             Question()->what);
   EXPECT_EQ(2, Choose(1));
   EXPECT_EQ(Texts{"abort cancelled Operation cancelled."}, ends_.seen);

   ends_.seen.clear();
   team->Delete(ends_.Abort());
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ("Question|Warning! The virtual machine Box (" + cfgs_[1] + ") has linked clones "
             "dependent on it.  Deleting the member virtual machines of this team will destroy "
             "the linked virtual machines, and you will no longer be able to use them.\n\nThis "
             "action is irreversible!\nAre you sure you want to delete the team \"lab\" "
             "permanently?||_Delete,Cancel,Delete Team and _VMs|1|0",
             Question()->what);
   EXPECT_EQ(2, Choose(1));
   EXPECT_TRUE(ends_.seen.empty());
}


TEST_F(HostDeleteTest, TheCommandGoesOnlyOnceTheMachineObjectIsGone)
{
   ASSERT_TRUE(DiskLib_Init());
   const std::string cfg = WriteVm("a");
   AnvaraTestWrite(cfg, std::string(kCuiTestVm) + "ide0:0.present = \"TRUE\"\n"
                                                  "ide0:0.fileName = \"a.hvdk\"\n");
   const std::string disk = dir_ + "/a/a.hvdk";
   VmhsMakeSparseDisk(disk);
   cui::VM *vm = mgr_->OpenVM(cfg, 0, nullptr);

   /* The command's inputs as they are written, and whether any command
    * stood on the array when the object went. */
   std::map<std::string, std::string> inputs;
   vmdb::RefPtr<vmdb::Context> watch(new vmdb::Context(db_, VmdbPollGtk_Get()));
   watch->RegisterCallback(hostPath_ + "util/vm/cmd/", vmdb::Context::ChangeSlot(
      [&](VmdbChange *c) {
         for (; c != NULL; c = c->next) {
            std::string path = c->path != NULL ? c->path : "";
            size_t in = path.find("/op/deleteVM/in/");
            if (in != std::string::npos && c->value != NULL) {
               std::string name = path.substr(in + 16);
               if (!name.empty() && name.back() == '/') {
                  name.pop_back();
               }
               inputs[name] = c->value;
            }
         }
      }), true);
   bool commandBeforeClosing = true;
   vm->closing.connect([&] {
      commandBeforeClosing =
         vmdb::ChildIterator(models_->root, hostPath_ + "util/vm/cmd/#/").IsValid();
      ends_.seen.push_back("closing");
   });

   host_->DeleteVM(cfg, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseVMSlot());
   ASSERT_EQ(2, Choose(0));
   EXPECT_TRUE(Logged("Deleting " + cfg + " on " + hostPath_ + "\n")) << LogText();
   EXPECT_EQ(nullptr, mgr_->GetVMByCfgPath(cfg)) << "given back to the inventory";
   ASSERT_TRUE(LoopUntil([&] { return ends_.seen.size() >= 3; }));
   EXPECT_EQ((Texts{"closing", "vmDeleted " + cfg, "done"}), ends_.seen);
   EXPECT_FALSE(commandBeforeClosing);
   AnvaraTestDrainLoop();
   EXPECT_EQ(cfg, inputs["cfgPath"]);
   EXPECT_EQ("0", inputs["flags"]);
   EXPECT_FALSE(Exists(cfg));
   EXPECT_FALSE(Exists(disk));
}


TEST_F(HostDeleteTest, AFailedCommandReportsTheHostServicesText)
{
   const std::string cfg = WriteVm("a");
   cui::VM *vm = mgr_->OpenVM(cfg, 0, nullptr);
   /* The caller closes the machine itself; its file went meanwhile. */
   std::vector<cui::VM *> closed;
   host_->DeleteVM(cfg, dlgs_, ends_.Abort(), ends_.Done(), [&](cui::VM *v) {
      closed.push_back(v);
      ASSERT_EQ(0, unlink(cfg.c_str()));
      mgr_->ReleaseVM(v);
   });
   ASSERT_EQ(2, Choose(0));
   EXPECT_EQ(std::vector<cui::VM *>{vm}, closed);
   ASSERT_TRUE(LoopUntil([&] { return !ends_.seen.empty(); }));
   EXPECT_EQ(Texts{"abort DeleteVM couldn't open `" + cfg + "'."}, ends_.seen);
}


TEST_F(HostDeleteTest, ATeamIsRefusedWhileAMemberRunsAndItsQuestionOffersThreeChoices)
{
   cui::Team *team = MakeTeam({"a", "b"});
   ASSERT_NE(nullptr, team);
   const std::string none = dir_ + "/none.hvtm";
   host_->DeleteTeam(none, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseTeamSlot());
   EXPECT_EQ(Texts{"abort The team \"" + none + "\" is not open."}, ends_.seen);
   /* Without an inventory no team is open. */
   cui::SetTeamMgr(nullptr);
   ends_.seen.clear();
   team->Delete(ends_.Abort());
   EXPECT_EQ(Texts{"abort The team \"" + teamPath_ + "\" is not open."}, ends_.seen);
   cui::SetTeamMgr(teams_.get());
   EXPECT_TRUE(dlgs_->made.empty());

   std::vector<cui::VM *> vms = team->GetVMs();
   SetState(vms[0], "poweredOn", cui::VM::POWERED_ON);
   ends_.seen.clear();
   team->Delete(ends_.Abort());
   EXPECT_EQ(Texts{"abort The team lab (" + teamPath_ + ") cannot be deleted because it is "
                   "still powered on."},
             ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());

   SetState(vms[0], "suspended", cui::VM::SUSPENDED);
   ASSERT_TRUE(LoopUntil([&] { return team->GetPowerOffState() != 3; }));
   ends_.seen.clear();
   host_->DeleteTeam(teamPath_, nullptr, ends_.Abort(), ends_.Done(), cui::Host::CloseTeamSlot());
   EXPECT_EQ(Texts{"abort Cannot ask whether to delete \"" + teamPath_ + "\"."}, ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());
   ends_.seen.clear();
   team->Delete(ends_.Abort());
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ(TeamQuestion(), Question()->what);
   EXPECT_EQ(2, Choose(1));
   EXPECT_TRUE(ends_.seen.empty());
   EXPECT_TRUE(dlgs_->live.empty());

   /* The team alone needs every member off; the question stays. */
   team->Delete(ends_.Abort());
   TQuestion *question = Question();
   EXPECT_EQ(0, Choose(0));
   EXPECT_EQ(Texts{"abort The team lab (" + teamPath_ + ") cannot be deleted unless all member "
                   "virtual machines are powered off."},
             ends_.seen);
   ASSERT_EQ(question, Question());
   /* Powered on meanwhile: refused, still open. */
   SetState(vms[1], "poweredOn", cui::VM::POWERED_ON);
   ends_.seen.clear();
   EXPECT_EQ(0, Choose(2));
   EXPECT_EQ(Texts{"abort The team lab (" + teamPath_ + ") cannot be deleted because it is "
                   "still powered on."},
             ends_.seen);
   SetState(vms[1], "poweredOff", cui::VM::POWERED_OFF);
   ASSERT_TRUE(LoopUntil([&] { return team->GetPowerOffState() == 0; }));
   /* With its members it may go. */
   ends_.seen.clear();
   EXPECT_EQ(2, Choose(2));
   EXPECT_EQ(nullptr, teams_->FindTeamByPath(teamPath_));
   ASSERT_TRUE(LoopUntil([&] { return !ends_.seen.empty(); }));
   EXPECT_EQ(Texts{"teamDeleted " + teamPath_}, ends_.seen);
   EXPECT_FALSE(Exists(teamPath_));
}


TEST_F(HostDeleteTest, TheTeamAloneKeepsItsMembersOpenUntilTheApiHasFinished)
{
   cui::Team *team = MakeTeam({"a", "b"});
   ASSERT_NE(nullptr, team);
   std::vector<cui::VM *> vms = team->GetVMs();
   int destroyed = 0;
   team->destroyed.connect([&] { destroyed++; });
   host_->DeleteTeam(teamPath_, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseTeamSlot());
   EXPECT_EQ(TeamQuestion(), Question()->what);
   EXPECT_EQ(2, Choose(0));
   EXPECT_EQ(1, destroyed);
   EXPECT_TRUE(teams_->GetTeams().empty());
   EXPECT_TRUE(Logged("Deleting " + teamPath_ + " on " + hostPath_ + "\n"));
   EXPECT_TRUE(Logged("Closed all team members to " + teamPath_ + " on " + hostPath_ + "\n"));
   /* Held by the deletion alone. */
   EXPECT_EQ(vms[0], mgr_->GetVMByCfgPath(cfgs_[0]));
   EXPECT_EQ(vms[1], mgr_->GetVMByCfgPath(cfgs_[1]));
   ASSERT_TRUE(LoopUntil([&] { return !ends_.seen.empty(); }));
   EXPECT_EQ((Texts{"done", "teamDeleted " + teamPath_}), ends_.seen);
   ASSERT_TRUE(LoopUntil([&] { return built_.empty(); })) << "the uses are given back";
   EXPECT_TRUE(mgr_->GetVMs().empty());
   EXPECT_FALSE(Exists(teamPath_));
   for (const std::string &cfg : cfgs_) {
      ASSERT_TRUE(Exists(cfg));
      EXPECT_EQ(std::string::npos, AnvaraTestRead(cfg).find(teamPath_)) << "out of the team";
   }
}


TEST_F(HostDeleteTest, WithItsMembersTheApiWaitsForEveryMemberObject)
{
   cui::Team *team = MakeTeam({"a", "b"});
   ASSERT_NE(nullptr, team);
   std::vector<cui::VM *> vms = team->GetVMs();
   /* Another holder keeps a open. */
   mgr_->RetainVM(vms[0]);
   vms[0]->closing.connect([&] { ends_.seen.push_back("closing a"); });
   vms[1]->closing.connect([&] { ends_.seen.push_back("closing b"); });
   std::vector<cui::Team *> closed;
   host_->DeleteTeam(teamPath_, dlgs_, ends_.Abort(), ends_.Done(), [&](cui::Team *t) {
      closed.push_back(t);
      teams_->DeleteTeamObject(t);
   });
   EXPECT_EQ(2, Choose(2));
   EXPECT_EQ(std::vector<cui::Team *>{team}, closed);
   ASSERT_TRUE(LoopUntil([&] { return !ends_.seen.empty(); }));
   EXPECT_EQ(Texts{"closing b"}, ends_.seen);
   AnvaraTestDrainLoop();
   EXPECT_TRUE(Logged("Deleting " + teamPath_));
   EXPECT_FALSE(Logged("Closed all team members")) << "a still stands";
   EXPECT_TRUE(Exists(teamPath_));

   mgr_->ReleaseVM(vms[0]);
   ASSERT_TRUE(LoopUntil([&] { return ends_.seen.size() >= 4; }));
   EXPECT_EQ((Texts{"closing b", "closing a", "done", "teamDeleted " + teamPath_}), ends_.seen);
   EXPECT_TRUE(Logged("Closed all team members to " + teamPath_ + " on " + hostPath_ + "\n"));
   EXPECT_FALSE(Exists(teamPath_));
   for (const std::string &cfg : cfgs_) {
      EXPECT_FALSE(Exists(cfg)) << "deleted with the team";
   }

   /* A team without members goes alone, whatever was chosen. */
   cfgs_.clear();
   ends_.seen.clear();
   team = MakeTeam({});
   ASSERT_NE(nullptr, team);
   host_->DeleteTeam(teamPath_, dlgs_, ends_.Abort(), ends_.Done(), cui::Host::CloseTeamSlot());
   EXPECT_EQ(2, Choose(2));
   ASSERT_TRUE(LoopUntil([&] { return ends_.seen.size() >= 2; }));
   EXPECT_EQ((Texts{"done", "teamDeleted " + teamPath_}), ends_.seen);
   EXPECT_FALSE(Exists(teamPath_));
}


TEST_F(HostDeleteTest, AFailedApiGivesTheMembersBackBeforeItReports)
{
   cui::Team *team = MakeTeam({"a", "b"});
   ASSERT_NE(nullptr, team);
   /* The team file cannot go: a folder with a file in it stands there. */
   host_->DeleteTeam(teamPath_, dlgs_, ends_.Abort(), ends_.Done(), [&](cui::Team *t) {
      teams_->DeleteTeamObject(t);
      ASSERT_EQ(0, unlink(teamPath_.c_str()));
      ASSERT_EQ(0, mkdir(teamPath_.c_str(), 0755));
      AnvaraTestWrite(teamPath_ + "/keep", "x");
      ends_.seen.push_back(std::to_string(mgr_->GetVMs().size()) + " open");
   });
   EXPECT_EQ(2, Choose(0));
   ASSERT_TRUE(LoopUntil([&] { return ends_.seen.size() >= 2; }));
   EXPECT_EQ((Texts{"2 open", "abort " + anvara::GetErrorText(17)}), ends_.seen);
   ASSERT_TRUE(LoopUntil([&] { return built_.empty(); }));
   EXPECT_TRUE(mgr_->GetVMs().empty());
}

} // namespace
