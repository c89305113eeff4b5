/* vmRemovable_test.cpp --
 *    The removable-device menu of the application's VM object on the
 *    main window's test bed (windowBed.h), the window as the VM's dialog
 *    manager: a running VM of the stand-in with a CD-ROM and a floppy on
 *    images, an adapter on NAT, sound and two ports, over host services
 *    that list the fake host's drives. The entries in the Devices toolbar
 *    and menu, their submenus opened and chosen from with XTest input,
 *    what the stand-in and host services receive, the image chooser,
 *    refusals and a device gone from the configuration.
 */
#include <linux/cdrom.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtkmm/checkmenuitem.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/radiomenuitem.h>
#include <gtkmm/separatormenuitem.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/toolitem.h>

#include "fakeHost.h"
#include "lui/icons.h"
#include "pevrel/prefsDlg.h"
#include "pevrel/vmRemovable.h"
#include "view/MenuToggleAction.h"
#include "vmhsPrefTestUtil.h"
#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

// Lists of shown texts throughout the tests: menu items, labels and action names, compared whole
// so that order and separators count too.
typedef std::vector<std::string> Seq;

// Both keys are relative to the VM's own path, so reads put vm_ in front while the lines sent with
// Say leave it off. The value at kCdrom is the kind of backing, "device" or "image"; its details
// sit below it, in /device/hostdev and /image/filePath. The value at kNic is the connection type
// itself, such as "hostOnly".
const char kCdrom[] = "vmx/cfgState/val/dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif";
const char kNic[] = "vmx/cfgState/val/dev/#_nic0/class/nic/hostif";


// Checks the label functions alone, without a VM. Just the ending " 1" is dropped from a name:
// "Floppy 1" becomes "Floppy", while "Floppy 2", "CD-ROM 11" and a bare "1" stay whole, and " 1"
// leaves an empty name.
TEST(RemovableLabels, NumberedEscapedAndValid)
{
   // The index counts from 0 and the label from 1, so index 8 gives "_9. " with the digit as
   // mnemonic, and index 9 gives "10. " with none. An underscore of the name is doubled so that
   // GTK draws it instead of taking it for a mnemonic, and each invalid byte becomes one
   // replacement character of three bytes.
   const struct {
      int index;
      const char *label;
      const char *action;   /* the action's label */
      const char *shown;    /* what a label widget shows of it */
      guint mnemonic;
   } rows[] = {
      {0, "Floppy 1", "_1. Floppy", "1. Floppy", GDK_1},
      {1, "Floppy 2", "_2. Floppy 2", "2. Floppy 2", GDK_2},
      {0, "CD-ROM 11", "_1. CD-ROM 11", "1. CD-ROM 11", GDK_1},
      {2, "My_Drive 1", "_3. My__Drive", "3. My_Drive", GDK_3},
      {8, "Sound Adapter", "_9. Sound Adapter", "9. Sound Adapter", GDK_9},
      {9, "Sound Adapter", "10. Sound Adapter", "10. Sound Adapter", GDK_VoidSymbol},
      {10, "Serial 1", "11. Serial", "11. Serial", GDK_VoidSymbol},
      {0, "1", "_1. 1", "1. 1", GDK_1},
      {0, " 1", "_1. ", "1. ", GDK_1},
      {3, "Bad\xff\xfe_Name 2", "_4. Bad\xef\xbf\xbd\xef\xbf\xbd__Name 2",
       "4. Bad\xef\xbf\xbd\xef\xbf\xbd_Name 2", GDK_4},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.label);
      std::string label = pevrel::RemovableLabel(row.index, pevrel::RemovableDisplayName(row.label));
      EXPECT_EQ(row.action, label);
      ASSERT_TRUE(g_utf8_validate(label.c_str(), -1, NULL));
      // A real label widget parses the result, which proves that the doubled underscore shows as
      // one and that the digit alone is the mnemonic. A label without a mnemonic reports
      // GDK_VoidSymbol.
      Gtk::Label shown;
      shown.set_text_with_mnemonic(label);
      EXPECT_EQ(row.shown, shown.get_text());
      EXPECT_EQ(row.mnemonic, shown.get_mnemonic_keyval());
   }

   /* A drive's choices: host drives and the file an image has. */
   const struct {
      // Unlike the index above, this number already counts from 1: 9 is the last one to get a
      // mnemonic and 10 goes without. The text gets the same escaping, but nothing is cut from its
      // end.
      int n;
      const char *text;
      const char *label;
   } backings[] = {
      {1, "/dev/hdc", "_1. /dev/hdc"},
      {9, "boot_disk.flp", "_9. boot__disk.flp"},
      {10, "/dev/scd7", "10. /dev/scd7"},
      {2, "disk\xc3(.iso", "_2. disk\xef\xbf\xbd(.iso"},
   };
   for (const auto &b : backings) {
      SCOPED_TRACE(b.text);
      EXPECT_EQ(b.label, pevrel::BackingLabel(b.n, b.text));
   }
}


/* The window's file chooser, answered as a user answers it. */
Gtk::FileChooserDialog *
Chooser(const std::vector<Gtk::Window *> &dialogs)
{
   // The first file chooser among the open dialogs, or null. The tests use null as well, to wait
   // until the chooser has closed.
   for (Gtk::Window *w : dialogs) {
      if (Gtk::FileChooserDialog *c = dynamic_cast<Gtk::FileChooserDialog *>(w)) {
         return c;
      }
   }
   return nullptr;
}


GtkWidget *
StockButton(Gtk::Window &w, const char *stock)
{
   // A button made from a stock item keeps the stock id as its label, so "gtk-open" is found
   // whatever text the user's language shows. Hidden buttons are passed over; null means that no
   // visible one matches.
   for (GtkWidget *b : XFind(w, [](GtkWidget *x) { return GTK_IS_BUTTON(x); })) {
      const char *label = gtk_button_get_label(GTK_BUTTON(b));
      if (label != nullptr && std::string(label) == stock && gtk_widget_get_visible(b)) {
         return b;
      }
   }
   return nullptr;
}


