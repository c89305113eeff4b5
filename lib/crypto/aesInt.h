/* aesInt.h --
 *    The AES block cipher (FIPS-197) behind the AES-128/192/256 ciphers:
 *    key schedules and the single-block, CBC and counter-mode routines.
 */
#ifndef AESINT_H
#define AESINT_H

#include "vm_basic_types.h"

#define AES_BLOCK_SIZE 16

/* A key's private state, 512 bytes: the encryption schedule, then the
 * decryption schedule (round keys of the equivalent inverse cipher).
 * Word 60 of the encryption schedule, never a round key, holds the round
 * count. */
typedef struct AesSchedule {
   uint32 ek[64];
   uint32 dk[64];
} AesSchedule;

static_assert(sizeof(AesSchedule) == 512, "AES key state is 512 bytes");

/* Expands a key of 16, 24 or 32 bytes (or 128, 192 or 256 given in bits)
 * into both schedules. Returns the round count (10, 12, 14) or 0 for any
 * other length. */
int Aes_KeySetup(AesSchedule *schedule, const uint8 *key, unsigned keyLength);

void Aes_EncryptBlock(const AesSchedule *schedule, const uint8 *in,
                      uint8 *out);
void Aes_DecryptBlock(const AesSchedule *schedule, const uint8 *in,
                      uint8 *out);

/* CBC over length bytes (a multiple of 16); iv carries the chain in and
 * out. in may equal out. */
void Aes_CBCEncrypt(const AesSchedule *schedule, uint8 *iv, const uint8 *in,
                    uint8 *out, size_t length);
void Aes_CBCDecrypt(const AesSchedule *schedule, uint8 *iv, const uint8 *in,
                    uint8 *out, size_t length);

/* Counter mode from a byte offset; counter block = block index as
 * 64-bit little-endian, then 8 zero bytes. in may equal out. */
void Aes_CTR(const AesSchedule *schedule, uint64 offset, const uint8 *in,
             uint8 *out, size_t length);

/* CBC over count runs of runLength bytes (whole blocks), run i from the
 * IV E(seed XOR BE64(first + i)) (seed: one block). in may equal out. */
void Aes_CBCRuns(const AesSchedule *schedule, const uint8 *seed,
                 uint64 first, size_t runLength, bool encrypt,
                 const uint8 *in, uint8 *out, size_t count);

/* The same five operations on the CPU's AES instructions (aesNi.cpp);
 * only where CpuCrypto_Features() has CPU_CRYPTO_AES. The calls above
 * choose between them and the portable code. */
void AesNi_EncryptBlock(const AesSchedule *schedule, const uint8 *in,
                        uint8 *out);
void AesNi_DecryptBlock(const AesSchedule *schedule, const uint8 *in,
                        uint8 *out);
void AesNi_CBCEncrypt(const AesSchedule *schedule, uint8 *iv,
                      const uint8 *in, uint8 *out, size_t length);
void AesNi_CBCDecrypt(const AesSchedule *schedule, uint8 *iv,
                      const uint8 *in, uint8 *out, size_t length);
void AesNi_CTR(const AesSchedule *schedule, uint64 offset, const uint8 *in,
               uint8 *out, size_t length);

/* Aes_CBCRuns on the AES instructions: the round keys loaded once for
 * all runs, eight IVs and (encrypting) eight runs' chains in flight. */
void AesNi_CBCRuns(const AesSchedule *schedule, const uint8 *seed,
                   uint64 first, size_t runLength, bool encrypt,
                   const uint8 *in, uint8 *out, size_t count);

/* Counter mode as Aes_CTR on bit planes (aesSlice.cpp): 16 blocks at a
 * time where CpuCrypto_Features() has CPU_CRYPTO_AVX2, else 8, on
 * SSSE3; only where it has CPU_CRYPTO_SSSE3. The fall-back when there
 * are no AES instructions. */
void AesSlice_CTR(const AesSchedule *schedule, uint64 offset,
                  const uint8 *in, uint8 *out, size_t length);

/* The same code on whole blocks, each on its own (for the known-answer
 * tests of that code). in may equal out. */
void AesSlice_EncryptBlocks(const AesSchedule *schedule, const uint8 *in,
                            uint8 *out, size_t length);

#endif
