/* fileIOPosix.cpp --
 *    FileIO on POSIX descriptors: opens with lock files and privileges,
 *    EINTR-safe reads and writes, and vectored transfers that gather many
 *    small pieces into one buffer (positioned ones go to preadv/pwritev).
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>

#include "fileIO.h"
#include "fileIOInt.h"
#include "fileLock.h"
#include "iovector.h"
#include "log.h"
#include "processConfig.h"
#include "sysIds.h"
#include "vm_assert.h"

#ifndef O_LARGEFILE
#define O_LARGEFILE 0
#endif

/* Coalescing settings, read once per process. */
static struct {
   Bool enable;
   int32 count;
   int32 size;
} fileIOCoalesce;
static std::once_flag fileIOCoalesceOnce;


static void
FileIOReadCoalesceSettings(void)
{
   fileIOCoalesce.enable =
      ProcessConfig_GetBool(TRUE, "filePosix.coalesce.enable");
   fileIOCoalesce.count = ProcessConfig_GetInt(5, "filePosix.coalesce.count");
   fileIOCoalesce.size = ProcessConfig_GetInt(16384, "filePosix.coalesce.size");
}


Bool
FileIOCoalesceWanted(int numEntries, size_t totalSize, Bool positioned)
{
   if (numEntries <= 1) {
      return FALSE;
   }
   if (positioned) {
      return TRUE;
   }
   std::call_once(fileIOCoalesceOnce, FileIOReadCoalesceSettings);
   return fileIOCoalesce.enable && numEntries > fileIOCoalesce.count &&
          totalSize / (size_t)numEntries < (size_t)fileIOCoalesce.size;
}


/*
 * FileIOCoalesce --
 *    One buffer of totalSize bytes standing for the entries; for a write
 *    it holds their bytes. *single describes it.
 */
static void *
FileIOCoalesce(struct iovec const *entries, int numEntries, size_t totalSize,
               Bool isWrite, struct iovec *single)
{
   void *buf = malloc(totalSize > 0 ? totalSize : 1);

   ASSERT_MEM_ALLOC(buf);
   if (isWrite) {
      IOVector_GatherToBuffer(entries, (uint32)numEntries, buf, totalSize);
   }
   single->iov_base = buf;
   single->iov_len = totalSize;
   return buf;
}


/*
 * FileIODecoalesce --
 *    After a read, hands the bytes that arrived to the entries; frees the
 *    buffer either way.
 */
static void
FileIODecoalesce(void *buf, struct iovec const *entries, int numEntries,
                 size_t bytesRead, Bool isWrite)
{
   if (!isWrite && bytesRead > 0) {
      IOVector_ScatterFromBuffer(buf, bytesRead, entries, (uint32)numEntries);
   }
   free(buf);
}


/*
 * FileIOErrnoToResult --
 *    The result code of a failed open.
 */
static FileIOResult
FileIOErrnoToResult(int error)
{
   switch (error) {
   case EACCES:
      return FILEIO_NO_PERMISSION;
   case EEXIST:
      return FILEIO_OPEN_ERROR_EXIST;
   case ENOENT:
      return FILEIO_FILE_NOT_FOUND;
   default:
      return FILEIO_ERROR;
   }
}


/*
 * FileIOOpenFlags --
 *    The system open flags of FileIO's flags and action.
 */
