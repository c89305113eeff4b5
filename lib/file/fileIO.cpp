/* fileIO.cpp --
 *    FileIO handles and the texts of the result codes.
 */
#include <string.h>

#include "fileIO.h"
#include "msg.h"
#include "vm_assert.h"

/* One text per code, in code order. */
static const char *const fileIOMessages[FILEIO_ERROR_LAST] = {
   MSGID(msg.fileio.success) "Success",
   MSGID(msg.fileio.cancel) "The operation was cancelled by the user",
   MSGID(msg.fileio.generic) "Generic error",
   MSGID(msg.fileio.exists) "The file already exists",
   MSGID(msg.fileio.lock) "Failed to lock the file",
   MSGID(msg.fileio.eof) "Tried to read beyond the end of the file",
   MSGID(msg.fileio.notfound) "Could not find the file",
   MSGID(msg.fileio.noPerm) "Insufficient permissions to access the file",
   MSGID(msg.fileio.fBig) "The file is too large",
   MSGID(msg.fileio.noSpc) "There is no space left on the device",
   MSGID(msg.fileio.dQuot) "There is no space left on the device",
};

static const char fileIOUnknown[] =
   MSGID(msg.fileio.unknown) "XXX Error message not implemented";


void
FileIO_Invalidate(FileIOHandle *fd)
{
   memset(fd, 0, sizeof *fd);
   fd->posix = -1;
}


Bool
FileIO_IsValid(const FileIOHandle *fd)
{
   return fd->posix != -1;
}


uint32
FileIO_GetFlags(const FileIOHandle *fd)
{
   return fd->flags;
}


/*
 * FileIO_MsgError --
 *    The stored text of a result: the message id and the English text.
 *    The count of codes itself has no text.
 */
const char *
FileIO_MsgError(FileIOResult status)
{
   uint32 code = (uint32)status;

   if (code < (uint32)FILEIO_ERROR_LAST) {
      return fileIOMessages[code];
   }
   if (code == (uint32)FILEIO_ERROR_LAST) {
      NOT_IMPLEMENTED();
   }
   return fileIOUnknown;
}


/*
 * FileIO_ErrorText --
 *    The English part of the result's text.
 */
const char *
FileIO_ErrorText(FileIOResult status)
{
   const char *text = FileIO_MsgError(status);

   if (strncmp(text, MSG_MAGIC, MSG_MAGIC_LEN) == 0) {
      const char *close = strchr(text, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return text;
}
