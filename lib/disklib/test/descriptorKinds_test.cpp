/* descriptorKinds_test.cpp --
 *    Telling descriptor kinds apart, the "#vm|" readers and writer, and
 *    the encrypted package: its bytes, its probe, reading and rewriting.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskTestLog.h"

#include "cryptoKey.h"
#include "descriptor.h"
#include "keySafe.h"

namespace {

using DescriptorKinds = DiskLogTest;

const char kTextDescriptor[] =
   "# Disk DescriptorFile\nversion=1\nCID=00000001\nparentCID=ffffffff\n"
   "createType=\"custom\"\n# Extent description\nRW 8 ZERO\n";

std::string
LE32(uint32 v)
{
   std::string s(4, '\0');
   for (int i = 0; i < 4; i++) {
      s[i] = (char)(v >> (8 * i));
   }
   return s;
}


std::string
Field(const std::string &bytes)
{
   return LE32((uint32)bytes.size()) + bytes;
}


/* A hosted sparse header naming a descriptor area (sectors). */
std::string
SparseHeader(uint64 areaSector, uint64 areaSectors)
{
   std::string h(512, '\0');
   memcpy(&h[0], "KDMV", 4);
   for (int i = 0; i < 8; i++) {
      h[28 + i] = (char)(areaSector >> (8 * i));
      h[36 + i] = (char)(areaSectors >> (8 * i));
   }
   return h;
}


std::string
Package(size_t summaryLength)
{
   return Field(std::string(summaryLength, 's')) + Field("safe") + Field("ct");
}


