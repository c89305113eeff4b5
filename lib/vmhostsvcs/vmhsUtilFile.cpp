/* vmhsUtilFile.cpp --
 *    The file commands under util/file of the host path, through which a
 *    user interface browses the host's file system: the writable part of
 *    a path, directory listings, moves, file facts, directory creation
 *    and file-name splitting; and the directory creation that the other
 *    commands that make files use.
 */
#include <dirent.h>
#include <errno.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "util.h"
#include "vmhsInt.h"
#include "vmhsUtil.h"


int
VMHSUtilFileErrnoToCode(int err)
{
   switch (err) {
   case EACCES:
      return VMDB_E_ACCESS;
   case ENOENT:
   case ENOTDIR:
   case ENAMETOOLONG:
      return VMDB_E_BADPATH;
   default:
      Log("Error code %d returned as fail.\n", err);
      return VMDB_E_FAIL;
   }
}


/* An optional string input below the current path: "" when unset. */
static int
VMHSUtilFileGetOpt(VmdbCtx *ctx, const char *name, std::string *out)
{
   char *value = NULL;
   int ret = Vmdb_AllocGet(ctx, NULL, name, &value);
   out->assign(value != NULL ? value : "");
   free(value);
   return ret == VMDB_E_NOTFOUND ? 0 : ret;
}


/* Ends the command: done, or the failure with its code and text. */
static void
VMHSUtilFileEnd(VmdbCtx *ctx, const char *cmdPath, int ret,
                const char *text = NULL)
{
   if (ret < 0) {
      VMHSUtilFail(ctx, cmdPath, ret, text);
   } else {
      VMHSCmd_SetDone(ctx, cmdPath);
   }
}


static void
VMHSUtilFileGetWritablePath(VmdbCtx *ctx, const char *cmdPath)
{
   char *given = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/path", &given);
   char *full = NULL;
   if (ret >= 0) {
      full = File_FullPath(given);
      if (full == NULL) {
         ret = VMDB_E_BADPATH;
      }
   }
   if (ret >= 0) {
      std::string path(full);
      std::string remaining;
      while (!path.empty() && !File_Exists(path.c_str())) {
         char *dir = NULL, *base = NULL;
         File_GetPathName(path.c_str(), &dir, &base);
         remaining = remaining.empty() ? std::string(base)
                                       : std::string(base) + "/" + remaining;
         path = dir;
         free(dir);
         free(base);
      }
      if (path.empty()) {
         path = "/";
      }
      ret = Vmdb_SetBool(ctx, "out/writable", FileIsWritableDir(path.c_str()));
      if (ret >= 0 && !remaining.empty()) {
         ret = Vmdb_Set(ctx, "out/remainingPath", remaining.c_str());
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "out/existingPath", path.c_str());
      }
   }
   free(given);
   free(full);
   VMHSUtilFileEnd(ctx, cmdPath, ret);
}


std::string
VMHSUtilFileFilterToRegex(const char *filter)
{
   /* "|" too: a filter is a name pattern, never an alternation. */
   static const char kSpecial[] = "$()+.?[\\]^{}|";
   std::string re;
   for (const char *p = filter; *p != '\0'; p++) {
      if (*p == '*') {
         re += ".*";
      } else {
         if (strchr(kSpecial, *p) != NULL) {
            re += '\\';
         }
         re += *p;
      }
   }
   return re;
}


/* Lists the matching entries of dir as items; 0, or a code with *text
 * set when the system has a text for it. */
