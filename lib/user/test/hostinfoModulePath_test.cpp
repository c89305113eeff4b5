/* hostinfoModulePath_test.cpp --
 *    The running program's path, with root raised only around the read.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hostinfo.h"

namespace {

TEST(HostinfoModulePath, NamesThisProgramAndRestoresTheEffectiveUid)
{
   uid_t before = geteuid();
   char *path = Hostinfo_GetModulePath();
   ASSERT_NE(path, nullptr);
   char *real = realpath("/proc/self/exe", NULL);
   ASSERT_NE(real, nullptr);
   EXPECT_STREQ(path, real);
   EXPECT_EQ(geteuid(), before);
   free(real);
   free(path);
}

} // namespace
