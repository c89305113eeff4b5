/* sparseIO_test.cpp --
 *    Reads and writes of sparse disks through DiskLib_Open: allocation at
 *    the end of the file, runs and their coalescing, children over a
 *    parent, zeroed grains, allocations in flight, the table write
 *    policies and their failures, encryption, and a seeded random mix
 *    checked against a plain model of the disk.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto.h"
#include "cryptoKey.h"
#include "diskLibCreate.h"
#include "keySafe.h"
#include "sparseTest.h"

namespace {

/* Header fields of the current format. */
const size_t kFlagsAt = 8;
const size_t kGDOffsetAt = 56;
const size_t kRGDOffsetAt = 48;

std::string
Pattern(uint64 sectors, uint32 seed)
{
   std::string s(sectors * 512, '\0');
   std::mt19937 rng(seed);
   for (char &c : s) {
      c = (char)(rng() & 0xFF);
   }
   return s;
}


uint64
LE64(const std::string &s, size_t at)
{
   return (uint64)LE32(s, at) | (uint64)LE32(s, at + 4) << 32;
}


/* Entry index of table t as the file holds it (primary or redundant). */
uint32
FileGTE(const std::string &path, uint32 t, uint32 index, bool redundant = false)
{
   std::string f = ReadFile(path);
   uint64 gd = LE64(f, redundant ? kRGDOffsetAt : kGDOffsetAt);
   uint32 gt = LE32(f, gd * 512 + 4 * t);
   return gt == 0 ? 0 : LE32(f, (uint64)gt * 512 + 4 * index);
}


uint32
FileGDE(const std::string &path, uint32 t)
{
   std::string f = ReadFile(path);
   return LE32(f, LE64(f, kGDOffsetAt) * 512 + 4 * t);
}


uint32
FileRGDE(const std::string &path, uint32 t)
{
   std::string f = ReadFile(path);
   return LE32(f, LE64(f, kRGDOffsetAt) * 512 + 4 * t);
}


/* The recorded transfers as "r+len" / "w@sector+len" words, reads by
 * length only (their place depends on which file they hit). */
std::string
Transfers()
{
   std::string s;
   for (uint32 i = 0; i < AIOMgrRecord_Count(); i++) {
      const AIOMgrRecordEntry *e = AIOMgrRecord_Get(i);
      s += (s.empty() ? "" : " ") +
           (e->isWrite ? "w@" + std::to_string(e->offset / 512) : "r") + "+" +
           std::to_string(e->length / 512);
   }
   return s;
}


/* The reads recorded, by length in sectors. */
std::string
Reads()
{
   std::string s;
   for (uint32 i = 0; i < AIOMgrRecord_Count(); i++) {
      const AIOMgrRecordEntry *e = AIOMgrRecord_Get(i);
      if (!e->isWrite) {
         s += (s.empty() ? "" : " ") + std::to_string(e->length / 512);
      }
   }
   return s;
}


struct Done {
   int calls = 0;
   DiskLibError result = 0xFFFFFFFF;
};

void
OnDone(void *data, DiskLibError result)
{
   Done *d = (Done *)data;
   d->calls++;
   d->result = result;
}


