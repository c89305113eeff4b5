/* vmUsb_test.cpp --
 *    The USB device menu of the application's VM object on the main
 *    window's test bed (windowBed.h): the devices the VM process stand-in
 *    offers, connected and disconnected by clicks on the Devices toolbar,
 *    at most two at once, in the menu bar or the toolbar as the
 *    preference says.
 */
#include "pevrel/vmUsb.h"

#include <gtkmm/toggleaction.h>
#include <gtkmm/toolitem.h>

#include <algorithm>

#include "windowBed.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::WindowTest;


// The letter comes from the index alone: 0 gives "_a. ", 25 gives "_z. ", and from 26 on the name
// stands without a prefix, so an empty name yields an empty label. The doubled underscore of
// "My__Cam" must come through untouched, since the label function is handed names that are already
// escaped.
TEST(USBDeviceLabel, LettersForTheFirst26ThenTheNameAlone)
{
   const struct {
      size_t index;
      const char *name, *label;
   } rows[] = {
      {0, "Stick", "_a. Stick"},
      {1, "Mouse", "_b. Mouse"},
      {2, "My__Cam", "_c. My__Cam"},
      {25, "Disk", "_z. Disk"},
      {26, "Disk", "Disk"},
      {27, "Disk", "Disk"},
      {1000, "", ""},
   };
   for (const auto &row : rows) {
      EXPECT_EQ(row.label, pevrel::USBDeviceLabel(row.index, row.name)) << row.index;
   }
}


class UsbMenuTest : public WindowTest {
protected:
   Glib::RefPtr<Gtk::ActionGroup> Group(pevrel::VM *vm) {
      return vm->GetActionGroups().at(pevrel::VM::GROUP_USBDEV);
   }
   /* "label|short|tooltip|stock|active|sensitive" of USBAction<i>. */
   std::string Row(pevrel::VM *vm, int i) {
      // The cast yields an empty pointer for a missing name as well as for an action that is no
      // toggle; both read as "none".
      Glib::RefPtr<Gtk::ToggleAction> a = Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(
         Group(vm)->get_action("USBAction" + std::to_string(i)));
      if (!a) {
         return "none";
      }
      // The last field appears only for an action not marked important, so an expected row that
      // ends in "can" or "cannot" also checks that the flag is set.
      return a->property_label().get_value() + "|" + a->property_short_label().get_value() +
             "|" + a->property_tooltip().get_value() + "|" +
             Gtk::StockID(a->property_stock_id().get_value()).get_string() + "|" +
             (a->get_active() ? "on" : "off") + "|" + (a->get_sensitive() ? "can" : "cannot") +
             (a->property_is_important() ? "" : "|unimportant");
   }
   // Takes the group's size as the range of indices, so the actions must be numbered from 0
   // without a gap; a hole would show as a "none" row.
   std::vector<std::string> Rows(pevrel::VM *vm) {
      std::vector<std::string> rows;
      for (size_t i = 0; i < Group(vm)->get_actions().size(); i++) {
         rows.push_back(Row(vm, static_cast<int>(i)));
      }
      return rows;
   }
   /* Waits for the menu to read rows. */
   bool Shows(pevrel::VM *vm, const std::vector<std::string> &rows) {
      // The rows are read anew on each try, so actions replaced during the wait do no harm.
      return LoopUntil([&] { return Rows(vm) == rows; });
   }
   // n is the device's index in the model, not its place in the menu: with #2 hidden, Mouse is
   // USBItem2 but Device(3).
   std::string Device(int n) { return vm_ + "vmx/usbDev/#" + std::to_string(n) + "/"; }
   /* The tool item of USBItem<i> in the Devices toolbar, realized. */
   GtkWidget *ToolItem(int i) {
      // Looked up on each call rather than kept, and waited for until drawable, because a click
      // needs a widget that is on the screen. Null means absent or not drawn in time.
      Gtk::Widget *w = ui_->get_widget("/Devices/Usb/USBItem" + std::to_string(i));
      if (w == nullptr || !guikit::WaitFor([&] { return w->is_drawable(); })) {
         return nullptr;
      }
      return GTK_WIDGET(w->gobj());
   }
   // A failed ASSERT leaves only this function; the test goes on and fails at its next check.
   void Click(int i) {
      GtkWidget *item = ToolItem(i);
      ASSERT_NE(nullptr, item) << i;
      guikit::ClickWidget(item);
   }
   // Counts connects and disconnects alike.
   size_t Requests() { return Count("standin: usb "); }
};


