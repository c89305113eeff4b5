/* reencrypt_test.cpp --
 *    Re-encryption of a disk into a copy beside it: clear to encrypted
 *    and back for sparse, split flat and redo-log disks; abort leaves the
 *    disk byte-identical; refusals leave nothing; a commit killed at each
 *    of its steps leaves a disk that opens with the old or the new keys
 *    and reads its data.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "moveTest.h"

#include "crypto.h"
#include "cryptoKey.h"
#include "diskLibInt.h"
#include "file.h"
#include "keySafe.h"

namespace {

const uint64 kCapacity = 12288;     /* 6 MiB: two split extents */
const uint64 kSplit = 8192;

int64 freeSpace;
int freeSpaceCalls;

/* freeSpace for the re-encryption's own check, the first query; the
 * create's check that follows finds room. */
int64
FreeSpace(const char *)
{
   return freeSpaceCalls++ == 0 ? freeSpace : (int64)1 << 40;
}


KeySafeUserRing *
NewRing()
{
   const CryptoCipher *aes = NULL;
   KeySafeUserRing *ring = NULL;
   CryptoKey *key = NULL;
   EXPECT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
   EXPECT_EQ(CryptoKey_Generate(aes, &key), CRYPTO_ERROR_SUCCESS);
   EXPECT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_SUCCESS);
   CryptoKey_Free(key);
   return ring;
}


/* Disks to re-encrypt: the file opened, and for a redo log its base. */
struct Kind {
   const char *name;
   uint32 type;          /* of the disk, or of the base of a redo log */
   bool child;
   uint32 copyType;      /* what the copy is */
   const char *files;    /* the directory after a commit */
};

const Kind kKinds[] = {
   {"monolithicSparse", DISKLIB_CREATE_MONOLITHIC_SPARSE, false,
    DISKLIB_CREATE_MONOLITHIC_SPARSE, "disk.hvdk "},
   {"twoGbMaxExtentFlat", DISKLIB_CREATE_2GB_FLAT, false,
    DISKLIB_CREATE_2GB_FLAT, "disk-f001.hvdk disk-f002.hvdk disk.hvdk "},
   {"redo log of monolithicFlat", DISKLIB_CREATE_MONOLITHIC_FLAT, true,
    DISKLIB_CREATE_MONOLITHIC_SPARSE,
    "base-flat.hvdk base.hvdk disk.hvdk "},
};


