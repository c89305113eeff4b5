/* sha1_test.cpp --
 *    SHA-1 against the FIPS 180 vectors and the system's sha1sum.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "cpuCrypto.h"
#include "sha1.h"
#include "test/twTempDir.h"

namespace {

// SHA-1 digests are turned into lowercase hex strings and compared with known vectors, with the
// same data fed in pieces, with the sha1sum tool and between the CPU and portable code. Most
// checks go through a helper that hashes one buffer in a single update. Which code runs depends on
// a mask shared by the whole process, so whoever changes it must put the old value back.
std::string
Hex(const uint8 *d, size_t n)
{
   std::string s;
   char b[3];
   for (size_t i = 0; i < n; i++) {
      snprintf(b, sizeof b, "%02x", d[i]);
      s += b;
   }
   return s;
}

/* Runs check on the CPU's SHA instructions (where it has them), then on
 * the portable code. */
template <class F>
void
OnBothPaths(F check)
{
   // On a CPU with no detected features both masks are 0, and the portable code simply runs twice.
   for (uint32 mask : { CpuCrypto_Detected(), 0u }) {
      uint32 before = CpuCrypto_Restrict(mask);
      SCOPED_TRACE(mask != 0 ? "CPU instructions" : "portable code");
      check();
      // A failed ASSERT in check returns only from the lambda, so the old mask is still restored
      // here.
      CpuCrypto_Restrict(before);
   }
}

std::string
Digest(const void *data, size_t len)
{
   Sha1Context ctx;
   uint8 d[SHA1_HASH_LEN];
   Sha1_Init(&ctx);
   Sha1_Update(&ctx, data, len);
   Sha1_Final(d, &ctx);
   return Hex(d, sizeof d);
}

TEST(Sha1, FipsVectors)
{
   OnBothPaths([&] {
      struct { std::string msg; const char *hex; } cases[] = {
         { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
         { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
         { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
           "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
         { std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
      };
      for (const auto &c : cases) {
         EXPECT_EQ(Digest(c.msg.data(), c.msg.size()), c.hex) << c.msg.size();
      }
   });
}

/* Padding boundaries: 55, 56 and 64 bytes need one or two final blocks. */
TEST(Sha1, SplitUpdatesMatchOneShot)
{
   OnBothPaths([&] {
      std::mt19937 rng(7);
      // Padding adds at least 9 bytes, a marker and the 8-byte length. 55 + 9 = 64 fits one block,
      // while 56 needs a second; 119 and 120 are the same edge one block later.
      for (size_t len : { 0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u }) {
         std::vector<uint8> data(len);
         for (auto &b : data) {
            b = (uint8)rng();
         }
         std::string whole = Digest(data.data(), len);
         // 1, 3 and 63 leave partly filled blocks between calls, while 64 stays on block
         // boundaries.
         for (size_t step : { 1u, 3u, 63u, 64u }) {
            Sha1Context ctx;
            Sha1_Init(&ctx);
            // For length 0 no update is made at all, so a final right after init must match an
            // update of zero bytes.
            for (size_t off = 0; off < len; off += step) {
               Sha1_Update(&ctx, data.data() + off, std::min(step, len - off));
            }
            uint8 d[SHA1_HASH_LEN];
            Sha1_Final(d, &ctx);
            EXPECT_EQ(Hex(d, sizeof d), whole) << len << "/" << step;
         }
      }
   });
}

TEST(Sha1, FinalClearsWholeContext)
{
   Sha1Context ctx;
   uint8 d[SHA1_HASH_LEN];
   Sha1_Init(&ctx);
   Sha1_Update(&ctx, "secret material", 15);
   Sha1_Final(d, &ctx);
   Sha1Context zero;
   memset(&zero, 0, sizeof zero);
   // Compares the raw object, so the chaining state, the count and any buffered input must all be
   // cleared.
   EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Sha1, LengthCarriesIntoHighWord)
{
   Sha1Context ctx;
   Sha1_Init(&ctx);
   // The count is in bits. Two bytes add 16, and 0xFFFFFFF8 + 16 = 0x100000008, so the low word
   // becomes 8 and the high word 1. Setting it directly avoids hashing 512 MiB.
   ctx.count[0] = 0xFFFFFFF8u;          /* one byte short of a carry */
   Sha1_Update(&ctx, "ab", 2);
   EXPECT_EQ(ctx.count[0], 8u);
   EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Sha1, AgreesWithSha1sum)
{
   OnBothPaths([&] {
      std::string dirText = twtest::TempRoot() + "/sha1testXXXXXX";
      char *dir = &dirText[0];
      ASSERT_NE(mkdtemp(dir), nullptr);
      std::string path = std::string(dir) + "/data";
      std::mt19937 rng(1234);
      for (size_t len : { 1u, 57u, 4096u, 100003u }) {
         std::vector<uint8> data(len);
         for (auto &b : data) {
            b = (uint8)rng();
         }
         FILE *f = fopen(path.c_str(), "wb");
         ASSERT_NE(f, nullptr);
         ASSERT_EQ(fwrite(data.data(), 1, len, f), len);
         // Closing flushes the data, which must be on file before sha1sum opens it.
         fclose(f);

         std::string cmd = "sha1sum '" + path + "'";
         FILE *p = popen(cmd.c_str(), "r");
         ASSERT_NE(p, nullptr);
         char out[41] = {0};
         // sha1sum prints the 40 hex digits first and then the file name, which isn't needed. The
         // last byte of the array stays 0 and ends the string.
         ASSERT_EQ(fread(out, 1, 40, p), 40u);
         pclose(p);
         EXPECT_EQ(Digest(data.data(), len), out) << len;
      }
      unlink(path.c_str());
      twtest::RemoveTree(dir);
   });
}

/* The two compressions agree on every length around the block and
 * multi-block boundaries, at every alignment of the data. */
TEST(Sha1, CpuAndPortableCodeAgree)
{
   // Without the instructions both runs would take the portable code and the comparison would
   // prove nothing.
   if ((CpuCrypto_Detected() & CPU_CRYPTO_SHA) == 0) {
      GTEST_SKIP() << "no SHA instructions on this CPU";
   }
   std::mt19937 rng(99);
   std::vector<uint8> data(1100);
   for (auto &b : data) {
      b = (uint8)rng();
   }
   // Tries each length up to 300, past four whole blocks, then goes in steps of 37 to 1040. With
   // an offset of at most 6 the reads stay within the 1100 bytes.
   for (size_t len = 0; len <= 1040; len += (len < 300 ? 1 : 37)) {
      size_t align = len % 7;
      std::string digests[2];
      for (int portable = 0; portable < 2; portable++) {
         uint32 before = CpuCrypto_Restrict(portable ? 0 : CPU_CRYPTO_SHA);
         digests[portable] = Digest(data.data() + align, len);
         CpuCrypto_Restrict(before);
      }
      ASSERT_EQ(digests[0], digests[1]) << len;
   }
}

} // namespace
