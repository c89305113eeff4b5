/* ipcTestUtil.h --
 *    The IPC tests' fixture: a fresh transport per test on the poll(2)
 *    loop, a log in a private directory, and peer processes started on a
 *    socket pair.
 */
#ifndef IPCTESTUTIL_H
#define IPCTESTUTIL_H

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commonState.h"
#include "ipcInt.h"
#include "ipcMessages.h"
#include "ipcTestMessages.h"
#include "log.h"
#include "pollGtk.h"
#include "test/twTempDir.h"

/* A peer process on the other end of a socket pair. */
struct PeerProcess {
   pid_t pid = -1;
   int fd = -1;        /* this side of the pair */
   int errFd = -1;     /* the peer's stderr */
   std::string err;    /* what it wrote, once it ended */
};

/* Starts the peer program with args; its stderr is collected. */
static inline PeerProcess
SpawnPeer(const std::vector<std::string> &args)
{
   PeerProcess p;
   int sv[2];
   int ep[2];

   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 ||
       pipe2(ep, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "socketpair/pipe failed";
      return p;
   }
   p.pid = fork();
   if (p.pid == 0) {
      std::vector<std::string> all = {IPC_PEER_PATH, std::to_string(sv[1])};
      std::vector<char *> argv;

      all.insert(all.end(), args.begin(), args.end());
      for (auto &a : all) {
         argv.push_back((char *)a.c_str());
      }
      argv.push_back(NULL);
      dup2(ep[1], 2);
      fcntl(sv[1], F_SETFD, 0);
      execv(IPC_PEER_PATH, argv.data());
      _exit(127);
   }
   close(sv[1]);
   close(ep[1]);
   p.fd = sv[0];
   p.errFd = ep[0];
   return p;
}

/* Waits for the peer to end (killing it first when asked) and collects
 * its stderr. Returns its exit status, or -1 when it did not exit. */
static inline int
WaitPeer(PeerProcess &p, bool kill = false)
{
   int status = 0;
   char buf[4096];
   ssize_t n;

   if (p.pid <= 0) {
      return -1;
   }
   if (kill) {
      ::kill(p.pid, SIGKILL);
   }
   while ((n = read(p.errFd, buf, sizeof buf)) > 0) {
      p.err.append(buf, (size_t)n);
   }
   close(p.errFd);
   p.errFd = -1;
   waitpid(p.pid, &status, 0);
   p.pid = -1;
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Disconnect callbacks seen by the recording callback. */
struct DisconnectRecord {
   int calls = 0;
   Bool unexpected = FALSE;
};

static inline void
RecordDisconnect(IPCThread *, void *data, Bool unexpected)
{
   DisconnectRecord *r = (DisconnectRecord *)data;
   r->calls++;
   r->unexpected = unexpected;
}

class IPCFixture : public ::testing::Test {
protected:
   static std::string dir;
   static std::string logPath;

   size_t logStart = 0;
   IPCThread *own = NULL;
   IPCThread *slots[IPC_MAX_THREADS] = {};
   int slotCount = 0;

   static void SetUpTestSuite()
   {
      std::string tmplText = twtest::TempRoot() + "/tw-ipc-XXXXXX";
      char *tmpl = &tmplText[0];
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
      logPath = dir + "/ipc.log";
      signal(SIGPIPE, SIG_IGN);
      if (CommonState_Get() == NULL) {
         CommonState_Create();
      }
      Poll_InitDefault();
      Log_InitEx(logPath.c_str(), NULL, "ipc", "Halvex IPC test", "1.0", TRUE, FALSE, 0,
                 1000000000, 1000000000, TRUE, 0);
   }

   static void TearDownTestSuite()
   {
      std::string rm = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(rm.c_str()), 0);
   }

   /* The own thread: name, type mask and role of a VM process. */
   virtual void DeclareOwn()
   {
      IPCThreadParams params;
      IPC_SetThreadParams(&params, "VMX", 1, 0x10000, FALSE);
      own = IPC_DeclareOwnThread(&params);
   }

   void SetUp() override
   {
      logStart = LogText(true).size();
      IPC_Init(NULL);
      VMXfer_Init();
      DeclareOwn();
      IPCTest_DeclareMessages(FALSE);
   }

   void TearDown() override
   {
      for (int i = 0; i < slotCount; i++) {
         if (IPCGetState()->watchedCount > 0) {
            IPC_PopWatch();
         }
      }
      VMXfer_Exit();
      IPC_Cleanup();
   }

   /* The log written since the test began (all of it with whole). */
   std::string LogText(bool whole = false)
   {
      std::ifstream in(logPath);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string text = ss.str();
      return whole ? text : text.substr(std::min(logStart, text.size()));
   }

   /* Declares the peer on its descriptor with the recording callback (the
    * default one when record is NULL) and starts reading. The returned
    * slot is watched until the test ends: it reads NULL once the thread
    * was disposed. */
   IPCThread *&Connect(int fd, DisconnectRecord *record, const char *name = "UI",
                       uint32 type = 6, uint32 role = 0x20000, bool negotiate = false)
   {
      IPCThreadParams params;
      IPCConnection *c = IPC_CreateConnection(IPC_CONNECTION_SOCKET, fd, !negotiate);
      IPCThread *&slot = slots[slotCount++];

      IPC_SetThreadParams(&params, name, type, role, negotiate);
      slot = IPC_DeclareThread(&params, c);
      if (slot == NULL) {
         ADD_FAILURE() << "declaration failed";
         return slot;
      }
      IPC_PushWatch(&slot);
      if (record != NULL) {
         IPC_SetDisconnectCallback(slot, RecordDisconnect, record);
      }
      EXPECT_EQ(IPC_StartReading(slot), 0);
      return slot;
   }

   /* Turns the poll loop until done() holds (bounded, so a broken
    * peer fails the test instead of hanging it). */
   bool RunUntil(const std::function<bool()> &done)
   {
      for (int i = 0; i < 3000 && !done(); i++) {
         Poll_LoopTimeout(FALSE, NULL, POLL_CS_IPC, 20000);
      }
      return done();
   }

   static bool Gone(IPCThread *t) { return t == NULL || t->vanished; }
};

std::string IPCFixture::dir;
std::string IPCFixture::logPath;

#endif
