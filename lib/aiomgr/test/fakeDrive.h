/* fakeDrive.h --
 *    A fake host drive for tests: an I/O manager back-end "FakeDrive"
 *    whose transfers go to image files and whose ioctls act out a CD-ROM
 *    drive (CD-ROM requests, BLKGETSIZE, READ AUDIO, SG_IO and SEND
 *    PACKET from a table) or a floppy drive (reset, raw commands, flush,
 *    drive state, type and geometry), with state the test scripts; and
 *    a system-call table for the probes made outside the I/O manager.
 *    Every request is counted.
 */
#ifndef FAKEDRIVE_H
#define FAKEDRIVE_H

#include <errno.h>
#include <linux/cdrom.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "aioMgrInt.h"
#include "hostDevSys.h"

/* The SCSI address query the raw check makes. */
static const unsigned long kFakeGetIdLun = 0x5382;

/* The nodes the fake answers. */
static const char kFakeCdNode[] = "/dev/fakecd";
static const char kFakeFdNode[] = "/dev/fakefd0";        /* minor 0 */
static const char kFakeFdFixedNode[] = "/dev/fakefd0u1440"; /* minor 28 */
// Only FakeSysStat knows this node. FakeIsFdNode does not match it, so FakeOpen answers ENOENT for
// it.
static const char kFakeFdCharNode[] = "/dev/fakefdchr";

// The script and record of the CD-ROM drive. FakeCdIoctl and FakeQueue read these fields afresh at
// each request, so a test may change them while a handle is open. An errno field of 0 means
// success.
struct FakeCdrom {
   int status = CDS_DISC_OK;
   // Counts down: with 2 here, the next three queries answer 1, 1 and 0.
   int changed = 0;             // CDROM_MEDIA_CHANGED answers 1 this often
   bool uniform = true;         // CDROM_SET_OPTIONS works
   int options = CDO_LOCK | CDO_AUTO_CLOSE | CDO_USE_FFLAGS;
   int ejectErrno = 0;
   int lockErrno = 0;           // CDROM_LOCKDOOR fails with it
   // Stays as it was when a lock request fails; -1 means none has succeeded yet.
   int lastLock = -1;           // its last argument
   int readErrno = 0;
   long blkSize = -1;           // 512-byte units; -1: BLKGETSIZE fails
   bool cdrom = true;           // the node answers CD-ROM requests
   bool multisession = false;
   bool scsiAddress = true;     // answers the SCSI address query
   int audioStatus = CDROM_AUDIO_NO_STATUS;
   int audioErrno = 0;          // PLAY, PAUSE, RESUME and STOP fail with it
   /* The pass-through answer. */
   int sgErrno = 0;
   // Bytes of the transfer reported as not done. Keep it between 0 and the request's dxfer_len,
   // because it is subtracted from that length before the fill.
   int resid = 0;
   uint8 senseKey = 0, senseAsc = 0;
   int hostStatus = 0;
   uint32 lastSgLen = 0;
   int lastSgDir = 0;
   uint32 lastPacketLen = 0;    // CDROM_SEND_PACKET's buffer length
   int packetBuflen = 0;        // the buffer length it answers
   int tocEntryErrno = 0;
   std::string image;
};

struct FakeFloppy {
   std::string image;           // the disk's contents
   bool disk = true;            // a disk is in the drive
   unsigned long flags = FD_DISK_WRITABLE;
   // Goes up by one when a read finds a change flag set in flags. With the default flags a read
   // leaves it alone.
   int generation = 1;
   int openErrno = 0;
   int pollErrno = 0;           // FDPOLLDRVSTAT
   int getErrno = 0;            // FDGETDRVSTAT
   int resetErrno = 0;
   int readErrno = 0;
   int writeErrno = 0;
   int prmErrno = 0;
   std::string type = "1.44M";
   // 18 sectors on 2 heads and 80 tracks make the 2880 sectors of the first field.
   struct floppy_struct prm = { 2880, 18, 2, 80, 0, 0x1B, 0, 0xCF, 0x6C, NULL };
   /* FDRAWCMD: the reply, an errno, EINTR answers before it, and the
    * layouts it takes (1 native, 2 the fall-back, 3 both). */
   std::vector<uint8> reply = { 0x20, 0x00 };
   int rawErrno = 0;
   int rawInterrupts = 0;
   int rawLayouts = 1;
   std::vector<uint8> lastRawCmd;
   // -1 until a raw command is accepted. The lastRaw fields are written only after the interrupt,
   // layout and errno checks have passed.
   long lastRawLength = -1;
   unsigned lastRawFlags = 0;
   int lastRawTrack = -1;
};