class Reencrypt : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      SetSplit();
      disk_ = tmp_ / "disk.hvdk";
      base_ = tmp_ / "base.hvdk";
   }
   void TearDown() override {
      DiskLibSetFreeSpaceQuery(NULL);
      KeySafeUserRing_Destroy(ring_);
      DiskLogTest::TearDown();
   }
   static void SetSplit() {
      DiskLibOptions *o = DiskLib_GetOptions();
      o->twoGBSparseExtentSize = kSplit;
      o->twoGBFlatExtentSize = kSplit;
   }
   void Clean() {
      for (const auto &f : Files()) {
         File_Unlink((tmp_ / f.first).c_str());
      }
   }
   /* The disk of the kind in clear with data at both ends and an entry. */
   void Make(const Kind &k) {
      Clean();
      std::string top = disk_;
      if (k.child) {
         ASSERT_EQ(MakeDisk(base_, k.type, kCapacity), DISKLIBERR_SUCCESS);
         DiskHandle *b = NULL;
         ASSERT_EQ(DiskLib_Open(base_.c_str(), 0, NULL, &b), DISKLIBERR_SUCCESS);
         ASSERT_EQ(WriteSeeded(b, 0, kCapacity, 7), DISKLIBERR_SUCCESS);
         DiskLib_Close(b);
         ASSERT_EQ(MakeChild(base_, disk_, 16), DISKLIBERR_SUCCESS);
      } else {
         ASSERT_EQ(MakeDisk(disk_, k.type, kCapacity), DISKLIBERR_SUCCESS);
      }
      DiskHandle *h = k.child ? OpenWritable({disk_, base_}) : NULL;
      if (!k.child) {
         ASSERT_EQ(DiskLib_Open(disk_.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
      }
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(WriteSeeded(h, 0, 100, 1), DISKLIBERR_SUCCESS);
      ASSERT_EQ(WriteSeeded(h, kCapacity - 40, 40, 2), DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_DBSet(h, "own.entry", "kept"), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
      data_ = ReadDisk(disk_);
      ASSERT_EQ(data_.size(), kCapacity * 512);
      cid_ = Info().CID;
   }
   struct Facts {
      bool opened = false;
      uint32 CID = 0, createType = 0;
      std::string hint, entry, data;
      bool encrypted = false;
   };
   /* What the disk at path is when opened with ring (with its parents). */
   Facts Info(const KeySafeUserRing *ring = NULL) {
      Facts f;
      DiskHandle *h = NULL;
      if (DISKLIB_FAILED(DiskLib_Open(disk_.c_str(), DISKLIB_FLAG_OPEN_CHAIN |
                                      DISKLIB_FLAG_READ_ONLY, ring, &h))) {
         return f;
      }
      DiskLibInfo *info = NULL;
      if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(h, &info))) {
         f.opened = true;
         f.CID = info->CID;
         f.createType = info->createType;
         f.hint = info->parentFileNameHint ? info->parentFileNameHint : "";
         f.encrypted = info->cipher != NULL;
         f.entry = DBValue(h, "own.entry");
         f.data = ReadWhole(h, info->capacity);
         DiskLib_FreeInfo(info);
      }
      DiskLib_Close(h);
      return f;
   }
   /* The top link's own create type and parent hint. */
   uint32 TopType(const KeySafeUserRing *ring, std::string *hint = NULL) {
      DiskHandle *h = NULL;
      uint32 t = 0;
      if (DISKLIB_SUCCEEDED(DiskLib_Open(disk_.c_str(), DISKLIB_FLAG_INFO_ONLY,
                                         ring, &h))) {
         DiskLibInfo *info = NULL;
         if (DISKLIB_SUCCEEDED(DiskLib_GetInfo(h, &info))) {
            t = info->createType;
            if (hint != NULL && info->parentFileNameHint != NULL) {
               *hint = info->parentFileNameHint;
            }
            DiskLib_FreeInfo(info);
         }
         DiskLib_Close(h);
      }
      return t;
   }
   std::map<std::string, std::string> Files() {
      return DirFiles(tmp_.path());
   }
   std::string Names() {
      std::string s;
      for (const auto &f : Files()) {
         s += f.first + " ";
      }
      return s;
   }
   DiskLibError Run(const KeySafeUserRing *oldRing,
                    const KeySafeUserRing *newRing, bool commit = true) {
      DiskLibEncryptionParams enc = {};
      enc.encrypt = TRUE;
      enc.userRing = newRing;
      DiskLibReencryptHandle *h = NULL;
      DiskLibError err = DiskLib_Reencrypt(disk_.c_str(), oldRing,
                                           newRing != NULL ? &enc : NULL,
                                           NULL, NULL, &h);
      if (DISKLIB_FAILED(err)) {
         EXPECT_EQ(h, nullptr);
         return err;
      }
      EXPECT_NE(h, nullptr);
      if (!commit) {
         DiskLib_ReencryptAbort(h);
         return err;
      }
      return DiskLib_ReencryptCommit(h);
   }
   /* The disk as it was made, with the keys ring gives. */
   void ExpectWhole(const Kind &k, const KeySafeUserRing *ring, bool copied) {
      Facts f = Info(ring);
      ASSERT_TRUE(f.opened) << LogText();
      EXPECT_EQ(f.encrypted, ring != NULL);
      EXPECT_EQ(f.CID, cid_);
      EXPECT_EQ(f.entry, "kept");
      EXPECT_TRUE(f.data == data_);
      std::string hint;
      uint32 type = TopType(ring, &hint);
      if (k.child) {
         EXPECT_EQ(hint, "base.hvdk");
      }
      if (copied) {
         EXPECT_EQ(type, k.copyType);
      }
   }

   std::string disk_, base_, data_;
   uint32 cid_ = 0;
   KeySafeUserRing *ring_ = NULL;
};


