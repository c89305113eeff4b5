/* actions_test.cpp --
 *    The spinner and menu-toggle actions in a toolbar and a menu of a real
 *    window: what they show on screen, what a click does, and that
 *    rebuilding them over and over leaves nothing behind.
 */
#include "guiKit.h"

#include <gtkmm/actiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/checkmenuitem.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/stock.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/toolbar.h>
#include <gtkmm/uimanager.h>
#include <gtkmm/window.h>

#include "view/MenuToggleAction.h"
#include "view/SpinnerAction.h"
#include "view/UIGroup.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

// The menubar element has no name and so goes by its tag, which gives the paths
// "/menubar/Devices/..." and "/Devices/...". The two Removable placeholders start empty; a UIGroup
// merges its entries into them.
const char kUI[] =
   "<ui>"
   " <menubar><menu name='Devices' action='DeviceMenu'>"
   "  <placeholder name='Removable'/></menu></menubar>"
   " <toolbar name='Devices'><placeholder name='Removable'/>"
   "  <toolitem name='Spinner' action='Spinner'/></toolbar>"
   "</ui>";

/* Every widget below w, internal children too. */
void
Descendants(GtkWidget *w, std::vector<GtkWidget *> *out)
{
   // The widget goes in before its children, so the list is in depth-first order. Tests that take
   // buttons[0] as the main button and buttons[1] as the arrow depend on it.
   out->push_back(w);
   if (GTK_IS_CONTAINER(w)) {
      // forall also visits children a container made for itself, which gtk_container_foreach would
      // leave out. The lambda captures nothing so that it converts to a C callback; the vector
      // travels through the data pointer.
      gtk_container_forall(GTK_CONTAINER(w),
                           [](GtkWidget *child, gpointer data) {
                              Descendants(child, static_cast<std::vector<GtkWidget *> *>(data));
                           },
                           out);
   }
}

template <typename T>
std::vector<T *>
Find(Gtk::Widget *top)
{
   std::vector<GtkWidget *> all;
   Descendants(GTK_WIDGET(top->gobj()), &all);
   std::vector<T *> out;
   for (GtkWidget *w : all) {
      // Glib::wrap gives the C++ object for a GTK widget and the cast does the filtering, so
      // classes derived from T match as well.
      if (T *t = dynamic_cast<T *>(Glib::wrap(w))) {
         out.push_back(t);
      }
   }
   return out;
}


/* A window with the menu bar and the Devices toolbar; the test's actions
 * go into the group "Devices". */
class ActionTest : public ::testing::Test {
protected:
   void SetUp() override {
      ui_ = Gtk::UIManager::create();
      Glib::RefPtr<Gtk::ActionGroup> base = Gtk::ActionGroup::create("Base");
      base->add(Gtk::Action::create("DeviceMenu", "_Devices"));
      ui_->insert_action_group(base);
      group_ = Gtk::ActionGroup::create("Devices");
      // Position 0 puts this group ahead of Base. The UI manager takes an action from the first
      // group that has its name.
      ui_->insert_action_group(group_, 0);
   }

   /* Adds the UI once the group holds its actions, and shows it. */
   void Show() {
      ui_->add_ui_from_string(kUI);
      toolbar_ = dynamic_cast<Gtk::Toolbar *>(ui_->get_widget("/Devices"));
      // In this style a tool item shows its text beside the icon when it is marked important, and
      // the icon alone otherwise. The menu toggle test relies on that.
      toolbar_->set_toolbar_style(Gtk::TOOLBAR_BOTH_HORIZ);
      box_.pack_start(*ui_->get_widget("/menubar"), false, false);
      box_.pack_start(*toolbar_, false, false);
      window_.add(box_);
      window_.set_default_size(400, 120);
      window_.show_all();
      ASSERT_TRUE(guikit::WaitFor([&] { return window_.get_mapped(); }));
   }

   Glib::RefPtr<Gtk::UIManager> ui_;
   Glib::RefPtr<Gtk::ActionGroup> group_;
   Gtk::Window window_;
   Gtk::VBox box_;
   // Owned by the UI manager and null until Show() has run.
   Gtk::Toolbar *toolbar_ = nullptr;
};


