/* vmPower_test.cpp --
 *    The VM model's power operations over host services and the VM
 *    process stand-in: the whole road from a moved disk to a running
 *    guest and back, the command and soft option chosen by state, mode
 *    and configured type, the confirmations with their hints, the other
 *    users of the VM, one confirmation at a time, a movie being
 *    captured, a team member's start-up options, and the tooltips.
 */
#include <gtest/gtest.h>

#include "cui/cui.h"
#include "cui/movie.h"
#include "cui/vm.h"
#include "vmPowerBed.h"

namespace {

// The texts are compared whole with what a dialog recorded, line breaks included. The VM's display
// name, Box, is part of the power-off text; the reset text has no name in it.
const char kPowerOff[] =
   "Please check that you have shut down your guest operating system before powering "
   "off.\n\nAre you sure you want to power off the virtual machine \"Box\"?";
const char kReset[] = "Are you sure that you want to restart the guest operating system?";
// Second half of the missing-file question; the test puts "File not found: <disk>" and a blank
// line in front of it.
const char kPowerPrompt[] =
   "This file is required to power on this virtual machine.  If this file was moved, please "
   "provide its new location.";
// In the form Ends::Abort writes: the 1 marks a cancelled operation, the rest is the error's own
// text.
const char kCancelled[] = "abort 1 Operation cancelled.";

// Builds the record a confirmation leaves in its what field: kind, text, an empty field, then the
// buttons. The buttons stand in the order of the numbers passed to Choose, so 0 is OK and 1 is
// Cancel.
std::string
SQuestion(const std::string &text)
{
   return "SQuestion|" + text + "||OK,Cancel|1|0";
}

// Same record with the other kind in front. The kind is part of the comparison, so a dialog with
// the right text but the wrong kind fails the test.
std::string
Question(const std::string &text)
{
   return "Question|" + text + "||OK,Cancel|1|0";
}


TEST_F(VmPowerTest, TheWholeRoadFromAMovedDiskToARunningGuestAndBack)
{
   // Replaces vm_ and diskDir_. RecordCommands registers on vm_, so this has to come before it.
   UseDiskVm();
   cui::VM *vm = Make();
   RecordCommands();
   Ends on;
   vm->PowerOp(cui::VM::OP_POWER_ON, 1, on.Abort(), on.Done());

   // The two disks lie in separate folders, so supplying the first does not turn up the second and
   // the model has to ask twice.
   for (int i = 0; i < 2; i++) {
      const std::string disk = Disk(i);
      SCOPED_TRACE(disk);
      // Counted after PowerOp or the last Pick has returned: the question is expected from the
      // answer to the check, which arrives through the loop and not inside those calls.
      size_t n = dlgs_->made.size();
      TDlg *question = NextDlg(n);
      ASSERT_NE(nullptr, question) << testing::PrintToString(on.seen)
                                   << testing::PrintToString(commands);
      EXPECT_EQ("Question|File not found: " + disk + "\n\n" + kPowerPrompt +
                   "||Browse...,Cancel|1|0",
                question->what);
      Choose(question, 0);
      TFileBrowser *browser = dlgs_->LastBrowser();
      ASSERT_NE(nullptr, browser);
      EXPECT_EQ("Locate missing file: " + disk, browser->title);
      EXPECT_EQ(diskDir_, browser->folder);
      EXPECT_EQ(2, dlgs_->Pick(browser, Moved(i)));
   }
   ASSERT_TRUE(Ended(on)) << testing::PrintToString(commands);
   EXPECT_EQ(Ends::List{"done"}, on.seen);
   // A supply is followed by a fresh check, and the power-on goes out when a check finds nothing
   // missing: two disks make two supplies, three checks and one powerOn. Mode 1 gives the soft
   // option.
   EXPECT_EQ((std::vector<std::string>{
                "checkMissingFiles disksRW=1",
                "supplyMissingFile fileType=disk filename=disk1.hvdk newFilename=" + Moved(0),
                "checkMissingFiles disksRW=1",
                "supplyMissingFile fileType=disk filename=disk2.HVDK newFilename=" + Moved(1),
                "checkMissingFiles disksRW=1", "powerOn softOption=soft"}),
             commands);
   EXPECT_EQ(cui::VM::POWERED_ON, vm->GetPowerState());
   // The end of the power-on does not promise that the MKS is ready, so that is waited for
   // separately.
   EXPECT_TRUE(LoopUntil([&] { return vm->IsMKSReady(); }));

   Ends off;
   size_t n = dlgs_->made.size();
   vm->PowerOp(cui::VM::OP_POWER_OFF, 1, off.Abort(), off.Done());
   TDlg *confirm = NextDlg(n);
   ASSERT_NE(nullptr, confirm);
   EXPECT_EQ(SQuestion(kPowerOff), confirm->what);
   Choose(confirm, 0);
   ASSERT_TRUE(Ended(off));
   EXPECT_EQ(Ends::List{"done"}, off.seen);
   EXPECT_EQ("powerOff softOption=soft", commands.back());
   EXPECT_TRUE(LoopUntil([&] { return !vm->IsMKSPresent() && !vm->IsMKSReady(); }));
   EXPECT_EQ(cui::VM::POWERED_OFF, vm->GetPowerState());
}


// Mode 0 sends hard, 1 soft and 3 default; mode 2 takes the configured type, where "default"
// counts as soft. Row {"poweredOn", 4, 2, "default", "reset"}: the entry is written,
// IsSoftPowerOp(4) turns true, and "reset softOption=soft" is sent. Op 0 becomes resume when the
// VM is suspended.
TEST_F(VmPowerTest, TheCommandAndItsSoftOptionFollowStateModeAndConfiguredType)
{
   cui::VM *vm = Make();
   RecordCommands();
   // The rows depend on their order: the state a row names is the one the row before left behind.
   // The first powers on, the second suspends, the third resumes, and the last reset leaves the VM
   // running for the refusal tested after the loop. A new row must keep the chain intact.
   const struct {
      const char *state;   /* the VM is brought there first */
      int op, mode;
      const char *type;    /* the powerType entry written, "" for none */
      const char *entry;
      const char *sent;
   } cases[] = {
      {"poweredOff", 0, 0, "", "", "powerOn softOption=hard"},
      {"poweredOn", 2, 1, "", "", "suspend softOption=soft"},
      {"suspended", 0, 3, "", "", "resume softOption=default"},
      {"poweredOn", 1, 0, "", "", "powerOff softOption=hard"},
      {"poweredOff", 0, 2, "soft", "powerOn", "powerOn softOption=soft"},
      {"poweredOn", 4, 2, "default", "reset", "reset softOption=soft"},
      {"poweredOn", 2, 2, "hard", "suspend", "suspend softOption=hard"},
      /* Resume and the power-on of a suspended VM read powerOn. */
      {"suspended", 0, 2, "hard", "powerOn", "resume softOption=hard"},
      {"poweredOn", 2, 2, "soft", "suspend", "suspend softOption=soft"},
      {"suspended", 3, 2, "soft", "powerOn", "resume softOption=soft"},
      {"poweredOn", 1, 2, "hard", "powerOff", "powerOff softOption=hard"},
      {"poweredOff", 0, 2, "default", "powerOn", "powerOn softOption=soft"},
      {"poweredOn", 4, 2, "hard", "reset", "reset softOption=hard"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.sent);
      ASSERT_EQ(c.state, Read(vm_ + "vmx/execState/val")) << "the cases run in a chain";
      if (*c.entry != '\0') {
         std::string node = std::string("vmx/cfgState/val/powerType/") + c.entry;
         if (vm->GetPowerState() == cui::VM::POWERED_ON) {
            Say("set " + node + " " + c.type);
         } else {
            Write(vm_ + node, c.type);
         }
         bool soft = std::string(c.type) != "hard";
         // Mode 2 decides by what the model knows, so the new type has to reach it before PowerOp
         // is called.
         ASSERT_TRUE(LoopUntil([&] { return vm->IsSoftPowerOp(c.op) == soft; }));
      }
      // Taken before PowerOp, because a confirmation may be made inside the call; NextDlg would
      // wait in vain if it were counted afterwards.
      size_t n = dlgs_->made.size();
      Ends ends;
      vm->PowerOp(c.op, c.mode, ends.Abort(), ends.Done());
      if (c.op == cui::VM::OP_POWER_OFF || c.op == cui::VM::OP_RESET) {
         Choose(NextDlg(n), 0);
      }
      ASSERT_TRUE(Ended(ends));
      EXPECT_EQ(Ends::List{"done"}, ends.seen);
      EXPECT_EQ(c.sent, commands.back());
      // The file check comes directly before the command, for a resume as well as for a power-on,
      // even on this VM where nothing has to be supplied.
      if (c.op == cui::VM::OP_POWER_ON || c.op == cui::VM::OP_RESUME) {
         EXPECT_EQ("checkMissingFiles disksRW=1", commands[commands.size() - 2]);
      }
      if (vm->GetPowerState() != cui::VM::POWERED_ON) {
         ASSERT_TRUE(Unmounted());
      }
   }

   /* A power-on of a running VM is the host's refusal. */
   ASSERT_EQ(cui::VM::POWERED_ON, vm->GetPowerState());
   Ends again;
   vm->PowerOp(cui::VM::OP_POWER_ON, 1, again.Abort(), again.Done());
   ASSERT_TRUE(Ended(again));
   // Gives a second, unwanted handler call the chance to arrive, so that the list compared next
   // proves there was exactly one.
   VmhsTestDrainLoop();
   EXPECT_EQ(Ends::List{"abort 0 The virtual machine is already powered on"}, again.seen);
   // Ends finds the code by a cast to vmdb::Error, so this also holds the model to passing on the
   // database's error itself and not just its text.
   EXPECT_EQ(std::vector<int>{VMDB_E_BADSTATE}, again.codes);
   EXPECT_EQ("powerOn softOption=soft", commands.back());
}


TEST_F(VmPowerTest, ConfirmationsAskTheirTextsAndANoCancels)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   RecordCommands();

