/* program_test.cpp --
 *    The built tarnwick under the kit's Xvfb: the command line, the log
 *    file, the theme switch, host device discovery, a VM client that
 *    cannot be made, a damaged configuration, the window icon, a normal
 *    end, and the update check at start-up against a loopback server.
 */
#include <dirent.h>
#include <signal.h>

#include <algorithm>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "loopbackHttp.h"
#include "programHarness.h"
#include "xProbe.h"

/* Last: the X headers' macros clash with the C++ headers'. */
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

using tarnwick::CountLines;
using tarnwick::ProgramHarness;

const char kWindow[] = "Halvex Pevrel";
const char kLicence[] = "End User License Agreement";
const char kVersion[] = "Halvex Pevrel 1.0.3 build-34682\n";
const char kTry[] = "Try 'tarnwick --help' for more information.\n";
const char kEntering[] = "UI: Wrapper: Entering event loop\n";
/* A VM client that cannot be made ends the program at once, skipping
 * the teardown by design: what host services hold then is not a leak of
 * the run. */
const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

/* Ends a running program as the user's Ctrl+C would; its status. */
int
Interrupt(ProgramHarness &h)
{
   h.Signal(SIGINT);
   return h.Wait();
}


struct CommandLineForm {
   const char *id;
   std::vector<std::string> args;
   std::string out;      /* the whole standard output, or a part of it */
   bool whole;
   int status;
};

std::vector<CommandLineForm>
CommandLineForms()
{
   const std::string unknown = "tarnwick: unknown option ";
   return {
      {"Version", {"-v"}, kVersion, true, 0},
      {"VersionBeforeAPath", {"-v", "/nowhere/demo.hvx"}, kVersion, true, 0},
      {"VersionAfterX", {"-X", "-v"}, kVersion, true, 0},
      {"LongVersionBeforeX", {"--version", "-X"}, kVersion, true, 0},
      {"Unknown", {"--bogus"}, unknown + "'--bogus'\n" + kTry, true, 1},
      {"UnknownAfterX", {"-X", "--bogus"}, unknown + "'--bogus'\n" + kTry, true, 1},
      {"UnknownShortAfterX", {"-X", "-q"}, unknown + "'-q'\n" + kTry, true, 1},
      {"VersionBeforeUnknown", {"-v", "--bogus"}, kVersion, true, 0},
      {"TwoPaths", {"a.hvx", "b.hvx"},
       std::string("tarnwick: Too many arguments; only one virtual machine can be specified "
                   "at a time.\n") + kTry,
       true, 1},
      {"HelpUsage", {"--help"}, "[OPTION...] <Virtual machine config file>", false, 0},
      {"HelpFullScreen", {"--help"}, "Start in fullscreen mode", false, 0},
      {"HelpOptions", {"--help"}, "Help options:", false, 0},
   };
}

class CommandLine : public ::testing::TestWithParam<CommandLineForm> {};

TEST_P(CommandLine, EndsAtOnceWithItsTextAndStatus)
{
   const CommandLineForm &row = GetParam();
   ProgramHarness h;
   ASSERT_TRUE(h.Start(row.args));
   EXPECT_EQ(row.status, h.Wait());
   if (row.whole) {
      EXPECT_EQ(row.out, h.Stdout());
   } else {
      EXPECT_NE(std::string::npos, h.Stdout().find(row.out)) << h.Stdout();
   }
   EXPECT_NE(std::string::npos, h.Stderr().find(kEntering)) << h.Stderr();
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
   /* Nothing past the options ran: no database, no host services. */
   EXPECT_EQ(std::string::npos, h.Log().find("Using log file")) << h.Log();
   EXPECT_EQ(std::string::npos, h.Log().find("VMHS")) << h.Log();
   EXPECT_EQ(std::string::npos, h.Log().find("HOSTINFO")) << h.Log();
}

INSTANTIATE_TEST_SUITE_P(EachForm, CommandLine, ::testing::ValuesIn(CommandLineForms()),
                         [](const ::testing::TestParamInfo<CommandLineForm> &info) {
                            return std::string(info.param.id);
                         });


TEST(LogFile, IsTheSettingsFile)
{
   ProgramHarness h;
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   EXPECT_EQ(1u, CountLines(h.Log(), "Using log file " + h.LogFile())) << h.Log();
   EXPECT_EQ(0, Interrupt(h));
}


