/* vmdbCnxInt.h --
 *    The connection to a peer database: its record, the sections it
 *    reads and writes, and the calls between the connection files.
 *    A connection record is allocated through the database allocator;
 *    its strings are heap copies (pointers, since the record never
 *    leaves this process).
 */
#ifndef VMDB_CNX_INT_H
#define VMDB_CNX_INT_H

#include <string>
#include <vector>

#include "strMap.h"
#include "syncMutex.h"
#include "vmdbCnx.h"
#include "vmdbInt.h"
#include "vmdbPipe.h"

/* Section bits of a reader's acceptance mask. */
#define VMDB_SECT_PUBLISH   1
#define VMDB_SECT_SUBSCRIBE 2
#define VMDB_SECT_SCHEMA    4
#define VMDB_SECT_TUPLES    8
#define VMDB_SECT_STATUS    16
#define VMDB_SECT_END       32
#define VMDB_SECT_VERSION   128

#define VMDB_MASK_CONNECTING 144   /* VERSION, STATUS */
#define VMDB_MASK_SUBSCRIBING 61   /* PUBLISH, SCHEMA, TUPLES, STATUS, END */
#define VMDB_MASK_SUBSCRIBER 60    /* SCHEMA, TUPLES, STATUS, END */
#define VMDB_MASK_PUBLISHER 174    /* SUBSCRIBE, SCHEMA, TUPLES, END, VERSION */

/* The version pair this system speaks. */
#define VMDB_CNX_VERSION1 1
#define VMDB_CNX_VERSION2 2

/* Waits for the peer: handshake, subscribe and synchronous commit. */
#define VMDB_CNX_TIMEOUT_MS 180000u
/* The publisher's keep-alive period. */
#define VMDB_CNX_KEEPALIVE_US 120000000u

/* Connect flags: verify the peer's schema instead of declaring it; a
 * subscriber's handshake goes on in the poll loop. */
#define VMDB_CNXFLAG_VERIFY 1
#define VMDB_CNXFLAG_ASYNC  2

/* What a connection's pump still waits for before it serves mounts. */
#define VMDB_CNX_HS_NONE      0
#define VMDB_CNX_HS_VERSION   1   /* the peer's VERSION and STATUS */
#define VMDB_CNX_HS_PUBLISH   2   /* PUBLISH of the mount in flight */
#define VMDB_CNX_HS_PUBLISHED 3   /* its message read to the end */

/* The mount request in flight (process heap). */
struct VmdbCnxMountInFlight {
   std::string request;       /* absolute, ending in "/" */
   std::vector<std::string> local;
};

typedef std::vector<std::string> VmdbPathSet;

struct VmdbCnx {
   uint32 id;
   int32 instance;
   SyncMutex lock;
   char *path;              /* /db/connection/#<n>/ */
   uintptr_t pendingSchema; /* StrMap root: declared roots not yet sent */
   char *user;
   uint32 flags;            /* VMDB_CNXFLAG_* */
   uint32 registered;
   uint32 type;             /* VMDB_CNX_SUBSCRIBER / VMDB_CNX_PUBLISHER */
   SyncMutex callReplyLock;
   SyncMutex callLock;
   uintptr_t callWaiter;
   uint32 callOp;
   uintptr_t callArgs[3];
   int32 callResult;
   int32 refCount;          /* atomic */
   uint32 destroyDeferred;
   char *elementPrefix;     /* "1_" for element #1 */
   char *sidePath;          /* path + "type/sub/" or "type/pub/" */
   VmdbCnxPipe *pipe;       /* NULL once failed */
   VmdbPoll *poll;
   char **remotePaths;      /* subscriber: mount pairs; publisher: NULL */
   char **localPaths;
   uint32 mountCount;
   VmdbCtx *ctx;
   uint32 keepAliveCount;
   RelAllocator allocator;
   int32 peerVersion[2];
   void *asyncHead;         /* outstanding asynchronous transactions */
   uint8 txnInFlight;
   uint8 dispatching;
   uint8 handshake;         /* VMDB_CNX_HS_* */
   VmdbCnxMountInFlight *mountInFlight;
   /* atomic: 1 from a call of another instance until the owner has left
    * its release of the reply lock (the caller may free the record). */
   uint32 callReplying;
};

/* The connection's database. */
static inline VmdbDb *
VmdbCnxDb(VmdbCnx *cnx)
{
   return cnx->ctx->db;
}

/* Makes the connection (flags: VMDB_CNXFLAG_*); cp: one reference is
 * taken. 0 and outPath, or a code with nothing left behind. */