// The bed of the tests on a running VM. A rebuild replaces the actions, tool items and menus, so
// the helpers take a device's shown name and look its widgets up anew at each call; a pointer kept
// across a rebuild may be stale.
class RemovableTest : public tarnwick::WindowDlgMgrTest {
protected:
   void SetUp() override {
      /* The chooser keeps its settings and GTK's recent files in folders
       * named once per process, in the kit's home (which outlives the
       * test's own); GTK leaks a name when they are missing. */
      g_mkdir_with_parents((std::string(g_get_user_config_dir()) + "/gtk-2.0").c_str(), 0700);
      g_mkdir_with_parents(g_get_user_data_dir(), 0700);
      gtk_recent_manager_get_default();
      // The fake host has two CD-ROM drives and one floppy drive. They are the host entries the
      // submenus list: /dev/hdc and /dev/sr0 for the CD-ROM, /dev/fd0 for the floppy.
      drives_.File("/proc/ide/hdc/media", "cdrom\n");
      drives_.Node("/dev/hdc", S_IFBLK, 22, 0);
      drives_.Node("/dev/sr0", S_IFBLK, 11, 0, {{CDROM_DRIVE_STATUS, Ok}});
      drives_.Node("/dev/fd0", S_IFBLK, 2, 0, {{FDGETDRVPRM, Fill(FDGETDRVPRM, 4)}});
      WindowDlgMgrTest::SetUp();
      /* The device icons from the build tree, named as the program's
       * library directory in the user's configuration. */
      mkdir(HomePath(".halvex").c_str(), 0700);
      // The stream is a temporary that closes at the end of this statement, so the whole line is
      // in the file before layered_ starts. The icons are registered last, once libdir can be read
      // from the preferences.
      std::ofstream(HomePath(".halvex/config"))
         << "libdir = \"" << getenv("TW_BINARY_DIR") << "\"\n";
      layered_.Start();
      lui::InitStockIcons();
      // The two images that kDevices names by bare file name, put into the VM's folder where the
      // chooser is later expected to select them.
      for (const char *file : {"demo.iso", "boot_disk.flp"}) {
         std::ofstream(vmDir_ + "/" + file) << "image";
      }
   }
   const char *VmText() const override { return kDevices; }

   static constexpr const char *kDevices =
      "config.version = \"8\"\n"
      "virtualHW.version = \"4\"\n"
      "displayName = \"Box\"\n"
      "guestOS = \"winxphome\"\n"
      "memsize = \"256\"\n"
      "ide1:0.present = \"TRUE\"\n"
      "ide1:0.deviceType = \"cdrom-image\"\n"
      "ide1:0.fileName = \"demo.iso\"\n"
      "floppy0.present = \"TRUE\"\n"
      "floppy0.fileType = \"file\"\n"
      "floppy0.fileName = \"boot_disk.flp\"\n"
      "floppy0.startConnected = \"FALSE\"\n"
      "ethernet0.present = \"TRUE\"\n"
      "ethernet0.connectionType = \"nat\"\n"
      "sound.present = \"TRUE\"\n"
      "serial0.present = \"TRUE\"\n"
      "parallel0.present = \"TRUE\"\n";
   // The removable devices kDevices describes: CD-ROM, floppy, network adapter, sound, serial and
   // parallel port. Start and Rebuild wait for exactly this number, so a device added to the text
   // above must be counted here too.
   static constexpr int kDeviceCount = 6;

