/* diskLib_test.cpp --
 *    The frame of the disk library over a chain in memory: start and end,
 *    options and settings, the zero area and content ids, synchronous and
 *    asynchronous requests with their failures, log lines and tracing,
 *    and the vector check.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "diskTestLog.h"
#include "testChain.h"

#include "diskLib.h"
#include "diskLibInt.h"

namespace {

using DiskLibFrame = DiskLogTest;


// The fixture has already initialised the library once, so the init below is the second. Two exits
// are then needed before the library really ends.
TEST_F(DiskLibFrame, InitAndExitAreCountedAndKeepTheOptions)
{
   DiskLibOptions *o = DiskLib_GetOptions();
   o->traceLevel = 3;
   EXPECT_TRUE(DiskLib_Init());
   EXPECT_EQ(o->traceLevel, 3u) << "a second init keeps the options";
   DiskLib_Exit();
   // The first exit only takes back the second init.
   EXPECT_TRUE(DiskLib_IsInitialized());

   // The counter belongs to the test and the chain just points to it, so it can still be read
   // after the exit has closed the chain.
   int closed = 0;
   TestChain *c;
   DiskHandle *h = OpenTestChain(8, &c);
   c->closed = &closed;
   // The close is made to fail, to show that the last exit logs such an error and still finishes.
   c->closeResult = DiskLib_MakeError(DISKLIBERR_SYSTEM, ENOSPC);
   size_t mark = LogText().size();
   // This is the last exit, which closes the disk the test left open. From here on h is just an
   // old address, passed on only to ask whether it is valid.
   DiskLib_Exit();
   EXPECT_FALSE(DiskLib_IsInitialized());
   EXPECT_EQ(closed, 1) << "the last exit closes the open disks";
   EXPECT_FALSE(DiskLib_IsValidHandle(h));
   char want[256];
   // The number in the log is the whole error value: the errno in the upper bits and the system
   // error code 9 below. With ENOSPC as 28 on Linux it reads 1835017.
   snprintf(want, sizeof want,
            "DISKLIB-LIB   : Failed to close handle \"%p\".\n"
            "DISKLIB-LIB   : Failed to close a disk: %s (%d).\n",
            (void *)h, strerror(ENOSPC), (int)(ENOSPC << 16 | 9));
   EXPECT_EQ(LogSince(mark), want);

   mark = LogText().size();
   // One exit too many is logged and has no other effect, and the init that follows works as
   // usual.
   DiskLib_Exit();
   EXPECT_EQ(LogSince(mark), "DiskLib_Exit called on uninitialized DiskLib\n");

   EXPECT_TRUE(DiskLib_Init());
   // The level 3 set at the start must be gone, in contrast to the second init, which kept it.
   EXPECT_EQ(DiskLib_GetOptions()->traceLevel, 0u)
      << "a first init after the last exit starts from the defaults";
}

// Spells the defaults out as literals, so a changed default fails here until this table is changed
// with it.
TEST_F(DiskLibFrame, OptionDefaults)
{
   const DiskLibOptions *o = DiskLib_GetOptions();
   // The options have different widths, and some are flags. Widening them all to uint64 lets one
   // table hold them, with the name as label for a failure.
   struct { const char *name; uint64 got, want; } nums[] = {
      {"flatAllocWriteSize", o->flatAllocWriteSize, 128},
      {"createSpaceSafetyMargin", o->createSpaceSafetyMargin, 8192},
      {"defaultEmbeddedDescSize", o->defaultEmbeddedDescSize, 20},
      {"twoGBSparseExtentSize", o->twoGBSparseExtentSize, 0x3FF800},
      {"twoGBFlatExtentSize", o->twoGBFlatExtentSize, 0x3FFE00},
      {"defaultGTEsPerGT", o->defaultGTEsPerGT, 512},
      {"gtCacheMode", o->gtCacheMode, 0},
      {"gtCacheSize", o->gtCacheSize, 0},
      {"locking", o->locking, 1},
      {"redundantGrainMetadata", o->redundantGrainMetadata, 1},
      {"maxUnsyncedWrites", o->maxUnsyncedWrites, 64},
      {"disableSparseChecker", o->disableSparseChecker, 0},
      {"ignorePermissions", o->ignorePermissions, 0},
      {"traceLevel", o->traceLevel, 0},
      {"dataCachePageSize", o->dataCachePageSize, 8},
      {"dataCacheMinReadAheadSize", o->dataCacheMinReadAheadSize, 0},
      {"dataCacheMaxReadAheadSize", o->dataCacheMaxReadAheadSize, 512},
      {"dataCacheMaxSeqRA", o->dataCacheMaxSeqRA, 0},
      {"dataCacheMaxRABusyCnt", o->dataCacheMaxRABusyCnt, 4},
      {"dataCacheUseExtraRA", o->dataCacheUseExtraRA, 1},
      {"dataCacheSeqThreshold", o->dataCacheSeqThreshold, 8},
      {"dataCacheMaxSize", o->dataCacheMaxSize, 2048},
      {"dataCacheUpdateFrequency", o->dataCacheUpdateFrequency, 10000},
      {"bufferedMigrate", o->bufferedMigrate, 1},
      {"gtWritePolicy", o->gtWritePolicy, 0},
      {"rgtWritePolicy", o->rgtWritePolicy, 0},
      {"maxChangesBeforeFlush", o->maxChangesBeforeFlush, 5},
      {"bigJobGTWritePolicy", o->bigJobGTWritePolicy, 1},
      {"bigJobRGTWritePolicy", o->bigJobRGTWritePolicy, 1},
      {"bigJobMaxChangesBeforeFlush", o->bigJobMaxChangesBeforeFlush, 1000},
      {"bigJobMaxDirtyGTEs", o->bigJobMaxDirtyGTEs, 1000},
      {"grainCoalescing", o->grainCoalescing, 1},
      {"maxNumGrainsCoalesced", o->maxNumGrainsCoalesced, 10},
      {"sparseRFPWriteSizeThreshold", o->sparseRFPWriteSizeThreshold, 32},
      {"copyChunkSize", o->copyChunkSize, 128},
      {"sparseSplitStress", o->sparseSplitStress, 0},
      {"legacyCheckerTolerateHoles", o->legacyCheckerTolerateHoles, 1},
      {"redoGrainSize", o->redoGrainSize, 128},
      {"sparseOpenForceCheck", o->sparseOpenForceCheck, 0},
      {"extentsAllowOutside", o->extentsAllowOutside, 0},
   };
   // EXPECT does not stop the loop, so one run reports all the defaults that differ.
   for (const auto &n : nums) {
      EXPECT_EQ(n.got, n.want) << n.name;
   }
   EXPECT_STREQ(o->simpleAioMgr, "Simple");
   EXPECT_STREQ(o->unbufAioMgr, "Unbuf");
   EXPECT_STREQ(o->tmpShrinkDefragExtension, ".dfgshkgrw-tmp");
   EXPECT_STREQ(o->tmpDirectory, ".");
   EXPECT_STREQ(o->defaultCipherName, "AES-128");
}

/* A settings source over a map, recording the defaults it is given. */
struct MapSource {
   std::map<std::string, std::string> values;
   // Filled by the getters below as keys are asked for. It shows which keys the library reads and
   // which fallback it passes with each.
   std::map<std::string, std::string> defaults;
};

