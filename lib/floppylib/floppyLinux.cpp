/* floppyLinux.cpp --
 *    A floppy drive served from a floppy drive of the Linux host: sector
 *    transfers through the I/O manager on the device node, other
 *    controller commands through the driver's raw-command ioctl, and the
 *    disk-change check before each transfer.
 */
#include "floppyInt.h"

#include <errno.h>
#include <linux/fd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "hostDevSys.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

// Answers floppy requests with the host's own drive. FloppyHost_Connect validates the device node,
// opens it and installs the ops table through which later requests arrive. Reads and writes first
// check for a changed disk, then compute the position from the geometry and transfer
// synchronously; format and other commands go to the driver as raw commands. A change is noticed
// by comparing the driver's generation counter with drive->diskChangeCount. A NULL drive->handle
// means that no device is open, and the request functions test for it before using the drive.
#define FLOPPY_HOST_ACCESS      0x783
#define FLOPPY_HOST_ACCESS_PROBE 0x101

// Which raw-command record the driver accepts: 0 not known yet, 1 the native struct, 2 the
// fall-back bytes. The answer is shared by all drives of the process.
int floppyRawLayout;

static int FloppyHostRead(FloppyLibState *state, FloppyDoneFn done, void *cd);
static int FloppyHostWrite(FloppyLibState *state, FloppyDoneFn done, void *cd);
static uint8 FloppyHostStatus(FloppyLibState *state);
static int FloppyHostPassThrough(FloppyLibState *state, FloppyDoneFn done,
                                 void *cd);
static int FloppyHostDiskChange(FloppyLibState *state, FloppyDoneFn done,
                                void *cd);

// The initialisers are positional and must keep the order of FloppyOps.
static const FloppyOps floppyHostOps = {
   FloppyHostRead,
   FloppyHostWrite,
   FloppyHostStatus,
   FloppyHostPassThrough,   /* format is a raw command as well */
   FloppyHostPassThrough,
   FloppyHost_Disconnect,
   FloppyHostDiskChange,
};


static const char *
ErrText(int error)
{
   // drive->error can be -1 when a failure carried no error number; such values are shown as EIO.
   return Err_ErrnoText(error > 0 ? error : EIO);
}


/*
 * FloppyHostDriveState --
 *    FDPOLLDRVSTAT, or FDGETDRVSTAT when the poll was interrupted: 0 or
 *    a FloppyResult (errno in the drive).
 */
static int
FloppyHostDriveState(FloppyDrive *drive, struct floppy_drive_struct *ds)
{
   int r;

   memset(ds, 0, sizeof *ds);
   r = FloppyDriveIoctl(drive, FDPOLLDRVSTAT, ds, TRUE, NULL, NULL);
   // An interrupted poll is the one failure that gets a second chance. The struct is cleared again
   // so that nothing from the first attempt is left in it. Positive ioctl results become 0, so
   // callers need to test just for a negative value.
   if (r == FLOPPY_RESULT_ERROR && drive->error == EINTR) {
      memset(ds, 0, sizeof *ds);
      r = FloppyDriveIoctl(drive, FDGETDRVSTAT, ds, TRUE, NULL, NULL);
   }
   return r < 0 ? r : 0;
}


/* The geometry the driver has for the disk, else the default. */
static void
FloppyHostGeometry(FloppyDrive *drive)
{
   struct floppy_struct prm;

   memset(&prm, 0, sizeof prm);
   // Zero sectors or heads count as no geometry, because the seek multiplies by both: with 0
   // sectors per track, all tracks would land on the same offsets.
   if (FloppyDriveIoctl(drive, FDGETPRM, &prm, TRUE, NULL, NULL) >= 0 &&
       prm.sect != 0 && prm.head != 0) {
      Log("FLOPPYLIB-LINUX: Detected Geometry: %d Sect/Track, %d Tracks, %d "
          "Heads\n", (int)prm.sect, (int)prm.track, (int)prm.head);
      drive->sectorsPerTrack = prm.sect;
      drive->cylinders = prm.track;
      drive->heads = prm.head;
      return;
   }
   Log("FLOPPYLIB-LINUX: Failed to detect Geometry: '%s' \n",
       ErrText(drive->error));
   // The default gives 18 * 80 * 2 = 2880 sectors, which is 1,474,560 bytes.
   drive->sectorsPerTrack = 18;
   drive->cylinders = 80;
   drive->heads = 2;
}


