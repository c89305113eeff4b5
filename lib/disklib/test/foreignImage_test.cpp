/* foreignImage_test.cpp --
 *    Fixed and dynamic VHD images: the probes, the geometry rule, reads
 *    of hand-made images through the disk library (bitmaps, blocks never
 *    written, blocks beyond the table, reads across blocks), refused
 *    writes and bad tables, opens by a relative path, and images made by
 *    qemu-img when it is there.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskTestLog.h"

#include "descriptor.h"
#include "diskGeometry.h"
#include "foreignImage.h"

namespace {

using ForeignImage = DiskLogTest;

const uint64 kBlock = VHD_BLOCK_SECTORS;

// Writes v most significant byte first, the byte order of the VHD fields made here. With i = 0 the
// shift is 24, so 0x01020304 goes out as 01 02 03 04. Some tests also use it to patch a count or a
// table entry in a finished image.
void
PutBE32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (24 - 8 * i));
   }
}


// The high half goes first, so that the two big-endian words together form one big-endian 64-bit
// number.
void
PutBE64(uint8 *p, uint64 v)
{
   PutBE32(p, (uint32)(v >> 32));
   PutBE32(p + 4, (uint32)v);
}


// A minimal VHD footer of one sector: the cookie at 0, the size in bytes at 40 and again at 48,
// the disk type at 60. The tests pass type 2 for fixed and 3 for dynamic images. Every other field
// stays zero, and images with such a footer are expected to open, so the tests hold the reader to
// these fields alone.
std::vector<uint8>
Footer(uint64 sizeBytes, uint32 diskType)
{
   std::vector<uint8> f(512, 0);
   memcpy(&f[0], "conectix", 8);
   PutBE64(&f[40], sizeBytes);
   PutBE64(&f[48], sizeBytes);
   PutBE32(&f[60], diskType);
   return f;
}


/* The bytes a disk sector holds in the fixtures: its number and a fill. */
std::vector<uint8>
PatternSector(uint64 sector)
{
   // The fill runs from 0x40 to 0xFE (0x40 + 190) and so is never zero: a pattern sector can't be
   // taken for one that reads as zeros. Sectors 191 apart share a fill, and the sector number in
   // the first eight bytes tells them apart.
   std::vector<uint8> s(512, (uint8)(0x40 + sector % 191));
   PutBE64(&s[0], sector);
   return s;
}


std::vector<uint8>
Zeros(uint64 sectors)
{
   return std::vector<uint8>(sectors * 512, 0);
}


