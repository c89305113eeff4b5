/* Property lists: the argument-list calls, several values per id, the
 * flat form byte for byte, and flat buffers that must be refused. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "anvaraCallback.h"
#include "anvaraHandleInt.h"
#include "anvaraPropertyList.h"

namespace {

typedef std::vector<uint8> Bytes;

/* Ids of the Callback table: int, string, bool, int64, handle. */
const int32 INT_ID = 63000;
const int32 STR_ID = 63002;
const int32 BOOL_ID = 63010;
const int32 INT64_ID = 63027;
const int32 HANDLE_ID = 63001;
// ReadsFollowTheTablesAndTheList first asserts that no table has this id, as the refusals below
// rest on it.
const int32 NO_TABLE_ID = 99999;

void
Put(Bytes &b, uint32 v)
{
   // Least significant byte first on any host: 63000 is 0xf618 and comes out as 18 f6 00 00.
   for (int i = 0; i < 4; i++) {
      b.push_back((uint8)(v >> (8 * i)));
   }
}

/* One flat entry. */
Bytes
Entry(uint32 id, uint32 type, uint32 n, const Bytes &value)
{
   // The layout is id, type and length, 4 bytes each, then the value. The length n is written as
   // given and not taken from value, which lets the crafted cases state a length that does not
   // fit.
   Bytes b;
   Put(b, id);
   Put(b, type);
   Put(b, n);
   b.insert(b.end(), value.begin(), value.end());
   return b;
}

Bytes
Cat(Bytes a, const Bytes &b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

Bytes
Serialize(AnvaraHandle list, Bool changedOnly = FALSE, AnvaraError expect = ANVARA_OK)
{
   // Both outputs start with values the call must replace, also when it fails. A buffer left at 1
   // would be read and freed below, while a list with nothing to write must give a null buffer and
   // size 0.
   int32 size = -1;
   void *buffer = reinterpret_cast<void *>(1);
   EXPECT_EQ(AnvaraPropertyList_Serialize(list, changedOnly, &size, &buffer), expect);
   Bytes out;
   if (buffer != nullptr) {
      out.assign(static_cast<uint8 *>(buffer), static_cast<uint8 *>(buffer) + size);
   } else {
      EXPECT_EQ(size, 0);
   }
   free(buffer);
   return out;
}

class PropertyListTest : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_EQ(AnvaraPropertyList_Create(&list), ANVARA_OK); }
   void TearDown() override { AnvaraHandle_Release(list); }
   AnvaraHandle list = 0;
};


TEST_F(PropertyListTest, ReadsFollowTheTablesAndTheList)
{
   ASSERT_EQ(AnvaraPropertyFindInTables(NO_TABLE_ID), nullptr);
   char text[] = "first";
   ASSERT_EQ(AnvaraPropertyList_AddProperties(list, INT_ID, 5, STR_ID, text, 0), ANVARA_OK);
   text[0] = 'X';   /* the list holds its own copy */

   // A value the list does not hold, so a read that leaves the variable alone can be told from one
   // that stores something.
   int32 i = 77;
   EXPECT_EQ(AnvaraPropertyList_GetProperties(list, NO_TABLE_ID, &i, 0),
             ANVARA_UNRECOGNIZED_PROPERTY);
   /* In a table but not in the list: untouched, no error. */
   EXPECT_EQ(AnvaraPropertyList_GetProperties(list, 63003, &i, 0), ANVARA_OK);
   EXPECT_EQ(i, 77);

   char *s = nullptr;
   ASSERT_EQ(AnvaraPropertyList_GetProperties(list, INT_ID, &i, STR_ID, &s, 0), ANVARA_OK);
   EXPECT_EQ(i, 5);
   ASSERT_NE(s, nullptr);
   EXPECT_STREQ(s, "first");
   // Changing the returned text and reading again shows that a string read hands out a fresh copy,
   // which the caller frees.
   s[0] = 'Y';
   free(s);
   s = nullptr;
   ASSERT_EQ(AnvaraPropertyList_GetProperties(list, STR_ID, &s, 0), ANVARA_OK);
   EXPECT_STREQ(s, "first");
   free(s);

   /* The same id twice keeps two entries. */
   ASSERT_EQ(AnvaraPropertyList_AddProperties(list, INT_ID, 6, 0), ANVARA_OK);
   ASSERT_EQ(AnvaraPropertyList_GetProperties(list, INT_ID, &i, 0), ANVARA_OK);
   EXPECT_EQ(i, 5);
   // The number after the id picks among entries of the same id, counted from 0: index 0 is 5,
   // index 1 is 6, and index 2 is past the end and is refused.
   ASSERT_EQ(AnvaraPropertyList_GetIndexedProperties(list, 0, INT_ID, 1, &i, 0), ANVARA_OK);
   EXPECT_EQ(i, 6);
   EXPECT_EQ(AnvaraPropertyList_GetIndexedProperties(list, 0, INT_ID, 2, &i, 0),
             ANVARA_UNRECOGNIZED_PROPERTY);
   /* The handle readers see the first entry too. */
   ASSERT_EQ(AnvaraHandle_GetProperties(list, INT_ID, &i, 0), ANVARA_OK);
   EXPECT_EQ(i, 5);

   ASSERT_EQ(AnvaraPropertyList_Clear(list), ANVARA_OK);
   i = 41;
   // The list handle stays usable after the clear; an absent entry is again no error and leaves 41
   // in place.
   EXPECT_EQ(AnvaraPropertyList_GetProperties(list, INT_ID, &i, 0), ANVARA_OK);
   EXPECT_EQ(i, 41);
}


