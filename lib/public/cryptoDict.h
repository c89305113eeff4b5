/* cryptoDict.h --
 *    The crypto text: ordered name=value pairs joined by ":" (or one per
 *    line), with bytes that would break the syntax escaped as "%xx". Keys,
 *    wrapped data, key caches and user rings are stored in it.
 */
#ifndef CRYPTODICT_H
#define CRYPTODICT_H

#include "crypto.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CryptoDict CryptoDict;
typedef struct CryptoDictIter CryptoDictIter;

/* What CryptoDict_Get returns for a name that is not present. Compare
 * the pointer, not the contents: a present, empty value is a different
 * empty string. */
extern const char CryptoDict_Absent[];

/* 0 and a new, empty dictionary; 6 (dict NULL) when memory is short. */
CryptoError CryptoDict_Create(CryptoDict **dict);
/* Parses length bytes of text (no NUL needed) into a new dictionary.
 * Content never fails; 6 (dict NULL) when memory is short. */
CryptoError CryptoDict_Import(const char *text, size_t length,
                              CryptoDict **dict);
/* Clears and frees every name, value and record. NULL is allowed. */
void CryptoDict_Free(CryptoDict *dict);

/* The value of name (owned by the dictionary), or CryptoDict_Absent. */
const char *CryptoDict_Get(CryptoDict *dict, const char *name);
/* 0 and a new buffer (the caller clears and frees it with free()) with
 * the Base64-decoded value; 11 absent, 1 bad Base64 (logged), 6. On
 * failure *bytes is NULL and *length 0. */
CryptoError CryptoDict_GetBase64(CryptoDict *dict, const char *name,
                                 uint8 **bytes, size_t *length);
/* 0 and the number (decimal, 0x hexadecimal or 0 octal; the whole value;
 * "" reads as 0); 1 when it is not a number of at most 32 bits; 11 when
 * absent. *value is 0 on failure. */
CryptoError CryptoDict_GetUint(CryptoDict *dict, const char *name,
                               uint32 *value);

/* Copies name and value in; a name already present keeps its position
 * and gets the new value. 6 and the failure flag when memory is short. */
CryptoError CryptoDict_Set(CryptoDict *dict, const char *name,
                           const char *value);
/* Sets the Base64 text of the bytes; 1 (logged) or 6 on failure. */
CryptoError CryptoDict_SetBase64(CryptoDict *dict, const char *name,
                                 const void *bytes, size_t length);
/* Sets the decimal text of value. */
CryptoError CryptoDict_SetUint(CryptoDict *dict, const char *name,
                               uint32 value);
/* TRUE once any set has failed for want of memory. */
Bool CryptoDict_HasFailed(CryptoDict *dict);

/* 0 and a new NUL-terminated text (freed by the caller with free();
 * *length excludes the NUL): pairs joined by ":", or with lineForm each
 * followed by "\n". 6 (NULL, 0) when memory is short. */
CryptoError CryptoDict_Export(CryptoDict *dict, Bool lineForm, char **text,
                              size_t *length);

/* A cursor at the first pair (NULL when memory is short); end it with
 * CryptoDict_IterEnd. The dictionary must not change meanwhile. */
CryptoDictIter *CryptoDict_IterStart(CryptoDict *dict);
Bool CryptoDict_IterHasMore(CryptoDictIter *iter);
/* TRUE with the pair under the cursor (owned by the dictionary) and the
 * cursor advanced; FALSE with NULL name and value at the end. */
Bool CryptoDict_IterNext(CryptoDictIter *iter, const char **name,
                         const char **value);
void CryptoDict_IterEnd(CryptoDictIter *iter);

#ifdef __cplusplus
}
#endif

#endif
