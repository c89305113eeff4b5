/* vmxfer.cpp --
 *    Message declarations and marshalling: the 1024-entry declaration
 *    table, the signature language, encoding arguments into a payload and
 *    decoding a payload into handler arguments or the caller's outputs,
 *    and the handler call that produces a reply.
 */
#include <stdlib.h>
#include <string.h>

#include "commonState.h"
#include "ipcInt.h"
#include "log.h"
#include "pollGtk.h"
#include "vm_assert.h"

namespace {

/* The int32 a handler stored at the start of a slot. */
int32
SlotInt32(const void *slot)
{
   // Copying the bytes avoids reading a uint64 slot through an int32 pointer, which the aliasing
   // rules forbid.
   int32 v;
   memcpy(&v, slot, sizeof v);
   return v;
}

// VMXfer_Declare cuts a signature at the first marker for which this is true. The two input
// markers that Decode accepts are '>' and '*'.
bool
IsOutputMarker(char m)
{
   return m == '<' || m == '&' || m == '|' || m == '$';
}

// An array item carries a pointer and a count. '&' and '$' are both array and output markers, '*'
// is an input array, and '|' is an output that is not an array.
bool
IsArrayMarker(char m)
{
   return m == '*' || m == '&' || m == '$';
}

// Gives VMXferProcessQueue the shape of a poll callback and drops its result.
// VMXferRemoveQueuePass must name this same function with the same NULL data.
void
QueuePassCallback(void *)
{
   VMXferProcessQueue();
}

} // namespace


// The result is NULL before VMXferAllocTable and again after VMXferFreeTable, so code that may run
// at those times has to test it.
VMXferState *
VMXferGetState(void)
{
   return (VMXferState *)CommonState_GetSlot(COMMONSTATE_VMXFER);
}


// A second call keeps the existing table. The zero fill matters: kind 0 marks a number as
// undeclared to VMXferProcessQueue, and a NULL name is passed over by VMXfer_FindByName.
void
VMXferAllocTable(void)
{
   VMXferState *state;

   if (VMXferGetState() != NULL) {
      return;
   }
   state = (VMXferState *)calloc(1, sizeof *state);
   if (state == NULL) {
      PANIC_MEM_FAILURE();
   }
   CommonState_SetSlot(COMMONSTATE_VMXFER, state);
}


// Only the two signature halves are owned by an entry; name and signature are the pointers given
// to VMXfer_Declare and are left alone. Packets still queued are not released here, which is why
// VMXfer_Exit and VMXfer_Reset empty the queue first.
void
VMXferFreeTable(void)
{
   VMXferState *state = VMXferGetState();

   if (state == NULL) {
      return;
   }
   for (int32 i = 0; i < VMXFER_MAX_MESSAGES; i++) {
      free(state->decls[i].inSig);
      free(state->decls[i].outSig);
   }
   free(state->listed);
   // The slot is cleared before the memory goes, so VMXferGetState cannot hand out a freed table.
   CommonState_SetSlot(COMMONSTATE_VMXFER, NULL);
   free(state);
}


// Valid numbers run from 1 to VMXFER_MAX_MESSAGES - 1. Zero is left out because VMXfer_FindByName
// uses it for "not found", and the -1 of a failed translation also ends as NULL.
VMXferMsgDecl *
VMXferGetDecl(int32 number)
{
   VMXferState *state = VMXferGetState();

   ASSERT(state != NULL);
   if (number < 1 || number >= VMXFER_MAX_MESSAGES) {
      return NULL;
   }
   return &state->decls[number];
}


