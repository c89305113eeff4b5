/* vmclientHost_test.cpp --
 *    Links to another host's server database through its daemon (the
 *    daemon stand-in on 127.0.0.1 joined to a peer database process),
 *    the queries for its hosts and VMs, and the mounts of their
 *    subtrees here.
 */
#include <sys/socket.h>

#include "vmclientHostTestUtil.h"
#include "vmdbMount.h"

namespace {

std::vector<std::string>
HostPaths(VMClientHostEntry *list)
{
   std::vector<std::string> out;
   for (; list != NULL; list = list->next) {
      out.push_back(std::string(list->hostPath) + "=" + list->hostName);
   }
   return out;
}

std::vector<std::string>
VmNames(VMClientVMEntry *list)
{
   std::vector<std::string> out;
   for (; list != NULL; list = list->next) {
      out.push_back(std::string(list->vmPath) + "=" + list->name + "," +
                    list->cfgPath + "," + list->hostName + "," +
                    (list->execState != NULL ? list->execState : "-"));
   }
   return out;
}


TEST_F(VmcHostTest, HostSpecsNormaliseToOneUrlForm)
{
   ASSERT_EQ(0, Create());
   struct Case {
      const char *spec;
      int ret;
      const char *url;     /* or the last error */
   } cases[] = {
      {"H", 0, "vmcnx://H:902/"},
      {"vmcnx://H:9000/x", 0, "vmcnx://H:9000/x"},
      {"H:0/", 0, "vmcnx://H:902/"},
      {"H/srv/a", 0, "vmcnx://H:902/srv/a"},
      {"xyz://H", VMDB_E_MESSAGE, "Invalid protocol 'xyz'\n"},
      {"vmcnx://:77/p", VMDB_E_INVALIDARG, ""},
      {":902", VMDB_E_INVALIDARG, ""},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.spec);
      VMClientClearLastError(client_);
      char *url = NULL;
      EXPECT_EQ(k.ret, VMClientNormalizeURL(client_, k.spec, &url));
      EXPECT_EQ(k.url, k.ret == 0 ? std::string(url != NULL ? url : "")
                                  : LastError());
      free(url);
      if (k.ret != 0) {
         strcpy(cnx_, "stale");
         EXPECT_EQ(k.ret, Connect(k.spec));
         EXPECT_STREQ("", cnx_);
      }
   }
   char *url = NULL;
   EXPECT_EQ(0, VMClientNormalizeURL(client_, NULL, &url));
   EXPECT_EQ(nullptr, url);
}


TEST_F(VmcHostTest, AHealthyLinkIsReusedOnlyForTheSameHostUserAndPassword)
{
   extraAuthd_ = "password pw\n";
   ASSERT_EQ(0, Create());
   VmdbTestPeer peer;
   StartServer(peer);
   ASSERT_EQ(0, Connect(Spec("/Srv"))) << LastError();
   std::string first = cnx_;
   EXPECT_EQ(0u, first.rfind("/db/connection/#", 0)) << first;
   char buf[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VMClient_GetHostSpec(client_, cnx_, TRUE, buf, sizeof buf));
   EXPECT_EQ("vmcnx://" + Spec("/Srv"), buf);
   ASSERT_EQ(0, VMClient_GetHostSpec(client_, cnx_, FALSE, buf, sizeof buf));
   EXPECT_EQ(Spec("/Srv"), buf);
   EXPECT_EQ(VMDB_E_INVALIDARG,
             VMClient_GetHostSpec(client_, cnx_, TRUE, buf, 8));
   EXPECT_EQ(1, VMClient_HostWithoutSSL(client_, cnx_));
   EXPECT_EQ(VMDB_E_INVALIDARG, VMClient_HostWithoutSSL(client_, "/nope/"));

   /* Other letter cases: the same link, no new login. */
   std::string before = AuthdRecord();
   ASSERT_EQ(0, Connect("vmcnx://" + Spec("/sRV"), "aLICE"));
   EXPECT_EQ(first, cnx_);
   EXPECT_EQ(before, AuthdRecord());

   /* Another password goes to the daemon, which refuses it. */
   EXPECT_GT(0, Connect(Spec("/Srv"), "Alice", "guess"));
   EXPECT_STREQ("", cnx_);
   EXPECT_NE(std::string::npos, AuthdRecord().find("USER Alice", before.size()))
      << AuthdRecord();
   EXPECT_EQ(1u, Count(client_->hosts));

   /* The server goes: the next connect makes a new link. */
   peer.Kill();
   ASSERT_TRUE(VmdbTestLoopUntil([&] {
      int32 e = 0;
      return Vmdb_GetInt(ctx_, (first + "lastError").c_str(), &e) != 0 ||
             e != 0;
   }));
   VmdbTestPeer again;
   StartServer(again);
   ASSERT_EQ(0, Connect(Spec("/Srv"))) << LastError();
   EXPECT_NE(first, cnx_);
   EXPECT_EQ(1u, Count(client_->hosts));
   EXPECT_EQ(nullptr, VMClientFindHost(client_, first.c_str()));
}


