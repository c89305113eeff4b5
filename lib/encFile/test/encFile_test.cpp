/* encFile_test.cpp --
 *    The encrypted-file format, reads and writes against a model, sizes,
 *    seeks, damaged files, plain files and the result texts.
 */
#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <random>

#include "encFileInt.h"
#include "encFileTestUtil.h"

namespace {

// Checks EncFile handles with fixed keys in a scratch directory, comparing both the logical
// contents and the raw stored bytes. A typical test writes a file, closes it, and then inspects
// the raw file or reads it back through a new handle. The expected numbers come from blocks of
// 4096 bytes: a 16-byte IV and a 16-byte MAC leave 4064 data bytes in each, and block 0 carries
// the header instead of data. Tests that need a process limit run in a forked child, and the one
// that replaces the random source puts the old one back.
const uint64 kAllOnes = ~(uint64)0;

// googletest builds a new fixture for each test, so no file or key carries over from one test to
// the next.
class EncFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(dir_.Ok());
      key_ = MakeKey(0);
      other_ = MakeKey(0x40);
      ASSERT_NE(key_, nullptr);
      ASSERT_NE(other_, nullptr);
   }
   void TearDown() override
   {
      CryptoKey_Free(key_);
      CryptoKey_Free(other_);
   }

   // Opens for writing and checks the result code against expect. It returns a value, so it can
   // use only the EXPECT macros, which do not stop the test; callers must check the handle for
   // NULL before they use it.
   EncFile *Open(const std::string &path, FileIOOpenAction action,
                 CryptoKey *key, EncFileError expect = 0)
   {
      EncFile *h = NULL;
      EXPECT_EQ(EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                             action, key), expect);
      // The handle must be NULL exactly when an error is expected, so a failed open leaves nothing
      // to close.
      EXPECT_EQ(h == NULL, expect != 0);
      return h;
   }

   ScratchDir dir_;
   // Both start as NULL because googletest runs TearDown even after a failed SetUp, which may have
   // stopped before the keys were made.
   CryptoKey *key_ = NULL;
   CryptoKey *other_ = NULL;
};

// Stores v low byte first, whatever the byte order of the host: 4065, or 0x0FE1, becomes E1 0F 00
// 00. The caller must see to it that four bytes exist at that offset.
void
PutLE32(Bytes &b, size_t at, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      b[at + i] = (uint8)(v >> (8 * i));
   }
}


TEST_F(EncFileTest, NewFileIsOneGoldenHeaderBlock)
{
   std::string path = dir_.File("new");
   EncFile *h = Open(path, FILEIO_OPEN_CREATE_EMPTY, key_);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(EncFile_GetSize(h), 0u);
   EXPECT_EQ(EncFile_Close(h), 0);

   Bytes file = ReadWhole(path);
   ASSERT_EQ(file.size(), 4096u);
   // Everything between the header and the MAC is expected to be zero, including the IV place at
   // 4064. Nothing in the block is random, so the whole of it can be compared with fixed bytes.
   Bytes expect(4096, 0);
   const uint8 header[32] = {
      0x9E, 0xDD, 0x43, 0x89, 0x01, 0x00, 0x00, 0x00,   /* magic, version */
      0xE0, 0x0F, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,   /* D 4064, V 16 */
      0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   /* M 16, X 0 */
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   /* size 0 */
   };
   /* HMAC-SHA-1-128 under key 00..0f of u64 0 | the first 4080 bytes. */
   const uint8 mac[16] = {
      0xf1, 0x46, 0x8c, 0xf7, 0x46, 0x29, 0xd8, 0xff,
      0x96, 0xbc, 0xcc, 0xa9, 0x5e, 0xdb, 0x43, 0x51,
   };
   memcpy(expect.data(), header, sizeof header);
   // The MAC fills the last 16 bytes of the block, from 4096 - 16 = 4080 on.
   memcpy(expect.data() + 4080, mac, sizeof mac);
   EXPECT_EQ(file, expect);
}


