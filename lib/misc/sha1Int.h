/* sha1Int.h --
 *    The SHA-1 compression functions behind Sha1_Update: the portable one
 *    and the one on the CPU's SHA instructions.
 */
#ifndef SHA1INT_H
#define SHA1INT_H

#include "vm_basic_types.h"

/* Folds blocks 64-byte blocks of data into the five state words. */
void Sha1_BlocksPortable(uint32 state[5], const uint8 *data, size_t blocks);

/* As Sha1_BlocksPortable; only where CpuCrypto_Features() has
 * CPU_CRYPTO_SHA. */
void Sha1_BlocksShaNi(uint32 state[5], const uint8 *data, size_t blocks);

#endif
