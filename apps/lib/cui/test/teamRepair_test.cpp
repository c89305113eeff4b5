/* teamRepair_test.cpp --
 *    The check of a team's members before they load, over the API hosted
 *    in the test process: the missing-member question, the file browser
 *    with the filter of the kind, removing and finding members, failed
 *    repairs, cancelling, and a problem the team cannot repair.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include "anvaraTeam.h"
#include "cuiTeamTestUtil.h"
#include "cui/team.h"

namespace {

typedef std::vector<std::string> Texts;

class TeamRepairTest : public CuiTeamTest {
protected:
   void TearDown() override {
      team_.reset();
      CuiTeamTest::TearDown();
   }
   /* A team at teamPath_ of the members named, written and closed. */
   void MakeTeam(const Texts &names) {
      for (const std::string &n : names) {
         cfgs_.push_back(WriteVm(n));
      }
      teamPath_ = dir_ + "/t.hvtm";
      WriteTeam(teamPath_, cfgs_);
      ReleaseHeld();
   }
   void ReleaseHeld() {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
   }
   /* Opens the team and starts loading it. */
   void Load() {
      team_.reset(new cui::Team(teamPath_, dlgs_, false));
      team_->LoadVMs([this](bool cancelled, const cui::Error &e) {
         const anvara::Error *api = dynamic_cast<const anvara::Error *>(&e);
         ends_.push_back(std::string("abort ") + (cancelled ? "cancelled " : "") +
                         std::to_string(api != nullptr ? api->GetCode() : 0) + " " + e.what());
      }, [this] { ends_.push_back("done"); });
   }
   /* Moves member i's folder to a new place; its new configuration. */
   std::string Move(size_t i, const std::string &to) {
      std::string from = cfgs_[i].substr(0, cfgs_[i].rfind('/'));
      std::string dest = dir_ + "/" + to;
      EXPECT_EQ(0, rename(from.c_str(), dest.c_str()));
      return dest + cfgs_[i].substr(cfgs_[i].rfind('/'));
   }
   static std::string Missing(const std::string &path) {
      return "Question|This team cannot find the member virtual machine \"" + path +
             "\". To open this team, you must browse to find the missing virtual machine, "
             "or you must remove it from the team.||Browse...,Remove,Cancel|2|0";
   }
   TQuestion *Question() { return dynamic_cast<TQuestion *>(dlgs_->Last()); }
   void Choose(int32 choice) {
      TQuestion *q = Question();
      ASSERT_NE(nullptr, q);
      q->choice = choice;
      EXPECT_EQ(2, dlgs_->Answer(q));
   }
   /* Waits until a new dialog was made (after made ones) or the loading
    * ended. */
   void Settle(size_t made) {
      EXPECT_TRUE(LoopUntil([&] { return dlgs_->made.size() > made || !ends_.empty(); }));
   }

   std::string teamPath_;
   Texts cfgs_;
   Texts ends_;
   std::unique_ptr<cui::Team> team_;
};


TEST_F(TeamRepairTest, MissingMembersAreRemovedOrFoundOneAfterAnother)
{
   MakeTeam({"a", "b", "c"});
   /* A machine of another team. */
   std::string stranger = WriteVm("d");
   WriteTeam(dir_ + "/other.hvtm", {stranger});
   ReleaseHeld();
   Move(0, "a-gone");
   std::string moved = Move(1, "b-moved");

   Load();
   ASSERT_EQ(1u, dlgs_->live.size());
   EXPECT_EQ(Missing(cfgs_[0]), Question()->what);
   size_t made = dlgs_->made.size();
   Choose(1);
   Settle(made);
   ASSERT_TRUE(ends_.empty());
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ(Missing(cfgs_[1]), Question()->what);

   /* The browser for a missing machine: its metadata files only. */
   Choose(0);
   TFileBrowser *browser = dlgs_->LastBrowser();
   ASSERT_NE(nullptr, browser);
   EXPECT_EQ("Browse for missing virtual machine", browser->title);
   EXPECT_EQ(dir_ + "/b", browser->folder);
   EXPECT_EQ("b.hvx", browser->fileName);
   ASSERT_EQ(1u, browser->filters.size());
   EXPECT_EQ(Texts{"*.hvxf"}, browser->filters[0].patterns);
   EXPECT_EQ(cui::filter::XmlVMs.name, browser->filters[0].name);

   /* Not this member: the question again, with the reason. */
   made = dlgs_->made.size();
   EXPECT_EQ(2, dlgs_->Pick(browser, stranger));
   Settle(made + 1);
   ASSERT_EQ(made + 2, dlgs_->made.size());
   EXPECT_EQ(Missing(cfgs_[1]), dlgs_->made[made]);
   EXPECT_EQ("Error|Error while attempting to repair team: The team cannot be repaired this "
             "way.|",
             dlgs_->made[made + 1]);
   EXPECT_TRUE(ends_.empty());
   delete dlgs_->Last();

   /* A cancelled browser brings the question back, and nothing else. */
   Choose(0);
   made = dlgs_->made.size();
   EXPECT_EQ(2, dlgs_->CancelBrowse(dlgs_->LastBrowser()));
   ASSERT_EQ(made + 1, dlgs_->made.size());
   EXPECT_EQ(Missing(cfgs_[1]), dlgs_->made[made]);

   Choose(0);
   EXPECT_EQ(2, dlgs_->Pick(dlgs_->LastBrowser(), moved));
   ASSERT_TRUE(LoopUntil([&] { return !ends_.empty(); }));
   EXPECT_EQ(Texts{"done"}, ends_);
   EXPECT_TRUE(dlgs_->live.empty());

   std::vector<cui::VM *> vms = team_->GetVMs();
   ASSERT_EQ(2u, vms.size());
   EXPECT_EQ(moved, vms[0]->GetCfgPath());
   EXPECT_EQ(cfgs_[2], vms[1]->GetCfgPath());
   std::string file = AnvaraTestRead(teamPath_);
   EXPECT_EQ(std::string::npos, file.find(cfgs_[0])) << file;
   EXPECT_NE(std::string::npos, file.find(moved)) << file;
}


