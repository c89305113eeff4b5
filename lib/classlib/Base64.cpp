/* Base64.cpp --
 *    Base64 with the standard alphabet and "=" padding.
 */
#include "vma/Convert.h"

#include "vma/Exceptions.h"

namespace vma {

namespace {

const char alphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* 0-63 for the alphabet, 64 for "=", -1 for anything else. */
int
DecodeChar(char c)
{
   if (c >= 'A' && c <= 'Z') {
      return c - 'A';
   }
   if (c >= 'a' && c <= 'z') {
      return c - 'a' + 26;
   }
   if (c >= '0' && c <= '9') {
      return c - '0' + 52;
   }
   if (c == '+') {
      return 62;
   }
   if (c == '/') {
      return 63;
   }
   if (c == '=') {
      return 64;
   }
   return -1;
}

[[noreturn]] void
Fail(const char *text)
{
   throw new RuntimeException(text);
}

} // namespace


void
Base64Encode(const void *source, int sourceLength, char *target, int &targetLength)
{
   const unsigned char *src = (const unsigned char *)source;
   int needed = ((sourceLength + 2) / 3) * 4;

   if (target == nullptr) {
      targetLength = needed;
      return;
   }
   if (targetLength < needed) {
      Fail("target buffer too small");
   }

   char *out = target;
   int i = 0;
   for (; i + 3 <= sourceLength; i += 3) {
      uint32_t v = (uint32_t)src[i] << 16 | (uint32_t)src[i + 1] << 8 | src[i + 2];
      *out++ = alphabet[v >> 18 & 0x3f];
      *out++ = alphabet[v >> 12 & 0x3f];
      *out++ = alphabet[v >> 6 & 0x3f];
      *out++ = alphabet[v & 0x3f];
   }
   int left = sourceLength - i;
   if (left == 2) {
      uint32_t v = (uint32_t)src[i] << 16 | (uint32_t)src[i + 1] << 8;
      *out++ = alphabet[v >> 18 & 0x3f];
      *out++ = alphabet[v >> 12 & 0x3f];
      *out++ = alphabet[v >> 6 & 0x3f];
      *out++ = '=';
   } else if (left == 1) {
      uint32_t v = (uint32_t)src[i] << 16;
      *out++ = alphabet[v >> 18 & 0x3f];
      *out++ = alphabet[v >> 12 & 0x3f];
      *out++ = '=';
      *out++ = '=';
   }
   targetLength = needed;
}


void
Base64Decode(const char *source, int sourceLength, void *target, int &targetLength)
{
   unsigned char *dst = (unsigned char *)target;

   if (sourceLength < 0 || sourceLength % 4 != 0) {
      Fail("sourceLen not a multiple of 4");
   }
   int needed = (sourceLength / 4) * 3;
   if (target == nullptr) {
      targetLength = needed;
      return;
   }
   if (targetLength < needed) {
      Fail("target buffer too small");
   }

   int decoded = 0;
   for (int g = 0; g < sourceLength; g += 4) {
      bool last = g + 4 == sourceLength;
      uint32_t v = 0;
      int pads = 0;

      for (int k = 0; k < 4; k++) {
         int d = DecodeChar(source[g + k]);
         if (d < 0) {
            Fail("bad character");
         }
         if (d == 64) {
            /* "=" only as the third or fourth character of the last group. */
            if (!last || k < 2) {
               Fail("bad character");
            }
            d = 0;
            pads++;
         }
         v = v << 6 | (uint32_t)d;
      }

      unsigned char bytes[3] = {
         (unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v
      };
      for (int k = 0; k < 3 - pads; k++) {
         dst[decoded++] = bytes[k];
      }
   }
   targetLength = decoded;
}

} // namespace vma
