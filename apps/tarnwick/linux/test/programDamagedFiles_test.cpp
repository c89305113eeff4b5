/* programDamagedFiles_test.cpp --
 *    Files of the built tarnwick that are not what they should be. A
 *    configuration that is no regular file, or is beyond the readers'
 *    cap, is refused at once under a bounded address space, with nothing
 *    made beside it; a team member's refusal leaves no snapshot file. A
 *    preference file that does not load gives the defaults with the
 *    reason on standard error, and survives the first save as
 *    "preferences.bad"; values the preferences do not take are ignored.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "dictll.h"
#include "fileLock.h"
#include "openFixture.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::FileState;
using tarnwick::PollFor;
using tarnwick::ProgramHarness;
using tarnwick::VmText;

const char kNoConfiguration[] = "The file is not a virtual machine configuration file";
const char kInTeam[] = "The virtual machine is a member of a team";
const char kLicence[] = "End User License Agreement";

/* Far below what reading /dev/zero or a file past the cap would take,
 * far above what the program needs to show its dialog. */
const rlim_t kAddressSpace = (rlim_t)3 << 30;

enum Made { FIFO, DEV_ZERO_LINK, SOCKET, OVER_THE_CAP, TEAM_MEMBER };

struct Refused {
   const char *name;
   Made made;
   const char *reason;
};

class RefusedConfigurationTest : public ::testing::TestWithParam<Refused> {
protected:
   void TearDown() override {
      if (sock_ >= 0) {
         close(sock_);
      }
   }
   int sock_ = -1;
};

TEST_P(RefusedConfigurationTest, IsRefusedAtOnceWithNothingMadeBesideIt)
{
   const Refused &c = GetParam();
   ProgramHarness h;
   std::string dir = h.Dir("vm");
   std::string path = dir + "/demo.hvx";
   switch (c.made) {
   case FIFO:
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
      break;
   case DEV_ZERO_LINK:
      ASSERT_EQ(0, symlink("/dev/zero", path.c_str()));
      break;
   case SOCKET: {
      sock_ = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
      ASSERT_EQ(0, bind(sock_, (struct sockaddr *)&sa, sizeof sa));
      break;
   }
   case OVER_THE_CAP: {
      /* A real configuration at its head, then nothing but holes. */
      tarnwick::WriteFile(path, VmText());
      ASSERT_EQ(0, truncate(path.c_str(), DICTLL_MAX_FILE + 1));
      break;
   }
   case TEAM_MEMBER:
      tarnwick::WriteFile(path, VmText("8", "inVMTeam = \"TRUE\"\n"));
      break;
   }
   FileState file = FileState::Of(path);
   std::set<std::string> names = tarnwick::Listing(dir);

   h.LimitAddressSpace(kAddressSpace);
   ASSERT_TRUE(h.Start({path}));
   EXPECT_TRUE(tarnwick::AnswerError(h, tarnwick::OpenErrorText(path, c.reason))) << h.Log();
   EXPECT_TRUE(h.EndsCleanly());
   EXPECT_TRUE(file == FileState::Of(path)) << "the file changed";
   EXPECT_EQ(names, tarnwick::Listing(dir))
      << "before: " << tarnwick::Names(names) << "after: " << tarnwick::Names(tarnwick::Listing(dir));
}

INSTANTIATE_TEST_SUITE_P(
   Files, RefusedConfigurationTest,
   ::testing::Values(Refused{"Fifo", FIFO, kNoConfiguration},
                     Refused{"LinkToDevZero", DEV_ZERO_LINK, kNoConfiguration},
                     Refused{"Socket", SOCKET, kNoConfiguration},
                     Refused{"OverTheCap", OVER_THE_CAP, kNoConfiguration},
                     Refused{"TeamMember", TEAM_MEMBER, kInTeam}),
   [](const ::testing::TestParamInfo<Refused> &info) { return std::string(info.param.name); });


enum PrefsKind { TEXT, FOLDER, UNREADABLE };

struct Damaged {
   const char *name;
   PrefsKind kind;
   std::string text;
};

class DamagedPrefsTest : public ::testing::TestWithParam<Damaged> {};

/* The program starts with the defaults (so it asks for the licence
 * again); accepting it is the first save. */