   /* The window, the VM on it powered on, its devices' entries built. */
   void Start() {
      // Each test calls this first, as vm_obj_ is null until then. A failed assertion here returns
      // from this helper alone, and the test body runs on.
      vm_obj_ = OpenPoweredOn();
      ASSERT_NE(nullptr, vm_obj_);
      MergeVM(vm_obj_);
      window_->SetVM(vm_obj_);
      window_->show();
      ASSERT_TRUE(LoopUntil([&] { return Count() == kDeviceCount; }));
      // The actions exist before their widgets are on the screen. Waiting for a mapped tool item
      // lets the tests click and grab pixels straight after Start.
      ASSERT_TRUE(guikit::WaitFor([&] {
         Gtk::ToolItem *item = Tool("/Devices", "CD-ROM");
         return item != nullptr && item->get_mapped();
      }));
   }
   Glib::RefPtr<Gtk::ActionGroup> Group() {
      return vm_obj_->GetActionGroups().at(pevrel::VM::GROUP_REMDEV);
   }
   int Count() { return (int)Group()->get_actions().size(); }
   /* The action of the device shown as name, and its index. */
   Glib::RefPtr<view::MenuToggleAction> Action(const std::string &name, int *index = nullptr) {
      // Actions are named by position, "RemAction0" upwards, and the position of a device may
      // change with a rebuild. The device is therefore found by its short label, which carries no
      // number. The result is empty when no action has that name, and index is then left
      // untouched.
      for (int i = 0; i < Count(); i++) {
         Glib::RefPtr<Gtk::Action> a = Group()->get_action("RemAction" + std::to_string(i));
         if (a && a->property_short_label().get_value() == name) {
            if (index != nullptr) {
               *index = i;
            }
            return Glib::RefPtr<view::MenuToggleAction>::cast_dynamic(a);
         }
      }
      return Glib::RefPtr<view::MenuToggleAction>();
   }
   /* The device's entry in a toolbar ("/Devices", "/DevicesDummy"). */
   Gtk::ToolItem *Tool(const std::string &bar, const std::string &name) {
      int i = -1;
      if (!Action(name, &i)) {
         return nullptr;
      }
      // The action's index also names the widget: index 1 in "/Devices" is
      // "/Devices/Removable/RemItem1". The result is null both when the device is gone and when
      // its entry is not placed in that toolbar, as after the preference moves the entries to the
      // menu.
      return dynamic_cast<Gtk::ToolItem *>(
         ui_->get_widget(bar + "/Removable/RemItem" + std::to_string(i)));
   }
   /* The device's toggle button and its submenu's arrow. */
   static std::vector<Gtk::ToggleButton *> Buttons(Gtk::ToolItem *item) {
      // The order of collection matters to the callers: element 0 is the button that connects and
      // disconnects, element 1 the arrow that opens the submenu. The arrow exists for devices
      // without a submenu too, but hidden.
      std::vector<Gtk::ToggleButton *> b;
      tarnwick::Collect(item, &b);
      return b;
   }
   static std::string Stock(Gtk::ToolItem *item) {
      std::vector<Gtk::Image *> images;
      tarnwick::Collect(item, &images);
      if (images.empty()) {
         return "";
      }
      Gtk::StockID id;
      Gtk::IconSize size;
      images[0]->get_stock(id, size);
      return id.get_string();
   }
   /* The tooltip a hover over the device's button shows: the nearest
    * one up to the tool item. */
   static std::string Tooltip(Gtk::ToolItem *item) {
      // The walk includes the tool item itself and stops at its parent, so a tooltip of the whole
      // toolbar is not taken for the device's.
      for (Gtk::Widget *w = Buttons(item).at(0); w != nullptr && w != item->get_parent();
           w = w->get_parent()) {
         if (w->get_has_tooltip()) {
            return w->get_tooltip_text();
         }
      }
      return "";
   }
   /* "label|shown|stock|tooltip|on or off|arrow or none" of a toolbar
    * entry. */
   std::string Describe(const std::string &name) {
      Gtk::ToolItem *item = Tool("/Devices", name);
      if (item == nullptr) {
         return "none";
      }
      std::vector<Gtk::Label *> labels;
      tarnwick::Collect(item, &labels);
      std::vector<Gtk::ToggleButton *> b = Buttons(item);
      // For the connected CD-ROM in first place this gives "_1.
      // CD-ROM|CD-ROM|diri_dev_cd|Disconnect CD-ROM|on|arrow". One string per entry lets a test
      // wait for icon, tooltip and state together, so that it does not pass on a half-changed
      // entry.
      return Action(name)->property_label().get_value() + "|" +
             (labels.empty() ? "" : labels[0]->get_text()) + "|" + Stock(item) + "|" +
             Tooltip(item) + "|" + (b.at(0)->get_active() ? "on" : "off") + "|" +
             (b.at(1)->get_visible() ? "arrow" : "none");
   }
   // Null both for an unknown device and for one whose action has no submenu, such as the sound
   // adapter. The menu belongs to the action; callers do not free it.
   Gtk::Menu *Submenu(const std::string &name) {
      Glib::RefPtr<view::MenuToggleAction> a = Action(name);
      return a ? a->GetSubmenu() : nullptr;
   }
   // The label as it was set, with mnemonic underscores and doubled underscores, not as it is
   // drawn. Names passed to Item and Choose must therefore read "_2. /dev/sr0" or "_2.
   // boot__disk.flp".
   static std::string Text(Gtk::MenuItem *item) {
      Gtk::Label *label = dynamic_cast<Gtk::Label *>(item->get_child());
      return label != nullptr ? label->get_label() : "";
   }
   /* The shown items: "-", a check item "[x]"/"[ ]", a radio "(*)"/"( )". */
   Seq Items(const std::string &name) {
      Seq out;
      Gtk::Menu *menu = Submenu(name);
      if (menu == nullptr) {
         return out;
      }
      for (Gtk::Widget *w : menu->get_children()) {
         if (!w->get_visible()) {
            continue;
         }
         // The order of these casts matters: a radio item is also a check item, and separators,
         // radio and check items are all menu items. Testing the general type first would report
         // "_NAT (*)" as "_NAT [x]".
         if (dynamic_cast<Gtk::SeparatorMenuItem *>(w) != nullptr) {
            out.push_back("-");
         } else if (Gtk::RadioMenuItem *r = dynamic_cast<Gtk::RadioMenuItem *>(w)) {
            out.push_back(Text(r) + (r->get_active() ? " (*)" : " ( )"));
         } else if (Gtk::CheckMenuItem *c = dynamic_cast<Gtk::CheckMenuItem *>(w)) {
            out.push_back(Text(c) + (c->get_active() ? " [x]" : " [ ]"));
         } else if (Gtk::MenuItem *m = dynamic_cast<Gtk::MenuItem *>(w)) {
            out.push_back(Text(m));
         }
      }
      return out;
   }
   Gtk::MenuItem *Item(const std::string &name, const std::string &label) {
      Gtk::Menu *menu = Submenu(name);
      if (menu == nullptr) {
         return nullptr;
      }
      // Hidden items are found here as well, unlike in Items; Choose waits for the item to be
      // mapped before it clicks.
      for (Gtk::Widget *w : menu->get_children()) {
         Gtk::MenuItem *m = dynamic_cast<Gtk::MenuItem *>(w);
         if (m != nullptr && Text(m) == label) {
            return m;
         }
      }
      return nullptr;
   }
   /* Pops the device's submenu from its toolbar arrow and clicks an item.
    * The menu may go with the click (a rebuild): it is held until then. */
   void Choose(const std::string &name, const std::string &label) {
      /* A rebuilt entry is placed first; a change of the configuration
       * may rebuild the menus once more meanwhile: the entry that shows
       * is the one taken. */
      Gtk::ToggleButton *arrow = nullptr;
      // The entry is looked up again on every round, since a rebuild may replace it while waiting.
      // A width above 1 shows that the arrow has been laid out: GTK gives a widget a 1 by 1
      // allocation until its container places it.
      ASSERT_TRUE(guikit::WaitFor([&] {
         Gtk::ToolItem *tool = Tool("/Devices", name);
         arrow = tool != nullptr && Buttons(tool).size() > 1 ? Buttons(tool).at(1) : nullptr;
         return arrow != nullptr && arrow->get_mapped() && arrow->get_allocation().get_width() > 1;
      })) << name;
      ASSERT_NE(nullptr, Submenu(name)) << name;
      GtkWidget *menu = GTK_WIDGET(Submenu(name)->gobj());
      guikit::ClickWidget(GTK_WIDGET(arrow->gobj()));
      ASSERT_TRUE(guikit::WaitFor([&] { return gtk_widget_get_mapped(menu); })) << name;
      Gtk::MenuItem *item = Item(name, label);
      ASSERT_NE(nullptr, item) << label;
      ASSERT_TRUE(guikit::WaitFor([&] { return item->get_mapped(); })) << label;
      guikit::Rect r = guikit::ScreenRect(GTK_WIDGET(item->gobj()));
      guikit::MovePointer(r.CentreX(), r.CentreY());
      // The reference keeps the menu valid for the wait below, even if the click leads to a
      // rebuild that drops it. That wait is an EXPECT because an ASSERT would return early and
      // skip the unref.
      g_object_ref(menu);
      guikit::Click(r.CentreX(), r.CentreY());
      EXPECT_TRUE(guikit::WaitFor([&] { return !gtk_widget_get_mapped(menu); })) << label;
      g_object_unref(menu);
   }
   /* The view holds the whole guest: at its height, and as wide or,
    * when the device row is wider, wider. */
   bool HoldsWholeGuest() {
      return guikit::WaitFor([&] {
         int w = 0, h = 0;
         if (Screen() != nullptr) {
            Screen()->GetViewSize(w, h);
         }
         return w >= tarnwick::kGuestW && h == tarnwick::kGuestH;
      });
   }
   /* What the VM process has served of configuration requests. */
   size_t Saves() { return Count("standin: cfgState"); }
   /* The keys the last one changed, each with a blank before and after. */
   std::string LastSave() {
      std::string log = StandinLog();
      size_t at = log.rfind("standin: cfgState");
      if (at == std::string::npos) {
         return "none";
      }
      // Cuts the rest of the last request's line and adds a blank. A line "standin: cfgState a/b"
      // gives " a/b ", so searching for " a/b " matches the whole key and not a longer one that
      // contains it. A request that changed no key gives a single blank.
      at += strlen("standin: cfgState");
      return log.substr(at, log.find('\n', at) - at) + " ";
   }
   using WindowDlgMgrTest::Count;
   /* A rebuild, through a change under vmx/remDev/ that the menus do not
    * show (the sound adapter's state flips). */
   void Rebuild() {
      // Holding the old action keeps its address from being reused, so the comparison below tells
      // a new action from the old one for certain.
      Glib::RefPtr<Gtk::Action> before = Group()->get_action("RemAction0");
      // The device path comes with the VM's path in front, which is cut off here because Say takes
      // keys relative to the VM. The slash is added just when the path does not end in one.
      std::string sound = vm_obj_->FindRemoteDevicePath("sound").substr(vm_.size());
      if (sound.back() != '/') {
         sound += '/';
      }
      bool on = Read(vm_ + sound + "connectState/val") == "connected";
      Say("set " + sound + "connectState/val " + (on ? "disconnected" : "connected"));
      // All six devices must be present again before this ends, so Rebuild cannot be used in a
      // test that has removed one. ensure_update then makes the UI manager place the new widgets
      // at once instead of in a later idle call.
      ASSERT_TRUE(LoopUntil([&] {
         return Count() == kDeviceCount && Group()->get_action("RemAction0") != before;
      }));
      ui_->ensure_update();
   }
   /* The one error dialog, showing text, closed. */
   void ExpectError(const std::string &text) {
      Gtk::Window *error = OneDialog();
      ASSERT_NE(nullptr, error) << text;
      EXPECT_TRUE(HasLabel(*error, text)) << ::testing::PrintToString(Labels(*error));
      XClose(*error);
      ASSERT_TRUE(guikit::WaitFor([&] { return Dialogs().empty(); }));
   }
   /* The chooser the VM opened, once its folder is read. */
   Gtk::FileChooserDialog *OpenChooser(const std::string &name) {
      // This function returns a value, so it cannot use ASSERT: it reports with EXPECT and returns
      // null, and callers must check for that. The item is looked for first, so a missing one
      // fails here without opening the menu.
      Gtk::MenuItem *choose = Item(name, "Choose _Disk Image...");
      EXPECT_NE(nullptr, choose);
      if (choose == nullptr) {
         return nullptr;
      }
      Choose(name, "Choose _Disk Image...");
      Gtk::FileChooserDialog *c = nullptr;
      EXPECT_TRUE(guikit::WaitFor([&] {
         c = Chooser(Dialogs());
         return c != nullptr && c->get_mapped();
      }));
      return c;
   }
   /* Chooses path in the chooser and clicks Open. */
   void Pick(Gtk::FileChooserDialog *c, const std::string &path) {
      c->set_filename(path);
      // The chooser reads folders asynchronously and takes the selection over later. Clicking Open
      // before get_filename reports the path could answer with another file or none.
      ASSERT_TRUE(guikit::WaitFor([&] { return c->get_filename() == path; }));
      GtkWidget *open = StockButton(*c, "gtk-open");
      ASSERT_NE(nullptr, open);
      guikit::ClickWidget(open);
      ASSERT_TRUE(guikit::WaitFor([&] { return Chooser(Dialogs()) == nullptr; }));
   }
   // Reads the configuration file anew on each call, so it can be polled. The added newline ties
   // the match to the end of a line: a value that merely begins like the expected one does not
   // count.
   bool FileHas(const std::string &line) {
      return VmdbReadFile(cfg_).find(line + "\n") != std::string::npos;
   }

