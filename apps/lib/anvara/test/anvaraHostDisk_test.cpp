/* anvaraHostDisk_test.cpp --
 *    Host disks: creation through the disk library with the API's types,
 *    opening with the type and adapter maps, read-only properties,
 *    deletion through a handle, and the information of a disk file.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "anvaraHostDiskInt.h"
#include "anvaraPropertyList.h"
#include "anvaraTestUtil.h"
#include "diskLib.h"
#include "diskLibCreate.h"

namespace {

// Runs each test with the library initialized and with disk files kept in the home directory
// provided by the base class.
class HostDiskTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      // The base class has to be set up first, since the directory read below comes from it.
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(false));
      dir_ = home_.path();
   }

   /* A disk made by the disk library itself. */
   void MakeDisk(const std::string &path, uint32 createType, uint64 sectors) {
      DiskLibCreateParam p;
      // Clears the fields that are not set below, so the library sees no device path and no
      // encryption.
      memset(&p, 0, sizeof p);
      p.fileName = (char *)path.c_str();
      p.createType = createType;
      // This is the disk library's numbering, where 1 is the adapter the API calls 3. The capacity
      // is in sectors of 512 bytes, so 2048 sectors are the 1048576 bytes the tests expect.
      p.adapterType = 1;
      p.capacity = sectors;
      p.grainSize = 128;
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL)) << path;
   }

   /* The callback's error and 63008 (a reference the caller drops). */
   AnvaraError Result(AnvaraHandle cb, AnvaraHandle *disk) {
      // Does not wait: the operation must have completed before this is called.
      Bool complete = FALSE;
      EXPECT_EQ(0u, AnvaraCallback_IsComplete(cb, &complete));
      EXPECT_TRUE(complete);
      // A value the tests don't expect, so an error property that was never written cannot pass
      // for success.
      AnvaraError err = 8000;
      *disk = 0;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(cb, ANVARA_PROP_RESULT_ERROR, &err,
                                               ANVARA_PROP_HOST_DISK, disk, 0));
      return err;
   }

   /* Creates from the list (released here); the error and the handle. */
   AnvaraError Create(AnvaraHandle list, uint32 options, AnvaraHandle *disk) {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      // The return value is not used, because the outcome arrives through the callback, possibly
      // only after the loop below has run for a while.
      AnvaraHost_CreateObject(ANVARA_HANDLETYPE_HOST_DISK, list, options, cb);
      AnvaraTestLoopUntil([&] {
         Bool c = FALSE;
         AnvaraCallback_IsComplete(cb, &c);
         return c != FALSE;
      });
      // Reading the result gives the caller a reference of its own to the disk, so the callback
      // can be released right after.
      AnvaraError err = Result(cb, disk);
      AnvaraHandle_Release(cb);
      // Released only once the operation has completed, so the list stays available throughout.
      AnvaraHandle_Release(list);
      return err;
   }

   AnvaraError Open(const std::string &path, AnvaraHandle *disk) {
      AnvaraHandle cb = 0;
      EXPECT_EQ(0u, AnvaraCallback_Create(&cb));
      // No loop follows, unlike in Create: opening must have completed the callback by the time it
      // returns, with the same error in both places.
      AnvaraError ret = AnvaraHost_OpenObject(ANVARA_HANDLETYPE_HOST_DISK, path.c_str(), 0, cb);
      AnvaraError err = Result(cb, disk);
      EXPECT_EQ(ret, err);
      AnvaraHandle_Release(cb);
      return err;
   }

   /* Writes a key of the disk's database. */
   void SetKey(const std::string &path, const char *key, const char *value) {
      DiskHandle *h = NULL;
      // A failure here only leaves this helper, with nothing to close yet. The write below uses
      // EXPECT instead, so that the disk is closed even if it fails.
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Open(path.c_str(), 0, NULL, &h));
      EXPECT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_DBSet(h, key, value));
      DiskLib_Close(h);
   }

   std::string dir_;
};


