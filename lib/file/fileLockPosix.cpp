/* fileLockPosix.cpp --
 *    Lock files beside a locked file, shared between processes on one
 *    host or on several hosts over a network file system. ".MULTILOCK"
 *    guards every change of ".WRITELOCK" (the writer) and ".READLOCK"
 *    (the readers, one entry a line). The names, the entry lines and the
 *    order of the steps are what other lockers of the same file rely on.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>

#include "fileLock.h"
#include "fileLockInt.h"

#include "err.h"
#include "file.h"
#include "hostinfo.h"
#include "log.h"
#include "preference.h"
#include "str.h"
#include "sysIds.h"
#include "vm_assert.h"

/* The base path is held in this many characters (cut to one less). */
#define FILELOCK_PATH_SIZE    1000
/* Lines of lock files are read with at most this many characters. */
#define FILELOCK_LINE_SIZE    1000
/* The rebuilt reader list of an unlock must stay below this. */
#define FILELOCK_LIST_SIZE    2000
#define FILELOCK_GUARD_TRIES  20
#define FILELOCK_GUARD_WAIT   100000   /* microseconds */
/* A lock file made by exclusive create is empty until its creator writes
 * the entry; an empty one younger than this is taken as being written. */
#define FILELOCK_EMPTY_GRACE  1        /* seconds */

#define WRITELOCK ".WRITELOCK"
#define READLOCK  ".READLOCK"
#define MULTILOCK ".MULTILOCK"

/* Set by FileLock_Init, which this program never calls. */
static struct {
   Bool useFlock;
   int lockerPid;
   Bool flag;   /* stored, read by nobody */
} fileLockSettings;


/*
 * The system queries, replaceable by the tests.
 */

static void
FileLockSysSleep(uint32 usec)
{
   usleep(usec);
}


static int
FileLockSysFsType(const char *dir, uint32 *type)
{
   struct statfs sfs;

   if (statfs(dir, &sfs) != 0) {
      return -1;
   }
   *type = (uint32)sfs.f_type;
   return 0;
}


static const FileLockHooks fileLockSysHooks = {
   FileLockSysSleep, File_IsRemote, Hostinfo_GetHostName, FileLockSysFsType,
};
static FileLockHooks fileLockHooks = fileLockSysHooks;


void
FileLockSetHooks(const FileLockHooks *hooks)
{
   fileLockHooks = fileLockSysHooks;
   if (hooks == NULL) {
      return;
   }
   if (hooks->sleepUs != NULL) {
      fileLockHooks.sleepUs = hooks->sleepUs;
   }
   if (hooks->isRemote != NULL) {
      fileLockHooks.isRemote = hooks->isRemote;
   }
   if (hooks->hostName != NULL) {
      fileLockHooks.hostName = hooks->hostName;
   }
   if (hooks->fsType != NULL) {
      fileLockHooks.fsType = hooks->fsType;
   }
}


Bool
FileLockUsesLinks(uint32 fsType, Bool *known)
{
   Bool links;
   Bool inTable = TRUE;

   switch (fsType) {
   case 0x11954:        /* UFS */
   case 0x6969:         /* NFS */
   case 0x137D:         /* ext */
   case 0xEF51:         /* ext2, old magic */
   case 0xEF53:         /* ext2, ext3 (and later) */
   case 0xADFF:         /* AFFS */
   case 0x01021994:     /* tmpfs */
   case 0x012FF7B4:     /* Xenix */
   case 0x012FF7B5:     /* System V 4 */
   case 0x012FF7B6:     /* System V 2 */
   case 0x012FF7B7:     /* Coherent */
   case 0x52654973:     /* ReiserFS */
   case 0x3153464A:     /* JFS */
   case 0x58465342:     /* XFS */
      links = TRUE;
      break;
   case 0x4D44:         /* MS-DOS FAT */
   case 0x517B:         /* SMB */
   case 0x2FABF15E:     /* cluster file system */
      links = FALSE;
      break;
   default:
      links = FALSE;
      inTable = FALSE;
      break;
   }
   if (known != NULL) {
      *known = inTable;
   }
   return links;
}


/*
 * One locker's view of one locked file.
 */
typedef struct FileLockSelf {
   char base[FILELOCK_PATH_SIZE];   /* canonical path of the locked file */
   char dir[FILELOCK_PATH_SIZE];    /* its directory */
   Bool remote;
   const char *host;                /* "" for a local file */
   int pid;
   char entry[FILELOCK_PATH_SIZE + 16];   /* own entry line */
} FileLockSelf;

