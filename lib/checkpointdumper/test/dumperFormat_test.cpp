/* dumperFormat_test.cpp --
 *    The bytes of checkpoint files: header, group tables of both layouts,
 *    item header words, block fields and padding, the compression rule
 *    checked with an independent inflater, encrypted and plain files.
 */
#include <stdio.h>
#include <sys/stat.h>

#include "dumperTestUtil.h"
#include "encFile.h"

namespace {

// Saves small checkpoints through the Dumper calls, compares the raw bytes with offsets worked out
// by hand, and restores the same files through the reading calls. Calls nest: a block ends before
// its group, and the group before the save. The offsets rest on a 12-byte header and table entries
// of 80 bytes in version 8 or 72 in version 7, so the first group of a one-group file starts at 92
// or 84. Saving to an existing file keeps its old bytes, so the looping tests unlink it first. The
// constant holds the hex digits of 63 zero bytes.
const std::string kName63Zeros(126, '0');

/* One group "G": "ab" [-1, 5] = 0x11223344, "c" [1, 2] = 'z', and the
 * block "blk" [7] = "xyz" aligned to 4096. */
void
WriteTiny(Dumper *d, const std::string &path, bool version8)
{
   uint32 value = 0x11223344;
   uint8 z = 0x7a;

   ASSERT_TRUE(Dumper_BeginSave(d, 1, path.c_str(), version8, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d, "G"));
   // An index of -1 is left out of the file: with -1 and 5 just the 5 is stored, and the header
   // counts one index.
   ASSERT_TRUE(Dumper_WriteItem(d, "ab", -1, 5, &value, 4));
   ASSERT_TRUE(Dumper_WriteItem(d, "c", 1, 2, &z, 1));
   // The last argument is a mask, the alignment minus one. The block's fields end at byte 143 in
   // version 8 and at 125 in version 7, so in both the data moves up to 4096.
   ASSERT_TRUE(Dumper_BeginWriteBlock(d, "blk", 7, -1, 3, 4095));
   EXPECT_EQ(Dumper_GetPosition(d), 4096u);
   ASSERT_EQ(Dumper_WriteBlock(d, "xyz", 3), 3u);
   ASSERT_TRUE(Dumper_EndWriteBlock(d));
   ASSERT_TRUE(Dumper_EndGroup(d));
   ASSERT_TRUE(Dumper_EndSave(d, 1));
}

TEST_F(DumperTest, GoldenBytesOfBothLayouts)
{
   // An item's 16-bit header word has the name length in its high byte, the number of indices in
   // the top two bits of the low byte and the value size below them. 0x0244 is two letters, one
   // index, 4 bytes; 0x0181 is one letter, two indices, 1 byte. In 0x037f the low six bits are
   // 0x3f, which marks a plain block instead of a size.
   struct Case {
      bool version8;
      std::string head;   /* from byte 0 to the block's padding */
   } cases[] = {
      { true,
        "d2bed2be 08000000 01000000"               /* magic, version, 1 group */
        "47" + kName63Zeros +                      /* "G", NUL-padded */
        "5c00000000000000 a90f000000000000"        /* offset 92, size 4009 */
        "4402 6162 05000000 44332211"              /* "ab", one index, 4 bytes */
        "8101 63 01000000 02000000 7a"             /* "c", two indices, 1 byte */
        "7f03 626c6b 07000000"                     /* plain block "blk" [7] */
        "0300000000000000 0300000000000000 710f" }, /* lengths, padding 3953 */
      { false,
        "d0bed0be 07000000 01000000"
        "47" + kName63Zeros +
        "54000000 b10f0000"                        /* offset 84, size 4017 */
        "4402 6162 05000000 44332211"
        "8101 63 01000000 02000000 7a"
        "7f03 626c6b 07000000"
        "03000000 00100000" },                     /* length, data at 4096 */
   };

   // The group size includes the group's closing zero word. In version 8 that is 51 bytes of items
   // and block fields, 3953 of padding, 3 of data and 2 of zero word, 4009 together. The group
   // ends at 92 + 4009 = 4101, and the file's own zero word makes 4103.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.version8 ? "version 8" : "version 7");
      unlink(path_.c_str());
      WriteTiny(d_, path_, c.version8);
      Bytes file = ReadWhole(path_);
      Bytes head = Hex(c.head);

      ASSERT_EQ(file.size(), 4103u);
      EXPECT_EQ(Slice(file, 0, head.size()), head);
      /* The padding is left unwritten: zeros in a new file. */
      EXPECT_EQ(Slice(file, head.size(), 4096 - head.size()),
                Bytes(4096 - head.size(), 0));
      /* Data, the group's zero word, the file's zero word. */
      EXPECT_EQ(Slice(file, 4096, 7), Hex("78797a 0000 0000"));
   }
}