   FakeHost drives_;
   VmhsTestPrefs layered_;
   pevrel::VM *vm_obj_ = nullptr;
};


/* Icons at the toolbar's size, from their image files. */
GdkPixbuf *
Icon(const std::string &stock)
{
   std::string file = std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps/" + stock + ".png";
   GdkPixbuf *full = gdk_pixbuf_new_from_file(file.c_str(), NULL);
   if (full == nullptr) {
      return nullptr;
   }
   // The full image is scaled to the menu icon size to give the pixels expected on the screen. The
   // caller owns the result and must unref it; null means that the image file could not be loaded.
   int w = 0, h = 0;
   gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h);
   GdkPixbuf *icon = gdk_pixbuf_scale_simple(full, w, h, GDK_INTERP_BILINEAR);
   g_object_unref(full);
   return icon;
}


::testing::AssertionResult
ShowsIcon(Gtk::ToolItem *item, const std::string &stock)
{
   std::vector<Gtk::Image *> images;
   tarnwick::Collect(item, &images);
   if (images.empty()) {
      return ::testing::AssertionFailure() << "no image";
   }
   GdkPixbuf *icon = Icon(stock);
   if (icon == nullptr) {
      return ::testing::AssertionFailure() << "no file for " << stock;
   }
   /* Laid over the button's own colour beside the image (a pressed
    * button is darker). */
   guikit::Rect r = guikit::ScreenRect(GTK_WIDGET(images[0]->gobj()));
   guikit::Shot shot = guikit::Shot::Grab(guikit::ScreenRect(GTK_WIDGET(item->gobj())));
   // The colour one pixel left of the image, at half its height, stands for what shows through the
   // icon's transparent parts. The grab covers the whole tool item so that this pixel is in it.
   unsigned background = shot.Pixel(r.x - 1, r.CentreY());
   // The icon is centred in the area of its image widget: in an area 20 wide, an icon 16 wide
   // starts 2 pixels in.
   int x = r.x + (r.width - gdk_pixbuf_get_width(icon)) / 2;
   int y = r.y + (r.height - gdk_pixbuf_get_height(icon)) / 2;
   ::testing::AssertionResult shows = guikit::ShowsImage(shot, x, y, icon, background);
   g_object_unref(icon);
   return shows;
}


