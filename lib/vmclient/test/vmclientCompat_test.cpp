/* vmclientCompat_test.cpp --
 *    Hosts of the older schema: the server behind "server-vmdb" (the
 *    database peer with the VM tree only) cannot answer the host query,
 *    so the client starts the compatibility client stand-in on the
 *    daemon's "server" and "ui" services, which describe the host.
 */
#include <sys/socket.h>

#include "vmclientHostTestUtil.h"

namespace {

const char kDescription[] =
   "vm a1 /vms/Alpha/alpha.hvx\\nvm b2 /vms/Beta/beta.hvx\\nend\\n";

class VmcCompatTest : public VmcHostTest {
protected:
   VmcCompatTest() {
      schema_ = "vm";
      extraAuthd_ = std::string("stream.server ") + kDescription +
                    "\nstream.ui " + kDescription + "\n";
   }
   void SetUp() override {
      setenv("HALVEX_STANDIN_COMPAT_LOG", (tmp_ / "compat.log").c_str(), 1);
      VmcHostTest::SetUp();
   }
   void TearDown() override {
      VmcHostTest::TearDown();
      unsetenv("HALVEX_STANDIN_COMPAT_LOG");
   }
   std::string CompatLog() { return VmdbReadFile(tmp_ / "compat.log"); }
   size_t Children() {
      size_t n = 0;
      for (VMClientChild *c = client_->compatChildren; c != NULL; c = c->next) {
         n++;
      }
      return n;
   }
   /* Connects through the legacy road: 0 and cnx_. */
   int ConnectLegacy() {
      VmdbTestPeer *peer = new VmdbTestPeer();
      peers_.emplace_back(peer);
      StartServer(*peer, true, {});
      return Connect(Spec());
   }
   std::vector<std::string> ListOrder() {
      std::vector<std::string> out;
      for (VMClientVMEntry *e = Host()->vmList; e != NULL; e = e->next) {
         out.push_back(e->vmPath);
      }
      return out;
   }