static int
VMHSUtilFileList(VmdbCtx *ctx, const std::string &dir, const char *filter,
                 Bool listDirs, Bool listFiles, std::string *text)
{
   DIR *d = opendir(dir.c_str());
   if (d == NULL) {
      *text = strerror(errno);
      return VMDB_E_FILENOTFOUND;
   }
   std::string pattern = VMHSUtilFileFilterToRegex(filter);
   regex_t re;
   int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
   if (rc != 0) {
      char msg[256];
      regerror(rc, &re, msg, sizeof msg);
      char buf[8192];
      snprintf(buf, sizeof buf, "Error compiling regex with pattern %s: %s\n",
               filter, msg);
      *text = buf;
      closedir(d);
      return VMDB_E_FAIL;
   }
   const bool slash = !dir.empty() && dir[dir.size() - 1] == '/';
   uint32 nextDir = 0, nextFile = 0x80000000u;
   int ret = 0;
   struct dirent *e;
   while (ret >= 0 && (e = readdir(d)) != NULL) {
      if (regexec(&re, e->d_name, 0, NULL, 0) != 0) {
         continue;
      }
      std::string path = dir + (slash ? "" : "/") + e->d_name;
      struct stat st;
      bool isDir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      if (isDir ? !listDirs : !listFiles) {
         continue;
      }
      char item[64];
      snprintf(item, sizeof item, "out/item/#%.8x/", isDir ? nextDir++
                                                           : nextFile++);
      ret = Vmdb_Set(ctx, (std::string(item) + "type").c_str(),
                     isDir ? "dir" : "file");
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, (std::string(item) + "path").c_str(), e->d_name);
      }
   }
   regfree(&re);
   closedir(d);
   return ret;
}


static void
VMHSCbUtilFileLs(VmdbCtx *ctx, const char *cmdPath)
{
   std::string dir, filter, text;
   Bool listDirs = FALSE, listFiles = FALSE;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = VMHSUtilFileGetOpt(ctx, "in/dir", &dir);
   }
   if (ret >= 0) {
      ret = VMHSUtilFileGetOpt(ctx, "in/filter", &filter);
      if (filter.empty()) {
         filter = "*";
      }
   }
   if (ret >= 0 && dir.size() + filter.size() + 1 > 4095) {
      ret = VMDB_E_INVALIDARG;
   }
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, "in/listDirs", &listDirs);
   }
   if (ret >= 0) {
      ret = Vmdb_GetBool(ctx, "in/listFiles", &listFiles);
   }
   if (ret >= 0) {
      ret = Vmdb_Unset(ctx, "out/item");
      if (ret == VMDB_E_NOTFOUND) {
         ret = 0;
      }
   }
   if (ret >= 0 && (listDirs || listFiles)) {
      ret = VMHSUtilFileList(ctx, dir, filter.c_str(), listDirs, listFiles,
                             &text);
   }
   if (ret >= 0) {
      ret = Vmdb_SetInt64(ctx, "out/bytesFree",
                          File_GetFreeSpace(dir.c_str()));
   }
   if (ret >= 0) {
      ret = Vmdb_SetBool(ctx, "out/supportsLargeFiles",
                         File_SupportsLargeFiles(dir.c_str()));
   }
   if (ret < 0) {
      Log("VMHSCbUtilFileLs failed: %s (%s)\n", Vmdb_GetErrorText(ret),
          dir.c_str());
   }
   VMHSUtilFileEnd(ctx, cmdPath, ret, text.c_str());
}


/* A move of a regular file to another file system: copied beside dst
 * under a temporary name, put in place by rename, and only then is src
 * removed, so a stop part-way leaves src whole and dst untouched. A
 * directory or other file is not copied; *text says why. */
