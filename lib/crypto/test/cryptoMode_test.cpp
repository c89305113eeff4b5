/* cryptoMode_test.cpp --
 *    CBC, counter mode, padding and the MAC frame; AES against the openssl
 *    command line; the generic mode paths against AES's own.
 */
#include <gtest/gtest.h>

#include <string>

#include "cryptoInt.h"
#include "cryptoKey.h"
#include "cryptoTestUtil.h"

namespace {

// Checks the block modes, the padding and the MAC frame by computing each result a second way: by
// hand from single blocks, with openssl, or with another implementation in the library. The small
// helpers make keys and wrap the C calls so that results are compared as byte vectors. OnEveryPath
// and CpuScope repeat the work under different processor features, which must never change a
// result. Later, BlockOnlyAes and a toy public-key cipher leave operations out, so that the same
// calls go through the generic code. A test that swaps the random source makes its key with that
// order in mind.
CryptoKey *
MakeKey(const char *cipherName, const Bytes &bytes)
{
   const CryptoCipher *c;
   EXPECT_EQ(0u, CryptoCipher_FromString(cipherName, &c));
   CryptoKey *k = NULL;
   EXPECT_EQ(0u, CryptoKey_Create(c, bytes.data(), bytes.size(), &k));
   return k;
}

// The bytes come from whatever random source is installed at the time, so a test can make the key
// predictable or must create it before a failing source goes in.
CryptoKey *
RandomKey(const char *cipherName)
{
   const CryptoCipher *c;
   EXPECT_EQ(0u, CryptoCipher_FromString(cipherName, &c));
   CryptoKey *k = NULL;
   EXPECT_EQ(0u, CryptoKey_Generate(c, &k));
   return k;
}

// Its tag has 20 bytes, which the frame sizes below count on.
const CryptoKeyedHash *
HmacSha1()
{
   const CryptoKeyedHash *k;
   EXPECT_EQ(0u, CryptoKeyedHash_FromString("HMAC-SHA-1", &k));
   return k;
}

// Returns a copy, so the result stays valid after the key is freed.
Bytes
KeyBytes(const CryptoKey *key)
{
   const uint8 *b;
   size_t n;
   CryptoKey_GetKeyData(key, &b, &n);
   return Bytes(b, b + n);
}

// The IV is taken by value because the CBC calls overwrite it with the chain value; the caller's
// IV stays as it was. The input has to be whole blocks, since nothing is padded here.
Bytes
Cbc(const CryptoKey *k, Bytes iv, const Bytes &in, bool encrypt)
{
   Bytes out(in.size());
   CryptoError err = encrypt ?
      CryptoKey_CBCEncrypt(k, iv.data(), iv.size(), in.data(), out.data(),
                           in.size()) :
      CryptoKey_CBCDecrypt(k, iv.data(), iv.size(), in.data(), out.data(),
                           in.size());
   EXPECT_EQ(0u, err);
   return out;
}

// There is no IV: the key and the byte offset alone fix the key stream, so the same pair gives the
// same stream again.
Bytes
Ctr(const CryptoKey *k, uint64 offset, const Bytes &in)
{
   Bytes out(in.size());
   EXPECT_EQ(0u, CryptoKey_CTREncrypt(k, offset, in.data(), out.data(),
                                      in.size()));
   return out;
}

/* A frame must not open: an error, no data. */
void
ExpectRefused(const CryptoKey *k, const Bytes &frame, const char *what)
{
   // Preset to values that a refusal must replace, so leaving the out parameters alone does not
   // pass.
   uint8 *data = (uint8 *)1;
   size_t len = 99;
   // Any error will do, because the callers spoil frames in different ways and those need not
   // share one code.
   EXPECT_NE(0u, CryptoKey_DecryptWithMAC(k, HmacSha1(), frame.data(),
                                          frame.size(), &data, &len))
      << what;
   EXPECT_EQ(nullptr, data) << what;
   EXPECT_EQ(0u, len) << what;
}

} // namespace


TEST(CryptoMode, CbcChainsAcrossCalls)
{
   OnEveryPath([&] {
      CryptoKey *k = RandomKey("AES-256");
      Bytes iv = RandomBytes(16), data = RandomBytes(160);
      // The one-call result is the reference for each split below.
      Bytes whole = Cbc(k, iv, data, true);

      // Multiples of 16, as each part must be whole blocks. 0 and 160 make one of the two calls
      // empty, which must neither fail nor disturb the chain.
      for (size_t split : { 0, 16, 48, 144, 160 }) {
         Bytes chain = iv, out(data.size());
         ASSERT_EQ(0u, CryptoKey_CBCEncrypt(k, chain.data(), 16, data.data(),
                                            out.data(), split));
         // After a call the IV buffer holds the last ciphertext block. With split 0 there is no
         // such block, and begin() - 16 would lie before the buffer.
         if (split > 0) {
            EXPECT_EQ(Bytes(out.begin() + split - 16, out.begin() + split),
                      chain);
         }
         ASSERT_EQ(0u, CryptoKey_CBCEncrypt(k, chain.data(), 16,
                                            data.data() + split,
                                            out.data() + split,
                                            data.size() - split));
         EXPECT_EQ(whole, out) << split;
         EXPECT_EQ(Bytes(whole.end() - 16, whole.end()), chain);

         // Decryption starts from the original IV again; by now chain holds the end of the
         // ciphertext.
         chain = iv;
         Bytes back(data.size());
         ASSERT_EQ(0u, CryptoKey_CBCDecrypt(k, chain.data(), 16, whole.data(),
                                            back.data(), split));
         ASSERT_EQ(0u, CryptoKey_CBCDecrypt(k, chain.data(), 16,
                                            whole.data() + split,
                                            back.data() + split,
                                            data.size() - split));
         EXPECT_EQ(data, back) << split;
      }

      /* In place, both ways. */
      Bytes buf = data, chain = iv;
      // Input and output are the same buffer, so each ciphertext block replaces the plaintext it
      // came from.
      ASSERT_EQ(0u, CryptoKey_CBCEncrypt(k, chain.data(), 16, buf.data(),
                                         buf.data(), buf.size()));
      EXPECT_EQ(whole, buf);
      // Without this the decryption would start from the last ciphertext block, and the first
      // plaintext block would be wrong.
      chain = iv;
      // In place is harder in this direction: each ciphertext block is needed for the next
      // plaintext block, yet gets overwritten, so the code must keep it first.
      ASSERT_EQ(0u, CryptoKey_CBCDecrypt(k, chain.data(), 16, buf.data(),
                                         buf.data(), buf.size()));
      EXPECT_EQ(data, buf);
      CryptoKey_Free(k);
   });
}