TEST_F(TeamRepairTest, AMissingConfigurationIsBrowsedForAmongConfigurations)
{
   MakeTeam({"a", "b"});
   team_.reset(new cui::Team(teamPath_, dlgs_, false));
   /* The member is open in the API, its configuration gone. */
   std::string elsewhere = dir_ + "/b-copy.hvx";
   ASSERT_EQ(0, rename(cfgs_[1].c_str(), elsewhere.c_str()));
   team_->LoadVMs([this](bool cancelled, const cui::Error &e) {
      ends_.push_back(std::string("abort ") + (cancelled ? "cancelled " : "") + e.what());
   }, [this] { ends_.push_back("done"); });
   ASSERT_NE(nullptr, Question());
   EXPECT_EQ(Missing(cfgs_[1]), Question()->what);
   Choose(0);
   TFileBrowser *browser = dlgs_->LastBrowser();
   ASSERT_NE(nullptr, browser);
   EXPECT_EQ(dir_ + "/b", browser->folder);
   EXPECT_EQ("b.hvx", browser->fileName);
   ASSERT_EQ(1u, browser->filters.size());
   EXPECT_EQ(Texts{"*.hvx"}, browser->filters[0].patterns);
   EXPECT_EQ(cui::filter::VMs.name, browser->filters[0].name);

   /* A file that is not there does not fit. */
   size_t made = dlgs_->made.size();
   dlgs_->Pick(browser, dir_ + "/nowhere.hvx");
   Settle(made + 1);
   ASSERT_EQ(made + 2, dlgs_->made.size());
   EXPECT_EQ(0u, dlgs_->made[made + 1].find("Error|Error while attempting to repair team: The "
                                            "team cannot be repaired this way."));
   delete dlgs_->Last();

   Choose(0);
   dlgs_->Pick(dlgs_->LastBrowser(), elsewhere);
   ASSERT_TRUE(LoopUntil([&] { return !ends_.empty(); }));
   EXPECT_EQ(Texts{"done"}, ends_);
   ASSERT_EQ(2u, team_->GetVMs().size());
   EXPECT_EQ(elsewhere, team_->GetVMs()[1]->GetCfgPath());
}


TEST_F(TeamRepairTest, CancelEndsTheLoadingWithoutADialog)
{
   MakeTeam({"a", "b"});
   Move(1, "b-gone");
   Load();
   ASSERT_NE(nullptr, Question());
   size_t made = dlgs_->made.size();
   Choose(2);
   EXPECT_EQ(Texts{"abort cancelled 14 " + anvara::GetErrorText(14)}, ends_);
   EXPECT_EQ(made, dlgs_->made.size());
   EXPECT_TRUE(dlgs_->live.empty());
   EXPECT_TRUE(team_->GetVMs().empty());
   EXPECT_TRUE(mgr_->GetVMs().empty());
}


TEST_F(TeamRepairTest, AllPresentLoadsWithoutADialogAndAnUnhandledProblemEndsTheLoading)
{
   MakeTeam({"a", "b"});
   Load();
   EXPECT_EQ(Texts{"done"}, ends_);
   EXPECT_TRUE(dlgs_->made.empty());
   team_.reset();
   AnvaraTestDrainLoop();

   /* The file on disk no longer lists b, which still names the team. */
   team_.reset(new cui::Team(teamPath_, dlgs_, false));
   std::string file = AnvaraTestRead(teamPath_);
   std::smatch vm;
   std::regex last("<VM>(?:(?!<VM>)[\\s\\S])*" + std::regex_replace(cfgs_[1], std::regex("[.]"),
                                                                    "[.]") +
                   "[\\s\\S]*?</VM>");
   ASSERT_TRUE(std::regex_search(file, vm, last)) << file;
   AnvaraTestWrite(teamPath_, file.substr(0, vm.position(0)) +
                                 file.substr(vm.position(0) + vm.length(0)));
   ends_.clear();
   team_->LoadVMs([this](bool cancelled, const cui::Error &e) {
      const anvara::Error *api = dynamic_cast<const anvara::Error *>(&e);
      ends_.push_back(std::string("abort ") + (cancelled ? "cancelled " : "") +
                      std::to_string(api != nullptr ? api->GetCode() : 0) + " " + e.what());
   }, [this] { ends_.push_back("done"); });
   EXPECT_EQ(Texts{"abort 1 Unhandled repair issue 9"}, ends_);
   EXPECT_TRUE(dlgs_->made.empty());
   EXPECT_TRUE(team_->GetVMs().empty());
}

} // namespace
