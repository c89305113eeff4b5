/* filePosix.cpp --
 *    The file functions that ask the system: type and permission tests,
 *    the current directory and full paths, mounts, unlinking and
 *    replacing, free space and the large-file probe.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "err.h"
#include "file.h"
#include "fileInt.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "str.h"
#include "vm_assert.h"

#define FILE_PATH_MAX        4096
#define FILE_LINK_TARGET_MAX 1024

#define FILE_FS_NFS     0x6969
#define FILE_FS_SMB     0x517B
#define FILE_FS_MSDOS   0x4D44
#define FILE_FS_EXT     0x137D
#define FILE_FS_CLUSTER 0x2FABF15E


Bool
File_IsDirectory(const char *path)
{
   struct stat st;

   return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}


Bool
File_IsFile(const char *path)
{
   struct stat st;

   return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}


Bool
File_IsFullPath(const char *path)
{
   return path != NULL && path[0] == '/';
}


/*
 * File_IsRemote --
 *    NFS and SMB are remote; so is anything statfs cannot tell about.
 */
Bool
File_IsRemote(const char *path)
{
   struct statfs sfs;

   if (statfs(path, &sfs) == -1) {
      Warning("File_IsRemote: statfs(%s) failed: %s\n", path,
              Err_LastErrnoText());
      return TRUE;
   }
   return sfs.f_type == FILE_FS_NFS || sfs.f_type == FILE_FS_SMB;
}


Bool
File_IsSameFile(const char *path1, const char *path2)
{
   struct stat st1;
   struct stat st2;
   char *dev1;
   char *dev2;
   Bool same;

   if (strcmp(path1, path2) == 0) {
      return TRUE;
   }
   if (stat(path1, &st1) != 0 || stat(path2, &st2) != 0) {
      return FALSE;
   }
   if ((uint64)st1.st_ino != (uint64)st2.st_ino) {
      return FALSE;
   }
   dev1 = File_GetMountDevice(path1);
   dev2 = File_GetMountDevice(path2);
   same = dev1 != NULL && dev2 != NULL && strcmp(dev1, dev2) == 0;
   free(dev1);
   free(dev2);
   return same;
}


Bool
FileIsGroupMember(gid_t gid)
{
   std::vector<gid_t> groups(64);
   int n;

   /* Ask again with more room until the count no longer grows. */
   for (;;) {
      n = getgroups((int)groups.size(), groups.data());
      if (n == -1 && errno == EINVAL) {
         int needed = getgroups(0, NULL);
         if (needed == -1) {
            Warning("FileIsGroupMember: Couldn't getgroups\n");
            return FALSE;
         }
         groups.resize((size_t)needed + 8);
         continue;
      }
      if (n == -1) {
         Warning("FileIsGroupMember: Couldn't getgroups\n");
         return FALSE;
      }
      break;
   }
   for (int i = 0; i < n; i++) {
      if (groups[(size_t)i] == gid) {
         return TRUE;
      }
   }
   return FALSE;
}


Bool
FileIsWritableDir(const char *path)
{
   struct stat st;
   uid_t euid;
   mode_t bits;

   if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
      return FALSE;
   }
   euid = geteuid();
   if (euid == 0) {
      return TRUE;
   }
   if (st.st_uid == euid) {
      bits = S_IWUSR | S_IXUSR;
   } else if (FileIsGroupMember(st.st_gid)) {
      bits = S_IWGRP | S_IXGRP;
   } else {
      bits = S_IWOTH | S_IXOTH;
   }
   return (st.st_mode & bits) == bits;
}


/*
 * File_Cwd --
 *    The current directory as a new string.
 */
char *
File_Cwd(const char *drive)
{
   char buf[FILE_PATH_MAX];

   if (drive != NULL && drive[0] != '\0') {
      Warning("Drive letter %s on Linux?\n", drive);
   }
   if (getcwd(buf, sizeof buf) == NULL) {
      const char *text = Err_LastErrnoText();

      Msg_Append(MSGID(msg.filePosix.getcwd)
                 "Unable to retrieve the current working directory: %s. "
                 "Please check if the directory has been deleted or "
                 "unmounted.\n", text);
      Warning("%s:%d getcwd() failed: %s\n", __FILE__, __LINE__, text);
      return NULL;
   }
   return FileStrdup(buf);
}


