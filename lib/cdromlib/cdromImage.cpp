/* cdromImage.cpp --
 *    The image back-end: an ISO file of 2048-byte sectors as one data
 *    track, opened at the first media command and closed when the guest
 *    unlocks the door or ejects; TOC, sub-channel and READ CD are made up
 *    from the file's size, audio commands are only logged.
 */
#include "cdromInt.h"

#include <stdlib.h>
#include <string.h>

#include "file.h"
#include "fileIO.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

// Calls done exactly once, before returning, so a caller must have its cd context filled in
// beforehand. An image that is already open is kept, which makes repeated calls cheap. A failed
// open leaves mainHandle and mediumOpen as they were, so the next call tries again.
static void
ImageOpenMedium(CDROMDevice *dev, CDROMDoneFn done, void *cd)
{
   // Door locked and medium open is the normal locked state: answer from the handle at hand.
   // Locked without an open medium is only warned about, and the open below still goes ahead.
   if (dev->doorLocked) {
      if (dev->mediumOpen) {
         done(dev->mainHandle != NULL ? CDROM_GOOD : CDROM_NO_MEDIUM, cd);
         return;
      }
      Warning("CDROM: Opening CDROM when already locked.\n");
   }
   if (!dev->mediumOpen) {
      AIOMgrHandle *h = NULL;
      AIOMgrResult r = AIOMgr_Open(&h, dev->path, FILEIO_OPEN_ACCESS_READ,
                                   FILEIO_OPEN, cdromLibParams.imageAioMgr);

      if (!AIOMGR_IS_SUCCESS(r)) {
         Log("CDROM: Image_CDROM: image open for '%s' failed: %s (%d).\n",
             dev->path, AIOMgr_ErrorText(r), (int)r);
      } else {
         // The handle and the flag change together here and in ImageCloseMedium; the close looks
         // at the flag first, so a handle stored without it would never be closed.
         dev->mainHandle = h;
         dev->mediumOpen = 1;
      }
   }
   done(dev->mainHandle != NULL ? CDROM_GOOD : CDROM_NO_MEDIUM, cd);
}


// Does nothing when no medium is open, so an unlock followed by an eject is harmless. Clearing the
// handle makes later reads and capacity queries fail until ImageOpenMedium runs again.
static void
ImageCloseMedium(CDROMDevice *dev)
{
   if (dev->mediumOpen) {
      if (dev->mainHandle != NULL) {
         AIOMgr_Close(dev->mainHandle);
      }
      dev->mainHandle = NULL;
      dev->mediumOpen = 0;
   }
}


// Fills both the reopen and the release slot of imageOps. It only forgets the pointer and closes
// nothing; the image itself is reached through mainHandle.
static void
ImageClearIoctl(CDROMDevice *dev)
{
   dev->ioctlHandle = NULL;
}


// Carries one queued read from ImageQueueRead to ImageReadDone, which frees it. The device has to
// outlive the read, since a failure logs its path.
typedef struct ImageRead {
   CDROMDevice *dev;
   CDROMDoneFn done;
   void *cd;
} ImageRead;


// Completion of a queued read: translates the AIO result into a CDROM code for the caller's done.
// The byte count is ignored, so only the result decides.
static void
ImageReadDone(void *callbackData, void *clientData, uint64 bytesDone,
              AIOMgrResult result)
{
   ImageRead *r = (ImageRead *)callbackData;
   uint32 code;

   (void)clientData;
   (void)bytesDone;
   if (AIOMGR_IS_SUCCESS(result)) {
      // Reading past the end of the image counts as a bad request by the guest and is not logged,
      // unlike other failures.
      code = CDROM_GOOD;
   } else if (AIOMGR_KIND(result) == AIOMGR_KIND_EOF) {
      code = CDROM_BAD_REQUEST;
   } else {
      Warning("Image_CDROM: readv for '%s' failed: %s (%d).\n", r->dev->path,
              AIOMgr_ErrorText(result), (int)result);
      code = CDROM_BAD_TRACK_MODE;
   }
   r->done(code, r->cd);
   free(r);
}


