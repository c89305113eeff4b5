/* keyLocator.h --
 *    Key locators: descriptions of where a key comes from (a passphrase
 *    and its derivation parameters, an LDAP entry, a script, a role of the
 *    host, a list of alternatives, or data sealed under another locator's
 *    key), their "halvex:key/..." text form, and the key-locator state
 *    that turns a locator into a key through a resolver and keeps a cache
 *    of the keys already obtained.
 *
 *    Locator texts and cache texts carry keys (raw keys are wrapped only
 *    under the locator password, a setting with a well-known default):
 *    treat them as secrets, never log them.
 *
 *    Every constructor and reader returns a new locator that the caller
 *    frees with KeyLocator_Destroy; texts come from malloc and are freed
 *    with free() after Crypto_Zero. Keys returned are new references
 *    (CryptoKey_Free).
 */
#ifndef KEYLOCATOR_H
#define KEYLOCATOR_H

#include "crypto.h"
#include "cryptoKey.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every locator and state operation. */
typedef uint32 KeyLocatorError;

enum {
   KEYLOCATOR_SUCCESS               = 0,
   KEYLOCATOR_ERROR_NO_MEM          = 1,  /* also pair data not Base64 */
   KEYLOCATOR_ERROR_DECLINED        = 2,  /* the resolver declined */
   KEYLOCATOR_ERROR_CACHE_DISABLED  = 3,
   KEYLOCATOR_ERROR_CACHE_DUPLICATE = 4,  /* unique id already cached */
   KEYLOCATOR_ERROR_CACHE_INVALID   = 5,  /* over 50 keys or an id missing */
   KEYLOCATOR_ERROR_WRONG_TYPE      = 6,
   KEYLOCATOR_ERROR_MALFORMED       = 7,  /* bad key-locator text */
   KEYLOCATOR_ERROR_CRYPTO          = 10,
   KEYLOCATOR_ERROR_NO_RESOLVER     = 12,
};

/* Locator types (KeyLocator_GetType). */
typedef uint32 KeyLocatorType;

enum {
   KEYLOCATOR_TYPE_NULL   = 1,
   KEYLOCATOR_TYPE_RAWKEY = 2,
   KEYLOCATOR_TYPE_PHRASE = 3,
   KEYLOCATOR_TYPE_LDAP   = 4,
   KEYLOCATOR_TYPE_SCRIPT = 5,
   KEYLOCATOR_TYPE_ROLE   = 6,
   KEYLOCATOR_TYPE_LIST   = 7,
   KEYLOCATOR_TYPE_PAIR   = 8,
};

/* Locator classes (KeyLocator_GetClass). */
typedef uint32 KeyLocatorClass;

enum {
   KEYLOCATOR_CLASS_DIRECT   = 1,  /* null, raw key */
   KEYLOCATOR_CLASS_INDIRECT = 2,  /* phrase, ldap, script, role */
   KEYLOCATOR_CLASS_COMPOUND = 3,  /* list, pair */
};

/* Roles of a role link. */
typedef uint32 KeyLocatorRole;

enum {
   KEYLOCATOR_ROLE_OBFUSCATION    = 0,
   KEYLOCATOR_ROLE_ADMIN_IDENT    = 1,
   KEYLOCATOR_ROLE_ADMIN_RECOVERY = 2,
};

/* Most keys a state's cache holds; the oldest goes first. */
#define KEYLOCATOR_CACHE_MAX 50

/* Resolution steps one unlock may take before the locator counts as
 * malformed (a resolver answering links with links). */
#define KEYLOCATOR_MAX_RESOLVE_STEPS 16

/* Default of the locator password (KeyLocator_SetPassword). Texts written
 * under one value can be read only under the same value. */
#define KEYLOCATOR_DEFAULT_PASSWORD "{C8D1F3A0-6B72-4E95-B04A-7F3E9D2C1B58}"

typedef struct KeyLocator KeyLocator;
typedef struct KeyLocatorState KeyLocatorState;

/* What phrase, ldap, script and role locators hold; handed to resolvers.
 * Owned by its locator. */
