/* programLicence_test.cpp --
 *    The licence gate of the built tarnwick: the first start shows the
 *    agreement; every way of saying no ends the program with nothing
 *    recorded; Accept records it and opens the window, and a start with
 *    the record asks nothing.
 */
#include <signal.h>

#include <algorithm>

#include "programHarness.h"
#include "xProbe.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::ProgramHarness;

const char kWindow[] = "Halvex Pevrel";
const char kLicence[] = "End User License Agreement";
const char kChooser[] = "Open Virtual Machine";
/* The record Accept leaves in the preferences. */
const char kAcceptedSize[] = "pref.eula.size = \"1\"";
const char kAcceptedName[] = "pref.eula.0.appName = \"Halvex Pevrel\"";
const char kAcceptedBuild[] = "pref.eula.0.buildNumber = \"34682\"";
/* What a start without a path shows, in byte order. */
const std::vector<std::string> Shown = {kWindow, kChooser};

std::vector<std::string>
Sorted(std::vector<std::string> titles)
{
   std::sort(titles.begin(), titles.end());
   return titles;
}

bool
Recorded(const ProgramHarness &h)
{
   return h.Prefs().find("pref.eula.") != std::string::npos;
}


enum Way { DECLINE, ESCAPE, CLOSE, SIGINT_ };

struct Declining {
   Way way;
   const char *name;
};

const Declining kDeclining[] = {
   {DECLINE, "Decline"}, {ESCAPE, "Escape"}, {CLOSE, "WindowClose"}, {SIGINT_, "Sigint"},
};

class LicenceDeclined : public ::testing::TestWithParam<Declining> {};

TEST_P(LicenceDeclined, EndsWithNothingRecorded)
{
   const Declining &row = GetParam();
   ProgramHarness h;
   h.ForgetLicence();
   ASSERT_TRUE(h.Start());
   guikit::ProbedWindow licence;
   ASSERT_TRUE(h.WaitForWindow(kLicence, &licence));
   unsigned long xid = guikit::FindWindow(kLicence);
   ASSERT_NE(0ul, xid);
   switch (row.way) {
   case DECLINE: {
      const guikit::ProbedWidget *decline = licence.Find("GtkButton", "_Decline");
      ASSERT_NE(nullptr, decline);
      guikit::Click(decline->rect.CentreX(), decline->rect.CentreY());
      break;
   }
   case ESCAPE:
      guikit::Focus(xid);
      ASSERT_TRUE(guikit::Key("Escape"));
      break;
   case CLOSE:
      XProbeCloseXid(xid);
      break;
   case SIGINT_:
      h.Signal(SIGINT);
      break;
   }
   EXPECT_EQ(0, h.Wait());
   EXPECT_TRUE(h.NoProcessLeft());
   EXPECT_FALSE(Recorded(h)) << h.Prefs();
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
}

INSTANTIATE_TEST_SUITE_P(EveryWay, LicenceDeclined, ::testing::ValuesIn(kDeclining),
                         [](const ::testing::TestParamInfo<Declining> &info) {
                            return std::string(info.param.name);
                         });


TEST(Licence, AcceptRecordsItAndOpensTheWindow)
{
   ProgramHarness h;
   h.ForgetLicence();
   ASSERT_TRUE(h.Start());
   guikit::ProbedWindow licence;
   ASSERT_TRUE(h.WaitForWindow(kLicence, &licence));
   EXPECT_FALSE(Recorded(h));
   const guikit::ProbedWidget *accept = licence.Find("GtkButton", "_Accept");
   ASSERT_NE(nullptr, accept);
   EXPECT_TRUE(accept->sensitive);
   guikit::Click(accept->rect.CentreX(), accept->rect.CentreY());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   ASSERT_TRUE(tarnwick::PollFor([&] {
      std::string p = h.Prefs();
      return p.find(kAcceptedSize) != std::string::npos &&
             p.find(kAcceptedName) != std::string::npos &&
             p.find(kAcceptedBuild) != std::string::npos;
   })) << h.Prefs();
   /* The window, and the chooser of a start without a path. */
   ASSERT_TRUE(h.WaitForWindow(kChooser));
   EXPECT_EQ(Shown, Sorted(h.WindowTitles()));
   h.Signal(SIGINT);
   EXPECT_EQ(0, h.Wait());
}


/* The record as Accept leaves it: the next start goes straight to the
 * window and records nothing more. */
TEST(Licence, OnceAcceptedItIsNotAskedAgain)
{
   ProgramHarness h;
   h.ForgetLicence();
   h.KeepPrefsFile();
   tarnwick::WriteFile(h.PrefsFile(), std::string(kAcceptedSize) + "\n" + kAcceptedName + "\n" +
                                         kAcceptedBuild + "\n"
                                         "pref.tarnwick.webUpdateOnStartup = \"FALSE\"\n");
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   ASSERT_TRUE(h.WaitForWindow(kChooser));
   EXPECT_EQ(Shown, Sorted(h.WindowTitles()));
   EXPECT_EQ(0u, tarnwick::CountLines(h.Prefs(), "pref.eula.1.")) << h.Prefs();
   h.Signal(SIGINT);
   EXPECT_EQ(0, h.Wait());
   EXPECT_EQ(0u, tarnwick::CountLines(h.Prefs(), "pref.eula.1.")) << h.Prefs();
   EXPECT_NE(std::string::npos, h.Prefs().find(kAcceptedName)) << h.Prefs();
}

} // namespace
