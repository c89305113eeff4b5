/* relHeap_test.cpp --
 *    Block heap layout, first-fit with the lower-address rule, split and
 *    merge, realloc, and the two allocators.
 */
#include <gtest/gtest.h>

#include <endian.h>
#include <string.h>

#include <random>
#include <thread>
#include <vector>

#include "relAllocator.h"

namespace {

// Heaps are formatted inside plain memory regions, and their raw words are decoded and compared
// with exact offsets and sizes. A 16-byte region header holds the total size and the offset of the
// first free block; blocks follow, each with a 16-byte header before its payload. Region walks the
// blocks both by address and along the free list, so a test can check one view against the other.
// Later tests reach the same heap through an allocator record with a mutex, where running out of
// memory ends the process instead of giving NULL. This value marks either end of the free list.
const uint32 NONE = 0xFFFFFFFFu;

// Copies the bytes out, so the offset needs no alignment, and converts from the little-endian
// order in which the heap stores its words.
uint32
Word(const void *region, uint32 off)
{
   uint32 v;
   memcpy(&v, static_cast<const char *>(region) + off, 4);
   return le32toh(v);
}

// Decoded block header. In a free block next and prev are region offsets or NONE; in a used block
// both are 0, which can't be a real link because offset 0 is the region header.
struct Block {
   uint32 off, size, prevSize, next, prev;
};

/* A region of a given size, 8-byte aligned. */
class Region {
public:
   // Rounds up to whole 8-byte words and adds a spare one: 64 bytes give 9 words. The size member
   // keeps the number asked for.
   explicit Region(size_t n) : words((n + 7) / 8 + 1, 0), size(n) {}
   void *Get() { return words.data(); }
   char *Bytes() { return reinterpret_cast<char *>(words.data()); }
   uint32 Off(const void *p) { return (uint32)(static_cast<const char *>(p) - Bytes()); }

   /* Every block in address order; checks that they tile the region and
    * that each previous-size word is right. */
   std::vector<Block> Blocks()
   {
      std::vector<Block> out;
      uint32 total = Word(Get(), 0);
      uint32 prevSize = 0;
      // The first block comes right after the region header, and each size leads to the next
      // block. The first block's previous size must be 0.
      for (uint32 b = 16; b < total;) {
         Block k = {b, Word(Get(), b), Word(Get(), b + 4), Word(Get(), b + 8),
                    Word(Get(), b + 12)};
         EXPECT_EQ(k.prevSize, prevSize) << "block at " << b;
         EXPECT_GE(k.size, 16u);
         out.push_back(k);
         prevSize = k.size;
         b += k.size;
         EXPECT_LE(b, total);
      }
      return out;
   }

   /* The free list from its head: offsets and sizes; checks back links. */
   std::vector<std::pair<uint32, uint32>> FreeList()
   {
      std::vector<std::pair<uint32, uint32>> out;
      uint32 prev = NONE;
      // Follows the next offsets at +8; the word at +12 must name the block just left, or NONE at
      // the head.
      for (uint32 b = Word(Get(), 4); b != NONE; b = Word(Get(), b + 8)) {
         EXPECT_EQ(Word(Get(), b + 12), prev);
         out.emplace_back(b, Word(Get(), b));
         prev = b;
         if (out.size() > 10000) {
            ADD_FAILURE() << "free list loops";
            break;
         }
      }
      return out;
   }

