/* prefsDlg.h --
 *    pevrel::PrefsDlg: the preferences dialog. It shows the close
 *    behaviour, the update check, how removable devices are shown and the
 *    status bar, writes every change at once (there is nothing to apply)
 *    and follows changes of those preferences made anywhere, its own
 *    included. Close (also Escape and the window's close) closes it, Help
 *    opens its help page and keeps it open.
 *
 *    Needs the registered preference object (cui::GetPrefs, a
 *    pevrel::Prefs). Hand it to a dialog manager, which shows and later
 *    deletes it. Main thread only.
 */
#ifndef PEVREL_PREFSDLG_H
#define PEVREL_PREFSDLG_H

#include <vector>

#include <gtkmm/checkbutton.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/radiobuttongroup.h>

#include "lui/DlgChoice.h"
#include "pevrel/prefs.h"

namespace pevrel {

class PrefsDlg : public lui::DlgChoice {
public:
   PrefsDlg();
   ~PrefsDlg() override;

   /* The model's response: Close closes (2), Help keeps it open (0); any
    * other choice is a fatal stop. */
   int OnResponse();
   /* Sets every control from the preferences. */
   void UpdateFromPrefs();

   void OnExitActionToggled();
   void OnConfirmToggled();
   void OnWebUpdateToggled();
   void OnDeviceBarToggled();
   void OnStatusBarToggled();

private:
   Prefs *prefs_;
   std::vector<sigc::connection> toggles_;   /* ended before the buttons go */
   Gtk::RadioButtonGroup exitGroup_;
   Gtk::RadioButton suspend_;
   Gtk::RadioButton powerOff_;
   Gtk::CheckButton confirm_;
   Gtk::CheckButton webUpdate_;
   Gtk::RadioButtonGroup deviceBarGroup_;
   Gtk::RadioButton asButtons_;
   Gtk::RadioButton asMenu_;
   Gtk::CheckButton statusBar_;
};

} // namespace pevrel

#endif
