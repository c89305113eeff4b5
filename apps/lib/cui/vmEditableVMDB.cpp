/* vmEditableVMDB.cpp --
 *    The editable configuration of a machine of the VM database: its own
 *    context on the machine's configuration state, the load from the
 *    machine's configuration in its fixed order, the power state it
 *    follows, and the write of every value into a configuration change.
 */
#include "cui/vmEditableVMDB.h"

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "log.h"
#include "vmDevicePrivate.h"

namespace cui {

using namespace vmdevice;

namespace {

const char kEditableVMDBSource[] = "apps/lib/cui/vmEditableVMDB";

/* The power operations as the configuration tree names them, in the
 * order they are loaded and written; resume has no node. */
const struct {
   int op;
   const char *node;
} kPowerTypeNodes[] = {
   {VM::OP_POWER_OFF, "powerType/powerOff/"},
   {VM::OP_SUSPEND, "powerType/suspend/"},
   {VM::OP_POWER_ON, "powerType/powerOn/"},
   {VM::OP_RESET, "powerType/reset/"},
};

const char *const kStartStopNodes[] = {"autostart/", "autostop/"};

} // namespace


VMEditableVMDB::VMEditableVMDB(Host *host, VM *vm, const std::string &contextPath,
                               const std::string &cfgTreePath)
   : VMEditable(host),
     ctx_(NewContext()),
     vm_(vm),
     contextPath_(contextPath),
     cfgTreePath_(cfgTreePath)
{
   if (!contextPath_.empty()) {
      ctx_->SetCurrentPath(contextPath_);
   }
   guestOSChanged.connect(sigc::mem_fun(*this, &VMEditableVMDB::OnGuestOSChanged));
}

VMEditableVMDB::~VMEditableVMDB()
{
   powerStateConnection_.disconnect();
   ctx_ = vmdb::RefPtr<vmdb::Context>();
}


void
VMEditableVMDB::Load()
{
   SetName(vm_->GetName());
   SetCfgPath(vm_->GetCfgPath());
   GuestOSInfo guest;
   try {
      guest = vm_->GetGuestOSRecord();
   } catch (const Error &) {
      /* Stored as they always were before the failure. */
      SetCfgVersion(vm_->GetCfgVersion());
      SetHwVersion(vm_->GetHwVersion());
      throw;
   }
   /* One guest and one memory request, not a default guest in between. */
   LoadVersions(vm_->GetCfgVersion(), vm_->GetHwVersion(), guest);
   SetRedoLogDir(vm_->GetRedoLogDir());
   SetPowerOnAtStartup(vm_->GetPowerOnAtStartup());
   SetFullScreenAtPowerOn(vm_->GetFullScreenAtPowerOn());
   SetExitAtPowerOff(vm_->GetExitAtPowerOff());
   for (const auto &type : kPowerTypeNodes) {
      SetPowerType(type.op, vm_->IsSoftPowerOp(type.op));
   }

   powerStateConnection_.disconnect();
   powerStateConnection_ = vm_->powerStateChanged.connect(
      Guarded("cui::VMEditableVMDB::OnPowerStateChanged",
              sigc::mem_fun(*this, &VMEditableVMDB::OnPowerStateChanged)));
   OnPowerStateChanged();

   SetUndoPointDisabled(vm_->IsUndoPointDisabled());
   SetUndoPointAction(vm_->GetUndoPointAction());

   Host *host = GetHost();
   if (host->CanEditVMPrivateAccess()) {
      vm_->GetHost()->GetVmAccess(GetCfgPath(),
                                  sigc::mem_fun(*this, &VMEditableVMDB::OnAccessError),
                                  sigc::mem_fun(*this, &VMEditable::SetPrivate));
   }
   /* Nothing kept from an earlier load. */
   loadedStartStop_[0] = LoadedStartStop();
   loadedStartStop_[1] = LoadedStartStop();
   if (host->CanEditVMStartupShutdown()) {
      for (int which = 0; which < 2; which++) {
         LoadedStartStop &kept = loadedStartStop_[which];
         kept.text = static_cast<std::string>(
            ctx_[vm_->GetPath() + "vmx/cfgState/val/" + kStartStopNodes[which]]);
         kept.value = vm_->GetAutoStartStop(which);
         kept.loaded = true;
         SetAutoStartStop(which, kept.value);
      }
   }

   SetRunWithDebugInfo(vm_->GetRunWithDebugInfo());
   SetDisableAcceleration(vm_->GetDisableAcceleration());
   SetLogVmSample(vm_->GetLogVmSample());
   SetTemplate(vm_->IsTemplate());
   SetMemTrimRate(vm_->GetMemTrimRate());

   CurrentPathGuard restore(ctx_);
   ctx_->SetCurrentPath(cfgTreePath_);
   /* The lists' reads below the configuration tree. */
   BelowReadScope below(ctx_);
   /* IDE controllers have no nodes: as many as the host has, each
    * loading the devices that name it. */
   /* Every list picks its devices from one read of the device nodes. */
   struct Loading {
      VMEditableVMDB *self;
      ~Loading() {
         self->loading_ = false;
         self->loadingDevices_.reset();
         self->loadingPerController_[0] = self->loadingPerController_[1] = -1;
      }
   } loading{this};
   loading_ = true;
   loadingDevices_.reset();
   loadingPerController_[0] = loadingPerController_[1] = -1;
   ideCtlrList.Clear();
   for (int i = 0; i < ideCtlrList.GetMaxDevices(); i++) {
      ideCtlrList.AddNewDevice()->Load(ctx_, "");
   }
   for (DeviceListBase *list : GetLists()) {
      if (list != &ideCtlrList) {
         list->Load(ctx_, vm_);
      }
   }
}


const VM::DeviceTable *
VMEditableVMDB::GetLoadingDevices()
{
   if (loading_ && !loadingDevices_) {
      loadingDevices_.reset(new VM::DeviceTable(vm_->ReadDevices()));
   }
   return loadingDevices_.get();
}


int
VMEditableVMDB::GetMaxDevicesPerController(int childType)
{
   bool known = childType == TYPE_IDE_DEVICE || childType == TYPE_SCSI_DEVICE;
   if (!loading_ || !known) {
      return GetHost()->GetMaxDevicesPerController(childType);
   }
   int &limit = loadingPerController_[childType - TYPE_IDE_DEVICE];
   if (limit < 0) {
      limit = GetHost()->GetMaxDevicesPerController(childType);
   }
   return limit;
}


void
VMEditableVMDB::OnPowerStateChanged()
{
   SetPowerState(vm_->GetPowerState());
   powerStateChanged.emit();
}


void
VMEditableVMDB::OnAccessError(bool cancelled, const Error &error)
{
   if (cancelled) {
      return;
   }
   if (vm_ != NULL) {
      vm_->GetDlgMgr()->CreateErrorDlg(Format("Error in access command: %s.", error.what()), "");
   } else {
      Log("Error in access command: %s.\n", error.what());
   }
}


std::string
VMEditableVMDB::StartStopText(int which) const
{
   int value = GetAutoStartStop(which);
   const LoadedStartStop &kept = loadedStartStop_[which];
   if (kept.loaded && kept.value == value) {
      return kept.text;
   }
   if (which == 0) {
      return value == 0 ? "poweron" : "none";
   }
   return value == 0 ? "poweroff" : "softpoweroff";
}


void
VMEditableVMDB::WriteValues(const vmdb::RefPtr<vmdb::Context> &ctx, const std::string &path)
{
   CurrentPathGuard restore(ctx);
   ctx->SetCurrentPath(path + cfgTreePath_);

   ctx["name/"] = GetName();
   ctx["cfgVersion/"] = GetCfgVersion();
   ctx["hwVersion/"] = GetHwVersion();
   if (guestChanged_) {
      ctx["guestOS/"] = GetGuestOS().key;
      guestChanged_ = false;
   }
   ctx["opt/redoLogDir/"] = GetRedoLogDir();
   ctx["opt/powerOnAtStartup/"] = GetPowerOnAtStartup();
   ctx["opt/fullScreenAtPowerOn/"] = GetFullScreenAtPowerOn();
   ctx["opt/exitAtPowerOff/"] = GetExitAtPowerOff();
   for (const auto &type : kPowerTypeNodes) {
      ctx[type.node] = GetPowerType(type.op) ? "soft" : "hard";
   }
   ctx["opt/runWithDebugInfo/"] = GetRunWithDebugInfo();
   ctx["opt/disableAcceleration/"] = GetDisableAcceleration();
   ctx["opt/logVmSample/"] = GetLogVmSample();
   ctx["opt/templateVM/"] = IsTemplate();
   ctx["opt/memTrimRate/"] = GetMemTrimRate();

   Host *host = GetHost();
   if (host->CanEditVMPrivateAccess()) {
      host->SetVmAccess(GetCfgPath(), IsPrivate(),
                        sigc::mem_fun(*this, &VMEditableVMDB::OnAccessError), sigc::slot<void>());
   }

   static const char *const kActions[] = {"default",    "keep",       "autoRevert",
                                          "autoCommit", "autoCommit", "prompt"};
   int action = GetUndoPointAction();
   if (!InTable(kActions, action)) {
      CUI_DEVICE_NOT_IMPLEMENTED(kEditableVMDBSource, 252);
   }
   ctx["undopoint/action/"] = kActions[action];

   if (host->CanEditVMStartupShutdown()) {
      for (int which = 0; which < 2; which++) {
         ctx[kStartStopNodes[which]] = StartStopText(which);
      }
   }

   for (DeviceListBase *list : GetLists()) {
      list->Save(ctx);
   }
}

} // namespace cui
