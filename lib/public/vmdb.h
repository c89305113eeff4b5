/* vmdb.h --
 *    The VM database: the database object with its schema store, and the
 *    contexts through which every read and write is made.
 *
 *    Every entry point returns 0 or a VmdbRet code (vmdbError.h) unless it
 *    says otherwise; a few return 1 as a second kind of success.
 */
#ifndef VMDB_H
#define VMDB_H

#include "relAllocator.h"
#include "vmdbError.h"
#include "vmdbType.h"
#include "vmdbUpdate.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbDb VmdbDb;
typedef struct VmdbCtx VmdbCtx;
typedef struct VmdbPoll VmdbPoll;
typedef struct VmdbSecPolicy VmdbSecPolicy;

/*
 * The function registered with a callback; the database only hands it
 * back to the context's CALLBACK_FN or COMPLETION_FN.
 */
typedef void (*VmdbCbFunction)(void);

/* CALLBACK_FN: (CALLBACK_CTX, registered function, change list or NULL). */
typedef void (*VmdbCallbackFn)(void *cbCtx, VmdbCbFunction fn,
                               VmdbUpdate *changes);
/* COMPLETION_FN: (CALLBACK_CTX, registered function, token, status). */
typedef void (*VmdbCompletionFn)(void *cbCtx, VmdbCbFunction fn,
                                 uint32 token, int32 status);
/* WAIT_FN: waits for progress; may lower the remaining time-out. */
typedef void (*VmdbWaitFn)(int32 *timeout);

/* Called before a failure is logged when the debug level asks for it. */
typedef void (*VmdbDebugHook)(void);

/*
 * The access-policy object: five operations, then the policy's own
 * fields. action: 0 read, 1 write, 2 unset. CheckChanges may be NULL.
 */
struct VmdbSecPolicy {
   VmdbSecPolicy *(*AddRef)(VmdbSecPolicy *policy);
   void (*Release)(VmdbSecPolicy *policy);
   Bool (*Lock)(VmdbSecPolicy *policy, Bool on);
   int (*CheckAccess)(VmdbSecPolicy *policy, const char *user,
                      const char *path, int action, const char *value,
                      uintptr_t *userCache, uintptr_t *pathCache);
   int (*CheckChanges)(VmdbSecPolicy *policy, const char *user,
                       uintptr_t *userCache, VmdbUpdate *changes);
};

/*
 * A schema node as declared or read. Strings may be NULL; NULL and ""
 * count as equal. enumValues holds enumCount strings (ENUM only); target
 * is the XREF target pattern; link and linkBase are set on nodes made by
 * VmdbDb_CopySchema.
 */
typedef struct VmdbSchemaInfo {
   uint32 flags;              /* VMDB_PROT_* */
   uint32 type;               /* VmdbType */
   const char *defaultValue;
   const char *target;
   const char **enumValues;
   uint32 enumCount;
   const char *link;
   const char *linkBase;
} VmdbSchemaInfo;


/*
 * The database.
 */

/* Vmdb_AllocDbEx on the process heap without a name prefix. */
int Vmdb_AllocDb(VmdbDb **db);

/* Creates a database whose records live in allocator's memory, with its
 * own /db subtree declared, and one reference. prefix names the FIFOs of
 * its synchronisation objects (NULL: anonymous). *db is NULL on failure:
 * -7 for memory, -1 when the mutex cannot be made, a declaration code. */
int Vmdb_AllocDbEx(const RelAllocator *allocator, const char *prefix,
                   VmdbDb **db);

/* Adds a reference; returns the new count. */
uint32 Vmdb_AddRefDb(VmdbDb *db);

/* Drops a reference; the last one destroys the database (the installed
 * policy is released). Returns the remaining count. */
uint32 Vmdb_ReleaseDb(VmdbDb *db);

/* Installs policy (one reference taken) once; a NULL or second policy
 * stops the program. Returns 0. */
