/* drawer.h --
 *    pevrel::Drawer: the window's auto-hiding drawer (a ViewAutoDrawer)
 *    held as a Gtk::Box, so the window can own, pack and show it.
 */
#ifndef PEVREL_DRAWER_H
#define PEVREL_DRAWER_H

#include <gtkmm/box.h>

namespace pevrel {

class Drawer : public Gtk::Box {
public:
   Drawer();
   ~Drawer() override;

   void SetOver(Gtk::Widget &over);
   void SetUnder(Gtk::Widget &under);
   void SetActive(bool active);
   void SetPinned(bool pinned);
   void SetSlideDelay(unsigned delayMs);
   void SetOverlap(int pixels);
   void SetNoOverlap(int pixels);
};

} // namespace pevrel

#endif