TEST_F(RemovableTest, TheToolbarShowsEveryDeviceAndAClickTogglesIt)
{
   Start();
   /* In the configuration's order; the ports and sound without submenu. */
   Seq shown;
   for (int i = 0; i < Count(); i++) {
      shown.push_back(Group()->get_action("RemAction" + std::to_string(i))->get_short_label());
   }
   // The names are compared sorted, and the number expected in each label below comes from the
   // index Action reports. The rows thus hold in whatever order the group lists the devices.
   std::vector<std::string> names = shown;
   std::sort(names.begin(), names.end());
   EXPECT_EQ((Seq{"CD-ROM", "Ethernet", "Floppy", "Parallel Port", "Serial Port",
                  "Sound Adapter"}),
             names);
   const struct {
      const char *name;
      const char *stock;
      const char *tooltip;
      const char *state;
   } rows[] = {
      {"CD-ROM", "diri_dev_cd", "Disconnect CD-ROM", "on|arrow"},
      {"Floppy", "diri_dev_floppy_disabled", "Connect Floppy", "off|arrow"},
      {"Ethernet", "diri_dev_nic", "Disconnect Ethernet", "on|arrow"},
      {"Sound Adapter", "diri_dev_sound", "Disconnect Sound Adapter", "on|none"},
      {"Serial Port", "diri_dev_serial", "Disconnect Serial Port", "on|none"},
      {"Parallel Port", "diri_dev_parallel", "Disconnect Parallel Port", "on|none"},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      int i = -1;
      ASSERT_TRUE(Action(row.name, &i));
      EXPECT_EQ("_" + std::to_string(i + 1) + ". " + row.name + "|" + row.name + "|" +
                   row.stock + "|" + row.tooltip + "|" + row.state,
                Describe(row.name));
      EXPECT_NE(nullptr, Tool("/DevicesDummy", row.name));
      // A submenu must exist exactly when the arrow is visible: the ports and the sound adapter
      // have neither.
      EXPECT_EQ(std::string(row.state).find("arrow") == std::string::npos,
                Submenu(row.name) == nullptr);
   }
   Seq inMenu = MenuActions("/menubar/Devices");
   // With the preference as it starts out, the entries are in the toolbar and none is in the
   // Devices menu; 9 is the length of "RemAction".
   EXPECT_EQ(inMenu.end(), std::find_if(inMenu.begin(), inMenu.end(), [](const std::string &a) {
                return a.compare(0, 9, "RemAction") == 0;
             }));
   /* Building asked the VM for nothing; the window took the taller bar
    * (and the row's whole width) and still shows the whole guest. */
   EXPECT_EQ(0u, Count("standin: remDev"));
   ASSERT_TRUE(Logged("standin: drawing into window"));
   EXPECT_TRUE(HoldsWholeGuest());
   EXPECT_EQ(0u, Count("standin: resolution"));
   EXPECT_TRUE(ShowsIcon(Tool("/Devices", "CD-ROM"), "diri_dev_cd"));
   EXPECT_TRUE(ShowsIcon(Tool("/Devices", "Floppy"), "diri_dev_floppy_disabled"));
   guikit::Rect floppy = guikit::ScreenRect(GTK_WIDGET(Buttons(Tool("/Devices", "Floppy")).at(0)->gobj()));
   guikit::MovePointer(floppy.CentreX(), floppy.CentreY());
   // Describe reads the tooltip as a property; this checks that hovering really brings it up. GTK
   // shows a tooltip in a toplevel window of its own, so the labels of all mapped toplevels are
   // searched.
   EXPECT_TRUE(guikit::WaitFor([&] {
      for (Gtk::Window *w : Gtk::Window::list_toplevels()) {
         Seq texts = w->get_mapped() ? Labels(*w) : Seq();
         if (std::find(texts.begin(), texts.end(), "Connect Floppy") != texts.end()) {
            return true;
         }
      }
      return false;
   })) << "no tooltip shown";

   /* A click asks for the other state; the rebuild shows what the VM
    * reports. */
   guikit::ClickWidget(GTK_WIDGET(Buttons(Tool("/Devices", "CD-ROM")).at(0)->gobj()));
   EXPECT_TRUE(Logged("standin: remDev ide1:0 connectState disconnected\n"));
   ASSERT_TRUE(guikit::WaitFor([&] {
      return Describe("CD-ROM").find("|diri_dev_cd_disabled|Connect CD-ROM|off|arrow") !=
             std::string::npos;
   })) << Describe("CD-ROM");
   // The click led to new widgets, so the entry is looked up again and must be mapped before its
   // pixels are compared. The icon check is polled as well, because mapping comes before painting.
   ASSERT_TRUE(guikit::WaitFor([&] { return Tool("/Devices", "CD-ROM")->get_mapped(); }));
   EXPECT_TRUE(guikit::WaitFor([&] {
      return (bool)ShowsIcon(Tool("/Devices", "CD-ROM"), "diri_dev_cd_disabled");
   }));
   guikit::ClickWidget(GTK_WIDGET(Buttons(Tool("/Devices", "Floppy")).at(0)->gobj()));
   EXPECT_TRUE(Logged("standin: remDev floppy0 connectState connected\n"));
   ASSERT_TRUE(guikit::WaitFor([&] {
      return Describe("Floppy").find("|diri_dev_floppy|Disconnect Floppy|on|") !=
             std::string::npos;
   })) << Describe("Floppy");
   // One request for each of the two clicks. A rebuild that sets the toggle to the reported state
   // must not send a request itself, or the count would be higher.
   EXPECT_EQ(2u, Count("standin: remDev"));
}


