/* Database connections between two processes over a UNIX socket: tuples
 * per second from a publisher to its subscriber (the program's plain
 * pipe, and a pipe with zlib-compressed buffers), and the round trip of
 * a synchronous commit under a mount. The publisher is this program run
 * again with VMDB_BENCH_PEER set. */
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <glib.h>

#include "vmdb.h"
#include "vmdbCnx.h"
#include "vmdbMount.h"
#include "vmdbPath.h"
#include "vmdbPipe.h"
#include "vmdbPipeStreams.h"
#include "vmdbPoll.h"

namespace {

const int kTuples = 1000;

/*
 * A pipe straight on a non-blocking descriptor whose two buffers may
 * compress (the program's own pipe never does).
 */
struct DirectPipe {
   VmdbPipe ops;
   int refs;
   int fd;
   uint32 state;
   VmdbPipeBuf *in;
   VmdbPipeBuf *out;
};

DirectPipe *
Self(VmdbPipe *p)
{
   return reinterpret_cast<DirectPipe *>(p);
}

int
Pump(DirectPipe *dp, bool *moved)
{
   while (VmdbPipeBuf_GetReadLen(dp->out) > 0) {
      ssize_t n = write(dp->fd, VmdbPipeBuf_GetReadPtr(dp->out),
                        VmdbPipeBuf_GetReadLen(dp->out));
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
         break;
      }
      if (n <= 0) {
         dp->state |= VMDB_PIPE_BROKEN;
         return VMDB_E_PIPE_WRITEFAILED;
      }
      VmdbPipeBuf_Consume(dp->out, (uint32)n);
      *moved = true;
   }
   if (VmdbPipeBuf_GetReadLen(dp->out) == 0 &&
       !(dp->state & VMDB_PIPE_WRITABLE)) {
      VmdbPipeBuf_Reset(dp->out, 0, 0);
      dp->state |= VMDB_PIPE_WRITABLE;
   }
   char chunk[65536];
   while (!(dp->state & VMDB_PIPE_READABLE)) {
      ssize_t n = read(dp->fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
         break;
      }
      if (n <= 0) {
         dp->state |= VMDB_PIPE_BROKEN;
         return VMDB_E_PIPE_READFAILED;
      }
      *moved = true;
      int rc = VmdbPipeBuf_Receive(dp->in, chunk, (size_t)n);
      if (rc < 0) {
         dp->state |= VMDB_PIPE_BROKEN;
         return rc;
      }
      if (rc == 0) {
         dp->state |= VMDB_PIPE_READABLE;
      }
   }
   return 0;
}

VmdbPipe *
DAddRef(VmdbPipe *p)
{
   Self(p)->refs++;
   return p;
}

void
DRelease(VmdbPipe *p)
{
   DirectPipe *dp = Self(p);
   if (dp->refs > 0 && --dp->refs > 0) {
      return;
   }
   close(dp->fd);
   VmdbPipeBuf_Free(dp->in);
   VmdbPipeBuf_Free(dp->out);
   free(dp);
}

