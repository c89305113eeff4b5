/* teamPower_test.cpp --
 *    The team's power operations over the API hosted in the test process,
 *    its members run by halvex-vmx through the one host services: the
 *    options each member's VM process is asked with, the start-up options
 *    cleared from the last member to the first, the confirmations, the
 *    recordings ended first, and the LAN settings sent to one member.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "anvaraTeam.h"
#include "anvaraVMPower.h"
#include "connect.h"
#include "connectUnix.h"
#include "cuiTeamTestUtil.h"
#include "vmhsInt.h"
#include "cui/movie.h"
#include "cui/team.h"
#include "standinControlClient.h"

namespace {

// Drives a cui::Team through its power operations and judges them by three traces: the end texts
// gathered in a TeamEnds, the dialogs recorded by dlgs_, and the halvex.log of each member.
// MakeTeam has to run first, since the other helpers look members up through team_ and names_. A
// test then starts an operation with Run, or with PowerOp when a question must be answered in
// between, and spins the loop with LoopUntil until an end or state arrives. Logs keep growing
// during a test, so counts are compared with earlier ones. Members' states are waited for
// separately from the end of an operation.
typedef std::vector<std::string> Texts;

// Index i means the same member in names_, cfgs_ and the team's GetVMs(), because MakeTeam fills
// them in one order. The helpers that take i do no range check.
class TeamPowerTest : public CuiTeamTest {
protected:
   void SetUp() override {
      CuiTeamTest::SetUp();
      AnvaraTestUseStandIn(run_.path(), HALVEX_VMX_PROGRAM);
      Cnx_SetAuthdPath(AUTHD_STANDIN);
   }
   void TearDown() override {
      // team_ is still null when a test stops before MakeTeam. GetMembersPowerState gives
      // POWERED_ON even if a single member runs, so one running member is enough to need the
      // power-off.
      if (team_ != nullptr && team_->GetMembersPowerState() == cui::VM::POWERED_ON) {
         unsetenv("HALVEX_STANDIN_MODE");
         TeamEnds off;
         // PowerOff is called directly because PowerOp(1, ...) would first put up the
         // confirmation, which nobody answers here.
         team_->PowerOff(0, false, off.Abort(), off.Done());
         EXPECT_TRUE(LoopUntil([&] { return !off.seen.empty(); }));
         // The end of the operation and the members' states arrive separately, so both are waited
         // for before the objects go.
         EXPECT_TRUE(LoopUntil([&] {
            return team_->GetMembersPowerState() != cui::VM::POWERED_ON;
         }));
      }
      // The watcher's callbacks write to cfgCmds_ and it was made on db_, so it is dropped before
      // the team and before the base class tears down.
      watch_ = vmdb::RefPtr<vmdb::Context>();
      team_.reset();
      // The environment belongs to the whole process: a value left behind would reach the VM
      // processes of the next test.
      for (const char *v : {"HALVEX_STANDIN_CONTROL", "HALVEX_STANDIN_MODE",
                            "HALVEX_STANDIN_POWER_DELAY_MS", "HALVEX_STANDIN_RENDEZVOUS",
                            "HALVEX_VMX_FULLPATH"}) {
         unsetenv(v);
      }
      CuiTeamTest::TearDown();
      CnxUnix_SetRendezvousDir(nullptr);
   }

   /* A loaded team "lab" of the members named (their display names), all
    * in start group 0 without a start delay. */
   cui::Team *MakeTeam(const Texts &names) {
      for (const std::string &n : names) {
         // WriteVm supplies the path; the file is then overwritten with kCuiTestVm under the
         // member's own display name. The 5 is the length of "Box" with both its quotes, so for
         // "a" the text "Box" in quotes becomes "a" in quotes.
         cfgs_.push_back(WriteVm(n));
         std::string text = kCuiTestVm;
         text.replace(text.find("\"Box\""), 5, "\"" + n + "\"");
         AnvaraTestWrite(cfgs_.back(), text);
         names_.push_back(n);
      }
      const std::string path = dir_ + "/t.hvtm";
      WriteTeam(path, cfgs_);
      std::string file = AnvaraTestRead(path);
      for (const char *key : {"StartGroup", "StartDelay"}) {
         // The closing "<" is part of the match and is put back, so the whole number is replaced:
         // a StartDelay of 10 becomes 0, not 00.
         std::regex value(std::string("<") + key + " type=\"integer\">[0-9]+<");
         file = std::regex_replace(file, value, std::string("<") + key +
                                                   " type=\"integer\">0<");
      }
      AnvaraTestWrite(path, file);
      // The file was just edited behind the API's back. The handles from writing it are released
      // and the loop drained before the team is opened from that path.
      for (AnvaraHandle h : held_) {
         AnvaraHandle_Release(h);
      }
      held_.clear();
      AnvaraTestDrainLoop();
      team_.reset(new cui::Team(path, dlgs_, false));
      TeamEnds load;
      team_->LoadVMs(load.Abort(), load.Done());
      // Checked without spinning the loop: with every member present, LoadVMs ends before it
      // returns.
      EXPECT_EQ(Texts{"done"}, load.seen);
      EXPECT_EQ(names.size(), team_->GetVMs().size());
      // The power-off question quotes this name, and the expected texts below contain "lab".
      EXPECT_EQ(0u, AnvaraHandle_SetProperties(team_->GetHandle(), ANVARA_PROP_TEAM_NAME,
                                               "lab", 0));
      return team_.get();
   }
   // Reads the file anew at each call. A member whose VM process never started gives an empty
   // string.
   std::string Log(size_t i) { return VmdbReadFile(dir_ + "/" + names_[i] + "/halvex.log"); }
   /* The option words (0 without) of member i's channel requests of
    * opcode op. */
   std::vector<uint32> Requests(size_t i, uint32 op) {
      std::vector<uint32> found;
      const std::string mark = "standin: channel request ";
      std::istringstream lines(Log(i));
      for (std::string line; std::getline(lines, line);) {
         size_t at = line.find(mark);
         if (at == std::string::npos) {
            continue;
         }
         std::string hex = line.substr(at + mark.size());
         // Two hex digits make a byte, so the opcode at digit 30 is byte 15. The length test comes
         // first because substr throws when it starts past the end.
         if (hex.size() < 38 || std::stoul(hex.substr(30, 2), nullptr, 16) != op) {
            continue;
         }
         uint32 word = 0;
         // The option word is bytes 35 to 38, lowest byte first, so the loop runs from the last
         // byte down: 10 00 00 00 gives 16. A request shorter than 78 digits has no such word and
         // leaves 0.
         for (int b = 3; b >= 0 && hex.size() >= 78; b--) {
            word = (word << 8) | std::stoul(hex.substr(70 + 2 * b, 2), nullptr, 16);
         }
         found.push_back(word);
      }
      return found;
   }
   // Counts over the whole log so far. To prove that something new happened, take the count before
   // the step and compare afterwards.
   size_t Count(size_t i, const std::string &text) {
      std::string log = Log(i);
      size_t n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
         n++;
      }
      return n;
   }
   /* Runs op to its end. */
   Texts Run(int op, int mode) {
      // The tests use op 0 to power on, 1 to power off, 2 to suspend, 3 to resume and 4 to reset.
      // Nothing here answers a dialog, so an operation that asks a question has to go through
      // PowerOp instead. The result is empty if no end arrived in time.
      TeamEnds e;
      team_->PowerOp(op, mode, e.Abort(), e.Done());
      EXPECT_TRUE(LoopUntil([&] { return !e.seen.empty(); }));
      return e.seen;
   }
   /* No VM process is linked to the database any more. */
   bool Unlinked() {
      // Each link is an entry below /db/connection/, so an iterator that is invalid from the start
      // means there are none.
      return !vmdb::ChildIterator(models_->root, "/db/connection/#/").IsValid();
   }
   // Stricter than GetMembersPowerState, which already reports POWERED_ON for a mix of running and
   // stopped members. A team without members gives true.
   bool AllIn(int state) {
      for (cui::VM *vm : team_->GetVMs()) {
         if (vm->GetPowerState() != state) {
            return false;
         }
      }
      return true;
   }
   /* Powers member i on through the host services, its VM process
    * controlled at control. */
   void PowerOnMember(size_t i, const std::string &control) {
      // Set before the power-on so that the process started by it sees this path. The value stays
      // set until the next call replaces it or TearDown clears it.
      setenv("HALVEX_STANDIN_CONTROL", control.c_str(), 1);
      vm_ = team_->GetVMs()[i]->GetPath();
      ASSERT_EQ("done", Outcome(Cmd("powerOn", {})));
      ASSERT_TRUE(LoopUntil([&] { return team_->GetVMs()[i]->GetPowerState() ==
                                        cui::VM::POWERED_ON; }));
   }
   /* Records each member's "setCfgState" commands as the member's name. */
   void WatchCfgCommands() {
      // Needs the loaded team, as the paths come from its members. The name is captured by value
      // because vm changes with each turn of the loop.
      watch_ = new vmdb::Context(db_, VmdbPollGtk_Get());
      for (cui::VM *vm : team_->GetVMs()) {
         std::string name = vm->GetName();
         watch_->RegisterCallback(vm->GetPath() + "cmd/##/op/",
                                  vmdb::Context::ChangeSlot([this, name](VmdbChange *c) {
            // One callback can bring a chain of changes, and a change may carry no value.
            // Appending in order lets the tests compare the sequence of members, not just the set.
            for (; c != NULL; c = c->next) {
               if (c->value != NULL && std::string(c->value) == "setCfgState") {
                  cfgCmds_.push_back(name);
               }
            }
         }), false);
      }
   }
   TQuestion *Question() { return dynamic_cast<TQuestion *>(dlgs_->Last()); }
   // Null when the latest dialog is of another kind, so callers assert on it before using it.
   TSQuestion *SQuestion() { return dynamic_cast<TSQuestion *>(dlgs_->Last()); }

   VmdbTempDir run_;
   Texts cfgs_;
   Texts names_;
   Texts cfgCmds_;
   vmdb::RefPtr<vmdb::Context> watch_;
   // MakeTeam hands out the bare pointer, which stays valid until TearDown resets this.
   std::unique_ptr<cui::Team> team_;
};


