/* diskLibError_test.cpp --
 *    Folding of lower-level results into the result word, and the names,
 *    messages and texts of every kind.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "aioMgr.h"
#include "blockList.h"
#include "crypto.h"
#include "diskLib.h"
#include "err.h"
#include "fileIO.h"
#include "keySafe.h"
#include "nbd.h"

namespace {

TEST(DiskLibError, MakeErrorFoldsLowerResults)
{
   // The low byte of the result word is the kind and the detail sits above it, normally from bit
   // 8: NOSPACE with 300 is 300 << 8 | 13 = 0x12C0D. File results start at bit 12 and errno values
   // at bit 16, so ENOSPC gives 28 << 16 | 9 = 0x1C0009. Causes with a kind of their own, such as
   // a missing file, become that kind with no detail.
   struct {
      uint32 kind;
      uint32 detail;
      DiskLibError want;
   } cases[] = {
      {DISKLIBERR_FILEIO, FILEIO_FILE_NOT_FOUND, DISKLIBERR_FILENOTFOUND},
      {DISKLIBERR_FILEIO, FILEIO_CANCELLED, 1 << 12 | 8},
      {DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST, DISKLIBERR_FILEEXISTS},
      {DISKLIBERR_FILEIO, FILEIO_NO_PERMISSION, DISKLIBERR_FILENOPERMISSION},
      {DISKLIBERR_FILEIO, FILEIO_WRITE_ERROR_NOSPC, 9 << 12 | 8},
      {DISKLIBERR_FILEIO, FILEIO_SUCCESS, DISKLIBERR_SUCCESS},
      {DISKLIBERR_SYSTEM, ENOENT, 25},
      {DISKLIBERR_SYSTEM, ENOSPC, 28 << 16 | 9},
      {DISKLIBERR_SYSTEM, EACCES, DISKLIBERR_FILENOPERMISSION},
      {DISKLIBERR_SYSTEM, EEXIST, DISKLIBERR_FILEEXISTS},
      {DISKLIBERR_SYSTEM, EMFILE, DISKLIBERR_TOOMANYOPENFILES},
      {DISKLIBERR_SYSTEM, 0, DISKLIBERR_SUCCESS},
      {DISKLIBERR_IOMGR, AIOMgr_ResultFromErrno(ENODEV), 19 << 16 | 9},
      {DISKLIBERR_IOMGR, AIOMgr_ResultFromErrno(ENOENT), 25},
      {DISKLIBERR_IOMGR, FILEIO_WRITE_ERROR_FBIG << 4 | AIOMGR_KIND_FILEIO,
       8 << 12 | 8},
      {DISKLIBERR_IOMGR, FILEIO_FILE_NOT_FOUND << 4 | AIOMGR_KIND_FILEIO, 25},
      {DISKLIBERR_IOMGR, AIOMGR_SUCCESS, DISKLIBERR_SUCCESS},
      {DISKLIBERR_IOMGR, AIOMGR_KIND_EOF, AIOMGR_KIND_EOF << 8 | 7},
      {DISKLIBERR_IOMGR, 5 << 4 | 6, (5 << 4 | 6) << 8 | 34},
      {DISKLIBERR_NBD, NBD_ERR_NOT_IMPLEMENTED, 18 << 8 | 34},
      {DISKLIBERR_CRYPTO, CRYPTO_ERROR_BAD_PASSWORD, 8 << 8 | 10},
      {DISKLIBERR_NOSPACE, 300, 300 << 8 | 13},
      {DISKLIBERR_SUCCESS, 7, 7 << 8},
   };
   // An IOMGR detail is itself a packed result, its own kind in the low four bits. Wrapped file
   // and errno results are unpacked and folded as if given directly. End of file stays under kind
   // 7, and 5 << 4 | 6 = 0x56 moves whole to NBD as 0x5622.
   for (const auto &c : cases) {
      EXPECT_EQ(DiskLib_MakeError(c.kind, c.detail), c.want)
         << c.kind << " " << c.detail;
   }
   // An errno that passed through the I/O manager has to give the same word as one reported
   // directly, so callers need to check for only one form.
   EXPECT_EQ(DiskLib_MakeError(DISKLIBERR_IOMGR, AIOMgr_ResultFromErrno(19)),
             DiskLib_MakeError(DISKLIBERR_SYSTEM, 19));
   // Success with detail 7 is the word 0x700, which is not zero. Success must therefore be tested
   // with the macro, which goes by the kind, and not by comparing the word with 0.
   EXPECT_TRUE(DISKLIB_SUCCEEDED(DiskLib_MakeError(DISKLIBERR_SUCCESS, 7)));
}

TEST(DiskLibError, GenericFileErrorTakesTheThreadsErrnoAndNeverReadsAsSuccess)
{
   // FILEIO_ERROR says nothing of the cause, so errno is read inside the call. It has to be set
   // directly before, as any library call in between may change it.
   errno = EROFS;
   EXPECT_EQ(DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_ERROR),
             (DiskLibError)(EROFS << 16 | 9));
   // The errno taken this way goes through the usual folding, so a missing file still ends as kind
   // 25 and not as a SYSTEM word.
   errno = ENOENT;
   EXPECT_EQ(DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_ERROR), 25u);
   // A SYSTEM detail of 0 folds to success, so an errno of 0 must not be used here. The word falls
   // back to the file kind with FILEIO_ERROR as its detail, and the failure is kept.
   errno = 0;
   DiskLibError e = DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_ERROR);
   EXPECT_EQ(e, (DiskLibError)(FILEIO_ERROR << 12 | 8));
   EXPECT_TRUE(DISKLIB_FAILED(e));
}

TEST(DiskLibError, EveryKindHasItsNameMessageAndText)
{
   // The kinds are plain numbers, which pins their values as well as their names. Kinds 7 to 11,
   // 34, 36 and 44 are absent because their text depends on the detail; their names are checked
   // after the loop.
   struct {
      uint32 kind;
      const char *name;
      const char *text;
   } cases[] = {
      {0, "SUCCESS", "The operation completed successfully"},
      {1, "INVAL", "One of the parameters supplied is invalid"},
      {2, "NOINIT", "The disk library has not been initialized"},
      {3, "ASYNC", "Operation completes asynchronously"},
      {4, "NOIO", "The called function requires the virtual disk to be opened for I/O"},
      {5, "PARTIALCHAIN", "The called function cannot be performed on partial chains. Please open the parent virtual disk"},
      {6, "RDONLY", "The function was called on a virtual disk opened read-only, but it requires write access to the virtual disk"},
      {12, "TOOBIGFORFS", "The destination file system does not support large files"},
      {13, "NOSPACE", "There is not enough space on the file system for the selected operation"},
      {14, "NEEDSREPAIR", "The specified virtual disk needs repair"},
      {15, "INVALIDDISK", "The file specified is not a virtual disk"},
      {16, "PERMISSIONS", "You have requested access to an area of the virtual disk that is prohibited"},
      {17, "OUTOFRANGE", "You have requested access to an area of the virtual disk that is out of bounds"},
      {18, "CID_MISMATCH", "The parent virtual disk has been modified since the child was created"},
      {19, "CANTSHRINK", "The specified virtual disk cannot be shrunk because it is not the parent disk"},
      {20, "INVALIDDEVICE", "The specified device is not a valid physical disk device"},
      {21, "PARTMISMATCH", "The partition table on the physical disk has changed since the disk was created. Remove the physical disk from the virtual machine, then add it again"},
      {22, "UNSUPPORTEDDISKVERSION", "The version of the virtual disk is newer than the version supported by this program"},
      {23, "OPENPARENT", "The parent of this virtual disk could not be opened"},
      {24, "NOTSUPPORTED", "The specified feature isn't supported by this version"},
      {25, "FILENOTFOUND", "The system cannot find the file specified"},
      {26, "NEEDKEY", "One or more required keys were not provided"},
      {27, "NOKEYOVERRIDE", "Won't create unencrypted child of encrypted disk without explicit request"},
      {28, "NOTENCRYPTED", "Not an encrypted disk"},
      {29, "NOKEY", "No keys supplied for encrypting disk"},
      {30, "INVALIDPARTITIONTABLE", "The partition table is invalid"},
      {31, "NOTNORMAL", "Only sparse extents with embedded descriptors may be encrypted"},
      {32, "NOTENCDESC", "Not an encrypted descriptor file"},
      {33, "CANCELLED", "Operation was cancelled"},
      {35, "NOTDORREK", "File system isn't DORREK"},
      {37, "RAWTOOBIG", "The physical disk is too big. The maximum size allowed is 2TB"},
      {38, "FILENOPERMISSION", "Insufficient permission to access file"},
      {39, "FILEEXISTS", "The file already exists"},
      {40, "TOOMANYOPENFILES", "Reached the host's limit for open files"},
      {41, "TOOMANYREDO", "Too many levels of redo logs"},
      {42, "RAWTOOSMALL", "The physical disk is too small"},
      {43, "INVALIDCHAIN", "Invalid disk chain: cannot mix ULVEST & hosted style disks in the same chain"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_STREQ(DiskLib_ErrorName(c.kind), c.name);
      // A message is the text with an id in front, for example "@&!*@*@(msg.disklib.INVAL)" before
      // the wording for kind 1. DiskLib_ErrorText gives the same wording without that prefix.
      std::string msg = std::string("@&!*@*@(msg.disklib.") + c.name + ")" + c.text;
      EXPECT_EQ(DiskLib_ErrorMessage(c.kind), msg);
      EXPECT_STREQ(DiskLib_ErrorText(c.kind), c.text);
      /* The sub-code does not change a kind's own message. */
      EXPECT_STREQ(DiskLib_ErrorText(c.kind | 0x4200), c.text);
   }
   const char *deferred[] = {"IOMGR", "FILEIO", "SYSTEM", "CRYPTO", "KEYSAFE"};
   // The array starts at kind 7, hence k - 7: kind 9 takes element 2, "SYSTEM".
   for (uint32 k = 7; k <= 11; k++) {
      EXPECT_STREQ(DiskLib_ErrorName(k), deferred[k - 7]);
   }
   EXPECT_STREQ(DiskLib_ErrorName(34), "NBD");
   EXPECT_STREQ(DiskLib_ErrorName(36), "BLKLST");
   EXPECT_STREQ(DiskLib_ErrorName(44), "V2I");

   // 44 is the highest known kind. The last value, 45 | 0x100 = 0x12D, has a detail as well, which
   // must not turn an unknown kind into something else.
   for (uint32 bad : {45u, 46u, 0xFFu, 45u | 0x100u}) {
      EXPECT_STREQ(DiskLib_ErrorMessage(bad),
                   "@&!*@*@(msg.disklib.invalid)Invalid Disklib error") << bad;
      EXPECT_STREQ(DiskLib_ErrorText(bad), "Invalid Disklib error") << bad;
   }
   EXPECT_STREQ(DiskLib_ErrorName(45), "UNKNOWN");
   EXPECT_STREQ(DiskLib_ErrorName(1000), "UNKNOWN");
}

