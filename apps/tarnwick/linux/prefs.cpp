/* prefs.cpp --
 *    The application's preferences: typed getters on the user tree,
 *    setters through preference requests, the change signals, and the
 *    most-recently-used list of window positions.
 */
#include "pevrel/prefs.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "cui/Guarded.h"
#include "cui/cui.h"
#include "log.h"
#include "panic.h"
#include "vmdbLayout/rpc.h"

namespace pevrel {

namespace {

const char kSource[] = "apps/tarnwick/linux/prefs";

const char kPrefState[] = "/user/prefState/";

const char kExitAction[] = "val/diri/tarnwick/exit/vmAction/";
const char kConfirmOnExit[] = "val/diri/tarnwick/confirmOnExit/";
const char kDeviceBarToplevel[] = "val/diri/tarnwick/deviceBarToplevel/";
const char kShowStatusBar[] = "val/diri/tarnwick/showStatusBar/";
const char kAutohideFSBar[] = "val/diri/tarnwick/autohideFSBar/";
const char kWebUpdateOnStartup[] = "val/diri/tarnwick/webUpdateOnStartup/";
const char kMaxVMPos[] = "val/diri/tarnwick/maxVMPos/";
const char kVMPosList[] = "val/diri/tarnwick/vmPos/#/";

/* The most positions the preference reader keeps. */
const int kMaxPositions = 1024;

const char kSuspend[] = "suspend";
const char kPowerOff[] = "poweroff";

/* Runs body; a database failure is a fatal stop at the line given. */
template <class F>
auto
Checked(int line, F body) -> decltype(body())
{
   return cui::PrefsChecked("pevrel::Prefs", kSource, line, body);
}

/* The reason of a refused request as one line without its own end. */
std::string
RequestReason(const vmdb::Error &e)
{
   std::string why = e.what();
   for (char &c : why) {
      if (c == '\n' || c == '\r') {
         c = ' ';
      }
   }
   while (!why.empty() && (why.back() == ' ' || why.back() == '.')) {
      why.pop_back();
   }
   return why.empty() ? cui::Format("error %d", (int)e.GetCode()) : why;
}

/* One element of the window-position list, as the state holds it. */
struct PosEntry {
   std::string element;   /* "val/diri/tarnwick/vmPos/#0/"; "" for a new one */
   int index;
   std::string vmPath;
   std::string geometry;
   bool fullscreen;
};

/* The elements of the list in the database's order. */
std::vector<PosEntry>
ReadPositions(const vmdb::RefPtr<vmdb::Context> &ctx)
{
   std::vector<PosEntry> list;
   for (vmdb::ChildIterator it(ctx, kVMPosList); it.IsValid(); it.Next()) {
      std::string abs = ctx->GetAbsPath(it.GetPath());
      size_t n = strlen(kPrefState);
      if (abs.compare(0, n, kPrefState) != 0) {
         throw vmdb::Error(VMDB_E_BADPATH, abs + " is not below " + kPrefState);
      }
      PosEntry e;
      e.element = abs.substr(n);
      e.index = ctx[e.element + "index/"];
      e.vmPath = std::string(ctx[e.element + "vmPath/"]);
      e.geometry = std::string(ctx[e.element + "geometry/"]);
      e.fullscreen = ctx[e.element + "fullscreen/"];
      list.push_back(e);
   }
   return list;
}

} // namespace


Prefs::Prefs()
{
   Checked(__LINE__, [this] {
      const struct {
         const char *path;
         sigc::signal<void> *signal;
      } watches[] = {
         {kExitAction, &exitActionChanged},
         {kConfirmOnExit, &confirmOnExitChanged},
         {kDeviceBarToplevel, &deviceBarToplevelChanged},
         {kShowStatusBar, &showStatusBarChanged},
         {kAutohideFSBar, &autohideFSBarChanged},
         {kWebUpdateOnStartup, &webUpdateOnStartupChanged},
      };
      for (const auto &w : watches) {
         ctx_[w.path].RegisterCallback(
            vmdb::Context::Slot(cui::Guarded(
               "pevrel::Prefs::Emit",
               sigc::mem_fun(*w.signal, &sigc::signal<void>::emit))),
            false);
      }
   });
}


Prefs::~Prefs()
{
}


void
Prefs::SetValue(const char *path, const std::string &value, int line,
                const sigc::slot<void> &retry)
{
   Checked(line, [&] {
      SubmitRequest(ctx_->GetCurrentPath() + "req/#/",
                    [&](vmdbLayout::rpc::Req &req) {
                       req->error.connect(
                          sigc::mem_fun(*this, &Prefs::OnRequestError));
                       req[path] = Value(value);
                    },
                    retry);
   });
}


/* A refused request leaves the preference as it was: whoever showed
 * the new value is told, so it shows the stored one again. */
void
Prefs::OnRequestError(const vmdb::Error &e)
{
   std::string why = RequestReason(e);
   Warning("pevrel::Prefs: a preference request failed: %s (%d)\n", why.c_str(),
           (int)e.GetCode());
   requestFailed.emit(why);
}


Prefs::ExitAction
Prefs::GetExitAction()
{
   std::string text = Checked(__LINE__, [this] { return std::string(ctx_[kExitAction]); });
   if (text == kSuspend) {
      return EXIT_ACTION_SUSPEND;
   }
   if (text == kPowerOff) {
      return EXIT_ACTION_POWEROFF;
   }
   /* Free text in the user's file: what it is not is the default. */
   Log("pevrel::Prefs: exit action \"%s\" is not one it knows; suspending\n", text.c_str());
   return EXIT_ACTION_SUSPEND;
}


void
Prefs::SetExitAction(ExitAction action)
{
   const char *text;
   switch (action) {
   case EXIT_ACTION_SUSPEND:
      text = kSuspend;
      break;
   case EXIT_ACTION_POWEROFF:
      text = kPowerOff;
      break;
   default:
      Panic("NOT_IMPLEMENTED %s:%d\n", kSource, __LINE__);
   }
   SetValue(kExitAction, text, __LINE__,
            sigc::bind(sigc::mem_fun(*this, &Prefs::SetExitAction), action));
}


bool
Prefs::GetConfirmOnExit()
{
   return Checked(__LINE__, [this] { return bool(ctx_[kConfirmOnExit]); });
}


void
Prefs::SetConfirmOnExit(bool confirm)
{
   SetValue(kConfirmOnExit, Value(confirm).Text(), __LINE__,
            sigc::bind(sigc::mem_fun(*this, &Prefs::SetConfirmOnExit), confirm));
}


bool
Prefs::GetDeviceBarToplevel()
{
   return Checked(__LINE__, [this] { return bool(ctx_[kDeviceBarToplevel]); });
}


void
Prefs::SetDeviceBarToplevel(bool toplevel)
{
   SetValue(kDeviceBarToplevel, Value(toplevel).Text(), __LINE__,
            sigc::bind(sigc::mem_fun(*this, &Prefs::SetDeviceBarToplevel), toplevel));
}


bool
Prefs::GetShowStatusBar()
{
   return Checked(__LINE__, [this] { return bool(ctx_[kShowStatusBar]); });
}


void
Prefs::SetShowStatusBar(bool show)
{
   SetValue(kShowStatusBar, Value(show).Text(), __LINE__,
            sigc::bind(sigc::mem_fun(*this, &Prefs::SetShowStatusBar), show));
}


bool
Prefs::GetFSBarSticky()
{
   return Checked(__LINE__, [this] { return !bool(ctx_[kAutohideFSBar]); });
}


void
Prefs::SetFSBarSticky(bool sticky)
{
   SetValue(kAutohideFSBar, Value(!sticky).Text(), __LINE__,
            sigc::bind(sigc::mem_fun(*this, &Prefs::SetFSBarSticky), sticky));
}


bool
Prefs::GetWebUpdateOnStartup()
{
   return Checked(__LINE__, [this] { return bool(ctx_[kWebUpdateOnStartup]); });
}


void
Prefs::SetWebUpdateOnStartup(bool check)
{
   SetValue(kWebUpdateOnStartup, Value(check).Text(), __LINE__,
            sigc::bind(sigc::mem_fun(*this, &Prefs::SetWebUpdateOnStartup), check));
}


Prefs::VMPos
Prefs::GetVMPos(const std::string &vmPath)
{
   return Checked(__LINE__, [&] {
      VMPos pos;
      for (vmdb::ChildIterator it(ctx_, kVMPosList); it.IsValid(); it.Next()) {
         std::string e = it.GetPath();
         if (std::string(ctx_[e + "vmPath/"]) == vmPath) {
            pos.geometry = std::string(ctx_[e + "geometry/"]);
            pos.fullscreen = ctx_[e + "fullscreen/"];
            break;
         }
      }
      return pos;
   });
}


/*
 * The file's writer numbers the entries of the request's list from 0, so
 * the list is read from the state and written into the request whole:
 * every element with its new index, in the state's order, and maxVMPos
 * as stored. The file then keeps the most-recently-used order whatever
 * a new request element holds of the state.
 */
void
Prefs::SetVMPos(const std::string &vmPath, const VMPos &pos)
{
   Checked(__LINE__, [&] {
      std::vector<PosEntry> list = ReadPositions(ctx_);
      int stored = ctx_[kMaxVMPos];
      int max = stored < 1 ? 1 : stored > kMaxPositions ? kMaxPositions : stored;
      /* An index no reader keeps would overflow the shifts below. */
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const PosEntry &e) {
                                   return e.index < 0 || e.index >= kMaxPositions;
                                }),
                 list.end());

