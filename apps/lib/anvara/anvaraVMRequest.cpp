/* anvaraVMRequest.cpp --
 *    Requests to a running VM process on its message channel: the start
 *    step that sends an operation's pending message, the guest requests
 *    and their replies, request 28, keystrokes through the keyboard map,
 *    disk information (asked, or read from the disk file), raw messages,
 *    and the virtual-hardware upgrade job.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "anvaraCallback.h"
#include "anvaraHostDisk.h"
#include "anvaraHostDiskInt.h"
#include "anvaraInitInt.h"
#include "anvaraMsg.h"
#include "anvaraVMInt.h"
#include "anvaraVMPowerInt.h"
#include "anvaraVMRequestInt.h"
#include "asyncsocket.h"
#include "dictionary.h"
#include "log.h"
#include "preference.h"
#include "vm_assert.h"
#include "vmdb.h"
#include "vmdbPath.h"


uint32
AnvaraVMRequestLength(const void *msg)
{
   if (msg == nullptr || AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_MAGIC) != ANVARA_MSG_MAGIC) {
      return 0;
   }
   return AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_HEADER_LEN) +
          AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_BODY_LEN);
}


/* The locked record of op's VM; null, with op ended in 3008, when the
 * VM is gone. */
static AnvaraHandleRecord *
LockVMOf(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_DELETED,
                                                nullptr);
   if (rec == nullptr || op->vm == nullptr || AnvaraVMOf(rec) != op->vm) {
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
      return nullptr;
   }
   AnvaraHandleLock(rec);
   return rec;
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
   AnvaraHandleRecord *rec = LockVMOf(op);
   if (rec == nullptr) {
      return;
   }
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
       AsyncSocket_Send(vm->channel, copy, (int)len, AnvaraVMOnRequestSent,
                        (void *)(uintptr_t)op->serial) !=
          ASOCKERR_SUCCESS) {
      free(copy);
      AnvaraAsyncOp_Finish(ANVARA_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
   AnvaraHandleUnlock(rec);
}


/*
 * The requests of the family.
 */

namespace {

enum ResultKind {
   RESULT_NONE,
   RESULT_INT,    /* word at the row's offset */
   RESULT_TEXT,   /* the whole body */
   RESULT_BOOL,   /* byte at 0 */
   RESULT_4,
   RESULT_41,
   RESULT_SYNC,   /* none, after the devices are brought in line */
};

/*
 * A body is a sequence of fields: 'o' value 1 (or the options), '2' and
 * '3' values 2 and 3, '0' a zero word, '4' the word 4, 'F' 0xFFFFFFFF,
 * 'a' and 'b' the lengths of texts A and B (0 for a B not given), 's'
 * the flag widened with its sign, 'A' text A and its NUL, 'B' text B and
 * its NUL, 'C' text B and its NUL when given, 'Y' text B and its NUL or
 * one zero byte, 'Z' one zero byte.
 */
struct Layout {
   int32 opcode;
   const char *body;
   bool headerFlags;
   ResultKind result;
   int32 property;
};

const Layout layouts[] = {
   { 4, "oabAY", false, RESULT_4, 0 },
   { 8, "a00A", false, RESULT_INT, ANVARA_PROP_GUEST_VALUE },
   { 9, "a00A", false, RESULT_TEXT, ANVARA_PROP_GUEST_TEXT },
   { 10, "a04Ao", false, RESULT_NONE, 0 },
   { 11, "a0bAC", false, RESULT_NONE, 0 },
   { 12, "0baBA", false, RESULT_NONE, 0 },
   { 13, "0abAB", false, RESULT_NONE, 0 },
   { 18, "0aA", false, RESULT_NONE, 0 },
   { 19, "0aA", false, RESULT_BOOL, ANVARA_PROP_GUEST_FLAG },
   { 22, "0aA", false, RESULT_BOOL, ANVARA_PROP_GUEST_FLAG },
   { 25, "", true, RESULT_NONE, 0 },
   { 26, "", true, RESULT_NONE, 0 },
   { 32, "saA", false, RESULT_NONE, 0 },
   { 33, "s0", false, RESULT_NONE, 0 },
   { 34, "oab23AB", false, RESULT_SYNC, 0 },
   { 35, "oa023AZ", false, RESULT_SYNC, 0 },
   { 37, "oF", false, RESULT_NONE, 0 },
   { 40, "", false, RESULT_INT, ANVARA_PROP_GUEST_COUNT },
   { 41, "0o00", false, RESULT_41, 0 },
   { 42, "4abAB", false, RESULT_NONE, 0 },
   { 43, "o0a0A", false, RESULT_NONE, 0 },
   { 44, "4abAB", false, RESULT_NONE, 0 },
   { 45, "0abAB", false, RESULT_NONE, 0 },
};

const int32 OP_REQUEST_28 = 28;
const int32 OP_KEYSTROKES = 7;
const int32 OP_UPGRADE = 27;
const int32 OP_DISK_INFO = 47;
const uint32 REQUEST_28_BODY = 109;
const uint32 DISK_NAME_SIZE = 32;
const char KEYMAP[] = "us101";
const size_t KEYMAP_PATH_SIZE = 1024;

/* Where a finish step finds the reply that finished its operation. */
enum { WORD_REPLY = 4, WORD_REPLY_LEN = 5 };
/* The upgrade's message handler was added. */
enum { WORD_HANDLER = 0 };


const Layout *
LayoutOf(int32 opcode)
{
   for (const Layout &l : layouts) {
      if (l.opcode == opcode) {
         return &l;
      }
   }
   return nullptr;
}


/* The reply kept for op's finish step: its bytes and length, or null. */
const uint8 *
ReplyOf(const AnvaraAsyncOp *op, uint32 *length)
{
   *length = (uint32)op->words[WORD_REPLY_LEN];
   return reinterpret_cast<const uint8 *>(op->words[WORD_REPLY]);
}


/* The body bytes of a reply that arrived. */
uint32
BodyHeld(const uint8 *reply, uint32 length)
{
   if (reply == nullptr || length < ANVARA_MSG_REPLY_LEN) {
      return 0;
   }
   uint32 field = AnvaraMsg_Get32(reply, ANVARA_MSG_OFF_BODY_LEN);
   return field < length - ANVARA_MSG_REPLY_LEN ? field : length - ANVARA_MSG_REPLY_LEN;
}


/* A text of the body from offset on, at most max bytes, stopping at a
 * NUL and at the body's end; "" when offset lies past it. */
std::string
BodyText(const uint8 *reply, uint32 length, uint32 offset, uint32 max)
{
   uint32 held = BodyHeld(reply, length);
   if (offset >= held) {
      return std::string();
   }
   const char *p = reinterpret_cast<const char *>(reply + ANVARA_MSG_REPLY_LEN + offset);
   uint32 n = 0;
   while (n < held - offset && n < max && p[n] != '\0') {
      n++;
   }
   return std::string(p, n);
}


void FinishRequest(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback);
void FinishDiskInfo(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback);


/*
 * Queue --
 *    The part every message request shares once its checks are done:
 *    the operation carries msg as its pending message and is queued; its
 *    start step sends it.
 */
void
Queue(AnvaraHandleRecord *rec, int32 opcode, uint8 *msg, AnvaraAsyncFinishFn finish,
      AnvaraHandle callback, AnvaraHandle extra, AnvaraAsyncStartFn start = AnvaraVMSendRequest)
{
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(opcode, start, finish, rec, callback);
   AnvaraAsyncOp_WaitsOnVM(op);
   AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_IDENTITY, op->serial);
   op->pendingMessage = msg;
   if (extra != 0) {
      AnvaraHandle_AddRef(extra);
      op->extraHandle = extra;
   }
   AnvaraAsyncOp_Queue(op);
}


/* A family request: the checks, then the queue; every error goes to
 * the callback. */
void
GuestRequest(AnvaraHandle handle, int32 opcode, const AnvaraGuestArgs &args,
             AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   Bool bad = FALSE;
   uint32 total = 0;
   uint8 *msg = AnvaraVMBuildGuestRequest(opcode, &args, 0, &total, &bad);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = msg != nullptr ? AnvaraVMLockHandle(handle, &vm) : nullptr;
   if (rec == nullptr || vm->channel == nullptr) {
      if (msg != nullptr) {
         explicit_bzero(msg, total);
         free(msg);
      }
      AnvaraCallback_Signal(callback, rec != nullptr ? handle : 0,
                            rec != nullptr ? (AnvaraError)ANVARA_VM_NOT_RUNNING
                                           : (AnvaraError)ANVARA_INVALID_ARG);
      if (rec != nullptr) {
         AnvaraVMUnlockHandle(rec);
      }
      return;
   }
   Queue(rec, opcode, msg, FinishRequest, callback, 0);
   AnvaraVMUnlockHandle(rec);
}


/* The value of a one-value reply; 10001 when the body is too short. */
AnvaraError
SignalOneValue(const Layout *l, AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   uint32 len = 0;
   const uint8 *reply = ReplyOf(op, &len);
   AnvaraHandle vm = op->vmHandle;
   switch (l->result) {
   case RESULT_INT: {
      uint32 value = 0;
      if (error == ANVARA_OK) {
         error = (AnvaraError)AnvaraMsg_ReadBodyWord(reply, len, 0, &value);
      }
      return AnvaraCallback_SignalInt(callback, vm, error, l->property,
                                      error == ANVARA_OK ? (int32)value : 0);
   }
   case RESULT_BOOL: {
      uint8 value = 0;
      if (error == ANVARA_OK) {
         error = (AnvaraError)AnvaraMsg_ReadBodyByte(reply, len, 0, &value);
      }
      return AnvaraCallback_SignalBool(callback, vm, error, l->property,
                                       error == ANVARA_OK && value != 0);
   }
   default: {
      std::string text;
      if (error == ANVARA_OK) {
         text = BodyText(reply, len, 0, UINT32_MAX);
      }
      return AnvaraCallback_SignalString(callback, vm, error, l->property,
                                         error == ANVARA_OK ? text.c_str() : nullptr);
   }
   }
}


void
FinishRequest(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   const Layout *l = LayoutOf(op->opcode);
   ResultKind kind = l != nullptr ? l->result : RESULT_NONE;
   uint32 len = 0;
   const uint8 *reply = ReplyOf(op, &len);
   switch (kind) {
   case RESULT_INT:
   case RESULT_TEXT:
   case RESULT_BOOL:
      SignalOneValue(l, error, op, callback);
      return;
   case RESULT_4: {
      uint32 w0 = 0, w4 = 0;
      if (error == ANVARA_OK) {
         error = (AnvaraError)AnvaraMsg_ReadBodyWord(reply, len, 0, &w0);
      }
      if (error == ANVARA_OK) {
         error = (AnvaraError)AnvaraMsg_ReadBodyWord(reply, len, 4, &w4);
      }
      bool ok = error == ANVARA_OK;
      AnvaraCallback_AddResult(callback, op->vmHandle, error);
      AnvaraCallback_SetResultInt(callback, ANVARA_PROP_GUEST_WORD0, ok ? (int32)w0 : 0);
      AnvaraCallback_SetResultInt(callback, ANVARA_PROP_GUEST_WORD4, ok ? (int32)w4 : 0);
      AnvaraCallback_SignalOne(callback);
      return;
   }
   case RESULT_41: {
      /* The first text's length in word 0, the number in word 8, the
       * texts from offset 12 on, the second after the first's NUL. */
      uint32 firstLen = 0, number = 0;
      if (error == ANVARA_OK) {
         error = (AnvaraError)AnvaraMsg_ReadBodyWord(reply, len, 0, &firstLen);
      }
      if (error == ANVARA_OK) {
         error = (AnvaraError)AnvaraMsg_ReadBodyWord(reply, len, 8, &number);
      }
      AnvaraCallback_AddResult(callback, op->vmHandle, error);
      AnvaraCallback_SetResultInt(callback, ANVARA_PROP_GUEST_NUMBER,
                                  error == ANVARA_OK ? (int32)number : 0);
      if (error == ANVARA_OK) {
         std::string first = BodyText(reply, len, 12, firstLen);
         uint64 second = 12 + (uint64)first.size() + 1;
         AnvaraCallback_SetResultString(callback, ANVARA_PROP_GUEST_TEXT1, first.c_str());
         AnvaraCallback_SetResultString(
            callback, ANVARA_PROP_GUEST_TEXT2,
            second <= UINT32_MAX ? BodyText(reply, len, (uint32)second, UINT32_MAX).c_str()
                                 : "");
      }
      AnvaraCallback_SignalOne(callback);
      return;
   }
   case RESULT_SYNC:
      AnvaraVM_SyncDevices(op->vmHandle);
      /* fall through */
   default:
      AnvaraAsyncOp_SignalCallback(error, op, callback);
      return;
   }
}


/* Adds one field's bytes at out (null: only counts); the bytes written. */
size_t
PutField(char field, const AnvaraGuestArgs &args, uint8 *out)
{
   size_t lenA = args.a != nullptr ? strlen(args.a) : 0;
   size_t lenB = args.b != nullptr ? strlen(args.b) : 0;
   uint32 word = 0;
   switch (field) {
   case 'o': word = (uint32)args.v[0]; break;
   case '2': word = (uint32)args.v[1]; break;
   case '3': word = (uint32)args.v[2]; break;
   case '0': word = 0; break;
   case '4': word = 4; break;
   case 'F': word = 0xFFFFFFFFu; break;
   case 'a': word = (uint32)lenA; break;
   case 'b': word = (uint32)lenB; break;
   case 's': word = (uint32)(int32)args.flag; break;
   case 'A':
      if (out != nullptr && lenA > 0) {
         memcpy(out, args.a, lenA);
      }
      return lenA + 1;
   case 'B':
   case 'C':
      if (args.b == nullptr) {
         return 0;
      }
      if (out != nullptr && lenB > 0) {
         memcpy(out, args.b, lenB);
      }
      return lenB + 1;
   case 'Y':
      if (out != nullptr && lenB > 0) {
         memcpy(out, args.b, lenB);
      }
      return args.b != nullptr ? lenB + 1 : 1;
   case 'Z':
      return 1;
   default:
      NOT_REACHED();
   }
   if (out != nullptr) {
      AnvaraMsg_Put32(out, 0, word);
   }
   return 4;
}

} // namespace


