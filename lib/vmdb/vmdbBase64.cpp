/* vmdbBase64.cpp --
 *    Base64 text of binary database values (type 7).
 */
#include <ctype.h>

#include "vmdbBase64.h"

namespace {

const char kAlphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum : int8 {
   CLASS_END = -1,
   CLASS_SPACE = -2,
   CLASS_INVALID = -3,
};

struct ClassTable {
   int8 cls[256];

   ClassTable()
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

const ClassTable &
Table()
{
   static const ClassTable table;
   return table;
}

} // namespace


/*
 * VmdbBase64_Encode --
 *    src, count: the bytes; target, targSize: the text buffer.
 *    Returns the number of characters written, or -1 when a group or the
 *    closing NUL finds no room.
 */
ssize_t
VmdbBase64_Encode(const uint8 *src, size_t count, char *target, size_t targSize)
{
   size_t pos = 0;

   while (count > 0) {
      if (targSize - pos < 4) {
         return -1;
      }
      uint32 v = (uint32)src[0] << 16;
      if (count > 1) {
         v |= (uint32)src[1] << 8;
      }
      if (count > 2) {
         v |= src[2];
      }
      target[pos] = kAlphabet[v >> 18];
      target[pos + 1] = kAlphabet[(v >> 12) & 63];
      target[pos + 2] = count > 1 ? kAlphabet[(v >> 6) & 63] : '=';
      target[pos + 3] = count > 2 ? kAlphabet[v & 63] : '=';
      pos += 4;
      size_t used = count > 3 ? 3 : count;
      src += used;
      count -= used;
   }
   if (pos >= targSize) {
      return -1;
   }
   target[pos] = '\0';
   return (ssize_t)pos;
}


/*
 * VmdbBase64_Decode --
 *    src: NUL-terminated text; target, targSize: the byte buffer.
 *    Returns the number of bytes written, or -1 for a character outside
 *    the alphabet and white space, or one that arrives with the buffer full.
 */
ssize_t
VmdbBase64_Decode(const char *src, uint8 *target, size_t targSize)
{
   const ClassTable &table = Table();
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
      if (c == CLASS_INVALID || written == targSize) {
         return -1;
      }
      acc = (acc << 6) | (uint32)c;
      bits += 6;
      if (bits >= 8) {
         bits -= 8;
         target[written++] = (uint8)(acc >> bits);
         acc &= (1u << bits) - 1;
      }
   }
   return (ssize_t)written;
}
