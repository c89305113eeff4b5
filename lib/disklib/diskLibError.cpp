/* diskLibError.cpp --
 *    The disk library's result word: folding lower-level results into
 *    kinds, and the kinds' names and messages.
 */
#include <errno.h>

#include "aioMgr.h"
#include "blockList.h"
#include "crypto.h"
#include "diskLib.h"
#include "err.h"
#include "fileIO.h"
#include "keySafe.h"
#include "msg.h"
#include "nbd.h"

namespace {

// Packs results of several lower libraries into one 32-bit word and turns such a word back into
// text. The low 8 bits are the kind, which is also the index into the message table, and the bits
// above carry a detail whose position depends on the kind. Common causes such as a missing file
// are folded into kinds of their own, so callers can compare for them whichever layer failed.
// Packing in DiskLib_MakeError and unpacking in DiskLib_ErrorMessage have to agree on the shifts.
struct KindEntry {
   const char *name;
   const char *message;
};

#define KIND(name, text) {#name, MSGID(msg.disklib.name) text}

// Indexed by kind, so the order must be that of the kind values. The texts that promise another
// error to follow are not shown for their kinds, because DiskLib_ErrorMessage asks the lower
// library instead.
const KindEntry kKinds[] = {
   KIND(SUCCESS, "The operation completed successfully"),
   KIND(INVAL, "One of the parameters supplied is invalid"),
   KIND(NOINIT, "The disk library has not been initialized"),
   KIND(ASYNC, "Operation completes asynchronously"),
   KIND(NOIO, "The called function requires the virtual disk to be opened for I/O"),
   KIND(PARTIALCHAIN, "The called function cannot be performed on partial chains. Please open the parent virtual disk"),
   KIND(RDONLY, "The function was called on a virtual disk opened read-only, but it requires write access to the virtual disk"),
   KIND(IOMGR, "XXX I/O Manager error should follow"),
   KIND(FILEIO, "XXX File Library error should follow"),
   KIND(SYSTEM, "XXX System error should follow"),
   KIND(CRYPTO, "XXX Crypto error should follow"),
   KIND(KEYSAFE, "XXX Key safe error should follow"),
   KIND(TOOBIGFORFS, "The destination file system does not support large files"),
   KIND(NOSPACE, "There is not enough space on the file system for the selected operation"),
   KIND(NEEDSREPAIR, "The specified virtual disk needs repair"),
   KIND(INVALIDDISK, "The file specified is not a virtual disk"),
   KIND(PERMISSIONS, "You have requested access to an area of the virtual disk that is prohibited"),
   KIND(OUTOFRANGE, "You have requested access to an area of the virtual disk that is out of bounds"),
   KIND(CID_MISMATCH, "The parent virtual disk has been modified since the child was created"),
   KIND(CANTSHRINK, "The specified virtual disk cannot be shrunk because it is not the parent disk"),
   KIND(INVALIDDEVICE, "The specified device is not a valid physical disk device"),
   KIND(PARTMISMATCH, "The partition table on the physical disk has changed since the disk was created. Remove the physical disk from the virtual machine, then add it again"),
   KIND(UNSUPPORTEDDISKVERSION, "The version of the virtual disk is newer than the version supported by this program"),
   KIND(OPENPARENT, "The parent of this virtual disk could not be opened"),
   KIND(NOTSUPPORTED, "The specified feature isn't supported by this version"),
   KIND(FILENOTFOUND, "The system cannot find the file specified"),
   KIND(NEEDKEY, "One or more required keys were not provided"),
   KIND(NOKEYOVERRIDE, "Won't create unencrypted child of encrypted disk without explicit request"),
   KIND(NOTENCRYPTED, "Not an encrypted disk"),
   KIND(NOKEY, "No keys supplied for encrypting disk"),
   KIND(INVALIDPARTITIONTABLE, "The partition table is invalid"),
   KIND(NOTNORMAL, "Only sparse extents with embedded descriptors may be encrypted"),
   KIND(NOTENCDESC, "Not an encrypted descriptor file"),
   KIND(CANCELLED, "Operation was cancelled"),
   KIND(NBD, "XXX Network block device error should follow"),
   KIND(NOTDORREK, "File system isn't DORREK"),
   KIND(BLKLST, "Block list server error should follow"),
   KIND(RAWTOOBIG, "The physical disk is too big. The maximum size allowed is 2TB"),
   KIND(FILENOPERMISSION, "Insufficient permission to access file"),
   KIND(FILEEXISTS, "The file already exists"),
   KIND(TOOMANYOPENFILES, "Reached the host's limit for open files"),
   KIND(TOOMANYREDO, "Too many levels of redo logs"),
   KIND(RAWTOOSMALL, "The physical disk is too small"),
   KIND(INVALIDCHAIN, "Invalid disk chain: cannot mix ULVEST & hosted style disks in the same chain"),
   KIND(V2I, "V2I error description should follow"),
};

// Catches a missing or surplus entry but not two that are swapped.
static_assert(sizeof kKinds / sizeof kKinds[0] == DISKLIBERR_MAX,
              "one entry per kind 0 to 44");

// For kinds past the table: 8 bits can hold values up to 255, the table ends at 44.
const char kInvalidKind[] =
   MSGID(msg.disklib.invalid) "Invalid Disklib error";

// Indexed by the detail of a V2I result; DiskLib_ErrorMessage checks the bound.
const char *const kV2IText[] = {
   "The operation completed successfully",
   "This functionality is not implemented",
   "The library is not initialized",
   "A required DLL could not be loaded",
   "Could not allocate memory",
   "A required API was not found",
   "Invalid input",
   "The source computer has more than one disk",
   "Unable to create disk partition layout",
   "A character set specific error occurred",
   "Cannot write to a v2i image",
   "A system call failed:",
   "A V2I library function call failed:",
};

/* The I/O manager's kind of its network block device results. */
const uint32 kAioMgrKindNbd = 6;


// Five values get a plain kind without detail. Others keep the low 16 bits of the number in the
// upper half of the word: errno 5 becomes 0x50009, as SYSTEM is kind 9.
DiskLibError
FromErrno(uint32 error)
{
   switch (error) {
   case 0:
      return DISKLIBERR_SUCCESS;
   case ENOENT:
      return DISKLIBERR_FILENOTFOUND;
   case EACCES:
      return DISKLIBERR_FILENOPERMISSION;
   case EEXIST:
      return DISKLIBERR_FILEEXISTS;
   case EMFILE:
      return DISKLIBERR_TOOMANYOPENFILES;
   default:
      return (error & 0xFFFF) << 16 | DISKLIBERR_SYSTEM;
   }
}


DiskLibError
FromFileIO(uint32 result)
{
   switch (result) {
   case FILEIO_SUCCESS:
      return DISKLIBERR_SUCCESS;
   case FILEIO_ERROR: {
      // errno is read here, so a generic file failure has to be converted before another call can
      // overwrite it.
      int error = errno;
      /* A generic failure that left no errno must not read as success. */
      if (error != 0) {
         return FromErrno((uint32)error);
      }
      break;
   }
   case FILEIO_OPEN_ERROR_EXIST:
      return DISKLIBERR_FILEEXISTS;
   case FILEIO_FILE_NOT_FOUND:
      return DISKLIBERR_FILENOTFOUND;
   case FILEIO_NO_PERMISSION:
      return DISKLIBERR_FILENOPERMISSION;
   default:
      break;
   }
   // The result is kept in 4 bits starting at bit 12, where DiskLib_ErrorMessage looks for it; a
   // result of 3 that has no case of its own would give 0x3008. A generic error without an errno
   // ends up here too.
   return (result & 0xF) << 12 | DISKLIBERR_FILEIO;
}


} // namespace


