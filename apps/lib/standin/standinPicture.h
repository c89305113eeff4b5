/* standinPicture.h --
 *    The stand-ins' guest screen: with no guest to show, the console
 *    draws a generated test picture of the VM and its state into the
 *    window the guest-screen widget publishes under mks/view.
 */
#ifndef STANDIN_PICTURE_H
#define STANDIN_PICTURE_H

#include <string>

#include <glib.h>

#include "standin.h"

struct _XDisplay;
union _XEvent;

namespace standin {

/* The picture's fixed colours (0xRRGGBB); its layout is in the VM
 * process stand-in's README. */
extern const unsigned kPictureStripes[8];
extern const unsigned kPictureRunning;
extern const unsigned kPictureSuspended;
extern const unsigned kPictureResets[4];
extern const unsigned kPictureText;

class Picture {
public:
   ~Picture();
   /* Registers the watches of mks/view and hooks itself to db. */
   int Start(Db *db);
   /* Looks again at mks/present, mks/view and the screen size soon. */
   void Schedule();
   /* Steps the reset block to its next colour and redraws. */
   void Reset();
   /* Draws the suspended band now, before the suspend is answered. */
   void Suspend();

   /* The user's hot key, from the preference file of HOME as the
    * program keeps it: each modifier held (1), not held (0) or left
    * out (-1). Ctrl+Alt when the file says nothing. */
   struct HotKey {
      int ctrl = 1;
      int alt = 1;
      int shift = 0;
   };
   static HotKey ReadHotKey(const std::string &prefsPath);
   /* The PC scan code of an X key code (the kit's and evdev's servers
    * number keys eight above it). */
   static unsigned ScanCode(unsigned keycode) { return keycode >= 8 ? keycode - 8 : 0; }
   /* The entry of the hooked-key list ("0x1c,0xffff;...": scan code,
    * modifiers) that names scan, "" for none. */
   static std::string HookedEntry(const std::string &list, unsigned scan);

private:
   static void OnView(Db *db, const VmdbUpdate *change);
   static gboolean OnIdle(gpointer data);
   static gboolean OnX(gint fd, GIOCondition cond, gpointer data);
   static gboolean OnQueued(gpointer data);
   void Drain();
   void DrainLater();
   void Update();
   void Show();
   bool Open(const std::string &display);
   void Close();
   void Draw();
   /* The grab (standinGrab.cpp): the keyboard and the pointer are the
    * picture window's while the grab state says grabbed; the hot key
    * releases them, a hooked key with its modifiers is published. */
   static void OnGrab(Db *db, const VmdbUpdate *change);
   void UpdateGrab();
   void Ungrab(const char *why);
   void OnKey(bool press, unsigned keycode, unsigned long keysym);
   /* The pointer: kept on the picture in a window; in full screen let
    * go wherever it leaves the picture or a window of the program lies
    * over it (the bar and the strip it slides in from), and taken again
    * as it comes back. */
   void TakePointer();
   void LetPointerGo(const char *why);
   bool Covered(int rootX, int rootY);
   bool FullScreen();
   void OnPointer(const ::_XEvent &e);

   Db *db_ = nullptr;
   guint idle_ = 0;
   guint xWatch_ = 0;
   guint queued_ = 0;
   ::_XDisplay *dpy_ = nullptr;
   std::string display_;
   unsigned long parent_ = 0;   /* view/val drawn into */
   unsigned long window_ = 0;   /* our child */
   unsigned long colormap_ = 0;
   int width_ = 0, height_ = 0;
   unsigned resets_ = 0;
   bool suspended_ = false;
   std::string failed_;         /* the display that refused us */
   bool grabbed_ = false;
   HotKey hotKey_;
   bool ctrl_ = false, alt_ = false, shift_ = false;   /* held */
   bool armed_ = false;         /* the hot key is held, nothing else since */
   bool pointerHeld_ = false;   /* while grabbed: the pointer is ours */
   bool confined_ = false;      /* kept on the picture */
   unsigned long top_ = 0;      /* the picture's top-level window */
};

} // namespace standin

#endif