/* Fills the fall-back layout's bytes from the native record. */
static void
FloppyRawToLayout2(const struct floppy_raw_cmd *raw, uint8 *b)
{
   // The record is written at fixed byte offsets, independent of how this program's struct is laid
   // out. The data pointer is widened to 8 bytes and the length narrowed to 4. Fields follow each
   // other without gaps from offset 52: the 16 command bytes at 54 end at 70, where the reply
   // count sits.
   uint64 data = (uint64)(uintptr_t)raw->data;
   uint32 minusOne = 0xFFFFFFFFu;
   uint32 length = (uint32)raw->length;
   uint32 zero = 0;

   memset(b, 0, 128);
   memcpy(b, &raw->flags, 4);
   memcpy(b + 8, &data, 8);
   memcpy(b + 24, &minusOne, 4);
   memcpy(b + 28, &minusOne, 4);
   memcpy(b + 32, &length, 4);
   memcpy(b + 36, &zero, 4);
   b[52] = raw->rate;
   b[53] = raw->cmd_count;
   memcpy(b + 54, raw->cmd, FD_RAW_CMD_SIZE);
   b[70] = raw->reply_count;
   memcpy(b + 71, raw->reply, FD_RAW_REPLY_SIZE);
   memcpy(b + 88, &raw->track, 4);
}


// Brings back the flags, length and reply. The other fields of raw keep the caller's values, so
// the same raw can be converted again for a retry.
static void
FloppyRawFromLayout2(const uint8 *b, struct floppy_raw_cmd *raw)
{
   uint32 length;

   memcpy(&raw->flags, b, 4);
   memcpy(&length, b + 32, 4);
   raw->length = length;
   raw->reply_count = b[70];
   memcpy(raw->reply, b + 71, FD_RAW_REPLY_SIZE);
}


/*
 * FloppyHostRawCmd --
 *    FDRAWCMD in the layout the driver takes (probed on the first call),
 *    retried while interrupted. 0 or a FloppyResult.
 */
static int
FloppyHostRawCmd(FloppyDrive *drive, struct floppy_raw_cmd *raw)
{
   uint8 layout2[128];
   int r;

   for (;;) {
      if (floppyRawLayout != 2) {
         r = FloppyDriveIoctl(drive, FDRAWCMD, raw, TRUE, NULL, NULL);
         // While the layout is unknown, any outcome other than EINVAL shows that the driver
         // understood the native struct, even if the command itself failed or was interrupted.
         // That settles layout 1 and keeps the fall-back from being tried.
         if (floppyRawLayout == 0 &&
             !(r == FLOPPY_RESULT_ERROR && drive->error == EINVAL)) {
            floppyRawLayout = 1;
         }
      }
      // Reached after an EINVAL during the probe, or directly once layout 2 is known. Layout 2 is
      // recorded on success alone; if both attempts fail, the layout stays 0, the next call probes
      // again, and the error returned is that of the second attempt.
      if (floppyRawLayout != 1 && (floppyRawLayout == 2 || r < 0)) {
         FloppyRawToLayout2(raw, layout2);
         r = FloppyDriveIoctl(drive, FDRAWCMD, layout2, TRUE, NULL, NULL);
         if (r >= 0) {
            floppyRawLayout = 2;
            FloppyRawFromLayout2(layout2, raw);
         }
      }
      if (r == FLOPPY_RESULT_ERROR && drive->error == EINTR) {
         // An interrupted command is sent again after a pause of 100 microseconds, with no limit
         // on the number of tries. Other errors go back to the caller.
         usleep(100);
         continue;
      }
      return r < 0 ? r : 0;
   }
}


