/* widgets_test.cpp --
 *    The GTK layer's small helpers and widgets in real windows: mnemonic
 *    escaping, emptying an action group a UI manager uses, the titled
 *    section and the spacer.
 */
#include "guiKit.h"

#include <gtkmm/action.h>
#include <gtkmm/label.h>
#include <gtkmm/toggleaction.h>
#include <gtkmm/uimanager.h>
#include <gtkmm/window.h>

#include "lui/Frame.h"
#include "lui/VmSpacer.h"
#include "lui/util.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

TEST(Widgets, EscapeMnemonicsDoublesEveryUnderscore)
{
   // The "__" case expects "____": an underscore pair is not taken for an already escaped one, so
   // escaping twice doubles again.
   const struct {
      const char *in;
      const char *out;
   } cases[] = {
      {"a_b", "a__b"}, {"", ""}, {"__", "____"}, {"_x_", "__x__"}, {"plain", "plain"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.out, lui::EscapeMnemonics(c.in)) << c.in;
   }
}


/* Counts the toolkit's warnings while it lives. */
class WarningCounter {
public:
   WarningCounter() {
      for (const char *d : {"Gtk", "Gdk", "GLib", "GLib-GObject", "gtkmm"}) {
         // GLib ties a handler id to the domain it was set for, and removal needs both, so they
         // are kept as a pair. The names are string literals, so the stored pointers stay valid.
         ids_.push_back({d, g_log_set_handler(d,
                                              (GLogLevelFlags)(G_LOG_LEVEL_WARNING |
                                                               G_LOG_LEVEL_CRITICAL),
                                              OnLog, this)});
      }
   }
   // The handlers hold a pointer to this object, so they must go before it does; a later warning
   // would otherwise write into a dead vector.
   ~WarningCounter() {
      for (auto &id : ids_) {
         g_log_remove_handler(id.first, id.second);
      }
   }
   std::vector<std::string> seen;

private:
   // Static because GLib calls it through a plain C function pointer; the object comes back
   // through the user data given at registration.
   static void OnLog(const gchar *domain, GLogLevelFlags, const gchar *msg, gpointer self) {
      static_cast<WarningCounter *>(self)->seen.push_back(std::string(domain) + ": " + msg);
   }
   std::vector<std::pair<const char *, guint> > ids_;
};


// The items are built into a live, shown menu bar first, so removing their actions has to take
// down proxies in use and not just shrink a list.
TEST(Widgets, RemoveAllActionsEmptiesAGroupAUIManagerUses)
{
   Glib::RefPtr<Gtk::UIManager> ui = Gtk::UIManager::create();
   Glib::RefPtr<Gtk::ActionGroup> base = Gtk::ActionGroup::create("Base");
   base->add(Gtk::Action::create("DevicesMenu", "_Devices"));
   Glib::RefPtr<Gtk::ActionGroup> devices = Gtk::ActionGroup::create("Removable");
   devices->add(Gtk::Action::create("Cd", "_CD-ROM"));
   devices->add(Gtk::ToggleAction::create("Nic", "_Network", "", true));
   devices->add(Gtk::Action::create("Floppy", "_Floppy"));
   ui->insert_action_group(base);
   ui->insert_action_group(devices);
   ui->add_ui_from_string("<ui><menubar name='bar'><menu action='DevicesMenu'>"
                          "<menuitem action='Cd'/><menuitem action='Nic'/>"
                          "<menuitem action='Floppy'/></menu></menubar></ui>");
   Gtk::Window window;
   window.add(*ui->get_widget("/bar"));
   window.show_all();
   ASSERT_TRUE(guikit::WaitFor([&] { return window.get_realized(); }));
   // Proves that the item existed; otherwise the emptiness checked below would say nothing about
   // removal.
   ASSERT_NE(nullptr, ui->get_widget("/bar/DevicesMenu/Cd"));

   // Created only after the window is up, so warnings from building the menu are not counted.
   WarningCounter warnings;
   lui::RemoveAllActions(devices);
   // A UI manager puts off its rebuild to an idle callback. Forcing it here makes any warning from
   // the rebuild arrive while the counter lives.
   ui->ensure_update();
   guikit::Pump();
   EXPECT_TRUE(devices->get_actions().empty());
   // DevicesMenu lives in the other group and must survive the emptying of this one.
   EXPECT_EQ(1u, base->get_actions().size());
   // The streamed message is evaluated only when the check fails, so front() is not reached on an
   // empty vector.
   EXPECT_TRUE(warnings.seen.empty()) << warnings.seen.front();
   /* Emptying an empty group is nothing. */
   lui::RemoveAllActions(devices);
   EXPECT_TRUE(devices->get_actions().empty());
}


