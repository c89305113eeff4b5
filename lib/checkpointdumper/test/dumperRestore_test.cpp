/* dumperRestore_test.cpp --
 *    Reading checkpoints: items in any order through the cache, block
 *    lengths, missing and unused items, and the magic's life from a save
 *    in progress to a restored file.
 */
#include "dumperTestUtil.h"

namespace {

// Writes checkpoints and restores them in other ways than straight through: backwards, in pieces,
// with wrong sizes or names, or while the save is still open. WriteGroup builds one group of four
// small items and two blocks, and ReadBlock runs one block read from begin to end. The tests rest
// on one model: a restore scans the current group forward, caches the fields of items it passes,
// and takes an item out once it is read. What is left when the group ends is logged as unused. The
// magic in the header decides whether a restore may start.
class DumperRestoreTest : public DumperTest {
protected:
   /* Group "G": s0..s2 small (4 bytes, value i), b3 and b4 blocks of
    * 1000 bytes (the 1000 bytes of Pattern(1000, i)), s5 [1, 0]. */
   void WriteGroup(int32 level = 0)
   {
      ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), TRUE, level, NULL));
      ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
      for (uint32 i = 0; i < 6; i++) {
         std::string name = (i == 3 || i == 4 ? "b" : "s") + std::to_string(i);
         if (i == 3 || i == 4) {
            Bytes b = Pattern(1000, i);
            // The mask 15 aligns the data to 16 bytes, so there can be padding between a block's
            // fields and its data that a reader has to step over.
            ASSERT_TRUE(Dumper_BeginWriteBlock(d_, name.c_str(), -1, -1,
                                               b.size(), 15));
            ASSERT_EQ(Dumper_WriteBlock(d_, b.data(), b.size()), b.size());
            ASSERT_TRUE(Dumper_EndWriteBlock(d_));
         } else {
            // s5 alone has indices, 1 and 0. Unlike -1, an index of 0 is a real one and has to be
            // given again on reading.
            ASSERT_TRUE(Dumper_WriteItem(d_, name.c_str(), i == 5 ? 1 : -1,
                                         i == 5 ? 0 : -1, &i, 4));
         }
      }
      ASSERT_TRUE(Dumper_EndGroup(d_));
      ASSERT_TRUE(Dumper_EndSave(d_, 1));
   }

   Bytes ReadBlock(const char *name, uint64 ask, uint64 *got)
   {
      Bytes b;
      *got = ask;
      // The length goes in as the number of bytes wanted and comes back as the number to read. A
      // missing block gives an empty result, which the comparison with the expected bytes catches.
      if (!Dumper_BeginReadBlock(d_, name, -1, -1, got)) {
         return b;
      }
      b.resize(*got);
      // Cuts the result to what was really read, so a short read shows up as a wrong size.
      b.resize(Dumper_ReadBlock(d_, b.data(), b.size()));
      EXPECT_TRUE(Dumper_EndReadBlock(d_));
      return b;
   }
};