TEST_F(PropertyListTest, BadCallsGetTheirCodes)
{
   // A live handle of another type, so the codes below come from the check that it is a list and
   // not from a dead handle.
   AnvaraHandle cb = 0;
   ASSERT_EQ(AnvaraCallback_Create(&cb), ANVARA_OK);
   int32 i = 0;
   // The calls run while the array is being filled, in the order written, and the loop just
   // compares. Null arguments are cast to their pointer type because an argument list passes no
   // type information.
   struct {
      const char *what;
      AnvaraError got;
      AnvaraError want;
   } cases[] = {
      { "add to no list", AnvaraPropertyList_AddProperties(cb, INT_ID, 1, 0),
        ANVARA_INVALID_HANDLE },
      { "add an id of no table", AnvaraPropertyList_AddProperties(list, NO_TABLE_ID, 1, 0),
        ANVARA_UNRECOGNIZED_PROPERTY },
      { "add a null string",
        AnvaraPropertyList_AddProperties(list, STR_ID, (const char *)nullptr, 0),
        ANVARA_INVALID_ARG },
      { "read no list", AnvaraPropertyList_GetProperties(cb, INT_ID, &i, 0),
        ANVARA_INVALID_ARG },
      { "read into null", AnvaraPropertyList_GetProperties(list, INT_ID, (int32 *)nullptr, 0),
        ANVARA_INVALID_ARG },
      { "clear no list", AnvaraPropertyList_Clear(cb), ANVARA_INVALID_ARG },
      { "clear 0", AnvaraPropertyList_Clear(0), ANVARA_INVALID_ARG },
      { "deserialize into no list", AnvaraPropertyList_Deserialize(cb, "", 0),
        ANVARA_INVALID_ARG },
   };
   for (auto &c : cases) {
      EXPECT_EQ(c.got, c.want) << c.what;
   }
   AnvaraHandle h = 0;
   // The first pair is valid and the second is not. The call must not hand out a list holding just
   // the first, so h stays 0.
   EXPECT_EQ(AnvaraPropertyList_CreateWith(&h, INT_ID, 1, NO_TABLE_ID, 2, 0),
             ANVARA_UNRECOGNIZED_PROPERTY);
   EXPECT_EQ(h, 0);
   EXPECT_EQ(AnvaraPropertyList_CreateWith(nullptr, 0), ANVARA_INVALID_ARG);
   AnvaraHandle_Release(cb);
}


TEST_F(PropertyListTest, HandleValuesKeepAReference)
{
   AnvaraHandle other = 0;
   ASSERT_EQ(AnvaraPropertyList_Create(&other), ANVARA_OK);
   AnvaraHandle with = 0;
   ASSERT_EQ(AnvaraPropertyList_CreateWith(&with, HANDLE_ID, other, INT_ID, 3, 0), ANVARA_OK);
   // One reference comes from the create and one from the list entry. The read below adds a third
   // that belongs to the caller, and releasing the list later drops its own.
   EXPECT_EQ(AnvaraHandle_GetRefCount(other), 2u);
   AnvaraHandle got = 0;
   ASSERT_EQ(AnvaraPropertyList_GetProperties(with, HANDLE_ID, &got, 0), ANVARA_OK);
   EXPECT_EQ(got, other);
   EXPECT_EQ(AnvaraHandle_GetRefCount(other), 3u);
   AnvaraHandle_Release(got);

   /* No flat form for handles: 3 and no buffer. */
   Serialize(with, FALSE, ANVARA_INVALID_ARG);
   AnvaraHandle_Release(with);
   EXPECT_EQ(AnvaraHandle_GetRefCount(other), 1u);
   AnvaraHandle_Release(other);
}