// The whole scripted state. calls is keyed by request number and shared by both drives and by both
// ways in, the back-end's ioctl and the system-call table.
struct FakeDrive {
   FakeCdrom cd;
   FakeFloppy fd;
   std::map<unsigned long, int> calls;
   int opens = 0;
   int transfers = 0;
};

// An inline variable, so every source file that includes this header shares one drive.
inline FakeDrive fakeDrive;

/* The handle's area: the file and what the node is. */
struct FakeHandle {
   // Keep this first: the AIOMgrFile helpers are given only the AIOMgrHandle and reach this part
   // through priv. UnbufHandle in unbuf.cpp has the same arrangement.
   AIOMgrFileHandle fh;
   // Fixed at open; FakeQueue and FakeIoctl choose the drive by it.
   bool floppy;
};

inline bool
FakeIsCdNode(const char *path)
{
   return strcmp(path, kFakeCdNode) == 0 || strcmp(path, "/dev/cdrom") == 0;
}

inline bool
FakeIsFdNode(const char *path)
{
   return strcmp(path, kFakeFdNode) == 0 || strcmp(path, kFakeFdFixedNode) == 0;
}

inline void
FakeSizes(size_t *instanceSize, size_t *handleSize)
{
   *instanceSize = sizeof(AIOMgrStats);
   *handleSize = sizeof(FakeHandle);
}

inline Bool FakeInit(AIOMgrInstance *) { return TRUE; }
inline void FakeExit(AIOMgrInstance *) {}

inline AIOMgrResult
FakeOpen(AIOMgrInstance *instance, AIOMgrHandle *handle, const char *path,
         uint32 flags, FileIOOpenAction action)
{
   FakeHandle *h = (FakeHandle *)handle->priv;
   // Counted before the path is looked at, so refused opens count too.
   fakeDrive.opens++;
   if (FakeIsFdNode(path)) {
      // A missing disk does not fail the open; only openErrno does. The disk field is first looked
      // at when a transfer is queued.
      if (fakeDrive.fd.openErrno != 0) {
         return AIOMgr_ResultFromErrno(fakeDrive.fd.openErrno);
      }
      h->floppy = true;
      // Only the access bits reach the image file; others, such as FILEIO_OPEN_UNBUFFERED, are
      // dropped.
      return AIOMgrFileOpen(instance, handle, (AIOMgrStats *)instance->priv,
                            fakeDrive.fd.image.c_str(),
                            flags & (FILEIO_OPEN_ACCESS_READ |
                                     FILEIO_OPEN_ACCESS_WRITE),
                            action);
   }
   if (!FakeIsCdNode(path)) {
      return AIOMgr_ResultFromErrno(ENOENT);
   }
   h->floppy = false;
   // Write access is masked off here as well, so the CD image is opened for reading at most, and
   // FakeQueue refuses writes itself.
   return AIOMgrFileOpen(instance, handle, (AIOMgrStats *)instance->priv,
                         fakeDrive.cd.image.c_str(),
                         flags & FILEIO_OPEN_ACCESS_READ, action);
}

inline void FakeClose(AIOMgrHandle *handle) { AIOMgrFileClose(handle); }

