/* keySafe.h --
 *    Key safes: one secret (in practice a key's export text) sealed so
 *    that any of several keys opens it, kept as a list locator of pair
 *    locators. User rings: the keys a user offers (bare keys, keys behind
 *    locators, passphrases), with a text form under the user-ring
 *    password, a setting with a well-known default.
 *
 *    Safe and ring texts, and what a safe holds, are secrets: never log
 *    them. Texts and buffers handed out come from malloc; the caller
 *    clears them (Crypto_Zero) and frees them with free(), unless the
 *    entry says the buffer stays the safe's own. Keys handed out are new
 *    references (CryptoKey_Free). Safes and rings carry no lock: one
 *    thread at a time.
 */
#ifndef KEYSAFE_H
#define KEYSAFE_H

#include "keyLocator.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32 KeySafeError;

enum {
   KEYSAFE_SUCCESS        = 0,
   KEYSAFE_ERROR_NO_MEM   = 1,
   KEYSAFE_ERROR_CRYPTO   = 2,
   KEYSAFE_ERROR_NEED_KEY = 3,   /* nothing offered opens the safe */
   KEYSAFE_ERROR_BAD_FORMAT = 4,
   KEYSAFE_ERROR_UNKNOWN  = 5,
   KEYSAFE_ERROR_LOCKED   = 6,
   KEYSAFE_ERROR_EMPTY    = 7,   /* the safe holds no locators */
   KEYSAFE_ERROR_IO       = 8,
   KEYSAFE_ERROR_LOCATOR  = 9,
   KEYSAFE_ERROR_PARAM    = 10,
};

/* Default of the user-ring password (KeySafeUserRing_SetPassword). Ring
 * texts written under one value can be read only under the same value. */
#define KEYSAFE_USERRING_DEFAULT_PASSWORD \
   "{5b9E2a47-1C3d-4F80-9a6B-2e7D0c4F8a13}"

typedef struct KeySafe KeySafe;
typedef struct KeySafeUserRing KeySafeUserRing;


/* ---- Result texts ---- */

/* The code's text with its message id ("@&!*@*@(msg.keysafe.x)Text");
 * unknown codes give msg.keysafe.inval. Static. */
const char *KeySafeError_ToMsgString(KeySafeError error);
/* The code's English text (static). */
const char *KeySafeError_ToString(KeySafeError error);


/* ---- Key safes ---- */

/* An unlocked safe holding a copy of data, with a pair for every entry of
 * userRing (NULL allowed). 1 memory, 9 locator failure. */
KeySafeError KeySafe_Create(const KeySafeUserRing *userRing, const void *data,
                            size_t length, KeySafe **safe);
/* Seals a key for userRing: with *key NULL a new AES-128 key is made and
 * returned in *key (the caller's reference). The safe's data is the key's
 * plain export text. safe, text and length may each be NULL when not
 * wanted. 2 when the key cannot be made or exported; otherwise the
 * failing step's code. On failure every output is reset and a key made
 * here is released (*key NULL again). */
KeySafeError KeySafe_Seal(const KeySafeUserRing *userRing, CryptoKey **key,
                          KeySafe **safe, char **text, size_t *length);
/* A copy: the locator, and the data when unlocked. */
KeySafeError KeySafe_Clone(const KeySafe *safe, KeySafe **copy);
/* Frees the safe, clearing its data. NULL allowed. */
void KeySafe_Destroy(KeySafe *safe);
/* The safe's key-locator text (NUL-terminated; *length without it). 9 on
 * failure. */
KeySafeError KeySafe_Export(const KeySafe *safe, char **text, size_t *length);
/* A locked safe from length bytes of its text. 9 when the text is not a
 * key-locator text, 1 on memory. */
KeySafeError KeySafe_Import(const char *text, size_t length, KeySafe **safe);
/* Opens the safe with the ring's entries, then through the state's
 * resolver (state and userRing may be NULL). 0 when it is or becomes
 * unlocked, 7 when it holds no locators, 3 when nothing opens it. */
KeySafeError KeySafe_Unlock(KeyLocatorState *state, KeySafe *safe,
                            const KeySafeUserRing *userRing);
