/* vmPower.cpp --
 *    Powering the VM on, off, into and out of suspend, and resetting it:
 *    the confirmations asked first (power off, reset, the other users of
 *    the VM, a movie being captured), the missing-file check before a
 *    start, and the power command on the VM's "cmd/##/". Each step hands
 *    the operation on to the next as a slot bound to the VM, so the VM
 *    keeps nothing of a pending operation but the confirmation it asks.
 */
#include "cui/vm.h"

#include "cui/Guarded.h"
#include "cui/movie.h"
#include "cui/team.h"
#include "cui/teamMgr.h"
#include "log.h"
#include "vmPrivate.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

/* The configuration state's power type entry of an operation. Resume has
 * none of its own: it starts the VM, as a power-on does. */
const char *
PowerTypeName(int op)
{
   switch (op) {
   case VM::OP_POWER_ON:
   case VM::OP_RESUME:
      return "powerOn";
   case VM::OP_POWER_OFF:
      return "powerOff";
   case VM::OP_SUSPEND:
      return "suspend";
   case VM::OP_RESET:
      return "reset";
   default:
      CUI_NOT_IMPLEMENTED(kVmSource);
   }
}


void
IgnoreTeamFailure(bool, const Error &error, const VM::DoneSlot &onDone)
{
   /* The VM did start; only its LAN settings are missing. */
   Warning("cui::VM::DoPowerOp: the team's network settings were not sent: %s\n", error.what());
   CallIfSet(onDone);
}


/*
 * The member at vmPath started: its team sends it the LAN settings, and
 * the operation ends with onDone whether that succeeds or not. The team
 * is looked up again, as it may have closed while the VM started.
 */
void
SendTeamSettings(const std::string &vmPath, const VM::DoneSlot &onDone)
{
   bool handedOn = false;
   RunGuarded("cui::VM::DoPowerOp", [&] {
      TeamMgr *teams = GetTeamMgr();
      Team *team = teams != NULL ? teams->FindTeamByVM(vmPath) : NULL;
      for (VM *vm : team != NULL ? team->GetVMs() : std::vector<VM *>()) {
         if (vm->GetPath() == vmPath) {
            handedOn = true;
            team->PowerOnVM(vm, sigc::bind(sigc::ptr_fun(&IgnoreTeamFailure), onDone), onDone);
            break;
         }
      }
   });
   if (!handedOn) {
      CallIfSet(onDone);
   }
}

} // namespace


void
VM::PowerOp(int op, int softMode, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   RunGuarded("cui::VM::PowerOp", [&] {
      switch (op) {
      case OP_POWER_ON:
      case OP_RESUME: {
         DoneSlot start = sigc::bind(sigc::mem_fun(*this, &VM::DoPowerOp), op, softMode, true,
                                     onAbort, onDone);
         /* A team member must not start the team's start-up options on
          * its own. */
         if (IsInVMTeam()) {
            ClearStartupOptions(onAbort, start);
         } else {
            start();
         }
         break;
      }
      case OP_POWER_OFF:
         ConfirmPowerOff(softMode, onAbort, onDone);
         break;
      case OP_SUSPEND:
         DoPowerOp(op, softMode, false, onAbort, onDone);
         break;
      case OP_RESET: {
         DoneSlot reset = sigc::bind(sigc::mem_fun(*this, &VM::DoPowerOp), op, softMode, false,
                                     onAbort, onDone);
         PowerQuestion question = GetPowerQuestion(op);
         Confirm *confirm = new Confirm(question.hintId, dlgMgr_, question.text,
                                        OkCancelChoices, 0);
         if (movie_ == NULL) {
            confirm->yes.connect(reset);
         } else {
            confirm->yes.connect(
               sigc::bind(sigc::mem_fun(*this, &VM::EndMovieThen), reset));
         }
         confirm->no.connect(AdaptCancel(onAbort));
         AskConfirm(confirm);
         break;
      }
      default:
         CUI_NOT_IMPLEMENTED(kVmSource);
      }
   }, onAbort);
}