TEST(CryptoMode, CbcSizeErrorsClearTheOutput)
{
   CryptoKey *k = RandomKey("AES-128");
   // iv and in are as long as the largest row asks for, so the lengths passed are real ones even
   // where they are refused.
   uint8 iv[17] = { 0 };
   uint8 in[40] = { 1 };
   uint8 out[40];

   // The first three rows have a wrong IV length with whole blocks of data; the last two have a
   // good IV, but 17 or 40 bytes, which are not multiples of 16.
   static const struct {
      size_t ivLength;
      size_t length;
   } rows[] = { { 15, 32 }, { 17, 32 }, { 0, 16 }, { 16, 17 }, { 16, 40 } };
   for (const auto &r : rows) {
      // Filled afresh before each call, so zeros from the previous one cannot pass for this one's.
      memset(out, 0xEE, sizeof out);
      EXPECT_EQ(3u, CryptoKey_CBCEncrypt(k, iv, r.ivLength, in, out,
                                         r.length));
      // The whole output length is cleared, the odd tail included, so a caller who ignores the
      // error does not use stale bytes.
      for (size_t i = 0; i < r.length; i++) {
         ASSERT_EQ(0, out[i]) << i;
      }
      memset(out, 0xEE, sizeof out);
      EXPECT_EQ(3u, CryptoKey_CBCDecrypt(k, iv, r.ivLength, in, out,
                                         r.length));
      for (size_t i = 0; i < r.length; i++) {
         ASSERT_EQ(0, out[i]) << i;
      }
   }
   // Zero is a multiple of 16: no data is success, not a size error.
   EXPECT_EQ(0u, CryptoKey_CBCEncrypt(k, iv, 16, in, out, 0));
   CryptoKey_Free(k);
}

TEST(CryptoMode, CtrFromAnyOffsetMatchesTheStream)
{
   OnEveryPath([&] {
      CryptoKey *k = RandomKey("AES-128");
      Bytes zeros(96, 0), data = RandomBytes(96);
      Bytes stream = Ctr(k, 0, zeros);
      Bytes full = Ctr(k, 0, data);

      /* Offset 20 for 12 bytes is bytes 20-31 of the stream from 0. */
      Bytes part(data.begin() + 20, data.begin() + 32);
      // Starts at byte 4 of block 1, so the code has to throw away the first 4 bytes of that
      // block's key stream.
      EXPECT_EQ(Bytes(full.begin() + 20, full.begin() + 32), Ctr(k, 20, part));

      // 40 starting points cover each position inside a block, over two and a half blocks; the
      // lengths end before, on and after a block edge.
      for (size_t off = 0; off < 40; off++) {
         for (size_t len : { 0, 1, 15, 16, 17, 33 }) {
            if (off + len > data.size()) {
               continue;
            }
            Bytes in(data.begin() + off, data.begin() + off + len);
            Bytes expect(full.begin() + off, full.begin() + off + len);
            ASSERT_EQ(expect, Ctr(k, off, in)) << off << "+" << len;
            Bytes back(len);
            // Undoing it needs the same offset; a different one would apply other key stream
            // bytes.
            ASSERT_EQ(0u, CryptoKey_CTRDecrypt(k, off, expect.data(),
                                               back.data(), len));
            ASSERT_EQ(in, back);
         }
      }

      /* The counter block is the block index, 64-bit little-endian. */
      for (uint64 index : { (uint64)0, (uint64)1, (uint64)0x1234,
                            (uint64)0x0FFFFFFFFFFFFFFFull }) {
         // Builds the counter block by hand: index 0x1234 gives 34 12 and then 14 zero bytes.
         // Encrypting it must give the key stream of that block.
         uint8 counter[16] = { 0 }, ks[16];
         for (int i = 0; i < 8; i++) {
            counter[i] = (uint8)(index >> (8 * i));
         }
         ASSERT_EQ(0u, CryptoKey_EncryptBlock(k, counter, ks, 16));
         Bytes z(16, 0);
         // The mode takes a byte offset, hence times 16. The largest index gives
         // 0xFFFFFFFFFFFFFFF0, which still fits in 64 bits. Encrypting zeros shows the bare key
         // stream.
         EXPECT_EQ(Bytes(ks, ks + 16), Ctr(k, index * 16, z)) << index;
      }
      /* The index carries across all 64 bits: the block after index
       * 0x00000000FFFFFFFF is 0x0000000100000000. */
      Bytes two(32, 0);
      // The last block before the index outgrows 32 bits. A counter of only 32 bits would wrap to
      // 0 and repeat the key stream of block 0.
      uint64 edge = 0xFFFFFFFFull * 16;
      Bytes ks = Ctr(k, edge, two);
      EXPECT_EQ(Bytes(ks.begin() + 16, ks.end()),
                Ctr(k, 0x100000000ull * 16, Bytes(16, 0)));
      CryptoKey_Free(k);
   });
}