// The bytes of disk sectors first to first + n - 1, in order. Each sector depends on its own
// number alone, so a read at any offset can be compared with a Pattern call for the same range.
std::vector<uint8>
Pattern(uint64 first, uint64 n)
{
   std::vector<uint8> out;
   for (uint64 s = first; s < first + n; s++) {
      std::vector<uint8> p = PatternSector(s);
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}


/* A block of a hand-made dynamic image: its bitmap and where it lies. */
struct BlockSpec {
   uint32 entry;            /* table entry (file sector of the bitmap) */
   // One bit per sector of the block, the top bit of byte 0 standing for sector 0. A shorter
   // vector is padded with zero bits up to 512 bytes when the image is written.
   std::vector<uint8> bitmap;
};


/*
 * A dynamic image: footer copy, header with tableEntries entries, the
 * table, then each allocated block's bitmap and 4096 sectors of the
 * pattern at the sector its entry names.
 */
std::string
WriteDynamic(const std::string &path, uint64 capacity, uint32 tableEntries,
             const std::vector<BlockSpec> &blocks)
{
   // 512 bytes of footer copy and 1024 of header; the table follows at byte 1536, which is file
   // sector 3.
   std::vector<uint8> file(1536, 0);
   std::vector<uint8> f = Footer(capacity * 512, 3);
   memcpy(&file[0], f.data(), 512);
   memcpy(&file[512], "cxsparse", 8);
   PutBE32(&file[512 + 28], tableEntries);
   // Entries start as 0xFFFFFFFF, the VHD mark of a block that was not allocated, so blocks
   // missing from the list read as unallocated. An entry of 4 leaves the table the one sector from
   // byte 1536 to 2048, room for 128 entries; a block placed lower would overwrite the table.
   std::vector<uint8> table((size_t)tableEntries * 4, 0xFF);
   for (size_t b = 0; b < blocks.size() && b < tableEntries; b++) {
      PutBE32(&table[b * 4], blocks[b].entry);
   }
   file.insert(file.end(), table.begin(), table.end());
   for (size_t b = 0; b < blocks.size(); b++) {
      if (blocks[b].entry == VHD_UNALLOCATED) {
         continue;
      }
      // The entry counts file sectors and names the bitmap; the data starts one sector later.
      // Entry 4 puts the bitmap at byte 2048 and the block's first data sector at byte 2560.
      size_t at = (size_t)blocks[b].entry * 512;
      // The file is only ever made longer here, so blocks may be listed in any file order, and a
      // gap between them is filled with zeros.
      if (file.size() < at + (kBlock + 1) * 512) {
         file.resize(at + (kBlock + 1) * 512, 0);
      }
      std::vector<uint8> bm = blocks[b].bitmap;
      bm.resize(512, 0);
      memcpy(&file[at], bm.data(), 512);
      // The whole block gets the pattern, whatever its bitmap says. A reader that ignored a clear
      // bit would return pattern bytes where the tests expect zeros.
      std::vector<uint8> data = Pattern(b * kBlock, kBlock);
      memcpy(&file[at + 512], data.data(), data.size());
   }
   // The footer goes directly after the last byte. In an image without blocks that is the end of
   // the table, which need not be on a sector boundary.
   file.insert(file.end(), f.begin(), f.end());
   WriteFile(path, std::string(file.begin(), file.end()));
   return path;
}


// 512 bytes of eight bits give 4096 set bits, one for each sector of a block.
std::vector<uint8>
AllSet()
{
   return std::vector<uint8>(512, 0xFF);
}


// Reads n sectors and returns the buffer even if the read fails. Without err, a failure is
// reported as a test failure here; with err, the code goes to the caller, who judges it.
std::vector<uint8>
ReadDisk(DiskHandle *h, uint64 sector, uint64 n, DiskLibError *err = NULL)
{
   // The buffer starts as 0xEE rather than zero, so that sectors the library reports as read but
   // leaves unfilled do not pass for zeros.
   std::vector<uint8> buf(n * 512, 0xEE);
   DiskLibError e = DiskLib_Read(h, sector, n, buf.data(), NULL, NULL);
   if (err != NULL) {
      *err = e;
   } else {
      EXPECT_EQ(e, DISKLIBERR_SUCCESS) << DiskLib_ErrorText(e);
   }
   return buf;
}


// The capacity in sectors, or 0 when no info was returned, in which case the expectation above has
// already failed the test.
uint64
Capacity(DiskHandle *h)
{
   DiskLibInfo *info = NULL;
   EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   uint64 c = info != NULL ? info->capacity : 0;
   DiskLib_FreeInfo(info);
   return c;
}


// Runs one of the two probes on a file opened for reading and returns its verdict. The two numbers
// a probe hands back are checked to be 1 only when it accepts the file; after a refusal they are
// not looked at.
Bool
Probe(const std::string &path, bool dynamic)
{
   AIOMgrHandle *h = NULL;
   EXPECT_EQ(AIOMgr_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                         FILEIO_OPEN, NULL), AIOMGR_SUCCESS);
   uint32 w1 = 0, w2 = 0;
   Bool ok = dynamic ? ForeignDynamicProbe(h, &w1, &w2)
                     : ForeignFixedProbe(h, &w1, &w2);
   if (ok) {
      EXPECT_EQ(w1, 1u);
      EXPECT_EQ(w2, 1u);
   }
   AIOMgr_Close(h);
   return ok;
}


