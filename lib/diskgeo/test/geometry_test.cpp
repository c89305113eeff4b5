/* geometry_test.cpp --
 *    Both geometry rules over their boundaries.
 */
#include <gtest/gtest.h>

#include "diskGeometry.h"

namespace {

// Runs both geometry functions over tables of capacities on either side of each change of rule,
// then checks that unknown adapters panic. In the tables c, h and s are the expected cylinders,
// heads and sectors.
TEST(DiskGeometry, ComputeFollowsTheAdapterRules)
{
   // For SCSI, 2097151 >> 11 is 1023 and keeps 64 heads; one sector more gives 1024, so the rule
   // moves to 128 heads and 2097152 >> 12 = 512 cylinders. At 4194304 it moves on to 255 by 63.
   struct {
      uint32 adapter;
      uint64 capacity;
      uint32 c, h, s;
      bool ok;
   } cases[] = {
      {1, 1007, 0, 16, 63, false},
      {1, 1008, 1, 16, 63, true},
      {1, 16383ULL * 1008, 16383, 16, 63, true},
      {1, 16384ULL * 1008, 16383, 16, 63, true},
      {1, 1ULL << 40, 16383, 16, 63, true},          /* quotient beyond 32 bits */
      {2, 2047, 0, 64, 32, false},
      {2, 2048, 1, 64, 32, true},
      {3, 2097151, 1023, 64, 32, true},
      {4, 2097152, 512, 128, 32, true},
      {2, 4194303, 1023, 128, 32, true},
      {2, 4194304, 261, 255, 63, true},
      {3, 2049, 1, 64, 32, true},                    /* not a whole cylinder */
   };
   for (const auto &c : cases) {
      DiskGeometry g = {};
      Bool ok = DiskGeometry_Compute(c.adapter, c.capacity, &g);
      SCOPED_TRACE(testing::Message() << c.adapter << " " << c.capacity);
      EXPECT_EQ(g.cylinders, c.c);
      EXPECT_EQ(g.heads, c.h);
      EXPECT_EQ(g.sectors, c.s);
      EXPECT_EQ(ok != FALSE, c.ok);
   }
}

TEST(DiskGeometry, LegacyRuleRoundsTheCapacityToCylinders)
{
   // From 16514064 sectors, 16383 * 1008, the IDE capacity is returned unrounded. One sector less
   // rounds down to 16382 cylinders.
   struct {
      uint32 adapter;
      uint64 capacity;
      uint32 c, h, s, adjusted;
      bool ok;
   } cases[] = {
      {1, 16514064, 16383, 16, 63, 16514064, true},
      {1, 16514064 + 5000, 16383, 16, 63, 16514064 + 5000, true},
      {1, 16514063, 16382, 16, 63, 16382 * 1008, true},
      {1, 1007, 0, 16, 63, 0, false},
      {1, 1009, 1, 16, 63, 1008, true},
      {2, 3000000, 732, 128, 32, 732 * 128 * 32, true},
      {2, 2047, 0, 64, 32, 0, false},
      {2, 5000000, 311, 255, 63, 311 * 16065, true},
   };
   for (const auto &c : cases) {
      DiskGeometry g = {};
      // No row expects 7, so an output left unwritten would show.
      uint32 adjusted = 7;
      Bool ok = DiskGeometry_ComputeLegacy(c.adapter, c.capacity, &adjusted, &g);
      SCOPED_TRACE(testing::Message() << c.adapter << " " << c.capacity);
      EXPECT_EQ(g.cylinders, c.c);
      EXPECT_EQ(g.heads, c.h);
      EXPECT_EQ(g.sectors, c.s);
      EXPECT_EQ(adjusted, c.adjusted);
      EXPECT_EQ(ok != FALSE, c.ok);
   }
}

TEST(DiskGeometryDeathTest, UnknownAdapterStops)
{
   DiskGeometry g;
   uint32 adjusted;
   EXPECT_DEATH(DiskGeometry_Compute(5, 4096, &g),
                "NOT_REACHED lib/diskgeo/geometry.cpp");
   // Adapter 3 is valid for DiskGeometry_Compute but not for the legacy rule.
   EXPECT_DEATH(DiskGeometry_ComputeLegacy(3, 4096, &adjusted, &g),
                "NOT_REACHED lib/diskgeo/geometry.cpp");
}

} // namespace