typedef struct KeyLocatorIndirect {
   KeyLocatorType type;
   char *uniqueId;          /* 12-character Base64 text; copies keep it */
   union {
      struct {
         char *params;      /* crypto text: pass2key, cipher, rounds, salt */
         size_t paramsLength;
      } phrase;
      struct {
         char *text1;       /* may be NULL */
         char *text2;       /* may be NULL */
         int32 number;
         Bool flag;
         char *text3;       /* never NULL */
      } ldap;
      struct {
         char *path;
         uint8 *data;       /* may be NULL; NUL-terminated when not */
         size_t dataLength; /* as given; a read text counts its NUL */
      } script;
      struct {
         KeyLocatorRole role;
      } role;
   } u;
} KeyLocatorIndirect;

/* What a pair locator holds. Owned by its locator. */
typedef struct KeyLocatorPair {
   KeyLocator *lockingLocator;
   const CryptoKeyedHash *mac;   /* HMAC-SHA-1 when made here */
   uint8 *data;                  /* IV | ciphertext | MAC frame */
   size_t dataLength;
} KeyLocatorPair;


/* ---- Settings ---- */

/* The password under which raw keys in locator texts and cache texts are
 * exported. Never NULL. */
const char *KeyLocator_GetPassword(void);
/* Installs password (borrowed: it must outlive its use; NULL restores
 * the default). */
void KeyLocator_SetPassword(const char *password);


/* ---- Constructors (0 and a new locator; the code and NULL otherwise) ---- */

KeyLocatorError KeyLocator_CreateNull(KeyLocator **locator);
/* Takes a new reference to key. */
KeyLocatorError KeyLocator_CreateRawKey(CryptoKey *key, KeyLocator **locator);
/* A fresh unique id and parameters PBKDF2-HMAC-SHA-1, AES-128, 1000
 * rounds and a fresh 16-byte salt. 10 when the cipher or random bytes
 * cannot be had. */
KeyLocatorError KeyLocator_CreatePhrase(KeyLocator **locator);
/* Copies the texts; text1 and text2 may be NULL, text3 may not. */
KeyLocatorError KeyLocator_CreateLDAP(const char *text1, const char *text2,
                                      int32 number, Bool flag,
                                      const char *text3,
                                      KeyLocator **locator);
/* Copies path and data; data may be NULL. */
KeyLocatorError KeyLocator_CreateScript(const char *path, const void *data,
                                        size_t length, KeyLocator **locator);
KeyLocatorError KeyLocator_CreateLinkToRole(KeyLocatorRole role,
                                            KeyLocator **locator);
/* An empty list. */
KeyLocatorError KeyLocator_CreateList(KeyLocator **locator);
/* A pair of a copy of lockingLocator and data sealed (HMAC-SHA-1 frame)
 * under key, which must be the key lockingLocator yields (not checked).
 * 10 when sealing fails. */
KeyLocatorError KeyLocator_CreatePair(const KeyLocator *lockingLocator,
                                      const CryptoKey *key, const void *data,
                                      size_t length, KeyLocator **pair);


/* ---- Copying and freeing ---- */

/* A deep copy (raw keys by a new reference; ids kept). 1 on memory. */
KeyLocatorError KeyLocator_Clone(const KeyLocator *locator, KeyLocator **copy);
/* Frees the locator and all it holds, members included. NULL allowed. */
void KeyLocator_Destroy(KeyLocator *locator);


/* ---- Accessors ---- */

KeyLocatorType KeyLocator_GetType(const KeyLocator *locator);
KeyLocatorClass KeyLocator_GetClass(const KeyLocator *locator);
/* The indirect record (borrowed), NULL unless indirect. */
KeyLocatorIndirect *KeyLocator_GetIndirect(const KeyLocator *locator);
/* The pair record (borrowed), NULL unless a pair. */
KeyLocatorPair *KeyLocator_GetPair(const KeyLocator *locator);
/* 0 and a new reference to the key of a raw-key locator; 6 otherwise. */
KeyLocatorError KeyLocator_GetRawKey(const KeyLocator *locator,
                                     CryptoKey **key);


/* ---- Lists (NULL or FALSE when list is not a list) ----
 * A list owns its members; a removed member belongs to the caller. Only
 * a locator that is in no list can be added. */

Bool KeyLocator_ListIsEmpty(const KeyLocator *list);
KeyLocator *KeyLocator_ListFirst(const KeyLocator *list);
KeyLocator *KeyLocator_ListLast(const KeyLocator *list);
/* The member after (before) member; NULL past the end. */
KeyLocator *KeyLocator_ListNext(const KeyLocator *list,
                                const KeyLocator *member);
