/* file.cpp --
 *    Path names, temporary files and the temporary directory, listings,
 *    sizes and times, and copying files with the user's messages.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "err.h"
#include "file.h"
#include "fileInt.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "preference.h"
#include "str.h"
#include "timeutil.h"
#include "util.h"
#include "vm_assert.h"

#ifndef O_LARGEFILE
#define O_LARGEFILE 0
#endif

#define FILE_PATH_MAX    4096
#define FILE_COPY_CHUNK  1024
#define FILE_PRODUCT_NAME "Halvex Pevrel"
#define FILE_TEMP_BASE   "halvex"


char *
FileStrdup(const char *s)
{
   char *copy = strdup(s);

   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   return copy;
}


char *
FileAsprintf(const char *fmt, ...)
{
   va_list args;
   char *out;

   va_start(args, fmt);
   out = Str_Vasprintf(NULL, fmt, args);
   va_end(args);
   if (out == NULL) {
      PANIC_MEM_FAILURE();
   }
   return out;
}


Bool
File_Exists(const char *path)
{
   return FileIO_Access(path, FILEIO_ACCESS_EXISTS) == FILEIO_SUCCESS;
}


/*
 * File_SplitName --
 *    Volume (always empty here), directory with its final '/', and base.
 */
void
File_SplitName(const char *path, char **volume, char **directory, char **base)
{
   const char *slash = strrchr(path, '/');
   size_t dirLen = slash == NULL ? 0 : (size_t)(slash - path) + 1;

   if (volume != NULL) {
      *volume = FileStrdup("");
   }
   if (directory != NULL) {
      *directory = strndup(path, dirLen);
      if (*directory == NULL) {
         PANIC_MEM_FAILURE();
      }
   }
   if (base != NULL) {
      *base = FileStrdup(path + dirLen);
   }
}


void
File_GetPathName(const char *path, char **directory, char **base)
{
   char *dir = NULL;

   File_SplitName(path, NULL, &dir, base);
   size_t len = strlen(dir);
   if (len > 0 && dir[len - 1] == '/') {
      dir[len - 1] = '\0';
   }
   if (directory != NULL) {
      *directory = dir;
   } else {
      free(dir);
   }
}


/*
 * File_ReplaceExtension --
 *    name without a matching old extension, followed by newExtension.
 */
char *
File_ReplaceExtension(const char *name, const char *newExtension,
                      uint32 numExtensions, ...)
{
   const char *dot = strrchr(name, '.');
   size_t keep = strlen(name);

   if (dot != NULL) {
      va_list args;

      va_start(args, numExtensions);
      for (uint32 i = 0; i < numExtensions; i++) {
         const char *old = va_arg(args, const char *);
         if (strcmp(dot, old) == 0) {
            keep = (size_t)(dot - name);
            break;
         }
      }
      va_end(args);
   }
   return FileAsprintf("%.*s%s", (int)keep, name, newExtension);
}


/*
 * File_FindFileInSearchPath --
 *    The file itself first, then each element of the ';'-separated
 *    search path: full-path elements as they are, "." as cwd, others
 *    below cwd.
 */
Bool
File_FindFileInSearchPath(const char *file, const char *searchPath,
                          const char *cwd, char **result)
{
   char candidate[FILE_PATH_MAX];
   Bool found = FALSE;
   char *base = NULL;

   if (File_IsFullPath(file)) {
      found = Str_Snprintf(candidate, sizeof candidate, "%s", file) >= 0 &&
              File_Exists(candidate);
   } else {
      found = Str_Snprintf(candidate, sizeof candidate, "%s/%s", cwd, file) >= 0
              && File_Exists(candidate);
   }

   if (!found && searchPath != NULL) {
      std::string path = searchPath;
      size_t start = 0;

      File_GetPathName(file, NULL, &base);
      while (!found && start <= path.size()) {
         size_t end = path.find(';', start);
         if (end == std::string::npos) {
            end = path.size();
         }
         std::string elem = path.substr(start, end - start);
         start = end + 1;
         if (elem.empty()) {
            continue;
         }

         int n;
         if (File_IsFullPath(elem.c_str())) {
            n = Str_Snprintf(candidate, sizeof candidate, "%s%s%s",
                             elem.c_str(), "/", base);
         } else if (strcasecmp(elem.c_str(), ".") == 0) {
            n = Str_Snprintf(candidate, sizeof candidate, "%s/%s", cwd, base);
         } else {
            n = Str_Snprintf(candidate, sizeof candidate, "%s/%s/%s", cwd,
                             elem.c_str(), base);
         }
         found = n >= 0 && File_Exists(candidate);
      }
      free(base);
   }

   if (found && result != NULL) {
      *result = File_FullPath(candidate);
   }
   return found;
}


int
File_UnlinkIfExists(const char *path)
{
   int ret = File_Unlink(path);

   if (ret != 0 && errno == ENOENT) {
      return 0;
   }
   return ret;
}


/*
 * File_Rename --
 *    rename, or across file systems a copy and the removal of the old
 *    name.
 */
