/* ipcInt.h --
 *    Records of the IPC transport and the message layer, shared by the
 *    module's files and its tests.
 */
#ifndef IPCINT_H
#define IPCINT_H

#include <stdarg.h>

#include "ipc.h"
#include "ipcXfer.h"
#include "vm_basic_types.h"

#define IPC_PACKET_MAGIC        0x12911776u
#define IPC_PACKET_FREED_MAGIC  0xed6ee889u
#define IPC_REPLY_BIT           0x8000u
#define IPC_NUMBER_MASK         0x7fffu
#define IPC_CLASS0_BYTES        16384u
#define IPC_MAX_PAYLOAD         (IPC_CLASS0_BYTES << (IPC_NUM_SIZE_CLASSES - 1))
#define IPC_HEADER_SIZE         24

/* Read results of IPCRead besides a packet. */
#define IPC_READ_PACKET      1
#define IPC_READ_EOF         0
#define IPC_READ_ERROR       (-1)
#define IPC_READ_WOULDBLOCK  (-2)
/* Write results of IPCFlushWrites. */
#define IPC_WRITE_EOF        0
#define IPC_WRITE_ERROR      (-1)
#define IPC_WRITE_WOULDBLOCK (-2)
#define IPC_WRITE_DONE       (-3)

/* Poll registrations of the transport. */
#define IPC_READ_FLAGS_SOCKET 21u   /* persistent, readable, 16 */
#define IPC_READ_FLAGS_OTHER  5u    /* persistent, readable */
#define IPC_WRITE_FLAGS       24u   /* writable, 16 */

/* The wire header, in host byte order. */
typedef struct IPCPacketHeader {
   uint32 magic;
   uint32 length;        /* payload bytes, header not counted */
   uint32 seq;           /* a reply repeats the request's */
   uint16 number;        /* bits 0-14 wire number, bit 15 reply */
   int16 priority;       /* of the sending thread */
   uint8 timeStamp[8];   /* never set by a sender; a reply copies it */
} IPCPacketHeader;

static_assert(sizeof(IPCPacketHeader) == IPC_HEADER_SIZE, "IPC header is 24 bytes");

struct IPCPacket {
   IPCPacket *next;      /* the one list the packet is on */
   IPCThread *thread;    /* sender (received) or destination (sent) */
   int32 sizeClass;
   uint32 capacity;      /* payload bytes */
   uint32 progress;      /* wire bytes read or written so far */
   IPCPacketHeader header;
   uint8 payload[];      /* follows the header: one wire image */
};

typedef struct IPCConnectionOps {
   void (*connect)(IPCConnection *c);
   void (*unused)(IPCConnection *c);
   int (*getFd)(IPCConnection *c);
   int (*read)(IPCThread *thread, IPCPacket **packet);
   int (*write)(IPCThread *thread);
   void (*close)(IPCConnection *c);
   void (*freeData)(IPCConnection *c);
   int32 kind;
} IPCConnectionOps;

typedef struct IPCFdData {
   IPCThread *owner;
   int fd;
} IPCFdData;

struct IPCConnection {
   const IPCConnectionOps *ops;
   IPCFdData *data;
   Bool peerSpeaksCurrentVersion;
};

struct IPCVersionRow {
   int32 major;
   int32 minor;
   const int32 *forward;   /* by our number: wire number, -1 none, -2 absent */
   int32 forwardLen;
   const int32 *reverse;   /* by wire number: our number, -1 none */
   int32 reverseLen;
};

struct IPCThread {
   char *name;
   uint32 typeMask;
   uint32 roleMask;
   int32 priority;
   int32 id;
   int32 logicalId;
   Bool vanished;
   Bool disposed;
   IPCConnection *connection;
   IPCPacket *dispatchStack;     /* own thread: requests being dispatched */
   IPCPacket *partialRead;
   IPCPacket *writeHead;
   IPCPacket *writeTail;
   Bool writeWatchArmed;
   int32 queuedPackets;
   int32 queuedBytes;
   IPCDisconnectFn disconnectFn;
   void *disconnectData;
   IPCDisposeFn disposeFn;
   void *disposeData;
   Bool inUse;
   Bool goodbye;
   int32 incomingCount;
   int32 busyCount;
   int32 capabilities;
   int64 callTimeout;
   const IPCVersionRow *versionRow;
   Bool readWatchArmed;
   Bool negotiate;
   Bool yieldAfterWrite;
   int32 generation;
};

typedef struct IPCState {
   Bool initialized;
   IPCThread *myThread;
   uint32 seqCounter;
   int32 declaredCount;
   IPCThread pool[IPC_MAX_THREADS];
   Bool ownsFreeLists;
   IPCPacketList *freeLists;
   IPCThread *peers[IPC_MAX_PEERS];
   IPCThread *currentSender;
   int32 callerCapabilities;
   int32 vanishedCount;
   uint8 stopReading;
   int32 watchedCount;
   IPCThread **watched[IPC_MAX_WATCHES];
   Bool mustSpecifyDestination;
   int32 writeLimitPackets;
   int32 writeLimitBytes;
   uint32 roleUnion;
   int64 negotiationTimeout;
} IPCState;

