/* vmclient_test.cpp --
 *    The VM client on real host services: creation and its failures,
 *    the VMs, projects and hot fixes it registers, the guest screen of a
 *    VM of our own host services, and the answers to console requests
 *    that nobody serves.
 */
#include "cfgLockHolder.h"
#include "vmclientTestUtil.h"

namespace {

uint32 seenFlags;
std::string seenUser;

/* Host services as usual, noting the flags. */
int
RecordingInit(VmdbDb *db, VmdbPoll *poll, VMHSLaunchFn launch,
              const char *user, uint32 flags, VMHostServices **hs,
              char **errorText)
{
   seenFlags = flags;
   seenUser = user != NULL ? user : "";
   return VMHS_InitEx(db, poll, launch, user, flags, hs, errorText);
}

/* Refuses with a text of its own. */
int
RefusingInit(VmdbDb *, VmdbPoll *, VMHSLaunchFn, const char *, uint32 flags,
             VMHostServices **hs, char **errorText)
{
   seenFlags = flags;
   *hs = NULL;
   *errorText = strdup("The host is busy.");
   return VMDB_E_MESSAGE;
}

/* Starts for real, then hands back a host path nothing declares, so
 * that the steps after the start fail. */
int
BrokenPathInit(VmdbDb *db, VmdbPoll *poll, VMHSLaunchFn launch,
               const char *user, uint32 flags, VMHostServices **hs,
               char **errorText)
{
   int ret = VMHS_InitEx(db, poll, launch, user, flags, hs, errorText);
   if (ret == 0) {
      free((*hs)->hostPath);
      (*hs)->hostPath = strdup("/nohost/");
   }
   return ret;
}


TEST_F(VmClientTest, CreationChecksItsContextAndLeavesNothingWhenItFails)
{
   std::string text;
   char *errorText = NULL;
   EXPECT_EQ(VMDB_E_BADPOINTER,
             VMClient_AllocVMClient(NULL, VmdbPollGtk_Get(), 0, &errorText,
                                    &client_));
   EXPECT_STREQ("Failed to initialize virtual machine.", errorText);
   free(errorText);
   EXPECT_EQ(nullptr, client_);

   VmdbCtx *noWait = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtx(db_, &noWait));
   errorText = NULL;
   EXPECT_EQ(VMDB_E_NOCALLBACK,
             VMClient_AllocVMClient(noWait, VmdbPollGtk_Get(), 0, &errorText,
                                    &client_));
   EXPECT_STREQ("Failed to initialize virtual machine.", errorText);
   free(errorText);
   EXPECT_EQ(nullptr, client_);
   Vmdb_FreeCtx(noWait);

   /* A text of the host services stays; with flag value 4 they are
    * asked for flags 3. */
   VMClientSetHSInitForTest(RefusingInit);
   EXPECT_EQ(VMDB_E_MESSAGE, Create(VMCLIENT_FLAG_HS_SELINUX, &text));
   EXPECT_EQ("The host is busy.", text);
   EXPECT_EQ(3u, seenFlags);
   EXPECT_EQ(nullptr, client_);

   /* A failure after the start stops the host services again; the
    * fixture checks that no context or watch is left. */
   VmdbLogMark mark;
   VMClientSetHSInitForTest(BrokenPathInit);
   EXPECT_EQ(VMDB_E_NOTFOUND, Create(0, &text));
   EXPECT_EQ("Failed to initialize virtual machine.", text);
   EXPECT_EQ(nullptr, client_);
   EXPECT_TRUE(mark.Has("VMClient_AllocVMClient failed: "
                        "Schema path not found, "
                        "Failed to initialize virtual machine."))
      << mark.Text();
   VmhsTestDrainLoop();
}