TEST_F(EncFileTest, SizesFollowTheBlockRuleAndReadsStopAtTheEnd)
{
   // The file takes one header block plus the data size divided by 4064, rounded up. So 4064 bytes
   // need 2 blocks (8192), 4065 need 3 (12288), and 8129 need 4 (16384). The sizes sit on both
   // sides of each step.
   struct Case {
      size_t size;
      size_t fileSize;
   } cases[] = {
      { 1, 8192 }, { 4063, 8192 }, { 4064, 8192 }, { 4065, 12288 },
      { 5000, 12288 }, { 8128, 12288 }, { 8129, 16384 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.size);
      std::string path = dir_.File("f" + std::to_string(c.size));
      Bytes data = Pattern(c.size, (uint32)c.size);
      ASSERT_EQ(WriteEncFile(path, key_, data), 0u);

      Bytes file = ReadWhole(path);
      EXPECT_EQ(file.size(), c.fileSize);
      EncFileHeader hd;
      // The size is taken from the raw bytes, so this checks what was stored and not what a handle
      // remembers.
      EncFileHeaderUnpack(file.data(), &hd);
      EXPECT_EQ(hd.plainSize, c.size);

      EncFile *h = Open(path, FILEIO_OPEN, key_);
      ASSERT_NE(h, nullptr);
      // One byte more than the file holds, so that the read runs into the end. It must then return
      // the end-of-file code and still deliver and count all the bytes before it.
      Bytes back(c.size + 1, 0xEE);
      size_t done = 0;
      EXPECT_EQ(EncFile_Read(h, back.data(), back.size(), &done),
                (EncFileError)FILEIO_READ_ERROR_EOF);
      EXPECT_EQ(done, c.size);
      back.resize(c.size);
      EXPECT_EQ(back, data);
      /* At the end: nothing more. */
      EXPECT_EQ(EncFile_Read(h, back.data(), 1, &done),
                (EncFileError)FILEIO_READ_ERROR_EOF);
      EXPECT_EQ(done, 0u);
      // Asking for nothing succeeds even at the end; only a request that cannot be filled gives
      // the end-of-file code.
      EXPECT_EQ(EncFile_Read(h, back.data(), 0, &done), 0u);
      EXPECT_EQ(EncFile_Close(h), 0);
   }
}


TEST_F(EncFileTest, WritePastTheEndLeavesZerosBeforeIt)
{
   std::string path = dir_.File("sparse");
   EncFile *h = Open(path, FILEIO_OPEN_CREATE_EMPTY, key_);
   ASSERT_NE(h, nullptr);
   uint8 x = 'x';
   // Offset 10000 lies in the third data block, which starts at 8128. With the header block that
   // makes the 4 blocks expected below, though only one byte is written.
   EXPECT_EQ(EncFile_Seek(h, 10000, 0), 10000u);
   EXPECT_EQ(EncFile_Write(h, &x, 1, NULL), 0u);
   EXPECT_EQ(EncFile_Close(h), 0);

   EXPECT_EQ(ReadWhole(path).size(), 4u * 4096);
   Bytes back;
   ASSERT_EQ(ReadEncFile(path, key_, &back), 0u);
   Bytes expect(10001, 0);
   expect[10000] = 'x';
   EXPECT_EQ(back, expect);
}


/*
 * Random writes, reads, seeks, resizes and reopenings, each checked
 * against a byte vector.
 */
