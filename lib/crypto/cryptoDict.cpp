/* cryptoDict.cpp --
 *    The crypto text: ordered name=value pairs, escaped on writing as
 *    "%xx", parsed leniently on reading.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "escape.h"
#include "base64.h"
#include "cryptoDict.h"
#include "cryptoInt.h"
#include "log.h"

struct CryptoDictPair {
   CryptoDictPair *next;
   char *name;
   char *value;
   size_t valueSize;    /* bytes allocated: "%00" may hide some from strlen */
};

struct CryptoDict {
   Bool failed;
   CryptoDictPair *first;
};

struct CryptoDictIter {
   CryptoDictPair *pair;
};

/* Shared by every dictionary; compared by address. */
const char CryptoDict_Absent[] = "";

namespace {

const char hexDigits[] = "0123456789abcdef";

inline Bool
NeedsEscape(uint8 c)
{
   return c < 0x20 || c > 0x7E || c == '%' || c == ':' || c == '=';
}

size_t
EscapedLength(const char *s)
{
   size_t n = 0;
   for (const uint8 *p = (const uint8 *)s; *p != '\0'; p++) {
      n += NeedsEscape(*p) ? 3 : 1;
   }
   return n;
}

/* Writes the escaped form of s at out; returns the position after it. */
char *
WriteEscaped(char *out, const char *s)
{
   for (const uint8 *p = (const uint8 *)s; *p != '\0'; p++) {
      if (NeedsEscape(*p)) {
         *out++ = '%';
         *out++ = hexDigits[*p >> 4];
         *out++ = hexDigits[*p & 0xF];
      } else {
         *out++ = (char)*p;
      }
   }
   return out;
}


/*
 * Unescape --
 *    s, n: a run of text. Returns a new NUL-terminated string with every
 *    "%" and two hex digits replaced by that byte, or NULL.
 */
char *
Unescape(const char *s, size_t n, size_t *size)
{
   *size = n + 1;
   char *out = (char *)malloc(n + 1);
   if (out == NULL) {
      return NULL;
   }
   size_t o = 0;
   for (size_t i = 0; i < n; i++) {
      int hi, lo;
      if (s[i] == '%' && n - i >= 3 &&
          (hi = Escape_HexValue(s[i + 1])) >= 0 && (lo = Escape_HexValue(s[i + 2])) >= 0) {
         out[o++] = (char)(hi << 4 | lo);
         i += 2;
      } else {
         out[o++] = s[i];
      }
   }
   out[o] = '\0';
   return out;
}

CryptoDictPair *
Find(CryptoDict *dict, const char *name)
{
   for (CryptoDictPair *p = dict->first; p != NULL; p = p->next) {
      if (strcmp(p->name, name) == 0) {
         return p;
      }
   }
   return NULL;
}

void
FreeString(char *s)
{
   if (s != NULL) {
      CryptoFreeClear(s, strlen(s));
   }
}

void
FreeSized(char *s, size_t size)
{
   CryptoFreeClear(s, size);
}

/*
 * SetOwned --
 *    Stores name and value (both taken over) in dict, or frees them
 *    (cleared) and returns 6 when memory is short.
 */
CryptoError
SetOwned(CryptoDict *dict, char *name, char *value, size_t valueSize)
{
   CryptoDictPair *p = Find(dict, name);
   if (p != NULL) {
      FreeSized(p->value, p->valueSize);
      p->value = value;
      p->valueSize = valueSize;
      FreeString(name);
      return CRYPTO_ERROR_SUCCESS;
   }
   p = (CryptoDictPair *)malloc(sizeof *p);
   if (p == NULL) {
      FreeString(name);
      FreeSized(value, valueSize);
      dict->failed = TRUE;
      return CRYPTO_ERROR_NO_MEM;
   }
   p->next = NULL;
   p->name = name;
   p->value = value;
   p->valueSize = valueSize;
   CryptoDictPair **tail = &dict->first;
   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   *tail = p;
   return CRYPTO_ERROR_SUCCESS;
}

} // namespace


/*
 * CryptoDict_Create --
 *    dict (out): a new, empty dictionary. Returns 0 or 6.
 */