TEST_F(HostDiskTest, CreationParametersOfEachType)
{
   // The fields after err are read only for rows that succeed. Adapters 1, 2 and 3 of the API
   // become 2, 3 and 1 in the library. Types 8 and 9 share a create type, but 9 needs a device and
   // also sets allocate and dorrekUseFile.
   struct Case {
      int32 diskType, adapter;
      const char *device;
      AnvaraError err;
      uint32 createType, libAdapter;
      uint64 grain;
      Bool allocate, useFile;
   } cases[] = {
      { 1, 1, NULL, 0, DISKLIB_CREATE_MONOLITHIC_SPARSE, 2, 128, FALSE, FALSE },
      { 2, 2, NULL, 0, DISKLIB_CREATE_MONOLITHIC_FLAT, 3, 0, TRUE, FALSE },
      { 3, 3, NULL, 0, DISKLIB_CREATE_2GB_SPARSE, 1, 128, FALSE, FALSE },
      { 4, 1, NULL, 0, DISKLIB_CREATE_2GB_FLAT, 2, 0, FALSE, FALSE },
      { 8, 1, NULL, 0, DISKLIB_CREATE_DORREK, 2, 0, FALSE, FALSE },
      { 9, 1, "/dev/sdz", 0, DISKLIB_CREATE_DORREK, 2, 0, TRUE, TRUE },
      { 9, 1, NULL, ANVARA_INVALID_ARG, 0, 0, 0, FALSE, FALSE },
      { 5, 1, NULL, ANVARA_ERROR_NOT_SUPPORTED, 0, 0, 0, FALSE, FALSE },
      { 6, 1, NULL, ANVARA_ERROR_NOT_SUPPORTED, 0, 0, 0, FALSE, FALSE },
      { 7, 1, NULL, ANVARA_ERROR_NOT_SUPPORTED, 0, 0, 0, FALSE, FALSE },
      { 0, 1, NULL, ANVARA_INVALID_ARG, 0, 0, 0, FALSE, FALSE },
      { 10, 1, NULL, ANVARA_INVALID_ARG, 0, 0, 0, FALSE, FALSE },
      { 1, 4, NULL, ANVARA_UNRECOGNIZED_PROPERTY, 0, 0, 0, FALSE, FALSE },
      { 1, 0, NULL, ANVARA_UNRECOGNIZED_PROPERTY, 0, 0, 0, FALSE, FALSE },
   };
   for (const Case &c : cases) {
      DiskLibCreateParam p;
      SCOPED_TRACE(std::to_string(c.diskType) + "/" + std::to_string(c.adapter));
      // The capacity is given in bytes and is deliberately not a multiple of 512: 1049087 / 512
      // leaves 2048 whole sectors and a rest of 511 bytes.
      ASSERT_EQ(c.err, AnvaraHostDiskFillParams(c.diskType, c.adapter, "/d/x.hvdk", c.device,
                                                1048576 + 511, &p));
      if (c.err != 0) {
         continue;
      }
      EXPECT_EQ(c.createType, p.createType);
      EXPECT_EQ(c.libAdapter, p.adapterType);
      EXPECT_STREQ("/d/x.hvdk", p.fileName);
      EXPECT_EQ(2048u, p.capacity);   /* rounded down */
      EXPECT_EQ(c.grain, p.grainSize);
      EXPECT_EQ(c.allocate, p.allocate);
      EXPECT_EQ(c.useFile, p.dorrekUseFile);
      // This compares pointers and not text: the parameters refer to the caller's string, so it
      // must live as long as they are used.
      EXPECT_EQ(c.device == NULL ? nullptr : c.device, (const char *)p.dorrekPath);
      EXPECT_EQ(nullptr, p.encryption);
   }
}


