/* vmhsVmCfg_test.cpp --
 *    A managed VM's configuration state: changes saved without a VM
 *    process under the generation check, a change while one is pending,
 *    request statuses carried back to the command, reloading, a file that
 *    cannot be written, a file another process changed since it was read.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "file.h"
#include "vmhsSnapshotTestUtil.h"

namespace {

// No VM process runs here, so the change is written to the file by the time the command ends and
// everything can be checked right after Outcome. Each accepted change raises generationNo by one
// from whatever the node holds (0 to 1, 5 to 6, 6 to 7, 40 to 41); a refused one leaves it alone.
TEST_F(VmhsVmTest, SetCfgStateSavesReloadsAndRaisesTheGeneration)
{
   StartWithVm();
   EXPECT_EQ("0", Get(vm_ + "vmx/cfgState/val/generationNo"));
   std::string cmd = SetCfg({{"name", "First"}});
   EXPECT_EQ("done", Outcome(cmd));
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("displayName = \"First\""));
   EXPECT_EQ("First", Get(vm_ + "vmx/cfgState/val/name"));
   EXPECT_EQ("1", Get(vm_ + "vmx/cfgState/val/generationNo"));
   EXPECT_EQ("running", Get(vm_ + "status"));
   // The request must be gone from new once the command is done. While one stands there the next
   // change is refused as already in progress, as RequestStatusesReachTheCommand shows.
   EXPECT_EQ("", Peek(vm_ + "vmx/cfgState/new"));

   /* Two clients edited generation 5: the second is refused. */
   Set(vm_ + "vmx/cfgState/val/generationNo", "5");
   // The node holds 5 and the change names 5, so it is taken and the node moves to 6. The next
   // change still names 5, no longer matches and ends as stale.
   EXPECT_EQ("done", Outcome(SetCfg({{"name", "Second"}, {"generationNo", "5"}})));
   EXPECT_EQ("6", Get(vm_ + "vmx/cfgState/val/generationNo"));
   EXPECT_EQ(std::string("error -20 ") + Vmdb_GetErrorText(VMDB_E_STALE),
             Outcome(SetCfg({{"name", "Third"}, {"generationNo", "5"}})));
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("displayName = \"Second\""));
   // The bare name is searched, not the whole displayName line, so a trace of the refused change
   // anywhere in the file fails the test.
   EXPECT_EQ(std::string::npos, ReadFile(cfg_).find("Third"));
   EXPECT_EQ("Second", Get(vm_ + "vmx/cfgState/val/name"));
   EXPECT_EQ("6", Get(vm_ + "vmx/cfgState/val/generationNo"));

   /* -1 is never refused, nor is a raw change. */
   EXPECT_EQ("done", Outcome(SetCfg({{"name", "Fourth"}, {"generationNo", "-1"}})));
   EXPECT_EQ("Fourth", Get(vm_ + "vmx/cfgState/val/name"));
   // Naming -1 skips the comparison but not the counting: 6 still becomes 7.
   EXPECT_EQ("7", Get(vm_ + "vmx/cfgState/val/generationNo"));
   // The jump to 40 shows that the raw change counts on from the node's own value, not from the
   // number of saves made so far.
   Set(vm_ + "vmx/cfgState/val/generationNo", "40");
   // A raw change sets a configuration key by its name, with key and value as two fields of one
   // array element. It passes no generationNo here and is still counted.
   std::string raw = Cmd("setRawCfgState", {{"val/all/#_x.new/key", "x.new"},
                                            {"val/all/#_x.new/value", "raw"}},
                         vm_ + "vmx/rawCfgState/val/", "val/");
   EXPECT_EQ("done", Outcome(raw));
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("x.new = \"raw\"")) << ReadFile(cfg_);
   EXPECT_EQ("41", Get(vm_ + "vmx/cfgState/val/generationNo"));
}


