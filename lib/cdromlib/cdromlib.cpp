/* cdromlib.cpp --
 *    The CD-ROM library's core: settings, connecting and disconnecting a
 *    device, the command entry, completion codes and sense, the result
 *    trace.
 */
#include "cdromInt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "util.h"
#include "vm_assert.h"

// Connects and disconnects devices and sends each guest command either to the drive or to the
// emulation. CDROMLib_Init has to come first, as CDROM_Connect returns 0 without it. Connecting
// builds a CDROMDevice, which the image or host back-end completes; later calls reach that
// back-end through the device's ops. The settings are shared, writable state, read while
// connecting and by the trace. CDROMDrainIO polls both handles until they are quiet, and the
// unlock on disconnect and the idle close both depend on it.
CDROMLibParams cdromLibParams;
// While this is null a host drive cannot be connected, but images still can.
Bool (*cdromHostConnect)(CDROMDevice *dev, Bool generic) = CDROMHost_Connect;

// Taken before the back-end is tried, so a connect that fails there uses up an id as well.
static char cdromNextId = 'A';


void
CDROMLib_Init(const CDROMLibParams *params)
{
   cdromLibParams = *params;
   cdromLibParams.initialised = TRUE;
   // A lifetime of zero is raised to 1, the least a device receives from these settings.
   if (cdromLibParams.statusTtl == 0) {
      cdromLibParams.statusTtl = 1;
   }
}


static char
YN(Bool b)
{
   return b ? 'Y' : 'N';
}


// Returns 2 with *device set, or 0 with *device NULL. On success the caller holds the device until
// CDROM_Disconnect frees it.
int
CDROM_Connect(const char *path, Bool image, Bool generic, Bool exclusive,
              Bool rawBoot, CDROMDevice **device)
{
   CDROMDevice *dev;
   Bool ok;

   *device = NULL;
   if (!cdromLibParams.initialised || path == NULL) {
      return 0;
   }
   if (File_IsDirectory(path)) {
      Msg_Post(MSG_WARNING,
               MSGID(msg.cdrom.connectDir) "CDROM not allowed as '%s'. "
               "CDROM cannot be connected as directory.", path);
      return 0;
   }
   dev = (CDROMDevice *)calloc(1, sizeof *dev);
   if (dev == NULL) {
      PANIC_MEM_FAILURE();
   }
   // An image file may really bear this name, so it is replaced for host drives only.
   if (!image && strcmp(path, "auto detect") == 0) {
      path = "/dev/cdrom";
   }
   dev->path = strdup(path);
   if (dev->path == NULL) {
      PANIC_MEM_FAILURE();
   }
   dev->audioStatus = CDROM_AUDIO_NO_STATUS;
   dev->statusTtl = cdromLibParams.statusTtl;
   dev->image = image;
   dev->generic = generic;
   dev->exclusive = exclusive;
   dev->rawBoot = rawBoot;
   dev->mediaChangeWorkaround = cdromLibParams.mediaChangeWorkaround != 0;
   dev->id = cdromNextId++;
   if (cdromLibParams.trace) {
      Log("CDROM: CdromID '%c' assigned to '%s', image: %c  generic: %c  "
          "excl: %c  rawBoot: %c \n", dev->id, dev->path, YN(image),
          YN(generic), YN(exclusive), YN(rawBoot));
   }

   if (image) {
      ok = CDROMImage_Connect(dev);
   } else {
      ok = cdromHostConnect != NULL && cdromHostConnect(dev, generic);
   }
   // Just the path and the record are freed here, so a back-end that fails must itself release
   // what it opened.
   if (!ok) {
      free(dev->path);
      free(dev);
      return 0;
   }
   *device = dev;
   return 2;
}


// lockDoor takes a completion function, but CDROM_Disconnect judges the unlock by doorLocked
// instead of the code.
static void
CDROMIgnoreDone(uint32 code, void *cd)
{
   (void)code;
   (void)cd;
}


// Returns 2 when done, also for a NULL device, and 1 when a locked door forbids it. After a 1
// nothing has been closed and the device stays usable.
int
CDROM_Disconnect(CDROMDevice **device, int mode)
{
   CDROMDevice *dev = *device;

   if (dev == NULL) {
      return 2;
   }
   if (mode < CDROM_DISC_CLOSE_MEDIUM || mode > CDROM_DISC_ALL) {
      NOT_REACHED();
   }
   if (dev->doorLocked) {
      if (mode <= CDROM_DISC_FREE) {
         return 1;
      }
      // The unlock may complete later, so the I/O is drained before doorLocked is looked at again.
      dev->ops->lockDoor(dev, FALSE, CDROMIgnoreDone, NULL);
      CDROMDrainIO(dev);
      if (dev->doorLocked) {
         Log("CDROM: Failed to unlock the cdrom drive upon closure.  "
             "Failure ignored.\n");
      }
   }
   dev->ops->closeMedium(dev);
   if (mode == CDROM_DISC_CLOSE_MEDIUM) {
      return 2;
   }
   dev->generic = FALSE;
   free(dev->path);
   dev->path = NULL;
   // release runs after the path is freed and set to NULL, so a back-end cannot use the name
   // there.
   dev->ops->release(dev);
   if (mode == CDROM_DISC_ALL && dev->mainHandle != NULL) {
      AIOMgr_Close(dev->mainHandle);
      dev->mainHandle = NULL;
   }
   free(dev);
   *device = NULL;
   return 2;
}