TEST(DiskLibError, DeferredKindsShowTheLowerLibrarysText)
{
   // Where the lower library has a message function the expected text is taken from it, so its
   // wording can change without touching this table. The other rows spell the text out. A detail
   // of 0 need not mean success: for BLKLST it is an unknown code, for V2I it gives the success
   // text.
   struct {
      DiskLibError err;
      std::string message;
   } cases[] = {
      {DiskLib_MakeError(DISKLIBERR_IOMGR, AIOMGR_KIND_EOF),
       AIOMgr_MsgError(AIOMGR_KIND_EOF)},
      {DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_WRITE_ERROR_NOSPC),
       FileIO_MsgError(FILEIO_WRITE_ERROR_NOSPC)},
      {DiskLib_MakeError(DISKLIBERR_SYSTEM, ENOSPC), Err_ErrnoText(ENOSPC)},
      {DiskLib_MakeError(DISKLIBERR_CRYPTO, CRYPTO_ERROR_BAD_PASSWORD),
       CryptoError_ToMsgString(CRYPTO_ERROR_BAD_PASSWORD)},
      {DiskLib_MakeError(DISKLIBERR_KEYSAFE, KEYSAFE_ERROR_NEED_KEY),
       KeySafeError_ToMsgString(KEYSAFE_ERROR_NEED_KEY)},
      {DiskLib_MakeError(DISKLIBERR_NBD, NBD_ERR_NOT_IMPLEMENTED),
       "@&!*@*@(msg.nbd.NBD_ERR_NOT_IMPLEMENTED)NBD_ERR_NOT_IMPLEMENTED"},
      {DiskLib_MakeError(DISKLIBERR_BLKLST, 11),
       "Block map does not describe all blocks"},
      {DiskLib_MakeError(DISKLIBERR_BLKLST, 0), "Unknown error code"},
      {DiskLib_MakeError(DISKLIBERR_V2I, 0), "The operation completed successfully"},
      {DiskLib_MakeError(DISKLIBERR_V2I, 12), "A V2I library function call failed:"},
      {DiskLib_MakeError(DISKLIBERR_V2I, 13), "invalid V2IErr"},
      {DiskLib_MakeError(DISKLIBERR_V2I, 0xFFFFFF), "invalid V2IErr"},
   };
   // The detail has to come back out of the word intact for the right text to be found. 0xFFFFFF
   // is the largest that fits above the eight-bit kind, and it must end in the invalid text.
   for (const auto &c : cases) {
      EXPECT_EQ(DiskLib_ErrorMessage(c.err), c.message) << std::hex << c.err;
   }
   // The number 18 is NBD_ERR_NOT_IMPLEMENTED. The message in the table carries the "(msg.nbd...)"
   // prefix, which the text form must not show.
   EXPECT_STREQ(DiskLib_ErrorText(DiskLib_MakeError(DISKLIBERR_NBD, 18)),
                "NBD_ERR_NOT_IMPLEMENTED");
   // The crypto library has two forms as well: its message string answers for DiskLib_ErrorMessage
   // above, its plain text for this call.
   EXPECT_STREQ(DiskLib_ErrorText(DiskLib_MakeError(DISKLIBERR_CRYPTO,
                                                    CRYPTO_ERROR_BAD_PASSWORD)),
                Crypto_ErrorText(CRYPTO_ERROR_BAD_PASSWORD));
   // Errno texts have no message id, so message and text are the same string for this kind.
   EXPECT_STREQ(DiskLib_ErrorText(DiskLib_MakeError(DISKLIBERR_SYSTEM, ENOSPC)),
                Err_ErrnoText(ENOSPC));
}

TEST(NbdError, MessagesAndTexts)
{
   // Codes 0 to 19 are known, and the first and last are checked here. 20 is the first one past
   // the end and must give the invalid message.
   EXPECT_STREQ(NbdError_Message(0), "@&!*@*@(msg.nbd.NBD_ERR_SUCCESS)NBD_ERR_SUCCESS");
   EXPECT_STREQ(NbdError_Message(19), "@&!*@*@(msg.nbd.NBD_ERR_DISKLIB)NBD_ERR_DISKLIB");
   EXPECT_STREQ(NbdError_Message(20), "@&!*@*@(msg.nbd.invalid)invalid NBD error code");
   EXPECT_STREQ(NbdError_Text(6), "NBD_ERR_HANDSHAKE");
   EXPECT_STREQ(NbdError_Text(13), "NBD_ERR_HASHFILE_VOLUME");
   EXPECT_STREQ(NbdError_Text(20), "invalid NBD error code");
   // As an unsigned value this is 0xFFFFFFFF, far above the last code. Treated as signed it would
   // be -1 and pass a check against the upper limit alone.
   EXPECT_STREQ(NbdError_Text((uint32)-1), "invalid NBD error code");
}

} // namespace