static int
VMHSUtilFileMoveAcross(const std::string &src, const std::string &dst,
                       std::string *text)
{
   struct stat st;
   if (lstat(src.c_str(), &st) != 0) {
      return VMHSUtilFileErrnoToCode(errno);
   }
   if (!S_ISREG(st.st_mode)) {
      *text = "Cannot move '" + src + "' to '" + dst + "': they are on "
              "different file systems, and only a single regular file is "
              "copied from one to the other.";
      return VMDB_E_FAIL;
   }
   /* The temporary file must lie beside dst, so dst is made absolute. */
   char *fullDst = File_FullPath(dst.c_str());
   char *temp = NULL;
   int fd = fullDst != NULL ? Util_MakeSafeTemp(fullDst, &temp) : -1;
   free(fullDst);
   bool ok = fd >= 0;
   if (ok) {
      close(fd);
      ok = File_CopyFromNameToName(src.c_str(), temp, FILE_CREATE_OVERWRITE) &&
           chmod(temp, st.st_mode & 07777) == 0 &&
           rename(temp, dst.c_str()) == 0;
   }
   if (!ok) {
      const char *why = Msg_GetMessagesAndReset();
      *text = "Cannot move '" + src + "' to '" + dst + "': copying it to "
              "the other file system failed" +
              (why != NULL && why[0] != '\0' ? std::string(": ") + why
                                                : std::string("."));
      if (temp != NULL) {
         unlink(temp);
      }
      free(temp);
      return VMDB_E_FAIL;
   }
   free(temp);
   if (unlink(src.c_str()) != 0) {
      *text = "Moved '" + src + "' to '" + dst + "' by a copy, but the "
              "original could not be removed: " + strerror(errno) + ".";
      return VMDB_E_FAIL;
   }
   Log("VMHS: moved %s to %s across file systems by a copy\n", src.c_str(),
       dst.c_str());
   return 0;
}


static void
VMHSUtilFileMv(VmdbCtx *ctx, const char *cmdPath)
{
   std::string src, dst, text;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = VMHSUtilFileGetOpt(ctx, "in/src", &src);
   }
   if (ret >= 0) {
      ret = VMHSUtilFileGetOpt(ctx, "in/dst", &dst);
   }
   if (ret >= 0 && !src.empty() && !dst.empty() &&
       rename(src.c_str(), dst.c_str()) != 0) {
      ret = errno == EXDEV ? VMHSUtilFileMoveAcross(src, dst, &text)
                           : VMHSUtilFileErrnoToCode(errno);
   }
   VMHSUtilFileEnd(ctx, cmdPath, ret, text.empty() ? NULL : text.c_str());
}


/* The size of a file, -1 when it cannot be read. Opened without
 * waiting, so that a FIFO named by a client cannot stop the host
 * services. */
static int64
VMHSUtilFileSize(const char *path)
{
   FileIOHandle fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_NONBLOCK,
                   FILEIO_OPEN) != FILEIO_SUCCESS) {
      return -1;
   }
   int64 size = FileIO_GetSize(&fd);
   FileIO_Close(&fd);
   return size;
}


static void
VMHSUtilFileStat(VmdbCtx *ctx, const char *cmdPath)
{
   char *path = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/path", &path);
   if (ret >= 0 && !File_Exists(path)) {
      ret = VMDB_E_BADPATH;
   }
   if (ret >= 0) {
      int64 mtime = File_GetModTime(path);
      const struct {
         const char *name;
         int64 value;
      } ints[] = {
         {"out/size", VMHSUtilFileSize(path)},
         {"out/atime", mtime},
         {"out/mtime", mtime},
         {"out/ctime", mtime},
      };
      for (const auto &v : ints) {
         if (ret >= 0) {
            ret = Vmdb_SetInt64(ctx, v.name, v.value);
         }
      }
      const struct {
         const char *name;
         Bool value;
      } bools[] = {
         {"out/isFifo", FALSE},
         {"out/isDir", File_IsDirectory(path)},
         {"out/isChr", FALSE},
         {"out/isBlk", FALSE},
         {"out/isReg", File_IsFile(path)},
         {"out/isLnk", FALSE},
         {"out/isSock", FALSE},
      };
      for (const auto &v : bools) {
         if (ret >= 0) {
            ret = Vmdb_SetBool(ctx, v.name, v.value);
         }
      }
   }
   free(path);
   VMHSUtilFileEnd(ctx, cmdPath, ret);
}


