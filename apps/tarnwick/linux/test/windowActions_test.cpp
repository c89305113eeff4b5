/* windowActions_test.cpp --
 *    The main window's own actions and the control bar on the window's
 *    test bed (windowBed.h): the eight actions and the pin's icon, the
 *    pin and the drawer, the grab key and the status bar's hint with VMs
 *    of the stand-in, the search-bar setting, the status bar, the device
 *    bar and the job frame's shadow.
 */
#include <unistd.h>

#include <gtkmm/accelmap.h>
#include <gtkmm/toggleaction.h>
#include <gtkmm/toolitem.h>

#include "lui/icons.h"
#include "pevrel/searchAction.h"
#include "view/SpinnerAction.h"
#include "vmhsPrefTestUtil.h"
#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::Collect;
using tarnwick::kGuestH;
using tarnwick::kGuestW;

const char kGrabHint[] = "To grab input, press Ctrl+G";
const char kGrabRequest[] = "mks/grabState/ request grabbed";

template <class T>
T
Property(GObject *object, const char *name)
{
   T value = T();
   g_object_get(object, name, &value, NULL);
   return value;
}

/* A horizontal size group holds w (GTK keeps a widget's groups on it). */
bool
InWidthGroup(Gtk::Widget *w)
{
   GSList *groups = static_cast<GSList *>(
      g_object_get_qdata(G_OBJECT(w->gobj()), g_quark_from_static_string("gtk-size-groups")));
   for (GSList *g = groups; g != NULL; g = g->next) {
      if (gtk_size_group_get_mode(GTK_SIZE_GROUP(g->data)) == GTK_SIZE_GROUP_HORIZONTAL) {
         return true;
      }
   }
   return false;
}

class ControlBarTest : public tarnwick::WindowTest {
protected:
   void SetUp() override {
      WindowTest::SetUp();
      /* The build tree as the library directory, as the program's
       * tests have it; then the stock icons and the icon theme's folder,
       * as the program has them. */
      std::string dir = HomePath(".halvex");
      mkdir(dir.c_str(), 0700);
      WriteFile(dir + "/config", std::string("libdir = \"") + getenv("TW_BINARY_DIR") + "\"\n");
      LoadPreferences(nullptr);
      static bool icons = false;
      if (!icons) {
         lui::InitStockIcons();
         icons = true;
      }
   }

   Glib::RefPtr<Gtk::Action> Act(const char *name) {
      return window_->GetActions()->get_action(name);
   }
   Glib::RefPtr<Gtk::ToggleAction> Stick() {
      return Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(Act("Stick"));
   }
   GObject *Drawer() {
      std::vector<pevrel::Drawer *> d;
      Collect(window_, &d);
      return d.size() == 1 ? G_OBJECT(d[0]->gobj()) : nullptr;
   }
   Gtk::Statusbar *StatusBar() {
      std::vector<Gtk::Statusbar *> bars;
      Collect(window_, &bars);
      return bars.size() == 1 ? bars[0] : nullptr;
   }
   /* The status bar's message as shown. */
   std::string StatusText() {
      std::vector<Gtk::Label *> labels;
      Collect(Glib::wrap(gtk_statusbar_get_message_area(StatusBar()->gobj())), &labels);
      return labels.empty() ? "?" : std::string(labels[0]->get_text());
   }
   /* Shows the window and waits until the server has it. */
   void Show() {
      window_->show();
      ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(*window_); }));
   }
   /* A key pressed on the window; waits until the action ran. */
   void Press(const char *key, const char *action) {
      int fired = 0;
      sigc::connection c = Act(action)->signal_activate().connect([&] { fired++; });
      guikit::Focus(XidOf(*window_));
      ASSERT_TRUE(guikit::Key(key));
      EXPECT_TRUE(guikit::WaitFor([&] { return fired == 1; })) << key;
      c.disconnect();
   }
   /* The stored pin, the toggle and the drawer agree on sticky. */
   bool PinIs(bool sticky) {
      return LoopUntil([&] {
         return prefs_->GetFSBarSticky() == sticky && Stick()->get_active() == sticky &&
                Property<gboolean>(Drawer(), "pinned") == (sticky ? TRUE : FALSE);
      });
   }
   /* The preferences the program reads its settings from, loaded from
    * text in the test's HOME (none when NULL). */
   void LoadPreferences(const char *text) {
      std::string dir = HomePath(".halvex");
      mkdir(dir.c_str(), 0700);
      unlink((dir + "/preferences").c_str());
      if (text != nullptr) {
         WriteFile(dir + "/preferences", text);
      }
      settings_.reset(new VmhsTestPrefs);
      settings_->Start();
   }
   void TearDown() override {
      WindowTest::TearDown();
      settings_.reset();
   }

   std::unique_ptr<VmhsTestPrefs> settings_;
};


