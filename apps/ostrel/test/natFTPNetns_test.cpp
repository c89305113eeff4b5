/* natFTPNetns_test.cpp --
 *    The FTP helper of the real daemon in the namespaces of netns.sh:
 *    curl in the guest against an FTP server in the server namespace and
 *    on the daemon namespace's loopback (reached as the gateway), in all
 *    four data-connection modes, with active FTP switched off, and an
 *    outside client of a guest's FTP server through an incoming forward.
 *    Needs root, /dev/net/tun, ip, curl and python3 with pyftpdlib.
 */
#include <gtest/gtest.h>

#include <string>

#include "natNetnsFixture.h"

using namespace nattest;

namespace {

class NatFTPNetnsTest : public NatNetnsFixture {
protected:
   NatFTPNetnsTest()
      : NatNetnsFixture("oft", "command -v ip && command -v curl && "
                        "command -v sha256sum && "
                        "/usr/bin/python3 -c 'import pyftpdlib'",
                        "ip, curl, pyftpdlib", "of0")
   {
   }

   void SetUp() override
   {
      NatNetnsFixture::SetUp();
      if (IsSkipped() || HasFatalFailure()) {
         return;
      }
      serve_ = std::string(TW_OSTREL_TEST_DIR) + "/natFTPServe.py";
      root_ = dir_.File("root");
      ASSERT_EQ(0, Shell("mkdir " + root_ + " && chmod 777 " + root_));
   }

   void StartServer(const char *ns, const std::string &addr)
   {
      Child *c = Spawn({ "bash", script_, "exec", name_, ns,
                         "/usr/bin/python3", serve_, root_, addr, "21" });
      ASSERT_TRUE(c->WaitForStdout("serving")) << c->Stderr();
   }

   void MakeFile(const std::string &name, size_t bytes)
   {
      ASSERT_EQ(0, Shell("head -c " + std::to_string(bytes) +
                         " /dev/urandom > " + root_ + "/" + name));
   }

   /* A download (and, with upload, an upload) by curl in namespace ns
    * with the mode's options, compared by SHA-256. */
   void Transfer(const char *ns, const std::string &host, const char *opts,
                 const std::string &name, bool upload)
   {
      SCOPED_TRACE(std::string(opts) + " " + host);
      std::string got = dir_.File(std::string("got-") + name);
      std::string url = "ftp://" + host + "/";
      std::string curl = "curl -sS --max-time 60 " + std::string(opts) + " ";
      ASSERT_EQ(0, In(ns, curl + "-o " + got + " " + url + name)) << err_;
      EXPECT_EQ(Sha(root_ + "/" + name), Sha(got));
      Shell("rm -f " + got);
      if (upload) {
         std::string up = "up-" + std::to_string(uploads_++);
         ASSERT_EQ(0, In(ns, curl + "-T " + root_ + "/" + name + " " + url +
                         up)) << err_;
         EXPECT_EQ(Sha(root_ + "/" + name), Sha(root_ + "/" + up));
      }
   }

   std::string serve_, root_;
   int uploads_ = 0;
};

const char kEpsv[] = "";
const char kPasv[] = "--disable-epsv";
const char kEprt[] = "-P -";
const char kPort[] = "-P - --disable-eprt";


TEST_F(NatFTPNetnsTest, GuestClientInEveryModeToAServerAndToTheHostLoopback)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n");
   StartServer("srv", "198.51.100.2");
   StartServer("out", "127.0.0.1");
   MakeFile("f300k", 300000);
   MakeFile("f0", 0);
   for (const char *mode : { kEpsv, kPasv, kEprt, kPort }) {
      Transfer("g1", "198.51.100.2", mode, "f300k", true);
   }
   Transfer("g1", "198.51.100.2", kPasv, "f0", false);
   /* The gateway is the host's loopback: passive and active alike. */
   for (const char *mode : { kEpsv, kPasv, kEprt, kPort }) {
      Transfer("g1", "10.254.254.1", mode, "f300k", false);
   }
}


TEST_F(NatFTPNetnsTest, ActiveFtpOffTheGuestSeesTheRefusal)
{
   StartDaemon("[host]\nactiveftp = 0\n[tcp]\ntimeWaitTimeout = 1\n");
   StartServer("srv", "198.51.100.2");
   MakeFile("f1k", 1000);
   /* curl tries EPRT, then PORT, and gives up (30: FTP PORT failed). */
   EXPECT_EQ(30, In("g1", "curl -v -sS --max-time 30 -P - -o /dev/null "
                    "ftp://198.51.100.2/f1k 2>&1"));
   EXPECT_NE(std::string::npos,
             out_.find("< 500 Use EPSV instead of EPRT, incoming connections "
                       "are disabled")) << out_;
   EXPECT_NE(std::string::npos,
             out_.find("< 500 Use PASV instead of PORT, incoming connections "
                       "are disabled")) << out_;
   /* Passive mode still works. */
   Transfer("g1", "198.51.100.2", kEpsv, "f1k", false);
}


TEST_F(NatFTPNetnsTest, IncomingForwardToAGuestServerServesPassiveClients)
{
   StartDaemon("[tcp]\ntimeWaitTimeout = 1\n"
               "[incomingtcp]\n2121 = 10.254.254.2:21\n");
   StartServer("g1", "10.254.254.2");
   MakeFile("f300k", 300000);
   for (const char *mode : { kEpsv, kPasv }) {
      Transfer("srv", "198.51.100.1:2121", mode, "f300k", true);
   }
}

}  // namespace