typedef enum FileLockRead {
   FILELOCK_READ_OK,
   FILELOCK_READ_VANISHED,     /* gone before it could be opened */
   FILELOCK_READ_FAILED,       /* cannot be opened */
   FILELOCK_READ_NO_LINE,
   FILELOCK_READ_BAD_FORMAT,
} FileLockRead;

typedef struct FileLockEntry {
   int pid;
   char host[FILELOCK_LINE_SIZE];   /* "" without host */
   struct stat st;                  /* of the lock file read */
} FileLockEntry;


static int
FileLockPid(void)
{
   return fileLockSettings.lockerPid != 0 ? fileLockSettings.lockerPid
                                          : (int)getpid();
}


/* Sets up the base path and directory of path; FALSE after message 17. */
static Bool
FileLockSetPaths(FileLockSelf *self, const char *path)
{
   char *full = File_FullPath(path);
   char *slash;

   if (full == NULL) {
      Warning("FILEIO: Cannot resolve full path for %s.\n", path);
      return FALSE;
   }
   /* Longer paths are cut: the lock files of both lockers agree on it. */
   Str_Snprintf(self->base, sizeof self->base, "%s", full);
   free(full);

   Str_Strcpy(self->dir, self->base, sizeof self->dir);
   slash = strrchr(self->dir, '/');
   if (slash == NULL) {
      Str_Strcpy(self->dir, ".", sizeof self->dir);
   } else if (slash == self->dir) {
      self->dir[1] = '\0';
   } else {
      *slash = '\0';
   }
   return TRUE;
}


/* Local or remote, and the own entry: the pid alone for a local file, the
 * pid and this host's name for a remote one. FALSE when a remote file
 * meets a host without a name. */
static Bool
FileLockSetSelf(FileLockSelf *self, Bool fakeRemote)
{
   self->remote = fileLockHooks.isRemote(self->dir) || fakeRemote;
   self->pid = FileLockPid();
   if (self->remote) {
      self->host = fileLockHooks.hostName();
      if (self->host == NULL) {
         return FALSE;
      }
      Str_Snprintf(self->entry, sizeof self->entry, "%10d %s\n", self->pid,
                   self->host);
   } else {
      self->host = "";
      Str_Sprintf(self->entry, sizeof self->entry, "%10d\n", self->pid);
   }
   return TRUE;
}


static std::string
FileLockName(const FileLockSelf *self, const char *suffix)
{
   return std::string(self->base) + suffix;
}


/* kill(pid, 0) with the effective user raised to root for the call. */
static int
FileLockProbe(int pid)
{
   uid_t euid = geteuid();
   int rc;
   int saved;

   if (euid != 0) {
      Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
   }
   rc = kill((pid_t)pid, 0);
   saved = errno;
   if (euid != 0) {
      Sys_SetResUid((uid_t)-1, euid, (uid_t)-1);
   }
   errno = saved;
   return rc;
}


/*
 * A process that has ended but not yet been reaped by its parent still
 * answers kill(pid, 0), yet it can never release its locks; its pid is
 * not reused before the reaping, so its entries are safe to break.
 */
static Bool
FileLockIsZombie(int pid)
{
   char name[64];
   char buf[512];
   const char *paren;
   ssize_t n;
   int fd;

   if (pid <= 0) {
      return FALSE;
   }
   Str_Sprintf(name, sizeof name, "/proc/%d/stat", pid);
   fd = open(name, O_RDONLY | O_NOFOLLOW);
   if (fd < 0) {
      return FALSE;   /* no /proc: the signal probe alone decides */
   }
   do {
      n = read(fd, buf, sizeof buf - 1);
   } while (n < 0 && errno == EINTR);
   close(fd);
   if (n <= 0) {
      return FALSE;
   }
   buf[n] = '\0';
   /* "pid (command) state ...": the command may hold ')' itself. */
   paren = strrchr(buf, ')');
   return paren != NULL && paren[1] == ' ' &&
          (paren[2] == 'Z' || paren[2] == 'X');
}


/*
 * FileLockHolderGone --
 *    Whether the process of an entry of this host is gone: 1 gone (no
 *    such process, or one that has ended), 0 it runs, -1 the probe failed
 *    otherwise (errno set).
 */
