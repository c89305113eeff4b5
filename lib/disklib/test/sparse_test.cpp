/* sparse_test.cpp --
 *    Opening and closing sparse extents: through DiskLib_Open and the
 *    kind's table, the check and the unclean-shutdown byte, the
 *    redundant copy, damaged headers, the legacy header's values and the
 *    slots that walk the tables.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "descriptor.h"
#include "sparseTest.h"

namespace {

// Opens sparse extents in the ways the library allows and checks three traces they leave: the
// recorded transfers, the header's bytes and the log. A replaceable checker counts its calls in
// checks and reports an error when checkFinds is set; both are globals because the checker is a
// plain function, and the fixture resets them for each test. Headers are damaged by writing bytes
// into closed files, which are then opened through DiskLib_Open or directly through the extent's
// table of operations. Transfer records are reset just before the step under test, because
// positions and failures are counted from there.
int checks;
bool checkFinds;

DiskLibError
CountingCheck(DiskExtent *, Bool, DiskLibCheckResult **result)
{
   // Success means that the check itself ran. What it found is told by result: NULL for nothing,
   // otherwise a zeroed record with an error count of 1, which makes an open end with
   // DISKLIBERR_NEEDSREPAIR.
   checks++;
   *result = NULL;
   if (checkFinds) {
      *result = (DiskLibCheckResult *)calloc(1, sizeof **result);
      (*result)->errors = 1;
   }
   return DISKLIBERR_SUCCESS;
}


// The checker and the two options are shared by the whole process, so they are put back at the end
// of each test, before the base class cleans up. Tests that want the real check simply install
// none.
class Sparse : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      UseRecordingBackEnd();
      checks = 0;
      checkFinds = false;
      DiskLib_GetOptions()->redundantGrainMetadata = 1;
   }
   void TearDown() override {
      SparseExtent_SetChecker(NULL);
      DiskLib_GetOptions()->redundantGrainMetadata = 1;
      DiskLib_GetOptions()->sparseOpenForceCheck = 0;
      DiskLogTest::TearDown();
   }
   /* An embedded-descriptor disk of 8192 sectors: header, 20 descriptor
    * sectors, the blocks at 21 and 26 (GDE[0] 27), 128 sectors long. */
   std::string Disk(const std::string &name = "disk.hvdk") {
      // With 128-sector grains the 8192 sectors are 64 grains in one table of 2048 bytes. The
      // directory at 26 is byte 13312, which appears in the recorded transfers, and its table
      // takes sectors 27 to 30.
      std::string path = tmp_ / name;
      EXPECT_EQ(CreateSparse(path, 8192, 128, 20), DISKLIBERR_SUCCESS);
      return path;
   }
};


