/* hal_test.cpp --
 *    The HAL back ends against fake HAL, D-Bus and D-Bus GLib libraries:
 *    each case runs a fresh process whose LD_LIBRARY_PATH names one
 *    directory of fakes (this program links none of them) and compares
 *    what it saw, the fake's calls and the log.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "childProcess.h"

namespace {

/* The scenario's standard output. */
std::string
Play(const std::string &dir, int mode, const std::string &step)
{
   TempDir tmp;
   std::string log = tmp / "hal.log";
   int out[2];
   if (pipe(out) != 0) {
      abort();
   }
   pid_t pid = fork();
   if (pid == 0) {
      // Once stdout is the pipe's write end, both original descriptors can go; the parent then
      // sees end of file as soon as the scenario's stdout closes.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // The chosen directory is searched before the common one: "v04", for example, gives
      // FAKEHAL_DIR/v04:FAKEHAL_DIR/common. The loader reads the variable when a program starts,
      // so it must be set before execl.
      std::string path = std::string(FAKEHAL_DIR) + "/" + dir + ":" +
                         FAKEHAL_DIR + "/common";
      setenv("LD_LIBRARY_PATH", path.c_str(), 1);
      setenv("TZ", "UTC", 1);
      setenv("TMPDIR", tmp.path().c_str(), 1);
      std::string m = std::to_string(mode);
      execl(HAL_SCENARIO, HAL_SCENARIO, m.c_str(), step.c_str(), log.c_str(),
            (char *)NULL);
      // Reached only when execl fails. _exit skips the handlers and buffers copied from the
      // parent, and 127 fails the status check there.
      _exit(127);
   }
   // While the parent holds a write end open, read would not report end of file and the loop would
   // hang.
   close(out[1]);
   std::string text;
   char buf[4096];
   ssize_t n;
   // Drain the pipe before waitpid: a child with more output than the pipe holds would block in
   // write while the parent waits for it.
   while ((n = read(out[0], buf, sizeof buf)) > 0) {
      text.append(buf, (size_t)n);
   }
   close(out[0]);
   int status;
   waitpid(pid, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
   return text;
}

std::string
Section(const std::string &text, const std::string &name)
{
   size_t start = text.find("-- " + name + "\n");
   if (start == std::string::npos) {
      return "<none>";
   }
   start += name.size() + 4;
   size_t end = text.find("-- ", start);
   return text.substr(start, end == std::string::npos ? std::string::npos
                                                      : end - start);
}

// The number after a kind is the finder's return value. /dev/sr9 is missing because its usb parent
// is neither IDE nor SCSI, and the tape belongs to no list. HAL 0.5 gives no generic SCSI devices
// but does give serial ports.
const char kLists05[] =
   "loaded 1\n"
   "cdrom 1 /dev/hdc(/hal/cd1) /dev/sr0:S(/hal/cd2)\n"
   "disk 1 /dev/sda:S(/hal/disk1)\n"
   "floppy 1 /dev/fd0(/hal/fd1)\n"
   "scsi 1\n"
   "serial 1\n"
   "hal serial /dev/ttyS0:S(/hal/ser1)\n";

// HAL 0.4 differs in the last lines: it lists /dev/sg0 but no serial port.
const char kLists04[] =
   "loaded 1\n"
   "cdrom 1 /dev/hdc(/hal/cd1) /dev/sr0:S(/hal/cd2)\n"
   "disk 1 /dev/sda:S(/hal/disk1)\n"
   "floppy 1 /dev/fd0(/hal/fd1)\n"
   "scsi 1 /dev/sg0:S(/hal/sg1)\n"
   "serial 1\n"
   "hal serial\n";

// The finders still return 1 with nothing found, so an empty host is not a failure.
const char kListsNone[] =
   "loaded 0\n"
   "cdrom 1\n"
   "disk 1\n"
   "floppy 1\n"
   "scsi 1\n"
   "serial 1\n"
   "hal serial\n";

/* HAL 0.4 with hot plug: added, removed and a watched SCSI device whose
 * generic node comes later. */
const char kEvents04[] =
   "newer added /dev/hdd(/hal/cd4)\n"
   "older added /dev/hdd(/hal/cd4)\n"
   "newer removed /dev/hdd(/hal/cd4)\n"
   "older removed /dev/hdd(/hal/cd4)\n"
   "newer added /dev/sg1:S(/hal/sgw)\n";

// scsi0 and sgw both have a SCSI bus and no generic node, so both are watched. Only sgw gets its
// node later, which ends its watch.
const char kCalls04[] =
   "dbus_g_thread_init\n"
   "hal_initialize table cache 1\n"
   "dbus_connection_set_exit_on_disconnect 0\n"
   "dbus_connection_setup_with_g_main default\n"
   "hal_device_add_property_watch /hal/scsi0\n"
   "hal_device_add_property_watch /hal/sgw\n"
   "hal_device_remove_property_watch /hal/sgw\n";

const char kLog04[] =
   "HAL04LoadHALLibraries: dlopened libhal.so.0.\n"
   "HAL04LoadHALLibraries: dlopened libdbus-1.so.0.\n"
   "HAL04LoadGlibLibrary: dlopened libdbus-glib-1.so.0.\n"
   "Unable to classify bus of cdrom: /dev/sr9.\n"
   "HAL04Init: HAL04 Initialized successfully.\n";

// Kept apart from the GLib line, which is not logged in mode 1 or when the library is absent.
const char kLoad05[] =
   "HAL05LoadHALLibraries: dlopened libhal.so.1.\n"
   "HAL05LoadHalLibraries: dlopened libdbus-1.so.3.\n";

const char kLoadGlib05[] =
   "HAL05LoadGlibLibrary: dlopened libdbus-glib-1.so.2.\n";

// The full start with hot plug. The comparison checks the order too: the device callbacks, the
// main loop and the connection are set up before libhal_ctx_init.
const char kCallsStart05[] =
   "dbus_g_thread_init\n"
   "dbus_bus_get 1\n"
   "libhal_ctx_new\n"
   "libhal_ctx_set_device_added\n"
   "libhal_ctx_set_device_removed\n"
   "dbus_connection_set_exit_on_disconnect 0\n"
   "dbus_connection_setup_with_g_main default\n"
   "libhal_ctx_set_cache 1\n"
   "libhal_ctx_set_dbus_connection conn\n"
   "libhal_ctx_init\n";

// The context is shut down and freed before the connection it uses is closed.
const char kCallsCleanUp05[] =
   "libhal_ctx_shutdown\n"
   "libhal_ctx_free\n"
   "dbus_connection_close\n"
   "dbus_connection_unref\n";

TEST(HalBackEnds, Hal05PreferredWithHotPlug)
{
   std::string out = Play("all", 2, "-");
   // The lists end where the first "-- " line begins.
   EXPECT_EQ(out.substr(0, out.find("-- ")), kLists05);
   // A UDI reported twice (in any case) is one record and one notice; a
   // device never listed notifies nobody; newest registration first.
   EXPECT_EQ(Section(out, "events"),
             "newer added /dev/hdd(/hal/cd4)\n"
             "older added /dev/hdd(/hal/cd4)\n"
             "newer removed /dev/hdd(/hal/cd4)\n"
             "older removed /dev/hdd(/hal/cd4)\n"
             "newer removed /dev/ttyS0:S(/hal/ser1)\n");
   // Threads before the bus; HAL 0.4 is never tried.
   EXPECT_EQ(Section(out, "calls"), kCallsStart05);
   EXPECT_EQ(Section(out, "log"),
             std::string(kLoad05) + kLoadGlib05 +
             "Unable to classify bus of cdrom: /dev/sr9.\n"
             "HAL05Init: HAL05 Initialized successfully.\n");
}

TEST(HalBackEnds, WithoutHotPlugRescanClassifiesAgain)
{
   // Mode 1 registers no device callbacks with the fake, so the played events reach nobody.
   std::string out = Play("all", 1, "-");
   EXPECT_EQ(out.substr(0, out.find("-- ")), kLists05);
   EXPECT_EQ(Section(out, "events"), "");
   // The rescan announces the devices it finds as added, CD-ROMs to both registrations and disk
   // and floppy to newer alone. cd4 and ser1 were removed from the fake before it, so they are
   // missing, and no removal is announced for ser1.
   EXPECT_EQ(Section(out, "rescan"),
             "newer added /dev/hdc(/hal/cd1)\n"
             "older added /dev/hdc(/hal/cd1)\n"
             "newer added /dev/sr0:S(/hal/cd2)\n"
             "older added /dev/sr0:S(/hal/cd2)\n"
             "newer added /dev/sda:S(/hal/disk1)\n"
             "newer added /dev/fd0(/hal/fd1)\n"
             "cdrom /dev/hdc(/hal/cd1) /dev/sr0:S(/hal/cd2)\n");
   // No GLib threads, callbacks or main loop: without hot plug these steps of the start are left
   // out.
   EXPECT_EQ(Section(out, "calls"),
             "dbus_bus_get 1\n"
             "libhal_ctx_new\n"
             "libhal_ctx_set_cache 1\n"
             "libhal_ctx_set_dbus_connection conn\n"
             "libhal_ctx_init\n");
   // Logged once per classification.
   EXPECT_EQ(Section(out, "log"),
             std::string(kLoad05) +
             "Unable to classify bus of cdrom: /dev/sr9.\n"
             "HAL05Init: HAL05 Initialized successfully.\n"
             "Unable to classify bus of cdrom: /dev/sr9.\n");
}

TEST(HalBackEnds, Hal04WhenHal05IsAbsent)
{
   // libhal.so.1 cannot be opened here, so the 0.5 attempt ends with one log line and HAL 0.4
   // takes over. The removal of ser1 gives no notice, as HAL 0.4 had no record of it.
   std::string out = Play("v04", 2, "-");
   EXPECT_EQ(out.substr(0, out.find("-- ")), kLists04);
   EXPECT_EQ(Section(out, "events"), kEvents04);
   EXPECT_EQ(Section(out, "calls"), kCalls04);
   EXPECT_EQ(Section(out, "log"),
             std::string("HAL05LoadHALLibraries: Could not dlopen "
                         "libhal.so.1.\n") + kLog04);
}

TEST(HalBackEnds, NeitherGivesTheProbes)
{
   std::string out = Play("none", 2, "-");
   EXPECT_EQ(out.substr(0, out.find("-- ")), kListsNone);
   EXPECT_EQ(Section(out, "events"), "");
   EXPECT_EQ(Section(out, "calls"), "");
   // Both attempts fail at dlopen, then the CD-ROM probes report the empty host. The other probes
   // find nothing without a message.
   EXPECT_EQ(Section(out, "log"),
             "HAL05LoadHALLibraries: Could not dlopen libhal.so.1.\n"
             "HAL04LoadHALLibraries: Could not dlopen libhal.so.0.\n"
             "HostDeviceInfoFindHostIDECDROMs: /proc/ide could not be "
             "explored. Unable to enumerate host IDE cdroms.\n"
             "HostDeviceInfoCheckDevCDROM: can't stat /dev/cdrom: No such "
             "file or directory\n");
}

TEST(HalBackEnds, Hal05WithoutGlibStartsWithoutHotPlug)
{
   // Mode 2 asks for hot plug, but without the GLib library there is no main loop to deliver
   // events, so HAL starts as in mode 1.
   std::string out = Play("noglib", 2, "-");
   EXPECT_EQ(out.substr(0, out.find("-- ")), kLists05);
   EXPECT_EQ(Section(out, "events"), "");
   EXPECT_EQ(Section(out, "log"),
             std::string(kLoad05) +
             "HAL05LoadGlibLibrary: Could not dlopen libdbus-glib-1.so.2 or "
             "libdbus-glib-1.so.1.\n"
             "Unable to classify bus of cdrom: /dev/sr9.\n"
             "HAL05Init: HAL05 Initialized successfully.\n");

   // An empty HAL list is HAL's answer: the probes are not asked.
   out = Play("noglib", 2, "empty");
   EXPECT_EQ(out.substr(0, out.find("-- ")),
             "loaded 1\ncdrom 1\ndisk 1\nfloppy 1\nscsi 1\nserial 1\n"
             "hal serial\n");
   // On this empty host the CD-ROM probes would have logged messages that start with
   // HostDeviceInfo, so their absence shows that those probes did not run.
   EXPECT_EQ(Section(out, "log").find("HostDeviceInfo"), std::string::npos);
}

TEST(HalBackEnds, Hal05FailuresFallBackToHal04)
{
   // calls lists what the fake saw before the switch to HAL 0.4, and "*" stands for the full 0.5
   // start followed by its clean-up. In the first case a missing symbol stops the load before the
   // GLib library is tried, and a failed dbus_bus_get comes before there is a context to clean up.
   struct Case {
      const char *dir, *step, *calls, *log;
   } cases[] = {
      {"missing", "-", "", "HAL: Could not load libhal_free_string.\n"},
      {"all", "dbus_bus_get", "dbus_g_thread_init\ndbus_bus_get 1\n",
       "HAL05LoadGlibLibrary: dlopened libdbus-glib-1.so.2.\n"
       "HAL05Init: Error getting DBus connection: fake dbus_bus_get.\n"},
      {"all", "libhal_ctx_init", "*",
       "HAL05LoadGlibLibrary: dlopened libdbus-glib-1.so.2.\n"
       "HAL05Init: HAL context initialization failed.\n"},
      {"all", "libhal_ctx_init error", "*",
       "HAL05LoadGlibLibrary: dlopened libdbus-glib-1.so.2.\n"
       "HAL05Init: Error initializing HAL conext: fake libhal_ctx_init "
       "error.\n"},
      {"all", "libhal_get_all_devices", "*",
       "HAL05LoadGlibLibrary: dlopened libdbus-glib-1.so.2.\n"
       "HAL05ClassifyAllDevices: Problem classifying devices. No devices "
       "detected.\n"
       "HAL05Init: HAL loaded succesfully, but not functioning, hald may not "
       "be running.\n"},
      {"all", "libhal_get_all_devices error", "*",
       "HAL05LoadGlibLibrary: dlopened libdbus-glib-1.so.2.\n"
       "HAL05ClassifyAllDevices: Cannot classify devices. DBus Error: fake "
       "libhal_get_all_devices error.\n"
       "HAL05Init: HAL loaded succesfully, but not functioning, hald may not "
       "be running.\n"},
   };
   for (const Case &c : cases) {
      std::string out = Play(c.dir, 2, c.step);
      EXPECT_EQ(out.substr(0, out.find("-- ")), kLists04) << c.step;
      // The failed 0.5 context is gone: events come once, from 0.4.
      EXPECT_EQ(Section(out, "events"), kEvents04) << c.step;
      std::string calls = *c.calls == '*'
         ? std::string(kCallsStart05) + kCallsCleanUp05 : c.calls;
      EXPECT_EQ(Section(out, "calls"), calls + kCalls04) << c.step;
      EXPECT_EQ(Section(out, "log"), std::string(kLoad05) + c.log + kLog04)
         << c.step;
   }
}

TEST(HalBackEnds, DeviceErrorsSkipOneDevice)
{
   // step names the operation, the device and the key, so one property read fails. An error on a
   // device's own drive type or node drops that device; an error on the way to its bus leaves it
   // unclassified. The parent check runs twice per device, so its error shows twice. A failing
   // /hal/scsi0 affects both its children, /dev/sr0 and /dev/sda.
   struct Case {
      const char *step, *cdroms, *log;
   } cases[] = {
      {"exists /hal/cd1 storage.drive_type", "cdrom 1 /dev/sr0:S(/hal/cd2)\n",
       "HAL05DeviceAdded: Error checking for 'storage.drive_type' property: "
       "fake exists /hal/cd1 storage.drive_type.\n"
       "HAL05DeviceAdded: DBus Error getting device information: fake exists "
       "/hal/cd1 storage.drive_type\n"
       "Unable to classify bus of cdrom: /dev/sr9.\n"},
      {"get /hal/disk1 block.device", "cdrom 1 /dev/hdc(/hal/cd1) "
       "/dev/sr0:S(/hal/cd2)\n",
       "Unable to classify bus of cdrom: /dev/sr9.\n"
       "HAL05DeviceAdded: Error getting 'block.device' property: fake get "
       "/hal/disk1 block.device.\n"
       "HAL05DeviceAdded: DBus Error getting device information: fake get "
       "/hal/disk1 block.device\n"},
      {"get /hal/cd2 info.parent", "cdrom 1 /dev/hdc(/hal/cd1)\n",
       "HAL05CheckParentBus: Error getting 'info.parent' property: fake get "
       "/hal/cd2 info.parent.\n"
       "HAL05CheckParentBus: Error getting 'info.parent' property: fake get "
       "/hal/cd2 info.parent.\n"
       "Unable to classify bus of cdrom: /dev/sr0.\n"
       "Unable to classify bus of cdrom: /dev/sr9.\n"},
      {"exists /hal/scsi0 info.bus", "cdrom 1 /dev/hdc(/hal/cd1)\n",
       "HAL05CheckParentBus: Error checking for 'info.bus' property: fake "
       "exists /hal/scsi0 info.bus.\n"
       "HAL05CheckParentBus: Error checking for 'info.bus' property: fake "
       "exists /hal/scsi0 info.bus.\n"
       "Unable to classify bus of cdrom: /dev/sr0.\n"
       "Unable to classify bus of cdrom: /dev/sr9.\n"
       "HAL05CheckParentBus: Error checking for 'info.bus' property: fake "
       "exists /hal/scsi0 info.bus.\n"
       "HAL05CheckParentBus: Error checking for 'info.bus' property: fake "
       "exists /hal/scsi0 info.bus.\n"
       "Unable to classify bus of disk: /dev/sda.\n"},
   };
   for (const Case &c : cases) {
      std::string out = Play("noglib", 2, c.step);
      // Takes just the CD-ROM line, newline included; it is the first place where "cdrom " occurs.
      size_t line = out.find("cdrom ");
      EXPECT_EQ(out.substr(line, out.find('\n', line) + 1 - line), c.cdroms)
         << c.step;
      // The device errors stand between loading and the success line, because the devices are
      // classified during initialization, and one bad device does not make it fail.
      EXPECT_EQ(Section(out, "log"),
                std::string(kLoad05) +
                "HAL05LoadGlibLibrary: Could not dlopen libdbus-glib-1.so.2 "
                "or libdbus-glib-1.so.1.\n" + c.log +
                "HAL05Init: HAL05 Initialized successfully.\n") << c.step;
   }
}

TEST(HalBackEnds, Hal04FailuresGiveTheProbes)
{
   // When hal_initialize fails, no connection has been handed over yet, so the calls end there
   // without a release.
   struct Case {
      const char *step, *calls, *log;
   } cases[] = {
      {"hal_initialize", "dbus_g_thread_init\nhal_initialize table cache 1\n",
       "HAL04Init: HAL 0.4.x loaded, but call to HALInitialize failed.\n"},
      // The connection the main-loop hook handed over is released.
      {"hal_get_all_devices",
       "dbus_g_thread_init\nhal_initialize table cache 1\n"
       "dbus_connection_set_exit_on_disconnect 0\n"
       "dbus_connection_setup_with_g_main default\n"
       "hal_shutdown\ndbus_connection_disconnect\ndbus_connection_unref\n",
       "HAL04ClassifyAllDevices: Problem classifying devices. No devices "
       "detected.\n"
       "HAL04Init: HAL loaded succesfully, but not functioning, hald may not "
       "be running.\n"},
   };
   for (const Case &c : cases) {
      std::string out = Play("v04", 2, c.step);
      // The first line is "loaded 0": a library that opened but could not start does not count as
      // loaded.
      EXPECT_EQ(out.substr(0, out.find("-- ")), kListsNone) << c.step;
      EXPECT_EQ(Section(out, "calls"), c.calls) << c.step;
      EXPECT_EQ(Section(out, "log"),
                std::string("HAL05LoadHALLibraries: Could not dlopen "
                            "libhal.so.1.\n"
                            "HAL04LoadHALLibraries: dlopened libhal.so.0.\n"
                            "HAL04LoadHALLibraries: dlopened "
                            "libdbus-1.so.0.\n"
                            "HAL04LoadGlibLibrary: dlopened "
                            "libdbus-glib-1.so.0.\n") + c.log +
                "HostDeviceInfoFindHostIDECDROMs: /proc/ide could not be "
                "explored. Unable to enumerate host IDE cdroms.\n"
                "HostDeviceInfoCheckDevCDROM: can't stat /dev/cdrom: No such "
                "file or directory\n") << c.step;
   }
}

}  // namespace
