/* hostinfoCpuInt.h --
 *    The decoding of the CPU counts from a set of cpuid answers, so that
 *    recorded register sets can be fed to it.
 */
#ifndef HOSTINFOCPU_INT_H
#define HOSTINFOCPU_INT_H

#include "hostinfoCpu.h"

typedef struct HostinfoCpuidRegs {
   uint32 eax, ebx, ecx, edx;
} HostinfoCpuidRegs;

/* The leaves the counting reads; those the processor lacks are zero. */
typedef struct HostinfoCpuidSet {
   HostinfoCpuidRegs leaf0;         /* highest leaf, vendor in EBX EDX ECX */
   HostinfoCpuidRegs leaf1;
   HostinfoCpuidRegs leaf4;         /* sub-leaf 0 */
   HostinfoCpuidRegs ext0;          /* 0x80000000: highest extended leaf */
   HostinfoCpuidRegs ext1;          /* 0x80000001 */
   HostinfoCpuidRegs ext8;          /* 0x80000008 */
} HostinfoCpuidSet;

/* Reads the leaves from this processor. */
void HostinfoReadCpuid(HostinfoCpuidSet *regs);

/* Hostinfo_GetCpuCounts on the given answers, asking countLogical for
 * the logical CPU count when it gets that far (an answer below 1 is a
 * failure to get one). */
Bool HostinfoDecodeCpuCounts(const HostinfoCpuidSet *regs,
                             int (*countLogical)(void),
                             HostinfoCpuCounts *counts);

#endif
