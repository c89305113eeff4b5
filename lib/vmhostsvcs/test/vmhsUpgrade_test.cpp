/* vmhsUpgrade_test.cpp --
 *    Upgrade jobs and incoming migrations asked of a VM whose VM process
 *    does not run: the host services launch the stand-in and hand the
 *    work over once its tree is mounted.
 */
#include "vmhsPowerTestUtil.h"

namespace {

class VmhsUpgradeTest : public VmhsPowerTest {
protected:
   // The environment belongs to the process and outlives the fixture, so a delay set by one test
   // would slow the jobs of the next.
   void TearDown() override {
      VmhsPowerTest::TearDown();
      unsetenv("HALVEX_STANDIN_JOB_DELAY_MS");
   }
   std::string Job(const std::string &name) { return vm_ + "vmx/upgradeJob/#" + name + "/"; }
   // All run flags are set in one transaction and so arrive in a single commit; the test of two
   // competing jobs depends on that.
   void RunJobs(const std::vector<std::string> &jobs) {
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      for (const std::string &j : jobs) {
         ASSERT_EQ(0, Vmdb_SetBool(ctx_, (j + "run").c_str(), TRUE));
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
   }
   /* A migration command op with its inputs; its element. */
   std::string Migrate(const std::string &op, const Values &in) {
      // The element is made first, then op and its inputs are committed together, so that whoever
      // reacts to op finds the inputs already there.
      std::string elem = NewCmdElement(vm_ + "vmx/migrateState/cmd/");
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      Set(elem + "op", op);
      for (const auto &v : in) {
         Set(elem + "op/" + op + "/in/" + v.first, v.second);
      }
      EXPECT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      return elem;
   }
   // Where the command is kept while the VM process starts. The prefix has no trailing slash, so
   // elem must be an absolute path.
   std::string Stash(const std::string &elem) { return "/appdata/Halvex/vmhs" + elem; }
   size_t Count(const std::string &text, const std::string &what) {
      size_t n = 0;
      for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
         n++;
      }
      return n;
   }
};


TEST_F(VmhsUpgradeTest, AJobLaunchesTheVmProcessWhichKeepsItMountedWhileItRuns)
{
   // The delay holds the job in progress long enough for the loop below to see it together with
   // the mounted tree.
   setenv("HALVEX_STANDIN_JOB_DELAY_MS", "800", 1);
   StartVm();
   // Attached before the jobs are started, because the job's final status is checked after the
   // tree is unmounted, when it can no longer be read in place.
   Recorder seen(db_, vm_ + "vmx/upgradeJob/");
   const std::string job = Job("u1");
   RunJobs({job});
   /* The VM process's tree shows the job running; the VM stays. */
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return Record()->mountState == VMHSVM_MOUNTED && Peek(job + "status") == "progress";
   }));
   EXPECT_EQ("1", Peek(job + "run"));
   EXPECT_EQ("1", Peek(vm_ + "vmxMounted"));
   EXPECT_EQ("poweredOff", Exec());
   ASSERT_TRUE(UntilUnmounted());
   EXPECT_TRUE(seen.Saw(job + "status=done")) << seen.All();
   EXPECT_NE(std::string::npos, StandinLog().find("upgrade job " + job + " done"));
   EXPECT_EQ(1u, Count(StandinLog(), "argv[0]"));
   EXPECT_EQ("ok", Peek(vm_ + "cfgStatus"));
}


