/* util.cpp --
 *    Path expansion, the private temporary directory, safe temporary
 *    files, derived file names, directories that must exist, canonical
 *    paths, user names, home directories and process facts.
 */
#include <ctype.h>
#include <stdarg.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "util.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "random.h"
#include "err.h"
#include "sysIds.h"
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

   base = File_GetTmpDir(useConf);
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


/*
 * Util_EnsureDirectory --
 *    Makes sure the (expanded) path is a directory the process may use,
 *    creating it with mode when nothing is there.
 */
Bool
Util_EnsureDirectory(const char *path, int mode)
{
   char *dir = Util_ExpandString(path);
   struct stat st;
   Bool ok = FALSE;

   if (dir == NULL) {
      return FALSE;
   }
   if (stat(dir, &st) != 0 && mkdir(dir, (mode_t)mode) != 0 &&
       errno != EEXIST) {
      Msg_Append(MSGID(msg.util.msde.mkdir)
                 "Cannot create directory \"%s\": %s.\n", dir,
                 Err_LastErrnoText());
   } else if (!File_IsDirectory(dir)) {
      Msg_Append(MSGID(msg.util.msde.notDir)
                 "The path \"%s\" exists, but it is not a directory.\n", dir);
   } else if (FileIO_Access(dir, FILEIO_ACCESS_READ | FILEIO_ACCESS_WRITE |
                                 FILEIO_ACCESS_EXEC | FILEIO_ACCESS_EXISTS) !=
              FILEIO_SUCCESS) {
      Msg_Append(MSGID(msg.util.msde.noAccess)
                 "Directory \"%s\" is not accessible: %s.\n", dir,
                 Err_LastErrnoText());
   } else {
      ok = TRUE;
   }
   free(dir);
   return ok;
}


/*
 * Util_MakeSafeTemp --
 *    A new empty file (mode 0600): beside an absolute base name, else in
 *    the private temporary directory. Returns its descriptor and, in
 *    *path, its name; -1 on failure.
 */
int
Util_MakeSafeTemp(const char *baseName, char **path)
{
   char *dir;
   char *base;
   int fd;

   if (path != NULL) {
      *path = NULL;
   }
   if (baseName != NULL && Util_IsAbsolutePath(baseName)) {
      File_GetPathName(baseName, &dir, &base);
   } else {
      dir = Util_GetSafeTmpDir(TRUE);
      if (dir == NULL) {
         return -1;
      }
      base = UtilStrdup(baseName != NULL ? baseName : UTIL_PRODUCT_TMP_NAME);
   }
   fd = File_MakeTempInDir(dir, base, path);
   free(dir);
   free(base);
   return fd;
}


static char *
UtilAsprintf(const char *fmt, ...) PRINTF_DECL(1, 2);

static char *
UtilAsprintf(const char *fmt, ...)
{
   va_list args;
   char *out;

   va_start(args, fmt);
   if (vasprintf(&out, fmt, args) < 0) {
      PANIC_MEM_FAILURE();
   }
   va_end(args);
   return out;
}


/*
 * Util_DeriveFileName --
 *    A path next to baseFile: name (with extension) in its directory, or
 *    baseFile's own name with its extension replaced.
 */
char *
Util_DeriveFileName(const char *baseFile, const char *name,
                    const char *extension)
{
   char *dir = NULL;
   char *base = NULL;
   char *result;

   if (baseFile == NULL || (name == NULL && extension == NULL)) {
      Warning("invalid use of function\n");
      return NULL;
   }
   File_GetPathName(baseFile, &dir, &base);
   if (dir == NULL || base == NULL) {
      Log("Util_DeriveFileName couldn't get path/base\n");
      free(dir);
      free(base);
      return NULL;
   }
   /* "/a.hvx" splits into an empty directory, yet its neighbours belong
    * below the root, not in the current directory. */
   Bool noDir = (dir[0] == '\0' && baseFile[0] != '/') || strcmp(dir, ".") == 0;

   if (name != NULL) {
      if (name[0] == '/' || noDir) {
         result = extension != NULL ? UtilAsprintf("%s.%s", name, extension)
                                    : UtilStrdup(name);
      } else if (extension != NULL) {
         result = UtilAsprintf("%s%s%s.%s", dir, "/", name, extension);
      } else {
         result = UtilAsprintf("%s%s%s", dir, "/", name);
      }
   } else {
      char *dot = strrchr(base, '.');
      if (dot != NULL) {
         *dot = '\0';
      }
      if (noDir) {
         result = UtilAsprintf("%s.%s", base, extension);
      } else {
         result = UtilAsprintf("%s%s%s.%s", dir, "/", base, extension);
      }
   }
   free(dir);
   free(base);
   return result;
}


char *
Util_GetCanonicalPath(const char *path)
{
   char buf[PATH_MAX];

   if (realpath(path, buf) == NULL) {
      Log("Could not get canonical path for %s: %s\n", path,
          Err_LastErrnoText());
      return NULL;
   }
   return UtilStrdup(buf);
}


/*
 * Util_OpenExecutable --
 *    Opens the running program's file for reading, with root raised for
 *    the open alone.
 */
int
Util_OpenExecutable(void)
{
   uid_t euid = geteuid();
   int fd;
   int saved;

   Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   fd = open("/proc/self/exe", O_RDONLY);
   saved = errno;
   Sys_SetResUid((uid_t)-1, euid, (uid_t)-1);
   errno = saved;
   return fd;
}


Bool
Util_IsEffectiveRoot(void)
{
   return geteuid() == 0;
}


/*
 * Util_GetCurrentThreadId --
 *    The kernel's id of the calling thread; the process id once the
 *    kernel said it has none.
 */
pid_t
Util_GetCurrentThreadId(void)
{
   static std::atomic<bool> noGettid(false);

   if (!noGettid.load(std::memory_order_relaxed)) {
      long tid = syscall(SYS_gettid);
      if (tid != -1) {
         return (pid_t)tid;
      }
      if (errno == ENOSYS) {
         noGettid.store(true, std::memory_order_relaxed);
      }
   }
   return getpid();
}


/*
 * System_GetProcessName --
 *    The name of process pid from the start of its status file.
 */
Bool
System_GetProcessName(pid_t pid, char *buffer, size_t size)
{
   char path[64];
   char content[129];
   char name[129];
   ssize_t n;
   size_t len;
   int fd;

   snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
   fd = open(path, O_RDONLY);
   if (fd == -1) {
      Log("System_GetProcessName: Error: cannot open %s\n", path);
      return FALSE;
   }
   n = read(fd, content, sizeof content - 1);
   close(fd);
   if (n <= 0) {
      Log("System_GetProcessName: Error: could not read %s\n", path);
      return FALSE;
   }
   content[n] = '\0';
   if (sscanf(content, "Name:   %128s\n", name) != 1) {
      Log("System_GetProcessName: Error, could not parse contents of %s\n",
          path);
      return FALSE;
   }
   len = strlen(name) + 1;
   if (len > size) {
      Log("System_GetProcessName: Error, process name (%d bytes) is larger "
          "than output buffer\n", (int)len);
      return FALSE;
   }
   memcpy(buffer, name, len);
   return TRUE;
}