TEST(CryptoMode, AesMatchesOpensslEnc)
{
   // The comparison needs a foreign program, so without it the test is skipped, not failed.
   if (!HaveProgram({ "openssl", "version" })) {
      GTEST_SKIP() << "no openssl command";
   }
   ScratchDir dir;
   ASSERT_TRUE(dir.Ok());
   std::string in = dir.File("in"), out = dir.File("out");
   OnEveryPath([&] {

      for (const char *name : { "AES-128", "AES-192", "AES-256" }) {
         CryptoKey *k = RandomKey(name);
         // Cuts "AES-" off the name, so "AES-192" becomes the 192 of openssl's -aes-192-cbc.
         std::string bits = std::string(name).substr(4);
         std::string keyHex = ToHex(KeyBytes(k));

         /* CBC: same bytes as openssl's, for a random IV and data. */
         Bytes iv = RandomBytes(16), data = RandomBytes(16 * 67);
         WriteFile(in, data);
         // The data are 67 whole blocks, so -nopad keeps openssl from adding another. 67 is 8
         // groups of eight and 3 over, which reaches both group code and remainder code.
         ASSERT_EQ(0, RunProgram({ "openssl", "enc", "-aes-" + bits + "-cbc", "-nopad",
                            "-K", keyHex, "-iv", ToHex(iv), "-in", in, "-out",
                            out }, "", ""));
         EXPECT_EQ(ReadFile(out), Cbc(k, iv, data, true)) << name;

         /* Counter mode has its own counter layout, so the oracle is the
          * block cipher on the counter blocks, XORed in. */
         uint8 offByte;
         // A random low byte moves the start within 0xABCDE00 to 0xABCDEFF, so repeated runs begin
         // at different places in a block.
         CryptoRandom_GetBytes(&offByte, 1);
         uint64 offset = 0xABCDE00ull + offByte;
         Bytes text = RandomBytes(1000);
         // Both ends count. With offByte 5 the blocks run from 0xABCDE0 to 0xABCE1E: 63 blocks or
         // 1008 bytes, enough for the 5 skipped and the 1000 used.
         uint64 first = offset / 16, last = (offset + text.size() - 1) / 16;
         Bytes counters;
         for (uint64 i = first; i <= last; i++) {
            for (int b = 0; b < 8; b++) {
               counters.push_back((uint8)(i >> (8 * b)));
            }
            // The upper half of the counter block stays zero; the index takes only the lower 8
            // bytes.
            counters.insert(counters.end(), 8, 0);
         }
         WriteFile(in, counters);
         // ECB encrypts each block on its own, so feeding it the counter blocks yields the key
         // stream.
         ASSERT_EQ(0, RunProgram({ "openssl", "enc", "-aes-" + bits + "-ecb", "-nopad",
                            "-K", keyHex, "-in", in, "-out", out }, "", ""));
         Bytes stream = ReadFile(out);
         ASSERT_EQ(counters.size(), stream.size());
         Bytes expect(text.size());
         for (size_t i = 0; i < text.size(); i++) {
            // The stream starts at a block edge, so its first offset % 16 bytes belong before the
            // text and are passed over.
            expect[i] = text[i] ^ stream[offset % 16 + i];
         }
         EXPECT_EQ(expect, Ctr(k, offset, text)) << name;
         CryptoKey_Free(k);
      }
   });
}

