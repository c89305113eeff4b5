/* standinLink.cpp --
 *    The stand-ins' one link to the peer that mounts their subtrees: a
 *    publisher connection over a pipe on the connected socket, the
 *    watch that notices its end, and the two ways a test has it drop.
 */
#include "standin.h"

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "vmdbCnx.h"
#include "vmdbPath.h"
#include "vmdbPipeStreams.h"

namespace standin {

namespace {

/* A pipe that passes everything to the one it wraps until the peer's
 * first mount request is read. */
struct DropPipe {
   VmdbPipe ops;   /* first: the pipe is its table */
   VmdbPipe *inner;
   uint32 refCount;
   int fd;
   bool dropped;
};

DropPipe *
Self(VmdbPipe *p)
{
   return reinterpret_cast<DropPipe *>(p);
}

/* The section that asks for a mount. */
int
Check(DropPipe *dp, const char *token, int rc)
{
   if (rc >= 0 && token != nullptr && strcmp(token, "SUBSCRIBE") == 0) {
      Log("standin: dropping the link on the mount request\n");
      dp->dropped = true;
      shutdown(dp->fd, SHUT_RDWR);
      return VMDB_E_PIPE_READFAILED;
   }
   return rc;
}

VmdbPipe *
DpAddRef(VmdbPipe *p)
{
   Self(p)->refCount++;
   return p;
}

void
DpRelease(VmdbPipe *p)
{
   DropPipe *dp = Self(p);
   if (dp->refCount > 0 && --dp->refCount > 0) {
      return;
   }
   dp->inner->Release(dp->inner);
   delete dp;
}

int
DpWriteStr(VmdbPipe *p, const char *s)
{
   DropPipe *dp = Self(p);
   return dp->dropped ? VMDB_E_PIPEBROKEN : dp->inner->WriteStr(dp->inner, s);
}

int
DpSend(VmdbPipe *p, int mode)
{
   DropPipe *dp = Self(p);
   return dp->dropped ? VMDB_E_PIPEBROKEN : dp->inner->Send(dp->inner, mode);
}

int
DpWait(VmdbPipe *p, int kind)
{
   DropPipe *dp = Self(p);
   return dp->dropped ? VMDB_E_PIPEBROKEN : dp->inner->Wait(dp->inner, kind);
}

int
DpWaitTimeout(VmdbPipe *p, int kind, uint32 ms)
{
   DropPipe *dp = Self(p);
   return dp->dropped ? VMDB_E_PIPEBROKEN
                      : dp->inner->WaitTimeout(dp->inner, kind, ms);
}

uint32
DpGetState(VmdbPipe *p)
{
   DropPipe *dp = Self(p);
   return dp->inner->GetState(dp->inner) |
          (dp->dropped ? VMDB_PIPE_BROKEN : 0);
}

int
DpReadStr(VmdbPipe *p, char *dest, size_t size)
{
   DropPipe *dp = Self(p);
   if (dp->dropped) {
      return VMDB_E_PIPEBROKEN;
   }
   return Check(dp, dest, dp->inner->ReadStr(dp->inner, dest, size));
}

int
DpAllocReadStr(VmdbPipe *p, RelAllocator *a, char **out)
{
   DropPipe *dp = Self(p);
   if (dp->dropped) {
      return VMDB_E_PIPEBROKEN;
   }
   int rc = dp->inner->AllocReadStr(dp->inner, a, out);
   int checked = Check(dp, rc >= 0 ? *out : nullptr, rc);
   if (checked != rc && *out != nullptr) {
      a->free(a, *out);
      *out = nullptr;
   }
   return checked;
}

int
DpGetFd(VmdbPipe *p, Bool forWriting)
{
   DropPipe *dp = Self(p);
   return dp->inner->GetFd(dp->inner, forWriting);
}

int
DpProcess(VmdbPipe *p)
{
   DropPipe *dp = Self(p);
   return dp->dropped ? VMDB_E_PIPEBROKEN : dp->inner->Process(dp->inner);
}

} // namespace


VmdbPipe *
DropOnMountPipe(VmdbPipe *pipe, int fd)
{
   DropPipe *dp = new DropPipe();
   dp->inner = pipe;
   dp->fd = fd;
   dp->ops.AddRef = DpAddRef;
   dp->ops.Release = DpRelease;
   dp->ops.WriteStr = DpWriteStr;
   dp->ops.Send = DpSend;
   dp->ops.Wait = DpWait;
   dp->ops.WaitTimeout = DpWaitTimeout;
   dp->ops.GetState = DpGetState;
   dp->ops.ReadStr = DpReadStr;
   dp->ops.AllocReadStr = DpAllocReadStr;
   dp->ops.GetFd = DpGetFd;
   dp->ops.Process = DpProcess;
   return &dp->ops;
}


int
Link::Connect(Db *db, int fd, Mode mode, void (*lost)(void *), void *data)
{
   db_ = db;
   fd_ = fd;
   mode_ = mode;
   lost_ = lost;
   lostData_ = data;
   fcntl(fd, F_SETFD, FD_CLOEXEC);
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
   VmdbPipe *pipe = VmdbPipe_AllocOnStreams(OVL_HANDLE_FD(fd),
                                            VMDB_PIPE_STREAM_FD);
   if (pipe == nullptr) {
      close(fd);
      return VMDB_E_NOMEM;
   }
   pipe->AddRef(pipe);
   if (mode == Mode::DropBeforeMount) {
      pipe = DropOnMountPipe(pipe, fd);
      pipe->AddRef(pipe);
   }
   char path[VMDB_PATH_BUF_SIZE];
   int r = Vmdb_Connect(db->db(), VMDB_CNX_PUBLISHER, pipe, VmdbPollGtk_Get(),
                        path);
   pipe->Release(pipe);
   if (r != 0) {
      return r;
   }
   cnxPath_ = path;
   db->link = this;
   /* The element goes, with its lastError set, when the link fails. */
   r = db->Watch(cnxPath_, VMDB_CBMASK_SUBTREE | VMDB_CBMASK_LIST, OnCnx);
   if (r == 0 && mode == Mode::DropAfterMount) {
      r = db->Watch(cnxPath_ + "type/pub/mountState/val",
                    VMDB_CBMASK_SUBTREE, OnMounted);
      /* The connection serves what its pipe already holds before it
       * returns: a quick peer's mounts may be in place before the
       * watch, and then no change of the mount state would follow. */
      if (r == 0 && Mounted()) {
         Arm();
      }
   }
   return r;
}


void
Link::OnCnx(Db *db, const VmdbUpdate *)
{
   Link *self = db->link;
   if (self->gone_ ||
       VmdbDb_CountEntries(db->db(), self->cnxPath_.c_str(), FALSE) != 0) {
      return;
   }
   self->gone_ = true;
   Log("standin: the link has gone\n");
   self->lost_(self->lostData_);
}


void
Link::OnMounted(Db *db, const VmdbUpdate *)
{
   /* Any change of the mount state means a mount was served; the list
    * may already be empty again by the time a busy loop runs this. */
   db->link->Arm();
}


bool
Link::Mounted() const
{
   return VmdbDb_CountEntries(
             db_->db(), (cnxPath_ + "type/pub/mountState/val/path/").c_str(),
             FALSE) != 0;
}


void
Link::Arm()
{
   if (!armed_) {
      armed_ = true;
      Log("standin: the next peer write drops the link\n");
   }
}


bool
Link::Intercept(const VmdbUpdate *change)
{
   /* The mount-state callback may be dispatched after the peer's first
    * write through the mount, so a mount in place arms the drop too. */
   if (!armed_ && !gone_ && mode_ == Mode::DropAfterMount && Mounted()) {
      Arm();
   }
   if (!armed_ || gone_) {
      return false;
   }
   /* Our own connection's bookkeeping is no write of the peer. */
   if (change != nullptr && change->path != nullptr &&
       strncmp(change->path, cnxPath_.c_str(), cnxPath_.size()) == 0) {
      return false;
   }
   if (!dropped_) {
      /* The connection finds the end of its stream and goes. */
      Log("standin: dropping the link after the mount\n");
      dropped_ = true;
      shutdown(fd_, SHUT_RDWR);
   }
   return true;
}

} // namespace standin
