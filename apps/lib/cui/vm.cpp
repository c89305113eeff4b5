/* vm.cpp --
 *    The VM model's object: construction with its watches, the cached
 *    power actions and console flags, the change signals, the accessors
 *    and derived tests, the busy test, self-deletion and teardown.
 */
#include "cui/vm.h"


#include <glib.h>

#include "cui/Guarded.h"
#include "cui/host.h"
#include "cui/movie.h"
#include "cui/snapshotTree.h"
#include "log.h"
#include "panic.h"
#include "vmPrivate.h"
#include "vmdbCnx.h"

namespace cui {

const char kVmSource[] = "apps/lib/cui/vm";


void
VM::ConfirmHolder::Set(Confirm *c)
{
   destroyedCnx.disconnect();
   confirm = c;
   if (c != NULL) {
      destroyedCnx = c->destroyed.connect(sigc::mem_fun(*this, &ConfirmHolder::Clear));
   }
}


void
VM::ConfirmHolder::Clear()
{
   confirm = NULL;
   destroyedCnx.disconnect();
}


VM::VM(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &vmPath, DlgMgr *dlgMgr,
       Host *host)
   : path_(vmPath),
     dlgMgr_(dlgMgr),
     host_(host),
     snapshotTree_(NULL),
     busyDlg_(NULL),
     useCount_(0),
     anvaraHandle_(0),
     ctx_(ctx->Clone(9)),
     mksHoldCount_(0),
     canOpenUrl_(false),
     canFitGuest_(false),
     mksReady_(false),
     canReset_(false),
     movieFlag_(false),
     fullScreenFlag_(false),
     mksFlag_(false),
     poweredOnA_(false),
     poweredOnB_(false),
     powerOnState_(ACTION_UNAVAILABLE),
     powerOffState_(ACTION_UNAVAILABLE),
     suspendState_(ACTION_UNAVAILABLE),
     msgMgr_(ctx, vmPath + "msg/", dlgMgr),
     mksMsgMgr_(ctx, vmPath + "mks/msg/", dlgMgr),
     statusCtx_(ctx->Clone(9)),
     movie_(NULL),
     optionValue_(1),
     optionFlag_(true),
     cmdProgressMgr_(dlgMgr),
     running_(false),
     cfgVersion_(-1),
     localBusy_(0)
{
   ctx_->SetCurrentPath(path_);
   statusCtx_->SetCurrentPath(path_);
   host_->destroyed.connect(sigc::mem_fun(*this, &VM::OnHostDestroyed));
   cfgPath_ = static_cast<std::string>(ctx_["cfgPath/"]);

   /* The removal check runs once among the watches below: a VM whose
    * nodes are already gone would delete itself while being built. */
   if (!ctx_["vmx/cfgVersion/"].IsSet()) {
      throw vmdb::Error(VMDB_E_NOTFOUND, "the virtual machine " + path_ +
                                            " has no configuration version");
   }
   if (!ctx_->IsSet(host_->GetPath())) {
      throw vmdb::Error(VMDB_E_NOTFOUND, "the host " + host_->GetPath() + " is gone");
   }

   try {
      RegisterWatches();
      snapshotTree_ = new SnapshotTree(this);
   } catch (const vmdb::Error &) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kVmSource, __LINE__);
   }
   movieDir_ = "~";
}


void
VM::Emit(sigc::signal<void> *signal)
{
   signal->emit();
}


template <class F>
void
VM::WatchFunctor(const std::string &path, bool subtree, const F &handler, const char *where)
{
   ctx_->RegisterCallback(path, vmdb::Context::Slot(Guarded(where, handler)), subtree);
}


void
VM::Watch(const std::string &path, bool subtree, const sigc::slot<void> &handler,
          const char *where)
{
   WatchFunctor(path, subtree, handler, where);
}


/*
 * The watches, row by row, each handler run once after its row so that
 * the cached values start from the database. The database hands one
 * round of changes to the newest registration first, so the rows are
 * registered last to first: a change then reaches them in table order
 * (a name's signal before actionsChanged, the removal check before the
 * version's handler). Nothing is delivered while the constructor runs,
 * so the first runs see the same database either way. The table is
 * plain data: building a model allocates only the registrations.
 */
