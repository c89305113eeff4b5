/* create_test.cpp --
 *    Disk creation: the extent list and names of every create type, the
 *    refusals, the space check through the seams, what a new disk holds
 *    after the create, device-backed disks over images through the test
 *    probe with the open-time partition check, child requests and the
 *    dumps.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <string>
#include <vector>

#include "diskTestLog.h"
#include "testDeviceProbe.h"

#include "create.h"
#include "crypto.h"
#include "cryptoKey.h"
#include "device.h"
#include "file.h"
#include "keySafe.h"

namespace {

/* Two primaries and an extended partition holding two logicals. */
const char kLayout[] =
   "label: dos\\nstart=63, size=1000, type=83\\n"
   "start=2048, size=10000, type=5\\nstart=2112, size=2000, type=82\\n"
   "start=4200, size=3000, type=7\\n";

// Cuts the directory and the slash after it, so the expected strings don't depend on where the
// temporary directory lies. With dir "/t/x", "/t/x/disk.dsk" becomes "disk.dsk"; the + 1 is the
// slash. A path that lies elsewhere, or is shorter than the prefix, compares unequal and comes
// back whole.
std::string
Strip(const std::string &s, const std::string &dir)
{
   return s.compare(0, dir.size() + 1, dir + "/") == 0 ? s.substr(dir.size() + 1)
                                                       : s;
}

/* One line per extent: kind, length, file, and what the kind adds. */
std::string
Describe(const DiskLibCreatePlan &plan, const std::string &dir)
{
   // Indexed by the extent's type number, so the order here has to follow those numbers. The
   // digits fill slots 4 to 7 and so keep DORREKSPARSE at index 8.
   static const char *const kinds[] = {"SPARSE", "FLAT", "ZERO", "DORREK",
                                       "4", "5", "6", "7", "DORREKSPARSE"};
   // A plan without a separate descriptor file has no "desc" line; the single-file sparse types in
   // the table below are of that sort.
   std::string s = plan.link.descriptorFile != NULL
                      ? "desc " + Strip(plan.link.descriptorFile, dir) + "\n"
                      : "";
   for (uint32 i = 0; i < plan.link.numExtents; i++) {
      const DiskLibExtentCreateParam &x = plan.link.extents[i];
      s += std::string(kinds[x.type]) + " " + std::to_string(x.length) + " " +
           (x.type == DISKEXT_ZERO ? "-" : Strip(x.backingFile, dir));
      // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
      // value. Zero extents are held to the same read/write access as the ones with a file.
      EXPECT_EQ(x.perm, (uint32)DISKEXT_ACCESS_RW);
      if (x.type == DISKEXT_FLAT) {
         // The number after @ is the place in the backing file, in sectors. The partitioned plan
         // further down has "FLAT 1 part-pt.dsk @126", which is the third block of 63 sectors in
         // that file.
         s += " @" + std::to_string(x.backingFileOffset) +
              (x.create ? " new" : "") + (x.allocate ? " alloc" : "");
      } else if (x.type == DISKEXT_SPARSE) {
         // The optional parts show up just when they are set: "g128 e20" is a grain of 128 with an
         // embedded descriptor of size 20, and "g128" alone has none. A field that is set without
         // being asked for therefore changes the text and fails the comparison.
         s += " g" + std::to_string(x.grainSize) +
              (x.embeddedDescSize != 0
                  ? " e" + std::to_string(x.embeddedDescSize) : "") +
              (x.legacyType == DISKLIB_SPARSE_LEGACY ? " legacy" : "");
         if (x.legacyMagic != NULL) {
            const DiskLibLegacyMagic *m = x.legacyMagic;
            // Gives for example "ide 0/1 root 4158/16/63": the drive type, this file's number,
            // counted from 0, out of the number of files, and the geometry. The geometry is
            // printed for a root only; a child just says so.
            s += std::string(" ") + m->driveType + " " +
                 std::to_string(m->diskNum) + "/" + std::to_string(m->numDisks) +
                 (m->isRoot ? " root " + std::to_string(m->totalCylinders) +
                                 "/" + std::to_string(m->totalHeads) + "/" +
                                 std::to_string(m->totalSectors)
                            : " child") +
                 (x.dynamicAllocGT ? " dyn" : "");
         }
      }
      s += "\n";
   }
   return s;
}

// Base fixture for the create tests. Param makes requests, Plan turns one into text without
// creating the disk, and Db and Exists look at what a create left behind. The large-file query is
// answered with TRUE so that extents of 2 GiB and more don't depend on the file system that holds
// the temporary directory.
class Create : public DiskLogTest {
protected:
   void SetUp() override {
      DiskLogTest::SetUp();
      DiskLibSetLargeFileQuery([](const char *) -> Bool { return TRUE; });
   }
   void TearDown() override {
      // The queries are set through plain functions and not through the fixture object, so a hook
      // left in place would still answer in the next test. NULL takes it out again.
      DiskLibSetLargeFileQuery(NULL);
      DiskLibSetFreeSpaceQuery(NULL);
      DiskLogTest::TearDown();
   }
   // Makes a request with capacity in sectors, a grain of 128 and, unless told otherwise, adapter
   // 1 (ide). The request holds only a pointer to the path, which lives in names_. That member has
   // to stay a list: growing a vector would move the strings and leave earlier requests, such as
   // those in the case tables, with dangling pointers.
   DiskLibCreateParam Param(uint32 type, const std::string &name,
                            uint64 capacity, uint32 adapter = 1) {
      names_.push_back(tmp_ / name);
      DiskLibCreateParam p = {};
      p.createType = type;
      p.adapterType = adapter;
      p.capacity = capacity;
      p.grainSize = 128;
      p.descriptorFile = (char *)names_.back().c_str();
      return p;
   }
   /* The plan of p as text, or the error's kind name. */
   std::string Plan(DiskLibCreateParam p, bool child = false) {
      // The plan is freed after a failed build as well, so DiskLibCreatePlan_Build has to leave
      // something DiskLibCreatePlan_Free can take whatever it returns. The text is built before
      // the free, since Describe reads strings that belong to the plan.
      DiskLibCreatePlan plan;
      DiskLibError err = DiskLibCreatePlan_Build(&p, child, "parent.dsk", &plan);
      std::string s = DISKLIB_SUCCEEDED(err)
                         ? Describe(plan, tmp_.path()) +
                              "cap " + std::to_string(plan.capacity) + " chs " +
                              std::to_string(plan.geometry.cylinders) + "/" +
                              std::to_string(plan.geometry.heads) + "/" +
                              std::to_string(plan.geometry.sectors) + "\n"
                         : DiskLib_ErrorName(DISKLIB_ERROR_KIND(err));
      DiskLibCreatePlan_Free(&plan);
      return s;
   }
   // A key that isn't in the database is no error: the call succeeds and the value is NULL, which
   // becomes "(none)" here so that a test can expect a missing key. The value is the caller's to
   // free.
   std::string Db(DiskHandle *h, const char *key) {
      char *v = NULL;
      EXPECT_EQ(DiskLib_DBGet(h, key, &v), (DiskLibError)DISKLIBERR_SUCCESS);
      std::string s = v != NULL ? v : "(none)";
      free(v);
      return s;
   }
   bool Exists(const std::string &name) {
      return access((tmp_ / name).c_str(), F_OK) == 0;
   }
   std::list<std::string> names_;   /* stable addresses for the requests */
   TestDeviceProbe probe_;
};


