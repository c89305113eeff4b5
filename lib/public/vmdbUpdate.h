/* vmdbUpdate.h --
 *    VmdbUpdate: one change of a commit, also the element of the change
 *    lists given to callbacks and of the list given to a security
 *    policy's commit check.
 */
#ifndef VMDB_UPDATE_H
#define VMDB_UPDATE_H

#include "relAllocator.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VmdbAction {
   VMDB_ACTION_GET = 0,
   VMDB_ACTION_SET = 1,
   VMDB_ACTION_UNSET = 2,
} VmdbAction;

/* Kept in the database heap. The pointer fields are filled for callbacks
 * and the policy's commit check; the offset fields link the record in
 * the heap. */
typedef struct REL_PACKED VmdbUpdate {
   struct VmdbUpdate *next;
   uint32 action;       /* VmdbAction */
   uint8 local;         /* an UNSET for this database only */
   uint8 testAndSet;    /* read in the transaction before it was written */
   char *path;
   char *value;         /* NULL for no value */
   uintptr_t nextOff;
   uintptr_t pathOff;
   uintptr_t valueOff;  /* 0 for no value */
   uint64 seq;          /* the sequence number the record expects to give */
   uint32 ignored;      /* a peer's record on an undeclared path */
   int32 status;        /* result of an asynchronous commit */
   uint32 token;        /* the asynchronous commit's token, else 0 */
} VmdbUpdate;

#ifdef __cplusplus
}
#endif

#endif
