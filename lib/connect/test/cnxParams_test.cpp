/* cnxParams_test.cpp --
 *    The parameter and connection records: what the setters and the
 *    vmdb, raw and serverd shortcuts describe, error texts, and the
 *    records' ownership of their descriptors.
 */
#include "cnxTestUtil.h"

namespace {

struct ParamsDeleter {
   void operator()(CnxParams *p) const { Cnx_FreeParams(p); }
};
typedef std::unique_ptr<CnxParams, ParamsDeleter> ParamsPtr;

struct ConnectionDeleter {
   void operator()(CnxConnection *c) const { Cnx_FreeConnection(c); }
};
typedef std::unique_ptr<CnxConnection, ConnectionDeleter> ConnectionPtr;

std::string
Str(const char *s)
{
   return s != NULL ? s : "(null)";
}

TEST(CnxParams, VmdbParamsForAHostWithoutConfigIsGlobalOnPort902)
{
   ParamsPtr p(Cnx_NewVmdbParams("vmhost.example", 0, "alice", "pw", NULL, NULL));
   ASSERT_TRUE(p);
   EXPECT_EQ(p->hostKind, CNX_HOST_TCP);
   EXPECT_EQ(Str(p->hostName), "vmhost.example");
   EXPECT_EQ(p->port, 902);
   EXPECT_EQ(p->loginKind, CNX_LOGIN_USER);
   EXPECT_EQ(Str(p->userName), "alice");
   EXPECT_EQ(Str(p->password), "pw");
   EXPECT_EQ(p->scramblePassword, 1);
   EXPECT_EQ(p->serviceKind, CNX_SERVICE_GLOBAL);
   EXPECT_EQ(Str(p->serviceName), "server-vmdb");
}

TEST(CnxParams, VmdbParamsWithConfigAndNoHostIsLocalConnect)
{
   ParamsPtr p(Cnx_NewVmdbParams(NULL, 0, NULL, NULL, "/vm/a.hvx", NULL));
   ASSERT_TRUE(p);
   EXPECT_EQ(p->hostKind, CNX_HOST_AUTHD);
   EXPECT_EQ(p->loginKind, CNX_LOGIN_LOCAL);
   EXPECT_EQ(p->authdArg, nullptr);
   EXPECT_EQ(p->authdFlag, 1);
   EXPECT_EQ(p->serviceKind, CNX_SERVICE_CONNECT);
   EXPECT_EQ(Str(p->cfgPath), "/vm/a.hvx");
   EXPECT_EQ(Str(p->serviceName), "vmx-vmdb");
   EXPECT_TRUE(p->start);
   EXPECT_FALSE(p->debug);
}

TEST(CnxParams, NullPasswordBecomesEmptyAndStaysScrambled)
{
   ParamsPtr p(Cnx_NewParams());
   Cnx_SetTCPHost(p.get(), "h", 7, "bob", NULL);
   EXPECT_EQ(Str(p->password), "");
   EXPECT_EQ(p->scramblePassword, 1);

   /* Without a user no login is described. */
   ParamsPtr q(Cnx_NewParams());
   Cnx_SetTCPHost(q.get(), "h", 7, NULL, "ignored");
   EXPECT_EQ(q->loginKind, CNX_LOGIN_UNSET);
   EXPECT_EQ(q->password, nullptr);
}

TEST(CnxParams, RawAndServerdShortcuts)
{
   ParamsPtr raw(Cnx_NewRawParams("h", 0));
   EXPECT_EQ(raw->port, 905);
   EXPECT_EQ(raw->serviceKind, CNX_SERVICE_RAW);
   ASSERT_NE(raw->userName, nullptr);     // empty but set
   EXPECT_EQ(Str(raw->userName), "");

   ParamsPtr local(Cnx_NewRawParams(NULL, 0));
   EXPECT_EQ(local->hostKind, CNX_HOST_AUTHD);
   EXPECT_EQ(local->loginKind, CNX_LOGIN_LOCAL);

   ParamsPtr sd(Cnx_NewServerdParams("svc"));
   EXPECT_EQ(sd->hostKind, CNX_HOST_SERVERD);
   EXPECT_EQ(sd->loginKind, CNX_LOGIN_UNSET);
   EXPECT_EQ(sd->serviceKind, CNX_SERVICE_GLOBAL);
}

TEST(CnxParams, ServiceSettersReplaceEachOther)
{
   ParamsPtr p(Cnx_NewParams());
   Cnx_SetConnectVM(p.get(), "/a", "s1", FALSE, TRUE);
   Cnx_SetProxyService(p.get(), "s2");
   EXPECT_EQ(p->serviceKind, CNX_SERVICE_PROXY);
   EXPECT_EQ(p->loginKind, CNX_LOGIN_PROXY);
   EXPECT_EQ(p->cfgPath, nullptr);
   EXPECT_EQ(Str(p->serviceName), "s2");
   Cnx_SetQobaService(p.get(), "q");
   EXPECT_EQ(p->serviceKind, CNX_SERVICE_QOBA);
   Cnx_SetNoCommand(p.get());
   EXPECT_EQ(p->serviceKind, CNX_SERVICE_NO_COMMAND);
   EXPECT_EQ(p->serviceName, nullptr);
}

TEST(CnxParams, ProxyOnlyForTcpHostsAndClearedWithTheHost)
{
   ParamsPtr p(Cnx_NewParams());
   Cnx_SetLocalServerd(p.get());
   Cnx_SetProxy(p.get(), "proxy", 3128, NULL);
   EXPECT_FALSE(p->proxy);

   Cnx_SetTCPHost(p.get(), "h", 1, "u", "secret");
   Cnx_SetProxy(p.get(), "proxy", 3128, ".corp");
   EXPECT_TRUE(p->proxy);
   EXPECT_EQ(Str(p->proxyHost), "proxy");
   EXPECT_EQ(Str(p->noProxy), ".corp");

   Cnx_ClearParams(p.get());
   EXPECT_EQ(p->hostKind, 0);
   EXPECT_EQ(p->loginKind, CNX_LOGIN_UNSET);
   EXPECT_FALSE(p->proxy);
   EXPECT_EQ(p->proxyHost, nullptr);
   EXPECT_EQ(p->userName, nullptr);
   EXPECT_EQ(p->password, nullptr);
}

TEST(CnxParams, KindsNoSetterMakesAreFatal)
{
   EXPECT_DEATH({
      CnxParams *p = Cnx_NewParams();
      p->loginKind = 4;
      Cnx_ClearParams(p);
   }, "NOT_IMPLEMENTED lib/connect/cnxParams.cpp:[0-9]+");
   EXPECT_DEATH({
      CnxParams *p = Cnx_NewParams();
      p->serviceKind = 8;
      Cnx_FreeParams(p);
   }, "NOT_IMPLEMENTED lib/connect/cnxParams.cpp:[0-9]+");
}

TEST(CnxConnection, ErrorTextsAndNullHandle)
{
   char *text = (char *)"untouched";
   EXPECT_EQ(Cnx_GetError(NULL, &text), CNX_ERR_NOT_CONNECTED);
   EXPECT_EQ(Str(text), "NULL connection handle");
   free(text);

   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_EQ(Cnx_GetFd(c.get(), FALSE), -1);
   EXPECT_EQ(Cnx_GetWorkFd(c.get(), FALSE), -1);
   EXPECT_EQ(Cnx_GetError(c.get(), &text), 0);
   EXPECT_EQ(text, nullptr);

   CnxSetError(c.get(), CNX_ERR_IO, "lost %s", "it");
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_IO);
   EXPECT_EQ(ErrorText(c.get()), "lost it");
   CnxSetError(c.get(), CNX_ERR_INTERNAL, NULL);   // code without text
   EXPECT_EQ(Cnx_GetError(c.get(), &text), CNX_ERR_INTERNAL);
   EXPECT_EQ(text, nullptr);