/*
 * File_FullPath --
 *    A full path for path: full paths stay as they are, relative ones are
 *    joined to the current directory (canonical when they exist).
 */
char *
File_FullPath(const char *path)
{
   char joined[FILE_PATH_MAX];
   char canonical[PATH_MAX];
   char *cwd;

   if (path == NULL || path[0] == '\0') {
      return File_Cwd(NULL);
   }
   if (File_IsFullPath(path)) {
      return FileStrdup(path);
   }
   cwd = File_Cwd(NULL);
   if (cwd == NULL) {
      return NULL;
   }
   if (Str_Snprintf(joined, sizeof joined, "%s/%s", cwd, path) < 0) {
      free(cwd);
      Warning("File_FullPath: Couldn't snprintf\n");
      return NULL;
   }
   free(cwd);
   if (realpath(joined, canonical) != NULL) {
      return FileStrdup(canonical);
   }
   return FileStrdup(joined);
}


/*
 * File_GetMountDevice --
 *    The device of the mount holding path: the path's ancestors, from its
 *    parent up to "/", are compared with the mount directories.
 */
char *
File_GetMountDevice(const char *path)
{
   char canonical[PATH_MAX];
   std::string ancestor;
   char *device = NULL;

   if (realpath(path, canonical) == NULL) {
      return NULL;
   }
   ancestor = canonical;

   while (device == NULL) {
      size_t slash = ancestor.rfind('/');
      char resolved[PATH_MAX];
      FILE *mtab;
      struct mntent *ent;

      if (ancestor == "/") {
         break;
      }
      ancestor = slash == 0 ? std::string("/") : ancestor.substr(0, slash);
      if (realpath(ancestor.c_str(), resolved) == NULL) {
         continue;
      }
      mtab = setmntent("/etc/mtab", "r");
      if (mtab == NULL) {
         return NULL;
      }
      while ((ent = getmntent(mtab)) != NULL) {
         if (strcmp(ent->mnt_dir, resolved) == 0) {
            device = FileStrdup(ent->mnt_fsname);
            break;
         }
      }
      endmntent(mtab);
   }
   return device;
}


/*
 * FileOwnedByEuid --
 *    lstat shows an entry that belongs to the effective user.
 */
static Bool
FileOwnedByEuid(const char *path, Bool *exists)
{
   struct stat st;

   if (lstat(path, &st) != 0) {
      *exists = errno != ENOENT && errno != ENOTDIR;
      return FALSE;
   }
   *exists = TRUE;
   return st.st_uid == geteuid();
}


/*
 * File_Unlink --
 *    Deletes path. A symbolic link stands for the file it names only when
 *    the link and that file belong to the effective user: then the file
 *    goes first (a missing one is no error). A link planted by someone
 *    else, or naming someone else's file, is removed alone.
 */
int
File_Unlink(const char *path)
{
   struct stat st;

   if (lstat(path, &st) != 0) {
      return -1;
   }
   if (S_ISLNK(st.st_mode)) {
      char target[FILE_LINK_TARGET_MAX];
      std::string full;
      ssize_t len = readlink(path, target, sizeof target - 1);
      Bool targetExists;

      if (len < 0) {
         return -1;
      }
      target[len] = '\0';
      if (target[0] == '/') {
         full = target;
      } else {
         const char *slash = strrchr(path, '/');
         if (slash != NULL) {
            full.assign(path, (size_t)(slash - path) + 1);
         }
         full += target;
      }

      Bool targetOwned = FileOwnedByEuid(full.c_str(), &targetExists);
      if (!targetExists) {
         /* A dangling link: only the link is left to delete. */
      } else if (st.st_uid == geteuid() && targetOwned) {
         if (unlink(full.c_str()) != 0 && errno != ENOENT) {
            return -1;
         }
      } else {
         Log("File_Unlink: %s is a link to %s, which is not the own file of "
             "this user; removing the link only.\n", path, full.c_str());
      }
   }
   return unlink(path) == 0 ? 0 : -1;
}


/*
 * File_Replace --
 *    Moves newName over oldName, giving it oldName's permission bits
 *    first.
 */
