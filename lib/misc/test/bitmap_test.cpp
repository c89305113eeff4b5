/* bitmap_test.cpp --
 *    Sparse bitmap collapse/expansion, find-next, and the dense bit set.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "bitmap.h"

namespace {

// Tests a sparse map over all 32-bit indexes, built as a tree of top, middle and leaf nodes, and a
// separate dense bit set. Memory use is measured in units of this node size, which is how the
// tests see nodes appear, collapse and go away. The fixture gives each test a fresh map; the
// random test mirrors every change in a std::set and then compares lookups and searches with it.
const size_t NODE = 2052;

class BitmapTest : public ::testing::Test {
protected:
   void SetUp() override { bm = Bitmap_Create(); }
   void TearDown() override { Bitmap_Destroy(&bm); }
   Bitmap bm = nullptr;
};

TEST_F(BitmapTest, SingleBitBuildsAndFreesNodes)
{
   EXPECT_EQ(Bitmap_MemSize(bm), NODE);
   // Bitmap_Set returns the bit's previous value. The first set bit adds a middle node and a leaf,
   // and clearing the last one frees both again.
   EXPECT_FALSE(Bitmap_Set(bm, 5, 1));
   EXPECT_EQ(Bitmap_MemSize(bm), 3 * NODE);
   EXPECT_TRUE(Bitmap_Test(bm, 5));
   EXPECT_FALSE(Bitmap_Test(bm, 4));
   EXPECT_FALSE(Bitmap_Test(bm, 6));
   EXPECT_TRUE(Bitmap_Set(bm, 5, 1));       /* already set */
   EXPECT_TRUE(Bitmap_Set(bm, 5, 0));
   EXPECT_EQ(Bitmap_MemSize(bm), NODE);
   EXPECT_FALSE(Bitmap_Set(bm, 5, 0));
   EXPECT_EQ(Bitmap_MemSize(bm), NODE);
}

TEST_F(BitmapTest, FullLeafCollapsesAndReexpands)
{
   const uint32 base = 3u * 16384;          /* leaf 3 of middle node 0 */
   // The last of these calls makes the leaf all ones, so it is freed and the middle node alone
   // records the full range.
   for (uint32 i = 0; i < 16384; i++) {
      Bitmap_Set(bm, base + i, 1);
   }
   EXPECT_EQ(Bitmap_MemSize(bm), 2 * NODE);  /* top and middle only */
   EXPECT_TRUE(Bitmap_Test(bm, base));
   EXPECT_TRUE(Bitmap_Test(bm, base + 16383));
   EXPECT_FALSE(Bitmap_Test(bm, base - 1));
   EXPECT_FALSE(Bitmap_Test(bm, base + 16384));

   // Clearing one bit in a collapsed range has to bring the leaf back with all its other bits
   // still set.
   EXPECT_TRUE(Bitmap_Set(bm, base + 100, 0));
   EXPECT_EQ(Bitmap_MemSize(bm), 3 * NODE);
   for (uint32 i = 0; i < 16384; i++) {
      ASSERT_EQ(Bitmap_Test(bm, base + i), i != 100) << i;
   }
   // The search starts after the given index. From base + 100 the next zero is therefore past the
   // whole leaf, at base + 16384.
   EXPECT_EQ(Bitmap_FindNext(bm, base, 0), base + 100);
   EXPECT_EQ(Bitmap_FindNext(bm, base + 100, 0), base + 16384);
   EXPECT_EQ(Bitmap_FindNext(bm, base + 100, 1), base + 101);
}

/* Filling a whole middle region (2^23 bits) folds it into the top node;
 * the top node itself stays. */
TEST_F(BitmapTest, FullMiddleFoldsIntoTop)
{
   // This is 511 * 2^23, so base + i ends exactly at 0xFFFFFFFF and the cast loses nothing.
   const uint32 base = 0xFF800000u;         /* the last middle region */
   for (uint64 i = 0; i < (1u << 23); i++) {
      Bitmap_Set(bm, (uint32)(base + i), 1);
   }
   EXPECT_EQ(Bitmap_MemSize(bm), NODE);
   EXPECT_TRUE(Bitmap_Test(bm, 0xFFFFFFFFu));
   EXPECT_FALSE(Bitmap_Test(bm, base - 1));
   EXPECT_EQ(Bitmap_FindNext(bm, 0, 1), base);
   EXPECT_EQ(Bitmap_FindNext(bm, base, 0), base);          /* none above */
   EXPECT_EQ(Bitmap_FindNext(bm, 0xFFFFFFFEu, 1), 0xFFFFFFFFu);
   // Setting a bit that is already covered leaves the fold alone; clearing it needs both a middle
   // node and a leaf again, hence three nodes.
   EXPECT_TRUE(Bitmap_Set(bm, 0xFFFFFFFFu, 1));
   EXPECT_TRUE(Bitmap_Set(bm, 0xFFFFFFFFu, 0));
   EXPECT_EQ(Bitmap_MemSize(bm), 3 * NODE);
   EXPECT_EQ(Bitmap_FindNext(bm, base, 0), 0xFFFFFFFFu);
}