static Bool
FloppyHostKernelBefore(int major, int minor)
{
   int ma = Hostinfo_GetOSVersion(0);
   int mi = Hostinfo_GetOSVersion(1);

   // For 2.2 this is true for 2.1 and 1.9, and false for 2.2 and 3.0: the minor number counts just
   // when the majors are equal.
   return ma < major || (ma == major && mi < minor);
}


/* Closes and opens the device again: 0 or a FloppyResult. */
static int
FloppyHostReopen(FloppyDrive *drive)
{
   // The old handle must go first, since opening stores a new one over it. The outcome of the
   // first, probing open is not reported; the second open decides the return value, and if it
   // fails drive->handle is left NULL.
   FloppyDriveClose(drive);
   if (FloppyDriveOpen(drive, FLOPPY_HOST_ACCESS_PROBE, FILEIO_OPEN,
                       FLOPPY_AIOMGR_DEVICE) == 0) {
      FloppyDriveClose(drive);
   }
   return FloppyDriveOpen(drive, FLOPPY_HOST_ACCESS, FILEIO_OPEN,
                          FLOPPY_AIOMGR_DEVICE);
}


/*
 * FloppyHostMediaChanged --
 *    The disk-change line: 0 no change, 1 a new disk, 2 no disk (drive
 *    lost), 3 the new disk could not be opened. Sets the disk state.
 */
static int
FloppyHostMediaChanged(FloppyDrive *drive)
{
   struct floppy_drive_struct ds;
   int generation;

   if (FloppyHostDriveState(drive, &ds) < 0) {
      if (drive->error == EINTR) {
         Log("FLOPPYLIB-LINUX: MediaChanged: Get & Poll Stats ioctls failed, "
             "error %d: %s\n", drive->error, ErrText(drive->error));
      } else {
         Log("FLOPPYLIB-LINUX: MediaChanged: FDPOLLDRVSTAT failed: %s num=%d "
             "aioHandle=%p present=%d\n", ErrText(drive->error), drive->num,
             (void *)drive->handle, (int)drive->present);
      }
      /* A drive that cannot be asked has no disk for the guest. */
      drive->diskState = FLOPPY_DISK_NONE;
      return 2;
   }
   // This is the count from before the probe read below, which is why a successful read adds 1 to
   // it.
   generation = ds.generation;

   if (ds.flags & (FD_VERIFY | FD_DISK_NEWCHANGE | FD_DISK_CHANGED)) {
      uint8 probe[1];
      int r = FloppyDriveIoctl(drive, FDFLUSH, NULL, TRUE, NULL, NULL);

      // A failed flush is just logged; the read that follows decides whether there is a disk.
      if (r < 0) {
         Log("FLOPPYLIB-LINUX: MediaChanged: FDFLUSH %s: %s num=%d "
             "aioHandle=%p present=%d\n",
             r == FLOPPY_RESULT_CANCELLED ? "cancelled" : "failed",
             ErrText(drive->error), drive->num, (void *)drive->handle,
             (int)drive->present);
      }
      /* The read makes the driver notice the disk and count it. */
      drive->position = 0;
      // A 1-byte request still fetches a full sector through a bounce buffer and returns 1 on
      // success. End of file gives 0 and errors give negative values, so anything but 1 means no
      // usable disk. The probe also overwrites drive->position, so callers must seek after this
      // check.
      if (FloppyDriveTransfer(drive, FALSE, probe, 1, NULL, NULL) != 1) {
         drive->diskState = FLOPPY_DISK_NONE;
         return 2;
      }
      generation++;
   }

   // If the recorded count is 5 and the driver still says 5 with no change flags, the disk is the
   // same. If a flag is set and the read works, generation becomes 6, differs from 5, and the code
   // below loads the new geometry, stores 6 and reopens the device. The next call then finds 6 on
   // both sides once the driver has counted the disk.
   if (generation == drive->diskChangeCount) {
      drive->diskState = FLOPPY_DISK_UNCHANGED;
      return 0;
   }
   // From here on the disk is not the one recorded, so its cached data must not be used again.
   FloppyDriveDropCache(drive);
   // A negative count was stored by the connect when it could not yet confirm the disk. Meeting
   // the same generation reports a new disk without a reopen.
   if (drive->diskChangeCount == -generation) {
      drive->diskState = FLOPPY_DISK_NEW;
      return 1;
   }

   // The geometry is asked for through the old handle, before the reopen closes it.
   FloppyHostGeometry(drive);
   drive->position = 0;
   drive->diskChangeCount = generation;
   if (FloppyHostReopen(drive) == 0) {
      drive->diskState = FLOPPY_DISK_NEW;
      return 1;
   }
   // The failed open left the handle NULL, so later reads and writes are refused at their first
   // check.
   drive->diskState = FLOPPY_DISK_NONE;
   Msg_Post(MSG_ERROR, MSGID(msg.floppy.reopenFail) "Can not reopen the "
            "floppy device \"%s\". The virtual floppy drive will be "
            "disconnected.\n", drive->path);
   return 3;
}


