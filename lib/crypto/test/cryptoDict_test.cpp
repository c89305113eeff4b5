/* cryptoDict_test.cpp --
 *    Writing, escaping and parsing the crypto text.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cryptoDict.h"
#include "cryptoTestUtil.h"

namespace {

// Checks the crypto text format in both directions, comparing exported dictionaries with exact
// strings and imported texts with the names, values, numbers and bytes expected from them. Parse
// turns a text into ordered pairs through the iterator, and Export turns a dictionary into a
// string; both record a failure without ending the calling test. Results appear as bare codes: 0
// for success, 1 for a value that can't be converted and 11 for a missing name. Whoever creates or
// imports a dictionary frees it, and exported texts and decoded buffers are freed separately.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Drains the iterator, then asks once more: a step past the end must return false and set both
// pointers to NULL. Names and values are copied into strings before the dictionary is freed, so
// the result outlives it.
Pairs
Parse(const std::string &text)
{
   CryptoDict *d = NULL;
   EXPECT_EQ(0u, CryptoDict_Import(text.data(), text.size(), &d));
   Pairs out;
   CryptoDictIter *it = CryptoDict_IterStart(d);
   const char *n, *v;
   while (CryptoDict_IterHasMore(it)) {
      EXPECT_TRUE(CryptoDict_IterNext(it, &n, &v));
      out.emplace_back(n, v);
   }
   EXPECT_FALSE(CryptoDict_IterNext(it, &n, &v));
   EXPECT_EQ(nullptr, n);
   EXPECT_EQ(nullptr, v);
   CryptoDict_IterEnd(it);
   CryptoDict_Free(d);
   return out;
}

// The string is built up to the first NUL and then compared with the reported length, which proves
// that the text is terminated and that the length leaves the terminator out. The dictionary stays
// with the caller and can be exported again.
std::string
Export(CryptoDict *d, Bool lineForm)
{
   char *text;
   size_t len;
   EXPECT_EQ(0u, CryptoDict_Export(d, lineForm, &text, &len));
   std::string s(text);
   EXPECT_EQ(s.size(), len);
   free(text);
   return s;
}

} // namespace

TEST(CryptoDict, ExportBothForms)
{
   CryptoDict *d;
   ASSERT_EQ(0u, CryptoDict_Create(&d));
   EXPECT_EQ("", Export(d, FALSE));
   EXPECT_EQ("", Export(d, TRUE));
   CryptoDict_Set(d, "type", "key");
   CryptoDict_Set(d, "cipher", "AES-128");
   // In the short form the colon stands between pairs only, while the line form ends each pair,
   // the last one too, with a newline.
   EXPECT_EQ("type=key:cipher=AES-128", Export(d, FALSE));
   EXPECT_EQ("type=key\ncipher=AES-128\n", Export(d, TRUE));
   /* A later set of the same name keeps its place. */
   CryptoDict_Set(d, "type", "wrappedData");
   EXPECT_EQ("type=wrappedData:cipher=AES-128", Export(d, FALSE));
   EXPECT_FALSE(CryptoDict_HasFailed(d));
   CryptoDict_Free(d);
   CryptoDict_Free(NULL);
}

TEST(CryptoDict, EscapingRoundTrips)
{
   static const struct {
      std::string name;
      std::string value;
      std::string text;
   } rows[] = {
      { "v", "a:b=c%d", "v=a%3ab%3dc%25d" },
      { "n:m", "", "n%3am=" },
      { "x", std::string("\x01\x1f \x7e\x7f\xff\n\r", 8),
        "x=%01%1f ~%7f%ff%0a%0d" },
      { "b64", "QUJD==", "b64=QUJD%3d%3d" },
   };
   // Each row is written and then parsed back. Separators, the percent sign, control bytes and
   // bytes from 0x7f up become a percent sign and two lower-case hex digits, so a:b=c%d turns into
   // a%3ab%3dc%25d; space and ~ stay as they are.
   for (const auto &r : rows) {
      CryptoDict *d;
      ASSERT_EQ(0u, CryptoDict_Create(&d));
      CryptoDict_Set(d, r.name.c_str(), r.value.c_str());
      EXPECT_EQ(r.text, Export(d, FALSE));
      CryptoDict_Free(d);
      Pairs p = Parse(r.text);
      ASSERT_EQ(1u, p.size());
      EXPECT_EQ(r.name, p[0].first);
      EXPECT_EQ(r.value, p[0].second);
   }
}

TEST(CryptoDict, ParsingEdgeCases)
{
   static const struct {
      std::string text;
      Pairs pairs;
   } rows[] = {
      { "x=1::y=2\r\n", { { "x", "1" }, { "y", "2" } } },
      { "flag", { { "flag", "" } } },
      { "a=1:a=2", { { "a", "2" } } },
      { "a=1:b=2:a=3", { { "a", "3" }, { "b", "2" } } },
      { "v=%4", { { "v", "%4" } } },
      { "v=ab%", { { "v", "ab%" } } },
      { "v=%zz", { { "v", "%zz" } } },
      { "v=%4A%4a", { { "v", "JJ" } } },
      { "v=a=b", { { "v", "a=b" } } },
      { "=x", { { "", "x" } } },
      { "\n\r::", {} },
      { "", {} },
      { "a=1\nb=2\n", { { "a", "1" }, { "b", "2" } } },
   };
   // Empty pieces between separators vanish, and a name without = gets an empty value. Only the
   // first = splits, so v=a=b yields a=b. A repeated name takes the last value but keeps its first
   // place: a=1:b=2:a=3 gives a=3, then b=2. An incomplete or non-hex escape stays literal, while
   // %4A and %4a both decode to J.
   for (const auto &r : rows) {
      EXPECT_EQ(r.pairs, Parse(r.text)) << r.text;
   }

   /* The length bounds the text: no NUL needed, none read past it. */
   const char raw[] = { 'a', '=', '1', ':', 'b', '=', '2' };
   CryptoDict *d;
   // Five bytes cover a=1:b, so b is seen without its = and gets an empty value instead of 2.
   ASSERT_EQ(0u, CryptoDict_Import(raw, 5, &d));
   EXPECT_STREQ("1", CryptoDict_Get(d, "a"));
   EXPECT_STREQ("", CryptoDict_Get(d, "b"));
   CryptoDict_Free(d);
}

