/* logger_test.cpp --
 *    The class library's logger: stamps, levels, copies, whole lines
 *    from several threads, panic, and the trace and rollover writers.
 */
#include <stdlib.h>
#include <time.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LoggerInt.h"
#include "vmaTestUtil.h"
#include "vma/Exceptions.h"
#include "vma/Node.h"
#include "vma/NodeType.h"
#include "vma/PosixWriter.h"
#include "vma/SystemEventLib.h"

using namespace vma;
using namespace vma::SystemEventLib;
using vmatest::Catch;
using vmatest::RecordingWriter;
using vmatest::Str;

namespace {

// Milliseconds since 1970 that the logger under test takes for the present. It moves when a test
// assigns it and not otherwise, so the expected stamps can be written out in full.
int64_t fakeNow;

int64_t
FakeClock()
{
   return fakeNow;
}

/* 2006-03-14 09:05:07 UTC */
const int64_t kMarch2006 = 1142327107000LL;


class LoggerTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The date lines are compared as literal UTC text, so the zone is fixed first; tzset makes
      // the C library read TZ again.
      setenv("TZ", "UTC", 1);
      tzset();
      fakeNow = kMarch2006;
      SetLoggerClock(FakeClock);
      // The logger takes over the writer: it is deleted along with the last logger that uses it,
      // so the fixture never deletes it and must not read it after that.
      sink = new RecordingWriter();
      logger = NewLogger(sink);
   }

   void TearDown() override
   {
      // Uninstalls the logger while it is still alive, so that the installed pointer does not
      // outlast this test.
      SetLogger(nullptr);
      SetLoggerClock(nullptr);
      // Null when a test has given up the fixture's reference itself.
      if (logger != nullptr) {
         logger->Release();
      }
   }

   // Writes one whole message. BeginMessage puts out the stamp and opens the message, LogMessage
   // adds the text and the line end and closes it again; no EndMessage is needed.
   void Message(int level, const char *text)
   {
      logger->BeginMessage(level);
      LogMessage(logger, IO::PrintText(text));
   }

   RecordingWriter *sink;
   Logger *logger;
};


/* A destination whose writes fail while armed. */
class FailingWriter : public RecordingWriter {
public:
   // Switched between calls, so a test can pick whether the stamp or the text fails.
   bool armed = false;
   int Write(const void *bytes, int count) override
   {
      if (armed) {
         // Thrown as a pointer, so a handler has to name the pointer type to catch it.
         throw new IO::IOException("disk full");
      }
      return RecordingWriter::Write(bytes, count);
   }
};

} // namespace


TEST_F(LoggerTest, StampsDateLinesAndDurations)
{
   // Offsets count from the first message, but a printed duration counts from the last date line.
   // The row at 3600001 is over an hour on and starts a new base, so the row at 3600006 shows 5
   // ms. The last row is 363600000 ms, or 101 hours, after the start: four days and five hours on,
   // at 14:05:07 on the 18th.
   struct {
      int64_t at;   /* milliseconds after the first message */
      const char *want;
   } steps[] = {
      {0, "[DATE 2006-03-14 09:05:07 info] m\n"},
      {1800250, "[00:30:00.250 info] m\n"},
      {3600000, "[01:00:00.000 info] m\n"},          /* exactly an hour: no date */
      {3600001, "[DATE 2006-03-14 10:05:07 info] m\n"},
      {3600006, "[00:00:00.005 info] m\n"},
      {3600001 + 100 * 3600000LL - 1, "[DATE 2006-03-18 14:05:07 info] m\n"},
   };
   for (const auto &s : steps) {
      sink->data.clear();
      fakeNow = kMarch2006 + s.at;
      Message(LEVEL_INFO, "m");
      EXPECT_EQ(sink->data, s.want) << s.at;
   }
   // One flush for each of the six rows, counted before the late message adds its own.
   EXPECT_EQ(sink->flushes, 6);

   /* A message whose time is older than the last date line (it waited
    * for the logger) shows no negative duration. */
   sink->data.clear();
   // The last row wrote a date line, so this time lies 10 ms before the base; the difference of
   // -10 is shown as zero and brings no new date line.
   fakeNow -= 10;
   Message(LEVEL_ERROR, "late");
   EXPECT_EQ(sink->data, "[00:00:00.000 error] late\n");
}


