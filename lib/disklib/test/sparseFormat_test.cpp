/* sparseFormat_test.cpp --
 *    The bytes of new sparse files of both formats, the derived sizes,
 *    the descriptor text a sparse create writes, the planning values and
 *    the probes.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sparseTest.h"

namespace {

using SparseFormat = DiskLogTest;

const char kDdb[] = "\n# The Disk Data Base \n#DDB\n\n";


TEST_F(SparseFormat, OneGigabyteExtentBytes)
{
   std::string path = tmp_ / "big.hvdk";
   ASSERT_EQ(CreateSparse(path, 2097152, 128, 20), DISKLIBERR_SUCCESS);
   std::string f = ReadFile(path);

   ASSERT_EQ(f.size(), 384u * 512);
   EXPECT_EQ(Hex(f.substr(0, 77)),
             "4b444d56"                   /* "KDMV" */
             "01000000"                   /* version 1 */
             "03000000"                   /* newline check, redundant copy */
             "0000200000000000"           /* capacity 2097152 */
             "8000000000000000"           /* grain 128 */
             "0100000000000000"           /* descriptor at 1 */
             "1400000000000000"           /* 20 sectors of it */
             "00020000"                   /* 512 entries per table */
             "1500000000000000"           /* rgdOffset 21 */
             "9600000000000000"           /* gdOffset 150 */
             "8001000000000000"           /* overHead 384 */
             "00"                         /* clean */
             "0a200d0a");
   EXPECT_EQ(f.substr(77, 435), std::string(435, '\0'));

   /* The creation text sits in the embedded area. */
   std::string text = "# Disk Descriptor file\nversion=1\n"
                      "# Extent description\nRW 2097152 SPARSE \"big.hvdk\"\n" +
                      std::string(kDdb);
   EXPECT_EQ(f.substr(512, text.size()), text);
   EXPECT_EQ(f.substr(512 + text.size(), 20 * 512 - text.size()),
             std::string(20 * 512 - text.size(), '\0'));

   /* Both directories hold their pregenerated places; tables are zero. */
   for (uint32 i = 0; i < 32; i++) {
      EXPECT_EQ(LE32(f, 21 * 512 + 4 * i), 22 + 4 * i) << i;
      EXPECT_EQ(LE32(f, 150 * 512 + 4 * i), 151 + 4 * i) << i;
   }
   EXPECT_EQ(f.substr(21 * 512 + 128, 512 - 128), std::string(384, '\0'));
   EXPECT_EQ(f.substr(22 * 512, 128 * 512), std::string(128 * 512, '\0'));
   EXPECT_EQ(f.substr(151 * 512), std::string((384 - 151) * 512, '\0'));
}