TEST_F(Sparse, OpenThroughTheLibraryChecksAndMarksUnclean)
{
   std::string path = Disk();
   SparseExtent_SetChecker(CountingCheck);

   /* A clean read-only open checks nothing and writes nothing. */
   DiskHandle *h = NULL;
   AIOMgrRecord_Reset();
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(checks, 0);
   // The header and the directory's single 4-byte entry are read. The table itself is not touched
   // by an open.
   EXPECT_EQ(RecordedTransfers(), "r@0+512 r@13312+4");
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(RecordedTransfers(), "r@0+512 r@13312+4");

   /* Read-write: checked, the byte 1 written before anything else, and
    * 0 again as the close's last write. */
   AIOMgrRecord_Reset();
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(checks, 1);
   // The mark goes out before the directory is read, so a crash at a later point finds the disk
   // already marked.
   EXPECT_EQ(RecordedTransfers(), "r@0+512 w@0+512 r@13312+4");
   EXPECT_EQ(ReadFile(path)[72], 1);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(RecordedTransfers(), "r@0+512 w@0+512 r@13312+4 w@0+512");
   EXPECT_EQ(ReadFile(path)[72], 0);

   /* After a crash a read-only open checks, and refuses what it finds. */
   Poke(path, 72, 1, 1);
   // The poked byte stands for a crash: the disk was open for writing and never closed.
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(checks, 2);
   DiskLib_Close(h);
   // A read-only handle must not clear the mark, or the next writer would not learn of the crash.
   EXPECT_EQ(ReadFile(path)[72], 1);
   checkFinds = true;
   size_t mark = Mark();
   // This refused open runs the checker too, the third call, which is why the forced check further
   // on brings the count to 4.
   EXPECT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_NEEDSREPAIR);
   EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSE: \"" + path +
                                 "\" : failed to open (14): Disk needs repair.\n"),
             std::string::npos);
   checkFinds = false;

   /* The option forces the check of a clean read-only open. */
   Poke(path, 72, 1, 0);
   DiskLib_GetOptions()->sparseOpenForceCheck = 1;
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(checks, 4);
   DiskLib_Close(h);

   /* Information only: no check, nothing in memory, grain size 0. */
   AIOMgrRecord_Reset();
   DiskExtent *e = NULL;
   // The option that forces checks is still on, and the count stays at 4 all the same: an
   // information-only open skips the check altogether.
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY, &e),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(checks, 4);
   ExtentInfo *info = NULL;
   ASSERT_EQ(diskExtentSparseOps.getInfo(e, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(std::string(info->fileName), path);
   EXPECT_EQ(info->capacity, 8192u);
   EXPECT_EQ(info->hostSize, 128u * 512);
   EXPECT_EQ(info->kind, (uint32)DISKEXT_SPARSE);
   // With no tables loaded the grain size is given as 0 rather than as the header's 128.
   EXPECT_EQ(info->grainSize, 0u);
   EXPECT_EQ(info->extra1, nullptr);
   ExtentInfo_Free(info);
   EXPECT_EQ(diskExtentSparseOps.close(e), DISKLIBERR_SUCCESS);
   // The single header read covers the open, the information and the close.
   EXPECT_EQ(RecordedTransfers(), "r@0+512");
}


TEST_F(Sparse, OpenFailures)
{
   std::string path = Disk();
   std::string v3 = tmp_ / "v3.hvdk";
   // A sound disk with nothing but its version changed, so the version alone is the reason for the
   // refusal.
   WriteFile(v3, ReadFile(path));
   Poke(v3, 4, 4, 3);
   // Too short to hold a header: 2047 bytes with no known start, and a file that ends after its
   // first four bytes.
   WriteFile(tmp_ / "short", std::string(2047, 'k'));
   WriteFile(tmp_ / "tiny", "KDMV");

   const struct {
      const char *name;
      std::string rest;
      uint32 flags;
      DiskLibError err;
      std::string line;
   } cases[] = {
      {"version 3", "\"" + v3 + "\"", DISKLIB_FLAG_READ_ONLY,
       DISKLIBERR_UNSUPPORTEDDISKVERSION,
       "\"" + v3 + "\" : failed to open (22): Unsupported file header version.\n"},
      {"2047 bytes", "\"" + tmp_ / "short" + "\"", DISKLIB_FLAG_READ_ONLY,
       DISKLIBERR_INVALIDDISK,
       "\"" + tmp_ / "short" + "\" : failed to open (15): Failed to load header.\n"},
      {"4 bytes", "\"" + tmp_ / "tiny" + "\"", DISKLIB_FLAG_READ_ONLY,
       DISKLIBERR_INVALIDDISK,
       "\"" + tmp_ / "tiny" + "\" : failed to open (15): Failed to load header.\n"},
      {"no closing quote", "\"" + path, 0, DISKLIBERR_INVAL,
       "\"\"" + path + "\" : failed to parse (1): Failed to parse backing file name.\n"},
      {"no quote", "plain", 0, DISKLIBERR_INVAL,
       "\"plain\" : failed to parse (1): Failed to parse backing file name.\n"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      size_t mark = Mark();
      // A pointer that is not NULL, so the test sees that a failed open clears it.
      DiskExtent *e = (DiskExtent *)1;
      // Called without OpenSparse, which adds both quotes itself and so could not pass a badly
      // quoted name.
      EXPECT_EQ(diskExtentSparseOps.open(c.flags, DISKEXT_ACCESS_RW,
                                         c.rest.c_str(), "", sizeof(DiskExtentPriv),
                                         0, 0, NULL, &e), c.err);
      EXPECT_EQ(e, nullptr);
      // The number in brackets is the error code, the same one the call returns: 22 for the
      // version, 15 for an invalid disk, 1 for a bad argument.
      EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSE: " + c.line), std::string::npos)
         << LogSince(mark);
   }

   /* The same refusals through the library. */
   DiskHandle *h = NULL;
   EXPECT_EQ(DiskLib_Open(v3.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_UNSUPPORTEDDISKVERSION);

   /* A file that cannot be opened becomes the last failed file. */
   std::string missing = tmp_ / "missing.hvdk";
   DiskExtent *e = NULL;
   size_t mark = Mark();
   // Only the kind is compared, as an error value can carry more than that.
   EXPECT_EQ(DISKLIB_ERROR_KIND(OpenSparse(missing, 0, &e)),
             (uint32)DISKLIBERR_FILENOTFOUND);
   EXPECT_EQ(std::string(DiskLib_GetLastFailedFile()), missing);
   EXPECT_NE(LogSince(mark).find(": AIOMgr_Open failed\n"), std::string::npos);

   /* A failed unbuffered open is tried once more buffered. */
   DiskLibOptions_SetString(&DiskLib_GetOptions()->unbufAioMgr, "NoSuchManager");
   mark = Mark();
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSE: Opening unbuffered failed; "
                                 "trying Simple\n"), std::string::npos);
   EXPECT_FALSE(((SparseExtent *)e)->unbuffered);
   diskExtentSparseOps.close(e);
   // Puts back the recording back end, since the option still names a manager that does not exist.
   UseRecordingBackEnd();

   /* A relative name is found in the descriptor's directory. */
   ASSERT_EQ(diskExtentSparseOps.open(DISKLIB_FLAG_READ_ONLY, DISKEXT_ACCESS_RW,
                                      "\"disk.hvdk\"", tmp_.path().c_str(),
                                      sizeof(DiskExtentPriv), 0, 0, NULL, &e),
             DISKLIBERR_SUCCESS);
   // The descriptor gets the name as it was given, not the full path it was found under. The
   // string belongs to the caller.
   char *s = diskExtentSparseOps.descriptorString(e);
   EXPECT_STREQ(s, "\"disk.hvdk\"");
   free(s);
   diskExtentSparseOps.close(e);
}


/* The embedded descriptor is read within its 20 sectors: a damaged text
 * is refused with its reason and the file left as it was; a last line
 * without its end runs into the tables and is left out. */
TEST_F(Sparse, EmbeddedDescriptorsAreReadWithinTheirArea)
{
   const std::string sound = ReadFile(Disk());
   const size_t at = 512, size = 20 * 512;
   // The text ends at the first zero byte; the rest of the 20 sectors is padding.
   const std::string text = sound.substr(at, sound.find('\0', at) - at);
   // The last case fills the area to its final byte: 9 characters of key, equals sign and quote,
   // then as many x as are left. There is neither a line end nor a zero byte, so a reader that
   // looks for one would run into the tables behind.
   const struct {
      const char *name;
      std::string area;
      DiskLibError err;
      const char *line;
   } cases[] = {
      {"sound", text, DISKLIBERR_SUCCESS, NULL},
      {"a line of no key", text + "not a key line\n", DISKLIBERR_INVALIDDISK,
       "Wrong line format."},
      {"no extent line", text.substr(0, text.find("RW ")), DISKLIBERR_INVALIDDISK,
       "Descriptor file contains no extents."},
      {"zeroed", "", DISKLIBERR_INVALIDDISK, "Descriptor file contains no extents."},
      {"an unended last line", text + "not a key line",
       DISKLIBERR_SUCCESS, NULL},
      {"an unended line filling the area",
       text + "ddb.x = \"" + std::string(size - text.size() - 9, 'x'),
       DISKLIBERR_SUCCESS, NULL},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = tmp_ / "damaged.hvdk";
      std::string bytes = sound;
      ASSERT_LE(c.area.size(), size);
      // Replaced at full length with zero padding, so the tables keep their sectors and no rest of
      // the old text shows behind a shorter one.
      bytes.replace(at, size, c.area + std::string(size - c.area.size(), '\0'));
      WriteFile(path, bytes);
      size_t mark = Mark();
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), c.err);
      if (h != NULL) {
         DiskLib_Close(h);
      }
      if (c.line != NULL) {
         EXPECT_NE(LogSince(mark).find("Failed to parse embedded descriptor file "
                                       "in normal mode: " + std::string(c.line)),
                   std::string::npos) << LogSince(mark);
         // The open was for writing, yet the refusal comes before the unclean mark: the whole file
         // is compared, byte 72 included.
         EXPECT_EQ(ReadFile(path), bytes);
      }
   }
}


