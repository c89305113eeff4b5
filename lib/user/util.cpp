/* util.cpp --
 *    Path expansion, the private temporary directory, user names and home
 *    directories.
 */
#include <ctype.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "util.h"
#include "log.h"
#include "msg.h"
#include "preference.h"
#include "random.h"
#include "vm_assert.h"

#define UTIL_EXPAND_MAX_CHUNKS  100
#define UTIL_SAFE_TMP_ATTEMPTS  250
#define UTIL_PRODUCT_TMP_NAME   "halvex"

static std::atomic<char *> utilSafeTmpDir(nullptr);


static char *
UtilStrdup(const char *s)
{
   char *copy = strdup(s);

   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


Bool
Util_IsAbsolutePath(const char *path)
{
   return path != NULL && path[0] == '/';
}


void
Util_Exit(int status)
{
   exit(status);
}


/*
 * UtilGetUserName --
 *    The name of uid in the password database, as a new string, or NULL.
 */
char *
UtilGetUserName(uid_t uid)
{
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   struct passwd pw;
   struct passwd *result = NULL;
   char *buf;
   char *name;

   if (size <= 0) {
      Warning("UtilGetUserName: sysconf(_SC_GETPW_R_SIZE_MAX) failed.\n");
      return NULL;
   }
   buf = (char *)malloc((size_t)size);
   if (buf == NULL) {
      Warning("UtilGetUserName: Not enough memory.\n");
      return NULL;
   }
   if (getpwuid_r(uid, &pw, buf, (size_t)size, &result) != 0 ||
       result == NULL) {
      free(buf);
      Warning("UtilGetUserName: Unable to retrieve the username associated "
              "with user ID %u.\n", (unsigned)uid);
      return NULL;
   }
   name = strdup(pw.pw_name);
   free(buf);
   if (name == NULL) {
      Warning("UtilGetUserName: Not enough memory.\n");
   }
   return name;
}


/*
 * UtilGetHomeDirectory --
 *    "" gives $HOME; any other name that user's home directory from the
 *    password database. A new string, or NULL.
 */
char *
UtilGetHomeDirectory(const char *user)
{
   const char *dir;
   char *copy;
   struct passwd pw;
   struct passwd *result = NULL;
   char buf[8192];

   if (user[0] == '\0') {
      dir = getenv("HOME");
      if (dir == NULL) {
         Log("Could not expand environment variable HOME.\n");
         return NULL;
      }
   } else {
      if (getpwnam_r(user, &pw, buf, sizeof buf, &result) != 0 ||
          result == NULL) {
         Log("Could not get information for user '%s'.\n", user);
         return NULL;
      }
      dir = pw.pw_dir;
   }
   copy = strdup(dir);
   if (copy == NULL) {
      Msg_Post(MSG_ERROR, MSGID(msg.msg.noMem) "Cannot allocate memory.\n");
   }
   return copy;
}


static Bool
UtilIsVarChar(char c)
{
   return isalnum((unsigned char)c) || c == '_';
}


/*
 * Util_ExpandString --
 *    Expands a leading "~" or "~user" and every "$NAME" of the text.
 *    Returns a new string, or NULL after an appended message.
 */
char *
Util_ExpandString(const char *text)
{
   std::vector<std::string> chunks;
   std::string result;
   size_t len = strlen(text);
   size_t i = 0;

   if (text[0] != '~' && strchr(text, '$') == NULL) {
      return UtilStrdup(text);
   }

   while (i < len) {
      size_t j = i;

      if (i == 0 && text[0] == '~') {
         while (j < len && text[j] != '/') {
            j++;
         }
      } else if (text[i] == '$') {
         j = i + 1;
         while (j < len && UtilIsVarChar(text[j])) {
            j++;
         }
      } else {
         while (j < len && text[j] != '$') {
            j++;
         }
      }
      if (chunks.size() == UTIL_EXPAND_MAX_CHUNKS) {
         Msg_Append(MSGID(msg.util.expandStringTooManyChunks)
                    "Filename \"%s\" has too many chunks.\n", text);
         return NULL;
      }
      chunks.emplace_back(text + i, j - i);
      i = j;
   }

   for (size_t n = 0; n < chunks.size(); n++) {
      std::string &chunk = chunks[n];

      if (n == 0 && chunk[0] == '~') {
         char *home = UtilGetHomeDirectory(chunk.c_str() + 1);
         if (home != NULL) {
            chunk = home;
            free(home);
         }
      } else if (chunk[0] == '$' && chunk.size() > 1) {
         const char *name = chunk.c_str() + 1;
         const char *value = getenv(name);

         if (value != NULL) {
            chunk = value;
         } else if (strcasecmp(name, "PID") == 0) {
            chunk = std::to_string((long)getpid());
         } else if (strcasecmp(name, "USER") == 0) {
            char *user = UtilGetUserName(getuid());
            chunk = user != NULL ? user : "unknown";
            free(user);
         } else {
            Warning("Environment variable '%s' not defined in '%s'.\n",
                    name, text);
            chunk.clear();
         }
      }
      result += chunk;
   }
   return UtilStrdup(result.c_str());
}


/*
 * UtilIsGroupMember --
 *    The group is among the process's supplementary groups.
 */
static Bool
UtilIsGroupMember(gid_t gid)
{
   int n = getgroups(0, NULL);
   std::vector<gid_t> groups;

   if (n <= 0) {
      return FALSE;
   }
   groups.resize((size_t)n);
   n = getgroups(n, groups.data());
   for (int k = 0; k < n; k++) {
      if (groups[(size_t)k] == gid) {
         return TRUE;
      }
   }
   return FALSE;
}


/*
 * UtilIsWritableDir --
 *    A directory the effective user may write and search, judged by the
 *    mode bits that apply to that user (root always may).
 */
static Bool
UtilIsWritableDir(const char *path)
{
   struct stat st;
   mode_t bits;

   if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
      return FALSE;
   }
   if (geteuid() == 0) {
      return TRUE;
   }
   if (st.st_uid == geteuid()) {
      bits = S_IWUSR | S_IXUSR;
   } else if (UtilIsGroupMember(st.st_gid)) {
      bits = S_IWGRP | S_IXGRP;
   } else {
      bits = S_IWOTH | S_IXOTH;
   }
   return (st.st_mode & bits) == bits;
}