/* Queues a read of the vector's sectors. */
static void
ImageQueueRead(CDROMDevice *dev, const IOVector *v, CDROMDoneFn done,
               void *cd)
{
   ImageRead *r;

   // With no image open, done runs at once from inside this call; otherwise the result arrives
   // through ImageReadDone. Callers must cope with both orders.
   if (dev->mainHandle == NULL) {
      done(CDROM_NO_MEDIUM, cd);
      return;
   }
   r = (ImageRead *)calloc(1, sizeof *r);
   if (r == NULL) {
      PANIC_MEM_FAILURE();
   }
   r->dev = dev;
   r->done = done;
   r->cd = cd;
   // The file offset is the sector number times the sector size: sector 16 starts at byte 32768.
   AIOMgr_Queue(dev->mainHandle, v->entries, (int)v->numEntries, FALSE,
                v->startSector * CDROM_SECTOR_SIZE, v->numBytes, NULL,
                ImageReadDone, r);
}


static void
ImageRead_(CDROMDevice *dev, IOVector *v, CDROMDoneFn done, void *cd)
{
   ImageQueueRead(dev, v, done, cd);
}


// Returns FALSE and leaves both outputs untouched when no image is open or its size can't be read.
// It never opens the image itself.
static Bool
ImageCapacity(CDROMDevice *dev, uint32 *blockLength, uint32 *blockCount)
{
   uint64 size = 0;
   uint64 blocks;
   AIOMgrResult r;

   if (dev->mainHandle == NULL) {
      return FALSE;
   }
   r = AIOMgr_GetSize(dev->mainHandle, &size);
   if (!AIOMGR_IS_SUCCESS(r)) {
      Warning("Image_CDROM: iso image has invalid size: %s (%d).\n",
              AIOMgr_ErrorText(r), (int)r);
      return FALSE;
   }
   // Rounds up, so a partial last sector still counts: 2049 bytes give 2 blocks, 2048 give 1, an
   // empty file 0.
   blocks = (size + CDROM_SECTOR_SIZE - 1) / CDROM_SECTOR_SIZE;
   if (blocks > 0xFFFFFFFFull) {
      Warning("Image_CDROM: CD capacity num. of blocks value (%lld) > 32 bit\n",
              (long long)blocks);
   }
   *blockLength = CDROM_SECTOR_SIZE;
   *blockCount = (uint32)blocks;
   return TRUE;
}


/* A block address as the 4 bytes of a TOC descriptor. */
static void
PutAddress(uint8 *p, uint32 block, Bool msf)
{
   // MSF addresses run 150 frames ahead of block addresses, at 75 frames a second. Block 0 becomes
   // 0:02:00; block 1000 is frame 1150, hence 0:15:25.
   if (msf) {
      uint32 f = block + 150;

      p[0] = 0;
      p[1] = (uint8)(f / (60 * 75));
      p[2] = (uint8)(f / 75 % 60);
      p[3] = (uint8)(f % 75);
   } else {
      CDROMPut32(p, block);
   }
}


// Writes one 8-byte track descriptor: four bytes of header, then the address in the form the guest
// asked for.
static void
PutTrack(uint8 *p, uint8 track, uint32 block, Bool msf)
{
   p[0] = 0;
   p[1] = 0x14;
   p[2] = track;
   p[3] = 0;
   PutAddress(p + 4, block, msf);
}


