/* Logger.cpp --
 *    The leveled logger with its date and duration stamps, the
 *    installed logger, and the tracing and rollover writers.
 */
#include "vma/SystemEventLib.h"

#include <atomic>

#include "LoggerInt.h"
#include "vma/Convert.h"
#include "vma/Exceptions.h"
#include "vma/ThreadLib.h"
#include "vma/TimeLib.h"
#include "vma/Util.h"
#include "vma/WriterImpl.h"

namespace vma {
namespace SystemEventLib {

namespace {

Logger *installedLogger = nullptr;
std::atomic<LoggerClock> loggerClock{nullptr};


int64_t
Now()
{
   LoggerClock clock = loggerClock.load(std::memory_order_relaxed);
   return clock != nullptr ? clock() : TimeLib::NowMillis();
}


/* Made on first use, so that loggers work from static set-up too. */
const StringRef *
LevelNames()
{
   static const StringRef names[LEVEL_COUNT] = {
      StringRef("none"), StringRef("quiet"), StringRef("panic"),
      StringRef("error"), StringRef("warning"), StringRef("info"),
      StringRef("verbose"), StringRef("trivia"),
   };
   return names;
}


[[noreturn]] void
ThrowUnknownLevel()
{
   throw new RuntimeException("Unknown log level");
}

} // namespace


void
SetLoggerClock(LoggerClock clock)
{
   loggerClock.store(clock, std::memory_order_relaxed);
}


const StringRef &
LevelName(int level)
{
   if (level < 0 || level >= LEVEL_COUNT) {
      ThrowUnknownLevel();
   }
   return LevelNames()[level];
}


Logger::Logger(IO::Writer *writer)
   : mutex(ThreadLib::NewMutex()),
     condition(ThreadLib::NewCondition()),
     level(LEVEL_INFO),
     messageLevel(0),
     writer(writer),
     busy(false),
     parent(nullptr),
     lastStamp(new int64_t(0)),
     stampInterval(new int64_t(STAMP_INTERVAL_MS))
{
}


Logger::Logger(Logger *source)
   : mutex(source->mutex),
     condition(source->condition),
     level(source->level),
     messageLevel(0),
     writer(source->writer),
     busy(false),
     parent(source),
     lastStamp(source->lastStamp),
     stampInterval(source->stampInterval)
{
   source->refCount.Inc();
}


Logger::~Logger()
{
   if (parent != nullptr) {
      if (parent->refCount.Dec()) {
         delete parent;
      }
   } else {
      delete mutex;
      delete condition;
      delete writer;
      delete lastStamp;
      delete stampInterval;
   }
}


void
Logger::ToString(StringRef &out) const
{
   IdentityString(dynamic_cast<const void *>(this), "Logger", out);
}


const char *
Logger::GetName() const
{
   return writer->GetName();
}


int
Logger::Write(const void *bytes, int count)
{
   return writer->Write(bytes, count);
}


void
Logger::Flush()
{
   writer->Flush();
}


int
Logger::Close()
{
   return writer->Close();
}


/*
 * The stamp is chosen under the lock, so that copies writing at once
 * agree on the last date line. The message itself is written without
 * the lock: busy keeps other messages of this object out.
 */
void
Logger::BeginMessage(int newLevel)
{
   if (newLevel < 1 || newLevel >= LEVEL_COUNT) {
      ThrowUnknownLevel();
   }
   int64_t now = Now();

   mutex->Lock();
   while (busy) {
      condition->Wait(mutex);
   }
   busy = true;
   messageLevel = newLevel;
   int64_t since = now - *lastStamp;
   bool dated = since > *stampInterval;
   if (dated) {
      *lastStamp = now;
   }
   mutex->Unlock();

   try {
      if (dated) {
         IO::Print(writer, IO::PrintText("[DATE "), IO::PrintTime(now));
      } else {
         IO::Print(writer, IO::PrintText("["), IO::PrintDuration(since));
      }
      IO::Print(writer, IO::PrintText(" "), IO::PrintRef(&LevelNames()[newLevel]),
                IO::PrintText("] "));
   } catch (...) {
      AbandonMessage();
      throw;
   }
}


/* Wakes every waiter: copies share the condition, and each waits for its
 * own object. */
void
Logger::AbandonMessage()
{
   mutex->Lock();
   if (busy || messageLevel != 0) {
      busy = false;
      messageLevel = 0;
      condition->Broadcast();
   }
   mutex->Unlock();
}


void
Logger::EndMessage()
{
   mutex->Lock();
   int ending = messageLevel;
   mutex->Unlock();
   if (ending == 0) {
      throw new RuntimeException("Missing log level");
   }

   try {
      writer->Write("\n", 1);
      writer->Flush();
   } catch (...) {
      AbandonMessage();
      if (ending == LEVEL_PANIC) {
         Abort();
      }
      throw;
   }
   AbandonMessage();
   if (ending == LEVEL_PANIC) {
      Abort();
   }
}


bool
Logger::SetLevelByName(const StringRef &name)
{
   for (int i = 0; i < LEVEL_COUNT; i++) {
      const StringRef &candidate = LevelNames()[i];
      if (candidate.Length() == name.Length() &&
          StringRef::Compare(candidate, name) == 0) {
         level = i;
         return true;
      }
   }
   return false;
}


const StringRef &
Logger::GetLevelName() const
{
   return LevelName(level);
}


void
Logger::AddRef()
{
   refCount.Inc();
}


bool
Logger::Release()
{
   bool last = refCount.Dec();
   if (last) {
      delete this;
   }
   return last;
}


Logger *
NewLogger(IO::Writer *writer)
{
   return new Logger(writer);
}


Logger *
CopyLogger(Logger *source)
{
   return new Logger(source);
}


void
SetLogger(Logger *logger)
{
   installedLogger = logger;
}


Logger *
GetLogger()
{
   return installedLogger;
}


class TraceWriter : public IO::WriterImpl {
public:
   TraceWriter(Logger *logger, int traceLevel, IO::Writer *inner)
      : logger(logger), traceLevel(traceLevel), inner(inner)
   {
   }