TEST_F(PropertyListTest, FlatFormGoldenBytes)
{
   ASSERT_EQ(AnvaraPropertyList_AddProperties(list, INT_ID, 5, 0), ANVARA_OK);
   // Id 63000, type 1, length 4, value 5, as four little-endian words.
   const Bytes oneInt = { 0x18, 0xf6, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0 };
   EXPECT_EQ(Serialize(list), oneInt);

   // The cast fixes the argument's width at 64 bits, which is what the reader of the argument list
   // takes for this id. In the flat form the low word 7 comes before the high word 5.
   ASSERT_EQ(AnvaraPropertyList_AddProperties(list, STR_ID, "ab", BOOL_ID, TRUE, INT64_ID,
                                              (int64)0x0000000500000007LL, 0),
             ANVARA_OK);
   // The string's length of 3 counts its NUL, and a bool is a single byte. The entries take 16,
   // 15, 13 and 20 bytes, so the string lies at offsets 16 to 30.
   const Bytes all = {
      0x18, 0xf6, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0,
      0x1a, 0xf6, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0,
      0x22, 0xf6, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1,
      0x33, 0xf6, 0, 0, 5, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0,
   };
   EXPECT_EQ(Serialize(list), all);

   /* Only what the handle setters changed. */
   EXPECT_TRUE(Serialize(list, TRUE).empty());
   ASSERT_EQ(AnvaraHandle_SetProperties(list, STR_ID, "ab", 0), ANVARA_OK);
   // Setting "ab" over "ab" still counts as a change, while values put in by
   // AnvaraPropertyList_AddProperties do not. Just the string entry comes out.
   EXPECT_EQ(Serialize(list, TRUE), Bytes(all.begin() + 16, all.begin() + 31));

   /* Read back into an empty list, blobs included. */
   AnvaraHandle back = 0;
   ASSERT_EQ(AnvaraPropertyList_Create(&back), ANVARA_OK);
   Bytes withBlob = Cat(all, Entry(9001, 6, 3, { 0, 0xff, 7 }));
   ASSERT_EQ(AnvaraPropertyList_Deserialize(back, withBlob.data(), withBlob.size()),
             ANVARA_OK);
   // The round trip keeps the order of the entries and the blob under id 9001, zero byte included.
   EXPECT_EQ(Serialize(back), withBlob);
   int32 i = 0;
   char *s = nullptr;
   Bool b = FALSE;
   int64 wide = 0;
   ASSERT_EQ(AnvaraPropertyList_GetProperties(back, INT_ID, &i, STR_ID, &s, BOOL_ID, &b,
                                              INT64_ID, &wide, 0),
             ANVARA_OK);
   EXPECT_EQ(i, 5);
   EXPECT_STREQ(s, "ab");
   EXPECT_TRUE(b);
   EXPECT_EQ(wide, 0x0000000500000007LL);
   free(s);
   AnvaraHandle_Release(back);

   ASSERT_EQ(AnvaraPropertyList_Clear(list), ANVARA_OK);
   EXPECT_TRUE(Serialize(list).empty());
}