TEST(Widgets, AFrameShowsItsTitleInBoldAboveTheIndentedChild)
{
   // Angle brackets, an ampersand and an underscore: the text read back differs if the title is
   // parsed as markup or as a mnemonic.
   const std::string title = "Close <Behavior> & _more";
   lui::Frame frame(title);
   Gtk::Label first("first");
   Gtk::Label child("the child");
   frame.SetChild(first);
   // The second call must replace the first child, which then has no parent.
   frame.SetChild(child);
   Gtk::Window window;
   window.add(frame);
   window.show_all();
   ASSERT_TRUE(guikit::WaitFor(
      [&] { return guikit::ScreenRect(GTK_WIDGET(child.gobj())).width > 0; }));
   EXPECT_EQ(nullptr, first.get_parent());

   std::vector<GtkWidget *> labels;
   GtkWidget *titleLabel = NULL;
   // Only direct children are searched and the last label wins; the text check below confirms that
   // it is the title.
   for (Gtk::Widget *w : frame.get_children()) {
      if (GTK_IS_LABEL(w->gobj())) {
         titleLabel = GTK_WIDGET(w->gobj());
      }
   }
   ASSERT_NE(nullptr, titleLabel);
   EXPECT_EQ(title, gtk_label_get_text(GTK_LABEL(titleLabel)));

   /* Bold over the whole title. */
   PangoAttrList *attrs = pango_layout_get_attributes(gtk_label_get_layout(GTK_LABEL(titleLabel)));
   ASSERT_NE(nullptr, attrs);
   PangoAttrIterator *it = pango_attr_list_get_iterator(attrs);
   PangoAttribute *weight = pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT);
   ASSERT_NE(nullptr, weight);
   EXPECT_GE(((PangoAttrInt *)weight)->value, PANGO_WEIGHT_BOLD);
   EXPECT_EQ(0u, weight->start_index);
   // Pango counts attribute positions in bytes, as size() does: the range must start at 0 and
   // reach at least 24 for this title.
   EXPECT_GE(weight->end_index, title.size());
   pango_attr_iterator_destroy(it);

   guikit::Rect t = guikit::ScreenRect(titleLabel);
   guikit::Rect c = guikit::ScreenRect(GTK_WIDGET(child.gobj()));
   EXPECT_LE(t.y + t.height, c.y);
   // With the title at x 10, the child must start at x 22 or further right.
   EXPECT_GE(c.x, t.x + 12);
}


TEST(Widgets, ASpacerRequestsItsSpacings)
{
   const struct {
      guint col;
      guint row;
   } cases[] = {{0, 10}, {2, 0}, {7, 3}, {0, 0}};
   for (const auto &c : cases) {
      GtkWidget *spacer = VmSpacer_New(c.col, c.row);
      // A new widget carries a floating reference. Sinking it makes the test the owner, so the
      // unref below releases the widget.
      g_object_ref_sink(spacer);
      GtkRequisition req;
      gtk_widget_size_request(spacer, &req);
      EXPECT_EQ((int)c.col, req.width);
      EXPECT_EQ((int)c.row, req.height);
      g_object_unref(spacer);
   }
}

} // namespace