int VmdbDb_SetSecPolicy(VmdbDb *db, VmdbSecPolicy *policy);
VmdbSecPolicy *VmdbDb_GetSecPolicy(VmdbDb *db);

/* The synchronous commit option, 1 at creation. */
void VmdbDb_SetOption(VmdbDb *db, int32 value);
int32 VmdbDb_GetOption(VmdbDb *db);

/* Logs the change and stores the level (>= 1: current-path failures,
 * >= 2: get, set and unset failures call the hook). */
void VmdbDb_SetDebugLevel(VmdbDb *db, int32 level);
void VmdbDb_SetDebugHook(VmdbDb *db, VmdbDebugHook hook);

/* Declares the node at path (absolute, ending in "/"; its parent must be
 * declared). Returns 1 when an identical node exists (protection flags
 * are not compared and stay), 0 when added; -6, -2 (no parent), -13
 * (another node there), -11/-10 (default refused by the type), -7. */
int VmdbDb_AddSchema(VmdbDb *db, const char *path, const VmdbSchemaInfo *info);

/* 0 when an identical node exists; -2 when none, -13 when it differs. */
int VmdbDb_VerifySchema(VmdbDb *db, const char *path,
                        const VmdbSchemaInfo *info);

/* Declares at path a copy of the schema subtree at join(path, source)
 * (as it is when the copy starts), linked to it so that unset values read
 * through to the source. Returns 0, -2 when the source is not declared,
 * or the first failing declaration's code. */
int VmdbDb_CopySchema(VmdbDb *db, const char *path, const char *source);

/* Sets the protection flags of every node of path's subtree, path
 * included. Returns 0. */
int VmdbDb_SetSchemaFlags(VmdbDb *db, const char *path, uint32 flags);

/* TRUE when the schema path of path (a missing final "/" added) is
 * declared. */
Bool VmdbDb_IsDeclared(VmdbDb *db, const char *path);

/* Fills info with copies (in the database heap) of the node of path's
 * schema path; free them with VmdbDb_FreeSchemaInfo. -16, -2, -7. */
int VmdbDb_GetSchemaInfo(VmdbDb *db, const char *path, VmdbSchemaInfo *info);
/* Frees the copies and clears info. Returns 0. */
int VmdbDb_FreeSchemaInfo(VmdbDb *db, VmdbSchemaInfo *info);

/* Called for each entry of a walk: (data, walked path, key, record: the
 * schema node or the tuple). A negative result stops the walk. */
typedef int (*VmdbWalkFn)(void *data, const char *path, const char *key,
                          void *record);

/* Under the lock, calls fn for every schema node (schema TRUE) or tuple
 * in path's subtree, in key order. Returns 0 or fn's negative result. */
int VmdbDb_WalkSubtree(VmdbDb *db, const char *path, Bool schema,
                       VmdbWalkFn fn, void *data);

/* The number of such entries; "/" counts the whole map. */
uint32 VmdbDb_CountEntries(VmdbDb *db, const char *path, Bool schema);


/*
 * Contexts.
 */

/* Context parameters of Vmdb_SetCtxParam / Vmdb_GetCtxParam. */
typedef enum VmdbCtxParam {
   VMDB_CTXPARAM_CALLBACK_FN = 1,      /* VmdbCallbackFn */
   VMDB_CTXPARAM_CALLBACK_CTX = 2,     /* pointer */
   VMDB_CTXPARAM_SKIP_OWN_CHANGES = 3, /* boolean */
   VMDB_CTXPARAM_WAIT_FN = 4,          /* VmdbWaitFn */
   VMDB_CTXPARAM_NAME = 5,             /* string, copied; NULL clears */
   VMDB_CTXPARAM_BYPASS_SECURITY = 6,  /* boolean */
   VMDB_CTXPARAM_COMPLETION_FN = 7,    /* VmdbCompletionFn; set only */
} VmdbCtxParam;

/* Context flag: the context's operations take no database lock (its user
 * already holds it). */
#define VMDB_CTXFLAG_NOLOCK 1

