/* floppyImage.cpp --
 *    A floppy drive served from an image file of 512-byte sectors: the
 *    geometry from the boot sector, the size or a default, and the
 *    controller commands an image can answer.
 */
#include "floppyInt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

// Status words FloppyImage_Connect leaves on failure: the first when the path or the size is
// refused, the second when the file passed the checks but could not be opened.
#define FLOPPY_STATUS_WORD_BAD   32
#define FLOPPY_STATUS_WORD_NOOPEN 64

static int FloppyImageRead(FloppyLibState *state, FloppyDoneFn done, void *cd);
static int FloppyImageWrite(FloppyLibState *state, FloppyDoneFn done, void *cd);
static uint8 FloppyImageStatus(FloppyLibState *state);
static int FloppyImageFormat(FloppyLibState *state, FloppyDoneFn done, void *cd);
static int FloppyImagePassThrough(FloppyLibState *state, FloppyDoneFn done,
                                  void *cd);
static int FloppyImageDiskChange(FloppyLibState *state, FloppyDoneFn done,
                                 void *cd);

// Filled by position, so the entries must stay in the order of the fields of FloppyOps. The
// table's address also marks a drive as image-backed, which FloppyImage_Disconnect checks.
static const FloppyOps floppyImageOps = {
   FloppyImageRead,
   FloppyImageWrite,
   FloppyImageStatus,
   FloppyImageFormat,
   FloppyImagePassThrough,
   FloppyImage_Disconnect,
   FloppyImageDiskChange,
};

/* Sizes that are no multiple of 160 sectors. */
static const struct {
   // In each row sectors is cylinders * heads * sectorsPerTrack, for example 82 * 2 * 18 = 2952.
   // Keep that true for new rows, since only sectors is compared.
   uint32 sectors;
   uint32 cylinders;
   uint32 heads;
   uint32 sectorsPerTrack;
} floppyImageSizes[] = {
   { 720, 40, 2, 9 },    { 820, 41, 2, 10 },   { 840, 42, 2, 10 },
   { 1640, 82, 2, 10 },  { 1660, 83, 2, 10 },  { 2952, 82, 2, 18 },
   { 2988, 83, 2, 18 },  { 3444, 82, 2, 21 },  { 3486, 83, 2, 21 },
};


// Builds the value byte by byte, so neither the alignment of p nor the host's byte order matters:
// bytes 55 AA give 0xAA55.
static uint32
Le16(const uint8 *p)
{
   return (uint32)p[0] | ((uint32)p[1] << 8);
}


static uint32
Le32(const uint8 *p)
{
   return Le16(p) | (Le16(p + 2) << 16);
}


static void
SetGeometry(FloppyDrive *drive, uint32 cylinders, uint32 heads, uint32 spt)
{
   drive->cylinders = cylinders;
   drive->heads = heads;
   drive->sectorsPerTrack = spt;
}


/*
 * FloppyImageBootSector --
 *    The geometry a FAT boot sector names, when it names the image's own
 *    sector count and a geometry the drive can hold.
 */
