/* vma/Convert.h --
 *    Numbers to and from text, identity texts, XML escaping and Base64.
 */
#ifndef VMA_CONVERT_H
#define VMA_CONVERT_H

#include <stdint.h>
#include "vma/StringRef.h"

namespace vma {

namespace IO {
class Writer;
}

/*
 * Parsing. Each takes a counted text; failures throw (by pointer)
 * NumberFormatException (message: the text from the first character that
 * does not belong) or NumberRangeException (no message).
 *
 * ParseInt, ParseHex: the C library's strtol in base 10 / 16 (leading
 *    white space, a sign and for hex a 0x/0X prefix accepted), followed
 *    only by blanks, tabs, line feeds and carriage returns. An empty or
 *    all-blank text is 0; a value outside the int range is a range error.
 * ParseInt64: an optional sign, then decimal digits to the end; no white
 *    space. Wraps modulo 2^64. Empty text or a lone sign is 0.
 * ParseHex64: an optional "0x" (only with at least three characters), then
 *    hexadecimal digits to the end. Wraps modulo 2^64.
 */
int ParseInt(const char *chars, int length);
int ParseHex(const char *chars, int length);
int64_t ParseInt64(const char *chars, int length);
uint64_t ParseHex64(const char *chars, int length);

inline int ParseInt(const StringRef &s) { return ParseInt(s.Chars(), s.Length()); }
inline int ParseHex(const StringRef &s) { return ParseHex(s.Chars(), s.Length()); }
inline int64_t ParseInt64(const StringRef &s) { return ParseInt64(s.Chars(), s.Length()); }
inline uint64_t ParseHex64(const StringRef &s) { return ParseHex64(s.Chars(), s.Length()); }

/* Formatting: each assigns an owned copy to out. */
void IntToString(int value, StringRef &out);              /* "%d" */
void UIntToString(unsigned int value, StringRef &out);    /* "%u" */
void Int64ToString(int64_t value, StringRef &out);        /* "%lld" */
void HexToString(uint32_t value, StringRef &out);         /* "%08x" */
void Hex64ToString(uint64_t value, StringRef &out);       /* "%016llx" */
void PointerToString(const void *address, StringRef &out); /* "%8p" */
void FloatToString(float value, StringRef &out);          /* "%f" */
/* The identity text of every ToString: className, "@", address as "%8p". */
void IdentityString(const void *address, const char *className, StringRef &out);

/*
 * XML escaping: < > & ' " become entities; tab, line feed and carriage
 * return and every byte from 32 up are written as they are; any other
 * byte below 32 becomes "%" and two lower-case hex digits.
 *
 * EscapeText writes the escaped text to writer. EscapeString assigns the
 * escaped text to out (owned).
 */
void EscapeText(IO::Writer *writer, const StringRef &text);
void EscapeString(const StringRef &text, StringRef &out);

/*
 * Base64 (standard alphabet, "=" padding, no line breaks, no NUL).
 * targetLength is in-out: with a null target only the needed length is
 * stored; otherwise it must be at least the needed length, and it is set
 * to the number of characters (bytes) stored. Failures throw
 * RuntimeException* "target buffer too small", "sourceLen not a multiple
 * of 4" or "bad character".
 */
void Base64Encode(const void *source, int sourceLength, char *target, int &targetLength);
void Base64Decode(const char *source, int sourceLength, void *target, int &targetLength);

} // namespace vma

#endif