class SparseIO : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      UseRecordingBackEnd();
   }

   static DiskLibCreateParam Param(const std::string &path, uint32 type,
                                   uint64 capacity, uint64 grain) {
      DiskLibCreateParam p = {};
      p.fileName = (char *)path.c_str();
      p.createType = type;
      p.adapterType = 1;
      p.capacity = capacity;
      p.grainSize = grain;
      return p;
   }
   /* A monolithicSparse disk: header, 20 descriptor sectors, then the
    * blocks, each table 4 sectors. */
   std::string Mono(const std::string &name, uint64 capacity, uint64 grain) {
      std::string path = tmp_ / name;
      DiskLibCreateParam p = Param(path, DISKLIB_CREATE_MONOLITHIC_SPARSE,
                                   capacity, grain);
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      return path;
   }
   DiskHandle *Open(const std::string &path, uint32 flags = 0) {
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), DISKLIBERR_SUCCESS)
         << path << "\n" << LogText();
      return h;
   }
   static DiskLibError Write(DiskHandle *h, uint64 sector, const std::string &d) {
      return DiskLib_Write(h, sector, d.size() / 512, d.data(), NULL, NULL);
   }
   static std::string Read(DiskHandle *h, uint64 sector, uint64 n) {
      std::string s(n * 512, '?');
      EXPECT_EQ(DiskLib_Read(h, sector, n, &s[0], NULL, NULL), DISKLIBERR_SUCCESS);
      return s;
   }
   uint64 Size(const std::string &path) { return ReadFile(path).size() / 512; }

   /* A monolithicSparse parent p.hvdk filled with a pattern over its
    * first fill sectors and a child c.hvdk over it. */
   std::string Child(uint64 capacity, uint64 grain, uint64 fill) {
      std::string pd = Mono("p.hvdk", capacity, grain);
      std::string cd = tmp_ / "c.hvdk";
      parentData_ = Pattern(fill, 77);
      DiskHandle *h = Open(pd);
      EXPECT_EQ(Write(h, 0, parentData_), DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      h = Open(pd, DISKLIB_FLAG_INFO_ONLY);
      DiskLibCreateParam cp;
      EXPECT_EQ(DiskLib_GetChildCreateParam(h, cd.c_str(), &cp),
                DISKLIBERR_SUCCESS);
      cp.grainSize = grain;
      EXPECT_EQ(DiskLib_CreateChild(h, &cp), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      childExtent_ = cd;
      return cd;
   }

   std::string parentData_;
   std::string childExtent_;
};


TEST_F(SparseIO, WritesAllocateAtTheEndAndReadBackAfterAReopen)
{
   /* 1024 sectors, grain 16: one table, the first grain at 64. */
   std::string path = Mono("d.hvdk", 1024, 16);
   uint64 size = Size(path);
   ASSERT_EQ(size, 32u);
   struct Case {
      uint64 sector;
      uint64 n;
   } cases[] = {
      {100, 1},    /* inside one grain */
      {0, 16},     /* a whole grain */
      {30, 40},    /* partial at both ends, four grains */
      {1008, 16},  /* the last grain */
   };
   DiskHandle *h = Open(path);
   std::string model(1024 * 512, '\0');
   uint32 seed = 1;
   for (const Case &c : cases) {
      std::string d = Pattern(c.n, seed++);
      ASSERT_EQ(Write(h, c.sector, d), DISKLIBERR_SUCCESS);
      model.replace(c.sector * 512, d.size(), d);
   }
   EXPECT_EQ(Read(h, 0, 1024), model);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   /* Grains 6, 0, 1 to 4 and 63, each at the end of the file in turn. */
   EXPECT_EQ(Size(path), size + 7 * 16);
   EXPECT_EQ(FileGTE(path, 0, 6), 32u);
   EXPECT_EQ(FileGTE(path, 0, 0), 48u);
   EXPECT_EQ(FileGTE(path, 0, 1), 64u);
   EXPECT_EQ(FileGTE(path, 0, 3), 96u);
   EXPECT_EQ(FileGTE(path, 0, 4), 112u);
   EXPECT_EQ(FileGTE(path, 0, 63), 128u);
   EXPECT_EQ(FileGTE(path, 0, 5), 0u);
   EXPECT_EQ(FileGTE(path, 0, 63, true), 128u) << "the redundant table too";

   h = Open(path, DISKLIB_FLAG_READ_ONLY);
   EXPECT_EQ(Read(h, 0, 1024), model);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   /* Overwriting present grains allocates nothing. */
   h = Open(path);
   ASSERT_EQ(Write(h, 0, Pattern(64, 9)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Size(path), size + 7 * 16);
}


TEST_F(SparseIO, SequentialWritesAreContiguousAndRunsCoalesce)
{
   /* 16 grains of 128 sectors in one 1 MiB write. */
   std::string path = Mono("d.hvdk", 8192, 128);
   DiskHandle *h = Open(path);
   std::string d = Pattern(2048, 5);
   AIOMgrRecord_Reset();
   ASSERT_EQ(Write(h, 0, d), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   uint32 first = FileGTE(path, 0, 0);
   for (uint32 i = 0; i < 16; i++) {
      EXPECT_EQ(FileGTE(path, 0, i), first + i * 128) << i;
   }
   /* The data goes in runs of at most 10 grains. */
   std::string t = Transfers();
   EXPECT_NE(t.find("w@" + std::to_string(first) + "+1280"), std::string::npos) << t;
   EXPECT_NE(t.find("w@" + std::to_string(first + 1280) + "+768"),
             std::string::npos) << t;

   struct Case {
      uint32 maxCoalesced;
      uint32 splitStress;
      uint8 coalescing;
      const char *reads;
   } cases[] = {
      {10, 0, 1, "1280 768"},
      {4, 0, 1, "512 512 512 512"},
      {10, 384, 1, "384 384 384 384 384 128"},
      /* Without coalescing the transfer reads grain by grain. */
      {10, 0, 0, "128 128 128 128 128 128 128 128 128 128 128 128 128 128 128 128"},
   };
   for (const Case &c : cases) {
      DiskLibOptions *o = DiskLib_GetOptions();
      o->maxNumGrainsCoalesced = c.maxCoalesced;
      o->sparseSplitStress = c.splitStress;
      o->grainCoalescing = c.coalescing;
      h = Open(path, DISKLIB_FLAG_READ_ONLY);
      /* Loads the table; a sector outside the range read below, which
       * the data cache would otherwise serve itself. */
      Read(h, 4096, 1);
      AIOMgrRecord_Reset();
      EXPECT_EQ(Read(h, 0, 2048), d);
      EXPECT_EQ(Reads(), c.reads) << c.maxCoalesced << " " << c.splitStress;
      DiskLib_Close(h);
   }
}


TEST_F(SparseIO, TwoExtentDiskWritesAcrossItsExtents)
{
   /* The first extent ends at 4192256 sectors. */
   std::string desc = tmp_ / "two.hvdk";
   std::string a = tmp_ / "two-s001.hvdk", b = tmp_ / "two-s002.hvdk";
   DiskLibCreateParam p = Param(desc, DISKLIB_CREATE_2GB_SPARSE,
                                4192256 + 1024, 16);
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   uint64 sizeA = Size(a), sizeB = Size(b);

   DiskHandle *h = Open(desc);
   std::string d = Pattern(40, 3);
   const uint64 at = 4192256 - 24;
   ASSERT_EQ(Write(h, at, d), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   /* 24 sectors into the last two grains of the first, 16 into the first
    * grain of the second. */
   EXPECT_EQ(Size(a), sizeA + 32);
   EXPECT_EQ(Size(b), sizeB + 16);
   h = Open(desc, DISKLIB_FLAG_READ_ONLY);
   EXPECT_EQ(Read(h, at, 40), d);
   EXPECT_EQ(Read(h, at - 10, 10), std::string(10 * 512, '\0'));
   DiskLib_Close(h);
}


/* A read cut where the extents end and where runs of grains end fills
 * the caller's buffers and leaves its vector, whose entries the layers
 * under a waiting caller share, as it was. */
TEST_F(SparseIO, AReadCutIntoPiecesLeavesTheCallersVectorAsItWas)
{
   std::string desc = tmp_ / "two.hvdk";
   DiskLibCreateParam p = Param(desc, DISKLIB_CREATE_2GB_SPARSE,
                                4192256 + 1024, 16);
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   const uint64 end = 4192256;   /* of the first extent */
   const uint64 at = end - 64, n = 128;
   std::string model(n * 512, '\0');
   DiskHandle *h = Open(desc);
   /* Present and absent grains on both sides of the extents' border. */
   for (uint64 s : {end - 64, end - 32, end + 16, end + 48}) {
      std::string d = Pattern(16, (uint32)s);
      ASSERT_EQ(Write(h, s, d), DISKLIBERR_SUCCESS);
      model.replace((s - at) * 512, d.size(), d);
   }

   std::string buf(n * 512, '?');
   /* Entries of uneven lengths, straddling sectors and the cuts. */
   std::vector<IOVectorEntry> entries;
   for (size_t off = 0, len = 700; off < buf.size(); len = len * 3 % 4093 + 1) {
      size_t take = std::min(len, buf.size() - off);
      entries.push_back({&buf[off], take});
      off += take;
   }
   const std::vector<IOVectorEntry> before = entries;
   IOVector v = {};
   v.read = TRUE;
   v.startSector = at;
   v.numSectors = n;
   v.numBytes = n * 512;
   v.numEntries = (uint32)entries.size();
   v.entries = entries.data();
   ASSERT_EQ(DiskLib_RWv(h, &v, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(buf == model);
   EXPECT_EQ(v.startSector, at);
   EXPECT_EQ(v.numEntries, before.size());
   EXPECT_EQ(v.entries, entries.data());
   for (size_t i = 0; i < before.size(); i++) {
      EXPECT_EQ(entries[i].iov_base, before[i].iov_base) << i;
      EXPECT_EQ(entries[i].iov_len, before[i].iov_len) << i;
   }
   DiskLib_Close(h);
}


TEST_F(SparseIO, ChildWritesReadThePartsOfTheGrainTheyMiss)
{
   struct Case {
      uint64 sector;
      uint64 n;
      const char *parentReads;
      uint64 grains;
   } cases[] = {
      {64, 1, "128", 1},         /* 512 bytes: one read of the grain */
      {272, 128, "16 112", 2},   /* head and tail apart */
      {512, 256, "", 2},         /* whole grains */
      {200, 40, "72 16", 1},     /* past the threshold: head and tail */
      {8000, 8, "", 1},          /* the parent has nothing there */
   };
   std::string cd = Child(8192, 128, 4096);
   std::string model = parentData_ + std::string(4096 * 512, '\0');
   DiskHandle *h = Open(cd, DISKLIB_FLAG_OPEN_CHAIN);
   ASSERT_NE(h, nullptr);
   uint32 seed = 100;
   for (const Case &c : cases) {
      /* Both tables in the cache first. */
      Read(h, 0, 8192);
      uint64 before = Size(childExtent_);
      AIOMgrRecord_Reset();
      std::string d = Pattern(c.n, seed++);
      ASSERT_EQ(Write(h, c.sector, d), DISKLIBERR_SUCCESS);
      model.replace(c.sector * 512, d.size(), d);
      EXPECT_EQ(Reads(), c.parentReads) << c.sector;
      EXPECT_EQ(Size(childExtent_), before + c.grains * 128) << c.sector;
   }
   EXPECT_EQ(Read(h, 0, 8192), model);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   h = Open(cd, DISKLIB_FLAG_OPEN_CHAIN | DISKLIB_FLAG_READ_ONLY);
   EXPECT_EQ(Read(h, 0, 8192), model);
   DiskLib_Close(h);
}


TEST_F(SparseIO, ZeroWritesFromTheZeroAreaBecomeZeroedGrains)
{
   for (bool flag : {true, false}) {
      SCOPED_TRACE(flag);
      std::string cd = Child(8192, 128, 4096);
      if (flag) {
         Poke(childExtent_, kFlagsAt, 4, LE32(ReadFile(childExtent_), kFlagsAt) |
                                            SPARSE_FLAG_ZEROED_GTE);
      }
      DiskHandle *h = Open(cd, DISKLIB_FLAG_OPEN_CHAIN);
      Read(h, 0, 8192);
      uint64 before = Size(childExtent_);
      ASSERT_EQ(DiskLib_Write(h, 256, 128, DiskLib_ZeroArea(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(Read(h, 256, 128), std::string(128 * 512, '\0'));
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      EXPECT_EQ(FileGTE(childExtent_, 0, 2), flag ? 1u : before);
      EXPECT_EQ(Size(childExtent_), flag ? before : before + 128);

      /* A zeroed grain written again gets a grain of its own. */
      h = Open(cd, DISKLIB_FLAG_OPEN_CHAIN);
      std::string d = Pattern(8, 4);
      ASSERT_EQ(Write(h, 300, d), DISKLIBERR_SUCCESS);
      std::string want(128 * 512, '\0');
      want.replace(44 * 512, d.size(), d);
      EXPECT_EQ(Read(h, 256, 128), want);
      DiskLib_Close(h);
      for (const char *f : {"p.hvdk", "c.hvdk"}) {
         unlink((tmp_ / f).c_str());
      }
   }
}


TEST_F(SparseIO, BackToBackWritesIntoOneGrainAllocateItOnce)
{
   std::string cd = Child(8192, 128, 4096);
   DiskHandle *h = Open(cd, DISKLIB_FLAG_OPEN_CHAIN);
   Read(h, 0, 8192);
   uint64 before = Size(childExtent_);
   std::string a = Pattern(8, 1), b = Pattern(8, 2);
   Done da, db;
   AIOMgrRecord_HoldCompletions(TRUE);
   EXPECT_EQ(DiskLib_Write(h, 8, 8, a.data(), OnDone, &da), DISKLIBERR_ASYNC);
   EXPECT_EQ(DiskLib_Write(h, 64, 8, b.data(), OnDone, &db), DISKLIBERR_ASYNC);
   EXPECT_EQ(da.calls + db.calls, 0);
   while (AIOMgrRecord_ReleaseHeld() > 0) {
   }
   AIOMgrRecord_HoldCompletions(FALSE);
   EXPECT_EQ(da.calls, 1);
   EXPECT_EQ(db.calls, 1);
   EXPECT_EQ(da.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(db.result, DISKLIBERR_SUCCESS);
   std::string want = parentData_.substr(0, 128 * 512);
   want.replace(8 * 512, a.size(), a);
   want.replace(64 * 512, b.size(), b);
   EXPECT_EQ(Read(h, 0, 128), want);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Size(childExtent_), before + 128);
}


TEST_F(SparseIO, AllocationsBeyondTableEntriesOrOffTheGrainLayoutFail)
{
   std::string path = Mono("d.hvdk", 1024, 16);

   /* The end of file one sector off the grain layout. */
   std::string f = ReadFile(path);
   WriteFile(path, f + std::string(512, '\0'));
   /* The checker would refuse the open; the write path must cope too. */
   DiskLib_GetOptions()->disableSparseChecker = 1;
   DiskHandle *h = Open(path);
   DiskLib_GetOptions()->disableSparseChecker = 0;
   size_t mark = Mark();
   EXPECT_EQ(Write(h, 0, Pattern(1, 1)), DISKLIBERR_INVALIDDISK);
   EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSE: Last sector has become "
                                 "invalid: 33 vs. 33\n"),
             std::string::npos) << LogSince(mark);
   DiskLib_Close(h);
   EXPECT_EQ(Size(path), 33u);
   EXPECT_EQ(FileGTE(path, 0, 0), 0u);

   /* A grain that would reach 2^32 sectors. */
   WriteFile(path, f);
   DiskExtent *e = NULL;
   ASSERT_EQ(OpenSparse(path, 0, &e), DISKLIBERR_SUCCESS);
   SparseExtent *se = (SparseExtent *)e;
   std::string d = Pattern(64, 2);
   IOVectorEntry entry;
   IOVector v;
   Done loaded;
   DiskLibIOCompletion loadRec;
   IOVector_InitSingle(&v, &entry, 0, 1, 512, &d[0], TRUE);
   DiskLibCompletion_Init(&loadRec, v.numBytes, OnDone, &loaded, FALSE);
   diskExtentSparseOps.rwv(e, NULL, &v, &loadRec);
   ASSERT_EQ(loaded.result, DISKLIBERR_SUCCESS);
   se->endOfFile = 0x100000000ull - 16 * 3;
   struct Case {
      uint64 sector;
      uint64 n;
      DiskLibError want;
   } cases[] = {
      {0, 64, DISKLIBERR_NOSPACE},   /* four grains, three fit */
      {0, 48, DISKLIBERR_SUCCESS},   /* the last grain ends at 2^32 (its
                                      * data write made to fail) */
      {48, 1, DISKLIBERR_NOSPACE},
   };
   for (const Case &c : cases) {
      uint64 eof = se->endOfFile;
      IOVector_InitSingle(&v, &entry, c.sector, c.n, 512, &d[0], FALSE);
      Done done;
      DiskLibIOCompletion rec;
      DiskLibCompletion_Init(&rec, v.numBytes, OnDone, &done, FALSE);
      AIOMgrRecord_Reset();
      AIOMgrRecord_FailTransfer(3, AIOMgr_ResultFromFileIO(FILEIO_ERROR));
      AIOMgrRecord_HoldCompletions(TRUE);
      diskExtentSparseOps.rwv(e, NULL, &v, &rec);
      AIOMgrRecord_HoldCompletions(FALSE);
      if (c.want == DISKLIBERR_SUCCESS) {
         /* The data write is held: its place is the last grains'. */
         EXPECT_EQ(done.calls, 0);
         EXPECT_EQ(se->endOfFile, 0x100000000ull);
         EXPECT_EQ(SparseGTCache_Entry(&se->md->gt, 0, 2), 0xFFFFFFF0u);
         AIOMgrRecord_ReleaseHeld();
         EXPECT_NE(done.result, DISKLIBERR_SUCCESS);
         continue;
      }
      EXPECT_EQ(done.calls, 1);
      EXPECT_EQ(done.result, c.want);
      EXPECT_EQ(se->endOfFile, eof) << c.sector;
      EXPECT_EQ(AIOMgrRecord_Count(), 0u) << Transfers();
      EXPECT_EQ(SparseGTCache_Entry(&se->md->gt, 0, c.sector / 16), 0u);
   }
   /* The extent is not closed: its header would record the fake end. */
   se->endOfFile = 64;
   diskExtentSparseOps.close(e);
}


TEST_F(SparseIO, LegacyDiskMakesItsTablesOnFirstWrite)
{
   /* Two tables of 512 grains of 8 sectors, none made at create. */
   DiskLibLegacyMagic magic = {};
   magic.isRoot = TRUE;
   magic.totalCapacity = 8192;
   magic.numDisks = 1;
   std::string path = tmp_ / "old.dsk";
   ASSERT_EQ(CreateLegacy(path, 8192, 8, magic, TRUE), DISKLIBERR_SUCCESS);
   std::string f = ReadFile(path);
   uint32 root = LE32(f, 20);
   uint64 eof = Size(path);
   ASSERT_EQ(LE32(f, root * 512 + 4), 0u);

   DiskHandle *h = Open(path);
   std::string d = Pattern(8, 6);
   AIOMgrRecord_Reset();
   ASSERT_EQ(Write(h, 5000, d), DISKLIBERR_SUCCESS);
   /* The header with the new content id, then the zero table at the
    * end, the directory, the table and the grain. */
   EXPECT_EQ(RecordedTransfers(),
             "w@0+2048 w@" + std::to_string(eof * 512) + "+2048 w@" +
             std::to_string(root * 512) + "+8 w@" + std::to_string(eof * 512) +
             "+2048 w@" + std::to_string((eof + 4) * 512) + "+4096");
   /* A directory that cannot be written makes no table. */
   AIOMgrRecord_Reset();
   AIOMgrRecord_FailTransfer(2, AIOMgr_ResultFromFileIO(FILEIO_ERROR));
   size_t mark = Mark();
   EXPECT_NE(Write(h, 0, d), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("\" : failed to write GD to disk. 0 byte(s) "
                                 "processed."),
             std::string::npos) << LogSince(mark);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   f = ReadFile(path);
   EXPECT_EQ(LE32(f, root * 512), 0u);
   EXPECT_EQ(LE32(f, root * 512 + 4), eof);
   EXPECT_EQ(LE32(f, eof * 512 + 4 * ((5000 - 4096) / 8)), eof + 4);
   EXPECT_EQ(LE32(f, 28), eof + 12) << "freeSector records the end";
   /* The table the failed write left at the end is a hole after the last
    * grain: the disk needs a repair, which cuts it. */
   EXPECT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_NEEDSREPAIR);
   DiskLibDiskCheck *c = NULL;
   ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &c), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(c->summary.errorsFound && !c->summary.unrepairable);
   EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, c), DISKLIBERR_SUCCESS);
   DiskLib_FreeCheckResult(c);
   EXPECT_EQ(ReadFile(path).size(), f.size() - 4 * 512);
   h = Open(path, DISKLIB_FLAG_READ_ONLY);
   std::string want(16 * 512, '\0');
   want.replace(8 * 512, d.size(), d);
   EXPECT_EQ(Read(h, 4992, 16), want);
   DiskLib_Close(h);
}


class SparsePolicy : public SparseIO {
protected:
   /* 40 tables of 4 sectors, grain 8: tables at 4 + 4t from gdOffset. */
   std::string Disk() {
      path_ = Mono("d.hvdk", 40 * 4096, 8);
      std::string f = ReadFile(path_);
      gd_ = LE64(f, kGDOffsetAt);
      rgd_ = LE64(f, kRGDOffsetAt);
      return path_;
   }
   /* The grain of table t, first entry. */
   static uint64 In(uint32 t) { return (uint64)t * 4096; }
   std::string GT(uint32 t, uint32 n = 1) {
      return "w@" + std::to_string(FileGDE(path_, t)) + "+" +
             std::to_string(4 * n);
   }
   std::string RGT(uint32 t, uint32 n = 1) {
      return "w@" + std::to_string(FileRGDE(path_, t)) + "+" +
             std::to_string(4 * n);
   }
   /* Only the table writes recorded since the last reset. */
   std::string TableWrites() {
      std::string s;
      for (uint32 i = 0; i < AIOMgrRecord_Count(); i++) {
         const AIOMgrRecordEntry *e = AIOMgrRecord_Get(i);
         uint64 at = e->offset / 512;
         if (e->isWrite && at >= rgd_ && at < overHead()) {
            s += (s.empty() ? "" : " ") + std::string("w@") +
                 std::to_string(at) + "+" + std::to_string(e->length / 512);
         }
      }
      return s;
   }
   uint64 overHead() { return LE64(ReadFile(path_), 64); }
   /* Opens, makes the first write (the content id) out of the way and
    * loads every table. */
   DiskHandle *OpenWritten() {
      DiskHandle *h = Open(path_);
      EXPECT_EQ(Write(h, In(39), Pattern(8, 39)), DISKLIBERR_SUCCESS);
      Read(h, 0, 40 * 4096);
      DiskLib_Wait(h);
      AIOMgrRecord_Reset();
      return h;
   }
   std::string path_;
   uint64 gd_ = 0, rgd_ = 0;
};


TEST_F(SparsePolicy, NoDelayWritesRedundantTablePrimaryTableThenData)
{
   Disk();
   DiskHandle *h = OpenWritten();
   ASSERT_EQ(Write(h, In(3), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   uint64 eof = Size(path_) - 8;
   EXPECT_EQ(RGT(3), "w@" + std::to_string(rgd_ + 1 + 3 * 4) + "+4");
   EXPECT_EQ(Transfers(), RGT(3) + " " + GT(3) + " w@" + std::to_string(eof) +
                             "+8");
   EXPECT_EQ(FileGTE(path_, 3, 0), eof);
   EXPECT_EQ(FileGTE(path_, 3, 0, true), eof);
   DiskLib_Close(h);
}


TEST_F(SparsePolicy, DelayedPoliciesWriteTablesWhenTheirTimeComes)
{
   Disk();
   DiskLibOptions *o = DiskLib_GetOptions();

   /* delayToFlush: at poll, at an I/O-mode change and at close. */
   o->gtWritePolicy = o->rgtWritePolicy = DISKLIB_WRITE_DELAYTOFLUSH;
   DiskHandle *h = OpenWritten();
   ASSERT_EQ(Write(h, In(3), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), "");
   EXPECT_EQ(FileGTE(path_, 3, 0), 0u);
   DiskLib_Wait(h);
   EXPECT_EQ(TableWrites(), RGT(3) + " " + GT(3));
   AIOMgrRecord_Reset();
   ASSERT_EQ(Write(h, In(5), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_SetIOMode(h, 3), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), RGT(5) + " " + GT(5));
   AIOMgrRecord_Reset();
   ASSERT_EQ(Write(h, In(6), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites().find(RGT(6) + " " + GT(6)), 0u) << TableWrites();
   EXPECT_NE(FileGTE(path_, 6, 0), 0u);

   /* delayToGTChange: table 3 when table 7 changes, 7 at the next flush. */
   o->gtWritePolicy = o->rgtWritePolicy = DISKLIB_WRITE_DELAYTOGTCHANGE;
   h = OpenWritten();
   ASSERT_EQ(Write(h, In(3) + 8, Pattern(8, 2)), DISKLIBERR_SUCCESS);
   ASSERT_EQ(Write(h, In(3) + 16, Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), "");
   ASSERT_EQ(Write(h, In(7), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), RGT(3) + " " + GT(3));
   AIOMgrRecord_Reset();
   DiskLib_Wait(h);
   EXPECT_EQ(TableWrites(), RGT(7) + " " + GT(7));
   DiskLib_Close(h);

   /* delayToNChanges, N = 5: the fifth change writes every dirty table,
    * adjacent ones together. */
   o->gtWritePolicy = o->rgtWritePolicy = DISKLIB_WRITE_DELAYTONCHANGES;
   o->maxChangesBeforeFlush = 5;
   h = OpenWritten();
   for (uint32 t = 10; t < 14; t++) {
      ASSERT_EQ(Write(h, In(t), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   }
   EXPECT_EQ(TableWrites(), "");
   ASSERT_EQ(Write(h, In(20), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), RGT(10, 4) + " " + RGT(20) + " " + GT(10, 4) + " " +
                               GT(20));
   DiskLib_Close(h);

   /* periodic: DiskLib_FlushPeriodic writes them. */
   o->gtWritePolicy = o->rgtWritePolicy = DISKLIB_WRITE_PERIODIC;
   h = OpenWritten();
   ASSERT_EQ(Write(h, In(25), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), "");
   DiskLib_FlushPeriodic();
   EXPECT_EQ(TableWrites(), RGT(25) + " " + GT(25));
   DiskLib_Close(h);
}


TEST_F(SparsePolicy, IOModeSwitchesToTheBigJobPoliciesAndBack)
{
   Disk();
   DiskHandle *h = OpenWritten();
   EXPECT_EQ(DiskLib_SetIOMode(h, 1), DISKLIBERR_SUCCESS);
   ASSERT_EQ(Write(h, In(2), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), "");
   EXPECT_EQ(DiskLib_SetIOMode(h, 0), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), RGT(2) + " " + GT(2));
   AIOMgrRecord_Reset();
   ASSERT_EQ(Write(h, In(4), Pattern(8, 2)), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), RGT(4) + " " + GT(4));
   DiskLib_Close(h);
}


TEST_F(SparsePolicy, AFlushMergesAdjacentTablesUpTo128Sectors)
{
   Disk();
   DiskLib_GetOptions()->gtWritePolicy = DISKLIB_WRITE_DELAYTOFLUSH;
   DiskLib_GetOptions()->rgtWritePolicy = DISKLIB_WRITE_DELAYTOFLUSH;
   DiskHandle *h = OpenWritten();
   for (uint32 t = 0; t < 40; t++) {
      if (t != 34) {
         ASSERT_EQ(Write(h, In(t), Pattern(8, t)), DISKLIBERR_SUCCESS);
      }
   }
   EXPECT_EQ(TableWrites(), "");
   DiskLib_Wait(h);
   /* Table 39 is clean: the first write reached the file before. */
   EXPECT_EQ(TableWrites(), RGT(0, 32) + " " + RGT(32, 2) + " " + RGT(35, 4) +
                               " " + GT(0, 32) + " " + GT(32, 2) + " " +
                               GT(35, 4));
   DiskLib_Close(h);
   h = Open(path_, DISKLIB_FLAG_READ_ONLY);
   for (uint32 t = 0; t < 40; t++) {
      EXPECT_EQ(Read(h, In(t), 8), t == 34 ? std::string(8 * 512, '\0')
                                            : Pattern(8, t));
   }
   DiskLib_Close(h);
}


TEST_F(SparsePolicy, AFailedTableWriteFailsTheRequestOrTheClose)
{
   Disk();
   /* noDelay: the request fails; the table reaches the file at the
    * next flush. */
   DiskHandle *h = OpenWritten();
   AIOMgrRecord_FailTransfer(2, AIOMgr_ResultFromFileIO(FILEIO_ERROR));
   size_t mark = Mark();
   std::string d = Pattern(8, 3);
   EXPECT_NE(Write(h, In(3), d), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("\" : Failed to write GT 3. Requested 2048 "
                                 "byte(s), returned 0 byte(s)."),
             std::string::npos) << LogSince(mark);
   EXPECT_EQ(FileGTE(path_, 3, 0), 0u);
   EXPECT_NE(FileGTE(path_, 3, 0, true), 0u);
   AIOMgrRecord_Reset();
   DiskLib_Wait(h);
   EXPECT_EQ(TableWrites(), GT(3));
   AIOMgrRecord_Reset();
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(TableWrites(), "") << "nothing is left dirty";
   h = Open(path_, DISKLIB_FLAG_READ_ONLY);
   EXPECT_EQ(Read(h, In(3), 8), d);
   DiskLib_Close(h);

   /* delayToFlush: the close reports it and leaves the file unclean. */
   DiskLib_GetOptions()->gtWritePolicy = DISKLIB_WRITE_DELAYTOFLUSH;
   DiskLib_GetOptions()->rgtWritePolicy = DISKLIB_WRITE_DELAYTOFLUSH;
   h = OpenWritten();
   ASSERT_EQ(Write(h, In(8), d), DISKLIBERR_SUCCESS);
   AIOMgrRecord_Reset();
   AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromFileIO(FILEIO_ERROR));
   EXPECT_NE(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadFile(path_)[72], 1);
}


TEST_F(SparseIO, EncryptedDiskReadsBackAndHidesItsGrains)
{
   const CryptoCipher *aes = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   KeySafeUserRing *user = NULL;
   CryptoKey *userKey = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&user), KEYSAFE_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(aes, &userKey), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(user, userKey), KEYSAFE_SUCCESS);
   DiskLibEncryptionParams *params = DiskLib_AllocEncryptionParams(TRUE);
   ASSERT_NE(params, nullptr);
   DiskLib_SetEncryptionKeySafe(params, user);

   std::string desc = tmp_ / "e.hvdk", ext = desc;
   DiskLibCreateParam p = Param(desc, DISKLIB_CREATE_MONOLITHIC_SPARSE, 1024, 16);
   p.encryption = params;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);

   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(desc.c_str(), 0, user, &h), DISKLIBERR_SUCCESS);
   std::string d = Pattern(40, 8);
   ASSERT_EQ(Write(h, 20, d), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Read(h, 20, 40), d);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Open(desc.c_str(), DISKLIB_FLAG_READ_ONLY, user, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Read(h, 0, 80), std::string(20 * 512, '\0') + d +
                                std::string(20 * 512, '\0'));
   DiskLib_Close(h);

   std::string f = ReadFile(ext);
   uint32 g = FileGTE(ext, 0, 1);
   ASSERT_GT(g, 1u);
   EXPECT_EQ(f.find(d.substr(0, 512)), std::string::npos);
   EXPECT_NE(f.substr((uint64)g * 512 + 4 * 512, 512), d.substr(0, 512));

   DiskLib_FreeEncryptionParams(params);
   CryptoKey_Free(userKey);
   KeySafeUserRing_Destroy(user);
}


TEST_F(SparseIO, SeededRandomMixMatchesAPlainModel)
{
   /* 16 MiB, grain 128, a parent written in a few places. */
   const uint64 cap = 32768;
   std::string cd = Child(cap, 128, 3000);
   std::string model = parentData_ + std::string((cap - 3000) * 512, '\0');
   DiskLibOptions *o = DiskLib_GetOptions();
   o->gtWritePolicy = DISKLIB_WRITE_DELAYTONCHANGES;
   o->maxChangesBeforeFlush = 3;

   std::mt19937 rng(4242);
   DiskHandle *h = Open(cd, DISKLIB_FLAG_OPEN_CHAIN);
   ASSERT_NE(h, nullptr);
   for (int i = 0; i < 300; i++) {
      uint64 n = 1 + rng() % (rng() % 4 == 0 ? 2048 : 64);
      uint64 at = rng() % (cap - n + 1);
      if (rng() % 2 == 0) {
         std::string d = Pattern(n, (uint32)rng());
         if (rng() % 8 == 0) {
            d.assign(n * 512, '\0');
         }
         ASSERT_EQ(Write(h, at, d), DISKLIBERR_SUCCESS) << i;
         model.replace(at * 512, d.size(), d);
      } else {
         ASSERT_EQ(Read(h, at, n), model.substr(at * 512, n * 512)) << i;
      }
   }
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   h = Open(cd, DISKLIB_FLAG_OPEN_CHAIN | DISKLIB_FLAG_READ_ONLY);
   EXPECT_TRUE(Read(h, 0, cap) == model);
   DiskLib_Close(h);
}

} // namespace