TEST_F(DumperTest, TinyFileReadsBack)
{
   for (bool version8 : { true, false }) {
      SCOPED_TRACE(version8);
      unlink(path_.c_str());
      WriteTiny(d_, path_, version8);
      Restore("G");

      uint32 value = 0;
      uint8 z = 0;
      uint64 length = DUMPER_LENGTH_ANY;
      char data[3];

      /* The one index written (5) comes back in the first place. */
      EXPECT_TRUE(Dumper_ReadItem(d_, "ab", 5, -1, &value, 4));
      EXPECT_EQ(value, 0x11223344u);
      EXPECT_TRUE(Dumper_ReadItem(d_, "c", 1, 2, &z, 1));
      EXPECT_EQ(z, 0x7a);
      ASSERT_TRUE(Dumper_BeginReadBlock(d_, "blk", 7, -1, &length));
      EXPECT_EQ(length, 3u);
      EXPECT_EQ(Dumper_GetPosition(d_), 4096u);
      EXPECT_EQ(Dumper_ReadBlock(d_, data, 3), 3u);
      EXPECT_EQ(std::string(data, 3), "xyz");
      EXPECT_TRUE(Dumper_EndReadBlock(d_));
      Dumper_EndRestoreGroup(d_, "G");
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   }
}

/* The stored zlib stream of a file, given where its block's fields lie. */
std::string
InflateWithPython(const ScratchDir &dir, const Bytes &stream)
{
   // The stream goes to Python's zlib through files, so the check does not depend on the dumper's
   // own reading code. Both paths stand in single quotes for the shell, so a scratch path must not
   // contain one.
   std::string in = dir.File("stream.z");
   std::string out = dir.File("stream.out");
   WriteWhole(in, stream);
   std::string cmd = "python3 -c 'import sys, zlib; "
                     "sys.stdout.buffer.write(zlib.decompress("
                     "open(sys.argv[1], \"rb\").read()))' '" + in + "' > '" +
                     out + "'";
   if (system(cmd.c_str()) != 0) {
      return "python3 failed";
   }
   Bytes b = ReadWhole(out);
   return std::string(b.begin(), b.end());
}

