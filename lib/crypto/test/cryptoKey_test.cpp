/* cryptoKey_test.cpp --
 *    Keys: life cycle, export and import texts, password wrapping and
 *    PBKDF2 (RFC 6070).
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cryptoDict.h"
#include "cryptoKey.h"
#include "cryptoTestUtil.h"

namespace {

// Exercises keys, key texts, password wrapping and PBKDF2 through their public calls, holding the
// results against fixed texts, RFC vectors and second computations. The helpers below turn
// malloc'd C results into C++ values and free them, so the tests mostly compare strings and byte
// vectors. Out parameters are often preset to 1, which lets a refused call prove that it cleared
// them. Where output depends on random bytes, a test either checks only its shape or installs a
// source with known bytes.
const char goldenKeyText[] =
   "type=key:cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d";

/* The key 00..0f exported under "password", with salt 00..07 and IV
 * 08..17; computed by the independent pwwrap.py. */
const char goldenWrappedKeyText[] =
   "type=wrappedData:pass2key=PBKDF2-HMAC-SHA-1:cipher=AES-128:"
   "rounds=1000:salt=AAECAwQFBgc%3d:mac=HMAC-SHA-1:data=CAkKCwwNDg8QERITFBUW"
   "F8YipAXX+7M77+f8k0MMpN2+N2/xrQIKLOd/PFfD41Fh7C3m0+v/aTJUDkG5B/Zknp35uDjN"
   "GqrHhlld0/lqUmXtO1JKsd09u13po1IWibLouGtVnA%3d%3d";

// The callers compare this pointer with CryptoKey_GetCipher, so they rely on two lookups of one
// name giving the same object.
const CryptoCipher *
Cipher(const char *name)
{
   // EXPECT does not stop the test, so the NULL start makes a failed lookup return NULL rather
   // than a stray pointer.
   const CryptoCipher *c = NULL;
   EXPECT_EQ(0u, CryptoCipher_FromString(name, &c));
   return c;
}

Bytes
KeyBytes(const CryptoKey *key)
{
   // The pointer is not freed here; the bytes are copied out, so a comparison may outlast the key.
   const uint8 *b;
   size_t n;
   CryptoKey_GetKeyData(key, &b, &n);
   return Bytes(b, b + n);
}

std::string
Export(const CryptoKey *key, const char *password)
{
   char *text;
   size_t len;
   EXPECT_EQ(0u, CryptoKey_Export(key, password, &text, &len));
   // Built from the bare pointer on purpose: this needs the text to end in a NUL, and the next
   // check then ties the reported length to strlen.
   std::string s(text);
   EXPECT_EQ(s.size(), len);
   free(text);
   return s;
}

std::string
Wrap(const char *password, const Bytes &data)
{
   char *text;
   size_t len;
   // The password length comes from strlen, so this helper cannot pass a password with a NUL
   // inside.
   EXPECT_EQ(0u, Crypto_PasswordWrapData(password, strlen(password),
                                         data.data(), data.size(), &text,
                                         &len));
   std::string s(text, len);
   free(text);
   return s;
}

CryptoError
Unwrap(const char *password, const std::string &text, Bytes *data)
{
   // Neither 1 is a value a failed call may leave behind; the else branch below checks that both
   // were overwritten.
   uint8 *out = (uint8 *)1;
   size_t len = 1;
   CryptoError err = Crypto_PasswordUnwrapData(password, strlen(password),
                                               text.data(), text.size(),
                                               &out, &len);
   if (err == 0) {
      *data = Bytes(out, out + len);
      // The plaintext is wiped while its length is still at hand, and only then given back to the
      // heap.
      Crypto_Zero(out, len);
      free(out);
   } else {
      EXPECT_EQ(nullptr, out);
      EXPECT_EQ(0u, len);
   }
   // The code goes back to the caller, because the tests tell a malformed field (1), an unknown
   // algorithm (2), a wrong password (8) and a missing field (11) apart.
   return err;
}

} // namespace