TEST_F(VmhsVmTest, RequestStatusesReachTheCommand)
{
   StartWithVm();
   /* With a VM process the requests wait for it; the test plays it. */
   VMHSFindVM(hs_, vm_.c_str())->mountState = VMHSVM_MOUNTED;
   // One round for each way a request can end. A non-numeric id gives the command code -1 with the
   // request's text, a numeric id without a text gets the library's text for that code, and
   // canceled counts as done.
   struct Case {
      const char *what;
      // Paths are relative to the request element, so the same rows work for whatever path the
      // request gets in a round.
      Values status;       /* written to the request; empty: request unset */
      std::string outcome;
   } cases[] = {
      { "done", {{"status", "done"}}, "done" },
      { "error with a code", {{"status", "error"}, {"status/error/id", "-20"},
                              {"status/error/text", "Changed meanwhile"}},
        "error -20 Changed meanwhile" },
      { "error with a text only", {{"status", "error"}, {"status/error/id", "errorText"},
                                   {"status/error/text", "Disk full"}},
        "error -1 Disk full" },
      { "error without a text", {{"status", "error"}, {"status/error/id", "-7"}},
        std::string("error -7 ") + Vmdb_GetErrorText(VMDB_E_NOMEM) },
      { "canceled", {{"status", "canceled"}}, "done" },
      { "removed after progress only", {},
        std::string("error -51 ") + Vmdb_GetErrorText(VMDB_E_NOPEER) },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::string cmd = SetCfg({{"name", "Pending"}});
      std::string req;
      // The request shows up only as the database loop runs. The round stops if it never does,
      // because with an empty req the paths below would no longer lead to a request.
      ASSERT_TRUE(VmdbTestLoopUntil([&] {
         req = Peek(vm_ + "vmx/cfgState/new");
         return !req.empty();
      }));
      // cmdPath is the link back from the request to the command that caused it; the statuses
      // written below travel along it.
      EXPECT_EQ(cmd, Get(req + "param/cmdPath"));
      EXPECT_EQ("Pending", Get(req + "val/name"));
      // The request carries a generation although this call names none. It is 0 in every round,
      // also after the one that ended done: finishing a request does not raise the node's
      // generation by itself.
      EXPECT_EQ("0", Get(req + "val/generationNo"));

      /* One change at a time. */
      std::string second = SetCfg({{"name", "Other"}});
      EXPECT_EQ("error -43 A configuration state change operation is already in "
                "progress.\nYour changes will not be saved.",
                Outcome(second));

      // The command is marked busy by hand so that the test can see when the marker goes.
      // VMHSGetFirstBusy returns 0 while some command is marked and 1 when none is.
      ASSERT_EQ(0, VMHSSetBusy(ctx_, vm_.c_str(), cmd.c_str(), TRUE));
      char busy[VMDB_PATH_BUF_SIZE];
      ASSERT_EQ(0, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
      Set(req + "status", "progress");
      Set(req + "status/progress", "40");
      // The two sides use different words: progress with 40 on the request becomes inProgress with
      // percentDone 40 on the command.
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(cmd + "status") == "inProgress"; }));
      EXPECT_EQ("40", Get(cmd + "status/inProgress/percentDone"));
      EXPECT_EQ(0, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy)) << "still busy";

      if (c.status.empty()) {
         // The request vanishes with progress as its last status. The command must not hang in
         // inProgress then, but end with -51.
         ASSERT_EQ(0, Vmdb_Unset(ctx_, req.c_str()));
      } else {
         // Status, id and text go in as one transaction. Written one by one, the status error
         // could be acted on before its code and text are there.
         ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
         for (const auto &v : c.status) {
            EXPECT_EQ(0, Vmdb_Set(ctx_, (req + v.first).c_str(), v.second.c_str()));
         }
         ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      }
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(cmd + "status") != "inProgress"; }));
      EXPECT_EQ(c.outcome, Outcome(cmd));
      // The test never clears the marker itself, so a result of 1 shows that finishing the command
      // did.
      EXPECT_EQ(1, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
      EXPECT_TRUE(VmdbTestLoopUntil([&] { return Peek(req + "param/cmdPath").empty(); }))
         << "the request goes";
      /* The VM process clears new when it is done with it. */
      ASSERT_EQ(0, Vmdb_Unset(ctx_, (vm_ + "vmx/cfgState/new").c_str()));
   }
}