   ~TraceWriter() override { delete inner; }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "TraceWriter", out);
   }

   int Write(const void *bytes, int count) override
   {
      if (Admitted()) {
         StringRef text(StringRef::BORROWED, (const char *)bytes, count);
         logger->BeginMessage(traceLevel);
         LogMessage(logger, IO::PrintText("TraceWriter: "), IO::PrintText("\""),
                    IO::PrintRef(&text), IO::PrintText("\""));
      }
      return inner->Write(bytes, count);
   }

   void Flush() override
   {
      if (Admitted()) {
         logger->BeginMessage(traceLevel);
         LogMessage(logger, IO::PrintText("TraceWriter::Flush"));
      }
      inner->Flush();
   }

   int Close() override
   {
      if (Admitted()) {
         logger->BeginMessage(traceLevel);
         LogMessage(logger, IO::PrintText("TraceWriter::Close"));
      }
      return inner->Close();
   }

private:
   bool Admitted() const
   {
      return logger != nullptr && logger->GetLevel() >= traceLevel;
   }

   Logger *logger;
   int traceLevel;
   IO::Writer *inner;
};


/* Keeps what it was made with; no component gives it a destination. */
class RolloverWriter : public IO::WriterImpl {
public:
   RolloverWriter(const char *text, const char *writerName, int setting1,
                  int setting2)
      : mutex(ThreadLib::NewMutex()), setting1(setting1), setting2(setting2)
   {
      this->text.Set(StringRef::COPY, text, StrLen(text));
      name.Set(StringRef::COPY, writerName, StrLen(writerName));
   }

   ~RolloverWriter() override { delete mutex; }

   void ToString(StringRef &out) const override
   {
      IdentityString(dynamic_cast<const void *>(this), "RolloverWriter", out);
   }

   /* Nothing is written, and the count says so. */
   int Write(const void *, int) override { return 0; }
   void Flush() override {}
   int Close() override { return 0; }

private:
   StringRef text;
   ThreadLib::Mutex *mutex;
   int setting1;
   int setting2;
};


IO::Writer *
NewTraceWriter(Logger *logger, int traceLevel, IO::Writer *inner)
{
   return new TraceWriter(logger, traceLevel, inner);
}


IO::Writer *
NewRolloverWriter(const char *text, const char *name, int setting1, int setting2)
{
   return new RolloverWriter(text, name, setting1, setting2);
}

} // namespace SystemEventLib
} // namespace vma
