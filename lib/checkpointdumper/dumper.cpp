/* dumper.cpp --
 *    The checkpoint dumper's life cycle, result texts, accessors and the
 *    default file functions over the encrypted-file layer.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dumperInt.h"
#include "encFile.h"
#include "err.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Indexed directly by the DumperError value, so the order of the strings has to follow the enum.
const char *const errorTexts[] = {
   "The operation completed successfully.",
   "Required key was not supplied.",
   "Unrecognized data format.",
   "I/O error.",
   "Cryptography failed.",
   "Unknown error.",
   "Can't open the file",
   "Bad magic in the header",
   "Checkpoint is from a newer version",
};

EncFile *
FileOf(Dumper *d)
{
   // The cast holds because only DumperFileOpen installs the functions that call this, and it does
   // so for an EncFile it has just opened.
   return (EncFile *)d->file;
}

Bool
DumperFileClose(Dumper *d)
{
   int rc = EncFile_Close(FileOf(d));

   d->file = NULL;
   return rc == 0;
}

size_t
DumperFileRead(Dumper *d, void *buf, size_t len)
{
   size_t done = 0;
   EncFileError err = EncFile_Read(FileOf(d), buf, len, &done);

   // End of file is not logged: callers judge a short read by the returned count, and InFile reads
   // on purpose where the file may already have ended.
   if (err != 0 && err != FILEIO_READ_ERROR_EOF) {
      Log(DUMPER_LOG "file read failed with %d", (int)err);
   }
   return done;
}

size_t
DumperFileWrite(Dumper *d, const void *buf, size_t len)
{
   size_t done = 0;

   // The error code is not kept. A failure reaches the caller as a count below len, which
   // DumperWrite turns into FALSE.
   EncFile_Write(FileOf(d), buf, len, &done);
   return done;
}

void
DumperFileSeek(Dumper *d, uint64 pos)
{
   EncFile_Seek(FileOf(d), (int64)pos, 0);
}

void
DumperFileSetSize(Dumper *d, uint64 size)
{
   EncFile_SetSize(FileOf(d), size);
}

/*
 * DumperFileOpen --
 *    The default open. New files get mode 0600 from the file layer; the
 *    process's umask is left alone, other threads may be creating files.
 *    Returns the EncFile or NULL.
 */
void *
DumperFileOpen(Dumper *d, const char *path, Bool save, uint32 accessBits,
               CryptoKey *key)
{
   EncFile *file = NULL;
   FileIOOpenAction action = FILEIO_OPEN;

   // Looked up before the open, so for a save this describes what was at the path beforehand.
   d->encrypted = EncFile_CheckSignature(path) == 0;
   if (save) {
      // A save replaces the caller's accessBits in both branches: an existing file is opened for
      // reading and writing, a new one for writing only.
      if (access(path, F_OK) == 0) {
         Log(DUMPER_LOG "Modifying checkpoint file %s\n", path);
         accessBits = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
      } else {
         Log(DUMPER_LOG "Creating checkpoint file %s\n", path);
         action = FILEIO_OPEN_CREATE_EMPTY;
         accessBits = FILEIO_OPEN_ACCESS_WRITE;
      }
   }
   if (EncFile_Open(&file, path, accessBits, action, key) != 0) {
      return NULL;
   }
   // Has to follow the save branch, since it tests the access bits really used for the open.
   d->plainWrite = key == NULL && (accessBits & FILEIO_OPEN_ACCESS_WRITE) != 0;
   // Dumper_BeginRestore seeks and reads through these right after the open, so a replacement open
   // function must install its own set unless that was done beforehand.
   Dumper_SetIOFunctions(d, DumperFileClose, DumperFileRead, DumperFileWrite,
                         DumperFileSeek, DumperFileSetSize);
   return file;
}

} // namespace


const char *
Dumper_ErrorText(DumperError err)
{
   // The cast lets one comparison cover both ends: -1 becomes 4294967295 and falls through to the
   // default text.
   if ((unsigned)err < ARRAYSIZE(errorTexts)) {
      return errorTexts[err];
   }
   return "Unknown dumper error.";
}


Bool
Dumper_IsSuccess(DumperError err)
{
   return err == DUMPER_SUCCESS;
}


Dumper *
Dumper_Alloc(void)
{
   // Zeroed memory is a valid idle state: no file, no block, no zlib stream and an empty cache, so
   // Dumper_Free works on a dumper that was never opened.
   Dumper *d = (Dumper *)calloc(1, sizeof *d);

   ASSERT_MEM_ALLOC(d);
   d->openFn = DumperFileOpen;
   return d;
}


// Releases memory only. The file is closed by Dumper_EndRestore, which needs the dumper, so that
// call comes first.
void
Dumper_Free(Dumper *d)
{
   if (d == NULL) {
      return;
   }
   DumperEndZlib(d);
   DumperFreeCache(d);
   free(d);
}


