/* xmlFuzz_test.cpp --
 *    Seeded random, mutated and truncated inputs for the loader: each
 *    either loads or throws a class-library exception, never anything
 *    else; what loads writes out as text that loads again to a tree that
 *    no further round changes. Bounded by the number of inputs.
 */
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vma/Exceptions.h"
#include "vma/XMLParse.h"
#include "xmlTestUtil.h"

using vmatest::Describe;
using vmatest::LoadResult;
using vmatest::LoadText;
using vmatest::WriteText;

namespace {

// The first seed is well formed; the second leaves br open and the third has an unquoted value and
// a bare attribute, which strict mode refuses, so those two get furthest in lenient mode.
const char *const inlineSeeds[] = {
   "<?xml version=\"1.0\"?>\n<a x='1' y=\"&lt;&#65;\">t&amp;u<b/><![CDATA[c]]><!--d--></a>",
   "<!DOCTYPE r PUBLIC 'p' \"s\"><r><p>a<br>b</p>&#x41;&#0;&#;</r>",
   "<x:a x:b='c' d=e f><?pi g='h'?>\r\n</x:a>",
};

const char *const fragments[] = {
   "<", ">", "</", "/>", "<!--", "-->", "<![CDATA[", "]]>", "&", ";", "&#", "&#x",
   "=", "\"", "'", "<?", "?>", "<!DOCTYPE ", " SYSTEM ", " PUBLIC ", " ", "\n",
   "" /* a NUL byte */, "\xff", "[", "a:b", "<a>", "</a>", "&amp;",
   "&#99999999999;", "<![", "<!", "-", "%", "\r\n",
};


std::vector<std::string>
Seeds()
{
   std::vector<std::string> seeds(std::begin(inlineSeeds), std::end(inlineSeeds));
   // Without this variable the tests still run, on the inline seeds alone.
   const char *source = getenv("TW_SOURCE_DIR");
   if (source == nullptr) {
      return seeds;
   }
   std::string dir = std::string(source) + "/lib/classlib/test/xmlCorpus";
   std::vector<std::string> names;
   if (DIR *d = opendir(dir.c_str())) {
      while (struct dirent *e = readdir(d)) {
         std::string name = e->d_name;
         // The length test keeps size() - 4 from wrapping round and also skips a file called just
         // ".xml".
         if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
            names.push_back(name);
         }
      }
      closedir(d);
   }
   // readdir promises no order; sorting makes a seed's index, and so the mutations drawn for it,
   // repeat from run to run.
   std::sort(names.begin(), names.end());
   for (const std::string &name : names) {
      std::ifstream in(dir + "/" + name, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      seeds.push_back(s.str());
   }
   return seeds;
}


std::string
Mutate(std::string s, std::mt19937 &rng)
{
   int steps = 1 + (int)(rng() % 4);
   for (int i = 0; i < steps; i++) {
      // at may equal the length, which resize, insert and erase all accept; insert then appends.
      size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 5) {
      case 0:
         s.resize(at);
         break;
      case 1:
         if (!s.empty()) {
            s[rng() % s.size()] = (char)(rng() % 256);
         }
         break;
      case 2: {
         const char *f = fragments[rng() % (sizeof fragments / sizeof fragments[0])];
         // An entry whose first byte is zero stands for one NUL byte, since std::string(f) would
         // insert nothing.
         s.insert(at, *f == '\0' ? std::string(1, '\0') : std::string(f));
         break;
      }
      case 3:
         s.erase(at, rng() % 16);
         break;
      default:
         if (at < s.size()) {
            // Doubles up to 31 bytes in place: "<a/>" with at 0 and a count of 4 becomes
            // "<a/><a/>".
            s.insert(at, s.substr(at, rng() % 32));
         }
         break;
      }
   }
   return s;
}


std::string
RandomText(std::mt19937 &rng)
{
   static const char alphabet[] = "<>/!?-[]&#;=\"' \nabx:CDATA0123456789";
   std::string s;
   int length = (int)(rng() % 200);
   for (int i = 0; i < length; i++) {
      s += alphabet[rng() % (sizeof alphabet - 1)];
   }
   return s;
}


struct Tally {
   int loaded = 0;
   int failed = 0;
};


/* One input, in one mode. */
void
Check(const std::string &input, bool strict, bool keepLineBreaks, Tally &tally)
{
   LoadResult first;
   // LoadText already turns a thrown vma::Throwable pointer into first.error, so whatever arrives
   // in the handler is of another type.
   try {
      first = LoadText(input, strict, keepLineBreaks);
   } catch (...) {
      ADD_FAILURE() << "non-library exception for input: " << vmatest::Visible(input);
      return;
   }
   if (first.error != nullptr) {
      tally.failed++;
      return;
   }
   tally.loaded++;

   std::string written = WriteText(first.document.get());
   LoadResult second = LoadText(written, strict, keepLineBreaks);
   if (second.error != nullptr) {
      ADD_FAILURE() << "written text does not load (" << second.error->GetMessage()
                    << ")\ninput:   " << vmatest::Visible(input)
                    << "\nwritten: " << vmatest::Visible(written);
      return;
   }
   LoadResult third = LoadText(WriteText(second.document.get()), strict, keepLineBreaks);
   // ASSERT leaves only Check, so the calling loops test HasFailure themselves to stop at the
   // first bad input.
   ASSERT_EQ(third.error, nullptr);
   // The first tree is left out of the comparison: the first writing may change its form, but
   // after that, writing and loading must reproduce the same tree.
   EXPECT_EQ(Describe(third.document.get()), Describe(second.document.get()))
      << "input: " << vmatest::Visible(input);
}

} // namespace


TEST(VmaXmlFuzz, TruncatedInputsFailCleanly)
{
   Tally tally;
   for (const std::string &seed : Seeds()) {
      // Prefixes of 0, 3, 6 and so on bytes, never the whole seed.
      for (size_t n = 0; n < seed.size(); n += 3) {
         Check(seed.substr(0, n), true, true, tally);
         if (::testing::Test::HasFailure()) {
            return;
         }
      }
   }
   EXPECT_GT(tally.failed, 0);
   EXPECT_GT(tally.loaded, 0);
}


TEST(VmaXmlFuzz, MutatedAndRandomInputsFailCleanly)
{
   std::vector<std::string> seeds = Seeds();
   std::mt19937 rng(20240613);
   Tally tally;
   for (int i = 0; i < 4000; i++) {
      // i of 7, 15, 23 and so on gives random text, 500 of the 4000 inputs; the rest are mutated
      // seeds.
      std::string input = i % 8 == 7 ? RandomText(rng)
                                     : Mutate(seeds[rng() % seeds.size()], rng);
      Check(input, rng() % 3 != 0, rng() % 4 != 0, tally);
      if (::testing::Test::HasFailure()) {
         return;
      }
   }
   // These floors fail the test if nearly all inputs end the same way, when it would show little.
   EXPECT_GT(tally.failed, 100);
   EXPECT_GT(tally.loaded, 100);
}
