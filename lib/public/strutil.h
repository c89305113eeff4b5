/* strutil.h --
 *    Splitting a string into tokens at delimiter characters, and parsing
 *    integer tokens.
 */
#ifndef STRUTIL_H
#define STRUTIL_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Skips delimiters (characters of delimiters) from str[*index], then
 * returns a new copy of the token up to the next delimiter or the end
 * (caller frees). *index is left ON that delimiter (or the terminator).
 * Returns NULL when only delimiters or nothing remain. */
char *StrUtil_GetNextToken(unsigned int *index, const char *str,
                           const char *delimiters);

/* Takes the next token (as StrUtil_GetNextToken) and converts it with
 * StrUtil_StrToInt; *valid gets the conversion's result. With no token
 * left, *valid is FALSE and 0 is returned. */
int32 StrUtil_GetNextIntToken(Bool *valid, unsigned int *index,
                              const char *str, const char *delimiters);

/* strtol with base 0 ("0x" hexadecimal, leading "0" octal, else decimal).
 * *valid is TRUE exactly when the whole string was consumed. Returns the
 * value. */
int32 StrUtil_StrToInt(Bool *valid, const char *str);

#ifdef __cplusplus
}
#endif

#endif