/* An icon theme over a folder of one-coloured icons. */
class Icons {
public:
   Icons() : theme_(Gtk::IconTheme::create()) {
      // The new search path replaces the default one, so lookups by name go to the temporary
      // folder and not to the folders of the desktop's icon themes.
      theme_->set_search_path(std::vector<Glib::ustring>{dir_.Path()});
   }
   void Add(const std::string &name, unsigned rgb) {
      Glib::RefPtr<Gdk::Pixbuf> pix = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 24, 24);
      // fill() takes red, green, blue and alpha from the top byte down: 0xd02020 becomes
      // 0xd02020ff, the same colour and opaque.
      pix->fill(rgb << 8 | 0xff);
      pix->save(dir_ / (name + ".png"), "png");
   }
   const Glib::RefPtr<Gtk::IconTheme> &Theme() {
      // Icons are written after the theme was given its folder. The rescan makes it notice them,
      // so call Theme() after the last Add().
      theme_->rescan_if_needed();
      return theme_;
   }

private:
   guikit::TempDir dir_;
   Glib::RefPtr<Gtk::IconTheme> theme_;
};

// Three clearly different colours, so that one pixel from the middle of an icon tells which of
// them is on screen.
const unsigned kRest = 0xd02020;
const unsigned kFrame1 = 0x2040e0;
const unsigned kFrame2 = 0x20c040;


TEST_F(ActionTest, ASpinnerShowsItsRestIconAndItsFramesInTurn)
{
   Icons icons;
   icons.Add("rest", kRest);
   icons.Add("frame1", kFrame1);
   icons.Add("frame2", kFrame2);
   Glib::RefPtr<view::SpinnerAction> spinner = view::SpinnerAction::create(
      "Spinner", Gtk::ICON_SIZE_LARGE_TOOLBAR, {"frame1", "frame2"}, "rest", icons.Theme());
   group_->add(spinner);
   Show();
   Gtk::Widget *item = ui_->get_widget("/Devices/Spinner");
   ASSERT_NE(nullptr, item);
   GtkWidget *image = GTK_WIDGET(Find<Gtk::Image>(item).at(0)->gobj());
   // Position and picture are taken afresh at each try, because layout and painting happen some
   // time after the action changes.
   auto shows = [&](unsigned colour) {
      return guikit::WaitFor([&] {
         guikit::Rect r = guikit::ScreenRect(image);
         guikit::Shot shot = guikit::Shot::Grab(r);
         return shot.Pixel(r.CentreX(), r.CentreY()) == colour;
      }, 5000);
   };
   // The right side of << on an expectation is evaluated when the expectation fails, so a passing
   // run saves no picture.
   auto saved = [&] {
      return guikit::SaveFailureShot(guikit::Shot::Grab(guikit::ScreenRect(image)));
   };
   EXPECT_TRUE(shows(kRest)) << saved();
   // Two frames and four steps: the third Advance() has to wrap from frame2 back to frame1.
   const unsigned steps[] = {kFrame1, kFrame2, kFrame1, kFrame2};
   for (unsigned colour : steps) {
      spinner->Advance();
      EXPECT_TRUE(shows(colour)) << std::hex << colour << " " << saved();
   }
   // The last step left frame2 showing. Rest() brings back the rest icon, and the Advance() after
   // it shows frame1.
   spinner->Rest();
   EXPECT_TRUE(shows(kRest)) << saved();
   spinner->Advance();
   EXPECT_TRUE(shows(kFrame1)) << saved();
}


TEST_F(ActionTest, ASpinnerWithoutFramesKeepsItsRestIcon)
{
   Icons icons;
   icons.Add("rest", kRest);
   Glib::RefPtr<view::SpinnerAction> spinner = view::SpinnerAction::create(
      "Spinner", Gtk::ICON_SIZE_LARGE_TOOLBAR, {}, "rest", icons.Theme());
   group_->add(spinner);
   Show();
   Gtk::Widget *item = ui_->get_widget("/Devices/Spinner");
   GtkWidget *image = GTK_WIDGET(Find<Gtk::Image>(item).at(0)->gobj());
   // With an empty frame list there is nothing to step to, so three calls in a row must leave the
   // rest colour in the middle of the image.
   for (int i = 0; i < 3; ++i) {
      spinner->Advance();
      guikit::Pump();
      guikit::Rect r = guikit::ScreenRect(image);
      guikit::Shot shot = guikit::Shot::Grab(r);
      EXPECT_TRUE(guikit::HasColour(shot, r.CentreX(), r.CentreY(), kRest)) << i;
   }
   /* An icon the theme lacks shows as the missing image. */
   Glib::RefPtr<view::SpinnerAction> lost = view::SpinnerAction::create(
      "Lost", Gtk::ICON_SIZE_LARGE_TOOLBAR, {}, "no-such-icon", icons.Theme());
   Gtk::Widget *lostItem = lost->create_tool_item();
   Gtk::Image *lostImage = Find<Gtk::Image>(lostItem).at(0);
   EXPECT_EQ(Gtk::IMAGE_STOCK, lostImage->get_storage_type());
   // This item was never put in a toolbar, so no container has taken over its floating reference.
   // The test takes a reference of its own and sinks the floating one before it destroys the item.
   lostItem->reference();
   gtk_object_sink(GTK_OBJECT(lostItem->gobj()));
   gtk_widget_destroy(GTK_WIDGET(lostItem->gobj()));
}


