/* blockListResult.cpp --
 *    English texts of the block-list client's result codes.
 */
#include "blockList.h"

namespace {

/* Indexed by result code; only code 0 ends with a full stop. */
const char *const kResultText[] = {
   "Success.",
   "Unspecified error",
   "Connect to RPC server failed",
   "RPC Protocol version mismatch",
   "No file/virt. disk/datastore with the specified name exists",
   "Specified file/virt disk is locked exclusively by another process or virtual machine",
   "Operation timed out",
   "Invalid block list handle",
   "The specified request is invalid",
   "Block list lease expired already",
   "Invalid RPC reply received",
   "Block map does not describe all blocks",
   "Out of memory",
   "Invalid map type (file or virt. disk expected)",
   "RPC communication failure",
   "Lease renewal failed",
   "Need to call EndIO before attempting this operation",
   "StartIO has been called successfully on this handle already",
   "One LUN could not be opened",
   "One LUN could not be closed",
   "Specified offset is beyond the end of the file/virt. disk",
   "Attempt to map a file that is not handled by the devazeri (no Fs_FileHandleID for it)",
   "Could not open entire COW hierarchy (redo logs/base disk missing or corrupted?)",
   "Backend is not initialized",
   "Invalid argument in initialization",
   "Attempt to initialize more than once",
   "Invalid SCSI disk ID specified",
};

static_assert(sizeof kResultText / sizeof kResultText[0] == 27,
              "one text per result code 0 to 26");

} // namespace


/*
 * BlockList_ResultText --
 *    code: a result code, compared unsigned. Returns its constant text.
 */
const char *
BlockList_ResultText(uint32 code)
{
   if (code <= 26) {
      return kResultText[code];
   }
   return "Invalid error code.";
}
