/* aesNi.cpp --
 *    AES on the CPU's AES instructions: single blocks, CBC, and eight
 *    blocks in flight for CBC decryption, runs of CBC (eight chains
 *    side by side when encrypting) and counter mode. The round keys come
 *    from the key's own schedules (big-endian words), swapped into byte
 *    order per call (the copy is cleared again). Built for those
 *    instructions alone (target attribute), so the rest of the program
 *    runs on any x86-64.
 */
#include <immintrin.h>

#include "aesInt.h"
#include "cryptoInt.h"

#define AESNI_TARGET __attribute__((target("aes,ssse3,sse4.1")))

/* Every loop over rounds or lanes is unrolled whole by pragma, so -O2
 * builds the same code as -O3: only unrolled do the lanes and round keys
 * stay in registers and the rounds of eight blocks overlap. Left to
 * itself, -O2 keeps the loops and spills every lane each round, five
 * times slower. */

namespace {

const int lanes = 8;

/* Round keys 0 .. nr of a schedule as byte-order vectors. */
template <int NR>
AESNI_TARGET inline void
LoadKeys(const uint32 *words, __m128i k[NR + 1])
{
   const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11,
                                     4, 5, 6, 7, 0, 1, 2, 3);
#pragma GCC unroll 16
   for (int r = 0; r <= NR; r++) {
      k[r] = _mm_shuffle_epi8(
         _mm_loadu_si128((const __m128i *)(words + 4 * r)), swap);
   }
}

/* One inner or last round, of the cipher or of its inverse. */
template <bool decrypt>
AESNI_TARGET inline __m128i
Round(__m128i b, __m128i k)
{
   return decrypt ? _mm_aesdec_si128(b, k) : _mm_aesenc_si128(b, k);
}

template <bool decrypt>
AESNI_TARGET inline __m128i
LastRound(__m128i b, __m128i k)
{
   return decrypt ? _mm_aesdeclast_si128(b, k) : _mm_aesenclast_si128(b, k);
}

/* One block through all rounds; k is the schedule of that direction. */
template <int NR, bool decrypt>
AESNI_TARGET inline __m128i
Cipher1(const __m128i k[NR + 1], __m128i b)
{
   b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 16
   for (int r = 1; r < NR; r++) {
      b = Round<decrypt>(b, k[r]);
   }
   return LastRound<decrypt>(b, k[NR]);
}

template <int NR>
AESNI_TARGET inline __m128i
Encrypt1(const __m128i k[NR + 1], __m128i b)
{
   return Cipher1<NR, false>(k, b);
}

template <int NR>
AESNI_TARGET inline __m128i
Decrypt1(const __m128i k[NR + 1], __m128i b)
{
   return Cipher1<NR, true>(k, b);
}

/* lanes blocks at once, so the rounds overlap. */
template <int NR, bool decrypt>
AESNI_TARGET inline void
CipherLanes(const __m128i k[NR + 1], __m128i b[lanes])
{
#pragma GCC unroll 16
   for (int j = 0; j < lanes; j++) {
      b[j] = _mm_xor_si128(b[j], k[0]);
   }
#pragma GCC unroll 16
   for (int r = 1; r < NR; r++) {
#pragma GCC unroll 16
      for (int j = 0; j < lanes; j++) {
         b[j] = Round<decrypt>(b[j], k[r]);
      }
   }
#pragma GCC unroll 16
   for (int j = 0; j < lanes; j++) {
      b[j] = LastRound<decrypt>(b[j], k[NR]);
   }
}

AESNI_TARGET inline __m128i
Load(const uint8 *p)
{
   return _mm_loadu_si128((const __m128i *)p);
}

AESNI_TARGET inline void
Store(uint8 *p, __m128i v)
{
   _mm_storeu_si128((__m128i *)p, v);
}

template <int NR>
AESNI_TARGET void
EncryptBlockN(const AesSchedule *s, const uint8 *in, uint8 *out)
{
   __m128i k[NR + 1];
   LoadKeys<NR>(s->ek, k);
   Store(out, Encrypt1<NR>(k, Load(in)));
   Crypto_Zero(k, sizeof k);
}

template <int NR>
AESNI_TARGET void
DecryptBlockN(const AesSchedule *s, const uint8 *in, uint8 *out)
{
   __m128i k[NR + 1];
   LoadKeys<NR>(s->dk, k);
   Store(out, Decrypt1<NR>(k, Load(in)));
   Crypto_Zero(k, sizeof k);
}