      int target = -1, targetIndex = 0, oldest = -1, maxIndex = -1;
      for (size_t i = 0; i < list.size(); i++) {
         if (list[i].vmPath == vmPath) {
            target = (int)i;   /* the last one with the path */
            targetIndex = list[i].index;
         } else if (list[i].index > maxIndex) {
            maxIndex = list[i].index;
            oldest = (int)i;
         }
      }
      if (target < 0) {
         int count = maxIndex + 1;
         if (count >= max) {
            target = oldest;
            targetIndex = maxIndex;
         } else {
            list.push_back(PosEntry{"", -1, "", "", false});
            target = (int)list.size() - 1;
            targetIndex = count;
         }
      }
      for (PosEntry &e : list) {
         if (e.index < targetIndex) {
            e.index++;
         }
      }
      PosEntry &t = list[target];
      t.index = 0;
      t.vmPath = vmPath;
      t.fullscreen = pos.fullscreen;
      t.geometry = pos.geometry;

      SubmitRequest(ctx_->GetCurrentPath() + "req/#/",
                    [&](vmdbLayout::rpc::Req &req) {
                       req->error.connect(
                          sigc::mem_fun(*this, &Prefs::OnRequestError));
                       req[kMaxVMPos] = Value(stored);
                       for (PosEntry &e : list) {
                          if (e.element.empty()) {
                             e.element = req[kVMPosList].NewArrayIndex();
                          }
                          req[e.element + "index/"] = Value(e.index);
                          req[e.element + "vmPath/"] = Value(e.vmPath);
                          req[e.element + "fullscreen/"] = Value(e.fullscreen);
                          req[e.element + "geometry/"] = Value(e.geometry);
                       }
                    },
                    sigc::bind(sigc::mem_fun(*this, &Prefs::SetVMPos), vmPath, pos));
   });
}

} // namespace pevrel
