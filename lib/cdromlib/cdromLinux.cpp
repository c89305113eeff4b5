/* cdromLinux.cpp --
 *    The host drive back-end: a Linux drive behind the uniform CD-ROM
 *    driver. Data goes through the I/O manager on a data descriptor, the
 *    drive's requests through ioctls on a control descriptor.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cdromInt.h"
#include "hostDevSys.h"
#include "hostDeviceInfo.h"
#include "hostinfo.h"
#include "productLink.h"
#include "util.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

// Drives a Linux CD-ROM device for an emulated one, translating packet commands into kernel
// requests. CDROMHost_Connect checks the node, picks one of two operation tables and sets up the
// control descriptor; from then on the library reaches the drive through the table. Control
// requests run on ioctlHandle, while disc reads, table-of-contents queries and audio run on
// mainHandle, which HostOpenMedium opens on demand. Most handlers report a drive failure by
// filling in the sense and still completing with CDROM_GOOD. Shared state lives in the
// CDROMDevice: mediumOpen, doorLocked, audioStatus and emptySince, which remembers when the drive
// was last found empty so that frequent polls need not touch it.
static uint32
HostNow(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint32)ts.tv_sec + 1;  // 0 means "not found empty"
}


// Gives the number for log lines and for comparisons such as the EBUSY test in HostSetUpControl. A
// result of another kind carries no errno and yields -1.
static int
HostErrno(AIOMgrResult r)
{
   return AIOMGR_KIND(r) == AIOMGR_KIND_ERRNO ? AIOMGR_ERRNO(r) : -1;
}


// Holds what an ioctl callback delivered. It lives on the stack of the function that issues the
// request.
typedef struct HostAnswer {
   uint64 value;
   AIOMgrResult result;
} HostAnswer;


// Completion callback for AIOMgr_Ioctl. The ioctl's return value arrives in bytesDone, so the
// callback data must point to a HostAnswer that is still alive.
static void
HostAnswered(void *cbd, void *clientData, uint64 bytesDone, AIOMgrResult r)
{
   (void)clientData;
   HostAnswer *a = (HostAnswer *)cbd;
   a->value = bytesDone;
   a->result = r;
}


/* An ioctl answering in its return value (the argument is a number, not
 * a pointer): the answer, or -1 with *result set. */
static int
HostStatusR(AIOMgrHandle *h, unsigned long request, unsigned long arg,
            AIOMgrResult *result)
{
   // The answer is read straight after AIOMgr_Ioctl, so this code counts on the callback having
   // run by the time the call returns.
   HostAnswer a = {0, AIOMGR_SUCCESS};
   AIOMgr_Ioctl(h, request, (void *)arg, NULL, HostAnswered, &a);
   if (result != NULL) {
      *result = a.result;
   }
   // An ioctl may succeed with 0, so callers test for a negative answer to detect failure and not
   // for zero.
   return AIOMGR_IS_SUCCESS(a.result) ? (int)a.value : -1;
}


// For callers that don't need the reason for a failure. They see -1 and treat it as an unknown
// state.
static int
HostStatus(AIOMgrHandle *h, unsigned long request, unsigned long arg)
{
   return HostStatusR(h, request, arg, NULL);
}


// Tells whether the drive was found empty less than statusTtl seconds ago. Sends nothing to the
// drive. When it returns FALSE, *left is not written.
static Bool
HostEmptyCached(CDROMDevice *dev, uint32 *left)
{
   uint32 now = HostNow();

   // With emptySince 100 and statusTtl 5, a call at 103 is still cached with 2 seconds left, and a
   // call at 105 is not. The unsigned subtraction stays right when the counter wraps, and a
   // statusTtl of 0 turns the cache off.
   if (dev->emptySince != 0 && now - dev->emptySince < dev->statusTtl) {
      if (left != NULL) {
         *left = dev->statusTtl - (now - dev->emptySince);
      }
      return TRUE;
   }
   return FALSE;
}


// Opens the data descriptor if that has not been tried yet and reports the medium's state through
// done. Each path calls done exactly once before returning, which lets callers pass HostSaved with
// a local variable.
static void
HostOpenMedium(CDROMDevice *dev, CDROMDoneFn done, void *cd)
{
   // A held lock normally goes with an open medium, so this combination is logged; the open goes
   // on regardless.
   if (dev->doorLocked && !dev->mediumOpen) {
      Log("CDROM: Opening CDROM when already locked \n");
   }
   if (!dev->mediumOpen) {
      if (dev->ioctlHandle != NULL) {
         // Only these three answers stop the open. CDS_NO_INFO, or -1 from a driver that can't
         // tell, goes on, and the open itself decides.
         int st = HostStatus(dev->ioctlHandle, CDROM_DRIVE_STATUS, CDSL_CURRENT);
         if (st == CDS_NO_DISC || st == CDS_TRAY_OPEN ||
             st == CDS_DRIVE_NOT_READY) {
            done(CDROM_NO_MEDIUM, cd);
            return;
         }
         // The Linux driver resets its change flag when it is read, so the change is reported
         // once. This call leaves the medium closed, and the next one gets past the test and opens
         // it.
         if (HostStatus(dev->ioctlHandle, CDROM_MEDIA_CHANGED,
                        CDSL_CURRENT) > 0) {
            done(CDROM_MEDIUM_CHANGED, cd);
            return;
         }
      }
      AIOMgrHandle *h = NULL;
      AIOMgrResult r = AIOMgr_Open(&h, dev->path, 0x101, FILEIO_OPEN,
                                   cdromLibParams.deviceAioMgr);
      if (AIOMGR_IS_SUCCESS(r)) {
         dev->mainHandle = h;
      }
      // Set even when the open failed: mediumOpen records that an open was tried, and mainHandle
      // whether it worked. Later calls then answer CDROM_NO_MEDIUM without another try until
      // something clears mediumOpen.
      dev->mediumOpen = 1;
   }
   done(dev->mainHandle != NULL ? CDROM_GOOD : CDROM_NO_MEDIUM, cd);
}


// Gives up the data descriptor and then unlocks the door through the control descriptor. Can be
// called when nothing is open; the unlock is sent even then.
static void
HostCloseMedium(CDROMDevice *dev)
{
   if (dev->mediumOpen) {
      if (dev->mainHandle != NULL) {
         AIOMgr_Close(dev->mainHandle);
      }
      dev->mainHandle = NULL;
      dev->mediumOpen = 0;
   }
   // The unlock matters for HostStartStopUnit, because the Linux driver refuses to eject a disc
   // while the door is kept locked.
   if (dev->ioctlHandle != NULL) {
      AIOMgrResult r;
      if (HostStatusR(dev->ioctlHandle, CDROM_LOCKDOOR, 0, &r) < 0) {
         Log("ATAPI_CDROM: LOCKDOOR failed: %s (%d).\n", AIOMgr_ErrorText(r),
             HostErrno(r));
      }
   }
}


