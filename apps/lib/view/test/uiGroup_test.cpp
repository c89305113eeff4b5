/* uiGroup_test.cpp --
 *    UI groups merged into a UI manager laid out like the program's
 *    window: places in the menu bar and a toolbar, re-merging in place,
 *    the order of entries, and which of two same-named actions a toolbar
 *    shows.
 */
#include "guiKit.h"

#include <gtkmm/action.h>
#include <gtkmm/actiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <gtkmm/uimanager.h>
#include <gtkmm/window.h>

#include "view/UIGroup.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

const char kUI[] =
   "<ui>"
   " <menubar>"
   "  <menu name='Zell' action='ZellMenu'>"
   "   <menuitem name='Help' action='Help'/><separator/>"
   "   <menu name='Troubleshoot' action='TroubleshootMenu'/><separator/>"
   "   <menuitem name='Quit' action='Quit'/>"
   "  </menu>"
   "  <menu name='Devices' action='DeviceMenu'>"
   "   <placeholder name='Removable'/><separator/><placeholder name='Usb'/>"
   "  </menu>"
   " </menubar>"
   " <toolbar name='Devices'><placeholder name='Removable'/><placeholder name='Usb'/>"
   "  <toolitem name='Spinner' action='Spinner'/></toolbar>"
   "</ui>";


/* A window with the menu bar and the Devices toolbar of a UI manager
 * whose base group holds the menus and the entries' actions. */
class UIGroupTest : public ::testing::Test {
protected:
   void SetUp() override {
      ui_ = Gtk::UIManager::create();
      base_ = Gtk::ActionGroup::create("Base");
      base_->add(Gtk::Action::create("ZellMenu", "_Pevrel"));
      base_->add(Gtk::Action::create("TroubleshootMenu", "_Troubleshoot"));
      base_->add(Gtk::Action::create("DeviceMenu", "_Devices"));
      base_->add(Gtk::Action::create("Help", "_Help"));
      base_->add(Gtk::Action::create("Quit", "_Quit"));
      base_->add(Gtk::Action::create("Spinner", "Spinner"));
      for (const char *n : {"A", "B", "C", "D", "Rem0", "Rem1", "Usb0", "Mem", "Off", "Reset"}) {
         base_->add(Gtk::Action::create(n, n));
      }
      ui_->insert_action_group(base_);
      ui_->add_ui_from_string(kUI);
      box_.pack_start(*ui_->get_widget("/menubar"), false, false);
      box_.pack_start(*ui_->get_widget("/Devices"), false, false);
      window_.add(box_);
      window_.set_default_size(400, 200);
      window_.show_all();
      ASSERT_TRUE(guikit::WaitFor([&] { return window_.get_mapped(); }));
   }

   /* Unmerges and merges again, as the program does on a change. */
   void Remerge(view::UIGroup &group) {
      group.Unmerge(ui_);
      ui_->ensure_update();
      group.Merge(ui_);
      ui_->ensure_update();
   }

   /* The names of a menu's or toolbar's items in order; "-" for a
    * separator, skipping what the UI manager hides. */
   std::vector<std::string> Items(const std::string &path) {
      ui_->ensure_update();
      Gtk::Widget *w = ui_->get_widget(path);
      EXPECT_NE(nullptr, w) << path;
      std::vector<std::string> out;
      if (w == nullptr) {
         return out;
      }
      Gtk::Container *shell = dynamic_cast<Gtk::Container *>(w);
      if (Gtk::MenuItem *item = dynamic_cast<Gtk::MenuItem *>(w)) {
         shell = item->get_submenu();
      }
      for (Gtk::Widget *child : shell->get_children()) {
         bool separator = dynamic_cast<Gtk::SeparatorMenuItem *>(child) != nullptr;
         /* The UI manager's own "Empty" item has no action. */
         if (!child->get_visible() ||
             (!separator && !gtk_activatable_get_related_action(GTK_ACTIVATABLE(child->gobj())))) {
            continue;
         }
         out.push_back(separator ? "-" : child->get_name());
      }
      return out;
   }

   Glib::RefPtr<Gtk::UIManager> ui_;
   Glib::RefPtr<Gtk::ActionGroup> base_;
   Gtk::Window window_;
   Gtk::VBox box_;
};

typedef std::vector<std::string> Names;


