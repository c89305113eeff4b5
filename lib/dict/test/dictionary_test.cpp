/* dictionary_test.cpp --
 *    The store: typed parsing of raw text, recorded defaults, set and
 *    modified rules, merging, iteration and packing.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dictionary.h"
#include "dictionaryInt.h"
#include "msgRecorder.h"

namespace {

// Checks the dictionary store through its public calls: typed reads of raw text, recorded
// defaults, the modified state, merging, draining and packing. The fixture gives its tests an
// empty dictionary and a message recorder; they load or set entries, read them back and compare
// both the values and the messages posted. Posts collect in the shared vector recordedPosts, so a
// test that provokes several of them clears it between steps. An entry keeps the type of its first
// typed read, so the order of reads matters in many of the tests.
class DictionaryTest : public ::testing::Test {
protected:
   // The recorder goes in before the first dictionary call, so that later posts land in
   // recordedPosts.
   void SetUp() override
   {
      StartRecordingMessages();
      dict = Dictionary_Create();
   }
   // Reverse order of SetUp: the dictionary goes while the recorder is still installed.
   void TearDown() override
   {
      Dictionary_Free(dict);
      StopRecordingMessages();
   }
   // Drops the result of the load; a test that checks success or failure calls
   // Dictionary_LoadFromString itself.
   void Load(const char *text)
   {
      Dictionary_LoadFromString(dict, text, DICT_LEVEL_TAG_DEFAULT, FALSE);
   }
   // A test may free this and store a new dictionary here; TearDown frees the one it holds at the
   // end.
   Dictionary *dict = nullptr;
};

/* The one message posted, as "id: text", or "" when none was. */
std::string
OnlyPost()
{
   if (recordedPosts.empty()) {
      return "";
   }
   // A second post fails the test, yet the first is still returned. This has to be EXPECT, as the
   // ASSERT macros need a function that returns void.
   EXPECT_EQ(recordedPosts.size(), 1u);
   EXPECT_EQ(recordedPosts[0].severity, MSG_ERROR);
   return recordedPosts[0].id + ": " + recordedPosts[0].text;
}

// Each row is stored as raw text under one name, read once with the getter of its type, and
// checked for both the value and the message id. A bad value still yields a result: "12abc" gives
// its leading 12 along with a post.
TEST_F(DictionaryTest, RawTextParsesIntoTheTypeAskedFor)
{
   // Integers follow C prefixes, so "010" is octal 8. Values that fit 32 bits unsigned are taken
   // as a bit pattern: 2147483648 becomes INT32_MIN, and -4294967295 wraps to 1. 4294967296 is the
   // first one too big and gives -1 with a post.
   struct Case {
      const char *text;
      int type;
      // A double holds every int32 exactly, so one field serves all four types.
      double expected;
      const char *posted;    // id of the message, "" for none
   } cases[] = {
      { "0x10", DICT_LONG, 16, "" },
      { "010", DICT_LONG, 8, "" },
      { "-2147483648", DICT_LONG, INT32_MIN, "" },
      { "4294967295", DICT_LONG, -1, "" },           // 32-bit pattern
      { "2147483648", DICT_LONG, INT32_MIN, "" },
      { "-4294967295", DICT_LONG, 1, "" },
      { "4294967296", DICT_LONG, -1, "msg.dictionary.integerTooBig" },
      { "99999999999999999999", DICT_LONG, -1, "msg.dictionary.integerTooBig" },
      { "12abc", DICT_LONG, 12, "msg.dictionary.notInteger" },
      { "", DICT_LONG, 0, "" },
      { "", DICT_BOOL, TRUE, "" },
      { "Yes", DICT_BOOL, TRUE, "" },
      { "t", DICT_BOOL, TRUE, "" },
      { "ON", DICT_BOOL, TRUE, "" },
      { "1", DICT_BOOL, TRUE, "" },
      { "off", DICT_BOOL, FALSE, "" },
      { "N", DICT_BOOL, FALSE, "" },
      { "0", DICT_BOOL, FALSE, "" },
      { "maybe", DICT_BOOL, FALSE, "msg.dictionary.notBoolean" },
      { "2", DICT_BOOL, FALSE, "msg.dictionary.notBoolean" },
      { "1.5", DICT_DOUBLE, 1.5, "" },
      { "-2e3", DICT_DOUBLE, -2000, "" },
      { "1.5x", DICT_DOUBLE, 1.5, "msg.dictionary.notFloat" },
      { "AUTO", DICT_TRISTATE, -1, "" },
      { "dontcare", DICT_TRISTATE, -1, "" },
      { "Default", DICT_TRISTATE, -1, "" },
      { "true", DICT_TRISTATE, 1, "" },
      { "no", DICT_TRISTATE, 0, "" },
      { "sometimes", DICT_TRISTATE, 0, "msg.dictionary.notTristate" },
   };
   for (const Case &c : cases) {
      recordedPosts.clear();
      // Stored without a type, so the getter below has to do the parsing.
      Dict_SetUntyped(dict, c.text, "v");
      double got = 0;
      switch (c.type) {
      case DICT_LONG:
         // No row expects 77, so a getter that handed back its default instead of the parsed value
         // would show up. The 2 for booleans works the same way, being neither TRUE nor FALSE.
         got = Dict_GetInt(dict, 77, "v");
         break;
      case DICT_BOOL:
         got = Dict_GetBool(dict, 2, "v");
         break;
      case DICT_DOUBLE:
         got = Dict_GetDouble(dict, 77, "v");
         break;
      case DICT_TRISTATE: {
         int32 dflt = 77;
         // The tristate is read through the general call, which takes a pointer to the default and
         // returns a pointer to the value.
         got = *static_cast<int32 *>(
            Dictionary_Get(dict, &dflt, DICT_TRISTATE, "v"));
         break;
      }
      }
      EXPECT_EQ(got, c.expected) << c.text;
      std::string post = OnlyPost();
      // Only the id is compared. With no post the string is empty, find gives npos and substr
      // gives "" again.
      EXPECT_EQ(post.substr(0, post.find(':')),
                c.posted[0] ? std::string(c.posted) : std::string())
         << c.text;
      // The read has fixed the type of the entry, so it must go before the next row, which may ask
      // for another type.
      Dictionary_Unset(dict, "v");
   }
}