TEST_F(TeamPowerTest, SuspendTakesTheModesOptionAndResumeClearsStartupOptionsLastFirst)
{
   cui::Team *team = MakeTeam({"a", "b", "c"});
   WatchCfgCommands();
   EXPECT_EQ(Texts{"done"}, Run(0, 3));
   // The host services see the clearing commands in reverse member order, although all members
   // share one start group.
   EXPECT_EQ((Texts{"c", "b", "a"}), cfgCmds_);
   ASSERT_TRUE(LoopUntil([&] { return AllIn(cui::VM::POWERED_ON); }));
   /* The LAN settings went to each member. */
   for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(1u, Requests(i, 30).size()) << i;
   }

   /* Mode to option: the bit is in the word each VM process is asked with. */
   const struct {
      int mode;
      uint32 option;
   } modes[] = {{0, 2}, {1, 1}, {2, 32}, {3, 16}};
   // The log survives the restart of a VM process, so after the k-th suspend each member must show
   // k requests of opcode 3. This also proves that resuming adds none.
   size_t suspends = 0;
   for (const auto &m : modes) {
      SCOPED_TRACE(m.mode);
      // Remembered so that a dialog made and already closed would still be noticed.
      size_t made = dlgs_->made.size();
      EXPECT_EQ(Texts{"done"}, Run(2, m.mode));
      EXPECT_EQ(made, dlgs_->made.size()) << "no question";
      suspends++;
      /* Their VM processes go before they can take a change. */
      ASSERT_TRUE(LoopUntil([&] {
         // The 3 is the state of the team's suspend action, not a cui::VM state. It comes from the
         // API and can lag behind the members' models, hence the joint wait.
         return AllIn(cui::VM::SUSPENDED) && Unlinked() && team->GetPowerState() == 3;
      }));
      for (size_t i = 0; i < 3; i++) {
         std::vector<uint32> words = Requests(i, 3);
         ASSERT_EQ(suspends, words.size()) << i;
         // Only the mode's own bit is compared, as the word may hold others: for mode 3, the last
         // word masked with 16 must be 16.
         EXPECT_EQ(m.option, words.back() & m.option) << i << " " << words.back();
      }
      /* Resume: the start-up options go again, last member first. */
      cfgCmds_.clear();
      EXPECT_EQ(Texts{"done"}, Run(3, 3));
      EXPECT_EQ((Texts{"c", "b", "a"}), cfgCmds_);
      ASSERT_TRUE(LoopUntil([&] { return AllIn(cui::VM::POWERED_ON); }));
   }
   EXPECT_TRUE(dlgs_->live.empty());
}


