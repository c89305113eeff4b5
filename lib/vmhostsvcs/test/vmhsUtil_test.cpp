/* Host utility commands and the settings, preferences and hints watchers,
 * run through the database as a client would. */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "msg.h"
#include "vmhsUtilTestUtil.h"
#include "vmuserSecPolicy.h"

namespace {

// The image is 1474560 bytes, or 1440 * 1024, all zero. The file must be new: a second request for
// the same path fails with the system's text for an existing file and leaves the contents alone.
TEST_F(VmhsUtilTest, CreateFloppyWritesAZeroImageOnceAndNeverOverAFile)
{
   std::string image = vmDir_ + "/a.flp";
   EXPECT_EQ("done", Run("util/floppy/", "createFloppy", {{"file", image}}));
   std::string bytes = ReadFile(image);
   EXPECT_EQ(1474560u, bytes.size());
   // Finding no byte other than zero means the whole image is zero. The size check before it is
   // needed because an empty file would pass this one too.
   EXPECT_EQ(std::string::npos, bytes.find_first_not_of('\0'));

   WriteFile(image, "keep me");
   EXPECT_EQ("error -1 File exists",
             Run("util/floppy/", "createFloppy", {{"file", image}}));
   EXPECT_EQ("keep me", ReadFile(image));
   EXPECT_EQ(Err(VMDB_E_INVALIDARG), Run("util/floppy/", "createFloppy", {}));
}


/* A write cut short by the file-size limit leaves no image behind. */
TEST_F(VmhsUtilTest, CreateFloppyThatCannotBeWrittenWholeLeavesNothing)
{
   std::string image = vmDir_ + "/short.flp";
   // The command runs in a child process because the lowered limit and the ignored signal would
   // otherwise stay in force for the tests after this one.
   pid_t pid = fork();
   if (pid == 0) {
      // Going over the limit raises SIGXFSZ, which by default kills the process. With the signal
      // ignored, the write fails with EFBIG instead and the command can report it and clean up.
      signal(SIGXFSZ, SIG_IGN);
      // 100000 bytes is well below the 1474560 of a full image, so the write is cut off part way.
      struct rlimit lim = {100000, 100000};
      setrlimit(RLIMIT_FSIZE, &lim);
      std::string outcome = Run("util/floppy/", "createFloppy", {{"file", image}});
      // The result travels in the exit status, since a gtest failure recorded in the child would
      // not reach the parent. _exit also skips the fixture's teardown, which is the parent's to
      // run.
      _exit(outcome == "error -1 File too large" ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   struct stat st;
   // Parent and child share the file system, so a partial image left by the child would be seen
   // here.
   EXPECT_NE(0, stat(image.c_str(), &st)) << "no partial image";
}


TEST_F(VmhsUtilTest, RawSupportNeedsADeviceAndReadsTheDrive)
{
   // A missing device and an empty one are refused alike, whereas a path that exists but is no
   // drive is answered with "0".
   EXPECT_EQ(Err(VMDB_E_INVALIDARG), Run("util/cdrom/", "getRawSupport", {}));
   EXPECT_EQ(Err(VMDB_E_INVALIDARG),
             Run("util/cdrom/", "getRawSupport", {{"device", ""}}));
   /* A file that is no drive has no raw support; "auto detect" is
    * the drive at /dev/cdrom in any letter case. */
   std::string elem;
   WriteFile(vmDir_ + "/plain", "x");
   EXPECT_EQ("done", Run("util/cdrom/", "getRawSupport",
                         {{"device", vmDir_ + "/plain"}}, &elem));
   EXPECT_EQ("0", Out(elem, "rawSupport"));
   struct stat st;
   // Checked only on a machine without /dev/cdrom, because with a drive present the answer would
   // depend on the hardware.
   if (stat("/dev/cdrom", &st) != 0) {
      EXPECT_EQ("done", Run("util/cdrom/", "getRawSupport",
                            {{"device", "AUTO DETECT"}}, &elem));
      EXPECT_EQ("0", Out(elem, "rawSupport"));
   }
}


TEST_F(VmhsUtilTest, TipsCycleAndWrapToTheFirst)
{
   std::string tips = etc_ / "tips.vmsg";
   WriteFile(tips, "tip.0 = \"First.\"\ntip.1 = \"Second.\"\ntip.2 = \"Third.\"\n");
   ASSERT_TRUE(Msg_LoadMessageFile("en", tips.c_str()));
   // The next tip is index + 1 if a tip has that number, otherwise tip 0. Index 1 gives 2, while
   // index 2 would give 3, which does not exist, and so wraps to 0. Negative values also lead to
   // tip 0, and so does the largest 32-bit value, to which 1 cannot be added without overflow.
   const struct {
      const char *index;
      const char *wantIndex;
      const char *text;
   } rows[] = {
      {"-1", "0", "First."},
      {"0", "1", "Second."},
      {"1", "2", "Third."},
      {"2", "0", "First."},
      {"-7", "0", "First."},
      {"2147483647", "0", "First."},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.index);
      std::string elem;
      EXPECT_EQ("done", Run("util/tip/", "getNextTip", {{"index", r.index}}, &elem));
      EXPECT_EQ(r.wantIndex, Out(elem, "index"));
      EXPECT_EQ(r.text, Out(elem, "text"));
   }
   Msg_Reset(FALSE);
}


TEST_F(VmhsUtilTest, VmMaxMbFollowsTheShareOfHostMemory)
{
   // The result is host * 25 / pct * 4, at most 3600. For 1000 and 50 that is 25000 / 50 = 500,
   // times 4 = 2000; for 2000 and 50 it is 4000, cut to 3600. A share of zero or less gives the
   // cap itself, with no division. The cap works upwards only, so a negative host size stays
   // negative.
   const struct {
      const char *host, *pct, *want;
   } rows[] = {
      {"1000", "0", "3600"},     {"1000", "-5", "3600"},
      {"1000", "50", "2000"},    {"2000", "50", "3600"},
      {"100", "30", "332"},      /* 2500 / 30 truncates to 83 */
      {"2000000000", "1", "3600"}, /* past 32 bits before the cap */
      {"-1000", "50", "-2000"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.host) + "/" + r.pct);
      std::string elem;
      EXPECT_EQ("done", Run("util/memory/", "getVmMaxMb",
                            {{"hostMemForVms", r.host}, {"minVmMemPct", r.pct}},
                            &elem));
      EXPECT_EQ(r.want, Out(elem, "vmMaxMb"));
   }
   /* Everything 32 bits computed without overflow is unchanged. */
   for (int32 host : {0, 1, 7, 999, 4096, 21474836}) {
      for (int32 pct : {1, 3, 33, 100, 250}) {
         // The largest host value, 21474836, times 100 is 2147483600, which just fits in 32 bits,
         // so this expression cannot overflow for any pair here. Dividing before multiplying by 4
         // is part of the result: 7 and 33 give 175 / 33 = 5, then 20, where multiplying first
         // would give 21.
         int32 old = (host * 25 / pct) * 4;
         EXPECT_EQ(old < 3600 ? old : 3600, VMHSUtilVmMaxMb(host, pct));
      }
   }
}


TEST_F(VmhsUtilTest, AdminPrivFollowsTheEffectiveUser)
{
   std::string elem;
   EXPECT_EQ("done", Run("util/access/", "hasAdminPriv", {}, &elem));
   EXPECT_EQ(geteuid() == 0 ? "1" : "0", Out(elem, "admin"));
   // Only root can switch to another user, so the second half is left out for everyone else.
   if (geteuid() != 0) {
      return;
   }
   /* An ordinary user, even in single-user mode. */
   ASSERT_EQ(0, seteuid(65534));
   EXPECT_EQ("done", Run("util/access/", "hasAdminPriv", {}, &elem));
   // Root is restored before the output is checked, so that the rest of the run keeps its rights.
   ASSERT_EQ(0, seteuid(0));
   EXPECT_EQ("0", Out(elem, "admin"));
}


TEST_F(VmhsUtilTest, VmAccessWithAndWithoutAPolicy)
{
   // The configuration file has to be there before its access is asked for. The path in a missing
   // directory, tried below, is refused as an invalid argument.
   WriteFile(cfg_, kVmhsTestVm);
   std::string elem;
   EXPECT_EQ(Err(VMDB_E_INVALIDARG), Run("util/access/", "getVmAccess", {}));
   EXPECT_EQ(Err(VMDB_E_INVALIDARG),
             Run("util/access/", "getVmAccess", {{"cfgPath", vmDir_ + "/none/x.hvx"}}));
   // Without a policy, reading still works and reports no private user, but setting fails even
   // when the value is the "0" already reported.
   EXPECT_EQ("done", Run("util/access/", "getVmAccess", {{"cfgPath", cfg_}}, &elem));
   EXPECT_EQ("0", Out(elem, "access/private"));
   EXPECT_EQ("error -1 Failed to set the private user",
             Run("util/access/", "setVmAccess",
                 {{"cfgPath", cfg_}, {"access/private", "0"}}));

   /* The policy file's policy keeps no private users: reading finds
    * none, setting is refused. */
   std::string policy = etc_ / "halvex.policy";
   std::ofstream(policy) << "admins = \"root\"\n";
   // The policy path goes into the database before VMHSInitSecPolicy is called, and the loop is
   // drained before the result is looked at.
   ASSERT_EQ(0, Vmdb_Set(ctx_, (host_ + "setup/secpolicyPath").c_str(),
                         policy.c_str()));
   ASSERT_EQ(0, VMHSInitSecPolicy(hs_));
   VmhsTestDrainLoop();
   // Makes sure a policy is really in place. The refusals with and without one differ only in
   // their text, "for specified vm" being the ending seen with a policy.
   ASSERT_NE(nullptr, VmdbDb_GetSecPolicy(db_));
   EXPECT_EQ("error -1 Failed to set the private user for specified vm",
             Run("util/access/", "setVmAccess",
                 {{"cfgPath", cfg_}, {"access/private", "0"}}));
   /* A local command has no requesting user to make private. */
   EXPECT_EQ(Err(VMDB_E_INVALIDARG),
             Run("util/access/", "setVmAccess",
                 {{"cfgPath", cfg_}, {"access/private", "1"}}));
   EXPECT_EQ("done", Run("util/access/", "getVmAccess", {{"cfgPath", cfg_}}, &elem));
   EXPECT_EQ("0", Out(elem, "access/private"));
}


TEST_F(VmhsUtilTest, CommandsOfOtherAreasAreNotImplemented)
{
   const struct {
      const char *area, *op;
   } rows[] = {
      {"util/printer/", "enumPrinters"},   {"util/printer/", "getDefaultPrinter"},
      {"util/printer/", "sharePrinter"},
   };
   // These operations are known names that end in a "not implemented" error, so the client gets a
   // final outcome and does not wait for one.
   for (const auto &r : rows) {
      SCOPED_TRACE(r.op);
      EXPECT_EQ(Err(VMDB_E_NOTIMPL), Run(r.area, r.op, {}));
   }
}


TEST_F(VmhsUtilTest, HostSettingsCommandAndWatcherWriteAndReload)
{
   std::string file = SystemFile(VMDBVMCFG_HOST_CONFIG);
   // Settings can be changed in two ways, by this command and by a request under settingsState.
   // After each, both the file and the value in the database are checked, as one could be updated
   // without the other.
   EXPECT_EQ("done", Run("", "setHostSettings", {{"val/defaultVMPath", "/srv/a"}}));
   EXPECT_NE(std::string::npos, ReadFile(file).find("defaultVMPath = \"/srv/a\""));
   EXPECT_EQ("/srv/a", Get(host_ + "settingsState/val/defaultVMPath"));

   // A request must carry the current generation number. It is read after the command has
   // finished, and the same number is used again below: the first accepted request makes it out of
   // date.
   std::string gen = Get(host_ + "settingsState/val/generationNo");
   EXPECT_EQ("done", Request(host_ + "settingsState/",
                             {{"generationNo", gen}, {"defaultVMPath", "/srv/b"}}));
   EXPECT_NE(std::string::npos, ReadFile(file).find("defaultVMPath = \"/srv/b\""));
   EXPECT_EQ("/srv/b", Get(host_ + "settingsState/val/defaultVMPath"));

   /* A stale request fails in its own status; the file keeps its text. */
   EXPECT_EQ(Err(VMDB_E_STALE).replace(0, 5, "error"),
             Request(host_ + "settingsState/",
                     {{"generationNo", gen}, {"defaultVMPath", "/srv/c"}}));
   // The stale request must be turned down before anything is written, so its path may not appear
   // anywhere in the file.
   EXPECT_EQ(std::string::npos, ReadFile(file).find("/srv/c"));
}


TEST_F(VmhsUtilTest, PreferenceAndHintRequestsReachTheirFile)
{
   std::string prefs = HomePath(".halvex/preferences");
   // The name under val/ differs from the one in the file: diri/kvmMenuDelay is stored as
   // pref.kvmMenuDelay.
   EXPECT_EQ("done", Request("/user/prefState/", {{"diri/kvmMenuDelay", "250"}}));
   EXPECT_NE(std::string::npos, ReadFile(prefs).find("pref.kvmMenuDelay = \"250\""));
   EXPECT_EQ("250", Get("/user/prefState/val/diri/kvmMenuDelay"));

   EXPECT_EQ("done", Request("/user/hintsState/", {{"hideAll", "1"}}));
   // A truth value is written to the file as "TRUE" but read back from the database as "1".
   EXPECT_NE(std::string::npos, ReadFile(prefs).find("hints.hideAll = \"TRUE\""));
   // Hints and preferences share one file, so saving a hint must keep the preference stored before
   // it.
   EXPECT_NE(std::string::npos, ReadFile(prefs).find("pref.kvmMenuDelay = \"250\""));
   EXPECT_EQ("1", Get("/user/hintsState/val/hideAll"));

   /* A preferences file that does not load is kept beside the new one as
    * "preferences.bad"; where it cannot go (a folder in the way), it is
    * left alone and the error goes to the request. */
   WriteFile(prefs, "this is = = not a config\n");
   // The request succeeds although the old file cannot be parsed: that text is moved aside
   // unchanged and a new file takes its place.
   EXPECT_EQ("done", Request("/user/prefState/", {{"diri/kvmMenuDelay", "300"}}));
   EXPECT_EQ("this is = = not a config\n", ReadFile(prefs + ".bad"));
   EXPECT_NE(std::string::npos, ReadFile(prefs).find("pref.kvmMenuDelay = \"300\""));
   unlink((prefs + ".bad").c_str());
   // A plain file cannot be renamed over a directory, so this blocks the move to
   // "preferences.bad". The .bad file from the step before has to be unlinked first for mkdir to
   // succeed.
   ASSERT_EQ(0, mkdir((prefs + ".bad").c_str(), 0700));
   WriteFile(prefs, "this is = = not a config\n");
   std::string outcome = Request("/user/prefState/", {{"diri/kvmMenuDelay", "400"}});
   // Only the start of the outcome is checked, so any error code and text will do. What matters is
   // that the unreadable file was not overwritten when it could not be kept.
   EXPECT_EQ(0u, outcome.find("error ")) << outcome;
   EXPECT_EQ("this is = = not a config\n", ReadFile(prefs));
}

} // namespace
