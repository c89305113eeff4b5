/* dumperCorrupt_test.cpp --
 *    Damaged checkpoint files: each broken field gives a failure, never a
 *    crash, a hang or an allocation sized by the field; then seeded random
 *    damage to whole files.
 */
#include <functional>
#include <random>

#include "dumperExercise.h"
#include "dumperTestUtil.h"

namespace {

/* Offsets in the base file (version 8, one group "G" at 92):
 *   92  "a"   small, 4 bytes, value 1
 *   99  "blk" plain block of 100 bytes, fields at 104, data at 122
 *   222 "cfgFile" compressed block of 20000 bytes, fields at 231, data at
 *       249; then the group's and the file's zero words.
 * The version-7 base has the same items with the group at 84: "blk"
 * fields at 96 (data offset at 100), data at 104. */
const size_t kA = 92, kBlkFields = 104, kZFields = 231, kZData = 249;
// The group starts at 84, "a" takes 7 bytes, the "blk" item header 5 and its length field 4: 84 +
// 7 + 5 + 4 = 100.
const size_t kV7BlkOffset = 100;

// Base saves an intact checkpoint with the dumper itself and returns its bytes; Read writes
// damaged bytes to a file and restores them, noting item by item what came back.
class DumperCorruptTest : public DumperTest {
protected:
   // The offsets above follow from the names, sizes and order written here, so a change to any of
   // them moves the offsets.
   Bytes Base(bool version8)
   {
      std::string path = dir_.File(version8 ? "base8" : "base7");
      Dumper *d = Dumper_Alloc();
      uint32 one = 1;
      Bytes blk = Pattern(100, 5);
      Bytes z = Text(20000);
      uint8 *p = z.data();
      uint64 n = z.size();

      // Version 7 needs level 0, because Dumper_BeginSave turns any level of 1 or more into
      // version 8. The cfgFile block is therefore plain in that base.
      EXPECT_TRUE(Dumper_BeginSave(d, 1, path.c_str(), version8,
                                   version8 ? 6 : 0, NULL));
      EXPECT_TRUE(Dumper_BeginGroup(d, "G"));
      EXPECT_TRUE(Dumper_WriteItem(d, "a", -1, -1, &one, 4));
      EXPECT_TRUE(Dumper_BeginWriteBlock(d, "blk", -1, -1, blk.size(), 0));
      EXPECT_EQ(Dumper_WriteBlock(d, blk.data(), blk.size()), blk.size());
      EXPECT_TRUE(Dumper_EndWriteBlock(d));
      EXPECT_TRUE(SnapshotDumpBlockItem(d, TRUE, SNAPSHOT_CHECKPOINT_CFG, &p,
                                        &n, 0));
      EXPECT_TRUE(Dumper_EndGroup(d));
      EXPECT_TRUE(Dumper_EndSave(d, 1));
      Dumper_Free(d);
      return ReadWhole(path);
   }

   struct Outcome {
      DumperError restore;
      bool a, blk, cfg;     /* each read back whole */
   };