TEST_F(DumperTest, BlocksAboveTenThousandBytesAreDeflated)
{
   if (system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3 missing";
   }
   Bytes plain = Text(10000);
   Bytes big = Text(10001);

   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 6, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "Z"));
   for (const Bytes *b : { &plain, &big }) {
      ASSERT_TRUE(Dumper_BeginWriteBlock(d_, b == &plain ? "p" : "q", -1, -1,
                                         b->size(), 0));
      /* In two pieces: the stream spans write calls. */
      ASSERT_EQ(Dumper_WriteBlock(d_, b->data(), 4000), 4000u);
      ASSERT_EQ(Dumper_WriteBlock(d_, b->data() + 4000, b->size() - 4000),
                b->size() - 4000);
      ASSERT_TRUE(Dumper_EndWriteBlock(d_));
   }
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));

   Bytes file = ReadWhole(path_);
   /* Compression makes it a version-8 file. */
   EXPECT_EQ(Slice(file, 0, 8), Hex("d2bed2be 08000000"));
   /* "p" at 92: plain, both lengths 10000, data right after. */
   EXPECT_EQ(Slice(file, 92, 3), Hex("3f01 70"));
   // The header word and the name take 3 bytes, so the stored length is at 95, the real length at
   // 103, the padding count at 111 and the data at 113. The mask 0 asks for no alignment, hence no
   // padding.
   EXPECT_EQ(GetLE(file, 95, 8), 10000u);
   EXPECT_EQ(GetLE(file, 103, 8), 10000u);
   EXPECT_EQ(GetLE(file, 111, 2), 0u);
   EXPECT_EQ(Slice(file, 113, 10000), plain);
   /* "q" at 10113: compressed, the stored length rewritten. */
   EXPECT_EQ(Slice(file, 10113, 3), Hex("3e01 71"));
   // How far the data shrinks is known after the last write, so the test takes the stored length
   // from the file and uses it to find the end of the stream.
   uint64 stored = GetLE(file, 10116, 8);
   EXPECT_EQ(GetLE(file, 10124, 8), 10001u);
   EXPECT_EQ(GetLE(file, 10132, 2), 0u);
   ASSERT_LT(stored, 10001u);
   ASSERT_EQ(file.size(), 10134 + stored + 4);
   EXPECT_EQ(Slice(file, 10134 + stored, 4), Bytes(4, 0));
   EXPECT_EQ(InflateWithPython(dir_, Slice(file, 10134, stored)),
             std::string(big.begin(), big.end()));

   Restore("Z");
   // Reading "q" first makes the scan pass "p", which then has to be found again behind the
   // current position.
   for (const Bytes *b : { &big, &plain }) {
      uint64 length = DUMPER_LENGTH_ANY;
      Bytes got(b->size() + 10);
      ASSERT_TRUE(Dumper_BeginReadBlock(d_, b == &plain ? "p" : "q", -1, -1,
                                        &length));
      EXPECT_EQ(length, b->size());
      /* Asking for more than the block holds gives what it holds. */
      ASSERT_EQ(Dumper_ReadBlock(d_, got.data(), got.size()), b->size());
      got.resize(b->size());
      EXPECT_EQ(got, *b);
      EXPECT_TRUE(Dumper_EndReadBlock(d_));
   }
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
}