TEST_F(LoggerTest, LevelsAdmitAndName)
{
   SetLogger(logger);
   // LogAtLevel writes to the installed logger, hence the SetLogger call above. A new logger
   // stands at info, which lets this one in and drops the verbose one.
   LogAtLevel(LEVEL_INFO, IO::PrintText("kept "), IO::PrintInt(5));
   LogAtLevel(LEVEL_VERBOSE, IO::PrintText("dropped"));
   EXPECT_EQ(sink->data, "[DATE 2006-03-14 09:05:07 info] kept 5\n");
   EXPECT_EQ(Str(logger->GetLevelName()), "info");

   // The rows build on each other: level is what the logger holds after the row, and a refused
   // name keeps the level set before. "panicked" is refused after "panic" was taken, so the level
   // stays 2. A name has to match in full and in case.
   struct {
      const char *name;
      int length;
      bool ok;
      int level;
   } names[] = {
      {"trivia", 6, true, 7},  {"Trivia", 6, false, 7}, {"triv", 4, false, 7},
      {"none", 4, true, 0},    {"panic", 5, true, 2},   {"panicked", 8, false, 2},
      {"warning", 7, true, 4}, {"", 0, false, 4},
   };
   for (const auto &n : names) {
      EXPECT_EQ(logger->SetLevelByName(StringRef(StringRef::BORROWED, n.name, n.length)),
                n.ok)
         << n.name;
      EXPECT_EQ(logger->GetLevel(), n.level) << n.name;
   }
   EXPECT_EQ(Str(logger->GetLevelName()), "warning");

   // SetLevel takes a number beyond trivia (7) without complaint; the error comes when the name is
   // asked for.
   logger->SetLevel(8);
   auto e = Catch<RuntimeException>([&] { logger->GetLevelName(); });
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->GetMessage(), "Unknown log level");

   /* Without an installed logger nothing is written anywhere. */
   SetLogger(nullptr);
   sink->data.clear();
   LogAtLevel(LEVEL_PANIC, IO::PrintText("nobody"));
   EXPECT_EQ(sink->data, "");
}


TEST_F(LoggerTest, MessageBracketsAreChecked)
{
   auto missing = Catch<RuntimeException>([&] { logger->EndMessage(); });
   ASSERT_NE(missing, nullptr);
   EXPECT_STREQ(missing->GetMessage(), "Missing log level");

   // 0 can be set as a threshold, under the name "none", but is no level for a message; 8 and -1
   // lie just outside the range.
   for (int bad : {0, 8, -1}) {
      auto e = Catch<RuntimeException>([&] { logger->BeginMessage(bad); });
      ASSERT_NE(e, nullptr) << bad;
      EXPECT_STREQ(e->GetMessage(), "Unknown log level");
   }
   /* Nothing was left open by the refused levels. */
   Message(LEVEL_TRIVIA, "after");
   // The logger still stands at info, yet a trivia message is written: BeginMessage does not
   // compare with the threshold, LogAtLevel does. The date stamp shows that the refused calls
   // wrote nothing.
   EXPECT_EQ(sink->data, "[DATE 2006-03-14 09:05:07 trivia] after\n");
}


