/* cnxProtocol_test.cpp --
 *    The daemon protocol against the stand-in daemon: the login, every
 *    service reply and what it becomes, tickets that redirect, starting
 *    a VM, the spawned local daemon, and the shortcuts that hand back a
 *    socket.
 */
#include "cnxTestUtil.h"
#include "commonState.h"
#include "pollGtk.h"
#include "preference.h"

namespace {

struct ConnectionDeleter {
   void operator()(CnxConnection *c) const { Cnx_FreeConnection(c); }
};
typedef std::unique_ptr<CnxConnection, ConnectionDeleter> ConnectionPtr;

struct ParamsDeleter {
   void operator()(CnxParams *p) const { Cnx_FreeParams(p); }
};
typedef std::unique_ptr<CnxParams, ParamsDeleter> ParamsPtr;

std::string
Scrambled(const char *password)
{
   char *s = CnxScramblePassword(password, Cnx_GetScrambleKey());
   std::string out = s != NULL ? s : "(null)";
   free(s);
   return out;
}

TEST(CnxScramble, GoldenTextsAndLengths)
{
   struct Case {
      const char *password;
      const char *scrambled;
   } cases[] = {
      {"secret", "ooeRpYug"},
      {"hello", "uYeeu4HU"},      // 5 characters pad to 6: 8 characters
      {"a", "sOLy"},
      {"", ""},
   };
   ASSERT_STREQ(Cnx_GetScrambleKey(), CNX_DEFAULT_SCRAMBLE_KEY);
   ASSERT_EQ(strlen(CNX_DEFAULT_SCRAMBLE_KEY), 8u);
   for (const Case &tc : cases) {
      EXPECT_EQ(Scrambled(tc.password), tc.scrambled) << tc.password;
   }
}

TEST(CnxScramble, UnscrambleGivesThePasswordAndItsPadding)
{
   const char *key = "AnyOther";
   for (const char *pw : {"a", "ab", "abc", "password", ""}) {
      char *s = CnxScramblePassword(pw, key);
      ASSERT_NE(s, nullptr);
      char *back = CnxUnscramblePassword(s, key);
      ASSERT_NE(back, nullptr);
      size_t n = strlen(pw);
      size_t padded = (n + 2) / 3 * 3;
      EXPECT_EQ(std::string(back, padded),
                std::string(pw) + std::string(padded - n, '\0'));
      free(s);
      free(back);
   }
   for (const char *bad : {"abc", "ab=c", "ab c", "abcde"}) {
      EXPECT_EQ(CnxUnscramblePassword(bad, key), nullptr) << bad;
   }
}

/* ---- Every service reply, through the spawned local daemon ---- */

enum Command { GLOBAL, QOBA, PROXY, CONNECT, NOSTART, START, STARTDEBUG };

struct ReplyCase {
   Command command;
   std::string reply;       // the stand-in's answer, escaped
   bool ok;
   int error;
   std::string text;
};

const char *
Word(Command c)
{
   switch (c) {
   case GLOBAL: return "GLOBAL";
   case QOBA: return "CONNECT_QOBA";
   case PROXY: return "PROXY";
   case CONNECT: return "CONNECT";
   case NOSTART: return "CONNECT_NOSTART";
   case START: return "START";
   case STARTDEBUG: return "STARTDEBUG";
   }
   return "";
}

const char *
SentLine(Command c)
{
   switch (c) {
   case GLOBAL: return "GLOBAL g-svc\n";
   case QOBA: return "CONNECT_QOBA q-svc\n";
   case PROXY: return "PROXY p-svc\n";
   case CONNECT: return "CONNECT /vm/a.hvx vmx-vmdb\n";
   case NOSTART: return "CONNECT_NOSTART /vm/a.hvx vmx-vmdb\n";
   case START: return "START /vm/a.hvx\n";
   case STARTDEBUG: return "STARTDEBUG /vm/a.hvx\n";
   }
   return "";
}

TEST(CnxService, EveryReplyMapsToItsCodeAndText)
{
   const char *local = "Check to see if it is running in a Local Console.";
   const char *noCfg = "Virtual machine config file does not exist.";
   const ReplyCase cases[] = {
      {GLOBAL, "200 Connect g-svc", true, 0, ""},
      {GLOBAL, "550 Access denied", false, 4, "550 Access denied"},
      {GLOBAL, "200 OK", false, 11, "200 OK"},
      {GLOBAL, "421 Busy", false, 11, "421 Busy"},
      {QOBA, "200 Connect q", true, 0, ""},
      {QOBA, "550 Denied", false, 4, "550 Denied"},
      {QOBA, "500 No agent", false, 6, "500 No agent"},
      {QOBA, "404 Odd", false, 11, "404 Odd"},
      {PROXY, "200 anything", true, 0, ""},
      {PROXY, "550 Denied", false, 11, "550 Denied"},
      {CONNECT, "200 Connect vmx", true, 0, ""},
      {CONNECT, "550 No access", false, 4, "No access"},
      {CONNECT, "550-No\\r\\n550 access", false, 4, "No\naccess"},
      {CONNECT, "551 Unknown config", false, 9, "Unknown config"},
      {CONNECT, "552 whatever it says", false, 13, local},
      {CONNECT, "553 gone", false, 9, noCfg},
      {CONNECT, "513 oops", false, 6, "Error creating ticket."},
      {CONNECT, "511 Busy", false, 11, "Busy"},
      {CONNECT, "499 Odd", false, 11, "Odd"},
      {CONNECT, "200 OK", false, 11, "200 OK"},
      {CONNECT, "630 Elsewhere", false, 11, "630 Elsewhere"},
      {CONNECT, "630 Ticket abc", false, 11, "630 Ticket abc"},
      {CONNECT, "630 Ticket t,h", false, 11, "630 Ticket t,h"},
      {CONNECT, "630 Ticket t,h,0", false, 11, "630 Ticket t,h,0"},
      {CONNECT, "630 Ticket t,h,65536", false, 11, "630 Ticket t,h,65536"},
      {CONNECT, "630 Ticket t,h,99999999999999999999", false, 11,
       "630 Ticket t,h,99999999999999999999"},
      {CONNECT, "630 Ticket t,h,12x", false, 11, "630 Ticket t,h,12x"},
      {NOSTART, "200 Connect vmx", true, 0, ""},
      {NOSTART, "550 No access", false, 4, "No access"},
      {START, "200 Start ok", true, 0, ""},
      {START, "550 No", false, 4, "No"},
      {START, "551 Which", false, 9, "Which"},
      {START, "552 Busy", false, 13, local},
      {START, "553 x", false, 9, noCfg},
      {START, "200 OK", false, 11, "200 OK"},
      {START, "511 Busy", false, 11, "Busy"},
      {START, "401 Odd", false, 11, "Odd"},
      {STARTDEBUG, "200 Start debug", true, 0, ""},
   };
   for (const ReplyCase &tc : cases) {
      SCOPED_TRACE(std::string(Word(tc.command)) + " -> " + tc.reply);
      SpawnedAuthd daemon(std::string("reply ") + Word(tc.command) + " " +
                          tc.reply + "\\r\\n\n");
      ParamsPtr p(Cnx_NewParams());
      Cnx_SetLocalAuthd(p.get(), NULL, "alice", "pw", 1);
      ConnectionPtr c(Cnx_NewConnection());
      Bool ok;
      switch (tc.command) {
      case GLOBAL: Cnx_SetGlobalService(p.get(), "g-svc"); break;
      case QOBA: Cnx_SetQobaService(p.get(), "q-svc"); break;
      case PROXY: Cnx_SetProxyService(p.get(), "p-svc"); break;
      case CONNECT:
      case START:
         Cnx_SetConnectVM(p.get(), "/vm/a.hvx", "vmx-vmdb", TRUE, FALSE);
         break;
      case NOSTART:
         Cnx_SetConnectVM(p.get(), "/vm/a.hvx", "vmx-vmdb", FALSE, FALSE);
         break;
      case STARTDEBUG:
         Cnx_SetConnectVM(p.get(), "/vm/a.hvx", "vmx-vmdb", TRUE, TRUE);
         break;
      }
      if (tc.command == START || tc.command == STARTDEBUG) {
         ok = Cnx_StartVM(p.get(), TRUE, c.get());
      } else {
         ok = Cnx_Connect(p.get(), c.get());
      }
      EXPECT_EQ(ok != 0, tc.ok) << ErrorText(c.get());
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), tc.error);
      EXPECT_EQ(ErrorText(c.get()), tc.text);
      if (!tc.ok) {
         EXPECT_EQ(c->workFd, -1);
         EXPECT_EQ(c->fd, -1);
         EXPECT_FALSE(c->hasTicket);
      }
      std::string record = daemon.Record();
      EXPECT_NE(record.find(SentLine(tc.command)), std::string::npos) << record;
      /* A proxied service logs in with nothing. */
      EXPECT_EQ(record.find("USER") == std::string::npos,
                tc.command == PROXY) << record;
   }
}