TEST_F(VmClientTest, CreationStartsHostServicesSingleUserOnTheHostPath)
{
   VMClientSetHSInitForTest(RecordingInit);
   VmdbCtx *userCtx = NULL;
   ASSERT_EQ(0, Vmdb_AllocCtxWithUser(db_, "alice", &userCtx));
   Vmdb_SetCtxParam(userCtx, VMDB_CTXPARAM_WAIT_FN,
                    (uintptr_t)VmdbTestLoopWait);
   char *errorText = NULL;
   ASSERT_EQ(0, VMClient_AllocVMClient(userCtx, VmdbPollGtk_Get(), 0,
                                       &errorText, &client_));
   EXPECT_EQ(nullptr, errorText);
   EXPECT_EQ(1u, seenFlags);
   EXPECT_EQ("alice", seenUser);
   char host[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VMClient_GetHostPath(client_, host));
   EXPECT_EQ(0u, std::string(host).find("/host2/#"));
   char current[VMDB_PATH_BUF_SIZE];
   Vmdb_GetCurrentPath(client_->ctx, current);
   EXPECT_STREQ(host, current);
   EXPECT_EQ(TW_BUILD_DIR, Get(std::string(host) + "setup/libdirPath"));
   Free();
   Vmdb_FreeCtx(userCtx);
}


TEST_F(VmClientTest, ManagingUnmountingAndManagingAgain)
{
   CreateWithVm();
   char again[VMDB_PATH_BUF_SIZE] = "";
   EXPECT_EQ(1, VMClient_ManageVM(client_, cfg_.c_str(), 0, 0, again));
   EXPECT_EQ(vm_, again);
   EXPECT_EQ(1u, Count(client_->vms));
   char found[VMDB_PATH_BUF_SIZE] = "";
   EXPECT_EQ(0, VMClient_GetManagedVMPath(client_, cfg_.c_str(), found));
   EXPECT_EQ(vm_, found);
   EXPECT_EQ(0, VMClient_IsForeignVM(client_, vm_.c_str()));

   /* Found without its trailing "/"; a second unmount finds nothing. */
   std::string bare = vm_.substr(0, vm_.size() - 1);
   EXPECT_EQ(0, VMClient_UnmountVM(client_, bare.c_str(), TRUE));
   EXPECT_EQ(0u, Count(client_->vms));
   EXPECT_EQ(1, VMClient_UnmountVM(client_, vm_.c_str(), TRUE));
   VmhsTestDrainLoop();

   /* Unmanage waits for "unmanaged"; remanage opens only such a VM. */
   ASSERT_EQ(0, VMClient_ManageVM(client_, cfg_.c_str(), 0, 0, again));
   EXPECT_EQ(VMDB_E_INVALIDARG, VMClient_UnmanageVM(client_, ""));
   EXPECT_EQ(0, VMClient_UnmanageVM(client_, vm_.c_str()));
   EXPECT_EQ("unmanaged", Peek(vm_ + "cfgStatus"));
   EXPECT_EQ(0u, Count(client_->vms));
   EXPECT_EQ(1, VMClient_UnmanageVM(client_, vm_.c_str())) << "not open";

   EXPECT_EQ(VMDB_E_INVALIDARG, VMClient_RemanageVM(client_, ""));
   EXPECT_EQ(VMDB_E_INVALIDARG, VMClient_RemanageVM(client_, "/vm/#abc/"));
   EXPECT_EQ(0, VMClient_RemanageVM(client_, vm_.c_str()));
   EXPECT_EQ("ok", Peek(vm_ + "cfgStatus"));
   EXPECT_EQ(1u, Count(client_->vms));
   /* Open: nothing changes. */
   EXPECT_EQ(0, VMClient_RemanageVM(client_, vm_.c_str()));
   EXPECT_EQ(1u, Count(client_->vms));
}


TEST_F(VmClientTest, ForeignVmComparesItsHost)
{
   CreateWithVm();
   std::string other = "/host2/#other/";
   ASSERT_EQ(0, Vmdb_Set(ctx_, (other + "info/hostname").c_str(), "far"));
   ASSERT_EQ(0, Vmdb_Set(ctx_, (vm_ + "host").c_str(), other.c_str()));
   EXPECT_EQ(1, VMClient_IsForeignVM(client_, vm_.c_str()));
}


