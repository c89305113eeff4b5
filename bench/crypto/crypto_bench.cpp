/* crypto_bench.cpp --
 *    Throughput of AES-128/256 in CBC (both ways) and counter mode,
 *    SHA-1 and HMAC-SHA-1 on 16 KiB and 1 MiB, each beside the figure of
 *    `openssl speed` for the same algorithm and size measured in the same
 *    run, as a ratio. The "hw" rows use the CPU's AES and SHA instructions
 *    where it has them, against OpenSSL as it is; the "portable" rows
 *    force the fall-back code (bit planes on the widest vectors the CPU
 *    has, for counter mode; the "ssse3" rows keep those to 128 bits, as
 *    on CPUs without AVX2), against OpenSSL with its AES and SHA
 *    instructions masked (ratio) and with its vector code masked as well
 *    (ratio_scalar). Both figures are best-of-three, since the machine
 *    may be shared.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cpuCrypto.h"
#include "opensslSpeed.h"
#include "cryptoKey.h"

namespace {

/* A fall-back mask bit that no CPU feature uses, so that a fall-back
 * without any vector code still counts as one. */
const uint32 portableOnly = 0x80000000u;
const uint32 fallBackBits =
   CPU_CRYPTO_SSSE3 | CPU_CRYPTO_AVX2 | portableOnly;
const uint32 narrowBits = CPU_CRYPTO_SSSE3 | portableOnly;

/* One pass of the operation over buf. Returns the call's code. */
CryptoError
RunOnce(Op op, CryptoKey *key, const CryptoKeyedHash *hmac,
        const CryptoHash *sha1, std::vector<uint8> &buf, uint64 &offset)
{
   uint8 iv[16] = { 0 };
   uint8 digest[20];
   static const uint8 macKey[16] = { 1, 2, 3 };

   switch (op) {
   case CBC_ENCRYPT:
      return CryptoKey_CBCEncrypt(key, iv, sizeof iv, buf.data(), buf.data(),
                                  buf.size());
   case CBC_DECRYPT:
      return CryptoKey_CBCDecrypt(key, iv, sizeof iv, buf.data(), buf.data(),
                                  buf.size());
   case CTR: {
      CryptoError err = CryptoKey_CTREncrypt(key, offset, buf.data(),
                                             buf.data(), buf.size());
      offset += buf.size();
      return err;
   }
   case SHA1:
      return CryptoHash_Compute(sha1, buf.data(), buf.size(), digest,
                                sizeof digest);
   case HMAC_SHA1:
      return CryptoKeyedHash_Compute(hmac, macKey, sizeof macKey, buf.data(),
                                     buf.size(), digest, sizeof digest);
   }
   return CRYPTO_ERROR_INVALID_OPERATION;
}

