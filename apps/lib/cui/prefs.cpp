/* prefs.cpp --
 *    The user-preference model: getters that read the user tree at each
 *    call, setters that send state requests, the change callbacks, the
 *    hints, the licence-agreement records and the toolbar layouts.
 */
#include "cui/prefs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <iterator>

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "log.h"
#include "panic.h"
#include "productVersion.h"
#include "timeutil.h"
#include "vmdbLayout/rpc.h"

namespace cui {

namespace {

// Gives typed access to the user's preferences and hints in the database. Getters read through a
// context placed at the preference state; setters build a request below "req/#/" that uses the
// same "val/..." paths, and bind themselves with their arguments as its retry. Enumerations are
// stored as texts and translated through tables. Callbacks set up in the constructor turn changes
// in the tree into signals. Database errors in these accesses run through Checked and stop the
// program, whereas some unknown texts from the user's file fall back to a default.
const char kSource[] = "apps/lib/cui/prefs";

const char kPrefState[] = "/user/prefState/";
const char kPrefReqs[] = "/user/prefState/req/#/";
// The hint paths for reading are absolute because the context's current path is the preference
// state, not the hint state.
const char kHintState[] = "/user/hintsState/";
const char kHintReqs[] = "/user/hintsState/req/#/";
const char kHints[] = "/user/hintsState/val/hint/#/";
const char kHideAll[] = "/user/hintsState/val/hideAll/";

const char kAutoFitWindow[] = "val/diri/autoFitWindowToGuest/";
const char kAutoFitGuest[] = "val/diri/autoFitGuestToWindow/";
const char kHotKey[] = "val/mks/hotkey/";
const char kHotKeyCtrl[] = "val/mks/hotkey/ctrl/";
const char kHotKeyShift[] = "val/mks/hotkey/shift/";
const char kHotKeyAlt[] = "val/mks/hotkey/alt/";
const char kCheckPeriod[] = "val/diri/webUpdate/checkPeriod/";
const char kCheckValue[] = "val/diri/webUpdate/checkValue/";
const char kLastCheck[] = "val/diri/webUpdate/lastCheck/";
const char kLastCheckTime[] = "val/diri/webUpdate/lastCheck/time/";
const char kLastCheckStatus[] = "val/diri/webUpdate/lastCheck/status/";
const char kEulas[] = "val/diri/eula/#/";
const char kToolbars[] = "val/diri/view/toolbars/";
const char kToolbarItem[] = "val/diri/view/toolbars/%s/item/#%d/id/";

// In these tables the position is the enumeration value: "daily" at index 2 is read as CheckPeriod
// 2. Reordering a table or inserting a text in the middle without changing the enumeration would
// give stored preferences another meaning.
const char *const kHotKeyStates[] = {"up", "down", "unused"};
const char *const kCheckPeriods[] = {"monthly", "weekly", "daily", "custom", "manual"};
const char *const kCheckStatuses[] = {"done_none", "done_updates", "err_general", "err_connect"};
const char *const kStatusMessages[] = {
   "@&!*@*@(msg.cui.prefs.done_none)No updates were available",
   "@&!*@*@(msg.cui.prefs.done_updates)Updates are available",
   "@&!*@*@(msg.cui.prefs.err_general)An error occurred",
   "@&!*@*@(msg.cui.prefs.err_connect)Unable to contact the update web server. "
   "Please check your system's Internet connection settings",
};
const char *const kToolbarNames[] = {"power", "proj", "snapshot", "view"};
/* By item id, from 1; id 0 is the empty text. */
const char *const kToolbarItems[] = {
   "_SEP_", "POWER_OFF", "SUSPEND", "POWER_ON", "RESET", "PREVIEW_PEVREL",
   "PREVIEW_BV", "ADD_VM", "POLICIES", "PKG_NEW", "EDIT_SETTINGS", "SNAPSHOT",
   "REVERT", "SNAPSHOT_MANAGER", "FAVORITES", "FULL_SCREEN", "QUICK_SWITCH",
   "SUMMARY", "CONSOLE",
};

/* Runs body; a database failure is a fatal stop at the line given. */
template <class F>
auto
Checked(int line, F body) -> decltype(body())
{
   return PrefsChecked("cui::Prefs", kSource, line, body);
}

/* The index of text in a table of texts; a text outside it is a fatal
 * stop at the line given, or, with a fallback, that index (a value of
 * the user's preference file, which anybody may have written). */
template <size_t N>
int
IndexOf(const char *const (&table)[N], const std::string &text, int line, int fallback = -1)
{
   for (size_t i = 0; i < N; i++) {
      if (text == table[i]) {
         return static_cast<int>(i);
      }
   }
   // The default of -1 means that there is no fallback, so an unknown text goes on to the Panic
   // below.
   if (fallback >= 0 && fallback < static_cast<int>(N)) {
      Log("cui::Prefs: \"%s\" is not a value it knows; using \"%s\"\n", text.c_str(),
          table[fallback]);
      return fallback;
   }
   Panic("NOT_IMPLEMENTED %s:%d\n", kSource, line);
}

/* The text of an enumeration value; a value outside the table is a
 * fatal stop at the line given. */
template <size_t N>
const char *
TextOf(const char *const (&table)[N], int value, int line)
{
   if (value < 0 || value >= static_cast<int>(N)) {
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, line);
   }
   return table[value];
}

/* What Prefs::SubmitRequest does. */
void
MakeRequest(const std::string &array, const std::function<void(vmdbLayout::rpc::Req &)> &fill,
            const sigc::slot<void> &retry)
{
   vmdbLayout::rpc::Req req = GetRpcMgr()->NewReq(array);
   // fill runs here, before the call returns, so the setters may pass lambdas that capture their
   // locals by reference. retry stays connected beyond the call and therefore must hold its own
   // copies, which sigc::bind makes.
   fill(req);
   req->newFree.connect(retry);
   req->Submit();
}

/* A request of this model; a failure to make it is a fatal stop at the
 * line given. */
void
Request(int line, const char *array, const std::function<void(vmdbLayout::rpc::Req &)> &fill,
        const sigc::slot<void> &retry)
{
   Checked(line, [&] { MakeRequest(array, fill, retry); });
}

/* The path of the iterator's element below a state ("val/..."), which
 * is also its path below one of the state's requests. */
std::string
BelowState(const vmdb::RefPtr<vmdb::Context> &ctx, const vmdb::ChildIterator &it,
           const char *state)
{
   std::string path = ctx->GetAbsPath(it.GetPath());
   size_t n = strlen(state);
   // The result serves as a path in a request, so a path from elsewhere must not be cut. With the
   // hint state, "/user/hintsState/val/hint/#2/" becomes "val/hint/#2/".
   if (path.compare(0, n, state) != 0) {
      throw vmdb::Error(VMDB_E_BADPATH, path + " is not below " + state);
   }
   return path.substr(n);
}

/* The stored last-check time: a decimal number, or 0 (no check so far)
 * for anything else and for a time before 1970. */
time_t
ParseTime(const std::string &text)
{
   // A leading minus is let through here and refused after the conversion. An empty text has size
   // 0 and digits 0, a lone "-" has size 1 and digits 1, so both give 0, as does "12a", whose
   // letter fails the digit test.
   size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
   if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) {
      return 0;
   }
   // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
   // good number look bad.
   errno = 0;
   long long seconds = strtoll(text.c_str(), NULL, 10);
   if (errno != 0 || seconds < 0) {
      return 0;
   }
   return static_cast<time_t>(seconds);
}

} // namespace


