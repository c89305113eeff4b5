/* base64.cpp --
 *    Base64 (RFC 4648, section 4) into caller buffers or new allocations.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"

namespace {

const char kAlphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum : int8 {
   CLASS_END = -1,      /* NUL or "=": the text ends */
   CLASS_SPACE = -2,    /* skipped */
   CLASS_INVALID = -3,
};

struct DecodeTable {
   int8 cls[256];

   DecodeTable()
   {
      for (int c = 0; c < 256; c++) {
         cls[c] = isspace(c) ? CLASS_SPACE : CLASS_INVALID;
      }
      for (int i = 0; i < 64; i++) {
         cls[(uint8)kAlphabet[i]] = (int8)i;
      }
      cls[0] = CLASS_END;
      cls[(uint8)'='] = CLASS_END;
   }
};

/* Built on first use; white space follows the locale in force then. */
const DecodeTable &
Table()
{
   static const DecodeTable table;
   return table;
}

/* ceil(n / 3) * 4, or SIZE_MAX when that does not fit. */
size_t
EncodedChars(size_t n)
{
   size_t groups = n / 3 + (n % 3 != 0);
   if (groups > SIZE_MAX / 4) {
      return SIZE_MAX;
   }
   return groups * 4;
}

} // namespace


/*
 * Base64_Encode --
 *    src, srcLength: the bytes; target, targSize: the text buffer;
 *    dataLength (out): text length without the NUL.
 *    Returns FALSE (target untouched, *dataLength 0) when the text and its
 *    NUL do not fit.
 */
Bool
Base64_Encode(const uint8 *src, size_t srcLength,
              char *target, size_t targSize, size_t *dataLength)
{
   size_t need = EncodedChars(srcLength);
   if (need == SIZE_MAX || need >= targSize) {
      *dataLength = 0;
      return FALSE;
   }

   char *out = target;
   while (srcLength >= 3) {
      uint32 v = (uint32)src[0] << 16 | (uint32)src[1] << 8 | src[2];
      *out++ = kAlphabet[v >> 18];
      *out++ = kAlphabet[(v >> 12) & 63];
      *out++ = kAlphabet[(v >> 6) & 63];
      *out++ = kAlphabet[v & 63];
      src += 3;
      srcLength -= 3;
   }
   if (srcLength > 0) {
      uint32 v = (uint32)src[0] << 16 | (srcLength > 1 ? (uint32)src[1] << 8 : 0);
      *out++ = kAlphabet[v >> 18];
      *out++ = kAlphabet[(v >> 12) & 63];
      *out++ = srcLength > 1 ? kAlphabet[(v >> 6) & 63] : '=';
      *out++ = '=';
   }
   *out = '\0';
   *dataLength = (size_t)(out - target);
   return TRUE;
}


/*
 * Base64_Decode --
 *    src: NUL-terminated text; target, targSize: the byte buffer;
 *    dataLength (out): bytes written (0 on failure).
 *    Returns FALSE for a byte outside the alphabet and white space, or
 *    when a further character arrives with the buffer already full.
 */
Bool
Base64_Decode(const char *src, uint8 *target, size_t targSize,
              size_t *dataLength)
{
   const DecodeTable &table = Table();
   uint32 acc = 0;
   int bits = 0;
   size_t written = 0;

   for (const uint8 *p = (const uint8 *)src; ; p++) {
      int8 c = table.cls[*p];
      if (c == CLASS_END) {
         break;
      }
      if (c == CLASS_SPACE) {
         continue;
      }
      if (c == CLASS_INVALID || written >= targSize) {
         *dataLength = 0;
         return FALSE;
      }
      acc = (acc << 6) | (uint32)c;
      bits += 6;
      if (bits >= 8) {
         bits -= 8;
         target[written++] = (uint8)(acc >> bits);
         acc &= (1u << bits) - 1;
      }
   }
   *dataLength = written;
   return TRUE;
}


/*
 * Base64_IsValid --
 *    src, srcLength: the text. TRUE when each character is a letter or
 *    digit of the current locale, "+", "/" or "=".
 */
Bool
Base64_IsValid(const char *src, size_t srcLength)
{
   for (size_t i = 0; i < srcLength; i++) {
      uint8 c = (uint8)src[i];
      if (!isalnum(c) && c != '+' && c != '/' && c != '=') {
         return FALSE;
      }
   }
   return TRUE;
}


/*
 * Base64_EncodedLength --
 *    src (unused), srcLength. Returns the buffer size that Base64_Encode
 *    needs, NUL included.
 */
size_t
Base64_EncodedLength(const uint8 *src, size_t srcLength)
{
   (void)src;
   return EncodedChars(srcLength) + 1;
}


/*
 * Base64_DecodedLength --
 *    src, srcLength: the text. Returns srcLength / 4 * 3 less one for each
 *    of its last two characters that is "="; a short text never goes
 *    below 0.
 */
size_t
Base64_DecodedLength(const char *src, size_t srcLength)
{
   size_t len = srcLength / 4 * 3;
   size_t pad = 0;
   if (srcLength >= 1 && src[srcLength - 1] == '=') {
      pad++;
   }
   if (srcLength >= 2 && src[srcLength - 2] == '=') {
      pad++;
   }
   return len > pad ? len - pad : 0;
}


/*
 * Base64_EncodeAlloc --
 *    src, srcLength: the bytes; target (out): a new text the caller frees.
 *    FALSE and NULL when allocation fails.
 */
Bool
Base64_EncodeAlloc(const uint8 *src, size_t srcLength, char **target)
{
   size_t need = Base64_EncodedLength(src, srcLength);
   if (need == SIZE_MAX || need == 0) {       /* the size did not fit */
      *target = NULL;
      return FALSE;
   }
   /* One byte to spare beyond what the encoder needs. */
   char *text = (char *)malloc(need + 1);
   if (text == NULL) {
      *target = NULL;
      return FALSE;
   }
   size_t len;
   if (!Base64_Encode(src, srcLength, text, need + 1, &len)) {
      free(text);
      *target = NULL;
      return FALSE;
   }
   *target = text;
   return TRUE;
}


/*
 * Base64_DecodeAlloc --
 *    src: NUL-terminated text; target (out): new bytes the caller frees;
 *    targSize (out): their count. On failure NULL, 0 and FALSE.
 */
Bool
Base64_DecodeAlloc(const char *src, uint8 **target, size_t *targSize)
{
   size_t size = Base64_DecodedLength(src, strlen(src));
   /* malloc(0) may answer NULL; an empty result still needs a buffer. */
   uint8 *buf = (uint8 *)malloc(size > 0 ? size : 1);
   size_t len;
   if (buf == NULL || !Base64_Decode(src, buf, size, &len)) {
      free(buf);
      *target = NULL;
      *targSize = 0;
      return FALSE;
   }
   *target = buf;
   *targSize = len;
   return TRUE;
}
