/* cryptoRegistry_test.cpp --
 *    Result texts, the algorithm registries and the random source.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto.h"
#include "cryptoTestUtil.h"

// Checks the lookup tables of the crypto library and its random source from outside, through the
// public functions alone. The result codes are compared row by row with their message ids and
// texts, and the registries are asked for algorithms by name, where an unknown name must give code
// 2 and a null pointer. The last test swaps the random source for one that fails, then goes back
// to the default, so it depends on SourceScope restoring what it replaced.
TEST(CryptoError, EveryCodeHasItsIdAndText)
{
   static const struct {
      CryptoError code;
      const char *id;
      const char *text;
   } rows[] = {
      { 0, "msg.crypto.success", "The operation completed successfully" },
      { 1, "msg.crypto.failed", "Cryptographic operation failed" },
      { 2, "msg.crypto.algorithm", "The specified algorithm is unknown" },
      { 3, "msg.crypto.buffer", "Input or output buffer invalid size" },
      { 4, "msg.crypto.invalid", "Invalid operation" },
      { 5, "msg.crypto.random", "I/O error obtaining random bytes" },
      { 6, "msg.crypto.mem", "Memory exhausted" },
      { 7, "msg.crypto.password", "Password required for operation" },
      { 8, "msg.crypto.badPass", "Wrong password supplied" },
      { 9, "msg.crypto.io", "I/O error" },
      { 10, "msg.crypto.unknown", "Unknown error" },
      { 11, "msg.crypto.name", "Name not found in dictionary" },
      { 12, "msg.crypto.noCrypto", "Cryptography not supported" },
      { 13, "msg.crypto.crypto.unknown", "Unknown cryptographic error" },
      { 0xFFFFFFFF, "msg.crypto.crypto.unknown",
        "Unknown cryptographic error" },
   };
   for (const auto &r : rows) {
      std::string expect = std::string("@&!*@*@(") + r.id + ")" + r.text;
      EXPECT_EQ(expect, CryptoError_ToMsgString(r.code)) << r.code;
      EXPECT_STREQ(r.text, Crypto_ErrorText(r.code)) << r.code;
   }
}

// Crypto_StripMsgId has to pass text without a complete id through unchanged, which is why the
// rows include a marker with no closing parenthesis and a bare marker.
TEST(CryptoError, StripMsgId)
{
   static const struct {
      const char *in;
      const char *out;
   } rows[] = {
      { "@&!*@*@(msg.a)Text", "Text" },
      { "@&!*@*@(msg.a)", "" },
      { "@&!*@*@(a)b)c", "b)c" },       /* first ')' only */
      { "@&!*@*@)(x)y", "y" },          /* search starts at the ninth char */
      { "plain text", "plain text" },
      { "@&!*@*@(no close", "@&!*@*@(no close" },
      { "@&!*@*@", "@&!*@*@" },
      { "", "" },
   };
   for (const auto &r : rows) {
      EXPECT_STREQ(r.out, Crypto_StripMsgId(r.in)) << r.in;
   }
   // NULL is valid input and comes back as NULL, so callers need no check of their own.
   EXPECT_EQ(nullptr, Crypto_StripMsgId(NULL));
}

TEST(CryptoRegistry, CiphersByExactName)
{
   static const struct {
      const char *name;
      uint32 keySize;
   } rows[] = { { "AES-128", 16 }, { "AES-192", 24 }, { "AES-256", 32 } };
   for (const auto &r : rows) {
      const CryptoCipher *c = NULL;
      // ASSERT rather than EXPECT: on failure the test ends here, before c is handed to the
      // getters below.
      ASSERT_EQ(0u, CryptoCipher_FromString(r.name, &c)) << r.name;
      EXPECT_STREQ(r.name, CryptoCipher_ToString(c));
      EXPECT_EQ((uint32)CRYPTO_CIPHER_SYMMETRIC, CryptoCipher_GetType(c));
      EXPECT_EQ(16u, CryptoCipher_GetBlockSize(c));
      EXPECT_EQ(r.keySize, CryptoCipher_GetKeySize(c));
   }
   for (const char *bad : { "aes-128", "AES-128 ", "AES", "", "RSA-2048" }) {
      // Starts as a non-null value, so the null check below proves that a failed lookup clears the
      // pointer.
      const CryptoCipher *c = (const CryptoCipher *)1;
      EXPECT_EQ(2u, CryptoCipher_FromString(bad, &c)) << bad;
      EXPECT_EQ(nullptr, c);
   }
}

