/* stringRef_test.cpp --
 *    Ownership, searching, substrings and path steps of counted strings,
 *    and the helpers on NUL-terminated texts.
 */
#include <string.h>

#include "vma/Exceptions.h"
#include "vma/StringRef.h"
#include "vmaTestUtil.h"

using namespace vma;
using vmatest::Catch;
using vmatest::Str;

// Exercises the counted string class StringRef and the free functions on NUL-terminated texts, one
// TEST per topic. The early tests settle who owns a buffer by comparing the pointers from Chars()
// and asking IsOwned(); the later ones check the results of comparing, searching and splitting,
// where a search answers -1 for not found. No state is shared between tests, as each builds its
// own strings. Raw buffers that a call hands out, such as those from Detach, Dup and the copying
// helpers, are given back through DeleteChars by the test itself.
TEST(VmaStringRef, SettingModes)
{
   StringRef empty;
   EXPECT_EQ(empty.Chars(), EmptyText);
   EXPECT_EQ(empty.Length(), 0);

   const char text[] = "hello";
   StringRef borrowed(StringRef::BORROWED, text, 5);
   EXPECT_EQ(borrowed.Chars(), text);
   EXPECT_FALSE(borrowed.IsOwned());

   StringRef copy(StringRef::COPY, text, 3);
   EXPECT_NE(copy.Chars(), text);
   EXPECT_TRUE(copy.IsOwned());
   EXPECT_EQ(copy.Mode(), StringRef::OWNED);   /* 3 is never stored */
   EXPECT_STREQ(copy.Chars(), "hel");          /* NUL after the copy */

   // A borrowed null stays null, unlike the default-constructed reference above, which points at
   // EmptyText. A COPY of null also stays null and drops the given length 4 to 0.
   StringRef nothing(StringRef::BORROWED, nullptr, 0);
   EXPECT_EQ(nothing.Chars(), nullptr);
   StringRef nullCopy(StringRef::COPY, nullptr, 4);
   EXPECT_EQ(nullCopy.Chars(), nullptr);
   EXPECT_EQ(nullCopy.Length(), 0);

   /* Adopting a new[] buffer: released once, by the reference. */
   char *buffer = StrDup("adopt");
   StringRef adopted;
   // OWNED takes the pointer as it is, so from here on the test must not delete buffer itself.
   adopted.SetCopy(StringRef::OWNED, buffer, 5);
   EXPECT_EQ(adopted.Chars(), buffer);
   adopted.AssignCopy(StringRef::COPY, "x", 1);   /* frees buffer */
   EXPECT_EQ(Str(adopted), "x");
   adopted.AssignCopy(StringRef::BORROWED, text, 5);
   EXPECT_EQ(adopted.Chars(), text);
}

TEST(VmaStringRef, TakeOverAndCopyOf)
{
   StringRef source(StringRef::COPY, "shared", 6);
   const char *buffer = source.Chars();

   StringRef taker;
   // With OWNED and an owning source the buffer changes hands without a copy. The source keeps its
   // pointer and length but no longer frees, so its text is valid only as long as taker holds the
   // buffer.
   taker.SetFrom(StringRef::OWNED, source);
   EXPECT_EQ(taker.Chars(), buffer);
   EXPECT_TRUE(taker.IsOwned());
   EXPECT_FALSE(source.IsOwned());
   EXPECT_EQ(source.Chars(), buffer);   /* left borrowing the same text */
   EXPECT_EQ(source.Length(), 6);

   /* SetCopyOf never takes over. */
   StringRef copier;
   copier.SetCopyOf(StringRef::OWNED, taker);
   EXPECT_NE(copier.Chars(), buffer);
   EXPECT_TRUE(taker.IsOwned());

   /* SetFrom of a borrowing source with OWNED copies. */
   StringRef fromBorrowed;
   fromBorrowed.AssignFrom(StringRef::OWNED, source);
   EXPECT_NE(fromBorrowed.Chars(), buffer);
   EXPECT_TRUE(fromBorrowed.IsOwned());

   StringRef lender;
   // BORROWED leaves the ownership with taker. Locals are destroyed in reverse order, so lender
   // goes before the buffer it points into.
   lender.AssignFrom(StringRef::BORROWED, taker);
   EXPECT_EQ(lender.Chars(), buffer);

   StringRef empty, fromEmpty(StringRef::COPY, "x", 1);
   // fromEmpty owns a copy of "x" at this point, which the assignment has to replace. An empty
   // source yields the shared EmptyText even with OWNED.
   fromEmpty.AssignFrom(StringRef::OWNED, empty);
   EXPECT_EQ(fromEmpty.Chars(), EmptyText);
   /* Leaving scope frees each buffer once (checked by ASan). */
}