/* The check before a transfer: 0 to go on, else the transfer's error. */
static int
FloppyHostCheckBeforeTransfer(FloppyDrive *drive)
{
   int r;

   // Releases such as 2.2 skip the check; 2.4 is checked because of its minor number and 3.0
   // because of its major.
   if (Hostinfo_GetOSVersion(0) < 3 && Hostinfo_GetOSVersion(1) < 3) {
      return 0;
   }
   // Results 0, 1 and 2 all become 0 here: a missing disk is left for the transfer itself to
   // report. A failed reopen stops the transfer, as there is no device left to use.
   r = FloppyHostMediaChanged(drive);
   if (r == 3) {
      return FLOPPY_RESULT_ERROR;
   }
   return r < 0 ? r : 0;
}


// Connects state->current to the device at drive->path and leaves the outcome in the status word:
// 0 connected, 0x40 device busy, 0x20 open failed for another reason, 0x30 refused by a check. A
// drive without a readable disk still connects. The drive is marked busy for the duration, and
// each way out clears that.
void
FloppyHost_Connect(FloppyLibState *state)
{
   FloppyDrive *drive = state->current;
   const HostDevSys *sys = HostDevSys_Get();
   struct floppy_drive_struct ds;
   floppy_drive_name name;
   struct stat st;
   uint32 minor;
   int r;

   drive->busy = TRUE;
   if (sys->stat(drive->path, &st) != 0) {
      Log("FLOPPYLIB-LINUX: Cannot validate floppy device %s: %s.\n",
          drive->path, ErrText(errno));
      goto refused;
   }
   if (!S_ISBLK(st.st_mode)) {
      Log("FLOPPYLIB-LINUX: Device %s is not a block device.\n", drive->path);
      goto refused;
   }
   minor = (uint32)st.st_rdev & 0xFF;
   // In the Linux floppy driver's minor numbers these bits select a fixed format. Minors 0 to 3
   // and 128 to 131 have them clear and pass; 28 has them set and is refused.
   if (minor & 0x7C) {
      Log("FLOPPYLIB-LINUX: Device %s does not support direct access.\n",
          drive->path);
      goto refused;
   }

   // Installed before the open, so that after a failed open requests still reach these functions
   // and are turned away by the handle test.
   drive->ops = &floppyHostOps;
   if (FloppyDriveOpen(drive, FLOPPY_HOST_ACCESS, FILEIO_OPEN,
                       FLOPPY_AIOMGR_DEVICE) != 0) {
      state->words[FLOPPY_WORD_STATUS] = drive->error == EBUSY ? 0x40 : 0x20;
      drive->busy = FALSE;
      return;
   }

   r = FloppyDriveIoctl(drive, FDRESET, NULL, TRUE, NULL, NULL);
   if (r < 0) {
      Log("FLOPPYLIB-LINUX: FDC reset on %s failed: %s\n", drive->path,
          ErrText(drive->error));
   }
   // The option skips the controller test and forgives a failed reset. The driver status and drive
   // type checks further down still apply.
   if (floppyConfigBool(FALSE, "floppy.allowInvalid")) {
      Log("FLOPPYLIB-LINUX: Floppy drive %s is not checked.\n", drive->path);
   } else {
      struct floppy_raw_cmd raw;

      if (r < 0) {
         goto closeRefused;
      }
      memset(&raw, 0, sizeof raw);
      // Sends the controller's two-byte recalibrate command, 0x07 and the drive number, and asks
      // for two reply bytes. Bit 0x10 of the first reply is the equipment check, raised when the
      // drive does not signal track 0.
      raw.flags = FD_RAW_INTR | FD_RAW_STOP_IF_FAILURE;
      raw.cmd_count = 2;
      raw.cmd[0] = 0x07;
      raw.cmd[1] = (uint8)(drive->num & 3);
      raw.reply_count = 2;
      if (FloppyHostRawCmd(drive, &raw) < 0) {
         Log("FLOPPYLIB-LINUX: Cannot determine status of %s: %s.\n",
             drive->path, ErrText(drive->error));
         goto closeRefused;
      }
      if (raw.reply[0] & 0x10) {
         Log("FLOPPYLIB-LINUX: There is no physical drive %s.\n", drive->path);
         goto closeRefused;
      }
   }

   if (FloppyHostDriveState(drive, &ds) < 0) {
      Log("FLOPPYLIB-LINUX: Bogus floppy drive file %s. (%s)\n", drive->path,
          ErrText(drive->error));
      goto closeRefused;
   }
   memset(name, 0, sizeof name);
   if (FloppyDriveIoctl(drive, FDGETDRVTYP, name, TRUE, NULL, NULL) < 0 ||
       name[0] == '\0' || strstr(name, "null") != NULL) {
      name[sizeof name - 1] = '\0';
      Log("FLOPPYLIB-LINUX: floppy drive '%s' does not exist.\n", drive->path);
      goto closeRefused;
   }

   // Allocated after the last refusal, so the closeRefused path has no cache to free, and before
   // the first read, which fills it.
   if (floppyTrackCache) {
      drive->cache = FloppyAlignedAlloc(FLOPPY_BUFFER_SIZE);
      drive->cacheValid = FALSE;
   }

   if (ds.flags & (FD_VERIFY | FD_DISK_NEWCHANGE)) {
      // The driver has not verified the disk yet, so nothing is read. The negated generation
      // records which count was seen without claiming that its disk is known: 5 is stored as -5.
      drive->diskChangeCount = -ds.generation;
   } else {
      uint8 one[1];
      // With a cache the first read fills all of it and doubles as the disk test; otherwise a
      // single byte is enough.
      uint32 want = drive->cache != NULL ? FLOPPY_BUFFER_SIZE : 1;
      uint8 *into = drive->cache != NULL ? drive->cache : one;

      drive->position = 0;
      r = FloppyDriveTransfer(drive, FALSE, into, want, NULL, NULL);
      if (r == (int)want) {
         // ds was taken before the read. If it showed a changed disk, the read made the driver
         // count it, so 1 is added, just as the media check does. Without this the next check
         // would report the same disk as new.
         drive->diskChangeCount = ds.generation +
                                  ((ds.flags & FD_DISK_CHANGED) ? 1 : 0);
         if (drive->cache != NULL) {
            drive->cacheValid = TRUE;
            drive->cacheFirst = 0;
            drive->cacheLast = FLOPPY_BUFFER_SIZE - 1;
         }
         FloppyHostGeometry(drive);
      } else {
         if (r < 0) {
            Log("FLOPPYLIB-LINUX: Disk supposedly present, read %d bytes: "
                "'%s'!\n", (int)want, ErrText(drive->error));
         } else {
            Log("FLOPPYLIB-LINUX: Disk supposedly present, read %d "
                "bytesreturned %d!\n", (int)want, r);
         }
         FloppyDriveDropCache(drive);
         // With 0 recorded, a driver generation of 5 differs at the next check, so a disk that
         // becomes readable is picked up as new.
         drive->diskChangeCount = 0;
      }
      // A cache-sized read moved the position on; it goes back to the start of the disk.
      drive->position = 0;
   }
   state->words[FLOPPY_WORD_STATUS] = 0;
   drive->busy = FALSE;
   return;

closeRefused:
   // Falls through to refused, which sets the status word for both labels.
   FloppyDriveClose(drive);
refused:
   state->words[FLOPPY_WORD_STATUS] = 0x30;
   drive->busy = FALSE;
}


