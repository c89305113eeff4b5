/* Throwable.cpp --
 *    The root of the exceptions, its message creations and trace frames.
 */
#include "vma/Throwable.h"

#include <string.h>

#include "vma/Util.h"

namespace vma {

TraceFrame::~TraceFrame()
{
   /* Iterative, so that a long chain does not use the stack. */
   TraceFrame *frame = next;
   next = nullptr;
   while (frame != nullptr) {
      TraceFrame *after = frame->next;
      frame->next = nullptr;
      delete frame;
      frame = after;
   }
}


Throwable::Throwable()
   : ownsMessage(false), message(const_cast<char *>(EmptyText)),
     messageLength(0), trace(CaptureStackTrace())
{
}


Throwable::Throwable(const char *text)
   : ownsMessage(false), message(nullptr), messageLength(0),
     trace(CaptureStackTrace())
{
   if (text != nullptr) {
      SetMessageCopy(text, (int)strlen(text));
   }
}


Throwable::Throwable(char *text, AdoptTag)
   : ownsMessage(text != nullptr), message(text),
     messageLength(text != nullptr ? (int)strlen(text) : 0),
     trace(CaptureStackTrace())
{
}


Throwable::Throwable(StringRef &text)
   : ownsMessage(false), message(nullptr), messageLength(0),
     trace(CaptureStackTrace())
{
   if (text.IsOwned()) {
      /* Take the buffer over; the reference is left borrowing it. */
      messageLength = text.Length();
      message = text.Detach();
      ownsMessage = true;
   } else if (text.Chars() != nullptr) {
      SetMessageCopy(text.Chars(), text.Length());
   }
}


Throwable::Throwable(const StringRef &text, CopyTag)
   : ownsMessage(false), message(nullptr), messageLength(0),
     trace(CaptureStackTrace())
{
   if (text.Chars() != nullptr) {
      SetMessageCopy(text.Chars(), text.Length());
   }
}


Throwable::~Throwable()
{
   if (ownsMessage) {
      delete[] message;
   }
   delete trace;
}


const char *
Throwable::GetMessage() const
{
   return message;
}


void
Throwable::SetMessageCopy(const char *text, int length)
{
   message = new char[length + 1];
   memcpy(message, text, length);
   message[length] = '\0';
   messageLength = length;
   ownsMessage = true;
}

} // namespace vma
