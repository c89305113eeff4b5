/* cfgTestRing.h --
 *    A user ring holding one new AES-128 key, and files sealed with it,
 *    for the tests of encrypted configuration files.
 */
#ifndef CFG_TEST_RING_H
#define CFG_TEST_RING_H

#include <gtest/gtest.h>

#include "cryptoKey.h"
#include "dictionary.h"
#include "keySafe.h"

struct CfgTestRing {
   CryptoKey *key = NULL;
   KeySafeUserRing *ring = NULL;

   CfgTestRing() {
      const CryptoCipher *cipher = NULL;
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher));
      EXPECT_EQ(CRYPTO_ERROR_SUCCESS, CryptoKey_Generate(cipher, &key));
      EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_Create(&ring));
      EXPECT_EQ(KEYSAFE_SUCCESS, KeySafeUserRing_AddKey(ring, key));
   }
   ~CfgTestRing() {
      KeySafeUserRing_Destroy(ring);
      CryptoKey_Free(key);
   }
   /* Writes dict to path encrypted under the ring's key; frees dict. */
   void Seal(Dictionary *dict, const std::string &path) {
      EXPECT_TRUE(Dictionary_Rekey(dict, ring));
      EXPECT_TRUE(Dictionary_Write(dict, path.c_str()));
      Dictionary_Free(dict);
   }
};

#endif