void
PrefsDbFailure(const char *who, const char *source, int line, const vmdb::Error &e)
{
   // The warning comes first because the Panic text holds only the source and line, and nothing
   // after Panic would run.
   Warning("%s: %s (%d)\n", who, e.what(), e.GetCode());
   Panic("NOT_IMPLEMENTED %s:%d\n", source, line);
}


Prefs::Prefs()
{
   Checked(__LINE__, [this] {
      ctx_ = NewContext();
      // The current path must be set before the registrations, as the paths in the table are
      // relative to it.
      ctx_->SetCurrentPath(kPrefState);
      const struct {
         const char *path;
         bool subtree;
         sigc::signal<void> *signal;
      } watches[] = {
         {kAutoFitWindow, false, &autoFitWindowToGuestChanged},
         {kAutoFitGuest, false, &autoFitGuestToWindowChanged},
         {kHotKey, true, &hotKeyChanged},
         {kLastCheck, true, &webUpdateLastCheckChanged},
      };
      // The four signals share one handler: Emit gets the address of the member signal bound to
      // it, so a new watched preference needs only a new row. hotKey and lastCheck are watched as
      // subtrees because their values lie in child nodes.
      for (const auto &w : watches) {
         ctx_[w.path].RegisterCallback(
            vmdb::Context::Slot(Guarded("cui::Prefs::Emit",
                                        sigc::bind(sigc::mem_fun(*this, &Prefs::Emit), w.signal))),
            w.subtree);
      }
      ctx_[std::string(kHints) + "enabled/"].RegisterCallback(
         vmdb::Context::Slot(Guarded("cui::Prefs::OnHintsChanged",
                                     sigc::mem_fun(*this, &Prefs::OnHintsChanged))),
         false);
   });
}