TEST_F(EncFileTest, RandomOperationsMatchAModel)
{
   std::string path = dir_.File("model");
   // The seed is fixed, and the C++ standard defines the sequence mt19937 gives, so a failing step
   // number can be reproduced. Taking the remainder in below() keeps this so; the library's
   // distributions may differ between implementations.
   std::mt19937 rng(20240611);
   Bytes model;
   EncFile *h = Open(path, FILEIO_OPEN_CREATE_EMPTY, key_);
   ASSERT_NE(h, nullptr);

   auto below = [&](uint32 n) { return (uint32)(rng() % n); };

   for (int step = 0; step < 400; step++) {
      SCOPED_TRACE(step);
      uint32 op = below(10);
      // Of ten equally likely values, four write, three read, two resize and one reopens.
      if (op < 4) {
         // The position may lie past the end. The model then fills the gap with zeros when it
         // grows, and the file must read the same there.
         uint64 pos = below(20000);
         Bytes data = Pattern(below(9000) + 1, (uint32)step);
         ASSERT_EQ(EncFile_Seek(h, (int64)pos, 0), pos);
         ASSERT_EQ(EncFile_Write(h, data.data(), data.size(), NULL), 0u);
         if (model.size() < pos + data.size()) {
            model.resize(pos + data.size(), 0);
         }
         std::copy(data.begin(), data.end(), model.begin() + (long)pos);
      } else if (op < 7) {
         uint64 pos = below(22000);
         size_t len = below(9000);
         Bytes back(len, 0xEE);
         // Preset to a nonzero value, so that a read that forgets to set the count shows up where
         // zero is expected.
         size_t done = 99;
         ASSERT_EQ(EncFile_Seek(h, (int64)pos, 0), pos);
         EncFileError err = EncFile_Read(h, back.data(), len, &done);
         // With 5000 bytes in the model, a read of 3000 at 4000 has 1000 available, so it must
         // deliver 1000 and report the end. Past the end nothing is available, and only a length
         // of zero succeeds there.
         size_t avail = pos < model.size() ? model.size() - pos : 0;
         size_t expectDone = std::min(avail, len);
         EXPECT_EQ(err, len > avail ? (EncFileError)FILEIO_READ_ERROR_EOF : 0u);
         ASSERT_EQ(done, expectDone);
         // The smaller of pos and the size keeps the iterator inside the model when the read began
         // past the end; done is 0 then, so nothing is compared.
         EXPECT_TRUE(std::equal(back.begin(), back.begin() + (long)done,
                                model.begin() + (long)std::min<uint64>(pos, model.size())));
      } else if (op < 9) {
         uint64 size = below(20000);
         ASSERT_TRUE(EncFile_SetSize(h, size));
         model.resize(size, 0);
         EXPECT_EQ(EncFile_GetSize(h), size);
      } else {
         // The handle is closed before the raw file is read, because it can hold a changed block
         // in memory. The new handle starts at position 0, so the whole contents are read without
         // a seek.
         ASSERT_EQ(EncFile_Close(h), 0);
         EncFileHeader hd;
         Bytes file = ReadWhole(path);
         ASSERT_GE(file.size(), 32u);
         EncFileHeaderUnpack(file.data(), &hd);
         EXPECT_EQ(hd.plainSize, model.size());
         h = Open(path, FILEIO_OPEN, key_);
         ASSERT_NE(h, nullptr);
         Bytes back(model.size());
         ASSERT_EQ(EncFile_Read(h, back.data(), back.size(), NULL), 0u);
         ASSERT_EQ(back, model);
      }
   }
   EXPECT_EQ(EncFile_Close(h), 0);
}


/*
 * Bytes cut off by a shrink inside a block must not come back when the
 * file grows past that block again, with or without a reopen between.
 */
