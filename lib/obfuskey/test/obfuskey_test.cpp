/* obfuskey_test.cpp --
 *    Obfuscation keys: generated keys, the fixed key and its setting, the
 *    missing host key, and the ring that offers a key behind the
 *    obfuscation role.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "obfuskeyInt.h"

namespace {

std::vector<uint8>
KeyBytes(const CryptoKey *key)
{
   const uint8 *p;
   size_t n;
   CryptoKey_GetKeyData(key, &p, &n);
   return std::vector<uint8>(p, p + n);
}


TEST(Obfuskey, GeneratedKeysAreFreshAes128Keys)
{
   CryptoKey *a = NULL;
   CryptoKey *b = NULL;
   ASSERT_TRUE(Obfuskey_GenerateKey(&a));
   ASSERT_TRUE(Obfuskey_GenerateKey(&b));
   EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(a)), "AES-128");
   EXPECT_EQ(KeyBytes(a).size(), 16u);
   EXPECT_EQ(KeyBytes(b).size(), 16u);
   EXPECT_NE(KeyBytes(a), KeyBytes(b));
   CryptoKey_Free(a);
   CryptoKey_Free(b);
}


TEST(Obfuskey, FixedKeyIsTheSettingInForce)
{
   const std::vector<uint8> defaultBytes = {
      0xfc, 0x53, 0xb2, 0xb4, 0x85, 0x2a, 0x47, 0xfd,
      0xdf, 0x25, 0x69, 0x9a, 0x16, 0xb1, 0x95, 0xb6,
   };
   CryptoKey *key = NULL;
   ASSERT_TRUE(Obfuskey_GetFixedKey(&key));
   EXPECT_STREQ(CryptoCipher_ToString(CryptoKey_GetCipher(key)), "AES-128");
   EXPECT_EQ(KeyBytes(key), defaultBytes);
   CryptoKey_Free(key);

   uint8 other[OBFUSKEY_FIXED_KEY_SIZE];
   for (int i = 0; i < OBFUSKEY_FIXED_KEY_SIZE; i++) {
      other[i] = (uint8)(0xA0 + i);
   }
   Obfuskey_SetFixedKeyBytes(other);
   ASSERT_TRUE(Obfuskey_GetFixedKey(&key));
   EXPECT_EQ(KeyBytes(key), std::vector<uint8>(other, other + sizeof other));
   CryptoKey_Free(key);

   Obfuskey_SetFixedKeyBytes(NULL);
   uint8 now[OBFUSKEY_FIXED_KEY_SIZE];
   Obfuskey_GetFixedKeyBytes(now);
   EXPECT_EQ(std::vector<uint8>(now, now + sizeof now), defaultBytes);
}


TEST(Obfuskey, ThisHostHasNoObfuscationKeySoNoRing)
{
   CryptoKey *key = (CryptoKey *)1;
   EXPECT_FALSE(Obfuskey_GetObfuscationKey(NULL, &key));
   EXPECT_EQ(key, nullptr);

   KeySafeUserRing *ring = (KeySafeUserRing *)1;
   EXPECT_FALSE(Obfuskey_CreateObfuscationRing(NULL, &ring));
   EXPECT_EQ(ring, nullptr);
}


/*
 * The ring that would be made from a host key: one entry, a link to the
 * obfuscation role with that key, and it opens a safe sealed for it (and
 * the ring of another key does not).
 */
TEST(Obfuskey, RingOffersTheKeyBehindTheObfuscationRole)
{
   CryptoKey *hostKey = NULL;
   CryptoKey *otherKey = NULL;
   ASSERT_TRUE(Obfuskey_GenerateKey(&hostKey));
   ASSERT_TRUE(Obfuskey_GenerateKey(&otherKey));

   KeySafeUserRing *ring = NULL;
   KeySafeUserRing *otherRing = NULL;
   ASSERT_TRUE(ObfuskeyMakeRing(hostKey, &ring));
   ASSERT_TRUE(ObfuskeyMakeRing(otherKey, &otherRing));
   ASSERT_EQ(KeySafeUserRing_GetCount(ring), 1u);
   CryptoKey *got = NULL;
   ASSERT_EQ(KeySafeUserRing_GetKey(ring, 0, &got), 0u);
   EXPECT_EQ(KeyBytes(got), KeyBytes(hostKey));
   CryptoKey_Free(got);

   CryptoKey *vmKey = NULL;
   char *text = NULL;
   size_t length = 0;
   ASSERT_EQ(KeySafe_Seal(ring, &vmKey, NULL, &text, &length), 0u);

   KeySafe *safe = NULL;
   ASSERT_EQ(KeySafe_Import(text, length, &safe), 0u);
   KeyLocator *pair = KeyLocator_ListFirst(KeySafe_GetLocator(safe));
   ASSERT_NE(pair, nullptr);
   ASSERT_NE(KeyLocator_GetPair(pair), nullptr);
   KeyLocator *locking = KeyLocator_GetPair(pair)->lockingLocator;
   ASSERT_EQ(KeyLocator_GetType(locking), (KeyLocatorType)KEYLOCATOR_TYPE_ROLE);
   EXPECT_EQ(KeyLocator_GetIndirect(locking)->u.role.role,
             (KeyLocatorRole)KEYLOCATOR_ROLE_OBFUSCATION);

   EXPECT_EQ(KeySafe_Unlock(NULL, safe, otherRing),
             (KeySafeError)KEYSAFE_ERROR_NEED_KEY);
   EXPECT_EQ(KeySafe_Unlock(NULL, safe, ring), 0u);

   KeySafe_Destroy(safe);
   Crypto_Zero(text, length);
   free(text);
   CryptoKey_Free(vmKey);
   KeySafeUserRing_Destroy(ring);
   KeySafeUserRing_Destroy(otherRing);
   CryptoKey_Free(hostKey);
   CryptoKey_Free(otherKey);
}

} // namespace
