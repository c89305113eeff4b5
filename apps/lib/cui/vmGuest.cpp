/* vmGuest.cpp --
 *    What the VM model does to the running guest and its console window:
 *    the guest tools installation, the hardware upgrade, URLs opened in
 *    the guest, full screen after a confirmation that tells how to leave
 *    it, fitting the guest's screen to the window and Ctrl+Alt+Del. Each
 *    is one request, command, job or write on the VM's subtree.
 */
#include "cui/vm.h"

#include "cui/host.h"
#include "cui/prefs.h"
#include "log.h"
#include "vmPrivate.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

const char kToolsName[] = "Halvex Tools";

void
ShowError(DlgMgr *dlgMgr, const std::string &text)
{
   dlgMgr->CreateErrorDlg(text, "");
}

} // namespace


void
VM::ToggleToolsInstall()
{
   try {
      vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(path_ + "vmx/guestTools/installState/req/#/");
      std::string state = ctx_["vmx/guestTools/installState/val/"];
      req["val/"] = std::string(state == "none" ? "initiated" : "none");
      req->error.connect(AdaptVmdbError(sigc::mem_fun(*this, &VM::OnToggleToolsInstallError)));
      req->Submit();
   } catch (const vmdb::Error &e) {
      OnToggleToolsInstallError(false, e);
   }
}


void
VM::OnToggleToolsInstallError(bool cancelled, const Error &error)
{
   if (!cancelled) {
      ShowError(dlgMgr_, Format("Error toggling %s Install: %s.", kToolsName, error.what()));
   }
}


/* An upgrade job element exists while an upgrade is under way. */
static bool
HasUpgradeJob(const vmdb::RefPtr<vmdb::Context> &ctx)
{
   return ctx["vmx/upgradeJob/#"].Iterate().IsValid();
}


void
VM::UpgradeHardware(const AbortSlot &onAbort, const DoneSlot &onDone)
{
   AbortSlot abort = onAbort;
   if (abort.empty()) {
      abort = sigc::mem_fun(*this, &VM::OnUpgradeError);
   }
   try {
      if (GetPowerState() != POWERED_OFF) {
         Warning("VM::UpgradeHardware: Can only upgrade when powered off\n");
         return;
      }
      if (HasUpgradeJob(ctx_)) {
         Warning("Another client has already initiated the hardware upgrade operation.\n");
         return;
      }
      vmdbLayout::rpc::Job job = GetRpcMgr()->NewJob(path_ + "vmx/upgradeJob/#/");
      job->error.connect(AdaptVmdbError(abort));
      job->done.connect(sigc::hide(onDone));
      job->Run();
   } catch (const vmdb::Error &e) {
      abort(false, e);
   }
}


void
VM::OnUpgradeError(bool cancelled, const Error &error)
{
   if (!cancelled && *error.what() != '\0') {
      ShowError(dlgMgr_, Format("Unable to upgrade virtual machine: %s.\n", error.what()));
   }
}


bool
VM::CanUpgradeHardware()
{
   if (IsBusy(BUSY_STATUS | BUSY_HOST | BUSY_POWER) || GetPowerState() != POWERED_OFF ||
       HasUpgradeJob(ctx_)) {
      return false;
   }
   int uiVersion = ctx_[host_->GetPath() + "setup/product/uiVersion/"];
   return uiVersion >= 5;
}


void
VM::OpenUrlInGuest(const std::string &url, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   try {
      vmdbLayout::rpc::Cmd cmd =
         GetRpcMgr()->NewCmd(path_ + "vmx/testAutomation/cmd/##/", "OpenUrl");
      cmd.In("url/") = url;
      cmd.In("windowState/") = std::string("default");
      cmd->done.connect(sigc::hide(onDone));
      cmd->error.connect(AdaptVmdbError(onAbort));
      cmd->Submit();
   } catch (const vmdb::Error &e) {
      onAbort(false, e);
   }
}


void
VM::ConfirmFullScreen()
{
   Prefs *prefs = GetPrefs();
   Prefs::HotKey key = prefs->GetHotKey();
   int down = (key.ctrl == Prefs::HOTKEY_DOWN) + (key.alt == Prefs::HOTKEY_DOWN) +
              (key.shift == Prefs::HOTKEY_DOWN);

   std::string text =
      Localize("@&!*@*@(msg.cui.VM.hint.enterFullScreen)Enter Full Screen mode?\n\n");
   if (down <= 1) {
      std::string keyName = down == 0 ? std::string("Escape") : prefs->GetHotKeyText();
      text += Format(Localize("@&!*@*@(msg.cui.VM.hint.leaveFullScreenKey)"
                              "To leave Full Screen, press the %s key.").c_str(),
                     keyName.c_str());
   } else {
      text += Format(Localize("@&!*@*@(msg.cui.VM.hint.leaveFullScreenKeyCombination)"
                              "To leave Full Screen, press the %s key combination.").c_str(),
                     prefs->GetHotKeyText().c_str());
   }
   std::vector<std::string> choices =
      MakeChoices(Localize("@&!*@*@(button.enterFullScreen)Enter Full Screen"),
                  Localize("@&!*@*@(button.cancel)Cancel"));

   /* At most one is pending: the earlier one's dialog goes, as a no. */
   if (fullScreenConfirm_.confirm != NULL) {
      fullScreenConfirm_.confirm->CloseDlg();
   }
   Confirm *confirm = new Confirm("leaveFullScreen", dlgMgr_, text, choices, 0);
   fullScreenConfirm_.Set(confirm);
   confirm->yes.connect(sigc::mem_fun(*this, &VM::OnFullScreenConfirmed));
   confirm->Ask();
}


/* The switch waits until the confirmation and its dialog are gone, so
 * that the console takes the screen without a dialog over it. */
void
VM::OnFullScreenConfirmed()
{
   if (fullScreenConfirm_.confirm != NULL) {
      fullScreenConfirm_.confirm->destroyed.connect(sigc::mem_fun(*this, &VM::RequestFullScreen));
   }
}


void
VM::RequestFullScreen()
{
   try {
      vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(path_ + "mks/windowState/req/#/");
      req["val/"] = std::string("fullScreen");
      req->error.connect(AdaptVmdbError(sigc::mem_fun(*this, &VM::OnFullScreenError)));
      BoundCall(req, "full screen");
      req->Submit();
   } catch (const vmdb::Error &e) {
      OnFullScreenError(false, e);
   }
}


void
VM::OnFullScreenError(bool cancelled, const Error &error)
{
   if (!cancelled) {
      ShowError(dlgMgr_, Format("Failed to enter fullscreen mode: %s.", error.what()));
   }
}


void
VM::FitGuestToWindow(int width, int height, const AbortSlot &onAbort, const DoneSlot &onDone)
{
   try {
      vmdbLayout::rpc::Job job = GetRpcMgr()->NewJob(path_ + "guest/resolutionSetJob/#/");
      job.In("width/") = std::to_string(width);
      job.In("height/") = std::to_string(height);
      job->error.connect(AdaptVmdbError(onAbort));
      job->done.connect(sigc::hide(onDone));
      BoundCall(job, "fit guest to window");
      job->Run();
   } catch (const vmdb::Error &e) {
      ShowError(dlgMgr_, Format("Failed to fit guest to window: %s.", e.what()));
   }
}


void
VM::SendCtrlAltDel()
{
   try {
      ctx_["mks/ctrlAltDelEvent/"] = Value(true);
   } catch (const vmdb::Error &e) {
      ShowError(dlgMgr_, Format("Failed to send Ctrl+Alt+Del: %s.", e.what()));
   }
}

} // namespace cui
