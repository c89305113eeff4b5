/* sparseShrink_test.cpp --
 *    Fragmentation counts, shrink by rewriting (base and redo log),
 *    defragment, in-place shrink and the modes refused, the copy that
 *    goes to the temporary directory when the disk's file system is
 *    full, and rewrites killed at each step (a child process).
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sparseTest.h"

#include "crypto.h"
#include "cryptoKey.h"
#include "diskEncryption.h"
#include "diskLibCreate.h"
#include "keySafe.h"

namespace {

// Builds small sparse disks grain by grain, rewrites, defragments or shrinks them in place, and
// compares three views of the result: the guest's bytes, the raw table entries and the file's
// length. The fixture creates disks, fills grains and reads content back through the handle in use
// and through a fresh open, so both the live state and what reached the file are covered. Header
// and table bytes are read straight from the file. The kill tests fork a child that stops at a
// named point and let the parent judge the files left behind. Disks are closed before their bytes
// are poked, as a poke rewrites the whole file.
const uint64 kGrain = 16;
const uint64 kCapacity = 4096;       /* 256 grains, one table */

// The low half comes first, so two little-endian 32-bit reads make the value. The index is not
// checked against the string's length: eight bytes must exist from at on.
uint64
LE64(const std::string &s, size_t at)
{
   return (uint64)LE32(s, at) | (uint64)LE32(s, at + 4) << 32;
}


/* The first count entries of table 0, read from the file. */
std::vector<uint32>
Entries(const std::string &path, uint32 count)
{
   // Header bytes 56 to 63 give the directory's sector, the directory's first entry gives the
   // table's sector, and the entries follow as 4-byte values. With one table, guest grain k is
   // entry k, so count may go up to 256 here. The file is read afresh on each call, so an entry
   // held only in memory would not show.
   std::string f = ReadFile(path);
   uint64 gd = LE64(f, 56);
   uint32 gt = LE32(f, (size_t)gd * 512);
   std::vector<uint32> e;
   for (uint32 i = 0; i < count; i++) {
      e.push_back(LE32(f, (size_t)gt * 512 + 4 * i));
   }
   return e;
}


// A file that cannot be examined gives -1, which no expected size matches, so a vanished disk
// fails the comparison instead of passing as an empty one.
off_t
FileSize(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}


// Sorted, because readdir returns names in no fixed order and the tests compare whole lists. A
// directory that cannot be opened gives an empty list.
std::vector<std::string>
DirFiles(const std::string &dir)
{
   std::vector<std::string> names;
   DIR *d = opendir(dir.c_str());
   for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
      // Names with a leading dot and disk.log are passed over, so the list can be compared with
      // the disks a test made; a leftover copy still shows unless its name starts with a dot.
      if (e->d_name[0] != '.' && strcmp(e->d_name, "disk.log") != 0) {
         names.push_back(e->d_name);
      }
   }
   if (d != NULL) {
      closedir(d);
   }
   std::sort(names.begin(), names.end());
   return names;
}


// Helpers that return a value use EXPECT, since ASSERT returns without a value and compiles only
// in void functions. A failed create or open is therefore recorded and the test runs on. Handles
// returned by Make, Child and Open are the caller's to close.
class Shrink : public DiskLogTest {
protected:
   void TearDown() override {
      // The free space query and the thread's temporary directory outlive a test, so they are
      // taken back here even when a test stopped early at an ASSERT. Otherwise the next rewrite
      // would still be told that a directory is full.
      DiskLibSetFreeSpaceQuery(NULL);
      DiskLib_SetThreadTmpDirectory(NULL);
      DiskLogTest::TearDown();
   }
   std::string Path(const std::string &name) { return tmp_ / name; }

