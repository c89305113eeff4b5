/* vmdbCnx.cpp --
 *    Connections to peer databases: the record and its lifetime, the
 *    handshake, the pump that turns pipe readiness and database changes
 *    into sends and receives on the poll loop, failing and
 *    disconnecting, and the process-wide table through which poll
 *    handlers find a connection by id (they never hold a pointer).
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "intMap.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"

namespace {

// Divides the connection timeouts and the keep-alive period. VmdbCnxSetTimeoutScale turns 0 into
// 1, so the divisions need no check.
uint32 gTimeoutScale = 1;

// The lock guards both the map and lastId. The map's values are bare pointers that count as no
// reference, which is why VmdbCnxTable_Lookup has to take one itself before it lets go of the
// lock.
struct CnxTable {
   SyncMutex lock;
   IntMap *map;
   uint32 lastId;
};

CnxTable *gTable;

// Made on first use without a lock. Threads may race to build a table, but one exchange succeeds;
// a loser destroys its own and takes the winner's, which the failed exchange has written into
// expected. Running out of memory ends the process.
CnxTable *
Table()
{
   CnxTable *t = __atomic_load_n(&gTable, __ATOMIC_ACQUIRE);
   if (t != NULL) {
      return t;
   }
   t = static_cast<CnxTable *>(calloc(1, sizeof *t));
   if (t == NULL || !SyncMutex_Init(&t->lock, NULL) ||
       (t->map = IntMap_Create()) == NULL) {
      PANIC_MEM_FAILURE();
   }
   CnxTable *expected = NULL;
   if (!__atomic_compare_exchange_n(&gTable, &expected, t, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      IntMap_Destroy(t->map);
      SyncMutex_Destroy(&t->lock);
      free(t);
      t = expected;
   }
   return t;
}

// Handlers are given the id in place of the pointer, so one that fires after the connection has
// left the table finds nothing instead of touching freed memory.
void *
IdData(VmdbCnx *cnx)
{
   return reinterpret_cast<void *>((uintptr_t)cnx->id);
}

/* The connection of a poll handler's data with a reference, or NULL. */
VmdbCnx *
FromData(void *data)
{
   return VmdbCnxTable_Lookup((uint32)reinterpret_cast<uintptr_t>(data));
}

// Without a pipe the answer is 0, so tests for a state bit fail and callers need not look at the
// pipe first.
uint32
State(VmdbCnx *cnx)
{
   return cnx->pipe != NULL ? cnx->pipe->GetState(cnx->pipe) : 0;
}

/* Internal bookkeeping is not subject to the peer user's rights. */
class Bypass {
public:
   // The former setting is saved and put back, so these scopes may nest or be used while the
   // bypass is already on. The context must outlive the object.
   explicit Bypass(VmdbCtx *ctx) : ctx_(ctx) {
      Vmdb_GetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, &saved_);
      Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, 1);
   }
   ~Bypass() { Vmdb_SetCtxParam(ctx_, VMDB_CTXPARAM_BYPASS_SECURITY, saved_); }
private:
   VmdbCtx *ctx_;
   uintptr_t saved_ = 0;
};

// Builds a map header on the stack around a root in the database heap. No function to free values
// is set, which suits the pending schema: its keys are the data and its values are 0.
void
StrMapOf(VmdbDb *db, uintptr_t root, StrMap *map)
{
   memset(map, 0, sizeof *map);
   map->allocator = db->allocator;
   map->root = VmdbHeapAt<StrMapRoot>(&db->allocator, root);
}

// Returns the offset of an empty map's root, or 0 when memory ran out.
uintptr_t
NewStrMapRoot(VmdbDb *db)
{
   StrMap map;
   StrMapOf(db, 0, &map);
   return StrMap_InitRoot(&map) ? VmdbHeapOff(&db->allocator, map.root) : 0;
}

void
FreeStrMapRoot(VmdbDb *db, uintptr_t root)
{
   if (root != 0) {
      StrMap map;
      StrMapOf(db, root, &map);
      StrMap_Destroy(&map);
   }
}

void Callback(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes);

// Keep-alive runs for publishers alone, and a poll object may come without timer functions.
// VmdbCnx_Connect and VmdbCnx_Fail both ask here, so that a timer is removed under the same
// condition it was added.
bool
HasTimers(VmdbCnx *cnx)
{
   return cnx->type == VMDB_CNX_PUBLISHER && cnx->poll != NULL &&
          cnx->poll->AddTimer != NULL && cnx->poll->RemoveTimer != NULL;
}

void
FreeRecord(VmdbCnx *cnx)
{
   SyncMutex_Destroy(&cnx->lock);
   SyncMutex_Destroy(&cnx->callReplyLock);
   SyncMutex_Destroy(&cnx->callLock);
   // The allocator is copied out first, because the original is part of the record it is about to
   // free.
   RelAllocator a = cnx->allocator;
   a.free(&a, cnx);
}

// This waiter is handed the connection itself, not its id, so it has to be unregistered before the
// record is freed; Destroy does so with the offset kept here.
int
RegisterCallWaiter(VmdbCnx *cnx)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   WqPoolView view;
   WqPoolWaiter *waiter;
   VmdbDbPoolView(db, &view);
   int r = WqPool_Register(&view, cnx->poll, VmdbCnx_OnCall, cnx, &waiter);
   if (r == 0) {
      cnx->callWaiter = VmdbHeapOff(&db->allocator, waiter);
   }
   return r;
}

void
UnregisterCallWaiter(VmdbCnx *cnx)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   WqPoolWaiter *waiter =
      VmdbHeapAt<WqPoolWaiter>(&db->allocator, cnx->callWaiter);
   if (waiter != NULL) {
      WqPoolView view;
      VmdbDbPoolView(db, &view);
      WqPool_Unregister(&view, waiter);
      cnx->callWaiter = 0;
   }
}