Bool
File_Replace(const char *oldName, const char *newName)
{
   struct stat st;

   if (stat(oldName, &st) == 0 && chmod(newName, st.st_mode & 07777) != 0) {
      Msg_Append(MSGID(msg.filePosix.replaceChmodFailed)
                 "Failed to duplicate file permissions from \"%s\" to "
                 "\"%s\": %s\n", oldName, newName, Err_LastErrnoText());
      return FALSE;
   }
   if (rename(newName, oldName) != 0) {
      Msg_Append(MSGID(msg.filePosix.replaceRenameFailed)
                 "Failed to rename \"%s\" to \"%s\": %s\n", newName, oldName,
                 Err_LastErrnoText());
      return FALSE;
   }
   return TRUE;
}


Bool
File_CopyOwnerAndMode(const char *source, const char *target)
{
   struct stat src;
   struct stat dst;

   if (stat(source, &src) != 0 || stat(target, &dst) != 0) {
      return FALSE;
   }
   if ((src.st_uid != dst.st_uid || src.st_gid != dst.st_gid) &&
       chown(target, src.st_uid, src.st_gid) != 0) {
      return FALSE;
   }
   if (src.st_mode != dst.st_mode && chmod(target, src.st_mode & 07777) != 0) {
      return FALSE;
   }
   return TRUE;
}


Bool
File_CreateDirectory(const char *path)
{
   return mkdir(path, 0777) == 0;
}


Bool
File_DeleteEmptyDirectory(const char *path)
{
   return rmdir(path) == 0;
}


/*
 * FileDeleteTreeAt --
 *    Deletes the directory name below dirFd with everything in it. The
 *    walk works on descriptors opened without following links, so nothing
 *    swapped in for a directory during the walk leads it elsewhere. TRUE
 *    when every step succeeded.
 */
static Bool
FileDeleteTreeAt(int dirFd, const char *name)
{
   int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   Bool ok = TRUE;
   DIR *dir;
   struct dirent *ent;

   if (fd == -1) {
      return FALSE;
   }
   dir = fdopendir(fd);
   if (dir == NULL) {
      close(fd);
      return FALSE;
   }
   while ((ent = readdir(dir)) != NULL) {
      struct stat st;

      if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) {
         continue;
      }
      if (fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode)) {
         if (!FileDeleteTreeAt(fd, ent->d_name)) {
            ok = FALSE;
         }
      } else if (unlinkat(fd, ent->d_name, 0) != 0) {
         ok = FALSE;
      }
   }
   closedir(dir);
   if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
      ok = FALSE;
   }
   return ok;
}


/*
 * File_DeleteDirectoryTree --
 *    Deletes path and everything below it, depth first, removing links as
 *    links. A missing path counts as done.
 */
Bool
File_DeleteDirectoryTree(const char *path)
{
   struct stat st;

   if (lstat(path, &st) != 0) {
      return errno == ENOENT;
   }
   if (S_ISLNK(st.st_mode)) {
      /* The tree is not followed through a link: the link itself goes. */
      return unlink(path) == 0;
   }
   return FileDeleteTreeAt(AT_FDCWD, path);
}


/*
 * FileStatfsUp --
 *    statfs of the full path of path or, when that fails, of its nearest
 *    ancestor (never above "/"). FALSE without a full path (*formed FALSE)
 *    or when even "/" fails.
 */
static Bool
FileStatfsUp(const char *path, struct statfs *sfs, Bool *formed)
{
   char *full = File_FullPath(path);
   std::string cur;

   *formed = full != NULL;
   if (full == NULL) {
      return FALSE;
   }
   cur = full;
   free(full);
   for (;;) {
      if (statfs(cur.c_str(), sfs) == 0) {
         return TRUE;
      }
      if (cur == "/") {
         return FALSE;
      }
      size_t slash = cur.rfind('/');
      cur = slash == 0 || slash == std::string::npos ? std::string("/")
                                                     : cur.substr(0, slash);
   }
}


int64
File_GetFreeSpace(const char *path)
{
   struct statfs sfs;
   Bool formed;

   if (!FileStatfsUp(path, &sfs, &formed)) {
      if (formed) {
         Warning("File_GetFreeSpace: Couldn't statfs\n");
      }
      return -1;
   }
   return (int64)((uint64)sfs.f_bavail * (uint64)sfs.f_bsize);
}


