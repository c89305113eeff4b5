/* remotemksPicture_test.cpp --
 *    The console helper stand-in draws the test picture too: started by
 *    the VM client's own launcher, linked and its console subtree
 *    mounted as the client mounts it, the view published by the test
 *    under the kit's Xvfb; the picture goes with the helper when the
 *    link is dropped.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vmSchema.h"
#include "vmclientInt.h"
#include "vmdbCnx.h"
#include "vmdbDeclSchema.h"
#include "vmdbLoopUtil.h"
#include "vmdbMount.h"
#include "vmdbPoll.h"
#include "vmdbTestUtil.h"

/* Last: it brings Xlib, whose Bool is a macro. */
#include "standinPictureCheck.h"

namespace {

::testing::Environment *const gGui =
   ::testing::AddGlobalTestEnvironment(new guikit::Environment);

const char kVmId[] = "5a";
const char kVm[] = "/vm/#5a/";

class RemoteMksPictureTest : public ::testing::Test, public PictureScreen {
protected:
   void SetUp() override {
      signal(SIGPIPE, SIG_IGN);
      setenv("HALVEX_STANDIN_MKS_LOG", (dir_ / "helper.log").c_str(), 1);
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      VmdbDeclSchemaState st;
      VmdbDeclSchema_Begin(&st, db_, "/", VMDB_PROT_READ);
      VmSchema_Declare(&st);
      ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      ASSERT_EQ(0, Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()));
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_WAIT_FN, (uintptr_t)VmdbTestLoopWait);
      tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; }, NULL);
      OpenScreen();
   }
   void TearDown() override {
      Vmdb_DisconnectAll(db_);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      if (pid_ > 0) {
         kill(pid_, SIGKILL);
         waitpid(pid_, NULL, 0);
      }
      for (int fd : {sock_, service_}) {
         if (fd >= 0) {
            close(fd);
         }
      }
      g_source_remove(tick_);
      Vmdb_FreeCtx(ctx_);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
      CloseScreen();
      unsetenv("HALVEX_STANDIN_MKS_LOG");
   }

   /* The helper started and linked as the VM client starts it, its
    * console subtree mounted at the VM's path. */
   void Attach() {
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
      service_ = sv[0];
      VMClientCnxInfo info = {sv[1], FALSE, 1};
      VmdbPipe *pipe = NULL;
      char *error = NULL;
      int r = VMClientExecMKSClientEx(TW_BUILD_DIR "/bin/halvex-remotemks", kVmId, &info,
                                      &pipe, &pid_, &sock_, FALSE, &error);
      close(sv[1]);
      ASSERT_EQ(0, r) << (error != NULL ? error : "");
      r = Vmdb_ConnectAsUser(db_, VMDB_CNX_SUBSCRIBER, pipe, VmdbPollGtk_Get(), NULL,
                             cnx_);
      pipe->Release(pipe);
      ASSERT_EQ(0, r);
      std::string mks = std::string(kVm) + "mks/";
      ASSERT_EQ(0, VmdbMnt_Mount(ctx_, cnx_, mks.c_str(), mks.c_str(), 20000));
   }
   std::string Get(const std::string &rel) {
      char buf[512];
      int r = Vmdb_Get(ctx_, (kVm + rel).c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }
   bool Until(const std::string &rel, const std::string &value) {
      return VmdbTestLoopUntil([&] { return Get(rel) == value; });
   }
   /* One write at a time, as the guest-screen widget publishes. */
   void Publish(Window w) {
      ASSERT_EQ(0, Vmdb_Set(ctx_, (kVm + std::string("mks/view/display")).c_str(),
                            DisplayString(dpy_)));
      ASSERT_EQ(0, Vmdb_Set(ctx_, (kVm + std::string("mks/view/val")).c_str(),
                            std::to_string(w).c_str()));
   }

   VmdbTempDir dir_;
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   guint tick_ = 0;
   pid_t pid_ = -1;
   int sock_ = -1, service_ = -1;
   char cnx_[VMDB_PATH_BUF_SIZE] = "";
};


TEST_F(RemoteMksPictureTest, DrawsIntoThePublishedWindowUntilItsLinkGoes)
{
   Attach();
   ASSERT_TRUE(Until("mks/present", "1"));
   Window w = NewWindow();
   Publish(w);
   ASSERT_TRUE(Until("mks/colormap", std::to_string(DefaultColormapId())));
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return Children(w).size() == 1; }));
   /* The helper knows no VM name: "VM - running". */
   ExpectPicture(standin::kPictureRunning, standin::kPictureResets[0], kGlyphV);
   XWindowAttributes at;
   ASSERT_TRUE(XGetWindowAttributes(dpy_, Children(w)[0], &at));
   EXPECT_EQ(0, at.all_event_masks & (KeyPressMask | KeyReleaseMask));
   EXPECT_NE(std::string::npos,
             VmdbReadFile(dir_ / "helper.log").find("standin: drawing into window"));

   /* The link dropped: the helper ends and its window goes with it. */
   ASSERT_EQ(0, Vmdb_Disconnect(db_, cnx_));
   int status = -1;
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }));
   pid_ = -1;
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Children(w).empty(); }));
}

} // namespace
