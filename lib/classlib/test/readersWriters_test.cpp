/* readersWriters_test.cpp --
 *    String reader and writer, buffered and console-copy writers, the
 *    console pair, printing of values and call frames.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "vma/IOLib.h"
#include "vma/Print.h"
#include "vma/ReaderImpl.h"
#include "vma/Throwable.h"
#include "vma/WriterImpl.h"
#include "vmaTestUtil.h"

using namespace vma;
using namespace vma::IO;
using vmatest::RecordingWriter;
using vmatest::Str;

namespace {

std::string
Identity(const Interface *object)
{
   StringRef text;
   object->ToString(text);
   return Str(text);
}

bool
StartsWith(const std::string &s, const std::string &prefix)
{
   return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

TEST(VmaStringReader, ReadsInChunksThenEnds)
{
   const char text[] = "0123456789";
   Reader *r = NewStringReader(text, 10);
   char buf[4];
   EXPECT_STREQ(r->GetName(), "<string>");
   EXPECT_TRUE(StartsWith(Identity(r), "StringReaderImpl@"));
   EXPECT_EQ(r->Read(buf, 4), 4);
   EXPECT_EQ(std::string(buf, 4), "0123");
   EXPECT_EQ(r->Read(buf, 4), 4);
   EXPECT_EQ(r->Read(buf, 4), 2);
   EXPECT_EQ(std::string(buf, 2), "89");
   EXPECT_EQ(r->Read(buf, 4), -1);
   EXPECT_EQ(r->Read(buf, 4), -1);
   delete r;

   StringRef ref(StringRef::BORROWED, "abc", 3);
   r = NewStringReader(ref);
   EXPECT_EQ(r->Close(), 0);
   EXPECT_EQ(r->Read(buf, 4), -1);
   delete r;

   r = NewStringReader("", 0);
   EXPECT_EQ(r->Read(buf, 4), -1);
   delete r;
}

TEST(VmaStringWriter, GrowthAndGetString)
{
   StringWriter *w = NewStringWriter(32);
   EXPECT_STREQ(w->GetName(), "<string>");
   EXPECT_TRUE(StartsWith(Identity(w), "StringWriterImpl@"));

   std::string bytes(31, 'a');
   w->Write(bytes.data(), 31);
   char *before = w->Reset();   /* Reset hands back the same buffer */
   w->Write(bytes.data(), 31);
   EXPECT_EQ(w->GetLength(), 31);
   w->Write("b", 1);            /* 32 >= 32: grows to 32 * 1.5 + 5 */
   char *after = w->Reset();
   EXPECT_NE(before, after);
   w->Write(bytes.data(), 31);
   w->Write("b", 1);

   StringRef copy;
   w->GetString(StringRef::COPY, copy);
   EXPECT_EQ(Str(copy), bytes + "b");
   EXPECT_EQ(copy.Chars()[32], '\0');
   EXPECT_EQ(w->GetLength(), 32);

   StringRef lent;
   w->GetString(StringRef::BORROWED, lent);
   EXPECT_EQ(lent.Chars(), after);
   EXPECT_FALSE(lent.IsOwned());

   /* Capacity 53: 52 more bytes fit, the 53rd grows again. */
   std::string twenty(20, 'c');
   w->Write(twenty.data(), 20);
   EXPECT_EQ(w->Reset(), after);
   delete w;

   StringWriter *empty = NewStringWriter();
   StringRef out(StringRef::COPY, "old", 3);
   empty->GetString(StringRef::COPY, out);
   EXPECT_EQ(out.Chars(), EmptyText);
   delete empty;
}

TEST(VmaStringWriter, HandOverAndReset)
{
   StringWriter *w = NewStringWriter(8);
   w->Write("hello", 5);
   StringRef taken;
   w->GetString(StringRef::OWNED, taken);
   EXPECT_TRUE(taken.IsOwned());
   EXPECT_STREQ(taken.Chars(), "hello");
   EXPECT_EQ(w->GetLength(), 5);   /* kept until Reset */

   char *fresh = w->Reset();
   ASSERT_NE(fresh, nullptr);
   EXPECT_NE(fresh, taken.Chars());
   EXPECT_EQ(w->GetLength(), 0);
   w->Write("again", 5);
   StringRef again;
   w->GetString(StringRef::COPY, again);
   EXPECT_EQ(Str(again), "again");

   /* Writing after a hand-over without Reset starts empty. */
   w->GetString(StringRef::OWNED, taken);
   w->Write("x", 1);
   w->GetString(StringRef::COPY, again);
   EXPECT_EQ(Str(again), "x");

   EXPECT_EQ(w->Close(), 0);
   EXPECT_EQ(w->GetLength(), 0);
   w->Write("after close", 11);
   w->GetString(StringRef::COPY, again);
   EXPECT_EQ(Str(again), "after close");
   delete w;
}

