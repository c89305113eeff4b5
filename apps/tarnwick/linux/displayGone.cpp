/* displayGone.cpp --
 *    The end of the program when its X display goes: nothing can be
 *    shown or asked any more, so the reason goes to standard error and
 *    the log, and the VM's configuration is not left locked.
 */
#include "pevrel/pevrel.h"

#include <stdio.h>
#include <unistd.h>

#include "cui/vm.h"
#include "fileLock.h"
#include "log.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <X11/Xlib.h>

namespace pevrel {

namespace {

const char kDisplayGone[] =
   "The X display went away; the program ends without suspending the virtual machine.";

} // namespace


void
Pevrel::WatchDisplay()
{
   XSetIOErrorHandler(&Pevrel::OnDisplayGone);
}


int
Pevrel::OnDisplayGone(Display *)
{
   fprintf(stderr, "%s\n", kDisplayGone);
   Warning("Pevrel: %s\n", kDisplayGone);
   Pevrel *self = sInstance;
   if (self != NULL && self->vm_ != NULL) {
      /* Its process ends with the link once this one is gone. */
      FileLock_Unlock(self->vm_->GetCfgPath().c_str(), FALSE);
   }
   Log_Exit();
   /* The toolkit's state is unusable: no destructors run. */
   _exit(1);
}

} // namespace pevrel
