/* obfuskey.h --
 *    Keys of "obfuscated" virtual machines, whose files are encrypted under
 *    a key the host provides for the role "obfuscation": new such keys, the
 *    host's key (this platform has none), a user ring offering it behind a
 *    role link, and the fixed obfuscation key, a setting of this library.
 */
#ifndef OBFUSKEY_H
#define OBFUSKEY_H

#include "cryptoKey.h"
#include "keySafe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OBFUSKEY_FIXED_KEY_SIZE 16

/* Default of the fixed obfuscation key (AES-128), as hexadecimal text.
 * Files written under one value open only under the same value. */
#define OBFUSKEY_FIXED_KEY_DEFAULT "fc53b2b4852a47fddf25699a16b195b6"

/* TRUE and a new random AES-128 key; FALSE and NULL when the cipher is
 * not registered or generation fails. */
Bool Obfuskey_GenerateKey(CryptoKey **key);

/* TRUE and a new AES-128 key holding the fixed obfuscation key; FALSE and
 * NULL otherwise. */
Bool Obfuskey_GetFixedKey(CryptoKey **key);
/* Copies the OBFUSKEY_FIXED_KEY_SIZE bytes of the fixed key in force into
 * bytes. */
void Obfuskey_GetFixedKeyBytes(uint8 bytes[OBFUSKEY_FIXED_KEY_SIZE]);
/* Installs a copy of OBFUSKEY_FIXED_KEY_SIZE bytes as the fixed key; NULL
 * restores the default. */
void Obfuskey_SetFixedKeyBytes(const uint8 *bytes);

/* The host's obfuscation key. This platform's host holds none: FALSE and
 * *key NULL. argument is opaque here (callers pass NULL). */
Bool Obfuskey_GetObfuscationKey(void *argument, CryptoKey **key);

/* TRUE and a new user ring (KeySafeUserRing_Destroy) offering the host's
 * obfuscation key behind a link to the obfuscation role; FALSE and NULL
 * when there is no such key (always, on this platform) or the ring cannot
 * be made. */
Bool Obfuskey_CreateObfuscationRing(void *argument, KeySafeUserRing **ring);

#ifdef __cplusplus
}
#endif

#endif
