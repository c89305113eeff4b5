/* aes.cpp --
 *    AES (FIPS-197): the key schedules, the portable table-driven code,
 *    the choice between it, the CPU's AES instructions (aesNi.cpp) and,
 *    for counter mode without them, the bitsliced vector code
 *    (aesSlice.cpp), and the cipher operations of the AES-128, AES-192
 *    and AES-256 registry entries.
 */
#include <stdlib.h>
#include <string.h>

#include "aesCircuit.h"
#include "aesInt.h"
#include "cpuCrypto.h"
#include "cryptoInt.h"
#include "log.h"

namespace {

/* ---- Tables, computed at compile time from the field arithmetic ---- */

struct AesTables {
   uint8 sbox[256];
   uint8 isbox[256];
   uint32 te[4][256];    /* inner encryption rounds */
   uint32 tel[4][256];   /* last encryption round */
   uint32 td[4][256];    /* inner decryption rounds */
   uint32 tdl[4][256];   /* last decryption round */
};

constexpr uint8
Xtime(uint8 x)
{
   return (uint8)((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr uint8
Mul(uint8 a, uint8 b)
{
   uint8 p = 0;
   while (b != 0) {
      if (b & 1) {
         p ^= a;
      }
      a = Xtime(a);
      b >>= 1;
   }
   return p;
}

constexpr uint8
Rotl8(uint8 x, int s)
{
   return (uint8)((x << s) | (x >> (8 - s)));
}

constexpr uint32
Ror32(uint32 x, int s)
{
   return s == 0 ? x : (x >> s) | (x << (32 - s));
}

constexpr uint32
Word(uint8 a, uint8 b, uint8 c, uint8 d)
{
   return ((uint32)a << 24) | ((uint32)b << 16) | ((uint32)c << 8) | d;
}

constexpr AesTables
MakeTables()
{
   AesTables t{};

   /* Walk the multiplicative group with generator 3: p runs over x^i and
    * q over its inverse, so the affine map of q is the S-box entry of p. */
   uint8 p = 1;
   uint8 q = 1;
   do {
      p = (uint8)(p ^ (uint8)(p << 1) ^ ((p & 0x80) ? 0x1B : 0));
      q ^= (uint8)(q << 1);
      q ^= (uint8)(q << 2);
      q ^= (uint8)(q << 4);
      if (q & 0x80) {
         q ^= 0x09;
      }
      uint8 x = (uint8)(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^
                        Rotl8(q, 4));
      t.sbox[p] = (uint8)(x ^ 0x63);
   } while (p != 1);
   t.sbox[0] = 0x63;

   for (int i = 0; i < 256; i++) {
      t.isbox[t.sbox[i]] = (uint8)i;
   }
   for (int i = 0; i < 256; i++) {
      uint8 s = t.sbox[i];
      uint8 si = t.isbox[i];
      uint32 e = Word(Mul(s, 2), s, s, Mul(s, 3));
      uint32 el = Word(s, 0, 0, 0);
      uint32 d = Word(Mul(si, 14), Mul(si, 9), Mul(si, 13), Mul(si, 11));
      uint32 dl = Word(si, 0, 0, 0);
      for (int k = 0; k < 4; k++) {
         t.te[k][i] = Ror32(e, 8 * k);
         t.tel[k][i] = Ror32(el, 8 * k);
         t.td[k][i] = Ror32(d, 8 * k);
         t.tdl[k][i] = Ror32(dl, 8 * k);
      }
   }
   return t;
}

constexpr AesTables T = MakeTables();

static_assert(T.sbox[0x00] == 0x63 && T.sbox[0x53] == 0xED &&
              T.isbox[0x63] == 0x00, "S-box of FIPS-197");

/* The bit-plane circuit of the vector code gives the same S-box. */
constexpr bool
SboxCircuitMatchesTable()
{
   for (int v = 0; v < 256; v++) {
      unsigned x[8] = {};
      for (int i = 0; i < 8; i++) {
         x[i] = (unsigned)(v >> i) & 1;
      }
      AesSboxPlanes(x);
      unsigned s = 0;
      for (int i = 0; i < 8; i++) {
         s |= x[i] << i;
      }
      if ((s ^ 0x63) != T.sbox[v]) {
         return false;
      }
   }
   return true;
}

static_assert(SboxCircuitMatchesTable(), "S-box circuit");

inline uint32
Load32(const uint8 *p)
{
   return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) |
          ((uint32)p[2] << 8) | p[3];
}

inline void
Store32(uint8 *p, uint32 v)
{
   p[0] = (uint8)(v >> 24);
   p[1] = (uint8)(v >> 16);
   p[2] = (uint8)(v >> 8);
   p[3] = (uint8)v;
}

inline uint32
SubWord(uint32 w)
{
   return Word(T.sbox[w >> 24], T.sbox[(w >> 16) & 0xFF],
               T.sbox[(w >> 8) & 0xFF], T.sbox[w & 0xFF]);
}

/* InvMixColumns of one word: td undoes the S-box it is built on. */
inline uint32
InvMixWord(uint32 w)
{
   return T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xFF]] ^
          T.td[2][T.sbox[(w >> 8) & 0xFF]] ^ T.td[3][T.sbox[w & 0xFF]];
}

inline int
Rounds(const AesSchedule *s)
{
   return (int)s->ek[60];
}

/* One block in words, so the bulk routines keep the chain in registers:
 * always inlined, since -O2 would call them and pass the words through
 * memory. */
/* Rounds first .. nr of the encryption, on the state after round
 * first - 1. */
__attribute__((always_inline)) inline void
EncryptFrom(const AesSchedule *s, int first, uint32 &s0, uint32 &s1,
            uint32 &s2, uint32 &s3)
{
   const uint32 *rk = s->ek + 4 * (first - 1);
   int nr = Rounds(s);
   uint32 t0, t1, t2, t3;

   for (int r = first; r < nr; r++) {
      rk += 4;
      t0 = T.te[0][s0 >> 24] ^ T.te[1][(s1 >> 16) & 0xFF] ^
           T.te[2][(s2 >> 8) & 0xFF] ^ T.te[3][s3 & 0xFF] ^ rk[0];
      t1 = T.te[0][s1 >> 24] ^ T.te[1][(s2 >> 16) & 0xFF] ^
           T.te[2][(s3 >> 8) & 0xFF] ^ T.te[3][s0 & 0xFF] ^ rk[1];
      t2 = T.te[0][s2 >> 24] ^ T.te[1][(s3 >> 16) & 0xFF] ^
           T.te[2][(s0 >> 8) & 0xFF] ^ T.te[3][s1 & 0xFF] ^ rk[2];
      t3 = T.te[0][s3 >> 24] ^ T.te[1][(s0 >> 16) & 0xFF] ^
           T.te[2][(s1 >> 8) & 0xFF] ^ T.te[3][s2 & 0xFF] ^ rk[3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
   }
   rk += 4;
   t0 = T.tel[0][s0 >> 24] ^ T.tel[1][(s1 >> 16) & 0xFF] ^
        T.tel[2][(s2 >> 8) & 0xFF] ^ T.tel[3][s3 & 0xFF] ^ rk[0];
   t1 = T.tel[0][s1 >> 24] ^ T.tel[1][(s2 >> 16) & 0xFF] ^
        T.tel[2][(s3 >> 8) & 0xFF] ^ T.tel[3][s0 & 0xFF] ^ rk[1];
   t2 = T.tel[0][s2 >> 24] ^ T.tel[1][(s3 >> 16) & 0xFF] ^
        T.tel[2][(s0 >> 8) & 0xFF] ^ T.tel[3][s1 & 0xFF] ^ rk[2];
   t3 = T.tel[0][s3 >> 24] ^ T.tel[1][(s0 >> 16) & 0xFF] ^
        T.tel[2][(s1 >> 8) & 0xFF] ^ T.tel[3][s2 & 0xFF] ^ rk[3];
   s0 = t0;
   s1 = t1;
   s2 = t2;
   s3 = t3;
}

__attribute__((always_inline)) inline void
EncryptWords(const AesSchedule *s, uint32 &s0, uint32 &s1, uint32 &s2,
             uint32 &s3)
{
   s0 ^= s->ek[0];
   s1 ^= s->ek[1];
   s2 ^= s->ek[2];
   s3 ^= s->ek[3];
   EncryptFrom(s, 1, s0, s1, s2, s3);
}

__attribute__((always_inline)) inline void
DecryptWords(const AesSchedule *s, uint32 &s0, uint32 &s1, uint32 &s2,
             uint32 &s3)
{
   const uint32 *rk = s->dk;
   int nr = Rounds(s);
   uint32 t0, t1, t2, t3;

   s0 ^= rk[0];
   s1 ^= rk[1];
   s2 ^= rk[2];
   s3 ^= rk[3];
   for (int r = 1; r < nr; r++) {
      rk += 4;
      t0 = T.td[0][s0 >> 24] ^ T.td[1][(s3 >> 16) & 0xFF] ^
           T.td[2][(s2 >> 8) & 0xFF] ^ T.td[3][s1 & 0xFF] ^ rk[0];
      t1 = T.td[0][s1 >> 24] ^ T.td[1][(s0 >> 16) & 0xFF] ^
           T.td[2][(s3 >> 8) & 0xFF] ^ T.td[3][s2 & 0xFF] ^ rk[1];
      t2 = T.td[0][s2 >> 24] ^ T.td[1][(s1 >> 16) & 0xFF] ^
           T.td[2][(s0 >> 8) & 0xFF] ^ T.td[3][s3 & 0xFF] ^ rk[2];
      t3 = T.td[0][s3 >> 24] ^ T.td[1][(s2 >> 16) & 0xFF] ^
           T.td[2][(s1 >> 8) & 0xFF] ^ T.td[3][s0 & 0xFF] ^ rk[3];
      s0 = t0;
      s1 = t1;
      s2 = t2;
      s3 = t3;
   }
   rk += 4;
   t0 = T.tdl[0][s0 >> 24] ^ T.tdl[1][(s3 >> 16) & 0xFF] ^
        T.tdl[2][(s2 >> 8) & 0xFF] ^ T.tdl[3][s1 & 0xFF] ^ rk[0];
   t1 = T.tdl[0][s1 >> 24] ^ T.tdl[1][(s0 >> 16) & 0xFF] ^
        T.tdl[2][(s3 >> 8) & 0xFF] ^ T.tdl[3][s2 & 0xFF] ^ rk[1];
   t2 = T.tdl[0][s2 >> 24] ^ T.tdl[1][(s1 >> 16) & 0xFF] ^
        T.tdl[2][(s0 >> 8) & 0xFF] ^ T.tdl[3][s3 & 0xFF] ^ rk[2];
   t3 = T.tdl[0][s3 >> 24] ^ T.tdl[1][(s2 >> 16) & 0xFF] ^
        T.tdl[2][(s1 >> 8) & 0xFF] ^ T.tdl[3][s0 & 0xFF] ^ rk[3];
   s0 = t0;
   s1 = t1;
   s2 = t2;
   s3 = t3;
}

/*
 * DecryptPair --
 *    Two blocks through the rounds side by side, so that neither waits
 *    on the other's lookups. s holds each block as four words. The loops
 *    over words and blocks are unrolled by pragma (-O2 would keep them and
 *    the state in memory), so the eight words live in registers.
 */
inline void
DecryptPair(const AesSchedule *sch, uint32 s[2][4])
{
   const uint32 *rk = sch->dk;
   int nr = Rounds(sch);
   uint32 t[2][4];

#pragma GCC unroll 4
   for (int j = 0; j < 2; j++) {
#pragma GCC unroll 4
      for (int i = 0; i < 4; i++) {
         s[j][i] ^= rk[i];
      }
   }
   for (int r = 1; r < nr; r++) {
      rk += 4;
#pragma GCC unroll 4
      for (int j = 0; j < 2; j++) {
#pragma GCC unroll 4
         for (int i = 0; i < 4; i++) {
            t[j][i] = T.td[0][s[j][i] >> 24] ^
                      T.td[1][(s[j][(i + 3) & 3] >> 16) & 0xFF] ^
                      T.td[2][(s[j][(i + 2) & 3] >> 8) & 0xFF] ^
                      T.td[3][s[j][(i + 1) & 3] & 0xFF] ^ rk[i];
         }
      }
      memcpy(s, t, sizeof t);
   }
   rk += 4;
#pragma GCC unroll 4
   for (int j = 0; j < 2; j++) {
#pragma GCC unroll 4
      for (int i = 0; i < 4; i++) {
         t[j][i] = T.tdl[0][s[j][i] >> 24] ^
                   T.tdl[1][(s[j][(i + 3) & 3] >> 16) & 0xFF] ^
                   T.tdl[2][(s[j][(i + 2) & 3] >> 8) & 0xFF] ^
                   T.tdl[3][s[j][(i + 1) & 3] & 0xFF] ^ rk[i];
      }
   }
   memcpy(s, t, sizeof t);
}

/* The counter block of a block index: 64-bit little-endian, then zeros,
 * as words in the cipher's big-endian load order. */
inline void
CounterWords(uint64 index, uint32 &c0, uint32 &c1, uint32 &c2, uint32 &c3)
{
   c0 = __builtin_bswap32((uint32)index);
   c1 = __builtin_bswap32((uint32)(index >> 32));
   c2 = 0;
   c3 = 0;
}

/*
 * CounterRun --
 *    Counter mode's blocks differ, over a run of 256 block indices, only
 *    in their first byte (the index's low byte). After the first round
 *    three of the four state words are the same for the whole run, and
 *    after the second each word differs only by one lookup: both rounds
 *    are worked out once a run.
 */
struct CounterRun {
   uint64 high;     /* index >> 8 of the run */
   uint32 u0;       /* round 1, word 0 without the low byte's lookup */
   uint32 w[4];     /* round 2 without word 0's lookups */
};

void
CounterRunSetup(const AesSchedule *sch, uint64 index, CounterRun *run)
{
   const uint32 *rk = sch->ek;
   uint32 c0, c1, c2, c3;
   CounterWords(index & ~(uint64)0xFF, c0, c1, c2, c3);
   uint32 s0 = c0 ^ rk[0], s1 = c1 ^ rk[1], s2 = c2 ^ rk[2], s3 = c3 ^ rk[3];
   uint32 t1 = T.te[0][s1 >> 24] ^ T.te[1][(s2 >> 16) & 0xFF] ^
               T.te[2][(s3 >> 8) & 0xFF] ^ T.te[3][s0 & 0xFF] ^ rk[5];
   uint32 t2 = T.te[0][s2 >> 24] ^ T.te[1][(s3 >> 16) & 0xFF] ^
               T.te[2][(s0 >> 8) & 0xFF] ^ T.te[3][s1 & 0xFF] ^ rk[6];
   uint32 t3 = T.te[0][s3 >> 24] ^ T.te[1][(s0 >> 16) & 0xFF] ^
               T.te[2][(s1 >> 8) & 0xFF] ^ T.te[3][s2 & 0xFF] ^ rk[7];
   run->high = index >> 8;
   run->u0 = T.te[1][(s1 >> 16) & 0xFF] ^ T.te[2][(s2 >> 8) & 0xFF] ^
             T.te[3][s3 & 0xFF] ^ rk[4];
   run->w[0] = T.te[1][(t1 >> 16) & 0xFF] ^ T.te[2][(t2 >> 8) & 0xFF] ^
               T.te[3][t3 & 0xFF] ^ rk[8];
   run->w[1] = T.te[0][t1 >> 24] ^ T.te[1][(t2 >> 16) & 0xFF] ^
               T.te[2][(t3 >> 8) & 0xFF] ^ rk[9];
   run->w[2] = T.te[0][t2 >> 24] ^ T.te[1][(t3 >> 16) & 0xFF] ^
               T.te[3][t1 & 0xFF] ^ rk[10];
   run->w[3] = T.te[0][t3 >> 24] ^ T.te[2][(t1 >> 8) & 0xFF] ^
               T.te[3][t2 & 0xFF] ^ rk[11];
}

/* The key stream block of index, from its run's two rounds. */
inline void
CounterBlock(const AesSchedule *sch, const CounterRun *run, uint64 index,
             uint32 &k0, uint32 &k1, uint32 &k2, uint32 &k3)
{
   uint32 t0 = run->u0 ^ T.te[0][(uint8)index ^ (sch->ek[0] >> 24)];
   k0 = run->w[0] ^ T.te[0][t0 >> 24];
   k1 = run->w[1] ^ T.te[3][t0 & 0xFF];
   k2 = run->w[2] ^ T.te[2][(t0 >> 8) & 0xFF];
   k3 = run->w[3] ^ T.te[1][(t0 >> 16) & 0xFF];
   EncryptFrom(sch, 3, k0, k1, k2, k3);
}

} // namespace


/*
 * Aes_KeySetup --
 *    schedule (out); key, keyLength: the key, its length in bytes or bits.
 *    Returns the round count, 0 for an unusable length.
 */
int
Aes_KeySetup(AesSchedule *schedule, const uint8 *key, unsigned keyLength)
{
   unsigned nk;
   switch (keyLength) {
   case 16: case 128: nk = 4; break;
   case 24: case 192: nk = 6; break;
   case 32: case 256: nk = 8; break;
   default: return 0;
   }
   int nr = (int)nk + 6;
   unsigned words = 4 * (unsigned)(nr + 1);
   uint32 *w = schedule->ek;

   memset(schedule, 0, sizeof *schedule);
   for (unsigned i = 0; i < nk; i++) {
      w[i] = Load32(key + 4 * i);
   }
   uint8 rcon = 1;
   for (unsigned i = nk; i < words; i++) {
      uint32 temp = w[i - 1];
      if (i % nk == 0) {
         temp = SubWord((temp << 8) | (temp >> 24)) ^ ((uint32)rcon << 24);
         rcon = Xtime(rcon);
      } else if (nk > 6 && i % nk == 4) {
         temp = SubWord(temp);
      }
      w[i] = w[i - nk] ^ temp;
   }
   schedule->ek[60] = (uint32)nr;

   /* Equivalent inverse cipher: round keys in reverse order, the inner
    * ones passed through InvMixColumns. */
   for (int r = 0; r <= nr; r++) {
      for (int j = 0; j < 4; j++) {
         uint32 k = w[4 * (nr - r) + j];
         schedule->dk[4 * r + j] = (r == 0 || r == nr) ? k : InvMixWord(k);
      }
   }
   return nr;
}


namespace {

void
PortableEncryptBlock(const AesSchedule *schedule, const uint8 *in,
                     uint8 *out)
{
   uint32 s0 = Load32(in), s1 = Load32(in + 4);
   uint32 s2 = Load32(in + 8), s3 = Load32(in + 12);
   EncryptWords(schedule, s0, s1, s2, s3);
   Store32(out, s0);
   Store32(out + 4, s1);
   Store32(out + 8, s2);
   Store32(out + 12, s3);
}


void
PortableDecryptBlock(const AesSchedule *schedule, const uint8 *in,
                     uint8 *out)
{
   uint32 s0 = Load32(in), s1 = Load32(in + 4);
   uint32 s2 = Load32(in + 8), s3 = Load32(in + 12);
   DecryptWords(schedule, s0, s1, s2, s3);
   Store32(out, s0);
   Store32(out + 4, s1);
   Store32(out + 8, s2);
   Store32(out + 12, s3);
}


/*
 * PortableCBCEncrypt --
 *    schedule; iv: chain in and out; in, out, length: whole blocks.
 */
void
PortableCBCEncrypt(const AesSchedule *schedule, uint8 *iv, const uint8 *in,
                   uint8 *out, size_t length)
{
   uint32 c0 = Load32(iv), c1 = Load32(iv + 4);
   uint32 c2 = Load32(iv + 8), c3 = Load32(iv + 12);

   for (size_t off = 0; off + AES_BLOCK_SIZE <= length; off += AES_BLOCK_SIZE) {
      c0 ^= Load32(in + off);
      c1 ^= Load32(in + off + 4);
      c2 ^= Load32(in + off + 8);
      c3 ^= Load32(in + off + 12);
      EncryptWords(schedule, c0, c1, c2, c3);
      Store32(out + off, c0);
      Store32(out + off + 4, c1);
      Store32(out + off + 8, c2);
      Store32(out + off + 12, c3);
   }
   Store32(iv, c0);
   Store32(iv + 4, c1);
   Store32(iv + 8, c2);
   Store32(iv + 12, c3);
}


/*
 * PortableCBCDecrypt --
 *    As PortableCBCEncrypt; each ciphertext block is read before its output
 *    is written, so in may equal out.
 */
void
PortableCBCDecrypt(const AesSchedule *schedule, uint8 *iv, const uint8 *in,
                   uint8 *out, size_t length)
{
   uint32 c0 = Load32(iv), c1 = Load32(iv + 4);
   uint32 c2 = Load32(iv + 8), c3 = Load32(iv + 12);

   size_t off = 0;
   for (; off + 2 * AES_BLOCK_SIZE <= length; off += 2 * AES_BLOCK_SIZE) {
      uint32 s[2][4], n[2][4];
#pragma GCC unroll 4
      for (int j = 0; j < 2; j++) {
#pragma GCC unroll 4
         for (int i = 0; i < 4; i++) {
            n[j][i] = s[j][i] = Load32(in + off + 16 * j + 4 * i);
         }
      }
      DecryptPair(schedule, s);
      Store32(out + off, s[0][0] ^ c0);
      Store32(out + off + 4, s[0][1] ^ c1);
      Store32(out + off + 8, s[0][2] ^ c2);
      Store32(out + off + 12, s[0][3] ^ c3);
#pragma GCC unroll 4
      for (int i = 0; i < 4; i++) {
         Store32(out + off + 16 + 4 * i, s[1][i] ^ n[0][i]);
      }
      c0 = n[1][0];
      c1 = n[1][1];
      c2 = n[1][2];
      c3 = n[1][3];
   }
   for (; off + AES_BLOCK_SIZE <= length; off += AES_BLOCK_SIZE) {
      uint32 n0 = Load32(in + off), n1 = Load32(in + off + 4);
      uint32 n2 = Load32(in + off + 8), n3 = Load32(in + off + 12);
      uint32 s0 = n0, s1 = n1, s2 = n2, s3 = n3;
      DecryptWords(schedule, s0, s1, s2, s3);
      Store32(out + off, s0 ^ c0);
      Store32(out + off + 4, s1 ^ c1);
      Store32(out + off + 8, s2 ^ c2);
      Store32(out + off + 12, s3 ^ c3);
      c0 = n0;
      c1 = n1;
      c2 = n2;
      c3 = n3;
   }
   Store32(iv, c0);
   Store32(iv + 4, c1);
   Store32(iv + 8, c2);
   Store32(iv + 12, c3);
}


/*
 * PortableCTR --
 *    schedule; offset: byte position in the stream; in, out, length.
 */
void
PortableCTR(const AesSchedule *schedule, uint64 offset, const uint8 *in,
            uint8 *out, size_t length)
{
   uint64 index = offset / AES_BLOCK_SIZE;
   size_t skip = (size_t)(offset % AES_BLOCK_SIZE);
   uint8 ks[AES_BLOCK_SIZE];
   size_t done = 0;

   if (length == 0) {
      return;
   }
   if (skip != 0) {
      uint32 k0, k1, k2, k3;
      CounterWords(index++, k0, k1, k2, k3);
      EncryptWords(schedule, k0, k1, k2, k3);
      Store32(ks, k0);
      Store32(ks + 4, k1);
      Store32(ks + 8, k2);
      Store32(ks + 12, k3);
      for (; skip < AES_BLOCK_SIZE && done < length; skip++, done++) {
         out[done] = in[done] ^ ks[skip];
      }
   }
   CounterRun run;
   run.high = ~(uint64)0;
   while (length - done >= AES_BLOCK_SIZE) {
      uint32 k0, k1, k2, k3;
      if (index >> 8 != run.high) {
         CounterRunSetup(schedule, index, &run);
      }
      CounterBlock(schedule, &run, index++, k0, k1, k2, k3);
      Store32(out + done, Load32(in + done) ^ k0);
      Store32(out + done + 4, Load32(in + done + 4) ^ k1);
      Store32(out + done + 8, Load32(in + done + 8) ^ k2);
      Store32(out + done + 12, Load32(in + done + 12) ^ k3);
      done += AES_BLOCK_SIZE;
   }
   if (done < length) {
      uint32 k0, k1, k2, k3;
      CounterWords(index, k0, k1, k2, k3);
      EncryptWords(schedule, k0, k1, k2, k3);
      Store32(ks, k0);
      Store32(ks + 4, k1);
      Store32(ks + 8, k2);
      Store32(ks + 12, k3);
      for (size_t i = 0; done < length; i++, done++) {
         out[done] = in[done] ^ ks[i];
      }
   }
   Crypto_Zero(ks, sizeof ks);
   Crypto_Zero(&run, sizeof run);
}


} // namespace


/* ---- The five operations on whichever code this CPU runs best ---- */

namespace {

inline bool
UseAesNi()
{
   return (CpuCrypto_Features() & CPU_CRYPTO_AES) != 0;
}

} // namespace

void
Aes_EncryptBlock(const AesSchedule *schedule, const uint8 *in, uint8 *out)
{
   if (UseAesNi()) {
      AesNi_EncryptBlock(schedule, in, out);
   } else {
      PortableEncryptBlock(schedule, in, out);
   }
}

void
Aes_DecryptBlock(const AesSchedule *schedule, const uint8 *in, uint8 *out)
{
   if (UseAesNi()) {
      AesNi_DecryptBlock(schedule, in, out);
   } else {
      PortableDecryptBlock(schedule, in, out);
   }
}

void
Aes_CBCEncrypt(const AesSchedule *schedule, uint8 *iv, const uint8 *in,
               uint8 *out, size_t length)
{
   if (UseAesNi()) {
      AesNi_CBCEncrypt(schedule, iv, in, out, length);
   } else {
      PortableCBCEncrypt(schedule, iv, in, out, length);
   }
}

void
Aes_CBCDecrypt(const AesSchedule *schedule, uint8 *iv, const uint8 *in,
               uint8 *out, size_t length)
{
   if (UseAesNi()) {
      AesNi_CBCDecrypt(schedule, iv, in, out, length);
   } else {
      PortableCBCDecrypt(schedule, iv, in, out, length);
   }
}

void
Aes_CBCRuns(const AesSchedule *schedule, const uint8 *seed, uint64 first,
            size_t runLength, bool encrypt, const uint8 *in, uint8 *out,
            size_t count)
{
   if (UseAesNi()) {
      AesNi_CBCRuns(schedule, seed, first, runLength, encrypt, in, out,
                    count);
      return;
   }
   uint8 work[AES_BLOCK_SIZE];
   uint8 iv[AES_BLOCK_SIZE];
   for (size_t r = 0; r < count; r++) {
      uint64 index = first + r;
      memcpy(work, seed, sizeof work);
      for (int i = 0; i < 8; i++) {
         work[i] ^= (uint8)(index >> (56 - 8 * i));
      }
      PortableEncryptBlock(schedule, work, iv);
      if (encrypt) {
         PortableCBCEncrypt(schedule, iv, in + r * runLength,
                            out + r * runLength, runLength);
      } else {
         PortableCBCDecrypt(schedule, iv, in + r * runLength,
                            out + r * runLength, runLength);
      }
   }
   Crypto_Zero(work, sizeof work);
   Crypto_Zero(iv, sizeof iv);
}

void
Aes_CTR(const AesSchedule *schedule, uint64 offset, const uint8 *in,
        uint8 *out, size_t length)
{
   uint32 features = CpuCrypto_Features();
   if ((features & CPU_CRYPTO_AES) != 0) {
      AesNi_CTR(schedule, offset, in, out, length);
   } else if ((features & CPU_CRYPTO_SSSE3) != 0) {
      AesSlice_CTR(schedule, offset, in, out, length);
   } else {
      PortableCTR(schedule, offset, in, out, length);
   }
}


/* ---- The registry's cipher operations ---- */

namespace {

const AesSchedule *
Schedule(const CryptoKey *key)
{
   return (const AesSchedule *)key->cipherState;
}

/*
 * AesPrepareKey --
 *    key: a new key. Attaches both schedules. Returns 0, 1 for a length
 *    other than the cipher's key size, 6.
 */
CryptoError
AesPrepareKey(CryptoKey *key)
{
   if (key->keyLength != key->cipher->keySize) {
      Log("can't use %u-bit key with %u-bit cipher\n",
          (unsigned)(key->keyLength * 8), key->cipher->keySize * 8);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   AesSchedule *s = (AesSchedule *)malloc(sizeof *s);
   if (s == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   if (Aes_KeySetup(s, key->keyBytes, (unsigned)key->keyLength) == 0) {
      CryptoFreeClear(s, sizeof *s);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   key->cipherState = s;
   return CRYPTO_ERROR_SUCCESS;
}

void
AesCleanupKey(CryptoKey *key)
{
   CryptoFreeClear(key->cipherState, sizeof(AesSchedule));
   key->cipherState = NULL;
}

/*
 * AesGenerateKey --
 *    cipher; bytes, length (out): key-size fresh random bytes.
 */
CryptoError
AesGenerateKey(const CryptoCipher *cipher, uint8 **bytes, size_t *length)
{
   *bytes = NULL;
   *length = 0;
   uint8 *b = (uint8 *)malloc(cipher->keySize);
   if (b == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   CryptoError err = CryptoRandom_GetBytes(b, cipher->keySize);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoFreeClear(b, cipher->keySize);
      return err;
   }
   *bytes = b;
   *length = cipher->keySize;
   return CRYPTO_ERROR_SUCCESS;
}

void
AesEncryptBlockOp(const CryptoKey *key, const uint8 *in, uint8 *out)
{
   Aes_EncryptBlock(Schedule(key), in, out);
}

void
AesDecryptBlockOp(const CryptoKey *key, const uint8 *in, uint8 *out)
{
   Aes_DecryptBlock(Schedule(key), in, out);
}

void
AesCBCEncryptOp(const CryptoKey *key, uint8 *iv, const uint8 *in, uint8 *out,
                size_t length)
{
   Aes_CBCEncrypt(Schedule(key), iv, in, out, length);
}

void
AesCBCDecryptOp(const CryptoKey *key, uint8 *iv, const uint8 *in, uint8 *out,
                size_t length)
{
   Aes_CBCDecrypt(Schedule(key), iv, in, out, length);
}

void
AesCTROp(const CryptoKey *key, uint64 offset, const uint8 *in, uint8 *out,
         size_t length)
{
   Aes_CTR(Schedule(key), offset, in, out, length);
}

void
AesCBCRunsOp(const CryptoKey *key, const uint8 *seed, uint64 first,
             size_t runLength, Bool encrypt, const uint8 *in, uint8 *out,
             size_t count)
{
   Aes_CBCRuns(Schedule(key), seed, first, runLength, encrypt != FALSE, in,
               out, count);
}

} // namespace

const CryptoCipherOps cryptoAesOps = {
   AesPrepareKey,
   AesGenerateKey,
   NULL,               /* derive public key */
   AesCleanupKey,
   AesEncryptBlockOp,
   AesDecryptBlockOp,
   NULL,               /* public-key encrypt */
   NULL,               /* public-key decrypt */
   NULL,               /* sign */
   NULL,               /* verify */
   NULL,               /* import key text */
   NULL,               /* export key text */
   AesCBCEncryptOp,
   AesCBCDecryptOp,
   AesCTROp,
   AesCBCRunsOp,
};