// A NULL device is allowed and goes to the emulation. senseBuffer is handed to passThrough alone;
// emulated commands report through sense.
int
CDROM_Command(CDROMDevice *device, const uint8 *packet, CDROMSense *sense,
              uint8 *buffer, uint32 *length, uint32 direction,
              uint8 *senseBuffer, CDROMDoneFn done, void *clientData)
{
   uint8 op = packet[0];

   sense->transferLength = 0;
   // TEST UNIT READY (0x00) and GET EVENT STATUS NOTIFICATION (0x4A) are polls, so they do not
   // count as use and leave the idle count running.
   if (device != NULL && op != 0x00 && op != 0x4A) {
      device->idleCount = 0;
   }
   if (device != NULL && device->ops->passThrough != NULL) {
      // PREVENT ALLOW MEDIUM REMOVAL bypasses the emulation here, so its lock bit is noted for
      // CDROM_Disconnect, which needs to know of a locked door.
      if (op == 0x1E) {
         device->doorLocked = packet[4] & 1;
      }
      return device->ops->passThrough(device, packet, sense, buffer, length,
                                      direction, senseBuffer, done,
                                      clientData);
   }
   return CDROMEmulateCommand(device, packet, sense, buffer, length,
                              direction, done, clientData);
}


void
CDROMSetSense(CDROMSense *sense, uint8 key, uint8 asc)
{
   sense->key = key;
   sense->asc = asc;
   sense->ascq = 0;
}


// A code without a case of its own yields key 0 and CDROM_GOOD, so a new failure code needs a case
// here. CDROM_CHECK_CONDITION must not come in, as it does not say which sense applies.
uint32
CDROMStatusToSense(uint32 code, CDROMSense *sense)
{
   switch (code) {
   case CDROM_BAD_REQUEST:
      CDROMSetSense(sense, 5, 0x20);
      break;
   case CDROM_CHECK_CONDITION:
      NOT_REACHED();
   case CDROM_NO_MEDIUM:
      CDROMSetSense(sense, 2, 0x3A);
      break;
   case CDROM_MEDIUM_CHANGED:
      CDROMSetSense(sense, 6, 0x28);
      break;
   case CDROM_BAD_TRACK_MODE:
      CDROMSetSense(sense, 5, 0x64);
      break;
   default:
      CDROMSetSense(sense, 0, 0);
      break;
   }
   return sense->key != 0 ? CDROM_CHECK_CONDITION : CDROM_GOOD;
}


Bool
CDROM_IsGeneric(const CDROMDevice *device)
{
   return device != NULL && device->generic;
}


Bool
CDROM_IsImage(const CDROMDevice *device)
{
   return device != NULL && device->image;
}


Bool
CDROM_IsExclusiveGeneric(const CDROMDevice *device)
{
   return device != NULL && device->generic && device->exclusive;
}


void
CDROMDrainIO(CDROMDevice *device)
{
   Bool more;

   device->idleCount = 0;
   // Polling goes on until a full round finds nothing on either handle, because a completion may
   // start further I/O.
   do {
      more = FALSE;
      if (device->mainHandle != NULL && AIOMgr_Poll(device->mainHandle, 0, 0)) {
         more = TRUE;
      }
      if (device->ioctlHandle != NULL &&
          AIOMgr_Poll(device->ioctlHandle, 0, 0)) {
         more = TRUE;
      }
   } while (more);
}


void
CDROM_IdlePoll(CDROMDevice *device)
{
   if (device == NULL || !device->generic || device->exclusive) {
      return;
   }
   // The second idle poll in a row closes the medium. Draining first lets pending completions run
   // while it is still open, and CDROM_DISC_CLOSE_MEDIUM returns before the device is freed, so
   // the caller's pointer stays good.
   if (++device->idleCount == 2) {
      CDROMDrainIO(device);
      CDROM_Disconnect(&device, CDROM_DISC_CLOSE_MEDIUM);
   }
}