void
VM::RegisterWatches()
{
   typedef sigc::signal<void> VM::*Signal;
   struct Entry {
      bool rowStart;       /* the first watch of its row */
      const char *path;    /* NULL: the host's node */
      bool subtree;
      Signal signal;       /* emitted on a change, or else */
      void (VM::*fn)();    /* called on a change */
      const char *where;   /* NULL: runs unguarded */
   };
   /* Row 1: the removal check deletes the object, so no guard frame may
    * outlive it; the handler catches what it must itself. */
   static const Entry kTable[] = {
      {true, NULL, false, NULL, &VM::DestroyIfRemoved, NULL},
      {false, "vmx/cfgVersion/", false, NULL, &VM::DestroyIfRemoved, NULL},
      {true, "vmx/cfgState/val/name/", false, &VM::nameChanged, NULL, "cui::VM nameChanged"},
      {true, "vmx/cfgState/val/annotation/", false, &VM::annotationChanged, NULL,
       "cui::VM annotationChanged"},
      {true, "vmx/cfgState/val/powerType/", true, &VM::powerTypeChanged, NULL,
       "cui::VM powerTypeChanged"},
      {true, "vmx/execState/val/", false, NULL, &VM::OnExecStateChanged,
       "cui::VM::OnExecStateChanged"},
      {true, "vmx/cfgState/val/guestOS/", false, &VM::guestOSChanged, NULL,
       "cui::VM guestOSChanged"},
      {true, "guest/caps/openUrl/", false, NULL, &VM::OnOpenUrlCapChanged,
       "cui::VM::OnOpenUrlCapChanged"},
      {true, "guest/caps/resolutionSet/", false, NULL, &VM::OnResolutionSetCapChanged,
       "cui::VM::OnResolutionSetCapChanged"},
      {true, "vmx/cfgState/val/inVMTeam/", false, &VM::teamMembershipChanged, NULL,
       "cui::VM teamMembershipChanged"},
      {true, "vmx/remDev/", true, &VM::remoteDevicesChanged, NULL,
       "cui::VM remoteDevicesChanged"},
      {true, "vmx/cfgState/val/dev/", true, &VM::devicesChanged, NULL, "cui::VM devicesChanged"},
      {true, "vmx/localMksOwner/", false, &VM::connectedUsersChanged, NULL,
       "cui::VM connectedUsersChanged"},
      {false, "vmx/connections/", true, &VM::connectedUsersChanged, NULL,
       "cui::VM connectedUsersChanged"},
      {true, "vmx/usbDev/", true, &VM::usbDevicesChanged, NULL, "cui::VM usbDevicesChanged"},
      {true, "mks/present/", false, NULL, &VM::OnMKSPresentChanged,
       "cui::VM::OnMKSPresentChanged"},
      {true, "vmx/execState/new/", false, NULL, &VM::OnPowerRequestChanged,
       "cui::VM::OnPowerRequestChanged"},
      {true, "vmhsBusy/", true, &VM::actionsChanged, NULL, "cui::VM actionsChanged"},
      {false, "status/", false, &VM::actionsChanged, NULL, "cui::VM actionsChanged"},
      {false, "vmx/upgradeJob/", false, &VM::actionsChanged, NULL, "cui::VM actionsChanged"},
      {false, "vmx/cfgState/val/", true, &VM::actionsChanged, NULL, "cui::VM actionsChanged"},
      {false, "vmx/cfgState/new/", false, &VM::actionsChanged, NULL, "cui::VM actionsChanged"},
      {true, "vmx/cfgVersion/", false, NULL, &VM::OnCfgVersionChanged,
       "cui::VM::OnCfgVersionChanged"},
   };
   auto emitter = [this](sigc::signal<void> *s) {
      return sigc::bind(sigc::mem_fun(*this, &VM::Emit), s);
   };
   auto watch = [&](const Entry &e) {
      std::string at = e.path != NULL ? std::string(e.path) : host_->GetPath();
      if (e.where == NULL) {
         ctx_->RegisterCallback(at, vmdb::Context::Slot(sigc::mem_fun(*this, e.fn)), e.subtree);
      } else if (e.signal != NULL) {
         WatchFunctor(at, e.subtree, emitter(&(this->*e.signal)), e.where);
      } else {
         WatchFunctor(at, e.subtree, sigc::mem_fun(*this, e.fn), e.where);
      }
   };

   /* Rows last to first, the watches of a row in their order; their
    * paths lie below the machine's node, resolved once for all, and go
    * to the database as one run. */
   {
      vmdb::Context::RegisterBelow below(ctx_.Get());
      size_t end = sizeof kTable / sizeof kTable[0];
      while (end > 0) {
         size_t start = end - 1;
         while (!kTable[start].rowStart) {
            start--;
         }
         for (size_t i = start; i < end; i++) {
            watch(kTable[i]);
         }
         end = start;
      }
      below.Flush();
   }

   /* The first runs, in table order, with the connections of their rows.
    * They read the power state once: a change meanwhile is delivered to
    * the watch above after the build. */
   struct FirstRuns {
      int *state;
      ~FirstRuns() { *state = -2; }
   } firstRuns = {&firstRunsPowerState_};
   firstRunsPowerState_ = -1;
   DestroyIfRemoved();
   nameChanged.emit();
   annotationChanged.emit();
   powerTypeChanged.emit();
   OnExecStateChanged();
   guestOSChanged.emit();
   OnOpenUrlCapChanged();
   OnResolutionSetCapChanged();
   teamMembershipChanged.emit();
   remoteDevicesChanged.emit();
   remoteDevicesChanged.connect(emitter(&devicesChanged));
   devicesChanged.emit();
   connectedUsersChanged.emit();
   usbDevicesChanged.emit();
   OnMKSPresentChanged();
   powerStateChanged.connect(sigc::mem_fun(*this, &VM::UpdatePowerActions));
   UpdatePowerActions();
   teamMembershipChanged.connect(emitter(&actionsChanged));
   actionsChanged.emit();
   OnCfgVersionChanged();
}