TEST_F(ControlBarTest, TheEightActionsHaveTheirKindsLooksAndKeys)
{
   MakeWindow();
   enum Kind { PLAIN, TOGGLE, SPINNER, SEARCH };
   const struct {
      const char *name;
      Kind kind;
      const char *stock, *label, *tooltip;
      guint key;
      Gdk::ModifierType mods;
      bool sensitive;
   } rows[] = {
      {"Stick", TOGGLE, "tarnwick-pin", "_Always show controls", "Always show controls", GDK_F9,
       Gdk::ModifierType(0), true},
      {"Iconify", PLAIN, "diri-wm-iconify", "_Minimize", "Minimize the window", 0,
       Gdk::ModifierType(0), true},
      {"Fullscreen", PLAIN, "diri-wm-maximize", "_Restore", "Restore the window", GDK_F11,
       Gdk::ModifierType(0), true},
      {"Delete", PLAIN, "diri-wm-close", "_Close", "Close the window", 0, Gdk::ModifierType(0),
       true},
      {"Search", SEARCH, "", "", "", 0, Gdk::ModifierType(0), false},
      {"Spinner", SPINNER, "", "", "", 0, Gdk::ModifierType(0), true},
      {"TrainwreckSpinner", SPINNER, "", "", "", 0, Gdk::ModifierType(0), true},
      {"Grab", PLAIN, "", "", "", GDK_g, Gdk::CONTROL_MASK, true},
   };
   EXPECT_EQ(8u, window_->GetActions()->get_actions().size());
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      Glib::RefPtr<Gtk::Action> a = Act(row.name);
      ASSERT_TRUE(a);
      EXPECT_EQ(row.kind == TOGGLE, bool(Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(a)));
      EXPECT_EQ(row.kind == SPINNER, bool(Glib::RefPtr<view::SpinnerAction>::cast_dynamic(a)));
      EXPECT_EQ(row.kind == SEARCH, bool(Glib::RefPtr<pevrel::SearchAction>::cast_dynamic(a)));
      EXPECT_EQ(row.stock, a->property_stock_id().get_value().get_string());
      EXPECT_EQ(row.label, std::string(a->property_label().get_value()));
      EXPECT_EQ(row.tooltip, std::string(a->property_tooltip().get_value()));
      EXPECT_EQ(row.sensitive, a->get_sensitive());
      Gtk::AccelKey key;
      bool mapped = Gtk::AccelMap::lookup_entry(a->get_accel_path(), key) && key.get_key() != 0;
      EXPECT_EQ(row.key != 0, mapped);
      if (row.key != 0 && mapped) {
         EXPECT_EQ(row.key, key.get_key());
         EXPECT_EQ(row.mods, key.get_mod());
      }
   }

   /* The pin's drawing at every size it may be shown at. */
   Gtk::Window icons;
   Gtk::EventBox box;
   const unsigned background = 0xd8e0c0;
   box.modify_bg(Gtk::STATE_NORMAL, Gdk::Color("#d8e0c0"));
   Gtk::HBox row(false, 8);
   const Gtk::IconSize sizes[] = {Gtk::ICON_SIZE_MENU, Gtk::ICON_SIZE_LARGE_TOOLBAR,
                                  Gtk::ICON_SIZE_DND, Gtk::ICON_SIZE_DIALOG};
   std::vector<Gtk::Image *> images;
   for (Gtk::IconSize size : sizes) {
      images.push_back(Gtk::manage(new Gtk::Image(Gtk::StockID("tarnwick-pin"), size)));
      row.pack_start(*images.back(), false, false, 0);
   }
   box.add(row);
   icons.add(box);
   icons.show_all();
   GtkWidget *boxWidget = GTK_WIDGET(box.gobj());
   ASSERT_TRUE(guikit::WaitFor([&] {
      guikit::Rect r = guikit::ScreenRect(boxWidget);
      return icons.get_realized() && guikit::Shot::Grab(r).Pixel(r.x + 1, r.y + 1) == background;
   }));
   guikit::Shot shot = guikit::Shot::Screen();
   std::string svg = std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps/pevrel-pin.svg";
   for (size_t i = 0; i < images.size(); i++) {
      SCOPED_TRACE(i);
      int px = 0, py = 0;
      gtk_icon_size_lookup((GtkIconSize)(int)sizes[i], &px, &py);
      GdkPixbuf *drawn = gdk_pixbuf_new_from_file_at_size(svg.c_str(), 48, 48, NULL);
      ASSERT_NE(nullptr, drawn);
      GdkPixbuf *ref = gdk_pixbuf_scale_simple(drawn, px, py, GDK_INTERP_BILINEAR);
      GdkPixbuf *missing = guikit::MissingImage((GtkIconSize)(int)sizes[i]);
      guikit::Rect r = guikit::ScreenRect(GTK_WIDGET(images[i]->gobj()));
      int x = r.x + (r.width - px) / 2, y = r.y + (r.height - py) / 2;
      EXPECT_TRUE(guikit::ShowsImage(shot, x, y, ref, background)) << guikit::SaveFailureShot(shot);
      EXPECT_TRUE(guikit::DiffersFrom(shot, r.x + (r.width - gdk_pixbuf_get_width(missing)) / 2,
                                      r.y + (r.height - gdk_pixbuf_get_height(missing)) / 2,
                                      missing, background));
      g_object_unref(drawn);
      g_object_unref(ref);
      g_object_unref(missing);
   }
}


