/* remoteDevice.cpp --
 *    The remote-device protocol: set-up of a connection in three ways,
 *    the hello, the receive loop with its checks, dispatch of incoming
 *    messages, replies, goodbye and error messages, and the end of a
 *    connection (always one status call).
 */
#include "remoteDeviceInt.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "asyncsocket.h"
#include "connect.h"
#include "log.h"
#include "ssl.h"
#include "vm_assert.h"

RemoteDeviceType remoteDeviceTypes[REMDEV_TYPE_COUNT] = {
   { RemoteCDROM_Open, RemoteCDROM_Request, RemoteCDROM_Status },
   { RemoteCDROM_Open, RemoteCDROM_Request, RemoteCDROM_Status },
   { RemoteCDROM_Open, RemoteCDROM_Request, RemoteCDROM_Status },
   { RemoteCDROM_Open, RemoteCDROM_Request, RemoteCDROM_Status },
   { RemoteFloppy_Open, RemoteFloppy_Request, RemoteFloppy_Status },
};
const char *remoteDeviceHostAioMgr = "Simple";

struct RemoteDeviceConn {
   RemoteDeviceHandle *handle;
   RemoteDeviceRequestFn requestFn;
   RemoteDeviceStatusFn statusFn;
   uint8 header[REMDEV_HEADER_SIZE];   /* the next incoming header */
   RemoteDeviceHeader hdr;             /* the header being served */
   uint8 *payload;                     /* its payload while it arrives */
   AsyncSocket *asock;
   char *name;
   uint32 lastEvent;                   /* what the last message sent announces */
   uint32 lastValue;
   int holds;
   Bool leaving;                       /* a goodbye or error is on its way */
   Bool spinning;                      /* after an error: input is dropped */
   Bool ended;
   Bool closing;                       /* the socket is being closed */
};


void
RemoteDevice_PutHeader(const RemoteDeviceHeader *h,
                       uint8 out[REMDEV_HEADER_SIZE])
{
   RemDevPut32(out, h->magic);
   RemDevPut16(out + 4, h->version);
   RemDevPut16(out + 6, h->reserved);
   RemDevPut32(out + 8, h->opcode);
   RemDevPut32(out + 12, h->status);
   RemDevPut32(out + 16, h->length);
}


void
RemoteDevice_GetHeader(const uint8 in[REMDEV_HEADER_SIZE],
                       RemoteDeviceHeader *h)
{
   h->magic = RemDevGet32(in);
   h->version = RemDevGet16(in + 4);
   h->reserved = RemDevGet16(in + 6);
   h->opcode = RemDevGet32(in + 8);
   h->status = RemDevGet32(in + 12);
   h->length = RemDevGet32(in + 16);
}


uint32
RemoteDevice_CheckHeader(const RemoteDeviceHeader *h)
{
   if (h->magic != REMDEV_MAGIC) {
      return REMDEV_ERR_BAD_MAGIC;
   }
   if (h->version > REMDEV_VERSION) {
      return REMDEV_ERR_BAD_VERSION;
   }
   if (h->length > REMDEV_MAX_PAYLOAD) {
      return REMDEV_ERR_NO_MEMORY;
   }
   return 0;
}


/* A new 20-byte header buffer for a message this side sends. */
static uint8 *
NewHeader(uint32 opcode, uint32 status, uint32 length, uint32 extra)
{
   RemoteDeviceHeader h = { REMDEV_MAGIC, REMDEV_VERSION, 0, opcode, status,
                            length };
   uint8 *buf = (uint8 *)malloc(REMDEV_HEADER_SIZE + extra);

   if (buf == NULL) {
      PANIC_MEM_FAILURE();
   }
   RemoteDevice_PutHeader(&h, buf);
   return buf;
}


RemoteDeviceHandle *
RemoteDevice_Open(const void *desc)
{
   uint32 typeNum;
   const RemoteDeviceType *type;
   void *device;
   RemoteDeviceHandle *handle;

   memcpy(&typeNum, desc, sizeof typeNum);
   if (typeNum >= REMDEV_TYPE_COUNT) {
      Warning("Invalid remoteDeviceType %d\n", (int)typeNum);
      return NULL;
   }
   type = &remoteDeviceTypes[typeNum];
   device = type->open != NULL ? type->open(desc) : NULL;
   if (device == NULL) {
      Warning("Unable to open remoteDevice\n");
      return NULL;
   }
   handle = (RemoteDeviceHandle *)calloc(1, sizeof *handle);
   if (handle == NULL) {
      PANIC_MEM_FAILURE();
   }
   handle->device = device;
   handle->type = type;
   return handle;
}


