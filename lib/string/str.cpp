/* str.cpp --
 *    Bounded string formatting and copying that stop the process instead
 *    of truncating, allocating formatters, ASCII case conversion, and the
 *    wide-character twins of all of them.
 */
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "str.h"
#include "panic.h"

/*
 * The overflow stop names this module's path and the line of the check,
 * and the caller's return address so a core-less report still points at
 * the offending call. The text keeps its 32-bit "%x": on x86-64 the
 * address is cut to its low 32 bits, which still identifies the call site
 * within the program's text.
 */
#define STR_PATH "lib/string/str"
#define BUFFER_TOO_SMALL_PANIC()                                              \
   Panic("%s:%d Buffer too small 0x%x\n", STR_PATH, __LINE__,                 \
         (unsigned int)(uintptr_t)__builtin_return_address(0))

/* The fits-tests below treat a sum that wraps as "does not fit". */
static inline bool
SumFits(size_t a, size_t b, size_t size)
{
   return a <= SIZE_MAX - b && a + b < size;
}


/*
 * Str_Sprintf --
 *    buf, size: destination and its size; fmt, ...: the format.
 *    Returns the length written; stops the process when it does not fit.
 */
__attribute__((noinline)) int
Str_Sprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   int len;

   va_start(args, fmt);
   len = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   if (len < 0) {
      BUFFER_TOO_SMALL_PANIC();
   }
   return len;
}


/*
 * Str_Vsnprintf --
 *    Returns the length written, or -1 when the text was cut (buf keeps
 *    the cut text, terminated) or formatting failed.
 */
int
Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
   int len = vsnprintf(buf, size, fmt, args);

   if (len < 0 || (size_t)len >= size) {
      if (size > 0) {
         buf[size - 1] = '\0';
      }
      return -1;
   }
   return len;
}


/*
 * Str_Snprintf --
 *    The variable-argument form of Str_Vsnprintf.
 */
int
Str_Snprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   int len;

   va_start(args, fmt);
   len = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   return len;
}


/*
 * Str_Strcpy --
 *    Copies src into dst of size bytes; returns dst. The test comes first
 *    so a call that stops has not touched dst.
 */
__attribute__((noinline)) char *
Str_Strcpy(char *dst, const char *src, size_t size)
{
   size_t len = strlen(src);

   if (len >= size) {
      BUFFER_TOO_SMALL_PANIC();
   }
   return (char *)memcpy(dst, src, len + 1);
}


/*
 * Str_Strcat --
 *    Appends src to dst of size bytes; returns dst.
 */
__attribute__((noinline)) char *
Str_Strcat(char *dst, const char *src, size_t size)
{
   /* An unterminated dst must not send the length scan past the buffer. */
   size_t dstLen = strnlen(dst, size);
   size_t srcLen = strlen(src);

   if (!SumFits(dstLen, srcLen, size)) {
      BUFFER_TOO_SMALL_PANIC();
   }
   memcpy(dst + dstLen, src, srcLen + 1);
   return dst;
}


/*
 * Str_Strncat --
 *    Appends at most n characters of src to dst of size bytes; returns
 *    dst. Fits when either the n-bounded or the whole append fits.
 */
__attribute__((noinline)) char *
Str_Strncat(char *dst, size_t size, const char *src, size_t n)
{
   size_t dstLen = strnlen(dst, size);

   /*
    * A huge n (callers pass SIZE_MAX for "all of it") must not wrap into
    * a small sum and pass; then only the whole source's length counts.
    */
   if (!SumFits(dstLen, n, size) && !SumFits(dstLen, strlen(src), size)) {
      BUFFER_TOO_SMALL_PANIC();
   }
   return strncat(dst, src, n);
}


/*
 * Str_Vasprintf --
 *    Formats into a new allocation (caller frees). Returns NULL, length
 *    untouched, on failure.
 */
char *
Str_Vasprintf(size_t *length, const char *fmt, va_list args)
{
   char *buf = NULL;
   int len = vasprintf(&buf, fmt, args);

   if (len < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)len;
   }
   return buf;
}


/*
 * Str_Asprintf --
 *    The variable-argument form of Str_Vasprintf.
 */
char *
Str_Asprintf(size_t *length, const char *fmt, ...)
{
   va_list args;
   char *buf;

   va_start(args, fmt);
   buf = Str_Vasprintf(length, fmt, args);
   va_end(args);
   return buf;
}


/*
 * Str_ToLower --
 *    ASCII only: bytes outside A-Z are left alone whatever the locale.
 */
char *
Str_ToLower(char *str)
{
   for (char *p = str; *p != '\0'; p++) {
      if (*p >= 'A' && *p <= 'Z') {
         *p = (char)(*p - 'A' + 'a');
      }
   }
   return str;
}


/*
 * Str_ToUpper --
 *    ASCII only: bytes outside a-z are left alone whatever the locale.
 */
