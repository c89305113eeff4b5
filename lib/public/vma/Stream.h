/* vma/Stream.h --
 *    Byte streams over connected sockets with time-outs, and the reader
 *    and writer that sit on top of any stream.
 */
#ifndef VMA_STREAM_H
#define VMA_STREAM_H

#include "vma/Interface.h"
#include "vma/Reader.h"
#include "vma/Writer.h"

namespace vma {
namespace IO {

/* A stream; time-outs are in milliseconds. */
class Stream : public virtual Interface {
public:
   /* Asks the dispatcher to read up to bytes (at most 4096) for the
    * stream's client when data arrives; returns 1. */
   virtual int RequestRead(int bytes) = 0;
   /* Bytes read (0 at end of stream). Throws TimeoutException* when a
    * wait times out, IOException* on any other failure. */
   virtual int Read(void *buffer, int length, int timeout) = 0;
   /* Writes all length bytes and returns length; throws as Read. */
   virtual int Write(const void *buffer, int length, int timeout) = 0;
   /* Ends the stream; the object may be gone afterwards. */
   virtual void Close() = 0;
};

/* Performs the transfers of a socket stream without blocking. */
class SocketWorker {
public:
   enum {
      DONE = 0,          /* count holds the bytes moved (0 at end) */
      FAILED = 1,
      READ_BLOCKED = 2,  /* EAGAIN while reading */
      WRITE_BLOCKED = 3, /* EAGAIN while writing */
   };

   explicit SocketWorker(int fd) : descriptor(fd) {}
   virtual ~SocketWorker() {}
   virtual int Read(void *buffer, int length, int &count) = 0;
   virtual int Write(const void *buffer, int length, int &count) = 0;
   /* Closes the descriptor; -1 when already closed. */
   virtual int Close() = 0;
   virtual int Query() { return 0; }

   int GetDescriptor() const { return descriptor; }

protected:
   int descriptor;
};

/* The plain-socket worker: read, send and close on the descriptor. */
class StandardSocketWorker : public SocketWorker {
public:
   explicit StandardSocketWorker(int fd) : SocketWorker(fd) {}
   int Read(void *buffer, int length, int &count) override;
   int Write(const void *buffer, int length, int &count) override;
   int Close() override;
};

/* A stream over a non-blocking descriptor, retrying through WaitReady
 * whenever the worker would block. */
class SocketStream : public virtual Stream {
public:
   int Read(void *buffer, int length, int timeout) override;
   int Write(const void *buffer, int length, int timeout) override;
   /* Waits until the descriptor is readable (code 2) or writable (other
    * codes); throws TimeoutException* or IOException*. */
   virtual int WaitReady(int code, int timeout) = 0;

protected:
   SocketWorker *worker = nullptr;
};

/* A byte-at-a-time reader over a stream, with an optional limit. */
class StreamReader : public virtual Reader {
public:
   /* The next byte as a signed char widened to int; 0 at the end of the
    * input, at the limit, after a time-out or a failure. Never throws. */
   virtual int Get() = 0;
   /* Hands out at most n more bytes (0: no limit). */
   virtual void SetLimit(int n) = 0;
   /* Appends bytes to be handed out after those already buffered. */
   virtual void Feed(const void *data, int length) = 0;
   /* Bytes left before the limit, or buffered bytes without one. */
   virtual int Available() = 0;
};

/* A reader on stream (borrowed) named name (copied); 30 s time-out per
 * read. The caller owns the result. */
StreamReader *NewStreamReader(Stream *stream, const char *name);
/* A writer on stream (borrowed); 30 s time-out per write; its Close
 * closes the stream. The caller owns the result. */
Writer *NewStreamWriter(Stream *stream);

} // namespace IO
} // namespace vma

#endif
