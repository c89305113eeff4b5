/* vmdbBase64.cpp --
 *    Base64 text of binary database values (type 7).
 */
#include <ctype.h>

#include "vmdbBase64.h"

namespace {

const char kAlphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
   size_t written;

   /* Same alphabet, class table and stop rules as the general decoder. */
   if (!Base64_Decode(src, target, targSize, &written)) {
      return -1;
   }
   return (ssize_t)written;
}
