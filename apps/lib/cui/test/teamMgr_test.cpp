/* teamMgr_test.cpp --
 *    The inventory of open teams over the API hosted in the test process:
 *    one object per path however many ask while it loads (the repair
 *    question keeps a load open), the first requester's answer, the team
 *    id conflict, the lookups and a team object deleted while open.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiTeamTestUtil.h"
#include "cui/team.h"
#include "cui/teamMgr.h"

namespace {

typedef std::vector<std::string> Texts;

/* Counts the objects its factory makes and those destroyed; AddTeam is
 * open to the test. */
class CountingTeamMgr : public cui::TeamMgr {
public:
   explicit CountingTeamMgr(cui::DlgMgr *dlgs) : cui::TeamMgr(dlgs) {}
   cui::Team *CreateTeam(const std::string &path, bool create) override {
      cui::Team *team = cui::TeamMgr::CreateTeam(path, create);
      made.push_back(team);
      /* Bound to this inventory: it may go before the team. */
      team->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &CountingTeamMgr::Gone), team));
      return team;
   }
   void Gone(cui::Team *team) {
      gone++;
      made.erase(std::find(made.begin(), made.end(), team));
   }
   using cui::TeamMgr::AddTeam;

   std::vector<cui::Team *> made;   /* alive */
   int gone = 0;
};


/* One request's answers: "done 1" (opened here) or "abort cancelled
 * <text>", and the team it got. */
struct Request {
   cui::AbortSlot Abort() {
      return [this](bool cancelled, const cui::Error &e) {
         seen.push_back(std::string("abort ") + (cancelled ? "cancelled " : "") + e.what());
      };
   }
   cui::TeamMgr::OpenedSlot Done() {
      return [this](cui::Team *t, bool here) {
         team = t;
         seen.push_back(std::string("done ") + (here ? "1" : "0"));
      };
   }
   Texts seen;
   cui::Team *team = nullptr;
};


class TeamMgrTest : public CuiTeamTest {
protected:
   void SetUp() override {
      CuiTeamTest::SetUp();
      teams_.reset(new CountingTeamMgr(dlgs_));
   }
   void TearDown() override {
      while (!teams_->made.empty()) {
         delete teams_->made.back();
      }
      teams_.reset();
      CuiTeamTest::TearDown();
   }
   /* A team file at dir_/<file> of the members named, written and
    * closed; its path. */
   std::string MakeTeam(const std::string &file, const Texts &names) {
      Texts cfgs;
      for (const std::string &n : names) {
         cfgs.push_back(WriteVm(n));
      }
      std::string path = dir_ + "/" + file;
      WriteTeam(path, cfgs);
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
      return path;
   }
   /* Moves member folder name away, so that loading asks about it. */
   void Hide(const std::string &name) {
      ASSERT_EQ(0, rename((dir_ + "/" + name).c_str(), (dir_ + "/" + name + "-gone").c_str()));
   }
   /* The open question about the member name, answered with choice. */
   void Answer(const std::string &name, int32 choice) {
      for (TDlg *d : dlgs_->live) {
         if (d->what.find("/" + name + ".hvx") != std::string::npos) {
            d->choice = choice;
            EXPECT_EQ(2, dlgs_->Answer(d));
            return;
         }
      }
      ADD_FAILURE() << "no question about " << name;
   }
   static std::string Conflict(const std::string &path, const std::string &open) {
      return "The team \"" + path + "\" has the same unique identifier as the already opened "
             "team \"" + open + "\". Two teams with the same identifier cannot be open at the "
             "same time.";
   }

   std::unique_ptr<CountingTeamMgr> teams_;
};


