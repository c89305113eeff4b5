/* ipcXfer.h --
 *    Message transfer over the IPC transport ("VMXfer"): messages
 *    declared by number with a signature, their encoding into packet
 *    payloads and back, handlers, sending posts and calls, delivery of
 *    received messages, and the base protocol and version negotiation
 *    with a new peer.
 *
 *    Signatures are pairs of a marker and a type letter. Markers: '>'
 *    input, '<' output, '*' input array and '&' output array (the next
 *    pair is its count, ">d" or "<d"); '|' and '$' also start the output
 *    part (as '<' and '&'). Types: 'd' int32, 'a' one byte, 'f' double,
 *    'l' int64, 's' string, 'b' byte block, 'v' nothing (an output "<v"
 *    makes the sender wait for an empty reply), '.' nested record (input
 *    only).
 */
#ifndef IPCXFER_H
#define IPCXFER_H

#include <stdint.h>
#include <string.h>

#include "ipc.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VMXFER_MAX_MESSAGES 1024   /* numbers 1 to 1023 */
#define VMXFER_MAX_WORDS    16     /* argument words of a handler */

/* Call kinds. */
#define VMXFER_POST        4753   /* queued; runs at ground level */
#define VMXFER_UNSAFE_CALL 4754   /* queued; priority rules apply */
#define VMXFER_SAFE_CALL   4755   /* runs at once, also inside waits */

/*
 * The argument words a handler receives: the inputs in signature order,
 * then one pointer per output word. An input 'd' or 'a' takes one word
 * (an 'a' holds its byte sign-extended), 'f' and 'l' two (low, then high
 * 32 bits), 's' one (a pointer into the request, NULL for a NULL
 * string), 'b' two (pointer, length), an input array two (pointer to the
 * elements, count; an 's' array is a table of string pointers), '.' two
 * (its signature, pointer to its own argument words). Input pointers are
 * valid during the handler call only.
 *
 * Output pointers point to zeroed slots: 'd' int32 *, 'a' char *, 'f'
 * double *, 'l' int64 *, 's' const char ** , 'b' const void ** then
 * int32 *, an array const void ** then int32 * (its count). Strings,
 * blocks and arrays a handler stores must stay valid until it returns
 * and are copied into the reply; the handler keeps ownership.
 */
typedef struct VMXferArgs {
   uintptr_t w[VMXFER_MAX_WORDS];
} VMXferArgs;

static inline int32
VMXferArg_Int32(const VMXferArgs *a, int i)
{
   return (int32)(uint32)a->w[i];
}

static inline int8
VMXferArg_Byte(const VMXferArgs *a, int i)
{
   return (int8)(uint8)a->w[i];
}

static inline int64
VMXferArg_Int64(const VMXferArgs *a, int i)
{
   return (int64)((uint64)(uint32)a->w[i] | ((uint64)(uint32)a->w[i + 1] << 32));
}

static inline double
VMXferArg_Double(const VMXferArgs *a, int i)
{
   uint64 bits = (uint64)VMXferArg_Int64(a, i);
   double d;
   memcpy(&d, &bits, sizeof d);
   return d;
}

static inline void *
VMXferArg_Ptr(const VMXferArgs *a, int i)
{
   return (void *)a->w[i];
}

/* Handlers; the result of the last three fills the last output. */
typedef void (*VMXferHandler)(VMXferArgs *args);
typedef int32 (*VMXferHandlerInt32)(VMXferArgs *args);
typedef double (*VMXferHandlerDouble)(VMXferArgs *args);
typedef int64 (*VMXferHandlerInt64)(VMXferArgs *args);

/* Declares message number (1-1023). name and signature are kept by
 * reference and must live as long as the table. Declaring a number
 * again replaces all but the handler and the remembered destination. An
 * unknown output type letter panics. */
void VMXfer_Declare(int32 number, const char *name, int32 kind, uint32 roleMask,
                    const char *signature, uint32 destType, Bool mustSpecifyDest);

/* Sets the message's handler (clearing the other kinds) and its
 * destination type (0: none). The Ex forms do the same. */