TEST_F(Sparse, RedundantCopyFollowsTheOption)
{
   std::string path = Disk();
   /* Some entries in GT 0 (at sector 27); its redundant place is 22. */
   Poke(path, 27 * 512, 4, 7);
   /* Entry 9 is no grain: the checker stays out of this. */
   SparseExtent_SetChecker(CountingCheck);
   Poke(path, 27 * 512 + 8, 4, 9);
   std::string table = ReadFile(path).substr(27 * 512, 2048);

   // The disk was created with the option on, so the first step already has to switch it off. Flag
   // value 2 tells whether the redundant tables are in use: header flags 3 with it, 1 without.
   // Switching off also empties the redundant table, and opening twice with the option on changes
   // nothing.
   struct {
      uint8 option;
      uint32 flags;
      bool copied;
   } steps[] = {
      {0, 1, false},
      {1, 3, true},
      {1, 3, true},
      {0, 1, false},
   };
   for (const auto &s : steps) {
      SCOPED_TRACE((int)s.option);
      DiskLib_GetOptions()->redundantGrainMetadata = s.option;
      DiskExtent *e = NULL;
      ASSERT_EQ(OpenSparse(path, 0, &e), DISKLIBERR_SUCCESS);
      // Read while the extent is open: the switch takes place in the open, not in the close.
      std::string f = ReadFile(path);
      EXPECT_EQ(LE32(f, 8), s.flags);
      EXPECT_EQ(f.substr(22 * 512, 2048), s.copied ? table : std::string(2048, '\0'));
      /* The redundant directory keeps its pregenerated values. */
      EXPECT_EQ(LE32(f, 21 * 512), 22u);
      ASSERT_EQ(diskExtentSparseOps.close(e), DISKLIBERR_SUCCESS);
   }

   /* A failed copy fails the open and leaves the flag as it was. */
   DiskLib_GetOptions()->redundantGrainMetadata = 1;
   AIOMgrRecord_Reset();
   // The last step left the option's flag off, so this open has to copy the tables. The header
   // read, the unclean mark and the directory read come first, which makes the table read the
   // fourth transfer.
   AIOMgrRecord_FailTransfer(4, AIOMgr_ResultFromErrno(EIO));   /* the GT read */
   size_t mark = Mark();
   DiskExtent *e = NULL;
   EXPECT_TRUE(DISKLIB_FAILED(OpenSparse(path, 0, &e)));
   EXPECT_NE(LogSince(mark).find("toggle grain MD failed to read GT #0"),
             std::string::npos);
   EXPECT_NE(LogSince(mark).find("Failed to init meta data cache."),
             std::string::npos);
   // The flag may say that the copy is in use only once the copy is complete; after a failure it
   // stays 1.
   EXPECT_EQ(LE32(ReadFile(path), 8), 1u);

   /* A table outside its block has no redundant place to write to. */
   Poke(path, 26 * 512, 4, 100);
   mark = Mark();
   EXPECT_TRUE(DISKLIB_FAILED(OpenSparse(path, 0, &e)));
   EXPECT_NE(LogSince(mark).find("GT #0 is not inside"), std::string::npos);
}


TEST_F(Sparse, CloseWritesTheHeaderLastAndReportsItsFailure)
{
   std::string path = Disk();
   DiskExtent *e = NULL;
   ASSERT_EQ(OpenSparse(path, 0, &e), DISKLIBERR_SUCCESS);
   AIOMgrRecord_Reset();
   // With the record reset after the open, transfer 1 is the close's first transfer, the header
   // write.
   AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromErrno(EIO));
   size_t mark = Mark();
   EXPECT_TRUE(DISKLIB_FAILED(diskExtentSparseOps.close(e)));
   EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSE: Failed to write out header: "),
             std::string::npos);
   /* Left marked unclean, for the next open to check. */
   EXPECT_EQ(ReadFile(path)[72], 1);

   /* A failed unclean mark only warns. */
   AIOMgrRecord_Reset();
   /* After the header and the check's reads of both directories, each
    * with its tables. */
   AIOMgrRecord_FailTransfer(4, AIOMgr_ResultFromErrno(EIO));
   mark = Mark();
   // No checker is installed here, so the real check reads the directories before the mark is
   // written. The disk still opens, as the mark is a warning for later opens and not needed for
   // this one.
   ASSERT_EQ(OpenSparse(path, 0, &e), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("Failed to mark disk as unclean : "),
             std::string::npos);
   diskExtentSparseOps.close(e);
}