   DiskHandle *Make(const std::string &name) {
      std::string path = Path(name);
      DiskLibCreateParam p = {};
      p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
      p.adapterType = 1;
      p.capacity = kCapacity;
      p.grainSize = kGrain;
      // The parameter block points into path, which has to live until the create returns.
      p.fileName = (char *)path.c_str();
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      return Open(name);
   }
   DiskHandle *Child(DiskHandle *parent, const std::string &name) {
      // The child gets the parent's grain size, so entry k of the child's table and entry k of the
      // parent's stand for the same 16 guest sectors.
      DiskLib_GetOptions()->redoGrainSize = kGrain;
      std::string path = Path(name);
      DiskLibCreateParam p = {};
      EXPECT_EQ(DiskLib_GetChildCreateParam(parent, path.c_str(), &p),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_CreateChild(parent, &p), DISKLIBERR_SUCCESS);
      // The parent handle is gone after this call. Tests overwrite their variable with the
      // returned handle, whose chain flag opens the parent again beneath the child.
      DiskLib_Close(parent);
      return Open(name);
   }
   DiskHandle *Open(const std::string &name, uint32 flags = 0) {
      // Starts as NULL so that Content can tell a failed open from a disk it may read.
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(Path(name).c_str(),
                             flags | DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                DISKLIBERR_SUCCESS);
      return h;
   }
   /* Grain k filled with byte; 0 gives an allocated grain of zero
    * bytes (a write of zeros alone allocates nothing). */
   void Grain(DiskHandle *h, uint64 k, char byte) {
      if (byte == '\0') {
         // The first write of nonzero bytes gives the grain a place in the file; the zeros written
         // after it land in that place. Without this step the grain would have no place and a
         // shrink would find nothing to drop.
         Grain(h, k, 'x');
      }
      // Grain 5, for example, is 8192 bytes written at sector 80. Whole grains are written, so no
      // part of a grain keeps older data.
      std::string data(kGrain * 512, byte);
      ASSERT_EQ(DiskLib_Write(h, k * kGrain, kGrain, data.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
   }
   std::string Content(DiskHandle *h) {
      // Filled with x beforehand: bytes a read leaves untouched then differ from the zeros of an
      // unallocated grain.
      std::string data(kCapacity * 512, 'x');
      EXPECT_EQ(DiskLib_Read(h, 0, kCapacity, &data[0], NULL, NULL),
                DISKLIBERR_SUCCESS);
      return data;
   }
   // A fresh read-only open sees what is in the files, not what an earlier handle kept in memory.
   // The text returned on failure is shorter than a disk, so it equals no expected content.
   std::string Content(const std::string &name) {
      DiskHandle *h = Open(name, DISKLIB_FLAG_READ_ONLY);
      if (h == NULL) {
         return "no disk";
      }
      std::string data = Content(h);
      DiskLib_Close(h);
      return data;
   }
   // The version and the flags sit at bytes 4 and 8 of the header, little-endian. They are read
   // from the file, so tests look at them after closing the disk.
   uint32 Flags(const std::string &name) { return LE32(ReadFile(Path(name)), 8); }
   uint32 Version(const std::string &name) {
      return LE32(ReadFile(Path(name)), 4);
   }
};


TEST_F(Shrink, FragmentationCountsGrainsOutOfGuestOrder)
{
   struct {
      const char *name;
      // Grains take places in the file in the order they are first written, so this list decides
      // the layout.
      std::vector<int> order;       /* guest grains, in writing order */
      uint32 percent;
      const char *line;
   } cases[] = {
      {"in order", {0, 1, 2, 3}, 0, "FRAGMENTATION=0% ngt=1 ngf=0 nga=4\n"},
      {"two swapped", {1, 0, 2, 3}, 50, "FRAGMENTATION=50% ngt=1 ngf=2 nga=4\n"},
      {"nothing written", {}, 0, "FRAGMENTATION=0% ngt=1 ngf=0 nga=0\n"},
   };
   // Each case gets its own file, f0.dsk and on, so no layout carries over.
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      DiskHandle *h = Make("f" + std::to_string(n++) + ".dsk");
      for (int k : c.order) {
         Grain(h, (uint64)k, (char)('a' + k));
      }
      size_t mark = Mark();
      // A value that no case expects, so a call that succeeds without setting the result is
      // noticed. For the swapped case, guest order visits file places 1, 0, 2, 3: the steps 1 to 0
      // and 0 to 2 do not go to the next place, and 2 of 4 grains make 50%.
      uint32 percent = 99;
      ASSERT_EQ(DiskLib_GetFragmentation(h, &percent), DISKLIBERR_SUCCESS);
      EXPECT_EQ(percent, c.percent);
      EXPECT_NE(LogSince(mark).find(c.line), std::string::npos) << LogSince(mark);
      DiskLib_Close(h);
   }
   EXPECT_EQ(DiskLib_GetFragmentation(NULL, NULL), DISKLIBERR_INVAL);
}


TEST_F(Shrink, RewriteOfABaseDropsZeroGrainsAndClearsZeroedEntries)
{
   DiskHandle *h = Make("base.dsk");
   Grain(h, 0, 'a');
   // Grains 1 and 3 take up 8 KiB each in the file though they read as zeros; these two are what
   // the rewrite can save.
   Grain(h, 1, '\0');
   Grain(h, 2, 'b');
   Grain(h, 3, '\0');
   std::string data = Content(h);
   DiskLib_Close(h);
   /* A flag an older program left on a base disk. */
   Poke(Path("base.dsk"), 8, 4, Flags("base.dsk") | 4);
   off_t before = FileSize(Path("base.dsk"));

   h = Open("base.dsk");
   size_t mark = Mark();
   // The rewrite goes through an open handle and the same handle is read right after, so it must
   // already work on the new file at that point.
   ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Content(h), data);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("Fixed the flags on older sparse disk.\n"),
             std::string::npos);
   // The rewrite clears the flag in a base, while the redo log test expects it to be set.
   EXPECT_EQ(Flags("base.dsk") & 4, 0u);
   std::vector<uint32> e = Entries(Path("base.dsk"), 4);
   // Entry 0 means no grain, 1 marks a zeroed grain, and larger values are the sector where the
   // data starts.
   EXPECT_GT(e[0], 1u);
   // In a base there is no parent to read through to, so no grain is enough to read as zeros and
   // the marker 1 is not needed.
   EXPECT_EQ(e[1], 0u);
   // Grain 2 moved up to right behind grain 0, 16 sectors on, into the room grain 1 would have
   // taken.
   EXPECT_EQ(e[2], e[0] + kGrain);
   EXPECT_EQ(e[3], 0u);
   // Two dropped grains of 8192 bytes make the file 16384 bytes shorter; header and tables keep
   // their size.
   EXPECT_EQ(FileSize(Path("base.dsk")), before - 2 * (off_t)(kGrain * 512));
   EXPECT_EQ(Content("base.dsk"), data);
   // The temporary copy must be gone: it was renamed over the disk or removed.
   EXPECT_EQ(DirFiles(tmp_.path()), std::vector<std::string>{"base.dsk"});
}