void VMXfer_SetHandler(int32 number, uint32 destType, VMXferHandler fn);
void VMXfer_SetHandlerEx(int32 number, uint32 destType, VMXferHandler fn);
void VMXfer_SetHandlerInt32(int32 number, uint32 destType, VMXferHandlerInt32 fn);
void VMXfer_SetHandlerInt32Ex(int32 number, uint32 destType, VMXferHandlerInt32 fn);
void VMXfer_SetHandlerDouble(int32 number, uint32 destType, VMXferHandlerDouble fn);
void VMXfer_SetHandlerInt64(int32 number, uint32 destType, VMXferHandlerInt64 fn);

/* The declared name (NULL when undeclared), call kind (0 when
 * undeclared) and output word count of a number. */
const char *VMXfer_GetName(int32 number);
int32 VMXfer_GetKind(int32 number);
int32 VMXfer_GetOutputWordCount(int32 number);
/* The number declared under name, 0 when none. */
int32 VMXfer_FindByName(const char *name);

/*
 * Sends message number to dest, or (dest NULL) to the thread of its
 * destination type. Arguments follow the signature: 'd' int32, 'a' int
 * (promoted char), 'f' double, 'l' int64, 's' const char *, 'b' const
 * void * and int32 length, an input array const void * and int32 count
 * (its count pair takes no argument), '.' const char * signature and
 * const uintptr_t * argument words; then one pointer per output word:
 * 'd' int32 *, 'a' char *, 'f' double *, 'l' int64 *, 's' char ** (new
 * string or NULL, caller frees), 'b' void ** (new copy, caller frees)
 * and int32 *, an array void ** (new array, caller frees; an 's' array's
 * strings too) and int32 *. With outputs it returns once the reply is
 * decoded, polling meanwhile (safe calls from peers run inside the
 * wait). TRUE when the message went out and any reply was decoded; a
 * send that ended early leaves the outputs unchanged. Destination rule
 * violations by this process panic.
 */
Bool VMXfer_Send(int32 number, IPCThread *dest, ...);

/* Registers the queue pass as a main-loop callback of the poll loop. */
Bool VMXfer_Init(void);
/* Removes it, frees the queued packets and the table. */
void VMXfer_Exit(void);
/* Frees queue and table, creates a new table and runs VMXfer_Init. */
void VMXfer_Reset(void);

/* One turn of waiting: the queue pass, and when nothing ran one turn of
 * the poll loop (Poll_LoopTimeout). noNest keeps the nesting level. */
void VMXfer_Poll(Bool noNest);
/* The same while posts and unsafe calls run only from the listed
 * threads. */
void VMXfer_PollFrom(Bool noNest, int32 count, IPCThread **threads);
/* Raise (TRUE) or lower the no-poll counter; while above 0 a wait is
 * fatal. */
void VMXfer_ForbidPoll(Bool forbid);
/* Raise (TRUE) or lower the nesting level. */
void VMXfer_EnterNested(Bool enter);

/* TRUE when the peer speaks base protocol 2.0 or 2.1. */
Bool IPC_CheckInitial(IPCThread *peer);
/* Offers the versions of the version table, newest first, until the
 * peer accepts one; TRUE with the peer's answer in major and minor. */
Bool IPC_VersionNegotiateThread(IPCThread *peer, const char *interfaceName,
                                int32 *major, int32 *minor);

/* Handlers of the base messages, for the processes that serve them:
 * IPC_InitialMessage (Int32), IPC_QueryInterface (Int32), IPC_Farewell,
 * IPC_CallerID (Int32: the sender's id) and IPC_GetCurrentThreadID
 * (Int32: the own id). */
int32 IPC_InitialMessageHandler(VMXferArgs *args);
int32 IPC_QueryInterfaceHandler(VMXferArgs *args);
void IPC_FarewellReceived(VMXferArgs *args);
int32 IPC_CallerIDHandler(VMXferArgs *args);
int32 IPC_GetCurrentThreadIDHandler(VMXferArgs *args);

/* Interface names IPC_QueryInterfaceHandler accepts. */
#define IPC_INTERFACE_REMOTE_UI  "remoteUI-temp"
#define IPC_INTERFACE_REMOTE_MKS "remoteMKS-temp"
#define IPC_INTERFACE_REMOTE_VMX "remoteVMX-temp"

#ifdef __cplusplus
}
#endif

#endif
