/* vmuserSecPolicyInt.h --
 *    The per-user policy's object, its shared state and records, and the
 *    calls between its files. Links in the state are offsets from the
 *    allocator's base, 0 for none.
 */
#ifndef VMUSER_SEC_POLICY_INT_H
#define VMUSER_SEC_POLICY_INT_H

#include "lookupTable.h"
#include "pathInfoTable.h"
#include "relAllocator.h"
#include "syncRecMutex.h"
#include "vmdb.h"
#include "vmuserSecPolicy.h"
#include "vm_basic_types.h"

namespace vmusp {

/* Object types of top-table entries. */
enum { OBJ_HOST = 0, OBJ_VM = 1 };

/* Check functions of a rule. */
enum { CHECK_NONE = 0, CHECK_CFGPATH = 1, CHECK_VMCMD = 2 };

/* The rule tables, in the state's order. */
enum { RULES_VM = 0, RULES_REGVM = 1, RULES_LIST = 2, RULES_STATS = 3,
       RULES_HOST = 4, RULES_COUNT = 5 };

/* Positions and session ids mirrored from a database stay below this. */
enum { MAX_SLOT = 1 << 20 };

struct REL_PACKED VmRecord {
   uintptr_t cfgPath;
   uintptr_t privateUser;
};

struct REL_PACKED SessionRecord {
   int32 id;
   uintptr_t user;
   uint32 hostRights;
   uint8 local;
   LookupTable vmRights;       /* position -> VmRightsEntry */
};

struct REL_PACKED VmRightsEntry {
   int32 pos;
   uint32 rights;
   uint8 getsAdmin;
};

struct REL_PACKED TopEntry {
   int32 pos;
   int32 type;                 /* OBJ_* */
   uintptr_t rules;            /* offset of the rule PathInfoTable */
};

struct REL_PACKED Rule {
   uint32 mask[3];             /* read, write, unset */
   uint32 check[3];            /* CHECK_* */
};

struct REL_PACKED PendingUser {
   uintptr_t user;             /* 0: none */
   uintptr_t cfgPath;
};

/* Not packed: the mutex needs its natural alignment. */
struct State {
   int32 refCount;
   SyncRecMutex mutex;
   uintptr_t hostId;
   uintptr_t qobUser;
   uint8 qobUserEnabled;
   uint8 publisher;
   PathInfoTable top;
   PathInfoTable rules[RULES_COUNT];
   LookupTable vms;
   LookupTable sessions;
   LookupTable pending;
   VmuSPSessionFn newSessionFn;
   void *newSessionData;
   VmuSPSessionFn deleteSessionFn;
   void *deleteSessionData;
   uintptr_t createRightsFile;
};

struct Policy {
   VmdbSecPolicy ops;          /* first: the database's view */
   VmdbCtx *ctx;
   VmdbDb *db;
   VmdbPoll *poll;
   State *state;
   RelAllocator allocator;
   int32 objectRefs;           /* references of this object */
   Bool registered;            /* RegisterPoll's registrations exist */
   Bool registeredPublisher;   /* ... as the publisher's */
};

/* The per-user policy behind policy, or NULL for NULL or another kind. */
Policy *AsPolicy(VmdbSecPolicy *policy);

/* Heap helpers. */
template <class T>
inline T *
At(const Policy *p, uintptr_t off)
{
   return off == 0 ? nullptr : reinterpret_cast<T *>(p->allocator.base + off);
}

inline uintptr_t
Off(const Policy *p, const void *ptr)
{
   return ptr == nullptr ? 0 : (uintptr_t)ptr - p->allocator.base;
}

inline const char *
Str(const Policy *p, uintptr_t off)
{
   return At<const char>(p, off);
}

/* A copy of s in the heap (0 for NULL); stops the process when memory
 * runs out. */
uintptr_t HeapStrdup(Policy *p, const char *s);
void HeapFree(Policy *p, uintptr_t off);

/* The state's lock. */
void LockState(Policy *p);
void UnlockState(Policy *p);

/* Stops the process for a database failure of the publisher's own
 * writes or of a replica's load. */
NORETURN void StopNotImplemented(void);

/* Record look-ups (lock held). */
SessionRecord *FindSession(Policy *p, int32 id);
int32 FindVm(Policy *p, const char *cfgPath);

/* Records made while mirroring a database (lock held): the VM at pos
 * with its top-table entries, replacing one that is there. */
void PutVm(Policy *p, int32 pos, const char *cfgPath, const char *privateUser,
           const char *vmPath, const char *regIndex, const char *listIndex);
/* Frees the VM at pos and its top-table entries; FALSE when none. */
Bool DropVm(Policy *p, int32 pos);
/* A session at id, replacing one that is there; its VM rights start
 * empty. */
SessionRecord *PutSession(Policy *p, int32 id, const char *user,
                          uint32 hostRights, Bool local);
/* Frees the session at id with its VM rights; FALSE when none. */
Bool DropSession(Policy *p, int32 id);
void SetVmRights(Policy *p, SessionRecord *s, int32 pos, uint32 rights,
                 Bool getsAdmin);
void ClearVmRights(Policy *p, SessionRecord *s, int32 pos);
/* Sets the private user of the VM at pos (NULL clears). */
void SetPrivateUser(Policy *p, int32 pos, const char *user);

/* What user may do to the file at path: bits 1 (opens for reading), 2
 * (status can be read) and 4 (opens for writing), each tried on its own
 * and never creating or truncating; -1 when it cannot be checked for
 * that user. As root the tries run in a child that takes user's groups
 * and ids; otherwise only the process's own user is tried for real and
 * other users get the mode bits with their groups. */
int FileAccessAs(const char *user, const char *path);

/* The password verifier in force. */
Bool VerifyPassword(const char *user, const char *password);

/* The policy context's wait function: one second, then the remaining
 * time (microseconds) lowered by what passed. */
void WaitOneSecond(int32 *timeout);

/* The CALLBACK_FN of the policy's context (cbCtx: the object): hands the
 * change list to the registration's handler. */
void VmuSPCallbackFn(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes);

/* Decimal text of a position or session id; FALSE when it is not one. */
Bool ParseId(const char *text, size_t len, int32 *id);

} // namespace vmusp

#endif