TEST_F(RemovableTest, ThePreferenceMovesTheEntriesBetweenToolbarAndMenu)
{
   Start();
   pevrel::PrefsDlg *prefsDlg = new pevrel::PrefsDlg;
   window_->Manage(prefsDlg);
   Gtk::Window &dialog = prefsDlg->GetWindow();
   ASSERT_TRUE(guikit::WaitFor([&] { return XViewable(dialog); }));
   auto press = [&](const char *key) {
      // The keys go to the window that has the focus, so the dialog must hold it before each
      // press; the test gives the focus to the main window in between to use its menu.
      guikit::Focus(XidOf(dialog));
      ASSERT_TRUE(guikit::WaitFor([&] {
         return gtk_window_has_toplevel_focus(GTK_WINDOW(dialog.gobj())) != FALSE;
      }));
      ASSERT_TRUE(guikit::Key(key));
   };
   auto inMenu = [&] {
      Seq names;
      for (const std::string &a : MenuActions("/menubar/Devices")) {
         if (a.compare(0, 9, "RemAction") == 0) {
            names.push_back(a);
         }
      }
      return names;
   };
   const Seq all = {"RemAction0", "RemAction1", "RemAction2", "RemAction3", "RemAction4",
                    "RemAction5"};

   press("Alt+m");
   ASSERT_TRUE(guikit::WaitFor([&] { return inMenu() == all; })) << ::testing::PrintToString(inMenu());
   // Only the visible toolbar loses its entries. Those in "/DevicesDummy" stay in place through
   // both changes of the preference.
   EXPECT_EQ(nullptr, Tool("/Devices", "CD-ROM"));
   EXPECT_NE(nullptr, Tool("/DevicesDummy", "CD-ROM"));
   EXPECT_TRUE(ShowsWholeGuest());
   int floppy = -1;
   ASSERT_TRUE(Action("Floppy", &floppy));
   Gtk::MenuItem *entry = dynamic_cast<Gtk::MenuItem *>(
      ui_->get_widget("/menubar/Devices/Removable/RemItem" + std::to_string(floppy)));
   ASSERT_NE(nullptr, entry);
   EXPECT_EQ("_" + std::to_string(floppy + 1) + ". Floppy", Text(entry));

   /* Through the menu bar: the Connected item of the disconnected floppy
    * connects it. */
   Gtk::MenuItem *devices = dynamic_cast<Gtk::MenuItem *>(ui_->get_widget("/menubar/Devices"));
   ASSERT_NE(nullptr, devices);
   guikit::Focus(XidOf(*window_));
   guikit::ClickWidget(GTK_WIDGET(devices->gobj()));
   ASSERT_TRUE(guikit::WaitFor([&] { return entry->get_mapped(); }));
   guikit::Rect r = guikit::ScreenRect(GTK_WIDGET(entry->gobj()));
   guikit::MovePointer(r.CentreX(), r.CentreY());
   Gtk::MenuItem *connect = Item("Floppy", "_Connected");
   ASSERT_NE(nullptr, connect);
   // The menu entry uses the very menu object that the action hands out, so the item found by Item
   // is the one that opens here.
   ASSERT_EQ(entry->get_submenu(), Submenu("Floppy"));
   ASSERT_TRUE(guikit::WaitFor([&] { return connect->get_mapped(); }));
   /* Opening the submenu toggled nothing. */
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Count("standin: remDev"));
   guikit::ClickWidget(GTK_WIDGET(connect->gobj()));
   EXPECT_TRUE(Logged("standin: remDev floppy0 connectState connected\n"));
   // The check mark and the toggle state both follow once the VM has reported the change, so both
   // are awaited together.
   ASSERT_TRUE(guikit::WaitFor([&] {
      return Items("Floppy").at(0) == "_Connected [x]" && Action("Floppy")->get_active();
   }));

   press("Alt+b");
   ASSERT_TRUE(guikit::WaitFor([&] { return inMenu().empty(); }));
   ASSERT_TRUE(guikit::WaitFor([&] { return Tool("/Devices", "Floppy") != nullptr; }));
   EXPECT_NE(nullptr, Tool("/DevicesDummy", "Floppy"));
   // The one request is that of the Connected item. Moving the entries to the menu and back sent
   // none.
   EXPECT_EQ(1u, Count("standin: remDev"));
}


TEST_F(RemovableTest, SubmenusShowTheBackingsAndConnectionTypes)
{
   Start();
   EXPECT_EQ((Seq{"_Connected [x]", "-", "_1. /dev/hdc ( )", "_2. /dev/sr0 ( )",
                  "_3. demo.iso (*)", "-", "Choose _Disk Image..."}),
             Items("CD-ROM"));
   EXPECT_EQ((Seq{"_Connected [ ]", "-", "_1. /dev/fd0 ( )", "_2. boot__disk.flp (*)", "-",
                  "Choose _Disk Image..."}),
             Items("Floppy"));
   EXPECT_EQ((Seq{"_Connected [x]", "-", "_Bridged ( )", "_NAT (*)", "_Host-only ( )"}),
             Items("Ethernet"));

   /* Other configurations, as another writer leaves them. */
   const std::string cd = kCdrom, nic = kNic;
   // The rows build on each other: the first switches the CD-ROM to a host drive, and the next two
   // change just the drive's name. The third ends in a blank and so sets an empty name. A backing
   // that is not among the listed drives gets a number of its own after them, here 3.
   const struct {
      const char *name;
      std::string lines;
      const char *device;
      Seq items;
      const char *inert;   /* an item that acts on nothing */
   } rows[] = {
      {"a listed host drive", "set " + cd + " device\nset " + cd + "/device/hostdev /dev/sr0",
       "CD-ROM",
       {"_Connected [x]", "-", "_1. /dev/hdc ( )", "_2. /dev/sr0 (*)", "-",
        "Choose _Disk Image..."}, nullptr},
      {"a host drive the host does not list", "set " + cd + "/device/hostdev /dev/scd7",
       "CD-ROM",
       {"_Connected [x]", "-", "_1. /dev/hdc ( )", "_2. /dev/sr0 ( )", "_3. /dev/scd7 (*)",
        "-", "Choose _Disk Image..."}, "_3. /dev/scd7"},
      {"no host drive", "set " + cd + "/device/hostdev ", "CD-ROM",
       {"_Connected [x]", "-", "_1. /dev/hdc ( )", "_2. /dev/sr0 ( )",
        "_3. No device available (*)", "-", "Choose _Disk Image..."},
       "_3. No device available"},
      {"host-only", "set " + nic + " hostOnly", "Ethernet",
       {"_Connected [x]", "-", "_Bridged ( )", "_NAT ( )", "_Host-only (*)"}, nullptr},
      {"custom", "set " + nic + " custom", "Ethernet",
       {"_Connected [x]", "-", "_Bridged ( )", "_NAT ( )", "_Host-only ( )", "_Other (*)"},
       "_Other"},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      // The changes of a row are applied as one, and the rebuild then makes the menus read them.
      // The inert item is clicked like any other, and draining the loop gives a wrongly sent save
      // or a dialog time to appear before the checks.
      Say("begin\n" + row.lines + "\ncommit");
      Rebuild();
      EXPECT_EQ(row.items, Items(row.device));
      if (row.inert != nullptr) {
         Choose(row.device, row.inert);
         VmhsTestDrainLoop();
         EXPECT_EQ(0u, Saves());
         EXPECT_TRUE(Dialogs().empty());
      }
   }
}


