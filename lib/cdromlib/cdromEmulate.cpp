/* cdromEmulate.cpp --
 *    Packet commands of a drive without pass-through: fixed replies
 *    (identity, configuration, disc information, mode pages, sense) and
 *    the calls of the back-end operations for the rest. Every byte
 *    written to the guest's buffer stays within its length word.
 */
#include "cdromInt.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "msg.h"
#include "vm_assert.h"

static const uint8 inquiryData[96] = {
   0x05, 0x80, 0x00, 0x21, 0x1F, 0, 0, 0,
   'D', 'E', 'V', 'E', 'V', 'I', 'r', 'a',
   'H', 'a', 'l', 'v', 'e', 'x', ' ', 'I', 'D', 'E', ' ', 'C', 'D', 'R', '0', '0',
   '1', '.', '0', '0',
};

static const uint8 configTemplate[40] = {
   0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x10,
   0x00, 0x00, 0x03, 0x04, 0x00, 0x10, 0x01, 0x00,
   0x00, 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x02,
   0x00, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00,
   0x00, 0x03, 0x03, 0x04, 0x29, 0x00, 0x00, 0x00,
};

static const uint8 discInfoData[34] = {
   0x00, 0x20, 0x0E, 0x01, 0x01, 0x01, 0x01, 0x00,
   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
   0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF,
};

/* Mode pages: code, length, page bytes. */
static const uint8 pageErrorRecovery[8] = { 0x01, 6, 0x00, 0x01, 0, 0, 0, 0 };
static const uint8 pageAudio[16] = {
   0x0E, 14, 0x04, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x01, 0xFF,
   0x02, 0xFF, 0x04, 0x00, 0x08, 0x00,
};
static const uint8 pageCapabilities[20] = {
   0x2A, 18, 0x00, 0x00, 0x71, 0x43, 0x29, 0x00, 0x00, 0xB0,
   0x00, 0x02, 0x00, 0x20, 0x00, 0xB0, 0x00, 0x00, 0x00, 0x00,
};

static Bool reported[256];

/* One command on its way through the asynchronous steps. */
typedef struct CDROMCmd {
   CDROMDevice *dev;
   uint8 packet[CDROM_PACKET_SIZE];
   CDROMSense *sense;
   uint8 *buffer;
   uint32 *length;
   uint32 direction;
   CDROMDoneFn done;
   void *cd;
   uint32 ready;                       /* the medium check's verdict */
   Bool scratchUsed;                   /* the reply is in scratch */
   uint8 scratch[CDROM_SCRATCH_SIZE];
} CDROMCmd;


void
CDROMResetNotImplemented(void)
{
   memset(reported, 0, sizeof reported);
}


void
CDROMNotImplemented(const uint8 *p, CDROMSense *sense, int bug)
{
   if (!reported[p[0]]) {
      reported[p[0]] = TRUE;
      Msg_Append(MSGID(msg.cdrom.notImplemented)
                 "Your virtual machine has sent a CD-ROM command that isn't "
                 "supported under legacy emulation.\nThe command packet was: "
                 "%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x "
                 "%02x\nThis is not a fatal error, but it may cause a failure "
                 "in the application trying to access the CD-ROM. Try running "
                 "this virtual machine without legacy emulation.",
                 p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9],
                 p[10], p[11]);
      if (bug != 0) {
         Msg_Post(MSG_WARNING, MSGID(msg.cdrom.notImplementedBug)
                  "This is already filed internally as bug number %d.\n", bug);
      } else {
         Msg_Post(MSG_WARNING, MSGID(msg.cdrom.notImplementedEmpty) " ");
      }
   }
   CDROMSetSense(sense, 5, 0x24);
}


/* Copies n bytes of a reply to the guest's buffer, at most its length. */
static uint32
CopyOut(CDROMCmd *c, const uint8 *data, uint32 n)
{
   n = CDROMMin(n, *c->length);
   memcpy(c->buffer, data, n);
   return n;
}


/* The end of every command: scratch replies go to the guest's buffer,
 * the result trace, the completion. */
