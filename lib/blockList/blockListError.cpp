/* blockListError.cpp --
 *    The block-list library's two texts of each code: the one it logs and
 *    the one the disk library shows the user.
 */
#include "blockList.h"
#include "log.h"

namespace {

// Gives two fixed English texts for each block-list code, one for the log and one for the user.
// Both functions use the code as an index into the same table and check it first, so a number
// outside the table gets a fallback text instead of a read past its end. Nothing here changes at
// run time, and callers get pointers to constant strings that they must not free.
struct CodeText {
   const char *logged;
   const char *user;
};

// The position is the code, so entries must keep their order: index 12 is the out-of-memory pair.
// Codes 8, 21 and 23 to 26 have a user text of their own but are logged as undefined.
const CodeText kCodeText[] = {
   {"success", "Unknown error code"},
   {"generic error", "Unspecified error"},
   {"could not connect to server", "Connect to RPC server failed"},
   {"protocol version mismatch", "RPC Protocol version mismatch"},
   {"no such file or virtual disk",
    "No file/virt. disk/datastore with the specified name exists"},
   {"file or virtual disk is locked",
    "Specified file/virt disk is locked exclusively by another process or virtual machine"},
   {"RPC request timed out", "Operation timed out"},
   {"invalid block list handle", "Invalid block list handle"},
   {"undefined error code", "The specified request is invalid"},
   {"block lease has expired", "Block list lease expired already"},
   {"invalid reply from server", "Invalid RPC reply received"},
   {"server returned an incomplete block map",
    "Block map does not describe all blocks"},
   {"out of memory", "Out of memory"},
   {"invalid map type (file/raw/virtdisk)",
    "Invalid map type (file or virt. disk expected)"},
   {"generic RPC failure", "RPC communication failure"},
   {"could not renew block list", "Lease renewal failed"},
   {"block list I/O not ended (call endio)",
    "Need to call EndIO before attempting this operation"},
   {"block list I/O was already started",
    "StartIO has been called successfully on this handle already"},
   {"one or more LUNs could not be opened", "One LUN could not be opened"},
   {"one or more LUNs could not be closed", "One LUN could not be closed"},
   {"mapping attempt beyond the end of the map",
    "Specified offset is beyond the end of the file/virt. disk"},
   {"undefined error code",
    "Attempt to map a file that is not handled by the corrund (no Fs_FileHandleID for it)"},
   {"not a valid COW hierarchy",
    "Could not open entire COW hierarchy (redo logs/base disk missing or corrupted?)"},
   {"undefined error code", "Backend is not initialized"},
   {"undefined error code", "Invalid argument in initialization"},
   {"undefined error code", "Attempt to initialize more than once"},
   {"undefined error code", "Invalid SCSI disk ID specified"},
};

// Stops the build when an entry is added or dropped, but cannot notice two entries that changed
// places.
static_assert(sizeof kCodeText / sizeof kCodeText[0] == 27,
              "two texts per code 0 to 26");

const uint32 kCodeCount = sizeof kCodeText / sizeof kCodeText[0];

} // namespace


// The code is unsigned, so a negative number passed in arrives as a huge one and takes the
// fallback, as 27 does. Code 0 gives the same words as the fallback.
const char *
BlockList_ErrorText(uint32 code)
{
   return code < kCodeCount ? kCodeText[code].user : "Unknown error code";
}


/*
 * BlockList_LogError --
 *    code: a block-list code; prefix: what failed. Logs one line.
 */
void
BlockList_LogError(uint32 code, const char *prefix)
{
   // The format adds the full stop, so the table's texts have none: prefix "Open" with code 4 logs
   // "Open: no such file or virtual disk."
   Log("%s: %s.\n", prefix,
       code < kCodeCount ? kCodeText[code].logged : "undefined error code");
}
