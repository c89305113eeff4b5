/* crypto_bench.cpp --
 *    Throughput of AES-CBC, AES-CTR and HMAC-SHA-1 on 1 MiB buffers.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "cryptoKey.h"

namespace {

const size_t bufferSize = 1 << 20;

CryptoKey *
Key(const char *name)
{
   const CryptoCipher *cipher;
   CryptoKey *key = NULL;
   if (CryptoCipher_FromString(name, &cipher) != CRYPTO_ERROR_SUCCESS ||
       CryptoKey_Generate(cipher, &key) != CRYPTO_ERROR_SUCCESS) {
      return NULL;
   }
   return key;
}

void
BM_CbcEncrypt(benchmark::State &state, const char *cipher)
{
   CryptoKey *key = Key(cipher);
   std::vector<uint8> buf(bufferSize, 0x5A);
   uint8 iv[16] = { 0 };
   for (auto _ : state) {
      CryptoKey_CBCEncrypt(key, iv, sizeof iv, buf.data(), buf.data(),
                           buf.size());
      benchmark::DoNotOptimize(buf.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * bufferSize);
   CryptoKey_Free(key);
}

void
BM_CbcDecrypt(benchmark::State &state, const char *cipher)
{
   CryptoKey *key = Key(cipher);
   std::vector<uint8> buf(bufferSize, 0x5A);
   uint8 iv[16] = { 0 };
   for (auto _ : state) {
      CryptoKey_CBCDecrypt(key, iv, sizeof iv, buf.data(), buf.data(),
                           buf.size());
      benchmark::DoNotOptimize(buf.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * bufferSize);
   CryptoKey_Free(key);
}

void
BM_Ctr(benchmark::State &state, const char *cipher)
{
   CryptoKey *key = Key(cipher);
   std::vector<uint8> buf(bufferSize, 0x5A);
   uint64 offset = 0;
   for (auto _ : state) {
      CryptoKey_CTREncrypt(key, offset, buf.data(), buf.data(), buf.size());
      offset += bufferSize;
      benchmark::DoNotOptimize(buf.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * bufferSize);
   CryptoKey_Free(key);
}

void
BM_HmacSha1(benchmark::State &state)
{
   const CryptoKeyedHash *hmac;
   CryptoKeyedHash_FromString(CRYPTO_NAME_HMAC_SHA_1, &hmac);
   std::vector<uint8> buf(bufferSize, 0x5A);
   uint8 key[16] = { 1 };
   uint8 mac[20];
   for (auto _ : state) {
      CryptoKeyedHash_Compute(hmac, key, sizeof key, buf.data(), buf.size(),
                              mac, sizeof mac);
      benchmark::DoNotOptimize(mac);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * bufferSize);
}

} // namespace

BENCHMARK_CAPTURE(BM_CbcEncrypt, aes128, "AES-128");
BENCHMARK_CAPTURE(BM_CbcEncrypt, aes256, "AES-256");
BENCHMARK_CAPTURE(BM_CbcDecrypt, aes128, "AES-128");
BENCHMARK_CAPTURE(BM_Ctr, aes128, "AES-128");
BENCHMARK_CAPTURE(BM_Ctr, aes256, "AES-256");
BENCHMARK(BM_HmacSha1);