static void
Finish(uint32 code, void *cd)
{
   CDROMCmd *c = (CDROMCmd *)cd;

   if (c->scratchUsed) {
      uint32 n = CopyOut(c, c->scratch, CDROM_SCRATCH_SIZE);

      if (c->sense->transferLength > n) {
         c->sense->transferLength = (uint16)n;
      }
   }
   CDROMTraceResult(c->dev, c->sense, c->buffer, c->direction);
   c->done(code, c->cd);
   free(c);
}


static void
NoMedium(CDROMCmd *c)
{
   CDROMSetSense(c->sense, 2, 0x3A);
}


static void
ReadDone(uint32 code, void *cd)
{
   CDROMCmd *c = (CDROMCmd *)cd;

   Finish(CDROMStatusToSense(code, c->sense), c);
}


/* READ(10): whole sectors into the guest's buffer. */
static void
Read10(CDROMCmd *c)
{
   const uint8 *p = c->packet;
   uint32 lba = CDROMGet32(p + 2);
   uint32 count = CDROMGet16(p + 7);
   IOVector v;
   IOVectorEntry e;

   if (c->ready != CDROM_GOOD) {
      NoMedium(c);
      Finish(CDROM_CHECK_CONDITION, c);
      return;
   }
   if ((uint64)count * CDROM_SECTOR_SIZE > *c->length) {
      /* More than the request's data area holds. */
      CDROMSetSense(c->sense, 5, 0x24);
      Finish(CDROM_CHECK_CONDITION, c);
      return;
   }
   if (count == 0) {
      Finish(CDROM_GOOD, c);
      return;
   }
   IOVector_InitSingle(&v, &e, lba, count, CDROM_SECTOR_SIZE, c->buffer, TRUE);
   c->dev->ops->read(c->dev, &v, ReadDone, c);
}


static void
ModeSense(CDROMCmd *c, uint32 code)
{
   const uint8 *p = c->packet;
   CDROMDevice *dev = c->dev;
   uint32 pageControl = p[2] >> 6;
   uint32 page = p[2] & 0x3F;
   uint32 alloc = p[0] == 0x1A ? p[4] : CDROMGet16(p + 7);
   const uint8 *pageData;
   uint8 reply[8 + sizeof pageCapabilities] = { 0 };
   uint32 size;
   uint32 n;

   switch (page) {
   case 0x01:
      pageData = pageErrorRecovery;
      break;
   case 0x0E:
      pageData = pageAudio;
      break;
   case 0x2A:
      pageData = pageCapabilities;
      break;
   default:
      Log("CDROM: Mode Sense for Unsupported Page 0x%X\n", page);
      CDROMSetSense(c->sense, 5, 0x24);
      Finish(CDROM_GOOD, c);
      return;
   }
   size = 8 + 2 + pageData[1];
   reply[2] = dev == NULL || code == CDROM_NO_MEDIUM ||
                    code == CDROM_MEDIUM_CHANGED || !dev->ops->mediumPresent(dev)
                 ? 0x70
                 : dev->ops->mediumType(dev);
   reply[8] = pageData[0];
   reply[9] = pageData[1];
   if (pageControl != 1) {
      memcpy(reply + 10, pageData + 2, pageData[1]);
      if (page == 0x2A && dev != NULL && dev->doorLocked) {
         reply[10 + 4] |= 2;
      }
   }
   n = CDROMMin(CDROMMin(alloc, size), *c->length);
   CDROMPut16(reply, n >= 2 ? n - 2 : 0);
   n = CopyOut(c, reply, n);
   c->sense->transferLength = (uint16)n;
   Finish(CDROM_GOOD, c);
}


static void
ModeSenseOpened(uint32 code, void *cd)
{
   ModeSense((CDROMCmd *)cd, code);
}


/* The dispatch table of the emulation; c->ready is the medium check's
 * verdict (1975 ready, 1988 with the sense set). */
