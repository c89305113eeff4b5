/* hostinfoCpu.cpp --
 *    Physical packages, cores and logical CPUs of the host from cpuid and
 *    the logical CPU count.
 */
#include <cpuid.h>
#include <string.h>

#include "hostinfo.h"
#include "hostinfoCpuInt.h"
#include "log.h"

#define HOSTINFO_CPUID_HTT (1u << 28)   /* leaf 1 EDX */


void
HostinfoReadCpuid(HostinfoCpuidSet *regs)
{
   HostinfoCpuidRegs *r;

   memset(regs, 0, sizeof *regs);
   r = &regs->leaf0;
   __cpuid(0, r->eax, r->ebx, r->ecx, r->edx);
   if (regs->leaf0.eax >= 1) {
      r = &regs->leaf1;
      __cpuid(1, r->eax, r->ebx, r->ecx, r->edx);
   }
   if (regs->leaf0.eax >= 4) {
      r = &regs->leaf4;
      __cpuid_count(4, 0, r->eax, r->ebx, r->ecx, r->edx);
   }
   r = &regs->ext0;
   __cpuid(0x80000000, r->eax, r->ebx, r->ecx, r->edx);
   if (regs->ext0.eax >= 0x80000001) {
      r = &regs->ext1;
      __cpuid(0x80000001, r->eax, r->ebx, r->ecx, r->edx);
   }
   if (regs->ext0.eax >= 0x80000008) {
      r = &regs->ext8;
      __cpuid(0x80000008, r->eax, r->ebx, r->ecx, r->edx);
   }
}


Bool
HostinfoDecodeCpuCounts(const HostinfoCpuidSet *regs,
                        int (*countLogical)(void), HostinfoCpuCounts *counts)
{
   int logicalCount;
   char vendor[13];
   uint32 eax1 = regs->leaf1.eax;
   uint32 family = (eax1 >> 8) & 0xF;
   uint32 extFamily = (eax1 >> 20) & 0xFF;
   uint32 coresPerPackage = 1;
   uint32 threadsPerCore = 1;
   uint32 logical;

   memset(counts, 0, sizeof *counts);
   if (regs->leaf0.eax == 0) {
      Warning("HOSTINFO: No CPUID information available.\n");
      return FALSE;
   }
   memcpy(vendor, &regs->leaf0.ebx, 4);
   memcpy(vendor + 4, &regs->leaf0.edx, 4);
   memcpy(vendor + 8, &regs->leaf0.ecx, 4);
   vendor[12] = '\0';

   if (strcmp(vendor, "GenuineIntel") == 0) {
      counts->vendor = HOSTINFO_CPU_VENDOR_INTEL;
      if (family == 15 && extFamily == 0 &&
          (regs->leaf1.edx & HOSTINFO_CPUID_HTT) != 0) {
         threadsPerCore = (regs->leaf1.ebx >> 16) & 0xFF;
         if (regs->leaf0.eax >= 4) {
            coresPerPackage = ((regs->leaf4.eax >> 26) & 0x3F) + 1;
            threadsPerCore /= coresPerPackage;
         }
      }
      /* A package that claims fewer logical processors than cores would
       * give no thread at all and a division by zero below. */
      if (threadsPerCore == 0) {
         threadsPerCore = 1;
      }
      Log("HOSTINFO: Seeing Intel CPU, numCoresPerCPU %u numThreadsPerCore "
          "%u.\n", coresPerPackage, threadsPerCore);
   } else if (strcmp(vendor, "AuthenticAMD") == 0) {
      counts->vendor = HOSTINFO_CPU_VENDOR_AMD;
      if (family == 15 && extFamily == 0 && regs->ext0.eax >= 0x80000008) {
         coresPerPackage = (regs->ext8.ecx & 0xFF) + 1;
      }
      Log("HOSTINFO: Seeing AMD CPU, numCoresPerCPU %u numThreadsPerCore "
          "%u.\n", coresPerPackage, threadsPerCore);
   } else {
      counts->vendor = HOSTINFO_CPU_VENDOR_OTHER;
      Warning("HOSTINFO: Unknown CPU vendor \"%s\" seen.\n", vendor);
      return FALSE;
   }

   logicalCount = countLogical();
   if (logicalCount < 1) {
      Warning("HOSTINFO: Failed to get logical CPU count.\n");
      return FALSE;
   }
   logical = (uint32)logicalCount;

   counts->logicalCPUs = logical;
   counts->physicalCPUs = logical / (coresPerPackage * threadsPerCore);
   if (counts->physicalCPUs == 0) {
      counts->physicalCPUs = 1;
      Log("HOSTINFO: numPhysCPUs is 0, bumping to 1.\n");
   }
   counts->cores = logical / threadsPerCore;
   if (counts->cores == 0) {
      counts->cores = 1;
      Log("HOSTINFO: numCores is 0, bumping to 1.\n");
   }
   Log("HOSTINFO: This machine has %u physical CPUS, %u total cores, and %u "
       "logical CPUs.\n", counts->physicalCPUs, counts->cores, logical);

   counts->family = (uint8)family;
   counts->model = (uint8)((eax1 >> 4) & 0xF);
   counts->stepping = (uint8)(eax1 & 0xF);
   counts->type = (uint8)((eax1 >> 12) & 0x3);
   counts->features1 = regs->leaf1.edx;
   counts->features2 = regs->leaf1.ecx;
   return TRUE;
}


Bool
Hostinfo_GetCpuCounts(HostinfoCpuCounts *counts)
{
   HostinfoCpuidSet regs;

   HostinfoReadCpuid(&regs);
   return HostinfoDecodeCpuCounts(&regs, Hostinfo_CountProcessors, counts);
}