/* The recorded transfers of whole grains, "r+sectors" and "w+sectors" in
 * order (tables, header and descriptor are not). */
std::string
GrainTransfers()
{
   std::string s;
   for (uint32 i = 0; i < AIOMgrRecord_Count(); i++) {
      const AIOMgrRecordEntry *e = AIOMgrRecord_Get(i);
      // Tables are 2048 bytes and the header 512, so neither is a multiple of 8192. The test for
      // zero length is needed because a remainder of 0 would let such a record through.
      if (e->length != 0 && e->length % (kGrain * 512) == 0) {
         s += (s.empty() ? "" : " ") + std::string(e->isWrite ? "w+" : "r+") +
              std::to_string(e->length / 512);
      }
   }
   return s;
}


// There are 129 allocated grains: the 128 even ones and grain 1. Forward, one read takes the first
// 128 as 2048 sectors and a second takes the last 16; without grain 1 the data is 128 grains, one
// write of 2048 sectors. In reverse, each grain lies before the previous one in the file, so reads
// cannot be joined.
TEST_F(Shrink, RewriteCopiesGrainsInRunsOfAMebibyte)
{
   /* Every other grain holds data (128 grains of 8 KiB: 1 MiB), grain 1
    * is allocated with zeros; in guest order the file holds them one
    * after the other, in reverse order none follows the one before. */
   struct Case {
      bool reverse;
      const char *transfers;
   } cases[] = {
      {false, "r+2048 r+16 w+2048"},
      {true, "r+16 r+16 r+16"},
   };
   // Chosen before the disks are opened, so that their transfers are recorded.
   UseRecordingBackEnd();
   for (const Case &c : cases) {
      SCOPED_TRACE(c.reverse);
      std::string name = c.reverse ? "rev.dsk" : "fwd.dsk";
      DiskHandle *h = Make(name);
      std::vector<uint64> order = {0, 1};
      for (uint64 k = 2; k < kCapacity / kGrain; k += 2) {
         order.push_back(k);
      }
      if (c.reverse) {
         std::reverse(order.begin(), order.end());
      }
      for (uint64 k : order) {
         // Data bytes are letters, never zero, so grain 1 is the single allocated grain a rewrite
         // may drop.
         Grain(h, k, k == 1 ? '\0' : (char)('a' + k % 26));
      }
      std::string data = Content(h);
      DiskLib_Close(h);
      h = Open(name);
      // Reset after the open, so the transfers of creating, filling and opening the disk are not
      // counted.
      AIOMgrRecord_Reset();
      ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL,
                               DISKLIB_SHRINK_REWRITE),
                DISKLIBERR_SUCCESS);
      // Taken before the disk is read back, as that read would add transfers of whole grains to
      // the record.
      std::string t = GrainTransfers();
      if (!c.reverse) {
         EXPECT_EQ(t, c.transfers);
      } else {
         /* A read per grain, the data still out in one write. */
         EXPECT_EQ(t.substr(0, strlen(c.transfers)), c.transfers);
         // One read for each data grain and one for the zeros, which have to be read before they
         // can be known to be zeros.
         EXPECT_EQ(std::count(t.begin(), t.end(), 'r'), 129) << t;
         // The expected ending is seven characters long with its leading space, so the write also
         // has to be the last transfer listed.
         EXPECT_EQ(t.substr(t.size() - 7), " w+2048") << t;
      }
      EXPECT_EQ(Content(h), data);
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      std::vector<uint32> e = Entries(Path(name), 256);
      EXPECT_EQ(e[1], 0u);
      for (uint32 k = 2; k < 256; k += 2) {
         // Odd grains leave no gap, so guest grain k becomes the k/2-th in the file: grain 254
         // starts 127 * 16 = 2032 sectors behind grain 0.
         EXPECT_EQ(e[k], e[0] + (k / 2) * kGrain) << k;
         EXPECT_EQ(e[k + 1], 0u) << k;
      }
      EXPECT_EQ(Content(name), data);
   }
}