TEST_F(TeamPowerTest, AMemberThatRefusesItsChangeStopsThePowerOn)
{
   cui::Team *team = MakeTeam({"a", "b", "c"});
   WatchCfgCommands();
   /* Another change of b is under way: the host services hold it. */
   const std::string b = team->GetVMs()[1]->GetPath();
   VMHSVM *held = VMHSFindVM(client_->hs, b.c_str());
   ASSERT_NE(nullptr, held);
   // Held before the write below, so the request stays pending and the configuration change counts
   // as under way when the team reaches b.
   Vmdb_HoldCallbacks(held->ctx, TRUE);
   Write(b + "vmx/cfgState/new", b + "vmx/cfgState/req/#held/");
   TeamEnds on;
   team->PowerOp(0, 3, on.Abort(), on.Done());
   ASSERT_TRUE(LoopUntil([&] { return !on.seen.empty(); }));
   // Drained after the abort so that a late command to a would still show up in cfgCmds_.
   VmhsTestDrainLoop();
   EXPECT_EQ(Texts{"abort A configuration state change operation is already in progress.\n"
                   "Your changes will not be saved."},
             on.seen);
   // c was cleared and b refused, so a was never asked. The clearing comes before any member
   // starts, which is why all stay off and no log exists.
   EXPECT_EQ((Texts{"c", "b"}), cfgCmds_);
   EXPECT_TRUE(AllIn(cui::VM::POWERED_OFF));
   for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ("", Log(i)) << "no VM process for " << i;
   }
   // Lets the host services handle callbacks again before TearDown uses the loop.
   Vmdb_HoldCallbacks(held->ctx, FALSE);
}