TEST_F(DictionaryTest, ParseErrorsNameTheValueAndTheVariable)
{
   Load("b = maybe\ni = 5000000000\n");
   // The caller's default is TRUE, but a value that does not parse reads as FALSE. The lookup uses
   // "B", while the message shows the name as the file spells it.
   EXPECT_FALSE(Dict_GetBool(dict, TRUE, "B"));
   EXPECT_EQ(OnlyPost(), "msg.dictionary.notBoolean: Value `maybe' for "
                         "variable `b' is not a valid boolean value.\n");
   recordedPosts.clear();
   Dict_GetInt(dict, 0, "i");
   EXPECT_EQ(OnlyPost(), "msg.dictionary.integerTooBig: Value `5000000000' "
                         "for variable `i' is too large.\n");
   /* The entry took its type once: asking again posts nothing. */
   recordedPosts.clear();
   // Still FALSE although the default is TRUE: the result of the failed parse was stored.
   EXPECT_FALSE(Dict_GetBool(dict, TRUE, "b"));
   EXPECT_TRUE(recordedPosts.empty());
}

TEST_F(DictionaryTest, NamesIgnoreCaseAndTypesStick)
{
   Load("Ethernet0.Present = TRUE\nmemsize = 256\n");
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "ethernet0.present"));
   EXPECT_TRUE(Dictionary_IsDefined(dict, "ETHERNET0.PRESENT"));
   EXPECT_EQ(Dict_GetInt(dict, 0, "memSize"), 256);

   /* Read as another type later: the caller's default, not the bytes of
    * the int read as a pointer. */
   char *s = Dict_GetString(dict, "other", "memsize");
   EXPECT_STREQ(s, "other");
   // Dict_GetString hands out a string that the caller frees, even when it is the default.
   free(s);
   // The mismatched read left the entry an integer with its value.
   EXPECT_EQ(Dict_GetInt(dict, 0, "memsize"), 256);
}