TEST(VmaStringRef, DetachAndDup)
{
   StringRef owner(StringRef::COPY, "abc", 3);
   const char *buffer = owner.Chars();
   char *detached = owner.Detach();
   EXPECT_EQ(detached, buffer);
   EXPECT_FALSE(owner.IsOwned());
   DeleteChars(detached);
   // The buffer is already deleted here, so Clear must not release it again; Detach has ended the
   // ownership.
   owner.Clear();

   StringRef borrowed(StringRef::BORROWED, "abcdef", 2);
   // A borrowing reference has no buffer to give away, so Detach allocates one. The copy gets its
   // own NUL after 2 characters although the borrowed text runs on.
   char *copy = borrowed.Detach();
   EXPECT_STREQ(copy, "ab");
   DeleteChars(copy);
   char *dup = borrowed.Dup();
   EXPECT_STREQ(dup, "ab");
   DeleteChars(dup);

   StringRef nothing(StringRef::BORROWED, nullptr, 0);
   EXPECT_EQ(nothing.Detach(), nullptr);
}

TEST(VmaStringRef, Substring)
{
   StringRef hello(StringRef::BORROWED, "hello", 5);
   StringRef out;
   // Start and end are both inclusive: 1 to 3 picks three characters. BORROWED makes out point
   // into the bytes of hello, while COPY below gives out its own buffer.
   StringRef::Substring(out, StringRef::BORROWED, hello, 1, 3);
   EXPECT_EQ(Str(out), "ell");
   EXPECT_EQ(out.Chars(), hello.Chars() + 1);
   StringRef::Substring(out, StringRef::COPY, hello, 4, 4);
   EXPECT_EQ(Str(out), "o");
   EXPECT_TRUE(out.IsOwned());

   // The message is the offending index: {3, 1} has its start beyond its end and reports 3, {0, 5}
   // reports 5 because the last character of "hello" is at 4, and {-1, 2} reports the negative
   // start.
   struct { int start, end; const char *message; } bad[] = {
      {3, 1, "3"}, {0, 5, "5"}, {-1, 2, "-1"},
   };
   for (auto &c : bad) {
      auto e = Catch<IndexOutOfBoundsException>(
         [&] { StringRef::Substring(out, StringRef::COPY, hello, c.start, c.end); });
      ASSERT_TRUE(e);
      EXPECT_STREQ(e->GetMessage(), c.message);
      // out still holds the "o" from the last good call, so the range check has to come before the
      // output is touched.
      EXPECT_EQ(Str(out), "o");   /* unchanged */
   }

   /* The output may be the owning source itself. */
   StringRef self(StringRef::COPY, "abcdef", 6);
   // self owns the text it is cut from, so the piece has to survive the replacement of that
   // buffer, even though BORROWED is asked for.
   StringRef::Substring(self, StringRef::BORROWED, self, 2, 3);
   EXPECT_EQ(Str(self), "cd");

   EXPECT_TRUE(Catch<IndexOutOfBoundsException>([&] { hello.CheckIndex(6); }));
   EXPECT_TRUE(Catch<IndexOutOfBoundsException>([&] { hello.CheckIndex(-1); }));
   // The length itself is a valid index for CheckIndex, so 5 passes for "hello", while Substring
   // above refuses 5 as an end.
   hello.CheckIndex(5);
   hello.CheckIndex(0);
}