int VmdbCnx_Connect(VmdbDb *db, int type, VmdbCnxPipe *cp, VmdbPoll *poll,
                    const char *user, uint32 flags, char *outPath);
/* The connection at path with a reference, or NULL. */
VmdbCnx *VmdbCnx_Find(VmdbDb *db, const char *path);
/* Test hook: the next connection id issued follows id. */
void VmdbCnxTableSetLastId(uint32 id);
/* Logs a message sent (sent TRUE) or received on the connection. */
void VmdbLogCnxMessage(VmdbCnx *cnx, Bool sent, const char *text);

/* References. Release of the last runs the destroy operation. */
void VmdbCnx_AddRef(VmdbCnx *cnx);
void VmdbCnx_Release(VmdbCnx *cnx);
/* Fails the connection: the pipe goes, a negative code is recorded. */
void VmdbCnx_Fail(VmdbCnx *cnx, int code);
/* Runs the connection's event loop step (connection lock held). */
int VmdbCnx_Pump(VmdbCnx *cnx);
/* Starts an asynchronous send of what was written. */
int VmdbCnx_StartSend(VmdbCnx *cnx);
/* Delivers the internal context's pending callbacks; -14 when that
 * failed the connection. */
int VmdbCnx_DispatchCallbacks(VmdbCnx *cnx);

/* The table of live connections by id. */
int VmdbCnxTable_Add(VmdbCnx *cnx);
Bool VmdbCnxTable_Remove(uint32 id);
VmdbCnx *VmdbCnxTable_Lookup(uint32 id);

/* Milliseconds of a wait for the peer, after the test scale. */
uint32 VmdbCnxTimeout(uint32 ms);

/* The mount table: the other side of path (toRemote: local -> remote),
 * by exact match; NULL when absent. Lock held. */
const char *VmdbCnx_MapPath(VmdbCnx *cnx, const char *path, Bool toRemote);
/* Adds local -> remote pairs (remote ignored on a publisher). FALSE
 * when memory runs out (the table is unchanged). */
Bool VmdbCnx_AddMounts(VmdbCnx *cnx, const VmdbPathSet &local,
                       const VmdbPathSet &remote);
/* Removes the entries whose local path is in set; a subscriber also
 * drops their subscription-index nodes and, with unset, their local
 * values. */
void VmdbCnx_RemoveMounts(VmdbCnx *cnx, const VmdbPathSet &set, Bool unset);
/* Subscribes to remote paths mounted at local paths, waiting for the
 * peer's answer. 0, -14, -8, -7 or a wire code. */
int VmdbCnx_Subscribe(VmdbCnx *cnx, const VmdbPathSet &local,
                      const VmdbPathSet &remote);
/* The same without waiting: 1 once the subscription is sent (the pump
 * ends it at the peer's PUBLISH, VmdbCnx_EndMount), or a code with
 * nothing left behind. */
int VmdbCnx_SubscribeStart(VmdbCnx *cnx, const VmdbPathSet &local,
                           const VmdbPathSet &remote);
/* Ends the mount in flight with result (a failure removes its mounts),
 * answers its request and serves a request that waited meanwhile. */
void VmdbCnx_EndMount(VmdbCnx *cnx, int result);
/* The section mask the pump reads with. */
uint32 VmdbCnx_PumpMask(VmdbCnx *cnx);

/* Command-element prefixes (publisher). AddPrefix: FALSE when the
 * prefixed path would not fit. StripPrefix: FALSE when the path belongs
 * to another connection. out: VMDB_PATH_BUF_SIZE bytes. */
Bool VmdbCnx_AddPrefix(VmdbCnx *cnx, const char *path, char *out);
Bool VmdbCnx_StripPrefix(VmdbCnx *cnx, const char *path, char *out);

/*
 * Sections.
 */
int VmdbCnxSendVersion(VmdbCnx *cnx);
int VmdbCnxSendStatus(VmdbCnx *cnx, int code);
int VmdbCnxSendSubscribe(VmdbCnx *cnx, const VmdbPathSet &remote);
int VmdbCnxSendPublish(VmdbCnx *cnx);
int VmdbCnxSendSchema(VmdbCnx *cnx, const VmdbPathSet &roots);
int VmdbCnxSendInitialTuples(VmdbCnx *cnx, const VmdbPathSet &paths);
int VmdbCnxSendTuples(VmdbCnx *cnx, const char *path, VmdbUpdate *list);
int VmdbCnxSendEnd(VmdbCnx *cnx, const VmdbPathSet &first,
                   const VmdbPathSet &second);

