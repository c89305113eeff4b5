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

private:
   static void OnView(Db *db, const VmdbUpdate *change);
   static gboolean OnIdle(gpointer data);
   static gboolean OnX(gint fd, GIOCondition cond, gpointer data);
   static gboolean OnQueued(gpointer data);
   void Drain();
   void Update();
   bool Open(const std::string &display);
   void Close();
   void Draw();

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
};

} // namespace standin

#endif