TEST_F(DictionaryTest, GetterDefaultsAreRecordedButNotSet)
{
   EXPECT_TRUE(Dict_GetBool(dict, TRUE, "a.flag"));
   // A recorded default counts as defined and as not set at the same time, and it leaves the
   // dictionary unmodified.
   EXPECT_TRUE(Dictionary_NotSet(dict, "a.flag"));
   EXPECT_TRUE(Dictionary_IsDefined(dict, "a.flag"));
   EXPECT_FALSE(Dictionary_IsModified(dict));
   /* The first default wins. */
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "a.flag"));

   // A null default is allowed for strings and comes back as null.
   char *s = Dict_GetString(dict, nullptr, "a.none");
   EXPECT_EQ(s, nullptr);

   // The value differs from the recorded TRUE; an explicit set ends the not-set state and marks
   // the dictionary modified.
   Dict_SetBool(dict, FALSE, "a.flag");
   EXPECT_FALSE(Dictionary_NotSet(dict, "a.flag"));
   EXPECT_TRUE(Dictionary_IsModified(dict));
}

/* A read that records nothing gives what Dictionary_Get gives on a
 * twin dictionary, posts what it posts, and leaves the same entries but
 * for the default Get records of an absent name. */
TEST_F(DictionaryTest, FindReadsAsGetButRecordsNoDefault)
{
   const char *file = "n = 0x10\nb = maybe\ns = text\nMixed.Case = on\nnum = 7\n"
                      "e = \"\"\n";
   // The order of the rows matters: "num" is read as an integer first, so the string read after it
   // meets an entry of another type and gets the default.
   struct Case {
      const char *name;
      int type;
   } cases[] = {
      {"n", DICT_LONG},         // raw text parsed, converted for good
      {"b", DICT_BOOL},         // a bad value: posted, the fallback kept
      {"s", DICT_STRING},
      {"mixed.case", DICT_BOOL},
      {"e", DICT_BOOL},         // empty text reads true
      {"num", DICT_LONG},
      {"num", DICT_STRING},     // now of another type: the default
      {"absent", DICT_LONG},
      {"absent", DICT_STRING},
   };
   // Find runs on the fixture's dictionary and Get on this twin, loaded from the same text, so the
   // two can be compared row by row.
   Dictionary *twin = Dictionary_Create();
   Load(file);
   Dictionary_LoadFromString(twin, file, DICT_LEVEL_TAG_DEFAULT, FALSE);
   // Both calls return a pointer to the value. For a string that is a pointer to a char pointer,
   // hence the extra dereference.
   auto show = [](const void *v, int type) {
      if (type == DICT_STRING) {
         const char *text = *static_cast<char *const *>(v);
         return std::string(text != nullptr ? text : "(none)");
      }
      return std::to_string(type == DICT_BOOL ? *static_cast<const Bool *>(v)
                                              : *static_cast<const int32 *>(v));
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
      int32 defNum = 42;
      const char *defText = "dflt";
      // The default has to be passed as the address of a variable of the right kind: a char
      // pointer for strings, an integer otherwise.
      const void *def = c.type == DICT_STRING ? static_cast<const void *>(&defText) : &defNum;
      bool had = Dictionary_IsDefined(dict, c.name) != FALSE;
      recordedPosts.clear();
      std::string got = show(Dictionary_Find(dict, def, c.type, c.name), c.type);
      std::string findPost = OnlyPost();
      recordedPosts.clear();
      EXPECT_EQ(got, show(Dictionary_Get(twin, def, c.type, c.name), c.type));
      EXPECT_EQ(findPost, OnlyPost());
      // Find must not add the name: "absent" stays undefined here, whereas Get on the twin records
      // it.
      EXPECT_EQ(had, Dictionary_IsDefined(dict, c.name) != FALSE);
   }
   EXPECT_FALSE(Dictionary_IsModified(dict));
   // Takes out the default that Get recorded, the one expected difference, so that the packed
   // forms can match byte for byte.
   Dictionary_Unset(twin, "absent");
   char *mine = nullptr, *theirs = nullptr;
   size_t mineLen = 0, theirsLen = 0;
   Dictionary_PackAll(dict, &mine, &mineLen);
   Dictionary_PackAll(twin, &theirs, &theirsLen);
   EXPECT_EQ(std::string(mine, mineLen), std::string(theirs, theirsLen));
   free(mine);
   free(theirs);
   Dictionary_Free(twin);
}