TEST(CryptoMode, FastPathsAgreeWithTheTableCode)
{
   // Each row names the processor features that it needs and then allows, so the library can be
   // held to one implementation at a time.
   static const struct {
      uint32 mask;
      const char *name;
   } paths[] = {
      { CPU_CRYPTO_AES, "AES instructions" },
      { CPU_CRYPTO_SSSE3 | CPU_CRYPTO_AVX2, "vector fall-back" },
      { CPU_CRYPTO_SSSE3, "vector fall-back, 128 bits" },
   };
   /* Lengths around the 8- and 16-block groups of the fast paths; offsets
    * inside a block, inside a group and across index carries. */
   static const size_t lengths[] = { 0, 1, 15, 16, 17, 112, 113, 127, 128,
                                     129, 144, 255, 256, 257, 383, 1072,
                                     4096 };
   // The two offsets near 0xFFFFFFFF * 16 carry the block index past 32 bits. The last starts 256
   // bytes below 2^64, so longer lengths run over the end, and both codes must do the same there.
   static const uint64 offsets[] = { 0, 1, 15, 16, 17, 100, 127, 128,
                                     0xFFFFFFF0ull * 16, 0xFFFFFFFFull * 16 + 9,
                                     0x123456789ABull,
                                     0xFFFFFFFFFFFFFF00ull };
   bool any = false;
   for (const auto &path : paths) {
      uint32 mask = CpuCrypto_Detected() & path.mask;
      // Some feature bit is missing on this processor, so the row cannot run as named; going on
      // would test a different path under its label.
      if (mask != path.mask) {
         continue;
      }
      any = true;
      SCOPED_TRACE(path.name);
      for (const char *name : { "AES-128", "AES-192", "AES-256" }) {
         CryptoKey *k = RandomKey(name);
         Bytes iv = RandomBytes(16), data = RandomBytes(4096 + 16);
         for (size_t len : lengths) {
            Bytes in(data.begin(), data.begin() + len);
            // First index: 0 the fast path, 1 the table code. Second: CBC encryption, CBC
            // decryption, the chain value after decryption, and the counter-mode outputs for the
            // offsets joined together.
            Bytes results[2][4];
            for (int table = 0; table < 2; table++) {
               // Lasts for one turn of the loop; a mask of 0 leaves no processor features, and so
               // the table code.
               CpuScope scope(table ? 0 : path.mask);
               // CBC takes whole blocks only, so the length is rounded down: 383 becomes 368, or
               // 23 blocks.
               Bytes whole = Bytes(in.begin(), in.begin() + len / 16 * 16);
               results[table][0] = Cbc(k, iv, whole, true);
               results[table][1] = Cbc(k, iv, whole, false);
               /* In place, from an odd address, chain carried out. */
               Bytes buf(whole.size() + 1);
               // Starting at index 1 puts the data off the usual alignment, so vector code that
               // expects aligned addresses would fail here.
               std::copy(whole.begin(), whole.end(), buf.begin() + 1);
               Bytes chain = iv;
               ASSERT_EQ(0u, CryptoKey_CBCDecrypt(k, chain.data(), 16,
                                                  buf.data() + 1,
                                                  buf.data() + 1,
                                                  whole.size()));
               ASSERT_EQ(Bytes(buf.begin() + 1, buf.end()), results[table][1]);
               // Kept for the comparison: a wrong chain value would not show in this output, only
               // in a later call.
               results[table][2] = chain;
               for (uint64 off : offsets) {
                  Bytes c = Ctr(k, off, in);
                  // Joined for all twelve offsets, so that one comparison per length is enough at
                  // the end.
                  results[table][3].insert(results[table][3].end(),
                                           c.begin(), c.end());
                  /* Counter mode in place, from an odd address. */
                  Bytes odd(len + 1);
                  std::copy(in.begin(), in.end(), odd.begin() + 1);
                  ASSERT_EQ(0u, CryptoKey_CTREncrypt(k, off, odd.data() + 1,
                                                     odd.data() + 1, len));
                  ASSERT_EQ(c, Bytes(odd.begin() + 1, odd.end()))
                     << name << " " << len << "@" << off;
               }
            }
            for (int i = 0; i < 4; i++) {
               // Compared only after both turns are done. The printed name, length and result
               // number tell which operation went wrong.
               ASSERT_EQ(results[0][i], results[1][i]) << name << " " << len
                                                      << " #" << i;
            }
         }
         uint8 block[16], fast[16], table[16];
         CryptoRandom_GetBytes(block, 16);
         {
            // The braces end this setting before the next begins, so the two decryptions run under
            // different features. Single-block decryption is not reached by the mode calls above.
            CpuScope scope(path.mask);
            ASSERT_EQ(0u, CryptoKey_DecryptBlock(k, block, fast, 16));
         }
         {
            CpuScope scope(0);
            ASSERT_EQ(0u, CryptoKey_DecryptBlock(k, block, table, 16));
         }
         EXPECT_EQ(0, memcmp(fast, table, 16)) << name;
         CryptoKey_Free(k);
      }
   }
   // Skips only if no row could run; one usable path is enough for the test to count.
   if (!any) {
      GTEST_SKIP() << "neither AES instructions nor SSSE3 on this CPU";
   }
}

TEST(CryptoMode, Padding)
{
   CryptoKey *k = RandomKey("AES-128");
   for (size_t n : { 0, 1, 15, 16, 17, 31, 32, 100 }) {
      // Padding is added even to whole blocks, so the result is always larger than n: 0 gives 16,
      // 15 gives 16, 16 gives 32 and 100 gives 112.
      size_t p = CryptoKey_GetPaddedSize(k, n);
      EXPECT_EQ((n / 16 + 1) * 16, p);
      Bytes iv = RandomBytes(16), ivCopy = iv, plain = RandomBytes(n);
      Bytes ct(p);
      ASSERT_EQ(0u, EncryptWithPadding(k, iv.data(), 16, plain.data(), n,
                                       ct.data(), p));
      // Unlike CryptoKey_CBCEncrypt, the padding call must leave the caller's IV alone; the steps
      // below use iv again.
      EXPECT_EQ(ivCopy, iv);

      /* The plain CBC of data and p bytes of value p. */
      Bytes padded = plain;
      // For n = 15 this is one byte 01, for n = 16 sixteen bytes of 10 hex. The last byte thus
      // always tells how much to take off.
      padded.insert(padded.end(), p - n, (uint8)(p - n));
      EXPECT_EQ(Cbc(k, iv, padded, true), ct) << n;

      // Five bytes more than the ciphertext, filled with 0xEE, so a write past p would be seen.
      Bytes out(p + 5, 0xEE);
      // Goes in as the room in the buffer and comes back as the length of the data without
      // padding.
      size_t outLength = out.size();
      ASSERT_EQ(0u, DecryptWithPadding(k, iv.data(), 16, ct.data(), p,
                                       out.data(), &outLength));
      ASSERT_EQ(n, outLength);
      EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + n));
      for (size_t i = n; i < p; i++) {
         EXPECT_EQ(0, out[i]);       /* pad bytes cleared */
      }
      EXPECT_EQ(0xEE, out[p]);

      Bytes wrong(p + 16);
      // The output size must be exactly the padded size. A whole block too much is refused just as
      // one byte too little is.
      EXPECT_EQ(1u, EncryptWithPadding(k, iv.data(), 16, plain.data(), n,
                                       wrong.data(), p + 16));
      EXPECT_EQ(1u, EncryptWithPadding(k, iv.data(), 16, plain.data(), n,
                                       wrong.data(), p - 1));
   }
   CryptoKey_Free(k);
}