static int
FileLockHolderGone(int pid)
{
   int rc = FileLockProbe(pid);
   int saved = errno;

   if (rc != 0 && saved == ESRCH) {
      return 1;
   }
   if (FileLockIsZombie(pid)) {
      return 1;
   }
   errno = saved;
   return rc == 0 ? 0 : -1;
}


static Bool
FileLockProcessGone(int pid)
{
   return FileLockHolderGone(pid) == 1;
}


/* Parses one entry line; FALSE when it yields no number. */
static Bool
FileLockParseLine(const char *line, int *pid, char *host)
{
   host[0] = '\0';
   return sscanf(line, "%d %999s", pid, host) >= 1;
}


/*
 * FileLockReadFirst --
 *    Reads the first entry of a lock file (never through a symbolic
 *    link), with its messages.
 */
static FileLockRead
FileLockReadFirst(const char *name, FileLockEntry *e)
{
   char line[FILELOCK_LINE_SIZE];
   FileLockRead result;
   FILE *f = NULL;
   int fd;

   fd = open(name, O_RDONLY | O_NOFOLLOW);
   if (fd < 0) {
      int err = errno;

      Warning("FILEIO: Failed to open existing lock file %s (%s).\n", name,
              Err_ErrnoText(err));
      return err == ENOENT ? FILELOCK_READ_VANISHED : FILELOCK_READ_FAILED;
   }
   if (fstat(fd, &e->st) != 0 || (f = fdopen(fd, "r")) == NULL) {
      Warning("FILEIO: Failed to open existing lock file %s (%s).\n", name,
              Err_LastErrnoText());
      close(fd);
      return FILELOCK_READ_FAILED;
   }
   errno = 0;
   if (fgets(line, sizeof line, f) == NULL) {
      Warning("FILEIO: Failed to read line from lock file %s (%s).\n", name,
              Err_LastErrnoText());
      result = FILELOCK_READ_NO_LINE;
   } else if (!FileLockParseLine(line, &e->pid, e->host)) {
      Warning("FILEIO: Badly formatted lock file %s.\n", name);
      result = FILELOCK_READ_BAD_FORMAT;
   } else {
      result = FILELOCK_READ_OK;
   }
   fclose(f);
   return result;
}


/*
 * FileLockRemoveStale --
 *    Removes a lock file judged stale. Only the file that was read goes:
 *    when another locker has replaced it meanwhile, it stays. 0 (go on
 *    and try again) or -1.
 */
static int
FileLockRemoveStale(const char *name, const struct stat *seen)
{
   struct stat now;

   Log("FILEIO: Found a previous instance of lock file '%s'. It will be "
       "removed automatically.\n", name);
   if (seen != NULL &&
       (lstat(name, &now) != 0 || now.st_dev != seen->st_dev ||
        now.st_ino != seen->st_ino)) {
      return 0;
   }
   if (unlink(name) != 0 && errno != ENOENT) {
      Warning("FILEIO: Failed to remove stale lock file %s (%s).\n", name,
              Err_LastErrnoText());
      return -1;
   }
   return 0;
}


/* Creates a new file for a lock, never through a symbolic link. */
static int
FileLockOpenNew(const char *name, mode_t mode)
{
   return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}


static Bool
FileLockWriteAll(int fd, const char *text, size_t len)
{
   while (len > 0) {
      ssize_t n = write(fd, text, len);

      if (n <= 0) {
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n == 0) {
            errno = ENOSPC;
         }
         return FALSE;
      }
      text += n;
      len -= (size_t)n;
   }
   return TRUE;
}


/*
 * FileLockCreate --
 *    Creates one lock file holding the own entry: by hard link of a
 *    written temporary file, or by exclusive create. 1 created, 0 it
 *    exists already, -1 error.
 */
