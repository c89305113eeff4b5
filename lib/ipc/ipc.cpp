/* ipc.cpp --
 *    The IPC transport: declared threads in a 64-slot pool, packet
 *    reading and queued writing on non-blocking descriptors, write limits,
 *    closing, disposal, watched thread pointers and shutdown.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commonState.h"
#include "ipcInt.h"
#include "ipcMessages.h"
#include "log.h"
#include "pollGtk.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

/* The process-wide id counter: ids are never reused. */
static int32 ipcNextId = 1;

IPCState *
IPCGetState(void)
{
   return (IPCState *)CommonState_GetSlot(COMMONSTATE_IPC);
}

static IPCState *
IPCCurState(void)
{
   IPCState *state = IPCGetState();
   ASSERT(state != NULL);
   return state;
}

const char *
IPCMyName(void)
{
   IPCState *state = IPCGetState();
   return state != NULL && state->myThread != NULL ? state->myThread->name : "";
}

/* Whether the log takes its name from the process configuration. */
static Bool
IPCLogQuery(void)
{
   return IPCGetState() != NULL && IPC_FindThreadByType(1) != NULL;
}


Bool
IPC_Init(const IPCInitParams *params)
{
   IPCState *state = IPCGetState();

   if (state == NULL) {
      state = (IPCState *)calloc(1, sizeof *state);
      if (state == NULL) {
         PANIC_MEM_FAILURE();
      }
      CommonState_SetSlot(COMMONSTATE_IPC, state);
   }
   if (VMXferGetState() == NULL) {
      VMXferAllocTable();
   }
   if (params != NULL && params->freeLists != NULL) {
      state->freeLists = params->freeLists;
      state->ownsFreeLists = FALSE;
   } else if (state->freeLists == NULL) {
      state->freeLists = (IPCPacketList *)calloc(IPC_NUM_SIZE_CLASSES,
                                                 sizeof *state->freeLists);
      if (state->freeLists == NULL) {
         PANIC_MEM_FAILURE();
      }
      state->ownsFreeLists = TRUE;
   }
   state->mustSpecifyDestination = params != NULL ? params->mustSpecifyDestination : FALSE;
   state->callerCapabilities = 7;
   state->negotiationTimeout = IPC_NEGOTIATION_TIMEOUT_US;
   state->initialized = TRUE;
   Log_SetConfigOwnerQuery(IPCLogQuery);
   return TRUE;
}


void
IPC_SetThreadParams(IPCThreadParams *params, const char *name, uint32 typeMask,
                    uint32 roleMask, Bool negotiate)
{
   params->name = name;
   params->typeMask = typeMask;
   params->roleMask = roleMask;
   params->negotiate = negotiate;
}


void
IPC_GetThreadParams(IPCThread *thread, IPCThreadParams *params)
{
   IPC_SetThreadParams(params, thread->name, thread->typeMask, thread->roleMask,
                       thread->negotiate);
}


IPCConnection *
IPC_CreateConnection(int32 kind, int fd, Bool peerSpeaksCurrentVersion)
{
   switch (kind) {
   case IPC_CONNECTION_SOCKET:
      return IPCPosixCreateSocketConnection(fd, peerSpeaksCurrentVersion);
   case IPC_CONNECTION_LOCAL:
      return IPCPosixCreateLocalConnection(fd, peerSpeaksCurrentVersion);
   default:
      NOT_IMPLEMENTED();
   }
}


int32
IPC_ThreadPriority(const char *name)
{
   static const struct {
      const char *name;
      int32 priority;
   } table[] = {
      {"AIO", 7}, {"CONTROL", 1}, {"MKS", 6}, {"VMX", 4},
      {"MKSCONTROL", 5}, {"UI", 2}, {"SERVER", 3},
   };

   if (name != NULL) {
      for (size_t i = 0; i < ARRAYSIZE(table); i++) {
         if (strcmp(name, table[i].name) == 0) {
            return table[i].priority;
         }
      }
   }
   return -1;
}


static int
IPCThreadFd(IPCThread *thread)
{
   IPCConnection *c = thread->connection;
   return c != NULL && c->data != NULL ? c->data->fd : -1;
}


