/* cnxTransport_test.cpp --
 *    The daemon's line transport: numbered replies read a byte at a
 *    time, the greeting check, command lines, the idle limit, the HTTP
 *    CONNECT tunnel (through tinyproxy and through a small proxy that
 *    gives the error answers), and the helpers behind them.
 */
#include <thread>

#include "cnxTestUtil.h"

namespace {

struct ConnectionDeleter {
   void operator()(CnxConnection *c) const { Cnx_FreeConnection(c); }
};
typedef std::unique_ptr<CnxConnection, ConnectionDeleter> ConnectionPtr;

struct ParamsDeleter {
   void operator()(CnxParams *p) const { Cnx_FreeParams(p); }
};
typedef std::unique_ptr<CnxParams, ParamsDeleter> ParamsPtr;

const char kGreeting[] = "220 Halvex Authentication Daemon Version ";

/* A connection whose working descriptor reads what the peer end got. */
struct Wire {
   Wire() : c(Cnx_NewConnection()) {
      int p[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, p) != 0) {
         abort();
      }
      c->workFd = p[0];
      peer = p[1];
   }
   ~Wire() {
      if (peer >= 0) {
         close(peer);
      }
   }
   void Send(const std::string &bytes, bool thenClose = true) {
      ASSERT_TRUE(WriteAll(peer, bytes));
      if (thenClose) {
         shutdown(peer, SHUT_WR);
      }
   }
   ConnectionPtr c;
   int peer;
};

TEST(CnxReply, RepliesMapToCodesTextsAndErrors)
{
   struct Case {
      std::string bytes;
      int code;                 // reply code, 0 for a failure
      std::string text;         // the joined text, or the error text
      int error;
   } cases[] = {
      {"230-Welcome\r\n    more text\r\n230 done\r\n", 230,
       "230-Welcome\n    more text\n230 done", 0},
      {"200 Connect vmdb\r\n", 200, "200 Connect vmdb", 0},
      {"331-a\r\n332 b\r\n", 0,
       "Error code mismatch in multi-line halvex-authd response. First line "
       "error code 331, next line 332.", 12},
      {"200 ok\n", 0, "Malformed response from server", 12},
      {"\n", 0, "Malformed response from server", 12},
      {"20\r\n", 0, "Badly formed response from halvex-authd: '20'", 12},
      {"abc def\r\n", 0, "Badly formed response from halvex-authd: 'abc def'", 12},
      {"200x ok\r\n", 0, "Badly formed response from halvex-authd: '200x ok'", 12},
      {"250-a\r\nxyz\r\n", 0, "Badly formed response from halvex-authd: 'xyz'", 12},
      {"", 0, "Connection terminated by server", 10},
      {"200 cut short", 0, "Connection terminated by server", 10},
      {"250-more to come\r\n", 0, "Connection terminated by server", 10},
      {std::string(1100, 'x') + "\r\n", 0,
       "Buffer overrun while reading from network connection", 12},
      /* The longest line that fits: 1021 characters, CR and LF. */
      {"200 " + std::string(1017, 'y') + "\r\n", 200,
       "200 " + std::string(1017, 'y'), 0},
      {"200 " + std::string(1018, 'y') + "\r\n", 0,
       "Buffer overrun while reading from network connection", 12},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.bytes.substr(0, 40));
      Wire w;
      w.Send(tc.bytes);
      char buf[CNX_LINE_SIZE];
      int code = CnxAuthdReadReply(w.c.get(), buf, sizeof buf);
      EXPECT_EQ(code, tc.code);
      EXPECT_EQ(Cnx_GetError(w.c.get(), NULL), tc.error);
      if (tc.code != 0) {
         EXPECT_EQ(std::string(buf), tc.text);
         EXPECT_GE(w.c->workFd, 0);
      } else {
         EXPECT_EQ(ErrorText(w.c.get()), tc.text);
         EXPECT_EQ(w.c->workFd, -1);     // a failure closes
         EXPECT_EQ(w.c->sock, nullptr);
      }
   }
}