   /* Suspend goes at once. */
   Ends suspend;
   size_t n = dlgs_->made.size();
   vm->PowerOp(cui::VM::OP_SUSPEND, 1, suspend.Abort(), suspend.Done());
   ASSERT_TRUE(Ended(suspend));
   EXPECT_EQ(Ends::List{"done"}, suspend.seen);
   // made counts dialogs ever opened, so one that was opened and closed again would show here too.
   EXPECT_EQ(n, dlgs_->made.size());
   EXPECT_EQ(std::vector<std::string>{"suspend softOption=soft"}, commands);
   ASSERT_TRUE(Unmounted());
   // Power's own commands are not recorded, so commands still holds just the suspend, which the
   // count after the loop relies on.
   ASSERT_EQ("done", Power("resume"));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));

   const struct {
      int op;
      std::string asked;
   } cases[] = {
      {cui::VM::OP_RESET, SQuestion(kReset)},
      {cui::VM::OP_POWER_OFF, SQuestion(kPowerOff)},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.asked);
      Ends ends;
      n = dlgs_->made.size();
      vm->PowerOp(c.op, 1, ends.Abort(), ends.Done());
      TDlg *d = NextDlg(n);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(c.asked, d->what);
      EXPECT_TRUE(ends.seen.empty());
      Choose(d, 1);
      // No loop runs between the answer and this line: a no calls the abort handler inside Choose.
      EXPECT_EQ(Ends::List{kCancelled}, ends.seen);
      EXPECT_TRUE(dlgs_->live.empty());
   }
   VmhsTestDrainLoop();
   EXPECT_EQ(1u, commands.size()) << "nothing sent after a no";

   /* Switched off in the user's hints, both go without a dialog. */
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(Unmounted());
   // Deletes the model and manages the VM again, so vm must not be used until Make returns a new
   // one, and the recorder has to be set up again as well.
   SwitchOffHints({"diri.reset", "diri.poweroff"});
   ASSERT_EQ("done", Power("powerOn"));
   vm = Make();
   RecordCommands();
   n = dlgs_->made.size();
   // Reset comes first because it leaves the VM running for the power-off. Mode 0 is used, hence
   // the hard options expected below.
   for (int op : {cui::VM::OP_RESET, cui::VM::OP_POWER_OFF}) {
      Ends ends;
      vm->PowerOp(op, 0, ends.Abort(), ends.Done());
      ASSERT_TRUE(Ended(ends)) << op;
      EXPECT_EQ(Ends::List{"done"}, ends.seen) << op;
   }
   EXPECT_EQ(n, dlgs_->made.size());
   EXPECT_EQ((std::vector<std::string>{"reset softOption=hard", "powerOff softOption=hard"}),
             commands);
}