TEST_F(VmcHostTest, AServerWithoutCommandsIsRefused)
{
   ASSERT_EQ(0, Create());
   VmdbTestPeer peer;
   StartServer(peer, false);
   size_t before = Connections();
   EXPECT_EQ(VMDB_E_MESSAGE, Connect(Spec()));
   EXPECT_EQ("The remote server is not properly configured or is in a bad "
             "state", LastError());
   EXPECT_STREQ("", cnx_);
   EXPECT_EQ(0u, Count(client_->hosts));
   EXPECT_TRUE(VmdbTestLoopUntil([&] { return Connections() == before; }));
}


TEST_F(VmcHostTest, ListsMountsAndAccessorsOfAHost)
{
   /* A VM of our own host services beside those of the host. */
   CreateWithVm();
   VmdbTestPeer peer;
   StartServer(peer);
   ASSERT_EQ(0, Connect(Spec())) << LastError();
   std::string cnx = cnx_;

   VMClientHostEntry *hosts = NULL;
   ASSERT_EQ(0, VMClient_GetHosts(client_, cnx_, &hosts));
   std::vector<std::string> got = HostPaths(hosts);
   VMClient_FreeHosts(hosts);
   /* The record keeps the newest match first; the list reverses it. */
   std::vector<std::string> kept = HostPaths(Host()->hostList);
   std::reverse(kept.begin(), kept.end());
   EXPECT_EQ(kept, got);
   std::sort(got.begin(), got.end());
   EXPECT_EQ((std::vector<std::string>{"/host2/#h1/=farhost",
                                       "/host2/#h2/=otherhost"}),
             got);
   EXPECT_EQ(1, VMClient_GetHosts(client_, "/db/connection/#99/", &hosts));
   EXPECT_EQ(nullptr, hosts);

   /* Mounting the host brings its registered VMs. */
   const char h1[] = "/host2/#h1/";
   EXPECT_EQ(1, VMClient_GetHostNodeConnection(client_, h1, cnx_));
   ASSERT_EQ(0, VMClient_MountHost(client_, cnx.c_str(), "/host2/#h1"));
   EXPECT_EQ(cnx, ServedBy("/host2/#h1/info/hostname"));
   EXPECT_EQ(0, VMClient_MountHost(client_, cnx.c_str(), h1));
   char buf[VMDB_PATH_BUF_SIZE] = "";
   ASSERT_EQ(0, VMClient_GetHostNodeConnection(client_, h1, buf));
   EXPECT_EQ(cnx, buf);
   VMClientVMEntry *vms = NULL;
   ASSERT_EQ(0, VMClient_GetVMs(client_, cnx.c_str(), &vms));
   EXPECT_EQ((std::vector<std::string>{
                "/vm/#b2/=Beta,/vms/Beta/beta.hvx,farhost,poweredOn",
                "/vm/#a1/=Alpha,/vms/Alpha/alpha.hvx,farhost,poweredOff"}),
             VmNames(vms));
   VMClient_FreeVMs(vms);
   EXPECT_EQ(0, VMCCbIsVMCOnnected(client_, cnx.c_str(), "/vm/#a1"));
   EXPECT_EQ(1, VMCCbIsVMCOnnected(client_, cnx.c_str(), "/vm/#zz/"));

   ASSERT_EQ(0, VMClient_FindVMByConfig(client_, cnx.c_str(), h1,
                                        "/VMS/alpha/ALPHA.hvx", buf));
   EXPECT_STREQ("/vm/#a1/", buf);
   EXPECT_EQ(VMDB_E_MESSAGE,
             VMClient_FindVMByConfig(client_, cnx.c_str(), "/host2/#h2/",
                                     "/vms/Alpha/alpha.hvx", buf));
   EXPECT_EQ("unable to find config file /vms/Alpha/alpha.hvx on host "
             "/host2/#h2/", LastError());
   char *text = NULL;
   ASSERT_EQ(0, VMClient_GetVMConfig(client_, cnx.c_str(), h1, "/vm/#b2/",
                                     &text));
   EXPECT_STREQ("/vms/Beta/beta.hvx", text);
   free(text);
   ASSERT_EQ(0, VMClient_GetVMName(client_, cnx.c_str(), h1, "/vm/#b2/",
                                   &text));
   EXPECT_STREQ("Beta", text);
   free(text);
   EXPECT_EQ(VMDB_E_MESSAGE, VMClient_GetVMConfig(client_, cnx.c_str(), h1,
                                                  "/vm/#zz/", &text));
   EXPECT_EQ("unable to find config file for /vm/#zz/ on host /host2/#h1/",
             LastError());
   EXPECT_EQ(VMDB_E_MESSAGE, VMClient_GetVMName(client_, cnx.c_str(), h1,
                                                "/vm/#zz/", &text));
   EXPECT_EQ("unable to find name for /vm/#zz/ on host /host2/#h1/",
             LastError());
   EXPECT_EQ(nullptr, text);

   /* A host node still on its way. */
   StrMapNode *node = StrMap_Find(client_->hostNodes, h1);
   ASSERT_NE(nullptr, node);
   reinterpret_cast<VMClientHostNode *>(node->value)->state = 0;
   EXPECT_EQ(VMDB_E_INPROGRESS, VMClient_MountHost(client_, cnx.c_str(), h1));
   reinterpret_cast<VMClientHostNode *>(node->value)->state = 1;

   /* The VM: its nine subtrees from the server, host and present here. */
   const std::string vm = "/vm/#a1/";
   ASSERT_EQ(0, VMClient_MountVM(client_, cnx.c_str(), "/vm/#a1")) << LastError();
   for (const char *sub : {"cfgPath", "vmx", "msg", "led", "guest", "status",
                           "user", "cmd", "snapshot"}) {
      EXPECT_EQ(cnx, ServedBy(vm + sub + "/")) << sub;
   }
   EXPECT_EQ("", ServedBy(vm + "mks/"));
   EXPECT_EQ(cnx, ServedBy(vm + "vmx/execState/val"));
   EXPECT_EQ("/vms/Alpha/alpha.hvx", Peek(vm + "cfgPath"));
   EXPECT_EQ("poweredOff", Peek(vm + "vmx/execState/val"));
   EXPECT_EQ("", ServedBy(vm + "present"));
   EXPECT_EQ("1", Peek(vm + "present"));
   EXPECT_EQ("farhost", Peek(vm + "host/info/hostname"));
   EXPECT_EQ(0, VMClient_MountVM(client_, cnx.c_str(), vm.c_str()));
   ASSERT_EQ(0, VMClient_GetVMConnection(client_, vm.c_str(), buf));
   EXPECT_EQ(cnx, buf);
   EXPECT_EQ(1, VMClient_GetVMConnection(client_, "/vm/#b2/", buf));
   StrMapNode *vmNode = StrMap_Find(client_->vms, vm.c_str());
   ASSERT_NE(nullptr, vmNode);
   reinterpret_cast<VMClientVM *>(vmNode->value)->state = VMCVM_MOUNTING;
   EXPECT_EQ(VMDB_E_INPROGRESS,
             VMClient_MountVM(client_, cnx.c_str(), vm.c_str()));
   reinterpret_cast<VMClientVM *>(vmNode->value)->state = VMCVM_OPEN;
   EXPECT_EQ(VMDB_E_INVALIDARG,
             VMClient_MountVM(client_, cnx.c_str(), "/vm/#zz/"));
   EXPECT_EQ(VMDB_E_INVALIDARG,
             VMClient_MountVM(client_, "/db/connection/#99/", "/vm/#b2/"));

   EXPECT_EQ(0, VMClient_UnmountVM(client_, vm.c_str(), TRUE));
   EXPECT_EQ("", ServedBy(vm + "vmx/execState/val"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (vm + "vmx/").c_str()));

   /* An unmount that matches no mount is not sent; the local values
    * under the prefix stay. */
   ASSERT_EQ(0, Vmdb_Set(ctx_, "/vm/#c3/cfgPath", "/here.hvx"));
   EXPECT_EQ(1, VMClientUnmountRequest(client_, cnx.c_str(), "/vm/#c3/", TRUE));
   EXPECT_EQ("/here.hvx", Peek("/vm/#c3/cfgPath"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, (cnx + "type/sub/mountState/req/").c_str()));
   Vmdb_Unset(ctx_, "/vm/#c3/");

   /* Unmounting the host takes its copy and its VMs. */
   EXPECT_EQ(0, VMClient_UnmountHost(client_, h1));
   EXPECT_EQ("", ServedBy("/host2/#h1/info/hostname"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, h1));
   EXPECT_EQ(nullptr, Host()->vmList);
   EXPECT_EQ(1, VMClient_UnmountHost(client_, h1));

   /* Disconnecting unmounts what came through the link. */
   ASSERT_EQ(0, VMClient_MountHost(client_, cnx.c_str(), h1));
   ASSERT_EQ(0, VMClient_MountVM(client_, cnx.c_str(), "/vm/#b2/"));
   EXPECT_EQ("poweredOn", Peek("/vm/#b2/vmx/execState/val"));
   EXPECT_EQ(0, VMClient_DisconnectHost(client_, cnx.c_str()));
   EXPECT_EQ(1u, Count(client_->vms));
   EXPECT_NE(nullptr, StrMap_Find(client_->vms, vm_.c_str()));
   EXPECT_EQ(0u, Count(client_->hostNodes));
   EXPECT_EQ(0u, Count(client_->hosts));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, "/vm/#b2/vmx/"));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, h1));
   EXPECT_EQ(1, Vmdb_IsUnset(ctx_, cnx.c_str()));
   EXPECT_EQ(1, VMClient_DisconnectHost(client_, cnx.c_str()));
}


