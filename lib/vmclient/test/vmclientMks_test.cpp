/* vmclientMks_test.cpp --
 *    The guest screen of VMs that our host services do not serve: the
 *    local owner claim against a peer database process that serves the
 *    VM's subtrees (as a connection to the local host does), and the
 *    console helper stand-in as a real child, reached through the
 *    connection library's daemon stand-in, which joins the "mks"
 *    service's stream to a socket of the test.
 */
#include <poll.h>
#include <sys/un.h>

#include "cnxInt.h"
#include "vmclientTestUtil.h"
#include "vmdbCnxPeerUtil.h"
#include "vmdbMount.h"

namespace {

const char kRemoteVm[] = "/vm/#abc/";

size_t
CountOf(const std::string &hay, const std::string &needle)
{
   size_t n = 0;
   for (size_t at = hay.find(needle); at != std::string::npos;
        at = hay.find(needle, at + 1)) {
      n++;
   }
   return n;
}

class VmClientMksTest : public VmClientTest {
protected:
   void SetUp() override {
      VmClientTest::SetUp();
      signal(SIGPIPE, SIG_IGN);
      join_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un sa = {};
      sa.sun_family = AF_UNIX;
      std::string path = tmp_ / "join";
      snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
      ASSERT_EQ(0, bind(join_, (struct sockaddr *)&sa, sizeof sa));
      ASSERT_EQ(0, listen(join_, 4));
      WriteFile(tmp_ / "authd.cfg", "stream\njoin " + path + "\n");
      setenv("TW_AUTHD_CONFIG", (tmp_ / "authd.cfg").c_str(), 1);
      setenv("TW_AUTHD_RECORD", (tmp_ / "authd.rec").c_str(), 1);
      setenv("HALVEX_STANDIN_MKS_LOG", (tmp_ / "helper.log").c_str(), 1);
      unsetenv("HALVEX_STANDIN_MKS_IGNORE_EOF");
      CnxResetAuthdPath();
      Cnx_SetAuthdPath(AUTHD_STANDIN);
   }
   void TearDown() override {
      VMClientSetClaimHookForTest(NULL);
      for (int fd : joined_) {
         close(fd);
      }
      close(join_);
      VmClientTest::TearDown();
      unsetenv("TW_AUTHD_CONFIG");
      unsetenv("TW_AUTHD_RECORD");
      unsetenv("HALVEX_STANDIN_MKS_LOG");
      unsetenv("HALVEX_STANDIN_MKS_IGNORE_EOF");
   }

   /* The byte the helper wrote into the next service stream the daemon
    * joined to our socket ("" when none comes in 20 s). */
   std::string ByteThroughTheService() {
      struct pollfd p = {join_, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) {
         return "";
      }
      int fd = accept(join_, NULL, NULL);
      joined_.push_back(fd);
      p = {fd, POLLIN, 0};
      char c;
      return poll(&p, 1, 60000) == 1 && read(fd, &c, 1) == 1
                ? std::string(1, c) : "";
   }
   std::string HelperLog() { return VmdbReadFile(tmp_ / "helper.log"); }
   std::string AuthdRecord() { return VmdbReadFile(tmp_ / "authd.rec"); }
   size_t Connections() {
      return VmdbDb_CountEntries(db_, "/db/connection/", FALSE);
   }