// Takes the record apart when nobody can use it any longer: from DestroyOp, or from
// VmdbCnx_Connect when the record never got into the connection map. It does not touch the
// process-wide table, which DestroyOp has dealt with before.
void
Destroy(VmdbCnx *cnx)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &cnx->allocator;

   VmdbDbLock(db);
   if (cnx->registered) {
      StrMap map;
      VmdbDbCnxMap(db, &map);
      StrMapNode *n = StrMap_Find(&map, cnx->path);
      // The path's entry is removed only if it is this record's own. The record leaves the map
      // before its mount lists are freed, since VmdbCnxSchemaAdded reaches those lists through the
      // map.
      if (n != NULL && n->value == VmdbHeapOff(a, cnx)) {
         StrMap_Remove(&map, n);
      }
      cnx->registered = 0;
   }
   for (uint32 i = 0; i < cnx->mountCount; i++) {
      VmdbHeapFree(a, cnx->localPaths[i]);
      if (cnx->remotePaths != NULL) {
         VmdbHeapFree(a, cnx->remotePaths[i]);
      }
   }
   VmdbHeapFree(a, cnx->localPaths);
   VmdbHeapFree(a, cnx->remotePaths);
   FreeStrMapRoot(db, cnx->pendingSchema);
   VmdbDbUnlock(db);
   delete cnx->mountInFlight;
   cnx->mountInFlight = NULL;
   VmdbCnxTxnFreeAll(cnx);

   if (cnx->pipe != NULL) {
      cnx->pipe->Release(cnx->pipe);
      cnx->pipe = NULL;
   }
   if (cnx->poll != NULL) {
      cnx->poll->Release(cnx->poll);
   }
   UnregisterCallWaiter(cnx);
   VmdbCtx *ctx = cnx->ctx;
   /* The record lives in the database heap: hold the database until
    * the record is gone. */
   VmdbDb *dbRef = db;
   Vmdb_AddRefDb(dbRef);
   Vmdb_FreeCtx(ctx);
   VmdbHeapFree(a, cnx->path);
   VmdbHeapFree(a, cnx->sidePath);
   VmdbHeapFree(a, cnx->elementPrefix);
   VmdbHeapFree(a, cnx->user);
   if (cnx->callOp != 0) {
      /* The running call still holds its locks; it frees the record and
       * gives the database reference back on its way out. */
      cnx->destroyDeferred = 1;
      return;
   }
   // With no call running, the locks can go now, and the database reference taken above is dropped
   // last because the record lies in that database's heap.
   FreeRecord(cnx);
   Vmdb_ReleaseDb(dbRef);
}

/* The last reference's work: out of the table, pipe gone, mounts
 * removed with their values, element unset, record freed. */
void
DestroyOp(VmdbCnx *cnx)
{
   // First, so that no poll handler can gain a new reference while the rest is being torn down.
   VmdbCnxTable_Remove(cnx->id);
   // Code 0 closes the pipe without recording an error; a publisher's element is unset all the
   // same.
   VmdbCnx_Fail(cnx, 0);
   VmdbPathSet all;
   for (uint32 i = 0; i < cnx->mountCount; i++) {
      all.push_back(cnx->localPaths[i]);
   }
   VmdbCnx_RemoveMounts(cnx, all, TRUE);
   VmdbCtx *clone = NULL;
   // The bypass is set on a clone, so the element can be removed whatever the user's rights, and
   // the setting goes away with the clone.
   if (Vmdb_CloneCtx(cnx->ctx, VMDB_CLONE_USER | VMDB_CLONE_CALLBACKS,
                     &clone) == 0) {
      Vmdb_SetCtxParam(clone, VMDB_CTXPARAM_BYPASS_SECURITY, 1);
      Vmdb_Unset(clone, cnx->path);
      Vmdb_FreeCtx(clone);
   }
   Destroy(cnx);
}

