/* anvaraVMConnect.cpp --
 *    The message channel of a VM handle to its running VM process: the
 *    background connection (one worker thread per attempt, finished on
 *    the poll loop), connecting to the process's test-automation channel
 *    and passing it one end of a socket pair, attaching the other end as
 *    an asynchronous socket with the reply reader, and the socket's
 *    failure.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "anvara.h"
#include "anvaraMsgReader.h"
#include "anvaraVMPowerInt.h"
#include "anvaraVMRequestInt.h"
#include "asyncsocket.h"
#include "connectUnix.h"
#include "hostinfo.h"
#include "log.h"
#include "pollGtk.h"
#include "syncRecMutex.h"

namespace {

const char CHANNEL_SERVICE[] = "testAutomation";
const int CONNECT_TIMEOUT_SEC = 1;
const uint64 CONNECT_LIMIT_US = 30000000;
/* Between attempts, so that a waiting worker does not spin. */
const useconds_t RETRY_PAUSE_US = 100000;
const PollFlags CONNECT_DONE_FLAGS = 7;
const PollClassSet CHANNEL_POLL_CLASS = 0x80000001u;

struct ConnectRequest {
   AnvaraHandle handle;       /* a reference held */
   AnvaraVMRecord *vm;
   Bool finishOpen;
   ConnectRequest *next;
   AnvaraThread *thread;
   AnvaraError result;
   Bool completesPowerOn;
   /* Read by the worker, so copied at the start. */
   char *configPath;
   uint32 launchType;
   int fd;                    /* the connected end, or -1 */
};

struct ConnectState {
   Bool setUp;
   AnvaraError setUpError;
   SyncRecMutex lock;
   AnvaraEvent event;
   ConnectRequest *finished;
};

ConnectState connectState;
uint64 connectLimitUs = CONNECT_LIMIT_US;


void
OnReplyClosed(AnvaraMsgReader *, void *data)
{
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(data);
   vm->channel = nullptr;
   if (vm->record != nullptr && !vm->record->isWorkingCopy) {
      AnvaraHandleLock(vm->record);
      AnvaraVMResumePowerOn(vm);
      AnvaraHandleUnlock(vm->record);
   }
}


Bool
OnReply(AnvaraMsgReader *, AnvaraAsyncOp *op, const uint8 *reply, uint32 length, void *data)
{
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(data);
   Bool close = FALSE;
   if (op->opcode >= ANVARA_OP_POWER_ON && op->opcode <= ANVARA_OP_SUSPEND) {
      AnvaraVM_OnPowerOpDone(vm, op, reply, &close);
   }
   AnvaraVMRequestKeepReply(op, reply, length);
   return close;
}


AnvaraMsgReader *
ReaderOf(AnvaraVMRecord *vm)
{
   return static_cast<AnvaraMsgReader *>(vm->replyBuffer);
}


/*
 * OnSocketError --
 *    The channel failed or the VM process closed it: the record goes
 *    back to not connected, and to off (or suspended) unless host
 *    services still publish it powered on (the process runs on); a
 *    running power-off or suspend ends by what host services publish,
 *    everything else of the VM 3006; a power-on that waited for the
 *    channel to go starts.
 */
void
OnSocketError(int, AsyncSocket *asock, void *clientData)
{
   AnvaraHandle handle = (AnvaraHandle)(intptr_t)clientData;
   AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
   if (AsyncSocket_GetState(asock) == ASYNCSOCKET_STATE_CLOSED || rec == nullptr ||
       !AnvaraHandleTryAddRef(rec)) {
      return;
   }
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   if (vm != nullptr && vm->channel == asock) {
      AnvaraVMDropMessages(vm);
      AnvaraPlatformVMCloseHook(handle);
      bool hostOn = AnvaraVMHostSaysPoweredOn(vm);
      /* Before the channel goes: a power-on waiting for that starts
       * after the aborts. */
      AnvaraVMPowerOpsOnChannelGone(vm);
      AnvaraAsyncOps_AbortForVM(vm);
      AnvaraVMCloseChannel(vm, FALSE);
      if (!hostOn) {
         vm->state &= ~(uint32)ANVARA_VMSTATE_ON;
         if ((vm->state & ANVARA_VMSTATE_SUSPENDED) == 0) {
            vm->state |= ANVARA_VMSTATE_OFF;
         }
      }
      AnvaraVMResumePowerOn(vm);
      AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
   }
   AnvaraHandleUnlock(rec);
   /* Working copies that shared the channel. */
   AnvaraAsyncOps_AbortForConnection(asock);
   AnvaraHandle_Release(handle);
}


