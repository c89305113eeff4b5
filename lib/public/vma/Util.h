/* vma/Util.h --
 *    Small shared utilities of the class library: error texts,
 *    identifiers, the session directory, stack traces and ending the
 *    process.
 */
#ifndef VMA_UTIL_H
#define VMA_UTIL_H

namespace vma {

class StringRef;
class Throwable;
struct TraceFrame;

namespace IO {
class Writer;
}

/* Sets text to an owned copy of the system's text for the current errno. */
void GetErrorText(StringRef &text);
/* Sets text to a new random identifier of 36 characters
 * ("%8x-%4x-%4x-%4x-%4x%4x%4x", blank-padded). Reseeds random(). */
void NewUuidText(StringRef &text);
/* Sets text to "/var/tmp/session" (borrowed). Creates nothing. */
void GetSessionDirectory(StringRef &text);
/* Writes the exception's recorded frames from the third on. */
void WriteStackTrace(IO::Writer *writer, const Throwable *exception);
/* The call frames recorded into every new exception: none here (null). */
TraceFrame *CaptureStackTrace();
/* abort(). */
[[noreturn]] void Abort();
/* _exit(status): ends the process at once, without exit handlers. */
[[noreturn]] void ExitNow(int status);

} // namespace vma

#endif
