/* floppyLib.cpp --
 *    The floppy library's core: the I/O managers, dispatch to the current
 *    drive's back-end, the drive helpers (open, transfer through a bounce
 *    buffer, ioctl, seek, cache) and the controller's result bytes.
 */
#include "floppyInt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "err.h"
#include "log.h"
#include "processConfig.h"
#include "vm_assert.h"

// Carries controller requests from the FloppyLib_* entry points through the ops table of
// state->current to a drive back-end, and gives back-ends the helpers to serve them. A back-end
// opens its drive, turns cylinder, head and sector into a byte position, transfers from there, and
// then fills in the result bytes and the status word. Helpers return a negative FloppyResult on
// failure, with details of an I/O error in drive->error. With a completion function the answer
// goes to that function and the call itself returns FLOPPY_RESULT_PENDING; without one it is the
// return value.
const char *floppyAioMgr[2] = { "Simple", "Simple" };
Bool floppyTrackCache = FALSE;
// Options are looked up through this pointer, so replacing it changes the answers for code that
// calls it, such as the host drive's connect check.
Bool (*floppyConfigBool)(Bool defaultValue, const char *name) =
   ProcessConfig_GetBool;

static Bool floppyLibInitialized;


void
FloppyLib_Init(Bool remote)
{
   // The first call decides: a later call returns here even if it passes a different remote value.
   // Names set through FloppyLib_SetDeviceAioMgr before the first call are overwritten below, so
   // that call belongs after this one.
   if (floppyLibInitialized) {
      return;
   }
   floppyLibInitialized = TRUE;
   if (remote) {
      floppyAioMgr[FLOPPY_AIOMGR_DEVICE] = "Simple";
      floppyAioMgr[FLOPPY_AIOMGR_IMAGE] = "Simple";
      return;
   }
   /* The names live for the process. */
   floppyAioMgr[FLOPPY_AIOMGR_DEVICE] =
      ProcessConfig_GetString("Generic", "floppy.aiomgr");
   floppyAioMgr[FLOPPY_AIOMGR_IMAGE] =
      ProcessConfig_GetString("VmxSimple", "floppy.image.aiomgr");
}


void
FloppyLib_SetDeviceAioMgr(const char *name)
{
   // Just the pointer is stored, so the string has to outlive its use here. FloppyDriveOpen reads
   // the table at each open; handles already open keep their manager.
   floppyAioMgr[FLOPPY_AIOMGR_DEVICE] = name;
}


// Returns uninitialised memory aligned to a sector, to be released with free(). posix_memalign
// reports failure through its return value, so p is put back to NULL for the assertion to catch.
uint8 *
FloppyAlignedAlloc(size_t size)
{
   void *p = NULL;

   if (posix_memalign(&p, FLOPPY_SECTOR_SIZE, size) != 0) {
      p = NULL;
   }
   ASSERT_MEM_ALLOC(p);
   return (uint8 *)p;
}


FloppyLibState *
FloppyLib_NewState(void)
{
   FloppyLibState *state = (FloppyLibState *)FloppyAlignedAlloc(sizeof *state);

   // Zeroing leaves current NULL. A drive has to be selected, and its ops filled in by a connect,
   // before a request is dispatched on the new state.
   memset(state, 0, sizeof *state);
   return state;
}


void
FloppyLib_FreeState(FloppyLibState *state)
{
   free(state);
}


// The rule shared by the request functions: without done the result is returned directly,
// otherwise done has already run by the time FLOPPY_RESULT_PENDING comes back. A caller that
// passes done must therefore be ready for it to run inside the call.
int
FloppyComplete(int result, FloppyDoneFn done, void *cd)
{
   if (done == NULL) {
      return result;
   }
   done(result, cd);
   return FLOPPY_RESULT_PENDING;
}


int
FloppyFinish(FloppyLibState *state, uint32 statusWord, int result,
             FloppyDoneFn done, void *cd)
{
   // Status word and drive result are stored before the completion runs, so the callback can read
   // both from the state.
   state->words[FLOPPY_WORD_STATUS] = statusWord;
   state->current->result = result;
   return FloppyComplete(result, done, cd);
}


int
FloppyRefuse(FloppyLibState *state, uint32 statusWord, FloppyDoneFn done,
             void *cd)
{
   // The result bytes are filled first because FloppyFinish may run the callback, which may look
   // at them.
   FloppyResultNoAddressMark(state);
   return FloppyFinish(state, statusWord, FLOPPY_RESULT_ERROR, done, cd);
}