int64
File_GetCapacity(const char *path)
{
   struct statfs sfs;
   Bool formed;

   if (!FileStatfsUp(path, &sfs, &formed)) {
      if (formed) {
         Warning("File_GetCapacity: Couldn't statfs\n");
      }
      return -1;
   }
   return (int64)((uint64)sfs.f_blocks * (uint64)sfs.f_bsize);
}


/*
 * File_SupportsLargeFiles --
 *    Known file systems answer by type; any other is probed by writing
 *    one byte at 2 GiB into a temporary file (SIGXFSZ ignored meanwhile).
 */
Bool
File_SupportsLargeFiles(const char *path)
{
   static const int64 twoGiB = 2147483648LL;
   char *full = File_FullPath(path);
   std::string dir;
   struct statfs sfs;
   char probe[FILE_PATH_MAX];
   char *name = NULL;
   struct sigaction ignore;
   struct sigaction previous;
   FileIOHandle fd;
   Bool ok = FALSE;
   int posix;

   if (full == NULL) {
      return FALSE;
   }
   const char *slash = strrchr(full, '/');
   if (slash == NULL) {
      char *cwd = File_Cwd(NULL);
      if (cwd == NULL) {
         free(full);
         return FALSE;
      }
      dir = cwd;
      free(cwd);
   } else {
      dir.assign(full, (size_t)(slash - full));
      if (dir.empty()) {
         dir = "/";  // a file right below the root
      }
   }
   free(full);

   if (statfs(dir.c_str(), &sfs) != 0) {
      return FALSE;
   }
   switch (sfs.f_type) {
   case FILE_FS_MSDOS:
   case FILE_FS_EXT:
      return FALSE;
   case FILE_FS_CLUSTER:
      return TRUE;
   default:
      break;
   }

   Str_Sprintf(probe, sizeof probe, "%s/.vmBigFileTest",
               dir == "/" ? "" : dir.c_str());
   posix = File_MakeTemp(probe, &name);
   if (posix == -1) {
      return FALSE;
   }
   FileIO_AttachFd(&fd, posix, O_RDWR);

   memset(&ignore, 0, sizeof ignore);
   ignore.sa_handler = SIG_IGN;
   sigfillset(&ignore.sa_mask);
   ignore.sa_flags = SA_RESTART;
   if (sigaction(SIGXFSZ, &ignore, &previous) == -1) {
      Warning("FileIOPosix: Unable to ignore SIGXFSZ\n");
      FileIO_Close(&fd);
      File_Unlink(name);
      free(name);
      return FALSE;
   }

   if (FileIO_Seek(&fd, twoGiB, FILEIO_SEEK_BEGIN) == twoGiB) {
      uint8 byte = 0xA5;
      ok = FileIO_Write(&fd, &byte, 1, NULL) == FILEIO_SUCCESS;
   }

   FileIO_Close(&fd);
   sigaction(SIGXFSZ, &previous, NULL);
   File_Unlink(name);
   free(name);
   return ok;
}


namespace {

/* The path with every link resolved, or empty when it cannot be. */
std::string
ResolvedPath(const char *path)
{
   char *real = realpath(path, NULL);
   std::string s = real != NULL ? real : "";
   free(real);
   return s;
}

} // namespace


Bool
File_IsInsideDirectory(const char *dir, const char *path)
{
   if (dir == NULL || path == NULL || path[0] == '\0') {
      return FALSE;
   }
   std::string root = ResolvedPath(dir);
   std::string real = ResolvedPath(path);
   if (real.empty() && errno == ENOENT) {
      /* Not there yet: where it would go. */
      std::string p = path;
      size_t slash = p.find_last_of('/');
      std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
      std::string parent = slash == std::string::npos ? "."
                           : slash == 0 ? "/" : p.substr(0, slash);
      std::string realParent = ResolvedPath(parent.c_str());
      if (!realParent.empty() && !base.empty() && base != "." && base != "..") {
         real = realParent + "/" + base;
      }
   }
   return !root.empty() && !real.empty() &&
          real.compare(0, root.size() + 1, root + "/") == 0;
}
