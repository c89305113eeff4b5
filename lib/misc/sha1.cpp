/* sha1.cpp --
 *    SHA-1 (FIPS 180-1). The crypto layer's HMAC and key derivation sit on it.
 */
#include <string.h>

#include "sha1.h"

namespace {

inline uint32
Rol(uint32 v, int n)
{
   return (v << n) | (v >> (32 - n));
}

/*
 * Sha1Transform --
 *    Folds one 64-byte block into the five state words.
 */
void
Sha1Transform(uint32 state[5], const uint8 block[64])
{
   uint32 w[80];
   for (int i = 0; i < 16; i++) {
      w[i] = (uint32)block[4 * i] << 24 | (uint32)block[4 * i + 1] << 16 |
             (uint32)block[4 * i + 2] << 8 | (uint32)block[4 * i + 3];
   }
   for (int i = 16; i < 80; i++) {
      w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
   }

   uint32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
   for (int i = 0; i < 80; i++) {
      uint32 f, k;
      if (i < 20) {
         f = (b & c) | (~b & d);
         k = 0x5A827999;
      } else if (i < 40) {
         f = b ^ c ^ d;
         k = 0x6ED9EBA1;
      } else if (i < 60) {
         f = (b & c) | (b & d) | (c & d);
         k = 0x8F1BBCDC;
      } else {
         f = b ^ c ^ d;
         k = 0xCA62C1D6;
      }
      uint32 t = Rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = t;
   }
   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
   state[4] += e;

   /* The schedule holds message words; do not leave them on the stack. */
   volatile uint32 *vw = w;
   for (int i = 0; i < 80; i++) {
      vw[i] = 0;
   }
}

} // namespace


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
   memcpy(context->buffer + used, p, fill);
   Sha1Transform(context->state, context->buffer);
   p += fill;
   len -= fill;
   while (len >= 64) {
      Sha1Transform(context->state, p);
      p += 64;
      len -= 64;
   }
   memcpy(context->buffer, p, len);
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
