/* displayGone.cpp --
 *    The end of the program when its X display goes: nothing can be
 *    shown or asked any more, so the reasons go to standard error and
 *    the log. A running machine is not dropped: the exit action of a
 *    quit (suspend or power off) runs first, unasked, within the answer
 *    bound; then the program ends with 1 and leaves no lock behind.
 */
#include "pevrel/pevrel.h"

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gdk/gdk.h>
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


/* The pointer as a broken connection has it: nowhere. */
void
NoPointer(GdkDisplay *display, GdkScreen **screen, gint *x, gint *y, GdkModifierType *mask)
{
   *screen = gdk_display_get_default_screen(display);
   *x = 0;
   *y = 0;
   *mask = (GdkModifierType)0;
}

GdkWindow *
NoPointerIn(GdkDisplay *, GdkWindow *, gint *x, gint *y, GdkModifierType *mask)
{
   *x = 0;
   *y = 0;
   *mask = (GdkModifierType)0;
   return NULL;
}

GdkWindow *
NoWindowAtPointer(GdkDisplay *, gint *x, gint *y)
{
   *x = 0;
   *y = 0;
   return NULL;
}

const GdkDisplayPointerHooks kNoPointer = {&NoPointer, &NoPointerIn, &NoWindowAtPointer};

/* Set once the display is gone; read by the pointer query below. */
std::atomic<bool> gPointerQuiet{false};


/* The end past the bound runs on a thread of its own: a toolkit call
 * stuck on the broken connection must not keep the machine's lock. */
void
EndAfter(unsigned ms)
{
   std::thread([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      Warning("Pevrel: the virtual machine did not stop in time\n");
      Pevrel::FinishWithoutDisplay(false);
   }).detach();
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
   EndAfter(2 * Vmdb_AnswerBoundMs() + kSpareMs);
   /* A tooltip's pointer query may be queued already. */
   GdkDisplay *display = gdk_display_get_default();
   if (display != NULL) {
      QuietPointer(display);
   }
   return 0;
}


void
Pevrel::QuietPointer(GdkDisplay *display)
{
   gPointerQuiet.store(true);
   gdk_display_set_pointer_hooks(display, &kNoPointer);
}

} // namespace pevrel


/* Every pointer query of the process, the toolkit's own included (the
 * program's definition comes first in the lookup): once the display is
 * gone it answers "no window" at once. A failed query leaves its
 * answers as they were, and the toolkit's searches down the window tree
 * (some not through its pointer hooks) then walk the same window for
 * ever. */
extern "C" Bool
XQueryPointer(Display *display, Window w, Window *root, Window *child, int *rootX, int *rootY,
              int *winX, int *winY, unsigned int *mask)
{
   typedef Bool (*QueryFn)(Display *, Window, Window *, Window *, int *, int *, int *, int *,
                           unsigned int *);
   static QueryFn next = reinterpret_cast<QueryFn>(dlsym(RTLD_NEXT, "XQueryPointer"));
   if (pevrel::gPointerQuiet.load(std::memory_order_relaxed) || next == NULL) {
      *root = None;
      *child = None;
      *rootX = *rootY = *winX = *winY = 0;
      *mask = 0;
      return False;
   }
   return next(display, w, root, child, rootX, rootY, winX, winY, mask);
}

namespace pevrel {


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