static Bool
FloppyImageBootSector(FloppyDrive *drive, uint32 sectors)
{
   uint8 *boot = FloppyAlignedAlloc(FLOPPY_SECTOR_SIZE);
   uint32 bps, spt, heads, total, sig, cylinders, maxSpt;
   Bool ok = FALSE;

   // Transfers start at drive->position and move it, so it is set to the start of the image before
   // the read and put back after it.
   drive->position = 0;
   if (FloppyDriveTransfer(drive, FALSE, boot, FLOPPY_SECTOR_SIZE, NULL,
                           NULL) != FLOPPY_SECTOR_SIZE) {
      free(boot);
      return FALSE;
   }
   drive->position = 0;
   bps = Le16(boot + 11);
   spt = Le16(boot + 24);
   heads = Le16(boot + 26);
   total = Le16(boot + 19);
   // FAT keeps a 16-bit sector count at offset 19; zero there means that the count is in the
   // 32-bit field at offset 32.
   if (total == 0) {
      total = Le32(boot + 32);
   }
   sig = Le16(boot + 510);
   free(boot);

   // Requiring the image's own sector count keeps a boot sector copied from a disk of another size
   // from setting the geometry. The caller then tries the size.
   if (bps != FLOPPY_SECTOR_SIZE || total != sectors || sig != 0xAA55) {
      Log("FLOPPYLIB-IMAGE: Invalid boot sector: signature %02x, sector size "
          "%u, sectors %u\n", sig, bps, total);
      Log("FLOPPYLIB-IMAGE: Expected: signature %02x, sector size %u, "
          "sectors %u\n", 0xAA55, FLOPPY_SECTOR_SIZE, sectors);
      return FALSE;
   }
   // With the cache on, a cylinder is held to 2 heads * 36 sectors * 512 bytes = 36864 bytes.
   maxSpt = floppyTrackCache ? 36 : 255;
   // The order of these tests matters: heads and spt are known to be nonzero before sectors is
   // divided by them.
   if (heads != 1 && heads != 2) {
      Log("FLOPPYLIB-IMAGE: Invalid number of heads (%u) specified in boot "
          "sector\n", heads);
   } else if (spt < 1 || spt > maxSpt) {
      Log("FLOPPYLIB-IMAGE: Invalid number of sectors per track (%u) "
          "(%u-%u allowed)\n", spt, 1u, maxSpt);
   } else if ((cylinders = sectors / heads / spt) > 255) {
      Log("FLOPPYLIB-IMAGE: Invalid number of cylinders (%u while only %u "
          "allowed)\n", cylinders, 255u);
   } else if (cylinders * heads * spt != sectors) {
      // The division dropped a remainder. With 2 heads and 18 sectors per track, 2890 sectors give
      // 80 cylinders, but 80 * 2 * 18 is only 2880, so the geometry is refused.
      Log("FLOPPYLIB-IMAGE: Floppy image truncated (expected size %u, image "
          "size %u)\n", cylinders * heads * spt, sectors);
   } else {
      SetGeometry(drive, cylinders, heads, spt);
      Log("FLOPPYLIB-IMAGE: Floppy geometry %u/%u/%u detected from boot "
          "sector.\n", cylinders, heads, spt);
      ok = TRUE;
   }
   return ok;
}


static Bool
FloppyImageFromSize(FloppyDrive *drive, uint32 sectors)
{
   Bool found = FALSE;

   // 160 is 80 cylinders * 2 heads, so the quotient is the sectors per track: 1440 gives 9, 2880
   // gives 18, 5760 gives 36. An empty image gives 0, fails the lower bound and matches no table
   // row either.
   if (sectors % 160 == 0 && sectors / 160 >= 9 && sectors / 160 <= 36) {
      SetGeometry(drive, 80, 2, sectors / 160);
      found = TRUE;
   } else {
      for (size_t i = 0; i < ARRAYSIZE(floppyImageSizes); i++) {
         if (floppyImageSizes[i].sectors == sectors) {
            SetGeometry(drive, floppyImageSizes[i].cylinders,
                        floppyImageSizes[i].heads,
                        floppyImageSizes[i].sectorsPerTrack);
            found = TRUE;
            break;
         }
      }
   }
   if (found) {
      Log("FLOPPYLIB-IMAGE: Floppy geometry %u/%u/%u detected from image "
          "size.\n", drive->cylinders, drive->heads, drive->sectorsPerTrack);
   }
   return found;
}


/*
 * FloppyImageDetectGeometry --
 *    FALSE only when the image's size cannot be used at all; otherwise a
 *    geometry is always found, if need be the 1.44 MB default.
 */
static Bool
FloppyImageDetectGeometry(FloppyDrive *drive)
{
   uint64 size = 0;
   struct stat st;
   uint32 sectors;

   // The path is checked again here because a size alone does not show that it is a regular file.
   if (FloppyDriveGetSize(drive, &size) < 0 || stat(drive->path, &st) != 0 ||
       !S_ISREG(st.st_mode)) {
      Log("FLOPPYLIB-IMAGE: Device %s was wrongly loaded as image file.\n",
          drive->path);
      Log("FLOPPYLIB-IMAGE: Could not determine geometry of floppy.\n");
      return FALSE;
   }
   // Keeps the byte size within 32 bits, which the casts to unsigned below rely on.
   if (size >= 0x100000000ULL) {
      Log("FLOPPYLIB-IMAGE: Invalid floppy size, cannot deal with 64bit "
          "arithmetic.\n");
      Log("FLOPPYLIB-IMAGE: Could not determine geometry of floppy.\n");
      return FALSE;
   }
   // The exact byte size, not rounded up to whole sectors.
   drive->imageSize = size;
   if (size == 0 || size % FLOPPY_SECTOR_SIZE != 0) {
      Log("FLOPPYLIB-IMAGE: Image of size (%u) is not sector aligned. Read "
          "and writes will be zero-padded.\n", (unsigned)size);
   }
   // Rounds up so that a partial last sector counts: 1000 bytes give (1000 + 511) / 512 = 2
   // sectors.
   sectors = (uint32)((size + FLOPPY_SECTOR_SIZE - 1) / FLOPPY_SECTOR_SIZE);

   // The option skips both probes, so the default below applies whatever the size or the boot
   // sector says.
   if (floppyConfigBool(FALSE, "floppy.force144mb")) {
      Log("FLOPPYLIB-IMAGE: Enforcing 1.44MB floppy geometry from config "
          "option.\n");
   } else if (FloppyImageBootSector(drive, sectors) ||
              FloppyImageFromSize(drive, sectors)) {
      return TRUE;
   } else {
      Log("FLOPPYLIB-IMAGE: Could not detect floppy geometry from image "
          "file.\n");
   }
   // 80 * 2 * 18 is 2880 sectors, which may be more than the file holds; FloppyImageRead fills
   // what is missing with zeros.
   SetGeometry(drive, 80, 2, 18);
   Log("FLOPPYLIB-IMAGE: Default %u/%u/%u geometry used.\n", 80u, 2u, 18u);
   return TRUE;
}


