/* hostDelete.cpp --
 *    Deleting a virtual machine or a team from the host for good: the
 *    user is asked, running machines are refused, and the object is
 *    closed in this program before anything is removed.
 */
#include "cui/host.h"

#include <memory>
#include <utility>
#include <vector>

#include "anvaraHandle.h"
#include "anvaraTeam.h"
#include "anvaraVM.h"
#include "anvaraxx/Callback.h"
#include "cui/AnvaraLinks.h"
#include "cui/Confirm.h"
#include "cui/Dlg.h"
#include "cui/Guarded.h"
#include "cui/team.h"
#include "cui/teamMgr.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "hostInt.h"
#include "log.h"

namespace cui {

struct Host::TeamDeletion {
   /* Closings still to be seen before the team API is called. */
   int pending = 0;
   /* Our own reference: the team object is closed before the API runs. */
   AnvaraHandle teamHandle = 0;
   AnvaraHandle callback = 0;
   /* 0 the team alone, 3 its member machines too. */
   int flags = 0;
   /* Members kept open (one use each) until the API has finished. */
   std::vector<VM *> heldVMs;
   std::string teamPath;
   DoneSlot onDone;

   ~TeamDeletion() { AnvaraHandle_Release(teamHandle); }
};

namespace {

const char kVmArray[] = "util/vm/cmd/##/";
/* What the host services are asked to do besides deleting the files:
 * nothing. */
const int kDeleteVMFlags = 0;
/* The team API's flags: the team alone, or its members' files too. */
const int kTeamOnly = 0;
const int kTeamAndMembers = ANVARA_TEAM_DELETE_VMS | ANVARA_VMDELETE_FILES;


Error
VMNotOpen(const std::string &cfgPath)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.Host.DeleteVM.notOpen)"
                                "The virtual machine \"%s\" is not open.").c_str(),
                       cfgPath.c_str()));
}


Error
TeamNotOpen(const std::string &teamPath)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.Host.DeleteTeam.notOpen)"
                                "The team \"%s\" is not open.").c_str(),
                       teamPath.c_str()));
}


/* The open machine of the configuration; throws when none is. */
VM *
FindOpenVM(const std::string &cfgPath)
{
   VMMgr *mgr = GetVMMgr();
   VM *vm = mgr != nullptr ? mgr->GetVMByCfgPath(cfgPath) : nullptr;
   if (vm == nullptr) {
      throw VMNotOpen(cfgPath);
   }
   return vm;
}


Team *
FindOpenTeam(const std::string &teamPath)
{
   TeamMgr *mgr = GetTeamMgr();
   return mgr != nullptr ? mgr->FindTeamByPath(teamPath) : nullptr;
}


/* Nobody to ask: without a question nothing is deleted. */
Error
NoQuestion(const std::string &path)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.Host.Delete.noDlgMgr)"
                                "Cannot ask whether to delete \"%s\".").c_str(),
                       path.c_str()));
}


Error
VMPoweredOn(VM *vm, const std::string &cfgPath)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.Host.DeleteVM.poweredOn)The virtual machine %s "
                                "(%s) cannot be deleted because it is still powered on.").c_str(),
                       vm->GetName().c_str(), cfgPath.c_str()));
}


/* A member powered on (and no power operation running), or any member
 * powered on at all. */
bool
TeamRuns(Team *team)
{
   return team->GetPowerOffState() == 1 || team->GetMembersPowerState() == VM::POWERED_ON;
}


Error
TeamPoweredOn(Team *team, const std::string &teamPath)
{
   return Error(Format(Localize("@&!*@*@(msg.cui.Host.DeleteTeam.poweredOn)The team %s (%s) "
                                "cannot be deleted because it is still powered on.").c_str(),
                       team->GetName().c_str(), teamPath.c_str()));
}

} // namespace


/*
 * Virtual machines.
 */

void
Host::DeleteVM(const std::string &cfgPath, DlgMgr *dlgMgr, const AbortSlot &onAbort,
               const DoneSlot &onDone, const CloseVMSlot &onClose)
{
   /* Refusals are thrown too: onAbort hears each failure once. */
   RunGuarded("cui::Host::DeleteVM", [&] {
      std::string text =
         Format(Localize("@&!*@*@(msg.cui.Host.DeleteVM.confirm)Warning! This action is "
                         "irreversible!\nAre you sure you want to delete the virtual machine "
                         "\"%s\" permanently?").c_str(),
                cfgPath.c_str());
      VM *vm = FindOpenVM(cfgPath);
      if (vm->GetPowerState() == VM::POWERED_ON) {
         throw VMPoweredOn(vm, cfgPath);
      }
      if (vm->HasSnapshotClones()) {
         text = Format(Localize("@&!*@*@(msg.cui.Host.DeleteVM.cloned.confirm)Warning! The "
                                "virtual machine %s (%s) has linked clones dependent on it.  "
                                "Deleting this virtual machine will destroy the linked virtual "
                                "machines, and you will no longer be able to use them.\n\nThis "
                                "action is irreversible!\nAre you sure you want to delete this "
                                "virtual machine permanently?").c_str(),
                       vm->GetName().c_str(), cfgPath.c_str());
      }
      if (dlgMgr == nullptr) {
         throw NoQuestion(cfgPath);
      }
      /* No hint id: it is always asked. Ask takes over our reference. */
      Confirm *confirm = new Confirm("", dlgMgr, text, YesNoChoices, 0);
      confirm->no.connect(AdaptCancel(onAbort));
      confirm->yes.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnDeleteVMConfirmed), cfgPath,
                                      onAbort, onDone, onClose));
      confirm->Ask();
   }, onAbort);
}


