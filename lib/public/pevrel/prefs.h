/* prefs.h --
 *    pevrel::Prefs: the application's own preferences in the user tree,
 *    below "/user/prefState/val/diri/tarnwick/": what quitting does with
 *    a running virtual machine and whether it asks first, how removable
 *    devices are shown, the status bar, the full-screen control bar, the
 *    update check at start-up, and the saved window positions of virtual
 *    machines (a most-recently-used list bounded by maxVMPos).
 *
 *    Getters read the current state at each call. Setters return at once
 *    and write through a preference request that host services apply and
 *    save; the change signals fire once the database reports the change.
 *    A setter that finds another request pending is issued again, whole,
 *    once that one is served. A refused request changes nothing; it is
 *    logged, never shown.
 *
 *    One instance per process, registered with cui::SetPrefs. A stored
 *    exit action outside its two texts reads as "suspend" (logged); a
 *    database failure or an action outside its two values is a fatal
 *    stop. Main thread only.
 */
#ifndef PEVREL_PREFS_H
#define PEVREL_PREFS_H

#include <string>

#include <sigc++/sigc++.h>

#include "cui/prefs.h"

namespace pevrel {

class Prefs : public cui::Prefs {
public:
   /* What quitting does with a running virtual machine. */
   enum ExitAction : int {
      EXIT_ACTION_SUSPEND = 0,    /* "suspend" */
      EXIT_ACTION_POWEROFF = 1,   /* "poweroff" */
   };

   /* A saved window: X geometry ("800x600+10-20"), empty when none. */
   struct VMPos {
      std::string geometry;
      bool fullscreen = false;
   };

   /* Registers the change callbacks behind the signals. */
   Prefs();
   ~Prefs() override;

   sigc::signal<void> exitActionChanged;
   sigc::signal<void> confirmOnExitChanged;
   sigc::signal<void> deviceBarToplevelChanged;
   sigc::signal<void> showStatusBarChanged;
   sigc::signal<void> autohideFSBarChanged;
   sigc::signal<void> webUpdateOnStartupChanged;
   /* A change request the preferences refused: the stored value stands,
    * and the text says why. */
   sigc::signal<void, const std::string &> requestFailed;

   ExitAction GetExitAction();
   void SetExitAction(ExitAction action);
   bool GetConfirmOnExit();
   void SetConfirmOnExit(bool confirm);
   /* Removable devices as toolbar buttons (true) or as a menu. */
   bool GetDeviceBarToplevel();
   void SetDeviceBarToplevel(bool toplevel);
   bool GetShowStatusBar();
   void SetShowStatusBar(bool show);
   /* The control bar stays shown in full screen: the negation of the
    * stored autohide. */
   bool GetFSBarSticky();
   void SetFSBarSticky(bool sticky);
   bool GetWebUpdateOnStartup();
   void SetWebUpdateOnStartup(bool check);

   /* The position saved for the virtual machine with that database root
    * path (exact text), from the first element that has it; {"", false}
    * when none. */
   VMPos GetVMPos(const std::string &vmPath);
   /* Makes the machine the most recently saved one with pos: its element
    * (the last one with that path), a new one, or, with the list full,
    * the least recently saved one's takes index 0 and those before it
    * move down one. A maxVMPos below 1 counts as 1. */
   void SetVMPos(const std::string &vmPath, const VMPos &pos);

private:
   /* One request writing a value at path (below the request element). */
   void SetValue(const char *path, const std::string &value, int line,
                 const sigc::slot<void> &retry);
   void OnRequestError(const vmdb::Error &e);
};

} // namespace pevrel

#endif