// Works on state->current and returns nothing: the outcome is in drive->result, drive->diskState
// and the status word. busy is TRUE for the duration, and each way out has to clear it.
void
FloppyImage_Connect(FloppyLibState *state)
{
   FloppyDrive *drive = state->current;
   struct stat st;

   drive->busy = TRUE;
   drive->ops = &floppyImageOps;
   drive->readOnly = FALSE;
   if (stat(drive->path, &st) != 0) {
      Msg_Append(MSGID(msg.floppyImage.nofile) "Floppy \"%s\" does not "
                 "exist.\n", drive->path);
      goto bad;
   }
   if (access(drive->path, R_OK) != 0) {
      Msg_Append(MSGID(msg.floppyImage.cantRead) "Floppy \"%s\" is not "
                 "readable.\n", drive->path);
      goto bad;
   }
   if (!S_ISREG(st.st_mode)) {
      Msg_Append(MSGID(msg.floppyImage.notImage) "File \"%s\" does not "
                 "appear to be a floppy image.\n", drive->path);
      goto bad;
   }

   // Asks for both accesses first and falls back to reading only on a plain error; a cancelled
   // open has another result and is not tried again. readOnly is what later makes FloppyImageWrite
   // refuse.
   if (FloppyDriveOpen(drive, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                       FILEIO_OPEN, FLOPPY_AIOMGR_IMAGE) == FLOPPY_RESULT_ERROR) {
      if (FloppyDriveOpen(drive, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN,
                          FLOPPY_AIOMGR_IMAGE) == 0) {
         drive->readOnly = TRUE;
      }
   }
   // One test of the handle covers both attempts and the cancelled case.
   if (drive->handle == NULL) {
      Msg_Post(MSG_WARNING, MSGID(msg.floppyImage.cantOpen) "Cannot open "
               "floppy image %s: %s\n", drive->path,
               Err_ErrnoText(drive->error > 0 ? drive->error : EIO));
      Log("FLOPPYLIB-IMAGE: Connect error: %s will be disconnected.\n",
          drive->path);
      drive->result = FLOPPY_RESULT_ERROR;
      drive->diskState = FLOPPY_DISK_NONE;
      state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_WORD_NOOPEN;
      drive->busy = FALSE;
      return;
   }
   // Set up before the geometry is detected, because reading the boot sector already goes through
   // the drive. The buffer starts without valid contents.
   if (floppyTrackCache) {
      drive->cache = FloppyAlignedAlloc(FLOPPY_BUFFER_SIZE);
      drive->cacheValid = FALSE;
   }
   if (FloppyImageDetectGeometry(drive)) {
      state->words[FLOPPY_WORD_STATUS] = 0;
      // A fresh connect reports a new disk until FloppyImageDiskChange sets the state to
      // unchanged.
      drive->diskState = FLOPPY_DISK_NEW;
      drive->result = 0;
      drive->busy = FALSE;
      return;
   }
   Msg_Append(MSGID(msg.floppyImage.badSize) "Floppy \"%s\" has an illegal "
              "size.\n", drive->path);
   // Only this failure has an open handle and perhaps a cache to give back. The jumps to bad come
   // from before the open, so the label itself releases nothing.
   FloppyDriveClose(drive);
   free(drive->cache);
   drive->cache = NULL;

bad:
   drive->result = FLOPPY_RESULT_ERROR;
   drive->diskState = FLOPPY_DISK_NONE;
   state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_WORD_BAD;
   drive->busy = FALSE;
}