// One edit of a file, applied by Poke: value is written little-endian over width bytes from offset
// on.
struct Change {
   size_t offset, width;
   uint64 value;
};


// The numbers of a header size buffers and reads, so an impossible one has to be caught before it
// is used in arithmetic or for an allocation.
TEST_F(Sparse, DamagedHeadersAreRefusedBeforeTheirNumbersAreUsed)
{
   std::string good = ReadFile(Disk());
   // Bytes 12, 20, 44 and 56 hold the capacity, the grain size, the entries per table and the
   // directory's sector. Some values fail only in combination: the redundant block is 5 sectors,
   // so at 124 it would end at 129 in a file of 128. The huge directory would need 2^32 / 8 = 2^29
   // tables of one entry each.
   const struct {
      const char *name;
      std::vector<Change> changes;
   } cases[] = {
      {"grain 0", {{20, 8, 0}}},
      {"grain 3", {{20, 8, 3}}},
      {"grain 4", {{20, 8, 4}}},
      {"grain 2^60", {{20, 8, 1ull << 60}}},
      {"capacity 2^32", {{12, 8, 1ull << 32}}},
      {"capacity 2^63", {{12, 8, 1ull << 63}}},
      {"entries 0", {{44, 4, 0}}},
      {"entries 3", {{44, 4, 3}}},
      {"entries 2^31", {{44, 4, 1u << 31}}},
      {"directory past the end", {{56, 8, 1000}}},
      {"directory at 2^60", {{56, 8, 1ull << 60}}},
      {"directory at 0", {{56, 8, 0}}},
      {"redundant block past the end", {{48, 8, 124}}},
      {"descriptor past the end", {{36, 8, 200}}},
      {"descriptor offset huge", {{28, 8, UINT64_MAX}}},
      {"huge directory", {{12, 8, 0xFFFFFFFF}, {20, 8, 8}, {44, 4, 1}}},
   };
   std::string path = tmp_ / "damaged.hvdk";
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      WriteFile(path, good);
      for (const Change &ch : c.changes) {
         Poke(path, ch.offset, ch.width, ch.value);
      }
      std::string before = ReadFile(path);
      DiskExtent *e = NULL;
      // The same damage gives different errors: a clean disk opened read-only is invalid, while an
      // open for writing or an unclean disk reports that repair is needed.
      EXPECT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e), DISKLIBERR_INVALIDDISK);
      EXPECT_EQ(OpenSparse(path, 0, &e), DISKLIBERR_NEEDSREPAIR);
      Poke(path, 72, 1, 1);
      EXPECT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e), DISKLIBERR_NEEDSREPAIR);
      // The mark is taken back so that the comparison shows whether the opens themselves wrote
      // anything.
      Poke(path, 72, 1, 0);
      EXPECT_EQ(ReadFile(path), before);

      /* An information-only open keeps it; the walks refuse it. */
      ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY, &e),
                DISKLIBERR_SUCCESS);
      BitSet *bits = BitSet_Alloc(64);
      uint64 overhead = 0;
      // The open for information let the header through, so each walk has to judge the numbers
      // again before it follows them.
      EXPECT_EQ(diskExtentSparseOps.spaceUsed(e, 128, bits, &overhead),
                DISKLIBERR_INVALIDDISK);
      BitSet_Free(bits);
      uint64 sectors = 1;
      // The answer is not compared; the call merely has to return without trusting the header's
      // numbers.
      diskExtentSparseOps.shrinkableSectors(FALSE, e, &sectors);
      EXPECT_EQ(diskExtentSparseOps.close(e), DISKLIBERR_SUCCESS);
   }

   /* Legacy headers with impossible numbers are refused at every open. */
   DiskLibLegacyMagic magic = {};
   magic.isRoot = TRUE;
   std::string old = tmp_ / "old.dsk";
   ASSERT_EQ(CreateLegacy(old, 4096, 8, magic), DISKLIBERR_SUCCESS);
   std::string goodOld = ReadFile(old);
   const struct {
      const char *name;
      // A legacy header holds its grain size at 16, the directory's sector at 20 and the number of
      // directory entries at 24, each 4 bytes wide.
      Change change;
   } legacy[] = {
      {"grain 0", {16, 4, 0}},
      {"grain 129", {16, 4, 129}},
      {"70000 entries", {24, 4, 70000}},
      {"65535 entries past the end", {24, 4, 65535}},
      {"directory past the end", {20, 4, 1000}},
      {"directory at 0", {20, 4, 0}},
   };
   for (const auto &c : legacy) {
      SCOPED_TRACE(c.name);
      WriteFile(old, goodOld);
      Poke(old, c.change.offset, c.change.width, c.change.value);
      // Unlike the newer format, a legacy header gets no leniency from an information-only open,
      // and the error is the same for all three ways of opening.
      for (uint32 flags : {0u, (uint32)DISKLIB_FLAG_READ_ONLY,
                           (uint32)(DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY)}) {
         DiskExtent *e = NULL;
         EXPECT_EQ(OpenSparse(old, flags, &e), DISKLIBERR_INVALIDDISK) << flags;
      }
   }
}