TEST(CnxReply, NothingPastTheReplyIsConsumed)
{
   Wire w;
   w.Send("220-x\r\n220 y\r\nREST of the stream");
   char buf[CNX_LINE_SIZE];
   ASSERT_EQ(CnxAuthdReadReply(w.c.get(), buf, sizeof buf), 220);
   EXPECT_EQ(ReadExactly(w.c->workFd, 18), "REST of the stream");
}

TEST(CnxReply, AFullBufferKeepsWhatFitsAndDiscardsTheRest)
{
   LogMark mark;
   Wire w;
   w.Send("250-first\r\n250-second\r\n250 third\r\n");
   char buf[16];
   EXPECT_EQ(CnxAuthdReadReply(w.c.get(), buf, sizeof buf), 250);
   EXPECT_EQ(std::string(buf), "250-first\n");
   EXPECT_TRUE(mark.Has("Buffer full, discarding the rest of the data\n"));
   EXPECT_TRUE(mark.Has("buffer: 250-first\n"));
   EXPECT_TRUE(mark.Has("discarded: 250 third\n"));
}

TEST(CnxReply, WithoutDescriptorItIsError5)
{
   ConnectionPtr c(Cnx_NewConnection());
   char buf[CNX_LINE_SIZE];
   EXPECT_EQ(CnxAuthdReadReply(c.get(), buf, sizeof buf), 0);
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_NOT_CONNECTED);
   EXPECT_FALSE(CnxAuthdSendCommand(c.get(), "USER %s", "x"));
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_NOT_CONNECTED);
}

TEST(CnxReply, ASilentPeerMeetsTheIdleLimit)
{
   CnxSetIdleLimitMs(100);
   Wire w;                        // the peer stays open and says nothing
   char buf[CNX_LINE_SIZE];
   EXPECT_EQ(CnxAuthdReadReply(w.c.get(), buf, sizeof buf), 0);
   CnxSetIdleLimitMs(0);
   EXPECT_EQ(Cnx_GetError(w.c.get(), NULL), CNX_ERR_IO);
   EXPECT_EQ(ErrorText(w.c.get()), "Connection terminated by server");
}

TEST(CnxCommand, LinesAreCutAt1015CharactersAndNeverLogged)
{
   LogMark mark;
   Wire w;
   std::string longArg(1100, 'p');
   ASSERT_TRUE(CnxAuthdSendCommand(w.c.get(), "PASS %s", longArg.c_str()));
   std::string sent = ReadExactly(w.peer, 1017);
   EXPECT_EQ(sent, "PASS " + std::string(1010, 'p') + "\r\n");
   EXPECT_FALSE(mark.Has("pppp"));
}

TEST(CnxCommand, AWriteToAClosedPeerIsError10)
{
   Wire w;
   close(w.peer);
   w.peer = -1;
   EXPECT_FALSE(CnxAuthdSendCommand(w.c.get(), "USER %s", "x"));
   EXPECT_EQ(Cnx_GetError(w.c.get(), NULL), CNX_ERR_IO);
   EXPECT_EQ(ErrorText(w.c.get()),
             "Error writing to halvex-authd socket. Reason: Broken pipe");
   EXPECT_EQ(w.c->workFd, -1);
}

TEST(CnxGreeting, VersionsFrom1_0To1_10Fit)
{
   struct Case {
      std::string greeting;
      bool fits;
      std::string version;      // as the error shows it
   } cases[] = {
      {std::string(kGreeting) + "1.10", true, ""},
      {std::string(kGreeting) + "1.0 MKSDisplayProtocol:VNC", true, ""},
      {std::string(kGreeting) + "1.11", false, "1.11"},
      {std::string(kGreeting) + "2.0", false, "2.0"},
      {std::string(kGreeting) + "0.9", false, "0.9"},
      {std::string(kGreeting) + "1.4294967306", false, "1.4294967306"},
      {std::string(kGreeting) + "-1.5", false, "-1.5"},
      {"220 Halvex Authentication Daemon", false, ""},
      {"220 Other Daemon Version 1.10", false, "1.10"},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.greeting);
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_EQ(CnxAuthdCheckGreeting(c.get(), tc.greeting.c_str()) != 0,
                tc.fits);
      if (tc.fits) {
         EXPECT_EQ(Cnx_GetError(c.get(), NULL), 0);
      } else {
         EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_VERSION);
         EXPECT_EQ(ErrorText(c.get()),
                   "halvex-authd version (" + tc.version +
                   ") does not match that of client (1.10)");
      }
   }
}

