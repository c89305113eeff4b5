/* cpuCrypto.h --
 *    Which of the CPU's AES, SHA and vector instructions the ciphers and
 *    digests may use: asked of cpuid once, at the first call.
 */
#ifndef CPUCRYPTO_H
#define CPUCRYPTO_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CPU_CRYPTO_AES 0x1u   /* AES-NI, SSSE3 and SSE4.1 */
#define CPU_CRYPTO_SHA 0x2u   /* SHA extensions, SSSE3 and SSE4.1 */
#define CPU_CRYPTO_SSSE3 0x4u /* SSSE3: vector code of the fall-back */
#define CPU_CRYPTO_AVX2 0x8u  /* AVX2 (and SSSE3): its wider form */

/* The environment variable that, set to anything but "" or "0" when the
 * first call runs, keeps the ciphers and digests on their fall-back code:
 * no AES or SHA instructions (CPU_CRYPTO_SSSE3 and CPU_CRYPTO_AVX2 stay
 * in force). */
#define CPU_CRYPTO_PORTABLE_ENV "TW_CRYPTO_PORTABLE"

/* Returns the CPU_CRYPTO_* bits in force. Thread-safe. */
uint32 CpuCrypto_Features(void);

/* Returns what the CPU has, whatever the environment says. */
uint32 CpuCrypto_Detected(void);

/* Narrows the bits in force to mask & CpuCrypto_Detected(), so that one
 * process can run both paths (tests, benchmarks). Returns the bits in
 * force before. */
uint32 CpuCrypto_Restrict(uint32 mask);

#ifdef __cplusplus
}
#endif

#endif
