/* ipc.h --
 *    The IPC transport between this process and its peer processes on
 *    the same host: declared threads (named endpoints, the process's own
 *    and one per peer connection), packets over non-blocking stream
 *    sockets on the poll loop, write limits, disconnection and disposal.
 *    Everything runs on the poll loop's thread; nothing is locked.
 */
#ifndef IPC_H
#define IPC_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IPCThread IPCThread;
typedef struct IPCPacket IPCPacket;
typedef struct IPCConnection IPCConnection;
typedef struct IPCVersionRow IPCVersionRow;

#define IPC_MAX_THREADS        64   /* the own thread and 63 peers */
#define IPC_MAX_PEERS          63
#define IPC_NUM_SIZE_CLASSES   7
#define IPC_MAX_WATCHES        512

/* Connection kinds: only the connected stream socket exists. */
#define IPC_CONNECTION_SOCKET  999
#define IPC_CONNECTION_LOCAL   1000

/* Default time a sender waits for a peer's version negotiation. */
#define IPC_NEGOTIATION_TIMEOUT_US 15000000

/* The head of one packet free list. */
typedef struct IPCPacketList {
   IPCPacket *head;
} IPCPacketList;

typedef struct IPCInitParams {
   IPCPacketList *freeLists;       /* IPC_NUM_SIZE_CLASSES heads to share, or NULL */
   Bool mustSpecifyDestination;    /* refuse sends without a destination */
} IPCInitParams;

typedef struct IPCThreadParams {
   const char *name;               /* borrowed */
   uint32 typeMask;                /* kinds of peer this is */
   uint32 roleMask;                /* messages it may send */
   Bool negotiate;                 /* version must be agreed before numbers > 127 */
} IPCThreadParams;

/* Called once when a thread's connection closes; unexpected is TRUE when
 * no goodbye was said. */
typedef void (*IPCDisconnectFn)(IPCThread *thread, void *data, Bool unexpected);
/* Called once when a vanished thread has nothing left in flight. */
typedef void (*IPCDisposeFn)(IPCThread *thread, void *data);

/* Creates the transport state (and the message table) when absent and
 * (re)initialises it: free lists shared from params or created, caller
 * capabilities 7, negotiation time-out 15 s. params may be NULL. TRUE. */
Bool IPC_Init(const IPCInitParams *params);
/* Stops the transport: every live peer is closed as expected, the own
 * thread is forgotten. The state stays. */
void IPC_exit(void);
/* IPC_exit, then undeclares every thread and frees the state. */
void IPC_Cleanup(void);
/* Frees the free lists, zeroes the state and runs IPC_Init(NULL). */
Bool IPC_Reset(void);

/* Fills a thread-parameter record (the name is borrowed). */
void IPC_SetThreadParams(IPCThreadParams *params, const char *name,
                         uint32 typeMask, uint32 roleMask, Bool negotiate);
/* Copies a thread's name (borrowed from the thread), masks and flag. */
void IPC_GetThreadParams(IPCThread *thread, IPCThreadParams *params);

/* A new connection of the kind on a descriptor; the thread declared on
 * it owns it. Only IPC_CONNECTION_SOCKET exists; other kinds panic. */
IPCConnection *IPC_CreateConnection(int32 kind, int fd, Bool peerSpeaksCurrentVersion);

/* Declares a thread: without a connection it becomes the own thread,
 * with one a peer (its descriptor is made non-blocking). NULL after the
 * warnings when all 64 slots are taken. The transport owns the thread.
 * Reading starts with IPC_StartReading. */
IPCThread *IPC_DeclareThread(const IPCThreadParams *params, IPCConnection *connection);
/* Removes a thread from the own slot or the peer list (later peers move
 * up) and destroys it; watched pointers to it become NULL. */
void IPC_UndeclareThread(IPCThread *thread);
/* Says goodbye and closes the thread's connection (an expected close). */
void IPC_DisconnectThread(IPCThread *thread);
/* Registers the read watch of a peer. 0, or the poll registration's
 * non-zero result. */
int IPC_StartReading(IPCThread *thread);
/* Drops a vanished thread: runs its dispose callback (by default
 * IPC_UndeclareThread). Called by the message layer. */
void IPC_DisposeThread(IPCThread *thread);

/* Declares the own thread (failure panics) and the message catalogue.
 * Returns the own thread. */
IPCThread *IPC_DeclareOwnThread(const IPCThreadParams *params);
/* Declares the own thread, the "VMX" peer on vmxFd and, with
 * secondParams, a second peer on secondFd (both speaking the current
 * version), starts reading and learns the ids. Failures panic. The
 * threads go to the out arguments when they are given. */
