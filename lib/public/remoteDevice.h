/* remoteDevice.h --
 *    Serving a local drive to a virtual machine elsewhere: a stream of
 *    messages, each a 20-byte header and a payload, over a socket on the
 *    poll loop. The library owns the wire format, the connection set-up
 *    (TCP, through the authentication daemon, or a connected descriptor),
 *    the dispatch of incoming messages and the end of a connection; what a
 *    request holds is the device type's business. Poll-loop thread only.
 */
#ifndef REMOTEDEVICE_H
#define REMOTEDEVICE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REMDEV_MAGIC       0xFEEDF00Du
#define REMDEV_VERSION     1
#define REMDEV_HEADER_SIZE 20

/* The largest payload a peer may announce: a CD-ROM request record with a
 * 64 KiB data area (a floppy request is smaller). A larger one is refused
 * before anything is allocated. */
#define REMDEV_MAX_PAYLOAD (304u + 65536u)

typedef enum RemoteDeviceOpcode {
   REMDEV_OP_HELLO = 0,
   REMDEV_OP_GOODBYE = 1,
   REMDEV_OP_ERROR = 2,
   REMDEV_OP_DATA = 3,
} RemoteDeviceOpcode;

/* Codes this side sends in an error message. */
typedef enum RemoteDeviceError {
   REMDEV_ERR_BAD_MAGIC = 3,
   REMDEV_ERR_BAD_VERSION = 4,
   REMDEV_ERR_NO_MEMORY = 7,
   REMDEV_ERR_UNEXPECTED = 8,
} RemoteDeviceError;

/* Events handed to a device type's status handler, with a value. */
typedef enum RemoteDeviceEvent {
   REMDEV_EVENT_GOODBYE_SENT = 0,     /* value 0 */
   REMDEV_EVENT_GOODBYE_RECEIVED = 1, /* value 0 */
   REMDEV_EVENT_SOCKET_ERROR = 2,     /* socket or connection error, 0 if unknown */
   REMDEV_EVENT_ERROR_SENT = 3,       /* the code sent */
   REMDEV_EVENT_ERROR_RECEIVED = 4,   /* the peer's code */
} RemoteDeviceEvent;

/* The header as numbers; on the wire every field is little-endian. */
typedef struct RemoteDeviceHeader {
   uint32 magic;
   uint16 version;
   uint16 reserved;
   uint32 opcode;
   uint32 status;
   uint32 length;
} RemoteDeviceHeader;

/* Writes h as its 20 wire bytes. */
void RemoteDevice_PutHeader(const RemoteDeviceHeader *h,
                            uint8 out[REMDEV_HEADER_SIZE]);
/* Reads 20 wire bytes into *h. */
void RemoteDevice_GetHeader(const uint8 in[REMDEV_HEADER_SIZE],
                            RemoteDeviceHeader *h);
/* What a received header asks for: 0 when it may be followed (payload of
 * h->length bytes), else the error code to answer with (3 bad magic, 4
 * newer version, 7 payload over REMDEV_MAX_PAYLOAD). */
uint32 RemoteDevice_CheckHeader(const RemoteDeviceHeader *h);

typedef struct RemoteDeviceConn RemoteDeviceConn;
typedef struct RemoteDeviceHandle RemoteDeviceHandle;

/* A device type's operations. open: the open descriptor's device state or
 * NULL. request: one data message (payload NULL when length is 0; the
 * buffer is the library's and goes after the call, so keep a copy).
 * status: the end of the connection; it closes the device, calls the
 * handle's end callback and frees the handle (RemoteDevice_FreeHandle). */
typedef void *(*RemoteDeviceOpenFn)(const void *desc);
typedef void (*RemoteDeviceRequestFn)(RemoteDeviceConn *conn,
                                      RemoteDeviceHandle *handle,
                                      uint32 status, const uint8 *payload,
                                      uint32 length);
typedef void (*RemoteDeviceStatusFn)(RemoteDeviceHandle *handle,
                                     uint32 event, uint32 value);

typedef struct RemoteDeviceType {
   RemoteDeviceOpenFn open;
   RemoteDeviceRequestFn request;
   RemoteDeviceStatusFn status;
} RemoteDeviceType;