TEST(VmaBufferedWriter, BlocksAndFlush)
{
   RecordingWriter *target = new RecordingWriter;
   Writer *w = NewBufferedWriter(target);
   EXPECT_TRUE(StartsWith(Identity(w), "BufferedWriter@"));

   std::string data;
   for (int i = 0; i < 3000; i++) {
      data += (char)('a' + i % 26);
   }
   EXPECT_EQ(w->Write(data.data(), 3000), 3000);
   EXPECT_EQ(target->writes, (std::vector<int>{1024, 1024}));
   EXPECT_EQ(target->data, data.substr(0, 2048));

   w->Flush();
   EXPECT_EQ(target->writes, (std::vector<int>{1024, 1024, 952}));
   EXPECT_EQ(target->data, data);
   EXPECT_EQ(target->flushes, 1);

   /* Small writes collect; a remainder of exactly the capacity stays. */
   w->Write("ab", 2);
   EXPECT_EQ(target->writes.size(), 3u);
   std::string block(1022 + 1024, 'z');
   w->Write(block.data(), (int)block.size());
   EXPECT_EQ(target->writes.size(), 4u);
   w->Flush();
   EXPECT_EQ(target->writes.back(), 1024);

   EXPECT_EQ(w->Close(), 0);
   EXPECT_EQ(target->closes, 1);
   EXPECT_EQ(target->flushes, 3);
   delete w;
}

TEST(VmaBufferedWriter, DeleteDiscardsUnflushed)
{
   bool deleted = false;
   RecordingWriter *target = new RecordingWriter;
   target->deleted = &deleted;
   Writer *w = NewBufferedWriter(target, 16);
   w->Write("pending", 7);
   EXPECT_TRUE(target->data.empty());
   delete w;
   EXPECT_TRUE(deleted);
}

TEST(VmaConsoleCopyWriter, CopiesToConsole)
{
   ASSERT_NE(GetConsoleWriter(), nullptr);
   ASSERT_NE(GetConsoleReader(), nullptr);
   EXPECT_STREQ(GetConsoleWriter()->GetName(), "<output>");
   EXPECT_STREQ(GetConsoleReader()->GetName(), "<input>");

   /* Swap a recorder in as the console writer for the test. */
   ExitConsole();
   EXPECT_EQ(GetConsoleWriter(), nullptr);

   RecordingWriter *target = new RecordingWriter;
   Writer *w = NewConsoleCopyWriter(target);
   EXPECT_TRUE(StartsWith(Identity(w), "ConsoleCopyWriter@"));
   w->Write("no console", 10);          /* no console: the target only */
   EXPECT_EQ(target->data, "no console");
   InitConsole();
   ASSERT_NE(GetConsoleWriter(), nullptr);
   w->Write("", 0);
   w->Flush();
   EXPECT_EQ(target->flushes, 1);
   w->Close();
   EXPECT_EQ(target->closes, 1);
   delete w;
}

TEST(VmaPrint, ValuesAndNulls)
{
   RecordingWriter w;
   StringRef ref(StringRef::BORROWED, "refXX", 3);
   Print(&w, PrintBool(true), PrintText(" "), PrintBool(false), PrintText(" "),
         PrintInt(-5), PrintText(" "), PrintInt64(-123456789012345LL),
         PrintText(" "), PrintRef(&ref));
   EXPECT_EQ(w.data, "true false -5 -123456789012345 ref");
   EXPECT_EQ(w.writes.size(), 9u);   /* one Write per value */

   w.data.clear();
   Print(&w, PrintText(nullptr), PrintObject(nullptr), PrintPointer(nullptr),
         PrintHex(0xbeef), PrintHex64(0xbeefULL));
   EXPECT_EQ(w.data, "(null)(null)(null)0000beef000000000000beef");

   w.data.clear();
   Print(&w, PrintObject(&w));
   EXPECT_TRUE(StartsWith(w.data, "RecordingWriter@"));

   int x;
   char expected[32];
   snprintf(expected, sizeof expected, "%8p", (void *)&x);
   w.data.clear();
   Print(&w, PrintPointer(&x));
   EXPECT_EQ(w.data, expected);
}