   std::vector<std::unique_ptr<VmdbTestPeer>> peers_;
};


TEST_F(VmcCompatTest, HostIdsAreTheLittleEndianStartOfTheUrlsDigest)
{
   char *abc = VMClientCompatHostId("abc");
   EXPECT_STREQ("6a810647363e99a9", abc);
   free(abc);
   char *none = VMClientCompatHostId(NULL);
   char *empty = VMClientCompatHostId("");
   EXPECT_STREQ(empty, none);
   free(none);
   free(empty);
   char *a = VMClientCompatHostId("vmcnx://h:902/");
   char *b = VMClientCompatHostId("vmcnx://h:902/");
   char *c = VMClientCompatHostId("vmcnx://h:903/");
   EXPECT_STREQ(a, b);
   EXPECT_STRNE(a, c);
   EXPECT_EQ(16u, strlen(c));
   free(a);
   free(b);
   free(c);
}


TEST_F(VmcCompatTest, TheCompatibilityClientGetsSevenOrNineArguments)
{
   struct Case {
      const char *vmId;
      Bool ssl;
      uint32 flags;
      std::vector<std::string> tail;   /* from argv[5] on */
   } cases[] = {
      {NULL, TRUE, 0, {"", ""}},
      {"b2", FALSE, VMCLIENT_FLAG_COMPAT_U, {"-I", "-U", "-c", "/vms/b.hvx"}},
   };
   ASSERT_EQ(0, Create());
   std::string program = TW_BUILD_DIR "/bin/halvex-compat";
   for (const Case &k : cases) {
      SCOPED_TRACE(k.tail.size());
      unlink((tmp_ / "compat.log").c_str());
      client_->flags = k.flags;
      int sv[2];
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
      VMClientCnxInfo info = {sv[0], k.ssl, 0};
      VmdbPipe *pipe = NULL;
      ASSERT_EQ(0, VMClientExecMKSClient(client_, program.c_str(),
                                         "0123456789abcdef", "farhost",
                                         k.vmId, "/vms/b.hvx", &info, &pipe));
      close(sv[0]);
      ASSERT_EQ(4, write(sv[1], "end\n", 4));
      ASSERT_TRUE(VmdbTestLoopUntil([&] {
         return CompatLog().find("serving") != std::string::npos;
      })) << CompatLog();
      pipe->Release(pipe);
      std::string log = CompatLog();
      std::string pipeArg = std::string("vmdbPipeHandle=") +
                            "; hostUUID=0123456789abcdef; hostName=farhost" +
                            (k.vmId != NULL ? "; vm=b2" : "");
      std::vector<std::string> want = {program, "-@", pipeArg, "-H",
                                       std::to_string(sv[0])};
      want.insert(want.end(), k.tail.begin(), k.tail.end());
      for (size_t i = 0; i < want.size(); i++) {
         std::string line = "argv[" + std::to_string(i) + "] = \"";
         size_t at = log.find(line);
         ASSERT_NE(std::string::npos, at) << log;
         std::string value = log.substr(at + line.size());
         value = value.substr(0, value.find("\"\n"));
         if (i == 2) {
            /* The descriptor number is the child's end of the pair. */
            std::string digits = value.substr(15, value.find(';') - 15);
            EXPECT_EQ(want[i], value.substr(0, 15) +
                                  value.substr(15 + digits.size()))
               << value;
            EXPECT_FALSE(digits.empty());
         } else {
            EXPECT_EQ(want[i], value) << i;
         }
      }
      EXPECT_EQ(std::string::npos,
                log.find("argv[" + std::to_string(want.size()) + "]"));
      close(sv[1]);
      /* Reaped, without waiting, once it ended. */
      ASSERT_TRUE(VmdbTestLoopUntil([&] {
         VMClientReapCompat(client_, FALSE);
         return client_->compatChildren == NULL;
      }));
   }
}


TEST_F(VmcCompatTest, AHostOfTheOlderSchemaIsReachedThroughTheCompatibilityClient)
{
   ASSERT_EQ(0, Create());
   VmdbLogMark mark;
   ASSERT_EQ(0, ConnectLegacy()) << LastError();
   EXPECT_TRUE(mark.Has("VMClient: The remote host supports VMDB connections, "
                        "but uses legacy schema.Switching to IPC "
                        "connection...\n"))
      << mark.Text();
   VMClientHost *host = Host();
   ASSERT_NE(nullptr, host);
   EXPECT_EQ(1u, Count(client_->hosts));
   EXPECT_EQ(1, host->legacy);
   std::string rec = AuthdRecord();
   EXPECT_NE(std::string::npos, rec.find("GLOBAL server-vmdb")) << rec;
   EXPECT_NE(std::string::npos, rec.find("GLOBAL server\n")) << rec;
   std::vector<std::string> order = ListOrder();
   ASSERT_EQ(2u, order.size());
   EXPECT_EQ(order[0], host->legacyVmPath);
   char *id = VMClientCompatHostId(("vmcnx://" + Spec("/")).c_str());
   std::string hostPath = std::string("/host2/#") + id + "/";
   free(id);
   for (VMClientVMEntry *e = host->vmList; e != NULL; e = e->next) {
      EXPECT_EQ(hostPath, e->hostPath);
      EXPECT_STREQ("127.0.0.1", e->hostName);
   }

   /* The chosen VM comes through the host's link, the other through a
    * link of its own that goes with it. */
   ASSERT_EQ(0, VMClient_MountVM(client_, cnx_, order[0].c_str()))
      << LastError();
   EXPECT_EQ(cnx_, ServedBy(order[0] + "cfgPath/"));
   EXPECT_EQ(cnx_, ServedBy(order[0] + "cmd/"));
   EXPECT_EQ("", ServedBy(order[0] + "user/"));
   EXPECT_EQ(hostPath, Peek(order[0] + "host"));
   ASSERT_EQ(0, VMClient_MountVM(client_, cnx_, order[1].c_str()))
      << LastError();
   StrMapNode *n = StrMap_Find(client_->vms, order[1].c_str());
   ASSERT_NE(nullptr, n);
   std::string own = reinterpret_cast<VMClientVM *>(n->value)->compatCnxPath;
   EXPECT_NE(cnx_, own);
   EXPECT_EQ(own, ServedBy(order[1] + "vmx/"));
   EXPECT_EQ(0, VMClient_UnmountVM(client_, order[1].c_str(), TRUE));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, own.c_str()));

   /* Every compatibility client ends with its link and is reaped. */
   EXPECT_EQ(0, VMClient_DisconnectHost(client_, cnx_));
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      std::string log = CompatLog();
      size_t starts = 0, ends = 0;
      for (size_t at = log.find(": pid "); at != std::string::npos;
           at = log.find(": pid ", at + 1)) {
         starts++;
      }
      for (size_t at = log.find("exit 0"); at != std::string::npos;
           at = log.find("exit 0", at + 1)) {
         ends++;
      }
      return starts == 3 && ends == 3;
   })) << CompatLog();
   std::vector<pid_t> pids;
   for (VMClientChild *c = client_->compatChildren; c != NULL; c = c->next) {
      pids.push_back(c->pid);
   }
   /* The client's next operation reaps what has ended meanwhile. */
   EXPECT_TRUE(VmdbTestLoopUntil([&] {
      EXPECT_EQ(VMDB_E_MESSAGE, Connect("xyz://H"));
      return Children() == 0;
   }));
   for (pid_t pid : pids) {
      EXPECT_EQ(-1, kill(pid, 0)) << pid;
   }
}

} // namespace