void
VM::ConfirmPowerOff(int softMode, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   RunGuarded("cui::VM::ConfirmPowerOff", [&] {
      DoneSlot next = sigc::bind(sigc::mem_fun(*this, &VM::ConfirmConnectedUsers), OP_POWER_OFF,
                                 softMode, onAbort, onDone);
      PowerQuestion question = GetPowerQuestion(OP_POWER_OFF);
      Confirm *confirm = new Confirm(question.hintId, dlgMgr_, question.text, OkCancelChoices,
                                     0);
      if (movie_ == NULL) {
         confirm->yes.connect(next);
      } else {
         confirm->yes.connect(sigc::bind(sigc::mem_fun(*this, &VM::EndMovieThen), next));
      }
      confirm->no.connect(AdaptCancel(onAbort));
      AskConfirm(confirm);
   }, onAbort);
}


VM::PowerQuestion
VM::GetPowerQuestion(int op)
{
   PowerQuestion question;
   switch (op) {
   case OP_POWER_OFF:
      if (movie_ == NULL) {
         question.hintId = "diri.poweroff";
         question.text = Format(
            Localize("@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS)Please check that you "
                     "have shut down your guest operating system before powering off.\n\nAre "
                     "you sure you want to power off the virtual machine \"%s\"?").c_str(),
            GetName().c_str());
      } else {
         /* Asked always: ending a capture cannot be switched off. */
         question.text = Format(
            Localize("@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOSAndMovie)Stop the movie "
                     "capture and power off the virtual machine \"%s\"?").c_str(),
            GetName().c_str());
      }
      break;
   case OP_RESET:
      question.hintId = "diri.reset";
      question.text =
         movie_ == NULL
            ? Localize("@&!*@*@(msg.cui.VM.stateChange.reset)Are you sure that you want to "
                       "restart the guest operating system?")
            : Localize("@&!*@*@(msg.cui.VM.stateChange.resetWithMovie)Are you sure that you "
                       "want to restart the guest operating system and stop the current movie "
                       "capture?");
      break;
   default:
      CUI_NOT_IMPLEMENTED(kVmSource);
   }
   return question;
}


void
VM::ConfirmConnectedUsers(int op, int softMode, const AbortSlot &onAbort,
                          const DoneSlot &onDone)
{
   RunGuarded("cui::VM::ConfirmConnectedUsers", [&] {
      std::list<User> users = GetConnectedUsers();
      if (users.size() < 2) {
         DoPowerOp(op, softMode, false, onAbort, onDone);
         return;
      }
      /* Names and addresses come from the other clients: arguments only. */
      std::string list = "Connected users:\n";
      for (const User &user : users) {
         list += Format("    %s (%s)\n", user.first.c_str(), user.second.c_str());
      }
      std::string text = Format(
         Localize("@&!*@*@(msg.cui.VM.stateChange.powerOffConnectedUsers)There are currently "
                  "%u users using the virtual machine \"%s\". The virtual machine sessions "
                  "for these users will be closed if you choose to power off this virtual "
                  "machine.\n\n%s\nClick OK to power off this virtual machine. Click Cancel "
                  "to cancel this operation.").c_str(),
         static_cast<unsigned>(users.size()), GetName().c_str(), list.c_str());
      Confirm *confirm = new Confirm("", dlgMgr_, text, OkCancelChoices, 0);
      confirm->no.connect(AdaptCancel(onAbort));
      confirm->yes.connect(sigc::bind(sigc::mem_fun(*this, &VM::DoPowerOp), op, softMode, false,
                                      onAbort, onDone));
      /* Not the current confirmation: a power-state change leaves it. */
      confirm->Ask();
   }, onAbort);
}


std::list<VM::User>
VM::GetConnectedUsers()
{
   std::list<User> users;
   for (vmdb::ChildIterator it = ctx_["vmx/connections/#/"].Iterate(); it.IsValid();
        it.Next()) {
      std::string elem = it.GetPath();
      users.push_back(User(ctx_[elem + "username/"], ctx_[elem + "ipAddress/"]));
   }
   if (ctx_["vmx/localMksOwner/"].IsSet()) {
      users.push_back(User(Localize("@&!*@*@(msg.cui.VM.localUser)Local user"),
                           Localize("@&!*@*@(msg.cui.VM.localHost)Localhost")));
   }
   return users;
}


