/* replaceFile.cpp --
 *    A rewritten disk file goes in the place of the old one by a rename:
 *    never a delete first, and across file systems only after a complete,
 *    synced copy lies beside the old file.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskLibInt.h"
#include "file.h"
#include "log.h"
#include "replaceFile.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Replaces a file by renaming a synced new one over it, and falls back to a copy in the target's
// directory when the rename would cross file systems. DiskLibReplaceFile drives this through
// SyncFile, CopyBeside and CopyData. Directory syncs, and the file syncs callers hand to
// DiskLibSyncLater, can be put off in a per-thread batch that the outermost DiskLibSyncEnd works
// through.
const size_t kCopyChunk = 1 << 20;


DiskLibError
ErrnoError(int e)
{
   // A full disk and an exceeded quota give the same result, so callers have one lack-of-space
   // error to test for.
   return e == ENOSPC || e == EDQUOT
             ? DiskLib_MakeError(DISKLIBERR_NOSPACE, 0)
             : DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)e);
}


int
SyncFile(const char *path)
{
   int fd = open(path, O_RDONLY);
   if (fd < 0) {
      return errno;
   }
   // errno is read before close, which may change it.
   int e = fsync(fd) == 0 ? 0 : errno;
   close(fd);
   return e;
}


/* Gives fd the permission bits of st and, where the user may, its owner. */
void
TakeModeAndOwner(int fd, const struct stat *st)
{
   (void)fchmod(fd, st->st_mode & 07777);
   // Changing the owner usually needs privilege; the second try keeps the owner (uid -1) and sets
   // only the group.
   if (fchown(fd, st->st_uid, st->st_gid) != 0) {
      (void)fchown(fd, (uid_t)-1, st->st_gid);
   }
}


/* Copies the data regions of from into to (holes stay holes), then sets
 * the size; 0 or the errno of the failure. */
int
CopyData(int from, int to)
{
   struct stat st;
   if (fstat(from, &st) != 0) {
      return errno;
   }
   uint8 *buf = (uint8 *)malloc(kCopyChunk);
   if (buf == NULL) {
      PANIC_MEM_FAILURE();
   }
   int e = 0;
   Bool first = TRUE;
   off_t at = 0;
   while (e == 0 && at < st.st_size) {
      // Example: a 4 MB file with data only in its first 1.5 MB gives data 0 and hole 1.5 MB, is
      // read as 1 MB and 0.5 MB, and the next search ends with ENXIO. The ftruncate below then
      // makes the copy 4 MB long.
      off_t data = lseek(from, at, SEEK_DATA);
      if (data < 0) {
         if (errno == ENXIO) {
            break;                       /* only a hole is left */
         }
         if (errno != EINVAL) {
            e = errno;
            break;
         }
         data = at;                      /* no hole support: copy it all */
      }
      off_t hole = lseek(from, data, SEEK_HOLE);
      if (hole < 0) {
         // Without a hole position the region runs to the end of the file.
         hole = st.st_size;
      }
      for (at = data; e == 0 && at < hole;) {
         size_t n = (size_t)(hole - at) < kCopyChunk ? (size_t)(hole - at)
                                                     : kCopyChunk;
         ssize_t r = pread(from, buf, n, at);
         if (r < 0 && errno == EINTR) {
            continue;
         }
         if (r <= 0) {
            // The file ended before the size taken at the start; without an error here the loop
            // would read at the same offset forever.
            e = r == 0 ? EIO : errno;
         } else if (!DiskLibWriteAll(to, buf, (size_t)r, at)) {
            e = errno;
         } else {
            at += r;
            if (first) {
               first = FALSE;
               DiskLibStopPoint("replace.besidePartial");
            }
         }
      }
   }
   free(buf);
   // A hole at the end was never written, so the size has to be set by itself.
   if (e == 0 && ftruncate(to, st.st_size) != 0) {
      e = errno;
   }
   if (e == 0 && fsync(to) != 0) {
      e = errno;
   }
   return e;
}


/* Copies newFile to beside (a new file with path's mode); 0 or errno. A
 * failed copy is removed. */
int
CopyBeside(const char *newFile, const char *beside, const struct stat *old)
{
   int from = open(newFile, O_RDONLY);
   if (from < 0) {
      return errno;
   }
   // A leftover of an interrupted run would make the O_EXCL open below fail.
   if (File_UnlinkIfExists(beside) != 0) {
      int e = errno;
      close(from);
      return e;
   }
   // Only the owner can read the copy until it takes the old file's mode; with no old file it
   // keeps 0600.
   int to = open(beside, O_WRONLY | O_CREAT | O_EXCL, 0600);
   if (to < 0) {
      int e = errno;
      close(from);
      return e;
   }
   if (old != NULL) {
      TakeModeAndOwner(to, old);
   }
   int e = CopyData(from, to);
   close(from);
   // close can report a late write error, but an earlier error is the one kept.
   if (close(to) != 0 && e == 0) {
      e = errno;
   }
   if (e != 0) {
      unlink(beside);
   }
   return e;
}

} // namespace


Bool
DiskLibWriteAll(int fd, const void *buf, size_t n, off_t at)
{
   const uint8 *p = (const uint8 *)buf;
   while (n > 0) {
      // pwrite may write less than asked, so the loop moves on by w and writes the rest.
      ssize_t w = pwrite(fd, p, n, at);
      if (w < 0 && errno == EINTR) {
         continue;
      }
      if (w <= 0) {
         if (w == 0) {
            // A write of 0 bytes sets no errno, and callers read errno after FALSE.
            errno = EIO;
         }
         return FALSE;
      }
      p += w;
      n -= (size_t)w;
      at += w;
   }
   return TRUE;
}


