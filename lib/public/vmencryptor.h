/* vmencryptor.h --
 *    Protection of a whole virtual machine: its crypto state, fresh data
 *    keys, the per-file data keys kept in the configuration ("%s.key"
 *    entries) and the encryptor's result codes.
 *
 *    Keys and rings handed out are the caller's (CryptoKey_Free,
 *    KeySafeUserRing_Destroy); dictionaries stay the caller's.
 */
#ifndef VMENCRYPTOR_H
#define VMENCRYPTOR_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct CryptoKey;
struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

typedef uint32 VMCryptoState;

enum {
   VMCRYPTOSTATE_NONE = 0,
   VMCRYPTOSTATE_ENCRYPTED = 1,
   VMCRYPTOSTATE_OBFUSCATED = 2,
   VMCRYPTOSTATE_ENCRYPTED_OBFUSCATED = 3,
};

/* Queries of VMEncryptor_TestCryptoState with a fixed meaning. */
enum {
   VMCRYPTOSTATE_TEST_OBFUSCATED = 1,
   VMCRYPTOSTATE_TEST_PROTECTED = 2,
   VMCRYPTOSTATE_TEST_ENCRYPTED = 3,
};

typedef uint32 VMEncryptorError;

enum {
   VMENCRYPTOR_SUCCESS = 0,
   VMENCRYPTOR_NO_MEM = 1,
   VMENCRYPTOR_UNKNOWN_ERROR = 2,
   VMENCRYPTOR_DICT_ERROR = 3,
   VMENCRYPTOR_KEYLOCATOR_ERROR = 4,
   VMENCRYPTOR_KEYSAFE_ERROR = 5,
   VMENCRYPTOR_FILEIO_ERROR = 6,
   VMENCRYPTOR_UNRECOVERABLE = 7,
   VMENCRYPTOR_NOT_ENCRYPTED = 8,
   VMENCRYPTOR_BAD_PARAM = 9,
   VMENCRYPTOR_CRYPTO_ERROR = 10,
   VMENCRYPTOR_DISKLIB_ERROR = 11,
   VMENCRYPTOR_NEED_AUTH_KEYS = 12,
   VMENCRYPTOR_CANCELLED = 13,
   VMENCRYPTOR_NOT_PASSWORD_PROTECTED = 14,
   VMENCRYPTOR_HAS_CHECKPOINT = 15,
   VMENCRYPTOR_NOT_PRIVATE_KEY = 16,
   VMENCRYPTOR_KEY_DOES_NOT_WORK = 17,
   VMENCRYPTOR_UNLOCK_FAILED = 18,
};

/* Name of the key entry of the VM's non-disk files. */
#define VMENCRYPTOR_ANCILLARY_FILES "ancillaryFiles"

/* The state of text, compared without regard to case; anything else
 * (NULL included) is none. */
VMCryptoState VMEncryptor_CryptoStateFromString(const char *text);
/* The state's constant text; "unknown" outside 0..3. */
const char *VMEncryptor_CryptoStateToString(VMCryptoState state);
/* Query 1: obfuscated; 3: encrypted; 0, 2, 4..7: either; above 7: never. */
Bool VMEncryptor_TestCryptoState(VMCryptoState state, uint32 query);

/* A new AES-128 key and a ring holding it as a bare key; either output
 * may be NULL, not both (9). 10 crypto, 5 key safe; outputs NULL on
 * failure. */
VMEncryptorError VMEncryptor_GenerateDataKey(struct CryptoKey **key,
                                             struct KeySafeUserRing **ring);
/* The key of name's key entry. No entry: 0 with the outputs untouched
 * (the file is unprotected). An entry that cannot be imported: 5, so a
 * protected file is never taken for clear. Outputs as above. */
VMEncryptorError VMEncryptor_GetDataFileKey(struct Dictionary *dict,
                                            const char *name,
                                            struct CryptoKey **key,
                                            struct KeySafeUserRing **ring);
