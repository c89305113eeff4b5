/* vmdbCnxTxn.cpp --
 *    Transactions that travel over a connection: a local commit under a
 *    mount goes to the publisher and is applied here only once its STATUS
 *    says 0, either waited for (synchronous) or queued on the connection
 *    (asynchronous, one in flight at a time). Everything that acts on a
 *    connection from outside its handlers goes through one call, so that
 *    a handle of another instance can ask the owner to do the work.
 */
#include <inttypes.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCnxInt.h"
#include "vmdbPath.h"

/* The stops of the call mechanism name the connection component. */
#define CNX_FILE "lib/vmdb/vmdbCnx"

namespace {

/* The last STATUS the reader saw on this thread, so that a synchronous
 * commit can tell the peer's answer from a failing read. */
thread_local struct {
   VmdbCnx *cnx;
   bool seen;
   int code;
} tLastStatus;

const char kDashes[] =
   "------------------------------------------------------------\n";

void
LockOrStop(SyncMutex *m)
{
   if (!SyncMutex_Lock(m)) {
      Panic("NOT_IMPLEMENTED %s:%d\n", CNX_FILE, __LINE__);
   }
}

void
UnlockOrStop(SyncMutex *m)
{
   if (!SyncMutex_Unlock(m)) {
      Panic("NOT_IMPLEMENTED %s:%d\n", CNX_FILE, __LINE__);
   }
}

/* A handle that stands for the committing context in an apply or a
 * notification: only its private block is looked at. The block must
 * still be one of the database's contexts; a context freed while its
 * transaction was out is nobody. */
struct Committer {
   VmdbCtx handle;
   VmdbCtx *ctx = NULL;
   Committer(VmdbDb *db, uintptr_t privOff) {
      RelAllocator *a = &db->allocator;
      memset(&handle, 0, sizeof handle);
      for (VmdbCtxPriv *p = VmdbHeapAt<VmdbCtxPriv>(a, db->header->ctxList);
           privOff != 0 && p != NULL;
           p = VmdbHeapAt<VmdbCtxPriv>(a, p->next)) {
         if (VmdbHeapOff(a, p) == privOff) {
            handle.db = db;
            handle.priv = p;
            ctx = &handle;
            break;
         }
      }
   }
};

void
FreeUpdateList(RelAllocator *a, uintptr_t first)
{
   VmdbUpdate *u = VmdbHeapAt<VmdbUpdate>(a, first);
   while (u != NULL) {
      VmdbUpdate *next = VmdbHeapAt<VmdbUpdate>(a, u->nextOff);
      VmdbHeapFreeOffset(a, u->pathOff);
      VmdbHeapFreeOffset(a, u->valueOff);
      a->free(a, u);
      u = next;
   }
}

/* Frees the record, its path copy and, with updates, its records. */
void
FreeTxn(VmdbCnx *cnx, VmdbCnxTxn *t, bool updates)
{
   RelAllocator *a = &cnx->allocator;
   if (updates) {
      FreeUpdateList(a, t->updates);
   }
   VmdbHeapFreeOffset(a, t->path);
   free(t);
}

VmdbCnxTxn *
Head(VmdbCnx *cnx)
{
   return static_cast<VmdbCnxTxn *>(cnx->asyncHead);
}

void
Unlink(VmdbCnx *cnx, VmdbCnxTxn *t)
{
   if (t->next == t) {
      cnx->asyncHead = NULL;
   } else {
      t->prev->next = t->next;
      t->next->prev = t->prev;
      if (cnx->asyncHead == t) {
         cnx->asyncHead = t->next;
      }
   }
   t->prev = t->next = NULL;
}

/* The new record is the newest: linked in before the oldest. */
void
Append(VmdbCnx *cnx, VmdbCnxTxn *t)
{
   VmdbCnxTxn *head = Head(cnx);
   if (head == NULL) {
      t->prev = t->next = t;
      cnx->asyncHead = t;
      return;
   }
   t->next = head;
   t->prev = head->prev;
   head->prev->next = t;
   head->prev = t;
}

const char *
PathOf(VmdbCnx *cnx, uintptr_t off)
{
   return VmdbHeapAt<char>(&cnx->allocator, off);
}

/* Records the peer will see later take the number the path will have
 * by then: the stored tuple's, or an outstanding record's (oldest first,
 * so the latest wins). Records read first keep theirs. Database lock
 * held. */
void
Renumber(VmdbCnx *cnx, VmdbUpdate *list)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &db->allocator;
   StrMap tuples;
   VmdbDbTupleMap(db, &tuples);
   auto renumbered = [](const VmdbUpdate *u) {
      return (u->action == VMDB_ACTION_SET ||
              u->action == VMDB_ACTION_UNSET) && !u->testAndSet;
   };
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      if (!renumbered(u)) {
         continue;
      }
      StrMapNode *n = StrMap_Find(&tuples, VmdbUpdateGetPath(a, u));
      if (n != NULL) {
         u->seq = VmdbHeapAt<VmdbTuple>(a, n->value)->seq + 1;
      }
   }
   VmdbCnxTxn *head = Head(cnx);
   VmdbCnxTxn *t = head;
   while (t != NULL) {
      for (VmdbUpdate *o = VmdbHeapAt<VmdbUpdate>(a, t->updates); o != NULL;
           o = VmdbHeapAt<VmdbUpdate>(a, o->nextOff)) {
         if (o->action == VMDB_ACTION_GET) {
            continue;
         }
         const char *op = VmdbUpdateGetPath(a, o);
         for (VmdbUpdate *u = list; u != NULL; u = u->next) {
            if (renumbered(u) && strcmp(op, VmdbUpdateGetPath(a, u)) == 0) {
               u->seq = o->seq + 1;
            }
         }
      }
      t = t->next == head ? NULL : t->next;
   }
}

