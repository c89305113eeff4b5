/* cryptoRandom.cpp --
 *    The random source behind every IV, salt, key and identifier of the
 *    crypto library, and the clearing of secrets.
 */
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "cryptoInt.h"
#include "log.h"
#include "random.h"

namespace {

CryptoRandomSource defaultSource = {
   Default_GetRandomBytes,
   Default_GetRandomBytes,
   NULL,
};

/* NULL while the default is in force. */
std::atomic<CryptoRandomSource *> installedSource{NULL};

} // namespace


/*
 * Default_GetRandomBytes --
 *    source: unused; buffer, length: where to put the bytes.
 *    Returns 0, or 5 when the random device fails.
 */
CryptoError
Default_GetRandomBytes(CryptoRandomSource *source, uint8 *buffer,
                       size_t length)
{
   (void)source;
   if (!Random_Crypto(length, buffer)) {
      Log("Default_GetRandomBytes: could not obtain random bytes\n");
      return CRYPTO_ERROR_RANDOM_DEVICE;
   }
   return CRYPTO_ERROR_SUCCESS;
}


/*
 * CryptoRandom_GetBytes --
 *    buffer, length: filled from the source in force.
 *    Returns 0, or the source's code with the buffer cleared.
 */
CryptoError
CryptoRandom_GetBytes(void *buffer, size_t length)
{
   CryptoRandomSource *source = installedSource.load();
   if (source == NULL) {
      source = &defaultSource;
   }
   CryptoError err = source->getBytes(source, (uint8 *)buffer, length);
   if (err != CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(buffer, length);
   }
   return err;
}


/*
 * CryptoRandom_SetSource --
 *    source: the new source, NULL for the default.
 *    Returns the source installed before (NULL for the default).
 */
CryptoRandomSource *
CryptoRandom_SetSource(CryptoRandomSource *source)
{
   return installedSource.exchange(source);
}


/*
 * CryptoRandom_GetSource --
 *    Returns the installed source, NULL while the default is in force.
 */
CryptoRandomSource *
CryptoRandom_GetSource(void)
{
   return installedSource.load();
}


/*
 * Crypto_Zero --
 *    buffer, length: overwritten with zeros in a way the compiler keeps.
 */
void
Crypto_Zero(void *buffer, size_t length)
{
   if (buffer != NULL && length > 0) {
      explicit_bzero(buffer, length);
   }
}


/*
 * CryptoFreeClear --
 *    buffer, length: cleared, then freed (NULL allowed).
 */
void
CryptoFreeClear(void *buffer, size_t length)
{
   if (buffer != NULL) {
      Crypto_Zero(buffer, length);
      free(buffer);
   }
}


/*
 * CryptoEqual --
 *    a, b, length: the runs to compare. Takes the same time wherever they
 *    differ, so a MAC check reveals nothing of how much of it matched.
 */
Bool
CryptoEqual(const uint8 *a, const uint8 *b, size_t length)
{
   volatile uint8 diff = 0;
   for (size_t i = 0; i < length; i++) {
      diff = diff | (uint8)(a[i] ^ b[i]);
   }
   return diff == 0;
}