void
VM::DoPowerOp(int op, int softMode, bool checkMissingFiles, const AbortSlot &onAbort,
              const DoneSlot &onDone)
{
   RunGuarded("cui::VM::DoPowerOp", [&] {
      if (checkMissingFiles) {
         CheckMissingFiles(Localize("@&!*@*@(msg.cui.VM.missingFile.powerPrompt)This file is "
                                    "required to power on this virtual machine.  If this file "
                                    "was moved, please provide its new location."),
                           true, onAbort,
                           sigc::bind(sigc::mem_fun(*this, &VM::DoPowerOp), op, softMode, false,
                                      onAbort, onDone));
         return;
      }
      std::string command;
      switch (op) {
      case OP_POWER_ON:
         command = ctx_["vmx/execState/val/"] == "suspended" ? "resume" : "powerOn";
         break;
      case OP_POWER_OFF:
         command = "powerOff";
         break;
      case OP_SUSPEND:
         command = "suspend";
         break;
      case OP_RESUME:
         command = "resume";
         break;
      case OP_RESET:
         command = "reset";
         break;
      default:
         CUI_NOT_IMPLEMENTED(kVmSource);
      }
      std::string softOption;
      switch (softMode) {
      case 0:
         softOption = "hard";
         break;
      case 1:
         softOption = "soft";
         break;
      case 2:
         softOption = IsSoftPowerOp(op) ? "soft" : "hard";
         break;
      case 3:
         softOption = "default";
         break;
      default:
         CUI_NOT_IMPLEMENTED(kVmSource);
      }
      vmdbLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path_ + "cmd/##/", command);
      cmd.In("softOption/") = softOption;
      /* Answered either way; the bound runs from here. */
      unsigned wait = BeginAnswerWait(command);
      sigc::slot<void> answered = sigc::bind(sigc::mem_fun(*this, &VM::EndAnswerWait), wait);
      cmd->completed.connect(sigc::hide(answered));
      /* A started member of an open team gets the team's LAN settings
       * next; the program registers no team manager, so there its
       * command ends as any other VM's. */
      TeamMgr *teams = GetTeamMgr();
      if ((op == OP_POWER_ON || op == OP_RESUME) && teams != NULL && IsInVMTeam() &&
          teams->FindTeamByVM(path_) != NULL) {
         cmd->done.connect(sigc::hide(sigc::bind(sigc::ptr_fun(&SendTeamSettings), path_,
                                                 onDone)));
      } else {
         cmd->done.connect(sigc::hide(onDone));
      }
      cmd->error.connect(AdaptVmdbError(onAbort));
      cmd->Submit();
   }, onAbort);
}


/* One power-off or reset question at a time: the older one goes as a no. */
void
VM::AskConfirm(Confirm *confirm)
{
   if (currentConfirm_.confirm != NULL) {
      currentConfirm_.confirm->CloseDlg();
   }
   currentConfirm_.Set(confirm);
   confirm->Ask();
}


/*
 * next runs once the movie reports its recording stopped, not when the
 * end command completes; the VM's own handler, connected first, has
 * dropped the movie by then. A movie that went while the question was
 * open, or one whose recording never started, would never report a
 * stop: nothing is waited for then.
 */
void
VM::EndMovieThen(const DoneSlot &next)
{
   if (movie_ == NULL || movie_->GetState() != Movie::RECORDING) {
      next();
      return;
   }
   movie_->stopped.connect(next);
   movie_->EndRecording(AbortSlot());
}


bool
VM::IsSoftPowerOp(int op)
{
   std::string path = std::string("vmx/cfgState/val/powerType/") + PowerTypeName(op) + "/";
   try {
      return ctx_[path] != "hard";
   } catch (const vmdb::Error &) {
      CUI_NOT_IMPLEMENTED(kVmSource);
   }
}

} // namespace cui
