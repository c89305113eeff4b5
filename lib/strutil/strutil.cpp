/* strutil.cpp --
 *    Token splitting at delimiter characters and integer token parsing,
 *    for configuration lines and update-check replies.
 */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "strutil.h"
#include "panic.h"

#define STRUTIL_PATH "lib/strutil/strutil"

/* strchr also finds the terminator; the terminator is never a delimiter. */
static inline bool
IsDelimiter(char c, const char *delimiters)
{
   return c != '\0' && strchr(delimiters, c) != NULL;
}


/*
 * StrUtil_GetNextToken --
 *    index: in/out position in str; str: the text; delimiters: the set.
 *    Returns a new copy of the next token (caller frees), or NULL when
 *    only delimiters or nothing remain. *index is left on the delimiter
 *    that ended the token, or on the terminator.
 */
char *
StrUtil_GetNextToken(unsigned int *index, const char *str,
                     const char *delimiters)
{
   unsigned int start = *index;
   unsigned int end;
   char *token;

   while (IsDelimiter(str[start], delimiters)) {
      start++;
   }
   if (str[start] == '\0') {
      *index = start;
      return NULL;
   }
   end = start;
   while (str[end] != '\0' && !IsDelimiter(str[end], delimiters)) {
      end++;
   }

   token = (char *)malloc(end - start + 1);
   if (token == NULL) {
      Panic("MEM_ALLOC %s:%d\n", STRUTIL_PATH, __LINE__);
   }
   memcpy(token, str + start, end - start);
   token[end - start] = '\0';
   *index = end;
   return token;
}


/*
 * StrUtil_GetNextIntToken --
 *    valid: out flag; index, str, delimiters: as StrUtil_GetNextToken.
 *    Returns the token's value; with no token, *valid is FALSE and 0 is
 *    returned.
 */
int32
StrUtil_GetNextIntToken(Bool *valid, unsigned int *index, const char *str,
                        const char *delimiters)
{
   char *token = StrUtil_GetNextToken(index, str, delimiters);
   int32 value;

   if (token == NULL) {
      *valid = FALSE;
      return 0;
   }
   value = StrUtil_StrToInt(valid, token);
   free(token);
   return value;
}


/*
 * StrUtil_StrToInt --
 *    valid: out flag; str: the text, base by its prefix.
 *    Returns the value. *valid is TRUE when the whole string was a number
 *    within 32 bits. Out-of-range numbers come back clamped to the 32-bit
 *    limits, as a 32-bit strtol would give them, but are not valid: a
 *    64-bit long would otherwise wrap them silently into small values.
 */
int32
StrUtil_StrToInt(Bool *valid, const char *str)
{
   char *end;
   long value;

   errno = 0;
   value = strtol(str, &end, 0);

   /* An empty string has no digits, so nothing was converted. */
   *valid = end != str && *end == '\0';
   if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
      *valid = FALSE;
      return value < 0 ? INT32_MIN : INT32_MAX;
   }
   return (int32)value;
}
