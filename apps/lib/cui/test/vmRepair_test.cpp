/* vmRepair_test.cpp --
 *    The VM's problem check over the management API hosted in the test
 *    process: a clean machine, a configuration recorded at a moved path,
 *    a team that does not list its member, a team that is gone (the
 *    question, the team browser, Reset and Cancel), failures, the API
 *    handle kept by the VM; the parent team path; deleting the machine.
 *    And the program's own road, where the API is never set up.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "anvaraTeam.h"
#include "cuiTeamTestUtil.h"
#include "cui/FileFilter.h"

namespace {

typedef std::vector<std::string> Texts;

/* What one check reported: "done", or "abort [cancelled ]<code> <text>"
 * (code 0 when the error is not the API's). */
struct Ends {
   cui::AbortSlot Abort() {
      return [this](bool cancelled, const cui::Error &e) {
         const anvara::Error *api = dynamic_cast<const anvara::Error *>(&e);
         seen.push_back(std::string("abort ") + (cancelled ? "cancelled " : "") +
                        std::to_string(api != nullptr ? api->GetCode() : 0) + " " + e.what());
      };
   }
   sigc::slot<void> Done() {
      return [this] { seen.push_back("done"); };
   }
   Texts seen;
};


/* The API code a call throws; -1 for none. */
template <class F>
int
CodeOf(F f)
{
   try {
      f();
   } catch (const anvara::Error &e) {
      return static_cast<int>(e.GetCode());
   }
   return -1;
}


bool
Exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}


class VmRepairTest : public CuiTeamTest {
protected:
   /* The machine's model through the inventory. */
   cui::VM *Open(const std::string &cfg) {
      cui::VM *vm = mgr_->OpenVM(cfg, 0, nullptr);
      EXPECT_NE(nullptr, vm) << cfg;
      return vm;
   }
   void ReleaseHeld() {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
   }
   /* Member a of the team file dir_/t.hvtm (with b), both closed in the
    * API; a's configuration path. */
   std::string MakeMember() {
      std::string a = WriteVm("a");
      teamPath_ = dir_ + "/t.hvtm";
      WriteTeam(teamPath_, {a, WriteVm("b")});
      ReleaseHeld();
      return a;
   }
   /* Runs a check to its end or to its next dialog. */
   void Check(cui::VM *vm) {
      size_t made = dlgs_->made.size();
      vm->CheckForProblems(ends_.Abort(), ends_.Done());
      EXPECT_TRUE(LoopUntil([&] { return !ends_.seen.empty() || dlgs_->made.size() > made; }));
   }
   /* Waits for the end of the check or for the dialogs after made. */
   void Settle(size_t made) {
      EXPECT_TRUE(LoopUntil([&] { return !ends_.seen.empty() || dlgs_->made.size() > made; }));
   }
   static std::string Missing(const std::string &team) {
      return "Question|The virtual machine \"Box\" claims to be a member of the team \"" + team +
             "\", but the team cannot be found or opened. To open this virtual machine you "
             "must either locate the team or reset the virtual machine to no longer consider "
             "itself a member of the team.||Browse...,Reset,Cancel|2|0";
   }
   TQuestion *Question() { return dynamic_cast<TQuestion *>(dlgs_->Last()); }
   void Choose(int32 choice) {
      TQuestion *q = Question();
      ASSERT_NE(nullptr, q);
      q->choice = choice;
      EXPECT_EQ(2, dlgs_->Answer(q));
   }
   static std::string ObjectFile(const std::string &cfg) {
      return cfg.substr(0, cfg.rfind('.')) + ".hvxf";
   }
   /* The machine's object file names a team. */
   static bool NamesTeam(const std::string &cfg) {
      return AnvaraTestRead(ObjectFile(cfg)).find("ParentVMTeamPathName") != std::string::npos;
   }

   std::string teamPath_;
   Ends ends_;
};