static int
FileIOOpenFlags(uint32 flags, FileIOOpenAction action)
{
   int sys;

   if (flags & FILEIO_OPEN_ACCESS_WRITE) {
      sys = (flags & FILEIO_OPEN_ACCESS_READ) ? O_RDWR : O_WRONLY;
   } else {
      sys = O_RDONLY;
   }
   if (flags & FILEIO_OPEN_SYNC) {
      sys |= O_SYNC;
   }
   if (flags & FILEIO_OPEN_UNBUFFERED) {
      sys |= O_DIRECT;
   }
   if (flags & FILEIO_OPEN_NONBLOCK) {
      sys |= O_NONBLOCK;
   }
   if ((flags & FILEIO_OPEN_EXCLUSIVE_READ) &&
       (flags & FILEIO_OPEN_EXCLUSIVE_WRITE)) {
      sys |= O_EXCL;
   }
   sys |= O_LARGEFILE;

   switch (action) {
   case FILEIO_OPEN:
      break;
   case FILEIO_OPEN_EMPTY:
      sys |= O_TRUNC;
      break;
   case FILEIO_OPEN_CREATE:
      sys |= O_CREAT;
      break;
   case FILEIO_OPEN_CREATE_SAFE:
      sys |= O_CREAT | O_EXCL;
      break;
   case FILEIO_OPEN_CREATE_EMPTY:
      sys |= O_CREAT | O_TRUNC;
      break;
   default:
      NOT_REACHED();
   }
   return sys;
}


/*
 * FileIO_Open --
 *    Opens path; see fileIO.h.
 */
FileIOResult
FileIO_Open(FileIOHandle *fd, const char *path, uint32 flags,
            FileIOOpenAction action)
{
   Bool shared = (flags & FILEIO_OPEN_ACCESS_WRITE) == 0;
   char *lockPath = NULL;
   int sysFlags;
   int posix;

   ASSERT(fd != NULL && path != NULL);
   FileIO_Invalidate(fd);

   if (flags & FILEIO_OPEN_LOCKED) {
      if (FileLock_Lock(path, shared) < 1) {
         Warning("FILEIO: Failed to get a lock for file '%s'.\n", path);
         return FILEIO_LOCK_FAILED;
      }
      lockPath = strdup(path);
      ASSERT_MEM_ALLOC(lockPath);
   }

   sysFlags = FileIOOpenFlags(flags, action);

   if (flags & FILEIO_OPEN_PRIVILEGED) {
      /* Back to the effective user the caller had, which is the real user
       * whenever root was dropped the usual way. */
      uid_t euid = geteuid();

      Sys_SetResUid((uid_t)-1, 0, (uid_t)-1);
      posix = open(path, sysFlags, 0600);
      int saved = errno;
      Sys_SetResUid((uid_t)-1, euid, (uid_t)-1);
      errno = saved;
   } else {
      posix = open(path, sysFlags, 0600);
   }

   if (posix == -1) {
      int saved = errno;

      if (lockPath != NULL) {
         FileLock_Unlock(lockPath, shared);
         free(lockPath);
      }
      errno = saved;
      return FileIOErrnoToResult(saved);
   }

   if ((flags & FILEIO_OPEN_DELETE_ASAP) && unlink(path) != 0) {
      int saved = errno;

      close(posix);
      if (lockPath != NULL) {
         FileLock_Unlock(lockPath, shared);
         free(lockPath);
      }
      errno = saved;
      return FILEIO_ERROR;
   }

   fd->posix = posix;
   fd->flags = flags;
   fd->lockPath = lockPath;
   return FILEIO_SUCCESS;
}


/*
 * FileIO_Close --
 *    Closes the descriptor and releases the lock files; the handle is
 *    invalid afterwards whatever close said.
 */
int
FileIO_Close(FileIOHandle *fd)
{
   int err;

   ASSERT(fd != NULL);
   err = close(fd->posix) == 0 ? 0 : -1;
   if (fd->lockPath != NULL) {
      int saved = errno;

      FileLock_Unlock(fd->lockPath, (fd->flags & FILEIO_OPEN_ACCESS_WRITE) == 0);
      free(fd->lockPath);
      errno = saved;
   }
   FileIO_Invalidate(fd);
   return err;
}


