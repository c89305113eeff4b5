/* vmLedMgr.h --
 *    cui::VMLed and cui::VMLedMgr: the activity lights a running VM
 *    process publishes under "led/", one per virtual processor and one
 *    per device, as a list of objects whose state and text follow the
 *    database. Both are bases: the user interface derives a light that
 *    shows itself and a manager whose factory makes such lights. The
 *    model draws nothing. Main thread only.
 */
#ifndef CUI_VM_LED_MGR_H
#define CUI_VM_LED_MGR_H

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "vmdbLayout/Context.h"

namespace cui {

class VM;

namespace vmdevice {
class Device;
}

class VMLed : public virtual sigc::trackable {
public:
   /* The numbers SetState is called with. */
   enum State {
      STATE_ON = 0,
      STATE_OFF = 1,
      STATE_DISCONNECTED = 2,
   };

   /* Copies the device's label and key; the device is not kept. */
   explicit VMLed(vmdevice::Device *device);
   virtual ~VMLed();

   /* A device light's new state; the base does nothing. */
   virtual void SetState(int state);
   /* A processor light's clock text, such as "0800"; the base does
    * nothing. */
   virtual void SetText(const std::string &text);

   const std::string &GetName() const { return name_; }
   const std::string &GetKey() const { return key_; }

private:
   VMLed(const VMLed &) = delete;
   VMLed &operator=(const VMLed &) = delete;

   std::string name_;
   std::string key_;
};

class VMLedMgr : public virtual sigc::trackable {
public:
   /*
    * Follows vm (not owned) on a context of its own: the list is built
    * now and again whenever a device light's key or, unless noCpuLeds, a
    * processor light's id changes. The base factory is in force during
    * this constructor, so a derived manager's lights appear with the
    * next such change. The model's closing ends the watches.
    */
   VMLedMgr(VM *vm, bool noCpuLeds);
   /* Deletes every light (the base ClearLeds), then ends the watches. */
   virtual ~VMLedMgr();

   /* Processor lights first, then device lights, each in database
    * order; the lights stay the manager's. */
   std::vector<VMLed *> GetLeds() const { return leds_; }
   /* Deletes every light and empties the list; a derived manager
    * refreshes its display after calling this. */
   virtual void ClearLeds();

protected:
   /* One new light for device, which is valid only during the call;
    * null skips it. The base makes none. */
   virtual VMLed *CreateLed(vmdevice::Device *device);

   /* Null once the model is closing. */
   VM *GetVM() const { return vm_; }

private:
   VMLedMgr(const VMLedMgr &) = delete;
   VMLedMgr &operator=(const VMLedMgr &) = delete;

   /* The list anew from "led/" and a fresh load of the configuration. */
   void BuildLeds();
   /* Appends a light for device watching the node elem + leaf, and runs
    * its handler once. */
   void AddLed(vmdevice::Device *device, const std::string &elem, const char *leaf,
               void (VMLedMgr::*handler)(VMLed &, const std::string &),
               const char *where);
   /* Ends the key watches; the lights keep their last values. */
   void OnVMClosing();
   void OnLedState(VMLed &led, const std::string &elem);
   void OnCpuMhz(VMLed &led, const std::string &elem);

   VM *vm_;
   bool noCpuLeds_;
   vmdb::RefPtr<vmdb::Context> ctx_;
   std::vector<VMLed *> leds_;
};

} // namespace cui

#endif