TEST(CryptoMode, BadPaddingAndSizesAreErrors)
{
   CryptoKey *k = RandomKey("AES-128");
   Bytes iv = RandomBytes(16);

   /* Last plaintext blocks that no encryption produces. */
   static const struct {
      uint8 fill;
      uint8 last;
   } rows[] = { { 17, 17 }, { 0, 0 }, { 0xFF, 0xFF }, { 2, 3 }, { 7, 16 } };
   for (const auto &r : rows) {
      Bytes block(32, r.fill);
      block[31] = r.last;
      // Plain CBC adds no padding of its own, so the bad last block reaches the decryption as it
      // was written.
      Bytes ct = Cbc(k, iv, block, true);
      Bytes out(32, 0xEE);
      size_t outLength = out.size();
      EXPECT_EQ(1u, DecryptWithPadding(k, iv.data(), 16, ct.data(), 32,
                                       out.data(), &outLength))
         << (int)r.last;
      // Both blocks are cleared, also the first, whose plaintext had nothing wrong with it.
      EXPECT_EQ(Bytes(32, 0), out);
   }

   Bytes ct(32), out(32, 0xEE);
   size_t outLength = 32;
   // An empty ciphertext is a size error, since even empty data is padded to one block.
   EXPECT_EQ(3u, DecryptWithPadding(k, iv.data(), 16, ct.data(), 0,
                                    out.data(), &outLength));
   EXPECT_EQ(3u, DecryptWithPadding(k, iv.data(), 16, ct.data(), 31,
                                    out.data(), &outLength));
   // One byte less room than the ciphertext. The buffer must hold the padded length, because the
   // padding is decrypted into it before it is taken off.
   outLength = 31;
   EXPECT_EQ(3u, DecryptWithPadding(k, iv.data(), 16, ct.data(), 32,
                                    out.data(), &outLength));
   // Room is put right again, so that the 8-byte IV is the only fault left.
   outLength = 32;
   EXPECT_EQ(3u, DecryptWithPadding(k, iv.data(), 8, ct.data(), 32,
                                    out.data(), &outLength));
   CryptoKey_Free(k);
}

TEST(CryptoMode, MacFrameLayout)
{
   CountingSource counting;
   SourceScope scope(&counting.source);
   CryptoKey *k = RandomKey("AES-128");      /* key bytes 0..15 */
   // Moves the counter away from the key's 0..15, so that key bytes turning up in the frame could
   // not be mistaken for the IV.
   counting.next = 0x40;

   static const struct {
      size_t n;
      size_t frame;
   } rows[] = { { 0, 52 }, { 1, 52 }, { 15, 52 }, { 16, 68 }, { 100, 148 } };
   // A frame is the 16-byte IV, the padded data and the 20-byte MAC: for 16 bytes of data 16 + 32
   // + 20 = 68, for 100 bytes 16 + 112 + 20 = 148.
   for (const auto &r : rows) {
      Bytes data = RandomBytes(r.n);
      // Read after the data is made and right before the call, so that it is the first byte the IV
      // will get.
      uint8 ivStart = counting.next;
      uint8 *frame;
      size_t frameLength;
      ASSERT_EQ(0u, CryptoKey_EncryptWithMAC(k, HmacSha1(), data.data(), r.n,
                                             &frame, &frameLength));
      ASSERT_EQ(r.frame, frameLength);
      Bytes f(frame, frame + frameLength);
      free(frame);

      /* IV: the next 16 random bytes. */
      for (int i = 0; i < 16; i++) {
         // The cast matters: the source counts in a single byte, so an IV may run past 255 and go
         // on from 0.
         EXPECT_EQ((uint8)(ivStart + i), f[i]);
      }
      /* Then CBC of data and padding, then HMAC of the data alone keyed
       * with the raw key. */
      size_t p = r.frame - 36;
      Bytes padded = data;
      padded.insert(padded.end(), p - r.n, (uint8)(p - r.n));
      Bytes iv(f.begin(), f.begin() + 16);
      EXPECT_EQ(Cbc(k, iv, padded, true),
                Bytes(f.begin() + 16, f.begin() + 16 + p));
      Bytes mac(20), key = KeyBytes(k);
      // The MAC covers the plain data without padding and without the IV, and uses the same raw
      // key as the cipher. A change in any of these would make stored frames unreadable.
      ASSERT_EQ(0u, CryptoKeyedHash_Compute(HmacSha1(), key.data(),
                                            key.size(), data.data(), r.n,
                                            mac.data(), 20));
      EXPECT_EQ(mac, Bytes(f.end() - 20, f.end()));

      uint8 *back;
      size_t backLength;
      ASSERT_EQ(0u, CryptoKey_DecryptWithMAC(k, HmacSha1(), f.data(),
                                             f.size(), &back, &backLength));
      ASSERT_NE(nullptr, back);
      EXPECT_EQ(data, Bytes(back, back + backLength));
      Crypto_Zero(back, backLength);
      free(back);
   }
   CryptoKey_Free(k);
}

