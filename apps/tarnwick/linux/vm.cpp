/* vm.cpp --
 *    The application's VM object: its groups, the VM actions under the
 *    Troubleshoot menu and the power actions' sensitivity.
 */
#include "pevrel/vm.h"

#include <gtkmm/action.h>
#include <gtkmm/container.h>

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "lui/DlgMgr.h"
#include "log.h"
#include "pevrel/ledSpinnerAction.h"
#include "pevrel/prefs.h"
#include "pevrel/searchAction.h"
#include "pevrel/vmSettingsDlg.h"
#include "preference.h"

namespace pevrel {

namespace {

// Action groups and UI groups sit in two vectors that share the GROUP_ index: the action holds
// what runs, the UI entry where it shows. The constructor sizes the vectors, creates the actions,
// then starts the device menus, which fill groups made by CreateActions. Power sensitivity follows
// the model's signals, and an open memory dialog is tracked by a pointer that its destroyed signal
// resets. The destructor announces the closing before it takes anything apart.
const char kTroubleshoot[] = "/menubar/Zell/Troubleshoot/";
const char kPowerErrorFormat[] = "Error while changing power state: %s";

} // namespace


VM::VM(const vmdb::RefPtr<vmdb::Context> &ctx, VMClient *client, const std::string &vmPath,
       cui::DlgMgr *dlgMgr, cui::Host *host)
   : lui::VM(ctx, client, vmPath, dlgMgr, host),
     jobIndicator(this),
     memoryDlg(NULL),
     powerQuestion_(NULL)
{
   jobIndicator.show();
   GetActionGroups().resize(GROUP_COUNT);
   GetUIGroups().resize(GROUP_COUNT);
   // Assigns by index, so both vectors must have their slots by now. StartRemovableMenu builds a
   // first menu at once and dereferences the GROUP_REMDEV pair, so it has to follow.
   CreateActions();
   StartRemovableMenu();
   /* The device menus' rebuilds come with the device menus. */
   usbDevicesChanged.connect(sigc::mem_fun(*this, &VM::BuildUSBMenu));
   if (Prefs *prefs = dynamic_cast<Prefs *>(cui::GetPrefs())) {
      prefs->deviceBarToplevelChanged.connect(sigc::mem_fun(*this, &VM::BuildUSBMenu));
   }
   BuildUSBMenu();
   ApplySearchBarSetting();
}


VM::~VM()
{
   // Handlers run while the members are still whole. An exception leaving a destructor would end
   // the program, hence the guard.
   cui::RunGuarded("pevrel::VM::~VM", [this] { closing.emit(); });
   closing.clear();
   for (std::shared_ptr<view::UIGroup> &group : GetUIGroups()) {
      // The resize leaves empty pointers in slots that nothing filled. Clearing comes before the
      // signal, so listeners find the group already empty.
      if (group) {
         group->Clear();
         group->changed.emit();
      }
   }
   if (Gtk::Container *parent = jobIndicator.get_parent()) {
      parent->remove(jobIndicator);
   }
   // An empty slot does nothing when called, so a late OnDeviceChangeError rebuilds no menu.
   rebuildRemovableMenu = sigc::slot<void>();
   /* The dialog stays with the window's dialog manager. */
   memoryDlgDestroyed_.disconnect();
   // The destroyed handler captures this; left connected, a dialog closed later would write
   // memoryDlg into a dead object.
   memoryDlg = NULL;
   ClosePowerQuestion();
}


void
VM::CreateActions()
{
   ActionGroups &groups = GetActionGroups();
   UIGroups &ui = GetUIGroups();
   groups[GROUP_VM] = Gtk::ActionGroup::create("VMActions");
   ui[GROUP_VM].reset(new view::UIGroup);
   groups[GROUP_REMDEV] = Gtk::ActionGroup::create("RemDevActions");
   ui[GROUP_REMDEV].reset(new view::UIGroup);
   groups[GROUP_USBDEV] = Gtk::ActionGroup::create("USBDevActions");
   ui[GROUP_USBDEV].reset(new view::UIGroup);

   Glib::RefPtr<Gtk::ActionGroup> vm = groups[GROUP_VM];
   vm->add(Gtk::Action::create("MemSettings", Gtk::StockID("diri_vm_settings"),
                               "_Change Memory Allocation...", ""),
           sigc::mem_fun(*this, &VM::ShowMemorySettings));

   /* One reporter for both power actions. */
   if (lui::DlgMgr *dlgs = dynamic_cast<lui::DlgMgr *>(GetDlgMgr())) {
      // OnPowerAction hands this slot to its guard and DoPowerAction to PowerOp, so a thrown
      // failure and a reported one reach the user alike.
      powerError_ = dlgs->MakeErrorReporter(kPowerErrorFormat);
   } else {
      powerError_ = sigc::mem_fun(*this, &VM::OnPowerError);
   }
   vm->add(Gtk::Action::create("PowerOff", Gtk::StockID("diri_power-off_enabled"),
                               "Power _Off and Quit", ""),
           sigc::bind(sigc::mem_fun(*this, &VM::OnPowerAction), (int)OP_POWER_OFF));
   vm->add(Gtk::Action::create("PowerReset", Gtk::StockID("diri_power-reset"), "_Reset", ""),
           sigc::bind(sigc::mem_fun(*this, &VM::OnPowerAction), (int)OP_RESET));

   vm->add(LEDSpinnerAction::create("Spinner", this));
   vm->add(LEDSpinnerAction::create("TrainwreckSpinner", this));
   vm->add(SearchAction::create("Search", this), Gtk::AccelKey("<control>k"));

   view::UIGroup &entries = *ui[GROUP_VM];
   // The second argument names the entry and the third the action it shows: "Off" shows PowerOff.
   // The action names must match those created above.
   entries.Add(kTroubleshoot, "MemSettings", "MemSettings", view::UIGroup::AUTOMATIC, true);
   entries.Add(kTroubleshoot, "", "", view::UIGroup::SEPARATOR, true);
   entries.Add(kTroubleshoot, "Off", "PowerOff", view::UIGroup::AUTOMATIC, true);
   entries.Add(kTroubleshoot, "Reset", "PowerReset", view::UIGroup::AUTOMATIC, true);

   powerStateChanged.connect(sigc::mem_fun(*this, &VM::UpdatePowerActions));
   /* A reset keeps the execution state: its request tells. */
   powerRequestChanged.connect(sigc::mem_fun(*this, &VM::UpdatePowerActions));
   // The signals tell only of changes, so the first state is set by hand.
   UpdatePowerActions();
}


/* A dialog manager of another kind reports through its error dialog. */
void
VM::OnPowerError(bool cancelled, const cui::Error &error)
{
   if (!cancelled && GetDlgMgr() != NULL) {
      GetDlgMgr()->CreateErrorDlg(cui::Format(kPowerErrorFormat, error.what()), "");
   }
}


void
VM::UpdatePowerActions()
{
   Glib::RefPtr<Gtk::ActionGroup> vm = GetActionGroups()[GROUP_VM];
   // Only the value 1 enables the action; any other state greys it out. The lookup is by name, so
   // a renamed action must be renamed here too.
   vm->get_action("PowerOff")->set_sensitive(GetPowerOffState() == 1);
   vm->get_action("PowerReset")->set_sensitive(CanReset());
}


/* At most one: a second request raises the open one. */
void
VM::ShowMemorySettings()
{
   lui::DlgMgr *dlgs = dynamic_cast<lui::DlgMgr *>(GetDlgMgr());
   if (dlgs == NULL) {
      Log("pevrel::VM: no window to show the memory dialog in\n");
      return;
   }
   if (memoryDlg != NULL) {
      dlgs->Present(memoryDlg);
      return;
   }
   /* A configuration that cannot be read opens nothing; the log says
    * why. */
   VMSettingsDlg *dlg = NULL;
   // The dialog's constructor loads the configuration and may throw. In that case memoryDlg stays
   // NULL and the next request tries afresh.
   if (!cui::RunGuarded("pevrel::VM::ShowMemorySettings",
                        [&] { dlg = new VMSettingsDlg(this); })) {
      return;
   }
   memoryDlg = dlg;
   // Connected before the dialog is handed over, so that its end, whenever it comes, resets the
   // pointer and a later request builds a new dialog.
   memoryDlgDestroyed_ = memoryDlg->destroyed.connect([this] { memoryDlg = NULL; });
   dlgs->Manage(memoryDlg);
}


void
VM::ApplySearchBarSetting()
{
   // A true setting hides Spinner, a false one shows it; TrainwreckSpinner is not touched.
   // CreateActions must have run.
   GetActionGroups()[GROUP_VM]->get_action("Spinner")->set_visible(
      !Preference_GetBool(FALSE, "tarnwick.searchbar"));
}

} // namespace pevrel
