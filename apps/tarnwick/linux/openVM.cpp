/* openVM.cpp --
 *    Opening the program's one virtual machine: from the path of the
 *    command line or through the file chooser, each refusal shown in an
 *    error dialog.
 */
#include "pevrel/pevrel.h"

#include <glibmm/convert.h>
#include <gtkmm/stock.h>

#include "cui/cui.h"
#include "lui/DlgFileBrowser.h"
#include "lui/fileFilter.h"
#include "pevrel/vm.h"
#include "pevrel/vmMgr.h"
#include "pevrel/window.h"
#include "view/UIGroup.h"

namespace pevrel {

namespace {

const char kOpenError[] = "Error while opening virtual machine %s: %s.";
const char kPowerOnError[] = "Error while powering on: %s.";
const char kChooserTitle[] = "Open Virtual Machine";

/* The chooser's filters: all files, then virtual machines (current). */
const int kAllFilesFilter = 0;
const int kVMFilter = 2;

/* The refusal of path as the user reads it. */
std::string
OpenErrorText(const std::string &path, const cui::Error &error)
{
   /* The format ends the sentence: a reason's own full stop is left out. */
   std::string reason = error.what();
   if (!reason.empty() && reason.back() == '.') {
      reason.pop_back();
   }
   return ShowableText(cui::Format(kOpenError, path.c_str(), reason.c_str()));
}

} // namespace


void
Pevrel::OpenVM(const std::string &cfgPath)
{
   StartVM(cfgPath);
   AttachVM();
}


void
Pevrel::StartVM(const std::string &cfgPath)
{
   VM *vm = vmMgr_.OpenVM(cfgPath, 0, NULL);
   vm_ = vm;
   vmAttached_ = false;
   powerOnRefused_ = false;
   /* The VM's end is the program's (a VM that goes in the teardown,
    * after the loop, has no loop to end). */
   vm->closing.connect([this] {
      vm_ = NULL;
      if (displayGone_) {
         FinishWithoutDisplay(true);
      }
      if (Gtk::Main::level() > 0) {
         Gtk::Main::quit();
      }
   });
   stopCnx_ = vm->stoppedWithCause.connect(sigc::mem_fun(*this, &Pevrel::OnVMStopped));
   vm->respondingChanged.connect(sigc::mem_fun(*this, &Pevrel::OnRespondingChanged));

   vm->PowerOp(cui::VM::OP_POWER_ON, 1,
               [this](bool cancelled, const cui::Error &error) {
                  /* A process ended before the machine ran leaves nothing
                   * to stop: its failed power-on ends the program. */
                  if (endingProcess_) {
                     if (vm_ != NULL) {
                        vmMgr_.ReleaseVM(vm_);
                     }
                     return;
                  }
                  powerOnCancelled_ = cancelled;
                  powerOnError_ = error.what();
                  powerOnRefused_ = true;
                  /* Shown over the window with the VM in it. */
                  if (vmAttached_) {
                     AttachVM();
                  }
               },
               sigc::slot<void>());
}


void
Pevrel::AttachVM()
{
   VM *vm = static_cast<VM *>(vm_);
   if (!vmAttached_) {
      vmAttached_ = true;
      window_->SetVM(vm);
      MergeVMGroups(uiManager_, vm, sigc::mem_fun(*this, &Pevrel::OnUIGroupChanged));
   }
   if (powerOnRefused_) {
      powerOnRefused_ = false;
      window_->MakeErrorReporter(kPowerOnError)(powerOnCancelled_, cui::Error(powerOnError_));
   }
}


void
Pevrel::MergeVMGroups(const Glib::RefPtr<Gtk::UIManager> &ui, VM *vm,
                      const sigc::slot<void, view::UIGroup *> &onChanged)
{
   /* Later groups win for the names the window has too (the spinners,
    * Search). */
   for (const Glib::RefPtr<Gtk::ActionGroup> &group : vm->GetActionGroups()) {
      ui->insert_action_group(group, 0);
   }
   for (const std::shared_ptr<view::UIGroup> &group : vm->GetUIGroups()) {
      group->changed.connect(sigc::bind(onChanged, group.get()));
      group->Merge(ui);
   }
   ui->ensure_update();
}


std::string
Pevrel::OpenFromCommandLine(const std::string &cfgPath)
{
   try {
      StartVM(cfgPath);
   } catch (const cui::Error &error) {
      return OpenErrorText(cfgPath, error);
   }
   return "";
}


void
Pevrel::ShowOpenError(const std::string &text)
{
   window_->show();
   cui::DlgError *dlg = window_->CreateErrorDlg(text, "");
   dlg->response.connect([] {
      Gtk::Main::quit();
      return 2;
   });
}


void
Pevrel::ShowOpenChooser()
{
   window_->show();
   lui::DlgFileBrowser *chooser =
      new lui::DlgFileBrowser(kChooserTitle, Gtk::FILE_CHOOSER_ACTION_OPEN);
   chooser->cui::Dlg::response.connect(
      sigc::bind(sigc::mem_fun(*this, &Pevrel::OnOpenResponse), chooser));
   chooser->add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
   chooser->add_filter(*lui::NewFileFilter(kAllFilesFilter));
   Gtk::FileFilter *vms = lui::NewFileFilter(kVMFilter);
   chooser->add_filter(*vms);
   chooser->set_filter(*vms);
   window_->Manage(chooser);
}


int
Pevrel::OnOpenResponse(lui::DlgFileBrowser *chooser)
{
   if (chooser->IsCancelled()) {
      Gtk::Main::quit();
      return 2;
   }
   std::string path = chooser->GetFileName();
   if (path.empty()) {
      /* A name typed where the chooser lists no folder (Recently Used)
       * has only its address. */
      std::string uri = chooser->get_uri();
      try {
         path = uri.empty() ? "" : Glib::filename_from_uri(uri);
      } catch (const Glib::ConvertError &) {
         path.clear();
      }
   }
   if (path.empty()) {
      /* Nothing chosen that names a local file: the chooser stays. */
      return 0;
   }
   try {
      OpenVM(path);
      return 2;
   } catch (const cui::Error &error) {
      /* On top of the chooser, which stays for another pick. */
      chooser->CreateErrorDlg(OpenErrorText(path, error), "");
      return 0;
   }
}

} // namespace pevrel
