/* anvaraRemote.cpp --
 *    The remote host proxy: a host handle connected to another host's
 *    agent over TCP, VMs opened there (each on a TCP connection of its
 *    own, opcode 46), their power requests, and the reader of the
 *    agent's replies on a VM's connection.
 */
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "anvaraCallback.h"
#include "anvaraInitInt.h"
#include "anvaraRemoteInt.h"
#include "anvaraVMPowerInt.h"
#include "asyncsocket.h"
#include "log.h"
#include "vm_assert.h"

namespace {

const AsyncSocketPollParams kPollParams = { POLL_CS_MAIN, 0, 0 };
const uint32 POWER_REQUEST_LEN = ANVARA_MSG_REQUEST_LEN + 4;
/* The open request without its two paths. */
const uint32 OPEN_REQUEST_LEN = ANVARA_MSG_REQUEST_LEN + 4 + 2;
const int32 STRING_ERROR_TEXT = 0;

void FreeHost(void *object);
void AnvaraRemoteProxyFreeVM(void *object);
AnvaraError AnvaraRemoteProxy_PowerOn(AnvaraHandleRecord *rec, AnvaraVMRecord *vm,
                                      uint32 options, uint32 extra, uint32 launchType,
                                      const char *extraArg, AnvaraHandle callback);

const AnvaraRemoteVMOps remoteVMOps = { AnvaraRemoteProxy_PowerOn, nullptr, nullptr, nullptr,
                                        AnvaraRemoteProxyFreeVM };
const AnvaraAttachedOps remoteHostOps = { AnvaraRemoteProxy_OpenVM, FreeHost, &remoteVMOps };


char *
Strdup(const char *s)
{
   return AnvaraVMStrdup(s);
}


/*
 * The host connection.
 */

void
FreeHost(void *object)
{
   AnvaraRemoteHostConn *conn = static_cast<AnvaraRemoteHostConn *>(object);
   if (conn->socket != nullptr) {
      AsyncSocket_Close(conn->socket);
   }
   AnvaraHandle_Release(conn->callback);
   free(conn->hostName);
   free(conn);
}


/* The connect ends: the callback hears the host handle, or error with
 * 63026 = 0; the handle's creation reference goes either way (a failed
 * host is destroyed with it). */
void
EndConnect(AnvaraRemoteHostConn *conn, AnvaraError error)
{
   AnvaraHandle callback = conn->callback;
   AnvaraHandle host = conn->host->handle;
   conn->callback = 0;
   AnvaraCallback_SignalHandle(callback, 0, error, ANVARA_PROP_REMOTE_HOST,
                               error == ANVARA_OK ? host : 0);
   AnvaraHandle_Release(callback);
   AnvaraHandle_Release(host);
}


void
OnHostConnected(AsyncSocket *, void *data)
{
   AnvaraRemoteHostConn *conn = static_cast<AnvaraRemoteHostConn *>(data);
   conn->connected = TRUE;
   if (conn->callback != 0) {
      EndConnect(conn, ANVARA_OK);
   }
}


/* A connection that fails once started, or later: the waiting connect
 * hears 18000 instead of waiting for ever. */
void
OnHostSocketError(int, AsyncSocket *asock, void *data)
{
   AnvaraRemoteHostConn *conn = static_cast<AnvaraRemoteHostConn *>(data);
   if (conn->socket != asock) {
      return;
   }
   conn->socket = nullptr;
   conn->connected = FALSE;
   Log("Anvara: the connection to %s:%d failed\n", conn->hostName, conn->port);
   if (AsyncSocket_GetState(asock) != ASYNCSOCKET_STATE_CLOSED) {
      AsyncSocket_Close(asock);
   }
   if (conn->callback != 0) {
      EndConnect(conn, ANVARA_ERROR_CANNOT_CONNECT_TO_HOST);
   }
}


/*
 * VM proxies.
 */

void
FreePaths(AnvaraRemoteProxy *proxy)
{
   free(proxy->objectPath);
   free(proxy->configPath);
   proxy->objectPath = nullptr;
   proxy->configPath = nullptr;
}


void
AnvaraRemoteProxyFreeVM(void *object)
{
   AnvaraRemoteProxy *proxy = static_cast<AnvaraRemoteProxy *>(object);
   if (proxy == nullptr) {
      return;
   }
   for (AsyncSocket *s : { proxy->socket, proxy->connecting }) {
      if (s != nullptr && AsyncSocket_GetState(s) != ASYNCSOCKET_STATE_CLOSED) {
         AsyncSocket_Close(s);
      }
   }
   AnvaraRemoteReader_Clear(&proxy->reader);
   FreePaths(proxy);
   AnvaraHandle_Release(proxy->conn->host->handle);
   free(proxy);
}


/* The proxy's VM handle with a reference, locked; null while it goes. */
AnvaraHandleRecord *
LockProxyVM(AnvaraRemoteProxy *proxy)
{
   AnvaraHandleRecord *rec = proxy->vm->record;
   if (rec == nullptr || !AnvaraHandleTryAddRef(rec)) {
      return nullptr;
   }
   AnvaraHandleLock(rec);
   return rec;
}


void
UnlockProxyVM(AnvaraHandleRecord *rec)
{
   AnvaraHandle handle = rec->handle;
   AnvaraHandleUnlock(rec);
   AnvaraHandle_Release(handle);
}


void
FinishRunning(AnvaraVMRecord *vm, AnvaraError error)
{
   AnvaraAsyncOp *op;
   while ((op = AnvaraAsyncOps_FindRunning(vm, -1, nullptr)) != nullptr) {
      AnvaraAsyncOp_Finish(error, op);
   }
}


/* The VM's connection is gone or no longer to be read: everything
 * waiting on it ends with 3008. */
void
Lost(AnvaraRemoteProxy *proxy)
{
   AsyncSocket *s = proxy->socket;
   proxy->socket = nullptr;
   AnvaraRemoteReader_Clear(&proxy->reader);
   if (s != nullptr && AsyncSocket_GetState(s) != ASYNCSOCKET_STATE_CLOSED) {
      AsyncSocket_Close(s);
   }
   FinishRunning(proxy->vm, ANVARA_ERROR_CANNOT_CONNECT_TO_VM);
}


void OnReceive(void *buf, int len, AsyncSocket *asock, void *data);


int
Arm(AnvaraRemoteProxy *proxy)
{
   uint8 *buf = nullptr;
   uint32 len = 0;
   AnvaraRemoteReader_Next(&proxy->reader, &buf, &len);
   return AsyncSocket_Recv(proxy->socket, buf, (int)len, (void *)OnReceive, proxy);
}


/* Sends a request whose buffer the socket then owns; FALSE (buffer
 * freed) when the socket refuses it. */
bool
Send(AsyncSocket *asock, uint8 *msg, uint32 len, uint32 serial)
{
   if (asock == nullptr || AsyncSocket_Send(asock, msg, (int)len, AnvaraVMOnRequestSent,
                                            (void *)(uintptr_t)serial) != ASOCKERR_SUCCESS) {
      free(msg);
      return false;
   }
   return true;
}


/* One message of the agent: requests are dropped, and a reply goes to
 * the running operation of this VM whose serial it echoes. */
void
Deliver(AnvaraRemoteProxy *proxy, const uint8 *msg, uint32 len)
{
   if ((msg[ANVARA_MSG_OFF_FLAGS] & ANVARA_MSG_FLAG_REQUEST) != 0) {
      Log("Anvara: %s request from %s:%d dropped\n",
          AnvaraMsg_ValidateRequest(msg, len) == 0 ? "a" : "an invalid",
          proxy->conn->hostName, proxy->conn->port);
      return;
   }
   if (AnvaraMsg_ValidateReply(msg, len) != 0) {
      return;
   }
   uint32 serial = AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_REPLY_ID);
   uint32 second = AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_REPLY_ID + 4);
   AnvaraAsyncOp *op = second == 0 ? AnvaraAsyncOps_FindSerial(serial) : nullptr;
   if (op == nullptr || op->vm != proxy->vm) {
      return;
   }
   AnvaraError error = (AnvaraError)AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_ERROR);
   if (op->opcode >= ANVARA_OP_POWER_ON && op->opcode <= ANVARA_OP_SUSPEND) {
      Bool close = FALSE;
      AnvaraVM_OnPowerOpDone(proxy->vm, op, msg, &close);
      AnvaraAsyncOp_Finish(error, op);
   } else if (op->opcode == ANVARA_OP_REMOTE_PROXY) {
      uint32 state = 0;
      if (error == ANVARA_OK) {
         error = (AnvaraError)AnvaraMsg_ReadBodyWord(msg, len, 0, &state);
      }
      if (error == ANVARA_OK) {
         proxy->vm->state = state;
      }
      AnvaraAsyncOp_Finish(error, op);
   }
}


