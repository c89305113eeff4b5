/* cdromlib.h --
 *    An emulated CD/DVD drive over a host source (an ISO image file, or a
 *    host drive): it answers the guest's packet commands with data, sense
 *    and a completion code through a table of back-end operations. Poll-
 *    loop thread only; completions come from the I/O manager on it.
 */
#ifndef CDROMLIB_H
#define CDROMLIB_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library settings, copied by CDROMLib_Init. */
typedef struct CDROMLibParams {
   Bool initialised;             /* set by CDROMLib_Init */
   const char *deviceAioMgr;     /* I/O manager for host drives */
   const char *imageAioMgr;      /* I/O manager for image files */
   uint32 statusTtl;             /* seconds an empty host drive stays empty; 0 is 1 */
   Bool trace;                   /* log every result and its data */
   uint32 traceOutBytes;
   uint32 traceInBytes;
   Bool allowNoUniformDriver;
   uint32 mediaChangeWorkaround;
   Bool useSgIo;
} CDROMLibParams;

/* Completion codes; the numbers travel over the remote-device protocol. */
typedef enum CDROMStatus {
   CDROM_GOOD = 1975,
   CDROM_BAD_REQUEST = 1982,
   CDROM_CHECK_CONDITION = 1988,
   CDROM_NO_MEDIUM = 1989,
   CDROM_MEDIUM_CHANGED = 1990,
   CDROM_BAD_TRACK_MODE = 1991,
} CDROMStatus;

/* The sense of one command (the caller's). */
typedef struct CDROMSense {
   uint8 key;
   uint8 asc;
   uint8 ascq;
   uint8 unused;
   uint16 transferLength;   /* bytes returned by an emulated command */
} CDROMSense;

/* Data direction of a pass-through command. */
#define CDROM_DIR_FROM_DEVICE 1
#define CDROM_DIR_TO_DEVICE   2
#define CDROM_DIR_NONE        3

#define CDROM_PACKET_SIZE 12
#define CDROM_SECTOR_SIZE 2048

typedef struct CDROMDevice CDROMDevice;

/* A command's completion: runs exactly once, maybe before the command
 * call returns. */
typedef void (*CDROMDoneFn)(uint32 code, void *clientData);

/* Copies the settings and marks the library initialised. */
void CDROMLib_Init(const CDROMLibParams *params);

/* Initialiser of the generic back-end for the handle-based API: 0,
 * nothing else. */
int CDROMGeneric_InitStub(void);

/*
 * Connects a device over path: an image file (image) or a host drive
 * (generic: packets pass through). 2 with *device the new record, or 0
 * (*device NULL): library not initialised, no path, a directory (a warning
 * is posted), or the back-end refused.
 */
int CDROM_Connect(const char *path, Bool image, Bool generic, Bool exclusive,
                  Bool rawBoot, CDROMDevice **device);

/* Disconnect modes. */
#define CDROM_DISC_CLOSE_MEDIUM 0   /* keep the record */
#define CDROM_DISC_FREE         1
#define CDROM_DISC_UNLOCK_FREE  2   /* unlock a locked door first */
#define CDROM_DISC_ALL          3   /* as 2, and close the main I/O handle */

/* 1 refused (door locked with mode 0 or 1: nothing changes), 2 done
 * (*device NULL for modes 1 to 3). No device gives 2. */
int CDROM_Disconnect(CDROMDevice **device, int mode);

/*
 * Runs one 12-byte packet command. buffer holds *length bytes (in); some
 * commands write back the length returned. The sense gets the command's
 * sense and transfer length. 0 for REQUEST SENSE, TEST UNIT READY and GET
 * EVENT STATUS NOTIFICATION when emulated, else 1 (or the pass-through
 * back-end's result). device may be NULL (no drive).
 */
int CDROM_Command(CDROMDevice *device, const uint8 *packet, CDROMSense *sense,
                  uint8 *buffer, uint32 *length, uint32 direction,
                  uint8 *senseBuffer, CDROMDoneFn done, void *clientData);

/* Writes the sense a completion code stands for (qualifier 0); 1988 when
 * the key is non-zero, else 1975. 1988 itself is a programming error. */
uint32 CDROMStatusToSense(uint32 code, CDROMSense *sense);

Bool CDROM_IsGeneric(const CDROMDevice *device);
Bool CDROM_IsImage(const CDROMDevice *device);
Bool CDROM_IsExclusiveGeneric(const CDROMDevice *device);

/* Polls both I/O handles until neither reports work done. */
void CDROMDrainIO(CDROMDevice *device);
/* For a shared pass-through device: the second idle call in a row drains
 * and closes the medium, so the host drive is free between bursts. */
void CDROM_IdlePoll(CDROMDevice *device);
/* For the READ/WRITE (6), (10) and (12) packets: newPacket covers the
 * first bytes / 2048 blocks, packet is advanced past them, *outBytes is
 * their size. FALSE for other opcodes. */
Bool CDROMSplitTransfer(uint32 bytes, uint8 *packet, uint8 *newPacket,
                        uint32 *outBytes);

#ifdef __cplusplus
}
#endif

#endif