TEST_F(VmRepairTest, ACleanMachineIsDoneAndItsHandleIsTheVMsUntilItGoes)
{
   const std::string cfg = WriteVm("a");
   /* The API has the machine open already: the check shares its handle. */
   AnvaraHandle mine = OpenApiVm(cfg);
   const uint32 refs = AnvaraHandle_GetRefCount(mine);
   cui::VM *vm = Open(cfg);
   Check(vm);
   EXPECT_EQ(Texts{"done"}, ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());
   AnvaraTestDrainLoop();
   EXPECT_EQ(refs + 1, AnvaraHandle_GetRefCount(mine));

   /* A second check opens nothing: a new open would write the object
    * file again. */
   ASSERT_EQ(0, unlink(ObjectFile(cfg).c_str()));
   ends_.seen.clear();
   Check(vm);
   EXPECT_EQ(Texts{"done"}, ends_.seen);
   EXPECT_FALSE(Exists(ObjectFile(cfg)));
   AnvaraTestDrainLoop();
   EXPECT_EQ(refs + 1, AnvaraHandle_GetRefCount(mine));

   /* The model gives back its one reference. */
   delete vm;
   AnvaraTestDrainLoop();
   EXPECT_EQ(refs, AnvaraHandle_GetRefCount(mine));

   /* A machine the API never saw: its object file is made first. */
   const std::string fresh = WriteVm("b");
   ends_.seen.clear();
   Check(Open(fresh));
   EXPECT_EQ(Texts{"done"}, ends_.seen);
   EXPECT_TRUE(Exists(ObjectFile(fresh)));
   EXPECT_TRUE(dlgs_->made.empty());
}


TEST_F(VmRepairTest, AMovedConfigurationAndAnUnlistedMemberAreRepairedWithoutAQuestion)
{
   /* The API opened the machine before its configuration was renamed. */
   const std::string old = WriteVm("a");
   OpenApiVm(old);
   const std::string cfg = dir_ + "/a/renamed.hvx";
   ASSERT_EQ(0, rename(old.c_str(), cfg.c_str()));
   cui::VM *vm = Open(cfg);
   Check(vm);
   EXPECT_EQ(Texts{"done"}, ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());
   EXPECT_NE(std::string::npos, AnvaraTestRead(ObjectFile(old)).find(cfg));

   /* b's team file lists a alone; b still names it. */
   const std::string member = MakeMember();
   const std::string b = dir_ + "/b/b.hvx";
   std::string file = AnvaraTestRead(teamPath_);
   std::smatch entry;
   std::regex last("<VM>(?:(?!<VM>)[\\s\\S])*" + std::regex_replace(b, std::regex("[.]"), "[.]") +
                   "[\\s\\S]*?</VM>");
   ASSERT_TRUE(std::regex_search(file, entry, last)) << file;
   AnvaraTestWrite(teamPath_, file.substr(0, entry.position(0)) +
                                 file.substr(entry.position(0) + entry.length(0)));
   ASSERT_TRUE(NamesTeam(b));
   cui::VM *bvm = Open(b);
   ends_.seen.clear();
   Check(bvm);
   EXPECT_EQ(Texts{"done"}, ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());
   EXPECT_FALSE(NamesTeam(b));
   EXPECT_TRUE(NamesTeam(member));
   EXPECT_TRUE(LoopUntil([&] { return !bvm->IsInVMTeam(); }));
}


TEST_F(VmRepairTest, AnAutomaticRepairThatFailsEndsTheCheck)
{
   const std::string cfg = WriteVm("a");
   AnvaraHandle mine = OpenApiVm(cfg);
   cui::VM *vm = Open(cfg);
   Check(vm);
   ASSERT_EQ(Texts{"done"}, ends_.seen);
   /* The configuration goes; the API looks afresh. */
   ASSERT_EQ(0, rename(cfg.c_str(), (cfg + ".away").c_str()));
   char *text = nullptr;
   int32 index = -1;
   ASSERT_EQ(ANVARA_PROBLEM_CONFIG_MISSING, Anvara_CheckRepair(mine, FALSE, 0, &text, &index));
   free(text);
   ends_.seen.clear();
   Check(vm);
   EXPECT_EQ(Texts{"abort 0 Error while attempting to repair \"" + vm->GetExtendedConfigPath() +
                   "\": " + anvara::GetErrorText(ANVARA_NEED_DIFFERENT_REPAIR)},
             ends_.seen);
   EXPECT_EQ(ObjectFile(cfg), vm->GetExtendedConfigPath());
   EXPECT_TRUE(dlgs_->made.empty());
}