TEST(CnxGreeting, DisplayProtocolsAndSoap)
{
   struct Case {
      const char *greeting;
      int bits;
      bool soap;
   } cases[] = {
      {"220 x", 1, false},
      {"220 x MKSDisplayProtocol:VNC", 2, false},
      {"220 x MKSDisplayProtocol:IPC VNC ServerDaemonProtocol:SOAP", 3, true},
      {"220 x VNC MKSDisplayProtocol:", 1, false},   // only what follows counts
   };
   for (const Case &tc : cases) {
      EXPECT_EQ(CnxParseMKSDisplayProtocol(tc.greeting), tc.bits) << tc.greeting;
      EXPECT_EQ(CnxIsServerDaemonSOAP(tc.greeting) != 0, tc.soap) << tc.greeting;
   }
   char buf[64];
   CnxFormatMKSDisplayProtocol(3, buf, sizeof buf);
   EXPECT_STREQ(buf, "MKSDisplayProtocol:IPC VNC ");
   CnxFormatMKSDisplayProtocol(2, buf, sizeof buf);
   EXPECT_STREQ(buf, "MKSDisplayProtocol:VNC ");
}

TEST(CnxText, StripReplyCodesStopsAtTheFirstShortLine)
{
   struct Case {
      const char *in;
      const char *out;
   } cases[] = {
      {"550 Access denied", "Access denied"},
      {"551-No such\n551 config", "No such\nconfig"},
      {"551-a\n55\n551 b", "a\n55\n551 b"},
      {"", ""},
   };
   for (const Case &tc : cases) {
      std::string s = tc.in;
      std::vector<char> buf(s.begin(), s.end());
      buf.push_back('\0');
      CnxStripReplyCodes(buf.data());
      EXPECT_STREQ(buf.data(), tc.out) << tc.in;
   }
}

TEST(CnxText, EnumStringsTrimsAndUseProxyMatchesSuffixes)
{
   const char *rest = NULL;
   char *e = EnumStrings("  .corp , lab ,,x", ',', &rest);
   EXPECT_STREQ(e, ".corp");
   free(e);
   e = EnumStrings(rest, ',', &rest);
   EXPECT_STREQ(e, "lab");
   free(e);
   e = EnumStrings(rest, ',', &rest);
   EXPECT_STREQ(e, "");
   free(e);
   e = EnumStrings(rest, ',', &rest);
   EXPECT_STREQ(e, "x");
   EXPECT_EQ(rest, nullptr);
   free(e);
   EXPECT_EQ(EnumStrings("", ',', &rest), nullptr);
   EXPECT_EQ(EnumStrings(NULL, ',', &rest), nullptr);

   struct Case {
      const char *host;
      const char *noProxy;
      bool proxy;
   } cases[] = {
      {"a.corp", " .corp , lab ", false},
      {"x.LAB", " .corp , lab ", false},
      {"vmhost.example", " .corp , lab ", true},
      {"vmhost.example", ",,", true},
      {"corp", ".corp", true},
      {"vmhost.example", NULL, true},
   };
   for (const Case &tc : cases) {
      ParamsPtr p(Cnx_NewParams());
      Cnx_SetTCPHost(p.get(), tc.host, 902, "u", "p");
      EXPECT_FALSE(CnxUseProxy(p.get()));
      Cnx_SetProxy(p.get(), "proxy", 3128, tc.noProxy);
      EXPECT_EQ(CnxUseProxy(p.get()) != 0, tc.proxy) << tc.host;
   }
}