TEST(ForeignImageGeometry, RowsAndTheirBounds)
{
   // The upper bound of each row belongs to that row. 1024 * 16 * 31 = 507904 still gets 31
   // sectors; one sector more moves to 63 sectors, and 507905 / 1008 is cut to 503 cylinders. In
   // the last entry the quotient is exactly 2^32, which leaves 0 in 32 bits.
   struct {
      uint64 capacity;
      uint32 cylinders, heads, sectors;
   } cases[] = {
      {0, 0, 16, 31},
      {507904, 1024, 16, 31},
      {507905, 503, 16, 63},      /* 507905 / 1008 */
      {1032192, 1024, 16, 63},
      {1032193, 512, 32, 63},
      {2064384, 1024, 32, 63},
      {4128768, 1024, 64, 63},
      {8257536, 1024, 128, 63},
      {8257537, 514, 255, 63},
      {0xFFFFFFFFull, 267349, 255, 63},
      /* 2^32 sectors and more: last row, cylinders cut to 32 bits. */
      {1ull << 32, 267349, 255, 63},
      {16065ull << 32, 0, 255, 63},
   };
   for (const auto &c : cases) {
      // 9 is not an expected value in any row, so an output the function leaves unset shows up.
      uint32 cyl = 9, heads = 9, sectors = 9;
      ForeignImageGeometry(c.capacity, &cyl, &heads, &sectors);
      EXPECT_EQ(cyl, c.cylinders) << c.capacity;
      EXPECT_EQ(heads, c.heads) << c.capacity;
      EXPECT_EQ(sectors, c.sectors) << c.capacity;
   }
}


TEST_F(ForeignImage, ProbesReadTheCookiesAndTheDiskType)
{
   std::string dir = tmp_.path();
   auto put = [&](const char *name, const std::vector<uint8> &bytes) {
      std::string p = dir + "/" + name;
      WriteFile(p, std::string(bytes.begin(), bytes.end()));
      return p;
   };
   std::vector<uint8> fixed = Footer(8 * 512, 2);
   std::vector<uint8> type3 = Footer(8 * 512, 3);
   // One byte less than a footer.
   std::vector<uint8> shortFooter(fixed.begin(), fixed.begin() + 511);
   std::vector<uint8> badCookie = fixed;
   badCookie[7] = 'X';
   // The footer copy and the first sector of the header are enough for the dynamic probe; there is
   // no table and no footer at the end. The two variants below damage one thing each: the header's
   // cookie, or the last byte of the 1024.
   std::vector<uint8> dyn(1024, 0);
   memcpy(&dyn[0], type3.data(), 512);
   memcpy(&dyn[512], "cxsparse", 8);
   std::vector<uint8> dynNoHeader = dyn;
   dynNoHeader[512] = 'X';
   std::vector<uint8> dynShort(dyn.begin(), dyn.begin() + 1023);
   struct {
      const char *name;
      std::vector<uint8> bytes;
      bool fixed, dynamic;
   } cases[] = {
      {"footer-only", fixed, true, false},
      {"type3", type3, false, false},
      {"short", shortFooter, false, false},
      {"cookie", badCookie, false, false},
      /* The dynamic probe does not look at the disk type. */
      {"dynamic", dyn, false, true},
      {"no-header", dynNoHeader, false, false},
      {"dyn-short", dynShort, false, false},
   };
   // Each file goes through both probes, so a case also shows that the other probe does not claim
   // it.
   for (const auto &c : cases) {
      std::string p = put(c.name, c.bytes);
      EXPECT_EQ(Probe(p, false), (Bool)c.fixed) << c.name;
      EXPECT_EQ(Probe(p, true), (Bool)c.dynamic) << c.name;
   }
}


TEST_F(ForeignImage, FixedImageReadsItsDataAreaAndRefusesWrites)
{
   std::string p = tmp_.path() + "/fixed.vhd";
   // A fixed image is the data area followed by the footer: 20 sectors of pattern and one of
   // footer. The capacity must come out as 20, without the footer's sector.
   std::vector<uint8> file = Pattern(0, 20);
   std::vector<uint8> f = Footer(20 * 512, 2);
   file.insert(file.end(), f.begin(), f.end());
   WriteFile(p, std::string(file.begin(), file.end()));

   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(p.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Capacity(h), 20u);
   // Sectors 3 to 19, up to the very last one before the footer.
   EXPECT_EQ(ReadDisk(h, 3, 17), Pattern(3, 17));
   // The open asked for no read-only flag, yet the write must fail, and the read after it must
   // still give the pattern.
   std::vector<uint8> data(512, 1);
   EXPECT_EQ(DiskLib_Write(h, 0, 1, data.data(), NULL, NULL),
             DISKLIBERR_PERMISSIONS);
   EXPECT_EQ(ReadDisk(h, 0, 1), Pattern(0, 1));
   DiskLib_Close(h);

   // Compared after the close, so a change made by the refused write or by closing the disk would
   // both be seen, in the data as well as in the footer.
   std::vector<uint8> after = Pattern(0, 20);
   after.insert(after.end(), f.begin(), f.end());
   EXPECT_EQ(ReadFile(p), std::string(after.begin(), after.end()));
}


