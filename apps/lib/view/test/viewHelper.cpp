/* viewHelper.cpp --
 *    A program the view tests drive from outside: a window "view helper"
 *    with the program's menu bar and Devices toolbar, whose Removable
 *    places a UI group fills with two menu-toggle actions, as the device
 *    menus do (the first connected, with a submenu; the second not).
 *    It prints "ready" once the window is on the screen and
 *    "activate <action>" for each activation. Keys: Control+R makes the
 *    actions and entries anew with the states they have and re-merges
 *    the group ("rebuilt"), Control+I makes every device action
 *    insensitive ("insensitive"). It ends when its standard input
 *    closes.
 */
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gdk/gdkkeysyms.h>
#include <gtkmm/accelgroup.h>
#include <gtkmm/actiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/checkmenuitem.h>
#include <gtkmm/main.h>
#include <gtkmm/stock.h>
#include <gtkmm/toolbar.h>
#include <gtkmm/uimanager.h>
#include <gtkmm/window.h>

#include "view/MenuToggleAction.h"
#include "view/UIGroup.h"

namespace {

void
Say(const std::string &what)
{
   printf("%s\n", what.c_str());
   fflush(stdout);
}


class Helper {
public:
   Helper();

private:
   void Rebuild();

   Glib::RefPtr<Gtk::UIManager> ui_ = Gtk::UIManager::create();
   Glib::RefPtr<Gtk::ActionGroup> devices_ = Gtk::ActionGroup::create("RemDevActions");
   view::UIGroup entries_;
   bool connected_[2] = {true, false};
   Gtk::Window window_;
   Gtk::VBox box_;
};


Helper::Helper()
{
   Glib::RefPtr<Gtk::ActionGroup> base = Gtk::ActionGroup::create("Base");
   base->add(Gtk::Action::create("DeviceMenu", "_Devices"));
   ui_->insert_action_group(base, 0);
   ui_->insert_action_group(devices_, 0);
   ui_->add_ui_from_string(
      "<ui><menubar><menu name='Devices' action='DeviceMenu'>"
      "<placeholder name='Removable'/><separator/><placeholder name='Usb'/></menu></menubar>"
      "<toolbar name='Devices'><placeholder name='Removable'/><placeholder name='Usb'/>"
      "</toolbar></ui>");
   entries_.changed.connect([this] {
      entries_.Unmerge(ui_);
      ui_->ensure_update();
      entries_.Merge(ui_);
      ui_->ensure_update();
   });
   Rebuild();
   Gtk::Toolbar *bar = dynamic_cast<Gtk::Toolbar *>(ui_->get_widget("/Devices"));
   bar->set_toolbar_style(Gtk::TOOLBAR_BOTH_HORIZ);
   box_.pack_start(*ui_->get_widget("/menubar"), false, false);
   box_.pack_start(*bar, false, false);
   window_.set_title("view helper");
   window_.set_default_size(400, 100);
   window_.add(box_);
   Glib::RefPtr<Gtk::AccelGroup> accel = Gtk::AccelGroup::create();
   window_.add_accel_group(accel);
   struct Key {
      guint key;
      void (*run)(Helper *);
   };
   static const Key keys[] = {
      {GDK_r, [](Helper *h) {
          h->Rebuild();
          Say("rebuilt");
       }},
      {GDK_i, [](Helper *h) {
          for (const Glib::RefPtr<Gtk::Action> &a : h->devices_->get_actions()) {
             a->set_sensitive(false);
          }
          Say("insensitive");
       }},
   };
   for (const Key &k : keys) {
      GClosure *closure = g_cclosure_new_swap(G_CALLBACK(k.run), this, NULL);
      gtk_accel_group_connect(accel->gobj(), k.key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                              closure);
   }
   window_.signal_map_event().connect([](GdkEventAny *) {
      Say("ready");
      return false;
   });
   window_.show_all();
}


void
Helper::Rebuild()
{
   for (const Glib::RefPtr<Gtk::Action> &a : devices_->get_actions()) {
      devices_->remove(a);
   }
   entries_.Clear();
   const char *names[] = {"CD-ROM", "Sound"};
   for (int i = 0; i < 2; ++i) {
      std::string action = "RemAction" + std::to_string(i);
      Gtk::Menu *menu = NULL;
      if (i == 0) {
         menu = Gtk::manage(new Gtk::Menu);
         Gtk::CheckMenuItem *item = Gtk::manage(new Gtk::CheckMenuItem("_Connected", true));
         item->show();
         menu->append(*item);
      }
      Glib::RefPtr<view::MenuToggleAction> toggle = view::MenuToggleAction::create(
         action, Gtk::Stock::CDROM, std::string("_") + names[i], "", connected_[i], menu);
      toggle->set_short_label(names[i]);
      toggle->set_is_important(true);
      devices_->add(toggle, [this, i, action, toggle] {
         connected_[i] = toggle->get_active();
         Say("activate " + action);
      });
      entries_.Add("/Devices/Removable/", "RemItem" + std::to_string(i), action);
      entries_.Add("/menubar/Devices/Removable/", "RemItem" + std::to_string(i), action);
   }
   entries_.changed.emit();
}


} // namespace


int
main(int argc, char **argv)
{
   Gtk::Main kit(argc, argv);
   {
      Helper helper;
      Glib::signal_io().connect([](Glib::IOCondition) {
         char c;
         if (read(0, &c, 1) <= 0) {
            Gtk::Main::quit();
            return false;
         }
         return true;
      }, 0, Glib::IO_IN | Glib::IO_HUP);
      Gtk::Main::run();
   }
   return 0;
}