Prefs::~Prefs()
{
}


void
Prefs::SubmitRequest(const std::string &arrayPath, const RequestFill &fill,
                     const sigc::slot<void> &retry)
{
   MakeRequest(arrayPath, fill, retry);
}


void
Prefs::Emit(sigc::signal<void> *signal)
{
   signal->emit();
}


bool
Prefs::GetAutoFitWindowToGuest()
{
   return Checked(__LINE__, [this] { return bool(ctx_[kAutoFitWindow]); });
}


void
Prefs::SetAutoFitWindowToGuest(bool fit)
{
   Request(__LINE__, kPrefReqs,
           [fit](vmdbLayout::rpc::Req &req) { req[kAutoFitWindow] = Value(fit); },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetAutoFitWindowToGuest), fit));
}


bool
Prefs::GetAutoFitGuestToWindow()
{
   return Checked(__LINE__, [this] { return bool(ctx_[kAutoFitGuest]); });
}


void
Prefs::SetAutoFitGuestToWindow(bool fit)
{
   Request(__LINE__, kPrefReqs,
           [fit](vmdbLayout::rpc::Req &req) { req[kAutoFitGuest] = Value(fit); },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetAutoFitGuestToWindow), fit));
}


bool
Prefs::GetAllowScreenCapture()
{
   return Checked(__LINE__, [this] { return bool(ctx_["val/diri/allowScreenCapture/"]); });
}


bool
Prefs::GetAllowMovieCapture()
{
   return Checked(__LINE__, [this] { return bool(ctx_["val/diri/allowMovieCapture/"]); });
}


Prefs::HotKey
Prefs::GetHotKey()
{
   return Checked(__LINE__, [this] {
      HotKey key;
      key.ctrl = HotKeyStateFromText(ctx_[kHotKeyCtrl]);
      key.shift = HotKeyStateFromText(ctx_[kHotKeyShift]);
      key.alt = HotKeyStateFromText(ctx_[kHotKeyAlt]);
      return key;
   });
}


void
Prefs::SetHotKey(const HotKey &hotKey)
{
   HotKey key = hotKey;
   /* The texts first: a state outside the table stops before any
    * request exists. */
   std::string ctrl = HotKeyStateToText(key.ctrl);
   std::string shift = HotKeyStateToText(key.shift);
   std::string alt = HotKeyStateToText(key.alt);
   Request(__LINE__, kPrefReqs,
           [&](vmdbLayout::rpc::Req &req) {
              req[kHotKeyCtrl] = Value(ctrl);
              req[kHotKeyShift] = Value(shift);
              req[kHotKeyAlt] = Value(alt);
           },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetHotKey), key));
}


std::string
Prefs::GetHotKeyText()
{
   HotKey key = GetHotKey();
   const struct {
      HotKeyState state;
      const char *name;
   } modifiers[] = {{key.shift, "Shift"}, {key.ctrl, "Ctrl"}, {key.alt, "Alt"}};
   std::string text;
   // Only HOTKEY_DOWN adds a name; up and unused are both left out. The table's order fixes the
   // order of the text: with Ctrl and Alt down, text grows to "+Ctrl+Alt" and is returned as
   // "Ctrl+Alt".
   for (const auto &m : modifiers) {
      if (m.state == HOTKEY_DOWN) {
         text += std::string("+") + m.name;
      }
   }
   // The empty case is kept apart because substr(1) on an empty string throws.
   return text.empty() ? text : text.substr(1);
}


Prefs::HotKeyState
Prefs::HotKeyStateFromText(const std::string &text)
{
   return static_cast<HotKeyState>(IndexOf(kHotKeyStates, text, __LINE__));
}


std::string
Prefs::HotKeyStateToText(HotKeyState state)
{
   return TextOf(kHotKeyStates, state, __LINE__);
}