TEST(VmaStringRef, Compare)
{
   StringRef ab("ab"), abc("abc"), abd("abd"), hi("\xff"), lo("a");
   // A text that is a prefix of the other sorts first, with exactly -1 or 1. For differing bytes
   // only the sign is checked.
   EXPECT_EQ(StringRef::Compare(ab, abc), -1);
   EXPECT_EQ(StringRef::Compare(abc, ab), 1);
   EXPECT_GT(StringRef::Compare(abd, abc), 0);
   EXPECT_EQ(StringRef::Compare(abc, abc), 0);
   EXPECT_GT(StringRef::Compare(hi, lo), 0);   /* bytes are unsigned */

   EXPECT_TRUE(abc.RegionMatches(1, "bc", 2));
   // Only one byte is left at offset 2, so a region of two cannot match. A negative offset gives
   // false too, not an exception.
   EXPECT_FALSE(abc.RegionMatches(2, "cd", 2));
   EXPECT_FALSE(abc.RegionMatches(-1, "a", 1));
   EXPECT_TRUE(abc.RegionMatches(1, "b", 1));
   EXPECT_FALSE(abc.RegionMatches(1, "bcd", 3));
   /* The comparison stops at the text's NUL. */
   StringRef withNul(StringRef::BORROWED, "a\0c", 3);
   EXPECT_TRUE(withNul.RegionMatches(0, "a", 3));

   /* Counted texts end at their length: no bytes beyond are compared. */
   StringRef abPrefix(StringRef::BORROWED, "abzzz", 2);
   // The limit of 10 is cut to the counted length 2, so the "zzz" behind it plays no part. Against
   // "abc" the shorter text sorts first under limit 10, but under limit 2 only "ab" is compared
   // and the two are equal.
   EXPECT_EQ(StringRef::CompareN(abPrefix, "ab", 10), 0);
   EXPECT_LT(StringRef::CompareN(abPrefix, abc, 10), 0);
   EXPECT_EQ(StringRef::CompareN(abPrefix, abc, 2), 0);
}

TEST(VmaStringRef, ConcatAndSearch)
{
   StringRef out;
   // The cast picks the overload for plain texts; a null operand counts as empty.
   StringRef::Concat("ab", (const char *)nullptr, out);
   EXPECT_EQ(Str(out), "ab");
   // out is both the left operand and the result, so its old text has to be read before it is
   // replaced. The right operand adds just its 2 counted bytes.
   StringRef::Concat(out, StringRef(StringRef::BORROWED, "cdXX", 2), out);
   EXPECT_EQ(Str(out), "abcd");
   EXPECT_STREQ(out.Chars(), "abcd");

   StringRef s(StringRef::BORROWED, "abcabcX", 6);   /* X is beyond the text */
   EXPECT_EQ(s.IndexOf('c'), 2);
   // The search starts at index 3 itself, and the answer counts from the beginning of the text,
   // not from the start index.
   EXPECT_EQ(s.IndexOf('c', 3), 5);
   EXPECT_EQ(s.IndexOf('a', 6), -1);
   EXPECT_EQ(s.IndexOf('X'), -1);
   EXPECT_EQ(s.Find("bc"), 1);
   EXPECT_EQ(s.Find(""), 0);
   EXPECT_EQ(s.Find("abcabcX"), -1);
   EXPECT_EQ(s.Find("cX"), -1);
   // The argument is a set of characters: 'c' at index 2 is the first character of the text that
   // belongs to it, whatever its place in the set.
   EXPECT_EQ(s.FindAny("xc"), 2);
   EXPECT_EQ(s.FindAny("xyz"), -1);
   EXPECT_EQ(s.LastIndexOf('a'), 3);
   EXPECT_EQ(s.LastIndexOf('z'), -1);
   EXPECT_EQ(s.FindLast("ab"), 3);
   // An empty pattern matches at the far end when searching backwards, here at the length 6, and
   // at 0 when searching forwards.
   EXPECT_EQ(s.FindLast(""), 6);
   EXPECT_EQ(s.FindLast("zz"), -1);

   StringRef::JoinPath(StringRef("a/b"), StringRef("c"), out);
   EXPECT_EQ(Str(out), "a/b/c");
}

TEST(VmaStringRef, PathSteps)
{
   StringRef name, rest;
   // No step below yields -7, so a 12 after the first call shows that index was written.
   int index = -7;

   // Leading slashes are skipped, the name ends at the bracket, the number goes to index, and the
   // slashes before the remainder are dropped: "//a[12]//b" splits into "a", 12 and "b".
   StringRef::NextPathStep(StringRef("//a[12]//b"), name, index, rest);
   EXPECT_EQ(Str(name), "a");
   EXPECT_EQ(index, 12);
   EXPECT_EQ(Str(rest), "b");

   StringRef::NextPathStep(StringRef("x/y[3]/z"), name, index, rest);
   EXPECT_EQ(Str(name), "x");
   // A step without brackets resets index to 0, so the 12 of the previous call does not linger.
   EXPECT_EQ(index, 0);
   EXPECT_EQ(Str(rest), "y[3]/z");

   StringRef::NextPathStep(StringRef("c[]"), name, index, rest);
   EXPECT_EQ(Str(name), "c");
   EXPECT_EQ(index, 0);
   EXPECT_EQ(rest.Length(), 0);

   // A path of slashes alone has no step, and index then keeps its old value. A caller has to go
   // by the empty name, not by index.
   index = 99;
   StringRef::NextPathStep(StringRef("///"), name, index, rest);
   EXPECT_EQ(name.Length(), 0);
   EXPECT_EQ(rest.Length(), 0);
   EXPECT_EQ(index, 99);

   // A missing closing bracket and a non-digit inside the brackets raise different exception
   // types, the first with an empty message.
   auto e = Catch<NumberRangeException>(
      [&] { StringRef::NextPathStep(StringRef("a[3"), name, index, rest); });
   ASSERT_TRUE(e);
   EXPECT_STREQ(e->GetMessage(), "");

   EXPECT_TRUE(Catch<NumberFormatException>(
      [&] { StringRef::NextPathStep(StringRef("a[1x]"), name, index, rest); }));

   /* Walking a path with rest aliasing the input. */
   StringRef walk("/one/two[2]/three");
   std::string names;
   // Each call writes the remainder back into walk: "/one/two[2]/three", then "two[2]/three", then
   // "three", then empty, which ends the loop.
   while (walk.Length() > 0) {
      StringRef::NextPathStep(walk, name, index, walk);
      names += Str(name) + ";";
   }
   EXPECT_EQ(names, "one;two;three;");

   StringRef::LastPathStep(StringRef("a/b[1]/last/"), name);
   EXPECT_EQ(Str(name), "last");
   StringRef::LastPathStep(StringRef(""), name);
   EXPECT_EQ(name.Length(), 0);
}