// Opens the control descriptor and stores it in ioctlHandle only on success. An earlier handle is
// not closed here, so the caller must have dealt with it.
static Bool
HostOpenControl(CDROMDevice *dev, AIOMgrResult *r)
{
   AIOMgrHandle *h = NULL;

   *r = AIOMgr_Open(&h, dev->path, 0x1181, FILEIO_OPEN,
                    cdromLibParams.deviceAioMgr);
   if (!AIOMGR_IS_SUCCESS(*r)) {
      return FALSE;
   }
   dev->ioctlHandle = h;
   return TRUE;
}


// Replaces the control descriptor with a fresh one and puts the drive back into the state used
// while connected: its own lock and auto-close options off, door unlocked.
static void
HostReopen(CDROMDevice *dev)
{
   AIOMgrResult r;

   if (dev->ioctlHandle != NULL) {
      AIOMgr_Close(dev->ioctlHandle);
      dev->ioctlHandle = NULL;
   }
   if (!HostOpenControl(dev, &r)) {
      Log("ATAPI_CDROM: Failed to reopen CDROM '%s' for ioctls: %s (%d).\n",
          dev->path, AIOMgr_ErrorText(r), HostErrno(r));
      // Leaves ioctlHandle NULL. The other functions test for that and do without the control
      // requests.
      return;
   }
   if (HostStatusR(dev->ioctlHandle, CDROM_CLEAR_OPTIONS, dev->driveOptions,
                   &r) < 0) {
      Log("ATAPI_CDROM: Failed to clear flags: %#x: %s (%d).\n",
          dev->driveOptions, AIOMgr_ErrorText(r), HostErrno(r));
   }
   HostStatus(dev->ioctlHandle, CDROM_LOCKDOOR, 0);
}


// Undoes the set-up: switches on again the options the drive had before connecting, as kept in
// driveOptions, then closes the control descriptor. A second call finds a NULL handle and does
// nothing.
static void
HostRelease(CDROMDevice *dev)
{
   if (dev->ioctlHandle != NULL) {
      AIOMgrResult r;
      if (HostStatusR(dev->ioctlHandle, CDROM_SET_OPTIONS, dev->driveOptions,
                      &r) < 0) {
         Log("ATAPI_CDROM: Unable to restore flags %#x: %s (%d).\n",
             dev->driveOptions, AIOMgr_ErrorText(r), HostErrno(r));
      }
      AIOMgr_Close(dev->ioctlHandle);
      dev->ioctlHandle = NULL;
   }
}


// Maps the kernel's disc status to the medium type code that the emulation reports. Without any
// descriptor, or when the request fails, the status is -1 and the result is 0.
static uint8
HostMediumType(CDROMDevice *dev)
{
   // Either descriptor can answer this request; the control one is preferred because it can be
   // open without a disc.
   AIOMgrHandle *h = dev->ioctlHandle != NULL ? dev->ioctlHandle
                                              : dev->mainHandle;
   int st = h != NULL ? HostStatus(h, CDROM_DISC_STATUS, 0) : -1;

   switch (st) {
   case CDS_AUDIO:
      return 2;
   case CDS_DATA_1:
   case CDS_DATA_2:
      return 1;
   case CDS_XA_2_1:
   case CDS_XA_2_2:
      return 4;
   case CDS_MIXED:
      return 3;
   case CDS_NO_DISC:
      Log("ATAPI_CDROM: In CDROMHost_type() with no disc?\n");
      return 0x70;
   default:
      return 0;
   }
}


// Reports the size in 2048-byte blocks. BLKGETSIZE counts 512-byte sectors, four to a block, so
// 1,400,000 sectors give 350,000 blocks. If the size can't be read, a fixed count is reported; the
// function does not fail.
static Bool
HostCapacity(CDROMDevice *dev, uint32 *blockLength, uint32 *blockCount)
{
   unsigned long sectors = 0;

   *blockLength = 2048;
   if (dev->ioctlHandle != NULL &&
       AIOMGR_IS_SUCCESS(AIOMgr_IoctlSimple(dev->ioctlHandle, BLKGETSIZE,
                                            &sectors))) {
      *blockCount = (uint32)(sectors / 4);
   } else {
      *blockCount = 4173332;
   }
   return TRUE;
}


// Finds out whether a disc is in the drive, cheapest source first: the cached empty state, the
// drive status, then an attempt to read the table of contents. An empty result refreshes
// emptySince, so the next calls are answered from the cache.
static Bool
HostMediumPresent(CDROMDevice *dev)
{
   if (HostEmptyCached(dev, NULL)) {
      return FALSE;
   }
   if (dev->ioctlHandle != NULL) {
      int st = HostStatus(dev->ioctlHandle, CDROM_DRIVE_STATUS, CDSL_CURRENT);
      // The range covers no disc, tray open and drive not ready, which have consecutive values.
      // CDS_NO_INFO (0) and a failed request (-1) fall outside it and go on to the
      // table-of-contents test.
      if (st >= CDS_NO_DISC && st <= CDS_DRIVE_NOT_READY) {
         dev->emptySince = HostNow();
         return FALSE;
      }
      if (st == CDS_DISC_OK) {
         dev->emptySince = 0;
         return TRUE;
      }
   }
   if (dev->mainHandle != NULL) {
      struct cdrom_tochdr hdr;
      AIOMgrResult r = AIOMgr_IoctlSimple(dev->mainHandle, CDROMREADTOCHDR,
                                          &hdr);
      if (AIOMGR_IS_SUCCESS(r)) {
         return TRUE;
      }
   }
   dev->emptySince = HostNow();
   return FALSE;
}


// Answers from the cache alone, so it can be called often without waking the drive. FALSE means
// not known to be empty, not that a disc is present.
static Bool
HostNotReady(CDROMDevice *dev)
{
   return HostEmptyCached(dev, NULL);
}


// Completion function that stores the code in the caller's uint32. It turns HostOpenMedium and
// HostLockDoor into plain calls with a result, which works because both finish before they return.
static void
HostSaved(uint32 code, void *cd)
{
   *(uint32 *)cd = code;
}


// Locking also opens the medium, and unlocking closes it. A failed option request is logged and
// ignored, and the caller is told CDROM_GOOD either way, so the outcome has to be read from
// doorLocked.
static void
HostLockDoor(CDROMDevice *dev, Bool lock, CDROMDoneFn done, void *cd)
{
   // Comes before the open because the Linux driver looks at CDO_LOCK when the device is opened.
   if (dev->ioctlHandle != NULL) {
      AIOMgrResult r;
      if (HostStatusR(dev->ioctlHandle,
                      lock ? CDROM_SET_OPTIONS : CDROM_CLEAR_OPTIONS,
                      CDO_LOCK, &r) < 0) {
         Log("CDROM: %s door failed: %s (%d).  Ignored.\n",
             lock ? "Lock" : "Unlock", AIOMgr_ErrorText(r), HostErrno(r));
      }
   }
   if (lock) {
      uint32 code = CDROM_GOOD;
      HostOpenMedium(dev, HostSaved, &code);
      // A medium-changed answer still means a disc is there, so it counts as locked. On an empty
      // drive doorLocked keeps its old value, which CDROMHost_Connect relies on.
      if (code != CDROM_NO_MEDIUM) {
         dev->doorLocked = 1;
      }
   } else {
      dev->doorLocked = 0;
      HostCloseMedium(dev);
   }
   done(CDROM_GOOD, cd);
}


