/* growArray_test.cpp --
 *    Growable array counts, addressing, growth and sorting.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include "growArray.h"

namespace {

// Exercises an array of untyped, fixed-size elements through its count, its allocation and the
// addresses it hands out, then through sorting and copying. Elem gives it an element size that is
// no power of two: 4 + 6 bytes, padded to 12. Growing and trimming may move the storage, so
// elements are fetched by address again after such a change instead of through an old pointer.
struct Elem {
   int32_t key;
   char tag[6];
};

int CompareElem(const void *a, const void *b)
{
   // Comparing instead of subtracting keeps the sign right where x - y would overflow an int32_t.
   int32_t x = ((const Elem *)a)->key, y = ((const Elem *)b)->key;
   return (x > y) - (x < y);
}

}  // namespace


TEST(GrowArray, CountsAndAddresses)
{
   GrowArray a;

   ASSERT_TRUE(GrowArray_Init(&a, 3, sizeof(Elem)));
   EXPECT_EQ(GrowArray_Count(&a), 3u);
   EXPECT_EQ(GrowArray_AllocCount(&a), 1024u / sizeof(Elem));

   Elem *e0 = (Elem *)GrowArray_AddressOf(&a, 0);
   ASSERT_NE(e0, nullptr);
   EXPECT_EQ(GrowArray_AddressOf(&a, 2), e0 + 2);
   EXPECT_EQ(GrowArray_AddressOf(&a, 3), nullptr);   // index == count

   // Growing beyond the allocation doubles it and keeps the elements.
   for (int i = 0; i < 3; i++) {
      e0[i].key = 100 + i;
   }
   // 85 elements of 12 bytes take 1020 of the 1024 bytes; the 86th needs 1032, which doubles the
   // block to 2048.
   size_t n = GrowArray_AllocCount(&a) + 1;
   ASSERT_TRUE(GrowArray_SetCount(&a, n));
   EXPECT_EQ(GrowArray_Count(&a), n);
   EXPECT_EQ(ByteBuf_GetAllocated(&a.buf), 2048u);
   EXPECT_EQ(((Elem *)GrowArray_AddressOf(&a, 2))->key, 102);

   // Shrinking the count keeps the allocation until a trim.
   ASSERT_TRUE(GrowArray_SetCount(&a, 2));
   EXPECT_EQ(ByteBuf_GetAllocated(&a.buf), 2048u);
   ASSERT_TRUE(GrowArray_Trim(&a));
   EXPECT_EQ(GrowArray_AllocCount(&a), 2u);
   EXPECT_EQ(((Elem *)GrowArray_AddressOf(&a, 1))->key, 101);

   // A count whose byte size wraps is refused, nothing changed.
   EXPECT_FALSE(GrowArray_SetCount(&a, SIZE_MAX / sizeof(Elem) + 2));
   // Twelve times the refused count wraps to 20 bytes, which would have fitted into the 24 now
   // allocated.
   EXPECT_EQ(GrowArray_Count(&a), 2u);

   GrowArray_Destroy(&a);
}


TEST(GrowArray, SortAndCopy)
{
   GrowArray a, b;
   const int32_t keys[] = { 5, -3, 9, 0, 5, 2 };

   ASSERT_TRUE(GrowArray_Init(&a, 0, sizeof(Elem)));
   GrowArray_Sort(&a, CompareElem);   // empty: nothing to do
   ASSERT_TRUE(GrowArray_SetCount(&a, 6));
   for (int i = 0; i < 6; i++) {
      ((Elem *)GrowArray_AddressOf(&a, i))->key = keys[i];
   }
   GrowArray_Sort(&a, CompareElem);
   const int32_t sorted[] = { -3, 0, 2, 5, 5, 9 };
   for (int i = 0; i < 6; i++) {
      EXPECT_EQ(((Elem *)GrowArray_AddressOf(&a, i))->key, sorted[i]);
   }

   ASSERT_TRUE(GrowArray_Init(&b, 0, sizeof(Elem)));
   // The copy below meets a destroyed b and has to give it storage of its own.
   GrowArray_Destroy(&b);
   ASSERT_TRUE(GrowArray_Copy(&a, &b));
   EXPECT_EQ(GrowArray_Count(&b), 6u);
   EXPECT_NE(GrowArray_AddressOf(&b, 0), GrowArray_AddressOf(&a, 0));
   EXPECT_EQ(((Elem *)GrowArray_AddressOf(&b, 5))->key, 9);

   GrowArray_Destroy(&a);
   GrowArray_Destroy(&b);
}