// Cuts a read or write to what fits in bytes: newPacket gets the first part and packet is moved on
// to the rest. READ(10) of 50 blocks at 100 with 65536 bytes gives newPacket 32 blocks at 100,
// packet 18 blocks at 132 and *outBytes 65536. Other opcodes return FALSE and leave *outBytes
// alone.
Bool
CDROMSplitTransfer(uint32 bytes, uint8 *packet, uint8 *newPacket,
                   uint32 *outBytes)
{
   uint32 blocks = bytes / CDROM_SECTOR_SIZE;
   uint32 lba;
   uint32 count;

   memcpy(newPacket, packet, CDROM_PACKET_SIZE);
   switch (packet[0]) {
   case 0x08:   /* READ(6), WRITE(6): 21-bit address, 8-bit count */
   case 0x0A:
      lba = CDROMGet24(packet + 1) & 0x1FFFFF;
      // In the 6-byte forms a count of 0 means 256 blocks. A part of 256 is stored as 0 again by
      // the cast below.
      count = packet[4] == 0 ? 256 : packet[4];
      blocks = CDROMMin(blocks, count);
      newPacket[4] = (uint8)blocks;
      lba += blocks;
      packet[1] = (uint8)((packet[1] & 0xE0) | ((lba >> 16) & 0x1F));
      packet[2] = (uint8)(lba >> 8);
      packet[3] = (uint8)lba;
      packet[4] = (uint8)(count - blocks);
      break;
   case 0x28:   /* READ(10), WRITE(10): 16-bit count at byte 7 */
   case 0x2A:
   case 0xA8:   /* READ(12), WRITE(12): 32-bit count at byte 6 */
   case 0xAA: {
      Bool ten = packet[0] == 0x28 || packet[0] == 0x2A;
      uint8 *countAt = packet + (ten ? 7 : 6);

      count = ten ? CDROMGet16(countAt) : CDROMGet32(countAt);
      blocks = CDROMMin(blocks, count);
      if (ten) {
         CDROMPut16(newPacket + 7, blocks);
         CDROMPut16(countAt, count - blocks);
      } else {
         CDROMPut32(newPacket + 6, blocks);
         CDROMPut32(countAt, count - blocks);
      }
      // Both longer forms keep a 32-bit address at byte 2. newPacket was copied earlier, so it
      // still has the old one.
      CDROMPut32(packet + 2, CDROMGet32(packet + 2) + blocks);
      break;
   }
   default:
      return FALSE;
   }
   *outBytes = blocks * CDROM_SECTOR_SIZE;
   return TRUE;
}


/*
 * CDROMTraceResult --
 *    With tracing on: the sense of a failed command, or a summary of the
 *    data it returned (hex for the first 64 bytes, Base64 after).
 */
void
CDROMTraceResult(CDROMDevice *dev, const CDROMSense *sense, const uint8 *data,
                 uint32 direction)
{
   char id = dev != NULL ? dev->id : '?';
   uint32 seq = dev != NULL ? dev->seq : 0;
   char prefix[32];
   char dirChar = direction == CDROM_DIR_TO_DEVICE     ? 'w'
                  : direction == CDROM_DIR_FROM_DEVICE ? 'r'
                                                       : '?';
   uint32 n;
   size_t at;

   if (!cdromLibParams.trace) {
      return;
   }
   if (sense->key != 0) {
      Log("CDROM: %c%05d: key %02x ASC %02x ASCQ %02x (sense key)\n", id,
          (int)seq, sense->key, sense->asc, sense->ascq);
      return;
   }
   if (sense->transferLength == 0 || data == NULL) {
      return;
   }
   n = CDROMMin((uint32)sense->transferLength, cdromLibParams.traceInBytes);
   snprintf(prefix, sizeof prefix, "CDROM: %c%05d: %cin ", id, (int)seq,
            dirChar);
   Log("%sbytes %d of %d, checksum 0x%08x\n", prefix, (int)n,
       (int)sense->transferLength, Util_Checksum(data, n));
   // The prefix ends in "rin " or similar, so three from the end is the 'i'. Overwriting two
   // letters gives "rdh " for hex lines and then "rdb " for Base64 lines.
   at = strlen(prefix) - 3;
   prefix[at] = 'd';
   prefix[at + 1] = 'h';
   Log_HexDump(prefix, data, (int)CDROMMin(n, 64u));
   prefix[at + 1] = 'b';
   // With n = 100 the hex dump covers 64 bytes and one Base64 line the other 36. Full lines take
   // 48 bytes, which encode to 64 characters without padding.
   for (uint32 off = 64; off < n; off += 48) {
      char *text = NULL;

      if (Base64_EncodeAlloc(data + off, CDROMMin(48u, n - off), &text)) {
         Log("%s%s\n", prefix, text);
         free(text);
      }
   }
}
