/* standinGrab.cpp --
 *    The grab of the stand-ins' guest screen, as a VM's console has it:
 *    while mks/grabState/val says grabbed, the picture window holds the
 *    keyboard and the pointer, so keys and clicks reach the "guest" and
 *    not the program. In a window the pointer is kept on the picture (the
 *    program's menus and toolbar lie beside it); in full screen it is let
 *    go wherever it leaves the picture or a window of the program lies
 *    over it (the bar, and the one-pixel strip it slides in from), so
 *    that the bar slides in and its buttons are clicked, and taken again
 *    when it comes back onto the picture. The user's hot key (its
 *    modifiers pressed and let go with nothing else between) lets go of
 *    both and records "ungrabbedHard". While mks/releaseEvent is 1 (a
 *    dialog of the program is up) neither is held. A key of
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
   /* The program keeps the input released while its dialogs are up:
    * they take the keys and clicks, and the grab comes back after. */
   bool released = db_->Get("mks/releaseEvent") == "1";
   if (!wanted || released || dpy_ == nullptr || window_ == 0) {
      if (grabbed_) {
         Ungrab(wanted && released ? "while the program keeps the input released" : "on request");
      }
      return;
   }
   if (grabbed_) {
      return;
   }
   const char *home = getenv("HOME");
   hotKey_ = ReadHotKey(std::string(home != nullptr ? home : "") + "/.halvex/preferences");
   ctrl_ = alt_ = shift_ = armed_ = false;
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
   Window root, child;
   int rootX = 0, rootY = 0, x = -1, y = -1;
   unsigned mask;
   bool onPicture = XQueryPointer(dpy_, window_, &root, &child, &rootX, &rootY, &x, &y, &mask) &&
                    x >= 0 && y >= 0 && x < width_ && y < height_ && !Covered(rootX, rootY);
   /* In full screen off the picture it waits for the pointer to come;
    * in a window the confinement brings it there. */
   if (onPicture || !FullScreen()) {
      TakePointer();
   }
}


/* In a window, kept on the picture: the program's menus and toolbar
 * lie beside it. In full screen free, so that it reaches the bar's
 * strip at the screen's edge however small the picture is, and let go
 * wherever it leaves the picture. Synchronous, so that each click is
 * looked at before it goes anywhere: one over a window of the program
 * is given back to that window. */
void
Picture::TakePointer()
{
   const unsigned events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
   confined_ = !FullScreen();
   int p = XGrabPointer(dpy_, window_, False, events, GrabModeSync, GrabModeAsync,
                        confined_ ? window_ : None, None, CurrentTime);
   if (p != GrabSuccess) {
      XFlush(dpy_);
      /* A menu of the program holds it: taken at the next entry. */
      Log("standin: pointer refused (%d)\n", p);
      return;
   }
   XAllowEvents(dpy_, SyncPointer, CurrentTime);
   XFlush(dpy_);
   pointerHeld_ = true;
   Log("standin: pointer held %s\n", confined_ ? "in the picture" : "in full screen");
}


void
Picture::LetPointerGo(const char *why)
{
   XUngrabPointer(dpy_, CurrentTime);
   XFlush(dpy_);
   pointerHeld_ = false;
   Log("standin: pointer let go %s\n", why);
}


/* Whether a window other than the picture is the topmost one at that
 * spot of the screen (a window of the program over the picture). */
bool
Picture::Covered(int rootX, int rootY)
{
   Window at = DefaultRootWindow(dpy_);
   Window child = None;
   int x, y;
   /* Down the stack of mapped windows that hold the spot. */
   for (int depth = 0; depth < 64; depth++) {
      if (!XTranslateCoordinates(dpy_, DefaultRootWindow(dpy_), at, rootX, rootY, &x, &y,
                                 &child) ||
          child == None) {
         break;
      }
      at = child;
   }
   return at != window_;
}


/* Whether the window the picture is shown in covers the screen. */
bool
Picture::FullScreen()
{
   Window w = window_;
   Window root = None, parent = None, *children = nullptr;
   unsigned n = 0;
   for (int depth = 0; depth < 64; depth++) {
      if (!XQueryTree(dpy_, w, &root, &parent, &children, &n)) {
         return false;
      }
      if (children != nullptr) {
         XFree(children);
         children = nullptr;
      }
      if (parent == root || parent == None) {
         break;
      }
      w = parent;
   }
   /* Its going in and out of full screen changes the confinement:
    * watched before its size is read, so that a change right after the
    * look is not missed. */
   if (w != window_) {
      XSelectInput(dpy_, w, StructureNotifyMask);
   }
   top_ = w;
   XWindowAttributes a;
   if (!XGetWindowAttributes(dpy_, w, &a)) {
      return false;
   }
   return a.x <= 0 && a.y <= 0 && a.x + a.width >= WidthOfScreen(a.screen) &&
          a.y + a.height >= HeightOfScreen(a.screen);
}


void
Picture::OnPointer(const XEvent &e)
{
   if (!grabbed_) {
      return;
   }
   const char *over = "to the program's window over the picture";
   switch (e.type) {
   case ButtonPress:
   case ButtonRelease:
      if (!pointerHeld_) {
         break;
      }
      if (Covered(e.xbutton.x_root, e.xbutton.y_root)) {
         /* The click goes to that window as if never grabbed. */
         XAllowEvents(dpy_, ReplayPointer, CurrentTime);
         LetPointerGo(over);
         break;
      }
      Log("standin: button %s %u at %d,%d\n", e.type == ButtonPress ? "press" : "release",
          e.xbutton.button, e.xbutton.x, e.xbutton.y);
      XAllowEvents(dpy_, SyncPointer, CurrentTime);
      XFlush(dpy_);
      break;
   case MotionNotify:
      if (pointerHeld_ && Covered(e.xmotion.x_root, e.xmotion.y_root)) {
         /* A click right behind the motion is ours already and holds
          * the pointer frozen: it goes to that window too. */
         XEvent click;
         XSync(dpy_, False);
         if (XCheckMaskEvent(dpy_, ButtonPressMask | ButtonReleaseMask, &click)) {
            XAllowEvents(dpy_, ReplayPointer, CurrentTime);
         }
         LetPointerGo(over);
      }
      break;
   case ConfigureNotify:
      if (pointerHeld_ && e.xconfigure.window == top_ && confined_ == FullScreen()) {
         TakePointer();
      }
      break;
   case EnterNotify:
      if (!pointerHeld_ && e.xcrossing.window == window_ &&
          !Covered(e.xcrossing.x_root, e.xcrossing.y_root)) {
         TakePointer();
      }
      break;
   default:
      break;
   }
}

void
Picture::Ungrab(const char *why)
{
   if (dpy_ != nullptr) {
      XUngrabKeyboard(dpy_, CurrentTime);
      XUngrabPointer(dpy_, CurrentTime);
      XFlush(dpy_);
   }
   grabbed_ = false;
   pointerHeld_ = false;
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
