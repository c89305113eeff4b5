/* cnxUnix_test.cpp --
 *    Rendezvous links and lock paths, connecting to rendezvous sockets,
 *    passing a descriptor to the server daemon (the stand-in, in its own
 *    process) with its connection data, socket pairs, and the
 *    configuration lock.
 */
#include <ctype.h>
#include <sys/un.h>

#include "authdConfigLock.h"
#include "cnxTestUtil.h"
#include "connectUnix.h"
#include "fileLock.h"
#include "hostinfo.h"

namespace {

struct ConnectionDeleter {
   void operator()(CnxConnection *c) const { Cnx_FreeConnection(c); }
};
typedef std::unique_ptr<CnxConnection, ConnectionDeleter> ConnectionPtr;

std::string
RunDir()
{
   return CnxTestWorld::Get().RunDir();
}

std::string
Str(char *s)
{
   std::string out = s != NULL ? s : "(null)";
   free(s);
   return out;
}

/* A listening UNIX socket at path; -1 when it cannot be made. */
int
ListenAt(const std::string &path)
{
   struct sockaddr_un addr;
   if (path.size() >= sizeof addr.sun_path) {
      return -1;
   }
   int s = socket(AF_UNIX, SOCK_STREAM, 0);
   memset(&addr, 0, sizeof addr);
   addr.sun_family = AF_UNIX;
   memcpy(addr.sun_path, path.c_str(), path.size() + 1);
   if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 ||
       listen(s, 4) != 0) {
      close(s);
      return -1;
   }
   return s;
}

/* The rendezvous link of name, pointing at a fresh directory. */
class Rendezvous {
public:
   Rendezvous(const std::string &name, const std::string &target)
      : target_(target) {
      mkdir(target_.c_str(), 0755);
      char *link = CnxUnixHashCfg(name.c_str());
      link_ = link;
      free(link);
      unlink(link_.c_str());
      if (symlink(target_.c_str(), link_.c_str()) != 0) {
         abort();
      }
   }
   ~Rendezvous() { unlink(link_.c_str()); }
   std::string Socket(const std::string &name) const {
      return target_ + "/" + name;
   }
private:
   std::string target_;
   std::string link_;
};

TEST(CnxUnixPaths, RendezvousLinksAndLockPaths)
{
   TempDir tmp;
   WriteFile(tmp / "real.hvx", "");
   ASSERT_EQ(symlink((tmp / "real.hvx").c_str(), (tmp / "via.hvx").c_str()), 0);
   char *real = realpath((tmp / "real.hvx").c_str(), NULL);
   std::string escapedReal;
   for (const char *p = real; *p != '\0'; p++) {
      char hex[4];
      if (isalnum((unsigned char)*p)) {
         escapedReal += *p;
      } else {
         snprintf(hex, sizeof hex, "%%%02x", (unsigned char)*p);
         escapedReal += hex;
      }
   }
   free(real);

   EXPECT_EQ(Str(CnxUnixHashCfg("/vm/a.hvx")), RunDir() + "/%2fvm%2fa%2ehvx");
   EXPECT_EQ(Str(CnxUnixHashCfg("halvex-serverd")), RunDir() + "/halvex%2dserverd");
   EXPECT_EQ(Str(CnxUnixHashCfg((tmp / "via.hvx").c_str())),
             RunDir() + "/" + escapedReal);
   /* Lock paths escape the path as given. */
   EXPECT_EQ(Str(VMAuthdConfigLockPath("/vm/a.hvx")),
             CnxTestWorld::Get().LockDir() + "/authd_%2fvm%2fa%2ehvx");

   CnxSetSystemDirs(NULL, NULL);
   EXPECT_EQ(Str(CnxUnixHashCfg("/vm/a.hvx")), "/var/run/halvex/%2fvm%2fa%2ehvx");
   EXPECT_EQ(Str(VMAuthdConfigLockPath("/vm/a b")),
             "/var/log/halvex/authd_%2fvm%2fa%20b");
   CnxSetSystemDirs(RunDir().c_str(), CnxTestWorld::Get().LockDir().c_str());

   std::string huge = "/" + std::string(1400, '.');
   EXPECT_DEATH(free(CnxUnixHashCfg(huge.c_str())),
                "Buffer too small in VMAuthdHashCfg\\(\\)");
   EXPECT_DEATH(free(VMAuthdConfigLockPath(huge.c_str())),
                "Buffer too small in VMAuthdConfigLockPath\\(\\)");
}