TEST_F(Shrink, RewriteOfAnEncryptedDiskCopiesRunsOfAdjacentGrains)
{
   /* Encrypted sectors are keyed by their place in the disk: reads and
    * writes of the copy run only over grains next to each other in the
    * guest (grain 5 holds zeros and is dropped). */
   const CryptoCipher *aes = NULL;
   CryptoKey *key = NULL;
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(aes, &key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_SUCCESS);
   // Make and Open pass neither encryption parameters nor a key ring, so this disk is created and
   // opened by hand.
   std::string path = Path("enc.dsk");
   DiskLibEncryptionParams *enc = DiskLib_AllocEncryptionParams(TRUE);
   DiskLib_SetEncryptionKeySafe(enc, ring);
   DiskLibCreateParam p = {};
   p.createType = DISKLIB_CREATE_MONOLITHIC_SPARSE;
   p.adapterType = 1;
   p.capacity = kCapacity;
   p.grainSize = kGrain;
   p.fileName = (char *)path.c_str();
   p.encryption = enc;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   // The parameters serve the create alone; the ring stays, as both opens below need it to get at
   // the key.
   DiskLib_FreeEncryptionParams(enc);

   UseRecordingBackEnd();
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_OPEN_CHAIN, ring, &h),
             DISKLIBERR_SUCCESS);
   // Grain 4 is left out, so guest runs end at 3 and start again at 5, although the six grains lie
   // one after the other in the file.
   for (uint64 k : {0, 1, 2, 3, 5, 6}) {
      Grain(h, k, k == 5 ? '\0' : (char)('a' + k));
   }
   std::string data = Content(h);
   AIOMgrRecord_Reset();
   ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE),
             DISKLIBERR_SUCCESS);
   // Reads cover grains 0 to 3 (64 sectors) and 5 to 6 (32). After grain 5 is dropped the writes
   // are 0 to 3 (64) and 6 alone (16); joining 6 to the first run would encrypt it for the wrong
   // guest sectors.
   EXPECT_EQ(GrainTransfers(), "r+64 r+32 w+64 w+16");
   EXPECT_EQ(Content(h), data);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::vector<uint32> e = Entries(Path("enc.dsk"), 7);
   EXPECT_EQ(e[5], 0u);
   // Grain 6 is the fifth data grain, so it lies 4 * 16 = 64 sectors behind grain 0.
   EXPECT_EQ(e[6], e[0] + 4 * kGrain);
   // Grain 0 was written as a run of the letter a; finding that run in the file would mean the
   // copy was written unencrypted.
   EXPECT_EQ(ReadFile(path).find(std::string(kGrain * 512, 'a')),
             std::string::npos);

   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, ring, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Content(h), data);
   DiskLib_Close(h);
   KeySafeUserRing_Destroy(ring);
   CryptoKey_Free(key);
}


TEST_F(Shrink, RewriteOfSplitAndLegacyDisksKeepsTheirData)
{
   // A small limit makes this little disk span several extents, so the rewrite has to deal with
   // more than one file.
   DiskLib_GetOptions()->twoGBSparseExtentSize = 1024;
   struct {
      const char *name;
      uint32 type;
   } cases[] = {
      {"twoGbMaxExtentSparse", DISKLIB_CREATE_2GB_SPARSE},
      {"legacySparse", DISKLIB_CREATE_LEGACY_SPARSE},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string name = std::string(c.name) + ".dsk";
      std::string path = Path(name);
      DiskLibCreateParam p = {};
      p.createType = c.type;
      p.adapterType = 1;
      p.capacity = kCapacity;
      p.grainSize = kGrain;
      p.fileName = (char *)path.c_str();
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      DiskHandle *h = Open(name);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      // The capacity is asked back from the disk, because the loops and buffers must fit what the
      // create made, which need not be kCapacity. For the same reason Content is not used in this
      // test.
      uint64 grains = info->capacity / kGrain;
      DiskLib_FreeInfo(info);
      /* Every eighth grain data, every eighth other one zeros, in each
       * extent of the split disk. */
      for (uint64 k = 0; k < grains; k += 8) {
         Grain(h, k, (char)('a' + k % 26));
         Grain(h, k + 3, '\0');
      }
      uint64 before = 0, after = 0;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      // Measured after the grains are written. For a split disk of 256 grains, 32 hold data and 32
      // hold zeros, so the rewrite must free 32 * 8192 = 262144 bytes.
      before = info->allocatedSize;
      DiskLib_FreeInfo(info);
      std::string data(grains * kGrain * 512, 'x');
      ASSERT_EQ(DiskLib_Read(h, 0, grains * kGrain, &data[0], NULL, NULL),
                DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL,
                               DISKLIB_SHRINK_REWRITE), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      after = info->allocatedSize;
      DiskLib_FreeInfo(info);
      /* The legacy disk keeps grains of its own size, each holding some
       * data here: nothing to drop. */
      EXPECT_EQ(after, before - (c.type == DISKLIB_CREATE_LEGACY_SPARSE
                                    ? 0 : grains / 8 * kGrain * 512));
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      h = Open(name, DISKLIB_FLAG_READ_ONLY);
      // Filled with another letter than the first buffer, so if both reads left the same part
      // untouched the two would still differ.
      std::string now(data.size(), 'y');
      ASSERT_EQ(DiskLib_Read(h, 0, grains * kGrain, &now[0], NULL, NULL),
                DISKLIBERR_SUCCESS);
      // Compared as a bool: a mismatch then does not print two whole disks.
      EXPECT_TRUE(now == data);
      DiskLib_Close(h);
   }
}