// Splits the signature, a run of marker and type pairs, into inputs and outputs. For ">d<d" split
// stops at 2, giving inSig ">d", outSig "<d" and outWords 1. The name and signature pointers are
// stored as they are, so both strings must outlive the table. Declaring a number again replaces
// the halves but leaves its handler in place.
void
VMXfer_Declare(int32 number, const char *name, int32 kind, uint32 roleMask,
               const char *signature, uint32 destType, Bool mustSpecifyDest)
{
   VMXferMsgDecl *d = VMXferGetDecl(number);
   size_t len = strlen(signature);
   size_t split = 0;
   int32 outWords = 0;

   ASSERT(d != NULL);
   ASSERT(len % 2 == 0);
   while (split < len && !IsOutputMarker(signature[split])) {
      split += 2;
   }
   // Checks the output types and counts the pointers that VMXfer_Send will take for them. A '.' is
   // not in the list, so a nested record cannot be an output.
   for (size_t i = split; i < len; i += 2) {
      char t = signature[i + 1];

      if (strchr("abdflsv", t) == NULL) {
         NOT_REACHED();
      }
      // One word for the element pointer; the count pair behind the array adds the other on the
      // next round. "&d<d" therefore gives 2, matching the two words Decode uses for that array.
      if (IsArrayMarker(signature[i])) {
         outWords++;
      } else if (t == 'b') {
         // A byte block needs one pointer for the data and one for its length. An 'f' or 'l'
         // output needs just one, since a single pointer reaches all eight bytes.
         outWords += 2;
      } else if (t != 'v') {
         outWords++;
      }
   }

   free(d->inSig);
   free(d->outSig);
   d->inSig = strndup(signature, split);
   // A NULL outSig marks a one-way message: VMXferCallHandler makes no reply and VMXfer_Send does
   // not wait. A signature ending in "<v" has zero outWords but a non-NULL outSig, so it is still
   // answered, with an empty payload.
   d->outSig = split < len ? strdup(signature + split) : NULL;
   if (d->inSig == NULL || (split < len && d->outSig == NULL)) {
      PANIC_MEM_FAILURE();
   }
   d->name = name;
   d->kind = kind;
   d->roleMask = roleMask;
   d->signature = signature;
   d->destType = destType;
   d->mustSpecifyDest = mustSpecifyDest;
   d->outWords = outWords;
}


// Clears all four handler pointers before the caller sets one, so a number has at most one handler
// and the test order in VMXferCallHandler cannot pick a stale one. It also overwrites the destType
// from the declaration.
static VMXferMsgDecl *
VMXferHandlerDecl(int32 number, uint32 destType)
{
   VMXferMsgDecl *d = VMXferGetDecl(number);

   ASSERT(d != NULL);
   d->handler = NULL;
   d->handlerInt32 = NULL;
   d->handlerDouble = NULL;
   d->handlerInt64 = NULL;
   d->destType = destType;
   return d;
}


// Passing NULL leaves the number without a handler, and requests for it then get their sender
// disconnected.
void
VMXfer_SetHandler(int32 number, uint32 destType, VMXferHandler fn)
{
   VMXferHandlerDecl(number, destType)->handler = fn;
}


void
VMXfer_SetHandlerEx(int32 number, uint32 destType, VMXferHandler fn)
{
   VMXfer_SetHandler(number, destType, fn);
}


// The value returned by fn becomes the last output of the message; see VMXferCallHandler.
void
VMXfer_SetHandlerInt32(int32 number, uint32 destType, VMXferHandlerInt32 fn)
{
   VMXferHandlerDecl(number, destType)->handlerInt32 = fn;
}


void
VMXfer_SetHandlerInt32Ex(int32 number, uint32 destType, VMXferHandlerInt32 fn)
{
   VMXfer_SetHandlerInt32(number, destType, fn);
}


void
VMXfer_SetHandlerDouble(int32 number, uint32 destType, VMXferHandlerDouble fn)
{
   VMXferHandlerDecl(number, destType)->handlerDouble = fn;
}


void
VMXfer_SetHandlerInt64(int32 number, uint32 destType, VMXferHandlerInt64 fn)
{
   VMXferHandlerDecl(number, destType)->handlerInt64 = fn;
}


// The string is the one given to VMXfer_Declare, not a copy. NULL means the number is out of range
// or has no name.
const char *
VMXfer_GetName(int32 number)
{
   VMXferMsgDecl *d = VMXferGetDecl(number);
   return d != NULL ? d->name : NULL;
}


// Zero stands for an out-of-range number as well as for an undeclared one.
int32
VMXfer_GetKind(int32 number)
{
   VMXferMsgDecl *d = VMXferGetDecl(number);
   return d != NULL ? d->kind : 0;
}


int32
VMXfer_GetOutputWordCount(int32 number)
{
   VMXferMsgDecl *d = VMXferGetDecl(number);
   return d != NULL ? d->outWords : 0;
}


// Scans upward from 1, so with duplicate names the lowest number wins. Zero means no match.
int32
VMXfer_FindByName(const char *name)
{
   VMXferState *state = VMXferGetState();

   ASSERT(state != NULL);
   for (int32 i = 1; i < VMXFER_MAX_MESSAGES; i++) {
      if (state->decls[i].name != NULL && strcmp(state->decls[i].name, name) == 0) {
         return i;
      }
   }
   return 0;
}