   // Tries the three items one after another and goes on after a failure, so the outcome shows how
   // far one damaged field reaches. Each flag needs the right contents, not only a successful
   // call.
   Outcome Read(const Bytes &file)
   {
      Outcome o = { DUMPER_SUCCESS, false, false, false };
      WriteWhole(path_, file);
      o.restore = Dumper_BeginRestore(d_, path_.c_str(), FALSE, FALSE, NULL);
      if (o.restore != DUMPER_SUCCESS) {
         // A refused restore must leave no file open in the dumper.
         EXPECT_EQ(Dumper_GetFile(d_), nullptr);
         return o;
      }
      if (Dumper_BeginRestoreGroup(d_, "G")) {
         uint32 v = 0;
         uint64 length = DUMPER_LENGTH_ANY;
         Bytes blk(100);
         uint8 *cfg = NULL;
         uint64 cfgLength = 0;

         o.a = Dumper_ReadItem(d_, "a", -1, -1, &v, 4) && v == 1;
         if (Dumper_BeginReadBlock(d_, "blk", -1, -1, &length)) {
            o.blk = length == 100 &&
                    Dumper_ReadBlock(d_, blk.data(), 100) == 100 &&
                    blk == Pattern(100, 5);
            Dumper_EndReadBlock(d_);
         }
         if (SnapshotDumpBlockItem(d_, FALSE, SNAPSHOT_CHECKPOINT_CFG, &cfg,
                                   &cfgLength, 0)) {
            o.cfg = Bytes(cfg, cfg + cfgLength) == Text(20000);
            free(cfg);
         }
         Dumper_EndRestoreGroup(d_, "G");
      }
      // Ending must succeed even when items could not be read.
      EXPECT_TRUE(Dumper_EndRestore(d_, FALSE));
      return o;
   }
};

// Each case damages a copy of a base file and states the restore result, the items still readable
// and a text the log must contain. A short header, a bad group count or a cut table fails the
// restore itself; damage further on shows only when items are looked for.
TEST_F(DumperCorruptTest, DamagedFieldsFailCleanly)
{
   typedef std::function<void(Bytes &)> Damage;
   struct Case {
      const char *what;
      bool version8;
      Damage damage;
      // The flags follow the order of the items: a broken "a" header hides "blk" and cfgFile too,
      // a broken "blk" header hides cfgFile, and damage to cfgFile leaves the first two readable.
      Outcome expect;
      // An empty text is found in any log, so such a case does not check the log.
      const char *logged;
   } cases[] = {
      { "intact", true, [](Bytes &) {}, { DUMPER_SUCCESS, true, true, true }, "" },
      { "intact v7", false, [](Bytes &) {}, { DUMPER_SUCCESS, true, true, true }, "" },
      { "short header", true, [](Bytes &f) { f.resize(11); },
        { DUMPER_BAD_MAGIC, false, false, false }, "" },
      { "group count 193", true, [](Bytes &f) { PutLE(f, 8, 193, 4); },
        { DUMPER_UNRECOGNIZED_FORMAT, false, false, false }, "" },
      { "table cut short", true, [](Bytes &f) { f.resize(60); },
        { DUMPER_IO_ERROR, false, false, false },
        "DUMPER: failure reading checkpoint group descriptors\n" },
      { "name length 0", true, [](Bytes &f) { f[kA + 1] = 0; },
        { DUMPER_SUCCESS, false, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "name length 64", true, [](Bytes &f) { f[kA + 1] = 64; },
        { DUMPER_SUCCESS, false, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "61-byte small item", true, [](Bytes &f) { f[kA] = 61; },
        { DUMPER_SUCCESS, false, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "9-byte small item", true, [](Bytes &f) { f[kA] = 9; },
        { DUMPER_SUCCESS, false, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "kind 0 with a name", true, [](Bytes &f) { f[kA] = 0; },
        { DUMPER_SUCCESS, false, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "three indices", true, [](Bytes &f) { f[kA] = 0xc4; },
        { DUMPER_SUCCESS, false, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "header word cut", true, [](Bytes &f) { f.resize(kA + 1); },
        { DUMPER_SUCCESS, false, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "small data cut", true, [](Bytes &f) { f.resize(kA + 5); },
        { DUMPER_SUCCESS, false, false, false },
        "DUMPER: Unexpected read errors dumping an item\n" },
      { "plain block beyond the file", true,
        [](Bytes &f) { PutLE(f, kBlkFields, 1000000, 8); PutLE(f, kBlkFields + 8, 1000000, 8); },
        { DUMPER_SUCCESS, true, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "plain block lengths differ", true,
        [](Bytes &f) { PutLE(f, kBlkFields + 8, 150, 8); },
        { DUMPER_SUCCESS, true, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "stored length wraps", true,
        [](Bytes &f) { PutLE(f, kZFields, ~0ull - 100, 8); },
        { DUMPER_SUCCESS, true, true, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "data length above 1 GiB", true,
        [](Bytes &f) { PutLE(f, kZFields + 8, (1ull << 30) + 1, 8); },
        { DUMPER_SUCCESS, true, true, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "huge data length", true,
        [](Bytes &f) { PutLE(f, kZFields + 8, 1ull << 62, 8); },
        { DUMPER_SUCCESS, true, true, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "zlib stream truncated", true,
        [](Bytes &f) { PutLE(f, kZFields, GetLE(f, kZFields, 8) / 2, 8); },
        { DUMPER_SUCCESS, true, true, false }, "" },
      { "zlib stream broken", true,
        [](Bytes &f) { for (size_t i = 10; i < 40; i++) f[kZData + i] ^= 0x5a; },
        { DUMPER_SUCCESS, true, true, false }, "DUMPER INFLATE: err " },
      { "declared longer than the stream", true,
        [](Bytes &f) { PutLE(f, kZFields + 8, 30000, 8); },
        { DUMPER_SUCCESS, true, true, false }, "" },
      { "declared shorter than the stream", true,
        [](Bytes &f) { PutLE(f, kZFields + 8, 100, 8); },
        { DUMPER_SUCCESS, true, true, false }, "" },
      { "v7 offset beyond the file", false,
        [](Bytes &f) { PutLE(f, kV7BlkOffset, 0x7fffff00, 4); },
        { DUMPER_SUCCESS, true, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "v7 offset behind the header", false,
        [](Bytes &f) { PutLE(f, kV7BlkOffset, 20, 4); },
        { DUMPER_SUCCESS, true, false, false }, "DUMPER: Corrupted checkpoint file\n" },
      { "group beyond the file", true,
        [](Bytes &f) { PutLE(f, 12 + 64, 1ull << 40, 8); },
        { DUMPER_SUCCESS, false, false, false }, "" },
      { "group size wraps", true,
        [](Bytes &f) { PutLE(f, 12 + 72, ~0ull, 8); },
        { DUMPER_SUCCESS, true, true, true }, "" },
   };
   Bytes base8 = Base(true);
   Bytes base7 = Base(false);

   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // A copy, so that the damage does not carry over into the next case.
      Bytes file = c.version8 ? base8 : base7;
      // Limits the search to what this case logs, since many cases expect the same message.
      size_t mark = TestLog::Get().Mark();
      c.damage(file);
      Outcome o = Read(file);
      EXPECT_EQ(o.restore, c.expect.restore);
      EXPECT_EQ(o.a, c.expect.a);
      EXPECT_EQ(o.blk, c.expect.blk);
      EXPECT_EQ(o.cfg, c.expect.cfg);
      EXPECT_NE(TestLog::Get().Since(mark).find(c.logged), std::string::npos)
         << TestLog::Get().Since(mark);
   }
}

// Damages the base files 3000 times at random and runs DumperExercise on each result. The rounds
// compare nothing: one passes when the call returns without crashing.
TEST_F(DumperCorruptTest, SeededRandomDamage)
{
   // A fixed seed repeats the same damage in each run, and the C++ standard fixes the numbers
   // mt19937 gives for it.
   std::mt19937 rng(20261227);
   Bytes bases[] = { Base(true), Base(false) };
   /* Small blocks keep every round fast. */
   for (Bytes &b : bases) {
      // The intact bases must restore first, otherwise the rounds might exercise little more than
      // early refusals.
      EXPECT_EQ(DumperExercise(b.data(), b.size()), DUMPER_SUCCESS);
   }

   for (int round = 0; round < 3000; round++) {
      Bytes file = bases[round % 2];
      // 0 cuts the file, 1 overwrites a field, 2 changes bytes within the first 300, 3 changes
      // them anywhere.
      int kind = (int)(rng() % 4);

      if (kind == 0) {
         // The new size is below the old one and can be 0.
         file.resize(rng() % file.size());
      } else if (kind == 1) {
         /* A field set to an extreme value. */
         static const uint64 extremes[] = { 0, 1, 0x7f, 0xff, 0xffff,
                                            0x7fffffff, 0xffffffff,
                                            ~0ull, 1ull << 31, 1ull << 62 };
         // Leaves room for the widest field, as the width below is 1, 2, 4 or 8 bytes. In a file
         // over 400 bytes, at is 391 at most and the field ends by offset 398.
         size_t at = rng() % (std::min<size_t>(file.size(), 400) - 8);
         PutLE(file, at, extremes[rng() % ARRAYSIZE(extremes)],
               1 << (rng() % 4));
      } else {
         for (int n = 1 + (int)(rng() % 4); n > 0; n--) {
            size_t at = kind == 2 ? rng() % std::min<size_t>(file.size(), 300)
                                  : rng() % file.size();
            // The mask runs from 1 to 255, so the byte changes each time; a mask of 0 would leave
            // it alone.
            file[at] ^= (uint8)(1 + rng() % 255);
         }
      }
      /* Magic and version kept sometimes, so the damage reaches past
       * the header. */
      if (file.size() >= 12 && rng() % 2 == 0) {
         // Only the first 8 bytes come back; the group count at offset 8 keeps its damage.
         PutLE(file, 0, GetLE(bases[round % 2], 0, 8), 8);
      }
      DumperExercise(file.data(), file.size());
   }
}

// Checks that the stored fuzz seeds restore and hold the items DumperExercise looks for, so that
// fuzzing starts from inputs that reach past the header. A change to the items it reads therefore
// needs new seeds as well.
TEST_F(DumperCorruptTest, FuzzSeedsAreWholeCheckpoints)
{
   const char *src = getenv("TW_SOURCE_DIR");
   if (src == NULL) {
      GTEST_SKIP() << "TW_SOURCE_DIR not set";
   }
   for (const char *seed : { "v8-deflated", "v8-plain", "v7", "partial" }) {
      SCOPED_TRACE(seed);
      size_t mark = TestLog::Get().Mark();
      Bytes file = ReadWhole(std::string(src) + "/fuzz/checkpoint/corpus/" + seed);
      // The header alone is 12 bytes; an empty or header-only seed ends the test here.
      ASSERT_GT(file.size(), 12u);
      EXPECT_EQ(DumperExercise(file.data(), file.size()), DUMPER_SUCCESS);
      /* Every item was found, none was damaged. */
      std::string logged = TestLog::Get().Since(mark);
      EXPECT_EQ(logged.find("Corrupted"), std::string::npos) << logged;
      EXPECT_EQ(logged.find("not found"), std::string::npos) << logged;
   }
}

} // namespace
