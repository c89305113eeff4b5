/* vmhsCmdCnx_test.cpp --
 *    A command written under a subtree that a peer database in another
 *    process serves is the peer's: host services leave it alone, while
 *    the same command on a local subtree runs.
 */
#include "vmdbCnxPeerUtil.h"

#include <stdlib.h>

#include "vmdbMount.h"
#include "vmdbVmCfgInt.h"
#include "vmhsCmd.h"
#include "vmhsInt.h"

namespace {

std::vector<std::string> calls;

void
HPowerOn(VmdbCtx *ctx, const char *cmdPath)
{
   calls.push_back(cmdPath);
   VMHSCmd_SetDone(ctx, cmdPath);
}

/* Sees the database's change records on the operation arrays. */
std::vector<std::string> seen;

void
Watch(void *, VmdbCbFunction, VmdbUpdate *changes)
{
   for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
      if (u->action == VMDB_ACTION_SET && u->path != NULL) {
         seen.push_back(u->path);
      }
   }
}

class VmhsCmdCnx : public VmdbCnxPeerTest {
protected:
   void SetUp() override {
      setenv("HOME", home_.path().c_str(), 1);
      for (int kind : {2, 5, 6}) {
         VmdbVmCfgSetSystemFileForTest(kind, (home_ / "none").c_str());
      }
      VmdbCnxPeerTest::SetUp();
   }
   void TearDown() override {
      Vmdb_FreeCtx(watcher);
      VMHSCmd_Exit(cmd);
      VMHS_Exit(hs);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      VmdbCnxPeerTest::TearDown();
      for (int kind : {2, 5, 6}) {
         VmdbVmCfgSetSystemFileForTest(kind, NULL);
      }
   }
   VmdbTempDir home_;
   VMHostServices *hs = NULL;
   VMHSCmdCtx *cmd = NULL;
   VmdbCtx *watcher = NULL;
};

TEST_F(VmhsCmdCnx, CommandOnAMountedSubtreeIsNotRun)
{
   ASSERT_EQ(0, VMHS_InitEx(db_, VmdbPollGtk_Get(), NULL, "tarnwick",
                            VMHS_FLAG_SINGLE_USER, &hs, NULL));

   /* The peer publishes a VM whose command array matches ours. */
   VmdbTestPeer peer;
   Open(peer);
   for (const char *d : {"declare /vm/#/cmd/ 7 0", "declare /vm/#/cmd/##/ 7 0",
                         "declare /vm/#/cmd/##/op/ 7 6",
                         "declare /vm/#/cmd/##/op/powerOn/ 7 0",
                         "declare /vm/#/cmd/##/status/ 7 1"}) {
      ASSERT_EQ("ok 0", peer.Ask(d)) << d;
   }
   /* Mounted where our own schema has nothing. */
   VmdbSchemaInfo node = {};
   node.flags = 7;
   ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/mnt/", &node));
   ASSERT_EQ(0, VmdbMnt_Mount(ctx_, path_, "/vm/#1/", "/mnt/#1/", 5000));

   ASSERT_EQ(0, VMHSCmd_Init(hs->ctx, hs, &cmd));
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &watcher));
   Vmdb_SetCtxParam(watcher, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Watch);
   ASSERT_EQ(0, Vmdb_PollRegister(watcher, VmdbPollGtk_Get()));
   for (const char *vm : {"/mnt/#1/", "/vm/#2/"}) {
      ASSERT_EQ(0, VMHSCmd_SetCurrentPath(cmd, vm));
      ASSERT_EQ(0, VMHSCmd_SetCurrentPath(cmd, "cmd/##/op"));
      ASSERT_EQ(0, VMHSCmd_RegisterCb(cmd, "powerOn", HPowerOn, FALSE, FALSE));
      ASSERT_EQ(0, Vmdb_RegisterCallback(
                      watcher, (std::string(vm) + "cmd/##/op/").c_str(),
                      VMDB_CBMASK_LIST, NULL));
   }

   /* The user interface writes a command for the mounted VM, then one
    * for a local VM. */
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/mnt/#1/cmd/##5/op", "powerOn"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seen.size() >= 1; }));
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#2/cmd/##6/op", "powerOn"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return calls.size() >= 1; }));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return seen.size() >= 2; }));
   while (g_main_context_iteration(NULL, FALSE)) {
   }
   EXPECT_EQ(std::vector<std::string>({"/mnt/#1/cmd/##5/op/",
                                       "/vm/#2/cmd/##6/op/"}),
             seen);
   EXPECT_EQ(std::vector<std::string>({"/vm/#2/cmd/##6/op/powerOn/"}), calls);
   EXPECT_EQ("", Get("/mnt/#1/cmd/##5/status"));

}

} // namespace