static int
FileLockCreate(const FileLockSelf *self, const char *name, Bool useLinks)
{
   size_t len = strlen(self->entry);
   int fd;

   if (!useLinks) {
      fd = FileLockOpenNew(name, 0644);
      if (fd < 0) {
         if (errno == EEXIST) {
            return 0;
         }
         Log("FILEIO: Failed to create new lock file %s (%s).\n", name,
             Err_LastErrnoText());
         return -1;
      }
      if (!FileLockWriteAll(fd, self->entry, len)) {
         Warning("FILEIO: Failed to write to new lock file %s (%s).\n", name,
                 Err_LastErrnoText());
         close(fd);
         unlink(name);
         return -1;
      }
      close(fd);
      return 1;
   }

   char tmp[FILELOCK_PATH_SIZE + 32];
   int linkRc;
   int linkErr;

   Str_Sprintf(tmp, sizeof tmp, "%s.t%05d", self->base, (int)getpid());
   unlink(tmp);
   fd = FileLockOpenNew(tmp, 0444);
   if (fd < 0) {
      Log("FILEIO: Failed to create new lock file %s (%s).\n", tmp,
          Err_LastErrnoText());
      return -1;
   }
   if (!FileLockWriteAll(fd, self->entry, len)) {
      Warning("FILEIO: Failed to write to new lock file %s (%s).\n", tmp,
              Err_LastErrnoText());
      close(fd);
      unlink(tmp);
      return -1;
   }
   close(fd);
   linkRc = link(tmp, name);
   linkErr = errno;
   if (unlink(tmp) != 0) {
      Warning("FILEIO: Failed to remove temporary lock file %s (%s).\n", tmp,
              Err_LastErrnoText());
   }
   if (linkRc == 0) {
      return 1;
   }
   if (linkErr == EEXIST) {
      return 0;
   }
   Log("FILEIO: Failed to create new lock file %s (%s).\n", name,
       Err_ErrnoText(linkErr));
   return -1;
}


/* Link-based creation or not, by the directory's file system. */
static Bool
FileLockDecideLinks(const FileLockSelf *self)
{
   uint32 type;
   Bool known;
   Bool links;

   if (fileLockHooks.fsType(self->dir, &type) != 0) {
      Log("FILEIO: Bad statfs for directory %s (%s).\n", self->dir,
          Err_LastErrnoText());
      return FALSE;
   }
   links = FileLockUsesLinks(type, &known);
   if (!known) {
      Warning("FILEIO: Unknown filesystem 0x%x for directory %s. Using "
              "non-linking locking.\n", type, self->dir);
   }
   return links;
}


/*
 * FileLockAcquire --
 *    Takes one lock file (base path + suffix), breaking it when its
 *    holder is gone. 1 taken, 0 held by someone else (or by this very
 *    process: the protocol is not re-entrant), -1 error.
 */
static int
FileLockAcquire(const FileLockSelf *self, const char *suffix)
{
   std::string name = FileLockName(self, suffix);
   Bool useLinks;

   if (self->remote && self->host == NULL) {
      Warning("FILEIO: This computer does not have a valid host name so it "
              "cannot create remote lock file %s\n", name.c_str());
      return -1;
   }
   useLinks = FileLockDecideLinks(self);

   for (;;) {
      FileLockEntry e;
      int rc = FileLockCreate(self, name.c_str(), useLinks);

      if (rc != 0) {
         return rc;
      }
      switch (FileLockReadFirst(name.c_str(), &e)) {
      case FILELOCK_READ_VANISHED:
         continue;
      case FILELOCK_READ_FAILED:
         return -1;
      case FILELOCK_READ_NO_LINE:
         if (!useLinks && e.st.st_size == 0 &&
             time(NULL) - e.st.st_mtime <= FILELOCK_EMPTY_GRACE) {
            return 0;   /* its creator is still writing the entry */
         }
         break;
      case FILELOCK_READ_BAD_FORMAT:
         break;
      case FILELOCK_READ_OK:
         if (strcmp(e.host, self->host) != 0) {
            return 0;   /* another host's: cannot be probed */
         }
         if (e.pid < 0) {
            Warning("FILEIO: Bad process ID in lock file %s.\n", name.c_str());
            break;
         }
         switch (FileLockHolderGone(e.pid)) {
         case 0:
            return 0;
         case 1:
            break;
         default:
            Warning("FILEIO: Failed to kill(0) process %d (%s).n", e.pid,
                    Err_LastErrnoText());
            return -1;
         }
         break;
      }
      if (FileLockRemoveStale(name.c_str(), &e.st) != 0) {
         return -1;
      }
   }
}


/*
 * FileLockIsTempName --
 *    TRUE for "<file>.t<pid>", the name FileLockCreate writes an entry
 *    under before linking it; *pid gets the number.
 */
