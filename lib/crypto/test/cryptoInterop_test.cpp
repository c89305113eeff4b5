/* cryptoInterop_test.cpp --
 *    Password-wrapped texts exchanged with an independent implementation
 *    (pwwrap.py: hashlib, hmac and the openssl command) in another
 *    process, both ways.
 */
#include <gtest/gtest.h>

#include <string>

#include "cryptoKey.h"
#include "cryptoTestUtil.h"

namespace {

// Proves that the library and a separate Python script can read each other's password-wrapped
// texts, and that they write identical text from identical random bytes. The fixture locates the
// script and skips the tests when the environment variable or a needed program is absent. Script
// passes input and output through files in a scratch directory and keeps the exit status in
// lastStatus_, which the next call overwrites, so a test must check it first. Wrap is the
// library's side of the exchange.
class CryptoInterop : public ::testing::Test {
protected:
   void SetUp() override
   {
      const char *src = getenv("TW_SOURCE_DIR");
      if (src == NULL) {
         GTEST_SKIP() << "TW_SOURCE_DIR not set";
      }
      script_ = std::string(src) + "/lib/crypto/test/pwwrap.py";
      // The modules are imported as part of the probe, because a working interpreter alone does
      // not prove that they load.
      if (!HaveProgram({ "python3", "-c", "import hashlib, hmac" }) ||
          !HaveProgram({ "openssl", "version" })) {
         GTEST_SKIP() << "python3 or openssl missing";
      }
      // A missing tool skips the test, but an unusable scratch directory fails it.
      ASSERT_TRUE(dir_.Ok());
   }

   /* Runs the script; its stdout, or "" with a failure recorded. */
   std::string Script(std::vector<std::string> args, const std::string &input)
   {
      std::string in = input.empty() ? "" : dir_.File("in");
      std::string out = dir_.File("out");
      if (!in.empty()) {
         WriteFile(in, Bytes(input.begin(), input.end()));
      }
      // The fixed words go in front, so { unwrap, pw } runs as python3, script path, unwrap, pw.
      args.insert(args.begin(), { "python3", script_ });
      int rc = RunProgram(args, in, out);
      Bytes b = ReadFile(out);
      std::string s(b.begin(), b.end());
      // The status is stored without being judged, since one test expects the script to fail.
      lastStatus_ = rc;
      return s;
   }

   std::string script_;
   ScratchDir dir_;
   int lastStatus_ = 0;
};

std::string
Wrap(const std::string &password, const Bytes &data)
{
   char *text;
   size_t len;
   EXPECT_EQ(0u, Crypto_PasswordWrapData(password.data(), password.size(),
                                         data.data(), data.size(), &text,
                                         &len));
   std::string s(text, len);
   free(text);
   return s;
}

} // namespace

TEST_F(CryptoInterop, ScriptUnwrapsWhatTheLibraryWraps)
{
   // These are no data, exactly one 16-byte AES block, and a length that ends in a partial block
   // (500 = 31 * 16 + 4).
   for (size_t n : { 0, 16, 500 }) {
      Bytes data = RandomBytes(n);
      std::string text = Wrap("pass phrase", data);
      EXPECT_EQ(ToHex(data), Script({ "unwrap", "pass phrase" }, text)) << n;
      EXPECT_EQ(0, lastStatus_);
   }
   /* The script refuses a wrong password too. */
   Script({ "unwrap", "pass phrasE" }, Wrap("pass phrase", Bytes{ 1 }));
   EXPECT_NE(0, lastStatus_);

   /* A key exported under a password: the script recovers the plain
    * export text. */
   const CryptoCipher *c;
   ASSERT_EQ(0u, CryptoCipher_FromString("AES-256", &c));
   CryptoKey *k;
   ASSERT_EQ(0u, CryptoKey_Generate(c, &k));
   char *plain, *wrapped;
   size_t plainLength, wrappedLength;
   // With a NULL password the export is plain; with one, that same plain text must be what is
   // wrapped, byte for byte. It is compared as hex because the script prints hex.
   ASSERT_EQ(0u, CryptoKey_Export(k, NULL, &plain, &plainLength));
   ASSERT_EQ(0u, CryptoKey_Export(k, "pw", &wrapped, &wrappedLength));
   EXPECT_EQ(ToHex((const uint8 *)plain, plainLength),
             Script({ "unwrap", "pw" }, std::string(wrapped, wrappedLength)));
   free(plain);
   free(wrapped);
   CryptoKey_Free(k);
}

TEST_F(CryptoInterop, LibraryUnwrapsWhatTheScriptWraps)
{
   for (size_t n : { 0, 15, 100 }) {
      Bytes data = RandomBytes(n);
      std::string text = Script({ "wrap", "pw", ToHex(data) }, "");
      ASSERT_EQ(0, lastStatus_);
      uint8 *out;
      size_t len;
      ASSERT_EQ(0u, Crypto_PasswordUnwrapData("pw", 2, text.data(),
                                              text.size(), &out, &len));
      EXPECT_EQ(data, Bytes(out, out + len));
      free(out);
      // A wrong password surfaces as code 8, whatever made the frame fail to open. Reusing out is
      // fine, as the call first sets it to NULL.
      EXPECT_EQ(8u, Crypto_PasswordUnwrapData("px", 2, text.data(),
                                              text.size(), &out, &len));
   }
}

TEST_F(CryptoInterop, SameSaltAndIvGiveTheSameText)
{
   /* The library draws the salt, then the IV, from the random source. */
   Bytes data = RandomBytes(40);
   // The data is drawn before this source is installed, so the first byte it supplies goes to the
   // wrap.
   CountingSource counting;
   std::string ours;
   {
      SourceScope scope(&counting.source);
      ours = Wrap("pw", data);
   }
   // The script is given 8 salt bytes, 00 to 07, and the 16 IV bytes that follow, 08 to 17.
   // Drawing the IV first, or any extra byte in between, would break the match.
   std::string theirs = Script({ "wrap", "pw", ToHex(data),
                                 "0001020304050607",
                                 "08090a0b0c0d0e0f1011121314151617" }, "");
   ASSERT_EQ(0, lastStatus_);
   // Whole texts are compared, so field order, escaping and the round count must agree as well as
   // the encrypted bytes.
   EXPECT_EQ(theirs, ours);
}
