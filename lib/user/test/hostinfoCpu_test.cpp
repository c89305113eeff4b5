/* hostinfoCpu_test.cpp --
 *    CPU counts decoded from recorded cpuid answers, their log lines, and
 *    the count on this machine.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>

#include "childProcess.h"
#include "testLog.h"

#include "hostinfo.h"
#include "hostinfoCpuInt.h"

namespace {

int logicalAnswer;

int
FixedLogical(void)
{
   return logicalAnswer;
}

HostinfoCpuidSet
Regs(const char *vendor, uint32 maxLeaf, uint32 eax1)
{
   HostinfoCpuidSet r;
   memset(&r, 0, sizeof r);
   r.leaf0.eax = maxLeaf;
   memcpy(&r.leaf0.ebx, vendor, 4);
   memcpy(&r.leaf0.edx, vendor + 4, 4);
   memcpy(&r.leaf0.ecx, vendor + 8, 4);
   r.leaf1.eax = eax1;
   return r;
}

/* family 15, extended family 0, model 2, stepping 9, type 0 */
const uint32 kNetBurst = 0x00000F29;
const uint32 kHtt = 1u << 28;

TEST(HostinfoCpu, DecodesPackagesCoresAndThreads)
{
   struct Case {
      const char *what;
      HostinfoCpuidSet regs;
      int logical;
      uint32 physical, cores;
   };
   std::vector<Case> cases;

   /* Two HTT packages with 2 logical processors each, leaf 4: one core. */
   HostinfoCpuidSet htt = Regs("GenuineIntel", 5, kNetBurst);
   htt.leaf1.edx = kHtt | 0x1;
   htt.leaf1.ebx = 2u << 16;
   htt.leaf4.eax = 0u << 26;
   cases.push_back({"Intel HTT", htt, 4, 2, 2});

   /* Family 6: one core, one thread per package. */
   HostinfoCpuidSet p6 = Regs("GenuineIntel", 0xD, 0x000306A9);
   p6.leaf1.edx = kHtt;
   p6.leaf1.ebx = 16u << 16;
   cases.push_back({"Intel family 6", p6, 4, 4, 4});

   /* Family 15 dual core with HTT: 4 logical per package over 2 cores. */
   HostinfoCpuidSet dual = Regs("GenuineIntel", 6, kNetBurst);
   dual.leaf1.edx = kHtt;
   dual.leaf1.ebx = 4u << 16;
   dual.leaf4.eax = 1u << 26;
   cases.push_back({"Intel dual core HTT", dual, 8, 2, 4});

   /* Without leaf 4 the logical processors are all threads of one core. */
   HostinfoCpuidSet old = Regs("GenuineIntel", 2, kNetBurst);
   old.leaf1.edx = kHtt;
   old.leaf1.ebx = 2u << 16;
   old.leaf4.eax = 3u << 26;   /* not to be read */
   cases.push_back({"Intel HTT, no leaf 4", old, 2, 1, 1});

   /* An extended family disables the rule. */
   HostinfoCpuidSet ext = Regs("GenuineIntel", 6, kNetBurst | (1u << 20));
   ext.leaf1.edx = kHtt;
   ext.leaf1.ebx = 2u << 16;
   cases.push_back({"Intel extended family", ext, 4, 4, 4});

   HostinfoCpuidSet amd = Regs("AuthenticAMD", 1, 0x00020F32);
   amd.ext0.eax = 0x80000008;
   amd.ext8.ecx = 1;
   cases.push_back({"AMD dual core", amd, 2, 1, 2});

   HostinfoCpuidSet amdOld = Regs("AuthenticAMD", 1, 0x00000F48);
   amdOld.ext0.eax = 0x80000007;
   amdOld.ext8.ecx = 1;         /* not to be read */
   cases.push_back({"AMD without leaf 0x80000008", amdOld, 2, 2, 2});

   HostinfoCpuidSet zen = Regs("AuthenticAMD", 0x10, 0x00A20F10);
   zen.ext0.eax = 0x80000008;
   zen.ext8.ecx = 15;
   cases.push_back({"AMD extended family", zen, 16, 16, 16});

   /* More cores than the package's logical processors: no division by
    * zero, and the counts are bumped to 1. */
   HostinfoCpuidSet odd = Regs("GenuineIntel", 4, kNetBurst);
   odd.leaf1.edx = kHtt;
   odd.leaf1.ebx = 1u << 16;
   odd.leaf4.eax = 3u << 26;
   cases.push_back({"Intel fewer threads than cores", odd, 2, 1, 2});

   for (const Case &c : cases) {
      HostinfoCpuCounts counts;
      logicalAnswer = c.logical;
      ASSERT_TRUE(HostinfoDecodeCpuCounts(&c.regs, FixedLogical, &counts))
         << c.what;
      EXPECT_EQ(counts.physicalCPUs, c.physical) << c.what;
      EXPECT_EQ(counts.cores, c.cores) << c.what;
      EXPECT_EQ(counts.logicalCPUs, (uint32)c.logical) << c.what;
   }
}