TEST_F(UsbMenuTest, ThreeDevicesAtMostTwoConnectedByClicks)
{
   pevrel::VM *vm = OpenShown();
   EXPECT_TRUE(Group(vm)->get_actions().empty());
   EXPECT_TRUE(vm->GetUIGroups()[pevrel::VM::GROUP_USBDEV]->GetEntries().empty());

   /* One already connected: building it toggles nothing. */
   Say("begin\n"
       "set vmx/usbDev/#0/name Stick\n"
       "set vmx/usbDev/#0/connectState/val disconnected\n"
       "set vmx/usbDev/#1/name Web_Cam\n"
       "set vmx/usbDev/#1/connectState/val connected\n"
       "set vmx/usbDev/#1/connectState/val/connected/port 2\n"
       "set vmx/usbDev/#2/name Hidden\n"
       "set vmx/usbDev/#2/present 0\n"
       "set vmx/usbDev/#2/connectState/val disconnected\n"
       "set vmx/usbDev/#3/name Mouse\n"
       "set vmx/usbDev/#3/connectState/val disconnected\n"
       "commit");
   // The middle fields of a row, shared by the expectations below. Underscores are doubled because
   // GTK takes a single one in a label as the mnemonic mark.
   const std::string stick = "|Stick|Connect Stick|diri_dev_usb|";
   const std::string cam = "|Web__Cam|Disconnect Web__Cam|diri_dev_usb|";
   const std::string camOff = "|Web__Cam|Connect Web__Cam|diri_dev_usb|";
   const std::string mouse = "|Mouse|Connect Mouse|diri_dev_usb|";
   // Four devices give three rows: the one with present 0 is left out and takes no letter, so
   // Mouse, #3 in the model, becomes "_c".
   ASSERT_TRUE(Shows(vm, {"_a. Stick" + stick + "off|can", "_b. Web__Cam" + cam + "on|can",
                          "_c. Mouse" + mouse + "off|can"}))
      << ::testing::PrintToString(Rows(vm));
   // Pending work has to run first, or a request still under way would escape the count of zero.
   VmhsTestDrainLoop();
   EXPECT_EQ(0u, Requests());

   /* The underscore shows as written on the toolbar. */
   std::vector<Gtk::Label *> labels;
   tarnwick::Collect(Glib::wrap(ToolItem(1)), &labels);
   ASSERT_EQ(1u, labels.size());
   EXPECT_EQ("Web_Cam", labels[0]->get_text());

   /* A click on the first connects it: two are connected, the third
    * cannot be chosen, the connected ones can. */
   Click(0);
   ASSERT_TRUE(Logged("standin: usb " + Device(0) + " connected port 1\n"));
   // Stick's verb turns to Disconnect, and of the three only Mouse, the one not connected, becomes
   // insensitive.
   const std::vector<std::string> two = {
      "_a. Stick|Stick|Disconnect Stick|diri_dev_usb|on|can", "_b. Web__Cam" + cam + "on|can",
      "_c. Mouse" + mouse + "off|cannot"};
   ASSERT_TRUE(Shows(vm, two)) << ::testing::PrintToString(Rows(vm));
   GtkWidget *third = ToolItem(2);
   ASSERT_NE(nullptr, third);
   EXPECT_FALSE(gtk_widget_is_sensitive(third));
   guikit::ClickWidget(third);
   VmhsTestDrainLoop();
   guikit::Pump();
   EXPECT_EQ(1u, Requests()) << "the insensitive third sends nothing";

   /* A disconnect makes every device selectable again. */
   Click(1);
   ASSERT_TRUE(Logged("standin: usb " + Device(1) + " disconnected\n"));
   ASSERT_TRUE(Shows(vm, {"_a. Stick|Stick|Disconnect Stick|diri_dev_usb|on|can",
                          "_b. Web__Cam" + camOff + "off|can", "_c. Mouse" + mouse + "off|can"}))
      << ::testing::PrintToString(Rows(vm));
   Click(2);
   ASSERT_TRUE(Logged("standin: usb " + Device(3) + " connected port 1\n"));
   // The limit follows the connection state, not the position: now Web_Cam in the middle is the
   // one that cannot be chosen.
   EXPECT_TRUE(Shows(vm, {"_a. Stick|Stick|Disconnect Stick|diri_dev_usb|on|can",
                          "_b. Web__Cam" + camOff + "off|cannot",
                          "_c. Mouse|Mouse|Disconnect Mouse|diri_dev_usb|on|can"}))
      << ::testing::PrintToString(Rows(vm));
   // Stick on, Web_Cam off, Mouse on; the click on the insensitive item added nothing.
   EXPECT_EQ(3u, Requests());
   EXPECT_TRUE(dlgs_->made.empty());
}