void
RemoteDevice_FreeHandle(RemoteDeviceHandle *handle)
{
   free(handle);
}


void
RemoteDeviceConn_Hold(RemoteDeviceConn *conn)
{
   conn->holds++;
}


void
RemoteDeviceConn_Release(RemoteDeviceConn *conn)
{
   ASSERT(conn->holds > 0);
   if (--conn->holds == 0) {
      ASSERT(conn->ended);
      free(conn);
   }
}


Bool
RemoteDeviceConn_Ended(const RemoteDeviceConn *conn)
{
   return conn->ended;
}


static void
RemoteDeviceIgnoreError(int error, AsyncSocket *asock, void *clientData)
{
   (void)error;
   (void)asock;
   (void)clientData;
}


/*
 * RemoteDeviceEnd --
 *    The end of a connection: one status call, then the socket, the name
 *    and (unless held) the record go. Later calls do nothing.
 */
static void
RemoteDeviceEnd(RemoteDeviceConn *conn, uint32 event, uint32 value)
{
   if (conn->ended) {
      return;
   }
   conn->ended = TRUE;
   free(conn->payload);
   conn->payload = NULL;
   conn->statusFn(conn->handle, event, value);
   if (conn->asock != NULL) {
      conn->closing = TRUE;
      /* Closing inside the socket's own receive pass makes it report the
       * close as a failure: that report must not reach the freed record. */
      AsyncSocket_SetErrorFn(conn->asock, RemoteDeviceIgnoreError, NULL);
      AsyncSocket_Close(conn->asock);
      conn->asock = NULL;
   }
   free(conn->name);
   conn->name = NULL;
   RemoteDeviceConn_Release(conn);
}


/* The value of event 2 for a socket failure. */
static uint32
SocketErrorValue(AsyncSocket *asock, int error)
{
   return error == ASOCKERR_GENERIC ? (uint32)AsyncSocket_GetError(asock)
                                    : (uint32)error;
}


static void
RemoteDeviceSocketError(int error, AsyncSocket *asock, void *clientData)
{
   RemoteDeviceConn *conn = (RemoteDeviceConn *)clientData;

   Log("REMDEV: %d ConnectionError:%d\n", AsyncSocket_GetID(asock), error);
   RemoteDeviceEnd(conn, REMDEV_EVENT_SOCKET_ERROR,
                   SocketErrorValue(asock, error));
}


/* A send that failed at once ends the connection as a socket error. */
static void
RemoteDeviceSendFailed(RemoteDeviceConn *conn)
{
   RemoteDeviceEnd(conn, REMDEV_EVENT_SOCKET_ERROR,
                   (uint32)AsyncSocket_GetError(conn->asock));
}


static void
FreeWhenSent(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)len;
   (void)asock;
   (void)clientData;
   free(buf);
}


static void RemoteDeviceRecvHeader(void *buf, int len, AsyncSocket *asock,
                                   void *clientData);

/* Posts the receive of the next header. */
static void
RemoteDevicePostHeaderRecv(RemoteDeviceConn *conn)
{
   if (AsyncSocket_Recv(conn->asock, conn->header, REMDEV_HEADER_SIZE,
                        (void *)RemoteDeviceRecvHeader, conn) != 0) {
      RemoteDeviceSendFailed(conn);
   }
}


/* After an error message: whatever else arrives is read and dropped. */
static void
RemoteDeviceSpin(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   RemoteDeviceConn *conn = (RemoteDeviceConn *)clientData;

   (void)len;
   Log("SOCKET %d ", AsyncSocket_GetID(asock));
   Warning("REMDEV:receive spinning: got %d\n", ((uint8 *)buf)[0]);
   AsyncSocket_Recv(asock, conn->header, 1, (void *)RemoteDeviceSpin, conn);
}


/* The last message (goodbye or error) is out: the connection ends with
 * the event it announced. */
static void
RemoteDeviceLastSent(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   RemoteDeviceConn *conn = (RemoteDeviceConn *)clientData;

   (void)asock;
   free(buf);
   if (conn->closing || conn->ended || len != REMDEV_HEADER_SIZE) {
      return;
   }
   RemoteDeviceEnd(conn, conn->lastEvent, conn->lastValue);
}


/*
 * RemoteDeviceSendError --
 *    Answers a malformed or unexpected message with an error message; the
 *    connection ends once it is out.
 */