TEST_F(Reencrypt, ClearToEncryptedAndBackKeepsEveryDisk)
{
   ring_ = NewRing();
   for (const Kind &k : kKinds) {
      SCOPED_TRACE(k.name);
      Make(k);
      ASSERT_EQ(Run(NULL, ring_), DISKLIBERR_SUCCESS) << LogText();
      ExpectWhole(k, ring_, true);
      EXPECT_FALSE(Info(NULL).opened);
      EXPECT_EQ(Names(), k.files);

      ASSERT_EQ(Run(ring_, NULL), DISKLIBERR_SUCCESS) << LogText();
      ExpectWhole(k, NULL, true);
      EXPECT_EQ(Names(), k.files);
   }
}

TEST_F(Reencrypt, AbortAndRefusalsLeaveTheDiskAsItWas)
{
   ring_ = NewRing();
   for (const Kind &k : kKinds) {
      SCOPED_TRACE(k.name);
      Make(k);
      auto before = Files();
      ASSERT_EQ(Run(NULL, ring_, false), DISKLIBERR_SUCCESS) << LogText();
      EXPECT_TRUE(Files() == before);

      /* The margin counts sectors: one byte short of margin x 512 plus
       * the allocated size is too little. */
      DiskLibSetFreeSpaceQuery(FreeSpace);
      freeSpace = DiskLib_GetOptions()->createSpaceSafetyMargin * 512;
      freeSpaceCalls = 0;
      size_t mark = Mark();
      EXPECT_EQ(Run(NULL, ring_), DISKLIBERR_NOSPACE);
      EXPECT_NE(LogSince(mark).find("\"" + disk_ + "\" : failed to reencrypt ("
                                    "13) Not enough disk space for "
                                    "reencryption.\n"), std::string::npos);
      EXPECT_TRUE(Files() == before);
      /* Unknown free space lets it go on. */
      freeSpace = -1;
      freeSpaceCalls = 0;
      ASSERT_EQ(Run(NULL, ring_, false), DISKLIBERR_SUCCESS) << LogText();
      DiskLibSetFreeSpaceQuery(NULL);
      EXPECT_TRUE(Files() == before);
   }
   Make(kKinds[0]);
   auto before = Files();
   EXPECT_EQ(Run(ring_, NULL), DISKLIBERR_SUCCESS);   /* clear opens anyway */
   before = Files();
   std::string missing = tmp_ / "missing.hvdk";
   DiskLibReencryptHandle *h = (DiskLibReencryptHandle *)1;
   EXPECT_TRUE(DISKLIB_FAILED(DiskLib_Reencrypt(missing.c_str(), NULL, NULL,
                                                NULL, NULL, &h)));
   EXPECT_EQ(h, nullptr);
   EXPECT_TRUE(Files() == before);
   EXPECT_EQ(DiskLib_ReencryptCommit(NULL), DISKLIBERR_INVAL);
   DiskLib_ReencryptAbort(NULL);
}

TEST_F(Reencrypt, ACommitThatCannotReadTheDiskRemovesTheCopy)
{
   ring_ = NewRing();
   Make(kKinds[1]);
   DiskLibEncryptionParams enc = {};
   enc.encrypt = TRUE;
   enc.userRing = ring_;
   DiskLibReencryptHandle *h = NULL;
   ASSERT_EQ(DiskLib_Reencrypt(disk_.c_str(), NULL, &enc, NULL, NULL, &h),
             DISKLIBERR_SUCCESS);
   /* Someone spoils the descriptor while the copy waits. */
   WriteFile(disk_, "spoilt");
   size_t mark = Mark();
   EXPECT_TRUE(DISKLIB_FAILED(DiskLib_ReencryptCommit(h)));
   EXPECT_NE(LogSince(mark).find("DiskLib_ReencryptCommit: Failed to unlink\n"),
             std::string::npos);
   EXPECT_EQ(ReadFile(disk_), "spoilt");
   EXPECT_EQ(Names(), "disk-f001.hvdk disk-f002.hvdk disk.hvdk ");
}

