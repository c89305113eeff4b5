/* sparseCheck_test.cpp --
 *    The checker of current-format sparse extents: pair codes and their
 *    plans, claims, orphans, excess bytes, directories, the redundant
 *    copy, damaged headers, and what a repair leaves.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sparseCheck.h"
#include "sparseTest.h"

namespace {

// Grain size in sectors, 65536 bytes. On the disks Disk() makes, guest grain n starts at guest
// sector n * 128 and lies at file sector (n + 1) * 128, so guest grain 3 is at 512. The sector
// numbers in the case tables follow from this.
const uint64 kGrain = 128;
// Byte offsets of table 0 in its redundant copy. Entries are 4 bytes, so entry 10 is at kRGT + 40
// here and at kGT + 40 in the primary copy. They hold for extents with one table made with the
// same last argument to CreateSparse(), whatever the grain size.
const size_t kRGT = 22 * 512;     /* the tables of the test disk */
const size_t kGT = 27 * 512;

// Fills whole sectors from a generator that depends on the seed alone, so a test can build the
// expected bytes again instead of keeping them. The stream does not depend on the length:
// Pattern(1, 128) is the beginning of Pattern(1, 512).
std::string
Pattern(uint32 seed, size_t sectors)
{
   std::string s(sectors * 512, '\0');
   uint32 x = seed * 2654435761u + 1;
   for (char &c : s) {
      // Unsigned arithmetic wraps, which the generator relies on. The byte is taken from the top
      // because the low bits of such a generator repeat after very few steps.
      x = x * 1103515245u + 12345u;
      c = (char)(x >> 24);
   }
   return s;
}


// One entry of table 0 with the value for each copy: gte goes to the primary table and rgte to the
// redundant one. The findings print them in the same order, as in 640/0.
struct Pair {
   uint32 entry, gte, rgte;
};

/* Damage to grains written in turn: pairs set on the file less its last
 * grains, and what the check finds (SparseCheck::Findings). */
struct TurnCase {
   const char *what;
   // Applied after the file was shortened, in list order. An empty list leaves the tables as they
   // were written.
   std::vector<Pair> pairs;
   uint32 cut;                     /* grains cut off the file's end */
   // Compared as a whole string, so an extra finding fails the case as much as a missing one. An
   // empty string demands that nothing was found.
   const char *found;
};


// Fixture that builds small extents through the library, damages their bytes while they are
// closed, and then asks the checker or the repair about them. The options it sets belong to the
// library and not to one disk, so what a test changes there must be put back in TearDown().
class SparseCheck : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      // Must be on before an extent is created, as the tests need both copies of the tables:
      // SetPair() writes into the redundant one at kRGT. It follows the base SetUp() so that this
      // value is the one in force.
      DiskLib_GetOptions()->redundantGrainMetadata = 1;
   }
   void TearDown() override {
      // Reset here and not at the end of the test that sets it, because a failed ASSERT leaves the
      // test early and later tests would then run with the checker off.
      DiskLib_GetOptions()->disableSparseChecker = 0;
      DiskLogTest::TearDown();
   }
   /* 8192 sectors, grain 128, the redundant block at 21 (table at 22),
    * the primary at 26 (table at 27), grains from 128; guest grains 0..3
    * written, at 128, 256, 384 and 512 (or guest grains 0..grains-1 in
    * turn from 128). */
   std::string Disk(const std::string &name = "c.hvdk", uint64 grains = 4) {
      std::string path = tmp_ / name;
      // EXPECT and not ASSERT in this and the other helpers that return a value: a fatal assertion
      // returns from the function without one and so compiles only in void functions.
      EXPECT_EQ(CreateSparse(path, 8192, kGrain, 20), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      std::string data = Pattern(1, grains * kGrain);
      // One write from guest sector 0 makes the grains lie in the file in guest order, which the
      // fixed sector numbers of the tests depend on.
      EXPECT_EQ(DiskLib_Write(h, 0, grains * kGrain, data.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      // The first 128 sectors hold the metadata and then the grains follow without a gap. With 4
      // grains the file ends at sector 640, so a grain appended by a test lies at 640, and an
      // entry of 640 is past the end until then.
      EXPECT_EQ(ReadFile(path).size(), (1 + grains) * kGrain * 512);
      return path;
   }
   // Changes the file behind the library's back, so the extent must be closed. Both copies are
   // written even if a test wants to damage one of them; pass the sound value for the other.
   static void SetPair(const std::string &path, uint32 e, uint32 gte,
                       uint32 rgte) {
      Poke(path, kGT + e * 4, 4, gte);
      Poke(path, kRGT + e * 4, 4, rgte);
   }
   /* The extent's own check; NULL when it found nothing. */
   static DiskLibCheckResult *Check(const std::string &path) {
      // Opened for information only, since an ordinary open of a damaged extent is refused with
      // DISKLIBERR_NEEDSREPAIR before its check could be called.
      DiskExtent *e = NULL;
      EXPECT_EQ(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_READ_ONLY,
                           &e), DISKLIBERR_SUCCESS);
      DiskLibCheckResult *r = NULL;
      EXPECT_EQ(diskExtentSparseOps.check(e, TRUE, &r), DISKLIBERR_SUCCESS);
      EXPECT_EQ(diskExtentSparseOps.close(e), DISKLIBERR_SUCCESS);
      // The result outlives the extent it came from. The caller owns it and releases it with
      // SparseCheck_Free(), which Findings() also calls with NULL after a sound check.
      return r;
   }
   /* Check, repair and check again through the library. */
   void CheckRepairCheck(const std::string &path) {
      // Needs an extent with damage that can be repaired; a sound one fails at errorsFound. A
      // fatal failure in here ends this helper but not the calling test.
      DiskLibDiskCheck *c = NULL;
      ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &c), DISKLIBERR_SUCCESS);
      EXPECT_TRUE(c->summary.errorsFound) << LogText();
      EXPECT_FALSE(c->summary.unrepairable) << LogText();
      EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, c), DISKLIBERR_SUCCESS)
         << LogText();
      // Freed after the repair, which takes its plan from this result.
      DiskLib_FreeCheckResult(c);
      ExpectClean(path);
   }
   // Clean means two things here: no error in the summary and no entry in the list of links.
   void ExpectClean(const std::string &path) {
      DiskLibDiskCheck *c = NULL;
      ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &c), DISKLIBERR_SUCCESS);
      EXPECT_FALSE(c->summary.errorsFound) << LogText();
      EXPECT_EQ(c->links, nullptr);
      DiskLib_FreeCheckResult(c);
   }
   /* What a check of path finds, in a line: the log's directory findings,
    * its table findings (code, entry, values), the orphans, the resolutions (front first)
    * and whether a repair is refused. */
   std::string Findings(const std::string &path) {
      // The mark is taken before the check so that lines logged by earlier checks in the same test
      // are not read as findings of this one.
      size_t mark = Mark();
      DiskLibCheckResult *r = Check(path);
      std::string log = LogSince(mark), found;
      // Joins the findings with a semicolon and a space but puts none in front of the first. The
      // order of the calls below is therefore the order the expected strings must use:
      // directories, table codes, orphans, resolutions, refusal.
      auto add = [&found](const std::string &s) {
         found += (found.empty() ? "" : "; ") + s;
      };
      const std::string dir = "Invalid GD or RGD ";
      for (size_t at = 0; (at = log.find(dir, at)) != std::string::npos;) {
         // Steps over the prefix, so the text kept starts at the entry number and the next search
         // cannot match the same place again.
         at += dir.size();
         add("GD/RGD " + log.substr(at, log.find('\n', at) - at));
      }
      for (size_t at = 0; (at = log.find("GT Error (", at)) != std::string::npos;) {
         // The searched text is 10 characters long, so this lands on the first letter of the code.
         at += 10;
         size_t close = log.find(')', at);
         // From "GT Error (ZG): [0][0] 0/128" this keeps "ZG" and then the text two characters
         // past the closing bracket, which begins with the space, giving "ZG [0][0] 0/128".
         add(log.substr(at, close - at) +
             log.substr(close + 2, log.find('\n', close) - close - 2));
      }
      if (r != NULL) {
         std::string list;
         // Orphans are given as grain numbers counted from the first grain in the file. With
         // grains of 128 sectors starting at 128, number 12 is the one at 128 + 12 * 128 = 1664.
         for (uint32 o : r->plan->orphans) {
            list += " " + std::to_string(o);
         }
         if (!list.empty()) {
            add("orphans" + list);
         }
         // The table number is not printed, so with several tables the expected text tells just
         // the entry: a resolution for [127][511] reads "resolved [511]=".
         for (const SparseResolution &res : r->plan->resolutions) {
            add("resolved [" + std::to_string(res.entry) + "]=" +
                std::to_string(res.value));
         }
         if (r->summary.unrepairable) {
            add("unrepairable");
         }
      }
      SparseCheck_Free(r);
      return found;
   }
   /* Each case on the extent at path as it is now, of grains of grain
    * sectors. */
   void ExpectTurnCases(const std::string &path, uint64 grain,
                        const std::vector<TurnCase> &cases) {
      // Read once, so the damage of one case does not reach the next: each case starts by writing
      // this copy back.
      const std::string base = ReadFile(path);
      for (const TurnCase &c : cases) {
         SCOPED_TRACE(c.what);
         // Shortens the file from its end. For 16 grains of 128 sectors a cut of 1 moves the end
         // from sector 2176 to 2048, and the entry that names 2048 then points past the end. The
         // pairs are set afterwards and lie well before the cut.
         WriteFile(path, base.substr(0, base.size() - c.cut * grain * 512));
         for (const Pair &p : c.pairs) {
            SetPair(path, p.entry, p.gte, p.rgte);
         }
         // The log is printed on failure because the one-line summary leaves out the messages it
         // does not look for.
         EXPECT_EQ(Findings(path), c.found) << LogText();
      }
   }
   std::string ReadGuest(const std::string &path, uint64 sector, uint64 n) {
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS)
         << LogText();
      // Filled with question marks so that a read that failed or stopped short is not taken for a
      // grain of zeros, which several tests expect.
      std::string s(n * 512, '?');
      // A failed open was recorded above without ending the function, so the handle can still be
      // NULL here.
      if (h != NULL) {
         EXPECT_EQ(DiskLib_Read(h, sector, n, &s[0], NULL, NULL),
                   DISKLIBERR_SUCCESS);
         EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      }
      return s;
   }
};


