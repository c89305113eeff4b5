/* vmxTestUtil.h --
 *    Tests that run halvex-vmx as a child process in a temporary
 *    directory and drive it from a database of their own, as the host
 *    would: connect to its socket, link as subscriber, mount its
 *    subtrees, write requests and watch their answers.
 */
#ifndef VMX_TEST_UTIL_H
#define VMX_TEST_UTIL_H

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <glib.h>

#include "vmSchema.h"
#include "vmdbCnx.h"
#include "vmdbDeclSchema.h"
#include "vmdbLoopUtil.h"
#include "vmdbMount.h"
#include "vmdbPipeStreams.h"
#include "vmdbTestUtil.h"

/* Declares the VM tree at the root, as the host does. */
static inline void
VmxTestDeclareVmTree(VmdbDb *db)
{
   VmdbDeclSchemaState st;
   VmdbDeclSchema_Begin(&st, db, "/", VMDB_PROT_READ);
   VmSchema_Declare(&st);
   ASSERT_EQ(0, VmdbDeclSchema_Finish(&st, __FILE__, __LINE__));
}

/* The first element of array (absolute, ending in "/"), or "". */
static inline std::string
VmxTestFirstElement(VmdbCtx *ctx, const std::string &array)
{
   char e[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   if (Vmdb_GetNextSibling(ctx, array.c_str(), e) != 0 ||
       Vmdb_GetAbsPath(ctx, e, abs) != 0) {
      return "";
   }
   std::string p = abs;
   if (p.back() != '/') {
      p += '/';
   }
   return p;
}

/* A value, "?" when it cannot be read. */
static inline std::string
VmxTestGet(VmdbCtx *ctx, const std::string &path)
{
   char buf[512];
   return Vmdb_Get(ctx, path.c_str(), buf, sizeof buf) < 0 ? std::string("?")
                                                           : std::string(buf);
}

class VmxTest : public ::testing::Test {
protected:
   static constexpr const char *kVmId = "00c0ffee12345678";

   static void SetUpTestSuite() {
      signal(SIGPIPE, SIG_IGN);
      /* A silent peer fails a wait after 10 s, not 180. */
      VmdbCnxSetTimeoutScale(18);
   }
   void SetUp() override {
      ASSERT_EQ(0, Vmdb_AllocDb(&db_));
      VmxTestDeclareVmTree(db_);
      ASSERT_EQ(0, Vmdb_AllocCtx(db_, &ctx_));
      ASSERT_EQ(0, Vmdb_PollRegister(ctx_, VmdbPollGtk_Get()));
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_WAIT_FN,
                       (uintptr_t)VmdbTestLoopWait);
      tick_ = g_timeout_add(5, [](gpointer) -> gboolean { return TRUE; },
                            NULL);
      vmPath_ = std::string("/vm/#") + kVmId + "/";
      socket_ = dir_ / (std::string("vmx") + kVmId);
      cfg_ = dir_ / "vm.cfg";
      FILE *f = fopen(cfg_.c_str(), "w");
      ASSERT_NE(nullptr, f);
      fputs("displayName = \"test\"\n", f);
      fclose(f);
   }
   void TearDown() override {
      Vmdb_DisconnectAll(db_);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      if (pid_ > 0) {
         kill(pid_, SIGKILL);
         waitpid(pid_, NULL, 0);
      }
      g_source_remove(tick_);
      Vmdb_FreeCtx(ctx_);
      EXPECT_EQ(0u, Vmdb_ReleaseDb(db_));
      if (err_ >= 0) {
         close(err_);
      }
   }

   /* The usual arguments. */
   std::vector<std::string> Args() const {
      return {"-@", "pipe=" + socket_ + ";vm=" + kVmId, cfg_};
   }

   /* Starts the program with args and extra environment; its standard
    * error is kept for StdErr. */
   void Start(std::vector<std::string> args = {},
              std::map<std::string, std::string> env = {}) {
      if (args.empty()) {
         args = Args();
      }
      if (err_ >= 0) {
         close(err_);
      }
      int e[2];
      ASSERT_EQ(0, pipe(e));
      pid_ = fork();
      ASSERT_GE(pid_, 0);
      if (pid_ == 0) {
         dup2(e[1], 2);
         for (int i = 3; i < 1024; i++) {
            close(i);
         }
         for (const auto &kv : env) {
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
         }
         std::string prog = HALVEX_VMX_PROGRAM;
         std::vector<char *> argv{const_cast<char *>(prog.c_str())};
         for (std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
         }
         argv.push_back(NULL);
         execv(prog.c_str(), argv.data());
         _exit(127);
      }
      close(e[1]);
      err_ = e[0];
   }

   /* Connects to the socket as the host does: until the child accepts
    * or exits. The descriptor, or -1 when the child has exited. */
   int ConnectSocket() {
      for (int i = 0; i < 60000; i++) {
         int status;
         if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            pid_ = -1;
            return -1;
         }
         int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         struct sockaddr_un sa = {};
         sa.sun_family = AF_UNIX;
         snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket_.c_str());
         if (connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0) {
            return fd;
         }
         close(fd);
         usleep(1000);
      }
      ADD_FAILURE() << "the stand-in never listened";
      return -1;
   }

   /* Links this database to the child's as subscriber; the result of
    * the connection. */
   int Link() {
      int fd = ConnectSocket();
      if (fd < 0) {
         return VMDB_E_PIPEBROKEN;
      }
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd),
                                               VMDB_PIPE_STREAM_FD);
      pipe->AddRef(pipe);
      int r = Vmdb_ConnectAsUser(db_, VMDB_CNX_SUBSCRIBER, pipe,
                                 VmdbPollGtk_Get(), NULL, cnx_);
      pipe->Release(pipe);
      return r;
   }

   int Mount(const std::string &name) {
      std::string p = vmPath_ + name + "/";
      return VmdbMnt_Mount(ctx_, cnx_, p.c_str(), p.c_str(), 10000);
   }

   /* Starts, links and mounts what the host mounts. */
   void Run(std::map<std::string, std::string> env = {},
            std::vector<std::string> args = {}) {
      Start(args, env);
      ASSERT_EQ(0, Link());
      for (const char *n : {"vmx", "mks", "msg", "led", "guest", "status"}) {
         ASSERT_EQ(0, Mount(n)) << n;
      }
   }

   /* Waits for the child's end; its exit status, or -1 when killed. */
   int WaitExit() {
      if (!exited_) {
         bool ended = VmdbTestLoopUntil([&] {
            int status;
            if (waitpid(pid_, &status, WNOHANG) != pid_) {
               usleep(1000);
               return false;
            }
            status_ = status;
            return true;
         });
         EXPECT_TRUE(ended) << "the stand-in did not end";
         if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
         }
         exited_ = true;
         pid_ = -1;
      }
      return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
   }

   std::string StdErr() {
      std::string out;
      char buf[512];
      ssize_t n;
      while ((n = read(err_, buf, sizeof buf)) > 0) {
         out.append(buf, (size_t)n);
      }
      return out;
   }

   std::string LogText() const { return VmdbReadFile(dir_ / "halvex.log"); }
   bool SocketExists() const {
      struct stat st;
      return lstat(socket_.c_str(), &st) == 0;
   }

   /* Values relative to the VM path. */
   std::string Get(const std::string &rel) {
      char buf[512];
      int r = Vmdb_Get(ctx_, (vmPath_ + rel).c_str(), buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : std::string(buf);
   }
   int Set(const std::string &rel, const std::string &value) {
      return Vmdb_Set(ctx_, (vmPath_ + rel).c_str(), value.c_str());
   }
   bool Until(const std::string &rel, const std::string &value) {
      return VmdbTestLoopUntil([&] { return Get(rel) == value; });
   }

   /* A state request under state ("vmx/execState"): a new req/#
    * element with val and params and state/new naming it, in one
    * commit, which must succeed unless mustCommit is false. The
    * request's path relative to the VM path. */
   std::string Request(const std::string &state, const std::string &val,
                       std::map<std::string, std::string> params = {},
                       bool mustCommit = true) {
      char rel[VMDB_PATH_BUF_SIZE];
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, vmPath_.c_str()));
      EXPECT_EQ(0, Vmdb_BeginTransaction(ctx_));
      EXPECT_LE(0, Vmdb_NewArrayIndex(ctx_, (state + "/req/#").c_str(), rel));
      std::string req = rel;
      if (req.back() != '/') {
         req += '/';
      }
      EXPECT_EQ(0, Vmdb_Set(ctx_, (req + "val").c_str(), val.c_str()));
      for (const auto &kv : params) {
         EXPECT_EQ(0, Vmdb_Set(ctx_, (req + kv.first).c_str(),
                               kv.second.c_str()));
      }
      EXPECT_EQ(0, Vmdb_Set(ctx_, (state + "/new").c_str(),
                            (vmPath_ + req).c_str()));
      int r = Vmdb_EndTransaction(ctx_, TRUE);
      if (mustCommit) {
         EXPECT_EQ(0, r);
      }
      EXPECT_EQ(0, Vmdb_SetCurrentPath(ctx_, "/"));
      return req;
   }

   VmdbTempDir dir_;
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   guint tick_ = 0;
   pid_t pid_ = -1;
   int err_ = -1;
   bool exited_ = false;
   int status_ = 0;
   char cnx_[VMDB_PATH_BUF_SIZE] = "";
   std::string vmPath_, socket_, cfg_;
};

#endif