// The plain power-off confirmation comes first in all rows. With two or more connected users an OK
// to it opens a second question that lists them, and the command waits for that answer too.
TEST_F(VmPowerTest, OnlyTwoUsersOrMoreAreAskedAbout)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   RecordCommands();
   // No user, the local one, a remote one, then both. A remote user's name and address are set in
   // one transaction so that they appear together. The third row expects ann alone although the
   // second set a local owner: the power cycle between rows clears it.
   const struct {
      const char *lines;
      std::vector<cui::VM::User> users;
   } cases[] = {
      {"unset vmx/localMksOwner", {}},
      {"set vmx/localMksOwner 12.0xabc", {{"Local user", "Localhost"}}},
      {"begin\nset vmx/connections/#1/username ann\n"
       "set vmx/connections/#1/ipAddress 10.0.0.7\ncommit",
       {{"ann", "10.0.0.7"}}},
      {"begin\nset vmx/connections/#1/username ann\n"
       "set vmx/connections/#1/ipAddress 10.0.0.7\nset vmx/localMksOwner 12.0xabc\ncommit",
       {{"ann", "10.0.0.7"}, {"Local user", "Localhost"}}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.lines);
      Say(c.lines);
      // The comparison includes the order, remote user before local user, which is also the order
      // in the question's text.
      ASSERT_TRUE(LoopUntil([&] {
         auto users = vm->GetConnectedUsers();
         return std::vector<cui::VM::User>(users.begin(), users.end()) == c.users;
      }));
      size_t n = dlgs_->made.size();
      Ends ends;
      vm->PowerOp(cui::VM::OP_POWER_OFF, 1, ends.Abort(), ends.Done());
      TDlg *d = NextDlg(n);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(SQuestion(kPowerOff), d->what);
      Choose(d, 0);
      if (c.users.size() >= 2) {
         // Checked without running the loop: the second question is made while the first is being
         // answered. That is also why the plain count in the else branch is enough to show that
         // none came.
         ASSERT_EQ(n + 2, dlgs_->made.size());
         EXPECT_EQ(Question("There are currently 2 users using the virtual machine \"Box\". "
                            "The virtual machine sessions for these users will be closed if "
                            "you choose to power off this virtual machine.\n\n"
                            "Connected users:\n    ann (10.0.0.7)\n    Local user (Localhost)\n"
                            "\nClick OK to power off this virtual machine. Click Cancel to "
                            "cancel this operation."),
                   dlgs_->made.back());
         /* It stays through power-state changes and a newer question. */
         TDlg *users = dlgs_->Last();
         ASSERT_EQ("done", Power("suspend"));
         ASSERT_TRUE(Unmounted());
         ASSERT_EQ("done", Power("resume"));
         ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
         Ends reset;
         vm->PowerOp(cui::VM::OP_RESET, 1, reset.Abort(), reset.Done());
         // The reset's confirmation opens beside the users question instead of replacing it, and
         // cancelling the reset leaves the older question and its operation waiting.
         ASSERT_EQ(2u, dlgs_->live.size());
         Choose(dlgs_->Last(), 1);
         EXPECT_EQ(Ends::List{kCancelled}, reset.seen);
         ASSERT_EQ(1u, dlgs_->live.size());
         EXPECT_EQ(users, dlgs_->Last());
         EXPECT_TRUE(ends.seen.empty());
         Choose(users, 0);
      } else {
         EXPECT_EQ(n + 1, dlgs_->made.size());
      }
      ASSERT_TRUE(Ended(ends));
      EXPECT_EQ(Ends::List{"done"}, ends.seen);
      EXPECT_EQ("powerOff softOption=soft", commands.back());
      ASSERT_TRUE(Unmounted());
      // Leaves the VM off after the last row. The address comparison works because c is a
      // reference into the array; the index has to move along when a row is added.
      if (&c != &cases[3]) {
         ASSERT_EQ("done", Power("powerOn"));
         ASSERT_TRUE(LoopUntil([&] { return vm->GetPowerState() == cui::VM::POWERED_ON; }));
      }
   }
}