TEST_F(VmcHostTest, TheVmQueryFillsTheListAndAVmWithoutHostIsNotMounted)
{
   ASSERT_EQ(0, Create());
   VmdbTestPeer peer;
   std::vector<std::string> script = VmcServerScript();
   /* The peer's own VM (its fixture) belongs to the second host. */
   script.push_back("set /vm/#1/host /host2/#h2/");
   StartServer(peer, true, script);
   ASSERT_EQ(0, Connect(Spec())) << LastError();
   ASSERT_EQ(0, VMClientQueryVMs(client_, Host())) << LastError();
   std::vector<std::string> got;
   for (VMClientVMEntry *e = Host()->vmList; e != NULL; e = e->next) {
      EXPECT_EQ(nullptr, e->execState);
      got.push_back(std::string(e->vmPath) + "=" + e->name + "," + e->cfgPath +
                    "," + e->hostPath + "," + e->hostName);
   }
   std::sort(got.begin(), got.end());
   EXPECT_EQ((std::vector<std::string>{
                "/vm/#1/=,,/host2/#h2/,otherhost",
                "/vm/#a1/=Alpha,/vms/Alpha/alpha.hvx,/host2/#h1/,farhost",
                "/vm/#b2/=Beta,/vms/Beta/beta.hvx,/host2/#h1/,farhost"}),
             got);

   /* A server that names no host for a VM. */
   VMClientVMEntry *e = static_cast<VMClientVMEntry *>(calloc(1, sizeof *e));
   e->hostPath = strdup("");
   e->vmPath = strdup("/vm/#c3/");
   e->next = Host()->vmList;
   Host()->vmList = e;
   EXPECT_EQ(VMDB_E_INVALIDARG, VMClient_MountVM(client_, cnx_, "/vm/#c3/"));
   EXPECT_EQ(0u, Count(client_->vms));
   EXPECT_EQ(0u, Count(client_->hostNodes));
}