/*
 * UtilGetTmpDirBase --
 *    The shared temporary directory: the first writable one of the
 *    "tmpDirectory" preference (with useConf), $TMPDIR, /tmp, ~, the
 *    current directory and /. A new string or NULL.
 */
static char *
UtilGetTmpDirBase(Bool useConf)
{
   std::vector<std::string> candidates;
   char cwd[4096];

   if (useConf) {
      char *pref = Preference_GetString(NULL, "tmpDirectory");
      if (pref != NULL) {
         candidates.emplace_back(pref);
         free(pref);
      }
   }
   if (getenv("TMPDIR") != NULL) {
      candidates.emplace_back(getenv("TMPDIR"));
   }
   candidates.emplace_back("/tmp");
   candidates.emplace_back("~");
   if (getcwd(cwd, sizeof cwd) != NULL) {
      candidates.emplace_back(cwd);
   }
   candidates.emplace_back("/");

   for (const std::string &c : candidates) {
      char *dir = Util_ExpandString(c.c_str());
      if (dir != NULL && UtilIsWritableDir(dir)) {
         return dir;
      }
      free(dir);
   }
   Warning("File_GetTmpDir: Couldn't get a temporary directory\n");
   return NULL;
}


/*
 * UtilAcceptSafeDir --
 *    An existing directory is ours only when it is a real directory owned
 *    by the effective user with mode 0700 (no set-user-id or sticky bit).
 */
static Bool
UtilAcceptSafeDir(const char *path)
{
   struct stat st;

   return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
          st.st_uid == geteuid() && (st.st_mode & 0xBFF) == 0700;
}


/*
 * Util_GetSafeTmpDir --
 *    The process's private temporary directory as a new string, made on
 *    first use; NULL when none can be had.
 */
char *
Util_GetSafeTmpDir(Bool useConf)
{
   char *dir = utilSafeTmpDir.load();
   char *base;
   char *user;
   char *candidate = NULL;
   int attempts = 0;

   if (dir != NULL) {
      return UtilStrdup(dir);
   }

   base = UtilGetTmpDirBase(useConf);
   if (base == NULL) {
      Warning("Util_GetSafeTmpDir: File_GetUnsafeTmpDir failed.\n");
      return NULL;
   }
   user = UtilGetUserName(geteuid());
   if (user == NULL) {
      Warning("Util_GetSafeTmpDir: UtilGetUserName failed.\n");
      free(base);
      return NULL;
   }

   if (asprintf(&candidate, "%s/%s-%s", base, UTIL_PRODUCT_TMP_NAME,
                user) < 0) {
      candidate = NULL;
   }
   for (;;) {
      uint32 suffix;

      if (candidate == NULL) {
         Log("Util_GetSafeTmpDir: Out of memory error.\n");
         break;
      }
      if (mkdir(candidate, 0700) == 0 ||
          (errno == EEXIST && UtilAcceptSafeDir(candidate))) {
         break;
      }
      if (++attempts >= UTIL_SAFE_TMP_ATTEMPTS) {
         Log("Util_GetSafeTmpDir: Failed to create a safe temporary "
             "directory, path \"%s\". The maximum number of attempts was "
             "exceeded.\n", candidate);
         free(candidate);
         candidate = NULL;
         break;
      }
      free(candidate);
      candidate = NULL;
      if (!Random_Crypto(sizeof suffix, &suffix)) {
         Log("Util_GetSafeTmpDir: Call to Random_Crypto failed.\n");
         break;
      }
      if (asprintf(&candidate, "%s/%s-%s-%u", base, UTIL_PRODUCT_TMP_NAME,
                   user, suffix) < 0) {
         candidate = NULL;
      }
   }
   free(base);
   free(user);
   if (candidate == NULL) {
      return NULL;
   }

   /* Concurrent first callers agree on the first directory stored. */
   char *expected = NULL;
   if (!utilSafeTmpDir.compare_exchange_strong(expected, candidate)) {
      free(candidate);
   }
   return UtilStrdup(utilSafeTmpDir.load());
}