TEST(CnxService, ConnectedStreamBeginsRightAfterTheReply)
{
   SpawnedAuthd daemon;
   ParamsPtr p(Cnx_NewVmdbParams(NULL, 0, "alice", "pw", "/vm/a.hvx", NULL));
   ConnectionPtr c(Cnx_NewConnection());
   ASSERT_TRUE(Cnx_Connect(p.get(), c.get())) << ErrorText(c.get());
   EXPECT_EQ(c->hostName, nullptr);       // only TCP hosts are kept
   int fd = Cnx_GetFd(c.get(), FALSE);
   EXPECT_EQ(ReadExactly(fd, 7), "STREAM>");
   ASSERT_TRUE(WriteAll(fd, "echo me"));
   EXPECT_EQ(ReadExactly(fd, 7), "echo me");
   EXPECT_EQ(daemon.Record(),
             "ARGV -p\nUSER alice\nXPAS " + Scrambled("pw") +
             "\nCONNECT /vm/a.hvx vmx-vmdb\n");
}

/* ---- Login ---- */

TEST(CnxLogin, LoginCases)
{
   struct Case {
      std::string config;
      const char *user;
      const char *password;
      bool scramble;
      bool ok;
      int error;
      std::string text;
      std::string sent;       // the login lines the daemon received
   } cases[] = {
      {"user alice\npassword s3cret\n", "alice", "s3cret", true, true, 0, "",
       "USER alice\nXPAS " + Scrambled("s3cret") + "\n"},
      {"user alice\npassword s3cret\n", "alice", "s3cret", false, true, 0, "",
       "USER alice\nPASS s3cret\n"},
      {"user alice\npassword s3cret\n", "alice", "wrong", true, false, 4,
       "Login (username/password) incorrect", "USER alice\nXPAS "},
      {"user alice\npassword \n", "alice", NULL, true, true, 0, "",
       "USER alice\nXPAS \n"},
      {"reply USER 230 Welcome back\\r\\n\n", "alice", "x", true, true, 0, "",
       "USER alice\nGLOBAL"},
      {"reply USER 421 Go away\\r\\n\n", "alice", "x", true, false, 11,
       "421 Go away", "USER alice\n"},
      {"reply XPAS 332 Odd\\r\\n\n", "alice", "x", true, false, 11, "332 Odd",
       "USER alice\nXPAS "},
      {"reply USER 530 No\\r\\n\n", "alice", "x", true, false, 4,
       "Login (username/password) incorrect", "USER alice\n"},
      {"reply USER 331 bare line feed\\n\n", "alice", "x", true, false, 12,
       "Malformed response from server", "USER alice\n"},
      {"reply XPAS @close\n", "alice", "x", true, false, 10,
       "Connection terminated by server", "USER alice\nXPAS "},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.config + " " + tc.sent);
      LogMark mark;
      AuthdServer server(tc.config);
      ParamsPtr p(Cnx_NewParams());
      Cnx_SetTCPHost(p.get(), "127.0.0.1", server.Port(), tc.user,
                     tc.password);
      p->scramblePassword = tc.scramble;
      Cnx_SetGlobalService(p.get(), "svc");
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_EQ(Cnx_Connect(p.get(), c.get()) != 0, tc.ok);
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), tc.error);
      EXPECT_EQ(ErrorText(c.get()), tc.text);
      EXPECT_NE(server.Record().find(tc.sent), std::string::npos)
         << server.Record();
      /* Passwords and command lines never reach the log. */
      if (tc.password != NULL && strlen(tc.password) >= 5) {
         EXPECT_FALSE(mark.Has(tc.password));
         EXPECT_FALSE(mark.Has(Scrambled(tc.password)));
      }
   }
}