/* Clone flags of Vmdb_CloneCtx. */
#define VMDB_CLONE_USER      1  /* the same user name */
#define VMDB_CLONE_CALLBACKS 2  /* CALLBACK_FN, CALLBACK_CTX, WAIT_FN,
                                   SKIP_OWN_CHANGES, security word */
#define VMDB_CLONE_PATH      4  /* the same current path */
#define VMDB_CLONE_POLL      8  /* WAIT_FN and the same poll object */

/* Vmdb_AllocCtxEx with flags 0 and no user. */
int Vmdb_AllocCtx(VmdbDb *db, VmdbCtx **ctx);
/* Vmdb_AllocCtxEx with flags 0 and the given user. */
int Vmdb_AllocCtxWithUser(VmdbDb *db, const char *user, VmdbCtx **ctx);

/* A new context on db (one database reference), current path "/", with
 * the context flags and a copy of user (may be NULL). *ctx is NULL on
 * failure: -6 for a NULL database, -7. Free it with Vmdb_FreeCtx. */
int Vmdb_AllocCtxEx(VmdbDb *db, uint32 flags, const char *user,
                    VmdbCtx **ctx);

/* A new context on the source's database with the source's context flags
 * and what the VMDB_CLONE_* flags name. A current path that can no longer
 * be set leaves the clone at "/". *ctx is NULL on failure. */
int Vmdb_CloneCtx(VmdbCtx *src, uint32 flags, VmdbCtx **ctx);

/* Frees the context and drops its database reference; from inside the
 * context's own delivery the free completes when the delivery ends.
 * NULL is ignored. */
void Vmdb_FreeCtx(VmdbCtx *ctx);

VmdbDb *Vmdb_GetDb(VmdbCtx *ctx);

/* Copies the current path (at most 254 characters) into buffer
 * (VMDB_PATH_BUF_SIZE bytes). Returns 0. */
int Vmdb_GetCurrentPath(VmdbCtx *ctx, char *buffer);

/* Resolves path against the current path and its cross-references and
 * makes it the current path; it must be declared. -16, -2, -7 (the old
 * path stays). */
int Vmdb_SetCurrentPath(VmdbCtx *ctx, const char *path);

/* Delivers the context's callbacks from poll's loop (leaving any poll
 * object it was on). -9 for a NULL poll object, -7. */
int Vmdb_PollRegister(VmdbCtx *ctx, VmdbPoll *poll);
/* Leaves the poll object; nothing when the context is on none. */
void Vmdb_PollUnregister(VmdbCtx *ctx);

/* Sets a parameter (functions and pointers passed as uintptr_t); -6 for
 * an unknown number. */
int Vmdb_SetCtxParam(VmdbCtx *ctx, int param, uintptr_t value);
/* Reads a parameter (NAME: the context's own string); -6 for an unknown
 * number and for COMPLETION_FN. */
int Vmdb_GetCtxParam(VmdbCtx *ctx, int param, uintptr_t *value);

/* *user := a copy of the context's user name, in db's heap (free with
 * the database allocator) or, for db NULL, from malloc (free with free).
 * *user is left as it was when the context has no user. 0 or -7. */
int Vmdb_GetCtxUser(VmdbCtx *ctx, VmdbDb *db, char **user);

/* The debug level and hook of the context's database. */
void Vmdb_SetDebugLevel(VmdbCtx *ctx, int32 level);
void Vmdb_SetDebugHook(VmdbCtx *ctx, VmdbDebugHook hook);

/*
 * Transactions. Every read and write of an open transaction is recorded
 * and checked at commit against what was read (-20 "Stale data" when a
 * value it read or wrote changed meanwhile; nothing is applied then).
 */

/* Opens the context's transaction; -21 when one is open. */
int Vmdb_BeginTransaction(VmdbCtx *ctx);
/* Commits (commit TRUE) or discards, and closes the transaction either
 * way. The commit's code; -24 when none is open and commit is TRUE, 1
 * when none is open and commit is FALSE. */