/* This process's own user or root. */
bool
PeerTrusted(int fd)
{
   struct ucred cred;
   socklen_t len = sizeof cred;
   if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
      return false;
   }
   return cred.uid == 0 || cred.uid == getuid();
}


void
Worker(AnvaraThread *thread)
{
   ConnectRequest *req = static_cast<ConnectRequest *>(thread->arg);
   uint64 start = Hostinfo_GetMonotonicTimeUS();
   for (;;) {
      req->fd = AnvaraVMConnectChannel(req->configPath);
      req->result = req->fd >= 0 ? (AnvaraError)ANVARA_OK
                                 : (AnvaraError)ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
      if (req->fd >= 0 || req->launchType != ANVARA_LAUNCH_UI || req->finishOpen ||
          Hostinfo_GetMonotonicTimeUS() - start > connectLimitUs) {
         break;
      }
      usleep(RETRY_PAUSE_US);
   }
   SyncRecMutex_Lock(&connectState.lock);
   if (req->launchType == ANVARA_LAUNCH_UI) {
      req->completesPowerOn = TRUE;
   }
   req->next = connectState.finished;
   connectState.finished = req;
   SyncRecMutex_Unlock(&connectState.lock);
   AnvaraEvent_Signal(&connectState.event);
}


void
OnConnectDone(void *)
{
   AnvaraEvent_Clear(&connectState.event);
   for (;;) {
      SyncRecMutex_Lock(&connectState.lock);
      ConnectRequest *req = connectState.finished;
      if (req != nullptr) {
         connectState.finished = req->next;
      }
      SyncRecMutex_Unlock(&connectState.lock);
      if (req == nullptr) {
         break;
      }
      AnvaraThread_Join(req->thread);
      SyncRecMutex_Lock(&connectState.lock);
      Bool completesPowerOn = req->completesPowerOn;
      SyncRecMutex_Unlock(&connectState.lock);

      AnvaraHandleRecord *rec =
         AnvaraHandleLookup(req->handle, ANVARA_HANDLETYPE_DELETED, nullptr);
      AnvaraVMRecord *vm = rec != nullptr ? AnvaraVMOf(rec) : nullptr;
      if (rec != nullptr) {
         AnvaraHandleLock(rec);
      }
      if (vm == req->vm && vm != nullptr) {
         /* The socket is made here, on the poll loop that serves it. */
         if (req->fd >= 0) {
            if (vm->channel == nullptr) {
               req->result = AnvaraVMAttachChannel(vm, req->fd);
            } else {
               close(req->fd);
            }
            req->fd = -1;
         }
         if (vm->channel != nullptr) {
            vm->state &= ~(uint32)(ANVARA_VMSTATE_OFF | ANVARA_VMSTATE_SUSPENDED);
            vm->state |= ANVARA_VMSTATE_ON;
         }
         bool openAtOnce = (vm->openOptions & ANVARA_VMOPEN_FINISH_AT_ONCE) != 0;
         vm->connectRequest = nullptr;
         if (completesPowerOn && !req->finishOpen) {
            AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(vm, ANVARA_OP_POWER_ON, nullptr);
            if (op != nullptr) {
               vm->state &= ~(uint32)ANVARA_VMSTATE_ON_PENDING;
               AnvaraAsyncOp_Finish(req->result, op);
            }
         } else if (req->finishOpen && !openAtOnce) {
            AnvaraVMFinishOpen(rec, vm);
         }
         AnvaraVMCheckHeldMessages(vm, FALSE);
         AnvaraHandleFireEvent(rec, ANVARA_EVENT_VM_STATE, 0);
      }
      if (req->fd >= 0) {
         close(req->fd);
      }
      if (rec != nullptr) {
         AnvaraHandleUnlock(rec);
      }
      AnvaraHandle_Release(req->handle);
      free(req->configPath);
      free(req);
   }
}


/* The process-wide part, once. */
AnvaraError
SetUp()
{
   if (connectState.setUp) {
      return connectState.setUpError;
   }
   connectState.setUp = TRUE;
   if (!SyncRecMutex_Init(&connectState.lock, nullptr)) {
      connectState.setUpError = ANVARA_OUT_OF_MEMORY;
   } else if (!AnvaraEvent_Init(&connectState.event)) {
      connectState.setUpError = ANVARA_FAIL;
   } else if (Poll_AddCallback(POLL_CS_VMAPI, CONNECT_DONE_FLAGS, OnConnectDone, nullptr,
                               POLL_DEVICE, AnvaraEvent_GetFd(&connectState.event)) != 0) {
      connectState.setUpError = ANVARA_OUT_OF_MEMORY;
   }
   return connectState.setUpError;
}

} // namespace