TEST_F(TeamMgrTest, OpensOfOnePathWhileItLoadsShareOneObject)
{
   const std::string path = MakeTeam("t.hvtm", {"a", "b"});
   Hide("a");
   std::vector<cui::Team *> added;
   teams_->teamAdded.connect([&](cui::Team *t) { added.push_back(t); });
   Request first, second;
   teams_->OpenTeam(path, first.Abort(), first.Done(), false);
   teams_->OpenTeam(path, second.Abort(), second.Done(), false);
   ASSERT_EQ(1u, teams_->made.size());
   ASSERT_EQ(1u, dlgs_->live.size()) << "one question, one load";
   EXPECT_TRUE(first.seen.empty());
   EXPECT_TRUE(teams_->GetTeams().empty());
   EXPECT_EQ(nullptr, teams_->FindTeamByPath(path));

   Answer("a", 1);
   ASSERT_TRUE(LoopUntil([&] { return !second.seen.empty(); }));
   EXPECT_EQ(Texts{"done 1"}, first.seen);
   EXPECT_EQ(Texts{"done 0"}, second.seen);
   cui::Team *team = teams_->made[0];
   EXPECT_EQ(team, first.team);
   EXPECT_EQ(team, second.team);
   EXPECT_EQ(std::vector<cui::Team *>{team}, added);
   EXPECT_EQ(std::list<cui::Team *>{team}, teams_->GetTeams());

   /* Open already: answered at once, or refused for a create. */
   Request again, create;
   teams_->OpenTeam(path, again.Abort(), again.Done(), false);
   EXPECT_EQ(Texts{"done 0"}, again.seen);
   EXPECT_EQ(team, again.team);
   teams_->OpenTeam(path, create.Abort(), create.Done(), true);
   EXPECT_EQ(Texts{"abort The file \"" + path + "\" already exists"}, create.seen);
   EXPECT_EQ(1u, teams_->made.size());
   EXPECT_EQ(1u, added.size());
}


TEST_F(TeamMgrTest, AFailedLoadReachesTheFirstRequesterAsItCameAndTheOthersCancelled)
{
   const std::string path = MakeTeam("t.hvtm", {"a", "b"});
   Hide("a");
   Request first, second;
   teams_->OpenTeam(path, first.Abort(), first.Done(), false);
   teams_->OpenTeam(path, second.Abort(), second.Done(), false);
   ASSERT_EQ(1u, dlgs_->live.size());
   /* b, open in the API, passes the check but cannot be loaded. */
   const std::string b = dir_ + "/b/b.hvx";
   ASSERT_EQ(0, unlink(b.c_str()));
   ASSERT_EQ(0, mkdir(b.c_str(), 0755));
   Answer("a", 1);
   ASSERT_TRUE(LoopUntil([&] { return !second.seen.empty(); }));
   ASSERT_EQ(1u, first.seen.size());
   EXPECT_EQ(0u, first.seen[0].find("abort ")) << first.seen[0];
   EXPECT_EQ(std::string::npos, first.seen[0].find("cancelled")) << first.seen[0];
   EXPECT_EQ(Texts{"abort cancelled " + first.seen[0].substr(6)}, second.seen);
   EXPECT_TRUE(teams_->made.empty()) << "the object is deleted";
   EXPECT_EQ(1, teams_->gone);
   EXPECT_TRUE(teams_->GetTeams().empty());

   /* Cancelled by the user: the first hears it as cancelled too. */
   ASSERT_EQ(0, rmdir(b.c_str()));
   AnvaraTestWrite(b, kCuiTestVm);
   ASSERT_EQ(0, rename((dir_ + "/a-gone").c_str(), (dir_ + "/a").c_str()));
   Hide("b");
   Request third, fourth;
   teams_->OpenTeam(path, third.Abort(), third.Done(), false);
   teams_->OpenTeam(path, fourth.Abort(), fourth.Done(), false);
   Answer("b", 2);
   EXPECT_EQ(Texts{"abort cancelled " + anvara::GetErrorText(14)}, third.seen);
   EXPECT_EQ(third.seen, fourth.seen);

   /* The factory's error: not cancelled, and no object. */
   Request missing;
   teams_->OpenTeam(dir_ + "/none.hvtm", missing.Abort(), missing.Done(), false);
   EXPECT_EQ(Texts{"abort " + anvara::GetErrorText(6)}, missing.seen);
   EXPECT_TRUE(teams_->made.empty());
   EXPECT_TRUE(dlgs_->live.empty());
}


TEST_F(TeamMgrTest, ASecondFileWithAnOpenTeamsIdIsRefused)
{
   const std::string path = MakeTeam("t.hvtm", {"a"});
   const std::string copy = dir_ + "/copy.hvtm";
   AnvaraTestWrite(copy, AnvaraTestRead(path));
   Request open, twin;
   teams_->OpenTeam(path, open.Abort(), open.Done(), false);
   ASSERT_EQ(Texts{"done 1"}, open.seen);
   teams_->OpenTeam(copy, twin.Abort(), twin.Done(), false);
   EXPECT_EQ(Texts{"abort " + Conflict(copy, path)}, twin.seen);
   EXPECT_EQ(1u, teams_->made.size());
   EXPECT_EQ(1, teams_->gone) << "the twin's object is deleted";
   EXPECT_EQ(std::list<cui::Team *>{open.team}, teams_->GetTeams());

   /* Both loading at once: the one that ends second is refused. */
   delete open.team;
   Hide("a");
   Request one, other;
   teams_->OpenTeam(path, one.Abort(), one.Done(), false);
   teams_->OpenTeam(copy, other.Abort(), other.Done(), false);
   ASSERT_EQ(2u, dlgs_->live.size());
   TDlg *forCopy = dlgs_->live[1];
   forCopy->choice = 1;
   dlgs_->Answer(forCopy);
   ASSERT_TRUE(LoopUntil([&] { return !other.seen.empty(); }));
   EXPECT_EQ(Texts{"done 1"}, other.seen);
   Answer("a", 1);
   ASSERT_TRUE(LoopUntil([&] { return !one.seen.empty(); }));
   EXPECT_EQ(Texts{"abort " + Conflict(path, copy)}, one.seen);
   EXPECT_EQ(std::list<cui::Team *>{other.team}, teams_->GetTeams());
   EXPECT_EQ(1u, teams_->made.size());
}


