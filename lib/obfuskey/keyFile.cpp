/* keyFile.cpp --
 *    Key files: the export text of one key and a newline. The text is a
 *    secret (unwrapped, it is the key itself): it is never logged.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto.h"
#include "fileIO.h"
#include "keyFile.h"
#include "log.h"
#include "vm_assert.h"

/*
 * KeyFile_Write --
 *    See keyFile.h.
 */
CryptoError
KeyFile_Write(const CryptoKey *key, const char *password, const char *path)
{
   char *text = NULL;
   size_t length = 0;
   FileIOHandle fd;
   FileIOResult res;
   CryptoError err;

   err = CryptoKey_Export(key, password, &text, &length);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return err;
   }

   res = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE,
                     FILEIO_OPEN_CREATE_EMPTY);
   if (res != FILEIO_SUCCESS) {
      Log("%s: open: %s.\n", path, FileIO_ErrorText(res));
      err = CRYPTO_ERROR_IO_ERROR;
   } else {
      res = FileIO_Write(&fd, text, length, NULL);
      if (res == FILEIO_SUCCESS) {
         res = FileIO_Write(&fd, "\n", 1, NULL);
      }
      if (res != FILEIO_SUCCESS) {
         Log("%s: write: %s.\n", path, FileIO_ErrorText(res));
         err = CRYPTO_ERROR_IO_ERROR;
      }
      if (FileIO_Close(&fd) != 0) {
         Log("%s: close: error\n", path);
         if (err == CRYPTO_ERROR_SUCCESS) {
            err = CRYPTO_ERROR_IO_ERROR;
         }
      }
   }

   Crypto_Zero(text, length);
   free(text);
   return err;
}


/*
 * KeyFile_Read --
 *    See keyFile.h.
 */
CryptoError
KeyFile_Read(const char *path, const char *password, CryptoKey **key)
{
   FileIOHandle fd;
   FileIOResult res;
   int64 size;
   char *buffer;
   CryptoError err;

   ASSERT(key != NULL);
   *key = NULL;

   res = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
   if (res != FILEIO_SUCCESS) {
      Log("%s: open: %s.\n", path, FileIO_ErrorText(res));
      return CRYPTO_ERROR_IO_ERROR;
   }

   size = FileIO_GetSize(&fd);
   if (size < 0 || (uint64)size > 0xFFFFFFFFu) {
      Log("%s: stat: %s.\n", path,
          FileIO_ErrorText(size < 0 ? FILEIO_ERROR : FILEIO_WRITE_ERROR_FBIG));
      FileIO_Close(&fd);
      return CRYPTO_ERROR_IO_ERROR;
   }

   buffer = (char *)malloc(size > 0 ? (size_t)size : 1);
   if (buffer == NULL) {
      FileIO_Close(&fd);
      return CRYPTO_ERROR_NO_MEM;
   }
   res = FileIO_Read(&fd, buffer, (size_t)size, NULL);
   if (res != FILEIO_SUCCESS) {
      Log("%s: read: %s.\n", path, FileIO_ErrorText(res));
      err = CRYPTO_ERROR_IO_ERROR;
   } else {
      err = CryptoKey_Import(buffer, (size_t)size, password, key);
   }

   if (FileIO_Close(&fd) != 0) {
      Log("%s: close: error\n", path);
   }
   Crypto_Zero(buffer, (size_t)size);
   free(buffer);
   if (err != CRYPTO_ERROR_SUCCESS) {
      CryptoKey_Free(*key);
      *key = NULL;
   }
   return err;
}