TEST_F(VmhsVmTest, ReloadKeepsTheGenerationAndCompletesTheNamedCommand)
{
   StartWithVm();
   // With 5 a kept generation can be told from one reset to 0 and from one raised to 6.
   Set(vm_ + "vmx/cfgState/val/generationNo", "5");
   std::string text = ReadFile(cfg_);
   // The first Box in the file has to be the display name, which the check of val/name below
   // confirms. If the text had no Box, replace would throw out_of_range.
   text.replace(text.find("Box"), 3, "Renamed");
   WriteFile(cfg_, text);
   ASSERT_EQ(0, VMHS_ReloadVMConfig(hs_, cfg_.c_str()));
   EXPECT_EQ("Renamed", Get(vm_ + "vmx/cfgState/val/name"));
   EXPECT_EQ("5", Get(vm_ + "vmx/cfgState/val/generationNo"));
   // No VM is open under this path, so there is nothing to reload.
   EXPECT_EQ(VMDB_E_INVALIDARG, VMHS_ReloadVMConfig(hs_, (vmDir_ + "/other.hvx").c_str()));

   // What the reload passes on to the command it names: a negative cmdRet becomes its error, with
   // cmdErrText or else the library's text for the code, and 0 completes it as done.
   struct Case {
      Values in;
      std::string other;
   } cases[] = {
      { {{"cmdRet", "-20"}, {"cmdErrText", "Edited meanwhile"}}, "error -20 Edited meanwhile" },
      { {{"cmdRet", "-7"}}, std::string("error -7 ") + Vmdb_GetErrorText(VMDB_E_NOMEM) },
      { {{"cmdRet", "0"}}, "done" },
   };
   for (const Case &c : cases) {
      /* A command nobody serves here stands for the one to complete. */
      std::string other = Cmd("powerOn", {});
      Values in = c.in;
      // The path of the command to complete exists only at run time, so it is added to the row's
      // inputs here.
      in.push_back({"cmd", other});
      std::string reload = Cmd("reloadCfgState", in);
      EXPECT_EQ(c.other, Outcome(other));
      EXPECT_TRUE(VmdbTestLoopUntil([&] { return Peek(reload + "op").empty(); }))
         << "the reload command's element is dropped";
   }

   /* A reload that fails completes the named command with its error. */
   std::string other = Cmd("powerOn", {});
   WriteFile(cfg_, "this is = = not a configuration\n");
   // cmdRet 0 would complete the command as done, so an error in its outcome can come only from
   // the load that failed.
   std::string reload = Cmd("reloadCfgState", {{"cmd", other}, {"cmdRet", "0"}});
   std::string outcome = Outcome(other);
   // Only the start of the outcome is fixed; which error code a broken file gives is left open.
   EXPECT_EQ(0u, outcome.find("error -")) << outcome;
   EXPECT_EQ("5", Get(vm_ + "vmx/cfgState/val/generationNo"));
   EXPECT_EQ("Renamed", Get(vm_ + "vmx/cfgState/val/name")) << "the failed load left it";
}


