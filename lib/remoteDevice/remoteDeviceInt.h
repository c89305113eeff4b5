/* remoteDeviceInt.h --
 *    Inside the remote-device library: the field helpers of the wire
 *    records, the error message the device types may send, and the
 *    device types' operations.
 */
#ifndef REMOTEDEVICE_INT_H
#define REMOTEDEVICE_INT_H

#include "remoteDevice.h"

/* Little-endian fields at any offset. */
static inline void
RemDevPut16(uint8 *p, uint16 v)
{
   p[0] = (uint8)v;
   p[1] = (uint8)(v >> 8);
}

static inline void
RemDevPut32(uint8 *p, uint32 v)
{
   p[0] = (uint8)v;
   p[1] = (uint8)(v >> 8);
   p[2] = (uint8)(v >> 16);
   p[3] = (uint8)(v >> 24);
}

static inline void
RemDevPut64(uint8 *p, uint64 v)
{
   RemDevPut32(p, (uint32)v);
   RemDevPut32(p + 4, (uint32)(v >> 32));
}

static inline uint16
RemDevGet16(const uint8 *p)
{
   return (uint16)(p[0] | (p[1] << 8));
}

static inline uint32
RemDevGet32(const uint8 *p)
{
   return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) |
          ((uint32)p[3] << 24);
}

static inline uint64
RemDevGet64(const uint8 *p)
{
   return (uint64)RemDevGet32(p) | ((uint64)RemDevGet32(p + 4) << 32);
}

/* Ends the connection with an error message carrying code (the device
 * types refuse malformed requests this way). */
void RemoteDeviceSendError(RemoteDeviceConn *conn, uint32 code);

/* The I/O manager the device types name for host drives ("Simple");
 * tests point it at a fake drive. */
extern const char *remoteDeviceHostAioMgr;

/* The CD-ROM types (0 to 3) and the floppy type (4). */
void *RemoteCDROM_Open(const void *desc);
void RemoteCDROM_Request(RemoteDeviceConn *conn, RemoteDeviceHandle *handle,
                         uint32 status, const uint8 *payload, uint32 length);
void RemoteCDROM_Status(RemoteDeviceHandle *handle, uint32 event,
                        uint32 value);
void *RemoteFloppy_Open(const void *desc);
void RemoteFloppy_Request(RemoteDeviceConn *conn, RemoteDeviceHandle *handle,
                          uint32 status, const uint8 *payload, uint32 length);
void RemoteFloppy_Status(RemoteDeviceHandle *handle, uint32 event,
                         uint32 value);

#endif