TEST(CnxLogin, BothSidesMustShareTheScrambleKey)
{
   AuthdServer server("user alice\npassword s3cret\n");
   ParamsPtr p(Cnx_NewParams());
   Cnx_SetTCPHost(p.get(), "127.0.0.1", server.Port(), "alice", "s3cret");
   Cnx_SetGlobalService(p.get(), "svc");
   Cnx_SetScrambleKey("Mismatch");
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
   Cnx_SetScrambleKey(NULL);
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_ACCESS);
   EXPECT_STREQ(Cnx_GetScrambleKey(), CNX_DEFAULT_SCRAMBLE_KEY);
}

TEST(CnxLogin, LineBreaksAreRefusedBeforeAnythingIsSent)
{
   struct Case {
      const char *user;
      const char *password;
      const char *service;
      const char *cfgPath;
      int error;
   } cases[] = {
      {"alice\r\nGLOBAL x", "pw", "svc", NULL, 3},
      {"alice", "pw\nGLOBAL x", "svc", NULL, 3},
      {"alice", "pw", "svc\r\nSTART /x", NULL, 11},
      {"alice", "pw", "svc", "/vm/a\n.hvx", 11},
   };
   for (const Case &tc : cases) {
      AuthdServer server;
      ParamsPtr p(Cnx_NewParams());
      Cnx_SetTCPHost(p.get(), "127.0.0.1", server.Port(), tc.user,
                     tc.password);
      if (tc.cfgPath != NULL) {
         Cnx_SetConnectVM(p.get(), tc.cfgPath, tc.service, TRUE, FALSE);
      } else {
         Cnx_SetGlobalService(p.get(), tc.service);
      }
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), tc.error);
      EXPECT_NE(ErrorText(c.get()), "");
      /* Not even connected: the stand-in saw no line. */
      EXPECT_EQ(server.Record(), "ARGV\n");
   }
}