/* The medium check of the emulation: the medium's code as sense. */
static void
HostMediumCheck(CDROMDevice *dev, CDROMSense *sense)
{
   uint32 code = CDROM_GOOD;

   HostOpenMedium(dev, HostSaved, &code);
   if (code != CDROM_GOOD) {
      CDROMStatusToSense(code, sense);
   }
}


// Handles the guest's regular poll. It tries the cache, then the drive status, then handles a disc
// change, and last asks for the audio position as proof that the disc responds. The outcome goes
// into the sense; done gets CDROM_GOOD on all paths.
static void
HostTestUnitReady(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                  CDROMDoneFn done, void *cd)
{
   uint32 left = 0;
   // Taken before the requests, so that the time a slow drive needs to answer counts towards the
   // life of the cached state.
   uint32 start = HostNow();
   Bool changed = FALSE;
   Bool subOk = FALSE;
   Bool discSeen = FALSE;
   struct cdrom_subchnl sub;

   (void)p;
   if (HostEmptyCached(dev, &left)) {
      Log("CDROM: Status cached (ttl=%ld seconds)\n", (long)left);
      // Key 2 with code 0x3A is the SCSI way to say not ready, medium not present.
      CDROMSetSense(sense, 2, 0x3A);
      done(CDROM_GOOD, cd);
      return;
   }
   if (dev->ioctlHandle != NULL) {
      int st = HostStatus(dev->ioctlHandle, CDROM_DRIVE_STATUS, CDSL_CURRENT);
      if (st >= CDS_NO_DISC && st <= CDS_DRIVE_NOT_READY) {
         CDROMSetSense(sense, 2, 0x3A);
         dev->emptySince = start;
         done(CDROM_GOOD, cd);
         return;
      }
      if (st == CDS_DISC_OK) {
         discSeen = TRUE;
         // This read resets the driver's change flag, so HostOpenMedium below does not normally
         // see the same change again and can open the new disc.
         changed = HostStatus(dev->ioctlHandle, CDROM_MEDIA_CHANGED,
                              CDSL_CURRENT) > 0;
      }
   }
   if (changed) {
      uint32 code;
      // The data descriptor belongs to the old disc. Clearing mediumOpen as well is what makes
      // HostOpenMedium open the node again.
      if (dev->mainHandle != NULL) {
         AIOMgr_Close(dev->mainHandle);
      }
      dev->mainHandle = NULL;
      dev->mediumOpen = 0;
      // The workaround closes the control descriptor too, so none is held on the device while the
      // new disc is opened. HostRelease must come before the open and HostReopen after it. In
      // between ioctlHandle is NULL, and HostOpenMedium skips its status checks.
      if (dev->mediaChangeWorkaround) {
         HostRelease(dev);
      }
      HostOpenMedium(dev, HostSaved, &code);
      // A lock held before the change is applied again to the new disc, since the guest still
      // believes the door is locked.
      if (dev->doorLocked) {
         HostLockDoor(dev, TRUE, HostSaved, &code);
      }
      if (dev->mediaChangeWorkaround) {
         HostReopen(dev);
      }
   }
   HostMediumCheck(dev, sense);
   memset(&sub, 0, sizeof sub);
   sub.cdsc_format = CDROM_MSF;
   if (dev->mainHandle != NULL &&
       AIOMGR_IS_SUCCESS(AIOMgr_IoctlSimple(dev->mainHandle, CDROMSUBCHNL,
                                            &sub))) {
      // When the position request fails but the drive reported a disc, the unit is still ready: a
      // disc without audio need not answer it. The audio status is then taken as 0.
      subOk = TRUE;
   } else if (discSeen) {
      subOk = TRUE;
      sub.cdsc_audiostatus = 0;
   }
   if (changed) {
      // Replaces whatever HostMediumCheck put there: key 6, code 0x28 tells the guest that the
      // medium may have changed and its cached data is stale.
      CDROMSetSense(sense, 6, 0x28);
      dev->emptySince = 0;
   } else if (!subOk) {
      CDROMSetSense(sense, 2, 0x3A);
      dev->emptySince = start;
   } else {
      // With no error to report, the audio status travels in the qualifier, for example 0x11 while
      // a track is playing. A sense set by HostMediumCheck is left alone.
      if (sense->key == 0) {
         sense->ascq = sub.cdsc_audiostatus;
      }
      dev->emptySince = 0;
   }
   done(CDROM_GOOD, cd);
}


// Bit 1 of byte 4 asks for tray movement and bit 0 gives the direction: 2 ejects and 3 loads.
// Values 0 and 1 only start or stop the motor; they are not passed on and just check the medium.
static void
HostStartStopUnit(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                  CDROMDoneFn done, void *cd)
{
   static uint32 lastWarning;
   uint32 op = p[4] & 3;
   AIOMgrResult r;

   if (op < 2) {
      Log("ATAPI_CDROM: Ignoring a Unit Start or Stop\n");
      HostMediumCheck(dev, sense);
      done(CDROM_GOOD, cd);
      return;
   }
   // The guest locked the door itself, so its eject is refused without being sent to the host
   // drive.
   if (op == 2 && dev->doorLocked) {
      Log("ATAPI_CDROM: Eject requested while drive locked!\n");
      CDROMSetSense(sense, 2, 0x53);
      done(CDROM_GOOD, cd);
      return;
   }
   if (dev->ioctlHandle == NULL) {
      /* Nothing to send the request to. */
      CDROMSetSense(sense, 5, 0x24);
      done(CDROM_GOOD, cd);
      return;
   }
   // Must come before CDROMEJECT: the Linux driver answers busy while another descriptor is open
   // or the door is locked, and this call ends both on our side.
   if (op == 2) {
      HostCloseMedium(dev);
   }
   r = AIOMgr_IoctlSimple(dev->ioctlHandle,
                          op == 2 ? CDROMEJECT : CDROMCLOSETRAY, NULL);
   if (!AIOMGR_IS_SUCCESS(r)) {
      if (op == 2) {
         uint32 now = HostNow();
         // Keeps a guest that repeats the eject from flooding the user: after a warning at second
         // 10 the next can appear at 15. HostNow does not normally return 0, so 0 stands for no
         // warning yet. The variable is static and shared by all drives.
         if (lastWarning == 0 || now - lastWarning > 4) {
            lastWarning = now;
            Msg_Post(MSG_WARNING, MSGID(msg.cdrom.ejectFailCode)
                    "The CD-ROM drive failed to eject the disc.  Please make "
                    "sure the CD-ROM is not in use by the host or attached to "
                    "any other virtual machines.\n");
         }
      }
      CDROMSetSense(sense, 4, 0xB6);
   }
   done(CDROM_GOOD, cd);
}