uint8 *
AnvaraVMBuildGuestRequest(int32 opcode, const AnvaraGuestArgs *args, uint32 serial,
                          uint32 *total, Bool *bad)
{
   *bad = FALSE;
   const Layout *l = LayoutOf(opcode);
   if (l == nullptr) {
      *bad = TRUE;
      return nullptr;
   }
   bool needA = strchr(l->body, 'A') != nullptr;
   bool needB = strchr(l->body, 'B') != nullptr;
   if ((needA && args->a == nullptr) || (needB && args->b == nullptr)) {
      *bad = TRUE;
      return nullptr;
   }
   uint64 size = ANVARA_MSG_REQUEST_LEN;
   for (const char *f = l->body; *f != '\0'; f++) {
      size += PutField(*f, *args, nullptr);
   }
   if (size > ANVARA_MSG_MAX_BODY) {
      *bad = TRUE;
      return nullptr;
   }
   *total = (uint32)size;
   uint8 *msg = AnvaraMsg_AllocRequest(*total, opcode, serial, 0);
   if (l->headerFlags) {
      AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_REQ_FLAGS,
                      AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_REQ_FLAGS) | args->headerFlags);
   }
   uint8 *p = msg + ANVARA_MSG_REQUEST_LEN;
   for (const char *f = l->body; *f != '\0'; f++) {
      p += PutField(*f, *args, p);
   }
   return msg;
}


