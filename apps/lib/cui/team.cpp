/* team.cpp --
 *    A team of virtual machines over its management-API handle.
 */
#include "cui/team.h"

#include <stdlib.h>

#include <set>

#include "anvaraClientMetaData.h"
#include "anvaraFile.h"
#include "anvaraTeam.h"
#include "anvaraVM.h"
#include "anvaraVMPower.h"
#include "anvaraxx/Host.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "log.h"
#include "panic.h"

namespace cui {

namespace {

const char kTeamSource[] = "apps/lib/cui/team";

void
Check(AnvaraError err)
{
   if (err != 0) {
      throw anvara::Error(err);
   }
}

/* Owns a string the API returned. */
struct ApiText {
   char *text = nullptr;
   ~ApiText() { free(text); }
};

/* Owns a handle reference the API returned. */
struct ApiRef {
   AnvaraHandle handle = 0;
   ~ApiRef() { AnvaraHandle_Release(handle); }
};

} // namespace


TeamActionStates
GetTeamActionStates(uint32 bits)
{
   const bool offPending = bits & ANVARA_VMSTATE_OFF_PENDING;
   const bool off = bits & ANVARA_VMSTATE_OFF;
   const bool onPending = bits & ANVARA_VMSTATE_ON_PENDING;
   const bool on = bits & ANVARA_VMSTATE_ON;
   const bool suspending = bits & ANVARA_VMSTATE_SUSPEND_PENDING;
   const bool suspended = bits & ANVARA_VMSTATE_SUSPENDED;
   const bool resetting = bits & ANVARA_VMSTATE_RESET_PENDING;
   const bool known = bits & (ANVARA_VMSTATE_OFF_PENDING | ANVARA_VMSTATE_OFF |
                              ANVARA_VMSTATE_ON_PENDING | ANVARA_VMSTATE_ON |
                              ANVARA_VMSTATE_SUSPEND_PENDING | ANVARA_VMSTATE_SUSPENDED |
                              ANVARA_VMSTATE_RESET_PENDING);
   TeamActionStates s;
   if (offPending) {
      s.powerOff = 2;
   } else if (!known || (off && !on && !suspended)) {
      s.powerOff = 3;
   } else if (on && !onPending && !suspending && !resetting) {
      s.powerOff = 1;
   } else {
      s.powerOff = 0;
   }
   if (onPending) {
      s.powerOn = 2;
   } else if (on && !off && !suspended) {
      s.powerOn = 3;
   } else if ((off || suspended) && !offPending && !suspending && !resetting) {
      s.powerOn = 1;
   } else {
      s.powerOn = 0;
   }
   if (suspending) {
      s.suspend = 2;
   } else if (suspended && !on && !off) {
      s.suspend = 3;
   } else if (on && !onPending && !offPending && !resetting) {
      s.suspend = 1;
   } else {
      s.suspend = 0;
   }
   if (resetting) {
      s.reset = 2;
   } else if (on && !onPending && !offPending && !suspending) {
      s.reset = 1;
   } else {
      s.reset = 0;
   }
   return s;
}


Team::Team(const std::string &path, DlgMgr *dlgMgr, bool create)
   : dlgMgr_(dlgMgr),
     path_(path),
     host_(cui::GetHost())
{
   const char *file = path.empty() ? nullptr : path.c_str();
   AnvaraError err = AnvaraVMTeam_Open(anvara::GetHostHandle(), file, 1, &handle_);
   if (create) {
      if (err != ANVARA_FILE_NOT_FOUND && err != ANVARA_INVALID_ARG) {
         /* Something is there: never touch it. */
         AnvaraHandle_Release(handle_);
         handle_ = 0;
         throw anvara::Error(Format(
            Localize("@&!*@*@(msg.cui.team.alreadyExists)The file \"%s\" already exists").c_str(),
            path.c_str()));
      }
      handle_ = 0;
      Check(AnvaraVMTeam_Create(anvara::GetHostHandle(), file, &handle_));
   } else if (err != 0) {
      handle_ = 0;
      throw anvara::Error(err);
   }
   Lock();
}


Team::Team(AnvaraHandle handle, const std::string &path, DlgMgr *dlgMgr)
   : dlgMgr_(dlgMgr),
     path_(path),
     host_(cui::GetHost()),
     membersLoaded_(true),
     handle_(handle)
{
   Lock();
   AddHandlers();
}


void
Team::Lock()
{
   AnvaraError err = AnvaraHandle_LockFile(handle_, ANVARA_FILE_LOCK_EXCLUSIVE);
   if (err != 0) {
      AnvaraHandle_Release(handle_);
      handle_ = 0;
      throw anvara::Error(err);
   }
}


void
Team::AddHandlers()
{
   if (AnvaraHandle_AddEventHandler(handle_, ANVARA_EVENT_PROPERTIES_CHANGED,
                                    &Team::OnPropertiesEvent, this) != 0 ||
       AnvaraHandle_AddEventHandler(handle_, ANVARA_EVENT_VM_STATE, &Team::OnStateEvent,
                                    this) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
}


Team::~Team()
{
   destroyed.emit();
   destroyed.clear();
   if (handle_ != 0 && !AnvaraHandle_IsDeleted(handle_)) {
      if (membersLoaded_) {
         AnvaraHandle parent = AnvaraHandle_GetParent(handle_);
         AnvaraHandle_Release(parent);
         if (parent == 0) {
            VMMgr *mgr = GetVMMgr();
            for (VM *vm : GetVMs()) {
               if (mgr != nullptr) {
                  mgr->ReleaseVM(vm);
               }
            }
         }
         AnvaraHandle_RemoveEventHandler(handle_, ANVARA_EVENT_PROPERTIES_CHANGED,
                                         &Team::OnPropertiesEvent, this);
         AnvaraHandle_RemoveEventHandler(handle_, ANVARA_EVENT_VM_STATE, &Team::OnStateEvent,
                                         this);
      }
      AnvaraHandle_UnlockFile(handle_, ANVARA_FILE_LOCK_EXCLUSIVE);
   }
   AnvaraHandle_Release(handle_);
}


void
Team::LoadVMs(const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   if (membersLoaded_) {
      if (!onDone.empty() && !onDone.blocked()) {
         onDone();
      }
      return;
   }
   LoadVMsInternal(onAbort, onDone);
}


void
Team::LoadVMsInternal(const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   int32 count = 0;
   if (AnvaraVMTeam_GetNumVMs(handle_, &count) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
   VMMgr *mgr = GetVMMgr();
   std::vector<VM *> opened;
   try {
      for (int32 i = 0; i < count; i++) {
         ApiText cfg;
         Check(AnvaraVMTeam_GetVMPath(handle_, i, &cfg.text));
         if (cfg.text == nullptr) {
            throw anvara::Error(Localize("@&!*@*@(msg.cui.loadVMsInternal.missingVM)"
                                         "A member virtual machine could not be found"));
         }
         ApiRef member;
         Check(AnvaraVMTeam_GetVM(handle_, i, &member.handle));
         VM *vm = mgr->OpenVM(cfg.text, 0, nullptr);
         opened.push_back(vm);
         Check(AnvaraVM_AttachToVmdb(member.handle, vm->GetPath().c_str()));
      }
   } catch (const Error &e) {
      for (VM *vm : opened) {
         mgr->ReleaseVM(vm);
      }
      if (!onAbort.empty() && !onAbort.blocked()) {
         onAbort(false, e);
      }
      return;
   }
   AddHandlers();
   membersLoaded_ = true;
   OnPropertiesEvent(handle_, ANVARA_EVENT_PROPERTIES_CHANGED, 0, this);
   OnStateEvent(handle_, ANVARA_EVENT_VM_STATE, 0, this);
   if (!onDone.empty() && !onDone.blocked()) {
      onDone();
   }
}


std::vector<VM *>
Team::GetVMs()
{
   std::vector<VM *> vms;
   if (!membersLoaded_) {
      return vms;
   }
   int32 count = 0;
   AnvaraError err = AnvaraVMTeam_GetNumVMs(handle_, &count);
   if (err != 0) {
      Log("cui::Team::GetVMs(): ret = %d\n", static_cast<int>(err));
      return vms;
   }
   VMMgr *mgr = GetVMMgr();
   for (int32 i = 0; i < count; i++) {
      ApiRef member;
      if (AnvaraVMTeam_GetVM(handle_, i, &member.handle) != 0 || member.handle == 0) {
         continue;
      }
      ApiText path;
      AnvaraHandle_GetVmdbInfo(member.handle, nullptr, &path.text, nullptr);
      VM *vm = path.text != nullptr && mgr != nullptr ? mgr->GetVMByPath(path.text) : nullptr;
      /* A member the inventory does not know is left out. */
      if (vm != nullptr) {
         vms.push_back(vm);
      }
   }
   return vms;
}


int
Team::GetCurrentVMIndex()
{
   int n = static_cast<int>(GetVMs().size());
   if (currentVM_ == -1 && n > 0) {
      currentVM_ = 0;
   } else if (currentVM_ >= n) {
      currentVM_ = n - 1;
   }
   return currentVM_;
}


void
Team::SetCurrentVMIndex(int index)
{
   if (index == currentVM_) {
      return;
   }
   currentVM_ = index;
   changed.emit();
   actionStates.emit();
}


void
Team::SetCurrentVM(VM *vm)
{
   std::vector<VM *> vms = GetVMs();
   for (size_t i = 0; i < vms.size(); i++) {
      if (vms[i] == vm) {
         SetCurrentVMIndex(static_cast<int>(i));
         return;
      }
   }
}


int
Team::GetMembersPowerState()
{
   /* The whole walk: a running member anywhere makes the team running. */
   bool anyOff = false;
   bool any = false;
   for (VM *vm : GetVMs()) {
      any = true;
      int state = vm->GetPowerState();
      if (state == VM::POWERED_ON) {
         return VM::POWERED_ON;
      }
      anyOff = anyOff || state == VM::POWERED_OFF;
   }
   return !any || anyOff ? VM::POWERED_OFF : VM::SUSPENDED;
}


AnvaraHandle
Team::FindMemberHandle(VM *vm)
{
   AnvaraHandle found = 0;
   Check(AnvaraVMTeam_FindVMByPath(handle_, vm->GetCfgPath().c_str(), &found));
   return found;
}


void
Team::GetVMStartOptions(VM *vm, int *group, int *completion, int *delay)
{
   ApiRef member;
   member.handle = FindMemberHandle(vm);
   if (member.handle == 0) {
      throw anvara::Error(static_cast<AnvaraError>(ANVARA_VM_NOT_FOUND));
   }
   int32 g = 0, c = 0, d = 0;
   Check(AnvaraVMTeam_GetVMStartOptions(handle_, member.handle, &g, &c, &d));
   if (group != nullptr) {
      *group = g;
   }
   if (completion != nullptr) {
      *completion = c;
   }
   if (delay != nullptr) {
      *delay = d;
   }
}


std::vector<vmdb::RefPtr<TeamNet>>
Team::GetNets()
{
   std::vector<vmdb::RefPtr<TeamNet>> nets;
   int32 count = 0;
   if (AnvaraVMTeam_GetNumNetworks(handle_, &count) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
   for (int32 i = 0; i < count; i++) {
      ApiRef segment;
      AnvaraError err = AnvaraVMTeam_GetNetwork(handle_, i, &segment.handle);
      if (err != 0) {
         Warning("cui::Team::GetNets failed: %s\n", anvara::GetErrorText(err).c_str());
         Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
      }
      nets.push_back(vmdb::RefPtr<TeamNet>(new TeamNet(segment.handle)));
   }
   return nets;
}


std::string
Team::NewNetName()
{
   std::set<std::string> names;
   std::vector<vmdb::RefPtr<TeamNet>> nets = GetNets();
   for (const auto &net : nets) {
      names.insert(net->GetName());
   }
   for (size_t n = 1; n <= nets.size() + 1; n++) {
      std::string name = TeamNet::GetDefaultName(static_cast<int>(n));
      if (names.count(name) == 0) {
         return name;
      }
   }
   return TeamNet::GetDefaultName(static_cast<int>(nets.size() + 1));
}


bool
Team::IsNetNameUnique(const std::string &name)
{
   for (const auto &net : GetNets()) {
      if (net->GetName() == name) {
         return false;
      }
   }
   return true;
}


bool
Team::ValidateNet(const std::string &name, const std::string &bandwidth,
                  const std::string &packetLoss, std::string *message)
{
   return TeamNet::ValidateUserInput(name, bandwidth, packetLoss, message);
}


std::string
Team::GetFileName() const
{
   return GetBaseName(path_, true);
}


std::string
Team::GetStringProperty(int32 id)
{
   ApiText text;
   Check(AnvaraHandle_GetProperties(handle_, id, &text.text, 0));
   return text.text != nullptr ? text.text : "";
}


std::string
Team::GetName()
{
   return GetStringProperty(ANVARA_PROP_TEAM_NAME);
}


std::string
Team::GetTeamId()
{
   return GetStringProperty(ANVARA_PROP_TEAM_ID);
}


std::string
Team::GetNotes()
{
   ApiRef metadata;
   Check(AnvaraHandle_GetClientMetaData(handle_, &metadata.handle));
   ApiText text;
   AnvaraError err = AnvaraClientMetaData_GetAttribute(metadata.handle, "notes", &text.text);
   if (err == ANVARA_NOT_FOUND) {
      return "";
   }
   Check(err);
   return text.text != nullptr ? text.text : "";
}


void
Team::SaveAs(const std::string &path)
{
   Check(AnvaraHandle_SaveAs(handle_, path.c_str()));
   path_ = path;
}


bool
Team::IsIdle() const
{
   return powerOnState_ != 2 && powerOffState_ != 2 && suspendState_ != 2 && resetState_ != 2;
}


bool
Team::IsEditable()
{
   return IsIdle() && GetMembersPowerState() != VM::POWERED_ON;
}


bool
Team::CanRemoveVM(VM *vm)
{
   return IsIdle() && vm->CanDelete();
}


bool
Team::CanRemoveCurrentVM()
{
   std::vector<VM *> vms = GetVMs();
   if (vms.empty()) {
      return false;
   }
   int index = GetCurrentVMIndex();
   return index >= 0 && index < static_cast<int>(vms.size()) && CanRemoveVM(vms[index]);
}


void
Team::UpdatePowerStates()
{
   int32 bits = 0;
   if (AnvaraHandle_GetProperties(handle_, ANVARA_PROP_TEAM_POWER_STATE, &bits, 0) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
   TeamActionStates s = GetTeamActionStates(static_cast<uint32>(bits));
   powerOffState_ = s.powerOff;
   powerOnState_ = s.powerOn;
   suspendState_ = s.suspend;
   resetState_ = s.reset;
   actionStates.emit();
}


void
Team::OnPropertiesEvent(AnvaraHandle, int32, AnvaraHandle, void *team)
{
   static_cast<Team *>(team)->changed.emit();
}


void
Team::OnStateEvent(AnvaraHandle, int32, AnvaraHandle, void *team)
{
   Team *self = static_cast<Team *>(team);
   self->UpdatePowerStates();
   self->stateEvent.emit();
}


std::string
GetTeamPowerOnTooltip(Team *team)
{
   if (team != nullptr && (team->GetPowerState() == 2 || team->GetPowerState() == 3)) {
      return Localize("@&!*@*@(msg.cui.team.resume.tooltip.linux)Resume this team");
   }
   return Localize("@&!*@*@(msg.cui.team.powerOn.tooltip.linux)Power on this team");
}

} // namespace cui