TEST_F(Create, ExtentListsOfTheTypes)
{
   struct Case {
      const char *name;
      DiskLibCreateParam p;
      bool child;
      // Text from Plan, or the error's kind name. The cylinders are the capacity divided by heads
      // times sectors, rounded down: 2016000 / (16 * 63) is exactly 2000, while 8384512 / 1008
      // gives 8317 with 976 sectors left over. The capacity itself isn't rounded.
      const char *plan;
   } cases[] = {
      {"monolithicSparse", Param(2, "disk.dsk", 2016000), false,
       "SPARSE 2016000 disk.dsk g128 e20\ncap 2016000 chs 2000/16/63\n"},
      {"monolithicFlat", Param(3, "disk.dsk", 2016000), false,
       "desc disk.dsk\nFLAT 2016000 disk-flat.dsk @0 new\n"
       "cap 2016000 chs 2000/16/63\n"},
      {"twoGbMaxExtentSparse of two full extents",
       Param(7, "disk.dsk", 2 * 4192256), false,
       "desc disk.dsk\nSPARSE 4192256 disk-s001.dsk g128\n"
       "SPARSE 4192256 disk-s002.dsk g128\ncap 8384512 chs 8317/16/63\n"},
      {"twoGbMaxExtentSparse with a short last extent",
       Param(7, "d.x.hvdk", 4192256 + 1008), false,
       "desc d.x.hvdk\nSPARSE 4192256 d.x-s001.hvdk g128\n"
       "SPARSE 1008 d.x-s002.hvdk g128\ncap 4193264 chs 4159/16/63\n"},
      {"twoGbMaxExtentFlat", Param(8, "noext", 4193792 + 2016), false,
       "desc noext\nFLAT 4193792 noext-f001 @0 new\nFLAT 2016 noext-f002 @0 new\n"
       "cap 4195808 chs 4162/16/63\n"},
      {"legacySparse root keeps the capacity, its geometry whole cylinders",
       Param(4, "disk.dsk", 4192256), false,
       "SPARSE 4192256 disk.dsk g128 legacy ide 0/1 root 4158/16/63\n"
       "cap 4192256 chs 4158/16/63\n"},
      {"legacySparse child of one full extent",
       Param(4, "disk.dsk", 4192256, 2), true,
       "SPARSE 4192256 disk.dsk g128 legacy scsi 0/1 child\n"
       "cap 4192256 chs 1023/128/32\n"},
      {"legacySparse child of a redo log",
       Param(4, "disk.dsk.REDO", 4192256 * 2 + 5, 2), true,
       "SPARSE 4192256 disk.dsk.REDO g128 legacy scsi 0/3 child\n"
       "SPARSE 4192256 disk-02.dsk.REDO g128 legacy scsi 1/3 child\n"
       "SPARSE 5 disk-03.dsk.REDO g128 legacy scsi 2/3 child\n"
       "cap 8384517 chs 521/255/63\n"},
      {"legacySparse buslogic above the ide limit",
       Param(4, "big.dsk", 0x10000001, 2), false,
       "SPARSE 4192256 big.dsk g128 legacy scsi 0/65 root 16709/255/63\n"},
      {"legacySparse ide limit", Param(4, "big.dsk", 0x10000001, 1), false,
       "INVAL"},
      {"legacySparse buslogic limit", Param(4, "big.dsk", 0x20000001, 2), false,
       "INVAL"},
      {"legacySparse lsilogic", Param(4, "disk.dsk", 4192256, 3), false, "INVAL"},
      {"no geometry for the size", Param(3, "disk.dsk", 1000), false, "INVAL"},
      {"scsi geometry", Param(3, "disk.dsk", 2048, 3), false,
       "desc disk.dsk\nFLAT 2048 disk-flat.dsk @0 new\ncap 2048 chs 1/64/32\n"},
      {"dorrekSparse", Param(12, "disk.dsk", 2016), false,
       "desc disk.dsk\nDORREKSPARSE 2016 disk-s.dsk\ncap 2016 chs 2/16/63\n"},
      {"dorrek", Param(11, "disk.dsk", 2016), false,
       "desc disk.dsk\nDORREK 2016 disk-flat.dsk\ncap 2016 chs 2/16/63\n"},
      {"fullDevice without a device", Param(9, "disk.dsk", 0), false, "INVAL"},
      {"partitionedDevice without a list", Param(10, "disk.dsk", 0), false,
       "INVAL"},
   };
   for (Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string got = Plan(c.p, c.child);
      // 0x10000001 sectors in files of 4192256 make 65 extents, so this case compares the first
      // line only. It is picked by its name, so the string here and the one in the table have to
      // change together.
      if (std::string(c.name) == "legacySparse buslogic above the ide limit") {
         got = got.substr(0, got.find('\n') + 1);
      }
      EXPECT_EQ(got, c.plan);
   }
}


