/* demoDisplay_test.cpp --
 *    scripts/demo with a display (the kit's Xvfb): tarnwick opens there
 *    on the demo VM with the licence agreement of a first start, and the
 *    demo ends when the program ends, with its status, leaving nothing
 *    running and no licence recorded.
 */
#include "demoRun.h"
#include "guiKit.h"
#include "xProbe.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using demo::DemoRun;
using demo::ReadFile;

const char kLicence[] = "End User License Agreement";


TEST(DemoDisplay, RunsTheProgramThereAndEndsWithIt)
{
   ASSERT_TRUE(DemoRun::BecomeSubreaper());
   /* The test's own: its X server. What a failed check leaves of the
    * demo goes with the test. */
   std::vector<pid_t> own = demo::ChildrenLeft();
   struct Guard {
      const std::vector<pid_t> &keep;
      ~Guard() { DemoRun::KillLeftovers(keep); }
   } guard{own};
   std::string dir = std::string(getenv("HOME")) + "/demo";
   guikit::ProbeListener probe;
   DemoRun run;
   /* The probe's module reaches the program through the demo. */
   ASSERT_TRUE(run.Start(dir, probe.Env(), true));
   ASSERT_TRUE(probe.Accept(120000));
   guikit::ProbedWindow licence;
   ASSERT_TRUE(guikit::WaitFor([&] {
      return probe.QueryWindow(kLicence, &licence) && !licence.widgets.empty() &&
             licence.widgets[0].visible;
   }, 120000));
   unsigned long xid = 0;
   ASSERT_TRUE(guikit::WaitFor([&] { return (xid = guikit::FindWindow(kLicence)) != 0; }));

   /* Closing the agreement ends the program, and the demo with it. */
   XProbeCloseXid(xid);
   demo::Result r = run.Wait();
   EXPECT_EQ(0, r.status) << r.out << r.err;
   EXPECT_NE(std::string::npos, r.out.find("tarnwick ended with 0")) << r.out;
   EXPECT_EQ(own, demo::ChildrenLeft());
   std::string prefs = ReadFile(dir + "/home/.halvex/preferences");
   EXPECT_EQ(std::string::npos, prefs.find("pref.eula.")) << prefs;
   EXPECT_NE(std::string::npos, prefs.find("pref.tarnwick.webUpdateOnStartup = \"FALSE\""))
      << prefs;
   EXPECT_TRUE(ReadFile(dir + "/vm/demo.hvx").find("displayName = \"Demo VM\"") !=
               std::string::npos);
}

} // namespace