// An entry of table 0 and the value that the plan gives it. In the cases below it is the value one
// of the copies held, or 0.
struct Resolved {
   uint32 entry, value;
};

/*
 * Values against the test disk grown by two unreferenced grains (file end
 * 896): G 640 and 768 (whole, unclaimed), D 128 (entry 0 claims it
 * first), E 896 and 1024 (beyond the end), X 129 and 64, Z 0 and 1.
 */
TEST_F(SparseCheck, PairCodesGetTheirPlans)
{
   struct {
      const char *codes;             /* GT Error names, first planning */
      std::vector<Pair> pairs;
      std::vector<Resolved> resolved; /* front of the list first */
      // In these cases a count other than 0 comes with an extent that cannot be repaired. The
      // reverse does not hold: GG2, DD2 and the pair DZ ZD are refused with a count of 0.
      uint32 toClear;
      bool unrepairable;
   } cases[] = {
      {"", {{10, 0, 1}}, {}, 0, false},                                  /* ZZ */
      {"GZ", {{10, 640, 0}}, {{10, 640}}, 0, false},
      {"GE", {{10, 640, 896}}, {{10, 640}}, 0, false},
      {"GD", {{10, 640, 128}}, {{10, 640}}, 0, false},
      {"GX", {{10, 640, 129}}, {{10, 640}}, 0, false},
      {"GG2", {{10, 640, 768}}, {}, 0, true},
      {"ZG", {{10, 1, 640}}, {{10, 640}}, 0, false},
      {"ZE", {{10, 0, 896}}, {{10, 0}}, 0, false},
      {"ZD", {{10, 0, 128}}, {{10, 0}}, 0, false},
      {"ZX", {{10, 0, 64}}, {{10, 0}}, 0, false},
      {"EG", {{10, 896, 640}}, {{10, 640}}, 0, false},
      {"EZ", {{10, 896, 0}}, {{10, 0}}, 0, false},
      {"EE", {{10, 896, 896}}, {{10, 0}}, 0, false},
      {"ED", {{10, 896, 128}}, {}, 1, true},
      {"EX", {{10, 896, 129}}, {}, 1, true},
      {"EE2", {{10, 896, 1024}}, {}, 1, true},
      {"DG", {{10, 128, 640}}, {{10, 640}}, 0, false},
      /* A later claim loses to the grain's first claimant (entry 0). */
      {"DZ", {{10, 128, 0}}, {{10, 0}}, 0, false},
      {"DE", {{10, 128, 896}}, {}, 1, true},
      {"DD", {{10, 128, 128}}, {}, 1, true},
      {"DX", {{10, 128, 129}}, {}, 1, true},
      {"DD2", {{10, 128, 256}}, {}, 0, true},
      {"XG", {{10, 129, 640}}, {{10, 640}}, 0, false},
      {"XZ", {{10, 64, 0}}, {{10, 0}}, 0, false},
      {"XE", {{10, 129, 896}}, {}, 1, true},
      {"XD", {{10, 129, 128}}, {}, 1, true},
      {"XX", {{10, 129, 129}}, {}, 1, true},
      {"XX2", {{10, 129, 64}}, {}, 1, true},
      /* Claims by priority: DE (3) loses before DZ (1), whose own loss
       * follows; the later resolution goes to the front. */
      {"DE DZ", {{10, 128, 896}, {11, 128, 0}}, {{11, 0}}, 1, true},
      /* Two claims of the lowest priority left on one grain. */
      {"DZ ZD", {{10, 128, 0}, {11, 0, 128}}, {}, 0, true},
   };
   std::string base = Disk();
   // The two added grains, at 640 and 768, are named by no table. They give the cases a whole
   // grain to claim, and they are why the first case returns a result although its pair 0/1 counts
   // as empty in both copies: the orphans remain.
   std::string grown = ReadFile(base) + std::string(2 * kGrain * 512, '\0');
   for (const auto &c : cases) {
      SCOPED_TRACE(c.codes);
      std::string path = tmp_ / "pair.hvdk";
      WriteFile(path, grown);
      for (const Pair &p : c.pairs) {
         // Entry 10 is free on the test disk and comes after entries 0 to 3. In GD it holds 640
         // and 128, and since entry 0 already claims 128, the plan keeps 640. In DZ it holds 128
         // and 0, loses 128 to entry 0 and becomes 0.
         SetPair(path, p.entry, p.gte, p.rgte);
      }
      size_t mark = Mark();
      DiskLibCheckResult *r = Check(path);
      ASSERT_NE(r, nullptr);
      std::string log = LogSince(mark);
      std::string codes;
      for (size_t at = 0; (at = log.find("GT Error (", at)) != std::string::npos;) {
         // Collects just the names of the codes, in the order they were logged and parted by
         // spaces, so a case with two damaged entries is written as "DE DZ".
         at += 10;
         codes += (codes.empty() ? "" : " ") + log.substr(at, log.find(')', at) - at);
      }
      EXPECT_EQ(codes, c.codes) << log;
      // Compared as ordered lists, not as sets: the order in which resolutions stand in the plan
      // is part of what is tested.
      std::vector<std::pair<uint32, uint32>> got, want;
      for (const SparseResolution &res : r->plan->resolutions) {
         EXPECT_EQ(res.table, 0u);
         got.push_back({res.entry, res.value});
      }
      for (const Resolved &res : c.resolved) {
         want.push_back({res.entry, res.value});
      }
      EXPECT_EQ(got, want);
      EXPECT_EQ(r->plan->toClear, c.toClear);
      EXPECT_TRUE(r->summary.errorsFound);
      EXPECT_EQ(r->summary.unrepairable != 0, c.unrepairable);
      // Damage to table entries must not be reported as damage to the header, even where the
      // repair is refused.
      EXPECT_FALSE(r->summary.headerUnusable);
      SparseCheck_Free(r);
   }
}


/* n entries from entry on, both copies naming grains in turn from
 * sector first. */
std::vector<Pair>
InTurn(uint32 entry, uint32 n, uint32 first)
{
   // InTurn(8, 8, 640) gives entry 8 the sector 640 and entry 15 the sector 640 + 7 * 128 = 1536.
   // Nothing requires the first sector to be on a grain boundary, and one case passes 1153 to get
   // a whole block that is off by one.
   std::vector<Pair> pairs;
   for (uint32 i = 0; i < n; i++) {
      // kGrain has 64 bits and the fields of Pair have 32. Brace initialization refuses to narrow
      // a value that is not constant, hence the casts.
      pairs.push_back({entry + i, first + i * (uint32)kGrain,
                       first + i * (uint32)kGrain});
   }
   return pairs;
}