/*
 * DiskLib_MakeError --
 *    kind: a DiskLibErrorKind; detail: the lower library's result for the
 *    kinds that carry one. Returns the folded result word.
 */
DiskLibError
DiskLib_MakeError(uint32 kind, uint32 detail)
{
   switch (kind) {
   case DISKLIBERR_IOMGR:
      // A successful transfer result folds to SUCCESS, which lets IOCompletion_PieceDone pass on
      // whatever it receives without testing it first.
      switch (AIOMGR_KIND(detail)) {
      case AIOMGR_KIND_SUCCESS:
         return DISKLIBERR_SUCCESS;
      case AIOMGR_KIND_ERRNO:
         // Failures that began as an errno or a file result are unwrapped, so they come out the
         // same as if that layer had been called directly.
         return FromErrno((uint32)AIOMGR_ERRNO(detail));
      case AIOMGR_KIND_FILEIO:
         return FromFileIO((uint32)AIOMGR_FILEIO(detail));
      default:
         if (AIOMGR_KIND(detail) == kAioMgrKindNbd) {
            // The whole I/O manager result is kept as the detail, less the 8 top bits lost in the
            // shift; only the kind differs from the general case below.
            return detail << 8 | DISKLIBERR_NBD;
         }
         return detail << 8 | DISKLIBERR_IOMGR;
      }
   case DISKLIBERR_FILEIO:
      return FromFileIO(detail);
   case DISKLIBERR_SYSTEM:
      return FromErrno(detail);
   default:
      // The plain layout: a detail of 4 units with NOSPACE, kind 13, gives 0x40D. Detail bits
      // above the lowest 24 are lost.
      return detail << 8 | (kind & 0xFF);
   }
}


// The text still has its message id in front; use DiskLib_ErrorText for logs.
const char *
DiskLib_ErrorMessage(DiskLibError err)
{
   uint32 kind = DISKLIB_ERROR_KIND(err);
   uint32 detail = DISKLIB_ERROR_DETAIL(err);

   switch (kind) {
   case DISKLIBERR_IOMGR:
      return AIOMgr_MsgError(detail);
   case DISKLIBERR_FILEIO:
      // File and system results do not use the common detail position, so they are taken from the
      // word itself with the shifts used in packing.
      return FileIO_MsgError((FileIOResult)((err >> 12) & 0xF));
   case DISKLIBERR_SYSTEM:
      return Err_ErrnoText((int)(err >> 16));
   case DISKLIBERR_CRYPTO:
      return CryptoError_ToMsgString(detail);
   case DISKLIBERR_KEYSAFE:
      return KeySafeError_ToMsgString(detail);
   case DISKLIBERR_NBD:
      return NbdError_Message(detail);
   case DISKLIBERR_BLKLST:
      return BlockList_ErrorText(detail);
   case DISKLIBERR_V2I:
      // The detail comes from the result word and may exceed the table, so it is checked before it
      // is used as an index.
      return detail < sizeof kV2IText / sizeof kV2IText[0] ? kV2IText[detail]
                                                           : "invalid V2IErr";
   default:
      return kind < DISKLIBERR_MAX ? kKinds[kind].message : kInvalidKind;
   }
}


const char *
DiskLib_ErrorText(DiskLibError err)
{
   // Returns a pointer derived from the message, not a copy the caller has to free.
   return Crypto_StripMsgId(DiskLib_ErrorMessage(err));
}


// Takes the bare kind, not a result word: a word that carries a detail would come out as UNKNOWN.
const char *
DiskLib_ErrorName(uint32 kind)
{
   return kind < DISKLIBERR_MAX ? kKinds[kind].name : "UNKNOWN";
}