   /* The peer serves kRemoteVm's vmx/ (mounted here) and, with withMks,
    * its mks/; the client knows the VM as one of a connection to the
    * local host. */
   void StartPeer(bool withMks = true) {
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      peer_.Start({}, sv[1]);
      close(sv[1]);
      VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(sv[0]),
                                               VMDB_PIPE_STREAM_FD);
      pipe->AddRef(pipe);
      ASSERT_EQ(0, Vmdb_Connect(db_, VMDB_CNX_SUBSCRIBER, pipe,
                                VmdbPollGtk_Get(), cnx_));
      pipe->Release(pipe);
      ASSERT_EQ(0u, peer_.Line().rfind("connected ", 0));
      std::vector<std::string> cmds = {
         "declare /vm/#/vmx/ 7 0",
         "declare /vm/#/vmx/localMksOwner/ 7 1",
         "set /vm/#abc/name box",
      };
      if (withMks) {
         cmds.push_back("declare /vm/#/mks/ 7 0");
         cmds.push_back("declare /vm/#/mks/present/ 7 3 0");
         cmds.push_back("set /vm/#abc/mks/present 1");
      }
      for (const std::string &c : cmds) {
         ASSERT_EQ("ok 0", peer_.Ask(c)) << c;
      }
      std::string vmx = std::string(kRemoteVm) + "vmx/";
      ASSERT_EQ(0, VmdbMnt_Mount(ctx_, cnx_, vmx.c_str(), vmx.c_str(), 20000));
      ASSERT_EQ(0, VMClientAddHost(client_, cnx_, NULL, NULL, NULL, NULL,
                                   FALSE));
      ASSERT_EQ(0, VMClientAddVM(client_, kRemoteVm, VMCVM_OPEN, 0, cnx_));
   }
   std::string PeerOwner() {
      std::string l = peer_.Ask("get /vm/#abc/vmx/localMksOwner");
      return l.size() > 8 ? l.substr(8) : "";
   }
   std::string Token(const VMClientMKS *mks) {
      char buf[64];
      snprintf(buf, sizeof buf, "%x.%p", (unsigned)getpid(),
               static_cast<const void *>(mks));
      return buf;
   }
   /* Attaches kRemoteVm and checks it went to a helper. */
   void ExpectHelperAttach(const std::string &vmPath) {
      ASSERT_EQ(0, VMClient_AttachMKS(client_, vmPath.c_str(), NULL, NULL))
         << LastError();
      VMClientMKS *mks = Attachment(vmPath);
      ASSERT_NE(nullptr, mks);
      EXPECT_NE(nullptr, mks->cnxPath);
      EXPECT_GT(mks->pid, 0);
      EXPECT_EQ("M", ByteThroughTheService());
   }

   VmdbTempDir tmp_;
   int join_ = -1;
   std::vector<int> joined_;
   VmdbTestPeer peer_;
   char cnx_[VMDB_PATH_BUF_SIZE] = "";
};