void
FloppyImage_Disconnect(FloppyLibState *state)
{
   FloppyDrive *drive = state->current;

   // Only for a connected image drive: the handle must be open and the drive must still use this
   // file's table.
   if (drive->handle == NULL || drive->ops != &floppyImageOps) {
      NOT_IMPLEMENTED();
   }
   FloppyDriveClose(drive);
   drive->diskState = FLOPPY_DISK_NONE;
   drive->result = 0;
   state->words[FLOPPY_WORD_STATUS] = 0;
   free(drive->cache);
   // Cleared so that no later free or cache access uses the released buffer.
   drive->cache = NULL;
}


/* The drive named by the command, at its sector; FALSE when there is no
 * such sector. */
static Bool
FloppyImageSeek(FloppyLibState *state)
{
   return FloppyDriveSeekToSector(state->current);
}


/*
 * FloppyImageRead --
 *    READ DATA: the transfer length from the command's sector into the
 *    state's buffer (mode 1) or a buffer whose data is dropped.
 */
static int
FloppyImageRead(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;
   uint32 mode = state->words[FLOPPY_WORD_MODE];
   uint32 length = state->words[FLOPPY_WORD_LENGTH];
   uint8 *buf;
   int r;

   if (drive->handle == NULL) {
      return FloppyRefuse(state, FLOPPY_STATUS_RESULT, done, cd);
   }
   // The length is tested first, so a request larger than the buffer is refused without moving the
   // position.
   if (length > FLOPPY_BUFFER_SIZE || !FloppyImageSeek(state)) {
      return FloppyRefuse(state, FLOPPY_STATUS_DATA_DONE, done, cd);
   }
   // In other modes the data goes to a scratch buffer, so what state->buffer holds stays
   // untouched.
   buf = mode == FLOPPY_MODE_BUFFER ? state->buffer
                                    : FloppyAlignedAlloc(FLOPPY_BUFFER_SIZE);
   // Without a completion the transfer ends here, so r is final and the scratch buffer can be
   // freed below. The caller's done runs only at the end, once the result bytes and status are
   // set.
   r = FloppyDriveTransfer(drive, FALSE, buf, length, NULL, NULL);
   // A read past the end of the file succeeds with zeros. For a 1000-byte image, 1024 bytes from
   // the start give r = 1000; the last 24 bytes are cleared and the position moves on by 24, as
   // after a full read.
   if (r >= 0 && (uint32)r < length) {
      memset(buf + r, 0, length - r);
      drive->position += length - r;
   }
   if (buf != state->buffer) {
      free(buf);
   }
   if (r >= 0) {
      // Reports the requested sectors, zero-filled ones included, while drive->result keeps the
      // bytes really read.
      FloppyResultOk(state, length / FLOPPY_SECTOR_SIZE);
      // The data phase with a result is announced only when the data is in state->buffer.
      state->words[FLOPPY_WORD_STATUS] = mode == FLOPPY_MODE_BUFFER
                                            ? FLOPPY_STATUS_DATA_RESULT
                                            : FLOPPY_STATUS_DATA_DONE;
   } else {
      FloppyResultNoAddressMark(state);
      state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_DATA_DONE;
   }
   drive->result = r;
   return FloppyComplete(r, done, cd);
}


