/* cryptoTestUtil.h --
 *    Helpers of the crypto tests: hex text, a scratch directory, running a
 *    helper program, deterministic random sources, and running a check on
 *    every AES and SHA code the CPU can run.
 */
#ifndef CRYPTOTESTUTIL_H
#define CRYPTOTESTUTIL_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpuCrypto.h"
#include "crypto.h"

typedef std::vector<uint8> Bytes;

inline Bytes
FromHex(const std::string &hex)
{
   Bytes out;
   for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back((uint8)strtoul(hex.substr(i, 2).c_str(), NULL, 16));
   }
   return out;
}

inline std::string
ToHex(const uint8 *p, size_t n)
{
   static const char digits[] = "0123456789abcdef";
   std::string s;
   for (size_t i = 0; i < n; i++) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 0xF];
   }
   return s;
}

inline std::string
ToHex(const Bytes &b)
{
   return ToHex(b.data(), b.size());
}

inline Bytes
RandomBytes(size_t n)
{
   Bytes b(n);
   if (n > 0) {
      CryptoRandom_GetBytes(b.data(), n);
   }
   return b;
}

/* A private directory under TMPDIR, removed with its files. */
class ScratchDir {
public:
   ScratchDir()
   {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp != NULL ? tmp : "/tmp") +
                         "/crypto_test.XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) != NULL) {
         path_ = buf.data();
      }
   }
   ~ScratchDir()
   {
      for (const std::string &f : files_) {
         unlink(f.c_str());
      }
      if (!path_.empty()) {
         rmdir(path_.c_str());
      }
   }
   bool Ok() const { return !path_.empty(); }
   /* The path of a file in the directory, removed at the end. */
   std::string File(const std::string &name)
   {
      std::string f = path_ + "/" + name;
      files_.push_back(f);
      return f;
   }

private:
   std::string path_;
   std::vector<std::string> files_;
};

inline void
WriteFile(const std::string &path, const Bytes &data)
{
   std::ofstream f(path, std::ios::binary);
   f.write((const char *)data.data(), (std::streamsize)data.size());
}

inline Bytes
ReadFile(const std::string &path)
{
   std::ifstream f(path, std::ios::binary);
   std::stringstream ss;
   ss << f.rdbuf();
   std::string s = ss.str();
   return Bytes(s.begin(), s.end());
}

/*
 * RunProgram --
 *    Runs argv (searched in PATH) with stdin from inPath and stdout to
 *    outPath (either may be empty). Returns the exit status, -1 when the
 *    program could not be started or was killed.
 */
inline int
RunProgram(const std::vector<std::string> &argv, const std::string &inPath,
    const std::string &outPath)
{
   pid_t pid = fork();
   if (pid < 0) {
      return -1;
   }
   if (pid == 0) {
      if (!inPath.empty()) {
         int fd = open(inPath.c_str(), O_RDONLY);
         if (fd < 0 || dup2(fd, 0) < 0) {
            _exit(126);
         }
      }
      if (!outPath.empty()) {
         int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         if (fd < 0 || dup2(fd, 1) < 0) {
            _exit(126);
         }
      }
      std::vector<char *> args;
      for (const std::string &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(NULL);
      execvp(args[0], args.data());
      _exit(127);
   }
   int status;
   if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -1;
   }
   return WEXITSTATUS(status);
}

/* TRUE when the program runs at all (exit status below 126). */
inline bool
HaveProgram(const std::vector<std::string> &probe)
{
   int rc = RunProgram(probe, "", "/dev/null");
   return rc >= 0 && rc < 126;
}

/* A random source that hands out 0, 1, 2, ... across calls. */
struct CountingSource {
   CryptoRandomSource source;
   uint8 next;

   CountingSource() : source{Fill, Fill, NULL}, next(0) {}

   static CryptoError Fill(CryptoRandomSource *s, uint8 *buf, size_t n)
   {
      CountingSource *self = reinterpret_cast<CountingSource *>(s);
      for (size_t i = 0; i < n; i++) {
         buf[i] = self->next++;
      }
      return CRYPTO_ERROR_SUCCESS;
   }
};

/* A random source that scribbles on the buffer, then fails. */
struct FailingSource {
   CryptoRandomSource source;

   FailingSource() : source{Fill, Fill, NULL} {}

   static CryptoError Fill(CryptoRandomSource *, uint8 *buf, size_t n)
   {
      memset(buf, 0xA5, n);
      return CRYPTO_ERROR_RANDOM_DEVICE;
   }
};

/* Installs a source for the life of the object. */
class SourceScope {
public:
   explicit SourceScope(CryptoRandomSource *s) : old_(CryptoRandom_SetSource(s)) {}
   ~SourceScope() { CryptoRandom_SetSource(old_); }

private:
   CryptoRandomSource *old_;
};

/* Narrows the CPU instructions in force for the life of the object. */
class CpuScope {
public:
   explicit CpuScope(uint32 mask) : old_(CpuCrypto_Restrict(mask)) {}
   ~CpuScope() { CpuCrypto_Restrict(old_); }

private:
   uint32 old_;
};

/* Runs check on each code this CPU can run: its AES and SHA
 * instructions, the vector fall-back used without them, and the table
 * code; failures name the path. */
template <class F>
void
OnEveryPath(F check)
{
   static const struct {
      uint32 mask;
      const char *name;
   } paths[] = {
      { 0xFFFFFFFFu, "CPU instructions" },
      { CPU_CRYPTO_SSSE3 | CPU_CRYPTO_AVX2, "vector fall-back" },
      { CPU_CRYPTO_SSSE3, "vector fall-back, 128 bits" },
      { 0u, "table code" },
   };
   std::vector<uint32> done;
   for (const auto &p : paths) {
      uint32 mask = p.mask & CpuCrypto_Detected();
      if (std::find(done.begin(), done.end(), mask) != done.end()) {
         continue;
      }
      done.push_back(mask);
      CpuScope scope(mask);
      SCOPED_TRACE(p.name);
      check();
   }
}

#endif