TEST_F(Reencrypt, BufferedMigrateBuffersTheCopysEnds)
{
   /* Bit 1: the copy's destination, bit 2: its source. */
   struct Case {
      uint32 option;
      const char *source, *dest, *childDest;
   };
   const Case cases[] = {
      {0, "0", "0", "0x2"},
      {1, "0", "0x10", "0x12"},
      {2, "0x10", "0", "0x2"},
      {3, "0x10", "0x10", "0x12"},
   };
   for (const Case &c : cases) {
      for (const Kind &k : {kKinds[0], kKinds[2]}) {
         SCOPED_TRACE(std::to_string(c.option) + " " + k.name);
         Make(k);
         DiskLib_GetOptions()->bufferedMigrate = c.option;
         size_t mark = Mark();
         ASSERT_EQ(Run(NULL, NULL, false), DISKLIBERR_SUCCESS) << LogText();
         std::string log = LogSince(mark);
         EXPECT_NE(log.find("Opened \"" + disk_ + "\" (flags " + c.source +
                            ")."), std::string::npos) << log;
         EXPECT_NE(log.find("Opened \"" + disk_ + "-reencrypttmp\" (flags " +
                            (k.child ? c.childDest : c.dest) + ")."),
                   std::string::npos) << log;
      }
   }
}

TEST_F(Reencrypt, ALeftoverCopyIsRemovedFirst)
{
   ring_ = NewRing();
   Make(kKinds[0]);
   WriteFile(disk_ + "-reencrypttmp", "not a disk");
   WriteFile(disk_ + "-parenttmp", "not a disk");
   size_t mark = Mark();
   ASSERT_EQ(Run(NULL, ring_), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_NE(LogSince(mark).find("Reencrypt: destination file '" + disk_ +
                                 "-reencrypttmp' already exists. Removing.\n"),
             std::string::npos);
   ExpectWhole(kKinds[0], ring_, true);
   EXPECT_EQ(Names(), "disk.hvdk ");
}

TEST_F(Reencrypt, ACancelledCopyLeavesNothing)
{
   ring_ = NewRing();
   for (const Kind &k : kKinds) {
      SCOPED_TRACE(k.name);
      Make(k);
      auto before = Files();
      DiskLibEncryptionParams enc = {};
      enc.encrypt = TRUE;
      enc.userRing = ring_;
      DiskLibReencryptHandle *h = NULL;
      auto no = [](void *, uint64, uint64) -> Bool { return FALSE; };
      EXPECT_EQ(DiskLib_Reencrypt(disk_.c_str(), NULL, &enc, no, NULL, &h) &
                   0xFF, DISKLIBERR_CANCELLED);
      EXPECT_EQ(h, nullptr);
      EXPECT_TRUE(Files() == before);
   }
}

TEST_F(Reencrypt, AKilledCommitLeavesTheOldOrTheNewDisk)
{
   struct Case {
      const char *point;
      bool newKeys;
   };
   const Case cases[] = {
      {"reencrypt.copied", false},
      {"replace.newSynced", false},
      {"replace.renamed", true},
      {"switch.placed", true},
      {"switch.oldRemoved", true},
      {"rename.extentLinked", true},
      {"rename.descriptorPlaced", true},
      {"rename.oldFileRemoved", true},
   };
   ring_ = NewRing();
   for (const Kind &k : kKinds) {
      for (const Case &c : cases) {
         bool renames = k.type == DISKLIB_CREATE_2GB_FLAT;
         if (!renames && strncmp(c.point, "rename.", 7) == 0) {
            continue;
         }
         SCOPED_TRACE(std::string(k.name) + " " + c.point);
         Make(k);
         ChildResult r = RunInChild([&]() {
            DiskLib_Init();
            SetSplit();
            DiskLibSetStopPoint(c.point);
            Run(NULL, ring_);
            _exit(1);
         }, tmp_.path());
         ASSERT_EQ(r.status, -1) << "the stop point was not reached " << r.err;
         ExpectWhole(k, c.newKeys ? ring_ : NULL, false);
         /* The next run cleans up after the kill. */
         const KeySafeUserRing *now = c.newKeys ? ring_ : NULL;
         ASSERT_EQ(Run(now, NULL), DISKLIBERR_SUCCESS) << LogText();
         ExpectWhole(k, NULL, true);
         EXPECT_EQ(Names(), k.files);
      }
   }
}

} // namespace