FileIOResult
FileIO_Read(FileIOHandle *fd, void *buf, size_t length, size_t *actual)
{
   size_t done = 0;
   FileIOResult result = FILEIO_SUCCESS;

   while (done < length) {
      ssize_t n = read(fd->posix, (uint8 *)buf + done, length - done);

      if (n > 0) {
         done += (size_t)n;
      } else if (n == 0) {
         result = FILEIO_READ_ERROR_EOF;
         break;
      } else if (errno != EINTR) {
         result = FILEIO_ERROR;
         break;
      }
   }
   if (actual != NULL) {
      *actual = done;
   }
   return result;
}


FileIOResult
FileIO_Write(FileIOHandle *fd, const void *buf, size_t length, size_t *actual)
{
   size_t done = 0;
   FileIOResult result = FILEIO_SUCCESS;

   while (done < length) {
      ssize_t n = write(fd->posix, (const uint8 *)buf + done, length - done);

      if (n > 0) {
         done += (size_t)n;
         continue;
      }
      if (n < 0 && errno == EINTR) {
         continue;
      }
      /* A write that moves nothing would loop for ever: count it failed. */
      int error = n < 0 ? errno : 0;
      switch (error) {
      case EFBIG:
         result = FILEIO_WRITE_ERROR_FBIG;
         break;
      case ENOSPC:
         result = FILEIO_WRITE_ERROR_NOSPC;
         break;
      case EDQUOT:
         result = FILEIO_WRITE_ERROR_DQUOT;
         break;
      default:
         result = FILEIO_ERROR;
         break;
      }
      Log("FILEIO: Write failed %d.\n", error);
      errno = error;
      break;
   }
   if (actual != NULL) {
      *actual = done;
   }
   return result;
}


int64
FileIO_Seek(const FileIOHandle *fd, int64 distance, FileIOSeekOrigin origin)
{
   int whence;

   switch (origin) {
   case FILEIO_SEEK_BEGIN:
      whence = SEEK_SET;
      break;
   case FILEIO_SEEK_CURRENT:
      whence = SEEK_CUR;
      break;
   case FILEIO_SEEK_END:
      whence = SEEK_END;
      break;
   default:
      NOT_REACHED();
   }
   return (int64)lseek(fd->posix, (off_t)distance, whence);
}


Bool
FileIO_Truncate(FileIOHandle *fd, uint64 length)
{
   return ftruncate(fd->posix, (off_t)length) == 0;
}


int64
FileIO_GetSize(const FileIOHandle *fd)
{
   struct stat st;

   if (fstat(fd->posix, &st) != 0) {
      return -1;
   }
   return (int64)st.st_size;
}


/*
 * FileIO_Sync --
 *    fsync of the file when "fileIO.useFsync" says so; otherwise every
 *    file system is flushed.
 */
int
FileIO_Sync(const FileIOHandle *fd)
{
   if (ProcessConfig_GetBool(FALSE, "fileIO.useFsync")) {
      return fsync(fd->posix);
   }
   sync();
   return 0;
}


FileIOResult
FileIO_Access(const char *path, int accessMode)
{
   int mode = 0;

   if (accessMode & FILEIO_ACCESS_READ) {
      mode |= R_OK;
   }
   if (accessMode & FILEIO_ACCESS_WRITE) {
      mode |= W_OK;
   }
   if (accessMode & FILEIO_ACCESS_EXEC) {
      mode |= X_OK;
   }
   if (accessMode & FILEIO_ACCESS_EXISTS) {
      mode |= F_OK;
   }
   return access(path, mode) == 0 ? FILEIO_SUCCESS : FILEIO_ERROR;
}


/*
 * FileIO_Readv --
 *    One readv into the entries (through one buffer when they are many
 *    and small): all of totalSize is success, fewer bytes eof.
 */
