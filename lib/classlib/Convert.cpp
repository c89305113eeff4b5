/* Convert.cpp --
 *    Numbers to and from text and the identity text of objects.
 */
#include "vma/Convert.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "str.h"
#include "vma/Exceptions.h"

namespace vma {

namespace {

bool
IsEndBlank(char c)
{
   return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/*
 * strtol over a counted text followed only by end blanks. The text is
 * copied so that the conversion cannot read past the counted length.
 */
int
ParseLong(const char *chars, int length, int base)
{
   if (chars == nullptr || length <= 0) {
      return 0;
   }

   char small[64];
   char *copy = length < (int)sizeof small ? small : new char[length + 1];
   memcpy(copy, chars, length);
   copy[length] = '\0';

   char *stop = copy;
   errno = 0;
   long value = strtol(copy, &stop, base);
   bool range = errno == ERANGE || value > INT_MAX || value < INT_MIN;

   int at = (int)(stop - copy);
   int i = at;
   while (i < length && IsEndBlank(copy[i])) {
      i++;
   }
   bool trailing = i < length;

   if (copy != small) {
      delete[] copy;
   }
   if (range) {
      throw new NumberRangeException();
   }
   if (trailing) {
      StringRef rest(StringRef::COPY, chars + at, length - at);
      throw new NumberFormatException(rest);
   }
   return (int)value;
}

int
HexDigit(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

[[noreturn]] void
ThrowBadDigit(const char *chars, int at, int length)
{
   StringRef rest(StringRef::COPY, chars + at, length - at);
   throw new NumberFormatException(rest);
}

} // namespace


int
ParseInt(const char *chars, int length)
{
   return ParseLong(chars, length, 10);
}


int
ParseHex(const char *chars, int length)
{
   return ParseLong(chars, length, 16);
}


int64_t
ParseInt64(const char *chars, int length)
{
   uint64_t value = 0;
   bool negative = false;
   int i = 0;

   if (length > 0 && (chars[0] == '+' || chars[0] == '-')) {
      negative = chars[0] == '-';
      i = 1;
   }
   for (; i < length; i++) {
      char c = chars[i];
      if (c < '0' || c > '9') {
         ThrowBadDigit(chars, i, length);
      }
      value = value * 10 + (uint64_t)(c - '0');
   }
   if (negative) {
      value = 0 - value;
   }
   return (int64_t)value;
}


uint64_t
ParseHex64(const char *chars, int length)
{
   uint64_t value = 0;
   int i = 0;

   if (length >= 3 && chars[0] == '0' && chars[1] == 'x') {
      i = 2;
   }
   for (; i < length; i++) {
      int digit = HexDigit(chars[i]);
      if (digit < 0) {
         ThrowBadDigit(chars, i, length);
      }
      value = value * 16 + (uint64_t)digit;
   }
   return value;
}


void
IntToString(int value, StringRef &out)
{
   char buf[16];
   int len = Str_Sprintf(buf, sizeof buf, "%d", value);
   out.Set(StringRef::COPY, buf, len);
}


void
UIntToString(unsigned int value, StringRef &out)
{
   char buf[16];
   int len = Str_Sprintf(buf, sizeof buf, "%u", value);
   out.Set(StringRef::COPY, buf, len);
}


void
Int64ToString(int64_t value, StringRef &out)
{
   char buf[24];
   int len = Str_Sprintf(buf, sizeof buf, "%lld", (long long)value);
   out.Set(StringRef::COPY, buf, len);
}


void
HexToString(uint32_t value, StringRef &out)
{
   char buf[16];
   int len = Str_Sprintf(buf, sizeof buf, "%08x", value);
   out.Set(StringRef::COPY, buf, len);
}


void
Hex64ToString(uint64_t value, StringRef &out)
{
   char buf[24];
   int len = Str_Sprintf(buf, sizeof buf, "%016llx", (unsigned long long)value);
   out.Set(StringRef::COPY, buf, len);
}


void
PointerToString(const void *address, StringRef &out)
{
   char buf[32];
   int len = Str_Sprintf(buf, sizeof buf, "%8p", address);
   out.Set(StringRef::COPY, buf, len);
}


void
FloatToString(float value, StringRef &out)
{
   /* FLT_MAX in %f is 39 digits, a point and six more. */
   char buf[64];
   int len = Str_Sprintf(buf, sizeof buf, "%f", (double)value);
   out.Set(StringRef::COPY, buf, len);
}


void
IdentityString(const void *address, const char *className, StringRef &out)
{
   char buf[32];
   Str_Sprintf(buf, sizeof buf, "@%8p", address);
   StringRef::Concat(className, buf, out);
}

} // namespace vma
