/* byteBuf.cpp --
 *    Growable byte buffer: doubling growth from 1024 bytes, shrinking only
 *    on an explicit trim, failures returned as FALSE.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "byteBuf.h"

#define BYTEBUF_FIRST_ALLOC 1024


void
ByteBuf_Init(ByteBuf *b)
{
   b->data = NULL;
   b->size = 0;
   b->allocated = 0;
}


void
ByteBuf_Destroy(ByteBuf *b)
{
   free(b->data);
   b->data = NULL;
}


void *
ByteBuf_Get(const ByteBuf *b)
{
   return b->data;
}


size_t
ByteBuf_GetSize(const ByteBuf *b)
{
   return b->size;
}


void
ByteBuf_SetSize(ByteBuf *b, size_t size)
{
   b->size = size;
}


size_t
ByteBuf_GetAllocated(const ByteBuf *b)
{
   return b->allocated;
}


/*
 * ByteBuf_Realloc --
 *    b: the buffer; n: the new allocation in bytes.
 *    Returns TRUE with allocated = n, or FALSE with the buffer untouched.
 */
Bool
ByteBuf_Realloc(ByteBuf *b, size_t n)
{
   void *data;

   /* realloc to 0 frees and may return NULL: not a failure. */
   if (n == 0) {
      free(b->data);
      b->data = NULL;
      b->allocated = 0;
      return TRUE;
   }
   data = realloc(b->data, n);
   if (data == NULL) {
      return FALSE;
   }
   b->data = data;
   b->allocated = n;
   return TRUE;
}


/*
 * ByteBuf_Grow --
 *    b: the buffer; needed: bytes the allocation must reach.
 *    Reallocates to max(twice allocated, or 1024 at first; needed).
 *    Returns ByteBuf_Realloc's result.
 */
Bool
ByteBuf_Grow(ByteBuf *b, size_t needed)
{
   size_t n;

   if (b->allocated == 0) {
      n = BYTEBUF_FIRST_ALLOC;
   } else if (b->allocated > SIZE_MAX / 2) {
      n = SIZE_MAX;
   } else {
      n = 2 * b->allocated;
   }
   if (n < needed) {
      n = needed;
   }
   return ByteBuf_Realloc(b, n);
}


/*
 * ByteBuf_Append --
 *    b: the buffer; bytes, n: what to append.
 *    Returns TRUE, or FALSE with the buffer unchanged when it cannot grow.
 */
Bool
ByteBuf_Append(ByteBuf *b, const void *bytes, size_t n)
{
   if (n == 0) {
      return TRUE;
   }
   /* A length that wraps can never be allocated. */
   if (n > SIZE_MAX - b->size) {
      return FALSE;
   }
   if (b->size + n > b->allocated && !ByteBuf_Grow(b, b->size + n)) {
      return FALSE;
   }
   memcpy((char *)b->data + b->size, bytes, n);
   b->size += n;
   return TRUE;
}


Bool
ByteBuf_Trim(ByteBuf *b)
{
   return ByteBuf_Realloc(b, b->size);
}


/*
 * ByteBuf_AllocGet --
 *    Returns a new heap block (caller frees) of size bytes holding the
 *    contents, or NULL when allocation fails.
 */
void *
ByteBuf_AllocGet(const ByteBuf *b)
{
   void *copy = malloc(b->size > 0 ? b->size : 1);

   if (copy != NULL && b->size > 0) {
      memcpy(copy, b->data, b->size);
   }
   return copy;
}


/*
 * ByteBuf_Attach --
 *    b: the buffer; size, data: a malloc'd block it takes over.
 */
void
ByteBuf_Attach(ByteBuf *b, size_t size, void *data)
{
   free(b->data);
   b->data = data;
   b->size = size;
   b->allocated = size;
}


/*
 * ByteBuf_Detach --
 *    Returns the data, now the caller's (free()); the record keeps its
 *    sizes and is re-initialised before further use.
 */
void *
ByteBuf_Detach(ByteBuf *b)
{
   void *data = b->data;

   b->data = NULL;
   return data;
}


/*
 * ByteBuf_Copy --
 *    src: the buffer copied; dst: receives its sizes and a new block of
 *    src's allocation holding the used bytes.
 *    Returns FALSE when allocation fails (dst's data is then NULL).
 */
Bool
ByteBuf_Copy(const ByteBuf *src, ByteBuf *dst)
{
   dst->size = src->size;
   dst->allocated = src->allocated;
   if (src->allocated == 0) {
      dst->data = NULL;
      return TRUE;
   }
   dst->data = malloc(src->allocated);
   if (dst->data == NULL) {
      return FALSE;
   }
   if (src->size > 0) {
      memcpy(dst->data, src->data, src->size);
   }
   return TRUE;
}