namespace {

/* The sync batch of this thread. */
struct SyncBatch {
   // Number of open Begin calls; paths are noted only while it is above 0.
   int depth = 0;
   std::vector<std::string> files;
   std::vector<std::string> dirs;
};

thread_local SyncBatch syncBatch;


void
Note(std::vector<std::string> &list, const std::string &path)
{
   // Each path is kept once, in the order first noted.
   if (std::find(list.begin(), list.end(), path) == list.end()) {
      list.push_back(path);
   }
}


std::string
DirectoryOf(const char *path)
{
   char *dir = NULL;
   File_GetPathName(path, &dir, NULL);
   // A bare file name lies in the current directory.
   std::string d = dir != NULL && dir[0] != '\0' ? dir : ".";
   free(dir);
   return d;
}


int
SyncPath(const std::string &path, int flags)
{
   int fd = open(path.c_str(), flags);
   if (fd < 0) {
      return errno;
   }
   int e = fsync(fd) == 0 ? 0 : errno;
   close(fd);
   return e;
}

} // namespace


void
DiskLibSyncDirectory(const char *path)
{
   if (syncBatch.depth > 0) {
      Note(syncBatch.dirs, DirectoryOf(path));
      return;
   }
   (void)SyncPath(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
}


void
DiskLibSyncBegin(void)
{
   syncBatch.depth++;
}


Bool
DiskLibSyncLater(const char *path)
{
   if (syncBatch.depth == 0) {
      // FALSE leaves the sync to the caller.
      return FALSE;
   }
   Note(syncBatch.files, path);
   return TRUE;
}


DiskLibError
DiskLibSyncEnd(void)
{
   ASSERT(syncBatch.depth > 0);
   // Begin, Begin, End, End: the first End brings depth to 1 and returns success with nothing
   // synced, the second syncs everything noted.
   if (--syncBatch.depth > 0) {
      return DISKLIBERR_SUCCESS;
   }
   int first = 0;
   /* Files before the directories that name them. A file gone since
    * (a failed operation removes what it made) needs no sync. */
   for (const std::string &f : syncBatch.files) {
      int e = SyncPath(f, O_RDONLY);
      // The remaining files are still synced after a failure; only the first error is returned.
      if (e != 0 && e != ENOENT && first == 0) {
         Log(LGPFX "Failed to sync '%s': %s.\n", f.c_str(), strerror(e));
         first = e;
      }
   }
   for (const std::string &d : syncBatch.dirs) {
      (void)SyncPath(d, O_RDONLY | O_DIRECTORY);
   }
   // Emptied after a failure too, so the next batch starts without old paths.
   syncBatch.files.clear();
   syncBatch.dirs.clear();
   if (first != 0) {
      return DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32)first);
   }
   return DISKLIBERR_SUCCESS;
}


DiskLibError
DiskLibReplaceFile(const char *path, const char *newFile)
{
   struct stat old;

   if (path == NULL || newFile == NULL) {
      return DISKLIBERR_INVAL;
   }
   Bool haveOld = stat(path, &old) == 0;
   // Synced before the rename, or a crash could leave the name on a file whose data never reached
   // the disk.
   int e = SyncFile(newFile);
   if (e != 0) {
      Log(LGPFX "Failed to sync '%s': %s.\n", newFile, strerror(e));
      return ErrnoError(e);
   }
   if (haveOld) {
      int fd = open(newFile, O_RDONLY);
      if (fd >= 0) {
         TakeModeAndOwner(fd, &old);
         close(fd);
      }
   }
   DiskLibStopPoint("replace.newSynced");
   if (rename(newFile, path) == 0) {
      DiskLibSyncDirectory(path);
      DiskLibStopPoint("replace.renamed");
      return DISKLIBERR_SUCCESS;
   }
   // Only a rename across file systems is worth the copy; other errors end here with both files
   // untouched.
   if (errno != EXDEV) {
      e = errno;
      Log(LGPFX "Failed to rename '%s' to '%s': %s.\n", newFile, path,
          strerror(e));
      return ErrnoError(e);
   }

   /* Another file system: a whole, synced copy beside the old file first. */
   const char *ext = DiskLib_GetOptions()->tmpShrinkDefragExtension;
   // Same directory as path, so the second rename stays on one file system.
   char *beside = Str_Asprintf(NULL, "%s%s", path,
                               ext != NULL && ext[0] != '\0' ? ext
                                                             : ".dfgshkgrw-tmp");
   if (beside == NULL) {
      PANIC_MEM_FAILURE();
   }
   e = CopyBeside(newFile, beside, haveOld ? &old : NULL);
   if (e == 0) {
      DiskLibSyncDirectory(beside);
      DiskLibStopPoint("replace.besideSynced");
      if (rename(beside, path) != 0) {
         e = errno;
         unlink(beside);
      }
   }
   if (e != 0) {
      Log(LGPFX "Failed to copy '%s' to '%s': %s.\n", newFile, beside,
          strerror(e));
      free(beside);
      return ErrnoError(e);
   }
   free(beside);
   DiskLibSyncDirectory(path);
   DiskLibStopPoint("replace.renamed");
   // path already holds the new contents, so a newFile that stays behind is logged and not
   // reported as a failure.
   if (unlink(newFile) != 0) {
      Log(LGPFX "Failed to remove '%s': %s.\n", newFile, strerror(errno));
   }
   return DISKLIBERR_SUCCESS;
}
