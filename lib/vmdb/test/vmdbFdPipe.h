/* vmdbFdPipe.h --
 *    A pipe straight on a non-blocking descriptor whose two buffers may
 *    deflate, for the connection tests and their peer. Unlike the
 *    program's stream pipe it also reads whenever it sends, so a message
 *    can be buffered while nobody waits for the descriptor.
 */
#ifndef VMDB_FD_PIPE_H
#define VMDB_FD_PIPE_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "vmdb.h"
#include "vmdbPipe.h"

namespace vmdbtest {

// Carries messages over one descriptor through an input and an output buffer, with a state word
// for the readable, writable and broken bits. FdPump is where bytes move: it drains the output,
// fills the input and sets the bits that the send, wait and read functions test. A sender writes
// strings while the pipe is writable and then sends; a reader waits for the readable bit and takes
// strings until the end of the message clears it.
struct FdPipe {
   VmdbPipe ops;
   int refs;
   int fd;
   uint32 state;
   VmdbPipeBuf *in;
   VmdbPipeBuf *out;
};

inline FdPipe *
FdSelf(VmdbPipe *p)
{
   // The cast holds because ops is the first member of FdPipe.
   return reinterpret_cast<FdPipe *>(p);
}

/* Writes what is buffered, then reads until a message is whole or the
 * descriptor is empty. 0 or a code; *moved when bytes went either way. */
inline int
FdPump(FdPipe *fp, bool *moved)
{
   while (VmdbPipeBuf_GetReadLen(fp->out) > 0) {
      ssize_t n = write(fp->fd, VmdbPipeBuf_GetReadPtr(fp->out),
                        VmdbPipeBuf_GetReadLen(fp->out));
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
         // Bytes left in the buffer are no error; a later pump goes on from there.
         break;
      }
      if (n <= 0) {
         fp->state |= VMDB_PIPE_BROKEN;
         return VMDB_E_PIPE_WRITEFAILED;
      }
      VmdbPipeBuf_Consume(fp->out, (uint32)n);
      *moved = true;
   }
   // Only a sent message is reset: while the writable bit is set, the buffer may hold one still
   // being composed.
   if (VmdbPipeBuf_GetReadLen(fp->out) == 0 &&
       !(fp->state & VMDB_PIPE_WRITABLE)) {
      VmdbPipeBuf_Reset(fp->out, 0, 0);
      fp->state |= VMDB_PIPE_WRITABLE;
   }
   char chunk[16384];
   // A whole message that nobody has taken yet stops the reading; FdAfterRead clears the bit at
   // its end, and the next pump reads on.
   while (!(fp->state & VMDB_PIPE_READABLE)) {
      ssize_t n = read(fp->fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
         break;
      }
      // A count of 0 is the end of the stream and breaks the pipe just as an error does.
      if (n <= 0) {
         fp->state |= VMDB_PIPE_BROKEN;
         return VMDB_E_PIPE_READFAILED;
      }
      *moved = true;
      int rc = VmdbPipeBuf_Receive(fp->in, chunk, (size_t)n);
      if (rc < 0) {
         fp->state |= VMDB_PIPE_BROKEN;
         return rc;
      }
      if (rc == 0) {
         fp->state |= VMDB_PIPE_READABLE;
      }
   }
   return 0;
}

inline VmdbPipe *
FdAddRef(VmdbPipe *p)
{
   FdSelf(p)->refs++;
   return p;
}

inline void
FdRelease(VmdbPipe *p)
{
   FdPipe *fp = FdSelf(p);
   // A pipe without any AddRef has a count of 0, so its first release tears it down.
   if (fp->refs > 0 && --fp->refs > 0) {
      return;
   }
   close(fp->fd);
   VmdbPipeBuf_Free(fp->in);
   VmdbPipeBuf_Free(fp->out);
   free(fp);
}

