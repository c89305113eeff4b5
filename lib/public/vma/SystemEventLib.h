/* vma/SystemEventLib.h --
 *    The class library's logger: a writer that stamps each message with
 *    the time and a level name and writes it as one line to a
 *    destination writer, one message at a time; the process-wide
 *    installed logger; and the tracing and rollover writers.
 */
#ifndef VMA_SYSTEMEVENTLIB_H
#define VMA_SYSTEMEVENTLIB_H

#include <stdint.h>

#include "vma/Print.h"
#include "vma/RefCount.h"
#include "vma/StringRef.h"
#include "vma/Writer.h"

namespace vma {

namespace ThreadLib {
class Condition;
class Mutex;
}

namespace SystemEventLib {

/* Levels: a message of level L is written when the logger's level >= L. */
enum {
   LEVEL_NONE = 0,
   LEVEL_QUIET = 1,
   LEVEL_PANIC = 2,
   LEVEL_ERROR = 3,
   LEVEL_WARNING = 4,
   LEVEL_INFO = 5,
   LEVEL_VERBOSE = 6,
   LEVEL_TRIVIA = 7,
   LEVEL_COUNT = 8,
};

/* "none", "quiet", "panic", "error", "warning", "info", "verbose",
 * "trivia"; level must be 0 to 7. */
const StringRef &LevelName(int level);

/*
 * A message is BeginMessage(level), any writes, EndMessage(). Messages
 * through one logger object never interleave: BeginMessage waits while
 * another message of the same object is open. Copies share the
 * destination and the time stamps but not that exclusion.
 */
class Logger : public virtual IO::Writer {
public:
   enum { STAMP_INTERVAL_MS = 3600000 };

   /* A copy drops its reference on the logger it was copied from; a root
    * logger deletes its destination. */
   ~Logger() override;
   Logger(const Logger &) = delete;
   Logger &operator=(const Logger &) = delete;

   void ToString(StringRef &out) const override;   /* "Logger@..." */
   /* The next four go to the destination unchanged. */
   const char *GetName() const override;
   int Write(const void *bytes, int count) override;
   void Flush() override;
   int Close() override;

   /*
    * Opens a message of level (1 to 7; others throw RuntimeException*
    * "Unknown log level") and writes its stamp: "[DATE CCYY-MM-DD
    * HH:MM:SS " when more than an hour has passed since the last such
    * stamp (always for the first message), else "[HH:MM:SS.mmm " since
    * then; then the level name and "] ". A failed write closes the
    * message again and passes the exception on.
    */
   virtual void BeginMessage(int level);
   /*
    * Ends the line, flushes the destination and lets the next message
    * in. Throws RuntimeException* "Missing log level" when no message is
    * open. After a "panic" message the process aborts.
    */
   virtual void EndMessage();

   /* Closes an open message without ending its line (after a failed
    * write); nothing when none is open. */
   void AbandonMessage();

   int GetLevel() const { return level; }
   void SetLevel(int newLevel) { level = newLevel; }
   /* Sets the level named exactly name; false (level unchanged) when no
    * level has that name. */
   bool SetLevelByName(const StringRef &name);
   /* The name of the level; RuntimeException* "Unknown log level" when it
    * is outside 0 to 7. */
   const StringRef &GetLevelName() const;

   void AddRef();
   /* Deletes the logger when the count reaches 0; returns whether it
    * did. */
   bool Release();

private:
   friend Logger *NewLogger(IO::Writer *writer);
   friend Logger *CopyLogger(Logger *source);

   explicit Logger(IO::Writer *writer);
   explicit Logger(Logger *source);

   ThreadLib::Mutex *mutex;
   ThreadLib::Condition *condition;
   RefCount refCount;
   int level;
   int messageLevel;
   IO::Writer *writer;
   bool busy;
   Logger *parent;
   int64_t *lastStamp;
   int64_t *stampInterval;
};

/* A new root logger at level info on writer, which it owns from now on.
 * Release it (or delete it) when done. */
Logger *NewLogger(IO::Writer *writer);
/* A new logger sharing source's destination, lock and stamps, at
 * source's level; it holds a reference on source until it goes. */
Logger *CopyLogger(Logger *source);

/* The process-wide logger (null at start). Not locked: install it before
 * threads log. The logger stays the caller's. */
void SetLogger(Logger *logger);
Logger *GetLogger();

/* Writes the values through logger, then EndMessage. On a failed write
 * the message is abandoned and the exception passes on. */
template <typename... Values>
void
LogMessage(Logger *logger, const Values &...values)
{
   static_assert(sizeof...(Values) >= 1 && sizeof...(Values) <= 9,
                 "LogMessage takes 1 to 9 values");
   try {
      IO::Print(logger, values...);
   } catch (...) {
      logger->AbandonMessage();
      throw;
   }
   logger->EndMessage();
}

/* How the library logs: one message of level through the installed
 * logger when there is one and its level admits it; else nothing. */
template <typename... Values>
void
LogAtLevel(int level, const Values &...values)
{
   Logger *logger = GetLogger();
   if (logger != nullptr && logger->GetLevel() >= level) {
      logger->BeginMessage(level);
      LogMessage(logger, values...);
   }
}

/* A writer that reports every write, flush and close to logger at
 * traceLevel before passing it to inner (owned). The logger is
 * borrowed. */
IO::Writer *NewTraceWriter(Logger *logger, int traceLevel, IO::Writer *inner);
/* A named writer that keeps its settings and writes nothing. */
IO::Writer *NewRolloverWriter(const char *text, const char *name, int setting1,
                              int setting2);

} // namespace SystemEventLib
} // namespace vma

#endif
