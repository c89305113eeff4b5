/* aesSliceRounds.h --
 *    The rounds of the bitsliced AES, written once for any vector width:
 *    aesSlice.cpp includes this file once per width, inside a namespace
 *    that defines V (the vector type), lanes (blocks per batch) and the
 *    helpers Splat, Broadcast, Shuffle, ShiftRight64, ShiftLeft64,
 *    CmpEq, Counters, LoadBlocks and StoreBlocks, under that width's
 *    target. No include guard, on purpose.
 *
 *    A batch is lanes blocks as eight bit planes: byte j of plane i holds
 *    bit i of state byte j of eight blocks (bit k: block k); a 256-bit
 *    plane holds two such groups, one per 128-bit half.
 */

const size_t batchBytes = (size_t)lanes * AES_BLOCK_SIZE;

/* Exchanges the bits of hi selected by m with the bits of lo N places
 * above them. */
template <int N>
inline void
SwapMove(V &hi, V &lo, V m)
{
   V t = (ShiftRight64<N>(lo) ^ hi) & m;
   hi ^= t;
   lo ^= ShiftLeft64<N>(t);
}

/*
 * Transpose --
 *    b[k]: the k-th block of each group in, plane k out, and the other way
 *    round: per byte position an 8x8 bit transpose, its own inverse.
 *    Always inlined, so the blocks stay in registers at -O2 too.
 */
__attribute__((always_inline)) inline void
Transpose(V b[8])
{
   const V m1 = Splat(0x55);
   const V m2 = Splat(0x33);
   const V m4 = Splat(0x0F);
   SwapMove<1>(b[1], b[0], m1);
   SwapMove<1>(b[3], b[2], m1);
   SwapMove<1>(b[5], b[4], m1);
   SwapMove<1>(b[7], b[6], m1);
   SwapMove<2>(b[2], b[0], m2);
   SwapMove<2>(b[3], b[1], m2);
   SwapMove<2>(b[6], b[4], m2);
   SwapMove<2>(b[7], b[5], m2);
   SwapMove<4>(b[4], b[0], m4);
   SwapMove<4>(b[5], b[1], m4);
   SwapMove<4>(b[6], b[2], m4);
   SwapMove<4>(b[7], b[3], m4);
}

/*
 * KeyPlanes --
 *    words: a round key as four big-endian words; k (out): its planes,
 *    each key bit spread over every block. constant: 0x63 is added to
 *    every byte, the S-box constant the circuit leaves out (it passes
 *    ShiftRows and MixColumns unchanged).
 */
inline void
KeyPlanes(const uint32 *words, bool constant, V k[8])
{
   const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11,
                                     4, 5, 6, 7, 0, 1, 2, 3);
   V key = Broadcast(_mm_shuffle_epi8(
      _mm_loadu_si128((const __m128i *)words), swap));
   if (constant) {
      key ^= Splat(0x63);
   }
   for (int i = 0; i < 8; i++) {
      V bit = Splat((char)(1 << i));
      k[i] = CmpEq(key & bit, bit);
   }
}

inline void
AddRoundKey(V x[8], const V k[8])
{
#pragma GCC unroll 8
   for (int i = 0; i < 8; i++) {
      x[i] ^= k[i];
   }
}

/* Byte j = 4 * column + row; ShiftRows moves row r left by r columns. */
inline void
ShiftRows(V x[8])
{
   const V sr = Broadcast(_mm_set_epi8(11, 6, 1, 12, 7, 2, 13, 8,
                                       3, 14, 9, 4, 15, 10, 5, 0));
#pragma GCC unroll 8
   for (int i = 0; i < 8; i++) {
      x[i] = Shuffle(x[i], sr);
   }
}

/*
 * MixColumns --
 *    With r1, r2 the column rotated up by one and two rows, a column
 *    becomes 2s + 3r1 + r2 + r3 = 2t + r1 + rot2(t), t = s + r1. Doubling
 *    in planes: the top bit moves to bit 0 and into bits 1, 3 and 4.
 */
inline void
MixColumns(V x[8])
{
   const V rot1 = Broadcast(_mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9,
                                         4, 7, 6, 5, 0, 3, 2, 1));
   const V rot2 = Broadcast(_mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10,
                                         5, 4, 7, 6, 1, 0, 3, 2));
   V r1[8], t[8];
#pragma GCC unroll 8
   for (int i = 0; i < 8; i++) {
      r1[i] = Shuffle(x[i], rot1);
      t[i] = x[i] ^ r1[i];
   }