TEST_F(VmPowerTest, ANewerConfirmationOrAPowerChangeClosesTheOpenOne)
{
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   RecordCommands();

   Ends first, second;
   vm->PowerOp(cui::VM::OP_POWER_OFF, 1, first.Abort(), first.Done());
   ASSERT_EQ(1u, dlgs_->live.size());
   vm->PowerOp(cui::VM::OP_RESET, 1, second.Abort(), second.Done());
   // The second PowerOp has already called the first one's abort handler by the time it returns;
   // no loop runs in between.
   EXPECT_EQ(Ends::List{kCancelled}, first.seen);
   ASSERT_EQ(1u, dlgs_->live.size());
   EXPECT_EQ(SQuestion(kReset), dlgs_->Last()->what);
   Choose(dlgs_->Last(), 0);
   ASSERT_TRUE(Ended(second));
   EXPECT_EQ(Ends::List{"done"}, second.seen);
   EXPECT_EQ(std::vector<std::string>{"reset softOption=soft"}, commands);

   /* The power state changes under an open one: it is gone before the
    * signal. */
   Ends third;
   vm->PowerOp(cui::VM::OP_RESET, 1, third.Abort(), third.Done());
   ASSERT_EQ(1u, dlgs_->live.size());
   // Filled in as "<open dialogs> <handler calls of third>" at the moment of the signal. "0 1"
   // means that the dialog was closed and its operation aborted before listeners heard of the new
   // state.
   std::vector<std::string> atSignal;
   vm->powerStateChanged.connect([&] {
      atSignal.push_back(std::to_string(dlgs_->live.size()) + " " +
                         std::to_string(third.seen.size()));
   });
   ASSERT_EQ("done", Power("suspend"));
   ASSERT_TRUE(LoopUntil([&] { return !atSignal.empty(); }));
   EXPECT_EQ("0 1", atSignal[0]);
   EXPECT_EQ(Ends::List{kCancelled}, third.seen);
   EXPECT_EQ(1u, commands.size());
}