TEST_F(DictionaryTest, SetMarksModifiedUnlessTop)
{
   Load("a = 1\nb = x\n");
   EXPECT_FALSE(Dictionary_IsModified(dict));
   /* A typed read converts but does not modify. */
   EXPECT_EQ(Dict_GetInt(dict, 0, "a"), 1);
   EXPECT_FALSE(Dictionary_IsModified(dict));

   int32 one = 1;
   // With DICT_FLAG_TOP, setting the value the entry already has does not count as a modification.
   Dictionary_Set(dict, &one, DICT_LONG | DICT_FLAG_TOP, "a");
   EXPECT_FALSE(Dictionary_IsModified(dict));
   /* Raw text for a typed entry is parsed into its type. */
   const char *hex = "0x20";
   // The same flag with a new value, 0x20 over 1, does mark the dictionary modified.
   Dictionary_Set(dict, &hex, DICT_ANY | DICT_FLAG_TOP, "a");
   EXPECT_EQ(Dict_GetInt(dict, 0, "a"), 32);
   EXPECT_TRUE(Dictionary_IsModified(dict));

   // The modified state is already TRUE from the step above, so the next check needs a fresh
   // dictionary.
   Dictionary_Free(dict);
   dict = Dictionary_Create();
   Load("b = x\n");
   Dict_SetString(dict, "x", "b");        // same value, still modified
   EXPECT_TRUE(Dictionary_IsModified(dict));
   // The result tells whether the name exists: non-null for an entry, null for an absent name.
   EXPECT_NE(Dictionary_MarkModified(dict, "b"), nullptr);
   EXPECT_EQ(Dictionary_MarkModified(dict, "absent"), nullptr);
}

TEST_F(DictionaryTest, UnsetClearAndSetAll)
{
   Load("hint.a = TRUE\nhint.b = FALSE\nHINT.c = FALSE\nhint.n = 3\n");
   Bool yes = TRUE;
   // The prefix is matched with case, unlike names in lookups, so HINT.c keeps its FALSE.
   Dictionary_SetAll(dict, "hint.", DICT_BOOL, &yes);
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "hint.a"));
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "hint.b"));
   EXPECT_FALSE(Dict_GetBool(dict, TRUE, "hint.c"));     // prefix case
   // The one post comes from hint.n, whose raw text 3 is not a boolean when SetAll gives it that
   // type.
   EXPECT_EQ(OnlyPost().substr(0, 26), "msg.dictionary.notBoolean:");
   EXPECT_EQ(Dict_GetInt(dict, 7, "hint.n"), 7);         // now a bool

   Dictionary_Unset(dict, "HINT.A");
   EXPECT_FALSE(Dictionary_IsDefined(dict, "hint.a"));
   // Clear drops the entries and leaves the dictionary unmodified.
   Dictionary_Clear(dict);
   EXPECT_FALSE(Dictionary_IsDefined(dict, "hint.b"));
   EXPECT_FALSE(Dictionary_IsModified(dict));
}

TEST_F(DictionaryTest, MergeFollowsTheTypes)
{
   Dictionary *from = Dictionary_Create();
   Load("n = 3\nb = TRUE\ns = old\n");
   // This read makes b a boolean before the merge, so that the integer 9 from the other side
   // conflicts with its type.
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "b"));
   Dictionary_LoadFromString(from, "n = 4\ns = new\nadded = yes\n",
                             DICT_LEVEL_TAG_DEFAULT, FALSE);
   Dict_SetInt(from, 9, "b");
   Dict_SetBool(from, TRUE, "flag");

   Dictionary_Merge(dict, from);     // b: a warning, no change

   EXPECT_EQ(Dict_GetInt(dict, 0, "n"), 4);
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "b"));
   char *s = Dict_GetString(dict, nullptr, "s");
   EXPECT_STREQ(s, "new");
   free(s);
   // An entry only the source has arrives with its type, here a boolean set by code.
   EXPECT_TRUE(Dict_GetBool(dict, FALSE, "flag"));
   EXPECT_FALSE(Dictionary_NotSet(dict, "added"));
   EXPECT_TRUE(Dictionary_IsModified(dict));
   Dictionary_Free(from);
}

/* What a reader taking the entries over gets: the iteration's calls in
 * its order, then an empty dictionary that takes new entries as a fresh
 * one does. Lines of the file (a comment, a value with escapes) go too. */