// Notes the default before looking for a value, so a key is recorded even when the map has a
// setting for it. The other two getters do the same.
int32
MapGetInt(void *data, int32 def, const char *key)
{
   MapSource *s = (MapSource *)data;
   s->defaults[key] = std::to_string(def);
   auto it = s->values.find(key);
   return it == s->values.end() ? def : (int32)std::stol(it->second);
}

Bool
MapGetBool(void *data, Bool def, const char *key)
{
   MapSource *s = (MapSource *)data;
   s->defaults[key] = def ? "TRUE" : "FALSE";
   auto it = s->values.find(key);
   // Only the exact text "TRUE" counts as true; any other value that is present gives FALSE,
   // whatever the default is.
   return it == s->values.end() ? def : it->second == "TRUE";
}

// Returns a heap copy for the caller to own, or NULL if there is neither a value nor a default. A
// NULL default is recorded as "(none)", since a std::string cannot be built from NULL.
char *
MapGetString(void *data, const char *def, const char *key)
{
   MapSource *s = (MapSource *)data;
   s->defaults[key] = def != NULL ? def : "(none)";
   auto it = s->values.find(key);
   // v may point into the map, whose values the test changes later. The copy made below stays
   // valid after that.
   const char *v = it == s->values.end() ? def : it->second.c_str();
   return v != NULL ? strdup(v) : NULL;
}