TEST_F(VmPowerTest, AMovieBeingCapturedEndsBeforeTheCommand)
{
   // Restarts the host services and deletes the model, so it comes before the power-on and Make.
   SwitchOffHints({"diri.poweroff"});
   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   RecordCommands();
   const struct {
      int op;
      std::string asked;
      const char *sent;
   } cases[] = {
      {cui::VM::OP_RESET,
       SQuestion("Are you sure that you want to restart the guest operating system and stop "
                 "the current movie capture?"),
       "reset softOption=soft"},
      /* Asked although the plain power-off hint is switched off. */
      {cui::VM::OP_POWER_OFF,
       Question("Stop the movie capture and power off the virtual machine \"Box\"?"),
       "powerOff softOption=soft"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.sent);
      // Made anew for each row, since the operation under test takes the VM's movie away at its
      // end.
      vm->NewMovie("/movies/Box Movie.avi", cui::Movie::QUALITY_LOW, false);
      Ends begin;
      vm->GetMovie()->BeginRecording(begin.Abort());
      ASSERT_TRUE(LoopUntil([&] { return vm->GetMovie()->GetState() == cui::Movie::RECORDING; }));
      // The log keeps growing over the rows, so the stop is counted against this starting value.
      size_t ends0 = Count("standin: endRecording");

      Say("next console:endRecording hold");
      size_t n = dlgs_->made.size();
      size_t sent = commands.size();
      Ends ends;
      vm->PowerOp(c.op, 1, ends.Abort(), ends.Done());
      TDlg *d = NextDlg(n);
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(c.asked, d->what);
      Choose(d, 0);
      ASSERT_TRUE(Logged("standin: holding console"));
      VmhsTestDrainLoop();
      EXPECT_EQ(sent, commands.size()) << "nothing before the recording stops";
      EXPECT_NE(nullptr, vm->GetMovie());

      Say("release console");
      ASSERT_TRUE(Ended(ends));
      EXPECT_EQ(Ends::List{"done"}, ends.seen);
      EXPECT_EQ(ends0 + 1, Count("standin: endRecording"));
      EXPECT_EQ(nullptr, vm->GetMovie());
      ASSERT_EQ(sent + 1, commands.size());
      EXPECT_EQ(c.sent, commands.back());
      // Ending the capture for a power operation is not reported as an error to whoever began the
      // recording.
      EXPECT_TRUE(begin.seen.empty());
   }

   /* A movie whose recording never started has no stop to wait for. */
   vm->NewMovie("/movies/Idle.avi", cui::Movie::QUALITY_LOW, false);
   ASSERT_EQ(cui::Movie::NOT_STARTED, vm->GetMovie()->GetState());
   ASSERT_TRUE(Unmounted());
   ASSERT_EQ("done", Power("powerOn"));
   size_t n = dlgs_->made.size();
   Ends ends;
   vm->PowerOp(cui::VM::OP_RESET, 1, ends.Abort(), ends.Done());
   TDlg *d = NextDlg(n);
   ASSERT_NE(nullptr, d);
   // Having a movie is enough to get the capture wording, even in NOT_STARTED; with no hold and no
   // recording the reset then goes straight through.
   EXPECT_EQ(cases[0].asked, d->what);
   Choose(d, 0);
   ASSERT_TRUE(Ended(ends));
   EXPECT_EQ(Ends::List{"done"}, ends.seen);
   EXPECT_EQ("reset softOption=soft", commands.back());
}