/* ---- Tickets ---- */

std::string
TicketTo(int port)
{
   return "reply CONNECT 630 Ticket tkt,127.0.0.1," + std::to_string(port) +
          "\\r\\n\n";
}

TEST(CnxTicket, TicketsRedirectAndLogInWithTheTicket)
{
   LogMark mark;
   AuthdServer third("user tkt2\npassword tkt2\n");
   AuthdServer second("user tkt\npassword tkt\nreply CONNECT 630 Ticket "
                      "tkt2,127.0.0.1," + std::to_string(third.Port()) +
                      "\\r\\n\n");
   AuthdServer first("user alice\npassword pw\n" + TicketTo(second.Port()));

   ParamsPtr p(Cnx_NewVmdbParams("127.0.0.1", first.Port(), "alice", "pw",
                                 "/vm/a.hvx", NULL));
   ConnectionPtr c(Cnx_NewConnection());
   ASSERT_TRUE(Cnx_Connect(p.get(), c.get())) << ErrorText(c.get());
   EXPECT_EQ(ReadExactly(Cnx_GetFd(c.get(), FALSE), 7), "STREAM>");

   EXPECT_NE(first.Record().find("USER alice\nXPAS "), std::string::npos);
   EXPECT_EQ(second.Record(), "ARGV\nUSER tkt\nXPAS " + Scrambled("tkt") +
                              "\nCONNECT /vm/a.hvx vmx-vmdb\n");
   EXPECT_EQ(third.Record(), "ARGV\nUSER tkt2\nXPAS " + Scrambled("tkt2") +
                             "\nCONNECT /vm/a.hvx vmx-vmdb\n");
   /* The parameters now describe where the connection went. */
   EXPECT_EQ(p->port, third.Port());
   EXPECT_STREQ(p->userName, "tkt2");
   EXPECT_FALSE(c->hasTicket);
   EXPECT_EQ(c->ticket, nullptr);
   EXPECT_EQ(CountOf(mark.Text(), "Connection has ticket.  Reconnecting\n"), 2u);
}