TEST_F(VmhsVmTest, ConfigurationWithoutWritePermissionLoadsReadOnly)
{
   StartWithVm();
   EXPECT_EQ("0", Get(vm_ + "vmx/readOnlyCfg"));
   /* Root writes anything, so the file is made read-only by a mount of
    * its own, in a child with a mount namespace of its own. */
   pid_t pid = fork();
   // A failed expectation in the child would not reach the parent's test result, so the child
   // reports by exit code: 0 as expected, 1 wrong values, 2 no mount namespace. It leaves through
   // _exit, which keeps it from running the parent's exit handlers a second time.
   if (pid == 0) {
      // The order matters. The namespace comes first, then every mount is made private so that
      // nothing spreads back to the host. The file is bound onto itself to get a mount of its own,
      // and only the remount makes it read-only, since the read-only flag is ignored on the call
      // that makes the bind.
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
          mount(cfg_.c_str(), cfg_.c_str(), NULL, MS_BIND, NULL) != 0 ||
          mount(NULL, cfg_.c_str(), NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) != 0) {
         _exit(2);
      }
      int ret = VMHS_ReloadVMConfig(hs_, cfg_.c_str());
      // Both buffers start empty, so a failed Vmdb_Get makes the comparison below fail instead of
      // reading stray bytes.
      char buf[16] = "";
      Vmdb_Get(ctx_, (vm_ + "vmx/readOnlyCfg").c_str(), buf, sizeof buf);
      char name[64] = "";
      Vmdb_Get(ctx_, (vm_ + "vmx/cfgState/val/name").c_str(), name, sizeof name);
      // The reload itself must succeed: a file that cannot be written is still loaded, with
      // readOnlyCfg going from 0 to 1 and the name intact.
      _exit(ret == 0 && strcmp(buf, "1") == 0 && strcmp(name, "Box") == 0 ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   ASSERT_TRUE(WIFEXITED(status));
   // Making the namespace needs rights the test run may lack, so this is a skip and not a failure.
   if (WEXITSTATUS(status) == 2) {
      GTEST_SKIP() << "no mount namespace here";
   }
   EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace


namespace {

/* The writers that finish a request, a command or a job from outside the
 * command framework, each on a fresh element. */
TEST_F(VmhsVmTest, StatusWritersFinishOnlyWhatIsNotFinished)
{
   StartWithVm();
   // Codes -46 and -45 have fixed messages. The row for -46 passes a text of its own, and the
   // fixed one is shown all the same.
   const std::string cannotStart =
      "The virtual machine could not start. Make sure Halvex Pevrel is installed "
      "correctly and you have rights to run the software and access all directories "
      "it uses, including directories in which the software is installed, "
      "directories containing the virtual disk and configuration files, and "
      "directories for temporary files.";
   const std::string cannotConnect =
      "Halvex Pevrel cannot connect to the virtual machine. Make sure you have "
      "rights to run the program and access all directories it uses and rights to "
      "access all directories for temporary files.";
   // What a request shows for a result code. Codes from 0 up are done, so 3 is no error. With a
   // text, -44 is stored under the id errorText; without one, -6 keeps its number and gets the
   // library's text. A canceled request keeps its status whatever comes later.
   struct ReqCase {
      const char *before;   /* status already there, or "" */
      int code;
      const char *text;
      std::string status, id, shown;
   } reqs[] = {
      { "", 0, NULL, "done", "", "" },
      { "progress", 3, NULL, "done", "", "" },
      { "", -46, "ignored", "error", "-46", cannotStart },
      { "", -45, NULL, "error", "-45", cannotConnect },
      { "", -44, "Disk is full", "error", "errorText", "Disk is full" },
      { "", -6, NULL, "error", "-6", Vmdb_GetErrorText(VMDB_E_INVALIDARG) },
      { "canceled", -6, "late", "canceled", "", "" },
   };
   for (const ReqCase &c : reqs) {
      SCOPED_TRACE(std::string(c.before) + " " + std::to_string(c.code));
      // c is a reference into the array, so &c - reqs is the row number, and adding 1 gives
      // elements #1 to #7. No row sees a status left by another.
      std::string req = vm_ + "vmx/execState/req/#" + std::to_string(&c - reqs + 1) + "/";
      Set(req + "val", "poweredOn");
      if (c.before[0] != '\0') {
         Set(req + "status", c.before);
      }
      // new points at the request, as it does while one is pending, so that the check below can
      // tell whether finishing clears it.
      Set(vm_ + "vmx/execState/new", req);
      EXPECT_EQ(0, VMHSReqFinish(ctx_, req.c_str(), c.code, c.text));
      EXPECT_EQ(c.status, Peek(req + "status"));
      EXPECT_EQ(c.id, Peek(req + "status/error/id"));
      EXPECT_EQ(c.shown, Peek(req + "status/error/text"));
      // Only the canceled row keeps new: a call that changes no status leaves the pointer alone as
      // well, though it still returns 0.
      EXPECT_EQ(c.before == std::string("canceled") ? req : "",
                Peek(vm_ + "vmx/execState/new"));
   }

   // Unlike a request, a command that fails without a text gets an empty errMsg, not the library's
   // text. A command already done stays done.
   struct CmdCase {
      const char *before;
      int code;
      const char *text;
      std::string status, errCode, errMsg;
   } cmds[] = {
      { "", 0, NULL, "done", "", "" },
      { "inProgress", -6, "Bad", "error", "-6", "Bad" },
      { "", -7, NULL, "error", "-7", "" },
      { "done", -7, "late", "done", "", "" },
   };
   for (const CmdCase &c : cmds) {
      SCOPED_TRACE(std::string(c.before) + " " + std::to_string(c.code));
      std::string elem = vm_ + "cmd/##t" + std::to_string(&c - cmds) + "/";
      Set(elem + "op", "powerOn");
      if (c.before[0] != '\0') {
         Set(elem + "status", c.before);
      }
      // The writers are given the operation's path, two levels below the element, yet the status
      // appears on the element itself.
      std::string op = elem + "op/powerOn/";
      EXPECT_EQ(0, c.text != NULL ? VMHSCmdFinish(ctx_, op.c_str(), c.code, c.text)
                                  : VMHSCmdFinishNoText(ctx_, op.c_str(), c.code));
      EXPECT_EQ(c.status, Peek(elem + "status"));
      EXPECT_EQ(c.errCode, Peek(elem + "status/error/errCode"));
      EXPECT_EQ(c.errMsg, Peek(elem + "status/error/errMsg"));
   }

   // A job keeps the numeric id even when a text comes with it, here -1 with Broke.
   struct JobCase {
      const char *before;
      int code;
      const char *text;
      std::string status, id, shown;
   } jobs[] = {
      { "", 0, NULL, "done", "", "" },
      { "progress", -1, "Broke", "error", "-1", "Broke" },
      { "done", -1, "late", "done", "", "" },
   };
   for (const JobCase &c : jobs) {
      SCOPED_TRACE(std::string(c.before) + " " + std::to_string(c.code));
      std::string job = vm_ + "vmx/upgradeJob/#" + std::to_string(&c - jobs + 1) + "/";
      Set(job + "run", "1");
      if (c.before[0] != '\0') {
         Set(job + "status", c.before);
      }
      EXPECT_EQ(0, VMHSJobFinish(ctx_, job.c_str(), c.code, c.text));
      EXPECT_EQ(c.status, Peek(job + "status"));
      EXPECT_EQ(c.id, Peek(job + "status/error/id"));
      EXPECT_EQ(c.shown, Peek(job + "status/error/text"));
      // run drops to 0 in the last row too, where the job was already done and its status stays
      // untouched.
      EXPECT_EQ("0", Peek(job + "run"));
   }

   /* Execution states and busy markers. */
   EXPECT_EQ(0, VMHSVMGetExecState(ctx_, vm_.c_str()));
   Set(vm_ + "vmx/execState/val", "suspended");
   EXPECT_EQ(2, VMHSVMGetExecState(ctx_, vm_.c_str()));
   Set(vm_ + "vmx/execState/val", "poweredOn");
   EXPECT_EQ(1, VMHSVMGetExecState(ctx_, vm_.c_str()));
   // A VM the database does not know reads as 0, the same as one whose state has not been set.
   EXPECT_EQ(0, VMHSVMGetExecState(ctx_, "/vm/#0000000000000000/"));
   std::string elem = vm_ + "cmd/##t0/";
   char busy[VMDB_PATH_BUF_SIZE];
   EXPECT_EQ(1, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
   ASSERT_EQ(0, VMHSSetBusy(ctx_, vm_.c_str(), elem.c_str(), TRUE));
   ASSERT_EQ(0, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
   // A marker's array key is a hash of the command's path, so the same command finds the same
   // marker for setting and for clearing. The caller frees the string.
   char *hash = VmdbVmCfg_HashPath(elem.c_str(), NULL);
   EXPECT_EQ(vm_ + "vmhsBusy/#" + hash + "/", busy);
   // cmdName is the last component of the command's path, not the operation's name.
   EXPECT_EQ("##t0", Get(std::string(busy) + "cmdName"));
   free(hash);
   ASSERT_EQ(0, VMHSSetBusy(ctx_, vm_.c_str(), elem.c_str(), FALSE));
   EXPECT_EQ(1, VMHSGetFirstBusy(ctx_, vm_.c_str(), busy));
}



/* What another process does to the open VM's file. */
enum OtherChange { TAKE_SNAPSHOT, APPEND_LINE, SAME_SIZE_AND_TIME };

// One row of the parameterized test. The name becomes part of the test's name, so it must be
// unique and made of letters and digits only.
struct ChangedOnDisk {
   const char *name;
   OtherChange change;
};

class VmhsCfgChangedOnDisk : public VmhsSnapshotTest,
                             public ::testing::WithParamInterface<ChangedOnDisk> {
protected:
   /* Runs the change in a process of its own; whether it succeeded. */
   bool InOtherProcess(OtherChange change) {
      // The change has to come from outside: made in this process, it could pass through state the
      // host services share and would not be a foreign change.
      pid_t pid = fork();
      if (pid == 0) {
         bool ok = false;
         if (change == TAKE_SNAPSHOT) {
            int32 uid = -1;
            ok = Snapshot_Create(cfg_.c_str(), "theirs", "", &uid).type == 0;
         } else if (change == APPEND_LINE) {
            FILE *f = fopen(cfg_.c_str(), "a");
            ok = f != NULL && fputs("annotation = \"theirs\"\n", f) >= 0;
            // Buffered output may fail only when it is flushed, so the result of fclose counts
            // too. It stands before ok in the condition so that the file is closed even after a
            // failed fputs.
            ok = f != NULL && fclose(f) == 0 && ok;
         } else {
            /* One byte changed in place, size and time put back. */
            struct stat st;
            int fd = open(cfg_.c_str(), O_RDWR);
            std::string text = ReadFile(cfg_);
            size_t at = text.find("\"Mine\"");
            // The times are read before the write changes them. at is the opening quote, so at + 1
            // is the M, and "Mine" becomes "Wine" with the length unchanged.
            ok = fd >= 0 && fstat(fd, &st) == 0 && at != std::string::npos &&
                 pwrite(fd, "W", 1, (off_t)at + 1) == 1;
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            // This must follow the write, which would otherwise set a new modification time.
            // Afterwards size and modification time match the old file and only the content tells
            // them apart.
            ok = ok && futimens(fd, times) == 0;
            ok = fd >= 0 && close(fd) == 0 && ok;
         }
         _exit(ok ? 0 : 1);
      }
      int status = 0;
      return waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
   }
};

/* The VM is open in this process's host services; another process
 * changes its file. The next save from here is refused as stale and
 * leaves the file byte for byte as the other left it; the node then
 * shows that file, and a save from it keeps the other's change. */
TEST_P(VmhsCfgChangedOnDisk, SaveIsRefusedAndTheFileKept)
{
   WriteFile(cfg_, kSnapVm);
   StartWithVm(NULL);
   // This save makes the host services the last writer of the file and puts the name Mine into it,
   // which the one-byte change looks for.
   EXPECT_EQ("done", Outcome(SetCfg({{"name", "Mine"}})));
   const std::string gen = Get(vm_ + "vmx/cfgState/val/generationNo");

   ASSERT_TRUE(InOtherProcess(GetParam().change));
   const std::string theirs = ReadFile(cfg_);

   // Nothing has touched the node since the save above, so the refusal comes from the file and not
   // from a newer generation in the database.
   EXPECT_EQ(std::string("error -20 ") + Vmdb_GetErrorText(VMDB_E_STALE),
             Outcome(SetCfg({{"name", "Lost"}})));
   EXPECT_EQ(theirs, ReadFile(cfg_)) << "the file is as the other left it";
   // The refusal also loads the other's file into the node. The new generation makes edits based
   // on the old content stale in turn.
   EXPECT_NE(gen, Get(vm_ + "vmx/cfgState/val/generationNo"))
      << "the node was read again";
   // Of the three changes only this one alters the display name, so only here does the name show
   // the reread.
   if (GetParam().change == SAME_SIZE_AND_TIME) {
      EXPECT_EQ("Wine", Get(vm_ + "vmx/cfgState/val/name"));
   }

   // The node now matches the file, so the same kind of change is accepted. What it must not do is
   // write back the content held before the other's change.
   EXPECT_EQ("done", Outcome(SetCfg({{"name", "Again"}})));
   const std::string saved = ReadFile(cfg_);
   EXPECT_NE(std::string::npos, saved.find("displayName = \"Again\"")) << saved;
   switch (GetParam().change) {
   case TAKE_SNAPSHOT:
      /* The disk stays the snapshot's new child, not its parent. */
      EXPECT_EQ(std::string::npos, saved.find("fileName = \"a.hvdk\"")) << saved;
      break;
   case APPEND_LINE:
      EXPECT_NE(std::string::npos, saved.find("annotation = \"theirs\"")) << saved;
      break;
   case SAME_SIZE_AND_TIME:
      // Here the other's change was in the name itself, so this save rightly replaces it and there
      // is nothing else to keep.
      EXPECT_EQ("Again", Get(vm_ + "vmx/cfgState/val/name"));
      break;
   }
}

const ChangedOnDisk kChanges[] = {
   {"ASnapshot", TAKE_SNAPSHOT},
   {"AnAppendedLine", APPEND_LINE},
   {"ABytePutBackInTime", SAME_SIZE_AND_TIME},
};

INSTANTIATE_TEST_SUITE_P(Others, VmhsCfgChangedOnDisk, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangedOnDisk> &i) {
                            return std::string(i.param.name);
                         });



/* While another process holds the snapshot records' lock, as a snapshot
 * operation does while it changes the file, a save is refused at once
 * and writes nothing; once the lock is gone the save goes through. */
TEST_F(VmhsSnapshotTest, SaveIsRefusedWhileASnapshotOperationHoldsTheRecords)
{
   WriteFile(cfg_, kSnapVm);
   Take("one");
   const std::string hvsd = vmDir_ + "/box.hvsd";
   // Without the records file the lock below would guard nothing and the refusal could not be
   // tested.
   ASSERT_TRUE(File_Exists(hvsd.c_str()));
   StartWithVm(NULL);
   const std::string before = ReadFile(cfg_);
   {
      // The inner block limits the lock: it ends with the holder's scope, before the second save.
      CfgLockHolder other(hvsd);
      const std::string refused = Outcome(SetCfg({{"name", "Mine"}}));
      EXPECT_EQ(0u, refused.find("error -43 ")) << refused;
      EXPECT_NE(std::string::npos, refused.find("already in progress")) << refused;
      EXPECT_EQ(before, ReadFile(cfg_));
   }
   // The very change refused above goes through, so the refusal left nothing pending behind.
   EXPECT_EQ("done", Outcome(SetCfg({{"name", "Mine"}})));
   EXPECT_NE(std::string::npos, ReadFile(cfg_).find("displayName = \"Mine\""));
}

} // namespace
