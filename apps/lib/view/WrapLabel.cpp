/* WrapLabel.cpp --
 *    A wrapping label measures itself at a width it guesses; the wrap
 *    label wraps at the width of its last allocation instead, asks for
 *    no width of its own, so it can shrink again, and for the height the
 *    text needs at that width.
 */
#include "view/WrapLabel.h"

#include <algorithm>

#include <pangomm/layout.h>

namespace view {

WrapLabel::WrapLabel(const Glib::ustring &text, bool markup)
   : Glib::ObjectBase(typeid(WrapLabel)),
     Gtk::Label()
{
   set_line_wrap(true);
   if (markup) {
      set_markup(text);
   } else {
      set_text(text);
   }
}


void
WrapLabel::on_size_request(Gtk::Requisition *requisition)
{
   /* Builds the layout afresh at the label's own guess. */
   Gtk::Label::on_size_request(requisition);
   if (width_ <= 0) {
      return;
   }
   int xpad = 0;
   int ypad = 0;
   get_padding(xpad, ypad);
   Glib::RefPtr<Pango::Layout> layout = get_layout();
   layout->set_width(std::max(1, width_ - 2 * xpad) * PANGO_SCALE);
   int width = 0;
   int height = 0;
   layout->get_pixel_size(width, height);
   requisition->width = 2 * xpad + 1;
   requisition->height = 2 * ypad + height;
}


void
WrapLabel::on_size_allocate(Gtk::Allocation &allocation)
{
   Gtk::Label::on_size_allocate(allocation);
   if (allocation.get_width() != width_) {
      width_ = allocation.get_width();
      int xpad = 0;
      int ypad = 0;
      get_padding(xpad, ypad);
      get_layout()->set_width(std::max(1, width_ - 2 * xpad) * PANGO_SCALE);
      queue_resize();
   }
}

} // namespace view
