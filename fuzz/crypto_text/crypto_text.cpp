/* crypto_text.cpp --
 *    Crypto texts, and the key exports and password-wrapped data made of
 *    them: a text's pairs export (in both forms) and import to the same
 *    pairs; an imported key exports and imports to the same key; an
 *    unwrap ends quickly, with its result or a refusal.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "crypto.h"
#include "cryptoDict.h"
#include "cryptoKey.h"
#include "fuzzCheck.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

Pairs
PairsOf(CryptoDict *d)
{
   Pairs out;
   CryptoDictIter *it = CryptoDict_IterStart(d);
   FUZZ_CHECK(it != NULL);
   const char *n, *v;
   while (CryptoDict_IterNext(it, &n, &v)) {
      out.emplace_back(n, v);
   }
   CryptoDict_IterEnd(it);
   return out;
}

void
CheckDict(const char *text, size_t size)
{
   CryptoDict *d = NULL;
   FUZZ_CHECK(CryptoDict_Import(text, size, &d) == CRYPTO_ERROR_SUCCESS);
   Pairs first = PairsOf(d);
   for (Bool lineForm : { FALSE, TRUE }) {
      char *out = NULL;
      size_t length = 0;
      FUZZ_CHECK(CryptoDict_Export(d, lineForm, &out, &length) ==
                 CRYPTO_ERROR_SUCCESS);
      CryptoDict *back = NULL;
      FUZZ_CHECK(CryptoDict_Import(out, length, &back) == CRYPTO_ERROR_SUCCESS);
      FUZZ_CHECK(PairsOf(back) == first);
      CryptoDict_Free(back);
      free(out);
   }
   CryptoDict_Free(d);
}

void
CheckKey(const char *text, size_t size)
{
   CryptoKey *key = NULL;
   if (CryptoKey_Import(text, size, "pw", &key) != CRYPTO_ERROR_SUCCESS) {
      FUZZ_CHECK(key == NULL);
      return;
   }
   char *out = NULL;
   size_t length = 0;
   FUZZ_CHECK(CryptoKey_Export(key, NULL, &out, &length) == CRYPTO_ERROR_SUCCESS);
   CryptoKey *back = NULL;
   FUZZ_CHECK(CryptoKey_Import(out, length, NULL, &back) == CRYPTO_ERROR_SUCCESS);
   const uint8 *a, *b;
   size_t na, nb;
   CryptoKey_GetKeyData(key, &a, &na);
   CryptoKey_GetKeyData(back, &b, &nb);
   FUZZ_CHECK(na == nb && memcmp(a, b, na) == 0);
   FUZZ_CHECK(CryptoKey_GetCipher(key) == CryptoKey_GetCipher(back));
   Crypto_Zero(out, length);
   free(out);
   CryptoKey_Free(back);
   CryptoKey_Free(key);
}

void
CheckUnwrap(const char *text, size_t size)
{
   uint8 *data = NULL;
   size_t length = 0;
   if (Crypto_PasswordUnwrapData("pw", 2, text, size, &data, &length) ==
       CRYPTO_ERROR_SUCCESS) {
      Crypto_Zero(data, length);
      free(data);
   } else {
      FUZZ_CHECK(data == NULL && length == 0);
   }
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   /* Crafted round counts are refused above the setting; a low one keeps
    * each input fast. */
   CryptoPass2Key_SetMaxRounds(5000);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   switch (in.selector % 3) {
   case 0:
      CheckDict(in.text, in.size);
      break;
   case 1:
      CheckKey(in.text, in.size);
      break;
   default:
      CheckUnwrap(in.text, in.size);
      break;
   }
   return 0;
}