TEST_F(SparseFormat, LayoutOfDerivedSizes)
{
   const struct {
      const char *name;
      uint64 capacity, grain, gtes, desc;
      uint64 numGDEs, gdSectors, tableBlock, descOffset, rgd, gd, overHead;
   } cases[] = {
      {"1 GiB", 2097152, 128, 512, 20, 32, 1, 129, 1, 21, 150, 384},
      /* An exact multiple of a table's span adds no entry... */
      {"one span", 65536, 128, 512, 0, 1, 1, 5, 0, 1, 6, 128},
      /* ...one sector more adds a table to both blocks. */
      {"span + 1", 65537, 128, 512, 0, 2, 1, 9, 0, 1, 10, 128},
      {"no descriptor", 4096, 8, 512, 0, 1, 1, 5, 0, 1, 6, 16},
      /* 129 entries need a second directory sector. */
      {"two GD sectors", 129 * 4096, 8, 512, 0, 129, 2, 518, 0, 1, 519, 1040},
      {"small tables", 1024, 8, 16, 3, 8, 1, 9, 1, 4, 13, 24},
      {"largest", 0xFFFFFFFF, 8, 512, 0, 1048576, 8192, 4202496, 0, 1,
       4202497, 8404993 + 7},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      SparseLayout l;
      ASSERT_TRUE(SparseLayout_Compute(c.capacity, c.grain, c.gtes, c.desc, &l));
      EXPECT_EQ(l.numGDEs, c.numGDEs);
      EXPECT_EQ(l.gdSectors, c.gdSectors);
      EXPECT_EQ(l.tableBlock, c.tableBlock);
      EXPECT_EQ(l.descriptorOffset, c.descOffset);
      EXPECT_EQ(l.rgdOffset, c.rgd);
      EXPECT_EQ(l.gdOffset, c.gd);
      EXPECT_EQ(l.overHead, c.overHead);
   }
   SparseLayout l;
   EXPECT_FALSE(SparseLayout_Compute(100, 0, 512, 0, &l));
   EXPECT_FALSE(SparseLayout_Compute(100, 8, 0, 0, &l));
   EXPECT_FALSE(SparseLayout_Compute(UINT64_MAX, 1, 1, 0, &l));
   EXPECT_FALSE(SparseLayout_Compute(100, 1ull << 62, 1ull << 62, 0, &l));

   /* The file of a layout without a descriptor: fields 0, rgdOffset 1. */
   std::string path = tmp_ / "plain-s001.hvdk";
   std::string desc = tmp_ / "plain.hvdk";
   ASSERT_EQ(CreateSparse(path, 65537, 128, 0, desc.c_str()), DISKLIBERR_SUCCESS);
   std::string f = ReadFile(path);
   EXPECT_EQ(f.size(), 128u * 512);
   EXPECT_EQ(Hex(f.substr(28, 16)), std::string(32, '0'));
   EXPECT_EQ(Hex(f.substr(48, 24)),
             "0100000000000000" "0a00000000000000" "8000000000000000");
   EXPECT_EQ(LE32(f, 512), 2u);
   EXPECT_EQ(LE32(f, 516), 6u);
   EXPECT_EQ(LE32(f, 10 * 512), 11u);
   EXPECT_EQ(LE32(f, 10 * 512 + 4), 15u);
   EXPECT_EQ(ReadFile(desc),
             "# Disk Descriptor file\nversion=1\n# Extent description\n"
             "RW 65537 SPARSE \"plain-s001.hvdk\"\n" + std::string(kDdb));
}


TEST_F(SparseFormat, CreationTextNamesSparseExtents)
{
   std::string desc = tmp_ / "two.hvdk";
   DiskLibExtentCreateParam ext[2] = {};
   std::string one = tmp_ / "two-s001.hvdk";
   ext[0].backingFile = (char *)one.c_str();
   ext[0].perm = DISKEXT_ACCESS_RW;
   ext[0].length = 100;
   ext[0].type = DISKEXT_SPARSE;
   ext[1] = ext[0];
   ext[1].backingFile = (char *)"/elsewhere/two-s002.hvdk";
   ext[1].perm = DISKEXT_ACCESS_RDONLY;
   ext[1].length = 50;
   ASSERT_EQ(DescriptorCreateText(desc.c_str(), ext, 2, NULL, NULL),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadFile(desc),
             "# Disk Descriptor file\nversion=1\n# Extent description\n"
             "RW 100 SPARSE \"two-s001.hvdk\"\n"
             "RDONLY 50 SPARSE \"/elsewhere/two-s002.hvdk\"\n" +
             std::string(kDdb));
}


std::string
Expect(std::initializer_list<std::pair<size_t, std::string>> fields,
       size_t size)
{
   std::string s(size, '\0');
   for (const auto &f : fields) {
      memcpy(&s[f.first], f.second.data(), f.second.size());
   }
   return s;
}


std::string
W(uint32 v)
{
   return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}


