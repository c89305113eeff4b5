/* grow_test.cpp --
 *    Grow of each growable type: the new capacity (rounded up to the
 *    grain for sparse types), the data, ids, database entries and the
 *    geometry of the new size; refusals leave every file as it was; a
 *    grow killed at each of its steps leaves the old or the grown disk.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "moveTest.h"

#include "crypto.h"
#include "cryptoKey.h"
#include "diskGeometry.h"
#include "diskLibInt.h"
#include "file.h"
#include "keySafe.h"

namespace {

const uint64 kCapacity = 12288;     /* 6 MiB: two split extents */
// With this extent size the 12288 sectors are split into extents of 8192 and 4096.
const uint64 kSplit = 8192;

// What FreeSpace reports for any path while it is installed as the library's query; a test sets it
// before the grow.
int64 freeSpace;

int64
FreeSpace(const char *)
{
   return freeSpace;
}


// One growable type with the numbers its grow must produce. newFiles lists names in sorted order,
// each followed by a space, exactly as the test builds its string.
struct Type {
   uint32 type;
   uint64 grain;
   uint64 grow;          /* asked for */
   uint64 expected;      /* capacity after */
   const char *newFiles; /* made by the grow */
};

// The sparse types round up to the grain: 13288 becomes 104 * 128 = 13312, and 22283 becomes 1393
// * 16 = 22288. The flat sizes asked for come out unchanged. The split types gain 10000 sectors,
// more than one extent of 8192, and two new files are expected.
const Type kTypes[] = {
   /* 1000 more, up to the grain of 128. */
   {DISKLIB_CREATE_MONOLITHIC_SPARSE, 128, kCapacity + 1000, 13312, ""},
   {DISKLIB_CREATE_MONOLITHIC_FLAT, 16, kCapacity + 4096, 16384, ""},
   {DISKLIB_CREATE_2GB_SPARSE, 16, kCapacity + 9995, 22288,
    "disk-s003.hvdk disk-s004.hvdk "},
   {DISKLIB_CREATE_2GB_FLAT, 16, kCapacity + 10000, 22288,
    "disk-f003.hvdk disk-f004.hvdk "},
};


class Grow : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      DiskLibOptions *o = DiskLib_GetOptions();
      // Small extents let a disk of 6 MiB have more than one, so the split types are tested
      // without large files.
      o->twoGBSparseExtentSize = kSplit;
      o->twoGBFlatExtentSize = kSplit;
      disk_ = tmp_ / "disk.hvdk";
   }
   void TearDown() override {
      // Removes the stub even if a test stopped early, so that its free space does not apply to
      // the next test.
      DiskLibSetFreeSpaceQuery(NULL);
      DiskLogTest::TearDown();
   }
   /* A disk of the type with data at both ends and an entry of its own. */
   void Make(const Type &t) {
      // Make runs once for each type within a test, so files of the previous type are removed
      // first. The log stays, since the tests read it through Mark and LogSince.
      std::string dir = tmp_.path();
      char **names = NULL;
      int n = File_ListDirectory(dir.c_str(), &names);
      for (int i = 0; i < n; i++) {
         if (std::string(names[i]) != "disk.log") {
            File_Unlink((tmp_ / names[i]).c_str());
         }
         free(names[i]);
      }
      free(names);
      ASSERT_EQ(MakeDisk(disk_, t.type, kCapacity, t.grain), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(disk_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      // 300 sectors are not a whole number of grains of 128 or 16, so the last grain written is
      // partly filled. The middle of the disk stays unwritten and has to read the same after the
      // grow.
      ASSERT_EQ(WriteSeeded(h, 0, 300, 4), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, kCapacity - 300, 300, 4), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_DBSet(h, "k.custom", "kept"), DISKLIBERR_SUCCESS);
      // Taken after the writes, so it is the id the disk has when the grow starts.
      cid_ = DiskLib_GetCID(h);
      DiskLib_Close(h);
      old_ = ReadDisk(disk_);
      ASSERT_EQ(old_.size(), kCapacity * 512);
   }
   /* Every file of the directory but the log, with its bytes. */
   std::map<std::string, std::string> Files() {
      return DirFiles(tmp_.path());
   }
   /* The disk is the old one or the grown one, whole. */
   void ExpectOldOrGrown(const Type &t, bool grown) {
      // Checks the capacity for the given outcome, then everything that must hold in both: the old
      // data, the ids, the entries and a geometry that fits the capacity. A disk with the old size
      // and the new geometry, or the reverse, fails here.
      uint64 capacity = 0;
      std::string now = ReadDisk(disk_, &capacity);
      ASSERT_EQ(capacity, grown ? t.expected : kCapacity) << LogText();
      ASSERT_EQ(now.size(), capacity * 512);
      EXPECT_TRUE(now.compare(0, old_.size(), old_) == 0);
      // The sectors past the old end must read as zeros. For a disk that did not grow the search
      // starts at the end of the string and finds nothing.
      EXPECT_EQ(now.find_first_not_of('\0', old_.size()), std::string::npos);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(disk_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->createType, t.type);
      EXPECT_EQ(info->CID, cid_);
      EXPECT_EQ(info->parentCID, 0xFFFFFFFFu);
      DiskLib_FreeInfo(info);
      EXPECT_EQ(DBValue(h, "k.custom"), "kept");
      EXPECT_EQ(DBValue(h, "adapterType"), "buslogic");
      DiskGeometry g;
      ASSERT_TRUE(DiskGeometry_Compute(DISK_ADAPTER_BUSLOGIC, capacity, &g));
      EXPECT_EQ(DBValue(h, "geometry.cylinders"), std::to_string(g.cylinders));
      EXPECT_EQ(DBValue(h, "geometry.heads"), std::to_string(g.heads));
      EXPECT_EQ(DBValue(h, "geometry.sectors"), std::to_string(g.sectors));
      DiskLib_Close(h);
   }

   std::string disk_;
   std::string old_;
   uint32 cid_ = 0;
};