/*
 * Guest grains 0..15 written in turn (at 128..2048, file end 2176): the
 * tables' loop takes such entries eight at a time. Damage inside those
 * blocks gets the findings and plans that entry by entry would: what the
 * log names (code, entry, values), the orphans, the resolutions (front
 * first) and whether a repair is refused.
 */
TEST_F(SparseCheck, GrainsWrittenInTurnAreCheckedEntryByEntry)
{
   // In the first damaged case entries 8 to 11 name 640 to 1024, which entries 4 to 7 hold, so
   // they are reported. Entries 12 to 15 name 1152 to 1536, which nobody else names now, and pass.
   // The grains they used to name, 12 to 15, are left as orphans.
   const std::vector<TurnCase> cases = {
      {"sound", {}, 0, ""},
      {"a block on grains the block before claimed", InTurn(8, 8, 640), 0,
       "DD [0][8] 640/640; DD [0][9] 768/768; DD [0][10] 896/896; "
       "DD [0][11] 1024/1024; orphans 12 13 14 15; unrepairable"},
      {"one entry on a grain claimed before", {{12, 512, 512}}, 0,
       "DD [0][12] 512/512; orphans 12; unrepairable"},
      {"one redundant entry cleared", {{13, 1792, 0}}, 0,
       "GZ [0][13] 1792/0; resolved [13]=1792"},
      {"one redundant entry on the next grain", {{13, 1792, 1920}}, 0,
       "GG2 [0][13] 1792/1920; DD [0][14] 1920/1920; unrepairable"},
      {"the block's last grain past the end", {}, 1,
       "EE [0][15] 2048/2048; resolved [15]=0"},
      {"a block one sector off its grains", InTurn(8, 8, 1153), 0,
       "XX [0][8] 1153/1153; XX [0][9] 1281/1281; XX [0][10] 1409/1409; "
       "XX [0][11] 1537/1537; XX [0][12] 1665/1665; XX [0][13] 1793/1793; "
       "XX [0][14] 1921/1921; XX [0][15] 2049/2049; "
       "orphans 8 9 10 11 12 13 14 15; unrepairable"},
      {"two blocks swapped", [] {
          // Entries 0 to 7 get the grains from 1152 and entries 8 to 15 those from 128. Every
          // grain still has one claimant and both copies agree, so nothing is found: the order of
          // grains in the file is free.
          std::vector<Pair> p = InTurn(0, 8, 1152), q = InTurn(8, 8, 128);
          p.insert(p.end(), q.begin(), q.end());
          return p;
       }(), 0, ""},
      {"two entries on grains claimed before, out of turn",
       {{9, 128, 128}, {8, 256, 256}}, 0,
       "DD [0][8] 256/256; DD [0][9] 128/128; orphans 8 9; unrepairable"},
   };
   ExpectTurnCases(Disk("turn.hvdk", 16), kGrain, cases);
}


/*
 * A table of 512 grains of 8 sectors written in turn (at 32..4120, file
 * end 4128), which the tables' loop takes whole: damage anywhere in it
 * gets what the eight-entry blocks and single entries would find, and a
 * primary run with no entry in use what its zeros would.
 */
