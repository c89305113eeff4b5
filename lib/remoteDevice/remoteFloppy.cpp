/* remoteFloppy.cpp --
 *    The floppy device type of the remote-device protocol: a request
 *    record (controller state, command and result bytes, data) drives
 *    one operation of the floppy library on the connection's drive, and
 *    the record comes back with the results and any data read.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "floppylib.h"
#include "hostinfo.h"
#include "log.h"
#include "remoteDeviceInt.h"
#include "vm_assert.h"

/* Offsets in the request record. */
#define RFD_VERSION   0
#define RFD_OP        8
#define RFD_PRESENT   12
#define RFD_RESULT    16
#define RFD_ERRNO     20
#define RFD_DISK      24
#define RFD_WORDS     28
#define RFD_COMMAND   64
#define RFD_RESULTS   80
#define RFD_INDEX     96
#define RFD_TIME      100
#define RFD_LENGTH    108

enum {
   RFD_OP_READ = 0,
   RFD_OP_WRITE = 1,
   RFD_OP_PASSTHROUGH = 2,
   RFD_OP_FORMAT = 3,
   RFD_OP_DISKCHANGE = 4,
   RFD_OP_STATUS = 5,
};

#define RFD_CMD_COUNT 30

/* The controller's command table, as the remote side indexes it. */
static const FloppyCmdDesc remoteFloppyCmds[RFD_CMD_COUNT] = {
   { 0xFF, 1, 1, 1 },   /* invalid */
   { 0x03, 3, 0, 1 },   /* SPECIFY */
   { 0x04, 2, 1, 1 },   /* SENSE DRIVE STATUS */
   { 0x07, 2, 0, 1 },   /* RECALIBRATE */
   { 0x08, 1, 2, 1 },   /* SENSE INTERRUPT STATUS */
   { 0x0E, 1, 10, 1 },  /* DUMPREG */
   { 0x0F, 3, 0, 1 },   /* SEEK */
   { 0x10, 1, 1, 1 },   /* VERSION */
   { 0x12, 2, 0, 1 },   /* PERPENDICULAR MODE */
   { 0x13, 4, 0, 1 },   /* CONFIGURE */
   { 0x14, 1, 1, 1 },   /* UNLOCK */
   { 0x18, 1, 1, 1 },   /* PART ID */
   { 0x42, 9, 7, 0 },   /* READ TRACK */
   { 0x4A, 2, 7, 0 },   /* READ ID */
   { 0x4D, 6, 7, 0 },   /* FORMAT TRACK */
   { 0x8F, 3, 0, 1 },   /* RELATIVE SEEK */
   { 0x94, 1, 1, 1 },   /* LOCK */
   { 0x45, 9, 7, 0 },   /* WRITE DATA */
   { 0xC5, 9, 7, 0 },   /* WRITE DATA, multi-track */
   { 0x46, 9, 7, 0 },   /* READ DATA */
   { 0xC6, 9, 7, 0 },   /* READ DATA, multi-track */
   { 0xC9, 9, 7, 0 },   /* WRITE DELETED DATA */
   { 0xCC, 9, 7, 0 },   /* READ DELETED DATA */
   { 0xCF, 3, 0, 1 },   /* RELATIVE SEEK */
   { 0xD1, 9, 7, 0 },   /* SCAN EQUAL */
   { 0xD6, 9, 7, 0 },   /* VERIFY */
   { 0x66, 9, 7, 0 },   /* READ DATA, skip */
   { 0xE6, 9, 7, 0 },   /* READ DATA, multi-track, skip */
   { 0xF1, 9, 7, 0 },   /* SCAN EQUAL, skip */
   { 0xF6, 9, 7, 0 },   /* VERIFY, skip */
};


