/* vmdbPipe.h --
 *    How two peer databases move messages over a byte stream: the pipe
 *    buffer of one direction (tokens framed as "<hex length> <bytes>",
 *    a message ended by one NUL byte), the table of pipe operations a
 *    pipe's maker fills, and the connection pipe object that adds
 *    flushing with a time-out and asynchronous send and receive through
 *    a poll object.
 */
#ifndef VMDB_PIPE_H
#define VMDB_PIPE_H

#include <stddef.h>

#include <zlib.h>

#include "relAllocator.h"
#include "vmdbError.h"
#include "vmdbPoll.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A received message may not grow beyond this many bytes unended. */
#define VMDB_PIPEBUF_MAX_MESSAGE (64u * 1024 * 1024)

/* The size a new or emptied buffer has. */
#define VMDB_PIPEBUF_MIN_SIZE 1024u

/*
 * One direction of a pipe. A writer fills it with tokens and an end byte
 * and sends from readPos to length; a reader appends received bytes and
 * takes tokens at readPos. readPos <= length <= capacity.
 */
typedef struct VmdbPipeBuf {
   char *data;
   uint32 capacity;
   uint32 length;        /* write position */
   uint32 pending;       /* bytes appended since emptied, before deflating */
   uint32 readPos;
   z_stream zs;          /* its output always describes length..capacity */
   uint8 writer;         /* 1: deflates when compressing; 0: inflates */
   uint8 compress;
   uint32 tailStart;     /* reader: offset just past the last NUL held */
} VmdbPipeBuf;

/* A new empty buffer of 1024 bytes; NULL when memory or the zlib set-up
 * fails (nothing stays allocated). Free with VmdbPipeBuf_Free. */
VmdbPipeBuf *VmdbPipeBuf_Alloc(Bool writer, Bool compress);

/* Ends the zlib stream, frees the block and the record; NULL is
 * ignored. */
void VmdbPipeBuf_Free(VmdbPipeBuf *buf);

/* Appends one token (NULL is the empty token). 0, -7 when the buffer
 * cannot grow, -31 on a zlib failure. */
int VmdbPipeBuf_WriteStr(VmdbPipeBuf *buf, const char *str);

/* Appends the end-of-message byte (a sync flush when compressing).
 * 0, -7 or -31. */
int VmdbPipeBuf_WriteEnd(VmdbPipeBuf *buf);

/*
 * Takes the next token into dest (size bytes) and NUL-terminates it.
 * 0: taken, and more of the message follows or another whole message is
 * buffered; 1: taken, it ended its message and no whole message is left;
 * -23: the token needs more than size - 1 bytes (nothing consumed);
 * -32: the length does not parse (logged) or the token is not all
 * buffered (nothing consumed).
 */
int VmdbPipeBuf_ReadStr(VmdbPipeBuf *buf, char *dest, size_t size);

/*
 * As ReadStr, into a block of length + 1 bytes from allocator's alloc
 * (the caller frees it there); an empty token gives *out = NULL and
 * allocates nothing. -7 when the allocator fails. Nothing is allocated
 * unless the token's bytes are all buffered.
 */
int VmdbPipeBuf_AllocReadStr(VmdbPipeBuf *buf, RelAllocator *allocator,
                             char **out);

/*
 * Appends count received bytes (inflating them when compressing).
 * 0 when they contain the end of a message, 1 when more are needed,
 * -7 when the buffer cannot grow, -31 on a zlib failure, -32 when an
 * unended message outgrows VMDB_PIPEBUF_MAX_MESSAGE.
 */
int VmdbPipeBuf_Receive(VmdbPipeBuf *buf, const void *bytes, size_t count);

/* Sets both positions (equal ones clear the pending count) and resizes
 * the block to the size class of length + 1. FALSE when the resize
 * fails or the positions lie outside the held bytes. */
Bool VmdbPipeBuf_Reset(VmdbPipeBuf *buf, uint32 readPos, uint32 length);

/* Resizes the block to the size class of size (1024, powers of two up
 * to 65536, then multiples of 65536), growing or shrinking. FALSE when
 * the heap refuses or the class would not hold the bytes held. */
Bool VmdbPipeBuf_Grow(VmdbPipeBuf *buf, size_t size);

/* The byte at the read position. */
char *VmdbPipeBuf_GetReadPtr(VmdbPipeBuf *buf);

/* Bytes from the read position to the length. */
uint32 VmdbPipeBuf_GetReadLen(const VmdbPipeBuf *buf);

/* Advances the read position by count (at most to the length). */
void VmdbPipeBuf_Consume(VmdbPipeBuf *buf, uint32 count);

/* TRUE when nothing was appended since the buffer was last emptied. */
Bool VmdbPipeBuf_IsEmpty(const VmdbPipeBuf *buf);


/* GetState bits of a pipe. */
#define VMDB_PIPE_READABLE 1   /* a whole incoming message is buffered */
#define VMDB_PIPE_WRITABLE 2   /* no send pending */
#define VMDB_PIPE_BROKEN   4

/* Directions of Wait and WaitTimeout. */
#define VMDB_PIPE_WAIT_NONE  0
#define VMDB_PIPE_WAIT_WRITE 1   /* until everything is sent */
#define VMDB_PIPE_WAIT_READ  2   /* until a whole message is buffered */