void
RemoteDeviceSendError(RemoteDeviceConn *conn, uint32 code)
{
   uint8 *buf;

   if (conn->ended || conn->leaving) {
      return;
   }
   buf = NewHeader(REMDEV_OP_ERROR, code, 0, 0);

   conn->leaving = TRUE;
   conn->lastEvent = REMDEV_EVENT_ERROR_SENT;
   conn->lastValue = code;
   if (AsyncSocket_Send(conn->asock, buf, REMDEV_HEADER_SIZE,
                        RemoteDeviceLastSent, conn) != 0) {
      free(buf);
      RemoteDeviceSendFailed(conn);
      return;
   }
   conn->spinning = TRUE;
   AsyncSocket_Recv(conn->asock, conn->header, REMDEV_HEADER_SIZE,
                    (void *)RemoteDeviceSpin, conn);
}


/*
 * RemoteDeviceDispatch --
 *    One complete message (payload NULL for length 0, owned here).
 */
static void
RemoteDeviceDispatch(RemoteDeviceConn *conn, uint8 *payload)
{
   uint32 opcode = conn->hdr.opcode >= 5 ? 4 : conn->hdr.opcode;

   conn->payload = NULL;
   switch (opcode) {
   case REMDEV_OP_GOODBYE:
      free(payload);
      RemoteDeviceEnd(conn, REMDEV_EVENT_GOODBYE_RECEIVED, 0);
      break;
   case REMDEV_OP_ERROR:
      free(payload);
      RemoteDeviceEnd(conn, REMDEV_EVENT_ERROR_RECEIVED, conn->hdr.status);
      break;
   case REMDEV_OP_DATA:
      RemoteDeviceConn_Hold(conn);
      if (!conn->leaving) {
         conn->requestFn(conn, conn->handle, conn->hdr.status, payload,
                         conn->hdr.length);
      }
      free(payload);
      /* A handler that refused the request already reads and drops. */
      if (!conn->ended && !conn->spinning) {
         RemoteDevicePostHeaderRecv(conn);
      }
      RemoteDeviceConn_Release(conn);
      break;
   default:   /* a hello, or a kind this side does not know */
      free(payload);
      RemoteDeviceSendError(conn, REMDEV_ERR_UNEXPECTED);
      break;
   }
}


static void
RemoteDeviceRecvPayload(void *buf, int len, AsyncSocket *asock,
                        void *clientData)
{
   (void)len;
   (void)asock;
   RemoteDeviceDispatch((RemoteDeviceConn *)clientData, (uint8 *)buf);
}


static void
RemoteDeviceRecvHeader(void *buf, int len, AsyncSocket *asock,
                       void *clientData)
{
   RemoteDeviceConn *conn = (RemoteDeviceConn *)clientData;
   uint32 error;

   (void)len;
   RemoteDevice_GetHeader((const uint8 *)buf, &conn->hdr);
   error = RemoteDevice_CheckHeader(&conn->hdr);
   if (error != 0) {
      RemoteDeviceSendError(conn, error);
      return;
   }
   if (conn->hdr.length == 0) {
      RemoteDeviceDispatch(conn, NULL);
      return;
   }
   conn->payload = (uint8 *)malloc(conn->hdr.length);
   if (conn->payload == NULL) {
      RemoteDeviceSendError(conn, REMDEV_ERR_NO_MEMORY);
      return;
   }
   if (AsyncSocket_Recv(asock, conn->payload, (int)conn->hdr.length,
                        (void *)RemoteDeviceRecvPayload, conn) != 0) {
      RemoteDeviceSendFailed(conn);
   }
}


/* The hello: a header, then the name with its NUL, then the first
 * receive. */
static void
RemoteDeviceStartHello(RemoteDeviceConn *conn)
{
   uint32 nameLen = (uint32)strlen(conn->name) + 1;
   uint8 *hdr = NewHeader(REMDEV_OP_HELLO, 0, nameLen, 0);

   if (AsyncSocket_Send(conn->asock, hdr, REMDEV_HEADER_SIZE, FreeWhenSent,
                        NULL) != 0) {
      free(hdr);
      RemoteDeviceSendFailed(conn);
      return;
   }
   if (AsyncSocket_Send(conn->asock, conn->name, (int)nameLen, NULL,
                        NULL) != 0) {
      RemoteDeviceSendFailed(conn);
      return;
   }
   RemoteDevicePostHeaderRecv(conn);
}


static void
RemoteDeviceConnected(AsyncSocket *asock, void *clientData)
{
   (void)asock;
   RemoteDeviceStartHello((RemoteDeviceConn *)clientData);
}


/* Frees a record that never reached the socket stage and reports the
 * failure. */
static void
RemoteDeviceFailEarly(RemoteDeviceConn *conn, uint32 value)
{
   RemoteDeviceStatusFn statusFn = conn->statusFn;
   RemoteDeviceHandle *handle = conn->handle;

   free(conn->name);
   free(conn);
   statusFn(handle, REMDEV_EVENT_SOCKET_ERROR, value);
}