// The minor number counts only when the major numbers are equal: 3.0 satisfies (2, 6) although 0
// is less than 6, and 2.4 does not.
static Bool
HostKernelAtLeast(int major, int minor)
{
   int ma = Hostinfo_GetOSVersion(0);
   int mi = Hostinfo_GetOSVersion(1);
   return ma > major || (ma == major && mi >= minor);
}


// Shows the user one of two explanations for a failed read, chosen by kernel version: 2.3 and up
// get the first text, 2.2 and older the second.
static void
HostKernelWarning(const char *path)
{
   static Bool warned;
   int ma = Hostinfo_GetOSVersion(0);
   int mi = Hostinfo_GetOSVersion(1);

   // Shown once per process, whichever drive or path fails first, because a bad disc can fail many
   // reads in a row.
   if (warned) {
      return;
   }
   warned = TRUE;
   if (ma > 1 && !(ma == 2 && mi <= 2)) {
      Msg_Post(MSG_WARNING, MSGID(msg.cdrom.badkernel2.4)
               "%s was unable to read from file \"%s\".  This problem can "
               "occur with certain CD-ROM drives on kernels 2.4.9 and 2.4.10. "
               "This problem is fixed in the Red Hat Linux kernel version "
               "2.4.9-21 and later, and it is fixed in kernels 2.4.12 and "
               "later.\n\nTo work around this problem, you should update your "
               "Linux kernel to 2.4.9-21 on Red Hat Linux hosts or kernel "
               "2.4.12 or later on any Linux hosts. If you cannot update the "
               "kernel, you can consider changing the CD-ROM drive.",
               "Halvex Pevrel", path);
   } else {
      // The string is owned here and must be freed. It may be NULL, in which case the message gets
      // an empty address.
      char *url = ProductLink_BuildUrl(17, TRUE);
      Msg_Post(MSG_WARNING, MSGID(msg.cdrom.badkernel)
               "%s was unable to read from file \"%s\". This can be caused by "
               "a Linux kernel bug and will prevent your guest operating "
               "system from properly accessing the CD-ROM drive. The kernels "
               "that are known to exhibit this problem are 2.2.16-3 and "
               "2.2.16-22. Please see the web page \"%s\" for more "
               "information on workarounds.\n",
               "Halvex Pevrel", path, url != NULL ? url : "");
      free(url);
   }
}


// Carries the caller's completion through a queued read. HostRead_ allocates it and HostReadDone
// frees it.
typedef struct HostRead {
   CDROMDevice *dev;
   CDROMDoneFn done;
   void *cd;
} HostRead;


// Completion of a queued read. It turns a failure into one of two codes by checking whether a disc
// is still there: with a disc, the track can't be read as data; without one, the medium is gone.
static void
HostReadDone(void *cbd, void *clientData, uint64 bytesDone, AIOMgrResult r)
{
   HostRead *rd = (HostRead *)cbd;
   uint32 code = CDROM_GOOD;

   (void)clientData;
   (void)bytesDone;
   if (!AIOMGR_IS_SUCCESS(r)) {
      Log("ATAPI_CDROM: readv(%s) failed: %s (%d).\n", rd->dev->path,
          AIOMgr_ErrorText(r), HostErrno(r));
      if (AIOMGR_KIND(r) == AIOMGR_KIND_FILEIO ||
          AIOMGR_KIND(r) == AIOMGR_KIND_ERRNO) {
         HostKernelWarning(rd->dev->path);
      }
      // HostMediumPresent sends requests to the drive and may set emptySince, so a disc removed
      // during a read also makes the following polls report empty.
      code = HostMediumPresent(rd->dev) ? CDROM_BAD_TRACK_MODE
                                        : CDROM_NO_MEDIUM;
   }
   rd->done(code, rd->cd);
   free(rd);
}


// Queues a read on the data descriptor and may return before it finishes. The vector and its
// buffers must therefore stay alive until done is called. Without a data descriptor, done is
// called at once.
static void
HostRead_(CDROMDevice *dev, IOVector *v, CDROMDoneFn done, void *cd)
{
   HostRead *rd;

   if (dev->mainHandle == NULL) {
      done(CDROM_NO_MEDIUM, cd);
      return;
   }
   rd = (HostRead *)calloc(1, sizeof *rd);
   if (rd == NULL) {
      PANIC_MEM_FAILURE();
   }
   rd->dev = dev;
   rd->done = done;
   rd->cd = cd;
   // The manager takes a byte offset, so sector 16 starts at 32768. From here on HostReadDone owns
   // rd, and it must not be touched after the call.
   AIOMgr_Queue(dev->mainHandle, v->entries, (int)v->numEntries, FALSE,
                v->startSector * 2048, v->numBytes, NULL, HostReadDone, rd);
}


// State of a one-sector read for HostReadCD. The vector and its single entry are kept inside it,
// because both have to outlive the function that starts the read.
typedef struct HostSector {
   CDROMSense *sense;
   CDROMDoneFn done;
   void *cd;
   IOVectorEntry e;
   IOVector v;
} HostSector;


// Finishes a one-sector read: the transfer length is set only on success, a failure is turned into
// sense, and the state is freed after the caller has been told.
static void
HostSectorRead(uint32 code, void *cd)
{
   HostSector *h = (HostSector *)cd;

   if (code == CDROM_GOOD) {
      h->sense->transferLength = 2048;
   }
   h->done(CDROMStatusToSense(code, h->sense), h->cd);
   free(h);
}


// Converts minute, second, frame to a block number at 75 frames a second. Block 0 lies at 0:02:00,
// hence the 150: 0:02:16 gives 2 * 75 + 16 - 150 = 16. An address before 0:02:00 wraps to a huge
// unsigned number.
static uint32
HostMSFToBlock(const uint8 *m)
{
   return ((uint32)m[0] * 60 + m[1]) * 75 + m[2] - 150;
}


