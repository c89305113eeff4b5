/* vmhsRegistry_test.cpp --
 *    The registry of managed virtual machines, projects and hot fixes:
 *    the first load and the write lock, managing again, a lock held by
 *    another process, release and revival on the loop, and the VM's
 *    message answers and unimplemented user commands.
 */
#include "vmhsVmTestUtil.h"

namespace {

TEST_F(VmhsVmTest, ManagePublishesTheConfigurationAndHoldsTheLock)
{
   StartWithVm();
   EXPECT_EQ(0u, vm_.find("/vm/#"));
   EXPECT_EQ(22u, vm_.size()) << vm_;
   EXPECT_EQ("ok", Get(vm_ + "cfgStatus"));
   EXPECT_EQ(cfg_, Get(vm_ + "cfgPath"));
   EXPECT_EQ(HostPath(), Get(vm_ + "host"));
   EXPECT_EQ("1", Get(vm_ + "present"));
   EXPECT_EQ("0", Get(vm_ + "vmxMounted"));
   EXPECT_EQ("stopped", Get(vm_ + "status"));
   EXPECT_EQ("Box", Get(vm_ + "vmx/cfgState/val/name"));
   EXPECT_EQ("0", Get(vm_ + "vmx/readOnlyCfg"));
   EXPECT_TRUE(LockedElsewhere(cfg_));

   /* Managed already: neither locked nor loaded again. */
   Set(vm_ + "vmx/cfgState/val/name", "Edited");
   EXPECT_EQ(1, Manage(cfg_));
   EXPECT_EQ("Edited", Get(vm_ + "vmx/cfgState/val/name"));

   /* Other spellings of the same file. */
   std::string link = HomePath("link.hvx");
   ASSERT_EQ(0, symlink(cfg_.c_str(), link.c_str()));
   char cwd[4096];
   ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
   ASSERT_EQ(0, chdir(vmDir_.c_str()));
   std::string relative;
   int ret = Manage("box.hvx", &relative);
   ASSERT_EQ(0, chdir(cwd));
   EXPECT_EQ(1, ret);
   EXPECT_EQ(vm_, relative);
   std::string linked;
   EXPECT_EQ(1, Manage(link, &linked));
   EXPECT_EQ(vm_, linked);

   EXPECT_EQ(VMDB_E_INVALIDARG, VMHS_ManageVM(hs_, NULL, 0, 0, NULL));
   EXPECT_EQ(VMDB_E_INVALIDARG, Manage(""));
}


TEST_F(VmhsVmTest, ConfigurationLockedByAnotherProcessIsNotManaged)
{
   ASSERT_EQ(0, Start());
   WriteFile(cfg_, kVmhsTestVm);
   std::string vm;
   {
      CfgLockHolder holder(cfg_);
      EXPECT_EQ(VMDB_E_MESSAGE, Manage(cfg_, &vm));
      std::string text = VMHS_GetLastError(hs_) != NULL ? VMHS_GetLastError(hs_) : "";
      EXPECT_EQ("Failed to obtain a write lock on the virtual machine's configuration "
                "file:\n" + cfg_ + "\n\nThis virtual machine may already be in use.\n",
                text);
   }
   EXPECT_EQ("", Peek(vm + "cfgStatus"));
   EXPECT_EQ("", Peek(vm + "cfgPath"));
   EXPECT_EQ(1, VMHS_UnmanageVM(hs_, vm.c_str(), FALSE));
   EXPECT_FALSE(LockedElsewhere(cfg_));
   /* Once the other holder is gone it can be managed. */
   EXPECT_EQ(0, Manage(cfg_));
   EXPECT_EQ(nullptr, VMHS_GetLastError(hs_));
}


TEST_F(VmhsVmTest, UnmanagedVmIsReleasedOnTheLoopUnlessManagedAgain)
{
   StartWithVm();
   EXPECT_EQ(1, VMHS_UnmanageVM(hs_, "/vm/#0000000000000000/", FALSE));

   /* The file is free at once, before the loop turns; managed again
    * meanwhile: revived, locked again. */
   EXPECT_EQ(0, VMHS_UnmanageVM(hs_, vm_.c_str(), FALSE));
   EXPECT_FALSE(LockedElsewhere(cfg_));
   EXPECT_EQ(0, Manage(cfg_));
   EXPECT_TRUE(LockedElsewhere(cfg_));
   VmhsTestDrainLoop();
   EXPECT_EQ("ok", Get(vm_ + "cfgStatus"));
   EXPECT_TRUE(LockedElsewhere(cfg_));
   EXPECT_EQ(1, Manage(cfg_));

   EXPECT_EQ(0, VMHS_UnmanageVM(hs_, vm_.c_str(), FALSE));
   EXPECT_FALSE(LockedElsewhere(cfg_));
   VmhsTestDrainLoop();
   EXPECT_EQ("unmanaged", Get(vm_ + "cfgStatus"));
   EXPECT_EQ(cfg_, Get(vm_ + "cfgPath"));
   EXPECT_FALSE(LockedElsewhere(cfg_));
   EXPECT_EQ(1, VMHS_UnmanageVM(hs_, vm_.c_str(), FALSE));

   /* A fresh registration; released with its node. */
   EXPECT_EQ(0, Manage(cfg_));
   EXPECT_EQ("ok", Get(vm_ + "cfgStatus"));
   EXPECT_EQ(0, VMHS_UnmanageVM(hs_, vm_.c_str(), TRUE));
   VmhsTestDrainLoop();
   EXPECT_EQ("", Peek(vm_ + "cfgStatus"));
   EXPECT_EQ("", Peek(vm_ + "cfgPath"));
   EXPECT_FALSE(LockedElsewhere(cfg_));

   /* Shutdown releases what is still managed. */
   EXPECT_EQ(0, Manage(cfg_));
   EXPECT_TRUE(LockedElsewhere(cfg_));
   Stop();
   EXPECT_FALSE(LockedElsewhere(cfg_));
   EXPECT_EQ("unmanaged", Get(vm_ + "cfgStatus"));
}


TEST_F(VmhsVmTest, ProjectsAndHotFixesFollowTheRegistryRules)
{
   ASSERT_EQ(0, Start());
   struct Kind {
      const char *name;
      int (*manage)(VMHostServices *, const char *, int32, char *);
      int (*unmanage)(VMHostServices *, const char *);
      const char *root;
      const char *inUse;
   } kinds[] = {
      { "project", VMHS_ManageProj, VMHS_UnmanageProj, "/proj/#",
        "Failed to obtain a write lock on the package's configuration file:\n%s\n\n"
        "This package may already be in use.\n" },
      { "hot fix", VMHS_ManageHotFix, VMHS_UnmanageHotFix, "/hotfix/#",
        "Failed to obtain a write lock on the hot fix's configuration file:\n%s\n\n"
        "This hot fix may already be in use.\n" },
   };
   for (const Kind &k : kinds) {
      SCOPED_TRACE(k.name);
      std::string file = vmDir_ + "/" + k.name + ".cfg";
      WriteFile(file, "name = \"x\"\n");
      char path[VMDB_PATH_BUF_SIZE] = "";
      EXPECT_EQ(VMDB_E_INVALIDARG, k.manage(hs_, NULL, 2, path));
      EXPECT_EQ(VMDB_E_INVALIDARG, k.manage(hs_, "", 2, path));

      /* Without flag bit 1 nothing is locked. */
      EXPECT_EQ(0, k.manage(hs_, file.c_str(), 0, path));
      EXPECT_EQ(0u, std::string(path).find(k.root));
      EXPECT_FALSE(LockedElsewhere(file));
      EXPECT_EQ(1, k.manage(hs_, file.c_str(), 2, path));
      EXPECT_EQ(0, k.unmanage(hs_, path));
      VmhsTestDrainLoop();
      EXPECT_EQ(1, k.unmanage(hs_, path));

      {
         CfgLockHolder holder(file);
         EXPECT_EQ(VMDB_E_MESSAGE, k.manage(hs_, file.c_str(), 2, path));
         char expected[1024];
         snprintf(expected, sizeof expected, k.inUse, file.c_str());
         EXPECT_STREQ(expected, VMHS_GetLastError(hs_));
      }
      EXPECT_EQ(1, k.unmanage(hs_, path));

      EXPECT_EQ(0, k.manage(hs_, file.c_str(), 2, path));
      EXPECT_TRUE(LockedElsewhere(file));
      EXPECT_EQ(0, k.unmanage(hs_, path));
      EXPECT_EQ(0, k.manage(hs_, file.c_str(), 2, path)) << "revived";
      VmhsTestDrainLoop();
      EXPECT_TRUE(LockedElsewhere(file));
      EXPECT_EQ(0, k.unmanage(hs_, path));
      VmhsTestDrainLoop();
      EXPECT_FALSE(LockedElsewhere(file));
   }
}


TEST_F(VmhsVmTest, AnswerMsgWritesTheAnswerInOneCommitAndDropsThePassword)
{
   StartWithVm();
   std::string msg = vm_ + "msg/event/#1/";
   Set(msg + "text", "Continue?");

   /* A watcher of the message's input counts the commits. */
   VmdbCtx *watcher = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &watcher));
   struct Seen {
      int commits = 0;
      int records = 0;
   } seen;
   VmdbCallbackFn fn = [](void *cbCtx, VmdbCbFunction, VmdbUpdate *changes) {
      Seen *s = (Seen *)cbCtx;
      s->commits++;
      for (VmdbUpdate *u = changes; u != NULL; u = u->next) {
         s->records++;
      }
   };
   ASSERT_EQ(0, Vmdb_SetCtxParam(watcher, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)fn));
   ASSERT_EQ(0, Vmdb_SetCtxParam(watcher, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)&seen));
   ASSERT_EQ(0, Vmdb_PollRegister(watcher, VmdbPollGtk_Get()));
   ASSERT_EQ(0, Vmdb_RegisterCallback(watcher, (msg + "input").c_str(),
                                      VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST,
                                      (VmdbCbFunction)fn));

   std::string cmd = Cmd("answerMsg", {{"choice", "1"},
                                       {"suppress", "1"},
                                       {"data", "some data"},
                                       {"password", "1"},
                                       {"msgPath", msg}});
   EXPECT_EQ("done", Outcome(cmd));
   EXPECT_EQ("1", Get(msg + "input/choice"));
   EXPECT_EQ("1", Get(msg + "input/suppress"));
   EXPECT_EQ("some data", Get(msg + "input/data"));
   EXPECT_EQ("1", Get(msg + "input/password"));
   EXPECT_EQ("0", Get(cmd + "op/answerMsg/in/password")) << "back to its default";
   VmhsTestDrainLoop();
   EXPECT_EQ(1, seen.commits);
   EXPECT_EQ(4, seen.records);

   /* A path that is no message: the failing write's code and text. */
   cmd = Cmd("answerMsg", {{"choice", "1"}, {"msgPath", vm_ + "cfgPath/"}});
   EXPECT_EQ(std::string("error -2 ") + Vmdb_GetErrorText(VMDB_E_NOTFOUND), Outcome(cmd));
   cmd = Cmd("answerMsg", {{"choice", "1"}});
   EXPECT_EQ(std::string("error -6 ") + Vmdb_GetErrorText(VMDB_E_INVALIDARG), Outcome(cmd));
   Vmdb_FreeCtx(watcher);
}


TEST_F(VmhsVmTest, UserCommandsOfAVmAreNotImplemented)
{
   StartWithVm();
   for (const char *op : {"set", "unset", "check"}) {
      SCOPED_TRACE(op);
      std::string elem = NewCmdElement(vm_ + "user/cmd/");
      Set(elem + "op", op);
      EXPECT_EQ(std::string("error -3 ") + Vmdb_GetErrorText(VMDB_E_NOTIMPL), Outcome(elem));
   }
}

} // namespace