Bool
File_Rename(const char *oldName, const char *newName)
{
   if (rename(oldName, newName) == 0) {
      return TRUE;
   }
   if (!File_CopyFromNameToName(oldName, newName, FILE_CREATE_OVERWRITE)) {
      return FALSE;
   }
   return File_Unlink(oldName) == 0;
}


int
File_ListDirectory(const char *path, char ***names)
{
   std::vector<char *> list;
   DIR *dir = opendir(path);
   struct dirent *ent;

   if (dir == NULL) {
      return -1;
   }
   while ((ent = readdir(dir)) != NULL) {
      if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0) {
         list.push_back(FileStrdup(ent->d_name));
      }
   }
   closedir(dir);

   if (names != NULL) {
      *names = (char **)malloc((list.size() + 1) * sizeof **names);
      if (*names == NULL) {
         PANIC_MEM_FAILURE();
      }
      for (size_t i = 0; i < list.size(); i++) {
         (*names)[i] = list[i];
      }
      (*names)[list.size()] = NULL;
   } else {
      for (char *n : list) {
         free(n);
      }
   }
   return (int)list.size();
}


int64
File_GetSize(const char *path)
{
   FileIOHandle fd;
   int64 size;

   if (path == NULL) {
      return -1;
   }
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) !=
       FILEIO_SUCCESS) {
      return -1;
   }
   size = FileIO_GetSize(&fd);
   FileIO_Close(&fd);
   return size;
}


int64
File_GetSizeByPath(const char *path)
{
   return File_GetSize(path);
}


int64
File_GetModTime(const char *path)
{
   struct stat st;

   if (stat(path, &st) != 0) {
      return -1;
   }
   return (int64)st.st_mtime;
}


char *
File_GetModTimeString(const char *path)
{
   int64 mtime = File_GetModTime(path);

   return mtime == -1 ? NULL : TimeUtil_TimeToString(mtime);
}


/*
 * File_GetTmpDir --
 *    The first writable directory of the candidates, expanded.
 */
char *
File_GetTmpDir(Bool usePref)
{
   std::vector<std::string> candidates;
   char cwd[FILE_PATH_MAX];

   if (usePref) {
      char *pref = Preference_GetString(NULL, "tmpDirectory");
      if (pref != NULL) {
         candidates.emplace_back(pref);
         free(pref);
      }
   }
   const char *env = getenv("TMPDIR");
   if (env != NULL) {
      candidates.emplace_back(env);
   }
   candidates.emplace_back("/tmp");
   candidates.emplace_back("~");
   if (getcwd(cwd, sizeof cwd) != NULL) {
      candidates.emplace_back(cwd);
   }
   candidates.emplace_back("/");

   for (const std::string &c : candidates) {
      char *dir = Util_ExpandString(c.c_str());

      if (dir != NULL && FileIsWritableDir(dir)) {
         return dir;
      }
      free(dir);
   }
   Warning("File_GetTmpDir: Couldn't get a temporary directory\n");
   return NULL;
}


/*
 * File_MakeTempInDir --
 *    "<directory>/<base>N" for the first N from 0 that is free, created
 *    exclusively with mode 0600.
 */
int
File_MakeTempInDir(const char *directory, const char *base, char **name)
{
   char *prefix = FileAsprintf("%s/%s", directory, base);

   for (unsigned n = 0;; n++) {
      char *path = FileAsprintf("%s%u", prefix, n);
      int fd = open(path, O_CREAT | O_EXCL | O_RDWR | O_LARGEFILE, 0600);

      if (fd != -1) {
         free(prefix);
         if (name != NULL) {
            *name = path;
         } else {
            free(path);
         }
         return fd;
      }
      if (errno != EEXIST) {
         Msg_Append(MSGID(msg.file.maketemp.openFailed)
                    "Failed to create temporary file \"%s\": %s.\n", path,
                    Err_LastErrnoText());
         free(path);
         free(prefix);
         return -1;
      }
      free(path);
   }
}


int
File_MakeTemp(const char *tag, char **name)
{
   char *dir;
   char *base;
   int fd;

   if (tag != NULL && File_IsFullPath(tag)) {
      File_GetPathName(tag, &dir, &base);
   } else {
      dir = File_GetTmpDir(TRUE);
      if (dir == NULL) {
         return -1;
      }
      base = FileStrdup(tag != NULL ? tag : FILE_TEMP_BASE);
   }
   fd = File_MakeTempInDir(dir, base, name);
   free(dir);
   free(base);
   return fd;
}


/*
 * FileAppendResult --
 *    Appends a FileIO result's message (its id and text) to the pending
 *    message. The table's texts hold no conversions.
 */
static void
FileAppendResult(FileIOResult result)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
   Msg_Append(FileIO_MsgError(result));
#pragma GCC diagnostic pop
}