TEST(CryptoMode, TamperedOrShortFramesNeverOpen)
{
   CryptoKey *k = RandomKey("AES-128");
   // A second key of the same kind, for the case where the frame is whole but the key is not the
   // right one.
   CryptoKey *other = RandomKey("AES-128");
   for (size_t n : { 0, 5, 16, 33 }) {
      Bytes data = RandomBytes(n);
      uint8 *frame;
      size_t frameLength;
      ASSERT_EQ(0u, CryptoKey_EncryptWithMAC(k, HmacSha1(), data.data(), n,
                                             &frame, &frameLength));
      Bytes f(frame, frame + frameLength);
      free(frame);

      // Goes through IV, ciphertext and MAC alike, flipping the lowest and the highest bit in
      // turn. For n = 33 the frame has 84 bytes, so 168 altered frames are tried.
      for (size_t i = 0; i < f.size(); i++) {
         for (uint8 bit : { 0x01, 0x80 }) {
            Bytes bad = f;
            bad[i] ^= bit;
            ExpectRefused(k, bad, "flipped byte");
         }
      }
      // The lengths are wrong in either direction: a byte less or more leaves a ciphertext part
      // that is no multiple of 16 once IV and MAC are taken off.
      ExpectRefused(k, Bytes(f.begin(), f.end() - 1), "one byte short");
      Bytes longer = f;
      longer.push_back(0);
      ExpectRefused(k, longer, "one byte long");
      ExpectRefused(other, f, "other key");
   }

   /* The smallest frame is 52 bytes; 51 is refused before decrypting. */
   ExpectRefused(k, Bytes(51, 0), "51 bytes");
   ExpectRefused(k, Bytes(0), "empty");
   uint8 *data = (uint8 *)1;
   size_t len;
   // ExpectRefused takes any error; here the exact code for a short frame is pinned down as 1.
   EXPECT_EQ(1u, CryptoKey_DecryptWithMAC(k, HmacSha1(), Bytes(51).data(), 51,
                                          &data, &len));
   CryptoKey_Free(k);
   CryptoKey_Free(other);
}

TEST(CryptoMode, RandomFailureGivesNoFrame)
{
   // Made before the failing source is installed, because generating a key takes random bytes too.
   CryptoKey *k = RandomKey("AES-128");
   FailingSource failing;
   SourceScope scope(&failing.source);
   uint8 *frame = (uint8 *)1;
   size_t frameLength = 1;
   // No IV can be drawn, so there must be no frame at all, rather than one with a fixed IV.
   EXPECT_EQ(5u, CryptoKey_EncryptWithMAC(k, HmacSha1(), "x", 1, &frame,
                                          &frameLength));
   EXPECT_EQ(nullptr, frame);
   EXPECT_EQ(0u, frameLength);

   const CryptoCipher *c = CryptoKey_GetCipher(k);
   CryptoKey *g = (CryptoKey *)1;
   // Key generation reports the same code 5 and hands back no key.
   EXPECT_EQ(5u, CryptoKey_Generate(c, &g));
   EXPECT_EQ(nullptr, g);
   CryptoKey_Free(k);
}


/* ---- The generic paths, reached by ciphers without bulk operations ---- */

namespace {

/* AES with its CBC and counter-mode operations taken away. */
struct BlockOnlyAes {
   // A copy, so that clearing entries leaves the shared cryptoAesOps as it is for other tests.
   CryptoCipherOps ops;
   // Points at the ops of this very object. A copied BlockOnlyAes would still point into the one
   // it was copied from, and the object has to outlive the keys made with it.
   CryptoCipher cipher;

   BlockOnlyAes() : ops(cryptoAesOps), cipher{ "AES-128", 0, 16, 16, &ops }
   {
      // The block operations stay. With these four gone, CBC, counter mode and runs have to be put
      // together from single blocks.
      ops.cbcEncrypt = NULL;
      ops.cbcDecrypt = NULL;
      ops.ctr = NULL;
      ops.cbcRuns = NULL;
   }
};

/* A stand-in public-key cipher: the "public-key encryption" is a length
 * byte and the bytes XOR 0x5A. A key whose first byte is 1 holds its
 * private part. */
CryptoError
ToyPrepare(CryptoKey *key)
{
   // The length is tested first, so an empty key does not have its first byte read.
   key->hasPrivate = key->keyLength > 0 && key->keyBytes[0] == 1;
   return CRYPTO_ERROR_SUCCESS;
}

// The length goes into one byte, so the input may have at most 255 bytes; the session key of 16
// fits. The output is malloc'd for the caller to free.
CryptoError
ToyEncrypt(const CryptoKey *, const uint8 *in, size_t n, uint8 **out,
           size_t *outLength)
{
   *out = (uint8 *)malloc(n + 1);
   (*out)[0] = (uint8)n;
   for (size_t i = 0; i < n; i++) {
      (*out)[i + 1] = in[i] ^ 0x5A;
   }
   *outLength = n + 1;
   return CRYPTO_ERROR_SUCCESS;
}

CryptoError
ToyDecrypt(const CryptoKey *, const uint8 *in, size_t n, uint8 **out,
           size_t *outLength, size_t *consumed)
{
   // An empty input is caught before in[0] is read. Otherwise the length byte may claim more than
   // is there: 17 bytes are enough for a claim of 16, but 16 are not.
   if (n < 1 || n < 1 + (size_t)in[0]) {
      return CRYPTO_ERROR_OPERATION_FAILED;
   }
   // The rest of the input may be longer than this part; consumed tells the caller where the
   // symmetric frame begins, 17 bytes in for a 16-byte key.
   size_t len = in[0];
   *out = (uint8 *)malloc(len + 1);
   for (size_t i = 0; i < len; i++) {
      (*out)[i] = in[i + 1] ^ 0x5A;
   }
   *outLength = len;
   *consumed = len + 1;
   return CRYPTO_ERROR_SUCCESS;
}

// Filled in by position, so the order must match CryptoCipherOps. Apart from prepare, encrypt and
// decrypt there are no operations, which the refusals in the test below depend on.
const CryptoCipherOps toyOps = {
   ToyPrepare, NULL, NULL, NULL, NULL, NULL, ToyEncrypt, ToyDecrypt,
   NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
};
// CRYPTO_CIPHER_PUBLIC_KEY is what marks this as a public-key kind; BlockOnlyAes has 0 in that
// place.
const CryptoCipher toyCipher = { "TOY-PK", CRYPTO_CIPHER_PUBLIC_KEY, 1, 2,
                                 &toyOps };

} // namespace