// Builds the reply in a zeroed local array, then copies out as much as the guest allows. There is
// no done callback: success shows as transferLength, failure as sense data.
static void
ImageReadTOC(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
             uint8 *buffer)
{
   uint32 format = p[2] & 7;
   Bool msf = (p[1] & 2) != 0;
   uint8 reply[48] = { 0 };
   uint32 blockLength;
   uint32 blockCount = 0;
   uint32 len;

   // When byte 2 holds no format, the top two bits of byte 9 may carry it: 0x80 there selects
   // format 2.
   if (format == 0) {
      format = p[9] >> 6;
   }
   switch (format) {
   case 0:
      if (!ImageCapacity(dev, &blockLength, &blockCount)) {
         CDROMSetSense(sense, 2, 0x53);
         return;
      }
      reply[2] = 1;
      reply[3] = 1;
      PutTrack(reply + 4, 1, 0, msf);
      // The lead-out, track 0xAA, starts at the first block after the data, so its address equals
      // the block count. Header 4 plus two descriptors of 8 make the 20 bytes.
      PutTrack(reply + 12, 0xAA, blockCount, msf);
      len = 20;
      break;
   case 1:
      reply[2] = 1;
      reply[3] = 1;
      PutTrack(reply + 4, 1, 0, msf);
      len = 12;
      break;
   case 2: {
      static const uint8 points[4] = { 0xA0, 0xA1, 0xA2, 0x01 };
      uint8 leadOut[4];

      if (!ImageCapacity(dev, &blockLength, &blockCount)) {
         CDROMSetSense(sense, 2, 0x53);
         return;
      }
      // The lead-out is computed in MSF whatever the guest's msf bit says, because these
      // descriptors hold minute, second and frame.
      PutAddress(leadOut, blockCount, TRUE);
      reply[2] = 1;
      reply[3] = 1;
      // Four descriptors of 11 bytes after the 4-byte header fill the 48-byte reply exactly;
      // another point needs a larger array.
      for (int i = 0; i < 4; i++) {
         uint8 *d = reply + 4 + 11 * i;

         d[0] = 1;
         d[1] = 0x14;
         d[2] = 0;
         d[3] = points[i];
         if (points[i] == 0xA0 || points[i] == 0xA1) {
            d[8] = 1;
         } else if (points[i] == 0xA2) {
            // Skips the leading zero byte of PutAddress, leaving minute, second and frame.
            memcpy(d + 8, leadOut + 1, 3);
         }
      }
      len = 48;
      break;
   }
   default:
      CDROMSetSense(sense, 5, 0x24);
      return;
   }
   // The length field doesn't count its own two bytes: a 20-byte reply says 18. It is set before
   // the cut below, so a guest that allows only 12 bytes still learns the full size.
   CDROMPut16(reply, len - 2);
   len = CDROMMin(CDROMGet16(p + 7), len);
   sense->transferLength = (uint16)len;
   memcpy(buffer, reply, len);
}


static void
ImageReadSubChannel(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                    uint8 *buffer, CDROMDoneFn done, void *cd)
{
   // Only format 1 is answered. The refusal travels in the sense data, while the completion code
   // stays CDROM_GOOD.
   if (p[3] != 1) {
      Log("ATAPI_CDROM: We don't do subchannel requests of type %#x\n", p[3]);
      CDROMNotImplemented(p, sense, 0);
      done(CDROM_GOOD, cd);
      return;
   }
   dev->audioStatus = 0;
   memset(buffer, 0, 4);
   // The position block follows the 4-byte header only if bit 0x40 of byte 2 asks for it and the
   // guest's length isn't just the header. Its bytes after the first four are zero.
   if ((p[2] & 0x40) != 0 && CDROMGet16(p + 7) != 4) {
      static const uint8 position[12] = { 1, 0x16, 1, 1 };

      memcpy(buffer + 4, position, sizeof position);
   }
   done(CDROM_GOOD, cd);
}


/* The medium check as a command's whole answer. */
typedef struct ImageCheck {
   CDROMSense *sense;
   CDROMDoneFn done;
   void *cd;
} ImageCheck;


// Puts the outcome of the open into the sense data and always completes with CDROM_GOOD, so a
// missing medium is seen only in the sense.
static void
ImageChecked(uint32 code, void *data)
{
   ImageCheck *k = (ImageCheck *)data;

   CDROMStatusToSense(code, k->sense);
   k->done(CDROM_GOOD, k->cd);
   free(k);
}


static void
ImageMediumCheck(CDROMDevice *dev, CDROMSense *sense, CDROMDoneFn done,
                 void *cd)
{
   ImageCheck *k = (ImageCheck *)calloc(1, sizeof *k);

   if (k == NULL) {
      PANIC_MEM_FAILURE();
   }
   k->sense = sense;
   k->done = done;
   k->cd = cd;
   // The context must be complete by now: ImageOpenMedium calls ImageChecked before it returns,
   // and that frees k.
   ImageOpenMedium(dev, ImageChecked, k);
}


static void
ImageTestUnitReady(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                   CDROMDoneFn done, void *cd)
{
   (void)p;
   ImageMediumCheck(dev, sense, done, cd);
}


static uint8
ImageMediumType(CDROMDevice *dev)
{
   (void)dev;
   return 1;
}


static void
ImageStopAudio(CDROMDevice *dev, CDROMDoneFn done, void *cd)
{
   Warning("Image_CDROM: Unable to issue STOP command.\n");
   dev->audioStatus = CDROM_AUDIO_NO_STATUS;
   done(CDROM_GOOD, cd);
}