TEST_F(Shrink, RewriteOfARedoLogWritesZeroedEntries)
{
   DiskHandle *h = Make("parent.dsk");
   Grain(h, 0, 'p');
   Grain(h, 1, 'q');
   // The parent is closed by this call and h now stands for the child, so the writes below go to
   // the child's file.
   h = Child(h, "child.dsk");
   /* Zeros over the parent's data, and zeros where it has none. */
   Grain(h, 0, '\0');
   Grain(h, 2, 'c');
   Grain(h, 3, '\0');
   std::string data = Content(h);
   DiskLib_Close(h);
   // Version 1 until a rewrite puts a zeroed marker in the table.
   EXPECT_EQ(Version("child.dsk"), 1u);

   h = Open("child.dsk");
   size_t mark = Mark();
   ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE),
             DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("Bumped sparse version to 2.\n"),
             std::string::npos);
   EXPECT_EQ(Version("child.dsk"), 2u);
   EXPECT_EQ(Flags("child.dsk") & 4, 4u);
   std::vector<uint32> e = Entries(Path("child.dsk"), 4);
   // The child has to say zeros explicitly: with entry 0 the read would fall through to the
   // parent's p.
   EXPECT_EQ(e[0], 1u);
   // Never written in the child, so the entry stays 0 and the parent's q shows through.
   EXPECT_EQ(e[1], 0u);
   EXPECT_GT(e[2], 1u);
   // The marker is used for grain 3 too, though the parent has nothing there.
   EXPECT_EQ(e[3], 1u);
   EXPECT_EQ(Content("child.dsk"), data);
}


TEST_F(Shrink, DefragmentLaysGrainsInGuestOrderAndKeepsZeroGrains)
{
   DiskHandle *h = Make("d.dsk");
   // The file holds guest grains 3, 1, 0, 2. Grain 1 is zeros, to show that defragmenting moves
   // such a grain and does not drop it.
   for (int k : {3, 1, 0, 2}) {
      Grain(h, (uint64)k, k == 1 ? '\0' : (char)('a' + k));
   }
   std::string data = Content(h);
   uint32 percent = 0;
   ASSERT_EQ(DiskLib_GetFragmentation(h, &percent), DISKLIBERR_SUCCESS);
   EXPECT_GT(percent, 0u);
   off_t before = FileSize(Path("d.dsk"));
   ASSERT_EQ(DiskLib_Defragment(h, NULL, NULL), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_GetFragmentation(h, &percent), DISKLIBERR_SUCCESS);
   EXPECT_EQ(percent, 0u);
   EXPECT_EQ(Content(h), data);
   /* Still writable after the swap of files under it. */
   Grain(h, 5, 'z');
   // The expected content is changed along with the disk, since the final comparison covers this
   // later write too.
   data.replace(5 * kGrain * 512, kGrain * 512, kGrain * 512, 'z');
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::vector<uint32> e = Entries(Path("d.dsk"), 4);
   for (uint32 k = 1; k < 4; k++) {
      // Four places in a row from grain 0 on. Grain 1 has a real place among them, neither 0 nor
      // the marker 1.
      EXPECT_EQ(e[k], e[0] + k * kGrain) << k;
   }
   // The one extra grain is grain 5, written afterwards; the defragmented file itself is as long
   // as before.
   EXPECT_EQ(FileSize(Path("d.dsk")), before + (off_t)(kGrain * 512));
   EXPECT_EQ(Content("d.dsk"), data);
}