TEST(CnxUnixConnect, FailuresAndTheSocketPathLimit)
{
   TempDir tmp;
   LogMark mark;
   EXPECT_EQ(CnxUnix_Connect(NULL, "s"), -ENOENT);
   EXPECT_EQ(CnxUnix_Connect("/vm/no-link.hvx", "s"), -1);
   EXPECT_TRUE(mark.Has("readlink " + RunDir() + "/%2fvm%2fno%2dlink%2ehvx: "
                        "No such file or directory\n"));

   Rendezvous r("/vm/a.hvx", tmp / "d");
   EXPECT_EQ(CnxUnix_Connect("/vm/a.hvx", "absent"), -1);
   EXPECT_TRUE(mark.Has("connect to " + r.Socket("absent") + ": File not found\n"));
   EXPECT_EQ(CnxUnix_Connect("/vm/a.hvx", "../d/x"), -ENOENT);
   EXPECT_TRUE(mark.Has("Socket name ../d/x leaves the rendezvous directory\n"));

   /* A regular file where the socket should be. */
   WriteFile(r.Socket("file"), "");
   EXPECT_EQ(CnxUnix_Connect("/vm/a.hvx", "file"), -1);
   EXPECT_TRUE(mark.Has("connect to " + r.Socket("file") + ": Connection refused\n"));

   /* A target whose socket path is exactly 107 characters, then 108. */
   std::string dir = tmp / "d";
   std::string target = dir + "/" + std::string(100 - dir.size() - 1, 'x');
   Rendezvous longR("/vm/long.hvx", target);
   std::string name107(107 - target.size() - 1, 's');
   ASSERT_EQ(longR.Socket(name107).size(), 107u);
   int listener = ListenAt(longR.Socket(name107));
   ASSERT_GE(listener, 0);
   int fd = CnxUnix_Connect("/vm/long.hvx", name107.c_str());
   EXPECT_GE(fd, 0);
   EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
   close(fd);
   close(listener);
   std::string name108 = name107 + "s";
   EXPECT_EQ(CnxUnix_Connect("/vm/long.hvx", name108.c_str()), -ENOENT);
   EXPECT_TRUE(mark.Has("Pathname too long " + target + "/" + name108 + "\n"));
}

TEST(CnxUnixConnect, WithPidReadsTheServersPidOrTimesOut)
{
   TempDir tmp;
   Rendezvous r("/vm/a.hvx", tmp / "d");
   LogMark mark;

   ChildProgram silent({SERVERD_STANDIN, r.Socket("quiet"), tmp / "rec",
                        "--no-pid"});
   ASSERT_EQ(silent.ReadLine(), "ready");
   EXPECT_EQ(CnxUnix_ConnectWithPid("/vm/a.hvx", "quiet", 1), -ENOENT);
   EXPECT_TRUE(mark.Has("Failed to connect to path /vm/a.hvx:quiet.\n"));

   ChildProgram server({SERVERD_STANDIN, r.Socket("talk"), tmp / "rec"});
   ASSERT_EQ(server.ReadLine(), "ready");
   int fd = CnxUnix_ConnectWithPid("/vm/a.hvx", "talk", 5);
   EXPECT_GE(fd, 0);
   EXPECT_TRUE(mark.Has("Connected to /vm/a.hvx:talk, remote end sent pid: "));
   close(fd);
}