TEST_F(RemovableTest, AChoiceSendsOneSaveAndTheSameChoiceSavesAgain)
{
   Start();
   Choose("CD-ROM", "_2. /dev/sr0");
   ASSERT_TRUE(Logged("standin: cfgState"));
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + kCdrom) == "device"; }));
   EXPECT_EQ("/dev/sr0", Read(vm_ + kCdrom + "/device/hostdev"));
   EXPECT_TRUE(FileHas("ide1:0.fileName = \"/dev/sr0\""));
   VmhsTestDrainLoop();
   // Choosing one radio item also switches the old one off, and both changes reach the handlers. A
   // count of one shows that just the newly active item saves.
   EXPECT_EQ(1u, Saves()) << "the deselected image item sent nothing";
   /* Nothing rebuilt the menu: the choice stays. */
   EXPECT_EQ("_2. /dev/sr0 (*)", Items("CD-ROM").at(3));

   Choose("CD-ROM", "_2. /dev/sr0");
   // The newline directly after the word means that the second save carried no changed key: it was
   // sent, but the configuration already held that choice.
   EXPECT_TRUE(Logged("standin: cfgState\n"));
   EXPECT_EQ(2u, Saves());

   Choose("Ethernet", "_Host-only");
   EXPECT_TRUE(Logged("standin: cfgState dev/#_nic0/class/nic/hostif"));
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + kNic) == "hostOnly"; }));
   // The file spells the type "hostonly" while the database has "hostOnly", so both spellings are
   // checked.
   EXPECT_TRUE(FileHas("ethernet0.connectionType = \"hostonly\""));
   VmhsTestDrainLoop();
   EXPECT_EQ(3u, Saves());
   EXPECT_TRUE(Dialogs().empty());
}


TEST_F(RemovableTest, ARefusedSaveShowsItsErrorAndTheStoredBacking)
{
   Start();
   const struct {
      const char *name;
      const char *before;
      bool moveOn;   /* another writer raises the generation meanwhile */
      const char *text;
   } cases[] = {
      {"refused", "next cfgstate error -44 The disk is full.", false,
       "Error while modifying device: The disk is full."},
      {"stale", "next cfgstate hold", true, "Error while modifying device: Stale data"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file = VmdbReadFile(cfg_);
      Say(c.before);
      Choose("CD-ROM", "_1. /dev/hdc");
      if (c.moveOn) {
         ASSERT_TRUE(Logged("standin: holding cfgstate"));
         // While the save is held, the generation number rises by 5, say from 2 to 7. The save was
         // made against the old number, so on release it is refused as stale.
         int generation = std::stoi(Read(vm_ + "vmx/cfgState/val/generationNo"));
         Say("set vmx/cfgState/val/generationNo " + std::to_string(generation + 5));
         Say("release cfgstate");
      }
      ExpectError(c.text);
      // The click had already moved the mark to /dev/hdc, so the menu must return to the stored
      // image by itself. The database and the file are then compared to show that nothing was
      // written.
      ASSERT_TRUE(guikit::WaitFor([&] {
         return Items("CD-ROM") == Seq{"_Connected [x]", "-", "_1. /dev/hdc ( )",
                                       "_2. /dev/sr0 ( )", "_3. demo.iso (*)", "-",
                                       "Choose _Disk Image..."};
      })) << ::testing::PrintToString(Items("CD-ROM"));
      EXPECT_EQ("image", Read(vm_ + kCdrom));
      EXPECT_EQ(file, VmdbReadFile(cfg_));
   }
}


TEST_F(RemovableTest, TheImageChooserStartsOnTheImageAndItsChoiceIsSaved)
{
   Start();
   auto filters = [](Gtk::FileChooserDialog *c) {
      Seq names;
      for (const Gtk::FileFilter *f : c->list_filters()) {
         names.push_back(f->get_name());
      }
      return names;
   };
   /* The floppy's: its own filter current, on its image; closed by the
    * window manager, nothing changes. */
   Gtk::FileChooserDialog *c = OpenChooser("Floppy");
   ASSERT_NE(nullptr, c);
   EXPECT_EQ("Choose Image", c->get_title());
   // The chooser belongs to the main window, which acts as the VM's dialog manager.
   EXPECT_EQ(window_, c->get_transient_for());
   EXPECT_EQ((Seq{"All Files", "Floppy Images (*.flp, *.img)"}), filters(c));
   EXPECT_EQ("Floppy Images (*.flp, *.img)", c->get_filter()->get_name());
   EXPECT_TRUE(guikit::WaitFor([&] { return c->get_filename() == vmDir_ + "/boot_disk.flp"; }))
      << c->get_filename();
   XClose(*c);
   ASSERT_TRUE(guikit::WaitFor([&] { return Chooser(Dialogs()) == nullptr; }));

   /* The CD-ROM's, cancelled. */
   c = OpenChooser("CD-ROM");
   ASSERT_NE(nullptr, c);
   EXPECT_EQ((Seq{"All Files", "ISO Images (*.iso)"}), filters(c));
   EXPECT_EQ("ISO Images (*.iso)", c->get_filter()->get_name());
   EXPECT_TRUE(guikit::WaitFor([&] { return c->get_filename() == vmDir_ + "/demo.iso"; }))
      << c->get_filename();
   GtkWidget *cancel = StockButton(*c, "gtk-cancel");
   ASSERT_NE(nullptr, cancel);
   guikit::ClickWidget(cancel);
   ASSERT_TRUE(guikit::WaitFor([&] { return Chooser(Dialogs()) == nullptr; }));

   /* A file of another folder: one save, the folder kept. */
   const std::string images = HomePath("images");
   mkdir(images.c_str(), 0700);
   const std::string image = images + "/new_image.iso";
   std::ofstream(image) << "image";
   c = OpenChooser("CD-ROM");
   ASSERT_NE(nullptr, c);
   Pick(c, image);
   ASSERT_TRUE(Logged("standin: cfgState"));
   // The blanks around the key come from LastSave and make this a match of the whole key. The file
   // chosen is again an image, so the path is the value that changes.
   EXPECT_NE(std::string::npos,
             LastSave().find(" dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/image/filePath "))
      << LastSave();
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + kCdrom + "/image/filePath") == image; }));
   EXPECT_TRUE(FileHas("ide1:0.fileName = \"" + image + "\""));
   EXPECT_EQ(images, vm_obj_->lastImageFolder.raw());
   VmhsTestDrainLoop();
   EXPECT_EQ(1u, Saves());

   /* On a host drive the chooser opens in that folder. */
   Choose("CD-ROM", "_1. /dev/hdc");
   // The new backing must have arrived before the rebuild, or the menu would be built from the
   // image again. The chooser then has no image to start on and falls back to the last folder
   // used.
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + kCdrom) == "device"; }));
   Rebuild();
   c = OpenChooser("CD-ROM");
   ASSERT_NE(nullptr, c);
   EXPECT_TRUE(guikit::WaitFor([&] { return c->get_current_folder() == images; }))
      << c->get_current_folder();
   XClose(*c);
   ASSERT_TRUE(guikit::WaitFor([&] { return Chooser(Dialogs()) == nullptr; }));
   // One save for the picked image and one for the host drive; the choosers that were cancelled or
   // closed added none.
   EXPECT_EQ(2u, Saves());
}