TEST_P(DamagedPrefsTest, StartWithTheDefaultsAndKeepTheFileAsBad)
{
   const Damaged &c = GetParam();
   ProgramHarness h;
   std::string prefs = h.PrefsFile();
   std::string bad = prefs + ".bad";
   h.KeepPrefsFile();
   /* The defaults check for updates at start: on a closed port of this
    * host, never out. */
   h.SetConfig("webUpdate.url.info", "http://127.0.0.1:9/check");
   h.SetConfig("webUpdate.url.download", "http://127.0.0.1:9/get");
   if (c.kind == FOLDER) {
      ASSERT_EQ(0, mkdir(prefs.c_str(), 0700));
   } else {
      tarnwick::WriteFile(prefs, c.text);
   }
   if (c.kind == UNREADABLE) {
      ASSERT_EQ(0, chmod(prefs.c_str(), 0));
      h.WithoutFileAccessOverride();
   }
   FileState before = FileState::Of(prefs);

   ASSERT_TRUE(h.Start());
   guikit::ProbedWindow licence;
   ASSERT_TRUE(h.WaitForWindow(kLicence, &licence)) << h.Stderr() << h.Log();
   std::string said = "The preference file \"" + prefs + "\" does not load; using the defaults.";
   EXPECT_TRUE(PollFor([&] { return h.Stderr().find(said) != std::string::npos; })) << h.Stderr();
   EXPECT_NE(std::string::npos, h.Log().find(said)) << h.Log();
   EXPECT_FALSE(FileState::Of(bad).exists);

   const guikit::ProbedWidget *accept = licence.Find("GtkButton", "_Accept");
   ASSERT_NE(nullptr, accept);
   guikit::Click(accept->rect.CentreX(), accept->rect.CentreY());
   ASSERT_TRUE(PollFor([&] {
      return h.Prefs().find("pref.eula.0.appName = \"Halvex Pevrel\"") != std::string::npos;
   })) << h.Log();
   ASSERT_TRUE(h.WaitForWindow(tarnwick::kChooser));
   h.Signal(SIGINT);
   EXPECT_TRUE(h.EndsCleanly());

   FileState kept = FileState::Of(bad);
   EXPECT_TRUE(kept.exists) << tarnwick::Names(tarnwick::Listing(h.Home() + "/.halvex"));
   EXPECT_EQ(before.mode, kept.mode);
   EXPECT_EQ(before.bytes, kept.bytes);
   EXPECT_NE(std::string::npos, h.Log().find("kept as " + bad)) << h.Log();
}

INSTANTIATE_TEST_SUITE_P(
   Files, DamagedPrefsTest,
   ::testing::Values(
      Damaged{"Garbage", TEXT, "\x01\x02 not = a = preference\n\xff\xfe\n"},
      Damaged{"CutInsideALine", TEXT, "pref.eula.size = \"1\"\npref.eula.0.appName = \"Halv"},
      Damaged{"Folder", FOLDER, ""},
      Damaged{"Unreadable", UNREADABLE, "pref.tarnwick.showStatusBar = \"FALSE\"\n"}),
   [](const ::testing::TestParamInfo<Damaged> &info) { return std::string(info.param.name); });


struct OddValue {
   const char *name;
   const char *key;
   const char *value;
};

class OddPrefValueTest : public ::testing::TestWithParam<OddValue> {};

/* Each value ignored: the machine opens and the program closes with 0,
 * saving its window's place (which shifts the saved indexes). */
TEST_P(OddPrefValueTest, IsIgnoredAndTheProgramRunsAndCloses)
{
   const OddValue &c = GetParam();
   ProgramHarness h;
   h.SetPref(c.key, c.value);
   if (std::string(c.key).find("vmPos0") != std::string::npos) {
      h.SetPref("pref.tarnwick.vmPos0.vmPath", "/elsewhere/other.hvx");
   }
   std::string cfg = h.DemoVM();
   /* Until the power-on is over: the end is the close of a running
    * machine. */
   ASSERT_TRUE(h.StartRunning(cfg, "Demo VM")) << h.Stderr();
   h.Signal(SIGINT);
   EXPECT_TRUE(h.EndsCleanly());
   EXPECT_EQ(std::string::npos, h.Stderr().find("NOT_IMPLEMENTED")) << h.Stderr();
   EXPECT_TRUE(PollFor([&] {
      return h.Prefs().find("pref.tarnwick.vmPos0.geometry = \"") != std::string::npos;
   })) << h.Prefs();
}

INSTANTIATE_TEST_SUITE_P(
   Values, OddPrefValueTest,
   ::testing::Values(
      OddValue{"UnknownCheckPeriod", "webUpdate.checkPeriod", "fortnightly"},
      OddValue{"UnknownLastCheckStatus", "webUpdate.lastCheck.status", "bogus"},
      OddValue{"HugeToolbarItemCount", "pref.view.toolbars.power.items.count", "2147483647"},
      OddValue{"HugeWindowIndex", "pref.tarnwick.vmPos0.index", "2147483647"},
      OddValue{"HugeMaxWindows", "pref.tarnwick.maxVMPos", "2147483647"},
      OddValue{"UnknownExitAction", "pref.tarnwick.exit.vmAction", "explode"}),
   [](const ::testing::TestParamInfo<OddValue> &info) { return std::string(info.param.name); });

} // namespace
