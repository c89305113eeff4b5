/* vmdbCnxPeerUtil.h --
 *    Pieces of the tests that run a peer database in another process
 *    (test/vmdbPeer.cpp) over a socket pair: the peer with its command
 *    lines, a GLib loop runner, and a fixture whose database connects
 *    to the peer as a subscriber.
 */
#ifndef VMDB_CNX_PEER_UTIL_H
#define VMDB_CNX_PEER_UTIL_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <glib.h>

#include "vmdb.h"
#include "vmdbCnx.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"
#include "vmdbPipeStreams.h"
#include "vmdbFdPipe.h"
#include "vmdbLoopUtil.h"
#include "vmdbTestUtil.h"

/* The peer process; fd (may be -1) becomes its descriptor 3. */
class VmdbTestPeer {
public:
   void Start(std::vector<std::string> args, int fd) {
      int in[2], out[2];
      ASSERT_EQ(0, pipe(in));
      ASSERT_EQ(0, pipe(out));
      if (fd >= 0) {
         args.insert(args.begin(), {"--fd", "3"});
      }
      std::string path = VMDB_PEER_PROGRAM;
      pid_ = fork();
      ASSERT_GE(pid_, 0);
      if (pid_ == 0) {
         dup2(in[0], 0);
         dup2(out[1], 1);
         if (fd >= 0) {
            dup2(fd, 3);
         }
         for (int i = 4; i < 1024; i++) {
            close(i);
         }
         std::vector<char *> argv;
         argv.push_back(const_cast<char *>(path.c_str()));
         for (std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
         }
         argv.push_back(NULL);
         execv(path.c_str(), argv.data());
         _exit(127);
      }
      close(in[0]);
      close(out[1]);
      in_ = in[1];
      out_ = out[0];
      fcntl(out_, F_SETFL, O_NONBLOCK);
   }
   ~VmdbTestPeer() {
      if (pid_ > 0) {
         close(in_);
         close(out_);
         kill(pid_, SIGKILL);
         waitpid(pid_, NULL, 0);
      }
   }
   /* The next line, turning our loop meanwhile. */
   std::string Line() {
      std::string l;
      EXPECT_TRUE(VmdbTestLoopUntil([&] {
         /* The peer's output is no loop source: look now and then. */
         if (TryLine(&l)) {
            return true;
         }
         struct pollfd p = {out_, POLLIN, 0};
         poll(&p, 1, 5);
         return TryLine(&l);
      }));
      return l;
   }
   std::string Ask(const std::string &cmd) {
      Send(cmd);
      return Line();
   }
   /* Asks without turning our loop, so that nothing the peer sends us
    * meanwhile is read. */
   std::string AskQuietly(const std::string &cmd) {
      Send(cmd);
      std::string l;
      for (int i = 0; i < 2000 && !TryLine(&l); i++) {
         struct pollfd p = {out_, POLLIN, 0};
         poll(&p, 1, 10);
      }
      return l;
   }
   void Stop() { kill(pid_, SIGSTOP); }
   void Continue() { kill(pid_, SIGCONT); }
   /* Ends the peer at once. */
   void Kill() {
      kill(pid_, SIGKILL);
      waitpid(pid_, NULL, 0);
      close(in_);
      close(out_);
      pid_ = -1;
   }
   /* The peer's standard input, for writes the test times itself. */
   int WriteFd() const { return in_; }
   /* A complete line when one is there, without waiting. */
   bool TryLine(std::string *line) {
      char buf[512];
      ssize_t n;
      while ((n = read(out_, buf, sizeof buf)) > 0) {
         buf_.append(buf, (size_t)n);
      }
      size_t nl = buf_.find('\n');
      if (nl == std::string::npos) {
         return false;
      }
      *line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return true;
   }

private:
   void Send(const std::string &cmd) {
      std::string c = cmd + "\n";
      EXPECT_EQ((ssize_t)c.size(), write(in_, c.data(), c.size()));
   }

   pid_t pid_ = -1;
   int in_ = -1;
   int out_ = -1;
   std::string buf_;
};

/* This process's database, a context with the loop WAIT_FN, and a
 * socket pair whose other end goes to the peer. */
class VmdbCnxPeerTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      signal(SIGPIPE, SIG_IGN);
      /* A silent peer times out after a second. */
      VmdbCnxSetTimeoutScale(180);
   }
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      ASSERT_EQ(0, Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()));
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_WAIT_FN,
                       (uintptr_t)VmdbTestLoopWait);
      VmdbSchemaInfo node = {};
      node.flags = 7;
      ASSERT_EQ(0, VmdbDb_AddSchema(db_, "/vm/", &node));
      ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
      /* Keeps the loop from sleeping long between looks at the peer. */
      tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; },
                            NULL);
   }
   void TearDown() override {
      Vmdb_DisconnectAll(db_);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      g_source_remove(tick_);
      Vmdb_FreeCtx(ctx_);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
      for (int fd : sv_) {
         if (fd >= 0) {
            close(fd);
         }
      }
   }
   /* Starts the peer (a publisher unless args say otherwise) and
    * connects to it as type; with "--zlib" in args both ends deflate. */
   void Open(VmdbTestPeer &peer, int type = VMDB_CNX_SUBSCRIBER,
             std::vector<std::string> args = {}) {
      bool zlib = false;
      for (const std::string &a : args) {
         zlib = zlib || a == "--zlib";
      }
      peer.Start(args, sv_[1]);
      close(sv_[1]);
      sv_[1] = -1;
      VmdbPipe *pipe = zlib ? vmdbtest::FdPipe_Alloc(sv_[0], true)
                            : VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(sv_[0]),
                                                      VMDB_PIPE_STREAM_FD);
      sv_[0] = -1;
      pipe->AddRef(pipe);
      int r = Vmdb_Connect(db_, type, pipe, VmdbPollGtk_Get(), path_);
      pipe->Release(pipe);
      ASSERT_EQ(0, r);
      std::string line = peer.Line();
      ASSERT_EQ(0u, line.rfind("connected ", 0)) << line;
      peerCnx_ = line.substr(10);
   }
   std::string Get(const std::string &path) {
      char buf[256];
      int r = Vmdb_Get(ctx_, path.c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }
   std::string Cnx(const std::string &rel = "") {
      return std::string(path_) + rel;
   }
   /* The connection record, with a reference (released by the caller). */
   VmdbCnx *Record() { return VmdbCnx_Find(db_, path_); }

   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   int sv_[2] = {-1, -1};
   char path_[VMDB_PATH_BUF_SIZE] = "";
   std::string peerCnx_;   /* the peer's element for this connection */
   guint tick_ = 0;
};

#endif