// On success the record owns ctx and holds its own references to the pipe and the poll object. On
// failure it returns NULL with its own memory released, while ctx stays the caller's to free.
VmdbCnx *
Alloc(VmdbDb *db, int type, VmdbCnxPipe *cp, VmdbPoll *poll, VmdbCtx *ctx,
      uint32 flags, const char *cnxPath)
{
   RelAllocator *a = &db->allocator;
   VmdbCnx *cnx = static_cast<VmdbCnx *>(a->calloc(a, 1, sizeof *cnx));
   if (cnx == NULL) {
      return NULL;
   }
   cnx->instance = db->instance;
   cnx->allocator = db->allocator;
   cnx->type = (uint32)type;
   cnx->ctx = ctx;
   cnx->flags = flags;
   cnx->peerVersion[0] = cnx->peerVersion[1] = -1;

   char *user = NULL;
   char side[VMDB_PATH_BUF_SIZE + 16];
   // cnxPath must end in a slash: /db/connection/#5/ gives a publisher the side path
   // /db/connection/#5/type/pub/.
   snprintf(side, sizeof side, "%stype/%s/", cnxPath,
            type == VMDB_CNX_PUBLISHER ? "pub" : "sub");
   const char *hash = strrchr(cnxPath, '#');
   std::string prefix = hash != NULL ? hash + 1 : "";
   // The text after the last # is 5/ in that example, and its final slash becomes an underscore:
   // 5_. This is the form in which command element names carry the connection id.
   if (!prefix.empty()) {
      prefix.back() = '_';
   }
   bool ok = Vmdb_GetCtxUser(ctx, db, &user) == 0;
   cnx->user = user;
   cnx->pendingSchema = ok ? NewStrMapRoot(db) : 0;
   cnx->path = VmdbHeapStrdup(a, cnxPath);
   cnx->sidePath = VmdbHeapStrdup(a, side);
   cnx->elementPrefix = VmdbHeapStrdup(a, prefix.c_str());
   bool locks = false;
   if (ok && cnx->pendingSchema != 0 && cnx->path != NULL &&
       cnx->sidePath != NULL && cnx->elementPrefix != NULL) {
      // A database with a prefix gets named mutexes; the index, the instance and the mutex's
      // address keep the three names apart. Without a prefix they have no name.
      const char *dbPrefix = VmdbHeapAt<char>(a, db->header->prefix);
      SyncMutex *mx[3] = {&cnx->lock, &cnx->callReplyLock, &cnx->callLock};
      locks = true;
      for (int i = 0; i < 3; i++) {
         char name[512];
         if (dbPrefix != NULL) {
            snprintf(name, sizeof name, "%s/cnxRPCMX%d-%d.%p", dbPrefix, i + 1,
                     (int)db->instance, (void *)mx[i]);
         }
         if (!SyncMutex_Init(mx[i], dbPrefix != NULL ? name : NULL)) {
            // Undoes the mutexes already made: if the third fails, the first two are destroyed.
            // The cleanup below then frees the record without touching any mutex.
            for (int k = 0; k < i; k++) {
               SyncMutex_Destroy(mx[k]);
            }
            locks = false;
            break;
         }
      }
   }
   if (!locks) {
      FreeStrMapRoot(db, cnx->pendingSchema);
      VmdbHeapFree(a, cnx->path);
      VmdbHeapFree(a, cnx->sidePath);
      VmdbHeapFree(a, cnx->elementPrefix);
      VmdbHeapFree(a, cnx->user);
      a->free(a, cnx);
      return NULL;
   }
   // References are taken last, once nothing can fail, so the cleanup above has none to give back.
   cnx->pipe = cp->AddRef(cp);
   cnx->poll = poll->AddRef(poll);
   return cnx;
}

/* Delivers the context's callbacks through the connection's own poll
 * waiter (the context is on no poll object of its own). */
int
PollRegister(VmdbCnx *cnx)
{
   VmdbCtx *ctx = cnx->ctx;
   WqPoolView view;
   WqPoolWaiter *waiter;
   VmdbDbPoolView(ctx->db, &view);
   int r = WqPool_Register(&view, cnx->poll, VmdbCnx_OnNotify, IdData(cnx), &waiter);
   if (r != 0) {
      return r;
   }
   VmdbDbLock(ctx->db);
   // The shared part of the context gets the waiter as a heap offset, under the database lock. The
   // words below hold plain addresses and belong to the context's handle.
   ctx->priv->pollReg = VmdbHeapOff(&ctx->db->allocator, waiter);
   VmdbDbUnlock(ctx->db);
   ctx->pollWords[0] = (uintptr_t)cnx->poll;
   ctx->pollWords[1] = (uintptr_t)waiter;
   return 0;
}

/* Waits for a whole message, then reads sections with mask until one of
 * bit until arrives. */