TEST(CryptoDict, AbsentIsNotEmpty)
{
   CryptoDict *d;
   ASSERT_EQ(0u, CryptoDict_Import("e=:f", 4, &d));
   const char *e = CryptoDict_Get(d, "e");
   EXPECT_STREQ("", e);
   // These checks compare addresses, not characters: absence is signalled by one particular
   // pointer, so a present but empty value must never return it.
   EXPECT_NE(CryptoDict_Absent, e);
   EXPECT_NE(CryptoDict_Absent, CryptoDict_Get(d, "f"));
   EXPECT_EQ(CryptoDict_Absent, CryptoDict_Get(d, "g"));
   // Lookup is case-sensitive; e exists but E does not.
   EXPECT_EQ(CryptoDict_Absent, CryptoDict_Get(d, "E"));
   CryptoDict_Free(d);
}

TEST(CryptoDict, Numbers)
{
   static const struct {
      const char *text;
      CryptoError err;
      uint32 value;
   } rows[] = {
      { "n=1000", 0, 1000 },
      { "n=0x10", 0, 16 },
      { "n=0X1f", 0, 31 },
      { "n=010", 0, 8 },
      { "n=0", 0, 0 },
      { "n=", 0, 0 },
      { "n=4294967295", 0, 4294967295u },
      { "n=4294967296", 1, 0 },
      { "n=99999999999999999999999", 1, 0 },
      { "n=12abc", 1, 0 },
      { "n=-1", 1, 0 },
      { "n=+1", 1, 0 },
      { "n= 1", 1, 0 },
      { "n=1 ", 1, 0 },
      { "n=09", 1, 0 },
      { "n=0x", 1, 0 },
      { "m=1", 11, 0 },
   };
   // Numbers follow the C prefixes: 0x10 is 16 and 010 is octal 8, which is why 09 fails. Empty
   // text counts as 0, but signs, spaces and trailing letters are refused, as is 4294967296, one
   // more than 32 bits hold.
   for (const auto &r : rows) {
      CryptoDict *d;
      ASSERT_EQ(0u, CryptoDict_Import(r.text, strlen(r.text), &d));
      // The odd starting value shows that the output is set to 0 on failure too, not left alone.
      uint32 v = 77;
      EXPECT_EQ(r.err, CryptoDict_GetUint(d, "n", &v)) << r.text;
      EXPECT_EQ(r.value, v) << r.text;
      CryptoDict_Free(d);
   }

   CryptoDict *d;
   ASSERT_EQ(0u, CryptoDict_Create(&d));
   CryptoDict_SetUint(d, "rounds", 1000);
   CryptoDict_SetUint(d, "max", 0xFFFFFFFF);
   EXPECT_EQ("rounds=1000:max=4294967295", Export(d, FALSE));
   CryptoDict_Free(d);
}

TEST(CryptoDict, Base64Values)
{
   CryptoDict *d;
   ASSERT_EQ(0u, CryptoDict_Create(&d));
   // Lengths 0 to 7 meet each remainder modulo 3 more than once, and so every amount of Base64
   // padding.
   for (size_t n = 0; n <= 7; n++) {
      Bytes b;
      for (size_t i = 0; i < n; i++) {
         b.push_back((uint8)(0xF0 + i));
      }
      std::string name = "b" + std::to_string(n);
      ASSERT_EQ(0u, CryptoDict_SetBase64(d, name.c_str(), b.data(), n));
      uint8 *out;
      size_t len;
      ASSERT_EQ(0u, CryptoDict_GetBase64(d, name.c_str(), &out, &len));
      EXPECT_EQ(b, Bytes(out, out + len));
      free(out);
   }
   Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
   CryptoDict_SetBase64(d, "key", key.data(), key.size());
   std::string text = Export(d, FALSE);
   // Sixteen bytes leave one over after five groups of three, so the encoding ends in two = signs,
   // which the text form escapes as %3d%3d.
   EXPECT_NE(std::string::npos, text.find(":key=AAECAwQFBgcICQoLDA0ODw%3d%3d"));
   CryptoDict_Free(d);

   static const struct {
      const char *text;
      CryptoError err;
      const char *hex;
   } rows[] = {
      { "k=QUJD", 0, "414243" },
      { "k=QQ%3d%3d", 0, "41" },
      { "k=QQ", 0, "41" },          /* unpadded text still decodes */
      { "k=", 0, "" },
      { "k=QU*D", 1, NULL },
      { "x=QUJD", 11, NULL },
   };
   for (const auto &r : rows) {
      ASSERT_EQ(0u, CryptoDict_Import(r.text, strlen(r.text), &d));
      // Both outputs start with junk so that the failure rows prove they are reset to NULL and 0.
      // Only a successful call hands over a buffer to free.
      uint8 *out = (uint8 *)1;
      size_t len = 99;
      EXPECT_EQ(r.err, CryptoDict_GetBase64(d, "k", &out, &len)) << r.text;
      if (r.err == 0) {
         EXPECT_EQ(r.hex, ToHex(out, len));
         free(out);
      } else {
         EXPECT_EQ(nullptr, out);
         EXPECT_EQ(0u, len);
      }
      CryptoDict_Free(d);
   }
}