Bool
File_CopyFromFdToFd(FileIOHandle *source, FileIOHandle *target)
{
   char buf[FILE_COPY_CHUNK];

   for (;;) {
      size_t got = 0;
      FileIOResult rd = FileIO_Read(source, buf, sizeof buf, &got);

      if (rd != FILEIO_SUCCESS && rd != FILEIO_READ_ERROR_EOF) {
         Msg_Append(MSGID(msg.File.CopyFromFdToFd.read.failure) "Read error: ");
         FileAppendResult(rd);
         Msg_Append(MSGID(msg.File.doubleEnter) ".\n\n");
         return FALSE;
      }

      FileIOResult wr = FileIO_Write(target, buf, got, NULL);
      if (wr != FILEIO_SUCCESS) {
         Msg_Append(MSGID(msg.File.CopyFromFdToFd.write.failure)
                    "Write error: ");
         FileAppendResult(wr);
         Msg_Append(MSGID(msg.File.doubleEnter) ".\n\n");
         return FALSE;
      }
      if (rd == FILEIO_READ_ERROR_EOF) {
         return TRUE;
      }
   }
}


/*
 * FileCreatePromptAsk --
 *    The user's answer to "the file exists": retry, overwrite or cancel.
 */
static int
FileCreatePromptAsk(const char *name)
{
   static const char *const buttons[] = {
      MSGID(button.file.create.retry) "Retry",
      MSGID(button.file.create.overwrite) "Overwrite",
      MSGID(button.cancel) "Cancel",
      NULL,
   };

   return Msg_Question(buttons, FILE_CREATE_CANCEL,
                       MSGID(msg.File.CreatePrompt.question)
                       "The '%s' file that %s was about to create already "
                       "exists.\nTo allow %s to overwrite the content of the "
                       "file, select Overwrite.\nTo allow %s to retry the "
                       "operation after you have moved the file to another "
                       "location, select Retry.\nTo cancel the operation, "
                       "select Cancel.\n",
                       name, FILE_PRODUCT_NAME, FILE_PRODUCT_NAME,
                       FILE_PRODUCT_NAME);
}


/*
 * File_CreatePrompt --
 *    Creates name as a new file; while it exists the answer (or the user)
 *    says what to do.
 */
FileIOResult
File_CreatePrompt(FileIOHandle *fd, const char *name, uint32 access,
                  int answer)
{
   FileIOOpenAction action = FILEIO_OPEN_CREATE_SAFE;
   Bool retried = FALSE;

   for (;;) {
      FileIOResult result = FileIO_Open(fd, name,
                                        access | FILEIO_OPEN_ACCESS_WRITE,
                                        action);
      int reply;

      if (result != FILEIO_OPEN_ERROR_EXIST) {
         return result;
      }
      if (answer == FILE_CREATE_ASK) {
         reply = FileCreatePromptAsk(name);
      } else if (answer == FILE_CREATE_RETRY && retried) {
         /* A fixed Retry cannot change anything: do not spin on it. */
         return result;
      } else {
         reply = answer;
      }

      switch (reply) {
      case FILE_CREATE_RETRY:
         retried = TRUE;
         break;
      case FILE_CREATE_OVERWRITE:
         action = FILEIO_OPEN_CREATE_EMPTY;
         break;
      default:
         return FILEIO_CANCELLED;
      }
   }
}


Bool
File_CopyFromFdToName(FileIOHandle *source, const char *name, int answer)
{
   FileIOHandle target;
   FileIOResult result;
   Bool ok;

   FileIO_Invalidate(&target);
   result = File_CreatePrompt(&target, name, 0, answer);
   if (result != FILEIO_SUCCESS) {
      if (result != FILEIO_CANCELLED) {
         Msg_Append(MSGID(msg.File.CopyFromFdToName.create.failure)
                    "Unable to create a new '%s' file: ", name);
         FileAppendResult(result);
         Msg_Append(MSGID(msg.File.doubleEnter) ".\n\n");
      }
      return FALSE;
   }

   ok = File_CopyFromFdToFd(source, &target);
   if (FileIO_Close(&target) != 0) {
      Msg_Append(MSGID(msg.File.CopyFromFdToName.close.failure)
                 "Unable to close the '%s' file: %s.\n\n", name,
                 Err_LastErrnoText());
      ok = FALSE;
   }
   return ok;
}


Bool
File_CopyFromNameToName(const char *source, const char *target, int answer)
{
   FileIOHandle src;
   FileIOResult result;
   Bool ok;

   FileIO_Invalidate(&src);
   result = FileIO_Open(&src, source, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
   if (result != FILEIO_SUCCESS) {
      Msg_Append(MSGID(msg.File.CopyFromNameToName.open.failure)
                 "Unable to open the '%s' file for read access: ", source);
      FileAppendResult(result);
      Msg_Append(MSGID(msg.File.doubleEnter) ".\n\n");
      return FALSE;
   }

   ok = File_CopyFromFdToName(&src, target, answer);
   if (FileIO_Close(&src) != 0) {
      Msg_Append(MSGID(msg.File.CopyFromNameToName.close.failure)
                 "Unable to close the '%s' file: %s.\n\n", source,
                 Err_LastErrnoText());
      ok = FALSE;
   }
   return ok;
}