   /* Texts are cut at 1023 characters. */
   std::string longText(3000, 'x');
   CnxSetError(c.get(), CNX_ERR_IO, "%s", longText.c_str());
   EXPECT_EQ(ErrorText(c.get()).size(), 1023u);
}

TEST(CnxConnection, FreeClosesBothDescriptorsAndDetachKeepsThem)
{
   int a[2], b[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);

   CnxConnection *c = Cnx_NewConnection();
   c->fd = a[0];
   c->workFd = b[0];
   Cnx_FreeConnection(c);
   char byte;
   EXPECT_EQ(read(a[1], &byte, 1), 0);   // peer closed
   EXPECT_EQ(read(b[1], &byte, 1), 0);

   int p[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
   c = Cnx_NewConnection();
   c->fd = p[0];
   EXPECT_EQ(Cnx_GetFd(c, TRUE), p[0]);
   EXPECT_EQ(Cnx_GetFd(c, FALSE), -1);
   Cnx_FreeConnection(c);
   EXPECT_EQ(write(p[0], "k", 1), 1);    // still ours
   EXPECT_EQ(read(p[1], &byte, 1), 1);
   close(p[0]);
   close(p[1]);
   close(a[1]);
   close(b[1]);
}

TEST(CnxConnection, HasInputFollowsTheWorkingDescriptor)
{
   int p[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_HasInput(c.get()));
   c->workFd = p[0];
   EXPECT_FALSE(Cnx_HasInput(c.get()));
   ASSERT_EQ(write(p[1], "x", 1), 1);
   EXPECT_TRUE(Cnx_HasInput(c.get()));
   close(p[1]);
}

TEST(CnxConnect, ServerdWithAnotherServiceKindFailsWithoutError)
{
   ParamsPtr p(Cnx_NewParams());
   Cnx_SetLocalServerd(p.get());
   Cnx_SetConnectVM(p.get(), "/a", "svc", TRUE, FALSE);
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), 0);
}

