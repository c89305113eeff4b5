/* programMemory_test.cpp --
 *    The built tarnwick with a VM of the stand-in opened from the command
 *    line: Troubleshoot, then Change Memory Allocation, chosen with the
 *    pointer; a size typed into the dialog is saved with Ok into the
 *    running VM and its configuration file.
 */
#include <signal.h>

#include "programHarness.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::PollFor;
using tarnwick::ProgramHarness;

const char kTitle[] = "Change Memory Allocation";

class MemoryProgramTest : public ::testing::Test {
protected:
   void TearDown() override {
      h_.Kill();
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }
   /* Waits for the labelled widget, then clicks it. */
   ::testing::AssertionResult ClickShown(const std::string &type, const std::string &label) {
      guikit::ProbedWidget w;
      if (!PollFor([&] { return h_.FindShown(type, label, &w); })) {
         return ::testing::AssertionFailure() << "no " << type << " '" << label << "'";
      }
      guikit::Click(w.rect.CentreX(), w.rect.CentreY());
      return ::testing::AssertionSuccess();
   }
   std::string CfgText(const std::string &cfg) { return tarnwick::ReadFile(cfg); }

   ProgramHarness h_;
};


TEST_F(MemoryProgramTest, TroubleshootChangeMemoryAllocationSavesTheTypedSize)
{
   std::string cfg = h_.DemoVM();
   ASSERT_TRUE(h_.Start({cfg}));
   ASSERT_TRUE(h_.WaitForWindow("Demo VM")) << h_.Log();
   ASSERT_TRUE(ProgramHarness::WaitForStandinLog(cfg, "for poweredOn"));

   guikit::Focus(guikit::FindWindow("Demo VM"));
   ASSERT_TRUE(ClickShown("GtkAccelLabel", "Pevrel"));
   ASSERT_TRUE(ClickShown("GtkAccelLabel", "Troubleshoot"));
   ASSERT_TRUE(ClickShown("GtkAccelLabel", "Change Memory Allocation..."));
   guikit::ProbedWindow dlg;
   ASSERT_TRUE(h_.WaitForWindow(kTitle, &dlg)) << h_.Log();
   EXPECT_NE(nullptr, dlg.Find("GtkLabel", "Memory for this virtual machine:"));

   /* Sensitive once the host answered; it shows the file's size. The
    * advice then filled in may still grow the dialog: the spin button is
    * clicked where two looks in a row find it. */
   guikit::ProbedWidget spin;
   guikit::Rect last;
   ASSERT_TRUE(PollFor([&] {
      bool same = h_.FindShown("GtkSpinButton", "256", &spin) && spin.sensitive &&
                  spin.rect.x == last.x && spin.rect.y == last.y &&
                  spin.rect.width == last.width;
      last = spin.rect;
      return same;
   })) << h_.Log();
   guikit::Focus(guikit::FindWindow(kTitle));
   guikit::Click(spin.rect.CentreX(), spin.rect.CentreY());
   ASSERT_TRUE(guikit::Key("Control+a"));
   guikit::Type("512");
   ASSERT_TRUE(guikit::Key("Tab"));
   ASSERT_TRUE(PollFor([&] { return h_.FindShown("GtkSpinButton", "512", &spin); }))
      << [&] {
            guikit::ProbedWindow w;
            h_.Probe().QueryWindow(kTitle, &w);
            const guikit::ProbedWidget *s = w.Find("GtkSpinButton");
            return s != nullptr ? s->label : std::string("no spin button");
         }();
   ASSERT_TRUE(ClickShown("GtkLabel", "OK"));

   ASSERT_TRUE(PollFor([&] {
      std::vector<std::string> titles = h_.WindowTitles();
      return std::find(titles.begin(), titles.end(), kTitle) == titles.end();
   }));
   ASSERT_TRUE(ProgramHarness::WaitForStandinLog(cfg, " dev/#_memory/class/memory/sizeMb "))
      << ProgramHarness::StandinLog(cfg);
   EXPECT_NE(std::string::npos, CfgText(cfg).find("memsize = \"512\"")) << CfgText(cfg);
   std::vector<std::string> titles = h_.WindowTitles();
   EXPECT_EQ(std::vector<std::string>{"Demo VM"}, titles);
}

} // namespace
