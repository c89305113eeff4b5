/* prefs.h --
 *    cui::Prefs: the model of the user's preferences in the user tree
 *    "/user/prefState/" and of the hints in "/user/hintsState/". Nothing
 *    is cached: every getter reads the database at the call. Every setter
 *    returns at once and writes its change as a state request that the
 *    host services apply and save in the user's preference file; readers
 *    see the change, and the change signals fire, only once it was
 *    applied. A setter that finds the tree's "new/" taken by an earlier
 *    request runs again, with the same arguments, once it is free. A
 *    failed request changes nothing and is not reported.
 *
 *    A database failure (an undeclared path, a value that does not
 *    convert, a request that cannot be made) or an enumeration value
 *    outside its table is a programming error and a fatal stop; a stored
 *    update-check period or status outside its table reads as the default
 *    (weekly, no updates), logged.
 *
 *    The application derives its own preference class from this one and
 *    registers one instance (cui::SetPrefs). Main thread only.
 */
#ifndef CUI_PREFS_H
#define CUI_PREFS_H

#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "vmdbLayout/Context.h"

namespace vmdbLayout { namespace rpc { class Req; } }

namespace cui {

/* For the preference models (cui::Prefs and the application's): a
 * database failure while reading or writing the user tree is a fatal
 * stop, logged as the warning "<who>: <error> (<code>)" and stopping with
 * "NOT_IMPLEMENTED <source>:<line>". */
[[noreturn]] void PrefsDbFailure(const char *who, const char *source, int line,
                                 const vmdb::Error &e);

/* Runs body; a database failure in it stops as PrefsDbFailure says. */
template <class F>
auto
PrefsChecked(const char *who, const char *source, int line, F body) -> decltype(body())
{
   try {
      return body();
   } catch (const vmdb::Error &e) {
      PrefsDbFailure(who, source, line, e);
   }
}


class Prefs : public sigc::trackable {
public:
   /* State of one hot-key modifier; it belongs to the combination when
    * down. */
   enum HotKeyState : int { HOTKEY_UP = 0, HOTKEY_DOWN = 1, HOTKEY_UNUSED = 2 };

   struct HotKey {
      HotKeyState ctrl;
      HotKeyState alt;
      HotKeyState shift;
   };

   /* How often the update check runs; CHECK_CUSTOM every given number of
    * days. */
   enum CheckPeriod : int {
      CHECK_MONTHLY = 0,
      CHECK_WEEKLY = 1,
      CHECK_DAILY = 2,
      CHECK_CUSTOM = 3,
      CHECK_MANUAL = 4,
   };

   /* Outcome of the last update check. */
   enum CheckStatus : int {
      CHECK_DONE_NONE = 0,
      CHECK_DONE_UPDATES = 1,
      CHECK_ERR_GENERAL = 2,
      CHECK_ERR_CONNECT = 3,
   };

   /* The toolbars a layout is kept for. */
   enum Toolbar : int {
      TOOLBAR_POWER = 1,
      TOOLBAR_PROJ = 2,
      TOOLBAR_SNAPSHOT = 3,
      TOOLBAR_VIEW = 4,
   };

   /* Toolbar items; ITEM_NONE is also what an unknown text reads as. */
   enum ToolbarItem : int {
      ITEM_NONE = 0,
      ITEM_SEPARATOR = 1,
      ITEM_POWER_OFF = 2,
      ITEM_SUSPEND = 3,
      ITEM_POWER_ON = 4,
      ITEM_RESET = 5,
      ITEM_PREVIEW_PEVREL = 6,
      ITEM_PREVIEW_BV = 7,
      ITEM_ADD_VM = 8,
      ITEM_POLICIES = 9,
      ITEM_PKG_NEW = 10,
      ITEM_EDIT_SETTINGS = 11,
      ITEM_SNAPSHOT = 12,
      ITEM_REVERT = 13,
      ITEM_SNAPSHOT_MANAGER = 14,
      ITEM_FAVORITES = 15,
      ITEM_FULL_SCREEN = 16,
      ITEM_QUICK_SWITCH = 17,
      ITEM_SUMMARY = 18,
      ITEM_CONSOLE = 19,
   };
   /* One toolbar's items, in toolbar order. */
   typedef std::vector<ToolbarItem> ToolbarItems;

   /* Needs the default context (cui::NewContext) and registers the
    * change callbacks behind the signals below; the rpc manager is taken
    * at each write. */
   Prefs();
   virtual ~Prefs();

