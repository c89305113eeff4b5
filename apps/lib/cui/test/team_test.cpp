/* team_test.cpp --
 *    The team model over the API hosted in the test process: its file,
 *    properties, segments, current member and action states.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>

#include "anvaraClientMetaData.h"
#include "anvaraFile.h"
#include "anvaraTeam.h"
#include "anvaraTestUtil.h"
#include "anvaraVM.h"
#include "anvaraVMInt.h"
#include "anvaraxx/Host.h"
#include "cui/team.h"

namespace {

class TeamModelTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(true));
      anvara::SetHostHandle(host_);
      dir_ = home_.path() + "/vms";
      ASSERT_EQ(0, mkdir(dir_.c_str(), 0755));
   }
   void TearDown() override {
      anvara::SetHostHandle(1000);
      AnvaraTestDrainLoop();
      AnvaraHostedTest::TearDown();
   }
   /* The code of the anvara::Error that f throws, -1 for none. */
   template <class F> static long CodeOf(F f, std::string *text = nullptr) {
      try {
         f();
      } catch (const anvara::Error &e) {
         if (text != nullptr) {
            *text = e.what();
         }
         return e.GetCode();
      }
      return -1;
   }

   std::string dir_;
};


TEST_F(TeamModelTest, CreatingOpeningAndSavingTheFile)
{
   /* Whatever is at the path stays as it was. */
   std::string other = dir_ + "/notes.txt";
   AnvaraTestWrite(other, "not a team");
   std::string team = dir_ + "/t.hvtm";
   auto first = std::make_unique<cui::Team>(team, nullptr, true);
   std::string bytes = AnvaraTestRead(team);
   ASSERT_FALSE(bytes.empty());
   for (const std::string &path : {other, team}) {
      std::string text;
      EXPECT_EQ(1, CodeOf([&] { cui::Team(path, nullptr, true); }, &text)) << path;
      EXPECT_EQ("The file \"" + path + "\" already exists", text);
   }
   EXPECT_EQ("not a team", AnvaraTestRead(other));
   EXPECT_EQ(bytes, AnvaraTestRead(team));

   /* A second holder of an open team is refused. */
   EXPECT_EQ(ANVARA_FILE_ALREADY_LOCKED, CodeOf([&] { cui::Team(team, nullptr, false); }));
   std::string text;
   EXPECT_EQ(ANVARA_FILE_NOT_FOUND,
             CodeOf([&] { cui::Team(dir_ + "/missing.hvtm", nullptr, false); }, &text));
   EXPECT_EQ(anvara::GetErrorText(ANVARA_FILE_NOT_FOUND), text);

   EXPECT_EQ(team, first->GetPath());
   EXPECT_EQ("t", first->GetFileName());
   EXPECT_TRUE(first->IsValid());
   EXPECT_EQ(AnvaraTestStr(first->GetHandle(), ANVARA_PROP_TEAM_ID), first->GetTeamId());
   EXPECT_FALSE(first->GetTeamId().empty());
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(first->GetHandle(), ANVARA_PROP_TEAM_NAME, "lab", 0));
   EXPECT_EQ("lab", first->GetName());
   EXPECT_EQ("", first->GetNotes());
   {
      AnvaraHandle copy = 0, metadata = 0;
      ASSERT_EQ(0u, AnvaraHandle_BeginEdit(first->GetHandle(), 0, &copy));
      ASSERT_EQ(0u, AnvaraHandle_GetClientMetaData(copy, &metadata));
      ASSERT_EQ(0u, AnvaraClientMetaData_SetAttribute(metadata, "notes", "Two lines\nof notes"));
      AnvaraHandle_Release(metadata);
      AnvaraHandle cb = AnvaraTestNewCallback();
      ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
      ASSERT_TRUE(AnvaraTestAwaitCallback(cb));
      AnvaraHandle_Release(cb);
      AnvaraHandle_Release(copy);
   }
   EXPECT_EQ("Two lines\nof notes", first->GetNotes());

   /* Destruction unlocks the file for the next holder. */
   first.reset();
   AnvaraTestDrainLoop();
   cui::Team again(team, nullptr, false);
   EXPECT_TRUE(again.IsValid());
   EXPECT_TRUE(again.GetVMs().empty());
   EXPECT_EQ(-1, again.GetCurrentVMIndex());
   EXPECT_EQ(0, again.GetPowerOffState());
   EXPECT_TRUE(again.IsIdle());

   /* Without a path: valid, in memory, until saved. */
   cui::Team fresh("", nullptr, true);
   EXPECT_TRUE(fresh.IsValid());
   EXPECT_EQ("", fresh.GetPath());
   EXPECT_EQ(ANVARA_FILE_ALREADY_EXISTS, CodeOf([&] { fresh.SaveAs(other); }));
   EXPECT_EQ("", fresh.GetPath());
   std::string saved = dir_ + "/saved.hvtm";
   fresh.SaveAs(saved);
   EXPECT_EQ(saved, fresh.GetPath());
   EXPECT_TRUE(AnvaraTestExists(saved));
}