/* Clears and drops the data. */
void KeySafe_Lock(KeySafe *safe);
/* The safe's own buffer (not a copy); 6 with NULL, 0 when locked. */
KeySafeError KeySafe_GetData(const KeySafe *safe, const uint8 **data,
                             size_t *length);
/* The list locator (borrowed). */
KeyLocator *KeySafe_GetLocator(const KeySafe *safe);
/* Seals the data for every entry of userRing too. 6 when locked, 9 on
 * locator failure. */
KeySafeError KeySafe_AddUserRing(KeySafe *safe,
                                 const KeySafeUserRing *userRing);
/* Import, unlock and, when key is wanted, read the data as a plain key
 * export (2 when it is not). safe and key may be NULL when not wanted;
 * on failure they are reset and the safe is destroyed. */
KeySafeError KeySafe_ImportAndUnlock(KeyLocatorState *state, const char *text,
                                     size_t length,
                                     const KeySafeUserRing *userRing,
                                     KeySafe **safe, CryptoKey **key);


/* ---- User rings ---- */

/* The password of ring texts. Never NULL. */
const char *KeySafeUserRing_GetPassword(void);
/* Installs password (borrowed; NULL restores the default). */
void KeySafeUserRing_SetPassword(const char *password);

/* A new, empty ring. 1 on memory. */
KeySafeError KeySafeUserRing_Create(KeySafeUserRing **ring);
/* Frees the ring and its entries. NULL allowed. */
void KeySafeUserRing_Destroy(KeySafeUserRing *ring);
/* Appends locator (a raw-key locator is kept as a null one, anything else
 * copied) with key (referenced). 1 memory, 9 locator failure. */
KeySafeError KeySafeUserRing_AddLocator(KeySafeUserRing *ring,
                                        const KeyLocator *locator,
                                        CryptoKey *key);
/* Appends a bare key. 9 when its locator cannot be made. */
KeySafeError KeySafeUserRing_AddKey(KeySafeUserRing *ring, CryptoKey *key);
/* Appends a new phrase locator (fresh id and salt), its key derived from
 * passphrase and a copy of the passphrase. With state (may be NULL) the
 * key is cached under the locator's id. 9 when the locator cannot be made
 * or unlocked, 1 on memory. */
KeySafeError KeySafeUserRing_AddPassphrase(KeySafeUserRing *ring,
                                           const char *passphrase,
                                           KeyLocatorState *state);
Bool KeySafeUserRing_IsEmpty(const KeySafeUserRing *ring);
uint32 KeySafeUserRing_GetCount(const KeySafeUserRing *ring);
/* A new reference to the key of entry index (ring order); 10 when index
 * is negative or not below the count. */
KeySafeError KeySafeUserRing_GetKey(const KeySafeUserRing *ring, int index,
                                    CryptoKey **key);
/* A copy of every entry's locator and key (not passphrases). */
KeySafeError KeySafeUserRing_Clone(const KeySafeUserRing *ring,
                                   KeySafeUserRing **copy);
/* Appends such copies of other's entries to ring. */
KeySafeError KeySafeUserRing_Merge(KeySafeUserRing *ring,
                                   const KeySafeUserRing *other);
/* The ring's text (NUL-terminated; *length without it). 9 when a locator
 * cannot be written, 2 otherwise. */
KeySafeError KeySafeUserRing_Export(const KeySafeUserRing *ring, char **text,
                                    size_t *length);
/* A ring (no passphrases) from length bytes of ring text. 2 for a missing
 * or unreadable field or key, 4 for a locator value without its NUL, 9
 * for one that is not a key-locator text. */
KeySafeError KeySafeUserRing_Import(const char *text, size_t length,
                                    KeySafeUserRing **ring);
/* A ring of every locking locator of safe that KeyLocator_Unlock (cached,
 * through state) opens, with its key; the others are skipped. */
KeySafeError KeySafeUserRing_CreateFromKeySafe(const KeySafe *safe,
                                               KeyLocatorState *state,
                                               KeySafeUserRing **ring);

#ifdef __cplusplus
}
#endif

#endif