TEST_F(PropertyListTest, CraftedBuffersAreRefusedAndClearTheList)
{
   // A valid entry put in front of a bad one, so that a refusal has something already read to
   // undo.
   const Bytes goodInt = Entry(INT_ID, 1, 4, { 9, 0, 0, 0 });
   struct {
      const char *what;
      Bytes bytes;
      AnvaraError want;
      // Whether the string "kept", in the list before the call, is gone afterwards. In these cases
      // a refusal empties the whole list, not just what the buffer added.
      bool cleared;
   } cases[] = {
      { "12 bytes add nothing", Entry(INT_ID, 1, 4, {}), ANVARA_OK, false },
      { "13 bytes of an int", Entry(INT_ID, 1, 4, { 1 }), ANVARA_INVALID_ARG, true },
      { "13 bytes of a bool", Entry(BOOL_ID, 3, 1, { 1 }), ANVARA_OK, false },
      { "int of 2 bytes", Entry(INT_ID, 1, 2, { 1, 2 }), ANVARA_INVALID_ARG, true },
      { "bool of 4 bytes", Entry(BOOL_ID, 3, 4, { 1, 0, 0, 0 }), ANVARA_INVALID_ARG, true },
      { "int64 of 4 bytes", Entry(INT64_ID, 5, 4, { 1, 0, 0, 0 }), ANVARA_INVALID_ARG, true },
      { "second entry truncated", Cat(goodInt, Entry(INT_ID, 1, 4, { 1, 2 })),
        ANVARA_INVALID_ARG, true },
      { "an empty blob last", Cat(goodInt, Entry(9001, 6, 0, {})), ANVARA_OK, false },
      { "bytes after the last entry", Cat(goodInt, { 1, 2, 3, 4, 5 }), ANVARA_INVALID_ARG,
        true },
      { "length past the end", Entry(STR_ID, 2, 0xffffffffu, { 'a', 0 }), ANVARA_INVALID_ARG,
        true },
      { "length one past the end", Entry(STR_ID, 2, 3, { 'a', 0 }), ANVARA_INVALID_ARG, true },
      { "string without NUL", Entry(STR_ID, 2, 2, { 'a', 'b' }), ANVARA_INVALID_ARG, true },
      { "empty string", Cat(goodInt, Entry(STR_ID, 2, 0, {})), ANVARA_INVALID_ARG, true },
      { "a handle", Entry(HANDLE_ID, 4, 4, { 63, 0, 0, 0 }), ANVARA_INVALID_ARG, true },
      { "unknown type", Entry(INT_ID, 9, 4, { 1, 0, 0, 0 }), ANVARA_INVALID_ARG, true },
      { "another type than the list's", Entry(STR_ID, 1, 4, { 1, 0, 0, 0 }),
        ANVARA_TYPE_MISMATCH, true },
   };
   // A header with no value after it ends the reading without an error, so 12 bytes pass even with
   // length 4 stated, yet 5 stray bytes are refused. With length 0xffffffff, 12 plus the length
   // would wrap to 11 in 32 bits; that entry must be refused too.
   for (auto &c : cases) {
      ASSERT_EQ(AnvaraPropertyList_Clear(list), ANVARA_OK);
      ASSERT_EQ(AnvaraPropertyList_AddProperties(list, STR_ID, "kept", 0), ANVARA_OK);
      EXPECT_EQ(AnvaraPropertyList_Deserialize(list, c.bytes.data(), c.bytes.size()), c.want)
         << c.what;
      char *s = nullptr;
      // The read succeeds whether or not the entry exists, so the pointer tells if the list was
      // cleared.
      EXPECT_EQ(AnvaraPropertyList_GetProperties(list, STR_ID, &s, 0), ANVARA_OK) << c.what;
      EXPECT_EQ(s == nullptr, c.cleared) << c.what;
      free(s);
   }

   /* An entry read back as another type than its table's is not read as
    * the table's type. */
   ASSERT_EQ(AnvaraPropertyList_Clear(list), ANVARA_OK);
   // With no entry of this id in the list, the type in the buffer is accepted even though the
   // table says int. The string case in the table above fails because the list already holds a
   // string.
   Bytes intAsString = Entry(INT_ID, 2, 2, { 'x', 0 });
   ASSERT_EQ(AnvaraPropertyList_Deserialize(list, intAsString.data(), intAsString.size()),
             ANVARA_OK);
   int32 i = 0;
   EXPECT_EQ(AnvaraPropertyList_GetProperties(list, INT_ID, &i, 0), ANVARA_TYPE_MISMATCH);

   /* An existing entry of the id is overwritten, not added to. */
   ASSERT_EQ(AnvaraPropertyList_Clear(list), ANVARA_OK);
   ASSERT_EQ(AnvaraPropertyList_AddProperties(list, INT_ID, 1, 0), ANVARA_OK);
   ASSERT_EQ(AnvaraPropertyList_Deserialize(list, goodInt.data(), goodInt.size()), ANVARA_OK);
   // The old value 1 is replaced by 9 and one entry remains; AnvaraPropertyList_AddProperties
   // would have left two.
   EXPECT_EQ(Serialize(list), goodInt);
}

} // namespace