TEST_F(UIGroupTest, EntriesShowInMenuAndToolbarAndGoWithTheirGroupAlone)
{
   view::UIGroup rem;
   rem.Add("/menubar/Devices/Removable/", "RemItem0", "Rem0");
   rem.Add("/Devices/Removable/", "RemItem0", "Rem0");
   view::UIGroup usb;
   usb.Add("/menubar/Devices/Usb/", "UsbItem0", "Usb0");
   usb.Add("/Devices/Usb/", "UsbItem0", "Usb0");
   int changes = 0;
   rem.changed.connect([&] {
      ++changes;
      Remerge(rem);
   });
   rem.Merge(ui_);
   usb.Merge(ui_);
   EXPECT_EQ((Names{"RemItem0", "-", "UsbItem0"}), Items("/menubar/Devices"));
   EXPECT_EQ((Names{"RemItem0", "UsbItem0", "Spinner"}), Items("/Devices"));
   EXPECT_NE(nullptr, ui_->get_widget("/menubar/Devices/Removable/RemItem0"));

   /* The user opens the menu: the entries are on screen in that order. */
   guikit::ClickWidget(GTK_WIDGET(ui_->get_widget("/menubar/Devices")->gobj()));
   Gtk::Widget *remItem = ui_->get_widget("/menubar/Devices/Removable/RemItem0");
   Gtk::Widget *usbItem = ui_->get_widget("/menubar/Devices/Usb/UsbItem0");
   ASSERT_TRUE(guikit::WaitFor([&] { return remItem->get_parent()->get_mapped(); }));
   EXPECT_LT(guikit::ScreenRect(GTK_WIDGET(remItem->gobj())).y,
             guikit::ScreenRect(GTK_WIDGET(usbItem->gobj())).y);
   ASSERT_TRUE(guikit::Key("Escape"));
   /* A hidden menu's items keep their mapped flag; the menu drops it. */
   ASSERT_TRUE(guikit::WaitFor([&] { return !remItem->get_parent()->get_mapped(); }));

   rem.Unmerge(ui_);
   EXPECT_EQ((Names{"UsbItem0"}), Items("/menubar/Devices"));
   EXPECT_EQ((Names{"UsbItem0", "Spinner"}), Items("/Devices"));
   rem.Unmerge(ui_);   /* again: nothing */

   /* Refilled and announced: back in its own place, before the other. */
   rem.Merge(ui_);
   rem.Clear();
   rem.Add("/menubar/Devices/Removable/", "RemItem0", "Rem0");
   rem.Add("/menubar/Devices/Removable/", "RemItem1", "Rem1");
   rem.Add("/Devices/Removable/", "RemItem1", "Rem1");
   rem.changed.emit();
   EXPECT_EQ(1, changes);
   EXPECT_EQ((Names{"RemItem0", "RemItem1", "-", "UsbItem0"}), Items("/menubar/Devices"));
   EXPECT_EQ((Names{"RemItem1", "UsbItem0", "Spinner"}), Items("/Devices"));

   /* Cleared and announced: its entries leave, the other's stay. */
   rem.Clear();
   rem.changed.emit();
   EXPECT_EQ((Names{"UsbItem0"}), Items("/menubar/Devices"));
   EXPECT_EQ((Names{"UsbItem0", "Spinner"}), Items("/Devices"));
}


TEST_F(UIGroupTest, EntriesAtTheTopReadInReverseAndAfterTheirSiblingsInOrder)
{
   const struct {
      bool top;
      Names expected;
   } cases[] = {
      {true, {"D", "C", "B", "A"}},
      {false, {"A", "B", "C", "D"}},
   };
   for (const auto &c : cases) {
      view::UIGroup group;
      for (const char *n : {"A", "B", "C", "D"}) {
         group.Add("/menubar/Zell/Troubleshoot/", n, n, view::UIGroup::AUTOMATIC, c.top);
      }
      group.Merge(ui_);
      EXPECT_EQ(c.expected, Items("/menubar/Zell/Troubleshoot")) << c.top;
      group.Unmerge(ui_);
      EXPECT_EQ(Names(), Items("/menubar/Zell/Troubleshoot")) << c.top;
   }
}


