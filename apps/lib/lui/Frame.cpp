/* Frame.cpp --
 *    A titled section.
 */
#include "lui/Frame.h"

#include <glibmm/markup.h>

namespace lui {

Frame::Frame(const std::string &title)
   : Gtk::VBox(false, 6),
     indent_(0.0, 0.0, 1.0, 1.0)
{
   title_.set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>");
   title_.set_alignment(0.0, 0.5);
   indent_.set_padding(0, 0, 12, 0);
   pack_start(title_, false, false, 0);
   pack_start(indent_, true, true, 0);
   title_.show();
   indent_.show();
}


void
Frame::SetChild(Gtk::Widget &child)
{
   if (indent_.get_child() != NULL) {
      indent_.remove();
   }
   indent_.add(child);
}

} // namespace lui