TEST_F(SparseCheck, ATableOfGrainsInTurnIsCheckedEntryByEntry)
{
   const uint32 g = 8;
   // File sector of the grain an entry names when the table is sound: entry 100 is at 32 + 800 =
   // 832 and entry 511 at 4120. at(512) is the end of the file.
   auto at = [g](uint32 entry) { return 32 + entry * g; };
   // 4096 guest sectors in grains of 8 fill the 512 entries completely. Entry 300 set to 832 takes
   // the grain of entry 100, which came first, so entry 300 is reported and its own grain becomes
   // orphan 300.
   const std::vector<TurnCase> cases = {
      {"sound", {}, 0, ""},
      {"an entry in the middle on a grain claimed before",
       {{300, at(100), at(100)}}, 0,
       "DD [0][300] 832/832; orphans 300; unrepairable"},
      {"the last redundant entry cleared", {{511, at(511), 0}}, 0,
       "GZ [0][511] 4120/0; resolved [511]=4120"},
      {"the first entries of both copies swapped",
       {{0, at(1), at(1)}, {1, at(0), at(0)}}, 0, ""},
      {"the table's last grain past the end", {}, 1,
       "EE [0][511] 4120/4120; resolved [511]=0"},
   };
   std::string path = tmp_ / "table.hvdk";
   ASSERT_EQ(CreateSparse(path, 4096, g, 20), DISKLIBERR_SUCCESS);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   std::string data = Pattern(2, 4096);
   EXPECT_EQ(DiskLib_Write(h, 0, 4096, data.data(), NULL, NULL),
             DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   const std::string base = ReadFile(path);
   // The expected strings are made from at(), so a layout that differs must stop the test here and
   // not show up as wrong findings.
   ASSERT_EQ(base.size(), (size_t)at(512) * 512);
   // Confirms that the primary table of this extent is at kGT too. ExpectTurnCases() and the
   // clearing below write to that place without looking it up.
   ASSERT_EQ(LE32(base, kGT + 511 * 4), at(511));
   ExpectTurnCases(path, g, cases);

   /* The primary table cleared: the redundant copy names every grain
    * alone (the resolutions come front first). */
   std::string zg, resolved;
   for (uint32 e = 0; e < 512; e++) {
      zg += "ZG [0][" + std::to_string(e) + "] 0/" + std::to_string(at(e)) + "; ";
      // Put in front, as the resolution found last stands first in the plan: the text begins with
      // entry 511 and ends with entry 0, while the codes in zg run upwards.
      resolved = "; resolved [" + std::to_string(e) + "]=" +
                 std::to_string(at(e)) + resolved;
   }
   std::string cleared = base;
   // 512 entries of 4 bytes are the whole primary table. No orphans are expected, since the
   // redundant entries still claim the grains.
   std::fill(cleared.begin() + kGT, cleared.begin() + kGT + 512 * 4, '\0');
   WriteFile(path, cleared);
   // zg ends with a separator and resolved begins with one; dropping the first two characters of
   // resolved leaves a single one between them.
   EXPECT_EQ(Findings(path), zg + resolved.substr(2));
}


/*
 * Tables on both sides of the checker's run boundaries (4 KiB grains:
 * 128 tables a run) and the directories, which are read with the first
 * run: damage there is found as anywhere else. Guest grains named by
 * [0][0], [127][511], [128][0] and [299][511], the last table in a short
 * run of its own whose other tables name nothing.
 */
TEST_F(SparseCheck, TablesAtRunBoundariesAreCheckedAsAnyOther)
{
   // A table covers 4096 guest sectors. With 128 tables in a run, the 300 tables make two full
   // runs, 0 to 127 and 128 to 255, and a short one of 44 tables, 256 to 299.
   const uint64 grain = 8, perTable = 512 * grain, tables = 300;
   const struct {
      uint32 table, entry;
   } written[] = {{0, 0}, {127, 511}, {128, 0}, {299, 511}};
   std::string path = tmp_ / "runs.hvdk";
   ASSERT_EQ(CreateSparse(path, tables * perTable, grain, 20),
             DISKLIBERR_SUCCESS);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   for (const auto &w : written) {
      std::string d = Pattern(w.table, grain);
      // Entry 511 of table 127 is guest sector 127 * 4096 + 511 * 8 = 524280 and entry 0 of table
      // 128 is 524288. The two grains are neighbours for the guest although their entries are in
      // different runs.
      ASSERT_EQ(DiskLib_Write(h, w.table * perTable + w.entry * grain, grain,
                              d.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   }
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   const std::string base = ReadFile(path);
   // The header holds the sector of the redundant directory at byte 48 and that of the primary one
   // at byte 56. The low 32 bits are enough for a file this small.
   const uint64 rgd = LE32(base, 48), gd = LE32(base, 56);
   // 300 directory entries of 4 bytes take 1200 bytes, rounded up to 3 sectors. A table of 512
   // entries takes 4.
   const uint64 gdSectors = (tables * 4 + 511) / 512, gtSectors = 4;
   // Byte offset of entry e of table t in the copy whose directory is at dir. It relies on the
   // tables following their directory directly and in order; the loop below would notice in part,
   // as it compares the two copies.
   auto entry = [&](uint64 dir, uint32 t, uint32 e) {
      return (size_t)((dir + gdSectors + t * gtSectors) * 512 + e * 4);
   };
   std::vector<std::string> v;
   for (const auto &w : written) {
      uint32 x = LE32(base, entry(gd, w.table, w.entry));
      ASSERT_EQ(LE32(base, entry(rgd, w.table, w.entry)), x);
      // Kept in the order of written, so v[1] belongs to table 127, v[2] to table 128 and v[3] to
      // table 299. The sectors come from the file because their values depend on how much room the
      // metadata takes.
      v.push_back(std::to_string(x));
   }
   // The value that a sound directory holds for table t. The second half of a directory finding is
   // made of these, one for the primary and one for the redundant directory.
   auto dirWord = [&](uint64 dir, uint32 t) {
      return std::to_string(dir + gdSectors + t * gtSectors);
   };

   struct Change {
      size_t at;
      uint32 value;
   };
   // The entry in table 256 repeats the sector that [128][0] already claims. The two tables are in
   // different runs, so this case fails if claims are forgotten when the next run is read.
   const struct {
      const char *what;
      std::vector<Change> changes;
      std::string found;
   } cases[] = {
      {"sound", {}, ""},
      {"a run's last entry, its redundant copy cleared",
       {{entry(rgd, 127, 511), 0}},
       "GZ [127][511] " + v[1] + "/0; resolved [511]=" + v[1]},
      {"a run's first entry, its primary copy cleared",
       {{entry(gd, 128, 0), 0}},
       "ZG [128][0] 0/" + v[2] + "; resolved [0]=" + v[2]},
      {"the short run's one entry, its primary copy cleared",
       {{entry(gd, 299, 511), 0}},
       "ZG [299][511] 0/" + v[3] + "; resolved [511]=" + v[3]},
      {"a redundant entry alone past a boundary on a grain named before",
       {{entry(rgd, 256, 0), (uint32)std::stoul(v[2])}},
       "ZD [256][0] 0/" + v[2] + "; resolved [0]=0"},
      {"the redundant directory's first entry",
       {{(size_t)rgd * 512, 0}},
       "GD/RGD [0]: " + dirWord(gd, 0) + ",0 vs. " + dirWord(gd, 0) + "," +
          dirWord(rgd, 0)},
      {"the primary directory's entry of the second run's first table",
       {{(size_t)gd * 512 + 128 * 4, 0}},
       "GD/RGD [128]: 0," + dirWord(rgd, 128) + " vs. " + dirWord(gd, 128) +
          "," + dirWord(rgd, 128)},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      WriteFile(path, base);
      for (const Change &ch : c.changes) {
         Poke(path, ch.at, 4, ch.value);
      }
      EXPECT_EQ(Findings(path), c.found) << LogText();
   }

   /* Each directory is read with its first run; when that read fails,
    * the directories and tables are read apart and find the same. */
   UseRecordingBackEnd();
   // The sound file is written back first, as the last case of the loop left its damage behind.
   WriteFile(path, base);
   Poke(path, entry(gd, 128, 0), 4, 0);
   const std::string found = "ZG [128][0] 0/" + v[2] + "; resolved [0]=" + v[2];
   // One directory and 128 tables in a single read: (3 + 512) * 512 = 263680 bytes. The loop below
   // recognizes the read by this length together with its offset.
   const uint64 firstRun = (gdSectors + 128 * gtSectors) * 512;
   // Forgets the transfers so far, so that the indexes below count from the start of this check.
   AIOMgrRecord_Reset();
   EXPECT_EQ(Findings(path), found);
   std::vector<uint32> withDirectory;
   for (uint32 i = 0; i < AIOMgrRecord_Count(); i++) {
      const AIOMgrRecordEntry *t = AIOMgrRecord_Get(i);
      if (!t->isWrite && t->length == firstRun &&
          (t->offset == gd * 512 || t->offset == rgd * 512)) {
         // The list is indexed from 0 while AIOMgrRecord_FailTransfer() is given one more than the
         // index.
         withDirectory.push_back(i + 1);
      }
   }
   // One read for each copy. If the check read the directories in another way, the failures below
   // would hit nothing of interest and the test would pass without testing the fallback.
   ASSERT_EQ(withDirectory.size(), 2u) << RecordedTransfers();
   for (uint32 n : withDirectory) {
      SCOPED_TRACE(n);
      // Clears the record before arming the failure, so the number is counted over the next check
      // as it was over the first. This relies on that check issuing the same transfers in the same
      // order up to the one that fails.
      AIOMgrRecord_Reset();
      AIOMgrRecord_FailTransfer(n, AIOMgr_ResultFromErrno(EIO));
      EXPECT_EQ(Findings(path), found) << LogText();
   }
}


TEST_F(SparseCheck, InterruptedUpdatesAreExplainedByAnUncleanShutdown)
{
   struct {
      Pair pair;
      // Written to byte 72 of the header, where 1 says that the extent was not shut down properly.
      uint8 unclean;
      bool explained;
   } cases[] = {
      {{4, 640, 0}, 1, true},      /* GZ: the table reached the file */
      {{4, 640, 0}, 0, false},
      {{4, 0, 640}, 1, true},      /* ZG */
      {{4, 640, 129}, 1, false},   /* GX */
   };
   // One grain of zeros at sector 640 that no table names until a case sets entry 4. The file then
   // ends at 768, which makes 640 a whole grain and not a place past the end.
   std::string base = ReadFile(Disk()) + std::string(kGrain * 512, '\0');
   for (const auto &c : cases) {
      std::string path = tmp_ / "u.hvdk";
      WriteFile(path, base);
      SetPair(path, c.pair.entry, c.pair.gte, c.pair.rgte);
      Poke(path, 72, 1, c.unclean);
      DiskLibCheckResult *r = Check(path);
      ASSERT_NE(r, nullptr);
      // The same pair, 640/0, is explained with the mark of an unclean shutdown and not explained
      // without it. 640/129 stays unexplained even with the mark, since no interrupted update
      // leaves a sector off the grain boundaries.
      EXPECT_EQ(r->summary.notExplained == 0, c.explained)
         << c.pair.gte << "/" << c.pair.rgte << " " << (int)c.unclean;
      ASSERT_EQ(r->plan->resolutions.size(), 1u);
      // What explains the damage does not change the plan: in all four cases the copy that names
      // the grain at 640 is the one kept.
      EXPECT_EQ(r->plan->resolutions[0].value, 640u);
      SparseCheck_Free(r);
      if (c.unclean) {
         /* After a crash only what the crash cannot explain refuses the
          * open; a reader leaves the rest to the repair. */
         DiskHandle *h = NULL;
         EXPECT_EQ(DiskLib_Open(path.c_str(), DISKLIB_FLAG_READ_ONLY, NULL, &h),
                   c.explained ? DISKLIBERR_SUCCESS : DISKLIBERR_NEEDSREPAIR);
         if (h != NULL) {
            EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
         }
      }
      CheckRepairCheck(path);
      // Entry 4 now names the grain at 640, and that is the zero grain appended above, so zeros
      // are the contents here and not a sign that the grain was lost.
      EXPECT_EQ(ReadGuest(path, 4 * kGrain, kGrain),
                std::string(kGrain * 512, '\0'));
   }
}


TEST_F(SparseCheck, RepairsLeaveAnExtentThatChecksClean)
{
   std::string data = Pattern(1, 4 * kGrain);
   std::string grain = Pattern(7, kGrain);
   struct {
      const char *name;
      // A plain function pointer, so the lambdas cannot capture anything; the grain to append is
      // handed over as an argument.
      void (*damage)(const std::string &path, const std::string &grain);
      // A repair also shortens the file. Clearing entry 1 leaves a hole at 256, the last grain
      // moves there from 512, and the file ends at 512 instead of 640.
      size_t fileSectors;            /* after the repair */
      bool entry1Lost;               /* guest grain 1 reads zeros */
      const char *line;
   } cases[] = {
      {"excess bytes",
       [](const std::string &p, const std::string &) {
          WriteFile(p, ReadFile(p) + std::string(100, 'x'));
       },
       640, false, "100 excess bytes at end of file"},
      {"orphan at the end",
       [](const std::string &p, const std::string &g) {
          WriteFile(p, ReadFile(p) + g);
       },
       640, false, "Grain #4 @640 is orphaned."},
      {"orphan in the middle",
       [](const std::string &p, const std::string &) { SetPair(p, 1, 0, 0); },
       512, true, "Moving grain [0][3] @512 to @256 to fill hole"},
      {"orphan and excess",
       [](const std::string &p, const std::string &g) {
          WriteFile(p, ReadFile(p) + g + "tail");
          SetPair(p, 2, 0, 0);
       },
       512, false, "Moving grain [0][3] @512 to @384 to fill hole"},
      {"redundant tables without the flag",
       [](const std::string &p, const std::string &) {
          Poke(p, 8, 4, SPARSE_FLAG_NEWLINE_CHECK);
       },
       640, false, "Non-zero RGTE[0][0]=128"},
      {"directory entry changed",
       [](const std::string &p, const std::string &) {
          Poke(p, 26 * 512, 4, 0);
          Poke(p, 21 * 512, 4, 0x7fffffff);
       },
       640, false, "Invalid GD or RGD [0]: 0,2147483647 vs. 27,22"},
      {"table entry changed, redundant kept",
       [](const std::string &p, const std::string &) {
          Poke(p, kGT + 0, 4, 0);
       },
       640, false, "GT Error (ZG): [0][0] 0/128"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = Disk(std::string(c.name) + ".hvdk");
      c.damage(path, grain);
      // Set after the damage and before the whole round of check, repair and check, as some of the
      // expected lines come from the check and others from the repair.
      size_t mark = Mark();
      CheckRepairCheck(path);
      EXPECT_NE(LogSince(mark).find(c.line), std::string::npos) << LogSince(mark);
      EXPECT_EQ(ReadFile(path).size(), c.fileSectors * 512);
      std::string want = data;
      if (c.entry1Lost) {
         // Replaces guest bytes 65536 to 131071. The guest loses the grain because both entries
         // were cleared; that its place in the file was filled with another grain must not show.
         want.replace(kGrain * 512, kGrain * 512, std::string(kGrain * 512, '\0'));
      }
      if (std::string(c.name) == "orphan and excess") {
         // This case clears entry 2 in both copies, so guest grain 2 reads as zeros. The grain at
         // 512 fills the hole at 384, and the appended grain and the four bytes after it are cut
         // off.
         want.replace(2 * kGrain * 512, kGrain * 512, std::string(kGrain * 512, '\0'));
      }
      // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 256 KiB.
      EXPECT_TRUE(ReadGuest(path, 0, 4 * kGrain) == want);
   }
}


/* The repair applies the caller's check while the file is the one it
 * read, unchanged; a file written or replaced since is checked again, as
 * a stale plan would cut off a new grain or fill a hole that is no
 * longer one. Orphan: guest grain 1 (@256) in the checked file. */
TEST_F(SparseCheck, ARepairChecksAgainWhenTheFileChangedSinceItsCheck)
{
   // The contents of both the checked disk and the one that replaces it, since Disk() writes the
   // same data each time.
   const std::string data = Pattern(1, 4 * kGrain);
   const std::string added = Pattern(9, kGrain);
   struct {
      const char *name;
      // Runs between the check and the repair, while the caller still holds the old result.
      void (*change)(const std::string &path, const std::string &added,
                     const std::string &other);
      bool checkedAgain;
      // The move shows which plan was applied. In the second case the old plan would move the
      // grain at 512, while a new check finds that the last grain is now the one at 640, named by
      // entry 5.
      const char *move;
      std::vector<int> lost;           /* guest grains reading zeros */
      size_t fileSectors;
   } cases[] = {
      {"unchanged", [](const std::string &, const std::string &,
                       const std::string &) {},
       false, "Moving grain [0][3] @512 to @256", {1}, 512},
      {"a grain written since",
       [](const std::string &p, const std::string &a, const std::string &) {
          WriteFile(p, ReadFile(p) + a);
          SetPair(p, 5, 640, 640);
       },
       true, "Moving grain [0][5] @640 to @256", {1}, 640},
      {"replaced by another damaged copy",
       [](const std::string &p, const std::string &, const std::string &o) {
          // The new file has the same name and the same size as the checked one but its hole is at
          // 384, not 256. Following the old plan would overwrite guest grain 1, which is in use
          // here.
          ASSERT_EQ(rename(o.c_str(), p.c_str()), 0);
       },
       true, "Moving grain [0][3] @512 to @384", {2}, 512},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = Disk(std::string(c.name) + ".hvdk");
      std::string other = Disk(std::string(c.name) + "-other.hvdk");
      // Different holes in the two files, so that the log and the lost grain tell which of them
      // the repair looked at.
      SetPair(path, 1, 0, 0);
      SetPair(other, 2, 0, 0);
      DiskLibDiskCheck *r = NULL;
      ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &r), DISKLIBERR_SUCCESS);
      ASSERT_TRUE(r->summary.errorsFound) << LogText();
      c.change(path, added, other);
      // After the change and the first check, so a message about an orphan past this mark can come
      // just from a second check made by the repair.
      size_t mark = Mark();
      EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, r), DISKLIBERR_SUCCESS)
         << LogSince(mark);
      DiskLib_FreeCheckResult(r);
      std::string log = LogSince(mark);
      EXPECT_EQ(log.find("is orphaned.") != std::string::npos, c.checkedAgain)
         << log;
      EXPECT_NE(log.find(c.move), std::string::npos) << log;
      EXPECT_EQ(ReadFile(path).size(), c.fileSectors * 512);
      ExpectClean(path);
      std::string want = data;
      for (int g : c.lost) {
         want.replace(g * kGrain * 512, kGrain * 512, kGrain * 512, '\0');
      }
      EXPECT_TRUE(ReadGuest(path, 0, 4 * kGrain) == want);
      // The size picks out the case with the added grain: five named grains end at 640 plus 128,
      // less the one that filled the hole.
      if (c.fileSectors == 640) {
         EXPECT_TRUE(ReadGuest(path, 5 * kGrain, kGrain) == added);
      }
      // After the rename case this name is gone already, and the result of the call is ignored for
      // that reason.
      unlink(other.c_str());
   }
}