TEST_F(Sparse, SeededMutationsNeverCrash)
{
   std::string cur = ReadFile(Disk());
   DiskLibLegacyMagic magic = {};
   magic.isRoot = TRUE;
   std::string oldPath = tmp_ / "old.dsk";
   ASSERT_EQ(CreateLegacy(oldPath, 4096, 8, magic), DISKLIBERR_SUCCESS);
   std::string old = ReadFile(oldPath);
   // A fixed seed gives the same sequence of numbers on each run, so a failure can be repeated.
   std::mt19937 rng(59);
   std::string path = tmp_ / "m.hvdk";
   const uint32 flagSets[] = {0, DISKLIB_FLAG_READ_ONLY,
                              DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY};
   int opened = 0;
   for (int i = 0; i < 400; i++) {
      std::string f = i % 2 == 0 ? cur : old;
      /* Header fields mostly, sometimes the directory behind it. */
      size_t span = i % 2 == 0 ? (i % 8 == 0 ? 13 * 1024 + 512 : 80)
                               : (i % 8 == 1 ? 2048 + 512 : 1700);
      int n = 1 + (int)(rng() % 6);
      for (int k = 0; k < n; k++) {
         size_t at = rng() % span;
         // One byte in three is 0xFF, which makes very large field values much more frequent than
         // plain random bytes would.
         f[at] = (char)(rng() % 3 == 0 ? 0xFF : rng());
      }
      if (rng() % 5 == 0) {
         // One file in five is cut to a random shorter length, possibly to nothing.
         f.resize(rng() % f.size());
      }
      WriteFile(path, f);
      DiskExtent *e = NULL;
      // A refusal is a valid outcome. For a disk that opens, the other operations are run over
      // whatever numbers got through, and each result is freed only when its call succeeded.
      if (DISKLIB_FAILED(OpenSparse(path, flagSets[rng() % 3], &e, rng() % 4096))) {
         continue;
      }
      opened++;
      ExtentInfo *info = NULL;
      if (DISKLIB_SUCCEEDED(diskExtentSparseOps.getInfo(e, &info))) {
         ExtentInfo_Free(info);
      }
      BitSet *bits = BitSet_Alloc(256);
      uint64 overhead;
      diskExtentSparseOps.spaceUsed(e, 64, bits, &overhead);
      BitSet_Free(bits);
      uint64 sectors;
      diskExtentSparseOps.shrinkableSectors(FALSE, e, &sectors);
      LegacyDiskInfo *li = NULL;
      if (DISKLIB_SUCCEEDED(diskExtentSparseOps.getLegacyInfo(e, &li))) {
         DiskLib_FreeExtentDetails(li);
      }
      diskExtentSparseOps.close(e);
   }
   // Guards against a loop that tests nothing because each file was refused at the open.
   EXPECT_GT(opened, 0);
}


TEST_F(Sparse, SpaceUsedAndShrinkableSectors)
{
   /* 4096 sectors of 8-sector grains: one table of 512 entries. */
   std::string path = tmp_ / "small.hvdk";
   std::string desc = tmp_ / "small-d.hvdk";
   ASSERT_EQ(CreateSparse(path, 4096, 8, 0, desc.c_str()), DISKLIBERR_SUCCESS);
   std::string f = ReadFile(path);
   // Without an embedded descriptor the header is followed by the redundant block at 1 to 5, the
   // directory at 6 and the table at 7 to 10; the file is then rounded up to 16 sectors.
   ASSERT_EQ(f.size(), 16u * 512);
   uint32 gt = LE32(f, 6 * 512);
   ASSERT_EQ(gt, 7u);
   /* Grains 1 and 5 present, 2 zeroed; two grains appended to the file. */
   Poke(path, gt * 512 + 4, 4, 16);
   Poke(path, gt * 512 + 8, 4, 1);
   Poke(path, gt * 512 + 20, 4, 24);
   // Writing the last byte extends the file to 32 sectors, so both grains lie inside it.
   Poke(path, 32 * 512 - 1, 1, 0);

   // Grain 1 covers sectors 8 to 15 and grain 5 sectors 40 to 47. At 4 sectors a bit these are
   // bits 2, 3, 10 and 11; at 16 a bit they are part of bits 0 and 2. An argument of 0 means one
   // bit for each grain. An extent that starts at sector 4096 shifts the bits by 4096 / 8 = 512.
   const struct {
      uint32 sectorsPerBit;
      uint64 firstSector;
      std::vector<uint32> bits;
   } cases[] = {
      {8, 0, {1, 5}},
      {0, 0, {1, 5}},
      {4, 0, {2, 3, 10, 11}},
      {16, 0, {0, 2}},
      {8, 4096, {513, 517}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.sectorsPerBit);
      DiskExtent *e = NULL;
      ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e, c.firstSector),
                DISKLIBERR_SUCCESS);
      BitSet *bits = BitSet_Alloc(2048);
      uint64 overhead = 0;
      AIOMgrRecord_Reset();
      ASSERT_EQ(diskExtentSparseOps.spaceUsed(e, c.sectorsPerBit, bits, &overhead),
                DISKLIBERR_SUCCESS);
      /* Read from the file, not the cache. */
      EXPECT_EQ(RecordedTransfers(), "r@3584+2048");
      std::vector<uint32> set;
      for (uint32 b = 0; b < bits->numBits; b++) {
         if (bits->words[b / 32] & (1u << (b % 32))) {
            set.push_back(b);
         }
      }
      EXPECT_EQ(set, c.bits);
      // The 16 sectors before the first grain. The file's other 16 of 32 are what
      // shrinkableSectors reports.
      EXPECT_EQ(overhead, 16u);
      BitSet_Free(bits);
      uint64 sectors = 0;
      EXPECT_TRUE(diskExtentSparseOps.shrinkableSectors(FALSE, e, &sectors));
      EXPECT_EQ(sectors, 16u);
      diskExtentSparseOps.close(e);
   }

   /* A failed table read ends the walk with its error. */
   DiskExtent *e = NULL;
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e), DISKLIBERR_SUCCESS);
   AIOMgrRecord_Reset();
   AIOMgrRecord_FailTransfer(1, AIOMgr_ResultFromErrno(EIO));
   BitSet *bits = BitSet_Alloc(64);
   size_t mark = Mark();
   // The caller may pass NULL when it does not want the overhead.
   EXPECT_TRUE(DISKLIB_FAILED(diskExtentSparseOps.spaceUsed(e, 8, bits, NULL)));
   EXPECT_NE(LogSince(mark).find("DISKLIB-SPUTIL:  failed to read 1 GTs, starting from #0\n"),
             std::string::npos);
   BitSet_Free(bits);
   diskExtentSparseOps.close(e);
}