/* ---- Encoding ---- */

static void
PacketAppend(IPCPacket **pp, const void *data, uint64 n)
{
   // Growing may replace the packet, so *pp is updated and callers must not keep a pointer into
   // the payload across an append. The sum is done in 64 bits so that a large n cannot wrap below
   // the limit.
   IPCPacket *p = *pp;
   uint64 need = (uint64)p->header.length + n;

   ASSERT_BUG(8122, need <= IPC_MAX_PAYLOAD);
   if (need > p->capacity) {
      p = IPCPacket_Grow(p, (uint32)need, IPC_HEADER_SIZE + p->header.length);
      *pp = p;
   }
   // An empty array may come with a NULL pointer, which must not reach memcpy even for zero bytes.
   if (n > 0) {
      memcpy(p->payload + p->header.length, data, (size_t)n);
   }
   p->header.length += (uint32)n;
}

static void
PacketAppendU32(IPCPacket **pp, uint32 v)
{
   PacketAppend(pp, &v, sizeof v);
}

static void
PacketAppendZeros(IPCPacket **pp, uint64 n)
{
   static const uint8 zeros[64] = {0};

   // Tested before the loop, so an oversized count stops here and not after many rounds of growth.
   // The loop then works in pieces of at most 64 bytes: 150 zeros go out as 64, 64 and 22.
   ASSERT_BUG(8122, n <= IPC_MAX_PAYLOAD);
   while (n > 0) {
      uint64 k = n < sizeof zeros ? n : sizeof zeros;
      PacketAppend(pp, zeros, k);
      n -= k;
   }
}

// The length includes the terminator, which keeps NULL and "" apart: NULL is sent as 0, "" as 1
// plus one zero byte, and "ab" as 3 plus three bytes. No padding follows.
static void
PacketAppendString(IPCPacket **pp, const char *s)
{
   if (s == NULL) {
      PacketAppendU32(pp, 0);
   } else {
      uint32 n = (uint32)strlen(s) + 1;
      PacketAppendU32(pp, n);
      PacketAppend(pp, s, n);
   }
}


// Walks the signature and takes the matching argument words, appending each item to the packet. It
// serves inputs and outputs alike, because by then VMXferCallHandler has turned the output slots
// into plain words. *packet may be a different packet on return, and wordCount receives the number
// of words used.
void
VMXferMarshal(const char *signature, IPCPacket **packet, const uintptr_t *words,
              int *wordCount)
{
   int w = 0;

   for (size_t i = 0; signature[i] != '\0'; i += 2) {
      char m = signature[i];
      char t = signature[i + 1];

      ASSERT(t != '\0');
      if (IsArrayMarker(m)) {
         const void *elems = (const void *)words[w];
         int32 n = (int32)words[w + 1];

         w += 2;
         ASSERT(n >= 0 && (n == 0 || elems != NULL));
         // The element count goes first, since Decode needs it to know how many bytes to take.
         PacketAppendU32(packet, (uint32)n);
         switch (t) {
         case 'd':
            PacketAppend(packet, elems, (uint64)n * 4);
            break;
         case 'f':
         case 'l':
            PacketAppend(packet, elems, (uint64)n * 8);
            break;
         case 'a':
            // Character arrays are padded to a multiple of four: 5 characters get 3 zero bytes, 8
            // in all, and 4 get none. Decode rounds up the same way, so the two must change
            // together.
            PacketAppend(packet, elems, (uint32)n);
            PacketAppendZeros(packet, (4 - (uint32)n % 4) % 4);
            break;
         case 's':
            /* The receiver's table of string pointers. */
            PacketAppendZeros(packet, (uint64)n * 4);
            // The strings come after the whole table of 4 * n bytes. Decode takes that table
            // without using its contents and then reads n strings.
            for (int32 k = 0; k < n; k++) {
               PacketAppendString(packet, ((const char *const *)elems)[k]);
            }
            break;
         default:
            NOT_REACHED();
         }
         if (signature[i + 2] != '\0') {
            i += 2;   /* the count pair takes no word */
         }
         continue;
      }

      switch (t) {
      case 'd':
      case 'a':
         PacketAppendU32(packet, (uint32)words[w++]);
         break;
      case 'f':
      case 'l': {
         // An eight-byte value travels as two words, low half first. The casts drop whatever a
         // 64-bit word holds above bit 31.
         uint64 v = (uint64)(uint32)words[w] | ((uint64)(uint32)words[w + 1] << 32);
         w += 2;
         PacketAppend(packet, &v, sizeof v);
         break;
      }
      case 's':
         PacketAppendString(packet, (const char *)words[w++]);
         break;
      case 'b': {
         const void *data = (const void *)words[w];
         int32 n = (int32)words[w + 1];

         w += 2;
         ASSERT(n >= 0 && (n == 0 || data != NULL));
         // A length and then the raw bytes, without the padding that an 'a' array gets.
         PacketAppendU32(packet, (uint32)n);
         PacketAppend(packet, data, (uint32)n);
         break;
      }
      case 'v':
         break;
      // A nested record is its own signature as a string, a four-byte size, and the encoded items.
      // For ">d" that is 4 + 3 bytes of string, the size field holding 4, and 4 bytes of data.
      case '.': {
         const char *nestedSig = (const char *)words[w];
         const uintptr_t *nested = (const uintptr_t *)words[w + 1];
         uint32 at;
         uint32 start;
         uint32 size;
         int nestedWords;

         w += 2;
         PacketAppendString(packet, nestedSig);
         // Kept as an offset, not a pointer, because encoding the nested items may move the
         // packet. The size is written here once they are in place and does not count its own four
         // bytes.
         at = (*packet)->header.length;
         PacketAppendU32(packet, 0);
         start = (*packet)->header.length;
         VMXferMarshal(nestedSig, packet, nested, &nestedWords);
         size = (*packet)->header.length - start;
         memcpy((*packet)->payload + at, &size, sizeof size);
         break;
      }
      default:
         NOT_REACHED();
      }
   }
   *wordCount = w;
}