TEST(LogFile, IsOneOfThisProcessInThePrivateFolderAndOldOnesGo)
{
   ProgramHarness first;
   first.UnsetConfig("tarnwick.log.filename");
   ASSERT_TRUE(first.Start());
   ASSERT_TRUE(first.WaitForWindow(kWindow));
   std::string firstLog = first.PrivateTmp() + "/pevrel-" + std::to_string(first.Pid()) + ".log";
   EXPECT_EQ(1u, CountLines(tarnwick::ReadFile(firstLog), "Using log file " + firstLog));

   /* A log of a run that ended, and an unrelated file. */
   std::string old = first.PrivateTmp() + "/pevrel-1.log";
   std::string other = first.PrivateTmp() + "/other-1.log";
   tarnwick::WriteFile(old, "old\n");
   tarnwick::WriteFile(other, "other\n");

   ProgramHarness second;
   second.UnsetConfig("tarnwick.log.filename");
   ASSERT_TRUE(second.Start({}, {"TMPDIR=" + first.Tmp(), "XDG_RUNTIME_DIR=" + first.Tmp()}));
   ASSERT_TRUE(second.WaitForWindow(kWindow));
   std::string secondLog = first.PrivateTmp() + "/pevrel-" + std::to_string(second.Pid()) + ".log";
   EXPECT_EQ(1u, CountLines(tarnwick::ReadFile(secondLog), "Using log file " + secondLog));
   EXPECT_NE(0, access(old.c_str(), F_OK));
   EXPECT_EQ(0, access(other.c_str(), F_OK));
   EXPECT_EQ(0, access(firstLog.c_str(), F_OK)) << "the running program's log went";

   EXPECT_EQ(0, Interrupt(second));
   EXPECT_EQ(0, Interrupt(first));
}


/* HALVEX_USE_SHIPPED_GTK: only "yes" and "force" set the default theme. */
struct ThemeSwitch {
   const char *id;
   const char *value;
   bool defaultTheme;
};

const ThemeSwitch kThemeSwitches[] = {
   {"Yes", "yes", true}, {"Force", "force", true}, {"YesInCapitals", "YES", false},
   {"One", "1", false},  {"Empty", "", false},
};

class Theme : public ::testing::TestWithParam<ThemeSwitch> {};

TEST_P(Theme, OnlyYesAndForceSetTheDefaultTheme)
{
   const ThemeSwitch &row = GetParam();
   ProgramHarness h;
   ASSERT_TRUE(h.Start({}, {std::string("HALVEX_USE_SHIPPED_GTK=") + row.value}));
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   std::string theme;
   ASSERT_TRUE(h.Probe().QuerySetting("gtk-theme-name", &theme));
   if (row.defaultTheme) {
      EXPECT_EQ("Default", theme);
   } else {
      EXPECT_NE("Default", theme);
   }
   EXPECT_EQ(0, Interrupt(h));
}

INSTANTIATE_TEST_SUITE_P(Switch, Theme, ::testing::ValuesIn(kThemeSwitches),
                         [](const ::testing::TestParamInfo<ThemeSwitch> &info) {
                            return std::string(info.param.id);
                         });


/* Discovery starts in hot-plug mode only with useHAL. The test HAL,
 * D-Bus and D-Bus GLib libraries stand in for the system's; this machine
 * has none. */
struct HalCase {
   const char *id;
   const char *useHAL;
   bool withFakes;
   const char *line;      /* what the discovery logs */
   size_t count;
};

const HalCase kHalCases[] = {
   /* Hot-plug mode loads the GLib binding of D-Bus too. */
   {"GlibBindingLoaded", "TRUE", true, "HAL05LoadGlibLibrary: dlopened", 1},
   {"HalLoaded", "TRUE", true, "HAL05LoadHalLibraries: dlopened", 1},
   {"NoHal05", "TRUE", false, "HAL05LoadHALLibraries: Could not dlopen libhal.so.1.", 1},
   {"NoHal04", "TRUE", false, "HAL04LoadHALLibraries: Could not dlopen libhal.so.0.", 1},
   {"OffWithHal", "FALSE", true, "HAL0", 0},
   {"OffWithoutHal", "FALSE", false, "HAL0", 0},
};

class HostDevices : public ::testing::TestWithParam<HalCase> {};

TEST_P(HostDevices, DiscoveryStartsInHotPlugModeOnlyWithUseHal)
{
   const HalCase &row = GetParam();
   std::string fakes = "LD_LIBRARY_PATH=" FAKEHAL_DIR "/all";
   ProgramHarness h;
   h.SetConfig("useHAL", row.useHAL);
   ASSERT_TRUE(h.Start({}, row.withFakes ? std::vector<std::string>{fakes}
                                         : std::vector<std::string>{}));
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   EXPECT_EQ(row.count, CountLines(h.Log(), row.line)) << h.Log();
   EXPECT_EQ(0, Interrupt(h));
}

INSTANTIATE_TEST_SUITE_P(UseHal, HostDevices, ::testing::ValuesIn(kHalCases),
                         [](const ::testing::TestParamInfo<HalCase> &info) {
                            return std::string(info.param.id);
                         });