TEST(CnxText, StatusLines)
{
   struct Case {
      const char *line;
      int rc;
      int code;
      const char *version;
      const char *reason;      // or the error text
   } cases[] = {
      {"HTTP/1.1 200 Connection established", 0, 200, "HTTP/1.1",
       "Connection established"},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n", 0, 407, "HTTP/1.0",
       "Proxy Authentication Required"},
      {"HTTP/1.1 200 ", 0, 200, "HTTP/1.1", ""},
      {"FTP/1.0 200 OK", 11, 0, NULL,
       "Response status line did not begin with 'HTTP/'."},
      {"HTTP/1.1", 11, 0, NULL,
       "Premature end of status line while getting version number."},
      {"HTTP/1.1 20", 11, 0, NULL,
       "Premature end of status line while getting status code."},
      {"HTTP/1.1 2x0 OK", 11, 0, NULL,
       "Invalid data read while getting status code."},
      {"HTTP/1.1 2000 OK", 11, 0, NULL,
       "Invalid data read while getting status code."},
   };
   for (const Case &tc : cases) {
      char *version, *reason, *err;
      int code;
      EXPECT_EQ(CnxParseStatusLine(tc.line, &version, &code, &reason, &err),
                tc.rc) << tc.line;
      if (tc.rc == 0) {
         EXPECT_EQ(code, tc.code);
         EXPECT_STREQ(version, tc.version);
         EXPECT_STREQ(reason, tc.reason);
         EXPECT_EQ(err, nullptr);
      } else {
         EXPECT_EQ(version, nullptr);
         EXPECT_EQ(reason, nullptr);
         EXPECT_STREQ(err, tc.reason);
      }
      free(version);
      free(reason);
      free(err);
   }
}

/* ---- Opening against the stand-in daemon ---- */

ParamsPtr
TcpParams(int port, const char *service = "svc")
{
   ParamsPtr p(Cnx_NewParams());
   Cnx_SetTCPHost(p.get(), "127.0.0.1", port, "alice", "s3cret");
   if (service != NULL) {
      Cnx_SetGlobalService(p.get(), service);
   } else {
      Cnx_SetNoCommand(p.get());
   }
   return p;
}

TEST(CnxOpen, AGreetingAskingForSslFailsBeforeAnyLogin)
{
   AuthdServer server("greeting 220 Halvex Authentication Daemon Version 1.10 "
                      "SSL\\r\\n\n");
   ParamsPtr p(TcpParams(server.Port()));
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_TCP);
   EXPECT_EQ(ErrorText(c.get()),
             "SSL required by halvex-authd but not supported");
   EXPECT_EQ(c->workFd, -1);
   EXPECT_EQ(c->fd, -1);
   EXPECT_EQ(server.Record().find("USER"), std::string::npos)
      << server.Record();
}

TEST(CnxOpen, GreetingOnlyReadsProtocolsAndVersion)
{
   AuthdServer server;
   ParamsPtr p(TcpParams(server.Port(), NULL));
   Cnx_ClearParams(p.get());
   Cnx_SetTCPHost(p.get(), "127.0.0.1", server.Port(), NULL, NULL);
   ConnectionPtr c(Cnx_NewConnection());
   ASSERT_TRUE(Cnx_Connect(p.get(), c.get())) << ErrorText(c.get());
   EXPECT_EQ(Cnx_GetMKSDisplayProtocol(c.get()), 3);
   EXPECT_TRUE(c->serverdSOAP);
   EXPECT_STREQ(c->hostName, "127.0.0.1");
   EXPECT_GE(Cnx_GetFd(c.get(), FALSE), 0);

   AuthdServer old("greeting 220 Halvex Authentication Daemon Version 2.0\\r\\n\n");
   Cnx_ClearParams(p.get());
   Cnx_SetTCPHost(p.get(), "127.0.0.1", old.Port(), NULL, NULL);
   ConnectionPtr c2(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c2.get()));
   EXPECT_EQ(Cnx_GetError(c2.get(), NULL), CNX_ERR_VERSION);
   EXPECT_EQ(c2->workFd, -1);
}