int
FloppyLib_Read(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   // The dispatchers from here on check nothing: current and its ops table must both be set.
   return state->current->ops->read(state, done, cd);
}


int
FloppyLib_Write(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   return state->current->ops->write(state, done, cd);
}


int
FloppyLib_Format(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   return state->current->ops->format(state, done, cd);
}


int
FloppyLib_PassThrough(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   return state->current->ops->passThrough(state, done, cd);
}


int
FloppyLib_DiskChange(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   return state->current->ops->diskChange(state, done, cd);
}


uint8
FloppyLib_Status(FloppyLibState *state)
{
   return state->current->ops->status(state);
}


void
FloppyLib_Disconnect(FloppyLibState *state)
{
   state->current->ops->disconnect(state);
}


/*
 * FloppyLibMapResult --
 *    An I/O manager result as a FloppyResult: the byte count on success;
 *    every failure is logged with the operation's name, and -1 keeps its
 *    error number in the drive.
 */
int
FloppyLibMapResult(FloppyDrive *drive, const char *op, AIOMgrResult result,
                   uint64 bytes)
{
   // The low-level kind picks the mapping. Success, pending, cancelled and end of file return
   // early and leave drive->error as it was, so that field describes this call just when
   // FLOPPY_RESULT_ERROR is returned. It then holds an errno value, a FileIO number, or -1 for the
   // kinds that carry neither.
   uint32 kind = AIOMGR_KIND(result);
   int error = -1;
   int r = FLOPPY_RESULT_ERROR;

   switch (kind) {
   case AIOMGR_KIND_SUCCESS:
      // Clamped so that a count above INT32_MAX cannot become negative and pass for an error code.
      return bytes > (uint64)INT32_MAX ? INT32_MAX : (int)bytes;
   case AIOMGR_KIND_ASYNC:
      return FLOPPY_RESULT_PENDING;
   case AIOMGR_KIND_ERRNO:
      error = AIOMGR_ERRNO(result);
      Log("FLOPPYLIB-LIB  : %s: syserror %s.\n", op, Err_ErrnoText(error));
      break;
   case AIOMGR_KIND_FILEIO: {
      FileIOResult fr = AIOMGR_FILEIO(result);

      if (fr == FILEIO_CANCELLED) {
         Log("FLOPPYLIB-LIB  : %s: FileIO cancelled error.\n", op);
         return FLOPPY_RESULT_CANCELLED;
      }
      if (fr == FILEIO_READ_ERROR_EOF) {
         Log("FLOPPYLIB-LIB  : %s: FileIO EOF error.\n", op);
         return FLOPPY_RESULT_EOF;
      }
      Log("FLOPPYLIB-LIB  : %s: FileIO error %d.\n", op, (int)fr);
      error = (int)fr;
      break;
   }
   case AIOMGR_KIND_INVALID_TYPE:
      Log("FLOPPYLIB-LIB  : %s: unknown AIO Mgr. (%d)\n", op, (int)result);
      break;
   case AIOMGR_KIND_SECTOR_CHECK:
      Log("FLOPPYLIB-LIB  : %s: Failed to retrieve the sector size. (%d) \n",
          op, (int)result);
      break;
   case AIOMGR_KIND_EOF:
      Log("FLOPPYLIB-LIB  : %s: EOF Error\n", op);
      return FLOPPY_RESULT_EOF;
   default:
      Log("FLOPPYLIB-LIB  : %s: unknown aioMgrError %d, type %d.\n", op,
          (int)(result >> 4), (int)kind);
      break;
   }
   drive->error = error;
   return r;
}


int
FloppyDriveOpen(FloppyDrive *drive, uint32 access, int action,
                int managerIndex)
{
   AIOMgrResult r;

   // Position, sector and cache belong to the previous opening and are reset even when the open is
   // then cancelled or fails.
   drive->sector = 0;
   drive->position = 0;
   FloppyDriveDropCache(drive);
   if (drive->cancel) {
      Log("FLOPPYLIB-LIB  : drive %s: open cancelled.\n", drive->path);
      return FLOPPY_RESULT_CANCELLED;
   }
   r = AIOMgr_Open(&drive->handle, drive->path, access,
                   (FileIOOpenAction)action, floppyAioMgr[managerIndex]);
   if (r != AIOMGR_SUCCESS) {
      // A NULL handle marks the drive as closed for the other helpers: ioctl, sync and size return
      // an error, and FloppyDriveClose has nothing to close.
      drive->handle = NULL;
      drive->error = AIOMGR_KIND(r) == AIOMGR_KIND_ERRNO ? AIOMGR_ERRNO(r) : -1;
      Log("FLOPPYLIB-LIB  : %s %s%s for %s failed: %s\n",
          action == 0 || action == 1 ? "Open" : "Create",
          (access & FILEIO_OPEN_ACCESS_READ) ? "r" : "",
          (access & FILEIO_OPEN_ACCESS_WRITE) ? "w" : "", drive->path,
          AIOMgr_ErrorText(r));
      return FLOPPY_RESULT_ERROR;
   }
   return 0;
}


