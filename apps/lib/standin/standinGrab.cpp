/* standinGrab.cpp --
 *    The grab of the stand-ins' guest screen, as a VM's console has it:
 *    while mks/grabState/val says grabbed, the picture window holds the
 *    keyboard, so keys reach the "guest" and not the program (the
 *    pointer stays free for the program's full-screen controls). The
 *    user's hot key (its modifiers pressed and let go with
 *    nothing else between) lets go and records "ungrabbedHard"; a key of
 *    the hooked-key list ("<scan code>,<modifiers>" entries split by ";",
 *    modifiers 0 for none held, any other for the hot key's) pressed with
 *    its modifiers is published in mks/uiHookedKeys/pressed instead of
 *    reaching the guest.
 */
#include "standinPicture.h"

#include <stdlib.h>

#include "dictionary.h"
#include "log.h"
#include "standin.h"

/* Last: Xlib's Bool is a macro. */
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace standin {

namespace {

/* "true" holds the modifier, "false" keeps it up, anything else leaves
 * it out, as the program reads the same keys. */
int
HotKeyState(Dictionary *dict, const char *name, const char *byDefault)
{
   const char *value = byDefault;
   if (dict != nullptr && !Dictionary_NotSet(dict, name)) {
      char *const *text = static_cast<char *const *>(
         Dictionary_Get(dict, &byDefault, DICT_STRING, name));
      if (text != nullptr && *text != nullptr) {
         value = *text;
      }
   }
   std::string v = value;
   return v == "true" ? 1 : v == "false" ? 0 : -1;
}

bool
Matches(int wanted, bool held)
{
   return wanted < 0 || (wanted == 1) == held;
}

} // namespace


Picture::HotKey
Picture::ReadHotKey(const std::string &prefsPath)
{
   Dictionary *dict = Dictionary_Create();
   bool loaded = Dictionary_Load(dict, prefsPath.c_str(), DICT_LEVEL_TAG_DEFAULT);
   HotKey key;
   key.ctrl = HotKeyState(loaded ? dict : nullptr, "pref.hotkey.control", "true");
   key.alt = HotKeyState(loaded ? dict : nullptr, "pref.hotkey.alt", "true");
   key.shift = HotKeyState(loaded ? dict : nullptr, "pref.hotkey.shift", "false");
   Dictionary_Free(dict);
   /* A hot key that holds nothing would release at any modifier. */
   if (key.ctrl != 1 && key.alt != 1 && key.shift != 1) {
      key = HotKey();
   }
   return key;
}


std::string
Picture::HookedEntry(const std::string &list, unsigned scan)
{
   size_t start = 0;
   while (start <= list.size()) {
      size_t end = list.find(';', start);
      std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
      char *rest = nullptr;
      unsigned long code = strtoul(entry.c_str(), &rest, 0);
      if (rest != entry.c_str() && *rest == ',' && code == scan) {
         return entry;
      }
      if (end == std::string::npos) {
         break;
      }
      start = end + 1;
   }
   return "";
}


void
Picture::OnGrab(Db *db, const VmdbUpdate *)
{
   if (db->picture != nullptr) {
      db->picture->Schedule();
   }
}


void
Picture::UpdateGrab()
{
   std::string state = db_->Get("mks/grabState/val");
   bool wanted = state == "grabbed" || state == "grabbedMotion";
   if (!wanted || dpy_ == nullptr || window_ == 0) {
      if (grabbed_) {
         Ungrab("on request");
      }
      return;
   }
   if (grabbed_) {
      return;
   }
   const char *home = getenv("HOME");
   hotKey_ = ReadHotKey(std::string(home != nullptr ? home : "") + "/.halvex/preferences");
   ctrl_ = alt_ = shift_ = armed_ = false;
   /* The keyboard only: the pointer stays free for the program's own
    * full-screen controls (its bar slides in under the pointer, and its
    * Restore and Close are clicked), which a pointer grab would take. */
   int k = XGrabKeyboard(dpy_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
   if (k != GrabSuccess) {
      XFlush(dpy_);
      /* What the program shows is what holds. */
      Log("standin: grab refused (%d)\n", k);
      db_->Set("mks/grabState/val", "ungrabbedHard");
      return;
   }
   grabbed_ = true;
   XFlush(dpy_);
   Log("standin: grabbed\n");
}


void
Picture::Ungrab(const char *why)
{
   if (dpy_ != nullptr) {
      XUngrabKeyboard(dpy_, CurrentTime);
      XFlush(dpy_);
   }
   grabbed_ = false;
   armed_ = false;
   Log("standin: ungrabbed %s\n", why);
}


void
Picture::OnKey(bool press, unsigned keycode, unsigned long keysym)
{
   const char *name = XKeysymToString(keysym);
   Log("standin: key %s %s\n", press ? "press" : "release", name != nullptr ? name : "?");
   bool *modifier = nullptr;
   switch (keysym) {
   case XK_Control_L:
   case XK_Control_R:
      modifier = &ctrl_;
      break;
   case XK_Alt_L:
   case XK_Alt_R:
   case XK_Meta_L:
   case XK_Meta_R:
      modifier = &alt_;
      break;
   case XK_Shift_L:
   case XK_Shift_R:
      modifier = &shift_;
      break;
   default:
      break;
   }
   bool hot = Matches(hotKey_.ctrl, ctrl_) && Matches(hotKey_.alt, alt_) &&
              Matches(hotKey_.shift, shift_);
   if (modifier != nullptr) {
      if (!press && armed_) {
         Ungrab("by the hot key");
         Log("standin: released by the hot key\n");
         db_->Set("mks/grabState/val", "ungrabbedHard");
         *modifier = false;
         return;
      }
      *modifier = press;
      armed_ = press && Matches(hotKey_.ctrl, ctrl_) && Matches(hotKey_.alt, alt_) &&
               Matches(hotKey_.shift, shift_);
      return;
   }
   armed_ = false;
   if (!press) {
      return;
   }
   std::string entry = HookedEntry(db_->Get("mks/uiHookedKeys/keylist"), ScanCode(keycode));
   /* Its modifiers: 0 none held, any other the hot key's. */
   size_t comma = entry.find(',');
   bool none = comma != std::string::npos && strtoul(entry.c_str() + comma + 1, nullptr, 0) == 0;
   if (entry.empty() || !(none ? !ctrl_ && !alt_ && !shift_ : hot)) {
      return;
   }
   Log("standin: hooked key %s\n", entry.c_str());
   /* Cleared first, so that the same key twice is a change each time. */
   db_->Set("mks/uiHookedKeys/pressed", "");
   db_->Set("mks/uiHookedKeys/pressed", entry);
}

} // namespace standin
