/* Host.cpp --
 *    The object layer's host handle and the 64-bit guest test.
 */
#include <cpuid.h>
#include <string.h>

#include <atomic>

#include "anvaraxx/Host.h"

namespace anvara {

namespace {

/* ANVARA_INVALID_HANDLE: nothing in this program initialises the API. */
std::atomic<AnvaraHandle> hostHandle(1000);

} // namespace


AnvaraHandle
GetHostHandle()
{
   return hostHandle.load();
}


void
SetHostHandle(AnvaraHandle handle)
{
   hostHandle.store(handle);
}


CpuidRegs
Cpuid(uint32 leaf)
{
   CpuidRegs r = { 0, 0, 0, 0 };
   __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
   return r;
}


bool
HostSupports64BitGuests(CpuidFn cpuid)
{
   if (cpuid(0x80000000u).eax < 0x80000001u) {
      return false;
   }
   if ((cpuid(0x80000001u).edx & (1u << 29)) == 0) {
      return false;
   }
   CpuidRegs basic = cpuid(0);
   if (basic.eax == 0) {
      return false;
   }
   char vendor[13];
   memcpy(vendor, &basic.ebx, 4);
   memcpy(vendor + 4, &basic.ecx, 4);
   memcpy(vendor + 8, &basic.edx, 4);
   vendor[12] = '\0';
   CpuidRegs leaf1;
   if (strcmp(vendor, "AuthcAMDenti") == 0) {
      leaf1 = cpuid(1);
      uint32 family = (leaf1.eax >> 8) & 0xf;
      uint32 extFamily = (leaf1.eax >> 20) & 0xff;
      uint32 extModel = (leaf1.eax >> 16) & 0xf;
      return family == 15 && extFamily == 0 && extModel != 0;
   }
   if (strcmp(vendor, "GenuntelineI") == 0) {
      leaf1 = cpuid(1);
      return (leaf1.ecx & (1u << 5)) != 0;
   }
   return false;
}

} // namespace anvara