// Turns the variable arguments of VMXfer_Send into the words VMXferMarshal expects. The list is
// passed by pointer so that the caller can go on to read its output pointers from where the inputs
// end.
void
VMXferCollectInputs(const char *signature, va_list *ap, uintptr_t *words, int *wordCount)
{
   int w = 0;

   for (size_t i = 0; signature[i] != '\0'; i += 2) {
      char m = signature[i];
      char t = signature[i + 1];

      // Words this item will use, worked out before any is stored so that the array cannot be
      // overrun. The limit of VMXFER_MAX_WORDS - 1 is the one VMXferUnmarshal applies on the
      // receiving side.
      int need = IsArrayMarker(m) || strchr("bfl.", t) != NULL ? 2 : t == 'v' ? 0 : 1;

      if (w + need > VMXFER_MAX_WORDS - 1) {
         NOT_IMPLEMENTED();
      }
      if (IsArrayMarker(m) || t == 'b' || t == '.') {
         words[w++] = (uintptr_t)va_arg(*ap, const void *);
         if (t == '.') {
            words[w++] = (uintptr_t)va_arg(*ap, const uintptr_t *);
         } else {
            words[w++] = (uintptr_t)(uint32)va_arg(*ap, int32);
         }
         // The count was read together with the pointer. Without this skip the count pair would
         // consume one more argument and shift all later ones.
         if (IsArrayMarker(m) && signature[i + 2] != '\0') {
            i += 2;
         }
         continue;
      }
      switch (t) {
      case 'd':
      case 'a':
         // A char passed through "..." arrives as an int, so both types are read the same way.
         words[w++] = (uintptr_t)(uint32)va_arg(*ap, int);
         break;
      case 'f': {
         // The double's bit pattern is carried, not its value converted. 1.0 is
         // 0x3FF0000000000000, which becomes the words 0 and 0x3FF00000.
         double d = va_arg(*ap, double);
         uint64 bits;
         memcpy(&bits, &d, sizeof bits);
         words[w++] = (uint32)bits;
         words[w++] = (uint32)(bits >> 32);
         break;
      }
      case 'l': {
         uint64 v = (uint64)va_arg(*ap, int64);
         words[w++] = (uint32)v;
         words[w++] = (uint32)(v >> 32);
         break;
      }
      case 's':
         words[w++] = (uintptr_t)va_arg(*ap, const char *);
         break;
      case 'v':
         break;
      default:
         NOT_REACHED();
      }
   }
   *wordCount = w;
}


/* ---- Decoding ---- */

namespace {

// A bounds-checked cursor over payload bytes. A request for more than is left fails and moves
// nothing.
struct Reader {
   const uint8 *p;
   uint32 left;