void
OnReceive(void *, int, AsyncSocket *asock, void *data)
{
   AnvaraRemoteProxy *proxy = static_cast<AnvaraRemoteProxy *>(data);
   AnvaraHandleRecord *rec = LockProxyVM(proxy);
   if (rec == nullptr) {
      return;
   }
   if (proxy->socket == asock) {
      const uint8 *msg = nullptr;
      uint32 len = 0;
      int got = AnvaraRemoteReader_Received(&proxy->reader, &msg, &len);
      if (got == ANVARA_REMOTE_READ_DROP) {
         Log("Anvara: a message from %s:%d is out of bounds; connection dropped\n",
             proxy->conn->hostName, proxy->conn->port);
         Lost(proxy);
      } else {
         if (got == ANVARA_REMOTE_READ_MESSAGE) {
            Deliver(proxy, msg, len);
            AnvaraRemoteReader_Clear(&proxy->reader);
         }
         if (proxy->socket == asock && Arm(proxy) != 0) {
            Lost(proxy);
         }
      }
   }
   UnlockProxyVM(rec);
}


/* The VM's connection failed: while it was being made, the open hears
 * 3008; once made, everything waiting on it does. */
void
OnVMSocketError(int, AsyncSocket *asock, void *data)
{
   AnvaraRemoteProxy *proxy = static_cast<AnvaraRemoteProxy *>(data);
   AnvaraHandleRecord *rec = LockProxyVM(proxy);
   if (rec == nullptr) {
      return;
   }
   if (asock == proxy->connecting) {
      proxy->connecting = nullptr;
      FreePaths(proxy);
      if (AsyncSocket_GetState(asock) != ASYNCSOCKET_STATE_CLOSED) {
         AsyncSocket_Close(asock);
      }
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM,
                           AnvaraAsyncOps_FindRunning(proxy->vm, ANVARA_OP_REMOTE_PROXY,
                                                      nullptr));
   } else if (asock == proxy->socket) {
      Log("Anvara: the VM connection to %s:%d failed\n", proxy->conn->hostName,
          proxy->conn->port);
      Lost(proxy);
   }
   UnlockProxyVM(rec);
}