bool
Prefs::GetToolbarItems(int toolbar, ToolbarItems &items)
{
   std::string name = GetToolbarName(toolbar);
   return Checked(__LINE__, [&] {
      // A count of -1 skips the loop and returns false with the caller's items untouched. A count
      // of 0 is a valid empty layout: it returns true and empties items.
      int count = ctx_[kToolbars + name + "/items/count/"];
      ToolbarItems read;
      for (int i = 0; i < count; i++) {
         // A text that is not in the table is kept as ITEM_NONE, so the items after it do not move
         // up.
         read.push_back(ToolbarItemFromText(ctx_[Format(kToolbarItem, name.c_str(), i)]));
      }
      if (count == -1) {
         return false;
      }
      items.swap(read);
      return true;
   });
}


void
Prefs::SetToolbarItems(int toolbar, const ToolbarItems &items)
{
   std::string name = GetToolbarName(toolbar);
   Request(__LINE__, kPrefReqs,
           [&](vmdbLayout::rpc::Req &req) {
              // The count decides how much of the array is valid. When a layout shrinks from 5
              // items to 3, this request does not touch elements 3 and 4, but GetToolbarItems
              // stops at the count and does not read them.
              req[kToolbars + name + "/items/count/"] = Value(static_cast<int>(items.size()));
              for (size_t i = 0; i < items.size(); i++) {
                 req[Format(kToolbarItem, name.c_str(), static_cast<int>(i))] =
                    Value(ToolbarItemToText(items[i]));
              }
           },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetToolbarItems), toolbar, items));
}


std::string
Prefs::GetToolbarName(int toolbar)
{
   // The table starts at index 0, so the number of the first toolbar is subtracted.
   return TextOf(kToolbarNames, toolbar - TOOLBAR_POWER, __LINE__);
}


std::string
Prefs::ToolbarItemToText(ToolbarItem item)
{
   // Ids start at 1 and the table at 0: id 2 gives kToolbarItems[1], "POWER_OFF". An id outside
   // the range gives the empty text, which ToolbarItemFromText turns back into ITEM_NONE.
   return item >= ITEM_SEPARATOR && item <= ITEM_CONSOLE ? kToolbarItems[item - 1] : "";
}


Prefs::ToolbarItem
Prefs::ToolbarItemFromText(const std::string &text)
{
   for (int i = 0; i < static_cast<int>(std::size(kToolbarItems)); i++) {
      if (text == kToolbarItems[i]) {
         return static_cast<ToolbarItem>(i + 1);
      }
   }
   return ITEM_NONE;
}


void
Prefs::GetWebUpdateCheckPeriod(CheckPeriod &period, unsigned int &days)
{
   Checked(__LINE__, [&] {
      period = static_cast<CheckPeriod>(
         IndexOf(kCheckPeriods, ctx_[kCheckPeriod], __LINE__, CHECK_WEEKLY));
      // days is written only for a custom period; otherwise the caller's variable keeps its value,
      // so it should be set beforehand if it is read regardless.
      if (period == CHECK_CUSTOM) {
         days = ctx_[kCheckValue];
      }
   });
}


void
Prefs::SetWebUpdateCheckPeriod(CheckPeriod period, int days)
{
   std::string text = TextOf(kCheckPeriods, period, __LINE__);
   Request(__LINE__, kPrefReqs,
           [&](vmdbLayout::rpc::Req &req) {
              req[kCheckPeriod] = Value(text);
              // For the fixed periods the stored number of days is left out of the request and not
              // reset.
              if (period == CHECK_CUSTOM) {
                 req[kCheckValue] = Value(days);
              }
           },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetWebUpdateCheckPeriod), period, days));
}


void
Prefs::GetWebUpdateLastCheck(time_t &when, std::string &text)
{
   /* The time is free text in the preference file: what is not a time
    * reads as no check. */
   when = ParseTime(Checked(__LINE__, [this] { return std::string(ctx_[kLastCheckTime]); }));
   // With no check on record, text is left as the caller passed it; callers have to look at when
   // first.
   if (when == 0) {
      return;
   }
   // The returned string belongs to this method and is released with free below, which accepts
   // NULL, so the fallback text needs no separate path.
   char *ctime = TimeUtil_TimeToString(when);
   text = ctime != NULL
             ? std::string(ctime)
             : Localize("@&!*@*@(msg.cui.prefs.webUpdate.lastCheckUnknown)Unknown");
   free(ctime);
}


void
Prefs::SetWebUpdateLastCheck(time_t when, CheckStatus status)
{
   std::string text = TextOf(kCheckStatuses, status, __LINE__);
   Request(__LINE__, kPrefReqs,
           [&](vmdbLayout::rpc::Req &req) {
              req[kLastCheckTime] = Value(static_cast<int64>(when));
              req[kLastCheckStatus] = Value(text);
           },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetWebUpdateLastCheck), when, status));
}