int
VMHSUtilFile_MakeDirs(const char *path)
{
   if (path == NULL || path[0] == '\0') {
      return 0;
   }
   size_t len = strlen(path);
   if (len > 4096) {
      return VMDB_E_BADPATH;
   }
   for (size_t end = 0; end < len; end++) {
      bool last = end + 1 == len;
      if (path[end] != '/' && !last) {
         continue;
      }
      /* Each prefix up to a "/" and then the whole path; the slash is
       * left off so that a file in the way shows as one. */
      std::string part(path, end == 0 || path[end] != '/' ? end + 1 : end);
      struct stat st;
      if (stat(part.c_str(), &st) == 0) {
         if (!S_ISDIR(st.st_mode)) {
            return VMDB_E_EXISTS;
         }
      } else if (errno != ENOENT) {
         return VMHSUtilFileErrnoToCode(errno);
      } else if (mkdir(part.c_str(), 0755) != 0) {
         return VMHSUtilFileErrnoToCode(errno);
      }
   }
   return 0;
}


int
VMHSUtilFile_MakeParentDir(const char *filePath)
{
   char *dir = NULL;
   File_GetPathName(filePath, &dir, NULL);
   int ret;
   if (dir[0] != '\0') {
      ret = VMHSUtilFile_MakeDirs(dir);
   } else {
      /* A file right below the root has "/" as its directory. */
      ret = filePath[0] == '/' ? 0 : VMDB_E_BADPATH;
   }
   free(dir);
   return ret;
}


static void
VMHSUtilFileMkdir(VmdbCtx *ctx, const char *cmdPath)
{
   std::string dir;
   int ret = Vmdb_SetCurrentPath(ctx, cmdPath);
   if (ret >= 0) {
      ret = VMHSUtilFileGetOpt(ctx, "in/dir", &dir);
   }
   if (ret >= 0 && !dir.empty()) {
      ret = VMHSUtilFile_MakeDirs(dir.c_str());
   }
   VMHSUtilFileEnd(ctx, cmdPath, ret);
}


static void
VMHSUtilFileParse(VmdbCtx *ctx, const char *cmdPath)
{
   char *name = NULL;
   int ret = VMHSUtilGetString(ctx, cmdPath, "in/filename", &name);
   if (ret >= 0) {
      char *dir = NULL, *base = NULL;
      File_GetPathName(name, &dir, &base);
      const char *dot = strrchr(base, '.');
      std::string suffix = dot != NULL ? dot : "";
      std::string stem(base, dot != NULL ? (size_t)(dot - base) : strlen(base));
      ret = Vmdb_Set(ctx, "out/dirname", dir);
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "out/suffix", suffix.c_str());
      }
      if (ret >= 0) {
         ret = Vmdb_Set(ctx, "out/basename", stem.c_str());
      }
      free(dir);
      free(base);
   }
   free(name);
   VMHSUtilFileEnd(ctx, cmdPath, ret);
}


int
VMHSUtilFile_RegisterCallbacks(VMHostServices *hs)
{
   static const struct {
      const char *op;
      VMHSCmdHandler fn;
   } kRows[] = {
      {"getWritablePath", VMHSUtilFileGetWritablePath},
      {"ls", VMHSCbUtilFileLs},
      {"mv", VMHSUtilFileMv},
      {"stat", VMHSUtilFileStat},
      {"mkdir", VMHSUtilFileMkdir},
      {"parse", VMHSUtilFileParse},
   };
   const Bool impersonate = (hs->flags & VMHS_FLAG_SINGLE_USER) == 0;
   int ret = VMHSCmd_SetCurrentPath(hs->cmdCtx, hs->hostPath);
   if (ret >= 0) {
      ret = VMHSCmd_SetCurrentPath(hs->cmdCtx, "util/file/cmd/##/op/");
   }
   for (const auto &r : kRows) {
      if (ret >= 0) {
         ret = VMHSCmd_RegisterCb(hs->cmdCtx, r.op, r.fn, impersonate, FALSE);
      }
   }
   if (ret < 0) {
      Warning("VMHSUtilFile_RegisterCallbacks failed: ret = %s\n",
              Vmdb_GetErrorText(ret));
      return ret;
   }
   return 0;
}
