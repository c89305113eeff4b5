/* EULADlg.h --
 *    The licence-agreement window of an application: the agreement text
 *    of the library directory, Decline and Accept. It deletes itself
 *    when it closes.
 */
#ifndef LUI_EULADLG_H
#define LUI_EULADLG_H

#include <string>

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <sigc++/signal.h>

namespace lui {

class EULADlg : public Gtk::Dialog {
public:
   explicit EULADlg(const std::string &appName);

   /* Emitted once the agreement is accepted, now or in an earlier run of
    * this build. */
   sigc::signal<void> accepted;

   /* Accepted before for this application and build (the registered
    * preferences): emits accepted and deletes the window. Otherwise
    * shows it. Accept records the acceptance and emits accepted;
    * Decline, Escape and the window's close quit the main loop. An
    * agreement that cannot be read shows why and cannot be accepted. */
   void Run();

private:
   void OnResponse(int id);
   void DeleteSelf();

   std::string appName_;
   Gtk::Button *accept_;
};

} // namespace lui

#endif