TEST_F(HostDiskTest, ACreatedDiskReadsBackAndRefusesWrites)
{
   std::string path = dir_ + "/new.hvdk";
   AnvaraHandle list = 0, disk = 0;
   // The properties are passed as variable arguments, so the capacity needs the cast to get its
   // full 64 bits, and a 0 in place of an id ends the list. Adapter and version are left out to
   // see their defaults, 1 and 4.
   ASSERT_EQ(0u, AnvaraPropertyList_CreateWith(&list, ANVARA_PROP_DISK_PATH, path.c_str(),
                                               ANVARA_PROP_DISK_TYPE, 1,
                                               ANVARA_PROP_DISK_CAPACITY, (int64)1048576, 0));
   ASSERT_EQ(0u, Create(list, 0, &disk));
   ASSERT_NE(0, disk);
   EXPECT_EQ(ANVARA_HANDLETYPE_HOST_DISK, AnvaraHandle_GetType(disk));
   int64 capacity = 0;
   int32 hw = 0, adapter = 0, type = 0;
   // The device starts out non-null, so that the null checked later proves the call wrote it.
   char *p1 = NULL, *p2 = NULL, *device = (char *)"unset";
   // The path is asked for twice in one call. Both results belong to the test and have to be freed
   // separately.
   ASSERT_EQ(0u, AnvaraHandle_GetProperties(disk, ANVARA_PROP_DISK_CAPACITY, &capacity,
                                            ANVARA_PROP_DISK_HW_VERSION, &hw,
                                            ANVARA_PROP_DISK_ADAPTER_TYPE, &adapter,
                                            ANVARA_PROP_DISK_TYPE, &type,
                                            ANVARA_PROP_DISK_PATH, &p1,
                                            ANVARA_PROP_DISK_PATH, &p2, 0));
   EXPECT_EQ(1048576, capacity);
   EXPECT_EQ(4, hw);
   EXPECT_EQ(1, adapter);
   EXPECT_EQ(1, type);
   EXPECT_EQ(path, p1);
   EXPECT_NE(p1, p2);   /* each read is a new copy */
   free(p1);
   free(p2);

   /* The disk library made 2048 sectors in grains of 128, and the
    * version is in the disk's database. */
   DiskHandle *h = NULL;
   // Looks at the file through the disk library itself, so that an error made the same way in
   // writing and reading by the API would still be noticed.
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS,
             DiskLib_Open(path.c_str(), DISKLIB_FLAG_INFO_ONLY, NULL, &h));
   DiskLibInfo *info = NULL;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_GetInfo(h, &info));
   EXPECT_EQ(2048u, info->capacity);
   EXPECT_EQ((uint32)DISKLIB_CREATE_MONOLITHIC_SPARSE, info->createType);
   DiskLib_FreeInfo(info);
   char *text = NULL;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_DBGet(h, "virtualHWVersion", &text));
   EXPECT_STREQ("4", text);
   free(text);
   text = NULL;
   ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_DBGet(h, "adapterType", &text));
   EXPECT_STREQ("buslogic", text);
   free(text);
   DiskLib_Close(h);
   std::string bytes = AnvaraTestRead(path);
   // The next read covers bytes 20 to 27, so the file must be at least that long.
   ASSERT_GE(bytes.size(), 32u);
   uint64 grain = 0;
   // Copied rather than read through a pointer, because offset 20 is not a multiple of 8 and need
   // not be aligned for a 64-bit value.
   memcpy(&grain, bytes.data() + 20, sizeof grain);   /* the sparse header's grain size */
   EXPECT_EQ(128u, grain);

   /* Every property is read-only; other ids are not the handle's. */
   EXPECT_EQ((AnvaraError)ANVARA_READ_ONLY_PROPERTY_ERROR,
             AnvaraHandle_SetProperties(disk, ANVARA_PROP_DISK_CAPACITY, (int64)1, 0));
   EXPECT_EQ((AnvaraError)ANVARA_READ_ONLY_PROPERTY_ERROR,
             AnvaraHandle_SetProperties(disk, ANVARA_PROP_DISK_PATH, "/x", 0));
   EXPECT_EQ((AnvaraError)ANVARA_READ_ONLY_PROPERTY_ERROR,
             AnvaraHandle_SetProperties(disk, ANVARA_PROP_DISK_HW_VERSION, 7, 0));
   // Setting an id that the handle doesn't have gives "unrecognized" and not "read-only", so the
   // two refusals can be told apart.
   EXPECT_EQ((AnvaraError)ANVARA_UNRECOGNIZED_PROPERTY,
             AnvaraHandle_SetProperties(disk, 60003, "/x", 0));
   EXPECT_EQ((AnvaraError)ANVARA_UNRECOGNIZED_PROPERTY,
             AnvaraHandle_GetProperties(disk, 60003, &p1, 0));
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(disk, ANVARA_PROP_DISK_DEVICE_PATH, &device, 0));
   EXPECT_EQ(nullptr, device);

   /* With a version and an adapter given, and opened read-only. */
   std::string second = dir_ + "/second.hvdk";
   AnvaraHandle disk2 = 0;
   // The variable can be reused because Create released the first list.
   ASSERT_EQ(0u, AnvaraPropertyList_CreateWith(&list, ANVARA_PROP_DISK_PATH, second.c_str(),
                                               ANVARA_PROP_DISK_TYPE, 2,
                                               ANVARA_PROP_DISK_CAPACITY, (int64)1048576,
                                               ANVARA_PROP_DISK_HW_VERSION, 7,
                                               ANVARA_PROP_DISK_ADAPTER_TYPE, 3, 0));
   // The read-only option applies to the returned handle. The version and adapter still reach the
   // disk, as the reopening below shows.
   ASSERT_EQ(0u, Create(list, ANVARA_DISKOPEN_READ_ONLY, &disk2));
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(disk2, ANVARA_PROP_DISK_HW_VERSION, &hw,
                                            ANVARA_PROP_DISK_ADAPTER_TYPE, &adapter, 0));
   EXPECT_EQ(7, hw);
   EXPECT_EQ(3, adapter);
   // Closed before the disk is opened again, so that the values read next come from the file and
   // not from this handle.
   AnvaraHandle_Release(disk2);
   AnvaraHandle reopened = 0;
   ASSERT_EQ(0u, Open(second, &reopened));
   EXPECT_EQ(0u, AnvaraHandle_GetProperties(reopened, ANVARA_PROP_DISK_HW_VERSION, &hw,
                                            ANVARA_PROP_DISK_ADAPTER_TYPE, &adapter,
                                            ANVARA_PROP_DISK_TYPE, &type, 0));
   EXPECT_EQ(7, hw);
   EXPECT_EQ(3, adapter);
   EXPECT_EQ(2, type);
   AnvaraHandle_Release(reopened);
   AnvaraHandle_Release(disk);
}


