/* anvaraRemoteInt.h --
 *    Inside the API: the remote host proxy. A remote host's connection
 *    record, the proxy record of each of its VMs, their operation tables,
 *    and the reader of the agent's messages (15-byte common headers, then
 *    the rest), whose byte-level part runs without a socket.
 */
#ifndef ANVARA_REMOTE_INT_H
#define ANVARA_REMOTE_INT_H

#include "anvaraAsyncOp.h"
#include "anvaraMsg.h"
#include "anvaraRemote.h"
#include "anvaraVMInt.h"

struct AsyncSocket;

/* What the agent may send: a header of 15 to 43 bytes, and header and
 * body together at most 1 MiB. Anything else drops the connection. */
#define ANVARA_REMOTE_MAX_HEADER ANVARA_MSG_REPLY_LEN
#define ANVARA_REMOTE_MAX_TOTAL (1u << 20)

struct AnvaraRemoteReader {
   uint8 header[ANVARA_MSG_COMMON_LEN];
   Bool expectingHeader;
   uint8 *message;            /* header and body being read, owned */
   uint32 total;
   uint8 *body;               /* where the rest goes */
   uint32 remaining;
};

enum {
   ANVARA_REMOTE_READ_MORE = 0,     /* ask for what Next says */
   ANVARA_REMOTE_READ_MESSAGE = 1,  /* a whole message; Clear after use */
   ANVARA_REMOTE_READ_DROP = -1,    /* a length out of bounds */
};

void AnvaraRemoteReader_Init(AnvaraRemoteReader *r);
/* Where the next bytes go: exactly *len (at least 1) bytes into *buf. */
void AnvaraRemoteReader_Next(AnvaraRemoteReader *r, uint8 **buf, uint32 *len);
/* The bytes asked for are in. With READ_MESSAGE *msg and *len hold the
 * message until Clear. A header with a wrong magic or version is
 * skipped: the next 15 bytes are read as a header. */
int AnvaraRemoteReader_Received(AnvaraRemoteReader *r, const uint8 **msg, uint32 *len);
/* Frees a message being read or delivered; a header is expected next. */
void AnvaraRemoteReader_Clear(AnvaraRemoteReader *r);

/* A remote host's connection (the object attached to its host handle). */
struct AnvaraRemoteHostConn {
   AnvaraHandleRecord *host;
   char *hostName;            /* owned */
   int32 port;
   AnvaraHandle callback;     /* the connect's, held while connecting */
   AsyncSocket *socket;
   Bool connected;
};

/* The proxy of one remote VM (its VM record's remote proxy). */
struct AnvaraRemoteProxy {
   AnvaraRemoteHostConn *conn;
   AnvaraVMRecord *vm;
   char *objectPath;          /* owned until sent */
   char *configPath;          /* owned until sent */
   AsyncSocket *socket;       /* connected, or null */
   AsyncSocket *connecting;   /* while the VM's connection is made */
   AnvaraRemoteReader reader;
};

/* The remote VM table: slot 0 powers on, slot 4 frees the proxy. */
typedef AnvaraError (*AnvaraRemotePowerOnFn)(AnvaraHandleRecord *rec, AnvaraVMRecord *vm,
                                             uint32 options, uint32 extra,
                                             uint32 launchType, const char *extraArg,
                                             AnvaraHandle callback);
struct AnvaraRemoteVMOps {
   AnvaraRemotePowerOnFn powerOn;
   void (*slot1)(void);
   void (*slot2)(void);
   void (*slot3)(void);
   void (*freeProxy)(void *proxy);
};

static inline const AnvaraRemoteVMOps *
AnvaraRemoteVMOpsOf(const AnvaraVMRecord *vm)
{
   return static_cast<const AnvaraRemoteVMOps *>(vm->remoteOps);
}

/* Slot 0 of the remote host table, reached through AnvaraVM_Open. */
AnvaraError AnvaraRemoteProxy_OpenVM(AnvaraHandleRecord *host, const char *objectPath,
                                     const char *configPath, uint32 options,
                                     AnvaraHandle callback);
/* Start step of power operations 0 to 3 of a remote VM. */
void AnvaraRemoteProxy_StartPowerOp(AnvaraAsyncOp *op);

/* The bytes of an open request (opcode 46) and of a power request; a
 * null path is sent as an empty text. Free with free(). */
uint8 *AnvaraRemoteBuildOpen(uint32 serial, uint32 options, const char *objectPath,
                             const char *configPath, uint32 *total);
uint8 *AnvaraRemoteBuildPower(int32 opcode, uint32 serial, uint32 options);

#endif