// Does the transfer at once, in the caller's thread, and hands the outcome to AIOMgrComplete with
// the callback.
inline AIOMgrResult
FakeQueue(AIOMgrHandle *handle, const struct iovec *entries, int count,
          Bool isWrite, uint64 offset, uint64 length, void *clientData,
          AIOMgrCallback callback, void *callbackData)
{
   FakeHandle *h = (FakeHandle *)handle->priv;
   AIOMgrResult r = AIOMGR_SUCCESS;
   // A failed transfer reports the full length as done, as PlainTransfer does in unbuf.cpp. Only
   // the floppy's successful or end-of-file paths replace it.
   uint64 done = length;

   fakeDrive.transfers++;
   if (h->floppy) {
      FakeFloppy &f = fakeDrive.fd;
      // No disk outranks the scripted errors: ENXIO is answered whatever readErrno and writeErrno
      // hold.
      int error = !f.disk ? ENXIO : isWrite ? f.writeErrno : f.readErrno;
      if (error != 0) {
         r = AIOMgr_ResultFromErrno(error);
      } else {
         // A short floppy transfer succeeds with its real count: from an image of 1000 bytes, 1024
         // bytes read at offset 512 give 488.
         ssize_t n = isWrite ? pwritev(h->fh.fd.posix, entries, count, (off_t)offset)
                             : preadv(h->fh.fd.posix, entries, count, (off_t)offset);
         if (n < 0) {
            r = AIOMgr_ResultFromErrno(errno);
         } else if (n == 0 && length > 0 && !isWrite) {
            // Nothing read at or past the image's end. A read of length 0 does not come here; it
            // succeeds with 0 bytes.
            r = AIOMGR_KIND_EOF;
            done = 0;
         } else {
            done = (uint64)n;
         }
         /* A read makes the driver notice a changed disk. */
         if (!isWrite && (f.flags & (FD_VERIFY | FD_DISK_NEWCHANGE |
                                     FD_DISK_CHANGED))) {
            // Clearing the flags makes the change count once: with FD_VERIFY set and generation 1,
            // the first read leaves generation 2 and the second leaves it there. Reads refused by
            // a scripted error or a missing disk do not get this far.
            f.flags &= ~(unsigned long)(FD_VERIFY | FD_DISK_NEWCHANGE |
                                        FD_DISK_CHANGED);
            f.generation++;
         }
      }
      return AIOMgrComplete(r, done, clientData, callback, callbackData);
   }

   FakeCdrom &d = fakeDrive.cd;
   if (isWrite || d.readErrno != 0) {
      // A scripted readErrno also applies to writes; EROFS is the answer when none is set.
      r = AIOMgr_ResultFromErrno(d.readErrno != 0 ? d.readErrno : EROFS);
   } else if (preadv(h->fh.fd.posix, entries, count, (off_t)offset) !=
              (ssize_t)length) {
      // Unlike the floppy, the CD takes no partial read: fewer bytes than length, the end of the
      // image included, is EIO.
      r = AIOMgr_ResultFromErrno(EIO);
   }
   return AIOMgrComplete(r, length, clientData, callback, callbackData);
}

inline void FakeUnused7(void) {}