   /* Emitted once the database reports a change of the value, whoever
    * wrote it. */
   sigc::signal<void> autoFitWindowToGuestChanged;
   sigc::signal<void> autoFitGuestToWindowChanged;
   sigc::signal<void> hotKeyChanged;             /* any of the modifiers */
   sigc::signal<void> webUpdateLastCheckChanged; /* time or status */
   /* After a hint's enabled flag changed; AreSomeHintsDisabled is
    * current by then. */
   sigc::signal<void> hintsChanged;

   /* Automatic fit of the window to the guest screen and back, and the
    * capture permissions. */
   bool GetAutoFitWindowToGuest();
   void SetAutoFitWindowToGuest(bool fit);
   bool GetAutoFitGuestToWindow();
   void SetAutoFitGuestToWindow(bool fit);
   bool GetAllowScreenCapture();
   bool GetAllowMovieCapture();

   /* The console's hot key; its text names the modifiers that are down
    * in the order Shift, Ctrl, Alt, joined by "+" ("Ctrl+Alt"), and is
    * empty when none is. */
   HotKey GetHotKey();
   void SetHotKey(const HotKey &hotKey);
   std::string GetHotKeyText();
   /* "up", "down", "unused". */
   static HotKeyState HotKeyStateFromText(const std::string &text);
   static std::string HotKeyStateToText(HotKeyState state);

   /* A toolbar's saved layout: false, items untouched, when none was
    * saved. */
   bool GetToolbarItems(int toolbar, ToolbarItems &items);
   void SetToolbarItems(int toolbar, const ToolbarItems &items);
   /* "power", "proj", "snapshot", "view". */
   static std::string GetToolbarName(int toolbar);
   /* The item's text in the tree; the empty text outside 1 to 19. */
   static std::string ToolbarItemToText(ToolbarItem item);
   /* An exact match of the texts, else ITEM_NONE. */
   static ToolbarItem ToolbarItemFromText(const std::string &text);

   /* The update check's period; days is written only for CHECK_CUSTOM,
    * and SetWebUpdateCheckPeriod stores it only then. */
   void GetWebUpdateCheckPeriod(CheckPeriod &period, unsigned int &days);
   void SetWebUpdateCheckPeriod(CheckPeriod period, int days);
   /* The last check: when, in seconds since 1970 (0 for none so far,
    * also for a stored time that is negative or not a decimal number),
    * and, only when there was one, its local ctime text in text. */
   void GetWebUpdateLastCheck(time_t &when, std::string &text);
   void SetWebUpdateLastCheck(time_t when, CheckStatus status);
   CheckStatus GetWebUpdateLastStatus();
   /* The localized message of a status. */
   static std::string GetWebUpdateStatusText(CheckStatus status);

   /* Whether the user accepted the licence agreement of the named
    * application in this build (productVersion.h), and recording it. */
   bool IsEulaAccepted(const std::string &appName);
   void SetEulaAccepted(const std::string &appName);

   /* Hints: all shown unless hidden together; some may be turned off one
    * by one (cui::Confirm), which AreSomeHintsDisabled tells as of the
    * last change of a hint. EnableAllHints turns on every hint that
    * exists at the call. */
   bool AreHintsShown();
   void SetHintsShown(bool shown);
   bool AreSomeHintsDisabled() const { return someHintsDisabled_; }
   void EnableAllHints();
   /* The change callback of the hints' enabled flags. */
   void OnHintsChanged();

   /* The user's web browser command; empty when unset. */
   std::string GetWebBrowser();

   /* A flag of the application's, kept in memory only. */
   void SetTransientFlag(bool flag) { transientFlag_ = flag; }
   bool GetTransientFlag() const { return transientFlag_; }

protected:
   /* Writes a request's values. */
   typedef std::function<void(vmdbLayout::rpc::Req &)> RequestFill;

   /*
    * One state request on the array (a state's "req/#/", such as
    * "/user/prefState/req/#/"): fill writes the values below the new
    * element, retry runs when the state's "new/" was taken and is free
    * again (bind it to the object, which then issues the whole write
    * anew), and the request is submitted; nobody hears of its outcome.
    * Throws vmdb::Error.
    */
   static void SubmitRequest(const std::string &arrayPath, const RequestFill &fill,
                             const sigc::slot<void> &retry);

   /* The model's own context; its current path is "/user/prefState/". */
   vmdb::RefPtr<vmdb::Context> ctx_;

private:
   Prefs(const Prefs &) = delete;
   Prefs &operator=(const Prefs &) = delete;

   /* The change callbacks behind the first four signals. */
   void Emit(sigc::signal<void> *signal);

   bool transientFlag_ = false;
   bool someHintsDisabled_ = false;
};

} // namespace cui

#endif
