/* byteBuf.h --
 *    Growable byte buffer. Growth doubles the allocation (1024 bytes
 *    first); it shrinks only on ByteBuf_Trim. Exhaustion is reported as
 *    FALSE; nothing here stops the process.
 */
#ifndef BYTEBUF_H
#define BYTEBUF_H

#include <stddef.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ByteBuf {
   void *data;        /* heap block, NULL when nothing is allocated */
   size_t size;       /* bytes in use */
   size_t allocated;  /* bytes allocated */
} ByteBuf;

/* Sets all three words to 0. */
void ByteBuf_Init(ByteBuf *b);
/* Frees the data and sets it NULL; the sizes keep their values, so
 * re-initialise before reuse. */
void ByteBuf_Destroy(ByteBuf *b);
/* The data pointer (owned by the buffer). */
void *ByteBuf_Get(const ByteBuf *b);
/* Bytes in use. */
size_t ByteBuf_GetSize(const ByteBuf *b);
/* Sets the bytes in use without any test: only shorten, or lengthen
 * within what ByteBuf_Grow allocated. */
void ByteBuf_SetSize(ByteBuf *b, size_t size);
/* Bytes allocated. */
size_t ByteBuf_GetAllocated(const ByteBuf *b);
/* Reallocates the data to exactly n bytes. TRUE on success (allocated is
 * then n); FALSE leaves the buffer untouched. */
Bool ByteBuf_Realloc(ByteBuf *b, size_t n);
/* Reallocates to the larger of twice the allocation (1024 when nothing is
 * allocated) and needed. FALSE leaves the buffer untouched. */
Bool ByteBuf_Grow(ByteBuf *b, size_t needed);
/* Appends n bytes, growing as needed. TRUE at once for n == 0; FALSE
 * (buffer unchanged) when growing fails. */
Bool ByteBuf_Append(ByteBuf *b, const void *bytes, size_t n);
/* Reallocates to the bytes in use. */
Bool ByteBuf_Trim(ByteBuf *b);
/* A new heap block of size bytes holding the contents (caller frees), or
 * NULL when allocation fails. */
void *ByteBuf_AllocGet(const ByteBuf *b);
/* Frees the old data and takes over the heap block data (allocated with
 * malloc) of size bytes: size = allocated = the given size. */
void ByteBuf_Attach(ByteBuf *b, size_t size, void *data);
/* Returns the data pointer, which the caller now owns (free()), and sets
 * it NULL in the record; the sizes keep their values, so re-initialise
 * before further use. */
void *ByteBuf_Detach(ByteBuf *b);
/* dst gets src's size and allocation and a new block holding src's used
 * bytes. FALSE when allocation fails (dst's data is then NULL). dst's
 * old data is not freed. */
Bool ByteBuf_Copy(const ByteBuf *src, ByteBuf *dst);

#ifdef __cplusplus
}
#endif

#endif