uint8 *
AnvaraVMBuildRequest28(uint32 serial, const int32 v[6])
{
   uint8 *msg = AnvaraMsg_AllocRequest(ANVARA_MSG_REQUEST_LEN + REQUEST_28_BODY, OP_REQUEST_28,
                                       serial, 0);
   uint8 *body = msg + ANVARA_MSG_REQUEST_LEN;
   body[0] = 1;
   const struct { uint32 offset; uint32 value; } words[] = {
      { 1, (uint32)v[0] }, { 69, (uint32)v[1] }, { 73, (uint32)v[2] }, { 77, (uint32)v[3] },
      { 81, 1 }, { 85, (uint32)v[4] }, { 89, 1 }, { 93, 1 }, { 97, 0 }, { 101, 0 },
      { 105, (uint32)v[5] },
   };
   for (const auto &w : words) {
      AnvaraMsg_Put32(body, w.offset, w.value);
   }
   return msg;
}


uint8 *
AnvaraVMBuildKeystrokes(uint32 serial, const int32 *codes, uint32 count, uint32 *total)
{
   *total = ANVARA_MSG_REQUEST_LEN + 4 + 4 * count;
   uint8 *msg = AnvaraMsg_AllocRequest(*total, OP_KEYSTROKES, serial, 0);
   uint8 *body = msg + ANVARA_MSG_REQUEST_LEN;
   AnvaraMsg_Put32(body, 0, count);
   for (uint32 i = 0; i < count; i++) {
      AnvaraMsg_Put32(body, 4 + 4 * i, (uint32)codes[i]);
   }
   return msg;
}