TEST_F(EncFileTest, ShrunkBytesNeverReadBack)
{
   for (bool reopen : { false, true }) {
      SCOPED_TRACE(reopen);
      std::string path = dir_.File(reopen ? "shrinkReopen" : "shrink");
      ASSERT_EQ(WriteEncFile(path, key_, Bytes(5000, 0xAA)), 0u);

      EncFile *h = Open(path, FILEIO_OPEN, key_);
      ASSERT_NE(h, nullptr);
      // The 5000 bytes fill block 1 and 936 bytes of block 2. Cutting to 100 drops block 2 and
      // leaves 3964 old bytes of block 1 beyond the new end; these must not be seen again.
      ASSERT_TRUE(EncFile_SetSize(h, 100));
      uint8 byte;
      size_t done = 7;
      EXPECT_EQ(EncFile_Seek(h, 100, 0), 100u);
      EXPECT_EQ(EncFile_Read(h, &byte, 1, &done),
                (EncFileError)FILEIO_READ_ERROR_EOF);
      EXPECT_EQ(done, 0u);
      // Without the reopen, block 1 can still come from the handle's memory; with it, the block
      // has to come from the disk. The old bytes must be gone either way.
      if (reopen) {
         ASSERT_EQ(EncFile_Close(h), 0);
         h = Open(path, FILEIO_OPEN, key_);
         ASSERT_NE(h, nullptr);
      }
      /* Block 2 and beyond come into use: block 1 is no longer last. */
      uint8 x = 'x';
      // Offset 9000 is in block 3, so the gap runs from byte 100 through the rest of block 1 and
      // all of block 2, up to byte 8999.
      EXPECT_EQ(EncFile_Seek(h, 9000, 0), 9000u);
      EXPECT_EQ(EncFile_Write(h, &x, 1, NULL), 0u);
      ASSERT_EQ(EncFile_Close(h), 0);

      Bytes back;
      ASSERT_EQ(ReadEncFile(path, key_, &back), 0u);
      Bytes expect(9001, 0);
      std::fill(expect.begin(), expect.begin() + 100, 0xAA);
      expect[9000] = 'x';
      EXPECT_EQ(back, expect);
   }
}


TEST_F(EncFileTest, SetSizeGrowsWithZerosAndKeepsThePosition)
{
   std::string path = dir_.File("grow");
   ASSERT_EQ(WriteEncFile(path, key_, Bytes(10, 0x55)), 0u);
   EncFile *h = Open(path, FILEIO_OPEN, key_);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(EncFile_Seek(h, 3, 0), 3u);
   // The growth passes from block 1 into block 2, so both the unused rest of the old last block
   // and a wholly new block must read as zeros.
   ASSERT_TRUE(EncFile_SetSize(h, 6000));
   // A seek by 0 from the current position moves nothing and returns the position, here still 3
   // after the resize.
   EXPECT_EQ(EncFile_Seek(h, 0, 1), 3u);
   // Setting the size the file already has must succeed too.
   EXPECT_TRUE(EncFile_SetSize(h, 6000));
   ASSERT_EQ(EncFile_Close(h), 0);

   Bytes back;
   ASSERT_EQ(ReadEncFile(path, key_, &back), 0u);
   Bytes expect(6000, 0);
   std::fill(expect.begin(), expect.begin() + 10, 0x55);
   EXPECT_EQ(back, expect);
}


TEST_F(EncFileTest, SeekClampsAtTheStartAndRefusesOverflow)
{
   EncFile *h = Open(dir_.File("seek"), FILEIO_OPEN_CREATE_EMPTY, key_);
   ASSERT_NE(h, nullptr);
   Bytes data(100, 1);
   ASSERT_EQ(EncFile_Write(h, data.data(), data.size(), NULL), 0u);

   // Each step starts from the position the one before left, so the order matters. From 50, -20
   // gives 30, and -100 then stops at 0. From the end at 100, -10 gives 90 and 5 gives 105.
   // INT64_MAX twice gives 2^64 - 2, where 2 more would overflow; the refusal returns all ones.
   struct Step {
      int64 offset;
      int whence;
      uint64 expect;
   } steps[] = {
      { -10, 0, 0 },
      { 50, 0, 50 },
      { -20, 1, 30 },
      { -100, 1, 0 },
      { -10, 2, 90 },
      { 5, 2, 105 },
      { INT64_MIN, 2, 0 },
      { INT64_MAX, 0, (uint64)INT64_MAX },
      { INT64_MAX, 1, kAllOnes - 1 },
      { 2, 1, kAllOnes },          /* would pass 2^64 - 1 */
      { 0, 1, kAllOnes - 1 },      /* ... and left the position */
      { 0, 3, kAllOnes },          /* no such origin */
      { 0, -1, kAllOnes },
   };
   for (const Step &s : steps) {
      SCOPED_TRACE(testing::Message() << s.offset << " " << s.whence);
      EXPECT_EQ(EncFile_Seek(h, s.offset, s.whence), s.expect);
   }
   /* A write that would run past 2^64 - 1 moves nothing. */
   size_t done = 9;
   // The refused seeks left the position at 2^64 - 2, so 100 bytes cannot fit before the limit.
   // The count must be set to 0 and the size must stay 100.
   EXPECT_NE(EncFile_Write(h, data.data(), data.size(), &done), 0u);
   EXPECT_EQ(done, 0u);
   EXPECT_EQ(EncFile_GetSize(h), 100u);
   EXPECT_EQ(EncFile_Close(h), 0);
}