/* The VM's own connection is up: read, then send the open request. */
void
OnVMConnected(AsyncSocket *asock, void *data)
{
   AnvaraRemoteProxy *proxy = static_cast<AnvaraRemoteProxy *>(data);
   AnvaraHandleRecord *rec = LockProxyVM(proxy);
   if (rec == nullptr) {
      return;
   }
   AnvaraVMRecord *vm = proxy->vm;
   proxy->connecting = nullptr;
   proxy->socket = asock;
   AnvaraRemoteReader_Clear(&proxy->reader);
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindRunning(vm, ANVARA_OP_REMOTE_PROXY, nullptr);
   AnvaraError error = ANVARA_OK;
   if (Arm(proxy) != 0) {
      error = ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
   } else if (op != nullptr) {
      uint32 total = 0;
      uint8 *msg = AnvaraRemoteBuildOpen(op->serial, vm->openOptions, proxy->objectPath,
                                         proxy->configPath, &total);
      if (!Send(asock, msg, total, op->serial)) {
         error = ANVARA_ERROR_CANNOT_CONNECT_TO_VM;
      }
   }
   FreePaths(proxy);
   if (error != ANVARA_OK) {
      Lost(proxy);
   }
   UnlockProxyVM(rec);
}


void
StartOpen(AnvaraAsyncOp *op)
{
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(op->vm);
   AnvaraRemoteProxy *proxy =
      vm != nullptr ? static_cast<AnvaraRemoteProxy *>(vm->remoteProxy) : nullptr;
   if (proxy == nullptr) {
      AnvaraAsyncOp_Finish(ANVARA_INVALID_ARG, op);
      return;
   }
   int error = 0;
   AsyncSocket *asock = AsyncSocket_Connect(proxy->conn->hostName, (unsigned)proxy->conn->port,
                                            OnVMConnected, proxy, &kPollParams, &error);
   if (asock == nullptr) {
      FreePaths(proxy);
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
      return;
   }
   proxy->connecting = asock;
   AsyncSocket_SetErrorFn(asock, OnVMSocketError, proxy);
}


