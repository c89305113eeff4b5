/* snapshotFiles.cpp --
 *    Whole files read into memory and written back: configuration and
 *    NVRAM files restored from a snapshot or copied for a clone.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"
#include "log.h"
#include "snapshotInt.h"
#include "str.h"
#include "vm_assert.h"

namespace {

SnapshotError
FileError(FileIOResult res)
{
   return Snapshot_MakeError(SSTERR_FILEIO, res);
}

/* Flushes the directory entry of a rename; a failure only costs
 * durability, the file itself is complete. */
void
SyncDirectory(const char *path)
{
   char *dir = NULL;
   File_GetPathName(path, &dir, NULL);
   int fd = open(dir != NULL && *dir != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY);
   if (fd >= 0) {
      fsync(fd);
      close(fd);
   }
   free(dir);
}

} // namespace


SnapshotError
SnapshotReadFile(const char *path, uint8 **buffer, uint64 *size)
{
   int64 length = File_Exists(path) ? File_GetSizeByPath(path) : -1;
   FileIOHandle fd;

   *buffer = NULL;
   if (length < 0) {
      *size = SNAPSHOT_NO_FILE;
      return Snapshot_MakeError(SSTERR_NOTFOUND, 0);
   }
   *size = (uint64)length;

   FileIO_Invalidate(&fd);
   FileIOResult res = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
   if (res != FILEIO_SUCCESS) {
      return FileError(res);
   }
   uint8 *data = (uint8 *)malloc(length + 1);
   ASSERT_MEM_ALLOC(data);
   size_t got = 0;
   res = length == 0 ? FILEIO_SUCCESS : FileIO_Read(&fd, data, length, &got);
   FileIO_Close(&fd);
   if (res != FILEIO_SUCCESS || got != (size_t)length) {
      free(data);
      return FileError(res != FILEIO_SUCCESS ? res : FILEIO_READ_ERROR_EOF);
   }
   data[length] = 0;
   *buffer = data;
   return Snapshot_MakeError(SSTERR_SUCCESS, 0);
}


/*
 * The new file is made as a temporary file beside the target, synced and
 * then renamed over it, so a process killed midway leaves the old file or
 * the new one, never a part of either.
 */
SnapshotError
SnapshotReplaceFile(const char *path, SnapshotFillFunc fill, void *data)
{
   static uint32 counter;
   FileIOHandle fd;
   FileIOResult res = FILEIO_OPEN_ERROR_EXIST;
   char *tmp = NULL;
   struct stat st;

   FileIO_Invalidate(&fd);
   for (int tries = 0; tries < 100 && res == FILEIO_OPEN_ERROR_EXIST; tries++) {
      free(tmp);
      tmp = Str_Asprintf(NULL, "%s.tmp%08x", path,
                         (uint32)getpid() * 2654435761u + counter++);
      ASSERT_MEM_ALLOC(tmp);
      res = FileIO_Open(&fd, tmp, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_SAFE);
   }
   if (res != FILEIO_SUCCESS) {
      Log("SNAPSHOT: Unable to create '%s'.\n", tmp);
      free(tmp);
      return FileError(res);
   }
   /* A rewritten file keeps the permissions it had. */
   if (stat(path, &st) == 0) {
      fchmod(fd.posix, st.st_mode & 07777);
   }
   SnapshotError err = fill(tmp, &fd, data);
   res = FILEIO_SUCCESS;
   if (SNAPSHOT_SUCCEEDED(err) && fsync(fd.posix) != 0) {
      res = errno == ENOSPC ? FILEIO_WRITE_ERROR_NOSPC : FILEIO_ERROR;
   }
   if (FileIO_Close(&fd) != 0 && res == FILEIO_SUCCESS) {
      res = FILEIO_ERROR;
   }
   if (SNAPSHOT_SUCCEEDED(err) && res == FILEIO_SUCCESS && rename(tmp, path) != 0) {
      res = errno == EACCES || errno == EPERM ? FILEIO_NO_PERMISSION
                                              : FILEIO_ERROR;
   }
   if (SNAPSHOT_SUCCEEDED(err) && res != FILEIO_SUCCESS) {
      err = FileError(res);
   }
   if (SNAPSHOT_FAILED(err)) {
      Log("SNAPSHOT: Unable to write '%s': %s.\n", path, Snapshot_ErrorText(err));
      unlink(tmp);
   } else {
      SyncDirectory(path);
   }
   free(tmp);
   return err;
}


namespace {

struct Bytes {
   const uint8 *buffer;
   uint64 size;
};

SnapshotError
FillWithBytes(const char *, FileIOHandle *fd, void *data)
{
   const Bytes *b = (const Bytes *)data;
   size_t written = 0;
   FileIOResult res = b->size == 0 ? FILEIO_SUCCESS
                                   : FileIO_Write(fd, b->buffer, b->size, &written);
   return res == FILEIO_SUCCESS ? Snapshot_MakeError(SSTERR_SUCCESS, 0)
                                : FileError(res);
}

} // namespace


SnapshotError
SnapshotWriteFile(const char *path, const uint8 *buffer, uint64 size)
{
   if (size == SNAPSHOT_NO_FILE) {
      if (File_UnlinkIfExists(path) != 0) {
         return FileError(FILEIO_ERROR);
      }
      return Snapshot_MakeError(SSTERR_SUCCESS, 0);
   }
   Bytes bytes = {buffer, size};
   return SnapshotReplaceFile(path, FillWithBytes, &bytes);
}
