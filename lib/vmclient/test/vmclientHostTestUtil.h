/* vmclientHostTestUtil.h --
 *    Another host for the VM client's tests: the connection library's
 *    daemon stand-in on 127.0.0.1 joins the "server-vmdb" service to a
 *    peer database process (the database tests' peer program, with the
 *    command module) that holds /host2/#h1/, /host2/#h2/ and two VMs.
 */
#ifndef VMCLIENT_HOST_TEST_UTIL_H
#define VMCLIENT_HOST_TEST_UTIL_H

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "vmclientTestUtil.h"
#include "vmdbCnxPeerUtil.h"

/* The peer's values (its script) over the host and VM trees. */
inline std::vector<std::string>
VmcServerScript(bool hostTree = true)
{
   std::vector<std::string> s;
   struct Vm {
      const char *id, *name, *cfg, *exec;
   } vms[] = {{"a1", "Alpha", "/vms/Alpha/alpha.hvx", "poweredOff"},
              {"b2", "Beta", "/vms/Beta/beta.hvx", "poweredOn"}};
   int n = 1;
   for (const Vm &v : vms) {
      std::string vm = std::string("/vm/#") + v.id + "/";
      s.push_back("set " + vm + "cfgPath " + v.cfg);
      s.push_back("set " + vm + "vmx/cfgState/val/name " + v.name);
      s.push_back("set " + vm + "vmx/execState/val " + v.exec);
      if (hostTree) {
         s.push_back("set " + vm + "host /host2/#h1/");
         std::string l = "/host2/#h1/vms/list/#" + std::to_string(n) + "/";
         s.push_back("set " + l + "vm " + vm);
         s.push_back("set " + l + "name " + v.name);
         s.push_back("set " + l + "canonicalCfgPath " + v.cfg);
         s.push_back("set " + l + "execState " + v.exec);
         s.push_back("set /host2/#h1/vms/registeredvms/#" + std::to_string(n) +
                     " ../../list/#" + std::to_string(n) + "/");
      }
      n++;
   }
   if (hostTree) {
      s.push_back("set /host2/#h1/info/hostname farhost");
      s.push_back("set /host2/#h2/info/hostname otherhost");
   }
   return s;
}

class VmcHostTest : public VmClientTest {
protected:
   void SetUp() override {
      VmClientTest::SetUp();
      signal(SIGPIPE, SIG_IGN);
      server_ = tmp_ / "server";
      remdev_ = tmp_ / "remdev";
      WriteFile(tmp_ / "authd.cfg",
                "fork 1\nstream \njoin.server-vmdb " + server_ +
                   "\njoin.remoteDevice " + remdev_ + "\n" + extraAuthd_);
      StartAuthd();
      /* The peer's output is no loop source: keep the loop turning. */
      tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; },
                            NULL);
   }
   void TearDown() override {
      Free();
      g_source_remove(tick_);
      if (authd_ > 0) {
         kill(authd_, SIGKILL);
         waitpid(authd_, NULL, 0);
      }
      VmClientTest::TearDown();
   }
   void StartAuthd() {
      int out[2];
      ASSERT_EQ(0, pipe(out));
      std::string cfg = tmp_ / "authd.cfg";
      std::string rec = tmp_ / "authd.rec";
      authd_ = fork();
      ASSERT_GE(authd_, 0);
      if (authd_ == 0) {
         dup2(out[1], 1);
         execl(AUTHD_STANDIN, AUTHD_STANDIN, "--listen", "--config",
               cfg.c_str(), "--record", rec.c_str(), (char *)NULL);
         _exit(127);
      }
      close(out[1]);
      char buf[32] = "";
      struct pollfd p = {out[0], POLLIN, 0};
      ASSERT_EQ(1, poll(&p, 1, 20000));
      ASSERT_GT(read(out[0], buf, sizeof buf - 1), 0);
      close(out[0]);
      port_ = atoi(buf);
      ASSERT_GT(port_, 0);
   }
   /* The peer database behind "server-vmdb", waiting for its link. */
   void StartServer(VmdbTestPeer &peer, bool cmd = true,
                    const std::vector<std::string> &script = VmcServerScript()) {
      std::string file = tmp_ / "server.script";
      std::string text;
      for (const std::string &l : script) {
         text += l + "\n";
      }
      WriteFile(file, text);
      unlink(server_.c_str());
      std::vector<std::string> args = {"--listen", server_, "--script", file,
                                       "--schema", schema_};
      if (cmd) {
         args.push_back("--cmd");
      }
      peer.Start(args, -1);
      ASSERT_EQ("listening", peer.Line());
   }
   std::string Spec(const std::string &rest = "") {
      return "127.0.0.1:" + std::to_string(port_) + rest;
   }
   /* Connects to the host as user "Alice": 0 and cnx_. */
   int Connect(const std::string &spec, const char *user = "Alice",
               const char *password = "pw") {
      return VMClient_ConnectHost(client_, spec.c_str(), user, password, cnx_);
   }
   std::string AuthdRecord() { return VmdbReadFile(tmp_ / "authd.rec"); }
   size_t Connections() {
      return VmdbDb_CountEntries(db_, "/db/connection/", FALSE);
   }
   VMClientHost *Host() { return VMClientFindHost(client_, cnx_); }

   VmdbTempDir tmp_;
   std::string server_;
   std::string remdev_;
   std::string extraAuthd_;
   std::string schema_ = "host";   /* "vm": a server of the older schema */
   pid_t authd_ = -1;
   guint tick_ = 0;
   int port_ = 0;
   char cnx_[VMDB_PATH_BUF_SIZE] = "";
};

#endif