   bool Take(uint32 n, const uint8 **at)
   {
      // Compares lengths and not pointers, so a huge n from the payload cannot overflow an
      // address.
      if (n > left) {
         return false;
      }
      *at = p;
      p += n;
      left -= n;
      return true;
   }

   bool U32(uint32 *v)
   {
      const uint8 *at;
      if (!Take(4, &at)) {
         return false;
      }
      // Items follow strings of any length, so a number may sit at an odd address and has to be
      // copied.
      memcpy(v, at, 4);
      return true;
   }
};

// Blocks are recorded in scratch and live until VMXferScratchFree. The list grows 8, 16, 32 and so
// on.
void *
ScratchAlloc(VMXferScratch *scratch, size_t size)
{
   void *block;

   if (scratch->count == scratch->capacity) {
      int cap = scratch->capacity == 0 ? 8 : scratch->capacity * 2;
      void **blocks = (void **)realloc(scratch->blocks, cap * sizeof *blocks);
      if (blocks == NULL) {
         PANIC_MEM_FAILURE();
      }
      scratch->blocks = blocks;
      scratch->capacity = cap;
   }
   // At least one byte is requested, so a NULL result can only mean that memory ran out.
   block = malloc(size == 0 ? 1 : size);
   if (block == NULL) {
      PANIC_MEM_FAILURE();
   }
   scratch->blocks[scratch->count++] = block;
   return block;
}

// Unlike ScratchAlloc, this does not record the block. It holds an output that must survive
// VMXferScratchFree, and it passes to whoever receives that output.
void *
CopyOut(const void *data, size_t size)
{
   void *copy = malloc(size == 0 ? 1 : size);
   if (copy == NULL) {
      PANIC_MEM_FAILURE();
   }
   memcpy(copy, data, size);
   return copy;
}

/* A string item: its bytes (NULL for length 0), after the checks. */
bool
ReadString(Reader *r, const char **s, uint32 *length)
{
   uint32 n;
   const uint8 *at;

   if (!r->U32(&n) || !r->Take(n, &at)) {
      return false;
   }
   // The last byte must be the terminator, so the bytes can be used in place as a C string. Zero
   // bytes earlier in the text are accepted, so length may exceed strlen + 1.
   if (n > 0 && at[n - 1] != '\0') {
      return false;
   }
   *s = n > 0 ? (const char *)at : NULL;
   *length = n;
   return true;
}

/*
 * Decode --
 *    One pass over a signature. Without store it only checks; with store
 *    it produces the words and outputs. A nested (peer-written)
 *    signature that is malformed fails the decode; a declared one that is
 *    malformed is this process's own fault and fatal. maxWords bounds the
 *    words a nested record may produce.
 */
bool
Decode(const char *sig, Reader *r, uintptr_t *words, int *wordCount,
       VMXferScratch *scratch, bool store, bool nested, int maxWords)
{
   // w advances in the same way on both passes, which lets the checking pass find a word overflow
   // before the storing pass writes anything.
   int w = 0;

#define DECODE_BAD_SIG()                                                     \
   do {                                                                      \
      if (nested) {                                                          \
         return false;                                                       \
      }                                                                      \
      NOT_REACHED();                                                         \
   } while (0)

   for (size_t i = 0; sig[i] != '\0'; i += 2) {
      char m = sig[i];
      char t = sig[i + 1];
      bool out = IsOutputMarker(m);

      // A missing type character must be caught here, because stepping by two would otherwise jump
      // over the end of the string. Output markers are refused in nested records, since their
      // words would be used as addresses to write to.
      if (t == '\0' || (!out && m != '>' && m != '*') || (out && nested)) {
         DECODE_BAD_SIG();
      }

      if (IsArrayMarker(m)) {
         uint32 n;
         uint64 bytes;
         const uint8 *at;

         if (!r->U32(&n) || (int32)n < 0) {
            return false;
         }
         switch (t) {
         case 'd':
            bytes = (uint64)n * 4;
            break;
         case 'f':
         case 'l':
            bytes = (uint64)n * 8;
            break;
         case 'a':
            bytes = ((uint64)n + 3) / 4 * 4;
            break;
         case 's':
            bytes = (uint64)n * 4;
            break;
         default:
            DECODE_BAD_SIG();
         }
         // The comparison is made in 64 bits before the cast. A count of 0x40000000 for 'd' gives
         // 0x100000000 bytes, which would shrink to 0 as a uint32 and pass.
         if (bytes > r->left || !r->Take((uint32)bytes, &at)) {
            return false;
         }

         if (t == 's') {
            const char **table = NULL;
            char **copies = NULL;

            if (store) {
               if (out) {
                  // An output array gets its own table with a separate copy of each string, and
                  // NULL when n is 0. An input table lives in scratch and points straight into the
                  // payload.
                  copies = n > 0 ? (char **)calloc(n, sizeof *copies) : NULL;
                  if (n > 0 && copies == NULL) {
                     PANIC_MEM_FAILURE();
                  }
               } else {
                  table = (const char **)ScratchAlloc(scratch, (size_t)n * sizeof *table);
               }
            }
            for (uint32 k = 0; k < n; k++) {
               const char *s;
               uint32 len;

               if (!ReadString(r, &s, &len)) {
                  return false;   /* only reached when not storing */
               }
               // On the checking pass both tables are NULL, so the strings are validated and
               // nothing is kept.
               if (copies != NULL) {
                  copies[k] = s != NULL ? (char *)CopyOut(s, len) : NULL;
               } else if (table != NULL) {
                  table[k] = s;
               }
            }
            if (store) {
               if (out) {
                  *(void **)words[w] = copies;
               } else {
                  words[w] = (uintptr_t)table;
               }
            }
         } else if (store) {
            size_t size = t == 'a' ? n : (size_t)bytes;
            void *elems;

            if (out) {
               elems = n > 0 ? CopyOut(at, (size_t)bytes) : NULL;
               *(void **)words[w] = elems;
            } else if (t == 'a') {
               // Characters need no alignment, so the handler reads them directly from the
               // payload, which must outlive the words.
               words[w] = (uintptr_t)at;
            } else {
               /* Payload items are unaligned; hand out an aligned copy. */
               elems = ScratchAlloc(scratch, size);
               memcpy(elems, at, size);
               words[w] = (uintptr_t)elems;
            }
         }
         if (store) {
            if (out) {
               *(int32 *)words[w + 1] = (int32)n;
            } else {
               words[w + 1] = n;
            }
         }
         w += 2;
         /* The count pair follows and takes no word. */
         if (nested && (sig[i + 2] != '>' || sig[i + 3] != 'd')) {
            return false;
         }
         if (sig[i + 2] != '\0') {
            i += 2;
         }
      } else {
         switch (t) {
         case 'd':
         case 'a': {
            uint32 v;
            // Remembers where the item starts, because 'a' takes four bytes from the payload but
            // uses just the first.
            const uint8 *first = r->p;

            if (!r->U32(&v)) {
               return false;
            }
            if (store) {
               if (t == 'd') {
                  if (out) {
                     *(int32 *)words[w] = (int32)v;
                  } else {
                     words[w] = v;
                  }
               } else if (out) {
                  *(char *)words[w] = (char)first[0];
               } else {
                  // A character is sign-extended, so byte 0xFF arrives as -1, while a 'd' word
                  // above is zero-extended.
                  words[w] = (uintptr_t)(intptr_t)(int8)first[0];
               }
            }
            w++;
            break;
         }
         case 'f':
         case 'l': {
            const uint8 *at;
            uint64 v;

            if (!r->Take(8, &at)) {
               return false;
            }
            memcpy(&v, at, sizeof v);
            if (store) {
               if (out) {
                  memcpy((void *)words[w], &v, sizeof v);
               } else {
                  words[w] = (uint32)v;
                  words[w + 1] = (uint32)(v >> 32);
               }
            }
            // An output uses one word, the address of eight bytes. An input uses two, the low and
            // high halves.
            w += out ? 1 : 2;
            break;
         }
         case 's': {
            const char *s;
            uint32 len;

            if (!ReadString(r, &s, &len)) {
               return false;
            }
            if (store) {
               if (out) {
                  *(char **)words[w] = s != NULL ? (char *)CopyOut(s, len) : NULL;
               } else {
                  words[w] = (uintptr_t)s;
               }
            }
            w++;
            break;
         }
         case 'b': {
            uint32 n;
            const uint8 *at;

            if (!r->U32(&n) || !r->Take(n, &at)) {
               return false;
            }
            if (store) {
               if (out) {
                  *(void **)words[w] = n >= 1 ? CopyOut(at, n) : NULL;
                  *(int32 *)words[w + 1] = (int32)n;
               } else {
                  words[w] = (uintptr_t)at;
                  words[w + 1] = n;
               }
            }
            w += 2;
            break;
         }
         case 'v':
            break;
         case '.': {
            uint32 sigLen;
            uint32 dataLen;
            const uint8 *sigAt;
            const uint8 *dataAt;
            Reader inner;
            uintptr_t *nestedWords = NULL;
            int nestedCount = 0;

            // The order counts: zero is refused before sigLen - 1 is formed, and the bytes are
            // taken before strnlen looks at them. The first zero byte must be the last one, so
            // ">d" with sigLen 3 passes because strnlen gives 2.
            if (out || !r->U32(&sigLen) || sigLen == 0 ||
                sigLen > 4 * (uint32)(VMXFER_MAX_WORDS - w) || !r->Take(sigLen, &sigAt) ||
                strnlen((const char *)sigAt, sigLen) != sigLen - 1 ||
                !r->U32(&dataLen) || !r->Take(dataLen, &dataAt)) {
               return false;
            }
            if (store) {
               nestedWords = (uintptr_t *)ScratchAlloc(scratch,
                                                       VMXFER_MAX_WORDS * sizeof *nestedWords);
               memset(nestedWords, 0, VMXFER_MAX_WORDS * sizeof *nestedWords);
            }
            inner.p = dataAt;
            inner.left = dataLen;
            // The inner record may use only the words that remain after its own two, and it must
            // consume its data to the last byte.
            if (!Decode((const char *)sigAt, &inner, nestedWords, &nestedCount, scratch,
                        store, true, maxWords - (w + 2)) ||
                inner.left != 0) {
               return false;
            }
            if (store) {
               // The same pair, signature and word array, that VMXferMarshal takes for a '.' item.
               words[w] = (uintptr_t)sigAt;
               words[w + 1] = (uintptr_t)nestedWords;
            }
            w += 2;
            break;
         }
         default:
            DECODE_BAD_SIG();
         }
      }
      if (w > maxWords) {
         if (nested) {
            return false;
         }
         NOT_IMPLEMENTED();
      }
   }
#undef DECODE_BAD_SIG
   *wordCount = w;
   return true;
}

} // namespace


