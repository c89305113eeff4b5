/* anvaraPropertyList.h --
 *    Property lists: free-standing, ordered lists of typed property
 *    values, wrapped by PropertyList handles (type 10) that are read and
 *    written with the property calls of anvaraHandle.h.
 */
#ifndef ANVARA_PROPERTY_LIST_H
#define ANVARA_PROPERTY_LIST_H

#include "anvaraHandle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new PropertyList handle with an empty list. 3 null out, 1002 when no
 * record can be made. */
AnvaraError AnvaraPropertyList_Create(AnvaraHandle *handle);

/*
 * Values go in and out as (id, value) pairs ended by an id of 0, in the
 * forms of AnvaraHandle_SetProperties and AnvaraHandle_GetProperties; an
 * id's value type is that of the first descriptor table holding it.
 * Each call stops at its first failing pair.
 */

/* Create, then AnvaraPropertyList_AddProperties; on a failure no list is
 * left (*handle 0). */
AnvaraError AnvaraPropertyList_CreateWith(AnvaraHandle *handle, int32 firstId, ...);
/* Appends one entry per pair, also for an id already present; strings
 * and blobs are copied, handles get a reference. 6000 for an id of no
 * table, 3 a null string or bad blob, 1000 when handle is no list. */
AnvaraError AnvaraPropertyList_AddProperties(AnvaraHandle handle, int32 firstId, ...);
/* For each id the value of its first entry (new copies, new
 * references); an id absent from the list leaves its out value as it
 * was. 6000 for an id of no table, 2001 when the entry holds another
 * type, 3 a null out pointer or when handle is no list. */
AnvaraError AnvaraPropertyList_GetProperties(AnvaraHandle handle, int32 firstId, ...);
/* The same with (id, int index, out) triples: the index-th entry of each
 * id; an absent one gives 6000. reserved is not read. */
AnvaraError AnvaraPropertyList_GetIndexedProperties(AnvaraHandle handle, int32 reserved,
                                                    int32 firstId, ...);
/* Frees every entry. 3 when handle is no list. */
AnvaraError AnvaraPropertyList_Clear(AnvaraHandle handle);

/*
 * The flat form: entries back to back, each {id, value type, length n}
 * as 32-bit little-endian words, then n bytes of value: int 4, bool 1,
 * int64 8 (low word first), a string with its NUL, a blob its bytes.
 */

/* All entries, or those changed through the handle setters, into a new
 * buffer (*buffer, to free; null when *size is 0). 3 when handle is no
 * list or an entry holds a handle (then *size 0, no buffer). */
AnvaraError AnvaraPropertyList_Serialize(AnvaraHandle handle, Bool changedOnly,
                                         int32 *size, void **buffer);
/* Reads entries into the list: each overwrites the first entry of its
 * id, or is appended. A buffer shorter than 13 bytes adds nothing.
 * Every entry must lie whole inside the buffer, with n of 4, 1 and 8 for
 * int, bool and int64 and a string ending in NUL; a violation, a handle
 * or unknown type (3) or an entry of another type than the list's (2001)
 * clears the whole list. 3 when handle is no list. */
AnvaraError AnvaraPropertyList_Deserialize(AnvaraHandle handle, const void *buffer,
                                           uint32 length);

#ifdef __cplusplus
}
#endif

#endif