TEST_F(DictionaryTest, DrainCallsAsIterateDoesAndLeavesItEmpty)
{
   // Appends one "index:name=value " item per call, so a single string comparison covers names,
   // values, indexes and order.
   auto collect = [](const char *name, const char *value, int index, void *data) {
      *static_cast<std::string *>(data) +=
         std::to_string(index) + ":" + name + "=" + (value ? value : "(none)") + " ";
   };
   for (Bool defaults : {FALSE, TRUE}) {
      SCOPED_TRACE(defaults ? "with defaults" : "without defaults");
      Dictionary *d[2];
      std::string seen[2];
      int count[2];
      // Two dictionaries are built alike; the first is iterated and the second drained.
      for (int i = 0; i < 2; i++) {
         d[i] = Dictionary_Create();
         Dictionary_LoadFromString(d[i], "# kept\nraw = \"a b\"\nq = \"say |22x|22\"\n",
                                   DICT_LEVEL_TAG_DEFAULT, FALSE);
         Dict_SetInt(d[i], -5, "i");
         Dict_SetString(d[i], nullptr, "null");
         // Only records a default, so this entry appears just in the round that asks for defaults.
         Dict_GetInt(d[i], 3, "recorded");
         count[i] = i == 0 ? Dictionary_Iterate(d[i], collect, &seen[i], defaults)
                           : Dictionary_Drain(d[i], collect, &seen[i], defaults);
      }
      EXPECT_EQ(count[1], count[0]);
      EXPECT_EQ(seen[1], seen[0]);
      // The escape |22 stands for a quote, so the callback must get the decoded value, not the
      // text of the file.
      EXPECT_NE(seen[1].find("q=say \"x\""), std::string::npos);

      EXPECT_TRUE(Dictionary_NotSet(d[1], "raw"));
      EXPECT_TRUE(Dictionary_NotSet(d[1], "recorded"));
      // The name was in the drained dictionary before. It must come back as a new entry with index
      // 0, and with defaults included the count is still 1, so nothing old is left.
      Dict_SetString(d[1], "y", "raw");
      std::string after;
      EXPECT_EQ(Dictionary_Iterate(d[1], collect, &after, TRUE), 1);
      EXPECT_EQ(after, "0:raw=y ");
      Dictionary_Free(d[0]);
      Dictionary_Free(d[1]);
   }
}

TEST_F(DictionaryTest, IterateAndPackRenderValuesAsText)
{
   Load("raw = \"a b\"\n");
   Dict_SetString(dict, "x", "s");
   Dict_SetBool(dict, TRUE, "b");
   Dict_SetInt(dict, -5, "i");
   int32 tri = -1;
   Dictionary_Set(dict, &tri, DICT_TRISTATE, "t");
   Dict_SetDouble(dict, 0.25, "d");
   Dict_SetString(dict, nullptr, "null");
   Dict_GetInt(dict, 3, "recorded");

   std::string seen;
   auto collect = [](const char *name, const char *value, int index,
                     void *data) {
      *static_cast<std::string *>(data) += std::to_string(index) + ":" + name +
                                           "=" + (value ? value : "(none)") +
                                           " ";
   };
   // Seven entries were loaded or set. The recorded default is the eighth, counted below when
   // defaults are included.
   EXPECT_EQ(Dictionary_Iterate(dict, collect, &seen, FALSE), 7);
   EXPECT_EQ(seen, "0:raw=a b 1:s=x 2:b=true 3:i=-5 4:t=default 5:d=0.25 "
                   "6:null=(none) ");
   seen.clear();
   EXPECT_EQ(Dictionary_Iterate(dict, collect, &seen, TRUE), 8);

   char *buf;
   size_t size;
   Dictionary_PackNonDefaults(dict, &buf, &size);
   // Each entry is the name, a NUL, a marker byte and the value with its NUL. The marker is 0 when
   // there is a value and 1 for a null string, which has no text after it. In "\0\0000.25" the
   // second escape is written with three octal digits so that it does not swallow the 0 of 0.25.
   const char expected[] = "raw\0\0a b\0s\0\0x\0b\0\0true\0i\0\0-5\0"
                           "t\0\0default\0d\0\0000.25\0null\0\1";
   // The NUL that ends the literal is not part of the packed data, hence the minus one.
   ASSERT_EQ(size, sizeof expected - 1);
   EXPECT_EQ(memcmp(buf, expected, size), 0);
   free(buf);
   Dictionary_PackAll(dict, &buf, &size);
   // Here the NUL that ends the literal does count: it closes the value "3".
   EXPECT_EQ(size, sizeof expected - 1 + sizeof "recorded\0\0003");
   free(buf);

   Dictionary *empty = Dictionary_Create();
   // A non-null start value shows that packing an empty dictionary really writes null to the
   // pointer.
   buf = reinterpret_cast<char *>(1);
   Dictionary_PackAll(empty, &buf, &size);
   EXPECT_EQ(size, 0u);
   EXPECT_EQ(buf, nullptr);
   Dictionary_Free(empty);
}