TEST(CryptoRegistry, HashesKeyedHashesAndPass2Key)
{
   const CryptoHash *h;
   ASSERT_EQ(0u, CryptoHash_FromString("SHA-1", &h));
   EXPECT_STREQ("SHA-1", CryptoHash_ToString(h));
   EXPECT_EQ(64u, CryptoHash_GetBlockSize(h));
   EXPECT_EQ(20u, CryptoHash_GetOutputSize(h));
   // The shortened form keeps the 64-byte block and cuts the output to 128 bits, so 16 bytes in
   // place of 20.
   ASSERT_EQ(0u, CryptoHash_FromString("SHA-1-128", &h));
   EXPECT_EQ(64u, CryptoHash_GetBlockSize(h));
   EXPECT_EQ(16u, CryptoHash_GetOutputSize(h));
   EXPECT_EQ(2u, CryptoHash_FromString("sha-1", &h));
   EXPECT_EQ(nullptr, h);

   const CryptoKeyedHash *k;
   ASSERT_EQ(0u, CryptoKeyedHash_FromString("HMAC-SHA-1", &k));
   EXPECT_STREQ("HMAC-SHA-1", CryptoKeyedHash_ToString(k));
   EXPECT_EQ(20u, CryptoKeyedHash_GetOutputSize(k));
   ASSERT_EQ(0u, CryptoKeyedHash_FromString("HMAC-SHA-1-128", &k));
   EXPECT_EQ(16u, CryptoKeyedHash_GetOutputSize(k));
   // The registries are separate: a name that is valid for a plain hash is unknown here.
   EXPECT_EQ(2u, CryptoKeyedHash_FromString("SHA-1", &k));
   EXPECT_EQ(nullptr, k);

   const CryptoPass2Key *p;
   ASSERT_EQ(0u, CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &p));
   EXPECT_STREQ("PBKDF2-HMAC-SHA-1", CryptoPass2Key_ToString(p));
   EXPECT_EQ(2u, CryptoPass2Key_FromString("PBKDF2", &p));
   EXPECT_EQ(nullptr, p);
}

TEST(CryptoRandom, SourceFailureLeavesZerosAndItsCode)
{
   EXPECT_EQ(nullptr, CryptoRandom_GetSource());
   FailingSource failing;
   {
      // The inner block ends the scope, so the default source is back before the draws at the end
      // of the test.
      SourceScope scope(&failing.source);
      EXPECT_EQ(&failing.source, CryptoRandom_GetSource());
      uint8 buf[37];
      // The source writes 0xA5 before it fails, so zeros can come neither from this fill nor from
      // the source; CryptoRandom_GetBytes has to clear the buffer itself.
      memset(buf, 0x11, sizeof buf);
      EXPECT_EQ(5u, CryptoRandom_GetBytes(buf, sizeof buf));
      for (uint8 b : buf) {
         ASSERT_EQ(0, b);
      }
   }
   EXPECT_EQ(nullptr, CryptoRandom_GetSource());

   /* The default source really delivers: two draws differ. */
   uint8 a[32], b[32];
   ASSERT_EQ(0u, CryptoRandom_GetBytes(a, sizeof a));
   ASSERT_EQ(0u, CryptoRandom_GetBytes(b, sizeof b));
   EXPECT_NE(0, memcmp(a, b, sizeof a));
}
