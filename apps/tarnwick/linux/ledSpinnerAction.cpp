/* ledSpinnerAction.cpp --
 *    The device-light spinner: one step every 100 ms while a device
 *    light is on, the rest image otherwise.
 */
#include "pevrel/ledSpinnerAction.h"

#include <vector>

#include <glibmm/main.h>

#include "lui/icons.h"
#include "panic.h"
#include "pevrel/vm.h"

namespace pevrel {

namespace {

const char kSource[] = "apps/tarnwick/linux/ledSpinnerAction";
const unsigned kStepMs = 100;

std::vector<Glib::ustring>
Frames()
{
   return std::vector<Glib::ustring>(1, "tarnwick-spinner");
}

} // namespace


LEDSpinnerAction::LEDSpinnerAction(const Glib::ustring &name, VM *vm)
   : Glib::ObjectBase(typeid(LEDSpinnerAction)),
     view::SpinnerAction(name, Gtk::ICON_SIZE_LARGE_TOOLBAR, Frames(), "tarnwick-spinner-rest",
                         lui::GetIconTheme()),
     cui::VMLedMgr(vm, true),
     timerStarts(0),
     steps(0)
{
   /* The action may outlive its VM (its group stays with the UI
    * manager): the lights go with the VM, and the timer with them. */
   vm->closing.connect(sigc::mem_fun(*this, &LEDSpinnerAction::OnVMClosing));
}


LEDSpinnerAction::~LEDSpinnerAction()
{
   timer.disconnect();
}


Glib::RefPtr<LEDSpinnerAction>
LEDSpinnerAction::create(const Glib::ustring &name, VM *vm)
{
   return Glib::RefPtr<LEDSpinnerAction>(new LEDSpinnerAction(name, vm));
}


/* A light whose key names no device of the configuration never gets
 * here: the manager makes none for it. */
cui::VMLed *
LEDSpinnerAction::CreateLed(cui::vmdevice::Device *device)
{
   return device != NULL ? new DevLed(device, this) : NULL;
}


void
LEDSpinnerAction::ClearLeds()
{
   cui::VMLedMgr::ClearLeds();
   UpdateSpinner();
}


void
LEDSpinnerAction::UpdateSpinner()
{
   bool on = false;
   for (cui::VMLed *led : GetLeds()) {
      DevLed *dev = dynamic_cast<DevLed *>(led);
      on = on || (dev != NULL && dev->IsActive());
   }
   if (!on) {
      timer.disconnect();
      Rest();
      return;
   }
   if (!timer.connected()) {
      timer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &LEDSpinnerAction::OnTimer),
                                             kStepMs);
      timerStarts++;
      Step();
   }
}


bool
LEDSpinnerAction::OnTimer()
{
   Step();
   return true;
}


void
LEDSpinnerAction::Step()
{
   steps++;
   Advance();
}


void
LEDSpinnerAction::OnVMClosing()
{
   ClearLeds();
}


LEDSpinnerAction::DevLed::DevLed(cui::vmdevice::Device *device, LEDSpinnerAction *owner_)
   : cui::VMLed(device),
     active(false),
     owner(owner_)
{
}


LEDSpinnerAction::DevLed::~DevLed()
{
}


void
LEDSpinnerAction::DevLed::SetState(int state)
{
   switch (state) {
   case STATE_ON:
      active = true;
      break;
   case STATE_OFF:
   case STATE_DISCONNECTED:
      active = false;
      break;
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
   owner->UpdateSpinner();
}

} // namespace pevrel