TEST_F(DictionaryTest, LoadFromStringKeepsOnlyNameValueLines)
{
   EXPECT_TRUE(Dictionary_LoadFromString(dict, "a = 1\r\nb = \"2\"\r\n",
                                         DICT_LEVEL_TAG_DEFAULT, FALSE));
   EXPECT_EQ(Dict_GetInt(dict, 0, "a"), 1);
   EXPECT_EQ(Dict_GetInt(dict, 0, "b"), 2);

   // The call returns FALSE for this text, yet the good line c = 3 is kept and nothing is posted.
   EXPECT_FALSE(Dictionary_LoadFromString(dict, "# comment\nc = 3\n\nbad line\n"
                                         "a = 9\n", DICT_LEVEL_TAG_DEFAULT,
                                         TRUE));
   EXPECT_EQ(Dict_GetInt(dict, 0, "c"), 3);
   EXPECT_EQ(Dict_GetInt(dict, 0, "a"), 1);    // first definition stays
   EXPECT_TRUE(recordedPosts.empty());

   // The text needs no final new line. After this load, with FALSE as the last argument, the
   // earlier entry a is gone.
   EXPECT_TRUE(Dictionary_LoadFromString(dict, "z = 1", 0, FALSE));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "a"));
}

TEST_F(DictionaryTest, DefineFromString)
{
   // The first equals sign splits name from value, so the value is "a=b". A missing value and a
   // missing sign both give an empty string.
   EXPECT_TRUE(Dictionary_DefineFromString(dict, "name=a=b"));
   EXPECT_TRUE(Dictionary_DefineFromString(dict, "empty="));
   EXPECT_TRUE(Dictionary_DefineFromString(dict, "bare"));
   EXPECT_STREQ(Dict_GetUntyped(dict, nullptr, "name"), "a=b");
   EXPECT_STREQ(Dict_GetUntyped(dict, nullptr, "empty"), "");
   EXPECT_STREQ(Dict_GetUntyped(dict, nullptr, "bare"), "");
   EXPECT_TRUE(recordedPosts.empty());

   // Names are compared without case, so this is a duplicate: it is refused, and the message shows
   // the spelling passed in.
   EXPECT_FALSE(Dictionary_DefineFromString(dict, "NAME=c"));
   EXPECT_EQ(OnlyPost(), "msg.dictionary.alreadyDefined.string: Variable "
                         "`NAME' is already defined.\n");
   EXPECT_STREQ(Dict_GetUntyped(dict, nullptr, "name"), "a=b");
}

TEST_F(DictionaryTest, AccessorNamesAreCutAt1024)
{
   std::string longName(1500, 'n');
   // Accessor names are printf formats, so the long name goes in as an argument. It is cut to 1023
   // characters plus the NUL, and the read below finds it by exactly those 1023.
   Dict_SetInt(dict, 5, "%s", longName.c_str());
   EXPECT_EQ(Dict_GetInt(dict, 0, "%s", longName.substr(0, 1023).c_str()), 5);
   EXPECT_EQ(Dict_GetInt(dict, 0, "%s.%d", "x", 1), 0);
}

// Uses no fixture, so it creates and frees its own dictionary. EXPECT_DEATH runs the call in a
// child process, so the dictionary here outlives both panics.
TEST(DictionaryDeath, UnknownTypesPanic)
{
   Dictionary *dict = Dictionary_Create();
   int32 v = 0;
   Msg_SetWaitForEnter(FALSE);
   EXPECT_DEATH(Dictionary_Get(dict, &v, 6, "a"), "NOT_REACHED lib/dict/");
   EXPECT_DEATH(Dictionary_Set(dict, &v, 9, "a"), "NOT_REACHED lib/dict/");
   Dictionary_Free(dict);
}

}  // namespace