/* Stores key in name's key entry; 3 when dict is not sealed, 10 when the
 * key cannot be exported. */
VMEncryptorError VMEncryptorSetDataFileKey(struct Dictionary *dict,
                                           const char *name,
                                           struct CryptoKey *key);
/* Removes name's key entry; 1 when the entry name cannot be built. */
VMEncryptorError VMEncryptorRemoveDataFileKey(struct Dictionary *dict,
                                              const char *name);

/* "cryptoState" of dict (default "none"). */
VMCryptoState VMEncryptorGetCryptoState(struct Dictionary *dict);
void VMEncryptorStoreCryptoState(struct Dictionary *dict, VMCryptoState state);
/* Whether "<configPath>.sav" exists. */
Bool VMEncryptorHasSavedConfig(const char *configPath);

/* ---- Whole-VM operations on the configuration at configPath ----
 * The VM opens with the locator state and ring given (either NULL). A
 * saved configuration ("%s.sav") is treated like the configuration. */

/* Percent 0..100 of the running disk copy; FALSE cancels it (13). */
typedef Bool (*VMEncryptorProgressFn)(void *clientData, int percent);

/* Moves the VM to state: every hard disk and the ancillary files are
 * rewritten with new keys (encrypted for 1 and 3, in clear for 0 and 2)
 * and the configuration is sealed for newRing (copied), for the
 * obfuscation ring when obfuscated without one (10 on this host), or
 * ends in clear. The same state changes nothing. */
VMEncryptorError VMEncryptor_SetVMCryptoState(
   const char *configPath, VMCryptoState state,
   struct KeyLocatorState *locatorState, struct KeySafeUserRing *ring,
   const struct KeySafeUserRing *newRing, VMEncryptorProgressFn progress,
   void *clientData);
/* Fresh data keys everywhere, state unchanged; a VM in clear is left
 * alone. The configuration is sealed again for ring (or for the ring its
 * key safe and the state open when ring is NULL). */
VMEncryptorError VMEncryptor_ReencryptVM(const char *configPath,
                                         struct KeyLocatorState *locatorState,
                                         struct KeySafeUserRing *ring,
                                         VMEncryptorProgressFn progress,
                                         void *clientData);
/* Seals the configuration for authRing (NULL: in clear, refused with 12
 * while the VM is protected). Disks and files are not touched. */
VMEncryptorError VMEncryptor_SetAuthenticationKeys(
   const char *configPath, struct KeyLocatorState *locatorState,
   struct KeySafeUserRing *ring, struct KeySafeUserRing *authRing);
/* Replaces the VM's passphrase, opening it with the private key in
 * keyFile (16 for a public key only). */
VMEncryptorError VMEncryptor_ResetPassword(const char *configPath,
                                           const char *keyFile,
                                           const char *keyFilePassword,
                                           const char *newPassphrase);
/* Replaces the passphrase locks of the configuration and the saved
 * configuration by newPassphrase; requireExisting: 14 when there was
 * none. 12 for a file in clear. */
VMEncryptorError VMEncryptorChangePasswordInt(
   const char *configPath, struct KeyLocatorState *locatorState,
   struct KeySafeUserRing *ring, const char *newPassphrase,
   Bool requireExisting);
VMEncryptorError VMEncryptorChangePasswordOnDict(
   const char *dictPath, struct KeyLocatorState *locatorState,
   struct KeySafeUserRing *ring, const char *newPassphrase,
   Bool requireExisting);
/* Opens a configuration sealed for the obfuscation role with roleKey and
 * seals it again for that role (reseal) or writes it in clear. */
VMEncryptorError VMEncryptorRekeyObfuscatedConfig(const char *configPath,
                                                  struct CryptoKey *roleKey,
                                                  Bool reseal);

/* The code's constant text; "Unknown VMEncryptor error." above 18. */
const char *VMEncryptor_ErrorToString(VMEncryptorError error);

#ifdef __cplusplus
}
#endif

#endif
