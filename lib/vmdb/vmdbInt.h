/* vmdbInt.h --
 *    Records of the VM database that more than one of its files reads:
 *    the database handle and header, tuples, schema nodes and pending
 *    operations, a context's handle and private block, change-callback
 *    records and registrations, and the change entries of a callback's
 *    map; and the internal calls between those files. Links in the heap
 *    are offsets from the allocator's base, 0 for NULL.
 */
#ifndef VMDB_INT_H
#define VMDB_INT_H

#include <stddef.h>
#include <string.h>

#include "pathMap.h"
#include "relAllocator.h"
#include "strMap.h"
#include "strMapIndex.h"
#include "syncRecMutex.h"
#include "vmdb.h"
#include "vmdbHeap.h"
#include "vmdbPath.h"
#include "vmdbPoll.h"
#include "vmdbUpdate.h"
#include "vm_basic_types.h"
#include "wqpool.h"

/* Mask bits of a callback registration. */
#define VMDB_CB_SUBTREE 1   /* changes below the registered node concern it */
#define VMDB_CB_LIST    2   /* record the changes and deliver them */
#define VMDB_CB_HELD    4   /* wait while the context's hold count is up */

typedef struct REL_PACKED VmdbCallback {
   VmdbCbFunction function;
   uint32 mask;            /* VMDB_CB_* */
   uint8 completion;       /* deliver through COMPLETION_FN */
   uint8 pending;
   uintptr_t changeMap;    /* StrMap root: path -> VmdbChangeEntry */
   uint8 removed;          /* unregistered during a delivery */
} VmdbCallback;

/* One per registration, chained per context newest first, and filed in
 * the callback trie under its path. */
typedef struct REL_PACKED VmdbCbReg {
   uintptr_t callback;     /* VmdbCallback */
   uintptr_t path;         /* heap copy of the absolute registered path */
   uint32 pathLen;
   uintptr_t next;
} VmdbCbReg;

/* The value of a callback's change map: the latest change of one path. */
typedef struct REL_PACKED VmdbChangeEntry {
   uint32 action;
   uintptr_t value;        /* heap copy or 0 */
   uint64 seq;
   uint32 token;
   int32 status;
} VmdbChangeEntry;

/* A context's block in the database heap. */
typedef struct REL_PACKED VmdbCtxPriv {
   uintptr_t name;           /* heap copy of the NAME parameter or 0 */
   uintptr_t currentPath;    /* heap copy; "/" at creation */
   uint8 holdCount;
   uint8 pad0[3];            /* keeps state 4-byte aligned in the block */
   int32 deliveryDepth;
   int32 state;              /* atomic: 0 idle, 1 delivering, 2 freed */
   uintptr_t next;           /* next block of the database's list */
   uint8 inTransaction;
   uint8 transactionWrites;
   uintptr_t pendingMap;     /* StrMap root: path -> pending operation */
   uintptr_t registrations;  /* first VmdbCbReg */
   uint8 skipOwnChanges;     /* SKIP_OWN_CHANGES */
   uint8 waiting;
   uint8 signalled;
   uintptr_t pollReg;        /* entry in the wait-queue pool or 0 */
   uint32 flags;             /* bit 0: operations take no database lock */
   uint32 security;          /* bit 0: BYPASS_SECURITY */
   uint8 pending;            /* a registration has something to deliver */
   uintptr_t policyCache[2];
   uintptr_t user;           /* heap copy of the user name or 0 */
   uintptr_t arena;          /* newest VmdbArenaChunk of the pending arena */
   uintptr_t lastSchema;     /* schema map node of the last lookup, or 0 */
   uint64 lastSchemaXrefs;   /* the XREF index's count + 1 when no XREF
                                node was found at or above lastSchema's
                                path (the index only grows); 0: unknown */
   uintptr_t soloOp;         /* VmdbPendingOp: the transaction's only
                                operation, kept out of the pending map
                                (then empty) until a second one comes or
                                the map is walked; 0: none */
   uintptr_t soloPath;       /* its path, an arena copy */
} VmdbCtxPriv;

/* A block of a context's pending arena; its bytes follow the record.
 * Chunks are chained newest first. */