static int
FloppyImageWrite(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;
   uint32 length = state->words[FLOPPY_WORD_LENGTH];
   Bool cached;
   int r;

   if (drive->handle == NULL) {
      Log("FLOPPYLIB-IMAGE: Attempt to write w/floppy disabled (drive=%d).\n",
          drive->num);
      return FloppyRefuse(state, FLOPPY_STATUS_RESULT, done, cd);
   }
   // readOnly was set by FloppyImage_Connect when the file could be opened for reading only.
   if (drive->readOnly) {
      FloppyResultNotWritable(state);
      return FloppyFinish(state, FLOPPY_STATUS_RESULT, FLOPPY_RESULT_ERROR, done, cd);
   }
   /* The data must have come with the request and fit the buffer. */
   if (state->words[FLOPPY_WORD_MODE] != FLOPPY_MODE_REQUEST ||
       length > FLOPPY_BUFFER_SIZE || !FloppyImageSeek(state)) {
      return FloppyRefuse(state, FLOPPY_STATUS_DATA_DONE, done, cd);
   }
   // Remembered from before the update, as it decides whether a failed write has to drop the
   // cache.
   cached = drive->cacheValid;
   // Has to come before the transfer, which moves the position that tells where the data belongs.
   // The cache is thus ahead of the file until the write has succeeded.
   FloppyDriveUpdateCache(drive, state->buffer, length);
   r = FloppyDriveTransfer(drive, TRUE, state->buffer, length, NULL, NULL);
   // Unlike a read, a write that falls short is an error, since part of the data did not reach the
   // file.
   if (r != (int)length) {
      if (r < 0) {
         Warning("FLOPPYLIB-IMAGE: Write %d bytes returned error %d.\n",
                 (int)length, drive->error);
      } else {
         Warning("FLOPPYLIB-IMAGE: Short write (expected %d got %d)\n",
                 (int)length, r);
      }
      // The cache already holds the new data, which the file may have in part or not at all, so it
      // can no longer stand for the file.
      if (cached) {
         FloppyDriveDropCache(drive);
      }
      FloppyResultNoAddressMark(state);
      state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_DATA_DONE;
   } else {
      FloppyResultOk(state, length / FLOPPY_SECTOR_SIZE);
      state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_DATA_RESULT;
   }
   drive->result = r;
   return FloppyComplete(r, done, cd);
}


/*
 * FloppyImageFormat --
 *    FORMAT TRACK: every sector of the track the first sector ID names
 *    (its cylinder and head) is filled with the filler byte.
 */
static int
FloppyImageFormat(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;
   uint8 *sector;
   int r = 0;

   if (drive->handle == NULL) {
      Log("FLOPPYLIB-IMAGE: Attempt to format w/floppy disabled (drive=%d).\n",
          drive->num);
      return FloppyRefuse(state, FLOPPY_STATUS_RESULT, done, cd);
   }
   // The IDs start with cylinder and head, and tracks lie in the image cylinder by cylinder, head
   // by head. With 2 heads and 18 sectors, cylinder 1 head 1 starts at (1 * 2 + 1) * 18 * 512 =
   // 27648.
   drive->position = ((uint64)state->buffer[0] * drive->heads + state->buffer[1]) *
                     drive->sectorsPerTrack * FLOPPY_SECTOR_SIZE;
   // The loop writes the track without updating the cache, so old contents must not survive there.
   FloppyDriveDropCache(drive);
   sector = FloppyAlignedAlloc(FLOPPY_SECTOR_SIZE);
   memset(sector, state->command[5], FLOPPY_SECTOR_SIZE);
   for (uint32 i = 0; i < drive->sectorsPerTrack; i++) {
      // Kept for the log, because the transfer moves the position.
      uint64 at = drive->position;

      r = FloppyDriveTransfer(drive, TRUE, sector, FLOPPY_SECTOR_SIZE, NULL,
                              NULL);
      if (r == FLOPPY_SECTOR_SIZE) {
         continue;
      }
      if (r >= 0) {
         Log("FLOPPYLIB-IMAGE: Format Short write at offset %d (expected %d "
             "got %d)\n", (int)at, FLOPPY_SECTOR_SIZE, r);
      } else {
         Log("FLOPPYLIB-IMAGE: Format Write %s: %s\n",
             r == FLOPPY_RESULT_CANCELLED ? "cancelled" : "failed",
             Err_ErrnoText(drive->error > 0 ? drive->error : EIO));
      }
      break;
   }
   free(sector);
   // The loop ends at the first sector that fails, so a full last transfer means that the whole
   // track was written. With no sectors per track the loop does not run and the format counts as
   // done.
   if (drive->sectorsPerTrack == 0 || r == FLOPPY_SECTOR_SIZE) {
      state->result[0] = FloppyDriveSelect(state);
      state->result[1] = 0;
      state->result[2] = 0;
      // Turns the byte count of the last sector into the plain success value; on the other branch
      // a short or cancelled write becomes the general error in the same way.
      r = 0;
   } else {
      FloppyResultNoAddressMark(state);
      r = FLOPPY_RESULT_ERROR;
   }
   return FloppyFinish(state, FLOPPY_STATUS_RESULT, r, done, cd);
}