TEST(CryptoKey, LifeCycleAndReferences)
{
   CryptoKey *k;
   ASSERT_EQ(0u, CryptoKey_Generate(Cipher("AES-192"), &k));
   EXPECT_EQ(Cipher("AES-192"), CryptoKey_GetCipher(k));
   EXPECT_EQ(24u, KeyBytes(k).size());
   EXPECT_FALSE(CryptoKey_HasPrivateKey(k));
   CryptoKey *k2;
   ASSERT_EQ(0u, CryptoKey_Generate(Cipher("AES-192"), &k2));
   // Two generated keys must differ; with 192 random bits a chance match is out of the question.
   EXPECT_NE(KeyBytes(k), KeyBytes(k2));
   CryptoKey_Free(k2);

   CryptoKey *pub;
   ASSERT_EQ(0u, CryptoKey_GetPublicKey(k, &pub));
   // A symmetric key has no separate public part, so the call returns the same object with one
   // more reference. The Free below drops just that one, and k stays usable.
   EXPECT_EQ(k, pub);
   CryptoKey_Free(pub);

   /* References taken and dropped on many threads; the last drop happens
    * on one of them (ASan sees any use after free or leak). */
   const int threads = 8, rounds = 2000;
   // One reference per thread is taken before any thread starts. The count is then 9 (8 and the
   // creator's), so no thread can find the key gone, however late it runs.
   for (int i = 0; i < threads; i++) {
      CryptoKey_Ref(k);
   }
   std::vector<std::thread> pool;
   for (int i = 0; i < threads; i++) {
      pool.emplace_back([k]() {
         for (int j = 0; j < rounds; j++) {
            // Ref returns its argument, so each turn is a matched pair that leaves the count as it
            // was; 8 threads make 16000 pairs that contend for it.
            CryptoKey_Free(CryptoKey_Ref(k));
         }
         uint8 block[16] = { 0 };
         // Uses the key under this thread's own reference, when the creator's may be gone already;
         // the block is encrypted in place.
         EXPECT_EQ(0u, CryptoKey_EncryptBlock(k, block, block, 16));
         // Drops the reference taken for this thread before the pool was started.
         CryptoKey_Free(k);
      });
   }
   CryptoKey_Free(k);           /* the creator's reference goes first */
   // Joining is required: destroying a std::thread that is still joinable ends the program.
   for (std::thread &t : pool) {
      t.join();
   }
   // Freeing NULL must be harmless, as it is with free().
   CryptoKey_Free(NULL);
}

TEST(CryptoKey, ExportText)
{
   Bytes bytes = FromHex("000102030405060708090a0b0c0d0e0f");
   CryptoKey *k;
   ASSERT_EQ(0u, CryptoKey_Create(Cipher("AES-128"), bytes.data(), 16, &k));
   EXPECT_EQ(goldenKeyText, Export(k, NULL));
   CryptoKey_Free(k);

   ASSERT_EQ(0u, CryptoKey_Generate(Cipher("AES-128"), &k));
   // The key is random, so only the form can be checked: 16 bytes give 22 base64 digits and two
   // '=' signs, which the text carries as %3d.
   EXPECT_TRUE(std::regex_match(
      Export(k, NULL),
      std::regex("type=key:cipher=AES-128:key=[A-Za-z0-9+/]{22}%3d%3d")));
   CryptoKey_Free(k);

   /* Under a password: the wrapped text of the plain export. */
   CountingSource counting;
   // From here on "random" bytes count up from 0, so the wrap draws salt 00..07 and then IV
   // 08..17, as the golden text needs.
   SourceScope scope(&counting.source);
   // Made with Create, not Generate: a generated key would draw the first 16 bytes itself and move
   // the salt to 10..17 hex.
   ASSERT_EQ(0u, CryptoKey_Create(Cipher("AES-128"), bytes.data(), 16, &k));
   EXPECT_EQ(goldenWrappedKeyText, Export(k, "password"));
   CryptoKey_Free(k);
}