void
FinishOpen(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   AnvaraCallback_AddResult(callback, op->vmHandle, error);
   if (error != ANVARA_OK) {
      if (op->strings[STRING_ERROR_TEXT] != nullptr) {
         AnvaraCallback_SetResultString(callback, ANVARA_PROP_RESULT_ERROR_TEXT,
                                        op->strings[STRING_ERROR_TEXT]);
      }
   } else {
      AnvaraCallback_SetResultHandle(callback, ANVARA_PROP_VM_HANDLE, op->vmHandle);
   }
   AnvaraCallback_SignalOne(callback);
}


/* A power-on that failed is no longer pending. */
void
FinishPowerOn(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(op->vm);
   if (error != ANVARA_OK && vm != nullptr) {
      vm->state &= ~(uint32)ANVARA_VMSTATE_ON_PENDING;
   }
   AnvaraVMPowerOpFinish(error, op, callback);
}


AnvaraError
AnvaraRemoteProxy_PowerOn(AnvaraHandleRecord *rec, AnvaraVMRecord *vm, uint32 options,
                          uint32 extra, uint32, const char *, AnvaraHandle callback)
{
   AnvaraHandleLock(rec);
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(ANVARA_OP_POWER_ON, AnvaraRemoteProxy_StartPowerOp,
                                           FinishPowerOn, rec, callback);
   vm->powerOptions = options;
   op->words[ANVARA_POWER_WORD_OPTIONS] = options;
   op->words[ANVARA_POWER_WORD_EXTRA] = extra;
   vm->state |= ANVARA_VMSTATE_ON_PENDING;
   AnvaraAsyncOps_AbortForHandle(rec->handle, op);
   AnvaraAsyncOp_Queue(op);
   AnvaraHandleUnlock(rec);
   return ANVARA_OK;
}

} // namespace


uint8 *
AnvaraRemoteBuildOpen(uint32 serial, uint32 options, const char *objectPath,
                      const char *configPath, uint32 *total)
{
   size_t objectLen = objectPath != nullptr ? strlen(objectPath) : 0;
   size_t configLen = configPath != nullptr ? strlen(configPath) : 0;
   VERIFY(objectLen + configLen < ANVARA_REMOTE_MAX_TOTAL);
   *total = OPEN_REQUEST_LEN + (uint32)(objectLen + configLen);
   uint8 *msg = AnvaraMsg_AllocRequest(*total, ANVARA_OP_REMOTE_PROXY, serial, 0);
   uint8 *body = msg + ANVARA_MSG_REQUEST_LEN;
   AnvaraMsg_Put32(body, 0, options);
   if (objectLen > 0) {
      memcpy(body + 4, objectPath, objectLen);
   }
   if (configLen > 0) {
      memcpy(body + 4 + objectLen + 1, configPath, configLen);
   }
   return msg;
}


uint8 *
AnvaraRemoteBuildPower(int32 opcode, uint32 serial, uint32 options)
{
   uint8 *msg = AnvaraMsg_AllocRequest(POWER_REQUEST_LEN, opcode, serial, 0);
   AnvaraMsg_Put32(msg, ANVARA_MSG_REQUEST_LEN, options);
   return msg;
}


void
AnvaraRemoteHost_Connect(const char *hostName, int32 port, uint32, uint32, uint32,
                         AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraError error = ANVARA_OK;
   AnvaraHandleRecord *rec = nullptr;
   if (hostName == nullptr || port < 1 || port > 65535) {
      error = ANVARA_INVALID_ARG;
   } else if ((rec = AnvaraHandle_Create(ANVARA_HANDLETYPE_HOST, nullptr, nullptr,
                                         nullptr)) == nullptr) {
      error = ANVARA_TOO_MANY_HANDLES;
   }
   if (error != ANVARA_OK) {
      AnvaraCallback_SignalHandle(callback, 0, error, ANVARA_PROP_REMOTE_HOST, 0);
      return;
   }
   AnvaraLibraryState *st = static_cast<AnvaraLibraryState *>(calloc(1, sizeof *st));
   AnvaraRemoteHostConn *conn = static_cast<AnvaraRemoteHostConn *>(calloc(1, sizeof *conn));
   if (st == nullptr || conn == nullptr) {
      PANIC_MEM_FAILURE();
   }
   conn->host = rec;
   conn->hostName = Strdup(hostName);
   conn->port = port;
   conn->callback = callback;
   AnvaraHandle_AddRef(callback);
   st->host = rec->handle;
   st->attached = conn;
   st->attachedOps = &remoteHostOps;
   AnvaraHandleLock(rec);
   rec->object = st;
   AnvaraHandleUnlock(rec);

   Log("Anvara: connecting to %s:%d over plain TCP (no login, no encryption)\n", hostName,
       port);
   int sockError = 0;
   conn->socket = AsyncSocket_Connect(hostName, (unsigned)port, OnHostConnected, conn,
                                      &kPollParams, &sockError);
   if (conn->socket == nullptr) {
      EndConnect(conn, ANVARA_ERROR_CANNOT_CONNECT_TO_HOST);
      return;
   }
   AsyncSocket_SetErrorFn(conn->socket, OnHostSocketError, conn);
}