TEST_F(ForeignImage, OpensByARelativePathThroughItsDirectory)
{
   std::vector<uint8> file = Pattern(0, 20);
   std::vector<uint8> f = Footer(20 * 512, 2);
   file.insert(file.end(), f.begin(), f.end());
   ASSERT_EQ(mkdir((tmp_ / "d").c_str(), 0700), 0);
   WriteFile(tmp_ / "d/fixed.vhd", std::string(file.begin(), file.end()));
   char cwd[4096];
   ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
   // The working directory belongs to the whole process and must be put back at the end. From here
   // to that point the checks are EXPECTs, because a failed ASSERT would return before the old
   // directory is restored.
   ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
   DiskHandle *h = NULL;
   EXPECT_EQ(DiskLib_Open("d/fixed.vhd", 0, NULL, &h), DISKLIBERR_SUCCESS) << LogText();
   if (h != NULL) {
      EXPECT_EQ(ReadDisk(h, 3, 17), Pattern(3, 17));
      DiskLib_Close(h);
   }
   EXPECT_EQ(chdir(cwd), 0);
}


TEST_F(ForeignImage, FooterOnlyFileOpensWithTheFootersCapacity)
{
   std::string p = tmp_.path() + "/footer.vhd";
   // The footer claims 1032192 sectors while the file has no data area at all. The open must still
   // succeed and take the capacity from the footer, not from the file size.
   std::vector<uint8> f = Footer(1032192ull * 512, 2);
   WriteFile(p, std::string(f.begin(), f.end()));
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(p.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Capacity(h), 1032192u);
   DiskLib_Close(h);
}