int
ReadUntil(VmdbCnx *cnx, uint32 mask, uint32 until)
{
   for (;;) {
      if (cnx->pipe == NULL) {
         return VMDB_E_PIPEBROKEN;
      }
      // The time limit applies to each wait and not to the whole loop, so a peer that keeps
      // sending other sections allowed by the mask can hold the caller longer than one timeout.
      int r = cnx->pipe->WaitRead(cnx->pipe,
                                  VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
      if (r < 0) {
         return r;
      }
      uint32 bit = 0;
      r = VmdbCnxRecvSection(cnx, mask, &bit);
      if (r < 0) {
         return r;
      }
      if (bit == until) {
         return 0;
      }
   }
}

int
Flush(VmdbCnx *cnx)
{
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   return cnx->pipe->Flush(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
}

// Undoes a connect according to how far it got. An open transaction is aborted, which takes the
// new element back; after the commit the element has to be unset instead. With no record there is
// only the context to free. Returns code, so that callers can return the call itself.
int
ConnectFail(VmdbCtx *ctx, VmdbCnx *cnx, bool inTxn, bool locked, int code)
{
   if (inTxn) {
      Vmdb_EndTransaction(ctx, FALSE);
   }
   if (cnx == NULL) {
      Vmdb_FreeCtx(ctx);
      return code;
   }
   if (!inTxn) {
      Bypass b(ctx);
      Vmdb_Unset(ctx, cnx->path);
   }
   // Unlocked before the disconnect, which may drop the last reference and destroy this very
   // mutex.
   if (locked) {
      SyncMutex_Unlock(&cnx->lock);
   }
   // The path is copied and the database referenced because both are needed after the record may
   // have gone.
   std::string path = cnx->path;
   VmdbDb *db = VmdbCnxDb(cnx);
   Vmdb_AddRefDb(db);
   Vmdb_Disconnect(db, path.c_str());
   Vmdb_ReleaseDb(db);
   return code;
}

} // namespace

// Creates the element under /db/connection/ in a transaction, builds and registers the record,
// commits, and then hooks up callbacks, timer and handshake. On success the connection keeps its
// first reference and outPath, a buffer of VMDB_PATH_BUF_SIZE, receives the element's path.
// ConnectFail handles most failures, and its two flags must match the state at the point of the
// call.
int
VmdbCnx_Connect(VmdbDb *db, int type, VmdbCnxPipe *cp, VmdbPoll *poll,
           const char *user, uint32 flags, char *outPath)
{
   VmdbCtx *ctx = NULL;
   /* A peer without a user is the empty user: a context with no user at
    * all is one of this process, which a policy may trust. */
   int r = Vmdb_AllocCtxWithUser(db, user != NULL ? user : "", &ctx);
   if (r != 0) {
      return r;
   }
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, 1);
   if ((r = Vmdb_BeginTransaction(ctx)) != 0) {
      Vmdb_FreeCtx(ctx);
      return r;
   }
   char elem[VMDB_PATH_BUF_SIZE];
   char path[VMDB_PATH_BUF_SIZE];
   r = Vmdb_NewArrayIndex(ctx, "/db/connection/#", elem);
   // Only 1 means that a new index was made; a result of 0 is turned into VMDB_E_FAIL so that it
   // cannot pass for success.
   if (r == 1) {
      r = Vmdb_GetAbsPath(ctx, elem, path);
   } else if (r == 0) {
      r = VMDB_E_FAIL;
   }
   if (r == 0) {
      size_t n = strlen(path);
      // The closing slash is relied on later: Alloc replaces it to build the element prefix, and
      // names such as user or lastError are appended straight to the path.
      if (n == 0 || path[n - 1] != '/') {
         snprintf(path + n, sizeof path - n, "/");
      }
      r = Vmdb_SetCurrentPath(ctx, path);
   }
   if (r == 0) {
      r = Vmdb_Set(ctx, "type", type == VMDB_CNX_PUBLISHER ? "pub" : "sub");
   }
   if (r < 0) {
      return ConnectFail(ctx, NULL, true, false, r);
   }

   VmdbCnx *cnx = Alloc(db, type, cp, poll, ctx, flags, path);
   if (cnx == NULL) {
      return ConnectFail(ctx, NULL, true, false, VMDB_E_NOMEM);
   }
   // Set before the record can be found, since a lookup refuses a connection whose count is 0.
   cnx->refCount = 1;
   VmdbDbLock(db);
   StrMap map;
   VmdbDbCnxMap(db, &map);
   bool inMap = StrMap_Insert(&map, path, VmdbHeapOff(&db->allocator, cnx)) !=
                NULL;
   // Tells Destroy whether there is a map entry to look for.
   cnx->registered = inMap;
   VmdbDbUnlock(db);
   if (!inMap) {
      /* Its context takes the open transaction with it. */
      Destroy(cnx);
      return VMDB_E_NOMEM;
   }

   // Taken before the id is issued and held until setup ends, so a poll handler that finds the
   // connection early waits here instead of seeing it half built.
   SyncMutex_Lock(&cnx->lock);
   if ((r = VmdbCnxTable_Add(cnx)) != 0) {
      return ConnectFail(ctx, cnx, true, true, r);
   }
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN, (uintptr_t)Callback);
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, (uintptr_t)cnx);
   r = Vmdb_EndTransaction(ctx, TRUE);
   // From here on the context works with the peer user's rights, and internal steps switch the
   // bypass on for themselves.
   Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_BYPASS_SECURITY, 0);
   if (r < 0) {
      return ConnectFail(ctx, cnx, false, true, r);
   }
   if ((r = RegisterCallWaiter(cnx)) != 0) {
      return ConnectFail(ctx, cnx, false, true, r);
   }
   if ((r = PollRegister(cnx)) != 0) {
      return ConnectFail(ctx, cnx, false, true, r);
   }
   char mountNew[VMDB_PATH_BUF_SIZE + 32];
   snprintf(mountNew, sizeof mountNew, "%smountState/new", cnx->sidePath);
   {
      Bypass b(ctx);
      // Both registrations pass NULL as the function. Callback uses this to tell changes of the
      // element and mount requests from those of a subscription, whose function value is really a
      // path.
      r = Vmdb_RegisterCallback(ctx, cnx->path, 3, NULL);
      if (r == 0) {
         r = Vmdb_RegisterCallback(ctx, mountNew, 0, NULL);
      }
   }
   if (r != 0) {
      return ConnectFail(ctx, cnx, false, true, r);
   }
   if (HasTimers(cnx)) {
      uint32 us = VMDB_CNX_KEEPALIVE_US / gTimeoutScale;
      cnx->poll->AddTimer(cnx->poll, VmdbCnx_OnKeepAlive, IdData(cnx), us);
   }
   if (type == VMDB_CNX_SUBSCRIBER && (flags & VMDB_CNXFLAG_ASYNC) != 0) {
      /* The pump sends it and reads the answer whenever it comes. */
      r = VmdbCnxSendVersion(cnx);
      if (r < 0) {
         return ConnectFail(ctx, cnx, false, true, r);
      }
      cnx->handshake = VMDB_CNX_HS_VERSION;
   } else if (type == VMDB_CNX_SUBSCRIBER) {
      // The blocking form sends the version at once and reads until the peer's status arrives, so
      // handshake stays at its initial value and the pump starts with a finished exchange.
      r = VmdbCnxSendVersion(cnx);
      if (r == 0) r = Flush(cnx);
      if (r == 0) r = ReadUntil(cnx, VMDB_MASK_CONNECTING, VMDB_SECT_STATUS);
      if (r < 0) {
         return ConnectFail(ctx, cnx, false, true, r);
      }
   }
   r = VmdbCnx_Pump(cnx);
   // Only a subscriber's connect fails on this. A publisher whose first pump fails still returns 0
   // and its path, the pump having already done the failing.
   if (r < 0 && type == VMDB_CNX_SUBSCRIBER) {
      return ConnectFail(ctx, cnx, false, true, r);
   }
   snprintf(outPath, VMDB_PATH_BUF_SIZE, "%s", cnx->path);
   SyncMutex_Unlock(&cnx->lock);
   return 0;
}