// Decodes a payload in two passes. For an output signature, words must already hold the caller's
// output addresses; for an input signature, words is filled in. Input words may point into both
// the payload and scratch, so keep both until the words are no longer used. FALSE leaves words and
// wordCount untouched, and bytes left over after the last item count as failure.
Bool
VMXferUnmarshal(const char *signature, const uint8 *payload, uint32 length,
                uintptr_t *words, int *wordCount, VMXferScratch *scratch)
{
   Reader check = {payload, length};
   Reader r = {payload, length};
   int count = 0;

   /* Check everything first, so a bad payload stores nothing. */
   if (!Decode(signature, &check, NULL, &count, NULL, false, false,
               VMXFER_MAX_WORDS - 1) ||
       check.left != 0) {
      return FALSE;
   }
   // The result needs no test, because the same bytes and signature have just passed the checking
   // run.
   Decode(signature, &r, words, &count, scratch, true, false, VMXFER_MAX_WORDS - 1);
   *wordCount = count;
   return TRUE;
}


// Leaves an empty scratch that can be filled again; a second call finds nothing to release.
void
VMXferScratchFree(VMXferScratch *scratch)
{
   for (int i = 0; i < scratch->count; i++) {
      free(scratch->blocks[i]);
   }
   free(scratch->blocks);
   scratch->blocks = NULL;
   scratch->count = 0;
   scratch->capacity = 0;
}