TEST_F(BitmapTest, FindNextEdges)
{
   Bitmap_Set(bm, 10, 1);
   // Getting the start index back means nothing was found, whatever that bit holds. At 0xFFFFFFFF
   // the search must not wrap round to 0.
   EXPECT_EQ(Bitmap_FindNext(bm, 10, 1), 10u);       /* nothing beyond */
   EXPECT_EQ(Bitmap_FindNext(bm, 9, 1), 10u);
   EXPECT_EQ(Bitmap_FindNext(bm, 0, 1), 10u);
   EXPECT_EQ(Bitmap_FindNext(bm, 9, 0), 11u);
   EXPECT_EQ(Bitmap_FindNext(bm, 0, 0), 1u);
   EXPECT_EQ(Bitmap_FindNext(bm, 0xFFFFFFFFu, 0), 0xFFFFFFFFu);

   Bitmap_Set(bm, 0xFFFFFFFFu, 1);
   // Bits 31 and 32 lie on either side of a 32-bit boundary, so the search has to carry over from
   // one to the other.
   Bitmap_Set(bm, 31, 1);
   Bitmap_Set(bm, 32, 1);
   EXPECT_EQ(Bitmap_FindNext(bm, 10, 1), 31u);
   EXPECT_EQ(Bitmap_FindNext(bm, 31, 1), 32u);
   EXPECT_EQ(Bitmap_FindNext(bm, 32, 1), 0xFFFFFFFFu);
   EXPECT_EQ(Bitmap_FindNext(bm, 0xFFFFFFFEu, 1), 0xFFFFFFFFu);
   EXPECT_EQ(Bitmap_FindNext(bm, 0xFFFFFFFFu, 1), 0xFFFFFFFFu);
}

/* Random sets and clears over a few leaves, against a plain set. */
TEST_F(BitmapTest, MatchesReferenceModel)
{
   std::mt19937 rng(3);
   std::set<uint32> ones;
   // Offsets reach 19999, beyond the 16384 bits of a leaf, so each region spills into the next
   // leaf. The last one also crosses a middle region boundary, at 0x80000000.
   const uint32 regions[] = { 0, 16384 * 7, 0x00800000u, 0x7FFFC000u };
   for (int step = 0; step < 20000; step++) {
      uint32 idx = regions[rng() % 4] + rng() % 20000;
      Bool v = rng() % 3 != 0;
      Bool was = ones.count(idx) != 0;
      ASSERT_EQ(Bitmap_Set(bm, idx, v), was);
      if (v) {
         ones.insert(idx);
      } else {
         ones.erase(idx);
      }
   }
   for (int probe = 0; probe < 2000; probe++) {
      uint32 idx = regions[rng() % 4] + rng() % 20000;
      ASSERT_EQ(Bitmap_Test(bm, idx), ones.count(idx) != 0);
      // upper_bound finds the first element strictly greater than idx, the same rule as
      // Bitmap_FindNext, with idx itself standing for no result.
      auto it = ones.upper_bound(idx);
      ASSERT_EQ(Bitmap_FindNext(bm, idx, 1), it == ones.end() ? idx : *it);
      uint32 z = idx + 1;
      while (ones.count(z)) {
         z++;
      }
      ASSERT_EQ(Bitmap_FindNext(bm, idx, 0), z);
   }
   // Emptying the map bit by bit must give back every middle node and leaf, whatever order they
   // were made in.
   for (uint32 idx : ones) {
      Bitmap_Set(bm, idx, 0);
   }
   EXPECT_EQ(Bitmap_MemSize(bm), NODE);
}

TEST(BitmapDeath, TopCounterOverflowAsserts)
{
   // The body runs in a child process, so the damaged map never reaches this one. Clearing bit 5
   // empties its middle node, which would count one more zero entry than the 512 the top node has.
   EXPECT_DEATH({
      Bitmap bm = Bitmap_Create();
      Bitmap_Set(bm, 5, 1);
      /* Corrupt the top node's zero counter (511 -> 512). */
      reinterpret_cast<uint16 *>(bm)[0] = 512;
      Bitmap_Set(bm, 5, 0);
   }, "ASSERT lib/misc/bitmap.cpp:[0-9]+ bugNr=22264");
}

TEST(BitSet, AllocRoundsAndResizes)
{
   // Sizes round up to whole 32-bit words, so 33 bits become 64, and new words start as zero.
   BitSet *s = BitSet_Alloc(33);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->numBits, 64u);
   EXPECT_EQ(s->numWords, 2u);
   EXPECT_EQ(s->words[0] | s->words[1], 0u);
   s->words[1] = 0xDEADBEEF;

   EXPECT_TRUE(BitSet_Resize(&s, 64));                 /* same size */
   EXPECT_EQ(s->words[1], 0xDEADBEEFu);
   // Resizing takes the address of the pointer because the set may move. Growing keeps the old
   // words and clears the added one.
   EXPECT_TRUE(BitSet_Resize(&s, 65));
   EXPECT_EQ(s->numBits, 96u);
   EXPECT_EQ(s->numWords, 3u);
   EXPECT_EQ(s->words[1], 0xDEADBEEFu);
   EXPECT_EQ(s->words[2], 0u);
   EXPECT_TRUE(BitSet_Resize(&s, 1));
   EXPECT_EQ(s->numBits, 32u);
   EXPECT_EQ(s->numWords, 1u);
   EXPECT_TRUE(BitSet_Resize(&s, 0));
   EXPECT_EQ(s->numWords, 0u);
   // Rounding up would give 2^32, which a 32-bit count cannot hold; the call fails and leaves the
   // set as it was.
   EXPECT_FALSE(BitSet_Resize(&s, 0xFFFFFFFFu));       /* 2^32 bits do not fit */
   EXPECT_EQ(s->numWords, 0u);
   BitSet_Free(s);

   s = BitSet_Alloc(0);
   EXPECT_EQ(s->numBits, 0u);
   BitSet_Free(s);
}

} // namespace