typedef struct VMXferMsgDecl {
   const char *name;
   uint32 roleMask;
   uint32 destType;
   const char *signature;
   char *inSig;
   char *outSig;
   int32 outWords;
   VMXferHandler handler;
   VMXferHandlerInt32 handlerInt32;
   VMXferHandlerDouble handlerDouble;
   VMXferHandlerInt64 handlerInt64;
   IPCThread *rememberedDest;
   int32 kind;
   Bool mustSpecifyDest;
   int32 rememberedGeneration;
} VMXferMsgDecl;

typedef struct VMXferState {
   VMXferMsgDecl decls[VMXFER_MAX_MESSAGES];
   int32 currentSafeCall;
   int32 nestingLevel;
   int32 noPollCounter;
   IPCPacket *incomingHead;
   IPCPacket *incomingTail;
   IPCThread **listed;
   uint8 listedCount;
} VMXferState;

/* Memory the decoder hands out for one request or reply; freed after
 * the handler ran. */
typedef struct VMXferScratch {
   void **blocks;
   int count;
   int capacity;
} VMXferScratch;

/* ipc.cpp */
IPCState *IPCGetState(void);
const char *IPCMyName(void);
int IPCRead(IPCThread *thread, IPCPacket **packet);
void IPCWrite(IPCThread *thread);
int IPCFlushWrites(IPCThread *thread);
Bool IPCQueuePacket(IPCPacket *packet);
void IPCThreadClose(IPCThread *thread);
void IPCDefaultDisconnect(IPCThread *thread, void *data, Bool unexpected);
void IPCReadInput(void *clientData);
void IPCWriteReady(void *clientData);
void IPCDumpInput(IPCThread *thread, IPCPacket *packet, int alreadyRead);
void IPCUndeclareDispose(IPCThread *thread, void *data);

/* ipcPacket.cpp */
int32 IPCPacketSizeClass(uint32 payloadBytes);
IPCPacket *IPCPacket_Alloc(int32 sizeClass);
/* A packet of the class for payloadBytes holding the first keepBytes of
 * the old wire image; the old one is freed. */
IPCPacket *IPCPacket_Grow(IPCPacket *packet, uint32 payloadBytes, uint32 keepBytes);
void IPCPacket_Free(IPCPacket *packet);
void IPCPacketFreeLists(IPCPacketList *lists);

/* ipcPosix.cpp */
IPCConnection *IPCPosixCreateSocketConnection(int fd, Bool peerSpeaksCurrentVersion);
IPCConnection *IPCPosixCreateLocalConnection(int fd, Bool peerSpeaksCurrentVersion);

/* vmxfer.cpp */
VMXferState *VMXferGetState(void);
void VMXferAllocTable(void);
void VMXferFreeTable(void);
VMXferMsgDecl *VMXferGetDecl(int32 number);
/* Appends the items of signature to *packet from words; *wordCount is
 * the number of words taken. May replace *packet by a larger one. */
void VMXferMarshal(const char *signature, IPCPacket **packet, const uintptr_t *words,
                   int *wordCount);
/* Decodes a payload. Inputs become words; outputs are stored through
 * the pointers in words. TRUE when everything decoded and every byte
 * was used; nothing is stored otherwise. */
Bool VMXferUnmarshal(const char *signature, const uint8 *payload, uint32 length,
                     uintptr_t *words, int *wordCount, VMXferScratch *scratch);
void VMXferScratchFree(VMXferScratch *scratch);
/* Calls the handler; the encoded outputs as a new packet, or NULL. */
IPCPacket *VMXferCallHandler(int32 number, const uintptr_t *words, int wordCount);
/* Collects Send's arguments for the input signature into words. */
void VMXferCollectInputs(const char *signature, va_list *ap, uintptr_t *words,
                         int *wordCount);

/* vmxferDeliver.cpp */
void VMXferReceiveMessage(IPCPacket *packet);
Bool VMXferProcessQueue(void);
void VMXferDumpMessage(const char *reason, IPCPacket *packet);
void VMXferFreeIncoming(void);
/* Takes every packet of thread out of the incoming queue. */
void VMXferDropThreadPackets(IPCThread *thread);
/* Forgets the remembered destinations of implicit sends. */
void VMXferForgetDestinations(void);
/* Our number for a wire number from thread, or a value below 1. */
int32 VMXferTranslateIn(IPCThread *thread, uint32 wireNumber);

/* ipcMessages.cpp */
/* Whether the catalogue has a row for number. */
Bool IPCMessageIsCatalogued(int32 number);

/* ipcVersion.cpp */
/* The version table, newest first, ended by a row with major 0. */
const IPCVersionRow *IPCVersionTable(void);

#endif