/* Tables are read in batches of adjacent places; a missing one is all
 * zeros. */
TEST_F(Sparse, WalkBatchesAdjacentTables)
{
   std::string path = tmp_ / "wide.hvdk";
   std::string desc = tmp_ / "wide-d.hvdk";
   /* 40 tables of 8-sector grains. */
   ASSERT_EQ(CreateSparse(path, 40 * 4096, 8, 0, desc.c_str()), DISKLIBERR_SUCCESS);
   std::string f = ReadFile(path);
   // The redundant block is one directory sector (40 entries of 4 bytes) and 40 tables of 4
   // sectors, 161 in all. Behind the header's one sector the directory therefore starts at 162.
   uint64 gd = 1 + 161;
   Poke(path, gd * 512 + 4 * 3, 4, 0);          /* no table 3 */
   uint32 gt39 = LE32(f, gd * 512 + 4 * 39);
   // A value in the very last entry of the last table shows that the walk gets to the end and
   // pairs tables with the right data.
   Poke(path, (uint64)gt39 * 512 + 4 * 511, 4, 5000);
   DiskExtent *e = NULL;
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e), DISKLIBERR_SUCCESS);
   struct Seen {
      std::vector<uint32> tables;
      uint32 last = 0;
   } seen;
   AIOMgrRecord_Reset();
   // The callback gets the table's number, its entries and their count, and returns TRUE to go on.
   // It is called for the missing table 3 as well, so 40 calls are expected from 39 tables in the
   // file.
   ASSERT_EQ(SparseExtent_WalkTables((SparseExtent *)e,
                                     [](void *d, uint32 t, const uint32 *x, uint32 n) {
                                        ((Seen *)d)->tables.push_back(t);
                                        ((Seen *)d)->last = x[n - 1];
                                        return (Bool)TRUE;
                                     }, &seen),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(seen.tables.size(), 40u);
   EXPECT_EQ(seen.tables[39], 39u);
   EXPECT_EQ(seen.last, 5000u);
   /* 0-2, 4-35 (32), 36-39. */
   EXPECT_EQ(AIOMgrRecord_Count(), 3u);
   // The second read is the full batch: 32 tables of 2048 bytes are 64 KiB. It starts at table 4
   // because the gap at 3 ended the first batch after three tables.
   EXPECT_EQ(AIOMgrRecord_Get(1)->length, 32u * 2048);
   diskExtentSparseOps.close(e);
}


// Makes a legacy root and a redo log that belong together: the child's parentGeneration is the
// root's generation, 0x1234. The root's geometry of 4 * 16 * 63 is exactly its 4032 sectors, so
// the information test can tell a stored geometry from one made up.
class SparseLegacy : public Sparse {
protected:
   std::string Root(const std::string &name = "base.dsk") {
      DiskLibLegacyMagic m = {};
      m.isRoot = TRUE;
      strcpy(m.driveType, "ide");
      m.toolsVersion = 7;
      m.virtualHWVersion = 3;
      m.generation = 0x1234;
      m.totalCylinders = 4;
      m.totalHeads = 16;
      m.totalSectors = 63;
      m.numDisks = 1;
      m.totalCapacity = 4032;
      std::string path = tmp_ / name;
      EXPECT_EQ(CreateLegacy(path, 4032, 8, m), DISKLIBERR_SUCCESS);
      return path;
   }
   std::string Child(const std::string &name = "base.dsk.REDO") {
      DiskLibLegacyMagic m = {};
      strcpy(m.driveType, "scsi");
      m.generation = 0x99;
      m.parentGeneration = 0x1234;
      m.parentFileName = "base.dsk";
      m.numDisks = 1;
      m.totalCapacity = 4032;
      std::string path = tmp_ / name;
      // The last argument leaves the grain tables to be allocated later, so a new child's file
      // ends after the directory, at 5 sectors.
      EXPECT_EQ(CreateLegacy(path, 4032, 8, m, TRUE), DISKLIBERR_SUCCESS);
      return path;
   }
};