static Bool
FileLockIsTempName(const char *name, const char *file, int *pid)
{
   size_t len = strlen(file);
   long long n = 0;
   const char *p;

   if (strncmp(name, file, len) != 0 || strncmp(name + len, ".t", 2) != 0) {
      return FALSE;
   }
   p = name + len + 2;
   if (strlen(p) < 5 || strlen(p) > 10) {
      return FALSE;
   }
   for (; *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
         return FALSE;
      }
      n = n * 10 + (*p - '0');
   }
   if (n <= 0 || n > INT_MAX) {
      return FALSE;
   }
   *pid = (int)n;
   return TRUE;
}


/*
 * FileLockRemoveLeftovers --
 *    Inside the guard: removes the temporary files a killed locker of
 *    the same file left. ".TMP" is written only under the guard, so one
 *    found now has no live writer. "<file>.t<pid>" goes when that pid is
 *    no process of this host; in a remote directory the pid may be
 *    another host's, so only a file whose entry names this host goes.
 *    Links are removed, never followed.
 */
static void
FileLockRemoveLeftovers(const FileLockSelf *self)
{
   std::string tmp = FileLockName(self, ".TMP");
   const char *slash = strrchr(self->base, '/');
   const char *file = slash != NULL ? slash + 1 : self->base;
   struct stat st;
   DIR *d;
   struct dirent *de;

   if (lstat(tmp.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      Log("FILEIO: Removing temporary lock file %s a stopped locker left.\n",
          tmp.c_str());
      if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
         Log("FILEIO: Cannot remove lock file %s (%s).\n", tmp.c_str(),
             Err_LastErrnoText());
      }
   }

   d = opendir(self->dir);
   if (d == NULL) {
      return;
   }
   while ((de = readdir(d)) != NULL) {
      int pid;

      if (!FileLockIsTempName(de->d_name, file, &pid) || pid == getpid()) {
         continue;
      }
      std::string name = std::string(self->dir) + "/" + de->d_name;
      if (lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
         continue;
      }
      if (self->remote) {
         FileLockEntry e;

         if (!S_ISREG(st.st_mode) ||
             FileLockReadFirst(name.c_str(), &e) != FILELOCK_READ_OK ||
             strcmp(e.host, self->host) != 0 || e.st.st_ino != st.st_ino) {
            continue;
         }
      }
      if (!FileLockProcessGone(pid)) {
         continue;
      }
      Log("FILEIO: Removing temporary lock file %s of ended process %d.\n",
          name.c_str(), pid);
      if (unlink(name.c_str()) != 0 && errno != ENOENT) {
         Log("FILEIO: Cannot remove lock file %s (%s).\n", name.c_str(),
             Err_LastErrnoText());
      }
   }
   closedir(d);
}


/* Takes ".MULTILOCK", waiting while a live locker holds it. */
static Bool
FileLockTakeGuard(const FileLockSelf *self)
{
   for (int i = 0; i < FILELOCK_GUARD_TRIES; i++) {
      int rc = FileLockAcquire(self, MULTILOCK);

      if (rc == 1) {
         return TRUE;
      }
      if (rc < 0) {
         return FALSE;
      }
      fileLockHooks.sleepUs(FILELOCK_GUARD_WAIT);
   }
   Warning("FILEIO: Cannot obtain temporary lock on %s%s\n", self->base,
           MULTILOCK);
   return FALSE;
}


static void
FileLockReleaseGuard(const FileLockSelf *self)
{
   std::string name = FileLockName(self, MULTILOCK);

   if (unlink(name.c_str()) != 0) {
      Log("FILEIO: Cannot remove lock file %s (%s).\n", name.c_str(),
          Err_LastErrnoText());
   }
}


static Bool
FileLockDirWritable(const FileLockSelf *self)
{
   return faccessat(AT_FDCWD, self->dir, W_OK, AT_EACCESS) == 0;
}


/*
 * FileLockInstallList --
 *    Writes text into a fresh ".TMP" file and renames it over
 *    ".READLOCK"; with copyOld, the current reader list goes first. On
 *    failure ".READLOCK" is as it was.
 */