TEST_F(RemovableTest, APoweredOffVmTakesTheChosenImageThroughHostServices)
{
   Start();
   const std::string image = vmDir_ + "/later.iso";
   std::ofstream(image) << "image";
   // The chooser is opened while the VM still runs, because its menu item goes away with the
   // process. It has to survive the power off and still deliver its answer.
   Gtk::FileChooserDialog *c = OpenChooser("CD-ROM");
   ASSERT_NE(nullptr, c);
   /* Without its process the VM has no removable entries. */
   ASSERT_EQ("done", Power("powerOff"));
   // All three must hold before the answer is given: the entries gone, the process unmounted and
   // the configuration readable again. Until then the choice could still meet the old process.
   ASSERT_TRUE(LoopUntil([&] {
      return Count() == 0 && Read(vm_ + "vmxMounted") == "0" && Read(vm_ + "cfgStatus") == "ok";
   }));
   ui_->ensure_update();
   EXPECT_TRUE(vm_obj_->GetUIGroups()[pevrel::VM::GROUP_REMDEV]->GetEntries().empty());
   EXPECT_EQ(nullptr, ui_->get_widget("/Devices/Removable/RemItem0"));
   EXPECT_EQ(nullptr, ui_->get_widget("/DevicesDummy/Removable/RemItem0"));
   const size_t served = Saves();
   Pick(c, image);
   /* In the VM's folder: named relative to it, as the maker wrote it. */
   EXPECT_TRUE(LoopUntil([&] { return FileHas("ide1:0.fileName = \"later.iso\""); }))
      << VmdbReadFile(cfg_);
   EXPECT_EQ("later.iso", Read(vm_ + kCdrom + "/image/filePath"));
   EXPECT_EQ(served, Saves());
   EXPECT_TRUE(Dialogs().empty());
}


TEST_F(RemovableTest, AChangeForADeviceGoneFromTheConfigurationWritesNothing)
{
   Start();
   const std::string file = VmdbReadFile(cfg_);
   VmdbLogMark mark;
   /* Another writer takes the adapter away: the menus follow the
    * configuration, and its entry goes by itself. */
   Say("unset vmx/cfgState/val/dev/#_nic0");
   ASSERT_TRUE(LoopUntil([&] { return Read(vm_ + kNic).empty(); }));
   // No call to Rebuild is needed, or possible, as that waits for all six devices; the menus must
   // drop to five entries on their own.
   ASSERT_TRUE(LoopUntil([&] { return Count() == kDeviceCount - 1; }));
   EXPECT_FALSE(Action("Ethernet"));

   /* The floppy goes while its chooser is open. */
   Gtk::FileChooserDialog *c = OpenChooser("Floppy");
   ASSERT_NE(nullptr, c);
   Say("unset vmx/cfgState/val/dev/#_floppy0");
   ASSERT_TRUE(LoopUntil([&] {
      return Read(vm_ + "vmx/cfgState/val/dev/#_floppy0/class/floppy/hostif").empty();
   }));
   // The answer now names a device that the configuration no longer has. It must end in the log
   // line checked below, with no save and no error dialog.
   Pick(c, vmDir_ + "/demo.iso");
   ASSERT_TRUE(LoopUntil([&] { return Count() == kDeviceCount - 2; }));
   EXPECT_FALSE(Action("Floppy"));
   EXPECT_TRUE(mark.Has("no such device floppy0"));

   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Saves());
   // The devices were removed in the database alone, so the file must still read as it did at the
   // start, with both of them in it.
   EXPECT_EQ(file, VmdbReadFile(cfg_));
   EXPECT_TRUE(Dialogs().empty());
}

} // namespace
