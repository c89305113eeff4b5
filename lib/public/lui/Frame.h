/* Frame.h --
 *    A titled section: the title in bold above an indented child.
 */
#ifndef LUI_FRAME_H
#define LUI_FRAME_H

#include <string>

#include <gtkmm/alignment.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace lui {

class Frame : public Gtk::VBox {
public:
   /* title is shown as written (no markup, no mnemonic). */
   explicit Frame(const std::string &title);

   /* Packs the one child (expanding, filling); a child set before is
    * removed. */
   void SetChild(Gtk::Widget &child);

private:
   Gtk::Label title_;
   Gtk::Alignment indent_;
};

} // namespace lui

#endif