static Bool
FileLockInstallList(const FileLockSelf *self, Bool copyOld, const char *text,
                    Bool lockSide)
{
   std::string tmp = FileLockName(self, ".TMP");
   std::string list = FileLockName(self, READLOCK);
   size_t len = strlen(text);
   int fd;

   unlink(tmp.c_str());
   fd = FileLockOpenNew(tmp.c_str(), 0444);
   if (fd < 0) {
      Warning("FILEIO: Cannot create new lock file %s (%s).\n", tmp.c_str(),
              Err_LastErrnoText());
      return FALSE;
   }
   if (copyOld) {
      int in = open(list.c_str(), O_RDONLY | O_NOFOLLOW);

      if (in < 0 && errno != ENOENT) {
         Warning("FILEIO: Cannot open existing lock file %s (%s).\n",
                 list.c_str(), Err_LastErrnoText());
         goto fail;
      }
      if (in >= 0) {
         char buf[4096];
         ssize_t n;

         while ((n = read(in, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0 && !FileLockWriteAll(fd, buf, (size_t)n)) {
               Warning("FILEIO: Error writing to new lock file %s (%s).\n",
                       tmp.c_str(), Err_LastErrnoText());
               close(in);
               goto fail;
            }
         }
         close(in);
      }
   }
   if (!FileLockWriteAll(fd, text, len)) {
      if (lockSide) {
         Warning("FILEIO: Error writing to new lock file %s (%s).\n",
                 tmp.c_str(), Err_LastErrnoText());
      } else {
         Warning("FILEIO: Error writing to lock file %s (%s).\n", tmp.c_str(),
                 Err_LastErrnoText());
      }
      goto fail;
   }
   close(fd);
   fd = -1;
   if (rename(tmp.c_str(), list.c_str()) != 0) {
      if (lockSide) {
         Warning("FILEIO: Cannot rename lock file %s to %s (%s).\n",
                 tmp.c_str(), list.c_str(), Err_LastErrnoText());
      } else {
         Log("FILEIO: Cannot rename lock file %s to %s (%s).\n", tmp.c_str(),
             list.c_str(), Err_LastErrnoText());
      }
      goto fail;
   }
   return TRUE;

fail:
   if (fd >= 0) {
      close(fd);
   }
   unlink(tmp.c_str());
   return FALSE;
}


/* The shared lock, inside the guard. */
static int
FileLockShared(const FileLockSelf *self)
{
   std::string writer = FileLockName(self, WRITELOCK);
   int rc = FileLockAcquire(self, WRITELOCK);

   if (rc < 0) {
      return -1;
   }
   if (rc == 0) {
      FileLockEntry e;

      if (FileLockReadFirst(writer.c_str(), &e) != FILELOCK_READ_OK) {
         return -1;
      }
      /* A process's own writer lock covers its readers too. */
      return strcmp(e.host, self->host) == 0 && e.pid == self->pid ? 1 : 0;
   }

   /* No writer: the probe's lock file goes again at once. */
   if (unlink(writer.c_str()) != 0) {
      Log("FILEIO: Cannot remove lock file %s (%s).\n", writer.c_str(),
          Err_LastErrnoText());
   }
   return FileLockInstallList(self, TRUE, self->entry, TRUE) ? 1 : -1;
}


/* The exclusive lock, inside the guard: no live reader may remain. */
static int
FileLockExclusive(const FileLockSelf *self)
{
   std::string list = FileLockName(self, READLOCK);
   int fd = open(list.c_str(), O_RDONLY | O_NOFOLLOW);

   if (fd < 0 && errno != ENOENT) {
      Warning("FILEIO: Cannot open lock file %s (%s).\n", list.c_str(),
              Err_LastErrnoText());
      return -1;
   }
   if (fd >= 0) {
      char line[FILELOCK_LINE_SIZE];
      char host[FILELOCK_LINE_SIZE];
      FILE *f = fdopen(fd, "r");

      if (f == NULL) {
         Warning("FILEIO: Cannot open lock file %s (%s).\n", list.c_str(),
                 Err_LastErrnoText());
         close(fd);
         return -1;
      }
      while (fgets(line, sizeof line, f) != NULL) {
         int pid;

         if (!FileLockParseLine(line, &pid, host)) {
            continue;
         }
         if (strcmp(host, self->host) != 0 ||
             (pid >= 0 && !FileLockProcessGone(pid))) {
            fclose(f);
            return 0;
         }
      }
      fclose(f);
      if (FileLockRemoveStale(list.c_str(), NULL) != 0) {
         return -1;
      }
   }
   return FileLockAcquire(self, WRITELOCK);
}


/*
 * flock mode: no lock files. A flock lives as long as its descriptor, so
 * the descriptor of a taken lock is kept until the unlock; closing it at
 * once would release the lock the caller was told it holds.
 */
static std::multimap<std::string, int> fileLockFlocks;


static int
FileLockFlockLock(const char *path, Bool shared)
{
   int fd = open(path, O_RDONLY);

   if (fd < 0) {
      Warning("FILEIO: Cannot open %s for locking (%s).\n", path,
              Err_LastErrnoText());
      return -1;
   }
   if (flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      int err = errno;

      close(fd);
      if (err == EWOULDBLOCK) {
         return 0;
      }
      Warning("FILEIO: Cannot lock %s (%s).\n", path, Err_ErrnoText(err));
      return -1;
   }
   fileLockFlocks.emplace(path, fd);
   return 1;
}


static Bool
FileLockFlockUnlock(const char *path)
{
   auto held = fileLockFlocks.find(path);
   Bool ok = TRUE;
   int fd;

   if (held != fileLockFlocks.end()) {
      fd = held->second;
      fileLockFlocks.erase(held);
   } else {
      fd = open(path, O_RDONLY);
      if (fd < 0) {
         Warning("FILEIO: Cannot open %s for locking (%s).\n", path,
                 Err_LastErrnoText());
         return FALSE;
      }
   }
   if (flock(fd, LOCK_UN) != 0) {
      Warning("FILEIO: Cannot unlock %s (%s).\n", path, Err_LastErrnoText());
      ok = FALSE;
   }
   close(fd);
   return ok;
}


int
FileLock_Lock(const char *path, Bool shared)
{
   FileLockSelf self;
   int rc;

   ASSERT(path != NULL);
   if (fileLockSettings.useFlock) {
      return FileLockFlockLock(path, shared);
   }
   if (!FileLockSetPaths(&self, path)) {
      return -1;
   }
   if (!FileLockSetSelf(&self, FALSE)) {
      Warning("FILEIO: This computer does not have a valid host name so it "
              "cannot lock remote file %s.\n", self.base);
      return -1;
   }

   if (!FileLockTakeGuard(&self)) {
      if (shared && !FileLockDirWritable(&self)) {
         Warning("FILEIO: Implicit lock succeeded for file %s on readonly "
                 "file system %s.\n", self.base, self.dir);
         return 1;
      }
      return -1;
   }
   FileLockRemoveLeftovers(&self);
   rc = shared ? FileLockShared(&self) : FileLockExclusive(&self);
   FileLockReleaseGuard(&self);
   return rc;
}


/* Drops the own entry from the reader list, inside the guard. */
static Bool
FileLockUnlockShared(const FileLockSelf *self)
{
   std::string list = FileLockName(self, READLOCK);
   std::string rebuilt;
   char line[FILELOCK_LINE_SIZE];
   char host[FILELOCK_LINE_SIZE];
   Bool found = FALSE;
   FILE *f = NULL;
   int fd;

   fd = open(list.c_str(), O_RDONLY | O_NOFOLLOW);
   if (fd < 0 || (f = fdopen(fd, "r")) == NULL) {
      Log("FILEIO: Cannot open lock file %s for reading (%s).\n", list.c_str(),
          Err_LastErrnoText());
      if (fd >= 0) {
         close(fd);
      }
      return FALSE;
   }
   while (fgets(line, sizeof line, f) != NULL) {
      char entry[FILELOCK_LINE_SIZE + 16];
      int pid;

      if (!FileLockParseLine(line, &pid, host)) {
         continue;
      }
      Bool ownHost = strcmp(host, self->host) == 0;
      if (!found && ownHost && pid == self->pid) {
         found = TRUE;
         continue;
      }
      if (ownHost && FileLockProcessGone(pid)) {
         Log("FILEIO: Lock file %s lists process %d as a reader. Since this "
             "process no longer exists, it will be removed from the list.\n",
             list.c_str(), pid);
         continue;
      }
      if (host[0] != '\0') {
         Str_Sprintf(entry, sizeof entry, "%10d %s\n", pid, host);
      } else {
         Str_Sprintf(entry, sizeof entry, "%10d\n", pid);
      }
      rebuilt += entry;
      if (rebuilt.size() >= FILELOCK_LIST_SIZE - 1) {
         Warning("FILEIO: Too many lockers of file %s in lock file %s.\n",
                 self->base, list.c_str());
         fclose(f);
         return FALSE;
      }
   }
   fclose(f);

   if (!found) {
      Log("FILEIO: Trying to unlock file %s, but this process (PID %d) is not "
          "a registered reader in lock file %s.\n", self->base, self->pid,
          list.c_str());
      return FALSE;
   }
   if (rebuilt.empty()) {
      if (unlink(list.c_str()) != 0) {
         Warning("FILEIO: Cannot unlink lock file %s (%s).\n", list.c_str(),
                 Err_LastErrnoText());
         return FALSE;
      }
      return TRUE;
   }
   return FileLockInstallList(self, FALSE, rebuilt.c_str(), FALSE);
}


Bool
FileLock_Unlock(const char *path, Bool shared)
{
   FileLockSelf self;
   Bool ok;

   ASSERT(path != NULL);
   if (fileLockSettings.useFlock) {
      return FileLockFlockUnlock(path);
   }
   if (!FileLockSetPaths(&self, path)) {
      return FALSE;
   }
   Bool hasHost = FileLockSetSelf(&self,
                                  Preference_GetBool(FALSE, "fake.diskremote"));

   if (!shared) {
      std::string writer = FileLockName(&self, WRITELOCK);

      if (unlink(writer.c_str()) != 0) {
         Log("FILEIO: Cannot remove lock file %s (%s).\n", writer.c_str(),
             Err_LastErrnoText());
         Log("FILEIO: Failed to unlock %s.\n", self.base);
         return FALSE;
      }
      return TRUE;
   }

   if (!hasHost) {
      Warning("FILEIO: This computer does not have a valid host name so it "
              "cannot lock remote file %s.\n", self.base);
      return FALSE;
   }
   if (!FileLockTakeGuard(&self)) {
      if (!FileLockDirWritable(&self)) {
         Warning("FILEIO: Implicit unlock succeeded for file %s on readonly "
                 "file system %s.\n", self.base, self.dir);
         return TRUE;
      }
      return FALSE;
   }
   ok = FileLockUnlockShared(&self);
   FileLockReleaseGuard(&self);
   return ok;
}


void
FileLock_Init(Bool useFlock, int lockerPid, Bool flag)
{
   fileLockSettings.useFlock = useFlock;
   fileLockSettings.lockerPid = lockerPid;
   fileLockSettings.flag = flag;
}


/* TRUE for "<anything>.TMPREDO_<six characters>.WRITELOCK". */
static Bool
FileLockIsRedoLock(const char *name)
{
   static const char tag[] = ".TMPREDO_";
   static const char end[] = WRITELOCK;
   size_t len = strlen(name);
   size_t tail = (sizeof tag - 1) + 6 + (sizeof end - 1);

   return len >= tail && strcmp(name + len - (sizeof end - 1), end) == 0 &&
          strncmp(name + len - tail, tag, sizeof tag - 1) == 0;
}


void
FileLock_CleanStaleRedoLocks(const char *directory)
{
   FileLockSelf self;
   DIR *d;
   struct dirent *de;

   ASSERT(directory != NULL);
   memset(&self, 0, sizeof self);
   Str_Strncat(self.dir, sizeof self.dir, directory, sizeof self.dir - 1);
   if (!FileLockSetSelf(&self, FALSE)) {
      self.host = NULL;   /* only entries without host could be ours */
   }
   d = opendir(directory);
   if (d == NULL) {
      return;
   }
   while ((de = readdir(d)) != NULL) {
      if (!FileLockIsRedoLock(de->d_name)) {
         continue;
      }
      std::string lockName = std::string(directory) + "/" + de->d_name;
      std::string locked = lockName.substr(0, lockName.size() -
                                              (sizeof WRITELOCK - 1));
      FileLockEntry e;

      switch (FileLockReadFirst(lockName.c_str(), &e)) {
      case FILELOCK_READ_OK: {
         Bool ours = self.remote ? self.host != NULL &&
                                   strcmp(e.host, self.host) == 0
                                 : e.host[0] == '\0';
         if (ours && FileLockProcessGone(e.pid)) {
            File_Unlink(locked.c_str());
            File_Unlink(lockName.c_str());
         }
         break;
      }
      case FILELOCK_READ_NO_LINE:
      case FILELOCK_READ_BAD_FORMAT:
         FileLockRemoveStale(lockName.c_str(), &e.st);
         break;
      default:
         break;
      }
   }
   closedir(d);
}