// The three options are cleared with one setCfgState that carries the configuration's generation
// number. If that is refused, the power-on ends there; if it succeeds, the usual check and powerOn
// follow.
TEST_F(VmPowerTest, ATeamMemberClearsItsStartUpOptionsFirst)
{
   UseDiskVm("inVMTeam = \"TRUE\"\n"
             "gui.powerOnAtStartup = \"TRUE\"\n"
             "gui.fullScreenAtPowerOn = \"TRUE\"\n"
             "gui.exitAtPowerOff = \"TRUE\"\n");
   /* The disks are back in place. */
   for (int i = 0; i < 2; i++) {
      // Undoes the move made by UseDiskVm. The check then finds both disks, and no question holds
      // up the power-on.
      ASSERT_EQ(0, rename(Moved(i).c_str(), (diskDir_ + "/" + Disk(i)).c_str()));
   }
   cui::VM *vm = Make();
   ASSERT_TRUE(vm->IsInVMTeam());
   RecordCommands();

   /* Another writer's change comes first: the clear is refused. */
   Ends stale;
   std::string generation = Read(vm_ + "vmx/cfgState/val/generationNo");
   vm->PowerOp(cui::VM::OP_POWER_ON, 1, stale.Abort(), stale.Done());
   // The number is raised after PowerOp but before the loop runs again. With 5 read above, the
   // command carries 5 while the database already holds 6, and the host answers with VMDB_E_STALE.
   Write(vm_ + "vmx/cfgState/val/generationNo", std::to_string(std::stoi(generation) + 1));
   ASSERT_TRUE(Ended(stale));
   VmhsTestDrainLoop();
   EXPECT_EQ(Ends::List{"abort 0 Stale data"}, stale.seen);
   EXPECT_EQ(std::vector<int>{VMDB_E_STALE}, stale.codes);
   // One command in all: after the refusal neither the file check nor the powerOn is sent.
   ASSERT_EQ(1u, commands.size());
   EXPECT_EQ(0u, commands[0].find("setCfgState ")) << commands[0];

   commands.clear();
   Ends on;
   vm->PowerOp(cui::VM::OP_POWER_ON, 1, on.Abort(), on.Done());
   ASSERT_TRUE(Ended(on));
   EXPECT_EQ(Ends::List{"done"}, on.seen);
   ASSERT_EQ(3u, commands.size());
   // Carries the raised number this time. The inputs appear sorted by path, not in the order the
   // model set them.
   EXPECT_EQ("setCfgState val/generationNo=" +
                std::to_string(std::stoi(generation) + 1) +
                " val/opt/exitAtPowerOff=0 val/opt/fullScreenAtPowerOn=0"
                " val/opt/powerOnAtStartup=0",
             commands[0]);
   EXPECT_EQ("checkMissingFiles disksRW=1", commands[1]);
   EXPECT_EQ("powerOn softOption=soft", commands[2]);
   std::string file = VmdbReadFile(cfg_);
   for (const char *key : {"gui.powerOnAtStartup", "gui.fullScreenAtPowerOn",
                           "gui.exitAtPowerOff"}) {
      // Looks for the TRUE form alone, so a key written as FALSE and a key removed from the file
      // both pass.
      EXPECT_EQ(std::string::npos, file.find(std::string(key) + " = \"TRUE\"")) << file;
   }
}