TEST(VmaPrint, Durations)
{
   struct { int64_t ms; const char *text; } cases[] = {
      {3600000 + 2 * 60000 + 3000 + 4, "01:02:03.004"},
      {100LL * 3600000, "00:00:00.000"},
      {99LL * 3600000 + 59 * 60000 + 59999, "99:59:59.999"},
      {0, "00:00:00.000"},
      {-5, "00:00:00.000"},
   };
   for (auto &c : cases) {
      RecordingWriter w;
      Print(&w, PrintDuration(c.ms));
      EXPECT_EQ(w.data, c.text) << c.ms;
   }
}

TEST(VmaPrint, DateTimeText)
{
   TimeLib::DateTime record = {};
   record.century = 20;
   record.year = 6;
   record.month = 3;
   record.day = 9;
   record.hour = 7;
   record.minute = 5;
   record.second = 1;
   RecordingWriter w;
   Print(&w, PrintDateTime(&record));
   EXPECT_EQ(w.data, "2006-03-09 07:05:01");

   StringRef out;
   FormatDateTime(record, out);
   EXPECT_EQ(Str(out), "2006-03-09 07:05:01");
   EXPECT_TRUE(out.IsOwned());

   const char *oldTZ = getenv("TZ");
   std::string saved = oldTZ != nullptr ? oldTZ : "";
   setenv("TZ", "UTC0", 1);
   tzset();
   w.data.clear();
   Print(&w, PrintTime(1136073599999LL));   /* 2005-12-31 23:59:59.999 UTC */
   EXPECT_EQ(w.data, "2005-12-31 23:59:59");
   if (oldTZ != nullptr) {
      setenv("TZ", saved.c_str(), 1);
   } else {
      unsetenv("TZ");
   }
   tzset();
}

TEST(VmaPrint, Frames)
{
   TraceFrame *first = new TraceFrame;
   first->function.Set(StringRef::BORROWED, "Foo::Bar", 8);
   first->sourceFile.Set(StringRef::BORROWED, "foo.cpp", 7);
   first->line = 42;
   TraceFrame *second = first->next = new TraceFrame;
   second->function.Set(StringRef::COPY, "Baz", 3);
   second->offset = 0x1c;
   TraceFrame *third = second->next = new TraceFrame;
   third->module.Set(StringRef::COPY, "libx.so", 7);
   third->offset = 0xabc;
   TraceFrame *fourth = third->next = new TraceFrame;
   fourth->address = 0x1234;

   RecordingWriter w;
   WriteFrames(&w, first);
   char address[32];
   snprintf(address, sizeof address, "%8p", (void *)0x1234);
   EXPECT_EQ(w.data, std::string("   at Foo::Bar(foo.cpp:42)\n"
                                 "   at Baz+0000001c\n"
                                 "   at libx.so+00000abc\n"
                                 "   at ") + address + "\n");
   w.data.clear();
   WriteFrames(&w, nullptr);
   EXPECT_TRUE(w.data.empty());
   delete first;   /* the whole chain and its owned texts */
}

/* The bases give a name (null until set) and the class's identity. */
TEST(VmaReaderWriterBases, NamesAndIdentity)
{
   class Named : public WriterImpl {
   public:
      Named() {}
      void SetName(const char *n) { name.Set(StringRef::COPY, n, StrLen(n)); }
      int Write(const void *, int count) override { return count; }
      int Close() override { return 0; }
   } writer;
   EXPECT_EQ(writer.GetName(), nullptr);
   writer.SetName("named");
   EXPECT_STREQ(writer.GetName(), "named");
   EXPECT_TRUE(StartsWith(Identity(&writer), "WriterImpl@"));
   writer.Flush();

   class Source : public ReaderImpl {
   public:
      int Read(void *, int) override { return -1; }
      int Close() override { return 0; }
   } reader;
   EXPECT_EQ(reader.GetName(), nullptr);
   EXPECT_TRUE(StartsWith(Identity(&reader), "ReaderImpl@"));
}
