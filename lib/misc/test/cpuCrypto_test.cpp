/* cpuCrypto_test.cpp --
 *    The switch between the CPU's AES and SHA instructions and the
 *    fall-back code: the environment variable, read in a fresh process,
 *    and the narrowing used by tests and benchmarks.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cpuCrypto.h"

namespace {

const char expectVar[] = "CPU_CRYPTO_TEST_EXPECT";

/* Runs this test program again on one test, with the portable switch set
 * to value (NULL: unset). Returns its exit status. */
int
RunChild(const char *value, uint32 expect)
{
   pid_t pid = fork();
   if (pid < 0) {
      return -1;
   }
   if (pid == 0) {
      if (value == NULL) {
         unsetenv(CPU_CRYPTO_PORTABLE_ENV);
      } else {
         setenv(CPU_CRYPTO_PORTABLE_ENV, value, 1);
      }
      setenv(expectVar, std::to_string(expect).c_str(), 1);
      execl("/proc/self/exe", "cpuCrypto_test",
            "--gtest_filter=CpuCrypto.EnvironmentIsReadAtTheFirstCall",
            (char *)NULL);
      _exit(127);
   }
   int status;
   if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -1;
   }
   return WEXITSTATUS(status);
}

} // namespace

TEST(CpuCrypto, EnvironmentIsReadAtTheFirstCall)
{
   const char *expect = getenv(expectVar);
   if (expect != NULL) {
      /* The child: the first call decides, later changes do not count. */
      EXPECT_EQ((uint32)strtoul(expect, NULL, 10), CpuCrypto_Features());
      setenv(CPU_CRYPTO_PORTABLE_ENV, "1", 1);
      EXPECT_EQ((uint32)strtoul(expect, NULL, 10), CpuCrypto_Features());
      return;
   }
   uint32 all = CpuCrypto_Detected();
   static const struct {
      const char *value;
      bool portable;
   } rows[] = {
      { "1", true }, { "yes", true }, { "0", false }, { "", false },
      { NULL, false },
   };
   for (const auto &r : rows) {
      uint32 expect = r.portable ?
         all & (CPU_CRYPTO_SSSE3 | CPU_CRYPTO_AVX2) : all;
      EXPECT_EQ(0, RunChild(r.value, expect))
         << (r.value != NULL ? r.value : "(unset)");
   }
}

TEST(CpuCrypto, RestrictNarrowsToWhatTheCpuHas)
{
   uint32 all = CpuCrypto_Detected();
   EXPECT_EQ(0u, all & ~(CPU_CRYPTO_AES | CPU_CRYPTO_SHA | CPU_CRYPTO_SSSE3 |
                         CPU_CRYPTO_AVX2));
   /* The wider vector code is only ever offered with the narrower. */
   if ((all & CPU_CRYPTO_AVX2) != 0) {
      EXPECT_NE(0u, all & CPU_CRYPTO_SSSE3);
   }

   uint32 before = CpuCrypto_Restrict(0);
   EXPECT_EQ(0u, CpuCrypto_Features());
   EXPECT_EQ(0u, CpuCrypto_Restrict(CPU_CRYPTO_AES));
   EXPECT_EQ(all & CPU_CRYPTO_AES, CpuCrypto_Features());
   CpuCrypto_Restrict(0xFFFFFFFFu);
   EXPECT_EQ(all, CpuCrypto_Features());
   CpuCrypto_Restrict(before);
   EXPECT_EQ(before, CpuCrypto_Features());
}