TEST(CryptoModeGeneric, BlockOnlyCipherMatchesAesBulkRoutines)
{
   OnEveryPath([&] {
      // Declared ahead of the key that uses its cipher, so it is destroyed after that key has been
      // freed.
      BlockOnlyAes slow;
      Bytes keyBytes = RandomBytes(16);
      // Both keys are made from the same bytes, so any difference comes from the code and not from
      // the key.
      CryptoKey *fast = MakeKey("AES-128", keyBytes);
      CryptoKey *k;
      ASSERT_EQ(0u, CryptoKey_Create(&slow.cipher, keyBytes.data(), 16, &k));

      Bytes iv = RandomBytes(16), data = RandomBytes(128);
      EXPECT_EQ(Cbc(fast, iv, data, true), Cbc(k, iv, data, true));
      // Random bytes serve as ciphertext here. CBC without padding accepts any whole blocks, so
      // they need not come from an encryption.
      EXPECT_EQ(Cbc(fast, iv, data, false), Cbc(k, iv, data, false));
      /* The generic CBC also works in place and carries the chain. */
      Bytes buf = data, chain = iv;
      ASSERT_EQ(0u, CryptoKey_CBCEncrypt(k, chain.data(), 16, buf.data(),
                                         buf.data(), 64));
      // Goes on with the chain left by the first half; the two halves must equal one call over 128
      // bytes.
      ASSERT_EQ(0u, CryptoKey_CBCEncrypt(k, chain.data(), 16, buf.data() + 64,
                                         buf.data() + 64, 64));
      EXPECT_EQ(Cbc(fast, iv, data, true), buf);
      chain = iv;
      ASSERT_EQ(0u, CryptoKey_CBCDecrypt(k, chain.data(), 16, buf.data(),
                                         buf.data(), buf.size()));
      EXPECT_EQ(data, buf);

      // Offsets on and off a block edge, with lengths that end inside a block, so the generic code
      // must cope with a partial block at either end.
      for (uint64 off : { 0, 1, 15, 16, 20, 33 }) {
         for (size_t len : { 0, 3, 16, 40 }) {
            Bytes in(data.begin(), data.begin() + len);
            EXPECT_EQ(Ctr(fast, off, in), Ctr(k, off, in)) << off << "+" << len;
         }
      }
      CryptoKey_Free(k);
      CryptoKey_Free(fast);
   });
}

TEST(CryptoModeGeneric, PublicKeyKindsUseTheSessionKeyFrame)
{
   // The first byte decides: 1 makes a private key, 0 a public one. Nothing else differs, and toy
   // encryption does not use the key.
   uint8 priv[2] = { 1, 9 }, pub[2] = { 0, 9 };
   CryptoKey *k, *pk;
   ASSERT_EQ(0u, CryptoKey_Create(&toyCipher, priv, 2, &k));
   ASSERT_EQ(0u, CryptoKey_Create(&toyCipher, pub, 2, &pk));
   EXPECT_TRUE(CryptoKey_HasPrivateKey(k));
   EXPECT_FALSE(CryptoKey_HasPrivateKey(pk));

   /* Block modes are for symmetric kinds only. */
   uint8 iv[16] = { 0 }, buf[16] = { 0 };
   EXPECT_EQ(4u, CryptoKey_EncryptBlock(k, buf, buf, 16));
   // Length 0 is refused as well, so the kind of key counts even when there would be nothing to
   // do.
   EXPECT_EQ(4u, CryptoKey_DecryptBlock(k, buf, buf, 0));
   EXPECT_EQ(4u, CryptoKey_CBCEncrypt(k, iv, 16, buf, buf, 16));
   EXPECT_EQ(4u, CryptoKey_CBCDecrypt(k, iv, 16, buf, buf, 16));
   EXPECT_EQ(4u, CryptoKey_CTREncrypt(k, 0, buf, buf, 16));

   Bytes data = RandomBytes(21);
   uint8 *frame;
   size_t frameLength;
   // Sealing needs only the public key; the private one is needed to open.
   ASSERT_EQ(0u, CryptoKey_EncryptWithMAC(pk, HmacSha1(), data.data(),
                                          data.size(), &frame, &frameLength));
   /* Session key (1 + 16), then a symmetric frame of 16 + 32 + 20. */
   EXPECT_EQ(17u + 68u, frameLength);
   // The length byte of the toy encryption: the session key in front has 16 bytes.
   EXPECT_EQ(16, frame[0]);

   uint8 *back = (uint8 *)1;
   size_t backLength = 1;
   // The public key cannot recover the session key, so the frame is refused with the code for an
   // unsuitable key and the out pointer is cleared.
   EXPECT_EQ(4u, CryptoKey_DecryptWithMAC(pk, HmacSha1(), frame, frameLength,
                                          &back, &backLength));
   EXPECT_EQ(nullptr, back);
   ASSERT_EQ(0u, CryptoKey_DecryptWithMAC(k, HmacSha1(), frame, frameLength,
                                          &back, &backLength));
   EXPECT_EQ(data, Bytes(back, back + backLength));
   free(back);

   // Byte 5 lies in the 17 bytes of the encrypted session key. The toy cipher decrypts it without
   // complaint to another key, so the refusal has to come from the symmetric part behind it.
   frame[5] ^= 1;       /* the session key */
   EXPECT_NE(0u, CryptoKey_DecryptWithMAC(k, HmacSha1(), frame, frameLength,
                                          &back, &backLength));
   EXPECT_EQ(nullptr, back);
   free(frame);

   /* No derive operation: a private key has no public key to give. */
   CryptoKey *p = (CryptoKey *)1;
   EXPECT_EQ(4u, CryptoKey_GetPublicKey(k, &p));
   EXPECT_EQ(nullptr, p);
   // A key without a private part is its own public key: the same object with another reference,
   // which the Free below gives back.
   ASSERT_EQ(0u, CryptoKey_GetPublicKey(pk, &p));
   EXPECT_EQ(pk, p);
   CryptoKey_Free(p);

   CryptoKey_Free(k);
   CryptoKey_Free(pk);
}

