/* iovector_test.cpp --
 *    Splitting, copying, gather/scatter and zero tests of IOVector.
 */
#include <string.h>

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "iovector.h"

namespace {

// Tests vectors of buffer pieces that together stand for a run of disk sectors. A Fixture lays
// entries of chosen lengths end to end over one patterned buffer, so an expected entry can be
// written as an offset and a length into that buffer. Splitting and duplicating hand out new entry
// lists over the same bytes, while gather, scatter and the read and write calls move bytes between
// the pieces and a flat buffer. Lengths are chosen to fall off sector and word boundaries, where
// the arithmetic has its edge cases.
const uint32 kSector = 512;

/* A vector of 8 sectors over one 4096-byte buffer cut into entries. */
struct Fixture {
   // The entries hold raw pointers into this buffer, so it must keep its size once the constructor
   // has filled them in.
   std::vector<uint8> data;
   IOVector *v;

   // The lengths should add up to whole sectors, as numSectors is the byte total divided by 512,
   // rounded down.
   Fixture(std::vector<size_t> lengths, uint64 start = 100)
      : data(std::accumulate(lengths.begin(), lengths.end(), size_t(0)))
   {
      for (size_t i = 0; i < data.size(); i++) {
         // Neighbouring bytes differ by 7 (modulo 256), so a copy that slips by one byte shows up.
         data[i] = (uint8)(i * 7 + 1);
      }
      v = IOVector_Alloc((uint32)lengths.size());
      v->read = TRUE;
      v->startSector = start;
      v->numBytes = data.size();
      v->numSectors = data.size() / kSector;
      size_t off = 0;
      for (size_t i = 0; i < lengths.size(); i++) {
         v->entries[i].iov_base = data.data() + off;
         v->entries[i].iov_len = lengths[i];
         off += lengths[i];
      }
   }
   ~Fixture() { IOVector_Free(v); }
   uint8 *At(size_t off) { return data.data() + off; }
};

TEST(IOVectorSplit, CutsAtSectorAndEntryBoundaries)
{
   // Offsets count from the start of the fixture's buffer. Three sectors are 1536 bytes: the whole
   // first entry and 512 bytes of the second, leaving 2560 bytes from offset 1536. Two sectors end
   // exactly on an entry boundary, and no empty entry may remain on either side. Eight take
   // everything and leave the source without entries.
   struct Case {
      uint64 n;
      std::vector<std::pair<size_t, size_t>> wEntries;   /* offset, length */
      std::vector<std::pair<size_t, size_t>> vEntries;
   } cases[] = {
      {3, {{0, 1024}, {1024, 512}}, {{1536, 2560}}},
      {2, {{0, 1024}}, {{1024, 3072}}},
      {8, {{0, 1024}, {1024, 3072}}, {}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.n);
      // Built anew for each case, because a split moves the source vector forward.
      Fixture f({1024, 3072});
      IOVector *w = IOVector_Split(f.v, c.n, kSector);

      EXPECT_EQ(w->read, TRUE);
      EXPECT_EQ(w->startSector, 100u);
      EXPECT_EQ(w->numSectors, c.n);
      EXPECT_EQ(w->numBytes, c.n * kSector);
      EXPECT_EQ(w->allocEntries, nullptr);
      ASSERT_EQ(w->numEntries, c.wEntries.size());
      for (size_t i = 0; i < c.wEntries.size(); i++) {
         // The addresses are compared, not the contents: a split shares the data and copies none
         // of it.
         EXPECT_EQ(w->entries[i].iov_base, f.At(c.wEntries[i].first));
         EXPECT_EQ(w->entries[i].iov_len, c.wEntries[i].second);
      }
      /* W's entries live in W's own block. */
      EXPECT_EQ((void *)w->entries, (void *)(w + 1));

      EXPECT_EQ(f.v->startSector, 100 + c.n);
      EXPECT_EQ(f.v->numSectors, 8 - c.n);
      EXPECT_EQ(f.v->numBytes, (8 - c.n) * kSector);
      ASSERT_EQ(f.v->numEntries, c.vEntries.size());
      for (size_t i = 0; i < c.vEntries.size(); i++) {
         EXPECT_EQ(f.v->entries[i].iov_base, f.At(c.vEntries[i].first));
         EXPECT_EQ(f.v->entries[i].iov_len, c.vEntries[i].second);
      }
      IOVector_Free(w);
   }
}

/* Splitting one sector at a time off entries that end off sector
 * boundaries hands out every byte once, in order. */
TEST(IOVectorSplit, RepeatedSplitsCoverEveryByteOnce)
{
   // The entries end at 700, 1000, 1001, 2048, 3048 and 4096. The second sector, bytes 512 to
   // 1023, therefore needs four pieces: 188 + 300 + 1 + 23.
   Fixture f({700, 300, 1, 1047, 1000, 1048});   /* 4096 bytes */
   std::vector<uint8> seen;
   uint64 sector = 100;

   // Each split takes one sector off the source, which is what ends the loop.
   while (f.v->numSectors > 0) {
      IOVector *w = IOVector_Split(f.v, 1, kSector);
      EXPECT_EQ(w->startSector, sector++);
      ASSERT_EQ(w->numBytes, kSector);
      std::vector<uint8> piece(kSector);
      IOVector_GatherToBuffer(w->entries, w->numEntries, piece.data(), piece.size());
      seen.insert(seen.end(), piece.begin(), piece.end());
      IOVector_Free(w);
   }
   EXPECT_EQ(f.v->numEntries, 0u);
   EXPECT_EQ(f.v->numBytes, 0u);
   EXPECT_EQ(f.v->startSector, 108u);
   EXPECT_EQ(seen, f.data);
}

TEST(IOVectorSplit, PlaceholderIsNotConsumed)
{
   IOVector *v = IOVector_Alloc(1);
   v->startSector = 10;
   v->numSectors = 100;
   v->numBytes = 100 * kSector;
   // A placeholder has no data behind it and length 0, so the size of the request is known from
   // numBytes and numSectors alone.
   v->entries[0].iov_base = IOVECTOR_PLACEHOLDER_BASE;
   v->entries[0].iov_len = 0;

   for (uint64 n : {40, 60}) {
      uint64 before = v->startSector;
      IOVector *w = IOVector_Split(v, n, kSector);
      EXPECT_EQ(w->startSector, before);
      EXPECT_EQ(w->numSectors, n);
      EXPECT_EQ(w->numBytes, n * kSector);
      ASSERT_EQ(w->numEntries, 1u);
      EXPECT_EQ(w->entries[0].iov_base, IOVECTOR_PLACEHOLDER_BASE);
      // The entry stays in both vectors, even after the second split has taken the last sector,
      // unlike real entries, which are used up. The start goes from 10 to 50 to 110.
      EXPECT_EQ(v->numEntries, 1u);
      EXPECT_EQ(v->startSector, before + n);
      IOVector_Free(w);
   }
   EXPECT_EQ(v->numSectors, 0u);
   EXPECT_EQ(v->numBytes, 0u);
   IOVector_Free(v);
}

TEST(IOVectorCopy, DuplicateAndCopyInto)
{
   Fixture f({100, 200, 212});
   IOVector *d = IOVector_Duplicate(f.v);
   EXPECT_EQ(d->numEntries, 3u);
   EXPECT_EQ((void *)d->entries, (void *)(d + 1));
   // A duplicate has its own entry list, but the entries still point at the same bytes.
   EXPECT_EQ(d->entries[2].iov_base, f.v->entries[2].iov_base);
   EXPECT_EQ(d->numBytes, f.v->numBytes);
   IOVector_Free(d);

   IOVectorEntry local[3];
   IOVector c;
   // Room for three entries is enough, so the caller's array is used and c owns no memory that
   // would have to be freed.
   IOVector_CopyInto(f.v, 3, local, &c);
   EXPECT_EQ(c.entries, local);
   EXPECT_EQ(c.allocEntries, nullptr);
   EXPECT_EQ(local[1].iov_len, 200u);

   IOVector *h = IOVector_Alloc(0);
   // Two places are too few for three entries, so a list is allocated and recorded in allocEntries
   // for IOVector_Free.
   IOVector_CopyInto(f.v, 2, local, h);
   EXPECT_NE(h->entries, local);
   EXPECT_EQ(h->allocEntries, h->entries);
   EXPECT_EQ(h->entries[2].iov_len, 212u);
   IOVector_Free(h);   /* frees both blocks (leak-checked) */
}

TEST(IOVectorZero, WordsThenTailBytes)
{
   uint8 buf[16];
   // Lengths up to 9 cover a tail alone, whole words, and a word with a tail, for words of 4 as
   // well as 8 bytes; the shifts vary the alignment of the start. The highest byte touched is 3 +
   // 9 = 12, inside the 16.
   for (size_t len = 0; len <= 9; len++) {
      for (size_t shift = 0; shift < 4; shift++) {
         // Also wipes the byte that the previous round set just past its entry.
         memset(buf, 0, sizeof buf);
         IOVectorEntry e = {buf + shift, len};
         IOVector v = {};
         v.numEntries = 1;
         v.entries = &e;
         EXPECT_TRUE(IOVector_IsZero(&v)) << len << " " << shift;
         for (size_t pos = 0; pos < len; pos++) {
            buf[shift + pos] = 1;
            EXPECT_FALSE(IOVector_IsZero(&v)) << len << " " << shift << " " << pos;
            buf[shift + pos] = 0;
         }
         /* A byte just past the entry does not count. */
         buf[shift + len] = 1;
         EXPECT_TRUE(IOVector_IsZero(&v));
      }
   }
   IOVector empty = {};
   EXPECT_TRUE(IOVector_IsZero(&empty));

   uint8 seven[7] = {0, 0, 0, 0, 0, 0, 1};
   IOVectorEntry e7 = {seven, 7};
   IOVector v7 = {};
   v7.numEntries = 1;
   v7.entries = &e7;
   EXPECT_FALSE(IOVector_IsZero(&v7));
}

TEST(IOVectorFlat, GatherScatterReadWriteAt)
{
   // The middle entry has length 0, so the flat view is a at offsets 0-2 and c at 3-7, 8 bytes in
   // all. The array b still needs one element, as C++ has no arrays of size zero.
   uint8 a[3], b[0 + 1], c[5];
   IOVectorEntry e[] = {{a, 3}, {b, 0}, {c, 5}};
   const uint8 src[8] = {1, 2, 3, 4, 5, 6, 7, 8};

   IOVector_ScatterFromBuffer(src, 6, e, 3);   /* stops after 6 bytes */
   EXPECT_EQ(memcmp(a, src, 3), 0);
   EXPECT_EQ(memcmp(c, src + 3, 3), 0);

   // Cleared so that the next scatter has to write these bytes itself.
   memset(c, 0, sizeof c);
   IOVector_ScatterFromBuffer(src, 100, e, 3);  /* stops at the end */
   uint8 flat[8] = {};
   // The limit of 100 exceeds the 8 bytes of flat, so the gather must stop at the end of the
   // entries.
   IOVector_GatherToBuffer(e, 3, flat, 100);
   EXPECT_EQ(memcmp(flat, src, 8), 0);

   // got is the smaller of want and what is left after off: from offset 3 a request for 10 gets 8
   // - 3 = 5, and at or past the end it gets 0.
   struct Case {
      uint64 off;
      size_t want;
      size_t got;
   } cases[] = {{0, 8, 8}, {2, 3, 3}, {3, 10, 5}, {7, 4, 1}, {8, 1, 0}, {50, 1, 0}};
   for (const Case &k : cases) {
      uint8 out[16] = {};
      EXPECT_EQ(IOVector_ReadAt(e, 3, out, k.want, k.off), k.got) << k.off;
      EXPECT_EQ(memcmp(out, src + k.off, k.got), 0) << k.off;
   }

   const uint8 patch[3] = {0xA, 0xB, 0xC};
   // Crosses the empty entry: one byte goes to a[2], the other two to c[0] and c[1].
   EXPECT_EQ(IOVector_WriteAt(patch, 3, e, 3, 2), 3u);
   IOVector_GatherToBuffer(e, 3, flat, 8);
   const uint8 want[8] = {1, 2, 0xA, 0xB, 0xC, 6, 7, 8};
   EXPECT_EQ(memcmp(flat, want, 8), 0);
   // Only offsets 6 and 7 are left, so the write is cut to two bytes.
   EXPECT_EQ(IOVector_WriteAt(patch, 3, e, 3, 6), 2u);
   EXPECT_EQ(IOVector_WriteAt(patch, 3, e, 3, 8), 0u);

   size_t inEntry = 99;
   EXPECT_EQ(IOVector_FindEntry(e, 3, 3, &inEntry), 2u);   /* skips the empty one */
   EXPECT_EQ(inEntry, 0u);
   // An offset past the data gives the number of entries, not a valid index.
   EXPECT_EQ(IOVector_FindEntry(e, 3, 8, &inEntry), 3u);
}

TEST(IOVectorCopyOverlap, CopiesSharedSectorRange)
{
   /* src covers sectors 10-13 in odd pieces, dst sectors 12-17. */
   Fixture src({300, 900, 848}, 10);
   std::vector<uint8> dstBuf(6 * kSector, 0);
   IOVectorEntry de[] = {{dstBuf.data(), 700}, {dstBuf.data() + 700, 6 * kSector - 700}};
   IOVector dst = {};
   dst.startSector = 12;
   dst.numSectors = 6;
   dst.numBytes = 6 * kSector;
   dst.numEntries = 2;
   dst.entries = de;

   // Sectors 12 and 13 are shared: they start 1024 bytes into src and at byte 0 of dst. The source
   // supplies them as 176 + 848 bytes and the destination takes them as 700 + 324, so the pieces
   // line up nowhere but at the end.
   EXPECT_EQ(IOVector_CopyOverlap(src.v, &dst, 9), 2u * kSector);
   EXPECT_EQ(memcmp(dstBuf.data(), src.At(2 * kSector), 2 * kSector), 0);
   for (size_t i = 2 * kSector; i < dstBuf.size(); i++) {
      ASSERT_EQ(dstBuf[i], 0) << i;
   }

   /* Ranges that only touch share nothing. */
   dst.startSector = 14;
   EXPECT_EQ(IOVector_CopyOverlap(src.v, &dst, 9), 0u);
   dst.startSector = 4;   /* ends at sector 10 */
   EXPECT_EQ(IOVector_CopyOverlap(src.v, &dst, 9), 0u);
}

TEST(IOVectorDeathTest, NullBuffersPanic)
{
   uint8 a[4];
   IOVectorEntry e[] = {{a, 4}};
   IOVectorEntry bad[] = {{nullptr, 4}};
   // Each EXPECT_DEATH runs its statement in a child process, so a panic there does not end the
   // test program.
   EXPECT_DEATH(IOVector_ScatterFromBuffer(nullptr, 4, e, 1), "bugNr=29009");
   EXPECT_DEATH(IOVector_ReadAt(e, 1, nullptr, 4, 0), "bugNr=29009");
   EXPECT_DEATH(IOVector_WriteAt(a, 4, bad, 1, 0), "bugNr=33859");
}

} // namespace