FileIOResult
FileIO_Readv(FileIOHandle *fd, struct iovec const *entries, int numEntries,
             size_t totalSize, size_t *actual)
{
   struct iovec single;
   struct iovec const *vec = entries;
   int count = numEntries;
   void *buf = NULL;
   ssize_t n;
   FileIOResult result;

   if (actual != NULL) {
      *actual = 0;
   }
   if (numEntries <= 0) {
      return FILEIO_ERROR;
   }
   if (FileIOCoalesceWanted(numEntries, totalSize, FALSE)) {
      buf = FileIOCoalesce(entries, numEntries, totalSize, FALSE, &single);
      vec = &single;
      count = 1;
   }

   n = readv(fd->posix, vec, count);
   if (n < 0) {
      result = FILEIO_ERROR;
   } else {
      result = (size_t)n == totalSize ? FILEIO_SUCCESS : FILEIO_READ_ERROR_EOF;
      if (actual != NULL) {
         *actual = (size_t)n;
      }
   }

   if (buf != NULL) {
      int saved = errno;
      FileIODecoalesce(buf, entries, numEntries, n > 0 ? (size_t)n : 0, FALSE);
      errno = saved;
   }
   return result;
}


/*
 * FileIO_Writev --
 *    writev until totalSize bytes are out. A partial write that stops
 *    between entries goes on with the next; one that stops inside an
 *    entry fails.
 */
FileIOResult
FileIO_Writev(FileIOHandle *fd, struct iovec const *entries, int numEntries,
              size_t totalSize, size_t *actual)
{
   struct iovec single;
   struct iovec const *vec = entries;
   int count = numEntries;
   void *buf = NULL;
   size_t done = 0;
   FileIOResult result = FILEIO_SUCCESS;

   if (FileIOCoalesceWanted(numEntries, totalSize, FALSE)) {
      buf = FileIOCoalesce(entries, numEntries, totalSize, TRUE, &single);
      vec = &single;
      count = 1;
   }

   while (done < totalSize) {
      ssize_t n;

      if (count <= 0) {
         /* The entries hold less than totalSize. */
         result = FILEIO_ERROR;
         break;
      }
      n = writev(fd->posix, vec, count > IOV_MAX ? IOV_MAX : count);
      if (n < 0) {
         result = FILEIO_ERROR;
         break;
      }
      done += (size_t)n;
      if (done >= totalSize) {
         break;
      }

      /* Skip the entries written whole; stopping inside one is an error. */
      size_t left = (size_t)n;
      while (count > 0 && left >= vec->iov_len) {
         left -= vec->iov_len;
         vec++;
         count--;
      }
      if (left != 0) {
         result = FILEIO_ERROR;
         break;
      }
   }

   if (buf != NULL) {
      int saved = errno;
      FileIODecoalesce(buf, entries, numEntries, 0, TRUE);
      errno = saved;
   }
   if (actual != NULL) {
      *actual = done;
   }
   return result;
}


/*
 * FileIO_TransferAt --
 *    pread/pwrite (one entry) or preadv/pwritev of the entries at the
 *    running offset, straight into or out of them. A short count goes on
 *    from where it stopped, inside an entry if need be; a failing call or
 *    end of file ends the loop.
 */
