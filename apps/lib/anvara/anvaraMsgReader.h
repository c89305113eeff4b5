/* anvaraMsgReader.h --
 *    Inside the API: the reader of replies on a VM's message socket. It
 *    assembles 43-byte reply headers and their bodies, skips invalid
 *    headers, and hands each reply to the running operation whose serial
 *    it echoes. The byte-level part (where the next bytes go, what to do
 *    once they are in) runs without a socket, so that it can be driven
 *    directly.
 */
#ifndef ANVARA_MSG_READER_H
#define ANVARA_MSG_READER_H

#include "anvaraAsyncOp.h"
#include "anvaraMsg.h"
#include "vm_basic_types.h"

struct AnvaraMsgReader;
struct AsyncSocket;

/* A reply for op (length 43 when its body was not read); before op is
 * finished with the reply's error. TRUE asks for the channel to close. */
typedef Bool (*AnvaraMsgReplyFn)(AnvaraMsgReader *reader, AnvaraAsyncOp *op,
                                 const uint8 *reply, uint32 length, void *data);
/* The reader closed the channel (the VM forgets its socket). */
typedef void (*AnvaraMsgClosedFn)(AnvaraMsgReader *reader, void *data);

#define ANVARA_MSG_SCRATCH 4096

struct AnvaraMsgReader {
   AsyncSocket *asock;        /* null until started, and once closed */
   void *vm;                  /* replies match this VM's operations; null:
                                 everything is read and dropped */
   AnvaraMsgReplyFn onReply;  /* may be null */
   AnvaraMsgClosedFn onClosed;
   void *data;
   uint8 header[ANVARA_MSG_REPLY_LEN];
   Bool expectingHeader;
   uint8 *reply;              /* header and body being read, owned */
   uint32 total;
   uint32 bodyLen;
   uint32 discard;            /* body bytes of an error reply to drop */
   uint8 scratch[ANVARA_MSG_SCRATCH];
};

void AnvaraMsgReader_Init(AnvaraMsgReader *reader, void *vm, AnvaraMsgReplyFn onReply,
                          AnvaraMsgClosedFn onClosed, void *data);
/* Where the next bytes go: exactly *len bytes into *buf. */
void AnvaraMsgReader_Next(AnvaraMsgReader *reader, uint8 **buf, uint32 *len);
/* The bytes asked for by Next are in. FALSE when reading must stop: the
 * channel is to be closed (a reply asked for it, or a body length past
 * ANVARA_MSG_MAX_BODY, after which the VM's running operations are
 * finished with 10000). */
Bool AnvaraMsgReader_Received(AnvaraMsgReader *reader);
/* Frees a reply being read. */
void AnvaraMsgReader_Clear(AnvaraMsgReader *reader);

/* Starts reading on asock (a reference is kept until the reader closes
 * it). When the peer goes, the channel is closed and the VM's running
 * operations are finished with 3008. 0 or -1. */
int AnvaraMsgReader_Start(AnvaraMsgReader *reader, AsyncSocket *asock);
/* Closes the channel, if open, and tells onClosed. */
void AnvaraMsgReader_Close(AnvaraMsgReader *reader);

/* The socket's receive function (clientData: the reader). */
void AnvaraAsyncOpOnReply(void *buf, int len, AsyncSocket *asock, void *clientData);

#endif