/* A spinner put in front of a plain action of its name, as a group
 * inserted later does, brings its own tool item in place of the plain
 * button. */
TEST_F(ActionTest, ASpinnerInFrontOfAPlainActionOfItsNameShowsItsImage)
{
   Icons icons;
   icons.Add("rest", kRest);
   icons.Add("frame1", kFrame1);
   group_->add(Gtk::Action::create("Spinner"));
   Show();
   // The child of a plain tool button is a button, so the cast to an image yields null. A
   // spinner's item has the image as its direct child, which the second half checks.
   ASSERT_EQ(nullptr, dynamic_cast<Gtk::Image *>(
                         dynamic_cast<Gtk::ToolItem *>(ui_->get_widget("/Devices/Spinner"))
                            ->get_child()));

   Glib::RefPtr<Gtk::ActionGroup> front = Gtk::ActionGroup::create("Front");
   Glib::RefPtr<view::SpinnerAction> spinner = view::SpinnerAction::create(
      "Spinner", Gtk::ICON_SIZE_LARGE_TOOLBAR, {"frame1"}, "rest", icons.Theme());
   front->add(spinner);
   ui_->insert_action_group(front, 0);
   // The UI manager puts off its rebuild to an idle callback. This carries it out now, so that the
   // lookup below finds the spinner's item and not the plain button.
   ui_->ensure_update();
   Gtk::ToolItem *item = dynamic_cast<Gtk::ToolItem *>(ui_->get_widget("/Devices/Spinner"));
   ASSERT_NE(nullptr, item);
   Gtk::Image *image = dynamic_cast<Gtk::Image *>(item->get_child());
   ASSERT_NE(nullptr, image);
   spinner->Advance();
   // An image that is not yet mapped has no useful place on screen, so wait for that before
   // reading pixels.
   ASSERT_TRUE(guikit::WaitFor([&] { return image->is_drawable(); }));
   GtkWidget *w = GTK_WIDGET(image->gobj());
   EXPECT_TRUE(guikit::WaitFor([&] {
      guikit::Rect r = guikit::ScreenRect(w);
      return guikit::Shot::Grab(r).Pixel(r.CentreX(), r.CentreY()) == kFrame1;
   }, 5000)) << guikit::SaveFailureShot(guikit::Shot::Grab(guikit::ScreenRect(w)));
}


/* A submenu like a drive's: a check item and a choice. */
Gtk::Menu *
DriveMenu()
{
   // Managed widgets belong to the container they are put in, so the items go with the menu. The
   // menu toggle test counts on there being exactly two.
   Gtk::Menu *menu = Gtk::manage(new Gtk::Menu);
   Gtk::CheckMenuItem *connected = Gtk::manage(new Gtk::CheckMenuItem("_Connected", true));
   connected->show();
   menu->append(*connected);
   Gtk::MenuItem *choose = Gtk::manage(new Gtk::MenuItem("Choose _Disk Image...", true));
   choose->show();
   menu->append(*choose);
   return menu;
}