/* The drawer's settings, and the pin: stored negated, F9 flips the toggle
 * and the drawer together, and a new window starts from what is stored. */
TEST_F(ControlBarTest, ThePinAndTheDrawerFollowTheStoredValueAndF9FlipsBoth)
{
   MakeWindow();
   GObject *drawer = Drawer();
   ASSERT_NE(nullptr, drawer);
   EXPECT_EQ(300u, Property<guint>(drawer, "slide-delay"));
   EXPECT_EQ(1, Property<gint>(drawer, "overlap"));
   EXPECT_EQ(0, Property<gint>(drawer, "no-overlap"));
   EXPECT_FALSE(Property<gboolean>(drawer, "active")) << "inactive outside full screen";
   /* Over: the row with the menu bar; under: the column ending in the
    * status bar. */
   GtkWidget *over = Property<GtkWidget *>(drawer, "over");
   GtkWidget *under = Property<GtkWidget *>(drawer, "under");
   ASSERT_NE(nullptr, over);
   ASSERT_NE(nullptr, under);
   EXPECT_TRUE(GTK_IS_HBOX(over));
   EXPECT_TRUE(GTK_IS_VBOX(under));
   EXPECT_EQ(over, gtk_widget_get_parent(GTK_WIDGET(ui_->get_widget("/menubar")->gobj())));
   EXPECT_EQ(under, gtk_widget_get_parent(GTK_WIDGET(StatusBar()->gobj())));
   g_object_unref(over);
   g_object_unref(under);

   /* A fresh user: shown in full screen, autohide false. */
   EXPECT_TRUE(PinIs(true));
   Show();
   Press("F9", "Stick");
   EXPECT_TRUE(PinIs(false));

   /* Twice at once: both requests are served in turn, and it comes to
    * rest where it began. */
   int toggled = 0;
   sigc::connection t = Stick()->signal_activate().connect([&] { toggled++; });
   guikit::Focus(XidOf(*window_));
   ASSERT_TRUE(guikit::Key("F9"));
   ASSERT_TRUE(guikit::Key("F9"));
   ASSERT_TRUE(guikit::WaitFor([&] { return toggled >= 2; }));
   t.disconnect();
   ASSERT_TRUE(LoopUntil([&] { return Read("/user/prefState/new/").empty(); }));
   ASSERT_TRUE(PinIs(false));
   int changes = 0;
   sigc::connection c = prefs_->autohideFSBarChanged.connect([&] { changes++; });
   VmhsTestDrainLoop();
   guikit::Pump();
   VmhsTestDrainLoop();
   c.disconnect();
   EXPECT_EQ(0, changes) << "no request follows";
   EXPECT_EQ("", Read("/user/prefState/new/"));
   EXPECT_TRUE(PinIs(false));

   /* A new window starts from the stored value. */
   delete window_;
   window_ = nullptr;
   MakeWindow();
   EXPECT_FALSE(Stick()->get_active());
   EXPECT_FALSE(Property<gboolean>(Drawer(), "pinned"));
   EXPECT_TRUE(PinIs(false));
}


