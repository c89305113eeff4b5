/* vmclientRemoteDev_test.cpp --
 *    A floppy image of this host offered to a powered-on VM mounted
 *    from another host: the daemon stand-in joins the VM's
 *    "remoteDevice" service to a remote-device peer process of the
 *    test, which records the hello.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include "aioMgr.h"
#include "commonState.h"
#include "pollGtk.h"
#include "remdevPeer.h"
#include "vmclientHostTestUtil.h"

namespace {

class VmcRemoteDevTest : public VmcHostTest {
protected:
   void SetUp() override {
      VmcHostTest::SetUp();
      /* What the program sets up at start for the device libraries. */
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      Poll_InitGtk();
      AIOMgr_Init();
      listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", remdev_.c_str());
      ASSERT_EQ(0, bind(listen_, (struct sockaddr *)&sa, sizeof sa));
      ASSERT_EQ(0, listen(listen_, 4));
      image_ = tmp_ / "floppy.img";
      WriteFile(image_, std::string(1474560, '\0'));
   }
   void TearDown() override {
      close(listen_);
      VmcHostTest::TearDown();
   }
   /* Mounts /vm/#b2/ (powered on) of the server. */
   void MountRemoteVm(VmdbTestPeer &peer) {
      StartServer(peer);
      ASSERT_EQ(0, Connect(Spec())) << LastError();
      ASSERT_EQ(0, VMClient_MountHost(client_, cnx_, "/host2/#h1/"));
      ASSERT_EQ(0, VMClient_MountVM(client_, cnx_, "/vm/#b2/")) << LastError();
   }

   int listen_ = -1;
   std::string image_;
};


TEST_F(VmcRemoteDevTest, OnlyPoweredOnVmsOfAnotherHostTakeADevice)
{
   CreateWithVm();
   RemoteDeviceDesc desc = {4, image_.c_str(), "file", 0};
   struct Case {
      const char *state;
      int ret;
   } cases[] = {
      {"suspended", VMDB_E_BADSTATE},
      {"poweredOff", VMDB_E_BADSTATE},
      {"poweredOn", VMDB_E_HOSTONLYDEVICE},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.state);
      ASSERT_EQ(0, Vmdb_Set(ctx_, (vm_ + "vmx/execState/val").c_str(),
                            k.state));
      EXPECT_EQ(k.ret, VMClient_ConnectRemoteDevice(client_, vm_.c_str(),
                                                    "floppy0", &desc));
   }
   EXPECT_EQ(std::string::npos, AuthdRecord().find("remoteDevice"));
}


TEST_F(VmcRemoteDevTest, TheHelloCarriesTheDeviceNameToTheVm)
{
   ASSERT_EQ(0, Create());
   VmdbTestPeer server;
   MountRemoteVm(server);
   const std::string name = "floppy0";
   Peer peer(-1, {{{}, REMDEV_HEADER_SIZE + name.size() + 1},
                  {Header(REMDEV_OP_GOODBYE, 0, 0), 0}},
             listen_);
   RemoteDeviceDesc desc = {4, image_.c_str(), "file", 0};
   VmdbLogMark mark;
   ASSERT_EQ(0, VMClient_ConnectRemoteDevice(client_, "/vm/#b2", name.c_str(),
                                             &desc))
      << LastError();
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return mark.Has("RemoteDeviceDisconnect");
   })) << mark.Text();
   EXPECT_TRUE(mark.Has("RemoteDeviceDisconnect 1:0\n")) << mark.Text();
   Bytes hello = Header(REMDEV_OP_HELLO, 0, (uint32)name.size() + 1);
   hello.insert(hello.end(), name.begin(), name.end());
   hello.push_back(0);
   EXPECT_EQ(hello, peer.Received());
   EXPECT_NE(std::string::npos,
             AuthdRecord().find("CONNECT /vms/Beta/beta.hvx remoteDevice"))
      << AuthdRecord();
}


TEST_F(VmcRemoteDevTest, ABadDeviceDescriptorClosesTheConnection)
{
   ASSERT_EQ(0, Create());
   VmdbTestPeer server;
   MountRemoteVm(server);
   Peer peer(-1, {}, listen_);
   RemoteDeviceDesc desc = {7, image_.c_str(), NULL, 0};
   EXPECT_EQ(VMDB_E_INVALIDARG,
             VMClient_ConnectRemoteDevice(client_, "/vm/#b2/", "cd0", &desc));
   /* The peer reads the end at once, and nothing before it. */
   EXPECT_EQ(Bytes(), peer.Received());
}

} // namespace
