/* cryptoHash_test.cpp --
 *    SHA-1, SHA-1-128, HMAC-SHA-1 (RFC 2202) and HMAC-SHA-1-128 through
 *    the hash-state interface.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto.h"
#include "cryptoTestUtil.h"

namespace {

// Checks the hashes and keyed hashes against published digests and against properties of HMAC
// itself. The small helpers look up an algorithm by its registry name, and the tests then use
// either the one-shot Compute call or a state that is created, fed with Process and ended by
// Finish. Finish ends the life of a state even when it reports an error, so no test frees one
// itself. The 128-bit variants have no vectors of their own: they must equal the first 16 bytes of
// the full result.
const CryptoHash *
Hash(const char *name)
{
   const CryptoHash *h = NULL;
   EXPECT_EQ(0u, CryptoHash_FromString(name, &h));
   return h;
}

const CryptoKeyedHash *
KeyedHash(const char *name)
{
   const CryptoKeyedHash *k = NULL;
   EXPECT_EQ(0u, CryptoKeyedHash_FromString(name, &k));
   return k;
}

// The output is sized from the descriptor, as Compute needs the exact length: 20 bytes for
// HMAC-SHA-1 and 16 for the 128 variant, giving 40 or 32 hex digits.
std::string
Hmac(const char *name, const Bytes &key, const Bytes &data)
{
   const CryptoKeyedHash *k = KeyedHash(name);
   Bytes out(CryptoKeyedHash_GetOutputSize(k));
   EXPECT_EQ(0u, CryptoKeyedHash_Compute(k, key.data(), key.size(),
                                         data.data(), data.size(),
                                         out.data(), out.size()));
   return ToHex(out);
}

Bytes
Str(const std::string &s)
{
   return Bytes(s.begin(), s.end());
}

} // namespace

TEST(CryptoHash, Sha1Vectors)
{
   OnEveryPath([&] {
      static const struct {
         const char *msg;
         const char *digest;
      } rows[] = {
         { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
         { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
         { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
           "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
      };
      const CryptoHash *sha1 = Hash("SHA-1");
      const CryptoHash *sha1_128 = Hash("SHA-1-128");
      // The messages are 0, 3 and 56 bytes long. The last is the interesting one: with the padding
      // byte and the 8-byte length it needs 65 bytes, so it spills into a second 64-byte block.
      for (const auto &r : rows) {
         uint8 out[20], out16[16];
         ASSERT_EQ(0u, CryptoHash_Compute(sha1, r.msg, strlen(r.msg), out, 20));
         EXPECT_EQ(r.digest, ToHex(out, 20));
         ASSERT_EQ(0u, CryptoHash_Compute(sha1_128, r.msg, strlen(r.msg), out16,
                                          16));
         EXPECT_EQ(std::string(r.digest).substr(0, 32), ToHex(out16, 16));
      }

      /* Fed in uneven pieces, the digest is the same. */
      const char *msg = rows[2].msg;
      CryptoHashState *st = CryptoHash_Create(sha1);
      ASSERT_NE(nullptr, st);
      EXPECT_EQ(sha1, CryptoHash_GetHash(st));
      // The position advances by the old step before the step grows, so the pieces are 1, 3, 5, 7,
      // 9, 11 and 13 bytes, and the last is cut from 15 to the 7 that remain of 56.
      for (size_t i = 0, step = 1; i < strlen(msg); i += step, step += 2) {
         size_t n = std::min(step, strlen(msg) - i);
         CryptoHash_Process(st, msg + i, n);
         // An empty piece after each real one must leave the digest unchanged.
         CryptoHash_Process(st, msg, 0);
      }
      uint8 out[20];
      ASSERT_EQ(0u, CryptoHash_Finish(st, out, sizeof out));
      EXPECT_EQ(rows[2].digest, ToHex(out, 20));
   });
}