static void
Dispatch(CDROMCmd *c)
{
   CDROMDevice *dev = c->dev;
   const CDROMOps *ops = dev != NULL ? dev->ops : NULL;
   const uint8 *p = c->packet;
   CDROMSense *s = c->sense;
   Bool ready = c->ready == CDROM_GOOD;
   uint32 n;

   switch (p[0]) {
   case 0x00:   /* TEST UNIT READY */
      if (dev == NULL || ops->notReady(dev)) {
         NoMedium(c);
         break;
      }
      ops->testUnitReady(dev, p, s, Finish, c);
      return;
   case 0x12: { /* INQUIRY */
      n = CDROMMin(p[4], sizeof inquiryData);
      n = CopyOut(c, inquiryData, n);
      *c->length = n;
      s->transferLength = (uint16)n;
      break;
   }
   case 0x15:   /* MODE SELECT */
   case 0x55:
      CDROMSetSense(s, 5, 0x24);
      break;
   case 0x1A:   /* MODE SENSE */
   case 0x5A:
      if (p[2] >> 6 == 3) {
         Log("CDROM: Mode Sense Saved Parameters not Supported\n");
         CDROMSetSense(s, 5, 0x39);
         break;
      }
      if (dev == NULL) {
         ModeSense(c, CDROM_NO_MEDIUM);
      } else {
         ops->openMedium(dev, ModeSenseOpened, c);
      }
      return;
   case 0x1B:   /* START STOP UNIT */
      if (dev != NULL) {
         ops->startStopUnit(dev, p, s, Finish, c);
         return;
      }
      if ((p[4] & 3) == 1) {
         NoMedium(c);
      }
      break;
   case 0x1E:   /* PREVENT ALLOW MEDIUM REMOVAL */
      if (dev != NULL) {
         ops->lockDoor(dev, p[4] & 1, Finish, c);
         return;
      }
      break;
   case 0x25: { /* READ CAPACITY */
      uint32 blockLength;
      uint32 blockCount;

      if (!ready) {
         break;
      }
      if (!ops->capacity(dev, &blockLength, &blockCount)) {
         CDROMSetSense(s, 2, 0x06);
         break;
      }
      s->transferLength = 8;
      if (*c->length > 7) {
         CDROMPut32(c->buffer, blockCount - 1);
         CDROMPut32(c->buffer + 4, blockLength);
      }
      break;
   }
   case 0x28:   /* READ(10) */
      Read10(c);
      return;
   case 0x2B:   /* SEEK */
   case 0x4E:   /* STOP PLAY/SCAN */
      break;
   case 0x42:   /* READ SUB-CHANNEL */
      if (ready) {
         c->scratchUsed = TRUE;
         ops->readSubChannel(dev, p, s, c->scratch, Finish, c);
         return;
      }
      break;
   case 0x43:   /* READ TOC */
      if (ready) {
         c->scratchUsed = TRUE;
         ops->readTOC(dev, p, s, c->scratch);
      }
      break;
   case 0x44:   /* READ HEADER */
   case 0x52:   /* READ TRACK INFORMATION */
      CDROMSetSense(s, 5, 0x20);
      Finish(CDROM_CHECK_CONDITION, c);
      return;
   case 0x45:   /* PLAY AUDIO(10) */
      if (ready) {
         ops->playAudio(dev, p, s, Finish, c);
         return;
      }
      break;
   case 0x46: { /* GET CONFIGURATION */
      uint8 config[sizeof configTemplate];

      Log("CDROM: Emulate GET CONFIGURATION RT %d start feature %d\n",
          p[1] & 3, (int)CDROMGet16(p + 2));
      memcpy(config, configTemplate, sizeof config);
      config[7] = dev != NULL ? 0x10 : 0x00;
      config[14] = dev != NULL ? 1 : 0;
      n = CDROMMin(sizeof config, CDROMGet16(p + 7));
      n = CopyOut(c, config, n);
      s->transferLength = (uint16)n;
      break;
   }
   case 0x47:   /* PLAY AUDIO MSF */
      if (ready) {
         ops->playAudioMSF(dev, p, s, Finish, c);
         return;
      }
      break;
   case 0x4B:   /* PAUSE/RESUME */
      if (ready) {
         ops->pauseResume(dev, p, s, Finish, c);
         return;
      }
      break;
   case 0x51:   /* READ DISC INFORMATION */
      if (dev == NULL) {
         NoMedium(c);
         break;
      }
      CopyOut(c, discInfoData, CDROMMin(CDROMGet16(p + 7), sizeof discInfoData));
      break;
   case 0xA6:   /* LOAD/UNLOAD MEDIUM */
      Warning("CDROM: We are not a CD Changer.\n");
      CDROMSetSense(s, 5, 0x24);
      break;
   case 0xB9:   /* READ CD MSF */
   case 0xBE:   /* READ CD */
      if (ready) {
         c->scratchUsed = TRUE;
         ops->readCD(dev, p, s, c->scratch, p[0] == 0xB9, Finish, c);
         return;
      }
      break;
   case 0xBA:   /* SCAN */
   case 0xBC:   /* PLAY CD */
      Warning("CDROM: Command 0x%X not implemented.\n", p[0]);
      CDROMNotImplemented(p, s, 0);
      break;
   case 0xBB:   /* SET CD SPEED */
      if (p[4] != 0 || p[5] != 0) {
         CDROMSetSense(s, 5, 0x24);
      }
      break;
   case 0xBD: { /* MECHANISM STATUS */
      static const uint8 zeros[8] = { 0 };

      n = CDROMMin(CDROMGet16(p + 8), sizeof zeros);
      n = CopyOut(c, zeros, n);
      s->transferLength = (uint16)n;
      break;
   }
   default:     /* GET EVENT STATUS NOTIFICATION lands here too */
      Warning("CDROM: Unknown command 0x%X.\n", p[0]);
      CDROMSetSense(s, 5, 0x20);
      Finish(CDROM_CHECK_CONDITION, c);
      return;
   }
   Finish(CDROM_GOOD, c);
}