/* The updates of an asynchronous transaction, chained for walking
 * (next, path and value filled). */
VmdbUpdate *
Chain(RelAllocator *a, uintptr_t first)
{
   VmdbUpdate *head = VmdbHeapAt<VmdbUpdate>(a, first);
   for (VmdbUpdate *u = head; u != NULL; u = u->next) {
      u->next = VmdbHeapAt<VmdbUpdate>(a, u->nextOff);
      u->path = const_cast<char *>(VmdbHeapAt<char>(a, u->pathOff));
      u->value = const_cast<char *>(VmdbHeapAt<char>(a, u->valueOff));
   }
   return head;
}

int
SendTxn(VmdbCnx *cnx, VmdbCnxTxn *t)
{
   RelAllocator *a = &cnx->allocator;
   return VmdbCnxSendTuples(cnx, PathOf(cnx, t->path), Chain(a, t->updates));
}

int
SyncCommit(VmdbCnx *cnx, const char *path, VmdbUpdate *list,
           uintptr_t completion)
{
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   if (cnx->asyncHead != NULL) {
      return VMDB_E_ASYNCPENDING;
   }
   /* A handshake or a mount in flight is read to its end first: the
    * STATUS that comes next would not be told from this commit's. */
   while (cnx->handshake != VMDB_CNX_HS_NONE && cnx->pipe != NULL) {
      int w = cnx->pipe->FlushWait(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
      if (w == 0) {
         w = cnx->pipe->WaitRead(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
      }
      if (w < 0) {
         VmdbCnx_Fail(cnx, w);
         return w;
      }
      VmdbCnx_Pump(cnx);
   }
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPEBROKEN;
   }
   /* Nothing can be written while an earlier send is still going out. */
   int r = cnx->pipe->FlushWait(cnx->pipe,
                                VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
   if (r == 0) {
      r = VmdbCnxSendTuples(cnx, path, list);
   }
   if (r == 0) {
      r = cnx->pipe->Flush(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
   }
   if (r < 0) {
      if (r != VMDB_E_BADSUBSCRIPTION) {
         VmdbCnx_Fail(cnx, r);
      }
      return r;
   }

   bool answered = false;
   for (;;) {
      if (cnx->pipe == NULL) {
         r = VMDB_E_PIPEBROKEN;
         break;
      }
      r = cnx->pipe->WaitRead(cnx->pipe, VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS));
      if (r < 0) {
         break;
      }
      tLastStatus.cnx = cnx;
      tLastStatus.seen = false;
      uint32 bit = 0;
      r = VmdbCnxRecvSection(cnx, VMDB_MASK_SUBSCRIBER, &bit);
      answered = tLastStatus.seen && tLastStatus.cnx == cnx;
      tLastStatus.cnx = NULL;
      if (answered || r < 0) {
         break;
      }
   }
   if (!answered) {
      /* No answer: a silent peer, or one whose input made no sense. */
      int code = r == VMDB_E_TIMEOUT ? VMDB_E_PIPEBROKEN : r;
      VmdbCnx_Fail(cnx, code);
      return code;
   }
   if (r == 0) {
      VmdbDb *db = VmdbCnxDb(cnx);
      Committer committer(db, completion);
      r = VmdbDbApply(db, list, committer.ctx);
   }
   int p = VmdbCnx_Pump(cnx);
   return p < 0 ? p : r;
}

int
AsyncCommit(VmdbCnx *cnx, uintptr_t path, uintptr_t list,
            uintptr_t completion)
{
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &cnx->allocator;
   VmdbCnxTxn *t = static_cast<VmdbCnxTxn *>(calloc(1, sizeof *t));
   if (t == NULL) {
      VmdbHeapFreeOffset(a, path);
      VmdbCnx_Fail(cnx, VMDB_E_NOMEM);
      return VMDB_E_NOMEM;
   }
   t->path = path;
   t->completion = completion;
   t->updates = list;

   VmdbDbLock(db);
   Renumber(cnx, VmdbHeapAt<VmdbUpdate>(a, list));
   VmdbDbUnlock(db);
   bool queued = cnx->asyncHead != NULL;
   Append(cnx, t);

   int r;
   if (cnx->pipe == NULL) {
      r = VMDB_E_PIPEBROKEN;
   } else if (queued || (cnx->pipe->GetState(cnx->pipe) &
                         VMDB_CNXPIPE_WRITE_CB) != 0) {
      return 0;
   } else {
      r = SendTxn(cnx, t);
      if (r == 0) {
         cnx->txnInFlight = 1;
         r = VmdbCnx_StartSend(cnx);
      }
      if (r >= 0) {
         return r;
      }
   }
   /* The committer still owns (and frees) the update records. */
   Unlink(cnx, t);
   FreeTxn(cnx, t, false);
   if (r != VMDB_E_BADSUBSCRIPTION) {
      VmdbCnx_Fail(cnx, r);
   }
   return r;
}

int
FlushPublisher(VmdbCnx *cnx)
{
   if (cnx->type != VMDB_CNX_PUBLISHER || cnx->pipe == NULL) {
      return 0;
   }
   uint32 ms = VmdbCnxTimeout(VMDB_CNX_TIMEOUT_MS);
   int r = cnx->pipe->FlushWait(cnx->pipe, ms);
   if (r == 0 && cnx->pipe != NULL &&
       (cnx->pipe->GetState(cnx->pipe) & VMDB_PIPE_WRITABLE) == 0) {
      r = VMDB_E_FAIL;
   }
   if (r == 0) r = VmdbCnx_Pump(cnx);
   if (r == 0 && cnx->pipe != NULL) r = cnx->pipe->FlushWait(cnx->pipe, ms);
   if (r == 0) r = VmdbCnx_Pump(cnx);
   if (r < 0) {
      VmdbCnx_Fail(cnx, r);
   }
   return r;
}

/* The connections whose call this thread runs, innermost first. */
struct RunningCall {
   VmdbCnx *cnx;
   RunningCall *outer;
};

thread_local RunningCall *tRunning;

bool
IsRunning(VmdbCnx *cnx)
{
   for (RunningCall *c = tRunning; c != NULL; c = c->outer) {
      if (c->cnx == cnx) {
         return true;
      }
   }
   return false;
}

/* Runs the operation; the caller holds the call's locks. */
int
RunCall(VmdbCnx *cnx, uint32 op, uintptr_t a0, uintptr_t a1, uintptr_t a2)
{
   RunningCall self = {cnx, tRunning};
   tRunning = &self;
   int r = VmdbCnx_DoCall(cnx, op, a0, a1, a2);
   tRunning = self.outer;
   return r;
}

} // namespace


int
VmdbCnx_Commit(VmdbCnx *cnx, VmdbDb *db, uintptr_t path, uintptr_t list,
               uintptr_t completion, Bool async)
{
   return VmdbCnx_Call(cnx, db,
                       async ? VMDB_CNXCALL_COMMITASYNC : VMDB_CNXCALL_COMMIT,
                       path, list, completion);
}


int
VmdbCnx_Call(VmdbCnx *cnx, VmdbDb *db, uint32 op, uintptr_t a0,
             uintptr_t a1, uintptr_t a2)
{
   if (IsRunning(cnx)) {
      /* A call made from inside one of this thread (the last reference
       * went during it): the locks are held here already, and the outer
       * call frees a destroyed record. */
      return VmdbCnx_DoCall(cnx, op, a0, a1, a2);
   }
   int r;
   LockOrStop(&cnx->callLock);
   cnx->callOp = op;
   if (db->instance == cnx->instance) {
      LockOrStop(&cnx->lock);
      r = RunCall(cnx, op, a0, a1, a2);
      UnlockOrStop(&cnx->lock);
   } else {
      /* The owner runs it from its loop and releases the reply lock. */
      LockOrStop(&cnx->callReplyLock);
      cnx->callArgs[0] = a0;
      cnx->callArgs[1] = a1;
      cnx->callArgs[2] = a2;
      cnx->callResult = VMDB_E_FAIL;
      __atomic_store_n(&cnx->callReplying, 1, __ATOMIC_RELEASE);
      WqPoolView view;
      VmdbDbPoolView(db, &view);
      WqPoolWaiter *waiter =
         VmdbHeapAt<WqPoolWaiter>(&db->allocator, cnx->callWaiter);
      if (waiter == NULL || WqPool_Signal(&view, waiter) != 0) {
         Panic("NOT_IMPLEMENTED %s:%d\n", CNX_FILE, __LINE__);
      }
      LockOrStop(&cnx->callReplyLock);
      UnlockOrStop(&cnx->callReplyLock);
      /* The owner may still be waking the reply lock's queue: a record
       * destroyed by this call must not go before it is done. */
      while (__atomic_load_n(&cnx->callReplying, __ATOMIC_ACQUIRE) != 0) {
         sched_yield();
      }
      r = cnx->callResult;
   }
   /* Read under the call lock: the next call may free the record. */
   bool deferred = cnx->destroyDeferred != 0;
   cnx->callOp = 0;
   UnlockOrStop(&cnx->callLock);
   if (deferred) {
      VmdbCnxFreeDeferred(cnx, db);
      if (op != VMDB_CNXCALL_DESTROY) {
         r = VMDB_E_PIPEBROKEN;
      }
   }
   return r;
}


int
VmdbCnx_DoCall(VmdbCnx *cnx, uint32 op, uintptr_t a0, uintptr_t a1,
               uintptr_t a2)
{
   RelAllocator *a = &cnx->allocator;
   switch (op) {
   case VMDB_CNXCALL_COMMIT:
      return SyncCommit(cnx, PathOf(cnx, a0), Chain(a, a1), a2);
   case VMDB_CNXCALL_DESTROY:
      VmdbCnxDestroyOp(cnx);
      return 0;
   case VMDB_CNXCALL_FLUSH:
      return FlushPublisher(cnx);
   case VMDB_CNXCALL_COMMITASYNC:
      return AsyncCommit(cnx, a0, a1, a2);
   default:
      Panic("NOT_REACHED %s:%d\n", CNX_FILE, __LINE__);
   }
   return VMDB_E_FAIL;
}


void
VmdbCnx_OnCall(void *data)
{
   VmdbCnx *cnx = static_cast<VmdbCnx *>(data);
   LockOrStop(&cnx->lock);
   cnx->callResult = RunCall(cnx, cnx->callOp, cnx->callArgs[0],
                             cnx->callArgs[1], cnx->callArgs[2]);
   UnlockOrStop(&cnx->lock);
   UnlockOrStop(&cnx->callReplyLock);
   /* From here on the caller may free the record. */
   __atomic_store_n(&cnx->callReplying, 0, __ATOMIC_RELEASE);
}


int
VmdbCnxTxnStatus(VmdbCnx *cnx, int code)
{
   if (tLastStatus.cnx == cnx) {
      tLastStatus.seen = true;
      tLastStatus.code = code;
   }
   VmdbCnxTxn *t = Head(cnx);
   if (t == NULL) {
      return code;
   }
   VmdbDb *db = VmdbCnxDb(cnx);
   RelAllocator *a = &cnx->allocator;
   Unlink(cnx, t);
   VmdbUpdate *list = Chain(a, t->updates);
   Committer committer(db, t->completion);
   int r = 0;
   VmdbDbLock(db);
   if (code == 0) {
      r = VmdbDbApply(db, list, committer.ctx);
   } else {
      for (VmdbUpdate *u = list; u != NULL; u = u->next) {
         u->status = code;
      }
      if (list != NULL && list->token == 0) {
         Warning("%s", kDashes);
         Warning("Bug 68812: Unhandled async transaction failure. %d %s\n",
                 code, Vmdb_GetErrorText(code));
         for (VmdbUpdate *u = list; u != NULL; u = u->next) {
            Log("%s action:%u, testAndSet:%u, seq:%u\n", u->path, u->action,
                (uint32)u->testAndSet, (uint32)u->seq);
         }
         Warning("\n");
         Warning("BUG FILING INSTRUCTIONS:\n");
         Warning("Please submit the UI and VMX log files.  Backtraces and "
                 "core\n");
         Warning("dumps are not necessary.\n");
         Warning("%s", kDashes);
      }
      VmdbDbNotify(db, list, committer.ctx);
   }
   VmdbDbUnlock(db);
   FreeTxn(cnx, t, true);
   return r;
}


int
VmdbCnxTxnSendNext(VmdbCnx *cnx)
{
   while (cnx->type == VMDB_CNX_SUBSCRIBER && cnx->asyncHead != NULL &&
          !cnx->txnInFlight && cnx->pipe != NULL) {
      VmdbCnxTxn *t = Head(cnx);
      int r = SendTxn(cnx, t);
      if (r == VMDB_E_BADSUBSCRIPTION) {
         /* Its mount went while it waited: it fails alone. */
         VmdbCnxTxnStatus(cnx, r);
         continue;
      }
      if (r < 0) {
         return r;
      }
      cnx->txnInFlight = 1;
   }
   return 0;
}


int
VmdbCnxTxnFreeAll(VmdbCnx *cnx)
{
   int n = 0;
   while (cnx->asyncHead != NULL) {
      VmdbCnxTxn *t = Head(cnx);
      Unlink(cnx, t);
      FreeTxn(cnx, t, true);
      n++;
   }
   if (n > 0) {
      Warning("Destroyed VmdbCnx object with %d pending, async transactions.\n",
              n);
   }
   return n;
}