AnvaraError
AnvaraRemoteProxy_OpenVM(AnvaraHandleRecord *host, const char *objectPath,
                         const char *configPath, uint32 options, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraLibraryState *st =
      host != nullptr ? static_cast<AnvaraLibraryState *>(host->object) : nullptr;
   AnvaraRemoteHostConn *conn = st != nullptr && st->attachedOps == &remoteHostOps
                                   ? static_cast<AnvaraRemoteHostConn *>(st->attached)
                                   : nullptr;
   if (conn == nullptr) {
      AnvaraCallback_SignalHandle(callback, 0, ANVARA_INVALID_ARG, ANVARA_PROP_VM_HANDLE, 0);
      return ANVARA_INVALID_ARG;
   }
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVM_CreateHandle(nullptr, nullptr, nullptr, &vm);
   if (rec == nullptr) {
      AnvaraCallback_SignalHandle(callback, 0, ANVARA_TOO_MANY_HANDLES,
                                  ANVARA_PROP_VM_HANDLE, 0);
      return ANVARA_TOO_MANY_HANDLES;
   }
   AnvaraRemoteProxy *proxy = static_cast<AnvaraRemoteProxy *>(calloc(1, sizeof *proxy));
   if (proxy == nullptr) {
      PANIC_MEM_FAILURE();
   }
   /* The proxy reads the host's name and port for as long as it lives. */
   AnvaraHandle_AddRef(host->handle);
   proxy->conn = conn;
   proxy->vm = vm;
   proxy->objectPath = Strdup(objectPath);
   proxy->configPath = Strdup(configPath);
   AnvaraRemoteReader_Init(&proxy->reader);

   AnvaraHandle handle = rec->handle;
   AnvaraHandleLock(rec);
   vm->remoteOps = (void *)&remoteVMOps;
   vm->remoteProxy = proxy;
   vm->openOptions = options;
   AnvaraAsyncOp *op =
      AnvaraAsyncOp_Alloc(ANVARA_OP_REMOTE_PROXY, StartOpen, FinishOpen, rec, callback);
   AnvaraAsyncOp_Queue(op);
   AnvaraHandleUnlock(rec);
   AnvaraHandle_Release(handle);
   return ANVARA_OK;
}


void
AnvaraRemoteProxy_StartPowerOp(AnvaraAsyncOp *op)
{
   AnvaraVMRecord *vm = static_cast<AnvaraVMRecord *>(op->vm);
   AnvaraRemoteProxy *proxy =
      vm != nullptr ? static_cast<AnvaraRemoteProxy *>(vm->remoteProxy) : nullptr;
   if (proxy == nullptr || proxy->socket == nullptr) {
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
      return;
   }
   AnvaraHandleFireEvent(vm->record, ANVARA_EVENT_VM_STATE, 0);
   uint8 *msg = AnvaraRemoteBuildPower(op->opcode, op->serial,
                                       (uint32)op->words[ANVARA_POWER_WORD_OPTIONS]);
   if (!Send(proxy->socket, msg, POWER_REQUEST_LEN, op->serial)) {
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
}


Bool
AnvaraVMUsesSocket(const void *object, const AsyncSocket *sock)
{
   const AnvaraVMRecord *vm = static_cast<const AnvaraVMRecord *>(object);
   const AnvaraRemoteProxy *proxy = static_cast<const AnvaraRemoteProxy *>(vm->remoteProxy);
   return vm->channel == sock || (proxy != nullptr && proxy->socket == sock);
}