TEST_F(HostDiskTest, RefusedCreations)
{
   // Type 9 without a device path is refused as a missing property here, while
   // AnvaraHostDiskFillParams called directly answers the same lack with ANVARA_INVALID_ARG.
   struct Case {
      const char *name;
      int32 type;
      int32 adapter;     /* 0: not in the list */
      bool withPath;
      AnvaraError err;
   } cases[] = {
      { "device.hvdk", 9, 0, true, ANVARA_MISSING_REQUIRED_PROPERTY },
      { "full.hvdk", 6, 0, true, ANVARA_ERROR_NOT_SUPPORTED },
      { "adapter.hvdk", 1, 4, true, ANVARA_UNRECOGNIZED_PROPERTY },
      { "zero.hvdk", 0, 0, true, ANVARA_INVALID_ARG },
      { "nopath.hvdk", 1, 0, false, ANVARA_UNRECOGNIZED_PROPERTY },
   };
   for (const Case &c : cases) {
      std::string path = dir_ + "/" + c.name;
      AnvaraHandle list = 0, disk = 123;
      ASSERT_EQ(0u, AnvaraPropertyList_CreateWith(&list, ANVARA_PROP_DISK_TYPE, c.type,
                                                  ANVARA_PROP_DISK_CAPACITY, (int64)1048576,
                                                  0));
      // Path and adapter are added only where the row asks for them, as a property missing from
      // the list is a different case from one with a bad value.
      if (c.withPath) {
         ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(list, ANVARA_PROP_DISK_PATH,
                                                        path.c_str(), 0));
      }
      if (c.adapter != 0) {
         ASSERT_EQ(0u, AnvaraPropertyList_AddProperties(list, ANVARA_PROP_DISK_ADAPTER_TYPE,
                                                        c.adapter, 0));
      }
      EXPECT_EQ(c.err, Create(list, 0, &disk)) << c.name;
      EXPECT_EQ(0, disk) << c.name;
      // A refused creation must not leave a file behind, not even a partial one.
      EXPECT_FALSE(AnvaraTestExists(path)) << c.name;
   }
   /* Another type is refused at once. */
   AnvaraHandle cb = 0, disk = 0;
   ASSERT_EQ(0u, AnvaraCallback_Create(&cb));
   // Refused before any work starts, so the callback is complete on return and Result can follow
   // without a loop. The same callback then serves the next two calls, each of which stores its
   // own error in it.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHost_CreateObject(ANVARA_HANDLETYPE_VM, 0, 0, cb));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Result(cb, &disk));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHost_OpenObject(ANVARA_HANDLETYPE_VM, "/x", 0, cb));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Result(cb, &disk));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHost_OpenObject(ANVARA_HANDLETYPE_HOST_DISK, NULL, 0, cb));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, Result(cb, &disk));
   AnvaraHandle_Release(cb);
}