VM::~VM()
{
   RunGuarded("cui::VM::~VM", [this] { closing.emit(); });
   closing.clear();

   delete snapshotTree_;
   snapshotTree_ = NULL;
   delete movie_;
   movie_ = NULL;
   for (const auto &wait : answerWaits_) {
      if (wait.second != 0) {
         g_source_remove(wait.second);
      }
   }
   answerWaits_.clear();
   commitWaits_.clear();
   if (commitCtx_ != NULL) {
      Vmdb_FreeCtx(commitCtx_);
      commitCtx_ = NULL;
   }
   /* The members go in reverse order of declaration: the confirmation
    * holders' connections, the managers, the contexts and their watches,
    * then the handle, the path and the signals. */
}


struct VM::AnswerWait {
   VM *vm;
   unsigned id;
   std::string what;
   bool due;   /* the bound is over; what the link holds is read first */
};


/* Starts the bound of one request; EndAnswerWait with the id once it is
 * answered, whichever way. */
unsigned
VM::BeginAnswerWait(const std::string &what)
{
   unsigned id = ++lastAnswerWait_;
   AnswerWait *wait = new AnswerWait{this, id, what, false};
   answerWaits_[id] = g_timeout_add_full(
      G_PRIORITY_DEFAULT, Vmdb_AnswerBoundMs(), reinterpret_cast<GSourceFunc>(&VM::OnAnswerLate),
      wait, [](gpointer data) { delete static_cast<AnswerWait *>(data); });
   return id;
}


void
VM::EndAnswerWait(unsigned id)
{
   auto it = answerWaits_.find(id);
   if (it == answerWaits_.end()) {
      return;
   }
   if (it->second != 0) {
      g_source_remove(it->second);
   }
   answerWaits_.erase(it);
   if (lateAnswers_.erase(id) != 0 && lateAnswers_.empty()) {
      Log("cui::VM: the VM process of %s answers again\n", cfgPath_.c_str());
      respondingChanged.emit();
   }
}