int Vmdb_EndTransaction(VmdbCtx *ctx, Bool commit);
/* The same, committing asynchronously with token. */
int Vmdb_EndTransactionAsync(VmdbCtx *ctx, Bool commit, uint32 token);
Bool Vmdb_NotInTransaction(VmdbCtx *ctx);


/*
 * Values. Paths are relative to the current path; a write outside a
 * transaction commits on its own. -16 for a path that cannot be joined,
 * -2 for an undeclared one, -19 under an inactive one-of branch.
 */

/* The value into buffer (size bytes, the empty string when unset): 0, 1
 * when it is the schema default, -23 when it does not fit, -6 for a
 * negative size. Size 0 copies nothing. */
int Vmdb_Get(VmdbCtx *ctx, const char *path, char *buffer, int size);
/* *out := a copy in db's heap (db NULL: from malloc, free with free), or
 * NULL when unset. 0, 1 (default), -7, or a code. */
int Vmdb_AllocGet(VmdbCtx *ctx, VmdbDb *db, const char *path, char **out);
/* Sets a string value (checked against the node's type: -11/-10). */
int Vmdb_Set(VmdbCtx *ctx, const char *path, const char *value);
/* Sets only when the value differs; *changed (may be NULL) tells. */
int Vmdb_SetIfChanged(VmdbCtx *ctx, const char *path, const char *value,
                      Bool *changed);
/* Unsets the node and its whole subtree. */
int Vmdb_Unset(VmdbCtx *ctx, const char *path);
/* Drops a command element (.../##x/) in this database only; without
 * force only an element made for a peer (name with "_"). */
int Vmdb_LocalArrayUnset(VmdbCtx *ctx, const char *path, Bool force);
/* 1 when no value is held (an element: nothing set under it), 0 when
 * set, or a code. */
int Vmdb_IsUnset(VmdbCtx *ctx, const char *path);
/* 0 when the value (or default) equals value, 1 when it differs; NULL
 * equals "". */
int Vmdb_TestEqual(VmdbCtx *ctx, const char *path, const char *value);

/* Integers ("%lld" text); -11 when the text does not scan. GetInt also
 * refuses values of 2^32 and more and gives the low 32 bits of others. */
int Vmdb_GetInt64(VmdbCtx *ctx, const char *path, int64 *out);
int Vmdb_GetInt(VmdbCtx *ctx, const char *path, int32 *out);
int Vmdb_SetInt64(VmdbCtx *ctx, const char *path, int64 value);
int Vmdb_SetInt(VmdbCtx *ctx, const char *path, int32 value);
int Vmdb_SetIntIfChanged(VmdbCtx *ctx, const char *path, int32 value,
                         Bool *changed);
/* Booleans: any non-zero integer is TRUE; written "1" / "0". */
int Vmdb_GetBool(VmdbCtx *ctx, const char *path, Bool *out);
int Vmdb_SetBool(VmdbCtx *ctx, const char *path, Bool value);
int Vmdb_SetBoolIfChanged(VmdbCtx *ctx, const char *path, Bool value,
                          Bool *changed);
/* Binary values, stored as Base64 text. Get: *size in: the buffer's
 * size, out: the bytes written (0 when unset), or the size needed with
 * -23; -1 when the text does not decode. */
int Vmdb_GetBinary(VmdbCtx *ctx, const char *path, uint8 *buffer,
                   size_t *size);
int Vmdb_SetBinary(VmdbCtx *ctx, const char *path, const uint8 *bytes,
                   size_t length);

/* Makes a new element name for the array at arrayPath (".../#" or
 * ".../##"), unique in the database; out (VMDB_PATH_BUF_SIZE bytes)
 * receives it relative to the current path. Returns 1, or a code. */
int Vmdb_NewArrayIndex(VmdbCtx *ctx, const char *arrayPath, char *out);
/* Calls the context's WAIT_FN (which may lower its own copy of timeout)
 * until path's value equals value (untilEqual) or differs from it.
 * Returns 0 when reached, 1 when the time-out reached 0, -40 without
 * WAIT_FN, -14 when the connection serving path fails or goes, or a
 * read's code. */