/* A pin change the preferences refuse (the damaged file cannot be put
 * aside: a folder has its name) leaves the pin as stored, and the
 * status bar says why, once. */
TEST_F(ControlBarTest, ARefusedPinChangeShowsTheStoredPinAndSaysWhy)
{
   LoadPreferences("this is = = not a preference file\n");
   ASSERT_EQ(0, mkdir(HomePath(".halvex/preferences.bad").c_str(), 0700));
   MakeWindow();
   ASSERT_TRUE(PinIs(true));
   Stick()->activate();
   const std::string said = "The preference could not be saved: ";
   ASSERT_TRUE(LoopUntil([&] { return StatusText().compare(0, said.size(), said) == 0; }))
      << StatusText();
   std::string text = StatusText();
   EXPECT_EQ(std::string::npos, text.find('\n')) << text;
   EXPECT_EQ('.', text.back()) << text;
   EXPECT_NE(".", text.substr(text.size() - 2, 1)) << text;
   EXPECT_TRUE(PinIs(true));
}


/* Ctrl+G asks the console for "grabbed" only with a VM attached and not
 * busy; the hint shows the console's state and the user's hot key. */
TEST_F(ControlBarTest, CtrlGGrabsAnIdleAttachedVMAndTheHintFollowsTheGrab)
{
   pevrel::VM *vm = OpenPoweredOn();
   MakeWindow();
   Show();
   EXPECT_EQ("", StatusText()) << "no hint without a VM";
   Press("Control+g", "Grab");
   EXPECT_EQ("", Read(vm_ + "mks/grabState/new"));
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Count(kGrabRequest));

   window_->SetVM(vm);
   EXPECT_EQ(kGrabHint, StatusText());
   Press("Control+g", "Grab");
   ASSERT_TRUE(Logged(kGrabRequest));
   EXPECT_TRUE(LoopUntil([&] { return StatusText() == "To release input, press Ctrl+Alt"; }))
      << StatusText();

   /* Another hot key changes the release hint. */
   cui::Prefs::HotKey key = {cui::Prefs::HOTKEY_DOWN, cui::Prefs::HOTKEY_UP,
                             cui::Prefs::HOTKEY_DOWN};
   prefs_->SetHotKey(key);
   EXPECT_TRUE(LoopUntil([&] { return StatusText() == "To release input, press Shift+Ctrl"; }))
      << StatusText();

   /* The console's own state, as the VM process sets it. */
   const struct {
      const char *state, *hint;
   } rows[] = {
      {"ungrabbedHard", kGrabHint},
      {"grabbedMotion", "To release input, press Shift+Ctrl"},
      {"ungrabbedSoft", kGrabHint},
      {"grabbed", "To release input, press Shift+Ctrl"},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.state);
      Say(std::string("set mks/grabState/val ") + row.state);
      EXPECT_TRUE(LoopUntil([&] { return StatusText() == row.hint; })) << StatusText();
   }

   /* A power request pending: nothing is asked for. */
   Say("set mks/grabState/val ungrabbedHard");
   ASSERT_TRUE(LoopUntil([&] { return StatusText() == kGrabHint; }));
   size_t asked = Count(kGrabRequest);
   Say("next exec:suspended hold");
   std::string suspend = Cmd("suspend", {});
   ASSERT_TRUE(LoopUntil([&] { return vm->IsBusy(cui::VM::BUSY_POWER); }));
   Press("Control+g", "Grab");
   EXPECT_EQ("", Read(vm_ + "mks/grabState/new"));
   Say("release exec");
   EXPECT_EQ("done", Outcome(suspend));
   VmhsTestDrainLoop();
   EXPECT_EQ(asked, Count(kGrabRequest));
}


/* "tarnwick.searchbar" as the program reads it, from the user's
 * preferences: the search toolbar instead of the device toolbar's
 * spinner, each resting on its icon. */
