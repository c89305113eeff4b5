/* drawer.cpp --
 *    The drawer widget of the view library wrapped for the window.
 */
#include "pevrel/drawer.h"

#include "view/autoDrawer.h"

namespace pevrel {

namespace {

ViewAutoDrawer *
Self(Drawer *d)
{
   return VIEW_AUTO_DRAWER(d->gobj());
}

} // namespace


Drawer::Drawer()
   : Gtk::Box(GTK_BOX(ViewAutoDrawer_New()))
{
}


Drawer::~Drawer()
{
}


void
Drawer::SetOver(Gtk::Widget &over)
{
   ViewAutoDrawer_SetOver(Self(this), over.gobj());
}


void
Drawer::SetUnder(Gtk::Widget &under)
{
   ViewAutoDrawer_SetUnder(Self(this), under.gobj());
}


void
Drawer::SetActive(bool active)
{
   ViewAutoDrawer_SetActive(Self(this), active);
}


void
Drawer::SetPinned(bool pinned)
{
   ViewAutoDrawer_SetPinned(Self(this), pinned);
}


void
Drawer::SetSlideDelay(unsigned delayMs)
{
   ViewAutoDrawer_SetSlideDelay(Self(this), delayMs);
}


void
Drawer::SetOverlap(int pixels)
{
   ViewAutoDrawer_SetOverlap(Self(this), pixels);
}


void
Drawer::SetNoOverlap(int pixels)
{
   ViewAutoDrawer_SetNoOverlap(Self(this), pixels);
}

} // namespace pevrel