void *
RemoteFloppy_Open(const void *desc)
{
   const RemoteDeviceDesc *d = (const RemoteDeviceDesc *)desc;
   FloppyLibState *state;
   FloppyDrive *drive;

   FloppyLib_Init(TRUE);
   FloppyLib_SetDeviceAioMgr(remoteDeviceHostAioMgr);
   if (d->drive >= FLOPPY_MAX_DRIVES || d->path == NULL ||
       strlen(d->path) >= FLOPPY_PATH_SIZE) {
      Warning("REMDEV: floppy%u: no such drive or path.\n", (unsigned)d->drive);
      return NULL;
   }
   state = FloppyLib_NewState();
   for (int i = 0; i < FLOPPY_MAX_DRIVES; i++) {
      state->drives[i].state = state;
      state->drives[i].num = i;
      state->drives[i].cylinders = 80;
      state->drives[i].heads = 2;
      state->drives[i].sectorsPerTrack = 18;
      state->drives[i].diskState = FLOPPY_DISK_NONE;
   }
   drive = &state->drives[d->drive];
   drive->present = TRUE;
   state->current = drive;
   memcpy(drive->path, d->path, strlen(d->path) + 1);
   if (d->fileType != NULL && strlen(d->fileType) < sizeof drive->fileType) {
      memcpy(drive->fileType, d->fileType, strlen(d->fileType) + 1);
   }

   if (strcasecmp(drive->fileType, "file") == 0) {
      strcpy(drive->fileType, "file");
      FloppyImage_Connect(state);
   } else if (strcasecmp(drive->fileType, "device") == 0) {
      strcpy(drive->fileType, "device");
      FloppyHost_Connect(state);
   } else {
      Log("fileType for floppy%d must be 'device' or 'file'.\n",
          (int)d->drive);
      FloppyLib_FreeState(state);
      return NULL;
   }
   if (state->words[FLOPPY_WORD_STATUS] & (32 | 64)) {
      FloppyLib_FreeState(state);
      return NULL;
   }
   drive->connected = TRUE;
   return state;
}


/*
 * RemoteFloppyCheck --
 *    Whether the request can be served: 0, or the error that ends the
 *    connection. The record must hold its fixed part and its data, the
 *    data must fit the state's buffer, the operation must be known, and a
 *    command must name a table entry and the connection's own drive.
 */
static uint32
RemoteFloppyCheck(const FloppyLibState *state, const uint8 *p, uint32 length)
{
   uint32 dataLen;

   if (RemDevGet32(p + RFD_OP) > RFD_OP_STATUS) {
      return REMDEV_ERR_UNEXPECTED;
   }
   dataLen = RemDevGet32(p + RFD_LENGTH);
   if (dataLen > length - REMDEV_FLOPPY_FIXED || dataLen > FLOPPY_BUFFER_SIZE) {
      return REMDEV_ERR_UNEXPECTED;
   }
   if (p[RFD_PRESENT] != 0) {
      uint32 index = RemDevGet32(p + RFD_INDEX);

      if (index >= RFD_CMD_COUNT ||
          &state->drives[p[RFD_COMMAND + 1] & 3] != state->current) {
         return REMDEV_ERR_UNEXPECTED;
      }
   }
   return 0;
}


