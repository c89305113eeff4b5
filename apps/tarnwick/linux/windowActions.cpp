/* windowActions.cpp --
 *    The main window's own actions (pin, minimise, full screen, close,
 *    the search and spinner placeholders, the grab key), the pin that
 *    keeps the control bar shown in full screen, and the grab hint in
 *    the status bar.
 */
#include "pevrel/window.h"

#include <gtkmm/action.h>
#include <gtkmm/toggleaction.h>

#include "cui/cui.h"
#include "cui/mks.h"
#include "cui/prefs.h"
#include "lui/icons.h"
#include "lui/pixbuf.h"
#include "pevrel/prefs.h"
#include "pevrel/searchAction.h"
#include "pevrel/vm.h"
#include "view/SpinnerAction.h"

namespace pevrel {

namespace {

const char kPinStock[] = "tarnwick-pin";
const char kSpinnerRest[] = "tarnwick-spinner-rest";
const char kReleaseHint[] = "To release input, press %s";
const char kGrabHint[] = "To grab input, press Ctrl+G";

/* The grab hint's message context in the status bar. */
const guint kHintContext = 0;

/* Every reason of cui::VM::IsBusy: no grab is asked for while any holds. */
const unsigned kAnyBusy =
   cui::VM::BUSY_STATUS | cui::VM::BUSY_HOST | cui::VM::BUSY_POWER | cui::VM::BUSY_LOCAL;

Prefs *
AppPrefs()
{
   return dynamic_cast<Prefs *>(cui::GetPrefs());
}

} // namespace


void
Window::CreateWindowActions()
{
   /* One drawing for every size the pin is shown at. */
   lui::pixbuf::AddDrawingToIconFactory("pevrel-pin", Gtk::StockID(kPinStock),
                                        Gtk::ICON_SIZE_DIALOG, true);

   Glib::RefPtr<Gtk::ToggleAction> stick = Gtk::ToggleAction::create(
      "Stick", Gtk::StockID(kPinStock), "_Always show controls", "Always show controls", false);
   actions->add(stick, Gtk::AccelKey("F9"));
   stickConnection =
      stick->signal_activate().connect(sigc::mem_fun(*this, &Window::OnStickToggled));
   actions->add(Gtk::Action::create("Iconify", Gtk::StockID("diri-wm-iconify"), "_Minimize",
                                    "Minimize the window"),
                sigc::mem_fun(*this, &Gtk::Window::iconify));
   actions->add(Gtk::Action::create("Fullscreen", Gtk::StockID("diri-wm-maximize"), "_Restore",
                                    "Restore the window"),
                Gtk::AccelKey("F11"), sigc::mem_fun(*this, &Window::ToggleFullscreen));
   actions->add(Gtk::Action::create("Delete", Gtk::StockID("diri-wm-close"), "_Close",
                                    "Close the window"),
                sigc::hide_return(sigc::bind(sigc::mem_fun(*this, &Window::on_delete_event),
                                             static_cast<GdkEventAny *>(NULL))));
   /* Without a VM there is no guest to search in. */
   Glib::RefPtr<Gtk::Action> search = SearchAction::create("Search", NULL);
   search->set_sensitive(false);
   actions->add(search);
   std::vector<Glib::ustring> noFrames;
   for (const char *name : {"Spinner", "TrainwreckSpinner"}) {
      actions->add(view::SpinnerAction::create(name, Gtk::ICON_SIZE_LARGE_TOOLBAR, noFrames,
                                               kSpinnerRest, lui::GetIconTheme()));
   }
   actions->add(Gtk::Action::create("Grab", "", ""), Gtk::AccelKey("<control>g"),
                sigc::mem_fun(*this, &Window::GrabInput));
}


void
Window::OnStickToggled()
{
   Glib::RefPtr<Gtk::ToggleAction> stick =
      Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(actions->get_action("Stick"));
   Prefs *prefs = AppPrefs();
   if (stick && prefs != NULL) {
      prefs->SetFSBarSticky(stick->get_active());
   }
}


/* A refused preference change: the controls show what is stored, and
 * the status bar says why. */
void
Window::OnPrefsRefused(const std::string &why)
{
   UpdateSticky();
   SetNotice(cui::Format("The preference could not be saved: %s.", why.c_str()));
}


void
Window::UpdateSticky()
{
   Prefs *prefs = AppPrefs();
   bool sticky = prefs == NULL || prefs->GetFSBarSticky();
   Glib::RefPtr<Gtk::ToggleAction> stick =
      Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(actions->get_action("Stick"));
   /* The stored state shown is no new choice of the user's: written
    * back, every stored change would answer with a request of its own,
    * and two quick toggles would swap the value back and forth for
    * ever. */
   if (stick) {
      stickConnection.block();
      stick->set_active(sticky);
      stickConnection.unblock();
   }
   drawer.SetPinned(sticky);
}


void
Window::GrabInput()
{
   if (mks && vm != NULL && !vm->IsBusy(kAnyBusy)) {
      mks->SetGrabState(cui::MKS::GRABBED, cui::AbortSlot(), cui::MKS::DoneSlot());
   }
}


Glib::ustring
Window::GetGrabHint(bool grabbed)
{
   if (!grabbed) {
      return kGrabHint;
   }
   cui::Prefs *user = cui::GetPrefs();
   return cui::Format(kReleaseHint, user != NULL ? user->GetHotKeyText().c_str() : "");
}


void
Window::UpdateStatusBar()
{
   statusBar.pop(kHintContext);
   if (mks) {
      statusBar.push(GetGrabHint(mks->GetGrabState() > cui::MKS::UNGRABBED_SOFT), kHintContext);
   }
}

} // namespace pevrel