TEST(CryptoKey, ImportRoundTrips)
{
   for (const char *name : { "AES-128", "AES-192", "AES-256" }) {
      CryptoKey *k, *back;
      ASSERT_EQ(0u, CryptoKey_Generate(Cipher(name), &k));
      std::string plain = Export(k, NULL);
      // The plain text has no secret around it, so NULL serves as the password.
      ASSERT_EQ(0u, CryptoKey_Import(plain.data(), plain.size(), NULL, &back));
      EXPECT_EQ(Cipher(name), CryptoKey_GetCipher(back));
      EXPECT_EQ(KeyBytes(k), KeyBytes(back));
      CryptoKey_Free(back);
      /* A password is ignored for a plain key. */
      ASSERT_EQ(0u, CryptoKey_Import(plain.data(), plain.size(), "pw", &back));
      EXPECT_EQ(KeyBytes(k), KeyBytes(back));
      CryptoKey_Free(back);

      std::string wrapped = Export(k, "s3cret");
      // find returning 0 means that the text starts with this prefix, so the export really was
      // wrapped.
      EXPECT_EQ(0u, wrapped.find("type=wrappedData:pass2key="));
      ASSERT_EQ(0u, CryptoKey_Import(wrapped.data(), wrapped.size(), "s3cret",
                                     &back));
      EXPECT_EQ(KeyBytes(k), KeyBytes(back));
      CryptoKey_Free(back);
      CryptoKey_Free(k);
   }

   /* The golden texts read back as the key 00..0f. */
   Bytes expect = FromHex("000102030405060708090a0b0c0d0e0f");
   CryptoKey *k;
   ASSERT_EQ(0u, CryptoKey_Import(goldenWrappedKeyText,
                                  strlen(goldenWrappedKeyText), "password",
                                  &k));
   EXPECT_EQ(expect, KeyBytes(k));
   CryptoKey_Free(k);
   /* The key file form: the text and a newline. */
   std::string line = std::string(goldenKeyText) + "\n";
   // The reader must accept the newline at the end rather than take it as part of the base64
   // value.
   ASSERT_EQ(0u, CryptoKey_Import(line.data(), line.size(), NULL, &k));
   EXPECT_EQ(expect, KeyBytes(k));
   CryptoKey_Free(k);
}

TEST(CryptoKey, ImportRefusals)
{
   CryptoKey *key;
   ASSERT_EQ(0u, CryptoKey_Generate(Cipher("AES-128"), &key));
   // Wrapped once and read many times below; the key itself is no longer needed.
   std::string wrapped = Export(key, "right");
   CryptoKey_Free(key);

   static const struct {
      const char *text;
   } plainRows[] = {
      { "type=KEY:cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d" },
      { "cipher=AES-128:key=AAECAwQFBgcICQoLDA0ODw%3d%3d" },
      { "type=key:cipher=AES-512:key=AAECAwQFBgcICQoLDA0ODw%3d%3d" },
      { "type=key:cipher=AES-128" },
      { "type=key:cipher=AES-128:key=AAEC*wQFBgcICQoLDA0ODw%3d%3d" },
      { "type=key:cipher=AES-256:key=AAECAwQFBgcICQoLDA0ODw%3d%3d" },
      { "" },
      { "garbage" },
   };
   // The rows fail in turn for a type value in capitals, no type, an unknown cipher, no key field,
   // a character outside base64, 16 key bytes where AES-256 takes 32, an empty text and a text
   // without fields. The caller sees the same code 1 for each.
   for (const auto &r : plainRows) {
      CryptoKey *k = (CryptoKey *)1;
      EXPECT_EQ(1u, CryptoKey_Import(r.text, strlen(r.text), NULL, &k))
         << r.text;
      EXPECT_EQ(nullptr, k);
   }

   /* Wrapped: no password or a wrong one. Import says 1 for both; the
    * wrapped-key reader tells them apart. */
   for (const char *pw : { (const char *)NULL, "wrong", "", "righ", "right " }) {
      CryptoKey *k = (CryptoKey *)1;
      EXPECT_EQ(1u, CryptoKey_Import(wrapped.data(), wrapped.size(), pw, &k));
      EXPECT_EQ(nullptr, k);
      k = (CryptoKey *)1;
      // Only a NULL password counts as absent (7). The empty string is a password like another and
      // is simply wrong (8).
      EXPECT_EQ(pw == NULL ? 7u : 8u,
                ImportEncryptedKey(wrapped.data(), wrapped.size(), pw, &k));
      EXPECT_EQ(nullptr, k);
   }
}

