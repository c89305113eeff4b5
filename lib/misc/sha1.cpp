/* sha1.cpp --
 *    SHA-1 (FIPS 180-1). The crypto layer's HMAC and key derivation sit on it.
 *    The portable compression is here; the SHA-instruction one, chosen
 *    when the CPU has it, is in sha1ShaNi.cpp.
 */
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cpuCrypto.h"
#include "sha1.h"
#include "sha1Int.h"

namespace {

inline uint32
Rol(uint32 v, int n)
{
   return (v << n) | (v >> (32 - n));
}

/* Compresses whole blocks with the code this CPU can run. */
void
Blocks(uint32 state[5], const uint8 *data, size_t blocks)
{
   if ((CpuCrypto_Features() & CPU_CRYPTO_SHA) != 0) {
      Sha1_BlocksShaNi(state, data, blocks);
   } else {
      Sha1_BlocksPortable(state, data, blocks);
   }
}

} // namespace


/*
 * The 80 steps written out: the five words rotate through the macro
 * arguments instead of being moved, and the schedule is a ring of 16
 * words computed just before its use.
 */
#define SHA1_W0(i) (w[i] = LoadBe32(p + 4 * (i)))
#define SHA1_W(i)                                                        \
   (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^            \
                      w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_STEP(f, k, wi, a, b, c, d, e)                               \
   do {                                                                  \
      e += Rol(a, 5) + f(b, c, d) + (k) + (wi);                          \
      b = Rol(b, 30);                                                    \
   } while (0)
#define SHA1_FIVE(f, k, W, i)                                            \
   SHA1_STEP(f, k, W(i), a, b, c, d, e);                                 \
   SHA1_STEP(f, k, W((i) + 1), e, a, b, c, d);                           \
   SHA1_STEP(f, k, W((i) + 2), d, e, a, b, c);                           \
   SHA1_STEP(f, k, W((i) + 3), c, d, e, a, b);                           \
   SHA1_STEP(f, k, W((i) + 4), b, c, d, e, a)


#if defined(__SSE2__)

namespace {

inline __m128i
Rol32x4(__m128i v, int n)
{
   return _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n));
}

/* Words 2, 3 of a, then words 0, 1 of b. */
inline __m128i
Middle(__m128i a, __m128i b)
{
   return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a),
                                          _mm_castsi128_pd(b), 1));
}

/* Four big-endian words (SSE2 has no byte shuffle). */
inline __m128i
LoadBe32x4(const uint8 *p)
{
   __m128i v = _mm_loadu_si128((const __m128i *)p);
   v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
   return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

/*
 * Schedule --
 *    wk (out): W[i] + K[i] for the 80 steps of one block, four words at
 *    a time. Words 16-31 come from the definition, the last of each four
 *    mended afterwards since it depends on the first; from word 32 on,
 *    W[i] = rol2(W[i-6] ^ W[i-16] ^ W[i-28] ^ W[i-32]) has no such
 *    dependency.
 */
inline void
Store(uint32 *wk, int g, __m128i w)
{
   static const uint32 k[4] = { 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC,
                                0xCA62C1D6 };
   _mm_store_si128((__m128i *)(wk + 4 * g),
                   _mm_add_epi32(w, _mm_set1_epi32((int)k[g / 5])));
}

/* Groups [from, to) of the schedule: four words W[4g] .. W[4g+3] each. */
inline void
Schedule(const uint8 *p, __m128i w[20], uint32 wk[80], int from, int to)
{
#pragma GCC unroll 20
   for (int g = from; g < to; g++) {
      if (g < 4) {
         w[g] = LoadBe32x4(p + 16 * g);
      } else if (g < 8) {
         __m128i t = _mm_xor_si128(
            _mm_xor_si128(w[g - 4], Middle(w[g - 4], w[g - 3])),
            _mm_xor_si128(w[g - 2], _mm_srli_si128(w[g - 1], 4)));
         __m128i r = Rol32x4(t, 1);
         w[g] = _mm_xor_si128(r, Rol32x4(_mm_slli_si128(r, 12), 1));
      } else {
         __m128i t = _mm_xor_si128(
            _mm_xor_si128(Middle(w[g - 2], w[g - 1]), w[g - 4]),
            _mm_xor_si128(w[g - 7], w[g - 8]));
         w[g] = Rol32x4(t, 2);
      }
      Store(wk, g, w[g]);
   }
}

} // namespace