TEST_F(ForeignImage, DynamicImageFollowsTableAndBitmaps)
{
   /* Block 0: only sector 0 and sectors 8 on written; block 1 whole;
    * block 2 never written; block 3 lies beyond the 3-entry table. */
   std::vector<uint8> bm0 = AllSet();
   // Only the top bit of the first byte is left, so sector 0 is present and sectors 1 to 7 are
   // not. The other bytes stay 0xFF, which covers sectors 8 to 4095.
   bm0[0] = 0x80;
   // Block 0 takes one bitmap sector and 4096 data sectors from file sector 4, so block 1's bitmap
   // is at 4101, directly behind it.
   uint32 b0 = 4, b1 = b0 + 1 + (uint32)kBlock;
   std::string p = WriteDynamic(tmp_.path() + "/dyn.vhd", 4 * kBlock, 3,
                                {{b0, bm0}, {b1, AllSet()},
                                 {VHD_UNALLOCATED, {}}});
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(p.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Capacity(h), 4 * kBlock);

   // One sector of pattern, seven of zeros, then sectors 8 to 11 of pattern. The file does hold
   // pattern bytes for the seven, so the zeros can only come from following the bitmap.
   std::vector<uint8> want = Pattern(0, 1);
   std::vector<uint8> z = Zeros(7);
   want.insert(want.end(), z.begin(), z.end());
   std::vector<uint8> tail = Pattern(8, 4);
   want.insert(want.end(), tail.begin(), tail.end());
   EXPECT_EQ(ReadDisk(h, 0, 12), want);

   /* Across blocks 0 and 1: both from their own blocks. */
   EXPECT_EQ(ReadDisk(h, kBlock - 6, 12), Pattern(kBlock - 6, 12));
   // Sectors 8189 to 8191 are the end of block 1, and 8192 to 8194 belong to the unallocated block
   // 2, so a single request must join file data and zeros.
   EXPECT_EQ(ReadDisk(h, 2 * kBlock - 3, 6),
             [] {
                std::vector<uint8> v = Pattern(2 * kBlock - 3, 3);
                std::vector<uint8> z3 = Zeros(3);
                v.insert(v.end(), z3.begin(), z3.end());
                return v;
             }());
   // The capacity is four blocks but the table has three entries. Sectors 12288 to 16383 are thus
   // inside the disk without an entry, and they read as zeros up to the last one instead of
   // failing.
   EXPECT_EQ(ReadDisk(h, 3 * kBlock + 100, 8), Zeros(8));
   EXPECT_EQ(ReadDisk(h, 4 * kBlock - 1, 1), Zeros(1));

   std::vector<uint8> data(512, 1);
   // The refusal depends on how the disk was opened: a read-only handle gives RDONLY, while the
   // read-write one below gives PERMISSIONS.
   EXPECT_EQ(DiskLib_Write(h, 0, 1, data.data(), NULL, NULL),
             DISKLIBERR_RDONLY);
   DiskLib_Close(h);

   /* A read-write open refuses writes on permissions. */
   ASSERT_EQ(DiskLib_Open(p.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Write(h, 0, 1, data.data(), NULL, NULL),
             DISKLIBERR_PERMISSIONS);
   EXPECT_EQ(ReadDisk(h, 0, 1), Pattern(0, 1));
   DiskLib_Close(h);

   /* Past the permission check the extent itself refuses. */
   DiskLib_GetOptions()->ignorePermissions = 1;
   ASSERT_EQ(DiskLib_Open(p.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Write(h, 0, 1, data.data(), NULL, NULL),
             DISKLIBERR_RDONLY);
   EXPECT_EQ(ReadDisk(h, 0, 1), Pattern(0, 1));
   DiskLib_Close(h);
   // The option is not part of the handle; it is set back so that opens made after this one are
   // checked again.
   DiskLib_GetOptions()->ignorePermissions = 0;
}


TEST_F(ForeignImage, WritesToTheExtentsAreRefusedReadOnly)
{
   std::string dir = tmp_.path();
   std::string p = WriteDynamic(dir + "/dyn.vhd", kBlock, 1,
                                {{4, AllSet()}});
   std::vector<uint8> file = Pattern(0, 4);
   std::vector<uint8> f = Footer(4 * 512, 2);
   file.insert(file.end(), f.begin(), f.end());
   WriteFile(dir + "/fixed.vhd", std::string(file.begin(), file.end()));

   struct {
      uint32 kind;
      const char *rest;
   } cases[] = {
      {DISKEXT_VPCSPARSE, "\"dyn.vhd\""},
      {DISKEXT_VPCFLAT, "\"fixed.vhd\""},
   };
   // These calls go straight to the operations of each extent kind, without a disk handle, so the
   // permission check of the disk library is not what refuses the writes. The file name is given
   // in quotes and is looked up in dir.
   for (const auto &c : cases) {
      const DiskExtentOps *ops = DiskExtent_OpsForKind(c.kind);
      DiskExtent *e = NULL;
      ASSERT_EQ(ops->open(0, DISKEXT_ACCESS_RDONLY, c.rest, dir.c_str(),
                          sizeof(DiskExtentPriv), 0, 4, NULL, &e),
                DISKLIBERR_SUCCESS) << c.rest;
      std::vector<uint8> buf(512, 7);
      IOVectorEntry entry;
      IOVector v;
      // One sector at sector 0. Both ways into the extent, the routed one and the direct one, must
      // refuse it with the same code.
      IOVector_InitSingle(&v, &entry, 0, 1, 512, buf.data(), FALSE);
      EXPECT_EQ(ops->routeRWv(e, NULL, NULL, &v, NULL, NULL),
                DISKLIBERR_RDONLY);
      EXPECT_EQ(ops->rwv(e, NULL, &v, NULL), DISKLIBERR_RDONLY);

      // Neither fixture stores these values in its footer. The 16 heads and 31 sectors are the
      // first row of the geometry rule, which covers both capacities, 4096 and 4 sectors.
      LegacyDiskInfo *li = NULL;
      ASSERT_EQ(ops->getLegacyInfo(e, &li), DISKLIBERR_SUCCESS);
      EXPECT_EQ(li->memberCount, 1u);
      EXPECT_EQ(li->cid, 1u);
      EXPECT_EQ(li->virtualHWVersion, 4u);
      EXPECT_EQ(li->adapterType, 2u);
      EXPECT_FALSE(li->hasParent);
      EXPECT_EQ(li->heads, 16u);
      EXPECT_EQ(li->sectors, 31u);
      DiskLib_FreeExtentDetails(li);
      ExtentInfo *info = NULL;
      ASSERT_EQ(ops->getInfo(e, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->kind, c.kind);
      ExtentInfo_Free(info);
      EXPECT_EQ(ops->close(e), DISKLIBERR_SUCCESS);
   }
   EXPECT_EQ(ReadFile(dir + "/fixed.vhd"),
             std::string(file.begin(), file.end()));
}


TEST_F(ForeignImage, BadHeadersAndTablesAreRefused)
{
   std::string dir = tmp_.path();
   std::vector<uint8> type3 = Footer(8 * 512, 3);
   WriteFile(dir + "/type3.vhd", std::string(type3.begin(), type3.end()));
   /* An entry count the file cannot hold, and one at the hard limit. */
   std::string big = WriteDynamic(dir + "/big.vhd", kBlock, 1, {});
   std::string huge = WriteDynamic(dir + "/huge.vhd", kBlock, 1, {});
   // Rewrites the entry count in the header of a finished image and leaves the table as it is, so
   // the count and the file no longer agree.
   auto setCount = [](const std::string &path, uint32 n) {
      std::string s = ReadFile(path);
      PutBE32((uint8 *)&s[512 + 28], n);
      WriteFile(path, s);
   };
   // 200 entries need 800 bytes from byte 1536, up to 2336, but the file has only 1536 + 4 + 512 =
   // 2052.
   setCount(big, 200);
   setCount(huge, VHD_MAX_TABLE_ENTRIES);
   std::string hugeBody = ReadFile(huge);
   // The file is made long enough for the whole table and a sector more. Its size therefore gives
   // no reason to refuse it, and the count alone must do so; the limit itself is already too many.
   hugeBody.resize(1536 + (size_t)VHD_MAX_TABLE_ENTRIES * 4 + 512, '\xff');
   WriteFile(huge, hugeBody);

   struct {
      uint32 kind;
      const char *rest;
   } cases[] = {
      {DISKEXT_VPCFLAT, "\"type3.vhd\""},
      {DISKEXT_VPCSPARSE, "\"type3.vhd\""},
      {DISKEXT_VPCSPARSE, "\"big.vhd\""},
      {DISKEXT_VPCSPARSE, "\"huge.vhd\""},
   };
   for (const auto &c : cases) {
      DiskExtent *e = NULL;
      EXPECT_EQ(DiskExtent_OpsForKind(c.kind)->open(
                   0, DISKEXT_ACCESS_RDONLY, c.rest, dir.c_str(),
                   sizeof(DiskExtentPriv), 0, 8, NULL, &e),
                DISKLIBERR_INVALIDDISK) << c.rest;
   }
   EXPECT_NE(LogText().find("DISKLIB-VPCFLAT: \"" + dir +
                            "/type3.vhd\" : failed to open (15): Failed to "
                            "load header.\n"),
             std::string::npos);
   DiskHandle *h = NULL;
   // Through the disk library just a failure is required, not a particular code.
   EXPECT_NE(DiskLib_Open((dir + "/type3.vhd").c_str(),
                          DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
}


TEST_F(ForeignImage, UnreadableBitmapFailsOnlyItsRequestAndIsTriedAgain)
{
   /* Block 1's bitmap lies past the end of the file. */
   std::string p = WriteDynamic(tmp_.path() + "/dyn.vhd", 2 * kBlock, 2,
                                {{4, AllSet()}});
   std::string s = ReadFile(p);
   // The second table entry, at byte 1540, now names file sector 100000, which is byte 51200000 in
   // a file of about 2 MiB. The open is still expected to succeed, so the bad entry shows only
   // when block 1 is read.
   PutBE32((uint8 *)&s[1536 + 4], 100000);
   WriteFile(p, s);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(p.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   // Each attempt looks only at the log written since its own mark. The message must appear twice,
   // which shows that the second read tried to load the bitmap again and did not reuse a
   // remembered result.
   for (int attempt = 0; attempt < 2; attempt++) {
      size_t mark = Mark();
      DiskLibError err;
      ReadDisk(h, kBlock, 1, &err);
      EXPECT_TRUE(DISKLIB_FAILED(err));
      EXPECT_NE(LogSince(mark).find("DISKLIB-VPCSPARSE: \"" + p +
                                    "\" : failed to load sector map cache "
                                    "entry 1.\n"),
                std::string::npos);
   }
   // The same handle still serves block 0 after both failures.
   EXPECT_EQ(ReadDisk(h, 5, 2), Pattern(5, 2));
   DiskLib_Close(h);
}

} // namespace

namespace {

/* One partition from sector 63 to the last whole cylinder of 16 heads
 * and 63 sectors. */
void
PutPartition(uint8 *mbr, uint32 cylinders)
{
   // The first of the four entries of the partition table at byte 446; the caller has cleared the
   // rest of the sector, so the other three are empty.
   uint8 *p = mbr + 446;
   // For 100 cylinders the last sector is 100 * 1008 - 1 = 100799.
   uint32 last = cylinders * 16 * 63 - 1;
   p[0] = 0x80;
   p[1] = 1; p[2] = 1; p[3] = 0;          /* C 0, H 1, S 1 */
   p[4] = 0x83;
   uint32 c = cylinders - 1;
   p[5] = 15;
   // The low six bits hold the sector and the top two hold bits 8 and 9 of the cylinder, whose low
   // byte goes to p[7]. Cylinder 300 would give 0x7F and 0x2C. Ten bits reach cylinder 1023, so
   // cylinders must be from 1 to 1024.
   p[6] = (uint8)(63 | ((c >> 2) & 0xC0));
   p[7] = (uint8)c;
   for (int i = 0; i < 4; i++) {
      // Unlike the VHD fields, these are little-endian. The length counts both ends: 100799 - 62 =
      // 100737 sectors from 63 to 100799.
      p[8 + i] = (uint8)(63u >> (8 * i));
      p[12 + i] = (uint8)((last - 62) >> (8 * i));
   }
   mbr[510] = 0x55;
   mbr[511] = 0xAA;
}


// A key without a value is not an error to DiskLib_DBGet: the call must still succeed, and the
// null pointer it leaves becomes "(none)", which the tests can compare. The caller owns the string
// and frees it.
std::string
DBValue(DiskHandle *h, const char *key)
{
   char *v = NULL;
   EXPECT_EQ(DiskLib_DBGet(h, key, &v), DISKLIBERR_SUCCESS);
   std::string s = v != NULL ? v : "(none)";
   free(v);
   return s;
}


TEST_F(ForeignImage, OpenStoresTheGeometryAndTheBiosGeometry)
{
   const uint32 cylinders = 100;
   const uint64 capacity = cylinders * 16 * 63;
   std::string dir = tmp_.path();
   // Rounded up, so that the last, partly used block has an entry too: 100800 sectors need 25
   // blocks.
   uint32 entries = (uint32)((capacity + kBlock - 1) / kBlock);
   std::string parted = WriteDynamic(dir + "/parted.vhd", capacity, entries,
                                     {{4, AllSet()}});
   std::string s = ReadFile(parted);
   // Block 0 has its bitmap in file sector 4, so file sector 5 is sector 0 of the disk, where the
   // partition table belongs. The pattern there is cleared first.
   uint8 *mbr = (uint8 *)&s[5 * 512];
   memset(mbr, 0, 512);
   PutPartition(mbr, cylinders);
   WriteFile(parted, s);
   std::string plain = WriteDynamic(dir + "/plain.vhd", capacity, entries,
                                    {});

   // The expected disk geometry is computed for the adapter and is the same for both images. The
   // BIOS geometry comes from the partition table, and the image without one must end up with no
   // BIOS entries.
   DiskGeometry g;
   ASSERT_TRUE(DiskGeometry_Compute(DISK_ADAPTER_BUSLOGIC, capacity, &g));
   struct {
      std::string path;
      const char *biosCylinders, *biosHeads, *biosSectors;
      bool notPartitioned;
   } cases[] = {
      {parted, "100", "16", "63", false},
      {plain, "(none)", "(none)", "(none)", true},
   };
   for (const auto &c : cases) {
      size_t mark = Mark();
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(c.path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL,
                             &h), DISKLIBERR_SUCCESS) << c.path;
      uint32 kind = 0;
      EXPECT_EQ(DiskLib_GetBaseExtentType(h, &kind), DISKLIBERR_SUCCESS);
      EXPECT_EQ(kind, (uint32)DISKEXT_VPCSPARSE);
      EXPECT_EQ(DBValue(h, "adapterType"), "buslogic");
      EXPECT_EQ(DBValue(h, "geometry.cylinders"), std::to_string(g.cylinders));
      EXPECT_EQ(DBValue(h, "geometry.heads"), std::to_string(g.heads));
      EXPECT_EQ(DBValue(h, "geometry.sectors"), std::to_string(g.sectors));
      EXPECT_EQ(DBValue(h, "geometry.biosCylinders"), c.biosCylinders);
      EXPECT_EQ(DBValue(h, "geometry.biosHeads"), c.biosHeads);
      EXPECT_EQ(DBValue(h, "geometry.biosSectors"), c.biosSectors);
      // Compares whether the message was found with whether it is due, so an unwanted message
      // fails the test just as a missing one does.
      EXPECT_EQ(LogSince(mark).find("Cannot guess geometry of VPC disk -- "
                                    "not partitioned?\n") != std::string::npos,
                c.notPartitioned) << c.path;
      DiskLib_Close(h);
   }
}


TEST_F(ForeignImage, ImageWithoutAGeometryStillOpens)
{
   /* One sector holds no cylinder of any adapter. */
   std::string p = tmp_.path() + "/one.vhd";
   std::vector<uint8> file = Pattern(0, 1);
   std::vector<uint8> f = Footer(512, 2);
   file.insert(file.end(), f.begin(), f.end());
   WriteFile(p, std::string(file.begin(), file.end()));
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(p.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_NE(LogText().find("Cannot compute geometry of VPC disk -- bad "
                            "capacity?\n"), std::string::npos);
   /* Left as the image's own geometry rule gave it. */
   EXPECT_EQ(DBValue(h, "geometry.cylinders"), "0");
   uint32 kind = 0;
   EXPECT_EQ(DiskLib_GetBaseExtentType(h, &kind), DISKLIBERR_SUCCESS);
   EXPECT_EQ(kind, (uint32)DISKEXT_VPCFLAT);
   DiskLib_Close(h);
}

} // namespace

namespace {

bool
HaveQemuImg()
{
   return system("command -v qemu-img >/dev/null 2>&1") == 0;
}


// Returns what system() gives, 0 on success. The output is dropped, so a failed command shows only
// in its status.
int
Shell(const std::string &cmd)
{
   return system((cmd + " >/dev/null 2>&1").c_str());
}


/* Images qemu-img makes from a raw file with a block never written, a
 * size that is not a multiple of 2 MiB and scattered zero sectors read
 * back as qemu-img itself reads them. */
TEST_F(ForeignImage, ImagesMadeByQemuImgReadAsItReadsThem)
{
   if (!HaveQemuImg()) {
      GTEST_SKIP() << "qemu-img is not installed";
   }
   // 10243 sectors: two whole blocks and a third used in part, ending on an odd sector.
   const uint64 sectors = 2 * kBlock + 2048 + 3;
   std::vector<uint8> raw = Pattern(0, sectors);
   // A whole block of zeros is what the converter can leave unallocated; the single zero sectors
   // after it lie inside a block that also has data.
   memset(&raw[kBlock * 512], 0, kBlock * 512);   /* block 1 */
   for (uint64 s = 2 * kBlock; s < sectors; s += 5) {
      memset(&raw[s * 512], 0, 512);
   }
   std::string dir = tmp_.path();
   WriteFile(dir + "/in.raw", std::string(raw.begin(), raw.end()));
   for (const char *sub : {"fixed", "dynamic"}) {
      std::string img = dir + "/" + sub + ".vhd";
      std::string back = dir + "/" + sub + ".raw";
      // force_size=on keeps the exact size. Without it qemu-img rounds the size to a cylinder
      // geometry, and the comparison with the raw input below would fail.
      ASSERT_EQ(Shell("qemu-img convert -f raw -O vpc -o subformat=" +
                    std::string(sub) + ",force_size=on '" + dir +
                    "/in.raw' '" + img + "'"), 0) << sub;
      ASSERT_EQ(Shell("qemu-img convert -f vpc -O raw '" + img + "' '" +
                    back + "'"), 0) << sub;
      std::string want = ReadFile(back);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(img.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
                DISKLIBERR_SUCCESS) << sub;
      ASSERT_EQ(Capacity(h) * 512, want.size()) << sub;
      std::vector<uint8> got = ReadDisk(h, 0, Capacity(h));
      // Checked against what qemu-img reads back and then against the raw input, so an error
      // shared by both directions of its conversion would also be seen.
      EXPECT_TRUE(std::string(got.begin(), got.end()) == want) << sub;
      EXPECT_TRUE(std::string(got.begin(), got.end()) ==
                  std::string(raw.begin(), raw.end())) << sub;
      DiskLib_Close(h);
   }
}

} // namespace