/*
 * Every kind of damage gives its own code, at open or at the read of the
 * damaged block. The file: 10000 bytes, blocks 0 to 3 (16384 bytes).
 */
TEST_F(EncFileTest, DamagedFilesGiveTheirCodes)
{
   // The table names the key by kind, and the loop turns the kind into one of the fixture's keys
   // or NULL.
   enum KeyKind { RIGHT, WRONG, NONE };
   // A nonzero openCode means that the open must fail, and readCode is then not looked at.
   // Otherwise readCode is the result of reading the whole contents in one call. The damage
   // functions capture nothing, which lets the lambdas convert to plain function pointers.
   struct Case {
      const char *name;
      void (*damage)(Bytes &file);
      KeyKind key;
      EncFileError openCode;
      EncFileError readCode;
   } cases[] = {
      { "intact", [](Bytes &) {}, RIGHT, 0, 0 },
      { "data byte of block 2", [](Bytes &f) { f[2 * 4096 + 100] ^= 1; },
        RIGHT, 0, ENCFILE_ERROR_BAD_MAC },
      { "IV byte of block 1", [](Bytes &f) { f[4096 + 4064 + 3] ^= 0x80; },
        RIGHT, 0, ENCFILE_ERROR_BAD_MAC },
      { "MAC byte of block 3", [](Bytes &f) { f[3 * 4096 + 4095] ^= 1; },
        RIGHT, 0, ENCFILE_ERROR_BAD_MAC },
      { "blocks 1 and 2 swapped",
        [](Bytes &f) {
           // Both blocks stay whole and keep the MACs they were stored with; only their places are
           // wrong. This is noticed because the MAC covers the block's number as well as its
           // bytes.
           std::swap_ranges(f.begin() + 4096, f.begin() + 8192,
                            f.begin() + 8192);
        },
        RIGHT, 0, ENCFILE_ERROR_BAD_MAC },
      { "padding of block 0", [](Bytes &f) { f[100] ^= 1; },
        RIGHT, ENCFILE_ERROR_BAD_MAC, 0 },
      { "size field changed", [](Bytes &f) { f[24] ^= 1; },
        RIGHT, ENCFILE_ERROR_BAD_MAC, 0 },
      { "wrong key", [](Bytes &) {}, WRONG, ENCFILE_ERROR_BAD_MAC, 0 },
      { "no key", [](Bytes &) {}, NONE, ENCFILE_ERROR_NEED_KEY, 0 },
      { "magic", [](Bytes &f) { f[0] ^= 1; },
        RIGHT, ENCFILE_ERROR_BAD_MAGIC, 0 },
      { "version 2", [](Bytes &f) { PutLE32(f, 4, 2); },
        RIGHT, ENCFILE_ERROR_BAD_VERSION, 0 },
      { "IV size 8", [](Bytes &f) { PutLE32(f, 12, 8); },
        RIGHT, ENCFILE_ERROR_BAD_MAC, 0 },
      { "MAC size 20", [](Bytes &f) { PutLE32(f, 16, 20); },
        RIGHT, ENCFILE_ERROR_BAD_MAC, 0 },
      { "D not whole cipher blocks", [](Bytes &f) { PutLE32(f, 8, 4065); },
        RIGHT, ENCFILE_ERROR_BAD_MAC, 0 },
      { "D 0", [](Bytes &f) { PutLE32(f, 8, 0); },
        RIGHT, ENCFILE_ERROR_CORRUPT, 0 },
      { "D 16, smaller than the header",
        [](Bytes &f) {
           // D 16 makes blocks of 48 bytes, and the 340 data blocks that fit would hold just 5440
           // bytes. The size field is cleared so that the old size of 10000 cannot be the reason
           // for the refusal.
           PutLE32(f, 8, 16);
           std::fill(f.begin() + 24, f.begin() + 32, 0);
        },
        RIGHT, ENCFILE_ERROR_CORRUPT, 0 },
      { "D 512 KiB", [](Bytes &f) { PutLE32(f, 8, 524288); },
        RIGHT, ENCFILE_ERROR_CORRUPT, 0 },
      { "X 5000", [](Bytes &f) { PutLE32(f, 20, 5000); },
        RIGHT, ENCFILE_ERROR_CORRUPT, 0 },
      { "size beyond the blocks", [](Bytes &f) { f[25] = 0x30; },
        RIGHT, ENCFILE_ERROR_CORRUPT, 0 },
      { "truncated inside block 2", [](Bytes &f) { f.resize(2 * 4096 + 10); },
        RIGHT, ENCFILE_ERROR_CORRUPT, 0 },
      { "truncated below one block", [](Bytes &f) { f.resize(100); },
        RIGHT, ENCFILE_ERROR_CORRUPT, 0 },
      { "truncated inside the header", [](Bytes &f) { f.resize(10); },
        RIGHT, FILEIO_READ_ERROR_EOF, 0 },
      { "plain file of 40 bytes", [](Bytes &f) { f = Pattern(40); },
        RIGHT, ENCFILE_ERROR_BAD_MAGIC, 0 },
      { "plain file of 10 bytes", [](Bytes &f) { f = Pattern(10); },
        RIGHT, FILEIO_READ_ERROR_EOF, 0 },
   };

   // 10000 bytes fill blocks 1 and 2 and 1872 bytes of block 3. The size is stored as 0x2710, so
   // putting 0x30 into byte 25 makes it 0x3010, or 12304, more than the 12192 bytes that three
   // data blocks hold.
   Bytes data = Pattern(10000, 7);
   std::string good = dir_.File("good");
   ASSERT_EQ(WriteEncFile(good, key_, data), 0u);
   Bytes original = ReadWhole(good);
   ASSERT_EQ(original.size(), 16384u);

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = dir_.File("damaged");
      // Each case damages a fresh copy of the good file, so no damage adds to that of an earlier
      // case.
      Bytes file = original;
      c.damage(file);
      WriteWhole(path, file);

      CryptoKey *key = c.key == RIGHT ? key_ : c.key == WRONG ? other_ : NULL;
      EncFile *h = NULL;
      ASSERT_EQ(EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                             FILEIO_OPEN, key), c.openCode);
      if (c.openCode != 0) {
         EXPECT_EQ(h, nullptr);
         /* A refused file is left exactly as it was. */
         EXPECT_EQ(ReadWhole(path), file);
         continue;
      }
      ASSERT_NE(h, nullptr);
      Bytes back(data.size());
      // The read covers all three data blocks, so it reaches the damaged one wherever it lies, and
      // its code must come through even after good blocks.
      EXPECT_EQ(EncFile_Read(h, back.data(), back.size(), NULL), c.readCode);
      if (c.readCode == 0) {
         EXPECT_EQ(back, data);
      }
      EXPECT_EQ(EncFile_Close(h), 0);
   }
}


