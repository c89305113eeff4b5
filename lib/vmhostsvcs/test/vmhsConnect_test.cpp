/* vmhsConnect_test.cpp --
 *    Reaching a VM's database through the authentication daemon instead
 *    of starting the VM process: the daemon is the connection library's
 *    stand-in, started by the library on a socket pair.
 */
#include <sys/stat.h>

#include "connect.h"
#include "vmhsTestUtil.h"

namespace {

class VmhsConnectTest : public VmhsTest {
protected:
   void SetUp() override {
      VmhsTest::SetUp();
      Cnx_SetAuthdPath(AUTHD_STANDIN);
      config_ = HomePath("authd.conf");
      record_ = HomePath("authd.record");
      setenv("TW_AUTHD_CONFIG", config_.c_str(), 1);
      setenv("TW_AUTHD_RECORD", record_.c_str(), 1);
      ASSERT_EQ(0, Start());
   }
   void TearDown() override {
      unsetenv("TW_AUTHD_CONFIG");
      unsetenv("TW_AUTHD_RECORD");
      VmhsTest::TearDown();
   }
   std::string config_, record_;
};


TEST_F(VmhsConnectTest, ThroughTheDaemonOrItsRefusal)
{
   const std::string cfg = "/vms/box/box.hvx";
   struct Case {
      const char *config;     /* of the daemon */
      int ret;
      const char *lastError;
   } cases[] = {
      { "stream \n", 0, "" },
      { "reply CONNECT 550 No access\\r\\n\n", VMDB_E_MESSAGE, "No access" },
      /* This build has no TLS: the demand fails the connection. */
      { "greeting 220 Halvex Authentication Daemon Version 1.10 SSL_REQUIRED\\r\\n\n",
        VMDB_E_MESSAGE, "SSL required by halvex-authd but not supported" },
   };
   for (const Case &c : cases) {
      WriteFile(config_, c.config);
      unlink(record_.c_str());
      VmdbPipe *pipe = NULL;
      EXPECT_EQ(c.ret, VMHSConnectVMX(hs_, cfg.c_str(), &pipe)) << c.config;
      if (c.ret == 0) {
         ASSERT_NE(nullptr, pipe);
         EXPECT_NE(std::string::npos,
                   VmdbReadFile(record_).find("CONNECT " + cfg + " vmx-vmdb\n"))
            << VmdbReadFile(record_);
         pipe->Release(pipe);
      } else {
         EXPECT_EQ(nullptr, pipe);
         ASSERT_NE(nullptr, VMHS_GetLastError(hs_));
         EXPECT_EQ(c.lastError, std::string(VMHS_GetLastError(hs_))) << c.config;
      }
   }
}

} // namespace