/* Frees a connection record that no thread took; its descriptor stays
 * open and the caller's. */
static void
IPCConnectionFree(IPCConnection *c)
{
   if (c != NULL) {
      c->ops->freeData(c);
      free(c);
   }
}


/*
 * IPCThreadDestroy --
 *    Frees what the thread holds and zeroes its slot (the generation
 *    survives, one higher). Watched variables pointing to it read NULL.
 */
static void
IPCThreadDestroy(IPCThread *thread)
{
   IPCState *state = IPCCurState();
   int32 generation = thread->generation;
   IPCConnection *c = thread->connection;

   if (c != NULL) {
      /* A thread undeclared while still open must not leave its watches
       * behind on a slot that is about to be reused. */
      if (c->data != NULL && c->data->fd >= 0) {
         c->ops->close(c);
      }
      c->ops->freeData(c);
      free(c);
   }
   while (thread->dispatchStack != NULL) {
      IPCPacket *p = thread->dispatchStack;
      thread->dispatchStack = p->next;
      IPCPacket_Free(p);
   }
   IPCPacket_Free(thread->partialRead);
   while (thread->writeHead != NULL) {
      IPCPacket *p = thread->writeHead;
      thread->writeHead = p->next;
      IPCPacket_Free(p);
   }
   VMXferDropThreadPackets(thread);
   if (thread->vanished && !thread->disposed) {
      state->vanishedCount--;
   }
   free(thread->name);

   if (state->myThread == thread) {
      Warning("%s:%d destroying myThread -- bug 5775?\n", __FILE__, __LINE__);
      Util_Backtrace(5775);
      state->myThread = NULL;
   }
   memset(thread, 0, sizeof *thread);
   thread->generation = generation + 1;

   for (int32 i = 0; i < state->watchedCount; i++) {
      if (*state->watched[i] == thread) {
         *state->watched[i] = NULL;
      }
   }
}


IPCThread *
IPC_DeclareThread(const IPCThreadParams *params, IPCConnection *connection)
{
   IPCState *state = IPCCurState();
   IPCThread *thread = NULL;
   int32 peerCount = state->declaredCount - (state->myThread != NULL ? 1 : 0);

   for (int32 i = 0; i < IPC_MAX_THREADS; i++) {
      if (!state->pool[i].inUse) {
         thread = &state->pool[i];
         break;
      }
   }
   if (thread == NULL) {
      Warning("Not enough IPCThread objects in the pool.\n");
      Warning("IPC_DeclareThread failed (null) (was bug 5615)\n");
      IPCConnectionFree(connection);
      return NULL;
   }
   thread->inUse = TRUE;

   thread->name = strdup(params->name != NULL ? params->name : "");
   if (thread->name == NULL) {
      PANIC_MEM_FAILURE();
   }
   thread->typeMask = params->typeMask;
   thread->roleMask = params->roleMask;
   thread->negotiate = params->negotiate;
   thread->connection = connection;
   thread->capabilities = 0;
   thread->disconnectFn = IPCDefaultDisconnect;
   thread->disconnectData = NULL;
   thread->disposeFn = IPCUndeclareDispose;
   thread->disposeData = NULL;
   thread->goodbye = FALSE;
   thread->yieldAfterWrite = FALSE;
   thread->versionRow = NULL;
   if (!params->negotiate || (connection != NULL && connection->peerSpeaksCurrentVersion)) {
      thread->versionRow = &IPCVersionTable()[0];
   }

   if (state->declaredCount > IPC_MAX_THREADS - 1 ||
       (connection != NULL && peerCount >= IPC_MAX_PEERS)) {
      Warning("IPC_DeclareThread failed (null) (was bug 5615)\n");
      thread->connection = NULL;
      IPCThreadDestroy(thread);
      IPCConnectionFree(connection);
      return NULL;
   }
   thread->id = ipcNextId++;
   thread->logicalId = thread->id;
   thread->priority = IPC_ThreadPriority(thread->name);
   state->declaredCount++;

   if (connection == NULL) {
      state->myThread = thread;
   } else {
      int fd = connection->ops->getFd(connection);
      int flags = fcntl(fd, F_GETFL);

      connection->data->owner = thread;
      if (flags < 0) {
         int e = errno;
         Util_Backtrace(5646);
         Warning("Bug 5646: fd=%d retval=%d errno=%d (%s)\n", fd, flags, e, strerror(e));
         NOT_IMPLEMENTED_BUG(5646);
      }
      if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
         NOT_IMPLEMENTED();
      }
      state->peers[peerCount] = thread;
   }
   state->roleUnion |= thread->roleMask;
   return thread;
}