TEST_F(TeamModelTest, AdoptedHandleCountsAsLoaded)
{
   std::string path = dir_ + "/h.hvtm";
   AnvaraHandle handle = 0;
   ASSERT_EQ(0u, AnvaraVMTeam_Create(host_, path.c_str(), &handle));
   AnvaraHandle_AddRef(handle);
   {
      cui::Team team(handle, path, nullptr);
      EXPECT_TRUE(AnvaraHandle_IsFileLocked(handle, ANVARA_FILE_LOCK_EXCLUSIVE));
      int done = 0, failed = 0;
      team.LoadVMs([&](bool, const cui::Error &) { failed++; }, [&] { done++; });
      EXPECT_EQ(1, done);
      EXPECT_EQ(0, failed);

      /* A property set through the API reaches the model. */
      int changes = 0;
      team.changed.connect([&] { changes++; });
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(handle, ANVARA_PROP_TEAM_NAME, "lab", 0));
      ASSERT_TRUE(AnvaraTestLoopUntil([&] { return changes > 0; }));
      EXPECT_EQ("lab", team.GetName());

      /* No member reports anything. */
      cui::Team::OnStateEvent(handle, 4, 0, &team);
      EXPECT_EQ(3, team.GetPowerOffState());
      EXPECT_EQ(0, team.GetPowerOnState());
      EXPECT_EQ(0, team.GetPowerState());
      EXPECT_EQ(0, team.GetResetState());
      EXPECT_EQ("Power on this team", cui::GetTeamPowerOnTooltip(&team));
   }
   AnvaraTestDrainLoop();
   EXPECT_FALSE(AnvaraHandle_IsFileLocked(handle, ANVARA_FILE_LOCK_EXCLUSIVE));
   /* A later write reaches no freed model. */
   ASSERT_EQ(0u, AnvaraHandle_SetProperties(handle, ANVARA_PROP_TEAM_NAME, "wan", 0));
   AnvaraTestDrainLoop();

   /* Another holder keeps it locked: the handle is given back. */
   AnvaraHandle_AddRef(handle);
   ASSERT_EQ(0u, AnvaraHandle_LockFile(handle, ANVARA_FILE_LOCK_EXCLUSIVE));
   uint32 refs = AnvaraHandle_GetRefCount(handle);
   EXPECT_NE(-1, CodeOf([&] { cui::Team(handle, path, nullptr); }));
   EXPECT_EQ(refs - 1, AnvaraHandle_GetRefCount(handle));
   AnvaraHandle_UnlockFile(handle, ANVARA_FILE_LOCK_EXCLUSIVE);
   AnvaraHandle_Release(handle);
}