void IPC_ConnectSocketPairPeers(const IPCThreadParams *ownParams,
                                const IPCThreadParams *secondParams, int vmxFd,
                                int secondFd, IPCThread **vmxThread,
                                IPCThread **secondThread);

/* NULL restores the default (IPCDefaultDisconnect: a peer lost without
 * goodbye ends the process). */
void IPC_SetDisconnectCallback(IPCThread *thread, IPCDisconnectFn fn, void *data);
void IPC_GetDisconnectCallback(IPCThread *thread, IPCDisconnectFn *fn, void **data);
/* NULL restores the default (undeclare the thread). */
void IPC_SetDisposeCallback(IPCThread *thread, IPCDisposeFn fn, void *data);
void IPC_GetDisposeCallback(IPCThread *thread, IPCDisposeFn *fn, void **data);

void IPC_SetYieldAfterWrite(IPCThread *thread, Bool yield);
/* Microseconds a caller waits for this thread's reply; 0 = no limit. */
void IPC_SetCallTimeout(IPCThread *thread, int64 timeoutUs);
/* Microseconds a sender waits for version agreement; 0 = no limit. */
void IPC_SetNegotiationTimeout(int64 timeoutUs);
int64 IPC_GetNegotiationTimeout(void);
/* Per-thread limits of the write queue (bytes count the 24-byte
 * headers); 0 = no limit. A thread over a limit is disconnected. */
void IPC_SetWriteBufferLimit(int32 packets, int32 bytes);
void IPC_GetWriteBufferUsage(IPCThread *thread, int32 *packets, int32 *bytes);

/* Look-ups: the own thread first, then the peers in declaration order.
 * "Of type" and "with role" mean the mask holds every given bit. */
IPCThread *IPC_FindThreadByID(int32 id);
IPCThread *IPC_FindThreadByType(uint32 typeBits);
IPCThread *IPC_FindThreadByName(const char *name);
int32 IPC_CountThreadsOfType(uint32 typeBits);
int32 IPC_CountThreadsWithRole(uint32 roleBits);
IPCThread *IPC_GetMyThread(void);

/* The own thread's name ("" when none), id, type mask and role mask. */
const char *IPC_GetMyName(void);
int32 IPC_GetMyID(void);
uint32 IPC_GetMyTypeMask(void);
uint32 IPC_GetMyRoleMask(void);
/* The thread whose message is being dispatched: its type mask and id
 * (0 when none). */
uint32 IPC_GetCurrentSenderTypeMask(void);
int32 IPC_GetCurrentSenderID(void);
/* Capability value lent to the message being dispatched. */
int32 IPC_GetCallerCapabilities(void);
/* OR of the role masks of all declared threads. */
uint32 IPC_GetRoleUnion(void);

int32 IPC_GetThreadID(IPCThread *thread);
const char *IPC_GetThreadName(IPCThread *thread);
Bool IPC_IsThreadVanished(IPCThread *thread);
int32 IPC_GetThreadCapabilities(IPCThread *thread);
/* The agreed interface version; FALSE (0.0) while none is agreed. */
Bool IPC_GetThreadVersion(IPCThread *thread, int32 *major, int32 *minor);
/* The thread's descriptor, -1 without a connection. */
int IPC_GetThreadFd(IPCThread *thread);
/* The descriptor of the first thread whose type mask holds bit 1; -1
 * when the own thread's type mask is exactly 1 or there is none. */
int IPC_GetVMXFd(void);

/* Raises (TRUE) or lowers (FALSE) the stop-reading counter: while it is
 * above 0 a read handler returns after each delivered message. */
void IPC_SetStopReading(Bool stop);

/* Priority of a thread name: "AIO" 7, "CONTROL" 1, "MKS" 6, "VMX" 4,
 * "MKSCONTROL" 5, "UI" 2, "SERVER" 3, anything else -1. */
int32 IPC_ThreadPriority(const char *name);

/* TRUE for a thread pointer that names a pool slot in use; otherwise
 * logs what it knows and a backtrace and returns FALSE. */
Bool ThreadCheck(IPCThread *thread);

/* Pairs around calls that may destroy threads: a pushed variable that
 * points to a destroyed thread reads NULL afterwards. */
void IPC_PushWatch(IPCThread **variable);
void IPC_PopWatch(void);

/* Marks the close as announced; a second goodbye only warns. */
void IPC_SayGoodbye(IPCThread *thread);

/* Asks the peer for this process's id (IPC_CallerID) and takes it. */
void IPC_LearnMyID(IPCThread *peer);
/* As IPC_LearnMyID; the first peer takes the id it reports for itself
 * (IPC_GetCurrentThreadID). */
void IPC_LearnIDs(IPCThread *peer);

#ifdef __cplusplus
}
#endif

#endif