TEST_F(Grow, EachTypeGrowsAndKeepsItsDataIdsAndEntries)
{
   for (const Type &t : kTypes) {
      SCOPED_TRACE(t.type);
      Make(t);
      auto before = Files();
      ASSERT_EQ(DiskLib_Grow(disk_.c_str(), NULL, t.grow, NULL, NULL),
                DISKLIBERR_SUCCESS) << LogText();
      ExpectOldOrGrown(t, true);
      std::string added;
      // The map is walked in name order, so the string can be compared with newFiles directly.
      // Only names that are new count; files whose bytes changed are not listed.
      for (const auto &f : Files()) {
         if (before.count(f.first) == 0) {
            added += f.first + " ";
         }
      }
      EXPECT_EQ(added, t.newFiles);
      if (t.type == DISKLIB_CREATE_MONOLITHIC_FLAT) {
         // 16384 sectors of 512 bytes: the flat file must have its full new length, not just a
         // descriptor that claims it.
         EXPECT_EQ(File_GetSize((tmp_ / "disk-flat.hvdk").c_str()),
                   (int64)(t.expected * 512));
      }
      /* The grown disk takes more data at its end. */
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(disk_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      EXPECT_EQ(WriteSeeded(h, t.expected - 8, 8, 9), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
   }
}


TEST_F(Grow, RefusalsLeaveEveryFileAsItWas)
{
   for (const Type &t : kTypes) {
      SCOPED_TRACE(t.type);
      Make(t);
      auto before = Files();
      size_t mark = Mark();
      // The present capacity is refused just like a smaller one; a grow must add something.
      EXPECT_EQ(DiskLib_Grow(disk_.c_str(), NULL, kCapacity, NULL, NULL),
                DISKLIBERR_INVAL);
      EXPECT_NE(LogSince(mark).find("capacity needs to be bigger than : 12288 "
                                    "(12288)\n."), std::string::npos);
      EXPECT_EQ(DiskLib_Grow(disk_.c_str(), NULL, kCapacity - 16, NULL, NULL),
                DISKLIBERR_INVAL);
      // Names and contents are both compared, so a leftover temporary file fails this as much as a
      // changed byte.
      EXPECT_TRUE(Files() == before);
   }

   /* No room for the larger copy. */
   Make(kTypes[0]);
   auto before = Files();
   DiskLibSetFreeSpaceQuery(FreeSpace);
   // 4 MiB reported free, while the disk asked for is 24576 sectors, or 12 MiB.
   freeSpace = 8192 * 512;
   EXPECT_EQ(DiskLib_Grow(disk_.c_str(), NULL, 2 * kCapacity, NULL, NULL),
             DISKLIBERR_NOSPACE);
   EXPECT_TRUE(Files() == before);
   DiskLibSetFreeSpaceQuery(NULL);

   /* Types that do not grow, and a child. */
   std::string legacy = tmp_ / "legacy.hvdk";
   ASSERT_EQ(MakeDisk(legacy, DISKLIB_CREATE_LEGACY_SPARSE, kCapacity, 128),
             DISKLIBERR_SUCCESS);
   size_t mark = Mark();
   EXPECT_EQ(DiskLib_Grow(legacy.c_str(), NULL, 2 * kCapacity, NULL, NULL),
             DISKLIBERR_INVAL);
   EXPECT_NE(LogSince(mark).find("Grow operation not implemented for "
                                 "createType = legacySparse\n"),
             std::string::npos);
   std::string child = tmp_ / "child.hvdk";
   ASSERT_EQ(MakeChild(disk_, child, 16), DISKLIBERR_SUCCESS);
   // Taken again after the legacy disk and the child were made, as both belong to the state that
   // must not change.
   before = Files();
   EXPECT_TRUE(DISKLIB_FAILED(DiskLib_Grow(child.c_str(), NULL, 2 * kCapacity,
                                           NULL, NULL)));
   EXPECT_TRUE(Files() == before);
}


TEST_F(Grow, AKilledGrowLeavesTheOldOrTheGrownDisk)
{
   struct Case {
      uint32 type;
      const char *point;
      bool grown;
   };
   // The steps of each type in order. A kill before the rename must leave the old disk, and one
   // after it the grown disk, so the rename is the point where the new size takes effect.
   const Case cases[] = {
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, "descriptor.embeddedWritten", false},
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, "grow.copied", false},
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, "replace.newSynced", false},
      {DISKLIB_CREATE_MONOLITHIC_SPARSE, "replace.renamed", true},
      {DISKLIB_CREATE_MONOLITHIC_FLAT, "link.growCreated", false},
      {DISKLIB_CREATE_MONOLITHIC_FLAT, "descriptor.tempSynced", false},
      {DISKLIB_CREATE_MONOLITHIC_FLAT, "link.growRenamed", true},
      {DISKLIB_CREATE_MONOLITHIC_FLAT, "grow.extended", true},
      {DISKLIB_CREATE_2GB_SPARSE, "link.growCreated", false},
      {DISKLIB_CREATE_2GB_SPARSE, "descriptor.tempSynced", false},
      {DISKLIB_CREATE_2GB_SPARSE, "link.growRenamed", true},
      {DISKLIB_CREATE_2GB_FLAT, "descriptor.tempSynced", false},
      {DISKLIB_CREATE_2GB_FLAT, "grow.extended", true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.type) + " " + c.point);
      const Type *t = NULL;
      for (const Type &x : kTypes) {
         // Picks the entry with the sizes for this type; each type is in the table once.
         t = x.type == c.type ? &x : t;
      }
      Make(*t);
      // The grow runs in a child because the stop point ends the process. The child sets up the
      // library and the extent sizes for itself, so that its grow splits files as the parent's
      // would.
      ChildResult r = RunInChild([&]() {
         DiskLib_Init();
         DiskLibOptions *o = DiskLib_GetOptions();
         o->twoGBSparseExtentSize = kSplit;
         o->twoGBFlatExtentSize = kSplit;
         DiskLibSetStopPoint(c.point);
         DiskLib_Grow(disk_.c_str(), NULL, t->grow, NULL, NULL);
         // Reached only if the grow returned without meeting the stop point. The exit status is
         // then 1 and not -1, and the case fails instead of passing for a grow that was never
         // interrupted.
         _exit(1);
      }, tmp_.path());
      ASSERT_EQ(r.status, -1) << "the stop point was not reached " << r.err;
      ExpectOldOrGrown(*t, c.grown);
      if (!c.grown && c.type != DISKLIB_CREATE_2GB_SPARSE &&
          c.type != DISKLIB_CREATE_2GB_FLAT) {
         /* What the kill left in the way is cleared by the next grow. */
         ASSERT_EQ(DiskLib_Grow(disk_.c_str(), NULL, t->grow, NULL, NULL),
                   DISKLIBERR_SUCCESS) << LogText();
         ExpectOldOrGrown(*t, true);
      }
   }
}