typedef struct REL_PACKED VmdbArenaChunk {
   uintptr_t older;
   uint32 size;
   uint32 used;
} VmdbArenaChunk;

/* Atomic operations need the state word aligned (heap blocks are). */
static_assert(offsetof(VmdbCtxPriv, state) % 4 == 0, "aligned state");

/* The state word of a private block, for the atomic operations (the
 * record is packed, so the member's address is formed by hand). */
static inline int32 *
VmdbCtxStateWord(VmdbCtxPriv *priv)
{
   return reinterpret_cast<int32 *>(reinterpret_cast<char *>(priv) +
                                    offsetof(VmdbCtxPriv, state));
}

/* The path and value of an update record: its heap links, or its
 * pointers when the links are 0. */
static inline const char *
VmdbUpdateGetPath(const RelAllocator *a, const VmdbUpdate *u)
{
   uintptr_t off = u->pathOff;
   return off != 0 ? reinterpret_cast<const char *>(a->base + off) : u->path;
}

static inline const char *
VmdbUpdateGetValue(const RelAllocator *a, const VmdbUpdate *u)
{
   uintptr_t off = u->valueOff;
   return off != 0 ? reinterpret_cast<const char *>(a->base + off)
                   : u->value;
}

/*
 * VmdbCbMarkPending --
 *    allocator: the database's (its handle, which begins with it, will
 *    do); cb: a callback record; update: the change. Sets the record's
 *    pending flag; with VMDB_CB_LIST also records the change in its
 *    change map, replacing an undelivered change of the same path.
 *    Returns 0, or -7 when a copy or the map insertion fails.
 */
int VmdbCbMarkPending(RelAllocator *allocator, VmdbCallback *cb,
                      const VmdbUpdate *update);

/* Frees a change map (root offset, 0 does nothing) with its entries. */
void VmdbCbFreeChangeMap(RelAllocator *allocator, uintptr_t changeMap);

/* The header of a change map (root offset) with its value-free function,
 * for walking and removing its entries. */
void VmdbCbChangeMap(const RelAllocator *allocator, uintptr_t changeMap,
                     StrMap *map);



/* TRUE when path ends in one of the places that hold key material by
 * where they are rather than by name: the X authority data of a console
 * (view/auth/#/data). "#" stands for any element. VmdbIsSecretName
 * counts these as secrets too. */
static inline bool
VmdbIsSecretPlace(const char *path, size_t len)
{
   static const char *const places[][4] = {
      {"view", "auth", "#", "data"},
   };
   for (const auto &place : places) {
      size_t end = len;
      bool match = true;
      for (size_t i = 4; i-- > 0 && match;) {
         size_t start = end;
         while (start > 0 && path[start - 1] != '/') {
            start--;
         }
         size_t n = end - start, k = strlen(place[i]);
         match = strcmp(place[i], "#") == 0
                    ? n > 0 && path[start] == '#'
                    : n == k && memcmp(path + start, place[i], k) == 0;
         if (start == 0 && i > 0) {
            match = false;
         }
         end = start > 0 ? start - 1 : 0;
      }
      if (match) {
         return true;
      }
   }
   return false;
}

/* TRUE when the last component of path names a secret: "passwd",
 * "password", "pass", "clientSecret", "serverSecret", "configProtectKey"
 * (an exported key), or a name ending in "Password" or "Pwd". */
static inline bool
VmdbIsSecretName(const char *path)
{
   static const char *const names[] = {"passwd",       "password",
                                       "pass",         "clientSecret",
                                       "serverSecret", "configProtectKey"};
   static const char *const suffixes[] = {"Password", "Pwd"};
   if (path == NULL) {
      return false;
   }
   size_t len = strlen(path);
   if (len > 0 && path[len - 1] == '/') {
      len--;
   }
   size_t start = len;
   while (start > 0 && path[start - 1] != '/') {
      start--;
   }
   const char *leaf = path + start;
   size_t n = len - start;
   for (const char *name : names) {
      if (strlen(name) == n && memcmp(leaf, name, n) == 0) {
         return true;
      }
   }
   for (const char *suffix : suffixes) {
      size_t k = strlen(suffix);
      if (n >= k && memcmp(leaf + n - k, suffix, k) == 0) {
         return true;
      }
   }
   return VmdbIsSecretPlace(path, len);
}