TEST_F(ControlBarTest, TheSearchBarSettingShowsTrainwreckInsteadOfTheDevicesSpinner)
{
   const struct {
      const char *prefs;
      bool searchBar;
   } rows[] = {
      {nullptr, false},
      {"tarnwick.searchbar = \"TRUE\"\n", true},
      {"tarnwick.searchbar = \"FALSE\"\n", false},
   };
   int px = 0, py = 0;
   gtk_icon_size_lookup(GTK_ICON_SIZE_LARGE_TOOLBAR, &px, &py);
   Glib::RefPtr<Gdk::Pixbuf> rest =
      lui::GetIconTheme()->load_icon("tarnwick-spinner-rest", px, Gtk::IconLookupFlags(0));
   ASSERT_TRUE(rest);
   /* The spinner that shows rests on its icon. */
   auto rests = [&](bool searchBar) {
      Gtk::Widget *shown = ui_->get_widget(searchBar ? "/Trainwreck/Spinner" : "/Devices/Spinner");
      if (shown == nullptr) {
         return false;
      }
      GtkWidget *item = GTK_WIDGET(shown->gobj());
      return guikit::WaitFor([&] {
         if (!gtk_widget_get_mapped(item)) {
            return false;
         }
         guikit::Rect r = guikit::ScreenRect(item);
         guikit::Shot shot = guikit::Shot::Grab(r);
         unsigned background = shot.Pixel(r.x, r.y);
         return guikit::Distance(shot, r.x + (r.width - px) / 2, r.y + (r.height - py) / 2,
                                 rest->gobj(), background) <= 6.0;
      });
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.prefs != nullptr ? row.prefs : "unset");
      LoadPreferences(row.prefs);
      pevrel::VM *vm = Open(cfg_);
      /* The window's own actions first, then the VM's in their place. */
      MakeWindow();
      Show();
      EXPECT_EQ(row.searchBar, ui_->get_widget("/Trainwreck")->get_visible());
      EXPECT_EQ(!row.searchBar, Act("Spinner")->get_visible());
      EXPECT_TRUE(Act("TrainwreckSpinner")->get_visible());
      EXPECT_TRUE(rests(row.searchBar)) << guikit::SaveFailureShot(guikit::Shot::Grab(Rect()));

      MergeVM(vm);
      window_->SetVM(vm);
      ASSERT_TRUE(XViewable(*window_));
      EXPECT_EQ(row.searchBar, ui_->get_widget("/Trainwreck")->get_visible());
      Glib::RefPtr<Gtk::ActionGroup> vmGroup = vm->GetActionGroups()[pevrel::VM::GROUP_VM];
      EXPECT_EQ(!row.searchBar, vmGroup->get_action("Spinner")->get_visible());
      EXPECT_TRUE(vmGroup->get_action("TrainwreckSpinner")->get_visible());
      Gtk::Widget *devicesSpinner = ui_->get_widget("/Devices/Spinner");
      ASSERT_NE(nullptr, devicesSpinner);
      EXPECT_EQ(!row.searchBar, devicesSpinner->get_visible());
      EXPECT_TRUE(rests(row.searchBar)) << guikit::SaveFailureShot(guikit::Shot::Grab(Rect()));

      delete window_;
      window_ = nullptr;
      mgr_->ReleaseVM(vm);
      ASSERT_TRUE(LoopUntil([&] { return vms_.back() == nullptr; }));
      settings_.reset();
   }
}


/* Hidden while the preference says so; shown again, the window fits the
 * guest with it. */