// Handles both forms of READ CD; msf tells how the address bytes are to be read. Audio frames are
// fetched with a synchronous ioctl of 2352 bytes, user data with a queued read of 2048 bytes.
// Either path transfers one block into buf, so buf must hold at least 2352 bytes.
static void
HostReadCD(CDROMDevice *dev, const uint8 *p, CDROMSense *sense, uint8 *buf,
           Bool msf, CDROMDoneFn done, void *cd)
{
   uint32 type = (p[1] >> 2) & 7;
   uint32 flags = p[9];
   uint32 start;
   uint32 count;

   if (msf) {
      start = HostMSFToBlock(p + 3);
      // The MSF form gives an end address instead of a length. From 0:02:00 to 0:02:10 is 160 -
      // 150 = 10 blocks.
      count = HostMSFToBlock(p + 6) - start;
   } else {
      start = CDROMGet32(p + 2);
      count = CDROMGet24(p + 6);
   }
   // An empty request is a success and leaves the sense and buf untouched.
   if (count == 0) {
      done(CDROM_GOOD, cd);
      return;
   }
   // These bits ask for sub-channel data along with the sector, which neither read path delivers.
   if ((p[10] & 7) != 0) {
      CDROMNotImplemented(p, sense, 0);
      done(CDROM_CHECK_CONDITION, cd);
      return;
   }
   if (type >= 3) {
      Log("ATAPI_CDROM: Received READ_CD%s Type: %d Sector: %d Length: %d "
          "Flags %#x\n", msf ? "_MSF" : "", (int)type, (int)start, (int)count,
          flags);
      if (type <= 5) {
         CDROMNotImplemented(p, sense, 0);
         done(CDROM_GOOD, cd);
      } else {
         CDROMSetSense(sense, 5, 0x24);
         done(CDROM_CHECK_CONDITION, cd);
      }
      return;
   }
   // 0xF8 asks for the whole raw frame: sync, headers, user data and error correction. Type 0
   // accepts any sector kind, so it can take the audio path as well.
   if ((type == 0 || type == 1) && flags == 0xF8) {
      struct cdrom_read_audio ra;
      HostAnswer a = {0, AIOMGR_SUCCESS};
      if (type == 0) {
         Log("ATAPI_CDROM: Passing READ_CD to READ_CDDA (was 1997)\n");
      }
      memset(&ra, 0, sizeof ra);
      ra.addr.lba = (int)start;
      ra.addr_format = CDROM_LBA;
      ra.nframes = 1;
      ra.buf = buf;
      if (dev->mainHandle != NULL) {
         AIOMgr_Ioctl(dev->mainHandle, CDROMREADAUDIO, &ra, NULL,
                      HostAnswered, &a);
      } else {
         // With no data descriptor a made-up EBADF sends the request through the same failure
         // handling as a real error.
         a.result = AIOMgr_ResultFromErrno(EBADF);
      }
      if (!AIOMGR_IS_SUCCESS(a.result)) {
         Log("ATAPI_CDROM: CDROMREADAUDIO Failed: %s (%d).\n",
             AIOMgr_ErrorText(a.result), HostErrno(a.result));
         CDROMSetSense(sense, 5, 0x64);
      } else {
         /* A driver that counts what it processed answers with the
          * count; one that does not has done the whole frame. */
         uint64 n = a.value != 0 ? a.value : CD_FRAMESIZE_RAW;
         if (n != CD_FRAMESIZE_RAW) {
            Log("ATAPI_CDROM: CDROMREADAUDIO processed %Lu bytes.\n",
                (unsigned long long)n);
         }
         // The minimum keeps the reported length within one frame, even if a driver answers with a
         // larger number.
         sense->transferLength = (uint16)CDROMMin((uint32)n, CD_FRAMESIZE_RAW);
      }
      done(CDROM_GOOD, cd);
      return;
   }
   if (type == 1) {
      Log("ATAPI_CDROM: Read CDDA with unexpected format %#x\n", flags);
      CDROMNotImplemented(p, sense, 2938);
      done(CDROM_CHECK_CONDITION, cd);
      return;
   }
   if ((type == 0 && flags != 0x10) || (type == 2 && flags == 0x10)) {
      CDROMNotImplemented(p, sense, type == 0 ? 1692 : 0);
      done(CDROM_CHECK_CONDITION, cd);
      return;
   }
   if (type == 0) {
      Log("ATAPI_CDROM: Format is User Data only, hoping we have a data CD\n");
   }
   // Allocated because the read may finish after this function returns. HostSectorRead frees it,
   // also when HostRead_ completes at once for lack of a descriptor, so h must not be used after
   // that call.
   HostSector *h = (HostSector *)calloc(1, sizeof *h);
   if (h == NULL) {
      PANIC_MEM_FAILURE();
   }
   h->sense = sense;
   h->done = done;
   h->cd = cd;
   IOVector_InitSingle(&h->v, &h->e, start, 1, 2048, buf, TRUE);
   HostRead_(dev, &h->v, HostSectorRead, h);
}


/* One 8-byte track descriptor from the drive's entry. */
static Bool
HostTocEntry(CDROMDevice *dev, uint8 track, Bool msf, uint8 *d)
{
   // The caller must have checked mainHandle. d receives 8 bytes, and only when the drive answers;
   // on failure it is left as it was.
   struct cdrom_tocentry e;

   memset(&e, 0, sizeof e);
   e.cdte_track = track;
   e.cdte_format = msf ? CDROM_MSF : CDROM_LBA;
   if (!AIOMGR_IS_SUCCESS(AIOMgr_IoctlSimple(dev->mainHandle,
                                             CDROMREADTOCENTRY, &e))) {
      return FALSE;
   }
   memset(d, 0, 8);
   // The high half holds the address type and the low half the control bits: type 1 on a data
   // track with control 4 gives 0x14.
   d[1] = (uint8)((e.cdte_adr << 4) | (e.cdte_ctrl & 0xF));
   d[2] = track;
   if (msf) {
      d[5] = e.cdte_addr.msf.minute;
      d[6] = e.cdte_addr.msf.second;
      d[7] = e.cdte_addr.msf.frame;
   } else {
      CDROMPut32(d + 4, (uint32)e.cdte_addr.lba);
   }
   return TRUE;
}


// Builds the table of contents in buf from single kernel requests: a 4-byte header followed by
// 8-byte descriptors. Format 0 lists the tracks, format 1 the session. It has no completion of its
// own; the result is in the sense and its transfer length.
static void
HostReadTOC(CDROMDevice *dev, const uint8 *p, CDROMSense *sense, uint8 *buf)
{
   uint32 format = p[2] & 7;
   Bool msf = (p[1] & 2) != 0;
   struct cdrom_tochdr hdr;
   uint32 len = 4;

   // The format can also come in the top two bits of byte 9. That place is consulted only when
   // byte 2 has none.
   if (format == 0) {
      format = p[9] >> 6;
   }
   // Clears the full scratch size whatever the guest asked for, so buf has to be that large.
   memset(buf, 0, CDROM_SCRATCH_SIZE);
   if (format == 2) {
      CDROMNotImplemented(p, sense, 0);
      return;
   }
   if (format > 2) {
      CDROMSetSense(sense, 5, 0x24);
      return;
   }
   if (dev->mainHandle == NULL ||
       !AIOMGR_IS_SUCCESS(AIOMgr_IoctlSimple(dev->mainHandle, CDROMREADTOCHDR,
                                             &hdr))) {
      CDROMSetSense(sense, 2, 0x3A);
      return;
   }
   if (format == 0) {
      // Starts at the track the guest asked for, but not before the first on the disc. A start of
      // 0xAA is past the last track, so the loop is skipped and just the lead-out is returned.
      uint32 t = hdr.cdth_trk0 > p[6] ? hdr.cdth_trk0 : p[6];
      buf[2] = hdr.cdth_trk0;
      buf[3] = hdr.cdth_trk1;
      // The 16 covers this descriptor and the lead-out, so the entry written after the loop still
      // fits.
      for (; t <= hdr.cdth_trk1 && len + 16 <= CDROM_SCRATCH_SIZE; t++) {
         if (!HostTocEntry(dev, (uint8)t, msf, buf + len)) {
            CDROMSetSense(sense, 2, 0x00);
            break;
         }
         len += 8;
      }
      // Tells whether the loop ended without an error, which requires the sense to be clear on
      // entry.
      if (sense->key == 0) {
         if (HostTocEntry(dev, CDROM_LEADOUT, msf, buf + len)) {
            len += 8;
         } else {
            CDROMSetSense(sense, 2, 0x00);
         }
      }
   } else {
      struct cdrom_multisession ms;
      memset(&ms, 0, sizeof ms);
      ms.addr_format = CDROM_LBA;
      if (!AIOMGR_IS_SUCCESS(AIOMgr_IoctlSimple(dev->mainHandle,
                                                CDROMMULTISESSION, &ms)) ||
          !HostTocEntry(dev, hdr.cdth_trk0, msf, buf + 4)) {
         CDROMSetSense(sense, 2, 0x3A);
         return;
      }
      if (ms.xa_flag) {
         Log("ATAPI_CDROM: Multisession disc present, but only reporting one "
             "session.\n");
      }
      // One session is reported, with number 1 as both first and last, and its descriptor gives
      // the first track of the disc. The length is 4 + 8 = 12.
      buf[2] = 1;
      buf[3] = 1;
      len = 12;
   }
   // The length field doesn't count its own two bytes. Three tracks and the lead-out make 4 + 4 *
   // 8 = 36 bytes, and the field says 34. It keeps the full size even when the allocation length
   // cuts the transfer short, so the guest can ask again with a larger buffer.
   CDROMPut16(buf, len - 2);
   sense->transferLength = (uint16)CDROMMin(len, CDROMGet16(p + 7));
}