TEST_F(VmClientTest, ProjectsAndHotFixesGoThroughTheHostServices)
{
   ASSERT_EQ(0, Create());
   struct Kind {
      const char *name;
      int (*manage)(VMClient *, const char *, int32, char *);
      int (*unmanage)(VMClient *, const char *);
      StrMap *table;
      const char *root;
   } kinds[] = {
      {"project", VMClient_ManageProject, VMClient_UnmanageProject,
       client_->projects, "/proj/#"},
      {"hot fix", VMClient_ManageHotFix, VMClient_UnmanageHotFix,
       client_->hotFixes, "/hotfix/#"},
   };
   for (const Kind &k : kinds) {
      SCOPED_TRACE(k.name);
      std::string file = vmDir_ + "/" + k.name + ".cfg";
      WriteFile(file, "name = \"x\"\n");
      char path[VMDB_PATH_BUF_SIZE] = "";
      {
         CfgLockHolder holder(file);
         EXPECT_EQ(VMDB_E_MESSAGE, k.manage(client_, file.c_str(), 2, path));
         EXPECT_NE("", LastError());
         EXPECT_EQ(LastError(), VMHS_GetLastError(client_->hs));
      }
      EXPECT_EQ(0u, Count(k.table));
      ASSERT_EQ(0, k.manage(client_, file.c_str(), 2, path));
      EXPECT_EQ("", LastError());
      EXPECT_EQ(0u, std::string(path).find(k.root));
      EXPECT_EQ(1u, Count(k.table));
      EXPECT_TRUE(LockedElsewhere(file));
      if (k.table == client_->hotFixes) {
         EXPECT_EQ(-1, VMClient_HotFixOp(client_, path, "x"));
      }
      EXPECT_EQ(0, k.unmanage(client_, path));
      EXPECT_EQ(0u, Count(k.table));
      EXPECT_EQ(1, k.unmanage(client_, path));
      VmhsTestDrainLoop();
      EXPECT_FALSE(LockedElsewhere(file));
   }
   EXPECT_EQ(1, VMClient_HotFixOp(client_, "/hotfix/#none/", "x"));
}


TEST_F(VmClientTest, TheGuestScreenOfOurOwnVmNeedsNothing)
{
   CreateWithVm();
   EXPECT_EQ(0, VMClient_AttachMKS(client_, vm_.c_str(), NULL, NULL));
   EXPECT_EQ(0u, Count(client_->mks));
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm_.c_str()));
   /* Only a helper's attachment can be reconnected. */
   EXPECT_EQ(0, VMClient_ReconnectMKS(client_, NULL, 0, cfg_.c_str(), NULL,
                                      NULL, vm_.c_str()));
   EXPECT_EQ(0u, Count(client_->mks));
}


TEST_F(VmClientTest, ConsoleRequestsNobodyServesFailAtOnce)
{
   CreateWithVm();
   const char *const text =
      "Unable to access the mouse, keyboard and screen of the virtual machine";
   for (const char *state : {"mks/windowState/", "mks/grabState/"}) {
      SCOPED_TRACE(state);
      std::string req = vm_ + state + "req/#1/";
      ASSERT_EQ(0, Vmdb_BeginTransaction(ctx_));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (req + "val").c_str(),
                            std::string(state) == "mks/grabState/"
                               ? "grabbed" : "fullScreen"));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (vm_ + state + "new").c_str(),
                            req.c_str()));
      ASSERT_EQ(0, Vmdb_EndTransaction(ctx_, TRUE));
      ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(req + "status") != ""; }));
      EXPECT_EQ("error", Peek(req + "status"));
      EXPECT_EQ("-43", Peek(req + "status/error/id"));
      EXPECT_EQ(text, Peek(req + "status/error/text"));
      EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (vm_ + state + "new").c_str()));
   }
   std::string job = vm_ + "mks/captureScreenJob/#1/";
   ASSERT_EQ(0, Vmdb_SetBool(ctx_, (job + "run").c_str(), TRUE));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Peek(job + "status") != ""; }));
   EXPECT_EQ("error", Peek(job + "status"));
   EXPECT_EQ("-43", Peek(job + "status/error/id"));
   EXPECT_EQ(text, Peek(job + "status/error/text"));
}

} // namespace
