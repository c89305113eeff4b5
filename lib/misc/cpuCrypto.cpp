/* cpuCrypto.cpp --
 *    The cpuid check behind the AES and SHA-1 dispatch, and the switch
 *    that keeps them on their fall-back code.
 */
#include <cpuid.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cpuCrypto.h"

namespace {

/* -1 until the first call has looked. */
std::atomic<int> inForce{-1};

uint32
Detect()
{
   unsigned a, b, c, d;
   uint32 bits = 0;

   if (__get_cpuid_max(0, NULL) < 1) {
      return 0;
   }
   __cpuid(1, a, b, c, d);
   Bool ssse3 = (c & bit_SSSE3) != 0;
   if (ssse3) {
      bits |= CPU_CRYPTO_SSSE3;
   }
   Bool sse = ssse3 && (c & bit_SSE4_1) != 0;
   if (sse && (c & bit_AES) != 0) {
      bits |= CPU_CRYPTO_AES;
   }
   /* AVX2 also needs the system to save the 256-bit registers. */
   Bool ymm = FALSE;
   if ((c & bit_OSXSAVE) != 0) {
      unsigned lo, hi;
      __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      ymm = (lo & 0x6) == 0x6;
   }
   if (__get_cpuid_max(0, NULL) >= 7) {
      __cpuid_count(7, 0, a, b, c, d);
      if (sse && (b & bit_SHA) != 0) {
         bits |= CPU_CRYPTO_SHA;
      }
      if (ssse3 && ymm && (b & bit_AVX2) != 0) {
         bits |= CPU_CRYPTO_AVX2;
      }
   }
   return bits;
}

uint32
Detected()
{
   static const uint32 detected = Detect();
   return detected;
}

Bool
PortableRequested()
{
   const char *v = getenv(CPU_CRYPTO_PORTABLE_ENV);
   return v != NULL && v[0] != '\0' && strcmp(v, "0") != 0;
}

} // namespace


/*
 * CpuCrypto_Features --
 *    Returns the bits in force; the first call decides them.
 */
uint32
CpuCrypto_Features(void)
{
   int f = inForce.load(std::memory_order_relaxed);
   if (f < 0) {
      uint32 fallBack = Detected() & (CPU_CRYPTO_SSSE3 | CPU_CRYPTO_AVX2);
      int decided = (int)(PortableRequested() ? fallBack : Detected());
      /* Racing first calls decide the same; a Restrict wins over both. */
      inForce.compare_exchange_strong(f, decided, std::memory_order_relaxed);
      f = inForce.load(std::memory_order_relaxed);
   }
   return (uint32)f;
}


uint32
CpuCrypto_Detected(void)
{
   return Detected();
}


/*
 * CpuCrypto_Restrict --
 *    mask: the CPU_CRYPTO_* bits allowed. Returns the bits before.
 */
uint32
CpuCrypto_Restrict(uint32 mask)
{
   uint32 before = CpuCrypto_Features();
   inForce.store((int)(mask & Detected()), std::memory_order_relaxed);
   return before;
}