void
IPC_UndeclareThread(IPCThread *thread)
{
   IPCState *state = IPCCurState();

   if (state->myThread == thread) {
      state->myThread = NULL;
      state->declaredCount--;
   } else {
      for (int32 i = 0; i < IPC_MAX_PEERS; i++) {
         if (state->peers[i] == thread) {
            memmove(&state->peers[i], &state->peers[i + 1],
                    (IPC_MAX_PEERS - 1 - i) * sizeof state->peers[0]);
            state->peers[IPC_MAX_PEERS - 1] = NULL;
            state->declaredCount--;
            break;
         }
      }
   }
   IPCThreadDestroy(thread);
}


void
IPCUndeclareDispose(IPCThread *thread, void *)
{
   IPC_UndeclareThread(thread);
}


void
IPC_DisconnectThread(IPCThread *thread)
{
   thread->goodbye = TRUE;
   IPCThreadClose(thread);
}


int
IPC_StartReading(IPCThread *thread)
{
   IPCConnection *c = thread->connection;
   PollFlags flags = c->ops->kind == IPC_CONNECTION_SOCKET ? IPC_READ_FLAGS_SOCKET
                                                           : IPC_READ_FLAGS_OTHER;
   int r = Poll_AddCallback(POLL_CS_IPC, flags, IPCReadInput, thread, POLL_DEVICE,
                            c->ops->getFd(c));

   if (r == 0) {
      thread->readWatchArmed = TRUE;
   }
   return r;
}


/*
 * IPCReadInput --
 *    The read watch: reads and delivers packets until the descriptor
 *    would block, the stream ends, or delivery stopped reading.
 */
void
IPCReadInput(void *clientData)
{
   IPCThread *thread = (IPCThread *)clientData;

   for (;;) {
      IPCPacket *packet = NULL;
      IPCThread *watched = thread;
      int r = thread->connection->ops->read(thread, &packet);

      if (r == IPC_READ_WOULDBLOCK) {
         return;
      }
      if (r == IPC_READ_EOF || r == IPC_READ_ERROR) {
         IPCThreadClose(thread);
         return;
      }
      IPC_PushWatch(&watched);
      packet->thread = thread;
      VMXferReceiveMessage(packet);
      IPC_PopWatch();
      if (IPCCurState()->stopReading != 0 || watched == NULL || watched->vanished) {
         return;
      }
   }
}


int
IPCRead(IPCThread *thread, IPCPacket **packetOut)
{
   int fd = IPCThreadFd(thread);
   IPCPacket *p;

   if (fd == -1) {
      NOT_IMPLEMENTED();
   }
   if (thread->vanished) {
      Warning("%s IPCRead: Ignoring read from vanished thread '%s'\n", IPCMyName(),
              thread->name);
      return IPC_READ_WOULDBLOCK;
   }
   p = thread->partialRead;
   if (p == NULL) {
      p = IPCPacket_Alloc(0);
      p->thread = thread;
      thread->partialRead = p;
   }

   for (;;) {
      uint8 *wire = (uint8 *)&p->header;
      uint32 want;
      ssize_t n;

      if (p->progress < IPC_HEADER_SIZE) {
         want = IPC_HEADER_SIZE - p->progress;
      } else {
         uint32 length = p->header.length;

         if (length > IPC_MAX_PAYLOAD) {
            /* Nothing is allocated for a length no packet can have. */
            Warning("IPC: Thread %s announced a payload of %u bytes (limit %u) "
                    "-- disconnecting thread %s.\n", thread->name, length,
                    (unsigned)IPC_MAX_PAYLOAD, thread->name);
            IPC_DisconnectThread(thread);
            return IPC_READ_WOULDBLOCK;
         }
         if (length > p->capacity) {
            p = IPCPacket_Grow(p, length, p->progress);
            thread->partialRead = p;
            wire = (uint8 *)&p->header;
         }
         if (p->progress == IPC_HEADER_SIZE + length) {
            thread->partialRead = NULL;
            *packetOut = p;
            return IPC_READ_PACKET;
         }
         want = IPC_HEADER_SIZE + length - p->progress;
      }

      do {
         n = read(fd, wire + p->progress, want);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
         return errno == EAGAIN || errno == EWOULDBLOCK ? IPC_READ_WOULDBLOCK
                                                        : IPC_READ_ERROR;
      }
      if (n == 0) {
         return IPC_READ_EOF;
      }
      p->progress += (uint32)n;
   }
}