// Reports the audio status and, if asked, the current position. Only the position format, 1, is
// supported. The answer is 4 bytes of header, or 16 with the position.
static void
HostReadSubChannel(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                   uint8 *buf, CDROMDoneFn done, void *cd)
{
   struct cdrom_subchnl sc;
   Bool msf = (p[1] & 2) != 0;
   uint32 alloc = CDROMGet16(p + 7);
   uint32 len = 4;

   if (p[3] != 1) {
      Log("ATAPI_CDROM: We don't do subchannel requests of type %#x\n", p[3]);
      CDROMNotImplemented(p, sense, 0);
      done(CDROM_GOOD, cd);
      return;
   }
   memset(&sc, 0, sizeof sc);
   sc.cdsc_format = msf ? CDROM_MSF : CDROM_LBA;
   if (dev->mainHandle == NULL ||
       !AIOMGR_IS_SUCCESS(AIOMgr_IoctlSimple(dev->mainHandle, CDROMSUBCHNL,
                                             &sc))) {
      CDROMSetSense(sense, 2, 0x3A);
      done(CDROM_GOOD, cd);
      return;
   }
   // The drive's own answer replaces the status assumed after play, pause or stop, so a track that
   // has ended is noticed here.
   dev->audioStatus = sc.cdsc_audiostatus;
   memset(buf, 0, 16);
   buf[1] = sc.cdsc_audiostatus;
   // Bit 0x40 asks for the position data. A guest with room for 4 bytes gets the header alone,
   // with the data length left at 0.
   if ((p[2] & 0x40) != 0 && alloc != 4) {
      // Address types above 3 are reported as 1, the type for position data.
      uint8 adr = sc.cdsc_adr > 3 ? 1 : sc.cdsc_adr;
      buf[3] = 12;
      buf[4] = 1;
      buf[5] = (uint8)((adr << 4) | (sc.cdsc_ctrl & 0xF));
      buf[6] = sc.cdsc_trk;
      buf[7] = sc.cdsc_ind;
      // In MSF form bytes 8 and 12 stay zero and the three parts follow them; in block form the
      // same four bytes hold one number. The absolute address comes first, then the one relative
      // to the track.
      if (msf) {
         buf[9] = sc.cdsc_absaddr.msf.minute;
         buf[10] = sc.cdsc_absaddr.msf.second;
         buf[11] = sc.cdsc_absaddr.msf.frame;
         buf[13] = sc.cdsc_reladdr.msf.minute;
         buf[14] = sc.cdsc_reladdr.msf.second;
         buf[15] = sc.cdsc_reladdr.msf.frame;
      } else {
         CDROMPut32(buf + 8, (uint32)sc.cdsc_absaddr.lba);
         CDROMPut32(buf + 12, (uint32)sc.cdsc_reladdr.lba);
      }
      len = 16;
   }
   sense->transferLength = (uint16)CDROMMin(len, alloc);
   done(CDROM_GOOD, cd);
}


// The one place that decides which descriptor carries the play, pause and resume requests. It may
// return NULL, and callers then use EBADF as the result.
static AIOMgrHandle *
HostAudioHandle(CDROMDevice *dev)
{
   return dev->mainHandle;
}


static void
HostStopAudio(CDROMDevice *dev, CDROMDoneFn done, void *cd)
{
   AIOMgrHandle *h;
   AIOMgrResult r;

   /* The data descriptor is given up: closed, so that none leaks, and the
    * next media command opens it again. */
   if (dev->mainHandle != NULL) {
      AIOMgr_Close(dev->mainHandle);
      dev->mainHandle = NULL;
   }
   dev->mediumOpen = 0;
   h = dev->ioctlHandle;
   // Without a control descriptor the medium is opened again just to have something to send the
   // stop on. That data descriptor stays open afterwards.
   if (h == NULL) {
      uint32 code = CDROM_GOOD;
      HostOpenMedium(dev, HostSaved, &code);
      h = dev->mainHandle;
      if (h == NULL) {
         Log("ATAPI_CDROM: Unable to issue STOP command.\n");
         done(CDROM_GOOD, cd);
         return;
      }
   }
   r = AIOMgr_IoctlSimple(h, CDROMSTOP, NULL);
   // audioStatus changes only when the drive accepted the stop; after a failure it keeps the last
   // known state.
   if (AIOMGR_IS_SUCCESS(r)) {
      dev->audioStatus = CDROM_AUDIO_NO_STATUS;
   } else {
      Log("ATAPI_CDROM: CDROMSTOP failed: %s (%d).\n", AIOMgr_ErrorText(r),
          HostErrno(r));
   }
   done(CDROM_GOOD, cd);
}


// Bit 0 of byte 8 selects resume, otherwise the drive pauses. audioStatus follows only on success,
// and a failure is reported in the sense.
static void
HostPauseResume(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                CDROMDoneFn done, void *cd)
{
   Bool resume = (p[8] & 1) != 0;
   AIOMgrHandle *h = HostAudioHandle(dev);
   AIOMgrResult r = h != NULL ? AIOMgr_IoctlSimple(h, resume ? CDROMRESUME
                                                             : CDROMPAUSE, NULL)
                              : AIOMgr_ResultFromErrno(EBADF);
   if (AIOMGR_IS_SUCCESS(r)) {
      dev->audioStatus = resume ? CDROM_AUDIO_PLAYING : CDROM_AUDIO_PAUSED;
   } else {
      Log("ATAPI_CDROM: RESUME failed: %s (%d).\n", AIOMgr_ErrorText(r),
          HostErrno(r));
      CDROMSetSense(sense, 0x0B, 0xB9);
   }
   done(CDROM_GOOD, cd);
}