TEST_F(DiskLibFrame, ReadSettingsReadsEveryKeyThroughTheSource)
{
   MapSource src;
   // Mixes plain values with the awkward ones: a negative number, a zero, policy names in
   // different letter cases and one policy that does not exist. Keys left out must come back with
   // their defaults.
   src.values = {
      {"diskLib.flatAllocWriteSize", "-1"},
      {"diskLib.dataCacheMaxSize", "0"},
      {"diskLib.defaultGTEsPerGT", "1024"},
      {"disk.locking", "FALSE"},
      {"diskLib.grainCoalescing", "FALSE"},
      {"diskLib.traceLevel", "2"},
      {"disklib.sparse.gtWritePolicy", "PERIODIC"},
      {"disklib.sparse.rgtWritePolicy", "delayToGT"},
      {"disklib.sparse.bigJobGTWritePolicy", "sometimes"},
      {"diskLib.tmpShrinkDefragExtension", ".tmp-x"},
      {"diskLib.sparseOpenForceCheck", "TRUE"},
      {"disk.extents.allowOutside", "TRUE"},
   };
   DiskLibSettingsSource source = {MapGetInt, MapGetBool, MapGetString, &src};
   DiskLibOptions *o = DiskLib_GetOptions();
   o->redoGrainSize = 77;        /* absent keys fall back to the built-in value */

   size_t mark = LogText().size();
   DiskLib_ReadSettings(&source);

   EXPECT_EQ(o->flatAllocWriteSize, 0xFFFFFFFFFFFFFFFFULL) << "sign-extended";
   // A zero in the settings is a value like any other and is not replaced by the default of 2048.
   EXPECT_EQ(o->dataCacheMaxSize, 0u);
   EXPECT_EQ(o->defaultGTEsPerGT, 1024u);
   EXPECT_EQ(o->locking, 0);
   EXPECT_EQ(o->grainCoalescing, 0);
   EXPECT_EQ(o->traceLevel, 2u);
   EXPECT_EQ(o->gtWritePolicy, (uint32)DISKLIB_WRITE_PERIODIC);
   EXPECT_EQ(o->rgtWritePolicy, (uint32)DISKLIB_WRITE_DELAYTOGTCHANGE);
   // The unknown name 'sometimes' does not keep the earlier policy but falls back to no delay, and
   // the log line below tells of it.
   EXPECT_EQ(o->bigJobGTWritePolicy, (uint32)DISKLIB_WRITE_NODELAY);
   EXPECT_EQ(o->bigJobRGTWritePolicy, (uint32)DISKLIB_WRITE_DELAYTOFLUSH)
      << "an absent policy key keeps the policy";
   EXPECT_STREQ(o->tmpShrinkDefragExtension, ".tmp-x");
   EXPECT_EQ(o->sparseOpenForceCheck, 1);
   EXPECT_EQ(o->extentsAllowOutside, 1);
   EXPECT_EQ(o->redoGrainSize, 128u);
   EXPECT_EQ(o->twoGBFlatExtentSize, 4193792u);
   // An exact comparison: the unknown policy is the one thing that gets logged. The negative size
   // and the zero pass without a word.
   EXPECT_EQ(LogSince(mark),
             "VMX Config: bigJobGT metadata write policy 'sometimes' unknown, "
             "assume 'noDelay'\n");

   // The map has one entry for each key, so asking for a key twice would not raise the count.
   EXPECT_EQ(src.defaults.size(), 40u) << "every key is asked for";
   struct { const char *key, *def; } defaults[] = {
      {"diskLib.twoGBSparseExtentSize", "4192256"},
      {"diskLib.redundantGrainMetadata", "TRUE"},
      {"diskLib.ignorePermissions", "FALSE"},
      {"disk.extents.allowOutside", "FALSE"},
      {"disklib.sparse.gtWritePolicy", "(none)"},
      {"diskLib.tmpShrinkDefragExtension", ".dfgshkgrw-tmp"},
      {"diskLib.dataCacheUpdateFrequency", "10000"},
      {"diskLib.redoGrainSize", "128"},
   };
   // A key that was not asked for gives an empty string here, which matches none of the expected
   // texts. For a policy the fallback passed is NULL, which lets the reader see that the key is
   // absent.
   for (const auto &d : defaults) {
      EXPECT_EQ(src.defaults[d.key], d.def) << d.key;
   }

   /* A second read replaces the heap copy of the string. */
   src.values["diskLib.tmpShrinkDefragExtension"] = ".y";
   // o still points to the same options, but its string pointer may have changed, so a string read
   // from it earlier should not be kept across this call.
   DiskLib_ReadSettings(&source);
   EXPECT_STREQ(o->tmpShrinkDefragExtension, ".y");
}