TEST_F(VmClientMksTest, DescriptorPassingSendsOneByteAndOneRightsMessage)
{
   int sv[2], p[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   ASSERT_EQ(0, pipe(p));
   ASSERT_TRUE(VMClientSendFd(sv[0], p[1]));
   char byte = 1;
   struct iovec iov = {&byte, 1};
   alignas(struct cmsghdr) char control[64] = {};
   struct msghdr msg = {};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control;
   msg.msg_controllen = sizeof control;
   ASSERT_EQ(1, recvmsg(sv[1], &msg, 0));
   EXPECT_EQ(0, byte);
   /* One native descriptor record: 16 header bytes and the int. */
   ASSERT_EQ(CMSG_SPACE(sizeof(int)), msg.msg_controllen);
   struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
   ASSERT_NE(nullptr, c);
   EXPECT_EQ(CMSG_LEN(sizeof(int)), c->cmsg_len);
   EXPECT_EQ(20u, c->cmsg_len);
   EXPECT_EQ(SOL_SOCKET, c->cmsg_level);
   EXPECT_EQ(SCM_RIGHTS, c->cmsg_type);
   int got;
   memcpy(&got, CMSG_DATA(c), sizeof got);
   ASSERT_EQ(1, write(got, "x", 1));
   char r;
   EXPECT_EQ(1, read(p[0], &r, 1));
   for (int fd : {sv[0], sv[1], p[0], p[1], got}) {
      close(fd);
   }
}


struct HelperArgs {
   const char *name;
   Bool ssl;
   Bool wantM;
   int bits;
   const char *seventh;
   const char *eighth;
   const char *last;
};

const HelperArgs kHelperArgs[] = {
   {"Ssl", TRUE, FALSE, 3, "", "", "3"},
   {"PlainWithM", FALSE, TRUE, 1, "-I", "-M", "1"},
};

class VmClientMksHelperArgsTest : public VmClientMksTest,
                                  public ::testing::WithParamInterface<HelperArgs> {};

/* One helper start a case. */
TEST_P(VmClientMksHelperArgsTest, HelperGetsItsTenArgumentsInOrderAndTheDescriptor)
{
   const HelperArgs &k = GetParam();
   unlink((tmp_ / "helper.log").c_str());
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   VMClientCnxInfo info = {sv[0], k.ssl, k.bits};
   VmdbPipe *pipe = NULL;
   pid_t pid = 0;
   int sock = -1;
   char *text = NULL;
   std::string helper = TW_BUILD_DIR "/bin/halvex-remotemks";
   ASSERT_EQ(0, VMClientExecMKSClientEx(helper.c_str(), "1f2e", &info,
                                        &pipe, &pid, &sock, k.wantM,
                                        &text));
   EXPECT_EQ(nullptr, text);
   close(sv[0]);
   /* The helper got the descriptor: its greeting comes through. */
   struct pollfd p = {sv[1], POLLIN, 0};
   char c = 0;
   ASSERT_EQ(1, poll(&p, 1, 20000));
   ASSERT_EQ(1, read(sv[1], &c, 1));
   EXPECT_EQ('M', c);
   /* Without a link the helper ends once the pipe goes. */
   pipe->Release(pipe);
   close(sock);
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   close(sv[1]);

   std::string log = HelperLog();
   std::vector<std::string> want = {
      helper, "-@", "", "-H", "", "-R", k.seventh, k.eighth, "-P", k.last};
   for (size_t i = 0; i < want.size(); i++) {
      std::string line = "argv[" + std::to_string(i) + "] = \"";
      size_t at = log.find(line);
      ASSERT_NE(std::string::npos, at) << log;
      std::string value = log.substr(at + line.size());
      value = value.substr(0, value.find("\"\n"));
      if (i == 2) {
         EXPECT_EQ(0u, value.rfind("vmdbPipeHandle=", 0)) << value;
         EXPECT_NE(std::string::npos, value.find("; vm=1f2e; gui=true"))
            << value;
      } else if (i == 4) {
         EXPECT_NE("", value);
      } else {
         EXPECT_EQ(want[i], value) << i;
      }
   }
   EXPECT_EQ(std::string::npos, log.find("argv[10]"));
}

INSTANTIATE_TEST_SUITE_P(EachLink, VmClientMksHelperArgsTest, ::testing::ValuesIn(kHelperArgs),
                         [](const ::testing::TestParamInfo<HelperArgs> &info) {
                            return std::string(info.param.name);
                         });


TEST_F(VmClientMksTest, LocalOwnerClaimsMountsAndClearsOnlyItsOwnToken)
{
   ASSERT_EQ(0, Create());
   StartPeer();
   std::string vm = kRemoteVm;
   ASSERT_EQ(0, VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL))
      << LastError();
   VMClientMKS *mks = Attachment(vm);
   ASSERT_NE(nullptr, mks);
   EXPECT_EQ(VMCMKS_ATTACHED, mks->state);
   EXPECT_EQ(nullptr, mks->cnxPath);
   EXPECT_EQ(Token(mks), PeerOwner());
   EXPECT_EQ(cnx_, ServedBy(vm + "mks/present"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Peek(vm + "mks/present") == "1"; }));

   /* Attached already; a reconnect hands nothing to anybody. */
   EXPECT_EQ(0, VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL));
   EXPECT_EQ(mks, Attachment(vm));
   EXPECT_EQ(0, VMClient_ReconnectMKS(client_, NULL, 0, "/x.hvx", NULL, NULL,
                                      vm.c_str()));
   EXPECT_EQ("", AuthdRecord());

   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm.c_str()));
   EXPECT_EQ(nullptr, Attachment(vm));
   EXPECT_EQ("", PeerOwner());
   EXPECT_EQ("", ServedBy(vm + "mks/present"));
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm.c_str()));

   /* A claim someone else took over stays theirs. */
   ASSERT_EQ(0, VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL));
   ASSERT_EQ("ok 0", peer_.Ask("set /vm/#abc/vmx/localMksOwner 77.0xother"));
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm.c_str()));
   EXPECT_EQ("77.0xother", PeerOwner());
   EXPECT_EQ(nullptr, Attachment(vm));
}


TEST_F(VmClientMksTest, AnAttachmentThatLostItsClaimIsRedoneAndBusyOnesRefuse)
{
   ASSERT_EQ(0, Create());
   StartPeer();
   std::string vm = kRemoteVm;
   ASSERT_EQ(0, VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL));
   VMClientMKS *mks = Attachment(vm);
   ASSERT_EQ("ok 0", peer_.Ask("set /vm/#abc/vmx/localMksOwner 77.0xother"));
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return Peek(vm + "vmx/localMksOwner") == "77.0xother";
   }));
   /* No longer ours: the record is reused for the helper. */
   ExpectHelperAttach(vm);
   EXPECT_EQ(mks, Attachment(vm));
   EXPECT_EQ("77.0xother", PeerOwner());

   mks->state = VMCMKS_DETACHING;
   EXPECT_EQ(VMDB_E_INPROGRESS,
             VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL));
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm.c_str())) << "not attached";
   EXPECT_EQ(mks, Attachment(vm));
   mks->state = VMCMKS_ATTACHED;
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm.c_str()));
   EXPECT_EQ(nullptr, Attachment(vm));
}