char *
Str_ToUpper(char *str)
{
   for (char *p = str; *p != '\0'; p++) {
      if (*p >= 'a' && *p <= 'z') {
         *p = (char)(*p - 'a' + 'A');
      }
   }
   return str;
}


/*
 * Str_Swprintf --
 *    Wide Str_Sprintf: returns the length; stops when it does not fit.
 */
__attribute__((noinline)) int
Str_Swprintf(wchar_t *buf, size_t size, const wchar_t *fmt, ...)
{
   va_list args;
   int len;

   va_start(args, fmt);
   len = Str_Vsnwprintf(buf, size, fmt, args);
   va_end(args);
   if (len < 0) {
      BUFFER_TOO_SMALL_PANIC();
   }
   return len;
}


/*
 * Str_Vsnwprintf --
 *    vswprintf reports a cut text as -1; then, or when it claims the whole
 *    size, the buffer's last character is cleared and -1 returned.
 */
int
Str_Vsnwprintf(wchar_t *buf, size_t size, const wchar_t *fmt, va_list args)
{
   int len = vswprintf(buf, size, fmt, args);

   if (len < 0 || (size_t)len >= size) {
      if (size > 0) {
         buf[size - 1] = L'\0';
      }
      return -1;
   }
   return len;
}


/*
 * Str_Snwprintf --
 *    The variable-argument form of Str_Vsnwprintf.
 */
int
Str_Snwprintf(wchar_t *buf, size_t size, const wchar_t *fmt, ...)
{
   va_list args;
   int len;

   va_start(args, fmt);
   len = Str_Vsnwprintf(buf, size, fmt, args);
   va_end(args);
   return len;
}


/*
 * Str_Wcscpy --
 *    Wide Str_Strcpy: copies length + 1 characters; returns dst.
 */
__attribute__((noinline)) wchar_t *
Str_Wcscpy(wchar_t *dst, const wchar_t *src, size_t size)
{
   size_t len = wcslen(src);

   if (len >= size) {
      BUFFER_TOO_SMALL_PANIC();
   }
   return (wchar_t *)memcpy(dst, src, (len + 1) * sizeof *src);
}


/*
 * Str_Wcscat --
 *    Wide Str_Strcat; returns dst.
 */
__attribute__((noinline)) wchar_t *
Str_Wcscat(wchar_t *dst, const wchar_t *src, size_t size)
{
   size_t dstLen = wcsnlen(dst, size);
   size_t srcLen = wcslen(src);

   if (!SumFits(dstLen, srcLen, size)) {
      BUFFER_TOO_SMALL_PANIC();
   }
   memcpy(dst + dstLen, src, (srcLen + 1) * sizeof *src);
   return dst;
}


/*
 * Str_Wcsncat --
 *    Wide Str_Strncat; returns dst.
 */
__attribute__((noinline)) wchar_t *
Str_Wcsncat(wchar_t *dst, size_t size, const wchar_t *src, size_t n)
{
   size_t dstLen = wcsnlen(dst, size);

   if (!SumFits(dstLen, n, size) && !SumFits(dstLen, wcslen(src), size)) {
      BUFFER_TOO_SMALL_PANIC();
   }
   return wcsncat(dst, src, n);
}


/*
 * Str_Vaswprintf --
 *    Formats into a new wide allocation, doubling the buffer from twice
 *    the format's length until the text fits. Returns NULL on failure;
 *    *length (when given) gets the character count.
 */
wchar_t *
Str_Vaswprintf(size_t *length, const wchar_t *fmt, va_list args)
{
   size_t size = 2 * wcslen(fmt);
   wchar_t *buf = NULL;
   int len;

   if (size == 0) {
      size = 1;
   }
   for (;;) {
      wchar_t *grown = (wchar_t *)realloc(buf, size * sizeof *buf);
      va_list copy;

      if (grown == NULL) {
         free(buf);
         return NULL;
      }
      buf = grown;

      va_copy(copy, args);
      errno = 0;
      len = Str_Vsnwprintf(buf, size, fmt, copy);
      va_end(copy);
      if (len >= 0) {
         break;
      }

      /*
       * vswprintf says -1 both for "too small" and for a text it cannot
       * convert; only the first is cured by a bigger buffer. It sets errno
       * for the second. No result can exceed INT_MAX characters either.
       */
      if (errno != 0 || size > (size_t)INT_MAX ||
          size > SIZE_MAX / (2 * sizeof *buf)) {
         free(buf);
         return NULL;
      }
      size *= 2;
   }
   if (length != NULL) {
      *length = (size_t)len;
   }
   return buf;
}


/*
 * Str_Aswprintf --
 *    The variable-argument form of Str_Vaswprintf.
 */
wchar_t *
Str_Aswprintf(size_t *length, const wchar_t *fmt, ...)
{
   va_list args;
   wchar_t *buf;

   va_start(args, fmt);
   buf = Str_Vaswprintf(length, fmt, args);
   va_end(args);
   return buf;
}