/* The text to log for value at path: a secret (VmdbIsSecretName) is
 * never written out. */
static inline const char *
VmdbLoggedValue(const char *path, const char *value)
{
   if (value != NULL && VmdbIsSecretName(path)) {
      return "<hidden>";
   }
   return value != NULL ? value : "(null)";
}

/* As VmdbLoggedValue, and hidden too when the schema node of path lets
 * no peer touch it (flags 0: keys). Takes the database lock. */
const char *VmdbDbLoggedValue(VmdbDb *db, const char *path,
                              const char *value);


/*
 * The database.
 */

/* The handle, in its creator's memory. It begins with the allocator, so
 * a handle may be passed wherever an allocator is expected. */
struct VmdbDb {
   RelAllocator allocator;
   VmdbSecPolicy *secPolicy;
   uint8 ownsHandle;
   int32 instance;
   struct VmdbDbHeader *header;
};

/* The header, in the heap. Not packed: the mutex and the atomic words
 * need natural alignment. Map fields are offsets of root records. */
typedef struct VmdbDbHeader {
   uintptr_t tupleMap;        /* StrMap: concrete path -> VmdbTuple */
   uintptr_t schemaMap;       /* StrMap: schema path -> VmdbSchemaNode */
   uintptr_t xrefIndex;       /* PathMap: XREF schema path -> fixed target
                                 (heap copy) or 0 */
   uintptr_t subscriptions;   /* PathMap: served prefix -> connection */
   uintptr_t cnxMap;          /* StrMap: /db/connection/#<id>/ -> connection */
   uintptr_t cbtree;          /* the callback trie's root record */
   uintptr_t ctxList;         /* first VmdbCtxPriv, newest first */
   uintptr_t wqPool;          /* WqPoolHeader */
   uint64 elementCounter;     /* pre-incremented by Vmdb_NewArrayIndex */
   SyncRecMutex mutex;
   uintptr_t prefix;          /* heap copy of the name prefix or 0 */
   uint32 refCount;           /* atomic */
   uint32 instanceCounter;    /* atomic, post-incremented per handle */
   int32 debugLevel;
   VmdbDebugHook debugHook;
   int32 syncCommit;          /* 1 at creation */
   uint64 tupleRemovals;      /* nodes taken out of the tuple map */
   uint64 tupleInserts;       /* nodes put into it */
   uintptr_t lastInsert;      /* the tuple map's newest node, valid while
                                 tupleRemovals is lastInsertRemovals */
   uint64 lastInsertRemovals;
   StrMapIndex tupleIndex;    /* the tuple map's nodes by path */
   StrMapIndex schemaIndex;   /* the schema map's */
} VmdbDbHeader;

/* A tuple: one per concrete path ever set and not removed. Its value's
 * storage follows the record (valueInline), or a block of its own whose
 * offset (0: none) is the word behind the record: no word of the record
 * itself is spent on where the value is. Every tuple has at least
 * VMDB_TUPLE_MIN_ROOM bytes behind it. */
typedef struct REL_PACKED VmdbTuple {
   uint64 seq;
   uint8 set : 1;             /* 0: a tombstone keeping its number */
   uint8 valueInline : 1;     /* the storage follows this record */
   uint8 inNode : 1;          /* the record lives in its map node's block */
   uintptr_t policyCache;     /* the policy's first path-cache word; the
                                 second starts from 0 at every check */
   uint32 valueRoom;          /* bytes the value's storage holds; 0: none
                                 known (a block of its own, exact size) */
} VmdbTuple;

#define VMDB_TUPLE_MIN_ROOM sizeof(uintptr_t)

/* Where a tuple's value is kept: behind the record, or a block of its
 * own (NULL when there is none). valueRoom bytes. */
static inline char *
VmdbTupleStore(const RelAllocator *a, const VmdbTuple *t)
{
   char *behind = reinterpret_cast<char *>(const_cast<VmdbTuple *>(t) + 1);
   if (t->valueInline) {
      return behind;
   }
   uintptr_t off;
   memcpy(&off, behind, sizeof off);
   return VmdbHeapAt<char>(a, off);
}