TEST_F(Shrink, InPlaceMovesTheLastGrainIntoTheFirstHole)
{
   DiskHandle *h = Make("p.dsk");
   Grain(h, 4, '\0');            /* first in the file, all zeros */
   Grain(h, 5, 'a');
   Grain(h, 6, 'b');             /* last in the file */
   std::string data = Content(h);
   // The places before the shrink, to compare by value: with grains at s, s+16 and s+32, grain 6
   // must end up at s and grain 5 stay at s+16.
   std::vector<uint32> was = Entries(Path("p.dsk"), 7);
   off_t before = FileSize(Path("p.dsk"));
   ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_IN_PLACE),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Content(h), data);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::vector<uint32> e = Entries(Path("p.dsk"), 7);
   // The hole's old owner must lose its entry, or grains 4 and 6 would claim the same place and
   // grain 4 would read as b.
   EXPECT_EQ(e[4], 0u);
   EXPECT_EQ(e[5], was[5]);
   EXPECT_EQ(e[6], was[4]);
   // With the last grain moved forward, the file is cut by that one grain.
   EXPECT_EQ(FileSize(Path("p.dsk")), before - (off_t)(kGrain * 512));
   EXPECT_EQ(Content("p.dsk"), data);

   /* Nothing allocated: the file stays as it is. */
   h = Make("empty.dsk");
   before = FileSize(Path("empty.dsk"));
   ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_IN_PLACE),
             DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   EXPECT_EQ(FileSize(Path("empty.dsk")), before);
}


/* Killed after a grain's data went into a hole and before its entry
 * moved: the hole's own entry reached the file first, so after the
 * repair of the unclaimed grain the hole still reads as zeros and the
 * moved grain from its old place. */
TEST_F(Shrink, AnInPlaceShrinkKilledAfterAMoveKeepsTheData)
{
   DiskHandle *h = Make("m.dsk");
   Grain(h, 4, '\0');
   Grain(h, 5, 'a');
   Grain(h, 6, 'b');
   std::string data = Content(h);
   // The disk is closed first, so the child is the one process that has it open.
   DiskLib_Close(h);
   std::string path = Path("m.dsk");
   ChildResult r = RunInChild([&] {
      DiskLib_Init();
      DiskLibSetStopPoint("shrink.grainMoved");
      DiskHandle *ch = NULL;
      CHILD_CHECK(DiskLib_Open(path.c_str(), 0, NULL, &ch) ==
                  DISKLIBERR_SUCCESS);
      DiskLib_Shrink(ch, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_IN_PLACE);
      // Reached only when the shrink returns, which means the stop point never struck. The parent
      // expects status -1, a killed child, and so tells the two apart.
      _exit(7);
   }, tmp_.path());
   EXPECT_EQ(r.status, -1) << r.err;
   DiskLibDiskCheck *check = NULL;
   ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &check), DISKLIBERR_SUCCESS);
   // The interruption may leave errors, but they have to be of the kind the repair can mend.
   EXPECT_FALSE(check->summary.unrepairable);
   ASSERT_EQ(DiskLib_Repair(path.c_str(), NULL, check), DISKLIBERR_SUCCESS);
   DiskLib_FreeCheckResult(check);
   EXPECT_TRUE(Content("m.dsk") == data);
   h = Open("m.dsk");
   // A repaired disk can be shrunk again, and this time the move runs to its end with the data
   // unchanged.
   ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_IN_PLACE),
             DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   EXPECT_TRUE(Content("m.dsk") == data);
}