TEST_F(ActionTest, AMenuToggleShowsItsStateTogglesOnAClickAndPopsItsSubmenu)
{
   // In these labels a single underscore marks the mnemonic and a doubled one stands for a real
   // underscore. The action starts active and is handed the submenu.
   Glib::RefPtr<view::MenuToggleAction> action = view::MenuToggleAction::create(
      "RemAction0", Gtk::Stock::CDROM, "_1. CD__ROM", "Disconnect CD__ROM", true, DriveMenu());
   int activated = 0;
   int toggled = 0;
   // Connected after creation, so the counters start at zero with the action already on. Building
   // its widgets must not raise them either, as checked below.
   action->signal_activate().connect([&] { ++activated; });
   action->signal_toggled().connect([&] { ++toggled; });
   action->set_short_label("CD__ROM");
   action->set_is_important(true);
   group_->add(action);
   view::UIGroup entries;
   // Two entries name the same action, one per placeholder. Merging them gives a tool item and a
   // menu item that both follow this action's state.
   entries.Add("/Devices/Removable/", "RemItem0", "RemAction0");
   entries.Add("/menubar/Devices/Removable/", "RemItem0", "RemAction0");
   Show();
   // Merging comes after Show(), because the placeholders named in the paths exist once kUI is
   // loaded.
   entries.Merge(ui_);
   ui_->ensure_update();

   Gtk::Widget *item = ui_->get_widget("/Devices/Removable/RemItem0");
   ASSERT_NE(nullptr, item);
   std::vector<Gtk::ToggleButton *> buttons = Find<Gtk::ToggleButton>(item);
   // Depth-first order puts the main button first and the arrow second. The main button mirrors
   // the action; the arrow is down while the submenu is open.
   ASSERT_EQ(2u, buttons.size());
   Gtk::ToggleButton *button = buttons[0];
   Gtk::ToggleButton *arrow = buttons[1];
   ASSERT_TRUE(guikit::WaitFor([&] { return button->get_mapped() && arrow->get_mapped(); }));
   EXPECT_TRUE(button->get_active());
   EXPECT_FALSE(arrow->get_active());
   EXPECT_EQ(0, activated);
   EXPECT_EQ(0, toggled);

   /* Icons and text beside each other, important: the short label, its
    * doubled underscore shown once, right of the icon. */
   Gtk::Image *image = Find<Gtk::Image>(button).at(0);
   Gtk::Label *label = Find<Gtk::Label>(button).at(0);
   EXPECT_EQ("CD_ROM", label->get_text());
   ASSERT_TRUE(guikit::WaitFor([&] { return label->get_mapped() && image->get_mapped(); }));
   guikit::Rect imageRect = guikit::ScreenRect(GTK_WIDGET(image->gobj()));
   guikit::Rect labelRect = guikit::ScreenRect(GTK_WIDGET(label->gobj()));
   EXPECT_GE(labelRect.x, imageRect.x + imageRect.width);
   // The label's top lies above the icon's bottom, which rules out a label placed underneath.
   EXPECT_LT(labelRect.y, imageRect.y + imageRect.height);
   /* Not important: the icon alone. */
   action->set_is_important(false);
   guikit::Pump();
   // The label leaves its parent instead of being hidden, and the same object must return when the
   // action is important again, since the test goes on using this pointer.
   EXPECT_EQ(nullptr, label->get_parent());
   action->set_is_important(true);
   guikit::Pump();
   EXPECT_NE(nullptr, label->get_parent());
   /* Icons over text: the label below the icon. */
   toolbar_->set_toolbar_style(Gtk::TOOLBAR_BOTH);
   // At least 16 rows below the icon's top: with the icon at y 60, the label has to start at 76 or
   // lower.
   ASSERT_TRUE(guikit::WaitFor([&] {
      return label->get_mapped() && guikit::ScreenRect(GTK_WIDGET(label->gobj())).y >=
                                       guikit::ScreenRect(GTK_WIDGET(image->gobj())).y + 16;
   }));
   toolbar_->set_toolbar_style(Gtk::TOOLBAR_BOTH_HORIZ);

   /* The user's click turns it off and activates it once. */
   guikit::ClickWidget(GTK_WIDGET(button->gobj()));
   ASSERT_TRUE(guikit::WaitFor([&] { return !action->get_active(); }));
   EXPECT_FALSE(button->get_active());
   EXPECT_EQ(1, activated);
   guikit::ClickWidget(GTK_WIDGET(button->gobj()));
   ASSERT_TRUE(guikit::WaitFor([&] { return action->get_active(); }));
   EXPECT_EQ(2, activated);

   /* The arrow pops the submenu below the item. */
   Gtk::Menu *menu = action->GetSubmenu();
   guikit::ClickWidget(GTK_WIDGET(arrow->gobj()));
   ASSERT_TRUE(guikit::WaitFor([&] { return menu->get_mapped(); }));
   EXPECT_TRUE(arrow->get_active());
   // One row of overlap is allowed: for an item at y 80 that is 30 high, the menu may start at
   // 109.
   EXPECT_GE(guikit::ScreenRect(GTK_WIDGET(menu->gobj())).y,
             guikit::ScreenRect(GTK_WIDGET(item->gobj())).y +
                guikit::ScreenRect(GTK_WIDGET(item->gobj())).height - 1);
   ASSERT_TRUE(guikit::Key("Escape"));
   ASSERT_TRUE(guikit::WaitFor([&] { return !menu->get_mapped() && !arrow->get_active(); }));
   // Still the two clicks on the main button: opening and closing the submenu through the arrow
   // does not activate the action.
   EXPECT_EQ(2, activated);

   /* In the menu: a check item with the submenu, kept through updates the
    * UI manager makes when another group changes. */
   Gtk::CheckMenuItem *check =
      dynamic_cast<Gtk::CheckMenuItem *>(ui_->get_widget("/menubar/Devices/Removable/RemItem0"));
   ASSERT_NE(nullptr, check);
   EXPECT_TRUE(check->get_active());
   // The menu item and the arrow share one menu object, so pointers are compared here, not
   // contents.
   EXPECT_EQ(menu, check->get_submenu());
   group_->add(Gtk::Action::create("Other", "Other"));
   ui_->ensure_update();
   EXPECT_EQ(menu, check->get_submenu());
   /* Its item taken out and made again: the same submenu, whole. */
   entries.Unmerge(ui_);
   // Updating between Unmerge and Merge makes the manager carry out the removal before the entries
   // return, so the item really is made again.
   ui_->ensure_update();
   entries.Merge(ui_);
   ui_->ensure_update();
   // The old proxies went with the unmerge. Check item, tool item and buttons must be looked up
   // again before they are used.
   check = dynamic_cast<Gtk::CheckMenuItem *>(ui_->get_widget("/menubar/Devices/Removable/RemItem0"));
   ASSERT_NE(nullptr, check);
   EXPECT_EQ(menu, check->get_submenu());
   EXPECT_EQ(2u, menu->get_children().size());
   item = ui_->get_widget("/Devices/Removable/RemItem0");
   buttons = Find<Gtk::ToggleButton>(item);
   ASSERT_EQ(2u, buttons.size());
   button = buttons[0];

   action->set_active(false);
   // No waiting here: set_active() updates the proxies through signals that run before it returns.
   EXPECT_FALSE(check->get_active());
   EXPECT_FALSE(button->get_active());

   /* The pointer entering it in the open menu pops the submenu and
    * toggles nothing (GTK activates the item to open its submenu). */
   const int seen = activated;
   Gtk::Widget *devices = ui_->get_widget("/menubar/Devices");
   ASSERT_NE(nullptr, devices);
   guikit::ClickWidget(GTK_WIDGET(devices->gobj()));
   ASSERT_TRUE(guikit::WaitFor([&] { return check->get_mapped(); }));
   guikit::Rect entered = guikit::ScreenRect(GTK_WIDGET(check->gobj()));
   guikit::MovePointer(entered.CentreX(), entered.CentreY());
   ASSERT_TRUE(guikit::WaitFor([&] { return menu->get_mapped(); }));
   // Lets events still in the queue arrive, so that a late activation would show in the counter
   // before it is compared.
   guikit::Pump();
   EXPECT_EQ(seen, activated);
   EXPECT_FALSE(check->get_active());
   EXPECT_FALSE(action->get_active());

   /* Insensitive: each of its items. */
   action->set_sensitive(false);
   guikit::Pump();
   EXPECT_FALSE(item->is_sensitive());
   EXPECT_FALSE(button->is_sensitive());
   EXPECT_FALSE(check->is_sensitive());
}