#define SHA1_WK(i) (wk[i])
/* Groups [from, to) of the next block's schedule, between the steps. */
#define SHA1_NEXT(from, to)                                              \
   do {                                                                  \
      if (more) {                                                        \
         Schedule(p, w, next, from, to);                                 \
      }                                                                  \
   } while (0)

/*
 * Sha1_BlocksPortable --
 *    state: the chaining words; data, blocks: whole 64-byte blocks. The
 *    schedule runs on SSE2, which every x86-64 has; the steps on the
 *    integer units beside it.
 */
void
Sha1_BlocksPortable(uint32 state[5], const uint8 *data, size_t blocks)
{
   alignas(16) uint32 wks[2][80];
   uint32 a = state[0], b = state[1], c = state[2], d = state[3];
   uint32 e = state[4];

   /* The schedule of the next block is made while this one's steps run,
    * so the steps read words stored well before. */
   __m128i w[20];
   if (blocks > 0) {
      Schedule(data, w, wks[0], 0, 20);
   }
   for (size_t n = 0; n < blocks; n++) {
      const uint32 *wk = wks[n & 1];
      uint32 *next = wks[(n + 1) & 1];
      const uint8 *p = data + 64 * (n + 1);
      bool more = n + 1 < blocks;
      uint32 a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;

      SHA1_FIVE(SHA1_CH, 0, SHA1_WK, 0);
      SHA1_NEXT(0, 1);
      SHA1_FIVE(SHA1_CH, 0, SHA1_WK, 5);
      SHA1_NEXT(1, 2);
      SHA1_FIVE(SHA1_CH, 0, SHA1_WK, 10);
      SHA1_NEXT(2, 3);
      SHA1_FIVE(SHA1_CH, 0, SHA1_WK, 15);
      SHA1_NEXT(3, 5);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 20);
      SHA1_NEXT(5, 6);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 25);
      SHA1_NEXT(6, 7);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 30);
      SHA1_NEXT(7, 8);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 35);
      SHA1_NEXT(8, 10);
      SHA1_FIVE(SHA1_MAJ, 0, SHA1_WK, 40);
      SHA1_NEXT(10, 11);
      SHA1_FIVE(SHA1_MAJ, 0, SHA1_WK, 45);
      SHA1_NEXT(11, 12);
      SHA1_FIVE(SHA1_MAJ, 0, SHA1_WK, 50);
      SHA1_NEXT(12, 13);
      SHA1_FIVE(SHA1_MAJ, 0, SHA1_WK, 55);
      SHA1_NEXT(13, 15);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 60);
      SHA1_NEXT(15, 16);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 65);
      SHA1_NEXT(16, 17);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 70);
      SHA1_NEXT(17, 18);
      SHA1_FIVE(SHA1_PARITY, 0, SHA1_WK, 75);
      SHA1_NEXT(18, 20);

      a += a0;
      b += b0;
      c += c0;
      d += d0;
      e += e0;
   }
   state[0] = a;
   state[1] = b;
   state[2] = c;
   state[3] = d;
   state[4] = e;

   /* The schedule holds message words; do not leave them on the stack. */
   volatile uint32 *vw = &wks[0][0];
   for (int i = 0; i < 2 * 80; i++) {
      vw[i] = 0;
   }
   volatile uint8 *vv = (volatile uint8 *)w;
   for (size_t i = 0; i < sizeof w; i++) {
      vv[i] = 0;
   }
}

#else

namespace {

inline uint32
LoadBe32(const uint8 *p)
{
   return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}

} // namespace

/*
 * Sha1_BlocksPortable --
 *    state: the chaining words; data, blocks: whole 64-byte blocks.
 */