template <int NR>
AESNI_TARGET void
CBCEncryptN(const AesSchedule *s, uint8 *iv, const uint8 *in, uint8 *out,
            size_t length)
{
   __m128i k[NR + 1];
   LoadKeys<NR>(s->ek, k);
   __m128i chain = Load(iv);
   for (size_t off = 0; off + AES_BLOCK_SIZE <= length;
        off += AES_BLOCK_SIZE) {
      chain = Encrypt1<NR>(k, _mm_xor_si128(chain, Load(in + off)));
      Store(out + off, chain);
   }
   Store(iv, chain);
   Crypto_Zero(k, sizeof k);
}

/*
 * CBCDecryptRun --
 *    Each group's outputs are written last to first, and each reads the
 *    ciphertext block before it just ahead of the store, so in may equal
 *    out without keeping the group's ciphertext aside. Returns the chain.
 */
template <int NR>
AESNI_TARGET inline __m128i
CBCDecryptRun(const __m128i k[NR + 1], __m128i chain, const uint8 *in,
              uint8 *out, size_t length)
{
   size_t blocks = length / AES_BLOCK_SIZE;
   size_t off = 0;

   for (; blocks >= (size_t)lanes; blocks -= lanes, off += lanes * 16) {
      __m128i b[lanes];
#pragma GCC unroll 16
      for (int j = 0; j < lanes; j++) {
         b[j] = Load(in + off + 16 * j);
      }
      __m128i next = b[lanes - 1];
      CipherLanes<NR, true>(k, b);
#pragma GCC unroll 16
      for (int j = lanes - 1; j > 0; j--) {
         Store(out + off + 16 * j,
               _mm_xor_si128(b[j], Load(in + off + 16 * (j - 1))));
      }
      Store(out + off, _mm_xor_si128(b[0], chain));
      chain = next;
   }
   for (; blocks > 0; blocks--, off += AES_BLOCK_SIZE) {
      __m128i c = Load(in + off);
      Store(out + off, _mm_xor_si128(Decrypt1<NR>(k, c), chain));
      chain = c;
   }
   return chain;
}

template <int NR>
AESNI_TARGET void
CBCDecryptN(const AesSchedule *s, uint8 *iv, const uint8 *in, uint8 *out,
            size_t length)
{
   __m128i k[NR + 1];
   LoadKeys<NR>(s->dk, k);
   Store(iv, CBCDecryptRun<NR>(k, Load(iv), in, out, length));
   Crypto_Zero(k, sizeof k);
}

/*
 * CBCRunsN --
 *    IVs eight at a time; decryption is parallel within a run, while
 *    encryption, serial along a chain, runs eight runs' chains side by
 *    side.
 */
template <int NR>
AESNI_TARGET void
CBCRunsN(const AesSchedule *s, const uint8 *seed, uint64 first,
         size_t runLength, bool encrypt, const uint8 *in, uint8 *out,
         size_t count)
{
   __m128i ek[NR + 1];
   __m128i dk[NR + 1];
   LoadKeys<NR>(s->ek, ek);
   if (!encrypt) {
      LoadKeys<NR>(s->dk, dk);
   }
   const __m128i base = Load(seed);
   size_t r = 0;

   while (r < count) {
      size_t group = count - r < (size_t)lanes ? count - r : (size_t)lanes;
      __m128i iv[lanes];
#pragma GCC unroll 16
      for (int j = 0; j < lanes; j++) {
         /* Big-endian index in the first eight bytes. */
         iv[j] = _mm_xor_si128(
            base, _mm_cvtsi64_si128((long long)__builtin_bswap64(first + r + j)));
      }
      CipherLanes<NR, false>(ek, iv);
      if (!encrypt) {
         for (size_t j = 0; j < group; j++) {
            size_t at = (r + j) * runLength;
            CBCDecryptRun<NR>(dk, iv[j], in + at, out + at, runLength);
         }
      } else if (group == (size_t)lanes) {
         const uint8 *src = in + r * runLength;
         uint8 *dst = out + r * runLength;
         for (size_t off = 0; off < runLength; off += AES_BLOCK_SIZE) {
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++) {
               iv[j] = _mm_xor_si128(iv[j], Load(src + j * runLength + off));
            }
            CipherLanes<NR, false>(ek, iv);
#pragma GCC unroll 16
            for (int j = 0; j < lanes; j++) {
               Store(dst + j * runLength + off, iv[j]);
            }
         }
      } else {
         for (size_t j = 0; j < group; j++) {
            size_t at = (r + j) * runLength;
            __m128i chain = iv[j];
            for (size_t off = 0; off < runLength; off += AES_BLOCK_SIZE) {
               chain = Encrypt1<NR>(ek, _mm_xor_si128(chain,
                                                      Load(in + at + off)));
               Store(out + at + off, chain);
            }
         }
      }
      Crypto_Zero(iv, sizeof iv);
      r += group;
   }
   Crypto_Zero(ek, sizeof ek);
   if (!encrypt) {
      Crypto_Zero(dk, sizeof dk);
   }
}