/* The one-shot writable watch. */
void
IPCWriteReady(void *clientData)
{
   IPCThread *thread = (IPCThread *)clientData;

   thread->writeWatchArmed = FALSE;
   IPCWrite(thread);
}


void
IPCWrite(IPCThread *thread)
{
   int r;

   if (thread->vanished) {
      Warning("%s IPCWrite: Ignoring write to vanished thread '%s'\n", IPCMyName(),
              thread->name);
      return;
   }
   r = thread->connection->ops->write(thread);
   if (r == IPC_WRITE_WOULDBLOCK) {
      if (!thread->writeWatchArmed) {
         IPCConnection *c = thread->connection;
         Poll_AddCallback(POLL_CS_IPC, IPC_WRITE_FLAGS, IPCWriteReady, thread,
                          POLL_DEVICE, c->ops->getFd(c));
         thread->writeWatchArmed = TRUE;
      }
   } else if (r == IPC_WRITE_ERROR || r == IPC_WRITE_EOF) {
      IPCThreadClose(thread);
   }
}


int
IPCFlushWrites(IPCThread *thread)
{
   int fd = IPCThreadFd(thread);

   while (thread->writeHead != NULL) {
      IPCPacket *p = thread->writeHead;
      uint32 total = IPC_HEADER_SIZE + p->header.length;
      const uint8 *wire = (const uint8 *)&p->header;
      ssize_t n;

      do {
         /* A peer that went away must not kill this process with
          * SIGPIPE: the error closes the thread instead. */
         n = send(fd, wire + p->progress, total - p->progress, MSG_NOSIGNAL);
         if (n < 0 && errno == ENOTSOCK) {
            n = write(fd, wire + p->progress, total - p->progress);
         }
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
         return errno == EAGAIN || errno == EWOULDBLOCK ? IPC_WRITE_WOULDBLOCK
                                                        : IPC_WRITE_ERROR;
      }
      if (n == 0) {
         return IPC_WRITE_EOF;
      }
      p->progress += (uint32)n;
      thread->queuedBytes -= (int32)n;
      if (p->progress == total) {
         thread->writeHead = p->next;
         if (thread->writeHead == NULL) {
            thread->writeTail = NULL;
         }
         thread->queuedPackets--;
         IPCPacket_Free(p);
         if (thread->yieldAfterWrite) {
            sched_yield();
         }
      }
   }
   return IPC_WRITE_DONE;
}


Bool
IPCQueuePacket(IPCPacket *packet)
{
   IPCState *state = IPCCurState();
   IPCThread *thread = packet->thread;

   packet->next = NULL;
   packet->progress = 0;
   if (thread->writeTail != NULL) {
      thread->writeTail->next = packet;
   } else {
      thread->writeHead = packet;
   }
   thread->writeTail = packet;
   thread->queuedPackets++;
   thread->queuedBytes += (int32)packet->header.length + IPC_HEADER_SIZE;

   if (!thread->vanished &&
       ((state->writeLimitPackets != 0 && thread->queuedPackets > state->writeLimitPackets) ||
        (state->writeLimitBytes != 0 && thread->queuedBytes > state->writeLimitBytes))) {
      Warning("IPC: IPCThread (%s) exceeded write buffer limit: %d packets, %d bytes.\n",
              thread->name, thread->queuedPackets, thread->queuedBytes);
      IPC_DisconnectThread(thread);
      return FALSE;
   }
   IPCWrite(thread);
   return TRUE;
}