TEST_F(TeamModelTest, SegmentNames)
{
   cui::Team team("", nullptr, true);
   EXPECT_EQ("LAN 1", team.NewNetName());
   AnvaraHandle copy = 0;
   ASSERT_EQ(0u, AnvaraHandle_BeginEdit(team.GetHandle(), 0, &copy));
   for (const char *name : {"LAN 1", "LAN 3"}) {
      AnvaraHandle seg = 0;
      ASSERT_EQ(0u, AnvaraVMTeam_AddNetwork(copy, &seg));
      ASSERT_EQ(0u, AnvaraHandle_SetProperties(seg, ANVARA_PROP_LAN_NAME, name, 0));
      AnvaraHandle_Release(seg);
   }
   AnvaraHandle cb = AnvaraTestNewCallback();
   ASSERT_EQ(0u, AnvaraHandle_CommitEdit(copy, 0, cb));
   ASSERT_TRUE(AnvaraTestAwaitCallback(cb));
   AnvaraHandle_Release(cb);
   AnvaraHandle_Release(copy);

   auto nets = team.GetNets();
   ASSERT_EQ(2u, nets.size());
   EXPECT_EQ("LAN 3", nets[1]->GetName());
   EXPECT_EQ("LAN 2", team.NewNetName());
   EXPECT_FALSE(team.IsNetNameUnique("LAN 3"));
   EXPECT_TRUE(team.IsNetNameUnique("LAN 2"));
   EXPECT_TRUE(team.IsNetNameUnique("lan 3"));
   std::string message;
   EXPECT_FALSE(team.ValidateNet("", "0", "0", &message));
   EXPECT_EQ("Please specify a name for the segment.", message);
}


TEST(TeamActionStates, FromTheCombinedPowerState)
{
   const uint32 on = ANVARA_VMSTATE_ON, off = ANVARA_VMSTATE_OFF,
                onPending = ANVARA_VMSTATE_ON_PENDING, suspended = ANVARA_VMSTATE_SUSPENDED,
                suspending = ANVARA_VMSTATE_SUSPEND_PENDING,
                offPending = ANVARA_VMSTATE_OFF_PENDING,
                resetting = ANVARA_VMSTATE_RESET_PENDING;
   const struct {
      uint32 bits;
      int powerOn, powerOff, suspend, reset;
   } cases[] = {
      {0, 0, 3, 0, 0},
      {ANVARA_VMSTATE_TOOLS, 0, 3, 0, 0},
      {on | off, 1, 1, 1, 1},
      {on | off | onPending, 2, 0, 0, 0},
      {suspended, 1, 0, 3, 0},
      {on, 3, 1, 1, 1},
      {off, 1, 3, 0, 0},
      {on | offPending, 3, 2, 0, 0},
      {on | suspending, 3, 0, 2, 0},
      {on | resetting, 3, 0, 0, 2},
      {on | suspended, 1, 1, 1, 1},
   };
   for (const auto &c : cases) {
      cui::TeamActionStates s = cui::GetTeamActionStates(c.bits);
      EXPECT_EQ(c.powerOn, s.powerOn) << c.bits;
      EXPECT_EQ(c.powerOff, s.powerOff) << c.bits;
      EXPECT_EQ(c.suspend, s.suspend) << c.bits;
      EXPECT_EQ(c.reset, s.reset) << c.bits;
   }
   EXPECT_EQ("Power on this team", cui::GetTeamPowerOnTooltip(nullptr));
}

} // namespace


#include "cuiTeamTestUtil.h"
#include "cui/localHost.h"
#include "cui/vm.h"

