/* str_test.cpp --
 *    Bounds of the copying and formatting functions, the -1 family, the
 *    allocating formatters, case conversion and the wide twins.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "str.h"

namespace {

/* The overflow text, whatever the caller's address and the check's line. */
const char kTooSmall[] = "lib/string/str:[0-9]+ Buffer too small 0x[0-9a-f]+\n";

struct ChildResult {
   int status;
   std::string err;   // what the child wrote to standard error
};

/* Runs fn in a forked child with stderr on a pipe; the child exits 0 when
 * fn returns. */
ChildResult RunChild(const std::function<void()> &fn)
{
   int fds[2];
   ChildResult r{-1, ""};

   if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return r;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], STDERR_FILENO);
      fn();
      _exit(0);
   }
   close(fds[1]);
   char chunk[512];
   ssize_t n;
   while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
      r.err.append(chunk, (size_t)n);
   }
   close(fds[0]);
   waitpid(pid, &r.status, 0);
   return r;
}

}  // namespace


TEST(StrCopy, ExactFitPassesOneOverStops)
{
   char buf[10];

   EXPECT_EQ(Str_Strcpy(buf, "123456789", sizeof buf), buf);
   EXPECT_STREQ(buf, "123456789");
   EXPECT_DEATH(Str_Strcpy(buf, "1234567890", sizeof buf), kTooSmall);
}


/* A stop must leave the destination as it was: the test runs first. The
 * destination is shared with the child that stops, so the parent sees it. */
TEST(StrCopy, StopLeavesDestinationUntouched)
{
   const size_t size = 8;
   char *shared = (char *)mmap(NULL, size, PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(shared, MAP_FAILED);

   struct Case {
      const char *before;
      void (*call)(char *buf, size_t size);
   } cases[] = {
      { "abc", [](char *b, size_t n) { Str_Strcpy(b, "12345678", n); } },
      { "abc", [](char *b, size_t n) { Str_Strcat(b, "defgh", n); } },
      { "abcdef", [](char *b, size_t n) { Str_Strncat(b, n, "ghij", 2); } },
      { "abc", [](char *b, size_t n) { Str_Sprintf(b, n, "%s", "123456789"); } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.before);
      memset(shared, '#', size);
      strcpy(shared, c.before);
      ChildResult r = RunChild([&] { c.call(shared, size); });
      EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) != 0);
      EXPECT_NE(r.err.find("Buffer too small 0x"), std::string::npos) << r.err;
      if (c.call != cases[3].call) {   // formatting may write its cut text
         EXPECT_EQ(memcmp(shared, c.before, strlen(c.before) + 1), 0);
         EXPECT_EQ(shared[size - 1], '#');
      }
   }
   munmap(shared, size);
}


TEST(StrCat, Bounds)
{
   char buf[10] = "abcd";

   EXPECT_EQ(Str_Strcat(buf, "efghi", sizeof buf), buf);
   EXPECT_STREQ(buf, "abcdefghi");
   EXPECT_DEATH(Str_Strcat(buf, "j", sizeof buf), kTooSmall);

   /* An unterminated destination counts as full, not as a longer text. */
   char full[4];
   memset(full, 'x', sizeof full);
   EXPECT_DEATH(Str_Strcat(full, "", sizeof full), kTooSmall);
}


TEST(StrNcat, EitherBoundSuffices)
{
   struct Case {
      const char *dst;
      const char *src;
      size_t n;
      const char *want;   // NULL: the call stops
   } cases[] = {
      { "abc", "defghijklmnop", 6, "abcdefghi" },   // n fits, source would not
      { "abc", "def", 100, "abcdef" },              // source fits, n would not
      { "abc", "defghi", 6, "abcdefghi" },          // both exactly fit
      { "abc", "defghijk", 7, NULL },               // neither fits
      { "abc", "defghijk", SIZE_MAX, NULL },        // n must not wrap into a fit
      { "abc", "de", SIZE_MAX, "abcde" },           // "all of it" still works
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.src) + " n=" + std::to_string(c.n));
      char buf[10];
      strcpy(buf, c.dst);
      if (c.want != NULL) {
         EXPECT_EQ(Str_Strncat(buf, sizeof buf, c.src, c.n), buf);
         EXPECT_STREQ(buf, c.want);
      } else {
         EXPECT_DEATH(Str_Strncat(buf, sizeof buf, c.src, c.n), kTooSmall);
      }
   }
}


TEST(StrSprintf, FitAndOverflow)
{
   char buf[6];

   EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
   EXPECT_STREQ(buf, "12-ab");
   EXPECT_DEATH(Str_Sprintf(buf, sizeof buf, "%d-%s", 123, "ab"), kTooSmall);
}


/* The address printed is the caller's return address, cut to the 32-bit
 * format: it lies a few bytes into the function that made the call. */
__attribute__((noinline)) static void
OverflowFromHere(char *buf)
{
   Str_Strcpy(buf, "xx", 2);
   asm volatile("" ::: "memory");   // keep the call from being a tail call
}