namespace {

/*
 * Poll handlers: each finds its connection by id and does nothing when
 * it has gone.
 */

void
OnPipe(void *data, int direction)
{
   // The lookup's reference spans the lock and is released only after the unlock; the other way
   // round, the last release could destroy a mutex that is still held.
   VmdbCnx *cnx = FromData(data);
   if (cnx == NULL) {
      return;
   }
   SyncMutex_Lock(&cnx->lock);
   if (cnx->pipe != NULL) {
      int r = cnx->pipe->CheckAsync(cnx->pipe, direction);
      if (r < 0) {
         VmdbCnx_Fail(cnx, r);
      } else {
         VmdbCnx_Pump(cnx);
      }
   }
   SyncMutex_Unlock(&cnx->lock);
   VmdbCnx_Release(cnx);
}

} // namespace

void
VmdbCnx_OnReadable(void *data)
{
   OnPipe(data, 1);
}

void
VmdbCnx_OnWritable(void *data)
{
   OnPipe(data, 0);
}

void
VmdbCnx_OnNotify(void *data)
{
   VmdbCnx *cnx = FromData(data);
   if (cnx == NULL) {
      return;
   }
   SyncMutex_Lock(&cnx->lock);
   // While a send is in progress nothing is dispatched, as that would write into the pipe. The
   // changes are not lost: when the send ends, VmdbCnx_OnWritable runs the pump, which dispatches.
   if ((State(cnx) & VMDB_CNXPIPE_WRITE_CB) == 0) {
      /* A failed connection still hears of its own element's removal. */
      VmdbCnx_DispatchCallbacks(cnx);
      if ((State(cnx) & VMDB_CNXPIPE_UNFLUSHED) != 0) {
         int r = VmdbCnx_StartSend(cnx);
         if (r < 0) {
            VmdbCnx_Fail(cnx, r);
         }
      }
      /* A pipe may read while it sends: a message it took in then has
       * emptied the descriptor, so no read callback would ever come. */
      if (cnx->pipe != NULL && (State(cnx) & VMDB_PIPE_READABLE) != 0) {
         VmdbCnx_Pump(cnx);
      }
   }
   SyncMutex_Unlock(&cnx->lock);
   VmdbCnx_Release(cnx);
}

void
VmdbCnx_OnKeepAlive(void *data)
{
   VmdbCnx *cnx = FromData(data);
   if (cnx == NULL) {
      return;
   }
   SyncMutex_Lock(&cnx->lock);
   if ((State(cnx) & VMDB_CNXPIPE_WRITE_CB) != 0) {
      // Counts the ticks that find a send still unfinished. The test sees the value before the
      // increment: 0 and 1 pass and 2 fails the connection, so it ends on the third such tick.
      // Ticks with no send in progress leave the count as it is.
      if (cnx->keepAliveCount++ >= 2) {
         VmdbCnx_Fail(cnx, VMDB_E_TIMEOUT);
      }
   }
   SyncMutex_Unlock(&cnx->lock);
   VmdbCnx_Release(cnx);
}

namespace {

/* The publisher's pending schema roots, taken (a fresh map replaces
 * them). */
VmdbPathSet
TakePendingSchema(VmdbCnx *cnx)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   VmdbPathSet roots;
   VmdbDbLock(db);
   // The replacement is made first. If there is no memory for it, the queue stays untouched for a
   // later delivery and the caller gets an empty set.
   uintptr_t fresh = NewStrMapRoot(db);
   if (fresh != 0) {
      StrMap map;
      StrMapOf(db, cnx->pendingSchema, &map);
      for (StrMapNode *n = StrMap_First(&map); n != NULL;
           n = StrMap_Next(&map, n)) {
         roots.push_back(StrMapNode_Key(n));
      }
      FreeStrMapRoot(db, cnx->pendingSchema);
      cnx->pendingSchema = fresh;
   }
   VmdbDbUnlock(db);
   return roots;
}

// Runs within VmdbCnx_DispatchCallbacks. A NULL fn means the connection's element or a mount
// request changed; otherwise fn carries the subscribed path and the changes are sent to the peer.
void
Callback(void *cbCtx, VmdbCbFunction fn, VmdbUpdate *changes)
{
   VmdbCnx *cnx = static_cast<VmdbCnx *>(cbCtx);
   VmdbCtx *ctx = cnx->ctx;

   if (fn == NULL) {
      int unset;
      {
         Bypass b(ctx);
         unset = Vmdb_IsUnset(ctx, cnx->path);
      }
      if (unset != 0) {
         // Copied because the disconnect may free the record that owns the string. Nothing of cnx
         // is used after the call.
         std::string path = cnx->path;
         Vmdb_Disconnect(VmdbCnxDb(cnx), path.c_str());
         return;
      }
      VmdbCnx_HandleMountRequest(cnx);
      return;
   }

   // The function value of a subscription is never called: it is the pointer to the path, passed
   // through the callback interface.
   const char *path = reinterpret_cast<const char *>(fn);
   int r = 0;
   // New schema goes out ahead of the values, because a peer refuses values whose schema it does
   // not have.
   if (cnx->type == VMDB_CNX_PUBLISHER) {
      VmdbPathSet roots = TakePendingSchema(cnx);
      if (!roots.empty()) {
         r = VmdbCnxSendSchema(cnx, roots);
      }
   }
   if (r == 0) {
      r = VmdbCnxSendTuples(cnx, path, changes);
   }
   if (r == 0 && cnx->user != NULL) {
      Bypass b(ctx);
      char userPath[VMDB_PATH_BUF_SIZE + 8];
      snprintf(userPath, sizeof userPath, "%suser", cnx->path);
      // The user value is written only while the element exists, so a removed one is not brought
      // back, and only when the comparison answers 1, so that not every delivery causes another
      // write.
      if (Vmdb_IsUnset(ctx, cnx->path) == 0 &&
          Vmdb_TestEqual(ctx, userPath, cnx->user) == 1) {
         Vmdb_Set(ctx, userPath, cnx->user);
      }
   }
   if (r < 0) {
      VmdbCnx_Fail(cnx, r);
   }
}

} // namespace