void
FloppyHost_Disconnect(FloppyLibState *state)
{
   FloppyDrive *drive = state->current;

   if (!drive->connected) {
      Warning("FLOPPYLIB-LINUX:Trying to disconnect floppy that is already "
              "disconnected\n");
      return;
   }
   // Closing also invalidates the cache, so its memory can be freed below with no valid mark left
   // on it.
   FloppyDriveClose(drive);
   drive->connected = FALSE;
   drive->diskState = FLOPPY_DISK_NONE;
   free(drive->cache);
   drive->cache = NULL;
   state->words[FLOPPY_WORD_STATUS] = 0;
}


static int
FloppyHostRead(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;
   uint32 mode = state->words[FLOPPY_WORD_MODE];
   uint32 length = state->words[FLOPPY_WORD_LENGTH];
   uint8 *buf;
   int r;

   if (drive->handle == NULL) {
      Log("FLOPPYLIB-LINUX: Attempt to read w/floppy disabled (drive=%d.\n",
          drive->num);
      return FloppyRefuse(state, FLOPPY_STATUS_RESULT, done, cd);
   }
   // This must come before the seek: the check moves drive->position for its probe and may load
   // the new disk's geometry, from which the seek computes.
   r = FloppyHostCheckBeforeTransfer(drive);
   if (r < 0) {
      FloppyResultNoAddressMark(state);
      return FloppyFinish(state, FLOPPY_STATUS_RESULT, r, done, cd);
   }
   // The target buffers hold FLOPPY_BUFFER_SIZE bytes, so a longer request is refused before
   // anything is read.
   if (length > FLOPPY_BUFFER_SIZE || !FloppyDriveSeekToSector(drive)) {
      return FloppyRefuse(state, FLOPPY_STATUS_DATA_DONE, done, cd);
   }
   // In the other modes the sectors are still read, so that errors are found, but into a temporary
   // buffer that is then dropped. state->buffer stays untouched and the status word announces no
   // data.
   buf = mode == FLOPPY_MODE_BUFFER ? state->buffer
                                    : FloppyAlignedAlloc(FLOPPY_BUFFER_SIZE);
   r = FloppyDriveTransfer(drive, FALSE, buf, length, NULL, NULL);
   if (buf != state->buffer) {
      free(buf);
   }
   // The transfer is synchronous, so r is final here. 1024 bytes make 2 sectors for the result
   // bytes.
   if (r == (int)length) {
      FloppyResultOk(state, length / FLOPPY_SECTOR_SIZE);
      state->words[FLOPPY_WORD_STATUS] = mode == FLOPPY_MODE_BUFFER
                                            ? FLOPPY_STATUS_DATA_RESULT
                                            : FLOPPY_STATUS_DATA_DONE;
   } else {
      if (r >= 0) {
         // A count other than the length, such as the 0 of end of file, must not reach the caller
         // looking like success.
         r = FLOPPY_RESULT_ERROR;
      }
      FloppyResultNoAddressMark(state);
      state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_DATA_DONE;
   }
   drive->result = r;
   return FloppyComplete(r, done, cd);
}