TEST(StrSprintf, PanicNamesCallerAddress)
{
   ChildResult r = RunChild([] {
      char buf[2];
      OverflowFromHere(buf);
   });
   unsigned line = 0, addr = 0;
   char path[32] = "";
   ASSERT_EQ(sscanf(r.err.c_str(), "%31[^:]:%u Buffer too small 0x%x\n", path,
                    &line, &addr), 3) << r.err;
   EXPECT_STREQ(path, "lib/string/str");
   EXPECT_GT(line, 0u);
   uint32_t fn = (uint32_t)(uintptr_t)&OverflowFromHere;
   EXPECT_GT(addr, fn);
   EXPECT_LT(addr - fn, 512u);
}


TEST(StrSnprintf, CutTextAndExactFit)
{
   char buf[4];

   EXPECT_EQ(Str_Snprintf(buf, sizeof buf, "%s", "abcdef"), -1);
   EXPECT_STREQ(buf, "abc");
   EXPECT_EQ(Str_Snprintf(buf, sizeof buf, "%s", "abc"), 3);
   EXPECT_STREQ(buf, "abc");
   EXPECT_EQ(Str_Snprintf(buf, sizeof buf, "%s", "abcd"), -1);
   EXPECT_STREQ(buf, "abc");
   EXPECT_EQ(Str_Snprintf(buf, sizeof buf, "%s", ""), 0);
   EXPECT_STREQ(buf, "");
   EXPECT_EQ(Str_Snprintf(NULL, 0, "%s", "x"), -1);
}


TEST(StrAsprintf, LengthAndResult)
{
   size_t len = 99;
   char *s = Str_Asprintf(&len, "%s=%d", "key", 42);

   ASSERT_NE(s, nullptr);
   EXPECT_STREQ(s, "key=42");
   EXPECT_EQ(len, 6u);
   free(s);

   s = Str_Asprintf(NULL, "%s", "");
   ASSERT_NE(s, nullptr);
   EXPECT_STREQ(s, "");
   free(s);
}


TEST(StrCase, AsciiOnly)
{
   char s[] = "Hello, WORLD 09 \x80\xC4\xE4\xFF@[`{";

   EXPECT_EQ(Str_ToLower(s), s);
   EXPECT_STREQ(s, "hello, world 09 \x80\xC4\xE4\xFF@[`{");
   EXPECT_EQ(Str_ToUpper(s), s);
   EXPECT_STREQ(s, "HELLO, WORLD 09 \x80\xC4\xE4\xFF@[`{");
}


TEST(StrWide, CopyAndCatBounds)
{
   wchar_t buf[5];

   EXPECT_EQ(Str_Wcscpy(buf, L"abcd", 5), buf);
   EXPECT_STREQ(buf, L"abcd");
   EXPECT_DEATH(Str_Wcscpy(buf, L"abcde", 5), kTooSmall);

   Str_Wcscpy(buf, L"ab", 5);
   EXPECT_STREQ(Str_Wcscat(buf, L"cd", 5), L"abcd");
   EXPECT_DEATH(Str_Wcscat(buf, L"e", 5), kTooSmall);

   Str_Wcscpy(buf, L"ab", 5);
   EXPECT_STREQ(Str_Wcsncat(buf, 5, L"cdefgh", 2), L"abcd");
   Str_Wcscpy(buf, L"ab", 5);
   EXPECT_STREQ(Str_Wcsncat(buf, 5, L"c", SIZE_MAX), L"abc");
   EXPECT_DEATH(Str_Wcsncat(buf, 5, L"defg", 3), kTooSmall);
   EXPECT_DEATH(Str_Wcsncat(buf, 5, L"defg", SIZE_MAX), kTooSmall);
}


TEST(StrWide, PrintfFamily)
{
   wchar_t buf[4];

   EXPECT_EQ(Str_Snwprintf(buf, 4, L"%ls", L"abc"), 3);
   EXPECT_STREQ(buf, L"abc");
   EXPECT_EQ(Str_Snwprintf(buf, 4, L"%ls", L"abcdef"), -1);
   EXPECT_EQ(buf[3], L'\0');
   EXPECT_EQ(wcsncmp(buf, L"abc", 3), 0);

   EXPECT_EQ(Str_Swprintf(buf, 4, L"%d", 123), 3);
   EXPECT_STREQ(buf, L"123");
   EXPECT_DEATH(Str_Swprintf(buf, 4, L"%d", 1234), kTooSmall);
}


TEST(StrWide, AswprintfGrowsUntilItFits)
{
   std::wstring big(5000, L'z');
   size_t len = 0;

   // The first buffer (twice the format) is far too small: it must double.
   wchar_t *s = Str_Aswprintf(&len, L"<%ls>", big.c_str());
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(len, 5002u);
   EXPECT_EQ(std::wstring(s), L"<" + big + L">");
   free(s);

   s = Str_Aswprintf(&len, L"");
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(len, 0u);
   EXPECT_STREQ(s, L"");
   free(s);
}


/* A text vswprintf cannot convert must fail, not double the buffer forever. */
TEST(StrWide, AswprintfUnconvertibleFails)
{
   ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
   size_t len = 77;
   wchar_t *s = Str_Aswprintf(&len, L"%s", "\xff\xfe");
   EXPECT_EQ(s, nullptr);
   EXPECT_EQ(len, 77u);
   setlocale(LC_CTYPE, "C");
}