TEST(VMClient, OneThatCannotBeMadeEndsWith1AndLogsItsText)
{
   ProgramHarness h;
   /* A configuration that does not load refuses host services (and its
    * log setting is not read: the log is the private folder's). */
   h.SetRawConfig("libdir = \"/x\n\x01 garbage ===\n");
   ASSERT_TRUE(h.Start({}, {kNoLeakCheck}));
   EXPECT_EQ(1, h.Wait());
   std::string log;
   DIR *d = opendir(h.PrivateTmp().c_str());
   ASSERT_NE(nullptr, d);
   for (struct dirent *e; (e = readdir(d)) != NULL;) {
      if (std::string(e->d_name).compare(0, 7, "pevrel-") == 0) {
         log += tarnwick::ReadFile(h.PrivateTmp() + "/" + e->d_name);
      }
   }
   closedir(d);
   std::string text = "File \"" + h.Home() + "/.halvex/config\" line 1: Syntax error.";
   EXPECT_EQ(1u, CountLines(log, "| " + text)) << log;
   EXPECT_NE(std::string::npos, log.find("Using log file")) << log;
}


TEST(Config, ABadValueIsPostedWithoutWaitingAndTheWindowShows)
{
   ProgramHarness h;
   h.SetConfig("useHAL", "perhaps");
   /* Standard input stays an open pipe nobody writes to. */
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   EXPECT_EQ(1u, CountLines(h.Log(), "Value `perhaps' for variable `useHAL' is not a valid "
                                     "boolean value."))
      << h.Log();
   EXPECT_EQ(0, Interrupt(h));
}


/* The _NET_WM_ICON of the window titled title: width, height, then ARGB
 * pixels. */
std::vector<unsigned long>
WindowIcon(const std::string &title)
{
   std::vector<unsigned long> icon;
   unsigned long xid = guikit::FindWindow(title);
   if (xid == 0) {
      return icon;
   }
   Display *dpy = gdk_x11_get_default_xdisplay();
   Atom prop = XInternAtom(dpy, "_NET_WM_ICON", False);
   Atom type = 0;
   int format = 0;
   unsigned long count = 0, after = 0;
   unsigned char *data = NULL;
   if (XGetWindowProperty(dpy, xid, prop, 0, 1 << 24, False, XA_CARDINAL, &type, &format,
                          &count, &after, &data) == Success && data != NULL) {
      /* 32-bit items, each in a long (sign-extended by some writers). */
      const unsigned long *values = reinterpret_cast<const unsigned long *>(data);
      for (unsigned long i = 0; i < count; i++) {
         icon.push_back(values[i] & 0xffffffffUL);
      }
   }
   if (data != NULL) {
      XFree(data);
   }
   return icon;
}


/* Where two icons differ, for the failure message. */
std::string
IconDiff(const std::vector<unsigned long> &want, const std::vector<unsigned long> &got)
{
   if (want.size() != got.size()) {
      return "sizes " + std::to_string(want.size()) + " vs " + std::to_string(got.size()) +
             (got.size() >= 2 ? " (" + std::to_string(got[0]) + "x" + std::to_string(got[1]) + ")"
                              : "");
   }
   for (size_t i = 0; i < want.size(); i++) {
      if (want[i] != got[i]) {
         char text[96];
         snprintf(text, sizeof text, "value %zu: %08lx vs %08lx", i, want[i], got[i]);
         return text;
      }
   }
   return "";
}


/* The image as _NET_WM_ICON holds it. */
std::vector<unsigned long>
IconOf(const std::string &path)
{
   std::vector<unsigned long> icon;
   GdkPixbuf *pix = gdk_pixbuf_new_from_file(path.c_str(), NULL);
   if (pix == NULL) {
      return icon;
   }
   int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
   int n = gdk_pixbuf_get_n_channels(pix), stride = gdk_pixbuf_get_rowstride(pix);
   bool alpha = gdk_pixbuf_get_has_alpha(pix);
   const guchar *px = gdk_pixbuf_get_pixels(pix);
   icon.push_back(w);
   icon.push_back(h);
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         const guchar *p = px + y * stride + x * n;
         unsigned long a = alpha ? p[3] : 0xff;
         icon.push_back(a << 24 | (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]);
      }
   }
   g_object_unref(pix);
   return icon;
}


TEST(Icon, EveryWindowCarriesTheProgramsImage)
{
   std::vector<unsigned long> image =
      IconOf(std::string(getenv("TW_BINARY_DIR")) + "/share/pixmaps/halvex-pevrel.png");
   ASSERT_GT(image.size(), 2u);

   ProgramHarness h;
   h.ForgetLicence();
   ASSERT_TRUE(h.Start());
   guikit::ProbedWindow licence;
   ASSERT_TRUE(h.WaitForWindow(kLicence, &licence));
   EXPECT_EQ("", IconDiff(image, WindowIcon(kLicence)));

   const guikit::ProbedWidget *accept = licence.Find("GtkButton", "_Accept");
   ASSERT_NE(nullptr, accept);
   guikit::Click(accept->rect.CentreX(), accept->rect.CentreY());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   EXPECT_EQ("", IconDiff(image, WindowIcon(kWindow)));
   EXPECT_EQ(0, Interrupt(h));
}