// The reverse of HostMSFToBlock: block 16 becomes 166 frames, which is 0:02:16.
static void
HostToMSF(uint32 block, uint8 *m, uint8 *s, uint8 *f)
{
   block += 150;
   *m = (uint8)(block / (60 * 75));
   *s = (uint8)(block / 75 % 60);
   *f = (uint8)(block % 75);
}


// Shared by both play commands so that audioStatus is updated in one place. It returns the result
// and leaves the sense to the caller.
static AIOMgrResult
HostPlayMSF(CDROMDevice *dev, struct cdrom_msf *msf)
{
   AIOMgrHandle *h = HostAudioHandle(dev);
   AIOMgrResult r = h != NULL ? AIOMgr_IoctlSimple(h, CDROMPLAYMSF, msf)
                              : AIOMgr_ResultFromErrno(EBADF);
   if (AIOMGR_IS_SUCCESS(r)) {
      dev->audioStatus = CDROM_AUDIO_PLAYING;
   }
   return r;
}


static void
HostPlayAudio(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
              CDROMDoneFn done, void *cd)
{
   uint32 block = CDROMGet32(p + 2);
   uint32 length = CDROMGet16(p + 7);
   struct cdrom_msf msf;

   // A length of 0 plays nothing and is not an error.
   if (length != 0) {
      HostToMSF(block, &msf.cdmsf_min0, &msf.cdmsf_sec0, &msf.cdmsf_frame0);
      // The end is the block after the last one asked for: block 0 with length 75 plays from
      // 0:02:00 to 0:03:00.
      HostToMSF(block + length, &msf.cdmsf_min1, &msf.cdmsf_sec1,
                &msf.cdmsf_frame1);
      if (!AIOMGR_IS_SUCCESS(HostPlayMSF(dev, &msf))) {
         CDROMSetSense(sense, 5, 0x64);
      }
   }
   done(CDROM_GOOD, cd);
}


static void
HostPlayAudioMSF(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                 CDROMDoneFn done, void *cd)
{
   // A start minute of 0xFF sends nothing to the drive and completes as a success.
   if (p[3] != 0xFF) {
      struct cdrom_msf msf = {p[3], p[4], p[5], p[6], p[7], p[8]};
      AIOMgrResult r = HostPlayMSF(dev, &msf);
      if (!AIOMGR_IS_SUCCESS(r)) {
         Log("ATAPI_CDROM: CDROMPLAYMSF failed: %s (%d).\n",
             AIOMgr_ErrorText(r), HostErrno(r));
         CDROMSetSense(sense, 5, 0x64);
      }
   }
   done(CDROM_GOOD, cd);
}


static void HostOpenMediumOp(CDROMDevice *dev, CDROMDoneFn done, void *cd)
{
   HostOpenMedium(dev, done, cd);
}


// The entries are matched by position, so their order must follow CDROMOps, and a new operation
// has to be added to both tables. The NULL is the pass-through slot, which this table does not
// offer.
static const CDROMOps hostOps = {
   HostOpenMediumOp,
   HostCloseMedium,
   HostReopen,
   HostRelease,
   HostRead_,
   NULL,
   HostReadCD,
   HostReadTOC,
   HostReadSubChannel,
   HostTestUnitReady,
   HostMediumType,
   HostCapacity,
   HostStopAudio,
   HostPauseResume,
   HostPlayAudio,
   HostPlayAudioMSF,
   HostStartStopUnit,
   HostLockDoor,
   HostMediumPresent,
   HostNotReady,
};


/* The raw table: every packet goes to the drive. */
static const CDROMOps hostRawOps = {
   HostOpenMediumOp,
   HostCloseMedium,
   HostReopen,
   HostRelease,
   HostRead_,
   CDROMHost_PassThrough,
   HostReadCD,
   HostReadTOC,
   HostReadSubChannel,
   HostTestUnitReady,
   HostMediumType,
   HostCapacity,
   HostStopAudio,
   HostPauseResume,
   HostPlayAudio,
   HostPlayAudioMSF,
   HostStartStopUnit,
   HostLockDoor,
   HostMediumPresent,
   HostNotReady,
};


/* Opens the node outside the I/O manager and asks it a CD-ROM request. */
static Bool
CDROMHost_Verify(CDROMDevice *dev)
{
   // Goes through a replaceable set of system calls. The descriptor is used just for this check
   // and is closed on each path that opened it.
   const HostDevSys *sys = HostDevSys_Get();
   int fd;
   struct cdrom_volctrl vc;

   if (strcmp(dev->path, "auto detect") == 0) {
      // The device owns path as heap memory, so the old string is freed and the new one must be
      // allocated too. The placeholder is gone afterwards, and later messages show the real node.
      free(dev->path);
      dev->path = strdup("/dev/cdrom");
      if (dev->path == NULL) {
         PANIC_MEM_FAILURE();
      }
   }
   // O_NONBLOCK lets the open succeed on a drive without a disc, so an empty drive passes the
   // check.
   fd = sys->open(dev->path, O_RDONLY | O_NONBLOCK);
   if (fd < 0) {
      int e = errno;
      Msg_Append(MSGID(msg.cdromLin.badFileName)
                 "Unable to open host CD-ROM drive \"%s\": %s.\n", dev->path,
                 strerror(e));
      Log("CDROM: Verify Open '%s' failed: '%s'\n", dev->path, strerror(e));
      return FALSE;
   }
   // Either request is enough to recognise a CD-ROM drive, as a driver may support one and not the
   // other. The node is rejected when both fail.
   if (sys->ioctl(fd, CDROMVOLREAD, &vc) < 0 &&
       sys->ioctl(fd, CDROM_DRIVE_STATUS, (void *)(uintptr_t)CDSL_CURRENT) < 0) {
      // Saved first because close may change errno before the message is written.
      int e = errno;
      sys->close(fd);
      Msg_Append(MSGID(msg.cdromLin.badFileType)
                 "CD-ROM: '%s' exists, but does not appear to be a CD-ROM "
                 "device.\n", dev->path);
      Log("CDROM: Verify Ioctl '%s' failed: '%s'\n", dev->path, strerror(e));
      return FALSE;
   }
   sys->close(fd);
   return TRUE;
}