TEST_F(VmPowerTest, TooltipsFollowTheSuspendStateAndThePowerTypes)
{
   // Without a VM the tooltips fall back to the plain wording, the same as for hard power types.
   EXPECT_EQ("Power on this virtual machine", cui::GetPowerOnTooltip(NULL));
   EXPECT_EQ("Power off this virtual machine", cui::GetPowerOffTooltip(NULL));
   EXPECT_EQ("Reset this virtual machine", cui::GetResetTooltip(NULL));

   ASSERT_EQ("done", Power("powerOn"));
   cui::VM *vm = Make();
   EXPECT_EQ("Power on this virtual machine", cui::GetPowerOnTooltip(vm));
   // Both types change in one transaction, so waiting for reset covers powerOff as well.
   Say("begin\nset vmx/cfgState/val/powerType/powerOff hard\n"
       "set vmx/cfgState/val/powerType/reset hard\ncommit");
   ASSERT_TRUE(LoopUntil([&] { return !vm->IsSoftPowerOp(cui::VM::OP_RESET); }));
   EXPECT_EQ("Power off this virtual machine", cui::GetPowerOffTooltip(vm));
   EXPECT_EQ("Reset this virtual machine", cui::GetResetTooltip(vm));
   const char *soft[] = {"soft", "default"};
   for (const char *type : soft) {
      Say(std::string("begin\nset vmx/cfgState/val/powerType/powerOff ") + type +
          "\nset vmx/cfgState/val/powerType/reset " + type + "\ncommit");
      // Waits on the database value because IsSoftPowerOp is true for both types and would not
      // show the step from "soft" to "default".
      ASSERT_TRUE(LoopUntil([&] {
         return Read(vm_ + "vmx/cfgState/val/powerType/reset") == type;
      }));
      EXPECT_EQ("Shut down this guest operating system", cui::GetPowerOffTooltip(vm)) << type;
      EXPECT_EQ("Restart this guest operating system", cui::GetResetTooltip(vm)) << type;
   }

   /* Being suspended, then suspended. */
   Say("next exec:suspended hold");
   // Files the command without waiting for its end, unlike Power. With the state change held, the
   // pending phase lasts until the release, and Outcome then collects the result.
   std::string cmd = Cmd("suspend", {});
   ASSERT_TRUE(LoopUntil([&] { return vm->GetSuspendState() == cui::VM::ACTION_PENDING; }));
   EXPECT_EQ("Resume this virtual machine", cui::GetPowerOnTooltip(vm));
   Say("release exec");
   ASSERT_EQ("done", Outcome(cmd));
   ASSERT_TRUE(LoopUntil([&] { return vm->GetSuspendState() == cui::VM::ACTION_CURRENT; }));
   EXPECT_EQ("Resume this virtual machine", cui::GetPowerOnTooltip(vm));
}


// Google Test runs suites whose names end in DeathTest before the others; the alias gives the same
// fixture such a name.
typedef VmPowerTest VmPowerDeathTest;

// In the threadsafe style each EXPECT_DEATH starts the test program again and runs this test up to
// that statement, so the fixture's set-up is repeated in the child.
TEST_F(VmPowerDeathTest, AnOperationOrModeOutsideItsTableStops)
{
   ::testing::FLAGS_gtest_death_test_style = "threadsafe";
   cui::VM *vm = Make();
   Ends ends;
   // The operations run from 0 to 4 and the modes from 0 to 3, so 5, -1 and mode 4 lie just
   // outside. The pattern accepts any directory prefix and any line number, so edits to the model
   // do not break it.
   EXPECT_DEATH(vm->PowerOp(5, 1, ends.Abort(), ends.Done()),
                "NOT_IMPLEMENTED [^ ]*apps/lib/cui/vm:[0-9]+");
   EXPECT_DEATH(vm->PowerOp(-1, 1, ends.Abort(), ends.Done()),
                "NOT_IMPLEMENTED [^ ]*apps/lib/cui/vm:[0-9]+");
   EXPECT_DEATH(vm->PowerOp(cui::VM::OP_SUSPEND, 4, ends.Abort(), ends.Done()),
                "NOT_IMPLEMENTED [^ ]*apps/lib/cui/vm:[0-9]+");
   EXPECT_DEATH(vm->IsSoftPowerOp(5), "NOT_IMPLEMENTED [^ ]*apps/lib/cui/vm:[0-9]+");
}

} // namespace