namespace {

class TeamMembersTest : public CuiTeamTest {
protected:
   /* A team of three members at dir_/t.hvtm; their configurations. */
   std::vector<std::string> ThreeMembers() {
      std::vector<std::string> cfgs = {WriteVm("a"), WriteVm("b"), WriteVm("c")};
      WriteTeam(teamPath_ = dir_ + "/t.hvtm", cfgs);
      return cfgs;
   }
   /* The machines the API opened while writing the team go. */
   void ReleaseHeld() {
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
   }
   std::string teamPath_;
};


TEST_F(TeamMembersTest, LoadingOpensEachMemberOnceThroughTheInventory)
{
   std::vector<std::string> cfgs = ThreeMembers();
   ReleaseHeld();
   /* A file that gives no start settings: the members' defaults. */
   std::string file = AnvaraTestRead(teamPath_);
   file = std::regex_replace(file, std::regex("<Start(Group|Completion|Delay) [^<]*</Start"
                                              "(Group|Completion|Delay)>"), "");
   ASSERT_EQ(std::string::npos, file.find("Start")) << file;
   AnvaraTestWrite(teamPath_, file);
   auto team = std::make_unique<cui::Team>(teamPath_, dlgs_, false);
   EXPECT_TRUE(team->GetVMs().empty());
   int changed = 0, states = 0, events = 0, done = 0;
   std::vector<std::string> order;
   team->changed.connect([&] { changed++; order.push_back("changed"); });
   team->actionStates.connect([&] { states++; order.push_back("states"); });
   team->stateEvent.connect([&] { events++; order.push_back("event"); });
   team->LoadVMs([&](bool, const cui::Error &e) { ADD_FAILURE() << e.what(); },
                 [&] { done++; order.push_back("done"); });
   ASSERT_EQ(1, done);
   EXPECT_EQ((std::vector<std::string>{"changed", "states", "event", "done"}), order);

   std::vector<cui::VM *> vms = team->GetVMs();
   ASSERT_EQ(3u, vms.size());
   EXPECT_EQ(3u, mgr_->GetVMs().size());
   /* The API's machines are the inventory's: one host services. */
   for (size_t i = 0; i < vms.size(); i++) {
      EXPECT_EQ(cfgs[i], vms[i]->GetCfgPath());
      AnvaraHandle member = 0;
      ASSERT_EQ(0u, AnvaraVMTeam_GetVM(team->GetHandle(), static_cast<int32>(i), &member));
      char *path = nullptr;
      ASSERT_EQ(0u, AnvaraHandle_GetVmdbInfo(member, nullptr, &path, nullptr));
      AnvaraHandle_Release(member);
      ASSERT_NE(nullptr, path);
      EXPECT_EQ(vms[i]->GetPath(), path);
      free(path);
   }

   /* Current member. */
   EXPECT_EQ(0, team->GetCurrentVMIndex());
   order.clear();
   team->SetCurrentVMIndex(0);
   EXPECT_TRUE(order.empty());
   team->SetCurrentVMIndex(7);
   EXPECT_EQ((std::vector<std::string>{"changed", "states"}), order);
   EXPECT_EQ(2, team->GetCurrentVMIndex());
   team->SetCurrentVM(vms[1]);
   EXPECT_EQ(1, team->GetCurrentVMIndex());
   order.clear();
   team->SetCurrentVM(nullptr);
   EXPECT_EQ(1, team->GetCurrentVMIndex());
   EXPECT_TRUE(order.empty());

   /* All off: editable; removal follows the machine's own verdict. */
   EXPECT_EQ(cui::VM::POWERED_OFF, team->GetMembersPowerState());
   EXPECT_TRUE(team->IsIdle());
   EXPECT_TRUE(team->IsEditable());
   EXPECT_EQ(vms[1]->CanDelete(), team->CanRemoveCurrentVM());
   EXPECT_EQ(vms[0]->CanDelete(), team->CanRemoveVM(vms[0]));
   int group = -1, completion = -1, delay = -1;
   AnvaraHandle member = team->FindMemberHandle(vms[2]);
   ASSERT_NE(0, member);
   int32 g = -1, c = -1, d = -1;
   ASSERT_EQ(0u, AnvaraVMTeam_GetVMStartOptions(team->GetHandle(), member, &g, &c, &d));
   AnvaraHandle_Release(member);
   team->GetVMStartOptions(vms[2], &group, &completion, &delay);
   EXPECT_EQ(g, group);
   EXPECT_EQ(c, completion);
   EXPECT_EQ(d, delay);
   EXPECT_EQ(1, group);
   EXPECT_EQ(1, completion);
   EXPECT_EQ(0, delay);

   /* The machine of another team is no member. */
   cui::VM *outsider = mgr_->OpenVM(WriteVm("d"), 0, nullptr);
   try {
      team->GetVMStartOptions(outsider, nullptr, nullptr, nullptr);
      ADD_FAILURE() << "no error";
   } catch (const anvara::Error &e) {
      EXPECT_EQ(4000u, e.GetCode());
   }
   mgr_->ReleaseVM(outsider);

   /* Destruction gives every use back and unlocks the file. */
   int destroyed = 0;
   team->destroyed.connect([&] { destroyed++; });
   team.reset();
   EXPECT_EQ(1, destroyed);
   EXPECT_TRUE(mgr_->GetVMs().empty());
   AnvaraTestDrainLoop();
   cui::Team again(teamPath_, dlgs_, false);
   EXPECT_TRUE(again.IsValid());
}


TEST_F(TeamMembersTest, AMemberThatCannotBeOpenedUndoesTheLoading)
{
   std::vector<std::string> cfgs = ThreeMembers();
   ReleaseHeld();
   cui::Team team(teamPath_, dlgs_, false);
   /* Still there for the team's check, but no configuration to load. */
   ASSERT_EQ(0, unlink(cfgs[2].c_str()));
   ASSERT_EQ(0, mkdir(cfgs[2].c_str(), 0755));
   int failed = 0, done = 0, events = 0;
   team.stateEvent.connect([&] { events++; });
   for (int round = 1; round <= 2; round++) {
      team.LoadVMs([&](bool cancelled, const cui::Error &) {
         EXPECT_FALSE(cancelled);
         failed++;
      }, [&] { done++; });
      EXPECT_EQ(round, failed);
      EXPECT_EQ(0, done);
      EXPECT_EQ(0, events);
      EXPECT_TRUE(team.GetVMs().empty());
      EXPECT_TRUE(mgr_->GetVMs().empty());
   }
}


TEST_F(TeamMembersTest, TheOpenedObjectsListHoldsTeamsByTheirFile)
{
   auto *local = static_cast<cui::LocalHost *>(host_);
   const std::string list = "/user/prefState/val/diri/bv/openedObj/#/";
   auto elements = [&] {
      std::vector<std::string> found;
      for (vmdb::ChildIterator it(models_->root, list); it.IsValid(); it.Next()) {
         found.push_back(models_->root->GetAbsPath(it.GetPath()));
      }
      return found;
   };
   auto idle = [&] {
      return Read("/user/prefState/new/").empty() &&
             !vmdb::ChildIterator(models_->root, "/user/prefState/req/#/").IsValid();
   };
   int errors = 0;
   cui::AbortSlot silent = [&](bool, const cui::Error &) { errors++; };
   cui::Team team(dir_ + "/t.hvtm", dlgs_, true);
   EXPECT_EQ("", local->FindOpenedTeam(team.GetPath()));
   local->AddOpenedTeam(&team, silent);
   ASSERT_TRUE(LoopUntil([&] { return idle() && elements().size() == 1; }));
   const std::string element = local->FindOpenedTeam(team.GetPath());
   ASSERT_EQ(elements()[0], element);
   for (const auto &f : CuiValues{{"present", "1"}, {"type", "team"}, {"dest", hostPath_},
                                  {"file", team.GetPath()}, {"path", ""}}) {
      EXPECT_EQ(f.second, Read(element + f.first)) << f.first;
   }
   local->AddOpenedTeam(&team, silent);
   EXPECT_TRUE(idle()) << "held already";

   local->RemoveOpenedTeam(&team, silent);
   /* Only present/ changes: the file keeps the element, marked removed,
    * and the reloaded list leaves it out. */
   ASSERT_TRUE(LoopUntil([&] { return idle() && elements().empty(); }));
   const std::string file = VmdbReadFile(HomePath(".halvex/preferences"));
   for (const auto &f : CuiValues{{"present", "FALSE"}, {"type", "team"},
                                  {"file", team.GetPath()}}) {
      std::string line = "pref.bv.openedObj0." + f.first + " = \"" + f.second + "\"\n";
      EXPECT_NE(std::string::npos, file.find(line)) << line << file;
   }
   EXPECT_EQ(0, errors);
}

} // namespace
