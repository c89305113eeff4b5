/* hostinfoCpu.h --
 *    The host's processor packages, cores and logical CPUs, with the
 *    processor's identification, from cpuid and the logical CPU count.
 */
#ifndef HOSTINFOCPU_H
#define HOSTINFOCPU_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum HostinfoCpuVendor {
   HOSTINFO_CPU_VENDOR_INTEL = 0,   /* "GenuineIntel" */
   HOSTINFO_CPU_VENDOR_AMD = 1,     /* "AuthenticAMD" */
   HOSTINFO_CPU_VENDOR_OTHER = 2,
} HostinfoCpuVendor;

typedef struct HostinfoCpuCounts {
   int32 vendor;          /* HostinfoCpuVendor */
   uint8 family;          /* leaf 1 EAX bits 8-11 */
   uint8 model;           /* leaf 1 EAX bits 4-7 */
   uint8 stepping;        /* leaf 1 EAX bits 0-3 */
   uint8 type;            /* leaf 1 EAX bits 12-13 */
   uint32 features1;      /* leaf 1 EDX */
   uint32 features2;      /* leaf 1 ECX */
   uint32 physicalCPUs;   /* packages */
   uint32 cores;          /* cores over all packages */
   uint32 logicalCPUs;
} HostinfoCpuCounts;

/*
 * Fills *counts from cpuid and the logical CPU count (Hostinfo_Count-
 * Processors) and logs what it saw. Multi-core and multi-thread packages
 * are recognised only on family-15 Intel (HTT) and AMD processors; every
 * other one counts as one core with one thread per package. FALSE, with a
 * warning, without cpuid, for another vendor (vendor is still recorded)
 * or when the logical count cannot be had.
 */
Bool Hostinfo_GetCpuCounts(HostinfoCpuCounts *counts);

#ifdef __cplusplus
}
#endif

#endif