void
RemoteFloppy_Request(RemoteDeviceConn *conn, RemoteDeviceHandle *handle,
                     uint32 status, const uint8 *payload, uint32 length)
{
   FloppyLibState *state = (FloppyLibState *)handle->device;
   FloppyDrive *drive;
   Bool present;
   uint32 version;
   uint32 error;
   uint32 outLen = 0;
   VmTimeType start;
   uint8 *reply;

   (void)status;
   if (length < REMDEV_FLOPPY_FIXED) {
      RemoteDeviceSendError(conn, REMDEV_ERR_UNEXPECTED);
      return;
   }
   version = RemDevGet32(payload + RFD_VERSION);
   if (version > REMDEV_VERSION) {
      Warning("version mismatch (%d > %d)\n", (int)version, REMDEV_VERSION);
      RemoteDeviceSendGoodbye(conn);
      return;
   }
   error = RemoteFloppyCheck(state, payload, length);
   if (error != 0) {
      Warning("REMDEV: malformed floppy request refused.\n");
      RemoteDeviceSendError(conn, error);
      return;
   }

   memcpy(state->result, payload + RFD_RESULTS, FLOPPY_RESULT_BYTES);
   present = payload[RFD_PRESENT] != 0;
   if (present) {
      for (int i = 0; i < FLOPPY_STATE_WORDS; i++) {
         state->words[i] = RemDevGet32(payload + RFD_WORDS + 4 * i);
      }
      memcpy(state->command, payload + RFD_COMMAND, FLOPPY_CMD_BYTES);
      state->cmd = &remoteFloppyCmds[RemDevGet32(payload + RFD_INDEX)];
      if (state->words[FLOPPY_WORD_MODE] == FLOPPY_MODE_REQUEST) {
         memcpy(state->buffer, payload + REMDEV_FLOPPY_FIXED,
                RemDevGet32(payload + RFD_LENGTH));
      }
      state->current = &state->drives[state->command[1] & 3];
      state->current->head = (state->command[1] >> 2) & 1;
      state->current->cylinder = state->command[2];
      state->current->sector = state->command[4];
   }
   drive = state->current;

   start = Hostinfo_GetMonotonicTimeUS();
   switch (RemDevGet32(payload + RFD_OP)) {
   case RFD_OP_READ:
      FloppyLib_Read(state, NULL, NULL);
      break;
   case RFD_OP_WRITE:
      FloppyLib_Write(state, NULL, NULL);
      break;
   case RFD_OP_PASSTHROUGH:
      FloppyLib_PassThrough(state, NULL, NULL);
      break;
   case RFD_OP_FORMAT:
      FloppyLib_Format(state, NULL, NULL);
      break;
   case RFD_OP_DISKCHANGE:
      FloppyLib_DiskChange(state, NULL, NULL);
      break;
   case RFD_OP_STATUS:
      FloppyLib_Status(state);
      break;
   default:
      NOT_REACHED();
   }

   if (present && state->words[FLOPPY_WORD_MODE] == FLOPPY_MODE_BUFFER &&
       state->words[FLOPPY_WORD_LENGTH] <= FLOPPY_BUFFER_SIZE) {
      outLen = state->words[FLOPPY_WORD_LENGTH];
   }
   reply = (uint8 *)malloc(REMDEV_FLOPPY_FIXED + outLen);
   if (reply == NULL) {
      PANIC_MEM_FAILURE();
   }
   memcpy(reply, payload, REMDEV_FLOPPY_FIXED);
   RemDevPut32(reply + RFD_RESULT, (uint32)drive->result);
   RemDevPut32(reply + RFD_ERRNO, (uint32)drive->error);
   reply[RFD_DISK] = (uint8)drive->diskState;
   if (present) {
      for (int i = 0; i < FLOPPY_STATE_WORDS; i++) {
         RemDevPut32(reply + RFD_WORDS + 4 * i, state->words[i]);
      }
      memcpy(reply + RFD_COMMAND, state->command, FLOPPY_CMD_BYTES);
   } else {
      RemDevPut32(reply + RFD_INDEX, 0xFFFFFFFFu);
   }
   memcpy(reply + RFD_RESULTS, state->result, FLOPPY_RESULT_BYTES);
   RemDevPut64(reply + RFD_TIME,
               (uint64)(Hostinfo_GetMonotonicTimeUS() - start));
   RemDevPut32(reply + RFD_LENGTH, outLen);
   memcpy(reply + REMDEV_FLOPPY_FIXED, state->buffer, outLen);
   RemoteDeviceSendData(conn, 0, reply, REMDEV_FLOPPY_FIXED + outLen);
}


/*
 * RemoteFloppy_Status --
 *    The end of the connection: the drive is disconnected and the
 *    controller state released, then the end callback.
 */
void
RemoteFloppy_Status(RemoteDeviceHandle *handle, uint32 event, uint32 value)
{
   FloppyLibState *state = (FloppyLibState *)handle->device;

   FloppyLib_Disconnect(state);
   FloppyLib_FreeState(state);
   if (handle->endFn != NULL) {
      handle->endFn(handle->endData, event, value);
   }
   RemoteDevice_FreeHandle(handle);
}