/* Reads one section allowed by mask; *bit (may be NULL) receives its
 * bit. 0 or the section's code. */
int VmdbCnxRecvSection(VmdbCnx *cnx, uint32 mask, uint32 *bit);
int VmdbCnxExpectEnd(VmdbCnx *cnx);
int VmdbCnxSkipToEnd(VmdbCnx *cnx);


/*
 * Mounts and transactions over a connection (vmdbMount.cpp,
 * vmdbCnxTxn.cpp).
 */

/* Carries out the request under the side path's "mountState/new" and
 * answers it in its status; fails the connection when the pipe broke.
 * Connection lock held. */
void VmdbCnx_HandleMountRequest(VmdbCnx *cnx);
/* The request's work: 0, 1 when a subscription went out and its answer
 * is awaited, or a code. */
int VmdbCnx_MountStateNew(VmdbCnx *cnx);
/* Writes result into request's status (request empty: through the
 * side path's "mountState/new"), and clears "mountState/new" when it
 * still names request. */
void VmdbCnx_AnswerMountRequest(VmdbCnx *cnx, const std::string &request,
                                int result);
/* Answers the request "mountState/new" names, if any, with code. */
void VmdbCnx_RefuseMountRequest(VmdbCnx *cnx, int code);
/* Tells the peer (END) and drops the mounts of both sets, unsetting the
 * local values of the first. */
int VmdbCnx_Unsubscribe(VmdbCnx *cnx, const VmdbPathSet &unset,
                        const VmdbPathSet &keep);
/* Rewrites the side path's "mountState/val/path/#" from the table. */
void VmdbCnxUpdateMountStateVal(VmdbCnx *cnx);

/* An asynchronous transaction waiting for the peer's STATUS (process
 * heap; offsets into the database heap). */
struct VmdbCnxTxn {
   VmdbCnxTxn *prev;
   VmdbCnxTxn *next;
   uintptr_t path;        /* copy of the mount path it was committed under */
   uintptr_t completion;  /* committing context's private block */
   uintptr_t updates;     /* first update record */
};

/* Pending call operations. */
#define VMDB_CNXCALL_COMMIT      1
#define VMDB_CNXCALL_DESTROY     2
#define VMDB_CNXCALL_FLUSH       3
#define VMDB_CNXCALL_COMMITASYNC 4

/* Hands list (committed under the mount path, heap offsets) to the
 * connection: a synchronous commit waits for the peer's STATUS and
 * applies the list here; an asynchronous one queues it (the connection
 * then owns the records). db: the caller's handle. */
int VmdbCnx_Commit(VmdbCnx *cnx, VmdbDb *db, uintptr_t path, uintptr_t list,
                   uintptr_t completion, Bool async);
/* Runs op on the connection: here under the connection lock when db is
 * of the owner's instance, else on the owner's loop through the call
 * waiter. A connection destroyed meanwhile is freed on the way out; any
 * op but the destroy then gives -14. */
int VmdbCnx_Call(VmdbCnx *cnx, VmdbDb *db, uint32 op, uintptr_t a0,
                 uintptr_t a1, uintptr_t a2);
int VmdbCnx_DoCall(VmdbCnx *cnx, uint32 op, uintptr_t a0, uintptr_t a1,
                   uintptr_t a2);
/* The call waiter's function, on the owner's poll loop (data: the
 * connection): runs the stored call and releases the reply lock. */
void VmdbCnx_OnCall(void *data);
/* The poll handlers of a connection (data: its id): the pipe became
 * readable or writable, the internal context has callbacks pending, and
 * the publisher's keep-alive tick. */
void VmdbCnx_OnReadable(void *data);
void VmdbCnx_OnWritable(void *data);
void VmdbCnx_OnNotify(void *data);
void VmdbCnx_OnKeepAlive(void *data);
/* The destroy work of the last reference (vmdbCnx.cpp). */
void VmdbCnxDestroyOp(VmdbCnx *cnx);
/* Frees the record of a destroy deferred by a call in progress. */
void VmdbCnxFreeDeferred(VmdbCnx *cnx, VmdbDb *db);

/* STATUS code for the oldest outstanding transaction; returns the
 * section's result. Only called when one is outstanding. */
int VmdbCnxTxnStatus(VmdbCnx *cnx, int code);
/* Pump step: sends the oldest outstanding transaction when none is in
 * flight. 0 or a code. */
int VmdbCnxTxnSendNext(VmdbCnx *cnx);
/* Frees every outstanding transaction; returns how many there were. */
int VmdbCnxTxnFreeAll(VmdbCnx *cnx);

#endif
