/* programDevices_test.cpp --
 *    The built tarnwick over a VM of the stand-in opened from the command
 *    line: the USB devices the stand-in offers in the Devices toolbar,
 *    connected by a click, and the device-light spinner turning while a
 *    light is on, seen on its screen region.
 */
#include <gtk/gtk.h>

#include <algorithm>

#include "programHarness.h"
#include "standinControlClient.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::PollFor;
using tarnwick::ProgramHarness;

/* The first shown widget of type, or of an image the first one whose
 * parent is a tool item (the spinner's), in the window "Demo VM". */
bool
Shown(ProgramHarness &h, const std::string &type, const std::string &label,
      guikit::ProbedWidget *out)
{
   guikit::ProbedWindow w;
   if (!h.Probe().QueryWindow("Demo VM", &w)) {
      return false;
   }
   int toolItemDepth = -1;
   for (const guikit::ProbedWidget &x : w.widgets) {
      if (x.type == "GtkToolItem") {
         toolItemDepth = x.depth;
      }
      bool under = type != "GtkImage" || x.depth == toolItemDepth + 1;
      if (x.type == type && x.visible && under && (label.empty() || x.label == label)) {
         *out = x;
         return true;
      }
   }
   return false;
}


/* The icon, looked up as the program looks it up, shows at the
 * widget's centre. */
bool
ShowsIcon(const guikit::ProbedWidget &image, const char *name, double *distance)
{
   static GtkIconTheme *theme = nullptr;
   if (theme == nullptr) {
      theme = gtk_icon_theme_new();
      std::string dir = std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps";
      gtk_icon_theme_append_search_path(theme, dir.c_str());
   }
   int size = 0, h = 0;
   gtk_icon_size_lookup(GTK_ICON_SIZE_LARGE_TOOLBAR, &size, &h);
   size = std::max(size, h);
   GdkPixbuf *icon = gtk_icon_theme_load_icon(theme, name, size, GtkIconLookupFlags(0), nullptr);
   if (icon == nullptr) {
      return false;
   }
   int w = gdk_pixbuf_get_width(icon), ih = gdk_pixbuf_get_height(icon);
   guikit::Shot shot = guikit::Shot::Grab(image.rect);
   *distance = guikit::Distance(shot, image.rect.x + (image.rect.width - w) / 2,
                                image.rect.y + (image.rect.height - ih) / 2, icon,
                                shot.Pixel(image.rect.x, image.rect.y));
   g_object_unref(icon);
   return *distance <= 6.0;
}


TEST(ProgramDevices, AUSBDeviceConnectsByAClickAndALightTurnsTheSpinner)
{
   ProgramHarness h;
   std::string cfg = h.DemoVM();
   tarnwick::WriteFile(cfg, tarnwick::ReadFile(cfg) + "ethernet0.present = \"TRUE\"\n");
   std::string control = h.Dir("control") + "/socket";
   ASSERT_TRUE(h.Start({cfg}, {"HALVEX_STANDIN_CONTROL=" + control}));
   ASSERT_TRUE(h.WaitForWindow("Demo VM")) << h.Log();
   auto logged = [&](const std::string &text) {
      return ProgramHarness::WaitForStandinLog(cfg, text);
   };
   ASSERT_TRUE(logged("standin: drawing into window")) << ProgramHarness::StandinLog(cfg);

   ASSERT_TRUE(StandinControl_Ok(control, "begin\n"
                                          "set vmx/usbDev/#0/name Stick\n"
                                          "set vmx/usbDev/#0/connectState/val disconnected\n"
                                          "commit"));
   /* A new entry slides into the bar and the window refits around it:
    * it is clicked once it rests, in the same place on two looks. */
   guikit::ProbedWidget stick, again;
   ASSERT_TRUE(PollFor([&] {
      return Shown(h, "GtkToggleToolButton", "Stick", &stick) && stick.rect.width > 1 &&
             Shown(h, "GtkToggleToolButton", "Stick", &again) && again.rect.x == stick.rect.x &&
             again.rect.y == stick.rect.y && again.rect.width == stick.rect.width &&
             again.rect.height == stick.rect.height;
   }));
   EXPECT_EQ("Connect Stick", stick.tooltip);
   EXPECT_FALSE(stick.active);
   guikit::Click(stick.rect.CentreX(), stick.rect.CentreY());
   /* Away, so that no tooltip covers the spinner. */
   guikit::MovePointer(1023, 767);
   ASSERT_TRUE(logged("standin: usb ")) << ProgramHarness::StandinLog(cfg);
   EXPECT_TRUE(PollFor([&] {
      return Shown(h, "GtkToggleToolButton", "Stick", &stick) && stick.active &&
             stick.tooltip == "Disconnect Stick";
   }));

   /* The adapter's light: the spinner turns while it is on. */
   guikit::ProbedWidget spinner;
   double d = 0;
   auto shows = [&](const char *icon) {
      return PollFor([&] {
         return Shown(h, "GtkImage", "", &spinner) && ShowsIcon(spinner, icon, &d);
      });
   };
   EXPECT_TRUE(shows("tarnwick-spinner-rest"))
      << d << " " << guikit::SaveFailureShot(guikit::Shot::Grab(spinner.rect));
   ASSERT_TRUE(StandinControl_Ok(control, "begin\n"
                                          "set led/dev/#0/key ethernet0\n"
                                          "set led/dev/#0/type nic\n"
                                          "set led/dev/#0/state on\n"
                                          "commit"));
   EXPECT_TRUE(shows("tarnwick-spinner"))
      << d << " " << guikit::SaveFailureShot(guikit::Shot::Grab(spinner.rect));
   ASSERT_TRUE(StandinControl_Ok(control, "set led/dev/#0/state off"));
   EXPECT_TRUE(shows("tarnwick-spinner-rest"))
      << d << " " << guikit::SaveFailureShot(guikit::Shot::Grab(spinner.rect));
   h.Kill();
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}

} // namespace