TEST_F(UIGroupTest, AnAnonymousSeparatorShowsBetweenItsNeighbours)
{
   view::UIGroup group;
   group.Add("/menubar/Zell/Troubleshoot/", "MemSettings", "Mem", view::UIGroup::AUTOMATIC, true);
   group.Add("/menubar/Zell/Troubleshoot/", "", "", view::UIGroup::SEPARATOR, true);
   group.Add("/menubar/Zell/Troubleshoot/", "Off", "Off", view::UIGroup::AUTOMATIC, true);
   group.Add("/menubar/Zell/Troubleshoot/", "Reset", "Reset", view::UIGroup::AUTOMATIC, true);
   group.Merge(ui_);
   EXPECT_EQ((Names{"Reset", "Off", "-", "MemSettings"}), Items("/menubar/Zell/Troubleshoot"));
   /* A second merge replaces the first rather than adding to it. */
   group.Merge(ui_);
   EXPECT_EQ((Names{"Reset", "Off", "-", "MemSettings"}), Items("/menubar/Zell/Troubleshoot"));
   group.Unmerge(ui_);
   EXPECT_EQ(Names(), Items("/menubar/Zell/Troubleshoot"));
   /* The emptied submenu hides, and one separator stays between. */
   EXPECT_EQ((Names{"Help", "-", "Quit"}), Items("/menubar/Zell"));
}


TEST_F(UIGroupTest, AnEmptyGroupMergesToNothing)
{
   const Names menu = Items("/menubar/Devices");
   const Names bar = Items("/Devices");
   view::UIGroup group;
   group.Merge(ui_);
   EXPECT_EQ(menu, Items("/menubar/Devices"));
   EXPECT_EQ(bar, Items("/Devices"));
   group.Unmerge(ui_);
   EXPECT_EQ(bar, Items("/Devices"));
}


TEST_F(UIGroupTest, AGroupOutlivingItsManagerOrDyingFirstLeavesNothingBehind)
{
   {
      view::UIGroup group;
      group.Add("/Devices/Removable/", "RemItem0", "Rem0");
      group.Merge(ui_);
      EXPECT_EQ((Names{"RemItem0", "Spinner"}), Items("/Devices"));
   }
   EXPECT_EQ((Names{"Spinner"}), Items("/Devices"));

   view::UIGroup group;
   {
      Glib::RefPtr<Gtk::UIManager> other = Gtk::UIManager::create();
      other->insert_action_group(base_);
      other->add_ui_from_string(kUI);
      group.Add("/Devices/Removable/", "RemItem0", "Rem0");
      group.Merge(other);
   }
   /* The manager is gone; the group forgets it and merges elsewhere. */
   group.Merge(ui_);
   EXPECT_EQ((Names{"RemItem0", "Spinner"}), Items("/Devices"));
}


TEST_F(UIGroupTest, TheGroupInsertedFirstInTheListGivesTheToolbarItsAction)
{
   Glib::RefPtr<Gtk::ActionGroup> window = Gtk::ActionGroup::create("WindowActions");
   Glib::RefPtr<Gtk::Action> first = Gtk::Action::create("Spinner", "first");
   window->add(first);
   ui_->insert_action_group(window, 0);
   ui_->ensure_update();
   Gtk::Widget *item = ui_->get_widget("/Devices/Spinner");
   ASSERT_NE(nullptr, item);
   EXPECT_EQ(GTK_ACTION(first->gobj()),
             gtk_activatable_get_related_action(GTK_ACTIVATABLE(item->gobj())));

   Glib::RefPtr<Gtk::ActionGroup> vm = Gtk::ActionGroup::create("VMActions");
   Glib::RefPtr<Gtk::Action> second = Gtk::Action::create("Spinner", "second");
   vm->add(second);
   ui_->insert_action_group(vm, 0);
   ui_->ensure_update();
   item = ui_->get_widget("/Devices/Spinner");
   ASSERT_NE(nullptr, item);
   EXPECT_EQ(GTK_ACTION(second->gobj()),
             gtk_activatable_get_related_action(GTK_ACTIVATABLE(item->gobj())));

   ui_->remove_action_group(vm);
   ui_->ensure_update();
   item = ui_->get_widget("/Devices/Spinner");
   EXPECT_EQ(GTK_ACTION(first->gobj()),
             gtk_activatable_get_related_action(GTK_ACTIVATABLE(item->gobj())));
}

} // namespace
