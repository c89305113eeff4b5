/* keyFile.h --
 *    Key files: one key exported as text (wrapped under a password when one
 *    is given) followed by one newline.
 */
#ifndef KEYFILE_H
#define KEYFILE_H

#include "cryptoKey.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes key, exported under password (NULL: unwrapped, so the file then
 * holds the key in the clear), to path, replacing what was there (a new
 * file gets mode 0600). 0; the export's code; 9 for any file error. */
CryptoError KeyFile_Write(const CryptoKey *key, const char *password,
                          const char *path);

/* Reads the key in path with password. 0 and a new key (CryptoKey_Free);
 * 9 for file errors, 6 when memory is short, otherwise the import's code
 * (1 for a wrong password or a text that is not a key). *key is NULL on
 * failure. */
CryptoError KeyFile_Read(const char *path, const char *password,
                         CryptoKey **key);

#ifdef __cplusplus
}
#endif

#endif
