/* exceptions_test.cpp --
 *    Message creations, ownership and the class tree of the exceptions.
 */
#include <string.h>

#include "vma/Exceptions.h"
#include "vma/Util.h"
#include "vma/IOLib.h"
#include "vmaTestUtil.h"

using namespace vma;
using vmatest::Catch;

TEST(VmaExceptions, MessageCreations)
{
   {
      Exception e;
      ASSERT_NE(e.GetMessage(), nullptr);
      EXPECT_STREQ(e.GetMessage(), "");
      EXPECT_EQ(e.GetMessageLength(), 0);
   }
   {
      const char *null = nullptr;
      IO::EOFException e(null);
      EXPECT_EQ(e.GetMessage(), nullptr);
      EXPECT_EQ(e.GetMessageLength(), 0);
   }
   {
      char text[] = "copied";
      Exception e(text);
      text[0] = 'X';
      EXPECT_STREQ(e.GetMessage(), "copied");
      EXPECT_EQ(e.GetMessageLength(), 6);
   }
   {
      char *text = StrDup("adopted");
      Exception e(text, Adopt);
      EXPECT_EQ(e.GetMessage(), text);   /* the same buffer, freed with e */
   }
   {
      StringRef borrowed(StringRef::BORROWED, "abcdef", 3);
      IllegalArgumentException e(borrowed, Copy);
      EXPECT_STREQ(e.GetMessage(), "abc");
      EXPECT_EQ(e.GetMessageLength(), 3);
   }
}

/* Taking over an owning reference: the buffer is freed exactly once (ASan
 * reports a double free or a leak otherwise). */
TEST(VmaExceptions, TakeOverFromOwningReference)
{
   StringRef owned(StringRef::COPY, "message", 7);
   const char *buffer = owned.Chars();
   Exception *e = new Exception(owned);
   EXPECT_EQ(e->GetMessage(), buffer);
   EXPECT_FALSE(owned.IsOwned());
   EXPECT_EQ(owned.Chars(), buffer);
   delete e;
   owned.Clear();

   /* A borrowing reference is copied. */
   StringRef borrowed(StringRef::BORROWED, "text", 4);
   Exception copy(borrowed);
   EXPECT_NE(copy.GetMessage(), borrowed.Chars());
   EXPECT_STREQ(copy.GetMessage(), "text");
}

TEST(VmaExceptions, RuntimeComposites)
{
   StringRef prefix(StringRef::BORROWED, "abc", 3);
   RuntimeException composite(prefix, "xyz");
   EXPECT_STREQ(composite.GetMessage(), "abc: xyz");
   EXPECT_EQ(composite.GetMessageLength(), 8);

   IO::IOException cause("disk full");
   RuntimeException wrapped(&cause);
   EXPECT_STREQ(wrapped.GetMessage(), "disk full");
   EXPECT_NE(wrapped.GetMessage(), cause.GetMessage());

   IO::EOFException noMessage((const char *)nullptr);
   RuntimeException fromNull(&noMessage);
   EXPECT_EQ(fromNull.GetMessage(), nullptr);
}

TEST(VmaExceptions, InputExceptionPosition)
{
   const char *source = "file.xml";
   XMLParseLib::CloseTagException e(source, 3, 14, "unexpected tag");
   EXPECT_EQ(e.GetSource(), source);
   EXPECT_EQ(e.GetLine(), 3);
   EXPECT_EQ(e.GetColumn(), 14);
   EXPECT_STREQ(e.GetMessage(), "unexpected tag");

   TokenLib::BadCharException bad(source, 1, 2, (char)0xe9);
   EXPECT_STREQ(bad.GetMessage(), "Bad character");
   EXPECT_EQ(bad.GetChar(), (signed char)0xe9);
   EXPECT_LT(bad.GetChar(), 0);
}

/* Handlers catch by the class they handle; EOF is not an I/O exception. */
TEST(VmaExceptions, ClassTree)
{
   auto io = Catch<IO::IOException>([] {
      throw new XMLParseLib::AttributeException("s", 1, 1, "attr");
   });
   ASSERT_TRUE(io);
   EXPECT_NE(dynamic_cast<TokenLib::InputException *>(io.get()), nullptr);

   auto number = Catch<NumberFormatException>([] { throw new NumberRangeException(); });
   EXPECT_TRUE(number);

   auto runtime = Catch<RuntimeException>([] { throw new UnimplementedException("x"); });
   EXPECT_TRUE(runtime);

   auto dload = Catch<DLoadLib::DynamicLibraryException>(
      [] { throw new DLoadLib::SymbolNotFoundException("sym"); });
   EXPECT_TRUE(dload);

   bool caughtAsIO = false;
   bool caughtAsException = false;
   try {
      try {
         throw new IO::EOFException();
      } catch (IO::IOException *e) {
         caughtAsIO = true;
         delete e;
      }
   } catch (Exception *e) {
      caughtAsException = true;
      delete e;
   }
   EXPECT_FALSE(caughtAsIO);
   EXPECT_TRUE(caughtAsException);

   Exception *plain = new IO::TimeoutException("t");
   EXPECT_EQ(dynamic_cast<IO::IOException *>(plain), nullptr);
   delete plain;
}

TEST(VmaExceptions, NoTraceIsCaptured)
{
   Exception e("x");
   EXPECT_EQ(e.GetTrace(), nullptr);
   vmatest::RecordingWriter w;
   WriteStackTrace(&w, &e);
   EXPECT_TRUE(w.writes.empty());
}

/* Identity texts of library objects begin with the class name and "@". */
TEST(VmaExceptions, IdentityTextOfObjects)
{
   IO::Writer *writer = IO::NewStringWriter();
   StringRef text;
   writer->ToString(text);
   std::string s = vmatest::Str(text);
   EXPECT_EQ(s.rfind("StringWriterImpl@", 0), 0u) << s;

   StringRef address;
   PointerToString(dynamic_cast<const void *>(writer), address);
   EXPECT_EQ(s, "StringWriterImpl@" + vmatest::Str(address));
   delete writer;
}