void
IPCThreadClose(IPCThread *thread)
{
   IPCState *state = IPCCurState();
   IPCConnection *c;

   ASSERT_BUG(5598, ThreadCheck(thread));
   ASSERT_BUG(5874, !thread->vanished);
   thread->vanished = TRUE;
   state->vanishedCount++;
   c = thread->connection;
   if (c != NULL) {
      c->ops->close(c);
   }
   Log("%s IPC closed the connection with thread %s (%p)\n", IPCMyName(), thread->name,
       (void *)thread);
   IPCPacket_Free(thread->partialRead);
   thread->partialRead = NULL;
   while (thread->writeHead != NULL) {
      IPCPacket *p = thread->writeHead;
      thread->writeHead = p->next;
      IPCPacket_Free(p);
   }
   thread->writeTail = NULL;
   thread->queuedPackets = 0;
   thread->queuedBytes = 0;
   ASSERT_BUG(5536, thread->disconnectFn != NULL);
   thread->disconnectFn(thread, thread->disconnectData, !thread->goodbye);
}


void
IPCDefaultDisconnect(IPCThread *thread, void *, Bool unexpected)
{
   IPCState *state = IPCCurState();

   if (!unexpected) {
      Log("%s IPC The \"%s\" thread exited cleanly.\n", IPCMyName(), thread->name);
      return;
   }
   Log("%s IPC Exiting because the \"%s\" thread is unexpectedly gone.\n", IPCMyName(),
       thread->name);
   for (int32 i = 0; i < IPC_MAX_PEERS; i++) {
      IPCThread *peer = state->peers[i];

      if (peer != NULL && peer != thread && !peer->vanished && peer->connection != NULL) {
         peer->connection->ops->close(peer->connection);
         state->peers[i] = NULL;
      }
   }
   state->myThread = NULL;
   state->initialized = FALSE;
   VThread_ExitThread(FALSE);
}


void
IPC_DisposeThread(IPCThread *thread)
{
   IPCState *state = IPCCurState();
   IPCThread *copy = thread;
   IPCDisposeFn fn = thread->disposeFn;

   thread->disposed = TRUE;
   state->vanishedCount--;
   IPC_PushWatch(&copy);
   fn(thread, thread->disposeData);
   IPC_PopWatch();
   if (copy != NULL) {
      Warning("%s:%d Thread %s not deallocated canDisp=%p\n", __FILE__, __LINE__,
              copy->name, (void *)fn);
   }
}


void
IPC_PushWatch(IPCThread **variable)
{
   IPCState *state = IPCCurState();

   ASSERT(state->watchedCount < IPC_MAX_WATCHES);
   state->watched[state->watchedCount++] = variable;
}


void
IPC_PopWatch(void)
{
   IPCState *state = IPCCurState();

   ASSERT(state->watchedCount > 0);
   state->watchedCount--;
}


void
IPC_SayGoodbye(IPCThread *thread)
{
   if (thread->goodbye) {
      Warning("Thread %s (%p) has already said goodbye.\n", thread->name, (void *)thread);
      return;
   }
   thread->goodbye = TRUE;
}


void
IPC_FarewellReceived(VMXferArgs *)
{
   IPCThread *sender = IPCCurState()->currentSender;

   if (sender != NULL) {
      IPC_SayGoodbye(sender);
   }
}


void
IPC_LearnMyID(IPCThread *peer)
{
   IPCState *state = IPCCurState();
   int32 id = 0;

   if (!VMXfer_Send(IPCMSG_IPC_CallerID, peer, &id)) {
      return;
   }
   for (int32 i = 0; i < IPC_MAX_PEERS; i++) {
      IPCThread *t = state->peers[i];
      if (t != NULL && t->id == id) {
         Warning("Duplicate ID %d for myThread and thread %s\n", id, t->name);
      }
   }
   if (state->myThread != NULL) {
      state->myThread->id = id;
      state->myThread->logicalId = id;
   }
}


void
IPC_LearnIDs(IPCThread *peer)
{
   IPCState *state = IPCCurState();
   int32 id = 0;
   IPCThread *first;

   if (VMXfer_Send(IPCMSG_IPC_CallerID, peer, &id) && state->myThread != NULL) {
      state->myThread->id = id;
      state->myThread->logicalId = id;
   }
   first = state->peers[0];
   if (first != NULL && VMXfer_Send(IPCMSG_IPC_GetCurrentThreadID, peer, &id) &&
       state->peers[0] == first) {
      first->id = id;
      first->logicalId = id;
   }
}


