/* ScrolledMks.h --
 *    lui::ScrolledMks: the guest-screen widget (VmMks) in a scrolled
 *    window whose shadow is the focus frame around the guest's screen.
 *    The window packs it; in fit-window mode it asks for the whole guest
 *    screen plus its padding, so the window can be sized to the guest.
 */
#ifndef LUI_SCROLLED_MKS_H
#define LUI_SCROLLED_MKS_H

#include <string>
#include <vector>

#include <gtkmm/scrolledwindow.h>
#include <sigc++/sigc++.h>

#include "gtkmks/vmMks.h"

namespace lui {

class ScrolledMks : public Gtk::ScrolledWindow {
public:
   /* The widget on the console node mksPath (absolute, ending in "/")
    * through a clone of ctx. */
   ScrolledMks(VmdbCtx *ctx, const std::string &mksPath);
   ~ScrolledMks() override;

   /* On: the requisition is the guest screen's size plus the padding
    * (border and frame); off: a scrolled window's. Queues a resize. */
   void SetFitWindow(bool fit);
   bool GetFitWindow() const { return fitWindow_; }
   /* Shows or hides the frame; it also shows while a scroll bar does. */
   void SetFramed(bool framed);
   bool GetFramed() const { return framed_; }

   /* The size offered to the guest: the room inside the border and the
    * frame, scroll bars or not. */
   void GetViewSize(int &width, int &height);
   VmMks *GetMks() const { return mks_; }

   /* The guest-screen widget's "vm_fit_guest_changed". */
   sigc::signal<void> fitGuestChanged;

protected:
   void on_size_request(Gtk::Requisition *requisition) override;
   void on_size_allocate(Gtk::Allocation &allocation) override;

private:
   ScrolledMks(const ScrolledMks &) = delete;
   ScrolledMks &operator=(const ScrolledMks &) = delete;

   static void OnFitGuestChanged(VmMks *mks, gpointer self);
   void UpdateFrame();
   void GetPadding(bool framed, int &padX, int &padY);

   VmMks *mks_;
   bool fitWindow_;
   bool framed_;
   std::vector<sigc::connection> barCnx_;
};

} // namespace lui

#endif