uint8 *
AnvaraVMBuildDiskInfo(uint32 serial, const char *deviceName, uint32 *total)
{
   uint32 len = (uint32)strlen(deviceName);
   *total = ANVARA_MSG_REQUEST_LEN + 8 + len + 1;
   uint8 *msg = AnvaraMsg_AllocRequest(*total, OP_DISK_INFO, serial, 0);
   uint8 *body = msg + ANVARA_MSG_REQUEST_LEN;
   AnvaraMsg_Put32(body, 4, len);
   memcpy(body + 8, deviceName, len);
   return msg;
}


void
AnvaraVMRequestKeepReply(AnvaraAsyncOp *op, const uint8 *reply, uint32 length)
{
   if (op->finish == FinishRequest || op->finish == FinishDiskInfo) {
      op->words[WORD_REPLY] = reinterpret_cast<uintptr_t>(reply);
      op->words[WORD_REPLY_LEN] = length;
   }
}


void
AnvaraVM_GuestRequest4(AnvaraHandle vm, const char *a, const char *b, uint32 options,
                       AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.a = a;
   g.b = b;
   g.v[0] = (int32)options;
   GuestRequest(vm, 4, g, callback);
}


namespace {

void
TextRequest(AnvaraHandle vm, int32 opcode, const char *a, const char *b, int32 value,
            AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.a = a;
   g.b = b;
   g.v[0] = value;
   GuestRequest(vm, opcode, g, callback);
}

} // namespace


void
AnvaraVM_GuestRequest8(AnvaraHandle vm, const char *text, AnvaraHandle callback)
{
   TextRequest(vm, 8, text, nullptr, 0, callback);
}


void
AnvaraVM_GuestRequest9(AnvaraHandle vm, const char *text, AnvaraHandle callback)
{
   TextRequest(vm, 9, text, nullptr, 0, callback);
}


void
AnvaraVM_GuestRequest10(AnvaraHandle vm, const char *text, int32 value, AnvaraHandle callback)
{
   TextRequest(vm, 10, text, nullptr, value, callback);
}


void
AnvaraVM_GuestRequest11(AnvaraHandle vm, const char *a, const char *b, AnvaraHandle callback)
{
   TextRequest(vm, 11, a, b, 0, callback);
}


void
AnvaraVM_GuestRequest12(AnvaraHandle vm, const char *a, const char *b, AnvaraHandle callback)
{
   TextRequest(vm, 12, a, b, 0, callback);
}


void
AnvaraVM_GuestRequest13(AnvaraHandle vm, const char *a, const char *b, AnvaraHandle callback)
{
   TextRequest(vm, 13, a, b, 0, callback);
}


void
AnvaraVM_GuestRequest18(AnvaraHandle vm, const char *text, AnvaraHandle callback)
{
   TextRequest(vm, 18, text, nullptr, 0, callback);
}


void
AnvaraVM_GuestRequest19(AnvaraHandle vm, const char *text, AnvaraHandle callback)
{
   TextRequest(vm, 19, text, nullptr, 0, callback);
}


void
AnvaraVM_GuestRequest22(AnvaraHandle vm, const char *text, AnvaraHandle callback)
{
   TextRequest(vm, 22, text, nullptr, 0, callback);
}


void
AnvaraVM_GuestRequest25(AnvaraHandle vm, uint32 flags, AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.headerFlags = flags;
   GuestRequest(vm, 25, g, callback);
}


void
AnvaraVM_GuestRequest26(AnvaraHandle vm, uint32 flags, AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.headerFlags = flags;
   GuestRequest(vm, 26, g, callback);
}


void
AnvaraVM_GuestRequest32(AnvaraHandle vm, const char *text, int8 flag, AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.a = text;
   g.flag = flag;
   GuestRequest(vm, 32, g, callback);
}


void
AnvaraVM_GuestRequest33(AnvaraHandle vm, int8 flag, AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.flag = flag;
   GuestRequest(vm, 33, g, callback);
}


void
AnvaraVM_GuestRequest34(AnvaraHandle vm, int32 value1, const char *a, const char *b,
                        int32 value2, int32 value3, AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.a = a;
   g.b = b;
   g.v[0] = value1;
   g.v[1] = value2;
   g.v[2] = value3;
   GuestRequest(vm, 34, g, callback);
}