// Each refused request must return its exact error and leave the directory as it was. 1007 sectors
// is one short of a cylinder of 16 * 63, so no geometry fits it.
TEST_F(Create, RefusalsLeaveNoFile)
{
   struct Case {
      const char *name;
      DiskLibCreateParam p;
      DiskLibError err;
      // NULL where no log line is expected by the test. The two dorrek types do get a plan in the
      // test above and are turned down only by the create itself, with NOTSUPPORTED and not INVAL.
      const char *line;
   } cases[] = {
      {"type 0", Param(0, "a.dsk", 2016), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Invalid create type (0)\n"},
      {"type 14", Param(14, "a.dsk", 2016), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Invalid create type (14)\n"},
      {"legacyPlain", Param(5, "a.dsk", 2016), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Unsupported create type (5)\n"},
      {"legacySafeRaw", Param(6, "a.dsk", 2016), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Unsupported create type (6)\n"},
      {"dorrekLegacy", Param(13, "a.dsk", 2016), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Unsupported create type (13)\n"},
      {"adapter 0", Param(3, "a.dsk", 2016, 0), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Invalid adapter type (0)\n"},
      {"adapter 5", Param(3, "a.dsk", 2016, 5), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Invalid adapter type (5)\n"},
      {"size without geometry", Param(8, "a.dsk", 1007), DISKLIBERR_INVAL,
       "DISKLIB-LIB   : Invalid disk size of 1007 sectors specified\n"},
      {"dorrek", Param(11, "a.dsk", 2016), DISKLIBERR_NOTSUPPORTED, NULL},
      {"dorrekSparse", Param(12, "a.dsk", 2016), DISKLIBERR_NOTSUPPORTED, NULL},
   };
   for (Case &c : cases) {
      SCOPED_TRACE(c.name);
      size_t mark = Mark();
      EXPECT_EQ(DiskLib_Create(&c.p, NULL, NULL), c.err);
      if (c.line != NULL) {
         EXPECT_NE(LogSince(mark).find(c.line), std::string::npos)
            << LogSince(mark);
      }
      char **names = NULL;
      int n = File_ListDirectory(tmp_.path().c_str(), &names);
      // The fixture's log file is in the same directory, so an untouched directory has one entry
      // and not none. Both the names and the array that holds them are freed here.
      EXPECT_EQ(n, 1) << "only the log";
      for (int i = 0; i < n; i++) {
         free(names[i]);
      }
      free(names);
   }
   EXPECT_EQ(DiskLib_Create(NULL, NULL, NULL), (DiskLibError)DISKLIBERR_INVAL);
   // The shutdown comes last because a well-formed request gets NOINIT from here on. The NULL
   // request goes before it, while the library is still up, to show that INVAL comes from the
   // argument.
   DiskLib_Exit();
   DiskLibCreateParam p = Param(3, "a.dsk", 2016);
   EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_NOINIT);
}


// Having no ring and having a ring without keys must come to the same result: NOKEY, with neither
// the descriptor nor the flat extent on disk. The same parameter object serves both rounds and is
// given a new ring each time.
TEST_F(Create, EncryptedCreateWithAnEmptyRingMakesNothing)
{
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
   DiskLibEncryptionParams *enc = DiskLib_AllocEncryptionParams(TRUE);
   ASSERT_NE(enc, nullptr);
   for (KeySafeUserRing *r : {(KeySafeUserRing *)NULL, ring}) {
      DiskLib_SetEncryptionKeySafe(enc, r);
      DiskLibCreateParam p = Param(3, "enc.dsk", 2016);
      p.encryption = enc;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_NOKEY);
      EXPECT_FALSE(Exists("enc.dsk"));
      EXPECT_FALSE(Exists("enc-flat.dsk"));
   }
   // The test still owns the ring once the parameters are gone, and destroys it itself.
   DiskLib_FreeEncryptionParams(enc);
   KeySafeUserRing_Destroy(ring);
}


TEST_F(Create, EncryptedDiskOpensWithTheRing)
{
   // This cipher is for the key that goes into the ring. The disk's own cipher is not chosen in
   // the parameters below, so the create uses its default.
   const CryptoCipher *aes = NULL;
   ASSERT_EQ(CryptoCipher_FromString("AES-128", &aes), CRYPTO_ERROR_SUCCESS);
   KeySafeUserRing *ring = NULL;
   CryptoKey *key = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_SUCCESS);
   ASSERT_EQ(CryptoKey_Generate(aes, &key), CRYPTO_ERROR_SUCCESS);
   ASSERT_EQ(KeySafeUserRing_AddKey(ring, key), KEYSAFE_SUCCESS);
   DiskLibEncryptionParams enc = {};
   enc.encrypt = TRUE;                  /* the default cipher */
   enc.userRing = ring;
   DiskLibCreateParam p = Param(3, "enc.dsk", 2016);
   p.encryption = &enc;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   // The parameters live on the test's stack, and nothing here would free a key ring left in them,
   // so the create must not leave one behind.
   EXPECT_EQ(enc.dataKeyRing, nullptr);

   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open((tmp_ / "enc.dsk").c_str(), 0, ring, &h),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_NE(DiskLib_GetCipher(h), nullptr);
   EXPECT_EQ(Db(h, "adapterType"), "ide");
   // 512 equal bytes are easy to look for. The same string is first read back through the handle,
   // and later searched for in the raw extent file, where it must not be found.
   std::string data(512, 'e');
   ASSERT_EQ(DiskLib_Write(h, 5, 1, data.data(), NULL, NULL),
             (DiskLibError)DISKLIBERR_SUCCESS);
   std::string back(512, 0);
   ASSERT_EQ(DiskLib_Read(h, 5, 1, &back[0], NULL, NULL),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(back, data);
   DiskLib_Close(h);
   /* The file holds cipher text. */
   EXPECT_EQ(ReadFile(tmp_ / "enc-flat.dsk").find(data), std::string::npos);
   CryptoKey_Free(key);
   KeySafeUserRing_Destroy(ring);
}


TEST_F(Create, SparseTypesEndToEnd)
{
   struct {
      uint32 type;
      uint64 capacity;
      uint32 adapter;
      // Names parted by single spaces. The first is the one to create and open; the others must
      // exist after the create.
      const char *files;
   } cases[] = {
      {2, 2016, 1, "m.dsk"},
      {7, 2 * 4192256, 3, "t.dsk t-s001.dsk t-s002.dsk"},
      {4, 4096, 2, "l.dsk"},
      {4, 40000, 1, "l40.dsk"},   /* not a whole number of cylinders */
   };
   for (const auto &c : cases) {
      std::string files = c.files;
      std::string name = files.substr(0, files.find(' '));
      SCOPED_TRACE(name);
      DiskLibCreateParam p = Param(c.type, name, c.capacity, c.adapter);
      size_t mark = Mark();
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS)
         << LogSince(mark);
      // Walks the list by the position of the next space. For "t.dsk t-s001.dsk t-s002.dsk" the
      // first space is at 5, so "t.dsk" is checked and the next name starts at 6. When no space is
      // left, substr takes the rest and at moves to the end, which stops the loop.
      for (size_t at = 0; at < files.size();) {
         size_t sp = files.find(' ', at);
         std::string f = files.substr(at, sp == std::string::npos ? sp : sp - at);
         EXPECT_TRUE(Exists(f)) << f;
         at = sp == std::string::npos ? files.size() : sp + 1;
      }
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open((tmp_ / name).c_str(), 0, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->createType, c.type);
      EXPECT_EQ(info->parentCID, 0xFFFFFFFFu);
      EXPECT_EQ(info->capacity, c.capacity);
      DiskLib_FreeInfo(info);
      /* The last sector asked for holds data. */
      std::vector<uint8> last(512, 0x5a), back(512, 0);
      // The last sector shows that the tail of the disk is usable. 40000 sectors are 39 whole
      // cylinders of 1008, or 39312 sectors, so sector 39999 would be out of range if the capacity
      // were cut to the geometry.
      EXPECT_EQ(DiskLib_Write(h, c.capacity - 1, 1, last.data(), NULL, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Read(h, c.capacity - 1, 1, back.data(), NULL, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(back, last);
      EXPECT_EQ(Db(h, "adapterType"),
                c.adapter == 1 ? "ide" : c.adapter == 2 ? "buslogic" : "lsilogic");
      EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIBERR_SUCCESS);
   }
}


// For each sparse family, makes a parent, asks the library for a matching child request and
// creates the child from it. The second case is larger than one extent of 4192256 sectors, so it
// covers a disk split over two files.
TEST_F(Create, ChildrenOfSparseAndLegacyDisks)
{
   struct {
      uint32 parentType;
      uint32 adapter;
      uint64 capacity;
      uint32 childType;
   } cases[] = {
      {2, 1, 2016, 2},
      {7, 3, 4192256 + 16065, 7},
      {4, 2, 4096, 4},
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.parentType);
      std::string parent = "p" + std::to_string(n) + ".dsk";
      std::string child = tmp_ / ("c" + std::to_string(n++) + ".dsk");
      DiskLibCreateParam p = Param(c.parentType, parent, c.capacity, c.adapter);
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      // An information-only handle on the parent is enough both to ask for the child request and
      // to create the child.
      ASSERT_EQ(DiskLib_Open((tmp_ / parent).c_str(), DISKLIB_FLAG_INFO_ONLY,
                             NULL, &h), (DiskLibError)DISKLIBERR_SUCCESS);
      // Taken before the child is made, to compare with the child's id afterwards: a child without
      // writes of its own holds the same content as its parent and so carries the same id.
      uint32 cid = DiskLib_GetCID(h);
      DiskLibCreateParam cp;
      ASSERT_EQ(DiskLib_GetChildCreateParam(h, child.c_str(), &cp),
                (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(cp.createType, c.childType);
      size_t mark = Mark();
      ASSERT_EQ(DiskLib_CreateChild(h, &cp), (DiskLibError)DISKLIBERR_SUCCESS)
         << LogSince(mark);
      DiskLib_Close(h);

      // The parent's handle is closed by now. Opening with the chain flag has to find the parent
      // from what the child's file says, and the two links counted below show that it did.
      ASSERT_EQ(DiskLib_Open(child.c_str(),
                             DISKLIB_FLAG_INFO_ONLY | DISKLIB_FLAG_OPEN_CHAIN,
                             NULL, &h), (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->numLinks, 2u);
      EXPECT_EQ(info->CID, cid);
      EXPECT_TRUE(info->unmodified);
      EXPECT_EQ(info->capacity, c.capacity);
      DiskLib_FreeInfo(info);
      if (c.childType == 4) {
         /* A legacy child keeps its parent's adapter. */
         EXPECT_EQ(Db(h, "adapterType"), "buslogic");
      }
      DiskLib_Close(h);
   }
}


TEST_F(Create, SpaceCheckThroughTheSeams)
{
   /* 2 GiB of flat extent on a file system without large files. */
   DiskLibSetLargeFileQuery([](const char *) -> Bool { return FALSE; });
   // 4194304 sectors of 512 bytes are exactly 2 GiB, the smallest size in this test that needs
   // large-file support.
   DiskLibCreateParam big = Param(3, "big.dsk", 4194304);
   EXPECT_EQ(DiskLib_Create(&big, NULL, NULL),
             (DiskLibError)DISKLIBERR_TOOBIGFORFS);
   EXPECT_FALSE(Exists("big.dsk"));
   EXPECT_FALSE(Exists("big-flat.dsk"));

   /* The margin of 8192 sectors counts on top of the extent. */
   DiskLibSetLargeFileQuery(NULL);
   // Static because the hook is a plain function pointer: the lambda can't capture a local
   // variable, but it can read a static one.
   static int64 freeBytes;
   DiskLibSetFreeSpaceQuery([](const char *) -> int64 { return freeBytes; });
   // For 2016 sectors the need is 8192 + 2016 + 1 = 10209, the last one being the descriptor. The
   // first two cases sit on either side of that limit, at 10208 and 10209. In the third the free
   // space can't be determined, and the create is refused and not tried anyway.
   struct {
      uint64 capacity;
      int64 freeSectors;
      DiskLibError err;
   } cases[] = {
      {2016, 8192 + 2016, DISKLIBERR_NOSPACE},   /* and 1 for the descriptor */
      {2016, 8192 + 2016 + 1, DISKLIBERR_SUCCESS},
      {2016, -1, DISKLIBERR_NOSPACE},
   };
   int i = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(i);
      // The -1 is handed on as it is, since multiplying it by 512 would turn it into -512.
      freeBytes = c.freeSectors < 0 ? -1 : c.freeSectors * 512;
      std::string name = "s" + std::to_string(i++) + ".dsk";
      DiskLibCreateParam p = Param(3, name, c.capacity);
      p.allocate = TRUE;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), c.err);
      EXPECT_EQ(Exists(name), c.err == DISKLIBERR_SUCCESS);
   }
}


// Both new files would land on the same file system, so they share one entry: 10 + 5 = 15 sectors,
// under the first path given. Neither file exists, so the file system has to be found without
// them. For the third path that fails, which is logged and leaves the list as it was.
TEST_F(Create, SpaceListGroupsByFileSystem)
{
   DiskLibSpaceList *list = NULL;
   DiskLib_AddToSpaceList(&list, (tmp_ / "new-a").c_str(), 10);
   DiskLib_AddToSpaceList(&list, (tmp_ / "new-b").c_str(), 5);
   size_t mark = Mark();
   DiskLib_AddToSpaceList(&list, "/no/such/dir/file", 7);
   ASSERT_NE(list, nullptr);
   EXPECT_EQ(list->next, nullptr);
   EXPECT_EQ(list->sectors, 15u);
   EXPECT_EQ(list->path, tmp_ / "new-a");
   EXPECT_NE(LogSince(mark).find("DISKLIB-LIB   : Unable to get file system ID "
                                 "for filename \"/no/such/dir/file\"\n"),
             std::string::npos);
   DiskLib_FreeSpaceList(list);
}


// Makes the same size once as a single flat file and once split, and looks at what a fresh open
// reports. 4195808 sectors are just over 2 GiB, so the geometry uses 255 heads and 63 sectors:
// 4195808 / 16065 gives 261 cylinders.
TEST_F(Create, NewDiskHoldsTypeIdsGeometryAndAdapter)
{
   uint32 cids[2];
   for (int i = 0; i < 2; i++) {
      std::string name = "d" + std::to_string(i) + ".dsk";
      DiskLibCreateParam p = Param(i == 0 ? 3 : 8, name, 4193792 + 2016, 3);
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open((tmp_ / name).c_str(), 0, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->createType, i == 0 ? 3u : 8u);
      EXPECT_EQ(info->capacity, 4193792u + 2016);
      EXPECT_EQ(info->parentCID, 0xFFFFFFFFu);
      cids[i] = info->CID;
      DiskLib_FreeInfo(info);
      /* 255/63 for a SCSI disk of 2 GiB and more */
      EXPECT_EQ(Db(h, "geometry.cylinders"), "261");
      EXPECT_EQ(Db(h, "geometry.heads"), "255");
      EXPECT_EQ(Db(h, "geometry.sectors"), "63");
      EXPECT_EQ(Db(h, "geometry.biosCylinders"), "(none)");
      EXPECT_EQ(Db(h, "adapterType"), "lsilogic");
      EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIBERR_SUCCESS);
   }
   // Two disks of equal size, made one right after the other, must still get different content
   // ids, because a child recognises its parent by that id.
   EXPECT_NE(cids[0], cids[1]);
   EXPECT_TRUE(Exists("d0-flat.dsk"));
   EXPECT_TRUE(Exists("d1-f001.dsk"));
   EXPECT_TRUE(Exists("d1-f002.dsk"));
   std::string desc = ReadFile(tmp_ / "d1.dsk");
   EXPECT_NE(desc.find("createType=\"twoGbMaxExtentFlat\"\n# Extent description\n"
                       "RW 4193792 FLAT \"d1-f001.dsk\" 0\n"
                       "RW 2016 FLAT \"d1-f002.dsk\" 0\n"),
             std::string::npos) << desc;
}


// For a custom disk the extents come from the caller and the request's capacity stays 0. The
// disk's size is their sum, 1008 + 1008 = 2016 sectors, which makes two cylinders of 16 * 63.
TEST_F(Create, CustomDiskOfTheCallersExtents)
{
   DiskLibExtentCreateParam x[2] = {};
   std::string a = tmp_ / "a.flat";
   x[0].backingFile = (char *)a.c_str();
   x[0].perm = DISKEXT_ACCESS_RW;
   x[0].length = 1008;
   x[0].type = DISKEXT_FLAT;
   x[0].create = TRUE;
   // A zero extent has no file behind it, so it takes the marker for that in place of a path, and
   // no access.
   x[1].backingFile = (char *)DISKLIB_NO_BACKING_FILE;
   x[1].perm = DISKEXT_ACCESS_NOACCESS;
   x[1].length = 1008;
   x[1].type = DISKEXT_ZERO;
   DiskLibCreateParam p = Param(1, "custom.dsk", 0);
   p.numExtents = 2;
   p.extents = x;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open((tmp_ / "custom.dsk").c_str(), 0, NULL, &h),
             (DiskLibError)DISKLIBERR_SUCCESS);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->createType, 1u);
   EXPECT_EQ(info->capacity, 2016u);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(Db(h, "geometry.cylinders"), "2");
   DiskLib_Close(h);
}


// Fixture for disks that map a device. An image file of 8 MiB (16384 sectors) with a partition
// table plays the device, and probe_ answers the questions about it as if it were a SCSI disk.
// Without sfdisk there is no image and the tests are skipped.
class DeviceDisk : public Create {
protected:
   void SetUp() override {
      Create::SetUp();
      image_ = tmp_ / "dev.img";
      if (!PartitionImage(image_, 8, kLayout)) {
         GTEST_SKIP() << "sfdisk is not installed";
      }
      /* Recognisable data on the device. */
      std::string img = ReadFile(image_);
      // Marks the sectors from 63 on with their own number, so that a read through the disk shows
      // which device sector it came from. Sectors 2048 and 4199 hold the extended partition's
      // tables and stay as sfdisk wrote them.
      for (size_t s = 63; s < img.size() / 512; s++) {
         if (s != 2048 && s != 4199) {
            // Adding 10000 and dropping the first digit pads the number to four places: sector 100
            // gives 10100 and then "sect0100". The tag is 8 bytes long and repeats after 10000
            // sectors.
            img.replace(s * 512, 8, "sect" + std::to_string(10000 + s % 10000).substr(1));
         }
      }
      WriteFile(image_, img);
      probe_.Scsi(image_, 1, 255, 63);
   }
   std::string Sector(DiskHandle *h, uint64 s) {
      // Filled with 'x' so that a read which leaves the buffer alone can't be taken for a sector
      // of zeros.
      std::string buf(512, 'x');
      EXPECT_EQ(DiskLib_Read(h, s, 1, &buf[0], NULL, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
      return buf;
   }
   /* A partitionedDevice disk with the swap partition (5) unselected. */
   DiskLibError MakePartitioned(const char *name) {
      PartitionList *list = NULL;
      EXPECT_EQ(DiskLib_GetDevicePartitions(image_.c_str(), &list),
                (DiskLibError)DISKLIBERR_SUCCESS);
      // EXPECT doesn't leave the function on failure, so a missing list needs its own way out
      // before the loop uses it.
      if (list == NULL) {
         return DISKLIBERR_INVAL;
      }
      for (uint32 i = 0; i < list->count; i++) {
         list->partitions[i].selected = list->partitions[i].entry->number != 5;
      }
      DiskLibCreateParam p = Param(10, name, 0, 2);
      p.partitions = list;
      DiskLibError err = DiskLib_Create(&p, NULL, NULL);
      // The list belongs to this function and is freed whether or not the create worked.
      DevicePartitionListFree(list);
      return err;
   }
   std::string image_;
};


TEST_F(DeviceDisk, FullDeviceMapsTheWholeDevice)
{
   // The capacity is left at 0, since the size comes from the device: 8 MiB is 16384 sectors.
   DiskLibCreateParam p = Param(9, "full.dsk", 0, 2);
   p.device = (char *)image_.c_str();
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open((tmp_ / "full.dsk").c_str(), 0, NULL, &h),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(Sector(h, 100).substr(0, 8), "sect0100");
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->createType, 9u);
   EXPECT_EQ(info->capacity, 16384u);
   EXPECT_STREQ(info->device, image_.c_str());
   DiskLib_FreeInfo(info);
   /* The MBR's fields give 192 heads (the guess sees no cylinder past 0). */
   EXPECT_EQ(Db(h, "geometry.cylinders"), "1");
   // The cylinder count above follows from these two: 16384 / (192 * 63) is a little over 1 and is
   // rounded down.
   EXPECT_EQ(Db(h, "geometry.biosHeads"), "192");
   EXPECT_EQ(Db(h, "geometry.biosSectors"), "63");
   EXPECT_EQ(Db(h, "adapterType"), "buslogic");
   DiskLib_Close(h);

   struct {
      const char *name;
      // Changes the probe's answers for one case. It gets the probe and the path as arguments
      // because a lambda that captures can't be stored as a plain function pointer.
      void (*setup)(TestDeviceProbe &, const std::string &);
      uint32 adapter;
      DiskLibError err;
   } cases[] = {
      {"IDE adapter on a SCSI disk", [](TestDeviceProbe &, const std::string &) {},
       1, DISKLIBERR_INVALIDDEVICE},
      {"SCSI adapter on an IDE disk",
       [](TestDeviceProbe &pr, const std::string &i) { pr.Ide(i, 16, 16, 63); },
       3, DISKLIBERR_INVALIDDEVICE},
      {"2^32 sectors",
       [](TestDeviceProbe &pr, const std::string &i) {
          // 512 << 32 bytes are 2^32 sectors, the first count that no longer fits in 32 bits.
          pr.Scsi(i, 1, 255, 63).bytes = 512ULL << 32;
       },
       2, DISKLIBERR_RAWTOOBIG},
      {"a regular file",
       [](TestDeviceProbe &pr, const std::string &i) { pr[i].block = false; },
       2, DISKLIBERR_INVALIDDEVICE},
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Goes back to the plain SCSI answer before the case makes its change, so that one case
      // doesn't build on the one before it.
      probe_.Scsi(image_, 1, 255, 63);
      c.setup(probe_, image_);
      DiskLibCreateParam q = Param(9, "f" + std::to_string(n++) + ".dsk", 0,
                                   c.adapter);
      q.device = (char *)image_.c_str();
      EXPECT_EQ(DiskLib_Create(&q, NULL, NULL), c.err);
      EXPECT_FALSE(access(q.descriptorFile, F_OK) == 0);
   }
}


TEST_F(DeviceDisk, PartitionedDeviceLayoutAndTableFile)
{
   PartitionList *list = NULL;
   ASSERT_EQ(DiskLib_GetDevicePartitions(image_.c_str(), &list),
             (DiskLibError)DISKLIBERR_SUCCESS);
   for (uint32 i = 0; i < list->count; i++) {
      list->partitions[i].selected = list->partitions[i].entry->number != 5;
   }
   DiskLibCreateParam p = Param(10, "part.dsk", 0, 2);
   p.partitions = list;
   std::string dev = Strip(image_, tmp_.path());
   // The lengths add up to 16384, the whole device. The tables at sectors 0, 2048 and 4199 come
   // from the stored copy at offsets 0, 63 and 126, selected partitions from the device at their
   // own place, and gaps read as zeros: 985 is 2048 - (63 + 1000). The unselected partition of
   // 2000 sectors is a zero extent too. Only one sector is mapped at 4199, because the next
   // partition starts at 4200.
   EXPECT_EQ(Plan(p),
             "desc part.dsk\n"
             "FLAT 63 part-pt.dsk @0\n"
             "FLAT 1000 " + dev + " @63\n"
             "ZERO 985 -\n"
             "FLAT 63 part-pt.dsk @63\n"
             "ZERO 1 -\n"
             "ZERO 2000 -\n"
             "ZERO 87 -\n"
             "FLAT 1 part-pt.dsk @126\n"
             "FLAT 3000 " + dev + " @4200\n"
             "ZERO 9184 -\n"
             "cap 16384 chs 1/192/63\n");
   DevicePartitionListFree(list);

   ASSERT_EQ(MakePartitioned("part.dsk"), (DiskLibError)DISKLIBERR_SUCCESS);
   /* The stored tables: the device's, with the unselected partition
    * hidden in the first EBR. */
   std::string img = ReadFile(image_);
   std::string pt = ReadFile(tmp_ / "part-pt.dsk");
   // Three tables with 63 sectors each, although just one sector of the last is mapped by the
   // extents.
   ASSERT_EQ(pt.size(), 3u * 63 * 512);
   std::string want = img.substr(0, 63 * 512) + img.substr(2048 * 512, 63 * 512) +
                      img.substr(4199 * 512, 63 * 512);
   // Block 1 of the file is the copy of sector 2048. Byte 446 is where the first entry of a
   // partition table starts, with its status byte; the type is 4 bytes further on. These two bytes
   // are the only difference allowed between the stored copy and the device.
   want[63 * 512 + 446] = 0;
   want[63 * 512 + 446 + 4] = 0x2D;
   EXPECT_TRUE(pt == want);

   DiskHandle *h = NULL;
   ASSERT_EQ(DiskLib_Open((tmp_ / "part.dsk").c_str(), 0, NULL, &h),
             (DiskLibError)DISKLIBERR_SUCCESS);
   // The reads below go one to each kind of extent: 100 and 5000 lie in the two selected
   // partitions and come from the device. 2200 lies in the unselected one and must read as zeros
   // even though the device has a tag there. 2048 must come from the stored copy, not from the
   // device.
   EXPECT_EQ(Sector(h, 100).substr(0, 8), "sect0100");
   EXPECT_EQ(Sector(h, 5000).substr(0, 8), "sect5000");
   EXPECT_EQ(Sector(h, 2200), std::string(512, '\0'));      /* unselected */
   EXPECT_EQ(Sector(h, 2048), pt.substr(63 * 512, 512));    /* hidden copy */
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->createType, 10u);
   EXPECT_STREQ(info->device, image_.c_str());
   // The extended partition itself isn't counted, only the primary and the two logicals. Index 1
   // is the partition numbered 5, and its unselected state has to be found again after the reopen.
   ASSERT_NE(info->partitions, nullptr);
   ASSERT_EQ(info->partitions->count, 3u);
   EXPECT_TRUE(info->partitions->partitions[0].selected);
   EXPECT_FALSE(info->partitions->partitions[1].selected);
   EXPECT_TRUE(info->partitions->partitions[2].selected);
   DiskLib_FreeInfo(info);
   DiskLib_Close(h);

   /* A create that fails after the table file was written removes it. */
   WriteFile(tmp_ / "taken.dsk", "someone's descriptor");
   // Only the kind is compared, since the error value can carry a detail besides it.
   EXPECT_EQ(DISKLIB_ERROR_KIND(MakePartitioned("taken.dsk")),
             (uint32)DISKLIBERR_FILEEXISTS);
   EXPECT_FALSE(Exists("taken-pt.dsk"));
   EXPECT_EQ(ReadFile(tmp_ / "taken.dsk"), "someone's descriptor");

   /* The table file must be new. */
   std::string before = ReadFile(tmp_ / "part-pt.dsk");
   WriteFile(tmp_ / "again-pt.dsk", "keep");
   // Here it is the table file that stands in the way. The create must fail without overwriting it
   // and without leaving a descriptor.
   EXPECT_EQ(DISKLIB_ERROR_KIND(MakePartitioned("again.dsk")),
             (uint32)DISKLIBERR_FILEEXISTS);
   EXPECT_EQ(ReadFile(tmp_ / "again-pt.dsk"), "keep");
   EXPECT_FALSE(Exists("again.dsk"));
}


TEST_F(DeviceDisk, TableExtentsStayWithinTheStoredCopy)
{
   /* A drive reporting 255 sectors per track: the gap of 64 sectors
    * after the first EBR is not mapped past the 63 sectors stored. */
   probe_.Ide(image_, 16, 16, 255);
   PartitionList *list = NULL;
   ASSERT_EQ(DiskLib_GetDevicePartitions(image_.c_str(), &list),
             (DiskLibError)DISKLIBERR_SUCCESS);
   DiskLibCreateParam p = Param(10, "part.dsk", 0, 1);
   p.partitions = list;
   std::string plan = Plan(p);
   // From the table at 2048 to the partition at 2112 there are 64 sectors. The stored copy has 63
   // of them, so the last becomes a zero extent. Mapping all 64 would show the first sector of the
   // next table's copy at that place.
   EXPECT_NE(plan.find("ZERO 985 -\nFLAT 63 part-pt.dsk @63\nZERO 1 -\n"),
             std::string::npos) << plan;
   DevicePartitionListFree(list);
}


// The open compares the device's current table with the disk's extents. A change to a selected
// partition, or to the number of partitions, stops it; another type on the unselected partition
// doesn't matter. Each case starts again from the original image.
TEST_F(DeviceDisk, OpenRefusesARepartitionedDevice)
{
   ASSERT_EQ(MakePartitioned("part.dsk"), (DiskLibError)DISKLIBERR_SUCCESS);
   std::string img = ReadFile(image_);
   struct Case {
      const char *name;
      // Table entries start at byte 446 and take 16 bytes, with the type at + 4 and the start
      // sector at + 8, low byte first. So 446 + 8 turns the start 63 into 64, and 446 + 32 + 4 is
      // the type in the third entry.
      size_t offset;     /* byte changed in the image */
      uint8 value;
      DiskLibError err;
      const char *line;
   } cases[] = {
      {"hidden partition of another type", 2048 * 512 + 446 + 4, 0x83,
       DISKLIBERR_SUCCESS, NULL},
      {"selected partition of another type", 446 + 4, 0x07,
       DISKLIBERR_PARTMISMATCH, "DEVCREAT: Partition type mismatch\n"},
      {"partition moved", 446 + 8, 64, DISKLIBERR_PARTMISMATCH,
       "DEVCREAT: Partition start or size mismatch\n"},
      {"partition added", 446 + 32 + 4, 0x0C, DISKLIBERR_PARTMISMATCH,
       "DEVCREAT: num Partition mismatch!\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string changed = img;
      changed[c.offset] = (char)c.value;
      if (c.offset == 446 + 32 + 4) {
         /* slot 2: 12100 + 100 */
         const char e[] = {0x44, 0x2F, 0, 0, 100, 0, 0, 0};
         // A new entry needs a start and a size besides its type: 0x2F44 is 12100, and 100 sectors
         // follow. The length is passed because the bytes contain zeros, at which a C string would
         // end.
         changed.replace(446 + 32 + 8, 8, e, 8);
      }
      WriteFile(image_, changed);
      size_t mark = Mark();
      DiskHandle *h = NULL;
      EXPECT_EQ(DiskLib_Open((tmp_ / "part.dsk").c_str(), 0, NULL, &h), c.err);
      if (c.line != NULL) {
         EXPECT_EQ(h, nullptr);
         std::string log = LogSince(mark);
         EXPECT_NE(log.find(c.line), std::string::npos) << log;
         EXPECT_NE(log.find("DISKLIB-LIB   : Sanity check failed!\n"),
                   std::string::npos);
      } else {
         DiskLib_Close(h);
      }
      /* Information-only opens do not check. */
      EXPECT_EQ(DiskLib_Open((tmp_ / "part.dsk").c_str(), DISKLIB_FLAG_INFO_ONLY,
                             NULL, &h), (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
   }
}


// The extents cover the whole device, 100 + 16284 = 16384 sectors, but the first partition starts
// at 63, in the middle of the first one. No extent begins there, so the partition list can't be
// matched to them.
TEST_F(DeviceDisk, ExtentsThatSkipAPartitionStart)
{
   std::string desc = tmp_ / "skip.dsk";
   WriteFile(desc, "# Disk DescriptorFile\nversion=1\nCID=12345678\n"
                   "parentCID=ffffffff\ncreateType=\"partitionedDevice\"\n"
                   "# Extent description\nRW 100 FLAT \"" + image_ + "\" 0\n"
                   "RW 16284 ZERO\n");
   DiskHandle *h = NULL;
   // Opened for information only, because that open skips the partition check. The mismatch then
   // first comes up in DiskLib_GetInfo, which is the call under test.
   ASSERT_EQ(DiskLib_Open(desc.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h),
             (DiskLibError)DISKLIBERR_SUCCESS);
   size_t mark = Mark();
   DiskLibInfo *info = (DiskLibInfo *)&h;
   EXPECT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_PARTMISMATCH);
   std::string log = LogSince(mark);
   EXPECT_NE(log.find("DEVCREAT: Partition mismatch!\n"), std::string::npos);
   EXPECT_NE(log.find("DISKLIB-LIB   : Failed to get partition list\n"),
             std::string::npos);
   DiskLib_Close(h);
}


TEST_F(Create, ChildRequests)
{
   struct Case {
      uint32 parentType;
      uint64 capacity;
      Bool largeFiles;
      // The type proposed for a child. A flat parent of one file gives a single sparse file (2),
      // unless it is over 2 GiB (4194304 sectors) and the file system has no large files; then the
      // child is split (7). Split and custom parents give a split child even when they are small.
      uint32 childType;
   } cases[] = {
      {3, 4194304, FALSE, 2},
      {3, 4194304 + 1, FALSE, 7},
      {3, 4194304 + 1, TRUE, 2},
      {8, 2016, TRUE, 7},
      {1, 2016, TRUE, 7},
   };
   static Bool large;
   int n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(n);
      std::string name = "p" + std::to_string(n++) + ".dsk";
      DiskLibCreateParam p = Param(c.parentType, name, c.capacity);
      DiskLibExtentCreateParam x = {};
      std::string flat = tmp_ / (name + ".flat");
      if (c.parentType == 1) {
         x.backingFile = (char *)flat.c_str();
         x.perm = DISKEXT_ACCESS_RW;
         x.length = c.capacity;
         x.type = DISKEXT_FLAT;
         x.create = TRUE;
         p.numExtents = 1;
         p.extents = &x;
      }
      // The parent may itself be over 2 GiB, so it is created with large files allowed. The case's
      // own answer is put in only afterwards, for the child request.
      DiskLibSetLargeFileQuery([](const char *) -> Bool { return TRUE; });
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
      large = c.largeFiles;
      DiskLibSetLargeFileQuery([](const char *) -> Bool { return large; });
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(p.descriptorFile, 0, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLibCreateParam child;
      // Filled with junk first, so that the zeros checked below can only come from the call. It
      // has to fill in the whole record and not only the fields it has values for.
      memset(&child, 0xAB, sizeof child);
      const char *childName = "child.dsk";
      ASSERT_EQ(DiskLib_GetChildCreateParam(h, childName, &child),
                (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(child.createType, c.childType);
      // This compares pointers, not text: the request borrows the caller's string, which must live
      // until the child has been created.
      EXPECT_EQ(child.fileName, childName);
      EXPECT_EQ(child.grainSize, 128u);
      EXPECT_EQ(child.adapterType, 0u);
      EXPECT_EQ(child.encryption, nullptr);
      EXPECT_EQ(child.capacity, 0u);

      /* Types that make no child, and a legacy child of a current disk. */
      size_t mark = Mark();
      // Type 4 is a child type in itself, but not for this parent, so it gets a log line of its
      // own, different from the one for types that can't be a child at all.
      for (uint32 bad : {1u, 3u, 8u, 9u, 10u, 12u, 4u}) {
         DiskLibCreateParam q = Param(bad, "c.dsk", 0);
         EXPECT_EQ(DiskLib_CreateChild(h, &q), (DiskLibError)DISKLIBERR_INVAL)
            << bad;
      }
      std::string log = LogSince(mark);
      EXPECT_NE(log.find("DISKLIB-LIB   : Child type makes no sense (3)\n"),
                std::string::npos);
      EXPECT_NE(log.find("DISKLIB-LIB   : Invalid child type (4)\n"),
                std::string::npos);
      EXPECT_NE(log.find("DISKLIB-LIB   : Failed to create link.\n"),
                std::string::npos);
      EXPECT_FALSE(Exists("c.dsk"));
      DiskLib_Close(h);
   }
   // Type 2 would make a proper child, so INVAL here is due to the missing parent.
   DiskLibCreateParam q = Param(2, "c.dsk", 0);
   EXPECT_EQ(DiskLib_CreateChild(NULL, &q), (DiskLibError)DISKLIBERR_INVAL);
}


/* A stand-in for the sparse kind that keeps its data in a plain file,
 * so child disks can be made and linked without the sparse format. Its
 * information query fails on request. */
DiskLibError fakeInfoError = DISKLIBERR_SUCCESS;

// Declared early because FakeSparseOpen puts this table on the extents it opens, while the table
// in turn points to FakeSparseOpen.
const DiskExtentOps *FakeSparseOps(void);

// Turns a sparse request into a flat one that makes a new file without allocating its space. It is
// a shallow copy: the caller's request keeps its type, and both point to the same path string.
DiskLibExtentCreateParam
AsFlat(const DiskLibExtentCreateParam *p)
{
   DiskLibExtentCreateParam q = *p;
   q.type = DISKEXT_FLAT;
   q.create = TRUE;
   q.allocate = FALSE;
   return q;
}

// Opens the extent with the flat kind's code. A sparse extent's text may end at the quoted name,
// while the flat kind also wants an offset, so " 0" is added if only blanks follow the last quote:
// "child-s001.dsk" becomes "child-s001.dsk" 0. Text that already has something after the name is
// passed on as it is.
DiskLibError
FakeSparseOpen(uint32 flags, uint32 access, const char *rest, const char *dir,
               uint32 privSize, uint64 first, uint64 length, DiskDataKey *key,
               DiskExtent **extent)
{
   std::string r = rest;
   size_t q = r.rfind('"');
   if (q != std::string::npos &&
       r.find_first_not_of(" \t\r\n", q + 1) == std::string::npos) {
      r = r.substr(0, q + 1) + " 0";
   }
   DiskLibError err = diskExtentFlatOps.open(flags, access, r.c_str(), dir,
                                             privSize, first, length, key,
                                             extent);
   // The flat code has put its own table on the extent. It is replaced so that later calls on the
   // extent, above all getInfo with its forced error, come through the fake.
   if (DISKLIB_SUCCEEDED(err)) {
      (*extent)->hdr.ops = FakeSparseOps();
   }
   return err;
}

// This and the next two functions pass a converted copy to the flat kind, so that its code sees a
// request of its own type. Results, and the changes to files and canProceed, go back unaltered.
DiskLibError
FakeSparseValidate(const DiskLibExtentCreateParam *p)
{
   DiskLibExtentCreateParam q = AsFlat(p);
   return diskExtentFlatOps.validateCreate(&q);
}

void
FakeSparsePlan(const DiskLibExtentCreateParam *p, DiskLibFileList *files,
               Bool *canProceed)
{
   DiskLibExtentCreateParam q = AsFlat(p);
   diskExtentFlatOps.planCreate(&q, files, canProceed);
}

DiskLibError
FakeSparseCreate(const DiskLibExtentCreateParam *p, DiskDataKey *key,
                 uint64 first, DiskLibProgress *progress)
{
   DiskLibExtentCreateParam q = AsFlat(p);
   return diskExtentFlatOps.create(&q, key, first, progress);
}

char *
FakeSparseCreateString(const DiskLibExtentCreateParam *p, const char *dir,
                       char **out)
{
   DiskLibExtentCreateParam q = AsFlat(p);
   char *flat = diskExtentFlatOps.createString(&q, dir, NULL);
   // flat + 4 skips the word "FLAT" and keeps the rest of the text, so FakeSparseOpen gets the
   // name in the form the flat kind wrote it. The copy is made with strdup because it outlives
   // this function and is released with free.
   char *s = strdup(("SPARSE" + std::string(flat + 4)).c_str());
   free(flat);
   // The returned pointer and *out are the same allocation, so it may be freed only once.
   if (out != NULL) {
      *out = s;
   }
   return s;
}

DiskLibError
FakeSparseGetInfo(DiskExtent *extent, ExtentInfo **info)
{
   // Lets a test make the step after the child's files are written fail, at a moment when there is
   // something to clean up. *info isn't touched then.
   if (fakeInfoError != DISKLIBERR_SUCCESS) {
      return fakeInfoError;
   }
   return diskExtentFlatOps.getInfo(extent, info);
}

const DiskExtentOps *
FakeSparseOps(void)
{
   // The table is static, so extents opened earlier keep a valid pointer; further calls write the
   // same values to the same place. Entries not replaced below stay those of the flat kind, so
   // reading and writing work on the plain file.
   static DiskExtentOps ops;
   ops = diskExtentFlatOps;
   ops.name = "sparse";
   ops.open = FakeSparseOpen;
   ops.validateCreate = FakeSparseValidate;
   ops.planCreate = FakeSparsePlan;
   ops.create = FakeSparseCreate;
   ops.createString = FakeSparseCreateString;
   ops.getInfo = FakeSparseGetInfo;
   return &ops;
}

// Fixture with an open parent disk and the fake registered as the sparse kind. The parent is of
// type 3, one flat file, so only the children go through the fake.
class Child : public Create {
protected:
   void SetUp() override {
      Create::SetUp();
      // The registration hands back the table it replaces, which TearDown needs to put the real
      // sparse kind back for other tests.
      saved_ = DiskExtent_RegisterKind(DISKEXT_SPARSE, FakeSparseOps());
      fakeInfoError = DISKLIBERR_SUCCESS;
      DiskLibCreateParam p = Param(3, "parent.dsk", 2016);
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
      ASSERT_EQ(DiskLib_Open((tmp_ / "parent.dsk").c_str(), 0, NULL, &parent_),
                (DiskLibError)DISKLIBERR_SUCCESS);
      std::string data(512, 'p');
      ASSERT_EQ(DiskLib_Write(parent_, 9, 1, data.data(), NULL, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
      // Read after the write to sector 9, so that it is the id the parent has when children are
      // made from it.
      parentCid_ = DiskLib_GetCID(parent_);
   }
   void TearDown() override {
      // TearDown also runs when an ASSERT ended SetUp early, and then there may be no parent to
      // close.
      if (parent_ != NULL) {
         DiskLib_Close(parent_);
      }
      fakeInfoError = DISKLIBERR_SUCCESS;
      DiskExtent_RegisterKind(DISKEXT_SPARSE, saved_);
      Create::TearDown();
   }
   DiskLibError MakeChild(const std::string &path) {
      DiskLibCreateParam c;
      EXPECT_EQ(DiskLib_GetChildCreateParam(parent_, path.c_str(), &c),
                (DiskLibError)DISKLIBERR_SUCCESS);
      // The library would propose a single sparse file for this parent. The split type is used in
      // its place because it keeps the descriptor in a text file of its own, which the tests read,
      // and puts the data in child-s001.dsk through the fake.
      c.createType = DISKLIB_CREATE_2GB_SPARSE;
      return DiskLib_CreateChild(parent_, &c);
   }
   const DiskExtentOps *saved_ = NULL;
   DiskHandle *parent_ = NULL;
   uint32 parentCid_ = 0;
};


// The hint is the bare file name when parent and child share a directory, and the full path when
// they don't. The child is opened through its chain, so the hint also has to lead to the parent.
TEST_F(Child, ChildTakesTheParentsIdAndHint)
{
   ASSERT_EQ(mkdir((tmp_ / "sub").c_str(), 0700), 0);
   struct {
      std::string path;
      std::string hint;
   } cases[] = {
      {tmp_ / "child.dsk", "parent.dsk"},
      {tmp_ / "sub/child.dsk", tmp_ / "parent.dsk"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      ASSERT_EQ(MakeChild(c.path), (DiskLibError)DISKLIBERR_SUCCESS);
      DiskHandle *h = NULL;
      ASSERT_EQ(DiskLib_Open(c.path.c_str(), DISKLIB_FLAG_OPEN_CHAIN, NULL, &h),
                (DiskLibError)DISKLIBERR_SUCCESS);
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(h, &info), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->numLinks, 2u);
      EXPECT_EQ(info->CID, parentCid_);
      EXPECT_EQ(info->capacity, 2016u);
      EXPECT_TRUE(info->unmodified);
      DiskLib_FreeInfo(info);
      std::string desc = ReadFile(c.path);
      char ids[64];
      // Both ids are the parent's: the child has no data of its own yet, so its content is still
      // that of the parent.
      snprintf(ids, sizeof ids, "CID=%08x\nparentCID=%08x\n", parentCid_,
               parentCid_);
      EXPECT_NE(desc.find(ids), std::string::npos) << desc;
      EXPECT_NE(desc.find("createType=\"twoGbMaxExtentSparse\"\n"),
                std::string::npos);
      EXPECT_NE(desc.find("parentFileNameHint=\"" + c.hint + "\"\n"),
                std::string::npos) << desc;
      DiskLib_Close(h);
   }
}


// The injected error hits after the child's files exist. MakeChild must return that same error,
// and both the descriptor and the extent file must be gone.
TEST_F(Child, FailedLinkUpRemovesTheChild)
{
   /* TOOMANYOPENFILES removes the files one by one without opening the
    * disk. */
   for (DiskLibError err : {DISKLIBERR_INVALIDDISK,
                            DISKLIBERR_TOOMANYOPENFILES}) {
      SCOPED_TRACE(DiskLib_ErrorName(err));
      fakeInfoError = err;
      size_t mark = Mark();
      EXPECT_EQ(MakeChild(tmp_ / "child.dsk"), err);
      // Set back at once, so that nothing after the create meets the injected error.
      fakeInfoError = DISKLIBERR_SUCCESS;
      std::string log = LogSince(mark);
      EXPECT_NE(log.find("DISKLIB-LIB   : Encountered error in "
                         "DiskLibPostCreateChild: "), std::string::npos) << log;
      EXPECT_NE(log.find("DISKLIB-LIB   : Failed to create link.\n"),
                std::string::npos);
      // The clean-up has to go through without complaint: neither a failed removal nor a file that
      // was already gone may be in the log.
      EXPECT_EQ(log.find("could not clean-up"), std::string::npos) << log;
      EXPECT_EQ(log.find("Did not find file"), std::string::npos) << log;
      EXPECT_FALSE(Exists("child.dsk"));
      EXPECT_FALSE(Exists("child-s001.dsk"));
   }
}


TEST_F(Create, NamesOfTypesAndAdapters)
{
   EXPECT_EQ(DiskLib_CreateTypeFromName("MONOLITHICflat"), 3u);
   EXPECT_EQ(DiskLib_CreateTypeFromName("partitionedDevice"), 10u);
   size_t mark = Mark();
   EXPECT_EQ(DiskLib_CreateTypeFromName("growable"), 0u);
   EXPECT_NE(LogSince(mark).find("DISKLIB-LIB   : Unknown type of disk "
                                 "'growable'\n"), std::string::npos);
   // 0 and 14 lie just outside the range and have no name. 1 to 13 must survive the way to a name
   // and back, including types such as 5 and 6 that a create refuses. The names are the caller's
   // to free, and free takes the NULL of the two ends.
   for (uint32 t = 0; t <= 14; t++) {
      char *name = DiskLib_CreateTypeName(t);
      if (t == 0 || t == 14) {
         EXPECT_EQ(name, nullptr);
      } else {
         ASSERT_NE(name, nullptr);
         EXPECT_EQ(DiskLib_CreateTypeFromName(name), t);
      }
      free(name);
   }
   EXPECT_EQ(DiskLib_AdapterTypeFromName("LsiLogic"), 3u);
   // "scsi" is no adapter name, and 0 is the answer for an unknown one. Upper and lower case don't
   // matter, as the line before shows.
   EXPECT_EQ(DiskLib_AdapterTypeFromName("scsi"), 0u);
   char *ide = DiskLib_AdapterTypeName(1);
   EXPECT_STREQ(ide, "ide");
   free(ide);
   EXPECT_EQ(DiskLib_AdapterTypeName(5), nullptr);
}


TEST_F(Create, DumpsOfTheRequests)
{
   DiskLibCreateParam p = Param(7, "dump.dsk", 4192256);
   size_t mark = Mark();
   DiskLib_DumpCreateParam(&p);
   std::string log = LogSince(mark);
   /* the record's address varies */
   log = log.substr(log.find('\n') + 1);
   // Compared as a whole, so a field added to the dump or moved within it fails here. Only the
   // first line, with the address, has been cut off.
   EXPECT_EQ(log, "----------------------------\nAdapterType: ide\n"
                  "CreateType: twoGbMaxExtentSparse\ndescriptorFile: " +
                     tmp_ / "dump.dsk" + "\ncapacity: 4192256\ngrainSize: 128\n");

   // Adapter 9 is out of range: the dump has to print such a value with its number and go on with
   // the other fields.
   p = Param(4, "legacy.dsk", 2016, 9);
   mark = Mark();
   DiskLib_DumpCreateParam(&p);
   log = LogSince(mark);
   EXPECT_NE(log.find("AdapterType: *INVALID* (9)\nCreateType: legacySparse\n"
                      "fileName: "), std::string::npos) << log;
   EXPECT_NE(log.find("capacity: 2016\ndynamicAllocGT: FALSE\n"),
             std::string::npos);

   DiskLibCreatePlan plan;
   DiskLibCreateParam legacy = Param(4, "legacy.dsk", 2016);
   legacy.dynamicAllocGT = TRUE;
   // The extent record to dump is taken from a real plan, so the legacy fields hold what a create
   // would use: one file of one, and 2016 sectors as 2/16/63.
   ASSERT_EQ(DiskLibCreatePlan_Build(&legacy, FALSE, NULL, &plan),
             (DiskLibError)DISKLIBERR_SUCCESS);
   mark = Mark();
   DiskLib_DumpExtentCreateParam(&plan.link.extents[0]);
   log = LogSince(mark);
   log = log.substr(log.find('\n') + 1);
   EXPECT_EQ(log, "----------------------------------\nbackingFile: " +
                     tmp_ / "legacy.dsk" +
                     "\nperm: Read/Write\nlength: 2016\ntype: SPARSEgrainSize: 128\n"
                     "embeddedDescSize: 0\nsparseLegacyType: LEGACY\n"
                     "dynamicAllocGT: TRUE\nlegacyMagic.isRoot: TRUE\n"
                     "legacyMagic.generation: 0\nlegacyMagic.driveType: ide\n"
                     "legacyMagic.virtualHWVersion: 0\n"
                     "legacyMagic.toolsVersion: 0\nlegacyMagic.diskNum: 0\n"
                     "legacyMagic.numDisks: 1\nlegacyMagic.totalCylinders: 2\n"
                     "legacyMagic.totalHeads: 16\nlegacyMagic.totalSectors: 63\n"
                     "legacyMagic.totalCapacity: 2016\n"
                     "legacyMagic.singleCOWDiskSize: 0\n");
   // The extents and the strings in them belong to the plan, so it is freed only after the dump.
   DiskLibCreatePlan_Free(&plan);
}

} // namespace