int
DWriteStr(VmdbPipe *p, const char *s)
{
   DirectPipe *dp = Self(p);
   if (!(dp->state & VMDB_PIPE_WRITABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return VmdbPipeBuf_WriteStr(dp->out, s);
}

int DWaitTimeout(VmdbPipe *p, int direction, uint32 ms);

int
DSend(VmdbPipe *p, int mode)
{
   DirectPipe *dp = Self(p);
   if (VmdbPipeBuf_IsEmpty(dp->out)) {
      return 0;
   }
   if (!(dp->state & VMDB_PIPE_WRITABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int rc = VmdbPipeBuf_WriteEnd(dp->out);
   if (rc < 0) {
      return rc;
   }
   dp->state &= ~VMDB_PIPE_WRITABLE;
   bool moved = false;
   if ((rc = Pump(dp, &moved)) < 0) {
      return rc;
   }
   return mode == 0 ? 0 : DWaitTimeout(p, mode, VMDB_PIPE_NO_TIMEOUT);
}

int
DWaitTimeout(VmdbPipe *p, int direction, uint32 ms)
{
   DirectPipe *dp = Self(p);
   uint32 want = direction == VMDB_PIPE_WAIT_WRITE ? VMDB_PIPE_WRITABLE
                                                   : VMDB_PIPE_READABLE;
   uint32 idle = 0;
   while (!(dp->state & want)) {
      struct pollfd pfd = {dp->fd, (short)(want == VMDB_PIPE_WRITABLE
                                              ? POLLOUT : POLLIN), 0};
      poll(&pfd, 1, 100);
      bool moved = false;
      int rc = Pump(dp, &moved);
      if (rc < 0) {
         return rc;
      }
      idle = moved ? 0 : idle + 1;
      if (ms != VMDB_PIPE_NO_TIMEOUT && idle > ms / 100) {
         return VMDB_E_TIMEOUT;
      }
   }
   return 0;
}

int
DWait(VmdbPipe *p, int direction)
{
   return DWaitTimeout(p, direction, VMDB_PIPE_NO_TIMEOUT);
}

uint32
DGetState(VmdbPipe *p)
{
   return Self(p)->state;
}

int
AfterRead(DirectPipe *dp, int rc)
{
   if (rc == 1) {
      dp->state &= ~VMDB_PIPE_READABLE;
   } else if (rc < 0 && rc != VMDB_E_BUFFERSMALL) {
      dp->state |= VMDB_PIPE_BROKEN;
   }
   return rc;
}

int
DReadStr(VmdbPipe *p, char *dest, size_t size)
{
   DirectPipe *dp = Self(p);
   if (!(dp->state & VMDB_PIPE_READABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return AfterRead(dp, VmdbPipeBuf_ReadStr(dp->in, dest, size));
}

int
DAllocReadStr(VmdbPipe *p, RelAllocator *a, char **out)
{
   DirectPipe *dp = Self(p);
   if (!(dp->state & VMDB_PIPE_READABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return AfterRead(dp, VmdbPipeBuf_AllocReadStr(dp->in, a, out));
}

int
DGetFd(VmdbPipe *p, Bool)
{
   return Self(p)->fd;
}

int
DProcess(VmdbPipe *p)
{
   DirectPipe *dp = Self(p);
   if (dp->state & VMDB_PIPE_BROKEN) {
      return VMDB_E_PIPEBROKEN;
   }
   bool moved = false;
   int rc = Pump(dp, &moved);
   return rc < 0 ? rc : (moved ? 0 : 1);
}

VmdbPipe *
NewPipe(int fd, const std::string &kind)
{
   if (kind == "plain") {
      return VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd), VMDB_PIPE_STREAM_FD);
   }
   bool zlib = kind == "zlib";
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
   DirectPipe *dp = static_cast<DirectPipe *>(calloc(1, sizeof *dp));
   dp->fd = fd;
   dp->state = VMDB_PIPE_WRITABLE;
   dp->in = VmdbPipeBuf_Alloc(FALSE, zlib);
   dp->out = VmdbPipeBuf_Alloc(TRUE, zlib);
   dp->ops.AddRef = DAddRef;
   dp->ops.Release = DRelease;
   dp->ops.WriteStr = DWriteStr;
   dp->ops.Send = DSend;
   dp->ops.Wait = DWait;
   dp->ops.WaitTimeout = DWaitTimeout;
   dp->ops.GetState = DGetState;
   dp->ops.ReadStr = DReadStr;
   dp->ops.AllocReadStr = DAllocReadStr;
   dp->ops.GetFd = DGetFd;
   dp->ops.Process = DProcess;
   return &dp->ops;
}

void
Declare(VmdbDb *db)
{
   VmdbSchemaInfo info;
   memset(&info, 0, sizeof info);
   info.flags = 7;
   for (const char *p : {"/b/", "/b/#/", "/b/#/t/"}) {
      VmdbDb_AddSchema(db, p, &info);
   }
   info.type = VMDB_TYPE_STR;
   VmdbDb_AddSchema(db, "/b/#/t/#/", &info);
}

/*
 * The publisher: descriptor 3 is the connection, 4 the control line. A
 * round number read from the control line is written into every tuple
 * of /b/#1/t/ in one commit.
 */
VmdbDb *gPeerDb;
VmdbCtx *gPeerCtx;

gboolean
OnControl(GIOChannel *, GIOCondition, gpointer loop)
{
   uint32 round;
   if (read(4, &round, sizeof round) != (ssize_t)sizeof round) {
      g_main_loop_quit(static_cast<GMainLoop *>(loop));
      return FALSE;
   }
   char value[16];
   snprintf(value, sizeof value, "%u", round);
   Vmdb_BeginTransaction(gPeerCtx);
   for (int i = 1; i <= kTuples; i++) {
      char path[64];
      snprintf(path, sizeof path, "/b/#1/t/#%d/", i);
      Vmdb_Set(gPeerCtx, path, value);
   }
   Vmdb_EndTransaction(gPeerCtx, TRUE);
   return TRUE;
}

void
RunPeer(const char *kind)
{
   signal(SIGPIPE, SIG_IGN);
   Vmdb_AllocDb(&gPeerDb);
   Vmdb_AllocCtx(gPeerDb, &gPeerCtx);
   Declare(gPeerDb);
   GMainLoop *loop = g_main_loop_new(NULL, FALSE);
   VmdbPipe *pipe = NewPipe(3, kind);
   pipe->AddRef(pipe);
   char path[VMDB_PATH_BUF_SIZE];
   int r = Vmdb_Connect(gPeerDb, VMDB_CNX_PUBLISHER, pipe, VmdbPollGtk_Get(),
                        path);
   pipe->Release(pipe);
   if (r != 0) {
      _exit(3);
   }
   GIOChannel *ch = g_io_channel_unix_new(4);
   g_io_add_watch(ch, (GIOCondition)(G_IO_IN | G_IO_HUP), OnControl, loop);
   g_main_loop_run(loop);
   _exit(0);
}

struct PeerRole {
   PeerRole() {
      const char *kind = getenv("VMDB_BENCH_PEER");
      if (kind != NULL) {
         RunPeer(kind);
      }
   }
} gPeerRole;

void
LoopWait(int32 *timeout)
{
   g_main_context_iteration(NULL, TRUE);
   *timeout = *timeout > 1 ? *timeout - 1 : 0;
}

/* This side: the subscriber, with /b/#1/ mounted from the peer. */
class Session {
public:
   explicit Session(const char *kind) {
      signal(SIGPIPE, SIG_IGN);
      int data[2], control[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, data);
      socketpair(AF_UNIX, SOCK_STREAM, 0, control);
      pid_ = fork();
      if (pid_ == 0) {
         dup2(data[1], 3);
         dup2(control[1], 4);
         for (int i = 5; i < 1024; i++) {
            close(i);
         }
         setenv("VMDB_BENCH_PEER", kind, 1);
         execl("/proc/self/exe", "cnx_bench_peer", (char *)NULL);
         _exit(127);
      }
      close(data[1]);
      close(control[1]);
      control_ = control[0];
      Vmdb_AllocDb(&db_);
      Vmdb_AllocCtx(db_, &ctx_);
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_WAIT_FN, (uintptr_t)LoopWait);
      VmdbSchemaInfo info;
      memset(&info, 0, sizeof info);
      info.flags = 7;
      VmdbDb_AddSchema(db_, "/b/", &info);
      VmdbPipe *pipe = NewPipe(data[0], kind);
      pipe->AddRef(pipe);
      ok_ = Vmdb_Connect(db_, VMDB_CNX_SUBSCRIBER, pipe, VmdbPollGtk_Get(),
                         path_) == 0;
      pipe->Release(pipe);
      ok_ = ok_ && VmdbMnt_Mount(ctx_, path_, "/b/#1/", "/b/#1/", 10000) == 0;
      tick_ = g_timeout_add(1, [](gpointer) -> gboolean { return TRUE; },
                            NULL);
   }
   ~Session() {
      g_source_remove(tick_);
      Vmdb_DisconnectAll(db_);
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      close(control_);
      waitpid(pid_, NULL, 0);
      Vmdb_FreeCtx(ctx_);
      Vmdb_ReleaseDb(db_);
   }
   bool ok() const { return ok_; }
   /* One round of kTuples changes from the peer, until the last is here. */
   bool Round(uint32 round) {
      if (write(control_, &round, sizeof round) != (ssize_t)sizeof round) {
         return false;
      }
      char want[16], last[64];
      snprintf(want, sizeof want, "%u", round);
      snprintf(last, sizeof last, "/b/#1/t/#%d/", kTuples);
      gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
      for (;;) {
         char buf[16];
         if (Vmdb_Get(ctx_, last, buf, sizeof buf) >= 0 &&
             strcmp(buf, want) == 0) {
            return true;
         }
         if (g_get_monotonic_time() > end) {
            return false;
         }
         g_main_context_iteration(NULL, TRUE);
      }
   }
   VmdbCtx *ctx() { return ctx_; }

private:
   pid_t pid_ = -1;
   int control_ = -1;
   VmdbDb *db_ = NULL;
   VmdbCtx *ctx_ = NULL;
   char path_[VMDB_PATH_BUF_SIZE] = "";
   bool ok_ = false;
   guint tick_ = 0;
};

const char *const kKinds[] = {"plain", "direct", "zlib"};

void
BM_TuplesToSubscriber(benchmark::State &state)
{
   const char *kind = kKinds[state.range(0)];
   state.SetLabel(kind);
   Session s(kind);
   if (!s.ok()) {
      state.SkipWithError("no connection");
      return;
   }
   uint32 round = 0;
   for (auto _ : state) {
      if (!s.Round(++round)) {
         state.SkipWithError("round lost");
         break;
      }
   }
   state.SetItemsProcessed(state.iterations() * kTuples);
}
BENCHMARK(BM_TuplesToSubscriber)->Arg(0)->Arg(1)->Arg(2)
   ->Unit(benchmark::kMillisecond)->UseRealTime();

void
BM_SyncCommitRoundTrip(benchmark::State &state)
{
   const char *kind = kKinds[state.range(0)];
   state.SetLabel(kind);
   Session s(kind);
   if (!s.ok() || !s.Round(1)) {
      state.SkipWithError("no connection");
      return;
   }
   uint32 n = 0;
   for (auto _ : state) {
      char value[16];
      snprintf(value, sizeof value, "%u", ++n);
      if (Vmdb_Set(s.ctx(), "/b/#1/t/#1/", value) != 0) {
         state.SkipWithError("commit failed");
         break;
      }
   }
}
BENCHMARK(BM_SyncCommitRoundTrip)->Arg(0)->Arg(2)
   ->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