TEST_F(DumperTest, KeyMakesAnEncryptedFileThatOnlyItOpens)
{
   CryptoKey *key = MakeKey(1);
   CryptoKey *other = MakeKey(0x50);
   uint32 v = 42;

   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), TRUE, 0, key));
   EXPECT_FALSE(Dumper_IsPlainWrite(d_));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   ASSERT_TRUE(Dumper_WriteItem(d_, "v", -1, -1, &v, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   EXPECT_EQ(EncFile_CheckSignature(path_.c_str()), 0u);

   // No key and a wrong key give the same result, so a caller cannot tell them apart by it. The
   // failures leave the dumper usable: the restore with the right key runs on the same d_.
   EXPECT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, NULL),
             DUMPER_CANNOT_OPEN);
   EXPECT_EQ(Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, other),
             DUMPER_CANNOT_OPEN);
   Restore("G", false, key);
   EXPECT_TRUE(Dumper_IsEncrypted(d_));
   v = 0;
   EXPECT_TRUE(Dumper_ReadItem(d_, "v", -1, -1, &v, 4));
   EXPECT_EQ(v, 42u);
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));

   /* Without a key the same content is the file itself. */
   std::string plainPath = dir_.File("plain.hvss");
   ASSERT_TRUE(Dumper_BeginSave(d_, 1, plainPath.c_str(), TRUE, 0, NULL));
   EXPECT_TRUE(Dumper_IsPlainWrite(d_));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   ASSERT_TRUE(Dumper_WriteItem(d_, "v", -1, -1, &v, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   EXPECT_EQ(Slice(ReadWhole(plainPath), 0, 12),
             Hex("d2bed2be 08000000 01000000"));
   ASSERT_EQ(Dumper_BeginRestore(d_, plainPath.c_str(), FALSE, FALSE, NULL),
             DUMPER_SUCCESS);
   EXPECT_FALSE(Dumper_IsEncrypted(d_));
   // Dumper_IsPlainWrite describes a save: during a restore it is false even for a plain file.
   EXPECT_FALSE(Dumper_IsPlainWrite(d_));
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   // The keys still belong to the caller, who frees them after the last restore has ended.
   CryptoKey_Free(key);
   CryptoKey_Free(other);
}

TEST_F(DumperTest, NewFilesArePrivateAndTheUmaskStays)
{
   // Under 022 a usual creation mode of 0666 would give 0644, so the 0600 found below shows that
   // the dumper narrows the mode itself.
   mode_t old = umask(022);

   ASSERT_TRUE(Dumper_BeginSave(d_, 0, path_.c_str(), FALSE, 0, NULL));
   // The mask can be read this way because umask returns the previous one, here the mask that
   // Dumper_BeginSave left behind.
   EXPECT_EQ(umask(022), 022u);
   ASSERT_TRUE(Dumper_EndSave(d_, 0));
   umask(old);
   struct stat st;
   ASSERT_EQ(stat(path_.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   EXPECT_TRUE(LoggedHas("DUMPER: Creating checkpoint file " + path_ + "\n"));

   /* An existing file is modified in place, not emptied. */
   Bytes old14 = ReadWhole(path_);
   // A file without groups has 14 bytes, the header and one zero word. The extra 0xff behind them
   // has to survive the second save.
   old14.push_back(0xff);
   WriteWhole(path_, old14);
   ASSERT_TRUE(Dumper_BeginSave(d_, 0, path_.c_str(), FALSE, 0, NULL));
   EXPECT_TRUE(LoggedHas("DUMPER: Modifying checkpoint file " + path_ + "\n"));
   ASSERT_TRUE(Dumper_EndSave(d_, 0));
   EXPECT_EQ(ReadWhole(path_), Hex("d0bed0be 07000000 00000000 0000 ff"));

   EXPECT_TRUE(Dumper_DeleteCheckpoint(path_.c_str()));
   EXPECT_FALSE(Exists(path_));
   EXPECT_FALSE(Dumper_DeleteCheckpoint(path_.c_str()));
   EXPECT_TRUE(LoggedHas("DUMPER: failed to delete checkpoint file: "));
}

TEST_F(DumperTest, WriterRefusesWhatTheLayoutCannotHold)
{
   uint8 nine[9] = { 0 };
   std::string name64(64, 'n');

   for (bool version8 : { true, false }) {
      SCOPED_TRACE(version8);
      unlink(path_.c_str());
      ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), version8, 0, NULL));
      ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
      // Refused calls must leave no bytes behind. The position is compared for version 8 alone,
      // because version 7 accepts the block "pad" and moves on.
      uint64 start = Dumper_GetPosition(d_);
      EXPECT_FALSE(Dumper_WriteItem(d_, "big", -1, -1, nine, 9));
      EXPECT_FALSE(Dumper_WriteItem(d_, "none", -1, -1, nine, 0));
      EXPECT_FALSE(Dumper_WriteItem(d_, "", -1, -1, nine, 4));
      EXPECT_FALSE(Dumper_WriteItem(d_, name64.c_str(), -1, -1, nine, 4));
      EXPECT_FALSE(Dumper_BeginWriteBlock(d_, name64.c_str(), -1, -1, 1, 0));
      /* Padding beyond a 16-bit count, data beyond 4 GiB in version 7. */
      EXPECT_EQ(Dumper_BeginWriteBlock(d_, "pad", -1, -1, 1, 0x1ffff),
                !version8 ? TRUE : FALSE);
      // The mask 0x1ffff aligns to 131072. Version 8 would need 131072 - 115 = 130957 bytes of
      // padding, more than 16 bits can count. Version 7 stores a 32-bit data offset instead and
      // accepts the block.
      if (!version8) {
         // Skipping counts as writing, so this block of length 1 is complete and its end succeeds.
         Dumper_SkipWriteBlock(d_, 1);
         EXPECT_TRUE(Dumper_EndWriteBlock(d_));
         // A length of 1 << 32 does not fit the 32-bit field. The next one, 0xffffffff, does fit,
         // but its data would start past 131072 and so end beyond 4 GiB.
         EXPECT_FALSE(Dumper_BeginWriteBlock(d_, "far", -1, -1, 1ull << 32, 0));
         EXPECT_FALSE(Dumper_ReserveBlock(d_, "far", -1, -1, 0xffffffffu, 4095));
      }
      if (version8) {
         EXPECT_EQ(Dumper_GetPosition(d_), start);
      }
      /* A block takes no more than its length. */
      ASSERT_TRUE(Dumper_BeginWriteBlock(d_, "three", -1, -1, 3, 0));
      // Blocks do not nest. The refused begin leaves the open block as it was, ready for its 3
      // bytes.
      EXPECT_FALSE(Dumper_BeginWriteBlock(d_, "nested", -1, -1, 3, 0));
      EXPECT_EQ(Dumper_WriteBlock(d_, "abcde", 5), 3u);
      EXPECT_EQ(Dumper_WriteBlock(d_, "abcde", 5), 0u);
      EXPECT_TRUE(Dumper_EndWriteBlock(d_));
      /* An unfinished block fails its end. */
      ASSERT_TRUE(Dumper_BeginWriteBlock(d_, "short", -1, -1, 3, 0));
      EXPECT_EQ(Dumper_WriteBlock(d_, "ab", 2), 2u);
      EXPECT_FALSE(Dumper_EndWriteBlock(d_));
      ASSERT_TRUE(Dumper_EndGroup(d_));
      ASSERT_TRUE(Dumper_EndSave(d_, 1));

      Restore("G");
      uint64 length = DUMPER_LENGTH_ANY;
      // Zeroed and one byte longer than the block: the read asks for 4, gets 3, and the last zero
      // ends the string.
      char got[4] = { 0 };
      ASSERT_TRUE(Dumper_BeginReadBlock(d_, "three", -1, -1, &length));
      EXPECT_EQ(Dumper_ReadBlock(d_, got, 4), 3u);
      EXPECT_STREQ(got, "abc");
      EXPECT_TRUE(Dumper_EndReadBlock(d_));
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   }
}