// May be called repeatedly, since the handle is cleared after the first close. The cache loses its
// validity but keeps its memory, which lets a drive be closed and reopened without a new
// allocation.
void
FloppyDriveClose(FloppyDrive *drive)
{
   FloppyDriveDropCache(drive);
   if (drive->handle != NULL) {
      AIOMgr_Close(drive->handle);
      drive->handle = NULL;
   }
}


/*
 * FloppyDriveTransferDone --
 *    The end of a transfer: the result mapped, a bounce buffer copied back
 *    and freed, the position moved on, the caller told.
 */
static void
FloppyDriveTransferDone(void *callbackData, void *clientData, uint64 bytesDone,
                        AIOMgrResult result)
{
   FloppyDrive *drive = (FloppyDrive *)callbackData;
   FloppyTransfer *x = &drive->xfer;
   int r;

   (void)clientData;
   // The mapping comes first because its sign decides whether the bounce data is worth copying
   // back. The buffer is freed either way.
   r = FloppyLibMapResult(drive, x->read ? "read" : "write", result,
                          bytesDone);
   if (x->bounce != NULL) {
      if (x->read && r >= 0) {
         memcpy(x->buffer, x->bounce, x->length);
      }
      free(x->bounce);
      x->bounce = NULL;
   }
   if (r >= 0) {
      // Success reports the length the caller asked for, not the bytes moved: a 1-byte read moves
      // a whole sector and still returns 1. The position advances by whole sectors of that length,
      // so 1300 bytes move it by 1024 and 1 byte leaves it in place.
      r = (int)x->length;
      drive->position += x->length & ~(uint32)(FLOPPY_SECTOR_SIZE - 1);
   } else if (r == FLOPPY_RESULT_EOF) {
      // End of file is turned into a count of 0, so callers must compare the result with the
      // length they wanted and not just test its sign.
      r = 0;
   }
   drive->result = r;
   // The drive is released and its result stored before the callback, which may start the next
   // transfer and so overwrite drive->xfer.
   drive->busy = FALSE;
   if (x->done != NULL) {
      x->done(r, x->clientData);
   }
}


