/* anvaraHostDisk_test.cpp --
 *    Host disks: creation through the disk library with the API's types,
 *    opening with the type and adapter maps, read-only properties,
 *    deletion through a handle, and the information of a disk file.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "anvaraHostDisk.h"
#include "anvaraPropertyList.h"
#include "anvaraTestUtil.h"
#include "diskLib.h"
#include "diskLibCreate.h"

namespace {

class HostDiskTest : public AnvaraHostedTest {
protected:
   void SetUp() override {
      AnvaraHostedTest::SetUp();
      ASSERT_EQ(0u, Init(false));
      dir_ = home_.path();
   }

   /* A disk made by the disk library itself. */
   void MakeDisk(const std::string &path, uint32 createType, uint64 sectors) {
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.fileName = (char *)path.c_str();
      p.createType = createType;
      p.adapterType = 1;
      p.capacity = sectors;
      p.grainSize = 128;
      ASSERT_EQ((DiskLibError)DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL)) << path;
   }

   std::string dir_;
};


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
      MakeDisk(path, c.createType, 2048);
      int64 capacity = -1, used = -1;
      int32 type = -1;
      char *device = (char *)"unset";
      ASSERT_EQ(0u, AnvaraHostDisk_GetInfo(path.c_str(), &capacity, &used, &type, &device))
         << c.name;
      EXPECT_EQ(1048576, capacity) << c.name;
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
   EXPECT_NE((AnvaraError)ANVARA_FAIL, missing);
}

} // namespace