void
VmdbCnxDestroyOp(VmdbCnx *cnx)
{
   DestroyOp(cnx);
}

// Finishes what Destroy left when a call was running. The caller must have released the
// connection's locks, since they are destroyed here. The reference given back is the one Destroy
// took, hence the database comes as an argument and is not read from the freed record.
void
VmdbCnxFreeDeferred(VmdbCnx *cnx, VmdbDb *db)
{
   FreeRecord(cnx);
   Vmdb_ReleaseDb(db);
}

uint32
VmdbCnxTimeout(uint32 ms)
{
   uint32 t = ms / gTimeoutScale;
   // A short wait divided by a large scale would become 0; it is raised to 1, so that 500 ms with
   // a scale of 1000 still waits 1 ms.
   return t == 0 ? 1 : t;
}

// The environment can replace the built-in bound with a whole decimal number from 1 to 0xFFFFFFFF.
// "250" gives 250, while "250x", "0" and "-5" give the default.
uint32
Vmdb_AnswerBoundMs(void)
{
   const char *text = getenv("HALVEX_ANSWER_BOUND_MS");
   if (text != NULL && *text != '\0') {
      char *end = NULL;
      // Cleared first because strtoul reports overflow through errno and leaves it alone on
      // success. The test for a minus sign is needed as strtoul accepts one and wraps the value
      // round.
      errno = 0;
      unsigned long ms = strtoul(text, &end, 10);
      if (errno == 0 && *end == '\0' && ms > 0 && ms <= 0xFFFFFFFFul && text[0] != '-') {
         return (uint32)ms;
      }
   }
   return VMDB_ANSWER_BOUND_MS;
}

void
VmdbCnxSetTimeoutScale(uint32 divisor)
{
   gTimeoutScale = divisor == 0 ? 1 : divisor;
}


/*
 * The connection table.
 */

int
VmdbCnxTable_Add(VmdbCnx *cnx)
{
   CnxTable *t = Table();
   int r = 0;
   SyncMutex_Lock(&t->lock);
   uint32 id = t->lastId;
   // Id 0 is skipped because it marks a record that was never added. After 0xFFFFFFFF the count
   // wraps to 0 and goes on to 1, and ids still in use are passed over, so an old connection keeps
   // its id to itself.
   do {
      id++;
   } while (id == 0 || IntMap_Find(t->map, id) != NULL);
   if (IntMap_Insert(t->map, id, (uintptr_t)cnx) == NULL) {
      r = VMDB_E_NOMEM;
   } else {
      // Moved on only when the insertion worked, so a failed one uses up no id.
      t->lastId = id;
      cnx->id = id;
   }
   SyncMutex_Unlock(&t->lock);
   return r;
}

Bool
VmdbCnxTable_Remove(uint32 id)
{
   CnxTable *t = Table();
   SyncMutex_Lock(&t->lock);
   IntMapNode *n = IntMap_Find(t->map, id);
   if (n != NULL) {
      IntMap_Remove(t->map, n);
   }
   SyncMutex_Unlock(&t->lock);
   return n != NULL;
}

// Returns the connection with a reference the caller must release, or NULL. A record whose count
// has reached 0 is on its way out and must not be revived, so the count is raised only while it is
// positive. The table lock keeps the memory valid meanwhile, since DestroyOp needs it to remove
// the entry before freeing.
VmdbCnx *
VmdbCnxTable_Lookup(uint32 id)
{
   CnxTable *t = Table();
   VmdbCnx *cnx = NULL;
   SyncMutex_Lock(&t->lock);
   IntMapNode *n = IntMap_Find(t->map, id);
   if (n != NULL) {
      VmdbCnx *c = reinterpret_cast<VmdbCnx *>(n->value);
      int32 count = __atomic_load_n(&c->refCount, __ATOMIC_ACQUIRE);
      while (count > 0) {
         // A failed exchange reloads count, and the loop tests it again: if another thread
         // released the last reference in between, count is now 0 and NULL is returned.
         if (__atomic_compare_exchange_n(&c->refCount, &count, count + 1,
                                         false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE)) {
            cnx = c;
            break;
         }
      }
   }
   SyncMutex_Unlock(&t->lock);
   return cnx;
}

/* Test hook: the next id issued follows id. */
void
VmdbCnxTableSetLastId(uint32 id)
{
   CnxTable *t = Table();
   SyncMutex_Lock(&t->lock);
   t->lastId = id;
   SyncMutex_Unlock(&t->lock);
}


/*
 * References, failing, pumping.
 */

