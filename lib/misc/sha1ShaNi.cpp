/* sha1ShaNi.cpp --
 *    SHA-1 compression on the CPU's SHA instructions, four steps per
 *    instruction. Built for those instructions alone (target attribute),
 *    so the rest of the program runs on any x86-64.
 */
#include <immintrin.h>

#include "sha1Int.h"

#define SHA1NI_TARGET __attribute__((target("sha,ssse3,sse4.1")))

namespace {

/*
 * Group --
 *    Steps 4g .. 4g+3. m holds the schedule as a ring of four vectors
 *    (the first word of each in the top lane); e carries E for the next
 *    group and prev the ABCD the next E is derived from.
 */
template <int g>
SHA1NI_TARGET inline void
Group(__m128i &abcd, __m128i &e, __m128i m[4])
{
   if (g >= 4) {
      /* W[i] = rol1(W[i-3] ^ W[i-8] ^ W[i-14] ^ W[i-16]) for four i. */
      __m128i t = _mm_sha1msg1_epu32(m[g % 4], m[(g + 1) % 4]);
      t = _mm_xor_si128(t, m[(g + 2) % 4]);
      m[g % 4] = _mm_sha1msg2_epu32(t, m[(g + 3) % 4]);
   }
   /* e arrives holding E in its top lane; add the four message words. */
   __m128i ew = g == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(e, m[g % 4]);
   e = abcd;
   abcd = _mm_sha1rnds4_epu32(abcd, ew, g / 5);
}

} // namespace


/*
 * Sha1_BlocksShaNi --
 *    state: the chaining words; data, blocks: whole 64-byte blocks.
 */
SHA1NI_TARGET void
Sha1_BlocksShaNi(uint32 state[5], const uint8 *data, size_t blocks)
{
   /* Big-endian words, the first one in the top lane. */
   const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL,
                                          0x08090A0B0C0D0E0FLL);
   __m128i abcd = _mm_shuffle_epi32(
      _mm_loadu_si128((const __m128i *)state), 0x1B);
   __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);

   for (; blocks > 0; blocks--, data += 64) {
      __m128i m[4];
      for (int i = 0; i < 4; i++) {
         m[i] = _mm_shuffle_epi8(
            _mm_loadu_si128((const __m128i *)(data + 16 * i)), reverse);
      }
      __m128i abcdSaved = abcd;
      __m128i eSaved = e0;
      __m128i e = e0;

      Group<0>(abcd, e, m);
      Group<1>(abcd, e, m);
      Group<2>(abcd, e, m);
      Group<3>(abcd, e, m);
      Group<4>(abcd, e, m);
      Group<5>(abcd, e, m);
      Group<6>(abcd, e, m);
      Group<7>(abcd, e, m);
      Group<8>(abcd, e, m);
      Group<9>(abcd, e, m);
      Group<10>(abcd, e, m);
      Group<11>(abcd, e, m);
      Group<12>(abcd, e, m);
      Group<13>(abcd, e, m);
      Group<14>(abcd, e, m);
      Group<15>(abcd, e, m);
      Group<16>(abcd, e, m);
      Group<17>(abcd, e, m);
      Group<18>(abcd, e, m);
      Group<19>(abcd, e, m);

      /* E after step 79 is rol30 of A before the last group. */
      e0 = _mm_sha1nexte_epu32(e, eSaved);
      abcd = _mm_add_epi32(abcd, abcdSaved);
   }
   _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1B));
   state[4] = (uint32)_mm_extract_epi32(e0, 3);
}
