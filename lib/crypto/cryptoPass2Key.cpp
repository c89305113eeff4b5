/* cryptoPass2Key.cpp --
 *    Password-to-key derivation: PBKDF2 (RFC 2898) with HMAC-SHA-1, and
 *    the calls that turn a password and salt into key bytes or a key.
 */
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cryptoInt.h"
#include "log.h"

namespace {

// One limit for the whole process. Being atomic, it can be read and changed from different threads
// without a lock. CryptoPass2Key_Compute enforces it; a direct call to PBKDF2 does not consult it.
std::atomic<uint32> maxRoundsSetting{CRYPTO_PASS2KEY_MAX_ROUNDS_DEFAULT};

// Adapts PBKDF2 to the derive signature by fixing the keyed hash to HMAC-SHA-1, which is why the
// pass2key argument is not needed.
CryptoError
Pbkdf2HmacSha1Derive(const CryptoPass2Key *pass2key, int rounds,
                     const uint8 *password, size_t passwordLength,
                     const uint8 *salt, size_t saltLength, uint8 *output,
                     size_t outputLength)
{
   (void)pass2key;
   return PBKDF2(&cryptoKeyedHashHmacSha1, rounds, password, passwordLength,
                 salt, saltLength, output, outputLength);
}

} // namespace

const CryptoPass2Key cryptoPass2KeyPbkdf2 = {
   CRYPTO_NAME_PBKDF2_HMAC_SHA_1, Pbkdf2HmacSha1Derive,
};


/*
 * PBKDF2 --
 *    keyedHash: the PRF; rounds: iteration count (at least 1); password,
 *    salt: the inputs; output, outputLength: the derived bytes.
 *    Returns 0, 1 for rounds below 1, 3 or 6; output cleared on failure.
 */
CryptoError
PBKDF2(const CryptoKeyedHash *keyedHash, int rounds, const void *password,
       size_t passwordLength, const void *salt, size_t saltLength,
       void *outputp, size_t outputLength)
{
   uint8 *output = (uint8 *)outputp;
   size_t hLen = keyedHash->outputSize;
   // u holds the latest PRF output and t the XOR of all of them for the current block. Both have
   // room for 64 bytes, so keyedHash->outputSize must not be larger.
   uint8 u[64];
   uint8 t[64];
   CryptoError err = CRYPTO_ERROR_SUCCESS;

   if (rounds < 1) {
      Log("PBKDF2: at least one round required (%d requested)\n", rounds);
      Crypto_Zero(output, outputLength);
      return CRYPTO_ERROR_OPERATION_FAILED;
   }

   size_t done = 0;
   // Each pass yields hLen bytes, and block numbers start at 1 as the standard requires. SHA-1
   // gives 20 bytes, so a 32-byte key takes all of block 1 and the first 12 bytes of block 2, with
   // the full number of rounds spent on each.
   for (uint32 block = 1; done < outputLength && err == CRYPTO_ERROR_SUCCESS;
        block++) {
      // The block number is appended to the salt in big-endian order: block 1 is 00 00 00 01.
      // Without it all blocks would come out identical.
      uint8 index[4] = {
         (uint8)(block >> 24), (uint8)(block >> 16), (uint8)(block >> 8),
         (uint8)block,
      };

      /* U1 = PRF(password, salt | INT(block)). */
      CryptoKeyedHashState *st =
         CryptoKeyedHash_Create(keyedHash, password, passwordLength);
      if (st == NULL) {
         err = CRYPTO_ERROR_NO_MEM;
         break;
      }
      CryptoKeyedHash_Process(st, salt, saltLength);
      CryptoKeyedHash_Process(st, index, sizeof index);
      err = CryptoKeyedHash_Finish(st, u, hLen);
      memcpy(t, u, hLen);

      // Starts at 2 because U1 is already in t, so with rounds = 1 the block is simply U1. Each
      // round feeds u back in as the message and overwrites it with the result.
      for (int j = 2; j <= rounds && err == CRYPTO_ERROR_SUCCESS; j++) {
         err = CryptoKeyedHash_Compute(keyedHash, password, passwordLength, u,
                                       hLen, u, hLen);
         for (size_t i = 0; i < hLen; i++) {
            t[i] ^= u[i];
         }
      }

      // The last block is cut to the bytes still wanted, so the output is filled exactly.
      size_t n = outputLength - done < hLen ? outputLength - done : hLen;
      memcpy(output + done, t, n);
      done += n;
   }

   Crypto_Zero(u, sizeof u);
   Crypto_Zero(t, sizeof t);
   // Blocks finished before the failure are already in output, so all of it is cleared and no
   // partial key remains.
   if (err != CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(output, outputLength);
   }
   return err;
}


uint32
CryptoPass2Key_GetMaxRounds(void)
{
   return maxRoundsSetting.load();
}


