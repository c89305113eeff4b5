/* encFileError.cpp --
 *    Texts of the encrypted-file result codes; the codes below 11 are the
 *    file layer's.
 */
#include <string.h>

#include "encFile.h"
#include "msg.h"

namespace {

/* Codes 11 to 17, in order. */
const char *const encFileMessages[] = {
   MSGID(msg.encfile.badMagic) "Encrypted data file signature bytes missing.",
   MSGID(msg.encfile.badversion) "Unsupported encrypted file version.",
   MSGID(msg.encfile.badmac) "Message authentication code mismatch.",
   MSGID(msg.encfile.nomem) "Memory exhausted.",
   MSGID(msg.encfile.corrupt) "Encrypted data file corrupt.",
   MSGID(msg.encfile.crypto) "Cryptographic operation failed.",
   MSGID(msg.encfile.needkey) "Cannot open encrypted file without key.",
};

} // namespace


/*
 * EncFile_MsgError --
 *    error: a result code. Returns its message-id string (static).
 */
const char *
EncFile_MsgError(EncFileError error)
{
   if (error >= ENCFILE_ERROR_BAD_MAGIC && error <= ENCFILE_ERROR_NEED_KEY) {
      return encFileMessages[error - ENCFILE_ERROR_BAD_MAGIC];
   }
   return FileIO_MsgError((FileIOResult)error);
}


/*
 * EncFile_ErrorText --
 *    error: a result code. Returns its English text (static).
 */
const char *
EncFile_ErrorText(EncFileError error)
{
   const char *text = EncFile_MsgError(error);

   if (strncmp(text, MSG_MAGIC, MSG_MAGIC_LEN) == 0) {
      const char *close = strchr(text, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return text;
}