FileIOResult
FileIO_TransferAt(FileIOHandle *fd, struct iovec const *entries,
                  int numEntries, uint64 offset, size_t totalSize,
                  Bool isWrite, size_t *actual)
{
   struct iovec const *vec = entries;
   int count = numEntries;
   struct iovec partial;    /* the rest of an entry a short count cut */
   Bool inPartial = FALSE;
   size_t done = 0;
   Bool failed = FALSE;

   if (actual != NULL) {
      *actual = 0;
   }
   if (numEntries <= 0) {
      return FILEIO_ERROR;
   }
   while (count > 0 && done < totalSize) {
      struct iovec const *callVec = vec;
      int callCount = count > IOV_MAX ? IOV_MAX : count;
      struct iovec first[1];

      if (inPartial) {
         /* The cut entry goes first; the ones after it stay as given. */
         first[0] = partial;
         callVec = first;
         callCount = 1;
      }
      /* One entry goes by pread/pwrite: the kernel's cheaper path. */
      ssize_t n;
      if (callCount == 1) {
         n = isWrite ? pwrite(fd->posix, callVec[0].iov_base,
                              callVec[0].iov_len, (off_t)offset)
                     : pread(fd->posix, callVec[0].iov_base,
                             callVec[0].iov_len, (off_t)offset);
      } else {
         n = isWrite ? pwritev(fd->posix, callVec, callCount, (off_t)offset)
                     : preadv(fd->posix, callVec, callCount, (off_t)offset);
      }
      if (n < 0 || (n == 0 && isWrite)) {
         failed = TRUE;
         break;
      }
      if (n == 0) {
         break;
      }
      done += (size_t)n;
      offset += (uint64)n;

      size_t left = (size_t)n;
      if (inPartial) {
         if (left < partial.iov_len) {
            partial.iov_base = (char *)partial.iov_base + left;
            partial.iov_len -= left;
            continue;
         }
         inPartial = FALSE;
         vec++;
         count--;
         continue;
      }
      while (count > 0 && left >= vec->iov_len) {
         left -= vec->iov_len;
         vec++;
         count--;
      }
      if (left > 0) {
         partial.iov_base = (char *)vec->iov_base + left;
         partial.iov_len = vec->iov_len - left;
         inPartial = TRUE;
      }
   }
   if (actual != NULL) {
      *actual = done;
   }
   if (done == totalSize) {
      return FILEIO_SUCCESS;
   }
   return failed || isWrite ? FILEIO_ERROR : FILEIO_READ_ERROR_EOF;
}


/* Success only when totalSize bytes moved. */
static FileIOResult
FileIOPositioned(FileIOHandle *fd, struct iovec const *entries,
                 int numEntries, uint64 offset, size_t totalSize,
                 Bool isWrite)
{
   if (numEntries <= 0) {
      return totalSize == 0 ? FILEIO_SUCCESS : FILEIO_ERROR;
   }
   FileIOResult r = FileIO_TransferAt(fd, entries, numEntries, offset,
                                      totalSize, isWrite, NULL);
   return r == FILEIO_SUCCESS ? FILEIO_SUCCESS : FILEIO_ERROR;
}


FileIOResult
FileIO_Preadv(FileIOHandle *fd, struct iovec const *entries, int numEntries,
              uint64 offset, size_t totalSize)
{
   return FileIOPositioned(fd, entries, numEntries, offset, totalSize, FALSE);
}


FileIOResult
FileIO_Pwritev(FileIOHandle *fd, struct iovec const *entries, int numEntries,
               uint64 offset, size_t totalSize)
{
   return FileIOPositioned(fd, entries, numEntries, offset, totalSize, TRUE);
}


/*
 * FileIO_Pread / FileIO_Pwrite --
 *    One-buffer positioned transfers. Their result is the vectored one, so
 *    a short transfer (an empty or short file) is never reported as
 *    success.
 */
FileIOResult
FileIO_Pread(FileIOHandle *fd, void *buf, size_t length, uint64 offset)
{
   struct iovec entry = { buf, length };

   return FileIO_Preadv(fd, &entry, 1, offset, length);
}


FileIOResult
FileIO_Pwrite(FileIOHandle *fd, const void *buf, size_t length, uint64 offset)
{
   struct iovec entry = { (void *)buf, length };

   return FileIO_Pwritev(fd, &entry, 1, offset, length);
}


/*
 * FileIO_AttachFd --
 *    A handle for a descriptor opened elsewhere.
 */
void
FileIO_AttachFd(FileIOHandle *fd, int posix, int openFlags)
{
   FileIO_Invalidate(fd);
   fd->posix = posix;
   switch (openFlags & O_ACCMODE) {
   case O_RDWR:
      fd->flags |= FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
      break;
   case O_WRONLY:
      fd->flags |= FILEIO_OPEN_ACCESS_WRITE;
      break;
   default:
      break;
   }
   if ((openFlags & O_SYNC) == O_SYNC) {
      fd->flags |= FILEIO_OPEN_SYNC;
   }
}
