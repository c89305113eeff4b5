/* anvaraVMRequest.cpp --
 *    Requests to a running VM process on its message channel: the start
 *    step that sends an operation's pending message.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraMsg.h"
#include "anvaraVMInt.h"
#include "asyncsocket.h"

namespace {

/* Send completion: the copy goes; a request that did not go out ends its
 * operation, found by its serial since it may be gone by now. */
void
OnSent(void *buf, int, AsyncSocket *asock, void *clientData)
{
   free(buf);
   if (AsyncSocket_GetError(asock) == 0 ||
       AsyncSocket_GetState(asock) == ASYNCSOCKET_STATE_CONNECTED) {
      return;
   }
   AnvaraAsyncOp *op = AnvaraAsyncOps_FindSerial((uint32)(uintptr_t)clientData);
   if (op != nullptr) {
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
}

} // namespace


uint32
AnvaraVMRequestLength(const void *msg)
{
   if (msg == nullptr) {
      return 0;
   }
   return AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_HEADER_LEN) +
          AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_BODY_LEN);
}


/*
 * AnvaraVMSendRequest --
 *    Start step of every message request: the operation's pending message
 *    goes out on the VM's channel, and the reply reader finishes the
 *    operation. No channel, or a send that is refused: 3008.
 *
 *    The socket gets a copy, so that an operation finished while its
 *    bytes still wait in the send queue frees nothing the socket uses.
 */
void
AnvaraVMSendRequest(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_DELETED,
                                                nullptr);
   if (rec == nullptr || op->vm == nullptr || AnvaraVMOf(rec) != op->vm) {
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
      return;
   }
   AnvaraHandleLock(rec);
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   uint32 len = AnvaraVMRequestLength(op->pendingMessage);
   void *copy = nullptr;
   if (vm->channel != nullptr && len >= ANVARA_MSG_REQUEST_LEN) {
      copy = malloc(len);
      if (copy == nullptr) {
         PANIC_MEM_FAILURE();
      }
      memcpy(copy, op->pendingMessage, len);
   }
   if (copy == nullptr ||
       AsyncSocket_Send(vm->channel, copy, (int)len, OnSent, (void *)(uintptr_t)op->serial) !=
          ASOCKERR_SUCCESS) {
      free(copy);
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
   AnvaraHandleUnlock(rec);
}