TEST_F(ControlBarTest, TheStatusBarFollowsItsPreferenceAndComingBackRefitsTheWindow)
{
   prefs_->SetShowStatusBar(false);
   ASSERT_TRUE(LoopUntil([&] { return !prefs_->GetShowStatusBar(); }));
   pevrel::VM *vm = OpenPoweredOn();
   Say("set guest/caps/resolutionSet 0");
   ASSERT_TRUE(LoopUntil([&] { return !vm->CanFitGuestToWindow(); }));
   MakeWindow();
   EXPECT_FALSE(StatusBar()->get_visible());
   window_->SetVM(vm);
   ASSERT_TRUE(ShowsWholeGuest());
   EXPECT_FALSE(StatusBar()->get_visible());

   window_->resize(900, 700);
   ASSERT_TRUE(guikit::WaitFor([&] { return Rect().width == 900 && Rect().height == 700; }));
   prefs_->SetShowStatusBar(true);
   GtkWidget *status = GTK_WIDGET(StatusBar()->gobj());
   guikit::Rect win, guest, bar;
   bool fits = guikit::WaitFor([&] {
      if (!gtk_widget_get_mapped(status)) {
         return false;
      }
      win = Rect();
      guest = guikit::WindowRect(GDK_WINDOW_XID(VmMks_GetDrawWindow(Screen()->GetMks())));
      bar = guikit::ScreenRect(status);
      return win.width < 900 && win.height < 700 && win.Contains(guest) && win.Contains(bar) &&
             bar.y >= guest.y + kGuestH && win.y + win.height == bar.y + bar.height;
   });
   EXPECT_TRUE(fits) << win.width << "x" << win.height << " guest " << guest.y << " bar "
                     << bar.y << "+" << bar.height;
   EXPECT_TRUE(ShowsWholeGuest());

   prefs_->SetShowStatusBar(false);
   EXPECT_TRUE(guikit::WaitFor([&] { return !StatusBar()->get_visible(); }));

   /* Switched on in full screen, it shows only once the window leaves. */
   window_->SetFullscreen(true);
   ASSERT_TRUE(guikit::WaitFor([&] { return window_->IsFullscreen(); }));
   prefs_->SetShowStatusBar(true);
   ASSERT_TRUE(LoopUntil([&] { return prefs_->GetShowStatusBar(); }));
   guikit::Pump();
   EXPECT_FALSE(StatusBar()->get_visible());
   window_->SetFullscreen(false);
   EXPECT_TRUE(guikit::WaitFor(
      [&] { return !window_->IsFullscreen() && gtk_widget_get_mapped(status); }));
}


TEST_F(ControlBarTest, TheDeviceBarPreferenceSetsTheWidthGroupAndTheOverflowArrow)
{
   MakeWindow();
   Gtk::Toolbar *devices = dynamic_cast<Gtk::Toolbar *>(ui_->get_widget("/Devices"));
   Gtk::Toolbar *dummy = dynamic_cast<Gtk::Toolbar *>(ui_->get_widget("/DevicesDummy"));
   ASSERT_NE(nullptr, devices);
   ASSERT_NE(nullptr, dummy);
   /* The default: device buttons on the bar. */
   EXPECT_TRUE(InWidthGroup(dummy));
   EXPECT_TRUE(devices->get_show_arrow());
   EXPECT_FALSE(dummy->get_show_arrow());
   EXPECT_FALSE(InWidthGroup(devices)) << "only in full screen";
   for (bool toplevel : {false, true, false}) {
      SCOPED_TRACE(toplevel);
      prefs_->SetDeviceBarToplevel(toplevel);
      EXPECT_TRUE(LoopUntil([&] {
         return InWidthGroup(dummy) == toplevel && devices->get_show_arrow() == toplevel;
      }));
      EXPECT_FALSE(dummy->get_show_arrow());
   }
}


TEST_F(ControlBarTest, TheJobFrameTakesTheStatusBarsShadow)
{
   MakeWindow();
   Show();
   const struct {
      const char *name;
      Gtk::ShadowType shadow;
   } rows[] = {
      {"GTK_SHADOW_ETCHED_OUT", Gtk::SHADOW_ETCHED_OUT},
      {"GTK_SHADOW_NONE", Gtk::SHADOW_NONE},
      {"GTK_SHADOW_OUT", Gtk::SHADOW_OUT},
      /* GTK's own default, which the other tests expect. */
      {"GTK_SHADOW_IN", Gtk::SHADOW_IN},
   };
   int n = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      std::string style = "shadow" + std::to_string(n++);
      std::string rc = "style \"" + style + "\" { GtkStatusbar::shadow-type = " + row.name +
                       " }\nwidget_class \"*GtkStatusbar\" style \"" + style + "\"\n";
      gtk_rc_parse_string(rc.c_str());
      gtk_rc_reset_styles(gtk_settings_get_default());
      EXPECT_TRUE(guikit::WaitFor([&] { return JobFrame()->get_shadow_type() == row.shadow; }))
         << JobFrame()->get_shadow_type();
   }
}

} // namespace