/* Runs of CBC, each from its own IV E(seed ^ BE64(index)): the bulk code
 * (eight runs' chains at once) against one run at a time through the
 * block and CBC calls, for every key size, on every code path, across a
 * group of eight and its remainder, an index whose bytes all differ and
 * in place; then the size checks. */
TEST(CryptoModeRuns, MatchTheDefinitionOnEveryPath)
{
   OnEveryPath([&] {
      for (const char *name : { "AES-128", "AES-192", "AES-256" }) {
         CryptoKey *k = RandomKey(name);
         Bytes seed = RandomBytes(16);
         // Less than a group of eight, exactly one, one with a single run over, and 19 = 2 * 8 +
         // 3.
         for (size_t count : { 1, 7, 8, 9, 19 }) {
            const size_t run = 64;
            // Starts 3 below, so the run with r = 3 has the index 0102030405060708 hex. Its eight
            // bytes all differ, and a swapped byte order cannot go unnoticed.
            const uint64 first = 0x0102030405060708ull - 3;
            Bytes data = RandomBytes(run * count);
            Bytes want(data.size());
            for (size_t r = 0; r < count; r++) {
               Bytes work = seed, iv(16);
               for (int i = 0; i < 8; i++) {
                  // Big-endian: i = 0 shifts by 56 and takes the top byte. Only the first 8 bytes
                  // of the seed change; the other 8 go in as they are.
                  work[i] ^= (uint8)((first + r) >> (56 - 8 * i));
               }
               ASSERT_EQ(0u, CryptoKey_EncryptBlock(k, work.data(), iv.data(), 16));
               Bytes in(data.begin() + r * run, data.begin() + (r + 1) * run);
               // Each run starts from its own IV, so the runs do not chain into one another and
               // can be computed in any order.
               Bytes c = Cbc(k, iv, in, true);
               std::copy(c.begin(), c.end(), want.begin() + r * run);
            }
            Bytes got(data.size());
            ASSERT_EQ(0u, CryptoKey_CBCRuns(k, seed.data(), 16, first, run, TRUE,
                                            data.data(), got.data(), count));
            EXPECT_EQ(want, got) << name << " x" << count;
            // FALSE decrypts. The IVs come from the seed and the index again, so nothing besides
            // the ciphertext had to be kept.
            ASSERT_EQ(0u, CryptoKey_CBCRuns(k, seed.data(), 16, first, run, FALSE,
                                            got.data(), got.data(), count));
            EXPECT_EQ(data, got) << name << " x" << count << " in place";
         }
         CryptoKey_Free(k);
      }
   });

   CryptoKey *k = RandomKey("AES-128");
   Bytes seed(16), buf(64, 0xAB);
   // A seed of 8 bytes is refused, and the whole output of 2 * 32 bytes is cleared although it is
   // the input as well.
   EXPECT_EQ(3u, CryptoKey_CBCRuns(k, seed.data(), 8, 0, 32, TRUE, buf.data(),
                                   buf.data(), 2));
   EXPECT_EQ(Bytes(64, 0), buf);
   // A run of 20 bytes is not whole blocks.
   EXPECT_EQ(3u, CryptoKey_CBCRuns(k, seed.data(), 16, 0, 20, TRUE, buf.data(),
                                   buf.data(), 1));
   // No runs at all is success, like no data in plain CBC.
   EXPECT_EQ(0u, CryptoKey_CBCRuns(k, seed.data(), 16, 0, 32, TRUE, buf.data(),
                                   buf.data(), 0));
   CryptoKey_Free(k);
}

TEST(CryptoModeRuns, GenericPathMatchesTheBulkCode)
{
   BlockOnlyAes slow;
   Bytes keyBytes = RandomBytes(16);
   CryptoKey *fast = MakeKey("AES-128", keyBytes);
   CryptoKey *k;
   ASSERT_EQ(0u, CryptoKey_Create(&slow.cipher, keyBytes.data(), 16, &k));
   // Nine runs of 512 bytes: one group of eight and a single run over, each 32 blocks long.
   Bytes seed = RandomBytes(16), data = RandomBytes(512 * 9);
   Bytes a(data.size()), b(data.size());
   // The first index, 77, is not a multiple of eight, so grouping must go by position in the call
   // and not by index.
   ASSERT_EQ(0u, CryptoKey_CBCRuns(fast, seed.data(), 16, 77, 512, TRUE,
                                   data.data(), a.data(), 9));
   ASSERT_EQ(0u, CryptoKey_CBCRuns(k, seed.data(), 16, 77, 512, TRUE,
                                   data.data(), b.data(), 9));
   EXPECT_EQ(a, b);
   // Decrypts in place through the generic code, which must recover the data from its own output.
   ASSERT_EQ(0u, CryptoKey_CBCRuns(k, seed.data(), 16, 77, 512, FALSE,
                                   b.data(), b.data(), 9));
   EXPECT_EQ(data, b);
   CryptoKey_Free(k);
   CryptoKey_Free(fast);
}