void
CryptoPass2Key_SetMaxRounds(uint32 maxRounds)
{
   // Zero does not mean unlimited or none: it restores the default limit.
   maxRoundsSetting.store(maxRounds != 0 ? maxRounds
                                         : CRYPTO_PASS2KEY_MAX_ROUNDS_DEFAULT);
}


/*
 * CryptoPass2Key_Compute --
 *    pass2key, cipher, rounds, password: the derivation; salt, saltLength
 *    (in/out): *salt NULL makes 8 fresh bytes (returned; the caller frees
 *    them); keyBytes, keyLength (out): the cipher's key size in new bytes.
 *    Returns 0, 1, 5, 6 or the derivation's code.
 */
CryptoError
CryptoPass2Key_Compute(const CryptoPass2Key *pass2key,
                       const CryptoCipher *cipher, int rounds,
                       const void *password, size_t passwordLength,
                       uint8 **salt, size_t *saltLength, uint8 **keyBytes,
                       size_t *keyLength)
{
   Bool madeSalt = FALSE;
   CryptoError err;

   *keyBytes = NULL;
   *keyLength = 0;
   // Only a NULL pointer asks for a new salt; *saltLength is not looked at. A caller deriving the
   // same key again must pass back the salt from the first call.
   if (*salt == NULL) {
      uint8 *s = (uint8 *)malloc(CRYPTO_PASSWORD_WRAP_SALT_SIZE);
      if (s == NULL) {
         return CRYPTO_ERROR_NO_MEM;
      }
      err = CryptoRandom_GetBytes(s, CRYPTO_PASSWORD_WRAP_SALT_SIZE);
      if (err != CRYPTO_ERROR_SUCCESS) {
         CryptoFreeClear(s, CRYPTO_PASSWORD_WRAP_SALT_SIZE);
         return err;
      }
      *salt = s;
      *saltLength = CRYPTO_PASSWORD_WRAP_SALT_SIZE;
      madeSalt = TRUE;
   }

   // The cipher decides how many bytes are derived. The size is raised to 1 for the allocation so
   // that NULL can only mean failure.
   size_t n = cipher->keySize;
   uint8 *bytes = (uint8 *)malloc(n > 0 ? n : 1);
   if (bytes == NULL) {
      err = CRYPTO_ERROR_NO_MEM;
   } else if (rounds < 1) {
      Log("CryptoPass2Key_Compute: at least one round required "
          "(%d requested)\n", rounds);
      err = CRYPTO_ERROR_OPERATION_FAILED;
   } else if ((uint32)rounds > CryptoPass2Key_GetMaxRounds()) {
      Log("CryptoPass2Key_Compute: %d rounds requested, at most %u allowed\n",
          rounds, CryptoPass2Key_GetMaxRounds());
      err = CRYPTO_ERROR_OPERATION_FAILED;
   } else {
      // Goes through the table entry, so this function handles salt, limits and cleanup without
      // knowing the algorithm.
      err = pass2key->derive(pass2key, rounds, (const uint8 *)password,
                             passwordLength, *salt, *saltLength, bytes, n);
   }

   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoFreeClear(bytes, n);
      // Only a salt made in this call is freed and reset to NULL. One supplied by the caller stays
      // untouched, and a retry after a failure starts from the same state.
      if (madeSalt) {
         CryptoFreeClear(*salt, *saltLength);
         *salt = NULL;
         *saltLength = 0;
      }
      return err;
   }
   *keyBytes = bytes;
   *keyLength = n;
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoPass2Key_MakeKey --
 *    As CryptoPass2Key_Compute, but the result is a key of cipher (out).
 *    A salt made here is freed again on failure.
 */
CryptoError
CryptoPass2Key_MakeKey(const CryptoPass2Key *pass2key,
                       const CryptoCipher *cipher, int rounds,
                       const void *password, size_t passwordLength,
                       uint8 **salt, size_t *saltLength, CryptoKey **key)
{
   // Has to be recorded before the call below, which fills in *salt and so hides who made it.
   Bool madeSalt = *salt == NULL;
   uint8 *bytes;
   size_t n;

   *key = NULL;
   CryptoError err = CryptoPass2Key_Compute(pass2key, cipher, rounds, password,
                                            passwordLength, salt, saltLength,
                                            &bytes, &n);
   // Nothing to release here: on failure CryptoPass2Key_Compute has already freed the key bytes
   // and any salt it made.
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }
   err = CryptoKey_Create(cipher, bytes, n, key);
   // The raw key bytes are cleared on both outcomes, before the result of CryptoKey_Create is
   // examined.
   CryptoFreeClear(bytes, n);
   if (err != CRYPTO_ERROR_SUCCESS && madeSalt) {
      CryptoFreeClear(*salt, *saltLength);
      *salt = NULL;
      *saltLength = 0;
   }
   return err;
}