TEST_F(SparseLegacy, InfoOfRootAndChild)
{
   // Holds the expected result in the order used by the table's rows; a NULL parentName means that
   // no parent name may be returned.
   struct Want {
      uint32 count, index;
      uint64 total, member;
      uint32 cid, adapter;
      bool parent;
      uint32 c, h, s, parentCid;
      const char *parentName;
   };
   // Each row has its own file, as the changes are written into it. The rows with flags 0x13 and
   // 0x12 report their total, 4032 or 5000, as the member capacity instead of 4192256. The
   // two-member row takes index 1, count 2 and capacity 2000 from the header.
   struct {
      const char *name;
      std::string path;
      std::vector<Change> changes;
      Want want;
   } cases[] = {
      {"root", Root(), {}, {1, 0, 4032, 4192256, 0x1234, 1, false, 4, 16, 63, 0, NULL}},
      {"root small", Root("r2.dsk"), {{8, 4, 0x13}, {1640, 8, 0}},
       {1, 0, 4032, 4032, 0x1234, 1, false, 4032, 1, 1, 0, NULL}},
      {"root member 2", Root("r3.dsk"), {{1648, 4, 1}, {1652, 4, 2}, {1676, 4, 2000}},
       {2, 1, 4032, 2000, 0x1234, 1, false, 4, 16, 63, 0, NULL}},
      {"child", Child(), {}, {1, 0, 4032, 4192256, 0x99, 2, true, 0, 0, 0, 0x1234,
                              "base.dsk"}},
      {"child larger total", Child("c2.dsk"), {{12, 4, 5000}},
       {1, 0, 5000, 4192256, 0x99, 2, true, 0, 0, 0, 0x1234, "base.dsk"}},
      {"child not big", Child("c3.dsk"), {{8, 4, 0x12}, {12, 4, 5000}},
       {1, 0, 5000, 5000, 0x99, 2, true, 0, 0, 0, 0x1234, "base.dsk"}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      for (const Change &ch : c.changes) {
         Poke(c.path, ch.offset, ch.width, ch.value);
      }
      DiskExtent *e = NULL;
      // Opened for information alone, so no check judges the poked values before getLegacyInfo
      // does.
      ASSERT_EQ(OpenSparse(c.path, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY, &e),
                DISKLIBERR_SUCCESS);
      LegacyDiskInfo *i = NULL;
      ASSERT_EQ(diskExtentSparseOps.getLegacyInfo(e, &i), DISKLIBERR_SUCCESS);
      const Want &w = c.want;
      EXPECT_EQ(i->memberCount, w.count);
      EXPECT_EQ(i->memberIndex, w.index);
      EXPECT_EQ(i->totalCapacity, w.total);
      EXPECT_EQ(i->memberCapacity, w.member);
      EXPECT_EQ(i->cid, w.cid);
      EXPECT_EQ(i->adapterType, w.adapter);
      EXPECT_EQ(i->hasParent != 0, w.parent);
      EXPECT_EQ(i->cylinders, w.c);
      EXPECT_EQ(i->heads, w.h);
      EXPECT_EQ(i->sectors, w.s);
      EXPECT_EQ(i->parentCid, w.parentCid);
      if (w.parentName != NULL) {
         EXPECT_STREQ(i->parentFileName, w.parentName);
      } else {
         EXPECT_EQ(i->parentFileName, nullptr);
      }
      DiskLib_FreeExtentDetails(i);
      diskExtentSparseOps.close(e);
   }

   /* What no rule defines is refused. */
   struct {
      const char *name;
      std::vector<Change> changes;
   } bad[] = {
      {"drive type", {{1640, 8, 0x61746173}}},               /* "sata" */
      {"geometry beyond capacity", {{1656, 4, 5000}}},
   };
   for (const auto &b : bad) {
      SCOPED_TRACE(b.name);
      std::string path = Root("bad.dsk");
      for (const Change &ch : b.changes) {
         Poke(path, ch.offset, ch.width, ch.value);
      }
      DiskExtent *e = NULL;
      ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY, &e),
                DISKLIBERR_SUCCESS);
      // Not NULL beforehand, to show that a refused call clears the result and leaves nothing to
      // free.
      LegacyDiskInfo *i = (LegacyDiskInfo *)1;
      EXPECT_EQ(diskExtentSparseOps.getLegacyInfo(e, &i), DISKLIBERR_INVALIDDISK);
      EXPECT_EQ(i, nullptr);
      diskExtentSparseOps.close(e);
      // Root makes the same file name again for the next case.
      unlink(path.c_str());
   }
}