TEST_F(DumperTest, ReservedBlockIsFilledInLater)
{
   uint32 after = 5;

   ASSERT_TRUE(Dumper_BeginSave(d_, 1, path_.c_str(), FALSE, 0, NULL));
   ASSERT_TRUE(Dumper_BeginGroup(d_, "G"));
   // A reserved block needs no end call, so the next item can follow at once.
   ASSERT_TRUE(Dumper_ReserveBlock(d_, "res", 2, -1, 100, 0));
   ASSERT_TRUE(Dumper_WriteItem(d_, "after", -1, -1, &after, 4));
   ASSERT_TRUE(Dumper_EndGroup(d_));
   ASSERT_TRUE(Dumper_EndSave(d_, 1));
   Bytes file = ReadWhole(path_);
   /* Header, name, index, length 100, data at 84 + 17 = 101. */
   EXPECT_EQ(Slice(file, 84, 17), Hex("7f03 726573 02000000 64000000 65000000"));
   EXPECT_EQ(Slice(file, 101, 100), Bytes(100, 0));
   EXPECT_EQ(Slice(file, 201, 4), Hex("0405 6166"));

   Restore("G", true);
   uint64 length = DUMPER_LENGTH_ANY;
   ASSERT_TRUE(Dumper_BeginRewriteBlock(d_, "res", 2, -1, &length));
   EXPECT_EQ(length, 100u);
   // A rewritten block may stay partly filled, unlike one being written: 6 of 100 bytes are enough
   // for the end to succeed.
   EXPECT_EQ(Dumper_RewriteBlock(d_, "filled", 6), 6u);
   EXPECT_TRUE(Dumper_EndRewriteBlock(d_));
   uint32 v = 0;
   EXPECT_TRUE(Dumper_ReadItem(d_, "after", -1, -1, &v, 4));
   EXPECT_EQ(v, 5u);
   EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
   EXPECT_EQ(Slice(ReadWhole(path_), 101, 7), Hex("66696c6c6564 00"));
}

TEST(DumperErrorText, EveryValueAndOneOutside)
{
   // The order is that of the numeric error values, since the loop uses the index as the error. A
   // value inserted in the middle of the enumeration shifts the rest and fails here.
   const char *texts[] = {
      "The operation completed successfully.", "Required key was not supplied.",
      "Unrecognized data format.", "I/O error.", "Cryptography failed.",
      "Unknown error.", "Can't open the file", "Bad magic in the header",
      "Checkpoint is from a newer version",
   };
   for (int i = 0; i < 9; i++) {
      EXPECT_STREQ(Dumper_ErrorText((DumperError)i), texts[i]);
      EXPECT_EQ(Dumper_IsSuccess((DumperError)i), i == 0);
   }
   // 9 is the first value past the table, and its text differs from the "Unknown error." of value
   // 5.
   EXPECT_STREQ(Dumper_ErrorText((DumperError)9), "Unknown dumper error.");
}

} // namespace