/* The tuple's value; NULL for no value and for "". */
static inline const char *
VmdbTupleValue(const RelAllocator *a, const VmdbTuple *t)
{
   const char *store = VmdbTupleStore(a, t);
   return store != NULL && store[0] != '\0' ? store : NULL;
}

/* Moves the tuple's value to block (room bytes, a block of its own; NULL
 * for none). The value it had is dropped first (VmdbTupleDropValue). */
static inline void
VmdbTupleSetBlock(const RelAllocator *a, VmdbTuple *t, char *block,
                  uint32 room)
{
   uintptr_t off = VmdbHeapOff(a, block);
   t->valueInline = 0;
   t->valueRoom = block != NULL ? room : 0;
   memcpy(t + 1, &off, sizeof off);
}

/* Storage for a value of len bytes, with slack for its next values. */
static inline uint32
VmdbTupleRoom(size_t len)
{
   return (uint32)((len + 8) & ~(size_t)7);
}

/* Storage for a value of len bytes behind fixed bytes of one block: what
 * the block holds anyway, VMDB_TUPLE_MIN_ROOM at least. The process heap
 * hands out 16n + 8 bytes (24 at least); the slack, at most 15 bytes, is
 * room for the next values. */
static inline uint32
VmdbTupleBlockRoom(size_t fixed, size_t len)
{
   size_t want = fixed + (len + 1 > VMDB_TUPLE_MIN_ROOM ? len + 1 : VMDB_TUPLE_MIN_ROOM);
   size_t block = want <= 24 ? 24 : ((want + 7) | 15) - 7;
   return (uint32)(block - fixed);
}

/* Leaves the tuple without a value; a block of its own is freed. */
static inline void
VmdbTupleDropValue(RelAllocator *a, VmdbTuple *t)
{
   char *store = VmdbTupleStore(a, t);
   if (t->valueInline) {
      store[0] = '\0';
   } else if (store != NULL) {
      a->free(a, store);
      VmdbTupleSetBlock(a, t, NULL, 0);
   }
}

/* A schema node: one per schema path. Strings are heap copies or 0. */
typedef struct REL_PACKED VmdbSchemaNode {
   uint32 flags;
   uint32 type;
   uintptr_t defaultValue;
   uintptr_t target;          /* XREF: the pattern relative to the node,
                                 no trailing "/" */
   uintptr_t enumValues;      /* array of enumCount string offsets */
   uint32 enumCount;
   uintptr_t link;            /* set by VmdbDb_CopySchema */
   uintptr_t linkBase;
   uint8 oneOfAbove;          /* an ancestor is a one-of node */
   uint8 inNode;              /* the record and its strings live in its map
                                 node's block */
} VmdbSchemaNode;

/* An operation of an open transaction: the value of the pending map. */
typedef struct REL_PACKED VmdbPendingOp {
   uint32 action;             /* VmdbAction */
   uintptr_t value;           /* heap copy or 0 */
   uint64 seq;                /* the tuple's number + 1 at first touch */
   uint8 hasValue;
   uint8 local;
   uint8 testAndSet;
   uintptr_t store;           /* arena storage of value, kept while the
                                 value is empty */
   uint32 valueRoom;          /* bytes store holds */
   uintptr_t tupleNode;       /* the tuple map's node at first touch or 0 */
   uint64 tupleRemovals;      /* the header's counts then */
   uint64 tupleInserts;
} VmdbPendingOp;

/* A node of the tuple map (NULL: the path had none) found earlier, with
 * the header's counts then: a node stays valid while nothing was removed,
 * an absent answer while nothing was put in either. */
typedef struct VmdbTupleHint {
   StrMapNode *node;
   uint64 removals;
   uint64 inserts;
   uint8 known;
} VmdbTupleHint;

/* Headers of the database's maps, made on the stack around the root
 * records (with their value-free functions). */
void VmdbDbTupleMap(VmdbDb *db, StrMap *map);
void VmdbDbSchemaMap(VmdbDb *db, StrMap *map);
void VmdbDbCnxMap(VmdbDb *db, StrMap *map);
void VmdbDbXrefIndex(VmdbDb *db, PathMap *map);
void VmdbDbSubscriptions(VmdbDb *db, PathMap *map);
/* The tuple map's node of a concrete path, or NULL (lock held). Every
 * insertion into and removal from the tuple map goes to its index. */
