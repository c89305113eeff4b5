/* ToolTip.cpp --
 *    The balloon is a popup window drawn as the toolkit draws tooltips,
 *    kept below its widget whenever either, or a container of the widget,
 *    is laid out.
 */
#include "view/ToolTip.h"

#include <algorithm>

namespace view {

namespace {

/* Between the widget's bottom edge and the balloon. */
const int kGap = 4;

} // namespace


ToolTip::ToolTip(Gtk::Widget &target, const Glib::ustring &text)
   : Gtk::Window(Gtk::WINDOW_POPUP),
     target_(GTK_WIDGET(target.gobj())),
     label_(text)
{
   set_name("gtk-tooltip");
   set_app_paintable(true);
   set_resizable(false);
   set_border_width(6);
   label_.set_line_wrap(true);
   label_.show();
   add(label_);
   placed_.push_back(target.signal_size_allocate().connect(
      sigc::hide(sigc::mem_fun(*this, &ToolTip::Place))));
   /* A container may move the widget's window alone, as a drawer does
    * when it slides: the widget keeps its allocation then. */
   for (Gtk::Widget *w = target.get_parent(); w != NULL; w = w->get_parent()) {
      placed_.push_back(w->signal_size_allocate().connect(
         sigc::hide(sigc::mem_fun(*this, &ToolTip::Place))));
   }
   /* The tooltip goes with the widget it points at, however that one is
    * destroyed. */
   targetGone_ = g_signal_connect_swapped(target.gobj(), "destroy", G_CALLBACK(OnTargetGone),
                                          this);
}


ToolTip::~ToolTip()
{
   for (sigc::connection &c : placed_) {
      c.disconnect();
   }
   if (target_ != NULL) {
      g_signal_handler_disconnect(target_, targetGone_);
   }
   destroyed.emit();
}


void
ToolTip::OnTargetGone(ToolTip *self)
{
   g_signal_handler_disconnect(self->target_, self->targetGone_);
   self->target_ = NULL;
   delete self;
}


void
ToolTip::Place()
{
   if (target_ == NULL || !gtk_widget_get_realized(target_)) {
      return;
   }
   int ox = 0;
   int oy = 0;
   gdk_window_get_origin(gtk_widget_get_window(target_), &ox, &oy);
   GtkAllocation t;
   gtk_widget_get_allocation(target_, &t);
   if (!gtk_widget_get_has_window(target_)) {
      ox += t.x;
      oy += t.y;
   }
   Gtk::Requisition me = size_request();
   int x = ox + t.width / 2 - me.width / 2;
   int y = oy + t.height + kGap;
   int screenWidth = gdk_screen_get_width(gtk_widget_get_screen(target_));
   x = std::max(0, std::min(x, screenWidth - me.width));
   move(x, y);
}


void
ToolTip::on_size_allocate(Gtk::Allocation &allocation)
{
   Gtk::Window::on_size_allocate(allocation);
   Place();
}


bool
ToolTip::on_expose_event(GdkEventExpose *event)
{
   Gtk::Allocation a = get_allocation();
   gtk_paint_flat_box(get_style()->gobj(), get_window()->gobj(), GTK_STATE_NORMAL,
                      GTK_SHADOW_OUT, &event->area, GTK_WIDGET(gobj()), "tooltip", 0, 0,
                      a.get_width(), a.get_height());
   return Gtk::Window::on_expose_event(event);
}

} // namespace view