TEST_F(VmcHostTest, UnmountingOurOwnHostPathKeepsTheLocalCopy)
{
   ASSERT_EQ(0, Create());
   char own[VMDB_PATH_BUF_SIZE];
   ASSERT_EQ(0, VMClient_GetHostPath(client_, own));
   std::string before = Peek(std::string(own) + "setup/libdirPath");
   ASSERT_NE("", before);
   std::vector<std::string> script = VmcServerScript();
   script.push_back(std::string("set ") + own + "info/hostname ourselves");
   VmdbTestPeer peer;
   StartServer(peer, true, script);
   ASSERT_EQ(0, Connect(Spec())) << LastError();
   ASSERT_EQ(0, VMClient_MountHost(client_, cnx_, own));
   EXPECT_EQ("ourselves", Peek(std::string(own) + "info/hostname"));
   EXPECT_EQ(0, VMClient_UnmountHost(client_, own));
   EXPECT_EQ("", ServedBy(std::string(own) + "info/hostname"));
   EXPECT_EQ("ourselves", Peek(std::string(own) + "info/hostname"));
   EXPECT_EQ(1, VMClient_GetHostNodeConnection(client_, own, cnx_));
}


TEST_F(VmcHostTest, ALinkAskingForSslFailsWithoutAHandshake)
{
   ASSERT_EQ(0, Create());
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   VMClientCnxInfo info = {sv[0], TRUE, 0};
   char path[VMDB_PATH_BUF_SIZE] = "";
   size_t before = Connections();
   EXPECT_EQ(VMDB_E_MESSAGE, VMClientLinkOnFd(client_, &info, path));
   EXPECT_EQ("Failed to do SSL handshake", LastError());
   EXPECT_EQ(before, Connections());
   /* The descriptor is closed: the far end reads its end. */
   char c;
   EXPECT_EQ(0, read(sv[1], &c, 1));
   close(sv[1]);
}

} // namespace
