/* displayGone.cpp --
 *    The end of the program when its X display goes: nothing can be
 *    shown or asked any more, so the reasons go to standard error and
 *    the log. A running machine is not dropped: the exit action of a
 *    quit (suspend or power off) runs first, unasked, within the answer
 *    bound; then the program ends with 1 and leaves no lock behind.
 */
#include "pevrel/pevrel.h"

#include <stdio.h>
#include <unistd.h>

#include <glib.h>

#include "cui/cui.h"
#include "cui/vm.h"
#include "fileLock.h"
#include "log.h"
#include "pevrel/prefs.h"
#include "vmdbCnx.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace pevrel {

namespace {

const char kDisplayGone[] = "The X display went away; the program ends.";
const char kDisplayGoneSuspend[] =
   "The X display went away; the program suspends the virtual machine and ends.";
const char kDisplayGoneOff[] =
   "The X display went away; the program powers off the virtual machine and ends.";

/* Past this the program ends whatever the VM process did. */
const unsigned kSpareMs = 5000;

/* The exit action's codes, as DoExitAction takes them. */
const int kExitPowerOff = 1;
const int kExitSuspend = 2;

/* The configuration whose lock the program holds, kept for the end. */
std::string gCfgPath;


/* Xlib ends the process once its error handler returns, unless this
 * returns: the program ends by itself once the machine has stopped. */
void
OnDisplayExit(Display *, void *)
{
}

} // namespace


void
Pevrel::WatchDisplay()
{
   XSetIOErrorHandler(&Pevrel::OnDisplayGone);
   Display *display = gdk_x11_get_default_xdisplay();
   if (display != NULL) {
      XSetIOErrorExitHandler(display, &OnDisplayExit, NULL);
   }
}


int
Pevrel::OnDisplayGone(Display *)
{
   Pevrel *self = sInstance;
   /* Every later call on the broken connection may come back here. */
   if (self != NULL && self->displayGone_) {
      return 0;
   }
   cui::VM *vm = self != NULL ? self->vm_ : NULL;
   bool running = vm != NULL && vm->GetPowerState() == cui::VM::POWERED_ON &&
                  !vm->IsBusy(cui::VM::BUSY_POWER);
   if (!running) {
      fprintf(stderr, "%s\n", kDisplayGone);
      Warning("Pevrel: %s\n", kDisplayGone);
      if (vm != NULL) {
         /* Its process ends with the link once this one is gone. */
         FileLock_Unlock(vm->GetCfgPath().c_str(), FALSE);
      }
      Log_Exit();
      /* The toolkit's state is unusable: no destructors run. */
      _exit(1);
   }
   bool off = self->prefs_->GetExitAction() == Prefs::EXIT_ACTION_POWEROFF;
   const char *text = off ? kDisplayGoneOff : kDisplayGoneSuspend;
   fprintf(stderr, "%s\n", text);
   Warning("Pevrel: %s\n", text);
   self->displayGone_ = true;
   self->exitStatus_ = 1;
   gCfgPath = vm->GetCfgPath();
   /* Not from inside the failed X call: from the main loop, which goes
    * on without a display. */
   g_idle_add([](gpointer data) -> gboolean {
      static_cast<Pevrel *>(data)->EndWithoutDisplay();
      return G_SOURCE_REMOVE;
   }, self);
   g_timeout_add(2 * Vmdb_AnswerBoundMs() + kSpareMs, [](gpointer) -> gboolean {
      Warning("Pevrel: the virtual machine did not stop in time\n");
      FinishWithoutDisplay(false);
      return G_SOURCE_REMOVE;
   }, NULL);
   return 0;
}


void
Pevrel::EndWithoutDisplay()
{
   if (vm_ == NULL) {
      FinishWithoutDisplay(true);
      return;
   }
   if (vm_->IsNotResponding()) {
      EndProcess();
      return;
   }
   DoExitAction(prefs_->GetExitAction() == Prefs::EXIT_ACTION_POWEROFF ? kExitPowerOff
                                                                       : kExitSuspend);
}


void
Pevrel::ReportWithoutDisplay(const std::string &text)
{
   fprintf(stderr, "%s\n", text.c_str());
   Warning("Pevrel: %s\n", text.c_str());
   if (vm_ != NULL) {
      vmMgr_.ReleaseVM(vm_);
   } else {
      FinishWithoutDisplay(true);
   }
}


void
Pevrel::FinishWithoutDisplay(bool released)
{
   if (!released && !gCfgPath.empty()) {
      /* A release that did not get there keeps no lock either. */
      FileLock_Unlock(gCfgPath.c_str(), FALSE);
   }
   Log_Exit();
   _exit(1);
}

} // namespace pevrel
