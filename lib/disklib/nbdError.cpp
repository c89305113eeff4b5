/* nbdError.cpp --
 *    Catalogue messages of the network block device client's codes.
 */
#include "crypto.h"
#include "msg.h"
#include "nbd.h"

namespace {

// Maps a client code to its catalogue text, with the message id through NbdError_Message or
// stripped of it through NbdError_Text.
#define NBD_MSG(name) MSGID(msg.nbd.name) #name

// Indexed by the code itself, so the entries must stay in the order of the code values.
const char *const kNbdMessages[] = {
   NBD_MSG(NBD_ERR_SUCCESS),
   NBD_MSG(NBD_ERR_GENERIC),
   NBD_MSG(NBD_ERR_INVALID_INPUT),
   NBD_MSG(NBD_ERR_INSUFFICIENT_RESOURCES),
   NBD_MSG(NBD_ERR_SYSTEM_CALL),
   NBD_MSG(NBD_ERR_MALFORMED_NAME),
   NBD_MSG(NBD_ERR_HANDSHAKE),
   NBD_MSG(NBD_ERR_SOCKET_CREATION),
   NBD_MSG(NBD_ERR_HOSTNAME_LOOKUP),
   NBD_MSG(NBD_ERR_NETWORK_CONNECT),
   NBD_MSG(NBD_ERR_SOCKET_IO),
   NBD_MSG(NBD_ERR_DEVICE_SERVER),
   NBD_MSG(NBD_ERR_LOST_CONNECTION),
   NBD_MSG(NBD_ERR_HASHFILE_VOLUME),
   NBD_MSG(NBD_ERR_HASHFILE_CREATION),
   NBD_MSG(NBD_ERR_HASHFILE_INIT),
   NBD_MSG(NBD_ERR_HASHFILE_IO),
   NBD_MSG(NBD_ERR_WRITE_FAILED),
   NBD_MSG(NBD_ERR_NOT_IMPLEMENTED),
   NBD_MSG(NBD_ERR_DISKLIB),
};

// Catches an entry added or lost, but not two entries swapped.
static_assert(sizeof kNbdMessages / sizeof kNbdMessages[0] == 20,
              "one message per code 0 to 19");

const char kNbdInvalid[] = MSGID(msg.nbd.invalid) "invalid NBD error code";

} // namespace


const char *
NbdError_Message(uint32 code)
{
   // The code is unsigned, so one comparison bounds the index: 19 gives the last entry, 20 gives
   // kNbdInvalid.
   return code <= NBD_ERR_DISKLIB ? kNbdMessages[code] : kNbdInvalid;
}


const char *
NbdError_Text(uint32 code)
{
   return Crypto_StripMsgId(NbdError_Message(code));
}