TEST(CnxOpen, ProbeServerDaemonSoap)
{
   AuthdServer soap;
   AuthdServer plain("greeting 220 Halvex Authentication Daemon Version 1.3\\r\\n\n");
   for (int round = 0; round < 2; round++) {
      ParamsPtr p(Cnx_NewParams());
      Cnx_SetTCPHost(p.get(), "127.0.0.1",
                     round == 0 ? soap.Port() : plain.Port(), NULL, NULL);
      Cnx_SetNoCommand(p.get());
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_EQ(Cnx_ProbeServerDaemonSOAP(p.get(), c.get()) != 0, round == 0);
      EXPECT_EQ(c->fd, -1);
      EXPECT_EQ(c->workFd, -1);
   }
}

/* ---- Proxies ---- */

/* A one-connection HTTP proxy on 127.0.0.1 that answers with fixed
 * bytes and records the request. */
class FakeProxy {
public:
   explicit FakeProxy(const std::string &answer) {
      listen_ = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in addr;
      memset(&addr, 0, sizeof addr);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      if (bind(listen_, (struct sockaddr *)&addr, sizeof addr) != 0 ||
          listen(listen_, 1) != 0 ||
          getsockname(listen_, (struct sockaddr *)&addr, &len) != 0) {
         abort();
      }
      port_ = ntohs(addr.sin_port);
      thread_ = std::thread([this, answer] {
         int c = accept(listen_, NULL, NULL);
         if (c < 0) {
            return;
         }
         char ch;
         while (request_.find("\r\n\r\n") == std::string::npos &&
                read(c, &ch, 1) == 1) {
            request_ += ch;
         }
         WriteAll(c, answer);
         close(c);
      });
   }
   ~FakeProxy() {
      Release();
      close(listen_);
   }
   /* Unblocks accept when no client came; waits for the thread. */
   void Release() {
      if (thread_.joinable()) {
         shutdown(listen_, SHUT_RDWR);
         thread_.join();
      }
   }
   int Port() const { return port_; }
   std::string Request() { Release(); return request_; }
private:
   int listen_;
   int port_;
   std::thread thread_;
   std::string request_;
};

TEST(CnxProxy, ErrorAnswersOfTheProxyAreCode14)
{
   struct Case {
      std::string answer;
      std::string text;          // "%d" stands for the proxy's port
   } cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
       "Failed to connect to proxy 127.0.0.1:%d.  Error 407: Proxy "
       "Authentication Required."},
      {"FTP/1.0 200 OK\r\n\r\n",
       "Response status line did not begin with 'HTTP/'."},
      {"HTTP/1.1\r\n\r\n",
       "Premature end of status line while getting version number."},
      {"HTTP/1.1 20\r\n\r\n",
       "Premature end of status line while getting status code."},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "Invalid data read while getting status code."},
      {"HTTP/1.1 200 OK\r\nVia: x\r\n",
       "Tunnel connection was closed unexpectedly."},
      {"", "Invalid response from proxy while requesting tunnel."},
      {"HTTP/1.1 200 OK\n\n", "Invalid response from proxy while requesting tunnel."},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.answer);
      FakeProxy proxy(tc.answer);
      ParamsPtr p(TcpParams(902));
      Cnx_SetProxy(p.get(), "127.0.0.1", proxy.Port(), "other.example");
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_PROXY);
      std::string text = tc.text;
      size_t pos = text.find("%d");
      if (pos != std::string::npos) {
         text.replace(pos, 2, std::to_string(proxy.Port()));
      }
      EXPECT_EQ(ErrorText(c.get()), text);
      EXPECT_EQ(c->workFd, -1);
      EXPECT_EQ(proxy.Request(),
                "CONNECT 127.0.0.1:902 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
   }
}

TEST(CnxProxy, MissingOrUnreachableProxyAndUnsafeHostNames)
{
   FakeProxy unused("");
   struct Case {
      const char *proxyHost;
      int proxyPort;
      const char *host;
      const char *text;
   } cases[] = {
      {NULL, 3128, "127.0.0.1", "Proxy host not specified."},
      {"127.0.0.1", 0, "127.0.0.1", "Proxy port not specified."},
      {"127.0.0.1", 70000, "127.0.0.1",
       "Could not establish a connection to the proxy."},
      {"127.0.0.1", unused.Port(), "127.0.0.1\r\nX-Evil: 1",
       "Host name for the proxy tunnel must not contain line breaks."},
   };
   for (const Case &tc : cases) {
      ParamsPtr p(Cnx_NewParams());
      Cnx_SetTCPHost(p.get(), tc.host, 902, "u", "p");
      Cnx_SetGlobalService(p.get(), "svc");
      Cnx_SetProxy(p.get(), tc.proxyHost, tc.proxyPort, NULL);
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_PROXY);
      EXPECT_EQ(ErrorText(c.get()), tc.text);
   }
   EXPECT_EQ(unused.Request(), "");   // nothing reached the proxy
}