   std::vector<uint64> words;
   size_t size;
};

typedef std::vector<std::pair<uint32, uint32>> FreeBlocks;


TEST(RelHeap, FormatsAnEmptyHeapByteForByte)
{
   Region r(64);
   ASSERT_EQ(RelHeap_Init(r.Get(), 64), 0);
   // Total 64 and list head 16, then one free block of 64 - 16 = 48 bytes with previous size 0 and
   // NONE in both links.
   const unsigned char golden[32] = {
      0x40, 0, 0, 0,   0x10, 0, 0, 0,   0, 0, 0, 0,   0, 0, 0, 0,
      0x30, 0, 0, 0,   0, 0, 0, 0,      0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF,
   };
   EXPECT_EQ(memcmp(r.Bytes(), golden, sizeof golden), 0);

   /* 32 bytes or fewer: refused, nothing written. */
   Region small(40);
   memset(small.Bytes(), 0xAA, 40);
   EXPECT_EQ(RelHeap_Init(small.Get(), 32), -1);
   EXPECT_EQ(RelHeap_Init(small.Get(), 0), -1);
   for (int i = 0; i < 40; i++) {
      ASSERT_EQ((unsigned char)small.Bytes()[i], 0xAA);
   }
   // The smallest region accepted: 33 - 16 leaves a block of 17 bytes, one more than its own
   // header.
   EXPECT_EQ(RelHeap_Init(small.Get(), 33), 0);
   EXPECT_EQ(small.FreeList(), (FreeBlocks{{16, 17}}));
}

TEST(RelHeap, SplitsOnlyWhenTheRestExceedsAHeader)
{
   struct Case {
      size_t request;
      uint32 usedSize;        /* size of the block handed out */
      FreeBlocks freeAfter;
   } cases[] = {
      {1, 20, {{36, 28}}},    /* 4 bytes of payload, 48 - 20 = 28 left */
      {4, 20, {{36, 28}}},
      {5, 24, {{40, 24}}},
      {12, 28, {{44, 20}}},   /* rest 20: still more than 16 over */
      {13, 48, {}},           /* rest would be 16: whole block */
      {32, 48, {}},
   };
   // The payload is rounded up to a multiple of 4 and 16 bytes of header are added. For 5 that is
   // 8 + 16 = 24, so the rest of the 48-byte block starts at 16 + 24 = 40 and has 24 bytes.
   for (const Case &c : cases) {
      Region r(64);
      ASSERT_EQ(RelHeap_Init(r.Get(), 64), 0);
      void *p = RelHeap_Alloc(r.Get(), c.request);
      ASSERT_NE(p, nullptr) << c.request;
      EXPECT_EQ(r.Off(p), 32u);
      std::vector<Block> blocks = r.Blocks();
      ASSERT_FALSE(blocks.empty());
      EXPECT_EQ(blocks[0].size, c.usedSize) << c.request;
      // Zero links mark the block as used; the random workload test counts used blocks by them.
      EXPECT_EQ(blocks[0].next, 0u);
      EXPECT_EQ(blocks[0].prev, 0u);
      EXPECT_EQ(r.FreeList(), c.freeAfter) << c.request;
   }

   Region r(64);
   RelHeap_Init(r.Get(), 64);
   // 33 rounds up to 36, and with the header needs 52 of the 48 bytes there are. The next size
   // would become 0 if it were cut to 32 bits.
   EXPECT_EQ(RelHeap_Alloc(r.Get(), 33), nullptr);
   EXPECT_EQ(RelHeap_Alloc(r.Get(), (size_t)1 << 40), nullptr);
   EXPECT_NE(RelHeap_Alloc(r.Get(), 32), nullptr);
   EXPECT_EQ(RelHeap_Alloc(r.Get(), 0), nullptr);   /* nothing left */

   /* A request just under 4 GiB in a heap that large must not round up
    * past 32 bits to a tiny request. */
   Region big(64);
   RelHeap_Init(big.Get(), 64);
   uint32 huge = htole32(0xFFFFFFFFu);
   memcpy(big.Bytes(), &huge, 4);   /* claim a 4 GiB region */
   // Rounded up to a multiple of 4 this is 0x100000000, or 0 in 32 bits. With the header that
   // would be 16 bytes, which the 48-byte free block could hold.
   EXPECT_EQ(RelHeap_Alloc(big.Get(), 0xFFFFFFFEu), nullptr);
}

TEST(RelHeap, FreeMergesNeighboursInEitherOrder)
{
   for (int order = 0; order < 2; order++) {
      Region r(256);
      ASSERT_EQ(RelHeap_Init(r.Get(), 256), 0);
      void *a = RelHeap_Alloc(r.Get(), 16);
      void *b = RelHeap_Alloc(r.Get(), 16);
      // Stays in use between b and the tail, so that the first two frees can merge only with each
      // other.
      void *guard = RelHeap_Alloc(r.Get(), 16);
      ASSERT_TRUE(a && b && guard);
      RelHeap_Free(r.Get(), order == 0 ? a : b);
      // In order 0 this joins b to the free block before it; in order 1 it joins a to the free
      // block after it.
      RelHeap_Free(r.Get(), order == 0 ? b : a);
      /* a and b are one free block of 64 bytes; the tail is apart. */
      FreeBlocks fl = r.FreeList();
      ASSERT_EQ(fl.size(), 2u) << order;
      EXPECT_EQ(fl[0], (std::pair<uint32, uint32>(16, 64))) << order;
      EXPECT_EQ(fl[1], (std::pair<uint32, uint32>(112, 144))) << order;
      r.Blocks();

      /* Freeing the guard joins all three into the whole region. */
      RelHeap_Free(r.Get(), guard);
      // 64 + 32 + 144 = 240: the guard has a free neighbour on both sides, and two list entries
      // must become one.
      EXPECT_EQ(r.FreeList(), (FreeBlocks{{16, 240}})) << order;
      EXPECT_EQ(r.Blocks().size(), 1u);
   }
   Region r(64);
   RelHeap_Init(r.Get(), 64);
   RelHeap_Free(r.Get(), NULL);
   EXPECT_EQ(r.FreeList(), (FreeBlocks{{16, 48}}));
}

TEST(RelHeap, OfTwoFittingBlocksTheLowerIsTaken)
{
   Region r(256);
   ASSERT_EQ(RelHeap_Init(r.Get(), 256), 0);
   void *x[4];
   for (void *&p : x) {
      p = RelHeap_Alloc(r.Get(), 16);   /* blocks of 32 at 16, 48, 80, 112 */
      ASSERT_NE(p, nullptr);
   }
   RelHeap_Free(r.Get(), x[0]);   /* B, lower */
   RelHeap_Free(r.Get(), x[2]);   /* A, higher, now first on the list */
   EXPECT_EQ(r.FreeList(), (FreeBlocks{{80, 32}, {16, 32}, {144, 112}}));

   // The walk meets block 80 first, but block 16 fits too and lies lower, so the block freed
   // earlier is returned.
   EXPECT_EQ(RelHeap_Alloc(r.Get(), 16), x[0]);
   /* Only one of the two small blocks left before the tail: the walk
    * compares it with the tail and keeps the lower. */
   EXPECT_EQ(RelHeap_Alloc(r.Get(), 16), x[2]);
   /* Only the tail fits a large request. */
   void *big = RelHeap_Alloc(r.Get(), 60);
   // 60 + 16 = 76 bytes don't fit a 32-byte block, so this comes from the tail at 144, with the
   // payload after its header.
   EXPECT_EQ(r.Off(big), 144u + 16);
   r.Blocks();
}

TEST(RelHeap, ReallocKeepsAnEqualPayloadAndMovesOtherwise)
{
   Region r(512);
   ASSERT_EQ(RelHeap_Init(r.Get(), 512), 0);
   // With no old block, realloc acts as a plain allocation.
   char *p = static_cast<char *>(RelHeap_Realloc(r.Get(), NULL, 8));
   ASSERT_NE(p, nullptr);
   memcpy(p, "abcdefgh", 8);
   EXPECT_EQ(RelHeap_Realloc(r.Get(), p, 8), p);

   char *q = static_cast<char *>(RelHeap_Realloc(r.Get(), p, 7));
   ASSERT_NE(q, nullptr);
   // 7 would round up to the same 8-byte payload, yet the block moves: the size asked for is
   // compared unrounded. Callers can't count on a shrink staying in place.
   EXPECT_NE(q, p);
   EXPECT_EQ(memcmp(q, "abcdefg", 7), 0);

   char *g = static_cast<char *>(RelHeap_Realloc(r.Get(), q, 100));
   ASSERT_NE(g, nullptr);
   EXPECT_EQ(memcmp(g, "abcdefg", 7), 0);

   /* No room: NULL, and the old block is untouched. */
   EXPECT_EQ(RelHeap_Realloc(r.Get(), g, 1000), nullptr);
   EXPECT_EQ(memcmp(g, "abcdefg", 7), 0);

   // Size 0 frees the block and returns NULL, unlike the failure above, which also returns NULL
   // but leaves the block with the caller. The single free block of 496 bytes confirms it.
   EXPECT_EQ(RelHeap_Realloc(r.Get(), g, 0), nullptr);
   EXPECT_EQ(r.FreeList(), (FreeBlocks{{16, 496}}));
}

TEST(RelHeap, RandomWorkloadKeepsTheInvariants)
{
   const size_t size = 1 << 16;
   Region r(size);
   ASSERT_EQ(RelHeap_Init(r.Get(), size), 0);
   // The fixed seed makes the same sequence of calls on every run.
   std::mt19937 rng(7);
   std::vector<std::pair<char *, size_t>> live;
   for (int i = 0; i < 4000; i++) {
      // About two steps in three allocate, so the heap fills up and some requests are refused. A
      // refusal is no failure here; it just adds nothing to the live list.
      if (live.empty() || rng() % 3 != 0) {
         size_t n = rng() % 300;
         char *p = static_cast<char *>(RelHeap_Alloc(r.Get(), n));
         if (p != NULL) {
            // Writes the whole payload, so a block handed out too short would damage the header
            // after it and show up in the walk.
            memset(p, (int)(i & 0xFF), n);
            live.emplace_back(p, n);
         }
      } else {
         size_t k = rng() % live.size();
         RelHeap_Free(r.Get(), live[k].first);
         // Order doesn't matter in the live list, so the last entry fills the gap.
         live[k] = live.back();
         live.pop_back();
      }
   }
   /* No two live payloads overlap and every block is accounted for. */
   std::vector<Block> blocks = r.Blocks();
   size_t used = 0;
   for (const Block &b : blocks) {
      used += (b.next == 0 && b.prev == 0);
   }
   EXPECT_EQ(used, live.size());
   size_t freeBlocks = r.FreeList().size();
   EXPECT_EQ(freeBlocks + used, blocks.size());
   for (auto &l : live) {
      RelHeap_Free(r.Get(), l.first);
   }
   // Whatever order the blocks are freed in, merging must leave one block of 65536 - 16 bytes.
   EXPECT_EQ(r.FreeList(), (FreeBlocks{{16, (uint32)size - 16}}));
}


TEST(RelAllocator, HeapAllocatorWorksThroughItsRecord)
{
   Region r(4096);
   SyncMutex m;
   ASSERT_TRUE(SyncMutex_Init(&m, NULL));
   RelAllocator a;
   EXPECT_FALSE(RelAllocator_InitHeap(&a, r.Get(), 32, &m));
   ASSERT_TRUE(RelAllocator_InitHeap(&a, r.Get(), 4096, &m));
   EXPECT_EQ(a.base, (uintptr_t)r.Get());
   EXPECT_EQ(a.context, &m);

   unsigned char *z = static_cast<unsigned char *>(a.calloc(&a, 10, 7));
   ASSERT_NE(z, nullptr);
   for (int i = 0; i < 70; i++) {
      ASSERT_EQ(z[i], 0);
   }
   char *p = static_cast<char *>(a.alloc(&a, 10));
   memcpy(p, "0123456789", 10);
   p = static_cast<char *>(a.realloc(&a, p, 200));
   EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
   a.free(&a, p);
   a.free(&a, z);
   EXPECT_EQ(r.FreeList(), (FreeBlocks{{16, 4080}}));
   EXPECT_EQ(m.unlocked, 1u);

   /* A copy of a used region is the same heap at the new base. */
   char *keep = static_cast<char *>(a.alloc(&a, 6));
   memcpy(keep, "hello", 6);
   Region copy(4096);
   memcpy(copy.Get(), r.Get(), 4096);
   RelAllocator b;
   // Size 0 attaches to the heap already in the region instead of formatting it, so the copied
   // string and block are still there.
   ASSERT_TRUE(RelAllocator_InitHeap(&b, copy.Get(), 0, &m));
   // The payload has the same offset in the copy. Links are offsets too, so nothing in the region
   // needs adjusting.
   char *moved = copy.Bytes() + (keep - r.Bytes());
   EXPECT_STREQ(moved, "hello");
   b.free(&b, moved);
   EXPECT_EQ(copy.FreeList(), (FreeBlocks{{16, 4080}}));
   SyncMutex_Destroy(&m);
}

TEST(RelAllocator, HeapIsSafeAcrossThreads)
{
   const size_t size = 1 << 18;
   // Exhaustion would end the process, so the region is ample: 4 threads with at most 20 blocks of
   // up to 100 + 16 bytes hold 9280 bytes of 262144.
   Region r(size);
   SyncMutex m;
   ASSERT_TRUE(SyncMutex_Init(&m, NULL));
   RelAllocator a;
   ASSERT_TRUE(RelAllocator_InitHeap(&a, r.Get(), size, &m));
   auto work = [&a](unsigned seed) {
      std::mt19937 rng(seed);
      std::vector<unsigned char *> mine;
      for (int i = 0; i < 2000; i++) {
         if (mine.size() < 20 && rng() % 2) {
            size_t n = 1 + rng() % 100;
            unsigned char *p = static_cast<unsigned char *>(a.alloc(&a, n));
            memset(p, (int)seed, n);
            mine.push_back(p);
         } else if (!mine.empty()) {
            unsigned char *p = mine.back();
            mine.pop_back();
            // Each thread fills its blocks with its own seed, 1 to 4, so another value means that
            // two threads were given the same memory.
            if (p[0] != (unsigned char)seed) {
               ADD_FAILURE() << "block overwritten";
            }
            a.free(&a, p);
         }
      }
      for (unsigned char *p : mine) {
         a.free(&a, p);
      }
   };
   std::vector<std::thread> ts;
   for (unsigned i = 1; i <= 4; i++) {
      ts.emplace_back(work, i);
   }
   for (auto &t : ts) {
      t.join();
   }
   // Read without the mutex, which is fine once the threads have been joined.
   EXPECT_EQ(r.FreeList(), (FreeBlocks{{16, (uint32)size - 16}}));
   SyncMutex_Destroy(&m);
}

TEST(RelAllocator, DefaultAllocatorIsTheProcessHeap)
{
   RelAllocator a;
   ASSERT_TRUE(RelAllocator_InitDefault(&a));
   // No region or mutex is involved, so both fields are empty, where the heap kind keeps the
   // region's address and its mutex.
   EXPECT_EQ(a.base, 0u);
   EXPECT_EQ(a.context, nullptr);
   int *p = static_cast<int *>(a.calloc(&a, 4, sizeof(int)));
   EXPECT_EQ(p[3], 0);
   p = static_cast<int *>(a.realloc(&a, p, 100 * sizeof(int)));
   p[99] = 1;
   EXPECT_EQ(a.realloc(&a, p, 0), nullptr);
   a.free(&a, a.alloc(&a, 10));
}

TEST(RelAllocatorDeathTest, HeapExhaustionStopsTheProcess)
{
   Region r(256);
   SyncMutex m;
   ASSERT_TRUE(SyncMutex_Init(&m, NULL));
   RelAllocator a;
   ASSERT_TRUE(RelAllocator_InitHeap(&a, r.Get(), 256, &m));
   // The death checks run in a child process, so this heap and its mutex stay usable for the steps
   // that follow.
   EXPECT_DEATH(a.alloc(&a, 1000),
                "Out of memory trying to allocate 1000 bytes\\.");
   EXPECT_DEATH(a.calloc(&a, 30, 10),
                "Out of memory trying to allocate 300 bytes\\.");
   void *p = a.alloc(&a, 8);
   EXPECT_DEATH(a.realloc(&a, p, 500),
                "Out of memory trying to allocate 500 bytes\\.");
   // 2^62 * 8 is 2^65, which wraps to 0 in 64 bits. It must stop the process rather than yield a
   // tiny block.
   EXPECT_DEATH(a.calloc(&a, (size_t)1 << 62, 8), "Out of memory");
   SyncMutex_Destroy(&m);
}

} // namespace

namespace {

TEST(RelHeapDeathTest, FreeingABlockTwiceStops)
{
   Region r(128);
   RelHeap_Init(r.Get(), 128);
   void *p = RelHeap_Alloc(r.Get(), 8);
   // Keeps p from merging with the tail when it is freed, so its header is still in place for the
   // second free.
   void *q = RelHeap_Alloc(r.Get(), 8);
   RelHeap_Free(r.Get(), p);
   EXPECT_DEATH(RelHeap_Free(r.Get(), p), "ASSERT lib/misc/relHeap.cpp");
   // This address is inside the region header, while the first possible payload is at 32.
   EXPECT_DEATH(RelHeap_Realloc(r.Get(), r.Bytes() + 8, 4), "ASSERT");
   RelHeap_Free(r.Get(), q);
}

} // namespace