static int
FloppyHostWrite(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;
   uint32 length = state->words[FLOPPY_WORD_LENGTH];
   int r;

   if (drive->handle == NULL) {
      Log("FLOPPYLIB-LINUX: Attempt to write w/floppy disabled (drive=%d).\n",
          drive->num);
      return FloppyRefuse(state, FLOPPY_STATUS_RESULT, done, cd);
   }
   r = FloppyHostCheckBeforeTransfer(drive);
   if (r < 0) {
      FloppyResultNoAddressMark(state);
      return FloppyFinish(state, FLOPPY_STATUS_DATA_DONE, r, done, cd);
   }
   /* The data must have come with the request and fit the buffer. */
   if (state->words[FLOPPY_WORD_MODE] != FLOPPY_MODE_REQUEST ||
       length > FLOPPY_BUFFER_SIZE || !FloppyDriveSeekToSector(drive)) {
      return FloppyRefuse(state, FLOPPY_STATUS_DATA_DONE, done, cd);
   }
   // Done before the transfer because the cache offset comes from drive->position, which a
   // successful write moves past the data.
   FloppyDriveUpdateCache(drive, state->buffer, length);
   {
      uint64 at = drive->position;

      r = FloppyDriveTransfer(drive, TRUE, state->buffer, length, NULL, NULL);
      if (r == (int)length) {
         FloppyResultOk(state, length / FLOPPY_SECTOR_SIZE);
      } else if (r >= 0) {
         Log("FLOPPYLIB-LINUX: Short write at offset %d (expected %d got "
             "%d)\n", (int)at, (int)length, r);
         FloppyResultNoAddressMark(state);
         r = FLOPPY_RESULT_ERROR;
      } else if (r == FLOPPY_RESULT_ERROR && drive->error == EROFS) {
         Log("FLOPPYLIB-LINUX: Attempt to write to read-only disk.\n");
         FloppyResultNotWritable(state);
      } else {
         Log("FLOPPYLIB-LINUX: Write failed: %s\n", ErrText(drive->error));
         FloppyResultNoAddressMark(state);
      }
   }
   return FloppyFinish(state, FLOPPY_STATUS_DATA_DONE, r, done, cd);
}