TEST_F(TeamPowerTest, ResetAndPowerOffAreConfirmed)
{
   cui::Team *team = MakeTeam({"a", "b"});
   const std::string reset =
      "SQuestion|Are you sure that you want to reset the team?||OK,Cancel|1|0";
   const std::string off =
      "SQuestion|Please check that you have shut down the guest operating systems of all "
      "virtual machines in the team before powering off.\n\nAre you sure you want to power "
      "off the team \"lab\"?||OK,Cancel|1|0";
   for (const auto &c : std::vector<std::pair<int, std::string>>{{4, reset}, {1, off}}) {
      SCOPED_TRACE(c.first);
      TeamEnds e;
      team->PowerOp(c.first, 0, e.Abort(), e.Done());
      // PowerOp puts the question up before it returns, so no wait is needed.
      TSQuestion *q = SQuestion();
      ASSERT_NE(nullptr, q);
      EXPECT_EQ(c.second, q->what);
      EXPECT_TRUE(e.seen.empty());
      // The choice is the index into "OK,Cancel": 0 confirms, 1 declines.
      q->choice = 1;
      dlgs_->Answer(q);
      VmhsTestDrainLoop();
      EXPECT_EQ(Texts{"abort cancelled Operation cancelled."}, e.seen);
      EXPECT_TRUE(dlgs_->live.empty());

      /* "OK" starts it: with every member off nobody takes part. */
      TeamEnds ok;
      team->PowerOp(c.first, 0, ok.Abort(), ok.Done());
      ASSERT_NE(nullptr, SQuestion());
      SQuestion()->choice = 0;
      dlgs_->Answer(SQuestion());
      ASSERT_TRUE(LoopUntil([&] { return !ok.seen.empty(); }));
      EXPECT_EQ(Texts{"done"}, ok.seen);
   }

   /* Suppressed: the reset starts at once. */
   Write({{"/user/hintsState/val/hint/#1/id/", "diri.teamReset"},
          {"/user/hintsState/val/hint/#1/enabled/", "0"}});
   size_t made = dlgs_->made.size();
   // Run fits here because the disabled hint leaves no question to answer.
   EXPECT_EQ(Texts{"done"}, Run(4, 0));
   EXPECT_EQ(made, dlgs_->made.size());

   /* A team never named cannot be asked about: the power-off ends. */
   cui::Team unnamed("", dlgs_, true);
   TeamEnds e;
   unnamed.PowerOp(1, 0, e.Abort(), e.Done());
   // The failure is reported before PowerOp returns, and no dialog is made for it.
   EXPECT_EQ(Texts{"abort " + anvara::GetErrorText(ANVARA_NOT_FOUND)}, e.seen);
   EXPECT_EQ(made, dlgs_->made.size());
}