/* More tables than the checker and the repair read at a time (4 KiB
 * grains: 512 tables a MiB): an orphan in the first table is filled with
 * the last grain, whose entry sits in a table far past the first run. */
TEST_F(SparseCheck, OrphansAreRepairedAcrossManyTables)
{
   // A table covers 4096 guest sectors, and 600 tables are more than the 512 read at a time.
   // Tables 520 and 599, used below, are past that limit.
   const uint64 grain = 8, perTable = 512 * grain, tables = 600;
   std::string path = tmp_ / "many.hvdk";
   ASSERT_EQ(CreateSparse(path, tables * perTable, grain, 20),
             DISKLIBERR_SUCCESS);
   // Written one after the other, so the grain of the last line ends the file. It is the one the
   // repair has to move, and its entry is [599][5].
   const struct {
      uint64 sector;
      uint32 seed;
   } writes[] = {{0, 1}, {grain, 2}, {520 * perTable, 3},
                 {599 * perTable + 5 * grain, 4}};
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   for (const auto &w : writes) {
      std::string d = Pattern(w.seed, grain);
      ASSERT_EQ(DiskLib_Write(h, w.sector, grain, d.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
   }
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::string file = ReadFile(path);
   size_t size = file.size();
   // Reads a 64-bit number with its lowest byte first, going from the highest byte down. It looks
   // at the copy in memory, which the later changes to the file do not reach.
   auto word = [&](size_t at) {
      uint64 v = 0;
      for (int i = 7; i >= 0; i--) {
         v = v << 8 | (uint8)file[at + i];
      }
      return v;
   };
   // 600 entries of 4 bytes are 2400 bytes, rounded up to 5 sectors. The first table follows them.
   uint64 gdSectors = (tables * 4 + 511) / 512;
   /* Guest grain 1 (table 0, entry 1) loses both entries. */
   for (uint64 dir : {word(48), word(56)}) {
      // The 4 skips entry 0. Both copies have to be cleared; with one left, the grain would still
      // be named and the check would restore the entry instead of finding an orphan.
      Poke(path, (dir + gdSectors) * 512 + 4, 4, 0);
   }
   size_t mark = Mark();
   CheckRepairCheck(path);
   EXPECT_NE(LogSince(mark).find("Moving grain [599][5]"), std::string::npos)
      << LogSince(mark);
   // One grain fewer: the last grain filled the hole and its old place was cut off.
   EXPECT_EQ(ReadFile(path).size(), size - grain * 512);
   for (const auto &w : writes) {
      SCOPED_TRACE(w.seed);
      std::string want = w.seed == 2 ? std::string(grain * 512, '\0')
                                     : Pattern(w.seed, grain);
      EXPECT_TRUE(ReadGuest(path, w.sector, grain) == want);
   }
}


/* A repair killed between its writes: after the first grain copied
 * (the holes lie apart, so each gets its own write), after the redundant
 * entries were cleared, and after the primary ones named the new places.
 * Six guest grains, 0 and 2 made orphans: the grains at 640 and 768 move
 * to 128 and 384. A check and repair afterwards finish the job with
 * every named grain as it was. */
TEST_F(SparseCheck, ARepairKilledBetweenItsWritesIsFinishedByTheNext)
{
   const char *const points[] = {
      "repair.grainsCopied", "repair.redundantCleared",
      "repair.primaryPointed",
   };
   // Six grains at 128 to 768, so the file ends at 896 before the damage. Two are made orphans and
   // four stay named.
   const std::string data = Pattern(5, 6 * kGrain);
   for (const char *point : points) {
      SCOPED_TRACE(point);
      std::string path = tmp_ / (std::string(point) + ".hvdk");
      ASSERT_EQ(CreateSparse(path, 8192, kGrain, 20), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Write(h, 0, 6 * kGrain, data.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      SetPair(path, 0, 0, 0);
      SetPair(path, 2, 0, 0);
      // The repair is killed inside a child process, so that the test itself survives and can look
      // at the file it left.
      ChildResult r = RunInChild([&] {
         DiskLib_Init();
         // Set before the repair starts. The process ends when the repair reaches the point of
         // this name.
         DiskLibSetStopPoint(point);
         DiskLibDiskCheck *c = NULL;
         CHILD_CHECK(DiskLib_Check(path.c_str(), NULL, &c) ==
                     DISKLIBERR_SUCCESS);
         DiskLib_Repair(path.c_str(), NULL, c);
         // Reached if the repair returned, which means that the stop point was missed. The exit
         // code 7 then differs from the -1 that the parent expects for a killed child.
         _exit(7);
      }, tmp_.path());
      EXPECT_EQ(r.status, -1) << r.err;
      // Also demands that the second check finds something: after each of the three points the
      // work is unfinished, even when the primary entries already name the new places.
      CheckRepairCheck(path);
      // Four grains from sector 128 end at 640, the same size that an undisturbed repair would
      // leave.
      EXPECT_EQ(ReadFile(path).size(), 640u * 512);
      std::string want = data;
      for (uint64 lost : {0, 2}) {
         want.replace(lost * kGrain * 512, kGrain * 512,
                      std::string(kGrain * 512, '\0'));
      }
      EXPECT_TRUE(ReadGuest(path, 0, 6 * kGrain) == want);
   }
}


TEST_F(SparseCheck, GrainsNoTableNamesDoNotBlockOpening)
{
   /* What a write or combine stopped before its tables leaves after an
    * unclean shutdown; anything more still needs the repair first. */
   std::string data = Pattern(1, 4 * kGrain);
   std::string grain = Pattern(7, kGrain);
   struct {
      const char *name;
      std::string tail;
      bool opens;
   } cases[] = {
      {"one", grain, true},
      {"two", grain + Pattern(8, kGrain), true},
      {"with excess bytes", grain + "tail", false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = Disk(std::string(c.name) + ".hvdk");
      WriteFile(path, ReadFile(path) + c.tail);
      // The byte at 72 is what makes the open look for leftovers of a stopped writer. It is set
      // after the tail was appended.
      Poke(path, 72, 1, 1);    /* stopped: shut down unclean */
      // The writer comes first and shuts the extent down properly, so the second, read-only open
      // meets the file as the writer left it. In the case that is refused, both opens meet the
      // damaged file.
      for (uint32 flags : {0u, (uint32)DISKLIB_FLAG_READ_ONLY}) {
         DiskHandle *h = NULL;
         DiskLibError err = DiskLib_Open(path.c_str(), flags, NULL, &h);
         if (!c.opens) {
            EXPECT_EQ(err, DISKLIBERR_NEEDSREPAIR);
            continue;
         }
         ASSERT_EQ(err, DISKLIBERR_SUCCESS) << LogText();
         // Filled with question marks, so an incomplete read cannot match the data.
         std::string got(4 * kGrain * 512, '?');
         EXPECT_EQ(DiskLib_Read(h, 0, 4 * kGrain, &got[0], NULL, NULL),
                   DISKLIBERR_SUCCESS);
         EXPECT_TRUE(got == data);
         if (flags == 0) {
            /* A new grain goes past them. */
            EXPECT_EQ(DiskLib_Write(h, 4 * kGrain, kGrain, grain.data(), NULL,
                                    NULL), DISKLIBERR_SUCCESS);
         }
         EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      }
      if (c.opens) {
         /* The writer took their space back. */
         EXPECT_TRUE(ReadGuest(path, 4 * kGrain, kGrain) == grain);
         EXPECT_TRUE(ReadGuest(path, 0, 4 * kGrain) == data);
         // 768 sectors: four old grains and the new one after the metadata. With the tail of two
         // grains the file had already reached 896, so this shows that the unused space was given
         // back.
         EXPECT_EQ(ReadFile(path).size(), (640 + kGrain) * 512);
         ExpectClean(path);
      }
   }
}


TEST_F(SparseCheck, UnrepairableFindingsAreNotRepaired)
{
   struct {
      const char *name;
      // A place in the file and the number of bytes to write there, once per case. Except for the
      // last case the place is in the header.
      size_t offset, width;
      uint64 value;
      bool headerUnusable;
      const char *line;
   } cases[] = {
      /* A carriage return removed from the newline test bytes. */
      {"text-mode copy", 73, 4, 0x0a0d0a0aull, true,
       "The file appears to have been copied in text mode"},
      {"grain size 0", 20, 8, 0, true, "Invalid grainsize: 0"},
      {"grain size 3", 20, 8, 3, true, "Invalid grainsize: 3"},
      {"capacity", 12, 8, 1ull << 32, true, "Invalid capacity: 4294967296"},
      {"entries per table", 44, 4, 500, true, "Invalid numGTEsPerGT 500"},
      {"gdOffset", 56, 8, 639, true, "Invalid gdOffset 639"},
      {"rgdOffset", 48, 8, 0, true, "Invalid rgdOffset 0"},
      /* A directory entry naming a readable table elsewhere is a map
       * that a rewrite would destroy. */
      {"table elsewhere", 26 * 512, 4, 300, false,
       "GDE [0] points at a table elsewhere (300)"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = Disk("u.hvdk");
      Poke(path, c.offset, c.width, c.value);
      // Copied after the damage, to compare with the file once the repair has been refused.
      std::string before = ReadFile(path);
      size_t mark = Mark();
      DiskLibDiskCheck *r = NULL;
      ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &r), DISKLIBERR_SUCCESS);
      EXPECT_NE(LogSince(mark).find(c.line), std::string::npos) << LogSince(mark);
      EXPECT_TRUE(r->summary.errorsFound);
      EXPECT_TRUE(r->summary.unrepairable);
      EXPECT_EQ(r->summary.headerUnusable != 0, c.headerUnusable);
      // The refusal must come before the first write; the comparison below shows that not a byte
      // was changed.
      EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, r), DISKLIBERR_INVAL);
      DiskLib_FreeCheckResult(r);
      EXPECT_TRUE(ReadFile(path) == before);
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_NEEDSREPAIR);
      // The cases share one file name, so the damaged extent has to go before Disk() creates the
      // next.
      std::remove(path.c_str());
   }

   /* A descriptor area past the end is unrepairable, but the tables are
    * still examined. The disk cannot be opened, so the extent's check. */
   std::string path = Disk("d.hvdk");
   // The descriptor size is set to 700 sectors, more than the 640 of the whole file.
   Poke(path, 36, 8, 700);
   // 640 is the first sector past the end, so this pair is reported as ZE. Finding that line in
   // the log proves that the tables were read in spite of the descriptor error.
   SetPair(path, 5, 0, 640);
   size_t mark = Mark();
   DiskLibCheckResult *r = Check(path);
   ASSERT_NE(r, nullptr);
   EXPECT_NE(LogSince(mark).find("Invalid descriptor offset (1) or size (700)"),
             std::string::npos);
   EXPECT_NE(LogSince(mark).find("GT Error (ZE): [0][5] 0/640"),
             std::string::npos);
   EXPECT_TRUE(r->summary.unrepairable && r->summary.notExplained);
   EXPECT_FALSE(r->summary.headerUnusable);
   DiskExtent *e = NULL;
   // Opened without the read-only flag this time, so that the refusal comes from the result handed
   // in and not from the way the extent was opened.
   ASSERT_EQ(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY, &e), DISKLIBERR_SUCCESS);
   EXPECT_EQ(diskExtentSparseOps.repair(e, r), DISKLIBERR_INVAL);
   EXPECT_EQ(diskExtentSparseOps.close(e), DISKLIBERR_SUCCESS);
   SparseCheck_Free(r);
}


