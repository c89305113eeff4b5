/* programSearch_test.cpp --
 *    The built tarnwick with the search bar on, over a VM of the stand-in
 *    opened from the command line: the search entry with the provider's
 *    icon, Ctrl+K and a typed query confirmed with Return open the search
 *    page in the guest, which the stand-in logs.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "programHarness.h"
#include "standinControlClient.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::PollFor;
using tarnwick::ProgramHarness;

TEST(ProgramSearch, CtrlKAndAQueryOpenTheSearchPageInTheGuest)
{
   ProgramHarness h;
   h.SetConfig("tarnwick.searchbar", "TRUE");
   std::string cfg = h.DemoVM();
   std::string control = h.Dir("vm") + "/control";
   ASSERT_TRUE(h.Start({cfg}, {"HALVEX_STANDIN_CONTROL=" + control}));
   ASSERT_TRUE(h.WaitForWindow("Demo VM")) << h.Log();
   ASSERT_TRUE(StandinControl_Ok(control, "set guest/caps/openUrl 1"));

   /* The entry as it shows now: it moves while the window is still laid
    * out anew (to the guest's screen, the VM's devices). */
   guikit::ProbedWidget entry;
   auto entryNow = [&] {
      guikit::ProbedWindow w;
      const guikit::ProbedWidget *e = nullptr;
      if (h.Probe().QueryWindow("Demo VM", &w)) {
         e = w.Find("GtkEntry");
      }
      if (e != nullptr) {
         entry = *e;
      }
      return e != nullptr && e->visible;
   };
   /* Usable once the guest can open addresses. */
   ASSERT_TRUE(PollFor([&] { return entryNow() && entry.sensitive; })) << [&] {
      guikit::ProbedWindow w;
      h.Probe().QueryWindow("Demo VM", &w);
      std::string text;
      for (const guikit::ProbedWidget &x : w.widgets) {
         text += std::string(2 * x.depth, ' ') + x.type + " '" + x.label + "' " +
                 (x.visible ? "shown " : "hidden ") + (x.sensitive ? "can\n" : "cannot\n");
      }
      return text;
   }();

   /* The provider's icon at the entry's left, not the missing image. */
   std::string file = std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps/google.png";
   GdkPixbuf *icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
   ASSERT_NE(nullptr, icon) << file;
   guikit::Shot shot;
   double best = 1e9;
   ASSERT_TRUE(PollFor([&] {
      if (!entryNow()) {
         return false;
      }
      shot = guikit::Shot::Grab(entry.rect);
      int y = entry.rect.y + (entry.rect.height - gdk_pixbuf_get_height(icon)) / 2;
      unsigned bg = shot.Pixel(entry.rect.x + 3, entry.rect.y + 3);
      for (int x = entry.rect.x; x < entry.rect.x + 12; x += 4) {
         best = std::min(best, guikit::Distance(shot, x, y, icon, bg));
      }
      return best <= 6.0;
   })) << best << " " << guikit::SaveFailureShot(shot);
   g_object_unref(icon);

   unsigned long xid = guikit::FindWindow("Demo VM");
   ASSERT_NE(0ul, xid);
   guikit::Focus(xid);
   /* The keys reach the entry only once Ctrl+K put the focus there. */
   ASSERT_TRUE(guikit::Key("Control+k"));
   guikit::Type("C++ 1");
   ASSERT_TRUE(guikit::Key("Return"));
   const std::string line =
      "standin: OpenUrl https://www.example.com/custom?q=C%2b%2b%201&sa=Search&client=pevrel"
      "&forid=1&ie=UTF-8&oe=UTF-8&cof=GALT:#008000;GL:1;DIV:336699;VLC:663399;AH:center;"
      "BGC:FFFFFF;LBGC:336699;ALC:0000FF;LC:0000FF;T:000000;GFNT:0000FF;GIMP:0000FF;FORID:1;"
      " windowState=default\n";
   EXPECT_TRUE(ProgramHarness::WaitForStandinLog(cfg, line)) << ProgramHarness::StandinLog(cfg);
   h.Kill();
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}

} // namespace