void
VmdbCnx_AddRef(VmdbCnx *cnx)
{
   // The caller must already hold a reference; from a bare id, VmdbCnxTable_Lookup is the way to
   // get one.
   __atomic_add_fetch(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
}

void
VmdbCnx_Release(VmdbCnx *cnx)
{
   int32 old = __atomic_fetch_sub(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
   if (old <= 1) {
      /* Through the call: it waits for a call in progress, and the
       * owner's loop does the work for a handle of another instance. */
      VmdbCnx_Call(cnx, VmdbCnxDb(cnx), VMDB_CNXCALL_DESTROY, 0, 0, 0);
   }
}

// Closes the connection's pipe but leaves the record for its references to end. A negative code is
// an error and is stored in lastError; 0 is a plain close. The pipe serves as the mark that this
// is done, so a second call returns at once and the first code stands.
void
VmdbCnx_Fail(VmdbCnx *cnx, int code)
{
   if (cnx->pipe == NULL) {
      return;
   }
   if (HasTimers(cnx)) {
      cnx->poll->RemoveTimer(cnx->poll, VmdbCnx_OnKeepAlive, IdData(cnx));
   }
   VmdbCnxPipe *cp = cnx->pipe;
   // Cleared before the release and before the dispatch below, whose callbacks may fail in turn
   // and come back here: they then find no pipe and return.
   cnx->pipe = NULL;
   cp->Release(cp);
   if (code < 0) {
      // Lets the context's outstanding callbacks run once more, with no pipe to send on. If this
      // failure arose within a dispatch, the dispatching flag turns the call into nothing.
      VmdbCnx_DispatchCallbacks(cnx);
   }
   uint8 waited = cnx->handshake;
   if (waited != VMDB_CNX_HS_NONE) {
      /* Whoever asked for a mount meanwhile hears why, before the
       * connection's own error. */
      int why = code < 0 ? code : VMDB_E_PIPEBROKEN;
      if (waited == VMDB_CNX_HS_VERSION) {
         cnx->handshake = VMDB_CNX_HS_NONE;
         VmdbCnx_RefuseMountRequest(cnx, why);
      } else {
         VmdbCnx_EndMount(cnx, why);
      }
   }
   Bypass b(cnx->ctx);
   if (code < 0 || cnx->type == VMDB_CNX_PUBLISHER) {
      VmdbCtx *ctx = cnx->ctx;
      char lastError[VMDB_PATH_BUF_SIZE + 16];
      snprintf(lastError, sizeof lastError, "%slastError", cnx->path);
      // The error and the removal of a publisher's element belong in one commit. The transaction
      // is ended only if it was begun here; otherwise the writes are left to whoever opened it.
      bool own = Vmdb_BeginTransaction(ctx) == 0;
      if (code < 0) {
         Vmdb_SetInt(ctx, lastError, code);
      }
      if (cnx->type == VMDB_CNX_PUBLISHER) {
         Vmdb_Unset(ctx, cnx->path);
      }
      if (own) {
         Vmdb_EndTransaction(ctx, TRUE);
      }
   }
}

// The flag stops a callback that leads back here from starting a second delivery inside the first.
// The result is VMDB_E_PIPEBROKEN only when the pipe was lost during this delivery; a connection
// that had none before gets 0, having no news to report.
int
VmdbCnx_DispatchCallbacks(VmdbCnx *cnx)
{
   if (cnx->dispatching) {
      return 0;
   }
   bool had = cnx->pipe != NULL;
   cnx->dispatching = 1;
   VmdbCtxDispatchCallbacks(cnx->ctx);
   cnx->dispatching = 0;
   return had && cnx->pipe == NULL ? VMDB_E_PIPEBROKEN : 0;
}

int
VmdbCnx_StartSend(VmdbCnx *cnx)
{
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   int r = cnx->pipe->SendAsync(cnx->pipe, VmdbCnx_OnWritable, IdData(cnx));
   // Positive answers of the pipe are reported as 0, so callers only have to test for a negative
   // one.
   return r < 0 ? r : 0;
}

// The sections acceptable at this moment. A publisher's set does not change, while a subscriber's
// narrows as long as it waits for the version exchange or for the answer to a mount.
uint32
VmdbCnx_PumpMask(VmdbCnx *cnx)
{
   if (cnx->type == VMDB_CNX_PUBLISHER) {
      return VMDB_MASK_PUBLISHER;
   }
   switch (cnx->handshake) {
   case VMDB_CNX_HS_VERSION:
      return VMDB_MASK_CONNECTING;
   case VMDB_CNX_HS_PUBLISH:
      return VMDB_MASK_SUBSCRIBING;
   default:
      return VMDB_MASK_SUBSCRIBER;
   }
}


namespace {

/* Reads one section and moves the handshake on. 0, or a code when the
 * connection failed. */
int
PumpSection(VmdbCnx *cnx)
{
   // Kept from before the read, because handling a section may itself change the state, and the
   // result must be judged by what was being waited for.
   uint8 before = cnx->handshake;
   uint32 bit = 0;
   int r = VmdbCnxRecvSection(cnx, VmdbCnx_PumpMask(cnx), &bit);
   if (before == VMDB_CNX_HS_PUBLISH) {
      if (r < 0) {
         /* A refusal of the peer's ends the mount only; a broken pipe
          * ends the connection too. */
         VmdbCnx_EndMount(cnx, r);
         if (cnx->pipe != NULL && (State(cnx) & VMDB_PIPE_BROKEN) == 0) {
            return 0;
         }
         VmdbCnx_Fail(cnx, r);
         return r;
      }
      if (bit == VMDB_SECT_PUBLISH) {
         /* The values of the message come first. */
         cnx->handshake = VMDB_CNX_HS_PUBLISHED;
      }
      return 0;
   }
   if (r < 0) {
      VmdbCnx_Fail(cnx, r);
      return r;
   }
   // The status that answers the version ends the handshake. The state is reset first, so that the
   // mount request handled next finds the connection ready.
   if (before == VMDB_CNX_HS_VERSION && bit == VMDB_SECT_STATUS) {
      cnx->handshake = VMDB_CNX_HS_NONE;
      /* A mount asked for meanwhile. */
      VmdbCnx_HandleMountRequest(cnx);
   }
   return 0;
}

} // namespace


// Each round picks the most urgent work: read what has arrived, finish a mount, deliver callbacks,
// send the next transaction, flush, and finally ask to be told of new data. It returns 0 once a
// read callback is outstanding or a send must finish first. The caller holds the connection's
// lock, and a pipe handler starts the pump again later.
int
VmdbCnx_Pump(VmdbCnx *cnx)
{
   for (;;) {
      if (cnx->pipe == NULL) {
         return VMDB_E_PIPEBROKEN;
      }
      int r = 0;
      uint32 st = State(cnx);
      if ((st & VMDB_PIPE_READABLE) != 0 &&
          (st & VMDB_CNXPIPE_WRITE_CB) == 0) {
         if ((r = PumpSection(cnx)) < 0) {
            return r;
         }
         continue;
      }
      // Reached only when no section is left to read or a send is in progress, so the values that
      // came with the publish answer are normally in place before the mount is declared complete.
      if (cnx->handshake == VMDB_CNX_HS_PUBLISHED) {
         VmdbCnx_EndMount(cnx, 0);
         continue;
      }
      if ((st & VMDB_CNXPIPE_WRITE_CB) == 0 &&
          VmdbCnx_DispatchCallbacks(cnx) < 0) {
         return VMDB_E_PIPEBROKEN;
      }
      if (cnx->pipe == NULL) {
         return VMDB_E_PIPEBROKEN;
      }
      /* A transaction's STATUS would not be told from the handshake's. */
      if (cnx->handshake == VMDB_CNX_HS_NONE &&
          (State(cnx) & VMDB_CNXPIPE_WRITE_CB) == 0 &&
          (r = VmdbCnxTxnSendNext(cnx)) < 0) {
         VmdbCnx_Fail(cnx, r);
         return r;
      }
      // Read again, because the dispatch and the transaction above may have put data into the pipe
      // or started a send.
      st = State(cnx);
      if ((st & VMDB_CNXPIPE_WRITE_CB) == 0 &&
          (st & VMDB_CNXPIPE_UNFLUSHED) != 0 &&
          (r = VmdbCnx_StartSend(cnx)) < 0) {
         VmdbCnx_Fail(cnx, r);
         return r;
      }
      if ((State(cnx) & VMDB_CNXPIPE_READ_CB) != 0) {
         return 0;
      }
      r = cnx->pipe->RecvAsync(cnx->pipe, VmdbCnx_OnReadable, IdData(cnx));
      // 1 means the callback is armed and will run the pump. With 0 there is data already, so the
      // loop goes round and reads it, unless a send is in progress, in which case its completion
      // resumes the pump.
      if (r == 1) {
         return 0;
      }
      if (r < 0) {
         VmdbCnx_Fail(cnx, r);
         return r;
      }
      if ((State(cnx) & VMDB_CNXPIPE_WRITE_CB) != 0) {
         return 0;
      }
   }
}


/*
 * VmdbCnxSchemaAdded --
 *    For every publisher subscription whose schema form lies above path,
 *    queues the subscription's own path extended by the rest of path
 *    (/vm/#1/ and /vm/#/x/ give /vm/#1/x/), so the peer can place the
 *    root under its mount. The queue stays minimal: a covered root is not
 *    added, roots the new one covers are dropped.
 */
void
VmdbCnxSchemaAdded(VmdbDb *db, const char *path)
{
   RelAllocator *a = &db->allocator;
   StrMap cnxs;
   VmdbDbCnxMap(db, &cnxs);
   for (StrMapNode *c = StrMap_First(&cnxs); c != NULL;
        c = StrMap_Next(&cnxs, c)) {
      VmdbCnx *cnx = VmdbHeapAt<VmdbCnx>(a, c->value);
      if (cnx->type != VMDB_CNX_PUBLISHER || cnx->pendingSchema == 0) {
         continue;
      }
      for (uint32 i = 0; i < cnx->mountCount; i++) {
         char form[VMDB_PATH_BUF_SIZE];
         const char *sub = cnx->localPaths[i];
         if (VmdbPath_GetSchemaPath(sub, form) != 0) {
            continue;
         }
         size_t formLen = strlen(form);
         // The path must lie strictly below the form. For the form /vm/#/ the path /vm/#/x/ passes
         // with the rest x/, while /vm/#/ itself has no rest and is skipped.
         if (strncmp(form, path, formLen) != 0 || path[formLen] == '\0') {
            continue;
         }
         std::string root = std::string(sub) + (path + formLen);
         if (root.size() > VMDB_PATH_MAX) {
            continue;
         }
         StrMap pending;
         StrMapOf(db, cnx->pendingSchema, &pending);
         /* Only the last entry not greater than root may cover it. */
         StrMapNode *prev =
            StrMap_Prev(&pending, StrMap_UpperBound(&pending, root.c_str()));
         if (prev != NULL) {
            const char *key = StrMapNode_Key(prev);
            // A key that is a prefix of root covers it: with /vm/#1/ queued, /vm/#1/x/ adds
            // nothing. The closing slashes keep /vm/#1/ from matching /vm/#12/.
            if (strncmp(key, root.c_str(), strlen(key)) == 0) {
               continue;
            }
         }
         // Keys are sorted, so those beginning with root stand together from its lower bound on.
         // Adding /vm/#1/x/ thus drops /vm/#1/x/y/ and /vm/#1/x/z/ as one range and stops at the
         // first key that does not begin with it.
         StrMapNode *first = StrMap_LowerBound(&pending, root.c_str());
         StrMapNode *end = first;
         while (end != NULL &&
                strncmp(StrMapNode_Key(end), root.c_str(),
                        root.size()) == 0) {
            end = StrMap_Next(&pending, end);
         }
         if (first != NULL && first != end) {
            StrMap_RemoveRange(&pending, first, end);
         }
         /* A root that cannot be queued is sent with no schema; the
          * peer then refuses the values. */
         StrMap_Insert(&pending, root.c_str(), 0);
      }
   }
}
