/* remoteCDROM.cpp --
 *    The CD-ROM device types of the remote-device protocol: a request
 *    record (12-byte packet, sense, direction, data area) becomes one
 *    command of the CD-ROM library, and the record filled in goes back.
 */
#include <stdlib.h>
#include <string.h>

#include "cdromlib.h"
#include "hostinfo.h"
#include "log.h"
#include "remoteDeviceInt.h"
#include "vm_assert.h"

/* Offsets in the request record. */
#define RCD_VERSION   0
#define RCD_PACKET    8
#define RCD_SENSE     20
#define RCD_XFER      24
#define RCD_DIRECTION 28
#define RCD_SENSEBUF  32
#define RCD_CODE      288
#define RCD_TIME      292
#define RCD_LENGTH    300
#define RCD_DATA      304
/* The record's buffer: the data area and 20 bytes more. */
#define RCD_SLACK     20

/* One command on its way through the library. */
typedef struct RemoteCDROMCmd {
   RemoteDeviceConn *conn;
   uint8 *buf;
   uint32 dataSize;      /* the length word received */
   uint32 length;        /* the length word the library may change */
   CDROMSense sense;
   VmTimeType start;
} RemoteCDROMCmd;


void *
RemoteCDROM_Open(const void *desc)
{
   const RemoteDeviceDesc *d = (const RemoteDeviceDesc *)desc;
   CDROMLibParams params;
   CDROMDevice *device = NULL;

   memset(&params, 0, sizeof params);
   params.deviceAioMgr = remoteDeviceHostAioMgr;
   params.imageAioMgr = "Simple";
   params.statusTtl = 8;
   params.allowNoUniformDriver = FALSE;
   params.mediaChangeWorkaround = (uint32)-1;
   params.useSgIo = TRUE;
   CDROMLib_Init(&params);
   CDROM_Connect(d->path, d->type == 1, d->type == 2 || d->type == 3,
                 d->type == 3, FALSE, &device);
   return device;
}


/*
 * RemoteCDROMDone --
 *    The command's completion: code, time and the returned lengths go
 *    into the record, which is sent back with the fixed part and at most
 *    its data area.
 */
static void
RemoteCDROMDone(uint32 code, void *clientData)
{
   RemoteCDROMCmd *cmd = (RemoteCDROMCmd *)clientData;
   uint8 *buf = cmd->buf;
   uint32 returned;

   buf[RCD_SENSE] = cmd->sense.key;
   buf[RCD_SENSE + 1] = cmd->sense.asc;
   buf[RCD_SENSE + 2] = cmd->sense.ascq;
   RemDevPut16(buf + RCD_XFER, cmd->sense.transferLength);
   RemDevPut32(buf + RCD_CODE, code);
   RemDevPut64(buf + RCD_TIME,
               (uint64)(Hostinfo_GetMonotonicTimeUS() - cmd->start));
   RemDevPut32(buf + RCD_LENGTH, cmd->length);
   returned = (uint32)cmd->sense.transferLength + cmd->length;
   if (returned > cmd->dataSize) {
      returned = cmd->dataSize;
   }
   if (RemoteDeviceConn_Ended(cmd->conn)) {
      free(buf);
   } else {
      RemoteDeviceSendData(cmd->conn, 0, buf, RCD_DATA + returned);
   }
   RemoteDeviceConn_Release(cmd->conn);
   free(cmd);
}


void
RemoteCDROM_Request(RemoteDeviceConn *conn, RemoteDeviceHandle *handle,
                    uint32 status, const uint8 *payload, uint32 length)
{
   CDROMDevice *device = (CDROMDevice *)handle->device;
   RemoteCDROMCmd *cmd;
   uint32 version;
   uint32 dataSize;

   (void)status;
   if (length < RCD_DATA) {
      RemoteDeviceSendError(conn, REMDEV_ERR_UNEXPECTED);
      return;
   }
   version = RemDevGet32(payload + RCD_VERSION);
   if (version > REMDEV_VERSION) {
      Warning("version mismatch (%d > %d)\n", (int)version, REMDEV_VERSION);
      RemoteDeviceSendGoodbye(conn);
      return;
   }
   dataSize = RemDevGet32(payload + RCD_LENGTH);
   if (dataSize > REMDEV_CDROM_MAX_DATA ||
       length > RCD_DATA + RCD_SLACK + dataSize) {
      RemoteDeviceSendError(conn, REMDEV_ERR_UNEXPECTED);
      return;
   }

   cmd = (RemoteCDROMCmd *)calloc(1, sizeof *cmd);
   if (cmd == NULL) {
      PANIC_MEM_FAILURE();
   }
   cmd->buf = (uint8 *)calloc(1, RCD_DATA + RCD_SLACK + dataSize);
   if (cmd->buf == NULL) {
      PANIC_MEM_FAILURE();
   }
   memcpy(cmd->buf, payload, length);
   cmd->conn = conn;
   cmd->dataSize = dataSize;
   cmd->length = dataSize;
   cmd->sense.key = cmd->buf[RCD_SENSE];
   cmd->sense.asc = cmd->buf[RCD_SENSE + 1];
   cmd->sense.ascq = cmd->buf[RCD_SENSE + 2];
   cmd->start = Hostinfo_GetMonotonicTimeUS();
   RemoteDeviceConn_Hold(conn);
   CDROM_Command(device, cmd->buf + RCD_PACKET, &cmd->sense,
                 cmd->buf + RCD_DATA, &cmd->length,
                 RemDevGet32(cmd->buf + RCD_DIRECTION),
                 cmd->buf + RCD_SENSEBUF, RemoteCDROMDone, cmd);
}


/*
 * RemoteCDROM_Status --
 *    The end of the connection: the device goes whatever the guest left
 *    (a locked door is unlocked first), then the end callback.
 */
void
RemoteCDROM_Status(RemoteDeviceHandle *handle, uint32 event, uint32 value)
{
   CDROMDevice *device = (CDROMDevice *)handle->device;

   CDROM_Disconnect(&device, CDROM_DISC_ALL);
   if (handle->endFn != NULL) {
      handle->endFn(handle->endData, event, value);
   }
   RemoteDevice_FreeHandle(handle);
}