TEST_F(SparseCheck, DisabledCheckerOpensADamagedExtentWithItsWarning)
{
   std::string path = Disk();
   // Leaves the grain at 256 without a name. The first open is refused for it, and the same file
   // opens once the checker is off.
   SetPair(path, 1, 0, 0);
   DiskHandle *h = NULL;
   EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_NEEDSREPAIR);
   DiskLib_GetOptions()->disableSparseChecker = 1;
   size_t mark = Mark();
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("DISKLIB-SPARSECHK:  Sparse checker has been "
                                 "disabled\n"), std::string::npos);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}


TEST_F(SparseCheck, RepairWithNothingToDoOpensNothing)
{
   // All zero, so errorsFound is not set. The file does not exist, and success therefore shows
   // that the repair returned before trying to open it; a NULL result is treated in the same way.
   DiskLibDiskCheck none = {};
   EXPECT_EQ(DiskLib_Repair((tmp_ / "missing.hvdk").c_str(), NULL, &none),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Repair((tmp_ / "missing.hvdk").c_str(), NULL, NULL),
             DISKLIBERR_SUCCESS);
   // Here the NULL is the place for the result, not a result: a check that cannot return what it
   // finds is an error of the caller.
   EXPECT_EQ(DiskLib_Check((tmp_ / "missing.hvdk").c_str(), NULL, NULL),
             DISKLIBERR_INVAL);
   std::string path = Disk();
   ExpectClean(path);
}