TEST(CryptoHash, FinishWithWrongSizeFreesTheState)
{
   /* Under ASan a state left behind shows up as a leak. */
   const CryptoHash *sha1 = Hash("SHA-1");
   // Sixteen bytes is a valid size for SHA-1-128 but wrong for the 20-byte SHA-1, so nothing is
   // truncated silently.
   uint8 out[16];
   CryptoHashState *st = CryptoHash_Create(sha1);
   CryptoHash_Process(st, "abc", 3);
   EXPECT_EQ(3u, CryptoHash_Finish(st, out, sizeof out));
   EXPECT_EQ(3u, CryptoHash_Compute(sha1, "abc", 3, out, sizeof out));

   st = CryptoHash_Create(sha1);
   // A NULL buffer with the right size drops the state without a result and succeeds. The size is
   // still checked, so NULL with 0 gives code 3 below.
   EXPECT_EQ(0u, CryptoHash_Finish(st, NULL, 20));    /* discard */
   st = CryptoHash_Create(sha1);
   EXPECT_EQ(3u, CryptoHash_Finish(st, NULL, 0));

   const CryptoKeyedHash *hmac = KeyedHash("HMAC-SHA-1");
   CryptoKeyedHashState *ks = CryptoKeyedHash_Create(hmac, "k", 1);
   ASSERT_NE(nullptr, ks);
   EXPECT_EQ(hmac, CryptoKeyedHash_GetKeyedHash(ks));
   EXPECT_EQ(3u, CryptoKeyedHash_Finish(ks, out, sizeof out));
   ks = CryptoKeyedHash_Create(hmac, "k", 1);
   EXPECT_EQ(3u, CryptoKeyedHash_Finish(ks, NULL, 0));
}

TEST(CryptoHash, HmacSha1Rfc2202)
{
   OnEveryPath([&] {
      // The rows are static because the enclosing body may run several times; the vectors are then
      // built just once.
      static const struct {
         Bytes key;
         Bytes data;
         const char *mac;
      } rows[] = {
         { Bytes(20, 0x0b), Str("Hi There"),
           "b617318655057264e28bc0b6fb378c8ef146be00" },
         { Str("Jefe"), Str("what do ya want for nothing?"),
           "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
         { Bytes(20, 0xaa), Bytes(50, 0xdd),
           "125d7342b9ac11cd91a39af48aa17b4f63f175d3" },
         { FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
           Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da" },
         { Bytes(20, 0x0c), Str("Test With Truncation"),
           "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04" },
         { Bytes(80, 0xaa),
           Str("Test Using Larger Than Block-Size Key - Hash Key First"),
           "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
         { Bytes(80, 0xaa),
           Str("Test Using Larger Than Block-Size Key and Larger Than One "
               "Block-Size Data"),
           "e8e99d0f45237d786d6bbaa7965c7808bbff1a91" },
      };
      // The 80-byte keys exceed the 64-byte block and force the key to be hashed first; the other
      // keys are used directly. Comparing the first 32 hex digits ties the short MAC to the same
      // vectors.
      for (const auto &r : rows) {
         EXPECT_EQ(r.mac, Hmac("HMAC-SHA-1", r.key, r.data));
         EXPECT_EQ(std::string(r.mac).substr(0, 32),
                   Hmac("HMAC-SHA-1-128", r.key, r.data));
      }
   });
}

TEST(CryptoHash, HmacKeyLengthsAroundTheBlockSize)
{
   const CryptoHash *sha1 = Hash("SHA-1");
   Bytes data = Str("some message");
   // The values sit on both sides of 64, where the treatment of the key changes, and include the
   // empty key.
   for (size_t n : { 0, 1, 63, 64, 65, 100, 200 }) {
      Bytes key(n);
      for (size_t i = 0; i < n; i++) {
         // Up to 200 bytes this pattern repeats no value and never yields zero, so a dropped,
         // swapped or cut key byte shows up in the MAC.
         key[i] = (uint8)(i * 7 + 3);
      }
      std::string mac = Hmac("HMAC-SHA-1", key, data);
      /* A key longer than the block acts as its SHA-1 digest. */
      if (n > 64) {
         // For n = 65 the 20-byte digest replaces the whole key, and both must give the same MAC.
         Bytes digest(20);
         ASSERT_EQ(0u, CryptoHash_Compute(sha1, key.data(), n, digest.data(),
                                          20));
         EXPECT_EQ(mac, Hmac("HMAC-SHA-1", digest, data)) << n;
      }
      /* A key padded with zeros up to the block is the same key. */
      if (n <= 64) {
         // At n = 64 the padding adds nothing; at n = 0 an empty key has to match 64 zero bytes.
         Bytes padded = key;
         padded.resize(64, 0);
         EXPECT_EQ(mac, Hmac("HMAC-SHA-1", padded, data)) << n;
      }
   }
}