/* The CD-ROM drive's answer to one request: >= 0, or -errno. */
inline int
FakeCdIoctl(unsigned long request, void *arg)
{
   FakeCdrom &d = fakeDrive.cd;
   // Counted before any check, so requests that are refused or unknown show up in calls too.
   fakeDrive.calls[request]++;
   if (!d.cdrom) {
      return -ENOTTY;
   }
   switch (request) {
   case CDROM_DRIVE_STATUS:
      return d.status;
   case CDROM_MEDIA_CHANGED:
      if (d.changed > 0) {
         d.changed--;
         return 1;
      }
      return 0;
   case CDROM_SET_OPTIONS:
      if (!d.uniform) {
         return -EINVAL;
      }
      // The argument is the option mask itself, not a pointer. Bits are added here and removed by
      // CDROM_CLEAR_OPTIONS, and both answer the resulting mask.
      d.options |= (int)(uintptr_t)arg;
      return d.options;
   case CDROM_CLEAR_OPTIONS:
      d.options &= ~(int)(uintptr_t)arg;
      return d.options;
   case CDROM_LOCKDOOR:
      if (d.lockErrno != 0) {
         return -d.lockErrno;
      }
      d.lastLock = (int)(uintptr_t)arg;
      return 0;
   case CDROM_DISC_STATUS:
      return CDS_DATA_1;
   case CDROMEJECT:
      return d.ejectErrno != 0 ? -d.ejectErrno : 0;
   case CDROMCLOSETRAY:
      return 0;
   case BLKGETSIZE:
      if (d.blkSize < 0) {
         return -ENOTTY;
      }
      *(unsigned long *)arg = (unsigned long)d.blkSize;
      return 0;
   case CDROMSUBCHNL:
      if (d.status != CDS_DISC_OK) {
         return -ENOMEDIUM;
      }
      ((struct cdrom_subchnl *)arg)->cdsc_audiostatus = (uint8)d.audioStatus;
      return 0;
   case CDROMREADTOCHDR: {
      struct cdrom_tochdr *h = (struct cdrom_tochdr *)arg;
      h->cdth_trk0 = 1;
      h->cdth_trk1 = 2;
      return 0;
   }
   case CDROMREADTOCENTRY: {
      struct cdrom_tocentry *e = (struct cdrom_tocentry *)arg;
      if (d.tocEntryErrno != 0) {
         return -d.tocEntryErrno;
      }
      // Track 1 starts at block 0, track 2 at 1000 and the lead-out at 5000.
      int lba = e->cdte_track == CDROM_LEADOUT ? 5000 : (e->cdte_track - 1) * 1000;
      e->cdte_adr = 1;
      e->cdte_ctrl = 4;
      if (e->cdte_format == CDROM_MSF) {
         // MSF counts 75 frames a second and starts 150 frames before block 0. Track 2 at block
         // 1000 gives 1150 frames, or 0:15:25; the lead-out gives 5150, or 1:08:50.
         e->cdte_addr.msf.minute = (uint8)((lba + 150) / 4500);
         e->cdte_addr.msf.second = (uint8)((lba + 150) / 75 % 60);
         e->cdte_addr.msf.frame = (uint8)((lba + 150) % 75);
      } else {
         e->cdte_addr.lba = lba;
      }
      return 0;
   }
   case CDROMREADAUDIO: {
      struct cdrom_read_audio *ra = (struct cdrom_read_audio *)arg;
      // Fills one raw frame whatever count is asked for, so the caller's buffer must hold at least
      // CD_FRAMESIZE_RAW bytes. The positive answer below becomes the byte count in FakeIoctl.
      memset(ra->buf, 0xAB, CD_FRAMESIZE_RAW);
      return 2048;
   }
   case kFakeGetIdLun:
      return d.scsiAddress ? 0 : -EINVAL;
   case SG_IO: {
      sg_io_hdr_t *sg = (sg_io_hdr_t *)arg;
      // Recorded before sgErrno is applied, so a test can check the length and direction of a
      // request that failed.
      d.lastSgLen = sg->dxfer_len;
      d.lastSgDir = sg->dxfer_direction;
      if (d.sgErrno != 0) {
         return -d.sgErrno;
      }
      if (sg->dxferp != NULL) {
         // Leaves the last resid bytes untouched: a length of 2048 with resid 48 fills 2000 bytes,
         // so a test can tell received data from the rest.
         memset(sg->dxferp, 0x5A, sg->dxfer_len - (uint32)d.resid);
      }
      sg->resid = d.resid;
      // Host and sense errors travel in the header while the ioctl itself succeeds. The sense key
      // and code go to bytes 2 and 12, as in fixed-format sense data, so sbp must point to at
      // least 13 bytes.
      sg->host_status = (unsigned short)d.hostStatus;
      ((uint8 *)sg->sbp)[2] = d.senseKey;
      ((uint8 *)sg->sbp)[12] = d.senseAsc;
      return 0;
   }
   case CDROM_SEND_PACKET: {
      struct cdrom_generic_command *g = (struct cdrom_generic_command *)arg;
      // Taken before the medium check, and before the answer overwrites buflen.
      d.lastPacketLen = g->buflen;
      if (d.status != CDS_DISC_OK) {
         return -ENOMEDIUM;
      }
      g->buflen = d.packetBuflen;
      return 0;
   }
   case CDROMMULTISESSION:
      ((struct cdrom_multisession *)arg)->xa_flag = d.multisession;
      return 0;
   case CDROMSTOP:
   case CDROMPLAYMSF:
   case CDROMPAUSE:
   case CDROMRESUME:
      // These requests do not move audioStatus; a test sets that itself.
      return d.audioErrno != 0 ? -d.audioErrno : 0;
   case CDROMVOLREAD:
      return 0;
   default:
      return -ENOTTY;
   }
}