inline int
FdWriteStr(VmdbPipe *p, const char *s)
{
   FdPipe *fp = FdSelf(p);
   if (!(fp->state & VMDB_PIPE_WRITABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return VmdbPipeBuf_WriteStr(fp->out, s);
}

inline int
FdWaitTimeout(VmdbPipe *p, int direction, uint32 ms)
{
   FdPipe *fp = FdSelf(p);
   uint32 want = direction == VMDB_PIPE_WAIT_WRITE ? VMDB_PIPE_WRITABLE
                                                   : VMDB_PIPE_READABLE;
   // Counts polls in a row, of 100 ms at most, in which nothing moved, not total time: ms = 250
   // allows two and times out on the third, and any byte either way starts the count again.
   uint32 idle = 0;
   while (!(fp->state & want)) {
      struct pollfd pfd = {fp->fd, (short)(want == VMDB_PIPE_WRITABLE
                                              ? POLLOUT : POLLIN), 0};
      poll(&pfd, 1, 100);
      bool moved = false;
      int rc = FdPump(fp, &moved);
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

inline int
FdSend(VmdbPipe *p, int mode)
{
   FdPipe *fp = FdSelf(p);
   if (VmdbPipeBuf_IsEmpty(fp->out)) {
      return 0;
   }
   if (!(fp->state & VMDB_PIPE_WRITABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   int rc = VmdbPipeBuf_WriteEnd(fp->out);
   if (rc < 0) {
      return rc;
   }
   // Cleared before the pump, which sets the bit again only once the output has drained.
   fp->state &= ~VMDB_PIPE_WRITABLE;
   bool moved = false;
   if ((rc = FdPump(fp, &moved)) < 0) {
      return rc;
   }
   // Mode 0 may return with bytes still buffered; any other mode is the direction to wait for.
   return mode == 0 ? 0 : FdWaitTimeout(p, mode, VMDB_PIPE_NO_TIMEOUT);
}

inline int
FdWait(VmdbPipe *p, int direction)
{
   return FdWaitTimeout(p, direction, VMDB_PIPE_NO_TIMEOUT);
}

inline uint32
FdGetState(VmdbPipe *p)
{
   return FdSelf(p)->state;
}

inline int
FdAfterRead(FdPipe *fp, int rc)
{
   // 1 marks the end of the message; a destination that is too small leaves the state as it was,
   // so the pipe is not broken by it.
   if (rc == 1) {
      fp->state &= ~VMDB_PIPE_READABLE;
   } else if (rc < 0 && rc != VMDB_E_BUFFERSMALL) {
      fp->state |= VMDB_PIPE_BROKEN;
   }
   return rc;
}

inline int
FdReadStr(VmdbPipe *p, char *dest, size_t size)
{
   FdPipe *fp = FdSelf(p);
   if (!(fp->state & VMDB_PIPE_READABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return FdAfterRead(fp, VmdbPipeBuf_ReadStr(fp->in, dest, size));
}

inline int
FdAllocReadStr(VmdbPipe *p, RelAllocator *a, char **out)
{
   FdPipe *fp = FdSelf(p);
   if (!(fp->state & VMDB_PIPE_READABLE)) {
      return VMDB_E_PIPE_WOULDBLOCK;
   }
   return FdAfterRead(fp, VmdbPipeBuf_AllocReadStr(fp->in, a, out));
}

inline int
FdGetFd(VmdbPipe *p, Bool)
{
   return FdSelf(p)->fd;
}

inline int
FdProcess(VmdbPipe *p)
{
   FdPipe *fp = FdSelf(p);
   if (fp->state & VMDB_PIPE_BROKEN) {
      return VMDB_E_PIPEBROKEN;
   }
   bool moved = false;
   int rc = FdPump(fp, &moved);
   return rc < 0 ? rc : (moved ? 0 : 1);
}

/* The pipe on fd (which it owns from now on), deflating both ways when
 * compress; as VmdbPipe_AllocOnStreams, the first AddRef holds it. */
inline VmdbPipe *
FdPipe_Alloc(int fd, bool compress)
{
   // FdPump leaves its loops on EAGAIN; on a blocking descriptor its read could stall instead.
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
   FdPipe *fp = static_cast<FdPipe *>(calloc(1, sizeof *fp));
   fp->fd = fd;
   fp->state = VMDB_PIPE_WRITABLE;
   fp->in = VmdbPipeBuf_Alloc(FALSE, compress);
   fp->out = VmdbPipeBuf_Alloc(TRUE, compress);
   fp->ops.AddRef = FdAddRef;
   fp->ops.Release = FdRelease;
   fp->ops.WriteStr = FdWriteStr;
   fp->ops.Send = FdSend;
   fp->ops.Wait = FdWait;
   fp->ops.WaitTimeout = FdWaitTimeout;
   fp->ops.GetState = FdGetState;
   fp->ops.ReadStr = FdReadStr;
   fp->ops.AllocReadStr = FdAllocReadStr;
   fp->ops.GetFd = FdGetFd;
   fp->ops.Process = FdProcess;
   return &fp->ops;
}

} // namespace vmdbtest

#endif
