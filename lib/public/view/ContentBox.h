/* ContentBox.h --
 *    A box that holds one piece of content (the status bar's job frame)
 *    and asks for that content's size.
 */
#ifndef VIEW_CONTENT_BOX_H
#define VIEW_CONTENT_BOX_H

#include <gtkmm/box.h>

namespace view {

class ContentBox : public Gtk::HBox {
public:
   ContentBox() : Gtk::HBox(false, 0) {}
};

} // namespace view

#endif