TEST_F(VmClientMksTest, UnmountingAVmOfAHostDetachesItsConsoleAndItsMounts)
{
   ASSERT_EQ(0, Create());
   StartPeer();
   std::string vm = kRemoteVm;
   ASSERT_EQ(0, VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL));
   ASSERT_NE("", PeerOwner());
   EXPECT_EQ(0, VMClient_UnmountVM(client_, vm.c_str(), TRUE));
   EXPECT_EQ(nullptr, Attachment(vm));
   EXPECT_EQ("", PeerOwner());
   EXPECT_EQ("", ServedBy(vm + "vmx/localMksOwner"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, vm.c_str()));
   EXPECT_EQ(0u, Count(client_->vms));
   EXPECT_EQ(1, VMClient_UnmountVM(client_, vm.c_str(), TRUE));
}


VmdbTestPeer *racePeer;

/* Another client claims between our read and our commit. */
void
RaceClaim(VMClient *, const char *)
{
   racePeer->AskQuietly("set /vm/#abc/vmx/localMksOwner 99.0xrival");
}


struct TakenOwner {
   const char *name;
   const char *owner;   /* held before the attach */
   bool race;
   bool force;
   const char *after;   /* the peer's owner afterwards */
};

const TakenOwner kTakenOwners[] = {
   {"Held", "5.0xheld", false, false, "5.0xheld"},
   {"ClaimedAtTheSameMoment", NULL, true, false, "99.0xrival"},
   {"ForceRemoteMks", NULL, false, true, ""},
};

class VmClientMksTakenTest : public VmClientMksTest,
                             public ::testing::WithParamInterface<TakenOwner> {};

/* One attach (one helper start) a case. */
TEST_P(VmClientMksTakenTest, WhenTheLocalOwnerIsTakenTheHelperServes)
{
   const TakenOwner &k = GetParam();
   ASSERT_EQ(0, Create());
   StartPeer();
   racePeer = &peer_;
   std::string vm = kRemoteVm;
   ASSERT_EQ("ok 0", peer_.Ask(std::string("set /vm/#abc/vmx/localMksOwner ") +
                               (k.owner != NULL ? k.owner : "")));
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      return Peek(vm + "vmx/localMksOwner") == (k.owner != NULL ? k.owner : "");
   }));
   VMClientSetClaimHookForTest(k.race ? RaceClaim : NULL);
   ASSERT_EQ(0, Vmdb_SetBool(ctx_, "/user/prefState/val/mks/forceRemoteMks",
                             k.force));
   ExpectHelperAttach(vm);
   EXPECT_EQ(k.after, PeerOwner());
   EXPECT_NE("", ServedBy(vm + "mks/windowState/val"));
   EXPECT_NE(cnx_, ServedBy(vm + "mks/windowState/val"));
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm.c_str()));
   EXPECT_EQ(nullptr, Attachment(vm));
}

INSTANTIATE_TEST_SUITE_P(EachOwner, VmClientMksTakenTest, ::testing::ValuesIn(kTakenOwners),
                         [](const ::testing::TestParamInfo<TakenOwner> &info) {
                            return std::string(info.param.name);
                         });


TEST_F(VmClientMksTest, AFailedAttachLeavesNoRecordClaimOrConnection)
{
   ASSERT_EQ(0, Create());
   StartPeer(false);
   std::string vm = kRemoteVm;
   size_t before = Connections();
   /* The peer has no console to mount: the claim is given back. */
   EXPECT_GT(0, VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL));
   EXPECT_EQ(nullptr, Attachment(vm));
   EXPECT_EQ("", PeerOwner());
   EXPECT_EQ(before, Connections());

   /* A missing helper. */
   VMClient_SetRemoteMKSPath(client_, "/nonexistent/halvex-remotemks");
   ASSERT_EQ(0, Vmdb_SetBool(ctx_, "/user/prefState/val/mks/forceRemoteMks",
                             TRUE));
   EXPECT_EQ(VMDB_E_MESSAGE,
             VMClient_AttachMKS(client_, vm.c_str(), NULL, NULL));
   EXPECT_EQ("Cannot find executable file \"/nonexistent/halvex-remotemks\"",
             LastError());
   EXPECT_EQ(nullptr, Attachment(vm));
   EXPECT_EQ(before, Connections());
   EXPECT_EQ("", HelperLog());
}


bool disconnected;

void
OnDisconnect(void *data)
{
   *static_cast<bool *>(data) = true;
}