TEST(CryptoKey, SignaturesNeedAPublicKeyKind)
{
   CryptoKey *k;
   ASSERT_EQ(0u, CryptoKey_Generate(Cipher("AES-128"), &k));
   const CryptoHash *sha1;
   ASSERT_EQ(0u, CryptoHash_FromString("SHA-1", &sha1));
   uint8 *sig = (uint8 *)1;
   size_t sigLength = 1;
   // Code 4 says that the operation does not suit this kind of key. The signature pointer must
   // still be cleared, so that a caller may free it blindly.
   EXPECT_EQ(4u, CryptoKey_Sign(k, "x", 1, sha1, &sig, &sigLength));
   EXPECT_EQ(nullptr, sig);
   // The kind is refused even when there is nowhere to put a signature, so the NULL pointers must
   // not be written through.
   EXPECT_EQ(4u, CryptoKey_Sign(k, "x", 1, sha1, NULL, NULL));
   // 20 bytes is the length of a SHA-1 digest, so the size gives no other reason for refusal.
   uint8 fake[20] = { 0 };
   EXPECT_EQ(4u, CryptoKey_Verify(k, "x", 1, sha1, fake, sizeof fake));
   CryptoKey_Free(k);
}

TEST(CryptoPass2Key, Pbkdf2Rfc6070)
{
   OnEveryPath([&] {
      static const struct {
         // Held as std::string with explicit lengths, because the last row has a NUL inside both
         // values: 9 and 5 bytes, where strlen would see 4 and 2.
         std::string password;
         std::string salt;
         int rounds;
         const char *dk;
      } rows[] = {
         { "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6" },
         { "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066" },
         { "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633" },
         { "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt",
           4096, "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038" },
         { std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
           "56fa6aa75548099dcc37d7f03425e0c3" },
      };
      const CryptoKeyedHash *hmac;
      ASSERT_EQ(0u, CryptoKeyedHash_FromString("HMAC-SHA-1", &hmac));
      for (const auto &r : rows) {
         // Two hex digits make one byte, so the row sets the output length. 40 digits ask for 20
         // bytes, one HMAC-SHA-1 block; 50 digits ask for 25, which takes a second block cut to 5
         // bytes.
         Bytes out(strlen(r.dk) / 2);
         ASSERT_EQ(0u, PBKDF2(hmac, r.rounds, r.password.data(),
                              r.password.size(), r.salt.data(), r.salt.size(),
                              out.data(), out.size()));
         EXPECT_EQ(r.dk, ToHex(out));
      }
      for (int rounds : { 0, -1 }) {
         // The 0xEE fill shows that a refused call really writes zeros and does not just leave the
         // buffer alone.
         Bytes out(20, 0xEE);
         EXPECT_EQ(1u, PBKDF2(hmac, rounds, "p", 1, "s", 1, out.data(), 20));
         EXPECT_EQ(Bytes(20, 0), out);
      }
   });
}