TEST(CnxTicket, RedirectsStopAfterEight)
{
   AuthdServer loop("reply CONNECT 630 Ticket tkt,127.0.0.1,@port\\r\\n\n");
   ParamsPtr p(Cnx_NewVmdbParams("127.0.0.1", loop.Port(), "alice", "pw",
                                 "/vm/a.hvx", NULL));
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_UNEXPECTED);
   EXPECT_EQ(ErrorText(c.get()), "Too many ticket redirects");
   EXPECT_EQ(c->workFd, -1);
   EXPECT_EQ(c->ticket, nullptr);
   /* The first connection and eight redirects. */
   EXPECT_EQ(CountOf(loop.Record(), "CONNECT /vm/a.hvx"), 9u);
}

/* ---- Starting a VM ---- */

TEST(CnxStart, WithoutWaitTheReplyIsReadByFinishStart)
{
   SpawnedAuthd daemon;
   ParamsPtr p(Cnx_NewVmdbParams(NULL, 0, NULL, NULL, "/vm/a.hvx", NULL));
   ConnectionPtr c(Cnx_NewConnection());
   ASSERT_TRUE(Cnx_StartVM(p.get(), FALSE, c.get())) << ErrorText(c.get());
   EXPECT_TRUE(Cnx_FinishStart(c.get(), NULL)) << ErrorText(c.get());
   EXPECT_FALSE(Cnx_FinishStart(c.get(), NULL));    // nothing left to run
   EXPECT_EQ(daemon.Record(), "ARGV -n -p\nSTART /vm/a.hvx\n");
}

/* ---- The local daemon ---- */

TEST(CnxLocal, SpawnFailuresAreError8)
{
   TempDir tmp;
   WriteFile(tmp / "plain", "#!/bin/sh\n");
   chmod((tmp / "plain").c_str(), 0644);
   for (const std::string &path : {tmp / "missing", tmp / "plain"}) {
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_FALSE(CnxSpawnAuthd(c.get(), path.c_str(), "halvex-authd", "-p",
                                 NULL));
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_LOCAL_AUTHD);
      EXPECT_EQ(ErrorText(c.get()),
                path + " (halvex-authd) does not exist or is not executable");
   }

   /* A daemon that goes away at once shows as a failed greeting. */
   SpawnedAuthd gone("greeting @close\n");
   ParamsPtr p(Cnx_NewVmdbParams(NULL, 0, NULL, NULL, NULL, NULL));
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_IO);
   EXPECT_EQ(ErrorText(c.get()), "Connection terminated by server");
}

TEST(CnxLocal, TheDaemonIsNotOurChildAndLocalAuthdIsAvailable)
{
   SpawnedAuthd daemon("greeting @hang\n");
   ConnectionPtr c(Cnx_NewConnection());
   ASSERT_TRUE(CnxSpawnAuthd(c.get(), AUTHD_STANDIN, "halvex-authd", "-x",
                             "-y", "-z", "-w", NULL));
   /* The intermediate child was reaped; the daemon is someone else's. */
   EXPECT_EQ(waitpid(-1, NULL, WNOHANG), -1);
   EXPECT_EQ(errno, ECHILD);
   close(Cnx_GetWorkFd(c.get(), TRUE));

   EXPECT_TRUE(Cnx_LocalAuthdAvailable());
}