// Opens the control descriptor, records the drive's options and switches them off. It returns
// nothing: on failure ioctlHandle is NULL, and CDROMHost_Connect decides whether that is
// acceptable.
static void
HostSetUpControl(CDROMDevice *dev)
{
   AIOMgrResult r;
   int opts;

   if (!HostOpenControl(dev, &r)) {
      Log("ATAPI_CDROM: Failed to open ioctl descriptor for '%s' : %s (%d).\n",
          dev->path, AIOMgr_ErrorText(r), HostErrno(r));
      return;
   }
   if (dev->mediaChangeWorkaround) {
      Log("CDROM:  Implementing mediaChange workaround.\n");
   }
   // Setting no bits changes nothing and returns the options in force, so this reads them. It also
   // shows whether the kernel's uniform driver stands behind the node, since others refuse the
   // request.
   opts = HostStatusR(dev->ioctlHandle, CDROM_SET_OPTIONS, 0, &r);
   if (opts < 0) {
      AIOMgr_Close(dev->ioctlHandle);
      dev->ioctlHandle = NULL;
      if (Hostinfo_GetOSVersion(0) >= 2 && Hostinfo_GetOSVersion(1) >= 2) {
         Msg_Hint(TRUE, MSG_HINT_OK, MSGID(msg.cdrom22.noUniformDriver)
                  "Your Linux kernel CD-ROM driver does not appear to use the "
                  "Uniform CD-ROM Driver. As a result, you may see problems "
                  "detecting CD-ROM changes and poorer performance, "
                  "especially with guest operating systems that poll the "
                  "CD-ROM drive frequently.\n");
      } else {
         Msg_Hint(TRUE, MSG_HINT_OK, MSGID(msg.cdrom.noUniformDriver)
                  "Your Linux kernel CD-ROM driver does not appear to use the "
                  "Uniform CD-ROM Driver. As a result, you may see problems "
                  "detecting CD-ROM changes and poorer performance, "
                  "especially with guest operating systems that poll the "
                  "CD-ROM drive frequently. Linux 2.2.4 and later kernels use "
                  "the Uniform Driver in almost all CD-ROM drivers, including "
                  "the IDE and SCSI drivers.\n");
      }
      return;
   }
   // Only these two options are taken over, so HostRelease later restores just what was on before.
   // The kernel would otherwise lock the door or pull in the tray on its own when the device is
   // opened.
   dev->driveOptions = (uint32)opts & (CDO_LOCK | CDO_AUTO_CLOSE);
   if (HostStatusR(dev->ioctlHandle, CDROM_CLEAR_OPTIONS, dev->driveOptions,
                   &r) < 0) {
      Log("ATAPI_CDROM: Unable to change OPTIONS flags : %s (%d).\n",
          AIOMgr_ErrorText(r), HostErrno(r));
   }
   // The first descriptor was opened while the drive's own options still applied; this swaps it
   // for one opened after they were cleared. It can fail, hence the NULL test that follows.
   HostReopen(dev);
   if (dev->ioctlHandle != NULL) {
      // EBUSY means that the driver knows the request but another user holds the device, so it is
      // no sign of a missing door lock.
      if (HostStatusR(dev->ioctlHandle, CDROM_LOCKDOOR, 0, &r) < 0 &&
          HostErrno(r) != EBUSY) {
         Log("ATAPI_CDROM: CDROM_LOCKDOOR: '%s' : %s (%d).\n", dev->path,
             AIOMgr_ErrorText(r), HostErrno(r));
         Msg_Hint(TRUE, MSG_HINT_OK, MSGID(msg.cdrom.noDoorLock)
                  "Your Linux kernel CD-ROM driver does not appear to support "
                  "software control over the door lock. This support was "
                  "first added in Linux kernel 2.2.4. If your drive has a "
                  "lockable door, you may want to upgrade your Linux kernel "
                  "to version 2.2.4 or higher.\n");
         Log("ATAPI_CDROM: Disabling better CDROM handling b/c no Door "
             "Locking\n");
      }
   }
   if (HostKernelAtLeast(2, 6)) {
      dev->packetHeuristic = TRUE;
      Log("CDROM:  SEND PACKET API Heuristic active.\n");
   }
   dev->sgIo = cdromLibParams.useSgIo;
   if (dev->sgIo) {
      Log("CDROM:  Using SG_IO ioctl for pass-through.\n");
   } else if (dev->packetHeuristic) {
      Log("CDROM:  SG_IO ioctl disabled for pass-through.\n");
   }
}


// Attaches the device; generic selects the raw table, whose packets go to the drive. Returns FALSE
// with a message appended when the drive can't be used, after giving up the control descriptor if
// one was opened.
Bool
CDROMHost_Connect(CDROMDevice *dev, Bool generic)
{
   if (!CDROMHost_Verify(dev)) {
      return FALSE;
   }
   dev->ops = generic ? &hostRawOps : &hostOps;
   HostSetUpControl(dev);
   // Nothing has to be released here, because the control descriptor is already known to be NULL.
   if (dev->ioctlHandle == NULL && !cdromLibParams.allowNoUniformDriver) {
      Msg_Append(MSGID(msg.cdromconnect.noUnified)
                 "Your Linux kernel CD-ROM driver does not appear to use the "
                 "Uniform CD-ROM Driver with %s.  It cannot be connected as a "
                 "virtual CD-ROM.\n", dev->path);
      return FALSE;
   }
   if (generic) {
      if (dev->ioctlHandle == NULL || !HostKernelAtLeast(2, 4)) {
         Msg_Append(MSGID(msg.cdromconnect.noGeneric)
                    "Support for cdrom-raw mode is not available with this "
                    "host operating system. It requires that the host CD-ROM "
                    "driver be capable of the %s ioctl, introduced with the "
                    "2.4.x Linux kernels. enable  legacy emulation mode for "
                    "this device and restart your virtual machine.\n",
                    "CDROM_SEND_PACKET");
         HostRelease(dev);
         return FALSE;
      }
      if (!CDROM_RawVerify(dev->path)) {
         char *url = ProductLink_BuildUrl(33, TRUE);
         Msg_Append(MSGID(msg.cdrom.noRawSupport)
                    "Due to known deficiencies in the host IDE driver, your "
                    "CD-ROM device will not work properly as configured. To "
                    "use full CD/DVD device capabilities, please set up your "
                    "device to use the ide-scsi driver on the host. Otherwise "
                    "please restart your virtual machine with legacy emulation "
                    "mode enabled for this device. Please see the web page "
                    "\"%s\" for more information on workarounds.\n",
                    url != NULL ? url : "");
         free(url);
         // Comes before HostRelease, because unlocking the door needs the control descriptor that
         // HostRelease closes.
         HostCloseMedium(dev);
         HostRelease(dev);
         return FALSE;
      }
   }
   // The flag was set before this connect, so the guest expects a locked door. HostLockDoor
   // reports CDROM_GOOD in any case; clearing the flag first makes it show whether the lock took.
   // A failure is shown to the user, but the drive stays connected.
   if (dev->doorLocked) {
      uint32 code = CDROM_GOOD;
      /* Locked again only when the lock takes (not on an empty drive). */
      dev->doorLocked = 0;
      HostLockDoor(dev, TRUE, HostSaved, &code);
      if (!dev->doorLocked) {
         Msg_Post(MSG_ERROR, MSGID(msg.cdromconnect.lockfail)
                  "Failed to reacquire the lock on the CD-ROM. The guest "
                  "operating system may become confused about the state of "
                  "the drive.\n");
      }
   }
   return TRUE;
}
