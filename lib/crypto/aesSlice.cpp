/* aesSlice.cpp --
 *    AES for CPUs without AES instructions, bitsliced on vectors: 8 blocks
 *    at once on SSSE3, 16 on AVX2. The S-box is the circuit of
 *    aesCircuit.h, ShiftRows and MixColumns are byte shuffles of whole
 *    planes, and no memory access depends on key or data. The rounds
 *    (aesSliceRounds.h) are built once per width, each under its own
 *    target, so the rest of the program runs on any x86-64.
 */
#include <immintrin.h>
#include <string.h>

#include "aesCircuit.h"
#include "aesInt.h"
#include "cpuCrypto.h"
#include "cryptoInt.h"

namespace {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

namespace slice128 {

typedef __m128i V;

const int lanes = 8;

inline V Splat(char c) { return _mm_set1_epi8(c); }
inline V Broadcast(__m128i x) { return x; }
inline V Shuffle(V x, V m) { return _mm_shuffle_epi8(x, m); }
inline V CmpEq(V a, V b) { return _mm_cmpeq_epi8(a, b); }

template <int N>
inline V
ShiftRight64(V x)
{
   return _mm_srli_epi64(x, N);
}

template <int N>
inline V
ShiftLeft64(V x)
{
   return _mm_slli_epi64(x, N);
}

/* The counter blocks of indices index .. index + 7. */
inline void
Counters(uint64 index, V b[8])
{
   for (int k = 0; k < 8; k++) {
      b[k] = _mm_set_epi64x(0, (long long)(index + (uint64)k));
   }
}

inline void
LoadBlocks(const uint8 *p, V b[8])
{
   for (int k = 0; k < 8; k++) {
      b[k] = _mm_loadu_si128((const __m128i *)(p + AES_BLOCK_SIZE * k));
   }
}

inline void
StoreBlocks(const V b[8], uint8 *p)
{
   for (int k = 0; k < 8; k++) {
      _mm_storeu_si128((__m128i *)(p + AES_BLOCK_SIZE * k), b[k]);
   }
}

#include "aesSliceRounds.h"

} // namespace slice128

#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2"))), \
                             apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace slice256 {

typedef __m256i V;

/* Blocks k and k + 8 share plane lane k, one per 128-bit half. */
const int lanes = 16;

inline V Splat(char c) { return _mm256_set1_epi8(c); }
inline V Broadcast(__m128i x) { return _mm256_broadcastsi128_si256(x); }
inline V Shuffle(V x, V m) { return _mm256_shuffle_epi8(x, m); }
inline V CmpEq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }

template <int N>
inline V
ShiftRight64(V x)
{
   return _mm256_srli_epi64(x, N);
}

template <int N>
inline V
ShiftLeft64(V x)
{
   return _mm256_slli_epi64(x, N);
}

inline void
Counters(uint64 index, V b[8])
{
   for (int k = 0; k < 8; k++) {
      b[k] = _mm256_set_epi64x(0, (long long)(index + 8 + (uint64)k),
                               0, (long long)(index + (uint64)k));
   }
}

inline void
LoadBlocks(const uint8 *p, V b[8])
{
   for (int k = 0; k < 8; k++) {
      const uint8 *q = p + AES_BLOCK_SIZE * k;
      b[k] = _mm256_inserti128_si256(
         _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)q)),
         _mm_loadu_si128((const __m128i *)(q + 8 * AES_BLOCK_SIZE)), 1);
   }
}

inline void
StoreBlocks(const V b[8], uint8 *p)
{
   for (int k = 0; k < 8; k++) {
      uint8 *q = p + AES_BLOCK_SIZE * k;
      _mm_storeu_si128((__m128i *)q, _mm256_castsi256_si128(b[k]));
      _mm_storeu_si128((__m128i *)(q + 8 * AES_BLOCK_SIZE),
                       _mm256_extracti128_si256(b[k], 1));
   }
}

#include "aesSliceRounds.h"

} // namespace slice256

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

inline bool
Wide()
{
   return (CpuCrypto_Features() & CPU_CRYPTO_AVX2) != 0;
}

} // namespace


/*
 * AesSlice_CTR --
 *    schedule; offset: byte position in the stream; in, out, length.
 */
void
AesSlice_CTR(const AesSchedule *schedule, uint64 offset, const uint8 *in,
             uint8 *out, size_t length)
{
   if (length == 0) {
      return;
   }
   if (Wide()) {
      slice256::Ctr(schedule, offset, in, out, length);
   } else {
      slice128::Ctr(schedule, offset, in, out, length);
   }
}


/*
 * AesSlice_EncryptBlocks --
 *    schedule; in, out, length: whole blocks, each on its own.
 */
void
AesSlice_EncryptBlocks(const AesSchedule *schedule, const uint8 *in,
                       uint8 *out, size_t length)
{
   length -= length % AES_BLOCK_SIZE;
   if (length == 0) {
      return;
   }
   if (Wide()) {
      slice256::Ecb(schedule, in, out, length);
   } else {
      slice128::Ecb(schedule, in, out, length);
   }
}