TEST_F(HostDiskTest, OpeningMapsTheDisksDatabase)
{
   std::string path = dir_ + "/opened.hvdk";
   MakeDisk(path, DISKLIB_CREATE_MONOLITHIC_SPARSE, 2048);
   // Adapter names match in any letter case and give the API's numbers: ide 3, buslogic 1,
   // lsilogic 2, legacyulvest 5. The version must be a number as a whole, so "12" gives 12 but
   // "4x" is an error and not 4.
   struct Case {
      const char *adapter;
      const char *version;
      AnvaraError err;
      int32 adapterType;
      int32 hw;
   } cases[] = {
      { "IDE", "6", 0, 3, 6 },
      { "BusLogic", "4", 0, 1, 4 },
      { "lsilogic", "12", 0, 2, 12 },
      { "legacyulvest", "3", 0, 5, 3 },
      { "scsi", "4", ANVARA_DISK_UNKNOWN_TYPE, 0, 0 },
      { "ide", "four", ANVARA_DISK_BAD_HW_VERSION, 0, 0 },
      { "ide", "4x", ANVARA_DISK_BAD_HW_VERSION, 0, 0 },
      { "ide", "", ANVARA_DISK_BAD_HW_VERSION, 0, 0 },
   };
   for (const Case &c : cases) {
      // All rows rewrite the keys of one and the same disk, so each row must set both and can't
      // rely on what the row before left.
      SetKey(path, "adapterType", c.adapter);
      SetKey(path, "virtualHWVersion", c.version);
      AnvaraHandle disk = 123;
      ASSERT_EQ(c.err, Open(path, &disk)) << c.adapter << " " << c.version;
      if (c.err != 0) {
         // A failed open hands out no handle, so there is nothing to release before the next row.
         EXPECT_EQ(0, disk);
         continue;
      }
      int32 adapter = 0, hw = 0, type = 0;
      int64 capacity = 0;
      EXPECT_EQ(0u, AnvaraHandle_GetProperties(disk, ANVARA_PROP_DISK_ADAPTER_TYPE, &adapter,
                                               ANVARA_PROP_DISK_HW_VERSION, &hw,
                                               ANVARA_PROP_DISK_TYPE, &type,
                                               ANVARA_PROP_DISK_CAPACITY, &capacity, 0));
      EXPECT_EQ(c.adapterType, adapter) << c.adapter;
      EXPECT_EQ(c.hw, hw) << c.version;
      // Type and capacity do not depend on the two keys, so they stay the same in all rows: 2048
      // sectors of 512 bytes are 1048576.
      EXPECT_EQ(1, type);
      EXPECT_EQ(1048576, capacity);
      // Released before the next row opens the same file for writing.
      AnvaraHandle_Release(disk);
   }
   AnvaraHandle disk = 0;
   EXPECT_NE(0u, Open(dir_ + "/missing.hvdk", &disk));
   EXPECT_EQ(0, disk);
}


