/* ScrolledMks.cpp --
 *    The guest-screen widget in its scrolled window and focus frame.
 */
#include "lui/ScrolledMks.h"

#include <gtkmm/scrollbar.h>

#include "panic.h"

namespace lui {

ScrolledMks::ScrolledMks(VmdbCtx *ctx, const std::string &mksPath)
   : mks_(NULL),
     fitWindow_(false),
     framed_(true)
{
   GtkWidget *mks = VmMks_New(ctx, mksPath.c_str());
   if (mks == NULL) {
      /* Only a context that cannot be cloned or a console node that is
       * not declared get here. */
      Panic("NOT_REACHED %s:%d\n", "apps/lib/lui/ScrolledMks", __LINE__);
   }
   mks_ = VM_MKS(mks);
   set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   gtk_container_add(GTK_CONTAINER(gobj()), mks);
   gtk_widget_show(mks);
   g_signal_connect(mks, "vm_fit_guest_changed", G_CALLBACK(&ScrolledMks::OnFitGuestChanged),
                    this);
   for (Gtk::Widget *bar : {static_cast<Gtk::Widget *>(get_hscrollbar()),
                            static_cast<Gtk::Widget *>(get_vscrollbar())}) {
      sigc::slot<void> update = sigc::mem_fun(*this, &ScrolledMks::UpdateFrame);
      barCnx_.push_back(bar->signal_show().connect(update));
      barCnx_.push_back(bar->signal_hide().connect(update));
   }
   UpdateFrame();
}


ScrolledMks::~ScrolledMks()
{
   /* The bars are hidden while the window is torn down. */
   for (sigc::connection &c : barCnx_) {
      c.disconnect();
   }
   g_signal_handlers_disconnect_by_func(mks_, (gpointer)&ScrolledMks::OnFitGuestChanged, this);
}


void
ScrolledMks::OnFitGuestChanged(VmMks *, gpointer self)
{
   static_cast<ScrolledMks *>(self)->fitGuestChanged.emit();
}


void
ScrolledMks::SetFitWindow(bool fit)
{
   fitWindow_ = fit;
   queue_resize();
}


void
ScrolledMks::SetFramed(bool framed)
{
   framed_ = framed;
   UpdateFrame();
}


void
ScrolledMks::UpdateFrame()
{
   bool bars = get_hscrollbar()->is_visible() || get_vscrollbar()->is_visible();
   Gtk::ShadowType shadow = framed_ || bars ? Gtk::SHADOW_IN : Gtk::SHADOW_NONE;
   if (get_shadow_type() != shadow) {
      set_shadow_type(shadow);
   }
}


/* The border, and the frame when one is shown. */
void
ScrolledMks::GetPadding(bool framed, int &padX, int &padY)
{
   padX = 2 * get_border_width();
   padY = padX;
   if (framed) {
      padX += 2 * get_style()->get_xthickness();
      padY += 2 * get_style()->get_ythickness();
   }
}


/* The room inside the border and the frame, with or without scroll
 * bars: what a guest of that size would show in without them. */
void
ScrolledMks::GetViewSize(int &width, int &height)
{
   Gtk::Allocation a = get_allocation();
   int padX, padY;
   GetPadding(get_shadow_type() != Gtk::SHADOW_NONE, padX, padY);
   width = a.get_width() - padX;
   height = a.get_height() - padY;
}


void
ScrolledMks::on_size_request(Gtk::Requisition *requisition)
{
   Gtk::ScrolledWindow::on_size_request(requisition);
   if (!fitWindow_) {
      return;
   }
   GtkRequisition guest;
   gtk_widget_size_request(GTK_WIDGET(mks_), &guest);
   int padX, padY;
   GetPadding(get_shadow_type() != Gtk::SHADOW_NONE, padX, padY);
   requisition->width = guest.width + padX;
   requisition->height = guest.height + padY;
}


/* Automatic scroll bars keep themselves: once shown, they take the room
 * that would have let the guest fit, so a window grown to the guest's
 * size would still show both. They start out hidden whenever the whole
 * guest screen fits without them and without the frame they bring. */
void
ScrolledMks::on_size_allocate(Gtk::Allocation &allocation)
{
   GtkRequisition guest;
   gtk_widget_get_child_requisition(GTK_WIDGET(mks_), &guest);
   int padX, padY;
   GetPadding(framed_, padX, padY);
   if (allocation.get_width() - padX >= guest.width &&
       allocation.get_height() - padY >= guest.height) {
      GtkScrolledWindow *self = gobj();
      self->hscrollbar_visible = FALSE;
      self->vscrollbar_visible = FALSE;
      if (!framed_ && get_shadow_type() != Gtk::SHADOW_NONE) {
         set_shadow_type(Gtk::SHADOW_NONE);
      }
   }
   Gtk::ScrolledWindow::on_size_allocate(allocation);
}

} // namespace lui