TEST_F(ActionTest, AMenuToggleWithoutSubmenuHasNoArrow)
{
   Glib::RefPtr<view::MenuToggleAction> action = view::MenuToggleAction::create(
      "RemAction0", Gtk::Stock::CDROM, "_1. Sound", "Connect Sound", false, nullptr);
   group_->add(action);
   view::UIGroup entries;
   entries.Add("/Devices/Removable/", "RemItem0", "RemAction0");
   entries.Add("/menubar/Devices/Removable/", "RemItem0", "RemAction0");
   Show();
   entries.Merge(ui_);
   ui_->ensure_update();
   std::vector<Gtk::ToggleButton *> buttons =
      Find<Gtk::ToggleButton>(ui_->get_widget("/Devices/Removable/RemItem0"));
   // The arrow button exists even without a submenu; it is merely not visible, so the count stays
   // at two.
   ASSERT_EQ(2u, buttons.size());
   ASSERT_TRUE(guikit::WaitFor([&] { return buttons[0]->get_mapped(); }));
   EXPECT_FALSE(buttons[0]->get_active());
   EXPECT_FALSE(buttons[1]->get_visible());
   Gtk::MenuItem *item =
      dynamic_cast<Gtk::MenuItem *>(ui_->get_widget("/menubar/Devices/Removable/RemItem0"));
   ASSERT_NE(nullptr, item);
   EXPECT_EQ(nullptr, item->get_submenu());
}