TEST_F(VmRepairTest, AMissingTeamIsBrowsedForResetOrCancelled)
{
   const std::string a = MakeMember();
   /* The team moves; a stranger's team lists somebody else. */
   ASSERT_EQ(0, mkdir((dir_ + "/moved").c_str(), 0755));
   const std::string moved = dir_ + "/moved/t.hvtm";
   ASSERT_EQ(0, rename(teamPath_.c_str(), moved.c_str()));
   const std::string other = dir_ + "/other.hvtm";
   WriteTeam(other, {WriteVm("c")});
   ReleaseHeld();
   cui::VM *vm = Open(a);

   /* Cancel ends the check. */
   Check(vm);
   ASSERT_EQ(Texts{Missing(teamPath_)}, dlgs_->made);
   EXPECT_TRUE(ends_.seen.empty());
   Choose(2);
   EXPECT_EQ(Texts{"abort cancelled 14 " + anvara::GetErrorText(ANVARA_ERROR_CANCELLED)},
             ends_.seen);
   EXPECT_TRUE(dlgs_->live.empty());

   /* The browser for a team, beside the team that was named. */
   ends_.seen.clear();
   Check(vm);
   Choose(0);
   TFileBrowser *browser = dlgs_->LastBrowser();
   ASSERT_NE(nullptr, browser);
   EXPECT_EQ("Browse for missing team", browser->title);
   EXPECT_EQ(dir_, browser->folder);
   EXPECT_EQ("t.hvtm", browser->fileName);
   ASSERT_EQ(1u, browser->filters.size());
   EXPECT_EQ(cui::filter::Teams.name, browser->filters[0].name);
   EXPECT_EQ(Texts{"*.hvtm"}, browser->filters[0].patterns);
   EXPECT_EQ(0, browser->selected);

   /* Cancelled: the question again, nothing else. */
   size_t made = dlgs_->made.size();
   EXPECT_EQ(2, dlgs_->CancelBrowse(browser));
   ASSERT_EQ(made + 1, dlgs_->made.size());
   EXPECT_EQ(Missing(teamPath_), dlgs_->made[made]);

   /* A team that does not list the machine: the question, then why. */
   Choose(0);
   made = dlgs_->made.size();
   EXPECT_EQ(2, dlgs_->Pick(dlgs_->LastBrowser(), other));
   Settle(made + 1);
   ASSERT_EQ(made + 2, dlgs_->made.size());
   EXPECT_EQ(Missing(teamPath_), dlgs_->made[made]);
   EXPECT_EQ("Error|Error while attempting to repair virtual machine: The virtual machine "
             "cannot be repaired this way.|",
             dlgs_->made[made + 1]);
   EXPECT_TRUE(ends_.seen.empty());
   delete dlgs_->Last();

   /* The team where it went. */
   Choose(0);
   EXPECT_EQ(2, dlgs_->Pick(dlgs_->LastBrowser(), moved));
   ASSERT_TRUE(LoopUntil([&] { return !ends_.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, ends_.seen);
   EXPECT_TRUE(dlgs_->live.empty());
   EXPECT_EQ(moved, cui::GetParentTeamPath(vm));

   /* b still names the old place: Reset takes it out of the team. */
   cui::VM *b = Open(dir_ + "/b/b.hvx");
   ends_.seen.clear();
   Check(b);
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ(Missing(teamPath_), Question()->what);
   Choose(1);
   ASSERT_TRUE(LoopUntil([&] { return !ends_.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, ends_.seen);
   EXPECT_FALSE(NamesTeam(dir_ + "/b/b.hvx"));
   EXPECT_EQ(ANVARA_NOT_FOUND, CodeOf([&] { cui::GetParentTeamPath(b); }));
}


TEST_F(VmRepairTest, AMemberNamingNoTeamIsAskedWithAnEmptyNameAndBrowsesBesideItself)
{
   const std::string cfg = WriteVm("a");
   AnvaraTestWrite(cfg, std::string(kCuiTestVm) + "inVMTeam = \"TRUE\"\n");
   /* Its object file exists, naming no team. */
   OpenApiVm(cfg);
   ReleaseHeld();
   cui::VM *vm = Open(cfg);
   Check(vm);
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ(Missing(""), Question()->what);
   Choose(0);
   TFileBrowser *browser = dlgs_->LastBrowser();
   ASSERT_NE(nullptr, browser);
   EXPECT_EQ(dir_ + "/a", browser->folder);
   EXPECT_EQ("", browser->fileName);
   dlgs_->CancelBrowse(browser);
   Choose(1);
   ASSERT_TRUE(LoopUntil([&] { return !ends_.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, ends_.seen);
}


TEST_F(VmRepairTest, UnreadableTeamRecordsEndTheCheckWithTheApisResult)
{
   const std::string a = MakeMember();
   AnvaraTestWrite(teamPath_, "not a team\n");
   cui::VM *vm = Open(a);
   Check(vm);
   EXPECT_EQ(Texts{"abort 5 " + anvara::GetErrorText(5)}, ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());
}


TEST_F(VmRepairTest, APendingQuestionDiesWithTheMachine)
{
   const std::string a = MakeMember();
   ASSERT_EQ(0, unlink(teamPath_.c_str()));
   cui::VM *vm = Open(a);
   Check(vm);
   ASSERT_NE(nullptr, Question());
   delete vm;
   Choose(1);
   AnvaraTestDrainLoop();
   EXPECT_TRUE(ends_.seen.empty());
}


TEST_F(VmRepairTest, TheParentTeamPathOfAMember)
{
   const std::string a = MakeMember();
   cui::VM *vm = Open(a);
   EXPECT_EQ(teamPath_, cui::GetParentTeamPath(vm));
   /* A machine outside a team has no such record. */
   const std::string c = WriteVm("c");
   OpenApiVm(c);
   EXPECT_EQ(ANVARA_NOT_FOUND, CodeOf([&] { cui::GetParentTeamPath(Open(c)); }));
}


TEST_F(VmRepairTest, DeletingTheMachineIsRefusedWhileOnAndAskedOtherwise)
{
   const std::string cfg = WriteVm("a");
   cui::VM *vm = Open(cfg);
   Write(vm->GetPath() + "vmx/execState/val", "poweredOn");
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
   vm->Delete(ends_.Abort());
   EXPECT_EQ(Texts{"abort 0 The virtual machine Box (" + cfg + ") cannot be deleted because it "
                   "is still powered on."},
             ends_.seen);
   EXPECT_TRUE(dlgs_->made.empty());

   Write(vm->GetPath() + "vmx/execState/val", "poweredOff");
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_OFF; }));
   const std::string question =
      "Question|Warning! This action is irreversible!\nAre you sure you want to delete the "
      "virtual machine \"" + cfg + "\" permanently?||Yes,No|1|0";
   ends_.seen.clear();
   vm->Delete(ends_.Abort());
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ(question, Question()->what);
   Choose(1);
   EXPECT_EQ(Texts{"abort cancelled 0 Operation cancelled."}, ends_.seen);

   ends_.seen.clear();
   vm->Delete(ends_.Abort());
   Choose(0);
   ASSERT_TRUE(LoopUntil([&] { return built_.empty() && !Exists(cfg); }));
   EXPECT_EQ(nullptr, mgr_->GetVMByCfgPath(cfg));
   EXPECT_TRUE(ends_.seen.empty());
}


/* The program's road: the API is never set up. */
class VmRepairWithoutApiTest : public CuiModelTest {};

TEST_F(VmRepairWithoutApiTest, TheCheckAndTheTeamPathEndInTheApisError)
{
   vm_ = ManageVm(cfg_, kCuiTestVm);
   ASSERT_FALSE(vm_.empty());
   cui::VM vm(models_->root, vm_, dlgs_, host_);
   Ends ends;
   vm.CheckForProblems(ends.Abort(), ends.Done());
   EXPECT_EQ(Texts{"abort 3 " + anvara::GetErrorText(ANVARA_INVALID_ARG)}, ends.seen);
   EXPECT_TRUE(dlgs_->made.empty());
   EXPECT_EQ(ANVARA_INVALID_ARG, CodeOf([&] { cui::GetParentTeamPath(&vm); }));
}

} // namespace