TEST_F(TeamPowerTest, RecordingsEndBeforeThePowerOffAndTheReset)
{
   cui::Team *team = MakeTeam({"a", "b", "c"});
   // Each member gets a control path of its own, so b alone can be held while a goes on.
   const std::string control = home_.path() + "/control-b";
   PowerOnMember(0, home_.path() + "/control-a");
   PowerOnMember(1, control);
   PowerOnMember(2, home_.path() + "/control-c");
   std::vector<cui::VM *> vms = team->GetVMs();
   auto record = [&](size_t i) {
      vms[i]->NewMovie("/movies/" + names_[i] + ".avi", cui::Movie::QUALITY_LOW, false);
      vms[i]->GetMovie()->BeginRecording(cui::AbortSlot());
   };
   auto recording = [&](size_t i) {
      return vms[i]->GetMovie() != nullptr &&
             vms[i]->GetMovie()->GetState() == cui::Movie::RECORDING;
   };
   // The reset comes first because it leaves the members running for the second round; the
   // power-off has to be last. c never records, so the questions name just a and b.
   const struct {
      int op;
      std::string text;
      std::string sent;
   } cases[] = {
      {4, "SQuestion|The following virtual machines in the team are currently capturing "
          "movies:\na\nb\n\nAre you sure that you want to restart the team and stop its "
          "current movie captures?||OK,Cancel|1|0",
       "standin: reset"},
      {1, "SQuestion|Please check that you have shut down the guest operating systems of all "
          "virtual machines and current movies in the team before powering off.\n\nThe "
          "following virtual machines in the team are currently capturing movies:\na\nb\n\n"
          "Are you sure you want to power off the team \"lab\" and stop its movie "
          "captures?||OK,Cancel|1|0",
       "standin: channel poweredOff"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.op);
      record(0);
      record(1);
      ASSERT_TRUE(LoopUntil([&] { return recording(0) && recording(1); }));
      EXPECT_EQ("a\nb\n", team->GetMovieVMNames());
      // Taken before the operation, as a's log may already hold this text.
      size_t sent = Count(0, c.sent);
      /* Declined: the recordings go on. */
      TeamEnds no;
      team->PowerOp(c.op, 0, no.Abort(), no.Done());
      ASSERT_NE(nullptr, SQuestion());
      SQuestion()->choice = 1;
      dlgs_->Answer(SQuestion());
      EXPECT_EQ(Texts{"abort cancelled Operation cancelled."}, no.seen);
      // Gives a wrongly started end of recording the chance to show before the next check.
      VmhsTestDrainLoop();
      EXPECT_TRUE(recording(0) && recording(1));
      /* b's end of the recording waits. */
      ASSERT_TRUE(StandinControl_Ok(control, "next console:endRecording hold"));
      TeamEnds e;
      team->PowerOp(c.op, 0, e.Abort(), e.Done());
      ASSERT_NE(nullptr, SQuestion());
      EXPECT_EQ(c.text, SQuestion()->what);
      SQuestion()->choice = 0;
      dlgs_->Answer(SQuestion());
      ASSERT_TRUE(LoopUntil([&] { return vms[0]->GetMovie() == nullptr; }));
      ASSERT_TRUE(LoopUntil([&] { return Count(1, "standin: holding console") > 0; }));
      VmhsTestDrainLoop();
      EXPECT_TRUE(recording(1));
      // a has finished its own recording, yet gets nothing: the operation waits for the recordings
      // of all members before it touches one.
      EXPECT_EQ(sent, Count(0, c.sent)) << "held by b";
      EXPECT_TRUE(e.seen.empty());
      ASSERT_TRUE(StandinControl_Ok(control, "release console"));
      ASSERT_TRUE(LoopUntil([&] { return !e.seen.empty(); }));
      EXPECT_EQ(Texts{"done"}, e.seen);
      EXPECT_EQ(nullptr, vms[1]->GetMovie());
      // The line may reach a's log after the operation has reported its end, so it is waited for.
      EXPECT_TRUE(LoopUntil([&] { return Count(0, c.sent) > sent; }));
   }
   EXPECT_TRUE(LoopUntil([&] { return AllIn(cui::VM::POWERED_OFF); }));
}


