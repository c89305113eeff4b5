/* vma/Throwable.h --
 *    The root of the class library's exceptions and the captured call
 *    frames they carry.
 */
#ifndef VMA_THROWABLE_H
#define VMA_THROWABLE_H

#include <stdint.h>
#include "vma/StringRef.h"

namespace vma {

/* One frame of a captured call chain. Destroying a frame destroys every
 * frame after it. */
struct TraceFrame {
   uintptr_t address = 0;     /* code address of the frame */
   uint32_t offset = 0;       /* from the function or module below */
   StringRef module;          /* may be empty */
   StringRef function;        /* may be empty */
   StringRef sourceFile;      /* may be empty */
   int line = 0;              /* meaningful when sourceFile is not empty */
   TraceFrame *next = nullptr;

   TraceFrame() {}
   TraceFrame(const TraceFrame &) = delete;
   TraceFrame &operator=(const TraceFrame &) = delete;
   ~TraceFrame();
};

/* Tags choosing how a throwable gets its message. */
struct AdoptTag {};
struct CopyTag {};
constexpr AdoptTag Adopt{};
constexpr CopyTag Copy{};

/*
 * Exceptions are thrown as pointers: throw new IOException(...); the
 * handler that finishes handling deletes the object. A handler that
 * rethrows passes ownership on.
 *
 * Messages are set in one of five ways:
 *    Throwable()                     no message: a static empty text
 *    Throwable(const char *)         copied; null gives no message (null)
 *    Throwable(char *, Adopt)        a new[] text adopted and freed
 *    Throwable(StringRef &)          taken over: the reference's buffer when
 *                                    it owns one (it is left borrowing it),
 *                                    a copy otherwise
 *    Throwable(const StringRef &, Copy)  a copy of the characters
 */
class Throwable {
public:
   Throwable();
   explicit Throwable(const char *message);
   Throwable(char *message, AdoptTag);
   explicit Throwable(StringRef &message);
   Throwable(const StringRef &message, CopyTag);
   Throwable(const Throwable &) = delete;
   Throwable &operator=(const Throwable &) = delete;
   virtual ~Throwable();

   /* The message (NUL-terminated), or null when there is none. */
   virtual const char *GetMessage() const;

   int GetMessageLength() const { return messageLength; }
   /* The call frames recorded at creation, or null. */
   const TraceFrame *GetTrace() const { return trace; }

private:
   void SetMessageCopy(const char *text, int length);

   bool ownsMessage;
   char *message;
   int messageLength;
   TraceFrame *trace;
};

} // namespace vma

#endif