TEST_F(DescriptorKinds, DetectionTakesTheFirstProbeThatAccepts)
{
   std::string bigText = "version=1\n";
   bigText.resize(17u * 1024 * 1024, '\0');
   std::string area = Package(24);
   area.resize(1024, '\0');
   std::string plainArea = kTextDescriptor;
   plainArea.resize(1024, '\0');
   WriteFile(tmp_ / "d@h:902", kTextDescriptor);
   WriteFile(tmp_ / "BLKLST:", "");

   struct {
      const char *name;
      std::string content;
      int kind;
      uint64 offset, size;
      bool sizeLine;
   } cases[] = {
      {"text", kTextDescriptor, DESC_KIND_TEXT, 0, 0, false},
      {"device", "# raw\nDEVICE /dev/sdz\nACCESS 0 9\n", DESC_KIND_LEGACY, 0, 0, false},
      {"drive", "DRIVETYPE ide\nACCESS a 0 9\n", DESC_KIND_LEGACY, 0, 0, false},
      {"both", "version=1\nDEVICE x\nDRIVETYPE ide\n", DESC_KIND_TEXT, 0, 0, false},
      /* The second mark past the 22nd line is not seen. */
      {"late", "DRIVETYPE ide\n" + std::string(21, '\n') + "DEVICE x\n",
       DESC_KIND_LEGACY, 0, 0, false},
      {"package", Package(24), DESC_KIND_ENCRYPTED, 0, 34 + 8, false},
      {"short summary", Package(23), DESC_KIND_INVALID, 0, 0, false},
      {"long summary", Package(25), DESC_KIND_INVALID, 0, 0, false},
      {"sparse package", SparseHeader(1, 2) + area, DESC_KIND_ENCRYPTED, 512, 1024, false},
      {"sparse text", SparseHeader(1, 2) + plainArea, DESC_KIND_TEXT, 512, 1024, false},
      {"sparse no area", SparseHeader(0, 0), DESC_KIND_INVALID, 0, 0, false},
      {"big", bigText, DESC_KIND_TEXT, 0, 0, true},
      {"unknown", "hello\n", DESC_KIND_INVALID, 0, 0, false},
      {"empty", "", DESC_KIND_INVALID, 0, 0, false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = tmp_ / c.name;
      WriteFile(path, c.content);
      size_t mark = Mark();
      int kind = -1;
      uint64 offset = 99, size = 99;
      EXPECT_EQ(DescriptorDetermineType(path.c_str(), 0, &kind, &offset, &size),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(kind, c.kind);
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(size, c.kind == DESC_KIND_ENCRYPTED && c.offset == 0
                         ? c.content.size() : c.size);
      EXPECT_EQ(LogSince(mark).find("Encrypted descriptor above max size") !=
                   std::string::npos, c.sizeLine);
   }

   /* Paths that name no file, even when such a file exists. */
   struct {
      std::string path;
      int kind;
   } paths[] = {
      {tmp_ / "d@h:902", DESC_KIND_NBD},
      {"BLKLST://x@y", DESC_KIND_BLKLST},
      {"blklst://lun@host", DESC_KIND_BLKLST},
   };
   for (const auto &p : paths) {
      int kind = -1;
      uint64 offset, size;
      EXPECT_EQ(DescriptorDetermineType(p.path.c_str(), 0, &kind, &offset, &size),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(kind, p.kind) << p.path;
   }

   DiskDescriptor *desc = (DiskDescriptor *)1;
   DiskExtent *first = NULL;
   DiskDataKey *key = NULL;
   EXPECT_EQ(DescriptorOpen((tmp_ / "unknown").c_str(), &desc, 0, NULL, NULL,
                            &key, &first), DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(desc, nullptr);
   EXPECT_EQ(DescriptorOpen((tmp_ / "missing").c_str(), &desc, 0, NULL, NULL,
                            &key, &first), DISKLIBERR_FILENOTFOUND);
   /* Kinds whose extents this host does not have fail cleanly. */
   WriteFile(tmp_ / "names sparse", std::string(kTextDescriptor) +
                                        "RW 8 SPARSE \"x.hvdk\"\n");
   const DiskExtentOps *sparse = DiskExtent_RegisterKind(DISKEXT_SPARSE, NULL);
   EXPECT_EQ(DescriptorOpen((tmp_ / "names sparse").c_str(), &desc, 0, NULL,
                            NULL, &key, &first), DISKLIBERR_INVALIDDISK);
   DiskExtent_RegisterKind(DISKEXT_SPARSE, sparse);
   /* With the sparse kind the missing extent file is what fails. */
   EXPECT_EQ(DescriptorOpen((tmp_ / "names sparse").c_str(), &desc, 0, NULL,
                            NULL, &key, &first), DISKLIBERR_FILENOTFOUND);
   /* The network kinds' clients: none on this host. */
   EXPECT_EQ(DescriptorOpen((tmp_ / "d@h:902").c_str(), &desc, 0, NULL, NULL,
                            &key, &first),
             DiskLib_MakeError(DISKLIBERR_NBD, 18));
   EXPECT_NE(LogText().find(": \"" + tmp_ / "d@h:902" + "\" : Failed to open NBD extent."),
             std::string::npos);
}


DiskLibError
DeviceOf1000(const char *, DescriptorDeviceFacts *facts)
{
   memset(facts, 0, sizeof *facts);
   facts->capacity = 1000;
   facts->cylinders = 1;
   facts->heads = 16;
   facts->sectors = 63;
   facts->biosCylinders = 2;
   facts->biosHeads = 255;
   facts->biosSectors = 63;
   facts->isIde = TRUE;
   return DISKLIBERR_SUCCESS;
}


class LegacyDescriptor : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      DescriptorSetDeviceFacts(DeviceOf1000);
      WriteFile(tmp_ / "a.dat", std::string(10 * 512, 'a'));
      WriteFile(tmp_ / "b c.dat", std::string(6 * 512, 'b'));
      WriteFile(tmp_ / "dev.raw", std::string(1000 * 512, 'd'));
   }
   void TearDown() override {
      DescriptorSetDeviceFacts(NULL);
      DiskLogTest::TearDown();
   }
   DiskLibError Open(const std::string &text, DiskDescriptor **desc,
                     DiskExtent **first) {
      std::string path = tmp_ / "legacy.dsk";
      WriteFile(path, text);
      DiskDataKey *key = NULL;
      return DescriptorOpen(path.c_str(), desc, 0, NULL, NULL, &key, first);
   }
   std::string Extents(const DiskDescriptor *d) {
      std::string s;
      for (uint32 i = 0; i < d->extentCount; i++) {
         const DescriptorExtent &x = d->extents[i];
         s += std::to_string(x.access) + "/" + std::to_string(x.size) + "/" +
              (x.rest != NULL ? x.rest : "") + "|";
      }
      return s;
   }
};


TEST_F(LegacyDescriptor, PlainAndRawFormsOpenAsFlatExtents)
{
   DiskDescriptor *d = NULL;
   DiskExtent *first = NULL;
   ASSERT_EQ(Open("#vm|VERSION 3\n#vm|TOOLSVERSION 7\n# comment\n\n"
                  "#vm|CAPACITY 16\nDRIVETYPE SCSI\nCYLINDERS 1\nHEADS 2\n"
                  "SECTORS 8\nACCESS \"a.dat\" 0 10\nrdonly \"b c.dat\" 10 6\n",
                  &d, &first), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Extents(d), "2/10/\"a.dat\" 0 |1/6/\"b c.dat\" 0 |");
   EXPECT_EQ(d->kind, DESC_KIND_LEGACY);
   EXPECT_EQ(d->createType, (uint32)DISK_CREATE_LEGACY_PLAIN);
   EXPECT_EQ(d->cid, 0u);
   EXPECT_EQ(d->parentCid, 0xFFFFFFFFu);
   const char *const values[][2] = {
      {"virtualHWVersion", "3"}, {"toolsVersion", "7"}, {"adapterType", "buslogic"},
      {"geometry.cylinders", "1"}, {"geometry.heads", "2"}, {"geometry.sectors", "8"},
   };
   for (const auto &v : values) {
      char *got = DDB_Get(d->ddb, v[0]);
      EXPECT_STREQ(got, v[1]) << v[0];
      free(got);
   }
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(DiskExtent_Priv(first)->next != NULL, true);
   DescriptorCloseExtents(first);
   DescriptorFree(d);

   /* Sectors 100 to 199 of a 1000-sector device: gap, range, tail. */
   ASSERT_EQ(Open("DEVICE dev.raw\nACCESS 100 199\n", &d, &first),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(Extents(d), "3/100/\"dev.raw\" 0 |2/100/\"dev.raw\" 100 |"
                         "3/800/\"dev.raw\" 200 |");
   EXPECT_EQ(d->createType, (uint32)DISK_CREATE_LEGACY_SAFE_RAW);
   char *adapter = DDB_Get(d->ddb, "adapterType");
   char *bios = DDB_Get(d->ddb, "geometry.biosHeads");
   EXPECT_STREQ(adapter, "ide");
   EXPECT_STREQ(bios, "255");
   free(adapter);
   free(bios);
   DescriptorCloseExtents(first);
   DescriptorFree(d);
}


TEST_F(LegacyDescriptor, ReaderErrors)
{
   struct {
      const char *name;
      std::string text;
      const char *message;
   } cases[] = {
      {"gap", "DRIVETYPE ide\nACCESS a.dat 0 5\nACCESS a.dat 6 4\n",
       "Bad format in descriptor line."},
      {"count 0", "DRIVETYPE ide\nACCESS a.dat 0 0\n", "Bad format in descriptor line."},
      {"no count", "DRIVETYPE ide\nACCESS a.dat 0\n", "Bad format in descriptor line."},
      {"no numbers", "DRIVETYPE ide\nACCESS a.dat x\n", "Wrong format in descriptor line."},
      {"no name", "DRIVETYPE ide\nACCESS\n", "Wrong format in descriptor line."},
      {"long name", "DRIVETYPE ide\nACCESS " + std::string(4097, 'n') + " 0 1\n",
       "Wrong format in descriptor line."},
      {"perm", "DRIVETYPE ide\nWRITE a.dat 0 10\n", "Unknown permStr."},
      {"capacity", "DRIVETYPE ide\n#vm|CAPACITY 0\n", "Capacity of 0 sectors."},
      {"no extent", "DRIVETYPE ide\n", "No extent."},
      {"device first", "ACCESS 0 9\nDEVICE dev.raw\n", "Device not found."},
      {"device name", "DEVICE " + std::string(65, 'd') + "\n", "Extent name too long."},
      /* The scan stops at 256 characters: a longer name is still refused. */
      {"device 300", "DEVICE " + std::string(300, 'd') + "\n", "Extent name too long."},
      {"overlap", "DEVICE dev.raw\nACCESS 10 19\nACCESS 15 30\n",
       "Bad offset in descriptor line."},
      {"raw perm", "DEVICE dev.raw\nWRITE 0 9\n", "Unknown permStr."},
      /* A last sector before the first would make a huge extent. */
      {"reversed", "DEVICE dev.raw\nACCESS 20 10\n", "Bad format in descriptor line."},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      DiskDescriptor *d = NULL;
      DiskExtent *first = NULL;
      size_t mark = Mark();
      EXPECT_EQ(Open(c.text, &d, &first), DISKLIBERR_INVALIDDISK);
      EXPECT_NE(LogSince(mark).find(std::string("Failed to parse in legacy mode : ") +
                                    c.message + "\n"), std::string::npos)
         << LogSince(mark);
   }
   std::string log = LogText();
   EXPECT_NE(log.find("Failed to parse descriptor line in legacy ACCESS a.dat x:"
                      "FirstSecond error"), std::string::npos);
   EXPECT_NE(log.find("legacy ACCESS:FileName error"), std::string::npos);
}


TEST_F(LegacyDescriptor, TenThousandExtentsAreTheLimit)
{
   for (uint32 n : {10000u, 10001u}) {
      std::string text = "DRIVETYPE ide\n";
      for (uint32 i = 0; i < n; i++) {
         text += "ACCESS missing.dat " + std::to_string(i) + " 1\n";
      }
      DiskDescriptor *d = NULL;
      DiskExtent *first = NULL;
      size_t mark = Mark();
      EXPECT_NE(Open(text, &d, &first), DISKLIBERR_SUCCESS);
      /* 10000 are read and only their files are missing. */
      EXPECT_EQ(LogSince(mark).find("Too many extents.") != std::string::npos,
                n == 10001u);
   }
}


TEST_F(LegacyDescriptor, RewriteMovesTheVersionLinesToTheEnd)
{
   DiskDescriptor *d = NULL;
   DiskExtent *first = NULL;
   ASSERT_EQ(Open("#vm|VERSION 3\nDRIVETYPE ide\n#vm|TOOLSVERSION 7\n"
                  "ACCESS a.dat 0 10\n", &d, &first), DISKLIBERR_SUCCESS);
   DDB_Set(d->ddb, "virtualHWVersion", "4");
   d->rewriteNeeded = TRUE;
   EXPECT_EQ(DescriptorWrite(d, first), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(d->rewriteNeeded);
   EXPECT_EQ(ReadFile(d->path), "DRIVETYPE ide\nACCESS a.dat 0 10\n"
                                "#vm|VERSION 4\n#vm|TOOLSVERSION 7\n");

   /* A file that stopped being a legacy descriptor is left alone. */
   WriteFile(d->path, kTextDescriptor);
   d->rewriteNeeded = TRUE;
   EXPECT_EQ(DescriptorWrite(d, first), DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(ReadFile(d->path), kTextDescriptor);
   DescriptorCloseExtents(first);
   DescriptorFree(d);
}


TEST_F(DescriptorKinds, LegacyInfoNeedsAKnownAdapterAndCompleteValues)
{
   DiskDescriptor *d = Descriptor_Alloc("x", 0, 0);
   DescriptorExtent x = {DISKEXT_ZERO, DISKEXT_ACCESS_RW, 8, NULL};
   Descriptor_AddExtent(d, &x);
   DDB_Set(d->ddb, "adapterType", "scsi-9");
   EXPECT_EQ(DescriptorSetLegacyInfo(d, NULL), DISKLIBERR_INVALIDDISK);
   DDB_Set(d->ddb, "adapterType", "lsilogic");
   size_t mark = Mark();
   EXPECT_EQ(DescriptorSetLegacyInfo(d, NULL), DISKLIBERR_SUCCESS);
   EXPECT_NE(LogSince(mark).find("Attempt to write incomplete descriptor aborted."),
             std::string::npos);
   EXPECT_EQ(Descriptor_AdapterRow("legacyUlvest"), 4u);
   EXPECT_STREQ(Descriptor_AdapterName(2), "buslogic");
   EXPECT_EQ(Descriptor_AdapterName(5), nullptr);
   DescriptorFree(d);
}


class EncryptedDescriptor : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      const CryptoCipher *aes = NULL;
      ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_Create(&ring_), KEYSAFE_SUCCESS);
      ASSERT_EQ(CryptoKey_Generate(aes, &userKey_), CRYPTO_ERROR_SUCCESS);
      ASSERT_EQ(KeySafeUserRing_AddKey(ring_, userKey_), KEYSAFE_SUCCESS);
   }
   void TearDown() override {
      CryptoKey_Free(userKey_);
      KeySafeUserRing_Destroy(ring_);
      DiskLogTest::TearDown();
   }
   KeySafeUserRing *ring_ = NULL;
   CryptoKey *userKey_ = NULL;
};


TEST_F(EncryptedDescriptor, PackageBytes)
{
   DiskDescriptor *d = Descriptor_Alloc("x", 0, 0);
   d->cid = 0x12345678;
   DDB_Set(d->ddb, "adapterType", "lsilogic");
   DescriptorSummary s;
   size_t mark = Mark();
   ComposeNoIOInfo(d, &s);
   EXPECT_NE(LogSince(mark).find("ComposeNoIOInfo: couldn't get hwVersion"),
             std::string::npos);
   uint8 enc[24];
   DescriptorSummary_Encode(&s, enc);
   const uint8 golden[24] = {
      'l', 's', 'i', 'l', 'o', 'g', 'i', 'c', 0, 0, 0, 0, 0, 0, 0, 0,
      0x03, 0, 0, 0, 0x78, 0x56, 0x34, 0x12,
   };
   EXPECT_EQ(memcmp(enc, golden, 24), 0);

   /* A longer adapter name is cut at 16 bytes; no name is all zero. */
   DDB_Set(d->ddb, "adapterType", "a-very-long-adapter-name");
   DDB_Set(d->ddb, "virtualHWVersion", "7");
   ComposeNoIOInfo(d, &s);
   EXPECT_EQ(std::string(s.adapterType, 16), "a-very-long-adap");
   EXPECT_EQ(s.virtualHWVersion, 7u);

   KeySafe *safe = NULL;
   CryptoKey *key = NULL;
   ASSERT_EQ(KeySafe_Seal(ring_, &key, &safe, NULL, NULL), KEYSAFE_SUCCESS);
   CryptoKey_Free(key);
   char *safeText = NULL;
   size_t safeLength = 0;
   ASSERT_EQ(KeySafe_Export(safe, &safeText, &safeLength), KEYSAFE_SUCCESS);
   DescriptorSummary_Encode(&s, enc);
   uint8 *pkg = NULL;
   size_t pkgLength = 0;
   const uint8 ct[3] = {1, 2, 3};
   ASSERT_EQ(AssembleEncryptedDescriptor(safe, &s, ct, 3, &pkg, &pkgLength),
             DISKLIBERR_SUCCESS);
   std::string want = Field(std::string((const char *)enc, 24)) +
                      Field(std::string(safeText, safeLength)) +
                      Field(std::string("\x01\x02\x03", 3));
   EXPECT_EQ(std::string((const char *)pkg, pkgLength), want);
   EXPECT_EQ(std::string((const char *)pkg, 4), std::string("\x18\0\0\0", 4));

   /* The reader splits what the writer packed; a field running past the
    * end is not a package. */
   const uint8 *cur = pkg;
   size_t left = pkgLength;
   const uint8 *f;
   uint32 n;
   for (uint32 expect : {24u, (uint32)safeLength, 3u}) {
      ASSERT_TRUE(UnpackageBytes(&cur, &left, &f, &n));
      EXPECT_EQ(n, expect);
   }
   EXPECT_FALSE(UnpackageBytes(&cur, &left, &f, &n));
   cur = pkg;
   left = 27;
   EXPECT_FALSE(UnpackageBytes(&cur, &left, &f, &n));
   EXPECT_EQ(f, nullptr);
   free(pkg);
   free(safeText);
   KeySafe_Destroy(safe);
   DescriptorFree(d);
}


TEST_F(EncryptedDescriptor, ReencryptReadBackAndDecrypt)
{
   std::string path = tmp_ / "enc.hvdk";
   WriteFile(path, kTextDescriptor);
   DiskDescriptor *d = NULL;
   DiskExtent *first = NULL;
   DiskDataKey *key = NULL;
   ASSERT_EQ(DescriptorOpen(path.c_str(), &d, 0, NULL, NULL, &key, &first),
             DISKLIBERR_SUCCESS);
   DDB_Set(d->ddb, "adapterType", "ide");
   ASSERT_EQ(DescriptorReencrypt(d, ring_, first), DISKLIBERR_SUCCESS);
   EXPECT_EQ(d->kind, DESC_KIND_ENCRYPTED);
   std::string pkg = ReadFile(path);
   EXPECT_EQ(pkg.substr(0, 8), std::string("\x18\0\0\0ide\0", 8));
   EXPECT_EQ(pkg.substr(20, 12), LE32(3) + LE32(1) + pkg.substr(28, 4));
   DescriptorCloseExtents(first);
   DescriptorFree(d);

   /* Read back with the ring, without one, and with a changed byte. */
   ASSERT_EQ(DescriptorOpen(path.c_str(), &d, 0, ring_, NULL, &key, &first),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(d->kind, DESC_KIND_ENCRYPTED);
   EXPECT_EQ(d->extentCount, 1u);
   char *adapter = DDB_Get(d->ddb, "adapterType");
   EXPECT_STREQ(adapter, "ide");
   free(adapter);
   EXPECT_NE(d->descriptorKeySafe, nullptr);

   DiskDescriptor *d2 = NULL;
   DiskExtent *first2 = NULL;
   EXPECT_EQ(DescriptorOpen(path.c_str(), &d2, 0, NULL, NULL, &key, &first2),
             DISKLIBERR_NEEDKEY);
   std::string bad = pkg;
   bad[bad.size() - 1] ^= 1;
   std::string badPath = tmp_ / "bad.hvdk";
   WriteFile(badPath, bad);
   size_t mark = Mark();
   EXPECT_EQ(DescriptorOpen(badPath.c_str(), &d2, 0, ring_, NULL, &key, &first2),
             DISKLIBERR_NEEDSREPAIR);
   EXPECT_NE(LogSince(mark).find("DescriptorOpenEncrypted: CryptoKey_DecryptWithMAC failed"),
             std::string::npos);

   /* Without a ring the same file becomes plain text again. */
   ASSERT_EQ(DescriptorReencrypt(d, NULL, first), DISKLIBERR_SUCCESS);
   EXPECT_EQ(d->kind, DESC_KIND_TEXT);
   EXPECT_EQ(ReadFile(path).compare(0, 22, "# Disk DescriptorFile\n"), 0);
   DescriptorCloseExtents(first);
   DescriptorFree(d);

   /* Only plain and encrypted descriptors can be re-encrypted. */
   DiskDescriptor *legacy = Descriptor_Alloc(path.c_str(), 0, 0);
   legacy->kind = DESC_KIND_LEGACY;
   EXPECT_EQ(DescriptorReencrypt(legacy, ring_, NULL), DISKLIBERR_NOTNORMAL);
   DescriptorFree(legacy);
}


TEST_F(EncryptedDescriptor, APackageTooLargeForItsAreaIsNotWritten)
{
   std::string text = std::string(kTextDescriptor) +
                      "\n# The Disk Data Base \n#DDB\n\nddb.note = \"" +
                      std::string(300, 'n') + "\"\n";
   std::string area = text + std::string(512 - text.size(), '\0');
   std::string path = tmp_ / "embedded.hvdk";
   WriteFile(path, SparseHeader(1, 1) + area);
   DiskDescriptor *d = Descriptor_Alloc(path.c_str(), 512, 512);
   DescriptorLineSource src;
   DescriptorLineSource_InitBuffer(&src, text.data(), text.size());
   ASSERT_EQ(DescriptorParseLines(&src, d, NULL), DISKLIBERR_SUCCESS);
   d->kind = DESC_KIND_TEXT;
   EXPECT_EQ(DescriptorReencrypt(d, ring_, NULL), DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(ReadFile(path), SparseHeader(1, 1) + area);
   DescriptorFree(d);

   DiskDescriptor *noSafe = Descriptor_Alloc(path.c_str(), 0, 0);
   noSafe->kind = DESC_KIND_ENCRYPTED;
   EXPECT_EQ(DescriptorWriteEncrypted(noSafe), DISKLIBERR_RDONLY);
   DescriptorFree(noSafe);
}

/* A child's record owns its parent's name; a root's holds geometry and
 * whatever its name field points at is not the record's to free (the
 * sanitizers see a wrong free or a leak). */
TEST(ExtentDetails, TheParentsNameGoesOnlyWithAChildsRecord)
{
   static char notOwned[] = "owned elsewhere";
   const struct {
      Bool hasParent;
      char *name;
   } cases[] = {
      {TRUE, strdup("parent.hvdk")},
      {TRUE, NULL},
      {FALSE, NULL},
      {FALSE, notOwned},
   };
   for (const auto &c : cases) {
      LegacyDiskInfo *info = static_cast<LegacyDiskInfo *>(calloc(1, sizeof *info));
      ASSERT_NE(nullptr, info);
      info->hasParent = c.hasParent;
      info->parentFileName = c.name;
      DiskLib_FreeExtentDetails(info);
   }
   EXPECT_STREQ("owned elsewhere", notOwned);
   DiskLib_FreeExtentDetails(NULL);
}


} // namespace