DumperOpenFunc
Dumper_SetOpenFunction(Dumper *d, DumperOpenFunc open)
{
   DumperOpenFunc old = d->openFn;

   d->openFn = open;
   return old;
}


void
Dumper_SetIOFunctions(Dumper *d, DumperCloseFunc close, DumperReadFunc read,
                      DumperWriteFunc write, DumperSeekFunc seek,
                      DumperSetSizeFunc setSize)
{
   d->closeFn = close;
   d->readFn = read;
   d->writeFn = write;
   d->seekFn = seek;
   d->setSizeFn = setSize;
}


void *
Dumper_GetFile(Dumper *d)
{
   return d->file;
}


Bool
Dumper_IsEncrypted(Dumper *d)
{
   return d->encrypted;
}


Bool
Dumper_IsPlainWrite(Dumper *d)
{
   return d->plainWrite;
}


uint64
Dumper_GetPosition(Dumper *d)
{
   return d->position;
}


void
Dumper_SetPosition(Dumper *d, uint64 pos)
{
   DumperSeek(d, pos);
}


void
Dumper_SetSize(Dumper *d, uint64 size)
{
   d->setSizeFn(d, size);
}


Bool
Dumper_DeleteCheckpoint(const char *path)
{
   if (unlink(path) != 0) {
      Log("%s: %s\n", DUMPER_LOG "failed to delete checkpoint file",
          Err_LastErrnoText());
      return FALSE;
   }
   Log(DUMPER_LOG "Deleted checkpoint file %s\n", path);
   return TRUE;
}


void
DumperSeek(Dumper *d, uint64 pos)
{
   // The seek function returns nothing, so position holds the requested place and a failed seek
   // can only show in a later transfer.
   d->position = pos;
   d->seekFn(d, pos);
}


Bool
DumperRead(Dumper *d, void *buf, size_t len)
{
   size_t done = d->readFn(d, buf, len);

   // Advances by the bytes really moved, so position still matches the file after a short read.
   d->position += done;
   return done == len;
}


Bool
DumperWrite(Dumper *d, const void *buf, size_t len)
{
   size_t done = d->writeFn(d, buf, len);

   d->position += done;
   return done == len;
}


void
DumperEndZlib(Dumper *d)
{
   if (d->zlibMode == DUMPER_ZLIB_DEFLATE) {
      deflateEnd(&d->zs);
   } else if (d->zlibMode == DUMPER_ZLIB_INFLATE) {
      int rc = inflateEnd(&d->zs);
      if (rc != Z_OK) {
         Log(DUMPER_LOG "inflateEnd returned %d\n", rc);
      }
   }
   // Clearing the mode and the pointer makes a repeated call harmless, which matters because
   // several paths end the stream before Dumper_Free does so again.
   d->zlibMode = DUMPER_ZLIB_NONE;
   free(d->zbuf);
   d->zbuf = NULL;
}


void
DumperFreeCache(Dumper *d)
{
   DumperItem *item = d->cacheNewest;

   while (item != NULL) {
      DumperItem *next = item->older;
      free(item);
      item = next;
   }
   // DumperCacheItem takes a NULL cacheNewest to mean an empty list, so both ends are reset
   // together.
   d->cacheNewest = NULL;
   d->cacheOldest = NULL;
}


const uint8 dumperZeros[DUMPER_ZEROS_SIZE] = { 0 };


void
DumperEncodeHeader(const Dumper *d, uint8 *out)
{
   DumperPut32(out, d->magic);
   DumperPut32(out + 4, d->version);
   DumperPut32(out + 8, d->groupCount);
}


size_t
DumperWritePlain(Dumper *d, const void *data, size_t n)
{
   size_t done;

   // Keeps a write from running into the item behind the block: with 10 bytes left, a request for
   // 16 writes 10 and returns 10.
   if (n > d->blockRemaining) {
      n = (size_t)d->blockRemaining;
   }
   done = d->writeFn(d, data, n);
   d->position += done;
   d->blockRemaining -= done;
   return done;
}


void
DumperSkipBlock(Dumper *d, uint64 count,
                size_t (*step)(Dumper *d, uint8 *chunk, size_t n),
                uint8 *chunk, size_t chunkSize)
{
   if (count > d->blockRemaining) {
      count = d->blockRemaining;
   }
   // Only in a plain block does a data offset equal a file offset. In a stream the bytes have to
   // pass through step, which also lowers blockRemaining; the plain branch lowers it itself.
   if (!d->blockCompressed) {
      DumperSeek(d, d->position + count);
      d->blockRemaining -= count;
      return;
   }
   while (count > 0) {
      size_t n = count > chunkSize ? chunkSize : (size_t)count;
      // A short step means the stream can give no more, so the loop stops instead of asking again.
      if (step(d, chunk, n) != n) {
         break;
      }
      count -= n;
   }
}
