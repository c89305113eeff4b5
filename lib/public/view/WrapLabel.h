/* WrapLabel.h --
 *    A label that wraps its text at the width it is given and asks for
 *    the height that text then needs, whatever width it had before. It
 *    asks for no width of its own: pack it where it is given one.
 */
#ifndef VIEW_WRAP_LABEL_H
#define VIEW_WRAP_LABEL_H

#include <gtkmm/label.h>

namespace view {

class WrapLabel : public Gtk::Label {
public:
   explicit WrapLabel(const Glib::ustring &text = Glib::ustring(), bool markup = false);

protected:
   void on_size_request(Gtk::Requisition *requisition) override;
   void on_size_allocate(Gtk::Allocation &allocation) override;

private:
   /* The width wrapped at, 0 before the first allocation. */
   int width_ = 0;
};

} // namespace view

#endif