TEST_F(Grow, EncryptedDisksReadZerosInTheNewPart)
{
   const CryptoCipher *aes = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   KeySafeUserRing *ring = NULL;
   CryptoKey *key = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(aes, &key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_SUCCESS);
   for (uint32 type : {DISKLIB_CREATE_MONOLITHIC_FLAT,
                       DISKLIB_CREATE_MONOLITHIC_SPARSE}) {
      SCOPED_TRACE(type);
      // Removes the disk of the previous round, as both types use the same descriptor name; the
      // flat data file is there only after the first.
      File_UnlinkIfExists(disk_.c_str());
      File_UnlinkIfExists((tmp_ / "disk-flat.hvdk").c_str());
      DiskLibEncryptionParams enc = {};
      enc.encrypt = TRUE;
      enc.userRing = ring;
      DiskLibCreateParam p = {};
      p.fileName = (char *)disk_.c_str();
      p.createType = type;
      p.adapterType = 2;
      p.capacity = kCapacity;
      p.grainSize = 16;
      p.encryption = &enc;
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(disk_.c_str(), 0, ring, &h), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, 0, 64, 3), DISKLIBERR_SUCCESS);
      // The contents as read through the key, taken before the grow so that the old half can be
      // compared afterwards.
      std::string before = ReadWhole(h, kCapacity);
      DiskLib_Close(h);

      ASSERT_EQ(DiskLib_Grow(disk_.c_str(), ring, 2 * kCapacity, NULL, NULL),
                DISKLIBERR_SUCCESS) << LogText();
      ASSERT_EQ(DiskLib_Open(disk_.c_str(), 0, ring, &h), DISKLIBERR_SUCCESS);
      // The grown disk must still be encrypted.
      EXPECT_NE(DiskLib_GetCipher(h), nullptr);
      std::string after = ReadWhole(h, 2 * kCapacity);
      ASSERT_EQ(after.size(), 2 * kCapacity * 512);
      EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
      // This reads decrypted data, not the bytes of the file, so the new half must decrypt to
      // zeros.
      EXPECT_EQ(after.find_first_not_of('\0', before.size()), std::string::npos);
      DiskLib_Close(h);
   }
   CryptoKey_Free(key);
   KeySafeUserRing_Destroy(ring);
}

} // namespace