StrMapNode *VmdbDbFindTuple(VmdbDb *db, const char *path);

/* The pending map of a context's private block, for reading. */
void VmdbPendingMap(const RelAllocator *a, uintptr_t root, StrMap *map);

/*
 * VmdbPending --
 *    A context's pending map for writing: its nodes, operations and value
 *    copies, and a synchronous commit's records, come from the context's
 *    arena and live until VmdbPendingReset, which ends a transaction
 *    without a walk over its entries. Made on the stack by
 *    VmdbCtxPendingMap; lock held.
 */
typedef struct VmdbPending {
   StrMap map;                /* first: the tree passes its allocator */
   RelAllocator *heap;        /* the database's */
   VmdbCtxPriv *priv;
} VmdbPending;

void VmdbCtxPendingMap(RelAllocator *heap, VmdbCtxPriv *priv,
                       VmdbPending *pending);

/* size bytes from the arena (8-byte multiples, not zeroed), or NULL. */
void *VmdbPendingTake(VmdbPending *pending, size_t size);

/* A copy of value with at least room bytes of storage, or NULL. */
char *VmdbPendingStrdup(VmdbPending *pending, const char *value,
                        uint32 *room);

/* An operation (not zeroed) with a copy of value right behind it, in
 * one piece: *copy receives the copy (NULL for NULL or ""), *room its
 * bytes. With path, *pathCopy receives a copy of it in the same piece.
 * NULL when the arena cannot grow. */
VmdbPendingOp *VmdbPendingNewOp(VmdbPending *pending, const char *value,
                                char **copy, uint32 *room,
                                const char *path = NULL,
                                char **pathCopy = NULL);

/* Puts the context's lone operation (soloOp) into the map: what walks
 * the map calls this first. 0 or -7. */
int VmdbPendingSettle(VmdbPending *pending);
int VmdbCtxSettlePending(RelAllocator *heap, VmdbCtxPriv *priv);

/* Empties the map and takes the arena back, keeping one chunk. */
void VmdbPendingReset(VmdbPending *pending);

/* Frees the arena; the map must be empty (VmdbPendingReset). */
void VmdbPendingFreeArena(RelAllocator *heap, VmdbCtxPriv *priv);

/* The view of the database's wait-queue pool. */
void VmdbDbPoolView(VmdbDb *db, WqPoolView *view);

/* The database lock: the installed policy's lock, then the recursive
 * database mutex; released in the other order. */
void VmdbDbLock(VmdbDb *db);
void VmdbDbUnlock(VmdbDb *db);

/* Declares (verify FALSE) or verifies one node. VmdbDb_AddSchema's
 * results; verifying gives 0 for an identical node, -2 when absent. */
int VmdbAddSchema(VmdbDb *db, const char *path, const VmdbSchemaInfo *info,
                  Bool verify);

/* The node of path's schema path: 0, -16 (no schema path), -2. */
int VmdbDbGetSchema(VmdbDb *db, const char *path, VmdbSchemaNode **node);
/* The same for a path already in schema form. */
int VmdbDbFindSchema(VmdbDb *db, const char *schemaPath,
                     VmdbSchemaNode **node);

/* value against node's type (path: the node's concrete path); the
 * failure is logged. 0, -11, -10. */
int VmdbDbCheckDataType(VmdbDb *db, const VmdbSchemaNode *node,
                        const char *path, const char *value);

/* 0 when the flags of path's node hold one of bits; -37, or the lookup's
 * code. */
int VmdbDbCheckProtection(VmdbDb *db, const char *path, uint32 bits);

/* Calls the debug hook when one is installed and the level is at least
 * minLevel. */
void VmdbDbDebugHook(VmdbDb *db, int32 minLevel);

/* Declares the database's own /db and /rmtDb subtrees. 0 or the first
 * negative declaration result; -1 when the walk does not end at its
 * starting depth. */
int VmdbDbDeclareSchema(VmdbDb *db);

/* Wakes the context's entry in the wait-queue pool; nothing when it is
 * on none. Returns 0. */
int VmdbDbSignalCtx(VmdbDb *db, VmdbCtxPriv *priv);


/*
 * Contexts.
 */