TEST_F(SparseLegacy, SetInfoWritesTheHeader)
{
   std::string path = Child();
   DiskExtent *e = NULL;
   // Without the read-only flag an information-only handle may still write the header, which is
   // what setLegacyInfo does.
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY, &e), DISKLIBERR_SUCCESS);
   LegacyDiskInfo info = {};
   info.cid = 0x55;
   info.parentCid = 0x66;
   info.parentFileName = (char *)"p2.dsk";
   // Adapter 3 has no drive type of its own in this format: it is stored as scsi and a warning is
   // logged.
   info.adapterType = 3;
   info.toolsVersion = 9;
   info.virtualHWVersion = 4;
   size_t mark = Mark();
   ASSERT_EQ(diskExtentSparseOps.setLegacyInfo(e, &info), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("Using an lsilogic adapter with a legacy disk."),
             std::string::npos);
   std::string f = ReadFile(path);
   EXPECT_EQ(LE32(f, 1060), 0x55u);
   EXPECT_EQ(LE32(f, 1636), 0x55u);    /* the generations were equal */
   EXPECT_EQ(LE32(f, 1056), 0x66u);
   // The old name was the eight characters base.dsk. The two zero bytes behind the shorter name
   // show that its tail was cleared.
   EXPECT_EQ(f.substr(32, 8), std::string("p2.dsk\0\0", 8));
   // The length is given, since a string built from the text alone would end at the first zero
   // byte.
   EXPECT_EQ(f.substr(1640, 8), std::string("scsi\0\0\0\0", 8));
   EXPECT_EQ(LE32(f, 1684), 9u);
   EXPECT_EQ(LE32(f, 1680), 4u);
   EXPECT_EQ(LE32(f, 28), 5u);         /* freeSector: the end of the file */

   /* Unequal generations keep the saved one. */
   info.cid = 0x77;
   info.adapterType = 1;
   // Closed before the poke: the open extent holds the header in memory and would write the old
   // saved generation back.
   diskExtentSparseOps.close(e);
   // The saved generation 0x10 no longer equals the generation 0x55. The next call moves the
   // generation to 0x77 and must leave 0x10, so that the difference stays visible.
   Poke(path, 1636, 4, 0x10);
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY, &e), DISKLIBERR_SUCCESS);
   ASSERT_EQ(diskExtentSparseOps.setLegacyInfo(e, &info), DISKLIBERR_SUCCESS);
   f = ReadFile(path);
   EXPECT_EQ(LE32(f, 1060), 0x77u);
   EXPECT_EQ(LE32(f, 1636), 0x10u);
   EXPECT_EQ(f.substr(1640, 8), std::string("ide\0\0\0\0\0", 8));

   std::string before = ReadFile(path);
   // No drive type stands for adapter 4. The refusal has to come before a field is written, which
   // the comparison of the whole file shows.
   info.adapterType = 4;
   EXPECT_EQ(diskExtentSparseOps.setLegacyInfo(e, &info), DISKLIBERR_INVALIDDISK);
   // The name field runs from byte 32 to 1056, 1024 bytes, so a name of that length leaves no room
   // for the ending zero. The adapter is set back to a valid one so that the name alone is at
   // fault.
   std::string longName(1024, 'n');
   info.adapterType = 2;
   info.parentFileName = (char *)longName.c_str();
   EXPECT_EQ(diskExtentSparseOps.setLegacyInfo(e, &info), DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(ReadFile(path), before);
   diskExtentSparseOps.close(e);
}


TEST_F(SparseLegacy, OpenKeepsTheConsistencyFields)
{
   std::string path = Root();
   SparseExtent_SetChecker(CountingCheck);

   /* Legacy files are checked even read-only. */
   DiskExtent *e = NULL;
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e), DISKLIBERR_SUCCESS);
   EXPECT_EQ(checks, 1);
   diskExtentSparseOps.close(e);

   // Flag 4 marks the disk inconsistent: 27 without it, 31 with it. A check that finds nothing
   // clears the mark and sets the saved generation to 0x1234. A check that finds errors sets the
   // mark and saves 0x1235, one more than the generation, so both signs tell a later open.
   const struct {
      const char *name;
      uint32 flags, saved;
      bool finds;
      DiskLibError err;
      uint32 flagsAfter, savedAfter;
   } cases[] = {
      {"consistent", 27, 0x1234, false, DISKLIBERR_SUCCESS, 27, 0x1234},
      {"inconsistent mark", 31, 0x1234, false, DISKLIBERR_SUCCESS, 27, 0x1234},
      {"generations differ", 27, 0x1000, false, DISKLIBERR_SUCCESS, 27, 0x1234},
      {"needs repair", 27, 0x1234, true, DISKLIBERR_NEEDSREPAIR, 31, 0x1235},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Poke(path, 8, 4, c.flags);
      Poke(path, 1636, 4, c.saved);
      checkFinds = c.finds;
      e = NULL;
      EXPECT_EQ(OpenSparse(path, 0, &e), c.err);
      // Read before the close, so the fields were already settled by the open.
      std::string f = ReadFile(path);
      EXPECT_EQ(LE32(f, 8), c.flagsAfter);
      EXPECT_EQ(LE32(f, 1636), c.savedAfter);
      // The refused open leaves e at NULL, and there is nothing to close.
      if (e != NULL) {
         diskExtentSparseOps.close(e);
      }
   }
   checkFinds = false;

   /* Through the library: the descriptor-less opener and its record. */
   Poke(path, 8, 4, 27);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->capacity, 4032u);
   // A legacy file has no descriptor: its generation serves as the content ID, and the parent ID
   // with all bits set means that there is no parent.
   EXPECT_EQ(info->CID, 0x1234u);
   EXPECT_EQ(info->parentCID, 0xFFFFFFFFu);
   DiskLib_FreeInfo(info);
   DiskLib_Close(h);

   /* ShrinkableSectors counts the grains behind the tables. */
   Poke(path, 20 * 512 - 1, 1, 0);
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_READ_ONLY, &e), DISKLIBERR_SUCCESS);
   uint64 sectors = 0;
   EXPECT_TRUE(diskExtentSparseOps.shrinkableSectors(FALSE, e, &sectors));
   // From the 20 sectors go 4 for the header, 1 for the directory and 4 for the table, which
   // leaves 11.
   EXPECT_EQ(sectors, 20u - 4 - 1 - 4);
   uint64 overhead = 0;
   BitSet *bits = BitSet_Alloc(32);
   EXPECT_EQ(diskExtentSparseOps.spaceUsed(e, 8, bits, &overhead), DISKLIBERR_SUCCESS);
   // The overhead counted here is the 4 header sectors and the directory's one; the table's 4
   // sectors are not part of it.
   EXPECT_EQ(overhead, 5u);
   BitSet_Free(bits);
   diskExtentSparseOps.close(e);
}

} // namespace
