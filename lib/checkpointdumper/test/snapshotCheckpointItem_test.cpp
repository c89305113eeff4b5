/* snapshotCheckpointItem_test.cpp --
 *    The snapshot library's items: the state-file group of a powered-off
 *    VM written and read back, a block rewritten in place, 32-bit values.
 */
#include "dumperTestUtil.h"
#include "snapshotCheckpoint.h"

namespace {

// Saves and restores checkpoint files through the snapshot library's item helpers.
// SnapshotDumpBlockItem and SnapshotDumpIntItem serve both directions: TRUE as second argument
// writes the caller's value, FALSE reads one back. WriteState produces a whole file, while
// ReadBack fetches one block and needs a restore with a current group. SnapshotRewriteBlockItem
// changes an existing file, so its tests keep the earlier bytes to tell a clean refusal from a
// partial change.
const std::string kConfig = "config.version = \"8\"\nmemsize = \"256\"\n";

class SnapshotItemTest : public DumperTest {
protected:
   /* The "Snapshot" group: "cfgFile" with its spare zeros, and "nvramFile"
    * when nvram is not empty. */
   void WriteState(const Bytes &nvram, CryptoKey *key = NULL)
   {
      // The cast drops const because the helper takes the same pointer type for reading and
      // writing; here it is called to write.
      uint8 *cfg = (uint8 *)kConfig.data();
      uint64 cfgLength = kConfig.size();

      ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 0, key));
      ASSERT_TRUE(Dumper_BeginGroup(d_, SNAPSHOT_CHECKPOINT_GROUP));
      ASSERT_TRUE(SnapshotDumpBlockItem(d_, TRUE, SNAPSHOT_CHECKPOINT_CFG, &cfg,
                                        &cfgLength,
                                        SNAPSHOT_CHECKPOINT_CFG_SPARE));
      if (!nvram.empty()) {
         uint8 *p = (uint8 *)nvram.data();
         uint64 n = nvram.size();
         ASSERT_TRUE(SnapshotDumpBlockItem(d_, TRUE, SNAPSHOT_CHECKPOINT_NVRAM,
                                           &p, &n, 0));
      }
      ASSERT_TRUE(Dumper_EndGroup(d_));
      ASSERT_TRUE(Dumper_EndSave(d_, 1));
   }

   /* The block's bytes, or "missing". */
   std::string ReadBack(const char *name)
   {
      // Pointer and length start with values that must not survive: a failed read has to set the
      // pointer to NULL, and a successful one replaces both.
      uint8 *buf = (uint8 *)"x";
      uint64 length = 12345;
      if (!SnapshotDumpBlockItem(d_, FALSE, name, &buf, &length, 0)) {
         EXPECT_EQ(buf, nullptr);
         return "missing";
      }
      // The buffer now belongs to the caller, who releases it with free. The length is passed
      // along because the data can contain zero bytes.
      std::string s((const char *)buf, length);
      free(buf);
      return s;
   }
};

TEST_F(SnapshotItemTest, StateGroupReadsBack)
{
   Bytes nvram = Pattern(8192, 3);
   CryptoKey *key = MakeKey(9);

   for (CryptoKey *k : { (CryptoKey *)NULL, key }) {
      for (bool withNvram : { true, false }) {
         SCOPED_TRACE(std::string(k ? "key " : "plain ") +
                      (withNvram ? "nvram" : "none"));
         // Saving to an existing file keeps its bytes, so without this the shorter file of the
         // round without nvram would carry the tail of the round before.
         unlink(path_.c_str());
         WriteState(withNvram ? nvram : Bytes(), k);
         /* One version-7 group of plain blocks. */
         if (k == NULL) {
            Bytes file = ReadWhole(path_);
            EXPECT_EQ(Slice(file, 0, 12), Hex("d0bed0be 07000000 01000000"));
            // 84 is the 12-byte header plus one 72-byte table entry. 0x073f means a name of 7
            // letters, no index and a plain block.
            EXPECT_EQ(Slice(file, 84, 9), Hex("3f07 63666746696c65"));
         }
         Restore(SNAPSHOT_CHECKPOINT_GROUP, false, k);
         std::string cfg = ReadBack(SNAPSHOT_CHECKPOINT_CFG);
         // The spare zeros count in the stored length, so the reader gets the text and 8192 bytes
         // more. The first zero byte marks where the text ends.
         EXPECT_EQ(cfg.size(), kConfig.size() + 8192);
         EXPECT_EQ(cfg.substr(0, cfg.find('\0')), kConfig);
         EXPECT_EQ(cfg.find_first_not_of('\0', kConfig.size()),
                   std::string::npos);
         EXPECT_EQ(ReadBack(SNAPSHOT_CHECKPOINT_NVRAM),
                   withNvram ? std::string(nvram.begin(), nvram.end())
                             : "missing");
         Dumper_EndRestoreGroup(d_, SNAPSHOT_CHECKPOINT_GROUP);
         EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
      }
   }
   CryptoKey_Free(key);
}