TEST_F(VmhsUpgradeTest, TwoJobsOfOneCommitLaunchOnceAndTheSecondIsRefused)
{
   StartVm();
   Recorder seen(db_, vm_ + "vmx/upgradeJob/");
   const std::string a = Job("a"), b = Job("b");
   RunJobs({a, b});
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return seen.Saw(a + "status=done") || seen.Saw(b + "status=done");
   })) << seen.All();
   ASSERT_TRUE(UntilUnmounted());
   // Which of the two jobs is served is not fixed, so the roles are taken from what was recorded
   // and the remaining checks hold either way.
   const std::string served = seen.Saw(a + "status=done") ? a : b;
   const std::string refused = served == a ? b : a;
   EXPECT_TRUE(seen.Saw(refused + "status=error")) << seen.All();
   EXPECT_TRUE(seen.Saw(refused + "status/error/id=-43")) << seen.All();
   EXPECT_FALSE(seen.Saw(refused + "status=done")) << seen.All();
   std::string log = StandinLog();
   EXPECT_EQ(1u, Count(log, "argv[0]"));
   EXPECT_EQ(1u, Count(log, "upgrade job " + served + " done")) << log;
   // The refused job must leave no trace in the log at all, so the search text stops before any
   // outcome.
   EXPECT_EQ(0u, Count(log, "upgrade job " + refused)) << log;
}


TEST_F(VmhsUpgradeTest, AJobWhoseLaunchFailsEndsInTheLaunchError)
{
   StartVm();
   setenv("HALVEX_STANDIN_MODE", "exit-at-once", 1);
   const std::string job = Job("f");
   RunJobs({job});
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(job + "status") == "error"; }));
   EXPECT_EQ("-46", Peek(job + "status/error/id"));
   // The failed launch also clears the request, and the record returns to unmounted with no
   // process id.
   EXPECT_EQ("0", Peek(job + "run"));
   EXPECT_EQ(VMHSVM_UNMOUNTED, Record()->mountState);
   EXPECT_EQ(0, Record()->vmxPid);
}


TEST_F(VmhsUpgradeTest, AMigrationFromReappearsInTheMountedTreeAndItsStashGoes)
{
   StartVm();
   const Values in = { {"srcIp", "10.0.0.1"}, {"dstIp", "10.0.0.2"},
                       {"uuid", "56 4d 12"}, {"id", "77"} };
   std::string elem = Migrate("from", in);
   // The same path is polled before and after the launch; once the tree is mounted, the command
   // and its inputs are read there from the VM process's side.
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(elem + "status") == "done"; }));
   EXPECT_EQ(VMHSVM_MOUNTED, Record()->mountState);
   for (const auto &v : in) {
      EXPECT_EQ(v.second, Peek(elem + "op/from/in/" + v.first)) << v.first;
   }
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (Stash(elem) + "op").c_str()));
   EXPECT_NE(std::string::npos,
             StandinLog().find("migrate from srcIp=10.0.0.1 dstIp=10.0.0.2 uuid=56 4d 12 id=77"))
      << StandinLog();
   /* The guest came over and runs; it powers off as any other. */
   EXPECT_EQ("poweredOn", Exec());
   // A running guest keeps the VM process and its tree in place, so the unmount is awaited after
   // the power off.
   ASSERT_EQ("done", Power("powerOff"));
   ASSERT_TRUE(UntilUnmounted());
}


TEST_F(VmhsUpgradeTest, OtherMigrationOperationsAndFailedLaunchesEndTheCommand)
{
   StartVm();
   // These operations need a running VM and are refused without starting one: the process id stays
   // 0 and the log holds no "argv". The log is checked before the next part, which does try a
   // launch.
   for (const char *op : {"to", "start"}) {
      std::string elem = Migrate(op, {});
      EXPECT_EQ("error -1 Virtual machine must be running in order to be migrated.",
                Outcome(elem)) << op;
      EXPECT_EQ(0, Record()->vmxPid) << op;
   }
   EXPECT_EQ(std::string::npos, StandinLog().find("argv"));

   setenv("HALVEX_STANDIN_MODE", "exit-at-once", 1);
   std::string elem = Migrate("from", { {"srcIp", "10.0.0.1"} });
   std::string out = Outcome(elem);
   // The text between the fixed start and the final full stop depends on how the launch failed and
   // is left open.
   EXPECT_EQ(0u, out.find("error -1 Failed to launch virtual machine process.  ")) << out;
   EXPECT_EQ('.', out.back()) << out;
   // The stash has to go after a failed launch too, not just after a successful handover.
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (Stash(elem) + "op").c_str()));
   EXPECT_EQ(VMHSVM_UNMOUNTED, Record()->mountState);
}

} // namespace