static uint8
FloppyHostStatus(FloppyLibState *state)
{
   FloppyDrive *drive = state->current;
   struct floppy_drive_struct ds;
   uint8 st3 = FloppyDriveSelect(state);

   if (drive->handle == NULL) {
      Warning("FLOPPYLIB-LINUX: Attempt to get drive status w/floppy "
              "disabled\n");
      // The bits follow the controller's drive status byte: 0x20 ready, 0x08 two-sided, 0x40
      // write-protected. A writable disk thus adds 0x28 and a protected one 0x68. A closed drive
      // is reported as protected.
      st3 |= 0x68;
   } else if (FloppyHostDriveState(drive, &ds) < 0) {
      /* Nothing can be told of a drive that does not answer. */
      Log("FLOPPYLIB-LINUX: Get & Poll Stats ioctls failed: %s\n",
          ErrText(drive->error));
   } else {
      st3 |= (ds.flags & FD_DISK_WRITABLE) ? 0x28 : 0x68;
   }
   state->result[0] = st3;
   state->words[FLOPPY_WORD_STATUS] = FLOPPY_STATUS_RESULT;
   drive->result = 0;
   return st3;
}


/*
 * FloppyHostPassThrough --
 *    The controller command as it stands, through the raw-command ioctl;
 *    its reply bytes become the result bytes.
 */
