/* ledSpinnerAction.h --
 *    pevrel::LEDSpinnerAction: a toolbar spinner that turns while any
 *    device activity light of the VM is on and rests otherwise. The
 *    processor lights play no part. Main thread only.
 */
#ifndef PEVREL_LED_SPINNER_ACTION_H
#define PEVREL_LED_SPINNER_ACTION_H

#include <glibmm/ustring.h>
#include <sigc++/sigc++.h>

#include "cui/vmLedMgr.h"
#include "view/SpinnerAction.h"

namespace pevrel {

class VM;

class LEDSpinnerAction : public view::SpinnerAction, public cui::VMLedMgr {
public:
   /* A new action following vm's device lights (vm is not owned; its
    * closing rests the spinner for good). */
   static Glib::RefPtr<LEDSpinnerAction> create(const Glib::ustring &name, VM *vm);
   ~LEDSpinnerAction() override;

   /* Empties the light list as the base does, then rests the spinner. */
   void ClearLeds() override;
   /* Turns the spinner while a light is on, rests it otherwise. */
   void UpdateSpinner();

   /* The animation's timer runs. */
   bool IsSpinning() const { return timer.connected(); }
   /* How many times a timer was started, and how many steps the
    * spinner took, for the window's checks. */
   unsigned GetTimerStarts() const { return timerStarts; }
   unsigned GetSteps() const { return steps; }

   /* One device light: on or not. */
   class DevLed : public cui::VMLed {
   public:
      DevLed(cui::vmdevice::Device *device, LEDSpinnerAction *owner);
      ~DevLed() override;
      /* 0 on, 1 off, 2 disconnected; anything else is impossible. */
      void SetState(int state) override;
      bool IsActive() const { return active; }

   private:
      bool active;
      LEDSpinnerAction *owner;
   };

protected:
   LEDSpinnerAction(const Glib::ustring &name, VM *vm);

   cui::VMLed *CreateLed(cui::vmdevice::Device *device) override;

private:
   bool OnTimer();
   void OnVMClosing();

   void Step();

   sigc::connection timer;
   unsigned timerStarts;
   unsigned steps;
};

} // namespace pevrel

#endif