/* At the bound the answer may lie unread in the link, when the loop was
 * busy for longer than the bound: the link's input runs before an idle
 * source, so the request is late only if that leaves it unanswered. */
int
VM::OnAnswerLate(void *data)
{
   AnswerWait *wait = static_cast<AnswerWait *>(data);
   VM *vm = wait->vm;
   if (!wait->due) {
      AnswerWait *due = new AnswerWait(*wait);
      due->due = true;
      vm->answerWaits_[wait->id] = g_idle_add_full(
         G_PRIORITY_DEFAULT_IDLE, reinterpret_cast<GSourceFunc>(&VM::OnAnswerLate), due,
         [](gpointer d) { delete static_cast<AnswerWait *>(d); });
      return G_SOURCE_REMOVE;
   }
   vm->answerWaits_[wait->id] = 0;
   bool first = vm->lateAnswers_.empty();
   vm->lateAnswers_.insert(wait->id);
   if (first) {
      Warning("cui::VM: the VM process of %s has not answered the %s request within %u ms: "
              "not responding\n",
              vm->cfgPath_.c_str(), wait->what.c_str(), Vmdb_AnswerBoundMs());
      RunGuarded("cui::VM::OnAnswerLate", [vm] { vm->respondingChanged.emit(); });
   }
   return G_SOURCE_REMOVE;
}


/* The VM process applies the value and answers the commit; only then
 * does it change here, with the commit's token. The value last written
 * to this console (there or on its way) is not written again: it would
 * change nothing, so no answer would be seen. */
void
VM::SetOnProcess(const char *path, bool value, const std::string &what)
{
   std::string abs = path_ + path;
   if (abs.back() == '/') {
      abs.pop_back();
   }
   if (commitCtx_ == NULL) {
      VmdbCtx *c = NULL;
      if (Vmdb_CloneCtx(ctx_->GetCtx(), VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS | VMDB_CLONE_POLL,
                        &c) < 0) {
         throw vmdb::Error(VMDB_E_NOMEM);
      }
      Vmdb_SetCtxParam(c, VMDB_CTXPARAM_COMPLETION_FN,
                       reinterpret_cast<uintptr_t>(&VM::OnProcessCommitted));
      Vmdb_SetCtxParam(c, VMDB_CTXPARAM_CALLBACK_CTX, reinterpret_cast<uintptr_t>(this));
      commitCtx_ = c;
   }
   auto last = lastWritten_.find(abs);
   if (last != lastWritten_.end() && last->second == value) {
      return;
   }
   if (VmdbDb_GetOption(Vmdb_GetDb(ctx_->GetCtx())) != 0) {
      /* A database whose commits wait for their answer: nothing to bound,
       * and no asynchronous commit may stand in the way of the next. */
      ctx_[path] = Value(value);
      lastWritten_[abs] = value;
      return;
   }
   if (registered_.insert(abs).second) {
      VmdbCbFunction fn = reinterpret_cast<VmdbCbFunction>(&VM::OnProcessCommitted);
      int r = Vmdb_RegisterCompletionCallback(commitCtx_, abs.c_str(), 0, fn);
      if (r < 0) {
         registered_.erase(abs);
         throw vmdb::Error(r);
      }
   }
   uint32 token = ++lastCommitToken_;
   if (token == 0) {
      token = ++lastCommitToken_;
   }
   int r = Vmdb_BeginTransaction(commitCtx_);
   if (r >= 0) {
      r = Vmdb_SetBool(commitCtx_, abs.c_str(), value ? TRUE : FALSE);
      if (r < 0) {
         Vmdb_EndTransaction(commitCtx_, FALSE);
      } else {
         r = Vmdb_EndTransactionAsync(commitCtx_, TRUE, token);
      }
   }
   if (r < 0) {
      throw vmdb::Error(r);
   }
   lastWritten_[abs] = value;
   commitWaits_[token] = BeginAnswerWait(what);
}


void
VM::OnProcessCommitted(void *data, VmdbCbFunction, uint32 token, int32)
{
   VM *vm = static_cast<VM *>(data);
   auto it = vm->commitWaits_.find(token);
   if (it == vm->commitWaits_.end()) {
      return;
   }
   unsigned id = it->second;
   vm->commitWaits_.erase(it);
   RunGuarded("cui::VM::OnProcessCommitted", [vm, id] { vm->EndAnswerWait(id); });
}