/* WaitTimeout's milliseconds for no limit. */
#define VMDB_PIPE_NO_TIMEOUT 0xFFFFFFFFu

typedef struct VmdbPipe VmdbPipe;

/*
 * The operations of a pipe, filled by its maker, whose own fields follow.
 * Results are 0 or negative VMDB codes unless said otherwise.
 */
struct VmdbPipe {
   /* One more reference; the pipe. */
   VmdbPipe *(*AddRef)(VmdbPipe *pipe);
   /* One reference less; the last frees the pipe. */
   void (*Release)(VmdbPipe *pipe);
   /* Appends one token to the outgoing message. */
   int (*WriteStr)(VmdbPipe *pipe, const char *str);
   /* Ends the outgoing message and starts sending it; waitMode 0 does
    * not wait, else WaitTimeout(waitMode, 180000). */
   int (*Send)(VmdbPipe *pipe, int waitMode);
   /* WaitTimeout without a time-out. */
   int (*Wait)(VmdbPipe *pipe, int direction);
   /* 0, -41 when milliseconds pass without progress, or another code. */
   int (*WaitTimeout)(VmdbPipe *pipe, int direction, uint32 milliseconds);
   /* VMDB_PIPE_* bits. */
   uint32 (*GetState)(VmdbPipe *pipe);
   /* As VmdbPipeBuf_ReadStr; -26 unless a whole message is buffered. */
   int (*ReadStr)(VmdbPipe *pipe, char *dest, size_t size);
   /* As VmdbPipeBuf_AllocReadStr; -26 as ReadStr. */
   int (*AllocReadStr)(VmdbPipe *pipe, RelAllocator *allocator, char **out);
   /* The descriptor to watch for reading (0) or writing (1), or -1. */
   int (*GetFd)(VmdbPipe *pipe, Bool forWriting);
   /* Moves bytes both ways without blocking: 0 when something moved,
    * 1 when nothing did, negative on failure. */
   int (*Process)(VmdbPipe *pipe);
};


/* Extra GetState bits of a connection pipe object. */
#define VMDB_CNXPIPE_UNFLUSHED 8    /* a token was written since a send */
#define VMDB_CNXPIPE_READ_CB   16   /* a receive is pending */
#define VMDB_CNXPIPE_WRITE_CB  32   /* a send is pending */

typedef struct VmdbCnxPipe VmdbCnxPipe;

/*
 * A pipe and a poll object together, as a connection uses them. Results
 * of 1 from SendAsync, RecvAsync and CheckAsync mean "still pending":
 * the callback stays registered and runs again when its descriptor is
 * ready. A broken pipe gives -14 from every operation that updates the
 * callbacks. Not locked; the connection serialises its use.
 */
struct VmdbCnxPipe {
   VmdbCnxPipe *(*AddRef)(VmdbCnxPipe *cp);
   /* The last reference removes the registered inputs, releases the
    * pipe and the poll object and frees the object. */
   void (*Release)(VmdbCnxPipe *cp);
   int (*WriteStr)(VmdbCnxPipe *cp, const char *str);
   int (*ReadStr)(VmdbCnxPipe *cp, char *dest, size_t size);
   int (*AllocReadStr)(VmdbCnxPipe *cp, RelAllocator *allocator,
                       char **out);
   /* Sends and waits until everything went out. */
   int (*Flush)(VmdbCnxPipe *cp, uint32 milliseconds);
   /* Waits for a whole incoming message. */
   int (*WaitRead)(VmdbCnxPipe *cp, uint32 milliseconds);
   /* Starts sending; 0 when all went out at once, 1 when fn(data) is
    * registered for writability; -6 for NULL fn, -50 when a send is
    * already pending. */
   int (*SendAsync)(VmdbCnxPipe *cp, VmdbPollFn fn, void *data);
   /* 0 when a whole message is buffered, else 1 with fn(data)
    * registered for readability; -6, -50 as SendAsync. */
   int (*RecvAsync)(VmdbCnxPipe *cp, VmdbPollFn fn, void *data);
   /* From the registered callback: direction 0 (write) or 1 (read);
    * 0 when that operation finished, 1 when still pending, -43 when
    * none is pending. */
   int (*CheckAsync)(VmdbCnxPipe *cp, int direction);
   /* Waits for a pending SendAsync to finish; 0 when none is. */
   int (*FlushWait)(VmdbCnxPipe *cp, uint32 milliseconds);
   /* The pipe's bits plus VMDB_CNXPIPE_*. */
   uint32 (*GetState)(VmdbCnxPipe *cp);

   VmdbPipe *pipe;          /* one reference held */
   VmdbPoll *poll;          /* one reference held */
   uint8 unflushed;
   VmdbPollFn writeFn;      /* registered for condition 2, or NULL */
   void *writeData;
   VmdbPollFn readFn;       /* registered for condition 1, or NULL */
   void *readData;
   uint32 refCount;         /* 0 when made */
};

/* A new connection pipe object over pipe and poll (one reference to
 * each is added), with a reference count of 0: the caller takes the
 * first. NULL when memory fails. */
VmdbCnxPipe *VmdbPipe_Wrap(VmdbPipe *pipe, VmdbPoll *poll);

#ifdef __cplusplus
}
#endif

#endif