static int
FloppyHostPassThrough(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;
   uint32 statusWord = FLOPPY_STATUS_RESULT;
   uint32 length = state->words[FLOPPY_WORD_LENGTH];
   struct floppy_raw_cmd raw;
   int r;

   if (drive->handle == NULL) {
      Log("FLOPPYLIB-LINUX: Attempt to Passthrough w/floppy disabled.\n");
      state->result[0] = 0x80;
      return FloppyFinish(state, FLOPPY_STATUS_RESULT, FLOPPY_RESULT_ERROR, done, cd);
   }
   // The byte counts are checked too, since they size the copy into raw.cmd and the reply area,
   // each of fixed length in the driver's record.
   if (length > FLOPPY_BUFFER_SIZE || state->cmd == NULL ||
       state->cmd->cmdBytes > FD_RAW_CMD_SIZE ||
       state->cmd->resultBytes > FD_RAW_REPLY_SIZE) {
      /* The driver would move data past the state's buffer. */
      return FloppyRefuse(state, FLOPPY_STATUS_RESULT, done, cd);
   }

   memset(&raw, 0, sizeof raw);
   // The transfer flags come with the request and are handed to the driver unchanged; they tell it
   // whether and in which direction state->buffer is used.
   raw.flags = state->words[FLOPPY_WORD_RAW_FLAGS];
   raw.data = state->buffer;
   raw.length = length;
   raw.cmd_count = (unsigned char)state->cmd->cmdBytes;
   memcpy(raw.cmd, state->command, state->cmd->cmdBytes);
   raw.reply_count = (unsigned char)state->cmd->resultBytes;
   raw.track = (int)drive->cylinder;

   r = FloppyHostRawCmd(drive, &raw);
   // This concerns the ioctl alone. A command that the controller ran and failed comes back as 0
   // here and shows its failure in the reply bytes.
   if (r < 0) {
      if (drive->error == ENOMEM && FloppyHostKernelBefore(2, 2)) {
         Msg_Post(MSG_ERROR, MSGID(msg.floppy.noDMA) "Your kernel has run out "
                  "of available memory for floppy disk operations (which "
                  "require memory from a limited special pool in pre-2.2.x "
                  "kernels). The virtual floppy drive will be "
                  "disconnected.\n");
         statusWord = FLOPPY_STATUS_LOST;
      }
      Log("FLOPPYLIB-LINUX: FDRAWCMD ioctl on drive %s %s: %s\n", drive->path,
          r == FLOPPY_RESULT_CANCELLED ? "cancelled" : "failed",
          ErrText(drive->error));
      state->result[0] = 0x80;
   } else {
      // reply_count now holds the driver's number, so it is limited to the array before it sizes
      // the copy.
      uint8 replies = raw.reply_count > FD_RAW_REPLY_SIZE ? FD_RAW_REPLY_SIZE
                                                     : raw.reply_count;
      uint8 st0 = raw.reply[0];
      uint8 st1 = raw.reply[1];
      // The mask strips the option bits above the command code: 0xE6 & 0x1F is 0x06, read data.
      Bool readData = (state->command[0] & 0x1F) == 0x06;

      memcpy(state->result, raw.reply, replies);
      // An abnormal end with end-of-cylinder (0x80) or overrun (0x10) in the second byte, or a
      // read data command with no-data (0x04) there, is passed on as a normal end. A reply of
      // 0x41, 0x80 becomes 0x01, 0x00: % 64 drops the two top bits and keeps the head and drive
      // bits.
      if ((st0 & 0xC0) == 0x40 &&
          ((st1 & 0x90) != 0 || (readData && (st1 & 0x04) && replies >= 3))) {
         Log("FLOPPYLIB-LINUX: Either error or host isn't using Floppy DMA\n");
         state->result[0] = st0 % 64;
         state->result[1] = 0;
      } else if ((st0 & 0xC0) != 0) {
         Log("FLOPPYLIB-LINUX: Error detected, this is normal if booting "
             "linux off a floppy\n");
      }
   }
   return FloppyFinish(state, statusWord, r, done, cd);
}


static int
FloppyHostDiskChange(FloppyLibState *state, FloppyDoneFn done, void *cd)
{
   FloppyDrive *drive = state->current;
   int r;

   if (drive->handle == NULL) {
      Warning("FLOPPYLIB-LINUX: Attempt to DIR w/floppy disabled. "
              "(drive=%d)\n", drive->num);
      drive->diskState = FLOPPY_DISK_NONE;
      r = 2;
   } else {
      // The result is the media check's code from 0 to 3, not a byte count or an error. A closed
      // drive gives 2, the same as a missing disk.
      r = FloppyHostMediaChanged(drive);
   }
   drive->result = r;
   return FloppyComplete(r, done, cd);
}