// Bit 0 of byte 8 tells resume (1) from pause (0). Only the recorded audio status changes, and the
// guest is told the command succeeded.
static void
ImagePauseResume(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                 CDROMDoneFn done, void *cd)
{
   (void)sense;
   Warning("Image_CDROM: Unable to issue PAUSE/RESUME command.\n");
   dev->audioStatus = (p[8] & 1) ? CDROM_AUDIO_PLAYING : CDROM_AUDIO_PAUSED;
   done(CDROM_GOOD, cd);
}


static void
ImagePlayAudio(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
               CDROMDoneFn done, void *cd)
{
   (void)p;
   (void)sense;
   Warning("Image_CDROM: Unable to issue PLAY command.\n");
   dev->audioStatus = CDROM_AUDIO_PLAYING;
   done(CDROM_GOOD, cd);
}


static void
ImagePlayAudioMSF(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                  CDROMDoneFn done, void *cd)
{
   (void)p;
   (void)sense;
   Warning("Image_CDROM: Unable to issue PLAYMSF command.\n");
   dev->audioStatus = CDROM_AUDIO_PLAYING;
   done(CDROM_GOOD, cd);
}


static void
ImageStartStopUnit(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
                   CDROMDoneFn done, void *cd)
{
   // The low two bits of byte 4 choose the action; 0 and 1 both reach the default, which opens the
   // image if needed and reports its state.
   switch (p[4] & 3) {
   case 2:   /* eject */
      // A locked door refuses the eject through sense data and keeps the image open.
      if (dev->doorLocked) {
         Warning("ATAPI_CDROM: Eject requested while drive locked!\n");
         CDROMSetSense(sense, 2, 0x53);
      } else {
         ImageCloseMedium(dev);
      }
      done(CDROM_GOOD, cd);
      break;
   case 3:   /* load */
      // Nothing is opened here; the next medium check or door lock does that.
      done(CDROM_GOOD, cd);
      break;
   default:
      Log("Image_CDROM: Ignoring a Unit Start or Stop\n");
      ImageMediumCheck(dev, sense, done, cd);
      break;
   }
}


typedef struct ImageLock {
   CDROMDevice *dev;
   CDROMDoneFn done;
   void *cd;
} ImageLock;


static void
ImageLocked(uint32 code, void *data)
{
   ImageLock *l = (ImageLock *)data;

   // The door counts as locked only once the medium is open. The guest gets CDROM_GOOD either way.
   if (code == CDROM_GOOD) {
      l->dev->doorLocked = 1;
   }
   l->done(CDROM_GOOD, l->cd);
   free(l);
}


static void
ImageLockDoor(CDROMDevice *dev, Bool lock, CDROMDoneFn done, void *cd)
{
   if (lock) {
      ImageLock *l = (ImageLock *)calloc(1, sizeof *l);

      if (l == NULL) {
         PANIC_MEM_FAILURE();
      }
      l->dev = dev;
      l->done = done;
      l->cd = cd;
      ImageOpenMedium(dev, ImageLocked, l);
      return;
   }
   // Unlocking also closes the image, so the next command that needs the medium opens dev->path
   // afresh.
   dev->doorLocked = 0;
   ImageCloseMedium(dev);
   done(CDROM_GOOD, cd);
}


/* READ CD with its block address, or with start and end MSF. */
typedef struct ImageReadCD {
   CDROMSense *sense;
   CDROMDoneFn done;
   void *cd;
   const char *path;
} ImageReadCD;


// Unlike ImageChecked, it passes on the code that CDROMStatusToSense returns. The transfer length
// is set after that call, and only on success.
static void
ImageReadCDDone(uint32 code, void *data)
{
   ImageReadCD *r = (ImageReadCD *)data;
   uint32 result;

   if (code != CDROM_GOOD) {
      Log("Image_CDROM: readv for '%s' failed: %d.\n", r->path, (int)code);
   }
   result = CDROMStatusToSense(code, r->sense);
   if (code == CDROM_GOOD) {
      r->sense->transferLength = CDROM_SECTOR_SIZE;
   }
   r->done(result, r->cd);
   free(r);
}


// Reverse of the MSF branch of PutAddress: 0:02:00 gives (0 * 60 + 2) * 75 + 0 - 150 = 0.
static uint32
MSFToBlock(const uint8 *p)
{
   return ((uint32)p[0] * 60 + p[1]) * 75 + p[2] - 150;
}


