/* vmLedMgr.cpp --
 *    The activity lights of a running VM: the list built from "led/" and
 *    a fresh load of the configuration, and each light's state or clock
 *    text kept current.
 */
#include "cui/vmLedMgr.h"

#include <functional>

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "cui/vm.h"
#include "cui/vmEditableVM.h"
#include "vmDevicePrivate.h"

namespace cui {

namespace {

const char kLedMgrSource[] = "apps/lib/cui/vmLedMgr";

const char kBuildWhere[] = "cui::VMLedMgr::BuildLeds";
const char kStateWhere[] = "cui::VMLedMgr::OnLedState";
const char kMhzWhere[] = "cui::VMLedMgr::OnCpuMhz";

/* The lights change only when one of these does. */
const char kDevKeys[] = "led/dev/#/key/";
const char kCpuIds[] = "led/cpu/#/id/";

} // namespace


VMLed::VMLed(vmdevice::Device *device)
   : name_(device->GetName()),
     key_(device->GetKey())
{
}

VMLed::~VMLed()
{
}

void
VMLed::SetState(int)
{
}

void
VMLed::SetText(const std::string &)
{
}


VMLedMgr::VMLedMgr(VM *vm, bool noCpuLeds)
   : vm_(vm),
     noCpuLeds_(noCpuLeds),
     ctx_(NewContext())
{
   ctx_->SetCurrentPath(vm->GetPath());
   vmdb::Context::Slot build(Guarded(kBuildWhere, sigc::mem_fun(*this, &VMLedMgr::BuildLeds)));
   ctx_->RegisterCallback(kDevKeys, build, false);
   if (!noCpuLeds_) {
      ctx_->RegisterCallback(kCpuIds, build, false);
   }
   /* A model that goes first takes the watches with it: no build may
    * reach it afterwards. */
   vm->closing.connect(sigc::mem_fun(*this, &VMLedMgr::OnVMClosing));
   RunGuarded(kBuildWhere, [this] { BuildLeds(); });
}


VMLedMgr::~VMLedMgr()
{
   VMLedMgr::ClearLeds();
   OnVMClosing();
   ctx_ = vmdb::RefPtr<vmdb::Context>();
}


void
VMLedMgr::OnVMClosing()
{
   if (vm_ == NULL) {
      return;
   }
   vm_ = NULL;
   RunGuarded("cui::VMLedMgr::OnVMClosing", [this] {
      ctx_->UnregisterCallback(kDevKeys);
      if (!noCpuLeds_) {
         ctx_->UnregisterCallback(kCpuIds);
      }
   });
}


void
VMLedMgr::ClearLeds()
{
   /* Each light's watch goes with it. */
   std::vector<VMLed *> leds;
   leds.swap(leds_);
   for (VMLed *led : leds) {
      delete led;
   }
}


VMLed *
VMLedMgr::CreateLed(vmdevice::Device *)
{
   return NULL;
}


void
VMLedMgr::BuildLeds()
{
   if (vm_ == NULL) {
      return;
   }
   /* Keys to devices, from the configuration as it is now; read before
    * the old lights go, so that a configuration that does not read
    * leaves them as they were. */
   VMEditableVM cfg(vm_);
   cfg.Load();
   ClearLeds();

   if (!noCpuLeds_) {
      vmdevice::Device *vcpu = cfg.cpuList.FindDevice("vcpu");
      if (vcpu != NULL) {
         for (vmdb::ChildIterator it = ctx_["led/cpu/#/"].Iterate(); it.IsValid(); it.Next()) {
            AddLed(vcpu, it.GetPath(), "mhz/", &VMLedMgr::OnCpuMhz, kMhzWhere);
         }
      }
   }
   for (vmdb::ChildIterator it = ctx_["led/dev/#/"].Iterate(); it.IsValid(); it.Next()) {
      std::string elem = it.GetPath();
      std::string type = ctx_[elem + "type/"];
      /* Every USB light is the controller's. */
      std::string key = type == "usb" ? std::string("usb")
                                      : static_cast<std::string>(ctx_[elem + "key/"]);
      vmdevice::Device *device = cfg.FindDevice(key);
      if (device != NULL) {
         AddLed(device, elem, "state/", &VMLedMgr::OnLedState, kStateWhere);
      }
   }
}


void
VMLedMgr::AddLed(vmdevice::Device *device, const std::string &elem, const char *leaf,
                 void (VMLedMgr::*handler)(VMLed &, const std::string &), const char *where)
{
   VMLed *led = CreateLed(device);
   if (led == NULL) {
      return;
   }
   leds_.push_back(led);
   /* Tracked by the light: deleting it ends the watch. */
   ctx_->RegisterCallback(elem + leaf,
                          vmdb::Context::Slot(Guarded(
                             where, sigc::bind(sigc::mem_fun(*this, handler), std::ref(*led),
                                               elem))),
                          false);
   /* One light that does not read costs only its own value. */
   RunGuarded(where, [&] { (this->*handler)(*led, elem); });
}


void
VMLedMgr::OnLedState(VMLed &led, const std::string &elem)
{
   std::string state = ctx_[elem + "state/"];
   if (state == "on") {
      led.SetState(VMLed::STATE_ON);
   } else if (state == "off") {
      led.SetState(VMLed::STATE_OFF);
   } else if (state == "disconnected") {
      led.SetState(VMLed::STATE_DISCONNECTED);
   } else {
      CUI_DEVICE_NOT_REACHED(kLedMgrSource, __LINE__);
   }
}


void
VMLedMgr::OnCpuMhz(VMLed &led, const std::string &elem)
{
   int mhz = ctx_[elem + "mhz/"];
   led.SetText(Format("%04d", mhz));
}

} // namespace cui