TEST_F(SparseFormat, LegacyHeaderBytes)
{
   DiskLibLegacyMagic root = {};
   root.isRoot = TRUE;
   strcpy(root.driveType, "ide");
   root.toolsVersion = 7;
   root.generation = 0x1234;
   root.totalCylinders = 4;
   root.totalHeads = 16;
   root.totalSectors = 63;
   root.numDisks = 1;
   root.totalCapacity = 4032;
   std::string base = tmp_ / "base.dsk";
   ASSERT_EQ(CreateLegacy(base, 4032, 128, root), DISKLIBERR_SUCCESS);
   std::string f = ReadFile(base);
   ASSERT_EQ(f.size(), 9u * 512);
   EXPECT_EQ(Hex(f.substr(0, 2048)),
             Hex(Expect({{0, "COWD"}, {4, W(3)}, {8, W(27)}, {12, W(4032)},
                         {16, W(128)}, {20, W(4)}, {24, W(1)}, {28, W(9)},
                         /* cylinders = capacity, heads and sectors 1 */
                         {32, W(4032)}, {36, W(1)}, {40, W(1)},
                         {1060, W(0x1234)}, {1636, W(0x1234)}, {1640, "ide"},
                         {1652, W(1)}, {1656, W(4)}, {1660, W(16)},
                         {1664, W(63)}, {1668, W(4032)}, {1680, W(2)},
                         {1684, W(7)}},
                        2048)));
   EXPECT_EQ(LE32(f, 2048), 5u);
   EXPECT_EQ(f.substr(2052), std::string(9 * 512 - 2052, '\0'));

   DiskLibLegacyMagic child = {};
   strcpy(child.driveType, "scsi");
   child.virtualHWVersion = 3;
   child.generation = 0x99;
   child.parentGeneration = 0x1234;
   child.parentFileName = "base.dsk";
   child.diskNum = 0;
   child.numDisks = 1;
   child.totalCapacity = 4032;
   std::string redo = tmp_ / "base.dsk.REDO";
   ASSERT_EQ(CreateLegacy(redo, 4032, 128, child, TRUE), DISKLIBERR_SUCCESS);
   f = ReadFile(redo);
   /* Tables on demand: the directory alone, all of it zero. */
   ASSERT_EQ(f.size(), 5u * 512);
   EXPECT_EQ(Hex(f.substr(0, 2048)),
             Hex(Expect({{0, "COWD"}, {4, W(3)}, {8, W(26)}, {12, W(4032)},
                         {16, W(128)}, {20, W(4)}, {24, W(1)}, {28, W(5)},
                         {32, "base.dsk"}, {1056, W(0x1234)},
                         {1060, W(0x99)}, {1636, W(0x99)}, {1640, "scsi"},
                         {1652, W(1)}, {1668, W(4032)}, {1680, W(3)}},
                        2048)));
   EXPECT_EQ(f.substr(2048), std::string(512, '\0'));

   /* singleCOWDiskSize 0 stands for 4192256 sectors. */
   LegacySparseHeader h;
   LegacySparseHeader_Decode((const uint8 *)ReadFile(base).data(), &h);
   h.totalCapacity = 10000000;
   EXPECT_EQ(LegacySparseHeader_Capacity(&h, 0), 4192256u);
   EXPECT_EQ(LegacySparseHeader_Capacity(&h, 9000000), 1000000u);
   EXPECT_EQ(LegacySparseHeader_Capacity(&h, 20000000), 0u);
   h.singleCOWDiskSize = 100;
   EXPECT_EQ(LegacySparseHeader_Capacity(&h, 0), 100u);
   h.flags &= ~(uint32)LEGACY_FLAG_BIG;
   EXPECT_EQ(LegacySparseHeader_Capacity(&h, 0), 4032u);
}


TEST_F(SparseFormat, LegacyTextsAreReadBoundedAndTerminated)
{
   std::string raw(2048, 'x');
   LegacySparseHeader h;
   LegacySparseHeader_Decode((const uint8 *)raw.data(), &h);
   EXPECT_EQ(strlen(h.parentFileName), 1024u);
   EXPECT_EQ(strlen(h.name), 60u);
   EXPECT_EQ(strlen(h.description), 512u);
   EXPECT_EQ(strlen(h.driveType), 8u);
   /* Writing back keeps the bytes, the unused side of the union too. */
   std::string out = raw;
   h.flags = 0;
   LegacySparseHeader_Encode(&h, (uint8 *)&out[0]);
   EXPECT_EQ(out.substr(32), raw.substr(32));
}


TEST_F(SparseFormat, CreateFailuresRemoveTheFile)
{
   UseRecordingBackEnd();
   struct {
      uint32 failAt;
      const char *line;
   } cases[] = {
      {1, "Failed to create sparse header"},
      {2, "Failed to create embedded descriptor"},
      {3, "Failed to create primary GD"},
      {4, "Failed to create secondary GD"},
      {5, "Failed to grow file"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.line);
      std::string path = tmp_ / "fail.hvdk";
      AIOMgrRecord_Reset();
      AIOMgrRecord_FailTransfer(c.failAt, AIOMgr_ResultFromErrno(EIO));
      size_t mark = Mark();
      DiskLibExtentCreateParam x = {};
      x.backingFile = (char *)path.c_str();
      x.length = 4096;
      x.grainSize = 8;
      x.embeddedDescSize = 2;
      x.legacyType = DISKLIB_SPARSE_NEW;
      EXPECT_TRUE(DISKLIB_FAILED(SparseExtent_CreateFile(&x)));
      EXPECT_NE(LogSince(mark).find(std::string("DISKLIB-SPARSE: ") + c.line),
                std::string::npos);
      EXPECT_EQ(access(path.c_str(), F_OK), -1);
   }

   /* An existing file is never overwritten. */
   std::string path = tmp_ / "there.hvdk";
   WriteFile(path, "keep");
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)path.c_str();
   x.length = 4096;
   x.grainSize = 8;
   x.legacyType = DISKLIB_SPARSE_NEW;
   size_t mark = Mark();
   EXPECT_EQ(SparseExtent_CreateFile(&x), DISKLIBERR_FILEEXISTS);
   EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSE: failed to create backing file \"" +
                                 path + "\""),
             std::string::npos);
   EXPECT_EQ(ReadFile(path), "keep");
}


