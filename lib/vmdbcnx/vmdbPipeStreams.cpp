/* vmdbPipeStreams.cpp --
 *    The database pipe over an overlapped stream: tokens collect in the
 *    writing buffer until Send, received bytes in the reading buffer
 *    until a whole message is there. Nothing here blocks except the
 *    waits, which poll the descriptor in 100 ms rounds.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>

#include "log.h"
#include "vmdbPipeStreams.h"

namespace {

const size_t kChunk = 4096;
const int kRoundMs = 100;

struct StreamPipe {
   VmdbPipe ops;            /* first: the pipe is its table */
   uint32 refCount;
   OvlStream *stream;
   uint32 state;            /* VMDB_PIPE_* */
   VmdbPipeBuf *readBuf;
   VmdbPipeBuf *writeBuf;
   bool readPending;        /* the stream holds a read into chunk */
   bool writePending;       /* the stream holds a write from writeBuf */
   char chunk[kChunk];
};

StreamPipe *
Self(VmdbPipe *p)
{
   return reinterpret_cast<StreamPipe *>(p);
}

/* One line for a failed transfer; the end of the stream has its own. */
void
LogFailure(OvlStatus status, const char *what)
{
   if (status == OVL_STATUS_EOF) {
      Log("vmdbPipe_Streams %s: OVL_STATUS_EOF\n", what);
   } else {
      Log("vmdbPipe_Streams: %s\n", what);
   }
}

int
Broken(StreamPipe *sp, OvlStatus status, const char *what, int code)
{
   LogFailure(status, what);
   sp->state |= VMDB_PIPE_BROKEN;
   return code;
}

/* Everything went out: writable again, and the buffer back to empty. */
void
SendDone(StreamPipe *sp)
{
   sp->state |= VMDB_PIPE_WRITABLE;
   VmdbPipeBuf_Reset(sp->writeBuf, 0, 0);
}

/*
 * WriteOut --
 *    Writes what the writing buffer holds until it is out or the socket
 *    is full. Sets *moved when bytes went out. 0, or the status of a
 *    failed write.
 */
OvlStatus
WriteOut(StreamPipe *sp, bool *moved)
{
   while (VmdbPipeBuf_GetReadLen(sp->writeBuf) > 0) {
      size_t n = 0;
      OvlStatus st = Ovl_Start(sp->stream, OVL_SLOT_WRITE,
                               VmdbPipeBuf_GetReadPtr(sp->writeBuf),
                               VmdbPipeBuf_GetReadLen(sp->writeBuf), &n);
      if (st == OVL_STATUS_PENDING) {
         /* The buffer must not move until the stream finishes it. */
         sp->state &= ~VMDB_PIPE_WRITABLE;
         sp->writePending = true;
         return OVL_STATUS_OK;
      }
      if (st != OVL_STATUS_OK) {
         return st;
      }
      VmdbPipeBuf_Consume(sp->writeBuf, (uint32)n);
      *moved = true;
   }
   SendDone(sp);
   return OVL_STATUS_OK;
}

VmdbPipe *
AddRef(VmdbPipe *p)
{
   Self(p)->refCount++;
   return p;
}

void
Release(VmdbPipe *p)
{
   StreamPipe *sp = Self(p);
   if (sp->refCount > 0 && --sp->refCount > 0) {
      return;
   }
   Ovl_DestroyStream(sp->stream);
   VmdbPipeBuf_Free(sp->readBuf);
   VmdbPipeBuf_Free(sp->writeBuf);
   free(sp);
   Ovl_Exit();
}