TEST(End, ClosingTheWindowSavesTearsDownInOrderAndLeavesNoProcess)
{
   ProgramHarness h;
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   unsigned long xid = guikit::FindWindow(kWindow);
   ASSERT_NE(0ul, xid);
   XProbeCloseXid(xid);
   EXPECT_EQ(0, h.Wait());
   EXPECT_TRUE(h.NoProcessLeft());

   std::string log = h.Log();
   size_t started = log.find("Using log file");
   size_t ipc = log.find("IPC_exit: disconnecting all threads");
   ASSERT_NE(std::string::npos, started);
   ASSERT_NE(std::string::npos, ipc) << log;
   EXPECT_LT(started, ipc);
   /* The transport goes last of what logs: nothing after it. */
   EXPECT_EQ(log.size(), log.find('\n', ipc) + 1) << log;
   EXPECT_EQ(std::string::npos, log.find("Failed to save user preferences"));
   EXPECT_EQ(std::string::npos, h.Stderr().find("Failed to save user preferences"));
   EXPECT_EQ(std::string::npos, log.find("cmds pending"));
   /* The sanitizer build's leak check found nothing beyond the toolkit's. */
   EXPECT_EQ(std::string::npos, h.Stderr().find("LeakSanitizer")) << h.Stderr();
   EXPECT_EQ(std::string::npos, h.Stderr().find("AddressSanitizer")) << h.Stderr();
   /* The preferences are still there, the licence record among them. */
   std::string after = h.Prefs();
   EXPECT_NE(std::string::npos, after.find("pref.eula.0.appName = \"Halvex Pevrel\"")) << after;
   EXPECT_NE(std::string::npos, after.find("pref.tarnwick.webUpdateOnStartup")) << after;
}


TEST(WebUpdate, TheStartUpCheckRunsOnceAndShowsNothingWithoutAnUpdate)
{
   LoopbackHttp server;
   server.Reply("/check", "HTTP/1.0 200 OK\r\n\r\nupdate = 0\n");
   ProgramHarness h;
   h.SetPref("pref.tarnwick.webUpdateOnStartup", "TRUE");
   h.SetConfig("webUpdate.url.info", server.Url("/check"));
   h.SetConfig("webUpdate.url.download", server.Url("/get"));
   ASSERT_TRUE(h.Start());
   ASSERT_TRUE(h.WaitForWindow(kWindow));
   ASSERT_TRUE(server.WaitForRequests(1));
   /* Its outcome is recorded after it was handled (shown, or here not). */
   ASSERT_TRUE(tarnwick::PollFor([&] {
      return h.Prefs().find("webUpdate.checkLast = ") != std::string::npos;
   })) << h.Prefs();
   /* Nothing beside the window and the chooser of a start without a
    * path. */
   ASSERT_TRUE(h.WaitForWindow("Open Virtual Machine"));
   std::vector<std::string> titles = h.WindowTitles();
   std::sort(titles.begin(), titles.end());
   EXPECT_EQ((std::vector<std::string>{kWindow, "Open Virtual Machine"}), titles);
   EXPECT_EQ(1u, server.Requests().size());
   EXPECT_EQ("", h.BrowserLog());
   EXPECT_EQ(0, Interrupt(h));
}

TEST(WebUpdate, AnOfferedUpdateShowsOneInfoThatGoesWithTheWindowAtTheEnd)
{
   LoopbackHttp server;
   server.Reply("/check", "HTTP/1.0 200 OK\r\n\r\nupdate = 1\nmessage = \"Version 2 is out\"\n");
   ProgramHarness h;
   h.SetPref("pref.tarnwick.webUpdateOnStartup", "TRUE");
   h.SetConfig("webUpdate.url.info", server.Url("/check"));
   h.SetConfig("webUpdate.url.download", server.Url("/get"));
   ASSERT_TRUE(h.Start());
   guikit::ProbedWindow offer;
   ASSERT_TRUE(h.WaitForWindow("Web Update Check", &offer));
   EXPECT_NE(nullptr, offer.Find("GtkLabel", "Version 2 is out"));
   EXPECT_EQ("", h.BrowserLog());
   /* Ended with the dialog up: the window takes it along before the
    * models it uses go (no leak, no crash). */
   EXPECT_EQ(0, Interrupt(h));
   EXPECT_EQ(std::string::npos, h.Stderr().find("Sanitizer")) << h.Stderr();
   EXPECT_EQ(1u, server.Requests().size());
   EXPECT_EQ("", h.BrowserLog());
}

} // namespace
