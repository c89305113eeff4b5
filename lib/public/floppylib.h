/* floppylib.h --
 *    The data phase of a virtual floppy controller's commands on a host
 *    floppy drive or an image file: sector reads and writes, track format,
 *    drive status and the disk-change line, with the controller's result
 *    bytes. The controller's registers are emulated elsewhere; this
 *    library takes the state of one command and updates it. Poll-loop
 *    thread only; I/O goes through the I/O manager.
 */
#ifndef FLOPPYLIB_H
#define FLOPPYLIB_H

#include <sys/uio.h>

#include "aioMgr.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FLOPPY_SECTOR_SIZE  512
/* One cylinder of the largest format: 2 heads x 36 sectors. */
#define FLOPPY_BUFFER_SIZE  36864
#define FLOPPY_MAX_DRIVES   4
#define FLOPPY_STATE_WORDS  9
#define FLOPPY_CMD_BYTES    16
#define FLOPPY_RESULT_BYTES 16
#define FLOPPY_PATH_SIZE    512

/* The outcome of one transfer: bytes done (>= 0) or one of these. */
typedef enum FloppyResult {
   FLOPPY_RESULT_ERROR = -1,      /* errno in the drive record */
   FLOPPY_RESULT_PENDING = -2,    /* the completion follows */
   FLOPPY_RESULT_EOF = -3,
   FLOPPY_RESULT_CANCELLED = -4,
} FloppyResult;

/* Disk state reported to the controller. */
#define FLOPPY_DISK_UNCHANGED 0
#define FLOPPY_DISK_NEW       1
#define FLOPPY_DISK_NONE      2

/* Controller state words. */
#define FLOPPY_WORD_STATUS    0   /* the command status word */
#define FLOPPY_WORD_PT_DRIVE  2   /* the drive a pass-through addresses */
#define FLOPPY_WORD_RAW_FLAGS 3   /* the raw-command flags */
#define FLOPPY_WORD_MODE      5   /* transfer mode */
#define FLOPPY_WORD_LENGTH    8   /* transfer length in bytes */

/* Transfer modes. */
#define FLOPPY_MODE_BUFFER   1    /* the data moves through the state's buffer */
#define FLOPPY_MODE_REQUEST  2    /* the data came with the request */

/* Command status words this library sets. */
#define FLOPPY_STATUS_TAKEN       1
#define FLOPPY_STATUS_RESULT      2
#define FLOPPY_STATUS_DATA_DONE   10
#define FLOPPY_STATUS_DATA_RESULT 14
#define FLOPPY_STATUS_LOST        18

/* One entry of the controller's command table: the opcode with its flag
 * bits (bit 7 multi-track), the command and result byte counts, and 1
 * for commands that do not touch the medium. */
typedef struct FloppyCmdDesc {
   uint32 opcode;
   uint32 cmdBytes;
   uint32 resultBytes;
   uint32 noMedium;
} FloppyCmdDesc;

typedef struct FloppyLibState FloppyLibState;
typedef struct FloppyDrive FloppyDrive;

/* A completion: the operation's result. */
typedef void (*FloppyDoneFn)(int result, void *clientData);

/* A back-end's operations. With a completion an operation returns
 * FLOPPY_RESULT_PENDING and the completion gets the result; without one
 * it returns the result. */
typedef struct FloppyOps {
   int (*read)(FloppyLibState *state, FloppyDoneFn done, void *cd);
   int (*write)(FloppyLibState *state, FloppyDoneFn done, void *cd);
   uint8 (*status)(FloppyLibState *state);   /* ST3 */
   int (*format)(FloppyLibState *state, FloppyDoneFn done, void *cd);
   int (*passThrough)(FloppyLibState *state, FloppyDoneFn done, void *cd);
   void (*disconnect)(FloppyLibState *state);
   int (*diskChange)(FloppyLibState *state, FloppyDoneFn done, void *cd);
} FloppyOps;