/*
 * A write the file system refuses (here: past the process's file-size
 * limit, in a child) is reported by the write and by the close, and the
 * file still opens as it was last completely written.
 */
TEST_F(EncFileTest, RefusedWritesAreReportedAndLeaveAnOpenableFile)
{
   std::string path = dir_.File("limited");
   // The limit and the ignored signal stay confined to the child. It leaves through _exit, so the
   // fixture's clean-up does not remove the directory the parent still needs, and its exit code
   // tells which step failed.
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      // 8192 bytes leave room for the header block and block 1 only.
      struct rlimit fsize = { 2 * 4096, 2 * 4096 };
      // By default this signal kills the process at the limit; when it is ignored, the write fails
      // with EFBIG and the code under test has to report it.
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &fsize);
      EncFile *h = NULL;
      if (EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                       FILEIO_OPEN_CREATE_EMPTY, key_) != 0) {
         _exit(10);
      }
      Bytes data = Pattern(10000);
      size_t done = 0;
      /* Block 1 fits; storing block 2 to move on to block 3 does not. */
      if (EncFile_Write(h, data.data(), data.size(), &done) !=
          FILEIO_WRITE_ERROR_FBIG) {
         _exit(11);
      }
      // Block 2's 4064 bytes count as taken although they only reached the handle's memory. The
      // count therefore does not say how much is on disk, and the close must be checked as well.
      if (done != 2 * 4064) {
         _exit(12);
      }
      _exit(EncFile_Close(h) == -1 ? 0 : 13);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);

   Bytes back;
   // The header on disk is still the one written at creation, with size 0. The file thus opens
   // with a good MAC and is empty, although block 1 was stored.
   EXPECT_EQ(ReadEncFile(path, key_, &back), 0u);
   EXPECT_TRUE(back.empty());
   /* A device that takes nothing cannot even get its header. */
   EncFile *h = NULL;
   // On Linux each write to this device fails with ENOSPC. The open itself must try to store a
   // header here, pass that code on and return no handle.
   EXPECT_EQ(EncFile_Open(&h, "/dev/full", FILEIO_OPEN_ACCESS_WRITE,
                          FILEIO_OPEN, key_),
             (EncFileError)FILEIO_WRITE_ERROR_NOSPC);
   EXPECT_EQ(h, nullptr);
}


