/* vmUsb.cpp --
 *    The USB device menu: one toggle action per device offered to the
 *    VM, rebuilt whole at each change. At most two devices can be
 *    connected: once two are, the others cannot be chosen.
 */
#include "pevrel/vm.h"
#include "pevrel/vmUsb.h"

#include <gtkmm/toggleaction.h>

#include "cui/cui.h"
#include "lui/util.h"
#include "pevrel/prefs.h"

namespace pevrel {

namespace {

const unsigned int kMaxConnected = 2;

} // namespace


std::string
USBDeviceLabel(size_t index, const std::string &displayName)
{
   if (index < 26) {
      return cui::Format("_%c. %s", static_cast<char>('a' + index), displayName.c_str());
   }
   return displayName;
}


void
VM::BuildUSBMenu()
{
   Glib::RefPtr<Gtk::ActionGroup> group = GetActionGroups()[GROUP_USBDEV];
   view::UIGroup &entries = *GetUIGroups()[GROUP_USBDEV];
   const bool hadEntries = !entries.GetEntries().empty();
   lui::RemoveAllActions(group);
   entries.Clear();
   Prefs *prefs = dynamic_cast<Prefs *>(cui::GetPrefs());
   bool toplevel = prefs == NULL || prefs->GetDeviceBarToplevel();
   const char *place = toplevel ? "/Devices/Usb/" : "/menubar/Devices/Usb/";

   unsigned int connected = 0;
   std::vector<cui::USBDeviceInfo> devices = GetUSBDevices(connected);
   for (size_t i = 0; i < devices.size(); i++) {
      const cui::USBDeviceInfo &device = devices[i];
      bool isConnected = device.port != 0;
      std::string name = lui::EscapeMnemonics(device.name);
      std::string actionName = cui::Format("USBAction%u", static_cast<unsigned>(i));
      std::string itemName = cui::Format("USBItem%u", static_cast<unsigned>(i));

      Glib::RefPtr<Gtk::ToggleAction> action = Gtk::ToggleAction::create(
         actionName, Gtk::StockID("diri_dev_usb"), USBDeviceLabel(i, name),
         (isConnected ? "Disconnect " : "Connect ") + name, false);
      action->property_short_label() = name;
      action->property_is_important() = true;
      /* Before the handler: building never toggles a device. */
      action->set_active(isConnected);
      if (!isConnected && connected >= kMaxConnected) {
         action->set_sensitive(false);
      }
      group->add(action, sigc::bind(sigc::mem_fun(*this, &cui::VM::SetUSBDeviceConnected),
                                    device.path));
      entries.Add(place, itemName, actionName);
      entries.Add("/DevicesDummy/Usb/", itemName, actionName);
   }
   entries.changed.emit();
   /* The row's width changed with its toggles: the window fits itself
    * again, so that none of them goes into the overflow menu. */
   if ((hadEntries || !devices.empty()) && GetPowerState() == POWERED_ON) {
      fitWindowRequested.emit();
   }
}

} // namespace pevrel