TEST_F(VmClientMksTest, HelperServesItsConsoleUntilDetached)
{
   CreateWithVm(VMCLIENT_VM_OWN_CONSOLE);
   ExpectHelperAttach(vm_);
   VMClientMKS *mks = Attachment(vm_);
   pid_t pid = mks->pid;
   std::string link = mks->cnxPath;
   EXPECT_EQ(link, ServedBy(vm_ + "mks/windowState/val"));
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return Peek(vm_ + "mks/windowState/val") == "windowed";
   }));
   /* The console is there once the helper's link is, with no view. */
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Peek(vm_ + "mks/present") == "1"; }));
   EXPECT_NE(std::string::npos, AuthdRecord().find("CONNECT " + cfg_ + " mks"))
      << AuthdRecord();

   /* A second attach starts nothing. */
   EXPECT_EQ(0, VMClient_AttachMKS(client_, vm_.c_str(), NULL, NULL));
   EXPECT_EQ(pid, Attachment(vm_)->pid);
   EXPECT_EQ(1u, CountOf(HelperLog(), "argv[0]"));

   /* A new service connection reaches the running helper. */
   EXPECT_EQ(0, VMClient_ReconnectMKS(client_, NULL, 0, cfg_.c_str(), NULL,
                                      NULL, vm_.c_str()));
   EXPECT_EQ("M", ByteThroughTheService());
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      return HelperLog().find("service descriptor 2 received") !=
             std::string::npos;
   }));

   VmdbLogMark mark;
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm_.c_str()));
   EXPECT_EQ(nullptr, Attachment(vm_));
   EXPECT_FALSE(mark.Has("did not exit")) << mark.Text();
   EXPECT_EQ(-1, kill(pid, 0)) << "reaped by the detach";
   EXPECT_NE(std::string::npos, HelperLog().find("the link has gone"));
   EXPECT_EQ(std::string::npos, HelperLog().find("signal"));
   EXPECT_EQ("", ServedBy(vm_ + "mks/windowState/val"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (vm_ + "mks/windowState/val").c_str()));
}


TEST_F(VmClientMksTest, FlagBit31StartsTheCompatibilityConsoleClient)
{
   ASSERT_EQ(0, Create(VMCLIENT_FLAG_MKS_COMPAT));
   WriteFile(cfg_, kVmhsTestVm);
   char buf[VMDB_PATH_BUF_SIZE] = "";
   ASSERT_EQ(0, VMClient_ManageVM(client_, cfg_.c_str(),
                                  VMCLIENT_VM_OWN_CONSOLE, 0, buf));
   vm_ = buf;
   ExpectHelperAttach(vm_);
   EXPECT_NE(std::string::npos,
             HelperLog().find("argv[0] = \"" TW_BUILD_DIR
                              "/bin/halvex-mksCompat\""))
      << HelperLog();
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm_.c_str()));
}


TEST_F(VmClientMksTest, HelperIgnoringTheDisconnectGetsSigterm)
{
   setenv("HALVEX_STANDIN_MKS_IGNORE_EOF", "1", 1);
   CreateWithVm(VMCLIENT_VM_OWN_CONSOLE);
   ExpectHelperAttach(vm_);
   pid_t pid = Attachment(vm_)->pid;
   VmdbLogMark mark;
   EXPECT_EQ(0, VMClient_DetachMKS(client_, vm_.c_str()));
   char expected[256];
   snprintf(expected, sizeof expected,
            "VMClient_DetachMKS: The MKS process %d did not exit within "
            "3000 ms after disconnecting. Terminating it forcefully...",
            (int)pid);
   EXPECT_TRUE(mark.Has(expected)) << mark.Text();
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_NE(std::string::npos, HelperLog().find("ignoring the disconnect"));
   EXPECT_NE(std::string::npos, HelperLog().find("ending on a signal"));
}


TEST_F(VmClientMksTest, ABrokenHelperLinkDetachesAndCallsBack)
{
   CreateWithVm(VMCLIENT_VM_OWN_CONSOLE);
   disconnected = false;
   ASSERT_EQ(0, VMClient_AttachMKS(client_, vm_.c_str(), OnDisconnect,
                                   &disconnected));
   pid_t pid = Attachment(vm_)->pid;
   VmdbLogMark mark;
   kill(pid, SIGKILL);
   ASSERT_TRUE(VmdbTestLoopUntil([&] { return disconnected; }));
   EXPECT_EQ(nullptr, Attachment(vm_));
   EXPECT_TRUE(mark.Has("VMCCbMKSDisconnect\n")) << mark.Text();
   EXPECT_FALSE(mark.Has("did not exit")) << mark.Text();
}

} // namespace