/* The floppy drive's answer to one request: >= 0, or -errno. */
inline int
FakeFdIoctl(unsigned long request, void *arg)
{
   FakeFloppy &f = fakeDrive.fd;
   fakeDrive.calls[request]++;
   switch (request) {
   case FDRESET:
      return f.resetErrno != 0 ? -f.resetErrno : 0;
   case FDFLUSH:
      return 0;
   case FDPOLLDRVSTAT:
   case FDGETDRVSTAT: {
      int error = request == FDPOLLDRVSTAT ? f.pollErrno : f.getErrno;
      if (error != 0) {
         return -error;
      }
      struct floppy_drive_struct *ds = (struct floppy_drive_struct *)arg;
      // Only flags and generation are written; the caller's other fields stay as they were. Asking
      // does not clear the change flags, only a read does.
      ds->flags = f.flags;
      ds->generation = f.generation;
      return 0;
   }
   case FDGETDRVTYP:
      memset(arg, 0, sizeof(floppy_drive_name));
      // At most one byte less than the name buffer is copied over the zeros, so the name stays
      // terminated.
      memcpy(arg, f.type.data(), std::min(f.type.size(), sizeof(floppy_drive_name) - 1));
      return 0;
   case FDGETPRM:
      if (f.prmErrno != 0) {
         return -f.prmErrno;
      }
      *(struct floppy_struct *)arg = f.prm;
      return 0;
   case FDRAWCMD: {
      // Interruptions come before all other checks: with 2 here, two calls answer EINTR and the
      // third is carried out.
      if (f.rawInterrupts > 0) {
         f.rawInterrupts--;
         return -EINTR;
      }
      uint8 *b = (uint8 *)arg;
      uint32 minusOne = 0xFFFFFFFFu;
      // Eight bytes of all ones at offset 24 mark the fall-back layout; anything else is read as
      // the native structure.
      bool layout2 = memcmp(b + 24, &minusOne, 4) == 0 &&
                     memcmp(b + 28, &minusOne, 4) == 0;
      // rawLayouts is a bit mask: 1 refuses the fall-back layout with EINVAL, 2 refuses the native
      // one, 3 takes both.
      if (!(f.rawLayouts & (layout2 ? 2 : 1))) {
         return -EINVAL;
      }
      if (f.rawErrno != 0) {
         return -f.rawErrno;
      }
      // Capped so that a long scripted reply cannot run past the reply field in either layout.
      size_t replies = std::min<size_t>(f.reply.size(), FD_RAW_REPLY_SIZE);
      if (layout2) {
         uint32 len;
         // The fall-back layout is read by byte offset: flags at 0, length at 32, command count at
         // 53 and bytes from 54, reply count at 70 and bytes from 71, track at 88. memcpy avoids
         // assuming alignment.
         memcpy(&f.lastRawFlags, b, 4);
         memcpy(&len, b + 32, 4);
         f.lastRawLength = len;
         f.lastRawCmd.assign(b + 54, b + 54 + std::min<int>(b[53], FD_RAW_CMD_SIZE));
         memcpy(&f.lastRawTrack, b + 88, 4);
         b[70] = (uint8)replies;
         memcpy(b + 71, f.reply.data(), replies);
         return 0;
      }
      struct floppy_raw_cmd *raw = (struct floppy_raw_cmd *)arg;
      f.lastRawFlags = raw->flags;
      f.lastRawLength = raw->length;
      f.lastRawTrack = raw->track;
      // The count comes from the caller, so it is capped at the size of the command field.
      f.lastRawCmd.assign(raw->cmd, raw->cmd + std::min<int>(raw->cmd_count, FD_RAW_CMD_SIZE));
      raw->reply_count = (unsigned char)replies;
      memcpy(raw->reply, f.reply.data(), replies);
      return 0;
   }
   default:
      return -ENOTTY;
   }
}

inline AIOMgrResult
FakeIoctl(AIOMgrHandle *handle, unsigned long request, void *argument,
          void *clientData, AIOMgrCallback callback, void *callbackData)
{
   FakeHandle *h = (FakeHandle *)handle->priv;
   int ret = h->floppy ? FakeFdIoctl(request, argument)
                       : FakeCdIoctl(request, argument);
   // A positive answer is passed on as the byte count: a drive status of CDS_DISC_OK arrives as
   // success with that value as the count. Failures carry a count of 0.
   return AIOMgrComplete(ret < 0 ? AIOMgr_ResultFromErrno(-ret) : AIOMGR_SUCCESS,
                         ret > 0 ? (uint64)ret : 0, clientData, callback,
                         callbackData);
}