/* tinyproxy on a loopback port with its own configuration. */
class Tinyproxy {
public:
   explicit Tinyproxy(int allowedPort) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in addr;
      memset(&addr, 0, sizeof addr);
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof addr;
      bind(s, (struct sockaddr *)&addr, sizeof addr);
      getsockname(s, (struct sockaddr *)&addr, &len);
      port_ = ntohs(addr.sin_port);
      close(s);

      WriteFile(dir_ / "tinyproxy.conf",
                "Port " + std::to_string(port_) + "\n"
                "Listen 127.0.0.1\n"
                "Timeout 60\n"
                "Allow 127.0.0.1\n"
                "ConnectPort " + std::to_string(allowedPort) + "\n"
                "LogFile \"" + (dir_ / "tinyproxy.log") + "\"\n"
                "LogLevel Info\n"
                "MaxClients 4\n");
      child_.reset(new ChildProgram({"/usr/bin/tinyproxy", "-d", "-c",
                                     dir_ / "tinyproxy.conf"}));
      /* Ready once it accepts; give up after about thirty seconds. */
      for (int i = 0; i < 3000 && !ready_; i++) {
         int t = socket(AF_INET, SOCK_STREAM, 0);
         ready_ = connect(t, (struct sockaddr *)&addr, sizeof addr) == 0;
         close(t);
         if (!ready_) {
            usleep(10000);
         }
      }
   }
   bool Ready() const { return ready_; }
   int Port() const { return port_; }
   std::string Log() const { return ReadFile(dir_ / "tinyproxy.log"); }
private:
   TempDir dir_;
   int port_;
   bool ready_ = false;
   std::unique_ptr<ChildProgram> child_;
};

TEST(CnxProxy, TunnelThroughTinyproxyStartsTheStreamAfterTheReply)
{
   ASSERT_EQ(access("/usr/bin/tinyproxy", X_OK), 0)
      << "tinyproxy (scripts/packages.txt) is not installed";
   AuthdServer server("user alice\npassword s3cret\n");
   Tinyproxy proxy(server.Port());
   ASSERT_TRUE(proxy.Ready()) << proxy.Log();

   ParamsPtr p(TcpParams(server.Port(), "vmdb-svc"));
   Cnx_SetProxy(p.get(), "127.0.0.1", proxy.Port(), "other.example");
   ASSERT_TRUE(CnxUseProxy(p.get()));
   ConnectionPtr c(Cnx_NewConnection());
   ASSERT_TRUE(Cnx_Connect(p.get(), c.get())) << ErrorText(c.get());
   int fd = Cnx_GetFd(c.get(), TRUE);
   EXPECT_EQ(ReadExactly(fd, 7), "STREAM>");
   ASSERT_TRUE(WriteAll(fd, "ping"));
   EXPECT_EQ(ReadExactly(fd, 4), "ping");
   close(fd);
   EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" +
                              std::to_string(server.Port())),
             std::string::npos);
   std::string record = server.Record();
   EXPECT_NE(record.find("USER alice\nXPAS "), std::string::npos) << record;
   EXPECT_NE(record.find("GLOBAL vmdb-svc\n"), std::string::npos) << record;
}

TEST(CnxProxy, TheNoProxyListGoesDirect)
{
   AuthdServer server;
   ParamsPtr p(TcpParams(server.Port()));
   /* The proxy would fail: port 1 has no listener. */
   Cnx_SetProxy(p.get(), "127.0.0.1", 1, "example, .0.0.1");
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_TRUE(Cnx_Connect(p.get(), c.get())) << ErrorText(c.get());
}

} // namespace