TEST_F(HostDiskTest, DeletingGoesThroughTheHandle)
{
   std::string path = dir_ + "/gone.hvdk";
   MakeDisk(path, DISKLIB_CREATE_MONOLITHIC_SPARSE, 2048);
   // MakeDisk passes no hardware version, and opening refuses a version it can't parse, so one is
   // set here.
   SetKey(path, "virtualHWVersion", "4");
   AnvaraHandle disk = 0, cb = 0, other = 0;
   ASSERT_EQ(0u, Open(path, &disk));
   ASSERT_EQ(0u, AnvaraCallback_Create(&cb));

   /* A handle without a path deletes nothing and succeeds. */
   ASSERT_EQ(0u, AnvaraPropertyList_Create(&other));
   // A property list is a valid handle but holds no disk path. The number 4242 below stands for a
   // handle that does not exist, and it is treated the same way.
   EXPECT_EQ(0u, AnvaraHost_DeleteObject(ANVARA_HANDLETYPE_HOST_DISK, other, cb));
   EXPECT_EQ(0u, AnvaraCallback_GetError(cb));
   EXPECT_EQ(0u, AnvaraHost_DeleteObject(ANVARA_HANDLETYPE_HOST_DISK, 4242, cb));
   EXPECT_TRUE(AnvaraTestExists(path));
   // The handle is the right one but the type is not, so the call must fail and leave the file in
   // place.
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG,
             AnvaraHost_DeleteObject(ANVARA_HANDLETYPE_VM, disk, cb));
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraCallback_GetError(cb));
   EXPECT_TRUE(AnvaraTestExists(path));

   // Deletes the file and marks the handle as deleted. The test's own reference remains and is
   // released below.
   EXPECT_EQ(0u, AnvaraHost_DeleteObject(ANVARA_HANDLETYPE_HOST_DISK, disk, cb));
   EXPECT_EQ(0u, AnvaraCallback_GetError(cb));
   EXPECT_TRUE(AnvaraHandle_IsDeleted(disk));
   EXPECT_FALSE(AnvaraTestExists(path));
   AnvaraHandle_Release(disk);
   AnvaraHandle_Release(other);
   AnvaraHandle_Release(cb);
}


TEST_F(HostDiskTest, InformationOfADiskFile)
{
   struct Case {
      const char *name;
      uint32 createType;
      int32 apiType;
   } cases[] = {
      { "sparse.hvdk", DISKLIB_CREATE_MONOLITHIC_SPARSE, 1 },
      { "flat.hvdk", DISKLIB_CREATE_MONOLITHIC_FLAT, 2 },
      { "split.hvdk", DISKLIB_CREATE_2GB_SPARSE, 3 },
   };
   for (const Case &c : cases) {
      std::string path = dir_ + "/" + c.name;
      // Made by the disk library and not through the API, so this checks the mapping from the
      // library's create type back to the API's disk type.
      MakeDisk(path, c.createType, 2048);
      // Starting values that no disk can have, so an out value that was not written would fail the
      // checks.
      int64 capacity = -1, used = -1;
      int32 type = -1;
      char *device = (char *)"unset";
      ASSERT_EQ(0u, AnvaraHostDisk_GetInfo(path.c_str(), &capacity, &used, &type, &device))
         << c.name;
      EXPECT_EQ(1048576, capacity) << c.name;
      // The space used depends on the layout of the disk, so only a lower bound is checked.
      EXPECT_GT(used, 0) << c.name;
      EXPECT_EQ(c.apiType, type) << c.name;
      EXPECT_EQ(nullptr, device) << c.name;
      /* Every out value is optional. */
      EXPECT_EQ(0u, AnvaraHostDisk_GetInfo(path.c_str(), NULL, NULL, NULL, NULL)) << c.name;
   }
   EXPECT_EQ((AnvaraError)ANVARA_INVALID_ARG, AnvaraHostDisk_GetInfo(NULL, NULL, NULL, NULL, NULL));
   /* A missing file is the disk library's error, mapped. */
   AnvaraError missing = AnvaraHostDisk_GetInfo((dir_ + "/none.hvdk").c_str(), NULL, NULL,
                                                NULL, NULL);
   EXPECT_NE(0u, missing);
   // The library's error must arrive as a specific one and not as the general failure code.
   EXPECT_NE((AnvaraError)ANVARA_FAIL, missing);
}

} // namespace