#pragma GCC unroll 8
   for (int i = 0; i < 8; i++) {
      V d = i == 0 ? t[7] : t[i - 1];
      if (i == 1 || i == 3 || i == 4) {
         d ^= t[7];
      }
      x[i] = d ^ r1[i] ^ Shuffle(t[i], rot2);
   }
}

/* A batch, as planes, through the NR rounds. */
template <int NR>
inline void
EncryptPlanes(const V rk[NR + 1][8], V x[8])
{
   AddRoundKey(x, rk[0]);
   for (int r = 1; r < NR; r++) {
      AesSboxPlanes(x);
      ShiftRows(x);
      MixColumns(x);
      AddRoundKey(x, rk[r]);
   }
   AesSboxPlanes(x);
   ShiftRows(x);
   AddRoundKey(x, rk[NR]);
}

template <int NR>
inline void
SetupKeys(const AesSchedule *schedule, V rk[NR + 1][8])
{
   for (int r = 0; r <= NR; r++) {
      KeyPlanes(schedule->ek + 4 * r, r > 0, rk[r]);
   }
}

/* Counter mode over length bytes from byte offset; in may equal out. */
template <int NR>
void
CtrRounds(const AesSchedule *schedule, uint64 offset, const uint8 *in,
          uint8 *out, size_t length)
{
   V rk[NR + 1][8];
   V b[8];
   uint8 ks[batchBytes];
   uint64 index = offset / AES_BLOCK_SIZE;
   size_t skip = (size_t)(offset % AES_BLOCK_SIZE);
   size_t done = 0;

   SetupKeys<NR>(schedule, rk);
   while (done < length) {
      Counters(index, b);
      Transpose(b);
      EncryptPlanes<NR>(rk, b);
      Transpose(b);
      index += lanes;
      if (skip == 0 && length - done >= batchBytes) {
         V d[8];
         LoadBlocks(in + done, d);
         for (int k = 0; k < 8; k++) {
            d[k] ^= b[k];
         }
         StoreBlocks(d, out + done);
         done += batchBytes;
         continue;
      }
      /* A start inside a block or a short end: only part of the batch. */
      StoreBlocks(b, ks);
      size_t n = batchBytes - skip;
      if (n > length - done) {
         n = length - done;
      }
      for (size_t i = 0; i < n; i++) {
         out[done + i] = in[done + i] ^ ks[skip + i];
      }
      done += n;
      skip = 0;
   }
   Crypto_Zero(rk, sizeof rk);
   Crypto_Zero(b, sizeof b);
   Crypto_Zero(ks, sizeof ks);
}

/* Whole blocks on their own (ECB); in may equal out. */
template <int NR>
void
EcbRounds(const AesSchedule *schedule, const uint8 *in, uint8 *out,
          size_t length)
{
   V rk[NR + 1][8];
   V b[8];
   uint8 buf[batchBytes];

   SetupKeys<NR>(schedule, rk);
   for (size_t done = 0; done < length; done += batchBytes) {
      size_t n = length - done < batchBytes ? length - done : batchBytes;
      memset(buf, 0, sizeof buf);
      memcpy(buf, in + done, n);
      LoadBlocks(buf, b);
      Transpose(b);
      EncryptPlanes<NR>(rk, b);
      Transpose(b);
      StoreBlocks(b, buf);
      memcpy(out + done, buf, n);
   }
   Crypto_Zero(rk, sizeof rk);
   Crypto_Zero(b, sizeof b);
   Crypto_Zero(buf, sizeof buf);
}

/* The entry points of this width: the schedule's round count chooses. */
inline void
Ctr(const AesSchedule *schedule, uint64 offset, const uint8 *in,
    uint8 *out, size_t length)
{
   switch (schedule->ek[60]) {
   case 10:
      CtrRounds<10>(schedule, offset, in, out, length);
      break;
   case 12:
      CtrRounds<12>(schedule, offset, in, out, length);
      break;
   default:
      CtrRounds<14>(schedule, offset, in, out, length);
      break;
   }
}

inline void
Ecb(const AesSchedule *schedule, const uint8 *in, uint8 *out,
    size_t length)
{
   switch (schedule->ek[60]) {
   case 10:
      EcbRounds<10>(schedule, in, out, length);
      break;
   case 12:
      EcbRounds<12>(schedule, in, out, length);
      break;
   default:
      EcbRounds<14>(schedule, in, out, length);
      break;
   }
}