TEST_F(TeamMgrTest, LookupsFollowTheTeamUntilItsObjectGoes)
{
   const std::string path = MakeTeam("t.hvtm", {"a", "b"});
   Request open;
   teams_->OpenTeam(path, open.Abort(), open.Done(), false);
   ASSERT_EQ(Texts{"done 1"}, open.seen);
   cui::Team *team = open.team;
   const std::string id = team->GetTeamId();
   EXPECT_EQ(team, teams_->FindTeamById(id));
   EXPECT_EQ(team, teams_->FindTeamByPath(path));
   EXPECT_EQ(nullptr, teams_->FindTeamByPath(dir_ + "/./t.hvtm")) << "exactly as reported";
   cui::VM *b = team->GetVMs()[1];
   EXPECT_EQ(team, teams_->FindTeamByVM(b->GetPath()));
   EXPECT_EQ(nullptr, teams_->FindTeamByVM(b->GetCfgPath()));
   /* A team whose members are not loaded has none to offer. */
   const std::string other = MakeTeam("u.hvtm", {"d"});
   cui::VM *outsider = mgr_->OpenVM(dir_ + "/d/d.hvx", 0, nullptr);
   EXPECT_EQ(nullptr, teams_->FindTeamByVM(outsider->GetPath()));
   cui::Team *unloaded = teams_->CreateTeam(other, false);
   teams_->AddTeam(unloaded);
   EXPECT_EQ(nullptr, teams_->FindTeamByVM(outsider->GetPath()));
   EXPECT_EQ((std::list<cui::Team *>{team, unloaded}), teams_->GetTeams());

   teams_->DeleteTeamObject(team);
   EXPECT_EQ(std::list<cui::Team *>{unloaded}, teams_->GetTeams());
   EXPECT_EQ(nullptr, teams_->FindTeamByPath(path));
   EXPECT_EQ(nullptr, teams_->FindTeamById(id));
   EXPECT_EQ(nullptr, teams_->FindTeamByVM(b->GetPath()));
   teams_->DeleteTeamObject(nullptr);
   teams_->DeleteTeamObject(unloaded);
   EXPECT_TRUE(teams_->GetTeams().empty());
   mgr_->ReleaseVM(outsider);
}


TEST_F(TeamMgrTest, ANewTeamStaysOutsideAndADestroyedInventoryCallsNobody)
{
   int added = 0;
   teams_->teamAdded.connect([&](cui::Team *) { added++; });
   Request fresh;
   teams_->NewTeam(fresh.Abort(), fresh.Done());
   ASSERT_EQ(Texts{"done 1"}, fresh.seen);
   ASSERT_NE(nullptr, fresh.team);
   EXPECT_EQ("", fresh.team->GetPath());
   EXPECT_TRUE(teams_->GetTeams().empty());
   EXPECT_EQ(nullptr, teams_->FindTeamById(fresh.team->GetTeamId()));
   EXPECT_EQ(0, added);
   delete fresh.team;

   /* The inventory goes while a load waits for its question. */
   const std::string path = MakeTeam("t.hvtm", {"a"});
   Hide("a");
   Request waiting;
   teams_->OpenTeam(path, waiting.Abort(), waiting.Done(), false);
   ASSERT_EQ(1u, teams_->made.size());
   cui::Team *team = teams_->made[0];
   auto gone = std::move(teams_);
   teams_.reset(new CountingTeamMgr(dlgs_));
   gone.reset();
   Answer("a", 1);
   AnvaraTestDrainLoop();
   EXPECT_TRUE(waiting.seen.empty());
   delete team;
}

} // namespace