TEST(CnxConnect, ShortcutsWithoutOutPointerReturn3)
{
   LogMark mark;
   EXPECT_EQ(Cnx_ConnectVmdb("127.0.0.1", 1, "u", "p", NULL, NULL, NULL), 3);
   EXPECT_EQ(Cnx_ConnectRaw("127.0.0.1", 1, NULL), 3);
   EXPECT_EQ(Cnx_ConnectServerd("svc", NULL), 3);
   /* Nothing was tried. */
   EXPECT_FALSE(mark.Has("Error"));
}

TEST(CnxConnect, StartVMOnARemoteHostIsRefused)
{
   ParamsPtr p(Cnx_NewVmdbParams("h", 0, "u", "p", "/vm/a.hvx", NULL));
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_StartVM(p.get(), TRUE, c.get()));
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_ACCESS);
   EXPECT_EQ(ErrorText(c.get()),
             "Starting a VM on remote machine is not supported");
}

TEST(CnxConnect, DirectConnectNeedsAUser)
{
   ParamsPtr p(Cnx_NewParams());
   Cnx_SetTCPHost(p.get(), "127.0.0.1", 1, NULL, NULL);
   Cnx_SetGlobalService(p.get(), "svc");
   ConnectionPtr c(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c.get()));
   EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_NO_LOGIN);
   EXPECT_EQ(ErrorText(c.get()), "Must specify username and password");

   /* The same through a proxy (the login step would find no login). */
   Cnx_SetProxy(p.get(), "127.0.0.1", 1, NULL);
   ConnectionPtr c2(Cnx_NewConnection());
   EXPECT_FALSE(Cnx_Connect(p.get(), c2.get()));
   EXPECT_EQ(Cnx_GetError(c2.get(), NULL), CNX_ERR_NO_LOGIN);
}

TEST(CnxConnect, TcpErrorsHaveCode2)
{
   /* A port nobody listens on: bind one and close it again. */
   int s = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in addr;
   memset(&addr, 0, sizeof addr);
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   ASSERT_EQ(bind(s, (struct sockaddr *)&addr, sizeof addr), 0);
   ASSERT_EQ(getsockname(s, (struct sockaddr *)&addr, &len), 0);
   int port = ntohs(addr.sin_port);
   close(s);

   struct Case {
      const char *host;
      int port;
      const char *text;
   } cases[] = {
      {"127.0.0.1", port, "Cannot connect to host 127.0.0.1: Connection refused"},
      {"127.0.0.1", 70000, "Cannot connect to host 127.0.0.1: Invalid argument"},
   };
   for (const Case &tc : cases) {
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_FALSE(CnxAuthdTCPConnect(c.get(), tc.host, tc.port));
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_TCP) << tc.host;
      EXPECT_EQ(ErrorText(c.get()).rfind(tc.text, 0), 0u)
         << ErrorText(c.get());
      EXPECT_EQ(c->workFd, -1);
   }
}

} // namespace
