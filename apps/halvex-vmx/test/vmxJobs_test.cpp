/* vmxJobs_test.cpp --
 *    halvex-vmx as a child process: the upgrade jobs and migration
 *    commands the host hands over once it has started it.
 */
#include "vmxTestUtil.h"

namespace {

// The tests start halvex-vmx through Run, write a request into the database and wait with Until
// for the status that comes back. Only then do they read the execution state and other results,
// which the request should have settled.
TEST_F(VmxTest, UpgradeJobsRunThenEndDone)
{
   // The delay keeps the job in progress long enough for the first status to be seen.
   Run({{"HALVEX_STANDIN_JOB_DELAY_MS", "300"}});
   const std::string job = "vmx/upgradeJob/#j1/";
   ASSERT_EQ(0, Set(job + "run", "1"));
   ASSERT_TRUE(Until(job + "status", "progress"));
   EXPECT_EQ("1", Get(job + "run"));
   ASSERT_TRUE(Until(job + "status", "done"));
   EXPECT_EQ("0", Get(job + "run"));
   EXPECT_EQ("poweredOff", Get("vmx/execState/val"));
}

TEST_F(VmxTest, AMigrationFromArrivesRunningAndOthersAreNotServed)
{
   Run();
   // Order matters: "from" comes last because it powers the VM on, and the refused cases expect it
   // still off.
   const struct {
      const char *op;
      const char *status, *errCode, *state;
   } cases[] = {
      {"to", "error", "-3", "poweredOff"},
      {"start", "error", "-3", "poweredOff"},
      {"from", "done", nullptr, "poweredOn"},
   };
   int n = 0;
   for (const auto &c : cases) {
      std::string elem = "vmx/migrateState/cmd/##m" + std::to_string(n++) + "/";
      // One transaction delivers the operation together with its input.
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      ASSERT_EQ(0, Set(elem + "op", c.op));
      if (std::string(c.op) != "start") {
         ASSERT_EQ(0, Set(elem + "op/" + c.op + "/in/srcIp", "10.1.1.1"));
      }
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      ASSERT_TRUE(Until(elem + "status", c.status)) << c.op;
      if (c.errCode != nullptr) {
         EXPECT_EQ(c.errCode, Get(elem + "status/error/errCode")) << c.op;
      }
      EXPECT_EQ(c.state, Get("vmx/execState/val")) << c.op;
   }
   EXPECT_NE(std::string::npos, LogText().find("standin: migrate from srcIp=10.1.1.1 "));
   EXPECT_EQ("running", Get("status"));
}

} // namespace
