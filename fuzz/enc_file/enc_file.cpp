/* enc_file.cpp --
 *    Encrypted data files under a fixed key. Odd first byte: the rest is
 *    the file as found on disk; it opens or is refused, reads stay inside
 *    its size, and a write followed by a close reopens with that write in
 *    place. Even first byte: the rest is plain data written to a new file,
 *    which reads back the same, also after shrinking it.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cryptoKey.h"
#include "encFile.h"
#include "fuzzCheck.h"

namespace {

std::string path;
CryptoKey *key;

void
WriteRaw(const char *data, size_t size)
{
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out.write(data, (std::streamsize)size);
}

/* The whole logical content, or false when it does not open or read. */
bool
ReadBack(std::string *content)
{
   EncFile *h = NULL;
   if (EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                    key) != 0) {
      FUZZ_CHECK(h == NULL);
      return false;
   }
   uint64 size = EncFile_GetSize(h);
   FUZZ_CHECK(size < (1u << 26));
   content->assign(size, '\0');
   size_t done = 0;
   EncFileError err = EncFile_Read(h, &(*content)[0], size, &done);
   FUZZ_CHECK(done <= size);
   EncFile_Close(h);
   return err == 0 && done == size;
}

void
FoundFile(unsigned selector, const char *data, size_t size)
{
   WriteRaw(data, size);
   std::string before;
   if (!ReadBack(&before)) {
      return;
   }
   EncFile *h = NULL;
   FUZZ_CHECK(EncFile_Open(&h, path.c_str(),
                           FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                           FILEIO_OPEN, key) == 0);
   uint64 at = before.empty() ? 0 : (selector * 131u) % before.size();
   const char patch[] = "patched";
   FUZZ_CHECK(EncFile_Seek(h, (int64)at, 0) == at);
   FUZZ_CHECK(EncFile_Write(h, patch, sizeof patch - 1, NULL) == 0);
   FUZZ_CHECK(EncFile_Close(h) == 0);
   std::string expected = before;
   if (expected.size() < at + sizeof patch - 1) {
      expected.resize(at + sizeof patch - 1, '\0');
   }
   memcpy(&expected[at], patch, sizeof patch - 1);
   std::string after;
   FUZZ_CHECK(ReadBack(&after));
   FUZZ_CHECK(after == expected);
}

void
PlainData(const char *data, size_t size)
{
   unlink(path.c_str());
   EncFile *h = NULL;
   FUZZ_CHECK(EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                           FILEIO_OPEN_CREATE_EMPTY, key) == 0);
   FUZZ_CHECK(EncFile_Write(h, data, size, NULL) == 0);
   FUZZ_CHECK(EncFile_Close(h) == 0);
   std::string back;
   FUZZ_CHECK(ReadBack(&back));
   FUZZ_CHECK(back == std::string(data, size));

   FUZZ_CHECK(EncFile_Open(&h, path.c_str(),
                           FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                           FILEIO_OPEN, key) == 0);
   FUZZ_CHECK(EncFile_SetSize(h, size / 2));
   FUZZ_CHECK(EncFile_SetSize(h, size));
   FUZZ_CHECK(EncFile_Close(h) == 0);
   FUZZ_CHECK(ReadBack(&back));
   std::string expected(data, size / 2);
   expected.resize(size, '\0');
   FUZZ_CHECK(back == expected);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   std::string tmpl = ScratchBase() + "/fuzz_encfile.XXXXXX";
   FUZZ_CHECK(mkdtemp(&tmpl[0]) != NULL);
   path = tmpl.c_str() + std::string("/data");
   atexit([] {
      unlink(path.c_str());
      rmdir(path.substr(0, path.rfind('/')).c_str());
   });
   const CryptoCipher *cipher = NULL;
   uint8 bytes[16];
   for (int i = 0; i < 16; i++) {
      bytes[i] = (uint8)(0x40 + i);
   }
   FUZZ_CHECK(CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher) == 0);
   FUZZ_CHECK(CryptoKey_Create(cipher, bytes, sizeof bytes, &key) == 0);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzInput in = FuzzSplit(data, size);
   if (in.selector & 1) {
      FoundFile(in.selector >> 1, in.text, in.size);
   } else {
      PlainData(in.text, in.size);
   }
   return 0;
}