bool
VM::HasLostProcess()
{
   return ctx_["vmxDisconnectError/"];
}


bool
VM::IsValid()
{
   return ctx_ && ctx_->GetCtx() != NULL && !cfgPath_.empty();
}


std::string
VM::GetCfgBaseName() const
{
   return GetBaseName(cfgPath_, true);
}


void
VM::OnHostDestroyed()
{
   delete this;
}


void
VM::DestroyIfRemoved()
{
   bool gone = false;
   try {
      gone = !ctx_["vmx/cfgVersion/"].IsSet() || !ctx_->IsSet(host_->GetPath());
   } catch (const vmdb::Error &) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kVmSource, __LINE__);
   }
   if (gone) {
      delete this;
   }
}


void
VM::OnCfgVersionChanged()
{
   vmdb::ProxyContext node = ctx_["vmx/cfgVersion/"];
   if (!node.IsSet()) {
      return;
   }
   int version = node;
   if (cfgVersion_ == -1 || cfgVersion_ != version) {
      cfgVersion_ = version;
      cfgVersionChanged.emit();
      cfgVersionUpdated.emit();
   }
}


int
VM::GetPowerState()
{
   if (firstRunsPowerState_ >= 0) {
      return firstRunsPowerState_;
   }
   std::string state = ctx_["vmx/execState/val/"];
   int known;
   if (state == "poweredOff") {
      known = POWERED_OFF;
   } else if (state == "poweredOn") {
      known = POWERED_ON;
   } else if (state == "suspended") {
      known = SUSPENDED;
   } else {
      Panic("NOT_IMPLEMENTED %s:%d\n", kVmSource, __LINE__);
   }
   if (firstRunsPowerState_ == -1) {
      firstRunsPowerState_ = known;
   }
   return known;
}


void
VM::OnExecStateChanged()
{
   if (currentConfirm_.confirm != NULL) {
      currentConfirm_.confirm->CloseDlg();
   }
   if (fullScreenConfirm_.confirm != NULL) {
      fullScreenConfirm_.confirm->CloseDlg();
   }
   powerStateChanged.emit();
   int state = GetPowerState();
   if (state == POWERED_OFF || state == SUSPENDED) {
      bool cause = ctx_["vmx/snapshot/powerOffActionEnabled/"];
      if (!cause) {
         cause = ctx_["vmxDisconnectError/"];
      }
      if (cause) {
         stoppedWithCause.emit();
      }
   }
   /* A capability the guest reported before the VM got there counts
    * from now on. */
   OnResolutionSetCapChanged();
   OnOpenUrlCapChanged();
}


/* The guest's capability counts only while the VM is powered on; the
 * node is read only then. */
static bool
PoweredOnCap(VM *vm, const vmdb::RefPtr<vmdb::Context> &ctx, const char *path)
{
   return vm->GetPowerState() == VM::POWERED_ON && static_cast<bool>(ctx[path]);
}


void
VM::OnResolutionSetCapChanged()
{
   bool value = PoweredOnCap(this, ctx_, "guest/caps/resolutionSet/");
   if (value != canFitGuest_) {
      canFitGuest_ = value;
      canFitGuestChanged.emit();
   }
}


void
VM::OnOpenUrlCapChanged()
{
   bool value = PoweredOnCap(this, ctx_, "guest/caps/openUrl/");
   if (value != canOpenUrl_) {
      canOpenUrl_ = value;
      canOpenUrlChanged.emit();
   }
}