/* A transfer in flight. */
typedef struct FloppyTransfer {
   Bool read;
   uint32 startSector;
   uint32 sectors;
   uint32 bytes;
   struct iovec entry;
   uint8 *bounce;          /* 512-aligned, when the length is not */
   uint8 *buffer;          /* the caller's */
   uint32 length;          /* the caller's */
   FloppyDoneFn done;
   void *clientData;
} FloppyTransfer;

struct FloppyDrive {
   FloppyLibState *state;          /* the owning controller */
   const FloppyOps *ops;
   int num;
   AIOMgrHandle *handle;           /* NULL while disconnected */
   FloppyTransfer xfer;
   int result;                     /* bytes done or a FloppyResult */
   int error;                      /* errno of the last failure */
   Bool present;                   /* set by the owner */
   Bool connected;                 /* set by the owner */
   Bool readOnly;
   Bool busy;
   Bool cancel;                    /* new operations fail with -4 */
   char fileType[16];              /* "device" or "file" */
   char path[FLOPPY_PATH_SIZE];
   uint32 sectorsPerTrack;
   uint32 heads;
   uint32 cylinders;
   uint32 head;
   uint32 cylinder;
   uint32 sector;
   uint64 imageSize;
   uint32 diskState;               /* FLOPPY_DISK_* */
   uint64 position;                /* byte position */
   Bool cacheValid;
   uint64 cacheFirst;              /* first and last cached byte */
   uint64 cacheLast;
   uint8 *cache;                   /* FLOPPY_BUFFER_SIZE bytes, or NULL */
   int diskChangeCount;            /* drive generation; negative: no disk */
};

/* One virtual controller. The owner allocates it zeroed and 512-byte
 * aligned (FloppyLib_NewState). */
struct FloppyLibState {
   uint8 buffer[FLOPPY_BUFFER_SIZE];
   FloppyDrive drives[FLOPPY_MAX_DRIVES];
   FloppyDrive *current;
   uint32 words[FLOPPY_STATE_WORDS];
   const FloppyCmdDesc *cmd;
   /* From the opcode on: opcode, drive select (bits 0-1 drive, bit 2
    * head), C, H, R, N, EOT, gap, data length. */
   uint8 command[FLOPPY_CMD_BYTES];
   /* ST0, ST1, ST2, C, H, R, N and two more. */
   uint8 result[FLOPPY_RESULT_BYTES];
};

/* The I/O managers: for host drives "floppy.aiomgr" ("Generic"), for
 * images "floppy.image.aiomgr" ("VmxSimple"); both "Simple" when remote.
 * Runs once per process. */
void FloppyLib_Init(Bool remote);
/* Replaces the host-drive manager's name (kept, not copied). */
void FloppyLib_SetDeviceAioMgr(const char *name);

/* A zeroed state, 512-byte aligned; FloppyLib_FreeState frees it. */
FloppyLibState *FloppyLib_NewState(void);
void FloppyLib_FreeState(FloppyLibState *state);

/* The current drive's operations. */
int FloppyLib_Read(FloppyLibState *state, FloppyDoneFn done, void *cd);
int FloppyLib_Write(FloppyLibState *state, FloppyDoneFn done, void *cd);
int FloppyLib_Format(FloppyLibState *state, FloppyDoneFn done, void *cd);
int FloppyLib_PassThrough(FloppyLibState *state, FloppyDoneFn done, void *cd);
int FloppyLib_DiskChange(FloppyLibState *state, FloppyDoneFn done, void *cd);
uint8 FloppyLib_Status(FloppyLibState *state);
void FloppyLib_Disconnect(FloppyLibState *state);

/* Back-ends for the current drive. The image connect leaves status word
 * 0 on success, 32 or 64 on failure; the host drive connect 0, or 0x20,
 * 0x30, 0x40. */
void FloppyImage_Connect(FloppyLibState *state);
void FloppyImage_Disconnect(FloppyLibState *state);
/* A new 1.44 MB image of zeros at path; TRUE on success. */
Bool FloppyImage_Create(const char *path);
void FloppyHost_Connect(FloppyLibState *state);
void FloppyHost_Disconnect(FloppyLibState *state);

#ifdef __cplusplus
}
#endif

#endif
