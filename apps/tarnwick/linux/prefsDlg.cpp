/* prefsDlg.cpp --
 *    The preferences dialog: four titled groups of controls, each change
 *    written at once, the controls kept in step with the preferences.
 */
#include "pevrel/prefsDlg.h"

#include <gtkmm/box.h>

#include "cui/cui.h"
#include "lui/Frame.h"
#include "lui/VmSpacer.h"
#include "lui/help.h"
#include "panic.h"

namespace pevrel {

namespace {

const char kSource[] = "apps/tarnwick/linux/prefsDlg";
const char kHelpPage[] = "help/pevrel/pevrel_userpref.htm";

// The values follow the order of the labels given to SetButtons, and OnResponse switches on them,
// so adding or moving a label means changing both places.
enum { CHOICE_CLOSE = 0, CHOICE_HELP = 1 };


// Downcasts the shared preferences to this program's own class. A null pointer and an object of
// another class both come out of the cast as NULL and end in Panic, so the constructor can use
// prefs_ without a check.
Prefs *
AppPrefs()
{
   Prefs *prefs = dynamic_cast<Prefs *>(cui::GetPrefs());
   if (prefs == NULL) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
   return prefs;
}


/* Packs child into box, expanding and filling, without padding. */
void
PackFilled(Gtk::VBox &box, Gtk::Widget &child)
{
   box.pack_start(child, true, true, 0);
}


/* A titled group holding child, packed at the start of box without
 * expanding. */
void
AddFrame(Gtk::VBox &box, const char *title, Gtk::Widget &child)
{
   lui::Frame *frame = Gtk::manage(new lui::Frame(title));
   frame->SetChild(child);
   box.pack_start(*frame, false, false, 0);
}

} // namespace


PrefsDlg::PrefsDlg()
   : lui::DlgChoice("Preferences"),
     prefs_(AppPrefs()),
     suspend_(exitGroup_, "_Suspend the virtual machine", true),
     powerOff_(exitGroup_, "_Power off the virtual machine", true),
     confirm_("Co_nfirm before closing", true),
     webUpdate_("Check the web for _updates on startup", true),
     asButtons_(deviceBarGroup_, "Show as _buttons", true),
     asMenu_(deviceBarGroup_, "Show as _menu", true),
     statusBar_("Show S_tatusbar", true)
{
   Gtk::VBox *contents = Gtk::manage(new Gtk::VBox(false, 10));

   Gtk::VBox *close = Gtk::manage(new Gtk::VBox(false, 0));
   PackFilled(*close, suspend_);
   // Only one button of each radio pair is connected, because choosing either one toggles both.
   // Clicking "Power off" turns suspend_ off, its handler reads false and EXIT_ACTION_POWEROFF is
   // written, once rather than twice.
   toggles_.push_back(
      suspend_.signal_toggled().connect(sigc::mem_fun(*this, &PrefsDlg::OnExitActionToggled)));
   PackFilled(*close, powerOff_);
   // The spacer is a plain GTK widget without a C++ wrapper, hence the C packing call.
   gtk_box_pack_start(GTK_BOX(close->gobj()), VmSpacer_New(0, 10), TRUE, TRUE, 0);
   PackFilled(*close, confirm_);
   toggles_.push_back(
      confirm_.signal_toggled().connect(sigc::mem_fun(*this, &PrefsDlg::OnConfirmToggled)));
   AddFrame(*contents, "Close Behavior", *close);

   toggles_.push_back(
      webUpdate_.signal_toggled().connect(sigc::mem_fun(*this, &PrefsDlg::OnWebUpdateToggled)));
   AddFrame(*contents, "Web Update", webUpdate_);

   Gtk::VBox *devices = Gtk::manage(new Gtk::VBox(false, 0));
   PackFilled(*devices, asButtons_);
   toggles_.push_back(
      asButtons_.signal_toggled().connect(sigc::mem_fun(*this, &PrefsDlg::OnDeviceBarToggled)));
   PackFilled(*devices, asMenu_);
   AddFrame(*contents, "Removable Devices", *devices);

   toggles_.push_back(
      statusBar_.signal_toggled().connect(sigc::mem_fun(*this, &PrefsDlg::OnStatusBarToggled)));
   AddFrame(*contents, "Statusbar", statusBar_);

   SetContents(*contents, 10);
   SetButtons({"Close", "Help"}, CHOICE_CLOSE, CHOICE_CLOSE);

   response.connect(sigc::mem_fun(*this, &PrefsDlg::OnResponse));

   // One slot serves all five signals: whichever preference changes, every control is read afresh,
   // so a change made outside the dialog shows up here too.
   sigc::signal<void> *follow[] = {
      &prefs_->exitActionChanged,        &prefs_->confirmOnExitChanged,
      &prefs_->webUpdateOnStartupChanged, &prefs_->deviceBarToplevelChanged,
      &prefs_->showStatusBarChanged,
   };
   for (sigc::signal<void> *s : follow) {
      s->connect(sigc::mem_fun(*this, &PrefsDlg::UpdateFromPrefs));
   }
   // The toggle handlers are already connected, so a control that changes during this first fill
   // writes back the value just read for it.
   UpdateFromPrefs();
}


// The body runs before the member buttons are destroyed, so the handlers are cut off while all the
// controls they read still exist.
PrefsDlg::~PrefsDlg()
{
   /* Taking the buttons apart must write nothing. */
   for (sigc::connection &c : toggles_) {
      c.disconnect();
   }
}


int
PrefsDlg::OnResponse()
{
   switch (GetChoice()) {
   case CHOICE_CLOSE:
      return 2;
   case CHOICE_HELP:
      lui::ShowHelp(&GetWindow(), kHelpPage, true);
      return 0;
   // A new button needs a case of its own above, or choosing it ends here.
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
}


// Setting a toggle to the state it already has emits no toggled signal. That ends the round trip
// in which a click writes a preference and its change signal calls back into this method.
void
PrefsDlg::UpdateFromPrefs()
{
   if (prefs_->GetExitAction() == Prefs::EXIT_ACTION_POWEROFF) {
      powerOff_.set_active(true);
   } else {
      // Any action other than power off is shown as suspend.
      suspend_.set_active(true);
   }
   confirm_.set_active(prefs_->GetConfirmOnExit());
   webUpdate_.set_active(prefs_->GetWebUpdateOnStartup());
   // True selects the buttons and false the menu; OnDeviceBarToggled writes by the same mapping,
   // and the two must stay in step.
   if (prefs_->GetDeviceBarToplevel()) {
      asButtons_.set_active(true);
   } else {
      asMenu_.set_active(true);
   }
   statusBar_.set_active(prefs_->GetShowStatusBar());
}


void
PrefsDlg::OnExitActionToggled()
{
   prefs_->SetExitAction(suspend_.get_active() ? Prefs::EXIT_ACTION_SUSPEND
                                               : Prefs::EXIT_ACTION_POWEROFF);
}


void
PrefsDlg::OnConfirmToggled()
{
   prefs_->SetConfirmOnExit(confirm_.get_active());
}


void
PrefsDlg::OnWebUpdateToggled()
{
   prefs_->SetWebUpdateOnStartup(webUpdate_.get_active());
}


void
PrefsDlg::OnDeviceBarToggled()
{
   prefs_->SetDeviceBarToplevel(asButtons_.get_active());
}


void
PrefsDlg::OnStatusBarToggled()
{
   prefs_->SetShowStatusBar(statusBar_.get_active());
}

} // namespace pevrel