void
VM::OnMKSPresentChanged()
{
   bool present = ctx_["mks/present/"];
   if (present) {
      bool hold = mksHoldCount_ != 0;
      try {
         SetOnProcess("mks/releaseEvent/", hold, "console release");
      } catch (const vmdb::Error &e) {
         /* The VM process is going away; which of these its link reports depends on how far it got. */
         if (e.GetCode() != VMDB_E_PIPE_READFAILED && e.GetCode() != VMDB_E_PIPE_WRITEFAILED &&
             e.GetCode() != VMDB_E_PIPEBROKEN) {
            throw;
         }
      }
      mksReady_ = !hold;
   } else {
      mksReady_ = false;
      /* A console that went owes no answer to what it was sent. */
      std::map<uint32, unsigned> owed;
      owed.swap(commitWaits_);
      lastWritten_.clear();
      for (const auto &wait : owed) {
         EndAnswerWait(wait.second);
      }
   }
   movieFlag_ = fullScreenFlag_ = mksFlag_ = present;
   actionsChanged.emit();
}


void
VM::HoldMKSRelease(int delta)
{
   int old = mksHoldCount_;
   mksHoldCount_ = old + delta;
   if ((old == 0) != (mksHoldCount_ == 0)) {
      OnMKSPresentChanged();
   }
}


void
VM::OnPowerRequestChanged()
{
   UpdatePowerActions();
   powerRequestChanged.emit();
}


void
VM::UpdatePowerActions()
{
   canReset_ = poweredOnA_ = poweredOnB_ = false;
   if (IsBusy(BUSY_POWER)) {
      std::string target = ctx_["vmx/execState/new/val/"];
      powerOnState_ = target == "poweredOn" ? ACTION_PENDING : ACTION_UNAVAILABLE;
      powerOffState_ = target == "poweredOff" ? ACTION_PENDING : ACTION_UNAVAILABLE;
      suspendState_ = target == "suspended" ? ACTION_PENDING : ACTION_UNAVAILABLE;
   } else {
      switch (GetPowerState()) {
      case POWERED_ON:
         powerOnState_ = ACTION_CURRENT;
         powerOffState_ = suspendState_ = ACTION_AVAILABLE;
         canReset_ = poweredOnA_ = poweredOnB_ = true;
         break;
      case POWERED_OFF:
         powerOnState_ = ACTION_AVAILABLE;
         powerOffState_ = ACTION_CURRENT;
         suspendState_ = ACTION_UNAVAILABLE;
         break;
      default:
         powerOnState_ = ACTION_AVAILABLE;
         powerOffState_ = ACTION_UNAVAILABLE;
         suspendState_ = ACTION_CURRENT;
         break;
      }
   }
   actionsChanged.emit();
   bool running = suspendState_ != ACTION_CURRENT && powerOffState_ != ACTION_CURRENT;
   if (running != running_) {
      running_ = running;
      runningChanged.emit();
   }
}


bool
VM::IsBusy(unsigned mask)
{
   if ((mask & BUSY_STATUS) != 0) {
      vmdb::ProxyContext status = ctx_["status/"];
      if (status.IsSet() && status == "busy") {
         return true;
      }
   }
   if ((mask & BUSY_HOST) != 0 && ctx_["vmhsBusy/#"].Iterate().IsValid()) {
      return true;
   }
   if ((mask & BUSY_POWER) != 0 && ctx_["vmx/execState/new/"].IsSet()) {
      return true;
   }
   if ((mask & BUSY_LOCAL) != 0) {
      return localBusy_ != 0;
   }
   return false;
}


bool
VM::CanEnterFullScreen()
{
   return fullScreenFlag_ && !IsBusy(7);
}


bool
VM::CanStartMovie()
{
   return GetPowerState() == POWERED_ON && !IsBusy(3) && movieFlag_ && movie_ == NULL;
}


bool
VM::CanStopMovie()
{
   return GetPowerState() == POWERED_ON && !IsBusy(3) && movieFlag_ && movie_ != NULL &&
          movie_->GetState() == Movie::RECORDING;
}


bool
VM::IsPoweredOnAndIdle()
{
   return GetPowerState() == POWERED_ON && !IsBusy(3);
}


bool
VM::CanChangeConfig()
{
   return !IsBusy(7) && !ctx_["vmx/cfgState/new/"].IsSet();
}


bool
VM::IsIdle()
{
   return !IsBusy(7);
}


bool
VM::CanDelete()
{
   return GetPowerState() != POWERED_ON && host_->CanDeleteVM() && !IsBusy(3);
}

} // namespace cui