struct VmdbCtx {
   VmdbDb *db;                /* one reference held */
   VmdbCallbackFn callbackFn;
   VmdbCompletionFn completionFn;
   void *callbackCtx;
   VmdbWaitFn waitFn;
   uintptr_t pollWords[2];    /* the poll object and the waiter */
   uint8 owned;
   VmdbCtxPriv *priv;
};

/* Context states. */
#define VMDB_CTX_IDLE       0
#define VMDB_CTX_DELIVERING 1
#define VMDB_CTX_FREED      2

/* The database lock unless the context has VMDB_CTXFLAG_NOLOCK. */
static inline void
VmdbCtxLock(VmdbCtx *ctx)
{
   if ((ctx->priv->flags & VMDB_CTXFLAG_NOLOCK) == 0) {
      VmdbDbLock(ctx->db);
   }
}

static inline void
VmdbCtxUnlock(VmdbCtx *ctx)
{
   if ((ctx->priv->flags & VMDB_CTXFLAG_NOLOCK) == 0) {
      VmdbDbUnlock(ctx->db);
   }
}

/* Resolves the cross-references on the way to *path (context lock held):
 * *path becomes buffer (VMDB_PATH_BUF_SIZE) when it changed. 0, -16,
 * -18 (a value target unset), -22 (a loop). */
int VmdbCtxResolveXref(VmdbCtx *ctx, const char **path, char *buffer);
/* The same, and schemaOut (VMDB_PATH_BUF_SIZE) receives the schema form
 * of the resolved path; *nodeOut (may be NULL) its schema node when that
 * was the context's last one, else NULL. */
int VmdbCtxResolveXrefSchema(VmdbCtx *ctx, const char **path, char *buffer,
                             char *schemaOut,
                             VmdbSchemaNode **nodeOut = NULL);

/* Delivers the context's pending callbacks. 1, or 0 when the context was
 * freed during or before the delivery (it is gone then). */
int VmdbCtxDispatchCallbacks(VmdbCtx *ctx);

/* Takes reg out of the callback trie and frees it with its path and its
 * callback record (change map included); FALSE, with everything kept,
 * when the trie removal fails. Lock held; reg must be unlinked by the
 * caller. */
Bool VmdbCtxFreeRegistration(VmdbCtx *ctx, VmdbCbReg *reg);

/* The part of Vmdb_FreeCtx after the state went to freed: registrations,
 * list entry, private block, handle and the database reference. */
void VmdbCtxCompleteFree(VmdbCtx *ctx);

/*
 * Reading, writing and committing.
 */

typedef struct VmdbCnx VmdbCnx;

/* The user name a connection of the connection map was made for, or
 * NULL for none (lock held; the connection's own string). */
const char *VmdbCnxGetUser(VmdbDb *db, VmdbCnx *cnx);
/* A schema node was declared at path (lock held): publisher connections
 * whose subscriptions cover it queue it to send with their next change. */
void VmdbCnxSchemaAdded(VmdbDb *db, const char *path);

/* What one operation found for its path, each looked up at most once
 * (on the stack; zero it before use). */
typedef struct VmdbLookup {
   uint8 haveTuple;
   uint8 havePending;
   uint8 haveNode;
   uint8 hasValue;            /* set by VmdbCtxAccess */
   int nodeRet;
   VmdbTuple *tuple;
   StrMapNode *tupleNode;
   VmdbPendingOp *op;
   VmdbSchemaNode *node;
   const char *schemaPath;    /* the path's schema form, or NULL */
   /* Where the pending map's search for a missing path ended (the
    * parent-to-be, NULL for an empty map, and the side), for inserting
    * the path there while the map has the same count. */
   const char *pendingPath;   /* the path searched (pointer), or NULL */
   StrMapNode *pendingParent;
   uintptr_t pendingCount;
   uint8 pendingLeft;
} VmdbLookup;

/* One read or write of path (concrete and resolved; lock held), recorded
 * in the open transaction. GET: *value receives the value or NULL (valid
 * while the lock is held; absolute for a cross-reference, then in
 * scratch). SET: *value is the new value. lk may be NULL. Returns 0, 1
 * when a GET fell back to a default or linked source, or a code. */
