/* byteBuf_test.cpp --
 *    Byte buffer growth (1024 first, then doubling, or exactly what is
 *    needed), ownership transfer and copies.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "byteBuf.h"

/* The failing-allocation test needs a NULL from the allocator, which the
 * address sanitizer otherwise turns into a fatal report. */
extern "C" const char *
__asan_default_options(void)
{
   return "allocator_may_return_null=1";
}

namespace {

struct ByteBufTest : testing::Test {
   ByteBuf b;
   void SetUp() override { ByteBuf_Init(&b); }
   void TearDown() override { ByteBuf_Destroy(&b); }

   std::string Contents() const
   {
      return std::string((const char *)ByteBuf_Get(&b), ByteBuf_GetSize(&b));
   }
};

}  // namespace


TEST_F(ByteBufTest, GrowthSizes)
{
   struct Step {
      size_t append;
      size_t wantAllocated;
   };
   struct Case {
      std::vector<Step> steps;
   } cases[] = {
      { { {1, 1024}, {1023, 1024}, {1, 2048} } },   // first 1024, then double
      { { {1500, 1500}, {1, 3000} } },              // exact, then double
      { { {1024, 1024}, {5000, 6024} } },           // doubling too small: needed
   };

   for (const Case &c : cases) {
      ByteBuf_Destroy(&b);
      ByteBuf_Init(&b);
      std::string want;
      for (const Step &s : c.steps) {
         std::string chunk(s.append, (char)('A' + want.size() % 26));
         ASSERT_TRUE(ByteBuf_Append(&b, chunk.data(), chunk.size()));
         want += chunk;
         EXPECT_EQ(ByteBuf_GetAllocated(&b), s.wantAllocated);
      }
      EXPECT_EQ(Contents(), want);
   }
}


TEST_F(ByteBufTest, AppendEdges)
{
   EXPECT_TRUE(ByteBuf_Append(&b, NULL, 0));
   EXPECT_EQ(ByteBuf_Get(&b), nullptr);   // nothing to append, nothing allocated

   ASSERT_TRUE(ByteBuf_Append(&b, "abc", 3));
   // A length that would wrap fails and changes nothing.
   EXPECT_FALSE(ByteBuf_Append(&b, "x", SIZE_MAX - 1));
   EXPECT_EQ(Contents(), "abc");
   EXPECT_EQ(ByteBuf_GetAllocated(&b), 1024u);

   // An allocation that cannot be made fails, leaving the buffer as it was.
   void *data = ByteBuf_Get(&b);
   EXPECT_FALSE(ByteBuf_Realloc(&b, SIZE_MAX / 2));
   EXPECT_EQ(ByteBuf_Get(&b), data);
   EXPECT_EQ(ByteBuf_GetAllocated(&b), 1024u);
   EXPECT_EQ(Contents(), "abc");
}


TEST_F(ByteBufTest, TrimSetSizeAndAllocGet)
{
   ASSERT_TRUE(ByteBuf_Append(&b, "hello", 6));
   ASSERT_TRUE(ByteBuf_Trim(&b));
   EXPECT_EQ(ByteBuf_GetAllocated(&b), 6u);

   ASSERT_TRUE(ByteBuf_Grow(&b, 7));
   EXPECT_EQ(ByteBuf_GetAllocated(&b), 12u);
   ((char *)ByteBuf_Get(&b))[6] = '!';
   ByteBuf_SetSize(&b, 7);
   ByteBuf_SetSize(&b, 5);
   EXPECT_EQ(Contents(), "hello");

   char *copy = (char *)ByteBuf_AllocGet(&b);
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(memcmp(copy, "hello", 5), 0);
   EXPECT_NE((void *)copy, ByteBuf_Get(&b));
   free(copy);

   // Trimming to nothing frees the block and is not a failure.
   ByteBuf_SetSize(&b, 0);
   EXPECT_TRUE(ByteBuf_Trim(&b));
   EXPECT_EQ(ByteBuf_Get(&b), nullptr);
   EXPECT_EQ(ByteBuf_GetAllocated(&b), 0u);
}


TEST_F(ByteBufTest, AttachDetachCopy)
{
   ASSERT_TRUE(ByteBuf_Append(&b, "old", 3));
   char *block = (char *)malloc(4);
   memcpy(block, "new!", 4);
   ByteBuf_Attach(&b, 4, block);   // frees the old data (ASan would see a leak)
   EXPECT_EQ(ByteBuf_Get(&b), block);
   EXPECT_EQ(ByteBuf_GetSize(&b), 4u);
   EXPECT_EQ(ByteBuf_GetAllocated(&b), 4u);

   ASSERT_TRUE(ByteBuf_Append(&b, "xy", 2));
   ByteBuf copy;
   ByteBuf_Init(&copy);
   ASSERT_TRUE(ByteBuf_Copy(&b, &copy));
   EXPECT_NE(ByteBuf_Get(&copy), ByteBuf_Get(&b));
   EXPECT_EQ(ByteBuf_GetSize(&copy), 6u);
   EXPECT_EQ(ByteBuf_GetAllocated(&copy), ByteBuf_GetAllocated(&b));
   EXPECT_EQ(memcmp(ByteBuf_Get(&copy), "new!xy", 6), 0);
   ByteBuf_Destroy(&copy);

   size_t allocated = ByteBuf_GetAllocated(&b);
   char *owned = (char *)ByteBuf_Detach(&b);
   EXPECT_EQ(ByteBuf_Get(&b), nullptr);
   EXPECT_EQ(ByteBuf_GetSize(&b), 6u);
   EXPECT_EQ(ByteBuf_GetAllocated(&b), allocated);
   EXPECT_EQ(memcmp(owned, "new!xy", 6), 0);
   free(owned);

   // An empty buffer copies as empty.
   ByteBuf empty, dst;
   ByteBuf_Init(&empty);
   ByteBuf_Init(&dst);
   EXPECT_TRUE(ByteBuf_Copy(&empty, &dst));
   EXPECT_EQ(ByteBuf_Get(&dst), nullptr);
   EXPECT_EQ(ByteBuf_GetSize(&dst), 0u);
}
