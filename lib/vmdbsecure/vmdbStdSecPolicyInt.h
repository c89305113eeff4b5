/* vmdbStdSecPolicyInt.h --
 *    The standard policy's object and tables, shared by its files and its
 *    tests, and the walk over the elements of a database array.
 */
#ifndef VMDB_STD_SEC_POLICY_INT_H
#define VMDB_STD_SEC_POLICY_INT_H

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "relAllocator.h"
#include "syncRecMutex.h"
#include "vmdb.h"
#include "vmdbPath.h"
#include "vmdbStdSecPolicy.h"
#include "vm_basic_types.h"

namespace vmdbsecure {

struct SecPattern {
   std::string pattern;
   std::string group;
};

/* What one load of a rules subtree gives. */
struct SubTables {
   std::vector<SecPattern> userPatterns;   /* in secgroups order */
   std::vector<SecPattern> pathPatterns;   /* most specific first */
   std::map<std::string, uint32> groups;   /* name -> index, byte order */
   std::vector<uint32> matrix;             /* n x n, row: subject group */
   uint32 n = 0;                           /* groups + the no-group */
};

struct SubPolicy {
   std::string root;
   uint32 groupIdBase = 1;
   SubTables tables;
};

struct PathMapping {
   std::string replacement;
   uint32 slot;
};

struct StdPolicy {
   VmdbSecPolicy ops;                  /* first: the database's view */
   int32 refCount = 0;
   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
   SyncRecMutex mutex;
   int32 lockOwner = -1;               /* atomic: kernel thread id */
   int32 lockDepth = 0;
   RelAllocator allocator;
   uint32 subPolicyIdBase = 0;
   std::vector<SubPolicy *> subPolicies;
   std::map<std::string, PathMapping> pathMap;   /* prefix -> mapping */
   Bool useSELinux = FALSE;
};

/* The standard policy behind policy, or NULL for NULL or another kind. */
StdPolicy *AsStdPolicy(VmdbSecPolicy *policy);

/* Access values of the matrix. */
enum { RIGHT_NONE = 0, RIGHT_READ = 1, RIGHT_WRITE = 2 };

/* Order of path patterns: negative when a sorts before b. */
int ComparePathPatterns(const std::string &a, const std::string &b);

/* TRUE when pattern is a prefix of path, a "#/" of the pattern standing
 * for a whole element name ("#..." up to the next "/"). */
Bool PathPatternMatches(const char *pattern, const char *path);

/* Calls fn(absolute element path) for every element (a name beginning
 * with "#") of the array at arrayPath (".../#/"), in the database's
 * sibling order. Returns 0, the
 * first negative navigation code, or fn's first negative result. */
template <class Fn>
int
ForEachElement(VmdbCtx *ctx, const char *arrayPath, Fn fn)
{
   char cur[VMDB_PATH_BUF_SIZE];
   char next[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];

   if (snprintf(cur, sizeof cur, "%s", arrayPath) >= (int)sizeof cur) {
      return VMDB_E_BADPATH;
   }
   for (;;) {
      int r = Vmdb_GetNextSibling(ctx, cur, next);
      if (r == 1) {
         return 0;
      }
      if (r < 0) {
         return r;
      }
      r = Vmdb_GetAbsPath(ctx, next, abs);
      if (r < 0) {
         return r;
      }
      /* A node beside the array's elements may come up too. */
      size_t len = strlen(abs);
      size_t leaf = len >= 2 ? len - 2 : 0;
      while (leaf > 0 && abs[leaf] != '/') {
         leaf--;
      }
      if (abs[leaf + 1] == '#') {
         r = fn(static_cast<const char *>(abs));
         if (r < 0) {
            return r;
         }
      }
      memcpy(cur, next, sizeof cur);
   }
}

/* *out := the value at path (NULL read as ""). 0 or a negative code. */
int ReadString(VmdbCtx *ctx, const char *path, std::string *out);

} // namespace vmdbsecure

#endif