TEST_F(SnapshotItemTest, RewriteFillsTheRestWithZerosOrLeavesTheBlock)
{
   Bytes old = Pattern(5000, 1);
   Bytes fresh = Pattern(6000, 2);
   uint32 after = 77;

   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   uint8 *p = old.data();
   uint64 n = old.size();
   ASSERT_TRUE(SnapshotDumpBlockItem(d_, TRUE, "blk", &p, &n, 0));
   ASSERT_TRUE(Dumper_WriteItem(d_, "after", -1, -1, &after, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   Bytes before = ReadWhole(path_);

   Restore("G", true);
   // 6000 bytes do not fit the 5000 stored, and "none" does not exist. Both calls have to fail
   // without changing a byte of the file.
   EXPECT_FALSE(SnapshotRewriteBlockItem(d_, "blk", fresh.data(), 6000));
   EXPECT_FALSE(SnapshotRewriteBlockItem(d_, "none", fresh.data(), 10));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   EXPECT_EQ(ReadWhole(path_), before);

   Restore("G", true);
   /* The block was passed on the way to "after": rewritten from the
    * cache. */
   ASSERT_TRUE(Dumper_ItemExists(d_, "after", -1, -1));
   EXPECT_TRUE(SnapshotRewriteBlockItem(d_, "blk", fresh.data(), 4000));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));

   // 4000 new bytes and 1000 zeros: nothing of the old pattern remains, and the block keeps its
   // length of 5000.
   Bytes expect(fresh.begin(), fresh.begin() + 4000);
   expect.resize(5000, 0);
   Restore("G");
   EXPECT_EQ(ReadBack("blk"), std::string(expect.begin(), expect.end()));
   int32 v = 0;
   // The value was saved with Dumper_WriteItem as 4 bytes, so an int item has the same form in the
   // file as a plain one.
   EXPECT_TRUE(SnapshotDumpIntItem(d_, FALSE, "after", &v));
   EXPECT_EQ(v, 77);
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   Bytes file = ReadWhole(path_);
   EXPECT_EQ(file.size(), before.size());
}

TEST_F(SnapshotItemTest, CompressedBlocksAreNotRewritten)
{
   // 20000 bytes are well above the 10000 that still stay plain, so this block is compressed.
   Bytes big = Text(20000);
   uint8 *p = big.data();
   uint64 n = big.size();

   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), TRUE, 5, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   ASSERT_TRUE(SnapshotDumpBlockItem(d_, TRUE, "z", &p, &n, 0));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   Bytes before = ReadWhole(path_);

   Restore("G", true);
   // Even 10 bytes are refused, so the length is not the reason here. The block can still be read
   // in the same restore.
   EXPECT_FALSE(SnapshotRewriteBlockItem(d_, "z", big.data(), 10));
   EXPECT_EQ(ReadBack("z"), std::string(big.begin(), big.end()));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   EXPECT_EQ(ReadWhole(path_), before);
}

TEST_F(SnapshotItemTest, IntItems)
{
   // Zero, -1 and both ends of the 32-bit range, so a lost sign or a cut value would show.
   int32 values[] = { 0, -1, 0x7fffffff, (int32)0x80000000 };

   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   for (size_t i = 0; i < ARRAYSIZE(values); i++) {
      ASSERT_TRUE(SnapshotDumpIntItem(d_, TRUE, ("i" + std::to_string(i)).c_str(),
                                      &values[i]));
   }
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   /* "i0" = 0: header 0x0104, the name, 4 little-endian bytes. */
   EXPECT_EQ(Slice(ReadWhole(path_), 84, 16),
             Hex("0402 6930 00000000 0402 6931 ffffffff"));

   Restore("G");
   // Starts with the last item, so the others are passed and have to come from the cache.
   for (size_t i = ARRAYSIZE(values); i-- > 0;) {
      int32 v = 12345;
      ASSERT_TRUE(SnapshotDumpIntItem(d_, FALSE, ("i" + std::to_string(i)).c_str(),
                                      &v));
      EXPECT_EQ(v, values[i]);
   }
   // A missing item leaves the caller's variable alone, so a default set before the call survives.
   int32 v = 5;
   EXPECT_FALSE(SnapshotDumpIntItem(d_, FALSE, "i9", &v));
   EXPECT_EQ(v, 5);
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

} // namespace
