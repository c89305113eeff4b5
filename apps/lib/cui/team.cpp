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
#include "anvaraxx/Callback.h"
#include "anvaraxx/Host.h"
#include "cui/Confirm.h"
#include "cui/Dlg.h"
#include "cui/FileFilter.h"
#include "cui/Guarded.h"
#include "cui/movie.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "log.h"
#include "panic.h"

namespace cui {

namespace {

// Panic messages print this name together with the line number.
const char kTeamSource[] = "apps/lib/cui/team";

// Turns an API result code into an exception, so code after a call that goes through here can rely
// on its success.
void
Check(AnvaraError err)
{
   if (err != 0) {
      throw anvara::Error(err);
   }
}

/* Owns a string the API returned. */
struct ApiText {
   // The text is released with free, so it must not come from new. Do not copy the struct: both
   // copies would free the same text.
   char *text = nullptr;
   ~ApiText() { free(text); }
};

/* Owns a handle reference the API returned. */
struct ApiRef {
   // A copy would release the same reference twice, so pass the handle on and leave the struct
   // where it is.
   AnvaraHandle handle = 0;
   ~ApiRef() { AnvaraHandle_Release(handle); }
};

/* A new callback object; null when the API has no handle for it, which
 * goes to onAbort. */
anvara::Callback *
NewCallback(const char *where, const AbortSlot &onAbort)
{
   anvara::Callback *cb = nullptr;
   RunGuarded(where, [&] { cb = new anvara::Callback(); }, onAbort);
   return cb;
}

} // namespace


// In each field 2 means the action is under way, 3 that the team is already in that state, 1 that
// the action can be started and 0 that it cannot; reset has no 3. A running team (ON alone) gives
// power off 1, power on 3, suspend 1 and reset 1. A mixed team (ON and OFF) gives 1 for all four,
// as some members can still follow each action.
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
   // The pending bit is tested first in each group, because it can be set along with the state the
   // team is leaving. ON with OFF_PENDING gives power off 2 and blocks suspend and reset with 0.
   if (offPending) {
      // Without any known bit the team counts as powered off, so this is 3 while the other three
      // fields come out as 0.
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
      // A suspended team lands here too, so power on is also the way to resume.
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


// Opens an existing team, or with create makes a new one. Either way the file is locked when the
// constructor returns, but the members are not loaded: GetVMs stays empty until LoadVMs has
// succeeded.
Team::Team(const std::string &path, DlgMgr *dlgMgr, bool create)
   : dlgMgr_(dlgMgr),
     path_(path),
     host_(cui::GetHost())
{
   const char *file = path.empty() ? nullptr : path.c_str();
   AnvaraError err = AnvaraVMTeam_Open(anvara::GetHostHandle(), file, 1, &handle_);
   if (create) {
      // The open serves as an existence test. These two codes are taken as nothing being there;
      // success or any other error refuses the creation.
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


// Takes over the caller's reference to a team that is already open, even when locking fails and
// this throws. The members count as loaded, so LoadVMs reports success at once and the event
// handlers are added here instead of there.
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
      // Lock is called from the constructors, where a throw skips the destructor, so the reference
      // is given up before the error leaves.
      AnvaraHandle_Release(handle_);
      handle_ = 0;
      throw anvara::Error(err);
   }
}


void
Team::AddHandlers()
{
   // The handlers get a bare pointer to this team. The destructor must remove them with the same
   // function and pointer.
   if (AnvaraHandle_AddEventHandler(handle_, ANVARA_EVENT_PROPERTIES_CHANGED,
                                    &Team::OnPropertiesEvent, this) != 0 ||
       AnvaraHandle_AddEventHandler(handle_, ANVARA_EVENT_VM_STATE, &Team::OnStateEvent,
                                    this) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
}


Team::~Team()
{
   // Listeners are told first, while the handle and the member list can still be used.
   destroyed.emit();
   destroyed.clear();
   if (handle_ != 0 && !AnvaraHandle_IsDeleted(handle_)) {
      // Member VMs were opened and handlers added exactly when this flag is set, so a team that
      // never finished loading skips both steps.
      if (membersLoaded_) {
         AnvaraHandle parent = AnvaraHandle_GetParent(handle_);
         // The reference is returned at once because the parent is merely compared with 0 and not
         // used. A team that has a parent leaves its member VMs open.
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
      // The lock goes before the last reference to the handle does. A handle already marked
      // deleted is neither unlocked nor detached, just released.
      AnvaraHandle_UnlockFile(handle_, ANVARA_FILE_LOCK_EXCLUSIVE);
   }
   AnvaraHandle_Release(handle_);
}


// Loading first passes through CheckForProblems, which may put questions to the user and repair
// the team several times before it continues with LoadVMsInternal. The result can therefore arrive
// long after this returns, through onDone or onAbort.
void
Team::LoadVMs(const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   if (membersLoaded_) {
      if (!onDone.empty() && !onDone.blocked()) {
         onDone();
      }
      return;
   }
   CheckForProblems(onAbort, sigc::bind(sigc::mem_fun(*this, &Team::LoadVMsInternal),
                                        onAbort, onDone));
}


void
Team::LoadVMsInternal(const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   int32 count = 0;
   if (AnvaraVMTeam_GetNumVMs(handle_, &count) != 0) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
   // Loading is all or nothing: the VMs opened so far are collected so that a failure at any
   // member can release them again.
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
         // Recorded before the attach, so that a VM whose attach fails is released with the
         // others.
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
   // Must be set before the two calls below. Their listeners may ask for the members, and GetVMs
   // returns an empty list until then.
   membersLoaded_ = true;
   // The handlers report later changes, so both are called once by hand to announce the members
   // and compute the first power states.
   OnPropertiesEvent(handle_, ANVARA_EVENT_PROPERTIES_CHANGED, 0, this);
   OnStateEvent(handle_, ANVARA_EVENT_VM_STATE, 0, this);
   if (!onDone.empty() && !onDone.blocked()) {
      onDone();
   }
}


// Because unknown members are skipped, a position in this list can differ from the API's member
// index. If the API has members A, B and C and B is unknown, C is at 1 here and at 2 there.
// currentVM_ counts in this list.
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


// Brings the stored index into the range of the present list without emitting a signal. With two
// members, a stored 2 becomes 1 and an unset -1 becomes 0; with no members the result is -1.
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


// The index is stored unchecked, as GetCurrentVMIndex lowers one that is too large. Setting the
// same index again emits nothing.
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


// A VM that is not in the team leaves the selection unchanged.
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
   // An empty team counts as powered off. One member that is off outweighs suspended ones:
   // suspended and off gives off, and suspended is returned when there are members and none is on
   // or off.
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


// The caller owns the returned reference and must release it. Success can still come with a 0
// handle, so test for that as well.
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
   // The values land in locals first, so a failing call leaves the caller's variables untouched.
   // Pass null for a value that is not wanted.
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


// Each call builds new TeamNet objects, so compare segments by name and not by pointer. A failing
// API call ends in a panic, not in a shorter list.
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
   // Among k segments at most k default names are taken, so k + 1 different candidates must
   // contain a free one. With the first and third default names in use, the second is returned.
   for (size_t n = 1; n <= nets.size() + 1; n++) {
      std::string name = TeamNet::GetDefaultName(static_cast<int>(n));
      if (names.count(name) == 0) {
         return name;
      }
   }
   return TeamNet::GetDefaultName(static_cast<int>(nets.size() + 1));
}


// The comparison is exact, and all segments take part, so a segment checked against its own
// unchanged name is reported as not unique.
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


// The property must be a text, since the API writes a string pointer here. A null text reads as
// empty, while a failed read throws.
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
   // A team without a notes attribute is normal and reads as empty; other errors still throw.
   if (err == ANVARA_NOT_FOUND) {
      return "";
   }
   Check(err);
   return text.text != nullptr ? text.text : "";
}


void
Team::SaveAs(const std::string &path)
{
   // A failed save throws here, so path_ keeps naming the old file.
   Check(AnvaraHandle_SaveAs(handle_, path.c_str()));
   path_ = path;
}


bool
Team::IsIdle() const
{
   // 2 is the "under way" value from GetTeamActionStates, so the team is idle when none of the
   // four operations is running.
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
   // GetCurrentVMIndex fetches its own member list, so its result is checked against this one
   // before it is used as an index.
   return index >= 0 && index < static_cast<int>(vms.size()) && CanRemoveVM(vms[index]);
}


// All four fields are stored before the signal, so a listener sees one consistent set. They are a
// cached copy that IsIdle reads, current as of the last state event.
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


// The states are recomputed before stateEvent goes out, so its listeners can query the team
// directly.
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


/*
 * Power operations.
 */

/* One StopMovies call: its continuation runs once, and the movie
 * connections go when it does. */
struct Team::MovieStop {
   sigc::slot<void> cont;
   std::vector<sigc::connection> conns;
   bool ran = false;
};


// Operations 0 and 3 both clear the members' startup options and then power on, 1 powers off after
// a question, 2 suspends without one, and 4 resets after a question. A mode outside 0 to 3 panics
// later, in DoPowerOp.
void
Team::PowerOp(int op, int mode, const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   switch (op) {
   case 0:
   case 3:
      ClearStartupOptions(GetVMs(), onAbort,
                          sigc::bind(sigc::mem_fun(*this, &Team::DoPowerOp), op, mode,
                                     onAbort, onDone));
      break;
   case 1:
      PowerOff(mode, true, onAbort, onDone);
      break;
   case 2:
      DoPowerOp(2, mode, onAbort, onDone);
      break;
   case 4: {
      sigc::slot<void> reset =
         sigc::bind(sigc::mem_fun(*this, &Team::DoPowerOp), 4, mode, onAbort, onDone);
      if (HasMovieCapture()) {
         std::string text;
         /* A member's name that cannot be read ends the operation. */
         if (!RunGuarded("cui::Team::PowerOp", [&] {
                text = Format(Localize("@&!*@*@(msg.cui.team.stateChange.resetWithMovie)"
                                       "The following virtual machines in the team are "
                                       "currently capturing movies:\n%s\nAre you sure "
                                       "that you want to restart the team and stop its "
                                       "current movie captures?").c_str(),
                              GetMovieVMNames().c_str());
             }, onAbort)) {
            return;
         }
         // On yes the captures are stopped first and the reset runs as the continuation of
         // StopMovies.
         AskPowerChange("diri.teamResetWithMovie", text,
                        sigc::bind(sigc::mem_fun(*this, &Team::StopMovies), reset), onAbort);
      } else {
         AskPowerChange("diri.teamReset",
                        Localize("@&!*@*@(msg.cui.team.stateChange.reset)"
                                 "Are you sure that you want to reset the team?"),
                        reset, onAbort);
      }
      break;
   }
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
}


void
Team::AskPowerChange(const std::string &hintId, const std::string &text,
                     const sigc::slot<void> &onYes, const AbortSlot &onAbort)
{
   Confirm *confirm = new Confirm(hintId, dlgMgr_, text, OkCancelChoices, 0);
   confirm->yes.connect(onYes);
   // Answering no reaches the caller as an abort, so declining still ends the operation.
   confirm->no.connect(AdaptCancel(onAbort));
   confirm->Ask();
}


void
Team::PowerOff(int mode, bool confirm, const AbortSlot &onAbort,
               const sigc::slot<void> &onDone)
{
   sigc::slot<void> off =
      sigc::bind(sigc::mem_fun(*this, &Team::DoPowerOp), 1, mode, onAbort, onDone);
   // Read once, so that the question shown and the steps taken agree even if a capture ends while
   // the dialog is open.
   const bool movies = HasMovieCapture();
   if (movies) {
      // The slot is wrapped, not replaced: calling it now stops the captures and then runs the
      // original power-off.
      off = sigc::bind(sigc::mem_fun(*this, &Team::StopMovies), off);
   }
   if (!confirm) {
      off();
      return;
   }
   std::string text;
   /* A name that cannot be read (a team never named has none) ends the
    * operation through onAbort. */
   if (!RunGuarded("cui::Team::PowerOff", [&] {
          if (movies) {
             text = Format(Localize("@&!*@*@(msg.cui.Team.stateChange.powerOffGuestOSAndMovie)"
                                    "Please check that you have shut down the guest "
                                    "operating systems of all virtual machines and current "
                                    "movies in the team before powering off.\n\nThe "
                                    "following virtual machines in the team are currently "
                                    "capturing movies:\n%s\nAre you sure you want to power "
                                    "off the team \"%s\" and stop its movie captures?")
                              .c_str(),
                           GetMovieVMNames().c_str(), GetName().c_str());
          } else {
             text = Format(Localize("@&!*@*@(msg.cui.team.stateChange.powerOffGuestOS)"
                                    "Please check that you have shut down the guest "
                                    "operating systems of all virtual machines in the team "
                                    "before powering off.\n\nAre you sure you want to "
                                    "power off the team \"%s\"?").c_str(),
                           GetName().c_str());
          }
       }, onAbort)) {
      return;
   }
   AskPowerChange(movies ? "diri.teamPoweroffWithMovie" : "diri.teamPoweroff", text, off,
                  onAbort);
}


void
Team::DoPowerOp(int op, int mode, const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   /* By mode: hard, soft, as each member's configuration says, default
    * (the power-on options carry the same bits). */
   static const uint32 options[] = {ANVARA_POWEROP_HARD, ANVARA_POWEROP_SOFT,
                                    ANVARA_POWEROP_POWER_TYPE, ANVARA_POWEROP_TOOL_SCRIPT};
   // This check guards the table lookup below, and it leaves 4 as the sole operation that can
   // reach the default case of the second switch.
   if (mode < 0 || mode > 3 || op < 0 || op > 4) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
   const uint32 option = options[mode];
   anvara::Callback *cb = NewCallback("cui::Team::DoPowerOp", onAbort);
   if (cb == nullptr) {
      return;
   }
   // Both signals are connected before the request is made, or a request that finishes at once
   // would go unnoticed.
   cb->error.connect(sigc::bind(sigc::mem_fun(*this, &Team::OnPowerOpError), onAbort));
   cb->done.connect(sigc::hide(onDone));
   switch (op) {
   case 0:
   case 3:
      AnvaraVMTeam_PowerOn(handle_, option, 0, 0, cb->GetHandle());
      break;
   case 1:
      AnvaraVMTeam_PowerOff(handle_, option, cb->GetHandle());
      break;
   case 2:
      AnvaraVMTeam_Suspend(handle_, option, cb->GetHandle());
      break;
   default:
      AnvaraVMTeam_Reset(handle_, option, cb->GetHandle());
      break;
   }
}


void
Team::OnPowerOpError(const anvara::Error &error, const AbortSlot &onAbort)
{
   // This error is passed on as cancelled, so handlers that report failures only when not
   // cancelled stay quiet about it. The others go through the usual adapter.
   if (error.GetCode() == ANVARA_VM_NOT_ENOUGH_CPUS) {
      if (!onAbort.empty() && !onAbort.blocked()) {
         onAbort(true, error);
      }
      return;
   }
   AdaptAnvaraError(onAbort)(error);
}


// Works through the members one at a time, each step being the continuation of the one before. For
// A, B and C the order is C, B, A and then next. The list is taken by value, so each pending step
// keeps its own shorter copy.
void
Team::ClearStartupOptions(std::vector<VM *> vms, const AbortSlot &onAbort,
                          const sigc::slot<void> &next)
{
   if (vms.empty()) {
      if (!next.empty() && !next.blocked()) {
         next();
      }
      return;
   }
   VM *last = vms.back();
   vms.pop_back();
   // If a member fails, its error goes to onAbort and the chain is not continued from here.
   last->ClearStartupOptions(onAbort,
                             sigc::bind(sigc::mem_fun(*this, &Team::ClearStartupOptions), vms,
                                        onAbort, next));
}


bool
Team::HasMovieCapture()
{
   for (VM *vm : GetVMs()) {
      if (vm->GetMovie() != nullptr) {
         return true;
      }
   }
   return false;
}


std::string
Team::GetMovieVMNames()
{
   std::string names;
   for (VM *vm : GetVMs()) {
      if (vm->GetMovie() != nullptr) {
         names += vm->GetName() + "\n";
      }
   }
   return names;
}


void
Team::StopMovies(const sigc::slot<void> &cont)
{
   auto stop = std::make_shared<MovieStop>();
   stop->cont = cont;
   // Every path to the continuation goes through this slot, since several movies may report the
   // end and the direct check below may find it too.
   sigc::slot<void> once = sigc::bind(sigc::mem_fun(*this, &Team::RunOnce), stop);
   std::vector<Movie *> movies;
   for (VM *vm : GetVMs()) {
      if (Movie *movie = vm->GetMovie()) {
         // All movies are connected before the first is told to stop, so a state change made
         // during EndRecording is not missed.
         stop->conns.push_back(movie->stateChanged.connect(
            sigc::bind(sigc::mem_fun(*this, &Team::OnMovieStateChanged), once)));
         movies.push_back(movie);
      }
   }
   if (movies.empty()) {
      return;
   }
   for (Movie *movie : movies) {
      movie->EndRecording(AbortSlot());
   }
   /* A movie that records nothing never reports: look once now. */
   OnMovieStateChanged(once);
}


void
Team::RunOnce(std::shared_ptr<MovieStop> stop)
{
   if (stop->ran) {
      return;
   }
   // Set before the continuation runs, so a signal that arrives while it is running returns at the
   // test above.
   stop->ran = true;
   for (sigc::connection &c : stop->conns) {
      c.disconnect();
   }
   stop->conns.clear();
   // A local copy keeps the continuation alive for the length of the call.
   sigc::slot<void> cont = stop->cont;
   if (!cont.empty() && !cont.blocked()) {
      cont();
   }
}


// Runs on each state change and looks at all members again. With two captures the first to end
// still finds the other recording and returns; the second lets the operation go on.
void
Team::OnMovieStateChanged(const sigc::slot<void> &cont)
{
   /* Only a recording holds the operation: a movie that never started
    * or has stopped does not (a stopped one goes with its VM's handler). */
   for (VM *vm : GetVMs()) {
      Movie *movie = vm->GetMovie();
      if (movie != nullptr && movie->GetState() == Movie::RECORDING) {
         return;
      }
   }
   if (!cont.empty() && !cont.blocked()) {
      cont();
   }
}


// The request sent for the member is for its network settings; no power-on call is made here. A
// failed lookup goes to onAbort, marked as cancelled when the API says so.
void
Team::PowerOnVM(VM *vm, const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   ApiRef member;
   AnvaraError err = AnvaraVMTeam_FindVMByPath(handle_, vm->GetCfgPath().c_str(),
                                               &member.handle);
   if (err != 0) {
      if (!onAbort.empty() && !onAbort.blocked()) {
         onAbort(err == ANVARA_ERROR_CANCELLED, anvara::Error(err));
      }
      return;
   }
   /* A member that is not powered on hears success at once. */
   anvara::Callback *cb = NewCallback("cui::Team::PowerOnVM", onAbort);
   if (cb == nullptr) {
      return;
   }
   cb->error.connect(AdaptAnvaraError(onAbort));
   cb->done.connect(sigc::hide(onDone));
   AnvaraVMTeam_SendNetworkSettings(handle_, member.handle, cb->GetHandle());
}


/*
 * Repair.
 */

void
Team::CheckForProblems(const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   ApiText path;
   int32 index = -1;
   const int32 issue = Anvara_CheckRepair(handle_, TRUE, 0, &path.text, &index);
   // Copied because the API's text is freed on return, while the dialogs that use the path answer
   // later.
   const std::string where = path.text != nullptr ? path.text : "";
   switch (issue) {
   case ANVARA_PROBLEM_NONE:
      if (!onDone.empty() && !onDone.blocked()) {
         onDone();
      }
      break;
   case ANVARA_PROBLEM_MEMBER_MISSING:
   // The flag passed on records the kind of problem. It selects the file filter and the repair if
   // the user browses, so it has to travel through every step up to the next check.
   case ANVARA_PROBLEM_NOT_A_MEMBER:
      AskMissingVM(where, true, onAbort, onDone);
      break;
   case ANVARA_PROBLEM_CONFIG_MISSING:
      AskMissingVM(where, false, onAbort, onDone);
      break;
   default:
      Warning("cui::Team::CheckForProblems: Unhandled repair issue: %u\n",
              static_cast<unsigned>(issue));
      /* Nothing repairs it: the loading ends here. */
      if (!onAbort.empty() && !onAbort.blocked()) {
         onAbort(false, anvara::Error(Format("Unhandled repair issue %u",
                                             static_cast<unsigned>(issue))));
      }
      break;
   }
}


void
Team::AskMissingVM(const std::string &path, bool vmMissing, const AbortSlot &onAbort,
                   const sigc::slot<void> &onDone)
{
   // The positions matter: OnMissingVMResponse switches on the index, with 0 for browse, 1 for
   // remove and 2 for cancel.
   const std::vector<std::string> choices = {
      Localize("@&!*@*@(button.browse)Browse..."),
      Localize("@&!*@*@(button.remove)Remove"),
      "Cancel",
   };
   DlgQuestion *question = dlgMgr_->CreateQuestionDlg(
      Format(Localize("@&!*@*@(msg.cui.team.checkForProblems.missingVM)This team cannot find "
                      "the member virtual machine \"%s\". To open this team, you must browse "
                      "to find the missing virtual machine, or you must remove it from the "
                      "team.").c_str(),
             path.c_str()),
      choices, 2, 0, "");
   question->response.connect(sigc::bind(sigc::mem_fun(*this, &Team::OnMissingVMResponse),
                                         static_cast<DlgChoice *>(question), path, vmMissing,
                                         onAbort, onDone));
}


int
Team::OnMissingVMResponse(DlgChoice *question, const std::string &path, bool vmMissing,
                          const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   switch (question->GetChoice()) {
   case 0: {
      std::string folder, file;
      // The browser opens in the folder where the member was last expected, with its old file name
      // filled in.
      SplitPath(path, &folder, &file);
      DlgFileBrowser *browser = dlgMgr_->CreateFileBrowserDlg(
         Localize("@&!*@*@(msg.team.browseForVMs.title)Browse for missing virtual machine"),
         folder, file, {vmMissing ? filter::XmlVMs : filter::VMs}, 0);
      browser->response.connect(sigc::bind(sigc::mem_fun(*this, &Team::OnBrowseResponse),
                                           browser, path, vmMissing, onAbort, onDone));
      break;
   }
   case 1:
      // Removing needs no file, so an empty one is passed, which StartRepair hands to the API as
      // null.
      StartRepair(ANVARA_REPAIR_DROP_MEMBER, 0, "", path, vmMissing, onAbort, onDone);
      break;
   case 2:
      if (!onAbort.empty() && !onAbort.blocked()) {
         // Cancelling ends the whole load: onAbort is told and no further check is started.
         onAbort(true, anvara::Error(static_cast<AnvaraError>(ANVARA_ERROR_CANCELLED)));
      }
      break;
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kTeamSource, __LINE__);
   }
   return 2;
}


int
Team::OnBrowseResponse(DlgFileBrowser *browser, const std::string &path, bool vmMissing,
                       const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   if (browser->IsCancelled()) {
      // Closing the browser returns to the question instead of aborting, so the user can still
      // choose to remove the member.
      AskMissingVM(path, vmMissing, onAbort, onDone);
      return 2;
   }
   const std::string file = browser->GetFileName();
   Log("Supplied found file: %s\n", file.c_str());
   StartRepair(vmMissing ? ANVARA_REPAIR_FIND_MEMBER : ANVARA_REPAIR_CONFIG_PATH,
               ANVARA_REPAIR_NO_SIGNAL, file, path, vmMissing, onAbort, onDone);
   return 2;
}


/* An API repair whose success checks again and whose failure asks
 * again; an empty file is none. */
void
Team::StartRepair(int32 kind, uint32 options, const std::string &file, const std::string &path,
                  bool vmMissing, const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   anvara::Callback *cb = NewCallback("cui::Team::StartRepair", onAbort);
   if (cb == nullptr) {
      return;
   }
   // The failure slot carries the path and the flag along, because asking again needs the same
   // question. Success needs neither, as the new check finds the next problem itself.
   cb->error.connect(AdaptAnvaraError(sigc::bind(sigc::mem_fun(*this, &Team::OnRepairFailure),
                                                 path, vmMissing, onAbort, onDone)));
   cb->done.connect(sigc::hide(sigc::bind(sigc::mem_fun(*this, &Team::CheckForProblems),
                                          onAbort, onDone)));
   Anvara_Repair(handle_, kind, options, file.empty() ? nullptr : file.c_str(),
                 cb->GetHandle());
}


void
Team::OnRepairFailure(bool cancelled, const Error &error, const std::string &path,
                      bool vmMissing, const AbortSlot &onAbort, const sigc::slot<void> &onDone)
{
   // The question is opened again whether the repair failed or was cancelled; a cancelled one gets
   // no error message on top.
   AskMissingVM(path, vmMissing, onAbort, onDone);
   std::string reason = error.what();
   const anvara::Error *api = dynamic_cast<const anvara::Error *>(&error);
   // This code gets a text of its own in place of the API's wording. Errors that do not come from
   // the API fail the cast and keep their own message.
   if (api != nullptr && api->GetCode() == ANVARA_NEED_DIFFERENT_REPAIR) {
      reason = Localize("@&!*@*@(msg.cui.team.needDifferentRepair)"
                        "The team cannot be repaired this way");
   }
   if (!cancelled) {
      dlgMgr_->CreateErrorDlg(
         Format(Localize("@&!*@*@(msg.cui.team.onRepairFailure)"
                         "Error while attempting to repair team: %s.").c_str(),
                reason.c_str()),
         "");
   }
}

} // namespace cui