// Transfers length bytes at drive->position, in whole sectors. The request is described in
// drive->xfer, of which a drive has one, so a second transfer must not start before the first has
// completed. FloppyDriveTransferDone finishes the work in both the queued and the immediate case.
int
FloppyDriveTransfer(FloppyDrive *drive, Bool write, uint8 *buffer,
                    uint32 length, FloppyDoneFn done, void *cd)
{
   FloppyTransfer *x = &drive->xfer;
   uint32 rounded;
   uint32 ioBytes;
   Bool isFile = strcmp(drive->fileType, "file") == 0;

   if (drive->cancel) {
      Log("FLOPPYLIB-LIB  : drive %s: %s cancelled.\n", drive->path,
          write ? "write" : "read");
      return FloppyComplete(FLOPPY_RESULT_CANCELLED, done, cd);
   }
   // Rounds up to a sector multiple: 700 becomes 1024, 512 stays 512 and 0 stays 0.
   rounded = (uint32)(((uint64)length + FLOPPY_SECTOR_SIZE - 1) &
                      ~(uint64)(FLOPPY_SECTOR_SIZE - 1));
   memset(x, 0, sizeof *x);
   x->read = !write;
   x->buffer = buffer;
   x->length = length;
   x->done = done;
   x->clientData = cd;
   x->startSector = (uint32)(drive->position / FLOPPY_SECTOR_SIZE);
   x->bytes = rounded;
   x->sectors = rounded / FLOPPY_SECTOR_SIZE;

   ioBytes = rounded;
   // A write past the end enlarges the recorded size up front. With position 1536, 1024 bytes and
   // an image of 2048, the size becomes 2560, a growth of 512.
   if (isFile && write && drive->position + rounded > drive->imageSize) {
      uint64 grown = drive->position + rounded;

      Log("FLOPPYLIB-LIB  : Growing floppy '%s' by %u bytes to %u bytes.\n",
          drive->path, (unsigned)(grown - drive->imageSize), (unsigned)grown);
      drive->imageSize = grown;
   } else if (isFile && !write) {
      /* Only what lies before the end is read; the rest reads as zeros. */
      ioBytes = drive->position >= drive->imageSize
                   ? 0
                   : (uint32)std::min((uint64)rounded,
                                 drive->imageSize - drive->position);
   }

   // A bounce buffer is needed when the request is not a sector multiple or a read is clipped at
   // the image's end. Clearing it supplies the padding: a 700-byte write gets 324 zero bytes
   // behind it, and a 512-byte read at 1024 in a 1300-byte image takes 276 bytes from the file and
   // 236 zeros.
   if (rounded != length || ioBytes != rounded) {
      x->bounce = FloppyAlignedAlloc(rounded == 0 ? FLOPPY_SECTOR_SIZE : rounded);
      memset(x->bounce, 0, rounded);
      if (write) {
         memcpy(x->bounce, buffer, length);
      }
      x->entry.iov_base = x->bounce;
   } else {
      x->entry.iov_base = buffer;
   }
   x->entry.iov_len = ioBytes;

   drive->busy = TRUE;
   drive->result = FLOPPY_RESULT_PENDING;
   // Nothing to move, as for a read wholly past the end: the completion is called directly, so the
   // zeroed bounce buffer still reaches the caller.
   if (ioBytes == 0) {
      FloppyDriveTransferDone(drive, NULL, 0, AIOMGR_SUCCESS);
   } else {
      AIOMgr_Queue(drive->handle, &x->entry, 1, write,
                   (uint64)x->startSector * FLOPPY_SECTOR_SIZE, ioBytes, NULL,
                   FloppyDriveTransferDone, drive);
   }
   // Without done the caller gets what the completion stored in drive->result, so the manager must
   // have run it by now.
   return done != NULL ? FLOPPY_RESULT_PENDING : drive->result;
}


// Ties one ioctl to its completion: the drive for error mapping, the caller's callback, and the
// result that FloppyDriveIoctl returns when there is no callback.
typedef struct FloppyIoctlCall {
   FloppyDrive *drive;
   FloppyDoneFn done;
   void *clientData;
   int result;
} FloppyIoctlCall;


static void
FloppyDriveIoctlDone(void *callbackData, void *clientData, uint64 bytesDone,
                     AIOMgrResult result)
{
   FloppyIoctlCall *call = (FloppyIoctlCall *)callbackData;

   (void)clientData;
   call->result = FloppyLibMapResult(call->drive,
                                     call->done != NULL ? "ioctlCB" : "GenIoctl",
                                     result, bytesDone);
   if (call->done != NULL) {
      call->done(call->result, call->clientData);
   }
}


/*
 * FloppyDriveIoctl --
 *    One ioctl through the manager. Root is raised by the manager for
 *    handles opened for privileged ioctls; asRoot only documents the
 *    caller's need.
 */
int
FloppyDriveIoctl(FloppyDrive *drive, unsigned long request, void *argument,
                 Bool asRoot, FloppyDoneFn done, void *cd)
{
   FloppyIoctlCall call = { drive, done, cd, FLOPPY_RESULT_PENDING };

   (void)asRoot;
   if (drive->cancel) {
      Log("FLOPPYLIB-LIB  : drive %s: %s cancelled.\n", drive->path, "ioctl");
      return FloppyComplete(FLOPPY_RESULT_CANCELLED, done, cd);
   }
   if (drive->handle == NULL) {
      // Set by hand because no manager call is made that could supply an error number.
      drive->error = EBADF;
      return FloppyComplete(FLOPPY_RESULT_ERROR, done, cd);
   }
   errno = 0;
   AIOMgr_Ioctl(drive->handle, request, argument, NULL, FloppyDriveIoctlDone,
                &call);
   return done != NULL ? FLOPPY_RESULT_PENDING : call.result;
}


int
FloppyDriveSync(FloppyDrive *drive)
{
   if (drive->handle == NULL) {
      return FLOPPY_RESULT_ERROR;
   }
   // The byte count passed is 0, so success comes back as 0.
   return FloppyLibMapResult(drive, "Sync", AIOMgr_Sync(drive->handle), 0);
}


int
FloppyDriveGetSize(FloppyDrive *drive, uint64 *size)
{
   if (drive->handle == NULL) {
      return FLOPPY_RESULT_ERROR;
   }
   return FloppyLibMapResult(drive, "GetSize",
                             AIOMgr_GetSize(drive->handle, size), 0);
}