TEST_F(Shrink, RefusedModesChangeNothing)
{
   DiskHandle *h = Make("parent.dsk");
   Grain(h, 0, 'p');
   h = Child(h, "child.dsk");
   Grain(h, 1, '\0');
   DiskLib_Close(h);
   // Kept to be compared at the end. The disk is opened for writing several times in between, so
   // those opens and closes must leave the same bytes too.
   std::string child = ReadFile(Path("child.dsk"));

   struct {
      const char *name;
      const char *disk;
      uint32 mode;
      const char *line;
   } cases[] = {
      {"in place on a redo log", "child.dsk", DISKLIB_SHRINK_IN_PLACE,
       "SHRINK_IN_PLACE not implemented for child links.\n"},
      {"an unknown mode", "child.dsk", 3, "invalid mode parameter."},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      h = Open(c.disk);
      size_t mark = Mark();
      EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, c.mode),
                DISKLIBERR_INVAL);
      EXPECT_NE(LogSince(mark).find(c.line), std::string::npos);
      /* The asynchronous form hears it through the completion. */
      struct Got {
         bool done = false;
         DiskLibError err = DISKLIBERR_SUCCESS;
      } got;
      EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL,
                               [](void *d, DiskLibError err) {
                                  ((Got *)d)->done = true;
                                  ((Got *)d)->err = err;
                               }, &got, c.mode), DISKLIBERR_ASYNC);
      EXPECT_TRUE(got.done);
      EXPECT_EQ(got.err, DISKLIBERR_INVAL);
      DiskLib_Close(h);
   }

   /* A legacy sparse extent. */
   std::string path = Path("legacy.dsk");
   DiskLibCreateParam p = {};
   p.createType = DISKLIB_CREATE_LEGACY_SPARSE;
   p.adapterType = 1;
   p.capacity = kCapacity;
   p.grainSize = kGrain;
   p.fileName = (char *)path.c_str();
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   h = Open("legacy.dsk");
   std::string legacy = ReadFile(path);
   size_t mark = Mark();
   EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_IN_PLACE),
             DISKLIBERR_INVAL);
   EXPECT_NE(LogSince(mark).find("in-place shrink not supported for legacy "
                                 "disks"), std::string::npos);
   DiskLib_Close(h);
   /* A read-only open cannot shrink. */
   h = Open("child.dsk", DISKLIB_FLAG_READ_ONLY);
   // The refusal for a read-only handle has its own error, distinct from that of a bad mode, and
   // is expected although the mode is valid for a redo log.
   EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE),
             DISKLIBERR_RDONLY);
   DiskLib_Close(h);
   EXPECT_EQ(ReadFile(Path("child.dsk")), child);
   EXPECT_EQ(DiskLib_Shrink(NULL, NULL, NULL, NULL, NULL, 0), DISKLIBERR_INVAL);
}


/* Free space by the path's directory: none in the disk's own. */
std::string gFullDir;

int64
FullHere(const char *path)
{
   // A path counts as full when it begins with gFullDir; elsewhere 2^40 bytes are free.
   return strncmp(path, gFullDir.c_str(), gFullDir.size()) == 0 ? 0
                                                                : 1LL << 40;
}


TEST_F(Shrink, AFullFileSystemPutsTheCopyInTheTemporaryDirectory)
{
   if (access("/dev/shm", W_OK) != 0) {
      GTEST_SKIP() << "no /dev/shm for a second file system";
   }
   // A temporary directory on the other file system, so the finished copy cannot simply be renamed
   // over the disk.
   TempDir other("/dev/shm");
   gFullDir = tmp_.path();
   // OTHER stands for a directory whose name is known only at run time. An empty thread setting is
   // not the same as none: it still hides the option, so the last case ends without space although
   // the option names a usable directory.
   struct {
      const char *name;
      const char *option;
      const char *thread;       /* NULL: no setting of the thread's */
      DiskLibError err;
   } cases[] = {
      {"no temporary directory", "", NULL, DISKLIBERR_NOSPACE},
      {"the option", "OTHER", NULL, DISKLIBERR_SUCCESS},
      /* The thread's setting wins over the option. */
      {"the thread's setting", "/no/such/dir", "OTHER", DISKLIBERR_SUCCESS},
      {"a thread's setting that is empty", "OTHER", "", DISKLIBERR_NOSPACE},
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string name = "t" + std::to_string(n++) + ".dsk";
      DiskHandle *h = Make(name);
      Grain(h, 0, 'a');
      Grain(h, 1, '\0');
      std::string data = Content(h);
      off_t before = FileSize(Path(name));
      auto Dir = [&](const char *s) {
         return strcmp(s, "OTHER") == 0 ? other.path() : std::string(s);
      };
      DiskLibOptions_SetString(&DiskLib_GetOptions()->tmpDirectory,
                               Dir(c.option).c_str());
      DiskLib_SetThreadTmpDirectory(c.thread != NULL ? Dir(c.thread).c_str()
                                                     : NULL);
      // Installed after the disk is made and filled, so that the rewrite alone meets the full file
      // system.
      DiskLibSetFreeSpaceQuery(FullHere);
      size_t mark = Mark();
      EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE),
                c.err);
      // Expected in the successful cases too: the disk's own directory is tried first and turned
      // down before the temporary one is used.
      EXPECT_NE(LogSince(mark).find("Not enough space for '" + Path(name)),
                std::string::npos);
      DiskLibSetFreeSpaceQuery(NULL);
      EXPECT_EQ(Content(h), data);
      DiskLib_Close(h);
      // A rewrite refused for lack of space leaves the length as it was; otherwise the zero
      // grain's 8192 bytes are gone.
      EXPECT_EQ(FileSize(Path(name)),
                before - (c.err == DISKLIBERR_SUCCESS ? (off_t)(kGrain * 512)
                                                      : 0));
      EXPECT_EQ(Content(name), data);
      // No copy may stay behind in the temporary directory, whether the rewrite succeeded or not.
      EXPECT_EQ(DirFiles(other.path()), std::vector<std::string>());
      unlink(Path(name).c_str());
   }
   DiskLibOptions_SetString(&DiskLib_GetOptions()->tmpDirectory, ".");
}


