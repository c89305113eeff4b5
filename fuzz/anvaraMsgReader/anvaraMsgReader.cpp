/* anvaraMsgReader.cpp --
 *    Fuzz target: bytes from a VM's message socket fed to the reply
 *    reader exactly as the socket would hand them over, with four
 *    operations running (serials 1 to 4) that replies can finish. Every
 *    delivered reply must be a valid header with at most its own body.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "anvaraAsyncOp.h"
#include "anvaraMsgReader.h"
#include "fuzzCheck.h"

namespace {

int vmObject;
AnvaraHandleRecord *vm;

void
StayRunning(AnvaraAsyncOp *)
{
}


void
Finished(AnvaraError, AnvaraAsyncOp *, AnvaraHandle)
{
}


Bool
OnReply(AnvaraMsgReader *, AnvaraAsyncOp *op, const uint8 *reply, uint32 length, void *)
{
   FUZZ_CHECK(op != nullptr && op->serial >= 1 && op->serial <= 4);
   FUZZ_CHECK(AnvaraMsg_ValidateReply(reply, length) == 0);
   uint32 bodyLen = AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_BODY_LEN);
   FUZZ_CHECK(length == ANVARA_MSG_REPLY_LEN || length == ANVARA_MSG_REPLY_LEN + bodyLen);
   FUZZ_CHECK(bodyLen <= ANVARA_MSG_MAX_BODY);
   /* Touch every byte handed over. */
   volatile uint8 sum = 0;
   for (uint32 i = 0; i < length; i++) {
      sum = (uint8)(sum + reply[i]);
   }
   return (AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_RESULT) & 0xff) == 0xcc;
}


void
EnsureRunning()
{
   for (uint32 serial = 1; serial <= 4; serial++) {
      if (AnvaraAsyncOps_FindSerial(serial) == nullptr) {
         AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(50, StayRunning, Finished, vm, 0);
         op->serial = serial;
         AnvaraAsyncOp_Queue(op);
      }
   }
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (vm == nullptr) {
      vm = AnvaraHandle_Create(ANVARA_HANDLETYPE_VM, nullptr, nullptr, nullptr);
      FUZZ_CHECK(vm != nullptr);
      vm->object = &vmObject;
   }
   EnsureRunning();
   AnvaraMsgReader r;
   AnvaraMsgReader_Init(&r, &vmObject, OnReply, nullptr, nullptr);
   size_t pos = 0;
   for (;;) {
      uint8 *buf = nullptr;
      uint32 len = 0;
      AnvaraMsgReader_Next(&r, &buf, &len);
      FUZZ_CHECK(len >= 1 && len <= ANVARA_MSG_MAX_BODY);
      if (size - pos < len) {
         break;
      }
      memcpy(buf, data + pos, len);
      pos += len;
      if (!AnvaraMsgReader_Received(&r)) {
         /* The channel would close here; a new one starts afresh. */
         AnvaraMsgReader_Clear(&r);
         AnvaraMsgReader_Init(&r, &vmObject, OnReply, nullptr, nullptr);
         EnsureRunning();
      }
   }
   AnvaraMsgReader_Clear(&r);
   return 0;
}