TEST(CnxLocal, DaemonPathPreferenceAndFallback)
{
   TempDir tmp;
   std::string plain = tmp / "plain";
   std::string runnable = tmp / "runnable";
   WriteFile(plain, "");
   chmod(plain.c_str(), 0644);
   WriteFile(runnable, "#!/bin/sh\n");
   chmod(runnable.c_str(), 0755);

   struct Case {
      std::string pref;
      std::string expected;
   } cases[] = {
      {plain, "/usr/sbin/halvex-authd"},
      {runnable, runnable},
      {std::string(5000, 'a'), "/usr/sbin/halvex-authd"},
   };
   for (const Case &tc : cases) {
      /* The preferences and the daemon path are the process's: a child. */
      pid_t pid = fork();
      if (pid == 0) {
         std::string home = tmp / "home";
         mkdir(home.c_str(), 0700);
         mkdir((home + "/.halvex").c_str(), 0700);
         WriteFile(home + "/.halvex/preferences",
                   "authd.fullpath = \"" + tc.pref + "\"\n");
         setenv("HOME", home.c_str(), 1);
         CommonState_Create();
         Poll_InitGtk();
         Preference_DisableAutoSave();
         Preference_Init();
         CnxResetAuthdPath();
         char buf[4096];
         CnxLocateAuthd(buf, sizeof buf);
         if (tc.expected != buf) {
            _exit(1);
         }
         /* The first answer stays. */
         Cnx_SetAuthdPath(runnable.c_str());
         CnxLocateAuthd(buf, sizeof buf);
         _exit(tc.expected == buf ? 0 : 2);
      }
      int status;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
         << tc.pref.substr(0, 60) << " status " << status;
   }
}

/* ---- Shortcuts that hand back a socket ---- */

TEST(CnxShortcut, ConnectVmdbGivesANonBlockingOwningSocket)
{
   AuthdServer server("user alice\npassword s3cret\n");
   SSLSock sock = NULL;
   ASSERT_EQ(Cnx_ConnectVmdb("127.0.0.1", server.Port(), "alice", "s3cret",
                             "/vm/a.hvx", "my-vmdb", &sock), 0);
   ASSERT_NE(sock, nullptr);
   int fd = SSLSock_GetFd(sock);
   EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
   EXPECT_EQ(ReadExactly(fd, 7), "STREAM>");
   SSLSock_Shutdown(sock);
   EXPECT_EQ(fcntl(fd, F_GETFD), -1);          // the socket owned it
   EXPECT_NE(server.Record().find("CONNECT /vm/a.hvx my-vmdb\n"),
             std::string::npos);

   LogMark mark;
   sock = NULL;
   EXPECT_EQ(Cnx_ConnectVmdb("127.0.0.1", server.Port(), "alice", "bad",
                             NULL, NULL, &sock), CNX_ERR_ACCESS);
   EXPECT_EQ(sock, nullptr);
   EXPECT_TRUE(mark.Has("Error 4: Login (username/password) incorrect\n"));
}

TEST(CnxShortcut, RawConnectionsSkipTheGreeting)
{
   AuthdServer server;
   SSLSock sock = NULL;
   ASSERT_EQ(Cnx_ConnectRaw("127.0.0.1", server.Port(), &sock), 0);
   EXPECT_EQ(ReadExactly(SSLSock_GetFd(sock), 20), "220 Halvex Authentic");
   SSLSock_Shutdown(sock);

   SpawnedAuthd daemon;
   sock = NULL;
   ASSERT_EQ(Cnx_ConnectRaw(NULL, 0, &sock), 0);
   EXPECT_EQ(ReadExactly(SSLSock_GetFd(sock), 3), "220");
   SSLSock_Shutdown(sock);
}

} // namespace
