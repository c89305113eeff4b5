/* quit.cpp --
 *    Quitting: the program ends when its virtual machine goes. A running
 *    machine is suspended or powered off first, as the preferences say;
 *    once it has stopped, the window's place is saved for it and it is
 *    released, and its end ends the main loop.
 */
#include "pevrel/pevrel.h"

#include <stdio.h>

#include <glibmm/main.h>
#include <gdkmm/window.h>

#include "cui/Confirm.h"
#include "cui/cui.h"
#include "cui/vm.h"
#include "log.h"
#include "lui/VM.h"
#include "panic.h"
#include "pevrel/prefs.h"
#include "pevrel/window.h"
#include "vmclient.h"
#include "vmdbCnx.h"

namespace pevrel {

namespace {

const char kSource[] = "apps/tarnwick/linux/pevrel";

/* The exit action's codes. */
const int kExitPowerOff = 1;
const int kExitSuspend = 2;

/* How long a suspend from full screen waits for the guest to fit the
 * window. */
const unsigned kFitWaitMs = 2000;

const unsigned kBusyMask = cui::VM::BUSY_STATUS | cui::VM::BUSY_HOST | cui::VM::BUSY_POWER |
                           cui::VM::BUSY_LOCAL;

const char kBusy[] = "The virtual machine is busy.";
const char kSuspendQuestion[] =
   "Are you sure that you want to suspend the virtual machine and quit? Suspend will "
   "preserve your environment and data for later use.";
const char kPowerOffQuestion[] =
   "Are you sure that you want to power off the virtual machine and quit? Please make sure "
   "that the virtual machine is in a safe state for shutdown; abrupt power off can damage "
   "data. When possible, shut down your virtual machine from its operating system.";
const char kPowerOffError[] = "Error while powering off: %s.";
const char kSuspendError[] = "Error while suspending: %s.";
const char kNotResponding[] = "The virtual machine is not responding.";
const char kEndQuestion[] =
   "The virtual machine \"%s\" did not answer within %u seconds. Quitting now ends its "
   "process, and the machine's unsaved state is lost.";
const char kEnded[] =
   "The virtual machine process did not answer and was ended; the machine's unsaved state "
   "is lost.";
const char kLost[] = "The virtual machine process ended unexpectedly.";

} // namespace


std::string
Pevrel::FormatPosition(unsigned width, unsigned height, int x, int y)
{
   return cui::Format("%ux%u%+d%+d", width, height, x, y);
}


void
Pevrel::Quit()
{
   if (vm_ == NULL) {
      Gtk::Main::quit();
      return;
   }
   if (endingProcess_) {
      return;
   }
   /* Nothing it is asked would be answered. */
   if (vm_->IsNotResponding()) {
      AskEndProcess();
      return;
   }
   if (vm_->IsBusy(kBusyMask)) {
      window_->CreateErrorDlg(kBusy, "");
      return;
   }
   if (vm_->GetPowerState() != cui::VM::POWERED_ON) {
      vmMgr_.ReleaseVM(vm_);
      return;
   }

   int code = 0;
   const char *question = NULL;
   switch (prefs_->GetExitAction()) {
   case Prefs::EXIT_ACTION_SUSPEND:
      code = kExitSuspend;
      question = kSuspendQuestion;
      break;
   case Prefs::EXIT_ACTION_POWEROFF:
      code = kExitPowerOff;
      question = kPowerOffQuestion;
      break;
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }

   if (prefs_->GetConfirmOnExit()) {
      /* Ask takes the reference over; No or closing it does nothing. */
      cui::Confirm *confirm = new cui::Confirm("", window_, question, cui::YesNoChoices, 0);
      confirm->yes.connect(sigc::bind(sigc::mem_fun(*this, &Pevrel::DoExitAction), code));
      confirm->Ask();
   } else {
      DoExitAction(code);
   }
}


void
Pevrel::DoExitAction(int code)
{
   if (code != kExitPowerOff && code != kExitSuspend) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
   fullscreenAtExit_ = window_->IsFullscreen();
   /* Read while the window shows: a window manager may report an
    * iconified window anywhere. */
   exitPlacement_ = window_->GetPlacement();
   window_->SetFullscreen(false);
   quitting_ = true;

   if (code == kExitPowerOff) {
      vm_->PowerOp(cui::VM::OP_POWER_OFF, 1, MakeExitErrorReporter(kPowerOffError),
                   cui::VM::DoneSlot());
      return;
   }

   window_->iconify();
   /* A dialog of the suspend (its error) brings the window back. */
   window_->SetDeiconifyOnDialog();
   lui::VM *guest = dynamic_cast<lui::VM *>(vm_);
   if (fullscreenAtExit_ && guest != NULL && vm_->CanFitGuestToWindow()) {
      /* The guest first takes the size of the window that left full
       * screen, so that it resumes at that size; whichever comes first
       * suspends. */
      Log("Quit: suspending once the guest fits the window, at most %u ms from now\n",
          kFitWaitMs);
      fitsAtExit_ = guest->GetFitsAsked();
      fitCnx_ = guest->fitWindowRequested.connect(sigc::mem_fun(*this, &Pevrel::OnGuestFitted));
      timerCnx_ = Glib::signal_timeout().connect(
         sigc::bind_return(sigc::mem_fun(*this, &Pevrel::DoSuspend), false), kFitWaitMs);
   } else {
      DoSuspend();
   }
}


/* Only a fit asked after the window left full screen counts: one for
 * the full-screen size may still end after the quit. */
void
Pevrel::OnGuestFitted()
{
   lui::VM *guest = dynamic_cast<lui::VM *>(vm_);
   if (guest == NULL || (guest->GetFitsAsked() != fitsAtExit_ && !guest->IsFitting())) {
      DoSuspend();
   }
}


void
Pevrel::DoSuspend()
{
   fitCnx_.disconnect();
   timerCnx_.disconnect();
   if (vm_ == NULL) {
      return;
   }
   vm_->PowerOp(cui::VM::OP_SUSPEND, 1, MakeExitErrorReporter(kSuspendError),
                cui::VM::DoneSlot());
}


/* A refused exit action ends the quit and shows its error, unless the
 * process is being ended anyway. */
cui::AbortSlot
Pevrel::MakeExitErrorReporter(const char *format)
{
   cui::AbortSlot report = window_->MakeErrorReporter(format);
   return [this, report, format](bool cancelled, const cui::Error &error) {
      quitting_ = false;
      if (displayGone_) {
         ReportWithoutDisplay(cui::Format(format, error.what()));
      } else if (!endingProcess_) {
         report(cancelled, error);
      }
   };
}


void
Pevrel::OnRespondingChanged()
{
   if (vm_ == NULL) {
      return;
   }
   if (!vm_->IsNotResponding()) {
      Log("Pevrel: the virtual machine answers again\n");
      window_->SetNotice("");
      /* Nothing is left to end: the quit goes on as if it had answered
       * all along (its exit action, when one runs, ends as usual). */
      if (endQuestion_ != NULL && !endingProcess_) {
         cui::Confirm *question = endQuestion_;
         question->no.clear();
         question->CloseDlg();
         if (!quitting_) {
            Quit();
         }
      }
      return;
   }
   Warning("Pevrel: %s\n", kNotResponding);
   window_->SetNotice(kNotResponding);
   if (displayGone_) {
      /* Nobody is left to ask. */
      EndProcess();
   } else if (quitting_) {
      AskEndProcess();
   }
}


void
Pevrel::AskEndProcess()
{
   if (endQuestion_ != NULL) {
      return;
   }
   unsigned seconds = (Vmdb_AnswerBoundMs() + 999) / 1000;
   endQuestion_ = new cui::Confirm(
      "", window_, cui::Format(kEndQuestion, vm_->GetName().c_str(), seconds),
      cui::MakeChoices("End", "Cancel"), 1);
   endQuestion_->destroyed.connect([this] { endQuestion_ = NULL; });
   endQuestion_->yes.connect(sigc::mem_fun(*this, &Pevrel::EndProcess));
   /* Cancel leaves the program as it is; a later quit asks again. */
   endQuestion_->no.connect([this] { quitting_ = false; });
   endQuestion_->Ask();
}


void
Pevrel::EndProcess()
{
   if (vm_ == NULL || endingProcess_) {
      return;
   }
   endingProcess_ = true;
   exitStatus_ = 1;
   Warning("Pevrel: %s\n", kEnded);
   fprintf(stderr, "%s\n", kEnded);
   /* Its end breaks the link: the VM stops, and its release ends the
    * program. Without a process there is nothing to wait for. */
   if (VMClient_EndVMProcess(vmClient_, vm_->GetPath().c_str()) != 0) {
      vmMgr_.ReleaseVM(vm_);
   }
}


void
Pevrel::OnVMStopped()
{
   stopCnx_.disconnect();
   /* A stop of its own during the wait for the guest's fit: nothing is
    * left to suspend. */
   fitCnx_.disconnect();
   timerCnx_.disconnect();

   /* The place read before the exit action iconified the window, while
    * it still is; a stop of any other kind finds the window as it is. */
   Glib::RefPtr<Gdk::Window> gdkWindow = window_->get_window();
   bool iconic = gdkWindow && (gdkWindow->get_state() & Gdk::WINDOW_STATE_ICONIFIED) != 0;
   Gdk::Rectangle at = iconic && exitPlacement_.get_width() > 0 ? exitPlacement_
                                                                 : window_->GetPlacement();
   Prefs::VMPos pos;
   pos.geometry = FormatPosition(static_cast<unsigned>(at.get_width()),
                                 static_cast<unsigned>(at.get_height()), at.get_x(), at.get_y());
   pos.fullscreen = fullscreenAtExit_;
   prefs_->SetVMPos(vm_->GetPath(), pos);

   if (endingProcess_ || !vm_->HasLostProcess()) {
      vmMgr_.ReleaseVM(vm_);
      return;
   }
   /* Nobody asked for this stop: the user learns of it before the
    * program ends, and the end says it failed. */
   exitStatus_ = 1;
   Warning("Pevrel: %s\n", kLost);
   fprintf(stderr, "%s\n", kLost);
   if (displayGone_) {
      vmMgr_.ReleaseVM(vm_);
      return;
   }
   cui::DlgError *dlg = window_->CreateErrorDlg(kLost, "");
   dlg->response.connect([this] {
      if (vm_ != NULL) {
         vmMgr_.ReleaseVM(vm_);
      }
      return 2;
   });
}

} // namespace pevrel