int Vmdb_WaitForValue(VmdbCtx *ctx, const char *path, const char *value,
                      Bool untilEqual, int32 timeout);
/* 1 when path's command element was made here (no "_" in its name), 0
 * when made for a peer, -6 without a "/##" element. */
int Vmdb_IsLocalCmd(const char *path);
/* Vmdb_Set whose own transaction (outside one) commits through
 * Vmdb_EndTransactionAsync with token 0. */
int Vmdb_SetAsync(VmdbCtx *ctx, const char *path, const char *value);
/* Asks the installed policy whether ctx's user may do action (0 read,
 * 1 write, 2 unset) on path, given the path's committed value. 0, -37
 * (VMDB_E_ACCESS) when refused, or another code (logged). */
int Vmdb_CheckAccess(VmdbCtx *ctx, const char *path, int action);


/*
 * Change callbacks. A registration's function is handed back to the
 * context's CALLBACK_FN (or COMPLETION_FN) on the thread that serves the
 * context's poll object, never inside the commit that caused it.
 */

/* Mask bits of a registration. */
#define VMDB_CBMASK_SUBTREE 1  /* changes below the node concern it too */
#define VMDB_CBMASK_LIST    2  /* deliver the list of changed paths */
#define VMDB_CBMASK_HELD    4  /* wait while the hold count is raised */

/* Registers fn on path (resolved against the current path; it may hold
 * "#" patterns and must be declared) with mask. 0, -16, -2, -7. */
int Vmdb_RegisterCallback(VmdbCtx *ctx, const char *path, uint32 mask,
                          VmdbCbFunction fn);
/* One of a run of registrations. */
typedef struct VmdbCbRequest {
   const char *path;
   uint32 mask;
   VmdbCbFunction fn;
} VmdbCbRequest;
/* Vmdb_RegisterCallback for each of the n requests in their order (the
 * last one is then the newest), all or none: 0, or the code of the first
 * refused (logged as there), with none of them registered. */
int Vmdb_RegisterCallbacks(VmdbCtx *ctx, const VmdbCbRequest *requests,
                           size_t n);
/* The same, with VMDB_CBMASK_LIST forced, delivered through
 * COMPLETION_FN with the token and status of each group's first change. */
int Vmdb_RegisterCompletionCallback(VmdbCtx *ctx, const char *path,
                                    uint32 mask, VmdbCbFunction fn);
/* Removes the newest plain (completion) registration of fn on path;
 * safe inside a delivery (it then receives nothing more). 0, 1 when there
 * is none, -16. */
int Vmdb_UnregisterCallback(VmdbCtx *ctx, const char *path,
                            VmdbCbFunction fn);
int Vmdb_UnregisterCompletionCallback(VmdbCtx *ctx, const char *path,
                                      VmdbCbFunction fn);
/* hold TRUE raises, FALSE lowers the context's hold count; reaching 0
 * wakes the context so that its held registrations are delivered. */
void Vmdb_HoldCallbacks(VmdbCtx *ctx, Bool hold);


/*
 * Navigation and tree utilities. Paths are resolved against the current
 * path (-16 when impossible); out buffers are VMDB_PATH_BUF_SIZE bytes
 * and receive paths relative to the current path unless stated. Children
 * come from the schema, array elements from the values: in an open
 * transaction pending sets are listed and pending unsets hidden.
 */

/* The first declared child of path (an array child gives the pattern
 * "x/#/"). 0, 1 when it has none, or a code. */
int Vmdb_GetFirstChild(VmdbCtx *ctx, const char *path, char *out);
/* The next sibling of path; for an element or the pattern "x/#" the next
 * existing element in byte order of the names (#10 before #2). 0, 1 at
 * the end, or a code. */
