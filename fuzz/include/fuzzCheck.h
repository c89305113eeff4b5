/* fuzzCheck.h --
 *    Shared by the fuzz targets: a broken invariant stops the run with a
 *    message, so libFuzzer keeps the input that broke it.
 */
#ifndef FUZZ_CHECK_H
#define FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#define FUZZ_CHECK(cond)                                                   \
   do {                                                                    \
      if (!(cond)) {                                                       \
         fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__,        \
                 __LINE__, #cond);                                         \
         abort();                                                          \
      }                                                                    \
   } while (0)

/* The input split at its first byte: a selector and the rest. */
struct FuzzInput {
   unsigned selector;
   const char *text;
   size_t size;
};

inline FuzzInput
FuzzSplit(const unsigned char *data, size_t size)
{
   if (size == 0) {
      return { 0, "", 0 };
   }
   return { data[0], reinterpret_cast<const char *>(data + 1), size - 1 };
}

/* Where a target keeps its scratch files: memory when the system has a
 * file system there (the targets sync what they write), else TMPDIR. */
inline std::string
ScratchBase()
{
   struct stat st;
   if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) {
      return "/dev/shm";
   }
   const char *tmp = getenv("TMPDIR");
   return tmp != NULL ? tmp : "/tmp";
}

/* Removes a scratch file or folder that a target keeps for its whole
 * run when the run ends: libFuzzer ends a target by exit(). */
inline void
FuzzRemoveAtExit(const std::string &path)
{
   static std::vector<std::string> *paths = new std::vector<std::string>;
   if (paths->empty()) {
      atexit([] {
         for (const std::string &p : *paths) {
            std::error_code ignored;
            std::filesystem::remove_all(p, ignored);
         }
      });
   }
   paths->push_back(path);
}

#endif