/* A new connection record for the handle's type with a copy of the
 * device name. */
static RemoteDeviceConn *
NewConn(RemoteDeviceHandle *handle, const char *name)
{
   RemoteDeviceConn *conn = (RemoteDeviceConn *)calloc(1, sizeof *conn);

   if (conn == NULL) {
      PANIC_MEM_FAILURE();
   }
   conn->handle = handle;
   conn->requestFn = handle->type->request;
   conn->statusFn = handle->type->status;
   conn->holds = 1;
   conn->name = strdup(name);
   if (conn->name == NULL) {
      PANIC_MEM_FAILURE();
   }
   return conn;
}


/* Wraps a connected SSL socket and starts the hello. */
static void
RemoteDeviceAttach(RemoteDeviceConn *conn, SSLSock sock)
{
   int error = 0;

   conn->asock = AsyncSocket_AttachToSSLSock(sock, NULL, &error);
   if (conn->asock == NULL) {
      SSLSock_Shutdown(sock);
      RemoteDeviceFailEarly(conn, (uint32)error);
      return;
   }
   AsyncSocket_SetErrorFn(conn->asock, RemoteDeviceSocketError, conn);
   RemoteDeviceStartHello(conn);
}


void
RemoteDevice_Connect(const RemoteDeviceCnxDesc *desc,
                     RemoteDeviceHandle *handle, RemoteDeviceEndFn endFn,
                     void *endData)
{
   RemoteDeviceConn *conn;
   int error = 0;

   handle->endFn = endFn;
   handle->endData = endData;

   if (desc->kind == REMDEV_CNX_AUTHD) {
      SSLSock sock = NULL;

      if (Cnx_ConnectVmdb(desc->host, (int32)desc->port, desc->user,
                          desc->password, desc->configPath, "remoteDevice",
                          &sock) != 0) {
         handle->type->status(handle, REMDEV_EVENT_SOCKET_ERROR, 0);
         return;
      }
      RemoteDeviceAttach(NewConn(handle, desc->deviceName), sock);
      return;
   }

   conn = NewConn(handle, desc->deviceName);

   switch (desc->kind) {
   case REMDEV_CNX_TCP:
      conn->asock = AsyncSocket_Connect(desc->host, desc->port & 0xFFFF,
                                        RemoteDeviceConnected, conn, NULL,
                                        &error);
      if (conn->asock == NULL) {
         RemoteDeviceFailEarly(conn, (uint32)error);
         return;
      }
      AsyncSocket_SetErrorFn(conn->asock, RemoteDeviceSocketError, conn);
      break;
   case REMDEV_CNX_FD: {
      SSLSock sock = SSLSock_New(desc->fd, TRUE);

      if (sock == NULL) {
         close(desc->fd);
         RemoteDeviceFailEarly(conn, 0);
         return;
      }
      if (desc->tls) {
         /* No handshake in this build: refuse before a byte goes out. */
         Warning("REMDEV: TLS is not available; connection refused.\n");
         SSLSock_Shutdown(sock);
         RemoteDeviceFailEarly(conn, 0);
         return;
      }
      RemoteDeviceAttach(conn, sock);
      break;
   }
   default:
      NOT_REACHED();
   }
}


int
RemoteDeviceSendData(RemoteDeviceConn *conn, uint32 status, void *payload,
                     uint32 length)
{
   uint8 *buf;
   int ret;

   if (conn->ended || conn->asock == NULL ||
       length > (uint32)INT_MAX - REMDEV_HEADER_SIZE) {
      if (length != 0) {
         free(payload);
      }
      return ASOCKERR_GENERIC;
   }
   buf = NewHeader(REMDEV_OP_DATA, status, length, length);
   if (length != 0) {
      memcpy(buf + REMDEV_HEADER_SIZE, payload, length);
      free(payload);
   }
   ret = AsyncSocket_Send(conn->asock, buf, (int)(REMDEV_HEADER_SIZE + length),
                          FreeWhenSent, NULL);
   if (ret != 0) {
      free(buf);
   }
   return ret;
}


void
RemoteDeviceSendGoodbye(RemoteDeviceConn *conn)
{
   uint8 *buf;

   if (conn->ended || conn->leaving) {
      return;
   }
   buf = NewHeader(REMDEV_OP_GOODBYE, 0, 0, 0);
   conn->leaving = TRUE;
   conn->lastEvent = REMDEV_EVENT_GOODBYE_SENT;
   conn->lastValue = 0;
   if (AsyncSocket_Send(conn->asock, buf, REMDEV_HEADER_SIZE,
                        RemoteDeviceLastSent, conn) != 0) {
      free(buf);
      RemoteDeviceSendFailed(conn);
   }
}
