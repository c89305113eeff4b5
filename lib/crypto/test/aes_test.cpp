/* aes_test.cpp --
 *    The AES core against FIPS-197 and the key object's length check.
 */
#include <gtest/gtest.h>

#include "aesInt.h"
#include "cryptoKey.h"
#include "cryptoTestUtil.h"

namespace {

// Checks AES block encryption against published vectors along two routes: through the key object,
// and through the key schedule and block functions beneath it. One table of hex rows drives the
// first three tests, so a new row has to suit both routes, with a key as long as its cipher name
// demands. Bodies handed to OnEveryPath and the loop over CPU masks repeat the same checks for
// different implementations. The last test needs no vectors: it covers only which key lengths the
// key object refuses.
const struct {
   const char *cipher;
   const char *key;
   const char *plain;
   const char *crypt;
} fips197[] = {
   /* Appendix B. */
   { "AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
     "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32" },
   /* Appendix C.1 - C.3. */
   { "AES-128", "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a" },
   { "AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191" },
   { "AES-256",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089" },
};

} // namespace

TEST(Aes, Fips197VectorsThroughTheKeyObject)
{
   OnEveryPath([&] {
      for (const auto &v : fips197) {
         const CryptoCipher *c;
         ASSERT_EQ(0u, CryptoCipher_FromString(v.cipher, &c));
         Bytes key = FromHex(v.key), plain = FromHex(v.plain);
         CryptoKey *k;
         ASSERT_EQ(0u, CryptoKey_Create(c, key.data(), key.size(), &k));

         uint8 out[16], back[16];
         ASSERT_EQ(0u, CryptoKey_EncryptBlock(k, plain.data(), out, 16));
         EXPECT_EQ(v.crypt, ToHex(out, 16)) << v.cipher;
         ASSERT_EQ(0u, CryptoKey_DecryptBlock(k, out, back, 16));
         EXPECT_EQ(v.plain, ToHex(back, 16)) << v.cipher;

         /* In place works too. */
         memcpy(out, plain.data(), 16);
         ASSERT_EQ(0u, CryptoKey_EncryptBlock(k, out, out, 16));
         EXPECT_EQ(v.crypt, ToHex(out, 16));

         // The length must be exactly one block of 16 bytes, or zero, which succeeds even with
         // NULL buffers. A length of 32 is refused with code 3 although it is a multiple of 16,
         // and that must happen before any write, since out holds only 16 bytes.
         EXPECT_EQ(0u, CryptoKey_EncryptBlock(k, NULL, NULL, 0));
         EXPECT_EQ(3u, CryptoKey_EncryptBlock(k, plain.data(), out, 15));
         EXPECT_EQ(3u, CryptoKey_DecryptBlock(k, plain.data(), out, 32));
         CryptoKey_Free(k);
      }
   });
}

TEST(Aes, Fips197VectorsOnTheVectorCode)
{
   /* That code only runs counter mode for the ciphers; its blocks on their
    * own meet the vectors in every lane of a group, and past one. */
   for (uint32 mask : { CPU_CRYPTO_SSSE3 | CPU_CRYPTO_AVX2,
                        (uint32)CPU_CRYPTO_SSSE3 }) {
      // A mask counts only when the processor has all its bits, so a machine without AVX2 still
      // runs the SSSE3 pass.
      if ((CpuCrypto_Detected() & mask) != mask) {
         continue;
      }
      CpuScope scope(mask);
      for (const auto &v : fips197) {
         Bytes key = FromHex(v.key), plain = FromHex(v.plain);
         AesSchedule s;
         ASSERT_NE(0, Aes_KeySetup(&s, key.data(), (unsigned)key.size()));
         // One block is the smallest run, and 17 blocks (272 bytes) leave a single block over
         // after 16. Every block holds the same plain text, so each must give the same crypt text
         // and a failure names its position.
         for (size_t blocks : { 1, 8, 16, 17 }) {
            Bytes in, out(16 * blocks);
            for (size_t i = 0; i < blocks; i++) {
               in.insert(in.end(), plain.begin(), plain.end());
            }
            AesSlice_EncryptBlocks(&s, in.data(), out.data(), in.size());
            for (size_t i = 0; i < blocks; i++) {
               ASSERT_EQ(v.crypt, ToHex(out.data() + 16 * i, 16))
                  << v.cipher << " mask " << mask << " block " << i << "/"
                  << blocks;
            }
         }
      }
   }
}

TEST(Aes, KeyScheduleTakesBytesOrBits)
{
   OnEveryPath([&] {
      for (const auto &v : fips197) {
         Bytes key = FromHex(v.key), plain = FromHex(v.plain);
         // The round count is derived from the key bytes: 16 / 4 + 6 = 10, 24 gives 12 and 32
         // gives 14.
         int rounds = (int)key.size() / 4 + 6;
         AesSchedule bytes, bits;
         ASSERT_EQ(rounds, Aes_KeySetup(&bytes, key.data(), (unsigned)key.size()));
         ASSERT_EQ(rounds, Aes_KeySetup(&bits, key.data(),
                                        (unsigned)key.size() * 8));
         // The whole struct is compared, so 16 bytes and 128 bits must leave identical schedules,
         // not merely equal ciphertext.
         EXPECT_EQ(0, memcmp(&bytes, &bits, sizeof bytes));
         uint8 out[16];
         Aes_EncryptBlock(&bits, plain.data(), out);
         EXPECT_EQ(v.crypt, ToHex(out, 16));
      }
      AesSchedule s;
      uint8 key[32] = { 0 };
      // None of these is 16, 24 or 32 bytes, nor 128, 192 or 256 bits. The zero result doubles as
      // the failure sign, since a good setup returns its round count.
      for (unsigned bad : { 0u, 8u, 20u, 31u, 64u, 127u, 512u }) {
         EXPECT_EQ(0, Aes_KeySetup(&s, key, bad)) << bad;
      }

      /* FIPS-197 A.1: the last round key of the example expansion. */
      Bytes k = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
      ASSERT_EQ(10, Aes_KeySetup(&s, k.data(), 16));
      // Each round key takes four words, so round 10 starts at word 4 * 10 = 40.
      EXPECT_EQ(0xd014f9a8u, s.ek[40]);
      EXPECT_EQ(0xc9ee2589u, s.ek[41]);
      EXPECT_EQ(0xe13f0cc8u, s.ek[42]);
      EXPECT_EQ(0xb6630ca6u, s.ek[43]);
   });
}

TEST(Aes, KeyOfWrongLengthIsRefused)
{
   const CryptoCipher *c;
   ASSERT_EQ(0u, CryptoCipher_FromString("AES-128", &c));
   uint8 bytes[32] = { 0 };
   for (size_t n : { 0, 15, 17, 24, 32 }) {
      // The pointer starts out non-null so that the check below proves a refused call resets it.
      CryptoKey *k = (CryptoKey *)1;
      EXPECT_EQ(1u, CryptoKey_Create(c, bytes, n, &k)) << n;
      EXPECT_EQ(nullptr, k);
   }
   // The reverse case: 16 bytes suit AES-128 but are too short here, so the length is judged
   // against the named cipher.
   ASSERT_EQ(0u, CryptoCipher_FromString("AES-256", &c));
   CryptoKey *k = (CryptoKey *)1;
   EXPECT_EQ(1u, CryptoKey_Create(c, bytes, 16, &k));
   EXPECT_EQ(nullptr, k);
}
