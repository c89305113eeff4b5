/* kitHelper.cpp --
 *    A small GTK program the kit's tests drive from outside: a window
 *    "kit helper" with a button, a check box, a list of two rows with
 *    one selected and the accelerator Control+K. It prints "ready" once its window is on the screen,
 *    "clicked" for each press of the button and "accel" for each use of
 *    the accelerator, and ends when its standard input closes. An "r" on
 *    its standard input relabels the button "Relabelled" after a chain of
 *    idle turns, as a toolkit finishes something a moment after an event;
 *    it prints "queued" once the chain is on the main loop.
 */
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include <gdk/gdkkeysyms.h>
#include <gtkmm/accelgroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/liststore.h>
#include <gtkmm/main.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

namespace {

void
Say(const char *what)
{
   printf("%s\n", what);
   fflush(stdout);
}

} // namespace


int
main(int argc, char **argv)
{
   Gtk::Main kit(argc, argv);
   Gtk::Window window;
   window.set_title("kit helper");
   window.set_default_size(300, 120);
   Gtk::VBox box(false, 6);
   Gtk::Button button("Press me");
   button.set_name("press");
   Gtk::CheckButton check("Check");
   check.set_active(true);
   Gtk::TreeModelColumn<Glib::ustring> name;
   Gtk::TreeModelColumnRecord columns;
   columns.add(name);
   Glib::RefPtr<Gtk::ListStore> rows = Gtk::ListStore::create(columns);
   (*rows->append())[name] = "first";
   Gtk::TreeModel::iterator second = rows->append();
   (*second)[name] = "second";
   Gtk::TreeView list(rows);
   list.append_column("Name", name);
   list.get_selection()->select(second);
   box.pack_start(button, true, true);
   box.pack_start(check, false, false);
   box.pack_start(list, false, false);
   window.add(box);

   Glib::RefPtr<Gtk::AccelGroup> accel = Gtk::AccelGroup::create();
   window.add_accel_group(accel);
   GClosure *onAccel = g_cclosure_new(
      G_CALLBACK(+[](GtkAccelGroup *, GObject *, guint, GdkModifierType,
                     gpointer) -> gboolean {
         Say("accel");
         return TRUE;
      }),
      NULL, NULL);
   gtk_accel_group_connect(accel->gobj(), GDK_k, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
                           onAccel);
   button.signal_clicked().connect([] { Say("clicked"); });
   window.signal_map_event().connect([](GdkEventAny *) {
      Say("ready");
      return false;
   });

   Glib::signal_io().connect([&button](Glib::IOCondition) {
      char c;
      if (read(0, &c, 1) <= 0) {
         Gtk::Main::quit();
         return false;
      }
      if (c == 'r') {
         auto turns = std::make_shared<int>(1000);
         Glib::signal_idle().connect([&button, turns] {
            if (--*turns > 0) {
               return true;
            }
            button.set_label("Relabelled");
            return false;
         });
         Say("queued");
      }
      return true;
   }, 0, Glib::IO_IN | Glib::IO_HUP);

   window.show_all();
   Gtk::Main::run();
   return 0;
}