/* Seeded damage to the tables, directories and header of a sound extent,
 * for a bounded time: checks and repairs never crash or read out of
 * bounds, and after a repair the grains of untouched entries read as
 * before. */
TEST_F(SparseCheck, SeededDamageIsCheckedAndRepairedSafely)
{
   std::string base = ReadFile(Disk("base.hvdk"));
   std::string data = Pattern(1, 4 * kGrain);
   std::string path = tmp_ / "m.hvdk";
   // A fixed start value, so a round damages the same bytes in each run and the round number in a
   // failure is enough to find it again. Slower machines just get through fewer rounds.
   uint64 x = 12345;
   // The top 31 bits of a 64-bit generator, taken because the low bits vary least. The state is
   // captured by reference and goes on from round to round.
   auto next = [&x]() {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      return (uint32)(x >> 33);
   };
   time_t stop = time(NULL) + 2;
   for (int round = 0; round < 300 && time(NULL) < stop; round++) {
      WriteFile(path, base);
      bool touched[4] = {};
      bool header = false;
      int n = 1 + next() % 3;
      for (int i = 0; i < n; i++) {
         uint32 what = next() % 5;
         // Values likely to matter: 0 and 1 count as empty, multiples of 128 up to 896 fall on
         // grains or just past them, small numbers fall in the metadata, and the last can be far
         // past the end. The whole array is filled whichever is chosen, so the number of steps
         // taken does not depend on the choice.
         uint32 values[] = {0, 1, 128 * (next() % 8), next() % 1024, next()};
         uint32 v = values[next() % 5];
         if (what == 0) {
            size_t at = next() % 80;
            std::string f = ReadFile(path);
            f[at] = (char)next();
            WriteFile(path, f);
            // A changed header byte can alter what the rest of the file means, so the contents are
            // not compared for such a round.
            header = true;
         } else if (what <= 2) {
            uint32 e = next() % 16;
            Poke(path, (what == 1 ? kGT : kRGT) + e * 4, 4, v);
            // Entries 4 to 15 are empty on the sound disk. Damage there does not excuse a change
            // in the four written grains.
            if (e < 4) {
               touched[e] = true;
            }
         } else {
            // The first entry of the primary directory at sector 26 or of the redundant one at 21.
            // No grain is marked as touched, since the directory can be rebuilt from the known
            // places of the tables.
            Poke(path, (what == 3 ? 26 : 21) * 512, 4, v);
         }
      }
      if (next() % 4 == 0) {
         // Up to 69999 bytes, a little more than a grain of 65536, so the tail is at times excess
         // bytes alone and at times a whole orphan with excess bytes after it.
         WriteFile(path, ReadFile(path) + std::string(next() % 70000, 'z'));
      }
      DiskExtent *e = NULL;
      // A header can be damaged so far that the extent does not open at all. That is an accepted
      // outcome and the round ends.
      if (DISKLIB_FAILED(OpenSparse(path, DISKLIB_FLAG_INFO_ONLY, &e))) {
         continue;
      }
      DiskLibCheckResult *r = NULL;
      DiskLibError err = diskExtentSparseOps.check(e, TRUE, &r);
      bool repaired = false;
      if (DISKLIB_SUCCEEDED(err) && r != NULL && !r->summary.unrepairable) {
         // A repair of an extent that the check called repairable has to succeed; it may not
         // discover on the way that it cannot.
         EXPECT_EQ(diskExtentSparseOps.repair(e, r), DISKLIBERR_SUCCESS)
            << "round " << round;
         repaired = true;
      }
      SparseCheck_Free(r);
      EXPECT_EQ(diskExtentSparseOps.close(e), DISKLIBERR_SUCCESS);
      // Without a repair the damage is still in the file, and reading it through the library would
      // not be expected to work.
      if (!repaired || header) {
         continue;
      }
      SCOPED_TRACE("round " + std::to_string(round));
      std::string got = ReadGuest(path, 0, 4 * kGrain);
      for (int g = 0; g < 4; g++) {
         if (!touched[g]) {
            EXPECT_TRUE(got.compare(g * kGrain * 512, kGrain * 512, data,
                                    g * kGrain * 512, kGrain * 512) == 0)
               << "grain " << g;
         }
      }
   }
}


/* Legacy extents: a root of 4032 sectors (or 8192: two tables), grain 8,
 * the directory at 4, tables of 4 sectors from 5, grains appended. */
class LegacyCheck : public SparseCheck {
protected:
   void TearDown() override {
      // Puts tolerance of holes back, since the findings test turns it off for some of its cases
      // and may end early. The base class then resets its own options.
      DiskLib_GetOptions()->legacyCheckerTolerateHoles = 1;
      SparseCheck::TearDown();
   }
   // Creates an extent without grains. One table covers 512 entries of 8 sectors, 4096 in all, so
   // 4032 sectors need one table and the file ends at 9, while 8192 need two, at 5 and 9.
   std::string Root(const std::string &name, uint32 capacity = 4032) {
      DiskLibLegacyMagic m = {};
      m.isRoot = TRUE;
      strcpy(m.driveType, "ide");
      m.generation = 3;
      m.numDisks = 1;
      m.totalCapacity = capacity;
      std::string path = tmp_ / name;
      EXPECT_EQ(CreateLegacy(path, capacity, 8, m), DISKLIBERR_SUCCESS);
      return path;
   }
   /* Three grains at 9, 17 and 25 for guest grains 0..2; 33 sectors. */
   std::string WithGrains(const std::string &name) {
      std::string path = Root(name);
      // Appends 24 sectors, three grains, to a file that ends at sector 9. Nothing names them
      // until the loop below has set the entries.
      WriteFile(path, ReadFile(path) + Pattern(3, 24));
      for (uint32 j = 0; j < 3; j++) {
         Poke(path, 5 * 512 + j * 4, 4, 9 + 8 * j);
      }
      // The field for the next free sector has to match the new end, 9 + 3 * 8 = 33, or the check
      // would log a complaint about it.
      Poke(path, 28, 4, 33);
      return path;
   }
};