int
WriteStr(VmdbPipe *p, const char *str)
{
   StreamPipe *sp = Self(p);
   if (!(sp->state & VMDB_PIPE_WRITABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int rc = VmdbPipeBuf_WriteStr(sp->writeBuf, str);
   if (rc < 0) {
      sp->state |= VMDB_PIPE_BROKEN;
   }
   return rc;
}

int WaitTimeout(VmdbPipe *p, int direction, uint32 milliseconds);

int
Send(VmdbPipe *p, int waitMode)
{
   StreamPipe *sp = Self(p);
   bool moved = false;

   if (VmdbPipeBuf_IsEmpty(sp->writeBuf)) {
      return 0;
   }
   if (sp->writePending) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int rc = VmdbPipeBuf_WriteEnd(sp->writeBuf);
   if (rc < 0) {
      sp->state |= VMDB_PIPE_BROKEN;
      return rc;
   }
   OvlStatus st = WriteOut(sp, &moved);
   if (st != OVL_STATUS_OK) {
      return Broken(sp, st, "Couldn't initiate write",
                    VMDB_E_PIPE_WRITEFAILED);
   }
   if (waitMode == 0) {
      return 0;
   }
   /* Mode 1 waits until the message is out, mode 2 also for the answer. */
   rc = WaitTimeout(p, VMDB_PIPE_WAIT_WRITE, VMDB_PIPE_SEND_TIMEOUT_MS);
   if (rc < 0 || waitMode == 1) {
      return rc;
   }
   return WaitTimeout(p, VMDB_PIPE_WAIT_READ, VMDB_PIPE_SEND_TIMEOUT_MS);
}

uint32
GetState(VmdbPipe *p)
{
   return Self(p)->state;
}

/* The end of a read: the message may have been the last one buffered. */
int
AfterRead(StreamPipe *sp, int rc)
{
   if (rc < 0 && rc != VMDB_E_BUFFERSMALL) {
      sp->state |= VMDB_PIPE_BROKEN;
   } else if (rc == 1) {
      sp->state &= ~VMDB_PIPE_READABLE;
   }
   return rc;
}

int
ReadStr(VmdbPipe *p, char *dest, size_t size)
{
   StreamPipe *sp = Self(p);
   if (!(sp->state & VMDB_PIPE_READABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return AfterRead(sp, VmdbPipeBuf_ReadStr(sp->readBuf, dest, size));
}

int
AllocReadStr(VmdbPipe *p, RelAllocator *allocator, char **out)
{
   StreamPipe *sp = Self(p);
   if (!(sp->state & VMDB_PIPE_READABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return AfterRead(sp, VmdbPipeBuf_AllocReadStr(sp->readBuf, allocator, out));
}

int
GetFd(VmdbPipe *p, Bool forWriting)
{
   int fd = -1;
   if (Ovl_GetPollFd(Self(p)->stream,
                     forWriting ? OVL_SLOT_WRITE : OVL_SLOT_READ, &fd) !=
       OVL_STATUS_OK) {
      return -1;
   }
   return fd;
}

/*
 * ReadIn --
 *    Reads chunks into the reading buffer until a message is whole or
 *    the socket is empty. 0 or a negative code; *moved when bytes came.
 */
int
ReadIn(StreamPipe *sp, bool *moved)
{
   while (!(sp->state & VMDB_PIPE_READABLE)) {
      size_t n = 0;
      OvlStatus st;
      if (sp->readPending) {
         st = Ovl_Finish(sp->stream, OVL_SLOT_READ, &n);
         if (st != OVL_STATUS_PENDING) {
            sp->readPending = false;
         }
      } else {
         st = Ovl_Start(sp->stream, OVL_SLOT_READ, sp->chunk, kChunk, &n);
      }
      if (st == OVL_STATUS_PENDING) {
         sp->readPending = true;
         return 0;
      }
      if (st != OVL_STATUS_OK) {
         return Broken(sp, st, "Couldn't read", VMDB_E_PIPE_READFAILED);
      }
      *moved = true;
      int rc = VmdbPipeBuf_Receive(sp->readBuf, sp->chunk, n);
      if (rc < 0) {
         sp->state |= VMDB_PIPE_BROKEN;
         return rc;
      }
      if (rc == 0) {
         sp->state |= VMDB_PIPE_READABLE;
      }
   }
   return 0;
}

int
Process(VmdbPipe *p)
{
   StreamPipe *sp = Self(p);
   bool moved = false;

   if (sp->state & VMDB_PIPE_BROKEN) {
      return VMDB_E_PIPEBROKEN;
   }
   int rc = ReadIn(sp, &moved);
   if (rc < 0) {
      return rc;
   }
   if (sp->writePending) {
      size_t n = 0;
      OvlStatus st = Ovl_Finish(sp->stream, OVL_SLOT_WRITE, &n);
      if (st == OVL_STATUS_OK) {
         sp->writePending = false;
         VmdbPipeBuf_Consume(sp->writeBuf, (uint32)n);
         moved = true;
         st = WriteOut(sp, &moved);
      }
      if (st != OVL_STATUS_OK && st != OVL_STATUS_PENDING) {
         sp->writePending = false;
         return Broken(sp, st, "Couldn't complete write",
                       VMDB_E_PIPE_WRITEFAILED);
      }
   }
   /* Partial progress of a send counts: a slow reader is not a dead one. */
   return moved ? 0 : 1;
}

int
WaitTimeout(VmdbPipe *p, int direction, uint32 milliseconds)
{
   StreamPipe *sp = Self(p);
   uint32 want;
   uint32 slices = 0;

   if (direction == VMDB_PIPE_WAIT_WRITE) {
      want = VMDB_PIPE_WRITABLE;
   } else if (direction != VMDB_PIPE_WAIT_NONE) {
      want = VMDB_PIPE_READABLE;
   } else {
      return 0;
   }
   bool writing = direction == VMDB_PIPE_WAIT_WRITE;
   while (!(sp->state & want)) {
      /*
       * The slice is counted before it is spent: what times out is a run
       * of empty slices, so 250 ms allow two and 0 allows none.
       */
      if (milliseconds != VMDB_PIPE_NO_TIMEOUT &&
          ++slices > milliseconds / kRoundMs) {
         return VMDB_E_TIMEOUT;
      }
      struct pollfd pfd;
      pfd.fd = GetFd(p, writing);
      pfd.events = writing ? POLLOUT : POLLIN;
      pfd.revents = 0;
      /* A failed or interrupted poll is one more slice; Process tells. */
      (void)poll(&pfd, 1, kRoundMs);
      int rc = Process(p);
      if (rc < 0) {
         return rc;
      }
      if (rc == 0) {
         slices = 0;
      }
   }
   return 0;
}

int
Wait(VmdbPipe *p, int direction)
{
   return WaitTimeout(p, direction, VMDB_PIPE_NO_TIMEOUT);
}

/* Reads and writes must not block the loop. */
bool
MakeNonBlocking(int fd)
{
   int flags = fcntl(fd, F_GETFL);
   return flags != -1 &&
          ((flags & O_NONBLOCK) || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

} // namespace


VmdbPipe *
VmdbPipe_AllocOnStreams(OvlHandle handle, int kind)
{
   int fd;

   if (kind == VMDB_PIPE_STREAM_FD) {
      fd = (int)(intptr_t)handle;
   } else if (kind == VMDB_PIPE_STREAM_SSLSOCK) {
      fd = SSLSock_GetFd((SSLSock)handle);
   } else {
      return NULL;
   }

   StreamPipe *sp = static_cast<StreamPipe *>(calloc(1, sizeof *sp));
   if (sp == NULL) {
      return NULL;
   }
   /* Buffers first: a failed stream must leave the caller's handle. */
   sp->readBuf = VmdbPipeBuf_Alloc(FALSE, FALSE);
   sp->writeBuf = VmdbPipeBuf_Alloc(TRUE, FALSE);
   Ovl_Init();
   if (sp->readBuf == NULL || sp->writeBuf == NULL || !MakeNonBlocking(fd) ||
       Ovl_CreateStream(handle, kind, &sp->stream) != OVL_STATUS_OK) {
      VmdbPipeBuf_Free(sp->readBuf);
      VmdbPipeBuf_Free(sp->writeBuf);
      free(sp);
      Ovl_Exit();
      return NULL;
   }

   sp->ops.AddRef = AddRef;
   sp->ops.Release = Release;
   sp->ops.WriteStr = WriteStr;
   sp->ops.Send = Send;
   sp->ops.Wait = Wait;
   sp->ops.WaitTimeout = WaitTimeout;
   sp->ops.GetState = GetState;
   sp->ops.ReadStr = ReadStr;
   sp->ops.AllocReadStr = AllocReadStr;
   sp->ops.GetFd = GetFd;
   sp->ops.Process = Process;
   sp->state = VMDB_PIPE_WRITABLE;
   return &sp->ops;
}


Bool
VmdbPipeStreams_Init(void)
{
   return TRUE;
}


Bool
VmdbPipeStreams_Exit(void)
{
   return TRUE;
}