void
BM_Crypto(benchmark::State &state, Op op, const char *cipher, uint32 fallBack)
{
   /* fallBack: 0 for the CPU's instructions, else the vector bits the
    * fall-back may use. */
   bool portable = fallBack != 0;
   size_t size = (size_t)state.range(0);
   CryptoKey *key = NULL;
   const CryptoKeyedHash *hmac = NULL;
   const CryptoHash *sha1 = NULL;

   if (op == SHA1) {
      if (CryptoHash_FromString(CRYPTO_NAME_SHA_1, &sha1) != 0) {
         state.SkipWithError("no SHA-1");
         return;
      }
   } else if (op == HMAC_SHA1) {
      if (CryptoKeyedHash_FromString(CRYPTO_NAME_HMAC_SHA_1, &hmac) != 0) {
         state.SkipWithError("no HMAC-SHA-1");
         return;
      }
   } else {
      const CryptoCipher *c;
      if (CryptoCipher_FromString(cipher, &c) != 0 ||
          CryptoKey_Generate(c, &key) != 0) {
         state.SkipWithError("no key");
         return;
      }
   }

   double reference = OpensslSpeed(op, cipher, size,
                                   portable ? maskCrypto : maskNone);
   double scalar = portable ? OpensslSpeed(op, cipher, size, maskScalar) : 0;
   if (reference <= 0 || (portable && scalar <= 0)) {
      state.SkipWithError("openssl speed failed");
      CryptoKey_Free(key);
      return;
   }

   /* The fall-back is what the CPU runs without AES and SHA instructions
    * (as TW_CRYPTO_PORTABLE gives it). */
   uint32 before = CpuCrypto_Restrict(portable ? fallBack & ~portableOnly :
                                      CpuCrypto_Detected());
   std::vector<uint8> buf(size, 0x5A);
   uint64 offset = 0;
   bool failed = false;
   /* Our figure is the best of the run's three thirds, each about as
    * long as one openssl run. */
   typedef std::chrono::steady_clock Clock;
   int64_t third = std::max<int64_t>(1, (int64_t)state.max_iterations / 3);
   int64_t done = 0;
   double best = 0;
   Clock::time_point t0 = Clock::now();
   for (auto _ : state) {
      if (RunOnce(op, key, hmac, sha1, buf, offset) != 0) {
         failed = true;
         break;
      }
      benchmark::DoNotOptimize(buf.data());
      if (++done % third == 0) {
         Clock::time_point t1 = Clock::now();
         double rate = (double)third * (double)size /
                       std::chrono::duration<double>(t1 - t0).count();
         best = std::max(best, rate);
         t0 = t1;
      }
   }
   CpuCrypto_Restrict(before);
   CryptoKey_Free(key);
   if (failed) {
      state.SkipWithError("operation failed");
      return;
   }

   double ours = best;
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
   state.counters["MBps"] = ours / 1e6;
   state.counters["openssl_MBps"] = reference / 1e6;
   state.counters["ratio"] = ours / reference;
   if (portable) {
      state.counters["scalar_MBps"] = scalar / 1e6;
      state.counters["ratio_scalar"] = ours / scalar;
   }
   if (!portable && (CpuCrypto_Detected() & CPU_CRYPTO_AES) == 0 &&
       op <= CTR) {
      state.SetLabel("no AES instructions: portable code");
   }
   if (!portable && (CpuCrypto_Detected() & CPU_CRYPTO_SHA) == 0 &&
       op >= SHA1) {
      state.SetLabel("no SHA instructions: portable code");
   }
}

void
Sizes(benchmark::internal::Benchmark *b)
{
   b->Arg(16 << 10)->Arg(1 << 20)->UseRealTime()->MinTime(3.0);
}

} // namespace

#define CRYPTO_BENCH(name, op, cipher)                                   \
   BENCHMARK_CAPTURE(BM_Crypto, name##_hw, op, cipher, 0)->Apply(Sizes); \
   BENCHMARK_CAPTURE(BM_Crypto, name##_portable, op, cipher, fallBackBits)  \
      ->Apply(Sizes)

CRYPTO_BENCH(aes128_cbc_enc, CBC_ENCRYPT, "AES-128");
CRYPTO_BENCH(aes128_cbc_dec, CBC_DECRYPT, "AES-128");
CRYPTO_BENCH(aes128_ctr, CTR, "AES-128");
BENCHMARK_CAPTURE(BM_Crypto, aes128_ctr_ssse3, CTR, "AES-128", narrowBits)
   ->Apply(Sizes);
CRYPTO_BENCH(aes256_cbc_enc, CBC_ENCRYPT, "AES-256");
CRYPTO_BENCH(aes256_cbc_dec, CBC_DECRYPT, "AES-256");
CRYPTO_BENCH(aes256_ctr, CTR, "AES-256");
BENCHMARK_CAPTURE(BM_Crypto, aes256_ctr_ssse3, CTR, "AES-256", narrowBits)
   ->Apply(Sizes);
CRYPTO_BENCH(sha1, SHA1, "");
CRYPTO_BENCH(hmac_sha1, HMAC_SHA1, "");