void
AnvaraVM_GuestRequest35(AnvaraHandle vm, int32 value1, const char *text, int32 value2,
                        int32 value3, AnvaraHandle callback)
{
   AnvaraGuestArgs g = {};
   g.a = text;
   g.v[0] = value1;
   g.v[1] = value2;
   g.v[2] = value3;
   GuestRequest(vm, 35, g, callback);
}


void
AnvaraVM_GuestRequest37(AnvaraHandle vm, int32 value, AnvaraHandle callback)
{
   TextRequest(vm, 37, nullptr, nullptr, value, callback);
}


void
AnvaraVM_GuestRequest40(AnvaraHandle vm, AnvaraHandle callback)
{
   TextRequest(vm, 40, nullptr, nullptr, 0, callback);
}


void
AnvaraVM_GuestRequest41(AnvaraHandle vm, int32 value, AnvaraHandle callback)
{
   TextRequest(vm, 41, nullptr, nullptr, value, callback);
}


void
AnvaraVM_GuestRequest42(AnvaraHandle vm, const char *a, const char *b, uint32,
                        AnvaraHandle callback)
{
   TextRequest(vm, 42, a, b, 0, callback);
}


void
AnvaraVM_GuestRequest43(AnvaraHandle vm, const char *text, int32 value, AnvaraHandle callback)
{
   TextRequest(vm, 43, text, nullptr, value, callback);
}


void
AnvaraVM_GuestRequest44(AnvaraHandle vm, const char *a, const char *b, uint32,
                        AnvaraHandle callback)
{
   TextRequest(vm, 44, a, b, 0, callback);
}


void
AnvaraVM_GuestRequest45(AnvaraHandle vm, const char *a, const char *b, uint32,
                        AnvaraHandle callback)
{
   TextRequest(vm, 45, a, b, 0, callback);
}


AnvaraError
AnvaraVM_GuestRequest28(AnvaraHandle handle, int32 a, int32 b, int32 c, int32 d, int32 e,
                        int32 f, AnvaraHandle callback)
{
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   AnvaraError err = ANVARA_VM_NOT_RUNNING;
   if (vm->channel != nullptr) {
      const int32 values[6] = { a, b, c, d, e, f };
      Queue(rec, OP_REQUEST_28, AnvaraVMBuildRequest28(0, values), FinishRequest, callback, 0);
      err = ANVARA_OK;
   }
   AnvaraVMUnlockHandle(rec);
   return err;
}


/*
 * The keyboard map.
 */

namespace {

struct Keymap {
   Dictionary *dict;
   char *name;
};

Keymap keymap;


void
ForgetKeymap()
{
   Dictionary_Free(keymap.dict);
   keymap.dict = nullptr;
   free(keymap.name);
   keymap.name = nullptr;
}

} // namespace


AnvaraError
AnvaraKeymap_Load(const char *name)
{
   if (name == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   if (keymap.dict != nullptr && keymap.name != nullptr && strcasecmp(keymap.name, name) == 0) {
      return ANVARA_OK;
   }
   ForgetKeymap();
   char *libdir = Preference_GetPathName("/usr", "libdir");
   std::string dir = libdir != nullptr ? libdir : "/usr";
   free(libdir);
   while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) {
      dir.pop_back();
   }
   char path[KEYMAP_PATH_SIZE];
   snprintf(path, sizeof path, "%s/xkeymap/%s", dir.c_str(), name);
   Dictionary *dict = Dictionary_Create();
   if (dict == nullptr) {
      return ANVARA_OUT_OF_MEMORY;
   }
   /* A map that did not load is not kept: every key would send 0. */
   if (!Dictionary_Load(dict, path, DICT_LEVEL_TAG_DEFAULT)) {
      Log("Anvara: cannot load the keyboard map %s\n", path);
      Dictionary_Free(dict);
      return ANVARA_FAIL;
   }
   keymap.dict = dict;
   keymap.name = AnvaraVMStrdup(name);
   return ANVARA_OK;
}


Dictionary *
AnvaraKeymapForTest(void)
{
   return keymap.dict;
}


void
AnvaraVM_SendKeystrokes(AnvaraHandle handle, const char *text, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = text != nullptr ? AnvaraVMLockHandle(handle, &vm) : nullptr;
   if (rec == nullptr || vm->channel == nullptr) {
      AnvaraCallback_Signal(callback, rec != nullptr ? handle : 0,
                            rec != nullptr ? (AnvaraError)ANVARA_VM_NOT_RUNNING
                                           : (AnvaraError)ANVARA_INVALID_ARG);
      if (rec != nullptr) {
         AnvaraVMUnlockHandle(rec);
      }
      return;
   }
   AnvaraError err = AnvaraKeymap_Load(KEYMAP);
   if (err != ANVARA_OK) {
      AnvaraCallback_Signal(callback, handle, err);
      AnvaraVMUnlockHandle(rec);
      return;
   }
   size_t n = strlen(text);
   if (n > (ANVARA_MSG_MAX_BODY - 4) / 4) {
      AnvaraCallback_Signal(callback, handle, ANVARA_INVALID_ARG);
      AnvaraVMUnlockHandle(rec);
      return;
   }
   std::vector<int32> codes(n);
   for (size_t i = 0; i < n; i++) {
      char key[2] = { text[i], '\0' };
      int32 none = 0;
      codes[i] = *static_cast<int32 *>(Dictionary_Get(keymap.dict, &none, DICT_LONG, key));
   }
   uint32 total = 0;
   Queue(rec, OP_KEYSTROKES, AnvaraVMBuildKeystrokes(0, codes.data(), (uint32)n, &total),
         FinishRequest, callback, 0);
   AnvaraVMUnlockHandle(rec);
}