TEST_F(UsbMenuTest, TheEntriesFollowTheDeviceBarSettingTheDummyKeepsThem)
{
   pevrel::VM *vm = OpenShown();
   Say("begin\n"
       "set vmx/usbDev/#0/name Stick\n"
       "set vmx/usbDev/#0/connectState/val disconnected\n"
       "set vmx/usbDev/#1/name Mouse\n"
       "set vmx/usbDev/#1/connectState/val disconnected\n"
       "commit");
   ASSERT_TRUE(LoopUntil([&] { return Rows(vm).size() == 2; }));
   // Lists the USB items that exist as "path=action", in the fixed order toolbar, menu bar, dummy,
   // so one string comparison also proves that an item is absent from the other place.
   auto places = [&] {
      std::string s;
      for (const char *place : {"/Devices/Usb/", "/menubar/Devices/Usb/", "/DevicesDummy/Usb/"}) {
         for (int i = 0; i < 2; i++) {
            std::string path = place + std::string("USBItem") + std::to_string(i);
            Gtk::Widget *w = ui_->get_widget(path);
            if (w != nullptr) {
               GtkAction *a = gtk_activatable_get_related_action(GTK_ACTIVATABLE(w->gobj()));
               s += path + "=" + (a != nullptr ? gtk_action_get_name(a) : "?") + " ";
            }
         }
      }
      return s;
   };
   const std::string toolbar = "/Devices/Usb/USBItem0=USBAction0 /Devices/Usb/USBItem1=USBAction1 "
                               "/DevicesDummy/Usb/USBItem0=USBAction0 "
                               "/DevicesDummy/Usb/USBItem1=USBAction1 ";
   const std::string menu = "/menubar/Devices/Usb/USBItem0=USBAction0 "
                            "/menubar/Devices/Usb/USBItem1=USBAction1 "
                            "/DevicesDummy/Usb/USBItem0=USBAction0 "
                            "/DevicesDummy/Usb/USBItem1=USBAction1 ";
   ASSERT_TRUE(prefs_->GetDeviceBarToplevel());
   EXPECT_EQ(toolbar, places());
   // The setting starts out true, so beginning with false makes both turns a real change.
   for (bool toplevel : {false, true}) {
      SCOPED_TRACE(toplevel);
      prefs_->SetDeviceBarToplevel(toplevel);
      ASSERT_TRUE(LoopUntil([&] { return places() == (toplevel ? toolbar : menu); }))
         << places();
   }
   // The loop ended with the toolbar setting; the menu bar has to be filled again for the check
   // below.
   prefs_->SetDeviceBarToplevel(false);
   ASSERT_TRUE(LoopUntil([&] { return places() == menu; }));
   /* The USB entries follow the removable devices' past the separator. */
   std::vector<std::string> items = MenuActions("/menubar/Devices");
   auto separator = std::find(items.begin(), items.end(), "-");
   // Must hold before separator + 1 is formed, which would be invalid past the end.
   ASSERT_NE(items.end(), separator);
   EXPECT_EQ((std::vector<std::string>{"USBAction0", "USBAction1"}),
             std::vector<std::string>(separator + 1, items.end()));
}


TEST_F(UsbMenuTest, ARefusedConnectShowsTheModelsError)
{
   pevrel::VM *vm = OpenShown();
   Say("begin\n"
       "set vmx/usbDev/#0/name Stick\n"
       "set vmx/usbDev/#0/connectState/val disconnected\n"
       "commit");
   ASSERT_TRUE(LoopUntil([&] { return Rows(vm).size() == 1; }));
   // Has to be set before the click, as it decides the answer to the next connect. Of this line
   // only the text reaches the dialog, not the number.
   Say("next usb:connected error -43 No free port");
   Click(0);
   ASSERT_TRUE(LoopUntil([&] { return !dlgs_->made.empty(); }));
   EXPECT_EQ("Error|Error toggling USB device: No free port.|", dlgs_->made.back());
   /* The menu shows the state the device is in. */
   EXPECT_TRUE(Shows(vm, {"_a. Stick|Stick|Connect Stick|diri_dev_usb|off|can"}))
      << ::testing::PrintToString(Rows(vm));
   // Counted again once the menu has settled: setting the toggle back must not bring up a second
   // error.
   EXPECT_EQ(1u, dlgs_->made.size());
}

} // namespace
