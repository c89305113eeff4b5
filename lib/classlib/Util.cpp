/* Util.cpp --
 *    Error texts, random identifiers, the session directory, stack
 *    traces and ending the process.
 */
#include "vma/Util.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "str.h"
#include "vma/Print.h"
#include "vma/StringRef.h"
#include "vma/Throwable.h"

namespace vma {

void
GetErrorText(StringRef &text)
{
   char buffer[1024];
   int err = errno;

   buffer[sizeof buffer - 1] = '\0';
   const char *message = strerror_r(err, buffer, sizeof buffer);
   if (message != buffer) {
      text.Set(StringRef::COPY, message, StrLen(message));
   } else if (buffer[sizeof buffer - 1] != '\0') {
      text.Set(StringRef::COPY, buffer, sizeof buffer);
   } else {
      text.Set(StringRef::COPY, buffer, StrLen(buffer));
   }
   errno = err;
}


void
NewUuidText(StringRef &text)
{
   struct timeval tv;
   char buf[64];

   text.Clear();
   gettimeofday(&tv, nullptr);
   uint32_t usec = (uint32_t)tv.tv_usec;
   srandom(usec);
   uint32_t a = (uint32_t)random() + usec;
   uint32_t b = (uint32_t)random() + usec;
   uint32_t c = (uint32_t)random() + usec;
   uint32_t d = (uint32_t)random() + usec;

   int len = Str_Sprintf(buf, sizeof buf, "%8x-%4x-%4x-%4x-%4x%4x%4x", a,
                         b & 0xFFFF, b >> 16, c & 0xFFFF, c >> 16,
                         d & 0xFFFF, d >> 16);
   text.Set(StringRef::COPY, buf, len);
}


void
GetSessionDirectory(StringRef &text)
{
   static const char path[] = "/var/tmp/session";
   text.Set(StringRef::BORROWED, path, sizeof path - 1);
}


void
WriteStackTrace(IO::Writer *writer, const Throwable *exception)
{
   if (exception == nullptr) {
      return;
   }
   const TraceFrame *frame = exception->GetTrace();
   /* The first two frames are the capture itself. */
   for (int skip = 0; skip < 2 && frame != nullptr; skip++) {
      frame = frame->next;
   }
   if (frame != nullptr) {
      IO::WriteFrames(writer, frame);
   }
}


TraceFrame *
CaptureStackTrace()
{
   return nullptr;
}


void
Abort()
{
   abort();
}


void
ExitNow(int status)
{
   _exit(status);
}

} // namespace vma