/* Counts objects that have not been finalized yet. */
struct Alive {
   int count = 0;
   void Track(gpointer object) {
      ++count;
      // A weak reference does not keep the object alive, so tracking leaves lifetimes as they are.
      // An object tracked twice counts twice and is taken off twice. The callback keeps a bare
      // pointer to this counter, which therefore must not move or go away while tracked objects
      // live.
      g_object_weak_ref(G_OBJECT(object), [](gpointer self, GObject *) {
         --static_cast<Alive *>(self)->count;
      }, this);
   }
};


TEST_F(ActionTest, RebuildingMenuTogglesManyTimesLeavesNothingBehind)
{
   Show();
   Alive alive;
   view::UIGroup entries;
   auto rebuild = [&](int devices) {
      // get_actions() returns a list of its own, so removing actions from the group does not
      // disturb the loop.
      for (const Glib::RefPtr<Gtk::Action> &a : group_->get_actions()) {
         group_->remove(a);
      }
      // The list is refilled while the previous round's entries are still merged. Unmerge below
      // takes those out, and Merge then puts in the new ones.
      entries.Clear();
      for (int i = 0; i < devices; ++i) {
         std::string name = "RemAction" + std::to_string(i);
         Gtk::Menu *menu = DriveMenu();
         // Even numbers start on and odd ones off: with three devices, 0 and 2 are on and 1 is
         // off.
         Glib::RefPtr<view::MenuToggleAction> action = view::MenuToggleAction::create(
            name, Gtk::Stock::CDROM, "_" + name, "Connect", i % 2 == 0, menu);
         alive.Track(action->gobj());
         alive.Track(menu->gobj());
         for (Gtk::Widget *child : menu->get_children()) {
            alive.Track(child->gobj());
         }
         // The empty slot is connected to the action's activate signal, so the test also covers
         // actions that have a handler attached.
         group_->add(action, [] {});
         entries.Add("/menubar/Devices/Removable/", "RemItem" + std::to_string(i), name);
         entries.Add("/Devices/Removable/", "RemItem" + std::to_string(i), name);
      }
      entries.Unmerge(ui_);
      ui_->ensure_update();
      entries.Merge(ui_);
      ui_->ensure_update();
      for (int i = 0; i < devices; ++i) {
         for (const char *place : {"/menubar/Devices/Removable/RemItem", "/Devices/Removable/RemItem"}) {
            Gtk::Widget *proxy = ui_->get_widget(place + std::to_string(i));
            ASSERT_NE(nullptr, proxy);
            // Per device this tracks the action, the menu, its two items and two proxies, six
            // objects; three devices make 18 a round, and 20 rounds 360.
            alive.Track(proxy->gobj());
         }
      }
      guikit::Pump();
   };
   for (int round = 0; round < 20; ++round) {
      rebuild(3);
   }
   // The last round's three devices are still in use, so the count must be above zero. This shows
   // that the tracking works before a zero is trusted.
   EXPECT_LT(0, alive.count);
   // With no devices the loops do nothing: the old actions and entries go, and an empty list is
   // merged. After that none of the tracked objects may remain.
   rebuild(0);
   EXPECT_EQ(0, alive.count);
}

} // namespace