// The handler sees the input words first and then one address per output word, each pointing at a
// zeroed slot. For ">d<d", w[0] is the value and w[1] the address of slots[0]. An output the
// handler does not set is sent as zero or NULL.
IPCPacket *
VMXferCallHandler(int32 number, const uintptr_t *words, int wordCount)
{
   VMXferMsgDecl *d = VMXferGetDecl(number);
   VMXferArgs args;
   uint64 slots[VMXFER_MAX_WORDS];
   uintptr_t outWords[VMXFER_MAX_WORDS];
   int n = 0;
   int k = 0;
   IPCPacket *reply;

   ASSERT(d != NULL);
   if (wordCount + d->outWords > VMXFER_MAX_WORDS) {
      NOT_IMPLEMENTED();
   }
   memset(&args, 0, sizeof args);
   memset(slots, 0, sizeof slots);
   memcpy(args.w, words, wordCount * sizeof *words);
   for (int i = 0; i < d->outWords; i++) {
      args.w[wordCount + i] = (uintptr_t)&slots[i];
   }

   if (d->handler != NULL) {
      d->handler(&args);
   } else if (d->handlerInt32 != NULL) {
      int32 r = d->handlerInt32(&args);
      // The return value replaces whatever the last output slot held. IPC_InitialMessageHandler
      // relies on this: it stores 1 through its first output and returns 2, so the caller receives
      // minor 1 and major 2.
      if (d->outWords > 0) {
         memcpy(&slots[d->outWords - 1], &r, sizeof r);
      }
   } else if (d->handlerDouble != NULL) {
      double r = d->handlerDouble(&args);
      if (d->outWords > 0) {
         memcpy(&slots[d->outWords - 1], &r, sizeof r);
      }
   } else if (d->handlerInt64 != NULL) {
      int64 r = d->handlerInt64(&args);
      if (d->outWords > 0) {
         memcpy(&slots[d->outWords - 1], &r, sizeof r);
      }
   } else {
      Log("NOT_REACHED: Message #%d (%s)\n", number, d->name != NULL ? d->name : "");
      NOT_REACHED_BUG(6041);
   }

   if (d->outSig == NULL) {
      return NULL;
   }
   /* The slots as argument words of the output signature. */
   for (size_t i = 0; d->outSig[i] != '\0'; i += 2) {
      char m = d->outSig[i];
      char t = d->outSig[i + 1];
      void *slot = &slots[k];

      if (IsArrayMarker(m)) {
         // Slot k holds the element pointer and slot k + 1 the count, side by side as
         // VMXferMarshal wants them.
         outWords[n++] = (uintptr_t)*(void **)slot;
         outWords[n++] = (uint32)SlotInt32(&slots[k + 1]);
         k += 2;
         if (d->outSig[i + 2] != '\0') {
            i += 2;
         }
         continue;
      }
      switch (t) {
      case 'd':
         outWords[n++] = (uint32)SlotInt32(slot);
         break;
      case 'a':
         outWords[n++] = (uint32)(int32)(int8)*(char *)slot;
         break;
      case 'f':
      case 'l': {
         uint64 v;
         memcpy(&v, slot, sizeof v);
         outWords[n++] = (uint32)v;
         outWords[n++] = (uint32)(v >> 32);
         break;
      }
      case 's':
         outWords[n++] = (uintptr_t)*(const char **)slot;
         break;
      case 'b':
         outWords[n++] = (uintptr_t)*(const void **)slot;
         outWords[n++] = (uint32)SlotInt32(&slots[k + 1]);
         // A block fills two slots; this step covers the second, and the common step below covers
         // the other.
         k++;
         break;
      default:
         break;
      }
      if (t != 'v') {
         k++;
      }
   }
   // Marshalling copies the data into the packet, and memory the output slots point to is not
   // released here. Apart from the payload length, the header is left for VMXferHandleMessage to
   // fill in.
   reply = IPCPacket_Alloc(0);
   VMXferMarshal(d->outSig, &reply, outWords, &n);
   return reply;
}


Bool
VMXfer_Init(void)
{
   Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, QueuePassCallback, NULL,
                    POLL_MAIN_LOOP, 0);
   return TRUE;
}


/* Removes the queue pass from the poll loop, when there is one. */
static void
VMXferRemoveQueuePass(void)
{
   // Without poll state there is no callback to remove, so shutdown may come after the poll layer
   // has gone.
   if (CommonState_GetSlot(COMMONSTATE_POLL) != NULL) {
      Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, QueuePassCallback, NULL);
   }
}


// The order matters: the callback goes first so no pass runs during the teardown, and the queue
// goes before the table because it is reached through that state.
void
VMXfer_Exit(void)
{
   VMXferRemoveQueuePass();
   if (VMXferGetState() != NULL) {
      VMXferFreeIncoming();
   }
   VMXferFreeTable();
}


// All declarations and handlers are lost with the old table and have to be made again afterwards.
void
VMXfer_Reset(void)
{
   VMXferRemoveQueuePass();
   if (VMXferGetState() != NULL) {
      VMXferFreeIncoming();
   }
   VMXferFreeTable();
   VMXferAllocTable();
   VMXfer_Init();
}
