/* vmRemovable.cpp --
 *    The removable-device menu of the application's VM object: one
 *    menu-toggle action per removable device the VM reports, shown in
 *    the Devices toolbar or the Devices menu, with submenus that connect
 *    a device and change a drive's backing or an adapter's connection
 *    type. A change goes into the configuration through an editable
 *    copy; the menu is rebuilt whole from the model, never patched.
 */
#include "pevrel/vm.h"
#include "pevrel/vmRemovable.h"

#include <glib.h>
#include <glibmm/miscutils.h>
#include <gtkmm/checkmenuitem.h>
#include <gtkmm/menu.h>
#include <gtkmm/radiomenuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <gtkmm/stock.h>

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/vmDeviceCDROM.h"
#include "cui/vmDeviceFloppy.h"
#include "cui/vmDeviceNIC.h"
#include "cui/vmEditableVM.h"
#include "log.h"
#include "lui/DlgFileBrowser.h"
#include "lui/DlgMgr.h"
#include "lui/fileFilter.h"
#include "lui/icons.h"
#include "lui/util.h"
#include "panic.h"
#include "pevrel/prefs.h"
#include "view/MenuToggleAction.h"

namespace pevrel {

namespace {

using namespace cui::vmdevice;

const char kSource[] = "apps/tarnwick/linux/vmRemovable";
const char kChangeErrorFormat[] = "Error while modifying device: %s";
const char kToolbarPlace[] = "/Devices/Removable/";
const char kMenuPlace[] = "/menubar/Devices/Removable/";
const char kDummyPlace[] = "/DevicesDummy/Removable/";

/* The file-chooser filters of the two drives (lui::NewFileFilter). */
const int kIsoFilter = 7;
const int kFloppyFilter = 8;

/* Bad bytes as U+FFFD: a menu cannot show them, and GTK would drop the
 * whole label. */
std::string
Valid(const std::string &text)
{
   gchar *valid = g_utf8_make_valid(text.data(), (gssize)text.size());
   std::string out(valid);
   g_free(valid);
   return out;
}


std::string
Numbered(int n, bool mnemonic, const std::string &text)
{
   return cui::Format("%s%d. %s", mnemonic ? "_" : "", n, text.c_str());
}


Prefs *
AppPrefs()
{
   return dynamic_cast<Prefs *>(cui::GetPrefs());
}


/* A floppy's or CD-ROM's backing: an image (true) or a host drive, and
 * its path. */
template <class Drive>
bool
ReadBacking(const Drive &drive, std::string *path)
{
   *path = drive.UsesHostDevice() ? drive.GetHostDevice() : drive.GetImagePath();
   return !drive.UsesHostDevice();
}


template <class Drive>
void
WriteBacking(Drive &drive, const VM::DeviceChange &change)
{
   drive.SetUseHostDevice(!change.useImage);
   if (change.useImage) {
      drive.SetImagePath(change.path);
   } else {
      drive.SetHostDevice(change.path);
   }
}


/* The last component of a path. */
std::string
FileName(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace


std::string
RemovableDisplayName(const std::string &label)
{
   std::string name = Valid(label);
   if (name.size() > 1 && name.compare(name.size() - 2, 2, " 1") == 0) {
      name.erase(name.size() - 2);
   }
   return lui::EscapeMnemonics(name);
}


std::string
RemovableLabel(int index, const std::string &displayName)
{
   return Numbered(index + 1, index < 9, displayName);
}


std::string
BackingLabel(int n, const std::string &text)
{
   return Numbered(n, n <= 9, lui::EscapeMnemonics(Valid(text)));
}


/* Rebuilt on a change of the VM's configured or remote removable
 * devices, of the host's devices and of where the devices show, and
 * once now. */
void
VM::StartRemovableMenu()
{
   rebuildRemovableMenu = cui::Guarded(
      "pevrel::VM rebuildRemovableMenu",
      sigc::bind(sigc::mem_fun(*this, &cui::VM::GetRemoteDevices),
                 RemoteDevicesSlot(sigc::mem_fun(*this, &VM::BuildRemovableMenu))));
   /* Also emitted for the remote devices. */
   devicesChanged.connect(rebuildRemovableMenu);
   if (GetHost() != NULL) {
      GetHost()->devicesChanged.connect(rebuildRemovableMenu);
   }
   if (Prefs *prefs = AppPrefs()) {
      prefs->deviceBarToplevelChanged.connect(rebuildRemovableMenu);
   }
   rebuildRemovableMenu();
}


void
VM::BuildRemovableMenu(const std::list<RemovableDevice *> &devices)
{
   Glib::RefPtr<Gtk::ActionGroup> group = GetActionGroups()[GROUP_REMDEV];
   view::UIGroup &entries = *GetUIGroups()[GROUP_REMDEV];
   const bool hadEntries = !entries.GetEntries().empty();
   lui::RemoveAllActions(group);
   entries.Clear();
   Prefs *prefs = AppPrefs();
   const char *place = prefs == NULL || prefs->GetDeviceBarToplevel() ? kToolbarPlace
                                                                      : kMenuPlace;
   int i = 0;
   for (RemovableDevice *device : devices) {
      const bool connected = device->IsConnected();
      const std::string key = device->GetKey();
      const std::string name = RemovableDisplayName(device->GetName());
      Gtk::Menu *submenu = CreateDeviceMenu(device);
      const std::string action = "RemAction" + std::to_string(i);
      const std::string item = "RemItem" + std::to_string(i);
      /* Created in its state: building toggles nothing. */
      Glib::RefPtr<view::MenuToggleAction> toggle = view::MenuToggleAction::create(
         action, Gtk::StockID(lui::GetDeviceStockID(device->GetType(), !connected)),
         RemovableLabel(i, name), (connected ? "Disconnect " : "Connect ") + name, connected,
         submenu);
      toggle->set_short_label(name);
      toggle->set_is_important(true);
      group->add(toggle, sigc::bind(sigc::mem_fun(*this, &lui::VM::ToggleRemovableDevice), key));
      entries.Add(place, item, action);
      entries.Add(kDummyPlace, item, action);
      i++;
   }
   /* An empty group merged again changes nothing. Entries that come or
    * go change the height of the bar they are in: the window fits itself
    * to the guest again, or the guest would be fitted to a view cut short. */
   if (hadEntries || i > 0) {
      entries.changed.emit();
      if (GetPowerState() == POWERED_ON) {
         fitWindowRequested.emit();
      }
   }
}


Gtk::Menu *
VM::CreateDeviceMenu(RemovableDevice *device)
{
   switch (device->GetType()) {
   case TYPE_SCSI_DEVICE:
   case TYPE_SERIAL:
   case TYPE_PARALLEL:
   case TYPE_AUDIO:
      return NULL;
   case TYPE_FLOPPY:
   case TYPE_CDROM:
   case TYPE_NIC:
      break;
   default:
      Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
   }
   Gtk::Menu *menu = Gtk::manage(new Gtk::Menu);
   Gtk::CheckMenuItem *connected = Gtk::manage(new Gtk::CheckMenuItem("_Connected", true));
   connected->show();
   /* The state first, then the handler, so that setting it asks nothing. */
   connected->set_active(device->IsConnected());
   connected->signal_activate().connect(
      sigc::bind(sigc::mem_fun(*this, &lui::VM::ToggleRemovableDevice), device->GetKey()), true);
   menu->append(*connected);
   Gtk::SeparatorMenuItem *separator = Gtk::manage(new Gtk::SeparatorMenuItem);
   separator->show();
   menu->append(*separator);
   if (device->GetType() == TYPE_NIC) {
      AddNetworkItems(device, menu);
   } else {
      AddBackingItems(device, menu);
   }
   return menu;
}


void
VM::AddBackingItems(RemovableDevice *device, Gtk::Menu *menu)
{
   const int type = device->GetType();
   const std::string key = device->GetKey();
   std::string current;
   bool image;
   if (CDROM *cdrom = dynamic_cast<CDROM *>(device)) {
      image = ReadBacking(*cdrom, &current);
   } else if (Floppy *floppy = dynamic_cast<Floppy *>(device)) {
      image = ReadBacking(*floppy, &current);
   } else {
      Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
   }

   Gtk::RadioMenuItem::Group group;
   int n = 1;
   bool found = false;
   std::vector<cui::Host::Device> drives;
   if (GetHost() != NULL) {
      drives = GetHost()->GetDevices(type);
   }
   for (const cui::Host::Device &drive : drives) {
      Gtk::RadioMenuItem *item =
         Gtk::manage(new Gtk::RadioMenuItem(group, BackingLabel(n, drive.name), true));
      item->show();
      menu->append(*item);
      if (!image && current == drive.path) {
         item->set_active(true);
         found = true;
      }
      DeviceChange change = {type, key, false, drive.path, 0};
      item->signal_activate().connect(
         sigc::bind(sigc::mem_fun(*this, &VM::ApplyDeviceChange), change,
                    static_cast<Gtk::CheckMenuItem *>(item)),
         true);
      n++;
   }
   /* What the drive holds when no listed host drive names it; choosing
    * it changes nothing. */
   if (image || !found) {
      std::string text = image ? FileName(current)
                               : current.empty() ? "No device available" : current;
      Gtk::RadioMenuItem *item =
         Gtk::manage(new Gtk::RadioMenuItem(group, BackingLabel(n, text), true));
      item->show();
      menu->append(*item);
      item->set_active(true);
   }

   Gtk::SeparatorMenuItem *separator = Gtk::manage(new Gtk::SeparatorMenuItem);
   separator->show();
   menu->append(*separator);
   Gtk::MenuItem *choose = Gtk::manage(new Gtk::MenuItem("Choose _Disk Image...", true));
   choose->show();
   DeviceChange change = {type, key, image, current, 0};
   choose->signal_activate().connect(
      sigc::bind(sigc::mem_fun(*this, &VM::ChooseImage), change));
   menu->append(*choose);
}


void
VM::AddNetworkItems(RemovableDevice *device, Gtk::Menu *menu)
{
   NIC *nic = dynamic_cast<NIC *>(device);
   if (nic == NULL) {
      Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
   }
   static const struct {
      const char *label;
      int type;
   } kTypes[] = {
      {"_Bridged", NIC::CONNECTION_BRIDGED},
      {"_NAT", NIC::CONNECTION_NAT},
      {"_Host-only", NIC::CONNECTION_HOST_ONLY},
   };
   const int current = nic->GetConnectionType();
   Gtk::RadioMenuItem::Group group;
   bool matched = false;
   for (const auto &t : kTypes) {
      Gtk::RadioMenuItem *item = Gtk::manage(new Gtk::RadioMenuItem(group, t.label, true));
      item->show();
      menu->append(*item);
      if (t.type == current) {
         item->set_active(true);
         matched = true;
      }
      DeviceChange change = {TYPE_NIC, nic->GetKey(), false, "", t.type};
      item->signal_activate().connect(
         sigc::bind(sigc::mem_fun(*this, &VM::ApplyDeviceChange), change,
                    static_cast<Gtk::CheckMenuItem *>(item)),
         true);
   }
   if (!matched) {
      Gtk::RadioMenuItem *other = Gtk::manage(new Gtk::RadioMenuItem(group, "_Other", true));
      other->show();
      menu->append(*other);
      other->set_active(true);
   }
}


void
VM::ApplyDeviceChange(DeviceChange change, Gtk::CheckMenuItem *item)
{
   /* A radio group activates the item it deselects too. */
   if (item != NULL && !item->get_active()) {
      return;
   }
   const cui::AbortSlot onError = sigc::mem_fun(*this, &VM::OnDeviceChangeError);
   cui::RunGuarded("pevrel::VM::ApplyDeviceChange", [&] {
      cui::VMEditableVM cfg(this);
      cfg.Load();
      Device *device = cfg.FindDevice(change.key);
      bool changed = true;
      switch (change.type) {
      case TYPE_FLOPPY:
         if (Floppy *floppy = dynamic_cast<Floppy *>(device)) {
            WriteBacking(*floppy, change);
         } else {
            changed = false;
         }
         break;
      case TYPE_CDROM:
         if (CDROM *cdrom = dynamic_cast<CDROM *>(device)) {
            WriteBacking(*cdrom, change);
         } else {
            changed = false;
         }
         break;
      case TYPE_NIC:
         if (NIC *nic = dynamic_cast<NIC *>(device)) {
            nic->SetConnectionType(change.connectionType);
         } else {
            changed = false;
         }
         break;
      default:
         Panic("NOT_REACHED %s:%d\n", kSource, __LINE__);
      }
      /* The device left the configuration (or became another kind) after
       * the menu was built: nothing to write; the menu shows what is. */
      if (!changed) {
         Warning("pevrel::VM::ApplyDeviceChange: the configuration has no such device %s "
                 "any more; nothing changed.\n", change.key.c_str());
         rebuildRemovableMenu();
         return;
      }
      cfg.Save(onError, sigc::slot<void>());
   }, onError);
}


void
VM::ChooseImage(DeviceChange change)
{
   lui::DlgFileBrowser *chooser =
      new lui::DlgFileBrowser("Choose Image", Gtk::FILE_CHOOSER_ACTION_OPEN);
   cui::DlgFileBrowser *model = chooser;
   model->response.connect(
      sigc::bind(sigc::mem_fun(*this, &VM::OnImageChosen), change, model));
   chooser->add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
   chooser->add_filter(*lui::NewFileFilter(0));
   Gtk::FileFilter *drive =
      lui::NewFileFilter(change.type == TYPE_FLOPPY ? kFloppyFilter : kIsoFilter);
   chooser->add_filter(*drive);
   chooser->set_filter(*drive);
   if (change.useImage && !change.path.empty()) {
      /* A configuration names its files relative to its own folder. */
      std::string image = change.path;
      if (!Glib::path_is_absolute(image)) {
         image = Glib::build_filename(Glib::path_get_dirname(GetCfgPath()), image);
      }
      chooser->select_filename(image);
   } else if (!lastImageFolder.empty()) {
      chooser->set_current_folder(lastImageFolder);
   }
   if (lui::DlgMgr *dlgs = dynamic_cast<lui::DlgMgr *>(GetDlgMgr())) {
      dlgs->Manage(chooser);
   } else {
      /* Without the window it still answers and goes with its answer. */
      chooser->show();
   }
}


int
VM::OnImageChosen(DeviceChange change, cui::DlgFileBrowser *dlg)
{
   if (dlg->IsCancelled()) {
      return 2;
   }
   const std::string file = dlg->GetFileName();
   /* Accepted with no file chosen: an empty path would unset the image. */
   if (file.empty()) {
      return 0;
   }
   if (Gtk::FileChooser *chooser = dynamic_cast<Gtk::FileChooser *>(dlg)) {
      lastImageFolder = chooser->get_current_folder();
   }
   change.useImage = true;
   change.path = file;
   /* A file of the VM's own folder is named as configurations name
    * theirs: relative to it, so that the folder can move. */
   std::string folder = Glib::path_get_dirname(GetCfgPath()) + "/";
   if (Glib::path_is_absolute(folder) && file.size() > folder.size() &&
       file.compare(0, folder.size(), folder) == 0) {
      change.path = file.substr(folder.size());
   }
   ApplyDeviceChange(change, NULL);
   return 2;
}


void
VM::OnDeviceChangeError(bool cancelled, const cui::Error &error)
{
   if (!cancelled && GetDlgMgr() != NULL) {
      GetDlgMgr()->CreateErrorDlg(lui::FormatReason(kChangeErrorFormat, error.what()), "");
   }
   /* The menu goes back to what the configuration holds. */
   rebuildRemovableMenu();
}

} // namespace pevrel
