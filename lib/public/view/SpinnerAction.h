/* SpinnerAction.h --
 *    A toolbar action that shows a resting icon or, step by step, the
 *    frames of an animation, all looked up in an icon theme.
 */
#ifndef VIEW_SPINNER_ACTION_H
#define VIEW_SPINNER_ACTION_H

#include <map>
#include <vector>

#include <gdkmm/pixbuf.h>
#include <gtkmm/action.h>
#include <gtkmm/enums.h>
#include <gtkmm/icontheme.h>

namespace view {

class SpinnerAction : public Gtk::Action {
public:
   static Glib::RefPtr<SpinnerAction> create(const Glib::ustring &name, Gtk::IconSize size,
                                             const std::vector<Glib::ustring> &frames,
                                             const Glib::ustring &rest,
                                             const Glib::RefPtr<Gtk::IconTheme> &theme);

   /* Shows the next frame, after the last the first again; the rest icon
    * while there are no frames. */
   void Advance();
   /* Shows the rest icon; the next Advance starts with the first frame. */
   void Rest();

protected:
   SpinnerAction(const Glib::ustring &name, Gtk::IconSize size,
                 const std::vector<Glib::ustring> &frames, const Glib::ustring &rest,
                 const Glib::RefPtr<Gtk::IconTheme> &theme);

   Gtk::Widget *create_tool_item_vfunc() override;

private:
   Glib::RefPtr<Gdk::Pixbuf> Icon(const Glib::ustring &name);
   Glib::RefPtr<Gdk::Pixbuf> Current();
   void Show();

   Gtk::IconSize size_;
   std::vector<Glib::ustring> frames_;
   Glib::ustring rest_;
   Glib::RefPtr<Gtk::IconTheme> theme_;
   /* -1 while resting, else the frame shown. */
   int frame_ = -1;
   /* Each name's image, loaded once; empty where the theme has none. */
   std::map<Glib::ustring, Glib::RefPtr<Gdk::Pixbuf> > icons_;
};

} // namespace view

#endif