TEST(HostinfoCpu, FillsTheIdentification)
{
   HostinfoCpuidSet r = Regs("AuthenticAMD", 1, 0x00003F5A);
   r.leaf1.edx = 0x178BFBFF;
   r.leaf1.ecx = 0x00002001;
   HostinfoCpuCounts counts;

   logicalAnswer = 1;
   ASSERT_TRUE(HostinfoDecodeCpuCounts(&r, FixedLogical, &counts));
   EXPECT_EQ(counts.vendor, HOSTINFO_CPU_VENDOR_AMD);
   EXPECT_EQ(counts.family, 15);
   EXPECT_EQ(counts.model, 5);
   EXPECT_EQ(counts.stepping, 10);
   EXPECT_EQ(counts.type, 3);
   EXPECT_EQ(counts.features1, 0x178BFBFFu);
   EXPECT_EQ(counts.features2, 0x00002001u);
}

TEST(HostinfoCpu, RefusalsAndLogLines)
{
   TempDir tmp;
   std::string log = tmp / "x.log";

   ChildResult res = RunInChild([&] {
      StartTestLog(log);
      HostinfoCpuCounts counts;

      HostinfoCpuidSet none = Regs("GenuineIntel", 0, 0);
      CHILD_CHECK(!HostinfoDecodeCpuCounts(&none, FixedLogical, &counts));

      HostinfoCpuidSet other = Regs("CentaurHauls", 1, 0x6A9);
      CHILD_CHECK(!HostinfoDecodeCpuCounts(&other, FixedLogical, &counts));
      CHILD_CHECK(counts.vendor == HOSTINFO_CPU_VENDOR_OTHER);

      HostinfoCpuidSet intel = Regs("GenuineIntel", 5, kNetBurst);
      intel.leaf1.edx = kHtt;
      intel.leaf1.ebx = 2u << 16;
      logicalAnswer = -1;
      CHILD_CHECK(!HostinfoDecodeCpuCounts(&intel, FixedLogical, &counts));
      logicalAnswer = 4;
      CHILD_CHECK(HostinfoDecodeCpuCounts(&intel, FixedLogical, &counts));

      HostinfoCpuidSet amd = Regs("AuthenticAMD", 1, 0xF48);
      amd.ext0.eax = 0x80000008;
      amd.ext8.ecx = 3;
      logicalAnswer = 2;
      CHILD_CHECK(HostinfoDecodeCpuCounts(&amd, FixedLogical, &counts));
   }, tmp.path());

   ASSERT_EQ(res.status, 0) << res.err;
   EXPECT_EQ(ReadFile(log).substr(ReadFile(log).find(kTestPrefix)),
             Prefixed("HOSTINFO: No CPUID information available.\n"
                      "HOSTINFO: Unknown CPU vendor \"CentaurHauls\" seen.\n"
                      "HOSTINFO: Seeing Intel CPU, numCoresPerCPU 1 "
                      "numThreadsPerCore 2.\n"
                      "HOSTINFO: Failed to get logical CPU count.\n"
                      "HOSTINFO: Seeing Intel CPU, numCoresPerCPU 1 "
                      "numThreadsPerCore 2.\n"
                      "HOSTINFO: This machine has 2 physical CPUS, 2 total "
                      "cores, and 4 logical CPUs.\n"
                      "HOSTINFO: Seeing AMD CPU, numCoresPerCPU 4 "
                      "numThreadsPerCore 1.\n"
                      "HOSTINFO: numPhysCPUs is 0, bumping to 1.\n"
                      "HOSTINFO: This machine has 1 physical CPUS, 2 total "
                      "cores, and 2 logical CPUs.\n"));
}

TEST(HostinfoCpu, ThisMachine)
{
   HostinfoCpuCounts counts;
   std::ifstream in("/proc/cpuinfo");
   std::string line;
   uint32 processors = 0;
   while (std::getline(in, line)) {
      if (line.rfind("processor", 0) == 0) {
         processors++;
      }
   }

   ASSERT_TRUE(Hostinfo_GetCpuCounts(&counts));
   EXPECT_EQ(counts.logicalCPUs, processors);
   EXPECT_EQ((int)counts.logicalCPUs, Hostinfo_CountProcessors());
   EXPECT_GE(counts.cores, counts.physicalCPUs);
   EXPECT_LE(counts.cores, counts.logicalCPUs);
   EXPECT_GE(counts.physicalCPUs, 1u);
   EXPECT_NE(counts.vendor, HOSTINFO_CPU_VENDOR_OTHER);
}

} // namespace