IPCThread *
IPC_DeclareOwnThread(const IPCThreadParams *params)
{
   IPCThread *thread = IPC_DeclareThread(params, NULL);

   if (thread == NULL) {
      NOT_IMPLEMENTED();
   }
   IPC_DeclareMessages();
   return thread;
}


void
IPC_SetDisconnectCallback(IPCThread *thread, IPCDisconnectFn fn, void *data)
{
   thread->disconnectFn = fn != NULL ? fn : IPCDefaultDisconnect;
   thread->disconnectData = data;
}


void
IPC_GetDisconnectCallback(IPCThread *thread, IPCDisconnectFn *fn, void **data)
{
   *fn = thread->disconnectFn;
   *data = thread->disconnectData;
}


void
IPC_SetDisposeCallback(IPCThread *thread, IPCDisposeFn fn, void *data)
{
   thread->disposeFn = fn != NULL ? fn : IPCUndeclareDispose;
   thread->disposeData = data;
}


void
IPC_GetDisposeCallback(IPCThread *thread, IPCDisposeFn *fn, void **data)
{
   *fn = thread->disposeFn;
   *data = thread->disposeData;
}


void
IPC_SetYieldAfterWrite(IPCThread *thread, Bool yield)
{
   thread->yieldAfterWrite = yield;
}


void
IPC_SetCallTimeout(IPCThread *thread, int64 timeoutUs)
{
   thread->callTimeout = timeoutUs;
}


void
IPC_SetNegotiationTimeout(int64 timeoutUs)
{
   IPCCurState()->negotiationTimeout = timeoutUs;
}


int64
IPC_GetNegotiationTimeout(void)
{
   return IPCCurState()->negotiationTimeout;
}


void
IPC_SetWriteBufferLimit(int32 packets, int32 bytes)
{
   IPCState *state = IPCCurState();

   state->writeLimitPackets = packets;
   state->writeLimitBytes = bytes;
}


void
IPC_GetWriteBufferUsage(IPCThread *thread, int32 *packets, int32 *bytes)
{
   *packets = thread->queuedPackets;
   *bytes = thread->queuedBytes;
}


/* The own thread, then the peers in order: the i-th declared thread. */
static IPCThread *
IPCNth(IPCState *state, int32 i)
{
   if (i == 0) {
      return state->myThread;
   }
   return i <= IPC_MAX_PEERS ? state->peers[i - 1] : NULL;
}


IPCThread *
IPC_FindThreadByID(int32 id)
{
   IPCState *state = IPCCurState();

   for (int32 i = 0; i <= IPC_MAX_PEERS; i++) {
      IPCThread *t = IPCNth(state, i);
      if (t != NULL && t->id == id) {
         return t;
      }
   }
   return NULL;
}


IPCThread *
IPC_FindThreadByType(uint32 typeBits)
{
   IPCState *state = IPCCurState();

   for (int32 i = 0; i <= IPC_MAX_PEERS; i++) {
      IPCThread *t = IPCNth(state, i);
      if (t != NULL && (t->typeMask & typeBits) == typeBits) {
         return t;
      }
   }
   return NULL;
}


IPCThread *
IPC_FindThreadByName(const char *name)
{
   IPCState *state = IPCCurState();

   for (int32 i = 0; i <= IPC_MAX_PEERS; i++) {
      IPCThread *t = IPCNth(state, i);
      if (t != NULL && strcmp(t->name, name) == 0) {
         return t;
      }
   }
   return NULL;
}


int32
IPC_CountThreadsOfType(uint32 typeBits)
{
   IPCState *state = IPCCurState();
   int32 n = 0;

   for (int32 i = 0; i <= IPC_MAX_PEERS; i++) {
      IPCThread *t = IPCNth(state, i);
      if (t != NULL && (t->typeMask & typeBits) == typeBits) {
         n++;
      }
   }
   return n;
}


