/* vmdbInt.h --
 *    Records of the VM database kept in its heap that more than one of
 *    its files reads: a context's private block, change-callback records
 *    and registrations, and the change entries of a callback's map. All
 *    links are offsets from the allocator's base, 0 for NULL.
 */
#ifndef VMDB_INT_H
#define VMDB_INT_H

#include <stddef.h>

#include "relAllocator.h"
#include "vmdbUpdate.h"
#include "vm_basic_types.h"

/* Mask bits of a callback registration. */
#define VMDB_CB_SUBTREE 1   /* changes below the registered node concern it */
#define VMDB_CB_LIST    2   /* record the changes and deliver them */
#define VMDB_CB_HELD    4   /* wait while the context's hold count is up */

/* The function a client registers; the database only hands it back to
 * the context's CALLBACK_FN or COMPLETION_FN. */
typedef void (*VmdbCbFunction)(void);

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
} VmdbCtxPriv;

/* Atomic operations need the state word aligned (heap blocks are). */
static_assert(offsetof(VmdbCtxPriv, state) % 4 == 0, "aligned state");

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

#endif
