/* cdromInt.h --
 *    Inside the CD-ROM library: the device record, the back-end operations
 *    and what the core, the command emulation and the back-ends share.
 */
#ifndef CDROM_INT_H
#define CDROM_INT_H

#include "aioMgr.h"
#include "cdromlib.h"
#include "iovector.h"

typedef struct CDROMOps {
   void (*openMedium)(CDROMDevice *dev, CDROMDoneFn done, void *cd);
   void (*closeMedium)(CDROMDevice *dev);
   void (*reopen)(CDROMDevice *dev);
   void (*release)(CDROMDevice *dev);
   void (*read)(CDROMDevice *dev, IOVector *v, CDROMDoneFn done, void *cd);
   int (*passThrough)(CDROMDevice *dev, const uint8 *packet, CDROMSense *sense,
                      uint8 *buffer, uint32 *length, uint32 direction,
                      uint8 *senseBuffer, CDROMDoneFn done, void *cd);
   /* buffer: CDROM_SCRATCH_SIZE bytes of the library's */
   void (*readCD)(CDROMDevice *dev, const uint8 *packet, CDROMSense *sense,
                  uint8 *buffer, Bool msf, CDROMDoneFn done, void *cd);
   void (*readTOC)(CDROMDevice *dev, const uint8 *packet, CDROMSense *sense,
                   uint8 *buffer);
   void (*readSubChannel)(CDROMDevice *dev, const uint8 *packet,
                          CDROMSense *sense, uint8 *buffer, CDROMDoneFn done,
                          void *cd);
   void (*testUnitReady)(CDROMDevice *dev, const uint8 *packet,
                         CDROMSense *sense, CDROMDoneFn done, void *cd);
   uint8 (*mediumType)(CDROMDevice *dev);
   Bool (*capacity)(CDROMDevice *dev, uint32 *blockLength, uint32 *blockCount);
   void (*stopAudio)(CDROMDevice *dev, CDROMDoneFn done, void *cd);
   void (*pauseResume)(CDROMDevice *dev, const uint8 *packet, CDROMSense *sense,
                       CDROMDoneFn done, void *cd);
   void (*playAudio)(CDROMDevice *dev, const uint8 *packet, CDROMSense *sense,
                     CDROMDoneFn done, void *cd);
   void (*playAudioMSF)(CDROMDevice *dev, const uint8 *packet,
                        CDROMSense *sense, CDROMDoneFn done, void *cd);
   void (*startStopUnit)(CDROMDevice *dev, const uint8 *packet,
                         CDROMSense *sense, CDROMDoneFn done, void *cd);
   void (*lockDoor)(CDROMDevice *dev, Bool lock, CDROMDoneFn done, void *cd);
   Bool (*mediumPresent)(CDROMDevice *dev);
   Bool (*notReady)(CDROMDevice *dev);
} CDROMOps;

/* The buffer the emulation lends to readCD, readTOC and readSubChannel:
 * the guest's buffer may be smaller than what they produce. */
#define CDROM_SCRATCH_SIZE 2352

/* Audio status bytes. */
#define CDROM_AUDIO_PLAYING   0x11
#define CDROM_AUDIO_PAUSED    0x12
#define CDROM_AUDIO_NO_STATUS 0x15

struct CDROMDevice {
   char *path;
   const CDROMOps *ops;
   AIOMgrHandle *mainHandle;
   AIOMgrHandle *ioctlHandle;
   uint32 doorLocked;
   uint32 audioStatus;
   uint32 emptySince;
   uint32 statusTtl;
   uint32 mediumOpen;
   Bool rawBoot;
   uint32 driveOptions;
   Bool mediaChangeWorkaround;
   Bool packetHeuristic;
   Bool sgIo;
   Bool exclusive;
   Bool image;
   Bool generic;
   uint32 idleCount;
   char id;
   uint32 seq;
};

extern CDROMLibParams cdromLibParams;

/* The host drive back-end's connect; NULL while host drives are not part
 * of the build (a host drive then fails to connect). */
extern Bool (*cdromHostConnect)(CDROMDevice *dev, Bool generic);

/* Part of the emulation the core and the back-ends call. */
int CDROMEmulateCommand(CDROMDevice *dev, const uint8 *packet,
                        CDROMSense *sense, uint8 *buffer, uint32 *length,
                        uint32 direction, CDROMDoneFn done, void *cd);
/* The guest-visible report of a command this drive does not do: a
 * message the first time per opcode, sense 5/0x24 every time. */
void CDROMNotImplemented(const uint8 *packet, CDROMSense *sense, int bug);
/* The result trace (only with the trace setting). */
void CDROMTraceResult(CDROMDevice *dev, const CDROMSense *sense,
                      const uint8 *data, uint32 direction);
/* Sets key/ASC (qualifier 0). */
void CDROMSetSense(CDROMSense *sense, uint8 key, uint8 asc);

Bool CDROMImage_Connect(CDROMDevice *dev);
Bool CDROMHost_Connect(CDROMDevice *dev, Bool generic);
/* Raw mode: the packet to the drive (SG_IO or CDROM_SEND_PACKET). 1. */
/* Logs a cdrom_generic_command, or an sg_io_hdr with sgio set. */
void CDROMSgDump(const void *request, Bool sgio, Bool withSense);
int CDROMHost_PassThrough(CDROMDevice *dev, const uint8 *packet,
                          CDROMSense *sense, uint8 *buffer, uint32 *length,
                          uint32 direction, uint8 *senseBuffer,
                          CDROMDoneFn done, void *cd);

static inline uint32
CDROMMin(uint32 a, uint32 b)
{
   return a < b ? a : b;
}

/* Big-endian fields of packets and replies. */
static inline uint32
CDROMGet16(const uint8 *p)
{
   return ((uint32)p[0] << 8) | p[1];
}

static inline uint32
CDROMGet24(const uint8 *p)
{
   return ((uint32)p[0] << 16) | ((uint32)p[1] << 8) | p[2];
}

static inline uint32
CDROMGet32(const uint8 *p)
{
   return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) |
          p[3];
}

static inline void
CDROMPut16(uint8 *p, uint32 v)
{
   p[0] = (uint8)(v >> 8);
   p[1] = (uint8)v;
}

static inline void
CDROMPut32(uint8 *p, uint32 v)
{
   p[0] = (uint8)(v >> 24);
   p[1] = (uint8)(v >> 16);
   p[2] = (uint8)(v >> 8);
   p[3] = (uint8)v;
}

/* Test hook: forget which opcodes were already reported. */
void CDROMResetNotImplemented(void);

#endif