void
Host::OnDeleteVMConfirmed(const std::string &cfgPath, const AbortSlot &onAbort,
                          const DoneSlot &onDone, const CloseVMSlot &onClose)
{
   sigc::connection deletion;
   const bool closed = RunGuarded("cui::Host::OnDeleteVMConfirmed", [&] {
      /* The machine may have changed while the question was open. */
      VM *vm = FindOpenVM(cfgPath);
      if (vm->GetPowerState() == VM::POWERED_ON) {
         throw VMPoweredOn(vm, cfgPath);
      }
      /* Nothing is deleted while anybody still holds the object. */
      deletion = vm->closing.connect(sigc::bind(
         sigc::mem_fun(*this, &Host::SendDeleteVMCommand), cfgPath, onAbort, onDone));
      Log("Deleting %s on %s\n", cfgPath.c_str(), root_.c_str());
      if (!onClose.empty()) {
         onClose(vm);
      } else {
         GetVMMgr()->ReleaseVM(vm);
      }
   }, onAbort);
   if (!closed) {
      /* A close that failed must not delete the machine later. */
      deletion.disconnect();
   }
}


void
Host::SendDeleteVMCommand(const std::string &cfgPath, const AbortSlot &onAbort,
                          const DoneSlot &onDone)
{
   /* Runs inside the machine's destructor: nothing may leave it. */
   RunGuarded("cui::Host::SendDeleteVMCommand", [&] {
      vmdbLayout::rpc::Cmd cmd = NewUtilCmd(kVmArray, "deleteVM");
      cmd.In("cfgPath/") = cfgPath;
      cmd.In("flags/") = kDeleteVMFlags;
      ConnectDone(cmd, "cui::Host::SendDeleteVMCommand",
                  sigc::bind(vmDeleted.make_slot(), cfgPath));
      ConnectDone(cmd, "cui::Host::SendDeleteVMCommand", onDone);
      ConnectAbort(cmd, "cui::Host::SendDeleteVMCommand", onAbort);
      cmd->Submit();
   }, onAbort);
}


/*
 * Teams.
 */

void
Host::DeleteTeam(const std::string &teamPath, DlgMgr *dlgMgr, const AbortSlot &onAbort,
                 const DoneSlot &onDone, const CloseTeamSlot &onClose)
{
   std::string text =
      Format(Localize("@&!*@*@(msg.cui.Host.DeleteTeam.confirm)Warning! This action is "
                      "irreversible!\nAre you sure you want to delete the team \"%s\" "
                      "permanently?").c_str(),
             teamPath.c_str());
   Team *team = FindOpenTeam(teamPath);
   if (team == nullptr) {
      CallIfSet(onAbort, false, TeamNotOpen(teamPath));
      return;
   }
   if (TeamRuns(team)) {
      CallIfSet(onAbort, false, TeamPoweredOn(team, teamPath));
      return;
   }
   for (VM *vm : team->GetVMs()) {
      if (vm->HasSnapshotClones()) {
         text = Format(Localize("@&!*@*@(msg.cui.Host.DeleteTeam.cloned.confirm)Warning! The "
                                "virtual machine %s (%s) has linked clones dependent on it.  "
                                "Deleting the member virtual machines of this team will "
                                "destroy the linked virtual machines, and you will no longer "
                                "be able to use them.\n\nThis action is irreversible!\nAre you "
                                "sure you want to delete the team \"%s\" permanently?").c_str(),
                       vm->GetName().c_str(), vm->GetCfgPath().c_str(), team->GetName().c_str());
         break;
      }
   }
   if (dlgMgr == nullptr) {
      CallIfSet(onAbort, false, NoQuestion(teamPath));
      return;
   }
   const std::vector<std::string> choices = {
      Localize("@&!*@*@(button.cui.team.delete)_Delete"),
      "Cancel",
      Localize("@&!*@*@(button.cui.team.deleteAll)Delete Team and _VMs"),
   };
   DlgQuestion *question = dlgMgr->CreateQuestionDlg(text, choices, 1, 0, "");
   question->response.connect(sigc::bind(sigc::mem_fun(*this, &Host::OnDeleteTeamAnswer),
                                         question, teamPath, onAbort, onDone, onClose));
}


