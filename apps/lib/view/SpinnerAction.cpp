/* SpinnerAction.cpp --
 *    The spinner's tool items are plain tool items holding an image; the
 *    action sets the image of each of them.
 */
#include "view/SpinnerAction.h"

#include <algorithm>

#include <gtkmm/image.h>
#include <gtkmm/stock.h>
#include <gtkmm/toolitem.h>

namespace view {

SpinnerAction::SpinnerAction(const Glib::ustring &name, Gtk::IconSize size,
                             const std::vector<Glib::ustring> &frames,
                             const Glib::ustring &rest,
                             const Glib::RefPtr<Gtk::IconTheme> &theme)
   : Glib::ObjectBase(typeid(SpinnerAction)),
     Gtk::Action(name),
     size_(size),
     frames_(frames),
     rest_(rest),
     theme_(theme)
{
   /* A UI manager keeps a proxy of the item type when the action behind
    * a place changes: a tool button made for another action of the name
    * would stay, without the image. Naming the type of the items made
    * here makes it build one of these instead. */
   GTK_ACTION_GET_CLASS(gobj())->toolbar_item_type = GTK_TYPE_TOOL_ITEM;
}


Glib::RefPtr<SpinnerAction>
SpinnerAction::create(const Glib::ustring &name, Gtk::IconSize size,
                      const std::vector<Glib::ustring> &frames, const Glib::ustring &rest,
                      const Glib::RefPtr<Gtk::IconTheme> &theme)
{
   return Glib::RefPtr<SpinnerAction>(new SpinnerAction(name, size, frames, rest, theme));
}


Glib::RefPtr<Gdk::Pixbuf>
SpinnerAction::Icon(const Glib::ustring &name)
{
   auto it = icons_.find(name);
   if (it != icons_.end()) {
      return it->second;
   }
   Glib::RefPtr<Gdk::Pixbuf> pix;
   int width = 0;
   int height = 0;
   if (theme_ && Gtk::IconSize::lookup(size_, width, height)) {
      try {
         pix = theme_->load_icon(name, std::max(width, height), Gtk::IconLookupFlags(0));
      } catch (const Glib::Error &) {
         /* Shown as the missing image. */
      }
   }
   icons_[name] = pix;
   return pix;
}


Glib::RefPtr<Gdk::Pixbuf>
SpinnerAction::Current()
{
   return Icon(frame_ < 0 ? rest_ : frames_[frame_]);
}


void
SpinnerAction::Show()
{
   Glib::RefPtr<Gdk::Pixbuf> pix = Current();
   for (Gtk::Widget *proxy : get_proxies()) {
      Gtk::ToolItem *item = dynamic_cast<Gtk::ToolItem *>(proxy);
      Gtk::Image *image = item ? dynamic_cast<Gtk::Image *>(item->get_child()) : NULL;
      if (image == NULL) {
         continue;
      }
      if (pix) {
         image->set(pix);
      } else {
         image->set(Gtk::Stock::MISSING_IMAGE, size_);
      }
   }
}


void
SpinnerAction::Advance()
{
   frame_ = frames_.empty() ? -1 : (frame_ + 1) % static_cast<int>(frames_.size());
   Show();
}


void
SpinnerAction::Rest()
{
   frame_ = -1;
   Show();
}


Gtk::Widget *
SpinnerAction::create_tool_item_vfunc()
{
   Gtk::ToolItem *item = Gtk::manage(new Gtk::ToolItem);
   Gtk::Image *image = Gtk::manage(new Gtk::Image);
   Glib::RefPtr<Gdk::Pixbuf> pix = Current();
   if (pix) {
      image->set(pix);
   } else {
      image->set(Gtk::Stock::MISSING_IMAGE, size_);
   }
   image->show();
   item->add(*image);
   return item;
}

} // namespace view