TEST(CryptoPass2Key, ComputeAndMakeKey)
{
   const CryptoPass2Key *p2k;
   ASSERT_EQ(0u, CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &p2k));
   const CryptoCipher *aes = Cipher("AES-128");

   /* No salt: 8 fresh bytes are made and handed back. */
   uint8 *salt = NULL;
   size_t saltLength = 0;
   CryptoKey *k1;
   // salt and saltLength work both ways: NULL and 0 ask for a new salt, while a set pointer is
   // taken as the salt to use.
   ASSERT_EQ(0u, CryptoPass2Key_MakeKey(p2k, aes, 1000, "pw", 2, &salt,
                                        &saltLength, &k1));
   ASSERT_NE(nullptr, salt);
   ASSERT_EQ(8u, saltLength);

   /* The same password and salt give the same key: the first 16 bytes of
    * PBKDF2 block 1. */
   Bytes saltCopy(salt, salt + 8);
   CryptoKey *k2;
   // salt is now set, so this call must use it unchanged. The copy taken above would show a salt
   // rewritten in place.
   ASSERT_EQ(0u, CryptoPass2Key_MakeKey(p2k, aes, 1000, "pw", 2, &salt,
                                        &saltLength, &k2));
   EXPECT_EQ(saltCopy, Bytes(salt, salt + 8));
   EXPECT_EQ(KeyBytes(k1), KeyBytes(k2));
   const CryptoKeyedHash *hmac;
   ASSERT_EQ(0u, CryptoKeyedHash_FromString("HMAC-SHA-1", &hmac));
   Bytes dk(20);
   ASSERT_EQ(0u, PBKDF2(hmac, 1000, "pw", 2, salt, 8, dk.data(), 20));
   // One HMAC-SHA-1 block has 20 bytes and AES-128 uses the first 16; the last 4 are dropped.
   EXPECT_EQ(Bytes(dk.begin(), dk.begin() + 16), KeyBytes(k1));
   CryptoKey_Free(k1);
   CryptoKey_Free(k2);

   /* An AES-256 key takes 32 bytes: blocks 1 and 2. */
   uint8 *bytes;
   size_t n;
   // 32 bytes are a full block of 20 and 12 bytes of the next, so this also covers joining blocks.
   // The low round count is enough for that.
   ASSERT_EQ(0u, CryptoPass2Key_Compute(p2k, Cipher("AES-256"), 3, "pw", 2,
                                        &salt, &saltLength, &bytes, &n));
   Bytes dk32(32);
   ASSERT_EQ(0u, PBKDF2(hmac, 3, "pw", 2, salt, 8, dk32.data(), 32));
   EXPECT_EQ(dk32, Bytes(bytes, bytes + n));
   Crypto_Zero(bytes, n);
   free(bytes);
   // The salt made by the first call belongs to the caller and is released with plain free(), once
   // the last use of it is over.
   free(salt);

   /* rounds 0: refused; a salt made for the call is gone again, a given
    * one is left alone. */
   salt = NULL;
   // Back to the "make me a salt" state, so that the refusal below has a salt of its own to clean
   // up.
   saltLength = 0;
   CryptoKey *k = (CryptoKey *)1;
   EXPECT_EQ(1u, CryptoPass2Key_MakeKey(p2k, aes, 0, "pw", 2, &salt,
                                        &saltLength, &k));
   EXPECT_EQ(nullptr, k);
   EXPECT_EQ(nullptr, salt);
   EXPECT_EQ(0u, saltLength);
   // The salt lives on the stack, so a failure path that freed the caller's salt would break here.
   uint8 given[4] = { 1, 2, 3, 4 };
   uint8 *givenPtr = given;
   size_t givenLength = 4;
   bytes = (uint8 *)1;
   EXPECT_EQ(1u, CryptoPass2Key_Compute(p2k, aes, 0, "pw", 2, &givenPtr,
                                        &givenLength, &bytes, &n));
   // Compares addresses, not contents: the caller's pointer must not be replaced or cleared on
   // failure.
   EXPECT_EQ(given, givenPtr);
   EXPECT_EQ(4u, givenLength);
   EXPECT_EQ(nullptr, bytes);
   EXPECT_EQ(0u, n);
}

TEST(CryptoPassword, WrapAndUnwrap)
{
   // The sizes cover no data, less than a block, exactly one block, and 300 bytes, which end 12
   // bytes into a nineteenth block.
   for (size_t n : { 0, 1, 16, 300 }) {
      Bytes data = RandomBytes(n), back;
      std::string a = Wrap("pw", data), b = Wrap("pw", data);
      EXPECT_NE(a, b);                  /* fresh salt and IV */
      // Eight salt bytes give 11 base64 digits and one '='. The data field varies with n, so only
      // its characters are checked.
      EXPECT_TRUE(std::regex_match(
         a, std::regex("type=wrappedData:pass2key=PBKDF2-HMAC-SHA-1:"
                       "cipher=AES-128:rounds=1000:salt=[A-Za-z0-9+/]{11}%3d:"
                       "mac=HMAC-SHA-1:data=[A-Za-z0-9+/%]+")));
      ASSERT_EQ(0u, Unwrap("pw", a, &back));
      EXPECT_EQ(data, back);
      // Differs from the right password in case alone.
      EXPECT_EQ(8u, Unwrap("pW", a, &back));
      EXPECT_EQ(8u, Unwrap("", a, &back));
   }

   /* A random-source failure wraps nothing. */
   FailingSource failing;
   // Installed only after the loop, since the wraps above need a working random source for salt
   // and IV.
   SourceScope scope(&failing.source);
   char *text = (char *)1;
   size_t len = 1;
   EXPECT_EQ(5u, Crypto_PasswordWrapData("pw", 2, "x", 1, &text, &len));
   EXPECT_EQ(nullptr, text);
   EXPECT_EQ(0u, len);
}