inline Bool FakePoll(AIOMgrHandle *, uint32, uint32) { return FALSE; }
// The size of the image file; blkSize and prm play no part.
inline AIOMgrResult FakeGetSize(AIOMgrHandle *h, uint64 *s) { return AIOMgrFileGetSize(h, s); }
inline AIOMgrResult FakeSetSize(AIOMgrHandle *, uint64) { return AIOMgr_ResultFromErrno(EROFS); }
inline AIOMgrResult FakeSync(AIOMgrHandle *) { return AIOMGR_SUCCESS; }
inline AIOMgrResult FakeUnused13(AIOMgrHandle *) { return AIOMGR_SUCCESS; }
inline void FakeSetFlag(AIOMgrHandle *, Bool) {}
inline void FakeStatistics(AIOMgrInstance *) {}

// Entries are matched by position, so their order must follow the members of AIOMgrOps.
inline const AIOMgrOps fakeDriveOps = {
   "FakeDrive", FakeSizes, FakeInit, FakeExit, FakeOpen, FakeClose,
   FakeQueue, FakeUnused7, FakeIoctl, FakePoll, FakeGetSize, FakeSetSize,
   FakeSync, FakeUnused13, FakeSetFlag, FakeStatistics,
};

/* The probes outside the I/O manager: the CD-ROM nodes open, answer
 * their requests and stat as block devices; so do the floppy nodes. */
static const int kFakeFd = 1000;

// Static storage, because HostDevSys_Set is given its address and the table must last while
// installed.
inline HostDevSys fakeDriveSys;
inline const HostDevSys *fakeDriveRealSys;

inline int
FakeSysOpen(const char *path, int)
{
   if (!FakeIsCdNode(path)) {
      errno = ENOENT;
      return -1;
   }
   // The same number for each open, and not one from the kernel. That is why close, ioctl and
   // fstat are replaced along with open.
   return kFakeFd;
}

inline int FakeSysClose(int) { return 0; }

inline int
FakeSysFstat(int, struct stat *st)
{
   memset(st, 0, sizeof *st);
   st->st_mode = S_IFBLK | 0660;
   return 0;
}

inline int
FakeSysStat(const char *path, struct stat *st)
{
   // The two floppy block nodes differ only in their minor, 0 against 28, so code that tells them
   // apart by st_rdev can be tested.
   struct { const char *path; mode_t mode; dev_t rdev; } nodes[] = {
      { kFakeCdNode, S_IFBLK, makedev(11, 0) },
      { kFakeFdNode, S_IFBLK, makedev(2, 0) },
      { kFakeFdFixedNode, S_IFBLK, makedev(2, 28) },
      { kFakeFdCharNode, S_IFCHR, makedev(2, 0) },
   };
   for (const auto &n : nodes) {
      if (strcmp(path, n.path) == 0) {
         memset(st, 0, sizeof *st);
         st->st_mode = n.mode | 0660;
         st->st_rdev = n.rdev;
         return 0;
      }
   }
   // Other paths get the real answer, so FakeDrive_Install must have run first to set the pointer.
   return fakeDriveRealSys->stat(path, st);
}

inline int
FakeSysIoctl(int, unsigned long request, void *arg)
{
   // Shares its state with the back-end: a CDROM_MEDIA_CHANGED probe here uses up one of the
   // changed answers. The negative result is turned into errno and -1, as a system call reports
   // it.
   int ret = FakeCdIoctl(request, arg);
   if (ret < 0) {
      errno = -ret;
      return -1;
   }
   return ret;
}

/* Registers the back-end (after AIOMgr_Init) and installs the system-call
 * table. */
inline void
FakeDrive_Install(void)
{
   AIOMgr_Init();
   AIOMgrRegister(&fakeDriveOps);
   // Saved before the fake table is set, so that FakeSysStat falls back to the earlier table and
   // not to itself. Copying the table keeps every entry not replaced below.
   fakeDriveRealSys = HostDevSys_Get();
   fakeDriveSys = *fakeDriveRealSys;
   fakeDriveSys.open = FakeSysOpen;
   fakeDriveSys.close = FakeSysClose;
   fakeDriveSys.ioctl = FakeSysIoctl;
   fakeDriveSys.fstat = FakeSysFstat;
   fakeDriveSys.stat = FakeSysStat;
   HostDevSys_Set(&fakeDriveSys);
}

inline void
FakeDrive_Uninstall(void)
{
   // Only the system-call table is given up; the back-end stays registered and fakeDrive keeps its
   // settings and counts.
   HostDevSys_Set(NULL);
}

#endif
