/* anvaraMsgReader.cpp --
 *    Replies on a VM's message socket: headers, bodies, matching by the
 *    serial of a running operation, and what a misbehaving peer gets.
 */
#include <stdlib.h>
#include <string.h>

#include "anvaraMsgReader.h"
#include "asyncsocket.h"
#include "log.h"
#include "vm_assert.h"

namespace {

/* Without a VM the socket's data is read and dropped in pairs. */
#define DROP_CHUNK 2

void
FinishAllOfVm(void *vm, AnvaraError error)
{
   if (vm == nullptr) {
      return;
   }
   AnvaraAsyncOp *op;
   while ((op = AnvaraAsyncOps_FindRunning(vm, -1, nullptr)) != nullptr) {
      AnvaraAsyncOp_Finish(error, op);
   }
}


/* Hands the reply to its operation; TRUE when the channel is to close. */
bool
Deliver(AnvaraMsgReader *r, const uint8 *reply, uint32 length)
{
   uint32 serial = AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_REPLY_ID);
   uint32 second = AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_REPLY_ID + 4);
   AnvaraAsyncOp *op = second == 0 ? AnvaraAsyncOps_FindSerial(serial) : nullptr;
   /* A serial is only ours to finish when the operation is this VM's. */
   if (op == nullptr || op->vm != r->vm) {
      return false;
   }
   Bool close = FALSE;
   if (r->onReply != nullptr) {
      close = r->onReply(r, op, reply, length, r->data);
   }
   AnvaraAsyncOp_Finish((AnvaraError)AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_ERROR), op);
   return close != FALSE;
}


void
OnSocketError(int, AsyncSocket *, void *clientData)
{
   AnvaraMsgReader *r = static_cast<AnvaraMsgReader *>(clientData);
   AnvaraMsgReader_Close(r);
   FinishAllOfVm(r->vm, ANVARA_ERROR_CANNOT_CONNECT_TO_VM);
}


void
Arm(AnvaraMsgReader *r)
{
   uint8 *buf = nullptr;
   uint32 len = 0;
   AnvaraMsgReader_Next(r, &buf, &len);
   if (AsyncSocket_Recv(r->asock, buf, (int)len, (void *)AnvaraAsyncOpOnReply, r) != 0) {
      OnSocketError(ASOCKERR_GENERIC, r->asock, r);
   }
}

} // namespace


void
AnvaraMsgReader_Init(AnvaraMsgReader *r, void *vm, AnvaraMsgReplyFn onReply,
                     AnvaraMsgClosedFn onClosed, void *data)
{
   memset(r, 0, sizeof *r);
   r->vm = vm;
   r->onReply = onReply;
   r->onClosed = onClosed;
   r->data = data;
   r->expectingHeader = TRUE;
}


void
AnvaraMsgReader_Next(AnvaraMsgReader *r, uint8 **buf, uint32 *len)
{
   if (r->vm == nullptr) {
      *buf = r->scratch;
      *len = DROP_CHUNK;
   } else if (r->discard > 0) {
      *buf = r->scratch;
      *len = r->discard < ANVARA_MSG_SCRATCH ? r->discard : ANVARA_MSG_SCRATCH;
   } else if (!r->expectingHeader) {
      *buf = r->reply + ANVARA_MSG_REPLY_LEN;
      *len = r->bodyLen;
   } else {
      *buf = r->header;
      *len = ANVARA_MSG_REPLY_LEN;
   }
}


Bool
AnvaraMsgReader_Received(AnvaraMsgReader *r)
{
   if (r->vm == nullptr) {
      return TRUE;
   }
   if (r->discard > 0) {
      r->discard -= r->discard < ANVARA_MSG_SCRATCH ? r->discard : ANVARA_MSG_SCRATCH;
      return TRUE;
   }
   if (!r->expectingHeader) {
      bool close = Deliver(r, r->reply, r->total);
      AnvaraMsgReader_Clear(r);
      return close ? FALSE : TRUE;
   }
   if (AnvaraMsg_ValidateReply(r->header, ANVARA_MSG_REPLY_LEN) != 0) {
      return TRUE;   /* the next 43 bytes are read as a header */
   }
   uint32 bodyLen = AnvaraMsg_Get32(r->header, ANVARA_MSG_OFF_BODY_LEN);
   if (bodyLen > ANVARA_MSG_MAX_BODY) {
      Log("Anvara: reply body of %u bytes refused; closing the VM's channel\n", bodyLen);
      FinishAllOfVm(r->vm, ANVARA_INVALID_MESSAGE_HEADER);
      return FALSE;
   }
   uint32 error = AnvaraMsg_Get32(r->header, ANVARA_MSG_OFF_ERROR);
   if (error != 0 || bodyLen == 0) {
      /* Delivered without its body, whose bytes are then dropped so that
       * the next header is read where it starts. */
      r->discard = bodyLen;
      return Deliver(r, r->header, ANVARA_MSG_REPLY_LEN) ? FALSE : TRUE;
   }
   r->total = ANVARA_MSG_REPLY_LEN + bodyLen;
   r->reply = static_cast<uint8 *>(malloc(r->total));
   if (r->reply == nullptr) {
      PANIC_MEM_FAILURE();
   }
   memcpy(r->reply, r->header, ANVARA_MSG_REPLY_LEN);
   r->bodyLen = bodyLen;
   r->expectingHeader = FALSE;
   return TRUE;
}


void
AnvaraMsgReader_Clear(AnvaraMsgReader *r)
{
   free(r->reply);
   r->reply = nullptr;
   r->total = 0;
   r->bodyLen = 0;
   r->expectingHeader = TRUE;
}


int
AnvaraMsgReader_Start(AnvaraMsgReader *r, AsyncSocket *asock)
{
   if (asock == nullptr) {
      return -1;
   }
   r->asock = asock;
   AsyncSocket_SetErrorFn(asock, OnSocketError, r);
   Arm(r);
   return r->asock != nullptr ? 0 : -1;
}


void
AnvaraMsgReader_Close(AnvaraMsgReader *r)
{
   if (r->asock == nullptr) {
      return;
   }
   AsyncSocket *asock = r->asock;
   r->asock = nullptr;
   AnvaraMsgReader_Clear(r);
   r->discard = 0;
   if (AsyncSocket_GetState(asock) != ASYNCSOCKET_STATE_CLOSED) {
      AsyncSocket_Close(asock);
   }
   if (r->onClosed != nullptr) {
      r->onClosed(r, r->data);
   }
}


void
AnvaraAsyncOpOnReply(void *, int, AsyncSocket *, void *clientData)
{
   AnvaraMsgReader *r = static_cast<AnvaraMsgReader *>(clientData);
   if (!AnvaraMsgReader_Received(r)) {
      AnvaraMsgReader_Close(r);
      return;
   }
   if (r->asock != nullptr) {
      Arm(r);
   }
}