TEST(CryptoPassword, FieldsAreCheckedInOrder)
{
   /* Start from a good text and spoil fields; the first bad one in the
    * order pass2key, cipher, rounds, salt, mac, data decides. */
   std::string good = Wrap("pw", Bytes{ 1, 2, 3 });
   // Copies the good text field by field, leaving out the names in drop, and then applies sets, so
   // a set value replaces the copied one. Only the listed fields differ from a text that opens.
   auto with = [&](std::vector<std::pair<const char *, const char *>> sets,
                   std::vector<const char *> drop = {}) {
      CryptoDict *src;
      EXPECT_EQ(0u, CryptoDict_Import(good.data(), good.size(), &src));
      CryptoDict *dst;
      EXPECT_EQ(0u, CryptoDict_Create(&dst));
      CryptoDictIter *it = CryptoDict_IterStart(src);
      const char *n, *v;
      while (CryptoDict_IterNext(it, &n, &v)) {
         bool dropped = false;
         for (const char *x : drop) {
            dropped = dropped || strcmp(x, n) == 0;
         }
         if (!dropped) {
            CryptoDict_Set(dst, n, v);
         }
      }
      CryptoDict_IterEnd(it);
      for (auto &s : sets) {
         CryptoDict_Set(dst, s.first, s.second);
      }
      char *text;
      size_t len;
      EXPECT_EQ(0u, CryptoDict_Export(dst, FALSE, &text, &len));
      std::string out(text, len);
      free(text);
      // src goes only after the copy loop and the export are done, because n and v came from its
      // iterator.
      CryptoDict_Free(src);
      CryptoDict_Free(dst);
      return out;
   };

   static const struct {
      std::vector<std::pair<const char *, const char *>> sets;
      std::vector<const char *> drop;
      // 0 opens; 1 is a value that cannot be read or is out of range; 2 an algorithm that is
      // unknown, or no pass2key; 11 a missing field; 8 fields that read well but do not open the
      // data. In the rows with several faults the later ones have other codes, so a changed order
      // of checks shows.
      CryptoError err;
   } rows[] = {
      { {}, {}, 0 },
      { { { "type", "other" } }, {}, 0 },          /* type is not looked at */
      { {}, { "type" }, 0 },
      { { { "pass2key", "PBKDF1" } }, {}, 2 },
      { {}, { "pass2key" }, 2 },
      { { { "cipher", "aes-128" } }, {}, 2 },
      { {}, { "rounds" }, 11 },
      { { { "rounds", "1e3" } }, {}, 1 },
      { { { "rounds", "0" } }, {}, 1 },
      { { { "rounds", "4294967295" } }, {}, 1 },   /* no such round count */
      { { { "rounds", "-1" } }, {}, 1 },
      { { { "rounds", "2147483647" } }, {}, 1 },   /* above the maximum */
      { { { "rounds", "1000001" } }, {}, 1 },
      { {}, { "salt" }, 11 },
      { { { "salt", "!!" } }, {}, 1 },
      { { { "mac", "HMAC-MD5" } }, {}, 2 },
      { {}, { "data" }, 11 },
      { { { "data", "@@@" } }, {}, 1 },
      { { { "rounds", "1001" } }, {}, 8 },         /* another key */
      { { { "salt", "AAAAAAAAAAA=" } }, {}, 8 },
      { { { "mac", "HMAC-SHA-1-128" } }, {}, 8 },
      { { { "data", "AAAA" } }, {}, 8 },
      /* Several bad fields: the earliest in the order wins. */
      { { { "mac", "x" }, { "cipher", "x" } }, { "rounds" }, 2 },
      { { { "mac", "x" } }, { "rounds", "data" }, 11 },
      { { { "data", "*" } }, { "salt" }, 11 },
      { { { "data", "*" }, { "mac", "x" } }, {}, 2 },
   };
   for (const auto &r : rows) {
      Bytes back;
      std::string text = with(r.sets, r.drop);
      // The spoiled text is printed on a mismatch, since the rows have no names.
      EXPECT_EQ(r.err, Unwrap("pw", text, &back)) << text;
      if (r.err == 0) {
         EXPECT_EQ((Bytes{ 1, 2, 3 }), back);
      }
   }
}