TEST_F(DiskLibFrame, ZeroAreaAndContentIds)
{
   const uint8 *z = (const uint8 *)DiskLib_ZeroArea();
   ASSERT_NE(z, nullptr);
   // The area must start on a 4096-byte boundary.
   EXPECT_EQ((uintptr_t)z % 4096, 0u);
   std::vector<uint8> zeros(DISKLIB_ZERO_AREA_SIZE, 0);
   // Checks the full 640 * 1024 = 655360 bytes, so a stray write anywhere into the shared area
   // would show.
   EXPECT_EQ(memcmp(z, zeros.data(), zeros.size()), 0);
   EXPECT_EQ(DISKLIB_ZERO_AREA_SIZE, 640 * 1024);

   DiskLib_SetTimeStampSource([]() -> uint64 { return 0x1234567800000001ULL; });
   // The two halves of the time stamp are folded into 32 bits: 0x12345678 and 0x00000001 give
   // 0x12345679.
   EXPECT_EQ(DiskLib_GenerateContentId(), 0x12345679u);
   DiskLib_SetTimeStampSource([]() -> uint64 { return 0xFFFFFFFFFFFFFFFFULL; });
   // Two equal halves cancel to 0, as with XOR; adding them would give 0xFFFFFFFE. An id of 0 is
   // passed on as it is.
   EXPECT_EQ(DiskLib_GenerateContentId(), 0u);
   // The source is a setting of the library, so it is taken back before other tests run.
   DiskLib_SetTimeStampSource(NULL);
}