CryptoError
CryptoDict_Create(CryptoDict **dict)
{
   *dict = (CryptoDict *)calloc(1, sizeof **dict);
   return *dict == NULL ? CRYPTO_ERROR_NO_MEM : CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoDict_Free --
 *    dict: cleared and freed with every pair (NULL allowed).
 */
void
CryptoDict_Free(CryptoDict *dict)
{
   if (dict == NULL) {
      return;
   }
   CryptoDictPair *p = dict->first;
   while (p != NULL) {
      CryptoDictPair *next = p->next;
      FreeString(p->name);
      FreeSized(p->value, p->valueSize);
      CryptoFreeClear(p, sizeof *p);
      p = next;
   }
   CryptoFreeClear(dict, sizeof *dict);
}


/*
 * CryptoDict_Import --
 *    text, length: the crypto text; dict (out). Segments end at "\n",
 *    "\r" or ":"; empty ones are skipped; the first "=" splits a segment.
 *    Returns 0 or 6 (dict NULL).
 */
CryptoError
CryptoDict_Import(const char *text, size_t length, CryptoDict **dict)
{
   CryptoDict *d;
   CryptoError err = CryptoDict_Create(&d);
   if (err != CRYPTO_ERROR_SUCCESS) {
      *dict = NULL;
      return err;
   }

   size_t i = 0;
   while (i < length && err == CRYPTO_ERROR_SUCCESS) {
      size_t start = i;
      while (i < length && text[i] != '\n' && text[i] != '\r' &&
             text[i] != ':') {
         i++;
      }
      size_t end = i;
      i++;                       /* past the separator */
      if (end == start) {
         continue;
      }
      const char *eq = (const char *)memchr(text + start, '=', end - start);
      size_t nameEnd = eq != NULL ? (size_t)(eq - text) : end;
      size_t valueStart = eq != NULL ? nameEnd + 1 : end;

      size_t nameSize, valueSize;
      char *name = Unescape(text + start, nameEnd - start, &nameSize);
      char *value = Unescape(text + valueStart, end - valueStart, &valueSize);
      if (name == NULL || value == NULL) {
         if (name != NULL) {
            FreeSized(name, nameSize);
         }
         if (value != NULL) {
            FreeSized(value, valueSize);
         }
         err = CRYPTO_ERROR_NO_MEM;
      } else {
         err = SetOwned(d, name, value, valueSize);
      }
   }

   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoDict_Free(d);
      d = NULL;
   }
   *dict = d;
   return err;
}


/*
 * CryptoDict_Get --
 *    Returns the value of name, or CryptoDict_Absent.
 */
const char *
CryptoDict_Get(CryptoDict *dict, const char *name)
{
   CryptoDictPair *p = Find(dict, name);
   return p != NULL ? p->value : CryptoDict_Absent;
}


/*
 * CryptoDict_GetBase64 --
 *    dict, name; bytes, length (out): the decoded value in a new buffer.
 *    Returns 0, 1 for bad Base64, 6, 11 when absent.
 */
