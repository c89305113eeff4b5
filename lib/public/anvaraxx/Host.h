/* Host.h --
 *    The object layer's process-wide host handle, and the test whether
 *    this host can run 64-bit guests.
 */
#ifndef ANVARAXX_HOST_H
#define ANVARAXX_HOST_H

#include "anvaraHandle.h"
#include "vm_basic_types.h"

namespace anvara {

/* 1000 (no lookup accepts it) until set. */
AnvaraHandle GetHostHandle();
void SetHostHandle(AnvaraHandle handle);

struct CpuidRegs {
   uint32 eax, ebx, ecx, edx;
};
/* Runs CPUID for leaf (subleaf 0). */
typedef CpuidRegs (*CpuidFn)(uint32 leaf);

/* The processor's CPUID. */
CpuidRegs Cpuid(uint32 leaf);

/* Long mode, then by vendor: AMD family 15 with extended family 0 and a
 * non-zero extended model, or Intel with VMX. cpuid may be replaced. */
bool HostSupports64BitGuests(CpuidFn cpuid = Cpuid);

} // namespace anvara

#endif