/*
 * Messages.
 */

namespace {

/* words[HELD_WORD] of a message that waits for the VM's channel. */
const int HELD_WORD = 0;
const uintptr_t HELD = 1;


/* A message's start step: sent when the channel is there, else held
 * for it (AnvaraVMCheckHeldMessages sends or ends it). */
void
StartMessage(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = LockVMOf(op);
   if (rec == nullptr) {
      return;
   }
   AnvaraVMRecord *vm = AnvaraVMOf(rec);
   if (vm->channel != nullptr) {
      AnvaraVMSendRequest(op);
   } else {
      op->words[HELD_WORD] = HELD;
      /* The channel may have been given up while this was queued. */
      AnvaraVMCheckHeldMessages(vm, FALSE);
   }
   AnvaraHandleUnlock(rec);
}


/* A power-on pending or running, or the channel being connected. */
bool
Starting(AnvaraVMRecord *vm)
{
   return vm->connectRequest != nullptr || (vm->state & ANVARA_VMSTATE_ON_PENDING) != 0 ||
          AnvaraAsyncOps_FindRunning(vm, ANVARA_OP_POWER_ON, nullptr) != nullptr;
}


/* A power-on pending, its channel being connected, or running as far as
 * the record or host services (which may have published it before the
 * record heard) know. */
bool
ComingUp(AnvaraVMRecord *vm)
{
   return Starting(vm) || (vm->state & ANVARA_VMSTATE_ON) != 0 ||
          AnvaraVMHostSaysPoweredOn(vm);
}

} // namespace


Bool
AnvaraVMMayRun(AnvaraHandle handle)
{
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      return FALSE;
   }
   Bool runs = vm->channel != nullptr || ComingUp(vm);
   AnvaraVMUnlockHandle(rec);
   return runs;
}


void
AnvaraVMCheckHeldMessages(AnvaraVMRecord *vm, Bool poweredOff)
{
   const Bool send = vm->channel != nullptr && !poweredOff;
   if (!send && !poweredOff && Starting(vm)) {
      return;
   }
   AnvaraAsyncOp *op;
   while ((op = AnvaraAsyncOps_FindRunningMarked(vm, ANVARA_OP_SEND_MESSAGE, HELD_WORD,
                                                 HELD)) != nullptr) {
      op->words[HELD_WORD] = 0;
      if (send) {
         AnvaraVMSendRequest(op);
      } else {
         AnvaraAsyncOp_Finish(ANVARA_VM_NOT_RUNNING, op);
      }
   }
}


AnvaraError
AnvaraVM_SendMessage(AnvaraHandle handle, const void *body, uint32 length, uint32 headerFlags,
                     AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      return ANVARA_INVALID_ARG;
   }
   const uint32 busy = ANVARA_VMSTATE_OFF_PENDING | ANVARA_VMSTATE_SUSPEND_PENDING |
                       ANVARA_VMSTATE_RESET_PENDING;
   /* A VM on its way up gets its channel shortly: the message waits for
    * it instead of being lost. */
   const bool comingUp = vm->channel == nullptr && (vm->state & busy) == 0 && ComingUp(vm);
   AnvaraError err = ANVARA_OK;
   if ((length > 0 && body == nullptr) || length > ANVARA_MSG_MAX_BODY) {
      err = ANVARA_INVALID_ARG;
   } else if (vm->channel == nullptr && !comingUp) {
      /* Nothing runs that could take it: a VM going down hears that; one
       * that does not run has nothing to be told. */
      AnvaraCallback_Signal(callback, handle,
                            (vm->state & busy) != 0 ? (AnvaraError)ANVARA_VM_NOT_RUNNING
                                                    : (AnvaraError)ANVARA_OK);
   } else if (vm->channel != nullptr && (vm->state & busy) != 0) {
      AnvaraCallback_Signal(callback, handle, ANVARA_OK);
   } else {
      if (comingUp && !Starting(vm) && AnvaraVMStartConnect(vm, FALSE) != ANVARA_OK) {
         AnvaraCallback_Signal(callback, handle, ANVARA_VM_NOT_RUNNING);
         AnvaraVMUnlockHandle(rec);
         return ANVARA_OK;
      }
      uint8 *msg = AnvaraMsg_AllocRequest(ANVARA_MSG_REQUEST_LEN + length,
                                          ANVARA_OP_SEND_MESSAGE, 0, 0);
      AnvaraMsg_Put32(msg, ANVARA_MSG_OFF_REQ_FLAGS,
                      AnvaraMsg_Get32(msg, ANVARA_MSG_OFF_REQ_FLAGS) | headerFlags);
      if (length > 0) {
         memcpy(msg + ANVARA_MSG_REQUEST_LEN, body, length);
      }
      Queue(rec, ANVARA_OP_SEND_MESSAGE, msg, FinishRequest, callback, 0, StartMessage);
   }
   AnvaraVMUnlockHandle(rec);
   return err;
}


/*
 * Disk information.
 */

