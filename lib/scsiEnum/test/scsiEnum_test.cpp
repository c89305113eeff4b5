/* scsiEnum_test.cpp --
 *    Every operation refuses without stopping the process.
 */
#include <gtest/gtest.h>

#include "scsiEnum.h"

namespace {

// Calls the four ScsiEnum operations once each and expects the not-supported code from all of
// them.
TEST(ScsiEnum, EveryOperationIsRefused)
{
   // Both pointers start non-null, so the null checks below show that ScsiEnum_OpenUnit itself
   // cleared them.
   ScsiEnumUnit *unit = (ScsiEnumUnit *)&unit;
   AIOMgrHandle *handle = (AIOMgrHandle *)&handle;
   EXPECT_EQ(ScsiEnum_Prepare(), (DiskLibError)DISKLIBERR_NOTSUPPORTED);
   EXPECT_EQ(ScsiEnum_OpenUnit("naa.600", &unit, &handle),
             (DiskLibError)DISKLIBERR_NOTSUPPORTED);
   EXPECT_EQ(unit, nullptr);
   EXPECT_EQ(handle, nullptr);
   EXPECT_EQ(ScsiEnum_ReleaseUnit(NULL), (DiskLibError)DISKLIBERR_NOTSUPPORTED);
   EXPECT_EQ(ScsiEnum_Release(), (DiskLibError)DISKLIBERR_NOTSUPPORTED);
}

} // namespace