TEST_F(DumperRestoreTest, ItemsReadInReverseComeFromTheCache)
{
   WriteGroup();
   Restore("G");

   uint32 v = 99;
   uint64 got = 0;
   // s5 is the last item, so finding it makes the scan pass the five before it.
   ASSERT_TRUE(Dumper_ReadItem(d_, "s5", 1, 0, &v, 4));
   EXPECT_EQ(v, 5u);
   EXPECT_EQ(ReadBlock("b4", DUMPER_LENGTH_ANY, &got), Pattern(1000, 4));
   /* b3 was passed on the way to s5: read from its cached fields, then
    * the scan goes on from where it was. */
   EXPECT_EQ(ReadBlock("b3", DUMPER_LENGTH_ANY, &got), Pattern(1000, 3));
   for (uint32 i = 3; i-- > 0;) {
      std::string name = "s" + std::to_string(i);
      // Asking whether an item exists does not take it: the read that follows still finds it.
      ASSERT_TRUE(Dumper_ItemExists(d_, name.c_str(), -1, -1));
      ASSERT_TRUE(Dumper_ReadItem(d_, name.c_str(), -1, -1, &v, 4));
      EXPECT_EQ(v, i);
      /* Taken: a second read finds nothing. */
      EXPECT_FALSE(Dumper_ReadItem(d_, name.c_str(), -1, -1, &v, 4));
   }
   // The six items have been read by now, so ending the group has nothing to report.
   Dumper_EndRestoreGroup(d_, "G");
   EXPECT_FALSE(LoggedHas("not used"));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

TEST_F(DumperRestoreTest, BlockLengthsAskedForAndLeftUnread)
{
   for (int32 level : { 0, 9 }) {
      SCOPED_TRACE(level);
      unlink(path_.c_str());
      WriteGroup(level);
      Restore("G");
      uint64 got = 0;
      // The fixture's own mark is set once per test, so with it the second round would also see
      // the log lines of the first.
      size_t mark = TestLog::Get().Mark();

      EXPECT_EQ(ReadBlock("b3", DUMPER_LENGTH_ANY, &got), Pattern(1000, 3));
      EXPECT_EQ(got, 1000u);
      EXPECT_EQ(TestLog::Get().Since(mark).find("requested"), std::string::npos);
      // 900 is less than the stored 1000, so 900 comes back and the difference is logged.
      // DUMPER_LENGTH_ANY above names no size to compare with and logs nothing.
      Bytes head = ReadBlock("b4", 900, &got);
      EXPECT_EQ(got, 900u);
      EXPECT_EQ(head, Slice(Pattern(1000, 4), 0, 900));
      EXPECT_NE(TestLog::Get().Since(mark).find(
                   "DUMPER: requested 900 bytes, found 1000 bytes\n"),
                std::string::npos);
      /* A longer request gets what is stored. */
      uint32 v = 0;
      // s5 lies behind b4, whose last 100 bytes were left unread. Finding it shows that ending the
      // block read leaves the scan in order.
      EXPECT_TRUE(Dumper_ReadItem(d_, "s5", 1, 0, &v, 4));
      EXPECT_EQ(v, 5u);
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   }
}

TEST_F(DumperRestoreTest, CompressedBlocksReadInPiecesAndSkipped)
{
   Bytes big = Text(300000);

   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), TRUE, 1, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   for (const char *name : { "x", "y" }) {
      ASSERT_TRUE(Dumper_BeginWriteBlock(d_, name, -1, -1, big.size(), 0));
      ASSERT_EQ(Dumper_WriteBlock(d_, big.data(), 100000), 100000u);
      // The skipped stretch counts towards the length of 300000 and reads back as zeros, as the
      // expected copy below has it.
      Dumper_SkipWriteBlock(d_, 100000);
      ASSERT_EQ(Dumper_WriteBlock(d_, big.data() + 200000, 100000), 100000u);
      ASSERT_TRUE(Dumper_EndWriteBlock(d_));
   }
   uint32 one = 1;
   ASSERT_TRUE(Dumper_WriteItem(d_, "z", -1, -1, &one, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   Bytes expect = big;
   std::fill(expect.begin() + 100000, expect.begin() + 200000, 0);

   Restore("G");
   uint64 length = DUMPER_LENGTH_ANY;
   Bytes got(expect.size());
   ASSERT_TRUE(Dumper_BeginReadBlock(d_, "x", -1, -1, &length));
   // One byte read and 99999 skipped leave the reader at 100000 of the uncompressed data. The next
   // 200000 bytes cover the zeros and the last written third. The comparison leaves out the first
   // third, since just one byte of it was copied.
   ASSERT_EQ(Dumper_ReadBlock(d_, got.data(), 1), 1u);
   Dumper_SkipReadBlock(d_, 99999);
   ASSERT_EQ(Dumper_ReadBlock(d_, got.data() + 100000, 200000), 200000u);
   EXPECT_EQ(Slice(got, 100000, 200000), Slice(expect, 100000, 200000));
   ASSERT_TRUE(Dumper_EndReadBlock(d_));
   /* Only half of "y" is read; the next item is still found after it. */
   length = 150000;
   ASSERT_TRUE(Dumper_BeginReadBlock(d_, "y", -1, -1, &length));
   ASSERT_EQ(Dumper_ReadBlock(d_, got.data(), 150000), 150000u);
   EXPECT_EQ(Slice(got, 0, 150000), Slice(expect, 0, 150000));
   ASSERT_TRUE(Dumper_EndReadBlock(d_));
   uint32 v = 0;
   EXPECT_TRUE(Dumper_ReadItem(d_, "z", -1, -1, &v, 4));
   EXPECT_EQ(v, 1u);
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

TEST_F(DumperRestoreTest, MissingMismatchedAndUnusedItems)
{
   WriteGroup();
   Restore("G");
   uint32 v = 0;
   uint64 v64 = 0;

   // Some misses stay out of the log: here an index of 3 in either place suppresses the line,
   // while pairs made of -1, 0, 1 and 2 produce it.
   struct Missing {
      int32 index1, index2;
      bool logged;
   } missing[] = { { 3, 0, false }, { 0, 3, false }, { 1, 0, true },
                   { 2, 2, true }, { -1, -1, true } };
   for (const Missing &m : missing) {
      size_t mark = TestLog::Get().Mark();
      EXPECT_FALSE(Dumper_ReadItem(d_, "nothing", m.index1, m.index2, &v, 4));
      std::string line = "DUMPER: Item nothing [" + std::to_string(m.index1) +
                         ", " + std::to_string(m.index2) + "] not found\n";
      EXPECT_EQ(TestLog::Get().Since(mark).find(line) != std::string::npos,
                m.logged) << line;
   }
   /* Every item is now cached; a wrong size fails and leaves it there. */
   EXPECT_FALSE(Dumper_ReadItem(d_, "s1", -1, -1, &v64, 8));
   EXPECT_TRUE(LoggedHas("Dumper_ReadItem(\"s1\", -1, -1) size mismatch: "
                         "expecting 8, got 4.\n"));
   // A block cannot be read as an item, nor an item as a block. Both failed calls leave their
   // target in place, so b3 and s0 appear among the unused items below.
   EXPECT_FALSE(Dumper_ReadItem(d_, "b3", -1, -1, &v, 4));
   uint64 length = DUMPER_LENGTH_ANY;
   EXPECT_FALSE(Dumper_BeginReadBlock(d_, "s0", -1, -1, &length));
   EXPECT_TRUE(LoggedHas("DUMPER: BlockItem s0 [-1, -1] not found\n"));
   // With the right size the same item can still be read, which takes it out and keeps it off the
   // unused list.
   EXPECT_TRUE(Dumper_ReadItem(d_, "s1", -1, -1, &v, 4));
   Dumper_EndRestoreGroup(d_, "G");
   for (const char *unused : { "s0 [-1,-1]", "s2 [-1,-1]", "b3 [-1,-1]",
                               "b4 [-1,-1]", "s5 [1,0]" }) {
      EXPECT_TRUE(LoggedHas(std::string("DUMPER: item ") + unused +
                            " in group G not used\n")) << unused;
   }
   EXPECT_FALSE(LoggedHas("item s1 "));
   /* Items need a current group. */
   EXPECT_FALSE(Dumper_ReadItem(d_, "s1", -1, -1, &v, 4));
   EXPECT_FALSE(Dumper_BeginRestoreGroup(d_, "H"));
   EXPECT_TRUE(LoggedHas("DUMPER: group H not found\n"));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

TEST_F(DumperRestoreTest, UnreadItemsAfterTheFirstAreListed)
{
   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "three"));
   for (int32 i = 0; i < 3; i++) {
      ASSERT_TRUE(Dumper_WriteItem(d_, "n", i, -1, &i, 4));
   }
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   Restore("three");
   int32 v = -1;
   ASSERT_TRUE(Dumper_ReadItem(d_, "n", 0, -1, &v, 4));
   // No read has asked for anything behind the first item. Ending the group has to go through the
   // rest of it to name the other two.
   Dumper_EndRestoreGroup(d_, "three");
   EXPECT_FALSE(LoggedHas("item n [0,-1]"));
   EXPECT_TRUE(LoggedHas("DUMPER: item n [1,-1] in group three not used\n"));
   EXPECT_TRUE(LoggedHas("DUMPER: item n [2,-1] in group three not used\n"));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

TEST_F(DumperRestoreTest, MagicTransitions)
{
   uint32 v = 7;

   /* A save that never ended leaves the header zero. */
   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   ASSERT_TRUE(Dumper_WriteItem(d_, "v", -1, -1, &v, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   /* Another group count: nothing written, the file stays open. */
   EXPECT_FALSE(Dumper_EndSave(d_, 2));
   // The refused end can be repeated: the call with the right count further down completes the
   // same save.
   EXPECT_TRUE(LoggedHas("DUMPER: Ending save. #groups expected 2, got 1.  "
                         "This means a group failed and could be an instance "
                         "of bug 49917.\n"));
   EXPECT_NE(Dumper_GetFile(d_), nullptr);
   EXPECT_EQ(Slice(ReadWhole(path_), 0, 12), Bytes(12, 0));
   for (bool partial : { false, true }) {
      // d_ still holds the save open, so a second dumper looks at the file from outside. Accepting
      // partial files makes no difference while the magic is zero.
      Dumper *r = Dumper_Alloc();
      EXPECT_EQ(Dumper_BeginRestore(r, path_.c_str(), FALSE, partial, NULL),
                DUMPER_BAD_MAGIC);
      EXPECT_EQ(Dumper_GetFile(r), nullptr);
      Dumper_Free(r);
   }

   /* A partial checkpoint: readable only when asked for. Its table has
    * the width of its version (72 bytes here). */
   ASSERT_TRUE(Dumper_PartialSave(d_, 1));
   // A partial save has a magic of its own and leaves d_ open for more groups or for
   // Dumper_EndSave.
   EXPECT_EQ(Slice(ReadWhole(path_), 0, 4), Hex("d3bed3be"));
   Dumper *r = Dumper_Alloc();
   EXPECT_EQ(Dumper_BeginRestoreComplete(r, path_.c_str(), FALSE, NULL),
             DUMPER_BAD_MAGIC);
   ASSERT_EQ(Dumper_BeginRestore(r, path_.c_str(), FALSE, TRUE, NULL),
             DUMPER_SUCCESS);
   ASSERT_TRUE(Dumper_BeginRestoreGroup(r, "G"));
   v = 0;
   EXPECT_TRUE(Dumper_ReadItem(r, "v", -1, -1, &v, 4));
   EXPECT_EQ(v, 7u);
   EXPECT_TRUE(Dumper_EndRestore(r, FALSE));
   Dumper_Free(r);

   // Ending the save replaces the partial magic, so the restore below succeeds although it does
   // not ask for partial files.
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   EXPECT_EQ(Dumper_GetFile(d_), nullptr);
   /* A restore that marks the file: the second one is refused. */
   Restore("G", true);
   EXPECT_TRUE(Dumper_EndRestore(d_, TRUE));
   EXPECT_TRUE(LoggedHas("DUMPER: Dumper_EndRestore: update hdr magic\n"));
   // The magic alone changes, from d0bed0be to d1bad1ba; version 7 and the count of one group
   // stay.
   EXPECT_EQ(Slice(ReadWhole(path_), 0, 12), Hex("d1bad1ba 07000000 01000000"));
   EXPECT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, TRUE, NULL),
             DUMPER_BAD_MAGIC);
   /* No file open. */
   EXPECT_FALSE(Dumper_EndRestore(d_, FALSE));
   EXPECT_FALSE(Dumper_EndSave(d_, 1));
}

TEST_F(DumperRestoreTest, SaveGoesOnAfterAPartialSave)
{
   int32 v = 1;

   // The count of 2 sets the table's size before the first group is written: 2 * 80 = 160 bytes,
   // so group data starts at 12 + 160 = 172.
   ASSERT_TRUE(Dumper_BeginSave(d_, 2, path_.c_str(), TRUE, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "one"));
   ASSERT_TRUE(Dumper_WriteItem(d_, "v", -1, -1, &v, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_PartialSave(d_, 1));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "two"));
   v = 2;
   ASSERT_TRUE(Dumper_WriteItem(d_, "v", -1, -1, &v, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 2));

   /* Two groups of 7 bytes each after the table, then the zero word. */
   Bytes file = ReadWhole(path_);
   ASSERT_EQ(file.size(), 12u + 160 + 7 + 2 + 7 + 2 + 2);
   // The offset follows the 64-byte name in a table entry. Group "one" takes 7 bytes and its zero
   // word, so group "two" starts at 172 + 9 = 181: the partial save between them leaves no gap.
   EXPECT_EQ(GetLE(file, 12 + 64, 8), 172u);
   EXPECT_EQ(GetLE(file, 92 + 64, 8), 181u);
   EXPECT_EQ(Slice(file, file.size() - 2, 2), Bytes(2, 0));
   for (int32 i = 1; i <= 2; i++) {
      Restore(i == 1 ? "one" : "two");
      ASSERT_TRUE(Dumper_ReadItem(d_, "v", -1, -1, &v, 4));
      EXPECT_EQ(v, i);
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   }
}

TEST_F(DumperRestoreTest, GroupLimitAndVersions)
{
   ASSERT_TRUE(Dumper_BeginSave(d_, 192, path_.c_str(), FALSE, 0, NULL));
   for (int i = 0; i < 192; i++) {
      ASSERT_TRUE(Dumper_BeginGroup(d_, ("g" + std::to_string(i)).c_str()));
      ASSERT_TRUE(Dumper_EndGroup(d_));
   }
   // The 193rd group is refused without spoiling the save, which then ends with the 192 already
   // written.
   EXPECT_FALSE(Dumper_BeginGroup(d_, "g192"));
   EXPECT_TRUE(LoggedHas("DUMPER: Too many groups\n"));
   ASSERT_TRUE(Dumper_EndSave(d_, 192));
   Restore("g191");
   EXPECT_TRUE(LoggedHas("DUMPER: restoring checkpoint version 7\n"));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));

   Bytes file = ReadWhole(path_);
   // Byte 4 starts the version field. 7 becomes 9, above both versions written in these tests,
   // while the magic stays valid, so the version alone causes the refusal.
   PutLE(file, 4, 9, 4);
   WriteWhole(path_, file);
   EXPECT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, NULL),
             DUMPER_NEWER_VERSION);
   EXPECT_EQ(Dumper_GetFile(d_), nullptr);
}

} // namespace