#define REMDEV_TYPE_COUNT 5

/* The type table, indexed by the open descriptor's first word; the device
 * type modules fill their entries. */
extern RemoteDeviceType remoteDeviceTypes[REMDEV_TYPE_COUNT];

/* Called by the status handler once the device is closed. */
typedef void (*RemoteDeviceEndFn)(void *clientData, uint32 event,
                                  uint32 value);

struct RemoteDeviceHandle {
   void *device;                  /* the type's open result */
   RemoteDeviceEndFn endFn;
   void *endData;
   const RemoteDeviceType *type;
};

/* The open descriptor of the device types: type 0 host CD-ROM drive
 * (commands emulated), 1 CD-ROM image, 2 host CD-ROM drive with packets
 * passed through, 3 the same exclusively, 4 floppy drive or image. */
typedef struct RemoteDeviceDesc {
   uint32 type;
   const char *path;         /* host drive or image */
   const char *fileType;     /* type 4: "device" or "file" (any case) */
   uint32 drive;             /* type 4: floppy drive number 0-3 */
} RemoteDeviceDesc;

/* Sizes of the request records. */
#define REMDEV_CDROM_FIXED    304
#define REMDEV_CDROM_MAX_DATA 65536
#define REMDEV_FLOPPY_FIXED   112

/* Opens the device the descriptor names: its first word (uint32) is the
 * type number. A new handle (the caller's until RemoteDevice_Connect; then
 * the status handler frees it), or NULL with a warning for a type of 5 or
 * more or a failed open. */
RemoteDeviceHandle *RemoteDevice_Open(const void *desc);
/* Frees a handle (not its device). */
void RemoteDevice_FreeHandle(RemoteDeviceHandle *handle);

/* How to reach the virtual machine's side. */
typedef enum RemoteDeviceCnxKind {
   REMDEV_CNX_TCP = 0,
   REMDEV_CNX_AUTHD = 1,
   REMDEV_CNX_FD = 2,
} RemoteDeviceCnxKind;

typedef struct RemoteDeviceCnxDesc {
   uint32 kind;
   const char *deviceName;
   const char *host;         /* kinds 0 and 1 (NULL in kind 1: local host) */
   int fd;                   /* kind 2 */
   uint32 port;              /* kind 0: 16 bits used; kind 1: 0 means 902 */
   Bool tls;                 /* kind 2: TLS asked for (not in this build) */
   const char *user;         /* kind 1 */
   const char *password;     /* kind 1 */
   const char *configPath;   /* kind 1 */
} RemoteDeviceCnxDesc;

/* Stores endFn/endData in the handle and starts the connection; the
 * descriptor is read only during the call. Success and failure arrive
 * later through the type's status handler, exactly once per connection.
 * In kind 2 the library owns fd from now on. A kind with TLS asked for
 * fails with event 2, value 0, and sends nothing. */
void RemoteDevice_Connect(const RemoteDeviceCnxDesc *desc,
                          RemoteDeviceHandle *handle, RemoteDeviceEndFn endFn,
                          void *endData);

/* Sends one data message: the header (status as given) and a copy of the
 * payload in one buffer. The payload (malloc'ed) is freed at once when
 * length is non-zero. The socket layer's result; on a connection that has
 * ended the payload is dropped and -1 returned. */
int RemoteDeviceSendData(RemoteDeviceConn *conn, uint32 status,
                         void *payload, uint32 length);
/* Sends a goodbye; once it is out the status handler gets event 0 and the
 * connection ends. */
void RemoteDeviceSendGoodbye(RemoteDeviceConn *conn);

/* A device type whose work completes after its request handler returned
 * holds the connection until it has replied: a reply after the end is
 * dropped, and the record stays until the last hold goes. */
void RemoteDeviceConn_Hold(RemoteDeviceConn *conn);
void RemoteDeviceConn_Release(RemoteDeviceConn *conn);
/* TRUE once the connection has ended (its status handler has run). */
Bool RemoteDeviceConn_Ended(const RemoteDeviceConn *conn);

#ifdef __cplusplus
}
#endif

#endif