TEST(VmaTextHelpers, Table)
{
   EXPECT_EQ(StrLen("abc"), 3);
   EXPECT_EQ(StrLen(nullptr), 0);
   EXPECT_TRUE(StrEquals("a", "a"));
   EXPECT_FALSE(StrEquals("a", "b"));
   EXPECT_LT(StrCompare("a", "b"), 0);
   EXPECT_GT(StrCompare("\xff", "a"), 0);

   char *p = StrDup("dup");
   EXPECT_STREQ(p, "dup");
   DeleteChars(p);
   EXPECT_EQ(StrDup(nullptr), nullptr);
   p = CopyChars("abcdef", 3);
   EXPECT_STREQ(p, "abc");
   DeleteChars(p);
   EXPECT_EQ(CopyChars(nullptr, 3), nullptr);
   // The last argument is a count, not an end index as in Substring: 3 characters from index 2 are
   // "cde".
   p = CopyRange("abcdef", 2, 3);
   EXPECT_STREQ(p, "cde");
   DeleteChars(p);
   p = StrConcat(nullptr, "b");
   EXPECT_STREQ(p, "b");
   DeleteChars(p);

   EXPECT_EQ(StrIndexOf("abcb", 'b'), 1);
   // Searching for the NUL finds the terminator, so the answer equals the length.
   EXPECT_EQ(StrIndexOf("abc", '\0'), 3);
   EXPECT_EQ(StrIndexOf("abc", 'z'), -1);
   EXPECT_EQ(StrLastIndexOf("abcb", 'b'), 3);
   EXPECT_EQ(StrFind("abcbc", "bc"), 1);
   EXPECT_EQ(StrFind("abc", "cd"), -1);
   EXPECT_EQ(StrFindLast("abcbc", "bc"), 3);
   EXPECT_EQ(StrFindLast("abc", ""), 3);

   p = NewZeroedChars(8);
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(p[i], 0);
   }
   DeleteChars(p);
   DeleteChars(nullptr);
   // Memory from Malloc goes back through Free, not through DeleteChars.
   void *m = Malloc(4);
   ASSERT_NE(m, nullptr);
   Free(m);
}

TEST(VmaTextHelpers, Hash)
{
   EXPECT_EQ(StrHash("", 0), 0);
   EXPECT_EQ(StrHash("a", 1), 97);
   EXPECT_EQ(StrHash("ab", 2), 97 * 31 + 98);
   /* Bytes count as signed chars. */
   EXPECT_EQ(StrHash("\xff", 1), 0x7fffffff);
   /* 32-bit wrap, top bit cleared. */
   const char *s = "the quick brown fox";
   // Unsigned arithmetic wraps in a defined way, and the cast through signed char fixes the sign
   // where plain char may differ between platforms. For "\xff" the byte is -1, which becomes
   // 0xffffffff and, masked, 0x7fffffff.
   uint32_t h = 0;
   for (const char *c = s; *c; c++) {
      h = h * 31 + (uint32_t)(signed char)*c;
   }
   EXPECT_EQ(StrHash(s, (int)strlen(s)), (int)(h & 0x7fffffff));
   EXPECT_GE(StrHash(s, (int)strlen(s)), 0);
}