int VmdbCtxAccess(VmdbCtx *ctx, uint32 action, Bool local, const char *path,
                  VmdbLookup *lk, const char **value, char *scratch);

/* 0 when path lies in the active branch of every one-of ancestor, -19
 * when not (lock held). lk may be NULL. */
int VmdbCtxCheckOneOf(VmdbCtx *ctx, const char *path, VmdbLookup *lk);

/* The security policy's decision for one access; 0 without policy or
 * with BYPASS_SECURITY; tuple NULL: looked up. */
int VmdbCtxCheckAccess(VmdbCtx *ctx, VmdbTuple *tuple, const char *path,
                       int action, const char *value);

/* The policy's decision on a whole list: 0, 1 (records checked one by
 * one), or -37. */
int VmdbCtxCheckCommit(VmdbCtx *ctx, VmdbUpdate *list);

/* Vmdb_Get (size >= 0 into buffer) and Vmdb_AllocGet (size -1: *alloc
 * gets a copy in db's heap, or from malloc for db NULL; NULL when
 * unset). */
int VmdbCtxGet(VmdbCtx *ctx, VmdbDb *db, const char *path, char **alloc,
               char *buffer, int size);
/* The end of a read (lock held): for size > 0 value goes into buffer
 * (-23 when it does not fit); a failure is logged against path. Returns
 * ret or the copy's failure. */
int VmdbCtxGetDone(VmdbCtx *ctx, const char *path, int ret, const char *value,
                   char *buffer, int size);

/* TRUE when nothing is or will be set at or under element. */
Bool VmdbCtxIsElementFree(VmdbCtx *ctx, const char *element);

/* Ends the transaction: mode 0 discards, 1 commits, 2 commits
 * asynchronously with token. The pending map is emptied either way.
 * -24 without transaction for modes 1 and 2, 1 for mode 0. */
int VmdbCtxEndTransaction(VmdbCtx *ctx, int mode, uint32 token);

/* Commits the open transaction's pending operations (pending: the
 * context's, VmdbCtxPendingMap); the caller holds the context's lock. */
int VmdbCtxCommit(VmdbCtx *ctx, VmdbPending *pending, Bool async,
                  uint32 token);

/* Checks list (sequence numbers, schema, types, policy) and applies it,
 * all under the database lock. cnx: the peer the records came from, or
 * NULL. -30 across subscriptions, -20 stale, -2 unknown path, -11/-10,
 * -37. *applied (may be NULL) is TRUE when applied locally. */
int VmdbDbCommit(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx, VmdbCnx *cnx,
                 Bool async, Bool *applied);
/* VmdbDbCommit with hints: NULL, or one per record of list (in its
 * order) that saves looking the record's tuple up again. */
int VmdbDbCommitHinted(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx,
                       VmdbCnx *cnx, Bool async, Bool *applied,
                       const VmdbTupleHint *hints);

/* Applies every SET and UNSET of list to the tuples, then marks the
 * callbacks. The first failure is returned (earlier records stay). */
int VmdbDbApply(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx);

/* One record's effect on the tuples. 1 for GET, 0, -7. */
int VmdbDbSetTuple(VmdbDb *db, uint32 action, const char *path, uint64 seq,
                   const char *value);

/* Marks the callbacks that list concerns and wakes their contexts. ctx:
 * the changer (NULL for a peer). Returns 0. */
int VmdbDbNotify(VmdbDb *db, VmdbUpdate *list, VmdbCtx *ctx);

/* Frees a list of update records linked by their pointers, with their
 * path and value copies (held through the pointers). */
void VmdbUpdateFreeList(RelAllocator *a, VmdbUpdate *list);

/* A command element named by a path (##<id>_<n>... or ##<n>...). */
struct VmdbCmdElement {
   char path[VMDB_PATH_BUF_SIZE];  /* the path made absolute */
   const char *name;               /* in path, right after "##" */
   size_t nameLen;                 /* up to the next "/" or the end */
   char cnxKey[VMDB_PATH_BUF_SIZE + 32];  /* "/db/connection/#<id>/" */
};

/* Parses path (relative to ctx's current path): 0, -16 for a bad path,
 * -6 when it has no command element. */
int VmdbCmdElementParse(VmdbCtx *ctx, const char *path, VmdbCmdElement *out);

#endif