TEST(CryptoPassword, RoundMaximumIsASetting)
{
   std::string text = Wrap("pw", Bytes{ 4, 5 });
   Bytes back;
   EXPECT_EQ(1000000u, CryptoPass2Key_GetMaxRounds());
   // The text asks for 1000 rounds, so 999 refuses it and 1000 lets it in: the maximum itself is
   // allowed.
   CryptoPass2Key_SetMaxRounds(999);
   EXPECT_EQ(1u, Unwrap("pw", text, &back));
   CryptoPass2Key_SetMaxRounds(1000);
   EXPECT_EQ(0u, Unwrap("pw", text, &back));
   EXPECT_EQ((Bytes{ 4, 5 }), back);
   // Zero means the default again. It also undoes the change, as the setting belongs to no object
   // and would carry over into tests that run later.
   CryptoPass2Key_SetMaxRounds(0);
   EXPECT_EQ(1000000u, CryptoPass2Key_GetMaxRounds());
}

TEST(CryptoPassword, ReaderHonoursOtherAlgorithms)
{
   /* Written by hand: AES-256, 7 rounds, a 5-byte salt, HMAC-SHA-1-128. */
   const CryptoPass2Key *p2k;
   const CryptoKeyedHash *mac;
   ASSERT_EQ(0u, CryptoPass2Key_FromString("PBKDF2-HMAC-SHA-1", &p2k));
   ASSERT_EQ(0u, CryptoKeyedHash_FromString("HMAC-SHA-1-128", &mac));
   uint8 saltBytes[5] = { 9, 8, 7, 6, 5 };
   // The call takes the address of the pointer and of the length, so the array needs a pointer
   // variable of its own.
   uint8 *salt = saltBytes;
   size_t saltLength = 5;
   CryptoKey *k;
   ASSERT_EQ(0u, CryptoPass2Key_MakeKey(p2k, Cipher("AES-256"), 7, "pw", 2,
                                        &salt, &saltLength, &k));
   uint8 *frame;
   size_t frameLength;
   ASSERT_EQ(0u, CryptoKey_EncryptWithMAC(k, mac, "hello", 5, &frame,
                                          &frameLength));
   // IV, then "hello" padded from 5 to 16 bytes, then a 16-byte MAC; with the plain HMAC-SHA-1 it
   // would be 20.
   EXPECT_EQ(16u + 16u + 16u, frameLength);
   CryptoDict *d;
   ASSERT_EQ(0u, CryptoDict_Create(&d));
   CryptoDict_Set(d, "pass2key", "PBKDF2-HMAC-SHA-1");
   CryptoDict_Set(d, "cipher", "AES-256");
   // Written in hex to show that the reader takes this form too. It must come out as the 7 given
   // to MakeKey, or another key is derived.
   CryptoDict_Set(d, "rounds", "0x7");
   CryptoDict_SetBase64(d, "salt", saltBytes, 5);
   CryptoDict_Set(d, "mac", "HMAC-SHA-1-128");
   CryptoDict_SetBase64(d, "data", frame, frameLength);
   char *text;
   size_t len;
   ASSERT_EQ(0u, CryptoDict_Export(d, TRUE, &text, &len));
   Bytes back;
   // Nothing but the password is passed in, so cipher, rounds, salt and MAC must come from the
   // text and not from the writer's defaults.
   ASSERT_EQ(0u, Unwrap("pw", std::string(text, len), &back));
   EXPECT_EQ((Bytes{ 'h', 'e', 'l', 'l', 'o' }), back);
   free(text);
   free(frame);
   CryptoDict_Free(d);
   CryptoKey_Free(k);
}