TEST_F(LoggerTest, FailedWriteClosesTheMessage)
{
   // Gives up the fixture's logger, and sink with it; sink is not to be used in this test from
   // here on. TearDown releases the replacement.
   logger->Release();
   FailingWriter *failing = new FailingWriter();
   logger = NewLogger(failing);

   failing->armed = true;
   // Here the stamp itself fails. The message must not count as open afterwards, which the refused
   // EndMessage shows.
   auto begin = Catch<IO::IOException>([&] { logger->BeginMessage(LEVEL_INFO); });
   ASSERT_NE(begin, nullptr);
   auto end = Catch<RuntimeException>([&] { logger->EndMessage(); });
   ASSERT_NE(end, nullptr);
   EXPECT_STREQ(end->GetMessage(), "Missing log level");

   failing->armed = false;
   logger->BeginMessage(LEVEL_INFO);
   failing->armed = true;
   // Now the stamp gets through and the text fails, so LogMessage has to close the message on its
   // way out; left open, it would keep the logger from the next message.
   auto body = Catch<IO::IOException>(
      [&] { LogMessage(logger, IO::PrintText("lost")); });
   ASSERT_NE(body, nullptr);
   failing->armed = false;
   /* The next message is let in at once. */
   Message(LEVEL_INFO, "next");
   // Searched for rather than compared whole, because the stamp of the lost message was written
   // before it.
   EXPECT_NE(failing->data.find("info] next\n"), std::string::npos);
}


TEST_F(LoggerTest, PanicMessageIsFlushedThenAborts)
{
   // The statement runs in a child process, and the pattern is matched against what that child
   // wrote to stderr. That is why the logger writes to descriptor 2, and why text not flushed
   // before the abort would fail the match.
   EXPECT_DEATH(
      {
         Logger *toStderr = NewLogger(new IO::PosixWriter(2, "stderr"));
         toStderr->BeginMessage(LEVEL_PANIC);
         LogMessage(toStderr, IO::PrintText("cannot go on: "), IO::PrintInt(42));
      },
      "panic\\] cannot go on: 42");
}


TEST_F(LoggerTest, ThreadsWriteWholeLines)
{
   const int perThread = 200;
   // The line goes out in seven pieces with the tag at both ends. The logger belongs to one thread
   // from BeginMessage until LogMessage returns; pieces of the other thread in between would break
   // the pattern below.
   auto worker = [&](const char *tag) {
      for (int i = 0; i < perThread; i++) {
         logger->BeginMessage(LEVEL_INFO);
         LogMessage(logger, IO::PrintText(tag), IO::PrintText("-"), IO::PrintInt(i),
                    IO::PrintText("-"), IO::PrintText("abcdefgh"), IO::PrintText("-"),
                    IO::PrintText(tag));
      }
   };
   std::thread a(worker, "A");
   std::thread b(worker, "B");
   a.join();
   b.join();

   // The clock stands still, so the first line carries the date and later ones a zero duration.
   std::regex line(R"(\[(DATE 2006-03-14 09:05:07|00:00:00\.000) info\] ([AB])-\d+-abcdefgh-([AB]))");
   std::istringstream in(sink->data);
   std::string text;
   int lines = 0;
   int nextOf[2] = {0, 0};
   while (std::getline(in, text)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, line)) << text;
      EXPECT_EQ(m[2], m[3]) << text;
      int who = m[2] == "A" ? 0 : 1;
      // Numbers of one thread must come in order, whatever the mix of the two. The closing hyphen
      // keeps "A-1-" from matching "A-10-".
      std::string want = std::string(who == 0 ? "A" : "B") + "-" +
                         std::to_string(nextOf[who]++) + "-";
      EXPECT_NE(text.find(want), std::string::npos) << text;
      lines++;
   }
   EXPECT_EQ(lines, 2 * perThread);
}


