/* encFileCopy.cpp --
 *    Copies of encrypted (or plain) files under another key, and the
 *    re-encryption of a file in place through a temporary copy that is
 *    renamed over it.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "crypto.h"
#include "encFileInt.h"
#include "file.h"
#include "log.h"
#include "random.h"
#include "str.h"
#include "vm_assert.h"

// Copies a file's logical contents through two EncFile handles, each with its own key or none, so
// one loop serves to encrypt, decrypt or re-encrypt. Re-encryption in place takes two calls: the
// first writes a complete copy beside the original and hands back a record, and then either the
// commit or the abort takes that record and frees it. Until the commit renames the copy, the
// original is only read.
#define ENCFILE_COPY_PLAIN_BUFFER 16384

namespace {

// Also serves a half-built record: calloc left the unset names NULL, which free accepts. It
// touches no file, so a caller that wants the temporary gone must unlink it before the name is
// freed.
void
FreeCopy(EncFileReencryptedCopy *copy)
{
   free(copy->path);
   free(copy->tempPath);
   free(copy);
}

/*
 * SyncFile --
 *    Forces path's data to disk, so that a rename over another file never
 *    leaves an empty file behind after a crash. TRUE on success.
 */
Bool
SyncFile(const char *path)
{
   int fd = open(path, O_RDONLY);
   Bool ok;

   if (fd < 0) {
      return FALSE;
   }
   ok = fsync(fd) == 0;
   close(fd);
   return ok;
}

} // namespace


/*
 * EncFile_CopyReencrypted --
 *    See encFile.h.
 */
EncFileError
EncFile_CopyReencrypted(const char *sourcePath, CryptoKey *sourceKey,
                        const char *targetPath, CryptoKey *targetKey,
                        Bool overwrite)
{
   EncFile *source = NULL;
   EncFile *target = NULL;
   uint8 *buffer = NULL;
   size_t bufferSize = 0;
   uint64 left;
   EncFileError err;

   err = EncFile_Open(&source, sourcePath, FILEIO_OPEN_ACCESS_READ,
                      FILEIO_OPEN, sourceKey);
   if (err != 0) {
      return err;
   }
   left = EncFile_GetSize(source);
   // All ones means that the size is unknown; taken as a length it would keep the copy loop
   // reading past the end.
   if (left == ~(uint64)0) {
      EncFile_Close(source);
      return FILEIO_ERROR;
   }
   /* Emptying the target would destroy the source. */
   if (overwrite && File_IsSameFile(sourcePath, targetPath)) {
      EncFile_Close(source);
      return FILEIO_OPEN_ERROR_EXIST;
   }
   err = EncFile_Open(&target, targetPath,
                      FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                      overwrite ? FILEIO_OPEN_CREATE_EMPTY
                                : FILEIO_OPEN_CREATE_SAFE,
                      targetKey);
   if (err != 0) {
      /* Nothing of ours to remove: the target was refused or not made. */
      EncFile_Close(source);
      return err;
   }

   // The buffer holds one data block of the encrypted side, the source's if both are encrypted, so
   // the pieces line up with its blocks. With D 4064, 10000 bytes go as 4064, 4064 and 1872.
   if (sourceKey != NULL) {
      bufferSize = source->header.dataSize;
   } else if (targetKey != NULL) {
      bufferSize = target->header.dataSize;
   } else {
      bufferSize = ENCFILE_COPY_PLAIN_BUFFER;
   }
   buffer = (uint8 *)malloc(bufferSize);
   if (buffer == NULL) {
      err = ENCFILE_ERROR_NO_MEM;
   }

   while (err == 0 && left > 0) {
      size_t n = left < bufferSize ? (size_t)left : bufferSize;

      err = EncFile_Read(source, buffer, n, NULL);
      if (err == 0) {
         err = EncFile_Write(target, buffer, n, NULL);
      }
      left -= n;
   }

   if (buffer != NULL) {
      // The buffer held plain text, so it is wiped before the heap can reuse it.
      Crypto_Zero(buffer, bufferSize);
      free(buffer);
   }
   EncFile_Close(source);
   // Closing the target can be the first step to report a failed store, so its result counts, but
   // an earlier error is kept as the more exact one.
   if (EncFile_Close(target) != 0 && err == 0) {
      err = FILEIO_ERROR;
   }
   if (err != 0) {
      File_Unlink(targetPath);
   }
   return err;
}


/*
 * EncFile_CreateReencryptedCopy --
 *    See encFile.h.
 */
EncFileError
EncFile_CreateReencryptedCopy(const char *path, CryptoKey *oldKey,
                              CryptoKey *newKey,
                              EncFileReencryptedCopy **copy)
{
   EncFileReencryptedCopy *rec;
   uint32 suffix;
   EncFileError err;

   ASSERT(copy != NULL);
   *copy = NULL;

   rec = (EncFileReencryptedCopy *)calloc(1, sizeof *rec);
   if (rec == NULL) {
      return ENCFILE_ERROR_NO_MEM;
   }
   rec->path = strdup(path);
   if (rec->path == NULL) {
      FreeCopy(rec);
      return ENCFILE_ERROR_NO_MEM;
   }
   if (!Random_Crypto(sizeof suffix, &suffix)) {
      FreeCopy(rec);
      return ENCFILE_ERROR_CRYPTO;
   }
   // The temporary lies in the original's directory, as a rename cannot cross file systems. A
   // suffix of 0x1a2b turns "vm.hvss" into "vm.hvss.tmp00001a2b".
   rec->tempPath = Str_Asprintf(NULL, "%s.tmp%08x", path, suffix);
   if (rec->tempPath == NULL) {
      FreeCopy(rec);
      return ENCFILE_ERROR_NO_MEM;
   }

   // FALSE makes a name that is already taken an error instead of overwriting it. A failed copy
   // has removed its own target, so only the record is left to free.
   err = EncFile_CopyReencrypted(path, oldKey, rec->tempPath, newKey, FALSE);
   if (err != 0) {
      FreeCopy(rec);
      return err;
   }
   *copy = rec;
   return 0;
}


/*
 * EncFile_CommitReencryptedCopy --
 *    See encFile.h.
 */
EncFileError
EncFile_CommitReencryptedCopy(EncFileReencryptedCopy *copy)
{
   EncFileError err = 0;

   if (copy == NULL) {
      return FILEIO_ERROR;
   }
   // The data must be on disk before the rename makes it the only copy; if the sync fails, the
   // rename is not tried and the original stays.
   if (!SyncFile(copy->tempPath) ||
       !File_Rename(copy->tempPath, copy->path)) {
      Log("EncFile_CommitReencryptedCopy: cannot replace %s.\n", copy->path);
      File_Unlink(copy->tempPath);
      err = FILEIO_ERROR;
   }
   FreeCopy(copy);
   return err;
}


/*
 * EncFile_AbortReencryptedCopy --
 *    See encFile.h.
 */
void
EncFile_AbortReencryptedCopy(EncFileReencryptedCopy *copy)
{
   if (copy == NULL) {
      return;
   }
   File_Unlink(copy->tempPath);
   FreeCopy(copy);
}