void
Sha1_BlocksPortable(uint32 state[5], const uint8 *data, size_t blocks)
{
   uint32 w[16];
   uint32 a = state[0], b = state[1], c = state[2], d = state[3];
   uint32 e = state[4];

   for (const uint8 *p = data; blocks > 0; blocks--, p += 64) {
      uint32 a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;

      SHA1_FIVE(SHA1_CH, 0x5A827999, SHA1_W0, 0);
      SHA1_FIVE(SHA1_CH, 0x5A827999, SHA1_W0, 5);
      SHA1_FIVE(SHA1_CH, 0x5A827999, SHA1_W0, 10);
      SHA1_STEP(SHA1_CH, 0x5A827999, SHA1_W0(15), a, b, c, d, e);
      SHA1_STEP(SHA1_CH, 0x5A827999, SHA1_W(16), e, a, b, c, d);
      SHA1_STEP(SHA1_CH, 0x5A827999, SHA1_W(17), d, e, a, b, c);
      SHA1_STEP(SHA1_CH, 0x5A827999, SHA1_W(18), c, d, e, a, b);
      SHA1_STEP(SHA1_CH, 0x5A827999, SHA1_W(19), b, c, d, e, a);
      SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1, SHA1_W, 20);
      SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1, SHA1_W, 25);
      SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1, SHA1_W, 30);
      SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1, SHA1_W, 35);
      SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, SHA1_W, 40);
      SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, SHA1_W, 45);
      SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, SHA1_W, 50);
      SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDC, SHA1_W, 55);
      SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6, SHA1_W, 60);
      SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6, SHA1_W, 65);
      SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6, SHA1_W, 70);
      SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6, SHA1_W, 75);

      a += a0;
      b += b0;
      c += c0;
      d += d0;
      e += e0;
   }
   state[0] = a;
   state[1] = b;
   state[2] = c;
   state[3] = d;
   state[4] = e;

   /* The schedule holds message words; do not leave them on the stack. */
   volatile uint32 *vw = w;
   for (int i = 0; i < 16; i++) {
      vw[i] = 0;
   }
}

#endif


/*
 * Sha1_Init --
 *    context: the context to set up. Loads the FIPS 180-1 initial words.
 */
void
Sha1_Init(Sha1Context *context)
{
   context->state[0] = 0x67452301;
   context->state[1] = 0xEFCDAB89;
   context->state[2] = 0x98BADCFE;
   context->state[3] = 0x10325476;
   context->state[4] = 0xC3D2E1F0;
   context->count[0] = 0;
   context->count[1] = 0;
   memset(context->buffer, 0, sizeof context->buffer);
}


/*
 * Sha1_Update --
 *    context, data, len: adds len bytes. The bit count is kept in two
 *    32-bit words; the low word carries into the high one.
 */
void
Sha1_Update(Sha1Context *context, const void *data, size_t len)
{
   const uint8 *p = static_cast<const uint8 *>(data);
   size_t used = (context->count[0] >> 3) & 63;

   /* Bits to add: len * 8 (mod 2^64) split over both words. */
   uint64 bits = (uint64)len << 3;
   uint32 lo = (uint32)bits;
   context->count[0] += lo;
   if (context->count[0] < lo) {
      context->count[1]++;
   }
   context->count[1] += (uint32)(bits >> 32);

   if (used + len < 64) {
      if (len > 0) {
         memcpy(context->buffer + used, p, len);
      }
      return;
   }
   size_t fill = 64 - used;
   if (used > 0) {
      memcpy(context->buffer + used, p, fill);
      Blocks(context->state, context->buffer, 1);
      p += fill;
      len -= fill;
   }
   if (len >= 64) {
      Blocks(context->state, p, len / 64);
      p += len / 64 * 64;
      len %= 64;
   }
   if (len > 0) {
      memcpy(context->buffer, p, len);
   }
}


/*
 * Sha1_Final --
 *    digest (out, 20 bytes), context: pads with 0x80, zeros and the 64-bit
 *    big-endian bit length, writes the state words big-endian, and wipes
 *    the context.
 */
void
Sha1_Final(uint8 digest[SHA1_HASH_LEN], Sha1Context *context)
{
   uint8 length[8];
   for (int i = 0; i < 4; i++) {
      length[i] = (uint8)(context->count[1] >> (24 - 8 * i));
      length[4 + i] = (uint8)(context->count[0] >> (24 - 8 * i));
   }

   static const uint8 pad[64] = { 0x80 };
   size_t used = (context->count[0] >> 3) & 63;
   size_t padLen = used < 56 ? 56 - used : 120 - used;
   Sha1_Update(context, pad, padLen);
   Sha1_Update(context, length, 8);

   for (int i = 0; i < SHA1_HASH_LEN; i++) {
      digest[i] = (uint8)(context->state[i >> 2] >> (24 - 8 * (i & 3)));
   }

   volatile uint8 *v = reinterpret_cast<volatile uint8 *>(context);
   for (size_t i = 0; i < sizeof *context; i++) {
      v[i] = 0;
   }
}