static void
ImageReadCD_(CDROMDevice *dev, const uint8 *p, CDROMSense *sense,
             uint8 *buffer, Bool msf, CDROMDoneFn done, void *cd)
{
   uint32 type = (p[1] >> 2) & 7;
   uint32 flags = p[9];
   uint32 start;
   uint32 count;
   IOVector v;
   IOVectorEntry e;
   ImageReadCD *r;

   if (msf) {
      start = MSFToBlock(p + 3);
      // The end address is exclusive: 0:02:16 to 0:02:17 is one sector, and equal addresses give a
      // count of 0.
      count = MSFToBlock(p + 6) - start;
   } else {
      start = CDROMGet32(p + 2);
      count = CDROMGet24(p + 6);
   }
   // An empty request succeeds before the type and flags are looked at, without reading or
   // touching the sense data.
   if (count == 0) {
      done(CDROM_GOOD, cd);
      return;
   }
   if (!((type == 0 && flags == 0x10) || (type == 2 && flags != 0x10))) {
      Warning("Image_CDROM: Received READ_CD%s Type: %d Sector: %d Length: %d "
              "Flags %#x\n", msf ? "_MSF" : "", (int)type, (int)start,
              (int)count, flags);
      CDROMSetSense(sense, 5, 0x24);
      done(CDROM_GOOD, cd);
      return;
   }
   r = (ImageReadCD *)calloc(1, sizeof *r);
   if (r == NULL) {
      PANIC_MEM_FAILURE();
   }
   r->sense = sense;
   r->done = done;
   r->cd = cd;
   r->path = dev->path;
   /* One sector of user data, whatever the count. */
   IOVector_InitSingle(&v, &e, start, 1, CDROM_SECTOR_SIZE, buffer, TRUE);
   ImageQueueRead(dev, &v, ImageReadCDDone, r);
}


static Bool
ImageMediumPresent(CDROMDevice *dev)
{
   (void)dev;
   return TRUE;
}


static Bool
ImageNotReady(CDROMDevice *dev)
{
   (void)dev;
   return FALSE;
}


// Filled by position, so the order must match the CDROMOps fields. The NULL is passThrough: this
// back-end has no drive to hand a packet to.
static const CDROMOps imageOps = {
   ImageOpenMedium,
   ImageCloseMedium,
   ImageClearIoctl,
   ImageClearIoctl,
   ImageRead_,
   NULL,
   ImageReadCD_,
   ImageReadTOC,
   ImageReadSubChannel,
   ImageTestUnitReady,
   ImageMediumType,
   ImageCapacity,
   ImageStopAudio,
   ImagePauseResume,
   ImagePlayAudio,
   ImagePlayAudioMSF,
   ImageStartStopUnit,
   ImageLockDoor,
   ImageMediumPresent,
   ImageNotReady,
};


// Checks the file and installs the operations without opening the image; ImageOpenMedium does that
// later. On failure dev->ops is left unchanged and a message is given to the user.
Bool
CDROMImage_Connect(CDROMDevice *dev)
{
   int64 size;

   if (FileIO_Access(dev->path, FILEIO_ACCESS_READ) != FILEIO_SUCCESS) {
      if (File_Exists(dev->path)) {
         Msg_Append(MSGID(msg.cdromImage.cantRead)
                    "File \"%s\" is not readable and therefore cannot be "
                    "connected as a CD-ROM image.\n", dev->path);
      } else {
         Msg_Append(MSGID(msg.cdromImage.nofile)
                    "File \"%s\" does not exist and therefore cannot be "
                    "connected as a CD-ROM image.\n", dev->path);
      }
      goto fail;
   }
   size = File_GetSizeByPath(dev->path);
   // A size of -1 is let through; only other negative values stop the connection.
   if (size < 0 && size != -1) {
      Log("CDROM: Impossible file size for \"%s\": %lld.\n", dev->path,
          (long long)size);
      Msg_Post(MSG_WARNING, MSGID(msg.cdromImage.needLargeFS)
               "The file size of \"%s\" could not be determined correctly. "
               "The file size is probably larger than 2GB and exceeds the size "
               "limitations of its file system.\nFor more information please "
               "consult the %s Knowledge Base.\n", dev->path, "Halvex");
      goto fail;
   }
   dev->ops = &imageOps;
   return TRUE;

fail:
   Log("CDROM: Failed to connect '%s'.\n", dev->path);
   return FALSE;
}