AnvaraError
AnvaraVMStartConnect(AnvaraVMRecord *vm, Bool finishOpen)
{
   AnvaraError err = SetUp();
   if (err != ANVARA_OK) {
      return err;
   }
   AnvaraHandleRecord *rec = vm->record;
   if (vm->connectRequest == nullptr) {
      ConnectRequest *req = static_cast<ConnectRequest *>(calloc(1, sizeof *req));
      if (req == nullptr) {
         PANIC_MEM_FAILURE();
      }
      req->handle = rec->handle;
      req->vm = vm;
      req->finishOpen = finishOpen;
      req->configPath = AnvaraVMStrdup(vm->configPath);
      req->launchType = vm->launchType;
      req->fd = -1;
      AnvaraHandle_AddRef(rec->handle);
      vm->connectRequest = req;
      req->thread = AnvaraThread_Create(Worker, req);
      if (req->thread == nullptr) {
         vm->connectRequest = nullptr;
         AnvaraHandle_Release(rec->handle);
         free(req->configPath);
         free(req);
         return ANVARA_FAIL;
      }
      return ANVARA_OK;
   }
   /* The pending request finishes nothing of this open. */
   if (finishOpen && (vm->openOptions & ANVARA_VMOPEN_FINISH_AT_ONCE) == 0) {
      AnvaraVMFinishOpen(rec, vm);
   }
   return ANVARA_OK;
}


int
AnvaraVMConnectChannel(const char *configPath)
{
   if (configPath == nullptr) {
      return -1;
   }
   int mine = -1, theirs = -1;
   if (!CnxUnix_SocketPair(&mine, &theirs)) {
      return -1;
   }
   char name[19];
   snprintf(name, sizeof name, "%s-fd", CHANNEL_SERVICE);
   int sock = CnxUnix_ConnectWithPid(configPath, name, CONNECT_TIMEOUT_SEC);
   int rc = -1;
   if (sock >= 0) {
      /* The user's name and a descriptor go only to a process of ours
       * (or root's). */
      if (!PeerTrusted(sock)) {
         Log("Anvara: the channel of %s belongs to another user\n", configPath);
      } else {
         rc = CnxUnix_PassFd(sock, theirs, nullptr, FALSE, FALSE, nullptr);
      }
      close(sock);
   }
   close(theirs);
   if (rc != 0) {
      close(mine);
      return -1;
   }
   return mine;
}


AnvaraError
AnvaraVMAttachChannel(AnvaraVMRecord *vm, int fd)
{
   AsyncSocketPollParams params = { CHANNEL_POLL_CLASS, 0, 0 };
   int error = 0;
   AsyncSocket *asock = AsyncSocket_AttachToFd(fd, &params, &error);
   if (asock == nullptr) {
      close(fd);
      return ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
   }
   AnvaraMsgReader *reader = ReaderOf(vm);
   if (reader == nullptr) {
      reader = static_cast<AnvaraMsgReader *>(calloc(1, sizeof *reader));
      if (reader == nullptr) {
         PANIC_MEM_FAILURE();
      }
      vm->replyBuffer = reader;
   }
   AnvaraMsgReader_Init(reader, vm, OnReply, OnReplyClosed, vm);
   vm->channel = asock;
   vm->expectingHeader = TRUE;
   if (AnvaraMsgReader_Start(reader, asock) != 0) {
      AnvaraVMCloseChannel(vm, FALSE);
      return ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
   }
   AsyncSocket_SetErrorFn(asock, OnSocketError, (void *)(intptr_t)vm->record->handle);
   return ANVARA_OK;
}


void
AnvaraVMCloseChannel(AnvaraVMRecord *vm, Bool release)
{
   AnvaraMsgReader *reader = ReaderOf(vm);
   if (vm->record != nullptr && vm->record->isWorkingCopy) {
      vm->channel = nullptr;
      return;
   }
   if (reader != nullptr) {
      /* Tells OnReplyClosed, which forgets the channel. */
      AnvaraMsgReader_Close(reader);
   } else if (vm->channel != nullptr) {
      AsyncSocket_Close(vm->channel);
   }
   vm->channel = nullptr;
   if (release && reader != nullptr) {
      free(reader);
      vm->replyBuffer = nullptr;
   }
}


Bool
AnvaraVMConnectCompletesPowerOn(AnvaraVMRecord *vm)
{
   ConnectRequest *req = static_cast<ConnectRequest *>(vm->connectRequest);
   if (req == nullptr) {
      return FALSE;
   }
   SyncRecMutex_Lock(&connectState.lock);
   req->completesPowerOn = TRUE;
   SyncRecMutex_Unlock(&connectState.lock);
   return TRUE;
}


void
AnvaraVMSetConnectLimitForTest(uint64 us)
{
   connectLimitUs = us != 0 ? us : CONNECT_LIMIT_US;
}