TEST_F(SparseFormat, PlanningValues)
{
   DiskLibLegacyMagic magic = {};
   magic.isRoot = TRUE;
   std::string longName(1024, 'p');
   DiskLibLegacyMagic badChild = {};
   badChild.parentFileName = longName.c_str();
   const struct {
      const char *name;
      uint32 format;
      uint64 length, grain, desc;
      const DiskLibLegacyMagic *magic;
      Bool dynamic;
      const char *file;
      DiskLibError valid;
      uint64 need;       /* sectors before the data */
      uint64 query;
   } cases[] = {
      {"1 GiB", DISKLIB_SPARSE_NEW, 2097152, 128, 20, NULL, FALSE, "a", 0, 384, 1},
      {"legacy", DISKLIB_SPARSE_LEGACY, 4032, 128, 0, &magic, FALSE, "a", 0, 9, 5},
      {"legacy on demand", DISKLIB_SPARSE_LEGACY, 4032, 128, 0, &magic, TRUE, "a",
       0, 5, 5},
      {"format 0", 0, 100, 8, 0, NULL, FALSE, "a", DISKLIBERR_INVAL, 0, 1},
      {"format 3", 3, 100, 8, 0, NULL, FALSE, "a", DISKLIBERR_INVAL, 0, 1},
      {"2^32", DISKLIB_SPARSE_NEW, 1ull << 32, 8, 0, NULL, FALSE, "a",
       DISKLIBERR_INVAL, 0, 1},
      {"grain 4", DISKLIB_SPARSE_NEW, 100, 4, 0, NULL, FALSE, "a", DISKLIBERR_INVAL, 0, 1},
      {"grain 24", DISKLIB_SPARSE_NEW, 100, 24, 0, NULL, FALSE, "a", DISKLIBERR_INVAL, 0, 1},
      {"grain 2^17", DISKLIB_SPARSE_NEW, 100, 1 << 17, 0, NULL, FALSE, "a",
       DISKLIBERR_INVAL, 0, 1},
      {"new with legacy fields", DISKLIB_SPARSE_NEW, 100, 8, 0, &magic, FALSE, "a",
       DISKLIBERR_INVAL, 0, 1},
      {"new on demand", DISKLIB_SPARSE_NEW, 100, 8, 0, NULL, TRUE, "a",
       DISKLIBERR_INVAL, 0, 1},
      {"legacy without fields", DISKLIB_SPARSE_LEGACY, 100, 8, 0, NULL, FALSE, "a",
       DISKLIBERR_INVAL, 0, 5},
      {"legacy with descriptor", DISKLIB_SPARSE_LEGACY, 100, 8, 2, &magic, FALSE,
       "a", DISKLIBERR_INVAL, 0, 5},
      {"legacy grain 256", DISKLIB_SPARSE_LEGACY, 100, 256, 0, &magic, FALSE, "a",
       DISKLIBERR_INVAL, 0, 5},
      {"legacy long parent", DISKLIB_SPARSE_LEGACY, 100, 8, 0, &badChild, FALSE,
       "a", DISKLIBERR_INVAL, 0, 5},
      {"quote in name", DISKLIB_SPARSE_NEW, 100, 8, 0, NULL, FALSE, "a\"b",
       DISKLIBERR_INVAL, 0, 1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      DiskLibExtentCreateParam x = {};
      std::string file = tmp_ / c.file;
      x.backingFile = (char *)file.c_str();
      x.length = c.length;
      x.type = DISKEXT_SPARSE;
      x.grainSize = c.grain;
      x.embeddedDescSize = c.desc;
      x.legacyType = c.format;
      x.legacyMagic = c.magic;
      x.dynamicAllocGT = c.dynamic;
      EXPECT_EQ(diskExtentSparseOps.validateCreate(&x), c.valid);
      EXPECT_EQ(diskExtentSparseOps.sparseQuery(&x), c.query);
      if (c.valid == DISKLIBERR_SUCCESS) {
         DiskLibFileList files = {};
         Bool ok = FALSE;
         diskExtentSparseOps.planCreate(&x, &files, &ok);
         ASSERT_NE(files.head, nullptr);
         EXPECT_EQ(files.head->sectors, c.need);
         EXPECT_EQ(std::string(files.head->path), file);
         EXPECT_TRUE(ok);
         DiskLibFileList_Clear(&files);
      }
   }

   /* Past 2 GiB the file system must hold large files. */
   static Bool answer;
   DiskLibSetLargeFileQuery([](const char *) { return answer; });
   DiskLibExtentCreateParam x = {};
   x.backingFile = (char *)"big";
   x.grainSize = 128;
   x.legacyType = DISKLIB_SPARSE_NEW;
   for (uint64 length : {4194304ull - 640 - 1, 4194304ull - 640}) {
      x.length = length;
      Bool ok = TRUE;
      answer = FALSE;
      diskExtentSparseOps.planCreate(&x, NULL, &ok);
      EXPECT_EQ(ok, length < 4194304ull - 640) << length;
      answer = TRUE;
      diskExtentSparseOps.planCreate(&x, NULL, &ok);
      EXPECT_TRUE(ok);
   }
   DiskLibSetLargeFileQuery(NULL);

   char *s = diskExtentSparseOps.createString(&x, "/d", NULL);
   EXPECT_STREQ(s, "SPARSE \"big\"\n");
   free(s);
   x.backingFile = (char *)"/d/e.hvdk";
   s = diskExtentSparseOps.createString(&x, "/d", NULL);
   EXPECT_STREQ(s, "SPARSE \"e.hvdk\"\n");
   free(s);
   s = diskExtentSparseOps.createString(&x, "/other", NULL);
   EXPECT_STREQ(s, "SPARSE \"/d/e.hvdk\"\n");
   free(s);
}


TEST_F(SparseFormat, ProbesReadTheirHeaders)
{
   std::string cur = tmp_ / "cur.hvdk";
   ASSERT_EQ(CreateSparse(cur, 4096, 8, 4), DISKLIBERR_SUCCESS);
   DiskLibLegacyMagic magic = {};
   magic.isRoot = TRUE;
   magic.diskNum = 2;
   magic.numDisks = 3;
   std::string old = tmp_ / "old.dsk";
   ASSERT_EQ(CreateLegacy(old, 4096, 8, magic), DISKLIBERR_SUCCESS);
   WriteFile(tmp_ / "short", "COWD" + std::string(2043, '\0'));
   /* A header one sector in, as a descriptor-less member would hold it. */
   WriteFile(tmp_ / "shifted", std::string(512, '\0') + ReadFile(cur).substr(0, 512));

   struct {
      const char *name;
      bool current, legacy;
      uint64 sector;
   } cases[] = {
      {"cur.hvdk", true, false, 0},
      {"old.dsk", false, true, 0},
      {"short", false, false, 0},
      {"shifted", true, false, 1},
      {"shifted", false, false, 0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      AIOMgrHandle *h = NULL;
      ASSERT_EQ(AIOMgr_Open(&h, (tmp_ / c.name).c_str(), FILEIO_OPEN_ACCESS_READ,
                            FILEIO_OPEN, "Simple"), AIOMGR_SUCCESS);
      uint64 off = 1, size = 1, cap = 1;
      EXPECT_EQ(SparseExtent_ProbeHeader(h, c.sector, &off, &size, &cap) != 0,
                c.current);
      if (c.current) {
         EXPECT_EQ(off, 512u);
         EXPECT_EQ(size, 4u * 512);
         EXPECT_EQ(cap, 4096u);
      }
      EXPECT_TRUE(SparseExtent_ProbeHeader(h, c.sector, NULL, NULL, NULL) ==
                  c.current);
      uint32 num = 0, count = 0;
      EXPECT_EQ(SparseExtent_ProbeLegacy(h, &num, &count) != 0, c.legacy);
      if (c.legacy) {
         EXPECT_EQ(num, 2u);
         EXPECT_EQ(count, 3u);
      }
      AIOMgr_Close(h);
   }
}

} // namespace