int32
IPC_CountThreadsWithRole(uint32 roleBits)
{
   IPCState *state = IPCCurState();
   int32 n = 0;

   for (int32 i = 0; i <= IPC_MAX_PEERS; i++) {
      IPCThread *t = IPCNth(state, i);
      if (t != NULL && (t->roleMask & roleBits) == roleBits) {
         n++;
      }
   }
   return n;
}


IPCThread *
IPC_GetMyThread(void)
{
   return IPCCurState()->myThread;
}


const char *
IPC_GetMyName(void)
{
   return IPCMyName();
}


int32
IPC_GetMyID(void)
{
   IPCThread *t = IPCCurState()->myThread;
   return t != NULL ? t->id : 0;
}


uint32
IPC_GetMyTypeMask(void)
{
   IPCThread *t = IPCCurState()->myThread;
   return t != NULL ? t->typeMask : 0;
}


uint32
IPC_GetMyRoleMask(void)
{
   IPCThread *t = IPCCurState()->myThread;
   return t != NULL ? t->roleMask : 0;
}


uint32
IPC_GetCurrentSenderTypeMask(void)
{
   IPCThread *t = IPCCurState()->currentSender;
   return t != NULL ? t->typeMask : 0;
}


int32
IPC_GetCurrentSenderID(void)
{
   IPCThread *t = IPCCurState()->currentSender;
   return t != NULL ? t->id : 0;
}


int32
IPC_GetCallerCapabilities(void)
{
   return IPCCurState()->callerCapabilities;
}


uint32
IPC_GetRoleUnion(void)
{
   return IPCCurState()->roleUnion;
}


int32
IPC_GetThreadID(IPCThread *thread)
{
   return thread->id;
}


const char *
IPC_GetThreadName(IPCThread *thread)
{
   return thread->name;
}


Bool
IPC_IsThreadVanished(IPCThread *thread)
{
   return thread->vanished;
}


int32
IPC_GetThreadCapabilities(IPCThread *thread)
{
   return thread->capabilities;
}


Bool
IPC_GetThreadVersion(IPCThread *thread, int32 *major, int32 *minor)
{
   if (thread->versionRow == NULL) {
      *major = 0;
      *minor = 0;
      return FALSE;
   }
   *major = thread->versionRow->major;
   *minor = thread->versionRow->minor;
   return TRUE;
}


int
IPC_GetThreadFd(IPCThread *thread)
{
   return IPCThreadFd(thread);
}


int
IPC_GetVMXFd(void)
{
   IPCState *state = IPCCurState();
   IPCThread *t;

   if (state->myThread != NULL && state->myThread->typeMask == 1) {
      return -1;
   }
   t = IPC_FindThreadByType(1);
   return t != NULL ? IPCThreadFd(t) : -1;
}


void
IPC_SetStopReading(Bool stop)
{
   IPCState *state = IPCCurState();

   if (stop) {
      state->stopReading++;
   } else if (state->stopReading > 0) {
      state->stopReading--;
   }
}


Bool
ThreadCheck(IPCThread *thread)
{
   IPCState *state = IPCGetState();
   const char *base;
   ptrdiff_t offset = 0;
   Bool inPool = FALSE;

   if (state != NULL && thread != NULL) {
      base = (const char *)state->pool;
      offset = (const char *)thread - base;
      inPool = offset >= 0 && offset < (ptrdiff_t)sizeof state->pool &&
               offset % (ptrdiff_t)sizeof state->pool[0] == 0;
      if (inPool && thread->inUse) {
         return TRUE;
      }
   }

   Log("ThreadCheck failed!\n");
   if (thread == NULL) {
      Log("  thread = NULL\n");
   } else if (inPool) {
      /* Only a pool record is read: another pointer may be anything. */
      Log("  thread = {threadName=%s, id=%d, vanished=%s, disposed=%s, inUse=%s}\n",
          thread->name != NULL ? thread->name : "(null)", thread->id,
          thread->vanished ? "TRUE" : "FALSE", thread->disposed ? "TRUE" : "FALSE",
          thread->inUse ? "TRUE" : "FALSE");
   }
   Log("  offset = %d\n  pool size = %d\n", (int)offset, (int)sizeof(IPCThread));
   Util_Backtrace(0);
   return FALSE;
}