CryptoError
CryptoDict_GetBase64(CryptoDict *dict, const char *name, uint8 **bytes,
                     size_t *length)
{
   *bytes = NULL;
   *length = 0;
   const char *value = CryptoDict_Get(dict, name);
   if (value == CryptoDict_Absent) {
      return CRYPTO_ERROR_NAME_NOT_FOUND;
   }
   /* Room for unpadded text too: every 4 characters give at most 3. */
   size_t size = (strlen(value) / 4 + 1) * 3;
   uint8 *buf = (uint8 *)malloc(size);
   if (buf == NULL) {
      return CRYPTO_ERROR_NO_MEM;
   }
   size_t n;
   if (!Base64_Decode(value, buf, size, &n)) {
      Log("base-64 decoding failed\n");
      CryptoFreeClear(buf, size);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   if (n < size) {
      Crypto_Zero(buf + n, size - n);
   }
   *bytes = buf;
   *length = n;
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoDict_GetUint --
 *    dict, name; value (out). Decimal, "0x" hexadecimal or "0" octal, the
 *    whole value, no sign or white space, at most 32 bits; "" is 0.
 *    Returns 0, 1 when not such a number, 11 when absent.
 */
CryptoError
CryptoDict_GetUint(CryptoDict *dict, const char *name, uint32 *value)
{
   *value = 0;
   const char *s = CryptoDict_Get(dict, name);
   if (s == CryptoDict_Absent) {
      return CRYPTO_ERROR_NAME_NOT_FOUND;
   }
   if (*s == '\0') {
      return CRYPTO_ERROR_SUCCESS;
   }
   /* strtoull would accept a sign or leading blanks and wrap "-1" to the
    * largest value; a stored number never has them. */
   if (*s < '0' || *s > '9') {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   char *end;
   errno = 0;
   unsigned long long v = strtoull(s, &end, 0);
   if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   *value = (uint32)v;
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoDict_Set --
 *    dict, name, value: copied in. Returns 0 or 6 (failure flag set).
 */
CryptoError
CryptoDict_Set(CryptoDict *dict, const char *name, const char *value)
{
   char *n = strdup(name);
   char *v = strdup(value);
   if (n == NULL || v == NULL) {
      FreeString(n);
      FreeString(v);
      dict->failed = TRUE;
      return CRYPTO_ERROR_NO_MEM;
   }
   return SetOwned(dict, n, v, strlen(v) + 1);
}


/*
 * CryptoDict_SetBase64 --
 *    dict, name; bytes, length: set as Base64. Returns 0, 1 or 6.
 */
CryptoError
CryptoDict_SetBase64(CryptoDict *dict, const char *name, const void *bytes,
                     size_t length)
{
   size_t size = Base64_EncodedLength((const uint8 *)bytes, length);
   char *text = (char *)malloc(size);
   if (text == NULL) {
      dict->failed = TRUE;
      return CRYPTO_ERROR_NO_MEM;
   }
   size_t n;
   CryptoError err;
   if (!Base64_Encode((const uint8 *)bytes, length, text, size, &n)) {
      Log("base-64 encoding failed\n");
      err = CRYPTO_ERROR_OPERATION_FAILED;
   } else {
      err = CryptoDict_Set(dict, name, text);
   }
   CryptoFreeClear(text, size);
   return err;
}


/*
 * CryptoDict_SetUint --
 *    dict, name; value: set as decimal text. Returns 0 or 6.
 */
CryptoError
CryptoDict_SetUint(CryptoDict *dict, const char *name, uint32 value)
{
   char text[16];
   snprintf(text, sizeof text, "%u", value);
   return CryptoDict_Set(dict, name, text);
}


Bool
CryptoDict_HasFailed(CryptoDict *dict)
{
   return dict->failed;
}


/*
 * CryptoDict_Export --
 *    dict; lineForm: one pair per line instead of ":" separators; text,
 *    length (out): a new NUL-terminated text. Returns 0 or 6.
 */
CryptoError
CryptoDict_Export(CryptoDict *dict, Bool lineForm, char **text,
                  size_t *length)
{
   size_t n = 0;
   for (CryptoDictPair *p = dict->first; p != NULL; p = p->next) {
      n += EscapedLength(p->name) + EscapedLength(p->value) + 2;
   }
   if (!lineForm && dict->first != NULL) {
      n--;
   }

   char *out = (char *)malloc(n + 1);
   if (out == NULL) {
      *text = NULL;
      *length = 0;
      return CRYPTO_ERROR_NO_MEM;
   }
   char *w = out;
   for (CryptoDictPair *p = dict->first; p != NULL; p = p->next) {
      if (!lineForm && p != dict->first) {
         *w++ = ':';
      }
      w = WriteEscaped(w, p->name);
      *w++ = '=';
      w = WriteEscaped(w, p->value);
      if (lineForm) {
         *w++ = '\n';
      }
   }
   *w = '\0';
   *text = out;
   *length = n;
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoDict_IterStart --
 *    Returns a new cursor at the first pair, or NULL.
 */
CryptoDictIter *
CryptoDict_IterStart(CryptoDict *dict)
{
   CryptoDictIter *it = (CryptoDictIter *)malloc(sizeof *it);
   if (it != NULL) {
      it->pair = dict->first;
   }
   return it;
}


Bool
CryptoDict_IterHasMore(CryptoDictIter *iter)
{
   return iter->pair != NULL;
}


/*
 * CryptoDict_IterNext --
 *    iter; name, value (out). TRUE with the pair under the cursor, FALSE
 *    with NULLs at the end.
 */
Bool
CryptoDict_IterNext(CryptoDictIter *iter, const char **name,
                    const char **value)
{
   if (iter->pair == NULL) {
      *name = NULL;
      *value = NULL;
      return FALSE;
   }
   *name = iter->pair->name;
   *value = iter->pair->value;
   iter->pair = iter->pair->next;
   return TRUE;
}


void
CryptoDict_IterEnd(CryptoDictIter *iter)
{
   free(iter);
}
