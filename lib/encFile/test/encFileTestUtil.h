/* encFileTestUtil.h --
 *    Helpers of the encrypted-file tests: a scratch directory, whole-file
 *    reads and writes, keys from fixed bytes, and small wrappers that keep
 *    the tests short.
 */
#ifndef ENCFILETESTUTIL_H
#define ENCFILETESTUTIL_H

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cryptoKey.h"
#include "encFile.h"

typedef std::vector<uint8> Bytes;

/* A private directory under TMPDIR, removed with everything in it. */
class ScratchDir {
public:
   ScratchDir()
   {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp != NULL ? tmp : "/tmp") +
                         "/encfile_test.XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != NULL) {
         path_ = buf.data();
      }
   }
   ~ScratchDir()
   {
      if (!path_.empty()) {
         RemoveTree(path_);
      }
   }
   bool Ok() const { return !path_.empty(); }
   const std::string &Path() const { return path_; }
   std::string File(const std::string &name) const { return path_ + "/" + name; }
   /* Names in the directory, sorted. */
   std::vector<std::string> List() const
   {
      std::vector<std::string> names;
      DIR *d = opendir(path_.c_str());
      if (d == NULL) {
         return names;
      }
      while (struct dirent *e = readdir(d)) {
         if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
         }
      }
      closedir(d);
      std::sort(names.begin(), names.end());
      return names;
   }

private:
   static void RemoveTree(const std::string &p)
   {
      struct stat st;
      if (lstat(p.c_str(), &st) != 0) {
         return;
      }
      if (S_ISDIR(st.st_mode)) {
         DIR *d = opendir(p.c_str());
         if (d != NULL) {
            while (struct dirent *e = readdir(d)) {
               if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                  RemoveTree(p + "/" + e->d_name);
               }
            }
            closedir(d);
         }
         rmdir(p.c_str());
      } else {
         unlink(p.c_str());
      }
   }

   std::string path_;
};

inline void
WriteWhole(const std::string &path, const Bytes &data)
{
   std::ofstream f(path, std::ios::binary | std::ios::trunc);
   f.write((const char *)data.data(), (std::streamsize)data.size());
}

inline Bytes
ReadWhole(const std::string &path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream ss;
   ss << f.rdbuf();
   std::string s = ss.str();
   return Bytes(s.begin(), s.end());
}

inline bool
Exists(const std::string &path)
{
   struct stat st;
   return lstat(path.c_str(), &st) == 0;
}

/* Bytes that differ from position to position (and from seed to seed). */
inline Bytes
Pattern(size_t n, uint32 seed = 1)
{
   Bytes b(n);
   uint32 x = seed * 2654435761u + 12345;
   for (size_t i = 0; i < n; i++) {
      x = x * 1103515245u + 12345;
      b[i] = (uint8)(x >> 16);
   }
   return b;
}

/* An AES-128 key of the bytes first, first + 1, ... (a new reference). */
inline CryptoKey *
MakeKey(uint8 first)
{
   const CryptoCipher *cipher = NULL;
   uint8 bytes[16];
   CryptoKey *key = NULL;

   for (int i = 0; i < 16; i++) {
      bytes[i] = (uint8)(first + i);
   }
   if (CryptoCipher_FromString(CRYPTO_NAME_AES_128, &cipher) != 0 ||
       CryptoKey_Create(cipher, bytes, sizeof bytes, &key) != 0) {
      return NULL;
   }
   return key;
}

/* Writes data at offset 0 of a new (or emptied) file and closes it. */
inline EncFileError
WriteEncFile(const std::string &path, CryptoKey *key, const Bytes &data)
{
   EncFile *h = NULL;
   EncFileError err = EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_WRITE,
                                   FILEIO_OPEN_CREATE_EMPTY, key);
   if (err != 0) {
      return err;
   }
   err = EncFile_Write(h, data.data(), data.size(), NULL);
   if (EncFile_Close(h) != 0 && err == 0) {
      err = FILEIO_ERROR;
   }
   return err;
}

/* Reads the whole logical contents of path into *out. */
inline EncFileError
ReadEncFile(const std::string &path, CryptoKey *key, Bytes *out)
{
   EncFile *h = NULL;
   EncFileError err = EncFile_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                                   FILEIO_OPEN, key);
   if (err != 0) {
      return err;
   }
   out->assign((size_t)EncFile_GetSize(h), 0);
   err = EncFile_Read(h, out->data(), out->size(), NULL);
   EncFile_Close(h);
   return err;
}

#endif