namespace {

/* The daemon refuses the "ui" service of Beta's configuration. */
class VmcCompatBetaRefused : public VmcCompatTest {
protected:
   VmcCompatBetaRefused() { extraAuthd_ += "refuse /vms/Beta/beta.hvx ui\n"; }
};

TEST_F(VmcCompatBetaRefused, AVmThatCannotBeLinkedIsSkipped)
{
   ASSERT_EQ(0, Create());
   ASSERT_EQ(0, ConnectLegacy()) << LastError();
   std::vector<std::string> order = ListOrder();
   /* Beta comes first in the list, so the second one was chosen. */
   EXPECT_EQ((std::vector<std::string>{"/vm/#b2/", "/vm/#a1/"}), order);
   EXPECT_STREQ("/vm/#a1/", Host()->legacyVmPath);
   std::string rec = AuthdRecord();
   size_t beta = rec.find("CONNECT /vms/Beta/beta.hvx ui");
   size_t alpha = rec.find("CONNECT /vms/Alpha/alpha.hvx ui");
   ASSERT_NE(std::string::npos, beta) << rec;
   EXPECT_LT(beta, alpha) << rec;
}


class VmcCompatAllRefused : public VmcCompatTest {
protected:
   VmcCompatAllRefused() { extraAuthd_ += "refuse /vms/\n"; }
};

TEST_F(VmcCompatAllRefused, AHostWithoutALinkableVmIsNotConnected)
{
   ASSERT_EQ(0, Create());
   size_t before = Connections();
   EXPECT_EQ(VMDB_E_MESSAGE, ConnectLegacy());
   EXPECT_EQ("The remote host does not have any suitable registered VMs",
             LastError());
   EXPECT_STREQ("", cnx_);
   EXPECT_EQ(0u, Count(client_->hosts));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Connections() == before; }));
}

} // namespace


namespace {

TEST_F(VmcCompatTest, TheCompatibilityClientMustBeAnExecutableBesideTheVmProcess)
{
   struct Case {
      const char *release;
      int ret;
      const char *error;
   } cases[] = {
      {"/nonexistent/bin/halvex-vmx", VMDB_E_MESSAGE,
       "Cannot find executable file \"/nonexistent/bin/halvex-compat\""},
      {"halvex-vmx", VMDB_E_FAIL, ""},
   };
   ASSERT_EQ(0, Create());
   char own[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VMClient_GetHostPath(client_, own));
   std::string release = std::string(own) + "setup/vmxFilePath/release";
   for (const Case &k : cases) {
      SCOPED_TRACE(k.release);
      ASSERT_EQ(0, Vmdb_Set(ctx_, release.c_str(), k.release));
      EXPECT_EQ(k.ret, ConnectLegacy());
      EXPECT_EQ(k.error, LastError());
      EXPECT_EQ(0u, Children());
      EXPECT_EQ(0u, Count(client_->hosts));
   }
   EXPECT_EQ("", CompatLog());
}

} // namespace


namespace {

/* The daemon finds no server process for "server-vmdb". */
class VmcCompatNoServer : public VmcCompatTest {
protected:
   VmcCompatNoServer() { extraAuthd_ += "refuse server-vmdb\n"; }
};

TEST_F(VmcCompatNoServer, AHostWithoutAServerIsTakenForALegacyHost)
{
   ASSERT_EQ(0, Create());
   VmdbLogMark mark;
   ASSERT_EQ(0, Connect(Spec())) << LastError();
   ASSERT_NE(nullptr, Host());
   EXPECT_EQ(1, Host()->legacy);
   EXPECT_NE("", std::string(Host()->legacyVmPath));
   std::string rec = AuthdRecord();
   size_t vmdb = rec.find("GLOBAL server-vmdb");
   ASSERT_NE(std::string::npos, vmdb) << rec;
   EXPECT_LT(vmdb, rec.find("GLOBAL server\n")) << rec;
   EXPECT_FALSE(mark.Has("legacy schema")) << mark.Text();
}

} // namespace