static uint8
FloppyImageStatus(FloppyLibState *state)
{
   FloppyDrive *drive = state->current;
   // 0x68 is 0x28 with bit 0x40 added, so a read-only image differs in that bit alone. With 1 in
   // the low bits of command[1], a writable image gives 0x29 and a read-only one 0x69.
   uint8 st3 = FloppyDriveSelect(state) | (drive->readOnly ? 0x68 : 0x28);

   state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_RESULT;
   // The same byte is handed out twice, as the command's only result byte and as the return value.
   state->result[0] = st3;
   drive->result = 0;
   return st3;
}


static int
FloppyImagePassThrough(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   uint8 op = state->command[0];

   // The whole command byte is compared, so the same command with other flag bits does not match.
   // The read starts at the sector the command names, and FloppyImageRead sets the final status
   // and runs the completion.
   if (op == 0x42) {   /* READ TRACK */
      state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_TAKEN;
      return FloppyImageRead(state, done, cd);
   }
   if (op == 0x4A) {   /* READ ID */
      // The answer is fixed except for the drive bits and does not touch the image or the
      // position: drive 1 gives (1 & 3) | 4 = 5 in the first byte.
      state->result[0] = (state->command[1] & 3) | 4;
      state->result[1] = 0;
      state->result[2] = 0;
      state->result[3] = 0;
      state->result[4] = 1;
      state->result[5] = 6;
      state->result[6] = 2;
   } else {
      Warning("FLOPPYLIB-IMAGE: PassThrough function not implemented 0x%X\n",
              op);
   }
   return FloppyFinish(state, FLOPPY_STATUS_RESULT, 0, done, cd);
}


static int
FloppyImageDiskChange(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;

   // Acknowledges the new disk that FloppyImage_Connect announced; no I/O is done, and the status
   // word stays as it was.
   drive->diskState = FLOPPY_DISK_UNCHANGED;
   drive->result = 0;
   return FloppyComplete(0, done, cd);
}


/*
 * FloppyImage_Create --
 *    A new image of 2880 zero sectors; an existing file is opened and
 *    overwritten. A file this call created is removed again on failure.
 */
Bool
FloppyImage_Create(const char *path)
{
   FileIOHandle fd;
   FileIOResult fr;
   Bool created = TRUE;
   static const uint8 zeros[FLOPPY_SECTOR_SIZE] = { 0 };

   FileIO_Invalidate(&fd);
   // The safe create fails when the file exists, which is how the function learns whether the file
   // is its own to remove later.
   fr = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_SAFE);
   if (fr == FILEIO_OPEN_ERROR_EXIST) {
      created = FALSE;
      fr = FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN);
      if (fr != FILEIO_SUCCESS) {
         Msg_Append(MSGID(msg.floppyimage.badopen) "Cannot open image file "
                    "%s: %s\n", path, FileIO_MsgError(fr));
         return FALSE;
      }
   } else if (fr != FILEIO_SUCCESS) {
      Msg_Append(MSGID(msg.floppyimage.badcreate) "Cannot create image file "
                 "%s: %s\n", path, FileIO_MsgError(fr));
      return FALSE;
   }
   // Sets the mode explicitly because the umask may have narrowed it at creation. An existing file
   // gets the same mode.
   if (chmod(path, 0644) != 0) {
      Msg_Append(MSGID(msg.floppyimage.badchmod) "Cannot set proper mode for "
                 "image file %s: %s\n", path, Err_ErrnoText(errno));
      goto fail;
   }
   // 2880 * 512 is 1474560 bytes. A new image has no boot signature, so its geometry later comes
   // from the size: 2880 / 160 = 18 sectors per track.
   for (int i = 0; i < 2880; i++) {
      size_t written = 0;

      fr = FileIO_Write(&fd, zeros, sizeof zeros, &written);
      if (fr != FILEIO_SUCCESS) {
         Msg_Append(MSGID(msg.floppyimage.badwrite) "Error writing to floppy "
                    "image file %s: %s.\n", path, FileIO_MsgError(fr));
         goto fail;
      }
      // A write can report success and still fall short, so the count is checked separately.
      if (written != sizeof zeros) {
         Msg_Append(MSGID(msg.floppyimage.shortwrite) "Cannot complete write "
                    "to image file %s: %s.\n", path, FileIO_MsgError(fr));
         goto fail;
      }
   }
   FileIO_Close(&fd);
   return TRUE;

// Reached only with fd open, since failed opens return directly.
fail:
   FileIO_Close(&fd);
   // A file that was there before is kept, though its beginning may already be overwritten with
   // zeros.
   if (created) {
      unlink(path);
   }
   return FALSE;
}