KeyLocator *KeyLocator_ListPrev(const KeyLocator *list,
                                const KeyLocator *member);
/* At the front. */
Bool KeyLocator_ListAdd(KeyLocator *list, KeyLocator *member);
/* At the end. */
Bool KeyLocator_ListAppend(KeyLocator *list, KeyLocator *member);
Bool KeyLocator_ListInsertAfter(KeyLocator *list, KeyLocator *member,
                                KeyLocator *newMember);
Bool KeyLocator_ListInsertBefore(KeyLocator *list, KeyLocator *member,
                                 KeyLocator *newMember);
/* Unlinks member; the caller owns it afterwards. */
Bool KeyLocator_ListRemove(KeyLocator *list, KeyLocator *member);


/* ---- Text form ---- */

/* 0 and a new NUL-terminated text "halvex:key/..."; 10 when a raw key
 * cannot be exported; 1 otherwise (text NULL). */
KeyLocatorError KeyLocator_Export(const KeyLocator *locator, char **text);
/* 0 and a new locator from a NUL-terminated text; 7 for a syntax error,
 * 10 for a raw key that cannot be imported or an unknown MAC name, 1 for
 * bad pair Base64 or memory (locator NULL). */
KeyLocatorError KeyLocator_Import(const char *text, KeyLocator **locator);


/* ---- State: resolver and key cache ---- */

/* Supplies what an indirect locator needs. On TRUE *buffer is a new heap
 * block the caller clears and frees: for a phrase the passphrase bytes
 * (*length their count); for ldap, script and role a key-locator text
 * followed by a NUL (*length without the NUL). FALSE declines, with
 * *buffer NULL and *length 0. state is NULL when the unlock has none. */
typedef Bool (*KeyLocatorCallback)(KeyLocatorState *state, void *resolverData,
                                   const KeyLocatorIndirect *indirect,
                                   uint8 **buffer, size_t *length);

/* TRUE and a new state (cache disabled and empty); FALSE and NULL when
 * memory or the lock cannot be had. */
Bool KeyLocator_CreateState(KeyLocatorCallback resolver, void *resolverData,
                            KeyLocatorState **state);
/* Releases the cached keys and frees the state. NULL allowed. */
void KeyLocator_DestroyState(KeyLocatorState *state);
void KeyLocator_EnableCache(KeyLocatorState *state);
/* Keeps the entries, but the cache acts as disabled until enabled. */
void KeyLocator_DisableCache(KeyLocatorState *state);
/* Drops every cached key (only while enabled). */
void KeyLocator_ClearCache(KeyLocatorState *state);
/* 0 and a new cache text (newest entry first; *length without the NUL);
 * 3 when disabled; 10 otherwise (NULL, 0). */
KeyLocatorError KeyLocator_ExportCache(KeyLocatorState *state, char **text,
                                       size_t *length);
/* Replaces the cache by the text's entries (the first listed becomes the
 * oldest). 3 when disabled; 10 for unreadable text, numbers, Base64 or
 * keys; 5 for a size over 50 or a missing id; 4 for a repeated id. On
 * failure the cache is left empty. */
KeyLocatorError KeyLocator_ImportCache(KeyLocatorState *state,
                                       const char *text, size_t length);

/* 0 and a new reference to the key locator yields. With state and
 * useCache an indirect locator's key is taken from, or put into, the
 * cache. A non-NULL resolver (and its data) replaces the state's; state
 * may be NULL only with a resolver. Otherwise the failing step's code:
 * 6 for null, list and pair locators, 12 without a resolver, 2 when it
 * declines, 7 for a bad resolver answer or too many steps, 10 for a
 * failed key derivation. key is NULL on failure. */
KeyLocatorError KeyLocator_Unlock(KeyLocatorState *state,
                                  const KeyLocator *locator, Bool useCache,
                                  KeyLocatorCallback resolver,
                                  void *resolverData, CryptoKey **key);
/* 0 and the pair's data opened with key (a new buffer the caller clears
 * and frees); with state and useCache the key is cached under an
 * indirect locking locator's id. 6 for a locator that is not a pair, 10
 * when opening fails (NULL, 0). */
KeyLocatorError KeyLocator_UnlockPair(KeyLocatorState *state,
                                      const KeyLocator *pair,
                                      const CryptoKey *key, Bool useCache,
                                      uint8 **data, size_t *length);

#ifdef __cplusplus
}
#endif

#endif