TEST(CnxUnixPass, DataBlockBytes)
{
   char block[1024];
   size_t n = CnxUnixBuildDataBlock(block, sizeof block, "user", NULL, FALSE,
                                    FALSE, NULL);
   EXPECT_EQ(std::string(block, n), std::string("user\0local\0\0\0\0", 14));
   n = CnxUnixBuildDataBlock(block, sizeof block, "u", "peer.example", TRUE,
                             TRUE, "more");
   EXPECT_EQ(std::string(block, n),
             std::string("u\0peer.example\0SSL\0PROXY\0more\0", 30));
   /* 1023 bytes fit; a block that reaches 1024 is fatal. */
   std::string extra(1023 - 14, 'e');
   n = CnxUnixBuildDataBlock(block, sizeof block, "user", NULL, FALSE, FALSE,
                             extra.c_str());
   EXPECT_EQ(n, 1023u);
   extra += "e";
   EXPECT_DEATH(CnxUnixBuildDataBlock(block, sizeof block, "user", NULL, FALSE,
                                      FALSE, extra.c_str()),
                "NOT_IMPLEMENTED lib/connect/cnxUnix.cpp");
}

TEST(CnxUnixPass, ToAClosedPeerFails)
{
   LogMark mark;
   int p[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
   close(p[1]);
   EXPECT_EQ(CnxUnix_PassFd(p[0], 0, NULL, FALSE, FALSE, NULL), -1);
   EXPECT_TRUE(mark.Has("sendmsg() on virtual machine socket: "));
   close(p[0]);
}

TEST(CnxServerd, TheSocketIsHandedOverWithItsConnectionData)
{
   TempDir tmp;
   Rendezvous r("halvex-serverd", tmp / "serverd");
   ChildProgram server({SERVERD_STANDIN, r.Socket("vmdb-fd"), tmp / "block"});
   ASSERT_EQ(server.ReadLine(), "ready");

   SSLSock sock = NULL;
   ASSERT_EQ(Cnx_ConnectServerd("vmdb", &sock), 0);
   EXPECT_EQ(ReadExactly(SSLSock_GetFd(sock), 13), "serverd-hello");
   SSLSock_Shutdown(sock);
   EXPECT_EQ(server.Wait(), 0);

   char *user = Hostinfo_GetUserName();
   ASSERT_NE(user, nullptr);
   EXPECT_EQ(ReadFile(tmp / "block"),
             std::string(user) + std::string("\0local\0\0\0\0", 10));
   free(user);

   /* Through Cnx_Connect: the descriptor and the display protocol. */
   ChildProgram again({SERVERD_STANDIN, r.Socket("other-fd"), tmp / "block2"});
   ASSERT_EQ(again.ReadLine(), "ready");
   CnxParams *p = Cnx_NewServerdParams("other");
   ConnectionPtr c(Cnx_NewConnection());
   ASSERT_TRUE(Cnx_Connect(p, c.get())) << ErrorText(c.get());
   EXPECT_EQ(Cnx_GetMKSDisplayProtocol(c.get()), CNX_MKS_DISPLAY_VNC);
   EXPECT_EQ(ReadExactly(Cnx_GetFd(c.get(), FALSE), 13), "serverd-hello");
   Cnx_FreeParams(p);
}

TEST(CnxServerd, RefusedPeersAndNames)
{
   TempDir tmp;
   Rendezvous r("halvex-serverd", tmp / "serverd");
   chmod((tmp / "serverd").c_str(), 0777);

   struct Case {
      const char *service;
      std::vector<std::string> standin;   // extra arguments, or none run
   } cases[] = {
      {"missing", {}},
      {"../x", {}},
      {"", {}},
      {"stranger", {"--uid", "65534"}},
   };
   for (const Case &tc : cases) {
      SCOPED_TRACE(tc.service);
      std::unique_ptr<ChildProgram> server;
      if (!tc.standin.empty()) {
         if (getuid() != 0) {
            continue;                      // only root can be a stranger
         }
         std::vector<std::string> argv = {SERVERD_STANDIN,
                                          r.Socket(std::string(tc.service) + "-fd"),
                                          tmp / "rec"};
         argv.insert(argv.end(), tc.standin.begin(), tc.standin.end());
         server.reset(new ChildProgram(argv));
         ASSERT_EQ(server->ReadLine(), "ready");
      }
      LogMark mark;
      CnxParams *p = Cnx_NewServerdParams(tc.service);
      ConnectionPtr c(Cnx_NewConnection());
      EXPECT_FALSE(Cnx_Connect(p, c.get()));
      EXPECT_EQ(Cnx_GetError(c.get(), NULL), CNX_ERR_TCP);
      EXPECT_EQ(ErrorText(c.get()), "Failed to connect to serverd's socket.");
      EXPECT_EQ(c->fd, -1);
      EXPECT_TRUE(mark.Has("Problems connecting to serverd.\n"));
      Cnx_FreeParams(p);
   }
}

TEST(CnxUnixPair, BothEndsAreNonBlocking)
{
   int a, b;
   ASSERT_TRUE(CnxUnix_SocketPair(&a, &b));
   char byte;
   EXPECT_EQ(read(a, &byte, 1), -1);
   EXPECT_EQ(errno, EAGAIN);
   EXPECT_NE(fcntl(b, F_GETFL) & O_NONBLOCK, 0);
   ASSERT_EQ(write(b, "z", 1), 1);
   EXPECT_EQ(read(a, &byte, 1), 1);
   close(a);
   close(b);
}

std::vector<uint32> sleeps;

void
RecordSleep(uint32 ms)
{
   sleeps.push_back(ms);
}

TEST(CnxConfigLock, RetriesThenGivesUpAndReleases)
{
   const char *cfg = "/vm/locked.hvx";
   char *lockPath = VMAuthdConfigLockPath(cfg);
   std::string lock = lockPath;
   free(lockPath);

   /* Another process holds the lock until told to let go. */
   int cmd[2], ans[2];
   ASSERT_EQ(pipe(cmd), 0);
   ASSERT_EQ(pipe(ans), 0);
   pid_t pid = fork();
   if (pid == 0) {
      char c = FileLock_Lock(lock.c_str(), FALSE) == 1 ? 'L' : 'E';
      (void)!write(ans[1], &c, 1);
      (void)!read(cmd[0], &c, 1);
      FileLock_Unlock(lock.c_str(), FALSE);
      (void)!write(ans[1], &c, 1);
      _exit(0);
   }
   char c;
   ASSERT_EQ(read(ans[0], &c, 1), 1);
   ASSERT_EQ(c, 'L');

   LogMark mark;
   sleeps.clear();
   CnxSetLockSleep(RecordSleep);
   EXPECT_FALSE(VMAuthdAcquireConfigLock(cfg, 2));
   std::vector<uint32> expected(10, 100);
   expected.push_back(1000);
   EXPECT_EQ(sleeps, expected);
   EXPECT_EQ(CountOf(mark.Text(), "Retrying to get lock for /vm/locked.hvx.\n"),
             11u);
   EXPECT_TRUE(mark.Has("Unable to acquire lock for " + lock + ": "));

   ASSERT_EQ(write(cmd[1], "u", 1), 1);
   ASSERT_EQ(read(ans[0], &c, 1), 1);
   waitpid(pid, NULL, 0);

   EXPECT_TRUE(VMAuthdAcquireConfigLock(cfg, 2));
   EXPECT_TRUE(mark.Has("Acquired lock for " + lock + "\n"));
   EXPECT_TRUE(VMAuthdReleaseConfigLock(cfg));
   EXPECT_TRUE(mark.Has("released lock for " + lock + "\n"));
   EXPECT_FALSE(VMAuthdReleaseConfigLock(cfg));
   EXPECT_TRUE(mark.Has("Unable to release lock for " + lock + " : "));
   CnxSetLockSleep(NULL);
   for (int fd : {cmd[0], cmd[1], ans[0], ans[1]}) {
      close(fd);
   }
}

} // namespace