int
Host::OnDeleteTeamAnswer(DlgQuestion *question, const std::string &teamPath,
                         const AbortSlot &onAbort, const DoneSlot &onDone,
                         const CloseTeamSlot &onClose)
{
   const int32 choice = question->GetChoice();
   /* Cancel, or no answer the question offers: nothing happens. */
   if (choice != 0 && choice != 2) {
      return 2;
   }
   Team *team = FindOpenTeam(teamPath);
   if (team == nullptr) {
      CallIfSet(onAbort, false, TeamNotOpen(teamPath));
      return 2;
   }
   if (TeamRuns(team)) {
      CallIfSet(onAbort, false, TeamPoweredOn(team, teamPath));
      return 0;
   }
   /* The team alone leaves its members behind: none may be suspended. */
   if (choice == 0 && team->GetPowerOffState() != 3) {
      CallIfSet(onAbort, false,
           Error(Format(Localize("@&!*@*@(msg.cui.Host.DeleteTeam.notPoweredOff)The team %s "
                                 "(%s) cannot be deleted unless all member virtual machines "
                                 "are powered off.").c_str(),
                        team->GetName().c_str(), teamPath.c_str())));
      return 0;
   }
   StartTeamDeletion(teamPath, choice == 2, onAbort, onDone, onClose);
   return 2;
}


void
Host::StartTeamDeletion(const std::string &teamPath, bool deleteMembers,
                        const AbortSlot &onAbort, const DoneSlot &onDone,
                        const CloseTeamSlot &onClose)
{
   Team *team = FindOpenTeam(teamPath);
   if (team == nullptr) {
      CallIfSet(onAbort, false, TeamNotOpen(teamPath));
      return;
   }
   Log("Deleting %s on %s\n", teamPath.c_str(), root_.c_str());
   std::unique_ptr<TeamDeletion> owned(new TeamDeletion);
   owned->teamPath = teamPath;
   owned->teamHandle = team->GetHandle();
   AnvaraHandle_AddRef(owned->teamHandle);
   owned->onDone = onDone;
   anvara::Callback *cb = new anvara::Callback();
   TeamDeletion *deletion = owned.release();
   deletion->callback = cb->GetHandle();
   cb->done.connect(
      sigc::hide(sigc::bind(sigc::mem_fun(*this, &Host::OnTeamDeletionDone), deletion)));
   cb->error.connect(
      sigc::bind(sigc::mem_fun(*this, &Host::OnTeamDeletionFailed), deletion, onAbort));

   std::vector<VM *> vms = team->GetVMs();
   if (vms.empty() || !deleteMembers) {
      /* Closing the team must not close its members. */
      deletion->heldVMs = vms;
      for (VM *vm : vms) {
         GetVMMgr()->RetainVM(vm);
      }
      deletion->pending = 1;
      deletion->flags = kTeamOnly;
   } else {
      deletion->flags = kTeamAndMembers;
      deletion->pending = static_cast<int>(vms.size());
      for (VM *vm : vms) {
         vm->closing.connect(
            sigc::bind(sigc::mem_fun(*this, &Host::OnTeamMemberClosed), deletion));
      }
   }
   const bool teamOnly = deletion->flags == kTeamOnly;
   if (!onClose.empty()) {
      onClose(team);
   } else {
      GetTeamMgr()->DeleteTeamObject(team);
   }
   if (teamOnly) {
      OnTeamMemberClosed(deletion);
   }
}


void
Host::OnTeamMemberClosed(TeamDeletion *deletion)
{
   if (--deletion->pending > 0) {
      return;
   }
   Log("Closed all team members to %s on %s\n", deletion->teamPath.c_str(), root_.c_str());
   /* The callback hears a refusal as well. */
   AnvaraVMTeam_CloseAllVMs(deletion->teamHandle, deletion->flags, deletion->callback);
}


void
Host::OnTeamDeletionDone(TeamDeletion *deletion)
{
   std::unique_ptr<TeamDeletion> owned(deletion);
   for (VM *vm : deletion->heldVMs) {
      GetVMMgr()->ReleaseVM(vm);
   }
   /* The API's callback: nothing may leave it. */
   RunGuarded("cui::Host::OnTeamDeletionDone", [&] { CallIfSet(deletion->onDone); });
   RunGuarded("cui::Host::OnTeamDeletionDone", [&] { teamDeleted.emit(deletion->teamPath); });
}


void
Host::OnTeamDeletionFailed(const anvara::Error &error, TeamDeletion *deletion,
                           const AbortSlot &onAbort)
{
   /* The members and the record go first: nothing is left over. */
   {
      std::unique_ptr<TeamDeletion> owned(deletion);
      for (VM *vm : deletion->heldVMs) {
         GetVMMgr()->ReleaseVM(vm);
      }
   }
   RunGuarded("cui::Host::OnTeamDeletionFailed", [&] { AdaptAnvaraError(onAbort)(error); });
}


void
Team::Delete(const AbortSlot &onAbort)
{
   Host *host = host_ != nullptr ? host_ : GetHost();
   if (host == nullptr) {
      CallIfSet(onAbort, false, TeamNotOpen(path_));
      return;
   }
   host->DeleteTeam(path_, dlgMgr_, onAbort, Host::DoneSlot(), Host::CloseTeamSlot());
}

} // namespace cui
