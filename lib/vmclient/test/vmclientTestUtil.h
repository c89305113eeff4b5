/* vmclientTestUtil.h --
 *    The VM client's tests: the host services' test set-up (HOME and the
 *    system files in temporary directories) with a host configuration
 *    whose library directory is the build tree, so that the SSL pair
 *    and the console helper stand-ins built there are found; the test
 *    context waits on the GLib loop.
 */
#ifndef VMCLIENT_TEST_UTIL_H
#define VMCLIENT_TEST_UTIL_H

#include "vmclientInt.h"
#include "vmdbCnx.h"
#include "vmhsVmTestUtil.h"

class VmClientTest : public VmhsVmTest {
protected:
   void SetUp() override {
      VmhsVmTest::SetUp();
      WriteFile(SystemFile(VMDBVMCFG_HOST_CONFIG),
                "libdir = \"" TW_BUILD_DIR "\"\n");
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_WAIT_FN,
                       (uintptr_t)VmdbTestLoopWait);
      ASSERT_EQ(0, Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()));
   }
   void TearDown() override {
      Free();
      VMClientSetHSInitForTest(NULL);
      VmhsVmTest::TearDown();
   }
   int Create(uint32 flags = 0, std::string *text = NULL) {
      char *errorText = NULL;
      int ret = VMClient_AllocVMClient(ctx_, VmdbPollGtk_Get(), flags,
                                       &errorText, &client_);
      if (text != NULL) {
         *text = errorText != NULL ? errorText : "";
      }
      free(errorText);
      return ret;
   }
   void Free() {
      if (client_ != NULL) {
         VMClient_FreeVMClient(client_);
         client_ = NULL;
         VmhsTestDrainLoop();
      }
   }
   /* Creates the client and manages cfg_ with the VM flags. */
   void CreateWithVm(int32 vmFlags = 0) {
      ASSERT_EQ(0, Create());
      WriteFile(cfg_, kVmhsTestVm);
      char buf[VMDB_PATH_BUF_SIZE] = "";
      ASSERT_EQ(0, VMClient_ManageVM(client_, cfg_.c_str(), vmFlags, 0, buf));
      vm_ = buf;
   }
   size_t Count(StrMap *table) { return StrMap_Count(table); }
   VMClientMKS *Attachment(const std::string &vmPath) {
      StrMapNode *n = StrMap_Find(client_->mks, vmPath.c_str());
      return n != NULL ? reinterpret_cast<VMClientMKS *>(n->value) : NULL;
   }
   /* The connection serving path ("" when it is local). */
   std::string ServedBy(const std::string &path) {
      char cnx[VMDB_PATH_BUF_SIZE] = "";
      Vmdb_GetCnxPath(db_, path.c_str(), cnx);
      return cnx;
   }
   std::string LastError() {
      const char *e = VMClient_GetLastError(client_);
      return e != NULL ? e : "";
   }

   VMClient *client_ = NULL;
};

#endif