void
IPCDumpInput(IPCThread *thread, IPCPacket *packet, int alreadyRead)
{
   static uint8 buf[16384];
   int have = alreadyRead;
   IPCConnection *c = thread != NULL ? thread->connection : NULL;

   Log("IPCDUMP input from thread %p %s:\n", (void *)thread,
       thread != NULL ? thread->name : "");
   Log("IPCDUMP already read %d bytes\n", alreadyRead);
   if (have > (int)sizeof buf) {
      have = sizeof buf;
   }
   memcpy(buf, &packet->header, have);

   if (c != NULL && c->ops->kind == IPC_CONNECTION_SOCKET && c->data->fd >= 0) {
      while (have < (int)sizeof buf) {
         int want = (int)sizeof buf - have;
         ssize_t n;

         Log("IPCDUMP trying to read %d bytes\n", want);
         n = read(c->data->fd, buf + have, want);
         if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
               Log("IPCDUMP done\n");
            } else {
               Log("IPCDUMP read failed: %s\n", strerror(errno));
            }
            break;
         }
         if (n == 0) {
            Log("IPCDUMP eof\n");
            break;
         }
         Log("IPCDUMP read %d bytes\n", (int)n);
         have += (int)n;
      }
   } else {
      Log("IPCDUMP not socket\n");
   }
   Log("IPCDUMP read %d bytes total\n", have);
   Log_HexDump("IPCDUMP   ", buf, have);
}


void
IPC_exit(void)
{
   IPCState *state = IPCGetState();

   if (state == NULL || !state->initialized) {
      return;
   }
   Log("IPC_exit: disconnecting all threads\n");
   for (int32 i = 0; i < IPC_MAX_PEERS; i++) {
      IPCThread *t = state->peers[i];

      if (t != NULL && !t->vanished) {
         t->goodbye = TRUE;
         t->disconnectFn = IPCDefaultDisconnect;
         t->disconnectData = NULL;
         IPCThreadClose(t);
      }
   }
   state->myThread = NULL;
   state->initialized = FALSE;
   state->roleUnion = 0;
}


void
IPC_Cleanup(void)
{
   IPCState *state = IPCGetState();

   if (state == NULL) {
      return;
   }
   IPC_exit();
   for (int32 i = IPC_MAX_PEERS - 1; i >= 0; i--) {
      IPCThread *t = state->peers[i];

      if (t == NULL) {
         continue;
      }
      if (!t->vanished) {
         IPC_DisconnectThread(t);
      }
      IPC_UndeclareThread(t);
   }
   state->declaredCount = 0;
   /* IPC_exit forgot the own thread; it may still hold a slot. */
   for (int32 i = 0; i < IPC_MAX_THREADS; i++) {
      if (state->pool[i].inUse) {
         IPCThreadDestroy(&state->pool[i]);
      }
   }
   /* Packets released above went to the lists, so they go last. The
    * heads of shared lists stay with their owner, emptied. */
   IPCPacketFreeLists(state->freeLists);
   if (state->ownsFreeLists) {
      free(state->freeLists);
   }
   VMXferForgetDestinations();
   Log_SetConfigOwnerQuery(NULL);
   CommonState_SetSlot(COMMONSTATE_IPC, NULL);
   free(state);
}


Bool
IPC_Reset(void)
{
   IPCState *state = IPCGetState();

   if (state != NULL) {
      int32 generations[IPC_MAX_THREADS];

      /* Threads still declared are dropped with their watches, so no
       * poll callback is left pointing into the zeroed pool. */
      state->myThread = NULL;
      for (int32 i = 0; i < IPC_MAX_THREADS; i++) {
         if (state->pool[i].inUse) {
            IPCThreadDestroy(&state->pool[i]);
         }
         generations[i] = state->pool[i].generation;
      }
      IPCPacketFreeLists(state->freeLists);
      if (state->ownsFreeLists) {
         free(state->freeLists);
      }
      memset(state, 0, sizeof *state);
      VMXferForgetDestinations();
      for (int32 i = 0; i < IPC_MAX_THREADS; i++) {
         state->pool[i].generation = generations[i];
      }
   }
   return IPC_Init(NULL);
}
