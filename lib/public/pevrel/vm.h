/* vm.h --
 *    pevrel::VM: the application's object for the open virtual machine,
 *    on its GTK side: its action groups and UI groups for the UI manager
 *    (removable devices, USB devices, the VM actions under Troubleshoot),
 *    the power actions' sensitivity, and the background-job indicator
 *    the main window packs into its status bar. Main thread only.
 */
#ifndef PEVREL_VM_H
#define PEVREL_VM_H

#include <list>
#include <string>

#include <glibmm/ustring.h>
#include <sigc++/sigc++.h>

#include "cui/Dlg.h"
#include "lui/VM.h"
#include "lui/VMBackgroundJobMgr.h"

namespace Gtk { class CheckMenuItem; class Menu; }

namespace pevrel {

class VMSettingsDlg;

class VM : public lui::VM {
public:
   /* The list indexes of the groups. */
   enum { GROUP_REMDEV = 0, GROUP_USBDEV = 1, GROUP_VM = 2, GROUP_COUNT = 3 };

   /* What the VM manager's factory hands over (see lui::VM, which may
    * throw); dlgMgr is the main window. */
   VM(const vmdb::RefPtr<vmdb::Context> &ctx, VMClient *client, const std::string &vmPath,
      cui::DlgMgr *dlgMgr, cui::Host *host);
   /* Emits closing first; the UI groups are emptied and announce it, and
    * the job indicator leaves its container. */
   ~VM() override;

   /* The folder the image chooser showed last. */
   Glib::ustring lastImageFolder;
   /* The VM's background jobs, shown in the window's status bar. */
   lui::VMBackgroundJobMgr jobIndicator;

   /* What a removable device's menu item changes, bound by value. */
   struct DeviceChange {
      int type;                 /* 7 floppy, 8 network adapter, 16 CD-ROM */
      std::string key;          /* the device's configuration key */
      bool useImage;            /* drives: an image file, else a host drive */
      std::string path;         /* drives: the image or host drive */
      int connectionType;       /* network adapters: 0 bridged, 1 NAT, 2 host-only */
   };

private:
   /* The removable-device menu (vmRemovable.cpp). */
   void StartRemovableMenu();
   void BuildRemovableMenu(const std::list<cui::vmdevice::RemovableDevice *> &devices);
   Gtk::Menu *CreateDeviceMenu(cui::vmdevice::RemovableDevice *device);
   void AddBackingItems(cui::vmdevice::RemovableDevice *device, Gtk::Menu *menu);
   void AddNetworkItems(cui::vmdevice::RemovableDevice *device, Gtk::Menu *menu);
   void ApplyDeviceChange(DeviceChange change, Gtk::CheckMenuItem *item);
   void ChooseImage(DeviceChange change);
   int OnImageChosen(DeviceChange change, cui::DlgFileBrowser *dlg);
   void OnDeviceChangeError(bool cancelled, const cui::Error &error);

   void CreateActions();
   void UpdatePowerActions();
   void ShowMemorySettings();
   void ApplySearchBarSetting();
   /* The USB device menu anew (vmUsb.cpp). */
   void BuildUSBMenu();
   /* Power Off and Quit and Reset ask first (the window answers the
    * model's own questions itself). */
   void OnPowerAction(int op);
   void DoPowerAction(int op);
   void ClosePowerQuestion();
   void OnPowerError(bool cancelled, const cui::Error &error);

   VMSettingsDlg *memoryDlg;
   sigc::connection memoryDlgDestroyed_;
   sigc::slot<void> rebuildRemovableMenu;
   cui::AbortSlot powerError_;
   cui::Confirm *powerQuestion_;
};

} // namespace pevrel

#endif