TEST_F(LoggerTest, CopiesShareStampsAndKeepTheSourceAlive)
{
   bool destinationDeleted = false;
   // The writer sets this flag when it is destroyed.
   sink->deleted = &destinationDeleted;
   logger->SetLevel(LEVEL_VERBOSE);

   Logger *first = CopyLogger(logger);
   Logger *second = CopyLogger(logger);
   EXPECT_EQ(first->GetLevel(), LEVEL_VERBOSE);

   Message(LEVEL_INFO, "root");
   // The copy's message shows 1.5 seconds since the date line written through the source logger,
   // so the base time is shared; a base of its own would have brought a date line.
   fakeNow += 1500;
   first->BeginMessage(LEVEL_VERBOSE);
   LogMessage(first, IO::PrintText("copy"));
   EXPECT_EQ(sink->data, "[DATE 2006-03-14 09:05:07 info] root\n"
                         "[00:00:01.500 verbose] copy\n");

   // False, because the two copies still hold the source. Releasing a copy destroys that copy, but
   // the writer lives until the second one goes.
   EXPECT_FALSE(logger->Release());
   // Keeps TearDown from releasing it a second time.
   logger = nullptr;
   EXPECT_TRUE(first->Release());
   EXPECT_FALSE(destinationDeleted);
   second->BeginMessage(LEVEL_INFO);
   LogMessage(second, IO::PrintText("still here"));
   EXPECT_TRUE(second->Release());
   EXPECT_TRUE(destinationDeleted);
}


TEST_F(LoggerTest, TraceWriterReportsWhenAdmitted)
{
   RecordingWriter *inner = new RecordingWriter();
   std::unique_ptr<IO::Writer> trace(NewTraceWriter(logger, LEVEL_VERBOSE, inner));

   EXPECT_EQ(trace->Write("abc", 3), 3);
   trace->Flush();
   EXPECT_EQ(sink->data, "");   /* level info does not admit verbose */

   logger->SetLevel(LEVEL_VERBOSE);
   // The quote inside the data appears unescaped in the trace line.
   EXPECT_EQ(trace->Write("de\"f", 4), 4);
   trace->Flush();
   EXPECT_EQ(trace->Close(), 0);
   EXPECT_EQ(sink->data, "[DATE 2006-03-14 09:05:07 verbose] TraceWriter: \"de\"f\"\n"
                         "[00:00:00.000 verbose] TraceWriter::Flush\n"
                         "[00:00:00.000 verbose] TraceWriter::Close\n");
   // Both writes arrive, including "abc", which was passed on without being traced.
   EXPECT_EQ(inner->data, "abcde\"f");
   EXPECT_EQ(inner->flushes, 2);
   EXPECT_EQ(inner->closes, 1);

   StringRef id;
   trace->ToString(id);
   // rfind with position 0 tests for a prefix; the rest of the identity is not predictable.
   EXPECT_EQ(Str(id).rfind("TraceWriter@", 0), 0u);
}


TEST_F(LoggerTest, RolloverWriterWritesNothing)
{
   std::unique_ptr<IO::Writer> w(NewRolloverWriter("base", "roll", 10, 2));
   EXPECT_STREQ(w->GetName(), "roll");
   // Reports 0 of the 3 bytes as written.
   EXPECT_EQ(w->Write("xyz", 3), 0);
   w->Flush();
   EXPECT_EQ(w->Close(), 0);
   StringRef id;
   w->ToString(id);
   EXPECT_EQ(Str(id).rfind("RolloverWriter@", 0), 0u);
   // Uses id again: ToString replaces the old text, or the prefix test would fail.
   logger->ToString(id);
   EXPECT_EQ(Str(id).rfind("Logger@", 0), 0u);
   EXPECT_STREQ(logger->GetName(), "recording");
}


TEST_F(LoggerTest, LogNodeWritesTheTreeAtInfo)
{
   NodeLib::Node *a = NodeLib::NewNamedElement("a", false);
   a->AppendChild(NodeLib::NewNamedElement("b", false));
   NodeLib::LogNode(a);   /* no logger installed */
   SetLogger(logger);
   NodeLib::LogNode(a);
   // LogNode puts a newline before the tree and one after it; the logger's own line end makes the
   // blank line.
   EXPECT_EQ(sink->data, "[DATE 2006-03-14 09:05:07 info] \n<a><b/></a>\n\n");
   logger->SetLevel(LEVEL_WARNING);
   NodeLib::LogNode(a);
   EXPECT_EQ(sink->data, "[DATE 2006-03-14 09:05:07 info] \n<a><b/></a>\n\n");
   a->DeleteTree();
}