TEST_F(Shrink, AKilledRewriteLeavesTheOldDiskOrTheNewOne)
{
   if (access("/dev/shm", W_OK) != 0) {
      GTEST_SKIP() << "no /dev/shm for a second file system";
   }
   TempDir other("/dev/shm");
   // The rename is the dividing line: a kill before it leaves the old file under the disk's name,
   // a kill after it the shorter new one. Across file systems the copy is first written out beside
   // the disk, hence the two extra points before the rename.
   struct {
      const char *point;
      bool across;              /* the copy made on another file system */
      bool shrunk;              /* the new file is in place */
   } cases[] = {
      {"rewrite.copyMade", false, false},
      {"rewrite.grainsCopied", false, false},
      {"rewrite.copyClosed", false, false},
      {"replace.newSynced", false, false},
      {"replace.renamed", false, true},
      {"rewrite.replaced", false, true},
      {"replace.besidePartial", true, false},
      {"replace.besideSynced", true, false},
      {"replace.renamed", true, true},
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.point) + (c.across ? " across" : ""));
      std::string name = "k" + std::to_string(n++) + ".dsk";
      DiskHandle *h = Make(name);
      Grain(h, 0, 'a');
      Grain(h, 1, '\0');
      Grain(h, 2, 'b');
      std::string data = Content(h);
      DiskLib_Close(h);
      off_t before = FileSize(Path(name));
      std::string path = Path(name), dir = tmp_.path(), tmp = other.path();
      ChildResult r = RunInChild([&] {
         DiskLib_Init();
         if (c.across) {
            // Set in the child's memory alone. The parent's own free space query stays as it was,
            // so the rewrite it does below is not told that the directory is full.
            gFullDir = dir;
            DiskLibSetFreeSpaceQuery(FullHere);
            DiskLib_SetThreadTmpDirectory(tmp.c_str());
         }
         DiskLibSetStopPoint(c.point);
         DiskHandle *ch = NULL;
         CHILD_CHECK(DiskLib_Open(path.c_str(), 0, NULL, &ch) ==
                     DISKLIBERR_SUCCESS);
         DiskLib_Shrink(ch, NULL, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE);
         _exit(7);
      }, tmp_.path());
      EXPECT_EQ(r.status, -1) << r.err;
      // The guest sees the same data whichever file is in place; the length tells which one it is.
      EXPECT_EQ(Content(name), data);
      EXPECT_EQ(FileSize(Path(name)),
                before - (c.shrunk ? (off_t)(kGrain * 512) : 0));
      /* The next rewrite starts over a leftover copy. */
      h = Open(name);
      ASSERT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL,
                               DISKLIB_SHRINK_REWRITE), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      EXPECT_EQ(Content(name), data);
      // One grain shorter in all cases: if the killed rewrite had already put the new file in
      // place, this one finds nothing more to drop.
      EXPECT_EQ(FileSize(Path(name)), before - (off_t)(kGrain * 512));
      std::vector<std::string> files = DirFiles(tmp_.path());
      for (const std::string &f : files) {
         // No temporary name may remain next to the disks, so the copy left by the killed child
         // was used up or replaced.
         EXPECT_TRUE(f[0] == 'k' && f.find("tmp") == std::string::npos) << f;
      }
      unlink(Path(name).c_str());
      // A copy the child left on the other file system is removed here, so the next case starts
      // with that directory empty.
      for (const std::string &f : DirFiles(other.path())) {
         unlink((other / f).c_str());
      }
   }
}


TEST_F(Shrink, ACancelledRewriteLeavesTheDiskAsItWas)
{
   DiskHandle *h = Make("c.dsk");
   for (uint64 k = 0; k < 8; k++) {
      Grain(h, k, k % 2 == 0 ? '\0' : 'x');
   }
   std::string data = Content(h);
   DiskLib_Close(h);
   std::string bytes = ReadFile(Path("c.dsk"));
   h = Open("c.dsk");
   // The progress function refuses to go on at its first call, which ends the rewrite as
   // cancelled.
   EXPECT_EQ(DiskLib_Shrink(h, [](void *, uint64, uint64) -> Bool {
                               return FALSE;
                            }, NULL, NULL, NULL, DISKLIB_SHRINK_REWRITE),
             DISKLIBERR_CANCELLED);
   EXPECT_EQ(Content(h), data);
   DiskLib_Close(h);
   // The partial copy is removed on cancelling, and the handle read just before still worked on
   // the old file.
   EXPECT_EQ(DirFiles(tmp_.path()), std::vector<std::string>{"c.dsk"});
   EXPECT_EQ(Content("c.dsk"), data);
}

} // namespace