// Without a callback a request returns its final result. With one it returns DISKLIBERR_ASYNC in
// each case, even if it has already ended, and the result goes to the callback.
TEST_F(DiskLibFrame, RequestsCompleteSynchronouslyAndThroughCallbacks)
{
   TestChain *c;
   DiskHandle *h = OpenTestChain(16, &c);
   std::vector<uint8> out(1024), in(1024);
   for (size_t i = 0; i < out.size(); i++) {
      out[i] = (uint8)(i * 7);
   }

   EXPECT_EQ(DiskLib_Write(h, 3, 2, out.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   // Looks straight into the chain's memory at byte 3 * 512 = 1536, so a wrong offset cannot hide
   // behind a read that makes the same mistake.
   EXPECT_EQ(memcmp(&c->data[3 * 512], out.data(), 1024), 0);
   EXPECT_EQ(DiskLib_Read(h, 3, 2, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(in, out);

   /* A deferred completion: the callback runs at the wait. */
   c->deferred = true;
   Done d;
   EXPECT_EQ(DiskLib_Read(h, 3, 2, in.data(), OnDone, &d), DISKLIBERR_ASYNC);
   // The callback must not have run yet; only the wait below delivers it.
   EXPECT_EQ(d.calls, 0);
   EXPECT_EQ(DiskLib_Wait(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(d.calls, 1);
   EXPECT_EQ(d.result, DISKLIBERR_SUCCESS);

   /* A synchronous caller waits for a deferred completion itself. */
   c->failWith = DiskLib_MakeError(DISKLIBERR_SYSTEM, EIO);
   // Here the request both completes late and fails, and the synchronous caller must still get the
   // errno: with EIO as 5 the value is 5 << 16 | 9, or 327689.
   EXPECT_EQ(DiskLib_Read(h, 0, 1, in.data(), NULL, NULL), (DiskLibError)(EIO << 16 | 9));
   c->deferred = false;

   /* A chain that fails at once without its record. */
   c->direct = true;
   c->failWith = DISKLIBERR_OUTOFRANGE;
   EXPECT_EQ(DiskLib_Read(h, 0, 1, in.data(), NULL, NULL), DISKLIBERR_OUTOFRANGE);
   // Starts again from a fresh record, because d still has the call counted above.
   d = Done();
   EXPECT_EQ(DiskLib_Read(h, 0, 1, in.data(), OnDone, &d), DISKLIBERR_ASYNC);
   // No wait comes before this check, so the callback has to run inside the call. Exactly one call
   // is allowed, even though the chain itself completed nothing.
   EXPECT_EQ(d.calls, 1);
   EXPECT_EQ(d.result, DISKLIBERR_OUTOFRANGE);

   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // A handle is good for one close. The second must be recognised as no longer open.
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_INVAL);
}

TEST_F(DiskLibFrame, ImmediateOutcomesAndEmptyTransfers)
{
   TestChain *c;
   DiskHandle *h = OpenTestChain(4, &c);
   uint8 buf[512];
   Done d;

   EXPECT_EQ(DiskLib_Read(h, 0, 0, buf, NULL, NULL), DISKLIBERR_SUCCESS);
   // An empty transfer is finished at once, but a caller with a callback is still told through the
   // callback.
   EXPECT_EQ(DiskLib_Read(h, 0, 0, buf, OnDone, &d), DISKLIBERR_ASYNC);
   EXPECT_EQ(d.calls, 1);
   EXPECT_EQ(d.result, DISKLIBERR_SUCCESS);
   EXPECT_EQ(c->rwvCalls, 0) << "0 sectors never reach the chain";

   d = Done();
   // A NULL buffer for one sector is reported in the same way as a failed transfer: through the
   // callback if there is one, else as the return value.
   EXPECT_EQ(DiskLib_Read(h, 0, 1, NULL, OnDone, &d), DISKLIBERR_ASYNC);
   EXPECT_EQ(d.calls, 1);
   EXPECT_EQ(d.result, DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_Write(h, 0, 1, NULL, NULL, NULL), DISKLIBERR_INVAL);

   EXPECT_EQ(DiskLib_SetIOMode(h, 4), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_SetIOMode(h, 3), DISKLIBERR_SUCCESS);
   // The address of a local buffer stands in for a handle that was never opened.
   EXPECT_EQ(DiskLib_SetIOMode((DiskHandle *)buf, 1), DISKLIBERR_INVAL);
   // Only the accepted mode 3 reached the chain. The refused mode 4 and the call with the bad
   // handle did not.
   EXPECT_EQ(c->modes, std::vector<uint32>{3});
   DiskLib_FlushPeriodic();
   EXPECT_EQ(c->flushCalls, 1);
   EXPECT_EQ(DiskLib_Wait((DiskHandle *)buf), DISKLIBERR_INVAL);

   // Ends the library while h is open. All calls below must report NOINIT and not INVAL, so the
   // check on the library comes before the one on the handle.
   DiskLib_Exit();
   d = Done();
   // The callback is still owed after the exit: a caller waiting for it would otherwise hang.
   EXPECT_EQ(DiskLib_Read(h, 0, 1, buf, OnDone, &d), DISKLIBERR_ASYNC);
   EXPECT_EQ(d.result, DISKLIBERR_NOINIT);
   EXPECT_EQ(DiskLib_Read(h, 0, 1, buf, NULL, NULL), DISKLIBERR_NOINIT);
   EXPECT_EQ(DiskLib_SetIOMode(h, 0), DISKLIBERR_NOINIT);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_NOINIT);
}

TEST_F(DiskLibFrame, VectorsBeyondTheInlineEntries)
{
   TestChain *c;
   DiskHandle *h = OpenTestChain(200, &c);
   // 300 entries of 256 bytes are 76800 bytes, or 150 sectors. From sector 10 they reach sector
   // 159, inside the 200 of the chain. With entries of half a sector, each sector is spread over
   // two of them.
   const uint32 n = 300;            /* more than a request holds inline */
   std::vector<uint8> out(n * 256), in(n * 256, 0);
   for (size_t i = 0; i < out.size(); i++) {
      // Mixing in the higher bits gives neighbouring entries different bytes, so two swapped
      // entries would be noticed.
      out[i] = (uint8)(i ^ (i >> 8));
   }
   // The write has to come first, as the read that follows fetches the data it put there.
   for (bool read : {false, true}) {
      IOVector *v = IOVector_Alloc(n);
      v->read = read;
      v->startSector = 10;
      v->numSectors = n / 2;
      v->numBytes = n * 256;
      for (uint32 i = 0; i < n; i++) {
         // The entries point into the two vectors, which keep ownership. Freeing the IOVector
         // below must leave these buffers alone, since they are compared at the end.
         v->entries[i].iov_base = (read ? in.data() : out.data()) + i * 256;
         v->entries[i].iov_len = 256;
      }
      EXPECT_EQ(DiskLib_RWv(h, v, NULL, NULL), DISKLIBERR_SUCCESS);
      IOVector_Free(v);
   }
   EXPECT_EQ(in, out);
}

TEST_F(DiskLibFrame, FailuresAndEveryFiftyThousandthRequestAreLogged)
{
   TestChain *c;
   DiskHandle *h = OpenTestChain(4, &c);
   uint8 buf[512];

   c->failWith = DISKLIBERR_RDONLY;
   size_t mark = LogText().size();
   // The request number in the log depends on how many came before, so the pattern leaves it open
   // and fixes the rest, with 6 as the error code.
   EXPECT_EQ(DiskLib_Write(h, 0, 1, buf, NULL, NULL), DISKLIBERR_RDONLY);
   EXPECT_TRUE(std::regex_match(LogSince(mark),
                                std::regex("DISKLIB-LIB   : RWv failed ioId: "
                                           "#[0-9]+ \\(6\\) \\(6\\) \\.\n")))
      << LogSince(mark);
   // The failure setting stays until changed, so it is cleared for the reads that follow.
   c->failWith = DISKLIBERR_SUCCESS;

   mark = LogText().size();
   // Makes 49999 reads. Together with the failed write above that is 50000 requests, so a failed
   // request counts too. The assertion stops at the first error, where EXPECT could print
   // thousands.
   for (int i = 1; i < 50000; i++) {
      ASSERT_EQ(DiskLib_Read(h, 0, 1, buf, NULL, NULL), DISKLIBERR_SUCCESS);
   }
   // The exact match also shows that a successful read logs nothing of its own.
   EXPECT_EQ(LogSince(mark),
             "DISKLIB-LIB   :numIOs = 50000 numMergedIOs = 0 numSplitIOs = 0\n");
}

// Each level adds its lines to those of the level below, up to level 5. The same two-sector write
// is repeated at each level and its log compared as a whole.
TEST_F(DiskLibFrame, TraceLevelsWriteTheirLines)
{
   TestChain *c;
   DiskHandle *h = OpenTestChain(4, &c);
   std::vector<uint8> buf(1024, 'z');
   // The first sector becomes "ABCD" followed by zeros, while the second stays full of 'z'. This
   // gives checksums that can be worked out by hand.
   memset(buf.data(), 0, 512);
   memcpy(buf.data(), "ABCD", 4);

   char entryLine[128];
   snprintf(entryLine, sizeof entryLine, "DISKLIB-LIB   : TRACE: [0]: %p:1024\n",
            (void *)buf.data());
   std::string l1 = "DISKLIB-LIB   : TRACE: write s: 2    n: 2 : 1\n";
   std::string l2 = entryLine;
   // The bytes 41 42 43 44, read as a little-endian word, are 0x44434241. The second sector adds
   // nothing: its 128 equal words cancel out, as in an XOR, which is also why its own line shows
   // 00000000.
   std::string l3 = "DISKLIB-LIB   : CHECKSUM: write s: 2    n: 2 : 0x44434241\n";
   std::string l4s0 = "DISKLIB-LIB   : CHECKSUM:  sector: 2     :     0x44434241\n";
   std::string l4s1 = "DISKLIB-LIB   : CHECKSUM:  sector: 3     :     00000000\n";
   std::string zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
   // A dump row covers 16 bytes, so a sector takes 32 rows. The first row has the letters, and the
   // loop adds the 31 rows of zeros.
   std::string dump0 = "DISKLIB-LIB   : 41 42 43 44 00 00 00 00 00 00 00 00 00 00 00 00 "
                       "ABCD............\n";
   for (int row = 1; row < 32; row++) {
      dump0 += "DISKLIB-LIB   : " + zeros16 + "................\n";
   }
   std::string dump1;
   for (int row = 0; row < 32; row++) {
      dump1 += "DISKLIB-LIB   : 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a 7a "
               "zzzzzzzzzzzzzzzz\n";
   }
   // Indexed by trace level. At level 5 each dump follows its own sector's checksum line and is
   // not collected at the end. Level 6 is past the known levels and writes nothing.
   std::string want[] = {
      "",
      l1,
      l1 + l2,
      l1 + l2 + l3,
      l1 + l2 + l3 + l4s0 + l4s1,
      l1 + l2 + l3 + l4s0 + dump0 + l4s1 + dump1,
      "",
   };
   for (uint32 level = 0; level <= 6; level++) {
      DiskLib_GetOptions()->traceLevel = level;
      // Taken anew for each level, so the lines of earlier rounds do not count.
      size_t mark = LogText().size();
      EXPECT_EQ(DiskLib_Write(h, 2, 2, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      EXPECT_EQ(LogSince(mark), want[level]) << "level " << level;
   }
}

// Checks the rules one by one, then the text logged for a vector that breaks them.
TEST_F(DiskLibFrame, CheckIOVAndItsDump)
{
   uint8 a[512], b[100];
   // The two entries add up to 612 bytes, which fill one sector and part of a second, so the
   // matching sector count is 2.
   IOVectorEntry two[2] = {{a, 512}, {b, 100}};
   IOVectorEntry nullEntry[1] = {{NULL, 512}};
   // The marker entry has length 0, so it could not pass the test of the sums for 4096 bytes. It
   // is told by its base address.
   IOVectorEntry marker[1] = {{IOVECTOR_PLACEHOLDER_BASE, 0}};
   struct {
      uint64 sectors, bytes;
      uint32 count;
      IOVectorEntry *entries;
      bool valid;
   } cases[] = {
      {2, 612, 2, two, true},
      {1, 612, 2, two, false},          /* sector count too small */
      {2, 600, 2, two, false},          /* sum differs */
      {2, 612, 0, two, false},          /* no entry */
      {1, 512, 1, nullEntry, false},
      {8, 4096, 1, marker, true},       /* zero-fill marker skips the sums */
   };
   for (const auto &c : cases) {
      IOVector v = {};
      v.read = TRUE;
      v.numSectors = c.sectors;
      v.numBytes = c.bytes;
      v.numEntries = c.count;
      v.entries = c.entries;
      // The result is a Bool, which is turned into a real bool before it is compared.
      EXPECT_EQ(DiskLib_CheckIOV(&v) != FALSE, c.valid)
         << c.sectors << " " << c.bytes << " " << c.count;
   }

   IOVector v = {};
   v.read = FALSE;
   v.startSector = 7;
   // One sector more than 612 bytes need. The first table has a count that is too small; this one
   // shows that too large a count is refused as well.
   v.numSectors = 3;
   v.numBytes = 612;
   v.numEntries = 2;
   v.entries = two;
   size_t mark = LogText().size();
   EXPECT_FALSE(DiskLib_CheckIOV(&v));
   char want[1024];
   // One text covers two calls: the vector with the wrong count and the NULL below. Both checks
   // therefore have to run before the log is compared.
   snprintf(want, sizeof want,
            "DISKLIB-LIB   : iov not valid:\n"
            "###### dumping iov ######\n"
            " iov : WRITE\n"
            " iov : startSector = 7\n"
            " iov : numSectors = 3\n"
            " iov : numBytes = 612\n"
            " iov : numEntries = 2\n"
            " iov : entries[0].iov_base = %p\n"
            " iov : entries[0].iov_len  = 512\n"
            " iov : entries[1].iov_base = %p\n"
            " iov : entries[1].iov_len  = 100\n"
            "###### end of dump ######\n"
            "DISKLIB-LIB   : iov not valid:\n"
            "###### iov is NULL!! ######\n",
            (void *)a, (void *)b);
   // A NULL vector is reported with a line of its own and must not be read for the dump.
   EXPECT_FALSE(DiskLib_CheckIOV(NULL));
   EXPECT_EQ(LogSince(mark), want);
}

} // namespace
