/* vmSettingsMemory.cpp --
 *    The memory page: the host's answer sets the control up, then the
 *    control and the memory device follow each other.
 */
#include "lui/vmSettingsMemory.h"

#include <algorithm>

#include "cui/host.h"
#include "log.h"

namespace lui {
namespace vmSettings {

namespace {

/* The lower of a size and a limit; a limit of 0 or less is none. */
int
Lowered(int mb, int limit)
{
   return limit > 0 ? std::min(mb, limit) : mb;
}

} // namespace


Memory::Memory(cui::VMEditable *cfg)
   : Gtk::VBox(false, 10),
     cfg_(cfg)
{
   pack_start(control_, false, false, 0);
   control_.set_sensitive(false);
   control_.changed.connect(sigc::mem_fun(*this, &Memory::OnControlChanged));
   /* Bound to the page: an answer after it is gone is dropped. */
   cfg_->GetHost()->GetVmMaxMemory(sigc::mem_fun(*this, &Memory::OnVmMaxMemory),
                                   sigc::mem_fun(*this, &Memory::OnVmMaxMemoryError));
}


Memory::~Memory()
{
}


void
Memory::OnVmMaxMemory(int vmMaxMb)
{
   std::vector<cui::vmdevice::Memory *> devices = cfg_->memoryList.GetTypedDevices();
   if (devices.empty()) {
      Log("lui::vmSettings::Memory: the configuration has no memory device\n");
      return;
   }
   cui::Host *host = cfg_->GetHost();
   int hostLimit = 0, perVMLimit = 0;
   host->GetMemoryLimits(NULL, NULL, NULL, &hostLimit, &perVMLimit);
   int guestMin = 0, guestMax = 0, guestDefault = 0;
   try {
      host->GetGuestMemoryLimits(cfg_->GetGuestOS().key, &guestMin, &guestMax, &guestDefault);
   } catch (const cui::Error &e) {
      /* A guest the limits do not list: the sizes without advice. */
      Log("lui::vmSettings::Memory: %s\n", e.what());
   }
   control_.SetRange(4, Lowered(Lowered(vmMaxMb, perVMLimit), hostLimit));
   control_.SetRecommendations(guestMin, guestDefault, guestMax);

   device_ = devices[0];
   control_.SetValue((int)device_->GetSizeMb());
   device_->changed.connect(sigc::mem_fun(*this, &Memory::OnDeviceChanged));
   control_.set_sensitive(true);
}


void
Memory::OnVmMaxMemoryError(bool cancelled, const cui::Error &error)
{
   /* The control stays insensitive: nothing can be offered. */
   if (!cancelled) {
      Log("lui::vmSettings::Memory: the largest memory size is unknown: %s\n", error.what());
   }
}


void
Memory::OnControlChanged(int mb)
{
   if (device_ != NULL) {
      device_->SetSizeMb((unsigned)mb);
   }
}


void
Memory::OnDeviceChanged()
{
   if ((int)device_->GetSizeMb() != control_.GetValue()) {
      control_.SetValue((int)device_->GetSizeMb());
   }
   changed.emit();
}

} // namespace vmSettings
} // namespace lui