static Bool
NeedsMedium(uint8 op)
{
   switch (op) {
   case 0x25: case 0x28: case 0x42: case 0x43: case 0x45:
   case 0x47: case 0x4B: case 0xB9: case 0xBE:
      return TRUE;
   default:
      return FALSE;
   }
}


static Bool
StopsAudio(uint8 op)
{
   switch (op) {
   case 0x45: case 0x47: case 0xBC: case 0xBE: case 0x44:
   case 0xB9: case 0x2B: case 0xBB: case 0x1B:
      return TRUE;
   default:
      return FALSE;
   }
}


static void
MediumChecked(uint32 code, void *cd)
{
   CDROMCmd *c = (CDROMCmd *)cd;

   c->ready = CDROMStatusToSense(code, c->sense);
   Dispatch(c);
}


/* After a playing drive was stopped (its code does not matter). */
static void
Continue(uint32 code, void *cd)
{
   CDROMCmd *c = (CDROMCmd *)cd;

   (void)code;
   CDROMSetSense(c->sense, 0, 0);
   if (!NeedsMedium(c->packet[0])) {
      c->ready = CDROM_GOOD;
      Dispatch(c);
   } else if (c->dev == NULL) {
      MediumChecked(CDROM_NO_MEDIUM, c);
   } else {
      c->dev->ops->openMedium(c->dev, MediumChecked, c);
   }
}


int
CDROMEmulateCommand(CDROMDevice *dev, const uint8 *packet, CDROMSense *sense,
                    uint8 *buffer, uint32 *length, uint32 direction,
                    CDROMDoneFn done, void *cd)
{
   uint8 op = packet[0];
   CDROMCmd *c;

   if (op == 0x03) {   /* REQUEST SENSE */
      uint8 data[256] = { 0 };
      uint32 n = CDROMMin(packet[4], *length);

      data[0] = 0xF0;
      data[2] = sense->key;
      data[7] = 10;
      data[12] = sense->asc;
      data[13] = sense->ascq;
      memcpy(buffer, data, n);
      CDROMSetSense(sense, 0, 0);
      sense->transferLength = (uint16)n;
      done(CDROM_GOOD, cd);
      return 0;
   }

   c = (CDROMCmd *)calloc(1, sizeof *c);
   if (c == NULL) {
      PANIC_MEM_FAILURE();
   }
   c->dev = dev;
   memcpy(c->packet, packet, CDROM_PACKET_SIZE);
   c->sense = sense;
   c->buffer = buffer;
   c->length = length;
   c->direction = direction;
   c->done = done;
   c->cd = cd;

   if (dev != NULL && dev->audioStatus == CDROM_AUDIO_PLAYING &&
       StopsAudio(op)) {
      dev->ops->stopAudio(dev, Continue, c);
   } else {
      Continue(CDROM_GOOD, c);
   }
   return op == 0x00 || op == 0x4A ? 0 : 1;
}
