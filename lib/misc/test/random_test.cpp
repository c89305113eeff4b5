/* random_test.cpp --
 *    Random bytes from the device, and the reader's failure results.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "random.h"
#include "randomInt.h"
#include "test/twTempDir.h"

namespace {

TEST(RandomCrypto, FillsBufferFromDevice)
{
   uint8 a[64], b[64];
   memset(a, 0, sizeof a);
   memset(b, 0, sizeof b);
   ASSERT_TRUE(Random_Crypto(sizeof a, a));
   ASSERT_TRUE(Random_Crypto(sizeof b, b));
   /* Two 512-bit draws are equal, or all zero, with negligible chance. */
   EXPECT_NE(memcmp(a, b, sizeof a), 0);
   static const uint8 zero[64] = {};
   EXPECT_NE(memcmp(a, zero, sizeof a), 0);
   EXPECT_TRUE(Random_Crypto(0, nullptr));
}

TEST(RandomCrypto, FailuresGiveFalse)
{
   std::string dirText = twtest::TempRoot() + "/randtestXXXXXX";
   char *dir = &dirText[0];
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string missing = std::string(dir) + "/none";
   std::string shortFile = std::string(dir) + "/short";
   int fd = open(shortFile.c_str(), O_CREAT | O_WRONLY, 0600);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(write(fd, "abc", 3), 3);
   close(fd);

   uint8 buf[10];
   memset(buf, 0, sizeof buf);
   EXPECT_FALSE(RandomFromDevice(missing.c_str(), sizeof buf, buf));
   /* The device ends after 3 bytes: a short read, with what came kept. */
   EXPECT_FALSE(RandomFromDevice(shortFile.c_str(), sizeof buf, buf));
   EXPECT_EQ(memcmp(buf, "abc", 3), 0);
   EXPECT_TRUE(RandomFromDevice(shortFile.c_str(), 3, buf));

   unlink(shortFile.c_str());
   twtest::RemoveTree(dir);
}

} // namespace