namespace {

/* 63031 to 63033 from the disk's backing, all three or none. */
void
SetBackingValues(AnvaraHandle disk, AnvaraHandle callback)
{
   AnvaraHandle backing = 0;
   if (AnvaraDevice_GetBacking(disk, &backing) != ANVARA_OK || backing == 0) {
      return;
   }
   char *mode = nullptr, *type = nullptr;
   Bool writeThru = FALSE;
   if (AnvaraHandle_GetProperties(backing, ANVARA_PROP_DISK_MODE, &mode,
                                  ANVARA_PROP_DISK_DEVICE_TYPE, &type,
                                  ANVARA_PROP_DISK_WRITETHRU, &writeThru, 0) == ANVARA_OK) {
      AnvaraCallback_SetResultString(callback, ANVARA_PROP_DISKINFO_MODE, mode);
      AnvaraCallback_SetResultString(callback, ANVARA_PROP_DISKINFO_DEVICE_TYPE, type);
      AnvaraCallback_SetResultBool(callback, ANVARA_PROP_DISKINFO_WRITETHRU, writeThru);
   }
   free(mode);
   free(type);
   AnvaraHandle_Release(backing);
}


void
SetDiskValues(AnvaraHandle callback, int64 capacity, int64 used, int32 type, const char *path)
{
   AnvaraCallback_SetResultInt64(callback, ANVARA_PROP_DISKINFO_CAPACITY, capacity);
   AnvaraCallback_SetResultInt64(callback, ANVARA_PROP_DISKINFO_SPACE_USED, used);
   AnvaraCallback_SetResultInt(callback, ANVARA_PROP_DISKINFO_TYPE, type);
   AnvaraCallback_SetResultString(callback, ANVARA_PROP_DISKINFO_DEVICE_PATH,
                                  path != nullptr ? path : "");
}


void
FinishDiskInfo(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   uint32 len = 0;
   const uint8 *reply = ReplyOf(op, &len);
   uint32 w[5] = {};
   for (uint32 i = 0; i < 5 && error == ANVARA_OK; i++) {
      error = (AnvaraError)AnvaraMsg_ReadBodyWord(reply, len, 4 * i, &w[i]);
   }
   AnvaraCallback_AddResult(callback, op->vmHandle, error);
   if (error == ANVARA_OK) {
      int64 capacity = (int64)((uint64)w[1] << 32 | w[0]);
      int64 used = (int64)((uint64)w[3] << 32 | w[2]);
      SetDiskValues(callback, capacity, used, AnvaraHostDiskTypeOf(w[4]),
                    BodyText(reply, len, 24, UINT32_MAX).c_str());
      SetBackingValues(op->extraHandle, callback);
   }
   AnvaraCallback_SignalOne(callback);
}


/* A VM that does not run: the disk file tells. */
void
DiskInfoFromFile(AnvaraHandle vm, AnvaraHandle disk, AnvaraHandle callback)
{
   char *file = nullptr;
   int64 capacity = 0, used = 0;
   int32 type = 0;
   char *device = nullptr;
   AnvaraError err = AnvaraDevice_GetBackingFile(disk, &file);
   if (err == ANVARA_OK) {
      err = AnvaraHostDisk_GetInfo(file, &capacity, &used, &type, &device);
   }
   AnvaraCallback_AddResult(callback, vm, err);
   if (err == ANVARA_OK) {
      SetDiskValues(callback, capacity, used, type, device);
      SetBackingValues(disk, callback);
   }
   AnvaraCallback_SignalOne(callback);
   free(file);
   free(device);
}

} // namespace


void
AnvaraVM_GetDiskInfo(AnvaraHandle handle, AnvaraHandle disk, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      AnvaraCallback_Signal(callback, 0, ANVARA_INVALID_ARG);
      return;
   }
   if (vm->channel == nullptr) {
      DiskInfoFromFile(handle, disk, callback);
      AnvaraVMUnlockHandle(rec);
      return;
   }
   int32 adapter = -1, unit = -1, controller = -1;
   AnvaraError err = AnvaraHandle_GetProperties(disk, ANVARA_PROP_DEVICE_ADAPTER, &adapter,
                                                ANVARA_PROP_DEVICE_SLOT, &unit,
                                                ANVARA_PROP_DEVICE_CONTROLLER, &controller, 0);
   if (err == ANVARA_OK && adapter != ANVARA_ADAPTER_SCSI && adapter != ANVARA_ADAPTER_IDE) {
      err = ANVARA_INVALID_ARG;
   }
   if (err != ANVARA_OK) {
      AnvaraCallback_Signal(callback, handle, err);
      AnvaraVMUnlockHandle(rec);
      return;
   }
   char name[DISK_NAME_SIZE];
   snprintf(name, sizeof name, "%s%d:%d", adapter == ANVARA_ADAPTER_SCSI ? "scsi" : "ide",
            controller, unit);
   uint32 total = 0;
   Queue(rec, OP_DISK_INFO, AnvaraVMBuildDiskInfo(0, name, &total), FinishDiskInfo, callback,
         disk);
   AnvaraVMUnlockHandle(rec);
}


/*
 * The virtual-hardware upgrade.
 */