TEST_F(EncFileTest, FailingRandomSourceFailsTheOpen)
{
   struct Failing {
      static CryptoError Fill(CryptoRandomSource *, uint8 *, size_t)
      {
         return CRYPTO_ERROR_RANDOM_DEVICE;
      }
   };
   // Both function slots fail, so it does not matter which of them the open uses. The fixture's
   // keys were made before the source is replaced.
   CryptoRandomSource failing = { Failing::Fill, Failing::Fill, NULL };
   CryptoRandomSource *old = CryptoRandom_SetSource(&failing);
   EncFile *h = NULL;
   EncFileError err = EncFile_Open(&h, dir_.File("norandom").c_str(),
                                   FILEIO_OPEN_ACCESS_WRITE,
                                   FILEIO_OPEN_CREATE_EMPTY, key_);
   // The old source goes back before any check, because the failing one lives on this function's
   // stack and later tests need working random numbers.
   CryptoRandom_SetSource(old);
   EXPECT_EQ(err, (EncFileError)ENCFILE_ERROR_CRYPTO);
   EXPECT_EQ(h, nullptr);
}


TEST_F(EncFileTest, PlainFilesGoToTheFileLayer)
{
   std::string path = dir_.File("plain");
   EncFile *h = Open(path, FILEIO_OPEN_CREATE_EMPTY, NULL);
   ASSERT_NE(h, nullptr);
   const char text[] = "hello world";
   EXPECT_EQ(EncFile_Write(h, text, 11, NULL), 0u);
   EXPECT_EQ(EncFile_GetSize(h), 11u);
   EXPECT_EQ(EncFile_Seek(h, 6, 0), 6u);
   // Six zeroed bytes: the read at position 6 finds only the 5 bytes of "world", and the sixth
   // stays as the terminator that the string comparison needs.
   char back[6] = {};
   size_t done = 0;
   EXPECT_EQ(EncFile_Read(h, back, 6, &done),
             (EncFileError)FILEIO_READ_ERROR_EOF);
   EXPECT_EQ(done, 5u);
   EXPECT_STREQ(back, "world");
   EXPECT_TRUE(EncFile_SetSize(h, 5));
   // The cast works because fd is the first member of the record, so a pointer to the handle is
   // also a pointer to its FileIOHandle. Moving that member would break it.
   EXPECT_EQ(EncFile_GetFileIO(h)->posix, ((FileIOHandle *)h)->posix);
   EXPECT_EQ(EncFile_Close(h), 0);
   // The raw file is exactly the text cut to 5 bytes, which shows that a plain file gets no
   // header, MAC or padding.
   Bytes expect = { 'h', 'e', 'l', 'l', 'o' };
   EXPECT_EQ(ReadWhole(path), expect);

   /* Files too short for a header are plain; the magic needs a key. */
   WriteWhole(path, Bytes{ 0x9E, 0xDD, 0x43 });
   h = Open(path, FILEIO_OPEN, NULL);
   EXPECT_EQ(EncFile_Close(h), 0);
   // The four magic bytes alone are enough for a refusal without a key, even though the file is
   // far too short for the 32-byte header.
   WriteWhole(path, Bytes{ 0x9E, 0xDD, 0x43, 0x89 });
   Open(path, FILEIO_OPEN, NULL, ENCFILE_ERROR_NEED_KEY);
   /* A missing file gives the file layer's code. */
   Open(dir_.File("missing"), FILEIO_OPEN, key_, FILEIO_FILE_NOT_FOUND);
   Open(dir_.File("missing"), FILEIO_OPEN, NULL, FILEIO_FILE_NOT_FOUND);
}


