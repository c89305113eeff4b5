/* cryptoError.cpp --
 *    Result codes of the crypto library and their message texts.
 */
#include <string.h>

#include "crypto.h"
#include "msg.h"

namespace {

struct ErrorRow {
   CryptoError code;
   const char *msg;
};

/* Indexed by code; the row's code is kept to catch a misordered edit. */
const ErrorRow errorTable[] = {
   { CRYPTO_ERROR_SUCCESS,
     MSGID(msg.crypto.success) "The operation completed successfully" },
   { CRYPTO_ERROR_OPERATION_FAILED,
     MSGID(msg.crypto.failed) "Cryptographic operation failed" },
   { CRYPTO_ERROR_UNKNOWN_ALGORITHM,
     MSGID(msg.crypto.algorithm) "The specified algorithm is unknown" },
   { CRYPTO_ERROR_BAD_BUFFER_SIZE,
     MSGID(msg.crypto.buffer) "Input or output buffer invalid size" },
   { CRYPTO_ERROR_INVALID_OPERATION,
     MSGID(msg.crypto.invalid) "Invalid operation" },
   { CRYPTO_ERROR_RANDOM_DEVICE,
     MSGID(msg.crypto.random) "I/O error obtaining random bytes" },
   { CRYPTO_ERROR_NO_MEM,
     MSGID(msg.crypto.mem) "Memory exhausted" },
   { CRYPTO_ERROR_NEED_PASSWORD,
     MSGID(msg.crypto.password) "Password required for operation" },
   { CRYPTO_ERROR_BAD_PASSWORD,
     MSGID(msg.crypto.badPass) "Wrong password supplied" },
   { CRYPTO_ERROR_IO_ERROR,
     MSGID(msg.crypto.io) "I/O error" },
   { CRYPTO_ERROR_UNKNOWN_ERROR,
     MSGID(msg.crypto.unknown) "Unknown error" },
   { CRYPTO_ERROR_NAME_NOT_FOUND,
     MSGID(msg.crypto.name) "Name not found in dictionary" },
   { CRYPTO_ERROR_NO_CRYPTO,
     MSGID(msg.crypto.noCrypto) "Cryptography not supported" },
};

const char unknownMsg[] =
   MSGID(msg.crypto.crypto.unknown) "Unknown cryptographic error";

} // namespace


/*
 * CryptoError_ToMsgString --
 *    error: a result code. Returns its message-id string (static).
 */
const char *
CryptoError_ToMsgString(CryptoError error)
{
   if (error < ARRAYSIZE(errorTable) && errorTable[error].code == error) {
      return errorTable[error].msg;
   }
   return unknownMsg;
}


/*
 * Crypto_ErrorText --
 *    error: a result code. Returns its English text (static).
 */
const char *
Crypto_ErrorText(CryptoError error)
{
   return Crypto_StripMsgId(CryptoError_ToMsgString(error));
}


/*
 * Crypto_StripMsgId --
 *    text: a message string or plain text (NULL allowed).
 *    Returns the text after the message id, or text itself when it has
 *    none; NULL for NULL.
 */
const char *
Crypto_StripMsgId(const char *text)
{
   if (text == NULL) {
      return NULL;
   }
   if (strncmp(text, MSG_MAGIC, MSG_MAGIC_LEN) == 0 &&
       text[MSG_MAGIC_LEN] != '\0') {
      const char *close = strchr(text + MSG_MAGIC_LEN + 1, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return text;
}
