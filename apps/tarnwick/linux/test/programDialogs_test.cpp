/* programDialogs_test.cpp --
 *    The built tarnwick with a machine of the stand-in open from the
 *    command line, seen through the probe and driven by real input: the
 *    machine's hints and suppressible questions are answered unseen, and
 *    Reset asks once before it resets hard (declining is the in-process
 *    tests').
 */
#include "programHarness.h"
#include "standinControlClient.h"
#include "standinPicture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::CountLines;
using tarnwick::PollFor;
using tarnwick::ProgramHarness;

class ProgramDialogsTest : public ::testing::Test {
protected:
   void SetUp() override {
      cfg_ = h_.DemoVM();
      control_ = h_.Dir("vm") + "/control";
      ASSERT_TRUE(h_.Start({cfg_}, {"HALVEX_STANDIN_CONTROL=" + control_}));
      ASSERT_TRUE(h_.WaitForWindow("Demo VM")) << h_.Log();
      ASSERT_TRUE(Logged("standin: drawing into window")) << Log();
   }
   void TearDown() override {
      h_.Kill();
      EXPECT_EQ(std::string::npos, h_.Stderr().find("Sanitizer")) << h_.Stderr();
   }
   std::string Log() { return ProgramHarness::StandinLog(cfg_); }
   bool Logged(const std::string &text, size_t n = 1) {
      return PollFor([&] { return CountLines(Log(), text) >= n; });
   }
   void Say(const std::string &lines) {
      ASSERT_TRUE(StandinControl_Ok(control_, lines)) << lines;
   }
   /* The first shown widget of type ("": any) labelled label in any
    * window of the program; its window's title in *title. */
   bool Find(const std::string &type, const std::string &label, guikit::ProbedWidget *found,
             std::string *title = nullptr, int timeoutMs = 60000) {
      return PollFor([&] { return h_.FindShown(type, label, found, title); }, timeoutMs);
   }
   /* The shown labels of every window, for failure messages. */
   std::string Shown() {
      std::vector<guikit::ProbedWindow> windows;
      std::string out;
      h_.Probe().Query(&windows);
      for (const guikit::ProbedWindow &w : windows) {
         if (w.widgets.empty() || !w.widgets[0].visible) {
            continue;
         }
         out += "\n[" + w.title + "]";
         for (const guikit::ProbedWidget &x : w.widgets) {
            out += x.visible && !x.label.empty() ? " " + x.type + " '" + x.label + "'" : "";
         }
      }
      return out;
   }
   /* A menu item's label, or another label; hovering opens a submenu. */
   bool ClickLabel(const std::string &label, bool hoverOnly = false) {
      guikit::ProbedWidget w;
      if (!Find(menuItems_ ? "GtkAccelLabel" : "", label, &w)) {
         return false;
      }
      if (hoverOnly) {
         guikit::MovePointer(w.rect.CentreX(), w.rect.CentreY());
      } else {
         guikit::Click(w.rect.CentreX(), w.rect.CentreY());
      }
      return true;
   }
   bool menuItems_ = false;

   ProgramHarness h_;
   std::string cfg_, control_;
};


TEST_F(ProgramDialogsTest, TheMachinesHintsAndSuppressibleQuestionsAreAnsweredUnseen)
{
   std::vector<std::string> titles = h_.WindowTitles();
   ASSERT_EQ(std::vector<std::string>{"Demo VM"}, titles);
   const char *const types[] = {"hint", "hintQuestion"};
   for (int n = 1; n <= 2; n++) {
      SCOPED_TRACE(types[n - 1]);
      std::string at = "msg/event/#" + std::to_string(n) + "/";
      Say("begin\nset " + at + "text Look here\nset " + at + "type " + types[n - 1] +
          "\ncommit");
      bool same = true;
      EXPECT_TRUE(PollFor([&] {
         same = same && h_.WindowTitles() == titles;
         return CountLines(Log(), "standin: answer=0 suppress=0") == static_cast<size_t>(n);
      })) << Log();
      EXPECT_TRUE(same);
   }
   EXPECT_EQ(titles, h_.WindowTitles());
   EXPECT_EQ(0u, CountLines(Log(), "standin: mks/releaseEvent 1"));
}


TEST_F(ProgramDialogsTest, ResetAsksOnceThenResetsHard)
{
   const std::string question =
      "Are you sure that you want to reset the virtual machine at once, without shutting "
      "down its guest operating system?";
   /* Pevrel, Troubleshoot by hovering, Reset. */
   menuItems_ = true;
   ASSERT_TRUE(ClickLabel("Pevrel"));
   ASSERT_TRUE(ClickLabel("Troubleshoot", true));
   ASSERT_TRUE(ClickLabel("Reset"));
   menuItems_ = false;
   guikit::ProbedWidget text;
   std::string title;
   ASSERT_TRUE(Find("", question, &text, &title)) << h_.Log() << Shown();
   /* One question, a window of its own; nothing sent before the answer. */
   std::vector<std::string> shown = h_.WindowTitles();
   EXPECT_EQ(2u, shown.size()) << ::testing::PrintToString(shown);
   EXPECT_NE("Demo VM", title);
   EXPECT_EQ(1u, CountLines(Log(), "standin: execution state request")) << Log();
   ASSERT_TRUE(ClickLabel("OK"));
   ASSERT_TRUE(PollFor([&] { return h_.WindowTitles() == std::vector<std::string>{"Demo VM"}; }));
   ASSERT_TRUE(Logged("for poweredOff (reset)")) << Log();
   EXPECT_EQ(1u, CountLines(Log(), "standin: softOption hard")) << Log();
   std::string log = Log();
   size_t reset = log.find("for poweredOff (reset)\n");
   ASSERT_NE(std::string::npos, reset);
   size_t next = log.find('\n', reset) + 1;
   EXPECT_NE(std::string::npos, log.substr(next, log.find('\n', next) - next)
                                   .find("standin: softOption hard"))
      << log;

   /* The guest's reset block steps on. */
   guikit::ProbedWidget mks;
   ASSERT_TRUE(Find("VmMks", "", &mks));
   EXPECT_TRUE(PollFor([&] {
      guikit::ProbedWidget now;
      if (!Find("VmMks", "", &now)) {
         return false;
      }
      guikit::Rect r = now.rect;
      if (r.width > 640) {
         r.x += (r.width - 640) / 2;
      }
      if (r.height > 480) {
         r.y += (r.height - 480) / 2;
      }
      int x = r.x + 640 - 640 / 16, y = r.y + 480 / 16;
      return guikit::Shot::Grab({x, y, 1, 1}).Pixel(x, y) == standin::kPictureResets[1];
   })) << guikit::SaveFailureShot(guikit::Shot::Grab(mks.rect));
   EXPECT_EQ(std::vector<std::string>{"Demo VM"}, h_.WindowTitles());
}

} // namespace