namespace {

const char UPGRADE_OK_ID[] = "msg.upgrade.okToUpgrade";
/* A question was posted on the VM. */
const int32 EVENT_QUESTION = 3;


/* A question posted while the upgrade runs: answered 0 when it asks
 * whether to upgrade, and kept as the VM's last upgrade message. */
void
OnUpgradeMessage(AnvaraHandle handle, int32, AnvaraHandle list, void *)
{
   if (AnvaraHandle_SetProperties(list, 64006, TRUE, 0) != ANVARA_OK) {
      return;
   }
   char *id = nullptr, *text = nullptr;
   int32 answer = 0;
   if (AnvaraHandle_GetProperties(list, 64007, &id, 64005, &answer, 64000, &text, 0) ==
          ANVARA_OK &&
       (id == nullptr || strcmp(id, UPGRADE_OK_ID) != 0 ||
        AnvaraHandle_SetProperties(list, 64005, 0, 0) == ANVARA_OK)) {
      AnvaraHandleRecord *rec = AnvaraHandleLookup(handle, ANVARA_HANDLETYPE_VM, nullptr);
      if (rec != nullptr) {
         AnvaraHandleLock(rec);
         AnvaraVM_SetUpgradeMessage(rec, id, text);
         AnvaraHandleUnlock(rec);
      }
   }
   free(id);
   free(text);
}


void
StartUpgrade(AnvaraAsyncOp *op)
{
   AnvaraHandleRecord *rec = AnvaraHandleLookup(op->vmHandle, ANVARA_HANDLETYPE_VM, nullptr);
   AnvaraLibraryState *lib = AnvaraLibrary_GetState();
   if (op->vm == nullptr || rec == nullptr || AnvaraVMOf(rec) != op->vm) {
      AnvaraAsyncOp_Finish(ANVARA_INVALID_ARG, op);
      return;
   }
   VmdbCtx *ctx = nullptr;
   char element[VMDB_PATH_BUF_SIZE];
   char abs[VMDB_PATH_BUF_SIZE];
   bool ok = lib != nullptr && lib->db != nullptr && rec->dbPath != nullptr &&
             Vmdb_AllocCtx(lib->db, &ctx) >= 0;
   if (ok) {
      op->cmdCtx = ctx;
      ok = Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_WAIT_FN,
                            reinterpret_cast<uintptr_t>(AnvaraVmdbWait)) >= 0 &&
           Vmdb_SetCurrentPath(ctx, rec->dbPath) >= 0 && Vmdb_BeginTransaction(ctx) >= 0;
   }
   if (!ok) {
      AnvaraAsyncOp_Finish(ANVARA_VMDB_ERROR, op);
      return;
   }
   ok = Vmdb_NewArrayIndex(ctx, "vmx/upgradeJob/#", element) >= 0 &&
        Vmdb_GetAbsPath(ctx, element, abs) >= 0;
   if (ok) {
      op->cmdPath = AnvaraVMStrdup(abs);
      ok = Vmdb_SetCurrentPath(ctx, abs) >= 0 && Vmdb_SetInt(ctx, "run", 1) >= 0 &&
           Vmdb_PollRegister(ctx, lib->poll) >= 0 &&
           Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_FN,
                            reinterpret_cast<uintptr_t>(AnvaraAsyncOpOnVmdbStatus)) >= 0 &&
           Vmdb_SetCtxParam(ctx, VMDB_CTXPARAM_CALLBACK_CTX, reinterpret_cast<uintptr_t>(ctx)) >=
              0 &&
           Vmdb_RegisterCallback(ctx, "status", VMDB_CBMASK_LIST,
                                 reinterpret_cast<VmdbCbFunction>(op)) >= 0;
   }
   if (Vmdb_EndTransaction(ctx, ok ? TRUE : FALSE) < 0) {
      ok = false;
   }
   if (!ok) {
      AnvaraAsyncOp_Finish(ANVARA_VMDB_ERROR, op);
   }
}


void
FinishUpgrade(AnvaraError error, AnvaraAsyncOp *op, AnvaraHandle callback)
{
   if (op->words[WORD_HANDLER] != 0) {
      AnvaraHandle_RemoveEventHandler(op->vmHandle, EVENT_QUESTION, OnUpgradeMessage,
                                      nullptr);
   }
   AnvaraAsyncOp_SignalCallback(error, op, callback);
}

} // namespace


void
AnvaraVM_UpgradeVirtualHardware(AnvaraHandle handle, uint32, AnvaraHandle callback)
{
   AnvaraCallback_ResetIfComplete(callback);
   AnvaraVMRecord *vm = nullptr;
   AnvaraHandleRecord *rec = AnvaraVMLockHandle(handle, &vm);
   if (rec == nullptr) {
      AnvaraCallback_Signal(callback, 0, ANVARA_INVALID_ARG);
      return;
   }
   AnvaraAsyncOp *op = AnvaraAsyncOp_Alloc(OP_UPGRADE, StartUpgrade, FinishUpgrade, rec,
                                           callback);
   /* The job's element goes with the operation. */
   op->cmdKind = ANVARA_CMDKIND_SET;
   AnvaraError err = ANVARA_OK;
   if ((vm->openOptions & ANVARA_VMOPEN_AUTO_UPGRADE) != 0) {
      err = AnvaraHandle_AddEventHandler(handle, EVENT_QUESTION, OnUpgradeMessage,
                                         nullptr);
      op->words[WORD_HANDLER] = err == ANVARA_OK;
   }
   if (err != ANVARA_OK) {
      AnvaraAsyncOp_Finish(err, op);
   } else {
      AnvaraAsyncOp_Queue(op);
   }
   AnvaraVMUnlockHandle(rec);
}