int Vmdb_GetNextSibling(VmdbCtx *ctx, const char *path, char *out);
/* The parent, relative to the current path; -16 at the root. */
int Vmdb_GetParent(VmdbCtx *ctx, const char *path, char *out);
/* The absolute path after cross-reference resolution. 0 or a code. */
int Vmdb_GetAbsPath(VmdbCtx *ctx, const char *path, char *out);
/* path relative to the current path (no resolution). 0 or -16. */
int Vmdb_GetRelPath(VmdbCtx *ctx, const char *path, char *out);
/* *empty := TRUE when the array (last component beginning with "#") has
 * no element. 0, -6 for a non-array path, or a code. */
int Vmdb_IsArrayEmpty(VmdbCtx *ctx, const char *arrayPath, Bool *empty);
/* *count := the number of elements of the array. 0, -6, or a code. */
int Vmdb_GetArrayCount(VmdbCtx *ctx, const char *arrayPath, int32 *count);
/* 0 when path is declared, 1 when not, or a code. */
int Vmdb_CheckSchemaPath(VmdbCtx *ctx, const char *path);
/* TRUE when path (made absolute through ctx; ctx may be NULL) has the
 * schema path pattern; both end in "/". */
Bool Vmdb_PathMatchesSchema(VmdbCtx *ctx, const char *path,
                            const char *pattern);
/* TRUE when path (empty or ending in "/") is declared and, for an XREF
 * node, holds its own value. */
Bool Vmdb_IsValidPath(VmdbCtx *ctx, const char *path);
/* 1 when every tuple under path lies inside a command element ("/##")
 * or there is none, 0 when one does not or path has no "#" component;
 * or a code. */
int Vmdb_IsCmdOnlySubtree(VmdbCtx *ctx, const char *path);

/* Visitor of Vmdb_WalkTree: (context, absolute path, data); a negative
 * result stops the walk and is returned. */
typedef int (*VmdbTreeVisitFn)(VmdbCtx *ctx, const char *path, void *data);
#define VMDB_WALK_PREORDER  0
#define VMDB_WALK_POSTORDER 1
/* Depth-first walk of path's subtree (path included): every declared
 * child, every existing array element, only the active branch of a
 * one-of node; patterns are not visited. 0, -6 (NULL pointer, undeclared
 * path), or the visitor's or a navigation call's code. */
int Vmdb_WalkTree(VmdbCtx *ctx, const char *path, VmdbTreeVisitFn visit,
                  void *data, int order);
/* Sets (if changed) under dstPath in dst every value of srcPath's
 * subtree in src. 0 or the first code. */
int Vmdb_CopyTree(VmdbCtx *src, VmdbCtx *dst, const char *srcPath,
                  const char *dstPath);
/* 1 when a value of srcPath's subtree in src differs at the same place
 * under dstPath in dst, 0 when all are equal (nodes only under dstPath
 * are not looked at), or a code. */
int Vmdb_CompareTree(VmdbCtx *src, VmdbCtx *dst, const char *srcPath,
                     const char *dstPath);
/* Adds to dst's open transaction a SET of every set tuple of srcPath's
 * subtree in src, at the same place under dstPath (an existing pending
 * operation of that path is replaced). 0, -16, -24 (dst not in a
 * transaction), -7. */
int Vmdb_CopyTreeToTransaction(VmdbCtx *src, VmdbCtx *dst,
                               const char *srcPath, const char *dstPath);
/* Copies every tuple of srcPath's subtree to the same place under
 * dstPath as one commit (tombstones stay "not set"). Outside a
 * transaction only: -21 otherwise. 0 or the commit's code. */
int Vmdb_CopyTreeDirect(VmdbCtx *ctx, const char *srcPath,
                        const char *dstPath);
/* On a message node as the current path: *text := the text of the
 * chosen answer (malloc'd, free with free) or NULL. 0, 1 when a custom
 * choice matches no element (*text "Cancel"), or a read's code. */
int VmdbMsg_GetChoiceText(VmdbCtx *ctx, char **text);

#ifdef __cplusplus
}
#endif

#endif