// Sets drive->position from cylinder, head and sector. Sectors count from 1, so 0 is refused and
// the position left alone. With 2 heads and 18 sectors per track, cylinder 1, head 0, sector 1
// gives (1 * 2 + 0) * 18 + 1 = 37, and 37 * 512 - 512 = 18432, the start of the 37th sector.
Bool
FloppyDriveSeekToSector(FloppyDrive *drive)
{
   uint64 sector;

   if (drive->sector == 0) {
      return FALSE;
   }
   sector = ((uint64)drive->cylinder * drive->heads + drive->head) *
               drive->sectorsPerTrack + drive->sector;
   drive->position = sector * FLOPPY_SECTOR_SIZE - FLOPPY_SECTOR_SIZE;
   return TRUE;
}


void
FloppyDriveDropCache(FloppyDrive *drive)
{
   drive->cacheValid = FALSE;
}


// Copies the part of a write that overlaps the cached range. It takes the write's start from
// drive->position, so it must be called before the transfer moves that on.
void
FloppyDriveUpdateCache(FloppyDrive *drive, const uint8 *data, uint32 length)
{
   uint64 start = drive->position;
   uint64 end = drive->position + length;   /* exclusive */
   uint64 from;
   uint64 to;

   if (!drive->cacheValid || drive->cache == NULL || length == 0) {
      return;
   }
   from = std::max(start, drive->cacheFirst);
   // cacheLast is inclusive, hence the + 1. For a cache of 0 to 1023 and 1024 bytes written at
   // 512, from is 512 and to is 1024: the first 512 data bytes go to cache offset 512.
   to = std::min(end, drive->cacheLast + 1);
   if (from >= to) {
      return;
   }
   memcpy(drive->cache + (from - drive->cacheFirst), data + (from - start),
          (size_t)(to - from));
}


/* The command's C, H and R. */
static void
FloppyResultChr(FloppyLibState *state)
{
   // Failures echo the address from the command, not the place where the transfer stopped.
   state->result[3] = state->command[2];
   state->result[4] = state->command[3];
   state->result[5] = state->command[4];
   state->result[6] = 2;
   state->result[7] = 27;
   state->result[8] = 0xFF;
}


// Builds the result bytes of a successful transfer, with the address of the sector after the last
// one moved.
void
FloppyResultOk(FloppyLibState *state, uint32 sectors)
{
   uint32 c = state->command[2];
   uint32 h = state->command[3];
   uint32 eot = state->command[6];
   uint32 s = state->command[4] + sectors;
   Bool multiTrack = state->cmd != NULL && (state->cmd->opcode & 0x80) != 0;

   state->result[0] = FloppyDriveSelect(state);
   state->result[1] = 0;
   state->result[2] = 0;
   if (eot == 0) {
      /* No last sector named: nothing wraps. */
      state->result[5] = (uint8)s;
   } else {
      // With eot 18, start 1 and 18 sectors, s is 19 and the sector becomes 1 on the next
      // cylinder, or on head 1 for a multi-track command that began on head 0. At s = 37 such a
      // command passes both sides and goes to head 0 of the next cylinder. An s of exactly 18
      // stays 18, which is why a remainder of 0 maps to eot.
      state->result[5] = (uint8)(s % eot == 0 ? eot : s % eot);
      if (s > eot) {
         if (!multiTrack) {
            c++;
         } else if (h == 0 && s <= 2 * eot) {
            h = 1;
         } else {
            c++;
            h = 0;
         }
      }
   }
   state->result[3] = (uint8)c;
   state->result[4] = (uint8)h;
   state->result[6] = 2;
   state->result[7] = 27;
   state->result[8] = 0xFF;
}


void
FloppyResultNoAddressMark(FloppyLibState *state)
{
   // 0x40 in the first byte reports an abnormal end; the second byte tells the three failure kinds
   // here apart.
   state->result[0] = 0x40 | FloppyDriveSelect(state);
   state->result[1] = 0x01;
   state->result[2] = 0x01;
   FloppyResultChr(state);
}


void
FloppyResultNotWritable(FloppyLibState *state)
{
   state->result[0] = 0x40 | FloppyDriveSelect(state);
   state->result[1] = 0x02;
   state->result[2] = 0;
   FloppyResultChr(state);
}


void
FloppyResultNoData(FloppyLibState *state)
{
   state->result[0] = 0x40 | FloppyDriveSelect(state);
   state->result[1] = 0x04;
   state->result[2] = 0;
   FloppyResultChr(state);
}