TEST_F(EncFileTest, CheckSignature)
{
   std::string enc = dir_.File("enc");
   ASSERT_EQ(WriteEncFile(enc, key_, Pattern(10)), 0u);
   std::string plain = dir_.File("plainfile");
   WriteWhole(plain, Pattern(40));
   std::string tiny = dir_.File("tiny");
   WriteWhole(tiny, Bytes{ 0x9E, 0xDD });

   // The check takes no key, so it can only tell whether the file starts like an encrypted one,
   // not whether it is intact.
   EXPECT_EQ(EncFile_CheckSignature(enc.c_str()), 0u);
   EXPECT_EQ(EncFile_CheckSignature(plain.c_str()),
             (EncFileError)ENCFILE_ERROR_BAD_MAGIC);
   // Two bytes cannot hold the four-byte magic, so the result is the end-of-file code and not a
   // bad magic, although the two bytes match.
   EXPECT_EQ(EncFile_CheckSignature(tiny.c_str()),
             (EncFileError)FILEIO_READ_ERROR_EOF);
   EXPECT_EQ(EncFile_CheckSignature(dir_.File("none").c_str()),
             (EncFileError)FILEIO_FILE_NOT_FOUND);
}


TEST(EncFileErrorTest, MessageTexts)
{
   // The first and the last code of the module's own table are tested, as a wrong bound or offset
   // would show there. The text returned keeps its message id in front.
   EXPECT_STREQ(EncFile_MsgError(ENCFILE_ERROR_BAD_MAGIC),
                "@&!*@*@(msg.encfile.badMagic)"
                "Encrypted data file signature bytes missing.");
   EXPECT_STREQ(EncFile_MsgError(ENCFILE_ERROR_NEED_KEY),
                "@&!*@*@(msg.encfile.needkey)"
                "Cannot open encrypted file without key.");
   // The English text starts after the parenthesis that closes the message id.
   EXPECT_STREQ(EncFile_ErrorText(ENCFILE_ERROR_BAD_MAC),
                "Message authentication code mismatch.");
   EXPECT_STREQ(EncFile_ErrorText(ENCFILE_ERROR_CORRUPT),
                "Encrypted data file corrupt.");
   // Codes below 11 are handed to the file layer, so the expected text is asked from that layer
   // instead of being repeated here.
   EXPECT_STREQ(EncFile_MsgError(FILEIO_READ_ERROR_EOF),
                FileIO_MsgError(FILEIO_READ_ERROR_EOF));
   EXPECT_STREQ(EncFile_ErrorText(FILEIO_FILE_NOT_FOUND),
                FileIO_ErrorText(FILEIO_FILE_NOT_FOUND));
}

} // namespace