TEST_F(LegacyCheck, BackMapFindings)
{
   struct {
      const char *name;
      bool twoTables;
      // Byte offset and value. 5 * 512 + 4 * n is entry n of the first table and 4 * 512 + 4 is
      // entry 1 of the directory.
      std::vector<std::pair<size_t, uint32>> pokes;  /* 4-byte words */
      size_t appended;                               /* bytes */
      bool tolerate;
      bool found, unrepairable;
      // Checked when something was found. An invalid table entry counts for one grain of 8
      // sectors; holes and overlaps count for nothing here.
      uint64 affected;
      std::vector<const char *> lines;
   } cases[] = {
      {"clean", false, {}, 0, true, false, false, 0, {}},
      {"trailing sector", false, {}, 512, true, true, false, 9,
       {"Repairable hole of 1 sectors after the last block.\n"}},
      {"entry before its table", false, {{5 * 512 + 12, 2}}, 0, true, true,
       false, 8,
       {" The leaf offset [3] points to an invalid block of sectors\n",
        "The GTE [3] in GT [0] is invalid (2)\n",
        "Found 1 unambiguous errors in GT [0]\n",
        "Found unambiguous errors in 1 leafBlocks\n"}},
      {"entry beyond the end", false, {{5 * 512 + 12, 30}}, 0, true, true,
       false, 8,
       {" The leaf offset [3] points to a block of sectors beyond EOF\n"}},
      {"hole tolerated", false, {{5 * 512 + 4, 0}}, 0, true, false, false, 0,
       {"There is a hole of 8 sectors after grain [0][0]\n", "Found 1 hole\n",
        " Ignoring holes in extent. --Ok\n"}},
      {"hole refused", false, {{5 * 512 + 4, 0}}, 0, false, true, false, 0,
       {"There is a hole of 8 sectors after grain [0][0]\n"}},
      {"hole with an invalid entry", false,
       {{5 * 512 + 4, 0}, {5 * 512 + 12, 2}}, 0, false, true, true, 8,
       {"Unrepairable disk due to unambiguous errors with holes\n",
        "===== Extent dump ("}},
      {"two entries, one grain", false, {{5 * 512 + 4, 9}}, 0, true, true, true,
       0,
       {"Block [0][0] and [0][1] point to same offset (9)\n",
        "The GTE [0] of block [0] and GTE [1] of block [0] overlap (9 and 9)\n",
        "Unrepairable disk due to ambiguous errors\n"}},
      {"two directory entries, one table", true, {{4 * 512 + 4, 5}}, 0, true,
       true, true, 0,
       {"The GDEs [0] and [1] overlap with the same GT (5 and 5)\n"}},
      {"grain over a table", true, {{5 * 512, 9}}, 8 * 512, true, true, true, 0,
       {"The GTE [0] of block [0] and the GDE [1] overlap (9 and 9)\n"}},
      {"directory entry beyond the end", true, {{4 * 512 + 4, 4000}}, 0, true,
       true, false, 8,
       {" The root offset [1] points to a block of sectors beyond EOF\n",
        "The GDE [1] is invalid (4000)\n",
        "Found 1 unambiguous errors in grain directory\n"}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = c.twoTables ? Root("l.dsk", 8192) : WithGrains("l.dsk");
      // The bytes go in before the entries are changed, so an entry can name a grain that lies in
      // them. In the overlap with a table, they keep the grain at 9 to 16 inside the file, which
      // leaves the overlap as the sole fault.
      WriteFile(path, ReadFile(path) + std::string(c.appended, '\0'));
      for (const auto &p : c.pokes) {
         Poke(path, p.first, 4, p.second);
      }
      // Set for each case before its check, and still in force for the repair and the checks that
      // follow it.
      DiskLib_GetOptions()->legacyCheckerTolerateHoles = c.tolerate;
      size_t mark = Mark();
      DiskLibCheckResult *r = Check(path);
      std::string log = LogSince(mark);
      for (const char *line : c.lines) {
         // The dump is logged under another prefix than the findings. Its line is told apart by
         // the equals sign it starts with.
         EXPECT_NE(log.find(std::string("DISKLIB-") + (line[0] == '=' ? "SPUTIL: " : "LEGCHK: ") + line),
                   std::string::npos) << line << "\n" << log;
      }
      EXPECT_EQ(r != nullptr, c.found) << log;
      if (r != nullptr) {
         EXPECT_EQ(r->summary.unrepairable != 0, c.unrepairable);
         EXPECT_EQ(r->summary.sectorsAffected, c.affected);
         EXPECT_FALSE(r->summary.headerUnusable);
         SparseCheck_Free(r);
      }
      if (c.found && !c.unrepairable) {
         // Kept to show that clearing a bad entry leaves the sectors of the grains alone.
         std::string before = ReadFile(path);
         DiskLibDiskCheck *dc = NULL;
         ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &dc), DISKLIBERR_SUCCESS);
         EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, dc), DISKLIBERR_SUCCESS);
         DiskLib_FreeCheckResult(dc);
         r = Check(path);
         /* Holes stay: only a defragment closes them. */
         EXPECT_EQ(r != nullptr, std::string(c.name) == "hole refused") << LogText();
         SparseCheck_Free(r);
         std::string after = ReadFile(path);
         if (std::string(c.name) == "trailing sector") {
            // The single sector past the last grain is cut off, and the field for the next free
            // sector names the new end.
            EXPECT_EQ(after.size(), 33u * 512);
            EXPECT_EQ(LE32(after, 28), 33u);          /* freeSector */
         }
         if (c.appended == 0) {
            // The entry that the case damaged: directory entry 1 with two tables, or else table
            // entry 3. In the case of the refused hole entry 3 was empty from the start.
            uint32 at = c.twoTables ? 4 * 512 + 4 : 5 * 512 + 12;
            EXPECT_EQ(LE32(after, at), 0u);            /* cleared */
            // Sectors 9 to 32, where the three grains lie. With two tables the range starts at the
            // second table and ends with the file.
            EXPECT_EQ(after.substr(9 * 512, 24 * 512), before.substr(9 * 512, 24 * 512));
         }
      }
      std::remove(path.c_str());
   }
}


TEST_F(LegacyCheck, CorruptHeaderIsDumped)
{
   std::string path = WithGrains("h.dsk");
   // 4000 cylinders with one head and one sector give 4000 sectors, which contradicts the capacity
   // of 4032.
   Poke(path, 32, 4, 4000);                 /* cylinders */
   size_t mark = Mark();
   DiskLibCheckResult *r = Check(path);
   ASSERT_NE(r, nullptr);
   EXPECT_TRUE(r->summary.errorsFound && r->summary.unrepairable &&
               r->summary.notExplained);
   SparseCheck_Free(r);
   std::string log = LogSince(mark);
   // One string for two lines, so the test also demands that the second follows the first
   // directly.
   const char *want =
      "DISKLIB-LEGCHK: Capacity/Geometry mismatch 4032 vs. 4000 (4000/1/1)\n"
      "DISKLIB-LEGCHK: Corrupt legacy header\n";
   EXPECT_NE(log.find(want), std::string::npos) << log;
   std::string dump = "****** Dumping legacy header of \"" + path + "\" ******\n"
      "\tmagicNumber: 0x44574f43 (COWD)\n"
      "\tversion: 3\n"
      "\tflags: 0x1b : ROOT BIG VERSIONED CHECKCAPABLE \n"
      "\tnumSectors: 4032\n"
      "\tgrainSize: 8\n"
      "\trootOffset: 4\n"
      "\tnumRootEntries: 1\n"
      "\tfreeSector (useless): 33\n"
      "\t  cylinders: 4000\n"
      "\t  heads: 1\n"
      "\t  sectors: 1\n"
      "\tgeneration: 3\n";
   EXPECT_NE(log.find(dump), std::string::npos) << log;
   // The end of the dump is looked for on its own, because other fields are printed between the
   // generation and this line and their values are not tested.
   EXPECT_NE(log.find("\ttoolsVersion: 0\n****** end of legacy header dump ******\n"),
             std::string::npos);
   DiskHandle *h = NULL;
   EXPECT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_NEEDSREPAIR);
}


TEST_F(LegacyCheck, FreeSectorZeroNeedsTheDefaultNames)
{
   struct {
      const char *name, *description;
      bool line;
   } cases[] = {
      {"nothing", "NOTHING", false},
      {"disk", "nothing", true},
   };
   for (const auto &c : cases) {
      std::string path = WithGrains("f.dsk");
      // Puts 0 where the file's end, 33, belongs.
      Poke(path, 28, 4, 0);
      std::string f = ReadFile(path);
      // The name field is 60 bytes at 1064 and the description 512 bytes right after it at 1124.
      // Each is cleared before the text goes in, so no old text is left behind it, and each
      // replacement has the length of what it replaces, so the file keeps its size.
      f.replace(1064, 60, std::string(60, '\0')).replace(1064, strlen(c.name), c.name);
      f.replace(1124, 512, std::string(512, '\0'))
         .replace(1124, strlen(c.description), c.description);
      WriteFile(path, f);
      size_t mark = Mark();
      // The wrong field is logged but is no finding, with either pair of names. The result is
      // NULL, so there is nothing to free.
      EXPECT_EQ(Check(path), nullptr);
      std::string log = LogSince(mark);
      EXPECT_NE(log.find("Invalid offset of next sector to allocate: 0 (should be "
                         "33) -ok\n"), std::string::npos);
      // The names decide about this second message alone: it is absent for "nothing" with
      // "NOTHING" and present for "disk" with "nothing".
      EXPECT_EQ(log.find("Invalid freeSector, non-default node file name and\n"
                         "node description in header -ok\n") != std::string::npos,
                c.line) << c.name;
      std::remove(path.c_str());
   }
}

}  // namespace
