/* Stream.cpp --
 *    Socket streams, the plain-socket worker and the stream reader and
 *    writer.
 */
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/Stream.h"
#include "vma/StringRef.h"
#include "vma/SystemEventLib.h"
#include "vma/Util.h"
#include "vma/WriterImpl.h"

namespace vma {
namespace IO {

using SystemEventLib::LogAtLevel;

namespace {
// Carries bytes between sockets and the reader and writer interfaces. A socket worker makes one
// system call and reports done, blocked or failed; SocketStream repeats the worker's call, waiting
// through WaitReady while it is blocked, and throws on failure. The stream reader buffers what its
// stream returns and hands it out byte by byte, turning timeouts and errors into an end of input,
// while the stream writer passes data straight through. Neither of them deletes the stream it is
// given.
const int STREAM_TIMEOUT_MS = 30000;
}


int
StandardSocketWorker::Read(void *buffer, int length, int &count)
{
   // A count of 0 is still DONE: it is how the end of the stream reaches SocketStream::Read, which
   // returns it as it is.
   count = (int)read(descriptor, buffer, length);
   if (count >= 0) {
      return DONE;
   }
   return errno == EAGAIN ? READ_BLOCKED : FAILED;
}


int
StandardSocketWorker::Write(const void *buffer, int length, int &count)
{
   count = (int)send(descriptor, buffer, length, 0);
   if (count >= 0) {
      return DONE;
   }
   return errno == EAGAIN ? WRITE_BLOCKED : FAILED;
}


int
StandardSocketWorker::Close()
{
   if (descriptor == -1) {
      return -1;
   }
   int rc = close(descriptor);
   descriptor = -1;
   return rc;
}


// Returns as soon as the worker delivers something, so the result may be less than length; for a
// positive length 0 means the end. Each wait gets the full timeout, not what is left of it.
int
SocketStream::Read(void *buffer, int length, int timeout)
{
   for (;;) {
      int count = 0;
      int code = worker->Read(buffer, length, count);
      if (code == SocketWorker::DONE) {
         return count;
      }
      if (code == SocketWorker::READ_BLOCKED || code == SocketWorker::WRITE_BLOCKED) {
         WaitReady(code, timeout);
         continue;
      }
      LogAtLevel(SystemEventLib::LEVEL_TRIVIA, PrintText("Stream::Read: ERROR"));
      throw new IOException("Read");
   }
}


int
SocketStream::Write(const void *buffer, int length, int timeout)
{
   if (length <= 0) {
      return length;
   }
   int total = 0;
   // The worker may take only part of the data; after 1000 of 1500 bytes the next call starts at
   // offset 1000 with 500 left.
   while (total < length) {
      int count = 0;
      int code = worker->Write((const char *)buffer + total, length - total, count);
      if (code == SocketWorker::DONE) {
         total += count;
      } else if (code == SocketWorker::READ_BLOCKED ||
                 code == SocketWorker::WRITE_BLOCKED) {
         WaitReady(code, timeout);
      } else {
         LogAtLevel(SystemEventLib::LEVEL_TRIVIA, PrintText("Stream::Write: ERROR"));
         throw new IOException("Write");
      }
   }
   return length;
}


namespace {

class StreamReaderImpl : public StreamReader {
public:
   // The extra byte holds the NUL set after each refill or Feed; capacity does not count it. The
   // stream is borrowed.
   StreamReaderImpl(Stream *s, const char *n)
      : stream(s), buffer(new char[8192 + 1]), capacity(8192)
   {
      name.Set(StringRef::COPY, n, n == nullptr ? 0 : (int)strlen(n));
   }
   ~StreamReaderImpl() override { delete[] buffer; }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "StreamReaderImpl", out);
   }
   const char *GetName() const override { return name.Chars(); }
   int Close() override { return 0; }

   int Get() override
   {
      // A limit of 0 means no limit; otherwise 0 is returned once limit bytes have been handed out
      // since SetLimit.
      if (limit != 0 && position == limit) {
         return 0;
      }
      if (count == 0) {
         int got;
         try {
            got = stream->Read(buffer, chunk, STREAM_TIMEOUT_MS);
         } catch (TimeoutException *e) {
            LogAtLevel(SystemEventLib::LEVEL_INFO,
                       PrintText("StreamReaderImpl::Get: Read TIMEOUT"));
            delete e;
            return 0;
         } catch (Throwable *e) {
            LogAtLevel(SystemEventLib::LEVEL_INFO,
                       PrintText("StreamReaderImpl::Get: Read EXCEPTION"));
            delete e;
            return 0;
         }
         /* End of stream: nothing is handed out, so the position and the
          * cursor stay where they are. */
         if (got <= 0) {
            return 0;
         }
         count = got;
         buffer[count] = '\0';
         cursor = 0;
      }
      // Bytes from 0x80 up come back negative, not as 128 to 255.
      signed char c = (signed char)buffer[cursor++];
      // Both go back to 0 together, since count == 0 is what makes the next Get read from the
      // stream.
      if (cursor == count) {
         cursor = 0;
         count = 0;
      }
      position++;
      return c;
   }

   // Stores at most length - 2 bytes and no NUL; a length of 10 gives up to 8. Returns -1, not 0,
   // when nothing was read.
   int Read(void *out, int length) override
   {
      if (length - 2 <= 0) {
         return -1;
      }
      int stored = 0;
      char *dst = (char *)out;
      while (stored < length - 2) {
         int c = Get();
         if (c == 0) {
            break;
         }
         dst[stored++] = (char)c;
      }
      return stored == 0 ? -1 : stored;
   }

   void SetLimit(int n) override
   {
      position = 0;
      limit = n;
   }

   void Feed(const void *data, int length) override
   {
      if (length <= 0) {
         return;
      }
      if (capacity - count < length) {
         char *bigger = new char[count + length + 1];
         memcpy(bigger, buffer, count);
         delete[] buffer;
         buffer = bigger;
         capacity = count + length;
      }
      memcpy(buffer + count, data, length);
      count += length;
      buffer[count] = '\0';
   }

   int Available() override
   {
      // With a limit this is what is left of it, whether or not those bytes have arrived.
      return limit != 0 ? limit - position : count - cursor;
   }

private:
   int position = 0;
   int limit = 0;
   Stream *stream;
   char *buffer;
   int count = 0;
   int capacity;
   int cursor = 0;
   int chunk = 4096;
   StringRef name;
};


class StreamWriterImpl : public WriterImpl {
public:
   explicit StreamWriterImpl(Stream *s) : stream(s) {}

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "StreamWriterImpl", out);
   }

   int Write(const void *bytes, int length) override
   {
      int n = stream->Write(bytes, length, STREAM_TIMEOUT_MS);
      if (n < 0) {
         StringRef text;
         GetErrorText(text);
         throw new IOException(text);
      }
      if (n != length) {
         throw new IOException("write incomplete");
      }
      return length;
   }

   // Closes the stream itself, unlike the reader's Close, which leaves it open.
   int Close() override
   {
      stream->Close();
      return 0;
   }

private:
   Stream *stream;
};

} // namespace


StreamReader *
NewStreamReader(Stream *stream, const char *name)
{
   return new StreamReaderImpl(stream, name);
}


Writer *
NewStreamWriter(Stream *stream)
{
   return new StreamWriterImpl(stream);
}

} // namespace IO
} // namespace vma