TEST_F(TeamPowerTest, AMovieThatNeverStartedHoldsNothing)
{
   cui::Team *team = MakeTeam({"a"});
   EXPECT_EQ(Texts{"done"}, Run(0, 3));
   cui::VM *vm = team->GetVMs()[0];
   vm->NewMovie("/movies/a.avi", cui::Movie::QUALITY_LOW, false);
   // A movie that was created counts as a capture even without BeginRecording, so the question
   // comes up. After "OK" there is no recording whose end could be waited for, and the power-off
   // must still finish.
   EXPECT_TRUE(team->HasMovieCapture());
   TeamEnds e;
   team->PowerOp(1, 0, e.Abort(), e.Done());
   ASSERT_NE(nullptr, SQuestion());
   SQuestion()->choice = 0;
   dlgs_->Answer(SQuestion());
   ASSERT_TRUE(LoopUntil([&] { return !e.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, e.seen);
   EXPECT_TRUE(LoopUntil([&] { return AllIn(cui::VM::POWERED_OFF); }));
}


TEST_F(TeamPowerTest, FailuresOfTheApiOperation)
{
   cui::Team *team = MakeTeam({"a"});
   const struct {
      AnvaraError code;
      std::string seen;
   } cases[] = {
      {3013, "abort cancelled " + anvara::GetErrorText(3013)},
      {14, "abort cancelled " + anvara::GetErrorText(14)},
      {3, "abort " + anvara::GetErrorText(3)},
   };
   for (const auto &c : cases) {
      TeamEnds e;
      // Called directly to check the mapping alone: 3013 and 14 reach the abort slot as cancelled,
      // 3 as a plain failure.
      team->OnPowerOpError(anvara::Error(c.code), e.Abort());
      EXPECT_EQ(Texts{c.seen}, e.seen) << c.code;
   }
   /* A VM process that cannot start. */
   setenv("HALVEX_STANDIN_MODE", "exit-at-once", 1);
   Texts seen = Run(0, 3);
   ASSERT_EQ(1u, seen.size());
   // Position 0 means the text starts with "abort ". The error text itself is left open.
   EXPECT_EQ(0u, seen[0].find("abort ")) << seen[0];
   EXPECT_EQ(std::string::npos, seen[0].find("cancelled")) << seen[0];
}


TEST_F(TeamPowerTest, PowerOnVMSendsTheLanSettingsToOneMember)
{
   cui::Team *team = MakeTeam({"a", "b"});
   EXPECT_EQ(Texts{"done"}, Run(0, 3));
   ASSERT_TRUE(LoopUntil([&] { return AllIn(cui::VM::POWERED_ON); }));
   TeamEnds e;
   team->PowerOnVM(team->GetVMs()[1], e.Abort(), e.Done());
   ASSERT_TRUE(LoopUntil([&] { return !e.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, e.seen);
   // One request came from the team's power-on and one from PowerOnVM, while a stays at its single
   // one.
   EXPECT_EQ(2u, Requests(1, 30).size());
   EXPECT_EQ(1u, Requests(0, 30).size());

   /* A machine the team does not list. */
   cui::VM *outsider = mgr_->OpenVM(WriteVm("d"), 0, nullptr);
   TeamEnds other;
   team->PowerOnVM(outsider, other.Abort(), other.Done());
   ASSERT_TRUE(LoopUntil([&] { return !other.seen.empty(); }));
   EXPECT_EQ(Texts{"abort " + anvara::GetErrorText(3)}, other.seen);
   mgr_->ReleaseVM(outsider);
}


/* The action states as the team's combined power state gives them, with
 * what the members' own states allow. */
TEST_F(TeamPowerTest, ActionStatesFollowTheMembersThroughTheApi)
{
   cui::Team *team = MakeTeam({"a", "b"});
   std::vector<cui::VM *> vms = team->GetVMs();
   int signals = 0;
   team->actionStates.connect([&] { signals++; });
   // Four digits, one per action. As the cases below show, 0 is not available, 1 available, 2
   // under way and 3 already reached: with all members off, "1300" allows only powering on.
   auto states = [&] {
      return std::to_string(team->GetPowerOnState()) + std::to_string(team->GetPowerOffState()) +
             std::to_string(team->GetPowerState()) + std::to_string(team->GetResetState());
   };
   /* Order: power on, power off, suspend, reset. */
   EXPECT_EQ("1300", states());
   EXPECT_TRUE(team->IsEditable());
   // CanRemoveCurrentVM follows the current member, so the index is moved to compare the stopped
   // member with the running one.
   team->SetCurrentVMIndex(1);
   EXPECT_EQ(vms[1]->CanDelete(), team->CanRemoveCurrentVM());

   /* One member on, one off. */
   const std::string control = home_.path() + "/control-b";
   PowerOnMember(0, home_.path() + "/control-a");
   ASSERT_TRUE(LoopUntil([&] { return states() == "1111"; }));
   EXPECT_EQ(cui::VM::POWERED_ON, team->GetMembersPowerState());
   EXPECT_TRUE(team->IsIdle());
   EXPECT_FALSE(team->IsEditable());
   EXPECT_FALSE(vms[0]->CanDelete());
   EXPECT_FALSE(team->CanRemoveVM(vms[0]));
   EXPECT_EQ(vms[1]->CanDelete(), team->CanRemoveVM(vms[1]));
   EXPECT_EQ(vms[1]->CanDelete(), team->CanRemoveCurrentVM());
   team->SetCurrentVMIndex(0);
   EXPECT_FALSE(team->CanRemoveCurrentVM());

   /* While the team powers on (b's VM process holds its start); a's
    * running VM process takes the clearing of its start-up options. */
   setenv("HALVEX_STANDIN_CONTROL", control.c_str(), 1);
   // 600000 ms is ten minutes, far longer than the test should take, so the start ends by the
   // "release exec" below and not by the delay.
   setenv("HALVEX_STANDIN_POWER_DELAY_MS", "600000", 1);
   TeamEnds on;
   team->PowerOp(0, 3, on.Abort(), on.Done());
   ASSERT_TRUE(LoopUntil([&] { return states() == "2000"; })) << states();
   EXPECT_FALSE(team->IsIdle());
   EXPECT_FALSE(team->IsEditable());
   EXPECT_FALSE(team->CanRemoveVM(vms[1]));
   unsetenv("HALVEX_STANDIN_POWER_DELAY_MS");
   /* Released once b's VM process holds the request. */
   ASSERT_TRUE(LoopUntil([&] { return Count(1, "standin: execution state request") > 0; }));
   ASSERT_TRUE(StandinControl_Ok(control, "release exec"));
   ASSERT_TRUE(LoopUntil([&] { return !on.seen.empty(); }));
   EXPECT_EQ(Texts{"done"}, on.seen);
   // a was started by PowerOnMember and not by the team, so its single request comes from the
   // team's power-on.
   EXPECT_EQ(1u, Count(0, "standin: cfgState")) << Log(0);
   ASSERT_TRUE(LoopUntil([&] { return states() == "3111"; }));
   EXPECT_EQ("Power on this team", cui::GetTeamPowerOnTooltip(team));

   /* All suspended: powering on resumes. */
   EXPECT_EQ(Texts{"done"}, Run(2, 3));
   /* The API and the members' models learn it each on its own. */
   ASSERT_TRUE(LoopUntil([&] {
      return states() == "1030" && team->GetMembersPowerState() == cui::VM::SUSPENDED;
   }));
   EXPECT_TRUE(team->IsEditable());
   EXPECT_EQ(3, team->GetPowerState());
   EXPECT_EQ("Resume this team", cui::GetTeamPowerOnTooltip(team));
   // states() changes four times above: 1300, 1111, 2000, 3111, 1030. At least five signals are
   // expected; the bound is open above because the signal may also fire without a change in these
   // digits.
   EXPECT_LT(4, signals);
}


// The alias gives these tests a suite name ending in DeathTest, and googletest runs such suites
// before the others.
typedef TeamPowerTest TeamPowerDeathTest;

TEST_F(TeamPowerDeathTest, OperationsAndModesOutsideTheirCodings)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   // In the threadsafe style the child process runs the test again from the start, so this team is
   // built there too.
   cui::Team *team = MakeTeam({"a"});
   // 5 is one past the last operation, and 4 below is one past the last suspend mode. The pattern
   // leaves the position in the source open.
   EXPECT_DEATH(team->PowerOp(5, 0, cui::AbortSlot(), sigc::slot<void>()),
                "NOT_IMPLEMENTED apps/lib/cui/team:[0-9]+");
   EXPECT_DEATH(team->PowerOp(2, 4, cui::AbortSlot(), sigc::slot<void>()),
                "NOT_IMPLEMENTED apps/lib/cui/team:[0-9]+");
}

} // namespace
