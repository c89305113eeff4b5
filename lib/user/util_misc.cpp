/* util_misc.cpp --
 *    Small number, checksum and string helpers of the user layer.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "util.h"
#include "escape.h"
#include "panic.h"
#include "vm_assert.h"

#define UTIL_LARGEST_PRIME 4294967291U
/* 65521 * 65521: the largest prime below 2^16 squared. Every composite
 * 32-bit number has a factor no larger than 65521. */
#define UTIL_PRIME_SQUARE_CAP 4293001441ULL


char *
Util_StrdupOrPanic(int bugNumber, const char *s, const char *file, int line)
{
   char *copy;

   if (s == NULL) {
      return NULL;
   }
   copy = strdup(s);
   if (copy == NULL) {
      if (bugNumber == -1) {
         Panic("Unrecoverable memory allocation failure at %s:%d\n", file,
               line);
      }
      Panic("Unrecoverable memory allocation failure at %s:%d.  "
            "Bug number: %d\n", file, line, bugNumber);
   }
   return copy;
}


Bool
Util_IsRoundNumber(uint32 value)
{
   if (value <= 99) {
      return TRUE;
   }
   if (value <= 9999) {
      return value % 100 == 0;
   }
   if (value <= 999999) {
      return value % 10000 == 0;
   }
   return value % 1000000 == 0;
}


/*
 * Util_NextPrime --
 *    The smallest prime not below n (2 below 3).
 */
uint32
Util_NextPrime(uint32 n)
{
   uint32 candidate;

   if (n < 3) {
      return 2;
   }
   if (n > UTIL_LARGEST_PRIME) {
      NOT_IMPLEMENTED();
   }
   for (candidate = (n & 1) ? n : n + 1;; candidate += 2) {
      Bool prime = TRUE;

      for (uint64 d = 3; d * d <= candidate && d * d <= UTIL_PRIME_SQUARE_CAP;
           d += 2) {
         if (candidate % d == 0) {
            prime = FALSE;
            break;
         }
      }
      if (prime) {
         return candidate;
      }
   }
}


namespace {

struct Crc32Table {
   uint32 entry[256];

   Crc32Table() {
      for (uint32 i = 0; i < 256; i++) {
         uint32 c = i;
         for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
         }
         entry[i] = c;
      }
   }
};

}  // namespace


uint32
Util_Crc32(const void *buffer, int length)
{
   static const Crc32Table table;
   const uint8 *p = (const uint8 *)buffer;
   uint32 crc = 0xFFFFFFFFU;

   if (length <= 0) {
      return 0;
   }
   for (int i = 0; i < length; i++) {
      crc = table.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
   }
   return ~crc;
}


/*
 * Util_Checksum --
 *    XOR of the little-endian 32-bit words, and of a word made from the
 *    one to three bytes left over. The disk headers store this value.
 */
uint32
Util_Checksum(const void *buffer, uint32 length)
{
   const uint8 *p = (const uint8 *)buffer;
   uint32 sum = 0;
   uint32 words = length / 4;
   uint32 i;

   for (i = 0; i < words; i++, p += 4) {
      sum ^= (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 |
             (uint32)p[3] << 24;
   }
   switch (length % 4) {
   case 1:
      sum ^= (uint32)p[0] << 24;
      break;
   case 2:
      sum ^= (uint32)p[0] << 16 | (uint32)p[1] << 24;
      break;
   case 3:
      sum ^= (uint32)p[0] << 24 | (uint32)p[1] << 8 | (uint32)p[2] << 16;
      break;
   default:
      break;
   }
   return sum;
}


uint32
Util_ChecksumIov(const struct iovec *entries, int count)
{
   uint32 sum = 0;

   for (int i = 0; i < count; i++) {
      sum ^= Util_Checksum(entries[i].iov_base, (uint32)entries[i].iov_len);
   }
   return sum;
}


/*
 * Util_EllipsizeHead --
 *    The string, or "..." and its tail when it is too long for size.
 */
void
Util_EllipsizeHead(char *buffer, const char *string, size_t size)
{
   size_t len = strlen(string);

   if (size == 0) {
      return;
   }
   if (size < 4) {
      /* Room for no more than part of the dots. */
      memset(buffer, '.', size - 1);
      buffer[size - 1] = '\0';
      return;
   }
   if (len < size - 4) {
      memcpy(buffer, string, len + 1);
      return;
   }
   memcpy(buffer, "...", 3);
   memcpy(buffer + 3, string + len - (size - 4), size - 4);
   buffer[size - 1] = '\0';
}


/*
 * Util_HexBytes --
 *    " %02X" for each byte that fits. TRUE only when all of them did.
 */
Bool
Util_HexBytes(char *buffer, size_t size, const uint8 *bytes, size_t count)
{
   size_t fit;
   size_t i;

   if (size == 0) {
      return count == 0;
   }
   fit = (size - 1) / 3;
   if (fit > count) {
      fit = count;
   }
   for (i = 0; i < fit; i++) {
      snprintf(buffer + 3 * i, 4, " %02X", bytes[i]);
   }
   buffer[3 * fit] = '\0';
   return fit == count;
}


/*
 * Util_PackStringList --
 *    Each string followed by a NUL, with NUL and '#' escaped as "#XX".
 */
char *
Util_PackStringList(char *const *strings, int count)
{
   int escapes[256] = { 0 };
   std::vector<char> raw;
   char *packed;

   escapes[0] = 1;
   escapes[(unsigned char)'#'] = 1;
   for (int i = 0; i < count; i++) {
      raw.insert(raw.end(), strings[i], strings[i] + strlen(strings[i]) + 1);
   }
   packed = (char *)Escape_Encode('#', escapes, raw.data(), raw.size(), NULL);
   if (packed == NULL) {
      PANIC_MEM_FAILURE();
   }
   return packed;
}


/*
 * Util_UnpackStringList --
 *    The strings of a packed list: a NULL-terminated array of new strings
 *    (free each and the array); *count gets their number.
 */
char **
Util_UnpackStringList(const char *text, int *count)
{
   size_t size = 0;
   char *raw = (char *)Escape_Decode('#', text, strlen(text), &size);
   std::vector<char *> list;
   char **out;

   if (raw == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (size_t pos = 0; pos < size;) {
      size_t len = strnlen(raw + pos, size - pos);
      char *s = strndup(raw + pos, len);
      if (s == NULL) {
         PANIC_MEM_FAILURE();
      }
      list.push_back(s);
      pos += len + 1;
   }
   free(raw);

   out = (char **)malloc((list.size() + 1) * sizeof *out);
   if (out == NULL) {
      PANIC_MEM_FAILURE();
   }
   for (size_t i = 0; i < list.size(); i++) {
      out[i] = list[i];
   }
   out[list.size()] = NULL;
   if (count != NULL) {
      *count = (int)list.size();
   }
   return out;
}