/*
 * CTRN --
 *    The counter block is the block index as a 64-bit little-endian
 *    integer and eight zero bytes: exactly the low lane of a vector, so
 *    the next counter is a 64-bit add.
 */
template <int NR>
AESNI_TARGET void
CTRN(const AesSchedule *s, uint64 offset, const uint8 *in, uint8 *out,
     size_t length)
{
   __m128i k[NR + 1];
   LoadKeys<NR>(s->ek, k);
   const __m128i one = _mm_set_epi64x(0, 1);
   __m128i ctr = _mm_set_epi64x(0, (long long)(offset / AES_BLOCK_SIZE));
   size_t skip = (size_t)(offset % AES_BLOCK_SIZE);
   size_t done = 0;
   alignas(16) uint8 ks[AES_BLOCK_SIZE];

   if (skip != 0) {
      Store(ks, Encrypt1<NR>(k, ctr));
      ctr = _mm_add_epi64(ctr, one);
      for (; skip < AES_BLOCK_SIZE && done < length; skip++, done++) {
         out[done] = in[done] ^ ks[skip];
      }
   }
   while (length - done >= lanes * AES_BLOCK_SIZE) {
      __m128i b[lanes];
      b[0] = ctr;
#pragma GCC unroll 16
      for (int j = 1; j < lanes; j++) {
         b[j] = _mm_add_epi64(b[j - 1], one);
      }
      ctr = _mm_add_epi64(b[lanes - 1], one);
      CipherLanes<NR, false>(k, b);
#pragma GCC unroll 16
      for (int j = 0; j < lanes; j++) {
         Store(out + done + 16 * j,
               _mm_xor_si128(b[j], Load(in + done + 16 * j)));
      }
      done += lanes * AES_BLOCK_SIZE;
   }
   while (length - done >= AES_BLOCK_SIZE) {
      Store(out + done, _mm_xor_si128(Encrypt1<NR>(k, ctr), Load(in + done)));
      ctr = _mm_add_epi64(ctr, one);
      done += AES_BLOCK_SIZE;
   }
   if (done < length) {
      Store(ks, Encrypt1<NR>(k, ctr));
      for (size_t i = 0; done < length; i++, done++) {
         out[done] = in[done] ^ ks[i];
      }
   }
   Crypto_Zero(ks, sizeof ks);
   Crypto_Zero(k, sizeof k);
}

} // namespace


/* Each entry picks the unrolled code for the key's round count. */
#define AESNI_DISPATCH(fn, s, ...)                                       \
   do {                                                                  \
      switch ((s)->ek[60]) {                                             \
      case 10: fn<10>(s, __VA_ARGS__); break;                            \
      case 12: fn<12>(s, __VA_ARGS__); break;                            \
      default: fn<14>(s, __VA_ARGS__); break;                            \
      }                                                                  \
   } while (0)

void
AesNi_EncryptBlock(const AesSchedule *s, const uint8 *in, uint8 *out)
{
   AESNI_DISPATCH(EncryptBlockN, s, in, out);
}

void
AesNi_DecryptBlock(const AesSchedule *s, const uint8 *in, uint8 *out)
{
   AESNI_DISPATCH(DecryptBlockN, s, in, out);
}

void
AesNi_CBCEncrypt(const AesSchedule *s, uint8 *iv, const uint8 *in,
                 uint8 *out, size_t length)
{
   AESNI_DISPATCH(CBCEncryptN, s, iv, in, out, length);
}

void
AesNi_CBCDecrypt(const AesSchedule *s, uint8 *iv, const uint8 *in,
                 uint8 *out, size_t length)
{
   AESNI_DISPATCH(CBCDecryptN, s, iv, in, out, length);
}

void
AesNi_CBCRuns(const AesSchedule *s, const uint8 *seed, uint64 first,
              size_t runLength, bool encrypt, const uint8 *in, uint8 *out,
              size_t count)
{
   AESNI_DISPATCH(CBCRunsN, s, seed, first, runLength, encrypt, in, out,
                  count);
}

void
AesNi_CTR(const AesSchedule *s, uint64 offset, const uint8 *in, uint8 *out,
          size_t length)
{
   AESNI_DISPATCH(CTRN, s, offset, in, out, length);
}