Prefs::CheckStatus
Prefs::GetWebUpdateLastStatus()
{
   std::string text = Checked(__LINE__, [this] { return std::string(ctx_[kLastCheckStatus]); });
   // A text outside the table is read as CHECK_DONE_NONE and logged by IndexOf; it does not stop
   // the program.
   return static_cast<CheckStatus>(IndexOf(kCheckStatuses, text, __LINE__, CHECK_DONE_NONE));
}


std::string
Prefs::GetWebUpdateStatusText(CheckStatus status)
{
   return Localize(TextOf(kStatusMessages, status, __LINE__));
}


bool
Prefs::IsEulaAccepted(const std::string &appName)
{
   return Checked(__LINE__, [&] {
      for (vmdb::ChildIterator it = ctx_[kEulas].Iterate(); it.IsValid(); it.Next()) {
         std::string e = it.GetPath();
         // Acceptance counts for one application name and one build, so a record from another
         // build does not count and the agreement must be accepted again.
         if (bool(ctx_[e + "present/"]) && ctx_[e + "appName/"] == appName &&
             int(ctx_[e + "buildNumber/"]) == PRODUCT_BUILD_NUMBER) {
            return true;
         }
      }
      return false;
   });
}


void
Prefs::SetEulaAccepted(const std::string &appName)
{
   /* A record of this name and build is rewritten, not repeated. */
   std::string same = Checked(__LINE__, [&] {
      // Unlike IsEulaAccepted, this search does not look at "present/": a record that is switched
      // off is found as well and switched on again below.
      for (vmdb::ChildIterator it = ctx_[kEulas].Iterate(); it.IsValid(); it.Next()) {
         // The relative path works both for the reads here and as the element's path inside the
         // request.
         std::string e = BelowState(ctx_, it, kPrefState);
         if (ctx_[e + "appName/"] == appName &&
             int(ctx_[e + "buildNumber/"]) == PRODUCT_BUILD_NUMBER) {
            return e;
         }
      }
      return std::string();
   });
   Request(__LINE__, kPrefReqs,
           [&](vmdbLayout::rpc::Req &req) {
              std::string e = !same.empty() ? same : req[kEulas].NewArrayIndex();
              req[e + "present/"] = Value(true);
              req[e + "appName/"] = Value(appName);
              req[e + "buildNumber/"] = Value(PRODUCT_BUILD_NUMBER);
           },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetEulaAccepted), appName));
}


bool
Prefs::AreHintsShown()
{
   // The database stores the opposite sense, "hideAll", so both this getter and SetHintsShown
   // negate the value.
   return Checked(__LINE__, [this] { return !bool(ctx_[kHideAll]); });
}


void
Prefs::SetHintsShown(bool shown)
{
   Request(__LINE__, kHintReqs,
           [shown](vmdbLayout::rpc::Req &req) { req["val/hideAll/"] = Value(!shown); },
           sigc::bind(sigc::mem_fun(*this, &Prefs::SetHintsShown), shown));
}


void
Prefs::EnableAllHints()
{
   Request(__LINE__, kHintReqs,
           [this](vmdbLayout::rpc::Req &req) {
              // All hints go into one request. The iterator yields paths of the hint state, which
              // BelowState shortens to the form the request needs.
              for (vmdb::ChildIterator it(ctx_, kHints); it.IsValid(); it.Next()) {
                 req[BelowState(ctx_, it, kHintState) + "enabled/"] = Value(true);
              }
           },
           sigc::mem_fun(*this, &Prefs::EnableAllHints));
}


void
Prefs::OnHintsChanged()
{
   // The flag is worked out afresh at each change: it is reset first, and the first disabled hint
   // sets it and ends the loop.
   someHintsDisabled_ = false;
   Checked(__LINE__, [this] {
      for (vmdb::ChildIterator it(ctx_, kHints); it.IsValid(); it.Next()) {
         if (!bool(ctx_[ctx_->GetAbsPath(it.GetPath()) + "enabled/"])) {
            someHintsDisabled_ = true;
            break;
         }
      }
   });
   // Emitted after the flag is settled, so listeners see the new value, and outside Checked, so
   // that an error in a listener is not taken for a failure of this model's own reads.
   hintsChanged.emit();
}


std::string
Prefs::GetWebBrowser()
{
   return Checked(__LINE__, [this] { return std::string(ctx_["val/diri/webBrowser/"]); });
}

} // namespace cui
